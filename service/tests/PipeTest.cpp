// The command and notify pipes end to end: the daemon (or the sender in
// this process) on its real sockets, and the client library against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/pipes.h"
#include "service/PipeClient.h"
#include "service/PipeProtocol.h"
#include "service/PipeServers.h"
#include "service/SyncDoc.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "ServiceFixture.h"

namespace {

std::string Bytes(const char* text, size_t n) { return std::string(text, n); }

// The running daemon with task 1 (one/ into two/).
struct RunningService : Daemon {
    std::string project;
    RunningService()
    {
        project = MakeProject(data + "/service.qmvr");
        std::string out;
        EXPECT_EQ(0, RunService("Start", &out)) << out;
        EXPECT_TRUE(WaitForLog("is successfully.")) << Log();
    }
    ~RunningService() { RunService("Stop"); }
    // One raw request after control 131, as the client library sends it.
    std::string Ask(const std::string& request)
    {
        EXPECT_TRUE(SvcWakeCommandPipe());
        std::string reply;
        EXPECT_TRUE(CallServiceCommand(request + '\0', &reply, 0, 20000)) << request;
        return reply;
    }
    bool WaitIdle(uint32_t id)
    {
        for (int i = 0; i < 400; ++i) {
            tagSVC_TASK_STATE s{};
            if (SvcGetTaskState(id, &s) == 1 && s.dwStatus == 0 && s.ftLast.dwLowDateTime | s.ftLast.dwHighDateTime)
                return true;
            Sleep(50);
        }
        return false;
    }
};

TEST(CommandPipe, RequestsGetTheirRepliesAndRecords)
{
    RunningService s;
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
        {"getstate:99\r\n", Bytes("FAILED\r\n", 9)},
        {"setrunby:1:1\r\n", Bytes("OK:1\r\n", 7)},
        {"setrunby:1\r\n", Bytes("OK:0\r\n", 7)},   // no value counts as 0
        {"setrunby:99:1\r\n", Bytes("NG:0\r\n\0FAILED\r\n", 16)},
        {"limitspd:1:1\r\n", Bytes("NG:0\r\n\0FAILED\r\n", 16)},   // no run, no limiter
        {"taskpri:1:2\r\n", Bytes("NG\r\n\0FAILED\r\n", 14)},
        {"Active:1 0\r\n", Bytes("OK\r\n", 5)},
        {"ACTIVE:1 1\r\n", Bytes("OK\r\n", 5)},
        {"Active:1\r\n", Bytes("FAILED\r\n", 9)},
        {"Active:99 1\r\n", Bytes("FAILED\r\n", 9)},
        {"delete:99\r\n", Bytes("FAILED\r\n", 9)},
        {"sync:S(99)\r\n", Bytes("NO\r\n", 5)},   // the desktop then sends the task
        {"sync:X(1)\r\n", Bytes("FAILED\r\n", 9)},   // not running
        {"sync:Q(1)\r\n", Bytes("FAILED\r\n", 9)},
        {"savelog:0\r\n", ""},
        {"hello\r\n", Bytes("FAILED\r\n", 9)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.reply, s.Ask(c.request)) << c.request;
    EXPECT_TRUE(s.WaitForLog("Failed to start task 99 (Can not find the task).")) << s.Log();
    EXPECT_TRUE(s.WaitForLog("Failed to delete task 99 (Can not find the task).")) << s.Log();

    const std::string state = s.Ask("getstate:1\r\n");
    ASSERT_EQ(3u + 304u, state.size());
    EXPECT_EQ("OK:", state.substr(0, 3));
    const std::string states = s.Ask("getstates:\r\n");
    ASSERT_EQ(8u + 312u, states.size());
    EXPECT_EQ("OK::", states.substr(0, 4));
    uint32_t count = 0, id = 0;
    std::memcpy(&count, states.data() + 4, 4);
    std::memcpy(&id, states.data() + 8, 4);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(1u, id);
    // The list record carries the same state behind the id.
    EXPECT_EQ(state.substr(3, 298), states.substr(16, 298));

    // The library reads the same.
    int value = 1;
    EXPECT_EQ(1, SvcSetRunBy(1, &value));
    EXPECT_EQ(1, value);
    value = 5;
    EXPECT_EQ(0, SvcSetRunBy(77, &value));
    EXPECT_EQ(0, SvcSetTaskPriority(1, 1));
    EXPECT_EQ(1, SvcActivateTask(1, 1));
    EXPECT_EQ(-1, SvcSendCommand(u"sync:S(42)"));
    SvcSaveLog();
}

TEST(CommandPipe, ARunThroughThePipeSetsTheStateAndTheResults)
{
    RunningService s;
    EXPECT_EQ(1, SvcSendCommand(u"sync:S(1)"));
    ASSERT_TRUE(s.WaitIdle(1));
    EXPECT_EQ(0, RunTool("diff -r '" + s.dir.Join("one") + "' '" + s.dir.Join("two") + "'"));
    tagSVC_TASK_STATE state{};
    ASSERT_EQ(1, SvcGetTaskState(1, &state));
    EXPECT_EQ(4, state.iNumOK);   // sub/, a.txt, sub/b.txt and the removal of stale.txt
    EXPECT_EQ(0, state.iNumFail);
    std::vector<tagSVC_TASK_STATE_ITEM> items;
    ASSERT_EQ(1, SvcGetTaskStates(&items));
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(1u, items[0].dwTaskID);
    EXPECT_EQ(0, std::memcmp(&state, &items[0].state, 298));
}

TEST(CommandPipe, TheCommandLineHandsItsListToTheRunningService)
{
    RunningService s;
    std::string out;
    EXPECT_EQ(0, RunService("'-sync:S(1)'", &out));
    EXPECT_EQ("", out);
    ASSERT_TRUE(s.WaitIdle(1));
    EXPECT_EQ(0, RunTool("diff -r '" + s.dir.Join("one") + "' '" + s.dir.Join("two") + "'"));
    EXPECT_EQ(0, RunService("'-sync:S(99)'", &out));
    EXPECT_EQ(0u, out.find("Run tasks by service failed. (")) << out;
}

TEST(CommandPipe, ParametersCopyIntoAFolderWithACommaAndWriteTheResultFile)
{
    RunningService s;
    const std::string other = s.dir.Join("other, side"), result = s.dir.Join("run result.txt");
    ::mkdir(other.c_str(), 0755);
    const std::u16string list =
        u"sync:S(1,fd2=\"" + WideFromUtf8(other) + u"\", rslt=\"" + WideFromUtf8(result) + u"\")";
    EXPECT_EQ(1, SvcSendCommand(list.c_str()));
    for (int i = 0; i < 400 && !Exists(result); ++i) Sleep(50);
    ASSERT_TRUE(Exists(result)) << s.Log();
    EXPECT_EQ(0, RunTool("diff -r '" + s.dir.Join("one") + "' '" + other + "'"));
    EXPECT_TRUE(Exists(s.dir.Join("two/stale.txt")));   // the task's own side is left alone

    // A 30th of February starts nothing.
    EXPECT_EQ(Bytes("FAILED\r\n", 9), s.Ask("sync:S(1,ftf=20230230)\r\n"));
    tagSVC_TASK_STATE state{};
    ASSERT_EQ(1, SvcGetTaskState(1, &state));
    EXPECT_EQ(0u, state.dwStatus);
}

TEST(CommandPipe, SetupAddsAndReplacesTasksDeleteRemovesThem)
{
    RunningService s;
    tagSYNC_ITEM task;
    task.guid.Data1 = 0x1234;
    SafeCopyW(task.General.szTaskName, u"From the pipe", 72);
    task.General.bAutoName = 0;
    SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(s.dir.Join("one")).c_str(), kSideFolderSize);
    SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(s.dir.Join("three")).c_str(), kSideFolderSize);
    ASSERT_EQ(1, SvcSetupTask(&task));   // id 0: a new task, id 2
    task.General.dwTaskID = 2;
    SafeCopyW(task.General.szTaskName, u"Renamed", 72);
    ASSERT_EQ(1, SvcSetupTask(&task));   // the same task, replaced
    {
        CTaskMngr file;
        ASSERT_EQ(0, file.LoadTaskFile(WideFromUtf8(s.project).c_str(), 1));
        EXPECT_EQ(2, file.GetTaskCount(0));
        tagSYNC_ITEM* read = file.FindTaskById(2);
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(u"Renamed", std::u16string(read->General.szTaskName));
        EXPECT_EQ(WideFromUtf8(s.dir.Join("three")), std::u16string(read->General.Side2.szFolder));
    }
    EXPECT_EQ(1, SvcDeleteTask(2));
    {
        CTaskMngr file;
        ASSERT_EQ(0, file.LoadTaskFile(WideFromUtf8(s.project).c_str(), 1));
        EXPECT_EQ(1, file.GetTaskCount(0));
        EXPECT_EQ(nullptr, file.FindTaskById(2));
    }
    // Too new a document, and one without a task, change nothing.
    const std::string head = "setup:0\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    EXPECT_EQ(Bytes("FAILED\r\n", 9),
              s.Ask(head + "<Project version=\"59.0.1.3\"><Group><Task><General><szTaskName>x</szTaskName>"
                           "</General></Task></Group></Project>"));
    EXPECT_EQ(Bytes("FAILED\r\n", 9), s.Ask(head + "<Project version=\"59.0.1.2\"><Group><x/></Group></Project>"));
    EXPECT_EQ(Bytes("FAILED\r\n", 9), s.Ask("setup:0"));   // no id line
    std::vector<tagSVC_TASK_STATE_ITEM> items;
    ASSERT_EQ(1, SvcGetTaskStates(&items));
    EXPECT_EQ(1u, items.size());
}

// A raw client: connects after control 131, sends the pieces with pauses.
std::string AskInPieces(const std::vector<std::string>& pieces)
{
    EXPECT_TRUE(SvcWakeCommandPipe());
    DWORD error = 0;
    const int fd = PipeConnect(kCommandPipeName, &error);
    EXPECT_GE(fd, 0) << error;
    for (const std::string& p : pieces) {
        EXPECT_TRUE(PipeWriteAll(fd, p.data(), p.size(), 1000));
        Sleep(150);
    }
    std::string reply;
    char chunk[1024];
    while (PipeWaitReadable(fd, 10000)) {
        const long n = PipeRead(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        reply.append(chunk, static_cast<size_t>(n));
    }
    PipeClose(fd);
    return reply;
}

TEST(CommandPipe, ARequestInPiecesIsReadWholeAndStrangersAreRefused)
{
    RunningService s;
    // "delete:1" of "delete:12" must not run: the request ends at its NUL.
    EXPECT_EQ(Bytes("FAILED\r\n", 9), AskInPieces({"delete:1", "2\r\n", std::string(1, '\0')}));
    tagSVC_TASK_STATE state{};
    EXPECT_EQ(1, SvcGetTaskState(1, &state));
    const std::string reply = AskInPieces({"gets", "tate:", "1\r\n", std::string(1, '\0')});
    EXPECT_EQ(307u, reply.size());

    // Anyone may reach the socket here, so only the peer check stands.
    ::chmod((s.run + "/{0125B6BC-B2C6-4531-85FB-9F093CCAC430}").c_str(), 0666);
    ASSERT_TRUE(SvcWakeCommandPipe());
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = s.run + "/{0125B6BC-B2C6-4531-85FB-9F093CCAC430}";
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
        ::send(fd, "delete:1\r\n", 11, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char answer[32] = {};
        const ssize_t n = ::recv(fd, answer, sizeof answer, MSG_WAITALL);
        ::_exit(n == 9 && std::memcmp(answer, "FAILED\r\n", 9) == 0 ? 0 : 7);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(s.WaitForLog("Command pipe: refused a client of user 65534")) << s.Log();
    EXPECT_EQ(1, SvcGetTaskState(1, &state));   // task 1 is still there
}

// The daemon's thread count (from its pid file).
int DaemonThreads(const RunningService& s)
{
    const std::string pid = ReadNative(s.run + "/TarvenixSvc.pid");
    const std::string status = ReadNative("/proc/" + pid.substr(0, pid.find('\n')) + "/status");
    const size_t at = status.find("Threads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

// A raw connection to one of the daemon's sockets that sends nothing.
int IdleConnection(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(CommandPipe, IdleClientsHoldUpNobodyAndControlsMakeNoThreadPile)
{
    RunningService s;
    ASSERT_TRUE(SvcWakeCommandPipe());
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(IdleConnection(s.run + "/{0125B6BC-B2C6-4531-85FB-9F093CCAC430}"));
    idle.push_back(IdleConnection(s.run + "/TarvenixSvc.ctl"));
    for (int fd : idle) ASSERT_GE(fd, 0);
    const ULONGLONG opened = GetTickCount64();
    // Each of these goes over the control socket too (status, control 131).
    for (int i = 0; i < 20; ++i) {
        const ULONGLONG start = GetTickCount64();
        tagSVC_TASK_STATE state{};
        EXPECT_EQ(1, SvcGetTaskState(1, &state)) << i;
        EXPECT_LT(GetTickCount64() - start, 2000u) << i;
    }

    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 6; ++t)
        senders.emplace_back([&sent] {
            for (int i = 0; i < 500; ++i)
                if (SvcWakeCommandPipe()) ++sent;
        });
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(3000, sent.load());
    EXPECT_LT(DaemonThreads(s), 100);
    tagSVC_TASK_STATE state{};
    EXPECT_EQ(1, SvcGetTaskState(1, &state));

    // The idle ones were closed after their 5 s (commands: "FAILED").
    for (int fd : idle) {
        const ULONGLONG left = 9000 - std::min<ULONGLONG>(9000, GetTickCount64() - opened);
        EXPECT_TRUE(PipeWaitReadable(fd, static_cast<DWORD>(left)));
        char chunk[64];
        while (PipeRead(fd, chunk, sizeof chunk) > 0) {
        }
        ::close(fd);
    }
    EXPECT_LT(GetTickCount64() - opened, 9000u);
}

TEST(CommandPipe, ConnectionsBeyondTheWorkersAreRefusedAndLogged)
{
    RunningService s;
    ASSERT_TRUE(SvcWakeCommandPipe());
    const std::string path = s.run + "/{0125B6BC-B2C6-4531-85FB-9F093CCAC430}";
    std::vector<int> idle;
    for (int i = 0; i < 32; ++i) idle.push_back(IdleConnection(path));
    Sleep(200);
    const ULONGLONG start = GetTickCount64();
    const int extra = IdleConnection(path);
    ASSERT_GE(extra, 0);
    std::string reply;
    char chunk[64];
    for (long n; PipeWaitReadable(extra, 4000) && (n = PipeRead(extra, chunk, sizeof chunk)) > 0;)
        reply.append(chunk, static_cast<size_t>(n));
    EXPECT_EQ(Bytes("FAILED\r\n", 9), reply);
    EXPECT_LT(GetTickCount64() - start, 4000u);   // refused before the idle ones time out
    EXPECT_TRUE(s.WaitForLog("Command pipe: 32 connections are being served; another one was refused.")) << s.Log();
    for (int fd : idle) ::close(fd);
    ::close(extra);
    tagSVC_TASK_STATE state{};
    EXPECT_EQ(1, SvcGetTaskState(1, &state));
}

// The daemon's resident size in KiB.
long DaemonResidentKb(const RunningService& s)
{
    const std::string pid = ReadNative(s.run + "/TarvenixSvc.pid");
    const std::string status = ReadNative("/proc/" + pid.substr(0, pid.find('\n')) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A request far past the protocol's bound is refused once it passes the
// bound (the rest never read), said in the log, and its memory given back.
TEST(CommandPipe, RequestsPastTheBoundAreRefusedAndLeaveNoMemoryBehind)
{
    RunningService s;
    ASSERT_TRUE(SvcWakeCommandPipe());
    const std::string path = s.run + "/{0125B6BC-B2C6-4531-85FB-9F093CCAC430}";
    const std::string request = "getstate:1\r\n" + std::string(10u << 20, 'x') + std::string(1, '\0');
    auto send = [&] {
        const int fd = IdleConnection(path);
        if (fd < 0) return std::string("no connection");
        size_t sent = 0;
        for (ssize_t n; sent < request.size() && (n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL)) > 0;)
            sent += static_cast<size_t>(n);
        std::string reply;
        char chunk[64];
        for (long n; PipeWaitReadable(fd, 10000) && (n = PipeRead(fd, chunk, sizeof chunk)) > 0;)
            reply.append(chunk, static_cast<size_t>(n));
        ::close(fd);
        return sent < request.size() ? reply : "all " + std::to_string(sent) + " bytes were read, " + std::to_string(reply.size()) + " came back";
    };
    const long before = DaemonResidentKb(s);
    ASSERT_GT(before, 0);
    EXPECT_EQ(Bytes("FAILED\r\n", 9), send());
    EXPECT_TRUE(s.WaitForLog("passed 4 MiB and was refused.")) << s.Log();
    for (int i = 1; i < 100; ++i) ASSERT_EQ(Bytes("FAILED\r\n", 9), send()) << i;
    const long after = DaemonResidentKb(s);
    EXPECT_LT(after, before + before / 10) << before << " KiB before, " << after << " KiB after";
    tagSVC_TASK_STATE state{};
    EXPECT_EQ(1, SvcGetTaskState(1, &state));
}

// Another process holding the service log's lock holds up no request for
// longer than the lock's bound; the log says why its lines came late.
TEST(CommandPipe, ALogLockHeldElsewhereHoldsUpNoRequestPastItsBound)
{
    RunningService s;
    const std::string lockFile = s.run + "/objects/__ZuzMutex_SERVICE.LOG.mutex";
    const std::string quoted = "'" + lockFile + "'";
    ASSERT_EQ(0, RunTool("test -f " + quoted));
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::setpgid(0, 0);   // flock and its sleep go together
        ::execlp("flock", "flock", lockFile.c_str(), "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 500 && RunTool("flock -n " + quoted + " true") == 0; ++i) Sleep(10);
    ASSERT_NE(0, RunTool("flock -n " + quoted + " true")) << "the lock was not taken";
    // A start logs its lines, the log's flush then meets the lock.
    for (const char* request : {"sync:S(1)\r\n", "savelog:\r\n", "getstate:1\r\n", "savelog:\r\n"}) {
        const ULONGLONG start = GetTickCount64();
        s.Ask(request);
        EXPECT_LT(GetTickCount64() - start, CMsgLog::kLockWaitMs + 3000) << request;
    }
    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(s.WaitForLog("The log file's lock was not free within 5 s")) << s.Log();
}

TEST(CommandPipe, RunsLeaveNoObserverMutexFilesBehind)
{
    RunningService s;
    for (int i = 0; i < 100; ++i) {
        // The task shows idle a moment before the queue lets it go.
        std::string reply;
        for (int attempt = 0; attempt < 40 && (reply = s.Ask("sync:S(1)\r\n")) != Bytes("OK\r\n", 5); ++attempt)
            Sleep(50);
        ASSERT_EQ(Bytes("OK\r\n", 5), reply) << i;
        ASSERT_TRUE(s.WaitIdle(1)) << i;
    }
    std::string listing;
    EXPECT_EQ(0, RunTool("ls -A '" + s.runtime + "/local'", &listing));
    EXPECT_EQ(std::string::npos, listing.find("OBSEVER")) << listing;
}

// A sink that keeps what reached it.
struct Recorder : ISyncNotify {
    DWORD mask = NOTIFY_STATE | NOTIFY_PROGRESS;
    std::mutex lock;
    std::vector<DWORD> states;
    std::vector<DWORD> progress;
    std::vector<std::u16string> records;
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return mask; }
    void OnState(tagSYNC_ITEM*, DWORD status, CFileTreeNode*) override
    {
        std::lock_guard<std::mutex> hold(lock);
        states.push_back(status);
    }
    void OnProgress(tagSYNC_ITEM*, DWORD value, DWORD) override
    {
        std::lock_guard<std::mutex> hold(lock);
        progress.push_back(value);
    }
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem*, DWORD, DWORD) override {}
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD id, uint64_t time, DWORD kind, LPCWSTR action, LPCWSTR path,
                         LPCWSTR remark) override
    {
        std::lock_guard<std::mutex> hold(lock);
        records.push_back(u"" + WideFromUtf8(std::to_string(id) + "," + std::to_string(time) + "," +
                                             std::to_string(kind) + ",") +
                          action + u"|" + path + u"|" + remark);
    }
    size_t StateCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return states.size();
    }
    bool SawEnd()
    {
        std::lock_guard<std::mutex> hold(lock);
        return !states.empty() && states.back() == 0 && !progress.empty();
    }
};

bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

TEST(NotifyPipe, TwoDesktopsSeeARunAndOneThatNeverReadsHoldsNothingUp)
{
    RunningService s;
    CTaskMngr tasks1, tasks2;
    ASSERT_EQ(0, tasks1.LoadTaskFile(WideFromUtf8(s.project).c_str(), 1));
    ASSERT_EQ(0, tasks2.LoadTaskFile(WideFromUtf8(s.project).c_str(), 1));
    CSvcNotifyReceiver first(&tasks1), second(&tasks2);
    Recorder a, b;
    ASSERT_EQ(1, first.AddSink(&a, 0));
    ASSERT_EQ(1, second.AddSink(&b, 0));
    // A client that connects and never reads.
    DWORD error = 0;
    const int stuck = PipeConnect(kNotifyPipeName, &error);
    ASSERT_GE(stuck, 0) << error;
    ASSERT_TRUE(WaitFor([&] { return first.IsConnected() && second.IsConnected(); }));
    Sleep(200);   // the service has taken all three

    EXPECT_EQ(1, SvcSendCommand(u"sync:S(1)"));
    EXPECT_TRUE(WaitFor([&] { return a.SawEnd() && b.SawEnd(); })) << a.StateCount() << " " << b.StateCount();
    EXPECT_TRUE(s.WaitIdle(1));
    // The receivers wrote the run's results into their task records.
    tagSYNC_ITEM* task = tasks1.FindTaskById(1);
    ASSERT_NE(nullptr, task);
    EXPECT_TRUE(WaitFor([&] { return task->Statistics.nOK == 4; })) << task->Statistics.nOK;
    PipeClose(stuck);
    first.RemoveSink(&a, 0);
    second.RemoveSink(&b, 0);
}

// The sender in this process, on a run folder of the test's own.
struct NotifyFixture : ::testing::Test {
    TempDir dir;
    CSyncDoc doc;
    CSvcNotifySender sender;
    tagSYNC_ITEM* task = nullptr;
    CTaskMngr desktop;
    void SetUp() override
    {
        ::chmod(dir.Path().c_str(), 0755);
        setenv("TARVENIX_SERVICE_RUN_DIR", dir.Join("run").c_str(), 1);
        for (CTaskMngr* m : {doc.GetTaskMngr(), &desktop}) {
            auto* t = new tagSYNC_ITEM;
            t->General.dwTaskID = 0x1f;
            t->bServiceTask = 1;
            CSyncGroup::InsertTask(m->GetServiceGroup(1), t, -1);
            if (m == doc.GetTaskMngr()) task = t;
        }
        ASSERT_EQ(1, sender.Start(&doc));
    }
    void TearDown() override
    {
        sender.Stop();
        unsetenv("TARVENIX_SERVICE_RUN_DIR");
    }
};

TEST_F(NotifyFixture, ClientsBeyondTheBoundAreTurnedAway)
{
    std::vector<int> clients;
    for (int i = 0; i < 70; ++i) {
        DWORD error = 0;
        clients.push_back(PipeConnect(kNotifyPipeName, &error));
        ASSERT_GE(clients.back(), 0) << error;
    }
    // The six beyond see their connection end (nothing is sent to the others).
    auto ended = [&] {
        int n = 0;
        for (int fd : clients) n += PipeWaitReadable(fd, 0) ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(WaitFor([&] { return ended() == 6; })) << ended();
    EXPECT_EQ(64, sender.ClientCount());
    for (int fd : clients) PipeClose(fd);
    EXPECT_TRUE(WaitFor([&] { return sender.ClientCount() == 0; }));
    // Room again once they went.
    DWORD error = 0;
    const int again = PipeConnect(kNotifyPipeName, &error);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(WaitFor([&] { return sender.ClientCount() == 1; }));
    PipeClose(again);
}

TEST_F(NotifyFixture, ObserversGetTheMonitorRecordsOfTheirTaskOnly)
{
    CSvcNotifyReceiver watcher(&desktop), other(&desktop);
    Recorder w, o;
    w.mask = o.mask = NOTIFY_STATE | NOTIFY_PROGRESS | NOTIFY_MONITOR_RECORD;
    ASSERT_EQ(1, other.AddSink(&o, 0));
    ASSERT_EQ(1, watcher.AddSink(&w, 0x1f));   // "obreal:1,1f" once connected
    ASSERT_TRUE(WaitFor([&] { return sender.GetNotifyMask(task) == 0x23; }));
    ASSERT_TRUE(WaitFor([&] { return sender.ClientCount() == 2; }));

    sender.OnMonitorRecord(task, 7, 0x01D2000000000000ull, 3, u"Copy", u"a\\b, c.txt", u"done?\r\nok");
    sender.OnState(task, 0x80040005, nullptr);
    EXPECT_TRUE(WaitFor([&] { return w.StateCount() == 1 && o.StateCount() == 1; }));
    {
        std::lock_guard<std::mutex> hold(w.lock);
        ASSERT_EQ(1u, w.records.size());
        // Line ends inside a text become blanks; the rest arrives as sent.
        EXPECT_EQ(u"7," + WideFromUtf8(std::to_string(0x01D2000000000000ull)) + u",3,Copy|a\\b, c.txt|done?  ok",
                  w.records[0]);
    }
    {
        std::lock_guard<std::mutex> hold(o.lock);
        EXPECT_TRUE(o.records.empty());
    }
    watcher.RemoveSink(&w, 0x1f);   // "obreal:0,1f"
    EXPECT_TRUE(WaitFor([&] { return sender.GetNotifyMask(task) == 3; }));
    other.RemoveSink(&o, 0);
}

TEST_F(NotifyFixture, ProgressLinesAndAClientThatDoesNotReadIsDropped)
{
    CSvcNotifyReceiver reader(&desktop);
    Recorder r;
    ASSERT_EQ(1, reader.AddSink(&r, 0));
    DWORD error = 0;
    const int stuck = PipeConnect(kNotifyPipeName, &error);
    ASSERT_GE(stuck, 0);
    ASSERT_TRUE(WaitFor([&] { return sender.ClientCount() == 2; }));

    // Busy at 10000: "prgrs:" then "prgrs3:"; idle: "prgrs3:" only.
    task->dwStatus = 0x80040005;
    task->Statistics.nOK = 5;
    task->dwLastError = 0;
    SafeCopyW(task->szLastError, u"Done, 5: files", 128);
    sender.OnProgress(task, 10000, 1500);
    task->dwStatus = 0;
    sender.OnProgress(task, 10000, 1600);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> hold(r.lock);
        return r.progress.size() == 3;
    }));
    tagSYNC_ITEM* seen = desktop.FindTaskById(0x1f);
    EXPECT_EQ(5, seen->Statistics.nOK);
    EXPECT_EQ(u"Done, 5: files", std::u16string(seen->szLastError));

    // More than the sender keeps for a client: the one that does not read
    // goes, the reading one gets every line. Sent in rounds that the
    // reading client keeps up with.
    SafeCopyW(task->szLastError, std::u16string(120, u'm').c_str(), 128);
    const size_t rounds = 14, perRound = 1000;   // about 2.3 MB in all
    for (size_t round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < perRound; ++i) sender.OnProgress(task, 10000, 1700);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> hold(r.lock);
            return r.progress.size() == 3 + (round + 1) * perRound;
        })) << round;
    }
    EXPECT_TRUE(WaitFor([&] { return sender.ClientCount() == 1; }));
    PipeClose(stuck);
    reader.RemoveSink(&r, 0);
}

}   // namespace
