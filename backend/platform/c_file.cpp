#include "backend/platform/c_file.hpp"

#include <string>

#include <sys/stat.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace drovale::platform {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
  const std::string narrow(mode);
  return ::_wfopen(path.c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::int64_t c_file_size(std::FILE* stream) {
#if defined(_WIN32)
  struct _stat64 st {};
  return ::_fstat64(::_fileno(stream), &st) == 0 ? st.st_size : 0;
#else
  struct stat st {};
  return ::fstat(::fileno(stream), &st) == 0 ? st.st_size : 0;
#endif
}

std::tm local_time(std::time_t time) {
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &time);
#else
  localtime_r(&time, &tm);
#endif
  return tm;
}

void use_binary_output(std::FILE* stream) {
#if defined(_WIN32)
  ::_setmode(::_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}

int process_id() { return static_cast<int>(::getpid()); }

std::uint64_t file_identity(const std::filesystem::path& path) {
#if !defined(_WIN32)
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The change time too: a new file may get the inode number of a removed one.
  std::uint64_t id = (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino);
#if defined(__APPLE__)
  const auto& changed = st.st_ctimespec;
#else
  const auto& changed = st.st_ctim;
#endif
  id = id * 1000003u ^ static_cast<std::uint64_t>(changed.tv_sec);
  return id * 1000003u ^ static_cast<std::uint64_t>(changed.tv_nsec);
#else
  (void)path;
  return 1;
#endif
}

}  // namespace drovale::platform
