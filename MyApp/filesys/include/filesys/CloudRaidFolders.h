// Cloud RAID folder tables: for each (member, folder), the member's files
// mapped back to the user's names with the time and size their member-file
// names carry, so that lookups need not list the member each time. One
// cache per RAID, shared by its member threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Arrays.h"
#include "foundation/BinArray.h"
#include "platform/wintypes.h"

class CSyncFileSys;

// A cached listing is used for this long (days: 30 minutes); at most this
// many folders are kept.
constexpr double kRaidFolderTableLifetime = 1.0 / 48.0;
constexpr int kRaidFolderTableLimit = 16;

struct tagRAID_FILE {
    int32_t folder;
    FILETIME time;         // the user file's
    uint64_t size;         // the user file's
    uint64_t storedSize;   // of the member file as listed
    tagVAR_DATA varData;   // the user's name, UTF-16 with its terminator

    const WCHAR* Name() const { return static_cast<const WCHAR*>(varData.data); }
    // Case-sensitive, so that names differing in case stay apart.
    static int Compare(const tagRAID_FILE* a, const tagRAID_FILE* b);
};

class CRaidFolderTable {
public:
    CRaidFolderTable(int memberIndex, std::u16string folderPath);

    int AddOrUpdateRecord(const WCHAR* name, int32_t folder, const FILETIME& time, uint64_t size, uint64_t storedSize);
    void CollectRecords(const WCHAR* name, CVarArray<tagRAID_FILE>& out) const;
    int LookupRecord(const WCHAR* name, int32_t* folder, FILETIME* time, uint64_t* size, uint64_t* storedSize) const;
    // Lists the member folder into this table; a failed listing leaves the
    // records as they were.
    DWORD LoadFolderTable(CSyncFileSys* fileSys);

    int member;
    std::u16string folder;
    double loadTime = 0;
    CVarArray<tagRAID_FILE> records{1, 512, nullptr, true};
};

class CRaidFolderCache {
public:
    CRaidFolderCache();
    ~CRaidFolderCache();
    CRaidFolderCache(const CRaidFolderCache&) = delete;
    CRaidFolderCache& operator=(const CRaidFolderCache&) = delete;

    // The RAID and each member thread hold a reference; the last Release
    // destroys the cache.
    LONG AddRef();
    LONG Release();

    // The records of the path's folder, listed when not cached or older
    // than the lifetime; copy (optional) receives them.
    DWORD GetFolderTable(int member, CSyncFileSys* fileSys, const WCHAR* path, CVarArray<tagRAID_FILE>* copy = nullptr);
    DWORD FindFileRecords(int member, CSyncFileSys* fileSys, const WCHAR* path, CVarArray<tagRAID_FILE>& out);
    DWORD QueryFileRecord(int member, CSyncFileSys* fileSys, const WCHAR* path, int32_t* folder, FILETIME* time,
                          uint64_t* size, uint64_t* storedSize);
    DWORD UpdateFileRecord(int member, CSyncFileSys* fileSys, const WCHAR* path, int32_t folder, const FILETIME& time,
                           uint64_t size, uint64_t storedSize);
    void ClearCache();
    int GetTableCount();

    // UTC now as an OLE date; replaceable so that the lifetime can be tried.
    void SetClock(std::function<double()> clock);

private:
    // Under the lock: the fresh table of the path's folder, loading it with
    // the lock released when needed.
    DWORD FindTable(std::unique_lock<std::mutex>& lock, int member, CSyncFileSys* fileSys, const std::u16string& folder,
                    CRaidFolderTable** table);
    CRaidFolderTable* Cached(int member, const std::u16string& folder, uint32_t* position) const;

    std::mutex m_lock;
    std::condition_variable m_loaded;
    CBinArray m_tables;   // CRaidFolderTable*, by member, then folder
    std::vector<std::pair<int, std::u16string>> m_loading;
    std::function<double()> m_clock;
    LONG m_references = 0;
};
