// The projects routes on the real server: folder forms, localised refusals, listing, starter
// questions, deletion with its cascade into search, and the folder chooser with stand-ins.
#include "backend/config.hpp"
#include "backend/modules/projects/questions.hpp"
#include "backend/storage/connection.hpp"
#include "tests/support/links.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace json = boost::json;
using drovale::testing::Headers;
using drovale::testing::HttpResponse;
using drovale::testing::ServerHarness;
using drovale::testing::ServerOptions;

namespace {

const Headers kEn = {{"Accept-Language", "en-US,en;q=0.9"}};
const Headers kRu = {{"Accept-Language", "ru-RU,ru;q=0.9,en;q=0.8"}};

// Reads the text from the source tree on each call, so rewording a message does not break the
// tests. A missing file or key throws, since neither an empty text nor an absent key can be parsed
// or looked up.
std::string locale_text(std::string_view lang, std::string_view key) {
  std::ifstream in(fs::path(DROVALE_SOURCE_DIR) / "backend" / "locales" / (std::string(lang) + ".json"));
  std::stringstream ss;
  ss << in.rdbuf();
  return std::string(json::parse(ss.str()).at("errors").at(key).as_string());
}

// Serialised rather than pasted together, so that quotes, backslashes and NUL bytes in a path
// reach the server as valid JSON.
std::string body_of(std::string_view name, const std::string& path) {
  return json::serialize(json::object{{"name", name}, {"path", path}});
}

class ProjectsApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::canonical(drovale::testing::make_temp_dir("projects-it-")));
    fs::create_directories(*root_ / "home" / "code" / "sub");
    fs::create_directories(*root_ / "repo" / "src");
    std::ofstream(*root_ / "repo" / "README") << "x";
    // The second link points to a name that is never created. If either link cannot be made, the
    // tests leave out their link cases.
    links_ = drovale::testing::make_symlink(*root_ / "repo", *root_ / "repo-link") &&
             drovale::testing::make_symlink(*root_ / "nowhere", *root_ / "dangling");
    ServerOptions options;
    // The server gets a home folder inside the test's own tree, so "~" leads there and not to the
    // home of whoever runs the tests.
    options.env = {{"HOME", (*root_ / "home").string()}};
    server_ = new ServerHarness(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    fs::remove_all(*root_);
    delete root_;
  }
  void TearDown() override {
    // Each test starts from an empty table.
    drovale::database::Connection db(server_->db_path());
    // Several tests register the same "repo" folder; a row left behind would turn the next create
    // into a 409.
    db.execute("DELETE FROM projects");
    db.commit();
  }

  // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that has a
  // result. An empty body gives a null value, as there is nothing to parse.
  static json::value create(std::string_view name, const std::string& path, int want_status,
                            const Headers& headers = kEn) {
    HttpResponse r = server_->post("/api/projects", body_of(name, path), headers);
    EXPECT_EQ(r.status, want_status) << r.body;
    return r.body.empty() ? json::value() : r.json();
  }
  static json::array list() { return server_->get("/api/projects").json().as_array(); }

  static fs::path* root_;
  static ServerHarness* server_;
  static bool links_;  // false under Wine, which makes no symbolic links
};
fs::path* ProjectsApi::root_ = nullptr;
ServerHarness* ProjectsApi::server_ = nullptr;
bool ProjectsApi::links_ = false;

TEST_F(ProjectsApi, OneFolderInEveryFormIsOneProject) {
  const std::string repo = (*root_ / "repo").string();
  // Registered through the link where links exist, so the stored path below proves that the link
  // was resolved.
  json::value made = create("  My repo  ", (*root_ / (links_ ? "repo-link" : "repo")).string(), 201);
  const json::object& p = made.as_object();
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p.at("name"), "My repo");
  EXPECT_EQ(p.at("path"), json::value(repo));  // the link's target
  EXPECT_EQ(p.at("app_version"), json::value(drovale::config::APP_VERSION));
  EXPECT_EQ(p.at("is_demo"), false);
  std::string created = std::string(p.at("created_at").as_string());
  // The form is "2999-01-01T10:00:00": 19 characters, without a fraction or a time zone, and the T
  // at index 10.
  ASSERT_EQ(created.size(), 19u);
  EXPECT_EQ(created[10], 'T');
  // Comparing two JSON objects ignores the order of their keys, so the order is checked through a
  // list.
  std::vector<std::string> keys;
  for (auto& kv : p) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path", "created_at", "app_version", "is_demo"}));

  // Four spellings of one folder: plain, one and two closing slashes, and a step into "src" and
  // back. Each has to be reduced to the stored path to be recognised as a duplicate.
  std::vector<std::string> forms = {repo, repo + "/", repo + "//", (*root_ / "repo" / "src" / "..").string()};
  if (links_) forms.push_back(root_->string() + "/./repo-link/");
  for (const std::string& same : forms) {
    for (auto [headers, lang] : {std::pair{kEn, "en"}, std::pair{kRu, "ru"}}) {
      json::value refused = create("again", same, 409, headers);
      const json::object& detail = refused.at("detail").as_object();
      EXPECT_EQ(detail.at("code"), "PROJECT_PATH_EXISTS") << same;
      EXPECT_EQ(detail.at("message"), json::value(locale_text(lang, "project_path_exists")));
      // Unlike a folder refused with 400, a duplicate does not send the path back.
      EXPECT_FALSE(detail.contains("context"));
    }
  }
  json::array all = list();
  ASSERT_EQ(all.size(), 1u);
  // The refused creates added nothing, and the list shows the project exactly as the create
  // answered it.
  EXPECT_EQ(all[0], made);

  // The log keeps the name as it was sent, spaces included, while the reply and the table hold it
  // trimmed.
  EXPECT_TRUE(server_->wait_for_log("Project created: id=" + std::to_string(p.at("id").as_int64()) +
                                    " name=  My repo  "));
}

TEST_F(ProjectsApi, TildeIsTheServersHome) {
  // Both the "~" and the ".." are worked out: home, then code, then sub and back to code.
  json::value made = create("code", "~/code/sub/..", 201);
  EXPECT_EQ(made.at("path"), json::value((*root_ / "home" / "code").string()));
  json::value missing = create("x", "~/missing", 400);
  // The rest of the path as given, after the home folder's own text.
  EXPECT_EQ(missing.at("detail").at("context").at("path"), json::value((*root_ / "home").string() + "/missing"));
}

TEST_F(ProjectsApi, RefusedFoldersAreLocalisedAndWriteNothing) {
  struct Case {
    std::string path, code, key, context;
  };
  const std::string r = root_->string();
  // Each row gives the path sent, the expected code, the locale key of its message and the path
  // expected back. "~/code/README" is missing because README exists only in "repo", and its path
  // comes back with the home folder filled in. The NUL case has its length spelled out: "/repo",
  // the NUL and "x" make 7.
  std::vector<Case> cases = {
      Case{r + "/absent", "PROJECT_PATH_NOT_FOUND", "path_not_found", r + "/absent"},
      Case{"", "PROJECT_PATH_NOT_FOUND", "path_not_found", ""},
      Case{r + "/repo/README", "PROJECT_PATH_NOT_DIRECTORY", "path_not_directory", r + "/repo/README"},
      Case{"~/code/README", "PROJECT_PATH_NOT_FOUND", "path_not_found", (*root_ / "home").string() + "/code/README"},
      Case{r + std::string("/repo\0x", 7), "PROJECT_PATH_NOT_FOUND", "path_not_found", r + std::string("/repo\0x", 7)},
  };
  if (links_) cases.push_back(Case{r + "/dangling", "PROJECT_PATH_NOT_FOUND", "path_not_found", r + "/dangling"});
  for (const Case& c : cases) {
    // The last pair sends no language header and expects Russian, the default.
    for (auto [headers, lang] : {std::pair{kEn, "en"}, std::pair{kRu, "ru"}, std::pair{Headers{}, "ru"}}) {
      json::value v = create("n", c.path, 400, headers);
      const json::object& detail = v.at("detail").as_object();
      EXPECT_EQ(detail.at("code"), json::value(c.code)) << c.path;
      EXPECT_EQ(detail.at("message"), json::value(locale_text(lang, c.key))) << c.path << " " << lang;
      EXPECT_EQ(detail.at("context"), (json::object{{"path", c.context}})) << c.path;
    }
  }
  // If both languages had the same text, the message checks above would pass whichever one the
  // server chose.
  EXPECT_NE(locale_text("en", "path_not_found"), locale_text("ru", "path_not_found"));
  EXPECT_TRUE(list().empty());
}

TEST_F(ProjectsApi, BodiesOfTheWrongShapeAre422) {
  for (std::string body : {R"({"name": "x"})", R"({"path": "/tmp"})", R"({"name": 1, "path": "/tmp"})",
                           R"({"name": "x", "path": null})", "[]", "not json"}) {
    HttpResponse r = server_->post("/api/projects", body, kEn);
    EXPECT_EQ(r.status, 422) << body;
    // For a body of the wrong shape "detail" is a list; the refusals with a code of their own send
    // an object.
    EXPECT_TRUE(r.json().at("detail").is_array()) << body;
  }
  EXPECT_TRUE(list().empty());
}

TEST_F(ProjectsApi, NamesAreFreeAndListIsNewestFirst) {
  fs::create_directories(*root_ / "a");
  fs::create_directories(*root_ / "b");
  // A name of nothing but white space is trimmed to empty and still accepted.
  json::value a = create(" \t ", (*root_ / "a").string(), 201);
  EXPECT_EQ(a.at("name"), "");
  {
    // Rows of other seconds and a demonstration folder, written as the first-start import does.
    drovale::database::Connection db(server_->db_path());
    // The years 2020 and 2999 lie on either side of the present. "future" is inserted before
    // "same" and still has to come first, so the list is ordered by time of creation and not by
    // id. The two projects made by the route may share a second, so their order is not checked.
    db.execute("INSERT INTO projects (name, path, created_at, app_version) VALUES "
               "('demo', '/demo/sample', '2020-01-01 00:00:00', '0.9.0'), "
               "('future', '/nowhere/else', '2999-01-01 10:00:00', '0.10.1')");
    db.commit();
  }
  create("same", (*root_ / "b").string(), 201);
  json::array all = list();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].at("name"), "future");
  // The table holds a space between date and time; the reply puts a T there.
  EXPECT_EQ(all[0].at("created_at"), "2999-01-01T10:00:00");
  EXPECT_EQ(all[3].at("path"), "/demo/sample");
  EXPECT_EQ(all[3].at("is_demo"), true);
  // A folder that does not exist is not enough to make a demonstration project: "/nowhere/else" is
  // absent too.
  EXPECT_EQ(all[0].at("is_demo"), false);
}

TEST_F(ProjectsApi, SuggestedQuestions) {
  json::value p = create("q", (*root_ / "repo").string(), 201);
  const std::string url = "/api/projects/" + std::to_string(p.at("id").as_int64()) + "/suggested-questions";
  std::set<std::string_view> known(drovale::projects::SUGGESTED_QUESTIONS.begin(),
                                   drovale::projects::SUGGESTED_QUESTIONS.end());
  std::set<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    HttpResponse r = server_->get(url);
    ASSERT_EQ(r.status, 200);
    std::set<std::string> distinct;
    json::value drawn = r.json();
    for (auto& q : drawn.as_array()) {
      EXPECT_TRUE(known.count(std::string_view(q.as_string()))) << q;
      distinct.insert(std::string(q.as_string()));
    }
    // Ten different questions, each from the known list. Counting a set shows up a repeat, which
    // would leave it smaller.
    EXPECT_EQ(distinct.size(), 10u);
    answers.insert(r.body);
  }
  // Bodies are compared whole, so the order counts as well: the test fails only if all three draws
  // agree in both questions and order.
  EXPECT_GT(answers.size(), 1u);

  HttpResponse missing = server_->get("/api/projects/987654/suggested-questions", kRu);
  EXPECT_EQ(missing.status, 404);
  // This route answers in English even to a request in Russian; the 404 of the delete route below
  // is localised.
  EXPECT_EQ(missing.json(), json::parse(R"({"detail": {"code": "PROJECT_NOT_FOUND", "message": "Project not found"}})"));
  EXPECT_EQ(server_->get("/api/projects/abc/suggested-questions").status, 422);
}

TEST_F(ProjectsApi, DeleteCascadesIntoChatsMessagesAndSearch) {
  json::value p = create("Zebra", (*root_ / "repo").string(), 201);
  const std::int64_t id = p.at("id").as_int64();
  {
    // No route writes these rows, yet the search below finds them: the database keeps the search
    // index in step by itself, whoever inserts.
    drovale::database::Connection db(server_->db_path());
    db.execute("INSERT INTO chats (project_id, title, app_version) VALUES (?, 'quokka chat', '0.10.1')", {id});
    // The chat inserted just above has the highest id.
    std::int64_t chat = db.query_one("SELECT max(id) AS id FROM chats")->operator[]("id").as_int();
    db.execute("INSERT INTO messages (chat_id, role, content, app_version) VALUES (?, 'user', 'quokka text', '0.10.1')",
               {chat});
    db.commit();
  }
  json::value before = server_->get("/api/search?q=quokka").json();
  // One hit each before the delete; without this, the empty results afterwards would prove
  // nothing.
  EXPECT_EQ(before.at("chats").as_array().size(), 1u);
  EXPECT_EQ(before.at("messages").as_array().size(), 1u);

  for (auto [headers, lang] : {std::pair{kEn, "en"}, std::pair{kRu, "ru"}}) {
    HttpResponse r = server_->del("/api/projects/987654", headers);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json().at("detail"), (json::object{{"code", "PROJECT_NOT_FOUND"},
                                                   {"message", locale_text(lang, "project_not_found")}}));
  }
  EXPECT_EQ(server_->del("/api/projects/x1").status, 422);

  HttpResponse gone = server_->del("/api/projects/" + std::to_string(id));
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
  EXPECT_TRUE(server_->wait_for_log("Project deleted: id=" + std::to_string(id)));
  json::value after = server_->get("/api/search?q=quokka").json();
  EXPECT_TRUE(after.at("chats").as_array().empty());
  EXPECT_TRUE(after.at("messages").as_array().empty());
  EXPECT_TRUE(server_->get("/api/search?q=Zebra").json().at("projects").as_array().empty());

  drovale::database::Connection db(server_->db_path());
  // Counted in the tables as well, since an empty search could also mean that only the index was
  // cleared.
  EXPECT_EQ(db.query_one("SELECT count(*) AS n FROM chats")->operator[]("n").as_int(), 0);
  EXPECT_EQ(db.query_one("SELECT count(*) AS n FROM messages")->operator[]("n").as_int(), 0);
  // A second delete of the same project is a 404, not another 204.
  EXPECT_EQ(server_->del("/api/projects/" + std::to_string(id), kEn).status, 404);
}

// Creates that race each other wait for the write lock instead of failing with "database is
// locked" (a transaction that reads first cannot take the lock later once another wrote).
TEST_F(ProjectsApi, ParallelCreatesAllSucceed) {
  constexpr int kCreates = 20;
  // The folders are made beforehand and each create has its own, so the threads compete for the
  // database alone and none can get a 409.
  for (int i = 0; i < kCreates; ++i) fs::create_directories(*root_ / "many" / std::to_string(i));
  // Sized before the threads start: each writes its own element, the vector never grows under
  // them, and no lock is needed. The results are read only after the joins.
  std::vector<int> statuses(kCreates);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreates; ++i) {
    threads.emplace_back([i, &statuses] {
      statuses[i] = server_->post("/api/projects", body_of("p", (*root_ / "many" / std::to_string(i)).string())).status;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), kCreates);
  EXPECT_EQ(list().size(), static_cast<std::size_t>(kCreates));
}

// A create refused because the folder is registered must let go of the write lock at once: left
// held, the others sat out the busy wait and failed with "database is locked" (500).
TEST_F(ProjectsApi, ParallelCreatesOfARegisteredFolderAreAll409) {
  const fs::path folder = *root_ / "registered-once";
  fs::create_directories(folder);
  // The folder has to be registered before the race, otherwise one of the twenty would succeed
  // with 201.
  ASSERT_EQ(server_->post("/api/projects", body_of("first", folder.string())).status, 201);
  constexpr int kCreates = 20;
  std::vector<int> statuses(kCreates);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreates; ++i)
    threads.emplace_back([i, &statuses, &folder] { statuses[i] = server_->post("/api/projects", body_of("again", folder.string())).status; });
  // A write from another route, sent while the refused creates may still be running: it needs the
  // same write lock and has to get through too.
  const HttpResponse settings = server_->put("/api/settings", R"({"theme": "dark"})");
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kCreates);
  EXPECT_EQ(settings.status, 200);
}

// ---- the folder chooser, with stand-in programs first (and alone) on PATH --------------------

// The stand-ins are shell scripts playing the Linux choosers; Windows asks PowerShell instead.
#if defined(_WIN32)
#define SKIP_WITHOUT_LINUX_CHOOSERS() GTEST_SKIP() << "the stand-ins play the Linux choosers"
#else
// Expands to a statement that does nothing, so the semicolon after the macro stays valid on both
// systems.
#define SKIP_WITHOUT_LINUX_CHOOSERS() (void)0
#endif

class FolderPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::canonical(drovale::testing::make_temp_dir("picker-it-"));
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void stand_in(const std::string& name, const std::string& body) {
    fs::path p = dir_ / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / (name + ".args")).string() << "'\n"
                     << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  // A chooser that was never started left no file, and the stream then yields an empty string.
  std::string args_of(const std::string& name) {
    std::ifstream in(dir_ / (name + ".args"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::unique_ptr<ServerHarness> start() {
    ServerOptions options;
    // PATH is replaced, not extended, so a real chooser installed on the machine cannot be found
    // and open a window.
    options.env = {{"PATH", (dir_ / "bin").string()}, {"HOME", (dir_ / "home").string()}};
    return std::make_unique<ServerHarness>(options);
  }
  fs::path dir_;
};

TEST_F(FolderPicker, NoChooserMeansNull) {
  SKIP_WITHOUT_LINUX_CHOOSERS();  // Windows has one chooser, and a PowerShell that cannot start is an error
  auto server = start();
  HttpResponse r = server->get("/api/projects/pick-folder");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), json::parse(R"({"path": null})"));
}

TEST_F(FolderPicker, ZenityAnswerIsTrimmedNotValidated) {
  SKIP_WITHOUT_LINUX_CHOOSERS();
  stand_in("zenity", "printf '  /no/such/folder/ \\n'");
  stand_in("kdialog", "printf '/wrong\\n'");
  auto server = start();
  // Only the white space around the answer is removed: the closing slash stays, and a folder that
  // does not exist is passed on. Whether it can be used is decided when the project is created.
  EXPECT_EQ(server->get("/api/projects/pick-folder").json(), json::parse(R"({"path": "/no/such/folder/"})"));
  EXPECT_EQ(args_of("zenity"), "--file-selection\n--directory\n--title=Select project folder\n");
  // Once zenity has answered, kdialog is not started.
  EXPECT_EQ(args_of("kdialog"), "");
}

TEST_F(FolderPicker, EmptyOutputIsAnEmptyPath) {
  SKIP_WITHOUT_LINUX_CHOOSERS();
  stand_in("zenity", "exit 0");
  auto server = start();
  // Exit status 0 without output counts as an answer, the empty path; null is kept for when no
  // chooser gave one.
  EXPECT_EQ(server->get("/api/projects/pick-folder").json(), json::parse(R"({"path": ""})"));
}

TEST_F(FolderPicker, CancelOrBadOutputFallsBackToKdialog) {
  SKIP_WITHOUT_LINUX_CHOOSERS();
  // Two ways for zenity to give no answer: a failing exit status, whose output is ignored, and a
  // byte of octal 377, which no UTF-8 text can contain.
  for (std::string zenity : {"echo /ignored; exit 1", "printf '/bad\\377\\n'"}) {
    stand_in("zenity", zenity);
    stand_in("kdialog", "printf '/home/me/picked\\n'");
    auto server = start();
    EXPECT_EQ(server->get("/api/projects/pick-folder").json(), json::parse(R"({"path": "/home/me/picked"})"))
        << zenity;
    // The dialog of kdialog opens in the server's home folder.
    EXPECT_EQ(args_of("kdialog"), "--getexistingdirectory\n" + (dir_ / "home").string() + "\n");
  }
  stand_in("zenity", "exit 1");
  stand_in("kdialog", "exit 1");
  auto server = start();
  EXPECT_EQ(server->get("/api/projects/pick-folder").json(), json::parse(R"({"path": null})"));
}

// One dialog at a time: further requests while it is open get 409 at once, other routes still
// answer, and the dialog's own request gets the folder once the user picks it.
TEST_F(FolderPicker, OneDialogAtATimeAndOtherRequestsGoOn) {
  SKIP_WITHOUT_LINUX_CHOOSERS();
  const fs::path release = dir_ / "release";
  // Stays "open" until the test creates the release file (bounded: 60 s).
  const fs::path started = dir_ / "started";
  // Each start adds a line to "started", so the number of dialogs can be counted later. The loop
  // waits 600 times 0.1 s, the 60 s bound. sleep is called by its full path because it is not on
  // the server's PATH.
  stand_in("zenity", "echo x >> '" + started.string() + "'; i=0; while [ ! -e '" + release.string() +
                         "' ] && [ $i -lt 600 ]; do /bin/sleep 0.1; i=$((i+1)); done; printf '/chosen\\n'");
  auto server = start();
  HttpResponse first;
  std::thread opener([&server, &first] { first = server->get("/api/projects/pick-folder"); });
  // The dialog must be open before the other requests go out, otherwise one of them could open it
  // and the first would be refused.
  for (const auto end = std::chrono::steady_clock::now() + 60s; !fs::exists(started) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(started));
  std::vector<HttpResponse> more(5);
  std::vector<std::thread> threads;
  for (auto& slot : more) threads.emplace_back([&server, &slot] { slot = server->get("/api/projects/pick-folder", kEn); });
  for (auto& t : threads) t.join();
  for (auto& r : more) {
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json().at("detail").at("code"), "FOLDER_DIALOG_OPEN");
  }
  // A route that reads the projects and one that searches both answer while the dialog's request
  // is still waiting.
  EXPECT_EQ(server->get("/api/projects").status, 200);
  EXPECT_EQ(server->get("/api/search?q=x").status, 200);
  std::ofstream(release) << "";
  opener.join();
  EXPECT_EQ(first.json(), json::parse(R"({"path": "/chosen"})"));
  std::ifstream in(started);
  // One line means one start: the five refused requests opened nothing. It is counted before the
  // last request, which adds a line of its own and returns at once because the release file is
  // still there.
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(in), {}, '\n'), 1);
  // Closed again: the next request opens it.
  EXPECT_EQ(server->get("/api/projects/pick-folder").status, 200);
}

// A page of another site may not open a window on the user's screen, with or without Origin.
TEST_F(FolderPicker, OtherSitesCannotOpenTheDialog) {
  stand_in("zenity", "printf '/chosen\\n'");
  auto server = start();
  // The server's own origin includes its port, which is known only once it has started.
  const std::string self = "http://127.0.0.1:" + std::to_string(server->port());
#if defined(_WIN32)
  const int allowed = 500;  // let through, to a PowerShell that is not on PATH here
#else
  const int allowed = 200;
#endif
  // Another origin, or a Sec-Fetch-Site of "cross-site" or "same-site", is refused. "none" is what
  // a browser sends for an address the user opened directly, and programs that are not browsers
  // usually send neither header; both are let through.
  const std::pair<Headers, int> cases[] = {
      {{{"Origin", "http://attacker.example"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, allowed},
      {{{"Sec-Fetch-Site", "none"}}, allowed},
      {{}, allowed},
  };
  for (const auto& [headers, status] : cases)
    EXPECT_EQ(server->get("/api/projects/pick-folder", headers).status, status) << headers.size();
}

}  // namespace
