// Side set-up of a run: the side contexts get their roots, types and
// separators, the filter and the password are made ready, one file system
// per side comes from the factory, the time tolerance is decided, the
// sides' readiness is checked and missing roots are made.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/CryptFileName.h"
#include "filesys/TempFileMngr.h"
#include "foundation/CErrorMessage.h"
#include "foundation/Calendar.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "foundation/SafeText.h"
#include "ResourceIds.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

static CRYPT_PASSWORD_PROMPT g_passwordPrompt;

void SetCryptPasswordPrompt(CRYPT_PASSWORD_PROMPT prompt) { g_passwordPrompt = prompt; }

CRYPT_PASSWORD_PROMPT GetCryptPasswordPrompt() { return g_passwordPrompt; }

constexpr uint64_t kSecond = 10000000;   // 100-ns units
constexpr DWORD kNameRuleBit = 0x100;
constexpr DWORD kSideMaskWebDav = SIDE_WEBDAV | SIDE_ANDROID;

static std::u16string LoadText(UINT id)
{
    WCHAR text[512] = {};
    AfxLoadString(id, text, 512);
    return text;
}

// Never optimised away: the buffer held a password.
static void WipeText(WCHAR* text, int size)
{
    volatile WCHAR* p = text;
    for (int i = 0; i < size; ++i) p[i] = 0;
}

static tagSYNC_SIDE& TaskSide(tagSYNC_ITEM* task, int index)
{
    return index == 0 ? task->General.Side1 : index == 1 ? task->General.Side2 : task->Backup.SideB;
}

static bool HasAngleBrackets(const WCHAR* text) { return WcsChr(text, u'<') || WcsChr(text, u'>'); }

// The file-system name in "label,file system,SERIAL".
static std::u16string FileSystemNameOf(const WCHAR* identity)
{
    const std::u16string text = identity;
    const size_t serial = text.rfind(u',');
    if (serial == std::u16string::npos || serial == 0) return u"";
    const size_t start = text.rfind(u',', serial - 1);
    return start == std::u16string::npos ? u"" : text.substr(start + 1, serial - start - 1);
}

// File systems that keep exact modification times: a side on one of them
// compares as an NTFS side does (the FAT row and the catch-all row are for
// the coarser ones).
static bool KeepsExactTimes(const std::u16string& fileSystem)
{
    static constexpr const char16_t* kExact[] = {u"NTFS", u"ext2", u"ext3", u"ext4", u"xfs", u"btrfs",
                                                 u"tmpfs", u"zfs", u"f2fs", u"overlay", u"jfs", u"bcachefs"};
    for (const char16_t* name : kExact)
        if (WcsICmp(fileSystem.c_str(), name) == 0) return true;
    return false;
}

// Volume identity of a local path: 0 not identified, 1 NTFS-like, 2 FAT,
// 3 any other file system.
static int LocalVolumeClass(const WCHAR* path)
{
    WCHAR identity[MAX_PATH + 64];
    WCHAR root[MAX_PATH];
    int kind = 0;
    if (!path || !*path || !GetVolumeIdentity(path, identity, MAX_PATH + 64, root, &kind)) return 0;
    if (kind == 2) return 2;
    return kind == 1 || KeepsExactTimes(FileSystemNameOf(identity)) ? 1 : 3;
}

// The parts of a path with "." dropped and ".." taking back the part
// before it (never above the first).
static std::vector<std::u16string> PathParts(std::u16string_view path)
{
    std::vector<std::u16string> parts;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        const std::u16string part(path.substr(at, end - at));
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts;
}

// A local root as the kernel reaches it: links and ".." resolved along the
// part that exists, the rest (a root the run would make) taken as written.
static bool ResolvedLocalParts(const WCHAR* root, std::vector<std::u16string>& parts)
{
    std::string native;
    if (NativePathFromWide(root, native) != 0 || native.empty()) return false;
    if (native[0] != '/') {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here)) return false;
        native = std::string(here) + "/" + native;
    }
    // The nearest ancestor that exists; ".." past a link is the kernel's.
    std::string rest;
    std::string existing = native;
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(existing.c_str(), resolved)) {
            existing = resolved;
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
        const size_t slash = existing.rfind('/');
        if (slash == std::string::npos || existing == "/") return false;
        rest = existing.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
        existing.resize(slash ? slash : 1);
    }
    parts = PathParts(WidePathFromNative(existing + "/" + rest));
    return true;
}

// Why the two sides cannot run together: one root is the other, or lies
// inside it (a mirror would then delete the source through the target, or
// copy a folder into itself). Empty when they are apart.
static std::u16string NestedRootsText(const tagSYNC_ITEM* t)
{
    const tagSYNC_SIDE& a = t->General.Side1;
    const tagSYNC_SIDE& b = t->General.Side2;
    const DWORD opt = t->Encryption.dwEncryptOpt;
    // In-place encryption works on one folder through two file systems.
    if (!a.szFolder[0] || !b.szFolder[0] || opt == ENCRYPT_IN_PLACE || opt == DECRYPT_IN_PLACE) return {};
    if (a.dwFileSys != b.dwFileSys || a.dwFileSys == SIDE_ZIP || IsMailStoreSideKind(a.dwFileSys)) return {};
    std::vector<std::u16string> p1, p2;
    bool exact = true;
    if (a.dwFileSys == SIDE_LOCAL) {
        if (!ResolvedLocalParts(a.szRootPath, p1) || !ResolvedLocalParts(b.szRootPath, p2)) return {};
    } else {
        // Another kind: the same account or server, then the texts.
        if (a.CompareLocation(b) == -2) return {};
        p1 = PathParts(a.szRootPath);
        p2 = PathParts(b.szRootPath);
        exact = a.dwFileSys != SIDE_SHARE;
    }
    const size_t n = std::min(p1.size(), p2.size());
    for (size_t i = 0; i < n; ++i)
        if (exact ? p1[i] != p2[i] : WcsICmp(p1[i].c_str(), p2[i].c_str()) != 0) return {};
    const char16_t* how = p1.size() == p2.size()    ? u"Folder1 and Folder2 are the same folder"
                          : p1.size() < p2.size()   ? u"Folder2 lies inside Folder1"
                                                    : u"Folder1 lies inside Folder2";
    return std::u16string(how) + u"; the task does not run[" + a.szFolder + u"," + b.szFolder + u"]";
}

// The name part of a volume identity ("label,file system,SERIAL"): a
// label, or the mount point of a volume without one.
static std::u16string VolumeNameOf(const WCHAR* identity)
{
    const std::u16string text = identity;
    return text.substr(0, text.find(u','));
}

// Why a side recorded on a removable or network volume cannot run: that
// volume is not mounted, so its mount point is a plain (often empty)
// folder of another volume; a mirror from it would delete the other side,
// a copy to it would fill the wrong disk. Empty when every such side is on
// its volume.
static std::u16string UnmountedSideText(const tagSYNC_ITEM* t)
{
    const int count = t->Backup.bBackup ? 3 : 2;
    for (int i = 0; i < count; ++i) {
        const tagSYNC_SIDE& side = TaskSide(const_cast<tagSYNC_ITEM*>(t), i);
        if (!side.szDevice[0] || !side.szRootPath[0] || !IsLocalOrShareSideKind(side.dwFileSys)) continue;
        if (side.szRootPath[0] == u'\\' && side.szRootPath[1] == u'\\') continue;   // a share names its server
        if (WcsNICmp(side.szRootPath, u"smb://", 6) == 0) continue;
        const std::u16string recorded = VolumeNameOf(side.szDevice);
        WCHAR identity[MAX_PATH + 64];
        WCHAR root[MAX_PATH];
        if (GetVolumeIdentity(side.szRootPath, identity, MAX_PATH + 64, root, nullptr) &&
            VolumeNameOf(identity) == recorded)
            continue;
        return u"The folder [" + std::u16string(side.szFolder) + u"] lies on [" + recorded +
               u"], which is not mounted; the task does not run";
    }
    return {};
}

// Whether a side keeps apart names that differ only in case: a local
// folder on a file system that does (not FAT, exFAT or NTFS, nor a
// case-folding folder), or an object store, whose keys are exact. Shares,
// servers and cloud drives may fold case: they count as folding, so that
// two names of the other side meet there as a conflict, never as one file
// written over the other.
static bool SideTellsCase(const tagSIDE_CONTEXT& c, DWORD type, bool encodedNames)
{
    if (encodedNames) return false;
    if (type & SIDE_MASK_OBJECT_STORE) return true;
    if (type != SIDE_LOCAL || !c.szPath[0]) return false;
    DWORD flags = 0;
    return GetVolumeInformationW(c.szPath, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_CASE_SENSITIVE_SEARCH);
}

void CKestranehroniser::AssignSourceTarget()
{
    // The run's own direction, so that the second set-up of a run (before
    // execution) keeps a 2-to-1 run reversed.
    if (GetRunDirection() == DIRECTION_2_TO_1) {
        m_source = &m_sides[1];
        m_target = &m_sides[0];
        m_reversed = 1;
        m_direction = 0;
        return;
    }
    m_source = &m_sides[0];
    m_target = &m_sides[1];
    m_reversed = 0;
}

// The context's file system, disconnected, and its own reference on the
// primary one when that is another object (under a layer stack).
static void ReleaseSideFileSystems(tagSIDE_CONTEXT* side)
{
    if (side->pFileSys) {
        side->pFileSys->Disconnect();
        side->pFileSys->Release();
    }
    if (side->pPrimary && side->pPrimary != side->pFileSys) side->pPrimary->Release();
    side->pFileSys = nullptr;
    side->pPrimary = nullptr;
}

void CKestranehroniser::CloseFileSystems()
{
    // The workers' file systems go with their threads, before the engine's.
    StopWorkers(1);
    UnloadAddOn();
    // Abort reaches the sides' file systems from another thread under this lock.
    EnterCriticalSection(&m_workerLock);
    for (tagSIDE_CONTEXT& side : m_sides) ReleaseSideFileSystems(&side);
    LeaveCriticalSection(&m_workerLock);
    for (CSyncFileSys*& layer : m_nameLayers) layer = nullptr;   // held by the contexts' stacks
    if (m_zipBackup) m_zipBackup->Release();
    m_zipBackup = nullptr;
    m_tree.RemoveAll();
}

// The hint and password of an encrypting run: the task's, else asked for.
// 1 to go on; 0 ends the set-up with the run error set.
int CKestranehroniser::AskPassword()
{
    tagSYNC_ENCRYPTION& e = m_task->Encryption;
    const bool crypt = (e.dwEncryptOpt >= 1 && e.dwEncryptOpt <= 4) || m_task->Backup.bEncryptBackup;
    if (!crypt) return 1;
    if (!m_cryptHint[0]) SafeCopyW(m_cryptHint, e.szCryptDes, 64);
    if (!m_cryptPassword[0]) SafeCopyW(m_cryptPassword, e.szCryptPassword, 64);
    if (e.bRememberPassword || m_cryptPassword[0]) return 1;
    if (!g_passwordPrompt) {
        SetTaskErrorId(IDS_CRYPT_BAD_PASSWORD, 0, 1);
        AppLogPrintf(u"Invalid password.-%s", m_title);
        return 0;
    }
    const int direction = GetRunDirection();
    const bool askNew = (e.dwEncryptOpt == 1 && direction != DIRECTION_1_TO_2) ||
                        (e.dwEncryptOpt == 2 && direction != DIRECTION_2_TO_1) || e.dwEncryptOpt == 3;
    if (g_passwordPrompt(m_task, askNew ? 1 : 0, m_cryptHint, 64, m_cryptPassword, 64) != IDOK) {
        WipeText(m_cryptPassword, 64);
        SetTaskErrorId(IDS_CANCELED, 0, 1);
        return 0;
    }
    return 1;
}

int CKestranehroniser::InitFileSystems(int full)
{
    tagSYNC_ITEM* const t = m_task;
    int result = 1;
    t->nProgress = 0;
    if (!full) {
        t->nPhase0 = 0;
        t->nPhase1 = -1;
        t->nPhase2 = 0;
        t->nPhase3 = 0;
    }
    t->nRetryRound = 0;

    // The start of the time-range filter.
    m_rangeStart = 0;
    if (t->Filter.bDesignatedTimeRange) {
        if (t->Filter.iTimeType2 == TIMEFILTER_SINCE_LAST_SYNC) {
            const uint64_t last = (static_cast<uint64_t>(t->ftLast.dwHighDateTime) << 32) | t->ftLast.dwLowDateTime;
            m_rangeStart = last <= 1 ? 0 : last;
        } else if (t->Filter.iTimeType2 == TIMEFILTER_PAST) {
            SYSTEMTIME utc;
            GetSystemTime(&utc);
            double start = SystemTimeToDate(utc);
            if (t->Filter.wPastMins == 0) start = static_cast<double>(static_cast<int64_t>(start));
            start -= t->Filter.wPastDays + t->Filter.wPastMins / 1440.0;
            SYSTEMTIME from;
            DateToSystemTime(start, &from);
            FILETIME ft;
            if (SystemTimeToFileTime(&from, &ft))
                m_rangeStart = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        }
    }

    if (!m_errorTable) m_errorTable = NewErrorMessage();
    if (full) SetTaskError(0, 1);

    if (full) {
        tagSYNC_SIDE& s1 = t->General.Side1;
        tagSYNC_SIDE& s2 = t->General.Side2;
        if (HasAngleBrackets(s1.szFolder) || HasAngleBrackets(s2.szFolder) || !s1.szRootPath[0] ||
            (s2.szFolder[0] && !s2.szRootPath[0]))
            t->General.ResolveRootPaths();
        const DWORD opt = t->Encryption.dwEncryptOpt;
        if ((opt == ENCRYPT_IN_PLACE || opt == DECRYPT_IN_PLACE) && !s2.szRootPath[0]) {
            SafeCopyW(s2.szRootPath, s1.szRootPath, kSideRootSize);
            s2.iRootLength = s1.iRootLength;
        }
        const int count = t->Backup.bBackup ? 3 : 2;
        for (int i = 0; i < count; ++i) {
            tagSYNC_SIDE& side = TaskSide(t, i);
            if (i == 2 && !side.szRootPath[0]) side.ResolveRootPath();
            tagSIDE_CONTEXT& c = m_sides[i];
            c.dwSideType = side.dwFileSys;
            SafeCopyW(c.szPath, side.szRootPath, kSidePathSize);
            c.iRootLength = i == 2 ? static_cast<int32_t>(WcsLen(c.szPath)) : side.iRootLength;
            if (IsLocalOrShareSideKind(side.dwFileSys) && c.szPath[0]) m_linkGuards[i].SetRoot(c.szPath);
        }
        // Backups of this run go into its version folder.
        BuildBackupFolderName();
    }
    for (int i = 0; i < 3; ++i) {
        tagSIDE_CONTEXT& c = m_sides[i];
        if (c.dwSideType == SIDE_LOCAL && c.szPath[0]) MappedDriveToUnc(c.szPath, kSideRootSize);
    }

    AssignSourceTarget();

    if (full) {
        std::u16string nested = UnmountedSideText(t);
        if (nested.empty()) nested = NestedRootsText(t);
        if (!nested.empty()) {
            // Before any file system is made: nothing is listed or made.
            SetTaskError(m_errorTable ? m_errorTable->AddText(nested.c_str()) : ERROR_INVALID_PARAMETER, 1);
            AppLogWrite(nested.c_str());
            m_setupResult = 0;
            return 0;
        }
    }

    if (full) {
        WCHAR types[520];
        SplitLabeledPath(t->Filter.szTypes, nullptr, types);
        for (WCHAR* p = types; *p; ++p) *p = WcsToUpperChar(*p);
        SafeCopyW(m_filterTypes, types, 520);
        m_filter.Parse(m_filterTypes);
        m_singlePattern = 0;
        if (!t->Filter.bExclude && !t->Filter.bIncludeDir) {
            const WCHAR* semicolon = WcsChr(m_filterTypes, u';');
            const bool single = !semicolon || (WcsChr(semicolon + 1, u';') == nullptr && semicolon[1] == 0);
            if (single) {
                m_singlePattern = 1;
                if (semicolon) m_filterTypes[semicolon - m_filterTypes] = 0;
            }
        }
    }
    WCHAR noCompress[520];
    SplitLabeledPath(t->Encryption.szNoCompressTypes, nullptr, noCompress);
    for (WCHAR* p = noCompress; *p; ++p) *p = WcsToUpperChar(*p);
    SafeCopyW(m_noCompressTypes, noCompress, 520);

    if (!AskPassword()) {
        m_setupResult = 0;
        return 0;
    }

    const DWORD code = CreateFileSystem(0, &m_sides[0], &m_sides[1], &m_sides[2]);
    m_runError = code;
    if (code) result = 0;

    CheckSidesReady(result);
    if (full && m_tree.GetCount() == 0) {
        // Names compare exactly only when both sides tell case apart; the
        // order of a tree is fixed once it holds items.
        bool exact = true;
        for (int i = 0; i < 2 && exact; ++i) {
            const tagSYNC_SIDE& side = TaskSide(t, i);
            if (i == 1 && !side.szFolder[0]) continue;
            exact = SideTellsCase(m_sides[i], side.dwFileSys, m_encryptedSide == i + 1 && m_nameEncryptFlags != 0);
        }
        const int mode = m_tree.GetCompareMode() & ~kTreeCompareExactCase;
        m_tree.SetCompareMode(exact ? mode | kTreeCompareExactCase : mode);
    }
    MakeRootFolders(full);
    FinishSidePaths();
    if (full && result) LoadAddOn();

    if (!m_sides[0].pFileSys || (t->General.Side2.szFolder[0] && !m_sides[1].pFileSys)) result = 0;
    if (t->Backup.bBackup && !m_backupTarget[0]) {
        // Without a backup folder the versions would be written below the
        // process's current folder.
        const std::u16string text = u"The backup folder is not set.";
        SetTaskError(m_errorTable ? m_errorTable->AddText(text.c_str()) : ERROR_PATH_NOT_FOUND, 1);
        AppLogPrintf(u"%s-%s", text.c_str(), m_title);
        result = 0;
    }
    m_setupResult = result;
    return result;
}

// Readiness and time tolerance of the two sides (the larger tolerance
// wins); a side that is not ready ends the run.
void CKestranehroniser::CheckSidesReady(int& result)
{
    tagSYNC_ITEM* const t = m_task;
    uint64_t tolerance[2] = {15 * kSecond, 15 * kSecond};
    bool ready[2] = {true, true};
    bool amazon = false;
    for (int i = 0; i < 2; ++i) {
        tagSYNC_SIDE& side = TaskSide(t, i);
        if (!side.szFolder[0]) continue;
        tagSIDE_CONTEXT& c = m_sides[i];
        const DWORD type = side.dwFileSys;
        CSyncFileSys* fs = c.pFileSys;
        const bool exactTimes = fs && fs->CanSetFileTime() && fs->ListHasExactTimes();
        if (type == SIDE_LOCAL) {
            const int volume = LocalVolumeClass(c.szPath);
            ready[i] = volume != 0;
            if (volume == 1) tolerance[i] = 2 * kSecond;
            if (volume == 2) {
                tolerance[i] = 4 * kSecond;
                c.dwKind |= SIDE_CONTEXT_FAT;
            }
            // A volume that keeps exact times needs no more than its own
            // step: a same-size edit a second after a copy is an edit.
            const uint64_t step = volume && volume != 2 ? GetVolumeTimeResolution(c.szPath) : 0;
            if (step) tolerance[i] = step;
        } else if (type == SIDE_SHARE) {
            ready[i] = LocalVolumeClass(c.szPath) != 0;
        } else if (IsMailStoreSideKind(type)) {
            tolerance[i] = kSecond / 2;
        } else if (type & SIDE_MASK_FTP) {
            tolerance[i] = exactTimes ? 4 * kSecond : 60 * kSecond;
        } else if (type == SIDE_ZIP) {
            std::u16string folder = side.szRootPath;
            const size_t cut = folder.find_last_of(u"\\/");
            folder.resize(cut == std::u16string::npos ? 0 : cut + 1);
            ready[i] = LocalVolumeClass(folder.c_str()) != 0;
            tolerance[i] = 3 * kSecond;
        } else if (type & (SIDE_S3 | SIDE_GOOGLE_STORAGE | SIDE_RACKSPACE | SIDE_DROPBOX)) {
        } else if (type & (SIDE_AZURE | SIDE_GOOGLE_DRIVE | SIDE_ONEDRIVE | SIDE_ONEDRIVE_BUSINESS | SIDE_WEB_DOWNLOAD)) {
            tolerance[i] = 3 * kSecond;
        } else if (type & kSideMaskWebDav) {
            tolerance[i] = exactTimes ? 3 * kSecond : 60 * kSecond;
        } else {
            amazon = amazon || (type & SIDE_AMAZON_DRIVE);
            ready[i] = LocalVolumeClass(side.szRootPath) != 0;
            if (!ready[i] && t->bServiceTask && (t->General.Side1.dwFileSys == SIDE_SHARE ||
                                                 t->General.Side2.dwFileSys == SIDE_SHARE))
                AppLogWrite(LoadText(IDS_SERVICE_SHARE_HINT).c_str());
        }
    }
    SetTimeTolerance(tolerance[0], tolerance[1]);
    if (ready[0] && ready[1]) return;

    result = 0;
    std::u16string text = LoadText(amazon ? IDS_AMAZON_DRIVE_GONE : IDS_DRIVE_NOT_READY) + u"[";
    if (!ready[0]) text += t->General.Side1.szFolder;
    if (!ready[0] && !ready[1]) text += u",";
    if (!ready[1]) text += t->General.Side2.szFolder;
    text += u"]";
    if (m_errorTable) SetTaskError(m_errorTable->AddText(text.c_str()), 1);
    AppLogWrite(text.c_str());
    if (amazon)
        SetTaskErrorId(IDS_AMAZON_DRIVE_GONE, 0, 1);
    else
        SetTaskError(ERROR_NOT_READY, 1);
}

void CKestranehroniser::SetTimeTolerance(uint64_t side1, uint64_t side2)
{
    m_sideTolerance[0] = side1;
    m_sideTolerance[1] = side2;
    m_timeTolerance = std::max(side1, side2);
}

// Missing roots of the sides the run writes are made (never on object
// stores, never a remote "/"). A both-ways run makes them only before
// executing: a root gone since the last run (an unmounted disk) must list
// as missing, not as a new empty folder whose "deletions" reach the other
// side.
void CKestranehroniser::MakeRootFolders(int full)
{
    tagSYNC_ITEM* const t = m_task;
    const int direction = GetRunDirection();
    for (int i = 0; i < 2; ++i) {
        tagSIDE_CONTEXT& c = m_sides[i];
        const DWORD type = TaskSide(t, i).dwFileSys;
        if (!c.pFileSys || (type & SIDE_MASK_OBJECT_STORE)) continue;
        if ((i == 0 && direction == DIRECTION_1_TO_2) || (i == 1 && direction == DIRECTION_2_TO_1)) continue;
        if (IsRemoteSideKind(type) && WcsCmp(c.szPath, u"/") == 0) continue;
        const bool encrypted = m_encryptedSide == i + 1 && m_nameEncryptFlags != 0;
        if (encrypted || m_raidSide == i)
            c.pFileSys->MakeFolderTree(c.szPath, type != SIDE_ZIP, 0, 1);
        else if ((!full || direction != DIRECTION_BOTH) &&
                 c.pFileSys->QueryFileInfo(c.szPath, nullptr, nullptr, nullptr, nullptr) == 0)
            c.pFileSys->MakeFolderTree(c.szPath, type != SIDE_ZIP, 0, 1);
    }
    if (!t->Backup.bBackup) return;
    m_sameStore[0] = t->General.Side1.CompareLocation(t->Backup.SideB) != -2;
    m_sameStore[1] = t->General.Side2.CompareLocation(t->Backup.SideB) != -2;
    // The backup target is made before execution; the scan makes only a
    // zip backup's one-character target.
    tagSIDE_CONTEXT& backup = m_sides[2];
    if (!backup.pFileSys || !backup.szPath[0]) return;
    const bool single = backup.szPath[1] == 0 && backup.szPath[0] != u'\\' && backup.szPath[0] != u'/';
    if (!full || (t->Backup.bZipBackup && single))
        backup.pFileSys->MakeFolderTree(backup.szPath, static_cast<int>(t->Backup.bZipBackup), 0, 0);
}

// The paths as the walks use them: a zip side's root inside its archive,
// long-path prefixes on NTFS, '/' on a remote backup side.
void CKestranehroniser::FinishSidePaths()
{
    tagSYNC_ITEM* const t = m_task;
    m_sameStore[2] = t->General.Side1.CompareLocation(t->General.Side2) != -2;
    for (int i = 0; i < 3; ++i) {
        tagSIDE_CONTEXT& c = m_sides[i];
        const DWORD type = TaskSide(t, i).dwFileSys;
        // A zipped backup's context is the root inside its archive.
        if (i == 2 && (!t->Backup.bBackup || t->Backup.bZipBackup)) continue;
        if (type == SIDE_ZIP && i < 2) {
            SafeCopyW(c.szPath, u"\\", kSidePathSize);
        } else if (type == SIDE_LOCAL && c.szPath[0] && LocalVolumeClass(c.szPath) == 1 && !WcsChr(c.szPath, u'?') &&
                   !WcsChr(c.szPath, u'|')) {
            AddLongPathPrefix(c.szPath, kSideRootSize);
        } else if (i == 2 && IsRemoteSideKind(type)) {
            for (WCHAR* p = c.szPath; *p; ++p)
                if (*p == u'\\') *p = u'/';
        }
        c.iRootLength = static_cast<int32_t>(WcsLen(c.szPath));
    }
}

// The bit-8 rule: names on FTP, WebDAV, web download and FAT sides need the
// name store, and the name root is then known.
void CKestranehroniser::ApplyFatNameRule()
{
    if (!m_nameEncryptFlags) return;
    m_nameEncryptFlags |= kNameRuleBit;
    m_nameRootKnown = 1;
}

void CKestranehroniser::WriteBackNameFlags()
{
    if (m_task->Encryption.bEncryptName == m_nameEncryptFlags) return;
    m_task->Encryption.bEncryptName = m_nameEncryptFlags;
    if (m_taskMngr) m_taskMngr->SetTasksModified(m_task->bServiceTask ? 1 : 0, 1);
}

void CKestranehroniser::NoteTaskSettingsChanged()
{
    if (m_taskMngr) m_taskMngr->SetTasksModified(m_task->bServiceTask ? 1 : 0, 1);
}

static const std::u16string kCryptNotAvailable = u"Encrypted sides are not available in this build.";

CSyncFileSys* NewTaskContentCrypt(const tagCONTENT_CRYPT_ARGS& a, DWORD* code, std::u16string* message)
{
    *code = 0;
    message->clear();
    const tagSIDE_LAYER_FACTORY* layers = GetSideLayers();
    CSyncFileSys* crypt = layers && layers->newContentCrypt
                              ? layers->newContentCrypt(a.task->ExcludeInclude.bIgnoreReparsePoint, a.noCompressTypes)
                              : nullptr;
    if (!crypt) {
        *message = kCryptNotAvailable;
        *code = a.errorTable ? a.errorTable->AddText(message->c_str()) : ENGINE_ERROR_CRYPT_ENGINE;
        return nullptr;
    }
    if (a.title) crypt->SetTaskName(a.title);
    crypt->SetSharedFileMngr(a.sharedFiles);
    crypt->SetErrorTable(a.errorTable);
    crypt->SetEventSink(a.sink, a.cookie);
    CVykPropertyBag settings;
    settings.SetInt("bAsZIP", static_cast<int32_t>(a.task->Encryption.bAsZIP));
    settings.SetInt("bMyCrypt", a.task->Encryption.bAsVYK);
    settings.SetProtectedString("szCryptPassword", a.password);
    settings.SetString("szCryptHint", a.hint);
    settings.SetInt("bEncryptBasicSide", 0);
    if (crypt->LoadSettings(&settings)) return crypt;
    *code = ENGINE_ERROR_CRYPT_ENGINE;
    if (a.errorTable) {
        WCHAR own[512] = {};
        crypt->FormatErrorMessage(crypt->GetLastErrorCode(), own, 512);
        *message = WcsFormat(LoadText(IDS_CRYPT_ENGINE_FAILED).c_str(), own);
        *code = a.errorTable->AddText(message->c_str());
    }
    crypt->Release();
    return nullptr;
}

// The content-encrypting file system with its settings; 0 or the code.
DWORD CKestranehroniser::MakeContentCrypt(int worker, CSyncFileSys** out)
{
    const tagCONTENT_CRYPT_ARGS args{m_task,          m_noCompressTypes, m_cryptPassword, m_cryptHint,
                                     m_errorTable,    &m_sharedFiles,    m_title,         this,
                                     static_cast<uint64_t>(worker)};
    DWORD code = 0;
    std::u16string message;
    *out = NewTaskContentCrypt(args, &code, &message);
    if (*out) return 0;
    SetTaskError(code, worker == 0);
    if (message == kCryptNotAvailable) {
        AppLogPrintf(u"%s-%s", message.c_str(), m_title);
        return code;
    }
    if (!message.empty()) AppLogPrintf(u"%s.-%s", message.c_str(), m_title);
    AppLogPrintf(u"Failed create encyption engine.-%s", m_title);
    return code;
}

// One side's file system from its kind; the context gets it. 0 or the
// failure code.
DWORD CKestranehroniser::MakeSideFileSystem(int worker, int index, tagSIDE_CONTEXT* c)
{
    tagSYNC_SIDE& side = TaskSide(m_task, index);
    const DWORD type = index == 2 ? m_task->Backup.FileSysKind() : side.dwFileSys;
    c->nCounters[0] = 1;
    c->nCounters[1] = 0;
    c->nCounters[2] = 0;
    c->bKeepTimes = 0;

    if (type & SIDE_AMAZON_DRIVE) {
        AppLogPrintf(u"%s (%s)", LoadText(IDS_AMAZON_DRIVE_GONE).c_str(), u"AmazonDrive");
        SetTaskError(ENGINE_ERROR_AMAZON_DRIVE, worker == 0);
        return ENGINE_ERROR_AMAZON_DRIVE;
    }

    const tagSIDE_KIND_ENTRY* entry = nullptr;
    const SIDE_KIND_LOOKUP found = FindSideKind(type, &entry);
    if (found != SIDE_KIND_LOOKUP::Found) {
        const std::u16string text = found == SIDE_KIND_LOOKUP::Unknown
                                        ? WcsFormat(u"Unknown side type 0x%08X.", type)
                                        : WcsFormat(u"%s sides are not available in this build.", GetSideKindName(type));
        const DWORD code = m_errorTable ? m_errorTable->AddText(text.c_str()) : ERROR_NOT_SUPPORTED;
        SetTaskError(code, worker == 0);
        AppLogPrintf(u"%s-%s", text.c_str(), m_title);
        return code;
    }

    const bool encryptedSide = index < 2 ? m_encryptedSide == index + 1
                                         : m_task->Backup.bEncryptBackup && !m_task->Backup.bZipBackup;
    if (index == 2 && type == SIDE_ZIP && m_zipBackup) {
        // One archive for the run: every later set takes the same object
        // (a worker's set holds no reference of its own).
        if (worker == 0) m_zipBackup->AddRef();
        c->pPrimary = m_zipBackup;
        c->dwKind = entry->kindCode;
        c->szSeparator[0] = m_zipBackup->GetPathSeparator();
        c->szSeparator[1] = 0;
        c->pFileSys = m_zipBackup;
        return 0;
    }
    CSyncFileSys* fs = nullptr;
    bool isCrypt = false;
    if (type == SIDE_LOCAL && encryptedSide && c->pFileSys && (c->pFileSys->GetFileSysType() & FILESYS_ENCRYPTED)) {
        // The content encryption made for this side serves it directly.
        fs = c->pFileSys;
        isCrypt = true;
        c->dwKind = FILESYS_ENCRYPTED;
    } else {
        const tagSIDE_FACTORY_ARGS args{this, m_task, index, worker, c, &side};
        fs = entry->construct(args);
        if (!fs) {
            SetTaskError(ENGINE_ERROR_NO_MEMORY, worker == 0);
            AppLogPrintf(u"Memory failed.-%s", m_title);
            return ENGINE_ERROR_NO_MEMORY;
        }
        fs->SetTaskName(m_title);
        fs->SetSharedFileMngr(&m_sharedFiles);
        fs->SetErrorTable(m_errorTable);
        fs->SetEventSink(this, static_cast<uint64_t>(worker));
        CVykPropertyBag settings(side.Property);
        if (entry->prepare) entry->prepare(fs, args, &settings);
        if (entry->nameRule) ApplyFatNameRule();
        if (!fs->LoadSettings(&settings)) {
            const DWORD code = fs->GetLastErrorCode() ? fs->GetLastErrorCode() : ERROR_NOT_READY;
            SetTaskError(code, worker == 0);
            if (type == SIDE_SHARE) {
                AppLogWrite(WcsFormat(LoadText(IDS_CONNECT_FAILED).c_str(), m_title).c_str());
            } else if (entry->failureFormat) {
                AppLogPrintf(entry->failureFormat, m_title);
            } else {
                AppLogPrintf(u"Failed to initilize %s.-%s", entry->name, m_title);
            }
            fs->Release();
            return code;
        }
        if (entry->loaded) entry->loaded(fs, args);
        c->dwKind = entry->kindCode;
        if (IsLocalOrShareSideKind(type) && LocalVolumeClass(c->szPath) == 2) {
            c->dwKind |= SIDE_CONTEXT_FAT;
            ApplyFatNameRule();
        }
    }

    if (worker == 0) {
        c->pPrimary = fs;
        if (index == 2 && type == SIDE_ZIP && !encryptedSide) {
            fs->AddRef();
            m_zipBackup = fs;
        }
    } else {
        tagSIDE_CONTEXT& own = m_sides[index];
        if (own.pPrimary && own.pPrimary != fs) fs->CopyStateFrom(own.pPrimary);
    }
    c->szSeparator[0] = fs->GetPathSeparator();
    c->szSeparator[1] = 0;
    if (m_task->CopyOptions.iPriority) fs->SetPriority(TaskPriorityToThreadPriority(static_cast<int>(m_task->CopyOptions.iPriority)));

    if (encryptedSide && !isCrypt && c->pFileSys) {
        // The content encryption over the side's own file system.
        const tagSIDE_LAYER_FACTORY* layers = GetSideLayers();
        CSyncFileSys* stack = layers && layers->newLayerStack ? layers->newLayerStack(c->pFileSys, fs) : nullptr;
        if (!stack) {
            SetTaskError(ENGINE_ERROR_NO_MEMORY, worker == 0);
            AppLogPrintf(u"Memory failed.-%s", m_title);
            fs->Release();
            return ENGINE_ERROR_NO_MEMORY;
        }
        stack->SetTaskName(m_title);
        stack->SetSharedFileMngr(&m_sharedFiles);
        stack->SetErrorTable(m_errorTable);
        // The stack took over the references it was given; the context
        // keeps one of its own on the side's file system.
        if (worker == 0) {
            fs->AddRef();
            c->pPrimary = fs;
        }
        fs = stack;
    }
    c->pFileSys = fs;
    return 0;
}

DWORD CKestranehroniser::CreateFileSystem(int worker, tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2,
                                          tagSIDE_CONTEXT* backup)
{
    tagSYNC_ITEM* const t = m_task;
    DWORD failure = 0;
    // A worker's set changes nothing of the engine's own run state.
    if (worker == 0) {
        SetTaskError(0, 1);
        SetupTempFolder();
        const DWORD opt = t->Encryption.dwEncryptOpt;
        m_encryptedSide = opt == 1 || opt == 4 ? 1 : opt == 2 || opt == 3 ? 2 : 0;
        m_nameEncryptFlags = t->Encryption.bEncryptName;
        m_nameCipherMode = t->Encryption.bAsVYK;
    }
    side1->bEncryptedNames = m_encryptedSide == 1 && t->Encryption.bEncryptName != 0;
    side2->bEncryptedNames = m_encryptedSide == 2 && t->Encryption.bEncryptName != 0;
    backup->bEncryptedNames = t->Backup.bEncryptBackup && t->Encryption.bEncryptName != 0;

    tagSIDE_CONTEXT* contexts[3] = {side1, side2, backup};
    // A set made earlier (the scan's, before the execution's) goes first.
    for (tagSIDE_CONTEXT* c : contexts) ReleaseSideFileSystems(c);
    if (worker == 0) ++m_sideGeneration;
    if (m_encryptedSide) {
        CSyncFileSys* crypt = nullptr;
        if (DWORD code = MakeContentCrypt(worker, &crypt)) failure = code;
        contexts[m_encryptedSide - 1]->pFileSys = crypt;
    }
    if (worker == 0 && m_nameEncryptFlags == 1) m_nameEncryptFlags = 2;
    if (t->Backup.bBackup && t->Backup.bEncryptBackup && !t->Backup.bZipBackup) {
        CSyncFileSys* crypt = nullptr;
        if (DWORD code = MakeContentCrypt(worker, &crypt)) failure = code;
        backup->pFileSys = crypt;
    }

    const int count = t->Backup.bBackup ? 3 : 2;
    for (int i = 0; i < count; ++i) {
        if (i == 1 && !t->General.Side2.szFolder[0] && !t->General.Side2.szRootPath[0]) continue;
        const DWORD code = MakeSideFileSystem(worker, i, contexts[i]);
        if (code == ENGINE_ERROR_AMAZON_DRIVE) return code;
        if (code) failure = code;
    }

    // Meta files keep the times a remote side cannot keep itself; both-ways
    // and mirror runs also refine such times per file (the compare).
    if (worker == 0) m_metaFileNeeded = 0;
    if (worker == 0 && (GetRunDirection() == DIRECTION_BOTH || m_options.deleteMode == DELETE_MIRROR)) {
        for (int i = 0; i < 2; ++i) {
            CSyncFileSys* fs = contexts[i]->pFileSys;
            if (fs && IsRemoteSideKind(TaskSide(t, i).dwFileSys) && (!fs->ListHasExactTimes() || !fs->CanSetFileTime()))
                m_metaFileNeeded = 1;
        }
    }

    if (t->Encryption.bEncryptName || t->Encryption.bAsZIP || t->Encryption.iEncryptDecryptOnce) {
        if (DWORD code = MakeNameLayer(worker, contexts)) failure = code;
    }
    if (t->Backup.bBackup && t->Backup.bEncryptBackup && !t->Backup.bZipBackup) {
        if (DWORD code = MakeBackupNameLayer(worker, backup)) failure = code;
    }
    return failure;
}

// "Encrypted names are not available in this build." as the run's error.
DWORD CKestranehroniser::NamesNotAvailable(int worker)
{
    const std::u16string text = u"Encrypted names are not available in this build.";
    const DWORD code = m_errorTable ? m_errorTable->AddText(text.c_str()) : ERROR_NOT_SUPPORTED;
    SetTaskError(code, worker == 0);
    AppLogPrintf(u"%s-%s", text.c_str(), m_title);
    return code;
}

// Decrypting in place: the folder whose names are encrypted is side 1's
// root or the nearest folder above it that holds such names (never the
// server and share part or the first folder level).
void CKestranehroniser::FindNameRoot(std::u16string& root, WCHAR separator)
{
    std::u16string probe = root;
    const size_t floor = [&] {
        const WCHAR* shareEnd = ParseShareRoot(probe.c_str());
        size_t base = shareEnd ? static_cast<size_t>(shareEnd - probe.c_str()) : 0;
        const size_t first = probe.find_first_of(u"\\/", base + 1);
        return first == std::u16string::npos ? probe.size() : first;
    }();
    for (;;) {
        if (CCryptFileName::FolderHasEncryptedNames(probe.c_str(), m_nameCipherMode ? 1 : 0) != 0) {
            root = probe;
            if (root.empty() || (root.back() != u'\\' && root.back() != u'/')) root.push_back(separator);
            m_nameRootKnown = 1;
            return;
        }
        while (!probe.empty() && (probe.back() == u'\\' || probe.back() == u'/')) probe.pop_back();
        const size_t cut = probe.find_last_of(u"\\/");
        if (cut == std::u16string::npos || cut <= floor) return;
        probe.resize(cut);
    }
}

// The name layer over the encrypted side: every stored name there goes
// through the run's name cipher. 0 or the failure code.
DWORD CKestranehroniser::MakeNameLayer(int worker, tagSIDE_CONTEXT* const* contexts)
{
    tagSYNC_ENCRYPTION& e = m_task->Encryption;
    const int index = m_encryptedSide - 1;
    tagSIDE_CONTEXT* side = index >= 0 ? contexts[index] : nullptr;
    std::u16string root = side ? side->szPath : u"";
    const WCHAR separator = side ? side->szSeparator[0] : u'\\';
    if (!root.empty() && root.back() != u'\\' && root.back() != u'/') root.push_back(separator);
    if (e.dwEncryptOpt == ENCRYPT_IN_PLACE && m_nameRootKnown == -1) m_nameRootKnown = 0;
    if (e.dwEncryptOpt == DECRYPT_IN_PLACE && m_nameRootKnown == -1) FindNameRoot(root, separator);
    // Names are encoded only when the task encrypts them, or converts
    // encoded ones back; zip archives alone keep plain names.
    const bool namesEncoded = m_nameEncryptFlags || e.iEncryptDecryptOnce == 2;
    if (!m_nameCiphers[0] && namesEncoded) {
        if (m_nameRootKnown == 1)
            m_nameEncryptFlags |= kNameRuleBit;
        else
            m_nameEncryptFlags &= ~kNameRuleBit;
        WriteBackNameFlags();
        m_nameCiphers[0] = new (std::nothrow) CCryptFileName(m_nameCipherMode ? 1 : 2, m_cryptPassword, root.c_str(),
                                                             separator, static_cast<int>(m_nameEncryptFlags));
    }
    if (!side || !side->pFileSys) return 0;
    const tagSIDE_LAYER_FACTORY* layers = GetSideLayers();
    if (!layers || !layers->newNameLayer) return NamesNotAvailable(worker);
    const bool objectStore = TaskSide(m_task, index).dwFileSys & SIDE_MASK_OBJECT_STORE;
    CSyncFileSys* layer = m_nameCiphers[0] || !namesEncoded
                              ? layers->newNameLayer(m_nameCipherMode, m_nameCiphers[0], e.iEncryptDecryptOnce == 2,
                                                     objectStore ? 0 : 1, static_cast<int>(e.bAsZIP), side->pFileSys)
                              : nullptr;
    if (!layer) {
        SetTaskErrorId(IDS_MEMORY_ALLOCATION_FAILED, worker == 0 ? 1 : 0, worker == 0);
        AppLogWrite(u"Failed to create the file name encryption class.");
        return 0x84D40000u | IDS_MEMORY_ALLOCATION_FAILED;
    }
    layer->SetTaskName(m_title);
    layer->SetSharedFileMngr(&m_sharedFiles);
    layer->SetErrorTable(m_errorTable);
    // The layer took over the side's reference; the primary keeps its own.
    if (side->pPrimary == side->pFileSys) side->pPrimary->AddRef();
    side->pFileSys = layer;
    if (worker == 0) m_nameLayers[0] = layer;
    return 0;
}

// The backup side's name layer, over one backup name cipher per engine.
DWORD CKestranehroniser::MakeBackupNameLayer(int worker, tagSIDE_CONTEXT* backup)
{
    if (!m_task->Encryption.bEncryptName || !backup->pFileSys) return 0;
    if (!m_nameCiphers[1]) {
        const WCHAR separator = m_sides[2].pFileSys ? m_sides[2].pFileSys->GetPathSeparator() : u'\\';
        m_nameCiphers[1] = new (std::nothrow) CCryptFileName(m_nameCipherMode ? 1 : 2, m_cryptPassword, backup->szPath,
                                                             separator, static_cast<int>(m_nameEncryptFlags));
    }
    if (backup->pFileSys->GetFileSysType() & FILESYS_NAME_LAYER) {
        if (worker == 0) m_nameLayers[1] = backup->pFileSys;
        return 0;
    }
    const tagSIDE_LAYER_FACTORY* layers = GetSideLayers();
    if (!layers || !layers->newNameLayer) return NamesNotAvailable(worker);
    CSyncFileSys* layer = m_nameCiphers[1] ? layers->newNameLayer(m_nameCipherMode, m_nameCiphers[1], 0, 0,
                                                                  static_cast<int>(m_task->Encryption.bAsZIP),
                                                                  backup->pFileSys)
                                           : nullptr;
    if (!layer) {
        SetTaskError(ENGINE_ERROR_NO_MEMORY, worker == 0);
        return ENGINE_ERROR_NO_MEMORY;
    }
    layer->SetSharedFileMngr(&m_sharedFiles);
    layer->SetErrorTable(m_errorTable);
    if (backup->pPrimary == backup->pFileSys) backup->pPrimary->AddRef();
    backup->pFileSys = layer;
    if (worker == 0) m_nameLayers[1] = layer;
    return 0;
}

int GetItemResultText(int32_t code, WCHAR* text, int size)
{
    if (!text || size <= 0) return 0;
    static constexpr struct {
        int32_t code;
        UINT id;
    } kTexts[] = {
        {0, IDS_RESULT_SUCCESS},
        {-1, IDS_CANCELED},
        {-3, IDS_RESULT_SAME_FILE},
        {-4, IDS_RESULT_SOURCE_NOT_DELETED},
        {-5, IDS_RESULT_SOURCE_READONLY},
        {-6, IDS_RESULT_DELETE_UNCHANGED},
        {-7, IDS_RESULT_NO_FILE_TIME},
        {-8, IDS_PROCESSING},
        {-9, IDS_RESULT_MOVE_FAILED},
        {-10, IDS_RESULT_SIZE_FILTERED},
        {-11, IDS_RESULT_VERIFY_FAILED},
        {-12, IDS_RESULT_NO_PRIVILEGE},
        {-13, IDS_CRYPT_BAD_PASSWORD},
        {-14, IDS_CRYPT_BAD_HEADER},
        {-15, IDS_RESULT_SERVICE_UNAVAILABLE},
    };
    for (const auto& row : kTexts)
        if (row.code == code) return AfxLoadString(row.id, text, static_cast<UINT>(size));
    WCHAR failed[32] = {};
    AfxLoadString(IDS_RESULT_FAILED, failed, 32);
    std::u16string out = std::u16string(failed) + u":";
    if (code == -2) {
        out += LoadText(IDS_RESULT_FAILED_READONLY);
    } else if ((static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x84D40000u) {
        // The engine's own codes: a string of its table.
        out += LoadText(static_cast<UINT>(code) & 0xFFFF);
    } else {
        WCHAR system[512] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                       system, 512, nullptr);
        out += system;
    }
    return SafeCopyW(text, out.c_str(), size);
}
