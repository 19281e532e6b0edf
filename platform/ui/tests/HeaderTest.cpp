// The header control as a window of its own: standing alone and as a
// report list's visible header, painted by a subclass, its check boxes,
// its divider drags and what the parent may refuse of them.
#include <QCoreApplication>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/commctrl.h"

using namespace uitest;

namespace {

// The tests send messages and simulated mouse input to header controls and check the outcome
// through the control's own answers, the notifications its parent receives and, for lists, the Qt
// widget and its painted pixels. CParent creates the window whose procedure records header
// notifications in g_heard and can veto one code. A header is either placed in it by MakeHeader or
// belongs to a report list created there. The record is global and each new CParent clears it, so
// a veto has to be set after the parent exists.
constexpr UINT WM_PUMPED = WM_APP + 90;

// What ParentProc has recorded since the last reset. The initial refuse value of 0 matches no
// header notification, so nothing is vetoed until a test sets a code.
struct CHeard {
    std::vector<UINT> codes;   // header notifications, in order
    std::vector<int> formats;  // pitem->fmt of HDN_ITEMCHANGEDW with HDI_FORMAT
    std::vector<int> widths;   // pitem->cxy of HDN_ITEMCHANGEDW with HDI_WIDTH
    UINT refuse = 0;           // the code answered TRUE
} g_heard;

// Records notifications that come from a header window and leaves everything else to
// DefWindowProcW. The TRUE returned for the refused code is what makes a header give up a width
// change or a drag.
LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        // Other controls notify as well, with structures of their own. Until the class name has
        // matched, only hdr is read, since every notification starts with it.
        const auto* nm = reinterpret_cast<const NMHEADERW*>(lParam);
        WCHAR cls[32] = {};
        GetClassNameW(nm->hdr.hwndFrom, cls, 32);
        if (std::u16string(cls) == WC_HEADERW) {
            g_heard.codes.push_back(nm->hdr.code);
            // pitem may be null, and its mask says which fields carry a value, so both are checked
            // before fmt is taken.
            if (nm->hdr.code == HDN_ITEMCHANGEDW && nm->pitem && (nm->pitem->mask & HDI_FORMAT))
                g_heard.formats.push_back(nm->pitem->fmt);
            if (nm->hdr.code == HDN_ITEMCHANGEDW && nm->pitem && (nm->pitem->mask & HDI_WIDTH))
                g_heard.widths.push_back(nm->pitem->cxy);
            return nm->hdr.code == g_heard.refuse ? TRUE : FALSE;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct CParent {
    HWND hwnd;
    CParent()
    {
        RegisterTestClass(u"TvxUiHeaderParent", ParentProc);
        hwnd = CreateWindowExW(0, u"TvxUiHeaderParent", u"Header", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 420, 300,
                               nullptr, nullptr, nullptr, nullptr);
        // The reset comes after the window is created, so a test starts with an empty record and
        // without an earlier test's veto.
        g_heard = CHeard{};
    }
    // Destroying the parent also destroys its child windows, so tests that use MakeHeader need no
    // cleanup of their own.
    ~CParent() { DestroyWindow(hwnd); }
};

void AddItem(HWND header, int at, const char16_t* text, int width, int fmt = HDF_STRING)
{
    HDITEMW item{};
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    item.pszText = const_cast<LPWSTR>(text);
    item.cxy = width;
    item.fmt = fmt;
    // The message answers with the index of the new item, or -1 on failure, so this checks both
    // success and position.
    EXPECT_EQ(at, SendMessageW(header, HDM_INSERTITEMW, at, reinterpret_cast<LPARAM>(&item)));
}

// Creates a header with two items: item 0 spans x 0 to 120 and has a check box, item 1 spans 120
// to 220 and has none. Whether the box reacts also depends on HDS_CHECKBOXES in style.
HWND MakeHeader(HWND parent, DWORD style)
{
    const HWND header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 300, 24, parent, nullptr,
                                        nullptr, nullptr);
    AddItem(header, 0, u"Name", 120, HDF_STRING | HDF_CHECKBOX);
    AddItem(header, 1, u"Size", 100);
    return header;
}

// Asks for the format alone. The structure starts zeroed, so a failed request yields 0, that is,
// no flags set.
int Format(HWND header, int item)
{
    HDITEMW h{};
    h.mask = HDI_FORMAT;
    SendMessageW(header, HDM_GETITEMW, item, reinterpret_cast<LPARAM>(&h));
    return h.fmt;
}

int Width(HWND header, int item)
{
    HDITEMW h{};
    h.mask = HDI_WIDTH;
    SendMessageW(header, HDM_GETITEMW, item, reinterpret_cast<LPARAM>(&h));
    return h.cxy;
}

void Click(HWND header, QPoint at)
{
    QTest::mouseClick(WidgetOf(header), Qt::LeftButton, {}, at);
    PumpTwoRounds(WM_PUMPED);
}

// Presses at from, moves to to and lets go, as a user drags.
void Drag(HWND header, QPoint from, QPoint to)
{
    QWidget* w = WidgetOf(header);
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    PumpTwoRounds(WM_PUMPED);
    // The stop halfway makes every drag consist of two moves, and the divider test counts on
    // exactly two HDN_TRACKW from them.
    QTest::mouseMove(w, (from + to) / 2);
    PumpTwoRounds(WM_PUMPED);
    QTest::mouseMove(w, to);
    PumpTwoRounds(WM_PUMPED);
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    PumpTwoRounds(WM_PUMPED);
}

int Count(UINT code) { return static_cast<int>(std::count(g_heard.codes.begin(), g_heard.codes.end(), code)); }

LRESULT g_magentaCalls = 0;
// The header's procedure from before the subclassing; it has to be set before MagentaProc can pass
// a message on.
WNDPROC g_headerProc = nullptr;

// A subclass that paints the whole header magenta, as the program's own
// header paints every item itself.
LRESULT MagentaProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        ++g_magentaCalls;
        PAINTSTRUCT ps;
        // BeginPaint also marks the area as painted; without it the window would keep receiving
        // WM_PAINT.
        const HDC dc = BeginPaint(hwnd, &ps);
        const HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
        FillRect(dc, &ps.rcPaint, magenta);
        DeleteObject(magenta);
        EndPaint(hwnd, &ps);
        // Returning here keeps the original procedure from painting its own header over the
        // magenta.
        return 0;
    }
    return CallWindowProcW(g_headerProc, hwnd, message, wParam, lParam);
}

// Counts the pure magenta pixels of area, limited to the picture. bottom() and right() of a QRect
// are the last row and column inside it, hence the <= comparisons.
int MagentaPixels(const QImage& shot, const QRect& area)
{
    int n = 0;
    for (int y = std::max(0, area.top()); y <= area.bottom() && y < shot.height(); ++y)
        for (int x = std::max(0, area.left()); x <= area.right() && x < shot.width(); ++x)
            n += shot.pixel(x, y) == qRgb(255, 0, 255);
    return n;
}

} // namespace

TEST(HeaderWindow, ASubclassPaintsTheVisibleHeaderOfAList)
{
    CParent parent;
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 400, 260, parent.hwnd,
                                      reinterpret_cast<HMENU>(5), nullptr, nullptr);
    for (int c = 0; c < 2; ++c) {
        LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<LPWSTR>(u"Column"), 0, c, 0, 0};
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    ASSERT_TRUE(header);
    QCoreApplication::processEvents();
    EXPECT_TRUE(IsWindowVisible(header));
    EXPECT_EQ(2, SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    // The header sits at the list's top, over the rows.
    RECT hr{}, lr{};
    GetWindowRect(header, &hr);
    GetWindowRect(list, &lr);
    EXPECT_LE(std::abs(hr.top - lr.top), 2);
    EXPECT_GT(hr.bottom - hr.top, 10);
    // Both window rectangles are in screen coordinates, so their difference places the header
    // within the list's picture. The width of 240 covers the two columns of 120 and leaves out the
    // empty rest.
    const QRect area(QPoint(hr.left - lr.left, hr.top - lr.top), QSize(240, hr.bottom - hr.top));
    // Taken before the subclass is in place, this shows that the magenta counted later comes from
    // MagentaProc.
    EXPECT_EQ(0, MagentaPixels(WidgetOf(list)->grab().toImage(), area));
    g_headerProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MagentaProc)));
    InvalidateRect(header, nullptr, TRUE);
    QCoreApplication::processEvents();
    EXPECT_GT(g_magentaCalls, 0);
    // A tenth of the area may be another colour, which leaves room for a border.
    EXPECT_GT(MagentaPixels(WidgetOf(list)->grab().toImage(), area), area.width() * area.height() * 9 / 10);
    // Dragging the list's divider resizes its column; a refused change keeps it.
    Drag(header, QPoint(120, 8), QPoint(150, 8));
    // The divider of column 0 started at 120 and was dragged 30 to the right. The next line checks
    // that the Qt column has followed.
    EXPECT_EQ(150, SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
    EXPECT_EQ(150, qobject_cast<QTreeWidget*>(WidgetOf(list))->columnWidth(0));
    // With this veto the drag from 150 to 100 still runs, but the new width is not taken.
    g_heard.refuse = HDN_ITEMCHANGINGW;
    Drag(header, QPoint(150, 8), QPoint(100, 8));
    EXPECT_EQ(150, SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
    DestroyWindow(list);
}

TEST(HeaderWindow, AListWithoutColumnHeaderShowsNoneAndItsRowsStartAtTheTop)
{
    CParent parent;
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, 0, 0,
                                      200, 120, parent.hwnd, reinterpret_cast<HMENU>(6), nullptr, nullptr);
    LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<LPWSTR>(u"Hours"), 0, 0, 0, 0};
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    LVITEMW item{LVIF_TEXT, 0, 0, 0, 0, const_cast<LPWSTR>(u"08:00")};
    ASSERT_EQ(0, SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    QCoreApplication::processEvents();
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    // The header window exists even with LVS_NOCOLUMNHEADER; it is just not visible.
    ASSERT_TRUE(header);
    EXPECT_FALSE(IsWindowVisible(header));
    RECT row{};
    // LVM_GETITEMRECT reads from left which part of the item is wanted, then overwrites the whole
    // rectangle with the answer.
    row.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
    EXPECT_LE(row.top, 2) << "the first row sits where a header would be";
    DestroyWindow(list);
}

TEST(HeaderWindow, ACheckBoxClickFlipsTheItemAndNotifiesOnce)
{
    CParent parent;
    const HWND header = MakeHeader(parent.hwnd, HDS_BUTTONS | HDS_CHECKBOXES);
    RECT r{};
    SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    // Ten pixels in from the item's left edge, at half its height, is a point on the check box.
    const QPoint box(r.left + 10, (r.top + r.bottom) / 2);
    Click(header, box);
    EXPECT_TRUE(Format(header, 0) & HDF_CHECKED);
    EXPECT_EQ(1, Count(HDN_ITEMCHANGEDW));
    ASSERT_EQ(1u, g_heard.formats.size());
    EXPECT_TRUE(g_heard.formats[0] & HDF_CHECKED);
    // A click on the box changes the item but is not reported as an item click as well.
    EXPECT_EQ(0, Count(HDN_ITEMCLICKW));
    Click(header, box);
    EXPECT_FALSE(Format(header, 0) & HDF_CHECKED);
    EXPECT_EQ(2, Count(HDN_ITEMCHANGEDW));
    // A click beside the box, or on an item without one, is a click.
    g_heard.codes.clear();
    // 60 pixels in is still item 0, 120 wide, but beside its box. The next click, 40 past its
    // right edge, lands at x = 160 in item 1.
    Click(header, QPoint(r.left + 60, box.y()));
    Click(header, QPoint(r.right + 40, box.y()));
    EXPECT_EQ((std::vector<UINT>{HDN_ITEMCLICKW, HDN_ITEMCLICKW}), g_heard.codes);
    EXPECT_FALSE(Format(header, 0) & HDF_CHECKED);
}

TEST(HeaderWindow, DraggingADividerTracksAndBeginTrackMayRefuse)
{
    CParent parent;
    const HWND header = MakeHeader(parent.hwnd, HDS_BUTTONS);
    // The divider lies at x = 120 and can be grabbed a little beside it. The message returns the
    // item whose right edge it is and fills in flags.
    HDHITTESTINFO hit{POINT{121, 10}, 0, 0};
    EXPECT_EQ(0, SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    EXPECT_EQ(HHT_ONDIVIDER, hit.flags);
    Drag(header, QPoint(121, 10), QPoint(161, 10));
    // Without HDS_FULLDRAG the item takes its width at the end.
    EXPECT_EQ((std::vector<UINT>{HDN_BEGINTRACKW, HDN_TRACKW, HDN_TRACKW, HDN_ENDTRACKW, HDN_ITEMCHANGINGW, HDN_ITEMCHANGEDW}),
              g_heard.codes);
    // The drag went from 121 to 161, and the width grows by those 40 pixels from 120 to 160; the
    // pointer's offset of one from the divider is not added.
    EXPECT_EQ(160, Width(header, 0));
    EXPECT_EQ(std::vector<int>{160}, g_heard.widths);
    RECT second{};
    SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
    EXPECT_EQ(160, second.left);
    g_heard = CHeard{};
    // This has to follow the reset, which would otherwise clear the veto again.
    g_heard.refuse = HDN_BEGINTRACKW;
    Drag(header, QPoint(160, 10), QPoint(200, 10));
    // A refused start ends the whole drag: no tracking, no end and no change is reported.
    EXPECT_EQ(std::vector<UINT>{HDN_BEGINTRACKW}, g_heard.codes);
    EXPECT_EQ(160, Width(header, 0));
}

// A column retitled in place keeps its width and the header's check box;
// a deleted one takes its header item and its texts with it.
TEST(HeaderWindow, ColumnsAreRetitledAndDeletedInPlace)
{
    CParent parent;
    const HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 400, 260, parent.hwnd,
                                      reinterpret_cast<HMENU>(5), nullptr, nullptr);
    const char16_t* titles[] = {u"Overview", u"Description", u"Status"};
    for (int c = 0; c < 3; ++c) {
        // The widths 100, 110 and 120 all differ, so a width read later also tells which column it
        // came from.
        LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 100 + 10 * c, const_cast<LPWSTR>(titles[c]), 0, c, 0, 0};
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    LVITEMW item{LVIF_TEXT, 0, 0, 0, 0, const_cast<LPWSTR>(u"row")};
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 2;
    item.pszText = const_cast<LPWSTR>(u"third");
    SendMessageW(list, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    HDITEMW box{};
    // Only the format is marked as valid, so the item's text and width stay as they are.
    box.mask = HDI_FORMAT;
    box.fmt = HDF_STRING | HDF_CHECKBOX;
    SendMessageW(header, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&box));
    auto* tree = qobject_cast<QTreeWidget*>(WidgetOf(list));
    // Reads an item's title and format in one request. The title is written into the local buffer
    // of 64 characters and returned as a copy.
    auto headerText = [&](int c) {
        WCHAR buffer[64] = {};
        HDITEMW h{};
        h.mask = HDI_TEXT | HDI_FORMAT;
        h.pszText = buffer;
        h.cchTextMax = 64;
        SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&h));
        return std::make_pair(std::u16string(buffer), h.fmt);
    };

    LVCOLUMNW title{LVCF_TEXT, 0, 0, const_cast<LPWSTR>(u"Übersicht")};
    EXPECT_TRUE(SendMessageW(list, LVM_SETCOLUMNW, 0, reinterpret_cast<LPARAM>(&title)));
    EXPECT_EQ(u"Übersicht", headerText(0).first);
    EXPECT_TRUE(headerText(0).second & HDF_CHECKBOX);
    EXPECT_EQ(u"Übersicht", tree->headerItem()->text(0).toStdU16String());
    EXPECT_EQ(100, SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
    // This changes alignment and width without a title. The check box flag set through the header
    // has to survive it, although both share the item's format.
    LVCOLUMNW right{LVCF_FMT | LVCF_WIDTH, LVCFMT_RIGHT, 140};
    EXPECT_TRUE(SendMessageW(list, LVM_SETCOLUMNW, 0, reinterpret_cast<LPARAM>(&right)));
    EXPECT_EQ(140, SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
    EXPECT_TRUE(headerText(0).second & HDF_CHECKBOX);
    // The two lowest bits hold the alignment; the mask removes the other format flags before
    // comparing.
    EXPECT_EQ(LVCFMT_RIGHT, headerText(0).second & 3);
    // The list has columns 0 to 2, so index 3 is refused.
    EXPECT_FALSE(SendMessageW(list, LVM_SETCOLUMNW, 3, reinterpret_cast<LPARAM>(&title)));

    // The middle column goes: the third's title, width and texts move left.
    EXPECT_TRUE(SendMessageW(list, LVM_DELETECOLUMN, 1, 0));
    EXPECT_EQ(2, SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(2, tree->columnCount());
    EXPECT_EQ(u"Status", headerText(1).first);
    // 120 was the width of the third column, now found at index 1.
    EXPECT_EQ(120, SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
    WCHAR text[32] = {};
    // Subitem 1 now has to return the text that was stored under subitem 2 before the deletion.
    LVITEMW get{LVIF_TEXT, 0, 1, 0, 0, text, 32};
    SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&get));
    EXPECT_EQ(u"third", std::u16string(text));
    EXPECT_FALSE(SendMessageW(list, LVM_DELETECOLUMN, 2, 0));
    // All gone, then a new first column is the only one.
    EXPECT_TRUE(SendMessageW(list, LVM_DELETECOLUMN, 0, 0));
    EXPECT_TRUE(SendMessageW(list, LVM_DELETECOLUMN, 0, 0));
    EXPECT_EQ(0, SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    // Deleting from a list without columns fails, and the insertion after it has to start again at
    // index 0.
    EXPECT_FALSE(SendMessageW(list, LVM_DELETECOLUMN, 0, 0));
    LVCOLUMNW again{LVCF_TEXT | LVCF_WIDTH, 0, 90, const_cast<LPWSTR>(u"Status")};
    EXPECT_EQ(0, SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&again)));
    EXPECT_EQ(1, tree->columnCount());
    EXPECT_EQ(1, SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    DestroyWindow(list);
}
