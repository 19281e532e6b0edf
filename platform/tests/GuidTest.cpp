// New identities: random, version 4 with the standard variant.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/system.h"

TEST(CoCreateGuid, EachIdentityIsNewAndOfVersionFour)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        GUID g{};
        ASSERT_EQ(S_OK, CoCreateGuid(&g));
        // The version sits in the top four bits, so 0x4A3C passes and 0x1A3C fails.
        EXPECT_EQ(0x4000, g.Data3 & 0xF000);
        EXPECT_EQ(0x80, g.Data4[0] & 0xC0);
        // The raw 16 bytes are the key, so a repeated identity leaves the set short of 1000.
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(1000u, seen.size());
    EXPECT_EQ(E_FAIL, CoCreateGuid(nullptr));
}
