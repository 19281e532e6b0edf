// The drag-and-drop list without a drag: its formats and its header check
// boxes (the list's own change is not reported, the user's is).
#include <gtest/gtest.h>

#include <vector>

#include "KitTestSupport.h"
#include "uikit/ListCtrl_DragAndDrop.h"

namespace {

// Plays the list's owner: it records the header check reports and answers the request for a drag
// image. Other notifications are left unhandled, so they cannot upset the counts.
class CParent : public CWnd {
public:
    std::vector<NMLDDHEADERCHECK> checks;
    HIMAGELIST image = nullptr;   // the parent's drag image
    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT* result) override
    {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->code == LDN_DRAGIMAGE) {
            // Handing back null is a valid answer too: the list then makes a picture of the row
            // itself.
            reinterpret_cast<NMLDDIMAGE*>(lParam)->hImageList = image;
            *result = 0;
            return TRUE;
        }
        if (hdr->code != LDN_HEADERCHECK) return FALSE;
        // Copied, because the structure belongs to the sender and need not outlive the
        // notification.
        checks.push_back(*reinterpret_cast<const NMLDDHEADERCHECK*>(lParam));
        *result = 0;
        return TRUE;
    }
};

class CList : public CListCtrl_DragAndDrop {
public:
    const std::vector<CLIPFORMAT>& Formats() const { return m_formats; }
};

int HeaderFormat(HWND header, int column)
{
    // Zeroed first, so if the header does not answer, the format reads as 0 and no flag appears
    // set.
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    return item.fmt;
}

} // namespace

TEST(ListCtrlDragAndDrop, FormatsAreReplacedOnlyByARealList)
{
    CList list;
    const CLIPFORMAT two[] = {0xC001, 0xC002};
    EXPECT_EQ(1, list.SetDragFormats(2, two));
    // A count of 0 or a null array returns 0 and leaves the two formats set before in place.
    EXPECT_EQ(0, list.SetDragFormats(0, two));
    EXPECT_EQ(0, list.SetDragFormats(1, nullptr));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((std::vector<CLIPFORMAT>{0xC001, 0xC002}), list.Formats());
    EXPECT_EQ(0, list.RefuseDrag(0));
    EXPECT_EQ(1, list.CanDragItem(0));
    EXPECT_TRUE(list.GetDraggedItems().empty());
}

TEST(ListCtrlDragAndDrop, HeaderCheckBoxesAndTheirReports)
{
    // Declared before the list and so destroyed after it, which keeps the parent alive while the
    // list's window goes.
    CParent parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{0, 0, 300, 200}, nullptr, 0));
    CList list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 300, 200}, &parent, 7));
    list.InsertColumn(0, u"Task", LVCFMT_LEFT, 100);
    list.InsertColumn(1, u"State", LVCFMT_LEFT, 100);
    const HWND header = reinterpret_cast<HWND>(list.SendMessage(LVM_GETHEADER));
    ASSERT_NE(nullptr, header);

    // There is no column 300. The call must fail before it touches the header's style, which
    // applies to all columns, whereas HDF_CHECKBOX belongs to one.
    EXPECT_EQ(0, list.SetHeaderCheckBox(300, TRUE));
    EXPECT_FALSE(GetWindowLongPtrW(header, GWL_STYLE) & HDS_CHECKBOXES);
    EXPECT_NE(0, list.SetHeaderCheckBox(1, TRUE));
    EXPECT_TRUE(GetWindowLongPtrW(header, GWL_STYLE) & HDS_CHECKBOXES);
    EXPECT_TRUE(HeaderFormat(header, 1) & HDF_CHECKBOX);
    EXPECT_FALSE(HeaderFormat(header, 0) & HDF_CHECKBOX);
    EXPECT_TRUE(parent.checks.empty());   // the list's own change

    // A change from elsewhere (the user's click) is reported as checked or not.
    for (int fmt : {HDF_CHECKBOX | HDF_CHECKED, HDF_CHECKBOX}) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        item.fmt = fmt;
        // Sent straight to the header, past SetHeaderCheckBox, so the list takes it for a change
        // that is not its own. The first pass sets the check and the second clears it, giving
        // reports of 1 and then 0.
        SendMessageW(header, HDM_SETITEMW, 1, reinterpret_cast<LPARAM>(&item));
    }
    ASSERT_EQ(2u, parent.checks.size());
    EXPECT_EQ(LDN_HEADERCHECK, parent.checks[0].hdr.code);
    // The control id the list was created with.
    EXPECT_EQ(7u, parent.checks[0].hdr.idFrom);
    EXPECT_EQ(1, parent.checks[0].iColumn);
    EXPECT_EQ(1, parent.checks[0].bChecked);
    EXPECT_EQ(0, parent.checks[1].bChecked);

    EXPECT_NE(0, list.SetHeaderCheckBox(1, FALSE));
    EXPECT_FALSE(HeaderFormat(header, 1) & HDF_CHECKBOX);
    // Taking the box away is again the list's own change, so the count stays at 2.
    EXPECT_EQ(2u, parent.checks.size());
}

TEST(ListCtrlDragAndDrop, TheParentsDragImageElseTheRows)
{
    CParent parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{0, 0, 300, 200}, nullptr, 0));
    CList list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 300, 200}, &parent, 7));
    list.InsertColumn(0, u"Task", LVCFMT_LEFT, 100);
    list.InsertItem(0, u"Nightly");
    ASSERT_TRUE(kittest::ShowAndWait(parent.m_hWnd));   // the row's picture needs it on the screen
    // The parent's image is still null here, so this one is built from the row, and the caller has
    // to destroy it.
    const HIMAGELIST own = list.CreateDragImage(0);
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(1, ImageList_GetImageCount(own));
    ImageList_Destroy(own);
    parent.image = ImageList_Create(16, 16, ILC_COLOR32, 1, 0);
    // The parent's handle comes back itself, not a copy, so it is destroyed just once.
    EXPECT_EQ(parent.image, list.CreateDragImage(0));
    ImageList_Destroy(parent.image);
}
