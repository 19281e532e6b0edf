/*
 * Checks that an engine reads its source side through a volume snapshot and returns to the live
 * path afterwards. Most tests put a recording provider in place of the system's one and set up the
 * side's path by hand, so they need no real volume. CreateShadowCopy opens the snapshot for the
 * first holder, counts further ones and moves the side's root to the snapshot; ReleaseShadowCopy
 * undoes this at the last release. The later tests use the system's provider on a plain folder and
 * on a mounted btrfs volume, and the check for files held open.
 */
#include "engine/ShadowCopy.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/wstr.h"
#include "support/BtrfsVolume.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"
#include "tasks/SyncItem.h"

namespace {

// Records what the engine asks of the snapshot binding.
class FakeProvider final : public IShadowCopyProvider {
public:
    // Answers with succeed, so a test can make the snapshot fail. Failed calls are recorded too,
    // which lets a test tell "asked and refused" from "not asked".
    int OpenShadowCopy(const WCHAR* volume, const WCHAR*, SHADOW_COPY_PROGRESS progress, void* context) override
    {
        volumes.push_back(volume);
        // Reports completion straight away, so a progress callback passed by the engine is
        // exercised as well.
        if (progress) progress(context, 10, 10);
        ++open;
        return succeed;
    }
    const WCHAR* GetShadowCopyDevice() override { return device.empty() ? nullptr : device.c_str(); }
    void CloseShadowCopy() override { ++closed; }

    int succeed = 1;
    // Has no trailing backslash; the engine appends the part of the root after the volume, which
    // starts with one.
    std::u16string device = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7";
    std::vector<std::u16string> volumes;
    int open = 0;
    int closed = 0;
};

struct ShadowTask {
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    FakeProvider provider;

    // Stands in for InitFileSystems, which these tests do not call: the root goes into both the
    // task and the side's context, with its length in UTF-16 units.
    ShadowTask(const char16_t* folder1, DWORD type1 = SIDE_LOCAL, DWORD type2 = SIDE_LOCAL)
    {
        task.VSS.bUseVolumeShadowCopy = 1;
        task.General.Side1.dwFileSys = type1;
        task.General.Side2.dwFileSys = type2;
        SafeCopyW(task.General.Side1.szRootPath, folder1, kSideRootSize);
        engine = new CKestranehroniser(&task);
        engine->SetShadowCopyProvider(&provider);
        SafeCopyW(engine->GetSideContext(0)->szPath, folder1, kSidePathSize);
        engine->GetSideContext(0)->iRootLength = static_cast<int32_t>(std::u16string(folder1).size());
    }
    // Runs before the members are destroyed, so the engine is released while the task and provider
    // it points to still exist.
    ~ShadowTask() { engine->Release(); }
    std::u16string Side1Path() { return engine->GetSideContext(0)->szPath; }
};

} // namespace

TEST(ShadowCopy, ADriveSideIsReadThroughTheSnapshotsDevicePath)
{
    ShadowTask t(u"D:\\Data");
    ASSERT_EQ(1, t.engine->CreateShadowCopy(1));
    ASSERT_EQ(1u, t.provider.volumes.size());
    EXPECT_EQ(u"D:", t.provider.volumes[0]);
    // "D:\Data" is split into the volume "D:" and the rest "\Data", and the rest is put behind the
    // device path.
    EXPECT_EQ(t.provider.device + u"\\Data", t.Side1Path());
    // The length has to follow the new root, as code that cuts the root off a full path would
    // otherwise cut at the wrong place.
    EXPECT_EQ(static_cast<int32_t>(t.Side1Path().size()), t.engine->GetSideContext(0)->iRootLength);
    EXPECT_EQ(RUN_STATUS_SHADOW_COPY, t.task.dwStatus);
}

TEST(ShadowCopy, TheLastReleaseClosesTheSnapshotAndPutsTheRootBack)
{
    ShadowTask t(u"D:\\Data");
    ASSERT_EQ(1, t.engine->CreateShadowCopy(0));
    ASSERT_EQ(1, t.engine->CreateShadowCopy(0));
    EXPECT_EQ(1, t.provider.open);   // the second call only counts
    EXPECT_EQ(2, t.engine->GetShadowCopyRefs());

    t.engine->ReleaseShadowCopy(0);
    EXPECT_EQ(0, t.provider.closed);
    // One of two holders is left, so the side must still point into the snapshot.
    EXPECT_NE(u"D:\\Data", t.Side1Path());

    t.engine->ReleaseShadowCopy(0);
    EXPECT_EQ(1, t.provider.closed);
    EXPECT_EQ(u"D:\\Data", t.Side1Path());
    // The old length comes back with the path: "D:\Data" has 7 characters.
    EXPECT_EQ(7, t.engine->GetSideContext(0)->iRootLength);

    t.engine->ReleaseShadowCopy(0);   // nothing in use: nothing happens
    EXPECT_EQ(1, t.provider.closed);
}

TEST(ShadowCopy, AForcedReleaseDropsEveryReference)
{
    ShadowTask t(u"\\\\server\\share\\Data");
    ASSERT_EQ(1, t.engine->CreateShadowCopy(0));
    // For a network path the volume is server and share with a closing backslash, unlike the bare
    // "D:" of a drive.
    EXPECT_EQ(u"\\\\server\\share\\", t.provider.volumes[0]);
    t.engine->CreateShadowCopy(0);
    t.engine->CreateShadowCopy(0);
    // Three holders are dropped by one call, and the snapshot is closed once, not three times.
    t.engine->ReleaseShadowCopy(1);
    EXPECT_EQ(1, t.provider.closed);
    EXPECT_EQ(0, t.engine->GetShadowCopyRefs());
    EXPECT_EQ(u"\\\\server\\share\\Data", t.Side1Path());
}

TEST(ShadowCopy, NoSnapshotIsAskedForWithoutALocalSourceOrTheOption)
{
    {
        ShadowTask t(u"/remote/a", SIDE_SFTP, SIDE_S3);
        EXPECT_EQ(0, t.engine->CreateShadowCopy(0));
        EXPECT_TRUE(t.provider.volumes.empty());
    }
    {
        // 1-to-2 with a remote side 1: the source is not local.
        ShadowTask t(u"/remote/a", SIDE_SFTP, SIDE_LOCAL);
        EXPECT_EQ(0, t.engine->CreateShadowCopy(0));
        EXPECT_TRUE(t.provider.volumes.empty());
    }
    // Built without ShadowTask, whose constructor turns the option on.
    tagSYNC_ITEM task;   // bUseVolumeShadowCopy 0
    SafeCopyW(task.General.Side1.szRootPath, u"D:\\Data", kSideRootSize);
    auto* engine = new CKestranehroniser(&task);
    FakeProvider provider;
    engine->SetShadowCopyProvider(&provider);
    EXPECT_EQ(0, engine->CreateShadowCopy(0));
    EXPECT_TRUE(provider.volumes.empty());
    engine->Release();
}

TEST(ShadowCopy, AFailedSnapshotIsClosedAndTheRunReadsTheLiveFiles)
{
    ShadowTask t(u"D:\\Data");
    t.provider.succeed = 0;
    EXPECT_EQ(0, t.engine->CreateShadowCopy(1));
    // The provider is closed even though opening failed, so whatever it had set up by then is
    // released. No reference is counted, and no later release is owed.
    EXPECT_EQ(1, t.provider.closed);
    EXPECT_EQ(0, t.engine->GetShadowCopyRefs());
    EXPECT_EQ(u"D:\\Data", t.Side1Path());
}

TEST(ShadowCopy, TheSystemProviderRefusesAVolumeWithoutSnapshots)
{
    TempDir dir;   // not btrfs, not LVM
    CVolumeSnapshotProvider provider;
    EXPECT_EQ(0, provider.OpenShadowCopy(WideFromUtf8(dir.Path()).c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), provider.GetLastErrorCode());
    EXPECT_EQ(nullptr, provider.GetShadowCopyDevice());

    tagSYNC_ITEM task;
    task.VSS.bUseVolumeShadowCopy = 1;
    const std::u16string root = WideFromUtf8(dir.Path() + "/");
    SafeCopyW(task.General.Side1.szRootPath, root.c_str(), kSideRootSize);
    // No provider is set on this engine, so it falls back to its own, which must refuse the folder
    // in the same way.
    auto* engine = new CKestranehroniser(&task);
    SafeCopyW(engine->GetSideContext(0)->szPath, root.c_str(), kSidePathSize);
    EXPECT_EQ(0, engine->CreateShadowCopy(1));
    EXPECT_EQ(root, std::u16string(engine->GetSideContext(0)->szPath));
    engine->Release();
}

namespace {

std::string ReadText(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(ShadowCopy, ABtrfsSideIsReadFromItsSnapshotUntilTheLastRelease)
{
    BtrfsVolume volume;
    ASSERT_TRUE(volume.mounted) << "needs btrfs-progs and a loop mount";
    const std::string data = volume.mountPoint + "/data";
    ::mkdir(data.c_str(), 0700);
    ASSERT_TRUE(WriteFileBytes(data + "/a.txt", "before", 6));
    TempDir target;

    tagSYNC_ITEM task;
    task.VSS.bUseVolumeShadowCopy = 1;
    SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(data).c_str(), kSideFolderSize);
    SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(target.Path()).c_str(), kSideFolderSize);
    auto* engine = new CKestranehroniser(&task);
    ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
    // Kept as InitFileSystems left it, to compare with after the last release.
    const std::u16string live = engine->GetSideContext(0)->szPath;

    ASSERT_EQ(1, engine->CreateShadowCopy(1));
    ASSERT_EQ(1u, volume.Snapshots().size());
    const std::string snapshot = Utf8FromWide(engine->GetSideContext(0)->szPath);
    // The path below the mount point is kept and placed under the snapshot's folder: /data becomes
    // /<snapshot>/data/ on the same volume.
    EXPECT_EQ(volume.mountPoint + "/" + volume.Snapshots()[0] + "/data/", snapshot);
    EXPECT_EQ(static_cast<int32_t>(WcsLen(engine->GetSideContext(0)->szPath)), engine->GetSideContext(0)->iRootLength);

    // Changes after the snapshot are not seen through it.
    ASSERT_TRUE(WriteFileBytes(data + "/a.txt", "after", 5));
    ASSERT_TRUE(WriteFileBytes(data + "/b.txt", "new", 3));
    EXPECT_EQ("before", ReadText(snapshot + "a.txt"));
    // A missing file reads as empty, and b.txt was written with three bytes, so empty means it is
    // not in the snapshot.
    EXPECT_TRUE(ReadFileBytes(snapshot + "b.txt").empty());

    ASSERT_EQ(1, engine->CreateShadowCopy(0));   // a second holder
    engine->ReleaseShadowCopy(0);
    // The first release leaves the snapshot on the volume; the second one deletes it.
    EXPECT_EQ(1u, volume.Snapshots().size());
    engine->ReleaseShadowCopy(0);
    EXPECT_TRUE(volume.Snapshots().empty());
    EXPECT_EQ(live, std::u16string(engine->GetSideContext(0)->szPath));
    engine->CloseFileSystems();
    engine->Release();
}

TEST(ShadowCopy, WithTheOpenFileCheckOnlyAFileHeldOpenForWritingAsksForASnapshot)
{
    TempDir one, two;
    ASSERT_TRUE(WriteFileBytes(one.Join("a.txt"), "text", 4));
    tagSYNC_ITEM task;
    task.General.iDirection = DIRECTION_1_TO_2;
    // The run direction is set by hand, as no queue starts this task.
    task.iRunDirection = DIRECTION_1_TO_2;
    task.VSS.bUseVolumeShadowCopy = 1;
    task.VSS.bVSSCheckOpen = 1;
    SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one.Path()).c_str(), kSideFolderSize);
    SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two.Path()).c_str(), kSideFolderSize);
    // Nothing is copied in either round, so a.txt is still missing on side 2 in the second one and
    // is again an item to copy.
    for (bool held : {false, true}) {
        SCOPED_TRACE(held);
        // A writer that shares nothing, as an editor saving the file.
        HANDLE writer = held ? CreateFileW(WideFromUtf8(one.Join("a.txt")).c_str(), GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr)
                             : INVALID_HANDLE_VALUE;
        if (held) ASSERT_NE(INVALID_HANDLE_VALUE, writer);
        auto* engine = new CKestranehroniser(&task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
        // The comparison has to come first: it finds the files to copy, and those are the ones
        // tested for being held open.
        ASSERT_EQ(1, engine->ListAndCompare()) << U8(task.szLastError);
        EXPECT_EQ(held ? 1 : 0, engine->IsShadowCopyNeeded());
        // The two answers are opposite. An open file settles the question, so the check is no
        // longer pending; without one it stays pending for files opened later in the run.
        EXPECT_EQ(held ? 0 : 1, engine->IsShadowCopyCheckPending());
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        engine->Release();
    }
}
