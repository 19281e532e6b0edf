// The zip archive file system against Info-ZIP's zip, unzip and zipinfo
// and against 7-Zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filesys/SyncFileSysZip.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/FolderFixture.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }
std::string Q(const std::string& s) { return "'" + s + "'"; }
bool FileExists(const std::string& path) { return RunTool("test -e " + Q(path)) == 0; }

// The side's log lines.
struct MessageSink final : IFileSysNotify {
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_MESSAGES; }
    void OnFileSysMessage(uint64_t, int32_t, const WCHAR* text) override { lines += Utf8FromWide(text) + "\n"; }
    std::string lines;
};

struct ZipSide {
    explicit ZipSide(const std::string& archive, const char16_t* password = nullptr, int method = 4,
                     IFileSysNotify* sink = nullptr)
    {
        fs->SetErrorTable(&errors);
        if (sink) fs->SetEventSink(sink, 1);
        CVykPropertyBag bag;
        bag.SetString("szZipFile", W(archive).c_str());
        if (password) bag.SetProtectedString("szPassword", password);
        bag.SetInt("iEncryptionMethod", method);
        loaded = fs->LoadSettings(&bag);
    }
    ~ZipSide() { fs->Release(); }
    CSyncFileSysZip* operator->() { return fs; }
    std::string ErrorText()
    {
        WCHAR text[1024] = {};
        fs->FormatErrorMessage(fs->GetLastErrorCode(), text, 1024);
        return Utf8FromWide(text);
    }

    CErrorMessage errors;
    CSyncFileSysZip* fs = new CSyncFileSysZip();
    int loaded = 0;
};

std::vector<std::pair<std::u16string, bool>> ListOf(CSyncFileSys* fs, const char16_t* folder, DWORD* rc = nullptr)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD result = fs->ListFolder(folder, list, capacity, 1, 0, 0);
    if (rc) *rc = result;
    std::vector<std::pair<std::u16string, bool>> items;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) items.emplace_back(item->Name(), item->folder != 0);
    std::free(list);
    return items;
}

DWORD Store(CSyncFileSys* fs, const std::string& local, const char16_t* entry)
{
    int resume = 0;
    return fs->StoreFile(W(local).c_str(), entry, nullptr, &resume, 1);
}

DWORD Fetch(CSyncFileSys* fs, const char16_t* entry, const std::string& local)
{
    int resume = 0;
    return fs->FetchFile(entry, W(local).c_str(), nullptr, &resume, 1);
}

// Each entry fetched equals its source under folder/src.
void ExpectFetchedEqual(CSyncFileSys* fs, std::initializer_list<const char*> entries, const std::string& folder)
{
    for (const char* rel : entries) {
        SCOPED_TRACE(rel);
        std::u16string entry = u"\\" + W(rel);
        std::replace(entry.begin(), entry.end(), u'/', u'\\');
        const std::string back = folder + "/back.bin";
        EXPECT_EQ(0u, Fetch(fs, entry.c_str(), back));
        EXPECT_EQ(0, RunTool("cmp -s " + Q(back) + " " + Q(folder + "/src/" + rel)));
    }
}

std::string Entries(const std::string& archive)
{
    std::string out;
    RunTool("zipinfo -1 " + Q(archive), &out);
    return out;
}

class ZipFileSysTest : public CFolderFixture {
protected:
    std::string archive = dir.Join("side.zip");
};

TEST_F(ZipFileSysTest, NestedTreeWithAes256PassesSevenZipAndShowsAes)
{
    const std::string big(300000, 'x');
    {
        ZipSide side(archive, u"s3cret pw", 4);
        ASSERT_EQ(1, side.loaded);   // a missing archive loads; the first store makes it
        EXPECT_FALSE(FileExists(archive));
        EXPECT_EQ(0u, Store(side.fs, Put("in/a.txt", "alpha"), u"\\a.txt"));
        EXPECT_EQ(0u, Store(side.fs, Put("in/d/b.txt", big), u"\\d\\b.txt"));
        EXPECT_EQ(0u, Store(side.fs, Put("in/d/e/c.txt", "gamma"), u"\\d\\e\\c.txt"));
        EXPECT_EQ(1, side->Disconnect());
    }
    EXPECT_EQ(0, RunTool("7z t -p's3cret pw' " + Q(archive) + " >/dev/null"));
    EXPECT_NE(0, RunTool("7z t -pwrong " + Q(archive) + " >/dev/null 2>&1"));
    std::string slt;
    RunTool("7z l -slt -p's3cret pw' " + Q(archive), &slt);
    EXPECT_NE(std::string::npos, slt.find("AES-256"));
    std::string info;
    RunTool("zipinfo -v " + Q(archive), &info);
    // zipinfo names WinZip AES by its method 99 and its 0x9901 field.
    EXPECT_NE(std::string::npos, info.find("unknown (99)"));
    EXPECT_NE(std::string::npos, info.find("ID 0x9901"));
    EXPECT_NE(std::string::npos, info.find("encrypted"));
    EXPECT_EQ("a.txt\nd/b.txt\nd/e/c.txt\n", Entries(archive));
    RunTool("cd " + Q(dir.Path()) + " && 7z x -p's3cret pw' -oout " + Q(archive) + " >/dev/null");
    EXPECT_EQ(big, Read(dir.Join("out/d/b.txt")));

    // Read back through the file system with the password.
    ZipSide again(archive, u"s3cret pw", 4);
    ASSERT_EQ(1, again.loaded);
    EXPECT_EQ(0u, Fetch(again.fs, u"\\d\\e\\c.txt", dir.Join("c.back")));
    EXPECT_EQ("gamma", Read(dir.Join("c.back")));
    ZipSide wrong(archive, u"other", 4);
    EXPECT_NE(0u, Fetch(wrong.fs, u"\\d\\b.txt", dir.Join("b.back")));
    EXPECT_FALSE(FileExists(dir.Join("b.back")));   // nothing half-made under the target's name
}

TEST_F(ZipFileSysTest, ListingByFolderAndListedMarks)
{
    ASSERT_EQ(0, RunTool("cd " + Q(dir.Path()) + " && mkdir -p src/a/b && echo hi > src/a/b/c.txt && cd src && zip -qr ../side.zip a/b/c.txt"));
    ZipSide side(archive);
    ASSERT_EQ(1, side.loaded);
    using L = std::vector<std::pair<std::u16string, bool>>;
    EXPECT_EQ((L{{u"a", true}}), ListOf(side.fs, u"\\"));
    EXPECT_EQ((L{{u"b", true}}), ListOf(side.fs, u"\\a\\"));
    EXPECT_EQ((L{{u"c.txt", false}}), ListOf(side.fs, u"\\a\\b\\"));
    // Each entry is listed once until the root is listed again.
    EXPECT_EQ((L{}), ListOf(side.fs, u"\\a\\b\\"));
    EXPECT_EQ((L{{u"a", true}}), ListOf(side.fs, u"\\"));
    EXPECT_EQ((L{{u"c.txt", false}}), ListOf(side.fs, u"\\a\\b\\"));

    FILETIME t{};
    ULONGLONG size = 9;
    DWORD attributes = 0;
    BYTE precision = 0;
    EXPECT_EQ(2, side->QueryFileInfo(u"\\", &t, &size, &attributes, &precision));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(2, side->QueryFileInfo(u"\\a\\b", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, side->QueryFileInfo(u"\\A\\b\\C.TXT", nullptr, &size, nullptr, nullptr));   // any case
    EXPECT_EQ(3u, size);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Fetch(side.fs, u"\\a\\none.txt", dir.Join("x")));

    ZipSide none(dir.Join("missing.zip"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Fetch(none.fs, u"\\a\\b\\c.txt", dir.Join("x")));
    DWORD rc = 99;
    EXPECT_TRUE(ListOf(none.fs, u"\\", &rc).empty());
    EXPECT_EQ(0u, rc);
}

TEST_F(ZipFileSysTest, EntriesWithUnsafeNamesAreNotListed)
{
    ASSERT_EQ(0, RunTool("cd " + Q(dir.Path()) + " && python3 -c \"import zipfile; z=zipfile.ZipFile('side.zip','w'); "
                         "z.writestr('../evil.txt','x'); z.writestr('ok/../../e2.txt','x'); z.writestr('fine.txt','y'); "
                         "z.writestr('...','z'); z.writestr('dots/.../....','w'); z.close()\""));
    ZipSide side(archive);
    using L = std::vector<std::pair<std::u16string, bool>>;
    // "..." is a name like any other.
    DWORD rc = 99;
    EXPECT_EQ((L{{u"dots", true}, {u"fine.txt", false}, {u"...", false}}), ListOf(side.fs, u"\\", &rc));
    EXPECT_EQ(0u, rc);
    EXPECT_EQ((L{{u"...", true}}), ListOf(side.fs, u"\\dots\\", &rc));
    EXPECT_EQ(0u, rc);
    EXPECT_EQ((L{{u"....", false}}), ListOf(side.fs, u"\\dots\\...\\", &rc));
    EXPECT_EQ(0u, rc);
    const std::string out = dir.Join("four.txt");
    EXPECT_EQ(0u, Fetch(side.fs, u"\\dots\\...\\....", out));
    EXPECT_EQ("w", Read(out));
}

TEST_F(ZipFileSysTest, EmptyFoldersAndPermissionBitsAreKeptAsZipToolsKeepThem)
{
    const std::string script = Put("script.sh", "#!/bin/sh\n");
    const std::string secret = Put("secret.txt", "mine\n");
    ASSERT_EQ(0, RunTool("chmod 0755 " + Q(script) + " && chmod 0600 " + Q(secret)));
    {
        ZipSide side(archive);
        EXPECT_EQ(0u, side->MakeFolderTree(u"\\empty\\inner", 0, 0, 0));
        EXPECT_EQ(0u, side->MakeFolder(u"\\empty\\inner"));   // once
        EXPECT_EQ(0u, side->MakeFolder(u"\\gone"));
        EXPECT_EQ(0u, side->MakeFolderTree(W(archive).c_str(), 0, 0, 1));   // the archive itself: its root
        EXPECT_EQ(0u, Store(side.fs, script, u"\\bin\\script.sh"));
        EXPECT_EQ(0u, Store(side.fs, secret, u"\\secret.txt"));
        EXPECT_EQ(1, side->Flush());
        EXPECT_EQ(0u, side->RemoveFolder(u"\\gone"));
        EXPECT_EQ(1, side->Flush());
        using L = std::vector<std::pair<std::u16string, bool>>;
        EXPECT_EQ((L{{u"empty", true}, {u"bin", true}, {u"secret.txt", false}}), ListOf(side.fs, u"\\"));
        EXPECT_EQ((L{{u"inner", true}}), ListOf(side.fs, u"\\empty\\"));
        EXPECT_EQ(0u, Fetch(side.fs, u"\\bin\\script.sh", dir.Join("fetched.sh")));
    }
    EXPECT_EQ("empty/inner/\nbin/script.sh\nsecret.txt\n", Entries(archive));
    std::string modes;
    RunTool("stat -c %a " + Q(dir.Join("fetched.sh")), &modes);
    EXPECT_EQ("755\n", modes);
    const std::string out = dir.Join("unzipped");
    ASSERT_EQ(0, RunTool("unzip -qq " + Q(archive) + " -d " + Q(out)));
    modes.clear();
    RunTool("stat -c '%n %a' " + Q(out + "/bin/script.sh") + " " + Q(out + "/secret.txt") + " | sed 's|.*/||'", &modes);
    EXPECT_EQ("script.sh 755\nsecret.txt 600\n", modes);
    EXPECT_EQ(0, RunTool("test -d " + Q(out + "/empty/inner")));
    std::string tested;
    EXPECT_EQ(0, RunTool("7z t " + Q(archive), &tested)) << tested;
}

TEST_F(ZipFileSysTest, StoringAnEntryTwiceLeavesOneAndAFailedReplacementKeepsTheOld)
{
    {
        ZipSide side(archive);
        EXPECT_EQ(0u, Store(side.fs, Put("one", "first"), u"\\r.txt"));
        EXPECT_EQ(0u, Store(side.fs, Put("two", "second"), u"\\r.txt"));
        EXPECT_EQ(0u, side->WriteFileData(u"\\w.txt", "a", 1, 1));
        EXPECT_EQ(0u, side->WriteFileData(u"\\w.txt", "bb", 2, 1));
        EXPECT_EQ(1, side->Flush());
        EXPECT_EQ("r.txt\nw.txt\n", Entries(archive));
        std::string out;
        RunTool("unzip -p " + Q(archive) + " r.txt", &out);
        EXPECT_EQ("second", out);
        // Store again in a second opening of the same object.
        EXPECT_EQ(0u, Store(side.fs, Put("three", "third"), u"\\r.txt"));
        EXPECT_EQ(1, side->Disconnect());
        out.clear();
        RunTool("unzip -p " + Q(archive) + " r.txt", &out);
        EXPECT_EQ("third", out);
        EXPECT_EQ("r.txt\nw.txt\n", Entries(archive));
    }
    {
        ZipSide side(archive);
        EXPECT_NE(0u, Store(side.fs, dir.Join("no-such-source"), u"\\r.txt"));
        EXPECT_EQ(1, side->Disconnect());
    }
    std::string out;
    RunTool("unzip -p " + Q(archive) + " r.txt", &out);
    EXPECT_EQ("third", out);
    EXPECT_EQ("r.txt\nw.txt\n", Entries(archive));
}

TEST_F(ZipFileSysTest, ArchivesOfInfoZipListAndFetchEqualToTheirSources)
{
    ASSERT_EQ(0, RunTool("cd " + Q(dir.Path()) + " && mkdir -p src/sub/deep && head -c 200000 /dev/urandom > src/sub/r.bin && "
                         "seq 1 50000 > src/sub/deep/n.txt && echo top > src/top.txt"));
    struct Case {
        const char* options;
        const char16_t* password;
    };
    for (const Case& c : {Case{"-r -P pass1", u"pass1"}, Case{"-r -Z bzip2", nullptr}}) {
        SCOPED_TRACE(c.options);
        const std::string made = dir.Join("made.zip");
        RunTool("rm -f " + Q(made));
        ASSERT_EQ(0, RunTool("cd " + Q(dir.Join("src")) + " && zip -q " + c.options + " " + Q(made) + " ."));
        ZipSide side(made, c.password);
        ASSERT_EQ(1, side.loaded);
        using L = std::vector<std::pair<std::u16string, bool>>;
        L root = ListOf(side.fs, u"\\");
        EXPECT_EQ((L{{u"sub", true}, {u"top.txt", false}}), root);
        L sub = ListOf(side.fs, u"\\sub\\");
        EXPECT_EQ((L{{u"deep", true}, {u"r.bin", false}}), sub);
        ExpectFetchedEqual(side.fs, {"sub/r.bin", "sub/deep/n.txt", "top.txt"}, dir.Path());
    }
}

TEST_F(ZipFileSysTest, TimesRenamesRemovalsAndAbort)
{
    ZipSide side(archive);
    const std::string src = Put("t.txt", "times");
    ASSERT_EQ(0, RunTool("touch -d '2021-03-04 05:06:07' " + Q(src)));
    EXPECT_EQ(0u, Store(side.fs, src, u"\\f\\t.txt"));
    EXPECT_EQ(0u, side->RenameFile(u"\\f\\t.txt", u"\\g\\u.txt"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, side->RenameFile(u"\\f\\t.txt", u"\\x.txt"));
    EXPECT_EQ(0u, side->WriteFileData(u"\\gone.txt", "g", 1, 1));
    EXPECT_EQ(0u, side->RemoveFile(u"\\gone.txt", 0, 0));
    EXPECT_EQ(1, side->Disconnect());
    EXPECT_EQ("g/u.txt\n", Entries(archive));
    ASSERT_EQ(0, RunTool("cd " + Q(dir.Path()) + " && unzip -qo " + Q(archive) + " -d un"));
    std::string a, b;
    RunTool("stat -c %Y " + Q(src), &a);
    RunTool("stat -c %Y " + Q(dir.Join("un/g/u.txt")), &b);
    EXPECT_EQ(a, b);   // the whole second, as unzip restores it

    // An abort during the close stops it and keeps the archive as it was.
    struct Stopper final : IFileSysNotify {
        uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_PROGRESS; }
        void OnFileSysProgress(const tagFILESYS_PROGRESS*) override { fs->Abort(); }
        CSyncFileSys* fs;
    } stopper;
    stopper.fs = side.fs;
    std::string noise;
    RunTool("head -c 3000000 /dev/urandom", &noise);
    EXPECT_EQ(0u, Store(side.fs, Put("big.bin", noise), u"\\big.bin"));
    side->SetEventSink(&stopper, 1);
    EXPECT_EQ(0, side->Flush());
    side->SetEventSink(nullptr, 0);
    EXPECT_EQ("g/u.txt\n", Entries(archive));

    // An extraction stops at its next step and leaves nothing at the target.
    EXPECT_EQ(0u, Store(side.fs, Put("big.bin", noise), u"\\big.bin"));
    EXPECT_EQ(1, side->Flush());
    side->SetEventSink(&stopper, 1);
    int resume = 0;
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = noise.size();
    EXPECT_EQ(TRANSFER_CANCELLED, side->FetchFile(u"\\big.bin", W(dir.Join("big.back")).c_str(), &info, &resume, 0));
    side->SetEventSink(nullptr, 0);
    EXPECT_FALSE(FileExists(dir.Join("big.back")));
    EXPECT_EQ(0u, Fetch(side.fs, u"\\big.bin", dir.Join("big.back")));
    EXPECT_EQ(noise, Read(dir.Join("big.back")));
}

// Bytes after the end record (random or zero padding) are not part of
// the archive: as unzip and 7-Zip read it, the side lists and fetches
// every entry, says so in its log, and a store writes a clean archive.
TEST_F(ZipFileSysTest, BytesAfterTheEndRecordAreReadPastAndSaid)
{
    ASSERT_EQ(0, RunTool("cd " + Q(dir.Path()) + " && mkdir -p src/sub && head -c 100000 /dev/urandom > src/sub/r.bin && "
                         "echo top > 'src/100% #1.txt'"));
    for (const char* padding : {"head -c 500 /dev/urandom", "head -c 500 /dev/zero"}) {
        SCOPED_TRACE(padding);
        const std::string made = dir.Join("padded.zip");
        RunTool("rm -f " + Q(made));
        ASSERT_EQ(0, RunTool("cd " + Q(dir.Join("src")) + " && zip -qr " + Q(made) + " . && " + padding + " >> " + Q(made)));
        std::string said;
        ASSERT_EQ(0, RunTool("unzip -t " + Q(made), &said)) << said;   // the peer reads it whole
        MessageSink log;
        ZipSide side(made, nullptr, 4, &log);
        ASSERT_EQ(1, side.loaded) << side.ErrorText();
        using L = std::vector<std::pair<std::u16string, bool>>;
        L root = ListOf(side.fs, u"\\");
        std::sort(root.begin(), root.end());
        EXPECT_EQ((L{{u"100% #1.txt", false}, {u"sub", true}}), root);
        ExpectFetchedEqual(side.fs, {"sub/r.bin", "100% #1.txt"}, dir.Path());
        EXPECT_NE(std::string::npos, log.lines.find("has 500 bytes after its end record")) << log.lines;
        EXPECT_EQ(0u, Store(side.fs, Put("n.txt", "new"), u"\\n.txt"));
        EXPECT_EQ(1, side->Disconnect());
        EXPECT_EQ(0, RunTool("7z t " + Q(made) + " | grep -q 'Everything is Ok' && ! 7z t " + Q(made) + " | grep -qi warning"));
        std::string entries;
        RunTool("zipinfo -1 " + Q(made) + " | LC_ALL=C sort", &entries);
        EXPECT_EQ("100% #1.txt\nn.txt\nsub/\nsub/r.bin\n", entries);
    }
}

// A damaged archive or a file that is none is refused with its own reason
// and stays as it is.
TEST_F(ZipFileSysTest, ARefusedArchiveSaysWhyAndStaysAsItIs)
{
    ASSERT_EQ(0, RunTool("cd " + Q(dir.Path()) + " && echo alpha > a.txt && zip -q good.zip a.txt"));
    const std::string good = Read(dir.Join("good.zip"));
    const size_t end = good.rfind("PK\x05\x06");
    ASSERT_NE(std::string::npos, end);
    std::string renamed = good;   // the central directory's name differs from the local one
    renamed[renamed.rfind("a.txt", end)] = 'b';
    std::string counted = good;   // the end record counts two entries
    counted[end + 8] = counted[end + 10] = 2;
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"no archive", "this is not a zip archive", "is no zip archive"},
        {"names disagree", renamed, "is damaged: its local headers and its central directory disagree"},
        {"end record's count", counted, "is damaged: its central directory does not fit its end record"},
        {"padded, then names disagree", renamed + std::string(500, '\0'),
         "is damaged: its local headers and its central directory disagree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("side.zip", c.bytes);
        ZipSide side(archive);
        EXPECT_EQ(0, side.loaded);
        EXPECT_NE(std::string::npos, side.ErrorText().find(c.reason)) << side.ErrorText();
        EXPECT_NE(0u, Store(side.fs, Put("s.txt", "s"), u"\\s.txt"));
        side->Disconnect();
        EXPECT_EQ(c.bytes, Read(archive));
    }
}

} // namespace

// A stored name holding a NUL would be read cut short (as "cut", or as
// the name of another entry): the entry is refused whole and said so.
TEST_F(ZipFileSysTest, AnEntryNameHoldingANulIsRefusedWholeAndLogged)
{
    // Python's zip writer cuts names at a NUL too: the bytes are changed after.
    ASSERT_EQ(0, RunTool("cd " + Q(dir.Path()) + " && python3 -c \"import zipfile; z=zipfile.ZipFile('side.zip','w'); "
                         "z.writestr('cutXtail.txt','secret'); z.writestr('fine.txt','y'); z.writestr('Xlead.txt','s'); "
                         "z.close(); b=open('side.zip','rb').read().replace(b'cutXtail', b'cut\\\\0tail')"
                         ".replace(b'Xlead', b'\\\\0lead'); open('side.zip','wb').write(b)\""));
    std::string cd;
    ASSERT_EQ(0, RunTool("python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); print(d.count(b'cut\\\\0tail'))\" " +
                             Q(archive), &cd));
    ASSERT_EQ("2\n", cd) << "the name was not changed in both headers";
    MessageSink sink;
    ZipSide side(archive, nullptr, 4, &sink);
    using L = std::vector<std::pair<std::u16string, bool>>;
    DWORD rc = 99;
    EXPECT_EQ((L{{u"fine.txt", false}}), ListOf(side.fs, u"\\", &rc));
    EXPECT_EQ(0u, rc);
    const std::string said = "ZIP::Entry name refused (it holds a NUL character): ";
    EXPECT_NE(std::string::npos, sink.lines.find(said + "cut")) << sink.lines;
    EXPECT_NE(sink.lines.find(said), sink.lines.rfind(said)) << "the nameless one too: " << sink.lines;
    EXPECT_NE(0u, Fetch(side.fs, u"\\cut", dir.Join("cut.txt")));
    EXPECT_FALSE(FileExists(dir.Join("cut.txt")));
}

// Nothing is written through a link: an archive path that is a link gets
// an archive of its own (the link's target keeps its bytes), and a link
// left under the temporary name of a fetch is removed, not written into.
TEST_F(ZipFileSysTest, NothingIsWrittenThroughALinkAtTheArchiveOrATemporaryName)
{
    TempDir outside;
    const std::string target = outside.Join("theirs #1.zip");
    {
        ZipSide side(target);
        EXPECT_EQ(0u, Store(side.fs, Put("in/old.txt", "old"), u"\\old.txt"));
        EXPECT_EQ(1, side->Disconnect());
    }
    std::string before;
    RunTool("sha256sum < " + Q(target), &before);
    ASSERT_EQ(0, ::symlink(target.c_str(), archive.c_str()));
    {
        ZipSide side(archive);
        EXPECT_EQ(0u, Store(side.fs, Put("in/new 100%.txt", "new"), u"\\new 100%.txt"));
        EXPECT_EQ(1, side->Disconnect());
    }
    std::string after;
    RunTool("sha256sum < " + Q(target), &after);
    EXPECT_EQ(before, after);
    struct stat st {};
    ASSERT_EQ(0, ::lstat(archive.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("old.txt\nnew 100%.txt\n", Entries(archive));

    // A fetch writes under its temporary name beside the target first.
    const std::string plant = outside.Join("planted.txt");
    ASSERT_TRUE(WriteFileBytes(plant, "mine", 4));
    RunTool("mkdir -p " + Q(dir.Join("down")));
    ASSERT_EQ(0, ::symlink(plant.c_str(), dir.Join("down/~tvx~old.txt").c_str()));
    ZipSide side(archive);
    EXPECT_EQ(0u, Fetch(side.fs, u"\\old.txt", dir.Join("down/old.txt")));
    EXPECT_EQ("old", Read(dir.Join("down/old.txt")));
    EXPECT_EQ("mine", Read(plant));
}
