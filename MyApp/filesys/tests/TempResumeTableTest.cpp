#include <gtest/gtest.h>

#include <string>

#include "filesys/SharedReadWriteFile.h"
#include "platform/codepage.h"
#include "platform/storage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

constexpr DWORD kFetch = 0x80000000u;
constexpr DWORD kStore = 0x90000000u;

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

void Add32(std::string& b, DWORD v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

void AddText(std::string& b, const std::u16string& t)
{
    Add32(b, static_cast<DWORD>(t.size()));
    if (t.empty()) return;
    for (char16_t c : t + u'\0') {
        b.push_back(static_cast<char>(c));
        b.push_back(static_cast<char>(c >> 8));
    }
}

IStorage* CreateStorageFile(const std::string& path)
{
    IStorage* root = nullptr;
    EXPECT_EQ(S_OK, StgCreateDocfile(W(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root));
    return root;
}

IStorage* OpenStorageFile(const std::string& path)
{
    IStorage* root = nullptr;
    EXPECT_EQ(S_OK, StgOpenStorage(W(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root));
    return root;
}

void WriteStream(IStorage* root, const std::string& bytes)
{
    IStream* s = nullptr;
    ASSERT_EQ(S_OK, root->CreateStream(u"VYK_TmpResume", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0, &s));
    ASSERT_EQ(S_OK, s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr));
    s->Release();
}

} // namespace

TEST(TempResumeTable, StagesRunAgainUnlessCompletedAndTheirFileIsThere)
{
    TempDir dir;
    const std::u16string staging = W(dir.Join("staging.tmp")), gone = W(dir.Join("gone.tmp"));
    ASSERT_TRUE(WriteFileBytes(dir.Join("staging.tmp"), "x", 1));
    CSharedReadWriteFileMngr m;
    EXPECT_EQ(0, m.CheckTempResume(staging.c_str(), u"\\remote\\a", kFetch));
    ASSERT_EQ(1, m.AddTempResume(staging.c_str(), u"\\remote\\a", kFetch, 0));
    ASSERT_EQ(1, m.AddTempResume(gone.c_str(), u"\\remote\\b", kFetch, 0));
    EXPECT_EQ(1, m.CheckTempResume(gone.c_str(), u"\\remote\\b", kFetch));   // its file is missing
    // Keys compare paths without case; another stage is another key.
    EXPECT_EQ(0, m.CheckTempResume(staging.c_str(), u"\\remote\\a", kStore));
    struct Case {
        int result;
        int expected;
    };
    // Done: success and the two results that only skipped a detail. A
    // cancelled (-1), unverified (-11), undecryptable (-13, -14) or failed
    // stage runs again.
    for (const Case c : {Case{0, 2}, Case{-7, 2}, Case{-12, 2}, Case{-1, 1}, Case{-8, 1}, Case{-11, 1}, Case{-13, 1},
                         Case{-14, 1}, Case{-2, 1}, Case{112, 1}}) {
        ASSERT_EQ(1, m.AddTempResume(staging.c_str(), u"\\REMOTE\\A", kFetch, static_cast<DWORD>(c.result)));
        EXPECT_EQ(c.expected, m.CheckTempResume(staging.c_str(), u"\\remote\\a", kFetch)) << c.result;
    }
    EXPECT_EQ(2u, m.TempResumeCount());
    m.RemoveTempResume(staging.c_str(), u"\\remote\\A", kFetch);
    EXPECT_EQ(0, m.CheckTempResume(staging.c_str(), u"\\remote\\a", kFetch));
    EXPECT_EQ(1u, m.TempResumeCount());
}

TEST(TempResumeTable, SavedStreamHasItsStoredFormAndLoadsBack)
{
    TempDir dir;
    const std::u16string a = W(dir.Join("a.stage")), b = W(dir.Join("b.stage")), gone = W(dir.Join("gone.stage"));
    ASSERT_TRUE(WriteFileBytes(dir.Join("a.stage"), "a", 1));
    ASSERT_TRUE(WriteFileBytes(dir.Join("b.stage"), "b", 1));
    const std::string path = dir.Join("resume.cfb");
    {
        CSharedReadWriteFileMngr m;
        ASSERT_EQ(1, m.AddTempResume(b.c_str(), nullptr, kStore, static_cast<DWORD>(-7)));
        ASSERT_EQ(1, m.AddTempResume(gone.c_str(), u"y", kFetch, 0));
        ASSERT_EQ(1, m.AddTempResume(a.c_str(), u"\\remote\\a", kFetch, 0));
        IStorage* root = CreateStorageFile(path);
        ASSERT_TRUE(root);
        EXPECT_EQ(1, m.SaveTempResumeTable(root));
        root->Release();
    }
    // Sorted by stage, then first path: a, gone (fetch), b (store).
    std::string expected("VYK_FDS\0", 8);
    Add32(expected, 0x3B000102u);
    Add32(expected, 3);
    auto entry = [&](DWORD stage, DWORD result, const std::u16string& first, const std::u16string& second) {
        Add32(expected, 0x55AA55AAu);
        Add32(expected, stage);
        Add32(expected, result);
        AddText(expected, first);
        AddText(expected, second);
    };
    entry(kFetch, 0, a, u"\\remote\\a");
    entry(kFetch, 0, gone, u"y");
    entry(kStore, static_cast<DWORD>(-7), b, u"");
    std::string out;
    ASSERT_EQ(0, RunTool("/usr/bin/python3 -c \"import olefile;o=olefile.OleFileIO('" + path +
                             "');print(o.listdir());print(o.openstream('VYK_TmpResume').read().hex())\"",
                         &out));
    EXPECT_EQ("[['VYK_TmpResume']]\n" + HexOf(expected.data(), expected.size()) + "\n", out);

    CSharedReadWriteFileMngr fresh;
    IStorage* root = OpenStorageFile(path);
    ASSERT_TRUE(root);
    EXPECT_EQ(1, fresh.LoadTempResumeTable(root));
    root->Release();
    // The entry whose file is gone was dropped.
    EXPECT_EQ(2u, fresh.TempResumeCount());
    EXPECT_EQ(2, fresh.CheckTempResume(a.c_str(), u"\\remote\\a", kFetch));
    EXPECT_EQ(2, fresh.CheckTempResume(b.c_str(), nullptr, kStore));
    EXPECT_EQ(0, fresh.CheckTempResume(gone.c_str(), u"y", kFetch));
}

TEST(TempResumeTable, DamagedStreamsLoadWhatIsSound)
{
    TempDir dir;
    const std::u16string a = W(dir.Join("a.stage"));
    ASSERT_TRUE(WriteFileBytes(dir.Join("a.stage"), "a", 1));
    std::string good("VYK_FDS\0", 8);
    Add32(good, 0x3B000102u);
    Add32(good, 5);   // more than there are
    Add32(good, 0x55AA55AAu);
    Add32(good, kFetch);
    Add32(good, 0);
    AddText(good, a);
    AddText(good, u"one");
    std::string tooLong = good;
    Add32(tooLong, 0x55AA55AAu);
    Add32(tooLong, kStore);
    Add32(tooLong, 0);
    Add32(tooLong, 0x8001);   // above the text limit
    std::string badMagic = good;
    badMagic[3] = 'X';
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        DWORD count;
    };
    const Case cases[] = {
        {"count above the entries", good, 1, 1},
        {"text above the limit", tooLong, 1, 1},
        {"bad header", badMagic, 0, 0},
        {"short header", good.substr(0, 10), 0, 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Join("d.cfb");
        IStorage* root = CreateStorageFile(path);
        ASSERT_TRUE(root);
        WriteStream(root, c.bytes);
        root->Release();
        CSharedReadWriteFileMngr m;
        ASSERT_EQ(1, m.AddTempResume(u"/left/over", nullptr, 1, 0));
        root = OpenStorageFile(path);
        ASSERT_TRUE(root);
        EXPECT_EQ(c.result, m.LoadTempResumeTable(root)) << c.what;
        EXPECT_EQ(c.count, m.TempResumeCount()) << c.what;
        root->Release();
    }
    // No stream at all.
    IStorage* root = CreateStorageFile(dir.Join("empty.cfb"));
    CSharedReadWriteFileMngr m;
    EXPECT_EQ(0, m.LoadTempResumeTable(root));
    root->Release();
}
