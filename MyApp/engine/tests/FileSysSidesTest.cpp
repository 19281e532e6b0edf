// The zip and encrypting file systems as the engine's factory builds them.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "RegisteredSides.h"
#include "engine/FileSysSides.h"
#include "engine/Kestranehroniser.h"
#include "filesys/SyncFileSys.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace {

// Side 1 is an existing, empty folder and the run goes from 1 to 2. Side 2 is left for the test to
// fill in before it creates an engine.
struct Task {
    TempDir dir;
    tagSYNC_ITEM task;
    Task()
    {
        task.General.iDirection = DIRECTION_1_TO_2;
        task.iRunDirection = DIRECTION_1_TO_2;
        ::mkdir(dir.Join("one").c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(dir.Join("one")).c_str(), kSideFolderSize);
    }
};

// Releases the engine when the scope ends, also when an ASSERT returns early. The engine works on
// the task it was given a pointer to, so declare this after the task: it is then destroyed first.
struct EngineRef {
    CKestranehroniser* engine;
    explicit EngineRef(tagSYNC_ITEM* task) : engine(new CKestranehroniser(task)) {}
    ~EngineRef() { engine->Release(); }
    CKestranehroniser* operator->() const { return engine; }
};

TEST(FileSysSides, AZipSideIsBuiltOverItsArchiveWithTheArchivesFolderMade)
{
    // Declared first and so destroyed last, after the task and the engine built on it.
    RegisteredSides registered;
    Task t;
    const std::string archive = t.dir.Join("backups/nested/side.zip");
    t.task.General.Side2.dwFileSys = SIDE_ZIP;
    // Neither backups nor nested exists yet, so something between the set-up and the flush has to
    // make them for the archive to be written.
    SafeCopyW(t.task.General.Side2.szFolder, WideFromUtf8(archive).c_str(), kSideFolderSize);
    {
        // The inner scope releases the engine before zipinfo opens the archive from outside.
        EngineRef engine(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
        tagSIDE_CONTEXT* side = engine->GetSideContext(1);
        ASSERT_NE(nullptr, side->pFileSys);
        EXPECT_EQ(FILESYS_ZIP, side->pFileSys->GetFileSysType());
        EXPECT_EQ(FILESYS_ZIP, side->dwKind & 0xFFFF);
        const std::string src = t.dir.Join("one/a.txt");
        WriteFileBytes(src, "alpha", 5);
        int resume = 0;
        // StoreFile reports success as 0, while Flush and the set-up calls report it as 1. The
        // path is one inside the archive: its leading backslash is dropped and the entry is listed
        // as sub/a.txt.
        EXPECT_EQ(0u, side->pFileSys->StoreFile(WideFromUtf8(src).c_str(), u"\\sub\\a.txt", nullptr, &resume, 1));
        EXPECT_EQ(1, side->pFileSys->Flush());
    }
    std::string names;
    EXPECT_EQ(0, RunTool("zipinfo -1 '" + archive + "'", &names));
    EXPECT_EQ("sub/a.txt\n", names);
}

// One run as the run phases make it: the full set-up, the compare, the
// short set-up of the execution, the actions. Succeeded items.
int RunMirror(tagSYNC_ITEM* task)
{
    // The same task goes through several runs, and the return value has to count this one alone.
    task->Statistics.nOK = task->Statistics.nFail = 0;
    EngineRef engine(task);
    // EXPECT is used throughout because the fatal ASSERT macros contain a plain return and do not
    // compile in a function that returns a value.
    EXPECT_EQ(1, engine->InitFileSystems(1)) << U8(task->szLastError);
    EXPECT_EQ(1, engine->ScanAndCompare()) << U8(task->szLastError);
    EXPECT_EQ(1, engine->InitFileSystems(0)) << U8(task->szLastError);
    EXPECT_EQ(1, engine->ExecutePlan(0, nullptr)) << U8(task->szLastError);
    EXPECT_EQ(0, task->Statistics.nFail);
    engine->CloseFileSystems();
    return task->Statistics.nOK;
}

// Two listings in one string: path, type and size of the entries, then a hash per file. Sorting by
// bytes makes the order independent of the locale, and the zero-separated names survive blanks.
// File times are not part of it.
std::string TreeOf(const std::string& folder)
{
    return Shell("cd '" + folder + "' && find . -mindepth 1 -printf '%P %y %s\\n' | LC_ALL=C sort && "
                 "find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum");
}

// The execution's set-up makes the zip side again: over the same archive,
// never over the root inside it.
TEST(FileSysSides, AZipSideTaskMirrorsATreeIntoANewArchiveAndBack)
{
    RegisteredSides registered;
    Task t;
    const std::string one = t.dir.Join("one"), back = t.dir.Join("back");
    const std::string archive = t.dir.Join("new/side.zip");
    ::mkdir(t.dir.Join("one/sub").c_str(), 0700);
    // A percent sign, a blank and a hash in one name show whether some step escapes or cuts names
    // on the way.
    WriteNativeAt(one + "/100% #1.txt", "percent", 1300000001);
    // This name and the next look alike but differ in bytes: one has a composed é (c3 a9), the
    // other an e followed by a combining accent (cc 81). They have to stay two entries.
    WriteNativeAt(one + "/sub/caf\xc3\xa9.txt", "nfc", 1300000000);
    WriteNativeAt(one + "/sub/cafe\xcc\x81.txt", "nfd", 1300000000);
    WriteNativeAt(one + "/Case.txt", "upper", 1400000000);
    t.task.Delete.DeleteMode = DELETE_MIRROR;
    t.task.General.Side2.dwFileSys = SIDE_ZIP;
    SafeCopyW(t.task.General.Side2.szFolder, WideFromUtf8(archive).c_str(), kSideFolderSize);
    EXPECT_EQ(5, RunMirror(&t.task));   // sub and four files
    std::string listing;
    ASSERT_EQ(0, RunTool("unzip -l '" + archive + "'", &listing)) << listing;
    for (const char* name : {"100% #1.txt", "sub/caf\xc3\xa9.txt", "sub/cafe\xcc\x81.txt", "Case.txt"})
        EXPECT_NE(std::string::npos, listing.find(name)) << name << "\n" << listing;
    std::string tested;
    // A second reader tests the entries' data, where the listing above shows names alone.
    EXPECT_EQ(0, RunTool("7z t '" + archive + "'", &tested)) << tested;
    EXPECT_EQ(0, RunMirror(&t.task));   // unchanged: nothing moves

    // Back from the archive into a new folder.
    tagSYNC_ITEM reverse;
    // A fresh task, so the way back starts without state from the first one.
    reverse.General.iDirection = reverse.iRunDirection = DIRECTION_1_TO_2;
    reverse.Delete.DeleteMode = DELETE_MIRROR;
    reverse.General.Side1.dwFileSys = SIDE_ZIP;
    SafeCopyW(reverse.General.Side1.szFolder, WideFromUtf8(archive).c_str(), kSideFolderSize);
    SafeCopyW(reverse.General.Side2.szFolder, WideFromUtf8(back).c_str(), kSideFolderSize);
    // Five again: the folder sub and four files. The folder back did not exist before and is not
    // counted.
    EXPECT_EQ(5, RunMirror(&reverse));
    EXPECT_EQ(TreeOf(one), TreeOf(back));
    EXPECT_EQ(0, RunMirror(&reverse));
}

TEST(FileSysSides, AnEncryptedSideEncryptsWhatIsStoredAndNamesAreAvailable)
{
    RegisteredSides registered;
    Task t;
    SafeCopyW(t.task.General.Side2.szFolder, WideFromUtf8(t.dir.Join("two")).c_str(), kSideFolderSize);
    t.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
    SafeCopyW(t.task.Encryption.szCryptPassword, u"engine pw", 64);
    t.task.Encryption.bEncryptName = 1;
    EngineRef engine(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
    CSyncFileSys* fs = engine->GetSideContext(1)->pFileSys;
    ASSERT_NE(nullptr, fs);
    // The type is tested for one bit instead of for equality, since other bits may be set beside
    // it.
    EXPECT_NE(0u, fs->GetFileSysType() & FILESYS_ENCRYPTED);
    const std::string src = t.dir.Join("one/b.txt");
    const std::string text(5000, 'b');
    WriteFileBytes(src, text.data(), text.size());
    const std::string stored = t.dir.Join("two/b.txt");
    int resume = 0;
    ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), WideFromUtf8(stored).c_str(), nullptr, &resume, 1));
    std::string bytes;
    RunTool("cat '" + stored + "'", &bytes);
    // The source is 5000 times the same letter, so stored plain text would contain a run of 64.
    // Encrypted bytes do not produce such a run by chance in practice.
    EXPECT_EQ(std::string::npos, bytes.find(std::string(64, 'b')));
    const std::string back = t.dir.Join("back.txt");
    // Fetching through the same file system has to undo the encryption, which the byte compare
    // below confirms.
    ASSERT_EQ(0u, fs->FetchFile(WideFromUtf8(stored).c_str(), WideFromUtf8(back).c_str(), nullptr, &resume, 1));
    EXPECT_EQ(0, RunTool("cmp -s '" + src + "' '" + back + "'"));
}

TEST(FileSysSides, AnEncryptedZipSideStoresThroughTheLayerStack)
{
    RegisteredSides registered;
    Task t;
    const std::string archive = t.dir.Join("enc.zip");
    t.task.General.Side2.dwFileSys = SIDE_ZIP;
    SafeCopyW(t.task.General.Side2.szFolder, WideFromUtf8(archive).c_str(), kSideFolderSize);
    t.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
    SafeCopyW(t.task.Encryption.szCryptPassword, u"stack pw", 64);
    const std::string src = t.dir.Join("one/c.txt");
    const std::string text(8000, 'c');
    WriteFileBytes(src, text.data(), text.size());
    {
        EngineRef engine(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
        tagSIDE_CONTEXT* side = engine->GetSideContext(1);
        ASSERT_NE(nullptr, side->pFileSys);
        // With encryption over a zip side, pFileSys is the stack that callers use, and pPrimary is
        // the zip file system beneath it.
        EXPECT_EQ(FILESYS_LAYER_STACK, side->pFileSys->GetFileSysType());
        EXPECT_EQ(FILESYS_ZIP, side->pPrimary->GetFileSysType());
        int resume = 0;
        ASSERT_EQ(0u, side->pFileSys->StoreFile(WideFromUtf8(src).c_str(), u"\\c.txt", nullptr, &resume, 1));
        // The flush goes straight to the zip file system, below the encryption.
        ASSERT_EQ(1, side->pPrimary->Flush());
        const std::string back = t.dir.Join("back.txt");
        ASSERT_EQ(0u, side->pFileSys->FetchFile(u"\\c.txt", WideFromUtf8(back).c_str(), nullptr, &resume, 1));
        EXPECT_EQ(0, RunTool("cmp -s '" + src + "' '" + back + "'"));
    }
    std::string entry;
    RunTool("unzip -p '" + archive + "' c.txt", &entry);
    // Without this check an entry that unzip could not read would give an empty string and pass
    // the search below.
    EXPECT_FALSE(entry.empty());
    EXPECT_EQ(std::string::npos, entry.find(std::string(64, 'c')));   // the entry holds the encrypted file
}

} // namespace
