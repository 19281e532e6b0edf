/*
 * Tells windows about volumes that come and go by comparing the mount table with a remembered one
 * on a timer. SHChangeNotifyRegister takes the first snapshot and starts the timer; each tick runs
 * Poll, which finds its registration, collects the differences that the watches and the event mask
 * let through, and sends them. The registrations are shared between threads under g_lock, which is
 * released before any message goes out. The timer has no window, so the registering thread has to
 * run a message loop for ticks to arrive.
 */
#include "platform/shellnotify.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/istream.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace {

constexpr UINT kPollMs = 250;

// Ordered by path alone, so a set holds one entry for each mount point and a change of the optical
// flag by itself is no difference.
struct CMount {
    std::string path;
    bool optical = false;
    bool operator<(const CMount& o) const { return path < o.path; }
};

struct CWatch {
    std::u16string path;
    bool recursive = false;
    // Set for the desktop and for a recursive watch of the root; path is then not looked at.
    bool everything = false;
};

struct CRegistration {
    HWND hwnd = nullptr;
    LONG events = 0;
    UINT message = 0;
    std::vector<CWatch> watches;
    // The table as of the last tick, or of the registration before the first one.
    std::set<CMount> mounts;
    // Looked up together with thread, because the number alone need not be unique across threads.
    UINT_PTR timer = 0;
    DWORD thread = 0;   // the timer's
};

std::mutex g_lock;
std::map<ULONG, CRegistration> g_registrations;
// Starts at 1 because 0 is the failure result of SHChangeNotifyRegister.
ULONG g_nextId = 1;

// Mount paths are octal-escaped in the table ("\040" a blank).
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Types that never count as a volume. Whatever is not listed does, tmpfs and overlay included.
bool KernelFileSystem(const std::string& type)
{
    static const std::set<std::string> kinds = {
        "proc",   "sysfs",     "devpts",  "devtmpfs", "securityfs", "debugfs", "tracefs",   "mqueue",
        "bpf",    "pstore",    "configfs", "fusectl", "hugetlbfs",  "autofs",  "binfmt_misc", "cgroup",
        "cgroup2", "efivarfs", "selinuxfs", "rpc_pipefs", "nsfs"};
    return kinds.count(type) != 0;
}

// False only when the table cannot be opened. Poll then skips the tick; taking the empty set as
// the truth would report every volume as removed.
bool ReadMounts(std::set<CMount>& out)
{
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source options
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        // Skips the options and the varying number of optional fields, up to and including the
        // lone "-".
        while (fields >> word && word != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        if (KernelFileSystem(type)) continue;
        CMount m;
        m.path = Unescape(point);
        // An image mounted from a loop device counts as optical too, by its file system type.
        m.optical = source.rfind("/dev/sr", 0) == 0 || type == "iso9660" || type == "udf";
        out.insert(m);
    }
    return true;
}

// A recursive watch of /media covers /media/usb but not /media2: the character after the prefix
// must be a slash. Only the root keeps a trailing slash of its own. An empty watch path has
// everything set and returns before back() is reached.
bool Watched(const CRegistration& r, const std::u16string& path)
{
    for (const CWatch& w : r.watches) {
        if (w.everything || path == w.path) return true;
        if (w.recursive && path.size() > w.path.size() && path.compare(0, w.path.size(), w.path) == 0 &&
            (w.path.back() == u'/' || path[w.path.size()] == u'/'))
            return true;
    }
    return false;
}

// Item lists are plain zero-terminated UTF-16 paths in this layer. The memory is freed once
// SendMessageW returns, so a receiver that needs the path later must copy it.
void Send(HWND hwnd, UINT message, LONG event, const std::u16string& path)
{
    auto* item = static_cast<WCHAR*>(CoTaskMemAlloc((path.size() + 1) * sizeof(WCHAR)));
    if (!item) return;   // no memory: the notice is dropped
    std::copy(path.begin(), path.end(), item);
    item[path.size()] = 0;
    LPCITEMIDLIST pair[2] = {reinterpret_cast<LPCITEMIDLIST>(item), nullptr};
    SendMessageW(hwnd, message, reinterpret_cast<WPARAM>(pair), static_cast<LPARAM>(event));
    CoTaskMemFree(item);
}

void Poll(HWND, UINT, UINT_PTR timer, DWORD)
{
    std::set<CMount> now;
    if (!ReadMounts(now)) return;
    struct CNotice {
        HWND hwnd;
        UINT message;
        LONG event;
        std::u16string path;
    };
    // Notices are collected first and sent without the lock: a window may call
    // SHChangeNotifyDeregister while handling one, and that would block on g_lock.
    std::vector<CNotice> notices;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = std::find_if(g_registrations.begin(), g_registrations.end(),
                               [timer](const auto& r) { return r.second.timer == timer && r.second.thread == GetCurrentThreadId(); });
        if (it == g_registrations.end()) {
            KillTimer(nullptr, timer);   // deregistered from another thread
            return;
        }
        CRegistration& r = it->second;
        auto note = [&](const CMount& m, LONG event) {
            const std::u16string path = WideFromNarrow(CP_UTF8, m.path);
            if ((r.events & event) && Watched(r, path)) notices.push_back({r.hwnd, r.message, event, path});
        };
        for (const CMount& m : now)
            if (!r.mounts.count(m)) note(m, m.optical ? SHCNE_MEDIAINSERTED : SHCNE_DRIVEADD);
        for (const CMount& m : r.mounts)
            if (!now.count(m)) note(m, SHCNE_DRIVEREMOVED);
        // Replaced only after both loops, since each compares the old table with the new one.
        r.mounts = std::move(now);
    }
    // Asked before each notice, as the handler of an earlier one may have destroyed the window.
    for (const CNotice& n : notices)
        if (IsWindow(n.hwnd)) Send(n.hwnd, n.message, n.event, n.path);
}

} // namespace

ULONG SHChangeNotifyRegister(HWND hwnd, int sources, LONG events, UINT message, int count,
                             const SHChangeNotifyEntry* entries)
{
    if (sources & SHCNRF_NewDelivery) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    if (!IsWindow(hwnd) || count < 1 || !entries) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CRegistration r;
    r.hwnd = hwnd;
    r.events = events;
    r.message = message;
    std::u16string desktop;
    // If this fails, desktop stays empty and matches only an empty watch path, which means
    // everything anyway.
    GetShellFolder(CSIDL_DESKTOP, desktop);
    for (int i = 0; i < count; ++i) {
        CWatch w;
        // A null item list is the desktop, as the shell has it.
        if (entries[i].pidl) w.path = reinterpret_cast<const WCHAR*>(entries[i].pidl);
        while (w.path.size() > 1 && w.path.back() == u'/') w.path.pop_back();
        w.recursive = entries[i].fRecursive != 0;
        w.everything = !entries[i].pidl || w.path.empty() || w.path == desktop || (w.recursive && w.path == u"/");
        r.watches.push_back(w);
    }
    // Volumes already mounted now form the baseline and cause no notice.
    if (!ReadMounts(r.mounts)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // Ticks arrive through this thread's message loop, so Poll cannot run before the registration
    // is stored below.
    r.timer = SetTimer(nullptr, 0, kPollMs, Poll);
    if (!r.timer) return 0;
    r.thread = GetCurrentThreadId();
    std::lock_guard<std::mutex> g(g_lock);
    const ULONG id = g_nextId++;
    g_registrations[id] = std::move(r);
    return id;
}

// FALSE for an unknown id, and so for a second call with the same one.
BOOL SHChangeNotifyDeregister(ULONG id)
{
    UINT_PTR timer = 0;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_registrations.find(id);
        if (it == g_registrations.end()) return FALSE;
        timer = it->second.timer;
        g_registrations.erase(it);
    }
    // On another thread the timer ends itself at its next tick.
    KillTimer(nullptr, timer);
    return TRUE;
}
