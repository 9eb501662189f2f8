#include "backend/tools/search_content.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "backend/platform/process.hpp"
#include "backend/tools/text.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drovale::tools::search_content {

namespace json = boost::json;

const json::object TOOL_SCHEMA = json::parse(R"json({
  "type": "object",
  "properties": {
    "pattern": {"type": "string", "description": "Regular expression to search for (case-insensitive)"},
    "path": {"type": "string", "description": "File or folder to search; the project folder when absent"},
    "output_mode": {"type": "string", "enum": ["content", "files_with_matches"],
                    "description": "files_with_matches (default) lists files; content lists matching lines"},
    "-C": {"type": "integer", "description": "Context lines before and after each match (content mode)"},
    "head_limit": {"type": "integer", "description": "Most result lines to return"}
  },
  "required": ["pattern"]
})json").as_object();

namespace {

constexpr auto kTimeout = std::chrono::seconds(60);

// The limit in force: `head_limit` when it is a number above 0, else the files limit in mode
// "files_with_matches", else none. A head_limit that is no number leaves the tool.
std::optional<std::int64_t> limit_in_force(const json::value& head_limit, std::string_view mode, std::int64_t files_limit) {
  if (!detail::counts_as_absent(&head_limit)) {
    auto n = detail::as_integer(head_limit);
    if (!n) throw ToolError("InvalidArgument", "head_limit must be a number, not " + detail::describe(head_limit));
    if (*n > 0) return n;
  }
  if (mode == "files_with_matches") return files_limit;
  return std::nullopt;
}

// Cuts by lines and characters and puts the header on top (both search paths).
std::string shape(std::vector<std::string>& lines, const std::string& header_base, std::optional<std::int64_t> limit,
                  std::int64_t max_chars) {
  bool truncated = false;
  if (limit && static_cast<std::int64_t>(lines.size()) > *limit) {
    lines.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, *limit)));
    truncated = true;
  }
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) body.push_back('\n');
    body += lines[i];
  }
  if (text::cut_to_char_limit(body, max_chars)) {
    body += "\n... (truncated by char limit)";
    truncated = true;
  }
  std::string header = header_base;
  if (truncated && limit) header += " (showing first " + std::to_string(*limit) + ")";
  return header + ":\n" + body;
}

std::string header_for(std::string_view mode, std::size_t total, bool builtin) {
  if (mode == "files_with_matches") return "Found " + std::to_string(total) + " files";
  if (mode == "content" || (!builtin && mode != "count")) return "Found " + std::to_string(total) + " matches";
  return "Match counts (" + std::to_string(total) + " files)";
}

std::optional<std::int64_t> context_lines(const json::value& context) {
  if (detail::counts_as_absent(&context)) return std::nullopt;
  auto n = detail::as_integer(context);
  if (!n) return std::nullopt;  // no number: no context
  return std::max<std::int64_t>(0, *n);
}

// ---- the rg path ----

std::optional<std::string> run_rg(const std::string& rg, const std::string& pattern, const std::string& location,
                                  std::string_view mode, const json::value& context, const json::value& head_limit,
                                  std::int64_t max_chars, std::int64_t files_limit) {
  std::vector<std::string> argv{rg};
  if (mode == "files_with_matches") {
    argv.insert(argv.end(), {"-l", "-i"});
  } else if (mode == "count") {
    argv.insert(argv.end(), {"-c", "-i"});
  } else {
    argv.insert(argv.end(), {"--no-heading", "-n", "-i"});
    if (mode == "content")
      if (auto c = context_lines(context)) argv.insert(argv.end(), {"-C", std::to_string(*c)});
  }
  argv.insert(argv.end(), {"--", pattern, location});

  platform::ProcessOptions options;
  options.timeout = kTimeout;
  platform::ProcessResult result;
  try {
    result = platform::run_process(argv, options);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;  // gone since the lookup
    return "Error: " + std::string(e.what());
  }
  if (result.timed_out) return std::string("Error: Search timed out (60s)");
  if (auto bad = text::utf8_error(result.out)) return "Error: " + *bad;

  std::string out;
  out.reserve(result.out.size());
  for (std::size_t i = 0; i < result.out.size(); ++i) {
    char c = result.out[i];
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < result.out.size() && result.out[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  std::string_view trimmed = text::strip(out);
  if (trimmed.empty()) return std::string("No matches found");

  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = trimmed.find('\n', pos);
    lines.emplace_back(trimmed.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  const std::size_t total = lines.size();
  auto limit = limit_in_force(head_limit, mode, files_limit);
  return shape(lines, header_for(mode, total, false), limit, max_chars);
}

// ---- the built-in search ----

struct Regex {
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  bool jit = false;
  // A code unit that every match holds (both cases of an ASCII letter), to skip lines fast.
  int required[2] = {-1, -1};
  ~Regex() {
    if (data) pcre2_match_data_free(data);
    if (code) pcre2_code_free(code);
  }
  bool matches(const char* subject, std::size_t length) const {
    auto s = reinterpret_cast<PCRE2_SPTR>(subject);
    int rc = jit ? pcre2_jit_match(code, s, length, 0, 0, data, nullptr)
                 : pcre2_match(code, s, length, 0, PCRE2_NO_UTF_CHECK, data, nullptr);
    return rc >= 0;
  }
};

std::string compile(Regex& re, std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  re.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &err, &offset, nullptr);
  if (!re.code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(err, message, sizeof message);
    return std::string(reinterpret_cast<char*>(message)) + " at position " + std::to_string(offset);
  }
  re.jit = pcre2_jit_compile(re.code, PCRE2_JIT_COMPLETE) == 0;
  re.data = pcre2_match_data_create_from_pattern(re.code, nullptr);
  for (auto [type_what, unit_what] : {std::pair{PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT},
                                      std::pair{PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT}}) {
    uint32_t type = 0, unit = 0;
    pcre2_pattern_info(re.code, type_what, &type);
    if (type != 1) continue;
    pcre2_pattern_info(re.code, unit_what, &unit);
    // "k" and "s" also match the Kelvin and long-s signs; other non-ASCII folds are not simple.
    // A line is matched with "\n" as its end even where the file has "\r" or "\r\n" there.
    if (unit >= 0x80 || unit == 'k' || unit == 'K' || unit == 's' || unit == 'S' || unit == '\n') continue;
    re.required[0] = static_cast<int>(unit);
    if (unit >= 'a' && unit <= 'z') re.required[1] = static_cast<int>(unit - 32);
    else if (unit >= 'A' && unit <= 'Z') re.required[1] = static_cast<int>(unit + 32);
    break;
  }
  return {};
}

struct Line {
  std::size_t start, end;  // content, without its line end
  bool terminated;         // a line end followed
};

struct FileScan {
  std::vector<Line> lines;
  std::vector<std::size_t> matching;  // indexes of matching lines
};

class Searcher {
 public:
  Searcher(const Regex& re, bool want_lines) : re_(re), want_lines_(want_lines) {}

  // Reads a file whole (as UTF-8, undecodable bytes dropped) and finds its matching lines.
  // False when it cannot be opened or read, or is not a regular file.
  bool scan(const std::string& path, FileScan& out) {
    out.lines.clear();
    out.matching.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    raw_.clear();
    if (ok) {
      raw_.resize(static_cast<std::size_t>(st.st_size) + 1);
      std::size_t have = 0;
      for (;;) {
        if (have == raw_.size()) raw_.resize(raw_.size() * 2);
        ssize_t got = ::read(fd, raw_.data() + have, raw_.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          ok = false;
          break;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
      }
      raw_.resize(have);
    }
    ::close(fd);
    if (!ok) return false;
    const std::string* buf = &raw_;
    if (text::utf8_error(raw_)) {
      decoded_ = text::decode_ignore(raw_);
      buf = &decoded_;
    }
    find(*buf, out);
    content_ = buf;
    return true;
  }

  const std::string& content() const { return *content_; }

 private:
  bool line_matches(const std::string& buf, const Line& l) {
    if (l.terminated && l.end < buf.size() && buf[l.end] == '\n')
      return re_.matches(buf.data() + l.start, l.end - l.start + 1);
    // Lines end in "\r" or "\r\n" on disk, but are matched as text lines ending in "\n".
    scratch_.assign(buf, l.start, l.end - l.start);
    if (l.terminated) scratch_.push_back('\n');
    return re_.matches(scratch_.data(), scratch_.size());
  }

  bool holds_required(const std::string& buf, std::size_t from, std::size_t to) const {
    if (re_.required[0] < 0) return true;
    const char* p = buf.data() + from;
    std::size_t n = to - from;
    return std::memchr(p, re_.required[0], n) || (re_.required[1] >= 0 && std::memchr(p, re_.required[1], n));
  }

  void find(const std::string& buf, FileScan& out) {
    if (!holds_required(buf, 0, buf.size())) return;
    // Lines end at "\n", "\r\n" or a lone "\r".
    std::size_t pos = 0, index = 0;
    const std::size_t size = buf.size();
    while (pos < size) {
      const char* base = buf.data();
      const char* nl = static_cast<const char*>(std::memchr(base + pos, '\n', size - pos));
      std::size_t stop = nl ? static_cast<std::size_t>(nl - base) : size;
      const char* cr = static_cast<const char*>(std::memchr(base + pos, '\r', stop - pos));
      if (cr) stop = static_cast<std::size_t>(cr - base);
      Line line{pos, stop, stop < size};
      std::size_t next = stop;
      if (stop < size) next = (buf[stop] == '\r' && stop + 1 < size && buf[stop + 1] == '\n') ? stop + 2 : stop + 1;
      if (holds_required(buf, line.start, line.end + (line.terminated ? 1 : 0)) && line_matches(buf, line))
        out.matching.push_back(index);
      if (want_lines_) out.lines.push_back(line);
      ++index;
      pos = next;
    }
  }

  const Regex& re_;
  bool want_lines_;
  std::string raw_, decoded_, scratch_;
  const std::string* content_ = &raw_;
};

// A folder's own files in listing order, then each subfolder's subtree; dot-folders and the
// pruned names are not entered, links to folders neither entered nor searched.
const walk::Policy kPolicy{.prune_dot_folders = true, .pruned = {"node_modules", "__pycache__", ".git"}};

std::string slashes(std::string_view path) {
  std::string out = detail::display(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

std::string _builtin_search(std::string_view pattern, const std::string& search_path, std::string_view output_mode,
                            const json::value& context, const json::value& head_limit, std::int64_t max_output_chars,
                            std::int64_t default_files_limit, std::string_view project_path,
                            const walk::DirectoryReader& list_directory) {
  Regex re;
  if (std::string fault = compile(re, pattern); !fault.empty()) return "Error: invalid regex pattern: " + fault;

  const bool files_mode = output_mode == "files_with_matches";
  const bool content_mode = output_mode == "content";
  const std::int64_t ctx = content_mode ? context_lines(context).value_or(0) : 0;

  std::vector<std::string> results;
  Searcher searcher(re, content_mode);
  FileScan scan;
  auto visit = [&](const std::string& path) {
    if (!searcher.scan(path, scan) || scan.matching.empty()) return;
    std::string shown = slashes(path);
    if (files_mode) {
      results.push_back(std::move(shown));
    } else if (content_mode) {
      const std::string& buf = searcher.content();
      const std::int64_t last = static_cast<std::int64_t>(scan.lines.size()) - 1;
      std::int64_t next_unwritten = 0;
      for (std::size_t m : scan.matching) {
        std::int64_t from = std::max<std::int64_t>({0, static_cast<std::int64_t>(m) - ctx, next_unwritten});
        std::int64_t to = std::min<std::int64_t>(last, static_cast<std::int64_t>(m) + ctx);
        for (std::int64_t i = from; i <= to; ++i) {
          const Line& l = scan.lines[static_cast<std::size_t>(i)];
          std::string_view body = text::rstrip(std::string_view(buf).substr(l.start, l.end - l.start));
          results.push_back(shown + ":" + std::to_string(i + 1) + ":" + std::string(body));
        }
        next_unwritten = std::max(next_unwritten, to + 1);
      }
    } else {
      results.push_back(shown + ": " + std::to_string(scan.matching.size()));
    }
  };

  struct stat st {};
  if (::stat(search_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    visit(search_path);
  } else {
    walk::Walker(project_path, list_directory)
        .walk(search_path, kPolicy, [&](const std::string&, const std::vector<walk::Entry>& entries) {
          for (const walk::Entry& e : entries)
            if (walk::Walker::readable_file(e)) visit(e.path);
          return true;
        });
  }

  auto limit = limit_in_force(head_limit, output_mode, default_files_limit);
  if (results.empty()) return "No matches found";
  const std::size_t total = results.size();
  return shape(results, header_for(output_mode, total, true), limit, max_output_chars);
}

std::string execute(const Arguments& arguments, std::string_view project_path) {
  return run(arguments, project_path, ToolLimits::from_config(), {});
}

std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory) {
  limits.check("grep");
  const std::int64_t max_chars = limits.grep_chars;
  const std::int64_t files_limit = limits.grep_files;

  static const json::value null_value;
  auto arg = [&](std::string_view key) -> const json::value& {
    const json::value* v = arguments.if_contains(key);
    return v ? *v : null_value;
  };
  const json::value& path_arg = arg("path");
  const json::value& mode_arg = arg("output_mode");
  std::string mode = detail::counts_as_absent(&mode_arg) ? "files_with_matches"
                     : mode_arg.is_string()              ? std::string(mode_arg.get_string())
                                                         : std::string();

  std::string location(detail::project_or_cwd(project_path));
  if (!detail::counts_as_absent(&path_arg)) {
    if (!path_arg.is_string()) throw ToolError("InvalidArgument", "path must be a text, not " + detail::describe(path_arg));
    if (path_arg.get_string() != ".") location = detail::join(location, path_arg.get_string());
  }
  location = detail::expand_home(location);
  if (!is_within_project(location, project_path)) return "No matches found";

  // A missing pattern is the empty text; null is a value that is not text.
  const json::value* given_pattern = arguments.if_contains("pattern");
  if (given_pattern && !given_pattern->is_string())
    return "Error: pattern must be a text, not " + detail::describe(*given_pattern);
  const std::string pattern = given_pattern ? std::string(given_pattern->get_string()) : std::string();

  // A pipe, socket or device named as the location would hold `rg` until the time limit:
  // there is nothing in it to search.
  struct stat st {};
  if (::stat(location.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return "No matches found";

  if (auto rg = platform::find_program("rg")) {
    if (auto answer = run_rg(rg->string(), pattern, location, mode, arg("-C"), arg("head_limit"), max_chars, files_limit))
      return *answer;
  }
  return _builtin_search(pattern, location, mode, arg("-C"), arg("head_limit"), max_chars, files_limit, project_path,
                         list_directory);
}

}  // namespace drovale::tools::search_content
