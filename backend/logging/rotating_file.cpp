/*
 * Appends log lines through a C stream and moves a full file into numbered backups. emit drives it
 * all: it opens the file when needed, checks the size kept in size_, and rotates before writing,
 * so a line is never split between two files. rotate closes the stream, shifts the backups and
 * opens a fresh one.
 */
#include "backend/logging/rotating_file.hpp"

#include "backend/platform/c_file.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/text/utf8.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <system_error>

namespace drovale::logging {
namespace fs = std::filesystem;

namespace {

struct RotationHook {
  std::mutex mu;
  std::function<void()> hook;
};

RotationHook& rotation_hook() {
  // Never destroyed, so it stays usable while other statics are torn down.
  static auto* h = new RotationHook();
  return *h;
}

}  // namespace

RotatingFile::RotatingFile(fs::path path, std::int64_t max_bytes, std::int64_t backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {}

RotatingFile::~RotatingFile() { close(); }

void RotatingFile::close() {
  if (stream_ != nullptr) std::fclose(stream_);
  // The null marks the file as closed: a second close does nothing, and the next emit opens it
  // again.
  stream_ = nullptr;
}

void RotatingFile::open() {
  stream_ = platform::open_c_file(path_, "ab");
  if (stream_ == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot open log file " + platform::path_text(path_));
  }
  // Appending keeps earlier content, so that content counts towards the limit.
  size_ = platform::c_file_size(stream_);
}

// Read from the folder, so a rotation costs the same whatever the backup count.
std::vector<std::int64_t> RotatingFile::existing_backups() const {
  std::vector<std::int64_t> out;
  const std::string prefix = platform::path_text(path_.filename()) + ".";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path_.parent_path(), ec)) {
    const std::string name = platform::path_text(entry.path().filename());
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    std::int64_t n = 0;
    const char* digits = name.data() + prefix.size();
    auto [end, err] = std::from_chars(digits, name.data() + name.size(), n);
    // With backup_count 3, only 1 and 2 are listed; they move to 2 and 3, and the old 3 is
    // replaced.
    if (err != std::errc() || end != name.data() + name.size() || n < 1 || n >= backup_count_) continue;
    if (name != prefix + std::to_string(n)) continue;  // "app.log.01" is not a backup
    out.push_back(n);
  }
  // Highest first, since moving 1 to 2 before 2 has moved on would destroy a backup.
  std::sort(out.rbegin(), out.rend());
  return out;
}

void RotatingFile::rotate() {
  std::function<void()> hook;
  {
    std::lock_guard lock(rotation_hook().mu);
    // Copied so that the hook runs without the lock and may itself call set_rotation_hook.
    hook = rotation_hook().hook;
  }
  if (hook) hook();
  // The stream must go before the renames, or it could keep writing to the renamed file.
  close();
  std::error_code ec;
  auto numbered = [&](std::int64_t i) { return platform::utf8_path(platform::path_text(path_) + "." + std::to_string(i)); };
  for (std::int64_t i : existing_backups()) {
    auto src = numbered(i), dst = numbered(i + 1);
    fs::remove(dst, ec);
    fs::rename(src, dst, ec);
  }
  auto first = numbered(1);
  fs::remove(first, ec);
  if (fs::exists(path_, ec)) fs::rename(path_, first, ec);
  open();
}

void RotatingFile::emit(const std::string& line) {
  if (stream_ == nullptr) open();
  const auto chars = static_cast<std::int64_t>(text::count_chars(line));
  // With a limit of 100 and 95 bytes in the file, a line of five characters already rotates.
  if (max_bytes_ > 0 && backup_count_ > 0 && size_ + chars >= max_bytes_) rotate();
  std::fwrite(line.data(), 1, line.size(), stream_);
  size_ += static_cast<std::int64_t>(line.size());
}

void RotatingFile::flush() {
  if (stream_ != nullptr) std::fflush(stream_);
}

namespace detail {
void set_rotation_hook(std::function<void()> hook) {
  std::lock_guard lock(rotation_hook().mu);
  rotation_hook().hook = std::move(hook);
}
}  // namespace detail

}  // namespace drovale::logging
