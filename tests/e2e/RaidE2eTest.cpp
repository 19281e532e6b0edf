// A cloud RAID over three local member folders (two data members and a
// parity member), set up as the desktop stores it, run by the service
// program: a tree goes up, one byte of one data member's file is changed
// on disk, and the tree comes back down whole with that member named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "E2eProject.h"
#include "filesys/CloudRaidFiles.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/SshdServer.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The largest member file below a member's folder: the part of the
// largest user file.
std::string LargestFile(const std::string& root)
{
    std::string best;
    uintmax_t size = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.file_size() <= size) continue;
        size = e.file_size();
        best = e.path().string();
    }
    return best;
}

// The awkward files whose names fit a member's folders (a member file's
// name carries some 40 characters besides the user's: the 200-character
// name is too long there, its store fails with that error), with many
// small files below "many/" when asked.
std::vector<E2eFile> RaidTree(bool many)
{
    std::vector<E2eFile> files;
    for (const E2eFile& f : AwkwardFiles())
        if (f.path.size() < 200) files.push_back(f);
    if (many)
        for (const E2eFile& f : ManyFiles(240, 3000, 6)) files.push_back(E2eFile{"many/" + f.path, f.content, f.mtime, f.mode});
    return files;
}

TEST(RaidE2e, AByteChangedInADataMemberIsRebuiltFromParityAndTheMemberNamed)
{
    E2eScratch s;
    const std::string one = s.Path("one"), back = s.Path("back");
    MakeTree(one, RaidTree(false));
    const std::vector<std::string> members = {s.Path("data0"), s.Path("data1"), s.Path("parity")};
    for (const std::string& m : members) fs::create_directories(m);

    E2eProject p(s.Path("p.qmvr"));
    const E2eSide raid = RaidSide("/tree", members, u"e2e raid password");
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(one), raid);
    tagSYNC_ITEM& down = p.AddTask(E2eMode::Mirror, raid, LocalSide(back));
    p.Save();

    const E2eRun stored = s.Run(p, up);
    ASSERT_EQ(0, stored.exitCode) << stored << s.AppLog() << ReadTaskResult(p.Path(), up.General.dwTaskID).lastErrorText;
    EXPECT_EQ(0, ReadTaskResult(p.Path(), up.General.dwTaskID).failed);
    EXPECT_MOVES_NOTHING(s, p, up, one, members[0], members[1], members[2]);

    // One byte inside the first chunk of data member 0's part of the
    // largest file (past the member header, the row marker and length).
    const std::string part = LargestFile(members[0]);
    ASSERT_FALSE(part.empty());
    std::string bytes = ReadBytes(part);
    const size_t at = kRaidHeaderSize + 8 + 100;
    ASSERT_LT(at, bytes.size()) << part;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    fs::create_directories(back);
    const E2eRun restored = s.Run(p, down);
    ASSERT_EQ(0, restored.exitCode) << restored << s.AppLog() << LastRunErrorTexts(s.Root(), down);
    EXPECT_EQ(0, ReadTaskResult(p.Path(), down.General.dwTaskID).failed);
    // Member files keep no permission bits: content, names and times.
    const auto differences = TreeDifferences(Snapshot(one), Snapshot(back), E2eCompare{.modes = false});
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    const std::string said = "Damaged RAID data member 0";
    EXPECT_NE(std::string::npos, s.AppLog().find(said)) << s.AppLog();
    EXPECT_NE(std::string::npos, LastRunErrorTexts(s.Root(), down).find(said)) << LastRunErrorTexts(s.Root(), down);
    EXPECT_MOVES_NOTHING(s, p, down, back);
}

// The "iRebuild" value of member position of the task's RAID side (side 2)
// as the task file keeps it.
int SavedRebuildState(const E2eProject& p, uint32_t id, int position)
{
    CTaskMngr saved;
    if (saved.LoadTaskFile(WideFromUtf8(p.Path()).c_str(), 1) != 0) return -1;
    const tagSYNC_ITEM* t = saved.FindTaskById(id);
    const CVykPropertyBag* member = t ? t->General.Side2.Property.GetBag(("RAID_" + std::to_string(position)).c_str()) : nullptr;
    return member ? member->GetInt("iRebuild") : -1;
}

void EmptyFolder(const std::string& root)
{
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
}

// Three local members and one on an SFTP server (data members 0 and 1 and
// the SFTP one, the last local folder the parity): a tree goes up; member
// 1 is emptied by hand and marked to be rebuilt, as the RAID page marks a
// replaced member; the member rebuild, killed half-way and run again,
// puts back the very member files it had; its rebuild state ends; with
// member 0 then emptied too the tree still comes back down whole. (Names
// that differ only in case are left out: the engine counts a RAID side as
// folding case and reports such twins instead of storing them.)
TEST(RaidE2e, AMemberEmptiedByHandIsRebuiltFromTheOthers)
{
    SshdServer sshd(SshdServer::Options{});
    ASSERT_EQ("", sshd.Error());
    E2eScratch s;
    const std::string one = s.Path("one"), back = s.Path("back");
    MakeTree(one, RaidTree(true));
    const std::string data0 = s.Path("data0"), data1 = s.Path("data1"), parity = s.Path("parity");
    const std::string remote = sshd.DataFolder() + "/member";
    for (const std::string& m : {data0, data1, parity, remote}) fs::create_directories(m);
    const SshdServer* server = &sshd;
    const E2eSide sftp{SIDE_SFTP, remote, [server, remote](CVykPropertyBag& bag) {
                           bag.SetString("szServer", u"127.0.0.1");
                           bag.SetInt("iPort", int(server->Port()));
                           bag.SetString("szUser", WideFromUtf8(server->User()).c_str());
                           bag.SetProtectedString("szPassword", WideFromUtf8(server->Password()).c_str());
                           bag.SetString("strRootDir", WideFromUtf8(remote).c_str());
                           bag.SetString("Adv.HostKeyFingerprint", WideFromUtf8(server->HostFingerprint()).c_str());
                       }};

    E2eProject p(s.Path("p.qmvr"));
    const E2eSide raid = RaidSide("/tree", {LocalSide(data0), LocalSide(data1), sftp, LocalSide(parity)}, u"e2e rebuild");
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(one), raid);
    tagSYNC_ITEM& down = p.AddTask(E2eMode::Mirror, raid, LocalSide(back));
    p.Save();
    const E2eRun stored = s.Run(p, up);
    ASSERT_EQ(0, stored.exitCode) << stored << s.AppLog() << ReadTaskResult(p.Path(), up.General.dwTaskID).lastErrorText;
    ASSERT_EQ(0, ReadTaskResult(p.Path(), up.General.dwTaskID).failed);

    // Member 1 loses everything; the page marks it to be rebuilt.
    const E2eTree before = Snapshot(data1);
    ASSERT_GT(before.size(), 250u);
    EmptyFolder(data1);
    CVykPropertyBag* member1 = up.General.Side2.Property.GetBag("RAID_1");
    ASSERT_NE(nullptr, member1);
    member1->SetInt("iRebuild", RAID_REBUILD_TABLE);
    p.Save();

    const E2eRun killed = s.RunKilledWhen(p, up, [&] { return CountEntries(data1) > 40; });
    EXPECT_EQ(128 + 9, killed.exitCode) << killed;
    EXPECT_NE(0, SavedRebuildState(p, up.General.dwTaskID, 1));   // not complete: still to do
    const E2eRun rebuilt = s.Run(p, up);
    ASSERT_EQ(0, rebuilt.exitCode) << rebuilt << s.AppLog() << LastRunErrorTexts(s.Root(), up);
    EXPECT_EQ(0, ReadTaskResult(p.Path(), up.General.dwTaskID).failed);
    // The same member files, byte for byte (their own times are new).
    const auto differences = TreeDifferences(before, Snapshot(data1), E2eCompare{.modes = false, .fileTimes = false});
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_NE(std::string::npos, s.AppLog().find("RAID member 1 (")) << s.AppLog();
    EXPECT_EQ(0, SavedRebuildState(p, up.General.dwTaskID, 1));
    up.General.Side2.Property.GetBag("RAID_1")->SetInt("iRebuild", 0);
    p.Save();
    EXPECT_MOVES_NOTHING(s, p, up, one, data0, data1, parity, remote);

    // Member 0 gone now: the rebuilt member stands in with the parity.
    EmptyFolder(data0);
    fs::create_directories(back);
    const E2eRun restored = s.Run(p, down);
    ASSERT_EQ(0, restored.exitCode) << restored << s.AppLog() << LastRunErrorTexts(s.Root(), down);
    EXPECT_EQ(0, ReadTaskResult(p.Path(), down.General.dwTaskID).failed);
    const auto downDifferences = TreeDifferences(Snapshot(one), Snapshot(back), E2eCompare{.modes = false});
    EXPECT_TRUE(downDifferences.empty()) << JoinLines(downDifferences);
    EXPECT_MOVES_NOTHING(s, p, down, back);
}

// A data member added to a RAID that holds files, as the RAID page stores
// the change (its tables made anew for three data members): every run of
// the task is refused with the reason before anything is written, the
// members keep every file as it was (content, inode, time), and with the
// earlier list back the tree comes down whole; that run is killed with
// SIGKILL half-way and run again, and an unchanged rerun moves nothing.
// (Case twins are left out: a RAID side folds case.)
TEST(RaidE2e, AChangeOfTheMembersThatWouldLoseTheStoredFilesIsRefused)
{
    E2eScratch s;
    const std::string one = s.Path("one"), back = s.Path("back");
    MakeTree(one, RaidTree(true));
    const std::vector<std::string> members = {s.Path("data0"), s.Path("data1"), s.Path("parity"), s.Path("data2")};
    for (const std::string& m : members) fs::create_directories(m);
    E2eProject p(s.Path("p.qmvr"));
    const E2eSide raid = RaidSide("/tree", {members[0], members[1], members[2]}, u"e2e member change");
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(one), raid);
    tagSYNC_ITEM& down = p.AddTask(E2eMode::Mirror, raid, LocalSide(back));
    p.Save();
    const E2eRun stored = s.Run(p, up);
    ASSERT_EQ(0, stored.exitCode) << stored << s.AppLog() << ReadTaskResult(p.Path(), up.General.dwTaskID).lastErrorText;
    const E2eTree source = Snapshot(one);
    std::vector<E2eTree> held;
    for (const std::string& m : members) held.push_back(Snapshot(m));

    const E2eSide grown = RaidSideWithMember(raid, LocalSide(members[3]));
    tagSYNC_ITEM& changed = p.AddTask(E2eMode::Mirror, LocalSide(one), grown);
    p.Save();
    WriteFileAt(one + "/100% sure.txt", "changed after the member change\n", {kOldTime.sec + 99, 0});
    for (int run = 0; run < 2; ++run) {
        const E2eRun refused = s.Run(p, changed);
        EXPECT_NE(0, refused.exitCode) << refused;
        const std::string said = ReadTaskResult(p.Path(), changed.General.dwTaskID).lastErrorText + s.AppLog();
        EXPECT_NE(std::string::npos, said.find("leaves the stored files unreadable")) << said;
    }
    for (size_t i = 0; i < members.size(); ++i) {
        const auto changes = TreeChanges(held[i], Snapshot(members[i]));
        EXPECT_TRUE(changes.empty()) << members[i] << ":\n" << JoinLines(changes);
    }

    fs::create_directories(back);
    const E2eRun killed = s.RunKilledWhen(p, down, [&] { return CountEntries(back) > 60; });
    EXPECT_EQ(128 + 9, killed.exitCode) << killed;
    const E2eRun restored = s.Run(p, down);
    ASSERT_EQ(0, restored.exitCode) << restored << s.AppLog() << LastRunErrorTexts(s.Root(), down);
    const auto differences = TreeDifferences(source, Snapshot(back), E2eCompare{.modes = false});
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_MOVES_NOTHING(s, p, down, back);
}

}   // namespace
