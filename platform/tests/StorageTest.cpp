/*
 * Writes, reads, damages and interrupts compound files and checks them from both sides: through
 * the storage interfaces and through olefile and gsf, which read the same bytes independently.
 * Small helpers create, open and list elements, while generated patterns let expected contents be
 * rebuilt or hashed instead of stored. Storages handed out by the helpers carry a reference that
 * the test must release, and the moment of release matters: a direct file is written when its last
 * object goes, a transacted one on commit. The later tests work below the interfaces, on the
 * parser and serializer themselves, and on the temporary files kept beside the document.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "CompoundFile.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "platform/codepage.h"
#include "platform/storage.h"

namespace {

// Debian's interpreter: python3-olefile lives in its packages.
const std::string kPython = "/usr/bin/python3";

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Without STGM_CREATE a create call refuses a name that exists, and kChildCreate replaces it.
// Children are opened with exclusive sharing; a test below shows that STGM_SHARE_DENY_NONE on a
// stream is an invalid flag.
constexpr DWORD kChild = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kChildCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// The same seed gives the same bytes, and a shorter pattern is a prefix of a longer one, because n
// affects nothing but the length. Tests rely on this to rebuild contents instead of keeping them.
std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        // Unsigned arithmetic wraps at 32 bits by definition. The byte is taken from bits 16 to
        // 23, since the low bits of such a generator repeat quickly. A state of 1 becomes
        // 0x41C67EA6 and yields the byte 0xC6.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// Replaces a stream that already has this name. An ASSERT in here leaves just this helper, not the
// test that called it, so a failure is recorded while the caller goes on.
void Put(IStorage* stg, const std::u16string& name, const std::string& data)
{
    IStream* s = nullptr;
    ASSERT_EQ(S_OK, stg->CreateStream(name.c_str(), kChildCreate, 0, 0, &s));
    ULONG written = 0;
    ASSERT_EQ(S_OK, s->Write(data.data(), static_cast<ULONG>(data.size()), &written));
    EXPECT_EQ(data.size(), written);
    s->Release();
}

// A failed open comes back as the code in angle brackets, so a comparison with the expected
// contents fails and shows the reason in its message.
std::string Get(IStorage* stg, const std::u16string& name, HRESULT* result = nullptr)
{
    IStream* s = nullptr;
    const HRESULT hr = stg->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
    if (result) *result = hr;
    if (FAILED(hr)) return "<" + std::to_string(static_cast<unsigned>(hr)) + ">";
    std::string out;
    // 7000 is no multiple of 512 or 4096, so successive reads begin and end inside sectors.
    char buffer[7000];
    for (;;) {
        ULONG read = 0;
        EXPECT_EQ(S_OK, s->Read(buffer, sizeof buffer, &read));
        out.append(buffer, read);
        // A short read marks the end. A stream of 700000 bytes fills the buffer exactly 100 times,
        // and the 101st read returns S_OK with 0 bytes and ends the loop.
        if (read < sizeof buffer) break;
    }
    s->Release();
    return out;
}

// For children of a root opened for reading, where asking for write access is refused.
constexpr DWORD kChildRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

// mode counts only when an existing storage is opened. A failure is recorded here and null is
// returned, so callers that go on to use the result check it first. The caller owns the reference.
IStorage* Sub(IStorage* stg, const std::u16string& name, bool create, DWORD mode = kChild)
{
    IStorage* sub = nullptr;
    const HRESULT hr = create ? stg->CreateStorage(name.c_str(), kChildCreate, 0, 0, &sub)
                              : stg->OpenStorage(name.c_str(), nullptr, mode, nullptr, 0, &sub);
    EXPECT_EQ(S_OK, hr);
    return sub;
}

// Returns null on failure and records nothing itself, so tests can expect an error and read its
// code through result. A storage that is returned belongs to the caller.
IStorage* Open(const std::string& path, DWORD mode, HRESULT* result = nullptr)
{
    IStorage* stg = nullptr;
    const HRESULT hr = StgOpenStorage(W(path).c_str(), nullptr, mode, nullptr, 0, &stg);
    if (result) *result = hr;
    return stg;
}

// Keeps the order in which the storage enumerates, which the tests compare too. Each name is
// allocated for the caller, so it is copied and then freed before the next element is fetched.
std::vector<std::u16string> Names(IStorage* stg)
{
    std::vector<std::u16string> names;
    IEnumSTATSTG* e = nullptr;
    EXPECT_EQ(S_OK, stg->EnumElements(0, nullptr, 0, &e));
    if (!e) return names;
    STATSTG st;
    ULONG n = 0;
    while (e->Next(1, &st, &n) == S_OK && n == 1) {
        names.emplace_back(st.pwcsName);
        CoTaskMemFree(st.pwcsName);
    }
    e->Release();
    return names;
}

// What olefile sees: one line per element, "path size sha256" for streams
// and "path/" for storages, sorted, plus the format version.
std::string Olefile(const std::string& path)
{
    // Lowering raise_defects makes olefile raise on malformed structures it would otherwise just
    // note. Both the size from the directory and the count of bytes actually read are printed, so
    // a chain that is too short shows as two different numbers.
    const std::string script =
        "import olefile,hashlib,sys\n"
        "o=olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
        "print('version', o.dll_version, o.sectorsize)\n"
        "for e in sorted(o.listdir(streams=True, storages=True)):\n"
        "  p='/'.join(e)\n"
        "  if o.get_type(e)==olefile.STGTY_STORAGE: print(p+'/')\n"
        "  else:\n"
        "    d=o.openstream(e).read()\n"
        "    print(p, o.get_size(e), len(d), hashlib.sha256(d).hexdigest())\n";
    std::string out;
    // The dash makes Python read the script from its input, which spares quoting it for the shell;
    // the path becomes sys.argv[1].
    const int rc = RunToolWithInput(kPython + " - '" + path + "'", script, &out);
    // Failure returns the tool's output as text, so the caller's comparison fails and prints what
    // went wrong.
    return rc == 0 ? out : "olefile failed " + std::to_string(rc) + ": " + out;
}

// Compared as text with Python's hexdigest, so the digits have to be lower case without
// separators.
std::string Sha256(const std::string& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return HexOf(digest, sizeof digest);
}

// Checks every sibling tree of the directory as olefile reads it: a
// binary search tree in the format's name order, no red node with a red
// child, the same number of black nodes on every path. Prints "ok".
std::string CheckTrees(const std::string& path)
{
    // walk returns the number of black nodes on the way down, counting an absent child as 1. For a
    // black "b" with a red left child "a", "a" gives 1, equal to b's missing right side, and "b"
    // gives 2. The bounds are strict, so equal names fail as well. Each storage's children form a
    // tree of their own and start without bounds; a broken rule raises and ends the script with a
    // nonzero status.
    const std::string script =
        "import olefile,sys\n"
        "o=olefile.OleFileIO(sys.argv[1])\n"
        "E=o.direntries\n"
        "key=lambda n:(len(n),n.upper())\n"
        "def walk(sid,lo,hi):\n"
        "  if sid==olefile.NOSTREAM: return 1\n"
        "  e=E[sid]; k=key(e.name)\n"
        "  assert (lo is None or lo<k) and (hi is None or k<hi), e.name\n"
        "  for c in (e.sid_left,e.sid_right):\n"
        "    if c!=olefile.NOSTREAM: assert not (e.color==0 and E[c].color==0), e.name\n"
        "  a=walk(e.sid_left,lo,k); b=walk(e.sid_right,k,hi)\n"
        "  assert a==b, e.name\n"
        "  if e.entry_type==olefile.STGTY_STORAGE: walk(e.sid_child,None,None)\n"
        "  return a+(e.color==1)\n"
        "walk(E[0].sid_child,None,None)\n"
        "print('ok')\n";
    std::string out;
    const int rc = RunToolWithInput(kPython + " - '" + path + "'", script, &out);
    return rc == 0 ? out : "check failed " + std::to_string(rc) + ": " + out;
}

} // namespace

TEST(CompoundFile, WrittenFilesAreReadByOlefileAndGsf)
{
    for (const int version : {3, 4}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const std::string path = dir.Join("doc.cfb");
        // The options' own version number is 2 when a sector size is to be chosen: that gives
        // 4096-byte sectors and format version 4. Number 1 goes with 512 bytes and version 3.
        STGOPTIONS options{static_cast<USHORT>(version == 4 ? 2 : 1), 0, version == 4 ? 4096u : 512u, nullptr};
        IStorage* root = nullptr;
        ASSERT_EQ(S_OK, StgCreateStorageEx(W(path).c_str(), kCreate, STGFMT_DOCFILE, 0, &options, nullptr,
                                           IID_IStorage, reinterpret_cast<void**>(&root)));
        // The sizes sit around the format's 4096-byte cutoff: 4095 bytes still go into the mini
        // stream with its 64-byte sectors, 4096 bytes get ordinary sectors.
        const std::string small = Pattern(100, 1), big = Pattern(10000, 2), edge = Pattern(4096, 3),
                          below = Pattern(4095, 4), inner = Pattern(5000, 5), large = Pattern(700000, 6);
        Put(root, u"small", small);
        Put(root, u"Big", big);
        Put(root, u"empty", "");
        Put(root, u"edge", edge);
        Put(root, u"below", below);
        Put(root, u"Large", large);
        // Enough siblings for a tree of several levels.
        std::map<std::string, std::string> many;
        // Sizes run from 0 to 39 * 37 = 1443 bytes, all below the cutoff, so these streams share
        // the mini stream and s0 is a second empty one.
        for (int i = 0; i < 40; ++i) {
            const std::string name = "s" + std::to_string(i);
            many[name] = Pattern(static_cast<size_t>(i) * 37, 100 + i);
            Put(root, W(name), many[name]);
        }
        IStorage* sub = Sub(root, u"Sub", true);
        Put(sub, u"Inner", inner);
        IStorage* deep = Sub(sub, u"Deep", true);
        Put(deep, u"x", "deep");
        deep->Release();
        sub->Release();
        ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
        root->Release();

        std::string expected = "version " + std::to_string(version) + " " + (version == 4 ? "4096" : "512") + "\n";
        std::map<std::string, std::string> lines;
        // The size appears twice because Olefile prints the directory's size and the length read,
        // and both have to match.
        auto stream = [&](const std::string& p, const std::string& d) {
            lines[p] = p + " " + std::to_string(d.size()) + " " + std::to_string(d.size()) + " " + Sha256(d);
        };
        stream("small", small);
        stream("Big", big);
        stream("empty", "");
        stream("edge", edge);
        stream("below", below);
        stream("Large", large);
        for (const auto& [name, data] : many) stream(name, data);
        lines["Sub"] = "Sub/";
        lines["Sub/Deep"] = "Sub/Deep/";
        stream("Sub/Deep/x", "deep");
        stream("Sub/Inner", inner);
        // In olefile's order: its path lists, sorted.
        std::map<std::vector<std::string>, std::string> sorted;
        // With the parts as key, paths compare one component at a time, the way Python compares
        // lists, and a storage comes right before its contents. "Sub/Deep/x" is split into "Sub",
        // "Deep" and "x".
        for (const auto& [p, line] : lines) {
            std::vector<std::string> parts;
            size_t start = 0;
            for (size_t at; (at = p.find('/', start)) != std::string::npos; start = at + 1)
                parts.push_back(p.substr(start, at - start));
            parts.push_back(p.substr(start));
            sorted[parts] = line;
        }
        for (const auto& [key, line] : sorted) expected += line + "\n";
        EXPECT_EQ(expected, Olefile(path));
        // olefile looks at directory entries without checking their order or colours, so the tree
        // rules need this separate pass.
        EXPECT_EQ("ok\n", CheckTrees(path));

        std::string listing;
        ASSERT_EQ(0, RunTool("gsf list '" + path + "'", &listing));
        EXPECT_NE(std::string::npos, listing.find("Sub/Deep/x")) << listing;
        std::string cat;
        ASSERT_EQ(0, RunTool("gsf cat '" + path + "' Sub/Inner", &cat));
        EXPECT_EQ(inner, cat);

        // And back through the layer.
        root = Open(path, STGM_READ | STGM_SHARE_DENY_WRITE);
        ASSERT_TRUE(root);
        // Asked for as "large" though stored as "Large": lookups ignore case, also in a file read
        // back from disk.
        EXPECT_EQ(large, Get(root, u"large"));
        EXPECT_EQ(below, Get(root, u"BELOW"));
        EXPECT_EQ("", Get(root, u"empty"));
        sub = Sub(root, u"sub", false, kChildRead);
        ASSERT_TRUE(sub);
        EXPECT_EQ(inner, Get(sub, u"Inner"));
        sub->Release();
        root->Release();
    }
}

TEST(CompoundFile, FatBeyondTheHeaderGoesThroughDifatSectors)
{
    // 8 MiB in 512-byte sectors needs more FAT sectors than the header lists.
    TempDir dir;
    const std::string path = dir.Join("difat.cfb");
    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(W(path).c_str(), kCreate, 0, &root));
    // 8 MiB takes 16384 sectors of 512 bytes, and a FAT sector maps 128 of them, so the data alone
    // needs 128 FAT sectors. The header has room for 109, enough for 109 * 128 * 512 = 7143424
    // bytes; a smaller pattern could miss the case.
    const std::string data = Pattern(8u << 20, 11);
    Put(root, u"Data", data);
    // No Commit here: without STGM_TRANSACTED the file is written when the last reference goes, so
    // olefile has to run after this.
    root->Release();
    EXPECT_EQ("version 3 512\nData 8388608 8388608 " + Sha256(data) + "\n", Olefile(path));
    root = Open(path, STGM_READ | STGM_SHARE_DENY_WRITE);
    ASSERT_TRUE(root);
    EXPECT_EQ(data, Get(root, u"data"));
    root->Release();
}

TEST(CompoundFile, ReadsFilesMadeByGsfAndChangedByOlefile)
{
    TempDir dir;
    const std::string tree = dir.Join("tree");
    ASSERT_TRUE(WriteFileBytes(dir.Join("a.txt"), "hello\n", 6));
    const std::string big = Pattern(10000, 9);
    ASSERT_EQ(0, RunTool("mkdir -p '" + tree + "/Sub/Deep' && printf inner > '" + tree + "/Sub/Inner' && printf deep > '" +
                         tree + "/Sub/Deep/x'"));
    ASSERT_TRUE(WriteFileBytes(tree + "/big.bin", big.data(), big.size()));
    ASSERT_TRUE(WriteFileBytes(tree + "/a.txt", "hello\n", 6));
    const std::string path = dir.Join("gsf.ole");
    ASSERT_EQ(0, RunTool("cd '" + tree + "' && gsf createole '" + path + "' a.txt big.bin Sub >/dev/null"));
    // olefile writes only in place: the same sizes, new bytes.
    const std::string changed = Pattern(10000, 10);
    ASSERT_TRUE(WriteFileBytes(dir.Join("changed.bin"), changed.data(), changed.size()));
    ASSERT_EQ(0, RunTool(kPython + " -c \"import olefile;o=olefile.OleFileIO('" + path +
                         "',write_mode=True);o.write_stream('big.bin',open('" + dir.Join("changed.bin") +
                         "','rb').read());o.write_stream('a.txt',b'HELLO!');o.close()\""));

    IStorage* root = Open(path, STGM_READ | STGM_SHARE_DENY_WRITE);
    ASSERT_TRUE(root);
    // Shorter names come first, so "Sub" with 3 units precedes "a.txt" with 5 and "big.bin" with
    // 7, whatever order gsf was given.
    EXPECT_EQ((std::vector<std::u16string>{u"Sub", u"a.txt", u"big.bin"}), Names(root));
    EXPECT_EQ("HELLO!", Get(root, u"a.txt"));
    EXPECT_EQ(changed, Get(root, u"big.bin"));
    IStorage* sub = Sub(root, u"Sub", false, kChildRead);
    ASSERT_TRUE(sub);
    EXPECT_EQ((std::vector<std::u16string>{u"Deep", u"Inner"}), Names(sub));
    EXPECT_EQ("inner", Get(sub, u"Inner"));
    IStorage* deep = Sub(sub, u"Deep", false, kChildRead);
    ASSERT_TRUE(deep);
    EXPECT_EQ("deep", Get(deep, u"x"));
    deep->Release();
    sub->Release();
    root->Release();
}

TEST(CompoundFile, ElementsAreCreatedOpenedRenamedAndDestroyed)
{
    TempDir dir;
    const std::string path = dir.Join("e.cfb");
    IStorage* root = nullptr;
    // Transacted, so the edits below stay in the open document until Commit, yet they are visible
    // through root at once.
    ASSERT_EQ(S_OK, StgCreateDocfile(W(path).c_str(), kCreate | STGM_TRANSACTED, 0, &root));
    Put(root, u"Alpha", "one");

    IStream* s = nullptr;
    // Names compare without case; without STGM_CREATE an existing name is refused.
    EXPECT_EQ(STG_E_FILEALREADYEXISTS, root->CreateStream(u"ALPHA", kChild, 0, 0, &s));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(STG_E_FILENOTFOUND, root->OpenStream(u"Beta", nullptr, kChild, 0, &s));
    IStorage* st = nullptr;
    // The name exists, but as a stream; looking for a storage reports it as not found.
    EXPECT_EQ(STG_E_FILENOTFOUND, root->OpenStorage(u"Alpha", nullptr, kChild, nullptr, 0, &st));
    EXPECT_EQ(STG_E_INVALIDFLAG, root->OpenStream(u"Alpha", nullptr, STGM_READ | STGM_SHARE_DENY_NONE, 0, &s));
    for (const char16_t* bad : {u"", u"a/b", u"a\\b", u"a:b", u"a!b", u"0123456789012345678901234567890123"})
        EXPECT_EQ(STG_E_INVALIDNAME, root->CreateStream(bad, kChildCreate, 0, 0, &s)) << Utf8FromWide(bad);

    // One object per element at a time.
    ASSERT_EQ(S_OK, root->OpenStream(u"alpha", nullptr, kChild, 0, &s));
    IStream* again = nullptr;
    // s still holds the stream, so opening it again and renaming it are both refused, with the
    // name compared without case. Both checks have to come before the Release below.
    EXPECT_EQ(STG_E_ACCESSDENIED, root->OpenStream(u"Alpha", nullptr, kChild, 0, &again));
    EXPECT_EQ(STG_E_ACCESSDENIED, root->RenameElement(u"Alpha", u"Gamma"));
    STATSTG stat;
    ASSERT_EQ(S_OK, s->Stat(&stat, STATFLAG_DEFAULT));
    // The stream was opened as "alpha", and Stat gives the name as it was stored. The name is
    // allocated for the caller and freed below.
    EXPECT_EQ(std::u16string(u"Alpha"), stat.pwcsName);
    EXPECT_EQ(STGTY_STREAM, stat.type);
    EXPECT_EQ(3u, stat.cbSize.QuadPart);
    CoTaskMemFree(stat.pwcsName);
    // Seek past the end and write: the gap reads as zeros; SetSize cuts.
    LARGE_INTEGER at{};
    // The stream holds 3 bytes. Writing 2 at position 5 makes it 7 long, with bytes 3 and 4 filled
    // with zeros.
    at.QuadPart = 5;
    ASSERT_EQ(S_OK, s->Seek(at, STREAM_SEEK_SET, nullptr));
    ASSERT_EQ(S_OK, s->Write("xy", 2, nullptr));
    at.QuadPart = -1;
    EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(at, STREAM_SEEK_SET, nullptr));
    s->Release();
    // The length is given because the literal contains zero bytes, at which the plain constructor
    // would stop.
    EXPECT_EQ(std::string("one\0\0xy", 7), Get(root, u"Alpha"));
    ASSERT_EQ(S_OK, root->OpenStream(u"Alpha", nullptr, kChild, 0, &s));
    ULARGE_INTEGER size{};
    size.QuadPart = 2;
    ASSERT_EQ(S_OK, s->SetSize(size));
    s->Release();
    EXPECT_EQ("on", Get(root, u"Alpha"));

    IStorage* sub = Sub(root, u"Folder", true);
    Put(sub, u"x", "inside");
    sub->Release();
    Put(root, u"Zed", "z");
    // The target "zed" collides with the stored "Zed", so the check for a taken name ignores case
    // as well.
    EXPECT_EQ(STG_E_FILEALREADYEXISTS, root->RenameElement(u"Alpha", u"zed"));
    EXPECT_EQ(STG_E_FILENOTFOUND, root->RenameElement(u"Nope", u"Other"));
    EXPECT_EQ(S_OK, root->RenameElement(u"Alpha", u"Gamma"));
    // MS-CFB order: shorter names first, then by upper-cased units.
    EXPECT_EQ((std::vector<std::u16string>{u"Zed", u"Gamma", u"Folder"}), Names(root));
    EXPECT_EQ(STG_E_FILENOTFOUND, root->DestroyElement(u"Alpha"));
    EXPECT_EQ(S_OK, root->DestroyElement(u"FOLDER"));
    // STGM_CREATE replaces, also a stream by a storage.
    sub = Sub(root, u"zed", true);
    // "zed" was a stream up to here and is an empty storage now. It keeps the spelling it was
    // created with last, as the list below shows.
    sub->Release();
    EXPECT_EQ((std::vector<std::u16string>{u"zed", u"Gamma"}), Names(root));

    // Copies between files keep streams, storages, class and state.
    sub = Sub(root, u"zed", false);
    Put(sub, u"kept", "k");
    // The second argument is the mask: the low four bits are replaced and become 0101, the others
    // keep their value.
    ASSERT_EQ(S_OK, sub->SetStateBits(0x5, 0xF));
    sub->Release();
    ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
    IStorage* copy = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(W(dir.Join("copy.cfb")).c_str(), kCreate, 0, &copy));
    ASSERT_EQ(S_OK, root->CopyTo(0, nullptr, nullptr, copy));
    EXPECT_EQ((std::vector<std::u16string>{u"zed", u"Gamma"}), Names(copy));
    sub = Sub(copy, u"zed", false);
    EXPECT_EQ("k", Get(sub, u"kept"));
    // STATFLAG_NONAME leaves the name out, so there is nothing to free after this call.
    ASSERT_EQ(S_OK, sub->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(0x5u, stat.grfStateBits);
    sub->Release();
    // A move copies the stream under its new name and takes it out of the source, which is why the
    // two checks look at both files.
    ASSERT_EQ(S_OK, root->MoveElementTo(u"Gamma", copy, u"Moved", STGMOVE_MOVE));
    EXPECT_EQ((std::vector<std::u16string>{u"zed"}), Names(root));
    EXPECT_EQ("on", Get(copy, u"Moved"));
    copy->Release();
    root->Release();
}

TEST(CompoundFile, TransactedChangesWaitForCommitAndDirectOnesForRelease)
{
    TempDir dir;
    const std::string path = dir.Join("t.cfb");
    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(W(path).c_str(), kCreate | STGM_TRANSACTED, 0, &root));
    Put(root, u"First", "1");
    ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
    // Added after the commit and dropped by the Revert below, while "First" survives because it
    // was committed.
    Put(root, u"Second", "2");
    IStream* open = nullptr;
    ASSERT_EQ(S_OK, root->OpenStream(u"First", nullptr, kChild, 0, &open));
    ASSERT_EQ(S_OK, root->Revert());
    // Objects opened before a revert are reverted themselves.
    EXPECT_EQ(STG_E_REVERTED, open->Write("x", 1, nullptr));
    open->Release();
    EXPECT_EQ((std::vector<std::u16string>{u"First"}), Names(root));
    Put(root, u"Dropped", "d");
    // Releasing a transacted root discards what was not committed, so "Dropped" must be missing
    // when the file is opened again.
    root->Release();   // without commit
    root = Open(path, STGM_READ | STGM_SHARE_DENY_WRITE);
    ASSERT_TRUE(root);
    EXPECT_EQ((std::vector<std::u16string>{u"First"}), Names(root));
    // Read-only: nothing can change.
    IStream* s = nullptr;
    EXPECT_EQ(STG_E_ACCESSDENIED, root->CreateStream(u"New", kChildCreate, 0, 0, &s));
    EXPECT_EQ(STG_E_ACCESSDENIED, root->OpenStream(u"First", nullptr, kChild, 0, &s));
    EXPECT_EQ(STG_E_ACCESSDENIED, root->DestroyElement(u"First"));
    root->Release();

    // Direct: written when the last object of the file goes.
    root = Open(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
    ASSERT_TRUE(root);
    IStorage* sub = Sub(root, u"Later", true);
    // sub still belongs to the open file, so this release writes nothing: olefile finds "First"
    // alone. After the last reference goes, "Later" and its stream "y" are in the file.
    root->Release();
    Put(sub, u"y", "why");
    EXPECT_EQ("version 3 512\nFirst 1 1 " + Sha256("1") + "\n", Olefile(path));
    sub->Release();
    EXPECT_EQ("version 3 512\nFirst 1 1 " + Sha256("1") + "\nLater/\nLater/y 3 3 " + Sha256("why") + "\n",
              Olefile(path));
}

TEST(CompoundFile, OpenErrorsAndSharing)
{
    TempDir dir;
    const std::string path = dir.Join("s.cfb");
    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, Open(dir.Join("missing.cfb"), STGM_READ | STGM_SHARE_DENY_WRITE, &hr));
    EXPECT_EQ(STG_E_FILENOTFOUND, hr);
    // A missing folder is told apart from a missing file in an existing folder; the two calls
    // expect different codes.
    EXPECT_EQ(nullptr, Open(dir.Join("no/such.cfb"), STGM_READ | STGM_SHARE_DENY_WRITE, &hr));
    EXPECT_EQ(STG_E_PATHNOTFOUND, hr);
    ASSERT_TRUE(WriteFileBytes(dir.Join("text.txt"), "just some text, long enough to be a file", 40));
    EXPECT_EQ(nullptr, Open(dir.Join("text.txt"), STGM_READ | STGM_SHARE_DENY_WRITE, &hr));
    // For StgOpenStorage this code means that the file exists but is no compound file, unlike the
    // create call below, where it means that the name is taken.
    EXPECT_EQ(STG_E_FILEALREADYEXISTS, hr);
    EXPECT_EQ(S_FALSE, StgIsStorageFile(W(dir.Join("text.txt")).c_str()));

    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(W(path).c_str(), kCreate, 0, &root));
    IStorage* second = nullptr;
    // kCreate would replace the file; without STGM_CREATE an existing one is refused, so second
    // stays null.
    EXPECT_EQ(STG_E_FILEALREADYEXISTS,
              StgCreateDocfile(W(path).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &second));
    // Held exclusively: every other open conflicts, also after a commit
    // replaced the file.
    Put(root, u"a", "1");
    ASSERT_EQ(S_OK, root->Commit(STGC_DEFAULT));
    // Even a reader that denies nothing conflicts, because the holder itself excludes everyone
    // else.
    EXPECT_EQ(nullptr, Open(path, STGM_READ | STGM_SHARE_DENY_NONE, &hr));
    EXPECT_EQ(STG_E_SHAREVIOLATION, hr);
    root->Release();
    // Two readers that deny writing share the file; a writer waits for both.
    IStorage* r1 = Open(path, STGM_READ | STGM_SHARE_DENY_WRITE);
    IStorage* r2 = Open(path, STGM_READ | STGM_SHARE_DENY_WRITE);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(nullptr, Open(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &hr));
    EXPECT_EQ(STG_E_SHAREVIOLATION, hr);
    r1->Release();
    r2->Release();
    // Both readers are gone, so the exclusive open succeeds. Leaving out either release above
    // would keep the sharing violation.
    root = Open(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &hr);
    ASSERT_TRUE(root) << std::hex << hr;
    root->Release();
    EXPECT_EQ(S_OK, StgIsStorageFile(W(path).c_str()));
}

TEST(CompoundFile, KilledCommitLeavesThePreviousFile)
{
    TempDir dir;
    const std::string path = dir.Join("k.cfb");
    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(W(path).c_str(), kCreate, 0, &root));
    const std::string before = Pattern(200000, 42);
    Put(root, u"Data", before);
    Put(root, u"Other", "kept");
    // The release writes the file, so there is a previous version to fall back on, and it ends the
    // exclusive hold, which would otherwise keep the helper from opening the path.
    root->Release();

    std::string out;
    const int rc = RunTool(std::string(TVX_PLATFORM_TEST_HELPER) + " cfb-kill-commit '" + path + "'", &out);
    // The helper must not end normally; status 0 would mean that nothing interrupted the commit
    // and the checks below would prove nothing.
    EXPECT_NE(0, rc);
    // The killed commit left only its temporary file beside the old one.
    int temps = 0;
    if (DIR* d = opendir(dir.Path().c_str())) {
        while (dirent* e = readdir(d)) temps += std::strstr(e->d_name, ".tmp") != nullptr;
        closedir(d);
    }
    // Exactly one: none would mean the commit was stopped before it began writing, and the case
    // was not reached.
    EXPECT_EQ(1, temps);
    root = Open(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
    ASSERT_TRUE(root);
    // The old contents are complete because a commit writes a file of its own first and puts it in
    // the old one's place at the end.
    EXPECT_EQ(before, Get(root, u"Data"));
    EXPECT_EQ("kept", Get(root, u"Other"));
    // The next commit removes what the killed one left.
    Put(root, u"Other", "again");
    EXPECT_EQ(S_OK, root->Commit(STGC_DEFAULT));
    root->Release();
    temps = 0;
    if (DIR* d = opendir(dir.Path().c_str())) {
        while (dirent* e = readdir(d)) temps += std::strstr(e->d_name, ".tmp") != nullptr;
        closedir(d);
    }
    EXPECT_EQ(0, temps);
}

namespace {

// A stored file of the layer, for damaging.
std::vector<BYTE> Stored(const tvxcfb::Document& doc)
{
    // Serialize writes whatever tree it is given, so tests can also build documents that the
    // parser must refuse.
    std::vector<BYTE> bytes;
    EXPECT_EQ(S_OK, tvxcfb::Serialize(doc, bytes));
    return bytes;
}

// Builds a node without going through IStorage. Its contents depend on size alone, so two nodes of
// equal size hold the same bytes.
tvxcfb::NodePtr Stream(const char16_t* name, size_t size)
{
    auto n = std::make_shared<tvxcfb::Node>();
    n->name = name;
    const std::string d = Pattern(size, 7);
    n->data.assign(d.begin(), d.end());
    return n;
}

// The format stores numbers with the low byte first whatever the machine, so 14 becomes 0E 00 00
// 00. The caller makes sure that at + 3 lies inside b.
void Set32(std::vector<BYTE>& b, size_t at, DWORD v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

} // namespace

TEST(CompoundFile, DamagedFilesFailCleanly)
{
    // Layout of a version 3 file of the writer with two big streams
    // "a" (sectors 2-11) and "b" (12-21): FAT in sector 0, directory in 1.
    tvxcfb::Document doc;
    doc.root = std::make_shared<tvxcfb::Node>();
    doc.root->isStorage = true;
    // 5000 bytes exceed the 4096-byte cutoff, so each stream has its own chain of 10 ordinary
    // sectors of 512 bytes, the last one partly used.
    doc.root->children = {Stream(u"a", 5000), Stream(u"b", 5000)};
    const std::vector<BYTE> good = Stored(doc);
    tvxcfb::Document parsed;
    ASSERT_EQ(S_OK, tvxcfb::Parse(good.data(), good.size(), parsed));
    ASSERT_EQ(2u, parsed.root->children.size());
    // The header takes the first 512 bytes, so sector 0 begins at 512 and sector 1 at 1024. Both
    // stay constants with literal values: the lambdas below become plain function pointers and so
    // cannot capture anything.
    const size_t fat = 512, dir = 1024;
    // Sorted ids: entry 1 "a", entry 2 "b"; "b" is the tree's top, "a" its left.
    struct Case {
        const char* what;
        void (*damage)(std::vector<BYTE>&);
        HRESULT expected;
    };
    // fat + 4 * 5 is the FAT entry of sector 5, inside the chain of "a", which normally names
    // sector 6. Pointing it at 3 closes a loop, 14 enters the chain of "b", and the end mark
    // leaves 4 sectors of 10. dir + 128 is the directory entry of "a": its name starts there, the
    // type is at 66, the right sibling at 72 and the size at 120. A right sibling of 2 leads back
    // to "b", the parent of "a".
    const Case cases[] = {
        {"signature", [](std::vector<BYTE>& b) { b[0] = 0; }, STG_E_FILEALREADYEXISTS},
        {"version", [](std::vector<BYTE>& b) { b[26] = 5; }, STG_E_INVALIDHEADER},
        {"sector shift", [](std::vector<BYTE>& b) { b[30] = 12; }, STG_E_INVALIDHEADER},
        {"truncated", [](std::vector<BYTE>& b) { b.resize(3000); }, STG_E_DOCFILECORRUPT},
        {"fat loop", [](std::vector<BYTE>& b) { Set32(b, fat + 4 * 5, 3); }, STG_E_DOCFILECORRUPT},
        {"chain into other stream", [](std::vector<BYTE>& b) { Set32(b, fat + 4 * 5, 14); }, STG_E_DOCFILECORRUPT},
        {"chain ends early", [](std::vector<BYTE>& b) { Set32(b, fat + 4 * 5, 0xFFFFFFFEu); }, STG_E_DOCFILECORRUPT},
        {"sector beyond file", [](std::vector<BYTE>& b) { Set32(b, fat + 4 * 5, 90000); }, STG_E_DOCFILECORRUPT},
        {"sibling loop", [](std::vector<BYTE>& b) { Set32(b, dir + 128 + 72, 2); }, STG_E_DOCFILECORRUPT},
        {"sibling beyond directory", [](std::vector<BYTE>& b) { Set32(b, dir + 128 + 72, 77); }, STG_E_DOCFILECORRUPT},
        {"stream size beyond file", [](std::vector<BYTE>& b) { Set32(b, dir + 128 + 120, 0x7FFFFFFF); }, STG_E_DOCFILECORRUPT},
        {"unused entry in tree", [](std::vector<BYTE>& b) { b[dir + 128 + 66] = 0; }, STG_E_DOCFILECORRUPT},
        {"fat count", [](std::vector<BYTE>& b) { Set32(b, 44, 0x40000000); }, STG_E_DOCFILECORRUPT},
        {"duplicate names", [](std::vector<BYTE>& b) { b[dir + 128] = 'b'; }, STG_E_DOCFILECORRUPT},
    };
    for (const Case& c : cases) {
        // Each case starts from an undamaged copy, so the result belongs to one fault alone.
        std::vector<BYTE> bad = good;
        c.damage(bad);
        tvxcfb::Document out;
        EXPECT_EQ(c.expected, tvxcfb::Parse(bad.data(), bad.size(), out)) << c.what;
    }

    // Storages nested deeper than the limit are refused, and the layer
    // never creates them.
    tvxcfb::Document deep;
    deep.root = std::make_shared<tvxcfb::Node>();
    deep.root->isStorage = true;
    tvxcfb::Node* at = deep.root.get();
    // Builds kMaxDepth + 2 storages inside one another below the root, beyond what Parse accepts;
    // Stored still expects Serialize to succeed.
    for (int i = 0; i <= tvxcfb::kMaxDepth + 1; ++i) {
        auto n = std::make_shared<tvxcfb::Node>();
        n->isStorage = true;
        n->name = u"d";
        // The parent's list owns the node, which keeps the raw pointer at valid after n goes out
        // of scope.
        at->children.push_back(n);
        at = n.get();
    }
    const std::vector<BYTE> tooDeep = Stored(deep);
    tvxcfb::Document out;
    EXPECT_EQ(STG_E_DOCFILECORRUPT, tvxcfb::Parse(tooDeep.data(), tooDeep.size(), out));

    TempDir tmp;
    IStorage* root = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(W(tmp.Join("d.cfb")).c_str(), kCreate, 0, &root));
    std::vector<IStorage*> chain{root};
    HRESULT hr = S_OK;
    for (int i = 0; i < tvxcfb::kMaxDepth + 2 && SUCCEEDED(hr); ++i) {
        IStorage* next = nullptr;
        hr = chain.back()->CreateStorage(u"d", kChildCreate, 0, 0, &next);
        if (SUCCEEDED(hr)) chain.push_back(next);
    }
    EXPECT_EQ(STG_E_DOCFILETOOLARGE, hr);
    // The root plus kMaxDepth storages: the loop offers two more levels than allowed and stops at
    // the first refusal, which adds nothing to the chain.
    EXPECT_EQ(static_cast<size_t>(tvxcfb::kMaxDepth) + 1, chain.size());
    // Innermost first, the root last. The file is written when the final reference goes, and the
    // open that follows shows that a document of the full depth can be read back.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Release();
    root = Open(tmp.Join("d.cfb"), STGM_READ | STGM_SHARE_DENY_WRITE, &hr);
    ASSERT_TRUE(root) << std::hex << hr;
    root->Release();
}

TEST(CompoundFile, LargeStreamsOfAnOpenFileStayInItUntilTheyChange)
{
    TempDir dir;
    const std::string path = dir.Join("lazy.cfb");
    // big covers 600 sectors of 512 bytes, other has ordinary sectors too, and small stays below
    // the cutoff in the mini stream.
    const std::string big = Pattern(300 * 1024, 1), other = Pattern(10000, 2), small = Pattern(100, 3);
    IStorage* stg = nullptr;
    ASSERT_EQ(S_OK, StgCreateDocfile(W(path).c_str(), kCreate, 0, &stg));
    Put(stg, u"big", big);
    Put(stg, u"other", other);
    Put(stg, u"small", small);
    IStorage* sub = Sub(stg, u"sub", true);
    Put(sub, u"inner", big);
    sub->Release();
    ASSERT_EQ(S_OK, stg->Commit(STGC_DEFAULT));
    stg->Release();

    // Open for writing: a commit rewrites the file while "big" still lies
    // in the old one; it reads the same before and after.
    stg = Open(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
    ASSERT_NE(nullptr, stg);
    EXPECT_EQ(big, Get(stg, u"big"));
    Put(stg, u"added", small);
    ASSERT_EQ(S_OK, stg->Commit(STGC_DEFAULT));
    EXPECT_EQ(big, Get(stg, u"big"));
    // Reads at any position, across sectors.
    {
        IStream* s = nullptr;
        ASSERT_EQ(S_OK, stg->OpenStream(u"big", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s));
        LARGE_INTEGER to;
        // 511 is the last byte of the stream's first sector. The 2000 bytes from there end at
        // 2510, in the fifth sector, so one read crosses four borders.
        to.QuadPart = 511;
        ULARGE_INTEGER at{};
        ASSERT_EQ(S_OK, s->Seek(to, STREAM_SEEK_SET, &at));
        char part[2000];
        ULONG read = 0;
        ASSERT_EQ(S_OK, s->Read(part, sizeof part, &read));
        EXPECT_EQ(big.substr(511, sizeof part), std::string(part, read));
        to.QuadPart = 0;
        // Seeking to the end gives the full size even though the stream has not been read through
        // this object that far.
        ASSERT_EQ(S_OK, s->Seek(to, STREAM_SEEK_END, &at));
        EXPECT_EQ(big.size(), at.QuadPart);
        s->Release();
    }
    // A change in the middle of a stored stream keeps the rest.
    {
        IStream* s = nullptr;
        ASSERT_EQ(S_OK, stg->OpenStream(u"other", nullptr, kChild, 0, &s));
        LARGE_INTEGER to;
        to.QuadPart = 5000;
        ASSERT_EQ(S_OK, s->Seek(to, STREAM_SEEK_SET, nullptr));
        ULONG written = 0;
        ASSERT_EQ(S_OK, s->Write("changed", 7, &written));
        s->Release();
    }
    std::string changed = other;
    // The same change made to the expected text: 7 bytes replaced from 5000 on, with the length
    // still 10000.
    changed.replace(5000, 7, "changed");
    // Source and destination are the same storage, which works because the copy gets a new name.
    // Its inner stream is as large as "big" and was not read before the copy.
    ASSERT_EQ(S_OK, stg->MoveElementTo(u"sub", stg, u"copied", STGMOVE_COPY));
    ASSERT_EQ(S_OK, stg->Commit(STGC_DEFAULT));
    stg->Release();

    const std::string seen = Olefile(path);
    for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
             {"big", big}, {"other", changed}, {"small", small}, {"added", small},
             {"sub/inner", big}, {"copied/inner", big}})
        EXPECT_NE(std::string::npos, seen.find(name + " " + std::to_string(data.size()) + " " +
                                               std::to_string(data.size()) + " " + Sha256(data)))
            << name << "\n" << seen;
    EXPECT_EQ("ok\n", CheckTrees(path));
}

namespace {
// Unnamed files this process holds open in folder.
int UnnamedFilesIn(const std::string& folder)
{
    // Counts through the links in /proc/self/fd. A file made without a name shows there as the
    // folder, a "#" with a number, and "(deleted)", so ordinary files in the folder do not match,
    // nor does the descriptor of the listing itself.
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    // -1 keeps a failed listing apart from a count of zero, which the test expects at its end.
    if (!fds) return -1;
    while (dirent* e = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // Skips "." and ".." and other entries that are no links, for which readlink fails.
        if (n <= 0) continue;
        const std::string to(target, static_cast<size_t>(n));
        if (to.rfind(folder + "/#", 0) == 0 && to.find("(deleted)") != std::string::npos) ++count;
    }
    closedir(fds);
    return count;
}
}   // namespace

// A large stream being written waits in an unnamed file beside the file,
// not in memory; what is written, overwritten, grown and cut reads back,
// in the file written and (transacted) after a revert.
TEST(CompoundFile, LargeStreamsBeingWrittenWaitBesideTheFile)
{
    // Run in both modes because the written data must reach the file by the same Commit, while
    // only the transacted round can go back by Revert.
    for (const DWORD mode : {kCreate, kCreate | STGM_TRANSACTED}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string path = dir.Join("spill.cfb");
        IStorage* stg = nullptr;
        ASSERT_EQ(S_OK, StgCreateDocfile(W(path).c_str(), mode, 0, &stg));
        std::string big = Pattern(3 * 1024 * 1024 + 123, 7);
        // The expected contents after the cut: the first 3000 bytes of the pattern that is later
        // written in full.
        const std::string cut = Pattern(2 * 1024 * 1024, 8).substr(0, 3000);
        IStream* s = nullptr;
        ASSERT_EQ(S_OK, stg->CreateStream(u"big", kChildCreate, 0, 0, &s));
        ULARGE_INTEGER room;
        room.QuadPart = big.size();
        ASSERT_EQ(S_OK, s->SetSize(room));   // room made first, as the tree writer does
        // 3145851 bytes make 48 full pieces of 65536 and a last one of 123, which std::min
        // provides.
        for (size_t at = 0; at < big.size(); at += 65536) {
            const ULONG n = static_cast<ULONG>(std::min<size_t>(65536, big.size() - at));
            ULONG written = 0;
            ASSERT_EQ(S_OK, s->Write(big.data() + at, n, &written));
        }
        // Counted while the stream is still open; one file serves it, however many pieces were
        // written.
        EXPECT_EQ(1, UnnamedFilesIn(dir.Path()));
        LARGE_INTEGER to;
        to.QuadPart = 1000000;
        ASSERT_EQ(S_OK, s->Seek(to, STREAM_SEEK_SET, nullptr));
        ULONG written = 0;
        ASSERT_EQ(S_OK, s->Write("changed", 7, &written));
        // Keeps the expected text in step with the overwrite in the middle of the waiting data.
        big.replace(1000000, 7, "changed");
        s->Release();
        // One spilled and then cut below the mini-stream cutoff.
        ASSERT_EQ(S_OK, stg->CreateStream(u"cut", kChildCreate, 0, 0, &s));
        const std::string before = Pattern(2 * 1024 * 1024, 8);
        ASSERT_EQ(S_OK, s->Write(before.data(), static_cast<ULONG>(before.size()), &written));
        // 2 MiB shrink to 3000 bytes, below the 4096 cutoff, so contents that waited in a file
        // have to end up in the mini stream.
        room.QuadPart = cut.size();
        ASSERT_EQ(S_OK, s->SetSize(room));
        s->Release();
        EXPECT_EQ(big, Get(stg, u"big"));
        EXPECT_EQ(cut, Get(stg, u"cut"));
        ASSERT_EQ(S_OK, stg->Commit(STGC_DEFAULT));
        if (mode & STGM_TRANSACTED) {
            // A change after the commit is its own: a revert gives back
            // what was committed.
            ASSERT_EQ(S_OK, stg->OpenStream(u"big", nullptr, kChild, 0, &s));
            // A newly opened stream starts at position 0, so this would overwrite the first 5
            // bytes of the committed data if the revert did not undo it.
            ASSERT_EQ(S_OK, s->Write("again", 5, &written));
            s->Release();
            ASSERT_EQ(S_OK, stg->Revert());
            EXPECT_EQ(big, Get(stg, u"big"));
        }
        stg->Release();
        // Checked after the last release: a descriptor still open here would keep the unnamed file
        // and its disk space until the process ends.
        EXPECT_EQ(0, UnnamedFilesIn(dir.Path()));

        const std::string seen = Olefile(path);
        for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{{"big", big}, {"cut", cut}})
            EXPECT_NE(std::string::npos, seen.find(name + " " + std::to_string(data.size()) + " " +
                                                   std::to_string(data.size()) + " " + Sha256(data)))
                << name << "\n" << seen;
        EXPECT_EQ("ok\n", CheckTrees(path));
    }
}
