/*
 * Sets up sides from a kind, a folder text and a bag of named settings, then checks what is
 * derived from them: table entries, the resolved root, the relation between two locations and the
 * address shown to the user. Most tests are tables of inputs and expected results run by one loop.
 * The folder text feeds the root and the address, while the comparison mostly works on settings
 * such as strRootDir and the server or account names. The last steps of two tests go through a
 * whole task record, to check the same logic with sides picked from it.
 */
#include "tasks/SyncSide.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "foundation/SafeText.h"
#include "platform/files.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "support/TestText.h"
#include "tasks/SyncItem.h"

namespace {

using Settings = std::initializer_list<std::pair<const char*, const char16_t*>>;

// Replaces the kind, the folder and the whole bag, but leaves the other members, such as the
// device and a root resolved earlier, as they are.
void SetSide(tagSYNC_SIDE& side, DWORD kind, const std::u16string& folder, Settings settings = {})
{
    side.dwFileSys = kind;
    SafeCopyW(side.szFolder, folder.c_str(), kSideFolderSize);
    // Sides are reused with another kind in the location test. Without this, settings of the
    // former kind would remain and could influence the result.
    side.Property.RemoveAll();
    // Numbers are stored as text too, for example iPort as "21", so these tests also depend on
    // numeric settings being readable from text.
    for (const auto& s : settings) side.Property.SetString(s.first, s.second);
}

tagSYNC_SIDE MakeSide(DWORD kind, const std::u16string& folder, Settings settings = {})
{
    tagSYNC_SIDE side;
    SetSide(side, kind, folder, settings);
    return side;
}

// Null gets a visible text of its own here, because the table lookups use null for "no entry" and
// an empty string for a name that is empty.
std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(u"<null>"); }

// The size passed on may be smaller than the real buffer, which lets a test check how an address
// is cut. It must not be above 300.
std::u16string Address(const tagSYNC_SIDE& side, DWORD flags, int size = 300)
{
    WCHAR out[300];
    const int n = FormatSideAddress(&side, out, size, flags);
    // Checked for each address, including cut and empty ones: the return value is the length
    // actually written, not the length that would be needed.
    EXPECT_EQ(static_cast<int>(WcsLen(out)), n);
    return out;
}

} // namespace

TEST(SideKinds, TableLookups)
{
    EXPECT_EQ(18, GetFileSysTypeCount());
    // SIDE_LOCAL has an entry with an empty name, while the last three kinds give null. Callers
    // have to handle both.
    const std::pair<DWORD, const char16_t*> shortNames[] = {
        {SIDE_LOCAL, u""}, {SIDE_SHARE, u"NAS"}, {SIDE_WEBDAV, u"DAV"}, {SIDE_ONEDRIVE_BUSINESS, u"OneDrvBZ"},
        {SIDE_AMAZON_DRIVE, u"AmazonDrv"}, {SIDE_RAID, nullptr}, {SIDE_GLACIER, nullptr}, {0x8, nullptr},
    };
    for (const auto& c : shortNames) EXPECT_EQ(Text(c.second), Text(GetFileSysTypeShortName(c.first))) << c.first;

    // The lookup ignores case, and 0 stands for local as well as for not found. "AmazonDrv" is the
    // short name of a kind, but looking it up gives 0, so the two directions are not exact
    // inverses.
    const std::pair<const char16_t*, DWORD> fromNames[] = {
        {nullptr, 0}, {u"", 0}, {u"local", 0}, {u"nas", SIDE_SHARE}, {u"DAV", SIDE_WEBDAV},
        {u"winmail", SIDE_WINDOWS_MAIL}, {u"HTTP", SIDE_WEB_DOWNLOAD}, {u"AmazonDrv", 0}, {u"unknown", 0},
    };
    for (const auto& c : fromNames) EXPECT_EQ(c.second, GetFileSysTypeFromShortName(c.first)) << U8(Text(c.first));

    EXPECT_EQ(3, GetFileSysTypeIconIndex(SIDE_FTP));
    EXPECT_EQ(-1, GetFileSysTypeIconIndex(SIDE_RAID));
    // The members start at -5, a value the function does not produce in these checks, so it shows
    // which of them were written.
    RECT r = {-5, -5, -5, -5};
    EXPECT_TRUE(GetFileSysTypeIconRect(SIDE_ZIP, r));
    // Icons are 32 wide and lie side by side, so index 5 covers 160 to 192.
    EXPECT_EQ(160, r.left);
    EXPECT_EQ(192, r.right);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(36, r.bottom);
    r = {-5, -5, -5, -5};
    EXPECT_TRUE(GetFileSysTypeIconRect(SIDE_AMAZON_DRIVE, r));
    EXPECT_EQ(576, r.left);
    EXPECT_EQ(608, r.right);
    // For this kind only the horizontal position is set and top keeps the caller's value, although
    // the result is true. A caller should fill the rectangle beforehand.
    EXPECT_EQ(-5, r.top);
    r = {-5, -5, -5, -5};
    // A kind without an icon returns false but still changes the rectangle, to one of zero width
    // at 32.
    EXPECT_FALSE(GetFileSysTypeIconRect(SIDE_RAID, r));
    EXPECT_EQ(32, r.left);
    EXPECT_EQ(32, r.right);
    EXPECT_EQ(36, r.bottom);
    EXPECT_NE(nullptr, GetFileSysTypeConsoleUrl(SIDE_S3));
    EXPECT_EQ(nullptr, GetFileSysTypeConsoleUrl(SIDE_ONEDRIVE_BUSINESS));
    EXPECT_EQ(nullptr, GetFileSysTypeConsoleUrl(SIDE_LOCAL));

    // The masks name the groups, not the file systems' own type codes.
    EXPECT_TRUE(IsLocalOrShareSideKind(SIDE_SHARE));
    EXPECT_FALSE(IsLocalOrShareSideKind(SIDE_ZIP));
    // RAID counts as remote in the first test and is left out in the second. The mail kind is not
    // remote in this sense.
    EXPECT_TRUE(IsRemoteSideKind(SIDE_RAID));
    EXPECT_FALSE(IsRemoteSideKindNoRaid(SIDE_RAID));
    EXPECT_FALSE(IsRemoteSideKind(SIDE_OUTLOOK));
}

TEST(TaskSides, RootResolution)
{
    // Gives the %NAME% rows a value that does not depend on the machine. It is removed again after
    // the loop.
    setenv("TVX_SIDE_TEST_ROOT", "/srv/tvx", 1);
    SYSTEMTIME now;
    // The same time goes into the resolver and into the expected year, so a change of year during
    // the test does no harm.
    GetLocalTime(&now);
    // Short enough as written, but each dddd stands for a weekday name. With English names of at
    // least six letters the result has 221 + 6 * 6 + 5 = 262 characters or more.
    const std::u16string longFolder = u"/" + std::u16string(220, u'a') + u"<date:dddd dddd dddd dddd dddd dddd>";
    struct Case {
        DWORD kind;
        std::u16string folder;
        std::u16string root;
        bool ok;
    };
    // A root gets a closing separator in the style of its kind, and an existing one is not
    // doubled. FTP also turns backslashes round and adds a leading slash, but "./rel" keeps its
    // start. A ZIP path names a file and stays without a separator, and an empty local folder
    // stays empty instead of becoming "/".
    const Case cases[] = {
        {SIDE_LOCAL, u"/home/ann/Data", u"/home/ann/Data/", true},
        {SIDE_LOCAL, u"/home/ann/Data/", u"/home/ann/Data/", true},
        {SIDE_LOCAL, u"Documents | /home/ann/Docs ", u"/home/ann/Docs/", true},   // the label stays out
        {SIDE_LOCAL, u"D:\\Data", u"D:\\Data\\", true},
        {SIDE_LOCAL, u"%TVX_SIDE_TEST_ROOT%/in", u"/srv/tvx/in/", true},
        {SIDE_LOCAL, u"", u"", true},
        {SIDE_SHARE, u"\\\\srv\\share\\x", u"\\\\srv\\share\\x\\", true},
        {SIDE_FTP, u"pub\\in", u"/pub/in/", true},
        {SIDE_SFTP, u"/home/u", u"/home/u/", true},
        {SIDE_WEBDAV, u"./rel", u"./rel/", true},
        {SIDE_ZIP, u"/home/ann/x.zip", u"/home/ann/x.zip", true},
        {SIDE_OUTLOOK, u"%TVX_SIDE_TEST_ROOT%\\Inbox", u"%TVX_SIDE_TEST_ROOT%\\Inbox\\", true},   // mail: no variables
        {SIDE_LOCAL, u"/data/<date:yyyy>", WcsFormat(u"/data/%04u/", now.wYear), true},
        {SIDE_LOCAL, longFolder, longFolder + u"/", false},   // 260 characters or more: kept as written
    };
    for (const Case& c : cases) {
        tagSYNC_SIDE side = MakeSide(c.kind, c.folder);
        // The result and the text are checked apart, because a failed resolution still leaves a
        // usable root made from the unexpanded text.
        EXPECT_EQ(c.ok, side.ResolveRootPath(&now)) << U8(c.folder);
        EXPECT_EQ(c.root, Text(side.szRootPath)) << U8(c.folder);
        // The stored length has to match the text, closing separator included, since it is kept as
        // a separate member.
        EXPECT_EQ(static_cast<int>(c.root.size()), side.iRootLength) << U8(c.folder);
    }
    unsetenv("TVX_SIDE_TEST_ROOT");

    // Shares lose every leading "nas:" in the folder text itself.
    tagSYNC_SIDE share = MakeSide(SIDE_SHARE, u"nas:NAS:\\\\srv\\share");
    // Resolving a share changes the setting and not just the root. For a local side the same
    // prefix is an ordinary part of the name and stays, as the next check shows.
    EXPECT_TRUE(share.ResolveRootPath());
    EXPECT_EQ(u"\\\\srv\\share", Text(share.szFolder));
    EXPECT_EQ(u"\\\\srv\\share\\", Text(share.szRootPath));
    tagSYNC_SIDE local = MakeSide(SIDE_LOCAL, u"nas:/x");
    EXPECT_TRUE(local.ResolveRootPath());
    EXPECT_EQ(u"nas:/x", Text(local.szFolder));

    WCHAR out[kSideRootSize];
    // The label before the bar is cut off here as well. With these arguments no closing separator
    // is added.
    EXPECT_TRUE(ResolveFolderSetting(u"x|/a/b", out, u'/', false, false));
    EXPECT_EQ(u"/a/b", Text(out));
    const std::u16string tooLong(519, u'b');
    // The buffer still holds "/a/b" from the call above. On failure it must come back empty, so no
    // shortened path and no earlier one is left in it.
    EXPECT_FALSE(ResolveFolderSetting(tooLong.c_str(), out, u'/', false, true));
    EXPECT_EQ(u"", Text(out));
}

TEST(TaskSides, AssignmentCopiesEverythingAndClearKeepsTheBag)
{
    tagSYNC_SIDE side = MakeSide(SIDE_FTP, u"/pub", {{"szServer", u"h"}});
    SafeCopyW(side.szDevice, u"USB", kSideDeviceSize);
    // Resolved before the copy, so that the derived root and its length are there to be copied
    // too.
    side.ResolveRootPath();
    tagSYNC_SIDE copy;
    copy = side;
    // Assigning a side to itself must not empty the bag or the texts, which the checks below would
    // show.
    copy = copy;
    EXPECT_EQ(SIDE_FTP, copy.dwFileSys);
    EXPECT_EQ(u"/pub/", Text(copy.szRootPath));
    EXPECT_EQ(5, copy.iRootLength);
    EXPECT_EQ(u"USB", Text(copy.szDevice));
    EXPECT_EQ(u"h", Text(copy.Property.GetString("szServer")));
    // Clear resets the kind, the folder and the root length but not the settings. Code that wants
    // an empty side has to remove the properties as well.
    copy.Clear();
    EXPECT_EQ(SIDE_LOCAL, copy.dwFileSys);
    EXPECT_EQ(u"", Text(copy.szFolder));
    EXPECT_EQ(0, copy.iRootLength);
    EXPECT_EQ(u"h", Text(copy.Property.GetString("szServer")));
}

TEST(TaskSides, LocationComparison)
{
    // The expected value is -2 when the sides are not on the same store, -1 when b lies inside a,
    // and 1 when a lies inside b. Otherwise it is 0, which covers equal roots, separate folders
    // and kinds whose folders are not compared, such as mail stores.
    struct Case {
        const char* name;
        tagSYNC_SIDE a, b;
        int expected;
    };
    // Identity is checked before folders: with another user or region, nested roots no longer
    // matter. A folder match has to end at a separator, so "/pub" does not contain "/public". For
    // S3 the old number 1 equals "eu-west-1", and a missing region equals "us-east-1".
    const Case cases[] = {
        {"kinds differ", MakeSide(SIDE_LOCAL, u"/a"), MakeSide(SIDE_SHARE, u"/a"), -2},
        {"ftp other user", MakeSide(SIDE_FTP, u"", {{"szServer", u"h"}, {"szUser", u"ann"}, {"strRootDir", u"/pub"}}),
         MakeSide(SIDE_FTP, u"", {{"szServer", u"h"}, {"szUser", u"bob"}, {"strRootDir", u"/pub/in"}}), -2},
        {"ftp nested", MakeSide(SIDE_FTP, u"", {{"szServer", u"H"}, {"szUser", u"Ann"}, {"strRootDir", u"/pub"}}),
         MakeSide(SIDE_FTP, u"", {{"szServer", u"h"}, {"szUser", u"ann"}, {"strRootDir", u"/PUB/in"}}), -1},
        {"ftp outside", MakeSide(SIDE_FTP, u"", {{"szServer", u"h"}, {"strRootDir", u"/pub/in"}}),
         MakeSide(SIDE_FTP, u"", {{"szServer", u"h"}, {"strRootDir", u"/pub"}}), 1},
        {"ftp prefix only", MakeSide(SIDE_FTP, u"", {{"szServer", u"h"}, {"strRootDir", u"/pub"}}),
         MakeSide(SIDE_FTP, u"", {{"szServer", u"h"}, {"strRootDir", u"/public"}}), 0},
        {"sftp other server", MakeSide(SIDE_SFTP, u"", {{"szServer", u"a"}}), MakeSide(SIDE_SFTP, u"", {{"szServer", u"b"}}), -2},
        {"webdav other port", MakeSide(SIDE_WEBDAV, u"", {{"szServer", u"d"}, {"iPort", u"80"}}),
         MakeSide(SIDE_WEBDAV, u"", {{"szServer", u"d"}, {"iPort", u"8080"}}), -2},
        {"android", MakeSide(SIDE_ANDROID, u"", {{"DnsName", u"p1"}}), MakeSide(SIDE_ANDROID, u"", {{"DnsName", u"p2"}}), -2},
        {"s3 region by code and by legacy number",
         MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K"}, {"Region", u"eu-west-1"}, {"strRootDir", u"/bucket"}}),
         MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K"}, {"iRegion", u"1"}, {"strRootDir", u"/bucket/sub"}}), -1},
        {"s3 nested the other way",
         MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K"}, {"iRegion", u"1"}, {"strRootDir", u"/bucket/sub"}}),
         MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K"}, {"Region", u"EU-WEST-1"}, {"strRootDir", u"/bucket"}}), 1},
        {"s3 equal roots", MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K"}, {"strRootDir", u"/b/"}}),
         MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K"}, {"Region", u"us-east-1"}, {"strRootDir", u"/b"}}), 0},
        {"s3 other region", MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K"}, {"Region", u"eu-west-1"}}),
         MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K"}, {"Region", u"eu-central-1"}}), -2},
        {"s3 other key", MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K1"}}), MakeSide(SIDE_S3, u"", {{"strAccessKeyID", u"K2"}}), -2},
        {"glacier region text", MakeSide(SIDE_GLACIER, u"", {{"Server", u"s"}, {"Region", u"a"}}),
         MakeSide(SIDE_GLACIER, u"", {{"Server", u"s"}, {"Region", u"b"}}), -2},
        {"azure account", MakeSide(SIDE_AZURE, u"", {{"strAccount", u"one"}}), MakeSide(SIDE_AZURE, u"", {{"strAccount", u"two"}}), -2},
        {"rackspace region", MakeSide(SIDE_RACKSPACE, u"", {{"iRegion", u"1"}}), MakeSide(SIDE_RACKSPACE, u"", {{"iRegion", u"2"}}), -2},
        {"dropbox account", MakeSide(SIDE_DROPBOX, u"", {{"strAccessKeyID", u"x"}}), MakeSide(SIDE_DROPBOX, u"", {}), -2},
        {"raid", MakeSide(SIDE_RAID, u"", {{"strRootDir", u"/r"}}), MakeSide(SIDE_RAID, u"", {{"strRootDir", u"/r/x"}}), -1},
        {"mail stores", MakeSide(SIDE_OUTLOOK, u"", {{"strRootDir", u"/r"}}), MakeSide(SIDE_OUTLOOK, u"", {{"strRootDir", u"/r/x"}}), 0},
        {"zip same archive", MakeSide(SIDE_ZIP, u"", {{"szZipFile", u"/a.zip"}, {"strRootDir", u"\\"}}),
         MakeSide(SIDE_ZIP, u"", {{"szZipFile", u"/A.zip"}, {"strRootDir", u"\\x"}}), 0},
        {"zip other archive", MakeSide(SIDE_ZIP, u"", {{"szZipFile", u"/a.zip"}}), MakeSide(SIDE_ZIP, u"", {{"szZipFile", u"/b.zip"}}), -2},
        {"share other resource", MakeSide(SIDE_SHARE, u"", {{"szNetResource", u"\\\\a\\s"}}),
         MakeSide(SIDE_SHARE, u"", {{"szNetResource", u"\\\\b\\s"}}), -2},
        {"share nested", MakeSide(SIDE_SHARE, u"", {{"szNetResource", u"\\\\a\\s"}, {"strRootDir", u"\\\\a\\s\\d"}}),
         MakeSide(SIDE_SHARE, u"", {{"szNetResource", u"\\\\a\\s"}, {"strRootDir", u"\\\\a\\s\\d\\e"}}), -1},
        {"local drive letters", MakeSide(SIDE_LOCAL, u"", {{"strRootDir", u"D:\\a"}}),
         MakeSide(SIDE_LOCAL, u"", {{"strRootDir", u"e:\\a\\b"}}), -2},
        {"local same drive", MakeSide(SIDE_LOCAL, u"", {{"strRootDir", u"D:\\a"}}),
         MakeSide(SIDE_LOCAL, u"", {{"strRootDir", u"d:\\a\\b"}}), -1},
        // Local sides whose bags carry no root compare their own folders.
        {"local folders", MakeSide(SIDE_LOCAL, u"/tmp/tvx-side/data"), MakeSide(SIDE_LOCAL, u"Label|/tmp/tvx-side/data/bak"), -1},
        {"local beside", MakeSide(SIDE_LOCAL, u"/tmp/tvx-side/data"), MakeSide(SIDE_LOCAL, u"/tmp/tvx-side/data.bak"), 0},
        // Another mount is another device, as another drive letter was.
        {"local other mount", MakeSide(SIDE_LOCAL, u"/"), MakeSide(SIDE_LOCAL, u"/proc/self"), -2},
    };
    // The last row needs /proc to be a mount of its own. These checks stop the test when that does
    // not hold, so that row can't fail for a reason outside the comparison.
    WCHAR volume[MAX_PATH];
    ASSERT_TRUE(GetVolumePathNameW(u"/proc/self", volume, MAX_PATH));
    ASSERT_EQ(u"/proc/", Text(volume));
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.a.CompareLocation(c.b)) << c.name;

    auto task = std::make_unique<tagSYNC_ITEM>();
    SetSide(task->General.Side1, SIDE_FTP, u"/x", {{"szServer", u"h"}, {"strRootDir", u"/x"}});
    SetSide(task->General.Side2, SIDE_LOCAL, u"/tmp/tvx-side/data");
    // The backup folder lies inside side 2, and side 1 is of another kind, so one matching side is
    // enough for a true result.
    SetSide(task->Backup.SideB, SIDE_LOCAL, u"/tmp/tvx-side/data/.bak");
    EXPECT_TRUE(BackupInsideSyncedFolder(task.get()));
    // Shares its beginning with the folder of side 2 but is a neighbour of it, not a folder
    // inside.
    SetSide(task->Backup.SideB, SIDE_LOCAL, u"/tmp/tvx-side/data.bak");
    EXPECT_FALSE(BackupInsideSyncedFolder(task.get()));
    // Now the backup matches side 1 instead, which shows that both sides are examined.
    SetSide(task->Backup.SideB, SIDE_FTP, u"/x/y", {{"szServer", u"h"}, {"strRootDir", u"/x/y"}});
    EXPECT_TRUE(BackupInsideSyncedFolder(task.get()));
}

TEST(TaskSides, DisplayAddress)
{
    constexpr DWORD U = SIDE_ADDRESS_USER, F = SIDE_ADDRESS_FOLDER, NS = SIDE_ADDRESS_NO_STORE_SERVER;
    struct Case {
        tagSYNC_SIDE side;
        DWORD flags;
        std::u16string expected;
    };
    // A port is left out when it is the default of the scheme: 990 disappears for ftpes, 21
    // disappears for ftp, and 21 is written out for ftpes. An @ in the user name becomes %40, so
    // the one before the host stays the separator. IPv6 hosts get brackets only when a port
    // follows, because the colons would run together. Android prefers DnsName to szServer.
    const Case cases[] = {
        {MakeSide(SIDE_FTP, u"", {{"szServer", u"ftp.example.org"}, {"iUseSSL", u"2"}, {"iPort", u"990"}}), F,
         u"ftpes://ftp.example.org/"},
        {MakeSide(SIDE_FTP, u"", {{"szServer", u"ftp.example.org"}, {"iUseSSL", u"2"}, {"iPort", u"21"}}), F,
         u"ftpes://ftp.example.org:21/"},
        {MakeSide(SIDE_FTP, u"", {{"szServer", u"ftp.example.org"}, {"iUseSSL", u"1"}, {"iPort", u"990"}}), 0,
         u"ftps://ftp.example.org"},
        {MakeSide(SIDE_FTP, u"/pub", {{"szServer", u"h"}, {"iPort", u"21"}, {"szUser", u"ann@corp"}}), U | F,
         u"ftp://ann%40corp@h/pub/"},
        {MakeSide(SIDE_FTP, u"/pub", {{"szServer", u"h"}, {"iPort", u"21"}, {"szUser", u"ann"}}), F, u"ftp://h/pub/"},
        {MakeSide(SIDE_FTP, u"pub\\in", {{"szServer", u"h"}, {"iPort", u"21"}}), F, u"ftp://h/pub/in/"},
        {MakeSide(SIDE_FTP, u"", {{"szServer", u"fe80::1"}, {"iPort", u"2121"}}), F, u"ftp://[fe80::1]:2121/"},
        {MakeSide(SIDE_FTP, u"", {{"szServer", u"fe80::1"}, {"iPort", u"21"}}), F, u"ftp://fe80::1/"},
        {MakeSide(SIDE_SFTP, u"/home/u", {{"szServer", u"h"}, {"iPort", u"2222"}, {"szUser", u"u"}}), U | F,
         u"sftp://u@h:2222/home/u/"},
        {MakeSide(SIDE_WEBDAV, u"", {{"szServer", u"dav.example.org"}, {"bUseHttps", u"1"}, {"iPort", u"0"}}), F,
         u"https://dav.example.org/"},
        {MakeSide(SIDE_WEBDAV, u"\\dav\\files", {{"szServer", u"d"}, {"iPort", u"8080"}}), F, u"http://d:8080/dav/files/"},
        {MakeSide(SIDE_WEB_DOWNLOAD, u"", {{"szServer", u"w"}, {"bUseHttps", u"1"}, {"iPort", u"443"}}), F, u"https://w/"},
        {MakeSide(SIDE_ANDROID, u"", {{"DnsName", u"phone.local"}, {"szServer", u"x"}, {"iPort", u"80"}}), F,
         u"http://phone.local/"},
        {MakeSide(SIDE_S3, u"/bucket/x", {{"szServer", u"s3.example.org"}}), F, u"s3://s3.example.org/bucket/x/"},
        {MakeSide(SIDE_S3, u"/bucket/x", {{"szServer", u"s3.example.org"}}), F | NS, u"s3://bucket/x/"},
        {MakeSide(SIDE_DROPBOX, u"\\Photos\\2026", {}), F, u"dropbox://Photos/2026/"},
        {MakeSide(SIDE_OUTLOOK, u"Inbox\\Sub", {}), F, u"Outlook://Inbox\\Sub/"},
        {MakeSide(SIDE_LOCAL, u"/home/ann/Data", {}), F, u"/home/ann/Data/"},
        {MakeSide(SIDE_LOCAL, u"/home/ann/Data", {}), 0, u""},
        {MakeSide(SIDE_RAID, u"", {}), F | U, u"RAID://"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Address(c.side, c.flags)) << U8(c.expected);

    const tagSYNC_SIDE ftp = MakeSide(SIDE_FTP, u"", {{"szServer", u"ftp.example.org"}, {"iUseSSL", u"2"}, {"iPort", u"990"}});
    EXPECT_EQ(u"ftpes://ftp", Address(ftp, F, 12));   // cut to the room
    EXPECT_EQ(u"", Address(ftp, F, 11));              // below 12: nothing

    auto task = std::make_unique<tagSYNC_ITEM>();
    task->Backup.SideB = ftp;
    WCHAR out[64] = u"stale";
    EXPECT_EQ(24, FormatTaskSideAddress(task.get(), 2, out, 64, F));
    // There is no side 3. The buffer holds the address from the call above, so the empty text
    // below shows that it was cleared.
    EXPECT_EQ(0, FormatTaskSideAddress(task.get(), 3, out, 64, F));
    EXPECT_EQ(u"", Text(out));
}

TEST(TaskSides, ShareRoot)
{
    // The number is the distance to the end of the share name: two backslashes, "srv", one
    // backslash and "share" make 2 + 3 + 1 + 5 = 11. Whatever follows is not included. An empty
    // server, an empty or missing share and forward slashes are refused.
    const std::pair<const char16_t*, int> cases[] = {
        {u"\\\\srv\\share\\dir", 11}, {u"\\\\srv\\share", 11}, {u"\\\\\\srv\\share", -1}, {u"\\\\srv", -1},
        {u"\\\\srv\\", -1}, {u"\\\\srv\\\\x", -1}, {u"/srv/share", -1}, {u"", -1},
    };
    for (const auto& c : cases) {
        const WCHAR* end = ParseShareRoot(c.first);
        // A null result is turned into -1, since no valid end can lie before the start of the
        // text.
        EXPECT_EQ(c.second, end ? static_cast<int>(end - c.first) : -1) << U8(c.first);
    }
    EXPECT_EQ(nullptr, ParseShareRoot(nullptr));
}
