// GET /api/chats/{chat_id}/sources-status on the real server: an answer's sources are
// fingerprinted as the answer is stored, then compared with the folder as it is when asked.
#include "backend/storage/connection.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/links.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;
namespace json = boost::json;
using drovale::testing::done_reply;
using drovale::testing::FakeService;
using drovale::testing::HttpResponse;
using drovale::testing::HttpStream;
using drovale::testing::ServerHarness;
using drovale::testing::ServerOptions;

namespace {

// Drives a real server against a scripted fake service, with a small project folder on disk that
// the tests rewrite between requests. The fixture builds that folder, starts the server and
// registers the project. A test then asks one question whose reply carries chosen citations,
// changes files or database rows, and reads the verdicts back as short strings. The order matters:
// files must hold their first text before the question is asked, because the later verdicts are
// relative to that moment.
const std::string kInv = "/inv/";

class SourcesStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved to its real path, so that a link in the temporary folder's own path cannot blur the
    // link case tested later.
    root_ = fs::canonical(drovale::testing::make_temp_dir("sources-it-"));
    project_dir_ = root_ / "proj";
    // The folders come first: an ofstream does not create missing parents, and write() does not
    // report a failed open.
    fs::create_directories(project_dir_ / "src");
    fs::create_directories(root_ / "outside");
    write("src/app.py", "import os\ndef main():\n    return 1\n\nmain()\n");
    write("src/util.py", "def helper():\n    pass\n");
    write("README.md", "# Title\nText\n");
    write("../outside/secret.py", "def main():\n    return 1\n");
    ServerOptions options;
    // Settings are given as JSON text, so the address is serialized to gain its quotes.
    options.settings = {{"drovale_server_url", json::serialize(json::value(svc_.url("/inv")))}};
    server_.emplace(options);
    project_ = server_->post("/api/projects", json::serialize(json::object{{"name", "P"}, {"path", project_dir_.string()}}))
                   .json().at("id").as_int64();
  }
  void TearDown() override {
    // The server goes before the folder it works on is removed.
    server_.reset();
    fs::remove_all(root_);
  }

  // Replaces the whole file. Binary mode keeps "\n" as one byte on Windows, and the temporary
  // stream closes at the end of the statement, so the text is on disk before the next request.
  void write(const std::string& rel, const std::string& text) { std::ofstream(project_dir_ / rel, std::ios::binary) << text; }

  // The reply is queued before the question is sent, and the stream is read to its end before the
  // chat id is returned, so callers can change files afterwards.
  std::int64_t answered_chat(json::array sources) {
    auto chat = server_->post("/api/projects/" + std::to_string(project_) + "/chats", "{}").json().at("id").as_int64();
    svc_.enqueue(kInv, done_reply("It is in main.", std::move(sources), "high"));
    HttpStream s = server_->stream("POST", "/api/chats/" + std::to_string(chat) + "/ask", {}, R"({"question": "Where?"})");
    EXPECT_NE(s.read_all().find("event: done"), std::string::npos);
    return chat;
  }

  // status (and reason, and where the lines moved) of each source, in order.
  std::vector<std::string> statuses(std::int64_t chat) {
    HttpResponse r = server_->get("/api/chats/" + std::to_string(chat) + "/sources-status");
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    // Kept in a named value because the loop below refers into it.
    const json::value answer = r.json();
    for (const auto& s : answer.at("sources").as_array()) {
      // Builds for example "changed/moved 4-5", or plain "missing" when reason and moved_to are
      // null. Both keys must be present, since at() throws on an absent one.
      std::string text(s.at("status").as_string());
      if (!s.at("reason").is_null()) text += "/" + std::string(s.at("reason").as_string());
      if (!s.at("moved_to").is_null())
        text += " " + std::to_string(s.at("moved_to").at("start_line").as_int64()) + "-" +
                std::to_string(s.at("moved_to").at("end_line").as_int64());
      out.push_back(text);
    }
    return out;
  }

  static json::object cite(std::string_view path, std::string_view lines) {
    return {{"file_path", path}, {"line_numbers", lines}, {"relevance", "r"}};
  }

  // Declared before server_, so it is destroyed after the server that calls it.
  FakeService svc_;
  std::optional<ServerHarness> server_;
  fs::path root_, project_dir_;
  std::int64_t project_ = 0;
};

TEST_F(SourcesStatus, TellsWhatBecameOfEachCitedSource) {
  const std::int64_t chat = answered_chat(json::array{
      cite("src/app.py", "2-3"), cite("src/util.py", "1-2"), cite("README.md", "1"), cite("src/app.py", "5"),
      json::object{{"file", "odd shape"}}, cite("src/app.py", "40-41"), cite("../outside/secret.py", "1-2"),
      cite("src/app.py", "4-9")});
  // src/app.py has five lines: "4-9" starts inside it and still counts, while "40-41" lies wholly
  // past the end and has nothing to compare.
  EXPECT_EQ(statuses(chat), (std::vector<std::string>{"unchanged", "unchanged", "unchanged", "unchanged",
                                                      "unchecked/not_cited", "unchecked/not_recorded",
                                                      "unchecked/not_recorded", "unchanged"}));

  // Between the answer and the check: lines added above the cited ones, a cited line edited,
  // a file deleted; then the file cut short before the cited lines.
  write("src/app.py", "#!/usr/bin/env python\n# header\nimport os\ndef main():\n    return 1\n\nmain()\n");
  write("src/util.py", "def helper():\n    return 2\n");
  fs::remove(project_dir_ / "README.md");
  EXPECT_EQ(statuses(chat), (std::vector<std::string>{"changed/moved 4-5", "changed/edited", "missing",
                                                      "changed/moved 7-7", "unchecked/not_cited",
                                                      "unchecked/not_recorded", "unchecked/not_recorded",
                                                      "changed/moved 6-7"}));
  // One line is left, so the cited range 2-3 now starts past the end.
  write("src/app.py", "import os\n");
  HttpResponse r = server_->get("/api/chats/" + std::to_string(chat) + "/sources-status");
  json::value first = r.json().at("sources").at(0);
  EXPECT_EQ(first.at("status"), "changed");
  EXPECT_EQ(first.at("reason"), "shortened");
  EXPECT_EQ(first.at("total_lines"), 1);
  EXPECT_EQ(first.at("file_path"), "src/app.py");
  EXPECT_EQ(first.at("line_numbers"), "2-3");
  EXPECT_EQ(first.at("lines"), (json::object{{"start_line", 2}, {"end_line", 3}}));
  EXPECT_TRUE(first.at("recorded_at").is_string());

  // A link out of the project in the cited path is not followed (Wine makes no links).
  fs::remove(project_dir_ / "src" / "app.py");
  if (drovale::testing::make_symlink(root_ / "outside" / "secret.py", project_dir_ / "src" / "app.py")) {
    EXPECT_EQ(statuses(chat).at(0), "unchecked/outside_project");
  }

  // Deleting the chat takes its fingerprints with it.
  EXPECT_EQ(server_->request("DELETE", "/api/chats/" + std::to_string(chat)).status, 204);
  // Reads the table directly; this test made only one chat, so the whole table must be empty.
  drovale::database::Connection c(server_->db_path());
  EXPECT_EQ(c.query_one("SELECT count(*) FROM source_fingerprints").value()[0].as_int(), 0);
}

TEST_F(SourcesStatus, AnswersRecordedWithoutFingerprintsAndDemonstrationsAreUnchecked) {
  // An answer with no sources adds no entry to the list checked below.
  const std::int64_t chat = answered_chat(json::array{});
  {
    drovale::database::Connection c(server_->db_path());
    // An answer stored before fingerprints were taken, and one whose sources are not JSON.
    c.execute("INSERT INTO messages (chat_id, role, content, sources, confidence, app_version) "
              "VALUES (?, 'assistant', 'old', ?, 'high', '0.10.0')",
              {chat, R"([{"file_path": "src/app.py", "line_numbers": "1"}])"});
    c.execute("INSERT INTO messages (chat_id, role, content, sources, confidence, app_version) "
              "VALUES (?, 'assistant', 'bad', 'not json', 'low', '0.10.0')", {chat});
    auto demo = c.execute("INSERT INTO projects (name, path, app_version) VALUES ('demo', '/demo/x', '0.10.1')").last_insert_rowid;
    auto demo_chat = c.execute("INSERT INTO chats (project_id, title, app_version) VALUES (?, 'd', '0.10.1')", {demo}).last_insert_rowid;
    c.execute("INSERT INTO messages (chat_id, role, content, sources, confidence, app_version) "
              "VALUES (?, 'assistant', 'demo', ?, 'high', '0.10.1')",
              {demo_chat, R"([{"file_path": "src/app.py", "line_numbers": "1"}])"});
    // Needed before the request: the server reads through another connection, which does not see
    // uncommitted rows.
    c.commit();
    EXPECT_EQ(statuses(demo_chat), std::vector<std::string>{"unchecked/demo"});
  }
  // Three answers but one entry: the empty list and the text that is not JSON contribute none.
  EXPECT_EQ(statuses(chat), std::vector<std::string>{"unchecked/not_recorded"});

  HttpResponse missing = server_->get("/api/chats/987654/sources-status", {{"Accept-Language", "en"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json().at("detail").at("code"), "CHAT_NOT_FOUND");
  // An id that is not a number fails validation, unlike the well-formed unknown id above.
  EXPECT_EQ(server_->get("/api/chats/abc/sources-status").status, 422);
  json::value api = server_->get("/api/openapi.json").json();
  EXPECT_TRUE(api.at("paths").as_object().contains("/api/chats/{chat_id}/sources-status"));
}

}  // namespace
