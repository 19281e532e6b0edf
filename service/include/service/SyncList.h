// Task lists of "sync:": items "S(id)", "M(id)" and "X(id)", optionally
// with parameters "S(id,name=value,...)" for a temporary copy of the task.
#pragma once

#include <vector>

#include "platform/wintypes.h"

class CSyncDoc;
struct tagSYNC_ITEM;

// What a list started, for a caller that reports how its runs went.
struct tagSYNC_LIST_RUN {
    int starts = 0;                       // start items read ("S", "M")
    bool bad = false;                     // a syntax error or a task id out of range ended the list
    std::vector<tagSYNC_ITEM*> queued;    // the records queued: tasks, or their temporary copies
};

// The result of an item that names another user's task in a way only its
// owner may (parameters, a stop); the list ends there.
constexpr int kSyncAccessDenied = -5;

// Runs the items in order; the result of the last item, 0 on a syntax
// error or a task id above 4294967295 (items before it have run). Without
// quiet the messages go to the standard output. run, when given, learns
// what was started.
// peerUid: the local user who sent the list (0 for root and the command
// line). Another user starts any task as it is (it runs as its owner),
// but only their own tasks with parameters and only their own stop; for
// them a local folder or result file they name must be one that user may
// read (fd1) or write (fd2, fdb, rslt), else nothing starts.
int ParseSyncList(CSyncDoc* doc, LPCWSTR list, int quiet, uint32_t peerUid = 0, tagSYNC_LIST_RUN* run = nullptr);
// -1 when the task does not exist, 0 on a parameter error,
// kSyncAccessDenied for parameters on another user's task, else the run
// queue's start result. queued, when given, gets the record queued (the
// task or its copy), null when none was.
int StartTaskWithParameters(CSyncDoc* doc, uint32_t id, int manual, LPCWSTR parameters, uint32_t peerUid = 0,
                            tagSYNC_ITEM** queued = nullptr);
// One name=value pair (value optionally in double quotes) at *cursor;
// moves the cursor behind it. 0 on a syntax error.
int ParseTaskParameter(LPCWSTR* cursor, LPCWSTR* name, int* nameLength, LPCWSTR* value, int* valueLength);
