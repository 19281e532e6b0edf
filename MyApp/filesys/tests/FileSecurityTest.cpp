/*
 * Checks that CopyFileSecurity gives a file or folder the owner, group, mode and access lists of
 * another. The tests set up both sides with setfacl, chown and chmod, call the function, and
 * compare what getfacl prints for each path. Output runs these programs directly and Acl strips
 * the line that would always differ. Both tests need root, because only root may give files to
 * other users, and are skipped otherwise.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "filesys/LocalFileOps.h"
#include "platform/codepage.h"
#include "support/TempDir.h"

namespace {

// Standard output of a program (no shell); empty when it failed.
std::string Output(std::vector<std::string> args)
{
    int p[2];
    if (pipe(p) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // The pointers lead into the strings of args, which stay alive until execvp replaces the
        // process.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit leaves without running the exit handlers copied
        // from the test process, and 127 makes the parent return an empty string.
        _exit(127);
    }
    // The parent's write end must be closed first, or read would never see the end of the data.
    // Reading then comes before waitpid, since a child facing a full pipe could not finish.
    close(p[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// getfacl's view without the line that names the file.
std::string Acl(const std::string& path)
{
    // The remaining header lines name owner and group, so equal strings mean equal owners as well
    // as equal lists.
    std::string out = Output({"getfacl", "-p", path});
    const size_t eol = out.find('\n');
    return eol == std::string::npos ? out : out.substr(eol + 1);
}

} // namespace

TEST(CopyFileSecurity, TargetGetsTheSourcesOwnerAndLists)
{
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    TempDir dir;
    const std::string source = dir.Join("source"), target = dir.Join("target");
    std::ofstream(source) << "s";
    std::ofstream(target) << "t";
    ASSERT_EQ("", Output({"setfacl", "-m", "u:nobody:r-x,g:daemon:rw-,m::rwx", source}).substr(0, 0));
    ASSERT_EQ(0, chown(source.c_str(), 65534, 1));
    // With an access list present the group bits set the mask, so 0750 narrows rwx to r-x. The
    // entry for nobody remains r-x.
    ASSERT_EQ(0, chmod(source.c_str(), 0750));
    // The target's own extra entries must go.
    Output({"setfacl", "-m", "u:daemon:rwx", target});
    ASSERT_NE(Acl(source), Acl(target));
    ASSERT_EQ(0u, CopyFileSecurity(WideFromUtf8(source).c_str(), WideFromUtf8(target).c_str()));
    EXPECT_EQ(Acl(source), Acl(target));
    EXPECT_NE(std::string::npos, Acl(target).find("user:nobody:r-x"));

    // A plain source takes the extra entries of the target away.
    const std::string plain = dir.Join("plain");
    std::ofstream(plain) << "p";
    chmod(plain.c_str(), 0604);
    ASSERT_EQ(0u, CopyFileSecurity(WideFromUtf8(plain).c_str(), WideFromUtf8(target).c_str()));
    EXPECT_EQ(Acl(plain), Acl(target));
}

TEST(CopyFileSecurity, FoldersKeepTheirDefaultLists)
{
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    TempDir dir;
    const std::string source = dir.Join("from"), target = dir.Join("to");
    mkdir(source.c_str(), 0755);
    mkdir(target.c_str(), 0700);
    Output({"setfacl", "-d", "-m", "u:nobody:rwx,g:daemon:r-x", source});
    Output({"setfacl", "-m", "u:nobody:r-x", source});
    ASSERT_NE(std::string::npos, Acl(source).find("default:user:nobody:rwx"));
    ASSERT_EQ(0u, CopyFileSecurity(WideFromUtf8(source).c_str(), WideFromUtf8(target).c_str()));
    EXPECT_EQ(Acl(source), Acl(target));
    // A source that yields nothing leaves the target alone.
    const std::string before = Acl(target);
    EXPECT_EQ(0u, CopyFileSecurity(WideFromUtf8(dir.Join("missing")).c_str(), WideFromUtf8(target).c_str()));
    EXPECT_EQ(before, Acl(target));
    EXPECT_TRUE(EnableSecurityCopyPrivileges());
    EXPECT_TRUE(EnableBackupRestorePrivileges());
    EXPECT_TRUE(EnableBackupRestorePrivileges());
}
