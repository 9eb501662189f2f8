/*
 * Reads one regular file through a POSIX descriptor that the object owns from the constructor to
 * the destructor.
 */
#include "backend/platform/input_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drovale::platform {

InputFile::InputFile(const std::string& path) {
  // Without O_NONBLOCK, opening a pipe would wait for a writer before fstat could refuse it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    // Keeps the destructor from closing a number that may by then belong to another file.
    fd_ = -1;
    error_ = EINVAL;
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t InputFile::read(char* buf, std::size_t size) {
  ssize_t got;
  do got = ::read(fd_, buf, size);
  while (got < 0 && errno == EINTR);
  return got;
}

std::optional<std::int64_t> InputFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

void InputFile::expect_sequential() { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

}  // namespace drovale::platform
