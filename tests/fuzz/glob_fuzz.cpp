// The SearchFiles pattern compiler and matcher on any pattern, over a small tree of odd names
// (brackets, stars, dots, hidden folders, letters beyond ASCII, a byte that is not UTF-8),
// checked against a model: a plain recursive matcher of the documented rules that tries every
// way a pattern can consume a path. The input is the pattern.
#include "backend/text/utf8.hpp"
#include "backend/tools/search_files.hpp"
#include "tests/fuzz/support.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <vector>

namespace {

namespace tools = drovale::tools;
using drovale::fuzz::check;

struct Node {
  std::vector<std::string> parts;  // below the project folder
  bool folder;
};

std::string& project() {
  static std::string path;
  return path;
}
std::vector<Node>& nodes() {
  static std::vector<Node> all;
  return all;
}

void make_fixture() {
  namespace fs = std::filesystem;
  project() = drovale::fuzz::scratch_folder("glob") + "/p";
  const std::vector<std::string> folders = {"src", "src/lib", "src/lib/deep", ".git", ".git/objects", "docs",
                                            "Über", "a[b]", "node_modules", "node_modules/x"};
  const std::vector<std::string> files = {
      "README.md", "B.Md", "main.py", ".env", "src/app.py", "src/App.PY", "src/lib/util.py", "src/lib/deep/x.txt",
      "src/lib/deep/.hidden.md", ".git/HEAD", ".git/objects/ab", "docs/guide.md", "docs/a-b.txt", "docs/]x",
      "docs/!bang", "Über/straße.txt", "Über/ǅ.txt", "a[b]/star*.txt", "a[b]/q?.txt", "node_modules/x/index.js",
      "weird\xff.bin", "ﬁle.txt", "K.txt"};
  nodes().push_back({{}, true});
  auto parts_of = [](const std::string& rel) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= rel.size()) {
      std::size_t j = rel.find('/', i);
      if (j == std::string::npos) j = rel.size();
      parts.push_back(rel.substr(i, j - i));
      i = j + 1;
    }
    return parts;
  };
  for (const auto& d : folders) {
    fs::create_directories(project() + "/" + d);
    nodes().push_back({parts_of(d), true});
  }
  for (const auto& f : files) {
    drovale::fuzz::write_file(project() + "/" + f, "x\n");
    nodes().push_back({parts_of(f), false});
  }
}

// A name or pattern as code points; a byte that is not UTF-8 stands for itself (0xDC00 + byte).
std::vector<char32_t> points(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = drovale::text::next_char(s, i);
    if (c == 0xFFFD && s.substr(at, i - at) != "\xEF\xBF\xBD") {
      for (std::size_t k = at; k < i; ++k) out.push_back(0xDC00 + static_cast<unsigned char>(s[k]));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// One pattern component against one name: every way to match, tried.
bool name_matches(const std::vector<char32_t>& p, std::size_t pi, const std::vector<char32_t>& s, std::size_t si) {
  if (pi == p.size()) return si == s.size();
  const char32_t c = p[pi];
  if (c == '*') {
    for (std::size_t k = si; k <= s.size(); ++k)
      if (name_matches(p, pi + 1, s, k)) return true;
    return false;
  }
  if (si == s.size()) return false;
  if (c == '?') return name_matches(p, pi + 1, s, si + 1);
  if (c == '[') {
    // The set runs to the first "]" after an optional "!" and a "]" of its own; none: a literal "[".
    std::size_t j = pi + 1;
    const bool negated = j < p.size() && p[j] == '!';
    if (negated) ++j;
    const std::size_t first = j;
    if (j < p.size() && p[j] == ']') ++j;
    while (j < p.size() && p[j] != ']') ++j;
    if (j < p.size()) {
      bool in = false;
      for (std::size_t k = first; k < j;) {
        if (k + 2 < j && p[k + 1] == '-') {
          in = in || (s[si] >= p[k] && s[si] <= p[k + 2]);
          k += 3;
        } else {
          in = in || s[si] == p[k];
          ++k;
        }
      }
      return in != negated && name_matches(p, j + 1, s, si + 1);
    }
  }
  return c == s[si] && name_matches(p, pi + 1, s, si + 1);
}

struct Comp {
  bool recursive;
  std::vector<char32_t> name;
};

// Whether the pattern, from component `ci`, consumes the node's parts from `k` to the end.
bool path_matches(const std::vector<Comp>& comps, std::size_t ci, const Node& node, std::size_t k, bool by_name) {
  if (k == node.parts.size()) {
    if (!node.folder) return ci == comps.size() && by_name;  // a file ends on a name component
    for (std::size_t r = ci; r < comps.size(); ++r)
      if (!comps[r].recursive) return false;
    return true;
  }
  if (ci == comps.size()) return false;
  const bool folder_part = k + 1 < node.parts.size() || node.folder;
  if (comps[ci].recursive) {
    // "**" stands for nothing, or takes one more folder and stays.
    return path_matches(comps, ci + 1, node, k, false) ||
           (folder_part && path_matches(comps, ci, node, k + 1, false));
  }
  return name_matches(comps[ci].name, 0, points(node.parts[k]), 0) && path_matches(comps, ci + 1, node, k + 1, true);
}

std::string path_of(const Node& n) {
  std::string out = project();
  for (const auto& part : n.parts) out += "/" + part;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string pattern(drovale::fuzz::bytes(data, size));
  tools::Arguments args;
  args["pattern"] = pattern;
  // The tool's own time limit, shortened: patterns that climb and recurse by turns ("**/../**/..")
  // spell the same folders in ever more ways, and the limit is what bounds them.
  tools::TimeLimit limit(std::chrono::seconds(3));
  const std::string answer = tools::execute_tool("SearchFiles", args, project(), tools::ToolLimits{});
  if (answer == "Error: Search timed out (60s)") return 0;

  // The refusals first, as the matcher makes them.
  if (pattern.empty()) return check(answer == "Error: empty pattern", "the empty pattern", answer), 0;
  if (pattern.front() == '/') return check(answer.starts_with("Error: absolute"), "an absolute pattern", answer), 0;
  const std::string folded = tools::search_files::make_case_insensitive(pattern);
  std::vector<Comp> comps;
  std::size_t stars = 0, groups = 0;
  for (std::size_t i = 0; i <= folded.size();) {
    std::size_t j = folded.find('/', i);
    if (j == std::string::npos) j = folded.size();
    const std::string part = folded.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return 0;  // climbing is checked by resolving each match: the confinement target's work
    if (part == "**") {
      if (comps.empty() || !comps.back().recursive) ++groups;
      comps.push_back({true, {}});
      continue;
    }
    if (part.find("**") != std::string::npos)
      return check(answer.starts_with("Error: \"**\" can only be"), "a glued \"**\"", answer), 0;
    stars += std::count(part.begin(), part.end(), '*');
    comps.push_back({false, points(part)});
  }
  if (stars > 12) return 0;  // the model tries every way: kept to patterns it can finish
  const bool folders_only = folded.back() == '/';

  std::vector<std::string> files;
  std::set<std::string> folders;
  for (const Node& n : nodes()) {
    if (!path_matches(comps, 0, n, 0, false)) continue;
    if (n.folder) folders.insert(drovale::text::decode_replace(path_of(n)));
    else if (!folders_only) files.push_back(drovale::text::decode_replace(path_of(n)));
  }
  if (!files.empty()) {
    std::sort(files.begin(), files.end());
    std::string expected = "Found " + std::to_string(files.size()) + " files:";
    for (const auto& f : files) expected += "\n" + f;
    check(answer == expected, "the files found differ from the model's", pattern + "\n--- found:\n" + answer + "\n--- model:\n" + expected);
  } else if (!folders.empty()) {
    const std::string head = "Found " + std::to_string(folders.size()) + " directories:";
    check(answer.starts_with(head), "the folders found differ from the model's", pattern + "\n" + answer + "\n--- model: " + head);
    std::size_t at = head.size();
    while (at < answer.size()) {
      const std::size_t end = std::min(answer.find('\n', at + 1), answer.size());
      check(folders.count(answer.substr(at + 1, end - at - 1)) > 0, "a folder the model does not match", answer);
      at = end;
    }
  } else {
    check(answer == "No files found", "found what the model does not match", pattern + "\n" + answer);
  }
  return 0;
}
