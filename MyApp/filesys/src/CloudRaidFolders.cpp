// Cloud RAID folder tables and their cache.
#include "filesys/CloudRaidFolders.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "filesys/CloudRaidFiles.h"
#include "filesys/SyncFileSys.h"
#include "foundation/Calendar.h"
#include "foundation/FileList.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/' || c == u':'; }

// The path's folder (without its last separator; "\" when there is none)
// and its name part, a trailing separator left out.
void SplitPath(const WCHAR* path, std::u16string& folder, std::u16string& name)
{
    std::u16string p = path ? path : u"";
    if (!p.empty() && (p.back() == u'\\' || p.back() == u'/')) p.pop_back();
    size_t cut = p.size();
    while (cut > 0 && !IsSeparator(p[cut - 1])) --cut;
    if (cut == 0) {
        folder = u"\\";
        name = p;
        return;
    }
    folder.assign(p, 0, cut - 1);
    name.assign(p, cut, std::u16string::npos);
}

uint64_t Ticks(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

int CompareTables(const void* key, const void* stored)
{
    const auto* a = *static_cast<CRaidFolderTable* const*>(key);
    const auto* b = *static_cast<CRaidFolderTable* const*>(stored);
    if (a->member != b->member) return a->member < b->member ? -1 : 1;
    return WcsCmp(a->folder.c_str(), b->folder.c_str());
}

tagRAID_FILE KeyRecord(const WCHAR* name)
{
    tagRAID_FILE key{};
    key.varData.data = const_cast<WCHAR*>(name);
    key.varData.dataSize = static_cast<uint32_t>((WcsLen(name) + 1) * sizeof(WCHAR));
    return key;
}

double UtcNow()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return SystemTimeToDate(now);
}

} // namespace

int tagRAID_FILE::Compare(const tagRAID_FILE* a, const tagRAID_FILE* b)
{
    return WcsCmp(a->Name() ? a->Name() : u"", b->Name() ? b->Name() : u"");
}

// ---- CRaidFolderTable ----

CRaidFolderTable::CRaidFolderTable(int memberIndex, std::u16string folderPath)
    : member(memberIndex), folder(std::move(folderPath))
{
}

int CRaidFolderTable::AddOrUpdateRecord(const WCHAR* name, int32_t isFolder, const FILETIME& time, uint64_t size,
                                        uint64_t storedSize)
{
    tagRAID_FILE record = KeyRecord(name);
    int position = 0;
    if (records.Search(&record, &position) == 0) {
        tagRAID_FILE* found = records.GetAt(position);
        if (Ticks(time) >= Ticks(found->time)) {
            found->time = time;
            found->size = size;
            found->storedSize = storedSize;
            return 1;
        }
    }
    record.folder = isFolder;
    record.time = time;
    record.size = size;
    record.storedSize = storedSize;
    return records.Add(record) >= 0 ? 1 : 0;
}

void CRaidFolderTable::CollectRecords(const WCHAR* name, CVarArray<tagRAID_FILE>& out) const
{
    const tagRAID_FILE key = KeyRecord(name);
    int position = 0;
    if (records.Search(&key, &position) != 0) return;
    while (position > 0 && tagRAID_FILE::Compare(&key, records.GetAt(position - 1)) == 0) --position;
    for (; position < records.GetCount() && tagRAID_FILE::Compare(&key, records.GetAt(position)) == 0; ++position)
        out.InsertAt(*records.GetAt(position), out.GetCount(), 1);   // appended, whatever out's rules
}

int CRaidFolderTable::LookupRecord(const WCHAR* name, int32_t* isFolder, FILETIME* time, uint64_t* size,
                                   uint64_t* storedSize) const
{
    const tagRAID_FILE key = KeyRecord(name);
    int position = 0;
    if (records.Search(&key, &position) != 0) return 0;
    const tagRAID_FILE* found = records.GetAt(position);
    if (isFolder) *isFolder = found->folder;
    if (time) *time = found->time;
    if (size) *size = found->size;
    if (storedSize) *storedSize = found->storedSize;
    return 1;
}

DWORD CRaidFolderTable::LoadFolderTable(CSyncFileSys* fileSys)
{
    std::u16string pattern = folder;
    pattern += !pattern.empty() && (pattern.back() == u'\\' || pattern.back() == u'/') ? u"*.*" : u"\\*.*";
    const WCHAR separator = fileSys->GetPathSeparator() == u'/' ? u'/' : u'\\';
    for (WCHAR& c : pattern)
        if (c == u'\\' || c == u'/') c = separator;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD result = fileSys->ListFolder(pattern.c_str(), list, capacity, 1, 0, 0);
    if (result != 0) {
        std::free(list);
        return result;
    }
    records.RemoveAll();
    CFileListWalk walk(list, capacity);
    std::u16string user;
    while (const FILE_LIST_ITEM* item = walk.Next()) {
        if (item->hasPath) continue;
        const WCHAR* name = item->Name();
        const uint64_t listedSize = static_cast<uint64_t>(item->size);
        FILETIME time{item->timeLow, item->timeHigh};
        uint64_t size = listedSize;
        uint32_t piece = 0;
        size_t start = 0, end = 0;
        if (ParseRaidFileName(name, &piece, &time, &size, &start, &end)) {
            user.assign(name + start, end - start);
            name = user.c_str();
        }
        AddOrUpdateRecord(name, item->folder, time, size, listedSize);
    }
    std::free(list);
    return 0;
}

// ---- CRaidFolderCache ----

CRaidFolderCache::CRaidFolderCache() : m_clock(UtcNow)
{
    m_tables.Init(CompareTables, sizeof(CRaidFolderTable*));
}

CRaidFolderCache::~CRaidFolderCache() { ClearCache(); }

LONG CRaidFolderCache::AddRef()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ++m_references;
}

LONG CRaidFolderCache::Release()
{
    LONG left;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        left = --m_references;
    }
    if (left == 0) delete this;
    return left;
}

void CRaidFolderCache::SetClock(std::function<double()> clock)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = clock ? std::move(clock) : std::function<double()>(UtcNow);
}

void CRaidFolderCache::ClearCache()
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (uint32_t i = 0; i < m_tables.Count(); ++i) delete *static_cast<CRaidFolderTable**>(m_tables.At(i));
    m_tables.RemoveAll();
}

int CRaidFolderCache::GetTableCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_tables.Count());
}

CRaidFolderTable* CRaidFolderCache::Cached(int member, const std::u16string& folder, uint32_t* position) const
{
    CRaidFolderTable key(member, folder);
    CRaidFolderTable* keyPointer = &key;
    const int at = m_tables.FindIndex(&keyPointer, CompareTables);
    if (at < 0) return nullptr;
    if (position) *position = static_cast<uint32_t>(at);
    return *static_cast<CRaidFolderTable**>(m_tables.At(static_cast<uint32_t>(at)));
}

DWORD CRaidFolderCache::FindTable(std::unique_lock<std::mutex>& lock, int member, CSyncFileSys* fileSys,
                                  const std::u16string& folder, CRaidFolderTable** table)
{
    *table = nullptr;
    const auto key = std::make_pair(member, folder);
    // One listing per folder at a time: others wait for its outcome.
    m_loaded.wait(lock, [&] { return std::find(m_loading.begin(), m_loading.end(), key) == m_loading.end(); });
    const double now = m_clock();
    CRaidFolderTable* cached = Cached(member, folder, nullptr);
    if (cached && now - cached->loadTime <= kRaidFolderTableLifetime) {
        *table = cached;
        return 0;
    }
    if (!fileSys) {
        // Nothing to list with: an old table still answers, a new one cannot.
        *table = cached;
        return cached ? 0 : static_cast<DWORD>(E_INVALIDARG);
    }

    // The listing runs without the lock into a table of its own, which
    // replaces the cached records only when it succeeded; meanwhile the
    // cached table may be evicted or used by others.
    auto* fresh = new (std::nothrow) CRaidFolderTable(member, folder);
    if (!fresh) return ERROR_OUTOFMEMORY;
    m_loading.push_back(key);
    lock.unlock();
    const DWORD result = fresh->LoadFolderTable(fileSys);
    lock.lock();
    m_loading.erase(std::find(m_loading.begin(), m_loading.end(), key));
    m_loaded.notify_all();
    if (result != 0) {
        delete fresh;
        return result;
    }
    fresh->loadTime = now;
    uint32_t position = 0;
    if (CRaidFolderTable* current = Cached(member, folder, &position)) {
        *static_cast<CRaidFolderTable**>(m_tables.At(position)) = fresh;
        delete current;
        *table = fresh;
        return 0;
    }
    if (m_tables.Count() >= static_cast<uint32_t>(kRaidFolderTableLimit)) {
        uint32_t oldest = 0;
        for (uint32_t i = 1; i < m_tables.Count(); ++i)
            if ((*static_cast<CRaidFolderTable**>(m_tables.At(i)))->loadTime <
                (*static_cast<CRaidFolderTable**>(m_tables.At(oldest)))->loadTime)
                oldest = i;
        delete *static_cast<CRaidFolderTable**>(m_tables.At(oldest));
        m_tables.RemoveAt(oldest);
    }
    if (!m_tables.Insert(&fresh, false, 0, nullptr)) {
        delete fresh;
        return ERROR_OUTOFMEMORY;
    }
    *table = fresh;
    return 0;
}

DWORD CRaidFolderCache::GetFolderTable(int member, CSyncFileSys* fileSys, const WCHAR* path,
                                       CVarArray<tagRAID_FILE>* copy)
{
    std::u16string folder, name;
    SplitPath(path, folder, name);
    std::unique_lock<std::mutex> lock(m_lock);
    CRaidFolderTable* table = nullptr;
    const DWORD result = FindTable(lock, member, fileSys, folder, &table);
    if (result == 0 && copy) *copy = table->records;
    return result;
}

DWORD CRaidFolderCache::FindFileRecords(int member, CSyncFileSys* fileSys, const WCHAR* path,
                                        CVarArray<tagRAID_FILE>& out)
{
    std::u16string folder, name;
    SplitPath(path, folder, name);
    std::unique_lock<std::mutex> lock(m_lock);
    CRaidFolderTable* table = nullptr;
    if (const DWORD result = FindTable(lock, member, fileSys, folder, &table)) return result;
    const int before = out.GetCount();
    table->CollectRecords(name.c_str(), out);
    return out.GetCount() > before ? 0 : ERROR_FILE_NOT_FOUND;
}

DWORD CRaidFolderCache::QueryFileRecord(int member, CSyncFileSys* fileSys, const WCHAR* path, int32_t* folderFlag,
                                        FILETIME* time, uint64_t* size, uint64_t* storedSize)
{
    std::u16string folder, name;
    SplitPath(path, folder, name);
    std::unique_lock<std::mutex> lock(m_lock);
    CRaidFolderTable* table = nullptr;
    const DWORD result = FindTable(lock, member, fileSys, folder, &table);
    if (name.empty()) {
        if (folderFlag) *folderFlag = 1;
        if (size) *size = 0;
        if (storedSize) *storedSize = 0;
        return result;
    }
    if (result) return result;
    return table->LookupRecord(name.c_str(), folderFlag, time, size, storedSize) ? 0 : ERROR_FILE_NOT_FOUND;
}

DWORD CRaidFolderCache::UpdateFileRecord(int member, CSyncFileSys* fileSys, const WCHAR* path, int32_t folderFlag,
                                         const FILETIME& time, uint64_t size, uint64_t storedSize)
{
    std::u16string folder, name;
    SplitPath(path, folder, name);
    std::unique_lock<std::mutex> lock(m_lock);
    CRaidFolderTable* table = nullptr;
    if (const DWORD result = FindTable(lock, member, fileSys, folder, &table)) return result;
    return table->AddOrUpdateRecord(name.c_str(), folderFlag, time, size, storedSize) ? 0
                                                                                      : static_cast<DWORD>(E_OUTOFMEMORY);
}
