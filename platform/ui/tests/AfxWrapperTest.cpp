// The class library's window, control, device-context and GDI-object
// classes: each member answers as its Win32 call does on the same window,
// objects give their handles back, FromHandle temporaries go on idle, and a
// control's subclass hears its messages first.
#include <QApplication>
#include <QTest>
#include <cstring>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "AfxTemp.h"
#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/afxcmn.h"
#include "platform/afxdlgs.h"
#include "platform/security.h"

using namespace uitest;

namespace {

// The cases compare as std::string, so answers are converted to UTF-8, which also lets gtest print
// a mismatch readably. A WCHAR buffer passed here converts up to its first null, so b[32] holding
// "beta" gives four characters.
std::string Utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }
std::string Text(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// What the frame heard from its children, in order.
std::vector<std::string> g_heard;

// Stands as the controls' parent and writes down the list's key notification. Together with
// CKeyList it fills g_heard, whose order shows who heard a key first.
class CTestFrame : public CWnd {
public:
    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT* result) override
    {
        // NMHDR is the first part of NMLVKEYDOWN, so lParam may be read as the larger structure
        // once the code says LVN_KEYDOWN, and not before.
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->code == LVN_KEYDOWN)
            g_heard.push_back("parent:LVN_KEYDOWN " + std::to_string(reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey));
        *result = 0;
        // FALSE reports the notification as not handled, so listening here doesn't take it away
        // from anyone.
        return FALSE;
    }
};

// A list whose map takes WM_KEYDOWN; swallow keeps it from the list.
class CKeyList : public CListCtrl {
public:
    // Set by a test before it sends the key; left false, the list behaves as a plain CListCtrl
    // that also records.
    bool swallow = false;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == WM_KEYDOWN) {
            // Recorded before the base class runs. The control sends LVN_KEYDOWN from its own key
            // handling, so this entry comes ahead of the parent's.
            g_heard.push_back("list:WM_KEYDOWN " + std::to_string(wParam));
            if (swallow) {
                *result = 0;
                // TRUE without a call to the base ends the message here: the control never sees
                // the key, so it neither notifies the parent nor moves its focus.
                return TRUE;
            }
        }
        return CListCtrl::OnWndMsg(message, wParam, lParam, result);
    }
};

// Paints its client area with FillSolidRect in its WM_PAINT.
class CPaintedWnd : public CWnd {
public:
    // Filled in order, so a later rectangle covers an earlier one where they overlap. An empty
    // list is fine and leaves the client area as it was.
    std::vector<std::pair<RECT, COLORREF>> fills;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message != WM_PAINT) return CWnd::OnWndMsg(message, wParam, lParam, result);
        // Needed even when there is nothing to fill: constructing and destroying the paint DC
        // validates the update region, and without that WM_PAINT would keep coming back.
        CPaintDC dc(this);
        for (const auto& [r, c] : fills) dc.FillSolidRect(&r, c);
        *result = 0;
        return TRUE;
    }
};

// An owner-drawn button drawing through its own DrawItem.
class CDrawnButton : public CButton {
public:
    // Counts calls of DrawItem, so a test can tell that the parent's draw request reached this
    // object.
    int draws = 0;
    void DrawItem(DRAWITEMSTRUCT* item) override
    {
        ++draws;
        // The DC belongs to whoever sent the draw request. FromHandle lends an object for it and
        // doesn't take the handle over, so nothing is released here.
        CDC::FromHandle(item->hDC)->FillSolidRect(&item->rcItem, RGB(0, 0, 255));
    }
};

// One frame with a control of each tested kind. The frame is declared first and so destroyed last,
// after the objects of its children.
struct CFixture {
    CTestFrame frame;
    CKeyList list;
    CTreeCtrl tree;
    CComboBox combo;
    CListBox box;
    CEdit edit;
    CButton check;
    CProgressCtrl progress;
    CStatic label;
    CDrawnButton drawn;

    // The frame has to come first, since the others name it as their parent, and the && chain
    // stops at the first window that fails. The ids 10 to 18 matter: the data exchange test finds
    // the combo box by 12, the edit by 14 and the check box by 15.
    bool Make()
    {
        return frame.CreateEx(0, nullptr, u"Wrappers", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{60, 60, 660, 520}, nullptr,
                              0) &&
               list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 300, 200}, &frame, 10) &&
               tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, RECT{310, 0, 590, 200}, &frame, 11) &&
               combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, RECT{0, 210, 200, 400}, &frame, 12) &&
               box.Create(WS_CHILD | WS_VISIBLE | LBS_NOTIFY, RECT{210, 210, 400, 300}, &frame, 13) &&
               edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, RECT{410, 210, 590, 234}, &frame, 14) &&
               check.Create(u"Check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, RECT{410, 240, 590, 264}, &frame, 15) &&
               progress.Create(WS_CHILD | WS_VISIBLE, RECT{0, 410, 300, 430}, &frame, 16) &&
               label.Create(u"Label", WS_CHILD | WS_VISIBLE, RECT{310, 410, 400, 430}, &frame, 17) &&
               drawn.Create(u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{410, 300, 470, 330}, &frame, 18);
    }
};

} // namespace

// One fixture serves the whole table, and the cases run in the order written. Some lean on state
// an earlier one left, such as the edit's text or the expanded root, so reordering or removing a
// case can change a later one.
TEST(AfxWrappers, MembersAnswerAsTheirWin32Calls)
{
    CFixture f;
    ASSERT_TRUE(f.Make());
    f.list.InsertColumn(0, u"Name", LVCFMT_LEFT, 120);
    f.list.InsertColumn(1, u"Size", LVCFMT_RIGHT, 80, 1);
    // Long enough that a member reading into one fixed buffer of modest size would cut it; the
    // case comparing row 0's subitem expects all 600 characters back.
    const std::u16string longText(600, u'w');
    ASSERT_EQ(0, f.list.InsertItem(0, u"first"));
    ASSERT_EQ(1, f.list.InsertItem(1, u"second"));
    ASSERT_TRUE(f.list.SetItemText(1, 1, u"2 KB"));
    ASSERT_TRUE(f.list.SetItemText(0, 1, longText.c_str()));
    const HTREEITEM root = f.tree.InsertItem(u"Root");
    const HTREEITEM child = f.tree.InsertItem(u"Child", root);
    f.combo.AddString(u"alpha");
    f.combo.AddString(u"beta");
    f.box.AddString(u"one");
    f.box.AddString(u"two");
    // Lets pending creation, layout and paint events run, so the cases measure windows that have
    // settled.
    QApplication::processEvents();
    const HWND frame = f.frame.m_hWnd, list = f.list.m_hWnd, tree = f.tree.m_hWnd;
    CFont font;
    ASSERT_TRUE(font.CreateFont(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"DejaVu Sans"));

    // Each case: what the member gives, then what the Win32 call gives.
    struct CCase {
        const char* what;
        // A case acts and reads inside its function, so nothing happens until the loop calls it.
        // Both sides come back as text, which lets rectangles, handles, flags and strings share
        // one comparison.
        std::function<std::pair<std::string, std::string>()> answers;
    };
    const std::vector<CCase> cases = {
        {"GetClientRect",
         [&] {
             RECT a{}, b{};
             f.frame.GetClientRect(&a);
             ::GetClientRect(frame, &b);
             return std::pair{Text(a), Text(b)};
         }},
        {"GetWindowRect after MoveWindow",
         [&] {
             f.label.MoveWindow(320, 412, 70, 16);
             RECT a{}, b{};
             f.label.GetWindowRect(&a);
             ::GetWindowRect(f.label.m_hWnd, &b);
             // The width is checked against the literal 70 as well. Two equal rectangles alone
             // would also pass if the move had done nothing.
             return std::pair{Text(a) + " " + std::to_string(a.right - a.left), Text(b) + " 70"};
         }},
        {"ModifyStyle twice", [&] {
             const BOOL first = f.label.ModifyStyle(0, SS_NOTIFY);
             // The second call asks for a bit that is already set and must answer 0, as nothing
             // changed. With the first call's 1 the text starts "10", followed by the style.
             const BOOL again = f.label.ModifyStyle(0, SS_NOTIFY);
             // The window long comes back signed and pointer-sized; cast to DWORD it prints as the
             // same unsigned number that GetStyle gives.
             const auto style = static_cast<DWORD>(GetWindowLongPtrW(f.label.m_hWnd, GWL_STYLE));
             return std::pair{std::to_string(first) + std::to_string(again) + std::to_string(f.label.GetStyle()),
                              std::string("10") + std::to_string(style)};
         }},
        {"ModifyStyleEx", [&] {
             f.edit.ModifyStyleEx(0, WS_EX_CLIENTEDGE, SWP_FRAMECHANGED);
             return std::pair{std::to_string(f.edit.GetExStyle()),
                              std::to_string(static_cast<DWORD>(GetWindowLongPtrW(f.edit.m_hWnd, GWL_EXSTYLE)))};
         }},
        {"SetFont, GetFont", [&] {
             f.edit.SetFont(&font);
             // Asks the window itself. If it holds some other font, the expected text gains a
             // suffix, so the case fails even when GetFont agrees with the window.
             const auto got = reinterpret_cast<HFONT>(SendMessageW(f.edit.m_hWnd, WM_GETFONT, 0, 0));
             return std::pair{std::to_string(reinterpret_cast<uintptr_t>(f.edit.GetFont()->m_hObject)),
                              std::to_string(reinterpret_cast<uintptr_t>(got)) +
                                  (got == font.m_hObject ? "" : " not the font set")};
         }},
        {"SetTimer, KillTimer",
         [&] {
             const UINT_PTR id = f.frame.SetTimer(7, 1000);
             const BOOL killed = f.frame.KillTimer(7);
             // Reads as 7 for the timer's id, 1 for the kill that worked and 0 for the second
             // kill, which finds no timer left: "710".
             return std::pair{std::to_string(id) + std::to_string(killed) + std::to_string(::KillTimer(frame, 7)),
                              std::string("710")};
         }},
        {"CenterWindow in the parent", [&] {
             f.drawn.CenterWindow();
             // Only the left and top are turned into client coordinates, by treating them as a
             // POINT; right and bottom stay in screen coordinates and aren't used afterwards.
             RECT r{}, client{};
             ::GetWindowRect(f.drawn.m_hWnd, &r);
             ::ScreenToClient(frame, reinterpret_cast<POINT*>(&r.left));
             ::GetClientRect(frame, &client);
             // The button was made 60 wide and 30 high, from 410,300 to 470,330. In a client area
             // of 600 by 400 it would belong at (600 - 60) / 2 = 270 and (400 - 30) / 2 = 185.
             return std::pair{std::to_string(r.left) + "," + std::to_string(r.top),
                              std::to_string((client.right - 60) / 2) + "," + std::to_string((client.bottom - 30) / 2)};
         }},
        {"GetParent, GetDlgCtrlID",
         [&] {
             // Compares addresses: GetParent must return the frame's own object and not a
             // temporary made for the same handle. With the list's id the text is "110".
             return std::pair{std::to_string(f.list.GetParent() == &f.frame) + std::to_string(f.list.GetDlgCtrlID()),
                              std::string("1") + std::to_string(GetDlgCtrlID(list))};
         }},
        {"SetWindowText, GetWindowText",
         [&] {
             f.edit.SetWindowText(u"typed");
             WCHAR b[32] = {};
             GetWindowTextW(f.edit.m_hWnd, b, 32);
             return std::pair{Utf8(f.edit.GetWindowText()), Utf8(b)};
         }},
        {"CEdit SetSel, GetSel",
         [&] {
             // Relies on "typed" from the case before. In an empty edit the selection would be
             // clamped to 0-0 and the case would prove little.
             f.edit.SetSel(1, 3);
             int s = 0, e = 0;
             f.edit.GetSel(s, e);
             DWORD ws = 0, we = 0;
             // Passing two pointers gets both ends as full DWORDs; the message's return value has
             // just 16 bits for each.
             SendMessageW(f.edit.m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&ws), reinterpret_cast<LPARAM>(&we));
             return std::pair{std::to_string(s) + "-" + std::to_string(e), std::to_string(ws) + "-" + std::to_string(we)};
         }},
        {"CListCtrl GetItemText after InsertItem",
         [&] {
             WCHAR b[64] = {};
             LVITEMW item{};
             item.pszText = b;
             item.cchTextMax = 64;
             // The row travels in wParam and the column in iSubItem, which the zeroed structure
             // leaves at 0. So this reads "second".
             SendMessageW(list, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item));
             return std::pair{Utf8(f.list.GetItemText(1, 0)), Utf8(b)};
         }},
        {"CListCtrl GetItemText of a subitem",
         [&] {
             WCHAR b[64] = {};
             // The overload that fills the caller's buffer, checked against the text set at the
             // start: row 1, column 1.
             f.list.GetItemText(1, 1, b, 64);
             return std::pair{Utf8(b), std::string("2 KB")};
         }},
        {"CListCtrl GetItemText longer than a buffer",
         [&] { return std::pair{Utf8(f.list.GetItemText(0, 1)), Utf8(longText)}; }},
        {"CListCtrl item data, count",
         [&] {
             // 0x5151 is 20817 in decimal and the list has two rows, so both sides should read
             // "20817 2".
             f.list.SetItemData(1, 0x5151);
             LVITEMW item{};
             // Only the fields named by the mask are filled in, so lParam would stay 0 without
             // this.
             item.mask = LVIF_PARAM;
             item.iItem = 1;
             SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
             return std::pair{std::to_string(f.list.GetItemData(1)) + " " + std::to_string(f.list.GetItemCount()),
                              std::to_string(item.lParam) + " " + std::to_string(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0))};
         }},
        {"CListCtrl selection state",
         [&] {
             f.list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
             // Starting at -1 puts the search before the first row, so row 0 is considered too.
             // Row 1 is the one selected, which gives "1 1".
             return std::pair{std::to_string(f.list.GetNextItem(-1, LVNI_SELECTED)) + " " + std::to_string(f.list.GetSelectedCount()),
                              std::to_string(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)) + " 1"};
         }},
        {"CListCtrl GetItemRect, HitTest",
         [&] {
             // LVM_GETITEMRECT reads the wanted part from the rectangle's left before it writes
             // the answer there. The member takes the part as an argument, so a can start out
             // zeroed.
             RECT a{}, b{LVIR_LABEL, 0, 0, 0};
             f.list.GetItemRect(1, &a, LVIR_LABEL);
             SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&b));
             UINT flags = 0;
             // The middle of the label rectangle just read has to hit row 1 and report the label,
             // which ties GetItemRect and HitTest to the same geometry.
             const int hit = f.list.HitTest(POINT{(a.left + a.right) / 2, (a.top + a.bottom) / 2}, &flags);
             return std::pair{Text(a) + " " + std::to_string(hit) + " " + std::to_string(flags),
                              Text(b) + " 1 " + std::to_string(LVHT_ONITEMLABEL)};
         }},
        {"CListCtrl GetHeaderCtrl",
         [&] {
             CHeaderCtrl* h = f.list.GetHeaderCtrl();
             const auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
             // A null header gives a count of -1 instead of a crash, and the comparison then fails
             // with a readable text.
             return std::pair{std::to_string(h && h->m_hWnd == header) + " " + std::to_string(h ? h->GetItemCount() : -1),
                              "1 " + std::to_string(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0))};
         }},
        {"CTreeCtrl items",
         [&] {
             f.tree.SetItemData(child, 42);
             // The next case needs this as well: an item under a collapsed parent has no rectangle
             // to give.
             f.tree.Expand(root, TVE_EXPAND);
             const auto first = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(root)));
             // The expected "Child 142 112" reads in pieces: 1 for root being the child's parent,
             // 42 for the item data, then 1 for expanded, 1 for root being the first item and 2
             // for the count.
             return std::pair{Utf8(f.tree.GetItemText(f.tree.GetChildItem(root))) + " " +
                                  std::to_string(f.tree.GetParentItem(child) == root) +
                                  std::to_string(f.tree.GetItemData(child)) + " " +
                                  std::to_string(f.tree.GetItemState(root, TVIS_EXPANDED) != 0) +
                                  std::to_string(f.tree.GetRootItem() == root) + std::to_string(f.tree.GetCount()),
                              Utf8(first == child ? u"Child" : u"?") + " 142 112"};
         }},
        {"CTreeCtrl GetItemRect",
         [&] {
             RECT a{}, b{};
             // TRUE asks for the rectangle of the item's text alone, not the whole row, so the raw
             // message below passes TRUE too.
             f.tree.GetItemRect(child, &a, TRUE);
             std::memcpy(&b, &child, sizeof child);   // the item goes in the rectangle
             SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&b));
             return std::pair{Text(a), Text(b)};
         }},
        {"CComboBox GetLBText after AddString",
         [&] {
             std::u16string got;
             // The combo box has no sort style, so entries keep the order they were added in and
             // index 1 is "beta".
             f.combo.GetLBText(1, got);
             WCHAR b[32] = {};
             SendMessageW(f.combo.m_hWnd, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(b));
             return std::pair{Utf8(got) + " " + std::to_string(f.combo.GetCount()), Utf8(b) + " 2"};
         }},
        {"CComboBox SetCurSel, GetCurSel",
         [&] {
             f.combo.SetCurSel(1);
             return std::pair{std::to_string(f.combo.GetCurSel()),
                              std::to_string(SendMessageW(f.combo.m_hWnd, CB_GETCURSEL, 0, 0))};
         }},
        {"CListBox GetText after AddString",
         [&] {
             std::u16string got;
             f.box.GetText(0, got);
             WCHAR b[32] = {};
             SendMessageW(f.box.m_hWnd, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(b));
             return std::pair{Utf8(got) + " " + std::to_string(f.box.GetCount()), Utf8(b) + " 2"};
         }},
        {"CButton SetCheck, GetCheck",
         [&] {
             f.check.SetCheck(BST_CHECKED);
             return std::pair{std::to_string(f.check.GetCheck()),
                              std::to_string(SendMessageW(f.check.m_hWnd, BM_GETCHECK, 0, 0))};
         }},
        {"CEdit SetModify, GetModify",
         [&] {
             f.edit.SetModify(TRUE);
             // Read before the flag is cleared on the next line; the pair of answers is then "10",
             // showing that SetModify works both ways.
             const BOOL on = f.edit.GetModify();
             f.edit.SetModify(FALSE);
             return std::pair{std::to_string(on) + std::to_string(f.edit.GetModify()),
                              "1" + std::to_string(SendMessageW(f.edit.m_hWnd, EM_GETMODIFY, 0, 0))};
         }},
        {"CComboBox SetHorizontalExtent",
         [&] {
             f.combo.SetHorizontalExtent(400);
             return std::pair{std::to_string(f.combo.GetHorizontalExtent()),
                              std::to_string(SendMessageW(f.combo.m_hWnd, CB_GETHORIZONTALEXTENT, 0, 0))};
         }},
        {"CButton and CStatic images",
         [&] {
             // Lives only as long as this case, while the controls live on. Both images are
             // therefore taken out again below, before the bitmap is deleted at the end of the
             // function.
             CBitmap picture;
             picture.CreateCompatibleBitmap(nullptr, 16, 16);
             f.check.SetBitmap(picture);
             const HBITMAP before = f.label.SetBitmap(picture);
             const auto shown = reinterpret_cast<HBITMAP>(SendMessageW(f.label.m_hWnd, STM_GETIMAGE, IMAGE_BITMAP, 0));
             // The check box must give back the very handle it was given. The label is held to
             // whatever STM_GETIMAGE answers, not to the picture's own handle.
             const bool same = f.check.GetBitmap() == picture.m_hObject && f.label.GetBitmap() == shown;
             f.check.SetBitmap(nullptr);
             f.label.SetBitmap(before);
             return std::pair{std::to_string(same), std::string("1")};
         }},
        {"CProgressCtrl range, position",
         [&] {
             f.progress.SetRange32(10, 500);
             f.progress.SetPos(120);
             int low = 0, high = 0;
             f.progress.GetRange(low, high);
             // PBM_GETRANGE answers the low end for TRUE and the high end for FALSE, so both sides
             // should read "10-500 120".
             return std::pair{std::to_string(low) + "-" + std::to_string(high) + " " + std::to_string(f.progress.GetPos()),
                              std::to_string(SendMessageW(f.progress.m_hWnd, PBM_GETRANGE, TRUE, 0)) + "-" +
                                  std::to_string(SendMessageW(f.progress.m_hWnd, PBM_GETRANGE, FALSE, 0)) + " " +
                                  std::to_string(SendMessageW(f.progress.m_hWnd, PBM_GETPOS, 0, 0))};
         }},
        {"an owner-drawn button's DrawItem through its parent",
         [&] {
             f.drawn.Invalidate();
             f.drawn.UpdateWindow();
             QApplication::processEvents();
             // Tests for more than zero, not for an exact number, because the button may have been
             // drawn before, when the windows were first shown.
             return std::pair{std::to_string(f.drawn.draws > 0), std::string("1")};
         }},
    };
    for (const CCase& c : cases) {
        const auto [member, win32] = c.answers();
        // The pair holds the member's answer first, while gtest takes the expected value first,
        // hence the swap. EXPECT lets the remaining cases run after a mismatch.
        EXPECT_EQ(win32, member) << c.what;
    }
}

TEST(AfxWrappers, FillSolidRectPaints)
{
    CPaintedWnd w;
    // A popup without border or caption, so its client area is the whole 160 by 120 that the first
    // fill covers.
    ASSERT_TRUE(w.CreateEx(0, nullptr, u"Fill", WS_POPUP | WS_VISIBLE, RECT{100, 100, 260, 220}, nullptr, 0));
    struct CFill {
        RECT r;
        COLORREF colour;
    };
    // White goes down first as the ground for the other three. The green one is a single pixel
    // wide, from 60 up to but not including 61.
    const CFill fills[] = {{{0, 0, 160, 120}, RGB(255, 255, 255)},
                           {{10, 10, 50, 40}, RGB(200, 0, 0)},
                           {{60, 20, 61, 90}, RGB(0, 160, 0)},
                           {{100, 60, 150, 110}, RGB(0, 0, 230)}};
    // The window was already visible with an empty list, so the fills are added first and the
    // window is then invalidated to paint again.
    for (const CFill& fill : fills) w.fills.push_back({fill.r, fill.colour});
    w.Invalidate();
    w.UpdateWindow();
    QApplication::processEvents();
    const QImage shot = WidgetOf(w.m_hWnd)->grab().toImage();
    // The probes: inside each fill, and just outside the small ones.
    struct CProbe {
        int x, y;
        COLORREF colour;
    };
    // Right and bottom edges lie outside a fill. The red one spans 10 to 50, so x = 49 is still
    // red and x = 50 is white again.
    const CProbe probes[] = {{10, 10, RGB(200, 0, 0)},   {49, 39, RGB(200, 0, 0)},  {50, 39, RGB(255, 255, 255)},
                             {60, 50, RGB(0, 160, 0)},   {61, 50, RGB(255, 255, 255)}, {100, 60, RGB(0, 0, 230)},
                             {149, 109, RGB(0, 0, 230)}, {5, 100, RGB(255, 255, 255)}};
    for (const CProbe& p : probes) {
        const QRgb got = shot.pixel(p.x, p.y);
        // COLORREF keeps red in its low byte and QRgb keeps blue there, so the colour is rebuilt
        // channel by channel before it is compared.
        EXPECT_EQ(qRgb(GetRValue(p.colour), GetGValue(p.colour), GetBValue(p.colour)), got) << p.x << "," << p.y;
    }

    // On a memory DC too, and the background colour is the fill's after.
    CClientDC screen(&w);
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(&screen));
    CBitmap bitmap;
    // Made to match the window's DC and not mem: a new memory DC holds a monochrome bitmap, and a
    // bitmap compatible with that would lose the colour.
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen, 20, 20));
    CBitmap* old = mem.SelectObject(&bitmap);
    // This form takes a position and a size: columns 2 to 6 and rows 3 to 6. So 6,6 is the last
    // pixel inside and 7,6 lies just outside.
    mem.FillSolidRect(2, 3, 5, 4, RGB(12, 34, 56));
    EXPECT_EQ(RGB(12, 34, 56), mem.GetPixel(2, 3));
    EXPECT_EQ(RGB(12, 34, 56), mem.GetPixel(6, 6));
    EXPECT_NE(RGB(12, 34, 56), mem.GetPixel(7, 6));
    EXPECT_EQ(RGB(12, 34, 56), mem.GetBkColor());
    // Put back before the scope ends. The bitmap is destroyed ahead of the DC, and a bitmap still
    // selected into a DC can't be deleted.
    mem.SelectObject(old);
}

TEST(AfxWrappers, GdiHandlesGoWithTheirObjects)
{
    CPaintedWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, u"Gdi", WS_POPUP | WS_VISIBLE, RECT{100, 100, 200, 200}, nullptr, 0));
    // Counts the GDI objects of the whole process, so the exact differences below hold only while
    // nothing else creates or deletes one between two readings.
    const auto count = [] { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); };
    LOGFONTW lf{};
    lf.lfHeight = -13;
    struct CKind {
        const char* what;
        std::function<std::unique_ptr<CGdiObject>()> make;
    };
    const CKind kinds[] = {
        {"CBrush", [] { return std::make_unique<CBrush>(RGB(1, 2, 3)); }},
        {"CPen", [] { return std::make_unique<CPen>(PS_SOLID, 2, RGB(4, 5, 6)); }},
        {"CFont",
         [&] {
             auto f = std::make_unique<CFont>();
             f->CreateFontIndirect(&lf);
             return f;
         }},
        {"CRgn",
         [] {
             auto r = std::make_unique<CRgn>();
             r->CreateRoundRectRgn(0, 0, 20, 20, 4, 4);
             return r;
         }},
    };
    const DWORD start = count();
    std::vector<std::unique_ptr<CGdiObject>> made;
    for (const CKind& k : kinds) {
        const DWORD before = count();
        made.push_back(k.make());
        ASSERT_TRUE(made.back()->m_hObject) << k.what;
        EXPECT_EQ(before + 1, count()) << k.what;
        // Destroying the object must bring the count back to where it was; one left over here
        // means the destructor kept its handle.
        made.back().reset();
        EXPECT_EQ(before, count()) << k.what;
        // Made again to fill the slot just emptied. After the loop made holds brush, pen, font and
        // region at 0 to 3, and the casts below depend on that order.
        made.back() = k.make();
    }
    EXPECT_EQ(start + 4, count());
    {
        // Selected into a DC and back out, then the DC goes.
        CClientDC dc(&w);
        // The window's DC counts as one object itself, on top of the four in made.
        EXPECT_EQ(start + 5, count());
        CPen* oldPen = dc.SelectObject(static_cast<CPen*>(made[1].get()));
        CBrush* oldBrush = dc.SelectObject(static_cast<CBrush*>(made[0].get()));
        CFont* oldFont = dc.SelectObject(static_cast<CFont*>(made[2].get()));
        dc.Rectangle(1, 1, 50, 50);
        // The DC takes a copy of the region, so unlike the pen, brush and font it needs no
        // selecting out before its object goes.
        dc.SelectClipRgn(static_cast<CRgn*>(made[3].get()));
        // The old objects go back before the DC is released, so that the test's own are no longer
        // selected anywhere when made is cleared.
        dc.SelectObject(oldPen);
        dc.SelectObject(oldBrush);
        dc.SelectObject(oldFont);
    }
    EXPECT_EQ(start + 4, count());
    // A second handle into a full object is refused and not left behind.
    EXPECT_FALSE(static_cast<CBrush*>(made[0].get())->CreateSolidBrush(RGB(7, 7, 7)));
    EXPECT_EQ(start + 4, count());
    // A detached handle outlives its object until it is deleted.
    const HGDIOBJ kept = made[3]->Detach();
    made.clear();
    EXPECT_EQ(start + 1, count());
    EXPECT_TRUE(DeleteObject(kept));
    EXPECT_EQ(start, count());
}

TEST(AfxWrappers, FromHandleTemporariesGoOnIdle)
{
    CWinApp app(u"Temporaries");
    // Temporaries left by earlier tests would spoil the counts, so the tables are emptied first.
    tvx_ui::AfxFreeTempObjects();
    // Created with the plain call, so no object is attached to it and FromHandle has to make a
    // temporary.
    const HWND plain = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_POPUP | LVS_REPORT, 0, 0, 100, 100, nullptr, nullptr,
                                       nullptr, nullptr);
    ASSERT_TRUE(plain);
    CWnd* temp = CWnd::FromHandle(plain);
    ASSERT_TRUE(temp);
    EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(plain));
    EXPECT_EQ(temp, CWnd::FromHandle(plain));   // one temporary per handle until idle
    EXPECT_EQ(plain, temp->m_hWnd);
    CBrush* stock = CBrush::FromHandle(GetStockObject(BLACK_BRUSH));
    CDC* dc = CDC::FromHandle(GetDC(plain));
    ASSERT_TRUE(stock && dc);
    // Window, brush and DC make three. The second FromHandle for the window reused the first one's
    // object, and FromHandlePermanent made none.
    EXPECT_EQ(3u, tvx_ui::AfxTempObjectCount());

    // Idle 0 updates the commands' items; idle 1 frees the temporaries and
    // leaves their handles.
    app.OnIdle(0);
    EXPECT_EQ(3u, tvx_ui::AfxTempObjectCount());
    // Has to happen before the next idle step: that frees the CDC object, after which dc may not
    // be read. Freeing it wouldn't release the DC either, so the test does it by hand.
    ReleaseDC(plain, dc->m_hDC);
    app.OnIdle(1);
    EXPECT_EQ(0u, tvx_ui::AfxTempObjectCount());
    EXPECT_TRUE(IsWindow(plain));
    EXPECT_TRUE(GetStockObject(BLACK_BRUSH));

    // An attached window has its permanent object, no temporary.
    CWnd attached;
    ASSERT_TRUE(attached.Attach(plain));
    EXPECT_EQ(&attached, CWnd::FromHandle(plain));
    EXPECT_EQ(0u, tvx_ui::AfxTempObjectCount());
    // Gives the handle back and parts it from the object, so the window is again the test's own to
    // destroy.
    EXPECT_EQ(plain, attached.Detach());
    EXPECT_TRUE(IsWindow(plain));
    DestroyWindow(plain);
}

TEST(AfxWrappers, ListSubclassHearsKeysFirst)
{
    struct CCase {
        bool swallow;
        std::vector<std::string> heard;
        // The row with the focus after the key: 1 when the list handled Down itself, 0 when the
        // key was kept from it.
        int focusedAfter;
    };
    const std::string down = std::to_string(VK_DOWN);
    const CCase cases[] = {
        {false, {"list:WM_KEYDOWN " + down, "parent:LVN_KEYDOWN " + down}, 1},
        {true, {"list:WM_KEYDOWN " + down}, 0},
    };
    for (const CCase& c : cases) {
        // A new fixture for each case, so neither the focused row nor the swallow flag carries
        // over.
        CFixture f;
        ASSERT_TRUE(f.Make());
        f.list.swallow = c.swallow;
        f.list.InsertColumn(0, u"Name", LVCFMT_LEFT, 120);
        for (int i = 0; i < 3; ++i) f.list.InsertItem(i, u"row");
        // Row 0 gets selection and focus, giving Down a known place to start from.
        f.list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        f.list.SetFocus();
        QApplication::processEvents();
        // Cleared after the setup, so what is compared comes from the one key press below.
        g_heard.clear();
        QTest::keyClick(WidgetOf(f.list.m_hWnd), Qt::Key_Down);
        QApplication::processEvents();
        std::vector<std::string> keys;
        for (const std::string& h : g_heard)
            if (h.find("KEYDOWN") != std::string::npos) keys.push_back(h);
        EXPECT_EQ(c.heard, keys) << "swallow " << c.swallow;
        EXPECT_EQ(c.focusedAfter, f.list.GetNextItem(-1, LVNI_FOCUSED)) << "swallow " << c.swallow;
    }
}

// FALSE in the CDataExchange carries values from the variables to the controls, TRUE from the
// controls to the variables. Both directions are run over the same controls, with the values
// changed in between.
TEST(AfxWrappers, DataExchangeBothWays)
{
    // A dialog of the test module's controls is not needed: the exchange
    // works on any window's children by id.
    CFixture f;
    ASSERT_TRUE(f.Make());
    f.combo.SetCurSel(-1);
    CDataExchange load{FALSE, &f.frame};
    std::u16string text = u"from object";
    int checked = BST_CHECKED, index = 1, number = -42;
    // The entries must be in the box before the index is exchanged, since index 1 needs a second
    // entry to select.
    f.combo.AddString(u"a");
    f.combo.AddString(u"b");
    DDX_Text(&load, 14, text);
    DDX_Check(&load, 15, checked);
    DDX_CBIndex(&load, 12, index);
    EXPECT_FALSE(load.m_bFailed);
    EXPECT_EQ(u"from object", f.edit.GetWindowText());
    EXPECT_EQ(BST_CHECKED, f.check.GetCheck());
    EXPECT_EQ(1, f.combo.GetCurSel());

    // Every control is moved off the value it was loaded with, so the save can't pass by leaving
    // the variables alone. The leading blanks are also part of the test: "  17" must read as 17.
    f.edit.SetWindowText(u"  17");
    f.check.SetCheck(BST_UNCHECKED);
    f.combo.SetCurSel(0);
    CDataExchange save{TRUE, &f.frame};
    DDX_Text(&save, 14, number);
    DDX_Check(&save, 15, checked);
    DDX_CBIndex(&save, 12, index);
    EXPECT_FALSE(save.m_bFailed);
    EXPECT_EQ(17, number);
    EXPECT_EQ(BST_UNCHECKED, checked);
    EXPECT_EQ(0, index);

    // The trailing letter makes this no number, though it starts like one. The exchange must fail
    // and leave number at 17, not store 12.
    f.edit.SetWindowText(u"12x");
    DDX_Text(&save, 14, number);
    EXPECT_TRUE(save.m_bFailed);
    EXPECT_EQ(17, number);

    // Radio buttons: the group that starts at the id.
    const auto radio = [&](int id, DWORD group, int y) {
        return CreateWindowExW(0, u"Button", u"Radio", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | group, 410, y, 100,
                               20, f.frame.m_hWnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    };
    // WS_GROUP starts a group that runs to the next button with the style. So 20 and 21 belong
    // together, and 22 begins another.
    const HWND radios[] = {radio(20, WS_GROUP, 340), radio(21, 0, 362), radio(22, WS_GROUP, 384)};
    // An index within the group, not an id: 1 means the second button, id 21.
    int choice = 1;
    CDataExchange loadRadio{FALSE, &f.frame};
    DDX_Radio(&loadRadio, 20, choice);
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(radios[0], BM_GETCHECK, 0, 0));
    EXPECT_EQ(BST_CHECKED, SendMessageW(radios[1], BM_GETCHECK, 0, 0));
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(radios[2], BM_GETCHECK, 0, 0));   // another group
    // BM_SETCHECK changes just the button it is sent to, without clearing the others as a click
    // would, so both are set by hand.
    SendMessageW(radios[1], BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(radios[0], BM_SETCHECK, BST_CHECKED, 0);
    CDataExchange saveRadio{TRUE, &f.frame};
    DDX_Radio(&saveRadio, 20, choice);
    EXPECT_EQ(0, choice);

    // A control becomes the object's once.
    const HWND plain = CreateWindowExW(0, u"Static", u"Plain", WS_CHILD | WS_VISIBLE, 480, 300, 60, 20, f.frame.m_hWnd,
                                       reinterpret_cast<HMENU>(30), nullptr, nullptr);
    CStatic taken;
    CDataExchange control{TRUE, &f.frame};
    DDX_Control(&control, 30, taken);
    // Exchanging the same control with the same object again must change nothing and not count as
    // a failure, since an exchange may run many times in a dialog's life.
    DDX_Control(&control, 30, taken);
    EXPECT_FALSE(control.m_bFailed);
    EXPECT_EQ(plain, taken.m_hWnd);
    EXPECT_EQ(&taken, CWnd::FromHandlePermanent(plain));
}

namespace {

struct CKeyCountingDialog : CDialog {
    CKeyCountingDialog() : CDialog(IDD_SETTINGS) {}
    // TRUE says the message is used up, so a key counted here goes no further. Other messages are
    // answered FALSE and left for normal handling.
    BOOL PreTranslateMessage(MSG* msg) override
    {
        if (msg->message != WM_KEYDOWN) return FALSE;
        ++keys;
        return TRUE;
    }
    int keys = 0;
};

} // namespace

// The application's loop offers a modeless dialog the input of its controls,
// as it does a frame's: the dialog is its window's object while it lives.
TEST(AfxWrappers, AModelessDialogIsItsWindowsObjectAndGetsItsControlsKeys)
{
    CWinApp app(u"Modeless");
    CKeyCountingDialog dialog;
    ASSERT_TRUE(dialog.Create(IDD_SETTINGS, nullptr));
    const HWND hwnd = dialog.m_hWnd;
    EXPECT_EQ(&dialog, CWnd::FromHandlePermanent(hwnd));
    EXPECT_EQ(&dialog, CWnd::FromHandle(hwnd));
    const HWND edit = ::GetDlgItem(hwnd, IDC_NAME);
    ASSERT_TRUE(edit);
    // Addressed to the edit and not to the dialog, so the count rises only if the application
    // looks from the control up to the dialog that holds it.
    MSG key{edit, WM_KEYDOWN, VK_ESCAPE, 1, 0, {0, 0}};
    EXPECT_TRUE(app.PreTranslateMessage(&key));
    EXPECT_EQ(1, dialog.keys);
    // The counterpart: the dialog declines a key release, so the application must report it as not
    // taken.
    MSG up{edit, WM_KEYUP, VK_ESCAPE, 1, 0, {0, 0}};
    EXPECT_FALSE(app.PreTranslateMessage(&up));
    EXPECT_TRUE(::DestroyWindow(hwnd));
    // The object is still alive on the stack after its window is gone, so it can be asked whether
    // it let go of the handle.
    EXPECT_EQ(nullptr, dialog.m_hWnd);
    EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(hwnd));
}
