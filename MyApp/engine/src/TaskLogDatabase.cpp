// The task log database (engine/TaskLog.h).
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "TaskStorage.h"
#include "engine/TaskLog.h"
#include "filesys/FileTree.h"
#include "filesys/SyncFileSysZip.h"
#include "foundation/CErrorMessage.h"
#include "foundation/Crc32.h"
#include "foundation/FileUtils.h"
#include "foundation/MiscHelpers.h"
#include "foundation/MsgLog.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/time.h"
#include "platform/nls.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "engine/Kestranehroniser.h"
#include "ResourceIds.h"

using namespace taskstorage;

namespace {

constexpr const WCHAR* kHeaderStream = u"_VYK_Header";
constexpr const WCHAR* kListStream = u"_VYK_LogList";
constexpr uint64_t kDay = 864000000000ull;
constexpr size_t kSystemTimeBytes = 16;

void PackTime(const SYSTEMTIME& t, uint8_t* out)
{
    const uint16_t f[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<uint8_t>(f[i]);
        out[2 * i + 1] = static_cast<uint8_t>(f[i] >> 8);
    }
}

SYSTEMTIME UnpackTime(const uint8_t* in)
{
    uint16_t f[8];
    for (int i = 0; i < 8; ++i) f[i] = static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
    SYSTEMTIME t{};
    t.wYear = f[0], t.wMonth = f[1], t.wDayOfWeek = f[2], t.wDay = f[3];
    t.wHour = f[4], t.wMinute = f[5], t.wSecond = f[6], t.wMilliseconds = f[7];
    return t;
}

bool SameToSecond(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

bool SameToMillisecond(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return SameToSecond(a, b) && a.wMilliseconds == b.wMilliseconds;
}

struct RunNames {
    WCHAR run[32];
    WCHAR tree[40];
    WCHAR err[40];
};

RunNames NamesOf(const SYSTEMTIME& t)
{
    RunNames n{};
    WcsPrintf(n.run, 32, u"%04u%02u%02u-%02u%02u%02u%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
              t.wMilliseconds);
    WcsPrintf(n.tree, 40, u"%s.Tree", n.run);
    WcsPrintf(n.err, 40, u"%s.Err", n.run);
    return n;
}

// Checks "_VYK_Header"; the version and sub-version when asked.
bool CheckHeader(IStorage* root, bool versionLimit, uint32_t* version = nullptr, uint32_t* subVersion = nullptr)
{
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(root, kHeaderStream, &s))) return false;
    char magic[8];
    uint32_t v = 0, sub = 0;
    if (ReadExact(s.get(), magic, 8) != S_OK || std::memcmp(magic, kMagic, 8) != 0) return false;
    if (Read32(s.get(), &v) != S_OK || Read32(s.get(), &sub) != S_OK) return false;
    if (versionLimit && v > kTaskLogVersion) return false;
    if (version) *version = v;
    if (subVersion) *subVersion = sub;
    return true;
}

// The run list stream: a count, that many 16-byte run times, then a
// trailing record ("LSUM" and the CRC-32 of all bytes before it). Older
// readers stop after the entries and never see the record; a list without
// one (an older writer) is read as it is.
constexpr uint32_t kListSumMagic = 0x4D55534Cu;   // "LSUM"

enum class ListRead { Ok, Missing, Damaged };

ListRead ParseRunList(const std::vector<uint8_t>& bytes, std::vector<SYSTEMTIME>& list, bool* older)
{
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                     static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    if (bytes.size() < 4) return ListRead::Damaged;
    const uint64_t n = word(0);
    const uint64_t body = 4 + n * kSystemTimeBytes;
    // The count must fit the stream exactly: never a shorter list.
    if (bytes.size() == body) *older = true;
    else if (bytes.size() != body + 8 || word(body) != kListSumMagic ||
             word(body + 4) != Crc32(bytes.data(), static_cast<uint32_t>(body)))
        return ListRead::Damaged;
    for (uint64_t i = 0; i < n; ++i) list.push_back(UnpackTime(bytes.data() + 4 + i * kSystemTimeBytes));
    return ListRead::Ok;
}

// The runs whose streams the storage holds, by their names, oldest first.
std::vector<SYSTEMTIME> RunsOfStreams(IStorage* task)
{
    std::vector<SYSTEMTIME> out;
    IEnumSTATSTG* e = nullptr;
    if (FAILED(task->EnumElements(0, nullptr, 0, &e)) || !e) return out;
    std::vector<std::u16string> names;
    STATSTG st;
    ULONG fetched = 0;
    while (e->Next(1, &st, &fetched) == S_OK && fetched == 1) {
        std::u16string name = st.pwcsName ? st.pwcsName : u"";
        CoTaskMemFree(st.pwcsName);
        if (st.type == STGTY_STREAM) names.push_back(name);
    }
    e->Release();
    std::sort(names.begin(), names.end());
    for (const std::u16string& name : names) {
        // yyyymmdd-hhmmssmmm
        if (name.size() != 18 || name[8] != u'-') continue;
        unsigned v[18];
        bool digits = true;
        for (size_t i = 0; i < 18; ++i) {
            if (i == 8) continue;
            digits = digits && name[i] >= u'0' && name[i] <= u'9';
            v[i] = static_cast<unsigned>(name[i] - u'0');
        }
        if (!digits) continue;
        auto num = [&](size_t at, size_t len) {
            unsigned r = 0;
            for (size_t i = at; i < at + len; ++i) r = r * 10 + v[i];
            return static_cast<WORD>(r);
        };
        SYSTEMTIME t{};
        t.wYear = num(0, 4), t.wMonth = num(4, 2), t.wDay = num(6, 2);
        t.wHour = num(9, 2), t.wMinute = num(11, 2), t.wSecond = num(13, 2), t.wMilliseconds = num(15, 3);
        FILETIME ft;
        if (!SystemTimeToFileTime(&t, &ft) || !FileTimeToSystemTime(&ft, &t)) continue;   // the weekday too
        out.push_back(t);
    }
    return out;
}

// The run list of an open task storage. A damaged list (its checksum, a
// count that disagrees with the stream) is said in the application log
// (unless quiet) and rebuilt from the run streams the storage holds, so no
// run drops out of the log. False when there is no list.
bool ReadRunList(IStorage* task, std::vector<SYSTEMTIME>& list, const WCHAR* database = nullptr,
                 bool writer = false, bool* damaged = nullptr, bool quiet = false)
{
    if (damaged) *damaged = false;
    list.clear();
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(task, kListStream, &s))) return false;
    std::vector<uint8_t> bytes;
    STATSTG st{};
    bool readable = s->Stat(&st, STATFLAG_NONAME) == S_OK && st.cbSize.QuadPart < (64u << 20);
    if (readable) {
        bytes.resize(static_cast<size_t>(st.cbSize.QuadPart));
        readable = bytes.empty() || ReadExact(s.get(), bytes.data(), static_cast<ULONG>(bytes.size())) == S_OK;
    }
    bool older = false;
    if (readable && ParseRunList(bytes, list, &older) == ListRead::Ok) {
        if (older && writer && !quiet)
            AppLogPrintf(u"The run list of the task log %s has no checksum (an older version wrote it)",
                         database ? database : u"");
        return true;
    }
    if (damaged) *damaged = true;
    list = RunsOfStreams(task);
    if (!quiet)
        AppLogPrintf(u"The run list of the task log %s is damaged; %d runs were found from their records",
                     database ? database : u"", static_cast<int>(list.size()));
    return true;
}

// Before a writer changes a database whose run list is damaged, the file
// is copied aside as "<file>.damaged" (the writer holds it exclusively).
void KeepDamagedRunList(const WCHAR* database, tagSYNC_ITEM* task)
{
    bool damaged = false;
    {
        Ref<IStorage> file;
        if (FAILED(OpenStateFile(database, 0, 0, 1, &file))) return;
        WCHAR name[29];
        StorageNameOf(task, name);
        Ref<IStorage> storage;
        if (FAILED(OpenChildStorage(file.get(), name, 0, &storage))) return;
        std::vector<SYSTEMTIME> list;
        ReadRunList(storage.get(), list, database, false, &damaged, true);
    }
    if (damaged) CopyFileW(database, (std::u16string(database) + u".damaged").c_str(), FALSE);
}

HRESULT WriteRunList(IStorage* task, const std::vector<SYSTEMTIME>& list)
{
    Ref<IStream> s;
    HRESULT hr = CreateStreamWrite(task, kListStream, &s);
    if (FAILED(hr)) return hr;
    const size_t body = 4 + list.size() * kSystemTimeBytes;
    std::vector<uint8_t> bytes(body + 8);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, static_cast<uint32_t>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) PackTime(list[i], bytes.data() + 4 + i * kSystemTimeBytes);
    put(body, kListSumMagic);
    put(body + 4, Crc32(bytes.data(), static_cast<uint32_t>(body)));
    return WriteExact(s.get(), bytes.data(), static_cast<ULONG>(bytes.size()));
}

void DestroyRunStreams(IStorage* task, const SYSTEMTIME& t, bool* errDestroyed = nullptr)
{
    const RunNames n = NamesOf(t);
    task->DestroyElement(n.run);
    task->DestroyElement(n.tree);
    const HRESULT hr = task->DestroyElement(n.err);
    if (errDestroyed) *errDestroyed = SUCCEEDED(hr);
}

uint64_t FileTimeValue(const SYSTEMTIME& t)
{
    FILETIME ft{};
    if (!SystemTimeToFileTime(&t, &ft)) return 0;
    return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

uint64_t LocalNow()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return FileTimeValue(now);
}

uint32_t FoldDirection(int32_t direction) { return direction >= 3 && direction <= 5 ? direction - 3 : direction; }

int RunErrorOf(const tagSYNC_ITEM* task)
{
    return static_cast<int>(task->pEngine ? task->pEngine->GetRunError() : task->dwLastError);
}

// The backup side's zip password (at most 64 characters).
void BackupPassword(const tagSYNC_ITEM* task, WCHAR* out)
{
    std::memset(out, 0, 64 * sizeof(WCHAR));
    uint8_t bytes[128] = {};
    uint32_t size = sizeof bytes;
    if (!task->Backup.SideB.Property.GetProtectedData("szPassword", bytes, &size)) return;
    std::memcpy(out, bytes, size < 126 ? size : 126);
    out[63] = 0;
    explicit_bzero(bytes, sizeof bytes);
}

HRESULT WriteRunStream(IStream* s, const tagSYNC_ITEM* task)
{
    const tagSTATISTICS_SET& st = task->Statistics;
    const int runDirection = task->iRunDirection;
    const uint32_t direction = FoldDirection(runDirection);
    const tagSYNC_BACKUP& b = task->Backup;
    HRESULT hr = S_OK;
    auto u32 = [&](uint32_t v) { if (hr == S_OK) hr = Write32(s, v); };
    auto str = [&](const WCHAR* t) { if (hr == S_OK) hr = WriteLogString(s, t) ? S_OK : STG_E_WRITEFAULT; };
    u32(kTaskLogVersion);
    u32(kTaskLogSubVersion);
    u32(static_cast<uint32_t>(st.nOK));
    u32(static_cast<uint32_t>(st.nFail));
    u32(static_cast<uint32_t>(RunErrorOf(task)));
    u32(static_cast<uint32_t>(b.bBackup));
    u32(direction);
    u32(kTaskLogMarker);
    u32(task->General.bAutoName);
    str(task->General.Side1.szFolder);
    str(task->General.Side2.szFolder);
    u32(static_cast<int>(direction) == task->General.iDirection ? task->Rename.bCopyToSameDirectory : 0);
    u32(static_cast<uint32_t>(b.bBackup));
    u32(b.dwSubFolderModeRun);
    str(b.SideB.szFolder);
    str(task->szVersionFolder);
    if (hr == S_OK) hr = Write64(s, st.uDoneBytes);
    u32(b.bZipBackup);
    if (b.bZipBackup) {
        WCHAR password[64];
        BackupPassword(task, password);
        u32(password[0] ? 1 : 0);
        u32(static_cast<uint32_t>(ZipEncryptionCode(&b.SideB.Property)));
        explicit_bzero(password, sizeof password);
        // The password itself stays in the task's protected settings: the
        // log keeps the room for it, empty (readers take the task's).
        const uint8_t none[128] = {};
        if (hr == S_OK) hr = WriteExact(s, none, sizeof none);
    }
    u32(task->pEngine ? static_cast<uint32_t>(task->pEngine->GetConflictCount()) : 0);
    u32(b.bEncryptBackup ? task->Encryption.bEncryptName : 0);
    u32(b.bEncryptBackup && task->Encryption.bAsZIP ? 1 : 0);
    return hr;
}

// Marks the items a run acted on (and the folders above them) for the log.
bool MarkActedItems(CFileTreeNode* node)
{
    bool any = false;
    for (int i = 0, n = node->GetCount(); i < n; ++i) {
        CFileTreeItem* item = node->GetItem(i);
        bool mark = (item->marks & ITEM_MARK_SELECTED) && item->action != 0 && item->result != ITEM_RESULT_PENDING;
        if (item->child && MarkActedItems(item->child)) mark = true;
        if (mark) {
            item->marks |= kMarkVisit;
            any = true;
        }
    }
    return any;
}

bool TreeHasVisitMarks(const CFileTreeNode* node)
{
    for (int i = 0, n = node->GetCount(); i < n; ++i) {
        const CFileTreeItem* item = node->GetItem(i);
        if (item->marks & kMarkVisit) return true;
    }
    return false;
}

} // namespace

// --- headers -------------------------------------------------------------------

tagTASK_LOG_HEADER::~tagTASK_LOG_HEADER()
{
    if (pRootItem) pRootItem->owner->FreeItem(pRootItem);
    if (pErrors) pErrors->Release();
    explicit_bzero(szZipPassword, sizeof szZipPassword);
}

void tagTASK_LOG_HEADER::SetErrorTable(CErrorMessage* table)
{
    if (table) table->AddRef();
    if (pErrors) pErrors->Release();
    pErrors = table;
}

tagTASK_LOG_HEADER* NewTaskLogHeader() { return new (std::nothrow) tagTASK_LOG_HEADER(); }

tagTASK_LOG_HEADER* NewTaskLogHeaders(int n) { return n < 1 ? nullptr : new (std::nothrow) tagTASK_LOG_HEADER[n]; }

void FreeTaskLogHeaders(tagTASK_LOG_HEADER* headers) { delete[] headers; }

int GetTaskLogDatabasePath(const tagSYNC_ITEM* task, WCHAR* out, int size)
{
    if (!task || !out || size < 1) return 0;
    return GetTaskFileSiblingChecked(task->bServiceTask ? kServiceTaskFile : kUserTaskFile, out,
                                     static_cast<size_t>(size), u".knl");
}

// --- names and strings ---------------------------------------------------------

void EncodeBase36Word(uint32_t value, WCHAR* out)
{
    for (int i = 0; i < 7; ++i) {
        const uint32_t d = value % 36;
        out[i] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + (d - 10));
        value /= 36;
    }
}

void TaskGuidToStorageName(const GUID& guid, WCHAR* out)
{
    const uint8_t* d = guid.Data4;
    const uint32_t words[4] = {
        guid.Data1,
        static_cast<uint32_t>(guid.Data2) | static_cast<uint32_t>(guid.Data3) << 16,
        d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24,
        d[4] | d[5] << 8 | d[6] << 16 | static_cast<uint32_t>(d[7]) << 24,
    };
    for (int i = 0; i < 4; ++i) EncodeBase36Word(words[i], out + 7 * i);
    out[28] = 0;
}

int ReadLogString(IStream* stream, WCHAR* out, int size)
{
    if (!stream || !out || size < 1) return 0;
    out[0] = 0;
    uint32_t n = 0;
    if (Read32(stream, &n) != S_OK) return 0;
    if (n == 0) return 1;
    if (n > static_cast<uint32_t>(size)) return 0;
    std::vector<uint8_t> bytes(n * 2);
    if (ReadExact(stream, bytes.data(), static_cast<ULONG>(bytes.size())) != S_OK) return 0;
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<WCHAR>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    out[n - 1] = 0;
    return 1;
}

int WriteLogString(IStream* stream, const WCHAR* text)
{
    if (!stream) return 0;
    const size_t len = text ? WcsLen(text) : 0;
    if (len == 0) return Write32(stream, 0) == S_OK;
    const uint32_t n = static_cast<uint32_t>(len + 1);
    std::vector<uint8_t> bytes(4 + n * 2);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * i));
    for (uint32_t i = 0; i < n; ++i) {
        const WCHAR c = i < len ? text[i] : 0;
        bytes[4 + 2 * i] = static_cast<uint8_t>(c);
        bytes[5 + 2 * i] = static_cast<uint8_t>(c >> 8);
    }
    return WriteExact(stream, bytes.data(), static_cast<ULONG>(bytes.size())) == S_OK;
}

// --- writing -------------------------------------------------------------------

int CreateTaskLog(const WCHAR* database, tagSYNC_ITEM* task, CFileTreeNode* tree, CErrorMessage* errors,
                  const FILETIME* runStart)
{
    if (!database || !*database || !task || !runStart) return 0;
    CStorageLock lock;
    CreateDirectoryTree(database, 1, 0);
    KeepDamagedRunList(database, task);
    Ref<IStorage> root;
    if (FAILED(OpenStateFile(database, 1, 1, 1, &root))) return 0;

    SYSTEMTIME start{};
    if (!FileTimeToSystemTime(runStart, &start)) return 0;

    {
        Ref<IStream> h;
        if (FAILED(CreateStreamWrite(root.get(), kHeaderStream, &h))) return 0;
        if (WriteExact(h.get(), kMagic, 8) != S_OK || Write32(h.get(), kTaskLogVersion) != S_OK ||
            Write32(h.get(), kTaskLogSubVersion) != S_OK)
            return 0;
    }
    WCHAR name[29];
    StorageNameOf(task, name);
    Ref<IStorage> storage;
    if (FAILED(OpenOrCreateChildStorage(root.get(), name, &storage))) return 0;

    // The list is read here, under the mutex, so that a deletion or a write
    // by another process in between cannot be lost.
    std::vector<SYSTEMTIME> list;
    ReadRunList(storage.get(), list, database, true);
    const bool isNew = list.empty() || !SameToMillisecond(list.back(), start);
    if (isNew) {
        size_t drop = 0;
        if (task->Log.iMaxLogDays > 0) {
            const uint64_t now = LocalNow();
            const uint64_t age = static_cast<uint64_t>(task->Log.iMaxLogDays) * kDay;
            while (drop < list.size() && FileTimeValue(list[drop]) + age < now) ++drop;
        }
        for (size_t i = 0; i < drop; ++i) DestroyRunStreams(storage.get(), list[i]);
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
        if (drop) storage->Commit(STGC_DEFAULT);
        list.push_back(start);
        if (FAILED(WriteRunList(storage.get(), list))) return 0;
    }

    const RunNames names = NamesOf(start);
    {
        Ref<IStream> s;
        if (FAILED(CreateStreamWrite(storage.get(), names.run, &s))) return 0;
        if (WriteRunStream(s.get(), task) != S_OK) return 0;
    }
    int written = 1;
    {
        Ref<IStream> s;
        HRESULT hr = CreateStreamWrite(storage.get(), names.tree, &s);
        if (SUCCEEDED(hr)) hr = Write32(s.get(), kTaskLogVersion);
        if (SUCCEEDED(hr) && task->Log.bLog && tree) {
            if (!TreeHasVisitMarks(tree)) MarkActedItems(tree);
            hr = Write32(s.get(), kTaskLogMarker);
            if (SUCCEEDED(hr)) hr = tree->SerializeMarkedNodeStream(s.get(), 1, 0) == 0 ? S_OK : STG_E_WRITEFAULT;
        } else if (SUCCEEDED(hr)) {
            hr = Write32(s.get(), 0);
        }
        task->bHasLog = SUCCEEDED(hr) ? 1 : 0;
        if (FAILED(hr)) written = 0;
    }
    if (written && errors && task->Log.bLog) {
        Ref<IStream> s;
        HRESULT hr = CreateStreamWrite(storage.get(), names.err, &s);
        if (SUCCEEDED(hr)) hr = Write32(s.get(), kTaskLogVersion);
        if (SUCCEEDED(hr)) hr = Write32(s.get(), kTaskLogSubVersion);
        if (SUCCEEDED(hr)) hr = Write32(s.get(), kTaskLogMarker);
        if (SUCCEEDED(hr)) hr = errors->Serialize(s.get(), TRUE, TRUE) == 0 ? S_OK : STG_E_WRITEFAULT;
        if (FAILED(hr)) written = 0;
    } else if (written) {
        storage->DestroyElement(names.err);   // an interim log of the same run may have left one
    }
    storage.Reset();
    if (FAILED(root->Commit(STGC_DEFAULT))) return 0;
    return written;
}

// --- reading -------------------------------------------------------------------

namespace {

// Fields 9 to 22 of a run stream of version v.
bool ReadRunFields(IStream* s, uint32_t v, tagSYNC_ITEM* task, tagTASK_LOG_HEADER* h)
{
    uint32_t word = 0;
    if (v > 0x10009000) {
        if (Read32(s, &word) != S_OK) return false;
        if (!ReadLogString(s, h->Sides[0].szFolder, kSideFolderSize)) return false;
        if (!ReadLogString(s, h->Sides[1].szFolder, kSideFolderSize)) return false;
        if (Read32(s, &h->bCopyToSameFolder) != S_OK || Read32(s, &h->bBackup) != S_OK ||
            Read32(s, &h->dwSubFolderMode) != S_OK)
            return false;
        if (!ReadLogString(s, h->Sides[2].szFolder, kSideFolderSize)) return false;
        if (!ReadLogString(s, h->szBackupFolderName, 292)) return false;
    } else {
        h->bCopyToSameFolder = task->Rename.bCopyToSameDirectory;
        h->bBackup = static_cast<uint32_t>(task->Backup.bBackup);
        h->dwSubFolderMode = task->Backup.dwSubFolderMode;
        h->szBackupFolderName[0] = 0;
        if (task->Backup.SideB.szFolder[0])
            WcsPrintf(h->szBackupFolderName, 292, u"%04u%02u%02u", h->stRunTime.wYear, h->stRunTime.wMonth,
                      h->stRunTime.wDay);
    }
    if (v >= 0x20000003 && v <= 0x38000000) {
        WCHAR skipped[1024];
        for (int i = 0; i < 2; ++i)
            if (!ReadLogString(s, skipped, 1024)) return false;
        for (int i = 0; i < 5; ++i)
            if (Read32(s, &word) != S_OK) return false;
    }
    h->uCompletedSize = ~0ull;
    if (v >= 0x35000407 && Read64(s, &h->uCompletedSize) != S_OK) return false;
    h->bZipBackup = 0;
    if (v >= 0x06000003) {
        if (Read32(s, &h->bZipBackup) != S_OK) return false;
        if (h->bZipBackup) {
            uint32_t method = 0;
            if (Read32(s, &h->bHasPassword) != S_OK || Read32(s, &method) != S_OK) return false;
            h->iEncryptionMethod = static_cast<int32_t>(method);
            const ULONG bytes = v >= 0x36020107 ? 128 : 64;
            uint8_t raw[128] = {};
            if (ReadExact(s, raw, bytes) != S_OK) return false;
            bool empty = true;
            for (ULONG i = 0; i < bytes; ++i) empty = empty && raw[i] == 0;
            std::memset(h->szZipPassword, 0, sizeof h->szZipPassword);
            if (!empty) {
                // An older writer's masked password.
                XorDwords(raw, static_cast<int>(bytes), kTaskLogPasswordMask);
                for (ULONG i = 0; i + 1 < bytes && i / 2 < 63; i += 2)
                    h->szZipPassword[i / 2] = static_cast<WCHAR>(raw[i] | raw[i + 1] << 8);
            } else if (h->bHasPassword) {
                BackupPassword(task, h->szZipPassword);
            }
            explicit_bzero(raw, sizeof raw);
        }
    }
    h->nConflicts = 0;
    if (v > 0x36020101 && Read32(s, &h->nConflicts) != S_OK) return false;
    if (v >= 0x40000101) {
        if (Read32(s, &h->dwNameEncryptMode) != S_OK || Read32(s, &h->bEncryptedZip) != S_OK) return false;
    } else {
        h->dwNameEncryptMode = task->Backup.bEncryptBackup ? task->Encryption.bEncryptName : 0;
        h->bEncryptedZip = task->Backup.bEncryptBackup && task->Encryption.bAsZIP ? 1 : 0;
    }
    return true;
}

void PrepareHeaderTree(CFileTreeNode* root, tagTASK_LOG_HEADER* h)
{
    if (!h->pRootItem) {
        h->pRootItem = root->NewItem(0);
        if (!h->pRootItem) return;
    }
    if (h->pRootItem->child) {
        h->pRootItem->child->RemoveAll();
    } else {
        h->pRootItem->child = root->CreateChildNode();
        if (!h->pRootItem->child) return;
    }
    h->pTree = h->pRootItem->child;
    for (int i = 0; i < 3; ++i)
        if (IsMailStoreSideKind(h->Sides[i].dwFileSys)) h->pTree->SetCompareMode(2);
}

} // namespace

int ReadTaskLogRun(const WCHAR* database, tagSYNC_ITEM* task, CFileTreeNode* root, const SYSTEMTIME* runTime,
                   tagTASK_LOG_HEADER* h)
{
    if (!database || !task || !root || !runTime || !h) return 0;
    CStorageLock lock;
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(database, 0, 0, 1, &file))) return 0;
    uint32_t headerVersion = 0, headerSub = 0;
    if (!CheckHeader(file.get(), true, &headerVersion, &headerSub)) return 0;

    h->Sides[0] = task->General.Side1;
    h->Sides[1] = task->General.Side2;
    h->Sides[2] = task->Backup.SideB;
    PrepareHeaderTree(root, h);
    if (!h->pTree) return 0;

    WCHAR name[29];
    StorageNameOf(task, name);
    Ref<IStorage> storage;
    if (FAILED(OpenChildStorage(file.get(), name, 0, &storage))) return 0;
    h->stRunTime = *runTime;
    const RunNames names = NamesOf(*runTime);
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(storage.get(), names.run, &s))) return 1;

    CFileTreeItem* ri = h->pRootItem;
    ri->marks = 0;
    ri->itemFlags = 0;
    ri->action = 0;
    ri->result = 0;
    const uint64_t when = FileTimeValue(*runTime);
    ri->side1.time = ri->side2.time = when;

    uint32_t v = 0, sub = 0, marker = 0, word = 0;
    if (Read32(s.get(), &v) != S_OK || Read32(s.get(), &sub) != S_OK || Read32(s.get(), &h->nSucceeded) != S_OK ||
        Read32(s.get(), &h->nFailed) != S_OK || Read32(s.get(), &h->dwErrorCode) != S_OK)
        return 0;
    h->dwVersion = v;
    h->dwSubVersion = sub;
    h->bBackup = 0;
    if (v >= 0x10001017 && Read32(s.get(), &h->bBackup) != S_OK) return 0;
    h->dwDirection = FoldDirection(task->General.iDirection);
    if (v >= 0x10001084) {
        if (Read32(s.get(), &word) != S_OK) return 0;
        h->dwDirection = word;
    }
    if (Read32(s.get(), &marker) != S_OK) return 1;
    if (marker == kTaskLogMarker) {
        if (v < 0x36010015 && h->pTree->SerializeMarkedNodeStream(s.get(), 0, 0, v) != 0) h->pTree->RemoveAll();
        if (!ReadRunFields(s.get(), v, task, h)) return 0;
        WCHAR line[519];
        FormatTaskLogHeaderLine(h, line, 519, 0);
        ri->SetName(line);
    }

    if (v > 0x36010014) {
        Ref<IStream> t;
        uint32_t treeVersion = 0;
        if (SUCCEEDED(OpenStreamRead(storage.get(), names.tree, &t)) && Read32(t.get(), &treeVersion) == S_OK &&
            Read32(t.get(), &marker) == S_OK && marker == kTaskLogMarker) {
            // A damaged tree is dropped whole, never shown half-read.
            if (h->pTree->SerializeMarkedNodeStream(t.get(), 0, 0, treeVersion) != 0) h->pTree->RemoveAll();
        }
        Ref<IStream> e;
        uint32_t errVersion = 0, errSub = 0;
        if (SUCCEEDED(OpenStreamRead(storage.get(), names.err, &e)) && Read32(e.get(), &errVersion) == S_OK &&
            Read32(e.get(), &errSub) == S_OK && Read32(e.get(), &marker) == S_OK && marker == kTaskLogMarker) {
            CErrorMessage* table = NewErrorMessage();
            if (table) {
                if (table->Serialize(e.get(), FALSE, errSub ? TRUE : FALSE) == 0) h->SetErrorTable(table);
                table->Release();
            }
        }
    }
    return 1;
}

int ReadTaskLogRunList(const WCHAR* database, tagSYNC_ITEM* task, SYSTEMTIME** times, int* count)
{
    if (times) *times = nullptr;
    if (count) *count = 0;
    if (!database || !task || !count) return 0;
    std::vector<SYSTEMTIME> list;
    {
        CStorageLock lock;
        Ref<IStorage> file;
        if (FAILED(OpenStateFile(database, 0, 0, 1, &file))) return 0;
        if (!CheckHeader(file.get(), false)) return 0;
        WCHAR name[29];
        StorageNameOf(task, name);
        Ref<IStorage> storage;
        if (FAILED(OpenChildStorage(file.get(), name, 0, &storage))) return 0;
        if (!ReadRunList(storage.get(), list, database)) return 0;
    }
    *count = static_cast<int>(list.size());
    if (times && !list.empty()) {
        *times = static_cast<SYSTEMTIME*>(std::malloc(list.size() * sizeof(SYSTEMTIME)));
        if (!*times) return *count = 0, 0;
        std::memcpy(*times, list.data(), list.size() * sizeof(SYSTEMTIME));
    }
    return 1;
}

int ListTaskLogs(const WCHAR* database, tagSYNC_ITEM* task, tagTASK_LOG_HEADER** headers, int* count)
{
    if (headers) *headers = nullptr;
    if (count) *count = 0;
    if (!database || !task || !headers || !count) return 0;
    std::vector<SYSTEMTIME> list;
    {
        CStorageLock lock;
        Ref<IStorage> file;
        if (FAILED(OpenStateFile(database, 0, 0, 1, &file))) return 0;
        if (!CheckHeader(file.get(), true)) return 0;
        WCHAR name[29];
        StorageNameOf(task, name);
        Ref<IStorage> storage;
        if (FAILED(OpenChildStorage(file.get(), name, 0, &storage))) return 0;
        if (!ReadRunList(storage.get(), list, database)) return 0;
    }
    if (list.empty()) return 1;
    tagTASK_LOG_HEADER* array = NewTaskLogHeaders(static_cast<int>(list.size()));
    if (!array) return 0;
    for (size_t i = 0; i < list.size(); ++i) array[i].stRunTime = list[i];
    *headers = array;
    *count = static_cast<int>(list.size());
    return 1;
}

int TaskLogHasRuns(const WCHAR* database, tagSYNC_ITEM* task)
{
    int count = 0;
    return ReadTaskLogRunList(database, task, nullptr, &count) && count > 0 ? 1 : 0;
}

int DeleteTaskLog(const WCHAR* database, tagSYNC_ITEM* task, const tagTASK_LOG_HEADER* header)
{
    if (!database || !task) return 0;
    CStorageLock lock;
    Ref<IStorage> file;
    if (header) KeepDamagedRunList(database, task);
    if (FAILED(OpenStateFile(database, 1, 0, 1, &file))) return 0;
    WCHAR name[29];
    StorageNameOf(task, name);
    if (!header) {
        if (FAILED(file->DestroyElement(name))) return 0;
        return SUCCEEDED(file->Commit(STGC_DEFAULT)) ? 1 : 0;
    }
    Ref<IStorage> storage;
    if (FAILED(OpenChildStorage(file.get(), name, 1, &storage))) return 0;
    // Read under the mutex: the list written back is the current one.
    std::vector<SYSTEMTIME> list;
    if (!ReadRunList(storage.get(), list, database, true)) return 0;
    size_t at = 0;
    while (at < list.size() && !SameToSecond(list[at], header->stRunTime)) ++at;
    if (at == list.size()) return 0;
    const SYSTEMTIME run = list[at];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    if (FAILED(WriteRunList(storage.get(), list))) return 0;
    DestroyRunStreams(storage.get(), run);
    storage.Reset();
    return SUCCEEDED(file->Commit(STGC_DEFAULT)) ? 1 : 0;
}

// --- texts ---------------------------------------------------------------------

namespace {

// A backup folder name without its leading date stamp.
const WCHAR* SkipDateStamp(const WCHAR* name)
{
    int digits = 0;
    while (digits < 8 && name[digits] >= u'0' && name[digits] <= u'9') ++digits;
    if (digits == 0) return name;
    if (digits < 8) return name;
    const WCHAR* p = name + 8;
    auto run = [](const WCHAR* q, int n) {
        for (int i = 0; i < n; ++i)
            if (q[i] < u'0' || q[i] > u'9') return false;
        return !(q[n] >= u'0' && q[n] <= u'9');
    };
    if (*p == u'-' && run(p + 1, 6)) return p + 7;
    if (*p == u',' && run(p + 1, 8)) return p + 9;
    return p;
}

} // namespace

int FormatTaskLogHeaderLine(const tagTASK_LOG_HEADER* h, WCHAR* out, int size, int html)
{
    if (!h || !out || size < 1) return 0;
    std::u16string text;
    WCHAR buffer[520];
    if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &h->stRunTime, nullptr, buffer, 260) > 0) text = buffer;
    WcsPrintf(buffer, 520, u" %02u:%02u:%02u", h->stRunTime.wHour, h->stRunTime.wMinute, h->stRunTime.wSecond);
    text += buffer;
    static const WCHAR* const kHtml[3] = {u"==&gt;", u"&lt;==", u"&lt;=&gt;"};
    static const WCHAR* const kPlain[3] = {u"==>", u"<==", u"<=>"};
    const uint32_t d = h->dwDirection < 3 ? h->dwDirection : 0;
    if (html) text += u"\r\n";
    text += u" [";
    text += html ? kHtml[d] : kPlain[d];
    WCHAR format[260];
    if (AfxLoadString(IDS_LOG_SUCCESS_FAILED_SIZE, format, 260) <= 0)
        lstrcpynW(format, u"Success:%d Failed:%d Completed Size:%s", static_cast<int>(260));
    WCHAR sizeText[64];
    FormatSize(h->uCompletedSize, sizeText, 64);
    WcsPrintf(buffer, 520, format, static_cast<int>(h->nSucceeded), static_cast<int>(h->nFailed), sizeText);
    text += u" ";
    text += buffer;
    if (h->dwErrorCode) {
        WCHAR error[129] = {};
        if (h->pErrors) {
            if (auto t = h->pErrors->GetText(h->dwErrorCode)) lstrcpynW(error, t->c_str(), static_cast<int>(129));
        } else {
            AfxLoadString(h->dwErrorCode & 0xFFFF, error, 129);
        }
        text += u",";
        text += error;
    }
    text += u"]";
    const WCHAR* rest = SkipDateStamp(h->szBackupFolderName);
    if (*rest) {
        text += u" ";
        text += rest;
    }
    const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(out, text.data(), n * sizeof(WCHAR));
    out[n] = 0;
    return static_cast<int>(n);
}

int GetLogSideDisplayPath(const tagTASK_LOG_HEADER* h, int side, WCHAR* out, int size, DWORD flags)
{
    if (!h || !out || size < 1) return 0;
    out[0] = 0;
    if (side == 0 || side == 1) return FormatSideAddress(&h->Sides[side], out, size, flags);
    if (side != 2 || !h->bBackup) return 0;
    int n = FormatSideAddress(&h->Sides[2], out, size, flags);
    if (h->szBackupFolderName[0] && n >= 0 && n < size - 1) {
        lstrcpynW(out + n, h->szBackupFolderName, static_cast<int>(static_cast<size_t>(size - n)));
        n = static_cast<int>(WcsLen(out));
    }
    return n;
}
