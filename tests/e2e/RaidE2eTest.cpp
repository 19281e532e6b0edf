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
#include "platform/codepage.h"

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

TEST(RaidE2e, AByteChangedInADataMemberIsRebuiltFromParityAndTheMemberNamed)
{
    E2eScratch s;
    const std::string one = s.Path("one"), back = s.Path("back");
    // A member file's name carries some 40 characters besides the user's:
    // the 200-character name is too long for the members' folders (its
    // store fails with that error) and is left out here.
    std::vector<E2eFile> files;
    for (const E2eFile& f : AwkwardFiles())
        if (f.path.size() < 200) files.push_back(f);
    MakeTree(one, files);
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

}   // namespace
