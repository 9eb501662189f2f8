/*
 * Gathers the facts from uname and /sys/class/net. machine_facts calls hardware_address, whose
 * static local runs the scan once, so later calls return the same number even when interfaces come
 * and go.
 */
#include "backend/platform/machine.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/utsname.h>

namespace drovale::platform {

namespace fs = std::filesystem;

std::uint64_t hardware_address() {
  static const std::uint64_t address = [] {
    std::vector<std::pair<bool, std::string>> interfaces;  // (no device, name): devices sort first
    std::error_code ec;
    // With `ec`, a folder that cannot be opened, as on macOS, gives an empty range instead of an
    // exception, and the random address is used.
    for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
      const std::string name = entry.path().filename().string();
      interfaces.emplace_back(!fs::exists(entry.path() / "device", ec), name);
    }
    std::sort(interfaces.begin(), interfaces.end());
    for (const auto& [virtual_only, name] : interfaces) {
      std::ifstream in("/sys/class/net/" + name + "/address");
      std::string text;
      if (in >> text) {
        // An address of zeros, as the loopback interface has, parses to 0 and is passed over like
        // unreadable text.
        if (std::uint64_t v = parse_hardware_address(text)) return v;
      }
    }
    return stand_in_hardware_address();
  }();
  return address;
}

MachineFacts machine_facts() {
  MachineFacts facts;
  struct utsname u {};
  if (::uname(&u) == 0) {
    facts.node = u.nodename;
    facts.system = u.sysname;
    facts.machine = u.machine;
  }
  if (facts.system.empty()) facts.system = "Linux";
  facts.hardware_address = hardware_address();
  return facts;
}

}  // namespace drovale::platform
