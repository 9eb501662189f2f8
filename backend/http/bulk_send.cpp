#include "backend/http/bulk_send.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace drovale::http {

using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Bytes per write: the timer is pushed back after each, so a slow reader that still reads is
// not cut off, while one that stops reading is.
constexpr std::size_t slice = 256 * 1024;

// One body on its way: a duplicate of the connection's descriptor, owned by the sending thread.
struct Transfer : std::enable_shared_from_this<Transfer> {
  tcp::socket socket;
  asio::steady_timer timer;
  std::shared_ptr<const std::string> bytes;
  std::chrono::seconds limit;
  std::size_t sent = 0;
  std::function<void(error_code)> done;

  Transfer(asio::io_context& ioc, std::shared_ptr<const std::string> b, std::chrono::seconds l)
      : socket(ioc), timer(ioc), bytes(std::move(b)), limit(l) {}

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
    socket.close(ignored);  // the duplicate only: the connection stays open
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
#if defined(__linux__)
      // The lowest priority (Linux takes a thread's id here): on a busy machine the loop and
      // its small answers go first, while a download still gets a small share of a busy processor. Tried
      // with 50 downloads beside the update-status benchmark: 19 served the most answers.
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
#endif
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
  error_code ec;
  // Close-on-exec, so no child process started meanwhile holds the connection open.
  const int copy = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) co_return error_code(errno, boost::system::system_category());
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) {
    ::close(copy);
    co_return ec;
  }
  auto transfer = std::make_shared<Transfer>(impl_->ioc, std::move(bytes), limit);
  transfer->socket.assign(protocol, copy, ec);
  if (ec) {
    ::close(copy);
    co_return ec;
  }
  auto outcome = std::make_shared<error_code>();
  // Named, not a temporary inside the co_await expression (see backend/runtime.hpp).
  auto initiate = [&transfer, outcome, this](auto handler) {
    auto ex = asio::get_associated_executor(handler);
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    transfer->done = [ex, shared, outcome](error_code result) {
      *outcome = result;
      asio::post(ex, [shared]() mutable { std::move (*shared)(); });
    };
    asio::post(impl_->ioc, [t = std::move(transfer)] { t->start(); });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
  co_return *outcome;
}

}  // namespace drovale::http
