#include "engine/ShadowCopy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/SyncItem.h"

namespace {

// Records what the engine asks of the snapshot binding.
class FakeProvider final : public IShadowCopyProvider {
public:
    int OpenShadowCopy(const WCHAR* volume, const WCHAR*, SHADOW_COPY_PROGRESS progress, void* context) override
    {
        volumes.push_back(volume);
        if (progress) progress(context, 10, 10);
        ++open;
        return succeed;
    }
    const WCHAR* GetShadowCopyDevice() override { return device.empty() ? nullptr : device.c_str(); }
    void CloseShadowCopy() override { ++closed; }

    int succeed = 1;
    std::u16string device = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7";
    std::vector<std::u16string> volumes;
    int open = 0;
    int closed = 0;
};

struct ShadowTask {
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    FakeProvider provider;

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
    EXPECT_EQ(t.provider.device + u"\\Data", t.Side1Path());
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
    EXPECT_NE(u"D:\\Data", t.Side1Path());

    t.engine->ReleaseShadowCopy(0);
    EXPECT_EQ(1, t.provider.closed);
    EXPECT_EQ(u"D:\\Data", t.Side1Path());
    EXPECT_EQ(7, t.engine->GetSideContext(0)->iRootLength);

    t.engine->ReleaseShadowCopy(0);   // nothing in use: nothing happens
    EXPECT_EQ(1, t.provider.closed);
}

TEST(ShadowCopy, AForcedReleaseDropsEveryReference)
{
    ShadowTask t(u"\\\\server\\share\\Data");
    ASSERT_EQ(1, t.engine->CreateShadowCopy(0));
    EXPECT_EQ(u"\\\\server\\share\\", t.provider.volumes[0]);
    t.engine->CreateShadowCopy(0);
    t.engine->CreateShadowCopy(0);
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
    auto* engine = new CKestranehroniser(&task);
    SafeCopyW(engine->GetSideContext(0)->szPath, root.c_str(), kSidePathSize);
    EXPECT_EQ(0, engine->CreateShadowCopy(1));
    EXPECT_EQ(root, std::u16string(engine->GetSideContext(0)->szPath));
    engine->Release();
}
