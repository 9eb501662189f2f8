// `make install` into a temporary prefix, then the installed program started as a user starts
// it: from another folder, with a home of its own and no resource directory given. It must
// find its resources under share/ai-drovale, keep its data in the per-user folders, import the
// demonstrations on the first start and serve them (and the front end, when one was built).
#include "backend/platform/process.hpp"
#include "tests/support/launcher_process.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace fs = std::filesystem;
namespace t = drovale::testing;

namespace {

const fs::path kSource = DROVALE_SOURCE_DIR;

TEST(Install, InstalledProgramFindsItsResourcesAndServesTheDemonstrations) {
#if defined(_WIN32)
  GTEST_SKIP() << "the install rules are Linux's (the Windows package is tried from its zip)";
#endif
  auto root = t::make_temp_dir("drovale-install-");
  const fs::path prefix = root / "prefix";
  drovale::platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  auto installed = drovale::platform::run_process(
      {std::getenv("CMAKE_COMMAND"), "--install", std::getenv("DROVALE_BUILD_DIR"), "--prefix", prefix.string()}, options);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  const fs::path share = prefix / "share" / "ai-drovale";
  for (const fs::path& p : {prefix / "bin" / "ai-drovale", share / "config" / "default.jsonc",
                            share / "backend" / "locales" / "ru.json",
                            prefix / "share" / "applications" / "ai-drovale.desktop",
                            prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "ai-drovale.svg"})
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
  // The demonstration importer is part of the program: no development scripts are installed.
  EXPECT_FALSE(fs::exists(share / "scripts"));
  // The menu entry as desktops read it.
  auto valid = drovale::platform::run_process(
      {"desktop-file-validate", (prefix / "share" / "applications" / "ai-drovale.desktop").string()}, options);
  EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");
  const bool has_frontend = fs::is_regular_file(kSource / "frontend" / "dist" / "index.html");
  EXPECT_EQ(fs::is_regular_file(share / "frontend" / "dist" / "index.html"), has_frontend);

  std::set<std::string> demo_paths;
  std::size_t demos = 0;
  for (auto& e : fs::directory_iterator(kSource / "seeds" / "investigations")) {
    if (e.path().extension() != ".json") continue;
    EXPECT_TRUE(fs::is_regular_file(share / "seeds" / "investigations" / e.path().filename())) << e.path();
    auto seed = boost::json::parse(t::read_file(e.path())).as_object();
    demo_paths.insert(std::string(seed.at("project").at("path").as_string()));
    ++demos;
  }

  const auto port = t::free_port();
  t::LauncherProcess program(root, std::to_string(port) + "\n", {.executable = prefix / "bin" / "ai-drovale"});
  ASSERT_TRUE(program.wait_ready(port)) << program.out() << program.err();
  EXPECT_NE(program.out().find("  Импортирую демо-данные...\n  Демо-данные импортированы.\n"), std::string::npos)
      << program.out();

  auto projects = t::http_request(port, "GET", "/api/projects");
  ASSERT_EQ(projects.status, 200) << projects.body;
  std::set<std::string> served;
  std::size_t chats = 0;
  const auto listed = projects.json();
  for (auto& p : listed.as_array()) {
    EXPECT_EQ(p.at("is_demo"), true) << p;
    served.insert(std::string(p.at("path").as_string()));
    auto listed_chats = t::http_request(port, "GET", "/api/projects/" + std::to_string(p.at("id").as_int64()) + "/chats");
    ASSERT_EQ(listed_chats.status, 200) << listed_chats.body;
    const auto chat_list = listed_chats.json();
    for (auto& c : chat_list.as_array()) {
      ++chats;
      // Each ends with the final answer: its confidence and its sources.
      auto messages = t::http_request(port, "GET", "/api/chats/" + std::to_string(c.at("id").as_int64()) + "/messages");
      ASSERT_EQ(messages.status, 200) << messages.body;
      const auto all = messages.json();
      ASSERT_GE(all.as_array().size(), 2u) << messages.body;
      EXPECT_EQ(all.as_array().front().at("role"), "user");
      const auto& last = all.as_array().back();
      EXPECT_EQ(last.at("role"), "assistant");
      EXPECT_TRUE(last.at("confidence") == "high" || last.at("confidence") == "medium" || last.at("confidence") == "low")
          << last;
      EXPECT_NE(messages.body.find("file_path"), std::string::npos);
    }
  }
  EXPECT_EQ(served, demo_paths);
  EXPECT_EQ(chats, demos);
  auto found = t::http_request(port, "GET", "/api/search?q=flat_buffer");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_FALSE(found.json().at("messages").as_array().empty()) << found.body;

  auto front = t::http_request(port, "GET", "/");
  if (has_frontend) {
    EXPECT_EQ(front.status, 200);
    EXPECT_NE(front.header("content-type").value_or("").find("text/html"), std::string::npos);
  }

  // Data and logs live in the per-user folders, never beside the installed resources.
  EXPECT_TRUE(fs::exists(root / "home" / ".local" / "share" / "ai-drovale" / "app.db"));
  EXPECT_TRUE(fs::exists(root / "home" / ".local" / "state" / "ai-drovale" / "logs" / "app.log"));
  EXPECT_FALSE(fs::exists(share / "data"));
  EXPECT_FALSE(fs::exists(share / "logs"));
  EXPECT_EQ(program.stop(), 0);
  EXPECT_GE(demos, 6u);
  fs::remove_all(root);
}

}  // namespace
