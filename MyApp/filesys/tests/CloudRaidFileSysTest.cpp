#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "filesys/CloudRaidFiles.h"
#include "filesys/SyncFileSysBasic.h"
#include "filesys/SyncFileSysRaid.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/SmbServer.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<char>& data)
{
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::vector<char> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<char> out(n);
    for (char& c : out) c = static_cast<char>(gen());
    return out;
}

// The member files of one folder of a member ("_KW_..." names).
std::vector<std::string> MemberFiles(const std::string& folder)
{
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename().string().rfind("_KW_", 0) == 0) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A back-end of a registered remote kind, as the program's factory makes
// it: here a local folder whose answer on subtree listings the member's
// settings choose ("testAnswer").
class SubtreeLister final : public CSyncFileSysBasic {
public:
    int CanListRecursively(int, int, int) override { return answer; }
    int answer = 0;
};
std::atomic<int> g_prepared{0};
CSyncFileSys* NewStubMember(DWORD kind) { return kind == 0x80 ? new SubtreeLister : nullptr; }
void PrepareStubMember(CSyncFileSys* fs, DWORD, CVykPropertyBag* settings)
{
    dynamic_cast<SubtreeLister&>(*fs).answer = settings->GetInt("testAnswer");
    ++g_prepared;
}
constexpr tagRAID_MEMBER_FACTORY kStubFactory{&NewStubMember, &PrepareStubMember};

// Three local-folder members (two data, one parity) and a cache folder.
class CloudRaidFileSys : public ::testing::Test {
protected:
    // Member 1 on another kind of side (its root replaced) before SetUp.
    virtual void ShareMember(CSetting_RAID&) {}
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            roots.push_back(dir.Join("member" + std::to_string(i)));
            fs::create_directories(roots.back());
        }
        fs::create_directories(dir.Join("cache"));
        fs::create_directories(dir.Join("local"));
        for (int i = 0; i < 3; ++i) {
            auto* m = new CSetting_RAID;
            m->guid[0] = static_cast<BYTE>(0x10 + i);
            m->isParity = i == 2;
            m->sideType = 0;
            m->targetSettings.SetString("strRootDir", WideFromUtf8(roots[i]).c_str());
            if (i == 1) ShareMember(*m);
            members.Append(m);
        }
        members.SetRandomSeed(7);
        ASSERT_EQ(1, members.BuildTables(0));
        members.Save(settings);
        settings.SetString("strCacheDir", WideFromUtf8(dir.Join("cache") + "/").c_str());
        raid.SetErrorTable(&errors);
    }
    void TearDown() override { raid.Disconnect(); }

    std::string Local(const std::string& name) { return dir.Join("local/" + name); }

    DWORD Store(const std::string& local, const WCHAR* stored)
    {
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        int resume = 0;
        return raid.StoreFile(WideFromUtf8(local).c_str(), stored, &info, &resume, 1);
    }
    DWORD Fetch(const WCHAR* stored, const std::string& local)
    {
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        int resume = 0;
        return raid.FetchFile(stored, WideFromUtf8(local).c_str(), &info, &resume, 1);
    }
    std::u16string ErrorText()
    {
        WCHAR text[600] = {};
        raid.FormatErrorMessage(raid.GetLastErrorCode(), text, 600);
        return text;
    }

    TempDir dir;
    std::vector<std::string> roots;
    CRaidMemberList members;
    CVykPropertyBag settings;
    CErrorMessage errors;
    CSyncFileSys_RAID raid;
};

TEST_F(CloudRaidFileSys, StoresMemberFilesWithHeadersAndFetchesEqual)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    EXPECT_EQ(3, raid.WorkerCount());
    const auto data = RandomBytes(1 << 20, 1);
    WriteBytes(Local("a.bin"), data);
    ASSERT_EQ(0u, Store(Local("a.bin"), u"\\a.bin"));
    for (int i = 0; i < 3; ++i) {
        const auto files = MemberFiles(roots[i]);
        ASSERT_EQ(1u, files.size()) << roots[i];
        const auto bytes = ReadBytes(files[0]);
        ASSERT_GE(bytes.size(), kRaidHeaderSize);
        EXPECT_EQ(0, std::memcmp(bytes.data(), kRaidFileMagic, 8));
        tagRAID_HEADER header{};
        CBuf buf;
        buf.Append(bytes.data(), kRaidHeaderSize);
        buf.Seek(0, 0, false);
        ASSERT_EQ(1, ParseRaidHeader(&header, buf));
        EXPECT_EQ(kRaidFileVersion, header.version);
        EXPECT_EQ(data.size(), header.fileSize);
        EXPECT_EQ(2u, header.dataMembers);
        EXPECT_EQ(i == 2 ? 1u : 0u, header.isParity);
        EXPECT_EQ(0x10 + i, header.guid[0]);

    }
    // The cache folder is empty again.
    EXPECT_TRUE(fs::is_empty(dir.Join("cache")));
    ASSERT_EQ(0u, Fetch(u"\\a.bin", Local("back.bin")));
    EXPECT_EQ(data, ReadBytes(Local("back.bin")));
    // The stored time, to the 100 ns of a FILETIME.
    const auto drift = fs::last_write_time(Local("a.bin")) - fs::last_write_time(Local("back.bin"));
    EXPECT_LT(std::chrono::abs(drift), std::chrono::microseconds(1));
}

// A RAID survives the loss of one member file, not of two.
TEST_F(CloudRaidFileSys, LostMemberFiles)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    const auto data = RandomBytes(300000, 2);
    WriteBytes(Local("b.bin"), data);
    ASSERT_EQ(0u, Store(Local("b.bin"), u"\\b.bin"));
    for (int lost = 0; lost < 3; ++lost) {
        SCOPED_TRACE(lost);
        const std::string keep = dir.Join("keep");
        const auto file = MemberFiles(roots[lost])[0];
        fs::copy_file(file, keep, fs::copy_options::overwrite_existing);
        fs::remove(file);
        fs::remove(Local("back.bin"));
        ASSERT_EQ(0u, Fetch(u"\\b.bin", Local("back.bin")));
        EXPECT_EQ(data, ReadBytes(Local("back.bin")));
        fs::copy_file(keep, file);
    }
    // Two lost: the fetch fails and an existing target is left as it was.
    WriteBytes(Local("back.bin"), {'o', 'l', 'd'});
    fs::remove(MemberFiles(roots[0])[0]);
    fs::remove(MemberFiles(roots[1])[0]);
    EXPECT_NE(0u, Fetch(u"\\b.bin", Local("back.bin")));
    EXPECT_EQ((std::vector<char>{'o', 'l', 'd'}), ReadBytes(Local("back.bin")));
    EXPECT_NE(0u, Fetch(u"\\b.bin", Local("none.bin")));
    EXPECT_FALSE(fs::exists(Local("none.bin")));
    EXPECT_EQ(1u, std::distance(fs::directory_iterator(dir.Join("local")), fs::directory_iterator{}) - 1u);
}

// A damaged row marker in the middle of a data member file: rebuilt from parity.
TEST_F(CloudRaidFileSys, DamagedRowRebuiltFromParity)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    const auto data = RandomBytes(200000, 3);
    WriteBytes(Local("c.bin"), data);
    ASSERT_EQ(0u, Store(Local("c.bin"), u"\\c.bin"));
    for (int member = 0; member < 2; ++member) {
        const auto file = MemberFiles(roots[member])[0];
        auto bytes = ReadBytes(file);
        // Past the header, find the third row marker and spoil it.
        size_t at = kRaidHeaderSize;
        int rows = 0;
        for (size_t i = kRaidHeaderSize; i + 4 <= bytes.size(); ++i) {
            uint32_t v;
            std::memcpy(&v, &bytes[i], 4);
            if (v == kRaidRowMarker && ++rows == 3) {
                at = i;
                break;
            }
        }
        ASSERT_EQ(3, rows);
        const auto good = bytes;
        bytes[at] ^= 0x5A;
        bytes[at + 200] ^= 0x33;
        WriteBytes(file, bytes);
        fs::remove(Local("back.bin"));
        ASSERT_EQ(0u, Fetch(u"\\c.bin", Local("back.bin"))) << member;
        EXPECT_EQ(data, ReadBytes(Local("back.bin")));
        WriteBytes(file, good);
    }
}

// One changed byte inside a data member's chunk fails only the content
// check; the member is rebuilt from parity and named in a message. Both
// changed data members together fail the fetch.
struct MessageSink final : IFileSysNotify {
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_MESSAGES; }
    void OnFileSysMessage(uint64_t, int32_t, const WCHAR* text) override { lines += Utf8FromWide(text) + "\n"; }
    std::string lines;
};

TEST_F(CloudRaidFileSys, FlippedChunkByteRebuiltFromParityAndMemberNamed)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    const auto data = RandomBytes(600000, 4);
    WriteBytes(Local("d.bin"), data);
    ASSERT_EQ(0u, Store(Local("d.bin"), u"\\d.bin"));
    struct Case {
        int member;
        size_t offset;   // past the header and the first row's marker and length
    };
    static constexpr Case kCases[] = {{0, 100}, {1, 100}, {0, 70000}, {1, 150000}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "member " << c.member << " at " << c.offset);
        const auto file = MemberFiles(roots[c.member])[0];
        auto bytes = ReadBytes(file);
        const auto good = bytes;
        const size_t at = kRaidHeaderSize + 8 + c.offset;
        ASSERT_LT(at, bytes.size());
        bytes[at] ^= 0x01;
        WriteBytes(file, bytes);
        MessageSink sink;
        raid.SetEventSink(&sink, 0);
        fs::remove(Local("back.bin"));
        EXPECT_EQ(0u, Fetch(u"\\d.bin", Local("back.bin"))) << Utf8FromWide(ErrorText());
        raid.SetEventSink(nullptr, 0);
        EXPECT_EQ(data, ReadBytes(Local("back.bin")));
        EXPECT_NE(std::string::npos, sink.lines.find("Damaged RAID data member " + std::to_string(c.member)))
            << sink.lines;
        WriteBytes(file, good);
    }
    // Both data members changed: no rebuild reads whole.
    std::vector<std::vector<char>> good;
    for (int member = 0; member < 2; ++member) {
        const auto file = MemberFiles(roots[member])[0];
        auto bytes = ReadBytes(file);
        good.push_back(bytes);
        bytes[kRaidHeaderSize + 8 + 100] ^= 0x01;
        WriteBytes(file, bytes);
    }
    WriteBytes(Local("back.bin"), {'o', 'l', 'd'});
    EXPECT_NE(0u, Fetch(u"\\d.bin", Local("back.bin")));
    EXPECT_FALSE(ErrorText().empty());
    EXPECT_EQ((std::vector<char>{'o', 'l', 'd'}), ReadBytes(Local("back.bin")));
}

// The records of a store and a fetch move once through the whole transfer,
// told in the user file's bytes: the split and the members' uploads, the
// members' downloads and the join. Member records come from the workers.
TEST_F(CloudRaidFileSys, ProgressCoversTheMembersTransfers)
{
    struct Sink final : IFileSysNotify {
        uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_PROGRESS; }
        void OnFileSysProgress(const tagFILESYS_PROGRESS* r) override
        {
            std::lock_guard<std::mutex> lock(m);
            records.push_back(*r);
        }
        std::mutex m;
        std::vector<tagFILESYS_PROGRESS> records;
    } sink;
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    raid.SetEventSink(&sink, 5);
    const uint64_t size = 3u << 20;
    WriteBytes(Local("p.bin"), RandomBytes(size, 13));
    for (bool store : {true, false}) {
        SCOPED_TRACE(store);
        sink.records.clear();
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        info.progressContext = 0x77;
        int resume = 0;
        const std::u16string local = WideFromUtf8(Local(store ? "p.bin" : "back"));
        ASSERT_EQ(0u, store ? raid.StoreFile(local.c_str(), u"\\p.bin", &info, &resume, 0)
                            : raid.FetchFile(u"\\p.bin", local.c_str(), &info, &resume, 0));
        ASSERT_GE(sink.records.size(), 3u);
        uint64_t sum = 0, previous = 0;
        bool upper = false, lower = false;
        for (size_t i = 0; i < sink.records.size(); ++i) {
            const auto& r = sink.records[i];
            EXPECT_EQ(5u, r.cookie);
            EXPECT_EQ(0x77u, r.context);
            EXPECT_EQ(size, r.total);
            EXPECT_GE(r.position, previous);
            EXPECT_EQ(r.position - previous, r.delta);
            previous = r.position;
            sum += r.delta;
            if (i + 1 < sink.records.size() && r.position > size / 2) upper = true;
            if (r.position > 0 && r.position < size / 3) lower = true;
        }
        EXPECT_EQ(size, sink.records.back().position);
        EXPECT_EQ(size, sum);
        // The split reads the source in the first 40 %; the uploads follow.
        // A fetch downloads first: the join only writes from 60 % on.
        EXPECT_TRUE(store ? upper : lower);
    }
    raid.SetEventSink(nullptr, 0);
}

TEST_F(CloudRaidFileSys, EmptyFileAndTransferSize)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    WriteBytes(Local("empty"), {});
    ASSERT_EQ(0u, Store(Local("empty"), u"\\empty"));
    for (int i = 0; i < 3; ++i) EXPECT_GT(ReadBytes(MemberFiles(roots[i])[0]).size(), kRaidHeaderSize);
    WriteBytes(Local("back"), {'x'});
    ASSERT_EQ(0u, Fetch(u"\\empty", Local("back")));
    EXPECT_TRUE(ReadBytes(Local("back")).empty());
    ULONGLONG work = 0;
    raid.GetStoreTransferSize(1000, &work, 0);
    EXPECT_EQ(1500u, work);
}

// A new time is stored as one version of that time: every member ends up
// with one member file, whose name and header carry the new time, and the
// read-only mark survives it.
TEST_F(CloudRaidFileSys, ChangeFileTimeLeavesOneVersionOfTheNewTime)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    const auto data = RandomBytes(300000, 5);
    WriteBytes(Local("t.bin"), data);
    ASSERT_EQ(0u, Store(Local("t.bin"), u"\\t.bin"));
    ASSERT_EQ(1, raid.ChangeAttributes(u"\\t.bin", FILE_ATTRIBUTE_READONLY));
    const ULONGLONG ticks = 132224078456789010ull;
    const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_EQ(1, raid.ChangeFileTime(u"\\t.bin", &when));
    for (int i = 0; i < 3; ++i) {
        const auto files = MemberFiles(roots[i]);
        ASSERT_EQ(1u, files.size()) << roots[i];
        const std::u16string name = WideFromUtf8(fs::path(files[0]).filename().string());
        uint32_t piece = 0;
        FILETIME time{};
        uint64_t size = 0;
        size_t start = 0, end = 0;
        ASSERT_EQ(1, ParseRaidFileName(name.c_str(), &piece, &time, &size, &start, &end));
        EXPECT_EQ(when.dwHighDateTime, time.dwHighDateTime);
        EXPECT_EQ(when.dwLowDateTime, time.dwLowDateTime);
        EXPECT_EQ(data.size(), size);
    }
    DWORD attributes = 0;
    EXPECT_EQ(1, raid.QueryFileInfo(u"\\t.bin", nullptr, nullptr, &attributes, nullptr));
    EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(0u, Fetch(u"\\t.bin", Local("back")));
    EXPECT_EQ(data, ReadBytes(Local("back")));
    EXPECT_EQ(0, raid.ChangeFileTime(u"\\missing", &when));
    raid.ChangeAttributes(u"\\t.bin", FILE_ATTRIBUTE_NORMAL);
}

// A new version replaces the old one on every member only after it is
// stored; listing shows user names with the later time.
TEST_F(CloudRaidFileSys, NewVersionListingAndQuery)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    ASSERT_EQ(0u, raid.MakeFolder(u"\\sub"));
    WriteBytes(Local("d.txt.."), RandomBytes(5000, 4));
    ASSERT_EQ(0u, Store(Local("d.txt.."), u"\\sub\\d.txt.."));
    const auto v2 = RandomBytes(7000, 5);
    WriteBytes(Local("d.txt.."), v2);
    fs::last_write_time(Local("d.txt.."), fs::last_write_time(Local("d.txt..")) + std::chrono::hours(1));
    ASSERT_EQ(0u, Store(Local("d.txt.."), u"\\sub\\d.txt.."));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1u, MemberFiles(roots[i] + "/sub").size());

    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, raid.ListFolder(u"\\sub", list, capacity, 1, 0, 0));
    CFileListWalk walk(list, capacity);
    FILE_LIST_ITEM* item = walk.Next();
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(u"d.txt", std::u16string(item->Name()));
    EXPECT_EQ(2, item->trailingDots);
    EXPECT_EQ(7000, static_cast<int64_t>(item->size));   // a packed field: read by value
    EXPECT_EQ(nullptr, walk.Next());
    std::free(list);

    ULONGLONG size = 0;
    FILETIME time{};
    DWORD attributes = 0;
    BYTE precision = 0;
    EXPECT_EQ(1, raid.QueryFileInfo(u"\\sub\\d.txt..", &time, &size, &attributes, &precision));
    EXPECT_EQ(7000u, size);
    EXPECT_EQ(2, raid.QueryFileInfo(u"\\sub", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(2, raid.QueryFileInfo(u"\\", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, raid.QueryFileInfo(u"\\sub\\none", nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(0u, Fetch(u"\\sub\\d.txt..", Local("back")));
    EXPECT_EQ(v2, ReadBytes(Local("back")));

    ASSERT_EQ(0u, raid.RenameFile(u"\\sub\\d.txt..", u"\\sub\\e.txt"));
    EXPECT_EQ(1, raid.QueryFileInfo(u"\\sub\\e.txt", nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(0u, raid.RemoveFile(u"\\sub\\e.txt", 0, 0));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(MemberFiles(roots[i] + "/sub").empty());
    ASSERT_EQ(0u, raid.RemoveFolder(u"\\sub"));
    EXPECT_FALSE(fs::exists(roots[0] + "/sub"));
}

// Every member keeps its table record in its root; the records read back
// equal the member list, the root listing shows the store file once beside
// the user names, and a damaged record is refused with its text.
TEST_F(CloudRaidFileSys, StoreTablesReadBackAndListedOnce)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    ASSERT_EQ(0u, raid.StoreTables());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CRAID_SettingStore::StoreFileSize(kRaidStoreVersion, kRaidTableEntries),
                  fs::file_size(roots[i] + "/_KV_Store.bin"));
    WriteBytes(Local("u.txt"), RandomBytes(100, 1));
    ASSERT_EQ(0u, Store(Local("u.txt"), u"\\u.txt"));

    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, raid.ListFolder(u"\\", list, capacity, 1, 0, 0));
    std::vector<std::u16string> names;
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* item = walk.Next()) names.emplace_back(item->Name());
    std::free(list);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::u16string>{u"_KV_Store.bin", u"u.txt"}), names);

    CRAID_SettingStore tables[3];
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), raid.RunOnAllRaidMembers(2, tables));
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), raid.RunOnAllRaidMembers(3, nullptr));
    ASSERT_EQ(0u, raid.RunOnAllRaidMembers(3, tables));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CSetting_RAID* m = members.GetAt(i);
        EXPECT_EQ(2u, tables[i].dataMembers);
        EXPECT_EQ(m->isParity, tables[i].isParity);
        EXPECT_EQ(0, std::memcmp(m->guid, tables[i].guid, 16));
        ASSERT_EQ(static_cast<uint32_t>(kRaidTableEntries), tables[i].entryCount);
        EXPECT_EQ(0, std::memcmp(m->table, tables[i].table, kRaidTableBytes));
    }
    // One damaged record: that member's stays empty; two: the read fails.
    for (int i : {0, 1}) {
        auto bytes = ReadBytes(roots[i] + "/_KV_Store.bin");
        bytes[100] ^= 1;
        WriteBytes(roots[i] + "/_KV_Store.bin", bytes);
        const DWORD r = raid.RunOnAllRaidMembers(3, tables);
        EXPECT_EQ(nullptr, tables[0].table);
        if (i == 0) {
            EXPECT_EQ(0u, r);
            EXPECT_NE(nullptr, tables[1].table);
        } else {
            EXPECT_NE(0u, r);
            raid.SetLastErrorCode(r);
            EXPECT_EQ(std::u16string(kRaidInvalidTableText), ErrorText());
        }
    }
}

// A store that fails on two members leaves the version before it whole.
TEST_F(CloudRaidFileSys, FailedStoreKeepsPreviousVersion)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    const auto v1 = RandomBytes(9000, 6);
    WriteBytes(Local("f"), v1);
    ASSERT_EQ(0u, Store(Local("f"), u"\\f"));
    FILETIME t1{};
    ASSERT_EQ(1, raid.QueryFileInfo(u"\\f", &t1, nullptr, nullptr, nullptr));
    WriteBytes(Local("f"), RandomBytes(9100, 7));
    fs::last_write_time(Local("f"), fs::last_write_time(Local("f")) + std::chrono::hours(2));
    // Two members cannot take the new version (their folder is a file now).
    for (int i : {0, 2}) {
        fs::rename(roots[i], roots[i] + ".away");
        WriteBytes(roots[i], {'x'});
    }
    EXPECT_NE(0u, Store(Local("f"), u"\\f"));
    for (int i : {0, 2}) {
        fs::remove(roots[i]);
        fs::rename(roots[i] + ".away", roots[i]);
    }
    // The one member that took it gives its member file up again and
    // keeps the old version; the previous one is still the file.
    EXPECT_EQ(1u, MemberFiles(roots[1]).size());
    // A member file of a newer version that a killed store left on one
    // member: fewer members hold it than can read it, so it is neither
    // listed nor queried.
    const FILETIME later{t1.dwLowDateTime, t1.dwHighDateTime + 1};
    const uint64_t laterSize = 9100;
    std::u16string stray;
    ASSERT_EQ(1, BuildRaidFileName(u"f", 0, &later, &laterSize, stray));
    WriteBytes(roots[1] + "/" + Utf8FromWide(stray), RandomBytes(3000, 8));
    FILETIME now{};
    ULONGLONG size = 0;
    ASSERT_EQ(1, raid.QueryFileInfo(u"\\f", &now, &size, nullptr, nullptr));
    EXPECT_EQ(t1.dwLowDateTime, now.dwLowDateTime);
    EXPECT_EQ(v1.size(), size);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, raid.ListFolder(u"\\", list, capacity, 1, 0, 0));
    CFileListWalk walk(list, capacity);
    FILE_LIST_ITEM* item = walk.Next();
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(static_cast<int64_t>(v1.size()), static_cast<int64_t>(item->size));
    EXPECT_EQ(nullptr, walk.Next());
    std::free(list);
    ASSERT_EQ(0u, Fetch(u"\\f", Local("newest")));
    EXPECT_EQ(v1, ReadBytes(Local("newest")));
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.modified = t1;
    info.storedSize = v1.size();
    int resume = 0;
    ASSERT_EQ(0u, raid.FetchFile(u"\\f", WideFromUtf8(Local("back")).c_str(), &info, &resume, 1));
    EXPECT_EQ(v1, ReadBytes(Local("back")));
}

// A process killed in the middle of storing a new version: the previous one
// still fetches.
TEST_F(CloudRaidFileSys, KilledStoreKeepsPreviousVersion)
{
    const auto v1 = RandomBytes(20000, 8);
    WriteBytes(Local("k"), v1);
    {
        CSyncFileSys_RAID first;
        ASSERT_EQ(1, first.LoadSettings(&settings));
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        int resume = 0;
        ASSERT_EQ(0u, first.StoreFile(WideFromUtf8(Local("k")).c_str(), u"\\k", &info, &resume, 1));
    }
    const auto block = RandomBytes(1 << 20, 9);
    {
        std::ofstream out(Local("k"), std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 64; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    fs::last_write_time(Local("k"), fs::last_write_time(Local("k")) + std::chrono::hours(3));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSyncFileSys_RAID second;
        if (second.LoadSettings(&settings)) {
            tagTRANSFER_INFO info;
            InitTransferInfo(&info);
            int resume = 0;
            second.StoreFile(WideFromUtf8(Local("k")).c_str(), u"\\k", &info, &resume, 1);
        }
        _exit(0);
    }
    // Killed once the new version's member files are being written (in the
    // cache folder, or already on a member).
    bool writing = false;
    for (int i = 0; i < 20000 && !writing; ++i) {
        for (auto& e : fs::directory_iterator(dir.Join("cache")))
            if (e.is_regular_file() && e.file_size() > (4u << 20)) writing = true;
        for (const auto& root : roots)
            if (MemberFiles(root).size() > 1) writing = true;
        if (!writing) usleep(500);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(writing);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the store ended before it was killed";

    ASSERT_EQ(1, raid.LoadSettings(&settings));
    ULONGLONG size = 0;
    ASSERT_EQ(1, raid.QueryFileInfo(u"\\k", nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(v1.size(), size);
    ASSERT_EQ(0u, Fetch(u"\\k", Local("back")));
    EXPECT_EQ(v1, ReadBytes(Local("back")));
}

TEST_F(CloudRaidFileSys, ChangedMemberListRefusedWithoutWorkers)
{
    BYTE digest[16];
    members.CalcDigest(digest);
    digest[0] ^= 1;
    settings.SetBase64Data("MD5", digest, 16);
    EXPECT_EQ(0, raid.LoadSettings(&settings));
    EXPECT_EQ(0, raid.WorkerCount());
    EXPECT_EQ(std::u16string(kRaidSettingChangedText), ErrorText());
}

// Rebuild states of the three members (two data members and the parity):
// the RAID connects only when the members to rewrite can be made from the
// others (a new RAID's members are all new and hold nothing).
TEST_F(CloudRaidFileSys, AMemberListThatWouldLeaveFilesUnreadableIsRefused)
{
    const struct {
        uint32_t states[3];
        bool refused;
    } cases[] = {
        {{0, 0, 0}, false},
        {{RAID_REBUILD_NEW, RAID_REBUILD_NEW, RAID_REBUILD_NEW}, false},
        {{RAID_REBUILD_TABLE, 0, 0}, false},
        {{0, 1, 0}, false},
        {{RAID_REBUILD_TABLE, RAID_REBUILD_TABLE, RAID_REBUILD_TABLE}, true},
        {{0, 1, RAID_REBUILD_TABLE}, true},
        {{RAID_REBUILD_TABLE, RAID_REBUILD_NEW, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.states[0]) + " " + std::to_string(c.states[1]) + " " + std::to_string(c.states[2]));
        for (int i = 0; i < 3; ++i) members.GetAt(i)->rebuild = c.states[i];
        CVykPropertyBag bag;
        bag.CopyFrom(settings);
        ASSERT_EQ(1, members.Save(bag));
        CSyncFileSys_RAID fs;
        fs.SetErrorTable(&errors);
        EXPECT_EQ(c.refused ? 0 : 1, fs.LoadSettings(&bag));
        WCHAR text[600] = {};
        fs.FormatErrorMessage(fs.GetLastErrorCode(), text, 600);
        EXPECT_EQ(c.refused, std::u16string(text).find(u"leaves the stored files unreadable") != std::u16string::npos)
            << Utf8FromWide(text);
        fs.Disconnect();
    }
    for (const std::string& root : roots) EXPECT_TRUE(fs::is_empty(root)) << root;
}

// Members of a kind the program registered get their back-end from its
// factory; the RAID lists subtrees in one call only when every member does.
TEST_F(CloudRaidFileSys, RegisteredKindsAreMembersAndDecideSubtreeListing)
{
    SetRaidMemberFactory(&kStubFactory);
    const struct {
        DWORD kinds[3];
        int answers[3];
        int want;
    } cases[] = {
        {{0x80, 0x80, 0x80}, {1, 1, 1}, 1},
        {{0x80, 0x80, 0x80}, {1, 2, 1}, 2},
        {{0x80, 0x80, 0x80}, {1, 2, 0}, 0},
        {{0x80, 0, 0x80}, {1, 1, 1}, 0},   // a local folder lists folder by folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        for (int i = 0; i < 3; ++i) {
            members.GetAt(i)->sideType = c.kinds[i];
            members.GetAt(i)->targetSettings.SetInt("testAnswer", c.answers[i]);
        }
        CVykPropertyBag bag;
        members.Save(bag);
        bag.SetString("strCacheDir", WideFromUtf8(dir.Join("cache") + "/").c_str());
        g_prepared = 0;
        ASSERT_EQ(1, raid.LoadSettings(&bag)) << Utf8FromWide(ErrorText());
        EXPECT_EQ(c.kinds[1] ? 3 : 2, g_prepared.load());
        EXPECT_EQ(c.want, raid.CanListRecursively(-1, -1, 1));
    }
    const auto data = RandomBytes(100000, 12);
    WriteBytes(Local("r.bin"), data);
    ASSERT_EQ(0u, Store(Local("r.bin"), u"\\r.bin"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1u, MemberFiles(roots[i]).size());
    fs::remove(MemberFiles(roots[0])[0]);
    ASSERT_EQ(0u, Fetch(u"\\r.bin", Local("back")));
    EXPECT_EQ(data, ReadBytes(Local("back")));
    raid.Disconnect();
    SetRaidMemberFactory(nullptr);
}

// Without a registered back-end a remote kind is refused by name; a kind
// that can be no member at all (a zip archive, another RAID) by its code.
TEST_F(CloudRaidFileSys, MemberOfMissingKindRefused)
{
    SetRaidMemberFactory(nullptr);
    const struct {
        DWORD kind;
        const char16_t* text;
    } cases[] = {
        {0x80, u"AmazonS3 members are not available in this build."},
        {0x40, u"SFTP members are not available in this build."},
        {0x20, u"A side of type 0x00000020 cannot be a RAID member."},
        {0x10000, u"A side of type 0x00010000 cannot be a RAID member."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        CRaidMemberList other;
        auto* m = new CSetting_RAID;
        m->guid[0] = 1;
        m->sideType = c.kind;
        other.Append(m);
        ASSERT_EQ(1, other.BuildTables(0));
        CVykPropertyBag bag;
        other.Save(bag);
        EXPECT_EQ(0, raid.LoadSettings(&bag));
        EXPECT_EQ(std::u16string(c.text), ErrorText());
    }
}

// One data member on the smbd share works like a local one.
class CloudRaidShareMember : public CloudRaidFileSys {
protected:
    static constexpr char kPassword[] = "Raid-Share-3";
    static void SetUpTestSuite() { server = new SmbServer(kPassword); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void ShareMember(CSetting_RAID& m) override
    {
        ASSERT_TRUE(server->Error().empty()) << server->Error();
        m.sideType = 0x400;
        m.targetSettings.SetString("szNetResource", server->SharePath().c_str());
        m.targetSettings.SetString("szNetUser", WideFromUtf8(server->User()).c_str());
        m.targetSettings.SetProtectedString("szNetPassword", WideFromUtf8(kPassword).c_str());
        m.targetSettings.SetString("strRootDir", server->SharePath().c_str());
        roots[1] = server->ShareFolder();
    }
    static SmbServer* server;
};
SmbServer* CloudRaidShareMember::server = nullptr;

TEST_F(CloudRaidShareMember, StoresFetchesAndSurvivesLoss)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings)) << Utf8FromWide(ErrorText());
    const auto data = RandomBytes(1 << 20, 9);
    WriteBytes(Local("s.bin"), data);
    ASSERT_EQ(0u, Store(Local("s.bin"), u"\\s.bin"));
    ASSERT_EQ(1u, MemberFiles(roots[1]).size());
    ASSERT_EQ(0u, Fetch(u"\\s.bin", Local("back.bin")));
    EXPECT_EQ(data, ReadBytes(Local("back.bin")));
    fs::remove(MemberFiles(roots[1])[0]);
    fs::remove(Local("back.bin"));
    ASSERT_EQ(0u, Fetch(u"\\s.bin", Local("back.bin")));
    EXPECT_EQ(data, ReadBytes(Local("back.bin")));
}

} // namespace

namespace {

// Every file below root: its path inside root and its bytes.
std::map<std::string, std::vector<char>> TreeBytes(const std::string& root)
{
    std::map<std::string, std::vector<char>> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : "")] =
            e.is_regular_file() ? ReadBytes(e.path().string()) : std::vector<char>{};
    return out;
}

void EmptyFolder(const std::string& root)
{
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
}

} // namespace

// The member rebuild: an emptied data or parity member gets back exactly
// the member files, folders and store file it had (the XOR of the others
// is the same bytes); a second rebuild finds nothing to do; with two
// members lost a file cannot be rebuilt and the rebuild says so.
TEST_F(CloudRaidFileSys, MemberRebuildPutsBackTheSameMemberFiles)
{
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    ASSERT_EQ(0u, raid.StoreTables());
    ASSERT_EQ(0u, raid.MakeFolder(u"\\sub"));
    ASSERT_EQ(0u, raid.MakeFolder(u"\\sub\\deeper"));
    const std::vector<std::pair<std::u16string, size_t>> files = {
        {u"\\empty.bin", 0}, {u"\\small #%.txt", 10}, {u"\\sub\\rows.bin", 300000},
        {u"\\sub\\deeper\\big.bin", (1u << 20) + 7}, {u"\\sub\\Case.txt", 5}, {u"\\sub\\case.txt", 6}};
    unsigned seed = 3;
    for (const auto& [name, size] : files) {
        WriteBytes(Local("f"), RandomBytes(size, ++seed));
        fs::last_write_time(Local("f"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        ASSERT_EQ(0u, Store(Local("f"), name.c_str())) << Utf8FromWide(name);
    }

    // The listings of every member, by side number, in user names.
    std::map<int, std::vector<std::u16string>> listed;
    ASSERT_EQ(0u, raid.EnumMembers(u"\\sub\\", [&](int side, BYTE* list, int32_t capacity, DWORD result) {
        EXPECT_EQ(0u, result);
        CFileListWalk walk(list, capacity);
        while (FILE_LIST_ITEM* item = walk.Next()) {
            listed[side].emplace_back(item->Name());
            if (!item->folder && std::u16string(item->Name()) == u"rows.bin") {
                // Copies: the record is packed, a reference to its field would be misaligned.
                const int64_t userSize = item->secondSize, memberSize = item->size;
                EXPECT_EQ(300000, userSize);   // the user size; size is the member file's
                EXPECT_LT(memberSize, 300000);
            }
        }
    }));
    ASSERT_EQ(3u, listed.size());
    for (int side = 3; side < 6; ++side)
        EXPECT_EQ((std::vector<std::u16string>{u"deeper", u"Case.txt", u"case.txt", u"rows.bin"}), listed[side]) << side;

    for (int lost : {0, 2}) {
        SCOPED_TRACE(lost);
        const auto before = TreeBytes(roots[lost]);
        EmptyFolder(roots[lost]);
        tagRAID_REBUILD_RESULT result;
        std::vector<std::pair<uint64_t, uint64_t>> progress;
        ASSERT_EQ(0u, raid.RebuildMembers(1u << lost, &result, [&](uint64_t done, uint64_t total) {
            progress.emplace_back(done, total);
        }));
        // From nothing to the files' whole size, one step a file.
        ASSERT_EQ(files.size() + 1, progress.size());
        EXPECT_EQ(0u, progress.front().first);
        EXPECT_EQ(300000u + (1u << 20) + 7 + 10 + 5 + 6, progress.back().first);
        EXPECT_EQ(progress.back().first, progress.back().second);
        EXPECT_EQ(files.size(), result.files);
        EXPECT_EQ(2u, result.folders);
        EXPECT_EQ(0u, result.failed);
        EXPECT_TRUE(before == TreeBytes(roots[lost]));
        EXPECT_TRUE(fs::is_empty(dir.Join("cache")));
        ASSERT_EQ(0u, raid.RebuildMembers(1u << lost, &result));
        EXPECT_EQ(0u, result.files + result.folders + result.failed);
    }
    // The rebuilt member stands in for another lost one.
    EmptyFolder(roots[1]);
    ASSERT_EQ(0u, Fetch(u"\\sub\\deeper\\big.bin", Local("back")));
    EXPECT_EQ(RandomBytes((1u << 20) + 7, 7), ReadBytes(Local("back")));
    // Two members without the files: nothing can be put back.
    EmptyFolder(roots[0]);
    tagRAID_REBUILD_RESULT result;
    EXPECT_NE(0u, raid.RebuildMembers(1u << 0 | 1u << 1, &result));
    EXPECT_EQ(0u, result.files);
}

// A member's entry: status and secondary status side by side, and which
// statuses count as still open.
TEST(CloudRaidEntries, StatusesAndOpenAnswers)
{
    tagEXTRA_RECORD e{};
    ResetExtraRecord(&e);
    EXPECT_EQ(RAID_JOB_QUEUED, GetRaidEntryStatus(&e, false));
    SetRaidEntryStatus(&e, false, RAID_STATUS_TO_DO);
    SetRaidEntryStatus(&e, true, 5);
    EXPECT_EQ(RAID_STATUS_TO_DO, GetRaidEntryStatus(&e, false));
    EXPECT_EQ(5u, GetRaidEntryStatus(&e, true));
    const std::pair<int32_t, bool> cases[] = {{0, false}, {-1, false}, {-7, false}, {-8, false}, {-11, false},
                                              {-12, false}, {1, true}, {-2, true}, {5, true}, {-9, true}};
    for (const auto& [status, open] : cases) EXPECT_EQ(open, IsRaidStatusOpen(static_cast<DWORD>(status))) << status;
}

// Messages name members by their whole position, also from member 10 on.
TEST(CloudRaidMessages, MemberNumbersFromTenOn)
{
    struct Sink : IFileSysNotify {
        uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_MESSAGES; }
        void OnFileSysMessage(uint64_t, int32_t, const WCHAR* text) override { lines.emplace_back(text); }
        std::vector<std::u16string> lines;
    } sink;
    TempDir dir;
    CRaidMemberList members;
    for (int i = 0; i < 12; ++i) {
        auto* m = new CSetting_RAID;
        m->guid[0] = static_cast<BYTE>(i + 1);
        m->isParity = i == 11;
        m->targetSettings.SetString("strRootDir", WideFromUtf8(dir.Join("m" + std::to_string(i))).c_str());
        fs::create_directories(dir.Join("m" + std::to_string(i)));
        members.Append(m);
    }
    ASSERT_EQ(1, members.BuildTables(0));
    CVykPropertyBag settings;
    members.Save(settings);
    CSyncFileSys_RAID raid;
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    raid.SetEventSink(&sink, 1);
    raid.OnMemberMessage(3, 2, u"three");
    raid.OnMemberMessage(10, 2, u"ten");
    raid.OnMemberMessage(11, 2, u"eleven");
    raid.SetEventSink(nullptr, 0);
    ASSERT_EQ(3u, sink.lines.size());
    EXPECT_EQ(0u, sink.lines[0].rfind(u"R3(", 0));
    EXPECT_EQ(0u, sink.lines[1].rfind(u"R10(", 0));
    EXPECT_EQ(0u, sink.lines[2].rfind(u"R11(", 0));
    EXPECT_NE(std::u16string::npos, sink.lines[1].find(u")-ten"));
}

// A member folder holding a link to a folder outside it: nothing is stored,
// made or removed through the link on any member, and what it leads to
// keeps its files.
TEST_F(CloudRaidFileSys, WritesIntoAMemberFolderNeverGoThroughALink)
{
    TempDir outside;
    WriteBytes(outside.Join("keep #1.txt"), RandomBytes(100, 3));
    for (const std::string& root : roots) {
        fs::create_directories(root + "/real");
        fs::create_symlink(outside.Path(), root + "/d");
    }
    ASSERT_EQ(1, raid.LoadSettings(&settings));
    WriteBytes(Local("a.bin"), RandomBytes(5000, 2));
    EXPECT_NE(0u, Store(Local("a.bin"), u"\\d\\a 100%.bin"));
    EXPECT_NE(0u, raid.MakeFolder(u"\\d\\sub"));
    EXPECT_NE(0u, raid.WriteFileData(u"\\d\\w.txt", "w", 1, 1));
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(outside.Path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"keep #1.txt"}, names);
    // The member folders' own folders take the same writes.
    EXPECT_EQ(0u, Store(Local("a.bin"), u"\\real\\a 100%.bin"));
    ASSERT_EQ(0u, Fetch(u"\\real\\a 100%.bin", Local("back.bin")));
    EXPECT_EQ(ReadBytes(Local("a.bin")), ReadBytes(Local("back.bin")));
}
