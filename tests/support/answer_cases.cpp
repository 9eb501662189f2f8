/*
 * Puts a table question to the search engine and measures how well the answer points at the
 * expected file and line. run_case picks the tree, finds the answering line by its text, then lets
 * drive alternate between engine replies and tool results until a reply carries "done". The
 * sources in that answer are then compared with the expected file and line. A separate lookup
 * finds the Python library folder that callers can pass in as a tree.
 */
#include "tests/support/answer_cases.hpp"

#include "backend/tools/paths.hpp"
#include "backend/tools/registry.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace drovale::local::testing {

namespace fs = std::filesystem;
namespace json = boost::json;

std::optional<std::string> python_stdlib() {
  std::optional<std::string> best;
  int best_minor = -1;
  for (const char* base : {"/usr/lib", "/usr/local/lib"}) {
    std::error_code ec;
    // With `ec` given, a base folder that does not exist yields an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("python3.", 0) != 0) continue;
      int minor = 0;
      try {
        // Compared as a number, so python3.12 (12) beats python3.9 (9), which a comparison of text
        // would reverse. A name with no digits after the dot throws and is skipped.
        minor = std::stoi(name.substr(8));
      } catch (...) {
        continue;
      }
      if (minor > best_minor && fs::exists(entry.path() / "urllib" / "request.py", ec)) {
        best_minor = minor;
        best = fs::canonical(entry.path(), ec).string();
      }
    }
  }
  return best;
}

// The first reply counts as step 1, so an answer that follows two rounds of tools sets `steps` to
// 3. When the steps run out, the result is an empty object, which run_case scores as no sources.
json::object drive(SearchEngine& engine, const std::string& root, int* steps, int max_steps) {
  const tools::ToolLimits limits;
  json::value reply = engine.first_reply();
  for (int step = 1; step <= max_steps; ++step) {
    if (steps != nullptr) *steps = step;
    const json::object& r = reply.as_object();
    if (const auto* done = r.if_contains("done")) return done->as_object();
    json::array results;
    for (const auto& c : r.at("tool_calls").as_array()) {
      const json::object& call = c.as_object();
      json::object args = call.at("arguments").as_object();
      for (const char* key : {"file_path", "path"}) {
        if (auto* v = args.if_contains(key); v != nullptr && v->is_string() && !v->get_string().empty()) {
          // Copied first, because the assignment below replaces the value that `v` points to.
          std::string value(v->get_string());
          if (!fs::path(value).is_absolute()) *v = tools::detail::join(root, value);
        }
      }
      const std::string name(call.at("name").as_string());
      const auto t0 = std::chrono::steady_clock::now();
      std::string text = tools::execute_tool(name, args, root, limits);
      if (std::getenv("DROVALE_ANSWERS_TRACE") != nullptr) {
        std::fprintf(stderr, "%.3f s %s %s\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), name.c_str(),
                     json::serialize(args).c_str());
      }
      json::object result;
      result["tool_call_id"] = call.at("id");
      result["name"] = name;
      result["content"] = tools::strip_project(text, root);
      results.push_back(std::move(result));
    }
    reply = engine.next_reply(results);
  }
  return {};
}

namespace {

int line_of(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.find(text) != std::string::npos) return n;
  }
  return 0;
}

// Both ends count: "120-135" holds 120 and 135, and "42" holds only 42. Text that does not parse
// as numbers holds nothing.
bool holds(const std::string& line_numbers, int line) {
  auto dash = line_numbers.find('-');
  try {
    int from = std::stoi(line_numbers.substr(0, dash));
    int to = dash == std::string::npos ? from : std::stoi(line_numbers.substr(dash + 1));
    return from <= line && line <= to;
  } catch (...) {
    return false;
  }
}

}  // namespace

CaseOutcome run_case(const AnswerCase& c, const std::string& python_root, const std::string& backend_root) {
  CaseOutcome out;
  const std::string& root = c.tree == Tree::python ? python_root : backend_root;
  // An empty root must stop here, or the path would resolve against the current directory.
  if (root.empty() || !fs::exists(fs::path(root) / c.file)) return out;
  out.ran = true;
  out.line = line_of(fs::path(root) / c.file, c.line_text);
  // Started after the file scan above, so `seconds` leaves that out but includes building the
  // engine.
  const auto started = std::chrono::steady_clock::now();
  SearchEngine engine(c.question, c.tree == Tree::python ? "python" : "backend");
  out.done = drive(engine, root, &out.steps);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (const auto* conf = out.done.if_contains("confidence"); conf != nullptr && conf->is_string()) {
    out.confidence = conf->get_string();
  }
  const auto* sources = out.done.if_contains("sources");
  if (sources == nullptr || !sources->is_array()) return out;
  int place = 0;
  for (const auto& s : sources->get_array()) {
    ++place;
    const auto& o = s.as_object();
    if (o.at("file_path").as_string() != c.file) continue;
    // Keeps the best place when a file is cited more than once: cited second and third, it ranks
    // 2, yet the third source can still set `line_cited`.
    if (out.rank == 0) out.rank = place;
    if (holds(std::string(o.at("line_numbers").as_string()), out.line)) out.line_cited = true;
  }
  return out;
}

}  // namespace drovale::local::testing
