#pragma once
// What the fuzz targets share: a check that stops the run with the broken property (libFuzzer
// then keeps the input as a finding; the replay fails), and scratch folders for fixtures.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace drovale::fuzz {

[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

// Stops the run when `cond` does not hold.
inline void check(bool cond, std::string_view what, std::string_view detail = {}) {
  if (!cond) fail(what, detail);
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at the first `separator`: (before, after); without one, (whole, "").
std::pair<std::string_view, std::string_view> split(std::string_view input, char separator);

// A new empty folder (its real path, no links in it), removed when the process ends.
std::string scratch_folder(std::string_view name);

// Writes `content` to `path` whole; fails the run when it cannot.
void write_file(const std::string& path, std::string_view content);

}  // namespace drovale::fuzz
