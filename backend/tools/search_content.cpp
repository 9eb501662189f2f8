#include "backend/tools/search_content.hpp"

#include "backend/platform/cores.hpp"
#include "backend/platform/process.hpp"
#include "backend/platform/utf8_path.hpp"
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"
#include "backend/tools/char_limit.hpp"
#include "backend/tools/paths.hpp"
#include "backend/tools/scan.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/platform/environment.hpp"
#include "backend/platform/listing.hpp"
#include "backend/platform/system.hpp"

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

  // `n` lines that cannot be shown: only counted.
  void skip(std::uint64_t n) {
    for (; n > 0 && keeping(); --n) add({});
    total_ += n;
  }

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
std::vector<std::string> rg_environment() { return platform::environment_without("RIPGREP_CONFIG_PATH"); }

// rg's error stream, sorted. A line ending in "(os error N)" is about one path (missing,
// unreadable, too long): rg got as far as searching. The other lines are kept for the answer
// when rg refused the search itself (a pattern it cannot compile), which it does before any.
struct RgErrors {
  std::uint64_t too_long = 0;  // paths longer than the system allows
  std::uint64_t paths = 0;     // complaints about paths, those included
  std::string other;
};

RgErrors sort_errors(std::string_view err) {
  static const std::string too_long =
      "(os error " + std::to_string(platform::name_too_long_error(platform::this_system)) + ")";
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
//
// The walk runs on the calling thread and hands the files, numbered in walk order, to a few
// workers, each with a matcher of its own. A worker's answer for one file (a Part) is applied
// to the Results in walk order: when it is the next one due, or else when the parts before it
// have been. The answer is thus the one a search file after file gives, whatever the timing.
// Memory stays bounded: a part keeps no more text than the answer could show, the files taken
// run at most a window ahead of the next one due, and workers wait while the parts held back
// for their turn pass a size.

// One file's share of the result lines: their texts while the answer might still show them,
// then only their number.
struct Part {
  std::vector<std::string> lines;
  std::uint64_t blank = 0;  // lines after `lines` that the answer cannot show
  std::size_t chars = 0;    // of `lines`, a line end each
  std::size_t bytes = 0;
  bool too_long = false;  // the file's path is longer than the system takes
  std::optional<std::string> error;
};

// Paths handed from the walk to a worker in one piece: a path freed by another thread than
// the one that made it costs a lock of the allocator, and the workers would contend for it.
struct Batch {
  std::string text;                // the paths one after another
  std::vector<std::uint32_t> ends;  // where each ends in `text`
  std::size_t size() const { return ends.size(); }
  std::string_view path(std::size_t i) const {
    const std::size_t from = i ? ends[i - 1] : 0;
    return std::string_view(text).substr(from, ends[i] - from);
  }
  void add(std::string_view path) {
    text.append(path);
    ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
};

// The results of the files in walk order, shared by the walk and the workers. Two locks: one
// for the hand-over of work (the queue, the folders listed ahead), one for the results, so
// that the walk seldom waits for a worker applying its parts. Order: `results_mutex_` may be
// held while `queue_mutex_` is taken, never the other way round.
class Ordered {
 public:
  Ordered(Results& results, std::uint64_t keep_lines, std::size_t keep_chars, walk::DirectoryReader reader)
      : results_(results), keep_lines_(keep_lines), keep_chars_(keep_chars), reader_(std::move(reader)) {}

  // The walk's directory reader: the listing made ahead, or one made now. The walk never waits
  // for a listing under way: waking up again takes longer than listing a folder.
  int read(const std::string& folder, std::vector<walk::RawEntry>& out) {
    std::unique_lock lock(queue_mutex_);
    auto it = listings_.find(folder);
    if (it != listings_.end() && it->second.state == Listing::kDone) {
      out = std::move(it->second.entries);
      const int err = it->second.err;
      listings_.erase(it);
      return err;
    }
    if (it != listings_.end() && it->second.state == Listing::kRunning) it->second.state = Listing::kAbandoned;
    else if (it != listings_.end()) listings_.erase(it);  // not begun: a worker that comes to it skips it
    lock.unlock();
    return reader_(folder, out);
  }

  // Whether a line added to `part` now could be shown: the answer has room, and the part's own
  // lines before it do not already fill that room.
  bool keeping(const Part& part) const {
    return !full_.load(std::memory_order_relaxed) && part.blank == 0 && part.lines.size() < keep_lines_ &&
           part.chars <= keep_chars_;
  }
  void add(Part& part, std::string text) const {
    part.chars += text::count_chars(text) + 1;
    part.bytes += text.size();
    part.lines.push_back(std::move(text));
  }

  // The walk's next files (numbered on from the last ones; may be none), and the folders it
  // will enter, to be listed ahead by idle workers: one thread alone lists folders more slowly
  // than the workers search their files.
  void push(Batch paths, const std::vector<std::string>& folders) {
    std::unique_lock lock(queue_mutex_);
    if (paths.size() > 0) {
      room_.wait(lock, [&] { return queued_ < kQueued || stopped(); });
      queued_ += paths.size();
      next_seq_ += paths.size();
      queue_.push_back({next_seq_ - paths.size(), std::move(paths)});
    }
    for (const std::string& folder : folders)
      if (listings_.size() < kAhead && listings_.try_emplace(folder).second) to_list_.push_back(folder);
    if (sleeping_ > 0) work_.notify_all();
  }
  void walk_done() {
    std::lock_guard lock(queue_mutex_);
    walk_done_ = true;
    work_.notify_all();
  }
  // A worker's next files (the first one's number and their paths), or nothing at the end.
  std::optional<std::pair<std::uint64_t, Batch>> take() {
    std::unique_lock lock(queue_mutex_);
    ++sleeping_;
    work_.wait(lock, [&] {
      if (stopped()) return true;
      while (!to_list_.empty()) list_one(lock);
      if (queue_.empty()) return walk_done_;
      // Said before the window is looked at: a delivery that moves it then sees the flag, or
      // this look sees the delivery.
      held_back_.store(true);
      return queue_.front().first < due_.load() + kWindow && held_bytes_.load() <= kHeldBytes;
    });
    --sleeping_;
    if (stopped() || queue_.empty()) return std::nullopt;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    queued_ -= job.second.size();
    room_.notify_one();
    return job;
  }

  // The parts of files numbered from `seq` on, applied now or when the files before them have been.
  void deliver(std::uint64_t seq, std::vector<Part>& parts) {
    std::lock_guard lock(results_mutex_);
    for (Part& part : parts) {
      if (seq != due_.load()) {
        held_bytes_ += part.bytes;
        held_.emplace(seq++, std::move(part));
        continue;
      }
      ++seq;
      apply(part);
      for (auto it = held_.begin(); it != held_.end() && it->first == due_.load(); it = held_.erase(it)) {
        held_bytes_ -= it->second.bytes;
        apply(it->second);
      }
    }
    if (held_back_.exchange(false)) {  // the window has moved
      std::lock_guard queue_lock(queue_mutex_);
      work_.notify_all();
    }
  }

  // Ends the search early (the workers' tool calls end as if out of time).
  void stop() {
    stop_flag_.store(true);
    std::lock_guard lock(queue_mutex_);
    work_.notify_all();
    room_.notify_all();
  }
  bool stopped() const { return stop_flag_.load(); }
  const std::atomic<bool>& stop_flag() const { return stop_flag_; }

  // After the workers have ended.
  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t too_long() const { return too_long_; }

 private:
  static constexpr std::size_t kQueued = 4096;
  static constexpr std::uint64_t kWindow = 4096;
  static constexpr std::size_t kHeldBytes = 8 << 20;
  static constexpr std::size_t kAhead = 256;  // folders listed ahead and not yet walked

  struct Listing {
    enum State { kQueued, kRunning, kDone, kAbandoned } state = kQueued;
    int err = 0;
    std::vector<walk::RawEntry> entries;
  };

  // Lists the first folder asked for ahead, unless the walk took it over (unlocks meanwhile).
  void list_one(std::unique_lock<std::mutex>& lock) {
    const std::string folder = std::move(to_list_.front());
    to_list_.pop_front();
    auto it = listings_.find(folder);
    if (it == listings_.end()) return;
    it->second.state = Listing::kRunning;
    lock.unlock();
    std::vector<walk::RawEntry> entries;
    int err = EIO;
    try {
      err = reader_(folder, entries);
    } catch (...) {  // the walk lists the folder itself
    }
    lock.lock();
    if (it->second.state == Listing::kAbandoned) {  // the walk listed it meanwhile
      listings_.erase(it);
      return;
    }
    it->second.entries = std::move(entries);
    it->second.err = err;
    it->second.state = Listing::kDone;
  }

  void apply(Part& part) {
    ++due_;
    if (error_) return;  // the search ended at an earlier file
    if (part.too_long) ++too_long_;
    if (part.error) {  // the first in walk order ends the search, as it would one file after another
      error_ = std::move(part.error);
      stop();
    } else {
      for (const std::string& line : part.lines) results_.add(line);
      results_.skip(part.blank);
      if (!results_.keeping()) full_.store(true, std::memory_order_relaxed);
    }
  }

  Results& results_;
  const std::uint64_t keep_lines_;
  const std::size_t keep_chars_;
  walk::DirectoryReader reader_;
  std::atomic<bool> full_{false}, stop_flag_{false}, held_back_{false};
  std::atomic<std::uint64_t> due_{0};        // the next file to apply
  std::atomic<std::size_t> held_bytes_{0};  // of the parts waiting for their turn

  std::mutex queue_mutex_;  // the hand-over
  std::condition_variable work_, room_;
  std::map<std::string, Listing, std::less<>> listings_;
  std::deque<std::string> to_list_;
  std::deque<std::pair<std::uint64_t, Batch>> queue_;
  std::size_t queued_ = 0;  // paths in the queue
  unsigned sleeping_ = 0;   // workers waiting in take()
  std::uint64_t next_seq_ = 0;
  bool walk_done_ = false;

  std::mutex results_mutex_;  // the results
  std::map<std::uint64_t, Part> held_;
  std::uint64_t too_long_ = 0;
  std::optional<std::string> error_;
};

// The lines of one file in mode "content": each matching line with `context` lines around it,
// windows of neighbouring matches merged, every line once, in file order.
class ContentLines {
 public:
  ContentLines(const Ordered& ordered, Part& part, std::string shown, std::uint64_t context)
      : ordered_(ordered), part_(part), shown_(std::move(shown)), context_(context) {}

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
      before_.emplace_back(index, ordered_.keeping(part_) ? std::string(text) : std::string());
      if (before_.size() > context_) before_.pop_front();
    }
    return true;
  }

 private:
  void write(std::uint64_t index, std::string_view text) {
    if (!ordered_.keeping(part_)) {
      ++part_.blank;
      return;
    }
    ordered_.add(part_, shown_ + ":" + std::to_string(index + 1) + ":" + std::string(text::rstrip(text)));
  }

  const Ordered& ordered_;
  Part& part_;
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

// One file searched for its part of the answer. Throws TimedOut.
Part search_file(const std::string& path, scan::Pattern& re, std::string_view mode, std::uint64_t context,
                 const Ordered& ordered) {
  Part part;
  bool read = true;
  try {
    if (mode == "files_with_matches") {
      read = scan::scan_file(path, re, false, [&](std::uint64_t, std::string_view, bool) {
        if (ordered.keeping(part)) ordered.add(part, slashes(path));
        else ++part.blank;
        return false;  // one match is enough
      });
    } else if (mode == "content") {
      ContentLines lines(ordered, part, slashes(path), context);
      read = scan::scan_file(path, re, context > 0, [&](std::uint64_t i, std::string_view text, bool matched) {
        return lines.line(i, text, matched);
      });
    } else {
      std::uint64_t count = 0;
      read = scan::scan_file(path, re, false, [&](std::uint64_t, std::string_view, bool) {
        ++count;
        return true;
      });
      if (count && ordered.keeping(part)) ordered.add(part, slashes(path) + ": " + std::to_string(count));
      else if (count) ++part.blank;
    }
  } catch (const scan::Undecided& e) {
    // A line the engine could not decide must not read as "no match".
    part.error = "Error: could not decide whether the pattern matches " + slashes(path) + ":" +
                 std::to_string(e.line()) + " (" + e.what() + ")";
  }
  if (!read && errno == ENAMETOOLONG) part.too_long = true;
  return part;
}

// The workers of one search, ended and joined however the search ends.
class Workers {
 public:
  Workers(unsigned count, Ordered& ordered, const scan::Pattern& re, std::string_view mode, std::uint64_t context)
      : ordered_(ordered) {
    const auto deadline = detail::deadline();
    try {
      start(count, re, mode, context, deadline);
    } catch (...) {  // a thread that could not start: the others end before the failure leaves
      ordered_.stop();
      join();
      throw;
    }
  }
  ~Workers() { join(); }

  // Waits for the workers; rethrows the first failure of one (TimedOut among them).
  void finish() {
    join();
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void start(unsigned count, const scan::Pattern& re, std::string_view mode, std::uint64_t context,
             std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this, deadline, matcher = re.for_thread(), mode, context] {
        std::optional<TimeLimit> limit;
        if (deadline) limit.emplace(*deadline);
        StopSignal stop(ordered_.stop_flag());
        try {
          std::vector<Part> parts;
          while (auto job = ordered_.take()) {
            parts.clear();
            std::string path;
            for (std::size_t k = 0; k < job->second.size(); ++k) {
              path.assign(job->second.path(k));
              parts.push_back(search_file(path, *matcher, mode, context, ordered_));
            }
            ordered_.deliver(job->first, parts);
          }
        } catch (const TimedOut&) {
          if (!ordered_.stopped()) failed(std::current_exception());
        } catch (...) {
          failed(std::current_exception());
        }
      });
    }
  }

  void failed(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = e;
    }
    ordered_.stop();
  }

  void join() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  Ordered& ordered_;
  std::mutex mutex_;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

bool is_regular_file(const std::string& path) {
  return platform::entry_facts(path, true).kind == platform::EntryKind::file;
}

}  // namespace

std::string builtin_search(std::string_view pattern, const std::string& search_path, std::string_view output_mode,
                            const json::value& context, const json::value& head_limit, std::int64_t max_output_chars,
                            std::int64_t default_files_limit, std::string_view project_path,
                            const walk::DirectoryReader& list_directory, unsigned threads) {
  scan::Pattern re(pattern);
  if (!re.error().empty()) return "Error: invalid regex pattern: " + re.error();

  const std::uint64_t ctx =
      output_mode == "content" ? static_cast<std::uint64_t>(context_lines(context).value_or(0)) : 0;
  const std::optional<std::int64_t> limit = limit_in_force(head_limit, output_mode, default_files_limit);
  Results results(limit, max_output_chars);
  Ordered ordered(results, limit ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, *limit)) : UINT64_MAX,
                  static_cast<std::size_t>(std::max<std::int64_t>(0, max_output_chars)) + 1,
                  list_directory ? list_directory : walk::DirectoryReader(walk::read_directory));
  // One thread searches alone, with no hand-over at all: so does a single file.
  const bool single = is_regular_file(search_path);
  if (single || threads < 2) threads = 1;
  walk::Walker walker(project_path, threads == 1 ? list_directory
                                                 : [&ordered](const std::string& folder, std::vector<walk::RawEntry>& out) {
                                                     return ordered.read(folder, out);
                                                   });
  std::uint64_t seq = 0;
  std::vector<Part> one(1);
  auto alone = [&](const std::string& path) {
    one[0] = search_file(path, re, output_mode, ctx, ordered);
    ordered.deliver(seq++, one);
  };
  if (single) {
    alone(search_path);
  } else if (threads == 1) {
    walker.walk(search_path, kPolicy, [&](const std::string&, const std::vector<walk::Entry>& entries) {
      for (const walk::Entry& e : entries) {
        if (!walk::Walker::readable_file(e)) continue;
        alone(e.path);
        if (ordered.stopped()) return false;
      }
      return true;
    });
  } else {
    Workers workers(threads, ordered, re, output_mode, ctx);
    try {
      // Handed over by the folder, a few dozen files at a time, with the folders to list ahead.
      constexpr std::size_t kBatch = 64;
      Batch batch;
      std::vector<std::string> folders;
      walker.walk(search_path, kPolicy, [&](const std::string&, const std::vector<walk::Entry>& entries) {
        for (const walk::Entry& e : entries) {
          if (!walk::Walker::readable_file(e)) continue;
          batch.add(e.path);
          if (batch.size() == kBatch) ordered.push(std::exchange(batch, {}), {});
        }
        folders.clear();
        for (const walk::Entry& e : entries)
          if (walker.may_enter(e, kPolicy)) folders.push_back(e.path);
        ordered.push(std::exchange(batch, {}), folders);
        return !ordered.stopped();
      });
    } catch (...) {
      ordered.stop();
      throw;
    }
    ordered.walk_done();
    workers.finish();
  }
  if (ordered.error()) return *ordered.error();
  for (std::uint64_t i = 0; i < ordered.too_long(); ++i) walker.note_too_long();

  if (results.total() == 0) return "No matches found" + walker.too_long_note();
  return results.answer(header_for(output_mode, results.total(), true)) + walker.too_long_note();
}

std::string execute(const Arguments& arguments, std::string_view project_path) {
  return run(arguments, project_path, ToolLimits::from_config(), {});
}

std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory) {
  limits.check("SearchContent");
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
  if (platform::entry_facts(location, true).kind == platform::EntryKind::special) return "No matches found";

  if (auto rg = platform::find_program("rg")) {
    if (auto answer = run_rg(platform::path_text(*rg), pattern, location, mode, arg("-C"), arg("head_limit"), max_chars,
                             files_limit))
      return *answer;
  }
  // One thread per core this process may use, at most the configured number.
  const auto threads = static_cast<unsigned>(
      std::clamp<std::int64_t>(std::min<std::int64_t>(platform::usable_cores(), limits.grep_threads), 1, 256));
  return builtin_search(pattern, location, mode, arg("-C"), arg("head_limit"), max_chars, files_limit, project_path,
                         list_directory, threads);
}

}  // namespace drovale::tools::search_content
