// The update check's verdict, version fetch and record transitions, against the fake service.
#include "backend/config.hpp"
#include "backend/modules/settings/server_info_route.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace json = boost::json;
namespace settings = drovale::settings;
using drovale::testing::FakeReply;
using drovale::testing::FakeService;
using drovale::testing::run_sync;

TEST(UpdateCheck, OriginIsSchemeAndAuthority) {
  const std::pair<std::string, std::optional<std::string>> origins[] = {
      {"https://h.example:8443/public/investigations?x=1#f", "https://h.example:8443"},
      {"http://user:pw@127.0.0.1:9/a", "http://user:pw@127.0.0.1:9"},
      {"https://[::1]:7/p", "https://[::1]:7"},
      {"h.example/public", std::nullopt},
      {"localhost:8000", std::nullopt},
      {"https://h.example/путь с пробелом|{x}?q=a b", "https://h.example"},  // only scheme and authority count
      {"HTTP://H.example:80#top", "HTTP://H.example:80"},
      {"https:///path", std::nullopt},
      {"http://user@:80/x", std::nullopt},
      {"https://[::1/x", std::nullopt},
      {"1http://h.example/x", std::nullopt},
      {"", std::nullopt},
      {"a:b://h.example/x", std::nullopt},
      {"//h.example/x", std::nullopt},
      {"https://h ex/x", std::nullopt},  // not a host: no request is tried
      {"http://h.example:8o/x", std::nullopt},
      {"http://h.example:/x", "http://h.example:"},
  };
  for (const auto& [url, origin] : origins) EXPECT_EQ(settings::origin(url), origin) << url;
}

// Both versions are stripped of Unicode white space and compared as text, not ordered: against
// 0.10.1, both 0.9.0 and v0.10.1 count as updates. A latest version that is blank after stripping
// means no update, since nothing was learnt.
TEST(UpdateCheck, Verdict) {
  struct Case {
    const char* current;
    const char* latest;
    bool update;
  };
  const Case cases[] = {
      {"0.10.1", "0.10.1", false}, {"0.10.1", "  0.10.1\n", false}, {" 0.10.1 ", "0.10.1", false},
      {"0.10.1", "", false},       {"0.10.1", "   ", false},        {"0.10.1", "0.11.0", true},
      {"0.10.1", "0.9.0", true},   {"0.10.1", "v0.10.1", true},  {"0.10.1", "\u00a00.10.1\u3000\u2003", false},
      {"0.10.1", "\u00a0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::is_update(c.current, c.latest), c.update) << c.latest;
}

TEST(UpdateCheck, FetchAsksAtTheOriginAndReadsOnlyAUsableVersion) {
  FakeService svc;
  struct Case {
    // The reply the fake service gives, and the version fetch_latest must read from it; nullopt
    // stands for every kind of failure alike.
    FakeReply reply;
    std::optional<std::string> version;
  };
  // A number is accepted and turned into text (2 becomes "2"), while null, a blank text or a body
  // that is not an object gives no version. The 404 and 503 replies carry a good version, so the
  // status alone must rule them out.
  const Case cases[] = {
      {FakeReply::json(json::object{{"version", "  1.2.3 \n"}, {"notes", "x"}}), "1.2.3"},
      {FakeReply::json(json::object{{"version", 2}}), "2"},
      {FakeReply::json(json::object{{"version", "\u00a01.2.4\u2028"}}), "1.2.4"},
      {FakeReply::json(json::object{{"version", "\u3000"}}), std::nullopt},
      {FakeReply::json(json::object{{"version", "1.2.3"}}, 404), std::nullopt},
      {FakeReply::json(json::object{{"version", "1.2.3"}}, 503), std::nullopt},
      {FakeReply::text("", 200), std::nullopt},
      {FakeReply::json(json::object{}), std::nullopt},
      {FakeReply::json(json::object{{"version", ""}}), std::nullopt},
      {FakeReply::json(json::object{{"version", nullptr}}), std::nullopt},
      {FakeReply::json(json::array{"1.0"}), std::nullopt},
      {FakeReply::text("<html>", 200), std::nullopt},
      {FakeReply::close(), std::nullopt},
  };
  // The reply is queued before the fetch that consumes it, one per round, so a case cannot take
  // the answer of another.
  for (const auto& c : cases) {
    svc.enqueue("/client-version", c.reply);
    EXPECT_EQ(run_sync(settings::fetch_latest(svc.url("/some/path?q=1"))), c.version) << c.reply.body;
  }
  // A path that a strict URL parser refuses does not stop the question at the origin.
  svc.enqueue("/client-version", FakeReply::json(json::object{{"version", "3.0"}}));
  EXPECT_EQ(run_sync(settings::fetch_latest(svc.url("/путь с пробелом"))), "3.0");

  const auto sent = svc.requests();
  // Thirteen cases and the odd path make 14 requests: a 503 or a closed connection is not tried
  // again.
  ASSERT_EQ(sent.size(), std::size(cases) + 1);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/client-version");
    EXPECT_FALSE(r.header("X-Signature"));
  }
}

// The second address names the running service's real port but has no scheme, so a request sent by
// mistake would reach the service and show in its count.
TEST(UpdateCheck, NoOriginMeansNoRequest) {
  FakeService svc;
  for (std::string url : {std::string(), "127.0.0.1:" + std::to_string(svc.port()), std::string("/client-version")}) {
    EXPECT_EQ(run_sync(settings::fetch_latest(url)), std::nullopt) << url;
  }
  EXPECT_EQ(svc.request_count(), 0u);
  // Here the origin is valid but no server answers on the port: the failed connection must end as
  // nullopt, not as an exception.
  const std::string dead = "http://127.0.0.1:" + std::to_string(drovale::testing::unused_port());
  EXPECT_EQ(run_sync(settings::fetch_latest(dead)), std::nullopt);
}

// The record outlives each call, and every step below builds on the one before. The first
// expectations hold only while no earlier code in the process has called refresh_state.
TEST(UpdateCheck, RecordTransitions) {
  FakeService svc;
  const auto initial = settings::state_copy();
  EXPECT_EQ(initial.current_version, drovale::config::APP_VERSION);
  EXPECT_EQ(initial.checked_at, 0.0);
  EXPECT_FALSE(initial.ok);
  EXPECT_EQ(initial.latest_version, "");
  EXPECT_TRUE(initial.download_url.starts_with("https://"));
  EXPECT_TRUE(initial.download_url.ends_with("/landings/ai-drovale"));

  // The running version, spelt with spaces: ok, no update.
  const std::string version(drovale::config::APP_VERSION);
  svc.enqueue("/client-version", FakeReply::json(json::object{{"version", " " + version + " "}}));
  auto same = run_sync(settings::refresh_state(svc.url()));
  EXPECT_TRUE(same.ok);
  EXPECT_FALSE(same.update_available);
  EXPECT_EQ(same.latest_version, version);
  EXPECT_GT(same.checked_at, 0.0);

  // An older version is an update too.
  svc.enqueue("/client-version", FakeReply::json(json::object{{"version", "0.9.0"}}));
  auto older = run_sync(settings::refresh_state(svc.url()));
  EXPECT_TRUE(older.ok && older.update_available);
  EXPECT_EQ(older.latest_version, "0.9.0");

  // A failed check keeps the last verdict and moves checked_at.
  auto failed = run_sync(settings::refresh_state(""));
  // The empty address has no origin, so the check fails without a request. ok speaks of the latest
  // check, while update_available and latest_version still come from the 0.9.0 answer.
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.update_available);
  EXPECT_EQ(failed.latest_version, "0.9.0");
  // Not strictly greater: two checks in quick succession may read the same clock value.
  EXPECT_GE(failed.checked_at, older.checked_at);

  // What refresh_state returned is also what it stored; comparing the JSON forms covers the
  // serialized fields at once.
  const auto now = settings::state_copy();
  EXPECT_EQ(drovale::http::to_json(now), drovale::http::to_json(failed));
  EXPECT_EQ(svc.request_count(), 2u);
}
