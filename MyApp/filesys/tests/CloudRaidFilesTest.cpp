#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "filesys/CloudRaidFiles.h"
#include "foundation/CryptData.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

std::u16string Name(const char16_t* path, uint32_t piece, uint64_t size, FILETIME time = {0x89ABCDEF, 0x01D9F00D})
{
    std::u16string out;
    EXPECT_EQ(1, BuildRaidFileName(path, piece, &time, &size, out));
    return out;
}

TEST(CloudRaidNames, BuildFieldsAndExample)
{
    const std::u16string a = Name(u"a.txt", 0, 5);
    EXPECT_EQ(33u, a.size()) << U8(a);
    EXPECT_EQ(u"_KW_", a.substr(0, 4));
    EXPECT_EQ(u"_05_a.txt_0.KWE_", a.substr(17));
    const struct {
        uint64_t size;
        const char16_t* field;
    } sizes[] = {{0x12345, u"_012345_"}, {0, u"_00_"}, {0xFF, u"_FF_"}, {0x0100000000000000ull, u"_0100000000000000_"}};
    for (const auto& s : sizes) EXPECT_EQ(17u, Name(u"x", 0, s.size).find(s.field)) << U8(s.field);
    // The folder part stays, with either separator.
    EXPECT_EQ(0u, Name(u"dir\\sub/b_c.d.txt", 3, 9).find(u"dir\\sub/_KW_"));
    std::u16string out;
    EXPECT_EQ(0, BuildRaidFileName(u"dir\\", 0, nullptr, nullptr, out));
    EXPECT_LE(Name(u"some\\path.bin", 1, ~0ull).size(), GetRaidFileNameCapacity(13));
}

TEST(CloudRaidNames, ParseGivesBackTheFields)
{
    const FILETIME time{0x12345678, 0x01DA0000};
    const std::u16string name = Name(u"my_file.tar.gz", 7, 0xABCDEF0123ull, time);
    uint32_t piece = 99;
    FILETIME t{};
    uint64_t size = 0;
    size_t start = 0, end = 0;
    ASSERT_EQ(1, ParseRaidFileName(name.c_str(), &piece, &t, &size, &start, &end));
    EXPECT_EQ(7u, piece);
    EXPECT_EQ(time.dwLowDateTime, t.dwLowDateTime);
    EXPECT_EQ(time.dwHighDateTime, t.dwHighDateTime);
    EXPECT_EQ(0xABCDEF0123ull, size);
    EXPECT_EQ(u"my_file.tar.gz", name.substr(start, end - start));
}

TEST(CloudRaidNames, ParserRejectsAndAccepts)
{
    const std::u16string good = Name(u"a.txt", 10, 0x12);
    std::u16string lowerDigit = good;
    lowerDigit[good.size() - 6] = u'a';
    std::u16string lowerSuffix = good.substr(0, good.size() - 5) + u".kwe_";
    std::u16string marked = good.substr(0, good.size() - 5) + u".KWM_";
    std::u16string lowerTime = good;
    for (size_t i = 4; i < 17; ++i) lowerTime[i] = static_cast<char16_t>(std::tolower(lowerTime[i]));
    const struct {
        std::u16string name;
        int parsed, isName;
    } cases[] = {
        {good, 1, 1},
        {lowerDigit, 0, 0},
        {lowerSuffix, 1, 1},
        {marked, 0, 1},
        {lowerTime, 1, 1},
        {u"_KW_AAAAAAAAAAAAA_123_a.txt_0.KWE_", 0, 1},     // odd size digits
        {u"_KW_AAAAAAAAAAAAA_1g_a.txt_0.KWE_", 0, 1},      // not hex
        {u"_KW_AAAAAAAAAAAAA__a.txt_0.KWE_", 1, 1},        // empty size: 0
        {u"_KW_AAAAAAAAAAAAAAAAA_00_a_0.KWE_", 0, 1},      // time longer than 8 bytes
        {u"_KW_AAAAAAAAA!AAA_00_a_0.KWE_", 0, 1},          // bad base-32 character
        {u"_KW_AAAAAAAAAAAAA_00_a-0.KWE_", 0, 0},          // no '_' before the digit
        {u"a.txt", 0, 0},
        {u"_KW_.KWE_", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.parsed, ParseRaidFileName(c.name.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)) << U8(c.name);
        EXPECT_EQ(c.isName, IsRaidFileName(c.name.c_str())) << U8(c.name);
    }
}

TEST(CloudRaidNames, EveryPieceOfAnyMemberCountHasItsOwnName)
{
    // Also user names that look like the extended piece field.
    for (const char16_t* user : {u"a.txt", u"x_0F", u"x_10", u"y_FF_"}) {
        std::set<std::u16string> names;
        for (uint32_t piece = 0; piece < 300; ++piece) {
            const std::u16string name = Name(user, piece, 77);
            EXPECT_TRUE(names.insert(name).second) << U8(name);
            uint32_t back = 0;
            size_t start = 0, end = 0;
            ASSERT_EQ(1, ParseRaidFileName(name.c_str(), &back, nullptr, nullptr, &start, &end)) << U8(name);
            EXPECT_EQ(piece, back) << U8(name);
            EXPECT_EQ(std::u16string(user), name.substr(start, end - start)) << U8(name);
        }
    }
    // Names of two user files never meet, whatever their pieces.
    std::set<std::u16string> all;
    for (const char16_t* user : {u"x", u"x_0F", u"x_10", u"x_0F_10"})
        for (uint32_t piece = 0; piece < 40; ++piece) EXPECT_TRUE(all.insert(Name(user, piece, 1)).second);
}

// ---- header ----

HANDLE Create(const std::string& path) { return CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr); }
HANDLE Open(const std::string& path) { return CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr); }

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
uint64_t Le(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

tagRAID_HEADER SampleHeader()
{
    tagRAID_HEADER h{};
    h.fileSize = 0x1122334455ull;
    h.payloadSize = 0x0A0B0C0Dull;
    h.time = {0xDEADBEEF, 0x01D00001};
    h.dataMembers = 3;
    h.isParity = 1;
    for (int i = 0; i < 16; ++i) h.guid[i] = static_cast<BYTE>(0xA0 + i), h.reserved[i] = 0xEE;
    return h;
}

TEST(CloudRaidHeader, WrittenLayoutReadsBack)
{
    TempDir dir;
    tagRAID_HEADER h = SampleHeader();
    {
        CScopedHandle f(Create(dir.Join("m")));
        ASSERT_EQ(1, WriteRaidHeader(&h, f.Get()));
    }
    for (BYTE b : h.reserved) EXPECT_EQ(0, b);
    const std::vector<uint8_t> b = ReadAll(dir.Join("m"));
    ASSERT_EQ(76u, b.size());
    EXPECT_EQ(0, std::memcmp(b.data(), "KV_RAID\0", 8));
    EXPECT_EQ(0x00010003u, Le(&b[8], 4));
    EXPECT_EQ(0x1122334455ull, Le(&b[12], 8));
    EXPECT_EQ(0x0A0B0C0Dull, Le(&b[20], 8));
    EXPECT_EQ(0x01D00001DEADBEEFull, Le(&b[28], 8));
    EXPECT_EQ(3u, Le(&b[36], 4));
    EXPECT_EQ(1u, Le(&b[40], 4));
    EXPECT_EQ(0xA0, b[44]);
    for (int i = 60; i < 76; ++i) EXPECT_EQ(0, b[i]);

    CScopedHandle f(Open(dir.Join("m")));
    tagRAID_HEADER back{};
    ASSERT_EQ(1, ReadRaidHeader(&back, f.Get()));
    EXPECT_EQ(h.fileSize, back.fileSize);
    EXPECT_EQ(h.payloadSize, back.payloadSize);
    EXPECT_EQ(0, std::memcmp(h.guid, back.guid, 16));
    EXPECT_TRUE(IsRaidHeaderUsable(back, 3, 0x1122334455ull));
    EXPECT_FALSE(IsRaidHeaderUsable(back, 2, 0x1122334455ull));
    EXPECT_FALSE(IsRaidHeaderUsable(back, 3, 5));
}

TEST(CloudRaidHeader, OlderVersionsAndShortFiles)
{
    TempDir dir;
    tagRAID_HEADER h = SampleHeader();
    CBuf v3;
    AppendRaidHeader(&h, v3);
    std::vector<uint8_t> bytes(v3.Data(), v3.Data() + v3.Size());
    // Version 1: no payload size, no reserved bytes (52).
    std::vector<uint8_t> v1(bytes.begin(), bytes.begin() + 20);
    v1[8] = 0x01;
    v1.insert(v1.end(), bytes.begin() + 28, bytes.begin() + 60);
    ASSERT_EQ(52u, v1.size());
    WriteAll(dir.Join("v1"), v1);
    tagRAID_HEADER back{};
    {
        CScopedHandle f(Open(dir.Join("v1")));
        ASSERT_EQ(1, ReadRaidHeader(&back, f.Get()));
    }
    EXPECT_EQ(0x00010001u, back.version);
    EXPECT_EQ(~0ull, back.payloadSize);
    EXPECT_EQ(3u, back.dataMembers);
    EXPECT_EQ(h.time.dwLowDateTime, back.time.dwLowDateTime);
    EXPECT_EQ(52u, GetRaidHeaderSize(0x00010001));
    EXPECT_EQ(76u, GetRaidHeaderSize(0x00010002));

    bytes[8] = 0x02;
    WriteAll(dir.Join("v2"), bytes);
    {
        CScopedHandle f(Open(dir.Join("v2")));
        ASSERT_EQ(1, ReadRaidHeader(&back, f.Get()));
    }
    EXPECT_EQ(h.payloadSize, back.payloadSize);

    bytes.resize(70);
    WriteAll(dir.Join("short"), bytes);
    CScopedHandle f(Open(dir.Join("short")));
    EXPECT_EQ(0, ReadRaidHeader(&back, f.Get()));
}

// ---- rows ----

// Two data members: member 0 holds offsets 0-39 and 100-4155, member 1
// offsets 40-99 and 4156-8191; a parity member.
void TwoMemberTables(CRaidMemberList& list)
{
    for (int i = 0; i < 3; ++i) {
        auto* m = new CSetting_RAID;
        m->guid[0] = static_cast<BYTE>(i + 1);
        m->isParity = i == 2;
        m->tableInvalid = 0;
        list.Append(m);
    }
    std::vector<uint16_t> a, b;
    for (int k = 0; k < 8192; ++k) ((k < 40 || (k >= 100 && k < 4156)) ? a : b).push_back(static_cast<uint16_t>(k));
    std::shuffle(a.begin(), a.end(), std::mt19937(1));
    std::copy(a.begin(), a.end(), list.GetAt(0)->table);
    std::copy(b.begin(), b.end(), list.GetAt(1)->table);
    list.ComputeParityTable();
}

TEST(CloudRaidRows, ShortRowChunksParityAndRebuild)
{
    CRaidMemberList list;
    TwoMemberTables(list);
    uint8_t row[8192];
    for (int i = 0; i < 100; ++i) row[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t chunk0[4096] = {}, chunk1[4096] = {}, parity[4096] = {};
    EXPECT_EQ(40u, CountRaidChunkBytes(list.GetAt(0)->table, 100));
    EXPECT_EQ(40u, BuildRaidChunk(row, 100, list.GetAt(0)->table, chunk0));
    EXPECT_EQ(60u, BuildRaidChunk(row, 100, list.GetAt(1)->table, chunk1));
    XorRaidChunk(parity, chunk0);
    XorRaidChunk(parity, chunk1);
    for (int j = 60; j < 4096; ++j) ASSERT_EQ(0, parity[j]);   // the rest of every buffer is zero
    for (int j = 40; j < 4096; ++j) ASSERT_EQ(0, chunk0[j]);

    uint64_t sizes[3];
    ASSERT_EQ(3, GetRaidPayloadSizes(list, sizes, 3, 100, kRaidFileVersion));
    EXPECT_EQ(76u + 40, sizes[0]);
    EXPECT_EQ(76u + 60, sizes[1]);
    EXPECT_EQ(76u + 60, sizes[2]);
    ASSERT_EQ(3, GetRaidPayloadSizes(list, sizes, 3, 8192 * 2, kRaidFileVersion));
    for (uint64_t s : sizes) EXPECT_EQ(76u + 8192, s);
    ASSERT_EQ(3, GetRaidPayloadSizes(list, sizes, 3, 8192 + 100, kRaidFileVersion1));
    EXPECT_EQ(52u + 4096 + 40, sizes[0]);

    // Member 0 lost: its chunk is the XOR of the others' buffers.
    uint8_t rebuilt[4096];
    std::memcpy(rebuilt, parity, 4096);
    XorRaidChunk(rebuilt, chunk1);
    uint8_t back[8192] = {};
    PlaceRaidChunk(back, 100, list.GetAt(0)->table, rebuilt);
    PlaceRaidChunk(back, 100, list.GetAt(1)->table, chunk1);
    EXPECT_EQ(0, std::memcmp(row, back, 100));
}

TEST(CloudRaidRows, RowEntriesOfEveryVersionReadBack)
{
    TempDir dir;
    uint8_t chunk[4096];
    for (int i = 0; i < 4096; ++i) chunk[i] = static_cast<uint8_t>(i);
    {
        CScopedHandle f(Create(dir.Join("rows")));
        ASSERT_EQ(1, WriteRaidRow(f.Get(), 8192, chunk, 4096));
        ASSERT_EQ(1, WriteRaidRow(f.Get(), 300, chunk, 120));
    }
    const std::vector<uint8_t> b = ReadAll(dir.Join("rows"));
    ASSERT_EQ(8u + 4096 + 8 + 120, b.size());
    EXPECT_EQ(0x55667788u, Le(&b[0], 4));
    EXPECT_EQ(8192u, Le(&b[4], 4));

    CScopedHandle f(Open(dir.Join("rows")));
    uint32_t length = 0;
    bool markerBad = true;
    ASSERT_EQ(1, ReadRaidRowHeader(f.Get(), kRaidFileVersion, 8192, &length, &markerBad));
    EXPECT_EQ(8192u, length);
    EXPECT_FALSE(markerBad);
    uint8_t in[4096];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(f.Get(), in, 4096, &got, nullptr));
    ASSERT_EQ(1, ReadRaidRowHeader(f.Get(), kRaidFileVersion, 8192, &length, &markerBad));
    EXPECT_EQ(300u, length);
    ASSERT_TRUE(ReadFile(f.Get(), in, 120, &got, nullptr));
    EXPECT_EQ(0, ReadRaidRowHeader(f.Get(), kRaidFileVersion, 8192, &length, &markerBad));

    // Version 2 rows have no marker; one found where a length belongs is skipped.
    std::vector<uint8_t> v2 = {0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               0x88, 0x77, 0x66, 0x55, 0x20, 0, 0, 0};
    WriteAll(dir.Join("v2"), v2);
    CScopedHandle g(Open(dir.Join("v2")));
    ASSERT_EQ(1, ReadRaidRowHeader(g.Get(), kRaidFileVersion2, 8192, &length, nullptr));
    EXPECT_EQ(16u, length);
    ASSERT_TRUE(ReadFile(g.Get(), in, 16, &got, nullptr));
    ASSERT_EQ(1, ReadRaidRowHeader(g.Get(), kRaidFileVersion2, 8192, &length, nullptr));
    EXPECT_EQ(32u, length);

    // A damaged marker is reported; a length above a row is damage.
    std::vector<uint8_t> bad = {1, 2, 3, 4, 0x10, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0, 0x40, 0, 0};
    WriteAll(dir.Join("bad"), bad);
    CScopedHandle h(Open(dir.Join("bad")));
    ASSERT_EQ(1, ReadRaidRowHeader(h.Get(), kRaidFileVersion, 8192, &length, &markerBad));
    EXPECT_TRUE(markerBad);
    EXPECT_EQ(16u, length);
    EXPECT_EQ(-1, ReadRaidRowHeader(h.Get(), kRaidFileVersion, 8192, &length, &markerBad));
}

// ---- content stream ----

struct Keys {
    Keys()
    {
        writer.CreateKey(u"RAID secret", 0, nullptr, 256);
        reader.CreateKey(u"RAID secret", 0, nullptr, 256);
    }
    CCryptDataAES writer, reader;
};

// The stream of data, in pieces of the given size.
std::vector<uint8_t> Encode(ICryptData& cipher, const std::vector<uint8_t>& data, uint32_t piece = kRaidPieceSize)
{
    CRaidStreamWriter writer(&cipher);
    CBuf out;
    for (size_t at = 0; at < data.size(); at += piece) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - at));
        EXPECT_EQ(1, writer.AddPiece(data.data() + at, n, at + n == data.size(), out));
    }
    EXPECT_EQ(1, writer.End(out));
    return {out.Data(), out.Data() + out.Size()};
}

// Fed in rows of R bytes; 1 with the decoded bytes, or 0 and the error.
int Decode(ICryptData& cipher, const std::vector<uint8_t>& stream, uint32_t row, std::vector<uint8_t>& out,
           std::u16string* error = nullptr)
{
    out.clear();
    CRaidStreamReader reader(&cipher, [&](const uint8_t* p, uint32_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    });
    int ok = 1;
    for (size_t at = 0; at < stream.size() && ok; at += row)
        ok = reader.AddRow(stream.data() + at, static_cast<uint32_t>(std::min<size_t>(row, stream.size() - at)));
    if (ok) ok = reader.Finish();
    if (error) *error = reader.GetErrorText();
    return ok;
}

std::vector<uint8_t> Random(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(g());
    return v;
}

TEST(CloudRaidStream, RoundTripsOfEveryShape)
{
    std::vector<uint8_t> text(700000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = "the quick brown fox "[i % 20];
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t row;
    } cases[] = {
        {"compressible", text, 3 * 4096},
        {"random", Random(300000, 1), 2 * 4096},
        {"one piece and a few bytes", Random(kRaidPieceSize + 5, 2), 4096},
        {"tiny", {42}, 8 * 4096},
        {"empty", {}, 2 * 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Keys keys;
        const std::vector<uint8_t> stream = Encode(keys.writer, c.data);
        std::vector<uint8_t> back;
        ASSERT_EQ(1, Decode(keys.reader, stream, c.row, back));
        EXPECT_TRUE(back == c.data);
        if (c.data.empty()) EXPECT_EQ(27u, stream.size());
    }
}

TEST(CloudRaidStream, RecordLayout)
{
    Keys keys;
    std::vector<uint8_t> data(kRaidPieceSize + 3, 'z');
    const std::vector<uint8_t> s = Encode(keys.writer, data);
    // 18-byte header, then records.
    size_t at = 18, records = 0;
    std::vector<uint8_t> modes;
    while (at < s.size()) {
        ASSERT_EQ(0x55667788u, Le(&s[at], 4));
        const uint32_t n = static_cast<uint32_t>(Le(&s[at + 13], 4));
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) sum += s[at + 17 + i];
        EXPECT_EQ(sum, Le(&s[at + 4], 4));
        modes.push_back(s[at + 8]);
        if (s[at + 8] != 3) EXPECT_EQ(n, Le(&s[at + 9], 4));
        at += 17 + n;
        ++records;
    }
    EXPECT_EQ(s.size(), at);
    // The 3-byte tail does not shrink by a tenth: stored as read.
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 3}), modes);
    // Incompressible data stays stored from the first piece on.
    const std::vector<uint8_t> r = Encode(keys.writer, Random(100, 3));
    EXPECT_EQ(0, r[18 + 8]);
}

TEST(CloudRaidStream, DamageIsRefusedWithItsText)
{
    const std::vector<uint8_t> data = Random(20000, 4);
    Keys keys;
    const std::vector<uint8_t> good = Encode(keys.writer, data);
    const size_t firstStored = 18 + 17, end = good.size() - 27;
    const struct {
        const char* what;
        std::vector<uint8_t> (*damage)(std::vector<uint8_t>, size_t, size_t);
        const char16_t* text;
    } cases[] = {
        {"stored byte", [](std::vector<uint8_t> s, size_t f, size_t) { s[f + 10] ^= 1; return s; },
         u"Decrypt Error: Check sum error."},
        {"marker", [](std::vector<uint8_t> s, size_t, size_t) { s[18] ^= 1; return s; },
         u"Error: Invalid Encrypted File Header."},
        {"stored length", [](std::vector<uint8_t> s, size_t, size_t) { s[18 + 15] = 0x07; return s; },
         u"Error: Invalid Encrypted File Header."},
        {"password check", [](std::vector<uint8_t> s, size_t, size_t) { s[16] ^= 1; return s; },
         u"Decrypt Error: Invalid password."},
        {"cipher text with its checksum mended",
         [](std::vector<uint8_t> s, size_t f, size_t) {
             s[f + 10] ^= 1;
             const uint32_t sum = static_cast<uint32_t>(Le(&s[18 + 4], 4)) + (s[f + 10] & 1 ? 1 : -1);
             for (int i = 0; i < 4; ++i) s[18 + 4 + i] = static_cast<uint8_t>(sum >> (8 * i));
             return s;
         },
         u"Decrypt Error: Invalid password."},
        {"end record cut off", [](std::vector<uint8_t> s, size_t, size_t e) { s.resize(e); return s; },
         u"Decrypt Error: Invalid data."},
        {"record cut short", [](std::vector<uint8_t> s, size_t, size_t e) { s.resize(e - 100); return s; },
         u"Decrypt Error: Invalid data."},
    };
    for (const auto& c : cases) {
        Keys fresh;
        std::vector<uint8_t> out;
        std::u16string error;
        EXPECT_EQ(0, Decode(fresh.reader, c.damage(good, firstStored, end), 4096, out, &error)) << c.what;
        EXPECT_EQ(std::u16string(c.text), error) << c.what;
    }
    CCryptDataAES wrong;
    wrong.CreateKey(u"other", 0, nullptr, 256);
    std::vector<uint8_t> out;
    std::u16string error;
    EXPECT_EQ(0, Decode(wrong, good, 8192, out, &error));
    EXPECT_EQ(u"Decrypt Error: Invalid password.", error);
}

// The whole road of one file: stream, rows over three data members and a
// parity member, each member's bytes, then back with one member lost.
TEST(CloudRaidStream, StripedOverMembersAndRebuiltFromParity)
{
    CRaidMemberList list;
    for (int i = 0; i < 4; ++i) {
        auto* m = new CSetting_RAID;
        m->guid[0] = static_cast<BYTE>(i);
        m->isParity = i == 3;
        list.Append(m);
    }
    list.SetRandomSeed(11);
    ASSERT_EQ(1, list.BuildTables(0));
    const uint32_t R = 3 * 4096;
    for (size_t size : {size_t(R * 4 - 62), size_t(100000)}) {
        Keys keys;
        const std::vector<uint8_t> data = Random(size, 9);
        const std::vector<uint8_t> stream = Encode(keys.writer, data);
        uint8_t buffers[4][4096] = {};
        std::vector<std::vector<uint8_t>> chunks[4];
        std::vector<uint32_t> lengths;
        for (size_t at = 0; at < stream.size(); at += R) {
            const uint32_t L = static_cast<uint32_t>(std::min<size_t>(R, stream.size() - at));
            lengths.push_back(L);
            std::memset(buffers[3], 0, 4096);
            uint32_t longest = 0;
            for (int m = 0; m < 3; ++m) {
                const uint32_t k = BuildRaidChunk(stream.data() + at, L, list.GetAt(m)->table, buffers[m]);
                chunks[m].emplace_back(buffers[m], buffers[m] + k);
                XorRaidChunk(buffers[3], buffers[m]);
                longest = std::max(longest, k);
            }
            chunks[3].emplace_back(buffers[3], buffers[3] + longest);
        }
        // Member 1 is gone: rebuild from the parity member's buffers.
        uint8_t kept[4][4096] = {};
        std::vector<uint8_t> joined;
        for (size_t r = 0; r < lengths.size(); ++r) {
            const uint32_t L = lengths[r];
            std::vector<uint8_t> row(L);
            for (int m : {0, 2, 3}) std::memcpy(kept[m], chunks[m][r].data(), chunks[m][r].size());
            uint8_t lost[4096];
            std::memcpy(lost, kept[3], 4096);
            XorRaidChunk(lost, kept[0]);
            XorRaidChunk(lost, kept[2]);
            PlaceRaidChunk(row.data(), L, list.GetAt(0)->table, kept[0]);
            PlaceRaidChunk(row.data(), L, list.GetAt(1)->table, lost);
            PlaceRaidChunk(row.data(), L, list.GetAt(2)->table, kept[2]);
            joined.insert(joined.end(), row.begin(), row.end());
        }
        ASSERT_TRUE(joined == stream);
        if (stream.size() % R == 0) EXPECT_EQ(R, lengths.back());   // no short row
        std::vector<uint8_t> back;
        ASSERT_EQ(1, Decode(keys.reader, joined, R, back));
        EXPECT_TRUE(back == data);
    }
}

} // namespace
