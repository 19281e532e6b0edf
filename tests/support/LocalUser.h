// A local user for one test (the tests run as root): made with useradd,
// in the service group "tarvenix" when a member, without a home unless one
// is given (then made there, inside the test's folder); gone again with
// the object, and its group memberships with it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct LocalUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool made = false;
    LocalUser(const std::string& suffix, bool member, const std::string& home = "");
    ~LocalUser();
    LocalUser(const LocalUser&) = delete;
    LocalUser& operator=(const LocalUser&) = delete;
    // Sets the user's password (for logins checked against the system's
    // password database): true when it was set.
    bool SetPassword(const std::string& password) const;
    // The user's groups, as a login gives them.
    std::vector<gid_t> Groups() const;
};
