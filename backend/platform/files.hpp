#pragma once
// File-system calls by UTF-8 path: what a path is, opening a regular file, final paths. On
// Windows every path reaches the system in its extended form ("\\?\C:\...",
// "\\?\UNC\server\share\..."): no MAX_PATH limit, and the reserved device names (NUL, CON,
// aux.txt) name ordinary files of the folder, never devices, so no tool blocks on a console or
// reads a port. The form itself is a plain function, tested on every host. POSIX systems take
// the path's bytes as they are (files_posix.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::platform {

// The extended form of an absolute Windows path (a drive "C:\..." or a UNC "\\server\share\...",
// "/" and "\" both separators): empty and "." components dropped, ".." applied but never above
// the root (the drive, or the server and share). Nothing for a path that is not absolute, a UNC
// path without server or share, or a device path ("\\.\"). A path already in the extended form
// is kept as it is: its names are taken literally.
std::optional<std::string> extended_path(std::string_view absolute);

// The usual form of an extended path, as users write it and a final path is shown:
// "\\?\C:\x" becomes "C:\x", "\\?\UNC\server\share\x" becomes "\\server\share\x"; any other
// text is kept as it is.
std::string plain_path(std::string_view extended);

// Names compared as this system's file names compare, ignoring letter case: Windows compares
// them ordinally, as NTFS does; elsewhere ASCII letters alone fold.
bool same_ignoring_case(std::string_view a, std::string_view b);

enum class FileKind {
  missing,
  file,
  folder,
  special,
  unknown,  // the system would not say (no access to a folder on the way, a loop of links): POSIX
};

struct FileFacts {
  FileKind kind = FileKind::missing;
  bool link = false;  // a symbolic link or a junction (only seen when not followed)
};

// What `utf8` is; `follow` follows links (as stat does), else a link is reported as one (lstat).
FileFacts file_facts(std::string_view utf8, bool follow);

// A C run-time descriptor (for read and close) of the regular file `utf8`, opened for reading
// with others free to write, rename or remove it; -1 with errno set otherwise (EINVAL for
// anything that is not a file on a disk).
int open_for_reading(std::string_view utf8);

// The final path of what `utf8` names, every link and junction followed, "." and ".." applied
// (on Windows in the extended form); nothing when it does not exist.
std::optional<std::string> final_path(std::string_view utf8);

// `path` made absolute (against the current folder), "." and ".." applied and its longest
// existing part replaced by its final path; the missing rest as written. Nothing for a link
// that cannot be followed (dangling or a loop on Windows, or a path holding a NUL byte there;
// more than 40 links on POSIX, where a dangling link is kept as its own name). On Windows in the
// extended form ("\\?\C:\..."), on POSIX without a trailing "/" except for the root.
std::optional<std::string> resolved_path(std::string_view path);

// Whether the folder `utf8` may be listed (opened for listing, links followed).
bool folder_listable(std::string_view utf8);

// Size and last modification (nanoseconds since 1970) of the file open as descriptor `fd`.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
};
std::optional<FileStamp> file_stamp(int fd);

#if defined(_WIN32)
// The path made absolute against the current folder (or the current drive's root for "\x"),
// in its extended form as UTF-16. Nothing as extended_path, or for text that is not UTF-8.
std::optional<std::wstring> system_path(std::string_view utf8);

struct ListedName {
  std::string name;
  FileFacts facts;  // links not followed
};

// The names of folder `utf8` (without "." and ".."); 0 or an errno value (ENOENT, ENOTDIR,
// EACCES, ENAMETOOLONG, EIO).
int list_folder(std::string_view utf8, std::vector<ListedName>& out);
#endif

}  // namespace drovale::platform
