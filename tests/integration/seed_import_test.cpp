// The demonstration importer, called as the launcher calls it, on a database made by the
// program's own init_db: what it writes, what it skips, what a second run does, and that the
// shipped demonstrations import whole. Then every citation of the shipped
// demonstrations, checked against the state of the code base it names.
#include "backend/config.hpp"
#include "backend/demos/importer.hpp"
#include "backend/platform/process.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/schema.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
namespace db = drovale::database;
using drovale::platform::path_text;
using drovale::platform::run_process;

namespace {

// Compiled in by the build, so the tests need the source tree at run time: it gives both the
// shipped demonstrations and the checkout that git is asked about.
const fs::path kSource = DROVALE_SOURCE_DIR;

// Binary mode keeps the bytes as given, with no line-end translation on Windows, so the error
// positions checked below hold. The temporary stream closes at the end of the statement, so the
// file is complete before seed() reads it.
void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A valid demonstration; `patch` replaces a member's JSON text when given.
std::string seed_json(const std::string& title, const std::string& path = "/demo/acme/widgets",
                      const std::string& confidence = "\"high\"") {
  // The arguments go into the JSON unescaped: `title` and `path` must not hold a quote or a
  // backslash, while `confidence` brings its own quotes. One question, two steps and one answer
  // make the four messages the tests count, and "3-4" cites two lines.
  return R"({"codebase": {"name": "Widgets", "git_commit": "0"},
  "project": {"name": "acme/widgets", "path": ")" + path + R"("},
  "chat": {"title": ")" + title + R"("},
  "question": "Где задаётся порт?",
  "steps": ["Ищу объявление порта.", "Читаю main.cpp."],
  "answer": {"text": "В main.cpp, строка 3.", "confidence": )" + confidence + R"(,
    "confidence_reasoning": "Прочитано в коде.",
    "sources": [{"file_path": "src/main.cpp", "line_numbers": "3-4", "relevance": "порт «7777»",
                 "excerpt": "port = 7777"}]}})";
}

// Gives each test a folder of its own with a seeds folder and a path for the database; the
// database itself is made by the test, at the moment it needs it.
class SeedImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("seed_import_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run may have left a folder of the same name, whose database would change the
    // counts.
    fs::remove_all(root_);
    seeds_ = root_ / "seeds";
    db_path_ = root_ / "data" / "app.db";
    // Only the seeds folder is made. The database's folder is left missing, so
    // FailuresEndWithTheReasonOnTheLastLine starts with no database at all.
    fs::create_directories(seeds_);
  }
  void TearDown() override { fs::remove_all(root_); }

  drovale::demos::SeedResult seed(const fs::path& seeds_dir) { return drovale::demos::seed(db_path_, seeds_dir); }
  // The reason seed() gives up with.
  std::string failure(const fs::path& seeds_dir) {
    // An exception that is not a std::runtime_error passes through and fails the test; a seed()
    // that succeeds gives a text that matches none of the expected reasons.
    try {
      seed(seeds_dir);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }
  std::int64_t count(const std::string& sql) {
    // Opens a new connection for each call, so it sees only what was committed. The row is used
    // without a check: `sql` must give at least one, as a count(*) without GROUP BY does.
    db::Connection c(db_path_);
    return c.query_one(sql)->operator[](0).as_int();
  }

  fs::path root_;
  fs::path seeds_, db_path_;
};

// The cited lines a demonstration ships are stored with its source, one text per cited line.
TEST_F(SeedImport, KeepsTheCitedLinesOfASource) {
  db::init_db(db_path_);
  const std::string excerpt = R"("excerpt": "port = 7777")";
  auto with_lines = [&](const std::string& title, const std::string& lines) {
    std::string text = seed_json(title);
    // Puts the new member right after the excerpt by replacing the excerpt with itself plus the
    // addition. The text searched for must match seed_json() to the letter, else replace() throws.
    return text.replace(text.find(excerpt), excerpt.size(), excerpt + R"(, "cited_lines": )" + lines);
  };
  // The range "3-4" needs two texts. The first file has two, the second only one, and the third
  // has two entries of which one is a number. The leading spaces of "    7777;" must survive the
  // import.
  write(seeds_ / "acme--widgets--q1.json", with_lines("Строки", R"(["int port =", "    7777;"])"));
  write(seeds_ / "acme--widgets--q2.json", with_lines("Мало", R"(["int port = 7777;"])"));
  write(seeds_ / "acme--widgets--q3.json", with_lines("Число", R"(["a", 2])"));
  auto r = seed(seeds_);
  EXPECT_EQ(r.imported, 1);
  const std::string why = ": answer.sources[0].cited_lines must hold one text for each line of line_numbers";
  // Compared as a whole list, so the order counts too: the skipped files are reported in the order
  // of their names.
  EXPECT_EQ(r.skipped, (std::vector<std::string>{"Skipped demonstration acme--widgets--q2.json" + why,
                                                 "Skipped demonstration acme--widgets--q3.json" + why}));
  db::Connection c(db_path_);
  // Steps are stored without a confidence, so this condition picks the answer, the one message
  // that has sources.
  auto stored = c.query_one("SELECT sources FROM messages WHERE confidence IS NOT NULL");
  ASSERT_TRUE(stored);
  // The excerpt is not stored; the cited lines follow the other three members.
  EXPECT_EQ((*stored)["sources"].as_text(),
            "[{\"file_path\": \"src/main.cpp\", \"line_numbers\": \"3-4\", "
            "\"relevance\": \"\\u043f\\u043e\\u0440\\u0442 \\u00ab7777\\u00bb\", "
            "\"cited_lines\": [\"int port =\", \"    7777;\"]}]");
}

TEST_F(SeedImport, WritesDemonstrationsAndSkipsBrokenFilesByName) {
  db::init_db(db_path_);
  write(seeds_ / "acme--widgets--q1.json", seed_json("Порт"));
  write(seeds_ / "acme--widgets--q2.json", seed_json("Сборка"));
  // Breaks off after 12 characters, so the parser stops at column 13.
  write(seeds_ / "acme--widgets--q3.json", "{\"project\": ");
  write(seeds_ / "acme--widgets--q4.json", seed_json("Чужой", "/home/user/widgets"));
  write(seeds_ / "acme--widgets--q5.json", seed_json("Уверенность", "/demo/acme/widgets", "\"certain\""));
  // The byte 0xff comes after 14 bytes. This position counts from 0, unlike the JSON columns.
  write(seeds_ / "acme--widgets--q6.json", std::string("{\"question\": \"\xff\"}"));
  write(seeds_ / "acme--widgets--q7.json", "{\"project\": {\"name\": \"x\",\n  \"path\": \"/demo/x\"} 1}");
  write(seeds_ / "acme--widgets--q8.json", "");
  // A folder with a well-formed name must be reported, not opened as a file.
  fs::create_directories(seeds_ / "acme--widgets--q9.json");
  // The content is valid, so only the name can be the reason for the refusal.
  write(seeds_ / "readme.json", seed_json("Имя"));
  // Without the .json extension a file is passed over in silence: it is missing from the skipped
  // list below.
  write(seeds_ / "notes.txt", "not a demonstration");

  auto r = seed(seeds_);
  EXPECT_EQ(r.imported, 2);
  EXPECT_EQ(r.already_present, 0);
  // The JSON positions are where the parser stopped: line and column (characters) from 1.
  EXPECT_EQ(r.skipped, (std::vector<std::string>{
      "Skipped demonstration acme--widgets--q3.json: not valid JSON (incomplete JSON at line 1 column 13)",
      "Skipped demonstration acme--widgets--q4.json: project.path must begin with \"/demo/\"",
      "Skipped demonstration acme--widgets--q5.json: answer.confidence must be one of high, medium, low",
      "Skipped demonstration acme--widgets--q6.json: not UTF-8 ('utf-8' codec can't decode byte 0xff in position 14: "
      "invalid start byte)",
      "Skipped demonstration acme--widgets--q7.json: not valid JSON (syntax error at line 2 column 22)",
      "Skipped demonstration acme--widgets--q8.json: not valid JSON (incomplete JSON at line 1 column 1)",
      "Skipped demonstration acme--widgets--q9.json: not a file",
      "Skipped demonstration readme.json: the name must have the form <owner>--<repo>--q<N>.json"}));

  db::Connection c(db_path_);
  auto projects = c.query("SELECT name, path, app_version FROM projects");
  // Both imported files name the same path, so they share one project row.
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["path"].as_text(), "/demo/acme/widgets");
  EXPECT_EQ(projects[0]["app_version"].as_text(), drovale::config::APP_VERSION);

  auto chat = c.query_one("SELECT id, title FROM chats WHERE title = 'Порт'");
  ASSERT_TRUE(chat);
  auto msgs = c.query("SELECT role, content, sources, confidence, confidence_reasoning, app_version FROM messages "
                      "WHERE chat_id = ? ORDER BY id", {(*chat)["id"].as_int()});
  // The question, two steps and the answer; ordering by id shows they were inserted in that order.
  ASSERT_EQ(msgs.size(), 4u);
  std::vector<std::string> roles;
  for (auto& m : msgs) roles.push_back(m["role"].as_text());
  EXPECT_EQ(roles, (std::vector<std::string>{"user", "assistant", "assistant", "assistant"}));
  EXPECT_EQ(msgs[0]["content"].as_text(), "Где задаётся порт?");
  EXPECT_EQ(msgs[1]["content"].as_text(), "Ищу объявление порта.");
  EXPECT_TRUE(msgs[1]["sources"].is_null());
  EXPECT_TRUE(msgs[1]["confidence"].is_null());
  // The stored form of the program: ", " and ": ", non-ASCII escaped, only the three members.
  EXPECT_EQ(msgs[3]["sources"].as_text(),
            "[{\"file_path\": \"src/main.cpp\", \"line_numbers\": \"3-4\", "
            "\"relevance\": \"\\u043f\\u043e\\u0440\\u0442 \\u00ab7777\\u00bb\"}]");
  EXPECT_EQ(msgs[3]["confidence"].as_text(), "high");
  EXPECT_EQ(msgs[3]["confidence_reasoning"].as_text(), "Прочитано в коде.");
  EXPECT_EQ(msgs[3]["app_version"].as_text(), drovale::config::APP_VERSION);

  // The full-text indexes follow through their triggers.
  EXPECT_EQ(count("SELECT count(*) FROM fts_messages WHERE fts_messages MATCH 'main'"), 4);
  // The 4 above comes from two messages in each of the two chats, the second step and the answer,
  // that name main.cpp. This word stands in one title only.
  EXPECT_EQ(count("SELECT count(*) FROM fts_chats WHERE fts_chats MATCH 'Сборка'"), 1);
}

TEST_F(SeedImport, SecondRunAddsNothingAndUserProjectsStayAsTheyAre) {
  db::init_db(db_path_);
  {
    // The user's chat has the same title as a demonstration but belongs to another project, so a
    // title alone must not make the importer take it for already present. The block closes the
    // connection before seed() opens the database.
    db::Connection c(db_path_);
    c.execute("INSERT INTO projects (name, path, app_version) VALUES ('mine', '/home/user/widgets', '0.9.0')");
    c.execute("INSERT INTO chats (project_id, title, app_version) VALUES (1, 'Порт', '0.9.0')");
    c.commit();
  }
  write(seeds_ / "acme--widgets--q1.json", seed_json("Порт"));
  write(seeds_ / "acme--widgets--q2.json", seed_json("Сборка"));
  EXPECT_EQ(seed(seeds_).imported, 2);
  const std::string totals = "SELECT (SELECT count(*) FROM projects) || '/' || (SELECT count(*) FROM chats) || '/' || "
                             "(SELECT count(*) FROM messages)";
  db::Connection c(db_path_);
  auto first = c.query_one(totals)->operator[](0).as_text();
  // Projects: the user's and the imported one. Chats: the user's and two imported. Messages: four
  // for each imported chat, none for the user's.
  EXPECT_EQ(first, "2/3/8");

  // The same files again.
  auto r = seed(seeds_);
  EXPECT_EQ(r.imported, 0);
  // A repeated demonstration is counted here and is not reported as skipped.
  EXPECT_EQ(r.already_present, 2);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(c.query_one(totals)->operator[](0).as_text(), first);
  auto mine = c.query("SELECT p.name, p.app_version, c.title FROM projects p JOIN chats c ON c.project_id = p.id "
                      "WHERE p.path = '/home/user/widgets'");
  // One row means the user's project still has just its own chat, with none of the imported ones
  // attached.
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["app_version"].as_text(), "0.9.0");
  EXPECT_EQ(count("SELECT count(*) FROM messages m JOIN chats c ON c.id = m.chat_id WHERE c.project_id = 1"), 0);
}

// Each stage removes the cause of the failure before it, so the order matters: first no file, then
// a file without tables, then a ready database with no seeds folder.
TEST_F(SeedImport, FailuresEndWithTheReasonOnTheLastLine) {
  write(seeds_ / "acme--widgets--q1.json", seed_json("Порт"));
  // No database file: nothing is created.
  EXPECT_EQ(failure(seeds_), "database not found: " + path_text(db_path_));
  EXPECT_FALSE(fs::exists(db_path_));

  // A file without the schema.
  fs::create_directories(db_path_.parent_path());
  { db::Connection c(db_path_); }
  auto why = failure(seeds_);
  // rfind(x, 0) == 0 tests that the text begins with x; what follows the prefix is left open.
  EXPECT_EQ(why.rfind("database not initialised: " + path_text(db_path_), 0), 0u) << why;

  db::init_db(db_path_);
  why = failure(root_ / "missing");
  EXPECT_EQ(why.rfind("cannot read the seeds folder " + path_text(root_ / "missing") + ": ", 0), 0u) << why;
}

TEST_F(SeedImport, ShippedDemonstrationsImportWhole) {
  db::init_db(db_path_);
  auto shipped = kSource / "seeds" / "investigations";
  std::size_t files = 0;
  // The comparison adds 1 for a .json file and 0 for anything else.
  for (auto& e : fs::directory_iterator(shipped)) files += e.path().extension() == ".json";
  // Without a lower bound an empty folder would pass, as 0 imported equals 0 files.
  ASSERT_GE(files, 6u);
  auto r = seed(shipped);
  EXPECT_EQ(r.skipped, std::vector<std::string>{});
  EXPECT_EQ(r.imported, static_cast<int>(files));
  EXPECT_EQ(count("SELECT count(*) FROM chats"), static_cast<std::int64_t>(files));
  // In LIKE the underscore stands for exactly one character, so a bare "/demo/" counts as wrong
  // too.
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE path NOT LIKE '/demo/_%'"), 0);
  EXPECT_GE(count("SELECT count(DISTINCT path) FROM projects"), 2);
}

// ---- citations ----

std::string run_text(const std::vector<std::string>& argv, bool& ok) {
  drovale::platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  try {
    auto r = run_process(argv, options);
    ok = r.exit_code == 0;
    return r.out;
  } catch (const std::system_error&) {
    // A program that cannot be run looks to the caller like one that failed: `ok` is false and the
    // text empty.
    ok = false;
    return {};
  }
}

// The lines of a text; a last line without a line end counts.
std::vector<std::string> split_lines(const std::string& text) {
  // getline drops the line feed but keeps a carriage return. "a\nb" and "a\nb\n" both give two
  // lines, an empty text none.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of `file` in the cited state of `codebase`, or nothing with the reason in `why`
// when that state is not at hand on this machine (a check failure is recorded instead when it
// should be).
std::optional<std::string> cited_text(const boost::json::object& codebase, const std::string& file, std::string& why) {
  // The caller tells the outcomes apart by `why`: nothing with a reason means not checked, nothing
  // with an empty `why` means a failure was already recorded here.
  bool ok = false;
  if (auto* commit = codebase.if_contains("git_commit")) {
    // This program's own history: at hand in every clone of the repository.
    run_text({"git", "-C", path_text(kSource), "rev-parse", "--is-inside-work-tree"}, ok);
    if (!ok) {
      why = "the source tree is not a git checkout";
      return std::nullopt;
    }
    // Reads the file as committed, so changes in the working tree do not affect the result.
    auto text = run_text({"git", "-C", path_text(kSource), "show", std::string(commit->as_string()) + ":" + file}, ok);
    if (!ok) {
      // A shallow clone may lack the cited commit: that state is not at hand here. In a full
      // clone a missing commit or file is a broken citation.
      bool asked = false;
      // Uses a flag of its own, because `ok` must keep the result of `git show` for the return
      // below.
      auto shallow = run_text({"git", "-C", path_text(kSource), "rev-parse", "--is-shallow-repository"}, asked);
      bool has_commit = false;
      // cat-file -e answers by exit status alone; "^{commit}" demands that the name leads to a
      // commit.
      run_text({"git", "-C", path_text(kSource), "cat-file", "-e", std::string(commit->as_string()) + "^{commit}"},
               has_commit);
      // The output ends with a line feed, hence the prefix test. If the commit is present and only
      // the file is missing, the citation is broken even in a shallow clone.
      if (asked && shallow.rfind("true", 0) == 0 && !has_commit) {
        why = "commit " + std::string(commit->as_string()) + " is not in this shallow clone";
        return std::nullopt;
      }
      ADD_FAILURE() << "no " << file << " at commit " << commit->as_string();
    }
    return ok ? std::optional(text) : std::nullopt;
  }
  if (auto* package = codebase.if_contains("debian_package")) {
    // A Debian package's installed files: the cited tag's version must be the installed one.
    std::string tag(codebase.at("tag").as_string());
    std::string version = run_text({"dpkg-query", "-W", "-f=${Version}", std::string(package->as_string())}, ok);
    // A Debian version is [epoch:]upstream[-revision]: "1:2.4.0-3" becomes "2.4.0-3" here and
    // "2.4.0" on the next line.
    if (auto colon = version.find(':'); colon != std::string::npos) version.erase(0, colon + 1);
    version = version.substr(0, version.find('-'));
    // The tag's version is what follows its last dash: "tool-2.4.0" gives "2.4.0". With no dash,
    // npos + 1 wraps to 0 and the whole tag is compared.
    if (!ok || version.empty() || tag.substr(tag.rfind('-') + 1) != version) {
      why = std::string(package->as_string()) + " " + (ok ? version : "not installed") + " is not " + tag;
      return std::nullopt;
    }
    std::ifstream in(fs::path(std::string(codebase.at("root").as_string())) / file, std::ios::binary);
    if (!in) {
      ADD_FAILURE() << "no " << file << " in " << package->as_string();
      return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Recorded as a failure, not passed over, so a misspelt member cannot quietly take its citations
  // out of the check.
  ADD_FAILURE() << "unknown kind of code base: " << boost::json::serialize(codebase);
  return std::nullopt;
}

// "12" or "12-30": the first and last line.
std::optional<std::pair<std::size_t, std::size_t>> line_range(const std::string& text) {
  std::size_t a = 0, b = 0;
  char dash = 0, extra = 0;
  std::istringstream in(text);
  if (!(in >> a)) return std::nullopt;
  b = a;
  // The order of the tests matters: the dash is checked before the second number is read, and
  // anything left after that number refuses the text. With no dash at all, `b` stays equal to `a`.
  if (in >> dash && (dash != '-' || !(in >> b) || in >> extra)) return std::nullopt;
  // Lines count from 1, and the caller subtracts 1 to get an index, so 0 must not pass.
  if (a < 1 || b < a) return std::nullopt;
  return std::pair{a, b};
}

TEST(SeedCitations, EveryCitedRangeHoldsItsExcerptInTheCitedState) {
#if defined(_WIN32)
  // Without git no commit can be read, and the final demand that something was checked could not
  // be met.
  bool git = false;
  run_text({"git", "--version"}, git);
  if (!git) GTEST_SKIP() << "no git here (Wine): the Linux run checks the citations";
#endif
  std::size_t checked = 0;
  for (auto& entry : fs::directory_iterator(kSource / "seeds" / "investigations")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    // `seed` owns the parsed object, so the references taken from it below stay valid through the
    // loop.
    auto seed = boost::json::parse(ss.str()).as_object();
    const auto& codebase = seed.at("codebase").as_object();
    const std::string name = path_text(entry.path().filename());
    for (auto& item : seed.at("answer").at("sources").as_array()) {
      const auto& source = item.as_object();
      const std::string file(source.at("file_path").as_string());
      const std::string where = name + ": " + file + " " + std::string(source.at("line_numbers").as_string());
      std::string why;
      auto text = cited_text(codebase, file, why);
      if (!text) {
        if (!why.empty()) std::cout << "not checked, " << why << ": " << where << "\n";
        continue;
      }
      auto range = line_range(std::string(source.at("line_numbers").as_string()));
      ASSERT_TRUE(range) << where << ": line_numbers must be N or N-M";
      auto lines = split_lines(*text);
      // Must come before the lines are indexed; it stops the test, since going on would read past
      // the end.
      ASSERT_LE(range->second, lines.size()) << where << ": the file has " << lines.size() << " lines";
      std::string cited;
      // "3-4" takes lines[2] and lines[3]. Each gets its line feed back, so an excerpt may run
      // over several lines.
      for (std::size_t i = range->first; i <= range->second; ++i) cited += lines[i - 1] + "\n";
      const std::string excerpt(source.at("excerpt").as_string());
      // An empty excerpt is found in any text, so the search below would prove nothing.
      EXPECT_FALSE(excerpt.empty()) << where;
      // The lines shipped for the source view are the cited lines, each as it stands.
      const auto* shipped = source.if_contains("cited_lines");
      ASSERT_TRUE(shipped && shipped->is_array()) << where << ": no cited_lines";
      // The end is exclusive: "3-4" runs from begin + 2 up to, but not including, begin + 4.
      std::vector<std::string> expected(lines.begin() + static_cast<std::ptrdiff_t>(range->first - 1),
                                        lines.begin() + static_cast<std::ptrdiff_t>(range->second));
      std::vector<std::string> got;
      for (const auto& line : shipped->as_array()) got.emplace_back(line.as_string());
      EXPECT_EQ(got, expected) << where;
      EXPECT_NE(cited.find(excerpt), std::string::npos) << where << ": the cited lines do not hold \"" << excerpt
                                                        << "\"; they are:\n" << cited;
      // Citations whose state is not at hand never get here, so the count covers only those really
      // compared.
      ++checked;
    }
  }
  // This program's own demonstrations are always checked.
  EXPECT_GT(checked, 0u);
}

TEST(SeedCitations, LineRanges) {
  using R = std::optional<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(line_range("38"), (R{{38, 38}}));
  EXPECT_EQ(line_range("319-331"), (R{{319, 331}}));
  // In turn: no number, below 1, reversed, text left over, not a number, wrong separator, and no
  // second number.
  for (const char* bad : {"", "0", "12-3", "1-2-3", "a", "4,5", "7-"}) EXPECT_EQ(line_range(bad), std::nullopt) << bad;
}

}  // namespace
