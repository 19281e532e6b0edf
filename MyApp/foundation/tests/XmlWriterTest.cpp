/*
 * Checks that what CXmlOut and the property bags write has the expected bytes and reads back
 * unchanged. The usual path is to write into a CXmlOut, take its buffer with Bytes, parse that
 * with ParseDocument, and then compare texts through Wide or whole bags through ReadXml and
 * IsEqual. Some tests also pass the same bytes to xmllint or Python, so that an error shared by
 * the writer and its own parser still shows. Those tests need both programs installed.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ToolRun.h"
#include "foundation/PropertyBag.h"
#include "foundation/Xml.h"
#include "foundation/XmlEntities.h"
#include "foundation/XmlOut.h"
#include "support/TestText.h"

namespace {

std::string Bytes(const CXmlOut& out)
{
    return std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
}

std::u16string Wide(const char* utf8)
{
    // UTF-16 needs no more units than UTF-8 has bytes, so the length plus some spare room is
    // enough. A null text still gets a buffer of one unit, and the resize below cuts the result to
    // the count returned.
    std::u16string out(utf8 ? std::strlen(utf8) + 10 : 1, u'\0');
    const int32_t n = XmlTextToWide(utf8, out.data(), static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Reads the document back with our parser (declaration first).
bool ParseDocument(const std::string& xml, CXmlTag& root)
{
    // Both parses share this cursor: the declaration's parse moves it forward, and the root's
    // parse goes on from there.
    const char* cursor = xml.c_str();
    if (xml.rfind("<?", 0) == 0) {
        CXmlTag decl;
        if (decl.Parse(&cursor, nullptr) != 0) return false;
    }
    return root.Parse(&cursor, nullptr) == 0;
}

} // namespace

TEST(XmlWriter, ElementForms)
{
    CXmlOut out;
    out.WriteString("Name", u"a<b&c", 2);
    out.WriteString("Empty", nullptr, 0);
    out.WriteInt("N", -5, 0);
    out.WriteUInt("N", 4294967295u, 0);
    out.WriteUInt64("N", 18446744073709551615ull, 0);
    // The low part is 1 and the high part 2, so the number written is 2 * 4294967296 + 1 =
    // 8589934593.
    out.WriteFileTime("T", FILETIME{1, 2}, 0);
    const uint8_t hex[] = {0x0A, 0xFF};
    out.WriteHexBytes("H", hex, 2, 0);
    out.OpenElementAttr("BAG", "name", "x", 6, true);
    // An indent of 70 must come out in full and one of 0 must add nothing; the expected text ends
    // with exactly 70 spaces.
    out.WriteIndent(70);
    out.WriteIndent(0);
    EXPECT_EQ("  <Name>a&lt;b&amp;c</Name>\r\n<Empty></Empty>\r\n<N>-5</N>\r\n<N>4294967295</N>\r\n"
              "<N>18446744073709551615</N>\r\n<T>8589934593</T>\r\n<H>0AFF</H>\r\n      <BAG name=\"x\">\r\n" +
                  std::string(70, ' '),
              Bytes(out));

    uint8_t back[4] = {};
    EXPECT_EQ(2u, HexTextToBytes("0aff", back, 4));
    EXPECT_EQ(0x0A, back[0]);
    EXPECT_EQ(0xFF, back[1]);
    // The last argument is the room in bytes. With room for one, the second pair of digits is
    // dropped and the count returned is 1, not 2.
    EXPECT_EQ(1u, HexTextToBytes("0aff", back, 1));
    uint32_t v = 7;
    EXPECT_TRUE(ParseDottedVersion("59.0.1.2", &v));
    // One byte for each part, the first on top: 59 is 0x3B, then 00, 01 and 02.
    EXPECT_EQ(0x3B000102u, v);
    EXPECT_FALSE(ParseDottedVersion("1.2.3", &v));
    EXPECT_FALSE(ParseDottedVersion("1.2.3.4.5", &v));
    // Five parts are refused, yet the first four have been stored by then, so a caller must look
    // at the result before using the value. An empty text, tested next, leaves the value alone.
    EXPECT_EQ(0x01020304u, v);
    v = 7;
    EXPECT_FALSE(ParseDottedVersion("", &v));
    EXPECT_EQ(7u, v);
    EXPECT_EQ(-12, TextToInt("-12x"));
    EXPECT_EQ(0u, TextToUInt(nullptr));
    FILETIME ft;
    EXPECT_EQ(8589934593LL, TextToFileTime("8589934593", &ft));
    EXPECT_EQ(2u, ft.dwHighDateTime);
}

TEST(XmlWriter, DoublesReadBackExactly)
{
    // The comparison is for equality, without a tolerance, so the writer must give enough digits
    // to identify the double. One third, for example, needs up to 17 significant digits.
    const double values[] = {0.0, -1.5, 45000.437511574074, 1e-300, 6.02214076e23, 1.0 / 3.0};
    for (double d : values) {
        CXmlOut out;
        out.WriteDouble("d", d, 0);
        CXmlTag tag;
        ASSERT_TRUE(ParseDocument(Bytes(out), tag));
        EXPECT_EQ(d, TextToDouble(tag.text)) << tag.text;
    }
}

// What the writer produces reads back exactly, with our parser and with an
// independent conforming reader; old files with &lf; and &cr; still read.
TEST(XmlWriter, TextsRoundTripThroughBothReaders)
{
    // Each text has something a reader could change: text that already looks like an entity, which
    // must be escaped once more, outer blanks that could be trimmed, and carriage returns, which a
    // conforming parser turns into line feeds unless they are written as references.
    const std::u16string texts[] = {
        u"R&amp;D", u"file&copy;.txt", u"line1\r\nline2\n", u"  padded  ", u"\ttab", u"quote\"'<>&",
        u"\u00A0nbsp\u00A0", u"\u00B7\u2022 \u20AC \U0001F600", u"</Name>", u"&#13;", u"a]]>b",
    };
    CXmlOut out;
    out.WriteRaw(kXmlDeclarationLine);
    out.OpenElementAttr("Root", "name", "R&D \"q\" <x> 'a'", 0, true);
    for (const std::u16string& t : texts) out.WriteString("Name", t.c_str(), 2);
    out.CloseElement("Root", 0, true);
    const std::string xml = Bytes(out);

    int status = -1;
    ToolOutput("xmllint --noout -", xml, &status);
    EXPECT_EQ(0, status) << xml;
    // The independent reader: one line per text, as python's parser sees it.
    const std::string py = ToolOutput(
        "python3 -c \"import sys,xml.etree.ElementTree as E\n"
        "r=E.fromstring(sys.stdin.buffer.read())\n"
        "print(r.get('name').encode('utf-8').hex())\n"
        "[print((e.text or '').encode('utf-8').hex()) for e in r]\"",
        xml);
    std::string expected = U8(u"R&D \"q\" <x> 'a'");
    // Hex keeps one text on one output line even when it holds line breaks, and keeps the
    // comparison independent of the encoding of Python's output.
    auto hex = [](const std::string& s) {
        std::string h;
        for (unsigned char c : s) h += "0123456789abcdef"[c >> 4], h += "0123456789abcdef"[c & 15];
        return h;
    };
    std::string want = hex(expected) + "\n";
    for (const std::u16string& t : texts) want += hex(U8(t)) + "\n";
    EXPECT_EQ(want, py);

    CXmlTag root;
    ASSERT_TRUE(ParseDocument(xml, root));
    EXPECT_EQ(u"R&D \"q\" <x> 'a'", Wide(root.FindAttribute("name")->value));
    // The counts must agree before the loop, which uses the child's index to pick the text it is
    // compared with.
    ASSERT_EQ(int(std::size(texts)), root.ChildCount());
    for (int i = 0; i < root.ChildCount(); ++i) EXPECT_EQ(texts[i], Wide(root.Child(i)->text)) << i;

    // What the earlier writer produced.
    CXmlTag old;
    ASSERT_TRUE(ParseDocument("<Name>x&cr;&lf;y &quot;z&quot;</Name>", old));
    EXPECT_EQ(u"x\r\ny \"z\"", Wide(old.text));
}

// XML allows U+FFFE and U+FFFF in no form: they are written as references
// to U+EFFFE and U+EFFFF, which other readers accept and ours reads back.
TEST(XmlWriter, NoncharactersFFFEAndFFFFKeepTheDocumentReadable)
{
    const std::u16string text = u"a\uFFFEb\uFFFFc\U000EFFFEd";
    CXmlOut out;
    out.WriteRaw(kXmlDeclarationLine);
    out.OpenElementAttr("Root", "name", U8(u"n\uFFFF").c_str(), 0, true);
    out.WriteString("Name", text.c_str(), 2);
    out.CloseElement("Root", 0, true);
    const std::string xml = Bytes(out);
    // The real U+EFFFE is written as its four UTF-8 bytes and the replaced characters as
    // references; that difference lets our parser restore them. The literal is split before the d
    // because d is a hex digit and would be read as part of the escape.
    EXPECT_NE(std::string::npos, xml.find("a&#xEFFFE;b&#xEFFFF;c\xF3\xAF\xBF\xBE" "d")) << xml;

    int status = -1;
    ToolOutput("xmllint --noout -", xml, &status);
    EXPECT_EQ(0, status) << xml;
    const std::string py = ToolOutput(
        "python3 -c \"import sys,xml.etree.ElementTree as E\n"
        "r=E.fromstring(sys.stdin.buffer.read())\n"
        "print(ascii(r.get('name')), ascii(r[0].text))\"",
        xml);
    // Python knows nothing of the replacement, so both the reference and the raw bytes arrive as
    // U+EFFFE.
    EXPECT_EQ("'n\\U000effff' 'a\\U000efffeb\\U000effffc\\U000efffed'\n", py);

    CXmlTag root;
    ASSERT_TRUE(ParseDocument(xml, root));
    EXPECT_EQ(u"n\uFFFF", Wide(root.FindAttribute("name")->value));
    EXPECT_EQ(text, Wide(root.Child(0)->text));
}

TEST(PropertyBag, WritesTheExactBytes)
{
    CVykPropertyBag bag;
    EXPECT_EQ(2, bag.SetString("b", u"2"));
    EXPECT_EQ(2, bag.SetString("a", u"x<y"));
    CXmlOut out;
    bag.WriteXml(&out, 2);
    // The entries come out sorted by name, not in the order they were set: b was set first but
    // follows a.
    EXPECT_EQ("  <a>x&lt;y</a>\r\n  <b>2</b>\r\n", Bytes(out));

    CVykPropertyBag inner, outer;
    inner.SetString("szServer", u"example.org");
    inner.SetInt("iPort", 21);
    outer.SetString("strRootDir", u"/data");
    // The nested bag becomes an element marked with a bag attribute, and its own entries are
    // indented two further, from 2 to 4.
    outer.SetBag("FileSysSetting", inner);
    outer.SetString("szUser", u"ann");
    CXmlOut nested;
    nested.OpenElement("PropertyB", 0, true);
    outer.WriteXml(&nested, 2);
    nested.CloseElement("PropertyB", 0, true);
    EXPECT_EQ("<PropertyB>\r\n"
              "  <FileSysSetting bag=\"1\">\r\n"
              "    <iPort>21</iPort>\r\n"
              "    <szServer>example.org</szServer>\r\n"
              "  </FileSysSetting>\r\n"
              "  <strRootDir>/data</strRootDir>\r\n"
              "  <szUser>ann</szUser>\r\n"
              "</PropertyB>\r\n",
              Bytes(nested));
    int status = -1;
    ToolOutput("xmllint --noout -", Bytes(nested), &status);
    EXPECT_EQ(0, status);

    CXmlTag root;
    ASSERT_TRUE(ParseDocument(Bytes(nested), root));
    CVykPropertyBag back;
    EXPECT_EQ(1, back.ReadXml(&root));
    EXPECT_TRUE(back.IsEqual(outer));
    // Lookup ignores case, at the outer level as well as inside the nested bag.
    ASSERT_NE(nullptr, back.GetBag("FILESYSSETTING"));
    EXPECT_EQ(21, back.GetBag("filesyssetting")->GetInt("IPORT"));
}

TEST(PropertyBag, SettersReportChanges)
{
    CVykPropertyBag bag;
    // The setters return 2 when the stored value changed and 1 when it was already the same; in
    // the second case the modified flag stays as it was.
    EXPECT_EQ(2, bag.SetInt("iPort", 21));
    EXPECT_TRUE(bag.IsModified());
    bag.SetModified(false);
    EXPECT_EQ(1, bag.SetInt("iPort", 21));
    EXPECT_FALSE(bag.IsModified());
    EXPECT_EQ(u"21", std::u16string(bag.GetString("IPORT")));
    EXPECT_EQ(2, bag.SetString("szServer", u"a"));
    EXPECT_NE(nullptr, bag.GetString("SZSERVER"));
    // Clearing a text is a change to save.
    bag.SetModified(false);
    EXPECT_EQ(2, bag.SetString("szServer", nullptr));
    EXPECT_TRUE(bag.IsModified());
    // A null result alone does not tell a cleared entry from a missing one; the found flag does.
    // Only Remove takes the entry itself away.
    bool found = false;
    EXPECT_EQ(nullptr, bag.GetString("szServer", &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(1, bag.SetString("szServer", nullptr));
    bag.Remove("SZSERVER");
    EXPECT_EQ(nullptr, bag.Find("szServer"));

    // This value does not fit a signed int, so the unsigned pair has to keep the full 32 bits.
    EXPECT_EQ(2, bag.SetUInt("u", 4294967295u));
    EXPECT_EQ(4294967295u, bag.GetUInt("u"));
    EXPECT_EQ(2, bag.SetInt("i", -7));
    EXPECT_EQ(-7, bag.GetInt("i"));
    EXPECT_EQ(0, bag.GetInt("missing"));

    SYSTEMTIME t{2024, 5, 0, 17, 10, 20, 30, 5}, back{};
    EXPECT_EQ(2, bag.SetSystemTime("tWhen", t));
    EXPECT_EQ(u"2024/05/17-10:20:30.005", std::u16string(bag.GetString("tWhen")));
    EXPECT_EQ(15, bag.GetSystemTime("tWhen", &back));
    EXPECT_EQ(5, back.wMilliseconds);
    EXPECT_EQ(17, back.wDay);

    const uint8_t data[] = {0, 1, 2, 0xFF, 0x80};
    EXPECT_EQ(2, bag.SetBase64Data("bin", data, sizeof(data)));
    uint8_t got[8];
    uint32_t size = sizeof(got);
    EXPECT_TRUE(bag.GetBase64Data("bin", got, &size));
    EXPECT_EQ(sizeof(data), size);
    EXPECT_EQ(0, std::memcmp(data, got, sizeof(data)));
    // The size goes in as the room and comes out as the length. With room for 2 the call fails but
    // reports the 5 bytes needed, so a caller can try again; it must therefore be set anew before
    // the next call.
    size = 2;
    EXPECT_FALSE(bag.GetBase64Data("bin", got, &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(2, bag.SetBase64Data("empty", data, 0));   // empty, not a read past the data
    size = sizeof(got);
    EXPECT_TRUE(bag.GetBase64Data("empty", got, &size));
    EXPECT_EQ(0u, size);
    size = sizeof(got);
    EXPECT_FALSE(bag.GetBase64Data("none", got, &size));

    // Three units are just enough for the two characters of -7 and the terminator.
    WCHAR small[3];
    EXPECT_EQ(0, bag.GetStringBuf("none", small, 3));
    EXPECT_EQ(1, bag.GetStringBuf("i", small, 3));
    EXPECT_EQ(u"-7", std::u16string(small));

    // Copies are deep and free what they own once.
    CVykPropertyBag nested;
    nested.SetString("k", u"v");
    EXPECT_EQ(2, bag.SetBag("sub", nested));
    EXPECT_EQ(1, bag.SetBag("sub", nested));
    CVykPropertyBag copy(bag);
    EXPECT_TRUE(copy.IsEqual(bag));
    // Changing the copy's inner bag must not reach the original, which is why the two compare
    // unequal afterwards.
    copy.GetBag("sub")->SetString("k", u"w");
    EXPECT_FALSE(copy.IsEqual(bag));
    CVykPropertyBag extracted;
    EXPECT_TRUE(bag.GetBagCopy("sub", extracted));
    EXPECT_TRUE(extracted.IsEqual(nested));
    // A name holds either a text or a bag, so setting a text replaces the bag.
    EXPECT_EQ(2, bag.SetString("sub", u"text now"));
    EXPECT_EQ(nullptr, bag.GetBag("sub"));
}

// Every value survives a write and a read, field by field, whatever it holds.
TEST(PropertyBag, RandomBagsRoundTrip)
{
    // The fixed seed gives the same bags on each run, so a failing round can be repeated.
    std::mt19937 rng(1112);
    const char16_t alphabet[] = u"aZ09 <>&;\"'\r\n\t#x\u00A0\u00E9\u2022\u20AC]]>";
    for (int round = 0; round < 50; ++round) {
        CVykPropertyBag bag;
        for (int i = 0; i < 20; ++i) {
            std::u16string value;
            const int n = static_cast<int>(rng() % 12);
            // The array's size counts the terminating NUL; taking one off keeps it out of the
            // values.
            for (int k = 0; k < n; ++k) value += alphabet[rng() % (std::size(alphabet) - 1)];
            // Text that looks like entities must come back as that very text and not be decoded
            // once too often. The wrapping also makes an empty value non-empty.
            if (rng() % 7 == 0) value = u"&amp;" + value + u"&lf;";
            // With 20 tries on 30 names some repeat, so texts and bags also replace each other
            // under one name.
            const std::string name = "k" + std::to_string(rng() % 30);
            if (value.empty()) continue;   // an empty text is written but not read back (as before)
            if (rng() % 5 == 0) {
                CVykPropertyBag inner;
                inner.SetString("v", value.c_str());
                bag.SetBag(name.c_str(), inner);
            } else {
                bag.SetString(name.c_str(), value.c_str());
            }
        }
        CXmlOut out;
        out.WriteRaw(kXmlDeclarationLine);
        out.OpenElement("PropertyB", 0, true);
        bag.WriteXml(&out, 2);
        out.CloseElement("PropertyB", 0, true);
        CXmlTag root;
        ASSERT_TRUE(ParseDocument(Bytes(out), root));
        CVykPropertyBag back;
        back.ReadXml(&root);
        ASSERT_TRUE(back.IsEqual(bag)) << Bytes(out);
        // Starts the outside program in rounds 0, 10, 20, 30 and 40, five times instead of fifty.
        if (round % 10 == 0) {
            int status = -1;
            ToolOutput("xmllint --noout -", Bytes(out), &status);
            EXPECT_EQ(0, status) << Bytes(out);
        }
    }
}

TEST(PropertyBag, ReadingSkipsWhatHasNoText)
{
    CXmlTag root;
    ASSERT_TRUE(ParseDocument("<P><b>2</b><a></a><!-- c --><a>1</a><n bag=\"x\"><k>v</k></n></P>", root));
    CVykPropertyBag bag;
    EXPECT_EQ(1, bag.ReadXml(&root));
    // Three entries remain, a, b and n: the empty a and the comment add none. The first by index
    // is a, although b stands first in the document.
    EXPECT_EQ(3, bag.GetCount());
    EXPECT_EQ(1, bag.GetInt("a"));   // a repeated name keeps its last value
    EXPECT_EQ(std::string("a"), bag.GetAt(0)->GetName());
    EXPECT_EQ(u"v", std::u16string(bag.GetBag("n")->GetString("k")));
    CXmlTag empty;
    EXPECT_EQ(0, bag.ReadXml(&empty));
    EXPECT_EQ(0, bag.ReadXml(nullptr));
}

TEST(PropertyBag, NamedBagsAndLists)
{
    CVykPropertyBag b1, b2;
    b1.SetString("szServer", u"one");
    b2.SetString("szServer", u"two");
    CVykPropertyBags list;
    EXPECT_TRUE(list.SetBag("Home & \"Work\" <1>", &b1));
    EXPECT_TRUE(list.SetBag("plain", &b2));
    // The name matches the existing entry without regard to case. A null bag gives false but
    // leaves the entry in the list, with an empty bag.
    EXPECT_FALSE(list.SetBag("PLAIN", nullptr));   // an existing entry is emptied
    EXPECT_EQ(0, list.Find("plain")->bag->GetCount());
    // Fills the entry again without adding another. It keeps its first spelling, so the output
    // below says plain and not Plain.
    EXPECT_TRUE(list.SetBag("Plain", &b2));
    EXPECT_EQ(2, list.GetCount());

    CXmlOut out;
    out.OpenElement("Fav", 0, true);
    // The list is given 2, its BAG elements stand at 4 and their contents at 6.
    EXPECT_EQ(1, list.WriteXml(&out, 2));
    out.CloseElement("Fav", 0, true);
    EXPECT_EQ("<Fav>\r\n"
              "    <BAG name=\"Home &amp; &quot;Work&quot; &lt;1&gt;\">\r\n"
              "      <szServer>one</szServer>\r\n"
              "    </BAG>\r\n"
              "    <BAG name=\"plain\">\r\n"
              "      <szServer>two</szServer>\r\n"
              "    </BAG>\r\n"
              "</Fav>\r\n",
              Bytes(out));
    int status = -1;
    ToolOutput("xmllint --noout -", Bytes(out), &status);
    EXPECT_EQ(0, status);

    CXmlTag root;
    ASSERT_TRUE(ParseDocument(Bytes(out), root));
    CVykPropertyBags back;
    EXPECT_TRUE(back.ReadXml(&root));
    ASSERT_EQ(2, back.GetCount());
    const char* name = nullptr;
    CVykPropertyBag* bag = nullptr;
    ASSERT_TRUE(back.GetAt(0, &name, &bag));
    EXPECT_STREQ("Home & \"Work\" <1>", name);
    EXPECT_TRUE(bag->IsEqual(b1));
    EXPECT_FALSE(back.GetAt(2, &name, &bag));

    // A name written by the earlier writer, as it stood.
    CXmlTag old;
    ASSERT_TRUE(ParseDocument("<BAG name=\"R&D\"><k>v</k></BAG>", old));
    CVykPropertyBagWithName named;
    EXPECT_EQ(1, named.ReadXml(&old));
    EXPECT_STREQ("R&D", named.name);
    CXmlTag childless;
    // The lower-case element name is accepted too. Without children the read still succeeds, and
    // the bag left from the read before is dropped, so bag may be null after a result of 1.
    ASSERT_TRUE(ParseDocument("<bag name=\"x\"/>", childless));
    EXPECT_EQ(1, named.ReadXml(&childless));
    EXPECT_EQ(nullptr, named.bag);
    CXmlTag other;
    ASSERT_TRUE(ParseDocument("<NOTBAG name=\"x\"/>", other));
    EXPECT_EQ(0, named.ReadXml(&other));

    // Assign makes an independent list: removing from the copy leaves the source with both
    // entries.
    CVykPropertyBags copy;
    EXPECT_TRUE(copy.Assign(list));
    copy.Remove("plain");
    EXPECT_EQ(1, copy.GetCount());
    EXPECT_EQ(2, list.GetCount());
}
