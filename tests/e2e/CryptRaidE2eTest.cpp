// Encrypted folders run by the service program: a tree with empty files
// goes up into a side with encrypted names and comes back down equal to
// what went up; a damaged archive of a side encrypted as zip archives is
// refused on the way back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "E2eProject.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"

namespace {

constexpr const char16_t* kPassword = u"e2e crypt password";

// The Encryption page with encrypted contents on side (1 or 2) and
// encrypted names, the password remembered.
void EncryptSide(tagSYNC_ITEM& t, int side)
{
    t.Encryption.dwEncryptOpt = side == 1 ? ENCRYPT_FOLDER1 : ENCRYPT_FOLDER2;
    t.Encryption.bEncryptName = 1;
    t.Encryption.bRememberPassword = 1;
    SafeCopyW(t.Encryption.szCryptPassword, kPassword, 64);
}

TEST(CryptRaidE2e, EmptyFilesUnderEncryptedNamesComeBackEmpty)
{
    E2eScratch s;
    std::vector<E2eFile> files = {
        {"empty.txt", ""},
        {"docs/also empty #%.dat", ""},
        {"docs/report.txt", "a report of some length\n"},
        {"a/b/c.bin", std::string(300000, 'x')},
    };
    MakeTree(s.Path("one"), files);

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("one")), LocalSide(s.Path("vault")));
    EncryptSide(up, 2);
    tagSYNC_ITEM& down = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("vault")), LocalSide(s.Path("back")));
    EncryptSide(down, 1);
    p.Save();

    E2eRun stored = s.Run(p, up);
    ASSERT_EQ(0, stored.exitCode) << stored;
    // Nothing of the plain names and no file of 0 bytes on the encrypted side.
    for (const auto& [path, entry] : Snapshot(s.Path("vault"))) {
        EXPECT_EQ(std::string::npos, path.find("empty")) << path;
        if (entry.type == 'f') EXPECT_LT(0u, entry.size) << path;
    }

    std::filesystem::create_directories(s.Path("back"));
    E2eRun restored = s.Run(p, down);
    ASSERT_EQ(0, restored.exitCode) << restored;
    const E2eTaskResult result = ReadTaskResult(p.Path(), down.General.dwTaskID);
    EXPECT_EQ(0, result.failed) << result.lastErrorText;
    const E2eTree back = Snapshot(s.Path("back"));
    ASSERT_TRUE(back.count("empty.txt"));
    ASSERT_TRUE(back.count("docs/also empty #%.dat"));
    EXPECT_EQ(0u, back.at("empty.txt").size);
    EXPECT_EQ(0u, back.at("docs/also empty #%.dat").size);
    EXPECT_SAME_TREE(s.Path("one"), s.Path("back"));
    EXPECT_MOVES_NOTHING(s, p, up, s.Path("vault"));
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Files encrypted as zip archives, one archive per file: an archive whose
// central directory names its entry otherwise than its local header is
// refused when it is read back, with the error that says so; nothing is
// written for it, the rest comes back, and once mended it comes back too.
TEST(CryptRaidE2e, AnEncryptedZipWhoseHeadersDisagreeIsRefused)
{
    E2eScratch s;
    MakeTree(s.Path("one"), {{"a.txt", "alpha\n"}, {"report #1 100%.txt", "a report of some length\n"},
                             {"b.bin", std::string(70000, 'b')}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("one")), LocalSide(s.Path("vault")));
    EncryptSide(up, 2);
    up.Encryption.bAsZIP = 1;
    tagSYNC_ITEM& down = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("vault")), LocalSide(s.Path("back")));
    EncryptSide(down, 1);
    down.Encryption.bAsZIP = 1;
    p.Save();
    const E2eRun stored = s.Run(p, up);
    ASSERT_EQ(0, stored.exitCode) << stored << s.AppLog() << ReadTaskResult(p.Path(), up.General.dwTaskID).lastErrorText;

    // The largest archive: b.bin's.
    std::string archive;
    uint64_t largest = 0;
    for (const auto& [path, entry] : Snapshot(s.Path("vault")))
        if (entry.type == 'f' && entry.size > largest) {
            largest = entry.size;
            archive = s.Path("vault/" + path);
        }
    ASSERT_FALSE(archive.empty()) << "no archive in the vault";
    const std::string good = ReadBytes(archive);
    ASSERT_GT(good.size(), 30u);
    ASSERT_EQ("PK\x03\x04", good.substr(0, 4));
    // The local header's name, then the same name in the central directory.
    const size_t nameLength = static_cast<unsigned char>(good[26]) | static_cast<unsigned char>(good[27]) << 8;
    const std::string name = good.substr(30, nameLength);
    std::string bad = good;
    const size_t central = bad.rfind(name);
    ASSERT_LT(30u, central) << "a local and a central name";
    bad[central] = static_cast<char>(bad[central] ^ 0x01);
    WriteBytes(archive, bad);

    std::filesystem::create_directories(s.Path("back"));
    E2eRun restored = s.Run(p, down);
    EXPECT_NE(0, restored.exitCode) << restored;
    const E2eTree back = Snapshot(s.Path("back"));
    EXPECT_EQ(1u, back.count("a.txt"));
    EXPECT_EQ(1u, back.count("report #1 100%.txt"));
    EXPECT_EQ(0u, back.count("b.bin"));
    const E2eTaskResult result = ReadTaskResult(p.Path(), down.General.dwTaskID);
    EXPECT_EQ(1, result.failed);
    const std::string said = LastRunErrorTexts(s.Root(), down);
    EXPECT_NE(std::string::npos, said.find("is damaged: its local headers and its central directory disagree")) << said;

    WriteBytes(archive, good);
    restored = s.Run(p, down);
    EXPECT_EQ(0, restored.exitCode) << restored << s.AppLog();
    // Entries keep whole seconds.
    const auto differences =
        TreeDifferences(Snapshot(s.Path("one")), Snapshot(s.Path("back")), E2eCompare{.timeResolutionNs = 1000000000});
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
}

} // namespace
