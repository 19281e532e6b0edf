// The header control (SysHeader32): a window of its own that paints its
// items through WM_PAINT into its picture, as windows of the program's
// classes do, so a subclass may paint it. It answers the mouse itself:
// divider drags with HDN_BEGINTRACK, HDN_TRACK and HDN_ENDTRACK, presses
// with HDN_ITEMCLICK, check boxes; every change of an item goes through
// HDN_ITEMCHANGING and HDN_ITEMCHANGED. A report list view's visible
// header is one of these, laid over the list's own column layout.
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionHeader>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "CommonControls.h"
#include "UiWindow.h"

using namespace tvx_ui;

namespace {

// One column of the header. The defaults stand for whatever an HDM_INSERTITEMW leaves out of its
// mask, so an item inserted with text alone is 100 wide and left-aligned.
struct CHeaderItem {
    std::u16string text;
    int width = 100;
    int fmt = HDF_LEFT | HDF_STRING;
    LPARAM param = 0;
    int image = -1;
};

// What one header window remembers between messages. The vector's order is the order on screen,
// and hot, pressed and tracking are indices into it, with -1 for none.
struct CHeaderState : CControlState {
    std::vector<CHeaderItem> items;
    int hot = -1;        // under the pointer (HDS_HOTTRACK)
    int pressed = -1;    // the left button went down on it (HDS_BUTTONS)
    int tracking = -1;   // the item whose divider is dragged
    // In client pixels. Each drag width is worked out from this fixed start and not from the last
    // move, so clamping at 0 on the way loses nothing when the pointer comes back.
    int trackFrom = 0;   // where the drag started, and the width then
    int trackWidth = 0;
};

// Null when the window is gone or its control is of another kind. Callers ask again after every
// notification they go on from, because the parent's handler may have destroyed the window or
// removed items; a pointer kept from before could dangle.
CHeaderState* HeaderState(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? dynamic_cast<CHeaderState*>(w->control.get()) : nullptr;
}

constexpr int kDivider = 3;   // pixels each side of an item's right edge

// The left edge is the sum of the widths before it: with widths 100, 50 and 80, item 2 starts at
// 150. The index must be in range, as nothing here checks it.
QRect ItemRect(const CHeaderState& s, int index, int height)
{
    int left = 0;
    for (int i = 0; i < index; ++i) left += s.items[static_cast<size_t>(i)].width;
    return QRect(left, 0, s.items[static_cast<size_t>(index)].width, height);
}

// The check box of an item: 16 pixels square at its left, as the
// program's own header draws it.
QRect CheckBoxRect(const QRect& item)
{
    // For an item 24 high the middle is 12, so the box runs from y 4 for 16 pixels.
    const int mid = item.top() + item.height() / 2;
    return QRect(item.left() + 2, mid - 8, 16, 16);
}

bool ShowsCheckBox(HWND hwnd, const CHeaderItem& item)
{
    // Both are needed: the style on the window and the format bit on the item. Painting and
    // clicking share this test, so a box that isn't drawn can't be clicked.
    return (StyleOf(hwnd) & HDS_CHECKBOXES) && (item.fmt & HDF_CHECKBOX);
}

// Fills in hit and returns the same index it stores there. A divider also returns its item's
// index, so callers must look at the flags to tell it from the item's body.
int HitTest(HWND hwnd, const CHeaderState& s, HDHITTESTINFO& hit)
{
    RECT rc{};
    GetClientRect(hwnd, &rc);
    hit.iItem = -1;
    hit.flags = HHT_NOWHERE;
    if (hit.pt.y < 0 || hit.pt.y >= rc.bottom) return -1;
    const int count = static_cast<int>(s.items.size());
    int right = 0;
    for (int i = 0; i < count; ++i) {
        right += s.items[static_cast<size_t>(i)].width;
        // Dividers are tried before bodies, since the grip reaches into the items on both sides.
        // With widths 100 and 50, x from 97 to 103 is item 0's divider and 104 is item 1's body.
        // Where two edges are in reach, the lower index wins.
        if (std::abs(hit.pt.x - right) <= kDivider) {
            hit.iItem = i;
            hit.flags = HHT_ONDIVIDER;
            return i;
        }
    }
    int left = 0;
    for (int i = 0; i < count; ++i) {
        const int w = s.items[static_cast<size_t>(i)].width;
        if (hit.pt.x >= left && hit.pt.x < left + w) {
            hit.iItem = i;
            hit.flags = HHT_ONHEADER;
            return i;
        }
        left += w;
    }
    // Left of the first item the flags stay HHT_NOWHERE.
    if (hit.pt.x >= left) hit.flags = HHT_TORIGHT;
    return -1;
}

LRESULT Notify(HWND hwnd, UINT code, int index, HDITEMW* item)
{
    HDITEMW none{};
    NMHEADERW nm{};
    nm.iItem = index;
    // Notifications without item data still carry a zeroed item, so pitem is never null and its
    // mask claims nothing.
    nm.pitem = item ? item : &none;
    return NotifyParent(hwnd, code, nm.hdr);
}

void GetItem(const CHeaderItem& it, int index, HDITEMW& out)
{
    if (out.mask & HDI_WIDTH) out.cxy = it.width;
    if (out.mask & HDI_TEXT) TextOut(it.text, out.pszText, out.cchTextMax);
    if (out.mask & HDI_FORMAT) out.fmt = it.fmt;
    if (out.mask & HDI_LPARAM) out.lParam = it.param;
    if (out.mask & HDI_IMAGE) out.iImage = it.image;
    // Items have no order apart from their index, and PutItem ignores HDI_ORDER.
    if (out.mask & HDI_ORDER) out.iOrder = index;
    if (out.mask & HDI_STATE) out.state = 0;
}

// Copies just the fields named in the mask and leaves the rest alone. Insertion and change both
// come through here, so a stored width is never negative.
void PutItem(CHeaderItem& it, const HDITEMW& in)
{
    if (in.mask & HDI_WIDTH) it.width = std::max(0, in.cxy);
    if ((in.mask & HDI_TEXT) && in.pszText) it.text = in.pszText;
    if (in.mask & HDI_FORMAT) it.fmt = in.fmt;
    if (in.mask & HDI_LPARAM) it.param = in.lParam;
    if (in.mask & HDI_IMAGE) it.image = in.iImage;
}

// A change of an item, which the parent may refuse.
bool SetItem(HWND hwnd, int index, const HDITEMW& in)
{
    CHeaderState* s = HeaderState(hwnd);
    if (!s || index < 0 || index >= static_cast<int>(s->items.size())) return false;
    // Both notifications need a writable item, while the caller's is const.
    HDITEMW change = in;
    // A nonzero answer refuses the change, and nothing has been touched yet.
    if (Notify(hwnd, HDN_ITEMCHANGINGW, index, &change)) return false;
    // The handler may have deleted items or the window, so state and range are checked again
    // before the write.
    if (!(s = HeaderState(hwnd)) || index >= static_cast<int>(s->items.size())) return false;
    PutItem(s->items[static_cast<size_t>(index)], in);
    InvalidateRect(hwnd, nullptr, TRUE);
    Notify(hwnd, HDN_ITEMCHANGEDW, index, &change);
    return true;
}

void SetWidth(HWND hwnd, int index, int width)
{
    // Going through SetItem lets the parent refuse a dragged width as it can any other change.
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    item.cxy = width;
    SetItem(hwnd, index, item);
}

// The items as the toolkit's style draws header sections.
void Paint(CUiWnd& w, const CHeaderState& s, const QRect& clip)
{
    QImage& picture = Backing(w);
    QPainter p(&picture);
    p.setClipRect(clip);
    QWidget* widget = w.widget;
    QStyle* style = widget->style();
    p.setFont(w.font ? QFontOf(w.font) : widget->font());
    // No section is drawn to the right of the last item, so this fill is all that strip gets;
    // WM_ERASEBKGND paints nothing.
    p.fillRect(picture.rect(), widget->palette().color(QPalette::Button));
    const DWORD wstyle = StyleOf(w.hwnd);
    const int count = static_cast<int>(s.items.size());
    for (int i = 0; i < count; ++i) {
        const CHeaderItem& it = s.items[static_cast<size_t>(i)];
        const QRect r = ItemRect(s, i, picture.height());
        if (!r.intersects(clip)) continue;
        QStyleOptionHeader o;
        o.initFrom(widget);
        o.rect = r;
        o.fontMetrics = p.fontMetrics();
        o.section = i;
        o.orientation = Qt::Horizontal;
        o.state |= QStyle::State_Raised | QStyle::State_Horizontal;
        if (i == s.pressed) o.state |= QStyle::State_Sunken;
        if (i == s.hot && (wstyle & HDS_HOTTRACK)) o.state |= QStyle::State_MouseOver;
        o.position = count == 1 ? QStyleOptionHeader::OnlyOneSection
                     : i == 0   ? QStyleOptionHeader::Beginning
                     : i == count - 1 ? QStyleOptionHeader::End
                                      : QStyleOptionHeader::Middle;
        const int justify = it.fmt & HDF_JUSTIFYMASK;
        o.textAlignment = Qt::AlignVCenter | (justify == HDF_RIGHT ? Qt::AlignRight : justify == HDF_CENTER ? Qt::AlignHCenter : Qt::AlignLeft);
        // The toolkit's arrows point the other way round.
        o.sortIndicator = (it.fmt & HDF_SORTUP) ? QStyleOptionHeader::SortDown
                          : (it.fmt & HDF_SORTDOWN) ? QStyleOptionHeader::SortUp
                                                    : QStyleOptionHeader::None;
        const bool box = ShowsCheckBox(w.hwnd, it);
        // With a check box the section is drawn without its text, which would otherwise run under
        // the box. The text follows below in a narrower rectangle.
        if (!box) o.text = ToQ(it.text);
        style->drawControl(QStyle::CE_Header, &o, &p, widget);
        if (!box) continue;
        QStyleOptionButton b;
        b.initFrom(widget);
        // One pixel in on each side: the mark is drawn 14 square, while clicks count in the full
        // 16.
        b.rect = CheckBoxRect(r).adjusted(1, 1, -1, -1);
        b.state |= (it.fmt & HDF_CHECKED) ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &b, &p, widget);
        // QRect::right() is the last pixel inside, so the box ends at offset 17 and the text
        // starts 21 pixels from the item's left edge.
        const QRect text = r.adjusted(CheckBoxRect(r).right() - r.left() + 4, 0, -4, 0);
        style->drawItemText(&p, text, static_cast<int>(o.textAlignment), o.palette, true, ToQ(it.text), QPalette::ButtonText);
    }
}

void Redraw(HWND hwnd)
{
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Ends a drag. With apply false it only clears the state and gives up the capture: no HDN_ENDTRACK
// is sent and no width is set.
void EndTrack(HWND hwnd, CHeaderState& s, int x, bool apply)
{
    // Taken before the reset, and the reset comes before ReleaseCapture, whose WM_CAPTURECHANGED
    // would clear the field too.
    const int index = s.tracking;
    s.tracking = -1;
    if (GetCapture() == hwnd) ReleaseCapture();
    if (index < 0 || index >= static_cast<int>(s.items.size()) || !apply) return;
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    // An item 100 wide, grabbed at x 98 and let go at 130, becomes 132; let go at -10 it would be
    // -8 and is held at 0.
    item.cxy = std::max(0, s.trackWidth + x - s.trackFrom);
    Notify(hwnd, HDN_ENDTRACKW, index, &item);
    // The width is read back from item after the notification, so a value the parent wrote there
    // is the one used. When HDS_FULLDRAG has already set this width, the comparison spares the
    // parent a second round of change notifications.
    if (CHeaderState* again = HeaderState(hwnd); again && index < static_cast<int>(again->items.size()) &&
                                                 again->items[static_cast<size_t>(index)].width != item.cxy)
        SetWidth(hwnd, index, item.cxy);
}

} // namespace

namespace tvx_ui {

LRESULT HeaderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    // The state must exist before HeaderState is asked for below. Until then, messages go to
    // DefWindowProcW.
    if (message == WM_NCCREATE && w) w->control = std::make_unique<CHeaderState>();
    CHeaderState* s = HeaderState(hwnd);
    if (!w || !s) return DefWindowProcW(hwnd, message, wParam, lParam);
    // Counted before any notification goes out, so the branches that notify use the vector's size
    // afterwards instead.
    const int count = static_cast<int>(s->items.size());
    const QPoint at(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        Paint(*w, *s, QRect(ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left, ps.rcPaint.bottom - ps.rcPaint.top));
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;   // the items cover it all
    case WM_SETFONT:
        w->font = reinterpret_cast<HFONT>(wParam);
        if (lParam) Redraw(hwnd);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(w->font);
    case HDM_GETITEMCOUNT:
        return count;
    case HDM_INSERTITEMW: {
        const auto* in = reinterpret_cast<const HDITEMW*>(lParam);
        if (!in || static_cast<int>(wParam) < 0) return -1;
        // An index past the end appends: 10 with three items inserts at 3, and 3 is returned.
        const int index = std::min(static_cast<int>(wParam), count);
        CHeaderItem it;
        PutItem(it, *in);
        s->items.insert(s->items.begin() + index, it);
        Redraw(hwnd);
        return index;
    }
    case HDM_DELETEITEM:
        if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count) return FALSE;
        s->items.erase(s->items.begin() + static_cast<int>(wParam));
        // The items after the deleted one move down by one, so remembered indices could name the
        // wrong item.
        s->hot = s->pressed = s->tracking = -1;
        Redraw(hwnd);
        return TRUE;
    case HDM_GETITEMW: {
        auto* out = reinterpret_cast<HDITEMW*>(lParam);
        if (!out || static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count) return FALSE;
        GetItem(s->items[wParam], static_cast<int>(wParam), *out);
        return TRUE;
    }
    case HDM_SETITEMW: {
        const auto* in = reinterpret_cast<const HDITEMW*>(lParam);
        return in && SetItem(hwnd, static_cast<int>(wParam), *in);
    }
    case HDM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r || static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count) return FALSE;
        RECT rc{};
        GetClientRect(hwnd, &rc);
        // RECT's right and bottom lie one past the last pixel, unlike QRect's right() and
        // bottom(), so they are built from left plus width and top plus height.
        const QRect q = ItemRect(*s, static_cast<int>(wParam), rc.bottom);
        *r = RECT{q.left(), q.top(), q.left() + q.width(), q.top() + q.height()};
        return TRUE;
    }
    case HDM_HITTEST: {
        auto* hit = reinterpret_cast<HDHITTESTINFO*>(lParam);
        return hit ? HitTest(hwnd, *s, *hit) : -1;
    }
    case HDM_LAYOUT: {
        auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
        if (!layout || !layout->prc || !layout->pwpos) return FALSE;
        const QFontMetrics fm(w->font ? QFontOf(w->font) : w->widget->font());
        // Font height plus the style's margin above and below: 16 with a margin of 4 gives 24.
        const int height = fm.height() + 2 * w->widget->style()->pixelMetric(QStyle::PM_HeaderMargin);
        RECT& r = *layout->prc;
        *layout->pwpos = WINDOWPOS{hwnd, nullptr, r.left, r.top, r.right - r.left, height, SWP_NOZORDER | SWP_NOACTIVATE};
        // Takes the header's strip off the caller's rectangle, leaving the space below it. This
        // has to follow the WINDOWPOS, which needs the old top.
        r.top += height;
        return TRUE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        HDHITTESTINFO hit{POINT{at.x(), at.y()}, 0, -1};
        HitTest(hwnd, *s, hit);
        if (hit.flags & HHT_ONDIVIDER) {
            HDITEMW item{};
            item.mask = HDI_WIDTH;
            item.cxy = s->items[static_cast<size_t>(hit.iItem)].width;
            if (Notify(hwnd, HDN_BEGINTRACKW, hit.iItem, &item)) return 0;   // refused
            if (!(s = HeaderState(hwnd)) || hit.iItem >= static_cast<int>(s->items.size())) return 0;
            s->tracking = hit.iItem;
            s->trackFrom = at.x();
            // Read again, since the HDN_BEGINTRACK handler may have changed the width.
            s->trackWidth = s->items[static_cast<size_t>(hit.iItem)].width;
            SetCapture(hwnd);
            return 0;
        }
        if (!(hit.flags & HHT_ONHEADER)) return 0;
        const CHeaderItem& it = s->items[static_cast<size_t>(hit.iItem)];
        RECT rc{};
        GetClientRect(hwnd, &rc);
        if (ShowsCheckBox(hwnd, it) && CheckBoxRect(ItemRect(*s, hit.iItem, rc.bottom)).contains(at)) {
            // A nonzero answer leaves the check mark as it is.
            if (Notify(hwnd, HDN_ITEMSTATEICONCLICK, hit.iItem, nullptr)) return 0;
            if (!(s = HeaderState(hwnd)) || hit.iItem >= static_cast<int>(s->items.size())) return 0;
            HDITEMW item{};
            item.mask = HDI_FORMAT;
            // Flips the check bit alone, keeping alignment and sort arrow, on the format as it
            // stands after the notification.
            item.fmt = s->items[static_cast<size_t>(hit.iItem)].fmt ^ HDF_CHECKED;
            SetItem(hwnd, hit.iItem, item);
            return 0;
        }
        // Without this style no press is recorded, so the button's release sends no HDN_ITEMCLICK.
        if (StyleOf(hwnd) & HDS_BUTTONS) {
            s->pressed = hit.iItem;
            SetCapture(hwnd);
            Redraw(hwnd);
        }
        return 0;
    }
    case WM_MOUSEMOVE: {
        if (s->tracking >= 0) {
            HDITEMW item{};
            item.mask = HDI_WIDTH;
            item.cxy = std::max(0, s->trackWidth + at.x() - s->trackFrom);
            const int index = s->tracking;
            // A nonzero answer breaks off the drag in the middle.
            if (Notify(hwnd, HDN_TRACKW, index, &item)) {
                if ((s = HeaderState(hwnd))) EndTrack(hwnd, *s, at.x(), false);
                return 0;
            }
            // With this style the item follows the pointer; otherwise its width waits for
            // EndTrack.
            if ((StyleOf(hwnd) & HDS_FULLDRAG) && (s = HeaderState(hwnd)) && index < static_cast<int>(s->items.size()))
                SetWidth(hwnd, index, item.cxy);
            return 0;
        }
        HDHITTESTINFO hit{POINT{at.x(), at.y()}, 0, -1};
        HitTest(hwnd, *s, hit);
        w->widget->setCursor((hit.flags & HHT_ONDIVIDER) ? Qt::SplitHCursor : Qt::ArrowCursor);
        const int hot = (hit.flags & HHT_ONHEADER) ? hit.iItem : -1;
        if (hot != s->hot) {
            s->hot = hot;
            if (StyleOf(hwnd) & HDS_HOTTRACK) Redraw(hwnd);
            // A leave request is used up once WM_MOUSELEAVE arrives. That message resets hot, so
            // coming back onto an item counts as a change and asks anew.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
            TrackMouseEvent(&track);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        if (s->tracking >= 0) {
            EndTrack(hwnd, *s, at.x(), true);
            return 0;
        }
        const int pressed = s->pressed;
        if (pressed < 0) return 0;
        // Cleared before the capture is released, so the WM_CAPTURECHANGED this brings finds no
        // press to undo.
        s->pressed = -1;
        if (GetCapture() == hwnd) ReleaseCapture();
        Redraw(hwnd);
        HDHITTESTINFO hit{POINT{at.x(), at.y()}, 0, -1};
        // A click counts only when the button comes up over the body of the item it went down on.
        // The flag test matters because HitTest returns the same index for that item's divider.
        if (HitTest(hwnd, *s, hit) == pressed && (hit.flags & HHT_ONHEADER)) Notify(hwnd, HDN_ITEMCLICKW, pressed, nullptr);
        return 0;
    }
    case WM_MOUSELEAVE:
        if (s->hot >= 0) {
            s->hot = -1;
            if (StyleOf(hwnd) & HDS_HOTTRACK) Redraw(hwnd);
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Losing the capture to another window drops a drag or press without telling the parent; a
        // width already set during the drag stays. Taking the capture again for this same window
        // changes nothing.
        if (reinterpret_cast<HWND>(lParam) != hwnd) {
            s->tracking = -1;
            if (s->pressed >= 0) {
                s->pressed = -1;
                Redraw(hwnd);
            }
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace tvx_ui
