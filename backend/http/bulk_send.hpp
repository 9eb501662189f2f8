#pragma once
// Large in-memory bodies (front-end bundles, documentation assets) are sent by a thread of their
// own, so that copying megabytes into sockets never holds the event loop. The loop writes the
// head, hands the body over and resumes when it is sent; it keeps owning the connection.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace drovale::http {

namespace asio = boost::asio;

class BulkSender {
 public:
  BulkSender();   // starts the thread
  ~BulkSender();  // stops it; sends in progress end unfinished
  BulkSender(const BulkSender&) = delete;
  BulkSender& operator=(const BulkSender&) = delete;

  // Writes all of `bytes` to `socket` from the sending thread and resumes the caller on its own
  // executor with the outcome (timed_out when `limit` passes without progress). The caller
  // must not use the socket meanwhile.
  asio::awaitable<boost::system::error_code> send(asio::ip::tcp::socket& socket,
                                                  std::shared_ptr<const std::string> bytes,
                                                  std::chrono::seconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drovale::http
