/*
 * Talks HTTP to a server on the loopback address and runs the server under test as a child
 * process. There are three ways to talk: http_request() for one complete exchange, raw_exchange()
 * for bytes sent exactly as given, and HttpStream for an answer read piece by piece. ServerHarness
 * prepares folders, settings and environment, starts the server, and waits until http_request()
 * gets an answer. Its destructor stops the server before it removes the temporary folder that
 * holds the output and, by default, the data and logs.
 */
#include "tests/support/server_harness.hpp"

#include "backend/platform/utf8_path.hpp"
#include "backend/storage/connection.hpp"
#include "backend/storage/schema.hpp"
#include "backend/text/ascii.hpp"
#include "tests/support/env.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace drovale::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Names are compared without regard to case, and the first match wins when a name is repeated. A
// header with an empty value is still found, which build_request() relies on.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  std::string want = lower(std::string(name));
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return std::nullopt;
}

// Bounds every blocking read and write on the socket.
void set_timeouts(tcp::socket& sock, std::chrono::milliseconds timeout) {
#if defined(_WIN32)
  const DWORD ms = static_cast<DWORD>(timeout.count());
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
  timeval tv{};
  // Whole seconds and the rest are split: 2500 ms gives tv_sec 2 and tv_usec 500000.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
}

bhttp::request<bhttp::string_body> build_request(std::uint16_t port, std::string_view method, std::string_view target,
                                                 const Headers& headers, std::string_view body) {
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  // The defaults here and below give way to a header of the same name from the caller.
  if (!find_header(headers, "host")) req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  if (!body.empty() && !find_header(headers, "content-type")) req.set(bhttp::field::content_type, "application/json");
  // An empty value leaves the header out altogether: {"Host", ""} stops the default above, because
  // find_header() sees it, and is then skipped here. insert() keeps repeated names, where set()
  // would leave only the last.
  for (const auto& [k, v] : headers)
    if (!v.empty()) req.insert(k, v);
  if (!find_header(headers, "connection")) req.set(bhttp::field::connection, "close");
  req.body() = std::string(body);
  // Sets the length header from the body. An empty POST goes through here too, so that it says
  // Content-Length: 0, while a GET without a body is sent without one.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") req.prepare_payload();
  return req;
}

// Names become lower case; order and repeated headers are kept, so two Set-Cookie lines stay two
// entries.
Headers collect_headers(const bhttp::fields& fields) {
  Headers out;
  for (const auto& f : fields) out.emplace_back(lower(std::string(f.name_string())), std::string(f.value()));
  return out;
}

void connect(tcp::socket& sock, std::uint16_t port, std::chrono::milliseconds timeout) {
  // Connecting opens the socket, so it must come first: before it there is no handle to set
  // options on.
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  set_timeouts(sock, timeout);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

boost::json::value HttpResponse::json() const { return boost::json::parse(body); }

// Opens a new connection for each call. A status such as 404 or 500 is an ordinary result; a
// failed connect, write or read throws, and the start-up loops take that as "not ready yet".
HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          const Headers& headers, std::string_view body, std::chrono::milliseconds timeout) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  connect(sock, port, timeout);
  auto req = build_request(port, method, target, headers, body);
  bhttp::write(sock, req);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // 256 MiB, far above Beast's default limit, so that a large answer is not refused as an error.
  parser.body_limit(256 * 1024 * 1024);
  // An answer to HEAD may announce a length but carries no body; without this the parser would
  // wait for bytes that never come.
  if (method == "HEAD") parser.skip(true);
  boost::system::error_code ec;
  bhttp::read(sock, buffer, parser, ec);
  if (ec) throw std::runtime_error("HTTP " + std::string(method) + " " + std::string(target) + ": " + ec.message());
  auto res = parser.release();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  out.headers = collect_headers(res.base());
  out.body = std::move(res.body());
  return out;
}

// Fits the `enough` parameter of raw_exchange(), to stop reading when an answer is complete
// instead of waiting for the time to run out. Without a length header, the end of the head is
// enough.
bool whole_answer(std::string_view received) {
  const std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  const std::string head = text::ascii_lower(received.substr(0, head_end));
  std::size_t length = 0;
  // The leading line break makes the name match only at the start of a header line, and the search
  // covers the head alone, so body text cannot match. The 17 skips "\r\ncontent-length:" itself;
  // strtoull passes over the space before the number.
  if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
    length = static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
  // The 4 is the blank line's "\r\n\r\n". For "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
  // head_end is 34 and the answer is whole at 34 + 4 + 5 = 43 bytes.
  return received.size() >= head_end + 4 + length;
}

// Returns whatever arrived before the server closed, the time ran out or `enough` was satisfied;
// an empty or partial answer is a result here, not an error.
std::string raw_exchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds read_for,
                         const std::function<bool(std::string_view)>& enough) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  connect(sock, port, read_for);
  boost::system::error_code ec;
  asio::write(sock, asio::buffer(bytes), ec);  // a server that answers early may stop reading
  std::string got;
  const auto end = std::chrono::steady_clock::now() + read_for;
  char chunk[4096];
  // Polled by hand: Asio's blocking reads wait past the socket's receive time-out.
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    // Rounded down to whole milliseconds, hence the + 1 in the poll: with 0.4 ms left this is 0,
    // and a poll of 0 would return without waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
#if defined(_WIN32)
    WSAPOLLFD p{sock.native_handle(), POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, static_cast<int>(left) + 1) <= 0) break;
    const int n = ::recv(sock.native_handle(), chunk, sizeof chunk, 0);
#else
    pollfd p{sock.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) break;
    const ssize_t n = ::recv(sock.native_handle(), chunk, sizeof chunk, 0);
#endif
    if (n <= 0) break;  // closed by the server
    got.append(chunk, static_cast<std::size_t>(n));
    // Gets everything received so far, not just the last chunk, since a head or body may be split
    // between reads.
    if (enough && enough(got)) break;
  }
  return got;
}

// ---- streaming ---------------------------------------------------------------------------------

struct HttpStream::Impl {
  // Declared before the socket, which uses it and must be destroyed first. As Impl lives on the
  // heap, moving an HttpStream leaves both where they are.
  asio::io_context ioc;
  tcp::socket sock{ioc};
  // Kept for the life of the stream: reading the header may already pull in the first body bytes,
  // and later reads must find them here.
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
  Headers headers;
  int status = 0;
  std::string received;
  bool ended = false;
};

HttpStream::HttpStream(std::uint16_t port, std::string_view method, std::string_view target, const Headers& headers,
                       std::string_view body, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  connect(impl_->sock, port, timeout);
  auto req = build_request(port, method, target, headers, body);
  bhttp::write(impl_->sock, req);
  // A stream may run for as long as the test wants, so its total size is not limited.
  impl_->parser.body_limit(boost::none);
  boost::system::error_code ec;
  bhttp::read_header(impl_->sock, impl_->buffer, impl_->parser, ec);
  if (ec) throw std::runtime_error("HTTP stream " + std::string(target) + ": " + ec.message());
  impl_->status = static_cast<int>(impl_->parser.get().result_int());
  impl_->headers = collect_headers(impl_->parser.get().base());
  // An answer without a body, such as a 204, is complete once its header is read; next() must then
  // not wait for more.
  impl_->ended = impl_->parser.is_done();
}

HttpStream::~HttpStream() = default;
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;

int HttpStream::status() const { return impl_->status; }
const Headers& HttpStream::headers() const { return impl_->headers; }
std::optional<std::string> HttpStream::header(std::string_view name) const { return find_header(impl_->headers, name); }
const std::string& HttpStream::received() const { return impl_->received; }

// Pieces follow the arrival of the data, not the sender's messages, so one event may span two
// pieces or share one. Returns nothing once the stream has ended, and throws if the connection
// fails before that.
std::optional<std::string> HttpStream::next() {
  while (!impl_->ended) {
    char chunk[16384];
    auto& body = impl_->parser.get().body();
    // Set anew in each round: the parser moves the pointer and lowers the size as it writes, and
    // the array lives for one round only.
    body.data = chunk;
    body.size = sizeof chunk;
    boost::system::error_code ec;
    bhttp::read_some(impl_->sock, impl_->buffer, impl_->parser, ec);
    // Only says that the chunk is full; the rest comes with the next read.
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) throw std::runtime_error("HTTP stream read: " + ec.message());
    // The size now tells the room left: if 16284 of 16384 bytes remain, 100 were written.
    std::size_t got = sizeof chunk - body.size;
    if (impl_->parser.is_done()) impl_->ended = true;
    // A read may bring only chunk framing and no body bytes. The loop then goes on, so callers
    // never get an empty piece.
    if (got > 0) {
      std::string piece(chunk, got);
      impl_->received += piece;
      return piece;
    }
  }
  return std::nullopt;
}

std::string HttpStream::read_until(std::string_view text) {
  // Searches all the text received, before reading any more: text that came earlier needs no read,
  // and text split between two pieces is found. If the stream ends first, the caller gets what
  // came without the text in it.
  while (impl_->received.find(text) == std::string::npos && next()) {
  }
  return impl_->received;
}

std::string HttpStream::read_all() {
  while (next()) {
  }
  return impl_->received;
}

void HttpStream::close() {
  boost::system::error_code ec;
  // Errors are dropped, as the server may have closed its side already. Marking the stream as
  // ended keeps next() off the closed socket, while received() still works.
  impl_->sock.shutdown(tcp::socket::shutdown_both, ec);
  impl_->sock.close(ec);
  impl_->ended = true;
}

// ---- the server process ------------------------------------------------------------------------

std::uint16_t free_port() {
  asio::io_context ioc;
  // Port 0 lets the system choose. The acceptor closes on return, so that the server can bind the
  // port; nothing reserves it in between.
  tcp::acceptor acc(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acc.local_endpoint().port();
}

fs::path make_temp_dir(std::string_view prefix) {
#if defined(_WIN32)
  // No mkdtemp: a random name, taken only if nothing holds it yet.
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = fs::temp_directory_path() / (std::string(prefix) + std::to_string(rng() % 1000000000));
    // False means that the name is taken, and the next attempt draws another; other failures
    // throw.
    if (fs::create_directory(dir)) return dir;
  }
  throw std::runtime_error("cannot create a temporary folder");
#else
  // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
  // real name.
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
#endif
}

namespace {
// A file that does not exist yet reads as empty text, which lets wait_for_log() start before the
// server has made its log.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}
}  // namespace

ServerHarness::ServerHarness(ServerOptions options) : options_(std::move(options)) {
  temp_root_ = make_temp_dir("drovale-server-");
  // A folder given by the test lies outside the harness's own root unless the test puts it there,
  // so it can outlast this object and serve a second server.
  data_dir_ = options_.data_dir.value_or(temp_root_ / "data");
  log_dir_ = options_.log_dir.value_or(temp_root_ / "logs");
  output_file_ = temp_root_ / "output.txt";
  port_ = options_.port.value_or(free_port());
  fs::path exe = options_.executable.empty() ? drovale::test::build_program("ai-drovale-server") : options_.executable;
  if (!fs::exists(exe)) throw std::runtime_error("server executable not found: " + platform::path_text(exe));

  // Written before the server starts, so that it finds them on its first read. Replacing matters
  // when a data folder is used again and already holds the key.
  if (!options_.settings.empty()) {
    fs::create_directories(data_dir_);
    database::init_db(db_path());
    database::Connection conn(db_path());
    for (const auto& [key, value] : options_.settings)
      conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", {key, value});
    conn.commit();
  }

  ChildOptions child;
  child.env = current_environment();
  auto& env = child.env;
  env.erase("APP_ENV");
  env.erase("AI_DROVALE_BASE_DIR");
  env["AI_DROVALE_DATA_DIR"] = platform::path_text(data_dir_);
  env["AI_DROVALE_LOG_DIR"] = platform::path_text(log_dir_);
  env["AI_DROVALE_PORT"] = std::to_string(port_);
  env["AI_DROVALE_HOST"] = "127.0.0.1";
  env["BROWSER"] = "true";
  if (options_.base_dir) env["AI_DROVALE_BASE_DIR"] = platform::path_text(*options_.base_dir);
  // The test's variables override those above, and removal comes last: a name in both lists ends
  // up unset.
  for (const auto& [k, v] : options_.env) env[k] = v;
  for (const auto& k : options_.unset_env) env.erase(k);
  child.argv.push_back(platform::path_text(exe));
  for (const auto& a : options_.args) child.argv.push_back(a);
  // Both streams share one file, so output() and the start-up errors below show everything the
  // server printed.
  child.out = child.err = output_file_;
  child_ = std::make_unique<ChildProcess>(child);

  if (!options_.wait_ready) return;
  auto deadline = std::chrono::steady_clock::now() + options_.ready_timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before each request, so a server that fails at start-up is reported at once with its
    // output, not after the whole time-out.
    if (!running()) throw std::runtime_error("server exited during start-up:\n" + output());
    try {
      // Any status will do, even an error page: returning without an exception proves that the
      // server answers.
      http_request(port_, "GET", "/", {}, {}, 2s);
      return;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  throw std::runtime_error("server did not answer in time:\n" + output());
}

// The server must be gone before its folder is removed, or it could still write there, and Windows
// refuses to delete open files. Nothing may throw out of a destructor, so failures to stop or
// delete are swallowed.
ServerHarness::~ServerHarness() {
  if (child_ && child_->running()) {
    try {
      stop(30s);
    } catch (...) {
    }
  }
  child_.reset();
  std::error_code ec;
  fs::remove_all(temp_root_, ec);
}

std::string ServerHarness::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ServerHarness::log_text() const { return read_file(log_file()); }

std::string ServerHarness::output() const { return read_file(output_file_); }

HttpResponse ServerHarness::request(std::string_view method, std::string_view target, const Headers& headers,
                                    std::string_view body) const {
  return http_request(port_, method, target, headers, body);
}
HttpResponse ServerHarness::get(std::string_view target, const Headers& headers) const {
  return request("GET", target, headers);
}
HttpResponse ServerHarness::post(std::string_view target, std::string_view body, const Headers& headers) const {
  return request("POST", target, headers, body);
}
HttpResponse ServerHarness::put(std::string_view target, std::string_view body, const Headers& headers) const {
  return request("PUT", target, headers, body);
}
HttpResponse ServerHarness::del(std::string_view target, const Headers& headers) const {
  return request("DELETE", target, headers);
}
HttpStream ServerHarness::stream(std::string_view method, std::string_view target, const Headers& headers,
                                 std::string_view body) const {
  return HttpStream(port_, method, target, headers, body);
}

bool ServerHarness::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Looks at least once, even with a time-out of zero. The last look after the loop catches text
  // written during the final sleep.
  do {
    if (log_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return log_text().find(text) != std::string::npos;
}

bool ServerHarness::running() { return child_ && child_->running(); }

std::optional<int> ServerHarness::wait_exit(std::chrono::milliseconds timeout) {
  if (!child_) return std::nullopt;
  return child_->wait_exit(timeout);
}

// Asks first, so that the server can shut down in order, and kills it only if it is still there
// after the time-out. The result is -1 when no child was started.
int ServerHarness::stop(std::chrono::milliseconds timeout) {
  if (!child_) return -1;
  child_->interrupt();
  if (auto status = child_->wait_exit(timeout)) return *status;
  return child_->kill();
}

int ServerHarness::kill() { return child_ ? child_->kill() : -1; }

}  // namespace drovale::testing
