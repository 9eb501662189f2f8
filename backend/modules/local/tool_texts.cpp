/*
 * Builds the search patterns and turns the tools' plain text back into paths, line numbers and
 * source lines. For searches, the header check comes first and yields a body, which then goes to
 * the parser for counts, folder hits or single-file hits; Read answers and file lists are checked
 * and parsed in one call. The parsers work line by line and skip what does not fit, so an
 * unexpected text gives fewer or no entries rather than an error.
 */
#include "backend/modules/local/tool_texts.hpp"

#include "backend/modules/local/words.hpp"

#include <algorithm>

namespace drovale::local::detail {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int to_int(std::string_view s) {
  long v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    if (v > 1000000000) break;
  }
  return static_cast<int>(v);
}

// The views point into the given text, which must outlive them. A final newline adds one empty
// last line, and empty text gives a single empty line, so callers have to tolerate empty lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::string regex_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\.^$|?*+()[]{}-").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A one-character class makes a wildcard literal: "a[1].txt" becomes "a[[]1].txt". A lone "]"
// needs no such treatment.
std::string glob_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

std::string alternation(const std::vector<std::string>& literals) {
  std::string out;
  for (const auto& l : literals) {
    if (!out.empty()) out += '|';
    out += regex_escape(l);
  }
  return out;
}

std::string definition_pattern(const std::vector<std::string>& literals) {
  // The group keeps the "|" between literals from splitting the whole pattern. The leading "\w*"
  // lets "size" find "max_size" too.
  std::string names = "\\w*(?:" + alternation(literals) + ")";
  return "^\\s*(?:(?:export|default|public|private|protected|static|async|pub|extern|inline|virtual|abstract|"
         "final|unsafe|const)\\s+)*(?:def|class|function|struct|fn|func|enum|interface|trait|type|union|impl|cdef|"
         "cpdef)\\s+" +
         names + "|^\\s*#\\s*define\\s+" + names + "|^" + names + "\\w*\\s*(?::[^=]*)?=[^=]";
}

// Nothing means the text is no search answer, and then the total is left untouched; a header
// without a following line gives an empty body instead. The total is the first run of digits in
// the header, or 0 if there is none. The body is a view into the text.
std::optional<std::string_view> search_body(std::string_view text, std::int64_t* total) {
  if (!starts_with(text, "Found ") && !starts_with(text, "Match counts (")) return std::nullopt;
  auto nl = text.find('\n');
  std::string_view header = text.substr(0, nl);
  if (total != nullptr) {
    std::size_t i = header.find_first_of("0123456789");
    std::size_t j = i;
    while (j < header.size() && header[j] >= '0' && header[j] <= '9') ++j;
    *total = i == std::string_view::npos ? 0 : to_int(header.substr(i, j - i));
  }
  if (nl == std::string_view::npos) return std::string_view{};
  return text.substr(nl + 1);
}

std::vector<std::pair<std::string, int>> parse_counts(std::string_view body) {
  std::vector<std::pair<std::string, int>> out;
  for (auto line : split_lines(body)) {
    // The last colon is the separator, so "C:/a.py: 3" gives the path "C:/a.py" and the count 3.
    auto colon = line.rfind(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view num = line.substr(colon + 1);
    while (!num.empty() && num.front() == ' ') num.remove_prefix(1);
    if (!is_digits(num)) continue;
    out.emplace_back(std::string(line.substr(0, colon)), to_int(num));
  }
  return out;
}

std::vector<LineHit> parse_content(std::string_view body) {
  std::vector<LineHit> out;
  for (auto line : split_lines(body)) {
    std::size_t from = 0;
    // Tries each colon in turn as the end of the path. In "C:/a.py:12:x = 1" the first pair
    // encloses "/a.py", which is no number, so the search moves on one colon and finds 12. Later
    // colons stay in the text.
    while (true) {
      auto c1 = line.find(':', from);
      if (c1 == std::string_view::npos) break;
      auto c2 = line.find(':', c1 + 1);
      if (c2 == std::string_view::npos) break;
      std::string_view num = line.substr(c1 + 1, c2 - c1 - 1);
      if (c1 > 0 && is_digits(num)) {
        out.push_back({std::string(line.substr(0, c1)), to_int(num), std::string(line.substr(c2 + 1))});
        break;
      }
      from = c1 + 1;
    }
  }
  return out;
}

std::vector<std::pair<int, std::string>> parse_file_content(std::string_view body, std::string_view path) {
  std::vector<std::pair<int, std::string>> out;
  for (auto line : split_lines(body)) {
    // The colon after the path is checked too, so a longer name that merely begins with it is not
    // cut.
    if (starts_with(line, path) && line.size() > path.size() && line[path.size()] == ':') {
      line.remove_prefix(path.size() + 1);
    }
    auto c = line.find(':');
    if (c == std::string_view::npos || !is_digits(line.substr(0, c))) continue;
    out.emplace_back(to_int(line.substr(0, c)), std::string(line.substr(c + 1)));
  }
  return out;
}

std::map<int, std::string> parse_read(std::string_view text) {
  std::map<int, std::string> out;
  if (!starts_with(text, "File: ")) return out;
  bool first = true;
  for (auto line : split_lines(text)) {
    if (first) {
      first = false;
      continue;
    }
    // Only the first tab separates number from text, so the source line keeps its own indentation.
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view num = line.substr(0, tab);
    while (!num.empty() && num.front() == ' ') num.remove_prefix(1);
    if (!is_digits(num)) continue;
    // The map orders lines by number, and a repeated number keeps its first text.
    out.emplace(to_int(num), std::string(line.substr(tab + 1)));
  }
  return out;
}

std::vector<std::string> parse_file_list(std::string_view text) {
  std::vector<std::string> out;
  if (!starts_with(text, "Found ") || text.find(" files") == std::string_view::npos) return out;
  bool first = true;
  for (auto line : split_lines(text)) {
    if (first) {
      first = false;
      continue;
    }
    if (line.empty() || starts_with(line, "  ") || starts_with(line, "Distribution by directory") || line == "...")
      continue;
    out.emplace_back(line);
  }
  return out;
}

}  // namespace drovale::local::detail
