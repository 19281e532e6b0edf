// A WebDAV side chosen in the wizard's picker as users choose it: the
// kind's row, the server's rows typed, Go (the password over plain HTTP
// asked for and allowed), the folder, OK; the saved task then runs in the
// service program against Apache and an unchanged rerun writes nothing.
// The phone and web-download pages are looked at on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTaskWizardSupport.h"
#include "AppTestSupport.h"
#include "support/ApacheServer.h"
#include "tasks/SideKinds.h"

using namespace apptest;

namespace {

// Old times, '%', '#' and an NFD name. (Names that differ in case only
// are refused for a WebDAV side by the engine and told as an error.)
void MakeDavSourceTree(const std::string& root)
{
    const std::string nfd = "cafe\xcc\x81.txt";
    ASSERT_EQ(0, RunTool("mkdir -p '" + root + "/Sub #1' && printf 'one' > '" + root + "/100%.txt' && printf 'two' > '" +
                         root + "/Sub #1/a#b.txt' && printf 'three' > '" + root + "/" + nfd + "' && head -c 200000 /dev/urandom > '" + root +
                         "/Sub #1/random.bin' && find '" + root +
                         "' -exec touch -h -d '2009-03-14 15:09:26' {} +"));
}

std::string DavContents(const std::string& root)
{
    std::string out;
    // mod_dav_fs keeps its properties in .DAV folders of its own.
    RunTool("cd '" + root + "' && find . -type f -not -path '*/.DAV/*' -exec sha256sum {} + | LC_ALL=C sort", &out);
    return out;
}

class AppWebDavPickerAtDpi : public testing::TestWithParam<int> {
protected:
    DesktopApp app{TVX_DESKTOP_PROGRAM, 1024 * GetParam() / 96, 768 * GetParam() / 96};
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
    }
};

// Three shots in a row alike; with middle, of the middle half only (a
// caret blinks in the picker's path box).
bool Settled(const DesktopApp& app, const std::string& window, bool middle = true)
{
    std::string last;
    int same = 0;
    for (int i = 0; i < 100; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        if (!app.Geometry(window, x, y, w, h)) return false;
        const std::string crop = middle ? " -crop " + std::to_string(w) + "x" + std::to_string(h / 2) + "+0+" +
                                              std::to_string(h / 4)
                                        : "";
        std::string now;
        RunTool("import -display '" + app.Display() + "' -window " + window + crop + " rgb:- | sha256sum", &now);
        same = !now.empty() && now == last ? same + 1 : 0;
        if (same >= 2) return true;
        last = now;
        RunTool("sleep 0.2");
    }
    return false;
}

}   // namespace

TEST_P(AppWebDavPickerAtDpi, AWebDavSideChosenInThePickerRunsInTheService)
{
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    ApacheServer apache;
    const unsigned port = apache.AddPort();
    const std::string d = apache.Dir();
    ASSERT_TRUE(apache.MakeFolder("target"));
    ASSERT_TRUE(apache.MakeFolder("other"));
    const std::string config = apache.DavLockConfig() + "<Directory " + apache.Www() +
                               ">\n  DAV On\n  AllowOverride None\n  Require all granted\n</Directory>\n"
                               "<Location />\n  AuthType Digest\n  AuthName \"digest realm\"\n"
                               "  AuthDigestProvider file\n  AuthUserFile " + d + "/htdigest\n  Require valid-user\n"
                               "</Location>\n";
    ASSERT_TRUE(apache.Start({"dav", "dav_fs"}, config)) << apache.Error();

    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/photos";
    MakeDavSourceTree(one);
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    ASSERT_FALSE(wizard.empty()) << app.Log();
    ASSERT_TRUE(Settled(app, wizard, false));
    user.Keys("Tab");
    user.Type(one);
    user.Keys("Tab Tab");
    ASSERT_TRUE(Settled(app, wizard, false));
    user.Keys("space");   // Folder2's ">>"
    const std::string picker = app.WaitForWindow("^Browse Folder$");
    ASSERT_FALSE(picker.empty()) << app.Log();
    app.Xdotool("windowactivate --sync " + picker);
    ASSERT_TRUE(Settled(app, picker));

    // The row "WebDAV" clicked (the fourth; rows of 38 dots, their icons',
    // below the list's caption, which grows with the dpi), then "Android"
    // below it and back: each
    // page as it opens. (A read-only source kind is not offered for Folder2.)
    std::string report;
    const int scale = dpi;
    app.Xdotool("mousemove --window " + picker + " " + std::to_string(80 * scale / 96) + " " +
                std::to_string(28 * scale / 96 + 38 * 3 + 19) + " click 1");
    ASSERT_TRUE(Settled(app, picker));
    EXPECT_TRUE(app.MatchesGolden(picker, kGoldenFolder, "picker-webdav" + at, report)) << report;
    const auto clickRow = [&](int row) {
        app.Xdotool("mousemove --window " + picker + " " + std::to_string(80 * scale / 96) + " " +
                    std::to_string(28 * scale / 96 + 38 * row + 19) + " click 1");
    };
    clickRow(4);
    ASSERT_TRUE(Settled(app, picker));
    EXPECT_TRUE(app.MatchesGolden(picker, kGoldenFolder, "picker-android" + at, report)) << report;
    clickRow(3);
    ASSERT_TRUE(Settled(app, picker));
    // Into the path box (the page's first field).
    app.Xdotool("mousemove --window " + picker + " " + std::to_string(300 * scale / 96) + " " +
                std::to_string(21 * scale / 96) + " click 1");

    // Path box, Go, Less, then the server's rows.
    user.Keys("Tab Tab Tab");
    user.Type("127.0.0.1");
    user.Keys("Tab");
    user.Type("alice");
    user.Keys("Tab");
    user.Type("secret");
    user.Keys("Tab ctrl+a");
    user.Type(std::to_string(port));
    // Back to the path box: the folder, then Go.
    user.Keys("shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab ctrl+a");
    user.Type("/target");
    EXPECT_EQ(0u, apache.CountLogLines(" ")) << "nothing sent before Go";
    user.Keys("Return");
    const std::string asked = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(asked.empty()) << "the password over plain HTTP was not asked for";
    EXPECT_EQ(0u, apache.CountLogLines(" ")) << "a request went out before the answer";
    app.Xdotool("windowactivate --sync " + asked);
    user.Keys("alt+y");   // Yes
    ASSERT_TRUE(app.WaitForNoWindow("^Tarvenix 2026$"));
    // The tree walks down to the folder: its listing is on the server.
    for (int i = 0; i < 100 && apache.CountLogLines("PROPFIND /target/") == 0; ++i) RunTool("sleep 0.2");
    ASSERT_GT(apache.CountLogLines("PROPFIND /target/"), 0u) << Slurp(apache.AccessLog());
    app.Xdotool("windowactivate --sync " + picker);
    ASSERT_TRUE(Settled(app, picker));
    user.Keys("Tab Tab Tab Tab Tab Tab Tab Tab Tab");   // the tree
    ASSERT_TRUE(Settled(app, picker));
    user.Keys("Return");   // OK
    ASSERT_TRUE(app.WaitForNoWindow("^Browse Folder$"));
    app.Xdotool("windowactivate --sync " + wizard);
    ASSERT_TRUE(Settled(app, wizard, false));
    user.Keys("alt+n Tab Tab space");   // Finish
    // A mirror that deletes without a backup is questioned: no backup.
    const std::string backup = app.WaitForWindow("^Tarvenix 2026$");
    ASSERT_FALSE(backup.empty());
    app.Xdotool("windowactivate --sync " + backup);
    user.Keys("alt+n");
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();
    user.SaveProject();

    CTaskMngr tasks;
    tagSYNC_ITEM* t = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, t) << app.Log();
    ASSERT_EQ(uint32_t(SIDE_WEBDAV), t->General.Side2.dwFileSys);
    if (dpi != 96) return;   // the run is the same at every dpi

    {
        const int rc = RunService(app, project, "S2");
        std::string logs;
        if (rc != 0) RunTool("find '" + app.Root() + "/svc' -type f -name '*.log' -exec tail -n 20 {} +", &logs);
        ASSERT_EQ(0, rc) << logs << Slurp(apache.AccessLog());
    }
    EXPECT_EQ(DavContents(one), DavContents(apache.Www() + "/target"));
    // Each stored file as written (inode, change time): an unchanged rerun
    // leaves every one alone (the run's own record aside).
    const auto stored = [&] {
        std::string out;
        RunTool("cd '" + apache.Www() + "/target' && find . -type f -not -path '*/.DAV/*' -not -name '_Tarvenix_Meta*' "
                "-printf '%P %i %C@\\n' | LC_ALL=C sort", &out);
        return out;
    };
    const std::string before = stored();
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(before, stored()) << "the unchanged rerun wrote files on the server";
    for (const char* log : {"/access.log", "/detail.log", "/error.log"})
        EXPECT_EQ(std::string::npos, Slurp(d + log).find("secret")) << log;
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppWebDavPickerAtDpi, testing::Values(96, 144));
