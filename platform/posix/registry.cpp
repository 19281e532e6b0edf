/*
 * Implements the Win32 registry calls on hive files: one for the user, one for the machine and a
 * companion for machine passwords. A handle is a number in State::keys that stands for a hive, a
 * key path and an access mask, not for a node, so calls find the node afresh through Resolve and
 * Locate, which rereads a changed file. Writes pass through ChangeIn, which takes the hive's file
 * lock, refreshes, edits the tree and has SaveHive replace the file. S().mutex guards the hives
 * and handles; the public functions take it and the helpers expect it held.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RegistryHive.h"
#include "platform/codepage.h"
#include "platform/replacefile.h"
#include "platform/system.h"

using tvxreg::RegNode;
using tvxreg::RegValue;

namespace {

// These two handles have no entry in State::keys. Resolve and RegCloseKey know them by value, so
// they need no opening and outlast a close.
constexpr ULONG_PTR kUserRoot = 0x80000001u;
constexpr ULONG_PTR kMachineRoot = 0x80000002u;

std::string MachineConfigDir()
{
    const char* env = std::getenv("TARVENIX_MACHINE_CONFIG_DIR");
    return env && *env ? env : "/etc/tarvenix";
}

// The first usable source wins: the program's own variable, an absolute XDG_CONFIG_HOME, HOME,
// then the user database.
std::string UserConfigDir()
{
    const char* env = std::getenv("TARVENIX_USER_CONFIG_DIR");
    if (env && *env) return env;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/tarvenix";   // relative ones are invalid
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/tarvenix";
    const passwd* pw = getpwuid(getuid());
    return std::string(pw && pw->pw_dir ? pw->pw_dir : "") + "/.config/tarvenix";
}

// One hive file as this process last read it. The descriptor of that file
// stays open, so its inode cannot be reused: a rewrite by anyone (always a
// new file renamed in) shows as a different inode at the path.
struct Hive {
    std::string path;
    bool machine = false;
    bool secret = false;      // the companion of the machine hive, root only
    RegNode root;
    // When this is true and heldFd is -1, the file was missing at the last look and root is an
    // empty tree.
    bool current = false;     // root matches heldStat
    int heldFd = -1;
    struct stat heldStat {};
    int lockFd = -1;
    // The process that opened lockFd. An flock belongs to the open file description, which fork
    // shares, so parent and child using the same descriptor would not exclude each other.
    pid_t lockPid = 0;
};

struct OpenKey {
    std::string hivePath;
    bool machine = false;
    // The names from the hive's root down, empty for the root itself. Without a node pointer here,
    // a reread tree leaves no handle dangling.
    std::vector<std::u16string> path;
    REGSAM access = 0;
};

struct State {
    std::mutex mutex;
    // A std::map keeps its elements in place when others are added, so a Hive reference stays good
    // while another hive is looked up.
    std::map<std::string, Hive> hives;
    std::map<ULONG_PTR, OpenKey> keys;
    // Only counts up, so closing a handle twice gives ERROR_INVALID_HANDLE and does not hit a key
    // opened later.
    ULONG_PTR nextKey = 0x1000;
};

State& S()
{
    static State* s = new State;   // never destroyed: handles may be closed at exit
    return *s;
}

ULONGLONG Now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return FileTimeToU64(ft);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    // Size and times are compared as well as the inode, because an edit in place keeps the inode.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void DropHeld(Hive& h)
{
    if (h.heldFd >= 0) ::close(h.heldFd);
    h.heldFd = -1;
    // The tree itself stays, but Refresh will not use it again before a fresh read.
    h.current = false;
}

DWORD ReadAll(int fd, off_t size, std::string& out)
{
    if (size < 0 || static_cast<ULONGLONG>(size) > kRegMaxHiveBytes) return ERROR_REGISTRY_CORRUPT;
    out.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Win32FromErrno(errno);
        // The file became shorter after its size was taken; the size check below turns that into
        // an error.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // A file that grew while read was changed in place; the next call reads it again.
    if (got != out.size()) return ERROR_REGISTRY_CORRUPT;
    return ERROR_SUCCESS;
}

// Brings the tree up to the file on disk. A missing file is an empty hive.
DWORD Refresh(Hive& h)
{
    struct stat st;
    if (::stat(h.path.c_str(), &st) != 0) {
        const int e = errno;
        // ENOTDIR means that a parent of the path is no folder, so the hive cannot exist there and
        // counts as missing.
        if (e != ENOENT && e != ENOTDIR) return Win32FromErrno(e);
        // The file was already missing last time, so the empty tree still holds.
        if (h.current && h.heldFd < 0) return ERROR_SUCCESS;
        DropHeld(h);
        h.root = RegNode{};
        h.current = true;
        return ERROR_SUCCESS;
    }
    if (h.current && h.heldFd >= 0 && SameFile(st, h.heldStat)) return ERROR_SUCCESS;
    const int fd = ::open(h.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Win32FromErrno(errno);
    // Size and identity come from the opened descriptor and not from the stat above, since a
    // rename between the two calls may have put another file at the path.
    struct stat fst;
    std::string bytes;
    DWORD rc = ::fstat(fd, &fst) == 0 ? ReadAll(fd, fst.st_size, bytes) : Win32FromErrno(errno);
    // Parsing goes into a local tree, so a damaged file cannot leave h.root half filled.
    RegNode root;
    if (rc == ERROR_SUCCESS) rc = tvxreg::ParseHive(bytes, root);
    if (rc != ERROR_SUCCESS) {
        ::close(fd);
        // Clears current, so the next call tries the file again and does not answer from the old
        // tree.
        DropHeld(h);
        return rc;
    }
    DropHeld(h);
    h.root = std::move(root);
    h.heldFd = fd;
    h.heldStat = fst;
    h.current = true;
    return ERROR_SUCCESS;
}

DWORD MakeFolders(const std::string& dir, mode_t mode)
{
    if (dir.empty()) return ERROR_PATH_NOT_FOUND;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    const size_t slash = dir.find_last_of('/');
    // The parent comes first: for "/a/b/c" the calls climb until a folder exists, then create
    // downwards. The test slash > 0 stops the climb at the root folder.
    if (slash != std::string::npos && slash > 0) {
        const DWORD rc = MakeFolders(dir.substr(0, slash), mode);
        if (rc != ERROR_SUCCESS) return rc;
    }
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return Win32FromErrno(errno);
    return ERROR_SUCCESS;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

DWORD LockHive(Hive& h)
{
    if (h.lockFd >= 0 && h.lockPid != getpid()) {   // a forked child gets its own lock
        ::close(h.lockFd);
        h.lockFd = -1;
    }
    if (h.lockFd < 0) {
        const DWORD rc = MakeFolders(FolderOf(h.path), h.machine ? 0755 : 0700);
        if (rc != ERROR_SUCCESS) return rc;
        // The lock sits on a file of its own because the hive file is replaced at each save. A
        // lock on the old inode would not stop a process that opens the new one.
        const std::string lockPath = h.path + ".lock";
        h.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, h.machine && !h.secret ? 0644 : 0600);
        if (h.lockFd < 0) return Win32FromErrno(errno);
        h.lockPid = getpid();
    }
    // Waits as long as another process holds the lock. The caller has S().mutex, so the other
    // registry calls of this process wait as well.
    while (::flock(h.lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) return Win32FromErrno(errno);
    }
    return ERROR_SUCCESS;
}

// The descriptor stays open for the next write.
void UnlockHive(Hive& h) { ::flock(h.lockFd, LOCK_UN); }

// Replaces the hive file by the tree, so every reader sees either the old
// or the new file whole.
DWORD SaveHive(Hive& h)
{
    const std::string bytes = tvxreg::SerializeHive(h.root);
    // The same limit as in ReadAll, so a hive that could not be read back is never written.
    if (bytes.size() > kRegMaxHiveBytes) return ERROR_NOT_ENOUGH_QUOTA;
    CFileReplace replace;
    DWORD rc = replace.Begin(h.path, h.machine && !h.secret ? 0644 : 0600);
    if (rc == ERROR_SUCCESS) rc = replace.Write(bytes.data(), bytes.size());
    if (rc == ERROR_SUCCESS) rc = replace.Commit();
    if (rc != ERROR_SUCCESS) return rc;
    // Takes over the descriptor of the new file, so the next Refresh sees its own write as current
    // and need not parse it. The stat follows Commit because a rename can change ctime, which
    // SameFile compares.
    DropHeld(h);
    h.heldFd = replace.DetachDescriptor();
    ::fstat(h.heldFd, &h.heldStat);
    h.current = true;
    return ERROR_SUCCESS;
}

Hive& HiveAt(const std::string& path, bool machine, bool secret = false)
{
    Hive& h = S().hives[path];
    // A new map entry is known by its empty path. The two flags count only at that first call;
    // later calls for the same path leave them as they are.
    if (h.path.empty()) {
        h.path = path;
        h.machine = machine;
        h.secret = secret;
    }
    return h;
}

std::string HivePath(bool machine)
{
    return machine ? MachineConfigDir() + "/machine.hive" : UserConfigDir() + "/user.hive";
}

Hive& SecretHive() { return HiveAt(MachineConfigDir() + "/machine-secrets.hive", true, true); }

bool EndsWithNoCase(const std::u16string& name, std::u16string_view end)
{
    // The size test must come first: for a shorter name the subtraction would wrap round and
    // substr would throw.
    return name.size() >= end.size() && tvxreg::FoldEqual(name.substr(name.size() - end.size()), std::u16string(end));
}

// Passwords of the machine-wide settings live in the companion hive, which
// only root reads; the machine hive itself is readable by every user.
bool IsSecretValue(const OpenKey& k, const std::u16string& name)
{
    // "DbPass" and "Password" match, "PasswordHint" does not. Values of the user hive never count
    // as secret.
    return k.machine && (EndsWithNoCase(name, u"Pass") || EndsWithNoCase(name, u"Password"));
}

// What a handle stands for: its hive, the key's path and the access it
// was opened with. Caller holds the state lock.
DWORD Resolve(HKEY key, OpenKey& out)
{
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(key);
    if (id == kUserRoot || id == kMachineRoot) {
        out.machine = id == kMachineRoot;
        out.hivePath = HivePath(out.machine);
        out.path.clear();
        // The predefined roots pass each access check here; what they can really do is left to the
        // permissions of the hive files.
        out.access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    auto it = S().keys.find(id);
    if (it == S().keys.end()) return ERROR_INVALID_HANDLE;
    out = it->second;
    return ERROR_SUCCESS;
}

// Splits "a\b\c" into its names. A trailing '\' is allowed; a leading one
// or an empty name between two is not.
DWORD SplitSubKey(LPCWSTR subKey, std::vector<std::u16string>& out)
{
    out.clear();
    // No text means no names, which stands for the base key itself.
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    if (*subKey == u'\\') return ERROR_BAD_PATHNAME;
    std::u16string part;
    for (LPCWSTR p = subKey;; ++p) {
        if (*p == u'\\' || *p == 0) {
            // "a\b\" ends with an empty part at the terminator, which is accepted and gives a and
            // b. In "a\\b" the empty part stands before a backslash, so the path is refused.
            if (part.empty()) {
                if (*p == 0) break;
                return ERROR_BAD_PATHNAME;
            }
            if (part.size() > kRegMaxKeyName) return ERROR_INVALID_PARAMETER;
            out.push_back(std::move(part));
            // A moved-from string has no defined content, so it is emptied before the next name.
            part.clear();
            if (*p == 0) break;
            continue;
        }
        part.push_back(*p);
    }
    return ERROR_SUCCESS;
}

// An empty path gives the root itself, and a missing name anywhere gives null. The result points
// into the tree and ends with it at the next reread.
RegNode* Walk(RegNode& root, const std::vector<std::u16string>& path)
{
    RegNode* n = &root;
    for (const std::u16string& name : path) {
        n = n->FindSubkey(name);
        if (!n) return nullptr;
    }
    return n;
}

// The hive of a handle, brought up to date, and the handle's key in it.
DWORD Locate(const OpenKey& k, Hive*& hive, RegNode*& node)
{
    // Both results stay usable only until this hive is reread or the node is removed, so they are
    // not kept between calls.
    hive = &HiveAt(k.hivePath, k.machine);
    const DWORD rc = Refresh(*hive);
    if (rc != ERROR_SUCCESS) return rc;
    node = Walk(hive->root, k.path);
    // The handle was good when it was opened, so a path that is gone now means that the key was
    // deleted since, perhaps by another process.
    return node ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Resolves an open key and checks that it was opened with the access
// asked for.
DWORD ResolveForAccess(HKEY key, DWORD access, OpenKey& k)
{
    DWORD rc = Resolve(key, k);
    // One shared bit is enough to pass, so callers ask for a single right at a time.
    if (rc == ERROR_SUCCESS && !(k.access & access)) rc = ERROR_ACCESS_DENIED;
    return rc;
}

// The same, and finds the key's node in its hive.
DWORD LocateForAccess(HKEY key, DWORD access, RegNode*& node)
{
    OpenKey k;
    Hive* hive = nullptr;
    DWORD rc = ResolveForAccess(key, access, k);
    if (rc == ERROR_SUCCESS) rc = Locate(k, hive, node);
    return rc;
}

// Stamps a key changed by a write.
void MarkWritten(RegNode& n, bool& changed)
{
    n.lastWrite = Now();
    changed = true;
}

// Returns right after the erase, which makes the iterator invalid. Without a match changed stays
// as it was and the error keeps ChangeIn from saving.
DWORD DropValue(RegNode& n, const std::u16string& name, bool& changed)
{
    for (auto it = n.values.begin(); it != n.values.end(); ++it) {
        if (!tvxreg::FoldEqual(it->name, name)) continue;
        n.values.erase(it);
        MarkWritten(n, changed);
        return DWORD{ERROR_SUCCESS};
    }
    return DWORD{ERROR_FILE_NOT_FOUND};
}

// Runs a change under the hive's file lock on the freshest tree and writes
// the hive when the change says it changed something. On a failed write
// the tree is read again from disk at the next call.
template <class F>
DWORD ChangeIn(Hive& h, const std::vector<std::u16string>& path, bool makePath, F&& change)
{
    DWORD rc = LockHive(h);
    if (rc != ERROR_SUCCESS) return rc;
    // Must follow the lock. A tree read before it could lack another process's latest write, and
    // saving that tree would undo the write.
    rc = Refresh(h);
    if (rc == ERROR_SUCCESS) {
        bool changed = false;
        RegNode* node = &h.root;
        for (const std::u16string& name : path) {
            RegNode* next = node->FindSubkey(name);
            // Without makePath a missing name ends the walk with a null node and gives
            // ERROR_KEY_DELETED.
            if (!next && makePath) {
                auto child = std::make_unique<RegNode>();
                child->name = name;
                child->lastWrite = Now();
                next = child.get();
                node->subkeys.emplace(name, std::move(child));
                changed = true;
            }
            node = next;
            if (!node) break;
        }
        rc = node ? change(*node, changed) : ERROR_KEY_DELETED;
        // A change that did nothing causes no write, so the file and its times stay as they are.
        if (rc == ERROR_SUCCESS && changed) {
            rc = SaveHive(h);
            if (rc != ERROR_SUCCESS) h.current = false;
        }
    }
    UnlockHive(h);
    return rc;
}

template <class F>
DWORD Change(const OpenKey& k, F&& change)
{
    // The path is not made here: a write through an old handle must not bring back a key that has
    // been deleted.
    return ChangeIn(HiveAt(k.hivePath, k.machine), k.path, false, change);
}

// A change of the key's node in the companion hive, made along the way.
template <class F>
DWORD ChangeSecret(const OpenKey& k, F&& change)
{
    // The companion gets a key only once a secret is stored under it, so the path often has to be
    // made first.
    return ChangeIn(SecretHive(), k.path, true, change);
}

std::u16string NameOf(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

HKEY NewHandle(const OpenKey& base, const std::vector<std::u16string>& canonical, REGSAM access)
{
    OpenKey k;
    k.hivePath = base.hivePath;
    k.machine = base.machine;
    k.path = canonical;
    k.access = access;
    const ULONG_PTR id = S().nextKey++;
    S().keys.emplace(id, std::move(k));
    return reinterpret_cast<HKEY>(id);
}

// The stored spelling of each name on the way from node down path.
std::vector<std::u16string> CanonicalPath(const OpenKey& base, RegNode& root, const std::vector<std::u16string>& sub)
{
    // base.path already has the stored spelling, so only the names in sub are looked up. If the
    // hive has "App" and the caller found it as "app", the handle keeps "App". After a name that
    // is not found, the rest are taken as given.
    std::vector<std::u16string> out = base.path;
    RegNode* n = Walk(root, base.path);
    for (const std::u16string& name : sub) {
        n = n ? n->FindSubkey(name) : nullptr;
        out.push_back(n ? n->name : name);
    }
    return out;
}

DWORD CopyOut(const std::vector<BYTE>& data, LPBYTE out, LPDWORD bytes)
{
    // Without a buffer this is a size query: *bytes receives the size and the call succeeds. For a
    // 10-byte value and a 4-byte buffer, *bytes becomes 10, nothing is copied and ERROR_MORE_DATA
    // comes back.
    if (!bytes) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD need = static_cast<DWORD>(data.size());
    if (out) {
        if (*bytes < need) {
            *bytes = need;
            return ERROR_MORE_DATA;
        }
        if (need) std::memcpy(out, data.data(), need);
    }
    *bytes = need;
    return ERROR_SUCCESS;
}

DWORD CopyName(const std::u16string& name, LPWSTR out, LPDWORD chars)
{
    if (!out || !chars) return ERROR_INVALID_PARAMETER;
    // The count includes the terminator on entry but not on return: "App" needs *chars of at least
    // 4 and sets it to 3. When the buffer is too small, *chars is left alone.
    if (*chars < name.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(out, name.data(), name.size() * sizeof(WCHAR));
    out[name.size()] = 0;
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The trees keep no key class, and RegCreateKeyExW ignores the one it is given, so callers that
// ask get an empty string.
void EmptyClass(LPWSTR keyClass, LPDWORD classChars)
{
    if (keyClass && classChars && *classChars > 0) keyClass[0] = 0;
    if (classChars) *classChars = 0;
}

} // namespace

std::string RegHiveFilePath(HKEY predefined)
{
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(predefined);
    if (id != kUserRoot && id != kMachineRoot) return {};
    return HivePath(id == kMachineRoot);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(S().mutex);
    OpenKey base;
    DWORD rc = Resolve(key, base);
    std::vector<std::u16string> sub;
    if (rc == ERROR_SUCCESS) rc = SplitSubKey(subKey, sub);
    Hive* hive = nullptr;
    RegNode* node = nullptr;
    if (rc == ERROR_SUCCESS) rc = Locate(base, hive, node);
    // A name missing below the base key is ERROR_FILE_NOT_FOUND, whereas Locate reports a missing
    // base key as ERROR_KEY_DELETED.
    if (rc == ERROR_SUCCESS && !Walk(*node, sub)) rc = ERROR_FILE_NOT_FOUND;
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    *result = NewHandle(base, CanonicalPath(base, hive->root, sub), access);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    // Each created key is written to the hive file, so one that should vanish at a restart cannot
    // be offered.
    if (options & REG_OPTION_VOLATILE) return ERROR_NOT_SUPPORTED;
    std::lock_guard<std::mutex> lock(S().mutex);
    OpenKey base;
    DWORD rc = Resolve(key, base);
    std::vector<std::u16string> sub;
    if (rc == ERROR_SUCCESS) rc = SplitSubKey(subKey, sub);
    // The limit counts from the hive's root, so the depth of the base key is part of the sum.
    if (rc == ERROR_SUCCESS && base.path.size() + sub.size() > kRegMaxDepth) rc = ERROR_INVALID_PARAMETER;
    Hive* hive = nullptr;
    RegNode* node = nullptr;
    if (rc == ERROR_SUCCESS) rc = Locate(base, hive, node);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    // Opening an existing key needs no write, so it works on a hive this
    // process may only read.
    if (Walk(*node, sub)) {
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        *result = NewHandle(base, CanonicalPath(base, hive->root, sub), access);
        return ERROR_SUCCESS;
    }
    if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    DWORD how = REG_OPENED_EXISTING_KEY;
    rc = Change(base, [&](RegNode& n, bool& changed) {
        RegNode* at = &n;
        const ULONGLONG now = Now();
        // Each name is looked up again because the tree may have been reread under the file lock,
        // and another process may have made some of the path meanwhile. If it made all of it,
        // nothing is saved and how still says that the key was opened.
        for (const std::u16string& name : sub) {
            RegNode* next = at->FindSubkey(name);
            if (!next) {
                auto child = std::make_unique<RegNode>();
                child->name = name;
                child->lastWrite = now;
                next = child.get();
                at->subkeys.emplace(name, std::move(child));
                // A new subkey also counts as a change of its parent.
                at->lastWrite = now;
                changed = true;
                how = REG_CREATED_NEW_KEY;
            }
            at = next;
        }
        return DWORD{ERROR_SUCCESS};
    });
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    // Change may have replaced the tree, so node is not used any more. hive still points at the
    // same map entry, and the path is worked out from its present root.
    if (disposition) *disposition = how;
    *result = NewHandle(base, CanonicalPath(base, hive->root, sub), access);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key)
{
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(key);
    if (id == kUserRoot || id == kMachineRoot) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().keys.erase(id) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataBytes)
{
    if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(S().mutex);
    OpenKey k;
    Hive* hive = nullptr;
    RegNode* node = nullptr;
    DWORD rc = ResolveForAccess(key, KEY_QUERY_VALUE, k);
    // The key must exist in the handle's own hive even when the value is a secret.
    if (rc == ERROR_SUCCESS) rc = Locate(k, hive, node);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    const std::u16string name = NameOf(valueName);
    RegValue* v = nullptr;
    if (IsSecretValue(k, name)) {
        Hive& secrets = SecretHive();
        rc = Refresh(secrets);
        // A user who may not read the companion gets the access error here, not a report that the
        // value is missing.
        if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
        RegNode* at = Walk(secrets.root, k.path);
        v = at ? at->FindValue(name) : nullptr;
    }
    if (!v) v = node->FindValue(name);   // also a secret written before the companion existed
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Stored before the copy, so a caller whose buffer is too small still learns the type.
    if (type) *type = v->type;
    return static_cast<LSTATUS>(CopyOut(v->data, data, dataBytes));
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes)
{
    // Null data with a count of 0 is allowed and stores an empty value.
    if (!data && dataBytes) return ERROR_NOACCESS;
    if (dataBytes > kRegMaxValueBytes) return ERROR_INVALID_PARAMETER;
    const std::u16string name = NameOf(valueName);
    if (name.size() > kRegMaxValueName) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(S().mutex);
    OpenKey k;
    DWORD rc = ResolveForAccess(key, KEY_SET_VALUE, k);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    auto set = [&](RegNode& n, bool& changed) {
        RegValue* v = n.FindValue(name);
        if (!v) {
            n.values.push_back(RegValue{name, 0, {}});
            // Taken after push_back, which may move the whole vector and with it each value found
            // before.
            v = &n.values.back();
        }
        v->type = type;
        v->data.assign(data, data + dataBytes);
        MarkWritten(n, changed);
        return DWORD{ERROR_SUCCESS};
    };
    if (!IsSecretValue(k, name)) return static_cast<LSTATUS>(Change(k, set));
    Hive* hive = nullptr;
    RegNode* node = nullptr;
    rc = Locate(k, hive, node);   // the key must exist in the machine hive
    // The companion is written first and the readable copy dropped only afterwards, so a failure
    // between the two does not lose the password. node stays good because this changes a different
    // tree.
    if (rc == ERROR_SUCCESS) rc = ChangeSecret(k, set);
    // A copy from before the companion existed is taken out of the readable hive.
    if (rc == ERROR_SUCCESS && node->FindValue(name)) rc = Change(k, [&](RegNode& n, bool& changed) {
        return DropValue(n, name, changed);
    });
    return static_cast<LSTATUS>(rc);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    const std::u16string name = NameOf(valueName);
    std::lock_guard<std::mutex> lock(S().mutex);
    OpenKey k;
    const DWORD rc = ResolveForAccess(key, KEY_SET_VALUE, k);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    auto drop = [&](RegNode& n, bool& changed) { return DropValue(n, name, changed); };
    // The handle's own hive comes first, for secrets too, as it may hold an older copy. A value
    // not found there does not end the call when the name is a secret.
    const DWORD plain = Change(k, drop);
    if (!IsSecretValue(k, name) || (plain != ERROR_SUCCESS && plain != ERROR_FILE_NOT_FOUND))
        return static_cast<LSTATUS>(plain);
    const DWORD secret = ChangeSecret(k, drop);
    // The companion's result counts when it had the value or failed in another way; otherwise the
    // first result stands. Not found in the machine hive but dropped from the companion is
    // therefore a success.
    return static_cast<LSTATUS>(secret == ERROR_FILE_NOT_FOUND || secret == ERROR_KEY_DELETED ? plain : secret);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    if (!subKey) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(S().mutex);
    OpenKey k;
    DWORD rc = Resolve(key, k);
    std::vector<std::u16string> sub;
    if (rc == ERROR_SUCCESS) rc = SplitSubKey(subKey, sub);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    std::vector<std::u16string> target = k.path;
    target.insert(target.end(), sub.begin(), sub.end());
    if (target.empty()) return ERROR_ACCESS_DENIED;   // a hive's root stays
    // The erase happens in the parent of the last name. A handle on A\B with subKey "C" removes C
    // from A\B, and with an empty subKey it removes B from A.
    OpenKey parent = k;
    parent.path.assign(target.begin(), target.end() - 1);
    const std::u16string leaf = target.back();
    auto erase = [&](RegNode& n, bool& changed) {
        RegNode* victim = n.FindSubkey(leaf);
        if (!victim) return DWORD{ERROR_FILE_NOT_FOUND};
        // Only a key without subkeys can go, so a caller has to delete a branch from the bottom
        // up.
        if (!victim->subkeys.empty()) return DWORD{ERROR_ACCESS_DENIED};
        n.subkeys.erase(leaf);
        MarkWritten(n, changed);
        return DWORD{ERROR_SUCCESS};
    };
    rc = Change(parent, erase);
    // The key's secrets go with it; a companion without the key has nothing to drop.
    if (rc == ERROR_SUCCESS && parent.machine) {
        Hive& secrets = SecretHive();
        // Looking first avoids taking the companion's lock, and perhaps creating its lock file,
        // when there is nothing to remove.
        if (Refresh(secrets) == ERROR_SUCCESS && Walk(secrets.root, target)) {
            const DWORD gone = ChangeIn(secrets, parent.path, false, erase);
            if (gone != ERROR_FILE_NOT_FOUND && gone != ERROR_KEY_DELETED) rc = gone;
        }
    }
    return static_cast<LSTATUS>(rc);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPWSTR keyClass,
                      LPDWORD classChars, FILETIME* lastWriteTime)
{
    if (!name || !nameChars) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(S().mutex);
    RegNode* node = nullptr;
    DWORD rc = LocateForAccess(key, KEY_ENUMERATE_SUB_KEYS, node);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    // The index is a position in the map's order at this moment. Deleting a key while enumerating
    // moves the later ones down by one, so a caller that does both must not simply count up.
    if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = node->subkeys.begin();
    std::advance(it, index);
    const RegNode& child = *it->second;
    rc = CopyName(child.name, name, nameChars);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    EmptyClass(keyClass, classChars);
    if (lastWriteTime) *lastWriteTime = FileTimeFromU64(child.lastWrite);
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataBytes)
{
    if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(S().mutex);
    RegNode* node = nullptr;
    DWORD rc = LocateForAccess(key, KEY_QUERY_VALUE, node);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    // Only the handle's own hive is listed, so passwords kept in the companion appear neither here
    // nor in the counts of RegQueryInfoKeyW.
    if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& v = node->values[index];
    rc = CopyName(v.name, valueName, valueNameChars);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    if (type) *type = v.type;
    return static_cast<LSTATUS>(CopyOut(v.data, data, dataBytes));
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values,
                         LPDWORD maxValueNameChars, LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes,
                         FILETIME* lastWriteTime)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    RegNode* node = nullptr;
    DWORD rc = LocateForAccess(key, KEY_QUERY_VALUE, node);
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    // The name lengths exclude the terminator: if "App" is the longest subkey the caller gets 3,
    // but needs room for 4 in RegEnumKeyExW.
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& [n, child] : node->subkeys) maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(child->name.size()));
    for (const RegValue& v : node->values) {
        maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
        maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
    }
    EmptyClass(keyClass, classChars);
    if (subKeys) *subKeys = static_cast<DWORD>(node->subkeys.size());
    if (maxSubKeyChars) *maxSubKeyChars = maxKey;
    if (maxClassChars) *maxClassChars = 0;
    if (values) *values = static_cast<DWORD>(node->values.size());
    if (maxValueNameChars) *maxValueNameChars = maxName;
    if (maxValueBytes) *maxValueBytes = maxData;
    if (securityDescriptorBytes) *securityDescriptorBytes = 0;
    if (lastWriteTime) *lastWriteTime = FileTimeFromU64(node->lastWrite);
    return ERROR_SUCCESS;
}

// Writes are saved before their call returns, so nothing is left to flush and only the handle is
// checked.
LSTATUS RegFlushKey(HKEY key)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    OpenKey k;
    return static_cast<LSTATUS>(Resolve(key, k));
}
