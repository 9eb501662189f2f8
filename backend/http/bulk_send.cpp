#include "backend/http/bulk_send.hpp"

#include "backend/platform/cores.hpp"
#include "backend/platform/sockets.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

namespace drovale::http {

using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Bytes per write: the timer is pushed back after each, so a slow reader that still reads is
// not cut off, while one that stops reading is.
constexpr std::size_t slice = 256 * 1024;

// One body on its way. On POSIX systems through a duplicate of the connection's descriptor,
// owned by the sending thread; on Windows through the connection itself, on its own loop: a
// socket there belongs to one completion port for good, and the system copies an overlapped
// write without holding the loop, so a thread of its own would gain nothing.
struct Transfer : std::enable_shared_from_this<Transfer> {
  std::optional<tcp::socket> copy;  // the duplicate, when there is one
  tcp::socket& socket;
  asio::steady_timer timer;
  std::shared_ptr<const std::string> bytes;
  std::chrono::seconds limit;
  std::size_t sent = 0;
  std::function<void(error_code)> done;

  // Sends through a duplicate that `ioc` owns.
  Transfer(asio::io_context& ioc, std::shared_ptr<const std::string> b, std::chrono::seconds l)
      : copy(std::in_place, ioc), socket(*copy), timer(ioc), bytes(std::move(b)), limit(l) {}
  // Sends through `s` itself, on its executor.
  Transfer(tcp::socket& s, std::shared_ptr<const std::string> b, std::chrono::seconds l)
      : socket(s), timer(s.get_executor()), bytes(std::move(b)), limit(l) {}

  void start() {
    arm();
    next();
  }
  void arm() {
    timer.expires_after(limit);
    timer.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->socket.cancel();  // no progress within the limit
    });
  }
  void next() {
    if (sent == bytes->size()) return finish({});
    const std::size_t len = std::min(slice, bytes->size() - sent);
    asio::async_write(socket, asio::buffer(bytes->data() + sent, len),
                      [self = shared_from_this()](error_code ec, std::size_t n) {
                        if (ec) return self->finish(ec == asio::error::operation_aborted ? asio::error::timed_out : ec);
                        self->sent += n;
                        self->arm();
                        self->next();
                      });
  }
  void finish(error_code ec) {
    timer.cancel();
    error_code ignored;
    if (copy) copy->close(ignored);  // the duplicate only: the connection stays open
    done(ec);
  }
};

}  // namespace

struct BulkSender::Impl {
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  std::thread thread;

  Impl() {
    thread = std::thread([this] {
      // The lowest priority: on a busy machine the loop and its small answers go first, while a
      // download still gets a small share of a busy processor. Tried with 50 downloads beside
      // the update-status benchmark: 19 served the most answers.
      platform::lower_thread_priority();
      ioc.run();
    });
  }
  ~Impl() {
    work.reset();
    ioc.stop();
    thread.join();
  }
};

BulkSender::BulkSender() : impl_(std::make_unique<Impl>()) {}
BulkSender::~BulkSender() = default;

asio::awaitable<error_code> BulkSender::send(tcp::socket& socket, std::shared_ptr<const std::string> bytes,
                                             std::chrono::seconds limit) {
  std::shared_ptr<Transfer> transfer;
  asio::any_io_executor ioc;
  if constexpr (platform::kSocketsMoveBetweenLoops) {
    transfer = std::make_shared<Transfer>(impl_->ioc, std::move(bytes), limit);
    if (const error_code ec = platform::duplicate_socket(socket, *transfer->copy)) co_return ec;
    ioc = impl_->ioc.get_executor();
  } else {
    transfer = std::make_shared<Transfer>(socket, std::move(bytes), limit);
    ioc = socket.get_executor();
  }
  auto outcome = std::make_shared<error_code>();
  // Named, not a temporary inside the co_await expression (see backend/runtime.hpp).
  auto initiate = [&transfer, &ioc, outcome](auto handler) {
    auto ex = asio::get_associated_executor(handler);
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    transfer->done = [ex, shared, outcome](error_code result) {
      *outcome = result;
      asio::post(ex, [shared]() mutable { std::move (*shared)(); });
    };
    asio::post(ioc, [t = std::move(transfer)] { t->start(); });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
  co_return *outcome;
}

}  // namespace drovale::http
