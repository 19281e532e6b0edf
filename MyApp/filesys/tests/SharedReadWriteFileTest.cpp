#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesys/SharedReadWriteFile.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/storage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

constexpr ULONGLONG kSize = 100ull << 20;
constexpr DWORD kChunk = 1u << 20;

struct DoneSlice {
    ULONGLONG start, end;
    DWORD kinds;
    BYTE md5[16], sha256[32];
};

std::vector<BYTE> Source()
{
    std::vector<BYTE> data(kSize);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < data.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(data.data() + i, &x, 8);
    }
    return data;
}

SHARED_RW_OPEN Record(const std::u16string& path)
{
    SHARED_RW_OPEN r{};
    r.path = path.c_str();
    r.mode = SHARED_RW_WRITE | SHARED_RW_AUTO_ADVANCE;
    r.sourcePath = u"/remote/big.bin";
    r.id = 7;
    r.lastWrite = 133000000000000000ull;
    r.size = kSize;
    r.digestKinds = SHARED_RW_MD5 | SHARED_RW_SHA256;
    r.sliceCount = 1;
    r.minSliceSize = 0x500000;
    r.maxSliceSize = 0x3200000;
    r.keep = 1;
    return r;
}

// One transfer thread: opens the file (all threads before any writes, so
// that none comes after the file was complete and gone), then writes its
// slice from the source and takes the next one until none is left, noting
// every slice it completed with its digests. Stops (closing its slice
// unfinished) once `cancelAt` bytes were written by all.
void Worker(CSharedReadWriteFileMngr& m, const SHARED_RW_OPEN& r, const std::vector<BYTE>& src,
            std::atomic<ULONGLONG>& written, ULONGLONG cancelAt, std::mutex& lock, std::vector<DoneSlice>& done,
            std::latch& opened)
{
    SHARED_RW_HANDLE* h = m.OpenFile(&r, nullptr);
    opened.arrive_and_wait();
    while (h) {
        int result = 1;
        bool cancelled = false;
        while (result == 1) {
            if (cancelAt && written.load() >= cancelAt) {
                cancelled = true;
                break;
            }
            ULONGLONG position = 0, end = 0;
            m.GetSliceRange(h, nullptr, &position, &end, nullptr);
            const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(kChunk, end - position));
            DWORD put = 0;
            result = m.Write(h, src.data() + position, n, &put);
            EXPECT_NE(0, result);
            if (result == 0) cancelled = true;
            written += put;
        }
        if (result == 2) {
            DoneSlice d{};
            m.GetSliceRange(h, &d.start, nullptr, &d.end, nullptr);
            d.kinds = h->slice->finishedKinds;
            std::memcpy(d.md5, h->slice->md5, 16);
            std::memcpy(d.sha256, h->slice->sha256, 32);
            std::lock_guard guard(lock);
            done.push_back(d);
        }
        SHARED_RW_HANDLE* next = cancelled ? nullptr : m.NextSlice(h, 0);
        const DWORD e = GetLastError();
        m.CloseFile(h);
        h = next;
        if (!h && !cancelled) {
            EXPECT_TRUE(e == ERROR_NO_MORE_FILES || e == 0) << e;
        }
    }
}

void RunWorkers(CSharedReadWriteFileMngr& m, const SHARED_RW_OPEN& r, const std::vector<BYTE>& src,
                ULONGLONG cancelAt, std::vector<DoneSlice>& done)
{
    std::atomic<ULONGLONG> written{0};
    std::mutex lock;
    std::latch opened(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { Worker(m, r, src, written, cancelAt, lock, done, opened); });
    for (auto& t : threads) t.join();
}

// The completed slices cover the file once, and each one's digests are
// those of its bytes in the source.
void CheckSlices(std::vector<DoneSlice> done, const std::vector<BYTE>& src)
{
    std::sort(done.begin(), done.end(), [](const DoneSlice& a, const DoneSlice& b) { return a.start < b.start; });
    ULONGLONG at = 0;
    for (const DoneSlice& d : done) {
        EXPECT_EQ(at, d.start);
        at = d.end;
        ASSERT_EQ(SHARED_RW_MD5 | SHARED_RW_SHA256, d.kinds) << d.start;
        BYTE md5[16], sha[32];
        unsigned int md5Size = 0;
        EVP_Digest(src.data() + d.start, d.end - d.start, md5, &md5Size, EVP_md5(), nullptr);
        SHA256(src.data() + d.start, d.end - d.start, sha);
        EXPECT_EQ(HexOf(md5, 16), HexOf(d.md5, 16)) << d.start;
        EXPECT_EQ(HexOf(sha, 32), HexOf(d.sha256, 32)) << d.start;
    }
    EXPECT_EQ(kSize, at);
}

std::string Sha256Hex(const BYTE* data, size_t n)
{
    BYTE sha[32];
    SHA256(data, n, sha);
    return HexOf(sha, 32);
}

std::string Sha256Sum(const std::string& path)
{
    std::string out;
    RunTool("sha256sum '" + path + "'", &out);
    return out.substr(0, 64);
}

} // namespace

TEST(SharedReadWriteFile, FourWorkersSplitAndWriteOneFile)
{
    TempDir dir;
    const std::vector<BYTE> src = Source();
    const std::u16string target = WideFromUtf8(dir.Join("big.bin"));
    const SHARED_RW_OPEN r = Record(target);
    CSharedReadWriteFileMngr m;
    std::vector<DoneSlice> done;
    RunWorkers(m, r, src, 0, done);
    // The last close of the complete file took it out of the table.
    EXPECT_EQ(0u, m.FileCount());
    EXPECT_GE(done.size(), 4u);
    CheckSlices(done, src);
    EXPECT_EQ(Sha256Hex(src.data(), src.size()), Sha256Sum(dir.Join("big.bin")));
}

TEST(SharedReadWriteFile, CancelledTransferResumesFromTheSavedState)
{
    TempDir dir;
    const std::vector<BYTE> src = Source();
    const std::u16string target = WideFromUtf8(dir.Join("big.bin"));
    const SHARED_RW_OPEN r = Record(target);
    const std::string resume = dir.Join("resume.cfb");
    std::vector<DoneSlice> done;
    {
        CSharedReadWriteFileMngr m;
        RunWorkers(m, r, src, kSize * 3 / 10, done);
        EXPECT_EQ(1u, m.FileCount());
        IStorage* root = nullptr;
        ASSERT_EQ(S_OK, StgCreateDocfile(WideFromUtf8(resume).c_str(),
                                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, 0, &root));
        IStorage* task = nullptr;
        ASSERT_EQ(S_OK, root->CreateStorage(u"Task", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &task));
        EXPECT_EQ(1, m.SaveResumeState(task));
        EXPECT_EQ(1, m.SaveTempResumeTable(task));
        task->Release();
        ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
        root->Release();
    }
    std::string listing;
    ASSERT_EQ(0, RunTool("/usr/bin/python3 -c \"import olefile;o=olefile.OleFileIO('" + resume +
                             "');print(o.listdir());d=o.openstream('Task/VYK_Resume').read();print(d[:8],d[8:].hex())\"",
                         &listing));
    EXPECT_EQ("[['Task', 'File1'], ['Task', 'VYK_Resume'], ['Task', 'VYK_TmpResume']]\n"
              "b'VYK_FDS\\x00' 0201003b02000000\n",
              listing);

    CSharedReadWriteFileMngr fresh;
    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgOpenStorage(WideFromUtf8(resume).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr,
                                   0, &root));
    IStorage* task = nullptr;
    ASSERT_EQ(S_OK, root->OpenStorage(u"Task", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &task));
    EXPECT_EQ(1, fresh.LoadResumeState(task));
    task->Release();
    root->Release();
    ASSERT_EQ(1u, fresh.FileCount());
    RunWorkers(fresh, r, src, 0, done);
    EXPECT_EQ(0u, fresh.FileCount());
    CheckSlices(done, src);
    EXPECT_EQ(Sha256Hex(src.data(), src.size()), Sha256Sum(dir.Join("big.bin")));
}

TEST(SharedReadWriteFile, SliceCounts)
{
    constexpr ULONGLONG MiB = 1ull << 20;
    struct Case {
        DWORD wanted;
        ULONGLONG size;
        DWORD expected;
    } cases[] = {{4, 12 * MiB, 3}, {1, 100 * MiB, 2}, {2, 100 * MiB, 3}, {8, 20 * MiB, 5}, {1, 1000 * MiB, 20},
                 {6, 5 * MiB, 1}};
    for (const Case& c : cases) {
        DWORD n = 0;
        CalcSliceCount(c.wanted, c.size, 9999, 0x500000, 0x3200000, &n);
        EXPECT_EQ(c.expected, n) << c.wanted << " " << c.size;
    }
}

namespace {

constexpr ULONGLONG MiB = 1ull << 20;

SHARED_RW_OPEN SmallRecord(const std::u16string& path, ULONGLONG size, DWORD wanted, DWORD flags = 0)
{
    SHARED_RW_OPEN r = Record(path);
    r.size = size;
    r.sliceCount = wanted;
    r.mode = SHARED_RW_WRITE | flags;
    return r;
}

std::vector<std::pair<ULONGLONG, ULONGLONG>> Ranges(CSharedReadWriteFileMngr& m, SHARED_RW_HANDLE* h)
{
    std::vector<std::pair<ULONGLONG, ULONGLONG>> out;
    for (int i = 0; i < m.GetSliceCount(h); ++i) out.emplace_back(m.GetSlice(h, i)->start, m.GetSlice(h, i)->end);
    return out;
}

} // namespace

// A second worker joins a file already in the table; a slice is found by
// its offset.
TEST(SharedReadWriteFile, OpenExistingFileAndTakeSliceAt)
{
    TempDir dir;
    const std::u16string path = WideFromUtf8(dir.Join("e.bin"));
    CSharedReadWriteFileMngr m;
    SHARED_RW_OPEN r = SmallRecord(path, 12 * MiB, 4, SHARED_RW_FIXED_SLICES);
    EXPECT_EQ(nullptr, m.OpenExistingFile(path.c_str(), r.sourcePath, SHARED_RW_WRITE, r.id, 0));
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), GetLastError());
    SHARED_RW_HANDLE* first = m.OpenFile(&r, nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(0, m.GetSliceIndex(first));

    // The next free slice, opened.
    SHARED_RW_HANDLE* second = m.OpenExistingFile(path.c_str(), r.sourcePath, SHARED_RW_WRITE, r.id, 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(1, m.GetSliceIndex(second));
    DWORD written = 0;
    EXPECT_EQ(1, m.Write(second, "abc", 3, &written));
    EXPECT_EQ(3u, written);
    // With release: a handle without slice, the slice free for others.
    SHARED_RW_HANDLE* released = m.OpenExistingFile(path.c_str(), r.sourcePath, SHARED_RW_WRITE, r.id, 1);
    ASSERT_TRUE(released);
    EXPECT_EQ(-1, m.GetSliceIndex(released));
    EXPECT_EQ(0, m.CloseFile(released));
    SHARED_RW_HANDLE* third = m.OpenExistingFile(path.c_str(), r.sourcePath, SHARED_RW_WRITE, r.id, 0);
    ASSERT_TRUE(third);
    EXPECT_EQ(2, m.GetSliceIndex(third));

    // By offset: inside a slice, at a boundary, beyond the end (the last).
    struct Case {
        ULONGLONG offset;
        int index;
    };
    for (const Case& c : {Case{0, 0}, Case{5 * MiB - 1, 0}, Case{5 * MiB, 1}, Case{11 * MiB, 2}, Case{64 * MiB, 2}}) {
        SHARED_RW_HANDLE* at = m.TakeSliceAt(first, c.offset);
        ASSERT_TRUE(at) << c.offset;
        EXPECT_EQ(c.index, m.GetSliceIndex(at)) << c.offset;
        ULONGLONG position = 0;
        m.GetSliceRange(at, nullptr, &position, nullptr, nullptr);
        if (c.index == 1) {
            EXPECT_EQ(5 * MiB + 3, position);
        }
        m.CloseFile(at);
    }
    EXPECT_EQ(nullptr, m.TakeSliceAt(nullptr, 0));
    m.CloseFile(third);
    m.CloseFile(second);
    m.CloseFile(first);
}

// An untouched file divided anew (a resumed upload taking the division of
// the parts on the server): the open slices keep their handles and take
// the first new ranges; once a byte moved, the division stays.
TEST(SharedReadWriteFile, AnUntouchedFileIsDividedAnew)
{
    TempDir dir;
    const std::u16string path = WideFromUtf8(dir.Join("r.bin"));
    CSharedReadWriteFileMngr m;
    SHARED_RW_OPEN r = SmallRecord(path, 12 * MiB, 2, SHARED_RW_FIXED_SLICES);
    r.minSliceSize = 1 * MiB;
    SHARED_RW_HANDLE* first = m.OpenFile(&r, nullptr);
    SHARED_RW_HANDLE* second = m.OpenExistingFile(path.c_str(), r.sourcePath, SHARED_RW_WRITE, r.id, 0);
    ASSERT_TRUE(first && second);
    using R = std::vector<std::pair<ULONGLONG, ULONGLONG>>;
    EXPECT_EQ((R{{0, 6 * MiB}, {6 * MiB, 12 * MiB}}), Ranges(m, first));
    EXPECT_EQ(1, m.RedivideFile(first, 3));
    EXPECT_EQ((R{{0, 4 * MiB}, {4 * MiB, 8 * MiB}, {8 * MiB, 12 * MiB}}), Ranges(m, first));
    EXPECT_EQ(0, m.GetSliceIndex(first));
    EXPECT_EQ(1, m.GetSliceIndex(second));
    SHARED_RW_HANDLE* third = m.OpenExistingFile(path.c_str(), r.sourcePath, SHARED_RW_WRITE, r.id, 0);
    ASSERT_TRUE(third);
    EXPECT_EQ(2, m.GetSliceIndex(third));
    // Three open slices do not fit into two.
    EXPECT_EQ(0, m.RedivideFile(first, 2));
    m.CloseFile(third);
    DWORD written = 0;
    EXPECT_EQ(1, m.Write(second, "abc", 3, &written));
    EXPECT_EQ(0, m.RedivideFile(first, 2));
    EXPECT_EQ((R{{0, 4 * MiB}, {4 * MiB, 8 * MiB}, {8 * MiB, 12 * MiB}}), Ranges(m, first));
    m.CloseFile(second);
    m.CloseFile(first);
}

TEST(SharedReadWriteFile, DivisionSplittingAndBusySlices)
{
    TempDir dir;
    const std::u16string path = WideFromUtf8(dir.Join("t.bin"));
    {
        // Four wanted slices of 3 MiB are raised to the 5 MiB minimum.
        CSharedReadWriteFileMngr m;
        SHARED_RW_OPEN r = SmallRecord(path, 12 * MiB, 4, SHARED_RW_FIXED_SLICES);
        SHARED_RW_HANDLE* h = m.OpenFile(&r, nullptr);
        ASSERT_TRUE(h);
        using R = std::vector<std::pair<ULONGLONG, ULONGLONG>>;
        EXPECT_EQ((R{{0, 5 * MiB}, {5 * MiB, 10 * MiB}, {10 * MiB, 12 * MiB}}), Ranges(m, h));
        m.CloseFile(h);
    }
    {
        CSharedReadWriteFileMngr m;
        SHARED_RW_OPEN r = SmallRecord(path, 100 * MiB, 1);
        r.lastWrite = 1;   // another content than the file above
        int fresh = 0;
        SHARED_RW_HANDLE* a = m.OpenFile(&r, &fresh);
        ASSERT_TRUE(a);
        EXPECT_EQ(1, fresh);
        std::vector<BYTE> block(3 * MiB + 12345, 0x5A);
        DWORD put = 0;
        ASSERT_EQ(1, m.Write(a, block.data(), static_cast<DWORD>(block.size()), &put));
        // A second worker splits what remains at the 64 KiB-aligned half.
        SHARED_RW_HANDLE* b = m.OpenFile(&r, &fresh);
        ASSERT_TRUE(b);
        EXPECT_EQ(0, fresh);
        const ULONGLONG remaining = 100 * MiB - block.size();
        const ULONGLONG half = remaining / 2;
        const ULONGLONG split = block.size() + half - half % 0x10000;
        ULONGLONG start = 0, end = 0;
        m.GetSliceRange(b, &start, nullptr, &end, nullptr);
        EXPECT_EQ(split, start);
        EXPECT_EQ(100 * MiB, end);
        m.GetSliceRange(a, nullptr, nullptr, &end, nullptr);
        EXPECT_EQ(split, end);
        std::vector<SHARED_RW_HANDLE*> more;
        while (SHARED_RW_HANDLE* c = m.OpenFile(&r, nullptr)) more.push_back(c);
        EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
        // Every busy slice has at most 2 MiB left when nothing can be split.
        for (SHARED_RW_HANDLE* h : std::vector<SHARED_RW_HANDLE*>{a, b}) {
            ULONGLONG p = 0, e = 0;
            m.GetSliceRange(h, nullptr, &p, &e, nullptr);
            EXPECT_LE(e - p, 2 * MiB) << p;
        }
        for (SHARED_RW_HANDLE* h : more) EXPECT_EQ(2, m.CloseFile(h));
        EXPECT_EQ(2, m.CloseFile(b));
        EXPECT_EQ(2, m.CloseFile(a));
        EXPECT_EQ(1u, m.FileCount());   // unfinished: waits for the next worker
        // The same key with another content starts a new division.
        r.lastWrite = 2;
        SHARED_RW_HANDLE* again = m.OpenFile(&r, &fresh);
        ASSERT_TRUE(again);
        EXPECT_EQ(1, fresh);
        EXPECT_EQ(1, m.GetSliceCount(again));
        m.CloseFile(again);
    }
}

TEST(SharedReadWriteFile, LastSliceGrowsOthersAreCut)
{
    TempDir dir;
    const std::u16string path = WideFromUtf8(dir.Join("g.bin"));
    CSharedReadWriteFileMngr m;
    SHARED_RW_OPEN r = SmallRecord(path, 12 * MiB, 4, SHARED_RW_FIXED_SLICES | SHARED_RW_AUTO_ADVANCE);
    SHARED_RW_HANDLE* first = m.OpenFile(&r, nullptr);
    SHARED_RW_HANDLE* second = m.OpenFile(&r, nullptr);
    SHARED_RW_HANDLE* last = m.OpenFile(&r, nullptr);
    ASSERT_TRUE(first && second && last);
    ASSERT_EQ(1, m.IsLastSlice(last));
    std::vector<BYTE> block(6 * MiB, 1);
    DWORD put = 0;
    // Through an inner slice the write stops at the slice end.
    EXPECT_EQ(2, m.Write(second, block.data(), static_cast<DWORD>(block.size()), &put));
    EXPECT_EQ(5 * MiB, put);
    // Through the last slice the file grows.
    EXPECT_EQ(1, m.Write(last, block.data(), static_cast<DWORD>(block.size()), &put));
    EXPECT_EQ(6 * MiB, put);
    ULONGLONG size = 0;
    m.GetFileSize(last, &size);
    EXPECT_EQ(16 * MiB, size);
    m.CloseFile(first);
    m.CloseFile(second);
    m.CloseFile(last);
}

TEST(SharedReadWriteFile, ResumeStateSkipsFinishedAndUntouchedFilesAndCutsLongTags)
{
    TempDir dir;
    const std::u16string partial = WideFromUtf8(dir.Join("partial.bin")), untouched = WideFromUtf8(dir.Join("u.bin"));
    const std::string resume = dir.Join("r.cfb");
    const std::u16string longTag(300, u'T');
    {
        CSharedReadWriteFileMngr m;
        SHARED_RW_OPEN r = SmallRecord(partial, 12 * MiB, 4, SHARED_RW_FIXED_SLICES | SHARED_RW_AUTO_ADVANCE);
        SHARED_RW_HANDLE* h = m.OpenFile(&r, nullptr);
        ASSERT_TRUE(h);
        std::vector<BYTE> block(MiB, 2);
        DWORD put = 0;
        ASSERT_EQ(1, m.Write(h, block.data(), static_cast<DWORD>(block.size()), &put));
        ASSERT_EQ(1, m.GetSlice(h, 0) != nullptr);
        m.GetSlice(h, 0)->tag = longTag;
        m.GetSlice(h, 1)->tag = u"etag-2";
        m.CloseFile(h);
        SHARED_RW_OPEN u = SmallRecord(untouched, 12 * MiB, 1);
        m.CloseFile(m.OpenFile(&u, nullptr));
        EXPECT_EQ(2u, m.FileCount());
        IStorage* root = nullptr;
        ASSERT_EQ(S_OK, StgCreateDocfile(WideFromUtf8(resume).c_str(),
                                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root));
        EXPECT_EQ(1, m.SaveResumeState(root));
        root->Release();
    }
    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgOpenStorage(WideFromUtf8(resume).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                   &root));
    CSharedReadWriteFileMngr m;
    EXPECT_EQ(1, m.LoadResumeState(root));
    root->Release();
    ASSERT_EQ(1u, m.FileCount());   // only the partial file
    SHARED_RW_OPEN r = SmallRecord(partial, 12 * MiB, 4, SHARED_RW_FIXED_SLICES | SHARED_RW_AUTO_ADVANCE);
    SHARED_RW_HANDLE* h = m.OpenFile(&r, nullptr);
    ASSERT_TRUE(h);
    ULONGLONG position = 0;
    m.GetSliceRange(h, nullptr, &position, nullptr, nullptr);
    EXPECT_EQ(MiB, position);   // continues where it stopped
    EXPECT_EQ(std::u16string(256, u'T'), m.GetSlice(h, 0)->tag);
    EXPECT_EQ(u"etag-2", m.GetSlice(h, 1)->tag);
    m.CloseFile(h);
}

TEST(SharedReadWriteFile, VerifyTrimSessionAndAttach)
{
    TempDir dir;
    const std::string file = dir.Join("v.txt");
    ASSERT_TRUE(WriteFileBytes(file, "line one\r\nline two\r\n", 20));
    const std::u16string path = WideFromUtf8(file);
    CSharedReadWriteFileMngr m;
    SHARED_RW_OPEN r{};
    r.path = path.c_str();
    r.mode = SHARED_RW_VERIFY | SHARED_RW_CONVERT_LINE_ENDS;
    r.digestKinds = SHARED_RW_SHA256;
    SHARED_RW_HANDLE* h = m.OpenFile(&r, nullptr);
    ASSERT_TRUE(h);
    ULONGLONG size = 0;
    m.GetFileSize(h, &size);
    EXPECT_EQ(20u, size);   // taken from the file in verify mode
    // Converted line ends compare equal; the position counts the file's bytes.
    EXPECT_EQ(1, m.Compare(h, "line one\nline two\n", 18));
    ULONGLONG position = 0;
    m.GetSliceRange(h, nullptr, &position, nullptr, nullptr);
    EXPECT_EQ(18u, position);
    m.CloseFile(h);

    r.mode = SHARED_RW_VERIFY;
    r.id = 2;
    h = m.OpenFile(&r, nullptr);
    ASSERT_TRUE(h);
    EXPECT_EQ(3, m.Compare(h, "line ONE", 8));
    EXPECT_EQ(nullptr, m.NextSlice(h, 0));
    EXPECT_EQ(static_cast<DWORD>(-11), GetLastError());
    // The session text belongs to the file; an attached handle shares it.
    EXPECT_EQ(1, m.SetSessionId(path.c_str(), nullptr, SHARED_RW_VERIFY, 2, u"upload-17"));
    SHARED_RW_HANDLE* attached = m.AttachFile(path.c_str(), nullptr, SHARED_RW_VERIFY, 2);
    ASSERT_TRUE(attached);
    EXPECT_EQ(std::u16string(u"upload-17"), m.GetSessionId(path.c_str(), nullptr, SHARED_RW_VERIFY, 2));
    EXPECT_EQ(0, m.CloseFile(attached));
    m.CloseFile(h);
    EXPECT_EQ(nullptr, m.AttachFile(path.c_str(), nullptr, SHARED_RW_WRITE, 2));

    // A write that stopped early: the file is cut where the data ends.
    const std::u16string out = WideFromUtf8(dir.Join("out.bin"));
    SHARED_RW_OPEN w = SmallRecord(out, 4 * MiB, 1);
    h = m.OpenFile(&w, nullptr);
    ASSERT_TRUE(h);
    std::vector<BYTE> block(MiB + 7, 3);
    DWORD put = 0;
    ASSERT_EQ(1, m.Write(h, block.data(), static_cast<DWORD>(block.size()), &put));
    EXPECT_EQ(1, m.TrimFileEnd(h));
    m.GetFileSize(h, &size);
    EXPECT_EQ(block.size(), size);
    m.CloseFile(h);
    EXPECT_EQ(block.size(), ReadFileBytes(dir.Join("out.bin")).size());
}
