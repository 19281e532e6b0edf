/*
 * Creates a system account with useradd for the lifetime of the object, then deletes it and checks
 * for leftovers in mail, /home, the user database and the group. The process id in the name keeps
 * test programs running side by side apart. made records whether creation worked; without it the
 * destructor and SetPassword do nothing.
 */
#include "support/LocalUser.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ToolRun.h"

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

}   // namespace

LocalUser::LocalUser(const std::string& suffix, bool member, const std::string& home)
{
    name = "tvxtest-" + std::to_string(::getpid()) + "-" + suffix;
    std::string out;
    const std::string groups = member ? " -G tarvenix" : "";
    const std::string where = home.empty() ? " --no-create-home" : " -m -d '" + home + "'";
    made = RunTool("useradd" + where + " -N -s /usr/sbin/nologin" + groups + " " + name + " 2>&1", &out) == 0;
    EXPECT_TRUE(made) << out;
    if (const passwd* pw = made ? ::getpwnam(name.c_str()) : nullptr) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
}

LocalUser::~LocalUser()
{
    if (!made) return;
    std::string out;
    // Without -r, userdel leaves a home folder passed to the constructor in place.
    EXPECT_EQ(0, RunTool("userdel " + name + " 2>&1", &out)) << out;
    EXPECT_FALSE(Exists("/var/mail/" + name));
    EXPECT_FALSE(Exists("/home/" + name));
    EXPECT_EQ(nullptr, ::getpwnam(name.c_str()));
    std::string members;
    RunTool("getent group tarvenix", &members);
    EXPECT_EQ(std::string::npos, members.find(name)) << members;
}

bool LocalUser::SetPassword(const std::string& password) const
{
    return made && RunToolWithInput("chpasswd 2>&1", name + ":" + password + "\n") == 0;
}

std::vector<gid_t> LocalUser::Groups() const
{
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // More than 64 groups make the call return -1, and the result is then empty rather than cut
    // short.
    if (::getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) count = 0;
    groups.resize(static_cast<size_t>(count));
    return groups;
}
