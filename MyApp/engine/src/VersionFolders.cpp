// Run-level services around the file work: the name of the run's backup
// target (the dated version folder or zip file), the program started before
// a run, and the task's add-on library consulted around the run and around
// each item.
//
// The add-on library and the before-task program run with this process's
// rights (the service's, for service tasks), so they are loaded or started
// only from a file owned by root or by this process's account that no other
// user can write.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ResourceIds.h"
#include "engine/Kestranehroniser.h"
#include "foundation/DateMacros.h"
#include "foundation/MsgLog.h"
#include "foundation/CErrorMessage.h"
#include "foundation/SafeText.h"
#include "foundation/ServiceBuild.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/RunProgram.h"
#include "tasks/SyncItem.h"

namespace {

// Works out where a run's backup goes, starts the task's program before the run and lets the
// add-on library follow or change the item actions. BuildBackupFolderName takes the run's start
// time, the filter and the suffix, has VersionFolderName form the name, and leaves the result in
// m_backupTarget and side context 2. RunBeforeTaskApplication goes through StartTaskProgram and
// answers whether the run may go on. LoadAddOn sets m_addonEntry and m_addonCaps, which the later
// add-on calls test before doing anything, so they do nothing until it has succeeded.
constexpr DWORD kStatusRunningApp = 0x80010002;
constexpr int kAddonPathSize = 32767;
// An action without one of these bits causes no add-on call, and the other bits are cut off before
// an action is passed on.
constexpr uint32_t kAddonActionMask = ITEM_ACTION_COPIES_AND_DELETES | ITEM_ACTION_MOVE_1TO2 | ITEM_ACTION_MOVE_2TO1;

// The parameter block of the add-on's entry (32 bytes; the paths are
// UTF-16, 32767 characters each).
struct tagADDON_PARAM {
    // Tells the add-on why it is called: 0 asks for its capabilities, 100 and 101 mark the start
    // and end of the run, 1 follows the comparison of an item, and 2 and 4 come before and after
    // an action.
    int32_t code;
    // Passed in for codes 1, 2 and 4, and read back only after code 1.
    int32_t action;
    WCHAR* path1;
    WCHAR* path2;
    int32_t success;
    int32_t reserved;
};
// Two 4-byte numbers, two 8-byte pointers and two more numbers make 32 bytes. A library built
// apart from the engine relies on these offsets, so fields must not be moved or added.
static_assert(sizeof(tagADDON_PARAM) == 32, "the add-on block is 32 bytes");

using ADDON_ENTRY = int32_t (*)(tagADDON_PARAM*);

std::u16string LoadText(UINT id)
{
    WCHAR text[512] = {};
    AfxLoadString(id, text, 512);
    return text;
}

int TrustedStat(const struct stat& st, std::string* why)
{
    // Works on a stat result the caller already has, so the same rule serves a path and an open
    // descriptor. The first rule that fails gives the reason, and why stays as it was when the
    // file passes.
    const char* reason = nullptr;
    if (!S_ISREG(st.st_mode)) reason = "not a regular file";
    else if (st.st_uid != 0 && st.st_uid != ::geteuid()) reason = "owned by another user";
    else if (st.st_mode & S_IWOTH) reason = "writable by other users";
    if (reason && why) *why = reason;
    return reason ? 0 : 1;
}

// The program of a service task that acts for a user starts with that
// user's ids and groups (setpriv drops them before the program runs);
// null with ERROR_ACCESS_DENIED when the user is gone.
HANDLE RunProgramAsOwner(uint32_t uid, const WCHAR* program, const WCHAR* arguments)
{
    const passwd* pw = ::getpwuid(uid);
    if (!pw) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The double dash ends setpriv's own options, so that a program name or argument starting with
    // a dash is not taken for one of them.
    std::vector<std::u16string> argv = {u"setpriv", u"--reuid=" + WideFromUtf8(std::to_string(uid)),
                                        u"--regid=" + WideFromUtf8(std::to_string(pw->pw_gid)), u"--init-groups",
                                        u"--"};
    for (const std::u16string& a : ProgramArgv(program, SplitArguments(arguments))) argv.push_back(a);
    // The pointers are gathered only once argv is complete, since growing the vector may move the
    // strings and leave earlier pointers dangling.
    std::vector<const WCHAR*> pointers;
    for (const std::u16string& a : argv) pointers.push_back(a.c_str());
    return CreateProcessFromArgv(pointers.data(), static_cast<int>(pointers.size()));
}

// A program named without a folder is found on PATH, as the start will.
std::string ProgramFile(const std::string& name)
{
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the size itself so that an empty last entry is seen: for "/usr/bin:"
    // start becomes 9, equal to the size, and the entry is read as the current folder.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

// The paths of the block: two buffers of kAddonPathSize characters.
struct AddOnPaths {
    // Each buffer takes 65534 bytes, so both live on the heap rather than on the stack of the
    // calling thread.
    std::vector<WCHAR> one = std::vector<WCHAR>(kAddonPathSize, 0);
    std::vector<WCHAR> two = std::vector<WCHAR>(kAddonPathSize, 0);
    void Set(const std::u16string& a, const std::u16string& b)
    {
        SafeCopyW(one.data(), a.c_str(), kAddonPathSize);
        SafeCopyW(two.data(), b.c_str(), kAddonPathSize);
    }
};

}   // namespace

// ---- version folders ----

std::u16string CKestranehroniser::VersionFolderName(uint32_t mode, const SYSTEMTIME& t, const WCHAR* prefix,
                                                    const tagSYNC_FILTER& filter, const WCHAR* suffix)
{
    const WCHAR* p = prefix ? prefix : u"";
    std::u16string name;
    auto day = [&](const SYSTEMTIME& d) { return WcsFormat(u"%s%04u%02u%02u", p, d.wYear, d.wMonth, d.wDay); };
    // The filter's bounds are UTC, while the names carry local dates. A bound shortly before
    // midnight UTC may therefore name the next day.
    auto local = [](const FILETIME& utc) {
        FILETIME l;
        SYSTEMTIME s = {};
        FileTimeToLocalFileTime(&utc, &l);
        FileTimeToSystemTime(&l, &s);
        return s;
    };
    // With prefix "Docs" and a start on 5 March 2024 at 14:07:09, mode 0 gives "Docs", mode 2
    // "Docs20240305-140709", mode 4 "Docs20240301" and an unlisted mode "Docs20240305".
    switch (mode) {
    case 0:
        name = p;
        break;
    case 2:
        name = WcsFormat(u"%s%04u%02u%02u-%02u%02u%02u", p, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
        break;
    case 3: {
        // The Sunday that starts the week.
        FILETIME ft;
        SYSTEMTIME midday = t;
        midday.wHour = 12;
        midday.wMinute = midday.wSecond = midday.wMilliseconds = 0;
        SystemTimeToFileTime(&midday, &ft);
        uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        // The weekday is worked out again from the file time, because the conversion above ignores
        // the wDayOfWeek of its input and the caller may not have filled it.
        SYSTEMTIME withDay;
        FileTimeToSystemTime(&ft, &withDay);
        // One day is 864000000000 units of 100 ns and Sunday is weekday 0. Wednesday the 15th is
        // weekday 3, so three days are taken off and Sunday the 12th names the folder.
        v -= static_cast<uint64_t>(withDay.wDayOfWeek) * 864000000000ull;
        ft.dwLowDateTime = static_cast<DWORD>(v);
        ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
        SYSTEMTIME sunday;
        FileTimeToSystemTime(&ft, &sunday);
        name = day(sunday);
        break;
    }
    case 4:
        // The day is fixed at 01, so all runs of a month share one name.
        name = WcsFormat(u"%s%04u%02u01", p, t.wYear, t.wMonth);
        break;
    case 5:
        // A range gives both days joined by a comma, or a single day when both ends fall on the
        // same local date.
        if (filter.iTimeType2 == TIMEFILTER_RANGE) {
            const SYSTEMTIME from = local(filter.ftFrom), to = local(filter.ftTo);
            if (from.wYear == to.wYear && from.wMonth == to.wMonth && from.wDay == to.wDay) name = day(from);
            else
                name = WcsFormat(u"%s%04u%02u%02u,%04u%02u%02u", p, from.wYear, from.wMonth, from.wDay, to.wYear,
                                 to.wMonth, to.wDay);
        } else if (filter.iTimeType2 == TIMEFILTER_ONE_DAY) {
            name = day(local(filter.ftFrom));
        } else {
            // Other time filters carry no date that is used here, so the day passed in by the
            // caller stands.
            name = day(t);
        }
        break;
    default:
        name = day(t);
        break;
    }
    // The suffix is added in every mode, mode 0 included, where the name is then just prefix, dash
    // and suffix.
    if (suffix && *suffix) name += std::u16string(u"-") + suffix;
    return name;
}

// Null clears the suffix. BuildBackupFolderName reads the field, so a change made after it does
// not reach the name already built.
void CKestranehroniser::SetBackupFolderSuffix(const WCHAR* suffix) { SafeCopyW(m_backupSuffix, suffix ? suffix : u"", 64); }

void CKestranehroniser::BuildBackupFolderName()
{
    tagSYNC_ITEM* const t = m_task;
    if (!t->Backup.bBackup) return;
    tagSIDE_CONTEXT& c = m_sides[2];
    c.dwSideType = t->Backup.FileSysKind();
    // Cleared before the checks below, so an empty root path leaves no target from an earlier
    // call.
    m_backupTarget[0] = 0;
    // The backup folder as the set-up resolved it (the context may hold an
    // earlier name of this run).
    if (!t->Backup.SideB.szRootPath[0]) t->Backup.SideB.ResolveRootPath();
    std::u16string path = t->Backup.SideB.szRootPath;
    if (path.empty()) return;
    // The separator already used in the path is kept for the parts added later; the side type
    // decides only when the path has none.
    const size_t lastSeparator = path.find_last_of(u"\\/");
    const WCHAR separator = lastSeparator != std::u16string::npos ? path[lastSeparator]
                                                                  : SidePathSeparator(c.dwSideType, path.c_str());
    std::u16string prefix;
    if (t->Backup.bZipBackup) {
        while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
        const size_t cut = path.find_last_of(u"\\/");
        const size_t nameStart = cut == std::u16string::npos ? 0 : cut + 1;
        // For "/bk/docs.zip" the name starts at 4 and the dot is at 8, which leaves prefix "docs"
        // and folder "/bk/". A dot inside a folder name, or one that begins the file name, is not
        // an extension and stays.
        const size_t dot = path.rfind(u'.');
        if (dot != std::u16string::npos && dot > nameStart) path.resize(dot);
        prefix = path.substr(nameStart, 260);
        path.resize(nameStart);
    }
    // A bare zip name leaves the folder part empty. Adding a separator then would turn a relative
    // target into one at the root.
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += separator;
    t->szVersionFolder[0] = 0;
    const uint32_t mode = t->Backup.dwSubFolderModeRun;
    std::u16string name = prefix;
    // A suffix alone is enough to form a version name, even when no subfolder mode is set. With
    // neither, the name stays the zip's own prefix, or empty for a folder.
    if (mode != SUBFOLDER_NONE || m_backupSuffix[0]) {
        FILETIME utc, localTime;
        // The stored start time is used instead of the clock, so building the name again later in
        // the run gives the same time part.
        utc.dwLowDateTime = static_cast<DWORD>(m_startTime);
        utc.dwHighDateTime = static_cast<DWORD>(m_startTime >> 32);
        SYSTEMTIME start = {};
        FileTimeToLocalFileTime(&utc, &localTime);
        FileTimeToSystemTime(&localTime, &start);
        name = VersionFolderName(mode, start, prefix.c_str(), t->Filter, m_backupSuffix);
        SafeCopyW(t->szVersionFolder, name.c_str(), 292);
    }
    path += name;
    if (t->Backup.bZipBackup) {
        path += u".zip";
        SafeCopyW(m_backupTarget, path.c_str(), 520);
        // Inside an archive the paths begin at its own root, so the context holds a single
        // separator with root length 1, and only m_backupTarget names the zip file.
        c.szPath[0] = separator;
        c.szPath[1] = 0;
        c.iRootLength = 1;
    } else {
        if (path.back() != u'\\' && path.back() != u'/') path += separator;
        SafeCopyW(m_backupTarget, path.c_str(), 520);
        SafeCopyW(c.szPath, path.c_str(), kSidePathSize);
        // Measured on the copy and not on path, so the root length still fits if the copy was cut
        // to the buffer. It counts the closing separator.
        c.iRootLength = static_cast<int32_t>(WcsLen(c.szPath));
    }
}

// ---- the program before the run ----

int CKestranehroniser::IsTrustedProgramFile(const char* path, std::string* why)
{
    struct stat st {};
    // stat follows links, so the rules are applied to the file a link leads to.
    if (!path || ::stat(path, &st) != 0) {
        if (why) *why = "not found";
        return 0;
    }
    return TrustedStat(st, why);
}

HANDLE CKestranehroniser::StartTaskProgram(const WCHAR* program, const WCHAR* arguments, WCHAR* expanded)
{
    int length = 520;
    // Without a successful expansion the arguments are used as written. The caller's buffer must
    // hold 520 characters.
    if (ExpandDateMacros(arguments, expanded, &length, nullptr) == 0) SafeCopyW(expanded, arguments, 520);
    std::string why;
    HANDLE process = nullptr;
    const std::string file = ProgramFile(Utf8FromWide(program));
    // Owner 0 means that the program starts with this process's own rights, which is so outside a
    // service build and for service tasks without an owner.
    const uint32_t owner = IsServiceBuild() ? m_task->uOwnerUid : 0;
    struct stat st {};
    // A task that acts for a user may also run that user's own programs:
    // they run with that user's rights only.
    const bool owners = owner && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner &&
                        !(st.st_mode & S_IWOTH);
    if (owners || IsTrustedProgramFile(file.c_str(), &why)) {
        process = owner ? RunProgramAsOwner(owner, program, expanded) : RunProgram(program, expanded, 0);
    } else {
        AppLogPrintf(u"[%s]- Application refused: %s [%s]", m_title, WideFromUtf8(why).c_str(), program);
    }
    // A refused program is logged here as well, after its reason, since process is still null.
    if (!process) AppLogPrintf(u"[%s]- Run application failed. [%s %s]", m_title, program, expanded);
    return process;
}

void CKestranehroniser::WaitForTaskProgram(HANDLE process)
{
    BeginProgress();
    int value = 0;
    // The wait is cut into one-second steps so that a stop request is noticed. A stop ends only
    // the waiting; the program is not ended here.
    while (!m_stop && WaitForSingleObject(process, 1000) == WAIT_TIMEOUT) {
        value += 100;
        // The length of the program's work is unknown, so the bar moves by 100 a second and starts
        // again after passing 10000.
        if (value > 10000) value = 0;
        NotifyProgressThrottled(value);
    }
    NotifyProgressDone();
}

int CKestranehroniser::RunBeforeTaskApplication()
{
    const tagSYNC_APPLICATION& a = m_task->Application;
    // The answer 1 lets the run go on and 0 stops it. No program, or one that could not be
    // started, does not stop the run.
    if (!a.szApp1[0]) return 1;
    m_appRan = 1;
    PostStatus(kStatusRunningApp, nullptr);
    WCHAR args[520] = {};
    HANDLE process = StartTaskProgram(a.szApp1, a.szArg1, args);
    if (!process) return 1;
    int result = 1;
    if (a.bWaitForAppEnd) {
        WaitForTaskProgram(process);
        DWORD exitCode = STILL_ACTIVE;
        // The exit code counts only after a wait. If the wait was cut short by a stop, the program
        // still reports STILL_ACTIVE (259), which is not 0 and so also ends the run.
        if (a.bRunWhenExitCodeIs0 && (!GetExitCodeProcess(process, &exitCode) || exitCode != 0)) {
            const std::u16string text = LoadText(IDS_APP_EXIT_NOT_ZERO);
            AppLogPrintf(u"%s.-%s", text.c_str(), m_title);
            if (m_errorTable) SetTaskError(m_errorTable->AddText(text.c_str()), 1);
            else SetTaskErrorId(IDS_APP_EXIT_NOT_ZERO, 1, 1);
            AppLogPrintf(u"[%s]- Stop Synchronization, application return [%d]", m_title, static_cast<int>(exitCode));
            result = 0;
        }
    }
    CloseHandle(process);
    return result;
}

// ---- the task add-on library ----

void CKestranehroniser::LoadAddOn()
{
    if (m_addonLoaded || !m_task->Application.szAddonDLL[0]) return;
    // Set before the checks, so a refused or missing library is not tried again by a second call.
    m_addonLoaded = 1;
    // A library runs inside the service with all its rights: never for a
    // task that acts for another user.
    if (IsServiceBuild() && m_task->uOwnerUid) {
        AppLogPrintf(u"Add-on library refused (the task acts for user %u): %s.-%s", m_task->uOwnerUid,
                     m_task->Application.szAddonDLL, m_title);
        return;
    }
    const std::string path = Utf8FromWide(m_task->Application.szAddonDLL);
    // Checked and loaded through one descriptor, so the file checked is the
    // file loaded.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;   // no library: ignored
    struct stat st {};
    std::string why = "cannot be read";
    if (::fstat(fd, &st) != 0 || !TrustedStat(st, &why)) {
        AppLogPrintf(u"Add-on library refused (%s): %s.-%s", WideFromUtf8(why).c_str(), m_task->Application.szAddonDLL,
                     m_title);
        ::close(fd);
        return;
    }
    // Opening this name makes the loader use the descriptor that was checked, even if the path has
    // since come to name another file. The descriptor must therefore stay open until dlopen
    // returns.
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW makes missing symbols fail here and not in the middle of a run; RTLD_LOCAL keeps
    // the library's names from serving later lookups.
    void* module = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!module) return;
    void* entry = ::dlsym(module, "AddOnInterface");
    if (!entry) {
        ::dlclose(module);
        return;
    }
    m_addonModule = module;
    m_addonEntry = entry;
    tagADDON_PARAM block = {};
    try {
        // The zeroed block asks for the capability bits: 1 for calls after comparing, 2 for calls
        // before actions and 4 for calls after them. If the add-on throws, no item calls are made,
        // but the start and end calls still are.
        m_addonCaps = static_cast<uint32_t>(reinterpret_cast<ADDON_ENTRY>(entry)(&block));
    } catch (...) {
        m_addonCaps = 0;
    }
    AddOnPaths paths;
    // Only the root part of each side is passed, as szPath may hold more than iRootLength
    // characters. Both sides must be set up before this call.
    paths.Set(std::u16string(m_sides[0].szPath, static_cast<size_t>(m_sides[0].iRootLength)),
              std::u16string(m_sides[1].szPath, static_cast<size_t>(m_sides[1].iRootLength)));
    tagADDON_PARAM start = {100, 0, paths.one.data(), paths.two.data(), 0, 0};
    try {
        reinterpret_cast<ADDON_ENTRY>(entry)(&start);
    } catch (...) {
    }
}

void CKestranehroniser::UnloadAddOn()
{
    // Clearing the entry together with the module turns the other add-on calls into no-ops, so
    // AddOnRunEnd has to come before this.
    if (m_addonModule) ::dlclose(m_addonModule);
    m_addonModule = nullptr;
    m_addonEntry = nullptr;
    m_addonCaps = 0;
}

void CKestranehroniser::AddOnRunEnd()
{
    if (!m_addonEntry) return;
    AddOnPaths paths;
    paths.Set(std::u16string(m_sides[0].szPath, static_cast<size_t>(m_sides[0].iRootLength)),
              std::u16string(m_sides[1].szPath, static_cast<size_t>(m_sides[1].iRootLength)));
    tagADDON_PARAM end = {101, 0, paths.one.data(), paths.two.data(), 0, 0};
    try {
        reinterpret_cast<ADDON_ENTRY>(m_addonEntry)(&end);
    } catch (...) {
    }
}

int CKestranehroniser::AddOnAfterCompare(CFileTreeItem* item)
{
    // Returns 1 only when the add-on changed the item's action, and 0 when nothing was asked or
    // the answer was the same.
    if (!m_addonEntry || !(m_addonCaps & 1) || !item || !(item->action & kAddonActionMask)) return 0;
    AddOnPaths paths;
    paths.Set(ItemPath(1, item), ItemPath(2, item));
    tagADDON_PARAM block = {1, static_cast<int32_t>(item->action & kAddonActionMask), paths.one.data(),
                            paths.two.data(), 0, 0};
    const uint32_t before = block.action;
    reinterpret_cast<ADDON_ENTRY>(m_addonEntry)(&block);
    const uint32_t answer = static_cast<uint32_t>(block.action);
    if (answer == before) return 0;
    // An answer of 0 takes the item out of the run: the whole action is cleared, including bits
    // the add-on never saw, and the item is no longer selected.
    if (answer == 0) {
        item->action = 0;
        item->marks &= static_cast<uint8_t>(~ITEM_MARK_SELECTED);
        return 1;
    }
    // The backup bits belong to the old direction, so they are dropped and set again for the side
    // that will now be overwritten or deleted. An item bound for side 2 with BACKUP_2 and answered
    // with TO_1 ends with TO_1 and BACKUP_1.
    item->action = (item->action & ~(kAddonActionMask | ITEM_ACTION_BACKUP_1 | ITEM_ACTION_BACKUP_2)) | answer;
    if (answer & (ITEM_ACTION_TO_2 | ITEM_ACTION_DELETE_2)) item->action |= ITEM_ACTION_BACKUP_2;
    else if (answer & (ITEM_ACTION_TO_1 | ITEM_ACTION_DELETE_1)) item->action |= ITEM_ACTION_BACKUP_1;
    return 1;
}

// The add-on hears each action before and after; its path buffers are
// its own copies (the action works from the tree, not from them).
void CKestranehroniser::AddOnBeforeAction(tagSIDE_CONTEXT* const* sides, CFileTreeItem* item, uint32_t action)
{
    (void)sides;
    if (!m_addonEntry || !(m_addonCaps & 2) || !(action & kAddonActionMask)) return;
    AddOnPaths paths;
    paths.Set(ItemPath(1, item), ItemPath(2, item));
    tagADDON_PARAM block = {2, static_cast<int32_t>(action & kAddonActionMask), paths.one.data(), paths.two.data(), 0, 0};
    reinterpret_cast<ADDON_ENTRY>(m_addonEntry)(&block);
}

void CKestranehroniser::AddOnAfterAction(tagSIDE_CONTEXT* const* sides, CFileTreeItem* item, uint32_t action,
                                         int32_t result)
{
    (void)sides;
    // Bit 4 counts only together with bit 2: capabilities 6 or 7 bring both calls, while 4 or 5
    // bring neither.
    if (!m_addonEntry || !(m_addonCaps & 4) || !(m_addonCaps & 2) || !(action & kAddonActionMask)) return;
    AddOnPaths paths;
    paths.Set(ItemPath(1, item), ItemPath(2, item));
    // A failed verification (-11) is no success.
    const int success = result == 0 || result == -1 || result == -7 || result == -8 || result == -12;
    tagADDON_PARAM block = {4, static_cast<int32_t>(action & kAddonActionMask), paths.one.data(), paths.two.data(),
                            success, 0};
    reinterpret_cast<ADDON_ENTRY>(m_addonEntry)(&block);
}
