// The HTTP request reader as the program runs it: the real server (request head, chunked and
// sized bodies, the body, header, chunk-extension and trailer limits, keep-alive, the guard)
// on a loopback port, over the small application of app.hpp. Each input is sent as the bytes
// of one connection, which is then half-closed; whatever comes back must be well-formed HTTP
// responses with expected statuses, and the server must end the connection by itself.
#include "backend/http/server.hpp"
#include "tests/fuzz/app.hpp"
#include "tests/fuzz/support.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace {

namespace bhttp = boost::beast::http;
using drovale::fuzz::check;

// Small enough that inputs of a few KiB reach it; the program's limit is larger, the code the same.
constexpr std::size_t kBodyLimit = 4096;

struct Running {
  boost::asio::io_context ioc;
  drovale::http::Dispatcher dispatcher{drovale::fuzz::fuzz_router(), [](const drovale::http::Request&, const std::string& what) {
                                         drovale::fuzz::fail("a handler failed", what);
                                       }};
  drovale::http::Server server{ioc, dispatcher, options()};
  std::uint16_t port = 0;
  std::thread thread;

  static drovale::http::ServerOptions options() {
    drovale::http::ServerOptions o;
    o.body_limit = kBodyLimit;
    o.on_connection_error = [](const std::string& what) { drovale::fuzz::fail("a connection ended by an exception", what); };
    o.on_stream_error = [](const std::string& what) { drovale::fuzz::fail("a stream failed", what); };
    return o;
  }

  Running() {
    port = server.listen("127.0.0.1", 0);
    server.start();
    thread = std::thread([this] { ioc.run(); });
    thread.detach();  // serves until the process ends
  }
};

Running& running() {
  static Running* r = new Running;  // never destroyed: its thread runs to the end
  return *r;
}

// The bytes the server answers to `request`, sent on a fresh connection then half-closed.
std::string exchange(std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  check(fd >= 0, "no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(running().port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A bound on the wait: the server ends every connection within its read timeout (30 s).
  timeval limit{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Ports of this machine run short at thousands of connections a second: waited for, bounded.
  int attempts = 0;
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    check((errno == EADDRNOTAVAIL || errno == EAGAIN || errno == EINTR) && ++attempts < 1000, "cannot connect",
          std::strerror(errno));
    ::usleep(10000);
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server answered and closed early: what it said is read below
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      answer.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    check(!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)), "the server kept the connection open");
    break;  // closed (or reset after a refusal: what was read stands)
  }
  // Closed at once (no TIME_WAIT kept on this side): everything has been read.
  linger now{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
  return answer;
}

const std::set<unsigned> kStatuses = {100, 200, 201, 204, 307, 400, 403, 404, 405, 411,
                                      413, 414, 422, 431, 501, 505};

// Every answer well-formed, one after another, with an expected status.
void check_answers(std::string_view bytes) {
  if (bytes.empty()) return;  // nothing to answer (no whole request, or the peer's bytes were no request)
  boost::beast::flat_buffer buffer;
  auto room = buffer.prepare(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
  while (buffer.size() > 0) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code ec;
    while (!ec && !parser.is_done()) {
      const std::size_t n = parser.put(buffer.data(), ec);
      buffer.consume(n);
      if (ec == bhttp::error::need_more) {
        if (buffer.size() == 0) {
          // A response that runs to the close (no length given) ends there.
          parser.put_eof(ec);
          break;
        }
        ec = {};
        if (n == 0) break;
      }
    }
    check(!ec, "the server's answer is not well-formed HTTP", ec.message());
    check(parser.is_done(), "the server's answer breaks off");
    const unsigned status = parser.get().result_int();
    check(kStatuses.count(status) > 0, "an unexpected status", std::to_string(status));
  }
}

// Open descriptors of this process: connections the server ends must not stay open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::uint64_t inputs = 0;
  // Connections end a little after their answer; hundreds left open would be a leak.
  if (++inputs % 1000 == 0) check(open_descriptors() < 512, "connections are left open");
  const std::string_view request = drovale::fuzz::bytes(data, size);
  const std::string answer = exchange(request);
  // An answer to HEAD has a length but no body: it cannot be told from the next one without
  // reading the requests, so answers are checked where no request may be HEAD.
  if (request.find("HEAD") == std::string_view::npos) check_answers(answer);
  return 0;
}
