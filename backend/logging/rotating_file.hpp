#pragma once
// The log file LOG_DIR/app.log and its numbered backups app.log.1 (newest) .. app.log.N. A line
// that would bring the file to max_bytes or more (the new line counted in characters, the file
// in bytes, as the rotation rule is stated) first renames app.log.N to app.log.N+1 for every N
// below backup_count (replacing what was there) and the file to app.log.1; a limit of zero never
// rotates. Not thread-safe: only the log's writer thread uses an open file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace drovale::logging {

class RotatingFile {
 public:
  RotatingFile(std::filesystem::path path, std::int64_t max_bytes, std::int64_t backup_count);
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Opens for appending (throws std::system_error when it cannot); emit() opens on demand.
  void open();
  void close();
  void emit(const std::string& line);
  void flush();

 private:
  // The numbers N below backup_count of the backups "app.log.N" that exist, highest first.
  std::vector<std::int64_t> existing_backups() const;
  void rotate();

  std::filesystem::path path_;
  std::FILE* stream_ = nullptr;
  std::int64_t size_ = 0;  // of the open file: its size at opening plus what was written since
  std::int64_t max_bytes_ = 0;
  std::int64_t backup_count_ = 0;
};

namespace detail {
// Runs `hook` on the writer thread at the start of each rotation (tests; empty: none).
void set_rotation_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace drovale::logging
