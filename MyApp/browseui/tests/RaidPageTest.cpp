// The cloud RAID page over local member folders: what OK stores, too few
// members refused, Modify and Delete as the list shows them, a changed
// digest told, and the longest password read back.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "BrowseTestPump.h"
#include "browseui/RaidPage.h"
#include "desktop/UiServices.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "settingsui/TargetPicker.h"
#include "support/TempDir.h"
#include "tasks/SideKinds.h"
#include "14-browseui.h"

namespace {

std::vector<std::u16string>& RaidBoxes()
{
    static std::vector<std::u16string> shown;
    return shown;
}
int RaidBoxHook(const WCHAR* text, const WCHAR*, UINT)
{
    RaidBoxes().push_back(text ? text : u"");
    return IDOK;
}

struct RaidPageFixture : testing::Test {
    TempDir dir;
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    std::unique_ptr<CDlgBrowse_RAID> page;

    void SetUp() override
    {
        RaidBoxes().clear();
        SetMessageBoxHook(&RaidBoxHook);
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 760, 640}, nullptr, 0));
        page = std::make_unique<CDlgBrowse_RAID>(frame);
    }
    void TearDown() override
    {
        if (page && page->m_hWnd) page->DestroyWindow();
        page.reset();
        frame->DestroyWindow();
        SetMessageBoxHook(nullptr);
    }
    void Open(const CVykPropertyBag& bag)
    {
        ASSERT_TRUE(page->CreatePage(frame->m_hWnd));
        ::MoveWindow(page->m_hWnd, 0, 0, 700, 600, TRUE);
        page->LoadSettings(u"/", bag);
        ::ShowWindow(page->m_hWnd, SW_SHOW);
    }
    std::string Member(const std::string& name)
    {
        const std::string path = dir.Join(name);
        mkdir(path.c_str(), 0755);
        return path;
    }
    void Add(const std::string& folder)
    {
        tagPICKER_ANSWER a;
        a.kind = SIDE_LOCAL;
        a.location = WideFromUtf8(folder);
        QueuePickerAnswer(a);
        ::SendMessageW(page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_RAID_ADD, BN_CLICKED), 0);
    }
    std::u16string Cell(int row, int column) { return page->MemberList().GetItemText(row, column); }
    CVykPropertyBag Save(int expected = 1)
    {
        std::u16string root;
        CVykPropertyBag bag;
        EXPECT_EQ(page->SaveSettings(root, bag, 1), expected);
        return bag;
    }
};

}   // namespace

TEST_F(RaidPageFixture, ThreeMembersSavedTwoRefused)
{
    CVykPropertyBag start;
    start.SetString("strCacheDir", WideFromUtf8(dir.Join("cache")).c_str());
    Open(start);
    Add(Member("a"));
    Add(Member("b"));
    // Two members: refused in words, the picker stays open.
    Save(0);
    ASSERT_EQ(RaidBoxes().size(), 1u);
    EXPECT_EQ(RaidBoxes()[0], u"Please setup two more file systems for the RAID.");
    Add(Member("c"));
    ASSERT_EQ(page->MemberList().GetItemCount(), 3);
    EXPECT_EQ(Cell(0, 1), WideFromUtf8(dir.Join("a")) + u"/");
    EXPECT_EQ(Cell(2, 3), u"New");
    // The last one holds the parity.
    page->ClickMember(2, true);
    EXPECT_EQ(Cell(2, 2), u"Parity");
    const std::u16string password(31, u'p');
    SetDlgItemTextW(page->m_hWnd, IDC_RAID_PASSWORD, (password + u"xyz").c_str());
    SetDlgItemTextW(page->m_hWnd, IDC_BROWSE_PATH, u"\\data");
    const CVykPropertyBag bag = Save();
    std::vector<std::string> keys;
    for (int i = 0; i < bag.GetCount(); ++i) keys.push_back(bag.GetAt(i)->GetName());
    EXPECT_EQ(keys, (std::vector<std::string>{"HaveTable", "MD5", "Password", "RAID_0", "RAID_1", "RAID_2", "strCacheDir",
                                              "strRootDir"}));
    EXPECT_EQ(std::u16string(bag.GetString("strRootDir")), u"/data/");
    EXPECT_EQ(std::u16string(bag.GetString("strCacheDir")), WideFromUtf8(dir.Join("cache")));
    CRaidMemberList list;
    ASSERT_EQ(list.Load(bag), 1);
    EXPECT_EQ(list.CountDataMembers(), 2);
    EXPECT_EQ(list.FindParity(), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.GetAt(i)->rebuild, RAID_REBUILD_NEW);
    // The longest password the box takes reads back unchanged.
    page->DestroyWindow();
    page = std::make_unique<CDlgBrowse_RAID>(frame);
    RaidBoxes().clear();
    Open(bag);
    EXPECT_TRUE(RaidBoxes().empty());
    WCHAR shown[64] = {};
    GetDlgItemTextW(page->m_hWnd, IDC_RAID_PASSWORD, shown, 64);
    EXPECT_EQ(std::u16string(shown), password);
    EXPECT_EQ(page->MemberList().GetItemCount(), 3);
    EXPECT_EQ(Cell(0, 3), u"");
}

TEST_F(RaidPageFixture, ModifyAndDeleteAsTheListShowsThem)
{
    Open(CVykPropertyBag());
    for (const char* n : {"a", "b", "c"}) Add(Member(n));
    page->ClickMember(2, true);
    const CVykPropertyBag saved = Save();
    page->DestroyWindow();
    page = std::make_unique<CDlgBrowse_RAID>(frame);
    Open(saved);
    // Modify the second to another folder: old "Deleted", new "New" at its row.
    page->ClickMember(1, false);
    tagPICKER_ANSWER a;
    a.kind = SIDE_LOCAL;
    a.location = WideFromUtf8(Member("d"));
    QueuePickerAnswer(a);
    ::SendMessageW(page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_RAID_MODIFY, BN_CLICKED), 0);
    ASSERT_EQ(page->MemberList().GetItemCount(), 4);
    EXPECT_EQ(Cell(1, 1), WideFromUtf8(dir.Join("d")) + u"/");
    EXPECT_EQ(Cell(1, 3), u"New");
    EXPECT_EQ(Cell(2, 1), WideFromUtf8(dir.Join("b")) + u"/");
    EXPECT_EQ(Cell(2, 3), u"Deleted");
    // Undelete and delete again follow the mark.
    page->ClickMember(2, false);
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(page->m_hWnd, IDC_RAID_UNDELETE)));
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(page->m_hWnd, IDC_RAID_DELETE)));
    page->UndeleteMember();
    EXPECT_EQ(Cell(2, 3), u"");
    page->DeleteMember();
    EXPECT_EQ(Cell(2, 3), u"Deleted");
    // A member never saved goes at once.
    Add(Member("e"));
    ASSERT_EQ(page->MemberList().GetItemCount(), 5);
    page->ClickMember(4, false);
    page->DeleteMember();
    EXPECT_EQ(page->MemberList().GetItemCount(), 4);
    const CVykPropertyBag bag = Save();
    CRaidMemberList list;
    ASSERT_EQ(list.Load(bag), 1);
    ASSERT_EQ(list.GetCount(), 3);   // the old one was never synchronized
    // The new member comes last in the list, its row where the old one was.
    EXPECT_EQ(std::u16string(list.GetAt(2)->targetSettings.GetString("strRootDir")), WideFromUtf8(dir.Join("d")) + u"/");
    EXPECT_EQ(list.GetAt(2)->rebuild, RAID_REBUILD_NEW);
    // A changed list under the old digest is told and still shown.
    CVykPropertyBag changed = bag;
    changed.Remove("RAID_1");
    page->DestroyWindow();
    page = std::make_unique<CDlgBrowse_RAID>(frame);
    RaidBoxes().clear();
    Open(changed);
    ASSERT_EQ(RaidBoxes().size(), 1u);
    EXPECT_EQ(RaidBoxes()[0], u"The setting has been changed from last saving time.");
    EXPECT_EQ(page->MemberList().GetItemCount(), 2);
}
