#include "tasks/LegacyTasks.h"

#include <cstring>
#include <memory>

#include "tasks/TaskMngr.h"

namespace {

// The smallest task record: the fixed fields before the first string.
constexpr size_t kMinRecord = 64;

}  // namespace

void SerializeLegacyTasks(CTaskMngr* manager, CLegacyArchive& ar, int owner)
{
    if (ar.IsStoring()) return;
    char marker[8];
    ar.Read(marker, sizeof marker);
    if (std::memcmp(marker, LEGACY_ARCHIVE_MAGIC, 8) != 0) throw CLegacyArchiveError("not a task archive", LEGACY_REPORT_INVALID_TASKS);
    const uint32_t version = ar.ReadU32();
    const bool wide = ar.ReadU32() != 0;
    ar.SetWide(wide);
    SetLegacyArchiveWideStrings(wide);
    if (version > LEGACY_ARCHIVE_VERSION) throw CLegacyArchiveError("newer task archive", LEGACY_REPORT_NEWER);
    uint32_t groups = 1;
    if (version >= 0x36000000) {
        if (ar.ReadU16() != LEGACY_ARCHIVE_MARKER) throw CLegacyArchiveError("bad group marker", LEGACY_REPORT_INVALID_TASKS);
        groups = ar.ReadU32();
        if (groups > ar.Remaining() / 12) throw CLegacyArchiveError("group count past the end of archive");
    }
    for (uint32_t gi = 0; gi < groups; ++gi) {
        auto* group = new CSyncGroup(owner ? GROUP_SERVICE : GROUP_DEFAULT);
        manager->groups.push_back(group);
        if (version >= 0x36000000) {
            group->type = ar.ReadU32();
            // Archives hold task groups only; views never own their tasks.
            if (!group->OwnsTasks()) throw CLegacyArchiveError("not a task group", LEGACY_REPORT_INVALID_TASKS);
            ar.ReadString(group->name, kGroupNameSize);
        }
        const uint32_t tasks = ar.ReadU32();
        if (tasks > ar.Remaining() / kMinRecord) throw CLegacyArchiveError("task count past the end of archive");
        for (uint32_t ti = 0; ti < tasks; ++ti) {
            auto task = std::make_unique<tagSYNC_ITEM>();
            task->owner = group;
            task->bServiceTask = owner;
            ReadLegacyTaskRecord(ar, task.get(), version);
            task->bServiceTask = owner;
            CSyncGroup::InsertTask(group, task.release(), -1);
        }
        for (tagSYNC_ITEM* task : group->tasks) {
            if (version < 0x30060102 && !task->General.szTaskName[0]) {
                MakeDefaultTaskName(task, task->General.szTaskName);
                task->General.bAutoName = 1;
            }
            if (version < 0x30060106 && task->General.dwTaskID == 0)
                task->General.dwTaskID = GetFreeTaskId(manager, task, 1);
        }
    }
}
