#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesys/SyncFileSysBasic.h"
#include "filesys/TempTarget.h"
#include "filesys/VtiCnfName.h"
#include "foundation/Strings.h"

namespace {

class CProbeFileSys final : public CSyncFileSysBasic {
public:
    explicit CProbeFileSys(bool* destroyed) : m_destroyed(destroyed) {}
    ~CProbeFileSys() override { *m_destroyed = true; }
    void Report(uint64_t position) { Progress(0, position, 100, 1); }

private:
    bool* m_destroyed;
};

class CMaskSink final : public IFileSysNotify {
public:
    uint32_t GetFileSysNotifyMask() override
    {
        ++asked;
        return mask;
    }
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override { progress.push_back(*record); }
    void OnFileSysMessage(uint64_t cookie, int32_t level, const WCHAR* text) override
    {
        messages.push_back(std::u16string(text) + u"/" + std::u16string(1, char16_t(u'0' + level)));
        EXPECT_EQ(9u, cookie);
    }
    uint32_t mask = FILESYS_NOTIFY_PROGRESS;
    int asked = 0;
    std::vector<tagFILESYS_PROGRESS> progress;
    std::vector<std::u16string> messages;
};

} // namespace

TEST(SyncFileSys, ReferenceCountDestroysAtTheLastRelease)
{
    bool destroyed = false;
    auto* fs = new CProbeFileSys(&destroyed);
    EXPECT_EQ(2, fs->AddRef());
    EXPECT_EQ(1, fs->Release());
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(0, fs->Release());
    EXPECT_TRUE(destroyed);
}

TEST(SyncFileSys, SinkMaskIsAskedOnEveryEvent)
{
    bool destroyed = false;
    auto* fs = new CProbeFileSys(&destroyed);
    fs->Report(1);   // no sink: dropped silently
    fs->NotifyLog(1, u"dropped");
    CMaskSink sink;
    fs->SetEventSink(&sink, 9);
    EXPECT_EQ(&sink, fs->GetEventSink());
    fs->Report(10);
    sink.mask = FILESYS_NOTIFY_MESSAGES;   // changed during a transfer
    fs->Report(20);
    fs->NotifyLog(2, u"hello");
    fs->NotifyLog(2, nullptr);   // a null text calls nothing
    sink.mask = 0;
    fs->NotifyLog(3, u"unwanted");
    ASSERT_EQ(1u, sink.progress.size());
    EXPECT_EQ(10u, sink.progress[0].position);
    EXPECT_EQ(9u, sink.progress[0].cookie);
    EXPECT_EQ(std::vector<std::u16string>{u"hello/2"}, sink.messages);
    EXPECT_EQ(4, sink.asked);   // not for the null text
    fs->Release();
}

TEST(SyncFileSys, BaseAnswersOfAPlainFileSystem)
{
    bool destroyed = false;
    auto* fs = new CProbeFileSys(&destroyed);
    CWString out;
    EXPECT_EQ(std::u16string(u"/a/b.txt"), fs->GetStoredName(u"/a/b.txt", out, 1, 0));
    EXPECT_EQ(0u, fs->EnumFolder(u"/a", 0, nullptr, nullptr));
    EXPECT_EQ(0, fs->GetServerTimeBias());
    EXPECT_EQ(1, fs->ListHasExactTimes());
    EXPECT_EQ(0, fs->EnableBottomLayer(1));
    fs->Release();
}

TEST(TransferInfo, CopyOwnsItsSliceArray)
{
    tagTRANSFER_INFO a, b;
    InitTransferInfo(&a);
    InitTransferInfo(&b);
    a.size = 12345;
    a.taskId = 3;
    a.sliceCount = 2;
    a.slices = static_cast<tagTRANSFER_SLICE*>(std::malloc(2 * sizeof(tagTRANSFER_SLICE)));
    for (int i = 0; i < 2; ++i) {
        InitTransferSlice(&a.slices[i]);
        a.slices[i].index = i + 1;
        a.slices[i].end = 100 * (i + 1);
        a.slices[i].extra = 77;
    }
    CopyTransferInfo(&b, &a);
    ASSERT_EQ(2, b.sliceCount);
    ASSERT_NE(a.slices, b.slices);
    EXPECT_EQ(12345u, b.size);
    EXPECT_EQ(200u, b.slices[1].end);
    EXPECT_EQ(-1, b.slices[1].extra);   // the trailing value keeps its start
    FreeTransferInfo(&a);
    EXPECT_EQ(2, b.slices[1].index);   // freeing one leaves the other intact
    CopyTransferInfo(&b, &a);   // onto a record with an array: freed first
    EXPECT_EQ(0, b.sliceCount);
    EXPECT_EQ(nullptr, b.slices);
    FreeTransferInfo(&b);
}

TEST(VtiCnfName, CompanionPaths)
{
    struct Case {
        const char16_t* path;
        char16_t separator;
        const char16_t* companion;
    };
    static constexpr Case kCases[] = {
        {u"C:\\web\\index.htm", u'\\', u"C:\\web\\_vti_cnf\\index.htm"},
        {u"docs/a.txt", u'/', u"docs/_vti_cnf/a.txt"},
        {u"a.txt", u'\\', u"_vti_cnf\\a.txt"},
        {u"/srv/site/", u'/', u"/srv/site/_vti_cnf/"},
    };
    for (const Case& c : kCases) {
        C_vti_cnfName name(c.path, c.separator);
        ASSERT_NE(nullptr, name.Get());
        EXPECT_EQ(std::u16string(c.companion), name.Get());
    }
    C_vti_cnfName empty;
    EXPECT_EQ(nullptr, empty.Get());
    EXPECT_EQ(std::u16string(u"x/_vti_cnf\\y"), empty.Build(u"x/y", u'\\'));
}

TEST(TempTarget, NamesBesideTheTargetWithOnePrefix)
{
    EXPECT_EQ(std::u16string(u"/d/e\\~tvx~f.txt"), TempTargetPath(u"/d/e\\f.txt"));
    EXPECT_EQ(1, IsTemporaryName(TempTargetPath(u"/d/f.txt").c_str()));
    EXPECT_EQ(0, IsTemporaryName(u"/d/~tvxf.txt"));
    // A name that would pass 255 bytes with the prefix is hashed instead.
    const std::u16string longName(252, u'n');
    const std::u16string temp = TempTargetPath((u"/d/" + longName).c_str());
    EXPECT_EQ(std::u16string(u"/d/~tvx~").size() + 32, temp.size());
    EXPECT_EQ(1, IsTemporaryName(temp.c_str()));
}
