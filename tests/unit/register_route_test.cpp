// The machine fingerprint of client registration.
#include "backend/modules/settings/register_route.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <cstdlib>
#include <set>
#include <vector>

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>
#endif

namespace settings = drovale::settings;

TEST(Fingerprint, IsTheHeadOfSha256OverTheFourValues) {
  EXPECT_EQ(settings::fingerprint_of({"host-1", "Linux", "x86_64", 123456789}), "4454a9db63655eff58331428c918f44c");
  EXPECT_EQ(settings::fingerprint_of({"мой-пк", "Linux", "", 0}), "e49a301069bc01bb1b03587afaee9582");
}

TEST(Fingerprint, IsStableForThisMachine) {
  const auto facts = settings::machine_facts();
  EXPECT_FALSE(facts.system.empty());
  EXPECT_NE(facts.hardware_address, 0u);
  EXPECT_LT(facts.hardware_address, 1ull << 48);
  const std::string fp = settings::generate_fingerprint();
  EXPECT_EQ(fp.size(), 32u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(settings::generate_fingerprint(), fp);
  EXPECT_EQ(settings::fingerprint_of(facts), fp);
}

#if defined(_WIN32)
// The Windows facts against what the system says elsewhere: the processor in the environment
// Windows gives every process, the address among the adapters' own.
TEST(Fingerprint, WindowsFactsComeFromTheSystem) {
  const auto facts = settings::machine_facts();
  EXPECT_EQ(facts.system, "Windows");
  EXPECT_FALSE(facts.node.empty());

  // A program run in emulation sees its own processor in PROCESSOR_ARCHITECTURE and the
  // machine's in PROCESSOR_ARCHITEW6432.
  const char* native = std::getenv("PROCESSOR_ARCHITEW6432");
  if (!native) native = std::getenv("PROCESSOR_ARCHITECTURE");
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(facts.machine, native);

  std::set<std::uint64_t> addresses;
  ULONG size = 64 * 1024;
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &size), static_cast<ULONG>(NO_ERROR));
  for (auto* a = list; a; a = a->Next) {
    if (a->PhysicalAddressLength != 6) continue;
    std::uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = v << 8 | a->PhysicalAddress[i];
    if (v != 0) addresses.insert(v);
  }
  if (addresses.empty()) {
    EXPECT_TRUE(facts.hardware_address & 0x010000000000ull) << "a stand-in has the multicast bit";
  } else {
    EXPECT_TRUE(addresses.count(facts.hardware_address)) << std::hex << facts.hardware_address;
  }
}
#endif
