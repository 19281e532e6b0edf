// The second worker of a sliced download: at the first worker's first
// progress past 0 it fetches the same object into the same local file, so
// that it takes the slices still free while the first one moves its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "filesys/SharedReadWriteFile.h"
#include "filesys/SyncFileSys.h"
#include "filesys/TransferData.h"
#include "platform/codepage.h"
#include "support/FileSysConformance.h"

struct SliceJoiner : IFileSysNotify {
    SliceJoiner(CSyncFileSys* other, std::u16string path, std::function<tagTRANSFER_INFO()> makeRecord,
                const WCHAR* stored = u"/tvx-up/down/d.bin")
        : other(other), path(std::move(path)), makeRecord(std::move(makeRecord)), stored(stored)
    {
    }
    void OnFileSysProgress(const tagFILESYS_PROGRESS* r) override
    {
        if (done || r->position == 0) return;
        done = true;
        tagTRANSFER_INFO info = makeRecord();
        int resume = 0;
        result = other->FetchFile(stored, path.c_str(), &info, &resume, 1);
        FreeTransferInfo(&info);
    }
    CSyncFileSys* other = nullptr;
    std::u16string path;
    std::function<tagTRANSFER_INFO()> makeRecord;
    const WCHAR* stored;
    bool done = false;
    DWORD result = 99;
};

// Two workers, each with its own side (open()), fetch /tvx-up/down/d.bin of
// size bytes (time remote) into one local file back of that many slices:
// while the first moves its slice, the second takes the others and ends
// with 299; the first then completes the file. before() comes just before
// the first fetch.
template <class Open>
void FetchByTwoWorkers(Open&& open, const std::string& back, uint64_t size, int slices, const FILETIME& remote,
                       const std::function<void()>& before = {})
{
    CSharedReadWriteFileMngr files;
    CSyncFileSys* workers[2] = {open(), open()};
    ASSERT_NE(nullptr, workers[0]);
    ASSERT_NE(nullptr, workers[1]);
    for (auto* w : workers) w->SetSharedFileMngr(&files);
    auto record = [&] {
        tagTRANSFER_INFO info = conformance::Record(size);
        info.slicesWanted = slices;
        info.modified = remote;
        return info;
    };
    SliceJoiner joiner(workers[1], WideFromUtf8(back), record);
    workers[0]->SetEventSink(&joiner, 1);
    if (before) before();
    tagTRANSFER_INFO first = record();
    int firstResume = 0;
    EXPECT_EQ(0u, workers[0]->FetchFile(u"/tvx-up/down/d.bin", WideFromUtf8(back).c_str(), &first, &firstResume, 0));
    FreeTransferInfo(&first);
    EXPECT_EQ(DWORD(ERROR_PARTIAL_COPY), joiner.result);
    for (auto* w : workers) {
        w->SetEventSink(nullptr, 0);
        w->Release();
    }
}
