// tvx_service_demo_project <project> <folder1> <folder2> [startup |
// threads=N]: writes a service project whose task 1 mirrors folder1 into
// folder2 (with "startup" it also runs when the service starts, with
// "threads=N" it transfers on N worker threads).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

int main(int argc, char** argv)
{
    const std::string option = argc == 5 ? argv[4] : "";
    if (argc != 4 && !(argc == 5 && (option == "startup" || option.rfind("threads=", 0) == 0))) {
        std::fprintf(stderr, "usage: %s <project> <folder1> <folder2> [startup | threads=N]\n", argv[0]);
        return 2;
    }
    CTaskMngr tasks;
    auto* task = new tagSYNC_ITEM;
    task->General.dwTaskID = 1;
    task->bServiceTask = 1;
    SafeCopyW(task->General.szTaskName, u"Sample mirror", 72);
    task->General.bAutoName = 0;
    // A random identity (version 4), as a task made by the desktop program has.
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(&task->guid), sizeof task->guid);
    task->guid.Data3 = static_cast<uint16_t>((task->guid.Data3 & 0x0FFF) | 0x4000);
    task->guid.Data4[0] = static_cast<uint8_t>((task->guid.Data4[0] & 0x3F) | 0x80);
    task->General.iDirection = DIRECTION_1_TO_2;
    task->Delete.DeleteMode = DELETE_MIRROR;
    SafeCopyW(task->General.Side1.szFolder, WideFromUtf8(argv[2]).c_str(), kSideFolderSize);
    SafeCopyW(task->General.Side2.szFolder, WideFromUtf8(argv[3]).c_str(), kSideFolderSize);
    if (option == "startup") task->Schedule.ScheduleMode = SCHEDULE_AT_PROGRAM_START;
    if (option.rfind("threads=", 0) == 0)
        task->CopyOptions.iNumOfThread = static_cast<uint32_t>(std::strtoul(option.c_str() + 8, nullptr, 10));
    CSyncGroup::InsertTask(tasks.GetServiceGroup(1), task, -1);
    if (!tasks.SaveTaskFile(WideFromUtf8(argv[1]).c_str(), 1)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
