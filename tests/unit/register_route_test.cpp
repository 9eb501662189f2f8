// The machine fingerprint of client registration.
#include "backend/modules/settings/register_route.hpp"

#include <gtest/gtest.h>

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
