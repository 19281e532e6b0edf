// The kinds the picker lists for the masks its callers pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "browseui/TargetPickerDialog.h"
#include "tasks/SideKinds.h"

namespace {

std::vector<DWORD> Rows(DWORD mask)
{
    DWORD codes[32];
    const int n = PickerKindRows(mask, codes, 32);
    return std::vector<DWORD>(codes, codes + n);
}

}   // namespace

TEST(PickerKinds, MasksListTheTableRowsTheyName)
{
    const std::vector<DWORD> all = {0, 0x400, 0x20, 0x100, 0x20000, 0x200000, 0x1, 0x40, 0x80,
                                    0x200, 0x2000, 0x4000, 0x1000, 0x800, 0x80000, 0x8000, 0x2, 0x4};
    struct Case {
        DWORD mask;
        std::vector<DWORD> without;
    } cases[] = {
        {0x3FFFFF, {}},
        {0x3EFFF9, {0x2, 0x4}},          // the Backup page: no mail stores, no cloud RAID
        {0x3EFFD9, {0x2, 0x4, 0x20}},    // nor a zip file
        {0, {0x400, 0x20, 0x100, 0x20000, 0x200000, 0x1, 0x40, 0x80, 0x200, 0x2000, 0x4000, 0x1000, 0x800, 0x80000,
             0x8000, 0x2, 0x4}},         // the local folder always
    };
    for (const Case& c : cases) {
        std::vector<DWORD> expected;
        for (DWORD k : all)
            if (std::find(c.without.begin(), c.without.end(), k) == c.without.end()) expected.push_back(k);
        EXPECT_EQ(expected, Rows(c.mask)) << std::hex << c.mask;
    }
    // Cloud RAID has a page but no row.
    const std::vector<DWORD> rows = Rows(0xFFFFFFFF);
    EXPECT_EQ(rows.end(), std::find(rows.begin(), rows.end(), static_cast<DWORD>(SIDE_RAID)));
}

TEST(PickerKinds, WebDownloadOnlyWhereTheMachineAllowsIt)
{
    const std::vector<DWORD> without = Rows(PickerAllowedKinds(0x3FFFF9, false));
    EXPECT_EQ(without.end(), std::find(without.begin(), without.end(), static_cast<DWORD>(SIDE_WEB_DOWNLOAD)));
    const std::vector<DWORD> with = Rows(PickerAllowedKinds(0x3FFFF9, true));
    EXPECT_NE(with.end(), std::find(with.begin(), with.end(), static_cast<DWORD>(SIDE_WEB_DOWNLOAD)));
    EXPECT_EQ(without.size() + 1, with.size());
}
