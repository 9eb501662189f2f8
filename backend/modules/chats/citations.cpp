#include "backend/modules/chats/citations.hpp"

#include "backend/modules/projects/file_view.hpp"
#include "backend/storage/connection.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace drovale::citations {

namespace {

namespace json = boost::json;

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
// Multiplier of the rolling hash over line hashes (arithmetic modulo 2^64).
constexpr std::uint64_t kRoll = 0x9e3779b97f4a7c15ull;
// A line found more often than this among the cited lines does not vote on where they moved.
constexpr std::size_t kCommonLine = 8;

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
  }
  void update(const char* p, std::size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }
  // The digest in lower-case hex; the first call ends the input.
  const std::string& hex() {
    // An empty string marks a digest not yet taken. OpenSSL finalises a context once, so later
    // calls return the kept text: 32 bytes, thus 64 characters.
    if (hex_.empty()) {
      unsigned char d[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_DigestFinal_ex(ctx_.get(), d, &n);
      static constexpr char kDigits[] = "0123456789abcdef";
      for (unsigned int i = 0; i < n; ++i) {
        hex_ += kDigits[d[i] >> 4];
        hex_ += kDigits[d[i] & 15];
      }
    }
    return hex_;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
  std::string hex_;
};

// How a scan came to its end. With all three flags false the byte limit cut it off, and a line
// still open then is not counted. Ended and stopped are both true when on_line answers false on a
// last line without a line feed.
struct ScanOutcome {
  bool ended = false;    // the end of the file was reached
  bool stopped = false;  // on_line asked to stop
  bool failed = false;   // a read failed
  std::int64_t lines = 0;
  std::size_t bytes = 0;
};

// Reads `fd` from its start, at most `limit` bytes, line by line. After each line calls
// on_line(number, hash of its content) and stops when that answers false; the content of lines
// `from`..`to` also goes to `sha`, each followed by "\n". A last line without a line feed counts.
template <class OnLine>
ScanOutcome scan_lines(int fd, std::size_t limit, std::int64_t from, std::int64_t to, Sha256* sha, OnLine&& on_line) {
  ScanOutcome out;
  // check_fingerprint scans one descriptor twice, so the position left by the first pass has to be
  // reset.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    out.failed = true;
    return out;
  }
  std::int64_t line_no = 1;
  std::uint64_t hash = kFnvOffset;
  bool held_cr = false;  // a carriage return that ends a piece: part of the line unless a line feed follows
  bool open_line = false;
  auto feed = [&](const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(p[i])) * kFnvPrime;
    if (sha && line_no >= from && line_no <= to) sha->update(p, n);
  };
  // The line feed goes to the digest before on_line runs, so a callback at line `to` can already
  // take the finished digest.
  auto end_line = [&] {
    if (sha && line_no >= from && line_no <= to) sha->update("\n", 1);
    const bool go_on = on_line(line_no, hash);
    ++line_no;
    ++out.lines;
    hash = kFnvOffset;
    held_cr = open_line = false;
    return go_on;
  };
  char buf[64 * 1024];
  while (out.bytes < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.bytes));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.failed = true;
      return out;
    }
    if (n == 0) {
      out.ended = true;
      // After a final line feed no line is open, so a file holding "a" and a line feed has one
      // line, not two.
      if (open_line && !end_line()) out.stopped = true;
      return out;
    }
    out.bytes += static_cast<std::size_t>(n);
    std::size_t pos = 0;
    const std::size_t size = static_cast<std::size_t>(n);
    while (pos < size) {
      const void* found = std::memchr(buf + pos, '\n', size - pos);
      const std::size_t nl = found ? static_cast<std::size_t>(static_cast<const char*>(found) - buf) : size;
      const std::size_t len = nl - pos;
      if (len > 0) {
        open_line = true;
        // The carriage return held from the last piece turned out to lie inside the line, so it is
        // hashed now. Had the next piece begun with the line feed, len would be 0 and end_line
        // would drop it. Where the reads split the file thus does not change the hashes.
        if (held_cr) feed("\r", 1);
        held_cr = buf[nl - 1] == '\r';
        feed(buf + pos, held_cr ? len - 1 : len);
      }
      if (!found) break;
      if (!end_line()) {
        out.stopped = true;
        return out;
      }
      pos = nl + 1;
    }
  }
  return out;
}

// Squares the base once per bit of the exponent, wrapping modulo 2^64. For exponent 5 (binary 101)
// it multiplies base^1 by base^4; exponent 0 gives 1.
std::uint64_t power(std::uint64_t base, std::int64_t exp) {
  std::uint64_t result = 1;
  for (; exp > 0; exp >>= 1, base *= base)
    if (exp & 1) result *= base;
  return result;
}

// Digits at `i` as a number (nothing past 15 digits: no file has that many lines).
std::optional<std::int64_t> number_at(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  std::int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Fifteen digits stay below 10^15, so v cannot overflow; a sixteenth rejects the number
    // instead of cutting it.
    if (i - start >= 15) return std::nullopt;
    v = v * 10 + (s[i++] - '0');
  }
  if (i == start) return std::nullopt;
  return v;
}

void skip_space(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v')) ++i;
}

// A dash, en dash, em dash or colon between the two ends of a range.
bool skip_separator(std::string_view s, std::size_t& i) {
  for (std::string_view sep : {"-", ":", "\u2013", "\u2014"}) {
    if (s.substr(i).starts_with(sep)) {
      i += sep.size();
      return true;
    }
  }
  return false;
}

std::optional<Fingerprint> take_one(std::string_view project, std::int64_t index, const CitedSource& cited,
                                    const Limits& limits, std::size_t& budget) {
  projects::ProjectFile file = projects::open_project_file(project, cited.file_path);
  if (file.problem != projects::FileProblem::none || budget == 0) return std::nullopt;
  const auto [from, to] = cited.lines;
  Sha256 sha;
  std::uint64_t window = 0;
  std::vector<std::uint64_t> hashes;
  const bool keep = to - from + 1 <= kMaxHashedLines;
  auto on_line = [&, from = from, to = to](std::int64_t n, std::uint64_t h) {
    if (n >= from) {
      window = window * kRoll + h;
      if (keep) hashes.push_back(h);
    }
    return n < to;
  };
  ScanOutcome scan = scan_lines(file.fd, std::min(limits.max_file_bytes, budget), from, to, &sha, on_line);
  budget -= std::min(budget, scan.bytes);
  // Unknown when the read stopped before the cited lines' end (and the file went on).
  if (scan.failed || (!scan.stopped && !scan.ended)) return std::nullopt;
  const std::int64_t last = std::min(to, scan.lines);
  if (last < from) return std::nullopt;  // the cited lines were never there
  Fingerprint print;
  print.source_index = index;
  print.file_path = file.path;
  print.line_start = from;
  print.line_end = last;
  print.digest = sha.hex();
  print.window_hash = window;
  print.file_size = file.size;
  print.file_mtime_ns = file.mtime_ns;
  print.line_hashes = std::move(hashes);
  return print;
}

}  // namespace

// Starts at the first digit, so leading text such as "L" is passed over. "L10-L25, 40" gives 10 to
// 25, "0-5" gives 1 to 5, and a reversed "25-10" gives 25 to 25. An unreadable second number
// leaves a single line.
std::optional<LineRange> parse_line_numbers(std::string_view text) {
  std::size_t i = text.find_first_of("0123456789");
  if (i == std::string_view::npos) return std::nullopt;
  auto first = number_at(text, i);
  if (!first) return std::nullopt;
  LineRange r{std::max<std::int64_t>(1, *first), 0};
  r.to = r.from;
  std::size_t j = i;
  skip_space(text, j);
  if (skip_separator(text, j)) {
    skip_space(text, j);
    if (j < text.size() && text[j] == 'L') ++j;
    if (auto second = number_at(text, j)) r.to = std::max(r.from, *second);
  }
  return r;
}

std::optional<CitedSource> well_formed(const json::value& source) {
  const json::object* o = source.if_object();
  if (!o) return std::nullopt;
  const json::value* path = o->if_contains("file_path");
  const json::value* lines = o->if_contains("line_numbers");
  if (!path || !path->is_string() || path->get_string().empty() || !lines) return std::nullopt;
  std::optional<LineRange> range;
  // An integer is written out as text so that both forms share one parser; a fraction, boolean or
  // null leaves the range empty.
  if (lines->is_string()) range = parse_line_numbers(lines->get_string());
  else if (lines->is_int64() || lines->is_uint64()) range = parse_line_numbers(json::serialize(*lines));
  if (!range) return std::nullopt;
  return CitedSource{std::string(path->get_string()), *range};
}

std::vector<Fingerprint> take_fingerprints(std::string_view project_path, const json::value& sources, const Limits& limits) {
  std::vector<Fingerprint> out;
  const json::array* items = sources.if_array();
  if (!items) return out;
  std::size_t budget = limits.max_total_bytes;
  // The index counts skipped items too, so source_index stays the position in the original array.
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto cited = well_formed((*items)[i]);
    if (!cited) continue;
    if (auto print = take_one(project_path, static_cast<std::int64_t>(i), *cited, limits, budget))
      out.push_back(std::move(*print));
  }
  return out;
}

void store_fingerprints(database::Connection& conn, std::int64_t message_id, const std::vector<Fingerprint>& prints) {
  for (const auto& p : prints) {
    conn.execute(
        "INSERT INTO source_fingerprints (message_id, source_index, file_path, line_start, line_end, digest, "
        "window_hash, file_size, file_mtime_ns, line_hashes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {message_id, p.source_index, p.file_path, p.line_start, p.line_end, p.digest,
         static_cast<std::int64_t>(p.window_hash), p.file_size, p.file_mtime_ns,
         p.line_hashes.empty() ? std::optional<std::string>() : std::optional(line_hashes_text(p.line_hashes))});
  }
}

std::string line_hashes_text(const std::vector<std::uint64_t>& hashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(hashes.size() * 16);
  for (std::uint64_t h : hashes)
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(h >> shift) & 0xF]);
  return out;
}

std::vector<std::uint64_t> line_hashes_from(std::string_view text) {
  std::vector<std::uint64_t> out;
  if (text.size() % 16 != 0) return out;
  for (std::size_t i = 0; i < text.size(); i += 16) {
    std::uint64_t h = 0;
    for (char c : text.substr(i, 16)) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return {};
      h = (h << 4) | static_cast<std::uint64_t>(d);
    }
    out.push_back(h);
  }
  return out;
}

std::string_view status_name(Status s) {
  switch (s) {
    case Status::unchanged: return "unchanged";
    case Status::changed: return "changed";
    case Status::missing: return "missing";
    case Status::unchecked: break;
  }
  return "unchecked";
}

Check check_fingerprint(std::string_view project_path, const Fingerprint& print, std::size_t& budget, const Limits& limits) {
  Check out;
  projects::ProjectFile file = projects::open_project_file(project_path, print.file_path);
  switch (file.problem) {
    case projects::FileProblem::none: break;
    case projects::FileProblem::not_found: out.status = Status::missing; return out;
    case projects::FileProblem::outside_project: out.reason = "outside_project"; return out;
    case projects::FileProblem::not_regular:
    case projects::FileProblem::not_text: out.reason = "not_regular"; return out;
  }
  if (budget == 0) {
    out.reason = "too_large";
    return out;
  }
  const std::int64_t from = print.line_start, to = print.line_end, count = to - from + 1;
  // The same lines elsewhere: a rolling hash over the last `count` line hashes, compared at
  // every line; the candidate nearest to where the lines stood is confirmed by its digest.
  const bool search = count > 0 && count <= limits.max_lines;
  std::vector<std::uint64_t> ring(search ? static_cast<std::size_t>(count) : 0);
  const std::uint64_t drop = power(kRoll, count);
  std::uint64_t window = 0;
  std::optional<std::int64_t> nearest;
  std::optional<bool> same;
  Sha256 sha;
  // Lines that moved and were edited too: each line of the file that equals a cited line votes
  // for where the cited lines would begin. Lines that recur often (blank lines, braces) say
  // little and are left out.
  const bool votes_wanted = search && static_cast<std::int64_t>(print.line_hashes.size()) == count;
  std::unordered_map<std::uint64_t, std::vector<std::int64_t>> at;
  if (votes_wanted)
    for (std::int64_t k = 0; k < count; ++k) at[print.line_hashes[static_cast<std::size_t>(k)]].push_back(k);
  std::erase_if(at, [](const auto& entry) { return entry.second.size() > kCommonLine; });
  std::unordered_map<std::int64_t, std::int64_t> votes;
  auto on_line = [&](std::int64_t n, std::uint64_t h) {
    if (auto it = at.find(h); it != at.end())
      for (std::int64_t k : it->second) ++votes[n - k];
    if (search) {
      auto& slot = ring[static_cast<std::size_t>((n - 1) % count)];
      window = window * kRoll + h - (n > count ? slot : 0) * drop;
      slot = h;
      const std::int64_t start = n - count + 1;
      if (start >= 1 && start != from && window == print.window_hash &&
          (!nearest || std::llabs(start - from) < std::llabs(*nearest - from)))
        nearest = start;
    }
    if (n == to) {
      same = sha.hex() == print.digest;
      if (*same) return false;  // nothing more to learn
    }
    return true;
  };
  ScanOutcome scan = scan_lines(file.fd, std::min(limits.max_file_bytes, budget), from, to, &sha, on_line);
  budget -= std::min(budget, scan.bytes);
  if (scan.failed) {
    out.reason = "not_regular";
    return out;
  }
  if (scan.stopped) {
    out.status = Status::unchanged;
    return out;
  }
  if (scan.ended) out.total_lines = scan.lines;
  if (!same && !scan.ended) {
    out.reason = "too_large";  // the read stopped before the cited lines' end
    return out;
  }
  out.status = Status::changed;
  out.reason = scan.ended && scan.lines < to ? "shortened" : "edited";
  if (nearest && budget > 0) {
    Sha256 again;
    const std::int64_t end = *nearest + count - 1;
    auto until_end = [end](std::int64_t n, std::uint64_t) { return n < end; };
    ScanOutcome check = scan_lines(file.fd, std::min(limits.max_file_bytes, budget), *nearest, end, &again, until_end);
    budget -= std::min(budget, check.bytes);
    if (check.stopped && again.hex() == print.digest) {
      out.moved_to = LineRange{*nearest, end};
      out.reason = "moved";
    }
  }
  if (!out.moved_to && out.reason == "edited" && scan.ended) {
    // The start most lines agree on, the nearest of equals; at least half the cited lines must
    // stand there unchanged, else the lines are not told apart from the rest of the file.
    std::optional<std::pair<std::int64_t, std::int64_t>> best;  // (start, votes)
    for (const auto& [start, n] : votes) {
      if (start < 1) continue;
      if (!best || n > best->second || (n == best->second && std::llabs(start - from) < std::llabs(best->first - from)))
        best = std::pair{start, n};
    }
    if (best && best->first != from && 2 * best->second >= count) {
      out.moved_to = LineRange{best->first, std::min(best->first + count - 1, scan.lines)};
      out.reason = "moved_edited";
    }
  }
  return out;
}

}  // namespace drovale::citations
