/*
 * Reads a folder with opendir and readdir, keeping the names in the order the system gives them.
 */
#include "backend/platform/listing.hpp"

#include <cerrno>

namespace drovale::platform {

int read_directory(const std::string& folder, std::vector<RawEntry>& out) {
  out.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return errno;
  // readdir returns null at the end and on failure alike; only errno, cleared before each call,
  // tells them apart.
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

}  // namespace drovale::platform
