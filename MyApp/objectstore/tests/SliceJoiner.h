// The second worker of a sliced download: at the first worker's first
// progress past 0 it fetches the same object into the same local file, so
// that it takes the slices still free while the first one moves its own.
#pragma once

#include <functional>
#include <string>

#include "filesys/SyncFileSys.h"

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
