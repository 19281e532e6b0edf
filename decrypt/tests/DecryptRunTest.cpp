// The decrypt tool's task as its page leaves it, run by the engine on what
// the service's real encrypted task wrote (content and name encryption,
// awkward names, old times).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DecryptVault.h"
#include "decrypt/DecryptRunFlow.h"
#include "engine/FileSysSides.h"
#include "engine/Kestranehroniser.h"
#include "filesys/CryptFile.h"
#include "filesys/FileTree.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"

namespace {

constexpr const char16_t* kRunPassword = u"pass %#& word";

// The phases the tool's task thread runs; the failed items.
int DecryptRunEngine(tagSYNC_ITEM* task)
{
    CKestranehroniser* engine = new CKestranehroniser(task);
    EXPECT_EQ(1, engine->InitFileSystems(1)) << Utf8FromWide(task->szLastError);
    EXPECT_EQ(1, engine->ScanAndCompare()) << Utf8FromWide(task->szLastError);
    engine->Execute();
    const int failed = static_cast<int>(task->Statistics.nFail);
    engine->Release();
    return failed;
}

struct DecryptRunVault : DecryptVault {
    explicit DecryptRunVault(const std::vector<E2eFile>& files = AwkwardFiles()) : DecryptVault(kRunPassword, files)
    {
        RegisterFileSysSides();
    }
    // The tool's decrypt-mode task on the vault, as its page stores it.
    int Decrypt(const std::string& target, const char16_t* password)
    {
        tagDECRYPT_COMMAND_LINE line;
        line.items = WideFromUtf8(vault + "/");
        tagDECRYPT_ITEMS items;
        std::unique_ptr<tagSYNC_ITEM> task(PrepareDecryptTask(line, &items));
        EXPECT_TRUE(task);
        if (!task) return -1;
        SafeCopyW(task->General.Side2.szFolder, WideFromUtf8(target).c_str(), kSideFolderSize);
        SafeCopyW(task->Encryption.szCryptPassword, password, 64);
        FinishDecryptTask(task.get(), items);
        return DecryptRunEngine(task.get());
    }
};

// A decryption makes the folders its files need: an empty folder of the
// source is not made (into another folder) or is removed (in place) as
// the engine removes emptied folders.
bool DecryptRunEmptyFolder(const std::string& path) { return path == "empty folder"; }

}   // namespace

TEST(DecryptRun, IntoAFolderGivesBackEveryNameByteAndTimeAndLeavesTheVault)
{
    DecryptRunVault v;
    const E2eTree stored = Snapshot(v.vault);
    EXPECT_EQ(0, v.Decrypt(v.s.Path("back"), kRunPassword));
    const auto diff = TreeDifferences(Snapshot(v.one, DecryptRunEmptyFolder), Snapshot(v.s.Path("back")));
    EXPECT_TRUE(diff.empty()) << JoinLines(diff);
    EXPECT_TRUE(TreeChanges(stored, Snapshot(v.vault)).empty()) << JoinLines(TreeChanges(stored, Snapshot(v.vault)));
}

TEST(DecryptRun, AWrongPasswordFailsEachFileAndChangesNothingThenTheRightOneDecryptsInPlace)
{
    DecryptRunVault v;
    const E2eTree stored = Snapshot(v.vault);
    size_t files = 0;
    for (const auto& [path, entry] : stored) files += entry.type == 'f';
    EXPECT_EQ(static_cast<int>(files), v.Decrypt("", u"not the password"));
    const E2eTree after = Snapshot(v.vault);
    EXPECT_EQ(stored.size(), after.size());
    for (const auto& [path, entry] : after) {
        ASSERT_TRUE(stored.count(path)) << path << " appeared";
        EXPECT_EQ(stored.at(path).sha256, entry.sha256) << path;
    }

    EXPECT_EQ(0, v.Decrypt("", kRunPassword));
    // The plain tree in place: no stored name, no temporary folder left.
    const auto diff = TreeDifferences(Snapshot(v.one, DecryptRunEmptyFolder), Snapshot(v.vault));
    EXPECT_TRUE(diff.empty()) << JoinLines(diff);
    for (const auto& [path, entry] : Snapshot(v.vault)) {
        EXPECT_EQ(std::string::npos, path.find("_KE-")) << path;
        EXPECT_EQ(std::string::npos, path.find("_KV-")) << path;
    }
    // An unchanged rerun touches no file (the folders' change times move:
    // the rerun's look for encrypted names writes and removes nothing the
    // tree keeps).
    const E2eTree done = Snapshot(v.vault);
    v.Decrypt("", kRunPassword);
    std::vector<std::string> touched;
    for (const std::string& line : TreeChanges(done, Snapshot(v.vault)))
        if (line.rfind("changed change-time '", 0) != 0 || done.at(line.substr(21, line.size() - 22)).type != 'd')
            touched.push_back(line);
    EXPECT_TRUE(touched.empty()) << JoinLines(touched);
}

TEST(DecryptRun, AnInPlaceRunKilledHalfWayEndsWithTheWholeTreeOnTheRerun)
{
    DecryptRunVault v(ManyFiles(1200, 32 * 1024));
    // The run in a child process of its own, killed with SIGKILL once a
    // part of the files is back under plain names.
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        v.Decrypt("", kRunPassword);
        _exit(0);
    }
    // Counted without reading the files: asked every moment.
    auto plainFiles = [&] {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(v.vault, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            n += it->is_regular_file(ec) && it->path().filename().string().find("_KE-") == std::string::npos;
        return n;
    };
    while (plainFiles() < 50) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            FAIL() << "the run ended before it was killed: status " << status << ", " << plainFiles() << " plain files";
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_GT(1200u, plainFiles()) << "killed half-way";
    EXPECT_EQ(0, v.Decrypt("", kRunPassword));
    const auto diff = TreeDifferences(Snapshot(v.one), Snapshot(v.vault));
    EXPECT_TRUE(diff.empty()) << JoinLines(diff);
}

TEST(DecryptRun, OnlyTheListedItemsAreEncryptedInPlaceAndDecryptBack)
{
    RegisterFileSysSides();
    E2eScratch s;
    const std::string tree = s.Path("t");
    MakeTree(tree, AwkwardFiles());
    const E2eTree before = Snapshot(tree);
    // As the file manager's launcher gives them: the folder, then the names.
    auto run = [&](int mode) {
        tagDECRYPT_COMMAND_LINE line;
        line.mode = 1;
        line.items = WideFromUtf8(tree + "/;#1 hash.txt;sub %41 folder;");
        tagDECRYPT_ITEMS items;
        std::unique_ptr<tagSYNC_ITEM> task(PrepareDecryptTask(line, &items));
        ASSERT_TRUE(task);
        EXPECT_EQ(u"*.*", std::u16string(task->Filter.szTypes));
        task->Encryption.dwEncryptOpt = static_cast<uint32_t>(mode);
        SafeCopyW(task->Encryption.szCryptPassword, kRunPassword, 64);
        FinishDecryptTask(task.get(), items);
        EXPECT_EQ(0, DecryptRunEngine(task.get()));
    };
    run(ENCRYPT_IN_PLACE);
    for (const auto& [path, entry] : Snapshot(tree)) {
        if (entry.type != 'f') continue;
        const bool listed = path == "#1 hash.txt" || path.rfind("sub %41 folder/", 0) == 0;
        ULONGLONG size = 0;
        DWORD error = 0;
        EXPECT_EQ(listed ? 1 : 0, ReadCryptFileHeader(WideFromUtf8(tree + "/" + path).c_str(), 2, &size, nullptr, &error))
            << path;
        if (!listed) {
            EXPECT_EQ(before.at(path).sha256, entry.sha256) << path;
        }
    }
    run(DECRYPT_IN_PLACE);
    const auto diff = TreeDifferences(before, Snapshot(tree));
    EXPECT_TRUE(diff.empty()) << JoinLines(diff);
}

TEST(DecryptRun, ARememberedRecordOfARemoteKindFailsAtOnceWithAClearError)
{
    RegisterFileSysSides();
    E2eScratch s;
    MakeTree(s.Path("t"), {{"a.txt", "plain"}});
    tagDECRYPT_COMMAND_LINE line;
    line.items = WideFromUtf8(s.Path("t") + "/");
    tagDECRYPT_ITEMS items;
    std::unique_ptr<tagSYNC_ITEM> task(PrepareDecryptTask(line, &items));
    ASSERT_TRUE(task);
    task->General.Side1.dwFileSys = SIDE_SFTP;   // only local folders and shares here
    SafeCopyW(task->Encryption.szCryptPassword, kRunPassword, 64);
    FinishDecryptTask(task.get(), items);
    CKestranehroniser* engine = new CKestranehroniser(task.get());
    EXPECT_EQ(0, engine->InitFileSystems(1));
    engine->Release();
    EXPECT_EQ("SFTP sides are not available in this build.", Utf8FromWide(task->szLastError));
    EXPECT_EQ("plain", [&] { std::ifstream in(s.Path("t/a.txt")); return std::string(std::istreambuf_iterator<char>(in), {}); }());
}
