#pragma once
// Whether what an answer cited still stands. When a final answer is stored, every well-formed
// source (a file path and a line range) gets a fingerprint of the cited lines as they were; a
// later check reads the same lines again and compares, and when they differ looks for the same
// lines elsewhere in the file.
//
// Files are opened under the file view's confinement (projects/file_view.hpp: inside the project
// once resolved, regular files only) and read as a stream, line by line, never whole: each file
// is read up to a fixed number of bytes, and one call reads a bounded number of bytes in all.
// Lines are compared by content: a line is its bytes without the line feed and without a
// carriage return before it.
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::database {
class Connection;
}

namespace drovale::citations {

struct LineRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// The first line range that a `line_numbers` text names ("12", "10-25", "L10-L25, 40"), read the
// way the front end reads it; nothing when it names none.
std::optional<LineRange> parse_line_numbers(std::string_view text);

struct CitedSource {
  std::string file_path;
  LineRange lines;
};
// A source item with a non-empty `file_path` text and a `line_numbers` text (or number) naming
// lines; nothing for anything else.
std::optional<CitedSource> well_formed(const boost::json::value& source);

struct Fingerprint {
  std::int64_t source_index = 0;  // position in the message's `sources`
  std::string file_path;          // relative to the project folder, as opened
  std::int64_t line_start = 0;    // the cited lines that existed when recorded
  std::int64_t line_end = 0;
  std::string digest;             // SHA-256 (hex) of those lines, each followed by "\n"
  std::uint64_t window_hash = 0;  // rolling hash of their line hashes, to find them again
  std::int64_t file_size = 0;
  std::int64_t file_mtime_ns = 0;
  // Each cited line's hash, to find the lines again when they moved and were edited too;
  // empty when not recorded (an older answer, or more than kMaxHashedLines lines).
  std::vector<std::uint64_t> line_hashes;
};

constexpr std::int64_t kMaxHashedLines = 5000;
// The stored form of `line_hashes` (16 hex digits each) and back; a text of another form reads
// as none.
std::string line_hashes_text(const std::vector<std::uint64_t>& hashes);
std::vector<std::uint64_t> line_hashes_from(std::string_view text);

struct Limits {
  std::size_t max_file_bytes = 32u << 20;    // read of one file, as the file view's scan
  std::size_t max_total_bytes = 256u << 20;  // read by one call over all its sources
  std::int64_t max_lines = 100000;           // cited lines that are looked for elsewhere
};

// Fingerprints of the well-formed sources of `sources` (a JSON array) that name a readable
// regular file inside the project and lines that exist (a range running past the end is cut
// at the end). Sources that do not qualify are left out. Blocking.
std::vector<Fingerprint> take_fingerprints(std::string_view project_path, const boost::json::value& sources,
                                           const Limits& limits = {});
// Inserts the fingerprints of a stored message; the caller commits.
void store_fingerprints(database::Connection& conn, std::int64_t message_id, const std::vector<Fingerprint>& prints);

enum class Status { unchanged, changed, missing, unchecked };
std::string_view status_name(Status s);

struct Check {
  Status status = Status::unchecked;
  // unchecked: "outside_project", "not_regular", "too_large"; changed: "moved" (moved_to says
  // where), "moved_edited" (moved_to says where most of the cited lines now stand, some of them
  // edited), "shortened" (the file now ends before the cited lines' end), "edited".
  std::string reason;
  std::optional<LineRange> moved_to;
  std::optional<std::int64_t> total_lines;  // the file's lines now, when it was read to its end
};

// Compares the file as it is now with a fingerprint. `budget` is what the caller may still
// read, in bytes; what this check reads is taken from it. Blocking.
Check check_fingerprint(std::string_view project_path, const Fingerprint& print, std::size_t& budget,
                        const Limits& limits = {});

}  // namespace drovale::citations
