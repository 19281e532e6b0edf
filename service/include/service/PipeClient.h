// The client side of the service's pipes, for the service's own command
// line and the desktop program: the command requests with the replies they
// expect, and the notify reader that turns the service's lines back into
// task states and ISyncNotify calls.
//
//     if (EnsureServiceRunning() && SvcSendCommand(u"sync:S(3)") == 1) ...
//     tagSVC_TASK_STATE state;
//     if (SvcGetTaskState(3, &state) == 1) ... state.iNumOK ...
//
// Each request opens its own connection and blocks the caller until the
// reply is complete or the time-out has passed.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/SyncNotify.h"
#include "platform/wintypes.h"
#include "service/PipeProtocol.h"

class CTaskMngr;
struct tagSYNC_ITEM;

// One exchange: the request, then the reply until the service closes the
// connection. False when the pipe could not be opened, the request not be
// written, a read failed or more than room bytes came (room 0: no limit
// but the protocol's own of 16 MiB); true with no bytes when nothing came
// within timeoutMs.
bool CallServicePipe(LPCWSTR pipeName, const void* request, size_t length, std::string* reply, size_t room,
                     DWORD timeoutMs);
bool CallServiceCommand(const std::string& request, std::string* reply, size_t room, DWORD timeoutMs);

// 1 when the service runs.
int SvcIsRunning();
// Asks the running service for a command connection (control 131).
int SvcWakeCommandPipe();
// Starts the service when it does not run (three tries), then control 131;
// 1 when it runs and listens.
int EnsureServiceRunning();
// True when a "sync:" text holds an item that starts a task (S or M): only
// those start a stopped service.
bool SyncListHasStart(LPCWSTR text);

// Each returns 0 on any failure.
int SvcDeleteTask(uint32_t id);
int SvcActivateTask(uint32_t id, int active);
// 2 when the service does not run, 1 with the record.
int SvcGetTaskState(uint32_t id, tagSVC_TASK_STATE* state);
// 2 when the service does not run, 1 with every task's record.
int SvcGetTaskStates(std::vector<tagSVC_TASK_STATE_ITEM>* items);
// 1 on "OK:", the number behind it back in *value.
int SvcSetSpeedLimit(uint32_t id, int* value);
int SvcSetRunBy(uint32_t id, int* value);
int SvcSetTaskPriority(uint32_t id, int level);
void SvcSaveLog();
// The task with "setup:" (its id, 0 for a new one); 1 on "OK".
int SvcSetupTask(const tagSYNC_ITEM* task);
// A "sync:" text: 1 on "OK", -1 on "NO" (the service does not know the
// task), else 0.
int SvcSendCommand(LPCWSTR text);

// The desktop's reader of the notify pipe. Sinks registered with a task id
// observe that task's monitor records. Lines for tasks the task manager
// does not hold as service tasks are dropped. The reader keeps connecting
// while sinks are registered, and sends the observe requests again after
// it reconnected.
class CSvcNotifyReceiver {
public:
    explicit CSvcNotifyReceiver(CTaskMngr* tasks) : m_tasks(tasks) {}
    ~CSvcNotifyReceiver();
    CSvcNotifyReceiver(const CSvcNotifyReceiver&) = delete;
    CSvcNotifyReceiver& operator=(const CSvcNotifyReceiver&) = delete;

    // The window that gets WM_RUNNING_ITEM when a task's run-state class
    // changes (wParam the new class, lParam the task); none by default.
    void SetNotifyWindow(HWND hwnd) { m_window = hwnd; }
    // 1 on success; with a task id once the request could be sent (it is
    // sent as soon as the reader connects).
    int AddSink(ISyncNotify* sink, uint32_t taskId);
    void RemoveSink(ISyncNotify* sink, uint32_t taskId);
    // 1 while the reader is connected.
    int IsConnected() const { return m_connected.load(); }
    // One line without its end; 1 when it had a ':'.
    int ParseServiceReply(const std::string& line);

private:
    struct Sink {
        ISyncNotify* sink;
        uint32_t taskId;
    };
    void StartReader();
    void StopReader();
    void ReaderLoop();
    bool SendLine(const std::string& line);

    CTaskMngr* m_tasks;
    HWND m_window = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_fd{-1};
    std::thread m_reader;
    std::mutex m_sinkLock;
    std::vector<Sink> m_sinks;
    std::mutex m_writeLock;
};
