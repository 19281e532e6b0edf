/*
 * Checks how a cloud RAID deals index tables to its members, recognises members, and stores lists
 * and single tables. Member and Fill build lists in memory; BuildTables then spreads the indexes 0
 * to 4096 d - 1 over the d data members, and ExpectSoundTables verifies the result along with the
 * parity table. The reconcile tests build one list, copy it, change one of the two and compare
 * tables and rebuild codes afterwards. The storage tests send a list through property bags and
 * XML, and one table through a binary record, then damage the input to see what is refused and
 * what can be repaired.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filesys/CloudRaid.h"
#include "foundation/Buffers.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"

namespace {

// Side types as bit values; the type decides which settings identify a member's target.
constexpr DWORD kFtp = 0x1, kShare = 0x400, kS3 = 0x80;

// Makes a member that differs from those of other ids in guid and folder, though server and user
// are the same by default. For a share the place goes into the network resource, and server and
// user are left out.
std::unique_ptr<CSetting_RAID> Member(int id, DWORD type = kFtp, const char16_t* server = u"ftp.example",
                                      const char16_t* user = u"ann", const char16_t* root = nullptr)
{
    auto m = std::make_unique<CSetting_RAID>();
    // 31 is odd, so ids below 256 give different first bytes even after the cut to a byte.
    for (int i = 0; i < 16; ++i) m->guid[i] = static_cast<BYTE>(id * 31 + i);
    m->SetSideType(type);
    // Two letters keep the default folders apart: id 0 gives /raid/aa, id 50 gives /raid/yb.
    std::u16string place = root ? root : u"/raid/" + std::u16string(1, char16_t(u'a' + id % 26)) +
                                             std::u16string(1, char16_t(u'a' + id / 26));
    if (type == kShare) {
        m->targetSettings.SetString("szNetResource", place.c_str());
    } else {
        m->targetSettings.SetString("szServer", server);
        m->targetSettings.SetString("szUser", user);
        m->targetSettings.SetString("strRootDir", place.c_str());
    }
    m->targetSettings.SetInt("iPort", 21);
    return m;
}

// data members (ids 0..d-1), then optionally a parity member and a deleted one.
void Fill(CRaidMemberList& list, int d, bool parity, bool deleted = false)
{
    // The list takes ownership of what is appended, hence the release.
    for (int i = 0; i < d; ++i) list.Append(Member(i).release());
    if (parity) {
        auto p = Member(50);
        p->isParity = 1;
        list.Append(p.release());
    }
    if (deleted) {
        auto x = Member(60);
        x->isDeleted = 1;
        // Filled with a value other than zero so that a test can see the build clear a deleted
        // member's table.
        for (auto& e : x->table) e = 7;
        list.Append(x.release());
    }
}

// Every index of [0, 4096 d) in the data tables exactly once, the parity
// table their XOR, deleted members all zero.
void ExpectSoundTables(const CRaidMemberList& list)
{
    const int d = list.CountDataMembers();
    const uint32_t n = 4096u * static_cast<uint32_t>(d);
    std::vector<int> seen(n);
    // Starts as zeros, the neutral value for XOR. Entries 5 and 9 at the same position must give
    // 12 in the parity table.
    std::vector<uint16_t> parity(kRaidTableEntries);
    for (int i = 0; i < list.GetCount(); ++i) {
        const CSetting_RAID* m = list.GetAt(i);
        if (!m->IsDataMember()) continue;
        EXPECT_EQ(0u, m->tableInvalid);
        for (int k = 0; k < kRaidTableEntries; ++k) {
            // Checked before the entry is used as a position in seen, which has just n places.
            ASSERT_LT(m->table[k], n);
            ++seen[m->table[k]];
            parity[k] ^= m->table[k];
        }
    }
    // d tables of 4096 entries fill the range exactly, so a repeated index would also mean a
    // missing one.
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(1, seen[i]) << "index " << i;
    const int p = list.FindParity();
    if (p >= 0) EXPECT_EQ(0, std::memcmp(parity.data(), list.GetAt(p)->table, kRaidTableBytes));
}

// Returns a copy, so a table can be remembered before the list is changed and compared later.
std::vector<uint16_t> TableOf(const CSetting_RAID* m) { return {m->table, m->table + kRaidTableEntries}; }

TEST(CloudRaidTables, FullBuildsForOneToEightDataMembers)
{
    for (int d = 1; d <= 8; ++d) {
        for (bool parity : {false, true}) {
            SCOPED_TRACE("d=" + std::to_string(d) + (parity ? " with parity" : ""));
            CRaidMemberList list;
            // A fixed seed for each d makes a failing run repeatable.
            list.SetRandomSeed(100 + d);
            Fill(list, d, parity, true);
            // 0 asks for a full build; 1, used by the repair tests, keeps the tables that are
            // still good.
            ASSERT_EQ(1, list.BuildTables(0));
            EXPECT_EQ(1u, list.haveTable);
            ExpectSoundTables(list);
            const CSetting_RAID* deleted = list.GetAt(list.GetCount() - 1);
            for (uint16_t e : deleted->table) ASSERT_EQ(0, e);
            // A shuffle, not runs: each table spreads over the whole range.
            const uint32_t n = 4096u * d;
            // A shuffled table averages about half the range. For d = 2 that is 4096 with a
            // tolerance of about 246, whereas plain runs would average near 2048 and 6144. A
            // single member holds the entire range in any order, so d = 1 would prove nothing.
            for (int i = 0; i < d && d > 1; ++i) {
                double mean = 0;
                for (uint16_t e : list.GetAt(i)->table) mean += e;
                mean /= kRaidTableEntries;
                EXPECT_NEAR(n / 2.0, mean, n * 0.03);
            }
        }
    }
    CRaidMemberList none;
    // Without a data member there is nothing to build, and the answer is 0.
    EXPECT_EQ(0, none.BuildTables(0));
}

TEST(CloudRaidTables, RepairRebuildsOnlyTheDamagedTable)
{
    struct Damage {
        const char* what;
        void (*apply)(CRaidMemberList&);
    };
    // Each case harms the second of three data members. 4096 * 3 = 12288 is the first value
    // outside the range. In the last case two tables hold the same index, and the earlier member
    // is expected to keep its table.
    const Damage cases[] = {
        {"flagged invalid", [](CRaidMemberList& l) { l.GetAt(1)->tableInvalid = 1; }},
        {"entry out of range", [](CRaidMemberList& l) { l.GetAt(1)->table[17] = 4096 * 3; }},
        {"entry of another table", [](CRaidMemberList& l) { l.GetAt(1)->table[5] = l.GetAt(0)->table[9]; }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        CRaidMemberList list;
        list.SetRandomSeed(7);
        Fill(list, 3, true);
        ASSERT_EQ(1, list.BuildTables(0));
        const auto t0 = TableOf(list.GetAt(0)), t2 = TableOf(list.GetAt(2));
        c.apply(list);
        // The two kept tables use 8192 of the 12288 indexes, which leaves exactly the 4096 that
        // the repaired table needs. Its order may differ from before, so only soundness is checked
        // for it.
        ASSERT_EQ(1, list.BuildTables(1));
        EXPECT_EQ(t0, TableOf(list.GetAt(0)));
        EXPECT_EQ(t2, TableOf(list.GetAt(2)));
        ExpectSoundTables(list);
    }
}

TEST(CloudRaidTables, RepairWithoutAnyValidTableBuildsAfresh)
{
    CRaidMemberList list;
    Fill(list, 4, true);
    // No table is left to keep, so a repair has to end in the same kind of result as a full build.
    for (int i = 0; i < 4; ++i) list.GetAt(i)->tableInvalid = 1;
    ASSERT_EQ(1, list.BuildTables(1));
    ExpectSoundTables(list);
}

// Holds a built list and its copy. The positions matter to the tests: 0 to 2 are the data members
// A, B and C, 3 is the parity member P and 4 the deleted X.
struct CloudRaidReconcile : ::testing::Test {
    void SetUp() override
    {
        previous.SetRandomSeed(3);
        Fill(previous, 3, true, true);   // A B C data, P parity, X deleted
        ASSERT_EQ(1, previous.BuildTables(0));
        // Cleared before the copy is made, so the codes a test finds in current come from
        // Reconcile.
        for (int i = 0; i < previous.GetCount(); ++i) previous.GetAt(i)->rebuild = 0;
        ASSERT_EQ(1, current.Assign(previous));
    }
    CRaidMemberList previous, current;
};

TEST_F(CloudRaidReconcile, NothingChanged)
{
    // Reconcile answers 1 when nothing has to be done, 2 when single members take over or redo a
    // table, and 3 when all tables are built anew.
    EXPECT_EQ(1, current.Reconcile(previous));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TableOf(previous.GetAt(i)), TableOf(current.GetAt(i)));
}

TEST_F(CloudRaidReconcile, AnotherDataMemberRebuildsAll)
{
    // A fourth data member widens the range from 12288 to 16384 indexes, which the three old
    // tables cannot cover, so none of them can stay.
    current.Append(Member(9).release());
    EXPECT_EQ(3, current.Reconcile(previous));
    for (int i = 0; i < current.GetCount(); ++i) {
        const CSetting_RAID* m = current.GetAt(i);
        // Here a full rebuild marks the members in use with 3, the added one included, and leaves
        // the deleted one at 2.
        EXPECT_EQ(m->isDeleted ? 2u : 3u, m->rebuild) << i;
    }
    EXPECT_EQ(4, current.CountDataMembers());
    ExpectSoundTables(current);
}

TEST_F(CloudRaidReconcile, FirstSetUpMarksEveryMemberNew)
{
    CRaidMemberList empty, fresh;
    Fill(fresh, 2, true);
    // An empty previous list has no tables to take over. The answer is 3 as for a full rebuild,
    // but each member, parity included, gets code 4 for new.
    EXPECT_EQ(3, fresh.Reconcile(empty));
    for (int i = 0; i < fresh.GetCount(); ++i) EXPECT_EQ(4u, fresh.GetAt(i)->rebuild);
    ExpectSoundTables(fresh);
}

TEST_F(CloudRaidReconcile, SwappedParityTakesOverTheFreedTable)
{
    // B becomes the parity member, P a data member.
    current.SetParity(current.GetAt(1));
    // There are still three data members, so A keeps its table and code 0. P takes the table B
    // gave up, and both members that changed roles get code 3.
    EXPECT_EQ(2, current.Reconcile(previous));
    EXPECT_EQ(0u, current.GetAt(0)->rebuild);
    EXPECT_EQ(3u, current.GetAt(1)->rebuild);
    EXPECT_EQ(3u, current.GetAt(3)->rebuild);
    EXPECT_EQ(TableOf(previous.GetAt(0)), TableOf(current.GetAt(0)));
    EXPECT_EQ(TableOf(previous.GetAt(1)), TableOf(current.GetAt(3)));
    ExpectSoundTables(current);
}

TEST_F(CloudRaidReconcile, ReplacedMemberTakesTheRemovedOnesTable)
{
    // The member stays in the list as deleted, and the new one goes to the end. One leaves and one
    // comes, so the range is unchanged and just the freed table changes hands.
    current.GetAt(1)->isDeleted = 1;
    current.Append(Member(12).release());
    EXPECT_EQ(2, current.Reconcile(previous));
    const CSetting_RAID* added = current.GetAt(current.GetCount() - 1);
    EXPECT_EQ(4u, added->rebuild);
    EXPECT_EQ(TableOf(previous.GetAt(1)), TableOf(added));
    ExpectSoundTables(current);
}

TEST_F(CloudRaidReconcile, RepeatedPreviousIndexRebuildsEverything)
{
    // Harms the earlier list after the copy was taken. The tables in current are still good, yet
    // Reconcile judges by the previous ones and starts over.
    previous.GetAt(2)->table[0] = previous.GetAt(0)->table[0];
    EXPECT_EQ(3, current.Reconcile(previous));
    // Here the deleted X gets 3 as well, unlike in the test with an added data member, where it
    // gets 2.
    for (int i = 0; i < current.GetCount(); ++i) EXPECT_EQ(3u, current.GetAt(i)->rebuild);
    ExpectSoundTables(current);
}

TEST_F(CloudRaidReconcile, MemberBackFromRemovalGetsATableOfItsOwn)
{
    // X was being removed; taking it back as a data member in place of C.
    current.GetAt(2)->isDeleted = 1;
    // X had its table cleared while deleted, so it cannot bring one back and takes over that of C.
    current.GetAt(4)->isDeleted = 0;
    EXPECT_EQ(2, current.Reconcile(previous));
    EXPECT_EQ(TableOf(previous.GetAt(2)), TableOf(current.GetAt(4)));
    ExpectSoundTables(current);
}

TEST(CloudRaidMembers, IdentityDecidesTheSameTarget)
{
    // a and b differ in the case of server and user only and count as one target; c has another
    // folder.
    auto a = Member(1, kFtp, u"FTP.Example", u"Ann", u"/r");
    auto b = Member(2, kFtp, u"ftp.example", u"ann", u"/r");
    auto c = Member(3, kFtp, u"ftp.example", u"ann", u"/other");
    auto s1 = Member(4, kShare, nullptr, nullptr, u"\\\\nas\\raid");
    auto s2 = Member(5, kShare, nullptr, nullptr, u"\\\\NAS\\raid");
    // A share is identified by its network resource alone, so a user name on one side makes no
    // difference.
    s2->targetSettings.SetString("szUser", u"somebody");
    auto s3 = Member(6, kS3, u"x", u"ann", u"/r");
    EXPECT_EQ(1, a->IsSameTarget(*b));
    EXPECT_EQ(0, a->IsSameTarget(*c));
    EXPECT_EQ(1, s1->IsSameTarget(*s2));
    EXPECT_EQ(0, a->IsSameTarget(*s3));
    // S3 has no server in its identity; a missing key differs from a present one.
    auto s4 = Member(7, kS3, u"y", u"ann", u"/r");
    s3->targetSettings.SetString("strAccessKeyID", u"AK");
    EXPECT_EQ(0, s3->IsSameTarget(*s4));
    s4->targetSettings.SetString("strAccessKeyID", u"ak");
    EXPECT_EQ(1, s3->IsSameTarget(*s4));

    CRaidMemberList list;
    list.Append(Member(1, kFtp, u"h", u"u", u"/1").release());
    list.Append(Member(2, kFtp, u"h", u"u", u"/2").release());
    // Matches the second member apart from case, so it replaces that one in its place and the
    // answer is 1. The next call finds no match, appends, and answers 2.
    auto update = Member(8, kFtp, u"H", u"U", u"/2");
    EXPECT_EQ(1, list.AddOrUpdate(*update));
    // 8 * 31 = 248 still fits a byte, so the guid shows which member now holds the place.
    EXPECT_EQ(8 * 31, list.GetAt(1)->guid[0]);
    EXPECT_EQ(2, list.AddOrUpdate(*Member(9, kFtp, u"h", u"u", u"/3")));
    // Copied out first, because the member it belongs to is about to leave the list.
    BYTE guid[16];
    std::memcpy(guid, list.GetAt(0)->guid, 16);
    CSetting_RAID* removed = nullptr;
    // With a second argument the removed member is handed over, and the caller must delete it.
    EXPECT_EQ(1, list.RemoveByGuid(guid, &removed));
    ASSERT_NE(nullptr, removed);
    delete removed;
    EXPECT_EQ(0, list.RemoveByGuid(guid));
    // Two members, one appended and one removed.
    EXPECT_EQ(2, list.GetCount());
}

TEST(CloudRaidMembers, IdentityKeysBySideType)
{
    const char* keys[] = {"szServer", "szUser", "strRootDir", "strAccessKeyID", "strAccount",
                          "OAuth2_RefreshToken", "OAuth1_RefreshToken", "szNetResource"};
    // One row for each side type, with the keys expected for server, account and place in that
    // order. Null and the empty text are kept apart, because a missing value and a present one do
    // not match when targets are compared.
    const struct {
        DWORD type;
        const char *server, *account, *place;   // "" the empty text, null absent
    } rows[] = {
        {0x1, "szServer", "szUser", "strRootDir"},       {0x8, "szServer", "szUser", "strRootDir"},
        {0x10, "szServer", "szUser", "strRootDir"},      {0x40, "szServer", "szUser", "strRootDir"},
        {0x80, nullptr, "strAccessKeyID", "strRootDir"}, {0x100000, nullptr, "strAccessKeyID", "strRootDir"},
        {0x200, nullptr, "strAccessKeyID", "strRootDir"}, {0x2000, nullptr, "strAccount", "strRootDir"},
        {0x4000, nullptr, "strAccessKeyID", "strRootDir"}, {0x1000, nullptr, "OAuth2_RefreshToken", "strRootDir"},
        {0x40000, nullptr, "OAuth2_RefreshToken", "strRootDir"}, {0x800, nullptr, "strAccessKeyID", "strRootDir"},
        {0x80000, nullptr, "", "strRootDir"},            {0x8000, nullptr, "OAuth1_RefreshToken", "strRootDir"},
        {0x100, "szServer", "szUser", "strRootDir"},     {0x400, nullptr, nullptr, "szNetResource"},
        {0, nullptr, nullptr, "strRootDir"},             {0x20, nullptr, nullptr, nullptr},
    };
    for (const auto& r : rows) {
        CSetting_RAID m;
        m.SetSideType(r.type);
        // With its own name as value, each returned text tells which key it was read from. Type
        // 0x2000 should thus give null, "strAccount" and "strRootDir".
        for (const char* k : keys) m.targetSettings.SetStringUtf8(k, k);   // each key holds its own name
        const WCHAR* texts[3];
        m.GetIdentity(texts);
        const char* expected[3] = {r.server, r.account, r.place};
        for (int i = 0; i < 3; ++i) {
            // Null is handled first, since a string must not be made from a null pointer.
            if (!expected[i]) {
                EXPECT_EQ(nullptr, texts[i]) << r.type << " " << i;
                continue;
            }
            ASSERT_NE(nullptr, texts[i]) << r.type << " " << i;
            EXPECT_EQ(WideFromUtf8(expected[i]), std::u16string(texts[i])) << r.type << " " << i;
        }
    }
}

TEST(CloudRaidMembers, ShortNameComesFromTheInstalledLookUp)
{
    // The look-up is shared by all members, so it is taken out again below before other tests run.
    SetRaidShortNameLookup([](DWORD type) -> const WCHAR* { return type == 0x40000 ? u"AmazonDrv" : u"ElevenChars"; });
    CSetting_RAID a, b;
    a.SetSideType(0x40000);
    b.SetSideType(0x1);
    SetRaidShortNameLookup(nullptr);
    // Read after the look-up is gone, which shows that the name was stored when the side type was
    // set.
    EXPECT_EQ(u"AmazonDrv", std::u16string(a.shortName));
    EXPECT_EQ(u"ElevenChar", std::u16string(b.shortName));   // at most 10 characters
    CSetting_RAID c;
    c.SetSideType(0x1);
    EXPECT_EQ(u"", std::u16string(c.shortName));
}

TEST(CloudRaidMembers, SetParityAnswersThePreviousHolder)
{
    CRaidMemberList list;
    Fill(list, 3, true);
    // Answers the position of the member that was parity until now: first 3, then 1 when null
    // clears it, then -1 because there was none.
    EXPECT_EQ(3, list.SetParity(list.GetAt(1)));
    EXPECT_EQ(1, list.FindParity());
    EXPECT_EQ(1, list.SetParity(nullptr));
    EXPECT_EQ(-1, list.FindParity());
    EXPECT_EQ(-1, list.SetParity(list.GetAt(0)));
}

// Bag, XML text, bag again, list again.
void RoundTrip(const CRaidMemberList& list, CRaidMemberList& back)
{
    CVykPropertyBag bag;
    ASSERT_EQ(1, list.Save(bag));
    CXmlOut out;
    out.OpenElement("RAID", 0, true);
    bag.WriteXml(&out, 2);
    out.CloseElement("RAID", 0, true);
    // Copied by its size, which also gives the text the closing null that the parser's cursor can
    // run to.
    const std::string xml(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
    CXmlTag root;
    const char* cursor = xml.c_str();
    ASSERT_EQ(0, root.Parse(&cursor, nullptr)) << xml;
    CVykPropertyBag read;
    ASSERT_EQ(1, read.ReadXml(&root));
    // The number belongs to the one list sent through here: ten data members, the parity member
    // and the deleted one, which is saved too.
    EXPECT_EQ(12, CountMemberBags(read));
    ASSERT_EQ(1, back.Load(read));
}

TEST(CloudRaidMembers, ListSurvivesBagXmlAndBag)
{
    CRaidMemberList list;
    Fill(list, 10, true, true);   // 12 members: "RAID_10" sorts before "RAID_2"
    ASSERT_EQ(1, list.BuildTables(0));
    // Values other than the default, so that a field lost on the way would show.
    list.GetAt(3)->rebuild = 4;
    list.GetAt(4)->synchronized = 1;
    CRaidMemberList back;
    RoundTrip(list, back);
    ASSERT_EQ(list.GetCount(), back.GetCount());
    for (int i = 0; i < list.GetCount(); ++i) {
        const CSetting_RAID *a = list.GetAt(i), *b = back.GetAt(i);
        EXPECT_EQ(0, std::memcmp(a->guid, b->guid, 16)) << i;
        EXPECT_EQ(a->sideType, b->sideType);
        EXPECT_TRUE(a->targetSettings.IsEqual(b->targetSettings));
        EXPECT_EQ(TableOf(a), TableOf(b));
        EXPECT_EQ(0u, b->tableInvalid);
        EXPECT_EQ(a->isParity, b->isParity);
        EXPECT_EQ(a->rebuild, b->rebuild);
        EXPECT_EQ(a->isDeleted, b->isDeleted);
        // Compared with fixed numbers, not with the first list: a loaded member has state 2 if
        // deleted and 0 otherwise.
        EXPECT_EQ(a->isDeleted ? 2u : 0u, b->state);
        EXPECT_EQ(a->synchronized, b->synchronized);
    }
    EXPECT_EQ(list.haveTable, back.haveTable);
    BYTE d1[16], d2[16];
    list.CalcDigest(d1);
    back.CalcDigest(d2);
    EXPECT_EQ(0, std::memcmp(d1, d2, 16));
}

TEST(CloudRaidMembers, DigestFollowsIdentityParityAndTablesOnly)
{
    struct Change {
        const char* what;
        bool changes;
        void (*apply)(CRaidMemberList&);
    };
    // Positions 0 and 1 are data members, 2 is parity and 3 is deleted. Side type 0x40 uses the
    // same identity keys as FTP, so that row shows that the type itself enters the digest.
    const Change cases[] = {
        {"table entry", true, [](CRaidMemberList& l) { l.GetAt(0)->table[1] ^= 1; }},
        {"guid", true, [](CRaidMemberList& l) { l.GetAt(1)->guid[3] ^= 1; }},
        {"side type", true, [](CRaidMemberList& l) { l.GetAt(1)->sideType = 0x40; }},
        {"server", true, [](CRaidMemberList& l) { l.GetAt(0)->targetSettings.SetString("szServer", u"other"); }},
        {"root folder", true, [](CRaidMemberList& l) { l.GetAt(0)->targetSettings.SetString("strRootDir", u"/x"); }},
        {"parity flag", true, [](CRaidMemberList& l) { l.SetParity(l.GetAt(0)); }},
        {"have-table flag", true, [](CRaidMemberList& l) { l.haveTable = 0; }},
        {"member removed", true, [](CRaidMemberList& l) { l.GetAt(1)->isDeleted = 1; }},
        {"rebuild code", false, [](CRaidMemberList& l) { l.GetAt(0)->rebuild = 3; }},
        {"synchronized", false, [](CRaidMemberList& l) { l.GetAt(0)->synchronized = 1; }},
        {"port", false, [](CRaidMemberList& l) { l.GetAt(0)->targetSettings.SetInt("iPort", 2121); }},
        {"password", false, [](CRaidMemberList& l) { l.GetAt(0)->targetSettings.SetString("szPassword", u"p"); }},
        {"deleted member's table", false, [](CRaidMemberList& l) { l.GetAt(3)->table[0] = 9; }},
        {"table invalid flag", false, [](CRaidMemberList& l) { l.GetAt(0)->tableInvalid = 1; }},
    };
    for (const Change& c : cases) {
        CRaidMemberList list;
        Fill(list, 2, true, true);
        list.BuildTables(0);
        BYTE before[16], after[16];
        // Both digests come from one list, so the random tables need not be the same from case to
        // case.
        list.CalcDigest(before);
        c.apply(list);
        list.CalcDigest(after);
        EXPECT_EQ(c.changes, std::memcmp(before, after, 16) != 0) << c.what;
    }
}

TEST(CloudRaidMembers, BagsWithDamagedOrMissingValues)
{
    auto m = Member(1);
    CVykPropertyBag bag;
    ASSERT_EQ(1, m->WriteToBag(bag));
    EXPECT_EQ(1, IsMemberBagComplete(bag));

    CSetting_RAID read;
    // One entry short. The member is still read, with its table marked invalid so that a repair
    // can replace it.
    bag.SetBase64Data("table", m->table, kRaidTableBytes - 2);
    EXPECT_EQ(1, read.ReadFromBag(bag));
    EXPECT_EQ(1u, read.tableInvalid);
    bag.Remove("table");
    EXPECT_EQ(0, read.ReadFromBag(bag));
    ASSERT_EQ(1, m->WriteToBag(bag));
    // A guid of 15 bytes is refused outright, unlike a short table, which can be rebuilt.
    bag.SetBase64Data("guid", m->guid, 15);
    EXPECT_EQ(0, read.ReadFromBag(bag));

    CVykPropertyBag outer;
    outer.SetString("HaveTable", u"1");
    outer.SetString("RAID_0", u"not a bag");
    CRaidMemberList list;
    // No entry yields a member, so the answer is 0, yet the HaveTable flag has been taken over.
    EXPECT_EQ(0, list.Load(outer));
    EXPECT_EQ(1u, list.haveTable);
    CVykPropertyBag partial;
    partial.SetString("guid", u"AAAA");
    outer.SetBag("RAID_1", partial);
    // One entry is text and the other lacks all keys but the guid, so neither counts as a member
    // bag.
    EXPECT_EQ(0, CountMemberBags(outer));

    // A member bag without its table still makes a member, to be repaired.
    CVykPropertyBag noTable, listBag;
    ASSERT_EQ(1, Member(5)->WriteToBag(noTable));
    noTable.Remove("table");
    listBag.SetBag("RAID_0", noTable);
    // This bag still has the 15-byte guid from above, and the list is expected to hold its member
    // too.
    listBag.SetBag("RAID_1", bag);
    ASSERT_EQ(1, list.Load(listBag));
    ASSERT_EQ(2, list.GetCount());
    EXPECT_EQ(1u, list.GetAt(0)->tableInvalid);
    ASSERT_EQ(1, list.BuildTables(1));
    ExpectSoundTables(list);
}

// ---- store record ----

std::unique_ptr<CRAID_SettingStore> StoreOf(const CSetting_RAID& m, uint32_t d)
{
    // Copies what a store record needs from one member; d is the number of data members in the
    // whole list.
    auto s = std::make_unique<CRAID_SettingStore>();
    s->dataMembers = d;
    s->isParity = m.isParity;
    std::memcpy(s->guid, m.guid, 16);
    s->SetTable(kRaidTableEntries, m.table);
    return s;
}

// Reads four bytes with the lowest first, whatever the byte order of the machine. The top byte is
// widened before the shift so that values from 0x80 up do not run into the sign bit of an int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST(CloudRaidStore, RecordLayoutAndRoundTrip)
{
    CRaidMemberList list;
    Fill(list, 3, true);
    list.BuildTables(0);
    auto store = StoreOf(*list.GetAt(1), 3);
    CBuf out;
    ASSERT_EQ(1, store->Write(out));
    // 64 bytes of header and 4096 entries of two bytes each. The older version has no checksum and
    // is four bytes shorter.
    ASSERT_EQ(8256u, out.Size());
    EXPECT_EQ(8256u, CRAID_SettingStore::StoreFileSize(0x00010003, 4096));
    EXPECT_EQ(8252u, CRAID_SettingStore::StoreFileSize(0x00010002, 4096));
    const uint8_t* b = out.Data();
    // Twelve bytes, so the closing null of the text is compared as well.
    EXPECT_EQ(0, std::memcmp(b, "_KV_RAID_TB", 12));
    EXPECT_EQ(0x00010003u, U32(b + 12));
    for (int i = 16; i < 32; ++i) EXPECT_EQ(0, b[i]);
    EXPECT_EQ(3u, U32(b + 32));
    EXPECT_EQ(0u, U32(b + 36));
    EXPECT_EQ(0, std::memcmp(b + 40, list.GetAt(1)->guid, 16));
    EXPECT_EQ(4096u, U32(b + 56));
    // The checksum covers the table in its plain form, so a reader must undo the scrambling before
    // comparing it.
    const uLong zlibCrc = crc32(0L, reinterpret_cast<const Bytef*>(list.GetAt(1)->table), kRaidTableBytes);
    EXPECT_EQ(static_cast<uint32_t>(zlibCrc), U32(b + 60));
    // Scrambled: the first word under the seed.
    EXPECT_EQ(U32(reinterpret_cast<const uint8_t*>(list.GetAt(1)->table)) ^ kRaidStoreScrambleSeed, U32(b + 64));

    // Back to the start, since reading goes on from the current position.
    out.Seek(0, 0, false);
    CRAID_SettingStore back;
    ASSERT_EQ(1, back.Read(out));
    EXPECT_EQ(3u, back.dataMembers);
    EXPECT_EQ(4096u, back.entryCount);
    EXPECT_EQ(0, std::memcmp(back.table, list.GetAt(1)->table, kRaidTableBytes));
    EXPECT_EQ(0, std::memcmp(back.guid, list.GetAt(1)->guid, 16));
}

TEST(CloudRaidStore, RecordWithoutTableIsItsHeader)
{
    CRAID_SettingStore empty;
    empty.dataMembers = 2;
    CBuf out;
    ASSERT_EQ(1, empty.Write(out));
    // Without entries the record ends after the entry count, at 56 + 4 bytes; neither checksum nor
    // table follows.
    EXPECT_EQ(60u, out.Size());
    out.Seek(0, 0, false);
    CRAID_SettingStore back;
    ASSERT_EQ(1, back.Read(out));
    EXPECT_EQ(2u, back.dataMembers);
    EXPECT_EQ(0u, back.entryCount);
}

TEST(CloudRaidStore, DamagedRecordsAreRefused)
{
    auto m = Member(2);
    for (int k = 0; k < kRaidTableEntries; ++k) m->table[k] = static_cast<uint16_t>(k * 3);
    CBuf good;
    ASSERT_EQ(1, StoreOf(*m, 2)->Write(good));
    const std::vector<uint8_t> bytes(good.Data(), good.Data() + good.Size());
    struct Case {
        const char* what;
        size_t offset;   // byte flipped; SIZE_MAX: cut instead
        // The length that is kept, used only when offset is SIZE_MAX.
        size_t cut;
    };
    // The offsets follow the record layout: 3 lies in the leading text, 58 in the entry count, 61
    // in the checksum, and 8255 is the last byte of the table. The flip at 58 turns 4096 entries
    // into 4198400, far more than the record holds. The cut to 40 bytes ends before the guid.
    const Case cases[] = {
        {"table byte", 64 + 1000, 0}, {"last table byte", 8255, 0}, {"crc", 61, 0}, {"magic", 3, 0},
        {"entry count", 58, 0},       {"short record", SIZE_MAX, 8000}, {"header only", SIZE_MAX, 40},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = bytes;
        if (c.offset == SIZE_MAX) damaged.resize(c.cut);
        else damaged[c.offset] ^= 0x40;
        CBuf in;
        in.Append(damaged.data(), static_cast<uint32_t>(damaged.size()));
        in.Seek(0, 0, false);
        CRAID_SettingStore s;
        EXPECT_EQ(0, s.Read(in)) << c.what;
        // A refused record must leave no half-read table behind, so count and pointer are checked
        // along with the answer.
        EXPECT_EQ(0u, s.entryCount) << c.what;
        EXPECT_EQ(nullptr, s.table) << c.what;
    }
}

TEST(CloudRaidStore, OlderRecordWithoutCrcIsRead)
{
    auto m = Member(3);
    for (int k = 0; k < kRaidTableEntries; ++k) m->table[k] = static_cast<uint16_t>(8191 - k);
    CBuf current;
    StoreOf(*m, 2)->Write(current);
    // Builds the older form from a current record: the first 60 bytes, then the table from 64 on,
    // leaving out the checksum between them. The scrambled table can be copied unchanged.
    std::vector<uint8_t> old(current.Data(), current.Data() + 60);
    old[12] = 0x02;   // version 0x00010002
    old.insert(old.end(), current.Data() + 64, current.Data() + current.Size());
    ASSERT_EQ(CRAID_SettingStore::StoreFileSize(0x00010002, 4096), old.size());
    CBuf in;
    in.Append(old.data(), static_cast<uint32_t>(old.size()));
    in.Seek(0, 0, false);
    CRAID_SettingStore s;
    ASSERT_EQ(1, s.Read(in));
    // The version read is kept and not raised to the current one.
    EXPECT_EQ(0x00010002u, s.version);
    EXPECT_EQ(0, std::memcmp(s.table, m->table, kRaidTableBytes));
}

TEST(CloudRaidRandom, BoundedDrawsCoverTheWholeRange)
{
    CRaidRandom random(42);
    const uint32_t n = 4096 * 8;
    std::vector<int> buckets(8);
    // 80000 draws over eight equal parts should give about 10000 each. Chance alone moves a count
    // by roughly 94, so a tolerance of 500 fails only for a real bias.
    for (int i = 0; i < 80000; ++i) {
        const uint32_t v = random.Below(n);
        ASSERT_LT(v, n);
        ++buckets[v / 4096];
    }
    for (int b : buckets) EXPECT_NEAR(10000, b, 500);
    // An empty range gives 0 instead of dividing by zero, and a range of one has 0 as its only
    // value.
    EXPECT_EQ(0u, random.Below(0));
    EXPECT_EQ(0u, random.Below(1));
}

} // namespace
