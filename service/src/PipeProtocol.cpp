#include "service/PipeProtocol.h"

#include <cstring>

#include "tasks/SyncItem.h"

void FillTaskState(const tagSYNC_ITEM* task, tagSVC_TASK_STATE* state)
{
    std::memset(state, 0, sizeof *state);
    if (!task) return;
    state->dwStatus = task->dwStatus;
    state->ftLast = task->ftLast;
    state->dNextStartTime = task->Schedule.dNextStartTime;
    state->iNumOK = task->Statistics.nOK;
    state->iNumBackup = task->Statistics.nBackedUp;
    state->iNumFail = task->Statistics.nFail;
    state->dwLastError = task->dwLastError;
    for (int i = 0; i < 126 && task->szLastError[i]; ++i) state->szLastError[i] = task->szLastError[i];
}

long ParsePipeNumber(const char* text, const char** end)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    unsigned long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<unsigned long>(*p - '0');
    if (end) *end = p;
    return negative ? -static_cast<long>(value) : static_cast<long>(value);
}
