// Result records of older result archives, written by an independent
// Python writer, read field by field and written back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/LegacyResults.h"

namespace {

TEST(LegacyResultsTest, EachVersionLoadsToItsFieldTableAndWritesBack)
{
    const UINT acp = GetACP();
    // The narrow fixtures hold an é that converts correctly only under code page 1252. The setting
    // is process-wide and is put back after the loops.
    SetProcessACP(1252);
    TempDir dir;
    const std::string script = std::string(TVX_SOURCE_DIR) + "/MyApp/tasks/tests/legacy_results.py";
    ASSERT_EQ(0, RunTool("/usr/bin/python3 '" + script + "' '" + dir.Path() + "'"));
    // The first two versions lie on either side of the one that added the error text; the last two
    // carry the GUID and the totals as well.
    for (uint32_t version : {0x35030007u, 0x35030008u, 0x3A000008u, 0x3B000102u}) {
        for (bool wide : {true, false}) {
            char name[40];
            // Gives names such as 35030007_wide.bin, which must match those the script writes.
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
            // 45000.25 has an exact binary form, so comparing for equality works.
            EXPECT_EQ(45000.25, task.Schedule.dNextStartTime);
            EXPECT_EQ(7, task.Schedule.wRunCount);
            EXPECT_EQ(12, task.Statistics.nOK);
            EXPECT_EQ(3, task.Statistics.nFail);
            EXPECT_EQ(1235u, task.dwLastError);
            EXPECT_EQ(0x01CF000011223344ull, task.ftLastFullBack);
            // Fields that a version lacks must come out empty or zero, not be read from the bytes
            // that follow.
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
            // The writer knows only the current form, so a record read from an older version is
            // written with its missing fields as empty values and must return the same.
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
                // The loop bound leaves out the marker byte and the record's last byte, so even
                // the longest cut lacks part of the record. With 101 bytes the record has 100, and
                // cut stays at or below 99.
                CLegacyArchive shortAr(bytes.data(), cut, wide);
                tagSYNC_ITEM scratch;
                EXPECT_THROW(ReadLegacyResultRecord(shortAr, &scratch, version), CLegacyArchiveError) << cut;
            }
        }
    }
    SetProcessACP(acp);
}

}  // namespace

#include "tasks/TaskMngr.h"

namespace {

// Builds a task that the tests recognise by the first byte of its GUID. nOK serves as the payload:
// a source task gets a distinct number and a target task 0, so a changed value shows that a result
// was applied.
tagSYNC_ITEM* AddTask(CSyncGroup* group, uint8_t id, int32_t ok)
{
    auto* task = new tagSYNC_ITEM;
    reinterpret_cast<uint8_t*>(&task->guid)[0] = id;
    task->Statistics.nOK = ok;
    task->owner = group;
    CSyncGroup::InsertTask(group, task, -1);
    return task;
}

CSyncGroup* AddGroup(CTaskMngr& m, uint32_t type, const char16_t* name)
{
    auto* g = new CSyncGroup(type);
    // Stops one unit before the end of the array, so a long name does not overwrite the last unit.
    for (int i = 0; name[i] && i < kGroupNameSize - 1; ++i) g->name[i] = name[i];
    m.groups.push_back(g);
    return g;
}

// One archive holds either the user's groups or the service group, chosen by the last argument.
// Results are matched to tasks that already exist in the target; none are created from the
// archive.
TEST(LegacyResultsTest, ArchiveOfEachOwnerRoundTripsAndSkipsUnknownTasks)
{
    CTaskMngr source;
    CSyncGroup* def = AddGroup(source, GROUP_DEFAULT, u"");
    AddTask(def, 1, 11);
    AddTask(def, 2, 22)->iTaskKind = 1;   // not an ordinary task: left out
    AddTask(AddGroup(source, GROUP_NAMED, u"Work"), 3, 33);
    AddTask(AddGroup(source, GROUP_SERVICE, u"Service"), 4, 44);
    AddTask(def, 5, 55);

    // The direction depends on the archive: one built without data is written to, one built over
    // bytes is read from.
    CLegacyArchive user(true);
    SerializeLegacyResults(&source, user, 0);
    CLegacyArchive service(true);
    SerializeLegacyResults(&source, service, 1);

    // The target lacks task 1: its entry is consumed, the later ones apply.
    CTaskMngr target;
    CSyncGroup* tdef = AddGroup(target, GROUP_DEFAULT, u"");
    tagSYNC_ITEM* t2 = AddTask(tdef, 2, 0);
    tagSYNC_ITEM* t5 = AddTask(tdef, 5, 0);
    tagSYNC_ITEM* t3 = AddTask(AddGroup(target, GROUP_NAMED, u"Work"), 3, 0);
    tagSYNC_ITEM* t4 = AddTask(AddGroup(target, GROUP_SERVICE, u"Service"), 4, 0);
    CLegacyArchive in(user.Bytes().data(), user.Bytes().size(), true);
    SerializeLegacyResults(&target, in, 0);
    // Nothing may remain, although the entry of task 1 had no target.
    EXPECT_EQ(0u, in.Remaining());
    // Task 2 exists in the target but was left out when writing, because of its iTaskKind, so its
    // 0 stays.
    EXPECT_EQ(0, t2->Statistics.nOK);
    // Task 5 comes after the skipped entry in the same group, so its value is right only if that
    // entry was consumed at its full length.
    EXPECT_EQ(55, t5->Statistics.nOK);
    EXPECT_EQ(33, t3->Statistics.nOK);
    EXPECT_EQ(0, t4->Statistics.nOK) << "the user's archive leaves the service group out";
    CLegacyArchive in2(service.Bytes().data(), service.Bytes().size(), true);
    SerializeLegacyResults(&target, in2, 1);
    EXPECT_EQ(44, t4->Statistics.nOK);

    // Bad marker, newer version, and any cut fail cleanly.
    std::vector<uint8_t> bytes = user.Bytes();
    for (size_t cut = 0; cut < bytes.size(); cut += 5) {
        // A cut archive may already have changed some tasks before it throws. That does no harm
        // here, since the target's values are not checked again.
        CLegacyArchive shortAr(bytes.data(), cut, true);
        EXPECT_THROW(SerializeLegacyResults(&target, shortAr, 0), CLegacyArchiveError) << cut;
    }
    // The version follows the eight-byte marker with its low byte first, so bytes 8 and 11 are its
    // lowest and highest.
    bytes[8] = 0x03;
    bytes[11] = 0x3C;   // 0x3C000103
    CLegacyArchive newer(bytes.data(), bytes.size(), true);
    EXPECT_THROW(SerializeLegacyResults(&target, newer, 0), CLegacyArchiveError);
    bytes[0] = 'X';
    CLegacyArchive alien(bytes.data(), bytes.size(), true);
    EXPECT_THROW(SerializeLegacyResults(&target, alien, 0), CLegacyArchiveError);
}

}  // namespace

#include "platform/codepage.h"

namespace {

TEST(LegacyResultsTest, ResultArchiveFileIsReplacedOnlyByACompleteOne)
{
    TempDir dir;
    CTaskMngr m;
    AddTask(AddGroup(m, GROUP_DEFAULT, u""), 7, 70);
    // Only the project's path is passed on. The result archive lies beside it under the same base
    // name, with the extension kns.
    const std::u16string project = WideFromUtf8(dir.Join("proj.qmvr"));
    // Set beforehand, so that the 0 expected after saving shows that a successful save clears it.
    m.SetResultsModified(0, 1);
    ASSERT_EQ(1, m.SaveLegacyResultFile(project.c_str(), 0));
    EXPECT_EQ(0, m.IsResultsModified(0));
    const std::vector<unsigned char> saved = ReadFileBytes(dir.Join("proj.kns"));
    // Guards the comparison below, which reads eight bytes.
    ASSERT_GT(saved.size(), 8u);
    // Seven characters and the literal's terminating zero make up the eight bytes.
    EXPECT_EQ(0, std::memcmp(saved.data(), "VYK_FDS", 8));

    CTaskMngr back;
    // The task must exist with the same GUID before the load, because the archive only fills in
    // results.
    tagSYNC_ITEM* t = AddTask(AddGroup(back, GROUP_DEFAULT, u""), 7, 0);
    ASSERT_EQ(1, back.LoadLegacyResultFile(project.c_str(), 0));
    EXPECT_EQ(70, t->Statistics.nOK);

    // A write that cannot complete (the file-size limit stops it halfway)
    // leaves the old archive as it was.
    m.groups[0]->tasks[0]->Statistics.nOK = 71;
    {
        // The limit applies to this block alone and has to end with it, or later writes such as
        // the damaged archive below would be stopped too. nOK was changed to 71 first, so a new
        // archive would differ from the old one.
        FileSizeLimit limit(saved.size() / 2);
        EXPECT_EQ(0, m.SaveLegacyResultFile(project.c_str(), 0));
    }
    // Compares the whole contents, so a shortened or partly overwritten file would be noticed.
    EXPECT_EQ(saved, ReadFileBytes(dir.Join("proj.kns")));

    // A damaged archive fails the load; a missing one too.
    std::vector<unsigned char> cut(saved.begin(), saved.end() - 3);
    // Three bytes are missing at the end, which leaves the marker intact: the load has to notice
    // the damage in the records themselves and return 0.
    ASSERT_TRUE(WriteFileBytes(dir.Join("proj.kns"), cut.data(), cut.size()));
    EXPECT_EQ(0, back.LoadLegacyResultFile(project.c_str(), 0));
    const std::u16string missing = WideFromUtf8(dir.Join("none.qmvr"));
    EXPECT_EQ(0, back.LoadLegacyResultFile(missing.c_str(), 0));
}

}  // namespace
