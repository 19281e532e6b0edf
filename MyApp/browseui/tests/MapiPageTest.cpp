// The Outlook page over a profile of three stores in the test's folder:
// the stores and their folders by their titles; a wrong password is asked
// about with the store's error, and No leaves nothing held.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../../mailstore/tests/MailStoreFixture.h"
#include "BrowseTestPump.h"
#include "browseui/MailPages.h"
#include "desktop/UiServices.h"
#include "platform/afxwin.h"
#include "platform/winuser.h"

namespace {

// Empty means that no Yes/No question has come up yet; the wrong password test clears it and then
// waits for it to fill.
std::u16string g_mapiQuestion;
int MapiPageAnswerNo(const WCHAR* text, const WCHAR*, UINT flags)
{
    if (flags & MB_YESNO) g_mapiQuestion = text ? text : u"";
    return IDNO;
}

// Collects the labels as the control shows them, not the records' names, because the tests here
// tell titles from stored names.
std::set<std::u16string> MapiShown(CFileTree_FileSys& tree, HTREEITEM parent)
{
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

// The mail store environment is a member, so it is destroyed only after TearDown has closed the
// frame.
struct MapiPageFixture : testing::Test {
    MailStoreEnvironment env;
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    void SetUp() override
    {
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 700, 600}, nullptr, 0));
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        frame->DestroyWindow();
    }
    // The password is the one thing the tests vary; the user is the same for both. It goes in as a
    // protected string, the form in which the page's settings hold it.
    void Open(CDlgBrowse_Base& page, const char16_t* password)
    {
        CVykPropertyBag bag;
        bag.SetString("szUser", u"Test");
        bag.SetProtectedString("szPassword", password);
        ASSERT_TRUE(page.CreatePage(frame->m_hWnd));
        ::MoveWindow(page.m_hWnd, 0, 0, 600, 500, TRUE);
        page.LoadSettings(u"\\", bag);
        ::ShowWindow(page.m_hWnd, SW_SHOW);
    }
};

}   // namespace

TEST_F(MapiPageFixture, StoresAndFoldersShowByTitle)
{
    CDlgBrowse_MAPI page(nullptr);
    Open(page, u"secret");
    CFileTree_FileSys& tree = page.Tree();
    // Compared as a whole set, so a missing store fails the wait and so does one too many.
    const std::set<std::u16string> stores{u"@DefStore", u"Archive", u"Archive Folders"};
    // The root is tested first, so the children are not asked for while there is no root item.
    ASSERT_TRUE(PumpUntil([&] { return tree.RootItem() && MapiShown(tree, tree.RootItem()) == stores; }));
    const HTREEITEM store = tree.FindChildItem(tree.RootItem(), u"@DefStore");
    // A store's folders are waited for only after it is expanded. Calendar showing up is taken as
    // the sign that the listing has come, and the two checks after it then look only once.
    tree.Expand(store, TVE_EXPAND);
    ASSERT_TRUE(PumpUntil([&] { return MapiShown(tree, store).count(u"Calendar") == 1; }));
    EXPECT_EQ(1u, MapiShown(tree, store).count(u"Contacts"));
    // The folder appears as "Contacts", and its longer stored name must not be shown beside it.
    EXPECT_EQ(0u, MapiShown(tree, store).count(u"@Contacts@Contacts")) << "the stored name";
    page.DestroyWindow();
}

TEST_F(MapiPageFixture, AWrongPasswordIsAskedAboutAndNoLeavesNothingHeld)
{
    SetMessageBoxHook(MapiPageAnswerNo);
    g_mapiQuestion.clear();
    CDlgBrowse_MAPI page(nullptr);
    Open(page, u"wrong");
    ASSERT_TRUE(PumpUntil([&] { return !g_mapiQuestion.empty(); }));
    // Only a word of the text is compared, so the rest of the wording may change without breaking
    // the test.
    EXPECT_NE(std::u16string::npos, g_mapiQuestion.find(u"Outlook")) << Utf8FromWide(g_mapiQuestion);
    // Waits out the time given, so items that arrive after the No would still be seen below.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(nullptr, page.Tree().GetRootItem());
    EXPECT_EQ(nullptr, page.HeldFileSys());
    page.DestroyWindow();
}
