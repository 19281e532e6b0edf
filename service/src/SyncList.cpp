// Task lists of the command line and of "sync:" requests.
#include "service/SyncList.h"

#include <cstdio>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/logon.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "service/ServiceRunQueue.h"
#include "service/SyncDoc.h"
#include "tasks/SyncItem.h"

namespace {

void Say(int quiet, const char* text)
{
    if (quiet) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}

bool IsBlank(WCHAR c) { return c == ' ' || c == '\t'; }

bool NameIs(LPCWSTR name, int length, LPCWSTR wanted)
{
    return static_cast<size_t>(length) == WcsLen(wanted) && WcsNICmp(name, wanted, WcsLen(wanted)) == 0;
}

// A local date "YYYYMMDD[-HHMMSS]" as a UTC file time.
bool LocalDateToUtc(const std::u16string& text, FILETIME* out)
{
    SYSTEMTIME local{}, utc{};
    if (!ParseCompactDateTime(text.c_str(), &local)) return false;
    return TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) && SystemTimeToFileTime(&utc, out);
}

// Whether the user may use a local path as a run of their own would: read
// it, or write into it (a file that does not exist yet: its folder).
// Paths of other sides (URLs, shares) are the task's own and pass.
bool UserMayUse(uint32_t uid, const std::u16string& path, bool write)
{
    if (path.empty() || path[0] != u'/') return true;
    LOGON_IDENTITY identity;
    if (LocalUserIdentity(uid, &identity) || ImpersonateLocalUser(identity)) return false;
    std::string p = Utf8FromWide(path);
    struct stat st {};
    bool ok;
    if (!write) {
        ok = ::faccessat(AT_FDCWD, p.c_str(), R_OK, AT_EACCESS) == 0;
    } else if (::stat(p.c_str(), &st) == 0) {
        ok = ::faccessat(AT_FDCWD, p.c_str(), S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK, AT_EACCESS) == 0;
    } else {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        const size_t slash = p.rfind('/');
        const std::string parent = slash == 0 ? "/" : p.substr(0, slash);
        ok = ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    RevertLocalUser();
    return ok;
}

// One pair into the copy; false on a value that does not fit, a bad date
// or a path the requesting user may not use.
// What one item's pairs have said so far about the file-type filter.
struct FilterParameters {
    bool typesGiven = false;   // "flt" came
    int exclude = -1;          // "fle" before any "flt", kept for it
};

bool ApplyParameter(tagSYNC_ITEM* copy, int* mark, LPCWSTR name, int nameLength, const std::u16string& value,
                    uint32_t peerUid, FilterParameters* filter)
{
    auto allowed = [&](bool write) {
        if (!peerUid || UserMayUse(peerUid, value, write)) return true;
        AppLogPrintf(u"Parameter %s refused: user %u may not use [%s].", std::u16string(name, static_cast<size_t>(nameLength)).c_str(),
                     peerUid, value.c_str());
        return false;
    };
    auto folder = [&](WCHAR* target) {
        if (value.size() > 259) return false;
        SafeCopyW(target, value.c_str(), kSideFolderSize);
        return true;
    };
    if (NameIs(name, nameLength, u"direction")) {
        int v = 0;
        for (WCHAR c : value) {
            if (c < '0' || c > '9') break;
            v = v * 10 + (c - '0');
        }
        copy->General.iDirection = v;
    } else if (NameIs(name, nameLength, u"fd1")) {
        if (!allowed(false) || !folder(copy->General.Side1.szFolder)) return false;
        *mark = 2;
    } else if (NameIs(name, nameLength, u"fd2")) {
        if (!allowed(true) || !folder(copy->General.Side2.szFolder)) return false;
        *mark = 2;
    } else if (NameIs(name, nameLength, u"fdb")) {
        if (!allowed(true) || !folder(copy->Backup.SideB.szFolder)) return false;
        copy->Backup.bBackup = 1;
        copy->Backup.dwSubFolderMode = 0;
        copy->Backup.dwFullBackupMinutes = 0;
    } else if (NameIs(name, nameLength, u"rslt")) {
        if (value.size() > 127 || !allowed(true)) return false;
        SafeCopyW(copy->szResultFile, value.c_str(), 128);
    } else if (NameIs(name, nameLength, u"ftf")) {
        FILETIME from{}, now{};
        if (!LocalDateToUtc(value, &from)) return false;
        GetSystemTimeAsFileTime(&now);
        copy->Filter.bDesignatedTimeRange = 1;
        copy->Filter.iTimeType = 4;
        copy->Filter.ftFrom = from;
        copy->Filter.ftTo = now;
    } else if (NameIs(name, nameLength, u"ftt")) {
        FILETIME to{};
        if (!LocalDateToUtc(value, &to)) return false;
        copy->Filter.ftTo = to;
    } else if (NameIs(name, nameLength, u"flt")) {
        if (value.size() > 519) return false;
        SafeCopyW(copy->Filter.szTypes, value.c_str(), 520);
        filter->typesGiven = true;
        // An exclusion asked before its list must not leave the list
        // running as an inclusion: a mirror would drop every other file.
        if (filter->exclude >= 0) copy->Filter.bExclude = static_cast<uint32_t>(filter->exclude);
    } else if (NameIs(name, nameLength, u"fle")) {
        uint32_t v = 0;
        if (value.empty()) return false;
        for (WCHAR c : value) {
            if (c < '0' || c > '9' || v > 100000) return false;
            v = v * 10 + (c - '0');
        }
        const uint32_t exclude = v ? 1 : 0;
        if (filter->typesGiven) copy->Filter.bExclude = exclude;
        else filter->exclude = static_cast<int>(exclude);
    }
    return true;
}

}   // namespace

int ParseTaskParameter(LPCWSTR* cursor, LPCWSTR* name, int* nameLength, LPCWSTR* value, int* valueLength)
{
    LPCWSTR p = *cursor;
    *name = p;
    while (*p && *p != '=' && *p != ',' && !IsBlank(*p)) ++p;
    *nameLength = static_cast<int>(p - *name);
    while (IsBlank(*p)) ++p;
    if (*nameLength == 0 || *p != '=') return 0;
    ++p;
    while (IsBlank(*p)) ++p;
    if (*p == '"') {
        *value = ++p;
        while (*p && *p != '"') ++p;
        if (*p != '"') return 0;
        *valueLength = static_cast<int>(p - *value);
        ++p;
    } else {
        *value = p;
        while (*p && *p != ',') ++p;
        LPCWSTR end = p;
        while (end > *value && IsBlank(end[-1])) --end;
        *valueLength = static_cast<int>(end - *value);
    }
    *cursor = p;
    return 1;
}

int StartTaskWithParameters(CSyncDoc* doc, uint32_t id, int manual, LPCWSTR parameters, uint32_t peerUid,
                            tagSYNC_ITEM** queued)
{
    if (queued) *queued = nullptr;
    doc->Lock();
    tagSYNC_ITEM* task = doc->FindTask(id);
    if (!task) {
        doc->Unlock();
        AppLogPrintf(u"Failed to start task %d (Can not find the task).", static_cast<int>(id));
        return -1;
    }
    // Checked before anything is queued: a run acts with its owner's rights.
    if (!doc->MayActOn(id, peerUid)) {
        doc->Unlock();
        AppLogPrintf(u"Failed to start task %d (access denied to user %u).", static_cast<int>(id), peerUid);
        return kSyncAccessDenied;
    }
    const int reason = manual ? SVC_START_MANUAL : SVC_START_SCHEDULER;
    if (!parameters || !parameters[0]) {
        task->iRunDirection = task->General.iDirection;
        const int r = SvcAddTaskToQueue(task, reason);
        if (queued && r > 0) *queued = task;
        doc->Unlock();
        return r;
    }
    auto* copy = new tagSYNC_ITEM;
    CopySyncItem(copy, task);
    // The copy runs on its own: none of the task's run state comes along.
    copy->dwStatus = 0;
    copy->pEngine = nullptr;
    copy->pThread = nullptr;
    copy->bSuspended = 0;
    copy->iRunBy = 0;
    copy->nModalDepth = 0;
    copy->pNotifyWindow = nullptr;
    copy->pFileView = nullptr;
    copy->pLogView = nullptr;
    copy->pMonitorList = nullptr;
    int mark = 1;
    FilterParameters filter;
    LPCWSTR p = parameters;
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (!*p) break;
        copy->Schedule.ScheduleMode = 0;
        LPCWSTR name = nullptr, value = nullptr;
        int nameLength = 0, valueLength = 0;
        if (!ParseTaskParameter(&p, &name, &nameLength, &value, &valueLength) ||
            !ApplyParameter(copy, &mark, name, nameLength, std::u16string(value, static_cast<size_t>(valueLength)),
                            peerUid, &filter)) {
            delete copy;
            doc->Unlock();
            return 0;
        }
        while (IsBlank(*p)) ++p;
        if (*p == ',') ++p;
    }
    // A copy on other folders must not leave its scan cache, resume entries
    // and logs under the task's identity: the task's next run would take
    // that listing for its own previous one.
    if (mark == 2) CoCreateGuid(&copy->guid);
    copy->General.ResolveRootPaths();
    if (copy->Backup.bBackup) copy->Backup.SideB.ResolveRootPath();
    copy->iRunDirection = copy->General.iDirection;
    doc->AddTaskCopy(copy);
    const int r = SvcAddTaskToQueue(copy, reason);
    if (queued && r > 0) *queued = copy;
    doc->Unlock();
    return r;
}

int ParseSyncList(CSyncDoc* doc, LPCWSTR list, int quiet, uint32_t peerUid, tagSYNC_LIST_RUN* run)
{
    LPCWSTR p = list;
    int result = 0;
    auto bad = [&](const char* text) {
        Say(quiet, text);
        if (run) run->bad = true;
        return 0;
    };
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (!*p || *p == '\r') return result;
        const WCHAR action = *p >= 'a' && *p <= 'z' ? static_cast<WCHAR>(*p - 32) : *p;
        if (action != 'S' && action != 'M' && action != 'X') return bad("Unknown command.\n");
        ++p;
        const bool bracket = *p == '(';
        if (bracket) ++p;
        // An id beyond 32 bits must not wrap round onto another task.
        uint64_t wide = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (wide <= 0xFFFFFFFFull) wide = wide * 10 + static_cast<uint64_t>(*p - '0');
        if (wide > 0xFFFFFFFFull) return bad("Task id out of range.\n");
        const uint32_t id = static_cast<uint32_t>(wide);
        while (IsBlank(*p)) ++p;
        std::u16string parameters;
        if (bracket) {
            if (*p == ',') {
                LPCWSTR start = ++p;
                bool quoted = false;
                while (*p && (quoted || *p != ')')) {
                    if (*p == '"') quoted = !quoted;
                    ++p;
                }
                if (!*p) return bad("Unexpected end of parameter.\n");
                parameters.assign(start, p);
                ++p;
            } else if (*p == ')') {
                ++p;
            } else {
                return bad("Unbalanced brackets, or need comma.\n");
            }
        }
        if (action == 'X') {
            doc->Lock();
            if (doc->MayActOn(id, peerUid)) {
                result = doc->StopTask(id);
            } else {
                AppLogPrintf(u"Failed to stop task %d (access denied to user %u).", static_cast<int>(id), peerUid);
                result = kSyncAccessDenied;
            }
            doc->Unlock();
        } else {
            tagSYNC_ITEM* queued = nullptr;
            result = StartTaskWithParameters(doc, id, action == 'M', parameters.c_str(), peerUid, &queued);
            if (run) {
                ++run->starts;
                if (queued) run->queued.push_back(queued);
            }
        }
        if (result == kSyncAccessDenied) return result;
        if (*p == ' ' || *p == ')' || *p == ',') ++p;
    }
}
