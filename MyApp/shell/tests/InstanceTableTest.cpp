// The instance table in shared memory: kept across openers, packed on
// removal, bounded at 101 users, names cut at 127 characters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/InstanceMngr.h"
#include "support/TempDir.h"

namespace {

HWND FakeWindow(uintptr_t v) { return reinterpret_cast<HWND>(v); }

// Each test its own runtime folder, so its table starts empty.
struct InstanceTableFixture : testing::Test {
    TempDir dir;
    void SetUp() override { ::setenv("TARVENIX_RUNTIME_DIR", dir.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("TARVENIX_RUNTIME_DIR"); }
};

std::u16string UserName(int i)
{
    std::u16string n = u"user";
    for (char c : std::to_string(i)) n += static_cast<char16_t>(c);
    return n;
}

}   // namespace

TEST_F(InstanceTableFixture, ASecondOpenerKeepsTheEntriesAndRemovalPacks)
{
    auto ann = std::make_unique<CInstanceMngr>(u"ann");
    ASSERT_TRUE(ann->IsMapped());
    EXPECT_EQ(0u, ann->Table()->nCount);   // the first opener finds zeros
    ann->SetInstanceMainWindow(FakeWindow(0x100));
    ann->SetInstanceWindow(FakeWindow(0x101));
    CInstanceMngr bob(u"bob");
    bob.SetInstanceMainWindow(FakeWindow(0x200));
    CInstanceMngr cid(u"cid");
    cid.SetInstanceMainWindow(FakeWindow(0x300));
    // Another opener sees what the first wrote.
    CInstanceMngr reader(u"dan");
    ASSERT_EQ(3u, reader.Table()->nCount);
    EXPECT_EQ(3, reader.CountInstances());
    EXPECT_EQ(FakeWindow(0x101), reader.GetCurrentWindow(u"ann"));
    EXPECT_EQ(0x300u, reader.Table()->hLastMainWnd);

    // Entry 0 goes: 1 and 2 move down; the header named entry 0's window
    // only when it was the last recorded one, so make it so.
    ann->SetInstanceMainWindow(FakeWindow(0x100));
    EXPECT_TRUE(reader.RemoveEntry(u"ann"));
    const tagINSTANCE_TABLE& t = *reader.Table();
    ASSERT_EQ(2u, t.nCount);
    EXPECT_EQ(std::u16string(u"bob"), std::u16string(t.entries[0].szUser));
    EXPECT_EQ(std::u16string(u"cid"), std::u16string(t.entries[1].szUser));
    EXPECT_EQ(0u, t.entries[2].hMainWnd);
    EXPECT_EQ(0x200u, t.hLastMainWnd);   // the new entry 0's
    EXPECT_FALSE(reader.RemoveEntry(u"ann"));
}

TEST_F(InstanceTableFixture, The102ndUserGetsNoEntryAndLongNamesAreCut)
{
    std::vector<std::unique_ptr<CInstanceMngr>> users;
    for (int i = 0; i < kInstanceEntries; ++i) {
        users.push_back(std::make_unique<CInstanceMngr>(UserName(i).c_str()));
        ASSERT_TRUE(users.back()->SetInstanceWindow(FakeWindow(0x10 + static_cast<uintptr_t>(i))));
    }
    CInstanceMngr late(u"late");
    EXPECT_FALSE(late.SetInstanceWindow(FakeWindow(1)));
    EXPECT_EQ(static_cast<uint32_t>(kInstanceEntries), late.Table()->nCount);
    late.SetInstanceMainWindow(FakeWindow(0x77));   // the header is still written
    EXPECT_EQ(0x77u, late.Table()->hLastMainWnd);
    EXPECT_EQ(0, late.CountInstances());   // no main windows recorded yet

    users.clear();
    TempDir other;
    ::setenv("TARVENIX_RUNTIME_DIR", other.Path().c_str(), 1);
    const std::u16string longName(140, u'a');
    CInstanceMngr a(longName.c_str());
    a.SetInstanceWindow(FakeWindow(5));
    EXPECT_EQ(static_cast<size_t>(kInstanceUserChars), std::u16string(a.Table()->entries[0].szUser).size());
    // Another name equal in its first 127 characters is the same user.
    CInstanceMngr b((longName.substr(0, 127) + u"zzz").c_str());
    EXPECT_EQ(FakeWindow(5), b.GetCurrentWindow(nullptr));
    EXPECT_EQ(1u, b.Table()->nCount);
}
