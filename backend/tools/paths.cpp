#include "backend/tools/paths.hpp"

#include "backend/platform/files.hpp"
#include "backend/platform/home.hpp"
#include "backend/text/utf8.hpp"

#include <algorithm>

namespace drovale::tools {

namespace {

bool drive_letter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && (p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z';
}

// Names compared as the system compares them: bytes by POSIX rules; by Windows' rules the two
// separators alike and letters without case (ordinal, as NTFS compares; ASCII letters only
// where the Windows calls are not at hand).
bool same_names(std::string_view a, std::string_view b, PathRules rules) {
  if (rules == PathRules::posix) return a == b;
  if (a.size() != b.size()) return false;
  std::string x(a), y(b);
  std::replace(x.begin(), x.end(), '/', '\\');
  std::replace(y.begin(), y.end(), '/', '\\');
  return platform::same_ignoring_case(x, y);
}

}  // namespace

bool is_separator(char c, PathRules rules) { return c == '/' || (rules == PathRules::windows && c == '\\'); }

PathForm path_form(std::string_view path, PathRules rules) {
  if (rules == PathRules::posix) return path.starts_with('/') ? PathForm::absolute : PathForm::relative;
  if (drive_letter(path))
    return path.size() >= 3 && is_separator(path[2], rules) ? PathForm::absolute : PathForm::drive_relative;
  if (path.empty() || !is_separator(path[0], rules)) return PathForm::relative;
  // Two separators begin a share ("\\server\share"), an extended or a device path.
  return path.size() >= 2 && is_separator(path[1], rules) ? PathForm::absolute : PathForm::rooted;
}

bool is_absolute(std::string_view path, PathRules rules) {
  const PathForm form = path_form(path, rules);
  return form == PathForm::absolute || form == PathForm::rooted;
}

std::string join_relative(std::string_view folder, std::string_view relative, PathRules rules) {
  std::string out(folder);
  std::size_t i = 0;
  while (i <= relative.size()) {
    std::size_t end = i;
    while (end < relative.size() && !is_separator(relative[end], rules)) ++end;
    std::string_view part = relative.substr(i, end - i);
    if (!part.empty() && part != ".") {
      if (out.empty() || !is_separator(out.back(), rules)) out += '/';
      out += part;
    }
    i = end + 1;
  }
  return out.empty() ? std::string(".") : out;
}

std::string without_trailing_separators(std::string_view folder, PathRules rules) {
  std::string out(folder);
  while (out.size() > 1 && is_separator(out.back(), rules) &&
         !(rules == PathRules::windows && out.size() == 3 && drive_letter(out)))
    out.pop_back();
  return out;
}

bool folder_holds(std::string_view path, std::string_view folder, PathRules rules) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (!same_names(path.substr(0, folder.size()), folder, rules)) return false;
  return path.size() == folder.size() || is_separator(folder.back(), rules) || is_separator(path[folder.size()], rules);
}

bool is_within_project(std::string_view location, std::string_view project_path) {
  // No file name holds a NUL byte; the system calls would stop reading the path there, so the
  // part checked here would not be the part opened.
  if (location.find('\0') != std::string_view::npos) return false;
  auto resolved = detail::resolve_path(location);
  if (!resolved) return false;
  auto project = detail::resolve_path(detail::project_or_cwd(project_path));
  if (!project) return false;
  return detail::is_within_resolved(*resolved, *project);
}

std::string strip_project(std::string_view text, std::string_view project_path) {
  std::string prefix(project_path);
  for (char& c : prefix)
    if (c == '\\') c = '/';
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // The root (or no folder at all) would make the prefix a lone "/" and erase every "/" of the
  // text: such a text stays as it is.
  if (prefix.empty()) return std::string(text);
  prefix.push_back('/');
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  std::string result;
  result.reserve(out.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = out.find(prefix, pos);
    if (hit == std::string::npos) break;
    result.append(out, pos, hit - pos);
    pos = hit + prefix.size();
  }
  result.append(out, pos, std::string::npos);
  return result;
}

namespace detail {

std::string_view project_or_cwd(std::string_view project_path) {
  return project_path.empty() ? std::string_view(".") : project_path;
}

// The separator added is "/": Windows takes it, and the answers show "/" anyway.
std::string join(std::string_view a, std::string_view b, PathRules rules) {
  if (is_absolute(b, rules) || a.empty()) return std::string(b);
  std::string out(a);
  if (!is_separator(out.back(), rules)) out.push_back('/');
  out.append(b);
  return out;
}

std::string expand_home(std::string_view path) { return platform::expand_user(path); }

std::string display(std::string_view bytes) { return text::decode_replace(bytes); }

bool is_within_resolved(std::string_view resolved, std::string_view resolved_project) {
  return folder_holds(resolved, resolved_project, kNativePathRules);
}

std::optional<std::string> resolve_path(std::string_view path) { return platform::resolved_path(path); }

}  // namespace detail

}  // namespace drovale::tools
