#include "engine/VssHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/Kestranehroniser.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/wstr.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SyncItem.h"

namespace {

std::u16string FakeHelperFolder(const char* kind)
{
    return WideFromUtf8(std::string(TVX_VSS_FAKES) + "/" + kind + "/");
}

void VssProgress(void* context, uint64_t total, uint64_t done) { *static_cast<uint64_t*>(context) = done * 100 / total; }

struct FakeVssEnvironment {
    FakeVssEnvironment(const std::string& device, const std::string& writers)
    {
        ::setenv("TVX_FAKE_VSS_DEVICE", device.c_str(), 1);
        ::setenv("TVX_FAKE_VSS_WRITERS", writers.c_str(), 1);
    }
    ~FakeVssEnvironment()
    {
        ::unsetenv("TVX_FAKE_VSS_DEVICE");
        ::unsetenv("TVX_FAKE_VSS_WRITERS");
    }
};

}   // namespace

TEST(VssHelper, TheHelperIsChosenByTheSystemsVersion)
{
    const struct {
        DWORD major, minor;
        const char16_t* name;
    } rows[] = {{10, 0, u"KNVSC_WIN10.so"}, {6, 1, u"KNVSC_WIN8.so"}, {6, 3, u"KNVSC_WIN8.so"},
                {6, 0, u"KNVSC_VISTA.so"}, {5, 1, u"KNVSC_WS03.so"}, {5, 2, u"KNVSC_WS03.so"},
                {5, 0, nullptr},           {4, 0, nullptr}};
    for (const auto& r : rows) {
        const char16_t* name = VssHelperFileName(r.major, r.minor, true);
        EXPECT_EQ(r.name ? std::u16string(r.name) : std::u16string(u"none"), name ? std::u16string(name) : u"none")
            << r.major << "." << r.minor;
    }
}

TEST(VssHelper, ALongDevicePathComesThroughTheSecondAsk)
{
    FakeVssEnvironment env("/snapshots/volume", "System Writer");
    CVssHelper helper(FakeHelperFolder("long").c_str());
    ASSERT_EQ(1, helper.LoadVssHelper());
    uint64_t percent = 0;
    ASSERT_EQ(1, helper.OpenShadowCopy(u"/data", u"System Writer", &VssProgress, &percent));
    EXPECT_EQ(50u, percent);
    const std::u16string device = helper.GetShadowCopyDevice();
    EXPECT_GT(device.size() * 2, 520u);
    EXPECT_EQ(0u, device.rfind(u"/snapshots/volume/./.", 0));
    helper.CloseShadowCopy();
    EXPECT_EQ(nullptr, helper.GetShadowCopyDevice());

    HGLOBAL block = helper.ListVssWriters(u"/data");
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(u"System Writer", std::u16string(static_cast<const WCHAR*>(GlobalLock(block))));
    GlobalFree(block);
}

TEST(VssHelper, HelpersThatLackAnExportThrowOrAreMissing)
{
    FakeVssEnvironment env("/snapshots/volume", "");
    {
        CVssHelper helper(FakeHelperFolder("noclose").c_str());
        EXPECT_EQ(1, helper.LoadVssHelper()) << "the close export may be missing";
        EXPECT_EQ(1, helper.OpenShadowCopy(u"/data", nullptr, nullptr, nullptr));
        EXPECT_EQ(u"/snapshots/volume", std::u16string(helper.GetShadowCopyDevice()));
    }
    {
        CVssHelper helper(FakeHelperFolder("partial").c_str());
        EXPECT_EQ(0, helper.LoadVssHelper());
        EXPECT_EQ(0, helper.OpenShadowCopy(u"/data", nullptr, nullptr, nullptr));
    }
    {
        CVssHelper helper(FakeHelperFolder("throws").c_str());
        EXPECT_EQ(1, helper.LoadVssHelper());
        EXPECT_EQ(0, helper.OpenShadowCopy(u"/data", nullptr, nullptr, nullptr));
        EXPECT_EQ(nullptr, helper.ListVssWriters(u"/data"));
    }
    {
        TempDir empty;
        CVssHelper helper(WideFromUtf8(empty.Path() + "/").c_str());
        EXPECT_EQ(0, helper.LoadVssHelper());
        EXPECT_EQ(0, helper.OpenShadowCopy(u"/data", nullptr, nullptr, nullptr));
        EXPECT_EQ(nullptr, helper.ListVssWriters(u"/data"));
    }
}

TEST(VssHelper, AHelperOthersMayWriteIsNotLoaded)
{
    TempDir dir;
    ASSERT_EQ(0, RunTool("cp '" + std::string(TVX_VSS_FAKES) + "/long/KNVSC_WIN10.so' '" + dir.Path() +
                         "/' && chmod o+w '" + dir.Path() + "/KNVSC_WIN10.so'"));
    CVssHelper helper(WideFromUtf8(dir.Path() + "/").c_str());
    EXPECT_EQ(0, helper.LoadVssHelper());
    ASSERT_EQ(0, RunTool("chmod o-w '" + dir.Path() + "/KNVSC_WIN10.so'"));
    EXPECT_EQ(1, helper.LoadVssHelper());
}

// The engine with the helper of the program folder: a throwing or missing
// helper leaves the run on the live files.
TEST(VssHelper, TheEnginesSnapshotFailsCleanlyWithAFailingHelper)
{
    FakeVssEnvironment env("/snapshots/volume", "");
    for (const char* kind : {"throws", "partial"}) {
        SCOPED_TRACE(kind);
        tagSYNC_ITEM task;
        task.VSS.bUseVolumeShadowCopy = 1;
        SafeCopyW(task.General.Side1.szRootPath, u"/data/", kSideRootSize);
        auto* engine = new CKestranehroniser(&task);
        CVssHelper helper(FakeHelperFolder(kind).c_str());
        engine->SetShadowCopyProvider(&helper);
        SafeCopyW(engine->GetSideContext(0)->szPath, u"/data/", kSidePathSize);
        EXPECT_EQ(0, engine->CreateShadowCopy(1));
        EXPECT_EQ(u"/data/", std::u16string(engine->GetSideContext(0)->szPath));
        engine->Release();
    }
}
