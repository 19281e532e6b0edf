#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/FileList.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/reparse.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

struct ListHolder {
    BYTE* list = nullptr;
    int32_t capacity = 0;
    int32_t used = 0;
    ~ListHolder() { std::free(list); }
};

std::vector<FILE_LIST_ITEM*> Records(const ListHolder& h)
{
    std::vector<FILE_LIST_ITEM*> out;
    CFileListWalk walk(h.list, h.capacity);
    while (FILE_LIST_ITEM* item = walk.Next()) out.push_back(item);
    return out;
}

uint64_t TimeOf(const FILE_LIST_ITEM* r) { return (static_cast<uint64_t>(r->timeHigh) << 32) | r->timeLow; }

} // namespace

TEST(FileList, RecordLayoutIsByteExact)
{
    ListHolder h;
    std::u16string name = u"ab";
    FILE_LIST_ITEM* r = AddFileListItem(h.list, h.capacity, h.used, name.data(), 0x20, 0x0102030405060708LL,
                                        0x11223344, 0x55667788, 3);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(kFileListBlockSize, h.capacity);
    EXPECT_EQ(4 + 80, h.used);
    const std::string hex = HexOf(h.list, static_cast<size_t>(h.used));
    const std::string expected =
        "01000000"                                   // count
        "00000000" "08000000"                        // file, reserved, name size 8
        "44332211" "88776655"                        // time
        "20000000" "00000000"                        // attributes, reserved
        "0807060504030201"                           // size
        "ffffffffffffffff"                           // second size
        "00000000" "03" "03" "00" "00" "0000"        // tag, origin, time flags, reserved, extra bits/word
        "00" "00" "00" "00000000000000000000000000000000" "000000"
        "610062000000" "0000";                       // "ab", NUL, padding
    EXPECT_EQ(expected, hex);
}

// A record with an odd name size would put the next one off by a byte:
// the walk stops there, as at any other damage.
TEST(FileList, AnOddNameSizeIsDamage)
{
    ListHolder h;
    WCHAR a[] = u"a", b[] = u"file.txt";
    ASSERT_NE(nullptr, AddFileListItem(h.list, h.capacity, h.used, a, 0, 0, 1, 0, 0));
    ASSERT_NE(nullptr, AddFileListItem(h.list, h.capacity, h.used, b, 0, 0, 1, 0, 0));
    ASSERT_EQ(2u, Records(h).size());
    auto* first = reinterpret_cast<FILE_LIST_ITEM*>(h.list + 4);
    for (int32_t size : {3, 5, 7}) {
        SCOPED_TRACE(size);
        first->nameSize = size;
        EXPECT_FALSE(FileListRecordValid(h.list, 4, h.capacity));
        EXPECT_TRUE(Records(h).empty());
    }
    first->nameSize = 4;
    EXPECT_EQ(2u, Records(h).size());
}

TEST(FileList, AddFileListItemNameRules)
{
    ListHolder h;
    std::u16string path = u"one\\two/";
    FILE_LIST_ITEM* r = AddFileListItem(h.list, h.capacity, h.used, path.data(), 0, 0, 0, 0, 3);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1, r->folder);
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, r->attributes);
    EXPECT_EQ(u"one\\two", std::u16string(r->Name()));
    EXPECT_EQ(1, r->hasPath);

    std::u16string dotted = u"name..";
    r = AddFileListItem(h.list, h.capacity, h.used, dotted.data(), 0, 0, 0, 0, 3);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(u"name", std::u16string(r->Name()));
    EXPECT_EQ(2, r->trailingDots);
    // A name made only of dots is a name like any other, but "." and "..".
    for (const char16_t* only : {u"...", u"....", u"sub\\..."}) {
        std::u16string dots = only;
        r = AddFileListItem(h.list, h.capacity, h.used, dots.data(), 0, 0, 0, 0, 3);
        ASSERT_NE(nullptr, r) << Utf8FromWide(only);
        EXPECT_EQ(std::u16string(only), std::u16string(r->Name()));
        EXPECT_EQ(0, r->trailingDots);
    }
    for (const char16_t* refused : {u".", u"..", u"../", u"sub\\.."}) {
        std::u16string dots = refused;
        EXPECT_EQ(nullptr, AddFileListItem(h.list, h.capacity, h.used, dots.data(), 0, 0, 0, 0, 3)) << Utf8FromWide(refused);
    }
    EXPECT_EQ(nullptr, AddFileListItem(h.list, h.capacity, h.used, nullptr, 0, 0, 0, 0, 3));

    std::u16string one = u"x", two = u"xy";
    EXPECT_EQ(76, AddFileListItem(h.list, h.capacity, h.used, one.data(), 0, 0, 0, 0, 3)->RecordSize());
    EXPECT_EQ(80, AddFileListItem(h.list, h.capacity, h.used, two.data(), 0, 0, 0, 0, 3)->RecordSize());
    EXPECT_EQ(7, FileListCount(h.list));

    // A stale used length is recounted; growth by blocks keeps every record.
    h.used = 0;
    for (int i = 0; i < 100; ++i) {
        std::u16string n = W("file" + std::to_string(i));
        ASSERT_NE(nullptr, AddFileListItem(h.list, h.capacity, h.used, n.data(), 0, i, 0, 0, 3));
    }
    EXPECT_EQ(107, FileListCount(h.list));
    EXPECT_EQ(0, h.capacity % kFileListBlockSize);
    EXPECT_EQ(h.used, FileListUsedLength(h.list, h.capacity));
    EXPECT_EQ(107u, Records(h).size());
    // A capacity that cuts the records off ends walks there.
    EXPECT_EQ(-1, FileListUsedLength(h.list, h.used - 1));
    EXPECT_EQ(nullptr, FindFileListItem(u"file99", h.list, h.used - 1));
    EXPECT_NE(nullptr, FindFileListItem(u"FILE99", h.list, h.capacity));
}

TEST(FileList, PutFindMergeQueryReset)
{
    ListHolder a, b;
    for (const char* n : {"a.txt", "b.txt"}) {
        std::u16string s = W(n);
        AddFileListItem(a.list, a.capacity, a.used, s.data(), 0x20, 10, 1, 0, 3);
    }
    std::u16string s = W("B.TXT");
    FILE_LIST_ITEM* updated = AddFileListItem(b.list, b.capacity, b.used, s.data(), 0x21, 99, 7, 0, 11);
    std::u16string c = W("c.txt");
    AddFileListItem(b.list, b.capacity, b.used, c.data(), 0x20, 5, 2, 0, 3);
    updated->tag = 42;

    EXPECT_EQ(nullptr, FindFileListItem(u"zz", a.list, a.capacity));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    ASSERT_NE(nullptr, FindFileListItem(u"A.TXT", a.list, a.capacity));
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());

    ASSERT_EQ(1, MergeFileLists(a.list, a.capacity, b.list, b.capacity, 1));
    EXPECT_EQ(3, FileListCount(a.list));
    FILE_LIST_ITEM* merged = FindFileListItem(u"b.txt", a.list, a.capacity);
    ASSERT_NE(nullptr, merged);
    EXPECT_EQ(u"b.txt", std::u16string(merged->Name()));   // the name stays
    EXPECT_EQ(99, +merged->size);
    EXPECT_EQ(42u, merged->tag);
    EXPECT_EQ(11, merged->timeFlags);

    ListHolder copy;
    ASSERT_EQ(1, MergeFileLists(copy.list, copy.capacity, a.list, a.capacity, 0));
    ASSERT_EQ(1, MergeFileLists(copy.list, copy.capacity, b.list, b.capacity, 0));
    EXPECT_EQ(5, FileListCount(copy.list));
    EXPECT_EQ(copy.capacity, FileListUsedLength(copy.list, copy.capacity));

    FILETIME t{};
    int64_t size = 0;
    DWORD attrs = 0;
    uint8_t flags = 0;
    EXPECT_EQ(1, QueryFileListItem(u"c.txt", a.capacity, a.list, &t, &size, &attrs, &flags));
    EXPECT_EQ(5, size);
    EXPECT_EQ(2u, t.dwLowDateTime);
    EXPECT_EQ(1, ResetFileListItem(u"c.txt", a.capacity, a.list));
    EXPECT_EQ(0, QueryFileListItem(u"c.txt", a.capacity, a.list, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, ResetFileListItem(u"none", a.capacity, a.list));

    // A record whose name ends in a separator is appended without it.
    ListHolder p;
    std::u16string dir = u"ab";
    FILE_LIST_ITEM* folder = AddFileListItem(a.list, a.capacity, a.used, dir.data(), 0x10, 0, 0, 0, 3);
    folder->Name()[2] = u'/';   // "ab/" fits its padded name
    folder->Name()[3] = 0;
    ASSERT_EQ(1, PutFileListItem(p.list, p.capacity, FindFileListItem(u"ab/", a.list, a.capacity), 0));
    ASSERT_EQ(1, FileListCount(p.list));
    EXPECT_EQ(u"ab", std::u16string(Records(p)[0]->Name()));
    EXPECT_EQ(8, Records(p)[0]->nameSize);
}

TEST(FileList, BuilderPutsFoldersFirstAndStartsOverAfterTake)
{
    CFileListBuilder builder(11);
    const FILETIME time{5, 6};
    EXPECT_TRUE(builder.AddFile(u"b.txt", 7, time));
    EXPECT_TRUE(builder.AddFolder(u"sub", time));
    EXPECT_FALSE(builder.AddFile(u"..", 1, time));   // left out
    builder.timeFlags = 3;
    EXPECT_TRUE(builder.AddFolder(u"zz", time));
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, builder.Take(list, capacity));
    EXPECT_EQ(2, builder.folders);
    EXPECT_EQ(1, builder.files);
    using Entry = std::tuple<std::u16string, int, int>;   // name, folder, time flags
    std::vector<Entry> seen;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) seen.emplace_back(item->Name(), item->folder, item->timeFlags);
    EXPECT_EQ((std::vector<Entry>{{u"sub", 1, 11}, {u"zz", 1, 3}, {u"b.txt", 0, 11}}), seen);
    EXPECT_EQ(capacity, FileListUsedLength(list, capacity));
    std::free(list);

    // Emptied by the take: the next list holds only what came after it.
    builder.AddFile(u"c.txt", 1, time);
    ASSERT_EQ(0u, builder.Take(list, capacity));
    EXPECT_EQ(1, FileListCount(list));
    std::free(list);
    CFileListBuilder none;
    ASSERT_EQ(0u, none.Take(list, capacity));
    EXPECT_EQ(4, capacity);   // an empty list, not a missing one
    EXPECT_EQ(0, FileListCount(list));
    std::free(list);
}

class LocalListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string d = dir.Path();
        const std::string cmd = "cd '" + d + "' && mkdir zdir adir && touch -d '2021-03-04 05:06:07.123456789 UTC' "
                                "file1.txt && printf 12345 > big.bin && touch -d '2001-01-01 00:00:00 UTC' zdir && "
                                "touch .hidden && ln -s file1.txt link.txt && ln -s adir dirlink && "
                                "printf x > 'back\\slash:colon'";
        ASSERT_EQ(0, RunTool(cmd));
    }
    std::u16string Pattern() const { return W(dir.Path() + "/*.*"); }
    TempDir dir;
};

TEST_F(LocalListing, FoldersFirstWithTheFileSystemsValues)
{
    ListHolder h;
    ASSERT_EQ(0u, ListLocalFolder(Pattern().c_str(), h.list, h.capacity, 0, 0));
    const auto recs = Records(h);
    ASSERT_EQ(8u, recs.size());
    ASSERT_EQ(8, FileListCount(h.list));
    EXPECT_EQ(h.capacity, FileListUsedLength(h.list, h.capacity));

    // mtimes in 100 ns units since 1601, from an independent reader; a
    // link lists its own time, not its target's.
    std::string out;
    ASSERT_EQ(0, RunTool("cd '" + dir.Path() + "' && python3 -c \"import os\nfor n in os.listdir('.'):\n"
                         " print(os.lstat(n).st_mtime_ns//100 + 116444736000000000, n)\"",
                         &out));
    std::map<std::u16string, uint64_t> times;
    std::istringstream lines(out);
    uint64_t t;
    std::string n;
    while (lines >> t && std::getline(lines, n)) times[WideNameFromNative(n.substr(1))] = t;

    bool seenFile = false;
    int64_t offset = 4;
    for (FILE_LIST_ITEM* r : recs) {
        const std::u16string name = r->Name();
        SCOPED_TRACE(U8(name));
        EXPECT_EQ(offset, reinterpret_cast<BYTE*>(r) - h.list);
        EXPECT_EQ(FileListNameSize(name.size()), r->nameSize);
        offset += r->RecordSize();
        if (r->folder) EXPECT_FALSE(seenFile) << "folders come first";
        else seenFile = true;
        ASSERT_TRUE(times.count(name));
        EXPECT_EQ(times[name], TimeOf(r));
        EXPECT_EQ(3, r->timeFlags);
        EXPECT_EQ(0, r->hasPath);
        if (r->folder) {
            EXPECT_EQ(0, +r->size);
            EXPECT_EQ(0, +r->secondSize);
            EXPECT_EQ(0, r->origin);
            EXPECT_TRUE(r->attributes & FILE_ATTRIBUTE_DIRECTORY);
        } else {
            EXPECT_EQ(-1, +r->secondSize);
            EXPECT_EQ(3, r->origin);
            EXPECT_NE(0u, r->attributes);
        }
        const bool link = name == u"link.txt" || name == u"dirlink";
        EXPECT_EQ(link ? IO_REPARSE_TAG_SYMLINK : 0u, r->tag);
        EXPECT_EQ(link, (r->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    }
    EXPECT_EQ(5, +FindFileListItem(u"big.bin", h.list, h.capacity)->size);
    EXPECT_EQ(1, FindFileListItem(u"dirlink", h.list, h.capacity)->folder);
    EXPECT_TRUE(FindFileListItem(u".hidden", h.list, h.capacity)->attributes & FILE_ATTRIBUTE_HIDDEN);

    // The forbidden characters come mapped and lead back to the same file.
    const std::u16string mapped = std::u16string(u"back") + char16_t(0xF05C) + u"slash" + char16_t(0xF03A) + u"colon";
    FILE_LIST_ITEM* odd = FindFileListItem(mapped.c_str(), h.list, h.capacity);
    ASSERT_NE(nullptr, odd);
    EXPECT_EQ(1, +odd->size);
    const std::u16string back = W(dir.Path() + "/") + odd->Name();
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(back.c_str()));
}

TEST_F(LocalListing, SkipMaskFoldersOnlyAndMissingFolder)
{
    ListHolder folders;
    ASSERT_EQ(0u, ListLocalFolder(Pattern().c_str(), folders.list, folders.capacity, 0, 1));
    EXPECT_EQ(3, FileListCount(folders.list));
    for (FILE_LIST_ITEM* r : Records(folders)) EXPECT_EQ(1, r->folder);

    ListHolder visible;
    ASSERT_EQ(0u, ListLocalFolder(Pattern().c_str(), visible.list, visible.capacity, FILE_ATTRIBUTE_HIDDEN, 0));
    EXPECT_EQ(nullptr, FindFileListItem(u".hidden", visible.list, visible.capacity));
    EXPECT_EQ(7, FileListCount(visible.list));

    ListHolder empty;
    ASSERT_EQ(0, RunTool("mkdir '" + dir.Join("adir/empty") + "'"));
    ASSERT_EQ(0u, ListLocalFolder(W(dir.Join("adir/empty") + "/*.*").c_str(), empty.list, empty.capacity, 0, 0));
    EXPECT_EQ(0, FileListCount(empty.list));

    ListHolder missing;
    EXPECT_EQ(ERROR_PATH_NOT_FOUND,
              ListLocalFolder(W(dir.Join("nothere") + "/*.*").c_str(), missing.list, missing.capacity, 0, 0));
    EXPECT_EQ(nullptr, missing.list);
    EXPECT_EQ(0, missing.capacity);

    ListHolder named;
    ASSERT_EQ(0u, ListNamedFiles(named.list, named.capacity, W(dir.Path()).c_str(), u"big.bin;;nothere;ADIR", 0));
    const auto recs = Records(named);
    ASSERT_EQ(2u, recs.size());
    EXPECT_EQ(u"big.bin", std::u16string(recs[0]->Name()));
    EXPECT_EQ(u"adir", std::u16string(recs[1]->Name()));
}

TEST_F(LocalListing, SortedListing)
{
    CFileItemArray items;
    ASSERT_EQ(1, items.AddFolderItems(Pattern().c_str(), 0));
    ASSERT_EQ(8, items.GetCount());
    EXPECT_EQ(u"adir", std::u16string(items.GetAt(0)->Name()));
    EXPECT_EQ(u"dirlink", std::u16string(items.GetAt(1)->Name()));
    EXPECT_EQ(u"zdir", std::u16string(items.GetAt(2)->Name()));
    EXPECT_EQ(u".hidden", std::u16string(items.GetAt(3)->Name()));
    ASSERT_NE(nullptr, items.FindName(u"BIG.BIN", 0));
    EXPECT_EQ(5, +items.FindName(u"BIG.BIN", 0)->size);
    EXPECT_EQ(nullptr, items.FindName(u"big.bin", 1));

    // "Data" as a folder and "data" as a file both stand; "DATA" as a file
    // replaces "data".
    FILE_ITEM_VAR e = *items.FindName(u"big.bin", 0);
    e.nameSize = 10;
    ASSERT_GE(items.AddCopy(e, u"data"), 0);
    FILE_ITEM_VAR f = *items.FindName(u"adir", 1);
    f.nameSize = 10;
    ASSERT_GE(items.AddCopy(f, u"Data"), 0);
    e.size = 77;
    ASSERT_GE(items.AddCopy(e, u"DATA"), 0);
    EXPECT_EQ(10, items.GetCount());
    EXPECT_EQ(77, +items.FindName(u"data", 0)->size);
    EXPECT_EQ(u"DATA", std::u16string(items.FindName(u"data", 0)->Name()));
    EXPECT_NE(nullptr, items.FindName(u"data", 1));

    CFileItemArray none;
    EXPECT_EQ(1, none.AddFolderItems(W(dir.Join("nothere") + "/*.*").c_str(), 0));
    EXPECT_EQ(0, none.GetCount());
}
