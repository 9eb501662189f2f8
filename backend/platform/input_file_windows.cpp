/*
 * Reads one disk file through a C runtime descriptor from open_for_reading, which has already
 * refused folders and devices; closing the descriptor also closes the handle beneath it.
 */
#include "backend/platform/input_file.hpp"

#include "backend/platform/files.hpp"

#include <algorithm>
#include <cerrno>

#include <io.h>
#include <sys/stat.h>

namespace drovale::platform {

InputFile::InputFile(const std::string& path) {
  fd_ = open_for_reading(path);
  if (fd_ < 0) error_ = errno;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::_close(fd_);
}

std::int64_t InputFile::read(char* buf, std::size_t size) {
  // One read takes at most INT_MAX bytes there.
  return ::_read(fd_, buf, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

std::optional<std::int64_t> InputFile::size() const {
  struct _stat64 st {};
  if (::_fstat64(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

// Nothing is left to do, as open_for_reading already passes FILE_FLAG_SEQUENTIAL_SCAN.
void InputFile::expect_sequential() {}

}  // namespace drovale::platform
