// The service's command and notify pipes (the framing is PipeProtocol.h's).
// Both take only clients that may command the service: root, the
// service's own user and members of its group; others are refused with a
// line in the application log.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/SyncNotify.h"
#include "platform/pipes.h"
#include "platform/wintypes.h"

class CSyncDoc;

// --- the command pipe ---

// Opens the command pipe when it is not open (control 131): every
// connection is then served by a worker of its own, at most 32 at once (one
// more waits a second for a free worker, else it is refused with a line in
// the application log); a connection that sends nothing for 5 s is
// closed. 1 when the pipe is open.
int StartCommandPipeThread();
// Closes the pipe and waits for the requests under way.
void StopCommandPipe();
// Runs one request (without its NUL) of the client peerUid against the
// document, appending the reply; non-zero when the command succeeded.
// A client other than root and the service's own user acts on its own
// tasks only: "setup:" of an existing task, "sync:" with parameters or a
// stop, "delete:", "Active:", "setrunby:" and "taskpri:" of another
// user's task are answered "ACCESS DENIED" (then "FAILED"). A plain start
// of another user's task is allowed: it runs as its owner, as it is.
int DispatchPipeCommand(CSyncDoc* doc, const char* request, std::string* reply, uint32_t peerUid);
// The text behind "setup:": the id line, then the project XML. The id of
// the task added or replaced, or 0 (with *denied set when the task is
// another user's). A task from a client other than root and the
// service's own user acts for that user: its programs run with that
// user's rights, its add-on library is not loaded.
uint32_t SetupTaskFromXml(CSyncDoc* doc, const char* text, uint32_t peerUid, bool* denied = nullptr);

// --- the notify pipe ---

struct tagSVC_NOTIFIER_REAL {
    uint32_t dwTaskID;
    uint32_t dwObserve;
};

class CSvcNotifySender;

// One connected client: its reader thread takes the observe requests and
// sends what could not be written at once.
class CSvcNotifyAccepter {
public:
    CSvcNotifyAccepter(CSvcNotifySender* sender, int fd, uint32_t uid) : m_sender(sender), m_fd(fd), m_uid(uid) {}
    ~CSvcNotifyAccepter();
    CSvcNotifyAccepter(const CSvcNotifyAccepter&) = delete;
    CSvcNotifyAccepter& operator=(const CSvcNotifyAccepter&) = delete;

    bool Start();
    void Close(bool wait);
    void ParseObserveLine(const std::string& line);

private:
    friend class CSvcNotifySender;
    void ReaderLoop();

    CSvcNotifySender* m_sender;
    int m_fd;
    uint32_t m_uid;                               // the client's user
    std::thread m_reader;
    bool m_active = false;                        // under the sender's lock
    std::vector<tagSVC_NOTIFIER_REAL> m_observe;  // under the sender's lock
    std::string m_pending;                        // written later, under the sender's lock
    std::atomic<bool> m_ended{false};             // the reader has finished
};

// The sink of every run of the service: state, progress and (for observed
// tasks) the monitor records as lines to every client. Writes never wait:
// a client that does not read gets its lines queued, and once more than
// kMaxPendingBytes wait for it, it is dropped.
class CSvcNotifySender : public ISyncNotify {
public:
    static constexpr size_t kMaxPendingBytes = 1u << 20;

    CSvcNotifySender() = default;
    ~CSvcNotifySender();
    CSvcNotifySender(const CSvcNotifySender&) = delete;
    CSvcNotifySender& operator=(const CSvcNotifySender&) = delete;

    // 1 when the pipe is served.
    int Start(CSyncDoc* doc);
    void Stop();
    bool IsRunning() const { return m_running.load(); }

    DWORD GetNotifyMask(tagSYNC_ITEM* task) override;
    void OnState(tagSYNC_ITEM* task, DWORD status, CFileTreeNode* detail) override;
    void OnProgress(tagSYNC_ITEM* task, DWORD progress, DWORD elapsedMs) override;
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem*, DWORD, DWORD) override {}
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM* task, DWORD id, uint64_t time, DWORD kind, LPCWSTR action, LPCWSTR path,
                         LPCWSTR remark) override;

    // One line to every client: monitor records (observedOnly) only to the
    // clients that observe the task.
    void BroadcastNotifyLine(const std::string& line, uint32_t observedTask = 0);
    // A client's request changed: the task's engine asks the masks again.
    void UpdateTaskObservation(uint32_t taskId);
    // The number of clients connected (tests).
    int ClientCount();

private:
    friend class CSvcNotifyAccepter;
    void AcceptLoop();
    bool IsObservedLocked(uint32_t taskId) const;
    // Writes the accepter's queue, then data; false when it was dropped.
    bool SendLocked(CSvcNotifyAccepter* a, const char* data, size_t size);

    CSyncDoc* m_doc = nullptr;
    std::atomic<bool> m_running{false};
    CPipeServer m_server;
    std::thread m_accept;
    std::mutex m_lock;
    std::vector<CSvcNotifyAccepter*> m_accepters;
};

// The process's sender (the run queue reports to it).
CSvcNotifySender& TheNotifySender();
int StartNotifyServer();
void StopNotifyServer();
