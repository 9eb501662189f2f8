#include "backend/tools/search_content.hpp"

#include "backend/platform/process.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"
#include "backend/tools/char_limit.hpp"
#include "backend/tools/scan.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#if defined(_WIN32)
#include "backend/platform/files.hpp"
#include "backend/platform/wide.hpp"

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

constexpr auto kTimeout = kTimeLimit;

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

// What the answer can show, kept as the result lines arrive: the lines up to the limit in force,
// and of them no more than one character beyond the character limit (enough to cut exactly as
// if every line were kept). Every line is counted, so the header's total stays exact.
class Results {
 public:
  Results(std::optional<std::int64_t> limit, std::int64_t max_chars)
      : limit_(limit),
        keep_(limit ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, *limit)) : UINT64_MAX),
        budget_(static_cast<std::size_t>(std::max<std::int64_t>(0, max_chars)) + 1),
        max_chars_(max_chars) {}

  // Whether a line added now would be kept: callers build the text of a line only then.
  bool keeping() const { return total_ < keep_ && chars_ < budget_; }

  void add(std::string_view line) {
    append(line);
    end_line();
  }

  // Result text arriving in pieces, lines separated by "\n"; `finish` closes the last line.
  void feed(std::string_view text) {
    while (!text.empty()) {
      if (!keeping()) {  // only count from here on
        const char* p = text.data();
        const char* end = p + text.size();
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
          ++total_;
          ++p;
        }
        open_ = text.back() != '\n';
        return;
      }
      std::size_t nl = text.find('\n');
      append(text.substr(0, nl));
      if (nl == std::string_view::npos) return;
      end_line();
      text.remove_prefix(nl + 1);
    }
  }
  void finish() {
    if (open_) end_line();
  }

  std::uint64_t total() const { return total_; }

  std::string answer(const std::string& header_base) {
    bool truncated = limit_ && static_cast<std::int64_t>(total_) > *limit_;
    std::string body = std::move(body_);
    if (cut_to_char_limit(body, max_chars_)) {
      body += "\n... (truncated by char limit)";
      truncated = true;
    }
    std::string header = header_base;
    if (truncated && limit_) header += " (showing first " + std::to_string(*limit_) + ")";
    return header + ":\n" + body;
  }

 private:
  void append(std::string_view piece) {
    if (!open_) {
      open_ = true;
      if (total_ > 0 && keeping()) put("\n");
    }
    if (keeping()) put(piece);
  }
  void end_line() {
    if (!open_) append({});
    ++total_;
    open_ = false;
  }
  void put(std::string_view piece) {
    std::size_t bytes = text::chars_prefix_bytes(piece, budget_ - chars_);
    body_.append(piece.data(), bytes);
    chars_ += text::count_chars(piece.substr(0, bytes));
  }

  std::optional<std::int64_t> limit_;
  std::uint64_t keep_;
  std::size_t budget_;
  std::int64_t max_chars_;
  std::uint64_t total_ = 0;  // lines ended so far
  bool open_ = false;        // a line has begun and not ended
  std::size_t chars_ = 0;
  std::string body_;
};

std::string header_for(std::string_view mode, std::uint64_t total, bool builtin) {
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

// rg's standard output as it arrives: decoded as UTF-8 with each bad sequence replaced by
// U+FFFD (one file in another encoding, or a file name with such a byte, must not cost the
// whole answer), line ends unified to "\n", white space at both ends of the whole removed, and
// split into result lines.
class RgOutput {
 public:
  explicit RgOutput(Results& results) : results_(results) {}

  void feed(std::string_view chunk) {
    std::string_view data = chunk;
    if (!carry_.empty()) {
      carry_.append(chunk);
      joined_.swap(carry_);
      carry_.clear();
      data = joined_;
    }
    // A character cut in two by the pipe waits for its other half, so it decodes as it would
    // in the whole output.
    const std::size_t whole = data.size() - text::utf8_cut_tail(data);
    std::string_view complete = data.substr(0, whole);
    if (!text::is_valid_utf8(complete)) {
      decoded_.clear();
      text::decode_replace_to(decoded_, complete);
      complete = decoded_;
    }
    std::string rest(data.substr(whole));
    text(complete);
    carry_ = std::move(rest);
  }

  // Ends the output: a character still cut short is a bad sequence too.
  void finish() {
    if (!carry_.empty()) {
      decoded_ = text::decode_replace(carry_);
      carry_.clear();
      text(decoded_);
    }
    results_.finish();
  }
  bool empty() const { return !started_; }

 private:
  void text(std::string_view piece) {
    // "\r\n" and a lone "\r" become "\n", also when the pair is split between pieces.
    if (piece.find('\r') != std::string_view::npos || (cr_ && !piece.empty())) {
      unified_.clear();
      for (char c : piece) {
        if (c == '\n' && cr_) {
          cr_ = false;
          continue;
        }
        cr_ = c == '\r';
        unified_.push_back(cr_ ? '\n' : c);
      }
      piece = unified_;
    }
    if (!started_) {
      std::size_t i = 0;
      while (i < piece.size()) {
        std::size_t at = i;
        if (!text::is_space(text::next_char(piece, i))) {
          i = at;
          started_ = true;
          break;
        }
      }
      piece.remove_prefix(i);
      if (!started_) return;
    }
    // White space is held back until something follows it: at the very end it goes.
    std::string_view body = text::rstrip(piece);
    if (body.empty()) {
      pending_space_.append(piece);
      return;
    }
    results_.feed(pending_space_);
    pending_space_.clear();
    results_.feed(body);
    pending_space_.assign(piece.substr(body.size()));
  }

  Results& results_;
  std::string carry_, joined_, decoded_, unified_, pending_space_;
  bool cr_ = false;
  bool started_ = false;
};

// The program's environment without RIPGREP_CONFIG_PATH: a user's rg configuration could make
// rg follow links out of the project (--follow) or reshape the lines the answer is made of
// (--column, --heading, --null), so rg runs on its own defaults.
#if defined(_WIN32)
// Read in its wide form (the narrow one loses letters outside the code page); names without case.
std::vector<std::string> rg_environment() {
  static constexpr std::wstring_view kConfig = L"RIPGREP_CONFIG_PATH=";
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) {
    const std::wstring_view entry(e);
    if (entry.size() >= kConfig.size() &&
        CompareStringOrdinal(entry.data(), static_cast<int>(kConfig.size()), kConfig.data(),
                             static_cast<int>(kConfig.size()), TRUE) == CSTR_EQUAL)
      continue;
    try {
      env.push_back(platform::from_wide(entry));
    } catch (const std::system_error&) {
      // An entry that is not valid UTF-16 cannot be handed on.
    }
  }
  if (block) FreeEnvironmentStringsW(block);
  return env;
}
#else
std::vector<std::string> rg_environment() {
  static constexpr std::string_view kConfig = "RIPGREP_CONFIG_PATH=";
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, kConfig.size()) != kConfig) env.emplace_back(*e);
  return env;
}
#endif

// rg's error stream, sorted. A line ending in "(os error N)" is about one path (missing,
// unreadable, too long): rg got as far as searching. The other lines are kept for the answer
// when rg refused the search itself (a pattern it cannot compile), which it does before any.
struct RgErrors {
  std::uint64_t too_long = 0;  // paths longer than the system allows
  std::uint64_t paths = 0;     // complaints about paths, those included
  std::string other;
};

RgErrors sort_errors(std::string_view err) {
#if defined(_WIN32)
  static const std::string too_long = "(os error 206)";  // ERROR_FILENAME_EXCED_RANGE
#else
  static const std::string too_long = "(os error " + std::to_string(ENAMETOOLONG) + ")";
#endif
  RgErrors out;
  while (!err.empty()) {
    const std::size_t nl = err.find('\n');
    const std::string_view line = err.substr(0, nl);
    err = nl == std::string_view::npos ? std::string_view() : err.substr(nl + 1);
    const std::string_view bare = text::strip(line);
    const std::size_t os = bare.rfind(" (os error ");
    constexpr std::size_t kDigits = std::string_view(" (os error ").size();
    if (os != std::string_view::npos && os + kDigits + 1 < bare.size() && bare.ends_with(")") &&
        bare.find_first_not_of("0123456789", os + kDigits) == bare.size() - 1) {
      ++out.paths;
      if (bare.ends_with(too_long)) ++out.too_long;
    } else if (!bare.empty()) {
      out.other.append(line).push_back('\n');
    }
  }
  return out;
}

// rg's own words for a refusal, on one line: the first line of its error stream and, when that
// line ends in ":" (a regex error shows the pattern, then names the reason on a line beginning
// "error:"), that reason too; cut short.
std::string rg_complaint(std::string_view err) {
  constexpr std::size_t kMaxChars = 300;
  std::vector<std::string_view> lines;
  while (!err.empty()) {
    const std::size_t nl = err.find('\n');
    const std::string_view line = text::strip(err.substr(0, nl));
    err = nl == std::string_view::npos ? std::string_view() : err.substr(nl + 1);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return "rg failed with exit status 2";
  std::string out(lines.front());
  if (out.back() == ':') {
    auto reason = std::find_if(lines.begin() + 1, lines.end(), [](std::string_view l) { return l.starts_with("error:"); });
    if (reason == lines.end() && lines.size() > 1) reason = lines.begin() + 1;
    if (reason != lines.end()) out += " " + std::string(*reason);
  }
  out = text::decode_replace(out);
  if (text::count_chars(out) > kMaxChars) out = out.substr(0, text::chars_prefix_bytes(out, kMaxChars)) + "...";
  return out;
}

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

  // A head_limit that is no number fails only once rg has found something.
  std::optional<std::int64_t> limit;
  std::optional<ToolError> bad_limit;
  try {
    limit = limit_in_force(head_limit, mode, files_limit);
  } catch (const ToolError& e) {
    bad_limit = e;
  }
  Results results(limit, max_chars);
  RgOutput output(results);

  platform::ProcessOptions options;
  // The call's own time limit (a caller may have set a shorter one than rg's 60 s).
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::min<std::chrono::steady_clock::duration>(kTimeout, detail::time_left().value_or(kTimeout)));
  options.env = rg_environment();
  options.on_output = [&output](std::string_view chunk) { output.feed(chunk); };
  platform::ProcessResult result;
  try {
    result = platform::run_process(argv, options);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;  // gone since the lookup
    return "Error: " + std::string(e.what());
  }
  if (result.timed_out) return std::string("Error: Search timed out (60s)");
  output.finish();
  // Status 2 with nothing found and no path to blame is rg refusing the search (a pattern it
  // cannot compile): "No matches found" would tell the service the text is not there. A missing
  // or unreadable location is simply nothing found, as in the built-in search; paths too long
  // to read get the built-in search's note.
  const RgErrors errors = sort_errors(result.err);
  if (output.empty() && result.exit_code == 2 && errors.paths == 0) return "Error: " + rg_complaint(errors.other);
  const std::string note = walk::too_long_note(errors.too_long);
  if (output.empty()) return "No matches found" + note;
  if (bad_limit) throw *bad_limit;
  return results.answer(header_for(mode, results.total(), false)) + note;
}

// ---- the built-in search ----

// The lines of one file in mode "content": each matching line with `context` lines around it,
// windows of neighbouring matches merged, every line once, in file order.
class ContentLines {
 public:
  ContentLines(Results& results, std::string shown, std::uint64_t context)
      : results_(results), shown_(std::move(shown)), context_(context) {}

  bool line(std::uint64_t index, std::string_view text, bool matched) {
    if (matched) {
      std::uint64_t from = index > context_ ? index - context_ : 0;
      for (auto& [i, t] : before_)
        if (i >= from) write(i, t);
      before_.clear();
      write(index, text);
      after_until_ = std::max(after_until_, index + context_ + 1);
    } else if (index < after_until_) {
      write(index, text);
    } else if (context_ > 0) {
      before_.emplace_back(index, results_.keeping() ? std::string(text) : std::string());
      if (before_.size() > context_) before_.pop_front();
    }
    return true;
  }

 private:
  void write(std::uint64_t index, std::string_view text) {
    if (!results_.keeping()) {
      results_.add({});
      return;
    }
    results_.add(shown_ + ":" + std::to_string(index + 1) + ":" + std::string(text::rstrip(text)));
  }

  Results& results_;
  std::string shown_;
  std::uint64_t context_;
  std::deque<std::pair<std::uint64_t, std::string>> before_;
  std::uint64_t after_until_ = 0;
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

std::string builtin_search(std::string_view pattern, const std::string& search_path, std::string_view output_mode,
                            const json::value& context, const json::value& head_limit, std::int64_t max_output_chars,
                            std::int64_t default_files_limit, std::string_view project_path,
                            const walk::DirectoryReader& list_directory) {
  scan::Pattern re(pattern);
  if (!re.error().empty()) return "Error: invalid regex pattern: " + re.error();

  const bool files_mode = output_mode == "files_with_matches";
  const bool content_mode = output_mode == "content";
  const std::uint64_t ctx = content_mode ? static_cast<std::uint64_t>(context_lines(context).value_or(0)) : 0;
  Results results(limit_in_force(head_limit, output_mode, default_files_limit), max_output_chars);

  walk::Walker walker(project_path, list_directory);
  std::string current;  // the file being searched
  auto visit = [&](const std::string& path) {
    current = path;
    bool read = true;
    if (files_mode) {
      read = scan::scan_file(path, re, false, [&](std::uint64_t, std::string_view, bool) {
        results.add(results.keeping() ? slashes(path) : std::string());
        return false;  // one match is enough
      });
    } else if (content_mode) {
      ContentLines lines(results, slashes(path), ctx);
      read = scan::scan_file(path, re, ctx > 0, [&](std::uint64_t i, std::string_view text, bool matched) {
        return lines.line(i, text, matched);
      });
    } else {
      std::uint64_t count = 0;
      read = scan::scan_file(path, re, false, [&](std::uint64_t, std::string_view, bool) {
        ++count;
        return true;
      });
      if (count) results.add(results.keeping() ? slashes(path) + ": " + std::to_string(count) : std::string());
    }
    if (!read && errno == ENAMETOOLONG) walker.note_too_long();
  };

  try {
#if defined(_WIN32)
    if (platform::file_facts(search_path, true).kind == platform::FileKind::file) {
#else
    struct stat st {};
    if (::stat(search_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
#endif
      visit(search_path);
    } else {
      walker.walk(search_path, kPolicy, [&](const std::string&, const std::vector<walk::Entry>& entries) {
        for (const walk::Entry& e : entries)
          if (walk::Walker::readable_file(e)) visit(e.path);
        return true;
      });
    }
  } catch (const scan::Undecided& e) {
    // A line the engine could not decide must not read as "no match".
    return "Error: could not decide whether the pattern matches " + slashes(current) + ":" + std::to_string(e.line()) +
           " (" + e.what() + ")";
  }

  if (results.total() == 0) return "No matches found" + walker.too_long_note();
  return results.answer(header_for(output_mode, results.total(), true)) + walker.too_long_note();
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
#if defined(_WIN32)
  if (platform::file_facts(location, true).kind == platform::FileKind::special) return "No matches found";
#else
  struct stat st {};
  if (::stat(location.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return "No matches found";
#endif

  if (auto rg = platform::find_program("rg")) {
    if (auto answer = run_rg(platform::path_text(*rg), pattern, location, mode, arg("-C"), arg("head_limit"), max_chars,
                             files_limit))
      return *answer;
  }
  return builtin_search(pattern, location, mode, arg("-C"), arg("head_limit"), max_chars, files_limit, project_path,
                         list_directory);
}

}  // namespace drovale::tools::search_content
