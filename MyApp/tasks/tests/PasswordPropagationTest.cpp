// Tasks sharing an account: conflicts counted, the new password copied.
#include <gtest/gtest.h>

#include <string>

#include "foundation/PropertyBag.h"
#include "foundation/SafeText.h"
#include "tasks/PasswordPropagation.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"

namespace {

std::u16string SecretOf(const CVykPropertyBag& bag, const char* name)
{
    WCHAR buffer[129] = {};
    uint32_t size = 256;
    if (!bag.GetProtectedData(name, buffer, &size)) return u"<none>";
    return buffer;
}

struct PasswordPropagation : ::testing::Test {
    CTaskMngr manager;
    // Builds a task whose account sits on side 2 and puts it into the given group, or into the
    // default group when none is given. The kind decides where the account goes: a zip has only
    // its path and ignores the user, a share uses the folder and szNetUser, and the others use
    // szServer and szUser.
    tagSYNC_ITEM* Add(uint32_t id, DWORD kind, const std::u16string& server, const std::u16string& user,
                      const std::u16string& password, CSyncGroup* group = nullptr)
    {
        auto* t = new tagSYNC_ITEM;
        t->General.dwTaskID = id;
        t->General.Side2.dwFileSys = kind;
        CVykPropertyBag& bag = t->General.Side2.Property;
        if (kind == SIDE_ZIP) {
            bag.SetString("szZipFile", server.c_str());
        } else if (kind == SIDE_SHARE) {
            SafeCopyW(t->General.Side2.szFolder, server.c_str(), kSideFolderSize);
            bag.SetString("szNetUser", user.c_str());
        } else {
            bag.SetString("szServer", server.c_str());
            bag.SetString("szUser", user.c_str());
        }
        // An empty password stores no property at all, which is how the tests make a task without
        // one.
        if (!password.empty()) bag.SetProtectedString(kind == SIDE_SHARE ? "szNetPassword" : "szPassword", password.c_str());
        CSyncGroup::InsertTask(group ? group : manager.GetDefaultGroup(1), t, -1);
        return t;
    }
};

TEST_F(PasswordPropagation, SameAccountOtherPasswordIsCountedAndTakesTheNewOne)
{
    tagSYNC_ITEM* edited = Add(1, SIDE_FTP, u"ftp.example.org", u"ann", u"old");
    tagSYNC_ITEM* same = Add(2, SIDE_FTP, u"FTP.example.org", u"ANN", u"old");
    tagSYNC_ITEM* other = Add(3, SIDE_FTP, u"ftp.example.org", u"bob", u"old");
    tagSYNC_ITEM* sftp = Add(4, SIDE_SFTP, u"ftp.example.org", u"ann", u"old");
    tagSYNC_ITEM* service = Add(5, SIDE_FTP, u"ftp.example.org", u"ann", u"", manager.GetServiceGroup(1));
    service->bServiceTask = 1;
    tagSYNC_ITEM settings;
    // The new password goes into a copy, as if typed but not yet saved, so the edited task still
    // holds "old" while tasks are compared with the settings.
    CopySyncItem(&settings, edited);
    settings.General.Side2.Property.SetProtectedString("szPassword", u"new!");

    uint32_t kinds = 0;
    int anyService = 0;
    // The two are "same", whose server and user differ only in case, and "service", which has no
    // password yet. Another user (bob) or another kind (SFTP) is another account.
    EXPECT_EQ(2, CountPasswordConflicts(&manager, edited, &settings, &kinds, &anyService));
    EXPECT_EQ(static_cast<uint32_t>(SIDE_FTP), kinds);
    EXPECT_EQ(1, anyService);

    EXPECT_EQ(2, PropagatePassword(&manager, edited, &settings, kinds));
    EXPECT_EQ(u"new!", SecretOf(same->General.Side2.Property, "szPassword"));
    EXPECT_EQ(u"new!", SecretOf(service->General.Side2.Property, "szPassword"));
    EXPECT_EQ(u"old", SecretOf(other->General.Side2.Property, "szPassword"));
    EXPECT_EQ(u"old", SecretOf(sftp->General.Side2.Property, "szPassword"));
    EXPECT_EQ(u"old", SecretOf(edited->General.Side2.Property, "szPassword")) << "the edited task saves its own";
    // One ordinary and one service task were rewritten, and both arguments must report a change.
    EXPECT_TRUE(manager.IsTasksModified(0));
    EXPECT_TRUE(manager.IsTasksModified(1));
    // Nothing is left to count once the matches hold "new!". The edited task still has "old" but
    // doesn't count against itself.
    EXPECT_EQ(0, CountPasswordConflicts(&manager, edited, &settings, &kinds, &anyService));
}

TEST_F(PasswordPropagation, ZipCountsOnlyWhenExactlyOneHasAPasswordAndSharesCompareTheirRoot)
{
    tagSYNC_ITEM* zip = Add(1, SIDE_ZIP, u"/data/a.zip", u"", u"secret");
    Add(2, SIDE_ZIP, u"/data/a.zip", u"", u"other");   // both have one: no conflict
    Add(3, SIDE_ZIP, u"/data/a.zip", u"", u"");        // only the edited one: a conflict
    uint32_t kinds = 0;
    int anyService = 0;
    EXPECT_EQ(1, CountPasswordConflicts(&manager, zip, zip, &kinds, &anyService));
    EXPECT_EQ(static_cast<uint32_t>(SIDE_ZIP), kinds);

    tagSYNC_ITEM* share = Add(4, SIDE_SHARE, u"\\\\nas\\photos\\2024", u"ann", u"pw1");
    tagSYNC_ITEM* sameShare = Add(5, SIDE_SHARE, u"\\\\NAS\\Photos\\old", u"ann", u"pw0");
    tagSYNC_ITEM* otherShare = Add(6, SIDE_SHARE, u"\\\\nas\\music", u"ann", u"pw0");
    // A share is matched by server and share name without regard to case: \\nas\photos and
    // \\NAS\Photos agree although the folders below differ, while \\nas\music is another root.
    EXPECT_EQ(1, CountPasswordConflicts(&manager, share, share, &kinds, &anyService));
    // kinds still held SIDE_ZIP from the first count, so this also shows that a count replaces the
    // value instead of adding to it.
    EXPECT_EQ(static_cast<uint32_t>(SIDE_SHARE), kinds);
    EXPECT_EQ(1, PropagatePassword(&manager, share, share, kinds));
    EXPECT_EQ(u"pw1", SecretOf(sameShare->General.Side2.Property, "szNetPassword"));
    EXPECT_EQ(u"pw0", SecretOf(otherShare->General.Side2.Property, "szNetPassword"));
}

}   // namespace
