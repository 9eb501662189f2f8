// GET /api/projects/{project_id}/file on the real server: windows of lines, and the same
// confinement as the tools (no "..", no link leading outside, no special files, no binary).
#include "backend/platform/utf8_path.hpp"
#include "backend/storage/connection.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/links.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
namespace json = boost::json;
using drovale::platform::path_text;
using drovale::platform::utf8_path;
using drovale::testing::Headers;
using drovale::testing::HttpResponse;
using drovale::testing::ServerHarness;
using drovale::testing::ServerOptions;

namespace {

// Exercises the file route over HTTP against a running server, with a small project folder built
// once and shared by the suite. The fixture writes the files, starts the server and registers the
// folder; its helper then turns a path and a raw line range into a request, and the tests check
// status, JSON and error code. The folder has to exist before it is registered, and the server
// goes before the folder is removed. A separate test at the end builds its own folders, fake
// service and server for each case, and follows a question through the tools to the log and the
// database.
class ProjectFileApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Resolving links in the temporary folder's own path keeps the absolute paths built from root_
    // in resolved form, as the tests on absolute paths need.
    root_ = new fs::path(fs::canonical(drovale::testing::make_temp_dir("project-file-it-")));
    const fs::path repo = *root_ / "repo";
    fs::create_directories(repo / "src");
    fs::create_directories(*root_ / "outside");
    // Mixed endings on purpose: the first line ends in CR LF, the others in LF, the fourth is
    // empty and the last has no line feed. That makes five lines, and binary mode keeps Windows
    // from changing the bytes.
    std::ofstream(repo / "src" / "a.py", std::ios::binary) << "import os\r\ndef main():\n    return 1\n\nmain()";
    std::ofstream(*root_ / "outside" / "secret.txt", std::ios::binary) << "secret\n";
    std::string many;
    for (int i = 1; i <= 1000; ++i) many += "line " + std::to_string(i) + "\n";
    std::ofstream(repo / "many.txt", std::ios::binary) << many;
    std::ofstream(repo / "wide.txt", std::ios::binary) << std::string(5000, 'x') << "\nshort\n";
    // The length is given because the text holds two NUL bytes: built from the bare literal, the
    // string would end after "PK" and the file would be plain text.
    std::ofstream(repo / "blob.bin", std::ios::binary) << std::string("PK\0\0data", 8);
    using drovale::testing::make_symlink;
    // The && stops at the first link that cannot be made, so links_ is true only when all three
    // exist: one leading outside, one staying inside, and one whose target is never created.
    links_ = make_symlink(*root_ / "outside" / "secret.txt", repo / "leak.txt") &&
             make_symlink(repo / "src" / "a.py", repo / "alias.py") && make_symlink(repo / "gone.txt", repo / "dangling.txt");
#if !defined(_WIN32)
    ::mkfifo((repo / "pipe").c_str(), 0600);  // a Windows folder holds no pipes
#endif
    server_ = new ServerHarness();
    HttpResponse r = server_->post("/api/projects", json::serialize(json::object{{"name", "r"}, {"path", repo.string()}}));
    ASSERT_EQ(r.status, 201) << r.body;
    project_ = "/api/projects/" + std::to_string(r.json().at("id").as_int64());
  }
  static void TearDownTestSuite() {
    // The server stops before its project's folder is deleted, and the folder is deleted while
    // root_ still holds its path.
    delete server_;
    fs::remove_all(*root_);
    delete root_;
  }

  // The path is percent-encoded down to the unreserved characters, so "src/a.py" travels as
  // "src%2Fa.py" and even a NUL byte or a non-ASCII letter arrives intact. The range is appended
  // as it stands: its "&" and "=" must stay separators, and tests can send malformed values
  // through it.
  static HttpResponse file(std::string_view path, std::string_view range = "") {
    std::string target = project_ + "/file?path=" + boost::urls::encode(path, boost::urls::unreserved_chars);
    if (!range.empty()) target += "&" + std::string(range);
    return server_->get(target, Headers{{"Accept-Language", "en"}});
  }

  static fs::path* root_;
  static ServerHarness* server_;
  static std::string project_;
  static bool links_;  // false under Wine, which makes no symbolic links
};

fs::path* ProjectFileApi::root_ = nullptr;
ServerHarness* ProjectFileApi::server_ = nullptr;
std::string ProjectFileApi::project_;
bool ProjectFileApi::links_ = false;

json::array lines_of(const HttpResponse& r) { return r.json().at("lines").as_array(); }

TEST_F(ProjectFileApi, AnswersAWindowOfLines) {
  HttpResponse r = file("src/a.py", "start=2&end=3");
  ASSERT_EQ(r.status, 200) << r.body;
  json::value v = r.json();
  EXPECT_EQ(v.at("path"), "src/a.py");
  // Lines count from 1 and both ends belong to the window: 2 to 3 is two lines.
  EXPECT_EQ(v.at("start_line"), 2);
  EXPECT_EQ(v.at("end_line"), 3);
  EXPECT_EQ(v.at("total_lines"), 5);  // a last line without a line feed counts
  EXPECT_EQ(lines_of(r), (json::array{"def main():", "    return 1"}));

  // The whole file by default; carriage returns are not part of a line.
  r = file("src/a.py");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(lines_of(r), (json::array{"import os", "def main():", "    return 1", "", "main()"}));

  // An absolute path inside the project and a link that stays inside both work.
  r = file((*root_ / "repo" / "src" / "a.py").string(), "start=5");
  ASSERT_EQ(r.status, 200) << r.body;
  // Whatever form was asked for, the reply names the file relative to the project, with forward
  // slashes.
  EXPECT_EQ(r.json().at("path"), "src/a.py");
  EXPECT_EQ(lines_of(r), (json::array{"main()"}));
  if (links_) {
    EXPECT_EQ(file("alias.py", "start=1&end=1").status, 200);
  }
  EXPECT_EQ(file("./src//a.py").json().at("path"), "src/a.py");

  // Past the end: no lines, and the window says so.
  r = file("src/a.py", "start=9");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(lines_of(r).empty());
  // An empty window ends one before it starts: start 9 gives end 8, so end - start + 1 is still
  // the number of lines, 0.
  EXPECT_EQ(r.json().at("end_line"), 8);
  // The largest signed 64-bit number as start: adding a window's length to it would overflow,
  // while start - 1 still fits and is the expected end.
  r = file("src/a.py", "start=9223372036854775807&end=9223372036854775807");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(lines_of(r).empty());
  EXPECT_EQ(r.json().at("end_line"), 9223372036854775806);
}

TEST_F(ProjectFileApi, BoundsLinesAndWidth) {
  HttpResponse r = file("many.txt", "start=10&end=100000");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(lines_of(r).size(), 400u);
  EXPECT_EQ(lines_of(r).front(), "line 10");
  EXPECT_EQ(r.json().at("end_line"), 409);
  EXPECT_EQ(r.json().at("total_lines"), 1000);

  r = file("wide.txt");
  ASSERT_EQ(r.status, 200);
  const std::string first(lines_of(r).at(0).as_string());
  // The 5000 characters are cut to 2000 and an ellipsis marks the cut. The next line keeps its
  // place at index 1.
  EXPECT_EQ(first, std::string(2000, 'x') + "\u2026");
  EXPECT_EQ(lines_of(r).at(1), "short");
}

TEST_F(ProjectFileApi, RefusesWhatTheToolsRefuse) {
  struct Case {
    std::string path;
    int status;
    const char* code;
    bool needs_link = false;
  };
  // What lies outside is 403 even when the file exists, so the answer does not tell whether it
  // does. The dangling link is 404 instead, as its target would be inside the project. The NUL
  // case needs its length spelled out: 8 characters of path, the NUL and "x" make 10.
  const Case cases[] = {
      {"../outside/secret.txt", 403, "FILE_OUTSIDE_PROJECT"},
      {"src/../src/a.py", 403, "FILE_OUTSIDE_PROJECT"},  // no ".." at all, even one that stays inside
      {"leak.txt", 403, "FILE_OUTSIDE_PROJECT", true},   // a link leading outside
      {(*root_ / "outside" / "secret.txt").string(), 403, "FILE_OUTSIDE_PROJECT"},
      {"/etc/passwd", 403, "FILE_OUTSIDE_PROJECT"},
      {std::string("src/a.py\0x", 10), 403, "FILE_OUTSIDE_PROJECT"},
      {"nope.txt", 404, "FILE_NOT_FOUND"},
      {"dangling.txt", 404, "FILE_NOT_FOUND", true},
      {"src", 400, "FILE_NOT_REGULAR"},
#if !defined(_WIN32)
      {"pipe", 400, "FILE_NOT_REGULAR"},  // answered at once, never opened
#endif
      {"blob.bin", 415, "FILE_NOT_TEXT"},
  };
  for (const Case& c : cases) {
    if (c.needs_link && !links_) continue;
    HttpResponse r = file(c.path);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    // An unexpected reply may have no "detail", and at() would then throw and end the test before
    // the remaining cases ran.
    if (r.status == c.status) {
      EXPECT_EQ(r.json().at("detail").at("code"), c.code) << c.path;
      EXPECT_FALSE(r.json().at("detail").at("message").as_string().empty());
    }
    EXPECT_EQ(r.body.find("secret\\n"), std::string::npos);
  }
}

TEST_F(ProjectFileApi, ProjectsAndParameters) {
  {
    // Written straight into the table, since the create route refuses a folder that does not
    // exist. The block closes this connection before the server is asked.
    drovale::database::Connection db(server_->db_path());
    db.execute("INSERT INTO projects (name, path, app_version) VALUES ('demo', '/demo/sample', '0.10.1')");
    db.commit();
  }
  const json::value list = server_->get("/api/projects").json();
  std::int64_t demo = 0;
  for (const auto& p : list.as_array())
    if (p.at("path") == "/demo/sample") demo = p.at("id").as_int64();
  HttpResponse r = server_->get("/api/projects/" + std::to_string(demo) + "/file?path=a.py", {{"Accept-Language", "ru"}});
  EXPECT_EQ(r.status, 404);
  // A demonstration project and an unknown one both answer 404; only the code tells them apart.
  EXPECT_EQ(r.json().at("detail").at("code"), "DEMO_PROJECT_NO_FILES");

  r = server_->get("/api/projects/999999/file?path=a.py");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json().at("detail").at("code"), "PROJECT_NOT_FOUND");

  // Parameters of the wrong shape are 422: a line number below 1, one that is not a number, and a
  // path that is absent or empty.
  EXPECT_EQ(file("src/a.py", "start=0").status, 422);
  EXPECT_EQ(file("src/a.py", "end=x").status, 422);
  EXPECT_EQ(server_->get(project_ + "/file").status, 422);
  EXPECT_EQ(server_->get(project_ + "/file?path=").status, 422);

  json::value doc = server_->get("/api/openapi.json").json();
  const json::object& op = doc.at("paths").at("/api/projects/{project_id}/file").at("get").as_object();
  EXPECT_EQ(op.at("tags").at(0), "projects");
}

// The folder and its parents, each made by the system through the extended form of its path
// (past MAX_PATH the C++ library of MinGW makes no folder).
void make_folders(const fs::path& p) {
#if defined(_WIN32)
  // The search starts at index 7, just past the prefix and drive of a path such as \\?\C:\a\b, so
  // the first folder made is \\?\C:\a and the drive itself is never tried. Results are ignored
  // because parents often exist already; a folder really missing shows when the test writes its
  // file.
  const std::wstring full = drovale::test::whole_path(p).wstring();
  for (std::size_t at = full.find(L'\\', 7); at != std::wstring::npos; at = full.find(L'\\', at + 1))
    ::CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
  ::CreateDirectoryW(full.c_str(), nullptr);
#else
  fs::create_directories(p);
#endif
}

// The user's folders (data, log) and the project's folder with letters outside ASCII, spaces,
// and a path past Windows' old 260-character limit: the project is created, the file view and
// the tools of a question read its file, and the log and the database live there.
TEST(UnusualFolders, WorkEndToEnd) {
  // Past 260 UTF-16 units, yet within the 512 bytes SQLite takes for a database's path on Linux.
  std::string long_path = "long";
  // Fourteen parts of 29 characters after "long" give 410. Numbering from 10 to 23 keeps each part
  // the same length.
  for (int i = 10; i < 24; ++i) long_path += "/a folder with a long name " + std::to_string(i);
  const std::pair<const char*, std::string> cases[] = {
      {"Cyrillic and spaces", "Пользователь Иван/Мой проект"},
      {"CJK and spaces", "用户 数据/项目 文件夹"},
      {"long", long_path},
  };
  const std::string file = "src/модуль 模块.py";
  for (const auto& [what, folder] : cases) {
    SCOPED_TRACE(what);
    const fs::path root = fs::canonical(drovale::testing::make_temp_dir("unusual-it-"));
    // The text is UTF-8, and a path built directly from it would be read in the ANSI code page on
    // Windows.
    const fs::path user = (root / utf8_path(folder)).make_preferred();  // the system's separators
    const fs::path project = user / utf8_path("код проекта");
    // Compared as a string: == on two char pointers would compare addresses.
    if (what == std::string("long")) {
      if (drovale::test::under_wine()) {
        // The continue below skips the clean-up at the loop's end, so the folder is removed here.
        // GTEST_SKIP would leave the whole test, not just this case.
        fs::remove_all(root);
        std::cout << "[ SKIPPED  ] the long folder: Wine names no final path longer than MAX_PATH\n";
        continue;
      }
      // Counted in UTF-16 units, as Windows does; in bytes, each Cyrillic letter would count
      // twice.
      ASSERT_GT((project / utf8_path(file)).u16string().size(), 260u);  // MAX_PATH
    }
    make_folders(project / "src");
    std::ofstream(drovale::test::whole_path(project / utf8_path(file)), std::ios::binary) << "def главная():\n    return 1\n";

    drovale::testing::FakeService svc;
    // Replies are served in the order queued: the first asks for two tools, and the second, sent
    // once their results are back, ends the answer.
    svc.enqueue("/inv/", drovale::testing::step_reply(
                             "sess-u", "Читаю",
                             json::array{drovale::testing::tool_call("r", "Read", {{"file_path", file}}),
                                         drovale::testing::tool_call("s", "SearchFiles", {{"pattern", "**/*.py"}})}));
    svc.enqueue("/inv/", drovale::testing::done_reply("В модуле."));
    ServerOptions options;
    options.data_dir = user / "data";
    options.log_dir = user / "logs";
    // The setting is stored as JSON text, so the address is serialised with its quotes.
    options.settings = {{"drovale_server_url", json::serialize(json::value(svc.url("/inv")))}};
    {
      ServerHarness server(options);
      HttpResponse made = server.post("/api/projects", json::serialize(json::object{{"name", "Проект"}, {"path", path_text(project)}}));
      ASSERT_EQ(made.status, 201) << made.body;
      EXPECT_EQ(made.json().at("path"), json::value(path_text(project)));
      const std::string base = "/api/projects/" + std::to_string(made.json().at("id").as_int64());

      HttpResponse view = server.get(base + "/file?path=" + boost::urls::encode(file, boost::urls::unreserved_chars));
      ASSERT_EQ(view.status, 200) << view.body;
      EXPECT_EQ(view.json().at("path"), json::value(file));
      EXPECT_EQ(view.json().at("lines"), (json::array{"def главная():", "    return 1"}));

      const std::int64_t chat = server.post(base + "/chats", "{}").json().at("id").as_int64();
      // read_all returns when the stream ends, so both requests to the service have been made by
      // the time they are counted.
      const std::string frames =
          server.stream("POST", "/api/chats/" + std::to_string(chat) + "/ask", {}, R"({"question": "Где главная?"})").read_all();
      EXPECT_NE(frames.find("event: done"), std::string::npos) << frames;
      auto sent = svc.requests_to("/inv/");
      ASSERT_EQ(sent.size(), 2u);
      json::array results = json::parse(sent[1].body).at("tool_results").as_array();
      // One result for each tool call, in the order of the calls: Read first, then SearchFiles.
      ASSERT_EQ(results.size(), 2u);
      EXPECT_NE(results[0].at("content").as_string().find("def главная():"), std::string::npos) << results[0];
      EXPECT_NE(results[1].at("content").as_string().find(file), std::string::npos) << results[1];

      EXPECT_TRUE(server.wait_for_log("Project created: id=" + base.substr(base.rfind('/') + 1) + " name=Проект"));
      EXPECT_TRUE(server.wait_for_log("Tool: tool=SearchFiles"));
    }
    ASSERT_TRUE(fs::exists(drovale::test::whole_path(user / "logs" / "app.log")));
    {
      // Opened after the block above has stopped the server, which puts the database at the same
      // unusual path.
      drovale::database::Connection db(user / "data" / "app.db");
      EXPECT_EQ(db.query_one("SELECT path FROM projects")->operator[]("path").as_text(), path_text(project));
      EXPECT_EQ(db.query_one("SELECT count(*) AS n FROM messages")->operator[]("n").as_int(), 3);
    }
    // With an error code a failed clean-up does not throw, so it cannot fail the test.
    std::error_code ec;
    fs::remove_all(drovale::test::whole_path(root), ec);
  }
}

}  // namespace
