/*
 * Looks up, lists, opens and resolves files through the wide Win32 calls. A path from the caller
 * first goes through system_path, which makes it absolute and passes it to extended_path; an empty
 * result ends the call at once. list_folder and open_for_reading report failures as errno values,
 * the other calls as an empty optional, false or default facts. resolved_path builds on final_path
 * and file_facts. A descriptor from open_for_reading belongs to the caller, while handles used for
 * a single question are closed before the call returns.
 */
#include "backend/platform/files.hpp"

#include "backend/platform/wide.hpp"

#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <memory>

namespace drovale::platform {

namespace {

bool separator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::wstring current_folder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring out(n, L'\0');
  // The first call returned the size with the closing NUL, this one returns the length without it,
  // so resize drops the NUL.
  n = GetCurrentDirectoryW(n, out.data());
  out.resize(n);
  return out;
}

// The root of a folder path: "C:" or "\\server\share".
std::wstring root_of(const std::wstring& folder) {
  if (folder.size() >= 2 && folder[1] == L':') return folder.substr(0, 2);
  std::size_t i = 2, seps = 0;
  while (i < folder.size() && seps < 2) {
    // In \\server\share\sub the scan starts behind the two leading separators, counts the one
    // after "server" and stops at the one after "share". A path with fewer separators is returned
    // whole.
    if (separator(folder[i]) && ++seps == 2) break;
    ++i;
  }
  return folder.substr(0, i);
}

// Several ways of naming nothing fold into ENOENT, a file locked by others counts as a refusal,
// and a code not listed here becomes EIO.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Only symbolic links and mount points count as links; an entry with another reparse tag is judged
// by its attributes alone. The tag means something only when the reparse attribute is set, so both
// are tested.
FileFacts facts_of(DWORD attributes, DWORD reparse_tag) {
  FileFacts f;
  f.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
  f.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder
           : (attributes & FILE_ATTRIBUTE_DEVICE)  ? FileKind::special
                                                   : FileKind::file;
  return f;
}

}  // namespace

std::optional<std::wstring> system_path(std::string_view utf8) {
  std::wstring path;
  try {
    path = to_wide(utf8);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // Two leading separators, or a drive with a separator after the colon, make a path absolute
  // already. The forms C:x, \x and x are completed below.
  const bool unc = path.size() >= 2 && separator(path[0]) && separator(path[1]);
  const bool drive = path.size() >= 2 && path[1] == L':';
  if (!unc && !(drive && path.size() >= 3 && separator(path[2]))) {
    const std::wstring cwd = current_folder();
    if (drive) {
      // "C:x": relative to the current folder when it is on that drive, else to the drive's root.
      const bool same = cwd.size() >= 2 && cwd[1] == L':' && towupper(cwd[0]) == towupper(path[0]);
      // With C:\work as the current folder, c:a.txt becomes C:\work\a.txt and D:a.txt becomes
      // D:\a.txt.
      path = (same ? cwd : path.substr(0, 2)) + L"\\" + path.substr(2);
    } else if (!path.empty() && separator(path[0])) {
      // A path with a root but no drive takes the current one: \a becomes C:\a.
      path = root_of(cwd) + path;
    } else {
      path = cwd + L"\\" + path;
    }
  }
  auto extended = extended_path(from_wide(path));
  if (!extended) return std::nullopt;
  return to_wide(*extended);
}

FileFacts file_facts(std::string_view utf8, bool follow) {
  auto path = system_path(utf8);
  if (!path) return {};
  if (!follow) {
    WIN32_FIND_DATAW data;
    // The listing's own facts: the attributes and, for a reparse point, its tag.
    HANDLE find = FindFirstFileExW(path->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      return facts_of(data.dwFileAttributes, data.dwReserved0);
    }
    // A root ("C:\") has no entry of its own to find.
    const DWORD attributes = GetFileAttributesW(path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    return facts_of(attributes, 0);
  }
  // The open goes through links to their target, and FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileW open a folder.
  Handle h{CreateFileW(path->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (h.h == INVALID_HANDLE_VALUE) return {};
  if (GetFileType(h.h) != FILE_TYPE_DISK) return {FileKind::special, false};
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.h, &info)) return {};
  // The handle stands for the target, so the reparse bit is masked off and link stays false.
  FileFacts f = facts_of(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0);
  return f;
}

// Returns 0 or an errno value. When the listing breaks off midway the result is EIO and the names
// read so far stay in out, so check the result before using the list.
int list_folder(std::string_view utf8, std::vector<ListedName>& out) {
  out.clear();
  auto path = system_path(utf8);
  if (!path) return ENOENT;
  std::wstring pattern = *path;
  if (!separator(pattern.back())) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // Taken at once, because GetFileAttributesW below can overwrite it.
    const DWORD error = GetLastError();
    // What the failure means depends on what stands at the path.
    const DWORD attributes = GetFileAttributesW(path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return error == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
    if (error == ERROR_FILE_NOT_FOUND) return 0;  // an empty root
    return errno_of(error);
  }
  int result = 0;
  do {
    const wchar_t* n = data.cFileName;
    // Skips "." and ".." but keeps names such as ".git". In a do loop, continue still evaluates
    // the FindNextFileW condition, so the listing moves on.
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    try {
      out.push_back({from_wide(n), facts_of(data.dwFileAttributes, data.dwReserved0)});
    } catch (const std::system_error&) {
      // A name that is not valid UTF-16 cannot be named back to the system: left out.
    }
  } while (FindNextFileW(find, &data));
  // FindNextFileW returns false at the end and on a failure alike; only this code tells that the
  // listing is complete.
  if (GetLastError() != ERROR_NO_MORE_FILES) result = EIO;
  FindClose(find);
  return result;
}

int open_for_reading(std::string_view utf8) {
  auto path = system_path(utf8);
  if (!path) {
    errno = ENOENT;
    return -1;
  }
  HANDLE h = CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path->c_str());
    // A folder cannot be opened this way at all: not a file, rather than a refusal.
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    errno = folder ? EINVAL : errno_of(error);
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Asked of the open handle, so the answer is about what was opened, whatever happens to the path
  // meanwhile.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    errno = EINVAL;
    return -1;
  }
  // On success the descriptor owns the handle, and closing the descriptor closes both; on failure
  // the handle must still be closed here. _O_BINARY keeps line ends and Ctrl-Z bytes as they are.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

std::optional<std::string> final_path(std::string_view utf8) {
  auto path = system_path(utf8);
  if (!path) return std::nullopt;
  // Access 0 asks for neither reading nor writing; the query for the name needs no more than a
  // handle.
  Handle target{CreateFileW(path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (target.h == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD n = GetFinalPathNameByHandleW(target.h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  n = GetFinalPathNameByHandleW(target.h, out.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  out.resize(n);
  try {
    return from_wide(out);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

bool folder_listable(std::string_view utf8) {
  auto path = system_path(utf8);
  if (!path) return false;
  // The open is itself the test: it asks for the right to list the folder and fails when that is
  // refused.
  Handle folder{CreateFileW(path->c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  return folder.h != INVALID_HANDLE_VALUE;
}

std::optional<FileStamp> file_stamp(int fd) {
  // The handle still belongs to fd, so it must not go into a Handle, which would close it.
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  FILE_BASIC_INFO basic;
  LARGE_INTEGER size;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) || !GetFileSizeEx(h, &size))
    return std::nullopt;
  // 100-nanosecond steps since 1601.
  constexpr std::int64_t kEpoch1970 = 116444736000000000;
  // Nanoseconds since 1970: a time 10,000,000 steps past the epoch gives 1,000,000,000, one
  // second.
  return FileStamp{size.QuadPart, (basic.LastWriteTime.QuadPart - kEpoch1970) * 100};
}

// Compares UTF-16 units without regard to case or locale. Text that cannot be converted equals
// nothing, not even itself.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  try {
    const std::wstring wa = to_wide(a), wb = to_wide(b);
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
           CSTR_EQUAL;
  } catch (const std::system_error&) {
    return false;
  }
}

namespace {

// Where the names below the root of an extended path begin: after "\\?\C:\" or after
// "\\?\UNC\server\share\".
std::size_t root_length(std::string_view extended) {
  if (extended.size() >= 7 && extended[5] == ':') return 7;
  std::size_t at = 8;  // after "\\?\UNC\"
  // In \\?\UNC\srv\sh\a the second separator counted is at 14, so the names begin at 15.
  for (int seps = 0; at < extended.size(); ++at)
    if (extended[at] == '\\' && ++seps == 2) return at + 1;
  return extended.size();
}

}  // namespace

// "." and ".." are applied by name, as Windows applies them; the longest existing part is
// found by trying ever shorter heads.
std::optional<std::string> resolved_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto wide = system_path(path);
  if (!wide) return std::nullopt;
  const std::string full = from_wide(*wide);
  const std::size_t root = root_length(full);
  std::size_t cut = full.size();  // full[0, cut) is tried; full[cut, end) is missing
  for (;;) {
    const std::string head = full.substr(0, std::max(cut, root));  // the root keeps its separator
    // For \\?\C:\a\b\c where only a exists, the heads ending in c, b and a are tried in turn; the
    // last one resolves, and b\c is appended to its final path.
    if (auto final = final_path(head)) {
      std::string out = std::move(*final);
      std::string_view rest = std::string_view(full).substr(head.size());
      if (!rest.empty()) {
        // A head above the root ends before its separator, the root after it; these two lines
        // leave exactly one at the join.
        if (rest.front() == '\\') rest.remove_prefix(1);
        if (out.back() != '\\') out.push_back('\\');
        out.append(rest);
      }
      return out;
    }
    // Something that is there but cannot be followed (a dangling link, a loop of links): its
    // target is unknown, so it is nowhere.
    if (file_facts(head, false).kind != FileKind::missing) return std::nullopt;
    if (cut <= root) return full;  // not even the root exists: as written
    const std::size_t sep = full.rfind('\\', cut - 1);
    // The head never gets shorter than the root; if the root fails too, the check above ends the
    // loop.
    cut = sep == std::string::npos || sep < root ? root : sep;
  }
}

}  // namespace drovale::platform
