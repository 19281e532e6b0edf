/*
 * Keeps a list of task records in one file of the user's data folder, with the folder of Side1 as
 * the key. Loading reads records up to the wanted folder and hands that one out, or a default
 * record when there is none. Saving reads the whole list, replaces or appends one record and
 * writes everything back through a temporary file. Both go through ReadList, whose state tells a
 * save whether the old list may be replaced.
 */
#include "tasks/ShellCryptSettings.h"

#include <memory>
#include <new>
#include <vector>

#include "filesys/TempTarget.h"
#include "foundation/Buffers.h"
#include "foundation/FileUtils.h"
#include "platform/datafolders.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/owneronly.h"
#include "platform/handles.h"
#include "platform/wstr.h"
#include "tasks/LegacyTasks.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskRecordArchive.h"

namespace {

// Missing allows a save to start a new list; Unreadable forbids one, because rewriting would lose
// the records that could not be read.
enum class ListState { Missing, Read, Unreadable };

using Record = std::unique_ptr<tagSYNC_ITEM>;

struct StoredList {
    ListState state = ListState::Missing;
    std::vector<Record> records;
};

bool SameFolder(const tagSYNC_ITEM* a, const WCHAR* folder) { return WcsICmp(a->General.Side1.szFolder, folder) == 0; }

// Every record, or up to the one for stopAt (null: all). Each record is
// read into a fresh default record, so no field of one leaks into the next.
StoredList ReadList(const WCHAR* stopAt)
{
    StoredList list;
    const std::u16string path = ShellCryptListPath();
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // The error code is taken at once, before another call can change it.
        const DWORD e = GetLastError();
        list.state = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ListState::Missing : ListState::Unreadable;
        return list;
    }
    CBuf bytes;
    if (!ReadWholeFileToBuf(path.c_str(), bytes)) {
        list.state = ListState::Unreadable;
        return list;
    }
    // Set ahead of parsing, so that each early return and a thrown archive error leave the list
    // marked unreadable. Only a loop that ends normally changes it to Read.
    list.state = ListState::Unreadable;
    try {
        CLegacyArchive ar(bytes.Data(), bytes.Size(), true);
        const uint32_t version = ar.ReadU32();
        if (version > LEGACY_ARCHIVE_VERSION) return list;
        // The revision is kept outside the list; SaveShellCryptSettings writes back what
        // GetTaskRecordRevision returns.
        SetTaskRecordRevision(ar.ReadU32());
        const uint32_t count = ar.ReadU32();
        if (count > uint32_t(kShellCryptMaxRecords)) return list;
        for (uint32_t i = 0; i < count; ++i) {
            Record r(new (std::nothrow) tagSYNC_ITEM);
            if (!r) return list;
            ReadLegacyTaskRecord(ar, r.get(), version);
            const bool match = stopAt && SameFolder(r.get(), stopAt);
            list.records.push_back(std::move(r));
            // The match is therefore the last record, which LoadShellCryptSettings relies on, and
            // damage behind it does no harm to a look-up.
            if (match) break;
        }
        list.state = ListState::Read;
    } catch (const CLegacyArchiveError&) {
        // Damaged: what was read stays for a look-up, never for a rewrite.
    }
    return list;
}

bool WriteWhole(const WCHAR* path, const std::vector<uint8_t>& bytes)
{
    const HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, OwnerOnlySecurity(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A short write counts as failure, and the flush comes before the caller commits the file over
    // the old list.
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size() &&
                    FlushFileBuffers(h);
    // CloseHandle stands first so that the handle is closed even when writing failed.
    return CloseHandle(h) && ok;
}

} // namespace

std::u16string ShellCryptListPath() { return GetUserDataFolder(true) + kShellCryptListName; }

// The caller owns the returned record, which is null only when memory runs out. A null folder
// looks for the record with an empty folder.
tagSYNC_ITEM* LoadShellCryptSettings(const WCHAR* folder)
{
    StoredList list = ReadList(folder ? folder : u"");
    if (!list.records.empty() && SameFolder(list.records.back().get(), folder ? folder : u""))
        return list.records.back().release();
    auto* task = new (std::nothrow) tagSYNC_ITEM;
    if (task) task->ExcludeInclude.ExclusionList.RemoveAll();
    return task;
}

int SaveShellCryptSettings(const tagSYNC_ITEM* task)
{
    if (!task) return 0;
    StoredList list = ReadList(nullptr);
    // A missing list passes and is created by this save.
    if (list.state == ListState::Unreadable) return 0;
    tagSYNC_ITEM* slot = nullptr;
    for (const Record& r : list.records)
        if (SameFolder(r.get(), task->General.Side1.szFolder)) slot = r.get();
    if (!slot) {
        // The limit matters only for a new folder; a full list still accepts changes to a folder
        // it holds. ReadList refuses a larger count, so writing one more would make the file
        // unreadable.
        if (list.records.size() >= size_t(kShellCryptMaxRecords)) return 0;
        Record r(new (std::nothrow) tagSYNC_ITEM);
        if (!r) return 0;
        slot = r.get();
        list.records.push_back(std::move(r));
    }
    CopySyncItem(slot, task);

    CLegacyArchive ar(true);
    ar.WriteU32(LEGACY_ARCHIVE_VERSION);
    ar.WriteU32(GetTaskRecordRevision());
    ar.WriteU32(uint32_t(list.records.size()));
    // The archive is built completely in memory, so a record that fails here leaves the file on
    // disk untouched.
    for (const Record& r : list.records)
        if (!WriteTaskRecordArchive(ar, r.get())) return 0;
    const std::u16string path = ShellCryptListPath();
    CTempTarget temp(path.c_str());
    if (!WriteWhole(temp.Path(), ar.Bytes())) return 0;
    return temp.Commit() == 0 ? 1 : 0;
}
