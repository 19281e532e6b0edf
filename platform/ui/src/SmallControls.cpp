// Tab control, list box, up-down control and tool tips. The toolkit draws
// them; items, selection and every notification are kept here, so a
// program-made change is quiet and a user's change is announced in the
// order the program expects (TCN_SELCHANGING, which may refuse, then
// TCN_SELCHANGE; UDN_DELTAPOS, then the scroll message).
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolTip>
#include <algorithm>
#include <climits>
#include <vector>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/system.h"
#include "platform/resources.h"

using namespace tvx_ui;

namespace {

// Looks the window up afresh on each call and gives null both for an unknown handle and for a
// control whose state is of another type, since dynamic_cast then fails. Code that has notified
// the parent calls it again, because the parent may have destroyed the window meanwhile.
template <typename T> T* StateOf(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? dynamic_cast<T*>(w->control.get()) : nullptr;
}

QPoint PointOf(LPARAM lParam) { return QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); }

// QRect::right() and bottom() name the last pixel inside, while a RECT ends one past it, hence the
// + 1. QRect(0, 0, 10, 5) has right() 9 and bottom() 4 and becomes {0, 0, 10, 5}.
RECT RectOf(const QRect& r) { return RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

// ---- tab control ----

struct CTab {
    std::u16string text;
    int image = -1;
    LPARAM param = 0;
    // Kept for the program to read back with TCM_GETITEMW; ShowTab does not use it.
    DWORD state = 0;
};

// tabs runs parallel to the tabs of the QTabBar: index i means the same tab in both. Code that
// inserts or removes a tab must change both, or ShowTab writes texts and icons onto the wrong
// tabs.
struct CTabState : CControlState {
    std::vector<CTab> tabs;
    HIMAGELIST images = nullptr;
    // -1 means that no tab has been given the focus yet; TCM_GETCURFOCUS then answers with the
    // current tab.
    int focus = -1;
};

// The strip is a tab bar at the top (or the bottom) of the control; the
// rest is the framed body the pages go in.
class CTabWidget : public QWidget {
public:
    CTabWidget(QWidget* parent, bool bottom) : QWidget(parent), bar(new QTabBar(this)), bottom(bottom)
    {
        bar->setDrawBase(false);
        bar->setExpanding(false);
        bar->setUsesScrollButtons(true);
        // The bar itself takes no keyboard focus. Arrow keys are handled in TabProc, where the
        // parent can refuse the move.
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setShape(bottom ? QTabBar::RoundedSouth : QTabBar::RoundedNorth);
        bar->setMouseTracking(true);
    }
    int StripHeight() const { return bar->count() ? bar->sizeHint().height() : bar->minimumSizeHint().height(); }
    void Layout()
    {
        // The height of an empty QTabBar is the lower limit, so the strip does not shrink below
        // it. Body() repeats this sum, and the two must agree or the frame and the strip no longer
        // meet.
        const int h = std::max(StripHeight(), QTabBar().sizeHint().height());
        bar->setGeometry(0, bottom ? height() - h : 0, width(), h);
    }
    // The body below (or above) the strip.
    QRect Body() const
    {
        const int h = std::max(StripHeight(), QTabBar().sizeHint().height());
        // The body overlaps the strip by one pixel, so that the frame's edge lies under the tabs.
        // In a control 200 high with a strip of 24 at the top, the body starts at 23 and is 177
        // high; with the strip at the bottom it runs from 0 and is 177 high.
        return bottom ? QRect(0, 0, width(), height() - h + 1) : QRect(0, h - 1, width(), height() - h + 1);
    }
    QTabBar* bar;
    bool bottom;

protected:
    void resizeEvent(QResizeEvent*) override { Layout(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QStyleOptionTabWidgetFrame o;
        o.initFrom(this);
        o.rect = Body();
        o.shape = bar->shape();
        o.tabBarSize = bar->size();
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &o, &p, this);
    }
};

CTabWidget* TabWidget(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? dynamic_cast<CTabWidget*>(w->widget) : nullptr;
}

// Copies one stored tab onto the bar, so it has to run after a change to text, image or image
// list. An index outside the list is ignored.
void ShowTab(HWND hwnd, int index)
{
    CTabState* s = StateOf<CTabState>(hwnd);
    CTabWidget* t = TabWidget(hwnd);
    if (!s || !t || index < 0 || index >= static_cast<int>(s->tabs.size())) return;
    const CTab& tab = s->tabs[static_cast<size_t>(index)];
    // QTabBar reads a single & as a shortcut mark and would swallow it. An & that is still in the
    // text after StripPrefixes is therefore doubled: A&B goes in as A&&B and shows as A&B.
    t->bar->setTabText(index, StripPrefixes(ToQ(tab.text)).replace(u'&', QStringLiteral("&&")));
    const QImage cell = ImageListCell(s->images, tab.image);
    t->bar->setTabIcon(index, cell.isNull() ? QIcon() : QIcon(QPixmap::fromImage(cell)));
    if (s->images) t->bar->setIconSize(ImageListSize(s->images));
    // A new text or icon size can change the height the bar asks for, so the strip is placed
    // again.
    t->Layout();
    t->update();
}

int CurrentTab(CTabWidget* t) { return t->bar->count() ? t->bar->currentIndex() : -1; }

// Moves the bar without telling the parent: quiet is raised only while Qt changes the index. The
// window must exist, as the result of Find is used untested; callers have just found its widget.
void SetCurrentTab(HWND hwnd, CTabWidget* t, int index)
{
    CUiWnd* w = Find(hwnd);
    w->quiet = true;
    t->bar->setCurrentIndex(index);
    w->quiet = false;
}

// A user's move to another tab: the parent may keep the current one.
void ChooseTab(HWND hwnd, int index)
{
    CTabWidget* t = TabWidget(hwnd);
    // Choosing the tab that is already current ends here, so the parent gets neither
    // TCN_SELCHANGING nor TCN_SELCHANGE for it.
    if (!t || index < 0 || index >= t->bar->count() || index == CurrentTab(t)) return;
    NMHDR nm{};
    // A nonzero answer from the parent keeps the current tab, and nothing has been changed yet
    // that would need undoing.
    if (NotifyParent(hwnd, TCN_SELCHANGING, nm)) return;
    // The parent's handler may have destroyed the control or deleted tabs, so the widget is
    // fetched and the index tested a second time before the move.
    t = TabWidget(hwnd);
    if (!t || index >= t->bar->count()) return;
    SetCurrentTab(hwnd, t, index);
    if (CTabState* s = StateOf<CTabState>(hwnd)) s->focus = index;
    nm = NMHDR{};
    NotifyParent(hwnd, TCN_SELCHANGE, nm);
}

// QTabBar gives the rectangle in its own coordinates. Adding the bar's position makes it relative
// to the control, which matters most with a strip at the bottom, where the bar does not start at y
// 0.
QRect TabRect(CTabWidget* t, int index) { return t->bar->tabRect(index).translated(t->bar->pos()); }

LRESULT TabProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CTabState* s = StateOf<CTabState>(hwnd);
    CTabWidget* t = TabWidget(hwnd);
    if (!s || !t) return DefWindowProcW(hwnd, message, wParam, lParam);
    // The count as the message arrives. The cases below test their index against it before they
    // touch tabs or the bar.
    const int count = static_cast<int>(s->tabs.size());
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONUP: {
        // tabAt wants coordinates of the bar, while the message carries those of the control. It
        // gives -1 beside the tabs.
        const int index = t->bar->tabAt(t->bar->mapFrom(t, PointOf(lParam)));
        if (message == WM_RBUTTONUP) {
            NMHDR nm{};
            NotifyParent(hwnd, NM_RCLICK, nm);
            return 0;
        }
        // A press on the empty part of the strip also takes the focus, because the index is tested
        // only afterwards.
        if (!(StyleOf(hwnd) & TCS_FOCUSNEVER)) SetFocus(hwnd);
        if (index < 0) return 0;
        NMHDR nm{};
        NotifyParent(hwnd, NM_CLICK, nm);
        ChooseTab(hwnd, index);
        return 0;
    }
    case WM_KEYDOWN: {
        struct {
            NMHDR hdr;
            WORD wVKey;
            UINT flags;
        } key{};
        key.wVKey = static_cast<WORD>(wParam);
        key.flags = static_cast<UINT>(HIWORD(lParam));
        NotifyParent(hwnd, TCN_KEYDOWN, key.hdr);
        const int cur = CurrentTab(t);
        // Left and Right stop at the ends and do not wrap. In an empty control cur is -1 and count
        // 0: Left and Right fail their tests, while Home passes 0 and End passes -1, both of which
        // ChooseTab turns away.
        if (wParam == VK_LEFT && cur > 0) ChooseTab(hwnd, cur - 1);
        else if (wParam == VK_RIGHT && cur + 1 < count) ChooseTab(hwnd, cur + 1);
        else if (wParam == VK_HOME) ChooseTab(hwnd, 0);
        else if (wParam == VK_END) ChooseTab(hwnd, count - 1);
        return 0;
    }
    case WM_CHAR:
        return 0;
    case TCM_GETITEMCOUNT:
        return count;
    case TCM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        if (!item || static_cast<int>(wParam) < 0) return -1;
        // An index past the end appends: with three tabs, a wParam of 9 inserts at 3. The answer
        // is the index really used.
        const int at = std::min(static_cast<int>(wParam), count);
        CTab tab;
        if ((item->mask & TCIF_TEXT) && item->pszText) tab.text = item->pszText;
        if (item->mask & TCIF_IMAGE) tab.image = item->iImage;
        if (item->mask & TCIF_PARAM) tab.param = item->lParam;
        if (item->mask & TCIF_STATE) tab.state = item->dwState & item->dwStateMask;
        // The stored tab goes in first, since ShowTab below reads it to fill the bar's tab, which
        // is inserted blank.
        s->tabs.insert(s->tabs.begin() + at, tab);
        CUiWnd* w = Find(hwnd);
        // QTabBar makes the first tab inserted into an empty bar the current one and signals that
        // change; quiet keeps it from being taken for a user's choice.
        w->quiet = true;
        t->bar->insertTab(at, QString());
        w->quiet = false;
        ShowTab(hwnd, at);
        return at;
    }
    case TCM_SETITEMW:
    case TCM_GETITEMW: {
        auto* item = reinterpret_cast<TCITEMW*>(lParam);
        const int i = static_cast<int>(wParam);
        if (!item || i < 0 || i >= count) return FALSE;
        CTab& tab = s->tabs[static_cast<size_t>(i)];
        if (message == TCM_GETITEMW) {
            if (item->mask & TCIF_TEXT) TextOut(tab.text, item->pszText, item->cchTextMax);
            if (item->mask & TCIF_IMAGE) item->iImage = tab.image;
            if (item->mask & TCIF_PARAM) item->lParam = tab.param;
            if (item->mask & TCIF_STATE) item->dwState = tab.state & item->dwStateMask;
            return TRUE;
        }
        if ((item->mask & TCIF_TEXT) && item->pszText) tab.text = item->pszText;
        if (item->mask & TCIF_IMAGE) tab.image = item->iImage;
        if (item->mask & TCIF_PARAM) tab.param = item->lParam;
        // Only the bits named in the mask change. With state 1, mask 2 and new state 3 the result
        // is (1 & ~2) | (3 & 2) = 3, so bit 1 outlives the call.
        if (item->mask & TCIF_STATE) tab.state = (tab.state & ~item->dwStateMask) | (item->dwState & item->dwStateMask);
        ShowTab(hwnd, i);
        return TRUE;
    }
    case TCM_DELETEITEM: {
        const int i = static_cast<int>(wParam);
        if (i < 0 || i >= count) return FALSE;
        s->tabs.erase(s->tabs.begin() + i);
        CUiWnd* w = Find(hwnd);
        // Removing the current tab makes QTabBar pick another one. That is a consequence of the
        // program's own message, so it stays quiet.
        w->quiet = true;
        t->bar->removeTab(i);
        w->quiet = false;
        // Keeps focus within the list: if the last of three tabs had it, it moves from 2 to 1, and
        // when no tab is left it becomes -1.
        if (s->focus >= static_cast<int>(s->tabs.size())) s->focus = static_cast<int>(s->tabs.size()) - 1;
        t->Layout();
        return TRUE;
    }
    case TCM_DELETEALLITEMS: {
        s->tabs.clear();
        s->focus = -1;
        CUiWnd* w = Find(hwnd);
        w->quiet = true;
        while (t->bar->count()) t->bar->removeTab(0);
        w->quiet = false;
        return TRUE;
    }
    case TCM_GETCURSEL:
        return CurrentTab(t);
    case TCM_SETCURSEL: {
        const int i = static_cast<int>(wParam);
        const int old = CurrentTab(t);
        if (i < 0 || i >= count) return -1;
        // Sets the tab without asking or telling the parent, unlike TCM_SETCURFOCUS below, which
        // goes through ChooseTab and can be refused. The previous index was read beforehand
        // because it is the result.
        SetCurrentTab(hwnd, t, i);
        s->focus = i;
        return old;
    }
    case TCM_GETCURFOCUS:
        return s->focus >= 0 ? s->focus : CurrentTab(t);
    case TCM_SETCURFOCUS:
        if (static_cast<int>(wParam) >= 0 && static_cast<int>(wParam) < count) ChooseTab(hwnd, static_cast<int>(wParam));
        return 0;
    case TCM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        const int i = static_cast<int>(wParam);
        if (!r || i < 0 || i >= count) return FALSE;
        *r = RectOf(TabRect(t, i));
        return TRUE;
    }
    case TCM_HITTEST: {
        auto* hit = reinterpret_cast<TCHITTESTINFO*>(lParam);
        if (!hit) return -1;
        const int i = t->bar->tabAt(t->bar->mapFrom(t, QPoint(hit->pt.x, hit->pt.y)));
        hit->flags = i < 0 ? TCHT_NOWHERE : TCHT_ONITEM;
        return i;
    }
    case TCM_ADJUSTRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r) return 0;
        // The body's frame is 2 pixels wide; the strip takes its height.
        const int strip = t->Body().top() == 0 ? t->height() - t->Body().height() : t->Body().top();
        // Zero wParam turns a window rectangle into the page area, nonzero the reverse with the
        // same amounts. With a strip of 24 at the top, Body() starts at 23, so strip is 23 and {0,
        // 0, 300, 200} becomes {2, 25, 298, 198}; the other direction gives the first rectangle
        // back.
        const int sign = wParam ? -1 : 1;
        r->left += sign * 2;
        r->right -= sign * 2;
        if (StyleOf(hwnd) & TCS_BOTTOM) {
            r->top += sign * 2;
            r->bottom -= sign * (strip + 2);
        } else {
            r->top += sign * (strip + 2);
            r->bottom -= sign * 2;
        }
        return 0;
    }
    case TCM_SETIMAGELIST: {
        // The old list is handed back to the caller and not destroyed here. Each tab is then shown
        // again, since its icon comes from the new list and the icon size may differ.
        const HIMAGELIST old = s->images;
        s->images = reinterpret_cast<HIMAGELIST>(lParam);
        for (int i = 0; i < count; ++i) ShowTab(hwnd, i);
        return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(s->images);
    case WM_SETFONT: {
        // The default handling runs first, so that the strip is measured again only after the font
        // message has been dealt with.
        const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
        t->Layout();
        return r;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- list box ----

struct CListBoxState : CControlState {
    // The row from which Shift extends the selection. At -1 there is none, and a Shift click is
    // treated as if Shift were not held.
    int anchor = -1;   // of a shift-click range
    // 0 means not measured yet; MeasureListBoxItem gives at least 1, so a real height cannot be
    // mistaken for it.
    int fixedHeight = 0;   // of an owner-drawn fixed box's items once measured
    QString typed;         // the type-ahead so far
    DWORD typedAt = 0;
};

// The program's item data lies under Qt::UserRole, so the cached height of a variable item needs a
// role of its own.
constexpr int kItemHeightRole = Qt::UserRole + 40;

bool OwnerDrawn(HWND hwnd) { return (StyleOf(hwnd) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
bool VariableItems(HWND hwnd) { return (StyleOf(hwnd) & LBS_OWNERDRAWVARIABLE) != 0; }

// The parent's height of an item (a fixed box: once, as at creation).
int MeasureListBoxItem(HWND hwnd, QListWidget* l, int row)
{
    const bool variable = VariableItems(hwnd);
    MEASUREITEMSTRUCT mis{};
    mis.CtlType = ODT_LISTBOX;
    mis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    // A fixed box is asked about item 0 only and gets no item data, because the one answer serves
    // all its rows.
    mis.itemID = variable ? static_cast<UINT>(row) : 0;
    mis.itemWidth = static_cast<UINT>(l->viewport()->width());
    // The height that stands if the parent leaves the message unanswered: one line of text and two
    // pixels.
    mis.itemHeight = static_cast<UINT>(l->fontMetrics().height() + 2);
    if (variable && row >= 0 && row < l->count()) mis.itemData = static_cast<ULONG_PTR>(l->item(row)->data(Qt::UserRole).toLongLong());
    if (const HWND parent = GetParent(hwnd)) {
        CHandlerScope scope;
        SendMessageW(parent, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
    }
    // Limits the parent's answer: 0 becomes 1 and 400 becomes 255. A zero would give rows without
    // height and would make a fixed box look unmeasured.
    return static_cast<int>(std::clamp<UINT>(mis.itemHeight, 1, 255));
}

// Asks the parent at most once per stored height. A variable box keeps the height in the item
// itself, a fixed one in its state; a row outside a variable box's list falls through to the
// shared height. LB_SETITEMHEIGHT overwrites these same stores.
int ListBoxItemHeight(HWND hwnd, QListWidget* l, int row)
{
    if (VariableItems(hwnd) && row >= 0 && row < l->count()) {
        const QVariant h = l->item(row)->data(kItemHeightRole);
        if (h.isValid()) return h.toInt();
        const int measured = MeasureListBoxItem(hwnd, l, row);
        l->item(row)->setData(kItemHeightRole, measured);
        return measured;
    }
    CListBoxState* s = StateOf<CListBoxState>(hwnd);
    if (!s) return l->fontMetrics().height() + 2;
    if (!s->fixedHeight) s->fixedHeight = MeasureListBoxItem(hwnd, l, 0);
    return s->fixedHeight;
}

// Lets the parent draw the rows: Qt asks this delegate to paint, and it passes the request on as
// WM_DRAWITEM. It is a child of the list, which therefore deletes it.
class CListBoxOwnerDelegate : public QStyledItemDelegate {
public:
    CListBoxOwnerDelegate(HWND hwnd, QListWidget* l) : QStyledItemDelegate(l), m_hwnd(hwnd), m_list(l) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const HWND parent = GetParent(m_hwnd);
        if (!parent) return;
        CHandlerScope scope;
        // The parent draws into a picture the size of the item and not straight onto the list. A
        // picture of zero size could not be painted on, hence at least one pixel each way.
        QImage picture(option.rect.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
        picture.fill(option.palette.color(QPalette::Base));
        const HFONT font = reinterpret_cast<HFONT>(SendMessageW(m_hwnd, WM_GETFONT, 0, 0));
        // The picture starts at the item's corner, but rcItem below is in list coordinates, so the
        // corner is passed along to relate the two.
        CItemDc dc(picture, option.rect.topLeft(), font);
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_LISTBOX;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(m_hwnd));
        dis.itemID = static_cast<UINT>(index.row());
        dis.itemAction = ODA_DRAWENTIRE;
        // The focus mark belongs to the caret row and shows only while the list has the focus.
        // Selection is separate, so a row can carry either mark, both or none.
        const bool current = m_list->currentRow() == index.row() && GetFocus() == m_hwnd;
        dis.itemState = ((option.state & QStyle::State_Selected) ? ODS_SELECTED : 0) | (current ? ODS_FOCUS : 0) |
                        (IsWindowEnabled(m_hwnd) ? 0 : ODS_DISABLED);
        dis.hwndItem = m_hwnd;
        dis.hDC = dc.Dc();
        const QRect& r = option.rect;
        dis.rcItem = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
        dis.itemData = static_cast<ULONG_PTR>(index.data(Qt::UserRole).toLongLong());
        SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        // Has to follow WM_DRAWITEM: only now does the picture hold what the parent drew.
        painter->drawImage(r.topLeft(), dc.Picture());
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // Qt calls this during layout, so for a row not yet measured the layout itself sends
        // WM_MEASUREITEM to the parent.
        return QSize(m_list->viewport()->width(), ListBoxItemHeight(m_hwnd, m_list, index.row()));
    }

private:
    HWND m_hwnd;
    QListWidget* m_list;
};

QListWidget* ListWidget(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? qobject_cast<QListWidget*>(w->widget) : nullptr;
}

bool IsMultiple(HWND hwnd) { return (StyleOf(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

void NotifyListBox(HWND hwnd, WORD code)
{
    // Without LBS_NOTIFY the parent hears nothing from the list, neither selection nor double
    // click nor focus.
    if (StyleOf(hwnd) & LBS_NOTIFY) NotifyCommand(hwnd, code);
}

// Searches from the row after start, wraps at the end and tests start itself last. With four rows
// and start 1 the order is 2, 3, 0, 1; a negative start gives 0, 1, 2, 3. Case is ignored, and
// without exact a matching beginning is enough.
LRESULT FindListString(QListWidget* l, int start, const QString& text, bool exact)
{
    const int n = l->count();
    for (int k = 1; k <= n; ++k) {
        const int i = ((start < 0 ? -1 : start) + k + n) % n;
        const QString item = l->item(i)->text();
        if (exact ? item.compare(text, Qt::CaseInsensitive) == 0 : item.startsWith(text, Qt::CaseInsensitive)) return i;
    }
    return LB_ERR;
}

// A user's choice: a single-selection box selects one item, a multiple one
// toggles it, an extended one selects the range from the anchor with
// Shift, toggles with Ctrl and else selects only this one.
void ClickListItem(HWND hwnd, QListWidget* l, int index, WPARAM keys)
{
    CListBoxState* s = StateOf<CListBoxState>(hwnd);
    if (!s || index < 0 || index >= l->count()) return;
    // A snapshot of the selection, compared at the end to decide whether anything really changed.
    // Clicking the one selected row of a single-selection box thus sends no LBN_SELCHANGE.
    std::vector<bool> before;
    for (int i = 0; i < l->count(); ++i) before.push_back(l->item(i)->isSelected());
    const DWORD style = StyleOf(hwnd);
    if (style & LBS_MULTIPLESEL) {
        l->item(index)->setSelected(!l->item(index)->isSelected());
        s->anchor = index;
    } else if ((style & LBS_EXTENDEDSEL) && (keys & MK_SHIFT) && s->anchor >= 0) {
        // The anchor stays put, so further Shift clicks reshape the same range. With the anchor at
        // 2, a Shift click on 5 selects 2 to 5 and a following one on 1 selects 1 to 2, dropping
        // the rest.
        const int lo = std::min(s->anchor, index), hi = std::max(s->anchor, index);
        for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(i >= lo && i <= hi);
    } else if ((style & LBS_EXTENDEDSEL) && (keys & MK_CONTROL)) {
        l->item(index)->setSelected(!l->item(index)->isSelected());
        s->anchor = index;
    } else {
        for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(i == index);
        s->anchor = index;
    }
    // NoUpdate moves the caret only. Without it Qt would alter the selection that was just set row
    // by row.
    l->setCurrentRow(index, QItemSelectionModel::NoUpdate);
    l->scrollToItem(l->item(index));
    for (int i = 0; i < l->count(); ++i)
        if (before[static_cast<size_t>(i)] != l->item(i)->isSelected()) {
            // One notification covers the whole click, however many rows changed. It returns at
            // once, so the list is not touched again after the parent's handler has run.
            NotifyListBox(hwnd, LBN_SELCHANGE);
            return;
        }
}

int CaretRow(QListWidget* l) { return l->currentRow(); }

// Rows wholly shown in the list.
int VisibleRows(QListWidget* l)
{
    // Takes the first row's height for all, so with rows of different heights the result is an
    // estimate. A viewport of 100 with rows of 18 gives 5; an empty list gives 1.
    const int h = l->count() ? l->visualItemRect(l->item(0)).height() : 0;
    return h > 0 ? std::max(1, l->viewport()->height() / h) : 1;
}

// The keyboard moved the caret: a multiple-selection box (and an extended
// one with Ctrl) moves it alone, Shift in an extended one takes the range
// from the anchor, else the item there is chosen.
void MoveListCaret(HWND hwnd, QListWidget* l, int to)
{
    const DWORD style = StyleOf(hwnd);
    // A negative GetKeyState means the key is down. These cases change only the caret, so no
    // LBN_SELCHANGE follows; the user then selects with the space bar.
    if ((style & LBS_MULTIPLESEL) || ((style & LBS_EXTENDEDSEL) && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_SHIFT) >= 0)) {
        l->setCurrentRow(to, QItemSelectionModel::NoUpdate);
        l->scrollToItem(l->item(to));
        return;
    }
    // Ctrl is not passed on: it gets here only together with Shift, and then the range from the
    // anchor is what counts.
    ClickListItem(hwnd, l, to, (GetKeyState(VK_SHIFT) < 0) ? MK_SHIFT : 0);
}

LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    QListWidget* l = ListWidget(hwnd);
    if (!w || !l) return DefWindowProcW(hwnd, message, wParam, lParam);
    const int count = l->count();
    // The cast makes a WPARAM holding -1 negative, so it is refused along with rows past the end.
    auto valid = [count](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < count; };
    // Gives the row under a point of the control, or -1 where no item lies. itemAt expects
    // viewport coordinates, which a frame shifts against those of the control.
    auto at = [l](QPoint p) {
        QListWidgetItem* item = l->itemAt(l->viewport()->mapFrom(l, p));
        return item ? l->row(item) : -1;
    };
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // The focus is taken before the hit test, so a click below the last row still focuses the
        // list but leaves the selection alone.
        SetFocus(hwnd);
        const int index = at(PointOf(lParam));
        if (index < 0) return 0;
        // The second press of a double click only reports LBN_DBLCLK. It must not reach
        // ClickListItem, which would toggle the row back in a multiple-selection box.
        if (message == WM_LBUTTONDBLCLK) {
            NotifyListBox(hwnd, LBN_DBLCLK);
            return 0;
        }
        ClickListItem(hwnd, l, index, wParam);
        return 0;
    }
    case WM_KEYDOWN: {
        const int cur = CaretRow(l);
        // One row less than fits, so that a row of the old page stays in view: with five visible
        // rows a page is four.
        const int page = std::max(1, VisibleRows(l) - 1);
        // Without a caret cur is -1, so Down leads to row 0. A key that leaves to equal to cur
        // moves nothing, which is also how the space bar, handled in the chain itself, skips the
        // move below.
        int to = cur;
        if (wParam == VK_DOWN) to = std::min(cur + 1, count - 1);
        else if (wParam == VK_UP) to = std::max(cur - 1, 0);
        else if (wParam == VK_NEXT) to = std::min(std::max(cur, 0) + page, count - 1);
        else if (wParam == VK_PRIOR) to = std::max(cur - page, 0);
        else if (wParam == VK_HOME) to = 0;
        else if (wParam == VK_END) to = count - 1;
        else if (wParam == VK_SPACE && (StyleOf(hwnd) & LBS_MULTIPLESEL) && cur >= 0) ClickListItem(hwnd, l, cur, 0);
        else if (wParam == VK_SPACE && (StyleOf(hwnd) & LBS_EXTENDEDSEL) && cur >= 0)
            ClickListItem(hwnd, l, cur, GetKeyState(VK_CONTROL) < 0 ? MK_CONTROL : 0);
        if (to != cur && to >= 0) MoveListCaret(hwnd, l, to);
        return 0;
    }
    case WM_CHAR: {
        // Type-ahead: letters typed close together find the item they begin.
        CListBoxState* s = StateOf<CListBoxState>(hwnd);
        if (!s || wParam < 0x20 || !count) return 0;
        const DWORD now = GetTickCount();
        // More than a second without a letter starts a new search word. The difference is unsigned
        // and so stays right when the tick count wraps past zero.
        if (now - s->typedAt > 1000) s->typed.clear();
        s->typedAt = now;
        const QChar c(static_cast<char16_t>(wParam));
        // The same letter again steps to the next item it begins.
        const bool repeat = s->typed.size() == 1 && s->typed[0].toCaseFolded() == c.toCaseFolded();
        // A repeated single letter is not added: b pressed twice stays b and looks for the next
        // item with b, not for one that begins with bb.
        if (!repeat) s->typed += c;
        const int cur = CaretRow(l);
        // One letter searches from the row after the caret, so that it moves on. A longer word
        // starts one row earlier and thus tests the caret row first: with the caret on Bear,
        // typing b and then e quickly can stay there. FindListString treats any negative start as
        // the top.
        const LRESULT i = FindListString(l, s->typed.size() == 1 ? cur : cur - 1, s->typed, false);
        if (i != LB_ERR && i != cur) MoveListCaret(hwnd, l, static_cast<int>(i));
        return 0;
    }
    case WM_MOUSEWHEEL: {
        // Three rows a notch, as the system's wheel setting gives by default.
        const int notches = static_cast<short>(HIWORD(wParam)) / 120;   // a notch
        QListWidgetItem* topItem = l->itemAt(2, 2);
        const int top = topItem ? l->row(topItem) : 0;
        const int to = std::clamp(top - notches * 3, 0, std::max(0, count - 1));
        if (count) l->scrollToItem(l->item(to), QAbstractItemView::PositionAtTop);
        return 0;
    }
    case WM_SETFOCUS:
        NotifyListBox(hwnd, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        NotifyListBox(hwnd, LBN_KILLFOCUS);
        return 0;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        // An owner-drawn box without strings keeps lParam as the item's data.
        const bool dataOnly = OwnerDrawn(hwnd) && !(StyleOf(hwnd) & LBS_HASSTRINGS);
        const QString text = lParam && !dataOnly ? ToQ(reinterpret_cast<LPCWSTR>(lParam)) : QString();
        // LB_INSERTSTRING with -1 appends, and a row past the end is cut to count. LB_ADDSTRING
        // ignores wParam and also starts from the end.
        int row = message == LB_INSERTSTRING && static_cast<int>(wParam) >= 0 ? std::min(static_cast<int>(wParam), count) : count;
        if (message == LB_ADDSTRING && (StyleOf(hwnd) & LBS_SORT) && !dataOnly) {
            // Goes past items that are smaller or equal, so equal texts keep the order in which
            // they were added. Adding Fig to Apple and Pear gives row 1. The list must already be
            // in order for this to hold.
            row = 0;
            while (row < count && l->item(row)->text().compare(text, Qt::CaseInsensitive) <= 0) ++row;
        }
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(dataOnly ? static_cast<qlonglong>(lParam) : 0));
        l->insertItem(row, item);
        // Comes after the insertion, because the measuring reads the item's data through its row.
        if (VariableItems(hwnd)) item->setData(kItemHeightRole, MeasureListBoxItem(hwnd, l, row));
        return row;
    }
    case LB_DELETESTRING:
        if (!valid(wParam)) return LB_ERR;
        // takeItem only detaches the item and leaves it to the caller, so it has to be deleted
        // here. The result is the count that remains.
        delete l->takeItem(static_cast<int>(wParam));
        return l->count();
    case LB_RESETCONTENT:
        l->clear();
        // The old rows are gone, so a later Shift click must not build a range from one of them.
        if (CListBoxState* s = StateOf<CListBoxState>(hwnd)) s->anchor = -1;
        return 0;
    case LB_GETCOUNT:
        return count;
    case LB_GETTEXTLEN:
        return valid(wParam) ? l->item(static_cast<int>(wParam))->text().size() : LB_ERR;
    case LB_GETTEXT: {
        if (!valid(wParam) || !lParam) return LB_ERR;
        const std::u16string text = FromQ(l->item(static_cast<int>(wParam))->text());
        // The message carries no buffer size: the caller must have room for the length from
        // LB_GETTEXTLEN and one more for the closing zero. A text of 3 characters writes 4.
        std::copy(text.begin(), text.end(), reinterpret_cast<LPWSTR>(lParam));
        reinterpret_cast<LPWSTR>(lParam)[text.size()] = 0;
        return static_cast<LRESULT>(text.size());
    }
    case LB_SETITEMDATA:
        if (!valid(wParam)) return LB_ERR;
        l->item(static_cast<int>(wParam))->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(lParam)));
        return TRUE;
    case LB_GETITEMDATA:
        return valid(wParam) ? static_cast<LRESULT>(l->item(static_cast<int>(wParam))->data(Qt::UserRole).toLongLong()) : LB_ERR;
    case LB_GETCURSEL:
        // A multiple-selection box answers with the caret row, whether or not that row is
        // selected; a single one answers with its selected row.
        if (IsMultiple(hwnd)) return CaretRow(l);
        for (int i = 0; i < count; ++i)
            if (l->item(i)->isSelected()) return i;
        return LB_ERR;
    case LB_SETCURSEL: {
        if (IsMultiple(hwnd)) return LB_ERR;
        // An invalid row such as -1 clears the selection and answers LB_ERR, with the caret left
        // where it was. The parent is not notified, as the change comes from the program.
        const int i = valid(wParam) ? static_cast<int>(wParam) : -1;
        for (int k = 0; k < count; ++k) l->item(k)->setSelected(k == i);
        if (i >= 0) {
            l->setCurrentRow(i, QItemSelectionModel::NoUpdate);
            l->scrollToItem(l->item(i));
        }
        return i >= 0 ? i : LB_ERR;
    }
    case LB_SETSEL: {
        if (!IsMultiple(hwnd)) return LB_ERR;
        const int i = static_cast<int>(lParam);
        // Row -1 stands for all rows, which wParam then selects or clears together.
        if (i == -1) {
            for (int k = 0; k < count; ++k) l->item(k)->setSelected(wParam != 0);
            return 0;
        }
        if (i < 0 || i >= count) return LB_ERR;
        l->item(i)->setSelected(wParam != 0);
        return 0;
    }
    case LB_GETSEL:
        return valid(wParam) ? (l->item(static_cast<int>(wParam))->isSelected() ? 1 : 0) : LB_ERR;
    case LB_GETSELCOUNT: {
        if (!IsMultiple(hwnd)) return LB_ERR;
        LRESULT n = 0;
        for (int i = 0; i < count; ++i) n += l->item(i)->isSelected();
        return n;
    }
    case LB_GETSELITEMS: {
        if (!IsMultiple(hwnd) || !lParam) return LB_ERR;
        auto* out = reinterpret_cast<int*>(lParam);
        int n = 0;
        // wParam is the number of ints the caller's buffer holds, so copying stops there even if
        // more rows are selected.
        for (int i = 0; i < count && n < static_cast<int>(wParam); ++i)
            if (l->item(i)->isSelected()) out[n++] = i;
        return n;
    }
    case LB_GETCARETINDEX:
        return CaretRow(l);
    case LB_SETCARETINDEX:
        if (!valid(wParam)) return LB_ERR;
        l->setCurrentRow(static_cast<int>(wParam), QItemSelectionModel::NoUpdate);
        return 0;
    case LB_GETTOPINDEX: {
        QListWidgetItem* top = l->itemAt(2, 2);
        return top ? l->row(top) : 0;
    }
    case LB_SETTOPINDEX:
        if (!valid(wParam)) return LB_ERR;
        l->scrollToItem(l->item(static_cast<int>(wParam)), QAbstractItemView::PositionAtTop);
        return 0;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
        if (!lParam || !count) return LB_ERR;
        const LRESULT i = FindListString(l, static_cast<int>(wParam), ToQ(reinterpret_cast<LPCWSTR>(lParam)), message == LB_FINDSTRINGEXACT);
        // Selects by way of LB_SETCURSEL, so the same scrolling and silence apply. In a
        // multiple-selection box the row is found but not selected.
        if (message == LB_SELECTSTRING && i != LB_ERR && !IsMultiple(hwnd)) SendMessageW(hwnd, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        return i;
    }
    case LB_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r || !valid(wParam)) return LB_ERR;
        QRect q = l->visualItemRect(l->item(static_cast<int>(wParam)));
        // visualItemRect is relative to the viewport; the caller expects the control's own
        // coordinates, which include the frame.
        q.moveTopLeft(l->viewport()->mapTo(l, q.topLeft()));
        *r = RectOf(q);
        return 1;
    }
    case LB_GETITEMHEIGHT:
        if (OwnerDrawn(hwnd)) return ListBoxItemHeight(hwnd, l, static_cast<int>(wParam));
        return count ? l->visualItemRect(l->item(0)).height() : l->fontMetrics().height() + 2;
    case LB_SETITEMHEIGHT:
        // Accepts 1 to 255, the range MeasureListBoxItem also keeps to. The three kinds of box
        // below store the height where their own layout reads it: in the item, in the state, or as
        // the item's size hint.
        if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return LB_ERR;
        if (VariableItems(hwnd)) {
            if (!valid(wParam)) return LB_ERR;
            l->item(static_cast<int>(wParam))->setData(kItemHeightRole, static_cast<int>(LOWORD(lParam)));
        } else if (OwnerDrawn(hwnd)) {
            if (CListBoxState* st = StateOf<CListBoxState>(hwnd)) st->fixedHeight = LOWORD(lParam);
        } else {
            for (int i = 0; i < count; ++i) l->item(i)->setSizeHint(QSize(0, static_cast<int>(LOWORD(lParam))));
        }
        l->doItemsLayout();
        return 0;
    case LB_ITEMFROMPOINT: {
        const int i = at(PointOf(lParam));
        // The high word tells whether the point hit an item. A miss gives the last row and 1: with
        // five rows that is MAKELONG(4, 1), and an empty list gives row 0 and 1.
        return i >= 0 ? MAKELONG(static_cast<WORD>(i), 0) : MAKELONG(static_cast<WORD>(std::max(count - 1, 0)), 1);
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- up-down ----

struct CUpDownState : CControlState {
    // low may be greater than high. Code that needs an ordered range takes the minimum and maximum
    // of the two, and Step derives its direction from their order.
    int low = 100, high = 0;   // the control's own default: up moves toward high
    int pos = 0;
    HWND buddy = nullptr;
    // True from a press on an arrow until its release, so that a release without a press sends no
    // SB_ENDSCROLL.
    bool pressed = false;
};

class CUpDownWidget : public QWidget {
public:
    CUpDownWidget(QWidget* parent, bool horizontal) : QWidget(parent), horizontal(horizontal) {}
    bool horizontal;
    int pressedPart = -1;   // 0 up/right, 1 down/left

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (int part = 0; part < 2; ++part) {
            QStyleOptionButton b;
            b.initFrom(this);
            b.rect = Part(part);
            b.state |= pressedPart == part ? QStyle::State_Sunken : QStyle::State_Raised;
            style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &b, &p, this);
            QStyleOption a;
            a.initFrom(this);
            a.rect = Part(part).adjusted(2, 2, -2, -2);
            const QStyle::PrimitiveElement arrow = horizontal ? (part == 0 ? QStyle::PE_IndicatorArrowRight : QStyle::PE_IndicatorArrowLeft)
                                                              : (part == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown);
            style()->drawPrimitive(arrow, &a, &p, this);
        }
    }

public:
    // Serves both painting and hit testing, so the arrow drawn is the one that reacts. Part 1
    // (vertical) or part 0 (horizontal) takes the odd pixel: a width of 17 gives 8 on the left and
    // 9 on the right.
    QRect Part(int part) const
    {
        if (horizontal) return part == 0 ? QRect(width() / 2, 0, width() - width() / 2, height()) : QRect(0, 0, width() / 2, height());
        return part == 0 ? QRect(0, 0, width(), height() / 2) : QRect(0, height() / 2, width(), height() - height() / 2);
    }
};

std::u16string NumberText(int v, bool thousands)
{
    std::u16string digits;
    // Widened first, since the negative of the smallest int does not fit in an int.
    long long n = v < 0 ? -static_cast<long long>(v) : v;
    int k = 0;
    // The loop runs at least once, so 0 gives one digit. k counts the digits already placed, and a
    // comma goes in before the fourth, seventh and so on: 1234567 becomes 1,234,567.
    do {
        if (thousands && k && k % 3 == 0) digits.insert(digits.begin(), u',');
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
        ++k;
    } while (n);
    if (v < 0) digits.insert(digits.begin(), u'-');
    return digits;
}

void ShowBuddy(HWND hwnd, CUpDownState& s)
{
    if (!s.buddy || !(StyleOf(hwnd) & UDS_SETBUDDYINT)) return;
    const std::u16string text = NumberText(s.pos, !(StyleOf(hwnd) & UDS_NOTHOUSANDS));
    SetWindowTextW(s.buddy, reinterpret_cast<LPCWSTR>(text.c_str()));
}

// The buddy's number, when it holds one (separators allowed).
bool BuddyNumber(HWND buddy, int& value)
{
    // Reads plain digits with commas or spaces between them and a minus only as the first
    // character: 1,234 gives 1234, while 12a and an empty text fail. On failure value stays
    // untouched, so callers put their fallback in it beforehand.
    WCHAR buffer[64] = {};
    GetWindowTextW(buddy, buffer, 64);
    long long v = 0;
    bool neg = false, any = false;
    for (const WCHAR* p = buffer; *p; ++p) {
        if (*p == u'-' && p == buffer) neg = true;
        else if (*p >= u'0' && *p <= u'9') {
            v = v * 10 + (*p - u'0');
            any = true;
            // Tested after each digit, which stops a long row of digits before v itself could
            // overflow.
            if (v > INT_MAX) return false;
        } else if (*p != u',' && *p != u' ') return false;
    }
    if (!any) return false;
    value = static_cast<int>(neg ? -v : v);
    return true;
}

void PlaceAtBuddy(HWND hwnd, CUpDownState& s)
{
    const DWORD style = StyleOf(hwnd);
    if (!s.buddy || !(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
    RECT b{}, me{};
    GetWindowRect(s.buddy, &b);
    GetWindowRect(hwnd, &me);
    POINT tl{b.left, b.top};
    ScreenToClient(GetParent(hwnd), &tl);
    // A control created without a width gets 16.
    const int width = me.right - me.left > 0 ? me.right - me.left : 16;
    // The space comes out of the buddy, so the pair fills the buddy's old rectangle. With a buddy
    // 100 wide and arrows of 16, the buddy shrinks to 84 and the arrows start at its left edge +
    // 84, or the buddy starts at + 16 for UDS_ALIGNLEFT.
    const int bw = b.right - b.left - width;
    if (style & UDS_ALIGNRIGHT) {
        MoveWindow(s.buddy, tl.x, tl.y, bw, b.bottom - b.top, TRUE);
        MoveWindow(hwnd, tl.x + bw, tl.y, width, b.bottom - b.top, TRUE);
    } else {
        MoveWindow(hwnd, tl.x, tl.y, width, b.bottom - b.top, TRUE);
        MoveWindow(s.buddy, tl.x + width, tl.y, bw, b.bottom - b.top, TRUE);
    }
}

// One step toward the high end (up) or the low end: the parent may refuse
// it with UDN_DELTAPOS, then hears the new position as a scroll message.
void Step(HWND hwnd, bool up)
{
    CUpDownState* s = StateOf<CUpDownState>(hwnd);
    if (!s) return;
    int pos = s->pos;
    // What the user typed into the buddy counts as the starting point; if it is no number, pos
    // keeps the stored position.
    if (s->buddy && (StyleOf(hwnd) & UDS_SETBUDDYINT)) BuddyNumber(s->buddy, pos);
    // Up means toward high, not toward larger numbers. With the default low 100 and high 0 the
    // first test is false, so up gives -1 and down gives 1.
    const int dir = (s->high >= s->low) == up ? 1 : -1;
    NMUPDOWN nm{};
    nm.iPos = pos;
    nm.iDelta = dir;
    if (NotifyParent(hwnd, UDN_DELTAPOS, nm.hdr)) return;
    // The parent may have destroyed the control while it handled the notification, so the state is
    // fetched again.
    s = StateOf<CUpDownState>(hwnd);
    if (!s) return;
    const int lo = std::min(s->low, s->high), hi = std::max(s->low, s->high);
    // iDelta is read back from nm, so the parent can change the size of the step. The sum is made
    // in long long, as position and delta together may exceed an int.
    long long to = static_cast<long long>(pos) + nm.iDelta;
    // In the range 0 to 10, a step up from 10 gives 11, which becomes 0 with UDS_WRAP and 10
    // without it. A wrapped value lies on a limit, so the second test leaves it alone.
    if (to > hi) to = (StyleOf(hwnd) & UDS_WRAP) ? lo : hi;
    if (to < lo) to = (StyleOf(hwnd) & UDS_WRAP) ? hi : lo;
    s->pos = static_cast<int>(to);
    ShowBuddy(hwnd, *s);
    const UINT scroll = (StyleOf(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    // Comes after the position and the buddy's text are set, so the parent finds both up to date.
    // The message holds only 16 bits of the position; UDM_GETPOS32 gives it whole.
    SendMessageW(GetParent(hwnd), scroll, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(s->pos)), reinterpret_cast<LPARAM>(hwnd));
}

LRESULT UpDownProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    CUpDownState* s = StateOf<CUpDownState>(hwnd);
    auto* u = w ? dynamic_cast<CUpDownWidget*>(w->widget) : nullptr;
    if (!s || !u) return DefWindowProcW(hwnd, message, wParam, lParam);
    const UINT scroll = (StyleOf(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    switch (message) {
    case WM_CREATE:
        if (StyleOf(hwnd) & UDS_AUTOBUDDY) {
            // The buddy is the window before this one in the z-order, so the order of the siblings
            // decides which one is chosen.
            s->buddy = GetWindow(hwnd, GW_HWNDPREV);
            PlaceAtBuddy(hwnd, *s);
        }
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const QPoint p = PointOf(lParam);
        const int part = u->Part(0).contains(p) ? 0 : u->Part(1).contains(p) ? 1 : -1;
        if (part < 0 || !IsWindowEnabled(hwnd)) return 0;
        u->pressedPart = part;
        u->update();
        // With the capture the release arrives even if the mouse has left the control; otherwise
        // the arrow would stay drawn as pressed.
        SetCapture(hwnd);
        s->pressed = true;
        Step(hwnd, part == 0);
        return 0;
    }
    case WM_LBUTTONUP:
        if (!s->pressed) return 0;
        s->pressed = false;
        u->pressedPart = -1;
        u->update();
        ReleaseCapture();
        SendMessageW(GetParent(hwnd), scroll, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(s->pos)), reinterpret_cast<LPARAM>(hwnd));
        return 0;
    case WM_KEYDOWN:
        if (!(StyleOf(hwnd) & UDS_ARROWKEYS)) return 0;
        if (wParam == VK_UP || wParam == VK_RIGHT || wParam == VK_DOWN || wParam == VK_LEFT) {
            Step(hwnd, wParam == VK_UP || wParam == VK_RIGHT);
            SendMessageW(GetParent(hwnd), scroll, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(s->pos)), reinterpret_cast<LPARAM>(hwnd));
        }
        return 0;
    case UDM_SETRANGE:
        // The high end is in the low word, the reverse of UDM_SETRANGE32 with its low end first.
        // The casts to short keep negative limits. A new range does not move the position by
        // itself.
        s->high = static_cast<short>(LOWORD(lParam));
        s->low = static_cast<short>(HIWORD(lParam));
        return 0;
    case UDM_GETRANGE:
        return MAKELONG(static_cast<WORD>(s->high), static_cast<WORD>(s->low));
    case UDM_SETRANGE32:
        s->low = static_cast<int>(wParam);
        s->high = static_cast<int>(lParam);
        return 0;
    case UDM_GETRANGE32:
        if (wParam) *reinterpret_cast<int*>(wParam) = s->low;
        if (lParam) *reinterpret_cast<int*>(lParam) = s->high;
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        const int old = s->pos;
        const int v = message == UDM_SETPOS ? static_cast<short>(LOWORD(lParam)) : static_cast<int>(lParam);
        // std::clamp requires its limits in order, and low may be the larger one. With the default
        // range of 100 to 0 a value of 150 becomes 100.
        s->pos = std::clamp(v, std::min(s->low, s->high), std::max(s->low, s->high));
        ShowBuddy(hwnd, *s);
        return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
        bool ok = true;
        if (s->buddy && (StyleOf(hwnd) & UDS_SETBUDDYINT)) {
            int v = s->pos;
            // The buddy's text replaces the position only if it is a number within the range.
            // Otherwise the last good position is returned along with the error mark: TRUE through
            // lParam for UDM_GETPOS32, 1 in the high word for UDM_GETPOS.
            ok = BuddyNumber(s->buddy, v) && v >= std::min(s->low, s->high) && v <= std::max(s->low, s->high);
            if (ok) s->pos = v;
        }
        if (message == UDM_GETPOS32) {
            if (lParam) *reinterpret_cast<BOOL*>(lParam) = ok ? FALSE : TRUE;
            return s->pos;
        }
        return MAKELONG(static_cast<WORD>(s->pos), ok ? 0 : 1);
    }
    case UDM_SETBUDDY: {
        const HWND old = s->buddy;
        s->buddy = reinterpret_cast<HWND>(wParam);
        PlaceAtBuddy(hwnd, *s);
        return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(s->buddy);
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- tool tips ----

struct CTool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    // With TTF_IDISHWND this is a window handle and the tool covers that whole window; otherwise
    // it is a number that, together with hwnd, names the tool.
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE hinst = nullptr;
    std::u16string text;
    bool callback = false;
    LPARAM param = 0;
};

struct CTooltipState : CControlState {
    std::vector<CTool> tools;
    bool active = true;
    // Index into tools of the tip on screen, or -1. It must follow when a tool before it is
    // removed.
    int shown = -1;
    int tracking = -1;
    // Zero or less means that tips stay on one line unless their text has line breaks.
    int maxWidth = -1;
    QPoint trackAt;
    std::vector<QObject*> filters;
};

QLabel* TipLabel(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? qobject_cast<QLabel*>(w->widget) : nullptr;
}

// A tool is known by its window and id together, so two windows can use the same id.
int FindTool(const CTooltipState& s, HWND hwnd, UINT_PTR id)
{
    for (size_t i = 0; i < s.tools.size(); ++i)
        if (s.tools[i].hwnd == hwnd && s.tools[i].id == id) return static_cast<int>(i);
    return -1;
}

void ToolIn(CTool& t, const TOOLINFOW& info)
{
    t.flags = info.uFlags;
    t.hwnd = info.hwnd;
    t.id = info.uId;
    t.rect = info.rect;
    t.hinst = info.hinst;
    t.param = info.lParam;
    // The callback value is a marker and not a string, so it has to be recognised before the text
    // is read below.
    t.callback = info.lpszText == LPSTR_TEXTCALLBACKW;
    t.text.clear();
    if (t.callback || !info.lpszText) return;
    if (IS_INTRESOURCE(info.lpszText)) {
        // The resource is loaded now and the tool keeps the text itself. If loading fails the
        // buffer stays empty, and ShowTip shows no tip for an empty text.
        WCHAR buffer[1024] = {};
        LoadStringW(info.hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(info.lpszText)), buffer, 1024);
        t.text = buffer;
    } else {
        t.text = info.lpszText;
    }
}

// The text of a tool: its own, or the owner's answer to TTN_GETDISPINFOW
// (the tool's window hears it, with the tool's id).
std::u16string ToolText(HWND tip, const CTool& t)
{
    if (!t.callback) return t.text;
    NMTTDISPINFOW nm{};
    nm.lParam = t.param;
    nm.uFlags = t.flags;
    nm.hinst = t.hinst;
    SendNotify(tip, t.id, t.hwnd, TTN_GETDISPINFOW, nm.hdr);
    // The owner may answer with a resource id, with a pointer to a text, or by filling szText. The
    // id is tested first because it must not be read as a pointer.
    if (nm.lpszText && IS_INTRESOURCE(nm.lpszText)) {
        WCHAR buffer[1024] = {};
        LoadStringW(nm.hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(nm.lpszText)), buffer, 1024);
        return buffer;
    }
    if (nm.lpszText && nm.lpszText != LPSTR_TEXTCALLBACKW) return nm.lpszText;
    // Closes the text at the end of its 80 characters, in case the owner filled them all.
    nm.szText[79] = 0;
    return nm.szText;
}

void HideTip(HWND tip)
{
    CTooltipState* s = StateOf<CTooltipState>(tip);
    QLabel* l = TipLabel(tip);
    if (!s || !l || s->shown < 0) return;
    // Works on a copy, and shown is cleared before TTN_POP goes out. A handler that changes the
    // tools cannot pull this one away, and one that hides the tip again finds none shown and
    // causes no second TTN_POP.
    const CTool t = s->tools[static_cast<size_t>(s->shown)];
    s->shown = -1;
    l->hide();
    NMHDR nm{};
    SendNotify(tip, t.id, t.hwnd, TTN_POP, nm);
}

// Shows a tool's tip below the point (screen coordinates), unless the
// owner places it itself (TRUE to TTN_SHOW).
void ShowTip(HWND tip, int index, QPoint at)
{
    CTooltipState* s = StateOf<CTooltipState>(tip);
    QLabel* l = TipLabel(tip);
    if (!s || !l || index < 0 || index >= static_cast<int>(s->tools.size())) return;
    // TTM_ACTIVATE with zero holds back hover tips only; a tracked tool still shows, as the
    // program places it itself.
    if (!s->active && !(s->tools[static_cast<size_t>(index)].flags & TTF_TRACK)) return;
    // A copy, because asking for the text and sending TTN_SHOW run the owner's code, which may
    // change the list of tools.
    const CTool t = s->tools[static_cast<size_t>(index)];
    const std::u16string text = ToolText(tip, t);
    s = StateOf<CTooltipState>(tip);
    if (!s) return;
    if (text.empty()) {
        HideTip(tip);
        return;
    }
    const QString q = (StyleOf(tip) & TTS_NOPREFIX) ? ToQ(text) : StripPrefixes(ToQ(text));
    l->setText(q);
    l->setWordWrap(s->maxWidth > 0);
    if (s->maxWidth > 0) l->setMaximumWidth(s->maxWidth);
    l->adjustSize();
    s->shown = index;
    l->move(at + QPoint(0, (t.flags & TTF_TRACK) ? 0 : 20));
    NMHDR nm{};
    // The label was placed before TTN_SHOW and is placed again if the owner answers zero, so a
    // move made in the handler lasts only with a nonzero answer. An ordinary tip sits 20 below the
    // point, clear of the cursor, and a tracked one exactly at it.
    if (!SendNotify(tip, t.id, t.hwnd, TTN_SHOW, nm) && TipLabel(tip)) l->move(at + QPoint(0, (t.flags & TTF_TRACK) ? 0 : 20));
    if (QLabel* again = TipLabel(tip)) {
        again->show();
        again->raise();
    }
}

// The tool under a point of a window's client area.
int ToolAt(const CTooltipState& s, HWND hwnd, POINT p)
{
    // The first match wins, so of two overlapping tools the one added earlier gets the tip.
    // Tracked tools are passed over, as the mouse does not call them up. Right and bottom edges
    // lie outside: a rectangle from 0 to 10 covers 0 to 9.
    for (size_t i = 0; i < s.tools.size(); ++i) {
        const CTool& t = s.tools[i];
        if (t.flags & TTF_TRACK) continue;
        if (t.flags & TTF_IDISHWND) {
            if (reinterpret_cast<HWND>(t.id) == hwnd) return static_cast<int>(i);
        } else if (t.hwnd == hwnd && p.x >= t.rect.left && p.x < t.rect.right && p.y >= t.rect.top && p.y < t.rect.bottom) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A tool with TTF_SUBCLASS shows its tip when the toolkit's hover time
// passes over its window (the toolkit's own tool-tip event).
class CHoverFilter : public QObject {
public:
    CHoverFilter(HWND tip, QObject* parent) : QObject(parent), tip(tip) {}
    HWND tip;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::ToolTip && e->type() != QEvent::Leave) return false;
        auto* widget = qobject_cast<QWidget*>(o);
        CTooltipState* s = StateOf<CTooltipState>(tip);
        if (!widget || !s) return false;
        if (e->type() == QEvent::Leave) {
            // Leaving the window takes the tip away, but the event goes on to the widget, which
            // may need it too.
            HideTip(tip);
            return false;
        }
        const HWND hwnd = HwndOf(widget);
        // The event may come from a widget inside the window, while the tool's rectangle counts
        // from the window's main widget, so the point is converted first.
        const QPoint local = widget->mapTo(Find(hwnd)->widget, static_cast<QHelpEvent*>(e)->pos());
        const int i = ToolAt(*s, hwnd, POINT{local.x(), local.y()});
        if (i < 0) return false;
        ShowTip(tip, i, static_cast<QHelpEvent*>(e)->globalPos());
        // Marks the event as handled, so that Qt does not show a tip of its own as well.
        return true;
    }
};

void WatchTool(HWND tip, CTooltipState& s, const CTool& t)
{
    if (!(t.flags & TTF_SUBCLASS)) return;
    const HWND target = (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd;
    CUiWnd* w = Find(target);
    QLabel* l = TipLabel(tip);
    if (!w || !l) return;
    // The filter is a child of the label and also listed in filters, through which WM_DESTROY
    // deletes it. A deleted QObject leaves both its parent and the widgets it watched.
    auto* f = new CHoverFilter(tip, l);
    w->widget->installEventFilter(f);
    s.filters.push_back(f);
}

LRESULT TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CTooltipState* s = StateOf<CTooltipState>(hwnd);
    if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        // A tip never takes the focus nor shows in the task bar.
        if (QLabel* l = TipLabel(hwnd)) l->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
        return 0;
    case WM_NCHITTEST:
        return -1;   // HTTRANSPARENT
    case TTM_ACTIVATE:
        s->active = wParam != 0;
        if (!s->active) HideTip(hwnd);
        return 0;
    case TTM_ADDTOOLW: {
        const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
        if (!info) return FALSE;
        CTool t;
        ToolIn(t, *info);
        // Adding a tool that is already known replaces it in place. Its index stays the same, so
        // shown still points at the right tool.
        const int i = FindTool(*s, t.hwnd, t.id);
        if (i >= 0) s->tools[static_cast<size_t>(i)] = t;
        else s->tools.push_back(t);
        WatchTool(hwnd, *s, t);
        return TRUE;
    }
    case TTM_DELTOOLW: {
        const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
        const int i = info ? FindTool(*s, info->hwnd, info->uId) : -1;
        if (i < 0) return 0;
        // HideTip reads the tool for its TTN_POP, so this comes before the erase. If a later tip
        // is on screen its index drops by one: with 3 shown and 1 removed, shown becomes 2.
        if (s->shown == i) HideTip(hwnd);
        if (s->shown > i) --s->shown;
        s->tools.erase(s->tools.begin() + i);
        return 0;
    }
    case TTM_SETTOOLINFOW:
    case TTM_UPDATETIPTEXTW:
    case TTM_NEWTOOLRECTW: {
        const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
        const int i = info ? FindTool(*s, info->hwnd, info->uId) : -1;
        if (i < 0) return 0;
        CTool& t = s->tools[static_cast<size_t>(i)];
        if (message == TTM_NEWTOOLRECTW) {
            t.rect = info->rect;
        } else if (message == TTM_SETTOOLINFOW) {
            ToolIn(t, *info);
        } else {
            // Read into a spare tool, so that only text and callback are taken over and flags,
            // rectangle and param stay as they were.
            CTool text;
            ToolIn(text, *info);
            t.text = text.text;
            t.callback = text.callback;
            if (s->shown == i) ShowTip(hwnd, i, TipLabel(hwnd)->pos() - QPoint(0, 20));
        }
        return 0;
    }
    case TTM_GETTOOLINFOW:
    case TTM_GETTEXTW: {
        auto* info = reinterpret_cast<TOOLINFOW*>(lParam);
        const int i = info ? FindTool(*s, info->hwnd, info->uId) : -1;
        if (i < 0) return FALSE;
        const CTool& t = s->tools[static_cast<size_t>(i)];
        if (message == TTM_GETTOOLINFOW) {
            info->uFlags = t.flags;
            info->rect = t.rect;
            info->hinst = t.hinst;
            info->lParam = t.param;
        }
        if (info->lpszText && !IS_INTRESOURCE(info->lpszText) && info->lpszText != LPSTR_TEXTCALLBACKW)
            TextOut(t.text, info->lpszText, message == TTM_GETTEXTW && wParam ? static_cast<int>(wParam) : 80);
        return TRUE;
    }
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(s->tools.size());
    case TTM_SETMAXTIPWIDTH: {
        const LRESULT old = s->maxWidth;
        s->maxWidth = static_cast<int>(lParam);
        return old;
    }
    case TTM_SETDELAYTIME:
        return 0;
    case TTM_RELAYEVENT: {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (!msg) return 0;
        if (msg->message == WM_MOUSEMOVE) {
            const POINT p{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
            const int i = ToolAt(*s, msg->hwnd, p);
            // Acts only when the mouse passes to another tool or off the tools, so moving about
            // within one does not make its tip flicker.
            if (i != s->shown) {
                HideTip(hwnd);
                POINT screen = p;
                ClientToScreen(msg->hwnd, &screen);
                if (i >= 0) ShowTip(hwnd, i, QPoint(screen.x, screen.y));
            }
        } else if (msg->message == WM_LBUTTONDOWN || msg->message == WM_RBUTTONDOWN || msg->message == WM_MOUSELEAVE) {
            HideTip(hwnd);
        }
        return 0;
    }
    case TTM_POPUP: {
        // The tool under the cursor, else the first one.
        POINT p{};
        GetCursorPos(&p);
        int i = -1;
        // Stops at the first tool under the cursor. The point is converted for each tool, since
        // their windows differ. With no tools i stays -1, which ShowTip ignores.
        for (size_t k = 0; k < s->tools.size() && i < 0; ++k) {
            POINT local = p;
            const CTool& t = s->tools[k];
            ScreenToClient(t.hwnd, &local);
            if (ToolAt(*s, (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd, local) == static_cast<int>(k)) i = static_cast<int>(k);
        }
        if (i < 0 && !s->tools.empty()) i = 0;
        ShowTip(hwnd, i, QPoint(p.x, p.y));
        return 0;
    }
    case TTM_POP:
        HideTip(hwnd);
        return 0;
    case TTM_TRACKPOSITION:
        // Kept even while nothing is tracked, because TTM_TRACKACTIVATE shows the tip at the point
        // stored last. The signed macros allow for screens left of or above the main one.
        s->trackAt = QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        if (s->tracking >= 0 && TipLabel(hwnd)) TipLabel(hwnd)->move(s->trackAt);
        return 0;
    case TTM_TRACKACTIVATE: {
        const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
        const int i = info ? FindTool(*s, info->hwnd, info->uId) : -1;
        if (wParam && i >= 0) {
            s->tracking = i;
            ShowTip(hwnd, i, s->trackAt);
        } else {
            s->tracking = -1;
            HideTip(hwnd);
        }
        return 0;
    }
    case WM_DESTROY:
        // Once deleted, a filter receives no more events from the windows it watched, which may
        // outlive this tip.
        for (QObject* f : s->filters) delete f;
        s->filters.clear();
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void RegisterClass(LPCWSTR name, WNDPROC proc, UINT style)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

} // namespace

namespace tvx_ui {

// Has to run before the first of these controls is created, as windows are made by class name.
// CS_DBLCLKS is what asks for WM_LBUTTONDBLCLK, from which ListBoxProc makes LBN_DBLCLK.
void RegisterSmallControlClasses()
{
    RegisterClass(WC_TABCONTROLW, TabProc, CS_DBLCLKS);
    RegisterClass(WC_LISTBOXW, ListBoxProc, CS_DBLCLKS);
    RegisterClass(UPDOWN_CLASSW, UpDownProc, 0);
    RegisterClass(TOOLTIPS_CLASSW, TooltipProc, 0);
}

// Makes the state and the widget as a pair. The window procedures find both by casting to these
// exact types and fall back to DefWindowProcW if a cast fails, so a type changed here must change
// there too. For other kinds it returns null and leaves w.control alone.
QWidget* MakeSmallControlWidget(CUiWnd& w, DWORD style, QWidget* parent)
{
    switch (w.kind) {
    case EKind::Tab: {
        w.control = std::make_unique<CTabState>();
        auto* t = new CTabWidget(parent, (style & TCS_BOTTOM) != 0);
        return t;
    }
    case EKind::ListBox: {
        w.control = std::make_unique<CListBoxState>();
        auto* l = new QListWidget(parent);
        l->setSelectionMode(QAbstractItemView::MultiSelection);   // selection is ours, set item by item
        l->setEditTriggers(QAbstractItemView::NoEditTriggers);
        l->setUniformItemSizes(true);
        if (!(style & WS_BORDER) && !(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)) l->setFrameShape(QFrame::NoFrame);
        if (style & WS_VSCROLL) l->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        if (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
            // With uniform sizes Qt measures one row and uses it for all, which would be wrong for
            // a box whose items differ in height.
            l->setUniformItemSizes(!(style & LBS_OWNERDRAWVARIABLE));
            l->setItemDelegate(new CListBoxOwnerDelegate(w.hwnd, l));
        }
        WatchScrollBars(w.hwnd, l);
        return l;
    }
    case EKind::UpDown:
        w.control = std::make_unique<CUpDownState>();
        return new CUpDownWidget(parent, (style & UDS_HORZ) != 0);
    case EKind::Tooltip: {
        w.control = std::make_unique<CTooltipState>();
        // Without a parent the label is a window of its own, so ShowTip can move it in screen
        // coordinates and it is not clipped by the program's windows.
        auto* l = new QLabel(nullptr);
        // Keeps Qt from reading a text with angle brackets as rich text.
        l->setTextFormat(Qt::PlainText);
        l->setMargin(3);
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
        l->setAutoFillBackground(true);
        l->setPalette(QToolTip::palette());
        return l;
    }
    default:
        return nullptr;
    }
}

} // namespace tvx_ui
