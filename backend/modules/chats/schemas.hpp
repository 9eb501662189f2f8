#pragma once
// Records of the chats route group.
#include "backend/http/records.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drovale::chats {

struct ChatCreate {
  std::optional<std::string> title;
};
BOOST_DESCRIBE_STRUCT(ChatCreate, (), (title))

struct ChatRename {
  std::string title;
};
BOOST_DESCRIBE_STRUCT(ChatRename, (), (title))

struct AskRequest {
  std::string question;
};
BOOST_DESCRIBE_STRUCT(AskRequest, (), (question))

// The 1-5 bound is the route's own check (400, before the chat is looked up), not a 422.
struct RateRequest {
  std::int64_t rating = 0;
  std::string comment;
  std::string contact;
};
BOOST_DESCRIBE_STRUCT(RateRequest, (), (rating, comment, contact))
inline std::vector<http::FieldRule> field_rules(const RateRequest*) {
  return {{"comment", {.has_default = true}}, {"contact", {.has_default = true}}};
}

struct ChatResponse {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string title;
  http::DateTime created_at;
  http::DateTime updated_at;
  std::string app_version;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> rating;
  std::optional<std::string> rating_comment;
  std::optional<std::string> rating_contact;
  std::optional<http::DateTime> rated_at;
  // The first question of a chat that bears the default title, for telling such chats apart;
  // null for other chats and before the first question.
  std::optional<std::string> first_question;
};
BOOST_DESCRIBE_STRUCT(ChatResponse, (),
                      (id, project_id, title, created_at, updated_at, app_version, session_id, rating, rating_comment,
                       rating_contact, rated_at, first_question))

// How a question that has no final answer ended, as the run recorded it: `event` is the run's
// last frame ("stopped", "error" or "auth_error"), `code` that frame's code (an auth_error's
// reason) and `message` its message.
struct QuestionOutcome {
  std::string event;
  std::optional<std::string> code;
  std::optional<std::string> message;
};
BOOST_DESCRIBE_STRUCT(QuestionOutcome, (), (event, code, message))
inline std::vector<http::FieldRule> field_rules(const QuestionOutcome*) {
  return {{"event", {.one_of = {"stopped", "error", "auth_error"}}}};
}

struct MessageResponse {
  std::int64_t id = 0;
  std::int64_t chat_id = 0;
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> thinking;
  boost::json::value tool_calls;  // any JSON value or null
  std::optional<std::string> tool_call_id;
  std::optional<std::string> tool_name;
  boost::json::value sources;  // any JSON value or null
  std::optional<std::string> confidence;
  std::optional<std::string> confidence_reasoning;
  std::optional<std::string> forced_done;
  http::DateTime created_at;
  std::string app_version;
  // Added after the stored columns: null but on a question whose run ended without an answer.
  std::optional<QuestionOutcome> outcome;
  // Which engine gave an answer: "service", "local_search" or "local_model:" and the model's
  // name; null for questions, steps and answers stored before engines were recorded.
  std::optional<std::string> engine;
};
BOOST_DESCRIBE_STRUCT(MessageResponse, (),
                      (id, chat_id, role, content, thinking, tool_calls, tool_call_id, tool_name, sources, confidence,
                       confidence_reasoning, forced_done, created_at, app_version, outcome, engine))

struct BusyResponse {
  bool busy = false;
};
BOOST_DESCRIBE_STRUCT(BusyResponse, (), (busy))

struct StopResponse {
  std::string status;
};
BOOST_DESCRIBE_STRUCT(StopResponse, (), (status))

struct ActiveInvestigation {
  std::int64_t chat_id = 0;
  std::string chat_title;
  std::int64_t project_id = 0;
  std::string project_name;
  std::int64_t step_count = 0;
};
BOOST_DESCRIBE_STRUCT(ActiveInvestigation, (), (chat_id, chat_title, project_id, project_name, step_count))

struct ActiveInvestigationResponse {
  std::optional<ActiveInvestigation> active;
};
BOOST_DESCRIBE_STRUCT(ActiveInvestigationResponse, (), (active))

}  // namespace drovale::chats
