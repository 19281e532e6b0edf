// The metadata rules of the editor, and the object-storage pages over
// real servers on 127.0.0.1: the S3 page on s3rver (the buckets boto3
// lists, an unknown key told in Status, the path and result rules, older
// settings, a host that is not found refused while the window lives on)
// and the Azure page on azurite.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "BrowseTestPump.h"
#include "browseui/CloudMetaData.h"
#include "browseui/ObjectStorePages.h"
#include "desktop/UiServices.h"
#include "foundation/XmlOut.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/winuser.h"
#include "support/AzuriteServer.h"
#include "support/S3rverServer.h"
#include "support/ToolRun.h"
#include "14-browseui.h"

namespace {

TEST(CloudMetadata, LinesAreStoredNormalisedOrTheFaultIsMarked)
{
    // The first '=' or ':' ends the name and is stored as ':', so "a=b:c=d" becomes "a:b:c=d" and
    // later separators belong to the value. Blank lines, leading spaces and the space after the
    // separator are dropped, while a leading tab, a trailing space and a final line break are
    // kept.
    struct Case {
        const char16_t* typed;
        bool ok;
        const char16_t* result;   // stored text, or the box's text
        // Where the user has to type, counted in the returned text. "a:1\r\n" is 5 characters and
        // "k:" 2 more, so the caret is 7, just before the inserted "value". For "noseparator" it
        // is 5 + 11 = 16, before the added colon.
        size_t caret;
    } cases[] = {
        {u"Cache-Control: max-age=604800, public", true, u"Cache-Control:max-age=604800, public", 0},
        {u"a=b:c=d\r\n", true, u"a:b:c=d\r\n", 0},
        {u"\r\n  a:1\r\n\r\n   \r\nb: 2", true, u"a:1\r\nb:2", 0},
        {u"\tx:y ", true, u"\tx:y ", 0},
        {u" \r\n \n", true, u"", 0},
        {u"", true, u"", 0},
        {u"=v", false, u"name=v", 0},
        {u"a:1\r\nk:", false, u"a:1\r\nk:value", 7},
        {u"k:\r\nb:2", false, u"k:value\r\nb:2", 2},
        {u"a:1\r\nnoseparator", false, u"a:1\r\nnoseparator:", 16},
        {u"first\r\nb:2", false, u"first:\r\nb:2", 5},
    };
    for (const Case& c : cases) {
        const tagCLOUD_METADATA_CHECK r = CheckCloudMetadata(c.typed);
        EXPECT_EQ(c.ok, r.ok) << Utf8FromWide(c.typed);
        EXPECT_EQ(std::u16string(c.result), r.text) << Utf8FromWide(c.typed);
        // The caret has a meaning only for a refused text, so it is not compared for accepted
        // rows.
        if (!c.ok) EXPECT_EQ(c.caret, r.caret) << Utf8FromWide(c.typed);
    }
}

std::string S3Python(const std::string& script)
{
    std::string out;
    // The script goes in on standard input, so its quotes need no shell escaping. The exit code is
    // not looked at; scripts that must succeed print "ok" as their last step and the caller
    // compares that.
    RunToolWithInput("python3 -", script, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Only line breaks were cut: a trailing space stays, because the lists compared with
    // Children() end in one.
    return out;
}

std::vector<std::u16string> g_boxes;
int RecordBox(const WCHAR* text, const WCHAR*, UINT)
{
    g_boxes.emplace_back(text ? text : u"");
    return IDOK;
}

// The page is held by pointer because each test brings its own kind. Boxes are recorded and
// answered OK, so that a refusal can't block the test and its text can be checked.
struct CloudPageFixture : testing::Test {
    CFrameWnd* frame = new CFrameWnd;
    std::unique_ptr<CDlgBrowse_Cloud> page;

    void SetUp() override
    {
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 800, 700}, nullptr, 0));
        g_boxes.clear();
        SetMessageBoxHook(&RecordBox);
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        // The page's window goes before its object, and both before the frame that is its parent.
        // The handle is null if the page was never created or has been closed already.
        if (page && page->m_hWnd) page->DestroyWindow();
        page.reset();
        frame->DestroyWindow();
    }
    // Takes ownership of the page passed in.
    void Open(CDlgBrowse_Cloud* made, const CVykPropertyBag& settings, const std::u16string& root = u"/")
    {
        page.reset(made);
        ASSERT_TRUE(page->CreatePage(frame->m_hWnd));
        ::MoveWindow(page->m_hWnd, 0, 0, 700, 600, TRUE);
        page->LoadSettings(root, settings);
        ::ShowWindow(page->m_hWnd, SW_SHOW);
    }
    void Type(int id, const std::u16string& text) { SetDlgItemTextW(page->m_hWnd, id, text.c_str()); }
    // CB_SETCURSEL sends no CBN_SELCHANGE by itself, so the notification a user's choice would
    // cause is sent by hand; without it the page would not react to the new entry.
    void Choose(int id, int index)
    {
        ::SendDlgItemMessageW(page->m_hWnd, id, CB_SETCURSEL, index, 0);
        ::SendMessageW(page->m_hWnd, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(::GetDlgItem(page->m_hWnd, id)));
    }
    std::u16string Shown(int id)
    {
        WCHAR text[512] = {};
        GetDlgItemTextW(page->m_hWnd, id, text, 512);
        return text;
    }
    // "(none)" tells a key that is not there from one that holds an empty text. Numbers are read
    // as text too, so a stored 0 comes back as "0".
    std::string Stored(const char* key)
    {
        CVykPropertyBag bag = page->SettingsCopy();
        const WCHAR* v = bag.GetString(key);
        return v ? Utf8FromWide(v) : "(none)";
    }
    // Names under an item once it is listed ("" while not; a folder is
    // marked listed when its listing is asked for, so only names or an
    // error tell that it came).
    std::string Children(HTREEITEM item)
    {
        CFileTree_FileSys& tree = page->Tree();
        CFileTree_Item* r = tree.GetItemRecord(item);
        // An empty folder gives "" as well, so waiting for a non-empty result works only where
        // names or an error are expected.
        if (!r || !r->child || !r->child->loaded) return "";
        if (!r->status.empty()) return "error " + Utf8FromWide(r->status);
        std::string names;
        // Every name is followed by a space, the last one too; the expected lists from Python are
        // printed the same way.
        for (int i = 0; i < r->child->Count(); ++i) names += Utf8FromWide(r->child->At(i)->name) + " ";
        return names;
    }
    // Writes out the whole bag, so a search for a secret covers every stored value and not just
    // the one key.
    std::string XmlOf(const CVykPropertyBag& bag)
    {
        CXmlOut out;
        bag.WriteXml(&out, 0);
        return std::string(reinterpret_cast<const char*>(out.buffer.Data()), out.buffer.Size());
    }
};

}   // namespace

TEST_F(CloudPageFixture, S3PageOnACustomServerListsWhatBoto3ListsAndTellsAnUnknownKey)
{
    S3rverServer server(S3rverServer::Options{false, {}, {}});
    ASSERT_EQ("", server.Error());
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(server.Port());
    // The shared head of both scripts. boto3 is a second client on the same server, so the
    // expected list does not come from the code under test.
    const std::string boto = "import boto3\ns3 = boto3.client('s3', endpoint_url='" + endpoint +
                             "', aws_access_key_id='S3RVER', aws_secret_access_key='S3RVER', region_name='us-east-1')\n";
    // The key ending in '/' is an empty object standing for a folder, and f.txt lies below it. The
    // bucket's top level must therefore show one entry, not two.
    ASSERT_EQ("ok", S3Python(boto + "for b in ('tvx-one', 'tvx-two'): s3.create_bucket(Bucket=b)\n"
                                    "s3.put_object(Bucket='tvx-one', Key='inner #1/', Body=b'')\n"
                                    "s3.put_object(Bucket='tvx-one', Key='inner #1/f.txt', Body=b'x')\nprint('ok')\n"));
    const std::string buckets = S3Python(boto + "print(' '.join(b['Name'] for b in s3.list_buckets()['Buckets']) + ' ')");

    Open(new CDlgBrowse_AmazonS3(nullptr), CVykPropertyBag());
    // Nothing stored: Amazon S3 with its host, the box disabled, the first
    // region and the standard class.
    EXPECT_EQ(u"Amazon S3", Shown(IDC_S3_SERVER));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(page->m_hWnd, IDC_S3_HOST)));
    EXPECT_EQ(u"Standard", Shown(IDC_S3_CLASS));
    int services = static_cast<int>(::SendDlgItemMessageW(page->m_hWnd, IDC_S3_SERVER, CB_GETCOUNT, 0, 0));
    ASSERT_EQ(11, services);
    // The last entry is the one for a server of one's own: choosing it opens the host box.
    Choose(IDC_S3_SERVER, services - 1);
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(page->m_hWnd, IDC_S3_HOST)));
    Type(IDC_S3_HOST, WideFromUtf8(endpoint));
    Type(IDC_S3_KEY, u"S3RVER");
    Type(IDC_S3_SECRET, u"S3RVER");
    Type(IDC_BROWSE_PATH, u"/");
    ASSERT_EQ(1, page->Apply());
    CFileTree_FileSys& tree = page->Tree();
    ASSERT_TRUE(PumpUntil([&] { return !Children(tree.RootItem()).empty(); })) << Utf8FromWide(u"");
    // Compared as text, so the order of the buckets counts as well as their names.
    EXPECT_EQ(buckets, Children(tree.RootItem()));
    EXPECT_EQ("0", Stored("bUseHttps"));
    EXPECT_EQ("127.0.0.1:" + std::to_string(server.Port()), Stored("Server"));
    // A folder of a bucket, as boto3 lists it.
    HTREEITEM one = tree.FindChildItem(tree.RootItem(), u"tvx-one");
    ASSERT_NE(nullptr, one);
    tree.Expand(one, TVE_EXPAND);
    ASSERT_TRUE(PumpUntil([&] { return !Children(one).empty(); }));
    EXPECT_EQ("inner #1 ", Children(one));

    // A key the server does not know: the root's listing tells the
    // server's refusal, and the secret is in no stored text.
    Type(IDC_S3_KEY, u"NOT-MY-KEY");
    // A text that occurs nowhere else, so finding any part of it in the saved XML can only mean
    // that the secret leaked.
    Type(IDC_S3_SECRET, u"Wrong-Secret-4711");
    // Apply still returns 1, as the settings are well formed; the wrong key shows only when the
    // server answers the listing.
    ASSERT_EQ(1, page->Apply());
    // The list from the good key may still stand in the tree, so the wait is for the root's status
    // and not for its children.
    ASSERT_TRUE(PumpUntil([&] {
        CFileTree_Item* r = tree.GetItemRecord(tree.RootItem());
        return r && !r->status.empty();
    })) << Children(tree.RootItem()) << Utf8FromWide(page->MessageList().GetCount() ? page->MessageList().GetMessageText(page->MessageList().GetCount() - 1) : u"");
    EXPECT_NE(std::u16string::npos, tree.GetItemRecord(tree.RootItem())->status.find(u"Access Key Id"))
        << Utf8FromWide(tree.GetItemRecord(tree.RootItem())->status);
    std::u16string root;
    CVykPropertyBag saved;
    ASSERT_EQ(1, page->SaveSettings(root, saved, 1));
    EXPECT_EQ(std::string::npos, XmlOf(saved).find("Wrong-Secret")) << XmlOf(saved);
    EXPECT_EQ(std::string::npos, XmlOf(saved).find("4711"));
}

TEST_F(CloudPageFixture, S3PathResultAndOlderSettingsRules)
{
    CVykPropertyBag old;
    // Older settings hold region and class as list positions. Class 1 must select "Infrequent
    // Access (IA)" and end up stored as STANDARD_IA.
    old.SetInt("iRegion", 0);
    old.SetInt("iStorageClass", 1);
    old.SetString("strAccessKeyID", u"AKIDOLD");
    old.SetProtectedString("strScretAccessKeyID", u"secret-one");
    Open(new CDlgBrowse_AmazonS3(nullptr), old);
    EXPECT_EQ(u"Infrequent Access (IA)", Shown(IDC_S3_CLASS));
    EXPECT_EQ(0, ::SendDlgItemMessageW(page->m_hWnd, IDC_S3_REGION, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(u"secret-one", Shown(IDC_S3_SECRET));

    struct Step {
        const char16_t* path;
        int region;             // entry, or -1 for typed text
        const char16_t* key;
        const char16_t* secret;
        // What ReadPageSettings returns: 1 when nothing changed, 2 when some setting did, 3 when
        // the access key is another one.
        int result;
        const char* stored;
    } steps[] = {
        {u"\\MyBucket\\Folder", 0, u"AKIDOLD", u"secret-one", 2, "/MyBucket/Folder/"},   // Region and class written
        {u"\\MyBucket\\Folder", 0, u"AKIDOLD", u"secret-one", 1, "/MyBucket/Folder/"},
        {u"\\MyBucket\\Folder", 3, u"AKIDOLD", u"secret-one", 2, "/mybucket/Folder/"},
        {u"a//b", 3, u"AKIDOLD", u"secret-two", 2, "a/b/"},
        {u"", 3, u"AKIDNEW", u"secret-two", 3, "/"},
        {u"/My/x", -1, u"AKIDNEW", u"secret-two", 2, "/my/x/"},
    };
    // The steps share one page and run in order, as each result depends on what the step before it
    // stored. The second repeats the first and gives 1. The third changes only the region from
    // entry 0 to 3, and the bucket becomes lower case while the folder keeps its capitals.
    for (const Step& s : steps) {
        Type(IDC_BROWSE_PATH, s.path);
        if (s.region >= 0) ::SendDlgItemMessageW(page->m_hWnd, IDC_S3_REGION, CB_SETCURSEL, s.region, 0);
        else {
            ::SendDlgItemMessageW(page->m_hWnd, IDC_S3_REGION, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
            // Typed only after the selection was cleared, so the box holds free text with no entry
            // chosen and the text itself is stored as the region.
            Type(IDC_S3_REGION, u"my-own-region");
        }
        Type(IDC_S3_KEY, s.key);
        Type(IDC_S3_SECRET, s.secret);
        EXPECT_EQ(s.result, page->ReadPageSettings()) << Utf8FromWide(s.path);
        EXPECT_EQ(s.stored, Stored("strRootDir"));
    }
    EXPECT_EQ("my-own-region", Stored("Region"));
    EXPECT_EQ("STANDARD_IA", Stored("StorageClass"));
    // Once the new keys are written the old positions must be gone, or the two could contradict
    // each other.
    EXPECT_EQ("(none)", Stored("iRegion"));
    EXPECT_EQ("(none)", Stored("iStorageClass"));
}

TEST_F(CloudPageFixture, S3HostThatIsNotFoundIsRefusedWhileTheWindowKeepsWorking)
{
    CVykPropertyBag none;
    Open(new CDlgBrowse_AmazonS3(nullptr), none);
    // A slow name server that finds nothing.
    CDlgBrowse_AmazonS3::HostLookup real = CDlgBrowse_AmazonS3::Lookup();
    // Lookup() returns a reference to the function in use, so assigning to it swaps the lookup for
    // every page; the real one has to be put back afterwards.
    CDlgBrowse_AmazonS3::Lookup() = [](const std::u16string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return false;
    };
    // Static because the timer callback is a plain function pointer and its lambda can capture
    // nothing. It is zeroed separately so that a repeated run in the same process starts afresh.
    static int ticks;
    ticks = 0;
    ::SetTimer(page->m_hWnd, 77, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++ticks; });
    // Position 10 is the last of the eleven entries, the one with a host of one's own.
    Choose(IDC_S3_SERVER, 10);
    Type(IDC_S3_HOST, u"no-such-host.invalid");
    Type(IDC_S3_KEY, u"AKID");
    EXPECT_EQ(0, page->ReadPageSettings());
    ::KillTimer(page->m_hWnd, 77);
    CDlgBrowse_AmazonS3::Lookup() = real;
    // A 20 ms timer could tick about 20 times in the 400 ms lookup. More than 3 is enough to prove
    // that messages were handled, and leaves room for a busy machine.
    EXPECT_GT(ticks, 3) << "the window's timer stood still during the lookup";
    EXPECT_EQ("(none)", Stored("Server"));
    // The key itself was fine, but a refused host must keep back all the fields and not only its
    // own.
    EXPECT_EQ("(none)", Stored("strAccessKeyID"));
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_NE(std::u16string::npos, g_boxes[0].find(u"no-such-host.invalid"));
    EXPECT_EQ(::GetDlgItem(page->m_hWnd, IDC_S3_HOST), ::GetFocus());
    // The real lookup refuses it too; Amazon S3 never looks.
    EXPECT_EQ(0, page->ReadPageSettings());
    Choose(IDC_S3_SERVER, 0);
    // The key typed above was never stored, so it still counts as a new one and the result is 3.
    EXPECT_EQ(3, page->ReadPageSettings());
}

TEST_F(CloudPageFixture, AzurePageListsTheContainersOfAzurite)
{
    AzuriteServer server;
    ASSERT_EQ("", server.Error());
    int rc = 1;
    server.Python("for c in ('tvx-alpha', 'tvx-beta'): service.create_container(c)\nprint('ok')\n", &rc);
    ASSERT_EQ(0, rc);
    // Printed with a space after each name to match Children().
    std::string listed = server.Python("print(' '.join(c.name for c in service.list_containers()) + ' ')");
    while (!listed.empty() && listed.back() == '\n') listed.pop_back();
    CVykPropertyBag settings;
    settings.SetString("EndpointDomain", WideFromUtf8("127.0.0.1:" + std::to_string(server.Port())).c_str());
    settings.SetInt("bUseHttps", 0);
    settings.SetInt("bEmulator", 1);
    Open(new CDlgBrowse_ObjectAccount(CDlgBrowse_ObjectAccount::Azure, nullptr), settings);
    Type(IDC_OBJ_FIRST, WideFromUtf8(AzuriteServer::kAccount));
    // Not valid base64, so the page refuses it with one box before any listing is tried.
    Type(IDC_OBJ_SECOND, u"not base64 !");
    EXPECT_EQ(0, page->ReadPageSettings());
    EXPECT_EQ(1u, g_boxes.size());
    Type(IDC_OBJ_SECOND, WideFromUtf8(AzuriteServer::KeyBase64()));
    ASSERT_EQ(1, page->Apply());
    CFileTree_FileSys& tree = page->Tree();
    ASSERT_TRUE(PumpUntil([&] { return !Children(tree.RootItem()).empty(); }));
    EXPECT_EQ(listed, Children(tree.RootItem()));
    // The key's bytes stored protected, shown again as the portal's text.
    CVykPropertyBag copy = page->SettingsCopy();
    // The bag holds the key in protected form, so its base64 text must not appear in the XML.
    EXPECT_EQ(std::string::npos, XmlOf(copy).find(AzuriteServer::KeyBase64()));
    // Loads the page from its own settings, which shows that the protected bytes turn back into
    // exactly the text that was typed.
    page->LoadSettings(u"/tvx-alpha/", copy);
    EXPECT_EQ(WideFromUtf8(AzuriteServer::KeyBase64()), Shown(IDC_OBJ_SECOND));
}

TEST(CloudMetadataDialog, AFaultyLineStaysInTheBoxMarkedAndOkStoresTheNormalisedText)
{
    CFrameWnd* frame = new CFrameWnd;
    ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Page", WS_OVERLAPPEDWINDOW, RECT{0, 0, 600, 400}, nullptr, 0));
    CDlgCloudMetaData dlg(frame);
    dlg.m_metadata = u"x-kept:1";
    // Created without a modal loop, so the test can call OnOK itself and look at the window
    // between the calls.
    ASSERT_TRUE(dlg.Create(IDD_CLOUD_METADATA, frame->m_hWnd));
    WCHAR text[256] = {};
    GetDlgItemTextW(dlg.m_hWnd, IDC_CLOUD_METADATA_TEXT, text, 256);
    EXPECT_EQ(u"x-kept:1", std::u16string(text));
    SetDlgItemTextW(dlg.m_hWnd, IDC_CLOUD_METADATA_TEXT, u"Cache-Control: max-age=60\r\n=oops");
    dlg.OnOK();
    ASSERT_TRUE(::IsWindow(dlg.m_hWnd)) << "a faulty line ended the dialog";
    GetDlgItemTextW(dlg.m_hWnd, IDC_CLOUD_METADATA_TEXT, text, 256);
    // Only the faulty line is completed, with "name" before its '='. The good line keeps the space
    // after its colon, as normalising waits until the whole text is accepted.
    EXPECT_EQ(u"Cache-Control: max-age=60\r\nname=oops", std::u16string(text));
    // A refused OK leaves the caller's text as it was.
    EXPECT_EQ(u"x-kept:1", dlg.m_metadata);
    // "name=oops" is now a valid line, so the same OK goes through and both lines are stored
    // normalised.
    dlg.OnOK();
    EXPECT_EQ(u"Cache-Control:max-age=60\r\nname:oops", dlg.m_metadata);
    // An accepted OK may already have closed the window.
    if (::IsWindow(dlg.m_hWnd)) dlg.DestroyWindow();
    frame->DestroyWindow();
}
