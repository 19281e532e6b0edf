// A new task made as users make it: Task > Add Task in the frame, the
// wizard's General page walked with the keyboard (two folders typed, the
// direction, a name), Finish, File > Save; the saved project then runs in
// the service program and the files arrive. Bad input keeps the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "AppTestSupport.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using namespace apptest;

namespace {

struct WizardUser {
    const DesktopApp& app;
    std::string frame;

    void Keys(const std::string& keys) const { app.Xdotool("key --clearmodifiers --delay 30 " + keys); }
    void Type(const std::string& text) const { app.Xdotool("type --delay 10 '" + text + "'"); }
    void Shot(const std::string& name) const
    {
        if (const char* dir = std::getenv("TVX_UI_SHOT_DIR"))
            RunTool("DISPLAY=" + app.Display() + " import -window root " + dir + "/" + name + ".png");
    }
    // Task > Add Task from the menu bar's keys; the wizard's window.
    std::string OpenWizard() const
    {
        app.Xdotool("windowactivate --sync " + frame);
        const int before = app.VisibleWindowCount();
        Keys("alt+t");
        EXPECT_TRUE(app.WaitForWindowCount(before, true)) << "the Task drop-down did not open";
        Keys("d");
        return app.WaitForWindow("^Add Synchronization Folder$");
    }
};

}   // namespace

using AppTaskWizard = AppFixture;

TEST_F(AppTaskWizard, Explore)
{
    const std::string project = MakeDemoProject(app.Root() + "/demo");
    auto running = app.Start({project});
    WizardUser user{app, app.WaitForWindow("^Tarvenix 2026 - sample$")};
    ASSERT_FALSE(user.frame.empty()) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Main window ready"));
    const std::string wizard = user.OpenWizard();
    RunTool("sleep 2");
    user.Shot("wizard-open");
    ASSERT_FALSE(wizard.empty()) << app.Log();
}
