#include "filesys/TempFileMngr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filesys/MarkedNames.h"
#include "foundation/Digests.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "foundation/SharedObjects.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/logon.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/processguard.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace {

constexpr size_t kMaxTempDirChars = 260;
constexpr int kMaxStagingNameChars = 520;
constexpr char16_t kVtiCnf[] = u"_vti_cnf";

struct TempState {
    std::mutex lock;   // this process's view; the named mutex guards the folder
    std::u16string tempDir;
    DWORD clearDays = kDefaultTempClearDays;
    std::u16string folder;   // with trailing separator; the long form is the same here
    HANDLE mutex = nullptr;
    bool setUp = false;
    std::map<std::u16string, int> inUse;
    // The folders of the users that runs act for, by user id.
    std::map<uint32_t, std::u16string> owners;
};

TempState& State()
{
    static TempState* state = new TempState;   // outlives every static manager
    return *state;
}

// Holds the machine-wide mutex for a scope (without one, only this
// process's own lock).
class CFolderLock {
public:
    CFolderLock() : m_mutex(State().mutex)
    {
        if (m_mutex) WaitForSingleObject(m_mutex, INFINITE);
    }
    ~CFolderLock()
    {
        if (m_mutex) ReleaseMutex(m_mutex);
    }
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

private:
    HANDLE m_mutex;
};

bool IsSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

std::u16string OwnerFolder(uint32_t uid);

// The folder for the calling thread: a run acting for another user stages
// in that user's own folder, which the user can write and nobody else read.
std::u16string Folder()
{
    const uint32_t uid = FileAccessUid();
    TempState& s = State();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (uid == static_cast<uint32_t>(::geteuid())) return s.folder;
        const auto it = s.owners.find(uid);
        if (it != s.owners.end()) return it->second;
    }
    return OwnerFolder(uid);
}

void EnsureMutex()
{
    TempState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.mutex) s.mutex = CreateGlobalMutex(FALSE, kTempFolderMutexName, TRUE);
}

// A folder of the user uid only, made by a thread that reaches files as
// that user: created 0700 when missing; an existing one must be a real
// folder (no link) of that user, and loses any access of others.
bool MakeOwnedFolder(const std::u16string& path, uint32_t uid)
{
    std::string native;
    if (NativePathFromWide(path, native) != 0) return false;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : Win32FromErrno(errno));
        return false;
    }
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
                    ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!ok) SetLastError(ERROR_ACCESS_DENIED);
    return ok;
}

// True when someone other than the caller and root could rename or
// replace a folder on the way to path (path itself included): one of
// another user's, or one others may write without the sticky bit (which
// keeps them from renaming what is not theirs).
bool OthersMayReplace(const std::string& native)
{
    char* resolved = ::realpath(native.c_str(), nullptr);
    if (!resolved) return true;
    const std::string path = resolved;
    std::free(resolved);
    std::vector<std::string> folders{"/"};
    for (size_t at = path.find('/', 1); path.size() > 1; at = path.find('/', at + 1)) {
        folders.push_back(at == std::string::npos ? path : path.substr(0, at));
        if (at == std::string::npos) break;
    }
    const uid_t me = ::geteuid();
    for (const std::string& folder : folders) {
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
        if (st.st_uid != me && st.st_uid != 0) return true;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return true;
    }
    return false;
}

// A folder of the calling user only, the same way.
bool MakePrivateFolder(const std::u16string& path)
{
    return MakeOwnedFolder(path, static_cast<uint32_t>(::geteuid()));
}

std::u16string WithSeparator(std::u16string path)
{
    if (path.empty() || !IsSeparator(path.back())) path.push_back(u'/');
    return path;
}

// Deletes the regular files of owner directly in the folder that nobody
// uses: 1 when none of them failed.
int DeleteUnusedFiles(const std::u16string& folder, uid_t owner = ::geteuid())
{
    std::string native;
    if (NativePathFromWide(folder, native) != 0) return 0;
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return errno == ENOENT ? 1 : 0;
    if (native.back() != '/') native.push_back('/');
    int all = 1;
    const time_t now = ::time(nullptr);
    while (dirent* e = ::readdir(dir)) {
        const std::string full = native + e->d_name;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_uid != owner) continue;
        if (now - st.st_mtime < static_cast<time_t>(kTempFileRecentSeconds)) continue;
        {
            TempState& s = State();
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.inUse.count(WidePathFromNative(full))) continue;
        }
        if (::unlink(full.c_str()) != 0 && errno != ENOENT) all = 0;
    }
    ::closedir(dir);
    return all;
}

std::u16string BaseName(const WCHAR* path, std::u16string* extension)
{
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    const WCHAR* dot = WcsRChr(name, u'.');
    if (extension) *extension = dot ? std::u16string(dot) : std::u16string();
    return dot ? std::u16string(name, static_cast<size_t>(dot - name)) : std::u16string(name);
}

void Copy(WCHAR* buffer, int size, const std::u16string& text)
{
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
}

// Made by the thread acting for the user, so the user owns what it makes
// and can reach it: the user's own temporary path in the home folder
// ("~/.cache/Tarvenix/Temp", where the user's own programs keep theirs),
// or, for an account without a home folder, one of the user's own in /tmp.
std::u16string OwnerFolder(uint32_t uid)
{
    LOGON_IDENTITY identity;
    if (LocalUserIdentity(uid, &identity) != 0) return {};
    struct stat st;
    std::u16string base;
    if (!identity.home.empty() && identity.home != "/" && ::stat(identity.home.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const std::u16string temp = WidePathFromNative(identity.home + "/.cache/Tarvenix/Temp");
        if (CreateDirectoryTree(temp.c_str(), 0, 0) != 0 || !MakeOwnedFolder(temp, uid)) return {};
        base = WithSeparator(temp) + kTempProductFolder;
    } else {
        base = WidePathFromNative("/tmp/") + kTempProductFolder + WcsFormat(u"-%u", uid);
    }
    const std::u16string folder = WithSeparator(base);
    if (!MakeOwnedFolder(folder, uid) || !MakeOwnedFolder(folder + kVtiCnf, uid)) return {};
    TempState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.owners.emplace(uid, folder).first->second;
}

} // namespace

void SetTempFolderSettings(const WCHAR* tempDir, DWORD clearDays)
{
    TempState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.tempDir = tempDir ? std::u16string(tempDir).substr(0, kMaxTempDirChars) : std::u16string();
    s.clearDays = clearDays ? clearDays : kDefaultTempClearDays;
}

DWORD GetTempClearDays()
{
    TempState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.clearDays;
}

int SetupTempFolder()
{
    // The program's own folder, whoever the calling thread acts for.
    CProcessFileRights rights;
    EnsureMutex();
    CFolderLock folderLock;
    TempState& s = State();
    std::u16string tempDir;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        tempDir = s.tempDir;
        s.folder.clear();   // nothing is placed in a folder that failed its checks
        s.owners.clear();
        s.setUp = true;
    }
    WCHAR userTemp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, userTemp);
    std::u16string user = length && length <= MAX_PATH ? std::u16string(userTemp, length) : std::u16string();

    // The product subfolder always: a configured folder may hold the user's
    // own files, which clean-up must never see.
    std::u16string base;
    if (!tempDir.empty() && WcsICmp(WithSeparator(tempDir).c_str(), WithSeparator(user).c_str()) != 0) {
        if (CreateDirectoryTree(tempDir.c_str(), 0, 0) != 0) return 0;
        base = WithSeparator(tempDir);
        // Decrypted viewing copies and staging files go there: a folder
        // another user could swap on the way is not used.
        std::string native;
        if (NativePathFromWide(tempDir, native) != 0 || OthersMayReplace(native)) {
            const std::string runtime = PrivateRuntimeFolder();
            if (runtime.empty()) return 0;
            base = WithSeparator(WidePathFromNative(runtime));
            AppLogPrintf(u"The temporary folder %s lies inside a folder other users may change; %s is used instead.",
                         tempDir.c_str(), base.c_str());
        }
    } else {
        if (user.empty()) return 0;
        base = WithSeparator(user);
    }
    const std::u16string folder = WithSeparator(base + kTempProductFolder);
    if (!MakePrivateFolder(folder)) return 0;
    if (!MakePrivateFolder(folder + kVtiCnf)) return 0;
    std::lock_guard<std::mutex> guard(s.lock);
    s.folder = folder;
    return 1;
}

const WCHAR* GetTempFolderPath()
{
    const uint32_t uid = FileAccessUid();
    TempState& s = State();
    if (uid != static_cast<uint32_t>(::geteuid())) {
        Folder();
        std::lock_guard<std::mutex> guard(s.lock);
        const auto it = s.owners.find(uid);
        return it != s.owners.end() ? it->second.c_str() : u"";
    }
    std::lock_guard<std::mutex> guard(s.lock);
    return s.folder.c_str();   // changes only during set-up
}

int CleanTempFolder()
{
    CProcessFileRights rights;
    EnsureMutex();
    CFolderLock folderLock;
    std::u16string folder;
    std::map<uint32_t, std::u16string> owners;
    {
        TempState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        folder = s.folder;
        owners = s.owners;
    }
    if (folder.empty()) return 0;
    int result = DeleteUnusedFiles(folder);
    DeleteUnusedFiles(folder + kVtiCnf);
    for (const auto& [uid, owned] : owners) {
        if (!DeleteUnusedFiles(owned, static_cast<uid_t>(uid))) result = 0;
        DeleteUnusedFiles(owned + kVtiCnf, static_cast<uid_t>(uid));
    }
    return result;
}

CTempFileMngr::CTempFileMngr() : m_counter(GetTickCount() + static_cast<uint32_t>(std::rand()))
{
    EnsureMutex();
    bool setUp;
    {
        TempState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        setUp = s.setUp;
    }
    if (!setUp) SetupTempFolder();
}

CTempFileMngr::~CTempFileMngr() = default;

int CTempFileMngr::MakeTempFileName(const WCHAR* source, WCHAR* buffer, int size, uint32_t counter, int longForm)
{
    (void)longForm;   // no long-path prefix on this system: both forms are one
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    CFolderLock folderLock;
    int result = 1;
    const size_t room = static_cast<size_t>(size - 1);
    std::u16string out;
    const std::u16string folder = Folder();
    if (folder.size() < room) out = folder;
    else result = 0;

    std::u16string extension;
    std::u16string base = source ? BaseName(source, &extension) : std::u16string();
    if (out.size() + 15 <= room) {
        const size_t fit = room - out.size() - 15;
        if (base.size() > fit) base.resize(fit);
        out += base;
    } else if (!base.empty()) {
        result = 0;
    }

    if (counter == 0) counter = m_counter++;
    WCHAR number[16];
    WcsPrintf(number, 16, u"~(%08X)", counter);
    if (out.size() + 11 <= room) out += number;
    else result = 0;
    if (out.size() + extension.size() <= room) out += extension;
    else result = 0;
    Copy(buffer, size, out);
    return result;
}

int CTempFileMngr::MakeTransferTempPath(uint32_t flags, uint32_t stage, DWORD typeA, const WCHAR* pathA, DWORD typeB,
                                        const WCHAR* pathB, const void* time8, const void* size8, WCHAR* buffer,
                                        int size)
{
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    if (!pathA || !pathB) return 0;
    const std::u16string key = WcsFormat(u"%u|", typeA) + pathA + WcsFormat(u"|%u|", typeB) + pathB;
    Md5Context md5;
    Md5Init(&md5);
    Md5Update(&md5, key.data(), static_cast<uint32_t>(key.size() * sizeof(WCHAR)));
    uint8_t digest[kMd5DigestSize];
    Md5Final(&md5, digest);
    std::u16string hex;
    for (uint8_t b : digest) hex += WcsFormat(u"%02X", b);

    // Without a checked folder a staging file would land in the working
    // folder.
    const std::u16string folder = Folder();
    if (folder.empty()) return 0;
    std::u16string extension;
    const std::u16string base = BaseName(pathB, &extension);

    std::u16string name = base + hex + extension;
    std::u16string marked(kMaxStagingNameChars + 1, u'\0');
    if (name.size() < marked.size()) {
        std::memcpy(marked.data(), name.data(), name.size() * sizeof(WCHAR));
        if (MakeMarkedName(marked.data(), static_cast<int>(marked.size()), time8, size8, flags, stage)) {
            const std::u16string full = folder + marked.c_str();
            if (full.size() < static_cast<size_t>(size)) {
                Copy(buffer, size, full);
                return 1;
            }
        }
    }
    // A cut name could be another item's: fall back to the digest, which
    // alone tells the items apart, and never to text of the path itself.
    const std::u16string fallback = folder + hex + extension;
    if (fallback.size() < static_cast<size_t>(size)) Copy(buffer, size, fallback);
    return 0;
}

void CTempFileMngr::MarkInUse(const WCHAR* path)
{
    if (!path || !*path) return;
    TempState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.inUse[path];
}

void CTempFileMngr::UnmarkInUse(const WCHAR* path)
{
    if (!path || !*path) return;
    TempState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.inUse.find(path);
    if (it != s.inUse.end() && --it->second <= 0) s.inUse.erase(it);
}
