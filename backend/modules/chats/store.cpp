/*
 * Runs one SQL statement per call and turns the rows into the records the callers use. Chats are
 * read in full through select_chats and chat_from_row, which must agree on the column names;
 * messages go through message_from_row, which also expects the outcome columns that chat_messages
 * joins in. Values from callers are bound as parameters. A lookup that finds no row gives an empty
 * optional, and updates that report success do so from the count of changed rows.
 */
#include "backend/modules/chats/store.hpp"

#include "backend/json/reader.hpp"

namespace drovale::chats::store {

namespace json = boost::json;

namespace {

// A chat that still bears the default title is told apart in a list by its first question (cut
// to what a row can show); the index messages_chat finds it.
// The title is the program's own constant, written into the text (it holds no quote).
const std::string kChatColumns =
    "id, project_id, title, created_at, updated_at, app_version, session_id, rating, rating_comment, "
    "rating_contact, rated_at, CASE WHEN title = '" +
    std::string(kDefaultTitle) +
    "' THEN (SELECT substr(m.content, 1, 200) FROM messages m "
    "WHERE m.chat_id = c.id AND m.role = 'user' ORDER BY m.id LIMIT 1) END AS first_question";

// `where` names the chats table `c`.
std::string select_chats(std::string_view where) { return "SELECT " + kChatColumns + " FROM chats c " + std::string(where); }

// Needs a row made by select_chats, since first_question is computed there and is no column of the
// table. NULL in a required text column becomes empty text, while the optional fields keep it as
// null.
ChatResponse chat_from_row(const database::Row& row) {
  ChatResponse c;
  c.id = row["id"].as_int();
  c.project_id = row["project_id"].as_int();
  c.title = row["title"].text_or("");
  c.created_at = http::DateTime(row["created_at"].text_or(""));
  c.updated_at = http::DateTime(row["updated_at"].text_or(""));
  c.app_version = row["app_version"].text_or("");
  c.session_id = row["session_id"].opt_text();
  c.rating = row["rating"].opt_int();
  c.rating_comment = row["rating_comment"].opt_text();
  c.rating_contact = row["rating_contact"].opt_text();
  // Built only from a stored value, so an unrated chat keeps null here and not a date made from
  // empty text.
  if (auto rated = row["rated_at"].opt_text()) c.rated_at = http::DateTime(*rated);
  c.first_question = row["first_question"].opt_text();
  return c;
}

// A stored JSON text decoded; text that does not decode gives null, NULL stays null. Read as
// deep as the service's replies may nest, since the stored values came from them.
json::value decoded_column(const database::Value& v) {
  // Only text goes to the parser; other stored values are converted as they are.
  if (!v.is_text()) return v.to_json();
  // Failure comes back in this code, so one damaged row does not stop the rest of the chat from
  // being listed.
  boost::system::error_code ec;
  // Spelled in full because plain `json` in this namespace is the alias of boost::json.
  json::value out = drovale::json::parse(v.as_text(), ec);
  if (ec) return nullptr;
  return out;
}

MessageResponse message_from_row(const database::Row& row) {
  MessageResponse m;
  m.id = row["id"].as_int();
  m.chat_id = row["chat_id"].as_int();
  m.role = row["role"].text_or("");
  m.content = row["content"].opt_text();
  m.thinking = row["thinking"].opt_text();
  m.tool_calls = decoded_column(row["tool_calls"]);
  m.tool_call_id = row["tool_call_id"].opt_text();
  m.tool_name = row["tool_name"].opt_text();
  m.sources = decoded_column(row["sources"]);
  m.confidence = row["confidence"].opt_text();
  m.confidence_reasoning = row["confidence_reasoning"].opt_text();
  m.forced_done = row["forced_done"].opt_text();
  m.engine = row["engine"].opt_text();
  m.created_at = http::DateTime(row["created_at"].text_or(""));
  m.app_version = row["app_version"].text_or("");
  // The outcome columns are NULL when the left join found no record, so the event decides whether
  // there is an outcome at all; code and message may be null within one.
  if (auto event = row["outcome_event"].opt_text()) {
    m.outcome = QuestionOutcome{*event, row["outcome_code"].opt_text(), row["outcome_message"].opt_text()};
  }
  return m;
}

}  // namespace

// --- chats ---

std::optional<ChatResponse> find_chat(database::Connection& db, std::int64_t id) {
  auto row = db.query_one(select_chats("WHERE id = ?"), {id});
  if (!row) return std::nullopt;
  return chat_from_row(*row);
}

// Reads the id alone, which spares the first-question subquery that find_chat runs.
bool chat_exists(database::Connection& db, std::int64_t id) {
  return db.query_one("SELECT id FROM chats WHERE id = ?", {id}).has_value();
}

std::optional<std::int64_t> chat_project_id(database::Connection& db, std::int64_t id) {
  auto row = db.query_one("SELECT project_id FROM chats WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return (*row)["project_id"].as_int();
}

// Pages by the last chat seen and not by an offset, so chats added at the top between two requests
// do not shift the next page. With limit 2 and chats 9, 8, 7 in order, the query asks for 3 rows,
// drops 7 and returns a cursor at 8; the next page then starts with 7.
ChatPage list_chats(database::Connection& db, std::int64_t project_id, const std::optional<ChatCursor>& cursor,
                    std::optional<std::int64_t> limit) {
  ChatPage out;
  std::string where = "WHERE project_id = ?";
  database::Params params{project_id};
  // CURRENT_TIMESTAMP has whole seconds, so chats can share an updated_at. The id settles such
  // ties, here and in the ORDER BY: after a cursor at 10:00:05 and id 8, a chat of the same second
  // with id 7 still follows.
  if (cursor) {
    where += " AND (updated_at < ? OR (updated_at = ? AND id < ?))";
    // Bound by position: the time twice, then the id, after project_id and before the limit.
    params.insert(params.end(), {cursor->updated_at, cursor->updated_at, cursor->id});
  }
  where += " ORDER BY updated_at DESC, id DESC";
  if (limit) {
    where += " LIMIT ?";
    params.emplace_back(*limit + 1);  // one more tells whether a next page exists
  }
  database::Rows rows = db.query(select_chats(where), params);
  if (limit && rows.size() > static_cast<std::size_t>(*limit)) {
    rows.pop_back();
    // The time is passed on as stored, not reformatted, because the next query compares it with
    // the column as text.
    out.next = rows.back()["updated_at"].text_or("") + "|" + std::to_string(rows.back()["id"].as_int());
  }
  for (const auto& row : rows) out.chats.push_back(chat_from_row(row));
  return out;
}

// Session, rating and timestamps are not written here and start as the table declares them.
std::int64_t insert_chat(database::Connection& db, std::int64_t project_id, std::string_view title,
                         std::string_view app_version) {
  return db.execute("INSERT INTO chats (project_id, title, app_version) VALUES (?, ?, ?)", {project_id, title, app_version})
      .last_insert_rowid;
}

bool has_chat_titled(database::Connection& db, std::int64_t project_id, std::string_view title) {
  return db.query_one("SELECT 1 FROM chats WHERE project_id = ? AND title = ?", {project_id, title}).has_value();
}

bool delete_chat(database::Connection& db, std::int64_t id) {
  return db.execute("DELETE FROM chats WHERE id = ?", {id}).changes > 0;
}

// Moving updated_at also brings the chat to the top of list_chats. SQLite counts a matched row as
// changed even when the value is the same, so renaming to the current title still returns true.
bool rename_chat(database::Connection& db, std::int64_t id, std::string_view title) {
  return db.execute("UPDATE chats SET title = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", {title, id}).changes > 0;
}

// Leaves updated_at alone, so a rating does not reorder the list. A second rating overwrites the
// first along with its comment and contact.
bool rate_chat(database::Connection& db, std::int64_t id, std::int64_t rating, std::string_view comment,
               std::string_view contact) {
  auto result = db.execute(
      "UPDATE chats SET rating = ?, rating_comment = ?, rating_contact = ?, rated_at = CURRENT_TIMESTAMP "
      "WHERE id = ?",
      {rating, comment, contact, id});
  return result.changes > 0;
}

// An assistant message counts as an answer only when it has a confidence; a chat with none but
// unscored ones is passed over.
std::optional<ChatResponse> latest_unrated(database::Connection& db) {
  auto row = db.query_one(select_chats(
      "WHERE c.rating IS NULL AND c.session_id IS NOT NULL AND EXISTS (SELECT 1 FROM messages m "
      "WHERE m.chat_id = c.id AND m.role = 'assistant' AND m.confidence IS NOT NULL) "
      "ORDER BY c.updated_at DESC LIMIT 1"));
  if (!row) return std::nullopt;
  return chat_from_row(*row);
}

std::optional<ChatHeading> chat_heading(database::Connection& db, std::int64_t id) {
  auto row = db.query_one(
      "SELECT c.id, c.title, c.project_id, p.name FROM chats c JOIN projects p ON p.id = c.project_id "
      "WHERE c.id = ?",
      {id});
  if (!row) return std::nullopt;
  // Filled by position, so the order must follow the fields of ChatHeading. `name` is the
  // project's.
  return ChatHeading{(*row)["id"].as_int(), (*row)["title"].text_or(""), (*row)["project_id"].as_int(),
                     (*row)["name"].text_or("")};
}

std::optional<std::string> chat_project_path(database::Connection& db, std::int64_t id) {
  auto row = db.query_one("SELECT p.path FROM chats c JOIN projects p ON p.id = c.project_id WHERE c.id = ?", {id});
  if (!row) return std::nullopt;
  // A NULL path gives empty text, which keeps the empty optional for a chat or project row that
  // was not found.
  return (*row)["path"].text_or("");
}

// An id that matches no chat changes nothing and is not reported.
void touch_chat(database::Connection& db, std::int64_t id) {
  db.execute("UPDATE chats SET updated_at = CURRENT_TIMESTAMP WHERE id = ?", {id});
}

// Does not move updated_at. Once a session id is set, the chat can meet the session condition of
// latest_unrated.
void set_session_id(database::Connection& db, std::int64_t id, std::string_view session_id) {
  db.execute("UPDATE chats SET session_id = ? WHERE id = ?", {session_id, id});
}

// --- messages ---

std::int64_t insert_message(database::Connection& db, std::int64_t chat_id, const NewMessage& m,
                            std::string_view app_version) {
  // The chat's updated_at is not touched by this insert; touch_chat does that separately. The
  // values follow the order of the column list, and columns not named, such as thinking and the
  // tool fields, take the table's defaults.
  return db
      .execute("INSERT INTO messages (chat_id, role, content, sources, confidence, confidence_reasoning, forced_done, "
               "engine, app_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {chat_id, m.role, m.content, m.sources, m.confidence, m.confidence_reasoning, m.forced_done,
                m.engine, app_version})
      .last_insert_rowid;
}

// The whole row is replaced and not merged: a later record without a code leaves none from the
// earlier one.
void record_outcome(database::Connection& db, std::int64_t message_id, std::string_view event,
                    const std::optional<std::string>& code, const std::optional<std::string>& message) {
  db.execute("INSERT OR REPLACE INTO question_outcomes (message_id, event, code, message) VALUES (?, ?, ?, ?)",
             {message_id, event, code, message});
}

std::vector<MessageResponse> chat_messages(database::Connection& db, std::int64_t chat_id) {
  std::vector<MessageResponse> out;
  // The left join keeps messages that have no outcome. The aliases are the names message_from_row
  // looks up, so both must change together.
  const char* sql =
      "SELECT m.*, o.event AS outcome_event, o.code AS outcome_code, o.message AS outcome_message "
      "FROM messages m LEFT JOIN question_outcomes o ON o.message_id = m.id WHERE m.chat_id = ? ORDER BY m.id";
  for (const auto& row : db.query(sql, {chat_id})) out.push_back(message_from_row(row));
  return out;
}

// The text is handed over undecoded; whether it is valid JSON is for the caller to find out.
std::vector<StoredSources> answer_sources(database::Connection& db, std::int64_t chat_id) {
  std::vector<StoredSources> out;
  for (const auto& row : db.query("SELECT id, sources FROM messages WHERE chat_id = ? AND role = 'assistant' AND "
                                  "sources IS NOT NULL ORDER BY id",
                                  {chat_id})) {
    out.push_back(StoredSources{row["id"].as_int(), row["sources"].text_or("")});
  }
  return out;
}

// Rows come in no set order, so a caller must place them by message_id and source_index. Selecting
// f.* keeps the columns of the joined messages table out of the result.
database::Rows chat_fingerprint_rows(database::Connection& db, std::int64_t chat_id) {
  return db.query("SELECT f.* FROM source_fingerprints f JOIN messages m ON m.id = f.message_id WHERE m.chat_id = ?",
                  {chat_id});
}

// --- search ---

// Rank is FTS5's BM25 (ascending: best first). The role filter sits before the limit, so
// tool and system rows never take places among the 50.
database::Rows search_messages(database::Connection& db, std::string_view match) {
  // The full-text table's rowid is the message id, which is how a hit leads to its message, then
  // to the chat and project.
  return db.query(
      "SELECT m.id, m.chat_id, m.role, m.content, m.created_at, c.title AS chat_title, c.project_id, "
      "p.name AS project_name FROM fts_messages JOIN messages m ON m.id = fts_messages.rowid "
      "JOIN chats c ON c.id = m.chat_id JOIN projects p ON p.id = c.project_id "
      "WHERE fts_messages MATCH ?1 AND m.role IN ('user', 'assistant') ORDER BY fts_messages.rank LIMIT 50",
      {match});
}

// Works as search_messages does, with the rowid as the chat id, but matches fts_chats and needs no
// role filter.
database::Rows search_chats(database::Connection& db, std::string_view match) {
  return db.query(
      "SELECT c.id, c.project_id, c.title, c.updated_at, p.name AS project_name FROM fts_chats "
      "JOIN chats c ON c.id = fts_chats.rowid JOIN projects p ON p.id = c.project_id "
      "WHERE fts_chats MATCH ?1 ORDER BY fts_chats.rank LIMIT 20",
      {match});
}

}  // namespace drovale::chats::store
