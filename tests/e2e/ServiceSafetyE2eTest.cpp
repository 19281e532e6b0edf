// What runs of the service program leave behind and what they trust: their
// own files owner-only whatever the user's umask (the user's files keep
// their modes), and an SFTP host key taken at first use held against the
// server in the next run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "E2eProject.h"
#include "foundation/PropertyBag.h"
#include "ftp/SyncFileSysSftp.h"
#include "platform/codepage.h"
#include "support/NativeFiles.h"
#include "support/SshdServer.h"
#include "support/ToolRun.h"

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

// The private runtime folder inside the scratch folder for the runs.
struct ScratchRuntime {
    explicit ScratchRuntime(const E2eScratch& s) : path(s.Path("runtime"))
    {
        ::mkdir(path.c_str(), 0700);
        setenv("TARVENIX_RUNTIME_DIR", path.c_str(), 1);
    }
    ~ScratchRuntime() { unsetenv("TARVENIX_RUNTIME_DIR"); }
    std::string path;
};

struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

TEST(ServiceSafety, FilesTheRunsWriteAreOwnerOnlyWhateverTheUmask)
{
    for (mode_t mask : {mode_t(000), mode_t(077)}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        E2eScratch s;
        ScratchRuntime runtime(s);
        const std::string one = s.Path("one"), two = s.Path("two");
        std::vector<E2eFile> files = AwkwardFiles();
        files.push_back({"shared/report.txt", "for the group\n", {}, 0640});
        files.push_back({"tool.sh", "#!/bin/sh\n", {}, 0755});
        MakeTree(one, files);
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
        p.Save();
        {
            Umask held(mask);
            const E2eRun first = s.Run(p, t);
            EXPECT_EQ(0, first.exitCode) << first;
            const E2eRun again = s.Run(p, t);
            EXPECT_EQ(0, again.exitCode) << again;
        }
        // The user's files arrive with their own modes.
        EXPECT_SAME_TREE(one, two);
        for (const char* written : {"data/service.log", "p.xresult", "p.knl"})
            EXPECT_TRUE(Exists(s.Path(written))) << written;
        // Everything else in the scratch folder but the versions the
        // backup keeps (user files, as the target's) is the system's: the
        // log, the results, the task log and state, the settings. Files
        // 0600, folders 0700; the machine settings stay readable by the
        // desktop programs (0644 in a 0755 folder).
        std::string loose;
        RunTool("cd " + Q(s.Root()) + " && find . -mindepth 1 \\( -path ./one -o -path ./two -o -path ./one.bak -o -path "
                "./logs \\) -prune "
                "-o -path ./config -prune -o \\( -type f ! -perm 0600 -printf '%m %p\\n' \\) -o \\( -type d ! -perm "
                "0700 -printf '%m %p\\n' \\)",
                &loose);
        EXPECT_EQ("", loose);
        std::string machine;
        RunTool("cd " + Q(s.Root()) + " && find ./config -mindepth 1 \\( -type f ! -perm 0644 ! -perm 0600 \\) -o "
                "\\( -type d ! -perm 0755 ! -perm 0700 \\) -printf '%m %p\\n'",
                &machine);
        EXPECT_EQ("", machine);
    }
}

// Two runs: the first takes the server's key (the task allows that at
// first use) and the project keeps it; the second meets another server on
// the task's address and stops before anything is offered to it.
TEST(ServiceSafety, AnSftpHostKeyTakenAtFirstUseHoldsForTheNextRun)
{
    SshdServer server(SshdServer::Options{});
    ASSERT_EQ("", server.Error());
    SshdServer impostor(SshdServer::Options{});
    ASSERT_EQ("", impostor.Error());
    E2eScratch s;
    ScratchRuntime runtime(s);
    const std::string one = s.Path("one");
    const std::string target = server.DataFolder() + "/first";
    MakeTree(one, {{"a.txt", "alpha\n"}, {"sub/b.txt", std::string(300000, 'b')}});
    E2eSide sftp{SIDE_SFTP, target, [&](CVykPropertyBag& bag) {
                     bag.SetString("szServer", u"127.0.0.1");
                     bag.SetInt("iPort", static_cast<int>(server.Port()));
                     bag.SetString("szUser", WideFromUtf8(server.User()).c_str());
                     bag.SetProtectedString("szPassword", WideFromUtf8(server.Password()).c_str());
                     bag.SetString("strRootDir", WideFromUtf8(target).c_str());
                     bag.SetInt(nsFTP::kAcceptFirstHostKey, 1);
                 }};
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Copy, LocalSide(one), sftp);
    t.Backup.bBackup = 0;
    p.Save();
    // The key the project holds for the task's SFTP side; with port, the
    // side is moved to that port and the project saved.
    auto storedKey = [&](int port) {
        CTaskMngr tasks;
        const std::u16string path = WideFromUtf8(p.Path());
        if (tasks.LoadTaskFile(path.c_str(), 1) != 0) return std::string("(not loaded)");
        tagSYNC_ITEM* task = tasks.FindTaskById(t.General.dwTaskID);
        if (!task) return std::string("(no task)");
        CVykPropertyBag& bag = task->General.Side2.Property;
        const WCHAR* key = bag.GetString(nsFTP::kHostKeyFingerprintKey);
        const std::string text = key ? Utf8FromWide(key) : std::string();
        if (port) {
            bag.SetInt("iPort", port);
            tasks.SetTasksModified(1, 1);
            if (!tasks.SaveTaskFile(path.c_str(), 1)) return std::string("(not saved)");
        }
        return text;
    };
    ASSERT_EQ("", storedKey(0));

    const E2eRun first = s.Run(p, t);
    EXPECT_EQ(0, first.exitCode) << first;
    E2eCompare contentOnly;
    contentOnly.modes = contentOnly.fileTimes = false;
    EXPECT_EQ("", JoinLines(TreeDifferences(Snapshot(one), Snapshot(target), contentOnly))) << s.AppLog();
    EXPECT_EQ(server.HostFingerprint(), storedKey(static_cast<int>(impostor.Port())));

    const E2eRun second = s.Run(p, t);
    EXPECT_NE(0, second.exitCode) << second;
    EXPECT_FALSE(Exists(impostor.DataFolder() + "/first"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(std::string::npos, impostor.Log().find("userauth-request")) << impostor.Log();
    EXPECT_EQ(std::string::npos, impostor.Log().find("password")) << impostor.Log();
    EXPECT_NE(std::string::npos, s.AppLog().find("Failed to connect to SFTP Server.")) << s.AppLog();
    // The project still holds the first server's key.
    EXPECT_EQ(server.HostFingerprint(), storedKey(0));
    RunTool("rm -rf " + Q(target));
}

}   // namespace
