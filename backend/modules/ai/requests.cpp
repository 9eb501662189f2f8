/*
 * Supplies the address and the JSON texts that the sending code posts. Each body is built as a
 * JSON object and dumped once in utf8 mode, and the same string then goes to both the signature
 * and the post.
 */
#include "backend/modules/ai/requests.hpp"

#include "backend/config.hpp"
#include "backend/json/writer.hpp"

namespace drovale::ai {

std::string base_url(const json::object& settings, bool fallback) {
  // An empty setting without the fallback comes back as an empty string, which the caller has to
  // expect.
  std::string url = settings::service_base_url(settings);
  if (url.empty() && fallback) url = std::string(config::DEFAULT_SERVICE_URL);
  return url;
}

std::string session_body(std::string_view question, std::string_view project_name) {
  json::object body;
  body["role"] = "user";
  body["content"] = question;
  body["project"] = project_name;
  return drovale::json::dumps(body, drovale::json::Mode::utf8);
}

std::string continuation_body(std::string_view session_id, const json::array& tool_results) {
  json::object body;
  body["session_id"] = session_id;
  // The array is copied into the body, so the caller's results stay intact.
  body["tool_results"] = tool_results;
  return drovale::json::dumps(body, drovale::json::Mode::utf8);
}

std::string rating_body(std::string_view session_id, std::int64_t rating, std::string_view comment,
                        std::string_view contact) {
  json::object body;
  body["session_id"] = session_id;
  body["rating"] = rating;
  body["comment"] = comment;
  body["contact"] = contact;
  return drovale::json::dumps(body, drovale::json::Mode::utf8);
}

}  // namespace drovale::ai
