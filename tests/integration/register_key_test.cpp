// Client registration on the real server against the fake service: the forwarded body, the
// service's answer passed through, and every failure answer.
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

// Checks the registration route by letting the server talk to a FakeService in place of the real
// one. The server is shared by the suite, while each test has a fake service of its own, and SetUp
// points the server at it through the settings route. A test queues one reply for each request it
// expects, posts the registration, and then compares the answer, the requests the service recorded
// and the log.
class RegisterKeyApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerOptions options;
    options.settings = {{"drovale_server_url", "\"\""}};  // no start-up request
    server_ = new ServerHarness(options);
  }
  static void TearDownTestSuite() {
    delete server_;
  }
  // The address ends in two slashes on purpose: the tests expect the request at
  // /public/investigations/register, so the server has to strip them before adding its own part.
  void SetUp() override { use_url(svc_.url("/public/investigations//")); }

  // Changes the address on the running server. The assertion ends only this helper when it fails,
  // but the failure is still recorded.
  void use_url(const std::string& url) {
    ASSERT_EQ(server_->put("/api/settings", json::serialize(json::object{{"drovale_server_url", url}})).status, 200);
  }
  // Takes any JSON value and not just an object, so that bodies of the wrong shape can be sent
  // too.
  drovale::testing::HttpResponse register_key(const json::value& body) {
    return server_->post("/api/register-key", json::serialize(body));
  }

  // Made anew for each test and before SetUp runs, so its address is known there and its request
  // count starts at zero.
  FakeService svc_;
  static ServerHarness* server_;
};
ServerHarness* RegisterKeyApi::server_ = nullptr;

TEST_F(RegisterKeyApi, ForwardsTheRegistrationAndPassesTheAnswerThrough) {
  const json::value answer = json::parse(R"({"client_id": "c-1", "private_key": "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE=", "extra": [1, null]})");
  svc_.enqueue("/public/investigations/register", FakeReply::json(answer));
  svc_.enqueue("/public/investigations/register", FakeReply::json(answer));

  auto first = register_key(json::object{{"email", "a@b.c"}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json(), answer);
  auto second = register_key(json::object{{"email", "other@b.c"}, {"contact", "@tg"}});
  ASSERT_EQ(second.status, 200);

  auto sent = svc_.requests_to("/public/investigations/register");
  ASSERT_EQ(sent.size(), 2u);
  auto a = sent[0].json().as_object(), b = sent[1].json().as_object();
  EXPECT_EQ(a.at("email"), "a@b.c");
  EXPECT_EQ(a.at("contact"), "");
  EXPECT_EQ(b.at("contact"), "@tg");
  const std::string details(a.at("details").as_string());
  EXPECT_EQ(details.size(), 32u);
  EXPECT_EQ(details.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(b.at("details"), a.at("details"));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].header("X-Signature"));

  // Nothing is stored.
  auto settings = server_->get("/api/settings").json();
  EXPECT_EQ(settings.at("client_id"), "");
  EXPECT_EQ(settings.at("client_private_key"), "");
  EXPECT_TRUE(server_->wait_for_log("Registering new client key: email=a@b.c server=" +
                                    svc_.url("/public/investigations")));
}

// An answer whose credentials cannot sign is refused here, so the page stores nothing and no
// later question fails on the key.
TEST_F(RegisterKeyApi, AnswerWithoutUsableCredentialsIsRefused) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"private_key": "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE="})", "no_client_id"},
      {R"({"client_id": "", "private_key": "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE="})", "no_client_id"},
      {R"({"client_id": 7, "private_key": "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE="})", "no_client_id"},
      {R"({"client_id": "c-1"})", "no_private_key"},
      {R"({"client_id": "c-1", "private_key": ""})", "no_private_key"},
      {R"({"client_id": "c-1", "private_key": "k"})", "key_not_usable"},
      {R"({"client_id": "c-1", "private_key": "c2hvcnQta2V5"})", "key_not_usable"},               // 9 bytes
      {R"({"client_id": "c-1", "private_key": "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE=="})", "key_not_usable"},
      {R"({"client_id": "c-1", "private_key": "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3Qt!DE="})", "key_not_usable"},
      {R"({"client_id": "c-1", "client_private_key": "k", "private_key": "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE="})", "key_not_usable"},
      {R"(["c-1"])", "no_client_id"},
  };
  for (const auto& [answer, problem] : rows) {
    svc_.enqueue("/public/investigations/register", FakeReply::text(answer, 200));
    auto r = register_key(json::object{{"email", "a@b.c"}});
    ASSERT_EQ(r.status, 502) << answer;
    EXPECT_EQ(r.json(), json::parse(std::string(R"({"detail": {"code": "REGISTER_NO_KEY", "message": "The service's answer held no usable signing key", "context": {"problem": ")") + problem + R"("}}})")) << answer;
  }
  EXPECT_TRUE(server_->wait_for_log("Registration answer unusable: problem=key_not_usable"));
  // Unpadded, and under the other member name, a 32-byte key passes.
  for (const char* answer : {R"({"client_id": "c-1", "private_key": "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE"})",
                             R"({"client_id": "c-1", "client_private_key": "c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE="})"}) {
    svc_.enqueue("/public/investigations/register", FakeReply::text(answer, 200));
    EXPECT_EQ(register_key(json::object{{"email", "a@b.c"}}).status, 200) << answer;
  }
  EXPECT_FALSE(server_->wait_for_log("c2VjcmV0LWtleS1ieXRlcy1mb3ItdGhlLXRlc3QtMDE", 0ms));
  auto settings = server_->get("/api/settings").json();
  EXPECT_EQ(settings.at("client_private_key"), "");
}

TEST_F(RegisterKeyApi, WithoutAServiceAddressNothingIsSent) {
  // Replaces the address set in SetUp; the fake service still runs, so the count below would show
  // a request sent to it.
  use_url("");
  auto r = register_key(json::object{{"email", "a@b.c"}});
  EXPECT_EQ(r.status, 400);
  // Here "detail" is a plain string, not the object with code, message and context that the
  // failures of the service give.
  EXPECT_EQ(r.json(), json::parse(R"({"detail": "drovale_server_url not configured in settings"})"));
  EXPECT_EQ(svc_.request_count(), 0u);
}

TEST_F(RegisterKeyApi, MalformedBodiesAre422) {
  // Contact may be left out, but when it is there it must have the right type: true is refused
  // even beside a valid e-mail.
  for (auto body : {json::value(json::object{}), json::value(json::object{{"email", 5}}),
                    json::value(json::object{{"email", "a@b.c"}, {"contact", true}}), json::value(json::array{})}) {
    EXPECT_EQ(register_key(body).status, 422) << json::serialize(body);
  }
  EXPECT_EQ(svc_.request_count(), 0u);
}

TEST_F(RegisterKeyApi, FailureAnswers) {
  const std::string base = svc_.url("/public/investigations");
  // The answer expected when the service replied with something that cannot be passed on; the
  // service's own status survives only in the context.
  auto internal = [](int upstream) {
    return json::object{{"detail", json::object{{"code", "REGISTER_INTERNAL"},
                                                 {"message", "Upstream returned an error during registration"},
                                                 {"context", json::object{{"upstream_status", upstream}}}}}};
  };
  // The answer expected when no reply came; the kind tells a connection that broke from one that
  // was refused.
  auto unreachable = [&](const std::string& url, const char* kind) {
    return json::object{{"detail", json::object{{"code", "REGISTER_UNREACHABLE"},
                                                 {"message", "Cannot reach registration server"},
                                                 {"context", json::object{{"server_url", url}, {"exc_type", kind}}}}}};
  };
  const json::object taken{{"code", "EMAIL_TAKEN"}, {"message", "Already registered"}, {"context", {{"n", 1}}}};
  struct Row {
    FakeReply reply;
    int status;
    json::value body;
  };
  // Only the first row passes through with its own status and body, because its detail is an
  // object whose code is a string. A list as detail, a code of 0 or false, and an HTML page all
  // become 502, with the original status in the context. In the last row the service closes the
  // connection without a reply.
  const Row rows[] = {
      {FakeReply::json(json::object{{"detail", taken}}, 409), 409, json::object{{"detail", taken}}},
      {FakeReply::json(json::parse(R"({"detail": [{"loc": ["email"]}]})"), 422), 502, internal(422)},
      {FakeReply::json(json::parse(R"({"detail": {"code": 0}})"), 400), 502, internal(400)},
      {FakeReply::json(json::parse(R"({"detail": {"code": false, "message": "m"}})"), 403), 502, internal(403)},
      {FakeReply::text("<html>" + std::string(300, 'x') + "</html>", 500, "text/html"), 502, internal(500)},
      {FakeReply::close(), 502, unreachable(base, "ConnectionBroken")},
  };
  for (const auto& row : rows) {
    svc_.enqueue("/public/investigations/register", row.reply);
    auto r = register_key(json::object{{"email", "a@b.c"}});
    EXPECT_EQ(r.status, row.status) << r.body;
    EXPECT_EQ(r.json(), row.body) << r.body;
  }
  EXPECT_TRUE(server_->wait_for_log("Registration upstream error: code=EMAIL_TAKEN status=409"));
  // "<html>" has 6 characters and 194 of the 300 x's make up the 200. The line break at the end
  // proves that the cut falls there, since a longer text would go on with more x's.
  EXPECT_TRUE(server_->wait_for_log("Registration upstream error: 500 <html>" + std::string(194, 'x') + "\n"))
      << "the logged body is cut to 200 characters";

  // Nothing listens on this port, so the connection is refused at once, where the closing service
  // above had accepted it.
  const std::string dead = "http://127.0.0.1:" + std::to_string(drovale::testing::unused_port());
  use_url(dead + "/");
  auto r = register_key(json::object{{"email", "a@b.c"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.json(), unreachable(dead, "ConnectionRefused"));
  EXPECT_TRUE(server_->wait_for_log("Cannot reach drovale server for registration: connection refused by"));
}

TEST_F(RegisterKeyApi, UnreadableSuccessAnswerIs500) {
  // A number beyond a double's range reads as infinity, which no JSON answer can carry: passed
  // through, it made the body "Infinity", which the front end cannot parse.
  const std::pair<const char*, int> replies[] = {{"registered!", 200},
                                                 {R"({"client_id": "c", "n": 1e400})", 200},
                                                 {"[-1e999]", 201},
                                                 {R"({"detail": {"code": "X", "n": [1e400]}})", 409}};
  for (const auto& [body, status] : replies) {
    // Sent as raw text, so the numbers reach the server exactly as written here.
    svc_.enqueue("/public/investigations/register", FakeReply::text(body, status));
    auto r = register_key(json::object{{"email", "a@b.c"}});
    // The 409 reply has a string as its code and would pass through like EMAIL_TAKEN; the number
    // inside it alone turns it into a 500.
    EXPECT_EQ(r.status, 500) << body << " -> " << r.body;
  }
}
