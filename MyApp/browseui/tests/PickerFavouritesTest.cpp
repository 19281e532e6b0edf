// The picker's favourites file: the bytes it writes, what it keeps out, and
// what a damaged file becomes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "browseui/PickerFavourites.h"
#include "platform/codepage.h"
#include "support/TempDir.h"
#include "tasks/SideKinds.h"

namespace {

// Saves favourites into a temporary folder, compares the raw bytes, and loads them into a second
// object to see what comes back. Files are read and written in binary, so the CRLF line ends and
// the indents are part of what is compared. Load and Save report 1 or 0, and modified tells
// whether loading changed something that the file still holds. Unusable files are put in place
// with WriteBytes and must end up under another name, with the object left empty.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The unnamed stream is closed at the end of the statement, so the
// bytes are on file before a test calls Load.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Permission bits, or 0 when stat fails; the tests below use that 0 to mean that the file isn't
// there.
unsigned ModeOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}   // namespace

TEST(PickerFavourites, TenLocalFoldersLeaveTheNineLatestInTheFileForm)
{
    TempDir dir;
    const std::string file = dir.Join("TarvenixFav.xml");
    CPickerFavourites f;
    // The tenth folder is one more than a kind keeps, so /d0, the oldest, drops out and /d1 to /d9
    // stay.
    for (int i = 0; i < 10; ++i) {
        CVykPropertyBag bag;
        bag.SetString("strRootDir", WideFromUtf8("/d" + std::to_string(i)).c_str());
        ASSERT_EQ(1, f.Add(SIDE_LOCAL, WideFromUtf8("/d" + std::to_string(i)), bag));
    }
    // Confirming one again moves it to the end, no duplicate.
    ASSERT_EQ(1, f.Add(SIDE_LOCAL, u"/D3", CVykPropertyBag()));
    ASSERT_EQ(1, f.Save(WideFromUtf8(file)));
    std::string expected = "<FAV>\r\n  <LOCAL>\r\n";
    // /D3 matched /d3 without regard to case and took its place with the new spelling and an empty
    // bag. That leaves eight entries here and /D3 last, nine in all.
    for (int i : {1, 2, 4, 5, 6, 7, 8, 9}) {
        const std::string d = "/d" + std::to_string(i);
        expected += "      <BAG name=\"" + d + "\">\r\n        <strRootDir>" + d + "</strRootDir>\r\n      </BAG>\r\n";
    }
    expected += "      <BAG name=\"/D3\">\r\n      </BAG>\r\n  </LOCAL>\r\n</FAV>\r\n";
    EXPECT_EQ(expected, ReadBytes(file));
    EXPECT_EQ(0600u, ModeOf(file));
    EXPECT_EQ(0, std::system(("xmllint --noout '" + file + "'").c_str()));

    CPickerFavourites again;
    EXPECT_EQ(1, again.Load(WideFromUtf8(file)));
    ASSERT_NE(nullptr, again.ForKind(SIDE_LOCAL, false));
    EXPECT_EQ(9, again.ForKind(SIDE_LOCAL, false)->GetCount());
    EXPECT_FALSE(again.modified);
}

TEST(PickerFavourites, NamesAndValuesRoundTripAndSecretsStayOut)
{
    TempDir dir;
    const std::u16string file = WideFromUtf8(dir.Join("TarvenixFav.xml"));
    const std::u16string awkward = u"/srv/a&b <c> \"d\" 100% #1";
    CPickerFavourites f;
    CVykPropertyBag local;
    local.SetString("strRootDir", awkward.c_str());
    ASSERT_EQ(1, f.Add(SIDE_LOCAL, awkward, local));

    CVykPropertyBag ftp, adv;
    ftp.SetString("szServer", u"127.0.0.1");
    ftp.SetString("szUser", u"alex");
    ftp.SetProtectedString("szPassword", u"s3cret");
    // A secret inside a nested bag must go while its neighbour Adv.szKeyFile stays, so the bag
    // can't simply be dropped whole.
    adv.SetProtectedString("Password", u"inner");
    adv.SetString("Adv.szKeyFile", u"/k");
    ftp.SetBag("RAID_0", adv);
    ASSERT_EQ(1, f.Add(SIDE_FTP, u"/pub", ftp));
    CVykPropertyBag drive;
    // Set as a plain string, not a protected one, and still expected to be left out of the file.
    drive.SetString("OAuth2_RefreshToken", u"r-token");
    drive.SetString("iRole", u"1");
    ASSERT_EQ(1, f.Add(SIDE_DROPBOX, u"/", drive));
    ASSERT_EQ(1, f.Save(file));

    const std::string bytes = ReadBytes(Utf8FromWide(file));
    for (const char* secret : {"szPassword", "Password>", "OAuth2_", "r-token"})
        EXPECT_EQ(std::string::npos, bytes.find(secret)) << secret;
    EXPECT_NE(std::string::npos, bytes.find("  <FTP>\r\n")) << bytes;
    EXPECT_NE(std::string::npos, bytes.find("  <DropBox>\r\n")) << bytes;
    EXPECT_NE(std::string::npos, bytes.find("<Adv.szKeyFile>/k</Adv.szKeyFile>")) << bytes;
    EXPECT_EQ(std::string::npos, bytes.find("<c>")) << "the name is escaped";
    EXPECT_EQ(0, std::system(("xmllint --noout '" + Utf8FromWide(file) + "'").c_str()));

    CPickerFavourites again;
    EXPECT_EQ(1, again.Load(file));
    const char* name = nullptr;
    CVykPropertyBag* bag = nullptr;
    ASSERT_TRUE(again.ForKind(SIDE_LOCAL, false) && again.ForKind(SIDE_LOCAL, false)->GetAt(0, &name, &bag));
    EXPECT_EQ(awkward, WideFromUtf8(name));
    EXPECT_EQ(awkward, std::u16string(bag->GetString("strRootDir")));
    ASSERT_NE(nullptr, again.ForKind(SIDE_FTP, false));
    ASSERT_NE(nullptr, again.ForKind(SIDE_DROPBOX, false));
}

TEST(PickerFavourites, OlderFilesAreReadAndDamagedOnesKeptAside)
{
    TempDir dir;
    const std::string file = dir.Join("TarvenixFav.xml");
    // An older writer: name unescaped, a secret kept, root in other case,
    // an unknown kind read as local.
    WriteBytes(file,
               "<fav>\n <Other>\n  <BAG name=\"/x&y\">\n   <szPassword>abc</szPassword>\n  </BAG>\n </Other>\n"
               " <zip>\n  <BAG name=\"/a.zip\">\n  </BAG>\n </zip>\n</fav>\n");
    CPickerFavourites f;
    EXPECT_EQ(1, f.Load(WideFromUtf8(file)));
    const char* name = nullptr;
    CVykPropertyBag* bag = nullptr;
    ASSERT_TRUE(f.ForKind(SIDE_LOCAL, false) && f.ForKind(SIDE_LOCAL, false)->GetAt(0, &name, &bag));
    EXPECT_STREQ("/x&y", name);
    EXPECT_EQ(nullptr, bag->Find("szPassword"));
    EXPECT_NE(nullptr, f.ForKind(SIDE_ZIP, false));
    // The password was dropped in memory but is still on disk; the flag marks that difference,
    // whereas the clean file in the first test leaves it false.
    EXPECT_TRUE(f.modified) << "rewritten without the secret";

    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", "<FAV>\r\n  <LOCAL>\r\n      <BAG name=\"/a\">\r\n"},
        {"another root", "<TASKS>\r\n</TASKS>\r\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        // Written anew in each round because Load has moved the last one away. The copy beside it
        // must match the current bytes, so an earlier .damaged file has to be replaced.
        WriteBytes(file, c.bytes);
        CPickerFavourites d;
        EXPECT_EQ(0, d.Load(WideFromUtf8(file))) << c.what;
        EXPECT_TRUE(d.items.empty()) << c.what;
        EXPECT_EQ(c.bytes, ReadBytes(file + ".damaged")) << c.what;
        EXPECT_EQ(0u, ModeOf(file)) << c.what << ": moved aside";
    }
    // A missing file is no error, and nothing is made.
    CPickerFavourites none;
    EXPECT_EQ(0, none.Load(WideFromUtf8(dir.Join("missing.xml"))));
    // Save reports 1 although it writes no file, since nothing was loaded or added.
    EXPECT_EQ(1, none.Save(WideFromUtf8(dir.Join("missing.xml"))));
    EXPECT_EQ(0u, ModeOf(dir.Join("missing.xml")));
}
