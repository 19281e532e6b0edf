// "TarvenixApp /install" and "/uninstall" as a user starts them: the real
// program as a test user under an X server of its own, the real helper
// and service program. The launcher stand-in does what pkexec does once
// the user consents (the helper as root in the launcher's own process,
// PKEXEC_UID the user's uid), or ends as pkexec does when the question is
// dismissed; it counts its launches. The user's own process cannot write
// the machine store, so every change is the helper's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <sys/stat.h>
#include <unistd.h>

#include "HelperSession.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "support/DesktopApp.h"
#include "support/LocalUser.h"
#include "support/NativeFiles.h"
#include "support/ToolRun.h"
#include "shell/InstanceMngr.h"
#include "tasks/ProductKeys.h"

namespace {

const std::string kHelper = TVX_ELEVATION_HELPER;
const std::string kApp = kHelper.substr(0, kHelper.rfind('/') + 1) + "TarvenixApp";

class InstallSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
        ASSERT_TRUE(user.made);
        ::chmod(app.Root().c_str(), 0755);
        for (const char* sub : {"home", "user-data", "user-config", "runtime"})
            ASSERT_EQ(0, ::chown((app.Root() + "/" + sub).c_str(), user.uid, user.gid));
        ::chmod((app.Root() + "/machine-config").c_str(), 0755);
        run = app.Root() + "/launcher-run";
        const std::string serviceRun = app.Root() + "/service-run", rootRuntime = app.Root() + "/root-runtime";
        ::mkdir(rootRuntime.c_str(), 0700);
        ::mkdir(run.c_str(), 0777);
        ::chmod(run.c_str(), 0777);
        const std::string launcher = app.Root() + "/launcher";
        WriteNative(launcher, "#!/bin/sh\n"
                              "echo ask >> '" + run + "/asks'\n"
                              "consent=$(cat '" + run + "/consent' 2>/dev/null)\n"
                              "[ -n \"$consent\" ] && exit \"$consent\"\n"
                              "echo launch >> '" + run + "/launches'\n"
                              // pkexec's clean environment: none of the user's folders.
                              "exec env -u XDG_RUNTIME_DIR -u TARVENIX_USER_DATA_DIR -u TARVENIX_USER_CONFIG_DIR "
                              "TARVENIX_RUNTIME_DIR='" + rootRuntime + "' TARVENIX_SERVICE_RUN_DIR='" + serviceRun +
                              "' PKEXEC_UID=$(id -u) setpriv --reuid=0 --regid=0 --clear-groups \"$@\"\n");
        ::chmod(launcher.c_str(), 0755);
        ::mkdir((app.Root() + "/bin").c_str(), 0755);
        WriteNative(app.Root() + "/bin/pkcheck", "#!/bin/sh\nexit 0\n");
        ::chmod((app.Root() + "/bin/pkcheck").c_str(), 0755);
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (app.Root() + "/bin:" + m_path).c_str(), 1);
        app.ShareEnvironment();
        setenv("TARVENIX_SERVICE_RUN_DIR", serviceRun.c_str(), 1);
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        const std::u16string w = WideFromUtf8(launcher);
        RegSetValueExW(key, u"ElevationLauncher", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                       static_cast<DWORD>((w.size() + 1) * 2));
        RegCloseKey(key);
    }
    void TearDown() override
    {
        RunTool("'" + std::string(TVX_SERVICE_PROGRAM) + "' UnInstall T:30000 >/dev/null 2>&1");
        // The user's processes must be gone before the user is.
        const std::string uid = std::to_string(user.uid);
        RunTool("for i in $(seq 200); do pgrep -u " + uid + " >/dev/null || exit 0; pkill -9 -u " + uid +
                "; sleep 0.05; done");
        setenv("PATH", m_path.c_str(), 1);
        unsetenv("TARVENIX_SERVICE_RUN_DIR");
    }
    // As the user, keeping only the right pkexec's stand-in needs.
    std::vector<std::string> AsUser(const std::string& argument) const
    {
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                "--init-groups", "--inh-caps=+setuid,+setgid", "--ambient-caps=+setuid,+setgid", "--", argument};
    }
    static bool Installed()
    {
        const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        const SC_HANDLE service = manager ? OpenServiceW(manager, u"TarvenixSvc", SERVICE_QUERY_STATUS) : nullptr;
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
        return service != nullptr;
    }
    // The launch count once it reached n lines (or the time ran out).
    std::string WaitForLaunches(size_t n, int timeoutMs = 30000) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string text = Launches();
        while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < n &&
               std::chrono::steady_clock::now() < until) {
            usleep(20000);
            text = Launches();
        }
        return text;
    }
    // Every question, answered or not.
    std::string Asks() const { return Exists(run + "/asks") ? ReadNative(run + "/asks") : std::string(); }
    std::string Launches() const
    {
        return Exists(run + "/launches") ? ReadNative(run + "/launches") : std::string();
    }

    DesktopApp app{kApp};
    LocalUser user{"elevi", false};
    std::string run;
    std::string m_path;
};

} // namespace

TEST_F(InstallSwitch, InstallAndUninstallWithOneConsentEach)
{
    // Kept while the test runs: the program it starts again shares its
    // process group, which ends with it.
    auto install = app.Start(AsUser("/install"));
    EXPECT_EQ(0, install->Wait());
    EXPECT_TRUE(Installed());
    // The program starts again, without arguments, as the user; it finds
    // the firewall rules missing and asks once for them.
    const std::string frame = app.WaitForWindow("Tarvenix", 30000);
    ASSERT_NE("", frame);
    EXPECT_EQ("launch\nlaunch\n", WaitForLaunches(2));
    std::string owner;
    RunTool("pgrep -u " + std::to_string(user.uid) + " -x TarvenixApp", &owner);
    EXPECT_FALSE(owner.empty());

    // The uninstall closes that instance too.
    ASSERT_EQ(0, app.RunToEnd(AsUser("/uninstall"), 60000));
    EXPECT_FALSE(Installed());
    EXPECT_EQ("launch\nlaunch\nlaunch\n", Launches());
    EXPECT_TRUE(app.WaitForNoWindow("Tarvenix", 30000));
}

TEST_F(InstallSwitch, ADismissedQuestionIsToldAndNothingIsInstalled)
{
    WriteNative(run + "/consent", "126");
    auto child = app.Start(AsUser("/install"));
    const std::string box = app.WaitForWindow("Tarvenix", 30000);
    ASSERT_NE("", box);
    if (const char* keep = std::getenv("TVX_KEEP_SHOTS"))
        RunTool("DISPLAY=" + app.Display() + " import -window " + box + " '" + keep + "/refused.png'");
    app.Xdotool("key --window " + box + " Return");
    EXPECT_EQ(0, child->Wait());
    EXPECT_FALSE(Installed());
    EXPECT_EQ("", Launches());
}

// The program's start finds the firewall rules missing and asks once; a
// declined question is remembered, and the next start asks nothing.
TEST_F(InstallSwitch, ADeclinedFirewallQuestionIsNotAskedAgainAtTheNextStart)
{
    WriteNative(run + "/consent", "126");
    std::vector<std::string> plain = AsUser("");
    plain.pop_back();
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        auto running = app.Start(plain);
        // The check runs before the main window is shown.
        ASSERT_NE("", app.WaitForWindow("^Tarvenix 2026", 30000));
        EXPECT_EQ("ask\n", Asks());
        running.reset();
        ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026", 30000));
    }
    EXPECT_EQ("", Launches());
}

// Command 17 as the desktop program sends it to a running instance: the
// instance's main window, found in the caller's instance table, opens.
TEST(ElevationMessage, OpenMainWindowReachesTheCallersInstance)
{
    DesktopApp app{kApp};
    std::string error;
    ASSERT_TRUE(app.Ready(error)) << error;
    app.ShareEnvironment();
    auto instance = app.Start({"/trayicon"});
    // Until the instance has recorded its main window.
    uint64_t window = 0;
    for (int i = 0; i < 600 && !window; ++i) {
        CInstanceMngr table(u"");
        if (table.Open() && table.Table())
            for (uint32_t e = 0; e < table.Table()->nCount && e < kInstanceEntries; ++e)
                if (table.Table()->entries[e].hMainWnd) window = table.Table()->entries[e].hMainWnd;
        if (!window) usleep(50 * 1000);
    }
    ASSERT_NE(0u, window);
    EXPECT_EQ("", app.WaitForWindow("Tarvenix", 500));   // hidden in the tray
    HelperSession helper;
    const MessageRecord other{window + 1, 0x0111, 1048, 0};
    const std::vector<BYTE> o = BuildMessageRecord(other);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, helper.Send(17, ElevationValue::OfBytes(o.data(), o.size())));
    const MessageRecord open{window, 0x0111, 1048, 0};
    const std::vector<BYTE> r = BuildMessageRecord(open);
    EXPECT_EQ(0, helper.Send(17, ElevationValue::OfBytes(r.data(), r.size())));
    EXPECT_NE("", app.WaitForWindow("Tarvenix", 20000));
    EXPECT_EQ(0u, helper.End());
}
