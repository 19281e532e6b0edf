#include <gtest/gtest.h>
#include <openssl/md5.h>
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
        if (!h && !cancelled) EXPECT_TRUE(e == ERROR_NO_MORE_FILES || e == 0) << e;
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
        MD5(src.data() + d.start, d.end - d.start, md5);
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
