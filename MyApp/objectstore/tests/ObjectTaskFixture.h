// What the object stores' task tests share: the application log and the
// project of the test, the source folder, one task from it to the store
// saved as the desktop saves it, and the python comparison of the stored
// files against the source.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "support/SavedTaskRun.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskMngr.h"

class ObjectTaskFixture : public ::testing::Test {
protected:
    static std::string Quoted(const std::string& s) { return "'" + s + "'"; }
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
                                               Quoted(source + "/big.bin")
                                         : std::string();
        ASSERT_EQ(0, RunTool("mkdir -p " + Quoted(source + "/sub") + big + " && head -c 300000 /dev/urandom > " +
                             Quoted(source + "/a.bin") + " && printf hello > " + Quoted(source + "/sub/b.txt")));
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
    std::string AppLog()
    {
        std::string text;
        RunTool("cat " + Quoted(log), &text);
        return text;
    }

    TempDir dir;
    std::string log, source;
    std::u16string project;
};
