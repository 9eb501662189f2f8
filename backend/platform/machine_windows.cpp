#include "backend/platform/machine.hpp"

#include "backend/platform/wide.hpp"

#include <algorithm>
#include <system_error>
#include <tuple>
#include <vector>

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

namespace drovale::platform {

std::uint64_t hardware_address() {
  static const std::uint64_t address = [] {
    // The adapters' own list, as /sys/class/net is on Linux: those of a wired or wireless
    // network first, then by name (a GUID that stays with the adapter), so the choice does not
    // change with the order Windows lists them in or with which one is connected.
    std::vector<std::tuple<bool, std::string, std::uint64_t>> interfaces;  // (not a network card, name, address)
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer.resize(size);
      rc = GetAdaptersAddresses(AF_UNSPEC,
                                GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                    GAA_FLAG_SKIP_DNS_SERVER,
                                nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc == NO_ERROR) {
      for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->PhysicalAddressLength != 6) continue;
        std::uint64_t v = 0;
        for (ULONG i = 0; i < 6; ++i) v = (v << 8) | a->PhysicalAddress[i];
        if (v == 0) continue;
        const bool card = a->IfType == IF_TYPE_ETHERNET_CSMACD || a->IfType == IF_TYPE_IEEE80211;
        interfaces.emplace_back(!card, a->AdapterName ? a->AdapterName : "", v);
      }
    }
    std::sort(interfaces.begin(), interfaces.end());
    return interfaces.empty() ? stand_in_hardware_address() : std::get<2>(interfaces.front());
  }();
  return address;
}

MachineFacts machine_facts() {
  MachineFacts facts;
  facts.system = "Windows";
  // The DNS host name, as the network knows the computer (not the upper-case NetBIOS name).
  DWORD n = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
  if (n > 0) {
    std::wstring name(n, L'\0');
    if (GetComputerNameExW(ComputerNameDnsHostname, name.data(), &n)) {
      name.resize(n);
      try {
        facts.node = from_wide(name);
      } catch (const std::system_error&) {
        // Not valid UTF-16: the node name cannot be told.
      }
    }
  }
  // The machine's own processor, also for a program run in emulation, named as Windows names it
  // in PROCESSOR_ARCHITECTURE.
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: facts.machine = "AMD64"; break;
    case PROCESSOR_ARCHITECTURE_ARM64: facts.machine = "ARM64"; break;
    case PROCESSOR_ARCHITECTURE_INTEL: facts.machine = "x86"; break;
    case PROCESSOR_ARCHITECTURE_ARM: facts.machine = "ARM"; break;
    case PROCESSOR_ARCHITECTURE_IA64: facts.machine = "IA64"; break;
    default: break;
  }
  facts.hardware_address = hardware_address();
  return facts;
}

}  // namespace drovale::platform
