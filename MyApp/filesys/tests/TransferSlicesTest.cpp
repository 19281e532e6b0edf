#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filesys/TransferSlices.h"
#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 77;
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    return s;
}

SHARED_RW_OPEN Record(const std::u16string& target, const std::u16string& source, DWORD mode, uint64_t size)
{
    SHARED_RW_OPEN r{};
    r.path = target.c_str();
    r.mode = mode;
    r.sourcePath = source.c_str();
    r.id = 5;
    r.attributes = 0x80;
    r.lastWrite = 132224078456789010ull;
    r.size = size;
    r.sliceCount = 4;
    r.minSliceSize = 0x100000;
    r.maxSliceSize = 0xFFFFFFFFu;
    return r;
}

// One worker: takes slices until none is left and writes (or compares)
// each from the source bytes. The last status it saw.
int Work(CSharedReadWriteFileMngr* manager, const SHARED_RW_OPEN& record, const std::string& source, int* slices)
{
    CTransferFileSlicely t(manager);
    int resumed = 0;
    if (!t.Open(&record, &resumed)) return -1;
    int status = 1;
    do {
        ++*slices;
        // Another worker may split this slice: its end is read afresh.
        uint64_t start = 0, position = 0, end = 0, done = 0;
        while (status == 1 && t.GetProgress(&start, &position, &end, &done) && position < end) {
            const DWORD n = static_cast<DWORD>(std::min<uint64_t>(70000, end - position));
            DWORD written = 0;
            status = t.Write(source.data() + position, n, &written);
            if (status == 0) return 0;
        }
        if (status == 3) return 3;
        status = 1;
    } while (t.NextSlice(0));
    t.Close();
    return status;
}

} // namespace

TEST(TransferSlices, FourWorkersWriteOneFileEqualToTheSource)
{
    TempDir dir;
    const size_t size = (12u << 20) + 12345;
    const std::string bytes = Pattern(size);
    const std::string src = dir.Join("src.bin"), dst = dir.Join("dst.bin");
    ASSERT_TRUE(WriteFileBytes(src, bytes.data(), bytes.size()));
    const std::u16string target = WideFromUtf8(dst), source = WideFromUtf8(src);
    CSharedReadWriteFileMngr manager;
    const SHARED_RW_OPEN record = Record(target, source, SHARED_RW_WRITE, size);
    int slices[4] = {};
    int results[4] = {};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&, i] { results[i] = Work(&manager, record, bytes, &slices[i]); });
    for (auto& w : workers) w.join();
    int taken = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(0, results[i]) << i;
        taken += std::max(0, slices[i]);
    }
    EXPECT_GE(taken, 4);
    EXPECT_EQ(0, RunTool("cmp -s '" + src + "' '" + dst + "'"));

    // Verify mode over the written file: equal, then one byte differs.
    CSharedReadWriteFileMngr checker;
    const SHARED_RW_OPEN verify = Record(target, source, SHARED_RW_VERIFY, size);
    int n = 0;
    EXPECT_EQ(1, Work(&checker, verify, bytes, &n));
    std::string changed = bytes;
    changed[size / 3] ^= 1;
    CSharedReadWriteFileMngr checker2;
    EXPECT_EQ(3, Work(&checker2, verify, changed, &n));
}
