// The Google Drive item tree as the listings fill it: placement in any
// listed order, missing parents and the root fallback, one file per exact
// name with the newer kept, names that differ in case kept side by side,
// same-named folders told apart by id, path lookups and built paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "clouddrive/GoogleDriveCache.h"
#include "clouddrive/SyncFileSysGoogleDrive.h"
#include "platform/codepage.h"

namespace {

// FILETIME counts ticks of 100 ns, so an hour is 3600 * 10,000,000 = 36,000,000,000 of them and a
// larger hour gives a later time. The DWORD cast keeps the low 32 bits and the shift brings down
// the high ones.
FILETIME At(int hour)
{
    const uint64_t base = 133500000000000000ull;   // some day in 2024
    const uint64_t t = base + uint64_t(hour) * 36000000000ull;
    return FILETIME{DWORD(t), DWORD(t >> 32)};
}

// One listed file or folder. The strings are held as bare pointers, so they must outlive the
// AddAll call that reads them.
struct Rec {
    const char* parent;
    const char* name;
    const char* id;
    bool folder;
    int hour;
};

// Queues the records in the order given and places none; the tests call PlacePendingItems
// afterwards. It returns void because ASSERT_NE needs that, and a failed assert leaves this helper
// but not the test that called it.
void AddAll(CGoogleDrive_RscRoot& root, std::initializer_list<Rec> records)
{
    for (const Rec& r : records) {
        // Hour 0 means a record without a time: it gives an all-zero FILETIME, not At(0), which is
        // a real date.
        const FILETIME t = r.hour ? At(r.hour) : FILETIME{};
        const int64_t size = 7;
        ASSERT_NE(nullptr, root.AddPendingItem(0, r.folder, r.parent, r.name, r.id,
                                               r.folder ? kGoogleFolderMime : "text/plain", "", "", &t, &size,
                                               nullptr));
    }
}

// Gives "-" when nothing is found, so a failed lookup shows up as a readable mismatch instead of a
// null dereference. No test may use "-" as an id.
std::string IdAt(CGoogleDrive_RscRoot& root, int kind, const char* path)
{
    CGoogleDrive_RscItem* item = root.FindItemByPath(kind, path, nullptr, nullptr);
    return item ? item->id : std::string("-");
}

TEST(GoogleDriveCache, ChildFirstRecordsArePlacedInOnePlacementAndThePendingListEndsEmpty)
{
    CGoogleDrive_RscRoot root;
    // The file comes before its folder B, and B before its own parent A, so neither parent is
    // known yet when its child is queued.
    AddAll(root, {{"B", "c.txt", "C", false, 1}, {"A", "b", "B", true, 1}, {"root", "a", "A", true, 1}});
    std::vector<tagGDRIVE_MISSING_PARENT> missing;
    // The 1 returned is not the number of records placed, since this call places three.
    EXPECT_EQ(1, root.PlacePendingItems(0, &missing, nullptr));
    EXPECT_EQ(0, root.pending.Count());
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ("C", IdAt(root, kGDriveFile, "/a/b/c.txt"));
    EXPECT_EQ("B", IdAt(root, kGDriveFolder, "/a/b/"));
    EXPECT_EQ(u"/a/b/", root.BuildPath(root.FindById("B")));
    EXPECT_EQ(u"/a/b/c.txt", root.BuildPath(root.FindById("c")));   // ids compare without case
}

TEST(GoogleDriveCache, DeepTreesListedDeepestFirstFindEveryParent)
{
    // More levels than a bounded number of passes would place.
    CGoogleDrive_RscRoot root;
    std::string path;
    // Level 40 is queued first with parent L39, and L1, which hangs from the root, comes last. All
    // folders are named "d", so only the ids tell the levels apart.
    for (int level = 40; level >= 1; --level) {
        const std::string id = "L" + std::to_string(level);
        const std::string parent = level == 1 ? "root" : "L" + std::to_string(level - 1);
        const int64_t size = 0;
        root.AddPendingItem(0, 1, parent, "d", id, kGoogleFolderMime, "", "", nullptr, &size, nullptr);
    }
    for (int level = 1; level <= 40; ++level) path += "/d";
    root.PlacePendingItems(1, nullptr, nullptr);
    EXPECT_EQ("L40", IdAt(root, kGDriveFolder, (path + "/").c_str()));
}

TEST(GoogleDriveCache, ADrivesListingIsPlacedByIdLikeAFoldersListing)
{
    // Enough records that the placement looks parents up by id.
    CGoogleDrive_RscRoot root;
    for (int i = 0; i < 80; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        // The temporary id string lives until the end of the full expression, so its c_str() stays
        // valid throughout the AddAll call.
        AddAll(root, {{"A", name.c_str(), ("F" + std::to_string(i)).c_str(), false, 1}});
    }
    AddAll(root, {{"root", "report.txt", "R1", false, 10}, {"root", "report.txt", "R2", false, 11},
                  {"B", "c.txt", "C", false, 1}, {"A", "b", "B", true, 1}, {"root", "a", "A", true, 1}});
    // The newer report.txt took the entry: its id finds it, the older's not.
    const int64_t size = 0;
    // "r2" must match R2 without regard to case and update that entry. Taken as a new file it
    // would be a third report.txt and give a second duplicate; instead the entry keeps the id "R2"
    // and ends with present at 0.
    root.AddPendingItem(1, 0, "root", "report.txt", "r2", "text/plain", "", "", nullptr, &size, nullptr);
    std::vector<CGoogleDrive_RscItem*> duplicates;
    root.PlacePendingItems(1, nullptr, &duplicates);
    EXPECT_EQ(0, root.pending.Count());
    EXPECT_EQ(u"/a/b/c.txt", root.BuildPath(root.FindById("C")));
    EXPECT_EQ(u"/a/f79.txt", root.BuildPath(root.FindById("f79")));
    ASSERT_EQ(1u, duplicates.size());
    EXPECT_EQ("R1", duplicates[0]->id);
    // Items handed out as duplicates are no longer in the tree and belong to the caller, who must
    // delete them.
    for (CGoogleDrive_RscItem* d : duplicates) delete d;
    EXPECT_EQ(nullptr, root.FindById("R1"));
    CGoogleDrive_RscItem* report = root.FindItemByPath(kGDriveFile, "/report.txt", nullptr, nullptr);
    ASSERT_NE(nullptr, report);
    EXPECT_EQ("R2", report->id);
    EXPECT_EQ(0, report->present);
}

TEST(GoogleDriveCache, MissingParentsAreCountedAndTheRootTakesTheirItemsAtTheEnd)
{
    CGoogleDrive_RscRoot root;
    // X is the parent of two records and Y of one, yet the counts expected are 1 and 0: count
    // holds the further records after the first that named the parent.
    AddAll(root, {{"X", "one.txt", "1", false, 1}, {"X", "two.txt", "2", false, 1}, {"Y", "three.txt", "3", false, 1}});
    std::vector<tagGDRIVE_MISSING_PARENT> missing;
    root.PlacePendingItems(0, &missing, nullptr);
    ASSERT_EQ(2u, missing.size());
    EXPECT_EQ("X", missing[0].id);
    EXPECT_EQ(1, missing[0].count);
    EXPECT_EQ("Y", missing[1].id);
    EXPECT_EQ(0, missing[1].count);
    EXPECT_EQ(3, root.pending.Count());
    // With 0 the three records stayed pending for a later listing to supply X and Y. With 1 the
    // placement is the last one, and records whose parent is still unknown go to the root.
    root.PlacePendingItems(1, nullptr, nullptr);
    EXPECT_EQ(0, root.pending.Count());
    EXPECT_EQ("2", IdAt(root, kGDriveFile, "/two.txt"));
    // Empty, "root" and the learnt root id all name the root.
    root.SetRootId("0AbcRoot");
    AddAll(root, {{"", "e.txt", "E", false, 1}, {"root", "r.txt", "R", false, 1}, {"0AbcRoot", "l.txt", "L", false, 1}});
    root.PlacePendingItems(0, nullptr, nullptr);
    EXPECT_EQ(0, root.pending.Count());
    EXPECT_EQ("E", IdAt(root, kGDriveFile, "e.txt"));
    EXPECT_EQ("L", IdAt(root, kGDriveFile, "/l.txt"));
}

TEST(GoogleDriveCache, OneFilePerExactNameKeepsTheNewerAndHandsOutTheOther)
{
    struct Case {
        const char* label;
        int firstHour, secondHour;
        const char* kept;
        const char* lost;
    };
    // A tie goes to the record that arrives second, and so does a newcomer without a time, even
    // against an entry that has one.
    const Case cases[] = {
        {"newer second", 10, 11, "2", "1"},
        {"newer first", 11, 10, "1", "2"},
        {"equal times: the newcomer", 10, 10, "2", "1"},
        {"newcomer without time", 10, 0, "2", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CGoogleDrive_RscRoot root;
        AddAll(root, {{"root", "report.txt", "1", false, c.firstHour}});
        // Placing "1" before "2" is queued makes the clash one between an entry already in the
        // tree and a newcomer.
        root.PlacePendingItems(0, nullptr, nullptr);
        AddAll(root, {{"root", "report.txt", "2", false, c.secondHour}});
        std::vector<CGoogleDrive_RscItem*> duplicates;
        root.PlacePendingItems(1, nullptr, &duplicates);
        EXPECT_EQ(1, root.Count());
        EXPECT_EQ(c.kept, IdAt(root, kGDriveFile, "/report.txt"));
        ASSERT_EQ(1u, duplicates.size());
        EXPECT_EQ(c.lost, duplicates[0]->id);
        // The losing item still knows its parent after it is handed out, so its path can be built
        // while the root lives.
        EXPECT_EQ(u"/report.txt", root.BuildPath(duplicates[0]));
        for (CGoogleDrive_RscItem* d : duplicates) delete d;
    }
}

TEST(GoogleDriveCache, NamesThatDifferInCaseBothStayInEitherOrder)
{
    // Report.txt is the newer by an hour in both orders. If names were compared without case, it
    // would push out report.txt.
    for (bool upperFirst : {false, true}) {
        SCOPED_TRACE(upperFirst ? "Report.txt first" : "report.txt first");
        CGoogleDrive_RscRoot root;
        if (upperFirst) AddAll(root, {{"root", "Report.txt", "U", false, 11}, {"root", "report.txt", "l", false, 10}});
        else AddAll(root, {{"root", "report.txt", "l", false, 10}, {"root", "Report.txt", "U", false, 11}});
        std::vector<CGoogleDrive_RscItem*> duplicates;
        root.PlacePendingItems(1, nullptr, &duplicates);
        EXPECT_TRUE(duplicates.empty());
        EXPECT_EQ(2, root.Count());
        EXPECT_EQ("l", IdAt(root, kGDriveFile, "/report.txt"));
        EXPECT_EQ("U", IdAt(root, kGDriveFile, "/Report.txt"));
        // A name known only in another case is not found: the whole path
        // is the rest below the root.
        const char* rest = nullptr;
        CGoogleDrive_RscItem* deepest = nullptr;
        EXPECT_EQ(nullptr, root.FindItemByPath(kGDriveFile, "/REPORT.TXT", &rest, &deepest));
        // No folder matched on the way, so the deepest item reached is the root's own.
        EXPECT_EQ(&root.rootItem, deepest);
        EXPECT_STREQ("REPORT.TXT", rest);
    }
}

TEST(GoogleDriveCache, TrashedNewcomerChangesNothing)
{
    CGoogleDrive_RscRoot root;
    ASSERT_GE(root.InsertOrUpdate(false, "a.txt", "1", "text/plain", "", "", nullptr, nullptr, 1, nullptr), 0);
    const FILETIME later = At(20);
    std::vector<CGoogleDrive_RscItem*> duplicates;
    // The newcomer has a time and the entry has none, so by time alone it would win. The 0 before
    // the last argument marks it as not present, and it is neither stored nor handed out.
    root.InsertOrUpdate(false, "a.txt", "2", "text/plain", "", "", &later, nullptr, 0, &duplicates);
    EXPECT_TRUE(duplicates.empty());
    EXPECT_EQ("1", IdAt(root, kGDriveFile, "/a.txt"));
}

TEST(GoogleDriveCache, SameNamedFoldersStaySideBySideAndLookupsSearchBoth)
{
    CGoogleDrive_RscRoot root;
    // B is listed before A, yet A must come first among the children, so the order does not follow
    // arrival.
    AddAll(root, {{"root", "Docs", "B", true, 1}, {"root", "Docs", "A", true, 1}, {"A", "x.txt", "XA", false, 1},
                  {"B", "y.txt", "YB", false, 1}, {"B", "x.txt", "XB", false, 1}});
    root.PlacePendingItems(1, nullptr, nullptr);
    ASSERT_EQ(2, root.Count());
    EXPECT_EQ("A", root.GetItem(0)->id);
    EXPECT_EQ("B", root.GetItem(1)->id);
    // y.txt is only in B, the second Docs, so the lookup has to go on after the first Docs fails
    // to supply it.
    EXPECT_EQ("YB", IdAt(root, kGDriveFile, "/Docs/y.txt"));
    EXPECT_EQ("XA", IdAt(root, kGDriveFile, "/Docs/x.txt"));   // the first Docs in child order
    std::vector<CGoogleDrive_RscItem*> items;
    EXPECT_TRUE(root.PathExists(kGDriveFolder, "/Docs/", &items));
    EXPECT_EQ(2u, items.size());
    // Refreshing B changes B's entry only.
    const FILETIME t = At(30);
    root.InsertOrUpdate(true, "Docs", "B", kGoogleFolderMime, "", "", &t, nullptr, 1, nullptr);
    // The low words are enough to compare here, as those of At(1) and At(30) differ.
    EXPECT_EQ(At(30).dwLowDateTime, root.GetItem(1)->modifiedTime.dwLowDateTime);
    EXPECT_EQ(At(1).dwLowDateTime, root.GetItem(0)->modifiedTime.dwLowDateTime);
    // A path below the Docs that lacks it: the rest belongs to the items.
    const char* rest = nullptr;
    CGoogleDrive_RscItem* deepest = nullptr;
    EXPECT_EQ(nullptr, root.FindItemByPath(kGDriveFile, "/Docs/new/z.txt", &rest, &deepest));
    ASSERT_NE(nullptr, deepest);
    // Either Docs would do as the deepest item, so the name is checked and not the id.
    EXPECT_EQ("Docs", deepest->name);
    EXPECT_STREQ("new/z.txt", rest);
}

TEST(GoogleDriveCache, RootPathsAndKinds)
{
    CGoogleDrive_RscRoot root;
    struct Case {
        const char* path;
        int kind;
        bool found;
    };
    for (const Case& c : {Case{"", kGDriveFolder, true}, Case{"/", kGDriveAny, true}, Case{"*.*", kGDriveFolder, true},
                          Case{"", kGDriveFile, false}, Case{"/", kGDriveFile, false}}) {
        SCOPED_TRACE(std::string(c.path) + " kind " + std::to_string(c.kind));
        std::vector<CGoogleDrive_RscItem*> items;
        EXPECT_EQ(c.found, root.PathExists(c.kind, c.path, &items));
        if (c.found) {
            // at(0) throws on an empty vector, so a missing item fails the test instead of reading
            // out of bounds.
            EXPECT_EQ(&root.rootItem, items.at(0));
        }
    }
    AddAll(root, {{"root", "c.txt", "C", false, 1}});
    root.PlacePendingItems(0, nullptr, nullptr);
    EXPECT_EQ(u"/c.txt", root.BuildPath(root.FindById("C")));
    // Clear drops the children but not the root itself, which must still be found by "root" and by
    // the empty id. FindFolderById returns 0 on success.
    root.Clear();
    CGoogleDrive_RscFolder* folder = nullptr;
    EXPECT_EQ(0, root.FindFolderById("root", &folder));
    EXPECT_EQ(&root, folder);
    EXPECT_EQ(&root.rootItem, root.FindById(""));
    EXPECT_EQ(0, root.Count());
}

TEST(GoogleDriveCache, ListedNamesAreTakenOnlyWhenTheirPathFindsThemAgain)
{
    struct Case {
        std::string name;
        bool taken;
    };
    // The byte FF never occurs in UTF-8, and a lone C3 lacks its second byte. "." and ".." would
    // read as path steps. The last name needs its length given, because the literal alone would
    // end at the zero byte.
    const Case cases[] = {{"caf\xC3\xA9", true}, {"My \xFFmive", false}, {"\xC3", false}, {".", false},
                          {"..", false}, {std::string("a\0b", 3), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value element(Json::objectValue);
        // The element names no parent, so the parentId read from it has to lead to the root;
        // otherwise the placement below would leave the record pending.
        element["id"] = "F1";
        element["name"] = c.name;
        element["mimeType"] = kGoogleFolderMime;
        tagGDRIVE_LISTED listed;
        ASSERT_EQ(c.taken, ReadDriveFile(element, true, listed));
        if (!c.taken) continue;
        CGoogleDrive_RscRoot root;
        root.AddPendingItem(0, true, listed.parentId, listed.name, listed.id, listed.mimeType, "", "", &listed.time,
                            &listed.size, nullptr);
        root.PlacePendingItems(0, nullptr, nullptr);
        std::vector<CGoogleDrive_RscItem*> found;
        // The round trip under test: the built UTF-16 path, turned back into UTF-8, must find the
        // folder again.
        EXPECT_TRUE(root.PathExists(kGDriveFolder, Utf8FromWide(root.BuildPath(root.FindById("F1"))).c_str(), &found));
    }
}

}   // namespace
