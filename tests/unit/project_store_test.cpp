// The projects store on a real file: what a row reads back as, look-ups by id and by folder,
// deletion with its cascade, and the prefix search of names.
#include "backend/config.hpp"
#include "backend/modules/chats/store.hpp"
#include "backend/modules/projects/store.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/schema.hpp"
#include "tests/support/server_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace drovale;
namespace store = drovale::projects::store;

namespace {

// Gives each test a database file of its own in a new temporary folder, so ids and row counts
// never carry over from one test to another.
class ProjectStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = drovale::testing::make_temp_dir("project-store-");
    // Sets the file up before the connection that the tests use is opened on it.
    database::init_db(dir_ / "app.db");
    db_.emplace(dir_ / "app.db");
  }
  void TearDown() override {
    // Closes the connection before its file is removed. The optional is there for this: it lets
    // the connection open in SetUp and end ahead of the fixture.
    db_.reset();
    std::error_code ec;
    // With the error code given, a folder that cannot be removed does not throw out of the
    // teardown.
    fs::remove_all(dir_, ec);
  }
  // Valid only between SetUp and TearDown, while the optional holds a connection.
  database::Connection& db() { return *db_; }

  fs::path dir_;
  std::optional<database::Connection> db_;
};

TEST_F(ProjectStore, RowsReadBackAsStored) {
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> version;  // none: the program's own
    bool demo;
  };
  // insert_project is given no demo flag, so the store works it out from the row. "/demo/flask"
  // counts as a demo, while "/demonstration/x" does not, although it begins with the same letters.
  const std::vector<Case> cases = {
      {"  Spaced  ", "/home/u/code", std::nullopt, false},  // the name as given: the route strips it
      {"Demo", "/demo/flask", "0.9.0", true},
      {"Almost", "/demonstration/x", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The call without a version must store the program's own, which value_or supplies as the
    // expected value below.
    const std::int64_t id = c.version ? store::insert_project(db(), c.name, c.path, *c.version)
                                      : store::insert_project(db(), c.name, c.path);
    auto found = store::find_project(db(), id);
    // Stops this test before the empty optional would be dereferenced.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->name, c.name);
    EXPECT_EQ(found->path, c.path);
    EXPECT_EQ(found->app_version, c.version.value_or(std::string(config::APP_VERSION)));
    EXPECT_EQ(found->is_demo, c.demo);
    EXPECT_EQ(store::project_id_by_path(db(), c.path), id);
    EXPECT_EQ(store::project_path(db(), id), c.path);
    auto folder = store::project_folder(db(), id);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path, c.path);
    EXPECT_EQ(folder->name, c.name);
  }
  // The rows of all passes are still there, since the loop adds to one database.
  EXPECT_EQ(store::list_projects(db()).size(), cases.size());
  // A folder matches exactly: neither a prefix nor another case.
  EXPECT_FALSE(store::project_id_by_path(db(), "/home/u"));
  EXPECT_FALSE(store::project_id_by_path(db(), "/HOME/U/CODE"));
}

// On an empty table an unknown id is an ordinary outcome: the look-ups return an empty optional or
// false, and nothing throws.
TEST_F(ProjectStore, MissingProjectsAreNothing) {
  EXPECT_FALSE(store::find_project(db(), 42));
  EXPECT_FALSE(store::project_exists(db(), 42));
  EXPECT_FALSE(store::project_path(db(), 42));
  EXPECT_FALSE(store::project_folder(db(), 42));
  EXPECT_FALSE(store::delete_project(db(), 42));
  EXPECT_TRUE(store::list_projects(db()).empty());
}

TEST_F(ProjectStore, ListIsNewestFirst) {
  const std::int64_t older = store::insert_project(db(), "Older", "/a");
  const std::int64_t newer = store::insert_project(db(), "Newer", "/b");
  // Stamped apart by hand: two inserts within one second share their created_at.
  db().execute("UPDATE projects SET created_at = '2024-01-01 10:00:00' WHERE id = ?", {older});
  db().execute("UPDATE projects SET created_at = '2024-01-02 10:00:00' WHERE id = ?", {newer});
  auto list = store::list_projects(db());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, newer);
  EXPECT_EQ(list[1].id, older);
}

TEST_F(ProjectStore, DeletionTakesTheChatsAlong) {
  const std::int64_t id = store::insert_project(db(), "P", "/p");
  const std::int64_t chat = chats::store::insert_chat(db(), id, "t");
  EXPECT_TRUE(store::delete_project(db(), id));
  EXPECT_FALSE(store::project_exists(db(), id));
  // The chat was never deleted directly; it has to go together with the project's row.
  EXPECT_FALSE(chats::store::chat_exists(db(), chat));
  EXPECT_FALSE(store::delete_project(db(), id));  // once only
}

TEST_F(ProjectStore, SearchFindsNamesByPrefix) {
  const std::int64_t alpha = store::insert_project(db(), "alphabet soup", "/s");
  store::insert_project(db(), "beta", "/b");
  struct Case {
    const char* match;
    std::vector<std::int64_t> ids;
  };
  // The prefix may belong to any word of the name: "alp*" matches the first word of "alphabet
  // soup" and "sou*" the second. "gam*" matches neither project and gives an empty list, not an
  // error. The asterisk is part of the text the caller passes.
  const std::vector<Case> cases = {{"alp*", {alpha}}, {"sou*", {alpha}}, {"gam*", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.match);
    std::vector<std::int64_t> ids;
    for (const auto& row : store::search_projects(db(), c.match)) ids.push_back(row["id"].as_int());
    EXPECT_EQ(ids, c.ids);
  }
}

}  // namespace
