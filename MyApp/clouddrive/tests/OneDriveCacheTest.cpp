// The OneDrive item tree on its own: which refreshes it takes, how a
// folder that is known but gone shows on a path, and a new item of a known
// file's name.
#include <gtest/gtest.h>

#include "clouddrive/OneDriveCache.h"

namespace {

TEST(OneDriveItemCache, OlderRefreshesChangeNothingAndANewIdTakesTheFilesPlace)
{
    COneDrive_RscFolder root(nullptr);
    const FILETIME older{100, 7}, newer{200, 7};
    const int64_t five = 5, nine = 9;
    const int at = root.InsertOrUpdate(kOneDriveFile, "x.txt", "id1", &newer, &five, 1);
    ASSERT_GE(at, 0);
    EXPECT_EQ(at, root.InsertOrUpdate(kOneDriveFile, "X.TXT", "id1", &older, &nine, 1));
    EXPECT_EQ(five, root.GetItem(at)->size);
    EXPECT_EQ("x.txt", root.GetItem(at)->name);
    EXPECT_EQ(at, root.InsertOrUpdate(kOneDriveFile, "X.txt", "id1", &newer, &nine, 1));
    EXPECT_EQ(nine, root.GetItem(at)->size);
    EXPECT_EQ("X.txt", root.GetItem(at)->name);

    // The same name under another id: one entry, the newcomer's.
    ASSERT_GE(root.InsertOrUpdate(kOneDriveFolder, "a", "f1", &newer, nullptr, 1), 0);
    const int moved = root.InsertOrUpdate(kOneDriveFile, "x.txt", "id2", &older, &five, 1);
    ASSERT_GE(moved, 0);
    EXPECT_EQ(2, root.Count());
    EXPECT_EQ("id2", root.GetItem(moved)->id);
    const std::string id1 = "id1";
    EXPECT_EQ(-1, root.Find(kOneDriveFile, "x.txt", &id1));
    // Files come before folders.
    EXPECT_EQ(kOneDriveFile, root.GetItem(0)->kind);
    EXPECT_EQ(kOneDriveFolder, root.GetItem(1)->kind);
}

TEST(OneDriveItemCache, AKnownFolderThatIsGoneIsTheDeepestItemOfAPathThroughIt)
{
    COneDrive_RscFolder root(nullptr);
    const FILETIME t{1, 1};
    const int at = root.InsertOrUpdate(kOneDriveFolder, "Docs", "d1", &t, nullptr, 1);
    ASSERT_GE(at, 0);
    COneDrive_RscItem* docs = root.GetItem(at);
    ASSERT_NE(nullptr, docs->childFolder);
    ASSERT_GE(docs->childFolder->InsertOrUpdate(kOneDriveFile, "in.txt", "i1", &t, nullptr, 1), 0);
    const char* rest = nullptr;
    COneDrive_RscItem* deepest = nullptr;
    COneDrive_RscItem* found = root.FindItemByPath(kOneDriveAny, "docs/IN.txt", &rest, &deepest);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("i1", found->id);

    docs->present = 0;
    EXPECT_EQ(nullptr, root.FindItemByPath(kOneDriveAny, "Docs/in.txt", &rest, &deepest));
    EXPECT_EQ(docs, deepest);
    EXPECT_STREQ("in.txt", rest);
    EXPECT_EQ(0, root.PathExists(kOneDriveFile, "Docs/in.txt", nullptr));
}

}   // namespace
