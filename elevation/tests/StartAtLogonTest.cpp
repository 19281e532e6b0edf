// Start at logon in a scratch HOME: the logon task as a user unit checked
// by systemd-analyze, the autostart entry by desktop-file-validate.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "HelperSession.h"
#include "shell/StartAtLogon.h"
#include "tasks/GlobalSettings.h"
#include "tasks/LogonTask.h"
#include "tasks/UiSettings.h"

namespace {

class StartAtLogon : public ElevationFolders {
protected:
    void TearDown() override
    {
        if (m_manager >= 0) ::close(m_manager);
        GlobalSettings().bUseRegistryAutoRun = 0;
        SetProgramInstanceNumber(0);
        ElevationFolders::TearDown();
    }
    // The user's service manager, as far as the program looks for it.
    void StartUserManager()
    {
        ::mkdir(dir.Join("runtime/systemd").c_str(), 0700);
        m_manager = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, dir.Join("runtime/systemd/private").c_str());
        ASSERT_EQ(0, ::bind(m_manager, reinterpret_cast<sockaddr*>(&address), sizeof address));
    }
    static std::string Self()
    {
        char self[4096] = {};
        EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        return self;
    }
    int m_manager = -1;
};

} // namespace

TEST_F(StartAtLogon, FirstRunMakesTheUserUnitAndNoAutostartEntry)
{
    StartUserManager();
    ASSERT_TRUE(AutoRun_Sync(0));
    const std::string unit = LogonTaskUnitPath(u"StartTarvenix");
    ASSERT_TRUE(Exists(unit));
    EXPECT_FALSE(Exists(AutoRunEntryPath(u"StartTarvenix")));
    std::string verify;
    EXPECT_EQ(0, RunTool("systemd-analyze --user verify '" + unit + "' 2>&1", &verify)) << verify;
    const std::string text = ReadNative(unit);
    EXPECT_NE(std::string::npos, text.find("ExecStart=\"" + Self() + "\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("X-Tarvenix-Highest=1\n")) << text;
    EXPECT_TRUE(Exists(dir.Join("xdg/systemd/user/graphical-session.target.wants/StartTarvenix.service")));
    BOOL exists = FALSE, tray = TRUE, highest = FALSE;
    WCHAR path[4096] = {};
    EXPECT_EQ(S_OK, ReadLogonTask(u"StartTarvenix", &exists, &tray, &highest, path, 4096));
    EXPECT_TRUE(exists);
    EXPECT_FALSE(tray);
    EXPECT_TRUE(highest);
    EXPECT_EQ(WideFromUtf8(Self()), std::u16string(path));
    // Unchanged rerun: nothing rewritten.
    const std::string before = ReadNative(unit);
    ASSERT_TRUE(AutoRun_Sync(0));
    EXPECT_EQ(before, ReadNative(unit));
}

TEST_F(StartAtLogon, WithoutAUserManagerTheAutostartEntry)
{
    ASSERT_TRUE(AutoRun_Sync(0));
    const std::string entry = AutoRunEntryPath(u"StartTarvenix");
    ASSERT_TRUE(Exists(entry));
    EXPECT_FALSE(Exists(LogonTaskUnitPath(u"StartTarvenix")));
    std::string check;
    EXPECT_EQ(0, RunTool("desktop-file-validate '" + entry + "' 2>&1", &check)) << check << ReadNative(entry);
    EXPECT_EQ("", check);
    BOOL present = FALSE, tray = TRUE;
    WCHAR path[4096] = {};
    ReadRunValue(u"StartTarvenix", &present, &tray, path, 4096);
    EXPECT_TRUE(present);
    EXPECT_FALSE(tray);
    EXPECT_EQ(WideFromUtf8(Self()), std::u16string(path));
}

TEST_F(StartAtLogon, RegistryAutoRunForAnInstanceWritesItsEntryAndDeletesItsUnit)
{
    StartUserManager();
    SetProgramInstanceNumber(3);
    ASSERT_EQ(S_OK, RegisterLogonTask(u"StartTarvenix(3)", WideFromUtf8(Self()).c_str(), u"/i:3", TRUE));
    const std::string unit = LogonTaskUnitPath(u"StartTarvenix(3)");
    ASSERT_TRUE(Exists(unit));
    EXPECT_NE(std::string::npos, unit.find("StartTarvenix\\x283\\x29.service")) << unit;
    GlobalSettings().bUseRegistryAutoRun = 1;
    ASSERT_TRUE(AutoRun_Sync(3));
    EXPECT_FALSE(Exists(unit));
    const std::string entry = AutoRunEntryPath(u"StartTarvenix:3");
    ASSERT_TRUE(Exists(entry));
    EXPECT_NE(std::string::npos, ReadNative(entry).find("Exec=\"" + Self() + "\" /i:3\n")) << ReadNative(entry);
    std::string check;
    EXPECT_EQ(0, RunTool("desktop-file-validate '" + entry + "' 2>&1", &check)) << check;
}

// Names a unit or an Exec line must carry: quoted and escaped, read back whole.
TEST_F(StartAtLogon, AwkwardProgramPathsSurviveTheUnitAndTheRecord)
{
    StartUserManager();
    const std::u16string awkward = u"/opt/t v/100% #1/$HOME/\u00e9/TarvenixApp";
    ASSERT_EQ(S_OK, RegisterLogonTask(u"StartTarvenix", awkward.c_str(), u"/trayicon", FALSE));
    WCHAR path[4096] = {}, args[64] = {};
    BOOL highest = TRUE;
    ASSERT_EQ(S_OK, QueryLogonTask(u"StartTarvenix", path, 4096, args, 64, &highest));
    EXPECT_EQ(awkward, std::u16string(path));
    EXPECT_EQ(u"/trayicon", std::u16string(args));
    EXPECT_FALSE(highest);
    std::string verify;
    RunTool("systemd-analyze --user verify '" + LogonTaskUnitPath(u"StartTarvenix") + "' 2>&1", &verify);
    // The program does not exist here; nothing else may be wrong.
    EXPECT_NE(std::string::npos, verify.find("/opt/t v/100% #1/$HOME/\u00e9/TarvenixApp")) << verify;
    EXPECT_EQ(std::string::npos, verify.find("special characters")) << verify;
    EXPECT_EQ(std::string::npos, verify.find("bad unit file setting")) << verify;
    // A line break or shell arguments cannot be carried.
    EXPECT_EQ(E_INVALIDARG, RegisterLogonTask(u"StartTarvenix", u"/opt/a\nExecStartPre=/bin/sh", nullptr, FALSE));
    EXPECT_EQ(E_INVALIDARG, RegisterLogonTask(u"StartTarvenix", u"/opt/\"q\"/TarvenixApp", nullptr, FALSE));
    EXPECT_EQ(E_INVALIDARG, RegisterLogonTask(u"StartTarvenix", u"/opt/a", u"; rm -rf ~", FALSE));
    // The AutoRun record: a missing one reads as "run as administrator".
    BOOL present = TRUE, tray = TRUE, priv = FALSE;
    ReadAutoRunRecord(u"StartTarvenix", &present, &tray, &priv, path, 4096);
    EXPECT_FALSE(present);
    EXPECT_TRUE(priv);
    ASSERT_TRUE(WriteAutoRunRecord(u"StartTarvenix", TRUE, u"/i:2 /trayicon", FALSE));
    ReadAutoRunRecord(u"StartTarvenix", &present, &tray, &priv, path, 4096);
    EXPECT_TRUE(present);
    EXPECT_TRUE(tray);
    EXPECT_FALSE(priv);
    EXPECT_EQ(WideFromUtf8(Self()), std::u16string(path));
}
