// The web-download tree: sites and items from URLs, lookups and listings
// without case, refused names, and the archive form read back by itself
// and by an independent Python reader.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/LegacyArchive.h"
#include "webdav/WebDownloadRsc.h"

namespace {

std::string U8(const std::u16string& s) { return Utf8FromWide(s); }

// Names are copied in the order `ListItems` gives them, so comparing with an expected vector
// checks the sorting as well as the content. `result` receives the return value, which tells an
// unknown site from a known one.
std::vector<std::string> Listed(const CWebDownload_RscRoot& root, const WCHAR* path, int* result = nullptr)
{
    CArrayT<CWebDownload_RscItem*> items;
    const int r = root.ListItems(path, items);
    if (result) *result = r;
    std::vector<std::string> names;
    for (int i = 0; i < items.GetCount(); ++i) names.push_back(U8(*items.GetAt(i)->name));
    return names;
}

// `Serialize` works in both directions: a default-made archive collects bytes, while one made over
// a buffer with `true` is read from. That is why the tree can't be const here.
std::vector<uint8_t> Stored(CWebDownload_RscRoot& root)
{
    CLegacyArchive ar;
    root.Serialize(ar);
    return ar.Bytes();
}

// Two spellings of one address must meet in a single item. The host is compared without case and
// `%20` is decoded before the lookup, so the second `AddUrl` returns the first pointer and only
// updates it.
TEST(WebDownloadRsc, HostCaseAndEscapesGiveOneSiteAndOneItem)
{
    CWebDownload_RscRoot root;
    const FILETIME t1{1, 2}, t2{3, 4};
    const uint64_t s1 = 1, s2 = 777;
    CWebDownload_RscItem* a = root.AddUrl(u"http://Example.com/a%20b", nullptr, &t1, &s1, 1);
    ASSERT_NE(nullptr, a);
    CWebDownload_RscItem* b = root.AddUrl(u"http://example.COM/a b", nullptr, &t2, &s2, 5);
    EXPECT_EQ(a, b);
    EXPECT_EQ(1, root.GetSiteCount());
    EXPECT_EQ(1, root.GetItemCount());
    EXPECT_EQ(u"/a b", *a->name);
    EXPECT_EQ(u"http://Example.com/a%20b", *a->url);   // the first URL stays
    // Time, size and mark come from the later call, whereas the URL and the host spelling stay as
    // first given.
    EXPECT_EQ(3u, a->time.dwLowDateTime);
    EXPECT_EQ(777u, a->size);
    EXPECT_EQ(5, a->mark);
    EXPECT_EQ(u"Example.com", *root.GetSite(0)->host);
    EXPECT_EQ(u"http", *root.GetSite(0)->scheme);
    EXPECT_EQ(a, root.FindItem(u"/EXAMPLE.com/A B"));
    EXPECT_EQ(a, root.FindItem(u"http://example.com/a b"));
    // A host alone names a site, not an item, so the item lookup finds nothing.
    EXPECT_EQ(nullptr, root.FindItem(u"/example.com"));
    EXPECT_EQ(nullptr, root.FindSite(u""));
}

TEST(WebDownloadRsc, UrlsThatAddNothing)
{
    struct Case {
        const char16_t* url;
        bool added;
    };
    // The path is judged after decoding: `%2e%2e` counts as ".." and `%2F` would put a separator
    // inside a name, so both are refused. A segment that merely starts with dots, as in `..b.png`,
    // passes.
    static const Case kCases[] = {
        {u"no-scheme/x.png", false},
        {u"http:///x.png", false},            // empty host
        {u"http://h/a/%2e%2e/x", false},      // decoded ".."
        {u"http://h/a/../x", false},
        {u"http://h/./x", false},
        {u"http://h/a%2Fb.png", false},       // a separator from the escape
        {u"http://h/a%5Cb.png", false},
        {u"http://h/a%00b.png", false},
        {u"http://h/a//b.png", false},
        {u"http://h/a&amp;b.png", true},      // entities undone
        {u"http://h/%2e%2e", false},
        {u"http://h/a/b.png", true},
        {u"http://h/a/..b.png", true},        // only whole segments count
        {u"http://h/%C3%A4.png", true},
        {u"http://h/x.png?q=1", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.url));
        // A new tree for each case keeps the counts at 0 or 1, whatever the cases before it added.
        CWebDownload_RscRoot root;
        std::u16string why;
        const uint64_t size = 1;
        EXPECT_EQ(c.added, root.AddUrl(c.url, nullptr, nullptr, &size, 1, &why) != nullptr) << U8(why);
        EXPECT_EQ(c.added ? 1 : 0, root.GetItemCount());
        if (!c.added && root.GetSiteCount() == 0) continue;
        EXPECT_EQ(c.added ? 1 : 0, root.GetSiteCount());
    }
    CWebDownload_RscRoot root;
    // `%C3%A4` is the UTF-8 form of U+00E4, so the key holds one character, not two.
    ASSERT_NE(nullptr, root.AddUrl(u"http://h/%C3%A4.png?q=1&r=2", nullptr, nullptr, nullptr, 1));
    EXPECT_NE(nullptr, root.FindItem(u"/h/\u00e4.png"));   // the query is no part of the key
    // `%2520` first decodes to `%20`, which is then turned into a space, so this URL has the same
    // key as `a%20b.png`.
    ASSERT_NE(nullptr, root.AddUrl(u"http://h/a%2520b.png", nullptr, nullptr, nullptr, 1));
    EXPECT_NE(nullptr, root.FindItem(u"/h/a b.png"));      // "%20" left over becomes a space
    ASSERT_NE(nullptr, root.AddUrl(u"http://h/a&amp;b.png", nullptr, nullptr, nullptr, 1));
    EXPECT_NE(nullptr, root.FindItem(u"/h/a&b.png"));
}

TEST(WebDownloadRsc, ListingsByHostAndFolderIgnoreCase)
{
    CWebDownload_RscRoot root;
    // Added out of order and in mixed case on purpose, so the listings below can only match if the
    // tree sorts them itself.
    for (const char16_t* url : {u"http://one/z.png", u"http://one/Dir/b.png", u"http://one/dir/a.png",
                                u"http://one/dir/sub/c.png", u"http://one/dirx.png", u"https://Two/k.pdf"})
        ASSERT_NE(nullptr, root.AddUrl(url, nullptr, nullptr, nullptr, 1));
    // Sorted without case: by plain character value `/Dir/b.png` would come first, since "D" is
    // below "d". `/dir/sub/c.png` precedes `/dirx.png` because "/" is below "x".
    const std::vector<std::string> all{"/dir/a.png", "/Dir/b.png", "/dir/sub/c.png", "/dirx.png", "/z.png"};
    int result = -1;
    EXPECT_EQ(all, Listed(root, u"/one", &result));
    // 1 means the site is known; an unknown host or an empty path gives 0 and an empty list.
    EXPECT_EQ(1, result);
    EXPECT_EQ(all, Listed(root, u"/one/"));
    EXPECT_EQ(all, Listed(root, u"ONE"));
    // A folder matches only at a separator, so `/dirx.png` is not listed under `dir`. The next
    // check shows that the trailing slash may be left out.
    EXPECT_EQ((std::vector<std::string>{"/dir/a.png", "/Dir/b.png", "/dir/sub/c.png"}), Listed(root, u"/one/DIR/"));
    EXPECT_EQ((std::vector<std::string>{"/dir/sub/c.png"}), Listed(root, u"/one/dir/sub"));
    EXPECT_EQ(std::vector<std::string>{}, Listed(root, u"/three", &result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(std::vector<std::string>{}, Listed(root, u"", &result));
    EXPECT_EQ(0, result);
    ASSERT_EQ(2, root.GetSiteCount());
    EXPECT_EQ(u"one", *root.GetSite(0)->host);
    EXPECT_EQ(u"Two", *root.GetSite(1)->host);
}

// At most two leading slashes are skipped, so `///h/x` has an empty host and the rest `/h/x`. A
// rest of `/` differs from none: `//h/` yields the first, a bare `h` yields null.
TEST(WebDownloadRsc, SplitSitePathTable)
{
    struct Case {
        const char16_t* path;
        const char* host;
        const char16_t* rest;   // null: none
    };
    static const Case kCases[] = {
        {u"/h/a/b", "h", u"/a/b"}, {u"http://h/a", "h", u"/a"}, {u"h", "h", nullptr},
        {u"//h/", "h", u"/"},       {u"", "", nullptr},          {u"///h/x", "", u"/h/x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.path));
        std::u16string host;
        const WCHAR* rest = SplitSitePath(c.path, host);
        EXPECT_EQ(c.host, U8(host));
        if (!c.rest)
            EXPECT_EQ(nullptr, rest);
        else
            EXPECT_EQ(std::u16string(c.rest), std::u16string(rest ? rest : u"(null)"));
    }
}

// A tree with every count form: 0xFFFF items in one site takes the 32-bit form.
void FillTree(CWebDownload_RscRoot& root, int bigCount)
{
    // The size needs more than 32 bits (4886718345) and both halves of the time are non-zero, so a
    // truncated or swapped field shows in the tests. The second item passes no size, which is
    // stored as 0.
    const FILETIME t{0x89ABCDEF, 0x01D9A000};
    const uint64_t size = 0x123456789ull;
    ASSERT_NE(nullptr, root.AddUrl(u"https://b.example/\u00e4 x.png", nullptr, &t, &size, 7));
    ASSERT_NE(nullptr, root.AddUrl(u"http://a.example/one.pdf?v=2", nullptr, &t, nullptr, 1));
    // 0xFFFE is the largest count that fits the 16-bit form, because 0xFFFF there announces a
    // wider one. Passing 0xFFFF is therefore the smallest case for the 32-bit form, and a small
    // `bigCount` avoids it.
    for (int i = 0; i < bigCount; ++i) {
        const std::u16string url = u"http://c.example/f" + WideFromUtf8(std::to_string(i)) + u".bin";
        ASSERT_NE(nullptr, root.AddUrl(url.c_str(), nullptr, nullptr, nullptr, 1));
    }
}

TEST(WebDownloadRsc, ArchiveRoundTripsAndClearsMarks)
{
    CWebDownload_RscRoot root;
    FillTree(root, 0xFFFF);
    const std::vector<uint8_t> bytes = Stored(root);

    CLegacyArchive in(bytes.data(), bytes.size(), true);
    CWebDownload_RscRoot back;
    // Gives the read something to discard: if loading merged instead of replacing, `old` would be
    // a fourth site.
    back.AddUrl(u"http://old/x.png", nullptr, nullptr, nullptr, 1);   // replaced by the read
    back.Serialize(in);
    // Nothing left over shows that the reader consumes exactly what the writer produced.
    EXPECT_EQ(0u, in.Remaining());
    ASSERT_EQ(3, back.GetSiteCount());
    EXPECT_EQ(nullptr, back.FindSite(u"old"));
    EXPECT_EQ(0xFFFF, back.FindSite(u"c.example")->GetItemCount());
    CWebDownload_RscItem* item = back.FindItem(u"/b.example/\u00e4 X.png");
    ASSERT_NE(nullptr, item);
    // `FillTree` set this mark to 7 and the archive holds that 7, yet loading resets it to 0. So
    // the two archives can be compared by size only, not byte by byte.
    EXPECT_EQ(0, item->mark);
    EXPECT_EQ(0x123456789ll, static_cast<int64_t>(item->size));   // a packed field: read by value
    EXPECT_EQ(0x89ABCDEFu, item->time.dwLowDateTime);
    EXPECT_EQ(0x01D9A000u, item->time.dwHighDateTime);
    EXPECT_EQ(u"https://b.example/\u00e4 x.png", *item->url);
    EXPECT_EQ(nullptr, item->reserved1);   // written empty, read back absent
    EXPECT_EQ(nullptr, item->reserved2);
    // The same form again, with the marks written as read (0).
    EXPECT_EQ(bytes.size(), Stored(back).size());
}

// A round trip can't notice a mistake that reader and writer share, so a separate parser checks
// the bytes here.
TEST(WebDownloadRsc, CountFormsAndTextsMatchAnIndependentReader)
{
    CWebDownload_RscRoot root;
    FillTree(root, 0xFFFF);
    TempDir dir;
    const std::vector<uint8_t> bytes = Stored(root);
    ASSERT_TRUE(WriteFileBytes(dir.Join("tree.bin"), bytes.data(), bytes.size()));
    // The layout the script expects: a count is 16 bits, where 0xFFFF leads to 32 bits and
    // 0xFFFFFFFF there to 64. A text is a 32-bit length in UTF-16 units, the units and a zero
    // unit; length 0 stands alone. An item is four texts followed by 20 bytes of time, size and
    // mark.
    const std::string script = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read(); p = 0
forms = set()
def take(n):
    global p
    if p + n > len(d): raise SystemExit('truncated')
    v = d[p:p+n]; p += n; return v
def count():
    (c,) = struct.unpack('<H', take(2))
    if c != 0xFFFF: forms.add(16); return c
    (c,) = struct.unpack('<I', take(4))
    if c != 0xFFFFFFFF: forms.add(32); return c
    forms.add(64); return struct.unpack('<Q', take(8))[0]
def text():
    (n,) = struct.unpack('<I', take(4))
    if n == 0: return None
    raw = take(2 * (n + 1))
    assert raw[-2:] == b'\0\0', 'terminator'
    return raw[:-2].decode('utf-16-le')
out = []
for s in range(count()):
    scheme, host = text(), text()
    for i in range(count()):
        name, r1, r2, url = text(), text(), text(), text()
        t, size, mark = struct.unpack('<QqI', take(20))
        if i < 2: out.append('%s|%s|%s|%s|%s|%s|%s|%d|%d' % (scheme, host, name, r1, r2, url, t, size, mark))
    out.append('site %s %d' % (host, i + 1))
assert p == len(d), 'trailing bytes'
print('\n'.join(out)); print('forms', sorted(forms))
)PY";
    ASSERT_TRUE(WriteFileBytes(dir.Join("read.py"), script.data(), script.size()));
    std::string output;
    // A truncated file or a failed assert ends Python with a non-zero status, and the collected
    // output then explains the failure.
    ASSERT_EQ(0, RunTool("python3 " + dir.Join("read.py") + " " + dir.Join("tree.bin"), &output)) << output;
    // The low half is stored first, so the script's little-endian 64-bit read gives high * 2^32 +
    // low.
    const std::string t = std::to_string((uint64_t(0x01D9A000) << 32) | 0x89ABCDEF);
    // Sites come sorted by host: `a.example` is first although `FillTree` adds `b.example` before
    // it. The script prints only the first two items of a site, and its last line proves that both
    // the 16-bit and the 32-bit count were met.
    EXPECT_EQ("http|a.example|/one.pdf|None|None|http://a.example/one.pdf?v=2|" + t + "|0|1\n"
              "site a.example 1\n"
              "https|b.example|/\xC3\xA4 x.png|None|None|https://b.example/\xC3\xA4 x.png|" + t + "|4886718345|7\n"
              "site b.example 1\n"
              "http|c.example|/f0.bin|None|None|http://c.example/f0.bin|0|0|1\n"
              "http|c.example|/f1.bin|None|None|http://c.example/f1.bin|0|0|1\n"
              "site c.example 65535\n"
              "forms [16, 32]\n",
              output);
}

TEST(WebDownloadRsc, DamagedArchivesAreRefused)
{
    CWebDownload_RscRoot root;
    // Three items keep the archive small, as the loop below loads it once for each byte of its
    // length.
    FillTree(root, 3);
    const std::vector<uint8_t> bytes = Stored(root);
    // Every cut ends in the archive exception and leaves the tree empty.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        CLegacyArchive in(bytes.data(), cut, true);
        CWebDownload_RscRoot back;
        // Without a site already present, the check for an empty tree after the exception would
        // prove little.
        back.AddUrl(u"http://old/x.png", nullptr, nullptr, nullptr, 1);
        EXPECT_THROW(back.Serialize(in), CLegacyArchiveError);
        EXPECT_EQ(0, back.GetSiteCount());
    }
    // Stored names that would leave the folder, a missing terminator, and a
    // count larger than the file.
    auto withName = [](const std::u16string& name) {
        // Builds by hand an archive of one site with one item, so that names `AddUrl` would refuse
        // can still reach the reader. The three null texts are the two reserved ones and the URL;
        // time, size and mark follow.
        CLegacyArchive ar;
        ar.WriteCount(1);
        WriteArchiveText(ar, u"http");
        WriteArchiveText(ar, u"h");
        ar.WriteCount(1);
        WriteArchiveText(ar, name.c_str());
        for (int i = 0; i < 3; ++i) WriteArchiveText(ar, nullptr);
        ar.WriteU64(0);
        ar.WriteU64(0);
        ar.WriteU32(0);
        return ar.Bytes();
    };
    // A good name must load first; otherwise the refusals below could come from a mistake in the
    // hand-made form and not from the name.
    ASSERT_NO_THROW({
        const auto ok = withName(u"/a/b.png");
        CLegacyArchive in(ok.data(), ok.size(), true);
        CWebDownload_RscRoot back;
        back.Serialize(in);
    });
    // Loading applies the path rules of `AddUrl` again: no "." or ".." segment, no backslash, no
    // empty segment, and a leading slash is required.
    for (const char16_t* name : {u"/../x", u"/a/./x", u"x.png", u"/a\\b", u"/a//b"}) {
        SCOPED_TRACE(U8(name));
        const auto bad = withName(name);
        CLegacyArchive in(bad.data(), bad.size(), true);
        CWebDownload_RscRoot back;
        EXPECT_THROW(back.Serialize(in), CLegacyArchiveError);
    }
    std::vector<uint8_t> noTerminator = withName(u"/a/b.png");
    // The sum follows the layout: site count 2, "http" 4 + 10, "h" 4 + 4, item count 2, name
    // length 4 and eight characters in 16 bytes. That is offset 46, the low byte of the zero unit
    // after the name.
    noTerminator[2 + 4 + 10 + 4 + 4 + 2 + 4 + 16] = 'x';   // the terminator of the name
    {
        CLegacyArchive in(noTerminator.data(), noTerminator.size(), true);
        CWebDownload_RscRoot back;
        EXPECT_THROW(back.Serialize(in), CLegacyArchiveError);
    }
    // Two bytes of 0xFF lead to the 32-bit form, four more to the 64-bit form, and the last eight
    // give 4294967295 sites with no data behind them. The read must end in the archive exception.
    const uint8_t hugeCount[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    CLegacyArchive in(hugeCount, sizeof hugeCount, true);
    CWebDownload_RscRoot back;
    EXPECT_THROW(back.Serialize(in), CLegacyArchiveError);
}

}  // namespace
