#include "backend/tools/search_files.hpp"

#include "backend/platform/listing.hpp"
#include "backend/text/utf8.hpp"
#include "backend/tools/char_limit.hpp"
#include "backend/tools/paths.hpp"

#include <boost/json/parse.hpp>
#include "backend/text/case_map.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace drovale::tools::search_files {

namespace json = boost::json;

// Parsed during static initialization, where no caller can catch an exception: a slip in this JSON
// would end the program at startup.
const json::object TOOL_SCHEMA = json::parse(R"json({
  "type": "object",
  "properties": {
    "pattern": {"type": "string", "description": "Path pattern relative to the search folder, such as **/*.py"},
    "path": {"type": "string", "description": "Folder to search in; the project folder when absent"}
  },
  "required": ["pattern"]
})json").as_object();

namespace {

// Limits only the lines shown; the heading in answer still gives the full number of folders.
constexpr std::size_t kMaxFoldersListed = 20;

// ---- one path component as a pattern: "*", "?", "[set]", "[!set]", literal characters ----

struct Token {
  enum Kind { kLiteral, kStar, kOne, kSet } kind;
  // Meaningful for kLiteral only; negated and ranges belong to kSet, and both ends of a range are
  // included.
  char32_t cp = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges = {};
};

// Pattern and name both go through here, so they are compared character by character. The caller's
// buffer is cleared and reused.
void code_points(std::string_view s, std::vector<char32_t>& out) {
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // A real U+FFFD in the name and the decoder's mark for bad bytes look alike in cp, so the
    // source bytes from this position decide which it was.
    std::size_t at = i;
    char32_t cp = text::next_char(s, i);
    // Bytes that are not UTF-8 stand for themselves, one character each, so that "?" and "*"
    // still match such names.
    if (cp == 0xFFFD && !(i - at == 3 && s.substr(at, 3) == "\xEF\xBF\xBD")) {
      // Maps a bad byte to 0xDC80..0xDCFF. These are surrogates, which well-formed UTF-8 cannot
      // encode, so byte 0xE9 becomes 0xDCE9 and cannot be confused with the character U+00E9.
      for (std::size_t k = at; k < i; ++k) out.push_back(0xDC00 + static_cast<unsigned char>(s[k]));
    } else {
      out.push_back(cp);
    }
  }
}

class ComponentPattern {
 public:
  explicit ComponentPattern(std::string_view component) {
    std::vector<char32_t> p;
    code_points(component, p);
    std::size_t i = 0, n = p.size();
    while (i < n) {
      char32_t c = p[i++];
      if (c == '*') {
        if (tokens_.empty() || tokens_.back().kind != Token::kStar) tokens_.push_back({Token::kStar});
      } else if (c == '?') {
        tokens_.push_back({Token::kOne});
      } else if (c == '[') {
        // Looks ahead for the closing "]" before anything is stored. A "]" directly after "[" or
        // "[!" is a member of the set, so the search for the end starts behind it.
        std::size_t j = i;
        if (j < n && p[j] == '!') ++j;
        if (j < n && p[j] == ']') ++j;
        while (j < n && p[j] != ']') ++j;
        // i still points just behind the "[", so the rest is read as ordinary tokens: "[ab"
        // matches the name "[ab".
        if (j >= n) {  // no closing "]": an ordinary character
          tokens_.push_back({Token::kLiteral, '['});
          continue;
        }
        Token set{Token::kSet};
        std::size_t k = i;
        if (p[k] == '!') {
          set.negated = true;
          ++k;
        }
        bool first = true;
        while (k < j) {
          char32_t lo = p[k];
          if (!first && lo == ']') break;
          first = false;
          // A "-" makes a range only with a character on both sides inside the brackets. "[a-cx]"
          // gives a..c and x, while in "[a-]" the "-" is the last member and stands for itself.
          if (k + 2 < j && p[k + 1] == '-') {
            set.ranges.emplace_back(lo, p[k + 2]);  // a reversed range holds nothing
            k += 3;
          } else {
            set.ranges.emplace_back(lo, lo);
            ++k;
          }
        }
        tokens_.push_back(std::move(set));
        i = j + 1;
      } else {
        tokens_.push_back({Token::kLiteral, c});
      }
    }
  }

  // Matches the whole name, not a part of it. The buffer is kept per thread to avoid an allocation
  // for each name tested.
  bool matches(std::string_view name) const {
    thread_local std::vector<char32_t> s;
    code_points(name, s);
    // Greedy with one back-track point per "*": enough for patterns without alternation.
    std::size_t ti = 0, si = 0, star_t = std::string::npos, star_s = 0;
    const std::size_t tn = tokens_.size(), sn = s.size();
    while (si < sn) {
      if (ti < tn && tokens_[ti].kind == Token::kStar) {
        // The star first takes nothing; its place in the pattern and in the name are noted for a
        // later retry.
        star_t = ti++;
        star_s = si;
      } else if (ti < tn && one(tokens_[ti], s[si])) {
        ++ti;
        ++si;
      } else if (star_t != std::string::npos) {
        // Lets the latest star take one character more and retries behind it. With "a*bc" on
        // "abbc", "c" fails on the second "b"; the star then takes the first "b", and "bc" matches
        // the rest.
        ti = star_t + 1;
        si = ++star_s;
      } else {
        return false;
      }
    }
    while (ti < tn && tokens_[ti].kind == Token::kStar) ++ti;
    // Tokens left over here need characters the name no longer has.
    return ti == tn;
  }

 private:
  static bool one(const Token& t, char32_t c) {
    switch (t.kind) {
      case Token::kLiteral: return t.cp == c;
      case Token::kOne: return true;
      case Token::kSet: {
        bool in = false;
        for (auto [lo, hi] : t.ranges)
          if (c >= lo && c <= hi) {
            in = true;
            break;
          }
        // A character is accepted when membership and negation differ, so an empty range such as
        // "[!z-a]" accepts every character.
        return in != t.negated;
      }
      case Token::kStar: return false;
    }
    return false;
  }
  std::vector<Token> tokens_;
};

// ---- the matcher ----

struct Component {
  enum Kind { kName, kRecursive, kParent } kind;
  // Set for kName only. Matcher::visit dereferences it without a test, so compile must fill it for
  // each kName.
  std::optional<ComponentPattern> pattern;
};

struct Found {
  std::string path;
  bool file;
  bool folder;
  bool inside;  // known to lie in the project (the search folder does), so not resolved again
};

// Names in code-point order; "**" enters hidden folders but never a link.
const walk::Policy kPolicy{.sorted = true};

// Walks the tree once, carrying into each folder the set of pattern components still to be
// matched there (a state set): however many "**" the pattern holds, each folder is listed and
// each name tested once per component, so the work grows with the tree, not with its paths'
// combinations.
class Matcher {
 public:
  Matcher(std::vector<Component> components, bool folders_only, bool dedupe, walk::Walker& walker,
          std::string_view project_path)
      : comps_(std::move(components)), project_path_(detail::project_or_cwd(project_path)), folders_only_(folders_only),
        dedupe_(dedupe), walker_(walker) {}

  std::vector<Found> run(const std::string& root) {
    if (platform::entry_facts(root, true).kind == platform::EntryKind::folder) visit(root, true, {0});
    return std::move(found_);
  }

 private:
  using States = std::vector<std::size_t>;  // component indexes, ascending, each once

  void emit(std::string path, bool file, bool folder, bool inside) {
    if (dedupe_ && !seen_.insert(path).second) return;
    found_.push_back({std::move(path), file, folder, inside});
  }

  // Adds `ci` and what it stands for without a name: a "**" group also stands for nothing.
  void close_over(std::size_t ci, States& out) const {
    // Drops repeated indexes, which visit relies on when several components lead to the same next
    // one.
    if (std::find(out.begin(), out.end(), ci) != out.end()) return;
    out.push_back(ci);
    if (ci < comps_.size() && comps_[ci].kind == Component::kRecursive) close_over(ci + 1, out);
  }

  // One folder being matched: the state set closed and sorted, then (once every state that
  // stands for nothing more is done) its entries and the folders to enter from them.
  struct Visit {
    std::string path;
    // Known to lie in the project: reached from the search folder without ".." and through links
    // only to places inside. Else a folder past a "..", or below a link it leads through, whose
    // place is found by resolving its path.
    bool inside = true;
    States states;
    std::size_t next_state = 0;
    bool names = false;  // a state still wants names from this folder's listing
    bool listed = false;
    std::vector<walk::Entry> entries;
    struct Down {
      std::size_t entry;
      States states;
      bool inside;
    };
    std::vector<Down> enter;
    std::size_t next_enter = 0;
  };

  Visit open_visit(std::string path, bool inside, const States& given) const {
    Visit v;
    v.path = std::move(path);
    v.inside = inside;
    for (std::size_t ci : given) close_over(ci, v.states);
    std::sort(v.states.begin(), v.states.end());
    return v;
  }

  // Depth first, in the order the answers have always come in, on a stack of its own: a tree
  // may be as deep as the system's paths are long, far past what a thread's stack holds.
  void visit(const std::string& root, bool inside, const States& given) {
    std::vector<Visit> stack;
    stack.push_back(open_visit(root, inside, given));
    while (!stack.empty()) {
      Visit& v = stack.back();
      // First the states that need no listing, each in turn: a match of the folder itself, or a
      // climb through "..", whose whole subtree comes before the next state.
      if (v.next_state < v.states.size()) {
        const std::size_t ci = v.states[v.next_state++];
        if (ci == comps_.size()) {
          emit(v.path, false, true, v.inside);
        } else if (comps_[ci].kind == Component::kParent) {
          Visit up = open_visit(detail::join(v.path, ".."), false, {ci + 1});
          stack.push_back(std::move(up));
        } else {
          v.names = true;
        }
        continue;
      }
      if (!v.names) {
        stack.pop_back();
        continue;
      }
      if (!v.listed) {
        v.listed = true;
        list_and_match(v);
      }
      if (v.next_enter == v.enter.size()) {
        stack.pop_back();
        continue;
      }
      const Visit::Down& d = v.enter[v.next_enter++];
      Visit down = open_visit(v.entries[d.entry].path, d.inside, d.states);
      stack.push_back(std::move(down));
    }
  }

  // The folder's entries matched against its states: every match first, then the folders to
  // enter, each in name order.
  void list_and_match(Visit& v) {
    std::optional<walk::Entry> way_in;
    if (!v.inside) {
      const Place place = place_of(v.path);
      v.inside = place.inside;
      // A folder above the project, reached through "..": every match out there is left out,
      // so its one entry that matters is the way back in (its listing can be long: /tmp).
      if (place.above) way_in = way_back_in(v.path, place.resolved);
    }
    if (way_in) v.entries.push_back(std::move(*way_in));
    else walker_.list(v.path, kPolicy, v.entries);  // a folder that cannot be listed contributes nothing
    for (std::size_t i = 0; i < v.entries.size(); ++i) {
      const walk::Entry& e = v.entries[i];
      const bool file = e.type == walk::Type::kFile, folder = e.type == walk::Type::kFolder;
      // A link's place the walker has found; any other entry lies where its folder does.
      const bool known_inside = e.link ? e.inside : v.inside;
      bool found_inside = false;
      // Past a ".." that left the project, folders are entered only on the way back to it
      // (found by the fuzzer: "../../../../**", or "*" components between climbs, listed the
      // whole disk to answer nothing; every match out there is left out anyway).
      std::optional<bool> toward;
      const auto may_go = [&] {
        if (!toward) {
          if (known_inside) {
            toward = true;
          } else {
            const Place place = place_of(e.path);
            found_inside = place.inside;
            toward = place.inside || place.above;
          }
        }
        return *toward;
      };
      States next;
      for (std::size_t ci : v.states) {
        if (ci == comps_.size() || comps_[ci].kind == Component::kParent) continue;
        if (comps_[ci].kind == Component::kRecursive) {
          if (walker_.may_enter(e, kPolicy) && may_go()) next.push_back(ci);  // "**" enters real folders only
          continue;
        }
        if (!comps_[ci].pattern->matches(e.name)) continue;
        if (ci + 1 == comps_.size()) {
          if (!folders_only_ || folder) emit(e.path, file, folder, known_inside);
        } else if (folder && e.inside && may_go()) {  // a link to a folder outside is never entered
          next.push_back(ci + 1);
        }
      }
      if (!next.empty()) v.enter.push_back({i, std::move(next), known_inside || found_inside});
    }
  }

  // Where a folder reached through ".." or a link lies, by its resolved path: in the project,
  // strictly above it (a match can still lie in the project below it), or neither.
  struct Place {
    bool inside = false;
    bool above = false;
    std::string resolved;
  };
  Place place_of(const std::string& path) {
    if (!project_) project_ = detail::resolve_path(project_path_).value_or("");
    auto resolved = detail::resolve_path(path);
    if (project_->empty() || !resolved) return {};
    Place place;
    place.inside = detail::is_within_resolved(*resolved, *project_);
    place.above = !place.inside && detail::is_within_resolved(*project_, *resolved);
    place.resolved = std::move(*resolved);
    return place;
  }

  // For a folder strictly above the project (resolved as `resolved`): its entry on the way down
  // to the project.
  std::optional<walk::Entry> way_back_in(const std::string& path, std::string_view resolved) const {
    std::string_view below = std::string_view(*project_).substr(resolved.size());
    if (!below.empty() && (below.front() == '/' || below.front() == '\\')) below.remove_prefix(1);
    const std::string name(below.substr(0, below.find_first_of("/\\")));
    if (name.empty()) return std::nullopt;
    // A part of a resolved path: a real folder, no link.
    return walk::Entry{name, detail::join(path, name), walk::Type::kFolder, false, true};
  }

  std::vector<Component> comps_;
  std::string project_path_;
  std::optional<std::string> project_;  // resolved, at the first folder reached through ".."
  bool folders_only_;
  bool dedupe_;
  walk::Walker& walker_;
  std::unordered_set<std::string> seen_;
  std::vector<Found> found_;
};

// Separators of a pattern: on Windows "\" too (a file name there holds neither).
constexpr std::string_view kPatternSeparators = kNativePathRules == PathRules::windows ? "/\\" : "/";

// Splits and checks the (case-folded) pattern; throws the matcher's complaint.
std::vector<Component> compile(const std::string& pattern, bool& folders_only, int& recursive_groups) {
  if (pattern.empty()) throw std::runtime_error("empty pattern");
  // Any form but a relative one (also "C:x" and "\x" on Windows) names a place outside the
  // folder searched.
  if (path_form(pattern) != PathForm::relative) throw std::runtime_error("absolute patterns are not supported: " + pattern);
  folders_only = kPatternSeparators.find(pattern.back()) != std::string_view::npos;
  std::vector<Component> comps;
  recursive_groups = 0;
  std::size_t i = 0;
  while (i <= pattern.size()) {
    std::size_t j = pattern.find_first_of(kPatternSeparators, i);
    if (j == std::string::npos) j = pattern.size();
    std::string_view part(pattern.data() + i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "**") {
      if (comps.empty() || comps.back().kind != Component::kRecursive) ++recursive_groups;
      comps.push_back({Component::kRecursive, std::nullopt});
    } else if (part.find("**") != std::string_view::npos) {
      throw std::runtime_error("\"**\" can only be an entire path component: " + std::string(part));
    } else if (part == "..") {
      comps.push_back({Component::kParent, std::nullopt});
    } else {
      comps.push_back({Component::kName, ComponentPattern(part)});
    }
  }
  return comps;
}

// Repeated separators become one; "." components and a trailing separator go; ".." stays.
std::string normal_form(std::string_view path) {
  // "/a//./b/" becomes "/a/b". A ".." is not folded away with the name before it, because behind a
  // symbolic link the two do not cancel out.
  std::string out;
  bool absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (!out.empty() && out != "/") out.push_back('/');
    else if (out.empty() && absolute) out = "/";
    out.append(part);
  }
  // Nothing but separators and "." was given: the result is the root or the current folder, never
  // an empty path.
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}

std::string join_lines(const std::vector<std::string>& lines, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// The answer for what the walk found.
std::string answer(const std::vector<Found>& found, const std::string& folder, std::string_view project_path,
                   std::int64_t files_limit, std::int64_t max_chars) {
  // Matches whose place is not known (past a "..", below a link) are checked one by one.
  std::optional<std::string> project;
  std::vector<const Found*> kept;
  for (const Found& f : found) {
    if (!f.inside) {
      if (!project) project = detail::resolve_path(detail::project_or_cwd(project_path)).value_or("");
      auto resolved = detail::resolve_path(f.path);
      if (project->empty() || !resolved || !detail::is_within_resolved(*resolved, *project)) continue;
    }
    kept.push_back(&f);
  }
  if (kept.empty()) return "No files found";

  std::vector<std::string> files;
  for (const Found* f : kept)
    if (f->file) files.push_back(f->path);
  if (files.empty()) {
    std::vector<std::string> folders;
    for (const Found* f : kept)
      if (f->folder) folders.push_back(detail::display(f->path));
    if (folders.empty()) return "No files found";
    std::string answer = "Found " + std::to_string(folders.size()) + " directories:\n" + join_lines(folders, kMaxFoldersListed);
    std::size_t limit = max_chars < 0 ? 0 : static_cast<std::size_t>(max_chars);
    if (text::count_chars(answer) > limit) answer.resize(text::chars_prefix_bytes(answer, limit));
    return answer;
  }

  std::sort(files.begin(), files.end());
  for (std::string& f : files) f = detail::display(f);
  const std::size_t total = files.size();
  std::string answer;
  if (files_limit >= 0 && total > static_cast<std::size_t>(files_limit)) {
    auto [summary, chosen] = balanced_sample(files, folder, files_limit);
    answer = "Found " + std::to_string(total) + " files (showing " + std::to_string(chosen.size()) +
             " balanced across directories):\n" + summary + join_lines(chosen, chosen.size());
  } else {
    answer = "Found " + std::to_string(total) + " files:\n" + join_lines(files, total);
  }
  if (cut_to_char_limit(answer, max_chars)) answer += "\n...";
  return answer;
}

std::string search(const std::string& pattern_arg, const std::string& folder, std::string_view project_path,
                   std::int64_t files_limit, std::int64_t max_chars, const walk::DirectoryReader& list_directory) {
  bool folders_only = false;
  int recursive_groups = 0;
  std::vector<Component> comps = compile(make_case_insensitive(pattern_arg), folders_only, recursive_groups);
  walk::Walker walker(project_path, list_directory);
  Matcher matcher(std::move(comps), folders_only, recursive_groups > 1, walker, project_path);
  std::vector<Found> found = matcher.run(folder);
  return answer(found, folder, project_path, files_limit, max_chars) + walker.too_long_note();
}

}  // namespace

std::string make_case_insensitive(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  bool in_brackets = false;
  std::size_t i = 0;
  while (i < pattern.size()) {
    std::size_t at = i;
    char32_t c = text::next_char(pattern, i);
    if (c == '[') {
      in_brackets = true;
    } else if (c == ']') {
      in_brackets = false;
    } else if (!in_brackets && text::is_letter(c)) {
      // The program's own table, the same on every system (its test holds it to ICU's root
      // locale wherever ICU is at hand).
      const text::CaseForms forms = text::case_forms(c);
      out.push_back('[');
      out += forms.lower;
      out += forms.upper;
      out.push_back(']');
      continue;
    }
    out.append(pattern.substr(at, i - at));
  }
  return out;
}

std::pair<std::string, std::vector<std::string>> balanced_sample(const std::vector<std::string>& paths,
                                                                  std::string_view search_dir, std::int64_t limit) {
  const std::size_t cap = limit < 0 ? 0 : static_cast<std::size_t>(limit);
  // The search folder is brought to the form "dir/", so that "src" is not taken for a prefix of
  // "src2/a". A path without this prefix is grouped by its full text.
  std::string prefix(search_dir);
  for (char& c : prefix)
    if (c == '\\') c = '/';
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix.push_back('/');

  std::vector<std::string_view> rel;
  rel.reserve(paths.size());
  for (const std::string& p : paths) {
    std::string_view v(p);
    if (v.substr(0, prefix.size()) == prefix) v.remove_prefix(prefix.size());
    rel.push_back(v);
  }

  // The shallowest depth at which the paths fall into at least two groups.
  std::map<std::string_view, std::vector<std::size_t>> groups;
  // The key is the first depth + 1 components. With src/a/1, src/a/2 and src/b/3, depth 0 gives
  // only "src"; depth 1 gives "src/a" and "src/b" and ends the loop.
  for (std::size_t depth = 0; depth < 10; ++depth) {
    groups.clear();
    for (std::size_t i = 0; i < rel.size(); ++i) {
      std::string_view r = rel[i];
      std::size_t pos = 0, slashes = 0;
      std::string_view key;
      for (;;) {
        std::size_t s = r.find('/', pos);
        if (s == std::string_view::npos) {
          // A path with exactly depth + 1 components forms its own group, and shorter ones share
          // the empty key.
          key = slashes >= depth ? r : std::string_view();  // more than `depth` components
          break;
        }
        if (slashes == depth) {
          key = r.substr(0, s);
          break;
        }
        ++slashes;
        pos = s + 1;
      }
      groups[key].push_back(i);
    }
    if (groups.size() >= 2) break;
  }
  // No split was found, so the first paths are returned with an empty summary.
  if (groups.size() < 2) {
    std::vector<std::string> first(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(std::min(cap, paths.size())));
    return {"", first};
  }

  // At least one per group, even when there are more groups than places; the resize below then
  // trims the excess.
  const std::size_t quota = std::max<std::size_t>(1, cap / groups.size());
  std::vector<std::size_t> taken;
  std::string summary = "Distribution by directory:\n";
  bool first_line = true;
  for (auto& [key, members] : groups) {
    for (std::size_t k = 0; k < quota && k < members.size(); ++k) taken.push_back(members[k]);
    if (!first_line) summary.push_back('\n');
    first_line = false;
    // Gives the group's full size, not the number of its paths that were chosen.
    summary += "  " + std::string(key) + ": " + std::to_string(members.size()) + " files";
  }
  summary += "\n\n";
  // Hands places left by small groups to larger ones, in key order. For a cap of 10 and groups of
  // 8, 1 and 5 the quota is 3, which takes 7; the first group then gets the other 3, making 6, 1
  // and 3.
  if (taken.size() < cap) {
    std::size_t remaining = cap - taken.size();
    for (auto& [key, members] : groups) {
      if (remaining == 0) break;
      for (std::size_t k = quota; k < members.size() && k < quota + remaining; ++k) taken.push_back(members[k]);
      std::size_t got = members.size() > quota ? std::min(members.size() - quota, remaining) : 0;
      remaining -= got;
    }
  }
  // Indexes into the sorted list: their order is the paths' order.
  std::sort(taken.begin(), taken.end());
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  if (taken.size() > cap) taken.resize(cap);
  std::vector<std::string> chosen;
  chosen.reserve(taken.size());
  for (std::size_t i : taken) chosen.push_back(paths[i]);
  return {summary, chosen};
}

std::string execute(const Arguments& arguments, std::string_view project_path) {
  return run(arguments, project_path, ToolLimits::from_config(), {});
}

std::string run(const Arguments& arguments, std::string_view project_path, const ToolLimits& limits,
                const walk::DirectoryReader& list_directory) {
  limits.check("SearchFiles");
  const std::int64_t files_limit = limits.glob_files;
  const std::int64_t max_chars = limits.glob_chars;

  const json::value* path_arg = arguments.if_contains("path");
  const bool has_path = !detail::counts_as_absent(path_arg);
  if (has_path && !path_arg->is_string())
    throw ToolError("InvalidArgument", "path must be a text, not " + detail::describe(*path_arg));
  const std::string base(detail::project_or_cwd(project_path));
  std::string folder = base;
  if (has_path && path_arg->get_string() != ".") folder = detail::join(base, path_arg->get_string());
  folder = detail::expand_home(normal_form(folder));

  if (!is_within_project(folder, project_path)) return "No files found";

  try {
    const json::value* pattern_arg = arguments.if_contains("pattern");
    if (pattern_arg && !pattern_arg->is_string())
      throw std::runtime_error("pattern must be a text, not " + detail::describe(*pattern_arg));
    std::string pattern = pattern_arg ? std::string(pattern_arg->get_string()) : std::string();
    return search(pattern, folder, project_path, files_limit, max_chars, list_directory);
  } catch (const TimedOut&) {
    throw;  // answered by execute_tool
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  }
}

}  // namespace drovale::tools::search_files
