#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSysBasic.h"
#include "filesys/TempFileMngr.h"
#include "filesys/TransferBetweenFileSys.h"
#include "filesys/TransferData.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }
bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A remote side whose files are local files: it copies with the local
// file system and can be told what a fetch or a store answers. A forced
// answer other than success leaves half a file, as an interrupted transfer
// does.
class CRemoteDouble final : public CSyncFileSysBasic {
public:
    explicit CRemoteDouble(DWORD type = FILESYS_FTP) : m_type(type) {}
    DWORD GetFileSysType() override { return m_type; }
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override
    {
        ++fetches;
        fetchResumeIn = resume ? *resume : -1;
        return Run(fetchAnswer, stored, local, info, resume, quiet);
    }
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override
    {
        ++stores;
        storeResumeIn = resume ? *resume : -1;
        storeStage = info ? static_cast<DWORD>(info->stageCode) : 0;
        return Run(storeAnswer, local, stored, info, resume, quiet);
    }
    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override
    {
        return removeAnswer ? removeAnswer : CSyncFileSysBasic::RemoveFile(path, reserved1, reserved2);
    }
    void GetFetchTransferSize(ULONGLONG, ULONGLONG* work, DWORD) override { *work = 40; }
    void GetStoreTransferSize(ULONGLONG, ULONGLONG* work, DWORD) override { *work = 40; }
    int EnableTopLayer(int enable) override
    {
        const int was = m_topOn;
        m_topOn = enable;
        ++layerSwitches;
        return was;
    }

    DWORD fetchAnswer = 0, storeAnswer = 0, storeStage = 0, removeAnswer = 0;
    int fetches = 0, stores = 0, fetchResumeIn = -9, storeResumeIn = -9, layerSwitches = 0;

private:
    DWORD Run(DWORD answer, const WCHAR* from, const WCHAR* to, tagTRANSFER_INFO* info, int* resume, int quiet)
    {
        const DWORD copied = CSyncFileSysBasic::StoreFile(from, to, info, resume, quiet);
        if (answer == 0 || copied != 0) return copied;
        if (answer != XFER_NO_FILE_TIME && answer != XFER_NO_SECURITY) {
            std::string native = U8(to);
            ::truncate(native.c_str(), 3);   // half a file
            if (resume) *resume = 1;   // and state to continue from
        }
        return answer;
    }
    DWORD m_type;
    int m_topOn = 1;
};

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTempFolderSettings(W(m_dir.Join("temp")).c_str(), 0);
        ASSERT_NE(0, SetupTempFolder());
        m_source.SetSharedFileMngr(&m_mngr);
        std::ofstream(m_dir.Join("src.txt")) << "the whole content";
        InitTransferInfo(&m_info);
        m_info.size = 17;
        m_info.modified = {1, 2};
    }
    void TearDown() override
    {
        SetTempFolderSettings(nullptr, 0);
        SetupTempFolder();
    }
    DWORD Move(BYTE* resume)
    {
        return TransferFileBetweenFileSys(&m_source, &m_target, m_src.c_str(), m_dst.c_str(), 1, &m_info, resume);
    }
    std::string Staging()
    {
        WCHAR path[600];
        CTempFileMngr::MakeTransferTempPath(0, 0, m_source.GetFileSysType(), m_src.c_str(), m_target.GetFileSysType(),
                                            m_dst.c_str(), &m_info.modified, &m_info.size, path, 600);
        return U8(path);
    }

    TempDir m_dir;
    CSharedReadWriteFileMngr m_mngr;
    CRemoteDouble m_source{FILESYS_FTP}, m_target{FILESYS_S3};
    tagTRANSFER_INFO m_info;
    std::u16string m_src = W(m_dir.Join("src.txt")), m_dst = W(m_dir.Join("dst.txt"));
};

} // namespace

TEST(TransferResults, ErrorsAndCompletedTransfers)
{
    const struct {
        DWORD code;
        int error, completed;
    } cases[] = {{0, 0, 1},
                 {XFER_CANCELED, 0, 0},
                 {XFER_FAILED, 1, 0},
                 {XFER_NO_FILE_TIME, 0, 1},
                 {XFER_PROCESSING, 0, 0},
                 {XFER_MOVE_FAILED, 1, 0},
                 {XFER_VERIFY_FAILED, 0, 0},
                 {XFER_NO_SECURITY, 0, 1},
                 {XFER_BAD_PASSWORD, 0, 0},
                 {XFER_BAD_HEADER, 0, 0},
                 {XFER_UNAVAILABLE, 1, 0},
                 {5, 1, 0},
                 {1235, 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.error, IsTransferError(c.code)) << static_cast<int>(c.code);
        EXPECT_EQ(c.completed, IsTransferCompleted(c.code)) << static_cast<int>(c.code);
    }
    EXPECT_EQ(u"Success", std::u16string(GetTransferResultText(0)));
    EXPECT_EQ(u"Failed verification.", std::u16string(GetTransferResultText(XFER_VERIFY_FAILED)));
    EXPECT_EQ(u"The service is not available.", std::u16string(GetTransferResultText(XFER_UNAVAILABLE)));
    EXPECT_EQ(nullptr, GetTransferResultText(static_cast<DWORD>(-16)));
    EXPECT_EQ(nullptr, GetTransferResultText(5));
}

TEST(TransferBetweenFileSys, MissingFileSystemsAreInvalid)
{
    CSyncFileSysBasic local;
    BYTE resume = 1;
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), TransferFileBetweenFileSys(nullptr, &local, u"a", u"b", 1, nullptr, &resume));
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), TransferFileBetweenFileSys(&local, nullptr, u"a", u"b", 1, nullptr, &resume));
    ULONGLONG total = 7;
    GetTransferSize(nullptr, &local, 55, &total, 0);
    EXPECT_EQ(55u, total);
}

TEST(TransferBetweenFileSys, MovingBetweenLocalFoldersIsOneRename)
{
    TempDir dir;
    std::ofstream(dir.Join("a.txt")) << "abc";
    CSyncFileSysBasic source, target;
    const std::u16string a = W(dir.Join("a.txt")), b = W(dir.Join("b.txt")), missing = W(dir.Join("none.txt"));
    EXPECT_EQ(0u, TransferFileBetweenFileSys(&source, &target, a.c_str(), b.c_str(), 1, nullptr, nullptr));
    EXPECT_FALSE(Exists(dir.Join("a.txt")));
    EXPECT_EQ("abc", Read(dir.Join("b.txt")));
    // A failed rename returns its error and nothing else happens.
    EXPECT_NE(0u, TransferFileBetweenFileSys(&source, &target, missing.c_str(), a.c_str(), 1, nullptr, nullptr));
    EXPECT_TRUE(Exists(dir.Join("b.txt")));
}

TEST_F(TransferTest, ARemoteMoveGoesThroughAStagingFileAndLeavesNothing)
{
    BYTE resume = 1;
    EXPECT_EQ(0u, Move(&resume));
    EXPECT_EQ("the whole content", Read(m_dir.Join("dst.txt")));
    EXPECT_FALSE(Exists(m_dir.Join("src.txt")));
    EXPECT_FALSE(Exists(Staging()));
    EXPECT_EQ(0u, m_mngr.TempResumeCount());
    EXPECT_EQ(0, resume);
    EXPECT_EQ(kStagingStoreStage, m_target.storeStage);
}

TEST_F(TransferTest, AFailedStoreKeepsSourceStagingAndResumeEntriesAndTheNextRunResumes)
{
    for (DWORD failure : {XFER_VERIFY_FAILED, DWORD{5}, XFER_CANCELED}) {
        SCOPED_TRACE(static_cast<int>(failure));
        std::ofstream(m_dir.Join("src.txt")) << "the whole content";
        m_target.storeAnswer = failure;
        BYTE resume = 1;
        EXPECT_EQ(failure, Move(&resume));
        EXPECT_TRUE(Exists(m_dir.Join("src.txt")));
        ASSERT_TRUE(Exists(Staging()));
        const std::u16string staging = W(Staging());
        EXPECT_EQ(2, m_mngr.CheckTempResume(staging.c_str(), m_src.c_str(), kStagingFetchStage));
        EXPECT_EQ(1, m_mngr.CheckTempResume(staging.c_str(), m_dst.c_str(), kStagingStoreStage));

        // Next run: the finished fetch is skipped, the store continues.
        m_target.storeAnswer = 0;
        const int fetches = m_source.fetches;
        resume = 1;
        EXPECT_EQ(0u, Move(&resume));
        EXPECT_EQ(fetches, m_source.fetches);
        EXPECT_EQ(1, m_target.storeResumeIn);
        EXPECT_EQ(1, resume);
        EXPECT_EQ("the whole content", Read(m_dir.Join("dst.txt")));
        EXPECT_FALSE(Exists(m_dir.Join("src.txt")));
        EXPECT_FALSE(Exists(Staging()));
        EXPECT_EQ(0u, m_mngr.TempResumeCount());
    }
}

TEST_F(TransferTest, ACancelledOrUnverifiedFetchNeverFeedsAStore)
{
    for (DWORD failure : {XFER_CANCELED, XFER_VERIFY_FAILED, DWORD{1235}}) {
        SCOPED_TRACE(static_cast<int>(failure));
        m_source.fetchAnswer = failure;
        const int stores = m_target.stores;
        BYTE resume = 1;
        EXPECT_EQ(failure, Move(&resume));
        EXPECT_EQ(stores, m_target.stores);
        EXPECT_TRUE(Exists(m_dir.Join("src.txt")));
        EXPECT_FALSE(Exists(m_dir.Join("dst.txt")));
        ASSERT_TRUE(Exists(Staging()));
        // The partial fetch is continued, never taken as done.
        const std::u16string staging = W(Staging());
        EXPECT_EQ(1, m_mngr.CheckTempResume(staging.c_str(), m_src.c_str(), kStagingFetchStage));
    }
    m_source.fetchAnswer = 0;
    BYTE resume = 1;
    EXPECT_EQ(0u, Move(&resume));
    EXPECT_EQ(1, m_source.fetchResumeIn);
    EXPECT_EQ("the whole content", Read(m_dir.Join("dst.txt")));
    EXPECT_EQ(0u, m_mngr.TempResumeCount());
}

TEST_F(TransferTest, WithoutResumingAStaleEntryIsIgnoredAndCleared)
{
    m_target.storeAnswer = 5;
    BYTE resume = 1;
    EXPECT_EQ(5u, Move(&resume));
    m_target.storeAnswer = 0;
    const int fetches = m_source.fetches;
    resume = 0;
    EXPECT_EQ(0u, Move(&resume));
    EXPECT_EQ(fetches + 1, m_source.fetches);   // fetched again from scratch
    EXPECT_EQ(0, m_source.fetchResumeIn);
    EXPECT_EQ(0u, m_mngr.TempResumeCount());
    EXPECT_FALSE(Exists(Staging()));
}

TEST_F(TransferTest, AMoveRemovesItsSourceOnlyAfterACompletedTransfer)
{
    // One side local: the remote fetch does the whole job.
    CSyncFileSysBasic local;
    const struct {
        DWORD answer;
        bool sourceKept;
    } cases[] = {{0, false},
                 {XFER_NO_FILE_TIME, false},
                 {XFER_NO_SECURITY, false},
                 {XFER_BAD_PASSWORD, true},
                 {XFER_BAD_HEADER, true},
                 {XFER_VERIFY_FAILED, true},
                 {XFER_CANCELED, true},
                 {5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        std::ofstream(m_dir.Join("src.txt")) << "the whole content";
        m_source.fetchAnswer = c.answer;
        EXPECT_EQ(c.answer,
                  TransferFileBetweenFileSys(&m_source, &local, m_src.c_str(), m_dst.c_str(), 1, &m_info, nullptr));
        EXPECT_EQ(c.sourceKept, Exists(m_dir.Join("src.txt")));
    }
}

TEST_F(TransferTest, AMoveWhoseSourceCannotBeRemovedFailsUnlessItHasGone)
{
    CSyncFileSysBasic local;
    m_source.removeAnswer = 5;
    EXPECT_EQ(XFER_MOVE_FAILED,
              TransferFileBetweenFileSys(&m_source, &local, m_src.c_str(), m_dst.c_str(), 1, &m_info, nullptr));
    EXPECT_TRUE(Exists(m_dir.Join("dst.txt")));
    m_source.removeAnswer = ERROR_PATH_NOT_FOUND;
    EXPECT_EQ(0u, TransferFileBetweenFileSys(&m_source, &local, m_src.c_str(), m_dst.c_str(), 1, &m_info, nullptr));
}

TEST_F(TransferTest, EncryptedSidesCarryTheStoredFileOver)
{
    CRemoteDouble source(FILESYS_ENCRYPTED), target(FILESYS_ENCRYPTED);
    EXPECT_EQ(0u, TransferFileBetweenFileSys(&source, &target, m_src.c_str(), m_dst.c_str(), 1, &m_info, nullptr));
    EXPECT_EQ(0, source.fetches);
    EXPECT_EQ(1, target.stores);
    EXPECT_FALSE(Exists(m_dir.Join("src.txt")));
    // A layer stack goes through a staging file with its top layer off.
    std::ofstream(m_dir.Join("src.txt")) << "the whole content";
    CRemoteDouble stack(FILESYS_ENCRYPTED | FILESYS_LAYER_STACK);
    EXPECT_EQ(0u, TransferFileBetweenFileSys(&stack, &target, m_src.c_str(), m_dst.c_str(), 0, &m_info, nullptr));
    EXPECT_EQ(1, stack.fetches);
    EXPECT_EQ(2, stack.layerSwitches);
    EXPECT_TRUE(Exists(m_dir.Join("src.txt")));
}

TEST_F(TransferTest, WithoutATemporaryFolderNothingIsStaged)
{
    std::ofstream(m_dir.Join("plain-file")) << "x";
    SetTempFolderSettings(W(m_dir.Join("plain-file/below")).c_str(), 0);
    ASSERT_EQ(0, SetupTempFolder());
    BYTE resume = 1;
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, Move(&resume));
    EXPECT_EQ(0, m_source.fetches);
    EXPECT_TRUE(Exists(m_dir.Join("src.txt")));
}

TEST(TransferSize, StagesAddUpBetweenRemoteSides)
{
    CRemoteDouble a, b;
    CSyncFileSysBasic local;
    ULONGLONG total = 100;
    GetTransferSize(&a, &b, 1000, &total, 0);
    EXPECT_EQ(180u, total);
    total = 100;
    GetTransferSize(&local, &b, 1000, &total, 0);
    EXPECT_EQ(40u, total);
}

namespace {

unsigned ModeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

// A remote side that writes a download as the back-ends do (through a
// transfer file, made anew or continued) and notes the file's mode midway.
class CDownloadingRemote final : public CSyncFileSysBasic {
public:
    DWORD GetFileSysType() override { return FILESYS_FTP; }
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }
    DWORD FetchFile(const WCHAR*, const WCHAR* local, tagTRANSFER_INFO*, int* resume, int) override
    {
        CTransferFile file;
        if (!file.Open(local, resume && *resume ? TRANSFER_OPEN_CONTINUE : TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE))
            return GetLastError();
        file.Seek(0, FILE_END);
        file.Write("half", 4, nullptr);
        midway = ModeOf(U8(local));
        if (answer == 0) file.Write(" and the rest", 13, nullptr);
        file.Close();
        return answer;
    }
    DWORD answer = 0;
    unsigned midway = 0;
};

} // namespace

TEST(TransferBetweenFileSys, ADownloadIsOwnerOnlyUntilWholeWhateverTheUmask)
{
    const struct {
        unsigned umask;
        DWORD answer;
        bool partialBefore;   // a partial file a killed run left, readable by all
        unsigned after;   // 0: removed
    } cases[] = {{000, 0, false, 0666},      {022, 0, false, 0644},      {022, 0, true, 0644},
                 {000, XFER_CANCELED, false, 0600}, {000, XFER_CANCELED, true, 0600}, {022, 5, false, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.umask << " " << static_cast<int>(c.answer) << " "
                                          << c.partialBefore);
        TempDir dir;
        const std::string target = dir.Join("~tvx~got.bin");
        if (c.partialBefore) {
            std::ofstream(target) << "kept ";
            ::chmod(target.c_str(), 0644);
        }
        const mode_t was = ::umask(c.umask);
        CDownloadingRemote remote;
        remote.answer = c.answer;
        CSyncFileSysBasic local;
        BYTE resume = c.partialBefore ? 1 : 0;
        const std::u16string to = W(target);
        const DWORD code = TransferFileBetweenFileSys(&remote, &local, u"/remote/got.bin", to.c_str(), 0, nullptr, &resume);
        ::umask(was);
        EXPECT_EQ(c.answer, code);
        EXPECT_EQ(0600u, remote.midway);
        EXPECT_EQ(c.after, ModeOf(target));
        if (c.answer == 0) EXPECT_EQ(c.partialBefore ? "kept half and the rest" : "half and the rest", Read(target));
    }
}
