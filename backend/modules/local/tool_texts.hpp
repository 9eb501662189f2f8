#pragma once
// The tools' texts as the model-free search (search_engine.hpp) writes and reads them: the
// patterns of its searches, and the parts of the answers of SearchContent, SearchFiles and Read.
// Both searches behind SearchContent (rg and the built-in one) are understood, so the engine does
// not depend on which one ran; a line of another form is skipped.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovale::local::detail {

// --- patterns (the same text serves rg's dialect and the built-in search's) ---

// rg's dialect refuses escapes of characters that mean nothing special ("\\/"), so only the
// special ones are escaped.
std::string regex_escape(std::string_view s);

// A file name as a path pattern that matches it alone.
std::string glob_escape(std::string_view s);

// The literals as one pattern that matches any of them.
std::string alternation(const std::vector<std::string>& literals);

// Lines that define a name holding one of the literals: a definition keyword, a C-style
// "#define", or an assignment at the very start of a line.
std::string definition_pattern(const std::vector<std::string>& literals);

// --- reading the tools' texts ---

// The body of a search answer (after "…:\n"), or nothing for "No matches found" and errors.
std::optional<std::string_view> search_body(std::string_view text, std::int64_t* total = nullptr);

// "path:count" (rg) or "path: count" (the built-in search), per file.
std::vector<std::pair<std::string, int>> parse_counts(std::string_view body);

struct LineHit {
  std::string path;
  int line = 0;
  std::string text;
};

// "path:N:text" lines of a search over a folder. A path may hold ":" itself, so the first
// ":digits:" after a plausible path ends it.
std::vector<LineHit> parse_content(std::string_view body);

// The lines of a search of one file: "N:text" (rg leaves the path out) or "path:N:text".
std::vector<std::pair<int, std::string>> parse_file_content(std::string_view body, std::string_view path);

// The numbered lines of a Read answer ("     7\ttext").
std::map<int, std::string> parse_read(std::string_view text);

// "Found N files:" paths of SearchFiles (the balanced form's summary lines are skipped).
std::vector<std::string> parse_file_list(std::string_view text);

}  // namespace drovale::local::detail
