#include "backend/platform/browser.hpp"

#include "backend/platform/environment.hpp"
#include "backend/platform/process.hpp"

#include <sstream>

#if defined(_WIN32)
#include "backend/platform/wide.hpp"

#include <objbase.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace drovale::platform {

namespace {

// One BROWSER entry's words.
std::vector<std::string> entry_words(System system, const std::string& entry) {
  std::vector<std::string> words;
  if (system != System::windows) {
    std::istringstream in(entry);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
  std::string word;
  bool quoted = false, started = false;
  for (char c : entry) {
    if (c == '"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (started) words.push_back(word);
      word.clear();
      started = false;
    } else {
      word += c;
      started = true;
    }
  }
  if (started) words.push_back(word);
  return words;
}

// One BROWSER entry as a command: "%s" stands for the URL, else it goes last.
std::vector<std::string> browser_command(System system, const std::string& entry, const std::string& url) {
  std::vector<std::string> words = entry_words(system, entry);
  bool placed = false;
  for (auto& w : words) {
    if (auto p = w.find("%s"); p != std::string::npos) {
      w.replace(p, 2, url);
      placed = true;
    }
  }
  if (!words.empty() && !placed) words.push_back(url);
  return words;
}

void open_with_system_handler(const std::string& url) {
#if defined(_WIN32)
  // The shell may hand the work to COM components, which need the thread initialised.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
#else
  (void)url;  // no plan of these systems asks for it
#endif
}

}  // namespace

BrowserPlan browser_plan(System system, const std::optional<std::string>& browser_variable, const std::string& url) {
  BrowserPlan plan;
  if (system == System::macos) {
    plan.commands.push_back({"open", url});
    return plan;
  }
  if (browser_variable && !browser_variable->empty()) {
    // Like the usual convention: a list, tried in order until one succeeds.
    const char separator = system == System::windows ? ';' : ':';
    std::istringstream list(*browser_variable);
    for (std::string entry; std::getline(list, entry, separator);) {
      plan.commands.push_back(browser_command(system, entry, url));
    }
    return plan;
  }
  if (system == System::windows) {
    plan.system_handler = true;
  } else {
    plan.commands.push_back({"xdg-open", url});
  }
  return plan;
}

void open_url(const std::string& url) {
  const BrowserPlan plan = browser_plan(this_system, environment_variable("BROWSER"), url);
  for (const auto& command : plan.commands) {
    if (run_with_console(command)) return;
  }
  if (plan.system_handler) open_with_system_handler(url);
}

}  // namespace drovale::platform
