/*
 * Sends HTTP/1.1 requests one at a time over a single connection slot and reports transport
 * failures as TransportError; an HTTP error status is still a normal Reply. The public methods
 * lead to Impl::run(), which checks the URL and headers, waits in acquire() for the slot, takes
 * the idle connection or calls connect(), and lets exchange() write the request and read the
 * answer. The connection returns to `idle` only after a complete reply that permits reuse; after a
 * failure it is destroyed. `busy`, `idle` and `waiters` have no lock, so coroutines sharing a
 * client must not run in parallel.
 */
#include "backend/http/client/client.hpp"

#include "backend/platform/trust_store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <deque>
#include <variant>

namespace drovale::http::client {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::use_awaitable;
// Makes an operation return its error code as a value instead of throwing, so each step can choose
// its own ErrorKind.
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_url: return "InvalidUrl";
    case ErrorKind::unsupported_scheme: return "UnsupportedScheme";
    case ErrorKind::invalid_header: return "InvalidHeader";
    case ErrorKind::name_resolution: return "NameResolutionFailure";
    case ErrorKind::connection_refused: return "ConnectionRefused";
    case ErrorKind::connect_timeout: return "ConnectTimeout";
    case ErrorKind::connect_failed: return "ConnectFailed";
    case ErrorKind::tls_failure: return "TlsFailure";
    case ErrorKind::send_timeout: return "SendTimeout";
    case ErrorKind::receive_timeout: return "ReceiveTimeout";
    case ErrorKind::no_free_connection: return "NoFreeConnection";
    case ErrorKind::connection_broken: return "ConnectionBroken";
    case ErrorKind::reply_too_large: return "ReplyTooLarge";
    case ErrorKind::bad_reply: return "BadReply";
  }
  // Reached only by a value that no case lists. With no default label, compilers can warn when a
  // new enumerator lacks a name.
  return "TransportError";
}

// These kinds are raised in connect(), before any byte of the request is written, so the service
// cannot have acted on it.
bool is_unreachable(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::name_resolution:
    case ErrorKind::connection_refused:
    case ErrorKind::connect_timeout:
    case ErrorKind::connect_failed:
    case ErrorKind::tls_failure:
      return true;
    default:
      return false;
  }
}

// connect_timeout is left out: it counts as unreachable, and no kind answers true to both
// questions.
bool is_timeout(ErrorKind kind) {
  return kind == ErrorKind::send_timeout || kind == ErrorKind::receive_timeout ||
         kind == ErrorKind::no_free_connection;
}

// Names compare without regard to case and the first match wins; further fields of the same name
// can be read from `headers`.
std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (beast::iequals(n, name)) return v;
  }
  return std::nullopt;
}

namespace {

struct Target {
  bool tls = false;
  std::string host;         // for resolving and certificate checks: no brackets
  std::string port;
  std::string host_header;  // as the Host header wants it
  std::string path_query;
  std::string key;          // connections are reused only for the same key
};

Target parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    throw TransportError(ErrorKind::invalid_url,
                         "invalid URL '" + std::string(url) + "': " + parsed.error().message());
  }
  // The view refers to the caller's text, so what is kept in Target is copied into strings.
  const boost::urls::url_view& u = *parsed;
  Target t;
  if (u.scheme_id() == boost::urls::scheme::https) {
    t.tls = true;
  } else if (u.scheme_id() != boost::urls::scheme::http) {
    throw TransportError(ErrorKind::unsupported_scheme,
                         "unsupported URL scheme '" + std::string(u.scheme()) + "'");
  }
  if (!u.has_authority() || u.encoded_host().empty()) {
    throw TransportError(ErrorKind::invalid_url, "URL without a host: '" + std::string(url) + "'");
  }
  // Boost.URL reads "h:80x/p" as port 80 and the path "x/p"; after an authority a path must
  // begin with "/".
  if (!u.encoded_path().empty() && !u.encoded_path().starts_with('/')) {
    throw TransportError(ErrorKind::invalid_url, "invalid port in URL '" + std::string(url) + "'");
  }
  t.host = u.host_address();
  const bool explicit_port = u.has_port() && !u.port().empty();
  t.port = explicit_port ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.host_header = std::string(u.encoded_host()) + (explicit_port ? ":" + t.port : "");
  t.path_query = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) t.path_query += "?" + std::string(u.encoded_query());
  t.key = std::string(t.tls ? "https://" : "http://") + t.host_header;
  return t;
}

bool is_ip_address(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// A line break inside a value would end the field and let the rest pass as another header. The
// explicit length 3 is needed because the view would otherwise stop before the NUL.
void check_header(const std::string& text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw TransportError(ErrorKind::invalid_header, "header name or value holds a line break or NUL");
  }
}

// After connect() exactly one of `plain` and `secure` is set, and lowest() relies on that. The
// buffer lives with the connection because a read may take in bytes beyond the message being
// parsed.
struct Connection {
  std::string key;
  std::unique_ptr<beast::tcp_stream> plain;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;

  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
};

// Whether a kept-alive connection still looks open before anything is written on it: the peer's
// close (or any bytes it sent unasked) would be waiting in the socket. A connection that fails
// this check is replaced; one that passes it and then fails is never written to again, because
// the request's bytes may have reached the service (a signed request must not arrive twice).
bool idle_connection_usable(Connection& conn) {
  // Bytes left over after the last reply would be taken for the start of the next one.
  if (conn.buffer.size() > 0) return false;
  auto& socket = conn.lowest().socket();
  boost::system::error_code ec, restore;
  // The peek must return at once; on a quiet blocking socket it would hold the thread.
  socket.non_blocking(true, ec);
  if (ec) return false;
  char byte = 0;
  socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  socket.non_blocking(false, restore);
  // would_block is the good outcome: open, with nothing to read. A byte received, an end of stream
  // or another error means the connection is replaced, as does a failure to restore blocking mode.
  return ec == asio::error::would_block && !restore;
}

bool peer_went_away(const boost::system::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == ssl::error::stream_truncated;
}

// 1xx answers other than 101 Switching Protocols come ahead of the final reply.
bool is_interim(unsigned status) { return status >= 100 && status <= 199 && status != 101; }

// `stream` is the plain or TLS stream inside `conn`, while deadlines are set on its lowest layer.
// The timeout applies to the write and then anew to each message read, so it does not bound the
// whole exchange.
template <class Stream>
asio::awaitable<Reply> exchange(Stream& stream, Connection& conn, bhttp::request<bhttp::string_body>& req,
                                std::chrono::milliseconds timeout, bool& keep_alive) {
  conn.lowest().expires_after(timeout);
  auto [wec, written] = co_await bhttp::async_write(stream, req, tuple_awaitable);
  if (wec) {
    if (wec == beast::error::timeout) {
      throw TransportError(ErrorKind::send_timeout, "sending the request took longer than the timeout");
    }
    throw TransportError(ErrorKind::connection_broken, "sending the request failed: " + wec.message());
  }

  // Interim 1xx answers (100 Continue, 103 Early Hints) may come ahead of the final one, even
  // unasked: they are read and skipped, so their bytes never pass for the reply.
  std::optional<bhttp::response_parser<bhttp::string_body>> interim_or_final;
  boost::system::error_code rec;
  for (;;) {
    // A parser handles one message, so each round needs a new one with its limits set again.
    // conn.buffer carries over, which keeps the start of the final reply if it arrived together
    // with an interim one.
    interim_or_final.emplace();
    interim_or_final->body_limit(kMaxReplyBytes);
    interim_or_final->header_limit(64 * 1024);
    conn.lowest().expires_after(timeout);
    // No structured binding here: GCC 12 at -O0 mishandles it inside a loop in a coroutine.
    auto result = co_await bhttp::async_read(stream, conn.buffer, *interim_or_final, tuple_awaitable);
    rec = std::get<0>(result);
    if (rec || !is_interim(interim_or_final->get().result_int())) break;
  }
  auto& parser = *interim_or_final;
  if (rec == ssl::error::stream_truncated && parser.is_header_done() && parser.need_eof()) {
    // A TLS peer that ends a close-delimited body without close_notify: the body is complete.
    parser.put_eof(rec);
  }
  if (rec) {
    if (rec == beast::error::timeout) {
      throw TransportError(ErrorKind::receive_timeout, "no reply within the timeout");
    }
    if (rec == bhttp::error::body_limit) {
      throw TransportError(ErrorKind::reply_too_large,
                           "reply larger than " + std::to_string(kMaxReplyBytes) + " bytes");
    }
    if (peer_went_away(rec)) {
      throw TransportError(ErrorKind::connection_broken, "connection closed before the reply was complete");
    }
    // Errors left in Beast's HTTP category mean that the bytes did not parse. This test must stay
    // below the earlier ones, because body_limit and end_of_stream share the category and would be
    // reported as bad_reply.
    if (rec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() ||
        rec == bhttp::error::header_limit) {
      throw TransportError(ErrorKind::bad_reply, "malformed HTTP reply: " + rec.message());
    }
    throw TransportError(ErrorKind::connection_broken, "receiving the reply failed: " + rec.message());
  }
  // Takes the read deadline off a connection that may now wait idle.
  conn.lowest().expires_never();

  auto& msg = parser.get();
  Reply reply;
  reply.status = static_cast<int>(msg.result_int());
  for (const auto& field : msg) {
    // Repeated fields stay separate entries.
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  keep_alive = msg.keep_alive();
  reply.body = std::move(msg.body());
  co_return reply;
}


}  // namespace

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  std::chrono::milliseconds timeout;
  std::optional<ssl::context> tls;  // made at the first https request, so SSL_CERT_FILE is read then
  // Null when no connection is kept, which includes the time it is in use: run() moves it out.
  std::unique_ptr<Connection> idle;
  bool busy = false;
  // Points to timers that live in the frames of suspended acquire() calls; each call removes its
  // own timer after waking.
  std::deque<asio::steady_timer*> waiters;

  explicit Impl(std::chrono::milliseconds t) : timeout(t) {}

  ssl::context& tls_context() {
    if (!tls) {
      tls.emplace(ssl::context::tls_client);
      // Roots from OpenSSL's default locations and from the system are both loaded before the
      // first handshake. Without verify_peer below, the handshake would succeed with any
      // certificate.
      tls->set_default_verify_paths();
      platform::add_system_roots(tls->native_handle());  // Windows' own store
      tls->set_verify_mode(ssl::verify_peer);
    }
    return *tls;
  }

  // Waits until the slot is free or the deadline passes. The deadline is absolute, so waking up
  // and having to wait again does not extend it.
  asio::awaitable<void> acquire(Clock::time_point deadline) {
    while (busy) {
      asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
      waiters.push_back(&timer);
      auto [ec] = co_await timer.async_wait(tuple_awaitable);
      std::erase(waiters, &timer);
      // No error means that the timer ran out; a cancelled timer is the signal from release().
      // Either way `busy` decides, since another request may have taken the slot before this one
      // resumed, and a slot freed just at the deadline is still accepted.
      if (!ec && busy) {
        throw TransportError(ErrorKind::no_free_connection,
                             "the connection stayed busy for the whole timeout");
      }
    }
    busy = true;
  }

  void release() {
    busy = false;
    // Wakes the longest-waiting entry only. The slot is not handed over: the woken call tests
    // `busy` again.
    if (!waiters.empty()) waiters.front()->cancel();
  }

  asio::awaitable<std::unique_ptr<Connection>> connect(const Target& t) {
    // One deadline covers resolving, connecting and the TLS handshake: with a timeout of 10 s, a
    // lookup of 4 s leaves 6 s for the other two.
    const auto deadline = Clock::now() + timeout;
    auto ex = co_await asio::this_coro::executor;
    const std::string where = t.host_header;

    tcp::resolver resolver(ex);
    asio::steady_timer timer(ex, deadline);
    using namespace asio::experimental::awaitable_operators;
    // Whichever finishes first wins and the other is cancelled. A failed lookup counts as finished
    // too, because its error arrives as a value: index 0 is the resolver, index 1 the timer.
    auto resolved = co_await (resolver.async_resolve(t.host, t.port, tuple_awaitable) ||
                              timer.async_wait(tuple_awaitable));
    if (resolved.index() == 1) {
      throw TransportError(ErrorKind::connect_timeout, "resolving " + where + " took longer than the timeout");
    }
    auto [rec, endpoints] = std::get<0>(std::move(resolved));
    if (rec) {
      throw TransportError(ErrorKind::name_resolution, "cannot resolve " + t.host + ": " + rec.message());
    }

    auto conn = std::make_unique<Connection>();
    conn->key = t.key;
    beast::tcp_stream stream(ex);
    stream.expires_at(deadline);
    auto [cec, endpoint] = co_await stream.async_connect(endpoints, tuple_awaitable);
    if (cec) {
      if (cec == beast::error::timeout) {
        throw TransportError(ErrorKind::connect_timeout, "connecting to " + where + " took longer than the timeout");
      }
      if (cec == asio::error::connection_refused) {
        throw TransportError(ErrorKind::connection_refused, "connection refused by " + where);
      }
      throw TransportError(ErrorKind::connect_failed, "cannot connect to " + where + ": " + cec.message());
    }
    // Small writes go out at once instead of waiting for earlier data to be acknowledged.
    stream.socket().set_option(tcp::no_delay(true));

    if (!t.tls) {
      stream.expires_never();
      conn->plain = std::make_unique<beast::tcp_stream>(std::move(stream));
      co_return conn;
    }

    conn->secure = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(stream), tls_context());
    SSL* ssl_handle = conn->secure->native_handle();
    // verify_peer proves only that the chain leads to a known root; these calls also tie the
    // certificate to this host. An address is matched as an address and gets no server name
    // extension, which does not allow literal addresses.
    if (is_ip_address(t.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), t.host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_handle, t.host.c_str());
      SSL_set1_host(ssl_handle, t.host.c_str());
    }
    // The deadline set above applies again, now through the TLS stream that has taken over the
    // socket.
    conn->lowest().expires_at(deadline);
    auto [hec] = co_await conn->secure->async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (hec) {
      if (hec == beast::error::timeout) {
        throw TransportError(ErrorKind::connect_timeout, "TLS handshake with " + where + " took longer than the timeout");
      }
      // A rejected certificate, a wrong host name included, leaves its reason here. X509_V_OK
      // means that the handshake failed for something else, so the general message is used.
      const long verdict = SSL_get_verify_result(ssl_handle);
      if (verdict != X509_V_OK) {
        throw TransportError(ErrorKind::tls_failure, "certificate of " + where + " not trusted: " +
                                                         X509_verify_cert_error_string(verdict));
      }
      throw TransportError(ErrorKind::tls_failure, "TLS handshake with " + where + " failed: " + hec.message());
    }
    conn->lowest().expires_never();
    co_return conn;
  }

  // The arguments are taken by value because the coroutine still needs them after it suspends. URL
  // and headers are checked before acquire(), so a malformed request fails without waiting and
  // leaves the idle connection alone. Waiting, connecting, sending and receiving each get a fresh
  // timeout: at 10 s, a request without interim answers can take about 40 s.
  asio::awaitable<Reply> run(std::string method, std::string url, std::string body, Headers headers) {
    auto self = shared_from_this();  // outlives a Client destroyed mid-request
    const Target t = parse_target(url);
    bhttp::request<bhttp::string_body> req;
    const auto verb = bhttp::string_to_verb(method);
    if (verb == bhttp::verb::unknown) {
      // Beast refuses verb::unknown as a method, so a name it does not know is sent as text.
      req.method_string(method);
    } else {
      req.method(verb);
    }
    req.target(t.path_query);
    req.version(11);
    req.set(bhttp::field::host, t.host_header);
    req.set(bhttp::field::user_agent, "ai-drovale-client");
    for (const auto& [name, value] : headers) {
      check_header(name);
      check_header(value);
      // set() replaces, so a caller's header overrides the Host and User-Agent above, and the last
      // of several equal names remains.
      req.set(name, value);
    }
    req.body() = std::move(body);
    // Derives Content-Length from the body, so it must follow the assignment.
    req.prepare_payload();

    co_await acquire(Clock::now() + timeout);
    // Made only once acquire() has succeeded; otherwise a request that timed out waiting would
    // free a slot held by another. The destructor frees it on exceptions too, and `conn`, declared
    // later, is destroyed before that.
    struct Slot {
      Impl& impl;
      ~Slot() { impl.release(); }
    } slot{*this};

    std::unique_ptr<Connection> conn;
    if (idle && idle->key == t.key && idle_connection_usable(*idle)) {
      conn = std::move(idle);
    } else {
      // Closes the old connection first, so there is at most one, and nothing stale remains if
      // connect() throws.
      idle.reset();
      conn = co_await connect(t);
    }
    // Sent once: whatever fails from here on is the request's failure, never a reason to resend.
    bool keep_alive = false;
    // Two statements: co_await inside ?: is miscompiled by GCC 12.
    Reply reply;
    if (conn->secure) {
      reply = co_await exchange(*conn->secure, *conn, req, timeout, keep_alive);
    } else {
      reply = co_await exchange(*conn->plain, *conn, req, timeout, keep_alive);
    }
    // An exception in exchange() skips this line, and `conn` then closes the connection as it goes
    // out of scope.
    if (keep_alive) idle = std::move(conn);
    co_return reply;
  }
};

Client::Client(std::chrono::milliseconds timeout) : impl_(std::make_shared<Impl>(timeout)) {}

Client::~Client() { close(); }

std::chrono::milliseconds Client::timeout() const { return impl_->timeout; }

// Drops the idle connection only. A running request keeps its own and may store it afterwards, and
// the client stays usable: the next request connects anew.
void Client::close() { impl_->idle.reset(); }

asio::awaitable<Reply> Client::request(std::string method, std::string url, std::string body, Headers headers) {
  // The local copy keeps Impl alive if the Client is destroyed while the request is suspended. An
  // awaitable starts lazily, so the Client must still exist when this one is first awaited.
  auto impl = impl_;
  co_return co_await impl->run(std::move(method), std::move(url), std::move(body), std::move(headers));
}

asio::awaitable<Reply> Client::post_json(std::string url, std::string body, Headers headers) {
  // Placed in front so that a Content-Type from the caller, set later in run(), wins.
  headers.insert(headers.begin(), {"Content-Type", "application/json"});
  co_return co_await request("POST", std::move(url), std::move(body), std::move(headers));
}

asio::awaitable<Reply> Client::get(std::string url, Headers headers) {
  co_return co_await request("GET", std::move(url), {}, std::move(headers));
}

}  // namespace drovale::http::client
