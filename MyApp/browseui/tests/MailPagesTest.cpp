// The Windows Mail page over a store in the test's folder: its folders in
// the tree, each favourite once in the history box, and a store that does
// not open, answered No, leaves neither items nor a held file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "BrowseTestPump.h"
#include "browseui/MailPages.h"
#include "browseui/TargetPickerDialog.h"
#include "tasks/SideKinds.h"
#include "desktop/UiServices.h"
#include "mailstore/SyncFileSysWindowsMail.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/winuser.h"
#include "support/TempDir.h"
#include "14-browseui.h"

namespace {

// The hook is a plain function without captures, so its count lives here; the test that reads it
// sets it back to 0 first.
int g_mailQuestions = 0;
int MailPagesAnswerNo(const WCHAR*, const WCHAR*, UINT flags)
{
    // MB_YESNO is a bit of the box type, so a plain OK box is answered as well but not counted.
    if (flags & MB_YESNO) ++g_mailQuestions;
    return IDNO;
}

// Each test gets its own folder and frame window. The tests point the mail store at that folder
// through an environment variable before they open a page, and TearDown takes the variable away
// again.
struct MailPageFixture : testing::Test {
    TempDir dir;
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    void SetUp() override
    {
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 700, 600}, nullptr, 0));
    }
    void TearDown() override
    {
        frame->DestroyWindow();
        ::unsetenv("TARVENIX_WINDOWS_MAIL_DIR");
        // The hook holds for the whole process. Removed here, it is gone even after a test that
        // ended early at an ASSERT, and later tests get no silent No.
        SetMessageBoxHook(nullptr);
    }
    void Open(CDlgBrowse_Base& page)
    {
        ASSERT_TRUE(page.CreatePage(frame->m_hWnd));
        ::MoveWindow(page.m_hWnd, 0, 0, 600, 500, TRUE);
        page.LoadSettings(u"\\", CVykPropertyBag());
        ::ShowWindow(page.m_hWnd, SW_SHOW);
    }
    // The texts the items show.
    static std::set<std::u16string> Children(CFileTree_FileSys& tree, HTREEITEM parent)
    {
        // Asks the control for the label instead of reading the item record's name, since a
        // folder's title can differ from the name it is stored under. A set holds each text once,
        // so count() is 0 or 1 even if two items share a label.
        std::set<std::u16string> names;
        for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c)) {
            WCHAR text[260] = {};
            TVITEMW item{};
            item.mask = TVIF_TEXT;
            item.hItem = c;
            item.pszText = text;
            item.cchTextMax = 260;
            tree.GetItem(&item);
            names.insert(text);
        }
        return names;
    }
};

}   // namespace

TEST_F(MailPageFixture, StoreFoldersShowAndEachFavouriteOnce)
{
    ::setenv("TARVENIX_WINDOWS_MAIL_DIR", dir.Join("Maildir").c_str(), 1);
    {
        // The store is used on its own first, to put a folder on disk, and is disconnected and
        // gone before the page opens the same directory.
        CSyncFileSysWindowsMail store;
        ASSERT_TRUE(store.LoadSettings(nullptr));
        ASSERT_EQ(0u, store.MakeFolder(u"\\Projects 100% #1"));
        store.Disconnect();
    }
    CVykPropertyBags favourites;
    CVykPropertyBag none;
    favourites.SetBag("\\Projects 100% #1", &none);
    favourites.SetBag("\\Inbox", &none);
    // A list written by hand may name one folder twice.
    auto* twice = new CVykPropertyBagWithName;
    // Goes straight into the entries, so the list holds three entries with only two different
    // names.
    twice->SetName("\\Inbox");
    twice->bag = new CVykPropertyBag;
    favourites.entries.Add(twice);
    CDlgBrowse_WMail page(nullptr);
    // Handed over before Open, so that the list is in place when LoadSettings runs.
    page.SetFavourites(&favourites);
    Open(page);
    // Three entries, Inbox twice: the box must show two.
    EXPECT_EQ(2, SendDlgItemMessageW(page.m_hWnd, IDC_BROWSE_PATH, CB_GETCOUNT, 0, 0));
    CFileTree_FileSys& tree = page.Tree();
    // The folders arrive while messages are pumped, so the tree is polled; on a timeout the
    // message lists the labels that did appear.
    ASSERT_TRUE(PumpUntil([&] { return Children(tree, tree.RootItem()).count(u"Projects 100% #1") == 1; }))
        << "shown by its title" 
        << [&] { std::string all; for (auto& n : Children(tree, tree.RootItem())) all += Utf8FromWide(n) + "|"; return all; }();
    EXPECT_NE(nullptr, page.HeldFileSys());
    page.DestroyWindow();
}

TEST_F(MailPageFixture, AStoreThatDoesNotOpenAnsweredNoLeavesNothingHeld)
{
    // An empty plain file stands where the path needs a directory, so "file/Maildir" can neither
    // be opened nor created below it.
    ASSERT_EQ(0, std::system((": > '" + dir.Join("file") + "'").c_str()));
    ::setenv("TARVENIX_WINDOWS_MAIL_DIR", dir.Join("file/Maildir").c_str(), 1);
    // Must be set before Open, as the question may come up as soon as the page loads.
    SetMessageBoxHook(MailPagesAnswerNo);
    g_mailQuestions = 0;
    CDlgBrowse_WMail page(nullptr);
    Open(page);
    ASSERT_TRUE(PumpUntil([&] { return g_mailQuestions == 1; }));
    // The condition is never true, so this pumps for the whole time given and its result is
    // ignored. A second question or late items would turn up before the checks below.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(nullptr, page.Tree().GetRootItem()) << "no items";
    EXPECT_EQ(nullptr, page.HeldFileSys());
    EXPECT_EQ(1, g_mailQuestions) << "asked once";
    page.DestroyWindow();
}

// Chosen from the kinds list by keys, each of these pages leaves the focus
// there.
TEST_F(MailPageFixture, ChoosingTheseKindsKeepsTheFocusInTheKinds)
{
    // Every pass builds a new window that starts on SIDE_LOCAL, so that choosing the kind is a
    // real change of page each time.
    for (DWORD kind : {SIDE_WINDOWS_MAIL, SIDE_ZIP, SIDE_SHARE}) {
        SCOPED_TRACE(kind);
        ::setenv("TARVENIX_WINDOWS_MAIL_DIR", dir.Join("Maildir").c_str(), 1);
        setenv("TARVENIX_USER_DATA_DIR", dir.Join("data").c_str(), 1);
        CDlgBrowseFolderAllWindow w(nullptr, 0x3EFFFF, SIDE_LOCAL, WideFromUtf8(dir.Path()), CVykPropertyBag());
        ASSERT_TRUE(w.Create(IDD_BROWSE_FOLDER_ALL, nullptr));
        ::ShowWindow(w.m_hWnd, SW_SHOW);
        ::SetFocus(w.Kinds().m_hWnd);
        // Clears the old selection first, so that the row chosen below is the only selected one.
        for (int i = 0; i < w.Kinds().GetItemCount(); ++i) w.Kinds().SetItemState(i, 0, LVIS_SELECTED);
        int row = -1;
        // The row is looked up by the kind kept as its item data, not by a fixed position in the
        // list.
        for (int i = 0; i < w.Kinds().GetItemCount(); ++i)
            if (w.Kinds().GetItemData(i) == kind) row = i;
        w.Kinds().SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        // Makes sure that the page was really switched before the focus is judged; otherwise the
        // check would pass without testing anything.
        auto* page = dynamic_cast<CDlgBrowse_FileSys*>(w.Page());
        ASSERT_NE(nullptr, page);
        ASSERT_EQ(static_cast<DWORD>(kind), w.CurrentKind());
        // Pumps for the full time, so that a page which takes the focus late, by a posted message
        // or a timer, is caught too.
        PumpUntil([] { return false; }, 300);
        EXPECT_EQ(w.Kinds().m_hWnd, ::GetFocus());
        w.OnCancel();
        w.DestroyWindow();
    }
    unsetenv("TARVENIX_USER_DATA_DIR");
}
