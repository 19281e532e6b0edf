// What the object stores' task tests share: the application log and the
// project of the test, the source folder, one task from it to the store
// saved as the desktop saves it, the python comparison of the stored files
// against the source, a run killed in its middle, and old files sent up
// and fetched back with their own times.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "support/SavedTaskRun.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

#include "StoreTimesCheck.h"

class ObjectTaskFixture : public ::testing::Test {
protected:
    using Stats = decltype(tagSYNC_ITEM::Statistics);
    static std::string Q(const std::string& s) { return "'" + s + "'"; }
    // A run of the test's task from its saved project.
    virtual Stats Run() = 0;
    // The log opened and the project's path set; the source made of
    // sub/b.txt ("hello"), a.bin (300000 bytes) and, with bigBytes, big.bin.
    void OpenLogAndSource(uint64_t bigBytes = 0)
    {
        log = dir.Join("app.log");
        AppLogSetPath(WideFromUtf8(log).c_str());
        AppLogOpen();
        SetTaskFilePath(kUserTaskFile, WideFromUtf8(dir.Join("project.qmvr")).c_str());
        source = dir.Join("source");
        const std::string big = bigBytes ? " && head -c " + std::to_string(bigBytes) + " /dev/urandom > " +
                                               Q(source + "/big.bin")
                                         : std::string();
        ASSERT_EQ(0, RunTool("mkdir -p " + Q(source + "/sub") + big + " && head -c 300000 /dev/urandom > " +
                             Q(source + "/a.bin") + " && printf hello > " + Q(source + "/sub/b.txt")));
    }
    // A task (id, name) from the source to the store's folder, not yet saved.
    tagSYNC_ITEM* NewTask(int id, const WCHAR* name, int direction, DWORD sideKind, const WCHAR* folder)
    {
        auto* t = new tagSYNC_ITEM;
        std::memset(&t->guid, id, sizeof(GUID));
        t->General.dwTaskID = id;
        t->General.iDirection = direction;
        SafeCopyW(t->General.szTaskName, name, 72);
        SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(source).c_str(), kSideFolderSize);
        t->General.Side2.dwFileSys = sideKind;
        SafeCopyW(t->General.Side2.szFolder, folder, kSideFolderSize);
        return t;
    }
    void SaveTask(tagSYNC_ITEM* t)
    {
        CTaskMngr saved;
        CSyncGroup::InsertTask(saved.GetDefaultGroup(1), t, -1);
        project = WideFromUtf8(dir.Join("project.qmvr"));
        ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    }
    void CloseLog()
    {
        AppLogFlush();
        AppLogSetPath(nullptr);
        SetTaskFilePath(kUserTaskFile, u"");
    }
    // The python lines that hash the source into local and print
    // "name local remote" for every name whose hashes differ.
    std::string CompareWithSource() const
    {
        return "local = {}\n"
               "for root, _, files in os.walk('" + source + "'):\n"
               "    for f in files:\n"
               "        p = os.path.join(root, f)\n"
               "        local[os.path.relpath(p, '" + source + "')] = hashlib.sha256(open(p, 'rb').read()).hexdigest()\n"
               "for k in sorted(set(remote) | set(local)):\n"
               "    if remote.get(k) != local.get(k): print(k, local.get(k), remote.get(k))\n";
    }
    // What python3 printed of script (its errors too), which must end well.
    static std::string Python(const std::string& script)
    {
        std::string out;
        EXPECT_EQ(0, RunToolWithInput("/usr/bin/python3 - 2>&1", script, &out)) << out;
        return out;
    }
    static std::vector<std::string> LinesOf(const std::string& text)
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // A run in a child process, killed (SIGKILL) once seen() holds, asked
    // every 5 ms up to tries times, and settleUs later; pause(true) just
    // before the kill, pause(false) after it. False when it was not seen.
    bool KillRunOnce(const std::function<bool()>& seen, int tries, useconds_t settleUs,
                     const std::function<void(bool)>& pause = {})
    {
        const pid_t child = fork();
        if (child < 0) return false;
        if (child == 0) {
            Run();
            _exit(0);
        }
        bool was = false;
        for (int i = 0; i < tries && !was; ++i) {
            was = seen();
            if (!was) usleep(5000);
        }
        usleep(settleUs);
        if (pause) pause(true);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (pause) pause(false);
        return was;
    }
    // Files years old sent up once: a second run (after clear()) stores
    // none of them again (isPut of the lines() it asked, the run's meta
    // file left out); a task (id) fetching the store's folder into an empty
    // one gives them their own times, and fetches nothing the second time.
    template <class Fill>
    void OldFilesRoundTrip(const std::function<void()>& clear, const std::function<std::vector<std::string>()>& lines,
                           const std::function<bool(const std::string&)>& isPut, DWORD id, DWORD kind,
                           const WCHAR* remote, Fill fill)
    {
        ASSERT_TRUE(storetimes::MakeOld(source));
        const Stats first = Run();
        ASSERT_EQ(0, first.nFail) << AppLog();
        ASSERT_GE(first.nOK, 2) << AppLog();
        clear();
        const Stats second = Run();
        EXPECT_EQ(0, second.nOK) << AppLog();
        EXPECT_EQ(0, second.nFail) << AppLog();
        for (const std::string& line : lines())
            EXPECT_TRUE(line.find("_Tarvenix_Meta") != std::string::npos || !isPut(line)) << line;

        const std::string down = dir.Join("down");
        const std::u16string fetch = storetimes::SaveDownProject(dir.Join("down.qmvr"), id, down, kind, remote, fill);
        const Stats fetched = RunSavedTask(fetch, id, 180000);
        EXPECT_EQ(0, fetched.nFail) << AppLog();
        EXPECT_GE(fetched.nOK, 2) << AppLog();
        EXPECT_EQ(storetimes::Times(source), storetimes::Times(down));
        const Stats again = RunSavedTask(fetch, id, 180000);
        EXPECT_EQ(0, again.nOK) << AppLog();
        EXPECT_EQ(0, again.nFail) << AppLog();
        EXPECT_EQ(storetimes::Times(source), storetimes::Times(down));
    }
    std::string AppLog()
    {
        std::string text;
        RunTool("cat " + Q(log), &text);
        return text;
    }

    TempDir dir;
    std::string log, source;
    std::u16string project;
};
