/*
 * Runs an HTTP or HTTPS server on a loopback port inside the test process and answers from
 * scripted replies. One background thread runs the io_context: accept_loop spawns a coroutine per
 * connection, serve reads its requests in turn, and pick records each one and chooses the reply.
 * Test threads reach the queues, handlers and record through methods that take the same mutex as
 * pick. The rest makes what tests feed it: reply bodies, a CA with a server certificate, and
 * Ed25519 keys with the check that pick applies once signatures are required.
 */
#include "tests/support/fake_service.hpp"

#include "backend/platform/utf8_path.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace drovale::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so a dropped connection ends its coroutine with a plain co_return.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (beast::iequals(n, name)) return v;
  }
  return std::nullopt;
}

boost::json::value RecordedRequest::json() const { return boost::json::parse(body); }

FakeReply FakeReply::json(const boost::json::value& v, int status) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = boost::json::serialize(v);
  return r;
}

FakeReply FakeReply::text(std::string body, int status, std::string content_type) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::close() {
  FakeReply r;
  r.close_without_answer = true;
  return r;
}

// Works on a copy, so calls chain, as in FakeReply::json(v).after(d).held(flag), and the original
// reply stays unchanged.
FakeReply FakeReply::after(std::chrono::milliseconds d) const {
  FakeReply r = *this;
  r.delay = d;
  return r;
}

FakeReply FakeReply::held(std::shared_ptr<std::atomic<bool>> flag) const {
  FakeReply r = *this;
  r.hold = std::move(flag);
  return r;
}

boost::json::object tool_call(std::string_view id, std::string_view name, boost::json::value arguments) {
  return {{"id", id}, {"name", name}, {"arguments", std::move(arguments)}};
}

FakeReply step_reply(std::string_view session_id, std::string_view content, boost::json::array tool_calls) {
  return FakeReply::json(
      boost::json::object{{"session_id", session_id}, {"content", content}, {"tool_calls", std::move(tool_calls)}});
}

FakeReply done_reply(std::string_view answer, boost::json::array sources, std::string_view confidence,
                     std::string_view confidence_reasoning) {
  return FakeReply::json(boost::json::object{{"done", boost::json::object{{"answer", answer},
                                                                          {"sources", std::move(sources)},
                                                                          {"confidence", confidence},
                                                                          {"confidence_reasoning", confidence_reasoning}}}});
}

// State shared by the server thread and the test's threads; the mutex guards the members declared
// after it. tls and port are set before the thread starts and only read afterwards, so they need
// no lock.
struct FakeService::Impl {
  asio::io_context io;  // first member: destroyed last, after everything that uses it
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable recorded_cv;
  // Keys are matched exactly against the path without its query: /a?x=1 takes its reply from the
  // queue of /a, but /a/ does not.
  std::map<std::string, std::deque<FakeReply>, std::less<>> queues;
  std::map<std::string, FakeHandler, std::less<>> handlers;
  FakeHandler fallback;
  std::vector<RecordedRequest> recorded;
  // Not reset by clear_requests, unlike the size of recorded, so sequence numbers are not reused.
  std::size_t received = 0;
  std::optional<std::pair<std::string, std::string>> signer;  // client id, raw public key
  // Kept through clear_requests too, so a replay is still noticed after the record was emptied.
  std::set<std::string> signatures_seen;

  // The refusal of the signature check, if the request fails it (called with the lock held).
  std::optional<std::string> signature_refusal(const RecordedRequest& req) {
    if (!signer || req.method != "POST" || req.path == "/register") return std::nullopt;
    // Compares names with their case, unlike RecordedRequest::header: a client that sends
    // x-client-id is refused with missing_headers.
    auto exact = [&](std::string_view name) -> std::optional<std::string> {
      for (const auto& [n, v] : req.headers)
        if (n == name) return v;
      return std::nullopt;
    };
    auto id = exact("X-Client-ID"), ts = exact("X-Timestamp"), sig = exact("X-Signature");
    if (!id || !ts || !sig) return "missing_headers";
    if (*id != signer->first) return "unknown_client";
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    long long stamp = 0;
    try {
      std::size_t used = 0;
      stamp = std::stoll(*ts, &used);
      // stoll stops at the first character it cannot use: "1700000000x" parses, but only 10 of its
      // 11 characters are used, so it is refused. Empty or too large numbers throw and end in the
      // same reason.
      if (used != ts->size()) return "stale_timestamp";
    } catch (const std::exception&) {
      return "stale_timestamp";
    }
    // Both ends are included: with now at 1000, stamps from 940 to 1060 pass.
    if (stamp < now - 60 || stamp > now + 60) return "stale_timestamp";
    if (!verify_signature(signer->second, *ts, req.body, *sig)) return "invalid_signature";
    // Stored only after the other checks, so a request refused for another reason does not use up
    // its signature. Ed25519 is deterministic: two requests with the same timestamp text and body
    // carry the same signature, and the second counts as a replay.
    if (!signatures_seen.insert(*sig).second) return "replay";
    return std::nullopt;
  }

  // Records the request, then chooses its reply: a signature refusal first, then the path's queue,
  // its handler and the fallback. It runs on the server thread, so a handler that blocks holds up
  // the other connections.
  FakeReply pick(RecordedRequest req) {
    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      req.sequence = ++received;
      // Compares with what is still recorded, header order and case included. Three identical
      // requests get 0, 1 and 2; after clear_requests the count starts at 0 again.
      for (const auto& earlier : recorded) {
        if (earlier.method == req.method && earlier.target == req.target && earlier.headers == req.headers &&
            earlier.body == req.body)
          ++req.copies_before;
      }
      // Recorded before the signature check and before any delay or hold, so refused requests show
      // up too and a waiting test wakes while the answer is still pending.
      recorded.push_back(req);
      recorded_cv.notify_all();
      if (auto reason = signature_refusal(req)) {
        return FakeReply::json(
            boost::json::object{{"detail", boost::json::object{{"code", "AUTH_ERROR"},
                                                               {"message", "Signature refused: " + *reason},
                                                               {"context", boost::json::object{{"reason", *reason}}}}}},
            401);
      }
      // A queue that has run empty stays in the map, hence the second test; the path then goes on
      // to its handler.
      if (auto q = queues.find(req.path); q != queues.end() && !q->second.empty()) {
        FakeReply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
      }
      auto h = handlers.find(req.path);
      // A copy, so that on or set_default can replace the stored handler while this one runs.
      handler = h != handlers.end() ? h->second : fallback;
    }
    return handler(req);  // outside the lock: a handler may script the service
  }

  // stream carries the HTTP bytes and lowest is the TCP stream beneath it, which holds the time
  // limits; without TLS both are the same object.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, beast::tcp_stream& lowest) {
    // Lives as long as the connection: bytes read past the end of one request belong to the next.
    // The parser, in contrast, handles a single message and is made anew each time.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // Raises Beast's default limit of 1 MB for request bodies, past which the read would fail.
      parser.body_limit(256u * 1024u * 1024u);
      lowest.expires_after(std::chrono::seconds(60));
      auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, tuple_awaitable);
      // Also the normal end, when the client closes a connection between requests.
      if (ec) co_return;
      auto& msg = parser.get();
      RecordedRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      // Without a query find gives npos and substr keeps the whole target; "/a?x=1" becomes "/a".
      req.path = req.target.substr(0, req.target.find('?'));
      for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      req.body = std::move(msg.body());
      const bool keep_alive = msg.keep_alive();

      FakeReply reply = pick(req);
      // Awaiting a timer suspends only this coroutine, where a sleep would stop the thread that
      // serves all connections.
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
        co_await timer.async_wait(tuple_awaitable);
      }
      if (reply.hold) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Bounded, generously: a test on a loaded machine may take long to release it.
        for (int i = 0; i < 12000 && !reply.hold->load(); ++i) {
          // 12000 rounds of 10 ms make the 120 s limit; after that the answer goes out even if the
          // flag is still false.
          timer.expires_after(std::chrono::milliseconds(10));
          co_await timer.async_wait(tuple_awaitable);
        }
      }
      if (!reply.interim.empty()) {
        lowest.expires_after(std::chrono::seconds(60));
        auto [iec, sent] = co_await asio::async_write(stream, asio::buffer(reply.interim), tuple_awaitable);
        if (iec) co_return;
      }
      // Checked after the delay, the hold and the interim bytes, so these can precede a dropped
      // connection as well.
      if (reply.close_without_answer) co_return;

      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), 11};
      // set replaces a field of the same name, so of two equal names in the reply the last one is
      // sent.
      for (const auto& [name, value] : reply.headers) res.set(name, value);
      res.body() = std::move(reply.body);
      res.keep_alive(keep_alive);
      // Derives Content-Length from the body, which must therefore be in place already.
      res.prepare_payload();
      // Renewed here because a delay or hold may have outlasted the limit set for the read, and
      // the write would then time out at once.
      lowest.expires_after(std::chrono::seconds(60));
      auto [wec, written] = co_await bhttp::async_write(stream, res, tuple_awaitable);
      if (wec || !keep_alive || reply.close_after_answer) co_return;
    }
  }

  // Owns the streams that serve takes by reference; they stay in this coroutine's frame until
  // serve has finished.
  asio::awaitable<void> connection(tcp::socket socket) {
    beast::tcp_stream plain(std::move(socket));
    if (!tls) {
      co_await serve(plain, plain);
      beast::error_code ignored;
      plain.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> secure(std::move(plain), *tls);
    // Ends a connection whose client never completes the handshake; serve sets its own limits
    // afterwards.
    beast::get_lowest_layer(secure).expires_after(std::chrono::seconds(10));
    auto [hec] = co_await secure.async_handshake(ssl::stream_base::server, tuple_awaitable);
    if (hec) co_return;  // e.g. the client refused our certificate
    co_await serve(secure, beast::get_lowest_layer(secure));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
      if (ec) co_return;
      // Detached, so accepting goes on while earlier connections are being served.
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }
};

FakeService::FakeService() : FakeService(std::nullopt) {}

std::unique_ptr<FakeService> FakeService::https(const TestCertificates& certs) {
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<FakeService>(new FakeService(certs));
}

FakeService::FakeService(std::optional<TestCertificates> certs) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  if (certs) {
    s.tls.emplace(ssl::context::tls_server);
    // OpenSSL takes file names as UTF-8 on every system.
    s.tls->use_certificate_chain_file(platform::path_text(certs->cert_file));
    s.tls->use_private_key_file(platform::path_text(certs->key_file), ssl::context::pem);
  }
  // Set without the lock, since the server thread does not exist yet. pick relies on a fallback
  // being there: calling an empty function would throw.
  s.fallback = [](const RecordedRequest&) {
    return FakeReply::json(boost::json::object{{"detail", "no scripted reply"}}, 404);
  };
  s.handlers["/rate"] = [](const RecordedRequest&) { return FakeReply::json(boost::json::object{{"ok", true}}); };
  s.handlers["/client-version"] = [](const RecordedRequest&) {
    return FakeReply::json(boost::json::object{{"detail", "Not Found"}}, 404);
  };
  // Port 0 lets the system choose a free port, which is read back after the bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  s.acceptor.bind(endpoint);
  // Listening starts before the constructor returns, so a client can connect at once; its
  // connection waits in the backlog until the thread accepts it.
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  // Must come before run, which returns as soon as the context has no work; the pending accept
  // keeps it going.
  asio::co_spawn(s.io, s.accept_loop(), asio::detached);
  // The reference stays valid: Impl is on the heap, and the destructor joins this thread before
  // releasing it.
  s.thread = std::thread([&s] { s.io.run(); });
}

FakeService::~FakeService() {
  // Makes run return without waiting for open connections, delays or holds; a handler already
  // running finishes first. The join must follow before Impl goes, as destroying a joinable
  // std::thread terminates the process.
  impl_->io.stop();
  impl_->thread.join();
#if defined(_WIN32)
  // Destroying the context waits, without a time limit, until every socket operation it started
  // has come back cancelled. Under Wine a large reply's write, cut off by the server at the other
  // end, now and then never comes back (in about a third of the chats test's runs), and the test
  // would hang until CTest's time-out. The context is therefore destroyed on a thread of its own;
  // one that has not finished within seconds is left to the end of the process.
  std::promise<void> destroyed;
  // A future taken from a promise does not wait in its destructor, as one from std::async would,
  // so giving up after the time limit really returns.
  std::future<void> done = destroyed.get_future();
  std::thread([impl = std::move(impl_), destroyed = std::move(destroyed)]() mutable {
    // Destroyed before the promise is set, so the signal means that the sockets are released.
    impl.reset();
    destroyed.set_value();
  }).detach();
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout)
    std::fprintf(stderr, "fake service: its sockets were not released; left to the end of the process\n");
#endif
}

std::uint16_t FakeService::port() const { return impl_->port; }

std::string FakeService::origin() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeService::url(std::string_view path) const { return origin() + std::string(path); }

void FakeService::enqueue(const std::string& path, FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queues[path].push_back(std::move(reply));
}

void FakeService::on(const std::string& path, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[path] = std::move(handler);
}

// A second call replaces the expected client and key; signatures already seen stay on the list.
void FakeService::require_signatures(std::string client_id, std::string public_raw) {
  std::lock_guard lock(impl_->mutex);
  impl_->signer.emplace(std::move(client_id), std::move(public_raw));
}

// Counts the repeats and not the first sending: a request sent three times adds 2.
std::size_t FakeService::repeated_requests() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                                                [](const RecordedRequest& r) { return r.copies_before > 0; }));
}

void FakeService::set_default(FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

// Returns a copy, which the caller can read without the lock while the server goes on recording.
std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

bool FakeService::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The condition is tested before waiting, so enough recorded requests return true at once; false
  // means the time ran out. Requests removed by clear_requests no longer count.
  return impl_->recorded_cv.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

// --- certificates ---

namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Builds one extension from OpenSSL's configuration text. The context names issuer and subject
// because values such as "hash" and "keyid" are computed from those certificates.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "extension");
  // Position -1 appends. The certificate stores its own copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer it makes a self-signed CA, otherwise a server certificate signed with
// issuer_key.
X509Ptr make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509Ptr cert(X509_new());
  require(cert != nullptr, "X509_new");
  // The field counts from 0, so 2 means X.509 version 3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Begins an hour in the past, so a clock slightly behind does not find the certificate not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Hashes the public key, which must have been set before this.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (!issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copies the issuer's subject key identifier, which the CA received above when it was made;
    // "always" turns its absence into an error.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  // Comes last, because the signature covers all fields and extensions set above. The result is
  // the signature's length, or 0 on failure.
  require(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// Writes the certificate if one is given and otherwise the key, unencrypted because no cipher is
// passed.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  // A BIO, not a FILE*: OpenSSL opens it by its UTF-8 name (wide on Windows).
  BIO* f = BIO_new_file(platform::path_text(path).c_str(), "wb");
  require(f != nullptr, "open output file");
  const bool ok = cert ? PEM_write_bio_X509(f, cert) == 1
                       : PEM_write_bio_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Closed before the check, since require throws and would leave the file open.
  BIO_free(f);
  require(ok, "PEM write");
}

}  // namespace

TestCertificates TestCertificates::generate(const std::filesystem::path& dir, const std::string& ca_name) {
  std::filesystem::create_directories(dir);
  PkeyPtr ca_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  PkeyPtr server_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(ca_key && server_key, "key generation");
  // The CA comes first, as it signs the server certificate. Their serials differ because issuer
  // and serial together identify a certificate.
  X509Ptr ca = make_cert(ca_key.get(), ca_name, nullptr, nullptr, 1);
  X509Ptr server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2);
  TestCertificates out{dir, dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  // The CA's private key is not written; it is gone when this function returns, so nothing more
  // can be signed with it.
  write_pem(out.ca_file, ca.get(), nullptr);
  write_pem(out.cert_file, server.get(), nullptr);
  write_pem(out.key_file, nullptr, server_key.get());
  return out;
}

// --- Ed25519 ---

TestKeyPair TestKeyPair::generate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  require(key != nullptr, "Ed25519 key");
  unsigned char priv[32], pub[32];
  std::size_t priv_len = sizeof priv, pub_len = sizeof pub;
  EVP_PKEY_get_raw_private_key(key.get(), priv, &priv_len);
  EVP_PKEY_get_raw_public_key(key.get(), pub, &pub_len);
  // 32 key bytes become 44 base64 characters, and EVP_EncodeBlock adds a NUL that n does not
  // count.
  unsigned char b64[64] = {};
  const int n = EVP_EncodeBlock(b64, priv, static_cast<int>(priv_len));
  return {std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)),
          std::string(reinterpret_cast<char*>(pub), pub_len)};
}

bool verify_signature(std::string_view public_raw, std::string_view timestamp, std::string_view body,
                      std::string_view signature_b64) {
  // 64 signature bytes make 22 groups of 4 characters, padding included.
  if (signature_b64.size() != 88) return false;
  // EVP_DecodeBlock counts padding as zero bytes: 88 characters give 66, of which the first 64 are
  // the signature.
  unsigned char sig[66];
  if (EVP_DecodeBlock(sig, reinterpret_cast<const unsigned char*>(signature_b64.data()), 88) != 66) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(public_raw.data()), public_raw.size()));
  // Null when public_raw does not have the 32 bytes of an Ed25519 key.
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const std::string message = std::string(timestamp) + std::string(body);
  // Ed25519 does its own hashing, so no digest is named, and it takes the whole message in one
  // call.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx, sig, 64, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Accepts the header names in any case and does not look at the timestamp's age or at repeats,
// unlike the service's own check.
bool verify_signature(const RecordedRequest& request, std::string_view public_raw) {
  auto ts = request.header("X-Timestamp");
  auto sig = request.header("X-Signature");
  return ts && sig && verify_signature(public_raw, *ts, request.body, *sig);
}

std::uint16_t unused_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace drovale::testing
