#include "backend/tools/walk.hpp"

#include "backend/tools/limits.hpp"
#include "backend/tools/paths.hpp"

#include <algorithm>
#include <cerrno>

namespace drovale::tools::walk {

namespace {

Type type_of(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::file: return Type::kFile;
    case platform::EntryKind::folder: return Type::kFolder;
    case platform::EntryKind::special: return Type::kSpecial;
    case platform::EntryKind::missing: break;
  }
  return Type::kMissing;
}

}  // namespace

int read_directory(const std::string& folder, std::vector<RawEntry>& out) { return platform::read_directory(folder, out); }

Walker::Walker(std::string_view project_path, DirectoryReader reader)
    : project_path_(project_path), reader_(reader ? std::move(reader) : DirectoryReader(read_directory)) {}

bool Walker::link_inside(const std::string& path) {
  // Resolved at the first link and kept. A failure is kept as "" too, and from then on no link of
  // this walker counts as inside.
  if (!resolved_project_) resolved_project_ = detail::resolve_path(detail::project_or_cwd(project_path_)).value_or("");
  auto resolved = detail::resolve_path(path);
  return !resolved_project_->empty() && resolved && detail::is_within_resolved(*resolved, *resolved_project_);
}

int Walker::list(const std::string& folder, const Policy& policy, std::vector<Entry>& out) {
  out.clear();
  detail::check_time();
  thread_local std::vector<RawEntry> raw;
  if (int err = reader_(folder, raw)) {
    if (err == ENAMETOOLONG) note_too_long();
    return err;
  }
  out.reserve(raw.size());
  for (RawEntry& r : raw) {
    if (policy.hide_dot_entries && r.name.front() == '.') continue;
    Entry e{std::move(r.name), {}, Type::kMissing, false, true};
    e.path.reserve(folder.size() + 1 + e.name.size());  // one allocation per entry
    e.path.append(folder);
    if (!e.path.empty() && !is_separator(e.path.back())) e.path.push_back('/');
    e.path.append(e.name);
    unsigned char t = r.type;
    if (t == DT_UNKNOWN) {
      // Never `stat` first: that would follow a link before it is known to be one.
      const platform::EntryFacts facts = platform::entry_facts(e.path, false);
      if (facts.link) t = DT_LNK;
      else e.type = type_of(facts.kind);  // gone meanwhile: missing
    } else if (t == DT_REG) {
      e.type = Type::kFile;
    } else if (t == DT_DIR) {
      e.type = Type::kFolder;
    } else if (t != DT_LNK) {
      e.type = Type::kSpecial;
    }
    if (t == DT_LNK) {
      e.link = true;
      e.type = type_of(platform::entry_facts(e.path, true).kind);
      e.inside = e.type != Type::kMissing && link_inside(e.path);
    }
    out.push_back(std::move(e));
  }
  if (policy.sorted)
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return 0;
}

std::string too_long_note(std::uint64_t count) {
  if (count == 0) return "";
  return "\n(Part of the tree could not be read: " + std::to_string(count) +
         (count == 1 ? " path is" : " paths are") + " longer than the system allows)";
}

std::string Walker::too_long_note() const { return walk::too_long_note(too_long_); }

bool Walker::may_enter(const Entry& entry, const Policy& policy) const {
  if (entry.type != Type::kFolder) return false;
  if (entry.link && !(policy.follow_links && entry.inside)) return false;
  if (policy.prune_dot_folders && entry.name.front() == '.') return false;
  return std::find(policy.pruned.begin(), policy.pruned.end(), entry.name) == policy.pruned.end();
}

void Walker::walk(const std::string& root, const Policy& policy,
                  const std::function<bool(const std::string&, const std::vector<Entry>&)>& visit) {
  // A stack of its own rather than the call stack: a tree may be as deep as the system's paths
  // are long (thousands of folders on Windows), far past what a thread's stack holds.
  struct Open {
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::int64_t depth;
  };
  std::vector<Open> open;
  // Lists and visits `folder`; false ends the walk. Its entries are kept while it may be entered.
  const auto enter = [&](const std::string& folder, std::int64_t depth) {
    std::vector<Entry> entries;
    if (list(folder, policy, entries) != 0) return true;  // a folder that cannot be listed gives nothing
    if (!visit(folder, entries)) return false;
    if (depth < policy.max_depth) open.push_back({std::move(entries), 0, depth});
    return true;
  };
  if (!enter(root, 0)) return;
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.entries.size()) {
      open.pop_back();
      continue;
    }
    const Entry& e = top.entries[top.next++];
    if (!may_enter(e, policy)) continue;
    // A copy: entering may grow `open` and move the entry's vector element.
    const std::string path = e.path;
    if (!enter(path, top.depth + 1)) return;
  }
}

}  // namespace drovale::tools::walk
