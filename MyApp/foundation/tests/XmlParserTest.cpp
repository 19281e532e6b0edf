#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/Xml.h"
#include "foundation/XmlEntities.h"
#include "support/TestText.h"

namespace {

struct Parsed {
    CXmlTag tag;
    CXmlError errors;
    int result = -1;
    const char* rest = nullptr;
};

void ParseInto(Parsed& p, const char* text)
{
    p.rest = text;
    p.result = p.tag.Parse(&p.rest, &p.errors);
}

std::u16string Wide(const char* utf8)
{
    WCHAR out[4096];
    XmlTextToWide(utf8, out, 4096);
    return out;
}

std::string Str(const char* s) { return s ? s : "(null)"; }

std::u16string Errors(const CXmlError& e)
{
    CWString s(65001);
    e.FormatErrors(s);
    return s.text ? s.text : u"";
}

} // namespace

TEST(XmlParser, TextsChildrenAndMixedContent)
{
    struct Case {
        const char* xml;
        const char* text;
        int children;
    };
    const Case cases[] = {
        {"<a>x</a>", "x", 0},
        {"<a> x\r\n</a>", "x", 0},
        {"<a></a>", "(null)", 0},
        {"<a/>", "(null)", 0},
        {"<a>x<b>y</b>z</a>", "x<b>y</b>z", 0},
        {"<A>1</a>", "1", 0},
        {"<a><b><c/></a>", "(null)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        Parsed p;
        ParseInto(p, c.xml);
        ASSERT_EQ(0, p.result);
        EXPECT_EQ(Str(c.text), Str(p.tag.text));
        EXPECT_EQ(c.children, p.tag.ChildCount());
        EXPECT_EQ('\0', *p.rest);
    }
    Parsed mixed;
    ParseInto(mixed, "<a><b>y</b>z</a>");
    ASSERT_EQ(0, mixed.result);
    ASSERT_EQ(2, mixed.tag.ChildCount());
    EXPECT_EQ("b", Str(mixed.tag.Child(0)->name));
    EXPECT_EQ("y", Str(mixed.tag.Child(0)->text));
    EXPECT_EQ(nullptr, mixed.tag.Child(1)->name);
    EXPECT_EQ("z", Str(mixed.tag.Child(1)->text));

    // b is closed by a's closing tag.
    Parsed implicit;
    ParseInto(implicit, "<a><b><c/></a>");
    ASSERT_EQ(1, implicit.tag.ChildCount());
    EXPECT_EQ("c", Str(implicit.tag.Child(0)->Child(0)->name));
}

TEST(XmlParser, BrokenInputFailsWithLines)
{
    const char* const broken[] = {"<a><b>text</a>", "<a>", "<a", "<!--x", "<a x=\"1>y</a>"};
    for (const char* xml : broken) {
        SCOPED_TRACE(xml);
        Parsed p;
        ParseInto(p, xml);
        EXPECT_EQ(1, p.result);
        EXPECT_GT(p.errors.errors.GetCount(), 0);
    }
    // The error of a child is recorded once per level, with the line.
    Parsed nested;
    ParseInto(nested, "<r>\r\n <a>\n  <b>\n   <c>text</r>");
    EXPECT_EQ(1, nested.result);
    EXPECT_EQ(u"Error Line:4,4,4,4", Errors(nested.errors));

    Parsed empty;
    ParseInto(empty, "");
    EXPECT_EQ(1, empty.result);
    EXPECT_EQ(0, empty.errors.errors.GetCount());
    Parsed plain;
    ParseInto(plain, "no markup");
    EXPECT_EQ(0, plain.result);
    EXPECT_EQ(nullptr, plain.tag.name);
}

TEST(XmlParser, FormatErrorsBreaksAfterTenth)
{
    CXmlError e;
    for (int i = 1; i <= 11; ++i) {
        e.line = i;
        e.AddError(1);
    }
    EXPECT_EQ(u"Error Line:1,2,3,4,5,6,7,8,9,10,\r\n11", Errors(e));
    e.Reset();
    EXPECT_EQ(u"", Errors(e));
    EXPECT_EQ(1, e.line);
}

TEST(XmlParser, DeclarationThenRoot)
{
    const char* text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r/>";
    const char* cursor = text;
    CXmlTag decl, root;
    ASSERT_EQ(0, decl.Parse(&cursor, nullptr));
    EXPECT_EQ("?xml", Str(decl.name));
    ASSERT_EQ(2, decl.AttributeCount());
    EXPECT_EQ("utf-8", Str(decl.FindAttribute("ENCODING")->value));
    ASSERT_EQ(0, root.Parse(&cursor, nullptr));
    EXPECT_EQ("r", Str(root.name));
}

TEST(XmlParser, AttributeNames)
{
    Parsed p;
    ParseInto(p, "<e longattributename=\"v\" a ='w' u=bare>t</e>");
    ASSERT_EQ(0, p.result);
    EXPECT_EQ(nullptr, p.tag.FindAttribute("longattributename"));
    ASSERT_NE(nullptr, p.tag.FindAttribute("longattribu"));
    EXPECT_EQ(nullptr, p.tag.FindAttribute("a"));
    ASSERT_NE(nullptr, p.tag.FindAttribute("a "));
    EXPECT_EQ("w", Str(p.tag.FindAttribute("a ")->value));
    EXPECT_EQ("bare", Str(p.tag.FindAttribute("u")->value));
    EXPECT_EQ("t", Str(p.tag.text));
}

TEST(XmlParser, CommentsAndConditionalComments)
{
    Parsed p;
    ParseInto(p, "<a><!-- note --><![if !IE]><b>1</b><![endif]><c>2</c></a>");
    ASSERT_EQ(0, p.result);
    ASSERT_EQ(3, p.tag.ChildCount());
    EXPECT_EQ("!--", Str(p.tag.Child(0)->name));
    EXPECT_EQ("![if !IE]", Str(p.tag.Child(1)->name));
    EXPECT_EQ("b", Str(p.tag.Child(1)->Child(0)->name));
    EXPECT_EQ("2", Str(p.tag.FindElement("c", 0, false)->text));
}

TEST(XmlParser, FindPathSteps)
{
    Parsed p;
    ParseInto(p, "<D:multistatus xmlns:D=\"DAV:\"><D:propstat><D:prop>0</D:prop><x/><D:prop>1</D:prop>"
                 "</D:propstat></D:multistatus>");
    ASSERT_EQ(0, p.result);
    EXPECT_EQ(&p.tag, p.tag.FindPath("", true));
    EXPECT_EQ("1", Str(p.tag.FindPath("D:propstat/D:prop|1", true)->text));
    EXPECT_EQ("0", Str(p.tag.FindPath("/propstat/prop/", true)->text));
    EXPECT_EQ(nullptr, p.tag.FindPath("propstat/prop", false));
    EXPECT_EQ(nullptr, p.tag.FindPath("propstat/nothing", true));
    EXPECT_EQ(1, XmlNameEquals("D:multistatus", "multistatus", true));
    EXPECT_EQ(0, XmlNameEquals("D:multistatus", "multistatus", false));
    EXPECT_EQ(0, XmlNameEquals(nullptr, nullptr, false));
}

// Answers of the services as their public documentation shows them.
TEST(XmlParser, ReadsServiceAnswers)
{
    const char* s3 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
        "  <Name>bucket</Name>\n  <Prefix/>\n  <KeyCount>2</KeyCount>\n  <MaxKeys>1000</MaxKeys>\n"
        "  <IsTruncated>false</IsTruncated>\n"
        "  <Contents>\n    <Key>my-image.jpg</Key>\n    <LastModified>2009-10-12T17:50:30.000Z</LastModified>\n"
        "    <ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag>\n    <Size>434234</Size>\n"
        "    <StorageClass>STANDARD</StorageClass>\n  </Contents>\n"
        "  <Contents>\n    <Key>R&amp;D/notes &#x20AC;.txt</Key>\n    <Size>0</Size>\n  </Contents>\n"
        "</ListBucketResult>\n";
    const char* cursor = s3;
    CXmlTag decl, root;
    ASSERT_EQ(0, decl.Parse(&cursor, nullptr));
    ASSERT_EQ(0, root.Parse(&cursor, nullptr));
    EXPECT_EQ(1, XmlNameEquals(root.name, "ListBucketResult", true));
    EXPECT_EQ("434234", Str(root.FindPath("Contents/Size", false)->text));
    EXPECT_EQ(u"\"fba9dede5f27731c9771645a39863328\"", Wide(root.FindPath("Contents/ETag", false)->text));
    CXmlTag* second = root.FindElement("Contents", 6, false);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(u"R&D/notes \u20AC.txt", Wide(second->FindElement("Key", 0, false)->text));

    const char* dav =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<D:multistatus xmlns:D=\"DAV:\">\n"
        " <D:response>\n  <D:href>http://www.example.com/container/</D:href>\n"
        "  <D:propstat>\n   <D:prop xmlns:R=\"http://ns.example.com/boxschema/\">\n"
        "    <D:creationdate>1997-12-01T17:42:21-08:00</D:creationdate>\n"
        "    <D:displayname>Example collection</D:displayname>\n"
        "    <D:resourcetype><D:collection/></D:resourcetype>\n"
        "   </D:prop>\n   <D:status>HTTP/1.1 200 OK</D:status>\n  </D:propstat>\n </D:response>\n"
        " <D:response>\n  <D:href>http://www.example.com/container/front.html</D:href>\n"
        "  <D:propstat>\n   <D:prop>\n    <D:getcontentlength>4525</D:getcontentlength>\n"
        "    <D:getlastmodified>Monday, 12-Jan-98 09:25:56 GMT</D:getlastmodified>\n"
        "    <D:resourcetype/>\n   </D:prop>\n   <D:status>HTTP/1.1 200 OK</D:status>\n"
        "  </D:propstat>\n </D:response>\n</D:multistatus>\n";
    cursor = dav;
    CXmlTag decl2, ms;
    ASSERT_EQ(0, decl2.Parse(&cursor, nullptr));
    ASSERT_EQ(0, ms.Parse(&cursor, nullptr));
    ASSERT_EQ(2, ms.ChildCount());
    EXPECT_NE(nullptr, ms.Child(0)->FindPath("propstat/prop/resourcetype/collection", true));
    EXPECT_EQ(nullptr, ms.Child(1)->FindPath("propstat/prop/resourcetype/collection", true));
    EXPECT_EQ("4525", Str(ms.Child(1)->FindPath("D:propstat/D:prop/getcontentlength", true)->text));

    const char* azure =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<EnumerationResults ServiceEndpoint=\"https://myaccount.blob.core.windows.net/\" "
        "ContainerName=\"mycontainer\">\r\n  <Prefix>photos/</Prefix>\r\n  <MaxResults>2</MaxResults>\r\n"
        "  <Delimiter>/</Delimiter>\r\n  <Blobs>\r\n    <Blob>\r\n      <Name>photos/a b.jpg</Name>\r\n"
        "      <Properties>\r\n        <Creation-Time>Mon, 01 Jan 2024 10:00:00 GMT</Creation-Time>\r\n"
        "        <Last-Modified>Mon, 01 Jan 2024 10:00:00 GMT</Last-Modified>\r\n"
        "        <Content-Length>1024</Content-Length>\r\n        <BlobType>BlockBlob</BlobType>\r\n"
        "      </Properties>\r\n      <Metadata />\r\n    </Blob>\r\n"
        "    <BlobPrefix>\r\n      <Name>photos/2024/</Name>\r\n    </BlobPrefix>\r\n  </Blobs>\r\n"
        "  <NextMarker />\r\n</EnumerationResults>";
    cursor = azure;
    CXmlTag decl3, er;
    ASSERT_EQ(0, decl3.Parse(&cursor, nullptr));
    ASSERT_EQ(0, er.Parse(&cursor, nullptr));
    // Attribute names keep 11 characters.
    ASSERT_NE(nullptr, er.FindAttribute("ContainerNa"));
    EXPECT_EQ("mycontainer", Str(er.FindAttribute("ContainerNa")->value));
    EXPECT_EQ("1024", Str(er.FindPath("Blobs/Blob/Properties/Content-Length", false)->text));
    EXPECT_EQ("photos/2024/", Str(er.FindPath("Blobs/BlobPrefix/Name", false)->text));
}

TEST(XmlParser, DeepNestingFailsCleanly)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    Parsed p;
    ParseInto(p, deep.c_str());
    EXPECT_EQ(1, p.result);
    EXPECT_EQ(kXmlMaxDepth + 1, p.errors.errors.GetCount());

    std::string ok;
    for (int i = 0; i < kXmlMaxDepth; ++i) ok += "<a>";
    for (int i = 0; i < kXmlMaxDepth; ++i) ok += "</a>";
    Parsed q;
    ParseInto(q, ok.c_str());
    EXPECT_EQ(0, q.result);
}

TEST(XmlParser, AttributeCountIsBounded)
{
    std::string many = "<a";
    for (int i = 0; i <= kXmlMaxAttributes; ++i) many += " x=\"1\"";
    Parsed over;
    ParseInto(over, (many + "/>").c_str());
    EXPECT_EQ(1, over.result);
    std::string fits = "<a";
    for (int i = 0; i < kXmlMaxAttributes; ++i) fits += " x=\"1\"";
    Parsed ok;
    ParseInto(ok, (fits + "/>").c_str());
    EXPECT_EQ(0, ok.result);
    EXPECT_EQ(kXmlMaxAttributes, ok.tag.AttributeCount());
}

TEST(XmlParser, RandomBytesNeverCrash)
{
    std::mt19937 rng(10);
    std::string noise(10 * 1024 * 1024, '\0');
    for (char& c : noise) {
        c = static_cast<char>(rng());
        if (c == 0) c = '<';
    }
    const char* cursor = noise.c_str();
    const char* end = cursor + noise.size();
    CXmlError errors;
    int elements = 0;
    while (*cursor && elements < 1000000) {
        CXmlTag tag;
        const char* before = cursor;
        const int r = tag.Parse(&cursor, &errors);
        ASSERT_TRUE(r == 0 || r == 1);
        ASSERT_LE(cursor, end);
        ASSERT_TRUE(cursor > before || *cursor == 0);
        ++elements;
    }
    // Markup-rich noise: only the characters that steer the parser.
    const char alphabet[] = "<>/!?-=\"' \r\nab[]";
    std::string markup(1024 * 1024, '\0');
    for (char& c : markup) c = alphabet[rng() % (sizeof(alphabet) - 1)];
    cursor = markup.c_str();
    while (*cursor) {
        CXmlTag tag;
        const char* before = cursor;
        tag.Parse(&cursor, nullptr);
        ASSERT_TRUE(cursor > before || *cursor == 0);
    }
}

TEST(XmlParser, ManyChildrenStayLinear)
{
    std::string wide = "<r>";
    for (int i = 0; i < 200000; ++i) wide += "<k>v</k>";
    wide += "</r>";
    Parsed p;
    ParseInto(p, wide.c_str());
    ASSERT_EQ(0, p.result);
    EXPECT_EQ(200000, p.tag.ChildCount());
}

TEST(XmlEntities, DecodeAndEncodeAsTheTableSays)
{
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    const Case decode[] = {
        {u"&amp;lt;", u"&lt;"}, {u"&AMP;", u"&"}, {u"&Eacute;&eacute;", u"\u00C9\u00E9"}, {u"&#34;", u"\""},
        {u"&#x22;", u"&#x22;"}, {u"&amp", u"&amp"}, {u"&nbsp;&#160;", u"  "}, {u"&middot;", u"\u2022"},
        {u"&lf;&cr;", u"\n\r"}, {u"&#8364;", u"&#8364;"}, {u"&abcdefghij;", u"&abcdefghij;"},
    };
    for (const Case& c : decode) {
        SCOPED_TRACE(U8(c.in));
        WCHAR out[64];
        DecodeEntities(c.in, 0, out, 64);
        EXPECT_EQ(std::u16string(c.out), out);
    }
    const Case basic[] = {
        {u"a<b & c", u"a&lt;b &amp; c"}, {u"&amp;", u"&amp;"}, {u"x\r\ny", u"x&cr;&lf;y"}, {u"\u00A0", u"\u00A0"},
    };
    for (const Case& c : basic) {
        SCOPED_TRACE(U8(c.in));
        WCHAR out[64];
        EncodeEntities(c.in, 0, out, 64, ENTITY_BASIC);
        EXPECT_EQ(std::u16string(c.out), out);
    }
    WCHAR out[64];
    EncodeEntities(u"\u00E9 \u2022", 0, out, 64, ENTITY_FULL);
    EXPECT_EQ(std::u16string(u"&eacute; &middot;"), out);
    // Encoding stops before an item that does not fit.
    EXPECT_EQ(2, EncodeEntities(u"ab<c", 0, out, 6, ENTITY_BASIC));
    EXPECT_EQ(std::u16string(u"ab"), out);

    EntityBuf buf;
    ASSERT_TRUE(EntityBufInit(&buf, 4, ENTITY_BASIC));
    const WCHAR* plain = u"nothing to do";
    EXPECT_EQ(plain, EntityBufEncode(&buf, plain, 0));
    EXPECT_EQ(std::u16string(u"&quot;q&quot;"), EntityBufEncode(&buf, u"\"q\"", 0));
    EntityBufFree(&buf);
}

TEST(XmlEntities, XmlTextsDecodeToTheCharacterNamed)
{
    const struct {
        const char* in;
        const char16_t* out;
    } cases[] = {
        {"R&amp;D", u"R&D"}, {"&#160;&nbsp;", u"\u00A0\u00A0"}, {"&#x1F600;", u"\U0001F600"},
        {"&#13;&#10;&cr;&lf;", u"\r\n\r\n"}, {"&#0;&#xD800;&#x110000;", u"&#0;&#xD800;&#x110000;"},
        {"a & b", u"a & b"}, {"\xC3\xA9", u"\u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(std::u16string(c.out), Wide(c.in));
    }
    WCHAR small[3];
    EXPECT_EQ(2, XmlTextToWide("abcdef", small, 3));
    EXPECT_EQ(0, XmlTextToWide(nullptr, small, 3));
    EXPECT_EQ(0, small[0]);
}
