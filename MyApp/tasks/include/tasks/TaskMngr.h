// The in-memory store of every task: the groups of the user's project
// (owner 0) and the service's (owner 1), the modified flags the document
// saves by, and the task, project and result files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;
class CXmlOut;
class ITaskQueue;

// Events of CTaskMngr::TriggerTasks.
constexpr uint32_t TRIGGER_PROGRAM_START = 0x1;
constexpr uint32_t TRIGGER_TIMER = 0x8;
constexpr uint32_t TRIGGER_REALTIME = 0x20;
// Owner masks: the user's tasks, the service's, both.
constexpr int OWNER_MASK_USER = 1;
constexpr int OWNER_MASK_SERVICE = 2;
constexpr int OWNER_MASK_BOTH = 3;
class CXmlTag;

constexpr uint32_t GROUP_DEFAULT = 0;
constexpr uint32_t GROUP_SERVICE = 1;
constexpr uint32_t GROUP_NAMED = 2;
constexpr uint32_t GROUP_LIST = 3;      // holds references only
constexpr uint32_t GROUP_SEARCH = 4;    // holds references only

constexpr int kGroupNameSize = 32;
constexpr int kGroupPasswordSize = 64;

class CSyncGroup {
public:
    explicit CSyncGroup(uint32_t type = GROUP_DEFAULT) : type(type) {}
    virtual ~CSyncGroup();
    CSyncGroup(const CSyncGroup&) = delete;
    CSyncGroup& operator=(const CSyncGroup&) = delete;

    bool OwnsTasks() const { return type <= GROUP_NAMED; }
    int FindTask(const tagSYNC_ITEM* task) const;
    tagSYNC_ITEM* FindTaskByGuid(const GUID& guid) const;
    tagSYNC_ITEM* FindTaskById(uint32_t id) const;
    tagSYNC_ITEM* FindTaskByIdAndOwner(uint32_t id, int owner) const;
    int FindTaskByName(const WCHAR* name) const;
    int GetRunState() const;
    int HasRunningTask() const;
    // A negative position is the end; a task already here moves.
    static int InsertTask(CSyncGroup* group, tagSYNC_ITEM* task, int position);
    bool RemoveTaskPointer(const tagSYNC_ITEM* task);

    WCHAR name[kGroupNameSize] = {};
    uint32_t type;
    std::vector<tagSYNC_ITEM*> tasks;
    WCHAR password[kGroupPasswordSize] = {};
    void* viewTab = nullptr;
};

// What a task-file load tells the user: the file actually read, whether an
// older generation had to be used, and the message to show (empty when
// there is nothing to say).
struct tagTASKFILE_LOAD_INFO {
    std::u16string pathRead;
    bool usedOlderGeneration = false;
    std::u16string report;
};

class CTaskMngr {
public:
    CTaskMngr();
    virtual ~CTaskMngr();
    CTaskMngr(const CTaskMngr&) = delete;
    CTaskMngr& operator=(const CTaskMngr&) = delete;

    void DeleteAllGroups();

    CSyncGroup* GetDefaultGroup(int create) { return GetGroupOfType(GROUP_DEFAULT, create); }
    CSyncGroup* GetServiceGroup(int create) { return GetGroupOfType(GROUP_SERVICE, create); }
    CSyncGroup* GetListGroup(int create) { return GetGroupOfType(GROUP_LIST, create); }
    CSyncGroup* GetSearchGroup(int create) { return GetGroupOfType(GROUP_SEARCH, create); }
    CSyncGroup* FindNamedGroup(const WCHAR* name) const;
    CSyncGroup* GetTaskGroup(tagSYNC_ITEM* task);
    int HasOtherGroupOfType(const CSyncGroup* group) const;
    int MoveGroup(int from, int to);

    tagSYNC_ITEM* FindTaskById(uint32_t id) const;
    tagSYNC_ITEM* FindTaskByIdAndOwner(uint32_t id, int owner) const;
    tagSYNC_ITEM* FindTaskByGuid(const GUID& guid) const;
    int ContainsTask(const tagSYNC_ITEM* task) const;
    int MoveTaskToGroup(tagSYNC_ITEM* task, CSyncGroup* group, int position);
    int RemoveTask(tagSYNC_ITEM* task);
    int GetTaskCount(int which) const;

    void SetTasksModified(int owner, int value) { m_tasksModified[owner ? 1 : 0] = value; }
    void SetResultsModified(int owner, int value) { m_resultsModified[owner ? 1 : 0] = value; }
    int IsTasksModified(int owner) const { return m_tasksModified[owner ? 1 : 0]; }
    int IsResultsModified(int owner) const { return m_resultsModified[owner ? 1 : 0]; }
    void SetTaskResultsModified(const tagSYNC_ITEM* task);

    // Result codes 0-6 (see the task file); info, when given, says what the
    // user must be told.
    int LoadTaskFile(const WCHAR* path, int owner, tagTASKFILE_LOAD_INFO* info = nullptr);
    // 1 when the new generation is in place, 0 with every earlier
    // generation untouched. After a load that fell back or failed, the
    // generations that did not read are kept aside as "<name>.damaged"
    // instead of being rotated, so no good generation is pushed out.
    int SaveTaskFile(const WCHAR* path, int owner);
    int SaveResultFile(const WCHAR* path, int owner);
    int LoadResultFile(const WCHAR* path, int owner);
    // A task archive (".knf") of an older version, read only: 1 read (also
    // an empty file), 0 failed. A missing or damaged archive is replaced by
    // its older copies ".knf~" and ".kn~~"; what a failed copy added is
    // taken away again, other groups stay.
    int LoadLegacyTaskFile(const WCHAR* path, int owner, tagTASKFILE_LOAD_INFO* info = nullptr);
    // The ".kns" result archive beside path; a failed save leaves the old
    // archive in place.
    int SaveLegacyResultFile(const WCHAR* path, int owner);
    int LoadLegacyResultFile(const WCHAR* path, int owner, tagTASKFILE_LOAD_INFO* info = nullptr);

    // --- triggers (TaskTriggers.cpp) ---
    // The run queue the triggers hand due tasks to (not owned).
    void SetRunQueue(ITaskQueue* queue) { m_runQueue = queue; }
    // Every task's next scheduled start from the current local time.
    void UpdateSchedules();
    // 1 when an active task of the owners waits for the timer or an event.
    int HasTriggeredTasks(int ownerMask) const;
    // Queues the tasks the event (TRIGGER_*) makes due, excluded left out;
    // the number queued. Times come from the schedule clock.
    int TriggerTasks(uint32_t eventMask, const tagSYNC_ITEM* excluded, int ownerMask);

    std::vector<CSyncGroup*> groups;   // tab order; owned
    // The groups a read for the service found in a user's project (all of
    // them go into the service group), so that writing it back keeps the
    // user's groups with their tasks.
    struct ReadGroup {
        std::u16string name, password;
        uint32_t type = GROUP_SERVICE;
        std::vector<GUID> tasks;
    };
    std::vector<ReadGroup> serviceFileGroups;
    // Equality of groups for look-ups; null: same type and same name.
    bool (*groupCompare)(const CSyncGroup*, const CSyncGroup*) = nullptr;

private:
    CSyncGroup* GetGroupOfType(uint32_t type, int create);
    int ReadTaskFilePass(const std::u16string& path, int owner, std::string* parseErrors, bool* empty);
    void Lock();
    void Unlock();

    int m_tasksModified[2] = {};
    int m_resultsModified[2] = {};
    HANDLE m_fileMutex = nullptr;
    ITaskQueue* m_runQueue = nullptr;
    // Per owner: the generations the last load found damaged or could not read.
    std::vector<std::u16string> m_unreadGenerations[2];
};

// The first id from start upwards no task uses; an id the given task
// already has counts as free.
uint32_t GetFreeTaskId(const CTaskMngr* manager, const tagSYNC_ITEM* task, uint32_t start);
// A name from the two sides and the direction, unique in the task's group.
void MakeDefaultTaskName(const tagSYNC_ITEM* task, WCHAR* name);

// The project document of one owner; 1, or 0 when a task element failed.
int WriteProjectXml(CTaskMngr* manager, CXmlOut* out, int owner);
int ReadProjectXml(CTaskMngr* manager, const CXmlTag* root, int owner);
int WriteResultXml(CTaskMngr* manager, CXmlOut* out, int owner);
int ReadResultXml(CTaskMngr* manager, const CXmlTag* root, int owner);
