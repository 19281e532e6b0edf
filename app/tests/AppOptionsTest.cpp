// The program options as users reach them: Option > Options... in the
// frame, the pages walked with Ctrl+Tab, Escape storing nothing, the mail
// server typed on its page and stored by OK in the machine store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "AppTestSupport.h"
#include "platform/codepage.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "tasks/MailServer.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using namespace apptest;

namespace {

struct OptionsUser {
    const DesktopApp& app;
    std::string frame;

    void Keys(const std::string& keys) const { app.Xdotool("key --clearmodifiers --delay 40 " + keys); }
    void Type(const std::string& text) const { app.Xdotool("type --delay 15 '" + text + "'"); }
    // Option > Options... from the menu bar's keys; the sheet's window.
    std::string OpenOptions() const
    {
        app.Xdotool("windowactivate --sync " + frame);
        const int before = app.VisibleWindowCount();
        Keys("alt+o");
        EXPECT_TRUE(app.WaitForWindowCount(before, true)) << "the Option drop-down did not open";
        std::string w;
        for (int i = 0; i < 4 && w.empty(); ++i) {
            Keys("o");
            w = app.WaitForWindow("^General Option$", 5000);
        }
        if (!w.empty()) app.Xdotool("windowactivate --sync " + w);
        return w;
    }
};

// The task of the project file once a save has written it (null after 20 s).
tagSYNC_ITEM* WaitForTask(CTaskMngr& tasks, const std::string& project, uint32_t id)
{
    for (int i = 0; i < 400; ++i) {
        tasks.DeleteAllGroups();
        tasks.LoadTaskFile(WideFromUtf8(project).c_str(), 0);
        if (tagSYNC_ITEM* t = tasks.FindTaskById(id)) return t;
        RunTool("sleep 0.05");
    }
    return nullptr;
}

// Every store file's checksum.
std::string StoreSums(const std::string& root)
{
    std::string out;
    RunTool("cd '" + root + "' && find machine-config user-config -type f -exec sha256sum {} + 2>/dev/null | LC_ALL=C sort", &out);
    return out;
}

}   // namespace

class AppOptionsAtDpi : public testing::TestWithParam<int> {
protected:
    DesktopApp app{TVX_DESKTOP_PROGRAM, 1024 * GetParam() / 96, 768 * GetParam() / 96};
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
    }
};

TEST_P(AppOptionsAtDpi, OptionsFromTheMenuShowEveryPageCancelStoresNothingOkStoresTheMailServer)
{
    const std::string at = "-" + std::to_string(GetParam()) + ".png";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto running = app.Start({project}, GetParam());
    OptionsUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));

    const std::string before = StoreSums(app.Root());
    std::string sheet = user.OpenOptions();
    ASSERT_FALSE(sheet.empty()) << app.Log();
    std::string report;
    const char* pages[] = {"general", "view", "color", "color2", "tools", "temp", "ftp-proxy", "sftp-proxy",
                           "ftp-active", "http-proxy", "mail", "protection"};
    for (int i = 0; i < 12; ++i) {
        // The colour pages' preview shows the clock, the Tools page the
        // program's folder and the temporary folder page the run's scratch
        // folder: looked at, not compared.
        if (i != 2 && i != 3 && i != 4 && i != 5)
            EXPECT_TRUE(app.MatchesGolden(sheet, kGoldenFolder, std::string("options-") + pages[i] + at, report)) << report;
        if (i < 11) user.Keys("ctrl+Tab");
    }
    // An edit on the mail page, then Escape: nothing stored.
    user.Keys("ctrl+shift+Tab");   // back to the mail page
    user.Type("127.0.0.1");
    user.Keys("Escape");
    ASSERT_TRUE(app.WaitForNoWindow("^General Option$"));
    EXPECT_EQ(before, StoreSums(app.Root()));

    // The mail page again: server and sender typed, OK.
    sheet = user.OpenOptions();
    ASSERT_FALSE(sheet.empty()) << app.Log();
    for (int i = 0; i < 10; ++i) user.Keys("ctrl+Tab");
    ASSERT_TRUE(app.MatchesGolden(sheet, kGoldenFolder, "options-mail" + at, report)) << "not on the mail page: " << report;
    user.Keys("alt+s");
    user.Type("127.0.0.1");
    user.Keys("alt+e");
    user.Type("me@example.org");
    EXPECT_TRUE(app.MatchesGolden(sheet, kGoldenFolder, "options-mail-typed" + at, report)) << report;
    user.Keys("Return");
    ASSERT_TRUE(app.WaitForNoWindow("^General Option$")) << app.Log();

    setenv("TARVENIX_MACHINE_CONFIG_DIR", (app.Root() + "/machine-config").c_str(), 1);
    // Applied once the sheet has gone, value by value: waited for.
    tagMAIL_SERVER stored{};
    for (int i = 0; i < 200 && (!stored.szSmtpServer[0] || !stored.szMailFrom[0]); ++i) {
        if (i) RunTool("sleep 0.05");
        LoadMailServerSettings(&stored);
    }
    unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
    EXPECT_STREQ("127.0.0.1", stored.szSmtpServer);
    EXPECT_STREQ("me@example.org", stored.szMailFrom);
    EXPECT_EQ(25, stored.iSmtpPort);
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppOptionsAtDpi, testing::Values(96, 144));

// The mail server set in the options, a task whose Log page sends its
// result: the service program's run mails it to aiosmtpd on 127.0.0.1.
TEST(AppOptions, ResultMailOfATaskAddedWithItsLogPageArrives)
{
    DesktopApp app{TVX_DESKTOP_PROGRAM};
    std::string error;
    ASSERT_TRUE(app.Ready(error)) << error;
    const unsigned port = FreeLoopbackPort();
    const std::string mails = app.Root() + "/mails";
    RunTool("mkdir -p '" + mails + "'");
    ChildProcess smtp({"/usr/bin/python3", TVX_SMTP_TEST_SERVER, std::to_string(port), mails});
    std::string line;
    ASSERT_TRUE(smtp.ReadLine(line)) << "aiosmtpd (python3-aiosmtpd) did not start";
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/report #1", two = app.Root() + "/copy %";
    ASSERT_EQ(0, RunTool("mkdir -p '" + one + "/Sub' && printf 'one' > '" + one + "/a%b.txt' && printf 'two' > '" + one +
                         "/Sub/caf\xc3\xa9.txt' && find '" + one + "' -exec touch -d '2009-03-14 15:09:26' {} +"));
    auto running = app.Start({project});
    OptionsUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));

    // The mail server on the Email page.
    std::string sheet = user.OpenOptions();
    ASSERT_FALSE(sheet.empty()) << app.Log();
    for (int i = 0; i < 10; ++i) user.Keys("ctrl+Tab");
    std::string report;
    ASSERT_TRUE(app.MatchesGolden(sheet, kGoldenFolder, "options-mail-96.png", report)) << "not on the mail page: " << report;
    user.Keys("alt+s");
    user.Type("127.0.0.1");
    user.Keys("alt+p ctrl+a");
    user.Type(std::to_string(port));
    user.Keys("alt+e");
    user.Type("sender@example.org");
    user.Keys("Return");
    ASSERT_TRUE(app.WaitForNoWindow("^General Option$")) << app.Log();

    // Task > Add Task: the two folders, Next to the Log page, the mail box
    // and its address, Finish; File > Save.
    app.Xdotool("windowactivate --sync " + user.frame);
    const int before = app.VisibleWindowCount();
    user.Keys("alt+t");
    ASSERT_TRUE(app.WaitForWindowCount(before, true)) << "the Task drop-down did not open";
    std::string wizard;
    for (int i = 0; i < 4 && wizard.empty(); ++i) {
        user.Keys("d");
        wizard = app.WaitForWindow("^Add Synchronization Folder$", 5000);
    }
    ASSERT_FALSE(wizard.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + wizard);
    user.Keys("Tab");
    user.Type(one);
    user.Keys("Tab Tab Tab");
    user.Type(two);
    // Next: the Backup page proposes its folder beside Folder1 and stays
    // once; then each page waited for before the next key.
    user.Keys("Return Return");
    // Exclusion and Filter before Copy; Volume Shadow Copy, Encryption and
    // Rename before Delete; Schedule before Log.
    const std::pair<const char*, const char*> steps[] = {
        {"copy", "Return Return Return"}, {"delete", "Return Return Return Return"}, {"log", "Return Return"}};
    for (const auto& [page, keys] : steps) {
        user.Keys(keys);
        ASSERT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, std::string("wizard-mail-") + page + "-96.png", report))
            << page << ": " << report;
    }
    user.Keys("alt+m");
    user.Keys("Tab Down");   // mailed when files were copied
    user.Keys("alt+a");
    user.Type("ann@example.org");
    EXPECT_TRUE(app.MatchesGolden(wizard, kGoldenFolder, "wizard-log-mail-96.png", report)) << report;
    user.Keys("Tab Tab Tab Tab space");   // from the address: Do not attach, Back, Next, Finish
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    app.Xdotool("windowactivate --sync " + user.frame);
    const int shown = app.VisibleWindowCount();
    // The drop-down, again while the frame has not taken the key yet.
    for (int i = 0; i < 4; ++i) {
        user.Keys("alt+f");
        if (!app.WaitForWindowCount(shown, true, 3000)) continue;
        user.Keys("s");
        if (app.WaitForWindowCount(shown, false, 3000)) break;
    }
    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    EXPECT_EQ(1u, t->Log.bSendMail);
    EXPECT_EQ("ann@example.org", Utf8FromWide(t->Log.szAddress));
    EXPECT_EQ("Tarvenix 2026 Log Data", Utf8FromWide(t->Log.szSubject));
    EXPECT_EQ(1u, t->Log.iMailLogCondition);

    // The service program with the machine store the options wrote.
    const std::string d = app.Root() + "/svc";
    RunTool("mkdir -p '" + d + "/data' '" + d + "/ud' '" + d + "/uc' '" + d + "/run' '" + d + "/rt' '" + d +
            "/tmp' && chmod 700 '" + d + "/rt'");
    auto runService = [&] {
        return RunTool("cd '" + d + "' && env TARVENIX_MACHINE_DATA_DIR='" + d + "/data' TARVENIX_MACHINE_CONFIG_DIR='" +
                       app.Root() + "/machine-config' TARVENIX_USER_DATA_DIR='" + d + "/ud' TARVENIX_USER_CONFIG_DIR='" + d +
                       "/uc' TARVENIX_SERVICE_RUN_DIR='" + d + "/run' TARVENIX_RUNTIME_DIR='" + d + "/rt' TMPDIR='" + d +
                       "/tmp' timeout 120 '" + TVX_SERVICE_PROGRAM + "' NoSvc '-file:" + project +
                       "' '-sync:S2' >>'" + d + "/out.txt' 2>&1");
    };
    ASSERT_EQ(0, runService()) << Slurp(d + "/out.txt");
    EXPECT_EQ(0, RunTool("diff -r '" + one + "' '" + two + "'"));
    for (int i = 0; i < 200 && RunTool("test -f '" + mails + "/1.eml'") != 0; ++i) RunTool("sleep 0.05");
    std::string mail;
    const std::string script = "import email,email.policy,sys\n"
                               "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=email.policy.default)\n"
                               "print('subject:',m['subject'])\nprint('to:',m['to'])\n"
                               "print('body:',m.get_body(('plain',)).get_content())\n";
    EXPECT_EQ(0, RunToolWithInput("/usr/bin/python3 - '" + mails + "/1.eml'", script, &mail))
        << Slurp(d + "/out.txt") << Slurp(d + "/data/service.log");
    EXPECT_NE(std::string::npos, mail.find("subject: Tarvenix 2026 Log Data")) << mail;
    EXPECT_NE(std::string::npos, mail.find("to: ann@example.org")) << mail;
    EXPECT_NE(std::string::npos, mail.find("Success:3 Failed:0")) << mail;   // two files and a folder

    // An unchanged rerun copies nothing and so mails nothing.
    const std::string listing = [&] {
        std::string out;
        RunTool("cd '" + two + "' && find . -printf '%P %s %T@ %C@ %i\\n' | LC_ALL=C sort", &out);
        return out;
    }();
    ASSERT_EQ(0, runService()) << Slurp(d + "/out.txt");
    std::string again;
    RunTool("cd '" + two + "' && find . -printf '%P %s %T@ %C@ %i\\n' | LC_ALL=C sort", &again);
    EXPECT_EQ(listing, again);
    EXPECT_NE(0, RunTool("test -e '" + mails + "/2.eml'"));
    smtp.CloseStdin();
    smtp.Wait();
}
