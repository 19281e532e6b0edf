#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/SafeText.h"
#include "foundation/SharedObjects.h"
#include "platform/codepage.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace {
constexpr const WCHAR* kTaskFileMutexName = u"{3B1AF6B0-1802-484f-A0E8-8AF308AF1675}";

} // namespace

CTaskMngr::CTaskMngr() { m_fileMutex = CreateGlobalMutex(FALSE, kTaskFileMutexName, TRUE); }

CTaskMngr::~CTaskMngr()
{
    DeleteAllGroups();
    if (m_fileMutex) CloseHandle(m_fileMutex);
}

void CTaskMngr::Lock()
{
    if (m_fileMutex) WaitForSingleObject(m_fileMutex, INFINITE);
}

void CTaskMngr::Unlock()
{
    if (m_fileMutex) ReleaseMutex(m_fileMutex);
}

void CTaskMngr::DeleteAllGroups()
{
    // Reference-only groups first, so no group points at a freed task.
    std::vector<CSyncGroup*> owning;
    for (CSyncGroup* g : groups) {
        if (g->OwnsTasks()) owning.push_back(g);
        else delete g;
    }
    for (CSyncGroup* g : owning) delete g;
    groups.clear();
    serviceFileGroups.clear();
}

CSyncGroup* CTaskMngr::GetGroupOfType(uint32_t type, int create)
{
    for (CSyncGroup* g : groups)
        if (g->type == type) return g;
    if (!create) return nullptr;
    auto* g = new (std::nothrow) CSyncGroup(type);
    if (g) groups.push_back(g);
    return g;
}

CSyncGroup* CTaskMngr::FindNamedGroup(const WCHAR* name) const
{
    for (CSyncGroup* g : groups)
        if (g->type == GROUP_NAMED && WcsICmp(g->name, name ? name : u"") == 0) return g;
    return nullptr;
}

CSyncGroup* CTaskMngr::GetTaskGroup(tagSYNC_ITEM* task)
{
    if (!task) return nullptr;
    if (task->bServiceTask) return GetServiceGroup(1);
    if (task->owner) return task->owner;
    return GetDefaultGroup(1);
}

int CTaskMngr::HasOtherGroupOfType(const CSyncGroup* group) const
{
    for (CSyncGroup* g : groups)
        if (g != group && g->type == group->type) return 1;
    return 0;
}

int CTaskMngr::MoveGroup(int from, int to)
{
    const int n = static_cast<int>(groups.size());
    if (from == to) return from;
    if (from < 0 || from >= n || to < 0 || to >= n) return -1;
    CSyncGroup* g = groups[static_cast<size_t>(from)];
    groups.erase(groups.begin() + from);
    groups.insert(groups.begin() + to, g);
    SetTasksModified(g->type == GROUP_SERVICE ? 1 : 0, 1);
    return to;
}

tagSYNC_ITEM* CTaskMngr::FindTaskById(uint32_t id) const
{
    for (CSyncGroup* g : groups)
        if (tagSYNC_ITEM* t = g->FindTaskById(id)) return t;
    return nullptr;
}

tagSYNC_ITEM* CTaskMngr::FindTaskByIdAndOwner(uint32_t id, int owner) const
{
    for (CSyncGroup* g : groups)
        if (tagSYNC_ITEM* t = g->FindTaskByIdAndOwner(id, owner)) return t;
    return nullptr;
}

tagSYNC_ITEM* CTaskMngr::FindTaskByGuid(const GUID& guid) const
{
    for (CSyncGroup* g : groups)
        if (tagSYNC_ITEM* t = g->FindTaskByGuid(guid)) return t;
    return nullptr;
}

int CTaskMngr::ContainsTask(const tagSYNC_ITEM* task) const
{
    for (CSyncGroup* g : groups)
        if (g->FindTask(task) >= 0) return 1;
    return 0;
}

int CTaskMngr::MoveTaskToGroup(tagSYNC_ITEM* task, CSyncGroup* group, int position)
{
    if (!task) return 0;
    if (group) {
        if (group != GetTaskGroup(task)) RemoveTask(task);
    } else {
        group = GetTaskGroup(task);
        if (!group) return 0;
    }
    CSyncGroup::InsertTask(group, task, position);
    SetTasksModified(group->type == GROUP_SERVICE ? 1 : 0, 1);
    return 1;
}

int CTaskMngr::RemoveTask(tagSYNC_ITEM* task)
{
    if (!task) return 0;
    CSyncGroup* home = GetTaskGroup(task);
    bool removed = home && home->RemoveTaskPointer(task);
    if (!removed)
        for (CSyncGroup* g : groups)
            if (g != home && g->RemoveTaskPointer(task)) {
                removed = true;
                break;
            }
    SetTasksModified(home && home->type == GROUP_SERVICE ? 1 : 0, 1);
    return removed ? 1 : 0;
}

int CTaskMngr::GetTaskCount(int which) const
{
    int n = 0;
    for (CSyncGroup* g : groups) {
        if (!g->OwnsTasks()) continue;
        const bool service = g->type == GROUP_SERVICE;
        if ((which == 1 && service) || (which == 2 && !service)) continue;
        n += static_cast<int>(g->tasks.size());
    }
    return n;
}

void CTaskMngr::SetTaskResultsModified(const tagSYNC_ITEM* task)
{
    if (task) SetResultsModified(task->bServiceTask ? 1 : 0, 1);
}

uint32_t GetFreeTaskId(const CTaskMngr* manager, const tagSYNC_ITEM* task, uint32_t start)
{
    for (uint32_t id = start;; ++id) {
        const tagSYNC_ITEM* user = manager ? manager->FindTaskById(id) : nullptr;
        if (!user || user == task) return id;
        if (id == 0xFFFFFFFFu) return 0;
    }
}

namespace {

std::u16string SideText(const tagSYNC_SIDE& side, bool second)
{
    WCHAR label[260] = {}, path[520] = {};
    SplitLabeledPath(side.szFolder, label, path);
    if (label[0]) return label;
    std::u16string p = path;
    while (!p.empty() && (p.back() == u'\\' || (second && p.back() == u'/'))) p.pop_back();
    const WCHAR* shortName = GetFileSysTypeShortName(side.dwFileSys);
    if (shortName && shortName[0]) return std::u16string(shortName) + u":" + p;
    return p;
}

} // namespace

void MakeDefaultTaskName(const tagSYNC_ITEM* task, WCHAR* name)
{
    std::u16string a = SideText(task->General.Side1, false);
    std::u16string b = SideText(task->General.Side2, true);
    const WCHAR* dirText = GetTaskDirectionText(task);
    const std::u16string dir = dirText ? dirText : u"";
    std::u16string out;
    if (a.size() + b.size() <= 63) {
        out = a + dir + b;
    } else if (a.size() <= 31) {
        out = a + dir;
        const size_t room = out.size() < 64 ? 64 - out.size() : 0;
        out += b.substr(0, room);
    } else if (b.size() < 32) {
        out = a.substr(0, 62 - b.size()) + dir + b;
    } else {
        out = a.substr(0, 30) + dir + b.substr(0, 30);
    }
    if (out.size() > 69) out.resize(69);
    const CSyncGroup* group = task->owner;
    if (group) {
        const std::u16string base = out;
        for (int n = 1;; ++n) {
            const int i = group->FindTaskByName(out.c_str());
            if (i < 0 || group->tasks[static_cast<size_t>(i)] == task) break;
            out = base + WideFromUtf8(std::to_string(n));
            if (out.size() > 69) out = base.substr(0, 69 - std::to_string(n).size()) + WideFromUtf8(std::to_string(n));
        }
    }
    std::memcpy(name, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
}
