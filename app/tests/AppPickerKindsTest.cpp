// Folder2 chosen on the picker's share and zip pages as users choose it,
// by keys: the share typed with "nas:" and its account, then a protected
// archive with AES 256-bit; both tasks saved and run by the service
// program against a real smbd and checked by 7-Zip; an unchanged rerun
// moves nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AppTaskWizardSupport.h"
#include "AppTestSupport.h"
#include "platform/codepage.h"
#include "support/SmbServer.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using namespace apptest;

namespace {

constexpr char kPickedSharePassword[] = "picked-app-pw";
constexpr char kPickedZipPassword[] = "zip-app-pw";

class AppPickerKindsAtDpi : public testing::TestWithParam<int> {
protected:
    DesktopApp app{TVX_DESKTOP_PROGRAM, 1024 * GetParam() / 96, 768 * GetParam() / 96};
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(app.Ready(error)) << error;
    }
};

void MakePickedTree(const std::string& root)
{
    ASSERT_EQ(0, RunTool("mkdir -p '" + root + "/Sub #1' && printf 'one' > '" + root + "/100%.txt' && printf 'two' > '" +
                         root + "/Sub #1/a#b.txt' && printf 'three' > '" + root + "/cafe\xcc\x81.txt' && " +
                         "find '" + root + "' -exec touch -h -d '2009-03-14 15:09:26.5' {} +"));
}

// Contents and modification times (to the microsecond a share keeps).
std::string PickedSums(const std::string& root)
{
    std::string out;
    RunTool("cd '" + root + "' && find . -type f -printf '%P %T@\\n' | sed -E 's/([0-9]+[.][0-9]{6})[0-9]*$/\\1/' | "
            "LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort",
            &out);
    return out;
}

std::string PickedListing(const std::string& root)
{
    std::string out;
    RunTool("cd '" + root + "' && find . -mindepth 1 -printf '%P %y %s %T@ %C@ %i\\n' | LC_ALL=C sort", &out);
    return out;
}

// The middle half of the window, where no caret of the path row or the
// logon fields blinks.
std::string PickedShotHash(const DesktopApp& app, const std::string& window)
{
    int x = 0, y = 0, w = 0, h = 0;
    if (!app.Geometry(window, x, y, w, h)) return "";
    std::string hash;
    RunTool("import -display '" + app.Display() + "' -window " + window + " -crop " + std::to_string(w) + "x" +
                std::to_string(h / 2) + "+0+" + std::to_string(h / 2) + " rgb:- | sha256sum",
            &hash);
    return hash;
}

// Three alike shots in a row: what the window waited for is drawn.
bool PickedSettled(const DesktopApp& app, const std::string& window)
{
    std::string last;
    int same = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string now = PickedShotHash(app, window);
        same = !now.empty() && now == last ? same + 1 : 0;
        if (same >= 2) return true;
        last = now;
        RunTool("sleep 0.2");
    }
    return false;
}

// A shot to look at, kept beside the run and in TVX_UI_SHOT_DIR.
void KeepShot(const DesktopApp& app, const std::string& window, const std::string& name)
{
    const std::string shot = app.Root() + "/" + name;
    RunTool("import -display '" + app.Display() + "' -window " + window + " '" + shot + "'");
    if (const char* keep = std::getenv("TVX_UI_SHOT_DIR")) RunTool("cp '" + shot + "' '" + keep + "'");
}

// The wizard opened, Folder1 typed and Folder2's ">>" pressed: the picker.
std::string OpenPicker(const WizardUser& user, const DesktopApp& app, const std::string& one, std::string& wizard)
{
    wizard = user.OpenWizard();
    if (wizard.empty() || !PickedSettled(app, wizard)) return "";
    user.Keys("Tab");
    user.Type(one);
    user.Keys("Tab Tab");
    if (!PickedSettled(app, wizard)) return "";
    user.Keys("space");
    const std::string picker = app.WaitForWindow("^Browse Folder$");
    if (picker.empty()) return "";
    app.Xdotool("windowactivate --sync " + picker);
    return PickedSettled(app, picker) ? picker : "";
}

}   // namespace

TEST_P(AppPickerKindsAtDpi, AShareAndAZipChosenOnTheirPagesRunInTheService)
{
    const int dpi = GetParam();
    const std::string at = "-" + std::to_string(dpi) + ".png";
    SmbServer server(kPickedSharePassword);
    ASSERT_EQ("", server.Error());
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    const std::string one = app.Root() + "/photos", shared = server.ShareFolder() + "/picked #1";
    const std::string archive = app.Root() + "/arch/picked 100%.zip";
    MakePickedTree(one);
    ASSERT_EQ(0, RunTool("mkdir -p '" + shared + "' '" + app.Root() + "/arch'"));
    auto running = app.Start({project}, dpi);
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));

    // The share: its row, the path with "nas:", the account in its fields.
    std::string wizard;
    std::string picker = OpenPicker(user, app, one, wizard);
    ASSERT_FALSE(picker.empty()) << app.Log();
    user.Keys("Down");   // "Network Shares"
    ASSERT_TRUE(PickedSettled(app, picker));
    user.Keys("Tab");
    std::string typed = "nas:" + Utf8FromWide(server.SharePath()) + "\\picked #1";
    user.Type(typed);
    user.Keys("Tab Tab Tab Tab");   // Go, Less, the tree, the user
    user.Type(server.User());
    user.Keys("Tab");
    user.Type(kPickedSharePassword);
    // Back to the path, Enter ("Go"): the tree walks down to the share's
    // folder; from the tree, Enter is OK.
    user.Keys("shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab Return");
    ASSERT_TRUE(PickedSettled(app, picker));
    KeepShot(app, picker, "picker-share" + at);
    user.Keys("Tab Tab Tab");
    ASSERT_TRUE(PickedSettled(app, picker));
    user.Keys("Return");   // OK
    ASSERT_TRUE(app.WaitForNoWindow("^Browse Folder$")) << app.Log();
    ASSERT_TRUE(PickedSettled(app, wizard));
    app.Xdotool("windowactivate --sync " + wizard);
    user.Keys("alt+n Tab Tab space");   // Finish
    ASSERT_TRUE(app.WaitForLog("Task 2 added")) << app.Log();

    // The archive: its row, a new file's path, protection with AES 256-bit.
    picker = OpenPicker(user, app, one, wizard);
    ASSERT_FALSE(picker.empty()) << app.Log();
    user.Keys("Down Down");   // "ZIP File"
    ASSERT_TRUE(PickedSettled(app, picker));
    user.Keys("Tab ctrl+a");
    user.Type(archive);
    user.Keys("Tab Tab Tab Tab space");   // Go, Less, the tree, protect
    user.Keys("Tab");
    user.Type(kPickedZipPassword);
    user.Keys("Tab");
    user.Type(kPickedZipPassword);
    user.Keys("Tab End");   // the method: its last entry
    ASSERT_TRUE(PickedSettled(app, picker));
    KeepShot(app, picker, "picker-zip" + at);
    user.Keys("Return");   // OK
    ASSERT_TRUE(app.WaitForNoWindow("^Browse Folder$")) << app.Log();
    ASSERT_TRUE(PickedSettled(app, wizard));
    app.Xdotool("windowactivate --sync " + wizard);
    user.Keys("alt+n Tab Tab space");   // Finish
    ASSERT_TRUE(app.WaitForLog("Task 3 added")) << app.Log();
    user.SaveProject();

    CTaskMngr tasks;
    tagSYNC_ITEM* share = WaitForSavedTask(tasks, project, 2);
    ASSERT_NE(nullptr, share) << app.Log();
    EXPECT_EQ(static_cast<DWORD>(SIDE_SHARE), share->General.Side2.dwFileSys);
    tagSYNC_ITEM* zip = WaitForSavedTask(tasks, project, 3);
    ASSERT_NE(nullptr, zip) << app.Log();
    EXPECT_EQ(static_cast<DWORD>(SIDE_ZIP), zip->General.Side2.dwFileSys);
    const std::string saved = Slurp(project);
    for (const std::string secret : {kPickedSharePassword, kPickedZipPassword}) {
        std::string wide;
        for (char c : secret) wide += std::string(1, c) + '\0';
        EXPECT_EQ(std::string::npos, saved.find(secret)) << "in clear: " << secret;
        EXPECT_EQ(std::string::npos, saved.find(wide)) << "in clear: " << secret;
    }

    ASSERT_EQ(0, RunService(app, project, "S2")) << Slurp(app.Root() + "/svc/out.txt");
    EXPECT_EQ(PickedSums(one), PickedSums(shared));
    const std::string sharedBefore = PickedListing(shared);
    ASSERT_EQ(0, RunService(app, project, "S2"));
    EXPECT_EQ(sharedBefore, PickedListing(shared)) << "the rerun moved something";

    ASSERT_EQ(0, RunService(app, project, "S3")) << Slurp(app.Root() + "/svc/out.txt");
    std::string out;
    EXPECT_EQ(0, RunTool(std::string("7z t -bd -p") + kPickedZipPassword + " '" + archive + "' 2>&1", &out)) << out;
    EXPECT_NE(0, RunTool("7z t -bd -pwrong '" + archive + "' 2>&1", &out)) << out;
    ASSERT_EQ(0, RunTool(std::string("7z l -slt -bd -p") + kPickedZipPassword + " '" + archive + "'", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Method = AES-256")) << out;
    const std::string archiveBefore = PickedListing(app.Root() + "/arch");
    ASSERT_EQ(0, RunService(app, project, "S3"));
    EXPECT_EQ(archiveBefore, PickedListing(app.Root() + "/arch")) << "the rerun moved something";
}

INSTANTIATE_TEST_SUITE_P(Dpi, AppPickerKindsAtDpi, testing::Values(96, 144));
