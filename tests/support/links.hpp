#pragma once
// Test support: a symbolic link made by the system's own call, or false where the system makes
// none (Wine makes none; Windows does in developer mode or for an administrator).
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace drovale::testing {

inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& where) {
#if defined(_WIN32)
  // The C++ library makes no links on MinGW; Windows tells links to folders from links to files
  // when it makes them.
  const DWORD flags = (std::filesystem::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(where.wstring().c_str(), target.wstring().c_str(), flags)) return false;
  // Only a link counts, not whatever else a call that claims success may leave.
  const DWORD attrs = ::GetFileAttributesW(where.wstring().c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  // Always possible here: a failure is the test's own fault and throws.
  if (std::filesystem::is_directory(target)) {
    std::filesystem::create_directory_symlink(target, where);
  } else {
    std::filesystem::create_symlink(target, where);
  }
  return true;
#endif
}

}  // namespace drovale::testing
