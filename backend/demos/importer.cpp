/*
 * Turns demonstration files into project, chat and message rows. seed() gathers the .json files,
 * checks the database, then takes the files one after another through load(), which parses and
 * validates into a Demonstration, and write(), which inserts it. load() finishes before a
 * transaction opens, so a file with a fault never touches the database. Faults in a file travel as
 * SeedError and become a line in the result's skipped list; constraint errors from the database
 * end the same way after a rollback, while its other errors end the run.
 */
#include "backend/demos/importer.hpp"

#include "backend/modules/chats/store.hpp"
#include "backend/modules/projects/store.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/settings_store.hpp"
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parser.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <iterator>
#include <system_error>

namespace drovale::demos {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// load() enforces this prefix on the project path, and write() looks projects up by that path, so
// the lookup cannot hit a project outside it.
constexpr std::string_view kDemoPrefix = "/demo/";
constexpr std::string_view kConfidences[] = {"high", "medium", "low"};
// Members of a source as the program stores them; the rest (such as `excerpt`, which the
// citation check reads) stay in the seed file. A demonstration's project holds no files, so its
// sources also keep the cited lines themselves (`cited_lines`), which the source view shows.
constexpr std::string_view kSourceMembers[] = {"file_path", "line_numbers", "relevance"};
constexpr std::string_view kCitedLines = "cited_lines";

// A demonstration file that cannot be imported; the text is the reason.
struct SeedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole name must match: "a--b--q12.json" passes, while "a--b.json" and "a--b--qx.json" do
// not.
bool valid_file_name(const std::string& name) {
  static const std::regex pattern(R"(^[^/\\]+--[^/\\]+--q[0-9]+\.json$)");
  return std::regex_match(name, pattern);
}

// The reference points into `obj`, so the parsed document must outlive it; load() keeps `data`
// until it returns.
const json::object& object_member(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (v == nullptr || !v->is_object()) throw SeedError(std::string(key) + " must be an object");
  return v->get_object();
}

// Text made only of white space is refused, but accepted text is returned unstripped. `where` is
// the prefix that places the member in the error message, such as "project.".
std::string text_member(const json::object& obj, std::string_view key, const std::string& where) {
  const auto* v = obj.if_contains(key);
  if (v == nullptr || !v->is_string() || text::strip(v->get_string()).empty())
    throw SeedError(where + std::string(key) + " must be a non-empty text");
  return std::string(v->get_string());
}

// How many lines "N" or "N-M" names; 0 when it names none.
std::size_t range_length(std::string_view text) {
  // Nine digits at most keep std::stoul in range even where unsigned long has 32 bits.
  static const std::regex pattern(R"(^([0-9]{1,9})(?:-([0-9]{1,9}))?$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, pattern)) return 0;
  const std::size_t first = std::stoul(m[1].str());
  const std::size_t last = m[2].matched ? std::stoul(m[2].str()) : first;
  // "7" gives 1 and "10-12" gives 3; "12-10" and "0-4" give 0, since lines count from 1 and a
  // range may not run backwards.
  return first >= 1 && last >= first ? last - first + 1 : 0;
}

// The cited lines of a source, when it brings them: one text per line of its range.
std::optional<json::array> cited_lines(const json::object& source, std::string_view line_numbers,
                                       const std::string& where) {
  const auto* v = source.if_contains(kCitedLines);
  if (v == nullptr) return std::nullopt;
  const std::size_t expected = range_length(line_numbers);
  const bool texts = v->is_array() && std::all_of(v->get_array().begin(), v->get_array().end(),
                                                  [](const json::value& line) { return line.is_string(); });
  // Without the test for 0, an empty list beside an unreadable range would pass, as both lengths
  // would be 0.
  if (!texts || expected == 0 || v->get_array().size() != expected)
    throw SeedError(where + ".cited_lines must hold one text for each line of line_numbers");
  return v->get_array();
}

// "line L column C" of byte `offset` (columns count characters from 1).
std::string position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  auto line_start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  line_start = (line_start == std::string_view::npos || offset == 0) ? 0 : line_start + 1;
  auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n') + 1;
  auto column = text::count_chars(text.substr(line_start, offset - line_start)) + 1;
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

json::value parse_file(const fs::path& path) {
  std::error_code fec;
  if (!fs::is_regular_file(path, fec)) throw SeedError("not a file");
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) throw SeedError("cannot be read");
  // Checked before parsing, so that position_of() counts characters in well-formed text.
  if (auto bad = text::utf8_error(text)) throw SeedError("not UTF-8 (" + *bad + ")");
  json::parser parser;
  boost::system::error_code ec;
  // write_some tells how many bytes it took, which places the error. It does not object to text
  // after the first complete value, so "{} x" is turned into extra_data on the next line.
  std::size_t used = parser.write_some(text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = json::error::extra_data;
  if (ec) throw SeedError("not valid JSON (" + ec.message() + " at " + position_of(text, used) + ")");
  return parser.release();
}

struct Demonstration {
  std::string project_name, project_path, title, question;
  std::vector<std::string> steps;
  std::string answer, confidence, reasoning, sources;  // sources in the stored JSON form
};

Demonstration load(const fs::path& path) {
  json::value data = parse_file(path);
  if (!data.is_object()) throw SeedError("the file must hold one JSON object");
  const auto& root = data.get_object();
  Demonstration d;
  const auto& project = object_member(root, "project");
  d.project_name = text_member(project, "name", "project.");
  d.project_path = text_member(project, "path", "project.");
  // The prefix alone is refused too: "/demo/" names no project.
  if (!d.project_path.starts_with(kDemoPrefix) || d.project_path.size() == kDemoPrefix.size())
    throw SeedError("project.path must begin with \"" + std::string(kDemoPrefix) + "\"");
  d.title = text_member(object_member(root, "chat"), "title", "chat.");
  d.question = text_member(root, "question", "");

  // The member may be absent, which leaves a chat with just the question and the answer; when
  // present, one bad entry rejects the file.
  if (const auto* steps = root.if_contains("steps")) {
    bool ok = steps->is_array();
    if (ok) {
      for (const auto& s : steps->get_array()) {
        if (!s.is_string() || text::strip(s.get_string()).empty()) {
          ok = false;
          break;
        }
        d.steps.emplace_back(s.get_string());
      }
    }
    if (!ok) throw SeedError("steps must be a list of non-empty texts");
  }

  const auto& answer = object_member(root, "answer");
  d.answer = text_member(answer, "text", "answer.");
  const auto* confidence = answer.if_contains("confidence");
  // The comparison is exact, so "High" is refused.
  bool known = confidence != nullptr && confidence->is_string() &&
               std::find(std::begin(kConfidences), std::end(kConfidences), confidence->get_string()) !=
                   std::end(kConfidences);
  if (!known) throw SeedError("answer.confidence must be one of high, medium, low");
  d.confidence = std::string(confidence->get_string());
  d.reasoning = text_member(answer, "confidence_reasoning", "answer.");
  const auto* sources = answer.if_contains("sources");
  if (sources == nullptr || !sources->is_array() || sources->get_array().empty())
    throw SeedError("answer.sources must be a non-empty list");
  json::array stored;
  std::size_t i = 0;
  for (const auto& item : sources->get_array()) {
    const std::string where = "answer.sources[" + std::to_string(i++) + "]";
    if (!item.is_object()) throw SeedError(where + " must be an object");
    json::object kept;
    // Copying by list drops the members that are not stored, and makes each listed one mandatory.
    for (auto key : kSourceMembers) kept[key] = text_member(item.get_object(), key, where + ".");
    // The loop above has already put line_numbers into `kept`, so at() finds it.
    if (auto lines = cited_lines(item.get_object(), kept.at("line_numbers").as_string(), where))
      kept[kCitedLines] = std::move(*lines);
    stored.emplace_back(std::move(kept));
  }
  d.sources = database::stored_form(stored);
  return d;
}

// Writes one demonstration inside the open transaction; false when its chat is already there.
bool write(database::Connection& c, const std::string& app_version, const Demonstration& d) {
  std::int64_t project_id = 0;
  // A project that already exists keeps its stored name; the one in the file counts just for a new
  // project.
  if (auto found = projects::store::project_id_by_path(c, d.project_path)) {
    project_id = *found;
    // Returns before anything is inserted, so the caller's commit then has nothing to write. A
    // project created below needs no such test, having no chats yet.
    if (chats::store::has_chat_titled(c, project_id, d.title)) return false;
  } else {
    project_id = projects::store::insert_project(c, d.project_name, d.project_path, app_version);
  }
  const std::int64_t chat_id = chats::store::insert_chat(c, project_id, d.title, app_version);
  // Messages go in as the conversation ran: question, steps, answer. Sources and confidence belong
  // to the last one alone.
  chats::store::insert_message(c, chat_id, {.role = "user", .content = d.question}, app_version);
  for (const auto& step : d.steps) chats::store::insert_message(c, chat_id, {.role = "assistant", .content = step}, app_version);
  chats::store::insert_message(c, chat_id,
                               {.role = "assistant", .content = d.answer, .sources = d.sources,
                                .confidence = d.confidence, .confidence_reasoning = d.reasoning},
                               app_version);
  return true;
}

}  // namespace

SeedResult seed(const fs::path& db_path, const fs::path& seeds_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // increment(ec) reports a failure where ++ would throw. An error halfway through the listing
  // ends the loop and then the whole run, so a partial list is never imported.
  for (fs::directory_iterator it(seeds_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  if (ec)
    throw std::runtime_error("cannot read the seeds folder " + platform::path_text(seeds_dir) + ": " + ec.message());
  // Directory order is unspecified; sorting by name makes the order of the inserted rows
  // repeatable.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().u8string() < b.filename().u8string();
  });
  // Opening would create a missing file: a mistyped path must not leave an empty database.
  if (!fs::is_regular_file(db_path, ec)) throw std::runtime_error("database not found: " + platform::path_text(db_path));

  database::Connection c(db_path);
  std::string app_version;
  try {
    // The version in the first _meta row is stamped on the rows written below. A failing query and
    // an empty table both end in the "not initialised" error.
    auto row = c.query_one("SELECT app_version FROM _meta ORDER BY id LIMIT 1");
    if (!row) throw std::runtime_error("no _meta row");
    app_version = (*row)[0].as_text();
  } catch (const std::exception& e) {
    throw std::runtime_error("database not initialised: " + platform::path_text(db_path) + " (" + e.what() + ")");
  }

  SeedResult result;
  for (const auto& path : files) {
    // Taken as UTF-8 on each platform, so the pattern and the messages do not depend on the narrow
    // encoding.
    const std::u8string u8name = path.filename().u8string();
    const std::string name(u8name.begin(), u8name.end());
    auto skip = [&](const std::string& reason) {
      result.skipped.push_back("Skipped demonstration " + name + ": " + reason);
    };
    std::optional<Demonstration> demo;
    try {
      if (!valid_file_name(name)) throw SeedError("the name must have the form <owner>--<repo>--q<N>.json");
      demo = load(path);
    } catch (const SeedError& e) {
      skip(e.what());
      continue;
    }
    c.begin();
    try {
      bool added = write(c, app_version, *demo);
      // The counters change after the commit, so a commit that fails is not counted as an import.
      c.commit();
      ++(added ? result.imported : result.already_present);
    } catch (const database::DbError& e) {
      // The rollback comes before the decision, so no path leaves the transaction open. A
      // constraint error concerns this file's rows and skips it; other database errors are passed
      // on and stop the run.
      c.rollback();
      if (!e.is_constraint()) throw;
      skip(e.what());
    }
  }
  return result;
}

}  // namespace drovale::demos
