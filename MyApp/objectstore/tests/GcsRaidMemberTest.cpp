// A cloud RAID over three buckets of the GCS stand-in, its members made
// through the engine's side factory once the GCS kind is registered: every
// member lists a subtree in one call, so the RAID does too, and its subtree
// listing gives user names with their folders; losing one data member's
// object still fetches equal bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "GcsHarness.h"
#include "engine/FileSysSides.h"
#include "filesys/SyncFileSysRaid.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"

namespace {

namespace fs = std::filesystem;

// Registers the side kinds before raid loads its members, and disconnects raid before they are
// unregistered. Fields are destroyed in reverse order, so raid goes before errors, which it was
// given.
class GcsRaidMembers : public objtest::ServerSuite<GcsHarness> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started);
        RegisterFileSysSides();
        RegisterGoogleStorageSideKind();
        fs::create_directories(dir.Join("cache"));
        for (int i = 0; i < 3; ++i) fs::create_directories(Member(i));   // the buckets
        raid.SetErrorTable(&errors);
    }
    void TearDown() override
    {
        raid.Disconnect();
        UnregisterFileSysSides();
    }
    static std::string Member(int i) { return gcstest::Server()->Root() + "/tvx-raid" + std::to_string(i); }
    // Writes the bytes to the one local file "src", used again by each call, and stores it; the
    // result is raid's error code, 0 on success.
    DWORD Store(const std::vector<char>& data, const WCHAR* stored)
    {
        const std::string local = dir.Join("src");
        WriteFileBytes(local, data.data(), data.size());
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        int resume = 0;
        return raid.StoreFile(WideFromUtf8(local).c_str(), stored, &info, &resume, 1);
    }

    TempDir dir;
    CErrorMessage errors;
    CSyncFileSys_RAID raid;
};

TEST_F(GcsRaidMembers, SubtreeListingWithUserNamesAndOneLostObject)
{
    CRaidMemberList members;
    for (int i = 0; i < 3; ++i) {
        auto* m = new CSetting_RAID;
        // The first bytes 0x60, 0x61 and 0x62 tell the members apart; the third member holds the
        // parity.
        m->guid[0] = static_cast<BYTE>(0x60 + i);
        m->isParity = i == 2;
        m->sideType = 0x200;
        gcstest::Fill(m->targetSettings, "/tvx-raid" + std::to_string(i) + "/r");
        members.Append(m);
    }
    members.SetRandomSeed(3);
    ASSERT_EQ(1, members.BuildTables(0));
    CVykPropertyBag bag;
    members.Save(bag);
    bag.SetString("strCacheDir", WideFromUtf8(dir.Join("cache") + "/").c_str());
    // Loads from the same bag that the member list was saved to, with the cache folder added.
    ASSERT_EQ(1, raid.LoadSettings(&bag)) << raid.GetLastErrorCode();
    EXPECT_EQ(1, raid.CanListRecursively(-1, -1, 1));

    // A fixed seed gives the same bytes on every run.
    std::mt19937 gen(6);
    std::vector<char> data(300000);
    for (char& c : data) c = static_cast<char>(gen());
    ASSERT_EQ(0u, Store(data, u"\\sub\\a.bin"));
    ASSERT_EQ(0u, Store({'t', 'o', 'p'}, u"\\top.txt"));

    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, raid.ListFolder(u"\\", list, capacity, -1, 0, 0));
    std::vector<std::pair<std::u16string, int64_t>> files;
    CFileListWalk walk(list, capacity);
    // Folder entries are skipped and the names copied out, since the list is freed before the
    // comparison; sorting makes the order of the listing irrelevant.
    while (FILE_LIST_ITEM* item = walk.Next())
        if (!item->folder) files.emplace_back(item->Name(), static_cast<int64_t>(item->size));
    std::free(list);
    std::sort(files.begin(), files.end());
    const std::vector<std::pair<std::u16string, int64_t>> want = {{u"sub\\a.bin", 300000}, {u"top.txt", 3}};
    EXPECT_EQ(want, files);

    // One data member's object gone: the parity member stands in.
    std::vector<std::string> objects;
    for (auto& e : fs::directory_iterator(Member(0) + "/r/sub"))
        if (const std::string n = e.path().filename().string();
            n.rfind("_KW_", 0) == 0 && n.size() > 6 && n.compare(n.size() - 6, 6, ".__obj") == 0)
            objects.push_back(e.path().string());
    ASSERT_EQ(1u, objects.size());
    fs::remove(objects[0]);
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    int resume = 0;
    const std::string back = dir.Join("back");
    ASSERT_EQ(0u, raid.FetchFile(u"\\sub\\a.bin", WideFromUtf8(back).c_str(), &info, &resume, 1));
    // One byte more than the data, so a fetched file that is too long reads as 300001 bytes and
    // differs in size.
    std::vector<char> got(data.size() + 1);
    FILE* f = std::fopen(back.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    got.resize(std::fread(got.data(), 1, got.size(), f));
    std::fclose(f);
    EXPECT_EQ(data, got);
}

} // namespace
