/*
 * Each function picks its Windows or POSIX system calls at compile time and keeps no state between
 * calls.
 */
#include "backend/platform/sockets.hpp"

#include <cerrno>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace drovale::platform {

namespace asio = boost::asio;

void set_listening_options(asio::ip::tcp::acceptor& acceptor) {
#if defined(_WIN32)
  acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#else
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
#endif
}

bool peer_gone(asio::ip::tcp::socket& socket) {
#if defined(_WIN32)
  // Readable with nothing to read: the peer closed or reset (Winsock has no MSG_DONTWAIT).
  boost::system::error_code failed;
  return socket.available(failed) == 0 || failed;
#else
  char c;
  // MSG_PEEK leaves the byte queued for the next real read, and MSG_DONTWAIT keeps the calling
  // thread from blocking.
  const ssize_t n = ::recv(socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // Zero is the peer's orderly close; EAGAIN, EWOULDBLOCK and EINTR only mean that nothing was
  // read this time, so the peer counts as present.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
#endif
}

boost::system::error_code duplicate_socket(asio::ip::tcp::socket& from, asio::ip::tcp::socket& into) {
#if defined(_WIN32)
  return asio::error::operation_not_supported;
#else
  const int copy = ::fcntl(from.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return {errno, boost::system::system_category()};
  boost::system::error_code ec;
  const auto protocol = from.local_endpoint(ec).protocol();
  if (!ec) into.assign(protocol, copy, ec);
  // `into` owns the descriptor only once assign succeeds; after an error it must be closed here or
  // it would leak.
  if (ec) ::close(copy);
  return ec;
#endif
}

}  // namespace drovale::platform
