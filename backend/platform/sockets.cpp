#include "backend/platform/sockets.hpp"

#include <cerrno>

#if !defined(_WIN32)
#include <sys/socket.h>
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
  const ssize_t n = ::recv(socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
#endif
}

}  // namespace drovale::platform
