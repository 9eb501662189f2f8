#pragma once
// A scripted OpenAI-compatible model endpoint for tests, on the fake service's server: chat
// completions under /v1/chat/completions, the model list under /v1/models.
//
//   FakeService model;
//   model.enqueue(kCompletions, model_reply("Looking", {model_call("c1", "Read", {{"file_path", "a.py"}})}));
//   model.enqueue(kCompletions, model_reply("", {model_call("c2", "Done", {{"answer", "It parses."}})}));
//   ... local_model_url = model.url("/v1") ...
#include "tests/support/fake_service.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace drovale::testing {

inline constexpr std::string_view kCompletions = "/v1/chat/completions";
inline constexpr std::string_view kModels = "/v1/models";

// One tool call as a model sends it: arguments as JSON text.
boost::json::object model_call(std::string_view id, std::string_view name, const boost::json::object& arguments = {});
// A chat completion whose message has `content` (null when empty) and the calls (none: a text reply).
FakeReply model_reply(std::string_view content, boost::json::array calls = {});
// The model list in OpenAI's form.
FakeReply model_list(const std::vector<std::string>& ids);

}  // namespace drovale::testing
