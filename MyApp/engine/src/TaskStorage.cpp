// The common opening protocol of the task state files.
#include "TaskStorage.h"

#include <atomic>
#include <string>

#include "engine/TaskLog.h"
#include "foundation/MsgLog.h"
#include "foundation/SharedObjects.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "platform/system.h"
#include "tasks/SyncItem.h"

namespace {

// Opens the task state files and moves bytes in and out of them, with one retry policy and one
// byte order for its callers. A root storage comes from OpenStateFile, child storages and streams
// are opened from it, and numbers pass through Read32 to Write64, which all end in ReadExact or
// WriteExact. CStorageLock keeps other processes out for as long as it lives. The two retry
// settings are atomics, and OpenStateFile reads them on every pass, so a change also reaches a
// wait already under way.
std::atomic<uint32_t> g_retryWait{3000};
std::atomic<uint32_t> g_retryLimit{15000};

// These two codes mean that somebody else has the file open, not that it is damaged. OpenStateFile
// waits on them and must never move such a file aside.
bool IsSharingRefusal(HRESULT hr) { return hr == STG_E_SHAREVIOLATION || hr == STG_E_LOCKVIOLATION; }
bool IsMissing(HRESULT hr) { return hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND; }

} // namespace

void SetTaskStorageRetry(DWORD waitMs, DWORD limitMs)
{
    g_retryWait = waitMs;
    g_retryLimit = limitMs;
}

namespace taskstorage {

const char kMagic[8] = {'V', 'Y', 'K', '_', 'F', 'D', 'S', 0};

uint32_t RetryWaitMs() { return g_retryWait; }
uint32_t RetryLimitMs() { return g_retryLimit; }

CStorageLock::CStorageLock()
{
    m_mutex = CreateGlobalMutex(FALSE, kTaskStorageMutex, TRUE);
    // An abandoned mutex is ours now: its holder died, the files stay
    // consistent because every write replaces them whole.
    if (m_mutex) WaitForSingleObject(m_mutex, INFINITE);
}

CStorageLock::~CStorageLock()
{
    // A null handle was neither waited for nor owned, so there is nothing to release.
    if (!m_mutex) return;
    ReleaseMutex(m_mutex);
    CloseHandle(m_mutex);
}

HRESULT OpenStateFile(const WCHAR* path, int write, int create, int retry, IStorage** out)
{
    *out = nullptr;
    const DWORD mode = write ? STGM_READWRITE | STGM_SHARE_EXCLUSIVE : STGM_READ | STGM_SHARE_DENY_WRITE;
    HRESULT hr = StgOpenStorage(path, nullptr, mode, nullptr, 0, out);
    DWORD first = 0;
    bool waiting = false;
    // With the default 3000 and 15000 ms and opens that take no time, the retries come at 3, 6, 9,
    // 12 and 15 s, so the file is tried six times in all. The window starts at the first refusal,
    // not at the call.
    while (retry && IsSharingRefusal(hr)) {
        const DWORD now = GetTickCount();
        // A clock that went backwards starts the window again.
        if (!waiting || now < first) first = now, waiting = true;
        if (now - first >= RetryLimitMs()) break;
        Sleep(RetryWaitMs());
        hr = StgOpenStorage(path, nullptr, mode, nullptr, 0, out);
    }
    if (SUCCEEDED(hr) || !write || !create || IsSharingRefusal(hr)) return hr;
    if (!IsMissing(hr)) {
        // Not ours to overwrite: what it still holds may be recovered.
        const std::u16string aside = std::u16string(path) + u".damaged";
        if (!MoveFileExW(path, aside.c_str(), MOVEFILE_REPLACE_EXISTING)) return hr;
        AppLogPrintf(u"Damaged file moved aside: %s (0x%08x)", aside.c_str(), static_cast<unsigned>(hr));
    }
    // Reached only when the path is free: the file was missing, or the move above succeeded. A
    // failed move returns the first error and leaves the file where it was.
    return StgCreateDocfile(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, out);
}

void StorageNameOf(const tagSYNC_ITEM* task, WCHAR* out) { TaskGuidToStorageName(task->guid, out); }

HRESULT OpenChildStorage(IStorage* parent, const WCHAR* name, int write, IStorage** out)
{
    // Structured storage accepts child elements only with exclusive sharing, for reading too,
    // unlike the root file above.
    const DWORD mode = (write ? STGM_READWRITE : STGM_READ) | STGM_SHARE_EXCLUSIVE;
    return parent->OpenStorage(name, nullptr, mode, nullptr, 0, out);
}

HRESULT OpenOrCreateChildStorage(IStorage* parent, const WCHAR* name, IStorage** out)
{
    HRESULT hr = OpenChildStorage(parent, name, 1, out);
    if (SUCCEEDED(hr)) return hr;
    // STGM_CREATE is left out on purpose of the mode: if the child exists but could not be opened,
    // creation fails instead of replacing it.
    return parent->CreateStorage(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, out);
}

HRESULT OpenStreamRead(IStorage* parent, const WCHAR* name, IStream** out)
{
    return parent->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, out);
}

HRESULT CreateStreamWrite(IStorage* parent, const WCHAR* name, IStream** out)
{
    // Here STGM_CREATE replaces a stream of the same name, so no tail of a longer old one remains.
    return parent->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, out);
}

HRESULT ReadExact(IStream* stream, void* to, ULONG n)
{
    ULONG got = 0;
    const HRESULT hr = stream->Read(to, n, &got);
    if (FAILED(hr)) return hr;
    // A read at the end of the stream can succeed with fewer bytes, so the count decides. Success
    // is always plain S_OK, which the callers compare against.
    return got == n ? S_OK : STG_E_READFAULT;
}

HRESULT WriteExact(IStream* stream, const void* from, ULONG n)
{
    ULONG done = 0;
    const HRESULT hr = stream->Write(from, n, &done);
    if (FAILED(hr)) return hr;
    return done == n ? S_OK : STG_E_WRITEFAULT;
}

HRESULT Read32(IStream* stream, uint32_t* value)
{
    uint8_t b[4];
    const HRESULT hr = ReadExact(stream, b, 4);
    // Bytes 78 56 34 12 (hex) give 0x12345678. The last byte is widened to unsigned first, because
    // a shift by 24 could otherwise reach the sign bit of an int. On failure the caller's value is
    // untouched.
    if (hr == S_OK) *value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return hr;
}

HRESULT Write32(IStream* stream, uint32_t value)
{
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return WriteExact(stream, b, 4);
}

HRESULT Read64(IStream* stream, uint64_t* value)
{
    uint32_t low = 0, high = 0;
    HRESULT hr = Read32(stream, &low);
    if (hr == S_OK) hr = Read32(stream, &high);
    if (hr == S_OK) *value = static_cast<uint64_t>(high) << 32 | low;
    return hr;
}

HRESULT Write64(IStream* stream, uint64_t value)
{
    // The low half goes first, as Read64 expects: 0x0000000100000002 is stored as 02 00 00 00 01
    // 00 00 00.
    HRESULT hr = Write32(stream, static_cast<uint32_t>(value));
    return hr == S_OK ? Write32(stream, static_cast<uint32_t>(value >> 32)) : hr;
}

} // namespace taskstorage
