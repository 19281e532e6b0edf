// What the service (root) keeps from other users: its named objects; and
// threads that reach files as another user.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/logon.h"
#include "platform/mapping.h"
#include "platform/mutex.h"
#include "platform/services.h"
#include "platform/handles.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

// AsNobody and the mv and cat probes spell the same id out as 65534 in their setpriv arguments, so
// a change here has to be made there too.
constexpr uint32_t kNobody = 65534;

// O_EXCL makes the open fail on an existing path, so the owner read back belongs to a file made
// just now under the calling thread's current rights. Failure comes back as uid -1, which the
// tests use as the sign of a refusal; a reused name would look the same, so each call passes a
// fresh one. The file is left in place.
uid_t OwnerOfNew(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return static_cast<uid_t>(-1);
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    return st.st_uid;
}

class ServiceObjects : public ::testing::Test {
protected:
    // Another user's process has to pass through the scratch folder to reach m_users, hence 0755.
    // The second chmod is needed because the umask takes bits away from the mode given to mkdir,
    // and uid 65534 must be able to create its runtime folders there.
    void SetUp() override
    {
        ::chmod(m_dir.Path().c_str(), 0755);
        ::mkdir(m_users.c_str(), 0777);
        ::chmod(m_users.c_str(), 0777);
        // Both variables have to be in place before CreateServiceObjectFolder runs, since the
        // tests look for its result under m_run.
        setenv("TARVENIX_SERVICE_RUN_DIR", m_run.c_str(), 1);
        setenv("TARVENIX_RUNTIME_DIR", m_dir.Join("rt").c_str(), 1);
        // What installing the service sets up (the group too, when missing).
        ASSERT_EQ(0u, CreateServiceObjectFolder(TRUE));
        // getgrnam hands out storage that a later lookup may overwrite, so just the gid is kept.
        const group* g = ::getgrnam("tarvenix");
        ASSERT_NE(nullptr, g);
        m_gid = g->gr_gid;
    }
    void TearDown() override
    {
        // The environment belongs to the whole process; without this, later tests would inherit
        // paths into a scratch folder that is gone.
        unsetenv("TARVENIX_SERVICE_RUN_DIR");
        unsetenv("TARVENIX_RUNTIME_DIR");
    }

    // The helper as user nobody with a private runtime folder of its own,
    // in the service's group or outside it.
    std::unique_ptr<ChildProcess> AsNobody(bool member, std::vector<std::string> args)
    {
        // env changes the runtime folder for the child alone. The member and the outsider get
        // separate folders, so neither run can meet objects the other left.
        std::vector<std::string> argv = {"/usr/bin/env", "TARVENIX_RUNTIME_DIR=" + m_users + (member ? "/member" : "/other"),
                                         "setpriv", "--reuid=65534", "--regid=65534"};
        // Both choices replace root's supplementary groups: the member keeps exactly the service's
        // gid, the outsider none. setpriv insists on such a choice when the gid is changed.
        argv.push_back(member ? "--groups=" + std::to_string(m_gid) : "--clear-groups");
        argv.push_back(TVX_PLATFORM_TEST_HELPER);
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv);
    }

    // Matches part anywhere in the file name. A folder that cannot be opened gives an empty list,
    // which is why the mutex test checks for an empty result before it loops.
    std::vector<std::string> ObjectFiles(const std::string& part)
    {
        std::vector<std::string> out;
        if (DIR* d = ::opendir((m_run + "/objects").c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::strstr(e->d_name, part.c_str())) out.push_back(m_run + "/objects/" + e->d_name);
            ::closedir(d);
        }
        return out;
    }

    TempDir m_dir;
    // These initialisers call m_dir.Join, and members are built in the order of declaration, so
    // m_dir has to stay above them.
    std::string m_run = m_dir.Join("run"), m_users = m_dir.Join("users");
    gid_t m_gid = 0;
};

// The service's named objects are its own: a member's "Global\" name is
// a private object of the member (it neither waits for nor locks the
// service's), and nobody else can open, lock or rename the service's files.
TEST_F(ServiceObjects, TheServicesObjectsAreNobodyElsesToLockOrRename)
{
    struct stat st {};
    ASSERT_EQ(0, ::stat((m_run + "/objects").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);

    // TRUE makes this thread the owner from the start. It stays the owner while both peers run, so
    // a peer that reached the same object would find it existing and locked.
    HANDLE m = CreateMutexW(nullptr, TRUE, u"Global\\Held");
    ASSERT_NE(nullptr, m);
    for (bool member : {true, false}) {
        SCOPED_TRACE(member ? "member" : "other");
        auto peer = AsNobody(member, {"mutex-hold", "Global\\Held"});
        std::string line;
        ASSERT_TRUE(peer->ReadLine(line));
        EXPECT_EQ("held 0", line) << "its own object, not the service's";
        peer->CloseStdin();
        EXPECT_EQ(0, peer->Wait());
    }
    const std::vector<std::string> files = ObjectFiles("Held");
    EXPECT_FALSE(files.empty());
    for (const std::string& f : files) {
        ASSERT_EQ(0, ::lstat(f.c_str(), &st)) << f;
        EXPECT_EQ(0600u, st.st_mode & 07777) << f;
        // A member can neither open (and so lock) nor rename it.
        ChildProcess probe({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--groups=" + std::to_string(m_gid),
                            "/bin/sh", "-c", "cat '" + f + "' >/dev/null 2>&1 || exit 7; exit 0"});
        // The script turns a failed cat into 7, which tells a refused read from setpriv failing to
        // start the shell.
        EXPECT_EQ(7, probe.Wait()) << f;
        ChildProcess rename({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--groups=" + std::to_string(m_gid),
                             "/bin/mv", f, f + ".moved"});
        EXPECT_NE(0, rename.Wait()) << f;
        // A failing mv alone could have other causes; the file must also still be there under its
        // old name.
        EXPECT_EQ(0, ::lstat(f.c_str(), &st)) << f;
    }
    // The owner may take its mutex again at once, which raises the count to 2: one from the
    // creation, one from this wait. That is why two releases follow.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 5000));
    ReleaseMutex(m);
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST_F(ServiceObjects, TheServicesMappingIsItsOwnAndAPlantedFileIsRefused)
{
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\Board");
    ASSERT_NE(nullptr, h);
    char* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(nullptr, view);
    // Each side writes a text of its own under the same name and size, so shared memory would show
    // up either in the member's answer or in this view afterwards.
    std::strcpy(view, "from the service");

    auto member = AsNobody(true, {"shm-create", "Global\\Board", "4096", "from the member"});
    std::string line;
    ASSERT_TRUE(member->ReadLine(line));
    EXPECT_EQ("created 0", line) << "a mapping of its own";
    member->WriteLine("show");
    ASSERT_TRUE(member->ReadLine(line));
    EXPECT_EQ("from the member", line);
    member->CloseStdin();
    EXPECT_EQ(0, member->Wait());
    EXPECT_STREQ("from the service", view);
    for (const std::string& f : ObjectFiles("Board")) {
        struct stat st {};
        ASSERT_EQ(0, ::lstat(f.c_str(), &st)) << f;
        EXPECT_EQ(0600u, st.st_mode & 07777) << f;
    }
    UnmapViewOfFile(view);
    CloseHandle(h);

    // A file of another user in the folder is not taken.
    const std::string planted = m_run + "/objects/Planted.mutex";
    // The file is made as root and then given away, with a mode open to everyone. It therefore
    // differs from the service's own files in owner and in mode (those are uid 0 and 0600), while
    // its name is the one Global\Planted maps to.
    ASSERT_EQ(0u, OwnerOfNew(planted));
    ASSERT_EQ(0, ::chown(planted.c_str(), kNobody, m_gid));
    ::chmod(planted.c_str(), 0666);
    EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, u"Global\\Planted"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

// Under umask 077 the run folder the members' clients must enter is made
// 0755 all the same.
TEST(ServiceRunFolder, IsReachableWhateverTheUmask)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the service's folders are root's to make";
    TempDir dir;
    const std::string run = dir.Join("run");
    setenv("TARVENIX_SERVICE_RUN_DIR", run.c_str(), 1);
    setenv("TARVENIX_RUNTIME_DIR", dir.Join("rt").c_str(), 1);
    const mode_t mask = ::umask(077);
    // The umask holds for the whole process, so the result is stored and the mask put back before
    // any ASSERT can leave the test.
    const DWORD made = CreateServiceObjectFolder(TRUE);
    ::umask(mask);
    unsetenv("TARVENIX_SERVICE_RUN_DIR");
    unsetenv("TARVENIX_RUNTIME_DIR");
    ASSERT_EQ(0u, made);
    struct stat st {};
    ASSERT_EQ(0, ::stat(run.c_str(), &st));
    // A bare mkdir with 0755 under umask 077 would give 0700, so this mode shows that the folder's
    // rights are set apart from the umask.
    EXPECT_EQ(0755u, st.st_mode & 07777);
}

TEST(ActAsLocalUser, FilesOfTheThreadAndItsChildrenAreTheUsersTheProgramsOwnAreNot)
{
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    // Root's folder with mode 0700 is the probe: creating a file in it works with the program's
    // own rights and fails as uid 65534.
    const std::string closed = dir.Join("closed");
    ::mkdir(closed.c_str(), 0700);
    {
        CActAsLocalUser user(kNobody);
        ASSERT_EQ(0u, user.Error());
        EXPECT_EQ(kNobody, OwnerOfNew(dir.Join("by-the-user")));
        EXPECT_EQ(static_cast<uid_t>(-1), OwnerOfNew(closed + "/refused"));
        uid_t byChild = 0;
        // A new Linux thread starts with the credentials of the thread that creates it, so it acts
        // as the user without an object of its own. The join comes before byChild is read.
        std::thread([&] { byChild = OwnerOfNew(dir.Join("by-its-thread")); }).join();
        EXPECT_EQ(kNobody, byChild);
        {
            // Nested inside the user's scope, this lifts the change for the inner block; the check
            // after the block shows that its end brings the user back, not root.
            CProcessFileRights own;
            EXPECT_EQ(0u, OwnerOfNew(closed + "/the-programs"));
        }
        EXPECT_EQ(kNobody, OwnerOfNew(dir.Join("again-the-users")));
        // Other threads never change.
        uid_t other = 1;
        // The thread starts out as the user and then returns to the program's rights for itself.
        // other begins at 1 so that a 0 can only come from the file.
        std::thread([&] {
            CProcessFileRights own;
            other = OwnerOfNew(dir.Join("inherited-then-own"));
        }).join();
        EXPECT_EQ(0u, other);
    }
    EXPECT_EQ(0u, OwnerOfNew(dir.Join("after")));
    // Nothing to give back on a thread that acts for nobody.
    CProcessFileRights none;
    EXPECT_EQ(0u, OwnerOfNew(closed + "/plain"));
    // The id fits in 32 bits but lies above the signed range (2147483647); the constructor reports
    // the failure through Error instead of throwing.
    EXPECT_NE(0u, CActAsLocalUser(4000000000u).Error());
}

}   // namespace
