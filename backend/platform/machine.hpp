#pragma once
// Facts about this machine that identify it to the investigation service: its network name,
// system, processor and a hardware address. Each system reads them its own way (machine_posix.cpp,
// machine_windows.cpp); the text forms and the stand-in address are shared.
#include <cstdint>
#include <string>
#include <string_view>

namespace drovale::platform {

struct MachineFacts {
  std::string node, system, machine;
  std::uint64_t hardware_address = 0;
};

// This machine's facts: uname's node, system and machine on Linux and macOS ("Linux" when the
// system cannot be told); on Windows the DNS host name, "Windows" and the native processor as
// PROCESSOR_ARCHITECTURE names it. The hardware address is hardware_address().
MachineFacts machine_facts();

// A 48-bit hardware address of this machine: the first non-zero address under
// /sys/class/net (interfaces backed by a device first, by name), on Windows of the adapters
// list (wired and wireless cards first, by adapter name); otherwise a random number with the
// multicast bit set, drawn once per process.
std::uint64_t hardware_address();

// "aa:bb:cc:dd:ee:ff" (hex digits of either case) as a 48-bit number; 0 when it is not one.
std::uint64_t parse_hardware_address(std::string_view text);

// A random 48-bit address with the multicast bit set, which no real interface has.
std::uint64_t stand_in_hardware_address();

}  // namespace drovale::platform
