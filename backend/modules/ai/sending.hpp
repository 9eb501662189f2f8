#pragma once
// Sending to the investigation service: the two investigation messages (a new session, a
// continuation with a step's results) and the rating forward, each signed when both credentials
// are set.
//
// Contract: every request is awaited on the event loop through a http::client::Client; the
// investigation loop keeps one Client for its whole run and passes it to send_new_session and
// send_continuation, whose every failure (transport, status, signing, body) is thrown to the
// caller. forward_rating never throws.
#include "backend/http/client/client.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace drovale::ai {

namespace asio = boost::asio;
namespace json = boost::json;

// The decoded reply of a 2xx answer.
asio::awaitable<json::value> send_new_session(std::string server_url, std::string question,
                                               std::string project_name, http::client::Client& client,
                                               std::string client_id = "", std::string private_key_b64 = "");
asio::awaitable<json::value> send_continuation(std::string server_url, std::string session_id,
                                                json::array tool_results, http::client::Client& client,
                                                std::string client_id = "", std::string private_key_b64 = "");

// POSTs the rating to base + "/rate" (signed when credentials are set, 10 s) and ignores the
// reply. Never throws: returns the failure's description for the caller's WARNING line
// "Failed to forward rating to server: %s", or nothing when the request went out.
asio::awaitable<std::optional<std::string>> forward_rating(json::object settings, std::string session_id,
                                                            std::int64_t rating, std::string comment,
                                                            std::string contact);

}  // namespace drovale::ai
