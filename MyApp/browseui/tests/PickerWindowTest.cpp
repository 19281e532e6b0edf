// The picker's window in-process: the row a kind selects, entries kept
// while switching kinds, and the favourite a confirmed folder leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "BrowseTestPump.h"
#include "browseui/TargetPickerDialog.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "support/TempDir.h"
#include "tasks/SideKinds.h"
#include "14-browseui.h"

namespace {

// Runs the picker's window without a modal loop: a test creates it, chooses kinds and fills boxes
// through calls and messages, then calls OnOK or OnCancel and destroys the window itself. The
// fixture points the user data folder into a temporary one, so the favourites file is fresh for
// each test. Choose changes the kind through the list, and PathBox asks for the current page each
// time, so no test holds on to a page across a switch.
struct PickerFixture : testing::Test {
    TempDir dir;
    // Has to be set before a picker is made or a favourites file saved, as both use the file under
    // this folder.
    void SetUp() override { setenv("TARVENIX_USER_DATA_DIR", dir.Join("data").c_str(), 1); }
    void TearDown() override { unsetenv("TARVENIX_USER_DATA_DIR"); }

    static void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Gives -1 for a kind that has no row, so Choose must be called with a kind that is in the
    // list.
    static int RowOf(CDlgBrowseFolderAllWindow& w, DWORD kind)
    {
        for (int i = 0; i < w.Kinds().GetItemCount(); ++i)
            if (w.Kinds().GetItemData(i) == kind) return i;
        return -1;
    }
    // As a click does: the row chosen, the one before let go.
    static void Choose(CDlgBrowseFolderAllWindow& w, DWORD kind)
    {
        for (int i = 0; i < w.Kinds().GetItemCount(); ++i) w.Kinds().SetItemState(i, 0, LVIS_SELECTED);
        w.Kinds().SetItemState(RowOf(w, kind), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        Pump();
    }
    static std::u16string PathBox(CDlgBrowseFolderAllWindow& w)
    {
        WCHAR text[1024] = {};
        GetDlgItemTextW(w.Page()->m_hWnd, IDC_BROWSE_PATH, text, 1024);
        return text;
    }
};

}   // namespace

TEST_F(PickerFixture, AKindWithoutARowSelectsNoneAndShowsItsPage)
{
    CDlgBrowseFolderAllWindow w(nullptr, 0x3EFFFF | SIDE_RAID, SIDE_RAID, u"", CVykPropertyBag());
    ASSERT_TRUE(w.Create(IDD_BROWSE_FOLDER_ALL, nullptr));
    // Nothing is selected, yet the kind below is the one passed in, so CurrentKind can't rest on
    // the selected row alone.
    EXPECT_EQ(0u, w.Kinds().GetSelectedCount());
    EXPECT_EQ(static_cast<DWORD>(SIDE_RAID), w.CurrentKind());
    EXPECT_NE(nullptr, w.Page());
    w.OnCancel();
    w.DestroyWindow();
}

// Entries typed on one kind's page come back after another kind was
// chosen, unchecked; OK leaves the folder as the local kind's favourite.
TEST_F(PickerFixture, EntriesSurviveSwitchingKindsAndOkKeepsAFavourite)
{
    const std::u16string folder = WideFromUtf8(dir.Path());
    CDlgBrowseFolderAllWindow w(nullptr, 0x3EFFFF, SIDE_LOCAL, folder, CVykPropertyBag());
    ASSERT_TRUE(w.Create(IDD_BROWSE_FOLDER_ALL, nullptr));
    ASSERT_EQ(folder, PathBox(w));
    const std::u16string typed = folder + u"/not yet made #1";
    SetDlgItemTextW(w.Page()->m_hWnd, IDC_BROWSE_PATH, typed.c_str());
    Choose(w, SIDE_ZIP);
    EXPECT_EQ(static_cast<DWORD>(SIDE_ZIP), w.CurrentKind());
    Choose(w, SIDE_LOCAL);
    EXPECT_EQ(static_cast<DWORD>(SIDE_LOCAL), w.CurrentKind());
    EXPECT_EQ(typed, PathBox(w));

    // The typed folder doesn't exist; the real one is put back before OK, whose result is checked
    // next.
    SetDlgItemTextW(w.Page()->m_hWnd, IDC_BROWSE_PATH, folder.c_str());
    ::SetFocus(w.Kinds().m_hWnd);
    w.OnOK();
    EXPECT_EQ(static_cast<DWORD>(SIDE_LOCAL), w.m_kind);
    EXPECT_EQ(folder, w.m_location);
    w.DestroyWindow();
    std::ifstream in(dir.Join("data") + "/TarvenixFav.xml", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The data folder started empty, so this folder is the first entry right after the LOCAL tag.
    EXPECT_NE(std::string::npos, bytes.str().find("  <LOCAL>\r\n      <BAG name=\"" + dir.Path() + "\">\r\n"))
        << bytes.str();
}

// A favourite picked from the path box's list becomes the page's path and
// settings.
TEST_F(PickerFixture, AFavouritePickedFromThePathBoxComesBack)
{
    const std::u16string kept = WideFromUtf8(dir.Path() + "/kept 100% #1");
    {
        // Saved before the window is created, so the path box finds the entry when it fills its
        // list.
        CPickerFavourites f;
        CVykPropertyBag bag;
        bag.SetString("strRootDir", kept.c_str());
        ASSERT_EQ(1, f.Add(SIDE_LOCAL, kept, bag));
        ASSERT_EQ(1, f.Save(PickerFavouritesFile()));
    }
    CDlgBrowseFolderAllWindow w(nullptr, 0x3EFFFF, SIDE_LOCAL, WideFromUtf8(dir.Path()), CVykPropertyBag());
    ASSERT_TRUE(w.Create(IDD_BROWSE_FOLDER_ALL, nullptr));
    const HWND box = GetDlgItem(w.Page()->m_hWnd, IDC_BROWSE_PATH);
    ASSERT_EQ(1, SendMessageW(box, CB_GETCOUNT, 0, 0));
    SendMessageW(box, CB_SETCURSEL, 0, 0);
    // CB_SETCURSEL changes the choice without telling the parent, so the notice a user's pick
    // would cause is sent by hand.
    SendMessageW(w.Page()->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_BROWSE_PATH, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
    EXPECT_EQ(kept, PathBox(w));
    std::u16string location;
    CVykPropertyBag bag;
    // The picker opened on another folder, and this one was not made on disk, so the path and
    // settings can only come from the favourite.
    ASSERT_EQ(1, w.Page()->SaveSettings(location, bag, 0));
    EXPECT_EQ(kept, location);
    EXPECT_EQ(kept, std::u16string(bag.GetString("strRootDir")));
    w.OnCancel();
    w.DestroyWindow();
}

// "New Folder" names the folder in the tree: Enter takes the name and makes
// the folder, Escape drops it; neither closes the picker.
TEST_F(PickerFixture, EnterAndEscapeEndTheNameOfANewFolderNotThePicker)
{
    const std::u16string folder = WideFromUtf8(dir.Path());
    CDlgBrowseFolderAllWindow w(nullptr, 0x3EFFFF, SIDE_LOCAL, folder, CVykPropertyBag());
    ASSERT_TRUE(w.Create(IDD_BROWSE_FOLDER_ALL, nullptr));
    auto* page = dynamic_cast<CDlgBrowse_FileSys*>(w.Page());
    ASSERT_NE(nullptr, page);
    CFileTree_FileSys& tree = page->Tree();
    // The tree is filled while messages are pumped; NewFolder is called once the selection has
    // reached the folder that the new one should go into.
    ASSERT_TRUE(PumpUntil([&] {
        HTREEITEM s = tree.GetSelectedItem();
        return s && tree.GetItemPath(s) == folder;
    }));
    // Escape goes first and must leave nothing behind, so the Enter round gets the name newfolder
    // again. The other way round, that folder would already exist and the second name would
    // differ.
    for (bool enter : {false, true}) {
        ASSERT_EQ(1, page->NewFolder());
        // An open edit control shows that the name is being typed, the state in which OnOK and
        // OnCancel act on the name and not on the picker.
        ASSERT_NE(nullptr, reinterpret_cast<HWND>(SendMessageW(tree.m_hWnd, TVM_GETEDITCONTROL, 0, 0)));
        if (enter) w.OnOK();
        else w.OnCancel();
        Pump();
        EXPECT_NE(nullptr, w.Page()) << "the picker stays";
        EXPECT_EQ(enter, ::access((dir.Path() + "/newfolder").c_str(), F_OK) == 0) << enter;
    }
    w.OnCancel();
    w.DestroyWindow();
}
