/*
 * Rewrites absolute Windows paths into the "\\?\" form and back, working on the text alone.
 * extended_path settles the root first, either a drive or a server and share, then cleans the
 * remainder through components and joins it with backslashes. The cleaning has to happen here
 * because the system takes a "\\?\" name literally and resolves neither "/" nor ".." in it.
 */
#include "backend/platform/files.hpp"

namespace drovale::platform {

namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

// The components of `rest`, "." and empty ones dropped, ".." taking back the one before it.
std::vector<std::string_view> components(std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t end = i;
    while (end < rest.size() && !separator(rest[end])) ++end;
    std::string_view part = rest.substr(i, end - i);
    if (part == "..") {
      // With nothing left to take back, ".." is simply dropped: "..\..\x" gives just "x".
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    i = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> extended_path(std::string_view absolute) {
  if (absolute.starts_with("\\\\?\\")) return std::string(absolute);
  std::string root;
  std::string_view rest;
  if (absolute.size() >= 2 && separator(absolute[0]) && separator(absolute[1])) {
    if (absolute.size() >= 3 && (absolute[2] == '.' || absolute[2] == '?')) {
      // "\\.\": a device; "\\?" with the other separator: not a form to guess at.
      if (absolute.size() == 3 || separator(absolute[3])) return std::nullopt;
    }
    std::size_t server_end = 2;
    while (server_end < absolute.size() && !separator(absolute[server_end])) ++server_end;
    // For "\\srv\share\x", server_end is 5 and share_end is 11, so rest starts at the separator
    // before "x".
    std::size_t share_end = server_end + 1;
    while (share_end < absolute.size() && !separator(absolute[share_end])) ++share_end;
    // Refuses an empty server, text that ends with the server, and an empty share as in
    // "\\srv\\x".
    if (server_end == 2 || server_end + 1 >= absolute.size() || share_end == server_end + 1) return std::nullopt;
    std::string_view server = absolute.substr(2, server_end - 2);
    std::string_view share = absolute.substr(server_end + 1, share_end - server_end - 1);
    // Server and share do not pass through components, so dots here would end up unresolved in the
    // root.
    if (server == "." || server == ".." || share == "." || share == "..") return std::nullopt;
    root = "\\\\?\\UNC\\" + std::string(server) + "\\" + std::string(share) + "\\";
    rest = share_end < absolute.size() ? absolute.substr(share_end) : std::string_view();
  } else if (absolute.size() >= 3 && absolute[1] == ':' && separator(absolute[2]) &&
             ((absolute[0] >= 'A' && absolute[0] <= 'Z') || (absolute[0] >= 'a' && absolute[0] <= 'z'))) {
    root = std::string(1, absolute[0]) + ":\\";
    root.insert(0, "\\\\?\\");
    rest = absolute.substr(3);
  } else {
    return std::nullopt;
  }
  std::string out = root;
  bool first = true;
  for (std::string_view part : components(rest)) {
    // The root already ends in a backslash, so the first component gets none: "C:\a\.\b/..\c"
    // becomes "\\?\C:\a\c".
    if (!first) out.push_back('\\');
    out.append(part);
    first = false;
  }
  return out;
}

std::string plain_path(std::string_view extended) {
  if (extended.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(extended.substr(8));
  // Only a drive: "\\?\Volume{...}\" has no other form.
  if (extended.starts_with("\\\\?\\") && extended.size() >= 6 && extended[5] == ':' &&
      ((extended[4] >= 'A' && extended[4] <= 'Z') || (extended[4] >= 'a' && extended[4] <= 'z')))
    return std::string(extended.substr(4));
  return std::string(extended);
}

}  // namespace drovale::platform
