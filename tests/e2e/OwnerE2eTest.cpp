// Service tasks owned by a member of the service group (a local user the
// test makes): the run acts for the member, so what it stages on the way
// from one remote side to another lies in the member's own temporary
// folder, and a Windows Mail side opens the member's store in the
// member's home, never the service's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "E2eProject.h"
#include "RemoteRows.h"
#include "support/LocalUser.h"
#include "support/ToolRun.h"

namespace {

using namespace remoterow;

TEST(Owner, AMembersTaskStagesThroughTheMembersOwnFolder)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the test's user needs root";
    E2eScratch s;
    LocalUser member("stage", true, s.Path("home-stage"));
    ASSERT_TRUE(member.made);
    SftpRemote sftp;
    WebDavRemote dav;
    ASSERT_EQ("", sftp.Error());
    ASSERT_EQ("", dav.Error());
    // Names with '%' are stored escaped on this side (see the remote rows):
    // the rest of the awkward names as they stand.
    std::vector<E2eFile> files;
    for (const E2eFile& f : AwkwardFiles())
        if (f.path.find('%') == std::string::npos) files.push_back(f);
    MakeTree(sftp.Backing(), files);

    E2eProject p(s.Path("owned.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, sftp.Side(), dav.Side());
    t.uOwnerUid = member.uid;
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    EXPECT_EQ("", JoinLines(Changed(Expected(sftp.Backing(), false), dav.Stored()))) << s.AppLog();
    const E2eTaskResult result = ReadTaskResult(p.Path(), t.General.dwTaskID);
    EXPECT_EQ(0, result.failed) << result.lastErrorText << "\n" << LastRunErrorTexts(s.Root(), t);
    EXPECT_GT(result.ok, 10);

    // The member's own temporary folder, where the member's programs keep theirs.
    const std::string own = s.Path("home-stage/.cache/Tarvenix/Temp/Tarvenix.tmp");
    struct stat st{};
    ASSERT_EQ(0, ::lstat(own.c_str(), &st)) << "the member's staging folder";
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    EXPECT_EQ(member.uid, st.st_uid);
    std::string left;
    RunTool("find " + Q(own) + " " + Q(s.Path("tmp")) + " -type f", &left);
    EXPECT_EQ("", left) << "no staging file is left behind";

    // An unchanged rerun: nothing read back changes on either server.
    const Listing before = dav.Signatures();
    EXPECT_MOVES_NOTHING(s, p, t, sftp.Backing());
    EXPECT_EQ("", JoinLines(Changed(before, dav.Signatures())));
}

TEST(Owner, AMembersWindowsMailTaskReadsTheMembersOwnStore)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the test's user needs root";
    E2eScratch s;
    LocalUser member("mail", true, s.Path("home-mail"));
    ASSERT_TRUE(member.made);
    const std::string home = s.Path("home-mail"), down = s.Path("down");
    // The member's store: two messages in its inbox. The service's own
    // store (where the service program would look for itself) stays away.
    ASSERT_EQ(0, RunToolWithInput("python3 -", "import mailbox, email.message\n"
                                               "box = mailbox.Maildir('" + home + "/Maildir', create=True)\n"
                                               "inbox = box.add_folder('Inbox')\n"
                                               "for subject in ('Member plan', 'Member 100% #2'):\n"
                                               "    m = email.message.EmailMessage()\n"
                                               "    m['Subject'] = subject\n"
                                               "    m['From'] = 'member@example.org'\n"
                                               "    m['Date'] = 'Sat, 14 Mar 2009 15:09:26 +0000'\n"
                                               "    m.set_content('Body of ' + subject + '\\n')\n"
                                               "    inbox.add(m)\n"));
    ASSERT_EQ(0, RunTool("chown -R " + std::to_string(member.uid) + " " + Q(home + "/Maildir")));
    ::mkdir(down.c_str(), 0700);
    ASSERT_EQ(0, ::chown(down.c_str(), member.uid, member.gid));
    const std::string serviceStore = s.Path("service-mail");
    setenv("TARVENIX_WINDOWS_MAIL_DIR", serviceStore.c_str(), 1);

    E2eProject p(s.Path("mail.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, E2eSide{SIDE_WINDOWS_MAIL, "\\@InBox", {}}, LocalSide(down));
    t.uOwnerUid = member.uid;
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
    std::string out;
    RunTool("cd " + Q(down) + " && find . -name '*.eml' | sort && cat *.eml | grep -c '^Subject: Member'", &out);
    EXPECT_NE(std::string::npos, out.find("Member plan")) << out << s.AppLog();
    EXPECT_NE(std::string::npos, out.find("\n2\n")) << out;
    struct stat st{};
    EXPECT_NE(0, ::lstat(serviceStore.c_str(), &st)) << "the service's own store was opened";
    EXPECT_MOVES_NOTHING(s, p, t, down, home + "/Maildir");
    unsetenv("TARVENIX_WINDOWS_MAIL_DIR");
}

}   // namespace
