// The update check on the real server against the fake service: the start-up check, status
// reads that never reach the service, and on-demand checks through their transitions.
#include "backend/config.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace json = boost::json;
using drovale::testing::FakeReply;
using drovale::testing::FakeService;
using drovale::testing::ServerHarness;
using drovale::testing::ServerOptions;

namespace {

const std::string version(drovale::config::APP_VERSION);

// A server whose stored service address is `url` from its first start (its start-up check asks
// it, and nothing beyond loopback).
ServerOptions with_service_url(const std::string& url) {
  ServerOptions options;
  options.settings = {{"drovale_server_url", json::serialize(json::value(url))}};
  return options;
}

void set_service_url(const ServerHarness& server, const std::string& url) {
  ASSERT_EQ(server.put("/api/settings", json::serialize(json::object{{"drovale_server_url", url}})).status, 200);
}

}  // namespace

TEST(UpdateCheckApi, StartupCheckRunsInTheBackground) {
  FakeService svc;
  // Held until the first status read has come, however long the start took.
  auto release = std::make_shared<std::atomic<bool>>(false);
  svc.enqueue("/client-version", FakeReply::json(json::object{{"version", "9.9.9"}}).held(release));
  {
    ServerHarness server(with_service_url(svc.url("/public/investigations/")));
    auto first = server.get("/api/update-status");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body.substr(0, first.body.find(", \"download_url\"")),
              R"({"current_version": ")" + version + R"(", "latest_version": "", "update_available": false, )"
              R"("checked_at": 0.0, "ok": false)");
    EXPECT_TRUE(first.json().at("download_url").as_string().ends_with("/landings/ai-drovale"));
    release->store(true);

    ASSERT_TRUE(server.wait_for_log(
        "Update check (startup): current=" + version + " latest=9.9.9 update_available=True ok=True", 60s))
        << server.log_text();
    auto after = server.get("/api/update-status").json();
    EXPECT_EQ(after.at("latest_version"), "9.9.9");
    EXPECT_EQ(after.at("update_available"), true);
    EXPECT_EQ(after.at("ok"), true);
    EXPECT_GT(after.at("checked_at").as_double(), 0.0);

    // Status reads never ask the service.
    server.get("/api/update-status");
    EXPECT_EQ(svc.requests_to("/client-version").size(), 1u);
    EXPECT_EQ(svc.requests_to("/client-version")[0].target, "/client-version");
  }
}

TEST(UpdateCheckApi, StartupCheckWithoutAnOriginLogsItsVerdict) {
  {
    ServerHarness server(with_service_url("no-scheme.example/public"));
    EXPECT_TRUE(server.wait_for_log("Update check (startup): current=" + version + " latest= update_available=False ok=False"))
        << server.log_text();
  }
}

TEST(UpdateCheckApi, OnDemandChecks) {
  FakeService svc;
  {
    ServerHarness server(with_service_url(""));
    set_service_url(server, svc.url("/public/investigations"));

    svc.enqueue("/client-version", FakeReply::json(json::object{{"version", "1.0.0"}}));
    auto found = server.post("/api/check-update");
    ASSERT_EQ(found.status, 200);
    auto a = found.json();
    EXPECT_EQ(a.at("ok"), true);
    EXPECT_EQ(a.at("update_available"), true);
    EXPECT_EQ(a.at("latest_version"), "1.0.0");

    // The service goes away: the last verdict stays, the time moves on.
    set_service_url(server, "http://127.0.0.1:" + std::to_string(drovale::testing::unused_port()) + "/x");
    auto b = server.post("/api/check-update").json();
    EXPECT_EQ(b.at("ok"), false);
    EXPECT_EQ(b.at("update_available"), true);
    EXPECT_EQ(b.at("latest_version"), "1.0.0");
    EXPECT_GE(b.at("checked_at").as_double(), a.at("checked_at").as_double());

    // Error statuses and unusable answers end as ok false.
    set_service_url(server, svc.url("/deep/path"));
    for (auto reply : {FakeReply::json(json::object{{"version", "2.0"}}, 404), FakeReply::text(""),
                       FakeReply::json(json::object{}), FakeReply::json(json::object{{"version", ""}}),
                       FakeReply::json(json::parse(R"({"version": null})")), FakeReply::json(json::parse(R"({"version": " "})")),
                       FakeReply::json(json::parse(R"({"version": {}})")), FakeReply::json(json::parse(R"({"version": []})"))}) {
      svc.enqueue("/client-version", reply);
      EXPECT_EQ(server.post("/api/check-update").json().at("ok"), false);
    }
    // No scheme or nothing at all: no request.
    const auto asked = svc.request_count();
    for (std::string url : {"no-scheme.example/x", ""}) {
      set_service_url(server, url);
      auto c = server.post("/api/check-update").json();
      EXPECT_EQ(c.at("ok"), false);
      EXPECT_EQ(c.at("latest_version"), "1.0.0");
    }
    EXPECT_EQ(svc.request_count(), asked);
    EXPECT_EQ(svc.requests_to("/client-version").size(), 9u);
  }
}
