// The member rebuild of the cloud RAID: a member that lost its files (an
// emptied or replaced folder, a new member) gets them back from the other
// members. Each folder is listed once merged (the versions that count)
// and once per member into a tree node whose items carry one entry per
// member; a file a rebuilt member lacks gets the store request on that
// member and the secondary fetch on the members that hold it. Its member
// file is the XOR of the others' row by row, checked by reading the whole
// file back through it before it is stored.
#include <algorithm>
#include <cstring>
#include <vector>

#include "filesys/CloudRaidFiles.h"
#include "filesys/SyncFileSysRaid.h"
#include "foundation/FileList.h"
#include "foundation/MsgLog.h"
#include "platform/errors.h"
#include "platform/owneronly.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/wstr.h"
#include "RaidFileHelpers.h"

using namespace raidfile;

namespace {

// Joins the two halves into one 64-bit count, the form in which entries hold times, so two
// versions compare with a plain ==. High 1 and low 2 give 0x100000002.
uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Files one listing of a folder into the node. RebuildFolder passes selector 0 for the merged list
// and the side number it gets from EnumMembers for a member's list, so one item ends up carrying
// both.
void AddListing(CFileTreeNode& node, int selector, BYTE* list, int32_t capacity)
{
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* item = walk.Next()) {
        std::u16string name(item->Name());
        // The listing carries trailing dots as a count beside the name. They are put back so that
        // the name is the full one: "a" with a count of 2 becomes "a..".
        name.append(item->trailingDots, u'.');
        const uint64_t time = static_cast<uint64_t>(item->timeHigh) << 32 | item->timeLow;
        node.AddEntry(name.c_str(), item->folder ? 1 : 0, selector, time, static_cast<uint64_t>(item->size), 0, 1,
                      static_cast<uint64_t>(item->secondSize), 0, nullptr, 0, 0, 0, 0);
    }
}

} // namespace

// One 64-bit word holds two statuses: the low half for the store pass, the high half for the
// secondary fetch. A null entry reads as queued.
DWORD GetRaidEntryStatus(const tagEXTRA_RECORD* entry, bool secondary)
{
    if (!entry) return RAID_JOB_QUEUED;
    return static_cast<DWORD>(secondary ? entry->word >> 32 : entry->word);
}

// Replaces one half and keeps the other. With a word of all ones, setting the first status to 5
// leaves 0xFFFFFFFF00000005.
void SetRaidEntryStatus(tagEXTRA_RECORD* entry, bool secondary, DWORD status)
{
    if (!entry) return;
    if (secondary)
        entry->word = (entry->word & 0xFFFFFFFFull) | static_cast<uint64_t>(status) << 32;
    else
        entry->word = (entry->word & ~0xFFFFFFFFull) | status;
}

// Zero and the listed negative codes are closed. The -1 matters most here: RebuildFolder resets
// both halves to it, so a member without a request is never picked. An ordinary error code such as
// 5 still counts as open.
bool IsRaidStatusOpen(DWORD status)
{
    const int32_t s = static_cast<int32_t>(status);
    return s != 0 && s != -1 && s != -7 && s != -8 && s != -11 && s != -12;
}

// Works in two phases: the whole tree is listed and the lacking files are collected, then the
// files are rebuilt one at a time. That way the byte total is known before the first copy. A
// failed file does not stop the others; the last error is returned and the counts go to out if it
// is given.
DWORD CSyncFileSys_RAID::RebuildMembers(uint32_t mask, tagRAID_REBUILD_RESULT* out, const RebuildProgress& progress)
{
    tagRAID_REBUILD_RESULT result;
    // Only members with a worker can take files; the members that give
    // them must be able to read every file back.
    uint32_t targets = 0;
    // Member positions are bits of a 32-bit mask, hence the limit of 32; a larger shift would be
    // undefined.
    for (int i = 0; i < m_members.GetCount() && i < 32; ++i)
        if ((mask & (1u << i)) && static_cast<size_t>(i) < m_workers.size() && m_workers[i] &&
            !m_members.GetAt(i)->isDeleted)
            targets |= 1u << i;
    DWORD error = 0;
    CFileTreeNode tree;
    tree.SetCompareMode(kTreeCompareExactCase);
    std::vector<tagREBUILD_FILE> files;
    // The extra records must exist before the tree is filled: presence, requests and statuses of
    // each member are kept in them. With no target left, neither this nor the listing runs.
    if (targets && !tree.SetExtraRecordCount(m_members.GetCount())) error = static_cast<DWORD>(E_OUTOFMEMORY);
    // An error here does not skip the loop below: the files collected before it are still rebuilt.
    if (targets && !error) error = RebuildFolder(u"/", tree, targets, result, files, 0);
    uint64_t total = 0, done = 0;
    for (const tagREBUILD_FILE& f : files) total += f.item->SecondSize(0);
    if (progress && !files.empty()) progress(0, total);
    for (const tagREBUILD_FILE& f : files) {
        if (m_aborted) break;
        // The list holds bare pointers into the tree, so the tree must stay alive and unchanged
        // until this loop is over.
        CFileTreeItem* item = f.item;
        // Splits the 64-bit time into its halves again, the reverse of Ticks.
        const FILETIME time{static_cast<DWORD>(item->side1.time), static_cast<DWORD>(item->side1.time >> 32)};
        if (const DWORD r = RebuildFile(f.path, item, time, item->SecondSize(0), result)) {
            ++result.failed;
            error = r;
            AppLogPrintf(u"RAID member rebuild failed for %s (0x%08X).", f.path.c_str(), r);
        }
        // Failed files are counted too, so the progress reaches the total unless the run is
        // aborted.
        done += item->SecondSize(0);
        if (progress) progress(done, total);
    }
    // Both lines only fill in a code where none was recorded: a real error from before is not
    // replaced by the cancel.
    if (!error && m_aborted) error = TRANSFER_CANCELLED;
    if (!error && result.failed) error = ERROR_GEN_FAILURE;
    // The counts belong to the whole run, so the line of each target shows the same totals.
    for (int i = 0; i < m_members.GetCount() && i < 32; ++i)
        if (targets & (1u << i))
            AppLogPrintf(u"RAID member %d (%s) rebuilt: %llu files, %llu folders%s.", i, m_members.GetAt(i)->shortName,
                         static_cast<unsigned long long>(result.files), static_cast<unsigned long long>(result.folders),
                         error ? u", not complete" : u"");
    if (out) *out = result;
    return error;
}

// Handles one folder: fills the node, makes lacking folders and enters them, and marks and
// collects lacking files. The path must end in a slash, since names are appended to it directly.
// Failures of single items are counted and the loop goes on; only a failed listing or an abort
// returns at once.
DWORD CSyncFileSys_RAID::RebuildFolder(const std::u16string& path, CFileTreeNode& node, uint32_t mask,
                                       tagRAID_REBUILD_RESULT& result, std::vector<tagREBUILD_FILE>& files, int depth)
{
    if (m_aborted) return TRANSFER_CANCELLED;
    const int members = m_members.GetCount();
    // Side 1 of the node: the versions that count (held by enough members).
    BYTE* merged = nullptr;
    int32_t mergedCapacity = 0;
    // The buffer is freed here on both ways out, also when the listing failed.
    const DWORD listed = ListFolder(path.c_str(), merged, mergedCapacity, 1, 0, 0);
    if (listed) {
        std::free(merged);
        return listed;
    }
    AddListing(node, 0, merged, mergedCapacity);
    std::free(merged);
    // A member whose own listing failed adds nothing to the node; the folder is given up only if
    // EnumMembers itself returns an error.
    const DWORD each = EnumMembers(path.c_str(), [&](int side, BYTE* list, int32_t capacity, DWORD r) {
        if (r == 0) AddListing(node, side, list, capacity);
    });
    if (each) return each;

    DWORD error = 0;
    for (int k = 0, n = node.GetCount(); k < n; ++k) {
        if (m_aborted) return TRANSFER_CANCELLED;
        CFileTreeItem* item = node.GetItem(k);
        const std::u16string name = item->GetName();
        const std::u16string full = path + name;
        // The item came from member listings only. A folder of this kind is passed over without
        // being counted as failed, and it is not entered.
        if (item->side1.Current() != 1) {
            // Member files of a version too few members hold: lost, and
            // the rebuild cannot end complete.
            if (!item->IsFolder()) {
                ++result.failed;
                error = ERROR_FILE_NOT_FOUND;
                AppLogPrintf(u"RAID member rebuild: %s is held by too few members to be put back.", full.c_str());
            }
            continue;
        }
        // What each rebuilt member lacks of the item.
        uint32_t lacking = 0;
        // Collects one bit per member: if members 0 and 2 lack the item, the mask is 5.
        for (int i = 0; i < members && i < 32; ++i) {
            tagEXTRA_RECORD* e = item->GetExtraRecord(i);
            if (!e || !(mask & (1u << i))) continue;
            // For a folder and for the store file, being there is enough. Other files must match
            // the counting version in time and full size, so a rebuilt member with an older
            // version counts as lacking and gets the new one.
            const bool held = (e->state & RAID_ENTRY_PRESENT) &&
                              (item->IsFolder() || name == kRaidStoreFileName ||
                               (e->time == item->side1.time && e->secondSize == item->SecondSize(0)));
            if (!held) lacking |= 1u << i;
        }
        if (item->IsFolder()) {
            if (lacking) {
                // Each job writes only to the extra record at its own worker's position, so the
                // workers do not meet in the same record.
                const DWORD made = RunOnMembers(
                    RAID_JOB_MAKE_FOLDER, [&](int i) { return i < 32 && (lacking & (1u << i)) != 0; },
                    [&](CSyncFileSys_RaidThread& w) -> DWORD {
                        const DWORD r = w.Backend()->MakeFolderTree(w.MapPath(full.c_str()).c_str(), 0, 0, 0);
                        if (r == 0) {
                            tagEXTRA_RECORD* e = item->GetExtraRecord(w.Position());
                            // Sets the presence bits to 1 and adds the rebuilt mark; the other
                            // state bits stay.
                            e->state = static_cast<uint8_t>((e->state & ~RAID_ENTRY_PRESENT) | 1 | RAID_ENTRY_REBUILT);
                        }
                        return r;
                    });
                if (made) {
                    ++result.failed;
                    error = made;
                    // A folder that could not be made is not entered, so nothing beneath it is
                    // tried.
                    continue;
                }
                // Counts one folder per member that lacked it: a folder lacking on two members
                // adds 2.
                result.folders += static_cast<uint64_t>(__builtin_popcount(lacking));
            }
            // The depth limit bounds the recursion and so the stack. An error from below is kept,
            // but the remaining items of this folder still get their turn.
            if (depth < 256 && item->child)
                if (const DWORD r = RebuildFolder(full + u"/", *item->child, mask, result, files, depth + 1)) error = r;
            continue;
        }
        if (!lacking) continue;
        // At the root this file does not go through the XOR path: WriteMemberTable writes it on
        // each member that lacks it. Deeper down, the same name is queued like any other file.
        if (name == kRaidStoreFileName && depth == 0) {
            const DWORD r = RunOnMembers(
                RAID_JOB_WRITE_TABLE, [&](int i) { return i < 32 && (lacking & (1u << i)) != 0; },
                [&](CSyncFileSys_RaidThread& w) { return WriteMemberTable(w); });
            if (r) {
                ++result.failed;
                error = r;
            }
            continue;
        }
        // The requests: a store on every member that lacks the version, a
        // fetch in the secondary pass from every member that holds it.
        for (int i = 0; i < members; ++i) {
            tagEXTRA_RECORD* e = item->GetExtraRecord(i);
            // Stricter than the test above, as a source must have exactly this version. All
            // members are looked at, so a member in the mask that already holds the version serves
            // as a source too.
            const bool holds = (e->state & RAID_ENTRY_PRESENT) && e->time == item->side1.time &&
                               e->secondSize == item->SecondSize(0);
            e->value = 0;
            // Closes both statuses with -1, then only the half that gets a request is opened.
            // Values left from earlier use would otherwise steer RebuildFile.
            e->word = ~0ull;
            if (i < 32 && (lacking & (1u << i))) {
                e->value |= RAID_REQUEST_STORE;
                SetRaidEntryStatus(e, false, RAID_STATUS_TO_DO);
            } else if (holds) {
                e->value |= RAID_REQUEST_FETCH_SECOND;
                SetRaidEntryStatus(e, true, RAID_STATUS_TO_DO);
            }
        }
        files.push_back(tagREBUILD_FILE{full, item});
    }
    return error;
}

// Brings one file back in four steps: fetch the pieces that exist into cache files, compute the
// missing one, read the whole file through the set, then store the pieces on the members with a
// store request. The requests and open statuses must have been set by RebuildFolder.
DWORD CSyncFileSys_RAID::RebuildFile(const std::u16string& path, CFileTreeItem* item, const FILETIME& time,
                                     uint64_t size, tagRAID_REBUILD_RESULT& result)
{
    // Held to the end, so two files are never rebuilt at once on this object.
    std::lock_guard<std::mutex> cipherLock(m_cipherLock);
    std::u16string memberName, cacheName;
    if (!BuildRaidFileName(path.c_str(), 0, &time, &size, memberName)) return static_cast<DWORD>(E_INVALIDARG);
    if (MakeCacheName(path.c_str(), time, size, cacheName)) return 14;
    const std::vector<int> order = PieceOrder();
    const int pieces = static_cast<int>(order.size());
    // The reverse of the piece order, with -1 for a member that has no piece. An order of 2, 0, 1
    // gives pieceOf[2] = 0, pieceOf[0] = 1 and pieceOf[1] = 2.
    std::vector<int> pieceOf(m_workers.size(), -1);
    for (int j = 0; j < pieces; ++j) pieceOf[order[j]] = j;
    // Leftovers must go first: further down a piece counts as fetched merely because its cache
    // file exists.
    RemoveCacheFiles(cacheName, pieces);

    // The secondary pass: the member files of the members that hold them.
    const uint32_t number = NextJob();
    std::vector<int> posted;
    for (size_t i = 0; i < m_workers.size(); ++i) {
        tagEXTRA_RECORD* e = item->GetExtraRecord(static_cast<int>(i));
        if (!m_workers[i] || pieceOf[i] < 0 || !e || !(e->value & RAID_REQUEST_FETCH_SECOND) ||
            !IsRaidStatusOpen(GetRaidEntryStatus(e, true)))
            continue;
        const std::u16string target = PieceOf(cacheName, static_cast<uint32_t>(pieceOf[i]));
        const uint64_t expected = e->size;
        // The job captures by value, so it keeps its own copies of the names while it waits in
        // another thread's queue. A refused post means a stopped worker and is recorded as
        // cancelled.
        if (m_workers[i]->PostJob(number, RAID_JOB_FETCH, [=](CSyncFileSys_RaidThread& w) -> DWORD {
                tagTRANSFER_INFO copy;
                InitTransferInfo(&copy);
                copy.modified = time;
                copy.size = expected;
                copy.storedSize = expected;
                copy.progressFlag = 1;
                int again = 0;
                const DWORD r = w.Backend()->FetchFile(w.MapPath(memberName.c_str()).c_str(), target.c_str(), &copy,
                                                       &again, 1);
                FreeTransferInfo(&copy);
                // Success may come as a nonzero code; it is turned into 0, the value that stands
                // for done in the entry status.
                return IsTransferSuccess(r) ? 0 : r;
            }))
            posted.push_back(static_cast<int>(i));
        else
            SetRaidEntryStatus(e, true, ERROR_CANCELLED);
    }
    // Waiting starts only after all jobs are posted, so the members fetch side by side. A result
    // that is no longer known is recorded as cancelled.
    for (int i : posted) {
        const DWORD r = m_workers[i]->WaitJob(number);
        SetRaidEntryStatus(item->GetExtraRecord(i), true, r == RAID_JOB_UNKNOWN ? ERROR_CANCELLED : r);
    }
    // Tested after the waits, so no posted fetch is still writing to the cache files when they are
    // removed.
    if (m_aborted) {
        RemoveCacheFiles(cacheName, pieces);
        return TRANSFER_CANCELLED;
    }

    // One piece may be missing: it is the XOR of the others.
    std::vector<int> missing;
    for (int j = 0; j < pieces; ++j)
        if (GetFileAttributesW(PieceOf(cacheName, static_cast<uint32_t>(j)).c_str()) == INVALID_FILE_ATTRIBUTES)
            missing.push_back(j);
    DWORD error = 0;
    // With 3 data members and 1 parity there are 4 pieces, and one may be missing. Two rebuilt
    // members that lack the same file leave two gaps, which fails it. Without parity, pieces
    // equals the data count and a single gap is already too many.
    if (missing.size() == 1 && pieces > m_dataCount)
        error = MakeMissingPiece(cacheName, missing[0]);
    else if (!missing.empty())
        error = ERROR_FILE_NOT_FOUND;   // more lost than the parity can give back
    // The whole file must read back through the new piece before a member
    // takes it: a damaged source piece would be copied into it otherwise.
    if (!error) {
        // The joined file is only a by-product of the check. Just the error code is used, and the
        // file is deleted whether the check passed or not.
        const std::u16string check = DataFileName();
        tagJOIN_OUTCOME outcome;
        error = JoinPass(check.c_str(), cacheName.c_str(), -1, &outcome);
        DeleteFileW(check.c_str());
    }
    // Nothing has been stored at this point; the error is written to each store request so that
    // the entries show why.
    if (error) {
        RemoveCacheFiles(cacheName, pieces);
        for (int i = 0, n = item->GetExtraRecordCount(); i < n; ++i)
            if (tagEXTRA_RECORD* e = item->GetExtraRecord(i); e->value & RAID_REQUEST_STORE)
                SetRaidEntryStatus(e, false, error);
        return error;
    }

    // The store on the rebuilt members only.
    const DWORD stored = RunOnMembers(
        RAID_JOB_STORE,
        [&](int i) {
            const tagEXTRA_RECORD* e = item->GetExtraRecord(i);
            return pieceOf[i] >= 0 && e && (e->value & RAID_REQUEST_STORE) && IsRaidStatusOpen(GetRaidEntryStatus(e, false));
        },
        [&](CSyncFileSys_RaidThread& w) -> DWORD {
            tagEXTRA_RECORD* e = item->GetExtraRecord(w.Position());
            const std::u16string from = PieceOf(cacheName, static_cast<uint32_t>(pieceOf[w.Position()]));
            tagTRANSFER_INFO copy;
            InitTransferInfo(&copy);
            copy.modified = time;
            // The size of the member's piece, not of the whole file.
            copy.size = FileSizeOf(from.c_str());
            copy.storedSize = copy.size;
            int again = 0;
            DWORD r = w.Backend()->StoreFile(from.c_str(), w.MapPath(memberName.c_str()).c_str(), &copy, &again, 1);
            if (!IsTransferSuccess(r)) {
                FreeTransferInfo(&copy);
                // The entry must take the error as well, because the loop after the store judges
                // each member by it.
                SetRaidEntryStatus(e, false, r);
                return r;
            }
            // Reached only after a successful store, so a failed one does not cost the member its
            // other versions.
            RemoveOtherVersions(w, memberName);
            // Tells the folder cache about the new file under its RAID path, with both the full
            // size and the piece size.
            m_folderCache->UpdateFileRecord(w.Position(), w.Backend(), w.MapPath(path.c_str()).c_str(), 0, time, size,
                                            copy.size);
            e->state = static_cast<uint8_t>((e->state & ~RAID_ENTRY_PRESENT) | 1 | RAID_ENTRY_REBUILT);
            // Brings the record in line with what was stored; time and full size now pass the held
            // test of RebuildFolder.
            e->time = Ticks(time);
            e->size = copy.size;
            e->secondSize = size;
            SetRaidEntryStatus(e, false, 0);
            // Several workers may add to the shared result at the same moment, hence the atomic
            // add.
            __atomic_add_fetch(&result.bytes, copy.size, __ATOMIC_RELAXED);
            FreeTransferInfo(&copy);
            return 0;
        });
    RemoveCacheFiles(cacheName, pieces);
    // Every rebuilt member must hold it: one failed member is not tolerated here.
    for (int i = 0, n = item->GetExtraRecordCount(); i < n; ++i) {
        const tagEXTRA_RECORD* e = item->GetExtraRecord(i);
        // A closed but nonzero status, such as -1, is no useful error code and becomes
        // ERROR_GEN_FAILURE; an open one is returned as it is.
        if ((e->value & RAID_REQUEST_STORE) && GetRaidEntryStatus(e, false) != 0)
            return IsRaidStatusOpen(GetRaidEntryStatus(e, false)) ? GetRaidEntryStatus(e, false) : ERROR_GEN_FAILURE;
    }
    if (stored) return stored;
    // Counted once per file, however many members took a piece.
    ++result.files;
    return 0;
}

// Writes piece number digit, an index into the piece order and not a member position. Parity is
// the XOR of the data chunks, so any one piece is the XOR of the rest: data 0x12, 0x34, 0x56 give
// parity 0x70, and 0x12 ^ 0x56 ^ 0x70 is 0x34 again.
DWORD CSyncFileSys_RAID::MakeMissingPiece(const std::u16string& cacheName, int digit)
{
    const std::vector<int> order = PieceOrder();
    const int d = m_dataCount;
    const int pieces = static_cast<int>(order.size());
    const uint32_t rowSize = static_cast<uint32_t>(d) * kRaidChunkSize;
    FILETIME time{};
    uint64_t size = 0;
    if (!ParseCacheName(cacheName, &time, &size)) return static_cast<DWORD>(E_INVALIDARG);
    std::vector<FileHandle> in(static_cast<size_t>(pieces));
    // Each source is read in the version its own header states, while the new piece is written in
    // kRaidFileVersion.
    std::vector<uint32_t> versions(static_cast<size_t>(pieces), kRaidFileVersion);
    for (int j = 0; j < pieces; ++j) {
        if (j == digit) continue;
        const std::u16string name = PieceOf(cacheName, static_cast<uint32_t>(j));
        in[j].h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (!in[j].Ok()) return GetLastError();
        tagRAID_HEADER header{};
        if (!ReadRaidHeader(&header, in[j].h) || !IsRaidHeaderUsable(header, static_cast<uint32_t>(d), size)) {
            const DWORD r = SetLastErrorText(kRaidBadFileText);
            // The text may yield a code of 0, which would read as success, so a fixed error stands
            // in for it.
            return r ? r : TRANSFER_DAMAGED;
        }
        versions[j] = header.version;
        time = header.time;
    }
    std::vector<uint64_t> payload(static_cast<size_t>(pieces) + 1, 0);
    GetRaidPayloadSizes(m_members, payload.data(), pieces, size, kRaidFileVersion);
    const CSetting_RAID* member = m_members.GetAt(order[static_cast<size_t>(digit)]);
    const bool parity = digit >= d;
    const std::u16string outName = PieceOf(cacheName, static_cast<uint32_t>(digit));
    FileHandle out;
    out.h = CreateFileW(outName.c_str(), GENERIC_WRITE, 0, OwnerOnlySecurity(), CREATE_ALWAYS, 0, nullptr);
    if (!out.Ok()) return GetLastError();
    tagRAID_HEADER header{};
    std::memcpy(header.magic, kRaidFileMagic, sizeof header.magic);
    header.version = kRaidFileVersion;
    header.fileSize = size;
    header.payloadSize = payload[static_cast<size_t>(digit)];
    header.time = time;
    header.dataMembers = static_cast<uint32_t>(d);
    header.isParity = parity ? 1 : 0;
    // The piece carries the guid of the member at its place in the order.
    std::memcpy(header.guid, member->guid, sizeof header.guid);
    DWORD error = 0;
    if (!WriteRaidHeader(&header, out.h)) error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;

    auto damaged = [&]() -> DWORD {
        const DWORD r = SetLastErrorText(u"Decrypt Error: Invalid data.");
        return r ? r : TRANSFER_DAMAGED;
    };
    std::vector<uint8_t> chunk(kRaidChunkSize), rebuilt(kRaidChunkSize);
    while (!error) {
        if (m_aborted) {
            error = TRANSFER_CANCELLED;
            break;
        }
        // Each row starts from zero, the neutral value of XOR.
        std::fill(rebuilt.begin(), rebuilt.end(), 0);
        uint32_t rowLength = 0;
        // Pieces that ended and pieces that go on are counted apart: all ended is the normal end,
        // a mix means that the pieces do not belong together.
        int ended = 0, going = 0;
        for (int j = 0; j < pieces && !error; ++j) {
            if (j == digit) continue;
            uint32_t length = 0;
            bool markerBad = false;
            const int r = ReadRaidRowHeader(in[j].h, versions[j], rowSize, &length, &markerBad);
            if (r == 0) {
                ++ended;
                continue;
            }
            // A rowLength of 0 means no piece has set it yet; after that every piece must state
            // the same length for the row.
            if (r < 0 || (rowLength && length != rowLength)) {
                error = damaged();
                break;
            }
            rowLength = length;
            ++going;
            uint32_t n = 0;
            // A data piece holds the bytes its table assigns to it, a parity piece as many as the
            // longest data chunk. If a row splits into 100, 100 and 60 bytes, parity has 100.
            if (j < d)
                n = CountRaidChunkBytes(m_members.GetAt(order[static_cast<size_t>(j)])->table, length);
            else
                for (int k = 0; k < d; ++k)
                    n = std::max(n, CountRaidChunkBytes(m_members.GetAt(order[static_cast<size_t>(k)])->table, length));
            // The XOR is given the whole buffer, so the part a short chunk does not fill must be
            // zero and not the rest of the piece before.
            std::fill(chunk.begin(), chunk.end(), 0);
            if (!ReadAll(in[j].h, chunk.data(), n)) {
                error = damaged();
                break;
            }
            XorRaidChunk(rebuilt.data(), chunk.data());
        }
        if (error) break;
        if (going == 0) break;
        if (ended) {
            error = damaged();   // the pieces end in different rows
            break;
        }
        // Only the piece's own share is written; it follows the same length rule as the reading
        // above.
        uint32_t n = 0;
        if (!parity)
            n = CountRaidChunkBytes(member->table, rowLength);
        else
            for (int k = 0; k < d; ++k)
                n = std::max(n, CountRaidChunkBytes(m_members.GetAt(order[static_cast<size_t>(k)])->table, rowLength));
        if (!WriteRaidRow(out.h, rowLength, rebuilt.data(), n)) error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    }
    out.Close();
    // The file was opened without sharing, so it must be closed before it can be deleted. No
    // partial piece is left behind.
    if (error) DeleteFileW(outName.c_str());
    return error;
}
