// The packed file list every file system answers a folder listing with:
// one heap block (freed with free()) holding an int32 count and records
// of a 72-byte header followed by the UTF-16LE name, NUL-terminated and
// padded to 4 bytes. Its holder keeps the block's capacity in bytes beside
// the pointer; walks stop at the count and at the capacity.
// Also the sorted in-memory variant (CFileItemArray) with the same header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

#pragma pack(push, 1)
struct FILE_LIST_ITEM {
    uint8_t folder;          // 1 folder, 0 file
    uint8_t reserved1[3];
    int32_t nameSize;        // bytes of the name with its NUL, rounded up to 4
    uint32_t timeLow;        // FILETIME of the last write, UTC
    uint32_t timeHigh;
    uint32_t attributes;
    uint32_t reserved2;
    int64_t size;
    int64_t secondSize;      // -1 when the lister has none
    uint32_t tag;            // reparse tag for local items
    uint8_t origin;          // 3 added / local file, 0 local folder, 1 zip entry
    uint8_t timeFlags;       // 3 own modification time, 11 only the upload time
    uint8_t reserved3;
    uint8_t extraBits;       // low 5 bits
    uint16_t extraWord;      // 15 bits
    uint8_t hasPath;         // the name holds '\' or '/'
    uint8_t trailingDots;    // '.' characters removed from the name's end
    uint8_t digestFlag;      // 1 when digest holds the content's MD5
    uint8_t digest[16];
    uint8_t reserved4[3];

    WCHAR* Name() { return reinterpret_cast<WCHAR*>(this + 1); }
    const WCHAR* Name() const { return reinterpret_cast<const WCHAR*>(this + 1); }
    int32_t RecordSize() const { return static_cast<int32_t>(sizeof(FILE_LIST_ITEM)) + nameSize; }
};
#pragma pack(pop)
static_assert(sizeof(FILE_LIST_ITEM) == 72);
static_assert(offsetof(FILE_LIST_ITEM, nameSize) == 4 && offsetof(FILE_LIST_ITEM, timeLow) == 8 &&
              offsetof(FILE_LIST_ITEM, attributes) == 16 && offsetof(FILE_LIST_ITEM, size) == 24 &&
              offsetof(FILE_LIST_ITEM, secondSize) == 32 && offsetof(FILE_LIST_ITEM, tag) == 40 &&
              offsetof(FILE_LIST_ITEM, origin) == 44 && offsetof(FILE_LIST_ITEM, timeFlags) == 45 &&
              offsetof(FILE_LIST_ITEM, extraBits) == 47 && offsetof(FILE_LIST_ITEM, extraWord) == 48 &&
              offsetof(FILE_LIST_ITEM, hasPath) == 50 && offsetof(FILE_LIST_ITEM, trailingDots) == 51 &&
              offsetof(FILE_LIST_ITEM, digestFlag) == 52 && offsetof(FILE_LIST_ITEM, digest) == 53);

constexpr int32_t kFileListBlockSize = 2048;

// Bytes a name of n characters takes in a record: 2n + 2 rounded up to 4.
constexpr int32_t FileListNameSize(size_t characters) { return static_cast<int32_t>((2 * characters + 5) & ~size_t(3)); }

inline int32_t FileListCount(const BYTE* list) { return list ? *reinterpret_cast<const int32_t*>(list) : 0; }

// A record at offset is whole inside the capacity, its name size even and
// its name ends with a NUL inside its name size (lists from other processes and back-ends may
// be damaged).
inline bool FileListRecordValid(const BYTE* list, int64_t offset, int64_t capacity)
{
    if (offset + 72 > capacity) return false;
    const auto* item = reinterpret_cast<const FILE_LIST_ITEM*>(list + offset);
    // In 64 bits: a damaged name size near INT32_MAX must not wrap the sum.
    // An odd size is damage too: it would put every later record, and its
    // UTF-16 name, off by a byte.
    if (item->nameSize < 2 || (item->nameSize & 1) || offset + 72 + static_cast<int64_t>(item->nameSize) > capacity)
        return false;
    const WCHAR* name = item->Name();
    for (int32_t i = 0, n = item->nameSize / 2; i < n; ++i)
        if (name[i] == 0) return true;
    return false;
}

// Walks the records in order; Next is null past the count or when a record
// would pass the capacity.
class CFileListWalk {
public:
    CFileListWalk(const BYTE* list, int32_t capacity)
        : m_list(const_cast<BYTE*>(list)), m_capacity(capacity), m_count(capacity >= 4 ? FileListCount(list) : 0)
    {
    }
    FILE_LIST_ITEM* Next()
    {
        if (!m_list || m_index >= m_count || !FileListRecordValid(m_list, m_offset, m_capacity)) return nullptr;
        auto* item = reinterpret_cast<FILE_LIST_ITEM*>(m_list + m_offset);
        m_offset += item->RecordSize();
        ++m_index;
        return item;
    }
    int64_t Offset() const { return m_offset; }   // end of the records walked so far

private:
    BYTE* m_list;
    int64_t m_capacity;
    int32_t m_count;
    int32_t m_index = 0;
    int64_t m_offset = 4;
};
// The byte length of the list (end of its last record); -1 when a record
// would pass the capacity or is damaged.
int32_t FileListUsedLength(const BYTE* list, int32_t capacity);

// Lists a local folder given as a pattern (folder, separator, "*.*" or
// another wildcard): folders first, then files. skipMask leaves out entries
// whose attributes share a bit with it; flags bit 0: folders only. 0 or an
// error (3 for a missing folder, E_OUTOFMEMORY); on failure list is null
// and capacity 0.
DWORD ListLocalFolder(const WCHAR* pattern, BYTE*& list, int32_t& capacity, DWORD skipMask, DWORD flags);

// Appends a record for name (modified in place: one trailing separator
// makes it a folder, trailing dots are removed and counted). used caches
// the list's byte length and is recounted when below 4. Null for an empty
// name, a name of dots only or no memory (the list then unchanged).
FILE_LIST_ITEM* AddFileListItem(BYTE*& list, int32_t& capacity, int32_t& used, WCHAR* name, DWORD attributes,
                                int64_t size, DWORD timeLow, DWORD timeHigh, uint8_t timeFlags);
// A listing as callers get it: folders first, then files, each counted.
// A failed entry is left out.
class CFileListBuilder {
public:
    explicit CFileListBuilder(DWORD timeFlags = 3) : timeFlags(timeFlags) {}
    ~CFileListBuilder() { Clear(); }
    CFileListBuilder(const CFileListBuilder&) = delete;
    CFileListBuilder& operator=(const CFileListBuilder&) = delete;
    bool AddFolder(std::u16string name, const FILETIME& time);
    bool AddFile(std::u16string name, uint64_t size, const FILETIME& time);
    // The list handed over and the builder emptied (the counts stay): 0, or
    // E_OUTOFMEMORY. An empty list is a count of 0, not a missing list.
    DWORD Take(BYTE*& list, int32_t& capacity);
    // Drops the entries added (the counts stay).
    void Clear();

    int folders = 0, files = 0;
    DWORD timeFlags;   // of the entries added next

private:
    BYTE* m_folders = nullptr;
    int32_t m_folderCapacity = 0, m_folderUsed = 0;
    BYTE* m_files = nullptr;
    int32_t m_fileCapacity = 0, m_fileUsed = 0;
};

// Appends a copy of a record; with update, a record of the same name
// (case-insensitive) takes over bytes 8-71 instead. On no memory the whole
// list is freed (pointer null, capacity 0) and 0 returned.
int PutFileListItem(BYTE*& list, int32_t& capacity, const FILE_LIST_ITEM* record, int update);
// Linear, case-insensitive. Last error 0 when found, 18 when not.
FILE_LIST_ITEM* FindFileListItem(const WCHAR* name, const BYTE* list, int32_t capacity);
int MergeFileLists(BYTE*& list, int32_t& capacity, const BYTE* source, int32_t sourceCapacity, int update);
// The entries of folder named in the ';'-separated list, in its order.
DWORD ListNamedFiles(BYTE*& list, int32_t& capacity, const WCHAR* folder, const WCHAR* names, DWORD skipMask);
int ResetFileListItem(const WCHAR* name, int32_t capacity, BYTE* list);
// 0 missing (or attributes 0), 1 file, 2 folder; outputs may be null.
int QueryFileListItem(const WCHAR* name, int32_t capacity, const BYTE* list, FILETIME* time, int64_t* size,
                      DWORD* attributes, uint8_t* timeFlags);

// Element of the sorted list: the header fields, then the name in the
// array's pool (varData.data, its exact byte count with the NUL, offset).
struct FILE_ITEM_VAR {
    uint8_t folder;
    uint8_t reserved1[3];
    int32_t nameSize;
    uint32_t timeLow;
    uint32_t timeHigh;
    uint32_t attributes;
    uint32_t reserved2;
    int64_t size;
    int64_t secondSize;
    uint32_t tag;
    uint8_t origin;
    uint8_t timeFlags;
    uint8_t reserved3;
    uint8_t extraBits;
    uint16_t extraWord;
    uint8_t hasPath;
    uint8_t trailingDots;
    uint8_t digestFlag;
    uint8_t digest[16];
    tagVAR_DATA varData;

    const WCHAR* Name() const { return varData.data ? static_cast<const WCHAR*>(varData.data) : u""; }
    // Folders before files, then names ignoring case.
    static int Compare(const FILE_ITEM_VAR* a, const FILE_ITEM_VAR* b);
};

// CVarArray<FILE_ITEM_VAR> set up as the listings use it: growth of 8
// records, 512-byte pool blocks, no private heap, no duplicates.
class CFileItemArray : public CVarArray<FILE_ITEM_VAR> {
public:
    CFileItemArray() : CVarArray<FILE_ITEM_VAR>(8, 512, nullptr, false) {}
    // The entries of a local folder in sorted place: 1, or 0 on failure.
    int AddFolderItems(const WCHAR* pattern, DWORD skipMask);
    FILE_ITEM_VAR* FindName(const WCHAR* name, int folder) const;
    // A copy, under name when given (it must have the element's name size).
    int AddCopy(const FILE_ITEM_VAR& element, const WCHAR* name = nullptr);
};
