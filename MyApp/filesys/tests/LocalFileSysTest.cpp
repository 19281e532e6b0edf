#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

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
