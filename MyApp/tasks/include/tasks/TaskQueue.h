// The run queue as the task manager's triggers see it. The engine's
// CSyncMngr (engine/SyncMngr.h) is the one implementation; the task
// manager only hands tasks to it.
#pragma once

#include <cstdint>

struct tagSYNC_ITEM;

// Start kinds of AddTaskToQueue.
constexpr int TASK_START_MANUAL = 0;
constexpr int TASK_START_SCHEDULER = 1;
constexpr int TASK_START_DEVICE = 2;   // a drive appeared that a side lies on

class ITaskQueue {
public:
    // Nonzero only when a background start (own thread or the sequential
    // runner) succeeded.
    virtual int AddTaskToQueue(tagSYNC_ITEM* task, int kind, int interactive, uint32_t argA, uint32_t argB) = 0;

protected:
    ~ITaskQueue() = default;
};
