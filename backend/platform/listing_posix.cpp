#include "backend/platform/listing.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace drovale::platform {

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  return EntryKind::special;
}

}  // namespace

int read_directory(const std::string& folder, std::vector<RawEntry>& out) {
  out.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return errno;
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    out.push_back({n, e->d_type});
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  return err;
}

EntryFacts entry_facts(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return {};
  if (!follow && S_ISLNK(st.st_mode)) return {EntryKind::missing, true};
  return {kind_of_mode(st.st_mode), false};
}

}  // namespace drovale::platform
