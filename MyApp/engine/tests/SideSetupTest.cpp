#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "RegisteredSides.h"
#include "engine/FileSysSides.h"
#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/SyncFileSysBasic.h"
#include "foundation/SafeText.h"
#include "foundation/Strings.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/wstr.h"
#include "foundation/MiscHelpers.h"
#include "platform/netshare.h"
#include "platform/time.h"
#include "support/FatVolume.h"
#include "support/SmbServerSuite.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"
#include "tasks/SyncItem.h"

constexpr uint64_t kSecond = 10000000;

// A task between folders of the test's own.
struct LocalTask {
    TempDir dir;
    tagSYNC_ITEM task;

    explicit LocalTask(int direction = DIRECTION_1_TO_2, bool withSide2 = true)
    {
        task.General.iDirection = direction;
        task.iRunDirection = direction;
        ::mkdir(dir.Join("one").c_str(), 0700);
        SetFolder(task.General.Side1, dir.Join("one"));
        if (withSide2) SetFolder(task.General.Side2, dir.Join("two"));
    }
    static void SetFolder(tagSYNC_SIDE& side, const std::string& path)
    {
        SafeCopyW(side.szFolder, WideFromUtf8(path).c_str(), kSideFolderSize);
    }
};

struct EngineRef {
    CKestranehroniser* engine;
    explicit EngineRef(tagSYNC_ITEM* task) : engine(new CKestranehroniser(task)) {}
    ~EngineRef() { engine->Release(); }
    CKestranehroniser* operator->() const { return engine; }
};

static bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(SideSetup, LocalSidesGetTheirRootsAFileSystemEachAndTheTargetRoot)
{
    LocalTask t;
    EngineRef engine(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
    for (int i = 0; i < 2; ++i) {
        tagSIDE_CONTEXT* side = engine->GetSideContext(i);
        ASSERT_NE(nullptr, side->pFileSys);
        EXPECT_EQ(side->pFileSys, side->pPrimary);
        EXPECT_EQ(FILESYS_LOCAL, side->pFileSys->GetFileSysType());
        EXPECT_EQ(WcsLen(side->szPath), static_cast<size_t>(side->iRootLength));
    }
    EXPECT_EQ(WideFromUtf8(t.dir.Join("one/")), engine->GetSideContext(0)->szPath);
    EXPECT_TRUE(IsFolder(t.dir.Join("two")));   // the target's missing root is made
    EXPECT_EQ(engine->GetSideContext(0), engine->GetSource());
    EXPECT_EQ(0u, engine->GetRunError());
    // Both sides on a volume that keeps exact times (the test's folders:
    // ext4, xfs, btrfs or tmpfs): no tolerance beyond its own step.
    const ULONGLONG step = GetVolumeTimeResolution(WideFromUtf8(t.dir.Join("one")).c_str());
    EXPECT_GE(step, 1u);
    EXPECT_LT(step, kSecond);
    EXPECT_EQ(step, engine->GetTimeTolerance());
    EXPECT_EQ(step, engine->GetSideTimeTolerance(0));
    EXPECT_EQ(step, engine->GetSideTimeTolerance(1));
}

TEST(SideSetup, AnEmptySideTwoOpensOnlySideOne)
{
    LocalTask t(DIRECTION_1_TO_2, false);
    EngineRef engine(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
    EXPECT_NE(nullptr, engine->GetSideContext(0)->pFileSys);
    EXPECT_EQ(nullptr, engine->GetSideContext(1)->pFileSys);
}

TEST(SideSetup, TwoToOneRunsFromSideTwoInBothSetUps)
{
    LocalTask t(DIRECTION_2_TO_1);
    ::mkdir(t.dir.Join("two").c_str(), 0700);
    ::rmdir(t.dir.Join("one").c_str());
    EngineRef engine(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
    EXPECT_EQ(engine->GetSideContext(1), engine->GetSource());
    EXPECT_EQ(engine->GetSideContext(0), engine->GetTarget());
    EXPECT_EQ(0, engine->GetDirection());
    EXPECT_EQ(1, engine->IsReversed());
    EXPECT_TRUE(IsFolder(t.dir.Join("one")));
    engine->CloseFileSystems();

    ASSERT_EQ(1, engine->InitFileSystems(0)) << U8(t.task.szLastError);
    EXPECT_EQ(engine->GetSideContext(1), engine->GetSource());
    EXPECT_EQ(1, engine->IsReversed());
}

TEST(SideSetup, KindsWithoutABackEndAndUnknownKindsFailClearly)
{
    struct Case {
        DWORD kind;
        const char16_t* text;
    };
    static constexpr Case kCases[] = {
        {SIDE_SFTP, u"SFTP sides are not available in this build."},
        {SIDE_S3, u"AmazonS3 sides are not available in this build."},
        {SIDE_RAID, u"RAID sides are not available in this build."},
        {0x800000, u"Unknown side type 0x00800000."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.text));
        LocalTask t;
        t.task.General.Side2.dwFileSys = c.kind;
        SafeCopyW(t.task.General.Side2.szFolder, u"/remote/folder", kSideFolderSize);
        EngineRef engine(&t.task);
        EXPECT_EQ(0, engine->InitFileSystems(1));
        EXPECT_EQ(nullptr, engine->GetSideContext(1)->pFileSys);
        EXPECT_NE(nullptr, engine->GetSideContext(0)->pFileSys);
        EXPECT_NE(0u, engine->GetRunError());
        EXPECT_EQ(std::u16string(c.text), std::u16string(t.task.szLastError));
    }
}

TEST(SideSetup, AmazonDriveIsRefusedAtOnce)
{
    LocalTask t;
    t.task.General.Side2.dwFileSys = SIDE_AMAZON_DRIVE;
    EngineRef engine(&t.task);
    EXPECT_EQ(0, engine->InitFileSystems(1));
    EXPECT_EQ(u"No longer supported by Amazon", std::u16string(t.task.szLastError));
}

static int g_prompts;
static int CancelPrompt(tagSYNC_ITEM*, int, WCHAR*, int, WCHAR*, int)
{
    ++g_prompts;
    return IDCANCEL;
}

TEST(SideSetup, ACancelledPasswordPromptEndsTheSetUpWithoutFileSystems)
{
    LocalTask t;
    t.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
    t.task.Encryption.bRememberPassword = 0;
    SetCryptPasswordPrompt(&CancelPrompt);
    g_prompts = 0;
    {
        EngineRef engine(&t.task);
        EXPECT_EQ(0, engine->InitFileSystems(1));
        EXPECT_EQ(1, g_prompts);
        EXPECT_EQ(ENGINE_ERROR_CANCELED, engine->GetRunError());
        EXPECT_EQ(u"Canceled", std::u16string(t.task.szLastError));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(nullptr, engine->GetSideContext(i)->pFileSys);
    }
    // Without a prompt (the service) the missing password fails the run.
    SetCryptPasswordPrompt(nullptr);
    EngineRef engine(&t.task);
    EXPECT_EQ(0, engine->InitFileSystems(1));
    EXPECT_EQ(ENGINE_ERROR_BAD_PASSWORD, engine->GetRunError());
    EXPECT_EQ(u"Decrypt Error: Invalid password.", std::u16string(t.task.szLastError));
    EXPECT_EQ(nullptr, engine->GetSideContext(0)->pFileSys);
}

TEST(SideSetup, EncryptedSidesNeedTheEncryptingLayers)
{
    LocalTask t;
    t.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
    SafeCopyW(t.task.Encryption.szCryptPassword, u"secret", 64);
    EngineRef engine(&t.task);
    EXPECT_EQ(0, engine->InitFileSystems(1));
    EXPECT_EQ(u"Encrypted sides are not available in this build.", std::u16string(t.task.szLastError));
}

namespace {

// A registered back-end: a local folder that cannot keep file times, as an
// FTP server that refuses to set them.
class NoTimesFileSys final : public CSyncFileSysBasic {
public:
    int CanSetFileTime() override { return 0; }
    int LoadSettings(CVykPropertyBag* settings) override
    {
        loadedValue = settings->GetInt("preparedValue");
        return CSyncFileSysBasic::LoadSettings(settings);
    }
    static inline int loadedValue = 0;
    static inline int made = 0;
};

CSyncFileSys* NewNoTimes(const tagSIDE_FACTORY_ARGS&)
{
    ++NoTimesFileSys::made;
    return new NoTimesFileSys();
}

void PrepareNoTimes(CSyncFileSys*, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag* settings)
{
    settings->SetInt("preparedValue", 40 + args.sideIndex);
}

} // namespace

TEST(SideSetup, ARegisteredKindIsBuiltAndItsTimesDecideTheTolerance)
{
    const tagSIDE_KIND_ENTRY entry{SIDE_SFTP, FILESYS_SFTP, u"SFTP", u"Failed to connect to SFTP Server.-%s", 1,
                                   &NewNoTimes, &PrepareNoTimes, nullptr};
    ASSERT_EQ(1, RegisterSideKind(entry));
    LocalTask t;
    t.task.General.Side2.dwFileSys = SIDE_SFTP;
    NoTimesFileSys::made = 0;
    {
        EngineRef engine(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
        EXPECT_EQ(1, NoTimesFileSys::made);
        EXPECT_EQ(41, NoTimesFileSys::loadedValue);
        EXPECT_EQ(FILESYS_SFTP, engine->GetSideContext(1)->dwKind);
        // An FTP-family side that cannot set times: 60 s, the larger of the two.
        EXPECT_EQ(60 * kSecond, engine->GetTimeTolerance());
    }
    UnregisterSideKind(SIDE_SFTP);
    const tagSIDE_KIND_ENTRY* found = nullptr;
    EXPECT_EQ(SIDE_KIND_LOOKUP::NotAvailable, FindSideKind(SIDE_SFTP, &found));
}

namespace {

uint64_t FileTimeValue(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

} // namespace

TEST(SideSetup, AFatSideGetsFourSecondsAndItsTimesComeBackInTwoSecondSteps)
{
    FatVolume fat;
    ASSERT_TRUE(fat.mounted) << "no FAT volume: needs dosfstools and a loop mount or fusefat";
    LocalTask t;
    LocalTask::SetFolder(t.task.General.Side1, fat.mountPoint);
    {
        EngineRef engine(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
        tagSIDE_CONTEXT* side = engine->GetSideContext(0);
        EXPECT_EQ(SIDE_CONTEXT_FAT, side->dwKind & SIDE_CONTEXT_FAT);
        EXPECT_EQ(0u, engine->GetSideContext(1)->dwKind & SIDE_CONTEXT_FAT);
        EXPECT_EQ(4 * kSecond, engine->GetTimeTolerance());
        EXPECT_EQ(4 * kSecond, engine->GetSideTimeTolerance(0));
        EXPECT_LT(engine->GetSideTimeTolerance(1), kSecond) << "the other side keeps its own step";
        EXPECT_EQ(20000000u, GetVolumeTimeResolution(WideFromUtf8(fat.mountPoint).c_str()));

        // Written through the side, read back from the image by mtools.
        const std::u16string file = std::u16string(side->szPath) + u"note.txt";
        ASSERT_EQ(0u, side->pFileSys->WriteFileData(file.c_str(), "on fat\n", 7, 1));
        FILETIME odd;
        SYSTEMTIME when = {2024, 5, 0, 17, 10, 20, 31, 0};
        ASSERT_TRUE(SystemTimeToFileTime(&when, &odd));
        ASSERT_NE(0, side->pFileSys->ChangeFileTime(file.c_str(), &odd));
        FILETIME stored = {};
        BYTE precision = 0;
        ASSERT_NE(0, side->pFileSys->QueryFileTime(file.c_str(), &stored, &precision));
        // FAT keeps even seconds: 10:20:31 comes back as 10:20:30 or 10:20:32.
        const uint64_t a = FileTimeValue(odd), b = FileTimeValue(stored);
        EXPECT_EQ(kSecond, a > b ? a - b : b - a);
        EXPECT_EQ(0, CompareFileTimeTolerance(&odd, &stored, engine->GetTimeTolerance()));
        engine->CloseFileSystems();
    }
    fat.Unmount();
    EXPECT_EQ("on fat\n", fat.Read("note.txt"));
}

static constexpr char kSharePassword[] = "Engine-Share-5";

class ShareSideSetup : public SmbServerSuite<kSharePassword> {};

TEST_F(ShareSideSetup, AShareSideConnectsWithItsStoredCredentials)
{
    ::mkdir((server->ShareFolder() + "/data").c_str(), 0777);
    LocalTask t;
    tagSYNC_SIDE& share = t.task.General.Side1;
    share.dwFileSys = SIDE_SHARE;
    const std::u16string folder = server->SharePath() + u"\\data";
    SafeCopyW(share.szFolder, folder.c_str(), kSideFolderSize);
    share.Property.SetString("szNetResource", server->SharePath().c_str());
    share.Property.SetString("szNetUser", WideFromUtf8(server->User()).c_str());
    share.Property.SetProtectedString("szNetPassword", WideFromUtf8(kSharePassword).c_str());
    {
        EngineRef engine(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
        tagSIDE_CONTEXT* side = engine->GetSideContext(0);
        ASSERT_NE(nullptr, side->pFileSys);
        EXPECT_EQ(FILESYS_NETSHARE, side->pFileSys->GetFileSysType());
        EXPECT_EQ(FILESYS_NETSHARE, side->dwKind);
        EXPECT_EQ(15 * kSecond, engine->GetTimeTolerance());
        const std::u16string file = std::u16string(side->szPath) + u"from-engine.txt";
        EXPECT_EQ(0u, side->pFileSys->WriteFileData(file.c_str(), "via smb", 7, 1));
        engine->CloseFileSystems();
    }
    WNetCancelConnection2W(server->SharePath().c_str(), 0, TRUE);
    EXPECT_EQ(7u, ReadFileBytes(server->ShareFolder() + "/data/from-engine.txt").size());
    EXPECT_EQ("", CommandLinesHolding(kSharePassword));
}

TEST_F(ShareSideSetup, AShareWithAWrongPasswordIsNotReady)
{
    LocalTask t;
    tagSYNC_SIDE& share = t.task.General.Side1;
    share.dwFileSys = SIDE_SHARE;
    SafeCopyW(share.szFolder, server->SharePath().c_str(), kSideFolderSize);
    share.Property.SetString("szNetResource", server->SharePath().c_str());
    share.Property.SetString("szNetUser", WideFromUtf8(server->User()).c_str());
    share.Property.SetProtectedString("szNetPassword", u"not-the-password");
    EngineRef engine(&t.task);
    EXPECT_EQ(0, engine->InitFileSystems(1));
    EXPECT_EQ(nullptr, engine->GetSideContext(0)->pFileSys);
    EXPECT_NE(0u, engine->GetRunError());
}

namespace {

int g_alive = 0;

// Counts its objects, so a test sees every reference given back.
class CountedFileSys : public CSyncFileSysBasic {
public:
    explicit CountedFileSys(DWORD type) : m_type(type) { ++g_alive; }
    ~CountedFileSys() override { --g_alive; }
    DWORD GetFileSysType() override { return m_type; }

private:
    DWORD m_type;
};

// A stack that holds the references it was handed.
class CountedStack final : public CountedFileSys {
public:
    CountedStack(CSyncFileSys* top, CSyncFileSys* bottom) : CountedFileSys(FILESYS_LAYER_STACK), top(top), bottom(bottom) {}
    ~CountedStack() override
    {
        top->Release();
        bottom->Release();
    }
    CSyncFileSys* top;
    CSyncFileSys* bottom;
};

CSyncFileSys* NewCrypt(DWORD, const WCHAR*) { return new CountedFileSys(FILESYS_ENCRYPTED); }
CSyncFileSys* NewStack(CSyncFileSys* top, CSyncFileSys* bottom) { return new CountedStack(top, bottom); }
CSyncFileSys* NewRemote(const tagSIDE_FACTORY_ARGS&) { return new CountedFileSys(FILESYS_SFTP); }

} // namespace

TEST(SideSetup, AnEncryptedRemoteSideGetsTheContentLayerStackedOverIt)
{
    const tagSIDE_LAYER_FACTORY layers{&NewCrypt, &NewStack, nullptr};
    RegisterSideLayers(&layers);
    ASSERT_EQ(1, RegisterSideKind({SIDE_SFTP, FILESYS_SFTP, u"SFTP", nullptr, 1, &NewRemote, nullptr, nullptr}));
    g_alive = 0;
    {
        LocalTask t;
        t.task.General.Side2.dwFileSys = SIDE_SFTP;
        t.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
        SafeCopyW(t.task.Encryption.szCryptPassword, u"secret", 64);
        EngineRef engine(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
        tagSIDE_CONTEXT* side = engine->GetSideContext(1);
        ASSERT_NE(nullptr, side->pFileSys);
        EXPECT_EQ(FILESYS_LAYER_STACK, side->pFileSys->GetFileSysType());
        ASSERT_NE(nullptr, side->pPrimary);
        EXPECT_EQ(FILESYS_SFTP, side->pPrimary->GetFileSysType());
        EXPECT_EQ(side->pPrimary, dynamic_cast<CountedStack*>(side->pFileSys)->bottom);
        EXPECT_EQ(2, engine->GetEncryptedSide());
        EXPECT_EQ(3, g_alive);   // content layer, side, stack

        // The execution's set-up replaces the scan's set without a leak.
        ASSERT_EQ(1, engine->InitFileSystems(0)) << U8(t.task.szLastError);
        EXPECT_EQ(3, g_alive);
    }
    EXPECT_EQ(0, g_alive);
    UnregisterSideKind(SIDE_SFTP);
    RegisterSideLayers(nullptr);
}

TEST(SideSetup, TheBackupTargetIsMadeBeforeExecutionOnly)
{
    LocalTask t;
    t.task.Backup.bBackup = 1;
    LocalTask::SetFolder(t.task.Backup.SideB, t.dir.Join("backup"));
    EngineRef engine(&t.task);
    ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
    ASSERT_NE(nullptr, engine->GetSideContext(2)->pFileSys);
    EXPECT_FALSE(IsFolder(t.dir.Join("backup")));
    ASSERT_EQ(1, engine->InitFileSystems(0)) << U8(t.task.szLastError);
    EXPECT_TRUE(IsFolder(t.dir.Join("backup")));
}

// Versions go below the backup folder or into its archive, never below
// the process's current folder or the machine's root.
TEST(SideSetup, ABackupWithoutAFolderIsRefusedAndAZipBackupIsAnArchive)
{
    LocalTask t;
    t.task.Backup.bBackup = 1;
    {
        EngineRef engine(&t.task);
        EXPECT_EQ(0, engine->InitFileSystems(1));
        EXPECT_EQ("The backup folder is not set.", U8(t.task.szLastError));
    }
    RegisteredSides sides;
    t.task.Backup.bZipBackup = 1;   // the side record still says folder
    LocalTask::SetFolder(t.task.Backup.SideB, t.dir.Join("bk/set.zip"));
    {
        EngineRef engine(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
        tagSIDE_CONTEXT* backup = engine->GetSideContext(2);
        ASSERT_NE(nullptr, backup->pFileSys);
        EXPECT_EQ(FILESYS_ZIP, backup->pFileSys->GetFileSysType() & 0xFFFF);
        const std::string target = U8(engine->GetBackupTarget());
        EXPECT_EQ(0u, target.rfind(t.dir.Join("bk/set"), 0)) << target;
        EXPECT_EQ(".zip", target.substr(target.size() - 4));
    }
}

TEST(SideSetup, EncryptedNamesPutTheNameLayerOverTheEncryptedSide)
{
    RegisteredSides sides;
    {
        LocalTask t;
        t.task.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
        t.task.Encryption.bEncryptName = 1;
        SafeCopyW(t.task.Encryption.szCryptPassword, u"names pw", 64);
        EngineRef engine(&t.task);
        ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(t.task.szLastError);
        tagSIDE_CONTEXT* side = engine->GetSideContext(1);
        ASSERT_NE(nullptr, side->pFileSys);
        EXPECT_NE(0u, side->pFileSys->GetFileSysType() & FILESYS_NAME_LAYER);
        EXPECT_EQ(2u, engine->GetNameEncryptFlags());   // 1 becomes 2; no FAT side
        EXPECT_TRUE(IsFolder(t.dir.Join("two")));        // the name root keeps its plain name

        const std::string source = t.dir.Join("one/plain-name.txt");
        ASSERT_TRUE(WriteFileBytes(source, "secret text", 11));
        const std::u16string stored = std::u16string(side->szPath) + u"plain-name.txt";
        int resume = 0;
        ASSERT_EQ(0u, side->pFileSys->StoreFile(WideFromUtf8(source).c_str(), stored.c_str(), nullptr, &resume, 1));
        std::string listing;
        RunTool("ls -A '" + t.dir.Join("two") + "'", &listing);
        CWString storedName;
        EXPECT_EQ(std::string::npos, listing.find("plain-name"))
            << listing << U8(side->pFileSys->GetStoredName(stored.c_str(), storedName, 1, 0));
        EXPECT_FALSE(listing.empty());
        const std::string back = t.dir.Join("back.txt");
        ASSERT_EQ(0u, side->pFileSys->FetchFile(stored.c_str(), WideFromUtf8(back).c_str(), nullptr, &resume, 1));
        EXPECT_EQ(0, RunTool("cmp -s '" + source + "' '" + back + "'"));
        engine->CloseFileSystems();
    }
}

// Roots that are one folder, or one inside the other, however written
// (through a link, with ".."), are refused before any file system is made
// or any root created; neighbours whose names only begin alike are not.
TEST(SideSetup, IdenticalOrNestedRootsAreRefusedBeforeTheRun)
{
    struct Case {
        const char* what;
        const char* side1;
        const char* side2;   // relative to the scratch folder
        int refused;
    } cases[] = {
        {"the same folder", "A", "A", 1},
        {"the same folder with a trailing separator", "A", "A/", 1},
        {"the same folder through a link", "A", "linkA", 1},
        {"the same folder through ..", "A", "A/sub/..", 1},
        {"side 2 inside side 1", "A", "A/sub", 1},
        {"side 2 inside side 1, not made yet", "A", "A/new/deeper", 1},
        {"side 1 inside side 2", "A/sub", "A", 1},
        {"side 1 inside side 2 through a link", "linkA/sub", "A", 1},
        {"a link into side 1 through ..", "A", "linkSub/../sub", 1},
        {"neighbours", "A", "AB", 0},
        {"side 2 beside side 1", "A/sub", "A/other", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ::mkdir(dir.Join("A").c_str(), 0700);
        ::mkdir(dir.Join("A/sub").c_str(), 0700);
        ::mkdir(dir.Join("AB").c_str(), 0700);
        ASSERT_EQ(0, ::symlink(dir.Join("A").c_str(), dir.Join("linkA").c_str()));
        ASSERT_EQ(0, ::symlink(dir.Join("A/sub").c_str(), dir.Join("linkSub").c_str()));
        tagSYNC_ITEM task;
        task.General.iDirection = task.iRunDirection = DIRECTION_1_TO_2;
        task.Delete.DeleteMode = DELETE_MIRROR;
        LocalTask::SetFolder(task.General.Side1, dir.Join(c.side1));
        LocalTask::SetFolder(task.General.Side2, dir.Join(c.side2));
        EngineRef engine(&task);
        EXPECT_EQ(c.refused ? 0 : 1, engine->InitFileSystems(1));
        if (!c.refused) continue;
        EXPECT_NE(0u, task.dwLastError);
        const std::string error = U8(task.szLastError);
        EXPECT_TRUE(error.find("same folder") != std::string::npos || error.find("inside") != std::string::npos)
            << error;
        EXPECT_EQ(nullptr, engine->GetSideContext(0)->pFileSys);
        EXPECT_FALSE(IsFolder(dir.Join("A/new")));
    }
    // Encrypting in place works on one folder through two file systems.
    TempDir dir;
    tagSYNC_ITEM task;
    LocalTask::SetFolder(task.General.Side1, dir.Path());
    LocalTask::SetFolder(task.General.Side2, dir.Path());
    task.Encryption.dwEncryptOpt = ENCRYPT_IN_PLACE;
    task.Encryption.bRememberPassword = 1;
    SafeCopyW(task.Encryption.szCryptPassword, u"pass", 32);
    EngineRef engine(&task);
    engine->InitFileSystems(1);
    EXPECT_EQ(std::string::npos, U8(task.szLastError).find("same folder"));
}
