// The tolerant HTML reader: the tree it builds from faulty pages, the
// charset of a page, searches, patterns and writing back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <thread>

#include "foundation/Buffers.h"
#include "net/HtmlParser.h"
#include "platform/codepage.h"
#include "support/TempDir.h"

namespace {

std::string U(const std::u16string& s) { return Utf8FromWide(s); }

// "name[text](children)" of a tree, text nodes as "'text'".
std::string Shape(const CHtmlTag& t)
{
    if (t.IsTextNode()) return "'" + U(t.text) + "'";
    std::string out = U(t.name);
    if (!t.text.empty()) out += "[" + U(t.text) + "]";
    if (t.ChildCount()) {
        out += "(";
        for (int i = 0; i < t.ChildCount(); ++i) out += (i ? " " : "") + Shape(*t.Child(i));
        out += ")";
    }
    return out;
}

std::string Parse(const std::string& page, int* ok = nullptr)
{
    CHtmlParser p;
    int r = p.ParseData(page.data(), 65001, (long long)page.size());
    if (ok) *ok = r;
    return r ? Shape(p.root) : "FAIL";
}

// Clears the calling thread's effective capabilities, so that file modes
// hold for it even when the tests run as root.
bool DropEffectiveCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective = data[1].effective = 0;
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

TEST(HtmlParser, TreesOfFaultyPages)
{
    struct Case {
        const char* page;
        const char* shape;
    };
    const Case cases[] = {
        {"<html><body><p>a<b>x</b>c</p></body></html>", "html(body(p[a](b[x] 'c')))"},
        {"<html><body><br><img src=x.png></body></html>", "html(body(br img))"},
        {"<html><body><div><span>t</div></body></html>", "html(body(div(span[t])))"},
        {"<html><body><ul><li>a</ul><p>n</p></body></html>", "html(body(ul(li[a]) p[n]))"},
        {"<html><body>x</p>y<i>z</i></body></html>", "html(body[y](i[z]))"},
        {"<html><body><p>one<p>two</body></html>", "html(body(p[one](p[two])))"},
        {"<body><divclass=box>k</div></body>", "body(div[k])"},
        {"<html><body><!-- a <b> comment --><p>q</p></body></html>", "html(body(!--[ a <b> comment ] p[q]))"},
        {"<html><body><![if !mso]><p>hidden</p><![endif]><p>v</p></body></html>", "html(body(![if !mso] p[v]))"},
        {"<html><body><p>a</></body></html>", "html(body(p[a]))"},
        {"<html><body><h1>t</h</body></html>", "html(body(h1[t]))"},
        {"<html><body><p>open", "FAIL"},   // text runs to the end
        {"<html><body><p>a</p>", "html(body(p[a]))"},   // closing tags may be missing
        {"<p>no root</p>", "FAIL"},
        {"<html><body><script>if (a < b) { s = '</div>'; }</script><p>r</p></body></html>",
         "html(body(script[if (a < b) { s = '</div>'; }] p[r]))"},
        {"<html><body><script>var u = \"http://x/\"; // </script> in a comment\n</script></body></html>",
         "html(body(script[var u = \"http://x/\"; // </script> in a comment\n]))"},
        {"<html><body><style>a{b:c} /* </style> */</style><i>s</i></body></html>",
         "html(body(style[a{b:c} /* </style> */] i[s]))"},
        {"<html><body><script>var r = /a<\\/b/g; x = 1;</script></body></html>",
         "html(body(script[var r = /a<\\/b/g; x = 1;]))"},
        {"<html><body><script>unclosed", "FAIL"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.page);
        EXPECT_EQ(Parse(k.page), k.shape);
    }
}

TEST(HtmlParser, AttributesStayAsWritten)
{
    CHtmlParser p;
    const std::string page =
        "<html><body><a href=\"x?a=1&amp;b=2\" data-q='it\\'s' plain=b/ bare>l</a>"
        "<input value=\"one\ntwo\"></body></html>";
    ASSERT_EQ(p.ParseData(page.c_str(), 65001, -1), 1);
    CHtmlTag* a = p.root.FindPath(u"body/a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->AttributeCount(), 4);
    EXPECT_EQ(U(a->Attribute(0)->value), "x?a=1&amp;b=2");
    EXPECT_EQ(U(a->Attribute(1)->value), "it\\'s");
    EXPECT_EQ(U(a->Attribute(2)->value), "b/");
    EXPECT_EQ(U(a->Attribute(3)->name), "bare");
    EXPECT_TRUE(a->Attribute(3)->value.empty());
    // A line break ends a quoted value unless the next line starts with '\'.
    CHtmlTag* input = p.root.FindPath(u"body/input");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(U(input->Attribute(0)->value), "one");
    EXPECT_EQ(p.position.line, 2);
}

TEST(HtmlParser, CharsetOfThePage)
{
    struct Case {
        std::string page;
        UINT codePage;
        std::string text;
    };
    const std::string tail = "</head><body><p>caf\xe9</p></body></html>";
    const Case cases[] = {
        {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">" + tail, 1252,
         "caf\xc3\xa9"},
        {"<html><head><meta charset=\"utf-8\"></head><body><p>caf\xc3\xa9</p></body></html>", 65001, "caf\xc3\xa9"},
        {"\xef\xbb\xbf<html><head><meta charset=windows-1252></head><body><p>caf\xc3\xa9</p></body></html>", 65001,
         "caf\xc3\xa9"},
        {"<html><head><meta charset=\"x-no-such-set\"></head><body><p>a</p></body></html>", 65001, "a"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.page);
        CHtmlParser p;
        ASSERT_EQ(p.ParseData(k.page.data(), 0, (long long)k.page.size()), 1);
        EXPECT_EQ(p.codePage, k.codePage);
        CHtmlTag* para = p.root.FindPath(u"body/p");
        ASSERT_NE(para, nullptr);
        EXPECT_EQ(U(para->text), k.text);
    }
    // UTF-16 with its byte-order mark.
    std::u16string wide = u"\xFEFF<html><body><p>\x20AC</p></body></html>";
    CHtmlParser p;
    ASSERT_EQ(p.ParseData(wide.data(), 0, (long long)(wide.size() * 2)), 1);
    ASSERT_NE(p.root.FindPath(u"body/p"), nullptr);
    EXPECT_EQ(p.root.FindPath(u"body/p")->text, u"\x20AC");
}

TEST(HtmlParser, SearchesAndPatterns)
{
    CHtmlParser p;
    const std::string page =
        "<html><head><meta http-equiv=\"content-type\" content=\"text/html\"><meta charset=utf-8>"
        "<link href=site.css><link href=SITE.CSS></head><body><div>one</div><div id=two><a href=x>two</a></div>"
        "<div><p id=result>code</p></div></body></html>";
    ASSERT_EQ(p.ParseData(page.data(), 65001, -1), 1);
    CHtmlTag* meta = p.root.FindPath(u"head/meta@http-equiv=Content-Type");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(U(meta->Attribute(1)->value), "text/html");
    EXPECT_NE(p.root.FindPath(u"head/meta@charset"), nullptr);
    EXPECT_EQ(p.root.FindPath(u"head/meta@name"), nullptr);
    CHtmlTag* second = p.root.FindPath(u"body/div#1");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(U(second->Attribute(0)->value), "two");
    EXPECT_EQ(p.root.FindPath(u"body/div#3"), nullptr);
    // Each step takes its first match: no looking into later divs.
    EXPECT_EQ(p.root.FindPath(u"body/div/p@id=result"), nullptr);
    ASSERT_NE(p.root.FindPath(u"body/div#2/p@id=result"), nullptr);
    EXPECT_EQ(U(p.root.FindPath(u"body/div#2/p@id=result")->text), "code");

    CArrayT<CHtmlTag*> links;
    p.root.FindAll(u"LINK", nullptr, u"href", u"*.css", links, false);
    ASSERT_EQ(links.GetCount(), 1);
    EXPECT_EQ(U(links.GetAt(0)->Attribute(0)->value), "site.css");
    CArrayT<CHtmlTag*> divs;
    p.root.FindAll(u"div", u"ONE", nullptr, nullptr, divs, false);
    EXPECT_EQ(divs.GetCount(), 1);
    CArrayT<CHtmlTag*> anchors;
    p.root.FindAll(u"a", u"tw", nullptr, nullptr, anchors, true);
    EXPECT_EQ(anchors.GetCount(), 1);

    struct Pattern {
        const char* value;
        const char16_t* pattern;
        bool match;
    };
    const Pattern patterns[] = {
        {"style", u"STYLE", true},   {"site.css", u"*.css", true}, {"site.CSS", u"*.css", false},
        {"abcdef", u"*cd*", true},   {"abcdef", u"ab*", true},     {"abcdef", u"ab*ef", true},
        {"abef", u"abc*cef", false}, {"", u"*", false},            {"x", u"", true},
        {"x", nullptr, true},
    };
    for (const Pattern& k : patterns)
        EXPECT_EQ(HtmlValueMatches(WideFromUtf8(k.value), k.pattern), k.match) << k.value;
    int pos = -1;
    EXPECT_EQ(meta->FindAttributeFrom(u"nothing", nullptr, &pos), nullptr);
    EXPECT_EQ(pos, 2);
    int child = -1;
    EXPECT_NE(p.root.FindPath(u"body")->FindChild(u"DIV", &child), nullptr);
    EXPECT_EQ(child, 0);
}

TEST(HtmlParser, TextAndWriting)
{
    CHtmlParser p;
    const std::string page = "<html><body><p>a<span>s</span>b<br>c</p></body></html>";
    ASSERT_EQ(p.ParseData(page.data(), 65001, -1), 1);
    CHtmlTag* para = p.root.FindPath(u"body/p");
    CBuf text(0, true);
    para->GetText(text);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text.Data()), (text.Size() - 4) / 2), u"abc");
    CBuf out(0, true);
    ASSERT_EQ(p.root.WriteHtml(out, 0), 1);
    const std::string written = U(std::u16string(reinterpret_cast<const char16_t*>(out.Data()), out.Size() / 2));
    EXPECT_EQ(written, "\r\n<html>\r\n  <body>\r\n    <p>a<span>s</span>b\r\n      <br/>c\r\n    </p>\r\n  </body>\r\n</html>");
    // Removed from its parent, the element is the caller's.
    CHtmlTag* span = para->FindPath(u"span");
    ASSERT_NE(span, nullptr);
    ASSERT_EQ(span->RemoveFromParent(), 1);
    EXPECT_EQ(para->FindPath(u"span"), nullptr);
    EXPECT_EQ(span->RemoveFromParent(), 0);
    delete span;
}

TEST(HtmlParser, HostilePagesFailCleanly)
{
    std::string deep = "<html><body>";
    for (int i = 0; i < 100000; ++i) deep += "<div>";
    int ok = 1;
    EXPECT_EQ(Parse(deep, &ok), "FAIL");
    // Within the bound it parses.
    std::string fine = "<html><body>";
    for (int i = 0; i < 900; ++i) fine += "<div>";
    EXPECT_NE(Parse(fine + "x</body></html>"), "FAIL");

    std::mt19937 rng(5);
    std::string noise(10 << 20, '\0');
    for (auto& c : noise) c = char(rng());
    CHtmlParser p;
    EXPECT_EQ(p.ParseData(noise.data(), 65001, (long long)noise.size()), 0);   // no root: fails, no crash
    std::string tagged = "<html><body>" + noise.substr(0, 1 << 20);
    p.ParseData(tagged.data(), 65001, (long long)tagged.size());
    EXPECT_EQ(p.ParseData(nullptr, 65001, 4), 0);
    EXPECT_EQ(p.ParseData("", 65001, -1), 0);
}

TEST(HtmlParser, ReadOnlyFileParses)
{
    TempDir dir;
    const std::string path = dir.Join("page.html");
    std::ofstream(path) << "<html><body><p id=result>from file</p></body></html>";
    chmod(path.c_str(), 0444);
    // On a thread of its own without the capabilities that let root open
    // any file for writing.
    std::thread([&] {
        ASSERT_TRUE(DropEffectiveCapabilities());
        const int rw = open(path.c_str(), O_RDWR);
        EXPECT_EQ(rw, -1) << "the file opens for writing: the check proves nothing";
        if (rw >= 0) close(rw);
        CHtmlParser p;
        ASSERT_EQ(p.ParseFile(WideFromUtf8(path).c_str(), 0), 1);
        ASSERT_NE(p.root.FindPath(u"body/p@id=result"), nullptr);
        EXPECT_EQ(U(p.root.FindPath(u"body/p@id=result")->text), "from file");
        EXPECT_EQ(p.ParseFile(WideFromUtf8(dir.Join("missing.html")).c_str(), 0), 0);
        EXPECT_EQ(p.root.ChildCount(), 0);
    }).join();
}
