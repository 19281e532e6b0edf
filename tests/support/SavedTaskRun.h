#pragma once
// One run of a task from a saved task file through the run queue.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/SyncMngr.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "support/QuietSyncSink.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

using SavedTaskStats = decltype(tagSYNC_ITEM::Statistics);

// The task's statistics after the run; empty when the task is missing.
// lastError and lastText, when given, get the task's last error.
inline SavedTaskStats RunSavedTask(const std::u16string& project, DWORD id, DWORD waitMs, DWORD* lastError = nullptr,
                                   std::u16string* lastText = nullptr)
{
    CTaskMngr manager;
    EXPECT_EQ(0, manager.LoadTaskFile(project.c_str(), 0));
    tagSYNC_ITEM* task = manager.FindTaskById(id);
    EXPECT_NE(nullptr, task);
    if (!task) return SavedTaskStats{};
    // As a start by the user or the service: the run goes the task's way.
    task->iRunDirection = task->General.iDirection;
    QuietSink sink;
    CSyncMngr queue;
    queue.SetMainSink(&sink);
    queue.SetTaskMngr(&manager);
    EXPECT_EQ(1, queue.AddTaskToQueue(task, TASK_START_MANUAL, 0, 0, 0));
    EXPECT_EQ(1, queue.WaitForTask(task, waitMs));
    queue.StopAllTasks(0);
    queue.WaitForAll(60000);
    AppLogFlush();
    if (lastError) *lastError = task->dwLastError;
    if (lastText) *lastText = task->szLastError;
    return task->Statistics;
}

// A mirror task (one way, with deletions) named "task-<id>" between the
// local folder and the folder remote of a side of kind; up: the local
// folder is side 1. fill gives the remote side its settings.
template <class Fill>
tagSYNC_ITEM* NewMirrorTask(DWORD id, const std::string& local, DWORD kind, const char16_t* remote, bool up, Fill fill)
{
    auto* t = new tagSYNC_ITEM;
    std::memset(&t->guid, int(id), sizeof(GUID));
    t->General.dwTaskID = id;
    t->General.iDirection = DIRECTION_1_TO_2;
    t->Delete.DeleteMode = DELETE_MIRROR;
    SafeCopyW(t->General.szTaskName, (u"task-" + WideFromUtf8(std::to_string(id))).c_str(), 72);
    tagSYNC_SIDE& mine = up ? t->General.Side1 : t->General.Side2;
    tagSYNC_SIDE& other = up ? t->General.Side2 : t->General.Side1;
    SafeCopyW(mine.szFolder, WideFromUtf8(local).c_str(), kSideFolderSize);
    other.dwFileSys = kind;
    SafeCopyW(other.szFolder, remote, kSideFolderSize);
    fill(other.Property);
    return t;
}
