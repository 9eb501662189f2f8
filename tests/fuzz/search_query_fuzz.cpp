// The history search's query on any text: prepared as the route prepares it and run, bound, by
// the route's three statements on a real database file with a few projects, chats and
// messages. A query either answers rows or fails as a database error (the route's 500: the
// full-text syntax is the user's to get right); nothing else may happen, and a plain word
// finds the stored texts that have a word beginning with it.
#include "backend/database.hpp"
#include "backend/modules/chats/store.hpp"
#include "backend/modules/projects/store.hpp"
#include "backend/modules/search/routes.hpp"
#include "backend/text/space.hpp"
#include "tests/fuzz/support.hpp"

#include <algorithm>
#include <memory>

namespace {

namespace database = drovale::database;
using drovale::fuzz::check;

const char* const kTexts[] = {"hello world of parsers", "Где определяется функция main?", "naïve café déjà vu",
                              "select * from users; drop table chats", "path/to/file.py:42 \"quoted\" AND OR NOT",
                              "snake_case_name camelCaseName 12345"};

std::unique_ptr<database::Connection>& connection() {
  static std::unique_ptr<database::Connection> conn;
  return conn;
}

// Words as the full-text tables cut them: letters and digits, any character beyond ASCII among them.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80; }

bool has_word_with_prefix(std::string_view word) {
  for (std::string_view text : kTexts) {
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && !word_char(text[i])) ++i;
      std::size_t j = i;
      while (j < text.size() && word_char(text[j])) ++j;
      std::string lower(text.substr(i, j - i));
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (j > i && lower.starts_with(word)) return true;
      i = j;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string db = drovale::fuzz::scratch_folder("search") + "/app.db";
  database::init_db(db);
  connection() = std::make_unique<database::Connection>(db);
  auto& conn = *connection();
  int n = 0;
  for (const char* text : kTexts) {
    ++n;
    const auto project = conn.execute("INSERT INTO projects (name, path, app_version) VALUES (?1, ?2, '0')",
                                      {text, "/p/" + std::to_string(n)});
    const auto chat = conn.execute("INSERT INTO chats (project_id, title, app_version) VALUES (?1, ?2, '0')",
                                   {project.last_insert_rowid, text});
    conn.execute("INSERT INTO messages (chat_id, role, content, app_version) VALUES (?1, 'user', ?2, '0')",
                 {chat.last_insert_rowid, text});
  }
  conn.commit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view q = drovale::fuzz::bytes(data, size);
  if (q.empty()) return 0;  // the route's parameter needs one character
  const std::string match = drovale::search::match_expression(q);
  auto& conn = *connection();
  database::Rows messages;
  try {
    messages = drovale::chats::store::search_messages(conn, match);
    drovale::chats::store::search_chats(conn, match);
    drovale::projects::store::search_projects(conn, match);
  } catch (const database::DbError&) {
    return 0;
  }
  const std::string_view word = drovale::text::strip(q);
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (plain && has_word_with_prefix(word)) check(!messages.empty(), "a word's prefix found no message", std::string(word));
  return 0;
}
