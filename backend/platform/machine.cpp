/*
 * Turns a written hardware address into a number and draws a random one.
 */
#include "backend/platform/machine.hpp"

#include <cstdio>
#include <random>

namespace drovale::platform {

std::uint64_t parse_hardware_address(std::string_view text) {
  const std::string copy(text);
  unsigned int b[6];
  char tail;
  // The seventh conversion succeeds only when text follows the sixth pair, so a count of exactly 6
  // rules out a tail.
  if (std::sscanf(copy.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
    return 0;
  }
  std::uint64_t v = 0;
  // The first pair ends up highest: 01:02:03:04:05:06 gives 0x010203040506.
  for (unsigned int octet : b) v = (v << 8) | octet;
  return v;
}

std::uint64_t stand_in_hardware_address() {
  std::random_device rd;
  std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32 | rd()) & 0xFFFFFFFFFFFFull;
  return v | 0x010000000000ull;  // the multicast bit: no real interface has this address
}

}  // namespace drovale::platform
