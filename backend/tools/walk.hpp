#pragma once
// The one directory walker of the tools. It lists a folder through a reader that callers can
// replace (tests force entries of unknown type with it), classifies every entry with `lstat`
// before anything follows a link, and decides which entries may be read or entered:
//   - a symbolic link is read or entered only when its resolved target lies in the project;
//   - pipes, sockets and devices are never opened (they could block);
//   - each tool's own rules (pruned folders, dot-entries, order, whether links to folders are
//     followed, depth) come as a small Policy.
// Tree draws its own recursion (its lines interleave with the walk) but lists and decides
// through `Walker::list` and `Walker::may_enter`; the built-in search and SearchFiles' "**"
// use `Walker::walk`.
#include "backend/platform/listing.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::tools::walk {

// One name of a folder listing with its `d_type` (DT_UNKNOWN where the file system gives none).
using platform::RawEntry;

// Lists `folder` into `out` (without "." and ".."); returns 0 or the errno of the failure.
using DirectoryReader = std::function<int(const std::string& folder, std::vector<RawEntry>& out)>;

// The system's reader (platform::read_directory).
int read_directory(const std::string& folder, std::vector<RawEntry>& out);

enum class Type {
  kFile,     // a regular file
  kFolder,   // a folder
  kSpecial,  // a pipe, socket or device
  kMissing,  // a dangling link, a loop of links, or an entry gone meanwhile
};

struct Entry {
  std::string name;
  std::string path;  // folder + "/" + name
  Type type;         // what the entry is, a link followed
  bool link;         // the entry is a symbolic link
  bool inside;       // not a link, or a link whose resolved target lies in the project folder
};

struct Policy {
  bool sorted = false;                        // code-point order of names, else listing order
  bool hide_dot_entries = false;              // leave out every name beginning with "."
  bool prune_dot_folders = false;             // never enter a folder whose name begins with "."
  std::vector<std::string_view> pruned = {};  // folder names never entered
  bool follow_links = false;                  // links to folders inside the project are entered
  std::int64_t max_depth = std::numeric_limits<std::int64_t>::max();  // levels below the root
};

// The sentence an answer ends with when `count` paths were too long to read, else "".
std::string too_long_note(std::uint64_t count);

class Walker {
 public:
  // `reader` empty: the system's.
  Walker(std::string_view project_path, DirectoryReader reader = {});

  // The classified entries of `folder` (hidden ones left out as the policy says), in the
  // policy's order. Returns 0 or the errno of the listing.
  int list(const std::string& folder, const Policy& policy, std::vector<Entry>& out);

  // Whether the walk goes into `entry` (a folder, or a link to one inside the project when the
  // policy follows links), leaving aside the depth.
  bool may_enter(const Entry& entry, const Policy& policy) const;

  // Folders and files that could not be read because their path is longer than the system
  // takes (ENAMETOOLONG): an answer must say so rather than miss them without a word.
  void note_too_long() { ++too_long_; }
  std::uint64_t too_long() const { return too_long_; }
  // The sentence an answer ends with when something was too deep to read, else "".
  std::string too_long_note() const;

  // Whether `entry` is a file that may be opened: a regular file, or a link to one inside.
  static bool readable_file(const Entry& entry) { return entry.type == Type::kFile && entry.inside; }

  // Top-down: `visit(folder, entries)` for `root` and then, one after another in the order of
  // its entries, every folder the policy enters with its whole subtree. Folders that cannot be
  // listed are skipped silently. `visit` returns false to end the walk.
  void walk(const std::string& root, const Policy& policy,
            const std::function<bool(const std::string& folder, const std::vector<Entry>& entries)>& visit);

 private:
  bool link_inside(const std::string& path);

  std::string project_path_;
  DirectoryReader reader_;
  std::optional<std::string> resolved_project_;
  std::uint64_t too_long_ = 0;
};

}  // namespace drovale::tools::walk
