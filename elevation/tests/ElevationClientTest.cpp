// The desktop program's client of the helper, run as a test user the way
// pkexec serves one: this test program is started again under setpriv as
// that user, keeping only the right to change its uid; the launcher
// stand-in uses that right to start the helper as root with PKEXEC_UID,
// as pkexec does after the user's consent. The user's own process cannot
// write the machine store.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "HelperSession.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "shell/ElevationClient.h"
#include "support/LocalUser.h"
#include "tasks/FirewallRules.h"
#include "tasks/ProductKeys.h"
#include "tasks/RegistryBatch.h"

namespace {

// Set for the run under the test user: its scratch folder.
const char* UserRunFolder() { return std::getenv("TVX_ELEVATION_USER_RUN"); }

std::string Lines(const std::string& path)
{
    std::ifstream in(path);
    std::string all, line;
    while (std::getline(in, line)) all += line + "\n";
    return all;
}

DWORD StoredDword(const WCHAR* name)
{
    HKEY key = nullptr;
    DWORD v = 0xFFFFFFFF, type = 0, size = 4;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(key);
    }
    return v;
}

// The helpers this process started and that still run.
std::string HelperChildren()
{
    std::string out;
    RunTool("ps --ppid " + std::to_string(::getpid()) + " -o comm= | grep '^TarvenixSvr$' || true", &out);
    return out;
}

} // namespace

// Runs under the test user only (started by the test below).
TEST(ElevationClientAsUser, OneLaunchPerConnectionAndTheHelperWritesTheMachineStore)
{
    if (!UserRunFolder()) GTEST_SKIP() << "run by ElevationClient.AsAUserWithOneConsent";
    const std::string run = UserRunFolder();
    ASSERT_NE(0u, ::getuid());
    InstallElevationClient();

    // In this process the write is denied; the handler takes it to the helper.
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, kProductKey);
    batch.AddDword(u"TempClearDays", 3);
    EXPECT_EQ(ERROR_ACCESS_DENIED, ExecuteRegistryBatch(batch.Size(), batch.Data()));
    ASSERT_EQ(S_OK, Elevation_Connect(nullptr));
    ASSERT_EQ(S_OK, Elevation_Connect(nullptr));   // nested: shared
    EXPECT_EQ(2, Elevation_References());
    EXPECT_EQ(0u, batch.Write(nullptr));
    EXPECT_EQ(3u, StoredDword(u"TempClearDays"));
    CRegistryBatch other(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other");
    other.AddDword(u"TempClearDays", 4);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, other.Write(nullptr));
    // So do the firewall rules, for this program's own folder.
    EXPECT_FALSE(IsFirewallRulePresent());
    EXPECT_EQ(S_OK, AddFirewallRulesElevated(nullptr));
    EXPECT_TRUE(IsFirewallRulePresent());
    // The service control of the desktop helpers goes the same way.
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, SendServiceControlCommand(nullptr, 5, 130));
    EXPECT_EQ("launch\n", Lines(run + "/launches"));
    Elevation_Release();
    EXPECT_EQ("TarvenixSvr\n", HelperChildren());
    Elevation_Release();
    EXPECT_EQ(0, Elevation_References());
    EXPECT_EQ("", HelperChildren());   // its input closed, it ended

    // A write outside a connection connects for itself, once more.
    CRegistryBatch again(HKEY_LOCAL_MACHINE, kProductKey);
    again.AddDword(u"TempClearDays", 5);
    EXPECT_EQ(0u, again.Write(nullptr));
    EXPECT_EQ(5u, StoredDword(u"TempClearDays"));
    EXPECT_EQ("launch\nlaunch\n", Lines(run + "/launches"));
    EXPECT_EQ("", HelperChildren());

    // The user dismisses the question, or is not allowed.
    WriteNative(run + "/consent", "126");
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CANCELLED), Elevation_Connect(nullptr));
    WriteNative(run + "/consent", "127");
    EXPECT_EQ(E_ACCESSDENIED, Elevation_Connect(nullptr));
    EXPECT_EQ(0, Elevation_References());
    CRegistryBatch refused(HKEY_LOCAL_MACHINE, kProductKey);
    refused.AddDword(u"TempClearDays", 6);
    EXPECT_EQ(static_cast<DWORD>(E_ACCESSDENIED), refused.Write(nullptr));
    EXPECT_EQ(5u, StoredDword(u"TempClearDays"));
}

class ElevationClient : public ElevationFolders {};

TEST_F(ElevationClient, AsAUserWithOneConsent)
{
    LocalUser user("elevc", false);
    ASSERT_TRUE(user.made);
    const std::string run = dir.Join("user-run");
    ::mkdir(run.c_str(), 0755);
    ASSERT_EQ(0, ::chown(run.c_str(), user.uid, user.gid));
    ASSERT_EQ(0, ::chown(dir.Join("runtime").c_str(), user.uid, user.gid));
    ASSERT_EQ(0, ::chown(dir.Join("user-config").c_str(), user.uid, user.gid));
    // The launcher: consent as the mode file says, then the helper as root
    // for the user, in the launcher's own process (the helper's parent is
    // the program that asked).
    const std::string launcher = dir.Join("launcher");
    WriteNative(launcher, "#!/bin/sh\n"
                          "consent=$(cat '" + run + "/consent' 2>/dev/null)\n"
                          "[ -n \"$consent\" ] && exit \"$consent\"\n"
                          "echo launch >> '" + run + "/launches'\n"
                          "PKEXEC_UID=$(id -u) exec setpriv --reuid=0 --regid=0 --clear-groups \"$@\"\n");
    ::chmod(launcher.c_str(), 0755);
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    const std::u16string wLauncher = WideFromUtf8(launcher);
    RegSetValueExW(key, u"ElevationLauncher", 0, REG_SZ, reinterpret_cast<const BYTE*>(wLauncher.c_str()),
                   static_cast<DWORD>((wLauncher.size() + 1) * 2));
    RegCloseKey(key);
    // polkit says yes for the user.
    ::mkdir(dir.Join("bin").c_str(), 0755);
    WriteNative(dir.Join("bin/pkcheck"), "#!/bin/sh\nexit 0\n");
    ::chmod(dir.Join("bin/pkcheck").c_str(), 0755);

    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string out;
    const int status = RunTool("TVX_ELEVATION_USER_RUN='" + run + "' PATH='" + dir.Join("bin") +
                                   "':$PATH setpriv --reuid=" + std::to_string(user.uid) +
                                   " --regid=" + std::to_string(user.gid) +
                                   " --init-groups --inh-caps=+setuid,+setgid --ambient-caps=+setuid,+setgid '" +
                                   self + "' --gtest_filter=ElevationClientAsUser.* 2>&1",
                               &out);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}
