// The scripted investigation service as a process, for the browser tests: serves the
// investigations of a JSON script on a free loopback port, prints the port on a line of its own,
// and runs until its standard input closes (the test runner went away) or SIGTERM (on Windows:
// Ctrl+C, Ctrl+Break or the console closed).
//
// The script format is described in docs/design.md ("The scripted investigation service").
#include "backend/platform/command_line.hpp"
#include "backend/platform/utf8_path.hpp"
#include "tests/support/fake_model.hpp"
#include "tests/support/fake_service.hpp"

#include <boost/json.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include "backend/platform/wide.hpp"

#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace json = boost::json;
using namespace drovale::testing;

namespace {

struct Session {
  const json::array* replies = nullptr;
  std::size_t index = 0;
  std::int64_t repeated = 0;
};

std::string replace_counter(std::string text, std::int64_t i) {
  for (std::size_t at; (at = text.find("{i}")) != std::string::npos;) text.replace(at, 3, std::to_string(i));
  return text;
}

FakeReply reply_of(const json::object& r, const std::string& session_id, std::int64_t i) {
  std::chrono::milliseconds delay{r.contains("delay_ms") ? r.at("delay_ms").to_number<std::int64_t>() : 0};
  if (r.contains("status")) {
    FakeReply reply = FakeReply::json(r.contains("body") ? r.at("body") : json::value(json::object{}),
                                      static_cast<int>(r.at("status").to_number<std::int64_t>()));
    return reply.after(delay);
  }
  json::object body{{"session_id", session_id}};
  if (r.contains("done")) {
    body["done"] = r.at("done");
  } else {
    body["content"] = r.contains("content") ? json::value(replace_counter(std::string(r.at("content").as_string()), i))
                                            : json::value("");
    body["tool_calls"] = r.contains("tool_calls") ? r.at("tool_calls") : json::array{};
  }
  return FakeReply::json(body).after(delay);
}

#if defined(_WIN32)
HANDLE stop_event = nullptr;

BOOL WINAPI on_console_event(DWORD) {
  SetEvent(stop_event);
  return TRUE;
}

// Until standard input ends, or a console event (Ctrl+C, Ctrl+Break, the console closed).
void wait_for_stop() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(nullptr, FALSE);  // a new process group starts with Ctrl+C ignored
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::thread watcher([] {
    char c[256];
    DWORD n = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, c, sizeof c, &n, nullptr) && n > 0) {
    }
    SetEvent(stop_event);
  });
  watcher.detach();
  WaitForSingleObject(stop_event, INFINITE);
}
#else
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Until standard input ends, or SIGTERM or SIGINT. The signals were blocked before the service's
// threads started: a thread that did not block them would take one and end the process by it.
void wait_for_stop() {
  sigset_t set = stop_signals();
  std::thread watcher([] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  watcher.detach();
  int sig = 0;
  sigwait(&set, &sig);
}
#endif

}  // namespace

constexpr const char* kUsage =
    "usage: drovale-fake-service SCRIPT.json\n"
    "Serves the investigations of SCRIPT.json on a free loopback port, prints the port, and runs until its\n"
    "standard input closes or SIGTERM. The script format is described in docs/design.md.\n";

// A broken script is the caller's mistake: say what is wrong and exit 2, never abort.
int usage_error(const std::string& why) {
  if (!why.empty()) std::cerr << "drovale-fake-service: " << why << "\n";
  std::cerr << kUsage;
  return 2;
}

int main(int argc, char** argv) {
  const std::vector<std::string> args = drovale::platform::program_arguments(argc, argv);
  if (args.size() != 2) return usage_error("");
  const std::string arg = args[1];
  if (arg == "--help" || arg == "-h") return usage_error("");
  std::ifstream in(drovale::platform::utf8_path(arg));
  if (!in) return usage_error("cannot read the script " + arg);
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  const json::value script = json::parse(text.str(), ec);
  if (ec) return usage_error("the script is not JSON: " + ec.message());
  const auto* scenarios_value = script.is_object() ? script.as_object().if_contains("scenarios") : nullptr;
  if (!scenarios_value || !scenarios_value->is_array()) return usage_error("the script has no \"scenarios\" list");
  const json::array& scenarios = scenarios_value->as_array();
  for (const auto& s : scenarios) {
    const auto* o = s.if_object();
    const auto* match = o ? o->if_contains("match") : nullptr;
    const auto* replies = o ? o->if_contains("replies") : nullptr;
    if (!match || !match->is_string() || !replies || !replies->is_array())
      return usage_error("every scenario needs a \"match\" text and a \"replies\" list");
    for (const auto& r : replies->as_array())
      if (!r.is_object()) return usage_error("every reply of a scenario must be an object");
  }

#if !defined(_WIN32)
  const sigset_t blocked = stop_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);  // inherited by every thread started from here
#endif
  FakeService service;
  std::mutex mutex;
  std::map<std::string, Session> sessions;
  int next_session = 0;

  service.on("/public/investigations/", [&](const RecordedRequest& req) {
    std::lock_guard lock(mutex);
    json::value body = req.json();
    std::string id;
    if (const auto* sid = body.as_object().if_contains("session_id"); sid && sid->is_string()) {
      id = std::string(sid->as_string());
    } else {
      const std::string question(body.at("content").as_string());
      id = "s" + std::to_string(++next_session);
      for (const auto& s : scenarios) {
        if (question.find(std::string(s.at("match").as_string())) != std::string::npos) {
          sessions[id].replies = &s.at("replies").as_array();
          break;
        }
      }
    }
    Session& session = sessions[id];
    if (!session.replies || session.index >= session.replies->size())
      return FakeReply::json(json::object{{"session_id", id}, {"done", json::object{{"answer", "(the script has ended)"}}}});
    const json::object& r = (*session.replies)[session.index].as_object();
    const std::int64_t repeat = r.contains("repeat") ? r.at("repeat").to_number<std::int64_t>() : 1;
    FakeReply reply = reply_of(r, id, session.repeated + 1);
    if (++session.repeated >= repeat) {
      session.repeated = 0;
      ++session.index;
    }
    return reply;
  });
  if (const auto* v = script.as_object().if_contains("client_version"))
    service.on("/client-version", [v = *v](const RecordedRequest&) { return FakeReply::json(json::object{{"version", v}}); });
  // Registration goes to the service address followed by "/register".
  if (const auto* r = script.as_object().if_contains("register"))
    service.on("/public/investigations/register", [r = *r](const RecordedRequest&) { return FakeReply::json(r); });

  // A scripted OpenAI-compatible model under /v1: its model list, and its chat completions in
  // order (each {"content", "tool_calls": [{"id", "name", "arguments"}]}), the last one repeated.
  std::size_t next_completion = 0;
  if (const auto* m = script.as_object().if_contains("model"); m && m->is_object()) {
    std::vector<std::string> ids;
    if (const auto* list = m->as_object().if_contains("models"); list && list->is_array())
      for (const auto& id : list->as_array()) if (id.is_string()) ids.emplace_back(id.as_string());
    service.on(std::string(kModels), [ids](const RecordedRequest&) { return model_list(ids); });
    static const json::array none;
    const auto* completions = m->as_object().if_contains("completions");
    const json::array& steps = completions && completions->is_array() ? completions->as_array() : none;
    service.on(std::string(kCompletions), [&mutex, &next_completion, &steps](const RecordedRequest&) {
      std::lock_guard lock(mutex);
      if (steps.empty()) return model_reply("(the script has no completions)");
      const json::value& step = steps[std::min(next_completion++, steps.size() - 1)];
      json::array calls;
      if (const auto* list = step.as_object().if_contains("tool_calls"); list && list->is_array())
        for (const auto& c : list->as_array())
          calls.push_back(model_call(c.at("id").as_string(), c.at("name").as_string(),
                                     c.as_object().contains("arguments") ? c.at("arguments").as_object() : json::object{}));
      const auto* content = step.as_object().if_contains("content");
      return model_reply(content && content->is_string() ? std::string_view(content->as_string()) : "", std::move(calls));
    });
  }

  std::cout << service.port() << std::endl;
  // Standard input closing also ends the service, so it never outlives its runner.
  wait_for_stop();
  return 0;
}
