/*
 * Presents a set of member file systems as one, with a worker for each member running the jobs
 * posted to it. RunOnMembers posts one numbered job to the chosen workers and waits for them, and
 * the call succeeds as long as no more jobs fail than there are parity members. Member files carry
 * the user file's name, time and size in their own names, so listings and queries parse names and
 * accept a version only when enough members hold it. LoadSettings comes first: it makes the key,
 * loads the members and connects, and Connect creates the workers that Disconnect later drops.
 * Actions run on worker threads, so results they share are guarded by a local mutex or an atomic.
 */
#include <algorithm>
#include <atomic>
#include <string>
#include <chrono>
#include <cstring>
#include <thread>
#include <map>
#include <unordered_map>

#include "filesys/CloudRaidFiles.h"
#include "filesys/SyncFileSysRaid.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/PropertyBag.h"
#include "platform/errors.h"
#include "platform/owneronly.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/system.h"
#include "platform/wstr.h"

// Goes into the content key when the settings hold no phrase. Content encrypted with a key made
// from it needs the same text again, so a change here cuts off existing stores.
const char16_t* const kRaidDefaultPassPhrase = u"Tarvenix cloud RAID content key, version one 2026";

namespace {

// Returns a pointer into path, just behind the last separator or colon: the whole path when there
// is none, an empty string when the path ends in one.
const WCHAR* NamePart(const WCHAR* path)
{
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/' || *p == u':') name = p + 1;
    return name;
}

// Keeps the closing separator, so a name can be appended directly: "a/b.txt" gives "a/".
std::u16string FolderPart(const WCHAR* path) { return std::u16string(path, NamePart(path) - path); }

// One stored version of a user file on a member.
struct MemberVersion {
    std::u16string name;   // the member file's name part
    FILETIME time;
    // Size of the user's file as told by the name, not the length of the member file.
    uint64_t size;
};

// Joins both halves so that times compare as one number; a high part of 1 with a low part of 0 is
// 4294967296.
uint64_t Ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The versions of userName that a member folder holds.
DWORD FindVersions(CSyncFileSys* fs, const std::u16string& memberFolder, const WCHAR* userName,
                   std::vector<MemberVersion>& out)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD result = fs->ListFolder(memberFolder.c_str(), list, capacity, 1, 0, 0);
    if (result != 0) {
        // The list belongs to the caller of ListFolder and is freed on the failure path as well.
        std::free(list);
        return result;
    }
    const std::u16string wanted(userName);
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* item = walk.Next()) {
        if (item->folder) continue;
        std::u16string name(item->Name());
        // Listings take trailing dots off; the member-file name ends in "_" so has none.
        uint32_t piece = 0;
        MemberVersion v{name, {}, 0};
        size_t start = 0, end = 0;
        // Only names with digit 0 are taken; anything else in the folder, including files that are
        // not member files, is passed over.
        if (!ParseRaidFileName(name.c_str(), &piece, &v.time, &v.size, &start, &end) || piece != 0) continue;
        // The embedded user name has to match exactly, with case counting.
        if (name.compare(start, end - start, wanted) != 0 || end - start != wanted.size()) continue;
        // Matches are appended, so callers pass an empty vector. A result of 0 with nothing added
        // means that the folder was read but holds no version.
        out.push_back(std::move(v));
    }
    std::free(list);
    return 0;
}

// A member file's listed entry (digit 0) in the user's terms: its name
// (a path in front kept) without trailing dots (counted), the time and the
// user-file size its name carries; false for any other entry.
bool ToUserEntry(std::u16string& name, FILE_LIST_ITEM& record)
{
    uint32_t piece = 0;
    FILETIME time{};
    uint64_t size = 0;
    size_t start = 0, end = 0;
    const size_t cut = name.find_last_of(u"\\/");
    const std::u16string prefix = cut == std::u16string::npos ? std::u16string() : name.substr(0, cut + 1);
    const std::u16string part = name.substr(prefix.size());
    // Leaves name and record untouched on false, which lets the callers go on to compare the raw
    // name with the store file's.
    if (!ParseRaidFileName(part.c_str(), &piece, &time, &size, &start, &end) || piece != 0) return false;
    name = prefix + part.substr(start, end - start);
    if (name.size() > 520) name.resize(520);
    // "notes.." becomes "notes" with a count of 2, so the dots are not lost with the name.
    uint8_t dots = 0;
    while (!name.empty() && name.back() == u'.') name.pop_back(), ++dots;
    record.trailingDots = dots;
    record.timeLow = time.dwLowDateTime;
    record.timeHigh = time.dwHighDateTime;
    // Only secondSize is set here; size still holds what the member listed until a caller replaces
    // it.
    record.secondSize = static_cast<int64_t>(size);
    return true;
}

} // namespace

CSyncFileSys_RAID::CSyncFileSys_RAID() : m_folderCache(new CRaidFolderCache()) { m_folderCache->AddRef(); }

CSyncFileSys_RAID::~CSyncFileSys_RAID()
{
    // Stops the workers, which hold a pointer to this object, before the folder cache is released.
    Disconnect();
    m_folderCache->Release();
}

uint32_t CSyncFileSys_RAID::NextJob()
{
    uint32_t n = m_jobNumber.fetch_add(1);
    // Job number 0 is never handed out, because IsConnected uses it in a status query that is not
    // about one particular job. When the counter wraps to 0, the next number is taken.
    if (n == 0) n = m_jobNumber.fetch_add(1);
    return n;
}

DWORD CSyncFileSys_RAID::SetError(const WCHAR* text) { return SetLastErrorText(text); }

// Counts filled slots only: the vector has a slot for each member position, and members without a
// worker leave theirs empty.
int CSyncFileSys_RAID::WorkerCount() const
{
    int n = 0;
    for (const auto& w : m_workers) n += w ? 1 : 0;
    return n;
}

int CSyncFileSys_RAID::GetMemberSettings(int position, CVykPropertyBag& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (position < 0 || static_cast<size_t>(position) >= m_workers.size() || !m_workers[position]) return 0;
    m_workers[position]->CopySettings(out);
    return 1;
}

// Replaces the whole configuration. The old workers are stopped even if the new settings are then
// refused, and the return value is that of Connect, so loaded settings with too many unreachable
// members also give 0.
int CSyncFileSys_RAID::LoadSettings(CVykPropertyBag* settings)
{
    // Called before the lock is taken, since Disconnect locks the same mutex, which is not
    // recursive.
    Disconnect();
    std::lock_guard<std::mutex> lock(m_lock);
    if (!settings) return 0;
    m_cacheFolder.clear();
    if (const WCHAR* cache = settings->GetString("strCacheDir"); cache && *cache) {
        m_cacheFolder = cache;
        CreateDirectoryTree(cache, 1, 0);
    }
    WCHAR password[64] = {};
    // Leaves out the last character of the zeroed buffer, so the password stays terminated: 126 of
    // 128 bytes, at most 63 characters.
    uint32_t size = sizeof password - sizeof(WCHAR);
    if (!settings->GetProtectedData("Password", password, &size)) size = 0;
    std::u16string key(password, size / sizeof(WCHAR));
    // Cuts the key at the first zero, in case the reported size includes a terminator.
    key = key.c_str();
    const WCHAR* phrase = settings->GetString("strRaidPassPhrase");
    key += phrase && *phrase ? phrase : kRaidDefaultPassPhrase;
    // The password comes first and the phrase fills the rest: 20 characters of password leave room
    // for 43 of the phrase. Password, order and limit all shape the key, so changing one of them
    // changes the key for existing content.
    if (key.size() > 63) key.resize(63);
    m_cipher.CreateKey(key.c_str(), static_cast<DWORD>(key.size() * sizeof(WCHAR)), nullptr, 256);
    // Takes back an earlier Abort.
    m_aborted = 0;

    m_members.RemoveAll();
    m_members.Load(*settings);
    BYTE digest[16], stored[16];
    m_members.CalcDigest(digest);
    uint32_t storedSize = sizeof stored;
    // The digest of the loaded members must equal the stored one, or the settings are refused; it
    // is compared only when a digest of 16 bytes is there.
    if (settings->GetBase64Data("MD5", stored, &storedSize) && storedSize == 16 && std::memcmp(stored, digest, 16)) {
        SetError(kRaidSettingChangedText);
        return 0;
    }
    // The data count is the number of members needed to read a version back, and listings and
    // queries use it as their threshold.
    m_dataCount = m_members.CountDataMembers();
    m_writeCount = m_members.CountActiveMembers();
    if (m_dataCount == 0 || m_writeCount == 0) {
        SetError(kRaidNoMemberText);
        return 0;
    }
    // Members to be rewritten (their files laid out by other tables) and
    // new ones are made from the rest, which gives back at most as many
    // members as there are parity members.
    int rewrite = 0, fresh = 0;
    for (int i = 0; i < m_members.GetCount(); ++i) {
        const CSetting_RAID* m = m_members.GetAt(i);
        if (m->isDeleted) continue;
        if (m->rebuild == 1 || m->rebuild == RAID_REBUILD_TABLE) ++rewrite;
        else if (m->rebuild == RAID_REBUILD_NEW) ++fresh;
    }
    // With one parity member, one rewritten member passes, but one rewritten and one new make 2
    // and are refused. New members alone are not stopped here.
    if (rewrite && rewrite + fresh > ParityCount()) {
        SetError(WcsFormat(kRaidUnreadableChangeText, rewrite + fresh, ParityCount()).c_str());
        return 0;
    }
    // Connect takes the lock itself, so it is given up for the call. It has to be taken again
    // afterwards because the guard unlocks it on return.
    m_lock.unlock();
    const int connected = Connect();
    m_lock.lock();
    return connected;
}

// Jobs are posted under the lock but awaited without it, so that Abort can get in while members
// are still connecting. Workers left from an earlier call are used again.
int CSyncFileSys_RAID::Connect()
{
    std::vector<int> posted;
    uint32_t number = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Slots are numbered like the member positions, so the vector covers inactive members too
        // and their slots stay empty.
        if (m_workers.empty()) m_workers.resize(static_cast<size_t>(m_members.GetCount()));
        number = NextJob();
        for (int i = 0; i < m_members.GetCount(); ++i) {
            const CSetting_RAID* m = m_members.GetAt(i);
            if (!m->IsActive()) continue;
            if (!m_workers[i]) {
                m_workers[i].reset(new (std::nothrow) CSyncFileSys_RaidThread(this, i, *m, this));
                if (!m_workers[i]) {
                    SetLastErrorCode(static_cast<DWORD>(E_OUTOFMEMORY));
                    return 0;
                }
            }
            if (m_workers[i]->PostJob(number, RAID_JOB_CONNECT, nullptr)) posted.push_back(i);
        }
    }
    const DWORD result = WaitForJob(number, posted);
    SetLastErrorCode(result);
    return result == 0 ? 1 : 0;
}

int CSyncFileSys_RAID::Disconnect()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Stops each worker before the vector destroys any of them. A later Connect makes new ones.
    for (auto& w : m_workers)
        if (w) w->Stop();
    m_workers.clear();
    return 1;
}

void CSyncFileSys_RAID::Abort()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Stays set until LoadSettings clears it.
    m_aborted = 1;
    for (auto& w : m_workers)
        if (w) w->Abort();
}

int CSyncFileSys_RAID::IsConnected()
{
    if (m_workers.empty()) return 0;
    int members = 0, connected = 0;
    for (int i = 0; i < m_members.GetCount(); ++i) {
        if (!m_members.GetAt(i)->IsActive()) continue;
        ++members;
        // A worker whose status still reads queued counts as not connected, and its backend is not
        // asked.
        if (m_workers[i] && m_workers[i]->GetJobStatus(0) != RAID_JOB_QUEUED && m_workers[i]->Backend() &&
            m_workers[i]->Backend()->IsConnected())
            ++connected;
    }
    // Parity members can stand in for missing ones: with five active members and one parity, four
    // connected are enough.
    return connected >= members - ParityCount() ? 1 : 0;
}

// A job counts as done only with result 0; a job that left no result
// (refused, dropped) is a failed member, never a success.
DWORD CSyncFileSys_RAID::WaitForJob(uint32_t number, const std::vector<int>& posted)
{
    DWORD error = 0;
    int failed = 0;
    // Waits for each posted job even when the result is already clear, because the actions refer
    // to locals of the calling method.
    for (int i : posted) {
        const DWORD status = m_workers[i]->WaitJob(number);
        if (status != 0) {
            error = status == RAID_JOB_UNKNOWN ? ERROR_CANCELLED : status;
            ++failed;
        }
    }
    // Up to as many failures as parity members are forgiven. With one parity member, one failure
    // gives 0, and two give the error of the failed member that comes last in the list.
    return failed > ParityCount() ? error : 0;
}

// Base of nearly all operations here. It returns only after the accepted jobs were waited for,
// which is what lets the actions capture the caller's variables by reference.
DWORD CSyncFileSys_RAID::RunOnMembers(int kind, const std::function<bool(int)>& pred,
                                      const CSyncFileSys_RaidThread::Action& action)
{
    const uint32_t number = NextJob();
    std::vector<int> posted;
    DWORD postError = 0;
    int postFailed = 0;
    for (size_t i = 0; i < m_workers.size(); ++i) {
        // A member without a worker is passed over silently and does not count as failed, so
        // callers that need each member check the workers first.
        if (!m_workers[i] || !pred(static_cast<int>(i))) continue;
        if (m_workers[i]->PostJob(number, kind, action))
            posted.push_back(static_cast<int>(i));
        else {
            postError = ERROR_CANCELLED;
            ++postFailed;
        }
    }
    // Nobody took the job: ERROR_CANCELLED when workers refused it, but 0 when the predicate chose
    // no member at all.
    if (posted.empty()) return postError;
    const DWORD waited = WaitForJob(number, posted);
    if (waited) return waited;
    return postFailed > ParityCount() ? postError : 0;
}

// Maps piece numbers to member positions: data members in position order, then the parity member.
// With data at 0 and 2 and parity at 1 the order is 0, 2, 1.
std::vector<int> CSyncFileSys_RAID::PieceOrder() const
{
    std::vector<int> order;
    for (int i = 0; i < m_members.GetCount(); ++i)
        if (m_members.GetAt(i)->IsDataMember()) order.push_back(i);
    if (const int p = m_members.FindParity(); p >= 0) order.push_back(p);
    return order;
}

void CSyncFileSys_RAID::OnMemberMessage(int position, int32_t level, const WCHAR* text)
{
    // The text is built only when the sink has asked for messages.
    if (!m_sink || !(m_sink->GetFileSysNotifyMask() & FILESYS_NOTIFY_MESSAGES)) return;
    // A message from member 2 reads "R2(name)-text"; a position outside the list leaves the
    // brackets empty.
    std::u16string line = WcsFormat(u"R%d(", position);
    if (position >= 0 && position < m_members.GetCount()) line += m_members.GetAt(position)->shortName;
    line += u")-";
    line += text ? text : u"";
    m_sink->OnFileSysMessage(m_sinkCookie, level, line.c_str());
}

// ---- member tables ----

DWORD CSyncFileSys_RAID::RunOnAllRaidMembers(int count, CRAID_SettingStore* tables)
{
    // The array is indexed by member position, so it needs a record for deleted members as well,
    // though these stay untouched.
    if (!tables || count < m_members.GetCount()) return static_cast<DWORD>(E_INVALIDARG);
    // Checked up front because RunOnMembers would skip a member without a worker and still report
    // success, leaving its record unfilled.
    for (int i = 0; i < m_members.GetCount(); ++i)
        if (!m_members.GetAt(i)->isDeleted && (static_cast<size_t>(i) >= m_workers.size() || !m_workers[i]))
            return static_cast<DWORD>(E_OUTOFMEMORY);
    return RunOnMembers(
        RAID_JOB_LOAD_TABLE, [&](int i) { return !m_members.GetAt(i)->isDeleted; },
        [&, tables](CSyncFileSys_RaidThread& w) -> DWORD {
            CRAID_SettingStore& record = tables[w.Position()];
            // Emptied first, so a failed read leaves no table instead of an old one.
            record.SetTable(0, nullptr);
            CBuf bytes;
            const DWORD r = w.Backend()->ReadFileData(w.MapPath(kRaidStoreFileName).c_str(), &bytes,
                                                      CRAID_SettingStore::StoreFileSize(kRaidStoreVersion,
                                                                                        kRaidTableEntries),
                                                      1);
            if (r) return r;
            // Back to the start, as Read parses from the current position of the buffer.
            bytes.Seek(0, 0, false);
            if (record.Read(bytes)) return 0;
            // Drops whatever a refused read has already put into the record.
            record.SetTable(0, nullptr);
            // On the worker's thread: the table is shared, the RAID's own code is not.
            CErrorMessage* table = GetErrorTable();
            return table ? table->AddText(kRaidInvalidTableText) : static_cast<DWORD>(E_FAIL);
        });
}

DWORD CSyncFileSys_RAID::StoreTables()
{
    // Without this check a member with no worker would miss its table while the call reported
    // success.
    for (int i = 0; i < m_members.GetCount(); ++i)
        if (!m_members.GetAt(i)->isDeleted && (static_cast<size_t>(i) >= m_workers.size() || !m_workers[i]))
            return static_cast<DWORD>(E_OUTOFMEMORY);
    return RunOnMembers(
        RAID_JOB_WRITE_TABLE, [&](int i) { return !m_members.GetAt(i)->isDeleted; },
        [&](CSyncFileSys_RaidThread& w) { return WriteMemberTable(w); });
}

// Builds the store file's content from the member's settings and the common data count. It runs on
// the member's worker thread and only reads shared state.
DWORD CSyncFileSys_RAID::WriteMemberTable(CSyncFileSys_RaidThread& w)
{
    const CSetting_RAID* m = m_members.GetAt(w.Position());
    CRAID_SettingStore record;
    record.dataMembers = static_cast<uint32_t>(m_dataCount);
    record.isParity = m->isParity;
    std::memcpy(record.guid, m->guid, sizeof record.guid);
    if (!record.SetTable(kRaidTableEntries, m->table)) return ERROR_OUTOFMEMORY;
    CBuf bytes;
    if (!record.Write(bytes)) return ERROR_OUTOFMEMORY;
    return w.Backend()->WriteFileData(w.MapPath(kRaidStoreFileName).c_str(), bytes.Data(), bytes.Size(), 1);
}

// ---- listing and queries ----

DWORD CSyncFileSys_RAID::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                                    DWORD flags)
{
    list = nullptr;
    capacity = 0;
    std::mutex merged;
    // Per name: folders and the store file once; a file's versions with the
    // number of members holding each (one held by fewer members than can
    // read it back is a store that failed or was cut off: not listed).
    struct Version {
        FILE_LIST_ITEM record;
        int count;
    };
    struct Entry {
        std::u16string name;
        std::vector<Version> versions;
    };
    // Entries keep their order of arrival, and byName holds indexes, since pointers would break
    // when the vector grows.
    std::vector<Entry> entries;
    std::unordered_map<std::u16string, size_t> byName;
    // The engine asks for "<folder>/*.*": the members list the folder.
    std::u16string folderPath = path ? path : u"";
    if (folderPath.size() >= 3 && folderPath.compare(folderPath.size() - 3, 3, u"*.*") == 0)
        folderPath.resize(folderPath.size() - 3);
    else if (!folderPath.empty() && folderPath.back() == u'*')
        folderPath.pop_back();
    path = folderPath.c_str();
    // Turns false at a separator behind the first character that has text after it: "/docs/" stays
    // true, "/docs/sub" does not.
    bool root = true;
    // In the member's root folder its store file is listed too.
    for (const WCHAR* p = *path ? path + 1 : u""; *p; ++p)
        if ((*p == u'\\' || *p == u'/') && p[1]) root = false;
    const DWORD result = RunOnMembers(
        RAID_JOB_LIST, [&](int i) { return m_members.GetAt(i)->IsActive(); },
        [&](CSyncFileSys_RaidThread& w) -> DWORD {
            BYTE* own = nullptr;
            int32_t cap = 0;
            std::u16string folder = w.MapPath(path);
            if (!folder.empty() && folder.back() != w.Backend()->GetPathSeparator())
                folder += w.Backend()->GetPathSeparator();
            const DWORD r = w.Backend()->ListFolder(folder.c_str(), own, cap, depth, reserved, flags);
            if (r) {
                std::free(own);
                return r;
            }
            // Taken only after the member's listing has arrived, so the slow listing calls run
            // side by side and just the merging is serialised.
            std::lock_guard<std::mutex> lock(merged);
            CFileListWalk walk(own, cap);
            // Looked up before the walk, so the store file comes from the first member that is
            // merged and is left out for the rest.
            const bool storeTaken = byName.count(kRaidStoreFileName) != 0;
            while (FILE_LIST_ITEM* item = walk.Next()) {
                std::u16string name(item->Name());
                FILE_LIST_ITEM record = *item;
                bool memberFile = false;
                if (!item->folder) {
                    // A subtree listing names its entries with their path: kept.
                    if (ToUserEntry(name, record)) {
                        // From here on the size is that of the user's file. It is the same for
                        // each member that holds the version, so it can serve to match versions
                        // below.
                        record.size = record.secondSize;
                        memberFile = true;
                    } else if (!(root && name == kRaidStoreFileName && !storeTaken)) {
                        continue;
                    }
                }
                auto [at, added] = byName.emplace(name, entries.size());
                if (added) entries.push_back(Entry{name, {}});
                Entry& e = entries[at->second];
                if (!memberFile) {
                    // Folders and the store file start with the full data count, so one member is
                    // enough to get them past the threshold below. Repeats from other members
                    // change nothing.
                    if (e.versions.empty()) e.versions.push_back(Version{record, m_dataCount});
                    continue;
                }
                // Members hold the same version when both time and user size agree.
                auto same = std::find_if(e.versions.begin(), e.versions.end(), [&](const Version& v) {
                    return v.record.timeLow == record.timeLow && v.record.timeHigh == record.timeHigh &&
                           static_cast<int64_t>(v.record.size) == static_cast<int64_t>(record.size);
                });
                if (same == e.versions.end())
                    e.versions.push_back(Version{record, 1});
                else
                    ++same->count;
            }
            std::free(own);
            return 0;
        });
    std::vector<std::pair<std::u16string, FILE_LIST_ITEM>> items;
    for (const Entry& e : entries) {
        const Version* newest = nullptr;
        for (const Version& v : e.versions) {
            // With two data members, a newer version held by one member is passed over, and an
            // older one held by three is listed. A name with no version that reaches the count is
            // left out.
            if (v.count < m_dataCount) continue;
            const uint64_t t = static_cast<uint64_t>(v.record.timeHigh) << 32 | v.record.timeLow;
            if (!newest || t > (static_cast<uint64_t>(newest->record.timeHigh) << 32 | newest->record.timeLow)) newest = &v;
        }
        if (newest) items.emplace_back(e.name, newest->record);
    }
    if (result) return result;
    // Folders first, as every side lists them.
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) {
        if ((a.second.folder != 0) != (b.second.folder != 0)) return a.second.folder != 0;
        return a.first < b.first;
    });
    for (auto& [name, record] : items) {
        // The name lies directly behind the fixed record, so the block is sized for both and
        // starts zeroed.
        std::vector<uint8_t> block(sizeof(FILE_LIST_ITEM) + FileListNameSize(name.size()), 0);
        auto* item = reinterpret_cast<FILE_LIST_ITEM*>(block.data());
        *item = record;
        item->nameSize = FileListNameSize(name.size());
        std::memcpy(item->Name(), name.c_str(), (name.size() + 1) * sizeof(WCHAR));
        if (!PutFileListItem(list, capacity, item, 0)) return static_cast<DWORD>(E_OUTOFMEMORY);
    }
    // An empty folder still gives a list, a zeroed block of 4 bytes, so success comes with a
    // pointer the caller can walk and free.
    if (!list) {
        list = static_cast<BYTE*>(std::calloc(1, 4));
        capacity = list ? 4 : 0;
    }
    return 0;
}

namespace {

// One member's listing in user names (see EnumFolder); root: the member's
// root folder, whose store file is listed too.
DWORD ConvertMemberListing(BYTE* own, int32_t ownCapacity, bool root, BYTE*& list, int32_t& capacity)
{
    // Sorts folders before files and keeps a folder and a file of the same name as two entries.
    struct Key {
        bool folder;
        std::u16string name;
        bool operator<(const Key& o) const { return folder != o.folder ? folder : name < o.name; }
    };
    std::map<Key, FILE_LIST_ITEM> items;
    bool storeTaken = false;
    CFileListWalk walk(own, ownCapacity);
    while (FILE_LIST_ITEM* item = walk.Next()) {
        std::u16string name(item->Name());
        FILE_LIST_ITEM record = *item;
        if (!item->folder && !ToUserEntry(name, record)) {
            if (!root || name != kRaidStoreFileName || storeTaken) continue;
            storeTaken = true;
        }
        auto [at, added] = items.emplace(Key{item->folder != 0, name}, record);
        // Of several versions the newest wins. They are not counted against other members here,
        // since only one member's listing is in view.
        if (!added && !item->folder &&
            Ticks(FILETIME{record.timeLow, record.timeHigh}) > Ticks(FILETIME{at->second.timeLow, at->second.timeHigh}))
            at->second = record;
    }
    for (auto& [key, record] : items) {
        std::vector<uint8_t> block(sizeof(FILE_LIST_ITEM) + FileListNameSize(key.name.size()), 0);
        auto* item = reinterpret_cast<FILE_LIST_ITEM*>(block.data());
        *item = record;
        item->nameSize = FileListNameSize(key.name.size());
        std::memcpy(item->Name(), key.name.c_str(), (key.name.size() + 1) * sizeof(WCHAR));
        // Items already added stay in list on this failure; EnumMembers frees it in either case.
        if (!PutFileListItem(list, capacity, item, 0)) return static_cast<DWORD>(E_OUTOFMEMORY);
    }
    if (!list) {
        list = static_cast<BYTE*>(std::calloc(1, 4));
        capacity = list ? 4 : 0;
    }
    return list ? 0 : static_cast<DWORD>(E_OUTOFMEMORY);
}

} // namespace

// Gives the caller the listing of each member separately, where ListFolder merges them, so
// differences between members stay visible.
DWORD CSyncFileSys_RAID::EnumMembers(const WCHAR* path, const MemberListing& each)
{
    std::u16string folderPath = path ? path : u"";
    if (folderPath.size() >= 3 && folderPath.compare(folderPath.size() - 3, 3, u"*.*") == 0)
        folderPath.resize(folderPath.size() - 3);
    bool root = true;
    for (const WCHAR* p = folderPath.empty() ? u"" : folderPath.c_str() + 1; *p; ++p)
        if ((*p == u'\\' || *p == u'/') && p[1]) root = false;
    std::mutex handing;   // the caller sees one member at a time
    return RunOnMembers(
        RAID_JOB_LIST, [&](int i) { return m_members.GetAt(i)->IsActive(); },
        [&](CSyncFileSys_RaidThread& w) -> DWORD {
            BYTE* own = nullptr;
            int32_t ownCapacity = 0;
            std::u16string folder = w.MapPath(folderPath.c_str());
            if (!folder.empty() && folder.back() != w.Backend()->GetPathSeparator())
                folder += w.Backend()->GetPathSeparator();
            DWORD r = w.Backend()->ListFolder(folder.c_str(), own, ownCapacity, 1, 0, 0);
            BYTE* list = nullptr;
            int32_t capacity = 0;
            if (r == 0) r = ConvertMemberListing(own, ownCapacity, root, list, capacity);
            std::free(own);
            {
                std::lock_guard<std::mutex> lock(handing);
                // Members are numbered from 3, so position 0 arrives as 3. A member that failed is
                // reported too, with a null list and its error.
                each(w.Position() + 3, r ? nullptr : list, r ? 0 : capacity, r);
            }
            // The list lives only as long as the callback runs; a receiver has to copy what it
            // wants to keep.
            std::free(list);
            return r;
        });
}

// Gives the weakest answer of the active members: one 0 makes the result 0, otherwise one 2 makes
// it 2, and only all 1 gives 1. Answers of 1, 2 and 1 therefore give 2.
int CSyncFileSys_RAID::CanListRecursively(int depth, int maxDepth, int side)
{
    // Kinds that list a subtree in one call even before their worker exists.
    constexpr DWORD kSubtreeKinds = 0x80 | 0x200 | 0x2000 | 0x4000 | 0x100000;
    bool some = false;
    for (int i = 0; i < m_members.GetCount(); ++i) {
        const CSetting_RAID* m = m_members.GetAt(i);
        if (!m->IsActive()) continue;
        CSyncFileSys_RaidThread* w = static_cast<size_t>(i) < m_workers.size() ? m_workers[i].get() : nullptr;
        CSyncFileSys* fs = w ? w->Backend() : nullptr;
        if (!fs) {
            // With no backend to ask, the member's kind decides; a kind outside the mask ends the
            // search with 0.
            if (!(m->sideType & kSubtreeKinds)) return 0;
            continue;
        }
        const int answer = fs->CanListRecursively(depth, maxDepth, side);
        if (answer == 0) return 0;
        if (answer == 2) some = true;
    }
    return some ? 2 : 1;
}

const WCHAR* CSyncFileSys_RAID::FindNamePart(const WCHAR* path) { return NamePart(path); }

// Null when the path is null or has no separator. Unlike NamePart it does not treat a colon as
// one.
const WCHAR* CSyncFileSys_RAID::FindLastSeparator(const WCHAR* path)
{
    const WCHAR* found = nullptr;
    for (const WCHAR* p = path; p && *p; ++p)
        if (*p == u'\\' || *p == u'/') found = p;
    return found;
}

// A version counts as stored only when enough members hold its member
// file to read it back (the data-member count): a store that failed or was
// killed half-way leaves a newer version on fewer members, and that must
// not hide the previous, whole one.
int CSyncFileSys_RAID::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                     BYTE* precision)
{
    // Outputs are zeroed before the first return, so they hold no old values when nothing is
    // found. Only precision is left alone unless a file is found.
    if (modified) *modified = {};
    if (size) *size = 0;
    if (attributes) *attributes = 0;
    if (!path || !*path) return 0;
    // The root is a folder by definition, so no member is asked.
    if ((path[0] == u'\\' || path[0] == u'/') && !path[1]) return 2;
    struct Held {
        FILETIME time;
        uint64_t size;
        int count;
        int firstMember;   // the lowest position that holds it (its read-only mark counts)
        bool readOnly;
    };
    std::mutex lock;
    std::vector<Held> held;
    bool folder = false;
    // The job result is not used: a member that failed adds nothing to held, and the counts below
    // decide whether enough of them answered.
    RunOnMembers(
        RAID_JOB_QUERY, [&](int i) { return m_members.GetAt(i)->IsActive(); },
        [&](CSyncFileSys_RaidThread& w) -> DWORD {
            CSyncFileSys* fs = w.Backend();
            const std::u16string mapped = w.MapPath(path);
            DWORD attr = 0;
            // One member that knows the path as a folder settles it for all.
            if (fs->QueryFileInfo(mapped.c_str(), nullptr, nullptr, &attr, nullptr) == 2) {
                std::lock_guard<std::mutex> guard(lock);
                folder = true;
                return 0;
            }
            const std::u16string where = FolderPart(mapped.c_str());
            std::vector<MemberVersion> versions;
            if (const DWORD r = FindVersions(fs, where, NamePart(mapped.c_str()), versions)) return r;
            for (const MemberVersion& v : versions) {
                // Asked outside the lock, because it is another call to the member and would hold
                // up the others.
                const bool readOnly = fs->QueryFileInfo((where + v.name).c_str(), nullptr, nullptr, &attr, nullptr) == 1 &&
                                      (attr & FILE_ATTRIBUTE_READONLY) != 0;
                std::lock_guard<std::mutex> guard(lock);
                auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) {
                    return Ticks(h.time) == Ticks(v.time) && h.size == v.size;
                });
                if (it == held.end()) {
                    held.push_back(Held{v.time, v.size, 1, w.Position(), readOnly});
                } else {
                    ++it->count;
                    // Jobs end in any order; taking the mark from the lowest position gives the
                    // same answer on each run.
                    if (w.Position() < it->firstMember) it->firstMember = w.Position(), it->readOnly = readOnly;
                }
            }
            return 0;
        });
    if (folder) {
        if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
        return 2;
    }
    const Held* newest = nullptr;
    // Takes the newest version that at least the data count of members holds; none means the file
    // does not exist, even if single member files are there.
    for (const Held& h : held)
        if (h.count >= m_dataCount && (!newest || Ticks(h.time) > Ticks(newest->time))) newest = &h;
    if (!newest) return 0;
    if (modified) *modified = newest->time;
    if (size) *size = newest->size;
    if (attributes) *attributes = FILE_ATTRIBUTE_ARCHIVE | (newest->readOnly ? FILE_ATTRIBUTE_READONLY : 0);
    if (precision) *precision = 3;
    return 1;
}

int CSyncFileSys_RAID::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    // Folders count as found as well, with the time left at zero.
    return QueryFileInfo(path, modified, nullptr, nullptr, precision) != 0;
}

int CSyncFileSys_RAID::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    BYTE precision = 0;
    return QueryFileInfo(path, nullptr, size, nullptr, &precision) != 0;
}

int CSyncFileSys_RAID::GetLogicalSize(const WCHAR* path, ULONGLONG* size)
{
    // Member files hold the user size in their names: told, not probed.
    ULONGLONG bytes = 0;
    // Only a file has a logical size; a folder gives 0 here, unlike in QueryFileSize.
    if (QueryFileInfo(path, nullptr, &bytes, nullptr, nullptr) != 1) return 0;
    if (size) *size = bytes;
    return 2;
}

void CSyncFileSys_RAID::GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD)
{
    // Scales by the members written: 1000 bytes over four data members and five active ones make
    // 1250. Multiplying first avoids losing the fraction, and a data count of 0 falls back to the
    // plain size.
    const ULONGLONG n = m_dataCount ? size * static_cast<ULONGLONG>(m_writeCount) / m_dataCount : size;
    if (work) *work = n;
}

void CSyncFileSys_RAID::GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    GetFetchTransferSize(size, work, flags);
}

// ---- folder and file operations ----

DWORD CSyncFileSys_RAID::MakeFolder(const WCHAR* path)
{
    // Chooses members that are not deleted, a different test from the active one used by
    // RemoveFolder and the queries.
    return RunOnMembers(
        RAID_JOB_MAKE_FOLDER, [&](int i) { return !m_members.GetAt(i)->isDeleted; },
        [&](CSyncFileSys_RaidThread& w) { return w.Backend()->MakeFolder(w.MapPath(path).c_str()); });
}

DWORD CSyncFileSys_RAID::MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify)
{
    return RunOnMembers(
        RAID_JOB_MAKE_FOLDER_TREE, [&](int i) { return !m_members.GetAt(i)->isDeleted; },
        [&](CSyncFileSys_RaidThread& w) {
            return w.Backend()->MakeFolderTree(w.MapPath(path).c_str(), namesFile, reserved, notify);
        });
}

DWORD CSyncFileSys_RAID::RemoveFolder(const WCHAR* path)
{
    return RunOnMembers(
        RAID_JOB_REMOVE_FOLDER, [&](int i) { return m_members.GetAt(i)->IsActive(); },
        [&](CSyncFileSys_RaidThread& w) { return w.Backend()->RemoveFolder(w.MapPath(path).c_str()); });
}

// Removes each version of the name, also those held by too few members to be listed.
DWORD CSyncFileSys_RAID::RemoveFile(const WCHAR* path, int, int)
{
    std::atomic<int> found{0};
    const DWORD result = RunOnMembers(
        RAID_JOB_REMOVE_FILE, [&](int i) { return m_members.GetAt(i)->IsActive(); },
        [&](CSyncFileSys_RaidThread& w) -> DWORD {
            const std::u16string mapped = w.MapPath(path);
            const std::u16string folder = FolderPart(mapped.c_str());
            std::vector<MemberVersion> versions;
            if (const DWORD r = FindVersions(w.Backend(), folder, NamePart(mapped.c_str()), versions)) return r;
            // Counted across all workers, hence the atomic; a member that has no version is not a
            // failure in itself.
            found += static_cast<int>(versions.size());
            for (auto& v : versions)
                if (const DWORD r = w.Backend()->RemoveFile((folder + v.name).c_str(), 0, 0); r && r != 2 && r != 3)
                    return r;
            return 0;
        });
    if (result) return result;
    return found ? 0 : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);   // a missing file is not "removed"
}

DWORD CSyncFileSys_RAID::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    return RunOnMembers(
        RAID_JOB_RENAME, [&](int i) { return !m_members.GetAt(i)->isDeleted; },
        [&](CSyncFileSys_RaidThread& w) -> DWORD {
            const std::u16string from = w.MapPath(oldPath), to = w.MapPath(newPath);
            DWORD attr = 0;
            // Folders keep their plain names on the members, so one rename is enough; a file needs
            // its member names rebuilt.
            if (w.Backend()->QueryFileInfo(from.c_str(), nullptr, nullptr, &attr, nullptr) == 2)
                return w.Backend()->RenameFile(from.c_str(), to.c_str());
            const std::u16string folder = FolderPart(from.c_str());
            std::vector<MemberVersion> versions;
            if (const DWORD r = FindVersions(w.Backend(), folder, NamePart(from.c_str()), versions)) return r;
            // Error 2, file not found. A member that lacks the file counts as failed, which the
            // parity allowance can absorb.
            if (versions.empty()) return 2;
            // A rename replaces the target: its own versions would be read
            // as the newer file otherwise.
            std::vector<MemberVersion> replaced;
            if (const DWORD r = FindVersions(w.Backend(), FolderPart(to.c_str()), NamePart(to.c_str()), replaced)) return r;
            for (auto& v : replaced)
                if (const DWORD r = w.Backend()->RemoveFile((FolderPart(to.c_str()) + v.name).c_str(), 0, 0);
                    r && r != 2 && r != 3)
                    return r;
            for (auto& v : versions) {
                std::u16string target;
                // The member file's name contains the user name, so it is built anew from the
                // target path with the version's own time and size.
                if (!BuildRaidFileName(to.c_str(), 0, &v.time, &v.size, target)) return static_cast<DWORD>(E_FAIL);
                if (const DWORD r = w.Backend()->RenameFile((folder + v.name).c_str(), target.c_str())) return r;
            }
            return 0;
        });
}

int CSyncFileSys_RAID::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    // A zero time is refused, as it would become part of the stored name.
    if (!path || !modified || (modified->dwHighDateTime == 0 && modified->dwLowDateTime == 0)) return 0;
    // The time is part of every member file's name and header: the file is
    // stored again as a version of the new time, which replaces the others.
    DWORD attributes = 0;
    // Folders are refused too. The attributes are read now because storing the file again makes
    // new member files, which get the read-only mark back at the end.
    if (QueryFileInfo(path, nullptr, nullptr, &attributes, nullptr) != 1) return 0;
    const std::u16string temp = DataFileName();
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    int resume = 0;
    DWORD result = FetchFile(path, temp.c_str(), &info, &resume, 1);
    // The temporary file takes the new time between fetch and store. A failed step skips the later
    // ones but still reaches the cleanup below.
    if (IsTransferSuccess(result) && !SetAllFileTimes(temp.c_str(), modified)) result = ERROR_GEN_FAILURE;
    if (IsTransferSuccess(result)) result = StoreFile(temp.c_str(), path, &info, &resume, 1);
    FreeTransferInfo(&info);
    DeleteFileW(temp.c_str());
    if (!IsTransferSuccess(result)) return 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) ChangeAttributes(path, FILE_ATTRIBUTE_READONLY);
    return 1;
}

int CSyncFileSys_RAID::ChangeAttributes(const WCHAR* path, DWORD attributes)
{
    if (!path) return 0;
    std::atomic<int> found{0};
    const DWORD result = RunOnMembers(
        RAID_JOB_QUERY, [&](int i) { return m_members.GetAt(i)->IsActive(); },
        [&](CSyncFileSys_RaidThread& w) -> DWORD {
            const std::u16string mapped = w.MapPath(path);
            const std::u16string folder = FolderPart(mapped.c_str());
            std::vector<MemberVersion> versions;
            if (const DWORD r = FindVersions(w.Backend(), folder, NamePart(mapped.c_str()), versions)) return r;
            for (auto& v : versions) {
                // Only the read-only bit is passed on: read-only with hidden becomes read-only,
                // and hidden alone becomes normal. All versions get it, so the mark does not
                // depend on which one a query picks.
                if (!w.Backend()->ChangeAttributes((folder + v.name).c_str(), attributes & FILE_ATTRIBUTE_READONLY ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL))
                    return ERROR_ACCESS_DENIED;
                ++found;
            }
            return 0;
        });
    // A missing file gives 0, even though no job failed.
    return result == 0 && found ? 1 : 0;
}

// Small data goes through a file in the cache folder, so it is split and
// joined like any stored file.
std::u16string CSyncFileSys_RAID::DataFileName()
{
    // Process id and counter together keep the names of parallel calls and of several processes
    // apart.
    static std::atomic<unsigned> counter{0};
    std::u16string name = m_cacheFolder;
    if (!name.empty() && name.back() != u'/' && name.back() != u'\\') name += u'/';
    const std::string tail = "~tvxraid-data-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    name.append(tail.begin(), tail.end());
    return name;
}

DWORD CSyncFileSys_RAID::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    // Null data is allowed with a length of 0, which stores an empty file.
    if (!path || (!data && length)) return static_cast<DWORD>(E_INVALIDARG);
    const std::u16string temp = DataFileName();
    {
        // The file holds the content as passed in, so only its owner gets access. It is opened
        // without sharing, and the block closes it before StoreFile has to read it.
        CScopedHandle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, OwnerOnlySecurity(), CREATE_ALWAYS, 0, nullptr));
        if (!out.Valid()) return GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_GEN_FAILURE);
        DWORD written = 0;
        if (length && (!WriteFile(out.Get(), data, length, &written, nullptr) || written != length)) {
            // Saved first, since closing and deleting may change the last error. The file is
            // closed before the deletion.
            const DWORD error = GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_WRITE_FAULT);
            out.Close();
            DeleteFileW(temp.c_str());
            return error;
        }
    }
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = length;
    int resume = 0;
    DWORD result = StoreFile(temp.c_str(), path, &info, &resume, quiet);
    FreeTransferInfo(&info);
    DeleteFileW(temp.c_str());
    // The several success codes of a transfer become a plain 0.
    return IsTransferSuccess(result) ? 0 : result;
}

DWORD CSyncFileSys_RAID::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    if (!path || !out) return static_cast<DWORD>(E_INVALIDARG);
    const std::u16string temp = DataFileName();
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);   // no time: the newest version
    int resume = 0;
    DWORD result = FetchFile(path, temp.c_str(), &info, &resume, quiet);
    FreeTransferInfo(&info);
    if (IsTransferSuccess(result)) {
        result = 0;
        // The whole file is fetched and read, and only then cut to the limit: with a maximum of
        // 100, a file of 250 bytes adds its first 100. Data is appended to what out already holds,
        // and an empty file succeeds without adding any.
        CBuf whole;
        if (!ReadWholeFileToBuf(temp.c_str(), whole))
            result = ERROR_READ_FAULT;
        else if (whole.Size())
            out->Append(whole.Data(), std::min<DWORD>(maximum, whole.Size()));
    }
    // Runs after a failed fetch too, so that no partial copy stays in the cache folder.
    DeleteFileW(temp.c_str());
    return result;
}
