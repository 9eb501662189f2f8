#pragma once
// The chat store: the one unit that knows the columns of the `chats`, `messages` and
// `question_outcomes` tables. The investigation loop, the chats routes, search and the
// demonstration import read and write them only through it, so a column added is one edit here.
//
// Plain functions on an open connection: the caller picks the connection (a request's, or a
// run's own handle through Db::run) and owns the transaction, so nothing here commits. The SQL
// texts are those the routes and the loop always ran; search's two statements are the ones
// the search benchmark measures against its floor (bench/search.sh holds a copy).
#include "backend/config.hpp"
#include "backend/modules/chats/schemas.hpp"
#include "backend/storage/connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::chats::store {

// --- chats ---

// The title a chat gets when it is made without one. Stored in the interface's first language;
// the English interface shows it as "New chat", and a list tells such chats apart by their
// first question.
inline constexpr std::string_view kDefaultTitle = "Новый чат";

std::optional<ChatResponse> find_chat(database::Connection& db, std::int64_t id);
bool chat_exists(database::Connection& db, std::int64_t id);
std::optional<std::int64_t> chat_project_id(database::Connection& db, std::int64_t id);

// Where a page of a project's chats starts: after the chat with this stored updated_at and id.
struct ChatCursor {
  std::string updated_at;
  std::int64_t id = 0;
};
struct ChatPage {
  std::vector<ChatResponse> chats;
  std::optional<std::string> next;  // "<updated_at as stored>|<id>" of the page's last chat
};
// A project's chats, newest first: all of them without `limit`, else one page and, when more
// follow, the cursor of the next.
ChatPage list_chats(database::Connection& db, std::int64_t project_id, const std::optional<ChatCursor>& cursor,
                    std::optional<std::int64_t> limit);

// A new chat of the project, stamped with the version that wrote it (the demonstration import
// stamps the version of the data it imports); returns its id.
std::int64_t insert_chat(database::Connection& db, std::int64_t project_id, std::string_view title,
                         std::string_view app_version = config::APP_VERSION);
// Whether the project has a chat of this title.
bool has_chat_titled(database::Connection& db, std::int64_t project_id, std::string_view title);
// Whether a chat was deleted (its messages follow through the foreign-key cascade).
bool delete_chat(database::Connection& db, std::int64_t id);
// New title and updated_at now; whether the chat exists.
bool rename_chat(database::Connection& db, std::int64_t id, std::string_view title);
// The rating with its comment and contact, rated now; whether the chat exists.
bool rate_chat(database::Connection& db, std::int64_t id, std::int64_t rating, std::string_view comment,
               std::string_view contact);
// The most recently updated chat with a session, an answer and no rating yet.
std::optional<ChatResponse> latest_unrated(database::Connection& db);

// A chat named with its project, as the busy refusal and the active investigation show it.
struct ChatHeading {
  std::int64_t id = 0;
  std::string title;
  std::int64_t project_id = 0;
  std::string project_name;
};
std::optional<ChatHeading> chat_heading(database::Connection& db, std::int64_t id);
// The folder of the chat's project, or nothing when the chat does not exist.
std::optional<std::string> chat_project_path(database::Connection& db, std::int64_t id);

// updated_at = now.
void touch_chat(database::Connection& db, std::int64_t id);
void set_session_id(database::Connection& db, std::int64_t id, std::string_view session_id);

// --- messages ---

// A message row to insert; an empty optional is NULL.
struct NewMessage {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> sources;  // JSON text
  std::optional<std::string> confidence;
  std::optional<std::string> confidence_reasoning;
  std::optional<std::string> forced_done;
  // Which engine gave an answer ("service", "local_search", "local_model:NAME"); NULL elsewhere.
  std::optional<std::string> engine;
};
// Inserts the row, stamped as insert_chat stamps a chat, and returns its id.
std::int64_t insert_message(database::Connection& db, std::int64_t chat_id, const NewMessage& message,
                            std::string_view app_version = config::APP_VERSION);
// How the question of this user message ended when no answer came (the run's last frame: its
// event, and the code and message it carried); a second record replaces the first.
void record_outcome(database::Connection& db, std::int64_t message_id, std::string_view event,
                    const std::optional<std::string>& code, const std::optional<std::string>& message);
// Every message of the chat in order, each with how its question ended when it is recorded.
std::vector<MessageResponse> chat_messages(database::Connection& db, std::int64_t chat_id);

// The stored sources (JSON text) of the chat's answers that have any, in order.
struct StoredSources {
  std::int64_t message_id = 0;
  std::string sources;
};
std::vector<StoredSources> answer_sources(database::Connection& db, std::int64_t chat_id);
// The source_fingerprints rows of the chat's messages, every column.
database::Rows chat_fingerprint_rows(database::Connection& db, std::int64_t chat_id);

// --- search (the full-text query is bound as ?1, never spliced) ---

// Up to 50 user and assistant messages, best first, with their chat's title and project.
database::Rows search_messages(database::Connection& db, std::string_view match);
// Up to 20 chats by title, best first, with their project's name.
database::Rows search_chats(database::Connection& db, std::string_view match);

}  // namespace drovale::chats::store
