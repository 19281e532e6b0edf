// Folder change records over inotify: one watch per folder of a subtree,
// new folders watched as they appear, renames paired by cookie.
#include "platform/dirwatch.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "smb_internal.h"

namespace {

// Copied into a watch when it opens, so a change affects only watches opened later.
int g_testQueueLimit = 0;

struct tagPENDING {
    DWORD action;
    std::u16string name;
};

}   // namespace

// State of one open watch, in one of two modes. With share set, the share object owns the
// descriptor and fills pending, lost and gone; otherwise root, mask, paths and the move fields
// track inotify.
struct CDirectoryWatch::Impl {
    std::string root;                 // native path of the watched folder
    int subtree = 0;
    // Used for each folder of the tree, so folders found later report the same kinds of events as
    // the root.
    uint32_t mask = 0;
    // Events carry only a descriptor and a bare name, so this map is what turns them into a path.
    // It must follow renames, or later records would name the old folder.
    std::map<int, std::string> paths;   // watch descriptor -> folder relative to root ("" the root)
    int rootWatch = -1;
    int gone = 0;                     // the watched folder itself went
    int lost = 0;                     // changes were lost since the last read
    int limitReported = 0;            // a folder could not be watched (the watch limit)
    int queueLimit = 0;               // tests: more pending events than this are "lost"
    DWORD goneError = ERROR_FILE_NOT_FOUND;
    tvx_smb::ShareWatch* share = nullptr;   // a share folder: its notices instead of inotify
    std::deque<tagPENDING> pending;   // records not yet handed out
    // A folder moved away whose pair has not been read yet.
    uint32_t movedCookie = 0;
    std::string movedFrom;            // relative path
    int movedIsDir = 0;
    std::vector<char> bytes;

    void AddTree(int fd, const std::string& relative, int depth);
    void RemoveUnder(int fd, const std::string& relative);
    void RenameUnder(const std::string& from, const std::string& to);
    std::u16string Wide(const std::string& relative) const;
};

namespace {

// The root is the empty string, so its entries get no leading slash.
std::string JoinRelative(const std::string& folder, const char* name)
{
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

// The slash test keeps siblings apart: "a/b" is under "a", but "ab" is not.
bool Under(const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}   // namespace

// Converts name by name and joins with backslashes: "a/b.txt" is cut at 0 and 2 and becomes
// "a\b.txt". The last name ends at the string's size, which puts the position past it and stops
// the loop.
std::u16string CDirectoryWatch::Impl::Wide(const std::string& relative) const
{
    std::u16string out;
    size_t at = 0;
    while (at <= relative.size()) {
        const size_t end = std::min(relative.find('/', at), relative.size());
        if (!out.empty()) out += u'\\';
        out += WideNameFromNative(std::string_view(relative).substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The watch is set before the folder is listed, so a subfolder made in between is listed or
// reported. If both happen, inotify returns the same descriptor again and the map entry is merely
// rewritten. Failure below the root skips that branch and leaves the rest watched.
void CDirectoryWatch::Impl::AddTree(int fd, const std::string& relative, int depth)
{
    const std::string native = relative.empty() ? root : root + "/" + relative;
    // The name may have become a file or a link since it was listed; both flags make the call fail
    // then, so the watch stays inside the real tree.
    const int wd = inotify_add_watch(fd, native.c_str(), mask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) {
        // The user's watch limit: changes below this folder go unseen, so
        // the reader is told once that it must compare again.
        if (errno == ENOSPC && !relative.empty() && !limitReported) lost = limitReported = 1;
        return;
    }
    paths[wd] = relative;
    if (relative.empty()) rootWatch = wd;
    // Bounds the recursion: a folder at depth 4097 is still watched, but its subfolders are not
    // visited.
    if (!subtree || depth > 4096) return;
    DIR* dir = opendir(native.c_str());
    if (!dir) return;
    while (const dirent* e = readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        bool folder = e->d_type == DT_DIR;
        // Some file systems do not fill in the type. lstat does not follow links, so a link to a
        // folder is not entered here either.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = lstat((native + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) AddTree(fd, JoinRelative(relative, e->d_name), depth + 1);
    }
    closedir(dir);
}

// Needed when a folder leaves the tree: its kernel watches stay with it and would go on reporting
// under the old path. Removing one queues an IN_IGNORED event, which ReadEvents skips because the
// descriptor is no longer in the map.
void CDirectoryWatch::Impl::RemoveUnder(int fd, const std::string& relative)
{
    for (auto it = paths.begin(); it != paths.end();) {
        if (!relative.empty() && Under(it->second, relative)) {
            inotify_rm_watch(fd, it->first);
            it = paths.erase(it);
        } else {
            ++it;
        }
    }
}

// The kernel watches move with the folder, so only the stored paths change. From "a" to "b/c",
// "a/x" becomes "b/c/x".
void CDirectoryWatch::Impl::RenameUnder(const std::string& from, const std::string& to)
{
    for (auto& [wd, path] : paths)
        if (Under(path, from)) path = to + path.substr(from.size());
}

CDirectoryWatch::~CDirectoryWatch() { Close(); }

void CDirectoryWatch::SetTestQueueLimit(int events) { g_testQueueLimit = events; }

// Returns 0 or an error code, and closes any earlier watch first. The members are set only on
// success, so after a failure the object is closed and Read reports an invalid handle.
DWORD CDirectoryWatch::Open(const WCHAR* path, int subtree, DWORD filter)
{
    Close();
    if (!path || !*path) return ERROR_PATH_NOT_FOUND;
    {
        tvx_smb::ShareName name;
        std::u16string rest;
        if (tvx_smb::SplitShare(path, name, rest)) {
            auto* share = new tvx_smb::ShareWatch;
            if (const DWORD rc = share->Start(path, subtree, filter)) {
                delete share;
                return rc;
            }
            auto* impl = new Impl;
            impl->share = share;
            impl->subtree = subtree;
            m_fd = share->Descriptor();
            m_impl = impl;
            return 0;
        }
    }
    std::string native;
    if (DWORD rc = NativePathFromWide(path, native)) return rc == ERROR_BAD_NETPATH ? ERROR_NOT_SUPPORTED : rc;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    // Non-blocking, because ReadEvents reads until the queue is empty and would otherwise hang on
    // the last read.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_SUPPORTED;

    auto* impl = new Impl;
    impl->root = native;
    impl->subtree = subtree;
    impl->queueLimit = g_testQueueLimit;
    // Always asked for, whatever the filter, since they tell that the watched folder itself was
    // deleted or moved.
    uint32_t mask = IN_DELETE_SELF | IN_MOVE_SELF;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_CREATION))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter & (FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE)) mask |= IN_MODIFY | IN_ATTRIB;
    if (filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) mask |= IN_ATTRIB;
    // Renames of folders must be seen to keep the watched paths right.
    if (subtree) mask |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO;
    impl->mask = mask;
    impl->AddTree(fd, "", 0);
    // Only the root decides whether opening fails. AddTree returns at once after that failure, and
    // errno is saved before close can change it.
    if (impl->rootWatch < 0) {
        const int e = errno;
        close(fd);
        delete impl;
        return e == ENOSPC ? ERROR_TOO_MANY_OPEN_FILES : e == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    }
    m_fd = fd;
    m_impl = impl;
    return 0;
}

// Drops records not yet read. It can be called again at no cost, as both members are reset.
void CDirectoryWatch::Close()
{
    // A share watch owns its descriptor.
    if (m_impl && m_impl->share) delete m_impl->share;
    else if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    delete m_impl;
    m_impl = nullptr;
}

// Reads what the kernel holds into the pending records; 0 when the watch
// is gone.
int CDirectoryWatch::ReadEvents()
{
    // Needs an open watch; Read checks that before it calls.
    Impl& w = *m_impl;
    if (w.share) {
        DWORD ended = 0;
        w.share->Take(w.pending, w.lost, ended);
        if (ended) {
            w.gone = 1;
            w.goneError = ended;
        }
        return !w.gone;
    }
    // Must hold at least one event with its longest name, or the kernel refuses the read. One read
    // usually brings many events.
    w.bytes.resize(65536);
    size_t events = 0;
    for (;;) {
        const ssize_t n = read(m_fd, w.bytes.data(), w.bytes.size());
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(w.bytes.data() + at);
            // Events vary in size because the padded name follows the header. The position moves
            // on here, before the continue statements below can skip the rest.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            ++events;
            // This event has no valid descriptor, so it must be tested before the map lookup.
            if (e->mask & IN_Q_OVERFLOW) {
                w.lost = 1;
                continue;
            }
            const auto found = w.paths.find(e->wd);
            if (found == w.paths.end()) continue;
            // A copy, because RemoveUnder below may erase the very entry it came from.
            const std::string folder = found->second;
            // The kernel has dropped this watch. The entry must go too, and without the root's
            // watch nothing more can be learned.
            if (e->mask & IN_IGNORED) {
                w.paths.erase(found);
                if (e->wd == w.rootWatch) w.gone = 1;
                continue;
            }
            // For a subfolder nothing is recorded here; its parent's events tell of the same
            // change by name.
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (e->wd == w.rootWatch) w.gone = 1;
                continue;
            }
            // No name means the event is about the watched folder itself.
            if (!e->len) continue;
            const std::string relative = JoinRelative(folder, e->name);
            const bool isDir = e->mask & IN_ISDIR;
            // A move away not followed by its arrival left the tree.
            if (w.movedCookie && !((e->mask & IN_MOVED_TO) && e->cookie == w.movedCookie)) {
                // The removal is queued ahead of the current event to keep their order: a moved
                // from, then b created, gives REMOVED a, ADDED b.
                w.pending.push_back({FILE_ACTION_REMOVED, w.Wide(w.movedFrom)});
                if (w.movedIsDir) w.RemoveUnder(m_fd, w.movedFrom);
                w.movedCookie = 0;
            }
            if (e->mask & IN_CREATE) {
                w.pending.push_back({FILE_ACTION_ADDED, w.Wide(relative)});
                if (isDir && w.subtree) w.AddTree(m_fd, relative, 1);
            } else if (e->mask & IN_DELETE) {
                w.pending.push_back({FILE_ACTION_REMOVED, w.Wide(relative)});
            } else if (e->mask & (IN_MODIFY | IN_ATTRIB)) {
                // A folder's own time changes with its entries; those are reported.
                if (!isDir) w.pending.push_back({FILE_ACTION_MODIFIED, w.Wide(relative)});
            } else if (e->mask & IN_MOVED_FROM) {
                // Zero means that no move is waiting, so a zero cookie is stored as another value.
                w.movedCookie = e->cookie ? e->cookie : 0xFFFFFFFFu;
                w.movedFrom = relative;
                w.movedIsDir = isDir;
            } else if (e->mask & IN_MOVED_TO) {
                if (w.movedCookie && e->cookie == w.movedCookie) {
                    // The halves must stay next to each other, old name first; Read relies on this
                    // to keep them in one buffer.
                    w.pending.push_back({FILE_ACTION_RENAMED_OLD_NAME, w.Wide(w.movedFrom)});
                    w.pending.push_back({FILE_ACTION_RENAMED_NEW_NAME, w.Wide(relative)});
                    if (isDir) w.RenameUnder(w.movedFrom, relative);
                    w.movedCookie = 0;
                } else {
                    // It came from outside the watched tree, so there is no old name to give, and
                    // a folder needs watches of its own.
                    w.pending.push_back({FILE_ACTION_ADDED, w.Wide(relative)});
                    if (isDir && w.subtree) w.AddTree(m_fd, relative, 1);
                }
            }
        }
        // A move away as the last event: its arrival follows at once when
        // it stays inside the tree.
        if (w.movedCookie) {
            pollfd p{m_fd, POLLIN, 0};
            // Waits up to 5 ms, then goes back to the outer read with the move still held. If
            // nothing comes, it counts as having left the tree.
            if (poll(&p, 1, 5) > 0) continue;
            w.pending.push_back({FILE_ACTION_REMOVED, w.Wide(w.movedFrom)});
            if (w.movedIsDir) w.RemoveUnder(m_fd, w.movedFrom);
            w.movedCookie = 0;
        }
    }
    if (w.queueLimit > 0 && events > static_cast<size_t>(w.queueLimit)) {
        w.pending.clear();
        w.lost = 1;
    }
    return !w.gone;
}

// Does not wait for changes: with nothing held it returns TRUE and 0 bytes. Callers wait with
// WaitAny first.
BOOL CDirectoryWatch::Read(void* buffer, DWORD length, DWORD* returned)
{
    if (returned) *returned = 0;
    if (!m_impl) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!buffer || length < 1024) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Impl& w = *m_impl;
    if (!w.gone) ReadEvents();
    // An incomplete list would mislead, so the held records are dropped too and the caller must
    // list the folder anew. The flag is cleared, so the next Read starts afresh.
    if (w.lost) {
        w.lost = 0;
        w.pending.clear();
        SetLastError(ERROR_NOTIFY_ENUM_DIR);
        return FALSE;
    }
    // Records gathered before the folder went are handed out first; the error comes once they are
    // used up.
    if (w.gone && w.pending.empty()) {
        SetLastError(w.goneError);
        return FALSE;
    }
    auto* out = static_cast<BYTE*>(buffer);
    DWORD used = 0;
    FILE_NOTIFY_INFORMATION* last = nullptr;
    while (!w.pending.empty()) {
        const tagPENDING& p = w.pending.front();
        const DWORD nameBytes = static_cast<DWORD>(p.name.size() * sizeof(WCHAR));
        // Rounded up to a multiple of 4 so that the next record is aligned. A name of 5 characters
        // takes 12 + 10 = 22 bytes, which becomes 24.
        const DWORD size = (offsetof(FILE_NOTIFY_INFORMATION, FileName) + nameBytes + 3) & ~3u;
        // A rename's two halves go out together.
        DWORD need = size;
        if (p.action == FILE_ACTION_RENAMED_OLD_NAME && w.pending.size() > 1)
            need += (offsetof(FILE_NOTIFY_INFORMATION, FileName) + w.pending[1].name.size() * sizeof(WCHAR) + 3) & ~3u;
        // What does not fit stays queued, and WaitAny then returns at once for this watch.
        if (used + need > length) break;
        auto* record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(out + used);
        record->NextEntryOffset = 0;
        record->Action = p.action;
        record->FileNameLength = nameBytes;
        std::memcpy(record->FileName, p.name.data(), nameBytes);
        // Linked only once a following record exists, so the last one keeps the 0 that ends the
        // chain.
        if (last) last->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<BYTE*>(record) - reinterpret_cast<BYTE*>(last));
        last = record;
        used += size;
        w.pending.pop_front();
    }
    if (returned) *returned = used;
    return TRUE;
}

// Returns the position of a ready watch, count for the wake, or WAIT_TIMEOUT. Only one is reported
// per call.
DWORD CDirectoryWatch::WaitAny(CDirectoryWatch* const* watches, int count, CDirectoryWatchWake* wake, DWORD timeout)
{
    std::vector<pollfd> fds;
    std::vector<int> index;
    for (int i = 0; i < count; ++i) {
        CDirectoryWatch* w = watches[i];
        // Empty and closed slots are skipped, so positions in fds differ from those in watches;
        // index maps them back.
        if (!w || w->m_fd < 0) continue;
        // Held records or a gone folder: readable now.
        if (!w->m_impl->pending.empty() || w->m_impl->gone || w->m_impl->lost) return static_cast<DWORD>(i);
        fds.push_back({w->m_fd, POLLIN, 0});
        index.push_back(i);
    }
    if (wake && wake->IsValid()) {
        fds.push_back({wake->Descriptor(), POLLIN, 0});
        index.push_back(count);
    }
    const int ms = timeout == INFINITE ? -1 : static_cast<int>(timeout);
    int n;
    do n = poll(fds.data(), fds.size(), ms);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return WAIT_TIMEOUT;
    // The wake first: a stop outranks pending changes.
    if (wake && wake->IsValid() && (fds.back().revents & POLLIN)) {
        wake->Consume();
        return static_cast<DWORD>(count);
    }
    // Error conditions count as well as input, so the caller's Read can find out what happened.
    // The lowest position wins.
    for (size_t k = 0; k < fds.size(); ++k)
        if (fds[k].revents) return static_cast<DWORD>(index[k]);
    return WAIT_TIMEOUT;
}

// The counter keeps a signal sent before anyone waits, so a stop is not missed.
CDirectoryWatchWake::CDirectoryWatchWake() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CDirectoryWatchWake::~CDirectoryWatchWake()
{
    if (m_fd >= 0) close(m_fd);
}

void CDirectoryWatchWake::Signal()
{
    const uint64_t one = 1;
    if (m_fd >= 0) (void)!write(m_fd, &one, sizeof(one));
}

// One read takes the whole counter, so several signals count as one. At zero the non-blocking read
// fails and the result is 0.
int CDirectoryWatchWake::Consume()
{
    uint64_t value = 0;
    return m_fd >= 0 && read(m_fd, &value, sizeof(value)) == sizeof(value) && value > 0;
}
