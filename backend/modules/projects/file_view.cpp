#include "backend/modules/projects/file_view.hpp"

#include "backend/text/utf8.hpp"
#include "backend/tools/paths.hpp"

#include "backend/platform/files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace drovale::projects {

namespace {

// The path's parts without "." and empty ones; nothing when a part is ".." or the path holds a
// NUL byte (the system calls would read only up to it).
std::optional<std::vector<std::string_view>> path_parts(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find_first_of("/\\", pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = slash + 1;
  }
  return parts;
}

// Cuts a line at `limit` bytes without splitting a UTF-8 sequence.
std::string shown_line(std::string_view line, std::size_t limit) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() <= limit) return text::decode_replace(line);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return text::decode_replace(line.substr(0, cut)) + "\u2026";
}

}  // namespace

ProjectFile::ProjectFile(ProjectFile&& other) noexcept
    : problem(other.problem), path(std::move(other.path)), fd(other.fd), size(other.size), mtime_ns(other.mtime_ns) {
  other.fd = -1;
}

ProjectFile::~ProjectFile() {
  if (fd >= 0) ::close(fd);
}

ProjectFile open_project_file(std::string_view project_path, std::string_view path) {
  ProjectFile out;
  const std::string project = tools::without_trailing_separators(project_path);
  std::string_view relative = path;
  // An absolute path is accepted when it names something in the project folder as stored.
  if (tools::is_absolute(relative)) {
    if (!tools::folder_holds(relative, project)) {
      out.problem = FileProblem::outside_project;
      return out;
    }
    relative.remove_prefix(project.size());
  }
  auto parts = path_parts(relative);
  if (!parts) {
    out.problem = FileProblem::outside_project;
    return out;
  }
  if (parts->empty()) {
    out.problem = FileProblem::not_regular;
    return out;
  }
  std::string location = project;
  for (std::string_view part : *parts) {
    if (!out.path.empty()) out.path += '/';
    out.path += part;
    location = tools::detail::join(location, part);
  }

  // Links are followed the way the tools follow them: the resolved file must be inside. On
  // Windows by the extended path: any letters and length, and NUL or CON is a file of the folder.
  const platform::FileKind kind = platform::file_facts(location, true).kind;
  if (kind == platform::FileKind::missing) {
    // A dangling link inside the project is simply missing; one leading out is refused below.
    out.problem = tools::is_within_project(location, project) ? FileProblem::not_found : FileProblem::outside_project;
    return out;
  }
  if (kind == platform::FileKind::unknown) {
    // No access on the way, or a loop of links: nothing that could be shown.
    out.problem = FileProblem::not_regular;
    return out;
  }
  if (!tools::is_within_project(location, project)) {
    out.problem = FileProblem::outside_project;
    return out;
  }
  // Pipes, sockets and devices could block or never end: never opened.
  if (kind != platform::FileKind::file) {
    out.problem = FileProblem::not_regular;
    return out;
  }
  // Opened only as a regular file (on Windows: of a disk), else refused: checked again on what
  // was opened.
  int fd = platform::open_for_reading(location);
  if (fd < 0) {
    out.problem = errno == ENOENT ? FileProblem::not_found : FileProblem::not_regular;
    return out;
  }
  out.fd = fd;
  auto stamp = platform::file_stamp(fd);
  if (!stamp) {
    out.problem = FileProblem::not_regular;
    return out;
  }
  out.size = stamp->size;
  out.mtime_ns = stamp->mtime_ns;
  return out;
}

FileWindowResult read_file_window(std::string_view project_path, std::string_view path, std::int64_t start,
                                  std::optional<std::int64_t> end, const FileWindowLimits& limits) {
  FileWindowResult out;
  start = std::max<std::int64_t>(start, 1);
  out.start_line = start;
  out.end_line = start - 1;

  ProjectFile file = open_project_file(project_path, path);
  out.path = file.path;
  if (file.problem != FileProblem::none) {
    out.problem = file.problem;
    return out;
  }
  const int fd = file.fd;

  // A start near the 64-bit limit (it comes from the query) must not overflow the window's end.
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = start > top - (limits.max_lines - 1) ? top : start + limits.max_lines - 1;
  if (end) last = std::min(last, *end);
  std::string pending;  // the current line's bytes (kept only for lines that are answered)
  std::int64_t line_no = 1;
  std::size_t scanned = 0;
  bool first_block = true, ended = false;
  char last_byte = '\n';
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.problem = FileProblem::not_regular;
      return out;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    std::string_view block(buf, static_cast<std::size_t>(n));
    if (first_block && block.substr(0, 8192).find('\0') != std::string_view::npos) {
      out.problem = FileProblem::not_text;
      return out;
    }
    first_block = false;
    scanned += block.size();
    last_byte = block.back();
    std::size_t pos = 0;
    while (pos < block.size()) {
      std::size_t nl = block.find('\n', pos);
      std::string_view piece = block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      const bool wanted = line_no >= start && line_no <= last;
      // Keep a little past the cut so the line still shows that it was cut.
      if (wanted && pending.size() <= limits.max_line_bytes)
        pending.append(piece.substr(0, limits.max_line_bytes + 1 - pending.size()));
      if (nl == std::string_view::npos) break;
      if (wanted) out.lines.push_back(shown_line(pending, limits.max_line_bytes));
      pending.clear();
      ++line_no;
      pos = nl + 1;
    }
    if (scanned >= limits.max_scan_bytes) break;
  }
  if (ended) {
    // A last line without a line feed is still a line; an empty remainder after one is not.
    if (last_byte != '\n') {
      if (line_no >= start && line_no <= last) out.lines.push_back(shown_line(pending, limits.max_line_bytes));
      out.total_lines = line_no;
    } else {
      out.total_lines = line_no - 1;
    }
  }
  out.end_line = start + static_cast<std::int64_t>(out.lines.size()) - 1;
  return out;
}

}  // namespace drovale::projects
