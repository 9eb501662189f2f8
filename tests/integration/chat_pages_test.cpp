// The chats list in pages (limit and cursor) on the real server: pages joined give the whole
// list in its order, and without the paging parameters the answer is the whole list as before.
#include "backend/storage/connection.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <string>
#include <vector>

namespace json = boost::json;
using drovale::testing::HttpResponse;
using drovale::testing::ServerHarness;

namespace {

std::vector<std::int64_t> ids(const HttpResponse& r) {
  std::vector<std::int64_t> out;
  const json::value list = r.json();
  for (const auto& c : list.as_array()) out.push_back(c.at("id").as_int64());
  return out;
}

TEST(ChatPages, PagesJoinedGiveTheWholeListInItsOrder) {
  ServerHarness server;
  const auto folder = drovale::testing::make_temp_dir("chat-pages-");
  const std::int64_t project =
      server.post("/api/projects", json::serialize(json::object{{"name", "p"}, {"path", folder.string()}})).json().at("id").as_int64();
  const std::string list = "/api/projects/" + std::to_string(project) + "/chats";
  for (int i = 0; i < 23; ++i) ASSERT_EQ(server.post(list, R"({"title": "c"})").status, 201);
  {
    // Several chats share one second of `updated_at` (ties are ordered by id), one is older.
    drovale::database::Connection c(server.db_path());
    c.execute("UPDATE chats SET updated_at = '2030-01-01 00:00:00' WHERE id % 3 = 0");
    c.execute("UPDATE chats SET updated_at = '2020-01-01 00:00:00' WHERE id = 5");
    c.commit();
  }
  HttpResponse whole = server.get(list);
  ASSERT_EQ(whole.status, 200);
  EXPECT_FALSE(whole.header("x-next-cursor"));
  const std::vector<std::int64_t> all = ids(whole);
  ASSERT_EQ(all.size(), 23u);
  EXPECT_EQ(all.back(), 5);

  std::vector<std::int64_t> joined;
  std::optional<std::string> cursor;
  int pages = 0;
  do {
    std::string target = list + "?limit=5";
    if (cursor) target += "&cursor=" + boost::urls::encode(*cursor, boost::urls::unreserved_chars);
    HttpResponse page = server.get(target);
    ASSERT_EQ(page.status, 200) << page.body;
    auto got = ids(page);
    EXPECT_LE(got.size(), 5u);
    joined.insert(joined.end(), got.begin(), got.end());
    cursor = page.header("x-next-cursor");
    ASSERT_LT(++pages, 10);
  } while (cursor);
  EXPECT_EQ(pages, 5);
  EXPECT_EQ(joined, all);
  // A page that ends exactly at the end names no next page.
  EXPECT_FALSE(server.get(list + "?limit=23").header("x-next-cursor"));
  EXPECT_EQ(ids(server.get(list + "?limit=23")), all);

  for (std::string bad : {"?limit=0", "?limit=1001", "?limit=x", "?limit=5&cursor=nobar", "?limit=5&cursor=%7C12",
                          "?limit=5&cursor=2030-01-01%7Cx", "?cursor="})
    EXPECT_EQ(server.get(list + bad).status, 422) << bad;
  EXPECT_EQ(server.get("/api/projects/987654/chats?limit=5").status, 404);
  std::filesystem::remove_all(folder);
}

}  // namespace
