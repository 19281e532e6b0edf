#include <cstdlib>
#include <cstring>
#include <string>

#include "filesys/SharedReadWriteFile.h"
#include "foundation/FileUtils.h"
#include "foundation/ScopedLock.h"
#include "platform/errors.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kCreateMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE;
constexpr DWORD kReadMode = STGM_SHARE_EXCLUSIVE | STGM_READ;
constexpr const WCHAR* kTmpResumeStream = u"VYK_TmpResume";

int ComparePaths(const WCHAR* a, const WCHAR* b)
{
    if (!a || !b) return a ? 1 : b ? -1 : 0;
    return WcsICmp(a, b);
}

int CompareTmpResume(const void* key, const void* stored)
{
    const auto* a = static_cast<const SHARED_RW_TMP_RESUME*>(key);
    const auto* b = static_cast<const SHARED_RW_TMP_RESUME*>(stored);
    if (a->stage != b->stage) return a->stage < b->stage ? -1 : 1;
    if (int c = ComparePaths(a->firstPath, b->firstPath)) return c;
    return ComparePaths(a->secondPath, b->secondPath);
}

void FreeEntry(SHARED_RW_TMP_RESUME& e)
{
    std::free(e.firstPath);
    std::free(e.secondPath);
    e.firstPath = e.secondPath = nullptr;
}

// Whole writes and reads: a short transfer counts as failure.
bool Put(IStream* s, const void* data, ULONG size)
{
    ULONG done = 0;
    return SUCCEEDED(s->Write(data, size, &done)) && done == size;
}
bool Get(IStream* s, void* data, ULONG size)
{
    ULONG done = 0;
    return SUCCEEDED(s->Read(data, size, &done)) && done == size;
}
bool Put32(IStream* s, DWORD v)
{
    BYTE b[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                 static_cast<BYTE>(v >> 24)};
    return Put(s, b, 4);
}
bool Get32(IStream* s, DWORD& v)
{
    BYTE b[4];
    if (!Get(s, b, 4)) return false;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
    return true;
}

// A text: u32 length in characters, then (when not 0) the characters and
// their NUL, UTF-16LE.
bool PutText(IStream* s, const WCHAR* text)
{
    const size_t n = text ? WcsLen(text) : 0;
    if (n > 0xFFFFFFFEu || !Put32(s, static_cast<DWORD>(n))) return false;
    for (size_t i = 0; i <= n && n; ++i) {
        const BYTE b[2] = {static_cast<BYTE>(text[i]), static_cast<BYTE>(text[i] >> 8)};
        if (!Put(s, b, 2)) return false;
    }
    return true;
}
// Null for an empty text. Longer than the limit, short or unterminated
// texts fail.
bool GetText(IStream* s, WCHAR*& out)
{
    out = nullptr;
    DWORD n = 0;
    if (!Get32(s, n) || n > kResumeMaxTextLength) return false;
    if (n == 0) return true;
    std::string bytes(static_cast<size_t>(n + 1) * 2, '\0');
    if (!Get(s, bytes.data(), static_cast<ULONG>(bytes.size()))) return false;
    auto* text = static_cast<WCHAR*>(std::malloc((n + 1) * sizeof(WCHAR)));
    if (!text) return false;
    for (DWORD i = 0; i <= n; ++i)
        text[i] = static_cast<WCHAR>(static_cast<BYTE>(bytes[2 * i]) | (static_cast<BYTE>(bytes[2 * i + 1]) << 8));
    if (text[n] != 0) {
        std::free(text);
        return false;
    }
    out = text;
    return true;
}

bool IsDone(DWORD result)
{
    const int code = static_cast<int>(result);
    return code == 0 || code == -7 || code == -12;
}

} // namespace

CSharedReadWriteFileMngr::CSharedReadWriteFileMngr()
{
    InitializeCriticalSection(&m_lock);
    m_tmpResume.Init(CompareTmpResume, sizeof(SHARED_RW_TMP_RESUME));
}

CSharedReadWriteFileMngr::~CSharedReadWriteFileMngr()
{
    CloseAll();
    DeleteCriticalSection(&m_lock);
}

void CSharedReadWriteFileMngr::CloseAll() { ClearResumeTable(); }

void CSharedReadWriteFileMngr::ClearResumeTable()
{
    CScopedLock lock(&m_lock);
    for (uint32_t i = 0; i < m_tmpResume.Count(); ++i) FreeEntry(*static_cast<SHARED_RW_TMP_RESUME*>(m_tmpResume.At(i)));
    m_tmpResume.RemoveAll();
}

DWORD CSharedReadWriteFileMngr::TempResumeCount()
{
    CScopedLock lock(&m_lock);
    return m_tmpResume.Count();
}

int CSharedReadWriteFileMngr::AddTempResume(const WCHAR* firstPath, const WCHAR* secondPath, DWORD stage,
                                            DWORD result)
{
    CScopedLock lock(&m_lock);
    SHARED_RW_TMP_RESUME key{stage, result, const_cast<WCHAR*>(firstPath), const_cast<WCHAR*>(secondPath)};
    if (auto* found = static_cast<SHARED_RW_TMP_RESUME*>(m_tmpResume.FindPtr(&key, CompareTmpResume))) {
        found->result = result;
        return 1;
    }
    SHARED_RW_TMP_RESUME entry{stage, result, WcsDup(firstPath), WcsDup(secondPath)};
    if ((firstPath && !entry.firstPath) || (secondPath && !entry.secondPath) ||
        m_tmpResume.Insert(&entry, false, 0, nullptr) == 0) {
        FreeEntry(entry);
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return 0;
    }
    return 1;
}

void CSharedReadWriteFileMngr::RemoveTempResume(const WCHAR* firstPath, const WCHAR* secondPath, DWORD stage)
{
    CScopedLock lock(&m_lock);
    SHARED_RW_TMP_RESUME key{stage, 0, const_cast<WCHAR*>(firstPath), const_cast<WCHAR*>(secondPath)};
    const int at = m_tmpResume.FindIndex(&key, CompareTmpResume);
    if (at < 0) return;
    FreeEntry(*static_cast<SHARED_RW_TMP_RESUME*>(m_tmpResume.At(static_cast<uint32_t>(at))));
    m_tmpResume.RemoveAt(static_cast<uint32_t>(at));
}

int CSharedReadWriteFileMngr::CheckTempResume(const WCHAR* firstPath, const WCHAR* secondPath, DWORD stage)
{
    DWORD result = 0;
    WCHAR* path = nullptr;
    {
        CScopedLock lock(&m_lock);
        SHARED_RW_TMP_RESUME key{stage, 0, const_cast<WCHAR*>(firstPath), const_cast<WCHAR*>(secondPath)};
        const auto* found = static_cast<const SHARED_RW_TMP_RESUME*>(m_tmpResume.FindPtr(&key, CompareTmpResume));
        if (!found) return 0;
        result = found->result;
        path = found->firstPath;
        if (!path || PathKind(path) != 1) return 1;
    }
    return IsDone(result) ? 2 : 1;
}

int CSharedReadWriteFileMngr::SaveTempResumeTable(IStorage* storage)
{
    if (!storage) return 0;
    CScopedLock lock(&m_lock);
    IStream* s = nullptr;
    if (FAILED(storage->CreateStream(kTmpResumeStream, kCreateMode, 0, 0, &s))) return 0;
    bool ok = Put(s, kResumeStreamMagic, 8) && Put32(s, kResumeStreamVersion) && Put32(s, m_tmpResume.Count());
    for (uint32_t i = 0; ok && i < m_tmpResume.Count(); ++i) {
        const auto* e = static_cast<const SHARED_RW_TMP_RESUME*>(m_tmpResume.At(i));
        ok = Put32(s, kResumeEntryMarker) && Put32(s, e->stage) && Put32(s, e->result) && PutText(s, e->firstPath) &&
             PutText(s, e->secondPath);
    }
    s->Release();
    return ok ? 1 : 0;
}

int CSharedReadWriteFileMngr::LoadTempResumeTable(IStorage* storage)
{
    ClearResumeTable();
    if (!storage) return 0;
    CScopedLock lock(&m_lock);
    IStream* s = nullptr;
    if (FAILED(storage->OpenStream(kTmpResumeStream, nullptr, kReadMode, 0, &s))) return 0;
    char magic[8];
    DWORD version = 0, count = 0;
    if (!Get(s, magic, 8) || std::memcmp(magic, kResumeStreamMagic, 8) != 0 || !Get32(s, version) ||
        !Get32(s, count)) {
        s->Release();
        return 0;
    }
    for (DWORD i = 0; i < count; ++i) {
        DWORD marker = 0;
        SHARED_RW_TMP_RESUME e{};
        if (!Get32(s, marker) || marker != kResumeEntryMarker || !Get32(s, e.stage) || !Get32(s, e.result)) break;
        const bool read = GetText(s, e.firstPath) && GetText(s, e.secondPath);
        // Only stages whose file is still there can be resumed; a repeated
        // key keeps the later result.
        if (read && e.firstPath && PathKind(e.firstPath) == 1) {
            if (auto* dup = static_cast<SHARED_RW_TMP_RESUME*>(m_tmpResume.FindPtr(&e, CompareTmpResume))) {
                dup->result = e.result;
            } else if (m_tmpResume.Insert(&e, false, 0, nullptr) != 0) {
                continue;
            }
        }
        FreeEntry(e);
        if (!read) break;
    }
    s->Release();
    return 1;
}
