#pragma once
// The chats routes as the integration tests call them on a running server: a new chat, a
// question's event stream, the stored messages, and a bounded wait until a run has ended.
#include "tests/support/server_harness.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace drovale::testing::chat_calls {

inline std::string chat_path(std::int64_t chat, std::string_view tail = "") {
  return "/api/chats/" + std::to_string(chat) + std::string(tail);
}

inline std::int64_t new_chat(const ServerHarness& server, std::int64_t project, std::string_view title = "t") {
  HttpResponse r = server.post("/api/projects/" + std::to_string(project) + "/chats",
                               boost::json::serialize(boost::json::object{{"title", title}}));
  EXPECT_EQ(r.status, 201) << r.body;
  return r.json().at("id").as_int64();
}

inline HttpStream ask_stream(const ServerHarness& server, std::int64_t chat, std::string_view question) {
  return server.stream("POST", chat_path(chat, "/ask"), {},
                       boost::json::serialize(boost::json::object{{"question", question}}));
}

// The whole stream of a question.
inline std::string ask(const ServerHarness& server, std::int64_t chat, std::string_view question) {
  HttpStream s = ask_stream(server, chat, question);
  EXPECT_EQ(s.status(), 200);
  return s.read_all();
}

inline boost::json::array messages(const ServerHarness& server, std::int64_t chat) {
  return server.get(chat_path(chat, "/messages")).json().as_array();
}

inline bool busy(const ServerHarness& server, std::int64_t chat) {
  return server.get(chat_path(chat, "/busy")).json().at("busy").as_bool();
}

// Waits (bounded) until the chat's run has ended.
inline bool wait_idle(const ServerHarness& server, std::int64_t chat) {
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    if (!busy(server, chat)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

}  // namespace drovale::testing::chat_calls
