// The service program in a test: its settings, data and run folder inside
// one temporary folder, and the daemon installed there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "foundation/XmlOut.h"
#include "platform/services.h"
#include "platform/system.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskXml.h"

// The text behind "setup:" as the desktop sends it: the id line (0 for a
// new task), then the project document with the task.
inline std::string SetupText(const tagSYNC_ITEM* task, uint32_t id = 0)
{
    CXmlOut out;
    EXPECT_TRUE(out.WriteRaw((std::to_string(id) + "\r\n").c_str()) && out.WriteRaw(kXmlDeclarationLine) &&
                out.OpenElementAttr("Project", "version", "59.0.1.2", 0, true) && out.OpenElement("Group", 1, true) &&
                out.OpenElement("Task", 2, true) && WriteTaskOptionsXml(task, &out, nullptr, 3) &&
                out.CloseElement("Task", 2, true) && out.CloseElement("Group", 1, true) &&
                out.CloseElement("Project", 0, true));
    return std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
}

// Settings, data, hives and the service's run folder inside one folder.
struct ServiceEnv {
    TempDir dir;
    std::string data = dir.Join("data"), run = dir.Join("run"), runtime = dir.Join("runtime");
    ServiceEnv()
    {
        ::chmod(dir.Path().c_str(), 0755);
        ::mkdir(data.c_str(), 0700);
        setenv("TARVENIX_MACHINE_DATA_DIR", data.c_str(), 1);
        setenv("TARVENIX_MACHINE_CONFIG_DIR", dir.Join("config").c_str(), 1);
        setenv("TARVENIX_USER_DATA_DIR", dir.Join("user-data").c_str(), 1);
        setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user-config").c_str(), 1);
        setenv("TARVENIX_SERVICE_RUN_DIR", run.c_str(), 1);
        // Named objects of the test and of the daemon it starts.
        setenv("TARVENIX_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ~ServiceEnv()
    {
        for (const char* v : {"TARVENIX_MACHINE_DATA_DIR", "TARVENIX_MACHINE_CONFIG_DIR", "TARVENIX_USER_DATA_DIR",
                              "TARVENIX_USER_CONFIG_DIR", "TARVENIX_SERVICE_RUN_DIR", "TARVENIX_RUNTIME_DIR"})
            unsetenv(v);
    }
    std::string Log() const { return Exists(data + "/service.log") ? ReadNative(data + "/service.log") : ""; }
    // Waits up to 20 s for text in the application log.
    bool WaitForLog(const std::string& text) const
    {
        for (int i = 0; i < 400; ++i) {
            if (Log().find(text) != std::string::npos) return true;
            Sleep(50);
        }
        return false;
    }
    // A project with task 1 mirroring one/ into two/.
    std::string MakeProject(const std::string& project)
    {
        ::mkdir(dir.Join("one").c_str(), 0755);
        ::mkdir(dir.Join("one/sub").c_str(), 0755);
        ::mkdir(dir.Join("two").c_str(), 0755);
        WriteNative(dir.Join("one/a.txt"), "alpha\n");
        WriteNative(dir.Join("one/sub/b.txt"), std::string(300000, 'b'));
        WriteNative(dir.Join("two/stale.txt"), "stale\n");
        EXPECT_EQ(0, RunTool(std::string(TVX_DEMO_PROJECT_PROGRAM) + " '" + project + "' '" + dir.Join("one") +
                             "' '" + dir.Join("two") + "'"));
        return project;
    }
};

inline int RunService(const std::string& args, std::string* output = nullptr)
{
    const int status = RunTool(std::string(TVX_SERVICE_PROGRAM) + " " + args + " 2>&1", output);
    return status;
}

// The daemon: installed in the test's registry, started without systemd.
struct Daemon : ServiceEnv {
    SC_HANDLE manager = nullptr, service = nullptr;
    Daemon()
    {
        std::string out;
        EXPECT_EQ(0, RunService("Install", &out));
        EXPECT_NE(out.find("Install service successfully."), std::string::npos) << out;
        manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        service = OpenServiceW(manager, u"TarvenixSvc", SERVICE_ALL_ACCESS);
        EXPECT_NE(nullptr, service);
    }
    ~Daemon()
    {
        std::string out;
        RunService("UnInstall T:30000", &out);
        EXPECT_NE(out.find("Uninstall service successfully."), std::string::npos) << out;
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
    }
    DWORD State()
    {
        SERVICE_STATUS s{};
        return QueryServiceStatus(service, &s) ? s.dwCurrentState : 0;
    }
};

