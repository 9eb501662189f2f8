#pragma once
// TCP socket options and checks whose system calls differ: the listening socket's address
// reuse (POSIX may rebind a port in TIME_WAIT; Windows takes the port for exclusive use, since
// its SO_REUSEADDR would let another program bind it and take the connections), and whether the
// peer of a readable connection has gone.
#include <boost/asio/ip/tcp.hpp>

namespace drovale::platform {

// Sets the options of an open, not yet bound listening socket.
void set_listening_options(boost::asio::ip::tcp::acceptor& acceptor);

// For a socket reported readable: whether the peer closed or reset it (nothing to read, or a
// failure other than "try again"). Reads nothing that a next request would need.
bool peer_gone(boost::asio::ip::tcp::socket& socket);

}  // namespace drovale::platform
