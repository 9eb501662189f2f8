#include "backend/tools/tree.hpp"

#include "backend/config.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace drovale::tools::tree {

namespace json = boost::json;

const json::object TOOL_SCHEMA = json::parse(R"json({
  "type": "object",
  "properties": {
    "path": {"type": "string", "description": "Folder to show; the project folder when absent"},
    "depth": {"type": "integer", "description": "How many levels below the folder to list (default 2)"}
  },
  "required": []
})json").as_object();

namespace {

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
  std::string_view project_path;
  Counter counter;
  std::vector<std::string> lines;

  bool level_exceeds(std::int64_t level) const {
    if (!depth) return level > 2;
    auto greatest = detail::as_integer(*depth);
    if (!greatest) throw ToolError("InvalidArgument", "depth must be a number, not " + detail::describe(*depth));
    return level > *greatest;
  }
};

struct Item {
  std::string name;
  bool folder;
  bool enter;  // false for a link that leads out of the project folder
};

void _build_tree(const std::string& folder, const std::string& prefix, std::int64_t level, Walk& walk) {
  if (walk.level_exceeds(level) || walk.counter.count >= walk.counter.max) return;

  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == EACCES || errno == EPERM) {
      walk.lines.push_back(prefix + "[permission denied]");
      return;
    }
    throw ToolError("ListingError", "cannot list " + folder + ": " + std::strerror(errno));
  }
  std::vector<std::pair<std::string, unsigned char>> names;
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // hidden names, "." and ".."
    names.emplace_back(e->d_name, e->d_type);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());

  std::vector<Item> folders, files;
  for (auto& [name, type] : names) {
    std::string path = detail::join(folder, name);
    bool is_folder = type == DT_DIR;
    bool enter = is_folder;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat st {};
      is_folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      // A link is followed only while it stays inside the project folder.
      enter = is_folder && (type != DT_LNK || is_within_project(path, walk.project_path));
    }
    (is_folder ? folders : files).push_back({std::move(name), is_folder, enter});
  }
  folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));

  const std::size_t n = folders.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (walk.counter.count >= walk.counter.max) {
      walk.lines.push_back(prefix + "... (truncated at " + std::to_string(walk.counter.max) + " entries)");
      break;
    }
    ++walk.counter.count;
    const Item& item = folders[i];
    const bool last = i + 1 == n;
    const std::string& connector = last ? kLast : kBranch;
    std::string name = detail::display(item.name);
    if (item.folder) {
      walk.lines.push_back(prefix + connector + name + "/");
      if (item.enter) _build_tree(detail::join(folder, item.name), prefix + (last ? kBlank : kPipe), level + 1, walk);
    } else {
      walk.lines.push_back(prefix + connector + name);
    }
  }
}

}  // namespace

std::string execute(const Arguments& arguments, std::string_view project_path) {
  json::object section = config::get_tool_config("tree");
  const std::int64_t max_entries = detail::config_limit(section, "default_entries_limit", 100);

  const json::value* path_arg = arguments.if_contains("path");
  const bool has_path = !detail::counts_as_absent(path_arg);
  if (has_path && !path_arg->is_string())
    throw ToolError("InvalidArgument", "path must be a text, not " + detail::describe(*path_arg));
  const std::string shown = has_path ? std::string(path_arg->get_string()) : std::string(".");

  const std::string base(detail::project_or_cwd(project_path));
  const std::string target = detail::expand_home(has_path ? detail::join(base, shown) : base);

  const std::string not_a_directory = "Error: Not a directory: " + shown;
  if (!is_within_project(target, project_path)) return not_a_directory;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return not_a_directory;

  Walk walk{arguments.if_contains("depth"), project_path, Counter{0, max_entries}, {}};
  walk.lines.push_back(detail::display(shown) + "/");
  _build_tree(target, "", 1, walk);

  std::string out;
  for (std::size_t i = 0; i < walk.lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += walk.lines[i];
  }
  return out;
}

}  // namespace drovale::tools::tree
