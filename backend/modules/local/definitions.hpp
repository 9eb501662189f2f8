#pragma once
// What a line of code defines, for the model-free search (search_engine.hpp): the name a line
// brings into being and of what kind, by the file's syntax, and where the block it opens ends.
// It reads only the lines the tools quoted, never a file, so it recognises definitions by their
// look ("def", "class", "#define", C-style heads) rather than by parsing a language.
#include "backend/modules/local/question_terms.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace drovale::local::detail {

// A line's indentation in columns (a tab to the next multiple of 8).
int indent_of(std::string_view line);

// The identifier at `i`, moving `i` past it; `scoped` takes "a::b" and "a.b" as one.
std::string_view read_ident(std::string_view s, std::size_t& i, bool scoped);

// How a file's lines define names, by its extension.
enum class Syntax { python, c_like, other };

Syntax syntax_of(std::string_view path);

struct Definition {
  std::string name;
  DefKind kind = DefKind::none;
};

// The name a line defines, if any: "def name", "class name" and their kin, "#define NAME",
// "name = …" at the start of a line, and in C-like files function heads ("type name(…) {",
// or a head at the start of a line that is not a statement). Python docstrings and comments
// often start lines with a name and a "(", so only C-like files count such heads.
Definition defined_name(std::string_view line, Syntax syntax);

// A scoped name's last part ("a::b" and "a.b" give "b").
std::string last_part(std::string_view name);

// Where the block that `start` opens ends, within the lines read: by indentation after a
// line ending in ":", by braces otherwise; a line ending in ";" before any "{" is a block alone.
int block_end(const std::map<int, std::string>& lines, int start);

}  // namespace drovale::local::detail
