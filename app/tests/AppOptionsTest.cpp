// The program options as users reach them: Option > Options... in the
// frame, the pages walked with Ctrl+Tab, Escape storing nothing, the mail
// server typed on its page and stored by OK in the machine store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "tasks/MailServer.h"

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
        // The colour pages' preview shows the clock and the temporary folder
        // page the run's scratch folder: looked at, not compared.
        if (i != 2 && i != 3 && i != 5)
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
    // Applied once the sheet has gone: waited for.
    tagMAIL_SERVER stored{};
    for (int i = 0; i < 200 && !stored.szSmtpServer[0]; ++i) {
        if (i) RunTool("sleep 0.05");
        LoadMailServerSettings(&stored);
    }
    unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
    EXPECT_STREQ("127.0.0.1", stored.szSmtpServer);
    EXPECT_STREQ("me@example.org", stored.szMailFrom);
    EXPECT_EQ(25, stored.iSmtpPort);
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppOptionsAtDpi, testing::Values(96, 144));
