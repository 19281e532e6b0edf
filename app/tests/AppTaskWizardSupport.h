// The new-task wizard as users drive it: Task > Add Task and File > Save
// from the frame's keys, the saved project read back, the service program
// run on it.
#pragma once

#include <string>

#include "AppTestSupport.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace apptest {

struct WizardUser {
    const DesktopApp& app;
    std::string frame;

    void Keys(const std::string& keys) const { app.Xdotool("key --clearmodifiers --delay 40 " + keys); }
    void Type(const std::string& text) const { app.Xdotool("type --delay 15 '" + text + "'"); }
    // Keys that each turn a page: time for the next page between them (a
    // key sent while a page is being made can be lost on a loaded machine).
    void Pages(const std::string& keys) const { app.Xdotool("key --clearmodifiers --delay 400 " + keys); }
    // Task > Add Task from the menu bar's keys; the wizard's window.
    std::string OpenWizard() const
    {
        app.Xdotool("windowactivate --sync " + frame);
        const int before = app.VisibleWindowCount();
        Keys("alt+t");
        EXPECT_TRUE(app.WaitForWindowCount(before, true)) << "the Task drop-down did not open";
        // The item's key, again while the drop-down has not taken it yet.
        std::string w;
        for (int i = 0; i < 4 && w.empty(); ++i) {
            Keys("d");
            w = app.WaitForWindow("^Add Synchronization Folder$", 5000);
        }
        if (!w.empty()) app.Xdotool("windowactivate --sync " + w);
        return w;
    }
    void SaveProject() const
    {
        app.Xdotool("windowactivate --sync " + frame);
        // A closing window (the wizard, a tip) may still count: again until the drop-down is there.
        int before = app.VisibleWindowCount();
        bool open = false;
        for (int attempt = 0; attempt < 3 && !open; ++attempt) {
            if (attempt) {
                Keys("Escape");
                app.Xdotool("windowactivate --sync " + frame);
                before = app.VisibleWindowCount();
            }
            Keys("alt+f");
            open = app.WaitForWindowCount(before, true);
        }
        EXPECT_TRUE(open) << "the File drop-down did not open";
        // The item's key, again while the drop-down has not taken it yet.
        for (int i = 0; i < 4; ++i) {
            Keys("s");
            if (app.WaitForWindowCount(before, false, 3000)) break;
        }
    }
};

inline int RunService(const DesktopApp& app, const std::string& project, const std::string& list)
{
    const std::string d = app.Root() + "/svc";
    RunTool("mkdir -p '" + d + "/data' '" + d + "/config' '" + d + "/ud' '" + d + "/uc' '" + d + "/run' '" + d + "/rt' '" +
            d + "/tmp' && chmod 700 '" + d + "/rt'");
    return RunTool("cd '" + d + "' && env TARVENIX_MACHINE_DATA_DIR='" + d + "/data' TARVENIX_MACHINE_CONFIG_DIR='" + d +
                   "/config' TARVENIX_USER_DATA_DIR='" + d + "/ud' TARVENIX_USER_CONFIG_DIR='" + d +
                   "/uc' TARVENIX_SERVICE_RUN_DIR='" + d + "/run' TARVENIX_RUNTIME_DIR='" + d + "/rt' TMPDIR='" + d +
                   "/tmp' timeout 120 '" + TVX_SERVICE_PROGRAM + "' NoSvc '-file:" + project + "' '-sync:" + list +
                   "' >>'" + d + "/out.txt' 2>&1");
}

// The task of the project file once a save has written it (null after 20 s).
inline tagSYNC_ITEM* WaitForSavedTask(CTaskMngr& tasks, const std::string& project, uint32_t id)
{
    for (int i = 0; i < 400; ++i) {
        tasks.DeleteAllGroups();
        tasks.LoadTaskFile(WideFromUtf8(project).c_str(), 0);
        if (tagSYNC_ITEM* t = tasks.FindTaskById(id)) return t;
        RunTool("sleep 0.05");
    }
    return nullptr;
}

}   // namespace apptest
