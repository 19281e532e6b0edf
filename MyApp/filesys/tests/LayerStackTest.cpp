// The layer stack: stages through staging files, their resume entries and
// the clean-up after each ending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSysBasic.h"
#include "filesys/SyncFileSysLayers.h"
#include "filesys/TempFileMngr.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }
bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A local layer that records its stages and can be told how to end.
class CProbeLayer final : public CSyncFileSysBasic {
public:
    struct Call {
        bool store;
        std::u16string source, target;
        int resume;
    };
    DWORD FetchFile(const WCHAR* s, const WCHAR* t, tagTRANSFER_INFO* i, int* r, int q) override
    {
        return Stage(false, s, t, i, r, q);
    }
    DWORD StoreFile(const WCHAR* s, const WCHAR* t, tagTRANSFER_INFO* i, int* r, int q) override
    {
        return Stage(true, s, t, i, r, q);
    }
    DWORD Stage(bool store, const WCHAR* s, const WCHAR* t, tagTRANSFER_INFO* i, int* r, int q)
    {
        calls.push_back({store, s, t, r ? *r : -1});
        if (failWith) {
            // A back-end that keeps what it got for the next attempt.
            WriteFileBytes(Utf8FromWide(t), "part", 4);
            if (r) *r = 1;
            const DWORD result = failWith;
            failWith = 0;
            return result;
        }
        const DWORD result = store ? CSyncFileSysBasic::StoreFile(s, t, i, r, q) : CSyncFileSysBasic::FetchFile(s, t, i, r, q);
        return endWith ? endWith : result;
    }
    std::vector<Call> calls;
    DWORD failWith = 0;
    DWORD endWith = 0;
};

class LayerStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTempFolderSettings(W(dir.Join("temp")).c_str(), 0);
        ASSERT_NE(0, SetupTempFolder());
        top->AddRef();   // kept by the test beside the stack's reference
        bottom->AddRef();
        ASSERT_EQ(1, stack->AddLayer(top, 0));
        ASSERT_EQ(1, stack->AddLayer(bottom, 1));
        top->SetSharedFileMngr(&mngr);
        ASSERT_EQ(0, RunTool("mkdir -p " + dir.Join("store")));
        source = dir.Join("source.bin");
        WriteFileBytes(source, "the plain bytes", 15);
        InitTransferInfo(&info);
        info.size = 15;
        info.taskId = 3;
        info.stageCode = TRANSFER_STAGE_FETCH;
    }
    void TearDown() override
    {
        EXPECT_EQ(0, stack->Release());
        EXPECT_EQ(0, top->Release());
        EXPECT_EQ(0, bottom->Release());
        SetTempFolderSettings(nullptr, 0);
        SetupTempFolder();
    }
    std::vector<std::string> StagingFiles()
    {
        std::string out;
        RunTool("ls -A " + dir.Join("temp") + "/*/ 2>/dev/null | grep -v '^_vti_cnf$' | grep -v ':$' | grep -v '^$'", &out);
        std::vector<std::string> files;
        for (size_t at = 0; at < out.size();) {
            const size_t end = out.find('\n', at);
            files.push_back(out.substr(at, end - at));
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return files;
    }

    TempDir dir;
    CSharedReadWriteFileMngr mngr;
    CProbeLayer* top = new CProbeLayer();
    CProbeLayer* bottom = new CProbeLayer();
    CSyncFileSysLayers* stack = new CSyncFileSysLayers();
    std::string source;
    tagTRANSFER_INFO info;
};

TEST_F(LayerStackTest, LayersAreAddedOnceAndTheBaseTakesTheOtherOperations)
{
    EXPECT_EQ(top, stack->GetTopLayer());
    EXPECT_EQ(bottom, stack->GetBottomLayer());
    EXPECT_EQ(1, stack->AddLayer(top, 0));   // already there: no second layer
    EXPECT_EQ(bottom, stack->GetBottomLayer());
    EXPECT_EQ(0, stack->AddLayer(nullptr, 1));
    EXPECT_EQ(FILESYS_LAYER_STACK, stack->GetFileSysType());
    EXPECT_EQ(static_cast<DWORD>(E_NOTIMPL), stack->VerifyFile(u"a", u"b", nullptr, nullptr, 1));
    // The base answers what is not a transfer; both layers are asked for sizes.
    const std::u16string folder = W(dir.Join("store/made"));
    EXPECT_EQ(0u, stack->MakeFolder(folder.c_str()));
    EXPECT_TRUE(Exists(folder));
    ULONGLONG work = 0;
    stack->GetStoreTransferSize(100, &work, 0);
    EXPECT_EQ(200u, work);

    CSyncFileSysLayers* empty = new CSyncFileSysLayers();
    EXPECT_EQ(nullptr, empty->GetTopLayer());
    EXPECT_EQ(nullptr, empty->GetBottomLayer());
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), empty->FetchFile(u"a", u"b", nullptr, nullptr, 1));
    EXPECT_EQ(u'\\', empty->GetPathSeparator());
    EXPECT_EQ(0, empty->Release());
}

TEST_F(LayerStackTest, StoreAndFetchPassEveryStageAndLeaveNoStagingFile)
{
    const std::u16string stored = W(dir.Join("store/s.bin"));
    int resume = 0;
    info.stageCode = TRANSFER_STAGE_STORE;
    EXPECT_EQ(0u, stack->StoreFile(W(source).c_str(), stored.c_str(), &info, &resume, 1));
    ASSERT_EQ(1u, top->calls.size());
    ASSERT_EQ(1u, bottom->calls.size());
    EXPECT_EQ(W(source), top->calls[0].source);
    EXPECT_EQ(top->calls[0].target, bottom->calls[0].source);   // the staging file between them
    EXPECT_EQ(stored, bottom->calls[0].target);
    EXPECT_EQ(TRANSFER_STAGE_STORE, info.stageCode);   // given back
    EXPECT_TRUE(StagingFiles().empty());
    EXPECT_EQ(0u, mngr.TempResumeCount());

    info.stageCode = TRANSFER_STAGE_FETCH;
    const std::u16string back = W(dir.Join("back.bin"));
    EXPECT_EQ(0u, stack->FetchFile(stored.c_str(), back.c_str(), &info, &resume, 1));
    ASSERT_EQ(2u, bottom->calls.size());
    EXPECT_EQ(stored, bottom->calls[1].source);
    EXPECT_EQ(back, top->calls[1].target);
    EXPECT_EQ(0, RunTool("cmp -s " + source + " " + Utf8FromWide(back)));
    EXPECT_TRUE(StagingFiles().empty());

    // With the top layer off a fetch runs the bottom layer straight into
    // the local path; a store still passes every layer.
    EXPECT_EQ(1, stack->EnableTopLayer(0));
    const std::u16string raw = W(dir.Join("raw.bin"));
    EXPECT_EQ(0u, stack->FetchFile(stored.c_str(), raw.c_str(), &info, &resume, 1));
    EXPECT_EQ(2u, top->calls.size());
    EXPECT_EQ(raw, bottom->calls.back().target);
    EXPECT_EQ(0u, stack->StoreFile(W(source).c_str(), stored.c_str(), &info, &resume, 1));
    EXPECT_EQ(3u, top->calls.size());
    EXPECT_EQ(0, stack->EnableTopLayer(1));
}

TEST_F(LayerStackTest, AFailedBottomStageKeepsItsStagingFileAndResumesNextTime)
{
    const std::u16string stored = W(dir.Join("store/f.bin"));
    int resume = 0;
    ASSERT_EQ(0u, bottom->StoreFile(W(source).c_str(), stored.c_str(), nullptr, &resume, 1));
    bottom->calls.clear();

    bottom->failWith = TRANSFER_CANCELLED;
    const std::u16string back = W(dir.Join("back.bin"));
    EXPECT_EQ(TRANSFER_CANCELLED, stack->FetchFile(stored.c_str(), back.c_str(), &info, &resume, 1));
    EXPECT_EQ(1, resume);
    EXPECT_TRUE(top->calls.empty());   // the chain ended at the bottom
    const std::u16string staging = bottom->calls[0].target;
    EXPECT_TRUE(Exists(staging));
    EXPECT_EQ(1u, StagingFiles().size());
    EXPECT_EQ(1, mngr.CheckTempResume(staging.c_str(), stored.c_str(), static_cast<DWORD>(TRANSFER_STAGE_FETCH + 1)));
    EXPECT_FALSE(Exists(back));

    // The next fetch resumes the bottom stage, then decodes into place.
    EXPECT_EQ(0u, stack->FetchFile(stored.c_str(), back.c_str(), &info, &resume, 1));
    ASSERT_EQ(2u, bottom->calls.size());
    EXPECT_EQ(1, bottom->calls[1].resume);
    EXPECT_EQ(staging, bottom->calls[1].target);
    EXPECT_EQ(0, RunTool("cmp -s " + source + " " + Utf8FromWide(back)));
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(0u, mngr.TempResumeCount());
}

TEST_F(LayerStackTest, ACompletedStageIsSkippedOnTheNextAttempt)
{
    const std::u16string stored = W(dir.Join("store/g.bin"));
    info.stageCode = TRANSFER_STAGE_STORE;
    bottom->failWith = ERROR_NETWORK_BUSY;
    int resume = 0;
    EXPECT_EQ(ERROR_NETWORK_BUSY, stack->StoreFile(W(source).c_str(), stored.c_str(), &info, &resume, 1));
    EXPECT_EQ(1u, top->calls.size());
    EXPECT_EQ(2u, mngr.TempResumeCount());   // the done top stage and the resumable bottom one

    EXPECT_EQ(0u, stack->StoreFile(W(source).c_str(), stored.c_str(), &info, &resume, 1));
    EXPECT_EQ(1u, top->calls.size());   // not encoded again
    ASSERT_EQ(2u, bottom->calls.size());
    EXPECT_EQ(1, bottom->calls[1].resume);
    EXPECT_EQ(0, RunTool("cmp -s " + source + " " + Utf8FromWide(stored)));
    EXPECT_TRUE(StagingFiles().empty());
    EXPECT_EQ(0u, mngr.TempResumeCount());
}

TEST_F(LayerStackTest, AStoreEndingInAWrongPasswordRemovesEveryStagingFile)
{
    const std::u16string stored = W(dir.Join("store/p.bin"));
    bottom->endWith = TRANSFER_WRONG_PASSWORD;
    int resume = 0;
    EXPECT_EQ(TRANSFER_WRONG_PASSWORD, stack->StoreFile(W(source).c_str(), stored.c_str(), &info, &resume, 1));
    EXPECT_EQ(2u, top->calls.size() + bottom->calls.size());
    EXPECT_FALSE(Exists(top->calls[0].target));
    EXPECT_TRUE(StagingFiles().empty());
    EXPECT_EQ(0u, mngr.TempResumeCount());
}

} // namespace
