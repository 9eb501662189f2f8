#pragma once
// A scripted stand-in for the remote investigation service, for tests. It runs on a thread of
// its own on 127.0.0.1 (a free port), speaks plain HTTP or HTTPS with a throwaway test
// certificate, records every request with its raw body bytes, and answers from scripts:
//
//   FakeService svc;                                      // or FakeService::https(certs)
//   svc.enqueue("/public/investigations/", FakeReply::json({{"session_id", "s1"}, ...}));
//   svc.on("/client-version", [](const RecordedRequest&) { return FakeReply::json({{"version", "1.0"}}); });
//   ... point the client at svc.url("/public/investigations") ...
//   auto sent = svc.requests_to("/public/investigations/");
//
// For a path, queued replies are used first (in order), then its handler, then the default
// handler (404 {"detail": "no scripted reply"}), except for the built-in answers of /rate
// (200 {"ok": true}) and /client-version (404) until a test scripts them.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovale::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;    // without the query
  HeaderList headers;  // names as sent
  std::string body;    // the raw bytes
  std::size_t sequence = 0;  // 1 for the first request the service received, and so on
  // How many earlier requests had the same method, target, headers and body: a request sent
  // again (a retry, a replay) shows here.
  std::size_t copies_before = 0;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  boost::json::value json() const;                                  // the body parsed; throws if not JSON
};

struct FakeReply {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering (or closing)
  bool close_without_answer = false;   // read the request, then drop the connection (after `interim`)
  bool close_after_answer = false;     // answer as if keeping the connection, then drop it
  std::string interim;                 // raw bytes sent ahead of the answer (such as a 1xx answer)
  // When set, the answer waits (at most 120 s, without blocking other connections) until the
  // flag is true: a test decides when an exchange ends.
  std::shared_ptr<std::atomic<bool>> hold;

  static FakeReply json(const boost::json::value& v, int status = 200);
  static FakeReply text(std::string body, int status = 200, std::string content_type = "text/plain");
  static FakeReply close();
  FakeReply after(std::chrono::milliseconds d) const;
  FakeReply held(std::shared_ptr<std::atomic<bool>> flag) const;
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// Replies of an investigation, for scripting whole runs:
//   svc.enqueue(path, step_reply("s1", "Looking", {tool_call("c1", "Read", {{"file_path", "a.py"}})}));
//   svc.enqueue(path, done_reply("It parses.", {}, "high"));
boost::json::object tool_call(std::string_view id, std::string_view name, boost::json::value arguments = boost::json::object{});
FakeReply step_reply(std::string_view session_id, std::string_view content, boost::json::array tool_calls);
FakeReply done_reply(std::string_view answer, boost::json::array sources = {}, std::string_view confidence = "high",
                     std::string_view confidence_reasoning = "");

// A throwaway CA and a server certificate for 127.0.0.1, ::1 and localhost, made with OpenSSL's
// C API into `dir` (ca.pem, server.pem, server.key). Trust it with SSL_CERT_FILE=ca_file.
struct TestCertificates {
  std::filesystem::path dir, ca_file, cert_file, key_file;
  static TestCertificates generate(const std::filesystem::path& dir, const std::string& ca_name = "Drovale Test CA");
};

class FakeService {
 public:
  FakeService();  // plain HTTP
  static std::unique_ptr<FakeService> https(const TestCertificates& certs);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  std::string origin() const;                      // http(s)://127.0.0.1:PORT
  std::string url(std::string_view path = "") const;  // origin + path

  void enqueue(const std::string& path, FakeReply reply);
  void on(const std::string& path, FakeHandler handler);
  void set_default(FakeHandler handler);
  // From now on, like the real service: every POST other than /register must carry the headers
  // "X-Client-ID" (equal to `client_id`), "X-Timestamp" (within a minute of this service's clock)
  // and "X-Signature" (Ed25519 by `public_raw` over the timestamp and the exact body bytes), with
  // those names as written here, and no signature may come twice. A request that fails is
  // answered 401 {"detail": {"code": "AUTH_ERROR", "message": ..., "context": {"reason": ...}}}
  // without using a scripted reply; reasons: missing_headers, unknown_client, stale_timestamp,
  // invalid_signature, replay.
  void require_signatures(std::string client_id, std::string public_raw);
  // Requests that repeated an earlier one to the letter (copies_before > 0).
  std::size_t repeated_requests() const;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t request_count() const;
  // Waits (bounded) until at least `n` requests were recorded.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  void clear_requests();

  struct Impl;

 private:
  explicit FakeService(std::optional<TestCertificates> certs);
  std::unique_ptr<Impl> impl_;
};

// --- Ed25519 for signed requests ---

struct TestKeyPair {
  std::string private_b64;  // what the client stores as client_private_key
  std::string public_raw;   // 32 bytes
  static TestKeyPair generate();
};

// Ed25519 check of X-Signature over X-Timestamp followed by the body.
bool verify_signature(std::string_view public_raw, std::string_view timestamp, std::string_view body,
                      std::string_view signature_b64);
bool verify_signature(const RecordedRequest& request, std::string_view public_raw);

// Runs one coroutine to its end on a fresh io_context of the calling thread; rethrows its failure.
template <class T>
T run_sync(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  std::optional<T> result;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// A port on 127.0.0.1 where nothing listens (bound, then released).
std::uint16_t unused_port();

}  // namespace drovale::testing
