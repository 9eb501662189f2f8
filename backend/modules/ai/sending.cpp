/*
 * Posts JSON to the service and turns the answer into a decoded value or a failure. Both session
 * calls build their body and hand it to one helper, which signs, posts, checks the status and then
 * decodes. The rating takes a separate path with a short-lived client of its own and returns a
 * failure as text.
 */
#include "backend/modules/ai/sending.hpp"

#include "backend/modules/ai/reply.hpp"
#include "backend/modules/ai/requests.hpp"
#include "backend/modules/ai/signing.hpp"

namespace drovale::ai {

namespace {

// The strings are taken by value so that they live in the coroutine frame across the await; the
// client is a reference and must outlive it.
asio::awaitable<json::value> send_investigation_message(std::string server_url, std::string body,
                                                        http::client::Client& client, std::string client_id,
                                                        std::string private_key_b64) {
  http::client::Headers headers;
  // Signing has to come before the body is moved into the post, and over the same bytes. With
  // either credential empty the headers stay empty and the request goes out unsigned.
  if (signing_on(client_id, private_key_b64)) headers = make_auth_headers(client_id, private_key_b64, body);
  http::client::Reply reply = co_await client.post_json(std::move(server_url), std::move(body), std::move(headers));
  // Checked before decoding, so that an error status is reported as such and not as a body that
  // fails to parse.
  raise_for_status(reply);
  co_return decode_json_body(reply.body);
}

}  // namespace

asio::awaitable<json::value> send_new_session(std::string server_url, std::string question,
                                               std::string project_name, http::client::Client& client,
                                               std::string client_id, std::string private_key_b64) {
  co_return co_await send_investigation_message(std::move(server_url), session_body(question, project_name), client,
                                                std::move(client_id), std::move(private_key_b64));
}

asio::awaitable<json::value> send_continuation(std::string server_url, std::string session_id,
                                                json::array tool_results, http::client::Client& client,
                                                std::string client_id, std::string private_key_b64) {
  co_return co_await send_investigation_message(std::move(server_url), continuation_body(session_id, tool_results),
                                                client, std::move(client_id), std::move(private_key_b64));
}

// --- side requests ---

asio::awaitable<std::optional<std::string>> forward_rating(json::object settings, std::string session_id,
                                                            std::int64_t rating, std::string comment,
                                                            std::string contact) {
  try {
    // No fallback here: an empty setting does not send the rating to the built-in address.
    const std::string base = base_url(settings, false);
    const std::string body = rating_body(session_id, rating, comment, contact);
    const std::string client_id = setting_text(settings, "client_id");
    const std::string key = setting_text(settings, "client_private_key");
    http::client::Headers headers;
    if (signing_on(client_id, key)) headers = make_auth_headers(client_id, key, body);
    http::client::Client client(RATE_TIMEOUT);
    // No status check follows, so an empty result means that the post completed, not that the
    // server accepted the rating.
    co_await client.post_json(base + "/rate", body, std::move(headers));
    co_return std::nullopt;
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
}

}  // namespace drovale::ai
