// The base of the remote pages over a stand-in remote file system (a local
// folder that talks like a server): its protocol lines reach the message
// list with secrets masked, new folders are named after those present,
// a refused rename keeps the label, and closing during a listing that
// ignores Abort returns in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <string>
#include <thread>

#include "BrowseTestPump.h"
#include "browseui/BrowsePages.h"
#include "browseui/MessageMask.h"
#include "filesys/SyncFileSysBasic.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "support/TempDir.h"
#include "14-browseui.h"

namespace {

// Drives a browse page in a live window over CStandInRemote and checks what shows in its message
// list, tree and header. PageFixture makes the frame, the file system and the page; Open creates
// the page's window and then loads its settings, and the fixture's tests wait with PumpUntil until
// log lines or a listing have arrived. The test's thread and the loader share the file system, so
// a held listing waits on a mutex and condition, and the counters are atomic. MaskProtocolSecrets
// is also tested directly, without a window.
void Pump()
{
    PumpUntil([] { return true; });
}

// Linux keeps one directory under /proc/self/task per thread; skipping names that start with a dot
// leaves out "." and "..". If the folder can't be opened the count is 0.
int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// A server stand-in over a local folder: says hello with secrets in its
// lines, refuses renames, and can hold a listing, deaf to Abort.
struct CStandInRemote : CSyncFileSysBasic {
    std::mutex lock;
    std::condition_variable released;
    bool hold = false;
    // Listings that have reached the hold. The closing test waits for this, so it closes the page
    // in the middle of a listing and not before one.
    std::atomic<int> holding{0};
    std::atomic<int> made{0};

    int LoadSettings(CVykPropertyBag* settings) override
    {
        // The base gets an empty bag, so nothing in the caller's settings reaches it; iRefuse is
        // the one key looked at here.
        CVykPropertyBag none;
        if (!CSyncFileSysBasic::LoadSettings(&none)) return 0;
        if (settings && settings->GetInt("iRefuse")) return 0;
        NotifyLog(2, u"pass s3cret-one");
        NotifyLog(1, u"PASS s3cret-two");
        NotifyLog(1, u"AUTH PLAIN AHVzZXIAczNjcmV0LXRocmVl");
        NotifyLog(1, u"> GET / HTTP/1.1 Authorization: Basic czNjcmV0LWZvdXI=");
        NotifyLog(1, u"230 Logged in");
        return 1;
    }
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override
    {
        std::unique_lock<std::mutex> g(lock);
        if (hold) {
            // Counted under the lock and before the wait: once a test sees 1, this listing can't
            // go on until Let has run.
            ++holding;
            released.wait(g, [this] { return !hold; });
        }
        // The base lists without the lock, so a slow folder doesn't keep Let waiting.
        g.unlock();
        return CSyncFileSysBasic::ListFolder(path, list, capacity, depth, reserved, flags);
    }
    // A cloud drive's type: its failed rename still keeps the old label.
    DWORD GetFileSysType() override { return 0x800; }
    DWORD RenameFile(const WCHAR*, const WCHAR*) override { return 5; }
    DWORD MakeFolder(const WCHAR* path) override
    {
        ++made;
        return CSyncFileSysBasic::MakeFolder(path);
    }
    // Clears hold under the lock the listing checks it with; otherwise the wake-up could fall
    // between that check and the sleep and be lost. With nothing held it just clears the flag.
    void Let()
    {
        std::lock_guard<std::mutex> g(lock);
        hold = false;
        released.notify_all();
    }
};

struct CStandInPage : CDlgBrowse_NET {
    CStandInRemote* remote;
    explicit CStandInPage(CStandInRemote* r) : CDlgBrowse_NET(IDD_BROWSE_FILESYS, nullptr), remote(r) {}
    CSyncFileSys* NewFileSys() override
    {
        // The page gets its own reference beside the one the fixture has from new, so a test can
        // still call Let after the page is gone.
        remote->AddRef();
        return remote;
    }
    std::u16string TreeRoot() const override { return m_rootPath; }
};

struct PageFixture : testing::Test {
    TempDir dir;
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    CStandInRemote* remote = new CStandInRemote;
    std::unique_ptr<CStandInPage> page;
    std::u16string root;

    void SetUp() override
    {
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 700, 600}, nullptr, 0));
        root = WideFromUtf8(dir.Path());
        page = std::make_unique<CStandInPage>(remote);
    }
    void TearDown() override
    {
        // Let comes first, so a test that stopped early with a listing held doesn't leave the
        // loader waiting. The page's window goes before the page object, and the fixture's own
        // reference is given up last.
        remote->Let();
        if (page && page->m_hWnd) page->DestroyWindow();
        page.reset();
        frame->DestroyWindow();
        remote->Release();
    }
    void Open(const CVykPropertyBag& settings = CVykPropertyBag())
    {
        ASSERT_TRUE(page->CreatePage(frame->m_hWnd));
        ::MoveWindow(page->m_hWnd, 0, 0, 600, 500, TRUE);
        page->LoadSettings(root, settings);
        ::ShowWindow(page->m_hWnd, SW_SHOW);
    }
    std::u16string Lines()
    {
        std::u16string all;
        for (int i = 0; i < page->MessageList().GetCount(); ++i)
            all += std::u16string(page->MessageList().GetMessageText(i)) + u"\n";
        return all;
    }
    // True once the item's record has a child record marked loaded. Either pointer may still be
    // null while the listing is on its way, hence the order of the checks.
    bool Listed(HTREEITEM item)
    {
        CFileTree_Item* r = page->Tree().GetItemRecord(item);
        return r && r->child && r->child->loaded;
    }
};

}   // namespace

// PASS is masked at levels 0, 1 and 2 and comes out in capitals with leading blanks kept, while
// AUTH and authorization lines keep their spelling up to the mask. PASS must be a whole word, so
// "PASSIVE mode on" is left alone, as is "AUTH TLS", where no data follows the mechanism.
TEST(MessageMask, SecretsOfEveryLevelAreMasked)
{
    struct Case {
        int level;
        const char16_t* line;
        const char16_t* shown;
    } cases[] = {
        {2, u"pass x", u"PASS *****"},
        {1, u"PASS anything at all", u"PASS *****"},
        {0, u"  Pass x", u"  PASS *****"},
        {1, u"AUTH PLAIN AHVzZXIAcGFzcw==", u"AUTH PLAIN *****"},
        {2, u"auth plain AHVzZXIAcGFzcw==", u"auth plain *****"},
        {1, u"Proxy-Authorization: Basic dTpw", u"Proxy-Authorization: *****"},
        {1, u"authorization: Bearer abc.def", u"authorization: *****"},
        {1, u"AUTH XOAUTH2 dXNlcj1hAWF1dGg9QmVhcmVyIHQBAQ==", u"AUTH XOAUTH2 *****"},
        {1, u"AUTH LOGIN dXNlcg==", u"AUTH LOGIN *****"},
        {1, u"AUTH TLS", u"AUTH TLS"},
        {2, u"PASSIVE mode on", u"PASSIVE mode on"},
        {1, u"230 User logged in", u"230 User logged in"},
        {1, u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.shown), MaskProtocolSecrets(c.level, c.line)) << Utf8FromWide(c.line);
    EXPECT_EQ(u"", MaskProtocolSecrets(1, nullptr));
}

TEST_F(PageFixture, ProtocolLinesShowWithoutSecretsAndNewFoldersAreNamedAfterThoseThere)
{
    ASSERT_EQ(0, std::system(("mkdir '" + dir.Path() + "/newfolder' '" + dir.Path() + "/newfolder1'").c_str()));
    Open();
    ASSERT_TRUE(PumpUntil([&] { return page->MessageList().GetCount() >= 5; })) << Utf8FromWide(Lines());
    const std::u16string lines = Lines();
    // Fragments are looked for, so a secret masked only in part fails too. The last one occurs in
    // both the AUTH PLAIN and the Basic line.
    for (const char16_t* secret : {u"s3cret", u"AHVzZXIA", u"czNjcmV0"})
        EXPECT_EQ(std::u16string::npos, lines.find(secret)) << Utf8FromWide(lines);
    EXPECT_NE(std::u16string::npos, lines.find(u"230 Logged in")) << Utf8FromWide(lines);
    EXPECT_NE(std::u16string::npos, lines.find(u"PASS *****")) << Utf8FromWide(lines);

    CFileTree_FileSys& tree = page->Tree();
    HTREEITEM top = tree.RootItem();
    ASSERT_TRUE(PumpUntil([&] { return Listed(top) && tree.FindChildItem(top, u"newfolder1"); }));
    tree.SelectItem(top);
    // With newfolder and newfolder1 taken, the next free name is newfolder2. So far it exists in
    // the tree alone: made is still 0 below, after the name was cancelled.
    ASSERT_EQ(1, page->NewFolder());
    HTREEITEM made = tree.FindChildItem(top, u"newfolder2");
    ASSERT_NE(nullptr, made) << "beside newfolder and newfolder1";
    // Cancelling the name makes nothing and takes the item away.
    NMTVDISPINFOW end{};
    end.hdr.hwndFrom = tree.m_hWnd;
    end.hdr.idFrom = IDC_BROWSE_TREE;
    end.hdr.code = TVN_ENDLABELEDITW;
    end.item.hItem = made;
    end.item.pszText = nullptr;
    LRESULT result = 0;
    page->OnNotify(IDC_BROWSE_TREE, reinterpret_cast<LPARAM>(&end), &result);
    EXPECT_EQ(nullptr, tree.FindChildItem(top, u"newfolder2"));
    EXPECT_EQ(0, remote->made.load());

    // The server refuses a rename: the item keeps its name.
    HTREEITEM first = tree.FindChildItem(top, u"newfolder");
    ASSERT_NE(nullptr, first);
    NMTVDISPINFOW begin{};
    begin.hdr = end.hdr;
    begin.hdr.code = TVN_BEGINLABELEDITW;
    begin.item.hItem = first;
    page->OnNotify(IDC_BROWSE_TREE, reinterpret_cast<LPARAM>(&begin), &result);
    end.item.hItem = first;
    WCHAR renamed[] = u"renamed";
    end.item.pszText = renamed;
    // Starts at 1, the answer that accepts a label, so the 0 expected below must have been written
    // by the handler.
    result = 1;
    page->OnNotify(IDC_BROWSE_TREE, reinterpret_cast<LPARAM>(&end), &result);
    EXPECT_EQ(0, result) << "the label is refused";
    EXPECT_EQ(u"newfolder", tree.GetItemRecord(first)->name);
}

TEST_F(PageFixture, RefusedSettingsAreToldAndNothingIsListed)
{
    CVykPropertyBag refuse;
    refuse.SetInt("iRefuse", 1);
    Open(refuse);
    ASSERT_TRUE(PumpUntil([&] { return page->MessageList().GetCount() >= 1; }));
    EXPECT_NE(std::u16string::npos, Lines().find(u"refused")) << Utf8FromWide(Lines());
    EXPECT_EQ(nullptr, page->Tree().GetChildItem(page->Tree().RootItem()));
}

TEST_F(PageFixture, ClosingDuringAListingThatIgnoresAbortReturnsInTime)
{
    remote->hold = true;
    Open();
    ASSERT_TRUE(PumpUntil([&] { return remote->holding.load() > 0; }));
    const int during = ThreadCount();   // the loader's among them
    const auto start = std::chrono::steady_clock::now();
    page->DestroyWindow();
    page.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // The time covers both the window's end and the page's destructor. The listing is still held
    // throughout, so a close that waited for the loader to finish would hang here.
    EXPECT_LT(took, std::chrono::seconds(8));
    // The loader ends once the listing does, with the file system still
    // alive through its own reference.
    remote->Let();
    EXPECT_TRUE(PumpUntil([&] { return ThreadCount() < during; })) << ThreadCount() << " threads, " << during;
}

// "Less" hides the settings area and then a shorter page has room for the
// message list: over 120 pixels below the tree's top with the settings
// shown, over 50 without.
TEST_F(PageFixture, TheMessageListNeedsLessRoomWithTheSettingsHidden)
{
    Open();
    ::ShowWindow(frame->m_hWnd, SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] { return page->MessageList().GetCount() >= 5; }));
    RECT t{};
    ::GetWindowRect(page->Tree().m_hWnd, &t);
    // In page coordinates the page ends 90 pixels below the tree's top: short of the 120 needed
    // with the settings shown, more than the 50 needed without, so the button alone decides
    // whether the list shows.
    POINT top{t.left, t.top};
    ::ScreenToClient(page->m_hWnd, &top);
    ::MoveWindow(page->m_hWnd, 0, 0, 600, top.y + 90, TRUE);
    Pump();
    // IsWindowVisible is also false inside a hidden parent, so without showing the frame first
    // this check would pass for the wrong reason.
    EXPECT_FALSE(::IsWindowVisible(page->MessageList().m_hWnd)) << "90 pixels, the settings shown";
    const HWND more = ::GetDlgItem(page->m_hWnd, IDC_BROWSE_MORE);
    WCHAR caption[16] = {};
    ::GetWindowTextW(more, caption, 16);
    EXPECT_EQ(std::u16string(u"Less"), caption);
    SendMessageW(page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_BROWSE_MORE, BN_CLICKED), reinterpret_cast<LPARAM>(more));
    ::GetWindowTextW(more, caption, 16);
    EXPECT_EQ(std::u16string(u"More"), caption);
    EXPECT_TRUE(::IsWindowVisible(page->MessageList().m_hWnd)) << "90 pixels, the settings hidden";
    RECT list{};
    ::GetWindowRect(page->MessageList().m_hWnd, &list);
    EXPECT_GT(list.top, t.top);
}

// Clicking "Name" twice sorts descending and then ascending again, the
// header's arrow following.
TEST_F(PageFixture, TheNameHeaderSortsBothWays)
{
    // The capital tells two orders apart: by character code B (66) sorts before a (97) and Beta
    // would lead, while ignoring case gives alpha, Beta, gamma.
    ASSERT_EQ(0, std::system(("mkdir '" + dir.Path() + "/alpha' '" + dir.Path() + "/Beta' '" + dir.Path() + "/gamma'")
                                 .c_str()));
    Open();
    CFileTree_FileSys& tree = page->Tree();
    HTREEITEM top = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        top = tree.RootItem();
        return top && Listed(top) && tree.FindChildItem(top, u"gamma");
    }));
    const HWND header = ::GetDlgItem(page->m_hWnd, 1001);
    ASSERT_NE(nullptr, header);
    auto order = [&] {
        std::u16string names;
        for (HTREEITEM c = tree.GetChildItem(top); c; c = tree.GetNextSiblingItem(c))
            names += tree.GetItemRecord(c)->name + u" ";
        return names;
    };
    auto arrow = [&] {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        ::SendMessageW(header, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
    };
    EXPECT_EQ(u"alpha Beta gamma ", order());
    // Ascending goes with HDF_SORTDOWN here and descending with HDF_SORTUP, a pairing the checks
    // below follow through both clicks.
    EXPECT_EQ(HDF_SORTDOWN, arrow());
    NMHEADERW click{};
    click.hdr.hwndFrom = header;
    click.hdr.idFrom = 1001;
    click.hdr.code = HDN_ITEMCLICKW;
    click.iItem = 0;
    LRESULT result = 0;
    page->OnNotify(1001, reinterpret_cast<LPARAM>(&click), &result);
    EXPECT_EQ(u"gamma Beta alpha ", order());
    EXPECT_EQ(HDF_SORTUP, arrow());
    page->OnNotify(1001, reinterpret_cast<LPARAM>(&click), &result);
    EXPECT_EQ(u"alpha Beta gamma ", order());
    EXPECT_EQ(HDF_SORTDOWN, arrow());
}
