// The outgoing HTTP client against the fake service: exact bytes, replies, failure kinds, TLS.
#include "backend/http/client/client.hpp"
#include "backend/platform/utf8_path.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using drovale::http::client::Client;
using drovale::http::client::ErrorKind;
using drovale::http::client::Headers;
using drovale::http::client::Reply;
using drovale::http::client::TransportError;
using drovale::testing::FakeReply;
using drovale::testing::FakeService;
using drovale::testing::run_sync;

namespace {

// Runs one request to its end on a Client of its own, so no connection carries over between calls.
// The strings and headers are parameters of the coroutine, not captures, so its frame owns them
// across every suspension. A TransportError comes out of run_sync to the caller, which
// failure_kind relies on.
Reply post(const std::string& url, std::string body, Headers headers = {}, std::chrono::milliseconds timeout = 5s) {
  return run_sync([](std::string url, std::string body, Headers headers,
                     std::chrono::milliseconds timeout) -> boost::asio::awaitable<Reply> {
    Client client(timeout);
    co_return co_await client.post_json(url, std::move(body), std::move(headers));
  }(url, std::move(body), std::move(headers), timeout));
}

// Catches only TransportError; another exception escapes and fails the test by itself. If the
// request succeeds, the failure is recorded and bad_reply returned, a kind that no test here
// expects, so it cannot pass for the right answer.
ErrorKind failure_kind(const std::string& url, std::chrono::milliseconds timeout = 5s, Headers headers = {}) {
  try {
    post(url, "{}", std::move(headers), timeout);
  } catch (const TransportError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no failure for " << url;
  return ErrorKind::bad_reply;
}

#if defined(_WIN32)
int process_id() { return ::_getpid(); }
void set_env(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
// For _putenv_s an empty value removes the variable, which matches unsetenv on the other side.
void unset_env(const char* name) { ::_putenv_s(name, ""); }
#else
int process_id() { return ::getpid(); }
void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unset_env(const char* name) { ::unsetenv(name); }
#endif

// Clears what an earlier run with the same process id left and returns a path that does not exist
// yet. The id keeps test processes running at the same time apart.
std::filesystem::path temp_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(process_id()));
  std::filesystem::remove_all(dir);
  return dir;
}

}  // namespace

TEST(HttpClient, PostsTheExactBytesAndReadsTheReply) {
  FakeService svc;
  FakeReply scripted = FakeReply::text("{\"ok\": 1}", 201, "application/json");
  scripted.headers.emplace_back("X-Extra", "yes");
  svc.enqueue("/api/x", scripted);
  // The spacing and the 1.0 would show a client that parsed the JSON and wrote it anew. The
  // non-ASCII letters make the byte count differ from the letter count, so Content-Length below
  // has to count bytes.
  const std::string body = "{\"q\": \"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\", \"n\": 1.0}";

  Reply reply = post(svc.url("/api/x?a=1"), body, {{"X-Client-ID", "c-1"}});

  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "{\"ok\": 1}");
  // The service sent X-Extra, so the lookup must ignore case.
  EXPECT_EQ(reply.header("x-extra"), "yes");
  auto sent = svc.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/x?a=1");
  EXPECT_EQ(sent[0].body, body);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(body.size()));
  // The port belongs in Host because it is not the default one for http.
  EXPECT_EQ(sent[0].header("Host"), "127.0.0.1:" + std::to_string(svc.port()));
  EXPECT_EQ(sent[0].header("X-Client-ID"), "c-1");
}

TEST(HttpClient, OneClientSendsSeveralRequestsAndReadsLargeReplies) {
  FakeService svc;
  const std::string big(5 * 1024 * 1024, 'x');
  svc.on("/big", [&](const auto&) { return FakeReply::text(big); });
  // A GET, a POST and a GET share one Client. Each 5 MiB body has to be read to its end, or on a
  // kept connection the rest of it would be taken for the start of the next answer.
  auto [first, second, third] = run_sync([](std::string url) -> boost::asio::awaitable<std::tuple<Reply, Reply, Reply>> {
    Client client(5s);
    Reply a = co_await client.get(url);
    Reply b = co_await client.post_json(url, "{}");
    Reply c = co_await client.get(url);
    co_return std::tuple{std::move(a), std::move(b), std::move(c)};
  }(svc.url("/big")));
  EXPECT_EQ(first.body.size(), big.size());
  EXPECT_EQ(second.body, big);
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(svc.request_count(), 3u);
}

// The service closes a kept-alive connection while it is idle: the next request goes out again
// on a fresh connection instead of failing.
TEST(HttpClient, IdleConnectionClosedByThePeerIsReplaced) {
  FakeService svc;
  FakeReply first = FakeReply::text("one");
  // The first answer still arrives whole; only then does the service close, with no request under
  // way.
  first.close_after_answer = true;
  svc.enqueue("/k", first);
  svc.enqueue("/k", FakeReply::text("two"));
  auto [a, b] = run_sync([](std::string url) -> boost::asio::awaitable<std::pair<Reply, Reply>> {
    Client client(5s);
    Reply one = co_await client.get(url);
    // The timer runs on the coroutine's own executor, so waiting suspends the coroutine and leaves
    // the event loop free to run.
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, 100ms);
    co_await pause.async_wait(boost::asio::use_awaitable);  // lets the close arrive
    Reply two = co_await client.post_json(url, "{}");
    co_return std::pair{std::move(one), std::move(two)};
  }(svc.url("/k")));
  EXPECT_EQ(a.body, "one");
  EXPECT_EQ(b.body, "two");
  // One request for each answer: replacing the connection did not make the service see a request
  // twice.
  EXPECT_EQ(svc.request_count(), 2u);
}

// The service drops a kept-alive connection after reading the request: the request may have
// been acted upon, so it fails instead of going out a second time on a new connection.
TEST(HttpClient, RequestOnAReusedConnectionIsNeverSentTwice) {
  // Three answers are queued although only two requests are expected. A client that sent the POST
  // again would receive the third, and the outcome would be "answered" instead of the error's
  // name.
  FakeService svc;
  svc.enqueue("/k", FakeReply::text("one"));
  svc.enqueue("/k", FakeReply::close());
  svc.enqueue("/k", FakeReply::text("must not be asked for"));
  std::string outcome = run_sync([](std::string url) -> boost::asio::awaitable<std::string> {
    Client client(5s);
    co_await client.get(url);
    try {
      co_await client.post_json(url, R"({"step": 2})");
    } catch (const TransportError& e) {
      // The failure becomes text inside the coroutine, so both outcomes can be compared as one
      // string.
      co_return std::string(drovale::http::client::kind_name(e.kind()));
    }
    co_return std::string("answered");
  }(svc.url("/k")));
  EXPECT_EQ(outcome, "ConnectionBroken");
  EXPECT_EQ(svc.request_count(), 2u);
  EXPECT_EQ(svc.repeated_requests(), 0u);
}

// Interim 1xx answers, even unasked, are skipped: the final answer is the reply, and the next
// request on the same connection reads its own answer.
TEST(HttpClient, InterimAnswersAreSkipped) {
  FakeService svc;
  FakeReply first = FakeReply::text("{\"n\": 1}", 201, "application/json");
  // Two interim answers come before the 201, one without headers and one with a Link header, each
  // ended by its own empty line. A client that skips only one, or only the bare 100, would stop at
  // the 103.
  first.interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n";
  svc.enqueue("/i", first);
  svc.enqueue("/i", FakeReply::text("{\"n\": 2}"));
  auto [a, b] = run_sync([](std::string url) -> boost::asio::awaitable<std::pair<Reply, Reply>> {
    Client client(5s);
    Reply one = co_await client.post_json(url, "{}");
    // Had the first call returned an interim answer, the 201 would still be waiting on the
    // connection and this call would read it in place of its own.
    Reply two = co_await client.post_json(url, "{}");
    co_return std::pair{std::move(one), std::move(two)};
  }(svc.url("/i")));
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, "{\"n\": 1}");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, "{\"n\": 2}");
  EXPECT_EQ(svc.request_count(), 2u);
}

// A complete answer never throws, whatever its status; the caller has to look at status itself.
TEST(HttpClient, ErrorStatusesAreRepliesNotFailures) {
  FakeService svc;
  svc.enqueue("/e", FakeReply::text("<html>oops</html>", 503, "text/html"));
  Reply reply = post(svc.url("/e"), "{}");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "<html>oops</html>");
}

TEST(HttpClient, FailuresOfTheExchangeHaveTheirKinds) {
  FakeService svc;
  svc.enqueue("/slow", FakeReply::json(boost::json::object{}).after(60s));  // never within the test
  svc.enqueue("/drop", FakeReply::close());

  // Connecting and sending finish at once on the loopback address, so the 200 ms run out while
  // waiting for the answer, which decides the kind.
  EXPECT_EQ(failure_kind(svc.url("/slow"), 200ms), ErrorKind::receive_timeout);
  EXPECT_EQ(failure_kind(svc.url("/drop")), ErrorKind::connection_broken);
  EXPECT_EQ(failure_kind("http://127.0.0.1:" + std::to_string(drovale::testing::unused_port()) + "/"),
            ErrorKind::connection_refused);
  EXPECT_EQ(failure_kind("no-scheme.example/path"), ErrorKind::invalid_url);
  EXPECT_EQ(failure_kind("/rate"), ErrorKind::invalid_url);
  EXPECT_EQ(failure_kind("http:///nohost"), ErrorKind::invalid_url);
  EXPECT_EQ(failure_kind(svc.url("x/e")), ErrorKind::invalid_url);  // a port with a letter, not port + path
  // The URL is well formed and only its scheme is refused, hence a kind apart from invalid_url.
  EXPECT_EQ(failure_kind("ftp://127.0.0.1/x"), ErrorKind::unsupported_scheme);
  // The line break in the value would start a second header line, so the request is refused before
  // anything is sent.
  EXPECT_EQ(failure_kind(svc.url("/x"), 5s, {{"X-Client-ID", "a\r\nX-Evil: 1"}}), ErrorKind::invalid_header);

  // Only /slow and /drop reached the service.
  EXPECT_EQ(svc.request_count(), 2u);
}

TEST(HttpClient, KindsSortIntoUnreachableAndTimeout) {
  using drovale::http::client::is_timeout;
  using drovale::http::client::is_unreachable;
  // In these kinds the request never reached the service. connect_timeout belongs here despite its
  // name, so is_timeout is false for it and the two groups stay apart.
  for (ErrorKind k : {ErrorKind::connection_refused, ErrorKind::connect_timeout, ErrorKind::name_resolution,
                      ErrorKind::tls_failure, ErrorKind::connect_failed}) {
    EXPECT_TRUE(is_unreachable(k));
    EXPECT_FALSE(is_timeout(k));
  }
  // no_free_connection counts as a timeout although it is not named as one.
  for (ErrorKind k : {ErrorKind::send_timeout, ErrorKind::receive_timeout, ErrorKind::no_free_connection}) {
    EXPECT_TRUE(is_timeout(k));
    EXPECT_FALSE(is_unreachable(k));
  }
  // A broken connection is in neither group: the service was reached and may already have acted on
  // the request.
  EXPECT_FALSE(is_unreachable(ErrorKind::connection_broken) || is_timeout(ErrorKind::connection_broken));
}

// A TLS peer that accepts the TCP connection and never speaks: the handshake outlasts the
// timeout, which counts as a connect timeout.
TEST(HttpClient, SilentTlsPeerIsAConnectTimeout) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor listens as soon as it is built, so the
  // client can connect even before the thread reaches accept.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // Holds the accepted connection open until the test ends. If it closed early, the handshake
  // would fail at once instead of running into the timeout.
  boost::asio::ip::tcp::socket held(io);
  std::thread t([&] { acceptor.accept(held); });
  const auto port = acceptor.local_endpoint().port();
  EXPECT_EQ(failure_kind("https://127.0.0.1:" + std::to_string(port) + "/", 300ms), ErrorKind::connect_timeout);
  t.join();
}

TEST(HttpClient, HttpsVerifiesTheCertificate) {
  const auto dir = temp_dir("drovale-client-tls");
  // The service's certificate comes from the first authority. The second exists only so that its
  // CA file can be the wrong one to trust.
  auto trusted = drovale::testing::TestCertificates::generate(dir / "trusted");
  auto other = drovale::testing::TestCertificates::generate(dir / "other", "Some Other CA");
  auto svc = FakeService::https(trusted);
  svc->enqueue("/s", FakeReply::json(boost::json::object{{"ok", true}}));

  // post builds a new Client on each call, so the variable has to be set before the call it is
  // meant for.
  set_env("SSL_CERT_FILE", drovale::platform::path_text(trusted.ca_file));
  EXPECT_EQ(post(svc->url("/s"), "{}").body, R"({"ok":true})");
  // By name too (SNI and the name check): the unscripted path answers 404.
  EXPECT_EQ(post("https://localhost:" + std::to_string(svc->port()) + "/s", "{}").status, 404);

  set_env("SSL_CERT_FILE", drovale::platform::path_text(other.ca_file));
  try {
    post(svc->url("/s"), "{}");
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::tls_failure);
    EXPECT_NE(std::string(e.what()).find("not trusted"), std::string::npos) << e.what();
  }
  // The variable holds for the whole process, and the file it names is deleted below, so later
  // tests must not inherit it.
  unset_env("SSL_CERT_FILE");
  // The two requests made under the right CA; the refused handshake delivered none.
  EXPECT_EQ(svc->request_count(), 2u);
  std::filesystem::remove_all(dir);
}
