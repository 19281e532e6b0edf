// Store and fetch of the cloud RAID: split a file into member files in the
// cache folder and have the workers store them; have the workers fetch
// them back and join them, rebuilding one lost data member from parity.
#include <algorithm>
#include <cstring>
#include <vector>

#include "filesys/CloudRaidFiles.h"
#include "filesys/SyncFileSysRaid.h"
#include "filesys/TempTarget.h"
#include "RaidFileHelpers.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "platform/errors.h"
#include "platform/owneronly.h"
#include "platform/filemode.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/wstr.h"

using namespace raidfile;

// Opens one progress run. Reported positions go from 0 to total, while AddProgress counts in units
// of work, which also covers the member transfers. Work is raised to at least total, so one unit
// never moves the position by more than one.
void CSyncFileSys_RAID::BeginProgress(uint64_t total, uint64_t work)
{
    std::lock_guard<std::mutex> lock(m_progressLock);
    m_progressActive = true;
    m_progressTotal = total;
    m_progressWork = std::max(work, total);
    m_progressDone = m_progressReported = 0;
    Progress(0, 0, total, 0);
}

// Replaces the estimated work once the real member sizes are known. It may not fall below what is
// already done, or the position would pass the total. If the work grows, the computed position can
// drop; AddProgress then reports nothing until it has caught up.
void CSyncFileSys_RAID::SetProgressWork(uint64_t work)
{
    std::lock_guard<std::mutex> lock(m_progressLock);
    m_progressWork = std::max(work, m_progressDone);
}

// Turns finished work into a position and reports the step since the last record. The lock covers
// the counters and the Progress call together, so records from several workers leave in rising
// order.
void CSyncFileSys_RAID::AddProgress(uint64_t units)
{
    std::lock_guard<std::mutex> lock(m_progressLock);
    // Units that arrive outside a run, such as those of a quiet fetch's join, are dropped here.
    if (!m_progressActive || !units) return;
    // The work is partly an estimate and a repeated join pass counts its bytes again, so the sum
    // is capped.
    m_progressDone = std::min(m_progressDone + units, m_progressWork);
    // Example: total 200 and work 500, with 250 units done, give 250 * 200 / 500 = 100. The
    // product needs 128 bits: two values of 4 GiB already multiply to 2^64.
    const uint64_t position = m_progressWork ? static_cast<uint64_t>(static_cast<unsigned __int128>(m_progressDone) *
                                                                     m_progressTotal / m_progressWork)
                                             : 0;
    // The last step is the closing record's: a transfer is whole only at its end.
    if (position <= m_progressReported || position >= m_progressTotal) return;
    Progress(0, position, m_progressTotal, position - m_progressReported);
    m_progressReported = position;
}

// Closes the run. Only a complete transfer gets the record that reaches the total; a failed one
// stays at its last position. The run is made inactive either way, so late units change nothing,
// and a total of 0 gives no closing record.
void CSyncFileSys_RAID::EndProgress(bool complete)
{
    std::lock_guard<std::mutex> lock(m_progressLock);
    if (m_progressActive && complete && m_progressReported < m_progressTotal)
        Progress(0, m_progressTotal, m_progressTotal, m_progressTotal - m_progressReported);
    m_progressActive = false;
}

// A member's own position means nothing for the whole file, so just its delta is added to the
// shared count.
void CSyncFileSys_RAID::OnMemberProgress(const tagFILESYS_PROGRESS* record, CSyncFileSys_RaidThread*)
{
    if (record) AddProgress(record->delta);
}

// Drops the folder of the path and builds a name with piece number 0 that carries time and size.
// PieceOf derives the names of the single pieces from it, and ParseCacheName reads time and size
// back, so the name is the one thing that split, store and join have to pass on.
DWORD CSyncFileSys_RAID::MakeCacheName(const WCHAR* path, const FILETIME& time, uint64_t size,
                                       std::u16string& out) const
{
    std::u16string name;
    if (!BuildRaidFileName(NameOf(path), 0, &time, &size, name)) return 14;
    out = m_cacheFolder;
    if (!out.empty() && out.back() != u'\\' && out.back() != u'/') out += u'/';
    out += name;
    return 0;
}

// Results are ignored, so it may run after a split that stopped halfway or before a fetch when no
// piece exists yet.
void CSyncFileSys_RAID::RemoveCacheFiles(const std::u16string& cacheName, int pieces)
{
    for (int j = 0; j < pieces; ++j) DeleteFileW(PieceOf(cacheName, static_cast<uint32_t>(j)).c_str());
}

// Encrypts the source into a stream, cuts the stream into rows of one chunk per data member and
// writes each member's share to its own piece file. The parity piece gets the XOR of the row's
// chunks. cacheName is set before the first piece is made, and on a later error the pieces are
// removed again, so the caller cleans up only after success.
DWORD CSyncFileSys_RAID::SplitToRaidMembers(const WCHAR* source, std::u16string& cacheName)
{
    FileHandle in;
    in.h = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!in.Ok()) return GetLastError();
    LARGE_INTEGER length{};
    FILETIME time{};
    // Time and size come from the open handle, whose share mode keeps writers out, so both belong
    // to the bytes that are read below.
    if (!GetFileSizeEx(in.h, &length) || !GetFileTime(in.h, nullptr, nullptr, &time)) return GetLastError();
    const uint64_t size = static_cast<uint64_t>(length.QuadPart);
    if (const DWORD r = MakeCacheName(source, time, size, cacheName)) return r;

    // order[j] is the member that holds piece j. The code below counts on the data members filling
    // pieces 0 to m_dataCount - 1 and on parity, if present, being piece m_dataCount.
    const std::vector<int> order = PieceOrder();
    const int pieces = static_cast<int>(order.size());
    std::vector<uint64_t> payload(order.size() + 1, 0);
    // The payload sizes are worked out from the file size alone, so that the headers can be
    // written before any content has been read.
    GetRaidPayloadSizes(m_members, payload.data(), pieces, size, kRaidFileVersion);
    // Cache files are always written anew: one left by a crash may be cut short.
    std::vector<FileHandle> out(order.size());
    DWORD error = 0;
    for (int j = 0; j < pieces && !error; ++j) {
        const std::u16string name = PieceOf(cacheName, static_cast<uint32_t>(j));
        out[j].h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, OwnerOnlySecurity(), CREATE_ALWAYS, 0, nullptr);
        if (!out[j].Ok()) {
            error = GetLastError();
            break;
        }
        const CSetting_RAID* m = m_members.GetAt(order[j]);
        tagRAID_HEADER header{};
        std::memcpy(header.magic, kRaidFileMagic, sizeof header.magic);
        header.version = kRaidFileVersion;
        header.fileSize = size;
        header.payloadSize = payload[j];
        header.time = time;
        header.dataMembers = static_cast<uint32_t>(m_dataCount);
        // A member that is flagged as parity but also serves as a data member is written as data.
        header.isParity = m->isParity && !m->IsDataMember() ? 1 : 0;
        std::memcpy(header.guid, m->guid, sizeof header.guid);
        // The fallback keeps a failed write from ending as code 0, which would read as success.
        if (!WriteRaidHeader(&header, out[j].h)) error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    }

    const uint32_t rowSize = static_cast<uint32_t>(m_dataCount) * kRaidChunkSize;
    std::vector<uint8_t> piece(kRaidPieceSize);
    std::vector<uint8_t> chunks(order.size() * kRaidChunkSize);
    CRaidStreamWriter writer(&m_cipher);
    CBuf stream;
    uint64_t readSoFar = 0;
    bool ended = false;
    // Reading the source is the first part of the work; the member files'
    // uploads (about size x m / d) follow.
    if (m_splitProgress && !error)
        BeginProgress(size, size + (m_dataCount ? size * static_cast<uint64_t>(pieces) / m_dataCount : size));
    while (!error) {
        // Collects until a full row is there. A shorter row can come only after the source has
        // ended, so only the last row of a piece file may be short.
        while (!ended && stream.Size() < rowSize) {
            if (m_aborted) {
                error = TRANSFER_CANCELLED;
                break;
            }
            DWORD got = 0;
            if (!ReadFile(in.h, piece.data(), kRaidPieceSize, &got, nullptr)) {
                error = GetLastError();
                break;
            }
            readSoFar += got;
            if (m_splitProgress) AddProgress(got);
            // A read of 0 bytes ends the stream. An empty source gets there at once and still
            // yields whatever End writes.
            const int ok = got ? writer.AddPiece(piece.data(), got, readSoFar >= size, stream) : writer.End(stream);
            if (!ok) {
                error = SetLastErrorText(kRaidEncryptFailedText);
                if (!error) error = static_cast<DWORD>(E_FAIL);
                break;
            }
            if (!got) ended = true;
        }
        if (error) break;
        // Example: a stream of two and a half rows gives rows of rowSize, rowSize and rowSize / 2;
        // the next turn finds 0 bytes and ends the loop.
        const uint32_t rowLength = std::min(stream.Size(), rowSize);
        if (rowLength == 0) break;
        // The zeros matter twice: parity is built up by XOR from zero, and a chunk that is short
        // in the last row must count as padded with zeros. Bytes left from the row before would
        // spoil the parity.
        std::fill(chunks.begin(), chunks.end(), 0);
        uint8_t* parity = order.size() > static_cast<size_t>(m_dataCount) ? &chunks[m_dataCount * kRaidChunkSize]
                                                                          : nullptr;
        uint32_t longest = 0;
        for (int k = 0; k < m_dataCount && !error; ++k) {
            uint8_t* chunk = &chunks[k * kRaidChunkSize];
            const uint32_t n = BuildRaidChunk(stream.Data(), rowLength, m_members.GetAt(order[k])->table, chunk);
            // Parity is stored as long as the row's longest chunk, so it covers the others too.
            // JoinPass works out the same length from the tables and the row length.
            longest = std::max(longest, n);
            if (parity) XorRaidChunk(parity, chunk);
            if (!WriteRaidRow(out[k].h, rowLength, chunk, n)) error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        }
        if (!error && parity && !WriteRaidRow(out[m_dataCount].h, rowLength, parity, longest))
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        stream.DiscardFront(rowLength);
    }
    // The pieces were opened without sharing, so they have to be closed before they can be deleted
    // here or read by the workers.
    for (auto& f : out) f.Close();
    if (error) RemoveCacheFiles(cacheName, pieces);
    return error;
}

// Splits the file, has the workers upload the pieces under a name that carries time and size, and
// removes older versions last. Since the versions have different names, old and new can lie side
// by side until the outcome is known. The cipher lock is held throughout, so one store or fetch at
// a time uses m_cipher, m_splitProgress and the piece files.
DWORD CSyncFileSys_RAID::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    if (resume) *resume = 0;
    if (!info || !local || !stored) return static_cast<DWORD>(E_INVALIDARG);
    std::lock_guard<std::mutex> cipherLock(m_cipherLock);
    TakeProgressValues(info);
    m_splitProgress = !quiet;
    std::u16string cacheName;
    const DWORD split = SplitToRaidMembers(local, cacheName);
    m_splitProgress = false;
    if (split) {
        EndProgress(false);
        return split;
    }
    FILETIME time{};
    uint64_t size = 0;
    // Time and size are taken from the cache name, not read from the local file again, so the
    // stored name describes the version that was split even if the file has changed since.
    ParseCacheName(cacheName, &time, &size);
    std::u16string memberName;
    const std::vector<int> order = PieceOrder();
    if (!BuildRaidFileName(stored, 0, &time, &size, memberName)) {
        EndProgress(false);
        RemoveCacheFiles(cacheName, static_cast<int>(order.size()));
        return static_cast<DWORD>(E_INVALIDARG);
    }
    // Turns PieceOrder round, from worker to piece. Example: order {2, 0, 1} gives pieceOf[2] = 0,
    // pieceOf[0] = 1 and pieceOf[1] = 2; a worker without a piece keeps -1 and is left out of the
    // jobs.
    std::vector<int> pieceOf(m_workers.size(), -1);
    uint64_t memberBytes = 0;
    for (size_t j = 0; j < order.size(); ++j) {
        pieceOf[order[j]] = static_cast<int>(j);
        memberBytes += FileSizeOf(PieceOf(cacheName, static_cast<uint32_t>(j)).c_str());
    }
    SetProgressWork(size + memberBytes);
    const int memberQuiet = quiet || !m_sink ? 1 : 0;
    DWORD result = RunOnMembers(
        RAID_JOB_STORE, [&](int i) { return pieceOf[i] >= 0; },
        [&, info](CSyncFileSys_RaidThread& w) -> DWORD {
            CSyncFileSys* fs = w.Backend();
            const std::u16string from = PieceOf(cacheName, static_cast<uint32_t>(pieceOf[w.Position()]));
            const std::u16string to = w.MapPath(memberName.c_str());
            // Each worker fills its own record, because the pieces differ in size and the caller's
            // info describes the whole file.
            tagTRANSFER_INFO copy;
            InitTransferInfo(&copy);
            CopyTransferInfo(&copy, info);
            copy.size = FileSizeOf(from.c_str());
            copy.storedSize = copy.size;
            int again = 0;
            DWORD r = fs->StoreFile(from.c_str(), to.c_str(), &copy, &again, memberQuiet);
            // The cached listing gets the file's own time and size plus the size of this member's
            // piece, which is where MemberFileSize looks first on a later fetch.
            if (IsTransferSuccess(r))
                m_folderCache->UpdateFileRecord(w.Position(), fs, w.MapPath(stored).c_str(), 0, time, size, copy.size);
            FreeTransferInfo(&copy);
            return IsTransferSuccess(r) ? 0 : r;
        });
    // An abort counts even when the members have finished, and so takes the same way back as a
    // failure.
    if (!result && m_aborted) result = TRANSFER_CANCELLED;
    if (result) {
        EndProgress(false);
        RemoveCacheFiles(cacheName, static_cast<int>(order.size()));
        // The new version's member files go again, so the previous version
        // stays the file; unless that version was there already (enough
        // members still hold it): storing it again rewrote its own files.
        FILETIME held{};
        ULONGLONG heldSize = 0;
        const bool sameVersion = QueryFileInfo(stored, &held, &heldSize, nullptr, nullptr) == 1 &&
                                 held.dwLowDateTime == time.dwLowDateTime &&
                                 held.dwHighDateTime == time.dwHighDateTime && heldSize == size;
        if (!sameVersion)
            RunOnMembers(
                RAID_JOB_REMOVE_FILE, [&](int i) { return pieceOf[i] >= 0; },
                [&](CSyncFileSys_RaidThread& w) -> DWORD {
                    // The result is ignored: a member whose upload failed may have nothing to
                    // remove.
                    w.Backend()->RemoveFile(w.MapPath(memberName.c_str()).c_str(), 0, 0);
                    return 0;
                });
        return result;
    }
    // Older versions go only once the new one is in place on enough members
    // to be read back; until then the previous version stays whole.
    RunOnMembers(
        RAID_JOB_REMOVE_FILE, [&](int i) { return pieceOf[i] >= 0; },
        [&](CSyncFileSys_RaidThread& w) -> DWORD {
            RemoveOtherVersions(w, memberName);
            return 0;
        });
    RemoveCacheFiles(cacheName, static_cast<int>(order.size()));
    EndProgress(true);
    DWORD sourceAttributes = 0;
    // The store has succeeded by now, so a failure to pass on the read-only attribute does not
    // change the result.
    if (QueryLocalFileInfo64(local, nullptr, nullptr, &sourceAttributes) && (sourceAttributes & FILE_ATTRIBUTE_READONLY))
        ChangeAttributes(stored, FILE_ATTRIBUTE_READONLY);
    return 0;
}

// Looks in the cached listing first and asks the member only if this version is not there. Time
// and size must both match, since the name can have records of other versions. A result of 0 means
// unknown, and FetchFile then uses an estimate.
uint64_t CSyncFileSys_RAID::MemberFileSize(CSyncFileSys_RaidThread& w, const WCHAR* path, const FILETIME& time,
                                          uint64_t size)
{
    const std::u16string user = w.MapPath(path);
    CVarArray<tagRAID_FILE> records{1, 512, nullptr, true};
    if (m_folderCache->FindFileRecords(w.Position(), w.Backend(), user.c_str(), records) == 0)
        for (int i = 0; i < records.GetCount(); ++i) {
            const tagRAID_FILE* r = records.GetAt(i);
            if (!r->folder && r->time.dwLowDateTime == time.dwLowDateTime &&
                r->time.dwHighDateTime == time.dwHighDateTime && r->size == size)
                return r->storedSize;
        }
    // Not in the cached listing (stored since, or an older version).
    std::u16string memberName;
    if (!BuildRaidFileName(user.c_str(), 0, &time, &size, memberName)) return 0;
    ULONGLONG bytes = 0;
    return w.Backend()->QueryFileInfo(memberName.c_str(), nullptr, &bytes, nullptr, nullptr) == 1 ? bytes : 0;
}

// Deletes the member files in the same folder that carry the same user name as memberName but are
// not that file. Time, size and piece number are not compared, so a file of another piece number
// goes as well.
void CSyncFileSys_RAID::RemoveOtherVersions(CSyncFileSys_RaidThread& w, const std::u16string& memberName)
{
    CSyncFileSys* fs = w.Backend();
    const std::u16string to = w.MapPath(memberName.c_str());
    // The folder keeps its closing separator, so a listed name can be appended to it directly.
    const std::u16string folder(to.c_str(), NameOf(to.c_str()) - to.c_str());
    uint32_t ownPiece = 0;
    FILETIME ownTime{};
    uint64_t ownSize = 0;
    size_t userStart = 0, userEnd = 0;
    const std::u16string ownName = NameOf(to.c_str());
    // Without a user name to compare, nothing could be told apart, so nothing is removed.
    if (!ParseRaidFileName(ownName.c_str(), &ownPiece, &ownTime, &ownSize, &userStart, &userEnd)) return;
    const std::u16string userName = ownName.substr(userStart, userEnd - userStart);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    if (fs->ListFolder(folder.c_str(), list, capacity, 1, 0, 0) == 0) {
        CFileListWalk walk(list, capacity);
        while (FILE_LIST_ITEM* item = walk.Next()) {
            uint32_t piece = 0;
            FILETIME t{};
            uint64_t s = 0;
            size_t start = 0, end = 0;
            const std::u16string name(item->Name());
            // Names that do not parse as RAID files are passed over, so other files in the folder
            // stay.
            if (item->folder || name == ownName || !ParseRaidFileName(name.c_str(), &piece, &t, &s, &start, &end) ||
                name.compare(start, end - start, userName) != 0 || end - start != userName.size())
                continue;
            fs->RemoveFile((folder + name).c_str(), 0, 0);
        }
    }
    std::free(list);
}

// Has the members fetch their pieces into the cache folder, joins them into a temporary file and
// moves that over the target. An info without a time asks for the newest version; its time and
// size then come from QueryFileInfo, because the member files can be named only with both.
DWORD CSyncFileSys_RAID::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    if (resume) *resume = 0;
    if (!local || !stored) return static_cast<DWORD>(E_INVALIDARG);
    tagTRANSFER_INFO none;
    InitTransferInfo(&none);
    if (!info) info = &none;   // no record: the newest version
    FILETIME time = info->modified;
    // The engine gives the listed size; a caller that knows the stored
    // one gives that.
    uint64_t size = info->storedSize ? info->storedSize : info->size;
    // Without the version's time the newest stored version is fetched.
    if (!time.dwLowDateTime && !time.dwHighDateTime) {
        ULONGLONG bytes = 0;
        if (QueryFileInfo(stored, &time, &bytes, nullptr, nullptr) != 1) return ERROR_FILE_NOT_FOUND;
        size = bytes;
    }
    std::lock_guard<std::mutex> cipherLock(m_cipherLock);
    std::u16string memberName, cacheName;
    if (!BuildRaidFileName(stored, 0, &time, &size, memberName)) return static_cast<DWORD>(E_INVALIDARG);
    if (MakeCacheName(local, time, size, cacheName)) return 14;

    const std::vector<int> order = PieceOrder();
    const int pieces = static_cast<int>(order.size());
    // Files of an earlier fetch must never stand in for a member that fails now.
    RemoveCacheFiles(cacheName, pieces);
    std::vector<int> pieceOf(m_workers.size(), -1);
    for (size_t j = 0; j < order.size(); ++j) pieceOf[order[j]] = static_cast<int>(j);
    const int memberQuiet = quiet || !m_sink ? 1 : 0;
    if (!memberQuiet) {
        TakeProgressValues(info);
        // The members' downloads (about size x m / d), then the join.
        BeginProgress(size, size + (m_dataCount ? size * static_cast<uint64_t>(pieces) / m_dataCount : size));
    }
    const uint32_t number = NextJob();
    std::vector<int> posted;
    for (size_t i = 0; i < m_workers.size(); ++i) {
        // A member without a worker is simply not asked. Its piece is then absent, and JoinPass
        // treats it like any other lost piece.
        if (!m_workers[i] || pieceOf[i] < 0) continue;
        const std::u16string target = PieceOf(cacheName, static_cast<uint32_t>(pieceOf[i]));
        if (m_workers[i]->PostJob(number, RAID_JOB_FETCH, [=, this](CSyncFileSys_RaidThread& w) -> DWORD {
                tagTRANSFER_INFO copy;
                InitTransferInfo(&copy);
                CopyTransferInfo(&copy, info);
                copy.size = MemberFileSize(w, stored, time, size);
                // Example: a file of 100 MB on 2 data members is expected as 50 MB per piece.
                if (!copy.size) copy.size = m_dataCount ? size / static_cast<uint64_t>(m_dataCount) : size;
                copy.storedSize = copy.size;
                int again = 0;
                const DWORD r = w.Backend()->FetchFile(w.MapPath(memberName.c_str()).c_str(), target.c_str(), &copy,
                                                       &again, memberQuiet);
                FreeTransferInfo(&copy);
                return r;
            }))
            posted.push_back(static_cast<int>(i));
    }
    // The jobs hold plain pointers to info and to the stored path, so this call may not return
    // before they are done. Their results are not looked at here: JoinPass judges the piece files
    // themselves, so one failed member need not fail the fetch.
    for (int i : posted) m_workers[i]->WaitJob(number);

    // The file is put together beside the target and replaces it only whole.
    const std::u16string partial = TempTargetPath(local);
    DWORD result = JoinRaidMembers(partial.c_str(), cacheName.c_str(), stored);
    if (result == 0 && !MoveFileExW(partial.c_str(), local, MOVEFILE_REPLACE_EXISTING)) result = GetLastError();
    if (result) DeleteFileW(partial.c_str());
    RemoveCacheFiles(cacheName, pieces);
    EndProgress(result == 0);
    return result;
}

// Joins once with what is there and, if the content proves damaged, once more for each data member
// with that member left out. Example: with 3 data members and number 1 damaged, the first pass
// fails, the pass without 0 still reads the bad piece and fails, and the pass without 1 succeeds.
// Each pass that opens the target starts it anew.
DWORD CSyncFileSys_RAID::JoinRaidMembers(const WCHAR* target, const WCHAR* cacheNameText, const WCHAR* shownName)
{
    tagJOIN_OUTCOME first;
    const DWORD result = JoinPass(target, cacheNameText, -1, &first);
    if (result == 0 || !first.retryable) return result;
    // A changed byte in a data member's chunk shows only as a failed check
    // of the content stream, which spans the members: the member that was
    // damaged is the one whose rebuild from the parity file reads whole.
    const std::vector<int> order = PieceOrder();
    for (int k = 0; k < m_dataCount; ++k) {
        tagJOIN_OUTCOME again;
        if (JoinPass(target, cacheNameText, k, &again) != 0) continue;
        const auto* member = m_members.GetAt(order[static_cast<size_t>(k)]);
        const std::u16string text = WcsFormat(u"Damaged RAID data member %d", k) + u" (" + member->shortName + u"): its part of " +
                                    (shownName ? shownName : cacheNameText) + u" was rebuilt from the parity member.";
        AppLogPrintf(u"%s", text.c_str());
        // The run's table goes into the task log.
        if (CErrorMessage* table = GetErrorTable()) table->AddText(text.c_str());
        OnMemberMessage(order[static_cast<size_t>(k)], 2, text.c_str());
        return 0;
    }
    // The rebuild passes have set their own errors in the meantime.
    SetLastErrorCode(result);   // the first pass's error, not a rebuild's
    return result;
}

// Makes one attempt to join the pieces into target. forced names a data piece to rebuild although
// it is readable, -1 names none. A data piece that turns out unusable, at the start or in the
// middle, becomes the missing one; there can be only one, since a single parity chunk restores a
// single chunk per row.
DWORD CSyncFileSys_RAID::JoinPass(const WCHAR* target, const WCHAR* cacheNameText, int forced, tagJOIN_OUTCOME* outcome)
{
    const std::u16string cacheName(cacheNameText);
    FILETIME time{};
    uint64_t size = 0;
    if (!ParseCacheName(cacheName, &time, &size)) return static_cast<DWORD>(E_INVALIDARG);
    const std::vector<int> order = PieceOrder();
    const int d = m_dataCount;
    const uint32_t rowSize = static_cast<uint32_t>(d) * kRaidChunkSize;

    std::vector<FileHandle> files(order.size());
    std::vector<uint32_t> versions(order.size(), kRaidFileVersion);
    int usable = 0, missing = -1;
    bool parityOk = false;
    DWORD lastError = ERROR_FILE_NOT_FOUND;
    for (size_t j = 0; j < order.size(); ++j) {
        const std::u16string name = PieceOf(cacheName, static_cast<uint32_t>(j));
        files[j].h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        bool good = files[j].Ok();
        if (!good) lastError = GetLastError();
        tagRAID_HEADER header{};
        // A piece whose header does not fit this number of data members or this file size is
        // treated as if it were absent.
        if (good && !(ReadRaidHeader(&header, files[j].h) && IsRaidHeaderUsable(header, static_cast<uint32_t>(d), size))) {
            good = false;
            lastError = SetLastErrorText(kRaidBadFileText);
            if (!lastError) lastError = TRANSFER_DAMAGED;
        }
        if (good) {
            versions[j] = header.version;
            time = header.time;
            ++usable;
            if (static_cast<int>(j) == d) parityOk = true;
        } else {
            files[j].Close();
            if (static_cast<int>(j) < d) missing = static_cast<int>(j);
        }
    }
    // Example: 2 data pieces and 1 parity can lose one and still have 2 usable; after two losses 1
    // is left and the join cannot be done.
    if (usable < d) return lastError;
    // Only a pass over whole member files with a parity file can name the
    // damaged member by rebuilding each in turn.
    const bool retryable = forced < 0 && missing < 0 && parityOk;
    // The forced piece is closed and marked missing, so the row loop needs no separate case for
    // it.
    if (forced >= 0) {
        if (!parityOk || forced >= d) return lastError;
        files[static_cast<size_t>(forced)].Close();
        missing = forced;
    }

    FileHandle out;
    out.h = CreateFileW(target, GENERIC_WRITE, 0, PendingFileSecurity(), CREATE_ALWAYS, 0, nullptr);
    if (!out.Ok()) return GetLastError();
    DWORD writeError = 0;
    // A failed write is kept in writeError, apart from errors of the content, so that a full disk
    // is not taken for a damaged member.
    CRaidStreamReader reader(&m_cipher, [&](const uint8_t* p, uint32_t n) {
        DWORD written = 0;
        if (WriteFile(out.h, p, n, &written, nullptr) && written == n) {
            AddProgress(n);
            return true;
        }
        writeError = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        return false;
    });
    auto damaged = [&]() -> DWORD {
        const DWORD r = SetLastErrorText(u"Decrypt Error: Invalid data.");
        return r ? r : TRANSFER_DAMAGED;
    };
    std::vector<uint8_t> chunks((order.size()) * kRaidChunkSize);
    std::vector<uint8_t> row(rowSize);
    DWORD error = 0;
    // Each turn handles one row: read the data chunks, read the parity chunk, rebuild the missing
    // one, put the row together and pass it to the reader.
    for (;;) {
        if (m_aborted) {
            error = TRANSFER_CANCELLED;
            break;
        }
        std::fill(chunks.begin(), chunks.end(), 0);
        uint32_t rowLength = 0;
        bool anyEnd = false;
        for (int k = 0; k < d && !error; ++k) {
            if (k == missing) continue;
            uint32_t length = 0;
            bool markerBad = false;
            const int r = ReadRaidRowHeader(files[k].h, versions[k], rowSize, &length, &markerBad);
            // The members must agree on the row's length; one that differs from those read before
            // it in this row counts as bad.
            bool bad = r < 0 || markerBad || (r > 0 && rowLength && length != rowLength);
            if (r == 0) {
                anyEnd = true;
                continue;
            }
            if (!bad) {
                const uint32_t n = CountRaidChunkBytes(m_members.GetAt(order[k])->table, length);
                bad = !ReadAll(files[k].h, &chunks[k * kRaidChunkSize], n);
            }
            if (bad) {
                // The first bad data chunk makes its piece the missing one for the rest of the
                // file. The rows before it are already written and remain valid.
                if (missing >= 0 || !parityOk) error = damaged();
                else missing = k;
                std::fill_n(&chunks[k * kRaidChunkSize], kRaidChunkSize, 0);
                continue;
            }
            rowLength = length;
        }
        if (error) break;
        // The parity file is read row by row, so it is in step when a data
        // member turns bad in the middle of its file.
        if (parityOk) {
            uint32_t length = 0;
            bool markerBad = false;
            const int r = ReadRaidRowHeader(files[d].h, versions[d], rowSize, &length, &markerBad);
            if (r == 0 && rowLength == 0) break;
            // If no data member gave a length, as with a single data member that is missing, the
            // parity row supplies it.
            const uint32_t useLength = rowLength ? rowLength : length;
            uint32_t longest = 0;
            for (int k = 0; k < d; ++k)
                longest = std::max(longest, CountRaidChunkBytes(m_members.GetAt(order[k])->table, useLength));
            uint8_t* rebuilt = &chunks[d * kRaidChunkSize];
            const bool bad = r <= 0 || markerBad || length != useLength || !ReadAll(files[d].h, rebuilt, longest);
            if (bad && missing >= 0) {
                error = damaged();
                break;
            }
            // Parity that cannot be read does no harm while the data pieces are whole; the join
            // goes on without it.
            if (bad)
                parityOk = false;
            else if (missing >= 0) {
                rowLength = useLength;
                // Example: chunks 1010 and 1100 have parity 0110. If the second is lost, 0110 XOR
                // 1010 gives 1100 again.
                for (int k = 0; k < d; ++k)
                    if (k != missing) XorRaidChunk(rebuilt, &chunks[k * kRaidChunkSize]);
                PlaceRaidChunk(row.data(), rowLength, m_members.GetAt(order[missing])->table, rebuilt);
            }
        } else if (missing >= 0) {
            error = damaged();
            break;
        }
        if (rowLength == 0) break;
        // One piece has ended while another still had a row, so the pieces do not belong together
        // or one is cut short.
        if (anyEnd) {
            error = damaged();
            break;
        }
        for (int k = 0; k < d; ++k)
            if (k != missing)
                PlaceRaidChunk(row.data(), rowLength, m_members.GetAt(order[k])->table, &chunks[k * kRaidChunkSize]);
        if (!reader.AddRow(row.data(), rowLength)) {
            error = writeError ? writeError : SetLastErrorText(reader.GetErrorText().c_str());
            if (!error) error = TRANSFER_DAMAGED;
            break;
        }
    }
    // Rows that all read well are not enough: the reader must also accept the end of the stream.
    if (!error && !reader.Finish()) {
        error = SetLastErrorText(reader.GetErrorText().c_str());
        if (!error) error = TRANSFER_DAMAGED;
    }
    if (!SetFileTime(out.h, &time, &time, &time)) SetFileTime(out.h, nullptr, nullptr, &time);
    if (!error) SetFileMode(out.h, DefaultFileMode());
    // Rebuilding helps only against damaged content. After a failed write or a cancel, further
    // passes would be of no use.
    outcome->retryable = retryable && error && !writeError && error != TRANSFER_CANCELLED;
    return error;
}
