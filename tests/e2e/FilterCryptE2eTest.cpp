// A task made with the Filter and Encryption pages' own save routines
// ("*.txt;" only; contents and names encrypted on Folder2 with a long
// remembered password) run by the service program: only the typed types
// go over, encrypted; the encrypted side decrypts back to the sources
// byte for byte, by a task and by the file decryptor with the whole
// password; a rerun moves nothing; a run killed half-way ends equal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "E2eProject.h"
#include "filesys/CryptFile.h"
#include "platform/codepage.h"
#include "settingsui/EncryptionPageRules.h"
#include "settingsui/FilterPageRules.h"

namespace {

// 40 characters, awkward ones among them.
const std::u16string kLongPassword = u"forty characters: %#&'\u00e9\u20ac and then some more!";

void FilterCryptOnTypes(tagSYNC_ITEM& t, const char16_t* types)
{
    tagFILTER_FORM f = LoadFilterSection(t);
    f.types = types;
    FilterTypesChanged(f);
    ASSERT_EQ(1, SaveFilterSection(t, f));
}

// The Encryption page: side 2 (1 for the way back), names too, remembered.
void FilterCryptOnSide(tagSYNC_ITEM& t, int side)
{
    tagENCRYPT_FORM e = LoadEncryptionSection(t);
    EncryptionModeClicked(t, e, side);
    e.hint = u"the long one";
    e.password = e.confirm = kLongPassword;
    e.remember = true;
    e.encryptName = true;
    ASSERT_EQ(1, SaveEncryptionSection(t, e));
}

// Up into an encrypted side 2 with "*.txt;", or back down from side 1 with
// every type.
tagSYNC_ITEM& AddFilteredEncrypted(E2eProject& p, const E2eScratch& s, const char* from, const char* to, int side)
{
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(s.Path(from)), LocalSide(s.Path(to)));
    if (side == 2) FilterCryptOnTypes(t, u"*.txt;");
    FilterCryptOnSide(t, side);
    return t;
}

bool FilterCryptIsTxt(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0; }

// The files of a tree that a "*.txt;" filter takes.
E2eTree FilterCryptTxtFiles(const E2eTree& tree)
{
    E2eTree out;
    for (const auto& [path, e] : tree)
        if (e.type == 'f' && FilterCryptIsTxt(path)) out.emplace(path, e);
    return out;
}

E2eTree FilterCryptFilesOnly(const E2eTree& tree)
{
    E2eTree out;
    for (const auto& [path, e] : tree)
        if (e.type == 'f') out.emplace(path, e);
    return out;
}

std::vector<E2eFile> FilterCryptFiles()
{
    std::vector<E2eFile> files = AwkwardFiles();
    files.push_back({"100%.txt", "percent\n"});
    files.push_back({"Sub #1/a#b.txt", "hash\n"});
    files.push_back({"Sub #1/cafe\xcc\x81.txt", "nfd\n"});
    files.push_back({"Sub #1/skip.doc", "not a text\n"});
    files.push_back({"deep/er/note.txt", std::string(700000, 'n')});
    files.push_back({"deep/er/image.bin", std::string(5000, 'b')});
    return files;
}

std::string FilterCryptReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}   // namespace

TEST(FilterCryptE2e, OnlyTheTypedTypesGoOverEncryptedAndDecryptBack)
{
    E2eScratch s;
    MakeTree(s.Path("one"), FilterCryptFiles());
    const E2eTree source = Snapshot(s.Path("one"));
    const E2eTree wanted = FilterCryptTxtFiles(source);
    ASSERT_LT(5u, wanted.size());
    ASSERT_LT(wanted.size(), FilterCryptFilesOnly(source).size()) << "the tree must hold files the filter leaves out";

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& up = AddFilteredEncrypted(p, s, "one", "vault", 2);
    tagSYNC_ITEM& down = AddFilteredEncrypted(p, s, "vault", "back", 1);
    p.Save();

    E2eRun stored = s.Run(p, up);
    ASSERT_EQ(0, stored.exitCode) << stored;
    EXPECT_EQ(0, ReadTaskResult(p.Path(), up.General.dwTaskID).failed);
    EXPECT_TRUE(TreeChanges(source, Snapshot(s.Path("one"))).empty()) << "the source was touched";

    // No plain name and no plain content on the encrypted side.
    std::set<std::string> contents;
    for (const auto& [path, e] : FilterCryptFilesOnly(source)) contents.insert(e.sha256);
    int encrypted = 0;
    std::string sample;
    for (const auto& [path, e] : FilterCryptFilesOnly(Snapshot(s.Path("vault")))) {
        for (const auto& [plain, entry] : FilterCryptFilesOnly(source)) {
            const std::string base = plain.substr(plain.rfind('/') + 1);
            EXPECT_EQ(std::string::npos, path.find(base.substr(0, base.size() - 4))) << path << " shows " << plain;
        }
        EXPECT_FALSE(contents.count(e.sha256)) << path << " is stored in the clear";
        ULONGLONG size = 0;
        WCHAR hint[64] = {};
        DWORD error = 0;
        if (ReadCryptFileHeader(WideFromUtf8(s.Path("vault/" + path)).c_str(), 2, &size, hint, &error) == 1) {
            ++encrypted;
            EXPECT_EQ(u"the long one", std::u16string(hint));
            if (size > 1000) sample = path;
        }
    }
    EXPECT_EQ(wanted.size(), static_cast<size_t>(encrypted)) << "one encrypted file per text file";

    // The file decryptor with the whole 40-character password.
    ASSERT_FALSE(sample.empty());
    CCryptFile reader;
    ASSERT_EQ(1, reader.SetPassword(0, kLongPassword.data(), static_cast<DWORD>(kLongPassword.size() * 2), u"", nullptr, 0));
    ULONGLONG written = 0;
    ASSERT_EQ(1, reader.ReadCryptFile(WideFromUtf8(s.Path("vault/" + sample)).c_str(),
                                      WideFromUtf8(s.Path("plain.out")).c_str(), &written, nullptr, nullptr))
        << "the stored data does not open with the password as typed";
    EXPECT_EQ(std::string(700000, 'n'), FilterCryptReadAll(s.Path("plain.out")));

    // The way back: the text files, byte for byte and with their times.
    std::filesystem::create_directories(s.Path("back"));
    E2eRun restored = s.Run(p, down);
    ASSERT_EQ(0, restored.exitCode) << restored;
    EXPECT_EQ(0, ReadTaskResult(p.Path(), down.General.dwTaskID).failed);
    const auto diff = TreeDifferences(wanted, FilterCryptFilesOnly(Snapshot(s.Path("back"))));
    EXPECT_TRUE(diff.empty()) << JoinLines(diff);

    EXPECT_MOVES_NOTHING(s, p, up, s.Path("one"), s.Path("vault"));
}

TEST(FilterCryptE2e, AKilledFilteredEncryptedRunEndsEqualOnTheRerun)
{
    E2eScratch s;
    std::vector<E2eFile> files = FilterCryptFiles();
    for (int i = 0; i < 300; ++i) {
        files.push_back({"bulk/" + std::to_string(i % 10) + "/t" + std::to_string(i) + ".txt", std::string(60000, char('a' + i % 26))});
        files.push_back({"bulk/" + std::to_string(i % 10) + "/b" + std::to_string(i) + ".dat", std::string(20000, 'z')});
    }
    MakeTree(s.Path("one"), files);
    const E2eTree wanted = FilterCryptTxtFiles(Snapshot(s.Path("one")));

    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& up = AddFilteredEncrypted(p, s, "one", "vault", 2);
    tagSYNC_ITEM& down = AddFilteredEncrypted(p, s, "vault", "back", 1);
    p.Save();

    E2eRun killed = s.RunKilledWhen(p, up, [&] { return CountEntries(s.Path("vault")) > 60; });
    EXPECT_EQ(128 + 9, killed.exitCode) << killed;
    E2eRun again = s.Run(p, up);
    ASSERT_EQ(0, again.exitCode) << again;
    std::filesystem::create_directories(s.Path("back"));
    E2eRun restored = s.Run(p, down);
    ASSERT_EQ(0, restored.exitCode) << restored;
    const auto diff = TreeDifferences(wanted, FilterCryptFilesOnly(Snapshot(s.Path("back"))));
    EXPECT_TRUE(diff.empty()) << JoinLines(diff);
    EXPECT_MOVES_NOTHING(s, p, up, s.Path("vault"));
}

// "Remember Password" off: the saved project holds no password, read back
// the task has none, and the service, which can ask no one, refuses the
// run with a clear error instead of encrypting with an empty password.
TEST(FilterCryptE2e, APasswordNotRememberedIsNotStoredAndTheRunIsRefused)
{
    E2eScratch s;
    MakeTree(s.Path("one"), {{"a.txt", "alpha\n"}, {"Sub #1/b%.txt", "beta\n"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("one")), LocalSide(s.Path("vault")));
    tagENCRYPT_FORM e = LoadEncryptionSection(up);
    EncryptionModeClicked(up, e, 2);
    e.hint = u"not kept";
    e.password = e.confirm = kLongPassword;
    e.remember = false;
    ASSERT_EQ(1, SaveEncryptionSection(up, e));
    p.Save();

    const std::string file = FilterCryptReadAll(p.Path());
    const std::string utf8 = Utf8FromWide(kLongPassword);
    EXPECT_EQ(std::string::npos, file.find(utf8.substr(0, 12)));
    CTaskMngr back;
    ASSERT_EQ(0, back.LoadTaskFile(WideFromUtf8(p.Path()).c_str(), 1));
    const tagSYNC_ITEM* t = back.FindTaskById(up.General.dwTaskID);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0u, t->Encryption.bRememberPassword);
    EXPECT_EQ(u"", std::u16string(t->Encryption.szCryptPassword));

    E2eRun run = s.Run(p, up);
    EXPECT_NE(0, run.exitCode) << run;
    EXPECT_NE(std::string::npos, s.AppLog().find("Invalid password")) << s.AppLog();
    if (std::filesystem::exists(s.Path("vault")))
        EXPECT_EQ(0u, FilterCryptFilesOnly(Snapshot(s.Path("vault"))).size()) << "files went over without their password";
}

// A user's project as File > Save writes it, its task encrypting contents
// and names: the service program's runs save the project back, and each
// next run still finds the task, in its group, with its identity.
TEST(FilterCryptE2e, AUsersProjectKeepsItsEncryptingTaskForEveryNextRun)
{
    E2eScratch s;
    MakeTree(s.Path("one"), FilterCryptFiles());
    E2eProject p(s.Path("TaskList.qmvr"), E2eProjectForm::User);
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("one")), LocalSide(s.Path("vault")));
    FilterCryptOnSide(up, 2);
    p.Save();
    const GUID guid = up.guid;
    const uint32_t id = up.General.dwTaskID;

    const auto taskInProject = [&] {
        CTaskMngr read;
        EXPECT_EQ(0, read.LoadTaskFile(WideFromUtf8(p.Path()).c_str(), 0)) << p.Path();
        const tagSYNC_ITEM* t = read.FindTaskById(id);
        return t && std::memcmp(&t->guid, &guid, sizeof guid) == 0 && read.GetDefaultGroup(0) &&
               !read.GetDefaultGroup(0)->tasks.empty();
    };
    E2eRun first = s.Run(p, up);
    ASSERT_EQ(0, first.exitCode) << first;
    EXPECT_TRUE(taskInProject()) << "the first run's save lost the task";
    const E2eTree stored = FilterCryptFilesOnly(Snapshot(s.Path("vault")));
    EXPECT_EQ(FilterCryptFilesOnly(Snapshot(s.Path("one"))).size(), stored.size());
    // Killed half-way through a changed tree, then run again: complete.
    for (int i = 0; i < 200; ++i)
        std::ofstream(s.Path("one/new " + std::to_string(i) + " %#.txt")) << std::string(50000, char('a' + i % 26));
    E2eRun killed = s.RunKilledWhen(p, up, [&] { return CountEntries(s.Path("vault")) > stored.size() + 20; });
    EXPECT_TRUE(taskInProject()) << "the killed run lost the task";
    E2eRun rerun = s.Run(p, up);
    ASSERT_EQ(0, rerun.exitCode) << rerun;
    EXPECT_EQ(FilterCryptFilesOnly(Snapshot(s.Path("one"))).size(), FilterCryptFilesOnly(Snapshot(s.Path("vault"))).size());
    EXPECT_MOVES_NOTHING(s, p, up, s.Path("one"), s.Path("vault"));
    EXPECT_TRUE(taskInProject()) << "a later run's save lost the task";
}
