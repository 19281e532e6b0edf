// The name-encryption layer over a local folder, in both name modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "filesys/CryptFileName.h"
#include "filesys/SyncFileSysBasic.h"
#include "filesys/SyncFileSysCryptName.h"
#include "foundation/FileList.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// The local file system, counting the folders it is asked to make.
class CCountingLocal final : public CSyncFileSysBasic {
public:
    DWORD MakeFolder(const WCHAR* path) override
    {
        // Counts the attempt before forwarding it, so a call that fails in the base class is
        // counted too.
        ++made;
        return CSyncFileSysBasic::MakeFolder(path);
    }
    int QueryFileInfo(const WCHAR* path, FILETIME* m, ULONGLONG* s, DWORD* a, BYTE* p) override
    {
        ++queries;
        return CSyncFileSysBasic::QueryFileInfo(path, m, s, a, p);
    }
    int made = 0;
    int queries = 0;
};

// One complete stack for a test: a cipher, the layer under test and the counting local file system
// below it, all working in the folder of dir. Tests pass plain paths through P and look at the
// disk separately with Find, so they can compare what the layer shows with what is stored.
struct Layer {
    // The cipher takes 1 for mode 1 and 2 for mode 0, while the layer gets the mode itself, so the
    // two numbers must not be swapped.
    Layer(const TempDir& dir, int mode, int zip)
        : cipher(new CCryptFileName(mode == 1 ? 1 : 2, u"pw", W(dir.Path()).c_str(), u'\\', 0)),
          fs(new CSyncFileSys_CryptNameLayer(mode, cipher.get(), 0, zip)), root(W(dir.Path()))
    {
        fs->SetLowerFileSys(lower);
    }
    // Runs before the members are destroyed, so the layer is released while the cipher it was
    // given still exists. The lower file system is not released here.
    ~Layer() { fs->Release(); }
    std::u16string P(const std::u16string& rel) const { return root + u"\\" + rel; }
    // Lists one folder through the layer as pairs of plain name and trailing dot count. It uses
    // EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns one.
    std::vector<std::pair<std::u16string, int>> List(const std::u16string& rel)
    {
        BYTE* list = nullptr;
        int32_t capacity = 0;
        EXPECT_EQ(0u, fs->ListFolder((P(rel) + u"\\").c_str(), list, capacity, 1, 0, 0));
        std::vector<std::pair<std::u16string, int>> items;
        CFileListWalk walk(list, capacity);
        while (const FILE_LIST_ITEM* item = walk.Next()) items.emplace_back(item->Name(), item->trailingDots);
        // ListFolder hands over the buffer through the list argument and the caller frees it. The
        // names were copied into strings during the walk, so the pairs outlive it.
        std::free(list);
        return items;
    }

    // Members are initialised in this order: fs is built from cipher.get(), so cipher has to stay
    // declared ahead of fs.
    std::unique_ptr<CCryptFileName> cipher;
    CCountingLocal* lower = new CCountingLocal();
    CSyncFileSys_CryptNameLayer* fs;
    std::u16string root;
};

// Searches the real disk, past the layer. The cd keeps the printed paths relative, and options go
// into a shell command as they are, so callers put their own quotes around patterns.
std::string Find(const TempDir& dir, const std::string& options)
{
    std::string out;
    RunTool("cd '" + dir.Path() + "' && find . " + options + " | sort", &out);
    return out;
}

TEST(CryptNameLayerTest, StoredNamesCarryTheMarkersOfTheModeAndListingsShowPlainNames)
{
    struct Case {
        int mode;
        const char* marker;
        const char* store;
    };
    for (const Case& c : {Case{0, "_KE-", "_LFNLF_.KV_"}, Case{1, "_MY-", "$~MLF~$.MY~"}}) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        Layer layer(dir, c.mode, 0);
        // The source lies beside the temporary folder, not in it; otherwise its plain name would
        // turn up in the search of the stored names below. That is also why it is removed by hand
        // at the end.
        const std::string src = dir.Join("../src-" + std::to_string(c.mode) + ".txt");
        WriteFileBytes(src, "payload", 7);
        ASSERT_EQ(0u, layer.fs->MakeFolder(layer.P(u"docs").c_str()));
        int resume = 0;
        ASSERT_EQ(0u, layer.fs->StoreFile(W(src).c_str(), layer.P(u"docs\\report.txt").c_str(), nullptr, &resume, 1));
        // Letters that do not compress: too long for one stored name.
        std::u16string longName;
        // A fixed seed gives the same name on each run. The letter comes from the upper bits, as
        // the low bits of such a generator repeat quickly: 7 >> 16 is 0 and gives 'a', the next x
        // is 3429651764 and gives 'u'.
        for (uint32_t i = 0, x = 7; i < 200; ++i, x = x * 1103515245u + 12345u)
            longName.push_back(static_cast<char16_t>(u'a' + (x >> 16) % 26));
        ASSERT_EQ(0u, layer.fs->WriteFileData(layer.P(u"docs\\" + longName + u".txt").c_str(), "l", 1, 1));
        // Success is 1 here, unlike the calls above, which return 0. It has to come before the
        // disk is examined and before a second layer reads the folder.
        ASSERT_EQ(1, layer.fs->Flush());

        // No plain name on disk; every stored name carries the marker.
        const std::string names = Find(dir, "-mindepth 1 -printf '%f\\n'");
        EXPECT_EQ(std::string::npos, names.find("docs"));
        EXPECT_EQ(std::string::npos, names.find("report"));
        size_t marked = 0;
        for (size_t at = 0; at < names.size();) {
            const size_t end = names.find('\n', at);
            const std::string name = names.substr(at, end - at);
            at = end + 1;
            if (name == c.store || CCryptFileName::IsVersionFolderName(W(name).c_str(), c.mode)) continue;
            // Only the first three characters of the marker are compared, so a long name whose
            // fourth character differs is accepted as well.
            EXPECT_EQ(std::string(c.marker, 3), name.substr(0, 3)) << name;
            ++marked;
        }
        EXPECT_EQ(3u, marked);   // the folder, the file, the long name (with the tail marker)
        // The long name keeps its tail in the store of its folder.
        std::string store;
        // The quoted find result must be exactly one path: with two store files cat would be given
        // a single name containing a line break.
        RunTool("cat \"$(find '" + dir.Path() + "' -name '" + c.store + "')\"", &store);
        EXPECT_NE(std::string::npos, store.find(c.marker));
        EXPECT_NE(std::string::npos, store.find('~'));

        const auto top = layer.List(u"");
        ASSERT_EQ(1u, top.size());
        EXPECT_EQ(u"docs", top[0].first);
        const auto inside = layer.List(u"docs");
        ASSERT_EQ(2u, inside.size());   // the store file is not shown
        std::vector<std::u16string> plain{inside[0].first, inside[1].first};
        // Sorting makes the check independent of the listing order. The long name begins with 'a'
        // and therefore comes before "report.txt".
        std::sort(plain.begin(), plain.end());
        EXPECT_EQ(longName + u".txt", plain[0]);
        EXPECT_EQ(u"report.txt", plain[1]);

        // A second cipher with the same password reads them back.
        Layer again(dir, c.mode, 0);
        const std::string back = dir.Join("../back-" + std::to_string(c.mode) + ".txt");
        EXPECT_EQ(0u, again.fs->FetchFile(again.P(u"docs\\report.txt").c_str(), W(back).c_str(), nullptr, &resume, 1));
        EXPECT_EQ(0, RunTool("cmp -s '" + src + "' '" + back + "'"));
        CBuf data;
        EXPECT_EQ(0u, again.fs->ReadFileData(again.P(u"docs\\" + longName + u".txt").c_str(), &data, 10, 1));
        EXPECT_EQ(1u, data.Size());
        RunTool("rm -f '" + src + "' '" + back + "'");
    }
}

TEST(CryptNameLayerTest, StoredFoldersAreMadeOnceAndTheStoreFileIsTheLayersOwn)
{
    TempDir dir;
    Layer layer(dir, 0, 0);
    ASSERT_EQ(0u, layer.fs->MakeFolderTree(layer.P(u"a\\b\\x.txt").c_str(), 1, 0, 0));
    const int afterTree = layer.lower->made;
    // The last part of the path counts as a file name: a and b are made, x.txt is not.
    EXPECT_EQ(2, afterTree);
    ASSERT_EQ(0u, layer.fs->WriteFileData(layer.P(u"a\\b\\one.txt").c_str(), "1", 1, 1));
    ASSERT_EQ(0u, layer.fs->WriteFileData(layer.P(u"a\\b\\two.txt").c_str(), "2", 1, 1));
    EXPECT_EQ(afterTree, layer.lower->made);   // known to exist

    int resume = 0;
    const std::string src = dir.Join("a-source");
    WriteFileBytes(src, "x", 1);
    // The store's own name is refused quietly: the call reports success, yet the search finds no
    // such file. No long name was written in this test, so the layer has no reason of its own to
    // create one.
    EXPECT_EQ(0u, layer.fs->StoreFile(W(src).c_str(), layer.P(u"a\\_LFNLF_.KV_").c_str(), nullptr, &resume, 1));
    EXPECT_EQ("", Find(dir, "-name '_LFNLF_.KV_'"));

    const int asked = layer.lower->queries;
    // The results are 2 for a folder, 1 for a file and 0 for nothing there. The layer made this
    // folder itself and answers without asking the lower file system, so the query count stays
    // put.
    EXPECT_EQ(2, layer.fs->QueryFileInfo(layer.P(u"a\\").c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(asked, layer.lower->queries);

    // A file under its plain name (stored before names were encrypted) is still removed.
    WriteFileBytes(dir.Join("plain.txt"), "p", 1);
    EXPECT_EQ(0u, layer.fs->RemoveFile(layer.P(u"plain.txt").c_str(), 0, 0));
    EXPECT_EQ("", Find(dir, "-name plain.txt"));
}

TEST(CryptNameLayerTest, ZipModeAddsZipToStoredFilesAndListsPlainNames)
{
    TempDir dir;
    Layer layer(dir, 1, 1);
    ASSERT_EQ(0u, layer.fs->WriteFileData(layer.P(u"note.txt").c_str(), "n", 1, 1));
    ASSERT_EQ(0u, layer.fs->WriteFileData(layer.P(u"trail..").c_str(), "t", 1, 1));
    const std::string files = Find(dir, "-type f -printf '%f\\n'");
    for (size_t at = 0; at < files.size();) {
        const size_t end = files.find('\n', at);
        const std::string name = files.substr(at, end - at);
        // The store file is the one stored file that does not get the .zip ending.
        if (name != "$~MLF~$.MY~") EXPECT_EQ(".zip", name.substr(name.size() - 4)) << name;
        at = end + 1;
    }
    auto items = layer.List(u"");
    std::sort(items.begin(), items.end());
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(u"note.txt", items[0].first);
    EXPECT_EQ(0, items[0].second);
    EXPECT_EQ(u"trail", items[1].first);   // shown without its dots, their count kept
    EXPECT_EQ(2, items[1].second);
    // The plain name without .zip is enough to find the stored file, and after RemoveFile the same
    // query gives 0.
    EXPECT_EQ(1, layer.fs->QueryFileInfo(layer.P(u"note.txt").c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, layer.fs->RemoveFile(layer.P(u"note.txt").c_str(), 0, 0));
    EXPECT_EQ(0, layer.fs->QueryFileInfo(layer.P(u"note.txt").c_str(), nullptr, nullptr, nullptr, nullptr));
}

} // namespace
