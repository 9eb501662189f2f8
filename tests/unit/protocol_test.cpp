// The service protocol against the fake service: body bytes, signatures, error replies,
// transport payloads, the rating forward and the helpers they rest on.
#include "backend/modules/ai/protocol.hpp"
#include "backend/json/writer.hpp"
#include "tests/support/env.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace std::chrono_literals;
namespace ai = drovale::ai;
namespace json = boost::json;
using drovale::http::client::Client;
using drovale::testing::FakeReply;
using drovale::testing::FakeService;
using drovale::testing::run_sync;
using drovale::testing::TestKeyPair;

namespace {

// The trailing slash matters: `investigations_url` appends it to a base written without one, and
// the fake service queues replies and looks up requests under this path. Tests therefore keep two
// forms, the base for the payload's `server_url` and the full URL for sending.
const std::string kPath = "/public/investigations/";

// Runs one `send_new_session` to its end and returns the decoded reply; failures come out as
// exceptions. The lambda captures nothing and takes its strings by value, so the copies live in
// the coroutine's own frame across each suspension. The project is fixed to "demo", which the body
// test expects to see.
json::value new_session(const std::string& url, const std::string& question, std::string client_id = "",
                        std::string key = "", std::chrono::milliseconds timeout = 5s) {
  return run_sync([](std::string url, std::string question, std::string id, std::string key,
                     std::chrono::milliseconds timeout) -> boost::asio::awaitable<json::value> {
    // A new client for each call, kept in the coroutine frame so that it outlives the awaited
    // request. No connection or timeout setting carries over from one session to the next.
    Client client(timeout);
    co_return co_await ai::send_new_session(url, question, "demo", client, id, key);
  }(url, question, std::move(client_id), std::move(key), timeout));
}

// The failure a new session ends with, as the loop would see it.
std::exception_ptr new_session_failure(const std::string& url, std::string client_id = "", std::string key = "",
                                       std::chrono::milliseconds timeout = 5s) {
  try {
    new_session(url, "q", std::move(client_id), std::move(key), timeout);
  } catch (...) {
    // The exception pointer keeps the exception alive after the handler ends, so a test can
    // rethrow it or turn it into a payload later. A null result means that the session succeeded.
    return std::current_exception();
  }
  return nullptr;
}

// `dumps` puts a space after each comma and colon, unlike `json::serialize`. Expected texts
// compared with this result need those spaces, and the comparison also fixes the order of the
// keys.
std::string payload_text(const std::exception_ptr& e, const std::string& base) {
  return drovale::json::dumps(ai::transport_error_payload(e, base));
}

}  // namespace

TEST(Protocol, SessionBodyIsExactUtf8AndUnsignedWithoutBothCredentials) {
  FakeService svc;
  for (int i = 0; i < 3; ++i) svc.enqueue(kPath, FakeReply::json(json::object{{"session_id", "s-1"}}));
  // Mixes Cyrillic, quotes, a line break, a tab and a character outside the basic plane. Only the
  // quotes and the control characters may be escaped in the body; the rest must stay raw UTF-8.
  const std::string question = "Где \"main\"?\n\t😀";
  const std::string base = svc.url("/public/investigations");

  EXPECT_EQ(new_session(ai::investigations_url(base), question), json::parse(R"({"session_id":"s-1"})"));
  // An id without a key, then a key without an id: half a pair of credentials must send the
  // request unsigned, not fail it.
  new_session(ai::investigations_url(base), question, "client-1", "");
  new_session(ai::investigations_url(base), question, "", TestKeyPair::generate().private_b64);

  const auto sent = svc.requests_to(kPath);
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) {
    // Compared as text and not as parsed JSON, because the signature is made over the body's
    // bytes: another key order or spacing would be a different message.
    EXPECT_EQ(r.body, "{\"role\": \"user\", \"content\": \"Где \\\"main\\\"?\\n\\t😀\", \"project\": \"demo\"}");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.header("X-Client-ID") || r.header("X-Timestamp") || r.header("X-Signature"));
  }
}

TEST(Protocol, ContinuationAndRatingBodies) {
  json::array results;
  results.push_back(json::object{{"tool_call_id", "c1"}, {"name", "Read"}, {"content", "1\tлиния"}});
  // Empty ids and contents must be sent as empty strings and not left out, just as the empty
  // contact is in the rating body below.
  results.push_back(json::object{{"tool_call_id", ""}, {"name", "Tree"}, {"content", ""}});
  EXPECT_EQ(ai::continuation_body("s-1", results),
            "{\"session_id\": \"s-1\", \"tool_results\": [{\"tool_call_id\": \"c1\", \"name\": \"Read\", "
            "\"content\": \"1\\tлиния\"}, {\"tool_call_id\": \"\", \"name\": \"Tree\", \"content\": \"\"}]}");
  EXPECT_EQ(ai::rating_body("s-1", 5, "отлично", ""),
            "{\"session_id\": \"s-1\", \"rating\": 5, \"comment\": \"отлично\", \"contact\": \"\"}");
}

TEST(Protocol, SignedRequestVerifiesAndAnyByteChangeBreaksIt) {
  FakeService svc;
  // One reply for the new session and one for the continuation, since both go to the same URL and
  // each request uses up a reply.
  svc.enqueue(kPath, FakeReply::json(json::object{}));
  svc.enqueue(kPath, FakeReply::json(json::object{}));
  const auto keys = TestKeyPair::generate();
  const std::string url = svc.url(kPath);

  new_session(url, "Что делает функция «parse»?", "client-7", keys.private_b64);
  json::array results{json::object{{"tool_call_id", "t"}, {"name", "Read"}, {"content", "ok"}}};
  run_sync([](std::string url, json::array results, std::string key) -> boost::asio::awaitable<json::value> {
    Client client(5s);
    co_return co_await ai::send_continuation(url, "s-9", results, client, "client-7", key);
  }(url, results, keys.private_b64));

  const auto sent = svc.requests_to(kPath);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("X-Client-ID"), "client-7");
    const std::string ts = r.header("X-Timestamp").value_or("");
    // Must stop the test here: the digits check below would pass on an empty text, as
    // `find_first_not_of` finds nothing in it.
    ASSERT_FALSE(ts.empty());
    EXPECT_EQ(ts.find_first_not_of("0123456789"), std::string::npos);
    // An Ed25519 signature has 64 bytes. Base64 turns them into 22 groups of four characters, the
    // last one padded: 22 * 4 = 88.
    EXPECT_EQ(r.header("X-Signature").value_or("").size(), 88u);
    EXPECT_TRUE(drovale::testing::verify_signature(r, keys.public_raw));

    auto tampered = r;
    // Flips the lowest bit of the middle byte. The length and the headers stay as they were, so
    // only the signed content can make the verification fail.
    tampered.body[tampered.body.size() / 2] ^= 1;
    EXPECT_FALSE(drovale::testing::verify_signature(tampered, keys.public_raw));
    EXPECT_FALSE(drovale::testing::verify_signature(r, TestKeyPair::generate().public_raw));
  }
  EXPECT_NE(sent[0].body.find("«parse»"), std::string::npos);
  // `rfind` with position 0 can match only at the start, so a result of 0 means "begins with". The
  // same form is used for the other prefix checks in these tests.
  EXPECT_EQ(sent[1].body.rfind("{\"session_id\": \"s-9\", \"tool_results\": [", 0), 0u);
}

TEST(Protocol, SignatureIsDeterministicForAGivenTime) {
  const auto keys = TestKeyPair::generate();
  // The time is an argument and not read from the clock, so two calls can be compared exactly.
  auto a = ai::make_auth_headers("id", keys.private_b64, "{}", 1734250000);
  auto b = ai::make_auth_headers("id", keys.private_b64, "{}", 1734250000);
  // Guards the indexing below, which relies on the order of the headers: the timestamp at index 1
  // and the signature at index 2.
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[1].second, "1734250000");
  EXPECT_EQ(a, b);  // Ed25519 is deterministic
  EXPECT_TRUE(drovale::testing::verify_signature(keys.public_raw, "1734250000", "{}", a[2].second));
}

// Each bad key comes with a client id, because without both credentials the request would go out
// unsigned and the key would not be looked at. No reply is queued: signing has to fail before
// anything reaches the service, which the final count of 0 confirms.
TEST(Protocol, UnusableKeysStopTheRequestBeforeSending) {
  FakeService svc;
  const std::string base = svc.url("/public/investigations");
  struct Case {
    std::string key;
    std::string kind;
  };
  // The first two keys fail as base64. The last two decode well, to 31 and 64 bytes, and fail on
  // length alone, as an Ed25519 private key is a seed of 32 bytes.
  const Case cases[] = {
      {"abc", "KeyNotDecodable"},                                            // incorrect padding
      {"a", "KeyNotDecodable"},                                              // a lone character
      {ai::base64_encode(std::string(31, 'k')), "KeyWrongLength"},
      {ai::base64_encode(std::string(64, 'k')), "KeyWrongLength"},
  };
  for (const auto& c : cases) {
    auto failure = new_session_failure(ai::investigations_url(base), "client", c.key);
    ASSERT_TRUE(failure) << c.key;
    auto payload = ai::transport_error_payload(failure, base);
    EXPECT_EQ(payload.at("code"), "DROVALE_PROTOCOL_ERROR");
    const std::string message(payload.at("message").as_string());
    EXPECT_EQ(message.rfind(c.kind + ": ", 0), 0u) << message;
    // "abc" and "a" could turn up by chance in the ordinary words of a message, so only the long
    // keys are searched for.
    if (c.key.size() > 3) {
      EXPECT_EQ(message.find(c.key), std::string::npos) << "the key leaked into the message";
    }
    // The whole context is compared, so an additional entry, such as an `http_status` for a
    // request that never had a reply, would fail here too.
    EXPECT_EQ(payload.at("context"), (json::object{{"server_url", base}, {"exc_type", c.kind}}));
  }
  EXPECT_EQ(svc.request_count(), 0u);
}

TEST(Protocol, LenientBase64) {
  const std::string seed(32, '\x5a');
  const std::string b64 = ai::base64_encode(seed);
  EXPECT_EQ(ai::base64_decode_lenient(b64), seed);
  // A line break and a space after character 20 and a line break at the end must not change the 32
  // decoded bytes.
  EXPECT_EQ(ai::base64_decode_lenient(b64.substr(0, 20) + "\n " + b64.substr(20) + "\n"), seed);  // skipped
  EXPECT_EQ(ai::base64_decode_lenient("QQ=="), "A");
  EXPECT_EQ(ai::base64_decode_lenient("QUI="), "AB");
  // Decoding ends at the padding that completes a group, so what follows it is neither decoded nor
  // refused.
  EXPECT_EQ(ai::base64_decode_lenient("QQ==garbage-after-padding"), "A");
  EXPECT_EQ(ai::base64_decode_lenient(""), "");
  // "QQ" holds 12 bits, enough for the byte "A" with 4 bits to spare, yet without its two padding
  // characters it is refused and not completed silently.
  EXPECT_THROW(ai::base64_decode_lenient("QQ"), ai::SigningError);   // missing padding
  EXPECT_THROW(ai::base64_decode_lenient("QQ="), ai::SigningError);  // short padding
  // "QUJD" is a full group that decodes to "ABC"; the single "R" after it carries only 6 bits, too
  // few for a byte.
  EXPECT_THROW(ai::base64_decode_lenient("QUJDR"), ai::SigningError);
}

// The error-reply table: what a reply outside 200-299 (or an undecodable 200) raises, and the
// payload the loop makes of what is not one of the two error kinds.
TEST(Protocol, ErrorReplies) {
  FakeService svc;
  const std::string base = svc.url("/public/investigations");
  const std::string url = ai::investigations_url(base);
  // Queues one reply and at once makes the one request that uses it up, so all cases can share the
  // service without getting each other's replies.
  auto failure_for = [&](FakeReply reply) {
    svc.enqueue(kPath, std::move(reply));
    return new_session_failure(url);
  };

  // The code AUTH_ERROR selects `DrovaleAuthError`, and the missing message and reason get
  // defaults. An exception of another type is not caught by this handler, so it leaves the test
  // body and fails the test.
  try {
    std::rethrow_exception(failure_for(FakeReply::json(json::parse(R"({"detail": {"code": "AUTH_ERROR"}})"), 401)));
  } catch (const ai::DrovaleAuthError& e) {
    EXPECT_EQ(e.reason, "unknown");
    EXPECT_EQ(e.message, "Authentication failed");
    EXPECT_STREQ(e.what(), "Authentication failed");
  }
  try {
    std::rethrow_exception(failure_for(FakeReply::json(
        json::parse(R"({"detail": {"code": "AUTH_ERROR", "message": "Bad sig", "context": {"reason": "expired"}}})"),
        403)));
  } catch (const ai::DrovaleAuthError& e) {
    EXPECT_EQ(e.reason, "expired");
    EXPECT_EQ(e.message, "Bad sig");
  }
  // The context here is a list where an object is expected. It is replaced by an empty object,
  // while the code and the message still reach the caller.
  try {
    std::rethrow_exception(failure_for(
        FakeReply::json(json::parse(R"({"detail": {"code": "QUOTA", "message": "Too many", "context": [1]}})"), 400)));
  } catch (const ai::DrovaleServerError& e) {
    EXPECT_EQ(e.code, "QUOTA");
    EXPECT_EQ(e.message, "Too many");
    EXPECT_TRUE(e.context.empty());
  }
  // Unlike an authentication error, a server error without a message gets no default text: the
  // message stays empty. The context object passes through unchanged.
  try {
    std::rethrow_exception(failure_for(
        FakeReply::json(json::parse(R"({"detail": {"code": "LIMIT", "context": {"max": 3}}})"), 429)));
  } catch (const ai::DrovaleServerError& e) {
    EXPECT_EQ(e.code, "LIMIT");
    EXPECT_EQ(e.message, "");
    EXPECT_EQ(e.context, (json::object{{"max", 3}}));
  }

  // The common beginning of each row's context, left open on purpose: every row adds its
  // `exc_type` and any status, and closes both objects itself.
  const std::string ctx = "{\"server_url\": \"" + base + "\", ";
  struct Row {
    FakeReply reply;
    std::string payload;
  };
  // Replies without a usable `detail.code`. A `detail` that is a list or has an empty code counts
  // as none, and then the status decides: 422 gives a protocol error, 500 and 502 give VLLM_ERROR.
  // The last row has a good status but a body that is not JSON, so its context has no
  // `http_status`.
  const Row rows[] = {
      {FakeReply::json(json::parse(R"({"detail": [{"loc": ["body"]}]})"), 422),
       R"({"code": "DROVALE_PROTOCOL_ERROR", "message": "Upstream returned unexpected HTTP 422", "context": )" + ctx +
           R"("exc_type": "StatusFailure", "http_status": 422}})"},
      {FakeReply::text("<html>bad gateway</html>", 502, "text/html"),
       R"({"code": "VLLM_ERROR", "message": "Upstream returned HTTP 502", "context": )" + ctx +
           R"("exc_type": "StatusFailure", "http_status": 502}})"},
      {FakeReply::json(json::parse(R"({"detail": {"code": ""}})"), 500),
       R"({"code": "VLLM_ERROR", "message": "Upstream returned HTTP 500", "context": )" + ctx +
           R"("exc_type": "StatusFailure", "http_status": 500}})"},
      {FakeReply::text("not json", 200),
       R"({"code": "DROVALE_PROTOCOL_ERROR", "message": "BodyNotJson: syntax error at offset 0", "context": )" + ctx +
           R"("exc_type": "BodyNotJson"}})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(payload_text(failure_for(row.reply), base), row.payload);
  }
}

TEST(Protocol, LongFailureDescriptionsAreCutTo200Characters) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ж";
  auto payload = ai::transport_error_payload(ai::ReplyNotJson(text), "https://x");
  const std::string message(payload.at("message").as_string());
  // The limit covers the whole message and counts characters, not bytes. The prefix "BodyNotJson:
  // " takes 13 of the 200, which leaves 187 letters of two bytes each, 374 bytes. A cut by bytes
  // could split a letter and would keep fewer of them.
  EXPECT_EQ(message, "BodyNotJson: " + std::string(text.data(), (200 - 13) * 2));
}

// Replies nest far deeper than a parser's usual default of 32, but not without bound.
TEST(Protocol, ReplyDepthIsBoundedFarBeyondUse) {
  // Gives `depth` lists inside one another, "[[[]]]" for 3. The limit itself must still decode and
  // one level more must throw, so an error by one in either direction shows.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(ai::decode_json_body(nested(ai::kMaxReplyDepth)).is_array());
  EXPECT_THROW(ai::decode_json_body(nested(ai::kMaxReplyDepth + 1)), ai::ReplyNotJson);
}

// What a reply asks of the loop, in the loop's order of precedence, and the shapes it refuses.
TEST(Protocol, RepliesReadInOrderOfPrecedence) {
  // The kind read, and for a refusal its error payload.
  auto read = [](std::string_view text) -> std::string {
    ai::Reply reply = ai::read_reply(ai::decode_json_body(text));
    if (std::holds_alternative<ai::FinalAnswer>(reply)) return "answer";
    if (const auto* step = std::get_if<ai::ToolCalls>(&reply)) return "calls " + std::to_string(step->calls.size());
    return "refusal " + json::serialize(std::get<ai::Refusal>(reply).error);
  };
  // Left open after "keys": each case appends the list of the reply's own keys and the closing
  // braces. The text has no spaces because `read` uses `json::serialize`.
  const std::string not_understood =
      R"(refusal {"code":"DROVALE_PROTOCOL_ERROR","message":"Upstream returned a response the client doesn't understand","context":{"keys":)";
  struct Case {
    std::string reply, want;
  };
  // The order is: a number out of range, `done`, a `detail` with a code, then `tool_calls`. 1e999
  // does not fit a double, so it refuses even a reply with an answer. An empty code does not count
  // as a server error, so that reply falls through to "not understood". The reply with eleven keys
  // shows that at most ten are listed: k10 is missing from the expected text.
  for (const Case& c : {
           // A number beyond range wins over everything, even a well-formed answer.
           Case{R"({"done": {"answer": "a"}, "n": 1e999})", not_understood + R"(["done","n"]}})"},
           Case{R"({"done": {"answer": "a"}, "detail": {"code": "X"}, "tool_calls": [{"name": "Read"}]})", "answer"},
           Case{R"({"detail": {"code": "QUOTA", "message": "Too many", "context": {"n": 1}}, "tool_calls": [{"name": "Read"}]})",
                R"(refusal {"code":"QUOTA","message":"Too many","context":{"n":1}})"},
           Case{R"({"detail": {"code": ""}, "a": 1})", not_understood + R"(["detail","a"]}})"},
           Case{R"({"content": "c"})", not_understood + R"(["content"]}})"},
           Case{R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10})",
                not_understood + R"(["k0","k1","k2","k3","k4","k5","k6","k7","k8","k9"]}})"},
           Case{R"({"tool_calls": []})",
                R"(refusal {"code":"DROVALE_PROTOCOL_ERROR","message":"Server response has no tool_calls","context":{}})"},
           Case{R"({"tool_calls": null})",
                R"(refusal {"code":"DROVALE_PROTOCOL_ERROR","message":"Server response has no tool_calls","context":{}})"},
           Case{R"({"tool_calls": [{"name": "Read"}, {"name": "Tree", "id": 7}]})", "calls 2"},
       }) {
    EXPECT_EQ(read(c.reply), c.want) << c.reply;
  }

  // Shape errors of the reply itself, and of one call as the loop reaches it.
  auto shape_error = [](const std::function<void()>& read) -> std::string {
    try {
      read();
    } catch (const ai::ReplyShapeError& e) {
      return e.what();
    }
    return "none";
  };
  // Cases as pairs, not bindings: a lambda may not take a structured binding in Clang 14.
  for (auto c : {
           // `std::pair{...}` turns both literals into `const char*`, so all entries have one type
           // whatever their lengths, which the braced list needs.
           std::pair{"[]", "reply is not an object"},
           std::pair{R"({"done": null})", "done is not an object"},
           std::pair{R"({"tool_calls": {"name": "Read"}})", "tool_calls is not a list"},
           // A bad call does not refuse the step: the calls before it still run.
           std::pair{R"({"tool_calls": [{"name": "Read"}, 5]})", "none"},
       }) {
    const char* text = c.first;
    EXPECT_EQ(shape_error([&] { ai::read_reply(ai::decode_json_body(text)); }), c.second) << text;
  }
  // A call is checked only when it is read by itself. The name is required and must be a text; an
  // id alone is not enough.
  for (auto c : {std::pair{"5", "a tool call is not an object"},
                 std::pair{R"({"id": "a"})", "a tool call has no name"},
                 std::pair{R"({"name": 5})", "a tool call has no name"}}) {
    const char* text = c.first;
    EXPECT_EQ(shape_error([&] { ai::read_tool_call(ai::decode_json_body(text)); }), c.second) << text;
  }
}

TEST(Protocol, RepliedAnswersAndCallsWithTheirDefaults) {
  // `done` needs none of its fields: an empty object apart from `sources` still counts as an
  // answer. A `sources` that is a text and not a list becomes an empty list.
  auto answer = std::get<ai::FinalAnswer>(ai::read_reply(ai::decode_json_body(R"({"done": {"sources": ""}})")));
  // Puts the five fields into one array, so a single comparison covers both their values and their
  // types, such as null against an empty text for `max_steps`.
  EXPECT_EQ(json::serialize(json::array{answer.answer, answer.sources, answer.confidence, answer.confidence_reasoning,
                                        answer.max_steps}),
            R"(["",[],"low","",null])");
  EXPECT_EQ(answer.forced, "");

  // Four forms of `arguments`: a text holding JSON is parsed, a text that is not JSON becomes an
  // empty object, a list is passed on as it is, and a missing value becomes an empty object. The
  // numeric id 7 turns into the text "7" and a null id into an empty one.
  auto step = std::get<ai::ToolCalls>(ai::read_reply(ai::decode_json_body(
      R"({"content": "look", "tool_calls": [{"id": 7, "name": "Read", "arguments": "{\"path\": \"a\"}"},
                                            {"id": null, "name": "Tree", "arguments": "not json"},
                                            {"name": "Tree", "arguments": [1]}, {"name": "Tree"}]})")));
  EXPECT_EQ(step.content, "look");
  ASSERT_EQ(step.calls.size(), 4u);
  std::vector<ai::ToolCall> calls;
  for (const auto& call : step.calls) calls.push_back(ai::read_tool_call(call));
  EXPECT_EQ(calls[0].id, "7");
  EXPECT_EQ(json::serialize(calls[0].arguments), R"({"path":"a"})");
  EXPECT_EQ(calls[1].id, "");
  EXPECT_EQ(json::serialize(calls[1].arguments), "{}");
  EXPECT_EQ(json::serialize(calls[2].arguments), "[1]");
  EXPECT_EQ(json::serialize(calls[3].arguments), "{}");

  EXPECT_EQ(ai::read_session_id(ai::decode_json_body(R"({"session_id": "s-1"})")), "s-1");
  EXPECT_EQ(ai::read_session_id(ai::decode_json_body(R"({"session_id": null})")), "");
  // Stricter than the id of a tool call: a number is refused here and not converted to text, while
  // null still reads as "no session".
  EXPECT_THROW(ai::read_session_id(ai::decode_json_body(R"({"session_id": 5})")), ai::ReplyShapeError);
}

TEST(Protocol, UnreachableAndTimeoutPayloads) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(drovale::testing::unused_port()) + "/public/investigations";
  EXPECT_EQ(payload_text(new_session_failure(ai::investigations_url(dead)), dead),
            R"({"code": "DROVALE_UNREACHABLE", "message": "Cannot reach )" + dead +
                R"(", "context": {"server_url": ")" + dead + R"(", "exc_type": "ConnectionRefused"}})");

  FakeService svc;
  svc.enqueue(kPath, FakeReply::json(json::object{}).after(60s));  // never within the test
  const std::string base = svc.url("/public/investigations");
  // The client gives up after 200 ms, but the payload still says 600 seconds: that figure does not
  // follow the timeout given to the client.
  EXPECT_EQ(payload_text(new_session_failure(ai::investigations_url(base), "", "", 200ms), base),
            R"({"code": "DROVALE_TIMEOUT", "message": "Server did not respond within 600s", "context": {"server_url": ")" +
                base + R"(", "exc_type": "ReceiveTimeout", "timeout_sec": 600}})");

  // Passes the URL directly, without `investigations_url`. The message names the URL that was
  // requested, slash included, while the context shows the base.
  EXPECT_EQ(payload_text(new_session_failure("not a url/"), "not a url"),
            R"({"code": "DROVALE_PROTOCOL_ERROR", "message": "InvalidUrl: invalid URL 'not a url/': mismatch", "context": {"server_url": "not a url", "exc_type": "InvalidUrl"}})");
}

TEST(Protocol, HttpsWithTheTestCertificate) {
  // The process id keeps test processes that run at the same time from writing into each other's
  // certificates.
  const auto dir = std::filesystem::temp_directory_path() / ("drovale-proto-tls-" + std::to_string(::getpid()));
  auto trusted = drovale::testing::TestCertificates::generate(dir / "trusted");
  auto stranger = drovale::testing::TestCertificates::generate(dir / "stranger", "Stranger CA");
  auto svc = FakeService::https(trusted);
  svc->enqueue(kPath, FakeReply::json(json::object{{"session_id", "tls"}}));
  const std::string base = svc->url("/public/investigations");

  drovale::test::set_env("SSL_CERT_FILE", trusted.ca_file);
  EXPECT_EQ(new_session(ai::investigations_url(base), "q").at("session_id"), "tls");
  // The same server, now checked against an authority that did not issue its certificate.
  // `new_session` makes a new client each time, and the changed variable has to take effect with
  // that client.
  drovale::test::set_env("SSL_CERT_FILE", stranger.ca_file);
  auto payload = ai::transport_error_payload(new_session_failure(ai::investigations_url(base)), base);
  // The environment belongs to the whole process, so the variable is removed as soon as the last
  // connection has been tried; later tests would otherwise inherit it.
  drovale::test::unset_env("SSL_CERT_FILE");
  EXPECT_EQ(payload.at("code"), "DROVALE_UNREACHABLE");
  EXPECT_EQ(payload.at("context").at("exc_type"), "TlsFailure");
  // Only the first session counts as a request: the second one ended in the TLS handshake, before
  // any HTTP was sent.
  EXPECT_EQ(svc->request_count(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(Protocol, BaseUrls) {
  // `base_url` removes all the slashes at the end and `investigations_url` adds exactly one back,
  // so the request path is the same however the setting was typed.
  json::object settings{{"drovale_server_url", "https://h.example:8443/public/investigations///"}};
  EXPECT_EQ(ai::base_url(settings, false), "https://h.example:8443/public/investigations");
  EXPECT_EQ(ai::investigations_url(ai::base_url(settings, false)), "https://h.example:8443/public/investigations/");
  // Null, an empty text and a default-constructed value, which is null as well, all count as "not
  // set". The second argument then decides between an empty result and the built-in https address.
  for (json::value empty : {json::value(nullptr), json::value(""), json::value()}) {
    json::object s{{"drovale_server_url", empty}};
    EXPECT_EQ(ai::base_url(s, false), "");
    EXPECT_EQ(ai::base_url(s, true).rfind("https://", 0), 0u);
    EXPECT_TRUE(ai::base_url(s, true).ends_with("/public/investigations"));
  }
  EXPECT_EQ(ai::base_url(json::object{}, false), "");

}

TEST(Protocol, RatingForward) {
  FakeService svc;
  const auto keys = TestKeyPair::generate();
  // `forward_rating` returns an empty optional when the rating was sent and a description of the
  // failure otherwise.
  auto forward = [&](json::object settings) {
    return run_sync(ai::forward_rating(std::move(settings), "sess", 4, "хорошо", "me@x"));
  };

  svc.enqueue("/api/rate", FakeReply::text("boom", 500));
  // Even a 500 counts as forwarded, so success says only that the request went out. The two
  // slashes at the end of the address are cut before "/rate" is added, otherwise the request would
  // miss this path.
  EXPECT_EQ(forward({{"drovale_server_url", svc.url("/api//")}}), std::nullopt);  // reply never read
  EXPECT_EQ(forward({{"drovale_server_url", svc.url("/api")},
                     {"client_id", "cid"},
                     {"client_private_key", keys.private_b64}}),
            std::nullopt);
  auto sent = svc.requests_to("/api/rate");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "{\"session_id\": \"sess\", \"rating\": 4, \"comment\": \"хорошо\", \"contact\": \"me@x\"}");
  EXPECT_FALSE(sent[0].header("X-Signature"));
  EXPECT_TRUE(drovale::testing::verify_signature(sent[1], keys.public_raw));

  // Failures come back as descriptions, never as exceptions.
  EXPECT_TRUE(forward({}).has_value());
  // "!!" is not a usable key, so signing fails before a request is made.
  EXPECT_TRUE(forward({{"drovale_server_url", svc.url("/api")}, {"client_id", "c"}, {"client_private_key", "!!"}})
                  .has_value());
  EXPECT_TRUE(forward({{"drovale_server_url", "http://127.0.0.1:" + std::to_string(drovale::testing::unused_port())}})
                  .has_value());
  // Still the two requests from the start of the test: none of the three failures reached the
  // service.
  EXPECT_EQ(svc.requests_to("/api/rate").size(), 2u);
}
