// What the log database, the scan cache and the resume file share: the
// cross-process mutex, opening with retries, element handles that release
// themselves, and little-endian stream reads and writes.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/logon.h"
#include "platform/storage.h"
#include "platform/wintypes.h"

struct tagSYNC_ITEM;

namespace taskstorage {

// Holds the shared mutex of the task state files for its lifetime. The
// state files are the program's own: a run acting for a user reaches them
// with the program's rights meanwhile.
class CStorageLock {
public:
    CStorageLock();
    ~CStorageLock();
    CStorageLock(const CStorageLock&) = delete;
    CStorageLock& operator=(const CStorageLock&) = delete;

private:
    CProcessFileRights m_rights;
    HANDLE m_mutex = nullptr;
};

template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T** operator&() { Reset(); return &m_p; }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset()
    {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// Opens the file: read (deny-write sharing) or write (exclusive). A file
// another process holds open is tried again (3 s apart, for 15 s from the
// first refusal). With create, a missing file is made; a damaged one is
// moved aside to "<name>.damaged" and a new one made, so that nothing
// readable is overwritten. retry 0: one try.
HRESULT OpenStateFile(const WCHAR* path, int write, int create, int retry, IStorage** out);

// The task's sub-storage name (28 characters and the terminator).
void StorageNameOf(const tagSYNC_ITEM* task, WCHAR* out);

HRESULT OpenChildStorage(IStorage* parent, const WCHAR* name, int write, IStorage** out);
// Opens, or creates when missing.
HRESULT OpenOrCreateChildStorage(IStorage* parent, const WCHAR* name, IStorage** out);
HRESULT OpenStreamRead(IStorage* parent, const WCHAR* name, IStream** out);
HRESULT CreateStreamWrite(IStorage* parent, const WCHAR* name, IStream** out);

HRESULT ReadExact(IStream* stream, void* to, ULONG n);
HRESULT WriteExact(IStream* stream, const void* from, ULONG n);
HRESULT Read32(IStream* stream, uint32_t* value);
HRESULT Write32(IStream* stream, uint32_t value);
HRESULT Read64(IStream* stream, uint64_t* value);
HRESULT Write64(IStream* stream, uint64_t value);

// The magic of every header stream: "VYK_FDS" and its zero.
extern const char kMagic[8];

uint32_t RetryWaitMs();
uint32_t RetryLimitMs();

} // namespace taskstorage
