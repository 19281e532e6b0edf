// Which tasks the program-start event and the timer hand to the run queue,
// with the schedule clock set by the test.
#include <gtest/gtest.h>

#include <vector>

#include "tasks/Schedule.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskQueue.h"

namespace {

SYSTEMTIME g_now;

// The weekday is set by hand and must fit the date: 16 December 2026 is a Wednesday, 3 when Sunday
// is 0. The clock reads g_now at each call, so calling this again moves the time.
void SetNow(WORD hour, WORD minute)
{
    g_now = {};
    g_now.wYear = 2026;
    g_now.wMonth = 12;
    g_now.wDay = 16;
    g_now.wDayOfWeek = 3;
    g_now.wHour = hour;
    g_now.wMinute = minute;
    SetScheduleClock([](SYSTEMTIME* now) { *now = g_now; });
}

double Now()
{
    SYSTEMTIME st;
    double now = 0;
    ScheduleGetNow(&st, &now);
    return now;
}

// Notes what would be started and runs nothing. Entry i of queued and entry i of kinds belong to
// the same call, and 1 reports the task as accepted.
struct RecordingQueue : ITaskQueue {
    std::vector<tagSYNC_ITEM*> queued;
    std::vector<int> kinds;
    int AddTaskToQueue(tagSYNC_ITEM* task, int kind, int, uint32_t, uint32_t) override
    {
        queued.push_back(task);
        kinds.push_back(kind);
        return 1;
    }
};

struct TaskTriggers : ::testing::Test {
    CTaskMngr manager;
    RecordingQueue queue;

    void SetUp() override
    {
        SetNow(10, 0);
        manager.SetRunQueue(&queue);
    }
    // The clock outlives the fixture, so it is put back here; otherwise later tests would see the
    // time this one left behind.
    void TearDown() override { SetScheduleClock(nullptr); }

    // Sets the mode but no start time. A caller must fill in dNextStartTime, as AddTimed does, or
    // call UpdateSchedules before it triggers anything.
    tagSYNC_ITEM* Add(uint32_t id, uint32_t mode, CSyncGroup* group = nullptr)
    {
        auto* t = new tagSYNC_ITEM;
        t->General.dwTaskID = id;
        t->General.iDirection = DIRECTION_BOTH;
        t->Schedule.ScheduleMode = mode;
        CSyncGroup::InsertTask(group ? group : manager.GetDefaultGroup(1), t, -1);
        return t;
    }
    // Every five minutes, next due at 10:05.
    tagSYNC_ITEM* AddTimed(uint32_t id, CSyncGroup* group = nullptr)
    {
        tagSYNC_ITEM* t = Add(id, SCHEDULE_TIMED, group);
        t->Schedule.wType = SCHEDULE_EVERY_MINUTES;
        t->Schedule.EveryMinutes.wMinutes = 5;
        // Schedule times count in days, and a day has 1440 minutes.
        t->Schedule.dNextStartTime = Now() + 5 / 1440.0;
        return t;
    }
};

TEST_F(TaskTriggers, TimerQueuesOnlyDueUserTasksOfTheOrdinaryKind)
{
    tagSYNC_ITEM* user = AddTimed(1);
    tagSYNC_ITEM* service = AddTimed(2, manager.GetServiceGroup(1));
    service->bServiceTask = 1;
    tagSYNC_ITEM* shell = AddTimed(3);
    shell->iTaskKind = TASK_KIND_SHELL_ENCRYPT;
    tagSYNC_ITEM* inactive = AddTimed(4);
    inactive->bActive = 0;
    // Just the first task counts: the others belong to the service, are of the shell kind or are
    // inactive.
    EXPECT_EQ(1, manager.HasTriggeredTasks(OWNER_MASK_BOTH));

    EXPECT_EQ(0, manager.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH)) << "not due at 10:00";
    SetNow(10, 5);
    EXPECT_EQ(1, manager.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH));
    ASSERT_EQ(1u, queue.queued.size());
    EXPECT_EQ(user, queue.queued[0]);
    EXPECT_EQ(TASK_START_SCHEDULER, queue.kinds[0]);
    EXPECT_EQ(DIRECTION_BOTH, user->iRunDirection);
    EXPECT_TRUE(manager.IsResultsModified(0)) << "the next start moved";
    // Due once per period; excluded and owner-masked tasks are left alone.
    EXPECT_EQ(0, manager.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH));
    // At 10:10 the task is due again but passed as the excluded one, and at 10:15 the mask first
    // names the wrong owner. Neither call uses up the start, so the user mask then queues it, once
    // and not once per missed period.
    SetNow(10, 10);
    EXPECT_EQ(0, manager.TriggerTasks(TRIGGER_TIMER, user, OWNER_MASK_BOTH));
    SetNow(10, 15);
    EXPECT_EQ(0, manager.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_SERVICE));
    EXPECT_EQ(1, manager.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_USER));
    EXPECT_EQ(0, manager.TriggerTasks(0, nullptr, OWNER_MASK_BOTH));
    for (const tagSYNC_ITEM* t : queue.queued) EXPECT_EQ(user, t);
}

TEST_F(TaskTriggers, ProgramStartQueuesAtOnceUnlessDelayed)
{
    tagSYNC_ITEM* now = Add(1, SCHEDULE_AT_PROGRAM_START);
    tagSYNC_ITEM* delayed = Add(2, SCHEDULE_AT_PROGRAM_START);
    // In seconds: a start at 10:00 becomes due at 10:02, between the two timer calls below.
    delayed->Schedule.wStartDelay = 120;
    tagSYNC_ITEM* service = Add(3, SCHEDULE_AT_PROGRAM_START, manager.GetServiceGroup(1));
    service->bServiceTask = 1;
    // Works out the starts from the current clock, so it must run after the tasks are complete and
    // before the time moves on.
    manager.UpdateSchedules();
    EXPECT_EQ(1, manager.HasTriggeredTasks(OWNER_MASK_USER)) << "the delayed start is still to come";

    // The service task is left out even though the mask names both owners.
    EXPECT_EQ(1, manager.TriggerTasks(TRIGGER_PROGRAM_START, nullptr, OWNER_MASK_BOTH));
    ASSERT_EQ(1u, queue.queued.size());
    EXPECT_EQ(now, queue.queued[0]);

    // The delayed task waits for the timer: not after one minute, after two.
    SetNow(10, 1);
    EXPECT_EQ(0, manager.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH));
    SetNow(10, 3);
    EXPECT_EQ(1, manager.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH));
    ASSERT_EQ(2u, queue.queued.size());
    EXPECT_EQ(delayed, queue.queued[1]);
    EXPECT_EQ(0, manager.TriggerTasks(TRIGGER_TIMER, nullptr, OWNER_MASK_BOTH)) << "started once";
    EXPECT_EQ(0, manager.HasTriggeredTasks(OWNER_MASK_USER));
}

}   // namespace
