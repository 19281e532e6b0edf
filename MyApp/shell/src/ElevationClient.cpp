#include "shell/ElevationClient.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "desktop/InstallSwitches.h"
#include "desktop/UiServices.h"
#include "foundation/Elevation.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/ServiceControl.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/threads.h"
#include "platform/wstr.h"
#include "12-shell.h"
#include "tasks/FirewallRules.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"

namespace {

// The one connection of the process (UI thread only).
struct ElevationSession {
    HANDLE process = nullptr;
    int input = -1;    // the helper's standard input
    int output = -1;   // its standard output
    int references = 0;
};
ElevationSession g_session;

// The probe: a command the helper does not know, answered E_NOTIMPL once
// it runs (after the user's consent).
constexpr DWORD kProbeCommand = 0;

std::u16string LauncherSetting()
{
    HKEY key = nullptr;
    std::u16string launcher = u"pkexec";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return launcher;
    WCHAR text[1024] = {};
    DWORD type = 0, size = sizeof text - sizeof(WCHAR);
    if (RegQueryValueExW(key, u"ElevationLauncher", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        launcher = text;
    RegCloseKey(key);
    return launcher;
}

// Writes all bytes; a helper that has ended gives false, not SIGPIPE.
bool WriteAll(int fd, const BYTE* data, size_t size)
{
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    bool ok = true, broken = false;
    for (size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            broken = errno == EPIPE;
            ok = false;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (broken) {
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

bool ReadAnswer(int fd, DWORD* answer)
{
    BYTE b[4];
    for (size_t got = 0; got < 4;) {
        const ssize_t r = ::read(fd, b + got, 4 - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    *answer = static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) | (static_cast<DWORD>(b[2]) << 16) |
              (static_cast<DWORD>(b[3]) << 24);
    return true;
}

// Ends the helper: its input closes, it finishes the command it runs.
DWORD CloseSession()
{
    if (g_session.input >= 0) ::close(g_session.input);
    if (g_session.output >= 0) ::close(g_session.output);
    DWORD code = STILL_ACTIVE;
    if (g_session.process) {
        WaitForSingleObject(g_session.process, 60000);
        GetExitCodeProcess(g_session.process, &code);
        CloseHandle(g_session.process);
    }
    g_session = ElevationSession{};
    return code;
}

DWORD Send(HWND hwnd, DWORD command, const ElevationValue& value)
{
    const HRESULT hr = Elevation_Connect(hwnd);
    if (hr != S_OK) return static_cast<DWORD>(hr);
    const DWORD result = Elevation_Execute(command, value);
    Elevation_Release();
    return result;
}

bool Decimal(const std::u16string& text, DWORD* v)
{
    unsigned long long n = 0;
    if (text.empty() || text.size() > 10) return false;
    for (WCHAR c : text) {
        if (c < u'0' || c > u'9') return false;
        n = n * 10 + static_cast<unsigned>(c - u'0');
    }
    if (n > 0xFFFFFFFFull) return false;
    *v = static_cast<DWORD>(n);
    return true;
}

// The helper runner of the desktop helpers' service control: arguments
// "IoControl", the command, the value.
BOOL SessionRunner(const std::vector<std::u16string>& args, DWORD* result)
{
    if (args.size() != 3 || args[0] != u"IoControl") return FALSE;
    DWORD command = 0, value = 0;
    if (!Decimal(args[1], &command) || !Decimal(args[2], &value)) return FALSE;
    const HRESULT hr = Elevation_Connect(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return FALSE;
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) *result = ERROR_CANCELLED;
    else if (hr != S_OK) *result = ERROR_ACCESS_DENIED;
    else {
        *result = Elevation_Execute(command, ElevationValue::Of(value));
        Elevation_Release();
    }
    return TRUE;
}

DWORD BatchHandler(HWND parent, DWORD size, const BYTE* batch) { return SendRegistryBatchCommand(parent, size, batch); }

// A connection held around an administrator switch; false (the user told)
// when it was declined or refused.
bool ConnectForSwitch()
{
    if (IsProcessElevated(nullptr)) return true;
    const HRESULT hr = Elevation_Connect(nullptr);
    if (hr == S_OK) return true;
    AppLogPrintf(u"Elevation refused, %X", static_cast<DWORD>(hr));
    ResMessageBox(MB_OK | MB_ICONWARNING, IDS_ELEVATION_REFUSED);
    return false;
}

} // namespace

HRESULT Elevation_Connect(HWND)
{
    if (g_session.references > 0) {
        ++g_session.references;
        return S_OK;
    }
    WCHAR folder[4096];
    if (!GetProgramFolder(folder, 4096)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const std::u16string helper = std::u16string(folder) + kElevationHelperName;
    if (GetFileAttributesW(helper.c_str()) == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const std::u16string launcher = IsProcessElevated(nullptr) ? std::u16string() : LauncherSetting();
    std::vector<const WCHAR*> argv;
    if (!launcher.empty()) argv.push_back(launcher.c_str());
    argv.push_back(helper.c_str());
    argv.push_back(u"Session");
    ElevationSession s;
    s.process = CreateProcessWithPipes(argv.data(), static_cast<int>(argv.size()), &s.input, &s.output);
    if (!s.process) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    g_session = s;
    const std::vector<BYTE> probe = BuildElevationFrame(kProbeCommand, ElevationValue{});
    DWORD answer = 0;
    if (WriteAll(g_session.input, probe.data(), probe.size()) && ReadAnswer(g_session.output, &answer) &&
        answer == static_cast<DWORD>(E_NOTIMPL)) {
        g_session.references = 1;
        return S_OK;
    }
    // pkexec: 126 the user dismissed the question, 127 not authorised.
    const DWORD code = CloseSession();
    return code == 126 ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : E_ACCESSDENIED;
}

DWORD Elevation_Execute(DWORD command, const ElevationValue& in)
{
    if (g_session.references <= 0) return static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NOT_CONNECTED));
    std::vector<BYTE> frame = BuildElevationFrame(command, in);
    DWORD answer = 0;
    const bool done = WriteAll(g_session.input, frame.data(), frame.size()) && ReadAnswer(g_session.output, &answer);
    std::memset(frame.data(), 0, frame.size());
    if (done) return answer;
    // The helper ended: the connection is gone for every holder.
    CloseSession();
    return static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NOT_CONNECTED));
}

void Elevation_Release()
{
    if (g_session.references <= 0) return;
    if (--g_session.references == 0) CloseSession();
}

int Elevation_References() { return g_session.references; }

DWORD SendServiceControlCommand(HWND hwnd, int kind, DWORD value)
{
    if (kind < 1 || kind > 5) return 0;
    return Send(hwnd, static_cast<DWORD>(kind + 4), ElevationValue::Of(value));
}

DWORD SendServiceAccountCommand(HWND hwnd, const WCHAR* account, const WCHAR* password)
{
    if (!account || !*account) return Send(hwnd, 14, ElevationValue{});
    std::vector<BYTE> record = BuildAccountRecord(account, password);
    ElevationValue value = ElevationValue::OfBytes(record.data(), record.size());
    std::memset(record.data(), 0, record.size());
    const DWORD result = Send(hwnd, 14, value);
    value.Wipe();
    return result;
}

DWORD SendRegistryBatchCommand(HWND hwnd, DWORD size, const BYTE* batch)
{
    if (!size || !batch) return static_cast<DWORD>(E_INVALIDARG);
    return Send(hwnd, 12, ElevationValue::OfBytes(batch, size));
}

DWORD SendFirewallCommand(HWND hwnd, const WCHAR* folder)
{
    WCHAR own[4096];
    if (!folder) {
        if (!GetProgramFolder(own, 4096)) return ERROR_OUTOFMEMORY;
        folder = own;
    }
    return Send(hwnd, 13, ElevationValue::OfText(folder));
}

DWORD SendLogonTaskCommand(HWND hwnd, const WCHAR* name, const WCHAR* path, const WCHAR* arguments, BOOL highest)
{
    const std::string record = BuildLogonTaskRecord(name, path, arguments, highest);
    if (record.empty()) return ERROR_INVALID_DATA;
    return Send(hwnd, 16, ElevationValue::OfBytes(record.c_str(), record.size() + 1));
}

DWORD SendPostMessageCommand(HWND hwnd, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MessageRecord m;
    m.window = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
    m.message = message;
    m.wParam = static_cast<uint64_t>(wParam);
    m.lParam = static_cast<uint64_t>(lParam);
    const std::vector<BYTE> record = BuildMessageRecord(m);
    return Send(hwnd, 17, ElevationValue::OfBytes(record.data(), record.size()));
}

DWORD PostMessageElevated(HWND hwnd, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (PostMessageW(window, message, wParam, lParam)) return 0;
    const DWORD e = GetLastError();
    return e == ERROR_ACCESS_DENIED ? SendPostMessageCommand(hwnd, window, message, wParam, lParam) : e;
}

DWORD SetServiceAccountElevated(HWND hwnd, const WCHAR* account, const WCHAR* password)
{
    const DWORD e = SetServiceAccount(account, password);
    return e == ERROR_ACCESS_DENIED ? SendServiceAccountCommand(hwnd, account, password) : e;
}

HRESULT AddFirewallRulesElevated(HWND hwnd)
{
    const HRESULT hr = AddFirewallRules(nullptr);
    return hr == E_ACCESSDENIED ? static_cast<HRESULT>(SendFirewallCommand(hwnd, nullptr)) : hr;
}

void InstallElevationClient()
{
    SetElevationRunner(&SessionRunner);
    SetRegistryElevationHandler(&BatchHandler);
}

void RunInstallSwitchElevated()
{
    if (!ConnectForSwitch()) return;
    const bool held = Elevation_References() > 0;
    RunInstallSwitch();
    if (held) Elevation_Release();
}

void RunUninstallSwitchElevated()
{
    if (!ConnectForSwitch()) return;
    const bool held = Elevation_References() > 0;
    RunUninstallSwitch();
    if (held) Elevation_Release();
}
