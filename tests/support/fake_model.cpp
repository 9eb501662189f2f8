/*
 * Builds chat-completion and model-list bodies as JSON and wraps them in FakeReply::json, ready to
 * be queued on the fake service; objects from model_call go into the array that model_reply takes.
 */
#include "tests/support/fake_model.hpp"

#include <boost/json/serialize.hpp>

namespace drovale::testing {

namespace json = boost::json;

json::object model_call(std::string_view id, std::string_view name, const json::object& arguments) {
  return json::object{{"id", id},
                      {"type", "function"},
                      {"function", json::object{{"name", name}, {"arguments", json::serialize(arguments)}}}};
}

FakeReply model_reply(std::string_view content, json::array calls) {
  json::object message{{"role", "assistant"}, {"content", content.empty() ? json::value(nullptr) : json::value(content)}};
  if (!calls.empty()) message["tool_calls"] = std::move(calls);
  // Asks the message, because calls may have been moved from by now: one call gives "tool_calls",
  // while an empty array never added the key and gives "stop".
  const std::string finish = message.contains("tool_calls") ? "tool_calls" : "stop";
  return FakeReply::json(json::object{
      {"id", "chatcmpl-test"},
      {"object", "chat.completion"},
      {"choices", json::array{json::object{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish}}}}});
}

FakeReply model_list(const std::vector<std::string>& ids) {
  json::array data;
  for (const auto& id : ids) data.push_back(json::object{{"id", id}, {"object", "model"}});
  return FakeReply::json(json::object{{"object", "list"}, {"data", std::move(data)}});
}

}  // namespace drovale::testing
