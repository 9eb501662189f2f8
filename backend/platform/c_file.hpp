#pragma once
// C library streams and times where the systems' calls differ: a stream opened by path (on
// Windows through the wide path, which keeps every letter of a folder name), the size of an open
// stream, binary output, the local time, this process's id, and an identity of a file that
// changes when the file is replaced.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace drovale::platform {

// std::fopen by path (`mode` as fopen takes it); nullptr with errno set when it fails.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

// The size of the file open as `stream`; 0 when the system cannot tell it.
std::int64_t c_file_size(std::FILE* stream);

// `time` in the local time zone (localtime, thread-safe).
std::tm local_time(std::time_t time);

// Writes `stream` byte for byte: on Windows no "\n" becomes "\r\n"; elsewhere it is so already.
void use_binary_output(std::FILE* stream);

// This process's id.
int process_id();

// A number that changes when the file at `path` is replaced by another (device, inode and change
// time); 0 when the file cannot be examined. On Windows always 1: a replaced file is not told.
std::uint64_t file_identity(const std::filesystem::path& path);

}  // namespace drovale::platform
