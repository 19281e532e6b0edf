// The desktop's notify-pipe reader against a stand-in of the service's
// notify pipe: lines cut anywhere by the transport arrive whole and in
// order, a message holding ',' and ':' parses, a server that comes back is
// read again, an endless line is dropped, and the last sink stops it all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/pipes.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "service/PipeClient.h"
#include "support/TempDir.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace {

struct RecordingSink : ISyncNotify {
    std::mutex lock;
    std::vector<std::string> events;
    DWORD GetNotifyMask(tagSYNC_ITEM*) override { return 0xFF; }
    void OnState(tagSYNC_ITEM* t, DWORD status, CFileTreeNode*) override
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(StrFormat("state %u %d", t->General.dwTaskID, static_cast<int>(status)));
    }
    void OnProgress(tagSYNC_ITEM* t, DWORD progress, DWORD elapsed) override
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(StrFormat("progress %u %u %u", t->General.dwTaskID, progress, elapsed));
    }
    void OnItemProgress(tagSYNC_ITEM*, CFileTreeItem*, WORD, WORD, WORD) override {}
    void OnMessage(tagSYNC_ITEM*, DWORD, LPCWSTR) override {}
    void OnItemUpdate(tagSYNC_ITEM*, CFileTreeItem*, DWORD, DWORD) override {}
    void OnItemRemoved(tagSYNC_ITEM*, CFileTreeItem*) override {}
    void OnMonitorRecord(tagSYNC_ITEM*, DWORD, uint64_t, DWORD, LPCWSTR, LPCWSTR, LPCWSTR) override {}
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events.size();
    }
    bool WaitFor(size_t n)
    {
        for (int i = 0; i < 400 && Count() < n; ++i) Sleep(25);
        return Count() >= n;
    }
};

// The service's run folder of the test, one service task (id 0x2a).
struct NotifyStandIn : testing::Test {
    TempDir dir;
    std::string run = dir.Join("run");
    CTaskMngr tasks;
    tagSYNC_ITEM* task = new tagSYNC_ITEM;
    CPipeServer server;
    void SetUp() override
    {
        ::mkdir(run.c_str(), 0700);
        ::setenv("TARVENIX_SERVICE_RUN_DIR", run.c_str(), 1);
        task->General.dwTaskID = 0x2a;
        task->bServiceTask = 1;
        CSyncGroup* g = tasks.GetServiceGroup(1);
        CSyncGroup::InsertTask(g, task, -1);
        ASSERT_EQ(0u, server.Listen(kNotifyPipeName));
    }
    void TearDown() override { ::unsetenv("TARVENIX_SERVICE_RUN_DIR"); }
    int AcceptClient()
    {
        const int fd = server.Accept(10000);
        EXPECT_GE(fd, 0) << "the reader did not connect";
        return fd;
    }
    static void Send(int fd, const std::string& bytes) { ASSERT_TRUE(PipeWriteAll(fd, bytes.data(), bytes.size(), 5000)); }
};

}   // namespace

TEST_F(NotifyStandIn, LinesCutAnywhereArriveWholeInOrderAndAReturningServerIsReadAgain)
{
    RecordingSink sink;
    CSvcNotifyReceiver receiver(&tasks);
    ASSERT_EQ(1, receiver.AddSink(&sink, 0));
    int fd = AcceptClient();
    // Two lines in one write, then one split over two writes, then a
    // final progress whose message holds ',' and ':'.
    Send(fd, "state:2a,-2147221499\r\nprgrs:2a,1388,3e8,5,10,0,0,7\r\n");
    Send(fd, "prgrs:2a,27");
    ASSERT_TRUE(sink.WaitFor(2));
    Send(fd, "10,7d0,3,10,0,0,7\r\n");
    Send(fd, "prgrs3:2a,2710,bb8,4,1,1db0a1b,7e2c9f00,0?,copied: a,b and c\r\nstate:99,5\r\n");
    ASSERT_TRUE(sink.WaitFor(4));
    {
        std::lock_guard<std::mutex> hold(sink.lock);
        const std::vector<std::string> expected{"state 42 -2147221499", "progress 42 5000 1000", "progress 42 10000 2000",
                                                "progress 42 10000 3000"};
        EXPECT_EQ(expected, sink.events);   // the line of an unknown task (0x99) is dropped
    }
    EXPECT_EQ(0x80040005u, task->dwStatus);
    EXPECT_EQ(3, task->nPhase1) << "seconds left";
    EXPECT_EQ(4, task->Statistics.nOK);
    EXPECT_EQ(1, task->Statistics.nFail);
    EXPECT_EQ(0x1db0a1bu, task->ftLast.dwHighDateTime);
    EXPECT_EQ(u"copied: a,b and c", std::u16string(task->szLastError));

    // An endless line is dropped, not read as a state; what follows it is read.
    Send(fd, "state:2a,7" + std::string(100000, 'x'));
    Send(fd, "\r\nstate:2a,0\r\n");
    ASSERT_TRUE(sink.WaitFor(5));
    EXPECT_EQ("state 42 0", sink.events.back());
    EXPECT_EQ(5u, sink.Count()) << sink.events[4];

    // The service goes and comes back: state lines flow again.
    PipeClose(fd);
    server.Close();
    for (int i = 0; i < 200 && receiver.IsConnected(); ++i) Sleep(25);
    EXPECT_FALSE(receiver.IsConnected());
    ASSERT_EQ(0u, server.Listen(kNotifyPipeName));
    fd = AcceptClient();
    Send(fd, "state:2a,-2147483647\r\n");
    ASSERT_TRUE(sink.WaitFor(6));
    EXPECT_EQ("state 42 -2147483647", sink.events.back());

    // The last sink gone: the reader ends and leaves the pipe.
    receiver.RemoveSink(&sink, 0);
    EXPECT_FALSE(receiver.IsConnected());
    char byte = 0;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i)
        ended = PipeWaitReadable(fd, 25) && PipeRead(fd, &byte, 1) == 0;
    EXPECT_TRUE(ended) << "the reader still holds the connection";
    PipeClose(fd);
}
