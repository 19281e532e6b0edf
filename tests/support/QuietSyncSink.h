/*
 * Takes the notifications of a task run and drops them: the handlers are empty and the mask is 0,
 * so a test can pass a sink without dealing with callbacks.
 */
#pragma once
// A sink for task runs whose tests read results, not notifications.

#include "engine/SyncNotify.h"

// It adds no state of its own, so nothing needs resetting between runs.
struct QuietSink : ISyncNotify {
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return 0; }
    void OnState(tagSYNC_ITEM*, DWORD, CFileTreeNode*) override {}
    void OnProgress(tagSYNC_ITEM*, DWORD, DWORD) override {}
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem*, DWORD, DWORD) override {}
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD, uint64_t, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) override {}
};
