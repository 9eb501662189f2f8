#include "backend/tools/tree.hpp"

#include "backend/platform/listing.hpp"
#include "backend/tools/paths.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace drovale::tools::tree {

namespace json = boost::json;

// The default depth of 2 named here is applied by hand in `Walk::level_exceeds`; change both
// together.
const json::object TOOL_SCHEMA = json::parse(R"json({
  "type": "object",
  "properties": {
    "path": {"type": "string", "description": "Folder to show; the project folder when absent"},
    "depth": {"type": "integer", "description": "How many levels below the folder to list (default 2)"}
  },
  "required": []
})json").as_object();

namespace {

// All four pieces are four columns wide, so a child's connector starts right under the first
// letter of its parent's name.
const std::string kBranch = "\u251c\u2500\u2500 ";  // "├── "
const std::string kLast = "\u2514\u2500\u2500 ";    // "└── "
const std::string kPipe = "\u2502   ";               // "│   "
const std::string kBlank = "    ";

struct Counter {
  std::int64_t count = 0;
  std::int64_t max = 0;
};

struct Walk {
  const json::value* depth;  // null when the call gave none (2)
  Counter counter;
  walk::Walker walker;
  std::vector<std::string> lines;

  // Level 1 is the direct content of the shown folder, so depth 0 leaves only the heading line. An
  // unusable depth throws at level 1, before anything is listed.
  bool level_exceeds(std::int64_t level) const {
    if (!depth) return level > 2;
    auto greatest = detail::as_integer(*depth);
    if (!greatest) throw ToolError("InvalidArgument", "depth must be a number, not " + detail::describe(*depth));
    return level > *greatest;
  }
};

// Sorted names, dot-entries left out; links to folders inside the project are entered.
const walk::Policy kPolicy{.sorted = true, .hide_dot_entries = true, .follow_links = true};

// One folder being drawn: its entries, the next to draw, and the prefix of its lines.
struct Open {
  std::vector<walk::Entry> entries;
  std::size_t next = 0;
  std::string prefix;
  std::int64_t level;
};

// Lists `folder` for drawing at `level`, or draws why it cannot be (nothing past the depth or
// the entry limit).
std::optional<Open> open_folder(const std::string& folder, std::string prefix, std::int64_t level, Walk& state) {
  if (state.level_exceeds(level) || state.counter.count >= state.counter.max) return std::nullopt;
  Open out{{}, 0, std::move(prefix), level};
  if (int err = state.walker.list(folder, kPolicy, out.entries)) {
    if (err == EACCES || err == EPERM) {
      state.lines.push_back(out.prefix + "[permission denied]");
      return std::nullopt;
    }
    throw ToolError("ListingError", "cannot list " + folder + ": " + std::strerror(err));
  }
  // Folders (links to folders included) first, then the rest, each in name order.
  std::stable_partition(out.entries.begin(), out.entries.end(),
                        [](const walk::Entry& e) { return e.type == walk::Type::kFolder; });
  return out;
}

// Depth first, each folder's lines right below its own, on a stack of its own rather than one
// call per level (a tree may be as deep as the system's paths are long).
void build_tree(const std::string& root, Walk& state) {
  std::vector<Open> open;
  if (auto first = open_folder(root, "", 1, state)) open.push_back(std::move(*first));
  while (!open.empty()) {
    Open& f = open.back();
    if (f.next == f.entries.size()) {
      open.pop_back();
      continue;
    }
    if (state.counter.count >= state.counter.max) {
      // Each folder still open says so too, as it would have on its next entry.
      state.lines.push_back(f.prefix + "... (truncated at " + std::to_string(state.counter.max) + " entries)");
      open.pop_back();
      continue;
    }
    ++state.counter.count;
    const walk::Entry& item = f.entries[f.next++];
    const bool last = f.next == f.entries.size();
    const std::string& connector = last ? kLast : kBranch;
    std::string name = detail::display(item.name);
    if (item.type != walk::Type::kFolder) {
      state.lines.push_back(f.prefix + connector + name);
      continue;
    }
    state.lines.push_back(f.prefix + connector + name + "/");
    if (!state.walker.may_enter(item, kPolicy)) continue;
    auto below = open_folder(item.path, f.prefix + (last ? kBlank : kPipe), f.level + 1, state);
    if (below) open.push_back(std::move(*below));  // `f` and `item` are not used after this
  }
}

}  // namespace

std::string execute(const Arguments& arguments, std::string_view project_path) {
  return run(arguments, project_path, ToolLimits::from_config(), {});
}

std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory) {
  limits.check("Tree");
  const std::int64_t max_entries = limits.tree_entries;

  const json::value* path_arg = arguments.if_contains("path");
  const bool has_path = !detail::counts_as_absent(path_arg);
  if (has_path && !path_arg->is_string())
    throw ToolError("InvalidArgument", "path must be a text, not " + detail::describe(*path_arg));
  const std::string shown = has_path ? std::string(path_arg->get_string()) : std::string(".");

  const std::string base(detail::project_or_cwd(project_path));
  const std::string target = detail::expand_home(has_path ? detail::join(base, shown) : base);

  const std::string not_a_directory = "Error: Not a directory: " + shown;
  if (!is_within_project(target, project_path)) return not_a_directory;
  if (platform::entry_facts(target, true).kind != platform::EntryKind::folder) return not_a_directory;

  Walk state{arguments.if_contains("depth"), Counter{0, max_entries}, walk::Walker(project_path, list_directory), {}};
  state.lines.push_back(detail::display(shown) + "/");
  build_tree(target, state);

  std::string out;
  for (std::size_t i = 0; i < state.lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += state.lines[i];
  }
  return out;
}

}  // namespace drovale::tools::tree
