#pragma once
// Folder listings and entry types as the tools' walker reads them: names with their `d_type`
// (DT_UNKNOWN where the file system gives none), and what one entry is with its link followed
// or not (stat and lstat). POSIX lists with opendir; Windows lists through files.hpp, whose
// listings carry the same type values; what one entry is comes from files.hpp on both.
#include <string>
#include <vector>

#if defined(_WIN32)
// Windows listings carry no d_type: the POSIX values, so that readers and tests speak one language.
enum : unsigned char { DT_UNKNOWN = 0, DT_FIFO = 1, DT_CHR = 2, DT_DIR = 4, DT_BLK = 6, DT_REG = 8, DT_LNK = 10, DT_SOCK = 12 };
#else
#include <dirent.h>
#endif

namespace drovale::platform {

struct RawEntry {
  std::string name;
  unsigned char type;
};

// Lists `folder` into `out` (without "." and ".."); returns 0 or the errno of the failure.
int read_directory(const std::string& folder, std::vector<RawEntry>& out);

enum class EntryKind { file, folder, special, missing };

struct EntryFacts {
  EntryKind kind = EntryKind::missing;  // with `follow`, what the link leads to
  bool link = false;                    // without `follow`: the entry is a symbolic link (or junction)
};

// What `path` is; `follow` follows links (stat), else a link is reported as one (lstat) and its
// kind is left missing. Missing, too, for a path that does not exist or a loop of links.
EntryFacts entry_facts(const std::string& path, bool follow);

}  // namespace drovale::platform
