/*
 * Checks that secrets in a property bag survive storage and XML without showing as plain text.
 * Sample builds one bag with a protected password and a nested bag, and the first test reads that
 * password back through the bag, then a like one through a single XML element. The second test
 * encrypts the whole bag into a data element, parses the text again and decrypts it with a
 * matching key, a wrong key and an RC2 cipher.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ToolRun.h"
#include "foundation/CryptData.h"
#include "foundation/PropertyBag.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"

namespace {

std::string Bytes(const CXmlOut& out)
{
    return std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
}

CVykPropertyBag Sample()
{
    CVykPropertyBag bag;
    bag.SetString("szServer", u"dav.example.org");
    // The values hold characters that XML must escape, and the password adds a non-ASCII letter,
    // so a lost escape or a narrowing to one byte would change the text and fail a comparison.
    bag.SetString("strRootDir", u"/Backup & <Archive>");
    bag.SetProtectedString("szPassword", u"s3cr\u00E9t\"<&>");
    CVykPropertyBag member;
    member.SetInt("iPort", 443);
    bag.SetBag("RAID_0", member);
    return bag;
}

} // namespace

TEST(PropertyBagSecrets, ProtectedValuesRoundTrip)
{
    CVykPropertyBag bag = Sample();
    const std::u16string password = u"s3cr\u00E9t\"<&>";
    const WCHAR* stored = bag.GetString("szPassword");
    // GetString gives the stored form, not the password. A null must end the test here, because
    // building a std::u16string from it is undefined.
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(std::u16string::npos, std::u16string(stored).find(u"s3cr"));   // never in the clear

    WCHAR out[32];
    // The size counts bytes and goes both ways: capacity in, bytes written out. Ten characters and
    // the terminator at 2 bytes each make 22.
    uint32_t size = static_cast<uint32_t>(2 * (password.size() + 1));
    ASSERT_TRUE(bag.GetProtectedData("szPassword", out, &size));
    EXPECT_EQ(2 * (password.size() + 1), size);
    EXPECT_EQ(password, std::u16string(out));
    // A copy cut to the capacity still succeeds while the protected value
    // fits the scratch room; far too little room fails.
    size = 22;
    EXPECT_TRUE(bag.GetProtectedData("szPassword", out, &size));
    EXPECT_EQ(22u, size);
    size = 4;
    EXPECT_FALSE(bag.GetProtectedData("szPassword", out, &size));
    // A missing name fails; no text gives 0 bytes.
    size = sizeof(out);
    EXPECT_FALSE(bag.GetProtectedData("none", out, &size));
    // Null text still creates the entry, so this lookup succeeds with 0 bytes where the unknown
    // name fails.
    bag.SetString("szEmpty", nullptr);
    size = sizeof(out);
    EXPECT_TRUE(bag.GetProtectedData("szEmpty", out, &size));
    EXPECT_EQ(0u, size);
    bag.SetString("szBroken", u"AAAA");
    size = sizeof(out);
    EXPECT_FALSE(bag.GetProtectedData("szBroken", out, &size));

    CXmlOut xml;
    xml.WriteProtectedString("GroupPass", password.c_str(), 0);
    CXmlTag tag;
    const std::string text = Bytes(xml);
    const char* cursor = text.c_str();
    ASSERT_EQ(0, tag.Parse(&cursor, nullptr));
    WCHAR back[32];
    // The capacity here is in characters, 32, while GetProtectedData takes bytes, 64 for an array
    // of this length.
    ASSERT_TRUE(ReadProtectedString(tag.text, back, 32));
    EXPECT_EQ(password, std::u16string(back));
    EXPECT_FALSE(ReadProtectedString("garbage", back, 32));
}

TEST(PropertyBagSecrets, EncryptedFormRoundTripsAndRejectsWrongKey)
{
    const CVykPropertyBag bag = Sample();
    CCryptDataAES cipher;
    ASSERT_TRUE(cipher.CreateKey(u"group password", 0, nullptr, 0));
    CXmlOut out;
    out.WriteRaw(kXmlDeclarationLine);
    out.OpenElement("PropertyBE", 0, true);
    ASSERT_EQ(1, bag.WriteDataElement(&out, &cipher, 2));
    out.CloseElement("PropertyBE", 0, true);
    const std::string xml = Bytes(out);
    EXPECT_EQ(0u, xml.find(kXmlDeclarationLine));
    EXPECT_NE(std::string::npos, xml.find("\r\n  <data>"));
    EXPECT_EQ(std::string::npos, xml.find("dav.example.org"));
    // Starts at -1 so that a status left unset cannot pass for 0, which xmllint returns for
    // well-formed input.
    int status = -1;
    ToolOutput("xmllint --noout -", xml, &status);
    EXPECT_EQ(0, status);

    // Each call starts again at the front of xml. Parse moves the cursor past what it read, so the
    // declaration must be consumed before the root.
    auto read = [&](ICryptData* key, CVykPropertyBag& into) {
        const char* cursor = xml.c_str();
        CXmlTag decl, root;
        EXPECT_EQ(0, decl.Parse(&cursor, nullptr));
        EXPECT_EQ(0, root.Parse(&cursor, nullptr));
        return into.ReadDataElement(&root, key);
    };
    // A second object with the same password shows that decryption needs nothing left over in the
    // cipher that wrote.
    CCryptDataAES same;
    same.CreateKey(u"group password", 0, nullptr, 0);
    CVykPropertyBag back;
    EXPECT_EQ(1, read(&same, back));
    EXPECT_TRUE(back.IsEqual(bag));
    WCHAR password[32];
    uint32_t size = sizeof(password);
    EXPECT_TRUE(back.GetProtectedData("szPassword", password, &size));
    EXPECT_EQ(u"s3cr\u00E9t\"<&>", std::u16string(password));

    // A wrong key is a failure, never an empty success.
    CCryptDataAES wrong;
    wrong.CreateKey(u"not it", 0, nullptr, 0);
    // Starts as a full copy, so a count of 0 proves that the failed read emptied the bag.
    CVykPropertyBag failed = bag;
    EXPECT_EQ(0, read(&wrong, failed));
    EXPECT_EQ(0, failed.GetCount());

    // The older RC2 cipher of the same interface works the same way.
    CCryptData rc2;
    ASSERT_TRUE(rc2.CreateKey("pw", 2, nullptr, 0));
    CXmlOut old;
    old.OpenElement("P", 0, true);
    ASSERT_EQ(1, bag.WriteDataElement(&old, &rc2, 2));
    old.CloseElement("P", 0, true);
    const std::string oldXml = Bytes(old);
    const char* cursor = oldXml.c_str();
    CXmlTag root;
    ASSERT_EQ(0, root.Parse(&cursor, nullptr));
    CVykPropertyBag viaRc2;
    EXPECT_EQ(1, viaRc2.ReadDataElement(&root, &rc2));
    EXPECT_TRUE(viaRc2.IsEqual(bag));

    // An empty bag writes nothing; an element without "data" reads as empty.
    CXmlOut none;
    // Not even an empty data element is written here, unlike WriteEncryptedElement with 0 bytes
    // below.
    EXPECT_EQ(1, CVykPropertyBag().WriteDataElement(&none, &cipher, 2));
    EXPECT_EQ(0u, none.buffer.Size());
    const char* other = "<P><x>1</x></P>";
    CXmlTag plain;
    ASSERT_EQ(0, plain.Parse(&other, nullptr));
    CVykPropertyBag empty;
    EXPECT_EQ(1, empty.ReadDataElement(&plain, &cipher));
    EXPECT_EQ(0, empty.GetCount());

    CXmlOut blank;
    EXPECT_EQ(1, blank.WriteEncryptedElement("data", nullptr, 0, &cipher, 0));
    EXPECT_EQ("<data></data>\r\n", Bytes(blank));
}
