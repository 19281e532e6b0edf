// The conformance suite every file system runs: a typed GoogleTest suite
// over one harness per file system. A harness H provides
//   static constexpr const char* kName;
//   static bool StartServer();   static void StopServer();
//   static CSyncFileSys* OpenSide();   // a loaded side, count 1, or null
//   static std::u16string SideRoot();   // the side's root in its own syntax
//   static std::string BackingRoot();   // the same folder, read directly
//   static std::string NativeName(std::u16string_view name);   // as stored
// and, where the kind differs from a local folder,
//   static constexpr conformance::tagSIDE_TRAITS kTraits{...};
//   static std::string View(CSyncFileSys* fs, const std::string& rel);
//   static bool MakeTestFolder(CSyncFileSys* fs, const std::string& folder);
// and, for message stores (items are messages moved as message files; the
// cases that store arbitrary bytes do not apply),
//   static bool PutMessage(CSyncFileSys* fs, const std::u16string& folder,
//                          const std::u16string& subject, const std::u16string& body);
// (View: a native path holding the plain bytes of the item stored under
// the test folder's relative path "a/b", or "" when it is missing; without
// it the item is read straight from BackingRoot()). The suite is
// instantiated with one line:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Local, FileSysConformance, LocalHarness);
// Every test works in a fresh folder under the root and checks results
// straight in the backing folder, not through the code under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "filesys/SyncFileSys.h"
#include "filesys/TempTarget.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/MiscHelpers.h"
#include "foundation/PathUtils.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

// Prints the call, the code and its text when a result differs.
#define EXPECT_WIN32(expected, call)                                                                      \
    do {                                                                                                  \
        const DWORD tvxActual = static_cast<DWORD>(call);                                                 \
        EXPECT_EQ(static_cast<DWORD>(expected), tvxActual) << #call << " gave " << tvxActual << " (0x"   \
                                                           << std::hex << tvxActual << std::dec << ")";   \
    } while (0)

namespace conformance {

// How a side kind differs from a local folder; a harness names only what
// differs, and every check still runs in the kind's own form.
struct tagSIDE_TRAITS {
    bool folders = true;         // folders are made and removed as such, empty ones too
    bool partialCopies = true;   // cancelled copies stay under temporary names and resume
    bool canResume = true;       // CanResume
    bool cancelsStores = true;   // an abort during a store ends it with 1235
    bool verifies = true;        // VerifyFile compares (else E_NOTIMPL, work not doubled)
    bool localProgress = true;   // the 64 KiB and 1 MiB progress agreement of local copies
    bool ownLayers = true;       // top and bottom layer are the side itself
    bool probesHeaders = true;   // GetLogicalSize reads stored headers; else 2 and the size
    bool plainSizes = true;      // stored sizes are the sizes of the data (else GetLogicalSize tells them)
    bool nameLimit = true;       // names above 255 UTF-8 bytes fail with 206
    bool listsOnce = false;      // a folder's entries are listed once until the root is listed
    WCHAR separator = u'\\';      // GetPathSeparator
    // Remote folders: making an existing folder answers 0 and a missing
    // parent is made first; a file in a missing folder is "not found"; a
    // folder that is not empty is refused with the server's own code.
    bool remoteFolders = false;
    bool storesReadOnly = true;  // a read-only source gives a read-only stored file
    bool setsAttributes = true;  // ChangeAttributes sets and clears read-only (else it answers 0)
    int timeSeconds = 0;         // 0: times to the microsecond; else whole seconds
    bool timeMillis = false;     // with timeSeconds 0: times to the millisecond
    bool listedMinutes = false;  // listings show times to the minute (FTP LIST)
    bool setsTimes = true;       // ChangeFileTime sets a time (else it answers 0: only a store sets it)
    bool earlyTimes = true;      // a time of 1601 is set (else refused: the side's times start later)
    BYTE precision = 3;          // the precision time queries report
    bool mailItems = false;      // a message store: items are messages, named by their keys
    // A message store's rename gives a message a new subject; else a name
    // follows from subject and time, so only a move that keeps the name
    // succeeds and another name is refused with E_NOTIMPL.
    bool renamesMessages = true;
    uint64_t fetchWork = 1000;   // work reported for fetching 1000 bytes
    uint64_t verifiedStoreWork = 2000;   // and for storing them with verification
    int listsRecursively = 0;    // what CanListRecursively answers
    // Folders are markers: removing one that still holds items removes the
    // marker only, and the items stay.
    bool removesMarkersOfFullFolders = false;
    // The side only serves what is there (a web site): every write answers
    // E_NOTIMPL, and the cases that store through the side do not apply.
    bool readOnly = false;
    // Symbolic links planted in the backing folder are the side's own
    // entries under their plain names (local folders and their layers).
    bool links = false;
    // The server hides a link that leads out of its share (not found) and
    // keeps it as it is.
    bool hidesOutsideLinks = false;
};

// Records every progress record; may abort the side at a position, from
// this thread or through a second thread.
class CRecordingSink final : public IFileSysNotify {
public:
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_PROGRESS | FILESYS_NOTIFY_MESSAGES; }
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override
    {
        records.push_back(*record);
        if (abortFs && record->position >= abortAt && !aborted.exchange(true)) {
            if (!abortThread) {
                abortFs->Abort();
                return;
            }
            std::unique_lock<std::mutex> lock(mutex);
            wake = true;
            cv.notify_all();
            cv.wait(lock, [this] { return done; });   // the other thread has aborted
        }
    }
    // Starts a thread that aborts fs once the copy passes the position.
    void AbortFromThread(CSyncFileSys* fs, uint64_t at)
    {
        abortFs = fs;
        abortAt = at;
        abortThread = true;
        thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [this] { return wake; });
            abortFs->Abort();
            done = true;
            cv.notify_all();
        });
    }
    void Join()
    {
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            wake = true;
        }
        cv.notify_all();
        thread.join();
    }
    ~CRecordingSink() { Join(); }

    uint64_t DeltaSum() const
    {
        uint64_t sum = 0;
        for (const auto& r : records) sum += r.delta;
        return sum;
    }

    std::vector<tagFILESYS_PROGRESS> records;
    CSyncFileSys* abortFs = nullptr;
    uint64_t abortAt = 0;
    bool abortThread = false;
    std::atomic<bool> aborted{false};

private:
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool wake = false;
    bool done = false;
};

inline std::u16string Wide(const std::string& s) { return WideFromUtf8(s); }

// Bytes that differ from block to block, so a misplaced block shows.
inline std::string Pattern(size_t n, unsigned seed = 1)
{
    std::string out(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

inline bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline long long FileSizeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline std::string Md5Sum(const std::string& path)
{
    std::string out;
    RunTool("md5sum < " + Quote(path), &out);
    return out.substr(0, 32);
}

inline bool SameBytes(const std::string& a, const std::string& b)
{
    return RunTool("cmp -s " + Quote(a) + " " + Quote(b)) == 0;
}

inline std::string MTimeOf(const std::string& path)
{
    std::string out;
    RunTool("stat -c %y " + Quote(path), &out);
    return out;
}

struct ListedItem {
    std::u16string name;
    bool folder;
    int64_t size;
    FILETIME time;
};

// The listing of a folder, in its order; result in *rc.
inline std::vector<ListedItem> List(CSyncFileSys* fs, const std::u16string& folder, DWORD flags, DWORD* rc)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    *rc = fs->ListFolder((folder + fs->GetPathSeparator()).c_str(), list, capacity, 1, 0, flags);
    std::vector<ListedItem> items;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next())
        items.push_back({item->Name(), item->folder != 0, item->size, {item->timeLow, item->timeHigh}});
    std::free(list);
    return items;
}

inline tagTRANSFER_INFO Record(uint64_t size)
{
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = size;
    info.taskId = 7;
    info.progressContext = 0x1234;
    info.progressFlag = 1;
    return info;
}

} // namespace conformance

template <class H>
class FileSysConformance : public ::testing::Test {
protected:
    static void SetUpTestSuite() { started_ = H::StartServer(); }
    static void TearDownTestSuite() { H::StopServer(); }

    void SetUp() override
    {
        ASSERT_TRUE(started_) << H::kName << ": server did not start";   // fail, never skip
        static int counter = 0;
        folder_ = "t" + std::to_string(++counter);
        if constexpr (requires { H::MakeTestFolder(fs_, folder_); }) {
            // Kinds that store the folder under another name make it themselves.
            fs_ = H::OpenSide();
            ASSERT_NE(nullptr, fs_);
            ASSERT_TRUE(H::MakeTestFolder(fs_, folder_));
        } else {
            ASSERT_EQ(0, ::mkdir(Backing(std::string()).c_str(), 0777)) << Backing(std::string());
            fs_ = H::OpenSide();
            ASSERT_NE(nullptr, fs_);
        }
    }
    void TearDown() override
    {
        // Partial copies stay only where a test cancels on purpose.
        if (!allowTemporary_) {
            std::string left;
            RunTool("find " + conformance::Quote(Backing(std::string())) + " -name '~tvx~*' 2>/dev/null", &left);
            EXPECT_EQ("", left) << "temporary files left behind";
        }
        if (fs_) fs_->SetEventSink(nullptr, 0);
        if (fs_) {
            EXPECT_EQ(0, fs_->Release());
        }
        RunTool("rm -rf " + conformance::Quote(Backing(std::string())));
    }

    // The test folder plus parts, joined with the side's own separator.
    std::u16string P(std::initializer_list<std::u16string_view> parts = {}) const
    {
        std::u16string path = H::SideRoot();
        const WCHAR sep = fs_->GetPathSeparator();
        path += sep;
        path += conformance::Wide(folder_);
        for (std::u16string_view part : parts) {
            path += sep;
            path += part;
        }
        return path;
    }
    // The same place read straight from the backing folder ("a/b" parts).
    std::string Backing(const std::string& rel) const
    {
        return H::BackingRoot() + "/" + folder_ + (rel.empty() ? "" : "/" + rel);
    }
    // A local source file outside the side.
    std::string Source(const std::string& name, const std::string& bytes)
    {
        const std::string path = local_.Join(name);
        EXPECT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
        // Whole microseconds: the finest time every side here keeps.
        EXPECT_EQ(0, RunTool("touch -d '2022-05-06 07:08:09.654321' " + conformance::Quote(path)));
        return path;
    }
    std::string Local(const std::string& name) const { return local_.Join(name); }

    static constexpr conformance::tagSIDE_TRAITS Traits()
    {
        if constexpr (requires { H::kTraits; })
            return H::kTraits;
        else
            return conformance::tagSIDE_TRAITS{};
    }
    // A native path with the plain bytes of the item, "" when it is missing.
    std::string View(const std::string& rel)
    {
        if constexpr (requires { H::View(fs_, rel); }) {
            return H::View(fs_, folder_ + "/" + rel);
        } else {
            const std::string path = Backing(rel);
            return conformance::Exists(path) ? path : std::string();
        }
    }
    bool Has(const std::string& rel) { return !View(rel).empty(); }
    bool SameBytesAs(const std::string& src, const std::string& rel)
    {
        const std::string view = View(rel);
        return !view.empty() && conformance::SameBytes(src, view);
    }
    // Modification times as the kind keeps them.
    std::string TimeOf(const std::string& native) const
    {
        if (Traits().timeSeconds == 0 && Traits().timeMillis) return conformance::MTimeOf(native).substr(0, 23);
        if (Traits().timeSeconds == 0) return conformance::MTimeOf(native);
        std::string out;
        RunTool("stat -c %Y " + conformance::Quote(native), &out);
        return out;
    }
    bool SameTimes(const FILETIME& a, const FILETIME& b) const
    {
        const ULONGLONG x = (static_cast<ULONGLONG>(a.dwHighDateTime) << 32) | a.dwLowDateTime;
        const ULONGLONG y = (static_cast<ULONGLONG>(b.dwHighDateTime) << 32) | b.dwLowDateTime;
        const ULONGLONG unit = Traits().timeSeconds ? 10000000ull * static_cast<ULONGLONG>(Traits().timeSeconds)
                               : Traits().timeMillis ? 10000 : 1;
        return x / unit == y / unit;
    }
    // The size of the data of a stored file.
    ULONGLONG DataSize(const std::u16string& path, ULONGLONG stored)
    {
        if (Traits().plainSizes) return stored;
        ULONGLONG logical = stored;
        fs_->GetLogicalSize(path.c_str(), &logical);
        return logical;
    }
    // Kinds that list each entry once start over from the root.
    void ListAgain()
    {
        if (!Traits().listsOnce) return;
        BYTE* list = nullptr;
        int32_t capacity = 0;
        const std::u16string root = H::SideRoot() + fs_->GetPathSeparator();
        fs_->ListFolder(root.c_str(), list, capacity, 1, 0, 0);
        std::free(list);
    }

    static inline bool started_ = false;
    CSyncFileSys* fs_ = nullptr;
    std::string folder_;
    bool allowTemporary_ = false;
    TempDir local_;
};
TYPED_TEST_SUITE_P(FileSysConformance);

// Cases that store through the side.
#define TVX_SIDE_WRITES()                                                                    \
    if (TestFixture::Traits().readOnly) GTEST_SKIP() << "the side only serves what is there"

using conformance::CRecordingSink;
using conformance::Wide;

TYPED_TEST_P(FileSysConformance, StoreAndFetchKeepBytesSizeAndTime)
{
    TVX_SIDE_WRITES();
    if (TestFixture::Traits().mailItems) GTEST_SKIP() << "not applicable to a message store";
    for (size_t size : {size_t(0), size_t(1), size_t(70000), size_t(0x100000) + 3}) {
        SCOPED_TRACE(size);
        const std::string name = "f" + std::to_string(size) + ".bin";
        const std::string src = this->Source(name, conformance::Pattern(size, static_cast<unsigned>(size)));
        ASSERT_EQ(0, RunTool("touch -d '2021-03-04 05:06:07.123456' " + conformance::Quote(src)));
        tagTRANSFER_INFO info = conformance::Record(size);
        int resume = 0;
        const std::u16string stored = this->P({Wide(name)});
        EXPECT_WIN32(0, this->fs_->StoreFile(Wide(src).c_str(), stored.c_str(), &info, &resume, 0));
        EXPECT_EQ(0, resume);
        const std::string view = this->View(name);
        ASSERT_NE("", view);
        EXPECT_TRUE(conformance::SameBytes(src, view));
        EXPECT_EQ(this->TimeOf(src), this->TimeOf(view));

        FILETIME time{};
        ULONGLONG storedSize = 99;
        DWORD attributes = 0;
        BYTE precision = 0;
        EXPECT_EQ(1, this->fs_->QueryFileInfo(stored.c_str(), &time, &storedSize, &attributes, &precision));
        EXPECT_EQ(size, this->DataSize(stored, storedSize));
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(Wide(src).c_str(), GetFileExInfoStandard, &data));
        if (TestFixture::Traits().listedMinutes) {
            // A listing of an old file shows its day only.
            EXPECT_NE(0, precision & 2);
            const ULONGLONG day = 864000000000ull;
            const ULONGLONG a = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
            const ULONGLONG b = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
            EXPECT_EQ(a / day, b / day);
        } else {
            EXPECT_EQ(TestFixture::Traits().precision, precision);
            EXPECT_TRUE(this->SameTimes(data.ftLastWriteTime, time));
        }

        const std::string back = this->Local("back-" + name);
        EXPECT_WIN32(0, this->fs_->FetchFile(stored.c_str(), Wide(back).c_str(), &info, &resume, 1));
        EXPECT_TRUE(conformance::SameBytes(src, back));
        EXPECT_EQ(this->TimeOf(src), this->TimeOf(back));
    }
}

TYPED_TEST_P(FileSysConformance, TheTwoCopyPathsReportProgressAsAgreed)
{
    TVX_SIDE_WRITES();
    if (TestFixture::Traits().mailItems) GTEST_SKIP() << "not applicable to a message store";
    CRecordingSink sink;
    this->fs_->SetEventSink(&sink, 42);
    // One below 1 MiB: the small-file copy reports every 64 KiB chunk and
    // ends with its last chunk. 3 MiB: 1 MiB blocks and a closing record.
    // Other kinds report their own steps: one start record, then records
    // that add up to the size and end at it.
    for (uint64_t size : {uint64_t(0xFFFFF), uint64_t(3 << 20)}) {
        SCOPED_TRACE(size);
        sink.records.clear();
        const std::string name = "p" + std::to_string(size);
        const std::string src = this->Source(name, conformance::Pattern(size, 3));
        tagTRANSFER_INFO info = conformance::Record(size);
        info.stageCount = 2;
        int resume = 0;
        EXPECT_WIN32(0, this->fs_->StoreFile(Wide(src).c_str(), this->P({Wide(name)}).c_str(), &info, &resume, 0));
        ASSERT_GE(sink.records.size(), TestFixture::Traits().localProgress ? 3u : 2u);
        // A stage that moves stored (encrypted) bytes counts those: the
        // record then tells their size.
        const uint64_t moved = TestFixture::Traits().plainSizes ? size : info.size;
        const tagFILESYS_PROGRESS& first = sink.records.front();
        EXPECT_EQ(42u, first.cookie);
        EXPECT_EQ(0u, first.position);
        EXPECT_TRUE(first.total == size || first.total == moved) << first.total;
        EXPECT_EQ(0u, first.delta);
        const tagFILESYS_PROGRESS& last = sink.records.back();
        EXPECT_EQ(first.total, last.position);
        EXPECT_EQ(first.total, last.total);
        EXPECT_EQ(first.total, sink.DeltaSum());
        uint64_t largestDelta = 0;
        for (const auto& r : sink.records) {
            EXPECT_EQ(0x1234u, r.context);
            EXPECT_EQ(1, r.flag);
            // Layered kinds count their stages on.
            if (TestFixture::Traits().localProgress) {
                EXPECT_EQ(2, r.stage);
            }
            largestDelta = std::max(largestDelta, r.delta);
        }
        // Looked at after the records: a view may write pending changes.
        EXPECT_TRUE(this->SameBytesAs(src, name));
        EXPECT_EQ(this->TimeOf(src), this->TimeOf(this->View(name)));
        if (!TestFixture::Traits().localProgress) continue;
        if (size < 0x100000) {
            EXPECT_LE(largestDelta, 0x10000u);
            EXPECT_NE(0u, last.delta);   // no closing record of its own
        } else {
            EXPECT_EQ(0x100000u, largestDelta);
            EXPECT_EQ(0u, last.delta);
        }
    }
}

TYPED_TEST_P(FileSysConformance, AbortFromAnotherThreadLeavesAResumableCopy)
{
    TVX_SIDE_WRITES();
    if (!TestFixture::Traits().partialCopies) GTEST_SKIP() << "this kind keeps no partial copies to resume";
    constexpr size_t kSize = 50u << 20;
    const std::string src = this->Source("big.bin", conformance::Pattern(kSize, 9));
    const std::u16string stored = this->P({u"big.bin"});
    {
        CRecordingSink sink;
        sink.AbortFromThread(this->fs_, 10u << 20);
        this->fs_->SetEventSink(&sink, 1);
        tagTRANSFER_INFO info = conformance::Record(kSize);
        int resume = 0;
        EXPECT_WIN32(TRANSFER_CANCELLED, this->fs_->StoreFile(Wide(src).c_str(), stored.c_str(), &info, &resume, 0));
        EXPECT_EQ(1, resume);
        EXPECT_FALSE(this->Has("big.bin"));   // nothing under the target's name
        this->fs_->SetEventSink(nullptr, 0);
    }
    CRecordingSink sink;
    this->fs_->SetEventSink(&sink, 1);
    tagTRANSFER_INFO info = conformance::Record(kSize);
    int resume = 1;
    EXPECT_WIN32(0, this->fs_->StoreFile(Wide(src).c_str(), stored.c_str(), &info, &resume, 0));
    EXPECT_EQ(0, resume);
    EXPECT_EQ(conformance::Md5Sum(src), conformance::Md5Sum(this->View("big.bin")));
    ASSERT_GE(sink.records.size(), 2u);
    EXPECT_GE(sink.records[1].position, 10u << 20);   // continued, not started over
    EXPECT_EQ(kSize, sink.DeltaSum());
}

TYPED_TEST_P(FileSysConformance, CancelledStoreLeavesNothingUnderTargetName)
{
    TVX_SIDE_WRITES();
    if (!TestFixture::Traits().cancelsStores) GTEST_SKIP() << "this kind does its work after the store returns";
    this->allowTemporary_ = true;   // partial copies may wait for a resume
    for (size_t size : {size_t(300000), size_t(2u << 20)}) {
        SCOPED_TRACE(size);
        CRecordingSink sink;
        sink.abortFs = this->fs_;
        sink.abortAt = 1;   // at the first record that moved
        this->fs_->SetEventSink(&sink, 0);
        const std::string src = this->Source("c.bin", conformance::Pattern(size));
        tagTRANSFER_INFO info = conformance::Record(size);
        int resume = 0;
        EXPECT_WIN32(TRANSFER_CANCELLED,
                     this->fs_->StoreFile(Wide(src).c_str(), this->P({u"c.bin"}).c_str(), &info, &resume, 0));
        EXPECT_FALSE(this->Has("c.bin"));
        this->fs_->SetEventSink(nullptr, 0);
    }
}

TYPED_TEST_P(FileSysConformance, VerifyFindsAFlippedByte)
{
    TVX_SIDE_WRITES();
    if (TestFixture::Traits().mailItems) GTEST_SKIP() << "not applicable to a message store";
    for (size_t size : {size_t(5000), size_t(0x180000)}) {
        SCOPED_TRACE(size);
        const std::string src = this->Source("v.bin", conformance::Pattern(size, 5));
        const std::u16string stored = this->P({u"v.bin"});
        tagTRANSFER_INFO info = conformance::Record(size);
        info.verify = 1;
        int resume = 0;
        EXPECT_WIN32(0, this->fs_->StoreFile(Wide(src).c_str(), stored.c_str(), &info, &resume, 1));
        if (!TestFixture::Traits().verifies) {
            EXPECT_TRUE(this->SameBytesAs(src, "v.bin"));
            EXPECT_WIN32(E_NOTIMPL, this->fs_->VerifyFile(Wide(src).c_str(), stored.c_str(), &info, &resume, 1));
            continue;
        }
        EXPECT_WIN32(0, this->fs_->VerifyFile(Wide(src).c_str(), stored.c_str(), &info, &resume, 1));
        std::vector<unsigned char> bytes = ReadFileBytes(this->Backing("v.bin"));
        bytes[size / 2] ^= 0x20;
        ASSERT_TRUE(WriteFileBytes(this->Backing("v.bin"), bytes.data(), bytes.size()));
        EXPECT_WIN32(TRANSFER_WARN_VERIFY, this->fs_->VerifyFile(Wide(src).c_str(), stored.c_str(), &info, &resume, 1));
    }
}

TYPED_TEST_P(FileSysConformance, FoldersRenameMoveAndRemove)
{
    TVX_SIDE_WRITES();
    if (TestFixture::Traits().mailItems) GTEST_SKIP() << "not applicable to a message store";
    CSyncFileSys* fs = this->fs_;
    const bool folders = TestFixture::Traits().folders;
    // Kinds without folders of their own answer 0 and make nothing: their
    // folders exist through the paths of what they hold.
    constexpr conformance::tagSIDE_TRAITS traits = TestFixture::Traits();
    EXPECT_WIN32(0, fs->MakeFolder(this->P({u"d"}).c_str()));
    EXPECT_WIN32(folders && !traits.remoteFolders ? ERROR_ALREADY_EXISTS : 0, fs->MakeFolder(this->P({u"d"}).c_str()));
    EXPECT_WIN32(0, fs->MakeFolderTree(this->P({u"e", u"f", u"g.txt"}).c_str(), 1, 0, 0));
    EXPECT_EQ(folders, this->Has("e/f"));
    EXPECT_FALSE(this->Has("e/f/g.txt"));
    EXPECT_EQ(folders ? 2 : 0, fs->QueryFileInfo(this->P({u"e", u"f"}).c_str(), nullptr, nullptr, nullptr, nullptr));

    EXPECT_WIN32(0, fs->WriteFileData(this->P({u"d", u"a.txt"}).c_str(), "alpha", 5, 1));
    EXPECT_WIN32(0, fs->WriteFileData(this->P({u"d", u"b.txt"}).c_str(), "beta", 4, 1));
    EXPECT_EQ(2, fs->QueryFileInfo(this->P({u"d"}).c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_WIN32(0, fs->RenameFile(this->P({u"d", u"a.txt"}).c_str(), this->P({u"d", u"b.txt"}).c_str()));
    EXPECT_FALSE(this->Has("d/a.txt"));
    const std::vector<unsigned char> b = ReadFileBytes(this->View("d/b.txt"));
    EXPECT_EQ("alpha", std::string(b.begin(), b.end()));   // the target was replaced
    if (folders) {
        EXPECT_WIN32(0, fs->RenameFile(this->P({u"d", u"b.txt"}).c_str(), this->P({u"e", u"moved.txt"}).c_str()));
    } else {
        EXPECT_WIN32(0, fs->RenameFile(this->P({u"d", u"b.txt"}).c_str(), this->P({u"e", u"f", u"moved.txt"}).c_str()));
        EXPECT_WIN32(0, fs->RenameFile(this->P({u"e", u"f", u"moved.txt"}).c_str(), this->P({u"e", u"moved.txt"}).c_str()));
    }
    EXPECT_TRUE(this->Has("e/moved.txt"));

    CBuf buffer;
    EXPECT_WIN32(0, fs->ReadFileData(this->P({u"e", u"moved.txt"}).c_str(), &buffer, 3, 1));
    EXPECT_EQ("alp", std::string(reinterpret_cast<char*>(buffer.Data()), buffer.Size()));

    if (traits.removesMarkersOfFullFolders)
        EXPECT_WIN32(0, fs->RemoveFolder(this->P({u"e"}).c_str()));
    else if (traits.remoteFolders)
        EXPECT_NE(0u, fs->RemoveFolder(this->P({u"e"}).c_str()));
    else
        EXPECT_WIN32(folders ? ERROR_DIR_NOT_EMPTY : 0, fs->RemoveFolder(this->P({u"e"}).c_str()));
    EXPECT_TRUE(!folders || this->Has("e/moved.txt"));
    EXPECT_WIN32(0, fs->RemoveFile(this->P({u"e", u"moved.txt"}).c_str(), 0, 0));
    EXPECT_WIN32(0, fs->RemoveFolder(this->P({u"e", u"f"}).c_str()));
    EXPECT_WIN32(0, fs->RemoveFolder(this->P({u"e"}).c_str()));
    EXPECT_FALSE(this->Has("e"));
    EXPECT_EQ(0, fs->QueryFileInfo(this->P({u"e"}).c_str(), nullptr, nullptr, nullptr, nullptr));
}

// A file removal never takes a folder, nor what it holds: the path of a
// folder (with or without a trailing separator), the test folder and the
// root all fail on sides with folders of their own and leave every item.
// Sides whose folders are paths or markers may drop a marker of that
// exact name, never what is under it.
TYPED_TEST_P(FileSysConformance, FileRemovalOfAFolderOrTheRootRemovesNothing)
{
    TVX_SIDE_WRITES();
    if (TestFixture::Traits().mailItems) GTEST_SKIP() << "not applicable to a message store";
    CSyncFileSys* fs = this->fs_;
    EXPECT_WIN32(0, fs->MakeFolder(this->P({u"a"}).c_str()));
    EXPECT_WIN32(0, fs->MakeFolder(this->P({u"a", u"b"}).c_str()));
    EXPECT_WIN32(0, fs->WriteFileData(this->P({u"a", u"keep.txt"}).c_str(), "keep", 4, 1));
    EXPECT_WIN32(0, fs->WriteFileData(this->P({u"a", u"b", u"deep.txt"}).c_str(), "deep", 4, 1));
    const std::u16string sep(1, fs->GetPathSeparator());
    const std::u16string a = this->P({u"a"});
    for (const std::u16string& path : {a, a + sep, this->P(), this->P() + sep, TypeParam::SideRoot(),
                                       TypeParam::SideRoot() + sep}) {
        SCOPED_TRACE(Utf8FromWide(path));
        if (path.empty()) continue;
        const DWORD rc = fs->RemoveFile(path.c_str(), 0, 0);
        // A marker store may drop the marker named by the path, nothing else.
        if (TestFixture::Traits().folders && !TestFixture::Traits().removesMarkersOfFullFolders) {
            EXPECT_NE(0u, rc) << "a folder was reported removed";
        }
        this->ListAgain();
        EXPECT_TRUE(this->Has("a/keep.txt"));
        EXPECT_TRUE(this->Has("a/b/deep.txt"));
    }
    if (TestFixture::Traits().folders) {
        EXPECT_EQ(2, fs->QueryFileInfo(this->P({u"a", u"b"}).c_str(), nullptr, nullptr, nullptr, nullptr));
    }
}

TYPED_TEST_P(FileSysConformance, MissingItemsAndBadNamesGiveTheirErrors)
{
    TVX_SIDE_WRITES();
    CSyncFileSys* fs = this->fs_;
    // A message store finds messages by the key in their names.
    const bool mail = TestFixture::Traits().mailItems;
    const std::u16string missing = this->P({mail ? u"@B07A95AD@no.msg" : u"no.txt"});
    const std::u16string deep = this->P({u"no", mail ? u"@B07A95AD@such.msg" : u"such.txt"});
    EXPECT_EQ(0, fs->QueryFileInfo(missing.c_str(), nullptr, nullptr, nullptr, nullptr));
    ULONGLONG size = 5;
    EXPECT_EQ(0, fs->QueryFileSize(missing.c_str(), &size));
    EXPECT_WIN32(ERROR_FILE_NOT_FOUND, fs->RemoveFile(missing.c_str(), 0, 0));
    if (TestFixture::Traits().remoteFolders) {
        EXPECT_WIN32(ERROR_FILE_NOT_FOUND, fs->RemoveFile(deep.c_str(), 0, 0));
    } else if (mail) {
        EXPECT_WIN32(ERROR_PATH_NOT_FOUND, fs->RemoveFile(deep.c_str(), 0, 0));
    } else if (TestFixture::Traits().folders) {
        EXPECT_WIN32(ERROR_PATH_NOT_FOUND, fs->RemoveFile(deep.c_str(), 0, 0));
        EXPECT_WIN32(ERROR_PATH_NOT_FOUND, fs->MakeFolder(deep.c_str()));
    } else {
        EXPECT_WIN32(ERROR_FILE_NOT_FOUND, fs->RemoveFile(deep.c_str(), 0, 0));
    }
    EXPECT_WIN32(ERROR_FILE_NOT_FOUND, fs->RenameFile(missing.c_str(), this->P({u"x.txt"}).c_str()));
    const std::string back = this->Local("x");
    tagTRANSFER_INFO info = conformance::Record(10);
    int resume = 0;
    EXPECT_WIN32(ERROR_FILE_NOT_FOUND, fs->FetchFile(missing.c_str(), Wide(back).c_str(), &info, &resume, 1));
    EXPECT_WIN32(ERROR_FILE_NOT_FOUND, fs->FetchFile(missing.c_str(), Wide(back).c_str(), nullptr, nullptr, 1));
    EXPECT_FALSE(conformance::Exists(back));
    if (mail) return;   // whole-file reads are not offered
    CBuf buffer;
    EXPECT_WIN32(ERROR_FILE_NOT_FOUND, fs->ReadFileData(missing.c_str(), &buffer, 100, 1));

    if (!TestFixture::Traits().nameLimit) return;
    const std::u16string tooLong = this->P({std::u16string(256, u'n')});
    EXPECT_WIN32(ERROR_FILENAME_EXCED_RANGE, fs->MakeFolder(tooLong.c_str()));
    EXPECT_WIN32(ERROR_FILENAME_EXCED_RANGE, fs->WriteFileData(tooLong.c_str(), "x", 1, 1));
    const std::string src = this->Source("s.txt", "some");
    info = conformance::Record(4);
    EXPECT_WIN32(ERROR_FILENAME_EXCED_RANGE, fs->StoreFile(Wide(src).c_str(), tooLong.c_str(), &info, &resume, 1));
}

TYPED_TEST_P(FileSysConformance, AwkwardNamesSurviveTheRoundTrip)
{
    TVX_SIDE_WRITES();
    if (TestFixture::Traits().mailItems) GTEST_SKIP() << "not applicable to a message store";
    static constexpr std::u16string_view kNames[] = {
        u" lead", u"trail ", u"~tilde", u"%41", u"caf\u00e9",   // composed
        u"cafe\u0301",   // decomposed: a different name
        u"\u6f22\u5b57\u304b\u306a", u"emoji \U0001F600", u"a\uF03Ab\uF03F",   // ':' and '?' shown mapped
        u"dots.in.name.",
    };
    for (std::u16string_view name : kNames) {
        SCOPED_TRACE(Utf8FromWide(name));
        const std::u16string path = this->P({name});
        EXPECT_WIN32(0, this->fs_->WriteFileData(path.c_str(), "data", 4, 1));
        EXPECT_EQ(1, this->fs_->QueryFileInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr));
        EXPECT_TRUE(this->Has(TypeParam::NativeName(name)));
        CBuf buffer;
        EXPECT_WIN32(0, this->fs_->ReadFileData(path.c_str(), &buffer, 100, 1));
        EXPECT_EQ(4u, buffer.Size());
        EXPECT_WIN32(0, this->fs_->RemoveFile(path.c_str(), 0, 0));
        EXPECT_FALSE(this->Has(TypeParam::NativeName(name)));
    }
    // The longest name that fits: 255 UTF-8 bytes.
    const std::u16string longest(255, u'L');
    if (TestFixture::Traits().folders) {
        EXPECT_WIN32(0, this->fs_->MakeFolder(this->P({longest}).c_str()));
    } else {
        EXPECT_WIN32(0, this->fs_->WriteFileData(this->P({longest, u"in"}).c_str(), "i", 1, 1));
    }
    EXPECT_EQ(2, this->fs_->QueryFileInfo(this->P({longest}).c_str(), nullptr, nullptr, nullptr, nullptr));
}

TYPED_TEST_P(FileSysConformance, TimesAndAttributes)
{
    TVX_SIDE_WRITES();
    if (TestFixture::Traits().mailItems) GTEST_SKIP() << "not applicable to a message store";
    CSyncFileSys* fs = this->fs_;
    const std::u16string path = this->P({u"t.txt"});
    ASSERT_EQ(0u, fs->WriteFileData(path.c_str(), "t", 1, 1));
    // 2020-01-02 03:04:05.678901 UTC
    const ULONGLONG ticks = 132224078456789010ull;
    const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    if (!TestFixture::Traits().setsTimes) {
        // Only a store sets the time: the change is refused, nothing moves.
        FILETIME before{}, after{};
        ASSERT_EQ(1, fs->QueryFileTime(path.c_str(), &before, nullptr));
        EXPECT_EQ(0, fs->ChangeFileTime(path.c_str(), &when));
        ASSERT_EQ(1, fs->QueryFileTime(path.c_str(), &after, nullptr));
        EXPECT_TRUE(this->SameTimes(before, after));
    } else {
        EXPECT_EQ(1, fs->ChangeFileTime(path.c_str(), &when));
        FILETIME got{};
        BYTE precision = 0;
        EXPECT_EQ(1, fs->QueryFileTime(path.c_str(), &got, &precision));
        EXPECT_TRUE(this->SameTimes(when, got));
        EXPECT_EQ(TestFixture::Traits().precision, precision);
        EXPECT_EQ(TestFixture::Traits().timeSeconds  ? "2020-01-02 03:04:05.000000000 +0000\n"
                  : TestFixture::Traits().timeMillis ? "2020-01-02 03:04:05.678000000 +0000\n"
                                                     : "2020-01-02 03:04:05.678901000 +0000\n",
                  [&] {
                      std::string out;
                      RunTool("TZ=UTC stat -c %y " + conformance::Quote(this->View("t.txt")), &out);
                      return out;
                  }());
        const FILETIME noTime{0, 0};   // no time: refused, nothing changes
        EXPECT_EQ(0, fs->ChangeFileTime(path.c_str(), &noTime));
        EXPECT_EQ(1, fs->QueryFileTime(path.c_str(), &got, nullptr));
        EXPECT_EQ(when.dwHighDateTime, got.dwHighDateTime);
        // A time of 1601 is a time: the side keeps it, or the earliest one
        // it can hold, which the time compare takes as the same time.
        const FILETIME early{123, 0};
        const int set = fs->ChangeFileTime(path.c_str(), &early);
        EXPECT_EQ(TestFixture::Traits().earlyTimes ? 1 : 0, set) << "a time of 1601";
        EXPECT_EQ(1, fs->QueryFileTime(path.c_str(), &got, nullptr));
        if (set)
            EXPECT_EQ(0, CompareFileTimeTolerance(&early, &got, 20000000)) << got.dwHighDateTime << " " << got.dwLowDateTime;
        else
            EXPECT_EQ(when.dwHighDateTime, got.dwHighDateTime) << "a refused time changed the file";
    }

    DWORD attributes = 0;
    if (TestFixture::Traits().setsAttributes) {
        EXPECT_EQ(1, fs->ChangeAttributes(path.c_str(), FILE_ATTRIBUTE_READONLY));
        EXPECT_EQ(1, fs->QueryFileInfo(path.c_str(), nullptr, nullptr, &attributes, nullptr));
        EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(1, fs->ChangeAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    } else {
        EXPECT_EQ(0, fs->ChangeAttributes(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    EXPECT_EQ(1, fs->QueryFileInfo(path.c_str(), nullptr, nullptr, &attributes, nullptr));
    EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_READONLY);

    // A read-only source gives a read-only target; a normal one does not.
    const std::string src = this->Source("ro.bin", conformance::Pattern(0x100000));
    ASSERT_TRUE(SetFileAttributesW(Wide(src).c_str(), FILE_ATTRIBUTE_READONLY));
    tagTRANSFER_INFO info = conformance::Record(0x100000);
    int resume = 0;
    EXPECT_WIN32(0, fs->StoreFile(Wide(src).c_str(), this->P({u"ro.bin"}).c_str(), &info, &resume, 1));
    EXPECT_EQ(1, fs->QueryFileInfo(this->P({u"ro.bin"}).c_str(), nullptr, nullptr, &attributes, nullptr));
    if (TestFixture::Traits().storesReadOnly) {
        EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_READONLY);
    }
    SetFileAttributesW(Wide(src).c_str(), FILE_ATTRIBUTE_NORMAL);
    fs->ChangeAttributes(this->P({u"ro.bin"}).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TYPED_TEST_P(FileSysConformance, ResumeOfASmallCopyContinuesThePartialFile)
{
    TVX_SIDE_WRITES();
    if (!TestFixture::Traits().partialCopies) GTEST_SKIP() << "this kind keeps no partial copies to resume";
    // A partial copy left by an earlier store is continued, and a partial
    // copy of other bytes is replaced: the result equals the source.
    for (bool sameBytes : {true, false}) {
        SCOPED_TRACE(sameBytes);
        const std::string bytes = conformance::Pattern(600000, 4);
        const std::string src = this->Source("r.bin", bytes);
        const std::string partial = sameBytes ? bytes.substr(0, 200000) : conformance::Pattern(200000, 8);
        const std::u16string stored = this->P({u"r.bin"});
        const std::u16string temp = TempTargetPath(stored.c_str());
        const std::string tempBacking = this->Backing(Utf8FromWide(GetFileNamePart(temp.c_str())));
        ASSERT_TRUE(WriteFileBytes(tempBacking, partial.data(), partial.size()));
        tagTRANSFER_INFO info = conformance::Record(bytes.size());
        int resume = 1;
        EXPECT_WIN32(0, this->fs_->StoreFile(Wide(src).c_str(), stored.c_str(), &info, &resume, 1));
        EXPECT_TRUE(this->SameBytesAs(src, "r.bin"));
        EXPECT_FALSE(conformance::Exists(tempBacking));
    }
}

TYPED_TEST_P(FileSysConformance, CapabilitiesAndLogicalSize)
{
    CSyncFileSys* fs = this->fs_;
    constexpr conformance::tagSIDE_TRAITS traits = TestFixture::Traits();
    EXPECT_EQ(TypeParam::kType, fs->GetFileSysType());
    EXPECT_EQ(traits.separator, fs->GetPathSeparator());
    if (traits.ownLayers) {
        EXPECT_EQ(fs, fs->GetTopLayer());
        EXPECT_EQ(fs, fs->GetBottomLayer());
        EXPECT_EQ(0, fs->EnableTopLayer(1));
    } else {
        EXPECT_NE(fs, fs->GetTopLayer());
        EXPECT_NE(nullptr, fs->GetBottomLayer());
    }
    EXPECT_EQ(traits.listsRecursively, fs->CanListRecursively(1, 10, 0));
    EXPECT_EQ(traits.canResume ? 1 : 0, fs->CanResume());
    ULONGLONG work = 0;
    fs->GetStoreTransferSize(1000, &work, 1);
    EXPECT_EQ(traits.verifiedStoreWork, work);
    fs->GetFetchTransferSize(1000, &work, 0);
    EXPECT_EQ(traits.fetchWork, work);
    if (traits.mailItems || traits.readOnly) return;   // no arbitrary data to size

    const std::u16string empty = this->P({u"empty"});
    ASSERT_EQ(0u, fs->WriteFileData(empty.c_str(), "", 0, 1));
    ULONGLONG size = 77;
    EXPECT_EQ(traits.probesHeaders ? 0 : 2, fs->GetLogicalSize(empty.c_str(), &size));
    EXPECT_EQ(traits.probesHeaders ? 77u : 0u, size);
    // A zip local header: the first entry's uncompressed size.
    std::string zip(40, '\0');
    zip[0] = 'P', zip[1] = 'K', zip[2] = 3, zip[3] = 4, zip[22] = 0x10, zip[23] = 0x27;
    ASSERT_EQ(0u, fs->WriteFileData(this->P({u"z.zip"}).c_str(), zip.data(), 40, 1));
    EXPECT_EQ(2, fs->GetLogicalSize(this->P({u"z.zip"}).c_str(), &size));
    EXPECT_EQ(traits.probesHeaders ? 10000u : 40u, size);
    ASSERT_EQ(0u, fs->WriteFileData(this->P({u"p.txt"}).c_str(), "plain", 5, 1));
    EXPECT_EQ(traits.probesHeaders ? 0 : 2, fs->GetLogicalSize(this->P({u"p.txt"}).c_str(), &size));
    EXPECT_EQ(5u, size);
}

TYPED_TEST_P(FileSysConformance, ListsFoldersFirstWithSizesTimesAndExactNames)
{
    TVX_SIDE_WRITES();
    if (TestFixture::Traits().mailItems) GTEST_SKIP() << "not applicable to a message store";
    CSyncFileSys* fs = this->fs_;
    DWORD rc = 99;
    EXPECT_TRUE(conformance::List(fs, this->P(), 0, &rc).empty());
    EXPECT_WIN32(0, rc);
    if (TestFixture::Traits().folders) {
        conformance::List(fs, this->P({u"missing"}), 0, &rc);
        EXPECT_WIN32(ERROR_PATH_NOT_FOUND, rc);
    }

    static constexpr std::u16string_view kFiles[] = {u"b.txt", u"caf\u00e9 \u6f22", u"a\uF03Ab", u"empty"};
    if (TestFixture::Traits().folders)
        ASSERT_EQ(0u, fs->MakeFolder(this->P({u"sub"}).c_str()));
    else
        ASSERT_EQ(0u, fs->WriteFileData(this->P({u"sub", u"inside"}).c_str(), "i", 1, 1));
    for (std::u16string_view name : kFiles)
        ASSERT_EQ(0u, fs->WriteFileData(this->P({name}).c_str(), "abc", name == u"empty" ? 0 : 3, 1));
    if (TestFixture::Traits().partialCopies) {
        // A partial copy left by a cancelled store is no item of the folder.
        this->allowTemporary_ = true;
        ASSERT_TRUE(WriteFileBytes(
            this->Backing(Utf8FromWide(GetFileNamePart(TempTargetPath(this->P({u"part.bin"}).c_str()).c_str()))), "xx", 2));
    }

    this->ListAgain();
    const std::vector<conformance::ListedItem> items = conformance::List(fs, this->P(), 0, &rc);
    EXPECT_WIN32(0, rc);
    ASSERT_EQ(1u + std::size(kFiles), items.size());
    EXPECT_EQ(u"sub", items[0].name);
    EXPECT_TRUE(items[0].folder);
    for (std::u16string_view name : kFiles) {
        SCOPED_TRACE(Utf8FromWide(name));
        const auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.name == name; });
        ASSERT_NE(items.end(), it);
        EXPECT_FALSE(it->folder);
        EXPECT_EQ(name == u"empty" ? 0u : 3u, this->DataSize(this->P({name}), static_cast<ULONGLONG>(it->size)));
        FILETIME time{};
        ASSERT_EQ(1, fs->QueryFileTime(this->P({name}).c_str(), &time, nullptr));
        if (TestFixture::Traits().listedMinutes) {
            // The listing shows the time to the minute; the query is exact.
            const ULONGLONG minute = 600000000ull;
            const ULONGLONG exact = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
            const ULONGLONG listed = (static_cast<ULONGLONG>(it->time.dwHighDateTime) << 32) | it->time.dwLowDateTime;
            EXPECT_EQ(exact / minute * minute, listed);
        } else {
            EXPECT_EQ(time.dwLowDateTime, it->time.dwLowDateTime);
            EXPECT_EQ(time.dwHighDateTime, it->time.dwHighDateTime);
        }
    }
    this->ListAgain();
    const std::vector<conformance::ListedItem> folders = conformance::List(fs, this->P(), 1, &rc);
    ASSERT_EQ(1u, folders.size());
    EXPECT_EQ(u"sub", folders[0].name);

    // EnumFolder hands the same listing to its callback once.
    static int calls;
    calls = 0;
    int32_t record[8] = {0, 0, 0, 0, 0, 0, 1, 0};
    this->ListAgain();
    EXPECT_WIN32(0, fs->EnumFolder((this->P() + fs->GetPathSeparator()).c_str(), 5,
                                   [](const WCHAR*, DWORD flags, BYTE* list, int32_t, DWORD, int32_t*) {
                                       ++calls;
                                       EXPECT_EQ(5u, flags);
                                       EXPECT_EQ(5, FileListCount(list));
                                       return 0;
                                   },
                                   record));
    EXPECT_EQ(1, calls);
}


TYPED_TEST_P(FileSysConformance, MessageStoresListMoveAndRemoveMessages)
{
    if constexpr (!requires { TypeParam::PutMessage(nullptr, std::u16string(), std::u16string(), std::u16string()); }) {
        GTEST_SKIP() << "message stores only";
    } else {
        CSyncFileSys* fs = this->fs_;
        EXPECT_WIN32(0, fs->MakeFolder(this->P({u"d"}).c_str()));
        EXPECT_WIN32(0, fs->MakeFolder(this->P({u"d"}).c_str()));   // there already
        EXPECT_WIN32(0, fs->MakeFolderTree(this->P({u"e", u"f", u"g.msg"}).c_str(), 1, 0, 0));
        EXPECT_TRUE(this->Has("e/f"));
        EXPECT_WIN32(0, fs->MakeFolder(this->P({u"d", u"sub"}).c_str()));
        ASSERT_TRUE(TypeParam::PutMessage(fs, this->P({u"d"}), u"first", u"one"));
        ASSERT_TRUE(TypeParam::PutMessage(fs, this->P({u"d"}), u"second", u"two"));

        DWORD rc = 99;
        std::vector<conformance::ListedItem> items = conformance::List(fs, this->P({u"d"}), 0, &rc);
        EXPECT_WIN32(0, rc);
        ASSERT_EQ(3u, items.size());
        EXPECT_EQ(u"sub", items[0].name);
        EXPECT_TRUE(items[0].folder);
        for (size_t i = 1; i < items.size(); ++i) {
            SCOPED_TRACE(Utf8FromWide(items[i].name));
            EXPECT_FALSE(items[i].folder);
            EXPECT_EQ(u'@', items[i].name[0]);
            EXPECT_GT(items[i].size, 0);
            FILETIME time{};
            BYTE precision = 0;
            ASSERT_EQ(1, fs->QueryFileTime(this->P({u"d", items[i].name}).c_str(), &time, &precision));
            EXPECT_EQ(time.dwLowDateTime, items[i].time.dwLowDateTime);
            EXPECT_EQ(time.dwHighDateTime, items[i].time.dwHighDateTime);
            EXPECT_EQ(3, precision);
        }
        EXPECT_EQ(1u, conformance::List(fs, this->P({u"d"}), 1, &rc).size());   // folders only

        // Fetched and stored into another folder, under its own name.
        const std::u16string first = items[1].name;
        const std::string local = this->Local("m.msg");
        tagTRANSFER_INFO info = conformance::Record(static_cast<uint64_t>(items[1].size));
        info.modified = items[1].time;
        int resume = 0;
        EXPECT_WIN32(0, fs->FetchFile(this->P({u"d", first}).c_str(), Wide(local).c_str(), &info, &resume, 1));
        EXPECT_WIN32(0, fs->StoreFile(Wide(local).c_str(), this->P({u"e", first}).c_str(), &info, &resume, 1));
        const std::vector<conformance::ListedItem> copied = conformance::List(fs, this->P({u"e"}), 0, &rc);
        ASSERT_EQ(2u, copied.size());
        EXPECT_EQ(u"f", copied[0].name);

        if (TestFixture::Traits().renamesMessages) {
            // Moved into another folder: gone here, there under the new subject.
            EXPECT_WIN32(0, fs->RenameFile(this->P({u"d", first}).c_str(), this->P({u"e", u"f", u"moved.msg"}).c_str()));
            EXPECT_EQ(2u, conformance::List(fs, this->P({u"d"}), 0, &rc).size());
            items = conformance::List(fs, this->P({u"e", u"f"}), 0, &rc);
            ASSERT_EQ(1u, items.size());
            EXPECT_EQ(u"@moved.msg", items[0].name.substr(items[0].name.rfind(u'@')));
        } else {
            // A new name cannot be given: refused, nothing moves; the own
            // name moves into another folder.
            EXPECT_WIN32(E_NOTIMPL, fs->RenameFile(this->P({u"d", first}).c_str(), this->P({u"e", u"f", u"moved.eml"}).c_str()));
            EXPECT_EQ(3u, conformance::List(fs, this->P({u"d"}), 0, &rc).size());
            EXPECT_WIN32(0, fs->RenameFile(this->P({u"d", first}).c_str(), this->P({u"e", u"f", first}).c_str()));
            EXPECT_EQ(2u, conformance::List(fs, this->P({u"d"}), 0, &rc).size());
            items = conformance::List(fs, this->P({u"e", u"f"}), 0, &rc);
            ASSERT_EQ(1u, items.size());
            EXPECT_EQ(first, items[0].name);
        }

        // Removal of a message, then of a folder with what it holds.
        EXPECT_WIN32(0, fs->RemoveFile(this->P({u"e", u"f", items[0].name}).c_str(), 0, 0));
        EXPECT_TRUE(conformance::List(fs, this->P({u"e", u"f"}), 0, &rc).empty());
        EXPECT_WIN32(ERROR_FILE_NOT_FOUND, fs->RemoveFile(this->P({u"e", u"f", items[0].name}).c_str(), 0, 0));
        EXPECT_WIN32(0, fs->RemoveFolder(this->P({u"e"}).c_str()));
        EXPECT_FALSE(this->Has("e"));
        conformance::List(fs, this->P({u"e"}), 0, &rc);
        EXPECT_WIN32(ERROR_PATH_NOT_FOUND, rc);
        EXPECT_WIN32(E_NOTIMPL, fs->WriteFileData(this->P({u"x.msg"}).c_str(), "x", 1, 1));
        EXPECT_WIN32(E_NOTIMPL, fs->VerifyFile(Wide(local).c_str(), this->P({u"d", first}).c_str(), &info, &resume, 1));
    }
}

TYPED_TEST_P(FileSysConformance, ReadOnlySidesServeWhatIsThereAndRefuseWrites)
{
    if (!TestFixture::Traits().readOnly) GTEST_SKIP() << "read-only sides only";
    CSyncFileSys* fs = this->fs_;
    const std::string bytes = conformance::Pattern(70000);
    ASSERT_EQ(0, ::mkdir(this->Backing("sub").c_str(), 0777));
    ASSERT_TRUE(WriteFileBytes(this->Backing("a.txt"), bytes.data(), bytes.size()));
    ASSERT_TRUE(WriteFileBytes(this->Backing("sub/b.txt"), "abc", 3));

    DWORD rc = 99;
    const std::vector<conformance::ListedItem> items = conformance::List(fs, this->P(), 0, &rc);
    EXPECT_WIN32(0, rc);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(u"sub", items[0].name);
    EXPECT_TRUE(items[0].folder);
    EXPECT_EQ(u"a.txt", items[1].name);
    EXPECT_FALSE(items[1].folder);
    const std::vector<conformance::ListedItem> inner = conformance::List(fs, this->P({u"sub"}), 0, &rc);
    EXPECT_WIN32(0, rc);
    ASSERT_EQ(1u, inner.size());
    EXPECT_EQ(u"b.txt", inner[0].name);

    // Fetched whole, through a transfer and as data.
    const std::string back = this->Local("a");
    tagTRANSFER_INFO info = conformance::Record(bytes.size());
    int resume = 0;
    EXPECT_WIN32(0, fs->FetchFile(this->P({u"a.txt"}).c_str(), Wide(back).c_str(), &info, &resume, 1));
    EXPECT_TRUE(conformance::SameBytes(this->Backing("a.txt"), back));
    ULONGLONG size = 0;
    EXPECT_EQ(1, fs->QueryFileInfo(this->P({u"a.txt"}).c_str(), nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(bytes.size(), size);
    CBuf data;
    EXPECT_WIN32(0, fs->ReadFileData(this->P({u"sub", u"b.txt"}).c_str(), &data, 100, 1));
    EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(data.Data()), data.Size()));

    // What is not there is missing, and no file is made for it.
    const std::u16string missing = this->P({u"no.txt"});
    EXPECT_EQ(0, fs->QueryFileInfo(missing.c_str(), nullptr, nullptr, nullptr, nullptr));
    const std::string none = this->Local("none");
    EXPECT_WIN32(ERROR_FILE_NOT_FOUND, fs->FetchFile(missing.c_str(), Wide(none).c_str(), &info, &resume, 1));
    EXPECT_FALSE(conformance::Exists(none));

    // Every write is refused and changes nothing.
    const std::string src = this->Source("s.txt", "some");
    tagTRANSFER_INFO store = conformance::Record(4);
    const std::u16string a = this->P({u"a.txt"});
    EXPECT_WIN32(E_NOTIMPL, fs->StoreFile(Wide(src).c_str(), a.c_str(), &store, &resume, 1));
    EXPECT_WIN32(E_NOTIMPL, fs->WriteFileData(this->P({u"n.txt"}).c_str(), "n", 1, 1));
    EXPECT_WIN32(E_NOTIMPL, fs->MakeFolder(this->P({u"d"}).c_str()));
    EXPECT_WIN32(E_NOTIMPL, fs->RenameFile(a.c_str(), this->P({u"c.txt"}).c_str()));
    EXPECT_WIN32(E_NOTIMPL, fs->RemoveFile(a.c_str(), 0, 0));
    EXPECT_WIN32(E_NOTIMPL, fs->RemoveFolder(this->P({u"sub"}).c_str()));
    EXPECT_EQ(bytes.size(), static_cast<size_t>(conformance::FileSizeOf(this->Backing("a.txt"))));
    EXPECT_TRUE(conformance::Exists(this->Backing("sub/b.txt")));
    EXPECT_FALSE(conformance::Exists(this->Backing("n.txt")));
    EXPECT_FALSE(conformance::Exists(this->Backing("d")));
    EXPECT_FALSE(conformance::Exists(this->Backing("c.txt")));
}

// A link on the written side is never followed: removed, replaced,
// renamed, timed and given attributes as a link, and what it leads to
// outside the side's root keeps its bytes, inode and time.
TYPED_TEST_P(FileSysConformance, ALinkOnTheWrittenSideIsNeverFollowed)
{
    TVX_SIDE_WRITES();
    if (!TestFixture::Traits().links) GTEST_SKIP() << "the side keeps no links";
    CSyncFileSys* fs = this->fs_;
    TempDir outside;
    const std::string file = outside.Join("o 100%.txt"), folder = outside.Join("d#");
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs("outside", f);
        std::fclose(f);
    }
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, ::symlink(file.c_str(), (folder + "/in.txt").c_str()));
    struct stat before {};
    ASSERT_EQ(0, ::stat(file.c_str(), &before));
    for (const char* name : {"rm", "put", "store", "time", "attr", "ren"})
        ASSERT_EQ(0, ::symlink(file.c_str(), this->Backing(name).c_str())) << name;
    ASSERT_EQ(0, ::symlink(folder.c_str(), this->Backing("dir").c_str()));
    auto isLink = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };

    // Each operation acts on the link itself, or (hidden) leaves it there.
    const bool hidden = TestFixture::Traits().hidesOutsideLinks;
    auto acted = [&](DWORD rc, const char* name) {
        if (hidden && rc == ERROR_FILE_NOT_FOUND) {
            EXPECT_TRUE(isLink(this->Backing(name))) << name;
            return false;
        }
        EXPECT_WIN32(0, rc);
        return true;
    };
    if (acted(fs->RemoveFile(this->P({u"rm"}).c_str(), 0, 0), "rm")) EXPECT_FALSE(conformance::Exists(this->Backing("rm")));
    if (acted(fs->WriteFileData(this->P({u"put"}).c_str(), "new", 3, 1), "put")) EXPECT_FALSE(isLink(this->Backing("put")));
    const std::string source = this->Local("source.txt");
    {
        FILE* f = std::fopen(source.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs("stored over a link", f);
        std::fclose(f);
    }
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = 18;
    int resume = 0;
    const DWORD stored = fs->StoreFile(WideFromUtf8(source).c_str(), this->P({u"store"}).c_str(), &info, &resume, 1);
    FreeTransferInfo(&info);
    if (acted(stored, "store")) EXPECT_FALSE(isLink(this->Backing("store")));
    const FILETIME old{0xD53E8000u, 0x01A8E79Fu};   // years back
    fs->ChangeFileTime(this->P({u"time"}).c_str(), &old);
    fs->ChangeAttributes(this->P({u"attr"}).c_str(), FILE_ATTRIBUTE_READONLY);
    if (acted(fs->RenameFile(this->P({u"ren"}).c_str(), this->P({u"ren2"}).c_str()), "ren"))
        EXPECT_TRUE(isLink(this->Backing("ren2")));
    fs->RemoveFolder(this->P({u"dir"}).c_str());
    fs->RemoveFile(this->P({u"dir"}).c_str(), 0, 0);
    EXPECT_FALSE(conformance::Exists(this->Backing("dir")) && !isLink(this->Backing("dir")));

    struct stat after {};
    ASSERT_EQ(0, ::stat(file.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_TRUE(isLink(folder + "/in.txt"));
    std::string bytes;
    RunTool("cat " + conformance::Quote(file), &bytes);
    EXPECT_EQ("outside", bytes);
}

// A name that changes kind, as a run replaces it: the file removed and a
// folder made under its name (then back) is listed and answered as the new
// kind only, holding what was written into it.
TYPED_TEST_P(FileSysConformance, ANameThatChangesKindIsOnlyItsNewKind)
{
    TVX_SIDE_WRITES();
    if (TestFixture::Traits().mailItems) GTEST_SKIP() << "not applicable to a message store";
    CSyncFileSys* fs = this->fs_;
    const std::u16string name = u"k #1", inner = u"in 100%.txt";
    auto kinds = [&] {
        this->ListAgain();
        DWORD rc = 0;
        std::string seen;
        for (const conformance::ListedItem& item : conformance::List(fs, this->P(), 0, &rc))
            if (item.name == name) seen += item.folder ? 'd' : 'f';
        EXPECT_WIN32(0, rc);
        return seen;
    };
    EXPECT_WIN32(0, fs->WriteFileData(this->P({name}).c_str(), "file", 4, 1));
    EXPECT_EQ(1, fs->QueryFileInfo(this->P({name}).c_str(), nullptr, nullptr, nullptr, nullptr));

    EXPECT_WIN32(0, fs->RemoveFile(this->P({name}).c_str(), 0, 0));
    EXPECT_WIN32(0, fs->MakeFolder(this->P({name}).c_str()));
    EXPECT_WIN32(0, fs->WriteFileData(this->P({name, inner}).c_str(), "inner", 5, 1));
    EXPECT_EQ(2, fs->QueryFileInfo(this->P({name}).c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("d", kinds());
    ULONGLONG size = 0;
    EXPECT_EQ(1, fs->QueryFileInfo(this->P({name, inner}).c_str(), nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(5u, this->DataSize(this->P({name, inner}), size));

    EXPECT_WIN32(0, fs->RemoveFile(this->P({name, inner}).c_str(), 0, 0));
    EXPECT_WIN32(0, fs->RemoveFolder(this->P({name}).c_str()));
    EXPECT_WIN32(0, fs->WriteFileData(this->P({name}).c_str(), "a file again", 12, 1));
    EXPECT_EQ(1, fs->QueryFileInfo(this->P({name}).c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("f", kinds());
    EXPECT_EQ(0, fs->QueryFileInfo(this->P({name, inner}).c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, fs->QueryFileInfo(this->P({name}).c_str(), nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(12u, this->DataSize(this->P({name}), size));
}

REGISTER_TYPED_TEST_SUITE_P(FileSysConformance, ReadOnlySidesServeWhatIsThereAndRefuseWrites,
                            ListsFoldersFirstWithSizesTimesAndExactNames,
                            MessageStoresListMoveAndRemoveMessages,
                            StoreAndFetchKeepBytesSizeAndTime,
                            TheTwoCopyPathsReportProgressAsAgreed, AbortFromAnotherThreadLeavesAResumableCopy,
                            CancelledStoreLeavesNothingUnderTargetName, VerifyFindsAFlippedByte,
                            FoldersRenameMoveAndRemove, FileRemovalOfAFolderOrTheRootRemovesNothing,
                            MissingItemsAndBadNamesGiveTheirErrors,
                            AwkwardNamesSurviveTheRoundTrip, TimesAndAttributes,
                            ResumeOfASmallCopyContinuesThePartialFile, CapabilitiesAndLogicalSize,
                            ALinkOnTheWrittenSideIsNeverFollowed, ANameThatChangesKindIsOnlyItsNewKind);
