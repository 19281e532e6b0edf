// The side browser builds a working file system for a side of the record
// (local, SFTP against a real sshd, a local side with encrypted names)
// and hands it to the selection dialog; kinds the build lacks are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/SafeText.h"
#include "ftp/SyncFileSysSftp.h"
#include "platform/codepage.h"
#include "desktop/UiServices.h"
#include "platform/netshare.h"
#include "platform/winuser.h"
#include "settingsui/ExclusionSideBrowser.h"
#include "foundation/FileList.h"
#include "filesys/SyncFileSys.h"
#include "support/ApacheServer.h"
#include "support/PyftpdServer.h"
#include "support/SmbServer.h"
#include "support/SshdServer.h"
#include "support/TempDir.h"
#include "tasks/FtpFirewall.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace {

// What the fake dialog saw of its file system.
struct tagBROWSE_SEEN {
    std::vector<std::u16string> names;
    DWORD rc = 1;
    DWORD options = 0;
    std::u16string made;   // a folder made through the browsed file system
};
tagBROWSE_SEEN g_browseSeen;
std::vector<tagSELECT_ITEM> g_browsePick;
std::vector<std::u16string> g_browseBoxes;

int BrowseTestWindow(HWND, CSyncFileSys* fs, std::vector<tagSELECT_ITEM>& selection, const std::u16string& start,
                     DWORD options)
{
    g_browseSeen.options = options;
    std::u16string folder = start;
    while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
    if (!g_browseSeen.made.empty()) fs->MakeFolder((folder + fs->GetPathSeparator() + g_browseSeen.made).c_str());
    BYTE* list = nullptr;
    int32_t capacity = 0;
    g_browseSeen.rc = fs->ListFolder((folder + fs->GetPathSeparator()).c_str(), list, capacity, 1, 0, 0);
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) g_browseSeen.names.push_back(item->Name());
    std::free(list);
    std::sort(g_browseSeen.names.begin(), g_browseSeen.names.end());
    selection = g_browsePick;
    return 1;
}

class ExclusionSideBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_browseSeen = {};
        g_browsePick = {};
        g_browseBoxes.clear();
        SetSelectFileWindow(BrowseTestWindow);
        SetMessageBoxHook([](const WCHAR* text, const WCHAR*, UINT) {
            g_browseBoxes.push_back(text);
            return IDNO;
        });
    }
    void TearDown() override
    {
        SetSelectFileWindow(nullptr);
        SetMessageBoxHook(nullptr);
    }
    static void Touch(const std::filesystem::path& p)
    {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    TempDir dir_;
};

std::vector<std::u16string> BrowseSortedNames(const std::filesystem::path& folder)
{
    std::vector<std::u16string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(WideFromUtf8(e.path().filename().string()));
    std::sort(names.begin(), names.end());
    return names;
}

}   // namespace

TEST_F(ExclusionSideBrowser, LocalSideListsItsFolderAndPicksComeBackAsRules)
{
    const std::filesystem::path root = dir_.Join("side1");
    Touch(root / "Documents" / "a.txt");
    Touch(root / "Pictures" / "p.png");
    Touch(root / "50%#.txt");
    tagSYNC_ITEM t;
    SafeCopyW(t.General.Side1.szFolder, WideFromUtf8(root.string() + "/").c_str(), kSideFolderSize);
    g_browsePick = {{1, 1, u"Documents/"}, {1, 2, u"Pictures/"}};
    std::vector<tagSELECT_ITEM> picked;
    tagSIDE_BROWSE_REPORT report;
    ASSERT_EQ(1, BrowseExclusionSide(nullptr, t, 0, picked, &report));
    EXPECT_EQ(BrowseSortedNames(root), g_browseSeen.names);
    EXPECT_EQ(0u, g_browseSeen.rc);
    EXPECT_EQ(SELECT_FILES | SELECT_CHECKS, report.options) << "a local side has no message list";
    EXPECT_FALSE(report.nameLayer);
    CExclusionRows rows(u"All other files and folders");
    ASSERT_TRUE(AddSelectedItems(rows, picked));
    ASSERT_EQ(2, rows.Count());
    EXPECT_EQ(u"Pictures", rows.Row(0).text);
    EXPECT_FALSE(rows.Row(0).include);
    EXPECT_EQ(u"Documents", rows.Row(1).text);
    EXPECT_TRUE(rows.Row(1).include);
}

TEST_F(ExclusionSideBrowser, SftpSideIsListedFromTheServer)
{
    SshdServer server(SshdServer::Options{});
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    const std::filesystem::path data = server.DataFolder();
    Touch(data / "served" / "one.txt");
    Touch(data / "served" / "Two" / "x");
    Touch(data / "served" / "a b#.txt");
    tagSYNC_ITEM t;
    t.General.Side2.dwFileSys = SIDE_SFTP;
    const std::u16string folder = WideFromUtf8((data / "served").string());
    SafeCopyW(t.General.Side2.szFolder, folder.c_str(), kSideFolderSize);
    CVykPropertyBag& bag = t.General.Side2.Property;
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", static_cast<int>(server.Port()));
    bag.SetString("szUser", WideFromUtf8(server.User()).c_str());
    bag.SetProtectedString("szPassword", WideFromUtf8(server.Password()).c_str());
    bag.SetString("strRootDir", folder.c_str());
    bag.SetString(nsFTP::kHostKeyFingerprintKey, WideFromUtf8(server.HostFingerprint()).c_str());
    std::vector<tagSELECT_ITEM> picked;
    tagSIDE_BROWSE_REPORT report;
    ASSERT_EQ(1, BrowseExclusionSide(nullptr, t, 1, picked, &report)) << Utf8FromWide(report.message);
    EXPECT_TRUE(g_browseBoxes.empty());
    EXPECT_EQ(0u, g_browseSeen.rc);
    EXPECT_EQ(BrowseSortedNames(data / "served"), g_browseSeen.names);
    EXPECT_EQ(SELECT_FILES | SELECT_CHECKS | SELECT_MESSAGES, report.options);

    // A wrong password: the question names the server, No opens nothing.
    bag.SetProtectedString("szPassword", u"wrong");
    g_browseSeen = {};
    EXPECT_EQ(0, BrowseExclusionSide(nullptr, t, 1, picked, &report));
    ASSERT_EQ(1u, g_browseBoxes.size());
    EXPECT_NE(std::u16string::npos, g_browseBoxes[0].find(u"Failed to connect to 127.0.0.1.")) << Utf8FromWide(g_browseBoxes[0]);
    EXPECT_FALSE(report.opened);
}

TEST_F(ExclusionSideBrowser, EncryptedNamesAreBrowsedPlainOnTheirSideOnly)
{
    const std::filesystem::path one = dir_.Join("one"), two = dir_.Join("two");
    std::filesystem::create_directories(one);
    std::filesystem::create_directories(two);
    tagSYNC_ITEM t;
    SafeCopyW(t.General.Side1.szFolder, WideFromUtf8(one.string() + "/").c_str(), kSideFolderSize);
    SafeCopyW(t.General.Side2.szFolder, WideFromUtf8(two.string() + "/").c_str(), kSideFolderSize);
    t.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
    t.Encryption.bEncryptName = 1;
    SafeCopyW(t.Encryption.szCryptPassword, u"Name-Pw-4", 64);
    std::vector<tagSELECT_ITEM> picked;
    tagSIDE_BROWSE_REPORT report;
    g_browseSeen.made = u"Plain Folder";
    ASSERT_EQ(1, BrowseExclusionSide(nullptr, t, 1, picked, &report));
    EXPECT_TRUE(report.nameLayer);
    EXPECT_EQ(std::vector<std::u16string>{u"Plain Folder"}, g_browseSeen.names) << "shown plain";
    const std::vector<std::u16string> stored = BrowseSortedNames(two);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.end(), std::find(stored.begin(), stored.end(), u"Plain Folder")) << "stored encrypted";

    g_browseSeen = {};
    ASSERT_EQ(1, BrowseExclusionSide(nullptr, t, 0, picked, &report));
    EXPECT_FALSE(report.nameLayer) << "side 1 holds plain names";

    // A zip side is never browsed through the name layer.
    t.General.Side2.dwFileSys = SIDE_ZIP;
    SafeCopyW(t.General.Side2.szFolder, WideFromUtf8(dir_.Join("a.zip")).c_str(), kSideFolderSize);
    g_browseSeen = {};
    BrowseExclusionSide(nullptr, t, 1, picked, &report);
    EXPECT_FALSE(report.nameLayer);
}

TEST_F(ExclusionSideBrowser, KindsTheBuildLacksAreNamedNotCalledAllocationFailures)
{
    tagSYNC_ITEM t;
    t.General.Side2.dwFileSys = SIDE_AMAZON_DRIVE;
    std::vector<tagSELECT_ITEM> picked;
    tagSIDE_BROWSE_REPORT report;
    EXPECT_EQ(0, BrowseExclusionSide(nullptr, t, 1, picked, &report));
    ASSERT_EQ(1u, g_browseBoxes.size());
    EXPECT_NE(std::u16string::npos, g_browseBoxes[0].find(u"not supported for this kind of side"))
        << Utf8FromWide(g_browseBoxes[0]);
    EXPECT_EQ(std::u16string::npos, g_browseBoxes[0].find(u"Memory"));
    EXPECT_FALSE(report.opened);
}

TEST_F(ExclusionSideBrowser, ShareSideIsListedFromTheServer)
{
    static constexpr char kPassword[] = "Browse-Share-3";
    SmbServer server(kPassword);
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    const std::filesystem::path data = std::filesystem::path(server.ShareFolder()) / "data";
    Touch(data / "one #1.txt");
    Touch(data / "Sub%" / "x");
    tagSYNC_ITEM t;
    tagSYNC_SIDE& share = t.General.Side1;
    share.dwFileSys = SIDE_SHARE;
    SafeCopyW(share.szFolder, (server.SharePath() + u"\\data\\").c_str(), kSideFolderSize);
    share.Property.SetString("szNetResource", server.SharePath().c_str());
    share.Property.SetString("szNetUser", WideFromUtf8(server.User()).c_str());
    share.Property.SetProtectedString("szNetPassword", WideFromUtf8(kPassword).c_str());
    std::vector<tagSELECT_ITEM> picked;
    tagSIDE_BROWSE_REPORT report;
    ASSERT_EQ(1, BrowseExclusionSide(nullptr, t, 0, picked, &report)) << Utf8FromWide(report.message);
    EXPECT_TRUE(g_browseBoxes.empty());
    EXPECT_EQ(0u, g_browseSeen.rc) << Utf8FromWide(report.startFolder);
    EXPECT_EQ(BrowseSortedNames(data), g_browseSeen.names);
    EXPECT_EQ(SELECT_FILES | SELECT_CHECKS, report.options);
    WNetCancelConnection2W(server.SharePath().c_str(), 0, TRUE);
}

namespace {

// What a WebDAV side's dialog could do: list, and the rename a read-only
// server refuses.
DWORD g_browseRename = 0;
int BrowseRenameWindow(HWND owner, CSyncFileSys* fs, std::vector<tagSELECT_ITEM>& selection, const std::u16string& start,
                       DWORD options)
{
    BrowseTestWindow(owner, fs, selection, start, options);
    g_browseRename = fs->RenameFile((start + u"one.txt").c_str(), (start + u"renamed.txt").c_str());
    return 1;
}

}   // namespace

TEST_F(ExclusionSideBrowser, WebDavSideIsListedAndAReadOnlyServerRefusesARename)
{
    ApacheServer dav;
    const unsigned open = dav.AddPort(), readOnly = dav.AddPort();
    const std::string config = "DavDepthInfinity On\n" + dav.DavLockConfig() + "<Directory " + dav.Www() +
                               ">\n  DAV On\n  AllowOverride None\n  Require all granted\n</Directory>\n"
                               "<VirtualHost 127.0.0.1:" + std::to_string(open) + ">\n</VirtualHost>\n"
                               "<VirtualHost 127.0.0.1:" + std::to_string(readOnly) +
                               ">\n  <Location />\n    <LimitExcept GET HEAD OPTIONS PROPFIND>\n      Require all denied\n"
                               "    </LimitExcept>\n  </Location>\n</VirtualHost>\n";
    ASSERT_TRUE(dav.Start({"dav", "dav_fs"}, config)) << dav.Error();
    ASSERT_TRUE(dav.MakeFolder("served/Sub #1"));
    ASSERT_TRUE(dav.WriteFile("served/one.txt", "1"));
    ASSERT_TRUE(dav.WriteFile("served/50%.txt", "2"));
    for (const unsigned port : {open, readOnly}) {
        tagSYNC_ITEM t;
        t.General.Side2.dwFileSys = SIDE_WEBDAV;
        SafeCopyW(t.General.Side2.szFolder, u"/served/", kSideFolderSize);
        CVykPropertyBag& bag = t.General.Side2.Property;
        bag.SetString("szServer", u"127.0.0.1");
        bag.SetInt("iPort", static_cast<int>(port));
        bag.SetString("strRootDir", u"/served/");
        bag.SetInt("iTimeOut", 30);
        g_browseSeen = {};
        g_browseRename = 0;
        SetSelectFileWindow(BrowseRenameWindow);
        std::vector<tagSELECT_ITEM> picked;
        tagSIDE_BROWSE_REPORT report;
        ASSERT_EQ(1, BrowseExclusionSide(nullptr, t, 1, picked, &report)) << Utf8FromWide(report.message);
        EXPECT_EQ(0u, g_browseSeen.rc);
        if (port == open) {
            EXPECT_EQ((std::vector<std::u16string>{u"50%.txt", u"Sub #1", u"one.txt"}), g_browseSeen.names);
            EXPECT_EQ(0u, g_browseRename);
        } else {
            EXPECT_EQ((std::vector<std::u16string>{u"50%.txt", u"Sub #1", u"renamed.txt"}), g_browseSeen.names);
            EXPECT_NE(0u, g_browseRename) << "the read-only server took the rename";
        }
    }
    // What the server holds: the first rename only.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dav.Www()) / "served" / "renamed.txt"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dav.Www()) / "served" / "one.txt"));
}

TEST_F(ExclusionSideBrowser, FtpSideLogsOnThroughTheFirewallOnlyWhenItsSettingsSaySo)
{
    PyftpdServer server(PyftpdServer::Options{});
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    Touch(std::filesystem::path(server.RootFolder()) / "served" / "a #1.txt");
    // The program-wide firewall record: a logon of its own on the same
    // server, so the server's log shows it.
    tagFTP_FIREWALL& firewall = FtpFirewallSettings(0);
    const tagFTP_FIREWALL before = firewall;
    SetFtpFirewallSettings(&firewall, 1, u"127.0.0.1", u"fwuser", u"fwpass", static_cast<WORD>(server.Port()));
    std::vector<size_t> firewallLogons;
    for (const int use : {0, 1}) {
        tagSYNC_ITEM t;
        t.General.Side2.dwFileSys = SIDE_FTP;
        SafeCopyW(t.General.Side2.szFolder, u"/served/", kSideFolderSize);
        CVykPropertyBag& bag = t.General.Side2.Property;
        bag.SetString("szServer", u"127.0.0.1");
        bag.SetInt("iPort", static_cast<int>(server.Port()));
        bag.SetString("szUser", u"");
        bag.SetProtectedString("szPassword", u"");
        bag.SetInt("bPassive", 1);
        bag.SetString("strRootDir", u"/served/");
        bag.SetInt("bUseFirewall", use);
        g_browseSeen = {};
        std::vector<tagSELECT_ITEM> picked;
        tagSIDE_BROWSE_REPORT report;
        const int ok = BrowseExclusionSide(nullptr, t, 1, picked, &report);
        if (use == 0) {
            EXPECT_EQ(1, ok) << Utf8FromWide(report.message);
            EXPECT_EQ(std::vector<std::u16string>{u"a #1.txt"}, g_browseSeen.names);
        }
        size_t n = 0;
        for (const std::string& c : server.Commands()) n += c.find("fwuser") != std::string::npos;
        firewallLogons.push_back(n);
    }
    firewall = before;
    EXPECT_EQ(0u, firewallLogons[0]) << server.Log();
    EXPECT_GT(firewallLogons[1], 0u) << server.Log();
}
