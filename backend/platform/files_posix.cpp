/*
 * Looks at, opens and resolves paths through POSIX calls, and reads the size and modification time
 * behind a descriptor. A refusal by the system comes back as a value: an empty optional, false, a
 * FileKind, or -1 with errno set. final_path needs the whole path to exist, while resolved_path
 * walks it name by name and also accepts names that are not there. A descriptor from
 * open_for_reading belongs to the caller, who can pass it to file_stamp.
 */
#include "backend/platform/files.hpp"

#include "backend/text/ascii.hpp"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drovale::platform {

bool same_ignoring_case(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

FileFacts file_facts(std::string_view utf8, bool follow) {
  // A NUL byte names no file; c_str() would cut the text there and test a different path.
  if (utf8.empty() || utf8.find('\0') != std::string_view::npos) return {};
  const std::string path(utf8);
  struct stat st {};
  // ENOENT and ENOTDIR prove that nothing stands at the path; another error, such as EACCES on a
  // parent folder, leaves the question open.
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return {errno == ENOENT || errno == ENOTDIR ? FileKind::missing : FileKind::unknown, false};
  // Reached only through lstat, since stat follows a link or fails.
  if (S_ISLNK(st.st_mode)) return {FileKind::missing, true};
  if (S_ISREG(st.st_mode)) return {FileKind::file, false};
  if (S_ISDIR(st.st_mode)) return {FileKind::folder, false};
  return {FileKind::special, false};
}

int open_for_reading(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) {
    errno = ENOENT;
    return -1;
  }
  // Without blocking (a pipe put in the file's place meanwhile never blocks), never as a
  // controlling terminal, and checked again on what was opened: the path may have changed.
  const int fd = ::open(std::string(utf8).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::optional<std::string> final_path(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  // realpath makes a relative path absolute from the working directory and resolves links,
  // "." and "..", repeated and trailing separators.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(std::string(utf8).c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool folder_listable(std::string_view utf8) {
  return utf8.find('\0') == std::string_view::npos && ::access(std::string(utf8).c_str(), R_OK) == 0;
}

std::optional<FileStamp> file_stamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
#if defined(__APPLE__)
  const auto& modified = st.st_mtimespec;
#else
  const auto& modified = st.st_mtim;
#endif
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec};
}

std::optional<std::string> resolved_path(std::string_view path) {
  std::string resolved;  // always absolute, no trailing "/" except for the root
  if (path.empty() || path.front() != '/') {
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
      if (errno != ERANGE) return std::nullopt;
      buf.resize(buf.size() * 2);
    }
    resolved = buf.data();
  } else {
    resolved = "/";
  }
  // Names still to be walked, front first. A link's target goes before what is left: in /a/b/c,
  // with b a link to x/y, [c] becomes [x, y, c] while resolved stays /a.
  std::deque<std::string> pending;
  auto push_front_components = [&pending](std::string_view p) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t j = p.find('/', i);
      if (j == std::string_view::npos) j = p.size();
      if (j > i) parts.emplace_back(p.substr(i, j - i));
      i = j + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  push_front_components(path);
  int hops = 0;
  std::vector<char> link(4096);
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      std::size_t slash = resolved.rfind('/');
      // From /a the slash is at 0 and the root's own "/" is kept; /a/b is cut to /a. Links before
      // this point are already resolved, so ".." goes to the real parent.
      resolved.resize(slash == 0 ? 1 : slash);
      continue;
    }
    std::string candidate = resolved == "/" ? "/" + name : resolved + "/" + name;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // The 41st link gives up, which ends loops of links.
      if (++hops > 40) return std::nullopt;
      ssize_t n;
      // readlink cuts a long target without an error, so a full buffer is read again at twice the
      // size.
      while ((n = ::readlink(candidate.c_str(), link.data(), link.size())) == static_cast<ssize_t>(link.size()))
        link.resize(link.size() * 2);
      if (n < 0) {
        resolved = std::move(candidate);
        continue;
      }
      std::string_view target(link.data(), static_cast<std::size_t>(n));
      // An absolute target starts over at the root; a relative one goes on from the link's own
      // folder.
      if (!target.empty() && target.front() == '/') resolved = "/";
      push_front_components(target);
      continue;
    }
    resolved = std::move(candidate);
  }
  return resolved;
}


}  // namespace drovale::platform
