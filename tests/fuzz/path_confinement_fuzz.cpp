// Path confinement on any path text: `is_within_project` and the resolution under it, over a
// project with links inside, out, back in, up, in loops and dangling, beside a folder whose name
// begins with the project's. Two oracles: the system's realpath(3) wherever it resolves the
// path, and everywhere else a model of our own that resolves over an in-memory copy of the
// fixture (links followed, "." and ".." removed, missing parts kept as written, more than 40
// links a loop). The location is tried joined to the project folder, and as given with "" as
// project (the current folder, which is the project).
#include "backend/tools/paths.hpp"
#include "tests/fuzz/support.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

namespace tools = drovale::tools;
using drovale::fuzz::check;

struct Node {
  enum Kind { kFolder, kFile, kLink } kind;
  std::string target;  // links
};

std::string& root() {
  static std::string r;
  return r;
}
std::string& project() {
  static std::string p;
  return p;
}
std::map<std::string, Node>& fixture() {  // absolute path -> node, below root()
  static std::map<std::string, Node> f;
  return f;
}

void make_fixture() {
  namespace fs = std::filesystem;
  root() = drovale::fuzz::scratch_folder("paths");
  project() = root() + "/project";
  const std::string r = root(), p = project();
  auto folder = [](const std::string& at) {
    fs::create_directories(at);
    fixture()[at] = {Node::kFolder, {}};
  };
  auto file = [](const std::string& at) {
    drovale::fuzz::write_file(at, "x\n");
    fixture()[at] = {Node::kFile, {}};
  };
  auto link = [](const std::string& at, const std::string& target) {
    fs::create_symlink(target, at);
    fixture()[at] = {Node::kLink, target};
  };
  folder(r);
  folder(p);
  folder(p + "/src");
  folder(p + "/src/sub");
  folder(p + "/deep/dir");
  fixture()[p + "/deep"] = {Node::kFolder, {}};
  folder(r + "/outside");
  folder(r + "/project-evil");
  file(p + "/src/a.py");
  file(p + "/file.txt");
  file(r + "/outside/secret.txt");
  file(r + "/project-evil/x.txt");
  link(p + "/link_in", "src");
  link(p + "/link_in_abs", p + "/src/sub");
  link(p + "/link_out", "../outside");
  link(p + "/link_out_abs", r + "/outside/secret.txt");
  link(p + "/link_up", "..");
  link(p + "/link_self", ".");
  link(p + "/loop_a", "loop_b");
  link(p + "/loop_b", "loop_a");
  link(p + "/dangling", "nowhere/missing");
  link(p + "/chain", "link_in/../link_out");
  link(p + "/evil", "../project-evil");
  link(p + "/deep/dir/back", "../../src");
  link(p + "/src/sub/escape", "../../../outside");
  link(r + "/outside/back_in", "../project/src");
  link(r + "/project_link", "project");
}

std::vector<std::string> parts(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& stack) {
  if (stack.empty()) return "/";
  std::string out;
  for (const auto& s : stack) out += "/" + s;
  return out;
}

enum class Found { kNode, kMissing, kUnknown };

// What the model knows of an absolute path: a node of the fixture, a path below the fixture
// that is not there (or lies below a file), or a path outside it (not modelled).
Found look_up(const std::string& path, Node& node) {
  // Whether `a` is `b` or a folder above it.
  const auto holds = [](const std::string& a, const std::string& b) {
    return a == "/" || (b.compare(0, a.size(), a) == 0 && (b.size() == a.size() || b[a.size()] == '/'));
  };
  const std::string& r = root();
  if (path != r && holds(path, r)) {
    node = {Node::kFolder, {}};  // above the fixture: plain folders (root() is a real path)
    return Found::kNode;
  }
  if (!holds(r, path)) return Found::kUnknown;
  auto it = fixture().find(path);
  if (it == fixture().end()) return Found::kMissing;
  node = it->second;
  return Found::kNode;
}

// The model's resolution; nothing for a loop; `unknown` when it left the fixture.
std::optional<std::string> model_resolve(std::string_view path, bool& unknown) {
  unknown = false;
  std::vector<std::string> stack;
  if (path.empty() || path.front() != '/') stack = parts(project());  // the current folder
  std::vector<std::string> pending = parts(path);
  std::reverse(pending.begin(), pending.end());  // popped from the back
  int hops = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(name);
    Node node{};
    const Found found = look_up(joined(stack), node);
    if (found == Found::kUnknown) {
      unknown = true;
      return std::nullopt;
    }
    if (found == Found::kNode && node.kind == Node::kLink) {
      if (++hops > 40) return std::nullopt;
      stack.pop_back();
      if (!node.target.empty() && node.target.front() == '/') stack.clear();
      auto more = parts(node.target);
      for (auto it = more.rbegin(); it != more.rend(); ++it) pending.push_back(*it);
    }
  }
  return joined(stack);
}

bool model_within(const std::string& resolved) {
  const std::string& p = project();
  return resolved == p || (resolved.size() > p.size() && resolved.compare(0, p.size(), p) == 0 && resolved[p.size()] == '/');
}

void check_location(const std::string& location, std::string_view project_arg) {
  const bool within = tools::is_within_project(location, project_arg);
  if (location.find('\0') != std::string::npos) {
    check(!within, "a path with a NUL byte passed");
    return;
  }
  const auto resolved = tools::detail::resolve_path(location);
  char real[PATH_MAX];
  if (::realpath(location.c_str(), real))
    check(resolved && *resolved == real, "resolution differs from realpath", location + " -> " + resolved.value_or("(none)") + " vs " + real);
  bool unknown = false;
  const auto modelled = model_resolve(location, unknown);
  if (unknown) return;
  check(resolved == modelled, "resolution differs from the model",
        location + " -> " + resolved.value_or("(none)") + " vs " + modelled.value_or("(none)"));
  check(within == (modelled && model_within(*modelled)), "confinement differs from the model", location);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_fixture();
  if (::chdir(project().c_str()) != 0) drovale::fuzz::fail("cannot enter the project folder");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(drovale::fuzz::bytes(data, size));
  check_location(tools::detail::join(project(), input), project());
  check_location(input, "");
  return 0;
}
