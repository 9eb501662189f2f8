#pragma once
// TCP socket options and checks whose system calls differ: the listening socket's address
// reuse (POSIX may rebind a port in TIME_WAIT; Windows takes the port for exclusive use, since
// its SO_REUSEADDR would let another program bind it and take the connections), and whether the
// peer of a readable connection has gone.
#include "backend/platform/system.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace drovale::platform {

// Sets the options of an open, not yet bound listening socket.
void set_listening_options(boost::asio::ip::tcp::acceptor& acceptor);

// For a socket reported readable: whether the peer closed or reset it (nothing to read, or a
// failure other than "try again"). Reads nothing that a next request would need.
bool peer_gone(boost::asio::ip::tcp::socket& socket);

// Whether a connection can be written from a loop other than its own, through a duplicate of
// its descriptor: on POSIX systems. A Windows socket belongs to one completion port for good.
inline constexpr bool kSocketsMoveBetweenLoops = this_system != System::windows;

// Opens `into` (a socket of another loop, not yet open) as a close-on-exec duplicate of `from`,
// so no child process started meanwhile holds the connection open. Only where
// kSocketsMoveBetweenLoops; elsewhere "operation not supported".
boost::system::error_code duplicate_socket(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& into);

}  // namespace drovale::platform
