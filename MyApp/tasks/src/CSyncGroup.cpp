#include <algorithm>
#include <cstring>

#include "platform/wstr.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

CSyncGroup::~CSyncGroup()
{
    if (OwnsTasks())
        for (tagSYNC_ITEM* t : tasks) delete t;
    tasks.clear();
}

int CSyncGroup::FindTask(const tagSYNC_ITEM* task) const
{
    auto it = std::find(tasks.begin(), tasks.end(), task);
    return it == tasks.end() ? -1 : static_cast<int>(it - tasks.begin());
}

tagSYNC_ITEM* CSyncGroup::FindTaskByGuid(const GUID& guid) const
{
    for (tagSYNC_ITEM* t : tasks)
        if (std::memcmp(&t->guid, &guid, sizeof(GUID)) == 0) return t;
    return nullptr;
}

tagSYNC_ITEM* CSyncGroup::FindTaskById(uint32_t id) const
{
    for (tagSYNC_ITEM* t : tasks)
        if (t->General.dwTaskID == id) return t;
    return nullptr;
}

tagSYNC_ITEM* CSyncGroup::FindTaskByIdAndOwner(uint32_t id, int owner) const
{
    for (tagSYNC_ITEM* t : tasks)
        if (t->General.dwTaskID == id && t->bServiceTask == owner) return t;
    return nullptr;
}

int CSyncGroup::FindTaskByName(const WCHAR* name) const
{
    for (size_t i = 0; i < tasks.size(); ++i)
        if (WcsICmp(tasks[i]->General.szTaskName, name ? name : u"") == 0) return static_cast<int>(i);
    return -1;
}

int CSyncGroup::GetRunState() const
{
    bool waiting = false, ended = false;
    for (tagSYNC_ITEM* t : tasks) {
        const int s = GetTaskRunState(t);
        if (s == 1) return 1;
        if (s == 3) waiting = true;
        if (s == 2) ended = true;
    }
    return waiting ? 3 : ended ? 2 : 0;
}

int CSyncGroup::HasRunningTask() const
{
    for (tagSYNC_ITEM* t : tasks)
        if (t->pThread) return 1;
    return 0;
}

int CSyncGroup::InsertTask(CSyncGroup* group, tagSYNC_ITEM* task, int position)
{
    if (!group || !task) return 0;
    auto& v = group->tasks;
    const int count = static_cast<int>(v.size());
    const int i = group->FindTask(task);
    if (i < 0) {
        const int at = position < 0 || position > count ? count : position;
        v.insert(v.begin() + at, task);
        if (group->OwnsTasks()) task->owner = group;
        return 1;
    }
    if (position < 0) position = count;
    if (position == i + 1 || position == i - 1 || position == i) return 1;
    if (position > i + 1) {
        v.insert(v.begin() + std::min(position, count), task);
        v.erase(v.begin() + i);
    } else {
        v.erase(v.begin() + i);
        v.insert(v.begin() + std::min(position, count - 1), task);
    }
    return 1;
}

bool CSyncGroup::RemoveTaskPointer(const tagSYNC_ITEM* task)
{
    const int i = FindTask(task);
    if (i < 0) return false;
    tasks.erase(tasks.begin() + i);
    return true;
}
