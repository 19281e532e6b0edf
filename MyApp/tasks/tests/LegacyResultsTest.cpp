// Result records of older result archives, written by an independent
// Python writer, read field by field and written back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/LegacyResults.h"

namespace {

TEST(LegacyResultsTest, EachVersionLoadsToItsFieldTableAndWritesBack)
{
    const UINT acp = GetACP();
    SetProcessACP(1252);
    TempDir dir;
    const std::string script = std::string(TVX_SOURCE_DIR) + "/MyApp/tasks/tests/legacy_results.py";
    ASSERT_EQ(0, RunTool("/usr/bin/python3 '" + script + "' '" + dir.Path() + "'"));
    for (uint32_t version : {0x35030007u, 0x35030008u, 0x3A000008u, 0x3B000102u}) {
        for (bool wide : {true, false}) {
            char name[40];
            std::snprintf(name, sizeof name, "%08X_%s.bin", version, wide ? "wide" : "narrow");
            SCOPED_TRACE(name);
            const std::vector<unsigned char> bytes = ReadFileBytes(dir.Join(name));
            ASSERT_FALSE(bytes.empty());
            CLegacyArchive ar(bytes.data(), bytes.size(), wide);
            tagSYNC_ITEM task;
            ReadLegacyResultRecord(ar, &task, version);
            EXPECT_EQ(0xEE, ar.ReadU8()) << "record consumed exactly";
            EXPECT_EQ(0x89ABCDEFu, task.ftLast.dwLowDateTime);
            EXPECT_EQ(0x01D00000u, task.ftLast.dwHighDateTime);
            EXPECT_EQ(45000.25, task.Schedule.dNextStartTime);
            EXPECT_EQ(7, task.Schedule.wRunCount);
            EXPECT_EQ(12, task.Statistics.nOK);
            EXPECT_EQ(3, task.Statistics.nFail);
            EXPECT_EQ(1235u, task.dwLastError);
            EXPECT_EQ(0x01CF000011223344ull, task.ftLastFullBack);
            const bool hasText = version > 0x35030007, hasTotals = version >= 0x3A000008;
            EXPECT_EQ(hasText ? std::u16string(u"Zugriff verweigert \u00e9") : std::u16string(),
                      std::u16string(task.szLastError));
            EXPECT_EQ(hasTotals ? 1 : 0, reinterpret_cast<const uint8_t*>(&task.guid)[0]);
            EXPECT_EQ(hasTotals ? 41 : 0, task.nPrevCount);
            EXPECT_EQ(hasTotals ? 42 : 0, task.nPrevCountThreshold);
            EXPECT_EQ(hasTotals ? 0x123456789ull : 0, task.uPrevCountSize);
            EXPECT_EQ(hasTotals ? 0xABCDEF012ull : 0, task.uPrevCountSize2);

            // Written in the current form and read again: equal fields.
            CLegacyArchive out(true);
            WriteLegacyResultRecord(out, &task);
            CLegacyArchive back(out.Bytes().data(), out.Bytes().size(), true);
            tagSYNC_ITEM again;
            ReadLegacyResultRecord(back, &again, LEGACY_ARCHIVE_VERSION);
            EXPECT_EQ(0u, back.Remaining());
            EXPECT_EQ(task.ftLastFullBack, again.ftLastFullBack);
            EXPECT_EQ(std::u16string(task.szLastError), std::u16string(again.szLastError));
            EXPECT_EQ(0, std::memcmp(&task.guid, &again.guid, sizeof task.guid));
            EXPECT_EQ(task.nPrevCount, again.nPrevCount);
            EXPECT_EQ(task.uPrevCountSize2, again.uPrevCountSize2);
            EXPECT_EQ(task.Statistics.nFail, again.Statistics.nFail);

            // Any cut of the record fails cleanly.
            for (size_t cut = 0; cut + 1 < bytes.size(); cut += 3) {
                CLegacyArchive shortAr(bytes.data(), cut, wide);
                tagSYNC_ITEM scratch;
                EXPECT_THROW(ReadLegacyResultRecord(shortAr, &scratch, version), CLegacyArchiveError) << cut;
            }
        }
    }
    SetProcessACP(acp);
}

}  // namespace
