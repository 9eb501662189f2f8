#include "backend/modules/local/search_engine.hpp"

#include "backend/modules/local/definitions.hpp"
#include "backend/modules/local/question_terms.hpp"
#include "backend/modules/local/tool_texts.hpp"
#include "backend/modules/local/words.hpp"
#include "backend/text/ascii.hpp"
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace drovale::local {

namespace json = boost::json;
using namespace detail;

namespace {

// --- bounds: every step's work is fixed, whatever the size of the tree ---

constexpr std::size_t kCountedConcepts = 2;  // terms counted over the whole tree (one search each)
// A first term in more files than this says the tree is large and its words common: a second
// count would cost another pass as long for little, so the other terms go uncounted.
constexpr std::int64_t kCommonFiles = 20000;
constexpr std::size_t kCandidateFiles = 10;  // files searched for every term in the second step
constexpr std::size_t kReadWindows = 5;     // windows read in the third step
constexpr std::size_t kMaxSources = 5;
constexpr int kReadBefore = 30;  // lines read above a window's first hit: room for its definition
constexpr int kReadLimit = 90;
constexpr int kMaxBlock = 80;  // a defining block longer than this is cited around its hits

// --- quoting and naming places ---

// A quoted line: `indent` leading blanks dropped (the quote's common indentation), the end
// trimmed, and cut at `max_chars` characters.
std::string shorten(std::string_view line, std::size_t max_chars, int indent = 0) {
  std::string_view t = text::rstrip(line);
  for (int i = 0; i < indent && !t.empty() && (t.front() == ' ' || t.front() == '\t'); ++i) t.remove_prefix(1);
  if (text::count_chars(t) <= max_chars) return std::string(t);
  return std::string(t.substr(0, text::chars_prefix_bytes(t, max_chars))) + "…";
}

std::string path_tail(std::string_view path) {
  // The last two components: enough to recognise a file in a step text.
  auto p = path.rfind('/');
  if (p == std::string_view::npos || p == 0) return std::string(path);
  auto q = path.rfind('/', p - 1);
  return std::string(q == std::string_view::npos ? path : path.substr(q + 1));
}

// Tests, their fixtures and end-to-end flows: they repeat the words of what they test, so a
// question about the code itself is answered from the code first.
bool is_test_path(std::string_view path) {
  std::string p = text::ascii_lower(path);
  for (std::string_view seg : {"test/", "tests/", "testing/", "e2e/", "__tests__/"}) {
    if (p.starts_with(seg) || p.find("/" + std::string(seg)) != std::string::npos) return true;
  }
  const auto slash = p.rfind('/');
  std::string_view name = std::string_view(p).substr(slash == std::string::npos ? 0 : slash + 1);
  return name.starts_with("test_") || name.find("_test.") != std::string_view::npos ||
         name.find(".test.") != std::string_view::npos;
}

std::string join_shown(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// --- one file's evidence ---

struct Line {
  std::string text;
  std::uint32_t terms = 0;  // bit per concept held
  Definition defines;       // the name it defines (empty when none)
  std::uint32_t defines_terms = 0;  // concepts held by that name
  std::uint32_t exact = 0;          // identifier concepts that name is exactly
  double def_weight = 0;            // what the definition adds (see make_line)
};

struct FileEvidence {
  std::string path;
  std::map<int, Line> lines;
  std::map<std::size_t, int> counts;  // concept -> lines holding it (from the count searches)
  bool named = false;                 // found by its file name
  double prior = 0;                   // score from the first step
};

struct Window {
  std::string path;
  int first = 0, last = 0;  // the hit lines it spans
  int anchor = 0;           // the defining line it starts at, or its best hit
  double score = 0;
  std::uint32_t terms = 0, defined = 0, exact = 0;
  Definition defines;
  // After reading:
  int cite_from = 0, cite_to = 0;
  std::vector<std::pair<int, std::string>> quotes;
};

struct Pending {
  std::string id;
  enum class Kind { count, definitions, files, file_lines, read } kind;
  std::size_t concept_index = 0;
  std::string path;
};

}  // namespace

struct SearchEngine::State {
  std::string question;
  bool about_tests = false;  // the question asks about tests: test files keep their full weight
  Lang lang = Lang::en;
  std::vector<Concept> concepts;
  DefKind wanted = DefKind::none;  // "which class …" asks for a type, "which function …" for a function
  std::map<std::string, FileEvidence> files;
  std::vector<Pending> pending;
  std::vector<Window> windows;
  int next_id = 1;
  // Whose results come next.
  enum class Stage { start, first_count, more_counts, file_lines, reads, answered } stage = Stage::start;
  std::vector<std::size_t> to_count;  // terms to count after the first, when the first is not common
  json::value final_reply;  // the answer, given again if asked again

  bool ru() const { return lang == Lang::ru; }
  // Test files weigh less unless the question is about tests.
  double test_factor(std::string_view path) const {
    return about_tests || !is_test_path(path) ? 1.0 : 0.5;
  }

  json::value answered(json::object done) {
    json::object r;
    r["done"] = std::move(done);
    final_reply = std::move(r);
    stage = Stage::answered;
    return final_reply;
  }

  json::object call(Pending::Kind kind, std::string name, json::object args, std::size_t concept_index = 0,
                    std::string path = {}) {
    Pending p;
    p.id = "local-" + std::to_string(next_id++);
    p.kind = kind;
    p.concept_index = concept_index;
    p.path = std::move(path);
    json::object c;
    c["id"] = p.id;
    c["name"] = std::move(name);
    c["arguments"] = std::move(args);
    pending.push_back(std::move(p));
    return c;
  }

  static json::value step(std::string content, json::array calls) {
    json::object r;
    r["content"] = std::move(content);
    r["tool_calls"] = std::move(calls);
    return r;
  }

  std::uint32_t terms_in(std::string_view low) const {
    std::uint32_t mask = 0;
    for (std::size_t c = 0; c < concepts.size(); ++c) {
      for (const auto& v : concepts[c].variants) {
        if (low.find(v) != std::string_view::npos) {
          mask |= 1u << c;
          break;
        }
      }
    }
    return mask;
  }

  // A line of `path` read: the terms it holds and what it defines. A definition weighs by the
  // terms its name holds, more when they make up most of the name (JSONDecoder over
  // JSONDecodeError for "decodes JSON"), more again when it is of the kind the question asks
  // for (a class, a function), and most when it is exactly an identifier of the question.
  Line make_line(std::string text, std::string_view path) const {
    Line l;
    std::string low = lower(text);
    l.terms = terms_in(low);
    l.defines = defined_name(text, syntax_of(path));
    if (!l.defines.name.empty()) {
      const std::string as_written = last_part(l.defines.name);
      std::string last = lower(as_written);
      l.defines_terms = terms_in(last);
      for (std::size_t c = 0; c < concepts.size(); ++c) {
        // Exactly the name asked for, in its case (`NamedTuple` is not `namedtuple`).
        if (concepts[c].identifier && concepts[c].shown == as_written) l.exact |= 1u << c;
      }
      std::size_t covered = 0, letters = 0;
      for (char ch : last) letters += ch != '_';
      for (std::size_t c = 0; c < concepts.size(); ++c) {
        if (!(l.defines_terms & (1u << c))) continue;
        std::size_t longest = 0;
        for (const auto& v : concepts[c].variants) {
          if (last.find(v) != std::string::npos) longest = std::max(longest, v.size());
        }
        covered += longest;
      }
      double cover = letters == 0 ? 0 : std::min(1.0, static_cast<double>(covered) / static_cast<double>(letters));
      double kind = wanted != DefKind::none && l.defines.kind == wanted ? 1.4 : 1.0;
      // A variable is rarely what is asked for: a local one least.
      if (l.defines.kind == DefKind::value) kind *= indent_of(text) > 0 ? 0.4 : 0.8;
      l.def_weight = (2.0 * weight(l.defines_terms) * (0.3 + 0.7 * cover) + 4.0 * weight(l.exact)) * kind;
    }
    l.text = std::move(text);
    return l;
  }

  FileEvidence& file(const std::string& path) {
    auto& f = files[path];
    f.path = path;
    return f;
  }

  double weight(std::uint32_t mask) const {
    double w = 0;
    for (std::size_t c = 0; c < concepts.size(); ++c) {
      if (mask & (1u << c)) w += concepts[c].idf * (concepts[c].identifier ? 1.5 : 1.0);
    }
    return w;
  }

  double total_weight() const { return weight((concepts.size() >= 32 ? 0 : (1u << concepts.size())) - 1); }

  std::uint32_t path_terms(std::string_view path) const { return terms_in(lower(path)); }

  // The terms that make up most of the file's own name (traceback.py for "traceback",
  // zipfile.py for "zip"): such a file is likely the module the question is about.
  std::uint32_t name_terms(std::string_view path) const {
    std::string name = lower(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
    if (auto dot = name.find('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    std::uint32_t mask = 0;
    for (std::size_t c = 0; c < concepts.size(); ++c) {
      for (const auto& v : concepts[c].variants) {
        if (starts_with(name, v) || ends_with(name, v) || (name.find(v) != std::string::npos && 2 * v.size() >= name.size())) {
          mask |= 1u << c;
          break;
        }
      }
    }
    return mask;
  }

  // --- step 1: counts and file names ---

  static json::object count_arguments(const Concept& k) {
    json::object a;
    a["pattern"] = alternation(k.variants);
    a["output_mode"] = "count";
    a["head_limit"] = 2000;
    return a;
  }

  json::value first() {
    stage = Stage::first_count;
    if (concepts.empty()) return finish_nothing(true);
    json::array calls;
    std::vector<std::string> shown;
    std::size_t counted = 0;
    for (std::size_t c = 0; c < concepts.size(); ++c) {
      const Concept& k = concepts[c];
      shown.push_back("`" + k.shown + "`");
      if (k.file) {
        json::object a;
        a["pattern"] = "**/*" + glob_escape(k.variants[0]) + (k.variants[0].find('.') == std::string::npos ? "*" : "");
        calls.push_back(call(Pending::Kind::files, "SearchFiles", std::move(a), c));
        continue;
      }
      if (counted == 0) {
        calls.push_back(call(Pending::Kind::count, "SearchContent", count_arguments(k), c));
      } else if (counted < kCountedConcepts) {
        to_count.push_back(c);
      }
      ++counted;
    }
    std::string text = (ru() ? "Ищу " : "Searching for ") + join_shown(shown) + "…";
    return step(std::move(text), std::move(calls));
  }

  // The next terms counted, unless the first is in so many files that the tree is large.
  std::optional<json::value> more_counts() {
    bool common = false;
    for (const auto& k : concepts) common = common || (!k.file && k.df > kCommonFiles);
    if (to_count.empty() || common) return std::nullopt;
    stage = Stage::more_counts;
    pending.clear();
    json::array calls;
    std::vector<std::string> shown;
    for (std::size_t c : to_count) {
      calls.push_back(call(Pending::Kind::count, "SearchContent", count_arguments(concepts[c]), c));
      shown.push_back("`" + concepts[c].shown + "`");
    }
    std::string text = (ru() ? "Считаю, как часто встречается " : "Counting how often the code holds ") +
                       join_shown(shown) + "…";
    return step(std::move(text), std::move(calls));
  }

  void take_counts(const std::map<std::string, std::string>& results) {
    for (const auto& p : pending) {
      auto r = results.find(p.id);
      const std::string text = r == results.end() ? std::string() : r->second;
      if (p.kind == Pending::Kind::count) {
        std::int64_t total = 0;
        auto body = search_body(text, &total);
        Concept& k = concepts[p.concept_index];
        k.df = body ? total : 0;
        k.idf = std::log(1.0 + 2000.0 / static_cast<double>(k.df + 1));
        k.counted = true;
        if (body) {
          auto counts = parse_counts(*body);
          k.listed = static_cast<std::int64_t>(counts.size());
          for (auto& [path, n] : counts) file(path).counts[p.concept_index] = n;
        }
      } else if (p.kind == Pending::Kind::files) {
        Concept& k = concepts[p.concept_index];
        auto list = parse_file_list(text);
        k.df = static_cast<std::int64_t>(list.size());
        k.idf = std::log(1.0 + 2000.0 / static_cast<double>(k.df + 1)) * 2;
        for (auto& path : list) file(path).named = true;
      }
    }
    // Terms not counted come after the counted ones in specificity: they weigh a little less
    // than the least of those.
    double idf_min = 0;
    bool any = false;
    for (const auto& k : concepts) {
      if (!k.counted) continue;
      idf_min = any ? std::min(idf_min, k.idf) : k.idf;
      any = true;
    }
    for (auto& k : concepts) {
      if (k.df < 0) k.idf = any ? 0.8 * idf_min : 3.0;
    }
  }

  json::value second() {
    stage = Stage::file_lines;
    // Rank files by the rare terms they hold, their definitions and their names.
    for (auto& [path, f] : files) {
      double s = 0;
      std::uint32_t held = 0;
      for (auto& [c, n] : f.counts) {
        s += concepts[c].idf * (1.0 + std::log(static_cast<double>(n)));
        held |= 1u << c;
      }
      for (auto& [n, l] : f.lines) {
        s += 3.0 * l.def_weight;
        held |= l.terms;
      }
      std::uint32_t in_path = path_terms(path);
      s += 1.5 * weight(in_path) + 1.5 * weight(name_terms(path));
      held |= in_path;
      if (f.named) s += 10.0;
      double coverage = total_weight() > 0 ? weight(held) / total_weight() : 0;
      f.prior = s * (0.25 + coverage) * test_factor(path);
    }
    std::vector<FileEvidence*> ranked;
    for (auto& [path, f] : files) ranked.push_back(&f);
    std::stable_sort(ranked.begin(), ranked.end(), [](auto* a, auto* b) {
      if (a->prior != b->prior) return a->prior > b->prior;
      return a->path < b->path;
    });
    if (ranked.empty()) return finish_nothing(false);
    if (ranked.size() > kCandidateFiles) ranked.resize(kCandidateFiles);
    pending.clear();
    std::vector<std::string> variants;
    for (auto& k : concepts) variants.insert(variants.end(), k.variants.begin(), k.variants.end());
    json::array calls;
    std::vector<std::string> shown;
    for (auto* f : ranked) {
      json::object a;
      a["pattern"] = alternation(variants);
      a["path"] = f->path;
      a["output_mode"] = "content";
      a["head_limit"] = 600;
      calls.push_back(call(Pending::Kind::file_lines, "SearchContent", std::move(a), 0, f->path));
      shown.push_back(path_tail(f->path));
    }
    // An identifier in more files than its count listed may be defined in one not listed: the
    // lines that define it, wherever they are.
    std::vector<std::string> unlisted;
    for (const auto& k : concepts) {
      if (k.identifier && k.df > k.listed) unlisted.push_back(k.variants[0]);
    }
    if (!unlisted.empty()) {
      json::object a;
      a["pattern"] = definition_pattern(unlisted);
      a["output_mode"] = "content";
      a["head_limit"] = 200;
      calls.push_back(call(Pending::Kind::definitions, "SearchContent", std::move(a)));
    }
    std::string text = (ru() ? "Ищу все слова вопроса в " : "Looking for every term in ") + join_shown(shown) + "…";
    return step(std::move(text), std::move(calls));
  }

  void take_second(const std::map<std::string, std::string>& results) {
    for (const auto& p : pending) {
      auto r = results.find(p.id);
      if (r == results.end()) continue;
      auto body = search_body(r->second);
      if (!body) continue;
      if (p.kind == Pending::Kind::definitions) {
        for (auto& hit : parse_content(*body)) {
          file(hit.path).lines.emplace(hit.line, make_line(std::move(hit.text), hit.path));
        }
        continue;
      }
      auto& f = file(p.path);
      for (auto& [n, t] : parse_file_content(*body, p.path)) f.lines[n] = make_line(std::move(t), p.path);
    }
  }

  // Windows: each defining line opens one reaching 25 lines down; every other hit one of 8
  // lines either side. A window weighs the distinct terms it holds, its definition, the
  // file's name terms, and (squared) how much of the question it covers together. A file
  // gives its best window, and a second one apart from it when that comes close.
  void rank_windows() {
    windows.clear();
    for (auto& [path, f] : files) {
      std::uint32_t in_path = path_terms(path);
      const std::uint32_t in_name = name_terms(path);
      if (f.named && std::none_of(f.lines.begin(), f.lines.end(), [](const auto& l) { return l.second.terms != 0; })) {
        // A file the question names, holding none of its other terms: its beginning.
        Window w;
        w.path = path;
        w.anchor = w.first = w.last = 1;
        double coverage = total_weight() > 0 ? weight(in_path) / total_weight() : 0;
        w.score = (6.0 + weight(in_path)) * coverage * coverage;
        windows.push_back(std::move(w));
        continue;
      }
      std::vector<Window> found;
      for (auto& [n, l] : f.lines) {
        if (l.terms == 0 && l.defines_terms == 0) continue;
        bool def = l.defines_terms != 0;
        int lo = def ? n : n - 8, hi = def ? n + 25 : n + 8;
        Window w;
        w.path = path;
        w.anchor = n;
        w.first = n;
        w.last = n;
        w.defined = l.defines_terms;
        w.exact = l.exact;
        w.defines = l.defines;
        std::map<std::size_t, int> occurrences;
        for (auto it = f.lines.lower_bound(lo); it != f.lines.end() && it->first <= hi; ++it) {
          if (it->second.terms == 0) continue;
          w.terms |= it->second.terms;
          w.first = std::min(w.first, it->first);
          w.last = std::max(w.last, it->first);
          for (std::size_t c = 0; c < concepts.size(); ++c) {
            if (it->second.terms & (1u << c)) ++occurrences[c];
          }
        }
        double s = weight(w.terms) + l.def_weight;
        for (auto& [c, k] : occurrences) s += 0.15 * concepts[c].idf * std::min(k - 1, 4);
        s += 0.6 * weight(in_path & ~w.terms) + 0.3 * weight(in_path & w.terms) + (def ? 0.8 : 0.2) * weight(in_name);
        if (f.named) s += 6.0;
        std::uint32_t covered = w.terms | in_path;
        double coverage = total_weight() > 0 ? weight(covered) / total_weight() : 0;
        w.score = s * coverage * coverage * test_factor(path);
        found.push_back(std::move(w));
      }
      std::stable_sort(found.begin(), found.end(), [](const Window& a, const Window& b) { return a.score > b.score; });
      if (found.empty()) continue;
      windows.push_back(found[0]);
      for (std::size_t i = 1; i < found.size(); ++i) {
        if (found[i].score < 0.6 * found[0].score) break;
        if (found[i].last < found[0].first - 10 || found[i].first > found[0].last + 10) {
          windows.push_back(found[i]);
          break;
        }
      }
    }
    std::stable_sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.path != b.path) return a.path < b.path;
      return a.anchor < b.anchor;
    });
    if (windows.size() > kMaxSources) windows.resize(kMaxSources);
  }

  json::value third() {
    stage = Stage::reads;
    rank_windows();
    if (windows.empty()) return finish_nothing(false);
    pending.clear();
    json::array calls;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < windows.size() && i < kReadWindows; ++i) {
      const Window& w = windows[i];
      json::object a;
      a["file_path"] = w.path;
      a["offset"] = std::max(1, w.first - kReadBefore);
      a["limit"] = kReadLimit;
      calls.push_back(call(Pending::Kind::read, "Read", std::move(a), i, w.path));
      shown.push_back(w.path);
    }
    std::string text = (ru() ? "Читаю " : "Reading ") + join_shown(shown) + "…";
    return step(std::move(text), std::move(calls));
  }

  // The block a window cites: the definition it starts at, or the one that encloses its hits,
  // when that block is short enough; otherwise the hits with a line around them.
  void cite(Window& w, const std::map<int, std::string>& read) {
    w.cite_from = std::max(1, w.first - 1);
    w.cite_to = w.last + 1;
    if (w.terms == 0 && w.defined == 0) {
      // A named file seen whole: its first lines, up to where its first block ends.
      w.cite_from = 1;
      w.cite_to = read.empty() ? 1 : std::min(read.rbegin()->first, 40);
      w.quotes.clear();
      for (const auto& [n, t] : read) {
        if (w.quotes.size() >= 3 || n > w.cite_to) break;
        if (!text::strip(t).empty()) w.quotes.emplace_back(n, t);
      }
      return;
    }
    if (!read.empty()) w.cite_to = std::min(w.cite_to, read.rbegin()->first);
    int def_line = 0;
    if (w.defined != 0 && read.count(w.anchor)) {
      def_line = w.anchor;
    } else if (!read.empty()) {
      // The nearest definition above the first hit that is less indented than it.
      auto hit = read.find(w.first);
      int hit_indent = hit == read.end() ? 1 << 20 : indent_of(hit->second);
      for (auto it = read.upper_bound(w.first); it != read.begin();) {
        --it;
        if (text::strip(it->second).empty()) continue;
        if (it->first < w.first && indent_of(it->second) >= hit_indent) continue;
        if (!defined_name(it->second, syntax_of(w.path)).name.empty()) {
          def_line = it->first;
          break;
        }
        if (it->first < w.first - kReadBefore) break;
      }
    }
    if (def_line != 0) {
      int end = block_end(read, def_line);
      if (end >= w.last && end - def_line < kMaxBlock) {
        w.cite_from = def_line;
        w.cite_to = end;
        if (w.defines.name.empty()) w.defines = defined_name(read.at(def_line), syntax_of(w.path));
      } else if (def_line == w.anchor) {
        w.cite_from = def_line;
        w.cite_to = std::max(w.last + 1, std::min(end, def_line + kMaxBlock - 1));
      }
    }
    // Quotes: the defining line, then the lines that hold the most terms.
    auto f = files.find(w.path);
    std::vector<std::pair<int, std::string>> picks;
    if (def_line != 0) picks.emplace_back(def_line, read.at(def_line));
    if (f != files.end()) {
      std::vector<std::pair<int, const Line*>> hits;
      for (auto it = f->second.lines.lower_bound(w.cite_from);
           it != f->second.lines.end() && it->first <= w.cite_to; ++it) {
        if (it->second.terms != 0 && it->first != def_line) hits.emplace_back(it->first, &it->second);
      }
      std::stable_sort(hits.begin(), hits.end(), [&](auto& a, auto& b) {
        return weight(a.second->terms) > weight(b.second->terms);
      });
      for (auto& [n, l] : hits) {
        if (picks.size() >= 3) break;
        picks.emplace_back(n, l->text);
      }
    }
    std::sort(picks.begin(), picks.end());
    w.quotes = std::move(picks);
  }

  std::string held_terms(std::uint32_t mask) const {
    std::vector<std::string> names;
    for (std::size_t c = 0; c < concepts.size(); ++c) {
      if (mask & (1u << c)) names.push_back(concepts[c].shown);
    }
    return join_shown(names);
  }

  std::string relevance(const Window& w) const {
    std::string out;
    if (!w.defines.name.empty()) out += (ru() ? "определяет `" : "defines `") + w.defines.name + "`";
    std::uint32_t held = w.terms | w.defined;
    if (held != 0) {
      if (!out.empty()) out += "; ";
      out += (ru() ? "содержит: " : "holds: ") + held_terms(held);
    }
    if (files.count(w.path) && files.at(w.path).named) {
      if (!out.empty()) out += "; ";
      out += ru() ? "имя файла из вопроса" : "the file named in the question";
    }
    return out;
  }

  static std::string lines_text(int from, int to) {
    return from == to ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(to);
  }

  json::value finish(const std::map<std::string, std::string>& results) {
    for (const auto& p : pending) {
      auto r = results.find(p.id);
      std::map<int, std::string> read;
      if (r != results.end()) read = parse_read(r->second);
      cite(windows[p.concept_index], read);
    }
    for (std::size_t i = kReadWindows; i < windows.size(); ++i) cite(windows[i], {});

    std::vector<std::string> searched;
    for (auto& k : concepts) searched.push_back("`" + k.shown + "`");
    std::string answer;
    if (ru()) {
      answer = "Поиск по коду (" + join_shown(searched) + ") нашёл вот что. Модель не использовалась: это "
               "текстовый поиск, так что проверьте названные места.\n";
    } else {
      answer = "A search of the code for " + join_shown(searched) +
               " found these places. No model was used: this is a text search, so check the places it names.\n";
    }
    json::array sources;
    std::uint32_t defined_exact = 0;
    int n = 0;
    for (const Window& w : windows) {
      ++n;
      defined_exact |= w.exact;
      answer += "\n" + std::to_string(n) + ". `" + w.path + "`, " + (ru() ? "строки " : "lines ") +
                lines_text(w.cite_from, w.cite_to);
      if (!w.defines.name.empty()) answer += " — `" + w.defines.name + "`";
      answer += ":\n";
      if (!w.quotes.empty()) {
        // Indented to the item's text, so the quote stays inside its numbered item and the
        // numbering goes on after it.
        const std::string pad(std::to_string(n).size() + 2, ' ');
        answer += pad + "```\n";
        int indent = 1 << 20;
        for (auto& [ln, t] : w.quotes) indent = std::min(indent, indent_of(t));
        for (auto& [ln, t] : w.quotes) answer += pad + std::to_string(ln) + ": " + shorten(t, 120, indent) + "\n";
        answer += pad + "```\n";
      }
      json::object s;
      s["file_path"] = w.path;
      s["line_numbers"] = lines_text(w.cite_from, w.cite_to);
      s["relevance"] = relevance(w);
      sources.push_back(std::move(s));
    }

    // Confidence: "high" only when every identifier of the question is defined in the cited
    // code; "low" when the best place holds little of the question.
    std::uint32_t identifiers = 0;
    for (std::size_t c = 0; c < concepts.size(); ++c) {
      if (concepts[c].identifier) identifiers |= 1u << c;
    }
    const Window& top = windows.front();
    const std::uint32_t top_held = top.terms | top.defined | path_terms(top.path);
    double top_cover = total_weight() > 0 ? weight(top_held) / total_weight() : 0;
    std::string confidence, reasoning;
    if (identifiers != 0 && (defined_exact & identifiers) == identifiers) {
      confidence = "high";
      reasoning = ru() ? "Каждый идентификатор вопроса определён в цитируемом коде (найдено поиском, без модели)."
                       : "Every identifier of the question is defined in the cited code (found by search, no model).";
    } else if (top_cover < 0.5 || top_held == 0) {
      confidence = "low";
      reasoning = ru() ? "Совпало мало: лучшее место содержит лишь часть слов вопроса, а модель не использовалась."
                       : "Little matched: the best place holds only part of the question's terms, and no model "
                         "was used.";
    } else {
      confidence = "medium";
      std::string missing;
      if (identifiers != 0) {
        missing = held_terms(identifiers & ~defined_exact);
      }
      if (ru()) {
        reasoning = "Лучшее место содержит " + held_terms(top_held) +
                    (missing.empty() ? "" : "; не найдено определение: " + missing) +
                    ". Это текстовый поиск без модели.";
      } else {
        reasoning = "The best place holds " + held_terms(top_held) +
                    (missing.empty() ? "" : "; no definition found for " + missing) +
                    ". This is a text search without a model.";
      }
    }
    json::object done;
    done["answer"] = answer;
    done["sources"] = std::move(sources);
    done["confidence"] = confidence;
    done["confidence_reasoning"] = reasoning;
    return answered(std::move(done));
  }

  json::value finish_nothing(bool no_terms) {
    std::string answer, reasoning;
    std::vector<std::string> searched;
    for (auto& k : concepts) searched.push_back("`" + k.shown + "`");
    if (no_terms) {
      answer = ru() ? "В вопросе не нашлось слов, которые можно искать в коде. Модель не использовалась: этот поиск "
                      "ищет в коде имена и слова вопроса. Назовите функцию, класс, файл или то, что код делает."
                    : "The question has no words to search the code for. No model was used: this search looks for "
                      "the question's names and words in the code. Name a function, a class, a file or what the "
                      "code does.";
      reasoning = ru() ? "Нечего искать." : "Nothing to search for.";
    } else {
      answer = ru() ? "Поиск по коду (" + join_shown(searched) +
                          ") ничего не нашёл. Модель не использовалась: это текстовый поиск. Попробуйте другие "
                          "слова или точное имя."
                    : "A search of the code for " + join_shown(searched) +
                          " found nothing. No model was used: this is a text search. Try other words or an exact "
                          "name.";
      reasoning = ru() ? "Ни одно слово вопроса не найдено в коде." : "None of the question's terms is in the code.";
    }
    json::object done;
    done["answer"] = answer;
    done["sources"] = json::array();
    done["confidence"] = "low";
    done["confidence_reasoning"] = reasoning;
    return answered(std::move(done));
  }
};

SearchEngine::SearchEngine(std::string question, std::string project_name) : state_(std::make_unique<State>()) {
  state_->question = std::move(question);
  (void)project_name;  // the engine sees the code only through the tools' answers
  state_->about_tests = text::ascii_lower(state_->question).find("test") != std::string::npos ||
                        state_->question.find("тест") != std::string::npos;
  state_->lang = language_of(state_->question);
  state_->concepts = extract_concepts(state_->question);
  state_->wanted = wanted_kind(state_->question);
}

SearchEngine::~SearchEngine() = default;
SearchEngine::SearchEngine(SearchEngine&&) noexcept = default;
SearchEngine& SearchEngine::operator=(SearchEngine&&) noexcept = default;

json::value SearchEngine::first_reply() { return state_->first(); }

json::value SearchEngine::next_reply(const json::array& tool_results) {
  State& s = *state_;
  std::map<std::string, std::string> results;
  for (const auto& r : tool_results) {
    const auto* o = r.if_object();
    if (o == nullptr) continue;
    const auto* id = o->if_contains("tool_call_id");
    const auto* content = o->if_contains("content");
    if (id != nullptr && id->is_string() && content != nullptr && content->is_string()) {
      results[std::string(id->get_string())] = std::string(content->get_string());
    }
  }
  using Stage = State::Stage;
  switch (s.stage) {
    case Stage::start:
      return s.first();
    case Stage::first_count:
      s.take_counts(results);
      if (auto counting = s.more_counts()) return std::move(*counting);
      return s.second();
    case Stage::more_counts:
      s.take_counts(results);
      return s.second();
    case Stage::file_lines:
      s.take_second(results);
      return s.third();
    case Stage::reads:
      return s.finish(results);
    case Stage::answered:
      break;
  }
  // Asked again after the answer: the answer stands.
  return s.final_reply;
}

}  // namespace drovale::local
