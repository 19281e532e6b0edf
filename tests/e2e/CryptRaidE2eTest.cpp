// Encrypted folders with encrypted names, run by the service program: a
// tree with empty files goes up into the encrypted side and comes back
// down into an empty folder equal to what went up.
#include <gtest/gtest.h>

#include <filesystem>

#include "E2eProject.h"
#include "foundation/SafeText.h"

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

} // namespace
