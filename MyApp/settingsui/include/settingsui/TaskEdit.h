// The task sheet as the task commands run it, in its least form: Add Task
// opens the new-task wizard on a fresh record and, on Finish, places the
// task into the project's tasks (the user's default group).
#pragma once

#include "platform/wintypes.h"

class CTaskMngr;
struct tagSYNC_ITEM;

// The sheet on the context's working record (filled by the caller); true
// when it ended with OK or Finish.
bool RunTaskSheet(HWND parent, bool newTask);
// Add Task: the new task, or null when the wizard was cancelled.
tagSYNC_ITEM* AddTaskWithWizard(HWND parent, CTaskMngr& tasks);
// The frame's command: Add Task (1611) through the program's tasks; false
// for any other command.
bool OnTaskSheetCommand(HWND frame, UINT id);
// The task list's sheet runner: the sheet on a copy of working, copied
// back on OK or Finish.
bool RunTaskSheetOnRecord(HWND parent, tagSYNC_ITEM* working, bool newTask, int page, tagSYNC_ITEM* edited);
