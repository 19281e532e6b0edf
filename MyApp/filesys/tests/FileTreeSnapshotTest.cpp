/*
 * Checks the three stored forms of a file tree: SerializeNode keeps one side in a CBuf,
 * SerializeNodeStream keeps both sides in an IStream, and SerializeMarkedNodeStream keeps the
 * visited items of a log. Layout tests write a tree and compare the bytes with those a Python
 * script packs independently; other tests read bytes back into a tree and look at the merged
 * items. One argument of each call chooses writing or reading, and the position must be at the
 * start before a read. SerializeNode returns 1 for success, the two stream forms return 0.
 * Damaged, cut and too deeply nested input must be refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filesys/FileTree.h"
#include "foundation/Buffers.h"
#include "platform/errors.h"
#include "platform/istream.h"
#include "support/ToolRun.h"

namespace {

// The side records are packed: checks of 64-bit values take a copy (+x),
// so no reference binds to a member off its alignment.

constexpr uint64_t kSecond = 10000000ull;
// FILETIME counts steps of 100 ns, so a second is 10,000,000 of them and a day 86,400 times that.
constexpr uint64_t kDay = 864000000000ull;
// 2024-03-01 00:00:00 UTC as a FILETIME.
constexpr uint64_t kMarch1 = 133537248000000000ull;

// Adds an item on one side. Adding the same name again with the other side fills in the second
// side of the existing item, so "f" added for sides 0 and 1 is stored as a single record.
// Attributes are 0x10 for folders and 0x20 for files.
int Add(CFileTreeNode& node, const char16_t* name, int folder, int side, uint64_t time, uint64_t size,
        uint8_t timeFlags = 3)
{
    int fresh = 0;
    return node.AddEntry(name, folder, side, time, size, folder ? 0x10 : 0x20, 0, ~0ULL, timeFlags, &fresh, 0, 0, 3,
                         0);
}

CFileTreeItem* At(CFileTreeNode& node, const char16_t* name, int folder)
{
    return node.FindItem(name, folder);
}

// The script goes in through standard input, so it needs no shell quoting. Trailing line ends are
// dropped to allow a direct comparison with Hex.
std::string Python(const std::string& script)
{
    std::string out;
    EXPECT_EQ(0, RunToolWithInput("python3 -", script, &out));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string Hex(const CBuf& buffer) { return HexOf(buffer.Data(), buffer.Size()); }

// Takes the whole stream wherever its position is and leaves it at the start, so a test can read
// the same stream back right after comparing it.
std::string Hex(IStream* stream)
{
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    std::vector<uint8_t> bytes(static_cast<size_t>(st.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return HexOf(bytes.data(), bytes.size());
}

// Owns one reference to a memory stream. The stream keeps its own copy of the bytes, so a
// temporary vector may be passed in. Copying is ruled out because two holders would release the
// same pointer twice.
struct Stream {
    IStream* p;
    explicit Stream(const std::vector<unsigned char>& bytes = {})
        : p(SHCreateMemStream(bytes.empty() ? nullptr : bytes.data(), static_cast<UINT>(bytes.size())))
    {
    }
    ~Stream() { p->Release(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

// The python helpers of the fixtures: a name in UTF-16LE with its NUL.
const std::string kPyHead =
    "import struct,sys\n"
    "def nm(s): return (s+'\\0').encode('utf-16-le')\n";

// A first side with a folder, a file inside it, a file whose copy failed,
// an excluded file and a display-only entry.
void BuildSide(CFileTreeNode& root)
{
    Add(root, u"Dir", 1, 0, kMarch1, 0);
    Add(root, u"a.txt", 0, 0, kMarch1 + 5 * kSecond, 7);
    Add(root, u"failed.bin", 0, 0, kMarch1 + 9 * kSecond, 900);
    Add(root, u"skip.tmp", 0, 0, kMarch1, 1);
    Add(root, u"<pending>", 0, 0, kMarch1, 1);
    // Exists only on the second side, so the snapshot of side 0 leaves it out and that of side 1
    // holds nothing else.
    Add(root, u"other-side", 0, 1, kMarch1, 1);
    CFileTreeItem* dir = At(root, u"Dir", 1);
    Add(*dir->child, u"b", 0, 0, kMarch1 + kSecond, 3);
    At(*dir->child, u"b", 0)->SetStoreTime(0, kMarch1 + 2 * kSecond);

    At(root, u"a.txt", 0)->SetStoreTime(0, kMarch1 + 6 * kSecond);
    CFileTreeItem* failed = At(root, u"failed.bin", 0);
    failed->SetStoreTime(0, kMarch1 + 100 * kSecond);
    // For a failed item the snapshot writes these saved values instead of the listed ones: the
    // expected record has 50 s and size 400, not 9 s and 900, and a second size of 0 where the
    // other records have all ones.
    failed->side1.savedTime = kMarch1 + 50 * kSecond;
    failed->side1.savedSize = 400;
    failed->SetSavedSecondSize(0, 0);
    // Clears bits 3 to 5 and puts the value 1 there, leaving the other bits of state as they were.
    failed->side1.state = static_cast<uint8_t>((failed->side1.state & ~0x38) | (1 << 3));
    failed->result = 5;   // access denied
    At(root, u"skip.tmp", 0)->filterFlags = 1;
}

TEST(SideSnapshot, WritesTheStoredLayoutByteForByte)
{
    CFileTreeNode root;
    BuildSide(root);
    // The second argument is the side. The last one is the direction: 1 writes the tree into the
    // buffer, 0 merges the buffer into the tree.
    CBuf buffer;
    ASSERT_EQ(1, root.SerializeNode(&buffer, 0, 1));

    // A block is a magic number, the version and a count, then 41-byte records, the size of the
    // name area, the names, and for each item a 16-bit kind, followed by the child block if it is
    // a folder. Offsets count from the start of the name area: "Dir" with its NUL takes 8 bytes,
    // so "a.txt" is at 8 and "failed.bin" at 20. An empty block ends after its count.
    const std::string expected = Python(kPyHead + R"(
M=1<<63
D=133537248000000000; S=10000000
def block(items):
    out=struct.pack('<III',0xAA5555AA,0x3B000102,len(items))
    if not items: return out
    off=0; names=b''
    for (name,state,store,time,ss,size,kid) in items:
        n=nm(name)
        out+=struct.pack('<IBQQQQI',len(n),state,store,time,ss,size,off)
        off+=len(n); names+=n
    out+=struct.pack('<I',len(names))+names
    for it in items:
        kid=it[6]
        out+=struct.pack('<H',0 if kid is None else 1)
        if kid is not None: out+=block(kid)
    return out
sub=[('b',1,D+2*S,D+S,2**64-1,3,None)]
top=[('Dir',1,0,D,2**64-1,0,sub),
     ('a.txt',1,D+6*S,D+5*S,2**64-1,7,None),
     ('failed.bin',1,D+100*S,D+50*S,0,400,None)]
sys.stdout.write(block(top).hex())
)");
    EXPECT_EQ(expected, Hex(buffer));

    // The second side holds one item; a side other than 0 or 1 does nothing.
    CBuf second;
    ASSERT_EQ(1, root.SerializeNode(&second, 1, 1));
    // Header of 12 bytes, one record of 41, 4 for the size of the name area, 22 for "other-side"
    // with its NUL in UTF-16, and 2 for the kind: 81 bytes.
    EXPECT_EQ(4u + 4 + 4 + 41 + 4 + 22 + 2, second.Size());
    CBuf none;
    EXPECT_EQ(1, root.SerializeNode(&none, 2, 1));
    EXPECT_EQ(0u, none.Size());
}

// A listing that sees the same store times again takes the recorded times.
TEST(SideSnapshot, ReadMergesRecordedTimesIntoTheListedTree)
{
    CFileTreeNode old;
    BuildSide(old);
    CBuf buffer;
    ASSERT_EQ(1, old.SerializeNode(&buffer, 0, 1));

    CFileTreeNode live;
    Add(live, u"Dir", 1, 0, kMarch1, 0);
    Add(live, u"a.txt", 0, 0, kMarch1 + 6 * kSecond + 3 * kSecond, 7);   // store lists its own upload time
    Add(live, u"failed.bin", 0, 0, kMarch1 + 106 * kSecond, 900);        // 6 s off: not taken
    Add(*At(live, u"Dir", 1)->child, u"b", 0, 0, kMarch1 + 2 * kSecond, 3);
    // Reading starts at the buffer's position, so it goes back to the start first. Nothing
    // remaining afterwards shows that the reader consumed exactly what was written.
    buffer.Seek(0, 0, false);
    ASSERT_EQ(1, live.SerializeNode(&buffer, 0, 0));
    EXPECT_EQ(0u, buffer.Remaining());

    const tagSIDE_INFO& a = At(live, u"a.txt", 0)->side1;
    // The recorded store time is 6 s and the listing shows 9 s. Being 3 s apart they count as the
    // same upload, so the item takes the recorded time of 5 s, and its store time goes back to the
    // recorded 6 s.
    EXPECT_EQ(kMarch1 + 5 * kSecond, a.time);
    EXPECT_EQ(kMarch1 + 5 * kSecond, a.savedTime);
    EXPECT_EQ(kMarch1 + 6 * kSecond, At(live, u"a.txt", 0)->StoreTime(0));
    EXPECT_EQ(7u, a.savedSize);
    // The 3 set by Add is still there, and 0x10 is added when a recorded time is taken. The item
    // that was 6 s off keeps plain 0x03.
    EXPECT_EQ(0x13, a.timeFlags & 0x1F);
    const tagSIDE_INFO& b = At(*At(live, u"Dir", 1)->child, u"b", 0)->side1;
    EXPECT_EQ(kMarch1 + kSecond, b.time);
    EXPECT_EQ(0x13, b.timeFlags & 0x1F);
    const tagSIDE_INFO& f = At(live, u"failed.bin", 0)->side1;
    EXPECT_EQ(kMarch1 + 106 * kSecond, f.time);
    EXPECT_EQ(0x03, f.timeFlags & 0x1F);
}

// Stores that keep only the date: the store time of the listing completes
// the time of day before the recorded times are compared.
TEST(SideSnapshot, DateOnlyListingTakesTheTimeOfDayOfItsStoreTime)
{
    struct Case {
        // An offset from midnight of kMarch1. The recorded store time is 10:00:00, so 10:00:03 is
        // near enough for the recorded time and 10:00:06 is not.
        uint64_t listedStore;
        bool taken;
    } cases[] = {{10 * 3600 * kSecond + 3 * kSecond, true}, {10 * 3600 * kSecond + 6 * kSecond, false}};
    for (const Case& c : cases) {
        CFileTreeNode old;
        Add(old, u"f", 0, 0, kMarch1 + 8 * 3600 * kSecond + 15 * 60 * kSecond, 10);
        At(old, u"f", 0)->SetStoreTime(0, kMarch1 + 10 * 3600 * kSecond);
        CBuf buffer;
        ASSERT_EQ(1, old.SerializeNode(&buffer, 0, 1));

        CFileTreeNode live;
        Add(live, u"f", 0, 0, kMarch1, 10, 2);   // date only
        tagSIDE_INFO& s = At(live, u"f", 0)->side1;
        At(live, u"f", 0)->SetStoreTime(0, kMarch1 + c.listedStore);
        buffer.Seek(0, 0, false);
        ASSERT_EQ(1, live.SerializeNode(&buffer, 0, 0));
        if (c.taken) {
            // The listed midnight was first completed to 10:00:03, which matched the record, and
            // then gave way to the recorded 08:15.
            EXPECT_EQ(kMarch1 + 8 * 3600 * kSecond + 15 * 60 * kSecond, s.time);
            EXPECT_EQ(0x13, s.timeFlags & 0x1F);
        } else {
            // Without a match the completed time stays, here 10:00:06, and the flags go from 2 to
            // 3 because the time of day is now known.
            EXPECT_EQ(kMarch1 + c.listedStore, s.time);
            EXPECT_EQ(0x03, s.timeFlags & 0x1F);
        }
    }
    // The cases above rely on kMarch1 being exactly midnight, so that it can stand for a bare
    // date.
    EXPECT_EQ(0u, kMarch1 % kDay);
}

// A recorded folder that is gone now is skipped whole; the next item still
// merges.
TEST(SideSnapshot, VanishedFolderIsSkippedInStep)
{
    CFileTreeNode old;
    Add(old, u"Gone", 1, 0, kMarch1, 0);
    Add(*At(old, u"Gone", 1)->child, u"x", 0, 0, kMarch1, 1);
    Add(old, u"z", 0, 0, kMarch1, 4);
    At(old, u"z", 0)->SetStoreTime(0, kMarch1 + kSecond);
    CBuf buffer;
    ASSERT_EQ(1, old.SerializeNode(&buffer, 0, 1));

    CFileTreeNode live;
    Add(live, u"z", 0, 0, kMarch1 + kSecond, 4);
    buffer.Seek(0, 0, false);
    // The child block of "Gone" lies between the kind of "Gone" and the kind of "z". It must be
    // read through even though no listed folder takes it, or its header would be taken for the
    // kind of "z".
    ASSERT_EQ(1, live.SerializeNode(&buffer, 0, 0));
    EXPECT_EQ(kMarch1, +At(live, u"z", 0)->side1.time);
    EXPECT_EQ(1, live.GetCount());
}

// Builds one block by hand, with sizes that need not fit the names. A name is cut or filled with
// zeros to its given size: "ab" with 6 gets its NUL, "abc" with 6 loses it, and "ab" with 5 has an
// odd length. extraArea enlarges the name area, and kind is used for each item.
std::vector<uint8_t> Block(uint32_t magic, const std::vector<std::pair<std::u16string, uint32_t>>& names,
                           uint32_t extraArea, uint32_t kind = 0)
{
    std::vector<uint8_t> out;
    // Writes the low byte first whatever the byte order of the machine.
    auto p32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    p32(magic);
    p32(kTreeFormatVersion);
    p32(static_cast<uint32_t>(names.size()));
    uint32_t off = 0;
    for (auto& [name, size] : names) {
        p32(size);
        out.push_back(1);
        // Fills the four 64-bit values of the record, which the damage tests do not look at.
        out.insert(out.end(), 32, 1);
        p32(off);
        off += size;
    }
    p32(off + extraArea);
    for (auto& [name, size] : names) {
        for (size_t i = 0; i < size / 2; ++i) {
            const char16_t c = i < name.size() ? name[i] : 0;
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        if (size % 2) out.push_back(0);
    }
    out.insert(out.end(), extraArea, 0);
    for (size_t i = 0; i < names.size(); ++i) {
        out.push_back(static_cast<uint8_t>(kind));
        out.push_back(0);
    }
    return out;
}

int ReadSnapshot(const std::vector<uint8_t>& bytes)
{
    CFileTreeNode live;
    // Gives the record "ab" an item to meet, so the sound block goes through the merge and not
    // just the skipping of unknown names.
    Add(live, u"ab", 0, 0, kMarch1, 1);
    CBuf buffer;
    buffer.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    buffer.Seek(0, 0, false);
    return live.SerializeNode(&buffer, 0, 0);
}

TEST(SideSnapshot, DamagedInputIsRefused)
{
    // Each row after the first changes one thing about the sound block. A name area larger than
    // the records need is accepted up to 512 spare bytes and refused from 513.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int expected;
    } cases[] = {
        {"sound", Block(kSideSnapshotMagic, {{u"ab", 6}}, 0), 1},
        {"name area 512 over", Block(kSideSnapshotMagic, {{u"ab", 6}}, 512), 1},
        {"name area 513 over", Block(kSideSnapshotMagic, {{u"ab", 6}}, 513), 0},
        {"wrong magic", Block(0xAA5555AB, {{u"ab", 6}}, 0), 0},
        {"odd name size", Block(kSideSnapshotMagic, {{u"ab", 5}}, 0), 0},
        {"name without its NUL", Block(kSideSnapshotMagic, {{u"abc", 6}}, 0), 0},
        {"unknown kind", Block(kSideSnapshotMagic, {{u"ab", 6}}, 0, 2), 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, ReadSnapshot(c.bytes)) << c.what;

    // Cut anywhere, the sound block fails and never reads past its end.
    const std::vector<uint8_t> sound = Block(kSideSnapshotMagic, {{u"ab", 6}}, 0);
    for (size_t n = 0; n < sound.size(); ++n)
        EXPECT_EQ(0, ReadSnapshot(std::vector<uint8_t>(sound.begin(), sound.begin() + n))) << n;
    // A name area that is too small for the records.
    std::vector<uint8_t> shortArea = sound;
    // The size of the name area follows the 12-byte header and the single 41-byte record. Its low
    // byte drops from 6 to 4, while the record still claims a name of 6 bytes.
    shortArea[12 + 41] = 4;
    EXPECT_EQ(0, ReadSnapshot(shortArea));
    // A count far beyond the buffer.
    std::vector<uint8_t> huge = sound;
    // Byte 10 is the third byte of the count, which starts at 8, so 1 becomes 0xFF0001, or
    // 16,711,681 records.
    huge[10] = 0xFF;
    EXPECT_EQ(0, ReadSnapshot(huge));
}

// Nesting from outside stops at the depth limit instead of the stack.
TEST(SideSnapshot, OverDeepSnapshotIsRefused)
{
    // With one folder per block its child block comes directly after it, so nesting is plain
    // concatenation. The innermost block is an empty one: magic, version and a count of 0.
    auto nested = [](int depth) {
        std::vector<uint8_t> all;
        for (int i = 0; i < depth; ++i) {
            std::vector<uint8_t> b = Block(kSideSnapshotMagic, {{u"d", 4}}, 0, 1);
            all.insert(all.end(), b.begin(), b.end());
        }
        const uint8_t empty[12] = {0xAA, 0x55, 0x55, 0xAA, 0x02, 0x01, 0x00, 0x3B, 0, 0, 0, 0};
        all.insert(all.end(), empty, empty + 12);
        return all;
    };
    for (auto [depth, expected] : {std::pair{kMaxStoredTreeDepth - 1, 1}, std::pair{kMaxStoredTreeDepth + 5, 0}}) {
        // The tree is empty, so each recorded folder is unknown to it and the depth limit has to
        // work while folders are being skipped.
        CFileTreeNode live;
        CBuf buffer;
        const std::vector<uint8_t> bytes = nested(depth);
        buffer.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        buffer.Seek(0, 0, false);
        EXPECT_EQ(expected, live.SerializeNode(&buffer, 0, 0)) << depth;
    }
}


// Both sides of the listed items; a failed action keeps the recorded
// values unless the caller keeps the current ones.
TEST(TreeStream, WritesTheStoredLayoutAndReadsBackBothSides)
{
    CFileTreeNode root;
    // The record holds one byte for each extra record, but the stream does not say how many there
    // are. A reading tree must therefore be given the same count first, as back and again are
    // below.
    root.SetExtraRecordCount(2);
    Add(root, u"Dir", 1, 0, kMarch1, 0);
    Add(root, u"f", 0, 0, kMarch1 + kSecond, 10);
    Add(root, u"f", 0, 1, kMarch1 + 2 * kSecond, 20);
    // A name containing '<' is not written, so this item is missing from the expected bytes and
    // from the count read back.
    Add(root, u"x<y", 0, 0, kMarch1, 1);
    Add(*At(root, u"Dir", 1)->child, u"g", 0, 1, kMarch1 + 3 * kSecond, 30);
    CFileTreeItem* f = At(root, u"f", 0);
    f->SetStoreTime(0, 11);
    f->SetStoreTime(1, 22);
    f->side1.savedTime = 5;
    f->side1.savedSize = 6;
    // Shows up as the [0,1] in the expected record of "f": one byte per extra record, set where
    // bit 0x40 is.
    f->GetExtraRecord(1)->state |= 0x40;
    f->action = ITEM_ACTION_COPY_1TO2;
    f->result = 5;

    Stream kept;
    // The last argument keeps the current values, so "f" is written with its listed time and size
    // although its copy failed and other values are saved for it.
    ASSERT_EQ(0, root.SerializeNodeStream(kept.p, 1, 0, 0, 1));
    // Here the version comes first, then a 16-bit marker and the count. Each record has a state,
    // store time, time, second size and size for both sides in turn, then the extra-record bytes
    // and the name offset. Names, kinds and child blocks follow as in the side snapshot.
    const std::string expected = Python(kPyHead + R"(
D=133537248000000000; S=10000000; M=2**64-1
def block(items):
    out=struct.pack('<IHI',0x3B000102,0xAA55,len(items))
    if not items: return out
    off=0; names=b''
    for (name,st,store,time,ss,size,done,kid) in items:
        n=nm(name)
        out+=struct.pack('<IB7xBBQQQQQQQQ',len(n),2,*st,*store,*time,*ss,*size)+bytes(done)+struct.pack('<I',off)
        off+=len(n); names+=n
    out+=struct.pack('<I',len(names))+names
    for it in items:
        kid=it[7]
        out+=struct.pack('<H',0 if kid is None else 1)
        if kid is not None: out+=block(kid)
    return out
sub=[('g',(0,1),(0,0),(0,D+3*S),(M,M),(0,30),[0,0],None)]
top=[('Dir',(1,0),(0,0),(D,0),(M,M),(0,0),[0,0],sub),
     ('f',(1,1),(11,22),(D+S,D+2*S),(M,M),(10,20),[0,1],None)]
sys.stdout.write(block(top).hex())
)");
    EXPECT_EQ(expected, Hex(kept.p));

    // Read back into an empty tree: the recorded values become the saved ones.
    CFileTreeNode back;
    back.SetExtraRecordCount(2);
    // The comparison above left the stream at its start, so it can be read at once.
    ASSERT_EQ(0, back.SerializeNodeStream(kept.p, 0, 0, 0, 0));
    ASSERT_EQ(2, back.GetCount());
    const CFileTreeItem* rf = At(back, u"f", 0);
    ASSERT_NE(nullptr, rf);
    EXPECT_EQ(1, rf->side1.Saved());
    EXPECT_EQ(1, rf->side2.Saved());
    EXPECT_EQ(kMarch1 + 2 * kSecond, +rf->side2.savedTime);
    EXPECT_EQ(20u, +rf->side2.savedSize);
    EXPECT_EQ(22u, rf->StoreTime(1));
    EXPECT_EQ(0x18, rf->side1.mark & 0x18);
    EXPECT_EQ(0, rf->GetExtraRecord(0)->state & 0x40);
    EXPECT_EQ(0x40, rf->GetExtraRecord(1)->state & 0x40);
    const CFileTreeItem* rd = At(back, u"Dir", 1);
    ASSERT_NE(nullptr, rd);
    ASSERT_NE(nullptr, rd->child);
    EXPECT_EQ(30u, +At(*rd->child, u"g", 0)->side2.savedSize);

    // Without keep-current the failed copy writes its recorded first side.
    Stream saved;
    ASSERT_EQ(0, root.SerializeNodeStream(saved.p, 1, 0, 0, 0));
    LARGE_INTEGER zero{};
    // This stream was not passed through Hex, so its position is still behind the written data and
    // has to be reset.
    saved.p->Seek(zero, STREAM_SEEK_SET, nullptr);
    CFileTreeNode again;
    again.SetExtraRecordCount(2);
    ASSERT_EQ(0, again.SerializeNodeStream(saved.p, 0, 0, 0, 0));
    EXPECT_EQ(5u, +At(again, u"f", 0)->side1.savedTime);
    EXPECT_EQ(6u, +At(again, u"f", 0)->side1.savedSize);
    EXPECT_EQ(0u, +At(again, u"f", 0)->side2.savedTime);   // both sides give their recorded values
}

TEST(TreeStream, OldestFormHasStatesOnly)
{
    // A bare marker: records of name size and the two states.
    const std::vector<unsigned char> bytes = BytesOfHex(Python(kPyHead + R"(
sys.stdout.write((struct.pack('<HI',0xAA55,1)+struct.pack('<IBBI',4,1,2,0)+struct.pack('<I',4)+nm('a')+b'\0\0').hex())
)"));
    Stream in(bytes);
    CFileTreeNode tree;
    ASSERT_EQ(0, tree.SerializeNodeStream(in.p, 0, 0, 0, 0));
    const CFileTreeItem* a = At(tree, u"a", 0);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, a->side1.Saved());
    EXPECT_EQ(2, a->side2.Saved());
    // This form stores neither times nor sizes, so the reader fills in 0 for the store time and
    // all ones for the saved size.
    EXPECT_EQ(0u, a->StoreTime(0));
    EXPECT_EQ(~0ULL, +a->side1.savedSize);
}

TEST(TreeStream, DamagedInputIsRefused)
{
    // Packs one record in the current form. The name is a Python expression and both sizes are
    // free, so they can contradict it. An area smaller than the name adds no padding, since Python
    // repeats a byte string a negative number of times as an empty one.
    auto record = [](uint32_t nameSize, uint32_t area, const std::string& name) {
        return BytesOfHex(Python(kPyHead + "n=" + name + "\nsys.stdout.write((struct.pack('<IHI',0x3B000102,0xAA55,1)"
                                 "+struct.pack('<IB7xBB64x',"  + std::to_string(nameSize) + ",0,1,1)"
                                 "+struct.pack('<II',0," + std::to_string(area) + ")+n+b'\\0'*(" +
                                 std::to_string(area) + "-len(n))+b'\\0\\0').hex())\n"));
    };
    // The spare room allowed in the name area is 2048 bytes here: 4 + 2048 passes and one more is
    // refused. A name size of 0xFFFF gives E_FAIL, the other damage ERROR_INVALID_DATA.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int expected;
    } cases[] = {
        {"sound", record(4, 4, "nm('a')"), 0},
        {"area 2048 over", record(4, 2052, "nm('a')"), 0},
        {"area 2049 over", record(4, 2053, "nm('a')"), static_cast<int>(ERROR_INVALID_DATA)},
        {"area short", record(4, 2, "nm('a')"), static_cast<int>(ERROR_INVALID_DATA)},
        {"name size 0xFFFF", record(0xFFFF, 0xFFFF, "nm('a')"), static_cast<int>(E_FAIL)},
        {"odd name size", record(3, 3, "nm('a')[:3]"), static_cast<int>(ERROR_INVALID_DATA)},
        {"no NUL", record(4, 4, "'ab'.encode('utf-16-le')"), static_cast<int>(ERROR_INVALID_DATA)},
        {"wrong marker", BytesOfHex("0201003b56aa00000000"), static_cast<int>(ERROR_INVALID_DATA)},
        {"cut", BytesOfHex("0201003b55aa01000000"), static_cast<int>(ERROR_INVALID_DATA)},
    };
    for (const Case& c : cases) {
        Stream in(c.bytes);
        CFileTreeNode tree;
        EXPECT_EQ(c.expected, tree.SerializeNodeStream(in.p, 0, 0, 0, 0)) << c.what;
        if (c.expected != 0) {
            // Input may be refused after its single record has already become an item, so both 0
            // and 1 are accepted.
            EXPECT_LE(tree.GetCount(), 1) << c.what;
        }
    }
}

// The same folder recorded twice: the second merges onto the first and its
// block is read and dropped; the file after it still arrives.
TEST(TreeStream, RepeatedFolderStaysInStep)
{
    const std::vector<unsigned char> bytes = BytesOfHex(Python(kPyHead + R"(
def rec(size, off): return struct.pack('<IB7xBB64x',size,0,1,0)+struct.pack('<I',off)
child=struct.pack('<IHI',0x3B000102,0xAA55,1)+rec(4,0)+struct.pack('<I',4)+nm('x')+b'\0\0'
names=nm('d')+nm('d')+nm('f')
top=struct.pack('<IHI',0x3B000102,0xAA55,3)+rec(4,0)+rec(4,4)+rec(4,8)+struct.pack('<I',len(names))+names
top+=b'\1\0'+child+b'\1\0'+child+b'\0\0'
sys.stdout.write(top.hex())
)"));
    Stream in(bytes);
    CFileTreeNode tree;
    ASSERT_EQ(0, tree.SerializeNodeStream(in.p, 0, 0, 0, 0));
    EXPECT_NE(nullptr, At(tree, u"f", 0));
    // Three records give two items, because both "d" records end up in the same folder.
    EXPECT_EQ(2, tree.GetCount());
}

// Visit-marked items only, with the values of the side the action used.
TEST(MarkedLogTree, WritesTheStoredLayoutByteForByte)
{
    CFileTreeNode root;
    // Switched on before the first item is added; the LogRecord of "f" is expected to exist
    // further down.
    root.SetLogRecords(1);
    Add(root, u"Dir", 1, 0, kMarch1, 0);
    Add(root, u"f", 0, 0, kMarch1 + kSecond, 10);
    Add(root, u"f", 0, 1, kMarch1 + 2 * kSecond, 20);
    // Has no visit mark and is therefore missing from the expected bytes.
    Add(root, u"quiet", 0, 0, kMarch1, 1);
    CFileTreeItem* dir = At(root, u"Dir", 1);
    Add(*dir->child, u"g", 0, 0, kMarch1 + 3 * kSecond, 30);
    dir->child->listingResult = 5;
    CFileTreeItem* g = At(*dir->child, u"g", 0);
    g->marks |= kMarkVisit;
    g->action = ITEM_ACTION_DELETE_1;
    dir->marks |= kMarkVisit;
    CFileTreeItem* f = At(root, u"f", 0);
    f->marks |= kMarkVisit;
    // The second side is the source of this copy, so the log takes its values: size 20 and a time
    // of 2 s, not 10 and 1 s.
    f->action = ITEM_ACTION_COPY_2TO1;
    f->result = 0;
    f->SetSecondResult(-7);
    ASSERT_NE(nullptr, f->LogRecord());
    f->LogRecord()->size = 77;
    f->LogRecord()->time = 88;
    f->LogRecord()->attributes = 0x80;
    // The high bits here and in the origins must not reach the log: 0xFE is stored as 2, 0xF3 as
    // 3, and 0x04 stays 4.
    f->itemFlags = 0xFE;
    f->side1.origin = 0xF3;
    f->side2.origin = 0x04;

    Stream out;
    ASSERT_EQ(0, root.SerializeMarkedNodeStream(out.p, 1, 0));
    // This form starts with the bare marker and a count, and each name directly follows the 59
    // fixed bytes of its record, with the item flags and two origins behind it. A folder's kind is
    // followed by the listing result of its child, 5 here, and then the child block.
    const std::string expected = Python(kPyHead + R"(
D=133537248000000000; S=10000000
def rec(name,action,result,second,size,logsize,time,logtime,attr,logattr,flags,o1,o2):
    n=nm(name)
    return struct.pack('<IBHIiiQQQQII',len(n),1,0,action,result,second,size,logsize,time,logtime,attr,logattr)+n+bytes([flags,o1,o2])
sub=struct.pack('<HI',0xAA55,1)+rec('g',4,-1,0,30,0,D+3*S,0,0x20,0,0,3,0)+b'\0\0'
top=struct.pack('<HI',0xAA55,2)+rec('Dir',0,-1,0,0,0,D,0,0x10,0,0,3,0)+rec('f',2,0,-7,20,77,D+2*S,88,0x20,0x80,2,3,4)
top+=struct.pack('<HI',1,5)+sub+b'\0\0'
sys.stdout.write(top.hex())
)");
    EXPECT_EQ(expected, Hex(out.p));

    // Read back in file order, with the states the actions left.
    CFileTreeNode back;
    // The stream carries no version, so the caller has to supply it; it decides which fields the
    // reader expects.
    ASSERT_EQ(0, back.SerializeMarkedNodeStream(out.p, 0, 0, kTreeFormatVersion));
    ASSERT_EQ(2, back.GetCount());
    const CFileTreeItem* rf = back.GetItem(1);
    EXPECT_EQ(std::u16string(u"f"), rf->GetName());
    EXPECT_EQ(0x03, rf->marks & 0x03);
    // The log keeps a single size per item, so both sides come back with 20 although the first one
    // had 10 when it was written.
    EXPECT_EQ(20u, +rf->side1.size);
    EXPECT_EQ(20u, +rf->side2.size);
    EXPECT_EQ(1, rf->side1.Current());
    EXPECT_EQ(1, rf->side2.Current());
    // The stored 2 comes back with bit 0x04 added by the reader.
    EXPECT_EQ(0x06, rf->itemFlags & 0x1F);
    EXPECT_EQ(3, rf->side1.origin & 0x0F);
    ASSERT_NE(nullptr, rf->LogRecord());
    EXPECT_EQ(77u, +rf->LogRecord()->size);
    EXPECT_EQ(88u, +rf->LogRecord()->time);
    EXPECT_EQ(0x80u, +rf->LogRecord()->attributes);
    CFileTreeNode copy;   // a copy of a log's tree keeps them, down to its folders
    copy.CopyTree(&back);
    ASSERT_NE(nullptr, copy.GetItem(1)->LogRecord());
    EXPECT_EQ(77u, +copy.GetItem(1)->LogRecord()->size);
    EXPECT_NE(nullptr, copy.GetItem(0)->child->GetItem(0)->LogRecord());
    const CFileTreeItem* rd = back.GetItem(0);
    ASSERT_NE(nullptr, rd->child);
    EXPECT_EQ(5u, rd->child->listingResult);
    EXPECT_EQ(rd, rd->child->GetParentItem());
    // Delete on the first side whose result -1 is no success here.
    const CFileTreeItem* rg = rd->child->GetItem(0);
    EXPECT_EQ(1, rg->side1.Current());
    EXPECT_EQ(0, rg->side2.Current());
}

TEST(MarkedLogTree, StateRebuildFromActionAndResult)
{
    // first and second say whether the item exists on each side afterwards. Action 1 with result 0
    // leaves it on both sides, with 5 only on the first; action 2 mirrors that. Action 4 removes
    // it when the result is 0, but with -1 the first side still has it. For action 8 the result
    // -12 counts as done, while 5 leaves the second side in place.
    struct Case {
        uint32_t action;
        int32_t result;
        int first, second;
    } cases[] = {
        {1, 0, 1, 1},       {1, 5, 1, 0},       {2, 5, 0, 1},       {0x10000, 0, 0, 1}, {0x10000, 5, 0, 0},
        {0x20000, -8, 1, 0}, {0x20000, 5, 0, 0}, {4, 0, 0, 0},       {4, -1, 1, 0},      {8, -12, 0, 0},
        {8, 5, 0, 1},       {0x40000, 5, 1, 1}, {0x80000, 0, 1, 1}, {0x800, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CFileTreeNode root;
        // The item is added on the first side only, yet the rows expect all four combinations, so
        // the states must come from action and result and not from the tree that was written.
        Add(root, u"f", 0, 0, kMarch1, 1);
        CFileTreeItem* f = At(root, u"f", 0);
        f->marks |= kMarkVisit;
        f->action = c.action;
        f->result = c.result;
        Stream s;
        ASSERT_EQ(0, root.SerializeMarkedNodeStream(s.p, 1, 0));
        LARGE_INTEGER zero{};
        s.p->Seek(zero, STREAM_SEEK_SET, nullptr);
        CFileTreeNode back;
        ASSERT_EQ(0, back.SerializeMarkedNodeStream(s.p, 0, 0, kTreeFormatVersion));
        SCOPED_TRACE(testing::Message() << std::hex << c.action << " " << std::dec << c.result);
        EXPECT_EQ(c.first, back.GetItem(0)->side1.Current());
        EXPECT_EQ(c.second, back.GetItem(0)->side2.Current());
    }
}

// An old log has no item flags, origins or listing results; a wrong
// marker ends with 1; nesting is bounded.
TEST(MarkedLogTree, OldVersionsMarkersAndDepth)
{
    const std::vector<unsigned char> old = BytesOfHex(Python(kPyHead + R"(
n=nm('d')
r=struct.pack('<IBHIiiQQQQII',len(n),1,0,0,0,0,1,2,3,4,5,6)+n
sub=struct.pack('<HI',0xAA55,0)
sys.stdout.write((struct.pack('<HI',0xAA55,1)+r+b'\1\0'+sub).hex())
)"));
    Stream in(old);
    CFileTreeNode tree;
    // With this lower version the reader must expect the kind right after the name and the child
    // block right after the kind. Reading flags, origins or a listing result here would put it out
    // of step.
    ASSERT_EQ(0, tree.SerializeMarkedNodeStream(in.p, 0, 0, 0x30000000));
    ASSERT_EQ(1, tree.GetCount());
    ASSERT_NE(nullptr, tree.GetItem(0)->child);
    // The record's last six values count from 1 to 6, and the time is the third of them.
    EXPECT_EQ(3u, +tree.GetItem(0)->side1.time);

    Stream wrong(BytesOfHex("56aa00000000"));
    // A wrong marker gives 1 here, where SerializeNodeStream returns ERROR_INVALID_DATA.
    EXPECT_EQ(1, tree.SerializeMarkedNodeStream(wrong.p, 0, 0, kTreeFormatVersion));

    // Each level: one folder record "d", then its kind, listing result and child block.
    std::vector<unsigned char> level = {0x55, 0xAA, 1, 0, 0, 0, 4, 0, 0, 0, 1};
    // Marker and count take 6 bytes and the fixed part of the record 59; whatever the initial
    // bytes did not set is zero.
    level.resize(2 + 4 + 59, 0);
    // The name "d" with its NUL, three zero bytes for flags and origins, kind 1 for a folder, and
    // a listing result of 0. The next level then stands where the child block is expected.
    const unsigned char tail[] = {'d', 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    level.insert(level.end(), tail, tail + sizeof tail);
    std::vector<unsigned char> deep;
    for (int i = 0; i < kMaxStoredTreeDepth + 2; ++i) deep.insert(deep.end(), level.begin(), level.end());
    Stream deepIn(deep);
    CFileTreeNode deepTree;
    EXPECT_EQ(static_cast<int>(ERROR_INVALID_DATA), deepTree.SerializeMarkedNodeStream(deepIn.p, 0, 0, kTreeFormatVersion));
}

}   // namespace
