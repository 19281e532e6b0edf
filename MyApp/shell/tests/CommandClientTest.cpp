// The desktop's command-pipe requests against a stand-in that takes the
// command socket of a running service: replies one byte short or whole,
// task-state lists that announce more than they carry or more than the
// fixed room of old, and a socket of another user that gets nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipes.h"
#include "platform/system.h"
#include "service/PipeClient.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::string Service(const std::string& args)
{
    std::string out;
    RunTool(std::string(TVX_SERVICE_PROGRAM) + " " + args + " 2>&1", &out);
    return out;
}

// A running service in the test's folders, its command socket taken over
// by the stand-in, which answers every request with the reply set.
struct CommandStandIn : testing::Test {
    TempDir dir;
    std::string run = dir.Join("run");
    CPipeServer server;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::string reply;
    std::vector<std::string> requests;

    void SetUp() override
    {
        ::chmod(dir.Path().c_str(), 0755);
        ::mkdir(run.c_str(), 0700);
        ::mkdir(dir.Join("data").c_str(), 0700);
        setenv("TARVENIX_MACHINE_DATA_DIR", dir.Join("data").c_str(), 1);
        setenv("TARVENIX_MACHINE_CONFIG_DIR", dir.Join("config").c_str(), 1);
        setenv("TARVENIX_USER_DATA_DIR", dir.Join("user-data").c_str(), 1);
        setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user-config").c_str(), 1);
        setenv("TARVENIX_SERVICE_RUN_DIR", run.c_str(), 1);
        setenv("TARVENIX_RUNTIME_DIR", dir.Join("runtime").c_str(), 1);
        ASSERT_NE(std::string::npos, Service("Install").find("Install service successfully."));
        Service("Start");
        for (int i = 0; i < 400 && !SvcIsRunning(); ++i) Sleep(50);
        ASSERT_TRUE(SvcIsRunning());
        ASSERT_TRUE(SvcWakeCommandPipe());
        // The service's socket name now leads to the stand-in.
        const std::string path = PipeSocketPath(kCommandPipeName, true);
        for (int i = 0; i < 200 && ::access(path.c_str(), F_OK) != 0; ++i) Sleep(25);
        ::unlink(path.c_str());
        ASSERT_EQ(0u, server.Listen(kCommandPipeName));
        thread = std::thread([this] { Serve(); });
    }
    void TearDown() override
    {
        stop = true;
        server.Close();
        if (thread.joinable()) thread.join();
        Service("UnInstall T:30000");
        for (const char* v : {"TARVENIX_MACHINE_DATA_DIR", "TARVENIX_MACHINE_CONFIG_DIR", "TARVENIX_USER_DATA_DIR",
                              "TARVENIX_USER_CONFIG_DIR", "TARVENIX_SERVICE_RUN_DIR", "TARVENIX_RUNTIME_DIR"})
            unsetenv(v);
    }
    void Serve()
    {
        while (!stop) {
            const int fd = server.Accept(200);
            if (fd < 0) continue;
            std::string request;
            char chunk[4096];
            for (long n; PipeWaitReadable(fd, 5000) && (n = PipeRead(fd, chunk, sizeof chunk)) > 0;)
                request.append(chunk, static_cast<size_t>(n));
            std::string answer;
            {
                std::lock_guard<std::mutex> hold(lock);
                requests.push_back(request);
                answer = reply;
            }
            PipeWriteAll(fd, answer.data(), answer.size(), 5000);
            PipeClose(fd);
        }
    }
    void Answer(const std::string& bytes)
    {
        std::lock_guard<std::mutex> hold(lock);
        reply = bytes;
    }
    static std::string StateList(uint32_t announced, uint32_t present)
    {
        std::string r = "OK::";
        r.append(reinterpret_cast<const char*>(&announced), 4);
        for (uint32_t i = 0; i < present; ++i) {
            tagSVC_TASK_STATE_ITEM item{};
            item.dwTaskID = i + 1;
            item.state.iNumOK = static_cast<int32_t>(i);
            r.append(reinterpret_cast<const char*>(&item), sizeof item);
        }
        return r;
    }
};

}   // namespace

TEST_F(CommandStandIn, RepliesAreTakenOnlyWhole)
{
    tagSVC_TASK_STATE state{};
    Answer("OK:" + std::string(303, '\x01'));
    EXPECT_EQ(0, SvcGetTaskState(7, &state)) << "a reply one byte short was taken";
    tagSVC_TASK_STATE sent{};
    sent.iNumOK = 12;
    sent.iNumFail = 3;
    Answer("OK:" + std::string(reinterpret_cast<const char*>(&sent), sizeof sent));
    ASSERT_EQ(1, SvcGetTaskState(7, &state));
    EXPECT_EQ(12, state.iNumOK);
    EXPECT_EQ(3, state.iNumFail);
    {
        std::lock_guard<std::mutex> hold(lock);
        ASSERT_FALSE(requests.empty());
        // The service ends a request at its NUL, so the client sends one.
        EXPECT_EQ(std::string("getstate:7\r\n", 13), requests.back());
    }

    std::vector<tagSVC_TASK_STATE_ITEM> items;
    Answer(StateList(200, 10));
    ASSERT_EQ(1, SvcGetTaskStates(&items));
    EXPECT_EQ(10u, items.size()) << "the count announced was believed";
    // 150 tasks do not fit the old fixed room; they come back whole.
    Answer(StateList(150, 150));
    ASSERT_EQ(1, SvcGetTaskStates(&items));
    ASSERT_EQ(150u, items.size());
    EXPECT_EQ(150u, items.back().dwTaskID);
    EXPECT_EQ(149, items.back().state.iNumOK);
}

TEST_F(CommandStandIn, ASocketOfAnotherUserGetsNoRequest)
{
    // The socket handed to another user: it is not the service's any more.
    const std::string path = PipeSocketPath(kCommandPipeName, true);
    ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
    tagSVC_TASK_STATE state{};
    Answer("OK:" + std::string(304, '\0'));
    EXPECT_EQ(0, SvcGetTaskState(7, &state));
    EXPECT_EQ(0, SvcActivateTask(7, 0));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(requests.empty()) << requests.front();
}
