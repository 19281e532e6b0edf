#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "filesys/BeneathPath.h"
#include "filesys/CryptFile.h"
#include "filesys/SyncFileSysBasic.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

class CDeltaSink final : public IFileSysNotify {
public:
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override { records.push_back(*record); }
    std::vector<tagFILESYS_PROGRESS> records;
};

class LocalFileSys : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs_ = new CSyncFileSysBasic();
        ASSERT_EQ(1, fs_->LoadSettings(nullptr));
        fs_->SetEventSink(&sink_, 0);
    }
    void TearDown() override { fs_->Release(); }
    std::u16string W(const std::string& name) const { return WideFromUtf8(dir_.Join(name)); }
    std::string Make(const std::string& name, size_t size)
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 1000);
        EXPECT_TRUE(WriteFileBytes(dir_.Join(name), bytes.data(), bytes.size()));
        return dir_.Join(name);
    }
    TempDir dir_;
    CDeltaSink sink_;
    CSyncFileSysBasic* fs_ = nullptr;
};

} // namespace

TEST_F(LocalFileSys, BlockCopyForExactlyOneMebibyteAndWithoutARecord)
{
    for (bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord);
        sink_.records.clear();
        Make("src", 0x100000);
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        info.size = 0x100000;
        EXPECT_EQ(0u, fs_->StoreFile(W("src").c_str(), W("dst").c_str(), withRecord ? &info : nullptr, nullptr, 0));
        EXPECT_EQ(0, RunTool("cmp -s '" + dir_.Join("src") + "' '" + dir_.Join("dst") + "'"));
        ASSERT_FALSE(sink_.records.empty());
        // 1 MiB blocks: one moving record, and the closing one of the block copy.
        EXPECT_EQ(0x100000u, sink_.records.back().position);
        EXPECT_EQ(0u, sink_.records.back().delta);
        EXPECT_EQ(0x100000u, sink_.records[sink_.records.size() - 2].delta);
    }
}

TEST_F(LocalFileSys, ASourceHeldOpenForWritingIsStillCopied)
{
    Make("busy", 0x180000);
    HANDLE writer = CreateFileW(W("busy").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = 0x180000;
    EXPECT_EQ(0u, fs_->StoreFile(W("busy").c_str(), W("copy").c_str(), &info, nullptr, 1));
    CloseHandle(writer);
    EXPECT_EQ(0, RunTool("cmp -s '" + dir_.Join("busy") + "' '" + dir_.Join("copy") + "'"));
}

TEST_F(LocalFileSys, FoldersTakeTimesAndTheCurrentFolderIsAnswered)
{
    ASSERT_EQ(0u, fs_->MakeFolder(W("d").c_str()));
    const FILETIME when{0x12345670u, 0x01D5C000u};
    EXPECT_EQ(1, fs_->ChangeFileTime(W("d").c_str(), &when));
    FILETIME got{};
    EXPECT_EQ(1, fs_->QueryFileTime(W("d").c_str(), &got, nullptr));
    EXPECT_EQ(when.dwHighDateTime, got.dwHighDateTime);
    EXPECT_EQ(0, fs_->ChangeFileTime(W("missing").c_str(), &when));
    EXPECT_EQ(0, fs_->ChangeFileTime(W("d").c_str(), nullptr));

    WCHAR buffer[4096];
    EXPECT_EQ(0u, fs_->QueryCurrentFolder(buffer, 4096));
    EXPECT_EQ(u'/', buffer[0]);
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), fs_->QueryCurrentFolder(nullptr, 10));
    EXPECT_NE(0u, fs_->QueryCurrentFolder(buffer, 1));   // too small, never cut
    EXPECT_EQ(1, fs_->Flush());
    EXPECT_EQ(1, fs_->Connect());
    EXPECT_EQ(1, fs_->IsConnected());
    EXPECT_EQ(1, fs_->Disconnect());
}

TEST_F(LocalFileSys, RemoveFolderKeepsItsErrorAsTheLastCode)
{
    ASSERT_EQ(0u, fs_->MakeFolder(W("full").c_str()));
    ASSERT_EQ(0u, fs_->WriteFileData(W("full/x").c_str(), "x", 1, 1));
    EXPECT_EQ(ERROR_DIR_NOT_EMPTY, fs_->RemoveFolder(W("full").c_str()));
    EXPECT_EQ(ERROR_DIR_NOT_EMPTY, fs_->GetLastErrorCode());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, fs_->RenameFile(W("none").c_str(), W("other").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, fs_->GetLastErrorCode());
}

TEST_F(LocalFileSys, LogicalSizeOfAnEncryptedFileIsItsPlainSize)
{
    Make("plain", 12345);
    CCryptFile crypt;
    const std::u16string password = u"pw";
    ASSERT_EQ(1, crypt.SetPassword(0, password.c_str(), 4, nullptr, nullptr, 0));
    ASSERT_EQ(1, crypt.WriteCryptFile(W("plain").c_str(), W("sealed").c_str(), FALSE, nullptr, nullptr, nullptr));
    ULONGLONG size = 0;
    EXPECT_EQ(1, fs_->GetLogicalSize(W("sealed").c_str(), &size));
    EXPECT_EQ(12345u, size);
    EXPECT_EQ(0, fs_->GetLogicalSize(W("missing").c_str(), &size));
    EXPECT_EQ(12345u, size);   // unchanged
}

TEST_F(LocalFileSys, CopiesKeepThePermissionBits)
{
    // Both copy paths: below 1 MiB and the block copy.
    for (size_t size : {size_t(4096), size_t(0x180000)}) {
        for (mode_t mode : {mode_t(0755), mode_t(0700), mode_t(0640), mode_t(0444)}) {
            SCOPED_TRACE(testing::Message() << size << " " << std::oct << mode);
            const std::string src = Make("script", size);
            ASSERT_EQ(0, ::chmod(src.c_str(), mode));
            tagTRANSFER_INFO info;
            InitTransferInfo(&info);
            info.size = size;
            EXPECT_EQ(0u, fs_->StoreFile(W("script").c_str(), W("copy").c_str(), &info, nullptr, 1));
            struct stat st {};
            ASSERT_EQ(0, ::stat(dir_.Join("copy").c_str(), &st));
            EXPECT_EQ(mode, st.st_mode & 07777);
            EXPECT_EQ(0, RunTool("cmp -s '" + src + "' '" + dir_.Join("copy") + "'"));
            ::chmod(dir_.Join("copy").c_str(), 0644);
            ::chmod(src.c_str(), 0644);
        }
    }
}

namespace {

// Swaps the folder "d" of the running test for a link to the outside
// folder right after the side opened the folder it writes into.
std::string g_swapRoot, g_swapOutside;
int g_swaps = 0, g_swapAt = 1;
void SwapFolderForLink(const WCHAR*)
{
    const std::string d = g_swapRoot + "/d";
    if (++g_swaps != g_swapAt) return;
    EXPECT_EQ(0, ::rename(d.c_str(), (d + "-moved").c_str()));
    EXPECT_EQ(0, ::symlink(g_swapOutside.c_str(), d.c_str()));
}

} // namespace

// With its task's folder as write root, the side reaches every path it
// writes through a folder opened beneath that root: a link on the way
// refuses the write (1921), and a folder swapped for a link between that
// open and the write cannot steer the write outside; what lies outside
// keeps its bytes.
TEST_F(LocalFileSys, WritesBelowTheRootNeverGoThroughALink)
{
    TempDir outside;
    ASSERT_TRUE(WriteFileBytes(outside.Join("x.txt"), "outside", 7));
    ASSERT_EQ(0, ::mkdir(dir_.Join("d").c_str(), 0755));
    Make("d/x.txt", 10);
    Make("src", 100);
    fs_->SetWriteRoot(WideFromUtf8(dir_.Path()).c_str());
    auto outsideNames = [&] {
        std::string out;
        RunTool("cd '" + outside.Path() + "' && ls -A && cat x.txt", &out);
        return out;
    };
    const std::string before = outsideNames();
    const FILETIME old{0xD53E8000u, 0x01A8E79Fu};
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = 100;
    struct Write {
        const char* what;
        std::function<DWORD()> run;
        const char* lands;   // where the write arrives with the swap (in d-moved)
        int swapAt = 1;      // after which of the write's opens (a rename opens two folders)
    };
    const std::vector<Write> writes = {
        {"write", [&] { return fs_->WriteFileData(W("d/new.txt").c_str(), "new", 3, 1); }, "new.txt"},
        {"store", [&] { return fs_->StoreFile(W("src").c_str(), W("d/stored.txt").c_str(), &info, nullptr, 1); }, "stored.txt"},
        {"folder", [&] { return fs_->MakeFolder(W("d/sub").c_str()); }, "sub"},
        {"tree", [&] { return fs_->MakeFolderTree(W("d/t1/t2").c_str(), 0, 0, 0); }, "t1/t2"},
        {"rename", [&] { return fs_->RenameFile(W("d/x.txt").c_str(), W("d/y.txt").c_str()); }, "y.txt", 2},
        {"time", [&] { return fs_->ChangeFileTime(W("d/x.txt").c_str(), &old) ? 0u : GetLastError(); }, "x.txt"},
        {"remove", [&] { return fs_->RemoveFile(W("d/x.txt").c_str(), 0, 0); }, nullptr},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.what);
        RunTool("cd '" + dir_.Path() + "' && rm -rf d d-moved && mkdir d && printf 0123456789 > d/x.txt");
        // A link already on the way: refused, nothing written.
        ASSERT_EQ(0, ::rename(dir_.Join("d").c_str(), dir_.Join("d-real").c_str()));
        ASSERT_EQ(0, ::symlink(outside.Path().c_str(), dir_.Join("d").c_str()));
        EXPECT_EQ(ERROR_CANT_RESOLVE_FILENAME, w.run());
        EXPECT_EQ(before, outsideNames());
        ASSERT_EQ(0, ::unlink(dir_.Join("d").c_str()));
        ASSERT_EQ(0, ::rename(dir_.Join("d-real").c_str(), dir_.Join("d").c_str()));
        // Swapped after the open: the write reaches the folder it opened.
        g_swapRoot = dir_.Path();
        g_swapOutside = outside.Path();
        g_swaps = 0;
        g_swapAt = w.swapAt;
        CBeneathPath::SetOpenedHook(&SwapFolderForLink);
        const DWORD rc = w.run();
        CBeneathPath::SetOpenedHook(nullptr);
        ASSERT_GE(g_swaps, w.swapAt);
        EXPECT_EQ(0u, rc);
        EXPECT_EQ(before, outsideNames());
        struct stat st {};
        if (w.lands) EXPECT_EQ(0, ::lstat(dir_.Join(std::string("d-moved/") + w.lands).c_str(), &st));
        else EXPECT_NE(0, ::lstat(dir_.Join("d-moved/x.txt").c_str(), &st));
    }
    FreeTransferInfo(&info);
}
