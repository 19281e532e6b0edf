// What the service and its clients share of the two pipes: the names, the
// binary task-state records of the command pipe and the number rules of
// both.
//
// A command request is ANSI text ended by one NUL byte (a client that
// closes its sending side ends it too); the service reads up to that end
// before it runs anything, so a request that arrives in pieces is never
// run cut short. The reply is written whole and the connection closed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;

constexpr WCHAR kTarvenixServiceName[] = u"TarvenixSvc";
constexpr WCHAR kCommandPipeName[] = u"\\\\.\\pipe\\{0125B6BC-B2C6-4531-85FB-9F093CCAC430}";
constexpr WCHAR kNotifyPipeName[] = u"\\\\.\\pipe\\{0125B6BC-B2C6-4531-85FB-9F093CCAC431}";

#pragma pack(push, 1)
// The "getstate:" record, 304 bytes, little-endian.
struct tagSVC_TASK_STATE {
    uint32_t dwStatus;
    FILETIME ftLast;
    uint32_t dwReserved1;
    double dNextStartTime;
    int32_t iNumOK;
    int32_t iNumBackup;
    int32_t iNumFail;
    uint32_t dwReserved2;
    uint32_t dwLastError;
    WCHAR szLastError[127];
    // The running task's bandwidth limit in KB/s, 0 without a run or a
    // limit (a desktop reading it as a switch sees "on" for any limit).
    uint16_t wSpeedLimit;
    // 0 in "getstate:"; in a list record the task's priority level.
    uint32_t dwPriority;
};
// One record of "getstates:", 312 bytes.
struct tagSVC_TASK_STATE_ITEM {
    uint32_t dwTaskID;
    uint32_t dwReserved;
    tagSVC_TASK_STATE state;
};
#pragma pack(pop)
static_assert(sizeof(tagSVC_TASK_STATE) == 304, "task state record");
static_assert(sizeof(tagSVC_TASK_STATE_ITEM) == 312, "task state list record");

// The record of a task as it stands (zero-filled first; the speed limit
// of a run is the run queue's to tell).
void FillTaskState(const tagSYNC_ITEM* task, tagSVC_TASK_STATE* state);

// A decimal number: leading blanks and one sign accepted, reading stops at
// the first other character, no digits give 0. *end (optional) is behind
// what was read.
long ParsePipeNumber(const char* text, const char** end);
