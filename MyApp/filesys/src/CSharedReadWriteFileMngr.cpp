#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>

#include "SharedResumeStreams.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/FileUtils.h"
#include "foundation/ScopedLock.h"
#include "platform/errors.h"
#include "platform/wstr.h"

using namespace resumeio;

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

bool GetPath(IStream* s, WCHAR*& out)
{
    out = nullptr;
    std::u16string text;
    bool present = false;
    if (!resumeio::GetText(s, text, present)) return false;
    if (!present) return true;
    out = WcsDup(text.c_str());
    return out != nullptr;
}

bool IsDone(DWORD result)
{
    const int code = static_cast<int>(result);
    return code == 0 || code == -7 || code == -12;
}

int CompareEntries(const void* key, const void* stored)
{
    const auto* a = static_cast<const SHARED_RW_ENTRY*>(key);
    const auto* b = static_cast<const SHARED_RW_ENTRY*>(stored);
    if (a->id != b->id) return a->id < b->id ? -1 : 1;
    if (a->mode != b->mode) return a->mode < b->mode ? -1 : 1;
    if (int c = WcsICmp(a->path, b->path)) return c;
    return a->sourcePath && b->sourcePath ? WcsICmp(a->sourcePath, b->sourcePath) : 0;
}

void FreeEntryTexts(SHARED_RW_ENTRY& e)
{
    std::free(e.path);
    std::free(e.sourcePath);
    e.path = e.sourcePath = nullptr;
}

// A new handle on the entry's file holding slice; a slice this call opened
// is closed again when the handle cannot be made.
SHARED_RW_HANDLE* NewHandle(SHARED_RW_ENTRY* entry, SHARED_RW_SLICE* slice, bool opened)
{
    auto* h = new (std::nothrow) SHARED_RW_HANDLE{1, entry->file, slice};
    if (!h) {
        if (slice && opened) {
            int complete = 0;
            entry->file->CloseSlice(slice, &complete);
        }
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return nullptr;
    }
    ++entry->useCount;
    return h;
}

} // namespace

CSharedReadWriteFileMngr::CSharedReadWriteFileMngr()
{
    InitializeCriticalSection(&m_lock);
    m_files.Init(CompareEntries, sizeof(SHARED_RW_ENTRY));
    m_tmpResume.Init(CompareTmpResume, sizeof(SHARED_RW_TMP_RESUME));
}

SHARED_RW_ENTRY* CSharedReadWriteFileMngr::Find(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id)
{
    SHARED_RW_ENTRY key{0, nullptr, const_cast<WCHAR*>(path), static_cast<int>(mode & SHARED_RW_MODE_MASK),
                        const_cast<WCHAR*>(sourcePath), id};
    return static_cast<SHARED_RW_ENTRY*>(m_files.FindPtr(&key, CompareEntries));
}

void CSharedReadWriteFileMngr::RemoveEntry(SHARED_RW_ENTRY* entry)
{
    const int at = m_files.FindIndex(entry, CompareEntries);
    if (at < 0) return;
    auto* stored = static_cast<SHARED_RW_ENTRY*>(m_files.At(static_cast<uint32_t>(at)));
    FreeEntryTexts(*stored);
    m_files.RemoveAt(static_cast<uint32_t>(at));
}

bool CSharedReadWriteFileMngr::InsertEntry(CSharedReadWriteFileSlice* file)
{
    SHARED_RW_ENTRY e{0, file, WcsDup(file->Path().c_str()),
                      static_cast<int>(file->Mode() & SHARED_RW_MODE_MASK),
                      file->HasSourcePath() ? WcsDup(file->SourcePath().c_str()) : nullptr, file->Id()};
    if (!e.path || (file->HasSourcePath() && !e.sourcePath) || Find(e.path, e.sourcePath, e.mode, e.id) ||
        m_files.Insert(&e, false, 0, nullptr) == 0) {
        FreeEntryTexts(e);
        return false;
    }
    return true;
}

DWORD CSharedReadWriteFileMngr::FileCount()
{
    CScopedLock lock(&m_lock);
    return m_files.Count();
}

SHARED_RW_HANDLE* CSharedReadWriteFileMngr::OpenFile(const SHARED_RW_OPEN* r, int* fresh)
{
    if (fresh) *fresh = 0;
    if (!r || !r->path) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    CScopedLock lock(&m_lock);
    SHARED_RW_ENTRY* entry = Find(r->path, r->sourcePath, r->mode, r->id);
    SHARED_RW_SLICE* slice = nullptr;
    if (entry && entry->file->Matches(*r)) {
        // A restart while other workers still move slices of the file joins
        // them: resetting would hand out their slices a second time.
        const bool restart = (r->mode & SHARED_RW_RESTART) && entry->file->AllSlicesClosed();
        if (restart) entry->file->ResetSlices();
        slice = entry->file->TakeSlice();
        if (!slice) return nullptr;
        if (fresh) *fresh = restart ? 1 : entry->file->IsUntouched(slice);
    } else {
        if (entry) {
            // Another content under the same key: its division is stale.
            CSharedReadWriteFileSlice* stale = entry->file;
            RemoveEntry(entry);
            if (stale->AllSlicesClosed()) delete stale;
            entry = nullptr;
        }
        if (fresh) *fresh = 1;
        auto* file = new (std::nothrow) CSharedReadWriteFileSlice;
        if (!file) {
            SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
            return nullptr;
        }
        if (DWORD e = file->Open(*r, &slice)) {
            delete file;
            SetLastError(e);
            return nullptr;
        }
        if (!slice) {
            delete file;
            return nullptr;
        }
        if (!InsertEntry(file)) {
            delete file;
            SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
            return nullptr;
        }
        entry = Find(file->Path().c_str(), file->HasSourcePath() ? file->SourcePath().c_str() : nullptr, file->Mode(),
                     file->Id());
    }
    return NewHandle(entry, slice, true);
}

SHARED_RW_HANDLE* CSharedReadWriteFileMngr::NextSlice(SHARED_RW_HANDLE* handle, int adjacent)
{
    if (!handle || !handle->file) return nullptr;
    CScopedLock lock(&m_lock);
    CSharedReadWriteFileSlice* file = handle->file;
    SHARED_RW_ENTRY* entry = Find(file->Path().c_str(), file->HasSourcePath() ? file->SourcePath().c_str() : nullptr,
                                  file->Mode(), file->Id());
    if (!entry || entry->file != file) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    if (!adjacent && file->Mode() == SHARED_RW_VERIFY && file->HasMismatch()) {
        SetLastError(static_cast<DWORD>(-11));
        return nullptr;
    }
    SHARED_RW_SLICE* slice = adjacent ? file->TakeNextSlice(handle->slice) : file->TakeSlice();
    if (!slice) return nullptr;
    return NewHandle(entry, slice, true);
}

int CSharedReadWriteFileMngr::CloseFile(SHARED_RW_HANDLE* handle)
{
    if (!handle) return 0;
    CScopedLock lock(&m_lock);
    int result = 0;
    if (handle->file && handle->slice) {
        CSharedReadWriteFileSlice* file = handle->file;
        int complete = 0;
        file->CloseSlice(handle->slice, &complete);
        SHARED_RW_ENTRY* entry =
            Find(file->Path().c_str(), file->HasSourcePath() ? file->SourcePath().c_str() : nullptr, file->Mode(),
                 file->Id());
        if (entry && entry->file != file) entry = nullptr;
        if (--handle->useCount <= 0 && entry && entry->useCount > 0) --entry->useCount;
        const bool done = file->IsComplete() != 0;
        // A written file reads as complete only when it holds every byte.
        const bool whole = !done || file->IsWhole();
        if (!entry) {
            // A file no longer in the table goes with its last handle.
            if (file->AllSlicesClosed()) delete file;
        } else if (done && entry->useCount == 0) {
            RemoveEntry(entry);
            delete file;
        }
        result = !whole ? 0 : done ? 1 : 2;
        if (!whole) SetLastError(ERROR_WRITE_FAULT);
    } else if (handle->file) {
        // A handle without slice still counted as a user of its entry; a
        // complete file goes with its last user, as above.
        CSharedReadWriteFileSlice* file = handle->file;
        SHARED_RW_ENTRY* entry =
            Find(file->Path().c_str(), file->HasSourcePath() ? file->SourcePath().c_str() : nullptr, file->Mode(),
                 file->Id());
        if (entry && entry->file == file && entry->useCount > 0) --entry->useCount;
        if (entry && entry->file == file && entry->useCount == 0 && file->IsComplete() && file->AllSlicesClosed()) {
            RemoveEntry(entry);
            delete file;
        }
    }
    delete handle;
    return result;
}

int CSharedReadWriteFileMngr::Read(SHARED_RW_HANDLE* h, void* buffer, DWORD size, DWORD* read)
{
    return h && h->slice ? h->file->Read(h->slice, buffer, size, read) : 0;
}

int CSharedReadWriteFileMngr::Write(SHARED_RW_HANDLE* h, const void* data, DWORD size, DWORD* written)
{
    if (!h || !h->slice) {
        SetLastError(ERROR_OPEN_FAILED);
        return 0;
    }
    return h->file->Write(h->slice, data, size, written);
}

int CSharedReadWriteFileMngr::AdvancePosition(SHARED_RW_HANDLE* h, const void* data, DWORD size)
{
    return h && h->slice ? h->file->AdvancePosition(h->slice, data, size) : 0;
}

void CSharedReadWriteFileMngr::FinishHash(SHARED_RW_HANDLE* h)
{
    if (h && h->slice) h->file->FinishHash(h->slice);
}

int CSharedReadWriteFileMngr::Seek(SHARED_RW_HANDLE* h, ULONGLONG offset)
{
    if (!h || !h->slice) {
        SetLastError(static_cast<DWORD>(E_FAIL));
        return 0;
    }
    return h->file->Seek(h->slice, offset);
}

int CSharedReadWriteFileMngr::GetSliceRange(SHARED_RW_HANDLE* h, ULONGLONG* start, ULONGLONG* position,
                                            ULONGLONG* end, ULONGLONG* done)
{
    return h && h->slice ? h->file->GetSliceRange(h->slice, start, position, end, done) : 0;
}

int CSharedReadWriteFileMngr::GetFileSize(SHARED_RW_HANDLE* h, ULONGLONG* size)
{
    if (!h || !h->file) return 0;
    if (size) *size = h->file->FileSize();
    return 1;
}

int CSharedReadWriteFileMngr::RedivideFile(SHARED_RW_HANDLE* h, DWORD count)
{
    CScopedLock lock(&m_lock);
    return h && h->file ? h->file->Redivide(count) : 0;
}

int CSharedReadWriteFileMngr::GetSliceCount(SHARED_RW_HANDLE* h) { return h && h->file ? h->file->GetSliceCount() : 0; }

SHARED_RW_SLICE* CSharedReadWriteFileMngr::GetSlice(SHARED_RW_HANDLE* h, int index)
{
    return h && h->file ? h->file->GetSlice(index) : nullptr;
}

int CSharedReadWriteFileMngr::GetSliceIndex(SHARED_RW_HANDLE* h)
{
    return h && h->file && h->slice ? h->file->IndexOfSlice(h->slice) : -1;
}

int CSharedReadWriteFileMngr::GetRangeHash(SHARED_RW_HANDLE* h, int kind, BYTE* out, ULONGLONG start, ULONGLONG end)
{
    return h && h->file ? h->file->GetRangeHash(h->slice, kind, out, start, end) : 0;
}

int CSharedReadWriteFileMngr::IsFileComplete(SHARED_RW_HANDLE* h) { return h && h->file ? h->file->IsComplete() : 1; }

int CSharedReadWriteFileMngr::IsLastSlice(SHARED_RW_HANDLE* h)
{
    return h && h->file && h->slice ? h->file->IsLastSlice(h->slice) : 0;
}

int CSharedReadWriteFileMngr::Compare(SHARED_RW_HANDLE* h, const void* data, DWORD size)
{
    return h && h->slice ? h->file->Compare(h->slice, data, size) : 0;
}

int CSharedReadWriteFileMngr::SetFileSize(SHARED_RW_HANDLE* h, ULONGLONG size)
{
    return h && h->file ? h->file->SetFileSize(size) : 0;
}

int CSharedReadWriteFileMngr::TrimFileEnd(SHARED_RW_HANDLE* h) { return h && h->file ? h->file->TrimFileEnd() : 0; }

int CSharedReadWriteFileMngr::MarkRangeDone(SHARED_RW_HANDLE* h, ULONGLONG start, ULONGLONG end)
{
    return h && h->file ? h->file->MarkRangeDone(start, end) : 0;
}

int CSharedReadWriteFileMngr::MarkSliceDone(SHARED_RW_HANDLE* h, int index)
{
    return h && h->file ? h->file->MarkSliceDone(index) : 0;
}

int CSharedReadWriteFileMngr::GetSliceLength(SHARED_RW_HANDLE* h, int index, ULONGLONG* length)
{
    return h && h->file ? h->file->GetSliceLength(index, length) : 0;
}

int CSharedReadWriteFileMngr::GetSliceMoved(SHARED_RW_HANDLE* h, int index, ULONGLONG* moved)
{
    return h && h->file ? h->file->GetSliceMoved(index, moved) : 0;
}

const WCHAR* CSharedReadWriteFileMngr::GetSliceTag(SHARED_RW_HANDLE* h, int index)
{
    return h && h->file ? h->file->GetSliceTag(index) : nullptr;
}

int CSharedReadWriteFileMngr::SetSliceTag(SHARED_RW_HANDLE* h, int index, const WCHAR* tag)
{
    return h && h->file ? h->file->SetSliceTag(index, tag) : 0;
}

const WCHAR* CSharedReadWriteFileMngr::GetSessionId(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id)
{
    if (!path) return nullptr;
    CScopedLock lock(&m_lock);
    SHARED_RW_ENTRY* e = Find(path, sourcePath, mode, id);
    return e ? e->file->GetSessionId() : nullptr;
}

int CSharedReadWriteFileMngr::SetSessionId(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id,
                                           const WCHAR* text)
{
    if (!path) return 0;
    CScopedLock lock(&m_lock);
    SHARED_RW_ENTRY* e = Find(path, sourcePath, mode, id);
    if (!e) return 0;
    e->file->SetSessionId(text);
    return 1;
}

void CSharedReadWriteFileMngr::ResetSlices(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id)
{
    if (!path) return;
    CScopedLock lock(&m_lock);
    if (SHARED_RW_ENTRY* e = Find(path, sourcePath, mode, id)) e->file->ResetSlices();
}

int CSharedReadWriteFileMngr::IsSameOpenFile(const SHARED_RW_OPEN* r)
{
    if (!r || !r->path) return 0;
    CScopedLock lock(&m_lock);
    SHARED_RW_ENTRY* e = Find(r->path, r->sourcePath, r->mode, r->id);
    return e && e->file->Matches(*r) ? 1 : 0;
}

SHARED_RW_HANDLE* CSharedReadWriteFileMngr::AttachFile(const WCHAR* path, const WCHAR* sourcePath, DWORD mode, DWORD id)
{
    if (!path) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    CScopedLock lock(&m_lock);
    SHARED_RW_ENTRY* e = Find(path, sourcePath, mode, id);
    if (!e) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    return NewHandle(e, nullptr, false);
}

SHARED_RW_HANDLE* CSharedReadWriteFileMngr::AttachFileByPath(const WCHAR* path, DWORD id)
{
    if (!path) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    CScopedLock lock(&m_lock);
    for (uint32_t i = 0; i < m_files.Count(); ++i) {
        auto* e = static_cast<SHARED_RW_ENTRY*>(m_files.At(i));
        if (e->id == id && e->path && WcsICmp(e->path, path) == 0 && e->file && !e->file->IsComplete())
            return NewHandle(e, nullptr, false);
    }
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
}

SHARED_RW_HANDLE* CSharedReadWriteFileMngr::OpenExistingFile(const WCHAR* path, const WCHAR* sourcePath, DWORD mode,
                                                             DWORD id, int release)
{
    if (!path) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    CScopedLock lock(&m_lock);
    SHARED_RW_ENTRY* e = Find(path, sourcePath, mode, id);
    if (!e) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    SHARED_RW_SLICE* slice = e->file->TakeSlice();
    if (!slice) return nullptr;
    int complete = 0;
    if (release) {
        e->file->CloseSlice(slice, &complete);
        slice = nullptr;
    }
    return NewHandle(e, slice, true);
}

SHARED_RW_HANDLE* CSharedReadWriteFileMngr::TakeSliceAt(SHARED_RW_HANDLE* handle, ULONGLONG offset)
{
    if (!handle || !handle->file) return nullptr;
    CScopedLock lock(&m_lock);
    CSharedReadWriteFileSlice* file = handle->file;
    SHARED_RW_ENTRY* entry = Find(file->Path().c_str(), file->HasSourcePath() ? file->SourcePath().c_str() : nullptr,
                                  file->Mode(), file->Id());
    if (!entry || entry->file != file) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    SHARED_RW_SLICE* slice = file->FindSliceAt(offset);
    if (!slice) return nullptr;
    // The slice is only found here, not opened: nothing to close.
    return NewHandle(entry, slice, false);
}

void CSharedReadWriteFileMngr::CloseAllFiles()
{
    CScopedLock lock(&m_lock);
    for (uint32_t i = 0; i < m_files.Count(); ++i) {
        auto* e = static_cast<SHARED_RW_ENTRY*>(m_files.At(i));
        FreeEntryTexts(*e);
        delete e->file;
    }
    m_files.RemoveAll();
}

int CSharedReadWriteFileMngr::SaveResumeState(IStorage* storage)
{
    if (!storage) return 0;
    CScopedLock lock(&m_lock);
    int result = 1;
    DWORD counter = 0;
    for (uint32_t i = 0; i < m_files.Count(); ++i) {
        const auto* e = static_cast<const SHARED_RW_ENTRY*>(m_files.At(i));
        CSharedReadWriteFileSlice* file = e->file;
        if ((file->Mode() & SHARED_RW_MODE_MASK) == SHARED_RW_VERIFY || !file->HasPartialSlice() ||
            file->Path().empty())
            continue;
        ++counter;
        char16_t name[32];
        const std::string n = "File" + std::to_string(counter);
        for (size_t k = 0; k <= n.size(); ++k) name[k] = static_cast<char16_t>(k < n.size() ? n[k] : 0);
        IStream* s = nullptr;
        if (FAILED(storage->CreateStream(name, kCreateMode, 0, 0, &s))) {
            result = 0;
            continue;
        }
        if (!file->SaveRecord(s)) result = 0;
        s->Release();
        ++counter;
    }
    IStream* s = nullptr;
    if (FAILED(storage->CreateStream(u"VYK_Resume", kCreateMode, 0, 0, &s))) return 0;
    const bool ok = Put(s, kResumeStreamMagic, 8) && Put32(s, kResumeStreamVersion) && Put32(s, counter);
    s->Release();
    return ok ? result : 0;
}

int CSharedReadWriteFileMngr::LoadResumeState(IStorage* storage)
{
    CloseAllFiles();
    if (!storage) return 0;
    CScopedLock lock(&m_lock);
    IStream* s = nullptr;
    if (FAILED(storage->OpenStream(u"VYK_Resume", nullptr, kReadMode, 0, &s))) return 0;
    char magic[8];
    DWORD version = 0, count = 0;
    const bool header = Get(s, magic, 8) && std::memcmp(magic, kResumeStreamMagic, 8) == 0 && Get32(s, version) &&
                        Get32(s, count);
    s->Release();
    if (!header) return 0;
    if (count == 0) return 1;
    // The count comes from the file: never look for more streams than the
    // storage holds.
    DWORD streams = 0;
    IEnumSTATSTG* list = nullptr;
    if (SUCCEEDED(storage->EnumElements(0, nullptr, 0, &list))) {
        STATSTG st;
        ULONG got = 0;
        while (list->Next(1, &st, &got) == S_OK && got == 1) {
            CoTaskMemFree(st.pwcsName);
            ++streams;
        }
        list->Release();
    }
    const ULONGLONG limit = 2ull * streams + 2;
    int result = 1;
    ULONGLONG bound = count;
    for (ULONGLONG n = 1; n <= bound && n <= limit; ++n) {
        char16_t name[32];
        const std::string text = "File" + std::to_string(n);
        for (size_t k = 0; k <= text.size(); ++k) name[k] = static_cast<char16_t>(k < text.size() ? text[k] : 0);
        IStream* fs = nullptr;
        if (FAILED(storage->OpenStream(name, nullptr, kReadMode, 0, &fs))) continue;
        ++bound;
        auto* file = new (std::nothrow) CSharedReadWriteFileSlice;
        const bool read = file && file->LoadRecord(fs, version);
        fs->Release();
        if (!read || !InsertEntry(file)) {
            delete file;
            result = 0;
        }
    }
    return result;
}

CSharedReadWriteFileMngr::~CSharedReadWriteFileMngr()
{
    CloseAll();
    DeleteCriticalSection(&m_lock);
}

void CSharedReadWriteFileMngr::CloseAll()
{
    CloseAllFiles();
    ClearResumeTable();
}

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
        const bool read = GetPath(s, e.firstPath) && GetPath(s, e.secondPath);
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

void CalcSliceCount(DWORD wanted, ULONGLONG size, DWORD maxCount, DWORD minSize, DWORD maxSize, DWORD* count)
{
    DWORD n = wanted ? wanted : 1;
    const ULONGLONG minimum = std::max<ULONGLONG>(minSize, 0x100000);
    auto sliceSize = [&](DWORD c) { return ((size + c - 1) / c + 4095) / 4096 * 4096; };
    DWORD result = n;
    if (size <= minimum) {
        result = 1;
    } else if (sliceSize(n) > maxSize || sliceSize(n) > 3 * minimum) {
        for (DWORD c = n + 1; c > n; ++c) {
            if (c >= maxCount) break;
            result = c;
            if (sliceSize(c) <= maxSize) break;
        }
    } else if (sliceSize(n) < minimum) {
        for (DWORD c = n - 1; c >= 1; --c) {
            if (sliceSize(c) >= minimum) break;
            result = c;
        }
    }
    if (count) *count = result;
}
