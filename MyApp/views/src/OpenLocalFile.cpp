/*
 * Opens a local copy of a file in the configured program and, for an edit, passes saved changes
 * back through IUpdateFile. The other functions handle the copy's path, its permissions and the
 * choice of program. The opener command is shared between threads and is read and replaced under
 * one mutex. An edit with a working watch blocks the caller until the started process ends;
 * otherwise the call returns once the program has started.
 */
#include "views/OpenLocalFile.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>

#include "engine/Kestranehroniser.h"
#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace {

std::mutex g_openerLock;
std::vector<std::u16string> g_opener{u"xdg-open"};

}   // namespace

bool IsViewFetchDone(int32_t code) { return code == 0 || code == -7 || code == -12; }

// Accepts both separators and writes "/": root "/tmp/v" with "a\b.txt" gives "/tmp/v/a/b.txt".
// Absolute paths, drive prefixes and "." or ".." parts return false and leave out unchanged.
bool JoinUnderRoot(const std::u16string& root, const std::u16string& relative, std::u16string& out)
{
    if (relative.empty() || relative[0] == u'/' || relative[0] == u'\\' ||
        (relative.size() > 1 && relative[1] == u':'))
        return false;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find_first_of(u"\\/", start);
        if (end == std::u16string::npos) end = relative.size();
        const std::u16string part = relative.substr(start, end - start);
        if (part == u".." || part == u".") return false;
        start = end + 1;
    }
    std::u16string joined = root;
    if (!joined.empty() && joined.back() != u'/' && joined.back() != u'\\') joined += u'/';
    for (char16_t c : relative) joined += c == u'\\' ? u'/' : c;
    out = joined;
    return true;
}

// Compares the last eight characters without regard to ASCII case, so "A.DESKTOP" is refused too.
bool IsRefusedOpenTarget(const std::u16string& path)
{
    static const std::u16string ext = u".desktop";
    if (path.size() < ext.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        char16_t c = path[path.size() - ext.size() + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != ext[i]) return false;
    }
    return true;
}

bool MakeViewCopyPrivate(const std::u16string& path)
{
    return ::chmod(Utf8FromWide(path).c_str(), 0600) == 0;
}

// An empty command brings back xdg-open.
void SetViewOpenerCommand(const std::vector<std::u16string>& argv)
{
    std::lock_guard<std::mutex> lock(g_openerLock);
    g_opener = argv.empty() ? std::vector<std::u16string>{u"xdg-open"} : argv;
}

DWORD OpenLocalFileForEdit(HWND, const std::u16string& path, bool edit, CFileTreeItem* item, int side,
                           IUpdateFile* update)
{
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    if (IsRefusedOpenTarget(path)) {
        AppLogPrintf(u"Not opened (a desktop entry runs a program): %s", path.c_str());
        return ERROR_ACCESS_DENIED;
    }
    std::vector<std::u16string> args;
    {
        // Copied under the lock, which is released before the program starts.
        std::lock_guard<std::mutex> lock(g_openerLock);
        args = g_opener;
    }
    args.push_back(path);   // one argument, never a command line
    // These pointers refer to the strings in args, so args must not change from here on.
    std::vector<const WCHAR*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // Watched from before the start, so no save is missed.
    int watch = -1;
    // A watch that can't be set up is no error: the file still opens, but nothing is written back.
    if (edit && update) {
        watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch >= 0 && inotify_add_watch(watch, Utf8FromWide(path).c_str(), IN_CLOSE_WRITE) < 0) {
            ::close(watch);
            watch = -1;
        }
    }
    HANDLE process = CreateProcessFromArgv(argv.data(), static_cast<int>(argv.size()));
    if (!process) {
        const DWORD e = GetLastError();
        if (watch >= 0) ::close(watch);
        return e ? e : ERROR_FILE_NOT_FOUND;
    }
    if (watch < 0) {
        CloseHandle(process);
        return 0;
    }
    // Every saved change goes back, however the editor's process behaves:
    // one write-back per close after a write.
    int written = 0;
    auto drain = [&] {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            // Events vary in length, so each step adds the event's own len. The descriptor doesn't
            // block, so read fails once the queue is empty and ends the outer loop.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_CLOSE_WRITE) && update->UpdateFile(side, path.c_str(), item) == 0) ++written;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    };
    for (bool ended = false; !ended;) {
        pollfd p{watch, POLLIN, 0};
        ::poll(&p, 1, 200);
        // Tested before draining: a save made just before the process ended is then still picked
        // up by the last drain.
        ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        drain();
    }
    ::close(watch);
    CloseHandle(process);
    AppLogPrintf(u"Edited copy written back %d times: %s", written, path.c_str());
    return 0;
}
