/*
 * Recognises definitions by the look of a single line and finds where the block they open ends.
 * defined_name skips indentation and modifiers, then tries its forms in a fixed order: #define,
 * keyword, assignment and, for C-like syntax only, a function head. The Syntax it takes is what
 * syntax_of derives from a path's extension. block_end works apart from that on a map of line
 * numbers to text, using indent_of for indented blocks and a brace count for the others. The
 * functions share only constant tables, so a result depends on the arguments alone.
 */
#include "backend/modules/local/definitions.hpp"

#include "backend/modules/local/words.hpp"
#include "backend/text/space.hpp"

#include <cctype>
#include <iterator>
#include <set>

namespace drovale::local::detail {

namespace {

// The cast matters: std::isalpha and std::isalnum are undefined for negative values, which a plain
// char can hold for bytes above 127.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

}  // namespace

int indent_of(std::string_view line) {
  int n = 0;
  for (char c : line) {
    if (c == ' ') {
      ++n;
    } else if (c == '\t') {
      // Adds the distance to the next tab stop: at column 3 a tab adds 5 and gives 8, at column 8
      // it adds a full 8 and gives 16.
      n += 8 - n % 8;
    } else {
      break;
    }
  }
  return n;
}

// Returns a view into `s`, so the text must outlive the result. When no identifier character
// stands at `i`, the result is empty and `i` stays put. The first character may be a digit, so a
// caller that cares tests ident_start beforehand.
std::string_view read_ident(std::string_view s, std::size_t& i, bool scoped) {
  std::size_t start = i;
  while (i < s.size()) {
    if (ident_char(s[i])) {
      // A separator is taken only when an identifier starts right after it, so "a::b" is read
      // whole while "a." stops before the dot and leaves it to the caller.
      ++i;
    } else if (scoped && s.compare(i, 2, "::") == 0 && i + 2 < s.size() && ident_start(s[i + 2])) {
      i += 2;
    } else if (scoped && s[i] == '.' && i + 1 < s.size() && ident_start(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return s.substr(start, i - start);
}

Syntax syntax_of(std::string_view path) {
  static const std::set<std::string, std::less<>> c_like = {
      "c", "h", "cc", "cpp", "cxx", "hpp", "hh", "hxx", "inc", "ipp", "java", "cs", "go", "rs", "js", "jsx", "mjs",
      "ts", "tsx", "swift", "kt", "m", "mm", "php", "scala", "dart"};
  std::string ext = extension_of(path);
  if (ext == "py" || ext == "pyi" || ext == "pyx") return Syntax::python;
  return c_like.count(ext) ? Syntax::c_like : Syntax::other;
}

Definition defined_name(std::string_view line, Syntax syntax) {
  static const std::set<std::string_view> modifiers = {
      "export", "default", "public", "private", "protected", "static", "async", "pub", "extern", "inline",
      "virtual", "abstract", "final", "unsafe", "const", "constexpr", "explicit", "friend"};
  static const std::map<std::string_view, DefKind> keywords = {
      {"def", DefKind::function},  {"function", DefKind::function}, {"fn", DefKind::function},
      {"func", DefKind::function}, {"cdef", DefKind::function},     {"cpdef", DefKind::function},
      {"macro", DefKind::function}, {"class", DefKind::type},       {"struct", DefKind::type},
      {"enum", DefKind::type},     {"interface", DefKind::type},    {"trait", DefKind::type},
      {"type", DefKind::type},     {"union", DefKind::type},        {"impl", DefKind::type}};
  static const std::set<std::string_view> statements = {
      "return", "if", "else", "for", "while", "switch", "case", "do", "catch", "try", "throw", "delete",
      "new", "co_return", "co_await", "co_yield", "sizeof", "assert", "print", "yield", "not", "and", "or",
      "elif", "except", "with", "raise", "import", "from", "using", "typedef", "goto", "await", "lambda",
      "del", "pass", "break", "continue", "global", "nonlocal", "namespace", "module"};
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // Remembered before modifiers are skipped, because the C-style head test below is looser for
  // lines without indentation.
  const bool at_column_zero = i == 0;
  if (i < line.size() && line[i] == '#') {
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    if (line.compare(i, 6, "define") != 0) return {};
    i += 6;
    while (i < line.size() && line[i] == ' ') ++i;
    return {std::string(read_ident(line, i, false)), DefKind::value};
  }
  if (i >= line.size() || !ident_start(line[i])) return {};
  std::size_t first_at = i;
  std::string_view word = read_ident(line, i, false);
  // Each round moves first_at to the word after the modifier, so "static const limit = 5" goes on
  // as if it began at "limit". A modifier with no identifier after it, as in "public:", defines
  // nothing.
  while (modifiers.count(word) && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    first_at = i;
    word = read_ident(line, i, false);
    if (word.empty()) return {};
  }
  // The space is required, so a keyword directly followed by a bracket or an operator is not taken
  // as introducing a name here. An unnamed "struct {" ends with an empty name and gives no
  // definition.
  if (auto k = keywords.find(word); k != keywords.end() && i < line.size() && line[i] == ' ') {
    while (i < line.size() && (line[i] == ' ' || line[i] == '*')) ++i;
    std::string name(read_ident(line, i, true));
    if (name.empty()) return {};
    return {std::move(name), k->second};
  }
  if (statements.count(word)) return {};
  // "name = …" or "name: type = …" (not "==").
  std::size_t j = first_at;
  // Reads again from first_at, this time with scopes, so that "a.b = 1" gives "a.b" and not just
  // "a".
  std::string_view name = read_ident(line, j, true);
  std::size_t k = j;
  while (k < line.size() && line[k] == ' ') ++k;
  if (k < line.size() && line[k] == ':' && (k + 1 >= line.size() || line[k + 1] != ':')) {
    auto eq = line.find('=', k);
    // Jumps over a type annotation only if "=" comes before any "(". In "limit: int = max(1, 2)"
    // it does, so limit is a value; in "key: call(a=1)" the "=" belongs to an argument and `k`
    // stays on the colon.
    if (eq != std::string_view::npos && line.find('(', k) > eq) k = eq;
  }
  if (k < line.size() && line[k] == '=' && (k + 1 >= line.size() || line[k + 1] != '=')) {
    return {std::string(name), DefKind::value};
  }
  if (syntax != Syntax::c_like) return {};
  // A C-style head: the identifier right before the first "(", after a type or at column
  // zero, on a line that is not a statement (no ";" or "," at its end).
  auto paren = line.find('(', first_at);
  if (paren == std::string_view::npos) return {};
  std::string_view head = line.substr(first_at, paren - first_at);
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  std::size_t e = head.size();
  // Walks back from the bracket over the name and its scope: for "int Foo::bar(int x) {" the head
  // is "int Foo::bar", `s` stops at 4 and the name is "Foo::bar".
  std::size_t s = e;
  while (s > 0 && (ident_char(head[s - 1]) || head[s - 1] == ':' || head[s - 1] == '~')) --s;
  std::string_view fname = head.substr(s, e - s);
  while (!fname.empty() && (fname.front() == ':' || fname.front() == '~')) fname.remove_prefix(1);
  if (fname.empty() || !ident_start(fname[0]) || statements.count(fname)) return {};
  std::string_view trimmed = text::rstrip(line);
  if (ends_with(trimmed, ";") || ends_with(trimmed, ",")) return {};
  const bool typed = s > 0;  // a return type stands before the name
  // An indented line looks much like a call, so it needs both a type before the name and an ending
  // typical of a head. "  int area(int w) {" passes, while "  area(w)" does not.
  if (!at_column_zero && !(typed && (ends_with(trimmed, "{") || ends_with(trimmed, ")") ||
                                     trimmed.find(") const") != std::string_view::npos))) {
    return {};
  }
  if (typed) {
    // For "log.info(x)" the backward walk stops at the dot, which makes "log." look like a return
    // type; this test turns such calls away.
    std::string_view before = head.substr(0, s);
    // "x = f(", "a.b(", "a->b(" and text are not heads.
    if (before.find('=') != std::string_view::npos || before.find('.') != std::string_view::npos ||
        before.find('"') != std::string_view::npos || before.find("->") != std::string_view::npos)
      return {};
  }
  return {std::string(fname), DefKind::function};
}

// Cuts at the last "::" first and then at the last "." of what remains, so "a::b.c" becomes "b.c"
// and then "c". A name without separators comes back whole.
std::string last_part(std::string_view name) {
  for (std::string_view sep : {"::", "."}) {
    auto p = name.rfind(sep);
    if (p != std::string_view::npos) name = name.substr(p + sep.size());
  }
  return std::string(name);
}

// `lines` may have gaps, so the result is always a line number present in the map, or `start`
// itself when that line is absent.
int block_end(const std::map<int, std::string>& lines, int start) {
  auto it = lines.find(start);
  if (it == lines.end()) return start;
  const int base = indent_of(it->second);
  std::string_view first = text::rstrip(it->second);
  // The "def " test covers a signature that spreads over several lines, whose first line does not
  // yet end in ":".
  bool by_indent = ends_with(first, ":") || (first.find("def ") != std::string_view::npos &&
                                             first.find('{') == std::string_view::npos);
  if (by_indent) {
    int last = start;
    for (auto j = std::next(it); j != lines.end(); ++j) {
      std::string_view t = text::strip(j->second);
      if (t.empty()) continue;
      if (indent_of(j->second) <= base && !starts_with(t, ")") && !starts_with(t, "]")) break;
      last = j->first;
    }
    return last;
  }
  int depth = 0;
  bool opened = false;
  for (auto j = it; j != lines.end(); ++j) {
    // Reset for each line, so an unmatched quote, such as an apostrophe in prose, hides braces
    // only up to the end of its own line.
    char quote = 0;
    for (std::size_t k = 0; k < j->second.size(); ++k) {
      char c = j->second[k];
      if (quote != 0) {
        if (c == '\\') {
          // Steps over the escaped character, so that an escaped quote does not end the string.
          ++k;
        } else if (c == quote) {
          quote = 0;
        }
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '/' && k + 1 < j->second.size() && j->second[k + 1] == '/') {
        break;
      } else if (c == '{') {
        ++depth;
        opened = true;
      } else if (c == '}') {
        --depth;
      } else if (c == ';' && !opened && depth == 0) {
        return j->first;
      }
    }
    // Tested once the whole line is read, so "} else {" takes the depth from 1 to 0 and back to 1
    // without ending the block.
    if (opened && depth <= 0) return j->first;
  }
  // The quoted lines ran out first: an open block reaches the last of them, and a start without
  // any brace stands alone.
  return opened ? std::prev(lines.end())->first : start;
}

}  // namespace drovale::local::detail
