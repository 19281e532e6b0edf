// The new-version dialog as a window: the countdown in its Close button,
// the "too old" form, and Install against a web server on 127.0.0.1 with
// a stand-in launcher: a signed installer starts, an unsigned one is
// refused with the status text, Close during a download stops it and
// leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "shell/AutoUpdate.h"
#include "shell/UpdateDialogs.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/ProductKeys.h"
#include "12-shell.h"

namespace {

// Drives the modal new-version dialog from within its own message loop. RunDialog stores a list of
// steps and starts a thread timer; on its ticks Watch finds the dialog by title and tries the
// current step until it reports success. The steps, their index and the deadline are shared by the
// whole file, so one dialog is watched at a time. The fixture supplies a web server, a launcher
// script that only records its arguments, and a certificate to sign with. The tests then judge by
// the dialog's controls, the launch record and the update folder.
std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// A missing file reads as an empty string, which the tests use to tell that the launcher has not
// run.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Text(HWND dialog, int id)
{
    WCHAR text[256] = {};
    GetDlgItemTextW(dialog, id, text, 256);
    return Utf8FromWide(text);
}

// Call it only after TARVENIX_USER_CONFIG_DIR is set, as SetUp does, so that the value belongs to
// the test's own settings.
void SetUserValue(const char16_t* name, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                             nullptr));
    const std::u16string v = W(value);
    // The size counts bytes and includes the terminator: a value of 3 characters is stored as (3 +
    // 1) * 2 = 8 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
    RegCloseKey(key);
}

// Steps run while the dialog's modal loop runs: each gets the dialog and
// says whether it is done; the last one done ends the watching.
std::vector<std::function<bool(HWND)>> g_steps;
// Index of the step to try next; equal to the number of steps once all are done.
size_t g_step = 0;
// One limit for the whole run of a dialog, not for each step.
std::chrono::steady_clock::time_point g_deadline;

void Watch(HWND, UINT, UINT_PTR, DWORD)
{
    const HWND dialog = FindWindowW(nullptr, u"Tarvenix");
    if (std::chrono::steady_clock::now() > g_deadline) {
        ADD_FAILURE() << "step " << g_step << " did not happen in time";
        // Marks the steps as finished, so that RunDialog does not also complain about steps left
        // over.
        g_step = g_steps.size();
        if (dialog) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        // The command above is only queued, so the button is enabled before the dialog gets to it,
        // even in the form that starts with it disabled.
        EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);
        return;
    }
    // Ticks can come before the dialog's window exists, or after the last step while it is still
    // closing.
    if (!dialog || g_step >= g_steps.size()) return;
    // At most one step a tick, so the dialog can handle its messages between two steps. A step
    // that returns false is tried again at the next tick, about 20 ms later, and so may run many
    // times.
    if (g_steps[g_step](dialog)) ++g_step;
}

INT_PTR RunDialog(const std::string& page, uint32_t version, const std::string& installer,
                  std::vector<std::function<bool(HWND)>> steps, int seconds = 30)
{
    g_steps = std::move(steps);
    g_step = 0;
    g_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Without a window the timer belongs to the thread, and the dialog's modal loop dispatches it.
    // It has to be set before the call below, which returns only when the dialog has closed.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, Watch);
    const INT_PTR result = ShowNewVersionDialog(nullptr, W(page).c_str(), version,
                                                installer.empty() ? nullptr : W(installer).c_str(), 520, 360);
    // The steps hold references to the caller's locals, so no tick may run them after this
    // function returns.
    KillTimer(nullptr, timer);
    EXPECT_EQ(g_step, g_steps.size()) << "the dialog ended before every step ran";
    return result;
}

struct DialogFixture : testing::Test {
    TempDir dir;
    std::string site, page;
    unsigned port = 0;
    std::unique_ptr<ChildProcess> server;
    void SetUp() override
    {
        ::setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", dir.Join("cache").c_str(), 1);
        RunTool("mkdir -p -m 700 '" + dir.Join("runtime") + "'");
        ::setenv("TARVENIX_RUNTIME_DIR", dir.Join("runtime").c_str(), 1);
        site = dir.Join("site");
        RunTool("mkdir -p '" + site + "'");
        page = site + "/kestranever.htm";
        std::ofstream(page) << "<html><head><title>New</title></head><body><h1>Version 27</h1>"
                               "<p><a href=\"https://example.invalid/notes\">Notes</a></p></body></html>";
        port = FreeLoopbackPort();
        server = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/env", "python3", std::string(TVX_SOURCE_DIR) + "/MyApp/shell/tests/UpdateServer.py", site,
            std::to_string(port), dir.Join("requests.log")});
        std::string line;
        // Waits for the server's own word that it is ready, so that no download is tried before it
        // listens.
        ASSERT_TRUE(server->ReadLine(line) && line == "ready");
        const std::string stub = dir.Join("pkexec-stub");
        // The stub starts nothing: it appends each argument on a line of its own, so a launch with
        // one path leaves that path and a newline.
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << dir.Join("launched") << "'\n";
        chmod(stub.c_str(), 0755);
        SetUserValue(kSettingInstallerLauncher, stub);
    }
    void TearDown() override
    {
        // The server goes first, while the folder it serves from and logs to still exists.
        server.reset();
        ::unsetenv("TARVENIX_USER_CONFIG_DIR");
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("TARVENIX_RUNTIME_DIR");
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string Cache() const { return dir.Join("cache") + "/Tarvenix.tmp2"; }
    // Puts the installer into the site with a detached signature beside it, named after it with
    // .p7s added, and makes the certificate the accepted publisher.
    void Sign(const std::string& name, const std::string& bytes)
    {
        // The key pair is made by the first call in a test and reused by later ones, so that all
        // files of one test have the same signer.
        ASSERT_EQ(0, RunTool("cd '" + dir.Path() + "' && [ -f publisher.pem ] || openssl req -x509 -newkey rsa:2048 "
                             "-nodes -keyout publisher.key -out publisher.pem -days 2 -subj /CN=publisher >/dev/null 2>&1"));
        SetUserValue(kSettingPublisherCertificate, dir.Join("publisher.pem"));
        std::ofstream(site + "/" + name, std::ios::binary) << bytes;
        ASSERT_EQ(0, RunTool("openssl cms -sign -binary -outform DER -in '" + site + "/" + name + "' -signer '" +
                             dir.Join("publisher.pem") + "' -inkey '" + dir.Join("publisher.key") + "' -out '" + site +
                             "/" + name + ".p7s'"));
    }
    // Posted, not sent: the step returns before the dialog acts on the click, which keeps the
    // dialog's handler out of the timer callback. The constant true lets a step end with this
    // call.
    static bool Click(HWND dialog, int id)
    {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
        return true;
    }
};

}   // namespace

TEST_F(DialogFixture, TheCloseButtonCountsDownOnceASecond)
{
    std::string first;
    RunDialog(page, ProgramVersionNumber(), "",
              {[&](HWND d) {
                   EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, IDC_INSTALL))) << "no installer, no Install";
                   EXPECT_EQ(Text(d, IDCANCEL), "Close");
                   return true;
               },
               [&](HWND d) {
                   // The text changes once a second and is looked at every 20 ms or so, so the
                   // first text that differs is the first count shown.
                   if (Text(d, IDCANCEL) == "Close") return false;
                   first = Text(d, IDCANCEL);
                   return true;
               },
               [&](HWND d) { return Click(d, IDCANCEL); }});
    EXPECT_EQ(first, "Close (599)");
}

TEST_F(DialogFixture, FiveMajorVersionsUpIsTooOld)
{
    // The major version is the top byte, so this adds 5 to it and leaves the lower parts alone; a
    // major version of 26 would become 31.
    const uint32_t version = ProgramVersionNumber() + (5u << 24);
    std::string first;
    RunDialog(page, version, Url("/setup.run"),
              {[&](HWND d) {
                   EXPECT_EQ(Text(d, IDCANCEL), "Too old version");
                   EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDCANCEL)));
                   EXPECT_TRUE(IsWindowVisible(GetDlgItem(d, IDC_INSTALL)));
                   return true;
               },
               [&](HWND d) {
                   if (Text(d, IDCANCEL) == "Too old version") return false;
                   first = Text(d, IDCANCEL);
                   // The button is still locked at this point; enabling it by hand saves waiting
                   // out the other 89 seconds.
                   EnableWindow(GetDlgItem(d, IDCANCEL), TRUE);
                   return Click(d, IDCANCEL);
               }});
    EXPECT_EQ(first, "Too old version (89)");
    // Four up is not too old.
    RunDialog(page, ProgramVersionNumber() + (4u << 24), Url("/setup.run"), {[&](HWND d) {
                  EXPECT_EQ(Text(d, IDCANCEL), "Close");
                  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDCANCEL)));
                  return Click(d, IDCANCEL);
              }});
}

TEST_F(DialogFixture, ASignedInstallerStartsAndAnUnsignedOneIsRefused)
{
    // Signing first also sets the publisher certificate, so the unsigned file below is refused for
    // its missing signature and not for a missing setting.
    Sign("setup.run", "#!/bin/sh\necho signed\n");
    std::ofstream(site + "/plain.run") << "#!/bin/sh\necho unsigned\n";
    // Unsigned: the status text, Install again, nothing started, nothing kept.
    RunDialog(page, ProgramVersionNumber() + (1u << 24), Url("/plain.run"),
              {[&](HWND d) { return Click(d, IDC_INSTALL); },
               [&](HWND d) {
                   const HWND status = GetDlgItem(d, IDC_UPDATE_STATUS);
                   // The status stays hidden until the attempt has failed, so its showing is the
                   // sign to go on.
                   if (!status || !IsWindowVisible(status)) return false;
                   EXPECT_EQ(Text(d, IDC_UPDATE_STATUS), "Failed to download the installer. Please retry again.");
                   EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_INSTALL)));
                   return Click(d, IDCANCEL);
               }});
    EXPECT_EQ(Read(dir.Join("launched")), "");
    EXPECT_NE(access((Cache() + "/plain.run").c_str(), F_OK), 0);
    // Signed: started through the launcher with its path; the dialog closes.
    RunDialog(page, ProgramVersionNumber() + (1u << 24), Url("/setup.run"),
              {[&](HWND d) { return Click(d, IDC_INSTALL); }});
    // The launcher is a process of its own and may write its record after the dialog has closed.
    // This waits at most 200 * 20 ms = 4 s.
    for (int i = 0; i < 200 && Read(dir.Join("launched")).empty(); ++i) usleep(20000);
    // One line only: the launcher got the path as its single argument, and the refused file added
    // nothing.
    EXPECT_EQ(Read(dir.Join("launched")), Cache() + "/setup.run\n");
    EXPECT_EQ(Read(Cache() + "/setup.run"), "#!/bin/sh\necho signed\n");
}

TEST_F(DialogFixture, CloseDuringADownloadStopsItAndKeepsNoPart)
{
    // 4 MiB, signed like a good installer, so that the cancel is the only reason for it not to
    // start.
    Sign("big.run", std::string(4 << 20, 'b'));
    const auto started = std::chrono::steady_clock::now();
    RunDialog(page, ProgramVersionNumber() + (1u << 24), Url("/slow/big.run"),
              {[&](HWND d) { return Click(d, IDC_INSTALL); },
               [&](HWND d) {
                   const HWND bar = GetDlgItem(d, IDC_UPDATE_PROGRESS);
                   // Closes only after the bar has moved, so the click falls inside the transfer
                   // and not before it. Until then the chain gives false and the step is tried
                   // again.
                   return bar && SendMessageW(bar, PBM_GETPOS, 0, 0) > 0 && Click(d, IDCANCEL);
               }});
    // Sixteen pieces a quarter second apart would take four seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    // The status is that of grep, which is 1 when it gets no line; an empty folder and one that
    // does not exist both pass.
    EXPECT_EQ(RunTool("ls -A '" + Cache() + "' | grep -q ."), 1) << "something was left in the update folder";
    EXPECT_EQ(Read(dir.Join("launched")), "");
}
