#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/SyncFileSysBasic.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/wstr.h"
#include "support/TempDir.h"
#include "support/TestText.h"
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
    // Both sides on a file system with exact times.
    EXPECT_EQ(2 * kSecond, engine->GetTimeTolerance());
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
