#pragma once
// A regular file open for reading, closed when the object ends: what Read and the content search
// read through. POSIX opens it without blocking (a pipe put in its place meanwhile never blocks)
// and checks that what was opened is a regular file; Windows opens only files of a disk, as
// names of their folder (NUL and CON too), with others free to write, rename or remove it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace drovale::platform {

class InputFile {
 public:
  // Opens `path` (UTF-8). When it fails the file is not open and error() holds the errno value:
  // EINVAL for anything that is not a regular file (on Windows: of a disk).
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int error() const { return error_; }

  // Up to `size` bytes into `buf` (less where one call of the system takes less); 0 at the end,
  // -1 with errno set on a failure. An interrupted call is repeated.
  std::int64_t read(char* buf, std::size_t size);

  // The size of the open file; nothing when the system cannot tell it.
  std::optional<std::int64_t> size() const;

  // Tells the system the file will be read from start to end (read-ahead); a hint only.
  void expect_sequential();

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace drovale::platform
