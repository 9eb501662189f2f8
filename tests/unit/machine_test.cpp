// The machine facts' shared text forms: the hardware address as /sys/class/net writes it, and
// the stand-in for a machine without one.
#include "backend/platform/machine.hpp"

#include <gtest/gtest.h>

namespace platform = drovale::platform;

TEST(HardwareAddress, ParsesOnlyTheSixOctetForm) {
  struct Case {
    const char* text;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"00:1a:2b:3c:4d:5e", 0x001a2b3c4d5eull},
      {"AA:BB:CC:DD:EE:FF", 0xaabbccddeeffull},
      {"0:1:2:3:4:5", 0x000102030405ull},
      {"00:00:00:00:00:00", 0},               // a loopback's address: none
      {"00:1a:2b:3c:4d", 0},                  // too few octets
      {"00:1a:2b:3c:4d:5e:6f", 0},            // too many (a longer link-layer address)
      {"00:1a:2b:3c:4d:5e ", 0},              // a tail
      {"00-1a-2b-3c-4d-5e", 0},               // another separator
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::parse_hardware_address(c.text), c.expected) << c.text;
}

TEST(HardwareAddress, StandInIsFortyEightBitsWithTheMulticastBit) {
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t v = platform::stand_in_hardware_address();
    EXPECT_LT(v, 1ull << 48);
    EXPECT_TRUE(v & 0x010000000000ull);
  }
}

TEST(HardwareAddress, ThisMachinesIsStableWithinTheProcess) {
  EXPECT_EQ(platform::hardware_address(), platform::hardware_address());
  EXPECT_EQ(platform::machine_facts().hardware_address, platform::hardware_address());
}
