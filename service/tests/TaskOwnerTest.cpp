// Requests of the service group's members against the running daemon, as
// two local users the test makes: a member acts on its own tasks only, and
// never gets another user's stored passwords to work for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/pipes.h"
#include "service/PipeClient.h"
#include "service/PipeProtocol.h"
#include "support/LocalUser.h"
#include "support/PyftpdServer.h"
#include "support/SshdServer.h"
#include "tasks/SideKinds.h"
#include "tasks/TaskMngr.h"
#include "ServiceFixture.h"

namespace {

// Joined to the daemon's run folder, this names the command pipe's socket; the notify pipe's
// socket used further down differs only in the last digit.
constexpr char kCommandSocket[] = "{0125B6BC-B2C6-4531-85FB-9F093CCAC430}";

// Quotes for the shell that RunTool's commands go through, so spaces, '#' and '%' in a path stay
// as they are. The path itself must hold no single quote.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// One request on the command pipe from a process of the user; the reply.
std::string AskAs(const LocalUser& user, const std::string& socket, const std::string& request)
{
    // Groups and request bytes are made before the fork, so the child has little left to do but
    // system calls. The NUL appended to the request is sent with it.
    const std::vector<gid_t> groups = user.Groups();
    const std::string bytes = request + '\0';
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // Groups, then gid, then uid: once setuid has given up root, the other two calls would
        // fail. Each step has its own exit code (3 to 6), so a failed test tells where the client
        // stopped.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The size plus one takes the terminating NUL along; the path has to fit in sun_path.
        std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
        // MSG_NOSIGNAL turns a connection already closed by the daemon into a failed send and exit
        // code 5, where SIGPIPE would kill the child.
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) ::_exit(5);
        ::shutdown(fd, SHUT_WR);
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            if (::write(channel[1], chunk, static_cast<size_t>(n)) != n) ::_exit(6);
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string reply;
    char chunk[4096];
    // The parent has closed its own write end, so this loop ends when the child exits. Reading
    // comes before waitpid: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;) reply.append(chunk, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    // The number is the raw wait status, so exit code 4 (no connection) reads "client failed
    // 1024", 4 times 256. No such text equals an expected reply, so the caller's comparison fails
    // and shows it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "client failed " + std::to_string(status);
    return reply;
}

// Two NUL-terminated lines in one reply, 16 and 9 bytes long. The NULs are added as characters
// because a literal holding one would be cut there when made into a std::string.
std::string Denied() { return std::string("ACCESS DENIED\r\n") + '\0' + "FAILED\r\n" + '\0'; }
std::string Ok() { return std::string("OK\r\n") + '\0'; }

// Polls for up to 20 s (400 times 50 ms), as a run goes on after its request has been answered.
bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 400; ++i) {
        if (Exists(path)) return true;
        Sleep(50);
    }
    return false;
}

// The daemon with root's FTP task (1) and encrypted-folder task (2), and a
// task (3) of the member "a"; "b" is another member.
struct OwnedTasks : Daemon {
    // Null until SetUpUsers has run, so a test may use them only after that call has succeeded.
    std::unique_ptr<LocalUser> a, b;
    std::unique_ptr<PyftpdServer> ftp;
    std::string rootPlain = dir.Join("root-plain"), rootCrypt = dir.Join("root-crypt");
    // a's folders: its task's two sides, and where it would like root's files.
    std::string aOne = dir.Join("a-one"), aTwo = dir.Join("a-two"), aDrop = dir.Join("a-drop");
    std::string socket = run + "/" + kCommandSocket;

    // A void method of its own because ASSERT_* can only return from a void function. The order
    // counts: users first, since task 3 needs a's uid, then folders, then the task file, and the
    // service last.
    void SetUpUsers()
    {
        a = std::make_unique<LocalUser>("a", true);
        b = std::make_unique<LocalUser>("b", true);
        ASSERT_TRUE(a->made && b->made);
        ftp = std::make_unique<PyftpdServer>(PyftpdServer::Options{});
        ASSERT_EQ("", ftp->Error());
        // The remote file that turns up in a-drop at the end, when root itself sends the request
        // refused to "a".
        ASSERT_EQ(0, RunTool("mkdir -p " + Q(ftp->RootFolder() + "/pub") + " && printf remote > " +
                             Q(ftp->RootFolder() + "/pub/remote.txt")));
        ::mkdir(rootPlain.c_str(), 0700);
        ::mkdir(rootCrypt.c_str(), 0700);
        // The test greps the encrypted folder for the start of this text, so the two have to be
        // changed together.
        WriteNative(rootPlain + "/secret.txt", "root's plain text\n");
        for (const std::string& folder : {aOne, aTwo, aDrop}) {
            ::mkdir(folder.c_str(), 0700);
            // Root makes these folders, so they are handed to "a"; otherwise a run with a's rights
            // could not write to a-two.
            ASSERT_EQ(0, ::chown(folder.c_str(), a->uid, a->gid));
        }
        WriteNative(aOne + "/mine.txt", "a's\n");
        ASSERT_EQ(0, ::chown((aOne + "/mine.txt").c_str(), a->uid, a->gid));

        CTaskMngr tasks;
        // Makes a service task with the settings all four share and puts it in the service group.
        // Callers go on filling it through the returned pointer, so all of that has to come before
        // SaveTaskFile.
        auto add = [&](uint32_t id, const char16_t* name, uint32_t owner) {
            auto* t = new tagSYNC_ITEM;
            t->General.dwTaskID = id;
            t->bServiceTask = 1;
            t->uOwnerUid = owner;
            SafeCopyW(t->General.szTaskName, name, 72);
            t->General.bAutoName = 0;
            // Gives each task its own GUID: the first byte is 17 for task 1, 34 for task 2, 51 for
            // task 3 and 68 for task 4.
            for (size_t i = 0; i < sizeof t->guid; ++i) reinterpret_cast<uint8_t*>(&t->guid)[i] = static_cast<uint8_t>(id * 17 + i);
            t->General.iDirection = DIRECTION_1_TO_2;
            t->Delete.DeleteMode = DELETE_MIRROR;
            CSyncGroup::InsertTask(tasks.GetServiceGroup(1), t, -1);
            return t;
        };
        tagSYNC_ITEM* toFtp = add(1, u"Root to FTP", 0);
        SafeCopyW(toFtp->General.Side1.szFolder, WideFromUtf8(rootPlain).c_str(), kSideFolderSize);
        toFtp->General.Side2.dwFileSys = SIDE_FTP;
        SafeCopyW(toFtp->General.Side2.szFolder, u"/pub", kSideFolderSize);
        CVykPropertyBag& bag = toFtp->General.Side2.Property;
        bag.SetString("szServer", u"127.0.0.1");
        bag.SetInt("iPort", static_cast<int>(ftp->Port()));
        bag.SetString("szUser", u"anonymous");
        // The stored password that "a" must not get used; a login seen by the FTP server would
        // mean a run of this task had started.
        bag.SetProtectedString("szPassword", u"root-ftp-secret");
        bag.SetInt("iUseSSL", 0);
        bag.SetInt("bPassive", 1);
        bag.SetString("strRootDir", u"/pub");
        // Replaces the DELETE_MIRROR that add gives to every task.
        toFtp->Delete.DeleteMode = DELETE_NOTHING;

        tagSYNC_ITEM* crypt = add(2, u"Root encrypted", 0);
        SafeCopyW(crypt->General.Side1.szFolder, WideFromUtf8(rootPlain).c_str(), kSideFolderSize);
        SafeCopyW(crypt->General.Side2.szFolder, WideFromUtf8(rootCrypt).c_str(), kSideFolderSize);
        // Side 2 is the encrypted one, so root-crypt should fill up with files that do not show
        // the plain text of root-plain.
        crypt->Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
        SafeCopyW(crypt->Encryption.szCryptPassword, u"root-crypt-secret", 64);

        // Root's task that fails (its error text is root's to read).
        tagSYNC_ITEM* broken = add(4, u"Root broken", 0);
        // Neither root-missing nor its inner folder is ever made, so the run has no source and
        // ends with an error text.
        SafeCopyW(broken->General.Side1.szFolder, WideFromUtf8(dir.Join("root-missing/inner")).c_str(), kSideFolderSize);
        SafeCopyW(broken->General.Side2.szFolder, WideFromUtf8(rootCrypt).c_str(), kSideFolderSize);

        // The one task whose owner is not uid 0; both of its folders belong to "a" as well.
        tagSYNC_ITEM* mine = add(3, u"A's mirror", a->uid);
        SafeCopyW(mine->General.Side1.szFolder, WideFromUtf8(aOne).c_str(), kSideFolderSize);
        SafeCopyW(mine->General.Side2.szFolder, WideFromUtf8(aTwo).c_str(), kSideFolderSize);
        // Saved before the service starts, so the tasks are there when it comes up.
        ASSERT_EQ(1, tasks.SaveTaskFile(WideFromUtf8(data + "/service.qmvr").c_str(), 1));

        std::string out;
        ASSERT_EQ(0, RunService("Start", &out)) << out;
        ASSERT_TRUE(WaitForLog("is successfully.")) << Log();
        ASSERT_TRUE(SvcWakeCommandPipe());
    }
    // Runs after a failed assertion too, and before the users, the FTP server and the Daemon base
    // are destroyed, so the service is asked to stop while they still exist.
    ~OwnedTasks() { RunService("Stop"); }

    // Asks from the test's own process, which is root here. EXPECT is used since the method
    // returns a value; after a failed call the caller's comparison with the reply fails as well.
    std::string AskRoot(const std::string& request)
    {
        std::string reply;
        EXPECT_TRUE(CallServiceCommand(request + '\0', &reply, 0, 20000)) << request;
        return reply;
    }
    // Idle alone would also hold for a task not yet started, so a last-run time must be set too.
    // That fits a task's first run; for repeated runs the time has to be compared with an earlier
    // one, as the SFTP test does.
    bool WaitIdle(uint32_t id)
    {
        for (int i = 0; i < 400; ++i) {
            tagSVC_TASK_STATE s{};
            if (SvcGetTaskState(id, &s) == 1 && s.dwStatus == 0 && (s.ftLast.dwLowDateTime | s.ftLast.dwHighDateTime))
                return true;
            Sleep(50);
        }
        return false;
    }
    bool FtpSawLogin() const
    {
        // rfind with position 0 tests only the start of the command, so a USER or PASS later in a
        // line does not count.
        for (const std::string& c : ftp->Commands())
            if (c.rfind("USER", 0) == 0 || c.rfind("PASS", 0) == 0) return true;
        return false;
    }
    std::string Listing(const std::string& folder) const
    {
        // The -A option lists hidden files but not "." and "..", so an empty result means that not
        // even a temporary dot file was left.
        std::string out;
        RunTool("ls -A " + Q(folder), &out);
        return out;
    }
};

// The order of the steps carries the proof. Refused requests come first, with checks that they
// left no trace; then a's own run shows that task 3 still works as set up; last, root sends a
// refused request itself and it takes effect.
TEST(TaskOwner, AMemberUsesNoOtherUsersSecretsAndActsOnItsOwnTasksOnly)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the test's users needs root";
    OwnedTasks s;
    // A failed ASSERT inside SetUpUsers only leaves that method; without this wrapper the test
    // would go on with null users.
    ASSERT_NO_FATAL_FAILURE(s.SetUpUsers());
    // Root's encrypted folder, as root's own run makes it.
    ASSERT_EQ(Ok(), s.AskRoot("sync:S(2)\r\n"));
    ASSERT_TRUE(s.WaitIdle(2)) << s.Log();
    ASSERT_NE("", s.Listing(s.rootCrypt));
    // Grep gives non-zero when it finds nothing, which an empty folder would also bring about;
    // hence the check above that files are there.
    ASSERT_NE(0, RunTool("grep -rq \"root's plain\" " + Q(s.rootCrypt)));

    // Every way "a" could make root's tasks work for it with root's
    // passwords: parameters on the copies, a set-up that keeps the stored
    // settings, a stop.
    tagSYNC_ITEM partial;
    // Names a folder only, with no server and no password, so a task set up from it would have to
    // lean on what is stored. It is sent for tasks 1 and 2 by "a" and for task 3 by "b".
    SafeCopyW(partial.General.Side1.szFolder, WideFromUtf8(s.aDrop).c_str(), kSideFolderSize);
    // The parameter fd1 puts a's folder in place of side 1 and direction=1 turns the copy round,
    // so a run would bring side 2's files to a-drop.
    const std::string into = "fd1=\"" + s.aDrop + "\",direction=1";
    const std::vector<std::string> attempts = {
        "sync:S(1," + into + ")\r\n",
        "sync:M(1," + into + ")\r\n",
        "sync:S(2," + into + ")\r\n",
        "sync:S(1,rslt=\"" + s.aDrop + "/r.txt\")\r\n",
        "setup:" + SetupText(&partial, 1),
        "setup:" + SetupText(&partial, 2),
        "sync:X(2)\r\n",
        // A plain start too: root's run would act with root's rights.
        "sync:S2\r\n",
        "sync:M2\r\n",
        "sync:S(1)\r\n",
    };
    for (const std::string& request : attempts)
        EXPECT_EQ(Denied(), AskAs(*s.a, s.socket, request)) << request.substr(0, 40);
    // Another member on a's task: nothing of it is b's to change.
    const std::vector<std::string> onAsTask = {
        "delete:3\r\n",   "Active:3 0\r\n",   "setrunby:3:1\r\n", "taskpri:3:1\r\n", "limitspd:3:0\r\n",
        "sync:X(3)\r\n",  "sync:S(3,fd2=\"" + s.dir.Path() + "\")\r\n", "setup:" + SetupText(&partial, 3),
        "sync:S3\r\n",    "sync:M(3)\r\n",
    };
    for (const std::string& request : onAsTask)
        EXPECT_EQ(Denied(), AskAs(*s.b, s.socket, request)) << request.substr(0, 40);
    // The logged uid is that of the user who asked, not of the task's owner: task 3 belongs to
    // "a", but the line names b.
    EXPECT_TRUE(s.WaitForLog("Command pipe: delete of task 3 refused (access denied to user " + std::to_string(s.b->uid)))
        << s.Log();
    EXPECT_TRUE(s.WaitForLog("Failed to start task 2 (access denied to user " + std::to_string(s.a->uid) + ")"))
        << s.Log();
    EXPECT_TRUE(s.WaitForLog("Failed to start task 3 (access denied to user " + std::to_string(s.b->uid) + ")"))
        << s.Log();
    // Gives a run started in spite of the refusal time to log in or write something; checked at
    // once, the next lines could pass too early.
    Sleep(300);
    EXPECT_FALSE(s.FtpSawLogin()) << s.Log();
    EXPECT_EQ("", s.Listing(s.aDrop));
    tagSVC_TASK_STATE state{};
    // All three tasks are still known, so b's delete of task 3 had no effect: for a deleted task
    // the call returns 0, as seen further down.
    for (uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(1, SvcGetTaskState(id, &state)) << id;

    // None of the refused starts ran: a's task has not copied anything yet.
    EXPECT_EQ("", s.Listing(s.aTwo)) << s.Log();
    // Its owner's plain start runs it as it is, with a's rights.
    EXPECT_EQ(Ok(), AskAs(*s.a, s.socket, "sync:S(3)\r\n"));
    ASSERT_TRUE(s.WaitIdle(3)) << s.Log();
    struct stat st {};
    // The file in a-two also shows that b's set-up was not stored, as that would have made a-drop
    // side 1 of task 3.
    ASSERT_EQ(0, ::stat((s.aTwo + "/mine.txt").c_str(), &st)) << s.Log();
    // The copy belongs to "a", where a run with root's rights would be expected to leave a file of
    // uid 0.
    EXPECT_EQ(s.a->uid, st.st_uid);
    EXPECT_EQ("", s.Listing(s.aDrop));

    // Another user's error texts (they name its folders) are the owner's
    // and root's to read; a member sees how the task stands without them.
    EXPECT_EQ(Ok(), s.AskRoot("sync:S(4)\r\n"));
    // Reads one task's error text from a getstates reply: "OK::", a 4-byte count, then the records
    // from byte 8 on. Its own two answers start with '(', which lets the caller tell them from a
    // real text.
    auto textOf = [](const std::string& reply, uint32_t id) {
        if (reply.rfind("OK::", 0) != 0 || reply.size() < 8) return std::u16string(u"(no list)");
        uint32_t n = 0;
        std::memcpy(&n, reply.data() + 4, 4);
        // The count comes from the reply, so each record must also fit in the bytes received
        // before it is read; a reply cut short ends in "(missing)".
        for (uint32_t i = 0; i < n && 8 + (i + 1) * sizeof(tagSVC_TASK_STATE_ITEM) <= reply.size(); ++i) {
            tagSVC_TASK_STATE_ITEM item;
            std::memcpy(&item, reply.data() + 8 + i * sizeof item, sizeof item);
            if (item.dwTaskID == id) return std::u16string(item.state.szLastError);
        }
        return std::u16string(u"(missing)");
    };
    std::u16string rootsView;
    // Asks until the failing run has left its text. The string starts out empty, so at least one
    // request is made, and a '(' answer counts as not there yet.
    for (int i = 0; i < 400 && (rootsView.empty() || rootsView[0] == u'('); ++i, Sleep(50))
        rootsView = textOf(s.AskRoot("getstates:\r\n"), 4);
    // Has to hold before a's view is checked: if root saw no text either, a's empty one would
    // prove nothing.
    ASSERT_FALSE(rootsView.empty() || rootsView[0] == u'(') << Utf8FromWide(rootsView) << s.Log();
    EXPECT_EQ(u"", textOf(AskAs(*s.a, s.socket, "getstates:\r\n"), 4));
    const std::string single = AskAs(*s.a, s.socket, "getstate:4\r\n");
    // Three bytes, then the raw structure. The exact size is checked before the copy, since a
    // shorter reply, such as a refusal, would be read past its end; memcpy is used because offset
    // 3 is not aligned.
    ASSERT_EQ(3 + sizeof(tagSVC_TASK_STATE), single.size());
    tagSVC_TASK_STATE state4;
    std::memcpy(&state4, single.data() + 3, sizeof state4);
    EXPECT_EQ(u"", std::u16string(state4.szLastError));

    // The owner may do all of it to its own task.
    EXPECT_EQ(Ok(), AskAs(*s.a, s.socket, "Active:3 1\r\n"));
    // The last request on task 3, which is gone afterwards; the 0 on the next line confirms it.
    EXPECT_EQ(Ok(), AskAs(*s.a, s.socket, "delete:3\r\n"));
    EXPECT_EQ(0, SvcGetTaskState(3, &state));

    // The same parameters from root do reach the FTP server: the requests
    // above were refused, not lost.
    EXPECT_EQ(Ok(), s.AskRoot("sync:S(1," + into + ")\r\n"));
    EXPECT_TRUE(WaitForFile(s.aDrop + "/remote.txt")) << s.Log();
    // Shows that FtpSawLogin can see a login at all, which gives the earlier check for none its
    // worth.
    EXPECT_TRUE(s.FtpSawLogin());
}

// Controls sent by a member: the status and the command pipe's wake-up
// are answered; stop, pause and the service's reloads are refused and
// logged, and the service runs on.
TEST(TaskOwner, AMemberNeitherStopsNorPausesTheService)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the test's users needs root";
    // Comes before the member, because installing the daemon makes the group that the member
    // joins.
    Daemon d;
    LocalUser member("ctl", true);
    ASSERT_TRUE(member.made);
    std::string out;
    ASSERT_EQ(0, RunService("Start", &out)) << out;
    ASSERT_TRUE(d.WaitForLog("Service is running.")) << d.Log();
    const std::vector<gid_t> groups = member.Groups();
    // The error the member's control ends with (0: sent).
    auto sendAsMember = [&](DWORD code) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Only the child changes user, and it uses the service handle that root's process got.
            // A refusal therefore comes from who sends the control, not from who opened the
            // handle.
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(member.gid) != 0 || ::setuid(member.uid) != 0)
                ::_exit(200);
            SERVICE_STATUS status{};
            ::_exit(ControlService(d.service, code, &status) ? 0 : static_cast<int>(GetLastError() & 0xFF));
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        // An exit status carries 8 bits, enough for ERROR_ACCESS_DENIED (5). The 200 for a failed
        // change of user and the 255 for a child that did not exit normally match no expected
        // value.
        return WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 255u;
    };
    // A control and the error it must end with, 0 meaning sent. The codes 130, 131, 132 and 200
    // lie in the range 128 to 255 that services define for themselves.
    struct Case {
        DWORD code, error;
    } cases[] = {
        {SERVICE_CONTROL_STOP, ERROR_ACCESS_DENIED},   {SERVICE_CONTROL_PAUSE, ERROR_ACCESS_DENIED},
        {SERVICE_CONTROL_CONTINUE, ERROR_ACCESS_DENIED}, {SERVICE_CONTROL_SHUTDOWN, ERROR_ACCESS_DENIED},
        {130, ERROR_ACCESS_DENIED}, {132, ERROR_ACCESS_DENIED}, {200, ERROR_ACCESS_DENIED},
        {SERVICE_CONTROL_INTERROGATE, 0}, {131, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error, sendAsMember(c.code)) << "control " << c.code;
    // Nor can it lock or rename the service's named objects (its log's mutex among them).
    const std::string objects = d.run + "/objects";
    struct stat st {};
    ASSERT_EQ(0, ::stat(objects.c_str(), &st));
    // With mode 0700 and another owner, the member cannot even enter the folder, which is why both
    // probes below must fail. The mask 07777 takes in the set-id and sticky bits too.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    std::string names;
    RunTool("ls -A " + Q(objects), &names);
    // The mutex file must be there, or flock and mv would fail just for want of it.
    EXPECT_NE(std::string::npos, names.find("__ZuzMutex_SERVICE.LOG")) << names;
    // Start of a command line that runs the rest as the member, with its uid, its gid and the
    // groups listed for it.
    const std::string probe = "setpriv --reuid=" + std::to_string(member.uid) + " --regid=" + std::to_string(member.gid) +
                              " --init-groups ";
    // With -n, flock fails at once when the lock is held instead of waiting for it.
    EXPECT_NE(0, RunTool(probe + "flock -n " + Q(objects + "/__ZuzMutex_SERVICE.LOG.mutex") + " true 2>&1"));
    EXPECT_NE(0, RunTool(probe + "mv " + Q(objects + "/__ZuzMutex_SERVICE.LOG.mutex") + " " + Q(objects + "/x") + " 2>&1"));
    // Control 1 is SERVICE_CONTROL_STOP, the first of the cases.
    EXPECT_TRUE(d.WaitForLog("Service control 1 refused (access denied to user " + std::to_string(member.uid) + ")"))
        << d.Log();
    EXPECT_EQ(std::string::npos, d.Log().find("Stopping Service.")) << d.Log();
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), d.State());
    // Root still may.
    EXPECT_EQ(0, RunService("Stop", &out)) << out;
    // The same text was searched for in vain above; finding it now shows that the search would
    // have noticed a stop.
    EXPECT_TRUE(d.WaitForLog("Stopping Service.")) << d.Log();
}

// The caller owns the returned descriptor; -1 means no connection. The kernel completes a connect
// once it is queued on the listening socket, so success does not yet say that the service has kept
// the client.
int ConnectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// True when the server has closed the connection (or answered on it).
bool Answered(int fd, int waitMs)
{
    // A close by the peer wakes poll just as data does. Nothing is read, so asking again gives the
    // same answer; a wait of 0 only looks.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
}

// One member's slow clients: 40 command connections sending a byte a
// second (never whole) and 70 notify connections. The member's share is
// bounded, its requests are cut 5 s after their first byte, and root and
// other members are served meanwhile.
TEST(TaskOwner, SlowClientsOfAMemberHoldUpNobodyElse)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the test's users needs root";
    Daemon d;
    LocalUser slow("slow", true), other("other", true);
    ASSERT_TRUE(slow.made && other.made);
    std::string out;
    ASSERT_EQ(0, RunService("Start", &out)) << out;
    ASSERT_TRUE(d.WaitForLog("Service is running.")) << d.Log();
    ASSERT_TRUE(SvcWakeCommandPipe());
    const std::string command = d.run + "/" + kCommandSocket;
    const std::string notify = d.run + "/{0125B6BC-B2C6-4531-85FB-9F093CCAC431}";
    // Carries two messages from the child: "r" once all connections are made, and its report at
    // the end.
    int channel[2];
    ASSERT_EQ(0, ::pipe(channel));
    const std::vector<gid_t> groups = slow.Groups();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(slow.gid) != 0 || ::setuid(slow.uid) != 0)
            ::_exit(3);
        std::vector<int> commands, notifies;
        // Only connections that took their first byte are listed, so the count in the report
        // covers requests that have really begun.
        for (int i = 0; i < 40; ++i)
            if (const int fd = ConnectTo(command); fd >= 0 && ::send(fd, "s", 1, MSG_NOSIGNAL) == 1) commands.push_back(fd);
        for (int i = 0; i < 70; ++i)
            if (const int fd = ConnectTo(notify); fd >= 0) notifies.push_back(fd);
        // Taken after the last connection is made, so the time in the report starts slightly later
        // than the first bytes.
        const DWORD start = GetTickCount();
        if (::write(channel[1], "r", 1) != 1) ::_exit(4);
        // Notify connections the service kept: those it has not closed once
        // at most 8 are left (or 10 s have passed).
        int kept = 0;
        for (int waited = 0; waited < 100; ++waited) {
            kept = 0;
            // A connection counts as kept as long as it is silent; one that was closed or answered
            // does not.
            for (int fd : notifies) kept += Answered(fd, 0) ? 0 : 1;
            if (kept <= 8) break;
            Sleep(100);
        }
        // Until every command connection is answered or closed (at most 40 s).
        std::vector<bool> open(commands.size(), true);
        DWORD last = 0;
        for (size_t left = commands.size(); left && GetTickCount() - start < 40000;) {
            for (size_t i = 0; i < commands.size(); ++i) {
                if (!open[i]) continue;
                // The extra byte keeps the client slow but active, so a limit on idle time alone
                // would not catch it. A failed send counts as closed, too.
                if (Answered(commands[i], 0) || ::send(commands[i], "s", 1, MSG_NOSIGNAL) != 1) {
                    open[i] = false;
                    --left;
                    last = GetTickCount() - start;
                }
            }
            // The pause sets the rate of one byte a second, and also means a close is noticed up
            // to about a second late.
            Sleep(1000);
        }
        // Three numbers: connections begun, notify connections kept, and milliseconds until the
        // last command connection was seen to end.
        const std::string report = std::to_string(commands.size()) + " " + std::to_string(kept) + " " +
                                   std::to_string(last) + "\n";
        if (::write(channel[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) ::_exit(5);
        ::_exit(0);
    }
    ::close(channel[1]);
    char ready = 0;
    // Waits for the child's "r", so that the requests below really meet the slow connections. If
    // the child died early, the read would give 0 and the test would stop here.
    ASSERT_EQ(1, ::read(channel[0], &ready, 1));
    // Meanwhile: root and another member are answered at once.
    std::string reply;
    // No task 99 exists, so "NO" shows that the request was handled without starting anything.
    EXPECT_TRUE(CallServiceCommand(std::string("sync:S(99)\r\n") + '\0', &reply, 0, 20000));
    EXPECT_EQ(std::string("NO\r\n") + '\0', reply);
    EXPECT_EQ(std::string("NO\r\n") + '\0', AskAs(other, command, "sync:S(99)\r\n"));
    const int rootNotify = ConnectTo(notify);
    ASSERT_LE(0, rootNotify);
    // Silence for a whole second means the connection was kept, since a closed one would wake
    // poll.
    EXPECT_FALSE(Answered(rootNotify, 1000)) << "root's notify client was turned away";
    ::close(rootNotify);

    std::string report;
    char chunk[256];
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    unsigned connected = 0, kept = 0, lastMs = 0;
    ASSERT_EQ(3, std::sscanf(report.c_str(), "%u %u %u", &connected, &kept, &lastMs)) << report;
    EXPECT_EQ(40u, connected);
    EXPECT_LE(kept, 8u) << "notify clients of one member";
    // Leaves room above the 5 s limit, as the child looks only once a second and the machine may
    // be busy.
    EXPECT_LT(lastMs, 15000u) << "a request never whole was held that long";
    EXPECT_TRUE(d.WaitForLog("Command pipe: a connection of user " + std::to_string(slow.uid) + " was refused"))
        << d.Log();
    EXPECT_EQ(0, RunService("Stop", &out)) << out;
}

// SFTP runs in one daemon: every connection a run opens (its side, its
// workers, its listing helpers) is closed when the run ends.
TEST(ServiceDaemonSftp, RunsLeaveNoConnectionOpen)
{
    Daemon d;
    SshdServer sshd(SshdServer::Options{});
    ASSERT_EQ("", sshd.Error());
    const std::string one = d.dir.Join("one"), remote = sshd.DataFolder() + "/tree";
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(one + "/sub") + " " + Q(remote)));
    // Six files from 200,000 to 1,200,000 bytes, enough to occupy several workers. The space, '#'
    // and '%' in their names have to survive the trip to the server.
    for (int i = 0; i < 6; ++i) WriteNative(one + "/f" + std::to_string(i) + " #%.txt", std::string(200000 * (i + 1), 'a' + i));
    WriteNative(one + "/sub/b.txt", "b\n");
    CTaskMngr tasks;
    auto* t = new tagSYNC_ITEM;
    t->General.dwTaskID = 1;
    t->bServiceTask = 1;
    SafeCopyW(t->General.szTaskName, u"To SFTP", 72);
    t->General.bAutoName = 0;
    t->General.iDirection = DIRECTION_1_TO_2;
    t->Delete.DeleteMode = DELETE_MIRROR;
    // With several threads a run opens worker connections besides its main one, and those have to
    // be closed as well.
    t->CopyOptions.iNumOfThread = 4;
    SafeCopyW(t->General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
    t->General.Side2.dwFileSys = SIDE_SFTP;
    SafeCopyW(t->General.Side2.szFolder, WideFromUtf8(remote).c_str(), kSideFolderSize);
    CVykPropertyBag& bag = t->General.Side2.Property;
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", static_cast<int>(sshd.Port()));
    bag.SetString("szUser", WideFromUtf8(sshd.User()).c_str());
    bag.SetProtectedString("szPassword", WideFromUtf8(sshd.Password()).c_str());
    bag.SetString("strRootDir", WideFromUtf8(remote).c_str());
    // Gives the task the test server's own host key to compare with.
    bag.SetString("Adv.HostKeyFingerprint", WideFromUtf8(sshd.HostFingerprint()).c_str());
    CSyncGroup::InsertTask(tasks.GetServiceGroup(1), t, -1);
    ASSERT_EQ(1, tasks.SaveTaskFile(WideFromUtf8(d.data + "/service.qmvr").c_str(), 1));
    std::string out;
    ASSERT_EQ(0, RunService("Start", &out)) << out;
    ASSERT_TRUE(d.WaitForLog("is successfully.")) << d.Log();
    ASSERT_TRUE(SvcWakeCommandPipe());
    // Counts by destination port only: both ends are on this machine, and the server's end of each
    // connection has that port as its source.
    auto established = [&] {
        std::string listing;
        RunTool("ss -Htn state established '( dport = :" + std::to_string(sshd.Port()) + " )' | wc -l", &listing);
        return std::atoi(listing.c_str());
    };
    std::string counts;   // after each run
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        // Runs 4, 9, 14 and 19 find a changed file to copy, while those between find nothing new;
        // both kinds must close their connections.
        if (run % 5 == 4) WriteNative(one + "/f0 #%.txt", "changed " + std::to_string(run));
        std::string reply;
        tagSVC_TASK_STATE before{};
        // Read before the request: a quick run could otherwise end first, and its time would then
        // never seem to change.
        SvcGetTaskState(1, &before);
        ASSERT_TRUE(CallServiceCommand(std::string("sync:S(1)\r\n") + '\0', &reply, 0, 20000));
        ASSERT_EQ(std::string("OK\r\n") + '\0', reply);
        bool ended = false;
        // Allows a run 60 s (1200 times 50 ms).
        for (int i = 0; i < 1200 && !ended; ++i, Sleep(50)) {
            tagSVC_TASK_STATE s{};
            // Idle with a changed last-run time means that this run has ended, not the one before
            // it.
            ended = SvcGetTaskState(1, &s) == 1 && s.dwStatus == 0 &&
                    (s.ftLast.dwLowDateTime != before.ftLast.dwLowDateTime || s.ftLast.dwHighDateTime != before.ftLast.dwHighDateTime);
        }
        ASSERT_TRUE(ended) << counts;
        // Kept for the failure message only, as connections may still be closing at this moment.
        counts += std::to_string(established()) + " ";
    }
    int left = established();
    // Allows up to 10 s for the last closes; a connection that really leaked would still be
    // counted after that.
    for (int i = 0; i < 100 && left != 0; ++i, Sleep(100)) left = established();
    EXPECT_EQ(0, left) << "SSH connections left open after 20 runs; after each: " << counts << d.Log();
    // Leaves out the first letter to match both "Error" and "error".
    EXPECT_EQ(std::string::npos, d.Log().find("rror")) << d.Log();
    EXPECT_EQ(0, RunService("Stop", &out)) << out;
}

// Many clients at once, members and not, checked by the peer check side by
// side: every member is let in, nobody else.
TEST(TaskOwner, ThePeerCheckHoldsForManyClientsAtOnce)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the test's users needs root";
    Daemon d;   // its installation makes the service group
    LocalUser member("m", true), stranger("n", false);
    ASSERT_TRUE(member.made && stranger.made);
    // Atomic because all the threads may count in it at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    // Odd numbers stand for the member and even ones for the stranger, 150 threads each; with 20
    // rounds that makes 6000 checks.
    for (int i = 0; i < 300; ++i) {
        const LocalUser& u = i % 2 ? member : stranger;
        const bool expected = i % 2 != 0;
        // The user is captured by reference, as both users outlive the join below; expected is
        // copied, since it ends with each pass of the loop.
        clients.emplace_back([&u, expected, &wrong] {
            for (int k = 0; k < 20; ++k) {
                // Only uid and gid differ between the two kinds of client; the pid is the test's
                // own, so no process of either user has to run.
                const PIPE_PEER peer{static_cast<uint32_t>(::getpid()), u.uid, u.gid};
                if ((PipeClientAllowed(peer) != FALSE) != expected) ++wrong;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(0, wrong.load());
}

}   // namespace
