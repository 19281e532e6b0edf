/*
 * Keeps a task's recorded runs for the log view, decides which records may be restored or which
 * backup may be deleted, and runs a restore on its own thread. Load fills the database path and
 * the run list, so it comes before reading or deleting a run. Records are read per run by
 * EnsureLoaded and freed by Unload. A selection passes through SafeRestoreSelection on its way to
 * the restorer, which drops records whose stored names are not plain file names. The restore
 * thread works on the caller's run, so that run must stay loaded until Stop or Join returns.
 */
#include "views/LogRuns.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/FolderRestorer.h"
#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

CLogRunList::CLogRunList(tagSYNC_ITEM* task) : m_task(task) {}

// Clearing the list destroys the old runs, so pointers from GetRun end here. A failed lookup
// returns 0, just as an empty log does.
int CLogRunList::Load()
{
    m_runs.clear();
    if (!GetTaskLogDatabasePath(m_task, m_database, 1024)) return 0;
    tagTASK_LOG_HEADER* headers = nullptr;
    int count = 0;
    if (!ListTaskLogs(m_database, m_task, &headers, &count) || !headers) return 0;
    for (int i = 0; i < count; ++i) {
        // Each run has its own allocation, so its address survives growth of the vector and
        // removal of the first entry.
        auto run = std::make_unique<tagLOG_RUN>();
        run->header.stRunTime = headers[i].stRunTime;
        m_runs.push_back(std::move(run));
    }
    FreeTaskLogHeaders(headers);
    return GetCount();
}

tagLOG_RUN* CLogRunList::GetRun(int index) const
{
    return index >= 0 && index < GetCount() ? m_runs[static_cast<size_t>(index)].get() : nullptr;
}

// The database is read once per load; later calls just report whether the run has a root item and
// a tree. A failed read leaves loaded false, so the next call tries again.
bool CLogRunList::EnsureLoaded(tagLOG_RUN* run)
{
    if (!run) return false;
    if (!run->loaded) {
        // A copy, because the header that holds this time is also the output of the same read.
        const SYSTEMTIME time = run->header.stRunTime;
        if (!ReadTaskLogRun(m_database, m_task, &run->container, &time, &run->header)) return false;
        run->loaded = true;
    }
    return run->header.pRootItem != nullptr && run->header.pTree != nullptr;
}

// The root item is freed through the node that owns it. The run time stays in the header, since
// EnsureLoaded needs it to find the run again.
void CLogRunList::Unload(tagLOG_RUN* run)
{
    if (!run || !run->loaded) return;
    if (run->header.pRootItem) run->header.pRootItem->owner->FreeItem(run->header.pRootItem);
    run->header.pRootItem = nullptr;
    run->header.pTree = nullptr;
    run->header.SetErrorTable(nullptr);
    run->loaded = false;
}

bool CLogRunList::DeleteOldest()
{
    if (m_runs.empty()) return false;
    tagLOG_RUN* run = m_runs.front().get();
    DeleteTaskLog(m_database, m_task, &run->header);
    m_runs.erase(m_runs.begin());
    return true;
}

namespace {

bool IsLogNameSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

std::u16string LogRecordPath(const CFileTreeItem* item)
{
    std::u16string path;
    for (const CFileTreeItem* at = item; at; at = at->owner ? at->owner->GetParentItem() : nullptr) {
        if (!at->owner || !at->owner->GetParentItem()) {
            // The run's root item has no name of its own.
            if (at->Name() == nullptr) break;
        }
        path = path.empty() ? std::u16string(at->GetName()) : std::u16string(at->GetName()) + u"\\" + path;
    }
    return path;
}

// Every name from the item up to the run's root is safe.
bool IsSafeLogChain(const CFileTreeItem* item)
{
    for (const CFileTreeItem* at = item; at; at = at->owner ? at->owner->GetParentItem() : nullptr) {
        if (!at->owner || !at->owner->GetParentItem()) return at->Name() == nullptr || IsSafeStoredName(at);
        if (!IsSafeStoredName(at)) return false;
    }
    return true;
}

// Looks only at names below the node; the names above are IsSafeLogChain's part.
bool HasUnsafeLogName(const CFileTreeNode* node, int depth = 0)
{
    if (!node || depth > kMaxStoredTreeDepth) return false;
    for (int i = 0; i < node->GetCount(); ++i) {
        const CFileTreeItem* item = node->GetItem(i);
        if (!IsSafeStoredName(item) || HasUnsafeLogName(item->child, depth + 1)) return true;
    }
    return false;
}

// A folder is taken whole when no bad name is found below it. Otherwise it is replaced by its
// acceptable children: "docs" holding "a.txt" and "..\x" puts a.txt in out and the other path in
// refused.
void AddSafeLogRecord(CFileTreeItem* item, std::vector<CFileTreeItem*>& out, std::vector<std::u16string>* refused, int depth)
{
    if (!IsSafeLogChain(item)) {
        const std::u16string path = LogRecordPath(item);
        AppLogWrite((u"Restore: \"" + path + u"\" is refused: its stored name is not a single file name.\r\n").c_str());
        if (refused) refused->push_back(path);
        return;
    }
    if (!item->child || !HasUnsafeLogName(item->child)) {
        out.push_back(item);
        return;
    }
    if (depth > kMaxStoredTreeDepth) return;
    for (int i = 0; i < item->child->GetCount(); ++i) AddSafeLogRecord(item->child->GetItem(i), out, refused, depth + 1);
}

// A path that can't be examined counts as a mount point, so the caller refuses it.
bool IsLogBackupMountPoint(const std::string& path)
{
    struct stat self = {}, parent = {};
    if (::stat(path.c_str(), &self) != 0 || ::stat((path + "/..").c_str(), &parent) != 0) return true;
    // A different device means another file system is mounted here; the same inode as the parent
    // means this is "/".
    if (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino) return true;
    // Bind mounts keep the device: the mount table names them.
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parentId, device, root, point;
        if (!(fields >> id >> parentId >> device >> root >> point)) continue;
        std::string decoded;
        // The mount table writes some characters as a backslash and three octal digits:
        // "my\040disk" becomes "my disk", as octal 040 is 32, a space.
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        if (decoded == path) return true;
    }
    return false;
}

}  // namespace

bool IsSafeStoredName(const CFileTreeItem* item)
{
    if (!item || !item->Name()) return false;
    const WCHAR* name = item->Name();
    const size_t n = WcsLen(name);
    if (n == 0) return false;
    // The size is in bytes. With two-byte characters, size 8 for "a" gives 4 units against the 2
    // expected, so text follows the terminator; that is accepted only with a second name part.
    if (item->nameSize && item->nameSize / sizeof(WCHAR) > n + 1 && !item->GetSecondNamePart()) return false;   // NUL inside
    if ((n == 1 && name[0] == u'.') || (n == 2 && name[0] == u'.' && name[1] == u'.')) return false;
    for (size_t i = 0; i < n; ++i)
        if (IsLogNameSeparator(name[i])) return false;
    return true;
}

std::vector<CFileTreeItem*> SafeRestoreSelection(const std::vector<CFileTreeItem*>& selection,
                                                 std::vector<std::u16string>* refused)
{
    std::vector<CFileTreeItem*> out;
    for (CFileTreeItem* item : selection) {
        if (!item) continue;
        if (item->owner && !item->owner->GetParentItem() && !item->Name()) {
            // The run's root: its children.
            for (int i = 0; item->child && i < item->child->GetCount(); ++i)
                AddSafeLogRecord(item->child->GetItem(i), out, refused, 1);
            continue;
        }
        AddSafeLogRecord(item, out, refused, 0);
    }
    return out;
}

// The result is what gets deleted, so it must name something belonging to this run alone. With
// sub-folder "run7", "/data/bak" gives "/data/bak/run7/", and a zipped "/data/bak/x.zip" gives
// "/data/bak/run7.zip". A refusal returns an empty string and fills reason.
std::u16string RunBackupLocation(const tagTASK_LOG_HEADER* header, bool* isZipFile, std::u16string* reason)
{
    auto refuse = [&](const char16_t* why) {
        if (reason) *reason = why;
        return std::u16string();
    };
    if (isZipFile) *isZipFile = false;
    if (!header || !header->bBackup) return refuse(u"the run made no backup");
    const DWORD kind = header->Sides[2].dwFileSys;
    const bool zip = header->bZipBackup != 0;
    // A local folder or share; a zipped one may name its archive's kind.
    if (kind != SIDE_LOCAL && kind != SIDE_SHARE && !(zip && kind == SIDE_ZIP))
        return refuse(u"the backup is not on a local folder");
    std::u16string location = header->Sides[2].szFolder;
    const std::u16string sub = header->szBackupFolderName;
    // An empty name or "." would mean the whole backup folder, and ".." its parent.
    if (sub.empty() || sub == u"." || sub == u".." || sub.find_first_of(u"/\\") != std::u16string::npos)
        return refuse(u"the run has no backup sub-folder of its own");
    if (zip) {
        const size_t slash = location.find_last_of(u"/\\");
        if (slash == std::u16string::npos) return refuse(u"the backup location is not an absolute path");
        location.resize(slash + 1);
    }
    std::string native;
    if (location.empty() || location[0] != u'/' || NativePathFromWide(location, native) != 0)
        return refuse(u"the backup location is not an absolute path");
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // Compared without a trailing slash, because the mount table test needs an exact match.
    if (native == "/" || IsLogBackupMountPoint(native)) return refuse(u"the backup location is a mount point");
    if (location.back() != u'/' && location.back() != u'\\') location += u'/';
    if (zip) {
        // The run's dated archive beside the backup's own (its name is the
        // sub-folder name).
        if (isZipFile) *isZipFile = true;
        return location + sub + u".zip";
    }
    return location + sub + u'/';
}

std::u16string ProposedExportName(const SYSTEMTIME& t, bool html)
{
    // Six fields of up to five digits, two separators, "html" and the terminator need 37
    // characters at most.
    char text[40];
    std::snprintf(text, sizeof text, "%04u%02u%02u-%02u%02u%02u.%s", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, html ? "html" : "csv");
    return WideFromUtf8(text);
}

// 0 is success and -1 means no result is recorded.
bool IsFailedRecord(const CFileTreeItem* item) { return item && item->result != 0 && item->result != -1; }
bool IsConflictRecord(const CFileTreeItem* item) { return item && (item->spareByte & 0x03) != 0; }

namespace {

void CollectLogRecords(CFileTreeNode* node, std::vector<CFileTreeItem*>& out, int depth)
{
    if (!node || depth > kMaxStoredTreeDepth) return;
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        out.push_back(item);
        CollectLogRecords(item->child, out, depth + 1);
    }
}

}  // namespace

// Searches in tree order, parents before children, and wraps round. With five records and start at
// index 3, the order is 4, 0, 1, 2, 3, so start itself comes last. A null or unknown start begins
// at the first record.
CFileTreeItem* FindNextRecord(CFileTreeNode* root, const CFileTreeItem* start, bool (*rule)(const CFileTreeItem*))
{
    std::vector<CFileTreeItem*> all;
    CollectLogRecords(root, all, 0);
    size_t from = 0;
    if (start)
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == start) from = i + 1;
    for (size_t k = 0; k < all.size(); ++k) {
        CFileTreeItem* item = all[(from + k) % all.size()];
        if (rule(item)) return item;
    }
    return nullptr;
}

bool CRestoreJob::Start(CFolderRestorer* restorer, DWORD mode, tagLOG_RUN* run, std::vector<CFileTreeItem*> selection,
                        std::function<void(int)> done)
{
    if (Running() || !restorer || !run || !run->header.pTree) return false;
    // A finished thread is still joinable, and assigning over a joinable std::thread ends the
    // program.
    if (m_thread.joinable()) m_thread.join();
    m_restorer = restorer;
    m_running = std::make_shared<std::atomic<bool>>(true);
    auto running = m_running;
    m_thread = std::thread([restorer, mode, run, selection = std::move(selection), done = std::move(done), running] {
        int result = 0;
        if (restorer->Prepare(mode, &run->header, nullptr))
            result = restorer->Restore(mode, run->header.pTree, SafeRestoreSelection(selection, nullptr));
        // Cleared before done is called, so whoever done notifies finds Running() false. A failed
        // Prepare reports 0.
        running->store(false);
        if (done) done(result);
    });
    return true;
}

bool CRestoreJob::Running() const { return m_running && m_running->load(); }

// Abort only asks; the join waits. Calling this from the restore thread would make it wait for
// itself.
void CRestoreJob::Stop()
{
    if (m_restorer && Running()) m_restorer->Abort();
    Join();
}

void CRestoreJob::Join()
{
    if (m_thread.joinable()) m_thread.join();
}
