#include "backend/platform/listing.hpp"

#include "backend/platform/files.hpp"

namespace drovale::platform {

int read_directory(const std::string& folder, std::vector<RawEntry>& out) {
  out.clear();
  // Not thread_local: the built-in search lists on threads that end, and with MinGW's threads
  // such objects are destroyed at a thread's end after their storage is gone.
  std::vector<ListedName> listed;
  if (int err = list_folder(folder, listed)) return err;
  out.reserve(listed.size());
  for (auto& l : listed) {
    const unsigned char t = l.facts.link                      ? DT_LNK
                            : l.facts.kind == FileKind::file   ? DT_REG
                            : l.facts.kind == FileKind::folder ? DT_DIR
                                                               : DT_CHR;
    out.push_back({std::move(l.name), t});
  }
  return 0;
}

}  // namespace drovale::platform
