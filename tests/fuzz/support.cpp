/*
 * Ends a fuzz run on a broken property, cuts inputs in two and puts fixtures on disk. Each folder
 * from scratch_folder joins one process-wide list, and an exit handler registered on the first
 * call removes them all. fail ends the process through abort, which runs no exit handlers, so the
 * folders of a run that broke stay on disk.
 */
#include "tests/fuzz/support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace drovale::fuzz {

namespace fs = std::filesystem;

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::pair<std::string_view, std::string_view> split(std::string_view input, char separator) {
  const auto at = input.find(separator);
  if (at == std::string_view::npos) return {input, {}};
  return {input.substr(0, at), input.substr(at + 1)};
}

namespace {

std::vector<fs::path>& made() {
  static std::vector<fs::path> folders;
  return folders;
}

void remove_made() {
  std::error_code ignored;
  for (const auto& f : made()) fs::remove_all(f, ignored);
}

}  // namespace

std::string scratch_folder(std::string_view name) {
  static std::once_flag registered;
  // The list is made before the clean-up is registered, so it is destroyed after the clean-up ran.
  std::call_once(registered, [] {
    made();
    std::atexit(remove_made);
  });
  std::string pattern = (fs::temp_directory_path() / ("drovale-fuzz-" + std::string(name) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a zero byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) fail("cannot make a scratch folder", pattern);
  const fs::path real = fs::canonical(buf.data());
  // The folder is listed once it exists under its resolved path, the one the caller also gets.
  made().push_back(real);
  return real.string();
}

void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) fail("cannot write a fixture file", path);
}

}  // namespace drovale::fuzz
