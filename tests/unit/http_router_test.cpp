// The dispatcher (matching, parameters, error rendering), the guard, static-file confinement,
// and the socket server with a streamed response, in process.
#include "backend/http/dispatch.hpp"
#include "backend/http/guard.hpp"
#include "backend/http/records.hpp"
#include "backend/http/server.hpp"
#include "backend/http/static_files.hpp"
#include "backend/platform/utf8_path.hpp"
#include "tests/support/server_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace drovale::http {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// The record for the typed route registered below, used both as request body and as answer, so a
// single member is enough to see reading, changing and writing back.
struct Echo {
  std::string text;
};
// Boost.Describe sees only the members listed here, so a field added to the struct but not to this
// list stays invisible to code that walks the description.
BOOST_DESCRIBE_STRUCT(Echo, (), (text))

Response run(const Dispatcher& d, std::string method, std::string target, std::string body = {}) {
  // A private io_context per call makes the coroutine synchronous for the test: ioc.run() comes
  // back once the spawned work is finished, while req is still alive on this stack.
  asio::io_context ioc;
  Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.body = std::move(body);
  req.headers = {{"host", "127.0.0.1:7777"}};
  std::optional<Response> out;
  // An exception that escapes handle() is rethrown from this completion handler and so leaves
  // through ioc.run(). After a normal return, out is therefore set and can be dereferenced.
  asio::co_spawn(ioc, d.handle(req), [&](std::exception_ptr e, Response r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  ioc.run();
  return std::move(*out);
}

// A request and the answer it must get: its status and its body as JSON.
struct RouteCase {
  const char* method;
  const char* target;
  int status;
  const char* body;
};

// Both bodies are parsed before comparison, so key order and spacing do not matter, but a body
// that is not JSON makes parse throw. The method and target are attached to each expectation
// because all cases share the same two lines.
void expect_answers(const Dispatcher& d, std::initializer_list<RouteCase> cases) {
  for (const auto& c : cases) {
    Response res = run(d, c.method, c.target);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(bj::parse(res.body), bj::parse(c.body)) << c.method << " " << c.target;
  }
}

// A handler answering its route name and the parameters it received.
Handler named(std::string name) {
  // The captured name lives in the closure and not in the coroutine frame, so the closure must
  // outlive the awaitable it returns.
  return [name](Request& req) -> asio::awaitable<Response> {
    bj::object o{{"route", name}};
    // Visiting the variant keeps the parameter's type in the JSON: an integer chat_id shows as 12,
    // a string one would show as "12". A parameter named "route" would overwrite the route name
    // set above.
    for (const auto& [k, v] : req.params) o[k] = std::visit([](const auto& x) { return bj::value(x); }, v);
    co_return Response::json(o);
  };
}

// Gives each test a fresh router, a dispatcher over it and a list of reported failures. Most
// routes answer through named(), so a test can tell from the body which route was chosen and what
// it was given.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.add({.method = "GET", .path = "/api/chats/unrated", .name = "unrated"}, named("unrated"));
    // No type or place is given for chat_id, and the tests rely on the defaults: an integer taken
    // from the path.
    r.add({.method = "GET",
           .path = "/api/chats/{chat_id}",
           .name = "get_chat",
           .params = {{.name = "chat_id"}}},
          named("get_chat"));
    r.add({.method = "DELETE", .path = "/api/chats/{chat_id}", .name = "delete_chat", .params = {{.name = "chat_id"}}},
          named("delete_chat"));
    // Covers three kinds of query parameter: q must be present and hold at least one character,
    // limit becomes 20 when absent, and exact may be absent with no default to replace it.
    r.add({.method = "GET",
           .path = "/api/search",
           .name = "search",
           .params = {{.name = "q", .in = Param::In::query, .type = Param::Type::string, .min_length = 1},
                      {.name = "limit", .in = Param::In::query, .required = false, .default_value = std::int64_t{20}},
                      {.name = "exact", .in = Param::In::query, .type = Param::Type::boolean, .required = false}}},
          named("search"));
    // This lambda has no co_return, so it is a plain function that throws while being called,
    // before an awaitable exists. The dispatcher has to catch failures from the call itself, not
    // just from awaiting the result.
    r.add({.method = "GET", .path = "/api/fail", .name = "fail"},
          [](Request&) -> asio::awaitable<Response> { throw std::runtime_error("boom"); });
    // Also throws during the call, but with a status and a JSON detail of its own, which must
    // reach the client where the text of a runtime_error must not.
    r.add({.method = "GET", .path = "/api/refuse", .name = "refuse"}, [](Request&) -> asio::awaitable<Response> {
      throw HttpError(409, bj::object{{"code", "CHAT_BUSY"}, {"message", "busy"}});
    });
    // The template arguments name the body record and the answer record. The handler gets an Echo
    // already parsed, and its result is sent with status 201 instead of the usual 200.
    add_route<Echo, Echo>(r, {.method = "POST", .path = "/api/echo", .name = "echo", .status = 201},
                          [](Request&, Echo& e) -> asio::awaitable<Echo> {
                            e.text += "!";
                            co_return e;
                          });
    // The rest parameter is not listed in params, yet it reaches the handler as a string that may
    // contain slashes.
    r.add({.method = "GET", .path = "/files/{rest:path}", .name = "files"}, named("files"));
    // Optional and without a default, so a name missing from the query is also missing from the
    // handler's answer instead of appearing as an empty string.
    const auto text = [](const char* name) {
      return Param{.name = name, .in = Param::In::query, .type = Param::Type::string, .required = false};
    };
    r.add({.method = "GET", .path = "/api/query", .name = "query", .params = {text("a"), text("b")}}, named("query"));
    // The callback stores the text of unexpected exceptions in the fixture, where a test can
    // compare it with what the client was told.
    d = std::make_unique<Dispatcher>(r, [this](const Request&, const std::string& what) { failures.push_back(what); });
  }
  Router r;
  std::unique_ptr<Dispatcher> d;
  std::vector<std::string> failures;
};

// The cases separate two failures: "/api/chats/abc" fits the route and then fails integer
// conversion, giving 422, while "/api/chats" has no segment for the parameter and gives 404. HEAD
// is served by the GET route and still carries a body at this level. An empty target and "*" must
// end in an ordinary 404.
TEST_F(RouterTest, MatchesInOrderWithTypedPathParameters) {
  expect_answers(*d, {
      {"GET", "/api/chats/unrated", 200, R"({"route":"unrated"})"},  // declared before {chat_id}
      {"GET", "/api/chats/12", 200, R"({"route":"get_chat","chat_id":12})"},
      {"DELETE", "/api/chats/12", 200, R"({"route":"delete_chat","chat_id":12})"},
      {"HEAD", "/api/chats/12", 200, R"({"route":"get_chat","chat_id":12})"},
      {"GET", "/api/chats/abc", 422,
       R"({"detail":[{"type":"int_parsing","loc":["path","chat_id"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"abc"}]})"},
      {"GET", "/files/a/b%20c.txt", 200, R"({"route":"files","rest":"a/b c.txt"})"},
      {"GET", "/nothing", 404, R"({"detail":"Not Found"})"},
      {"GET", "/api/chats", 404, R"({"detail":"Not Found"})"},
      {"GET", "", 404, R"({"detail":"Not Found"})"},
      {"OPTIONS", "*", 404, R"({"detail":"Not Found"})"},
  });
}

// A literal segment wins over a parameter whatever the declaration order, so no literal path is
// shadowed by a parameter route declared before it; among equals the first declared serves.
TEST(RouterOrder, LiteralSegmentWinsOverAParameterDeclaredBefore) {
  // A router of its own, because the fixture declares the literal route first and so could not
  // show that declaration order is overruled.
  Router r;
  const Param id{.name = "chat_id"};
  const auto text = [](const char* name) { return Param{.name = name, .type = Param::Type::string}; };
  r.add({.method = "GET", .path = "/api/chats/{chat_id}", .name = "get_chat", .params = {id}}, named("get_chat"));
  r.add({.method = "DELETE", .path = "/api/chats/{chat_id}", .name = "delete_chat", .params = {id}}, named("delete_chat"));
  r.add({.method = "GET", .path = "/api/chats/unrated", .name = "unrated"}, named("unrated"));
  // Overlaps with get_chat on "/api/chats/active": this route is literal in the third segment,
  // get_chat in the second. The earlier segment decides, so get_chat is chosen and then rejects
  // "active" as an integer.
  r.add({.method = "GET", .path = "/api/{group}/active", .name = "group_active", .params = {text("group")}},
        named("group_active"));
  r.add({.method = "GET", .path = "/api/chats/{chat_id}/busy", .name = "busy", .params = {id}}, named("busy"));
  // Declared ahead of the two single-segment routes on purpose. "/files/a.txt" must still go to
  // {name}, and "/files/a/b.txt" comes here because {name} cannot span a slash.
  r.add({.method = "GET", .path = "/files/{rest:path}", .name = "files"}, named("files"));
  r.add({.method = "GET", .path = "/files/{name}", .name = "file", .params = {text("name")}}, named("file"));
  // Same shape as the route before it, differing just in the parameter's name, so the answer shows
  // which of two equals was used.
  r.add({.method = "GET", .path = "/files/{other}", .name = "file_again", .params = {text("other")}}, named("file_again"));
  Dispatcher d(r);
  expect_answers(d, {
      {"GET", "/api/chats/unrated", 200, R"({"route":"unrated"})"},
      {"HEAD", "/api/chats/unrated", 200, R"({"route":"unrated"})"},
      {"GET", "/api/chats/7", 200, R"({"route":"get_chat","chat_id":7})"},
      {"GET", "/api/chats/7/busy", 200, R"({"route":"busy","chat_id":7})"},
      // The first segment where the two differ decides: "chats" is literal in get_chat.
      {"GET", "/api/chats/active", 422,
       R"({"detail":[{"type":"int_parsing","loc":["path","chat_id"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"active"}]})"},
      {"GET", "/api/projects/active", 200, R"({"route":"group_active","group":"projects"})"},
      // A parameter beats a rest of path; of two equal routes the first declared serves.
      {"GET", "/files/a.txt", 200, R"({"route":"file","name":"a.txt"})"},
      {"GET", "/files/a/b.txt", 200, R"({"route":"files","rest":"a/b.txt"})"},
      // Only a route of the request's method serves: another method's literal takes nothing.
      {"DELETE", "/api/chats/unrated", 422,
       R"({"detail":[{"type":"int_parsing","loc":["path","chat_id"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"unrated"}]})"},
      {"PUT", "/api/chats/unrated", 405, R"({"detail":"Method Not Allowed"})"},
  });
  // 405 names the methods of the first declared route of that path.
  Response wrong = run(d, "PUT", "/api/chats/unrated");
  // Asserted rather than expected, since the next line indexes the vector and would read past its
  // end if no header were there.
  ASSERT_EQ(wrong.headers.size(), 1u);
  EXPECT_EQ(wrong.headers[0], (std::pair<std::string, std::string>{"Allow", "GET, HEAD"}));
}

// The path fits both the GET and the DELETE route of the fixture, but Allow is taken from the GET
// route, declared first, so DELETE is not listed.
TEST_F(RouterTest, WrongMethodOnAKnownPathIs405WithAllow) {
  Response res = run(*d, "PUT", "/api/chats/5");
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(bj::parse(res.body), bj::parse(R"({"detail":"Method Not Allowed"})"));
  ASSERT_EQ(res.headers.size(), 1u);
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Allow", "GET, HEAD"}));
}

// The query string must survive the redirect, and the target is absolute, built from the Host
// header that run() sends.
TEST_F(RouterTest, TrailingSlashRedirectsToTheDeclaredPath) {
  Response res = run(*d, "GET", "/api/chats/unrated/?x=1");
  EXPECT_EQ(res.status, 307);
  ASSERT_EQ(res.headers.size(), 1u);
  EXPECT_EQ(res.headers[0].second, "http://127.0.0.1:7777/api/chats/unrated?x=1");
  // The Location names the path that matched, whatever escapes or raw bytes were sent.
  const std::pair<const char*, const char*> cases[] = {
      {"/api/chats/unrated%2F", "/api/chats/unrated"},
      {"/api/chats/%75nrated/", "/api/chats/unrated"},
      {"/api/chats/п/", "/api/chats/%D0%BF"},
  };
  // "%2F" decodes to a slash and so counts as a trailing one, "%75" is a plain "u", and "п" is
  // written back as its UTF-8 bytes D0 BF. The last case also shows that the redirect comes before
  // parameter conversion: "п" is no integer, yet the answer is 307 and not 422.
  for (const auto& [target, path] : cases) {
    res = run(*d, "GET", target);
    ASSERT_EQ(res.status, 307) << target;
    EXPECT_EQ(res.headers[0].second, std::string("http://127.0.0.1:7777") + path) << target;
  }
}

TEST_F(RouterTest, QueryParametersAreTypedDefaultedAndRequired) {
  Response ok = run(*d, "GET", "/api/search?q=a+b%21&exact=true");
  // In a query "+" becomes a space and "%21" becomes "!", so q is "a b!". exact arrives as a JSON
  // boolean and limit as the default number 20.
  EXPECT_EQ(bj::parse(ok.body), bj::parse(R"({"route":"search","exact":true,"limit":20,"q":"a b!"})"));
  Response missing = run(*d, "GET", "/api/search?limit=x");
  EXPECT_EQ(missing.status, 422);
  // Both problems are reported in one answer. JSON arrays compare in order, so the errors must
  // follow the order in which the parameters were declared.
  EXPECT_EQ(bj::parse(missing.body), bj::parse(R"({"detail":[
    {"type":"missing","loc":["query","q"],"msg":"Field required","input":null},
    {"type":"int_parsing","loc":["query","limit"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"x"}]})"));
  Response empty = run(*d, "GET", "/api/search?q=");
  EXPECT_EQ(empty.status, 422);
  // "q=" is present but empty, so it fails the minimum length of 1 and is not reported as missing.
  EXPECT_EQ(bj::parse(empty.body).at("detail").as_array()[0].at("type"), "string_too_short");
}

// A query is split at "&" and "=" first and decoded afterwards: "a=x%26y%3Dz&b=1" gives two pairs,
// and then a becomes "x&y=z". The "+" has to be turned into a space before escapes are decoded, or
// "1+2%2B3" would lose its real plus sign. Paths go the other way, decoded first and split into
// segments later.
TEST_F(RouterTest, PathAndQueryAreDecodedLikeBrowsersSendThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"/api/query?a=x%26y%3Dz&b=1", R"({"a":"x&y=z","b":"1"})"},  // escaped separators are data
      {"/api/query?a=1+2%2B3", R"({"a":"1 2+3"})"},
      {"/files/a+b%2Fc", R"({"rest":"a+b/c"})"},  // '+' is itself in a path
      {"/api/query?a=100%&b=%zz%41", R"({"a":"100%","b":"%zzA"})"},  // invalid escapes stay as they are
      {"/api/query?a=%4&b=%", R"({"a":"%4","b":"%"})"},
      {"/files/%zz/%41%2", R"({"rest":"%zz/A%2"})"},
      {"/api/query?=x&&a=1&a=2&b", R"({"a":"2","b":""})"},  // empty names ignored, the last wins
      {"/api/query?a=%D0%BF%D1%83&b=%20", R"({"a":"пу","b":" "})"},
      {"/api/query?a=пу{|}&b=%41", R"({"a":"пу{|}","b":"A"})"},  // raw bytes a URL parser refuses
      {"/files/п%20x", R"({"rest":"п x"})"},
  };
  for (const auto& [target, params] : cases) {
    Response res = run(*d, "GET", target);
    ASSERT_EQ(res.status, 200) << target;
    bj::object got = bj::parse(res.body).as_object();
    // The route name is dropped so that the table lists parameters alone and can mix two routes.
    got.erase("route");
    EXPECT_EQ(got, bj::parse(params)) << target;
  }
  // Decoded before matching: an escaped '/' separates segments as a plain one does.
  EXPECT_EQ(run(*d, "GET", "/api/chats/1%2F2").status, 404);
  // "%31%32" is "12" once decoded, and the integer conversion sees the decoded text.
  EXPECT_EQ(bj::parse(run(*d, "GET", "/api/chats/%31%32").body), bj::parse(R"({"route":"get_chat","chat_id":12})"));
}

TEST_F(RouterTest, TypedRouteReadsTheBodyAndAnswersTheRecord) {
  // The added "!" proves that the handler ran between parsing the body and writing the answer.
  Response ok = run(*d, "POST", "/api/echo", R"({"text":"hi"})");
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(bj::parse(ok.body), bj::parse(R"({"text":"hi!"})"));
  Response bad = run(*d, "POST", "/api/echo", R"({"text":1})");
  EXPECT_EQ(bad.status, 422);
  // Checks where the error lies and not its wording: the location starts with "body" and then
  // names the field of the wrong type.
  EXPECT_EQ(bj::parse(bad.body).at("detail").as_array()[0].at("loc"), bj::parse(R"(["body","text"])"));
}

// The refusal runs first, so if an HttpError were reported as a failure, its entry would stand
// before "boom" in the list compared at the end. The text "boom" goes to the callback, while the
// client gets a fixed sentence.
TEST_F(RouterTest, HttpErrorIsDetailAndOtherFailuresArePlain500) {
  Response refused = run(*d, "GET", "/api/refuse");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(bj::parse(refused.body), bj::parse(R"({"detail":{"code":"CHAT_BUSY","message":"busy"}})"));
  Response failed = run(*d, "GET", "/api/fail");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Internal Server Error");
  EXPECT_EQ(failed.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(failures, (std::vector<std::string>{"boom"}));
}

TEST(Guard, LoopbackHostNames) {
  for (const char* host : {"localhost", "LOCALHOST:7777", "127.0.0.1", "127.0.0.1:80", "127.255.0.9:1", "[::1]",
                           "[::1]:7777"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"", "example.com", "localhost.evil.com", "127.0.0.1.evil.com", "128.0.0.1", "127.0.0",
                           "127.0.0.256", "[::2]", "::1", "localhost:abc", "[::1]x", "0.0.0.0", "10.0.0.1:7777"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(Guard, ForeignOriginRefusedExceptForGetAndHead) {
  struct Case {
    const char* method;
    // nullopt means that the header is not sent at all, which is a different case from sending an
    // empty one.
    std::optional<std::string> host, origin;
    bool refused;
  };
  const Case cases[] = {
      {"GET", "127.0.0.1:7777", std::nullopt, false},
      {"GET", "evil.com", std::nullopt, true},
      {"GET", std::nullopt, std::nullopt, true},
      {"GET", "127.0.0.1:7777", "http://evil.com", false},
      {"HEAD", "127.0.0.1:7777", "http://evil.com", false},
      {"POST", "127.0.0.1:7777", "http://evil.com", true},
      {"PUT", "127.0.0.1:7777", "null", true},
      {"DELETE", "127.0.0.1:7777", "http://localhost:7777", true},
      {"POST", "127.0.0.1:7777", "http://127.0.0.1:7777", false},
      {"POST", "localhost:7777", "http://LOCALHOST:7777", false},
      {"POST", "127.0.0.1:7777", std::nullopt, false},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    if (c.host) req.headers.emplace_back("host", *c.host);
    if (c.origin) req.headers.emplace_back("origin", *c.origin);
    auto refusal = check_guard(req);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.method << " " << c.host.value_or("-") << " " << c.origin.value_or("-");
    // An empty optional means the request may go on, so there is a status to check just in the
    // refused cases.
    if (refusal) {
      EXPECT_EQ(refusal->status, 403);
    }
  }
}

// Builds a served folder "assets" beside a folder "outside". The file in "outside" really exists,
// so refusing it shows confinement and not merely a failed lookup.
TEST(StaticFiles, NoPathLeavesTheFolder) {
  fs::path root = testing::make_temp_dir();
  fs::create_directories(root / "assets" / "sub");
  fs::create_directories(root / "outside");
  // The temporary stream is closed at the end of its statement, so the file is complete on disk
  // before it is resolved.
  std::ofstream(root / "assets" / "app.js") << "js";
  std::ofstream(root / "assets" / "sub" / "x.css") << "css";
  std::ofstream(root / "outside" / "secret.txt") << "secret";
  // A name outside every code page: the request's UTF-8 must reach the file system whole.
  std::ofstream(root / "assets" / platform::utf8_path("файл 字.js")) << "js";
  fs::path assets = root / "assets";

  // Compared with the canonical path because the temporary directory may itself be reached through
  // a link.
  EXPECT_EQ(resolve_inside(assets, "app.js"), fs::canonical(assets / "app.js"));
  EXPECT_EQ(resolve_inside(assets, "sub/x.css"), fs::canonical(assets / "sub" / "x.css"));
  EXPECT_EQ(resolve_inside(assets, "файл 字.js"), fs::canonical(assets / platform::utf8_path("файл 字.js")));
  // "sub" and the empty string name existing folders inside the root and are refused as well,
  // since a folder cannot be served as a file. With backslashes the name is a path on Windows and
  // an ordinary, absent file name elsewhere.
  for (const char* escape : {"../outside/secret.txt", "sub/../../outside/secret.txt", "..\\outside\\secret.txt",
                             "/etc/passwd", "/outside/secret.txt", "sub", "", "missing.js"})
    EXPECT_FALSE(resolve_inside(assets, escape)) << escape;

  // The error_code overload reports failure without throwing, which lets each platform below
  // decide what a failure means.
  std::error_code no_links;
  fs::create_symlink(root / "outside" / "secret.txt", root / "assets" / "link.txt", no_links);
  if (!no_links) fs::create_symlink(root / "assets" / "app.js", root / "assets" / "inner-link.js", no_links);
#if defined(_WIN32)
  // Cleans up first, because GTEST_SKIP returns from the test and the removal at its end would not
  // be reached.
  if (no_links) {
    fs::remove_all(root);
    GTEST_SKIP() << "symbolic links need a privilege (or Wine's support) that this run lacks";
  }
#else
  ASSERT_FALSE(no_links) << no_links.message();
#endif
  // A link is judged by where it leads: this one points to a file within the folder and is
  // accepted, while the next leads out of it and is refused, although both links lie in "assets".
  EXPECT_TRUE(resolve_inside(assets, "inner-link.js"));
  EXPECT_FALSE(resolve_inside(assets, "link.txt"));
  fs::remove_all(root);
}

// The extension is matched without regard to case, text types carry a charset, and a name with no
// extension falls back to plain text.
TEST(StaticFiles, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("a.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("a.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("a.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("a.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("noext"), "text/plain; charset=utf-8");
}

// The socket server on a thread of its own, with a route whose body waits for the test.
class StreamingServer : public ::testing::Test {
 protected:
  // Routes are registered and the server is listening and started before the thread exists, so
  // this setup needs no locking. The order also matters because ioc.run() returns at once when
  // there is no work.
  void SetUp() override {
    router.add({.method = "GET", .path = "/stream", .name = "stream"}, [this](Request&) -> asio::awaitable<Response> {
      // The source is called once per chunk and each call is a new coroutine, so the position has
      // to live outside it. A call operator that is not mutable could not change a captured int,
      // but it can change what the shared pointer refers to.
      auto step = std::make_shared<int>(0);
      co_return Response::event_stream([this, step]() -> asio::awaitable<std::optional<std::string>> {
        int n = (*step)++;
        if (n == 0) co_return std::string("event: one\ndata: {}\n\n");
        if (n == 1) {
          // The second chunk only once the test has seen the first one.
          asio::steady_timer timer(co_await asio::this_coro::executor);
          // Waits on a timer in 5 ms steps instead of blocking, because a single thread runs the
          // io_context and blocking it would also hold up the sending of the first chunk.
          while (!release) {
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
          }
          co_return std::string("event: two\ndata: {}\n\n");
        }
        // An empty optional ends the stream.
        co_return std::nullopt;
      });
    });
    router.add({.method = "POST", .path = "/echo", .name = "echo"}, [](Request& req) -> asio::awaitable<Response> {
      co_return Response::text(req.body);
    });
    dispatcher = std::make_unique<Dispatcher>(router);
    server = std::make_unique<Server>(ioc, *dispatcher);
    // Port 0 lets the system choose a free port, and listen() returns the one chosen, so test runs
    // do not compete for a fixed number.
    port = server->listen("127.0.0.1", 0);
    server->start();
    thread = std::thread([this] { ioc.run(); });
  }
  void TearDown() override {
    // Posted so that the server is stopped on the thread that runs it. ioc.stop() then makes run()
    // return even if a stream is still waiting for release.
    asio::post(ioc, [this] { server->stop(); ioc.stop(); });
    // Must come before the members are destroyed: the thread uses them, and destroying a joinable
    // std::thread terminates the program.
    thread.join();
  }
  asio::io_context ioc;
  Router router;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  std::thread thread;
  // Atomic because the test's thread sets it while the server's thread polls it.
  std::atomic<bool> release{false};
};

// If chunks were collected until the source ended, the first read could not succeed, because the
// source does not end before release is set.
TEST_F(StreamingServer, ChunksArriveAsTheyAreProduced) {
  testing::HttpStream s(port, "GET", "/stream");
  EXPECT_EQ(s.status(), 200);
  EXPECT_EQ(s.header("content-type"), "text/event-stream");
  EXPECT_EQ(s.header("transfer-encoding"), "chunked");
  // The first frame is readable while the source still holds back the second.
  EXPECT_EQ(s.read_until("\n\n"), "event: one\ndata: {}\n\n");
  release = true;
  // read_all() gives the body from its beginning, so the frame already read appears again.
  EXPECT_EQ(s.read_all(), "event: one\ndata: {}\n\nevent: two\ndata: {}\n\n");
}

// The limit is inclusive: a body of 1048576 bytes is echoed whole, and one more byte gives 413.
TEST_F(StreamingServer, BodyLimitAndKeepAliveBasics) {
  auto ok = testing::http_request(port, "POST", "/echo", {}, std::string(1024 * 1024, 'a'));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), 1024u * 1024u);
  auto big = testing::http_request(port, "POST", "/echo", {}, std::string(1024 * 1024 + 1, 'a'));
  EXPECT_EQ(big.status, 413);
  // release is never set in this test, so the answer must not depend on the stream running to its
  // end.
  auto head = testing::http_request(port, "HEAD", "/stream");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

}  // namespace
}  // namespace drovale::http
