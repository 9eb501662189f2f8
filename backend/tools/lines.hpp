#pragma once
// Counting line ends fast: a line ends at "\n", at "\r\n" or at a lone "\r". The state
// `prev_cr` says whether the byte before the block was "\r" (so a leading "\n" is its pair).
#include <cstddef>
#include <cstdint>

namespace drovale::tools::lines {

// Number of line ends in [p, p + n).
std::uint64_t count_ends(const char* p, std::size_t n, bool& prev_cr);

// Advances past `need` line ends (need > 0); returns the position just after the last one
// consumed, or p + n when the block holds fewer. `need` is lowered by the ends consumed.
const char* skip_ends(const char* p, std::size_t n, std::uint64_t& need, bool& prev_cr);

}  // namespace drovale::tools::lines
