// Packed file lists and the local folder lister.
#include "foundation/FileList.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/FileUtils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/wstr.h"

namespace {

constexpr int32_t kHeader = static_cast<int32_t>(sizeof(FILE_LIST_ITEM));

int32_t& CountOf(BYTE* list) { return *reinterpret_cast<int32_t*>(list); }

// Makes room for bytes more at used; a new list starts as one block.
bool Reserve(BYTE*& list, int32_t& capacity, int32_t used, int32_t bytes)
{
    if (!list || capacity <= 0) {
        const int32_t size = bytes + 4 > kFileListBlockSize ? bytes + 4 : kFileListBlockSize;
        auto* block = static_cast<BYTE*>(std::calloc(1, static_cast<size_t>(size)));
        if (!block) return false;
        std::free(list);
        list = block;
        capacity = size;
        return true;
    }
    if (static_cast<int64_t>(used) + bytes <= capacity) return true;
    // By half again, in whole blocks: a folder of 100,000 entries grew
    // one block at a time, thousands of copies of its whole list.
    int64_t step = std::max<int64_t>({bytes, kFileListBlockSize, capacity / 2});
    step = (step + kFileListBlockSize - 1) / kFileListBlockSize * kFileListBlockSize;
    int64_t grown = static_cast<int64_t>(capacity) + step;
    if (grown > INT32_MAX && static_cast<int64_t>(used) + bytes <= INT32_MAX) grown = INT32_MAX;
    if (grown > INT32_MAX) return false;
    auto* block = static_cast<BYTE*>(std::realloc(list, static_cast<size_t>(grown)));
    if (!block) return false;
    std::memset(block + capacity, 0, static_cast<size_t>(grown - capacity));
    list = block;
    capacity = static_cast<int32_t>(grown);
    return true;
}

bool EndsInSeparator(const WCHAR* name, size_t n) { return n && (name[n - 1] == u'\\' || name[n - 1] == u'/'); }

FILE_LIST_ITEM* AppendRecord(BYTE*& list, int32_t& capacity, int32_t used, const WCHAR* name, size_t length)
{
    const int32_t nameSize = FileListNameSize(length);
    if (!Reserve(list, capacity, used < 4 ? 4 : used, kHeader + nameSize)) return nullptr;
    if (used < 4) used = 4;
    auto* item = reinterpret_cast<FILE_LIST_ITEM*>(list + used);
    std::memset(item, 0, static_cast<size_t>(kHeader + nameSize));
    item->nameSize = nameSize;
    std::memcpy(item->Name(), name, length * sizeof(WCHAR));
    return item;
}

// Both lister kinds see the same entries with the same values.
struct LocalEntry {
    bool folder;
    FILE_ITEM_VAR header;
};

void FillLocalEntry(const WIN32_FIND_DATAW& data, FILE_ITEM_VAR& h)
{
    std::memset(&h, 0, sizeof h);
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    h.folder = folder ? 1 : 0;
    h.timeLow = data.ftLastWriteTime.dwLowDateTime;
    h.timeHigh = data.ftLastWriteTime.dwHighDateTime;
    h.attributes = data.dwFileAttributes;
    h.tag = data.dwReserved0;
    h.timeFlags = 3;
    if (folder) {
        h.size = 0;
        h.secondSize = 0;
        h.origin = 0;
    } else {
        h.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        h.secondSize = -1;
        if (h.attributes == 0) h.attributes = FILE_ATTRIBUTE_NORMAL;
        h.origin = 3;
    }
}

// Whether the volume of a pattern's folder answers.
bool VolumeAnswers(const WCHAR* pattern)
{
    const std::u16string_view text(pattern);
    const size_t cut = text.find_last_of(u"\\/");
    const std::u16string folder(cut == std::u16string_view::npos ? std::u16string_view(u".") : text.substr(0, cut + 1));
    WCHAR identity[MAX_PATH];
    WCHAR root[MAX_PATH];
    int kind = 0;
    return GetVolumeIdentity(folder.c_str(), identity, MAX_PATH, root, &kind) != 0;
}

bool IsDotEntry(const WCHAR* n) { return n[0] == u'.' && (n[1] == 0 || (n[1] == u'.' && n[2] == 0)); }

// FindFirstFileW's answer when it finds nothing: 0 for an empty listing,
// else the error.
DWORD NotFoundResult(const WCHAR* pattern, DWORD error)
{
    if (error == ERROR_NO_MORE_FILES) return 0;
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return error;
    // A share's server has answered already: an unreachable one fails
    // before with its own error.
    if (GetPathType(pattern) == PathType::Share) return ERROR_PATH_NOT_FOUND;
    if (VolumeAnswers(pattern)) return ERROR_PATH_NOT_FOUND;
    return GetLastError();
}

void CopyHeaderBytes(FILE_LIST_ITEM* to, const FILE_ITEM_VAR& h)
{
    to->folder = h.folder;
    to->timeLow = h.timeLow;
    to->timeHigh = h.timeHigh;
    to->attributes = h.attributes;
    to->size = h.size;
    to->secondSize = h.secondSize;
    to->tag = h.tag;
    to->origin = h.origin;
    to->timeFlags = h.timeFlags;
}

} // namespace

int32_t FileListUsedLength(const BYTE* list, int32_t capacity)
{
    if (!list || capacity < 4) return -1;
    int64_t off = 4;
    const int32_t n = FileListCount(list);
    for (int32_t i = 0; i < n; ++i) {
        if (!FileListRecordValid(list, off, capacity)) return -1;
        off += reinterpret_cast<const FILE_LIST_ITEM*>(list + off)->RecordSize();
    }
    return static_cast<int32_t>(off);
}

FILE_LIST_ITEM* AddFileListItem(BYTE*& list, int32_t& capacity, int32_t& used, WCHAR* name, DWORD attributes,
                                int64_t size, DWORD timeLow, DWORD timeHigh, uint8_t timeFlags)
{
    if (!name || !*name) return nullptr;
    size_t n = WcsLen(name);
    if (EndsInSeparator(name, n)) {
        name[--n] = 0;
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    uint8_t dots = 0;
    size_t kept = n;
    while (kept && name[kept - 1] == u'.') {
        --kept;
        ++dots;
    }
    if (kept == 0 || EndsInSeparator(name, kept)) {
        // A last part made only of dots is a name of its own ("..."); only
        // "." and ".." stand for folders that are not items.
        if (dots <= 2) return nullptr;
        dots = 0;
    } else {
        n = kept;
        name[n] = 0;
    }
    if (used < 4 || !list || capacity <= 0) {
        used = list && capacity > 0 ? FileListUsedLength(list, capacity) : 4;
        if (used < 0) return nullptr;
    }
    const bool fresh = !list || capacity <= 0;
    FILE_LIST_ITEM* item = AppendRecord(list, capacity, used, name, n);
    if (!item) return nullptr;
    if (fresh) CountOf(list) = 0;
    item->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    item->timeLow = timeLow;
    item->timeHigh = timeHigh;
    item->attributes = attributes;
    item->size = size;
    item->secondSize = -1;
    item->origin = 3;
    item->timeFlags = timeFlags;
    item->hasPath = WcsPBrk(name, u"\\/") ? 1 : 0;
    item->trailingDots = dots;
    used += item->RecordSize();
    ++CountOf(list);
    return item;
}

bool CFileListBuilder::AddFolder(std::u16string name, const FILETIME& time)
{
    name += u'/';
    if (!AddFileListItem(m_folders, m_folderCapacity, m_folderUsed, name.data(), FILE_ATTRIBUTE_DIRECTORY, 0,
                         time.dwLowDateTime, time.dwHighDateTime, uint8_t(timeFlags)))
        return false;
    ++folders;
    return true;
}

bool CFileListBuilder::AddFile(std::u16string name, uint64_t size, const FILETIME& time)
{
    if (!AddFileListItem(m_files, m_fileCapacity, m_fileUsed, name.data(), FILE_ATTRIBUTE_NORMAL, int64_t(size),
                         time.dwLowDateTime, time.dwHighDateTime, uint8_t(timeFlags)))
        return false;
    ++files;
    return true;
}

DWORD CFileListBuilder::Take(BYTE*& list, int32_t& capacity)
{
    if (!MergeFileLists(m_folders, m_folderCapacity, m_files, m_fileCapacity, 0)) {
        Clear();
        return static_cast<DWORD>(E_OUTOFMEMORY);
    }
    std::free(m_files);
    m_files = nullptr;
    m_fileCapacity = m_fileUsed = 0;
    if (!m_folders) {
        m_folders = static_cast<BYTE*>(std::calloc(1, 4));
        if (!m_folders) return static_cast<DWORD>(E_OUTOFMEMORY);
        m_folderCapacity = 4;
    }
    list = m_folders;
    capacity = m_folderCapacity;
    m_folders = nullptr;
    m_folderCapacity = m_folderUsed = 0;
    return 0;
}

void CFileListBuilder::Clear()
{
    std::free(m_folders);
    std::free(m_files);
    m_folders = m_files = nullptr;
    m_folderCapacity = m_folderUsed = m_fileCapacity = m_fileUsed = 0;
}

int PutFileListItem(BYTE*& list, int32_t& capacity, const FILE_LIST_ITEM* record, int update)
{
    if (!record) return 0;
    if (update && list) {
        if (FILE_LIST_ITEM* found = FindFileListItem(record->Name(), list, capacity)) {
            if (found != record)
                std::memmove(reinterpret_cast<BYTE*>(found) + 8, reinterpret_cast<const BYTE*>(record) + 8, kHeader - 8);
            return 1;
        }
    }
    int32_t used = 4;
    if (list && capacity > 0) {
        used = FileListUsedLength(list, capacity);
        if (used < 0) return 0;
    }
    size_t n = 0;
    const int32_t most = record->nameSize / 2;
    while (static_cast<int32_t>(n) < most && record->Name()[n]) ++n;
    if (EndsInSeparator(record->Name(), n)) --n;
    // The record may lie in this very list, which can move.
    FILE_LIST_ITEM header;
    std::memcpy(&header, record, sizeof header);
    WCHAR* name = static_cast<WCHAR*>(std::malloc((n + 1) * sizeof(WCHAR)));
    if (!name) {
        std::free(list);
        list = nullptr;
        capacity = 0;
        return 0;
    }
    std::memcpy(name, record->Name(), n * sizeof(WCHAR));
    name[n] = 0;
    const bool fresh = !list || capacity <= 0;
    if (fresh) {
        if (!Reserve(list, capacity, 4, 0)) {
            std::free(name);
            return 0;
        }
        CountOf(list) = 0;
    }
    if (n == 0) {
        std::free(name);
        return 1;
    }
    FILE_LIST_ITEM* item = AppendRecord(list, capacity, used, name, n);
    std::free(name);
    if (!item) {
        std::free(list);
        list = nullptr;
        capacity = 0;
        return 0;
    }
    item->folder = header.folder;
    std::memcpy(reinterpret_cast<BYTE*>(item) + 8, reinterpret_cast<const BYTE*>(&header) + 8, kHeader - 8);
    ++CountOf(list);
    return 1;
}

FILE_LIST_ITEM* FindFileListItem(const WCHAR* name, const BYTE* list, int32_t capacity)
{
    if (name && list) {
        CFileListWalk walk(list, capacity);
        while (FILE_LIST_ITEM* item = walk.Next()) {
            if (WcsICmp(item->Name(), name) == 0) {
                SetLastError(ERROR_SUCCESS);
                return item;
            }
        }
    }
    SetLastError(ERROR_NO_MORE_FILES);
    return nullptr;
}

int MergeFileLists(BYTE*& list, int32_t& capacity, const BYTE* source, int32_t sourceCapacity, int update)
{
    if (!source || sourceCapacity < 4 || FileListCount(source) <= 0) return 1;
    if (update) {
        CFileListWalk walk(source, sourceCapacity);
        while (FILE_LIST_ITEM* item = walk.Next()) {
            if (!PutFileListItem(list, capacity, item, 1)) return 0;
        }
        return 1;
    }
    const int32_t sourceUsed = FileListUsedLength(source, sourceCapacity);
    if (sourceUsed < 4) return 0;
    if (!list || capacity <= 0) {
        auto* copy = static_cast<BYTE*>(std::malloc(static_cast<size_t>(sourceUsed)));
        if (!copy) return 0;
        std::memcpy(copy, source, static_cast<size_t>(sourceUsed));
        std::free(list);
        list = copy;
        capacity = sourceUsed;
        return 1;
    }
    const int32_t used = FileListUsedLength(list, capacity);
    if (used < 4) return 0;
    const int64_t combined = static_cast<int64_t>(used) + sourceUsed - 4;
    if (combined > INT32_MAX) return 0;
    if (combined > capacity) {
        auto* block = static_cast<BYTE*>(std::realloc(list, static_cast<size_t>(combined)));
        if (!block) return 0;
        list = block;
    }
    std::memcpy(list + used, source + 4, static_cast<size_t>(sourceUsed - 4));
    CountOf(list) += FileListCount(source);
    capacity = static_cast<int32_t>(combined);
    return 1;
}

DWORD ListLocalFolder(const WCHAR* pattern, BYTE*& list, int32_t& capacity, DWORD skipMask, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    BYTE* folders = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
    BYTE* files = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
    int32_t folderCap = kFileListBlockSize, fileCap = kFileListBlockSize;
    int32_t folderUsed = 4, fileUsed = 4;
    auto fail = [&](DWORD rc) {
        std::free(folders);
        std::free(files);
        return rc;
    };
    if (!folders || !files) return fail(static_cast<DWORD>(E_OUTOFMEMORY));
    if (!pattern) return fail(ERROR_INVALID_PARAMETER);

    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD rc = NotFoundResult(pattern, GetLastError());
        if (rc) return fail(rc);
        list = folders;
        capacity = folderCap;
        std::free(files);
        return 0;
    }
    DWORD rc = 0;
    for (bool more = true; more; more = FindNextFileW(find, &data) != FALSE) {
        if ((data.dwFileAttributes & skipMask) || IsDotEntry(data.cFileName)) continue;
        FILE_ITEM_VAR h;
        FillLocalEntry(data, h);
        if (!h.folder && (flags & 1)) continue;
        BYTE*& l = h.folder ? folders : files;
        int32_t& cap = h.folder ? folderCap : fileCap;
        int32_t& used = h.folder ? folderUsed : fileUsed;
        FILE_LIST_ITEM* item = AppendRecord(l, cap, used, data.cFileName, WcsLen(data.cFileName));
        if (!item) {
            rc = static_cast<DWORD>(E_OUTOFMEMORY);
            break;
        }
        CopyHeaderBytes(item, h);
        used += item->RecordSize();
        ++CountOf(l);
    }
    if (!rc && GetLastError() != ERROR_NO_MORE_FILES) rc = GetLastError();
    FindClose(find);
    if (rc) return fail(rc);
    // A folder without sub-folders hands over its files as they are, not
    // copied behind an empty list of folders.
    if (CountOf(folders) == 0) {
        std::free(folders);
        list = files;
        capacity = fileCap;
        return 0;
    }
    if (!MergeFileLists(folders, folderCap, files, fileCap, 0)) return fail(static_cast<DWORD>(E_OUTOFMEMORY));
    std::free(files);
    list = folders;
    capacity = folderCap;
    return 0;
}

DWORD ListNamedFiles(BYTE*& list, int32_t& capacity, const WCHAR* folder, const WCHAR* names, DWORD skipMask)
{
    if (!folder || !names) return ERROR_INVALID_PARAMETER;
    WCHAR pattern[MAX_PATH + 8];
    size_t n = WcsLen(folder);
    if (n > 259) n = 259;
    std::memcpy(pattern, folder, n * sizeof(WCHAR));
    if (n && pattern[n - 1] != u'\\' && pattern[n - 1] != u'/') pattern[n++] = u'\\';
    const size_t folderLength = n;
    std::memcpy(pattern + n, u"*.*", 4 * sizeof(WCHAR));
    BYTE* all = nullptr;
    int32_t allCap = 0;
    if (DWORD rc = ListLocalFolder(pattern, all, allCap, skipMask, 0)) return rc;
    const WCHAR* p = names;
    while (*p) {
        const WCHAR* end = p;
        while (*end && *end != u';') ++end;
        const size_t length = static_cast<size_t>(end - p);
        if (length && folderLength + length <= 260) {
            WCHAR name[262];
            std::memcpy(name, p, length * sizeof(WCHAR));
            name[length] = 0;
            if (FILE_LIST_ITEM* item = FindFileListItem(name, all, allCap)) {
                if (!PutFileListItem(list, capacity, item, 0)) {
                    std::free(all);
                    return static_cast<DWORD>(E_OUTOFMEMORY);
                }
            }
        }
        p = *end ? end + 1 : end;
    }
    std::free(all);
    return 0;
}

int ResetFileListItem(const WCHAR* name, int32_t capacity, BYTE* list)
{
    FILE_LIST_ITEM* item = FindFileListItem(name, list, capacity);
    if (!item) return 0;
    item->timeLow = item->timeHigh = 0;
    item->attributes = 0;
    item->size = 0;
    item->timeFlags = 0;
    return 1;
}

int QueryFileListItem(const WCHAR* name, int32_t capacity, const BYTE* list, FILETIME* time, int64_t* size,
                      DWORD* attributes, uint8_t* timeFlags)
{
    const FILE_LIST_ITEM* item = FindFileListItem(name, list, capacity);
    if (!item || item->attributes == 0) return 0;
    if (time) *time = FILETIME{item->timeLow, item->timeHigh};
    if (size) *size = item->size;
    if (attributes) *attributes = item->attributes;
    if (timeFlags) *timeFlags = item->timeFlags;
    return item->folder + 1;
}

int FILE_ITEM_VAR::Compare(const FILE_ITEM_VAR* a, const FILE_ITEM_VAR* b)
{
    if (a->folder != b->folder) return a->folder ? -1 : 1;
    return WcsICmp(a->Name(), b->Name());
}

int CFileItemArray::AddFolderItems(const WCHAR* pattern, DWORD skipMask)
{
    if (!pattern) return 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_NO_MORE_FILES) return 1;
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return 0;
        return VolumeAnswers(pattern) ? 1 : 0;
    }
    bool ok = true;
    do {
        if ((data.dwFileAttributes & skipMask) || IsDotEntry(data.cFileName)) continue;
        FILE_ITEM_VAR h;
        FillLocalEntry(data, h);
        const size_t n = WcsLen(data.cFileName);
        h.nameSize = static_cast<int32_t>((n + 1) * sizeof(WCHAR));
        h.varData = {data.cFileName, static_cast<uint32_t>(h.nameSize), 0};
        if (Add(h) < 0) {
            ok = false;
            break;
        }
    } while (FindNextFileW(find, &data));
    const DWORD end = ok ? GetLastError() : 0;
    FindClose(find);
    return ok && end == ERROR_NO_MORE_FILES ? 1 : 0;
}

FILE_ITEM_VAR* CFileItemArray::FindName(const WCHAR* name, int folder) const
{
    if (!name) return nullptr;
    FILE_ITEM_VAR key{};
    key.folder = folder ? 1 : 0;
    key.varData.data = const_cast<WCHAR*>(name);
    int position = 0;
    if (Search(&key, &position) != 0) return nullptr;
    return GetAt(position);
}

int CFileItemArray::AddCopy(const FILE_ITEM_VAR& element, const WCHAR* name)
{
    FILE_ITEM_VAR copy = element;
    if (name) copy.varData.data = const_cast<WCHAR*>(name);
    copy.varData.dataSize = static_cast<uint32_t>(element.nameSize);
    return Add(copy);
}
