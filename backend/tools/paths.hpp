#pragma once
// The path rules every reader of the project folder follows: which paths name a place of their
// own and which are read against the folder, how the two are joined, the folder removed from a
// tool's text, and whether a path lies in the folder (confinement). The tools, the loop's
// argument preparation, the file view and the citations all ask here, so a form of path means
// the same everywhere.
//
// The rules of text (forms, joins, prefixes) take the system whose rules apply as a value, so
// Windows forms are tested on every system; resolving a path asks the file system of this one.
#include "backend/platform/system.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace drovale::tools {

enum class PathRules { posix, windows };
inline constexpr PathRules kNativePathRules =
    platform::this_system == platform::System::windows ? PathRules::windows : PathRules::posix;

// What a path is by its first characters.
enum class PathForm {
  relative,        // "src/a.c": read against the project folder
  drive_relative,  // "C:x" (Windows): the current folder of drive C, so no root; read against the folder too
  rooted,          // "\x" (Windows): from the root of the current drive
  absolute,        // "/x"; "C:\x", "\\server\share\x", "\\?\C:\x" (Windows)
};
PathForm path_form(std::string_view path, PathRules rules = kNativePathRules);

// "/" everywhere; "\" too by Windows' rules.
bool is_separator(char c, PathRules rules = kNativePathRules);

// Whether the path names its place from a root ("absolute" or "rooted"), and so is taken as
// written; every other path ("relative", "drive_relative") is read against the project folder.
bool is_absolute(std::string_view path, PathRules rules = kNativePathRules);

// A path that is not absolute joined to `folder`: empty and "." components dropped, ".." kept,
// the separator added being "/". An empty result is ".".
std::string join_relative(std::string_view folder, std::string_view relative, PathRules rules = kNativePathRules);

// `folder` without the separators that end it; a root ("/", "C:\", "\") stays a root.
std::string without_trailing_separators(std::string_view folder, PathRules rules = kNativePathRules);

// Whether `path` is `folder` or lies below it, by their texts (no resolution): either separator
// by Windows' rules, and names compared without case there. A folder that ends with a separator
// (a root) holds every path that begins with it.
bool folder_holds(std::string_view path, std::string_view folder, PathRules rules = kNativePathRules);

// Whether `location` lies in the project folder once both are resolved (symbolic links
// followed, "." and ".." removed); a location that cannot be resolved is outside.
bool is_within_project(std::string_view location, std::string_view project_path);

// A result text with every "\" turned into "/" and the project folder's path followed by "/"
// removed. A project folder that is the file-system root leaves the text unchanged.
std::string strip_project(std::string_view text, std::string_view project_path);

namespace detail {

// The path resolved (platform::resolved_path): absolute against the current directory, links followed, "."
// and ".." removed; missing components kept as written. Nothing for a link loop. On Windows
// the result takes the extended form ("\\?\C:\..." or "\\?\UNC\server\share\...").
std::optional<std::string> resolve_path(std::string_view path);
// Whether an already resolved path lies in an already resolved project folder.
bool is_within_resolved(std::string_view resolved, std::string_view resolved_project);
// The project folder as the tools use it: "." when empty.
std::string_view project_or_cwd(std::string_view project_path);
// A path joined to `a` as the tools join: `b` replaces `a` when absolute; no separator doubled.
std::string join(std::string_view a, std::string_view b, PathRules rules = kNativePathRules);
// A leading "~" or "~user" expanded to the home folder.
std::string expand_home(std::string_view path);
// A file name or path as UTF-8 text; invalid bytes become U+FFFD.
std::string display(std::string_view bytes);

}  // namespace detail

}  // namespace drovale::tools
