#include "backend/http/server.hpp"

#include "backend/http/bulk_send.hpp"
#include "backend/http/dispatch.hpp"
#include "backend/http/guard.hpp"
#include "backend/platform/sockets.hpp"
#include "backend/text/ascii.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/rfc7230.hpp>


#include <atomic>
#include <cctype>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace drovale::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// In-memory bodies above this size go out from the bulk sender's thread; smaller ones are
// written by the loop in one go.
constexpr std::size_t bulk_threshold = 64 * 1024;

// The read buffer never grows past this. Bodies pass through it piece by piece, and the header
// has its own smaller limit, so in practice it bounds what the body limit does not see: a chunk's
// size line with its extensions, and the trailer section (both held whole until parsed).
constexpr std::size_t read_buffer_limit = 16 * 1024;

Request to_request(bhttp::request<bhttp::string_body>& msg) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.headers.reserve(8);
  for (const auto& f : msg.base()) {
    std::string name(f.name_string());
    name = text::ascii_lower(name);
    req.headers.emplace_back(std::move(name), std::string(f.value()));
  }
  req.body = std::move(msg.body());
  return req;
}

// The answer to a request the parser refused, or nothing where there is no one to answer (the
// peer left, the wait ran out, or the bytes are not a request at all).
std::optional<Response> parse_refusal(const boost::system::error_code& ec,
                                      const bhttp::request_parser<bhttp::string_body>& parser) {
  if (ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category()) return std::nullopt;
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return std::nullopt;
  if (ec == bhttp::error::header_limit) {
    // The request line is read before the fields: without a target, the line itself was too long.
    if (parser.get().target().empty()) return error_response(414, "Request line too long");
    return error_response(431, "Request header fields too large");
  }
  return error_response(400, boost::json::string("Bad request: " + ec.message()));
}

// The answer when the read buffer filled up after the header: a trailer section too large (431),
// or a chunk size line whose extensions never end (413). The unparsed bytes show which: the
// final chunk ("0", maybe after the previous chunk's CRLF) with its line already ended means the
// trailer was being read.
Response chunk_overflow(const beast::flat_buffer& buffer) {
  std::string_view rest(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (rest.starts_with("\r\n")) rest.remove_prefix(2);
  const std::size_t digits = rest.find_first_not_of('0');
  const bool final_chunk = digits > 0 && digits != std::string_view::npos &&
                           !std::isxdigit(static_cast<unsigned char>(rest[digits]));
  if (final_chunk && rest.find("\r\n") != std::string_view::npos)
    return error_response(431, "Request trailer fields too large");
  return error_response(413, "Chunk extensions too large");
}

// Only "chunked" is read; a body in any other coding would be taken for what it is not.
bool unsupported_coding(const bhttp::request_parser<bhttp::string_body>& parser) {
  const auto& fields = parser.get();
  auto te = fields.find(bhttp::field::transfer_encoding);
  if (te == fields.end()) return false;
  for (auto it = te; it != fields.end() && it->name() == bhttp::field::transfer_encoding; ++it) {
    bhttp::token_list codings(it->value());
    for (const auto& coding : codings) {
      if (!beast::iequals(coding, "chunked")) return true;
    }
  }
  return false;
}

// Watches the connection while its request's handler runs: a client that closes marks the
// request's client as gone. Bytes of a next request end the watch unread.
void watch_client(tcp::socket& socket, std::shared_ptr<std::atomic<bool>> gone, std::shared_ptr<bool> watching) {
  socket.async_wait(tcp::socket::wait_read, [&socket, gone, watching](const boost::system::error_code& ec) {
    if (ec || !*watching) return;  // the answer is under way: the socket may be gone
    if (platform::peer_gone(socket)) gone->store(true);
  });
}

template <class Message>
void put_headers(Message& out, const Response& res, bool keep_alive) {
  if (!res.content_type.empty()) out.set(bhttp::field::content_type, res.content_type);
  for (const auto& [name, value] : res.headers) out.insert(name, value);
  out.keep_alive(keep_alive);
  // keep_alive() drops the "Connection: keep-alive" that HTTP/1.1 implies; a response that
  // states it (event streams do) keeps it while the connection stays open.
  if (keep_alive) {
    for (const auto& [name, value] : res.headers)
      if (beast::iequals(name, "connection")) out.set(bhttp::field::connection, value);
  }
}

}  // namespace

struct Server::Impl {
  asio::io_context& ioc;
  const Dispatcher& dispatcher;
  ServerOptions opts;
  tcp::acceptor acceptor;
  BulkSender bulk;

  Impl(asio::io_context& c, const Dispatcher& d, ServerOptions o)
      : ioc(c), dispatcher(d), opts(std::move(o)), acceptor(c) {}

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> session(tcp::socket socket);
  asio::awaitable<bool> write_response(beast::tcp_stream& stream, Response& res, bool keep_alive, bool head,
                                       unsigned version);
  // The head from the loop, then a large in-memory body from the bulk sender's thread.
  asio::awaitable<bool> write_bulk(beast::tcp_stream& stream, const Response& res,
                                   std::shared_ptr<const std::string> text, bool keep_alive, unsigned version);
  // Answers, then closes after reading (and dropping) what the client still sends.
  asio::awaitable<void> refuse(beast::tcp_stream& stream, Response res, unsigned version);
};

asio::awaitable<void> Server::Impl::accept_loop() {
  while (acceptor.is_open()) {
    auto [ec, socket] = co_await acceptor.async_accept(nothrow);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      // Out of descriptors or a similar passing failure: breathe, then go on accepting.
      asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(nothrow);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // A fault inside a connection ends that connection only, never the loop that runs them all.
    asio::co_spawn(ioc, session(std::move(socket)), [this](std::exception_ptr fault) {
      if (!fault) return;
      try {
        std::rethrow_exception(fault);
      } catch (const std::exception& e) {
        if (opts.on_connection_error) opts.on_connection_error(e.what());
      } catch (...) {
        if (opts.on_connection_error) opts.on_connection_error("unknown exception");
      }
    });
  }
}

asio::awaitable<void> Server::Impl::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer(read_buffer_limit);
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(opts.body_limit);
    stream.expires_after(opts.read_timeout);
    boost::system::error_code ec;
    // The parser reports most faults as error codes, but a field it cannot store (its fields keep
    // 16-bit lengths) is thrown; no byte from a client may take the connection's coroutine, let
    // alone the process, down with it.
    std::optional<Response> thrown;
    try {
      auto [hec, hread] = co_await bhttp::async_read_header(stream, buffer, parser, nothrow);
      ec = hec;
      if (!ec && unsupported_coding(parser)) {
        thrown = error_response(501, "Transfer coding not implemented");  // named: see runtime.hpp
      } else if (!ec && !parser.is_done()) {
        // Clients that ask before sending a large body (curl does above 1 KiB) get the go-ahead
        // instead of waiting out their own pause.
        auto expect = parser.get()[bhttp::field::expect];
        if (beast::iequals(expect, "100-continue")) {
          bhttp::response<bhttp::empty_body> go{bhttp::status::continue_, parser.get().version()};
          auto [cec, cn] = co_await bhttp::async_write(stream, go, nothrow);
          if (cec) break;
        }
        // Every byte of the body counts against its limit: the parser counts only a chunked
        // body's data, and chunk extensions over many small chunks would never end.
        std::size_t body_bytes = 0;
        while (!ec && !parser.is_done()) {
          auto [bec, bread] = co_await bhttp::async_read_some(stream, buffer, parser, nothrow);
          ec = bec;
          body_bytes += bread;
          if (!ec && body_bytes > opts.body_limit) ec = bhttp::error::body_limit;
        }
      }
    } catch (const std::length_error&) {
      thrown = error_response(431, "Request header fields too large");
    } catch (const std::exception& e) {
      thrown = error_response(400, boost::json::string(std::string("Bad request: ") + e.what()));
    }
    if (!thrown && ec == bhttp::error::body_limit) thrown = body_too_large();
    if (!thrown && ec == bhttp::error::buffer_overflow) {
      thrown = parser.is_header_done() ? chunk_overflow(buffer)
                                       : error_response(431, "Request header fields too large");
    }
    if (thrown) {
      const unsigned version = parser.is_header_done() ? parser.get().version() : 11;
      co_await refuse(stream, std::move(*thrown), version);
      co_return;
    }
    if (ec) {
      if (auto refusal = parse_refusal(ec, parser)) {
        const unsigned version = parser.is_header_done() ? parser.get().version() : 11;
        co_await refuse(stream, std::move(*refusal), version);
        co_return;
      }
      break;  // closed by the peer or timed out: nothing to answer
    }

    auto& msg = parser.get();
    bool keep_alive = msg.keep_alive();
    bool head = msg.method() == bhttp::verb::head;
    unsigned version = msg.version();
    Request req = to_request(msg);
    Response res;
    std::optional<Response> refused;
    if (opts.guard) refused = check_guard(req);
    if (refused) {
      res = std::move(*refused);
    } else {
      auto gone = std::make_shared<std::atomic<bool>>(false);
      auto watching = std::make_shared<bool>(true);
      req.client_gone = gone;
      watch_client(stream.socket(), gone, watching);
      res = co_await dispatcher.handle(req);
      *watching = false;
      boost::system::error_code ignored;
      stream.socket().cancel(ignored);
    }
    if (!co_await write_response(stream, res, keep_alive, head, version) || !keep_alive) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<bool> Server::Impl::write_response(beast::tcp_stream& stream, Response& res, bool keep_alive,
                                                   bool head, unsigned version) {
  forbid_framing(res);  // every answer, refusals too
  auto status = static_cast<bhttp::status>(res.status);
  if (res.stream) {
    bhttp::response<bhttp::empty_body> out{status, version};
    put_headers(out, res, keep_alive);
    out.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> sr{out};
    stream.expires_after(opts.write_timeout);
    auto [ec, n] = co_await bhttp::async_write_header(stream, sr, nothrow);
    if (ec || head) co_return false;
    for (;;) {
      // The source decides the pace (an event stream may wait long between chunks).
      stream.expires_never();
      std::optional<std::string> chunk;
      try {
        chunk = co_await res.stream();
      } catch (const std::exception& e) {
        if (opts.on_stream_error) opts.on_stream_error(e.what());
        co_return false;
      }
      if (!chunk) break;
      if (chunk->empty()) continue;
      stream.expires_after(opts.write_timeout);
      auto [wec, wn] = co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(*chunk)), nothrow);
      if (wec) co_return false;
    }
    stream.expires_after(opts.write_timeout);
    auto [lec, ln] = co_await asio::async_write(stream, bhttp::make_chunk_last(), nothrow);
    co_return !lec;
  }

  if (res.shared_body) {
    // Kept in memory: sent from there, the shared text held until the write ends.
    const std::shared_ptr<const std::string> text = res.shared_body;
    if (text->size() > bulk_threshold && !head) co_return co_await write_bulk(stream, res, text, keep_alive, version);
    bhttp::response<bhttp::buffer_body> out{status, version};
    put_headers(out, res, keep_alive);
    out.body().data = const_cast<char*>(text->data());  // only read by the serializer
    out.body().size = text->size();
    out.body().more = false;
    out.content_length(text->size());
    stream.expires_after(opts.write_timeout);
    bhttp::response_serializer<bhttp::buffer_body> sr{out};
    if (head) {
      auto [ec, n] = co_await bhttp::async_write_header(stream, sr, nothrow);
      co_return !ec;
    }
    auto [ec, n] = co_await bhttp::async_write(stream, sr, nothrow);
    co_return !ec;
  }

  bhttp::response<bhttp::string_body> out{status, version};
  put_headers(out, res, keep_alive);
  out.body() = std::move(res.body);
  out.prepare_payload();
  stream.expires_after(opts.write_timeout);
  if (head) {
    bhttp::response_serializer<bhttp::string_body> sr{out};
    auto [ec, n] = co_await bhttp::async_write_header(stream, sr, nothrow);
    co_return !ec;
  }
  auto [ec, n] = co_await bhttp::async_write(stream, out, nothrow);
  co_return !ec;
}

asio::awaitable<bool> Server::Impl::write_bulk(beast::tcp_stream& stream, const Response& res,
                                               std::shared_ptr<const std::string> text, bool keep_alive,
                                               unsigned version) {
  bhttp::response<bhttp::empty_body> out{static_cast<bhttp::status>(res.status), version};
  put_headers(out, res, keep_alive);
  out.content_length(text->size());
  bhttp::response_serializer<bhttp::empty_body> sr{out};
  stream.expires_after(opts.write_timeout);
  auto [ec, n] = co_await bhttp::async_write_header(stream, sr, nothrow);
  if (ec) co_return false;
  stream.expires_never();  // the sender keeps its own time limit
  const boost::system::error_code sent = co_await bulk.send(stream.socket(), std::move(text), opts.write_timeout);
  co_return !sent;
}

asio::awaitable<void> Server::Impl::refuse(beast::tcp_stream& stream, Response res, unsigned version) {
  co_await write_response(stream, res, false, false, version ? version : 11);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  // Reads (and drops) what the client is still sending, so that closing does not reset the
  // connection before the client has read the answer. Bounded in bytes and time.
  std::size_t drained = 0;
  char scratch[16384];
  while (drained < 8 * opts.body_limit) {
    stream.expires_after(std::chrono::seconds(2));
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), nothrow);
    if (ec) break;
    drained += n;
  }
}

Server::Server(asio::io_context& ioc, const Dispatcher& dispatcher, ServerOptions options)
    : impl_(std::make_unique<Impl>(ioc, dispatcher, std::move(options))) {}

Server::~Server() = default;

namespace {

// The address to bind: an address as written, else the host name resolved (IPv4 first, as a
// name such as "localhost" is expected to mean 127.0.0.1).
tcp::endpoint bind_endpoint(asio::io_context& ioc, const std::string& host, std::uint16_t port) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec) return {address, port};
  tcp::resolver resolver(ioc);
  const auto service = std::to_string(port);
  auto found = resolver.resolve(tcp::v4(), host, service, tcp::resolver::passive, ec);
  if (ec || found.empty()) found = resolver.resolve(host, service, tcp::resolver::passive);  // throws
  if (found.empty()) throw boost::system::system_error(asio::error::host_not_found, "cannot resolve " + host);
  return found.begin()->endpoint();
}

}  // namespace

std::uint16_t Server::listen(const std::string& host, std::uint16_t port) {
  tcp::endpoint endpoint = bind_endpoint(impl_->ioc, host, port);
  // The API reads any folder and answers the private key; the Host check alone cannot keep
  // other machines out, so only this machine may reach it.
  if (!endpoint.address().is_loopback()) {
    throw std::invalid_argument(endpoint.address().to_string() +
                                " is not a loopback address: the server listens on this machine only");
  }
  auto& acc = impl_->acceptor;
  acc.open(endpoint.protocol());
  platform::set_listening_options(acc);
  acc.bind(endpoint);
  acc.listen(asio::socket_base::max_listen_connections);
  return acc.local_endpoint().port();
}

void Server::start() { asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached); }

void Server::stop() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace drovale::http
