#pragma once
// A window of a project file's lines for the source view of the front end. Confined like the
// tools: the path must stay inside the project folder once resolved (no ".." part, no link
// leading outside), only regular files are read, and both the lines answered and the bytes
// scanned are bounded, so a huge or single-line file cannot hold a worker or memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::projects {

enum class FileProblem { none, not_found, outside_project, not_regular, not_text };

struct FileWindowLimits {
  std::int64_t max_lines = 400;           // lines in one answer
  std::size_t max_line_bytes = 2000;      // longer lines are cut (marked with "…")
  std::size_t max_scan_bytes = 32u << 20; // bytes read before giving up on counting
};

struct FileWindowResult {
  FileProblem problem = FileProblem::none;
  std::string path;  // relative to the project folder, "/" separated
  std::int64_t start_line = 1;
  std::int64_t end_line = 0;  // last line answered; start_line - 1 when none
  std::optional<std::int64_t> total_lines;  // unknown when the scan limit was reached
  std::vector<std::string> lines;           // UTF-8, invalid bytes as U+FFFD, no line ends
};

// A project file opened for reading under the rule above; `fd` is open only when `problem` is none,
// and closed with the object.
struct ProjectFile {
  FileProblem problem = FileProblem::none;
  std::string path;  // relative to the project folder, "/" separated
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // last modification, nanoseconds since the epoch

  ProjectFile() = default;
  ProjectFile(ProjectFile&& other) noexcept;
  ProjectFile& operator=(ProjectFile&&) = delete;
  ~ProjectFile();
};
ProjectFile open_project_file(std::string_view project_path, std::string_view path);

// Lines `start`..`end` (1-based, inclusive; `end` empty or beyond the limit means as many as the
// limit allows) of `path`, taken relative to `project_path` (an absolute path must lie inside it).
FileWindowResult read_file_window(std::string_view project_path, std::string_view path, std::int64_t start,
                                  std::optional<std::int64_t> end, const FileWindowLimits& limits = {});

}  // namespace drovale::projects
