// The second process of the platform tests. Commands (argv[1]):
//   reg-set NAME NUMBER       sets HKCU\Software\TvxTest\NAME (REG_DWORD)
//   reg-get NAME              prints the number, or "error CODE"
//   reg-many PREFIX COUNT     sets PREFIX0 ... PREFIX(COUNT-1) to 0 ...
//   reg-machine-get KEY NAME  reads HKLM\KEY value NAME, prints its bytes
//                             as text or "error CODE"
//   mutex-hold NAME           creates the mutex as initial owner (else
//                             waits for it), prints "held RESULT", and
//                             releases it on the line "release" (prints
//                             "released"); ends at end of input
//   mutex-count NAME FILE N   N times under the mutex: reads the number in
//                             FILE, writes it back plus one
//   shm-create NAME SIZE TEXT creates the mapping, prints "created ERROR",
//                             writes TEXT when it was new; on the line
//                             "show" prints the text in the view; ends at
//                             end of input
//   priv NAME                 enables the privilege, prints the last error
//   cfb-kill-commit PATH      opens the compound file, replaces its stream
//                             "Data" by 300000 bytes 'N' and commits; the
//                             process kills itself halfway through the commit
//   windows CLASS             a top-level window of CLASS (title "Peer A")
//                             and one of class "Tvx_Second" on a second
//                             thread; prints "ready HWND TID PID HWND2 TID2
//                             NUMBER" (hex handles, NUMBER the registered
//                             "WM_SYNC_SYNC_TASK"), then takes lines: "count"
//                             prints "count N ORDERED" of WM_USER+1 posts
//                             (wParam 0, 1, ...); "block MS" makes the window
//                             sleep MS ms (printing "blocking" first); "quit"
//                             ends. WM_USER+2 answers wParam * 3 + 1,
//                             WM_COPYDATA answers the bytes' FNV-1a hash
//   peer-find CLASS           prints "found HWND" (0 when none)
//   peer-connect PATH         connects to the socket, asks for its windows
//                             and prints "answered" or "refused"
// Exit status 0 on success, 1 on a failed call, 2 on bad arguments.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <mutex>
#include <vector>

#include <csignal>

#include "CompoundFile.h"
#include "PeerWindows.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "platform/codepage.h"
#include "platform/mapping.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/storage.h"
#include "platform/system.h"

namespace {

constexpr const char16_t* kTestKey = u"Software\\TvxTest";

LSTATUS SetNumber(const std::u16string& name, DWORD number)
{
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
    return rc;
}

int RegSet(const char* name, const char* number)
{
    const LSTATUS rc = SetNumber(WideFromUtf8(name), static_cast<DWORD>(std::strtoul(number, nullptr, 10)));
    std::printf("%ld\n", static_cast<long>(rc));
    return rc == ERROR_SUCCESS ? 0 : 1;
}

int RegGet(const char* name)
{
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &key);
    DWORD value = 0, size = sizeof value;
    if (rc == ERROR_SUCCESS) {
        rc = RegQueryValueExW(key, WideFromUtf8(name).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
        std::printf("error %ld\n", static_cast<long>(rc));
        return 1;
    }
    std::printf("%lu\n", static_cast<unsigned long>(value));
    return 0;
}

int RegMachineGet(const char* subKey, const char* name)
{
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideFromUtf8(subKey).c_str(), 0, KEY_READ, &key);
    char value[256] = {};
    DWORD size = sizeof value - 1;
    if (rc == ERROR_SUCCESS) {
        rc = RegQueryValueExW(key, WideFromUtf8(name).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
        std::printf("error %ld\n", static_cast<long>(rc));
        return 1;
    }
    std::printf("%.*s\n", static_cast<int>(size), value);
    return 0;
}

int RegMany(const char* prefix, const char* count)
{
    const unsigned long n = std::strtoul(count, nullptr, 10);
    for (unsigned long i = 0; i < n; ++i) {
        const LSTATUS rc = SetNumber(WideFromUtf8(prefix + std::to_string(i)), static_cast<DWORD>(i));
        if (rc != ERROR_SUCCESS) {
            std::printf("error %ld at %lu\n", static_cast<long>(rc), i);
            return 1;
        }
    }
    std::printf("done\n");
    return 0;
}

int MutexHold(const char* name)
{
    HANDLE m = CreateMutexW(nullptr, TRUE, WideFromUtf8(name).c_str());
    if (!m) {
        std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    const DWORD rc = GetLastError() == ERROR_ALREADY_EXISTS ? WaitForSingleObject(m, INFINITE) : WAIT_OBJECT_0;
    std::printf("held %lu\n", static_cast<unsigned long>(rc));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "release") std::printf(ReleaseMutex(m) ? "released\n" : "not released\n");
    }
    CloseHandle(m);
    return 0;
}

int MutexCount(const char* name, const char* file, const char* count)
{
    HANDLE m = CreateMutexW(nullptr, FALSE, WideFromUtf8(name).c_str());
    if (!m) return 1;
    const unsigned long n = std::strtoul(count, nullptr, 10);
    for (unsigned long i = 0; i < n; ++i) {
        const DWORD rc = WaitForSingleObject(m, INFINITE);
        if (rc != WAIT_OBJECT_0) return 1;
        long value = 0;
        std::ifstream(file) >> value;
        Sleep(0);   // widen the window a missing exclusion would show in
        std::ofstream(file, std::ios::trunc) << value + 1;
        if (!ReleaseMutex(m)) return 1;
    }
    CloseHandle(m);
    std::printf("done\n");
    return 0;
}

int ShmCreate(const char* name, const char* size, const char* text)
{
    const DWORD bytes = static_cast<DWORD>(std::strtoul(size, nullptr, 10));
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, WideFromUtf8(name).c_str());
    const DWORD created = GetLastError();
    char* view = h ? static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (!view) {
        std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    if (created != ERROR_ALREADY_EXISTS) std::strncpy(view, text, bytes - 1);
    std::printf("created %lu\n", static_cast<unsigned long>(created));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "show") std::printf("%.*s\n", static_cast<int>(strnlen(view, bytes)), view);
    }
    UnmapViewOfFile(view);
    CloseHandle(h);
    return 0;
}

int EnablePrivilege(const char* name)
{
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token) ||
        !LookupPrivilegeValueW(nullptr, WideFromUtf8(name).c_str(), &tp.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr)) {
        std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("%lu\n", static_cast<unsigned long>(GetLastError()));
    CloseHandle(token);
    return 0;
}

} // namespace

int CfbKillCommit(const char* path)
{
    IStorage* root = nullptr;
    const std::u16string name = WideFromUtf8(path);
    if (FAILED(StgOpenStorage(name.c_str(), nullptr, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                              nullptr, 0, &root)))
        return 1;
    IStream* s = nullptr;
    if (FAILED(root->CreateStream(u"Data", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s))) return 1;
    const std::string data(300000, 'N');
    ULONG written = 0;
    s->Write(data.data(), static_cast<ULONG>(data.size()), &written);
    s->Release();
    tvxcfb::g_commitHalfwayHook = [] { std::raise(SIGKILL); };
    root->Commit(STGC_DEFAULT);
    return 0;   // not reached
}

namespace {

std::mutex g_seenLock;
std::vector<WPARAM> g_seen;

ULONGLONG Fnv(const BYTE* p, size_t n)
{
    ULONGLONG h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

LRESULT PeerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_USER + 1: {
        std::lock_guard<std::mutex> g(g_seenLock);
        g_seen.push_back(wParam);
        return 0;
    }
    case WM_USER + 2:
        return static_cast<LRESULT>(wParam * 3 + 1);
    case WM_USER + 3:
        std::printf("blocking\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(wParam));
        return 0;
    case WM_COPYDATA: {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        return static_cast<LRESULT>(Fnv(static_cast<const BYTE*>(cds->lpData), cds->cbData) ^ cds->dwData);
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

HWND MakeWindow(const std::u16string& cls, LPCWSTR title)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PeerProc;
    wc.lpszClassName = cls.c_str();
    RegisterClassExW(&wc);
    return CreateWindowExW(0, cls.c_str(), title, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

int PeerWindows(const char* cls)
{
    const HWND main = MakeWindow(WideFromUtf8(cls), u"Peer A");
    HWND second = nullptr;
    DWORD secondThread = 0;
    std::atomic<bool> made{false};
    std::thread other([&] {
        second = MakeWindow(u"Tvx_Second", u"Peer A second");
        secondThread = GetCurrentThreadId();
        made = true;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    });
    while (!made) std::this_thread::yield();
    if (!main || !second) return 1;
    std::printf("ready %llx %lu %lu %llx %lu %u\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(main)),
                static_cast<unsigned long>(GetCurrentThreadId()), static_cast<unsigned long>(getpid()),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(second)),
                static_cast<unsigned long>(secondThread), RegisterWindowMessageW(u"WM_SYNC_SYNC_TASK"));
    std::fflush(stdout);
    std::thread input([main] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "count") {
                std::lock_guard<std::mutex> g(g_seenLock);
                bool ordered = true;
                for (size_t i = 0; i < g_seen.size(); ++i) ordered = ordered && g_seen[i] == i;
                std::printf("count %zu %d\n", g_seen.size(), ordered ? 1 : 0);
                std::fflush(stdout);
            } else if (line.rfind("block ", 0) == 0) {
                PostMessageW(main, WM_USER + 3, std::strtoul(line.c_str() + 6, nullptr, 10), 0);
            } else if (line == "quit") {
                break;
            }
        }
        PostMessageW(main, WM_CLOSE, 0, 0);
    });
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    input.join();
    PostThreadMessageW(secondThread, WM_QUIT, 0, 0);
    other.join();
    return 0;
}

int PeerFind(const char* cls)
{
    const HWND h = FindWindowW(WideFromUtf8(cls).c_str(), nullptr);
    std::printf("found %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    return 0;
}

// A request in the listener's own form, straight to its socket.
int PeerConnect(const char* path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::printf("refused connect %d\n", errno);
        return 0;
    }
    const UINT header[4] = {tvx_peer::kFrameMagic, tvx_peer::kList, 0, 0};
    ::send(fd, header, sizeof header, MSG_NOSIGNAL);
    unsigned char answer[16];
    const ssize_t n = ::recv(fd, answer, sizeof answer, MSG_WAITALL);
    std::printf(n == sizeof answer ? "answered\n" : "refused\n");
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "reg-set" && argc == 4) return RegSet(argv[2], argv[3]);
    if (cmd == "reg-get" && argc == 3) return RegGet(argv[2]);
    if (cmd == "reg-many" && argc == 4) return RegMany(argv[2], argv[3]);
    if (cmd == "reg-machine-get" && argc == 4) return RegMachineGet(argv[2], argv[3]);
    if (cmd == "mutex-hold" && argc == 3) return MutexHold(argv[2]);
    if (cmd == "mutex-count" && argc == 5) return MutexCount(argv[2], argv[3], argv[4]);
    if (cmd == "cfb-kill-commit" && argc == 3) return CfbKillCommit(argv[2]);
    if (cmd == "priv" && argc == 3) return EnablePrivilege(argv[2]);
    if (cmd == "shm-create" && argc == 5) return ShmCreate(argv[2], argv[3], argv[4]);
    if (cmd == "windows" && argc == 3) return PeerWindows(argv[2]);
    if (cmd == "peer-find" && argc == 3) return PeerFind(argv[2]);
    if (cmd == "peer-connect" && argc == 3) return PeerConnect(argv[2]);
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
