#include "backend/tools/paths.hpp"

#include "backend/platform/home.hpp"
#include "backend/text/utf8.hpp"

#include <algorithm>
#include <deque>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include "backend/platform/files.hpp"
#include "backend/platform/wide.hpp"

#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
#if defined(_WIN32)
  try {
    const std::wstring wa = platform::to_wide(x), wb = platform::to_wide(y);
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
           CSTR_EQUAL;
  } catch (const std::system_error&) {
    return false;
  }
#else
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
  return std::equal(x.begin(), x.end(), y.begin(), [&lower](char l, char r) { return lower(l) == lower(r); });
#endif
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

#if defined(_WIN32)
namespace {

// Where the names below the root of an extended path begin: after "\\?\C:\" or after
// "\\?\UNC\server\share\".
std::size_t root_length(std::string_view extended) {
  if (extended.size() >= 7 && extended[5] == ':') return 7;
  std::size_t at = 8;  // after "\\?\UNC\"
  for (int seps = 0; at < extended.size(); ++at)
    if (extended[at] == '\\' && ++seps == 2) return at + 1;
  return extended.size();
}

}  // namespace

// The path in its extended form ("\\?\C:\..." or "\\?\UNC\server\share\..."): made absolute,
// "." and ".." applied by name (as Windows applies them), then its longest existing part
// replaced by its final path (links and junctions followed); the missing rest as written.
std::optional<std::string> resolve_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto wide = platform::system_path(path);
  if (!wide) return std::nullopt;
  const std::string full = platform::from_wide(*wide);
  const std::size_t root = root_length(full);
  std::size_t cut = full.size();  // full[0, cut) is tried; full[cut, end) is missing
  for (;;) {
    const std::string head = full.substr(0, std::max(cut, root));  // the root keeps its separator
    if (auto final = platform::final_path(head)) {
      std::string out = std::move(*final);
      std::string_view rest = std::string_view(full).substr(head.size());
      if (!rest.empty()) {
        if (rest.front() == '\\') rest.remove_prefix(1);
        if (out.back() != '\\') out.push_back('\\');
        out.append(rest);
      }
      return out;
    }
    // Something that is there but cannot be followed (a dangling link, a loop of links): its
    // target is unknown, so it is nowhere.
    if (platform::file_facts(head, false).kind != platform::FileKind::missing) return std::nullopt;
    if (cut <= root) return full;  // not even the root exists: as written
    const std::size_t sep = full.rfind('\\', cut - 1);
    cut = sep == std::string::npos || sep < root ? root : sep;
  }
}

#else
std::optional<std::string> resolve_path(std::string_view path) {
  std::string resolved;  // always absolute, no trailing "/" except for the root
  if (path.empty() || path.front() != '/') {
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
      if (errno != ERANGE) return std::nullopt;
      buf.resize(buf.size() * 2);
    }
    resolved = buf.data();
  } else {
    resolved = "/";
  }
  std::deque<std::string> pending;
  auto push_front_components = [&pending](std::string_view p) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t j = p.find('/', i);
      if (j == std::string_view::npos) j = p.size();
      if (j > i) parts.emplace_back(p.substr(i, j - i));
      i = j + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  push_front_components(path);
  int hops = 0;
  std::vector<char> link(4096);
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      std::size_t slash = resolved.rfind('/');
      resolved.resize(slash == 0 ? 1 : slash);
      continue;
    }
    std::string candidate = resolved == "/" ? "/" + name : resolved + "/" + name;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++hops > 40) return std::nullopt;
      ssize_t n;
      while ((n = ::readlink(candidate.c_str(), link.data(), link.size())) == static_cast<ssize_t>(link.size()))
        link.resize(link.size() * 2);
      if (n < 0) {
        resolved = std::move(candidate);
        continue;
      }
      std::string_view target(link.data(), static_cast<std::size_t>(n));
      if (!target.empty() && target.front() == '/') resolved = "/";
      push_front_components(target);
      continue;
    }
    resolved = std::move(candidate);
  }
  return resolved;
}

#endif

}  // namespace detail

}  // namespace drovale::tools
