// List view (report view) and tree view. The toolkit's tree widget draws
// both; the items, their states and every notification the parent hears
// are kept here, so the program sees the messages in the order it expects
// (changing, then changed; a refused label edit leaves the text alone).
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPaintEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QStyle>
#include <QTreeWidget>
#include <QToolTip>
#include <algorithm>
#include <functional>
#include <unordered_set>

#include "CommonControls.h"
#include "UiWindow.h"

// A node of the tree view. Its address is the HTREEITEM the program holds, so a node stays where
// it was allocated until DeleteTreeItem or ~CTreeState frees it. The order in `kids`, or in the
// state's `roots`, is the order of the rows in the widget: an insert, a delete or a sort must
// change both alike.
struct CTreeItem {
    std::u16string text;
    // TVIS_ bits. Bits 8 to 11 hold the overlay index and bits 12 to 15 the state image index,
    // which doubles as the check mark: image 1 is unticked, image 2 ticked.
    UINT state = 0;
    LPARAM param = 0;
    int image = 0;
    int selectedImage = 0;
    int children = 0;           // I_CHILDRENCALLBACK: the parent says, when the item shows
    bool textCallback = false;  // LPSTR_TEXTCALLBACKW: the parent gives the text each time
    CTreeItem* parent = nullptr;
    std::vector<CTreeItem*> kids;
    // The widget row that shows this node. The row finds its way back through Qt::UserRole (see
    // ItemOfView), and DeleteTreeItem frees it just before the node.
    QTreeWidgetItem* view = nullptr;
};

using namespace tvx_ui;

namespace tvx_ui {

// `hdr` has to be the first member of whatever larger record the code calls for, since the
// receiver casts lParam back to that record. What the receiver writes there is in the caller's
// record on return. Without a window to send to the answer is 0, which callers read as "allowed"
// or "default drawing".
LRESULT SendNotify(HWND from, UINT_PTR id, HWND to, UINT code, NMHDR& hdr)
{
    hdr.hwndFrom = from;
    hdr.idFrom = id;
    hdr.code = code;
    return to ? SendMessageW(to, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&hdr)) : 0;
}

// The send is synchronous: the parent's handler runs before this returns and may delete items or
// destroy the control itself. That is why callers fetch StateOf again after a notification before
// they touch the state.
LRESULT NotifyParent(HWND hwnd, UINT code, NMHDR& hdr)
{
    return SendNotify(hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), GetParent(hwnd), code, hdr);
}

// Copies at most size - 1 characters and ends them with a zero, so a long text is cut: "Hello"
// into a buffer of 4 gives "Hel" and returns 3. A null buffer or a size of 0 or less writes
// nothing and returns 0.
int TextOut(const std::u16string& text, LPWSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

// A window without WS_CHILD sends nothing. The control's id travels in the low word of wParam and
// the notification code in the high word, with the control's window in lParam.
void NotifyCommand(HWND hwnd, WORD code)
{
    if (StyleOf(hwnd) & WS_CHILD)
        SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
}

} // namespace tvx_ui

namespace {

// What the list knows of one row. Item i belongs to top-level row i of the widget, which looks it
// up by position, so the two are inserted and erased together. `texts` may be shorter than the
// number of columns; a cell beyond its end reads as empty.
struct CListItem {
    std::vector<std::u16string> texts;   // by column
    std::vector<bool> callbacks;         // by column: the parent gives the text
    UINT state = 0;
    LPARAM param = 0;
    int image = 0;
};

// Held in the `control` member of the list's CUiWnd and fetched with StateOf. It can end during a
// notification if the parent destroys the list, so a pointer to it holds only up to the next
// NotifyParent.
struct CListState : CControlState {
    std::vector<CListItem> items;
    // One entry for each inserted column, holding just the two alignment bits of its format. The
    // placeholder column has none.
    std::vector<int> columnFormats;
    DWORD exStyle = 0;
    HWND header = nullptr;
    HIMAGELIST images[3] = {};   // LVSIL_NORMAL, LVSIL_SMALL, LVSIL_STATE
    int pressItem = -1;          // the item the left button went down on, for LVN_BEGINDRAG
    // Client coordinates of the last button press, from which WM_MOUSEMOVE measures the drag
    // distance.
    QPoint pressAt;
    bool dragging = false;       // LVN_BEGINDRAG sent for this press
};

// Owns every node of the tree. `roots` and the nodes' `kids` give the order, and `all` holds the
// same nodes for lookup by handle, so a node must enter and leave both together.
struct CTreeState : CControlState {
    std::vector<CTreeItem*> roots;
    std::unordered_set<CTreeItem*> all;   // every item, for a handle check without a walk
    // The selected item, or null. SelectTreeItem moves it together with TVIS_SELECTED, and
    // DeleteTreeItem clears it when that item goes.
    CTreeItem* caret = nullptr;
    // The window of the label edit under way, or null. EndLabelEdit clears it before it destroys
    // the window, and TreeEditProc relies on that to tell a finished edit from a live one.
    HWND edit = nullptr;
    CTreeItem* editing = nullptr;
    // The edit class's own window procedure, kept when BeginLabelEdit puts TreeEditProc in its
    // place. TreeEditProc passes on to it what it does not handle.
    WNDPROC editProc = nullptr;
    HIMAGELIST images[3] = {};   // TVSIL_NORMAL, -, TVSIL_STATE
    ~CTreeState() override
    {
        // Walks with a stack of its own, so a deeply nested tree costs no call depth. A node's
        // children are pushed before the node is freed, as its `kids` go with it. The parent gets
        // no TVN_DELETEITEMW from here.
        std::vector<CTreeItem*> stack(roots.begin(), roots.end());
        while (!stack.empty()) {
            CTreeItem* t = stack.back();
            stack.pop_back();
            stack.insert(stack.end(), t->kids.begin(), t->kids.end());
            delete t;
        }
    }
};

// Null when the window is gone, has no state yet or is another kind of control. Calling it again
// after a notification is therefore the test of whether the control is still there.
template <typename T> T* StateOf(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? dynamic_cast<T*>(w->control.get()) : nullptr;
}

void PlaceHeader(HWND list);

// The widget of both views; a row's index without a search.
class CViewWidget : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    int RowOf(const QTreeWidgetItem* v) const { return indexFromItem(v).row(); }
    QModelIndex IndexOf(const QTreeWidgetItem* v, int column) const { return indexFromItem(v, column); }
    int markRow = -1;   // LVM_SETINSERTMARK: a line before or after this row
    bool markAfter = false;

protected:
    // Qt calls this when it lays out the header and the scroll bars, so the header window is
    // placed again at the same moment. PlaceHeader returns at once for a tree view, or while the
    // list's header window does not exist yet.
    void updateGeometries() override
    {
        QTreeWidget::updateGeometries();
        PlaceHeader(HwndOf(this));
    }
    // TVS_FULLROWSELECT: a selected row is highlighted across the view.
    void drawRow(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override
    {
        const HWND hwnd = HwndOf(this);
        // The band is filled before the base class draws the row, so branches and text land on top
        // of it. It starts at x 0 and spans the viewport, because the cell itself starts after the
        // indent and ends with its column.
        if (KindOfClass(hwnd) == EKind::TreeView && (StyleOf(hwnd) & TVS_FULLROWSELECT) && selectionModel()->isSelected(index))
            p->fillRect(QRect(0, o.rect.top(), viewport()->width(), o.rect.height()),
                        palette().brush(hasFocus() || HwndOf(this) == FocusWindow() ? QPalette::Active : QPalette::Inactive,
                                        QPalette::Highlight));
        QTreeWidget::drawRow(p, o, index);
    }
    void paintEvent(QPaintEvent* e) override
    {
        // The rows come first and the insert mark after, or the rows would paint over the line.
        QTreeWidget::paintEvent(e);
        // Rows may have been removed since the mark was set. A row number past the end gives a
        // null item here and no line is drawn.
        QTreeWidgetItem* v = markRow >= 0 ? topLevelItem(markRow) : nullptr;
        if (!v) return;
        QRect r;
        for (int c = 0; c < columnCount(); ++c) r |= visualRect(indexFromItem(v, c));
        if (r.isEmpty()) return;
        QPainter p(viewport());
        // The line is two pixels thick. For a row from y 40 to 59, the mark before it covers y 39
        // and 40, the mark after it 58 and 59.
        const int y = markAfter ? r.bottom() : r.top();
        p.fillRect(QRect(r.left(), y - 1, r.width(), 2), Qt::black);
    }
};

// Null for a window that is gone or whose widget is not a tree widget.
QTreeWidget* TreeWidget(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? qobject_cast<QTreeWidget*>(w->widget) : nullptr;
}

// WM_SETREDRAW: while off, filling paints nothing; on again, the view
// draws what it holds now.
void SetViewRedraw(QTreeWidget* t, bool on)
{
    t->setUpdatesEnabled(on);
    if (on) t->viewport()->update();
}

// The point of a mouse message in the coordinates of the tree widget's
// viewport.
QPoint ViewportPoint(QTreeWidget* t, LPARAM lParam)
{
    // The header and a frame push the viewport away from the widget's corner. In a frameless view
    // with a header of 20 pixels, client y 30 is viewport y 10.
    return t->viewport()->mapFrom(t, QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
}

// Whether a point of the viewport lies on the check box of an item's row.
bool OnCheckBox(QTreeWidget* t, QTreeWidgetItem* item, QPoint p)
{
    // Compares x alone, as callers have already found the item at the point. With an indicator of
    // 16 pixels and a margin of 2 the box is 16 + 4 + 4 = 24 wide, so x from left to left + 23
    // counts. RowParts computes the same width for LVM_HITTEST; the two must change together.
    const QRect r = t->visualItemRect(item);
    const int box = t->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 2 * t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 4;
    return p.x() >= r.left() && p.x() < r.left() + box;
}

// State image 3 (the excluded state of a three-state tree) shows as the
// partly ticked box.
Qt::CheckState CheckOfState(UINT state)
{
    // The index sits in bits 12 to 15: a state of 0x2000 gives 2, ticked, and 0x1000 gives 1,
    // unticked. Index 0, no state image, also reads as unticked. Trees use this too, as their
    // state image bits are the same.
    const UINT image = (state & LVIS_STATEIMAGEMASK) >> 12;
    return image == 2 ? Qt::Checked : image == 3 ? Qt::PartiallyChecked : Qt::Unchecked;
}

// A null icon means there is no picture to show. The rows' data() then returns an empty QVariant,
// so the delegate keeps no room for one.
QIcon CellIcon(HIMAGELIST list, int index, int overlay)
{
    const QImage cell = ImageListCell(list, index, overlay);
    return cell.isNull() ? QIcon() : QIcon(QPixmap::fromImage(cell));
}

// The icon size of the view follows the image list it shows.
void UseImageSize(QTreeWidget* t, HIMAGELIST list)
{
    const QSize size = ImageListSize(list);
    // Without a valid size, the view keeps the icon size it had.
    if (size.isValid()) t->setIconSize(size);
}

// Looks at the low two bits alone, so other format flags do no harm. What is neither right nor
// centre is left.
Qt::Alignment ColumnAlignment(int fmt)
{
    return ((fmt & 3) == LVCFMT_RIGHT ? Qt::AlignRight : (fmt & 3) == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) |
           Qt::AlignVCenter;
}

// ---- custom draw of the list and tree views ----

bool g_measuringRow = false;   // a list row's height is being measured

QColor QColorOf(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Item and sub-item stages of NM_CUSTOMDRAW. Each row is drawn at its
// first column into a picture of the whole row: the parent may draw it all
// (CDRF_SKIPDEFAULT), change colours and font, and draw over the result
// (CDRF_NOTIFYPOSTPAINT); the picture then goes to the screen at once.
class CCustomDrawDelegate : public QStyledItemDelegate {
public:
    // Parented to the view, so it is freed with the view it draws for.
    CCustomDrawDelegate(HWND hwnd, bool tree, QTreeWidget* view) : QStyledItemDelegate(view), m_hwnd(hwnd), m_tree(tree), m_view(view) {}
    // CCustomDrawFilter stores the parent's answer here before the rows are painted. Unless it
    // holds CDRF_NOTIFYITEMDRAW, PaintItem asks nothing per row.
    LRESULT controlAnswer = CDRF_DODEFAULT;   // of this paint's CDDS_PREPAINT

    // A list row's height is its font's and image's, whatever its text:
    // measuring it asks no callback text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // A tree does measure its labels, because its one column is sized to its contents.
        if (m_tree) return QStyledItemDelegate::sizeHint(option, index);
        // While the flag is up, CListRow::data gives a fixed sample text for callback cells. It
        // must be down again before the rows are painted, or that sample would show in place of
        // the parent's text.
        g_measuringRow = true;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        g_measuringRow = false;
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override
    {
        // Stays null for a tree, which switches off both list-only steps below.
        const CListState* s = m_tree ? nullptr : StateOf<CListState>(m_hwnd);
        // LVIS_DROPHILITED: the drop target shows as selected.
        QStyleOptionViewItem option = given;
        // A row can briefly have no item, as LVM_DELETEITEM erases the item before it takes the
        // row away, so the index is checked first.
        if (s && index.row() >= 0 && index.row() < static_cast<int>(s->items.size()) &&
            (s->items[static_cast<size_t>(index.row())].state & LVIS_DROPHILITED))
            option.state |= QStyle::State_Selected;
        PaintItem(painter, option, index);
        // LVS_EX_GRIDLINES: each cell's right and bottom edge.
        if (s && (s->exStyle & LVS_EX_GRIDLINES)) {
            // Drawn after the cell so that its background does not cover the lines. This also runs
            // for the later columns of a custom drawn row, where PaintItem returns early: their
            // lines go over the row picture painted with column 0.
            painter->save();
            painter->setPen(QColor(0xA0, 0xA0, 0xA0));
            const QRect r = option.rect;
            painter->drawLine(r.bottomLeft(), r.bottomRight());
            painter->drawLine(r.topRight(), r.bottomRight());
            painter->restore();
        }
    }

    // Runs one row through the item stages: ask about the item, draw the cells with any sub-item
    // answers, then offer the finished picture for the post-paint stage. Nothing reaches `painter`
    // before the row is complete, so the parent's drawing and the toolkit's appear together.
    void PaintItem(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        // The parent did not ask for item stages: the toolkit draws cell by cell as usual.
        if (!(controlAnswer & CDRF_NOTIFYITEMDRAW)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        if (index.column() != 0) return;   // drawn with the row
        const int columns = m_view->columnCount();
        QRect row;
        for (int c = 0; c < columns; ++c) row |= m_view->visualRect(index.sibling(index.row(), c));
        if (row.isEmpty()) return;
        // The painter works in viewport coordinates but the parent is told client coordinates, so
        // each rectangle handed out is mapped from one to the other first.
        const QPoint origin = m_view->viewport()->mapTo(m_view, row.topLeft());   // in client coordinates
        const QColor base = option.palette.color(QPalette::Base);
        QImage blank(row.size(), QImage::Format_ARGB32);
        blank.fill(base);
        NMLVCUSTOMDRAW lv{};   // also the tree's record: the same leading fields
        Describe(lv.nmcd, option, index);
        lv.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        lv.nmcd.rc = RECT{origin.x(), origin.y(), origin.x() + row.width(), origin.y() + row.height()};
        // CLR_DEFAULT marks a colour the parent left alone. The drawing loop below overrides the
        // palette only for values that differ from it.
        lv.clrText = lv.clrTextBk = CLR_DEFAULT;
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(m_hwnd, WM_GETFONT, 0, 0));
        LRESULT answer;
        QFont itemFont = option.font;
        {
            // The drawing context lives for this block alone. The picture and the font the parent
            // selected into it have to be read before the block ends.
            CItemDc dc(blank, origin, font);
            lv.nmcd.hdc = dc.Dc();
            answer = Send(lv);
            // The parent drew the whole row. Its picture goes to the screen as it is, and neither
            // the sub-item nor the post-paint stage follows.
            if (answer & CDRF_SKIPDEFAULT) {
                painter->drawImage(row.topLeft(), dc.Picture());
                return;
            }
            // A font is taken over only when the parent both announces it and has really selected
            // another one than the control's.
            if ((answer & CDRF_NEWFONT) && dc.Font() && dc.Font() != font) itemFont = QFontOf(dc.Font());
        }
        // Keeps the parent's colours from the item stage. Each cell starts from this copy, so what
        // the parent sets for one sub-item does not carry over to the next.
        const NMLVCUSTOMDRAW item = lv;
        QImage picture = blank;
        {
            QPainter p(&picture);
            // Lets the cells be drawn with their viewport rectangles although the picture starts
            // at 0,0. For a row at (0, 40), a cell at (100, 40) lands at (100, 0) in the picture.
            p.translate(-row.topLeft());
            for (int c = 0; c < columns; ++c) {
                const QModelIndex cell = index.sibling(index.row(), c);
                QStyleOptionViewItem o = option;
                o.rect = m_view->visualRect(cell);
                o.font = itemFont;
                COLORREF text = item.clrText, back = item.clrTextBk;
                // Sub-item stages exist for the list view; a tree has the one column.
                if (!m_tree && (answer & CDRF_NOTIFYSUBITEMDRAW)) {
                    NMLVCUSTOMDRAW sub = item;
                    sub.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
                    sub.iSubItem = c;
                    const QPoint at = m_view->viewport()->mapTo(m_view, o.rect.topLeft());
                    sub.nmcd.rc = RECT{at.x(), at.y(), at.x() + o.rect.width(), at.y() + o.rect.height()};
                    QImage cellStart(o.rect.size(), QImage::Format_ARGB32);
                    cellStart.fill(base);
                    CItemDc dc(cellStart, at, font);
                    sub.nmcd.hdc = dc.Dc();
                    const LRESULT r = Send(sub);
                    // The parent drew this cell: its picture replaces the cell and the toolkit's
                    // drawing is skipped for it, while the other cells go on.
                    if (r & CDRF_SKIPDEFAULT) {
                        p.drawImage(o.rect.topLeft(), dc.Picture());
                        continue;
                    }
                    text = sub.clrText;
                    back = sub.clrTextBk;
                    if ((r & CDRF_NEWFONT) && dc.Font() && dc.Font() != font) o.font = QFontOf(dc.Font());
                }
                if (text != CLR_DEFAULT) {
                    // Both text roles are set so that the parent's colour also holds on a selected
                    // row, which is drawn with the highlighted one.
                    o.palette.setColor(QPalette::Text, QColorOf(text));
                    o.palette.setColor(QPalette::HighlightedText, QColorOf(text));
                }
                // A selected cell keeps the highlight, as a fill here would otherwise compete with
                // it.
                if (back != CLR_DEFAULT && !(o.state & QStyle::State_Selected)) p.fillRect(o.rect, QColorOf(back));
                QStyledItemDelegate::paint(&p, o, cell);
            }
        }
        // The context starts from the finished row, so the parent draws over it, and the result is
        // read back before it goes to the screen.
        if (answer & CDRF_NOTIFYPOSTPAINT) {
            NMLVCUSTOMDRAW post = item;
            post.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
            CItemDc dc(picture, origin, font);
            post.nmcd.hdc = dc.Dc();
            Send(post);
            picture = dc.Picture();
        }
        painter->drawImage(row.topLeft(), picture);
    }

private:
    void Describe(NMCUSTOMDRAW& nm, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        // The selected bit also covers a drop target, since paint() adds State_Selected for
        // LVIS_DROPHILITED before it comes here.
        nm.uItemState = ((option.state & QStyle::State_Selected) ? CDIS_SELECTED : 0) |
                        ((option.state & QStyle::State_HasFocus) ? CDIS_FOCUS : 0) |
                        ((option.state & QStyle::State_MouseOver) ? CDIS_HOT : 0);
        if (m_tree) {
            // For a tree the item spec is the handle, for a list the row number. The handle is
            // stored on column 0, hence the step to that sibling.
            auto* item = reinterpret_cast<CTreeItem*>(index.sibling(index.row(), 0).data(Qt::UserRole).value<quintptr>());
            nm.dwItemSpec = reinterpret_cast<DWORD_PTR>(item);
            nm.lItemlParam = item ? item->param : 0;
            return;
        }
        nm.dwItemSpec = static_cast<DWORD_PTR>(index.row());
        LVITEMW it{};
        // Asks for the parameter alone, so the request does not trigger a callback for the text.
        it.mask = LVIF_PARAM;
        it.iItem = index.row();
        SendMessageW(m_hwnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        nm.lItemlParam = it.lParam;
    }
    // Sends the stage to the parent and brings back the colours it set. For a tree, dwItemSpec
    // must already hold the item, as the level is counted from it.
    LRESULT Send(NMLVCUSTOMDRAW& lv) const
    {
        if (!m_tree) return NotifyParent(m_hwnd, NM_CUSTOMDRAW, lv.nmcd.hdr);
        // The tree's record: the same leading fields, then its level.
        NMTVCUSTOMDRAW tv{};
        tv.nmcd = lv.nmcd;
        tv.clrText = lv.clrText;
        tv.clrTextBk = lv.clrTextBk;
        int level = 0;
        // The level is the number of ancestors: 0 for a root, 2 for a grandchild of one.
        for (auto* item = reinterpret_cast<CTreeItem*>(lv.nmcd.dwItemSpec); item && item->parent; item = item->parent) ++level;
        tv.iLevel = level;
        const LRESULT r = NotifyParent(m_hwnd, NM_CUSTOMDRAW, tv.nmcd.hdr);
        // The parent wrote into the tree's record, not into the caller's, so its colours are
        // copied back.
        lv.clrText = tv.clrText;
        lv.clrTextBk = tv.clrTextBk;
        return r;
    }
    HWND m_hwnd;
    bool m_tree;
    QTreeWidget* m_view;
};

bool ShowTreeInfoTip(HWND hwnd, QWidget* viewport, QPoint at, QPoint global);

// The control-wide stage: CDDS_PREPAINT before each paint of the rows.
class CCustomDrawFilter : public QObject {
public:
    CCustomDrawFilter(HWND hwnd, CCustomDrawDelegate* d, QObject* parent) : QObject(parent), m_hwnd(hwnd), m_delegate(d) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // The pointer rested on the rows. ShowTreeInfoTip answers false for a list and for a tree
        // without TVS_INFOTIP, and the event then goes on to the toolkit.
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            return ShowTreeInfoTip(m_hwnd, static_cast<QWidget*>(o), help->pos(), help->globalPos());
        }
        if (e->type() != QEvent::Paint) return false;
        auto* viewport = static_cast<QWidget*>(o);
        // WM_SETREDRAW FALSE: the toolkit still paints a child within its
        // parent's paint; the rows stay undrawn (and unasked) until TRUE.
        if (viewport->parentWidget() && !viewport->parentWidget()->updatesEnabled()) return true;
        const QRect r = static_cast<QPaintEvent*>(e)->rect();
        const QPoint at = viewport->mapTo(viewport->parentWidget(), r.topLeft());
        // This stage gets a context over a single pixel. It serves for asking and measuring: what
        // the parent draws into it is not copied to the screen.
        QImage start(QSize(1, 1), QImage::Format_ARGB32);
        start.fill(Qt::white);
        CItemDc dc(start, at, nullptr);
        NMCUSTOMDRAW nm{};
        nm.dwDrawStage = CDDS_PREPAINT;
        nm.hdc = dc.Dc();
        nm.rc = RECT{at.x(), at.y(), at.x() + r.width(), at.y() + r.height()};
        // The filter runs before the viewport handles the paint event, so the delegate has the
        // answer by the time the first row is drawn. Returning false then lets the painting go
        // ahead.
        m_delegate->controlAnswer = NotifyParent(m_hwnd, NM_CUSTOMDRAW, nm.hdr);
        return false;
    }

private:
    HWND m_hwnd;
    CCustomDrawDelegate* m_delegate;
};

// ---- list view ----

void SetCellText(CListItem& it, int column, LPCWSTR text)
{
    // `text` must not be null; callers test it first. LPSTR_TEXTCALLBACKW is recognised by its
    // pointer value and not read as a string: the cell is marked and its stored text emptied. Both
    // vectors grow as needed, so setting column 2 of an item with one text makes three entries.
    const size_t c = static_cast<size_t>(column);
    if (it.texts.size() <= c) it.texts.resize(c + 1);
    if (it.callbacks.size() <= c) it.callbacks.resize(c + 1);
    it.callbacks[c] = text == LPSTR_TEXTCALLBACKW;
    it.texts[c] = it.callbacks[c] ? std::u16string() : std::u16string(text);
}

// A cell's text; the parent's own (LVN_GETDISPINFOW) for a callback cell.
std::u16string CellText(HWND hwnd, int index, CListItem& it, int column)
{
    // A stored text, or an empty one for a cell not set so far, comes back without asking anyone.
    // Only a marked cell goes on to the parent.
    const size_t c = static_cast<size_t>(column);
    if (c >= it.callbacks.size() || !it.callbacks[c]) return c < it.texts.size() ? it.texts[c] : std::u16string();
    // 260 characters with the closing zero, the size told in cchTextMax. The parent may fill this
    // buffer or point pszText at a string of its own.
    std::u16string buffer(260, u'\0');
    NMLVDISPINFOW nm{};
    nm.item.mask = LVIF_TEXT;
    nm.item.iItem = index;
    nm.item.iSubItem = column;
    nm.item.lParam = it.param;
    nm.item.pszText = buffer.data();
    nm.item.cchTextMax = 260;
    NotifyParent(hwnd, LVN_GETDISPINFOW, nm.hdr);
    std::u16string text;
    // The parent can also leave no text at all, or hand back the callback marker. Neither can be
    // read as a string, so the result stays empty.
    if (nm.item.pszText && nm.item.pszText != LPSTR_TEXTCALLBACKW) {
        if (nm.item.pszText == buffer.data()) {
            // Makes sure the text ends inside the buffer even if the parent filled it to the last
            // character.
            buffer[259] = 0;
            text = buffer.c_str();
        } else {
            text = nm.item.pszText;   // the parent's own text
        }
    }
    // The parent asks the list to keep the text. SetCellText stores it and clears the callback
    // mark, so this cell is not asked about again.
    if (nm.item.mask & LVIF_DI_SETITEM) SetCellText(it, column, text.c_str());
    return text;
}

// A row of the list's widget reads its cells from the list's own items
// when the view draws it: filling and setting a text cost no widget call
// per cell, and a callback text is asked only for a row that shows.
class CListRow : public QTreeWidgetItem {
public:
    // Without this flag the toolkit does not toggle the check box by itself. It changes through
    // the item's state image, where the parent can refuse.
    explicit CListRow(HWND hwnd) : m_hwnd(hwnd) { setFlags(flags() & ~Qt::ItemIsUserCheckable); }
    QVariant data(int column, int role) const override
    {
        // Roles the list does not keep itself, such as fonts or Qt::UserRole, stay with the base
        // class.
        if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::DecorationRole && role != Qt::CheckStateRole &&
            role != Qt::TextAlignmentRole)
            return QTreeWidgetItem::data(column, role);
        CListState* s = StateOf<CListState>(m_hwnd);
        auto* t = static_cast<CViewWidget*>(treeWidget());
        // The row knows no index of its own and finds its position when asked, so inserting or
        // removing rows needs no renumbering.
        const int row = s && t ? t->RowOf(this) : -1;
        if (row < 0 || row >= static_cast<int>(s->items.size())) return QVariant();
        CListItem& it = s->items[static_cast<size_t>(row)];
        switch (role) {
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(ColumnAlignment(column < static_cast<int>(s->columnFormats.size()) ? s->columnFormats[column] : 0));
        case Qt::DecorationRole:
            if (column != 0) return QVariant();
            // The icon is built once and kept until Changed(). Whoever changes an item's image or
            // overlay, or the image list, has to call ShowListItem, or the old picture stays.
            if (!m_iconValid) {
                const HIMAGELIST images = s->images[(StyleOf(m_hwnd) & LVS_TYPEMASK) == LVS_ICON ? LVSIL_NORMAL : LVSIL_SMALL];
                // The overlay index sits in bits 8 to 11 of the state: 0x0100 is overlay 1.
                m_icon = CellIcon(images, it.image, static_cast<int>((it.state & LVIS_OVERLAYMASK) >> 8));
                m_iconValid = true;
            }
            return m_icon.isNull() ? QVariant() : QVariant(m_icon);
        case Qt::CheckStateRole:
            return column == 0 && (s->exStyle & LVS_EX_CHECKBOXES) ? QVariant(CheckOfState(it.state)) : QVariant();
        default:
            // While a row's height is measured the parent is not asked; a sample with a tall
            // letter and a descender is enough for the height.
            if (g_measuringRow && column < static_cast<int>(it.callbacks.size()) && it.callbacks[static_cast<size_t>(column)])
                return QStringLiteral("Xg");
            return ToQ(CellText(m_hwnd, row, it, column));
        }
    }
    // The view draws the row anew.
    void Changed()
    {
        // Dropping the cached icon comes first, since the repaint that follows reads the data
        // again.
        m_iconValid = false;
        emitDataChanged();
    }

private:
    HWND m_hwnd;
    mutable QIcon m_icon;
    mutable bool m_iconValid = false;
};

// Brings one row in line with its item: repaint, selection, current row. It sends the parent no
// state notification. An index without both an item and a row is ignored.
void ShowListItem(HWND hwnd, int index)
{
    CListState* s = StateOf<CListState>(hwnd);
    QTreeWidget* t = TreeWidget(hwnd);
    if (!s || !t || index < 0 || index >= static_cast<int>(s->items.size()) || index >= t->topLevelItemCount()) return;
    auto* v = static_cast<CListRow*>(t->topLevelItem(index));
    const CListItem& it = s->items[static_cast<size_t>(index)];
    v->Changed();
    // Set only when it differs, so the widget's selection is not disturbed for nothing.
    if (v->isSelected() != static_cast<bool>(it.state & LVIS_SELECTED)) v->setSelected(it.state & LVIS_SELECTED);
    // NoUpdate moves the current row without changing what is selected. An item that loses the
    // focus is not handled here; the one that gains it moves the current row.
    if ((it.state & LVIS_FOCUSED) && t->currentItem() != v) t->setCurrentItem(v, 0, QItemSelectionModel::NoUpdate);
}

// Changes an item's state as the program or the user asks: the parent may
// refuse with LVN_ITEMCHANGING, and hears LVN_ITEMCHANGED after.
bool SetListState(HWND hwnd, int index, UINT state, UINT mask)
{
    // Returns true when the state is as asked, also when nothing had to change. False means a bad
    // index, a refusal by the parent, or a list that did not survive the question.
    CListState* s = StateOf<CListState>(hwnd);
    if (!s || index < 0 || index >= static_cast<int>(s->items.size())) return false;
    const UINT old = s->items[index].state;
    // Bits outside the mask keep their value. With old 1 (focused), state 2 (selected) and mask 2
    // the result is 3, both; with mask 3 it is 2 and the focus is lost.
    const UINT now = (old & ~mask) | (state & mask);
    if (now == old) return true;
    NMLISTVIEW nm{};
    nm.iItem = index;
    nm.uNewState = now;
    nm.uOldState = old;
    nm.uChanged = LVIF_STATE;
    nm.lParam = s->items[index].param;
    if (NotifyParent(hwnd, LVN_ITEMCHANGING, nm.hdr)) return false;
    // The parent's handler may have destroyed the list or removed items, so the state is fetched
    // and the index checked again before anything is written.
    s = StateOf<CListState>(hwnd);
    if (!s || index >= static_cast<int>(s->items.size())) return false;
    s->items[index].state = now;
    if (now & LVIS_FOCUSED)
        for (size_t i = 0; i < s->items.size(); ++i)
            if (static_cast<int>(i) != index && (s->items[i].state & LVIS_FOCUSED)) {
                // At most one item keeps the focus. The previous holder loses it here without a
                // notification; SyncListFromWidget reports losses first so that the parent hears
                // of that one as well.
                s->items[i].state &= ~LVIS_FOCUSED;
                ShowListItem(hwnd, static_cast<int>(i));
            }
    ShowListItem(hwnd, index);
    nm = NMLISTVIEW{};
    nm.iItem = index;
    nm.uNewState = now;
    nm.uOldState = old;
    nm.uChanged = LVIF_STATE;
    nm.lParam = s->items[index].param;
    NotifyParent(hwnd, LVN_ITEMCHANGED, nm.hdr);
    return true;
}

// The index of the first item with LVIS_FOCUSED, or -1 when none has it.
int FocusedItem(const CListState& s)
{
    for (size_t i = 0; i < s.items.size(); ++i)
        if (s.items[i].state & LVIS_FOCUSED) return static_cast<int>(i);
    return -1;
}

// After the widget took input itself (clicks, keys, Shift/Ctrl ranges):
// each item whose selection or focus it changed is reported as a change of
// the item's state, losses first; a change the parent refuses is undone.
void SyncListFromWidget(HWND hwnd)
{
    CListState* s = StateOf<CListState>(hwnd);
    QTreeWidget* t = TreeWidget(hwnd);
    if (!s || !t) return;
    constexpr UINT kMask = LVIS_SELECTED | LVIS_FOCUSED;
    QTreeWidgetItem* current = t->currentItem();
    std::vector<std::pair<int, UINT>> losses, gains;
    // Only rows selected or focused before or now can differ: no walk of
    // every row's widget state on each key.
    auto* view = static_cast<CViewWidget*>(t);
    // Gathers the rows worth comparing. If row 3 was selected and focused and the user clicks row
    // 7, these are 3 and 7: row 3 goes into the losses, row 7 into the gains, and the other rows
    // are left alone.
    std::vector<int> rows;
    for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
        if (s->items[static_cast<size_t>(i)].state & kMask) rows.push_back(i);
    for (QTreeWidgetItem* v : t->selectedItems()) rows.push_back(view->RowOf(v));
    if (current) rows.push_back(view->RowOf(current));
    std::sort(rows.begin(), rows.end());
    // A row can come from several sources, for instance selected before and now. It must be
    // reported once, so duplicates go; erasing them works only on the sorted vector.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int i : rows) {
        QTreeWidgetItem* v = i >= 0 && i < static_cast<int>(s->items.size()) ? t->topLevelItem(i) : nullptr;
        if (!v) continue;
        const UINT want = (v->isSelected() ? LVIS_SELECTED : 0) | (v == current ? LVIS_FOCUSED : 0);
        const UINT have = s->items[i].state & kMask;
        if (want == have) continue;
        ((have & ~want) ? losses : gains).emplace_back(i, want);
    }
    if (losses.empty() && gains.empty()) return;
    losses.insert(losses.end(), gains.begin(), gains.end());
    for (const auto& [index, want] : losses) {
        // After a refusal the item still holds the old state, and ShowListItem puts the widget's
        // row back to it.
        if (!SetListState(hwnd, index, want, kMask)) ShowListItem(hwnd, index);
        // Each report can end the list, so the loop stops as soon as the state is gone.
        if (!(s = StateOf<CListState>(hwnd))) return;
    }
    // The widget's current item is the focused one again after a refusal.
    const int focus = FocusedItem(*s);
    if (focus >= 0 && t->currentItem() != t->topLevelItem(focus))
        t->setCurrentItem(t->topLevelItem(focus), 0, QItemSelectionModel::NoUpdate);
}

void InsertColumn(HWND hwnd, int at, const LVCOLUMNW& col)
{
    CListState* s = StateOf<CListState>(hwnd);
    QTreeWidget* t = TreeWidget(hwnd);
    // While the placeholder column stands in, there are no real columns to carry over, and the new
    // one takes its place.
    const int n = t->columnCount() == 1 && t->headerItem()->data(0, Qt::UserRole).toBool() ? 0 : t->columnCount();
    at = std::clamp(at, 0, n);
    QStringList labels;
    for (int c = 0; c < n; ++c) labels << t->headerItem()->text(c);
    // A column without LVCF_TEXT gets an empty label, and further down one without LVCF_WIDTH is
    // 100 wide and one without LVCF_FMT is left aligned.
    labels.insert(at, (col.mask & LVCF_TEXT) && col.pszText ? ToQ(col.pszText) : QString());
    std::vector<int> widths;
    for (int c = 0; c < n; ++c) widths.push_back(t->header()->sectionSize(c));
    // Widths are collected by position. With columns of 50 and 70, a column inserted at 1 without
    // a width gives 50, 100, 70.
    widths.insert(widths.begin() + at, (col.mask & LVCF_WIDTH) ? col.cx : 100);
    s->columnFormats.insert(s->columnFormats.begin() + at, (col.mask & LVCF_FMT) ? col.fmt & 3 : 0);
    for (CListItem& it : s->items)
        if (at < static_cast<int>(it.texts.size()) || at == 0) it.texts.insert(it.texts.begin() + std::min<size_t>(at, it.texts.size()), std::u16string());
    HDITEMW item{};
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    std::u16string text = (col.mask & LVCF_TEXT) && col.pszText ? std::u16string(col.pszText) : std::u16string();
    item.pszText = text.data();
    item.cxy = widths[static_cast<size_t>(at)];
    item.fmt = s->columnFormats[static_cast<size_t>(at)] | HDF_STRING;
    // The header window keeps items of its own, so it has to get the column at the same index as
    // the view's header and `columnFormats`.
    SendMessageW(s->header, HDM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
    t->setColumnCount(static_cast<int>(labels.size()));
    t->setHeaderLabels(labels);
    // Clears the placeholder mark, so from here on ListColumnCount counts column 0 as a real one.
    t->headerItem()->setData(0, Qt::UserRole, QVariant());
    // The widget adds its new section at the end, not at `at`. Widths and alignments are therefore
    // set again for each section, in the new order.
    for (int c = 0; c < static_cast<int>(widths.size()); ++c) {
        t->header()->resizeSection(c, widths[c]);
        t->headerItem()->setTextAlignment(c, ColumnAlignment(s->columnFormats[c]));
    }
    t->viewport()->update();
}

// Columns the caller inserted (the placeholder before the first is none).
int ListColumnCount(QTreeWidget* t)
{
    // The widget needs a column to show rows, so a list without columns has one marked with true
    // under Qt::UserRole. One marked column counts as 0, one unmarked column as 1.
    return t->columnCount() == 1 && t->headerItem()->data(0, Qt::UserRole).toBool() ? 0 : t->columnCount();
}

// Changes just the fields the mask names. They are gathered in one HDITEMW, so the header window
// hears of them in a single message, and the view's own header is set alongside. A column that was
// not inserted answers FALSE.
BOOL SetListColumn(HWND hwnd, int c, const LVCOLUMNW& col)
{
    CListState* s = StateOf<CListState>(hwnd);
    QTreeWidget* t = TreeWidget(hwnd);
    if (c < 0 || c >= ListColumnCount(t)) return FALSE;
    HDITEMW item{};
    std::u16string text;
    if ((col.mask & LVCF_TEXT) && col.pszText) {
        text = col.pszText;
        t->headerItem()->setText(c, ToQ(col.pszText));
        item.mask |= HDI_TEXT;
        item.pszText = text.data();
    }
    if (col.mask & LVCF_WIDTH) {
        item.mask |= HDI_WIDTH;
        item.cxy = col.cx;
    }
    if (col.mask & LVCF_FMT) {
        // Only the alignment: the header's own bits (its check box) stay.
        HDITEMW old{};
        // The header's present format is read first, so its other bits can be put back with the
        // new alignment.
        old.mask = HDI_FORMAT;
        SendMessageW(s->header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&old));
        s->columnFormats[static_cast<size_t>(c)] = col.fmt & 3;
        t->headerItem()->setTextAlignment(c, ColumnAlignment(col.fmt & 3));
        item.mask |= HDI_FORMAT;
        item.fmt = (old.fmt & ~3) | (col.fmt & 3);
    }
    if (item.mask) SendMessageW(s->header, HDM_SETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
    // The view's section gets at least 0, whatever the caller gave.
    if (col.mask & LVCF_WIDTH) t->header()->resizeSection(c, std::max(0, col.cx));
    t->viewport()->update();
    return TRUE;
}

// Rebuilds the view's header from the remaining columns and drops the column from `columnFormats`,
// the items and the header window. Callers get FALSE for an index outside the inserted columns.
BOOL DeleteListColumn(HWND hwnd, int c)
{
    CListState* s = StateOf<CListState>(hwnd);
    QTreeWidget* t = TreeWidget(hwnd);
    const int n = ListColumnCount(t);
    if (c < 0 || c >= n) return FALSE;
    QStringList labels;
    std::vector<int> widths;
    for (int i = 0; i < n; ++i) {
        if (i == c) continue;
        labels << t->headerItem()->text(i);
        widths.push_back(t->header()->sectionSize(i));
    }
    s->columnFormats.erase(s->columnFormats.begin() + c);
    // The items' texts move left with their columns.
    for (CListItem& it : s->items)
        if (c < static_cast<int>(it.texts.size())) it.texts.erase(it.texts.begin() + c);
    SendMessageW(s->header, HDM_DELETEITEM, static_cast<WPARAM>(c), 0);
    // The last column went. The widget falls back to the marked placeholder, so the rows remain
    // and the next InsertColumn starts from 0 columns again.
    if (labels.isEmpty()) {
        t->setColumnCount(1);
        t->headerItem()->setText(0, QString());
        t->headerItem()->setData(0, Qt::UserRole, true);
        // Column 0 keeps a text entry in each item also without real columns.
        for (CListItem& it : s->items)
            if (it.texts.empty()) it.texts.emplace_back();
    } else {
        t->setColumnCount(static_cast<int>(labels.size()));
        t->setHeaderLabels(labels);
        for (int i = 0; i < static_cast<int>(widths.size()); ++i) {
            t->header()->resizeSection(i, widths[static_cast<size_t>(i)]);
            t->headerItem()->setTextAlignment(i, ColumnAlignment(s->columnFormats[static_cast<size_t>(i)]));
        }
    }
    const int count = static_cast<int>(s->items.size());
    for (int i = 0; i < count; ++i) ShowListItem(hwnd, i);
    t->viewport()->update();
    return TRUE;
}

// Fills the fields the mask asks for and leaves the others untouched. A callback cell comes out
// empty here, as its text is not stored; LVM_GETITEMW writes the text from CellText over it
// afterwards.
void ListItemOut(const CListItem& it, LVITEMW& item)
{
    if (item.mask & LVIF_TEXT)
        TextOut(item.iSubItem >= 0 && item.iSubItem < static_cast<int>(it.texts.size()) ? it.texts[item.iSubItem] : u"",
                item.pszText, item.cchTextMax);
    if (item.mask & LVIF_STATE) item.state = it.state & item.stateMask;
    if (item.mask & LVIF_PARAM) item.lParam = it.param;
    if (item.mask & LVIF_IMAGE) item.iImage = it.image;
}

// A RECT's right and bottom lie one past the last pixel, whereas QRect::right() is the last pixel
// itself. Left 10 and width 20 give right 30, not 29.
RECT RectOf(QRect r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// The parts of a row in client coordinates: the whole row, a column's cell
// and, in the first column, the check box, the image and the label.
struct CRowParts {
    QRect row, cell, state, icon, label;
};

// Drawing, hit tests and drag images count on these parts matching what the delegate shows. For an
// index without a row the parts stay empty, which callers detect through an empty `row`.
CRowParts RowParts(HWND hwnd, const CListState& s, CViewWidget* t, int index, int column)
{
    CRowParts parts;
    QTreeWidgetItem* v = t->topLevelItem(index);
    if (!v) return parts;
    const QPoint origin = t->viewport()->mapTo(t, QPoint(0, 0));
    for (int c = 0; c < t->columnCount(); ++c) parts.row |= t->visualRect(t->IndexOf(v, c));
    parts.row.translate(origin);
    parts.cell = t->visualRect(t->IndexOf(v, std::clamp(column, 0, t->columnCount() - 1))).translated(origin);
    // A column after the first has neither check box nor image: its label is the whole cell.
    if (column != 0) {
        parts.label = parts.cell;
        return parts;
    }
    // `x` moves right past each part that is present. In a cell starting at 0 with a check box 24
    // wide and icons of 16, the icon part is 24 to 43 (16 + 4 wide) and the label starts at 44.
    int x = parts.cell.left();
    if (s.exStyle & LVS_EX_CHECKBOXES) {
        const int box = t->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 2 * t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 4;
        parts.state = QRect(x, parts.cell.top(), box, parts.cell.height());
        x += box;
    }
    const HIMAGELIST images = s.images[(StyleOf(hwnd) & LVS_TYPEMASK) == LVS_ICON ? LVSIL_NORMAL : LVSIL_SMALL];
    if (images) {
        const int w = t->iconSize().width() + 4;
        parts.icon = QRect(x, parts.cell.top(), w, parts.cell.height());
        x += w;
    }
    // In a column narrower than the box and the image the label has width 0 and not a negative
    // one.
    parts.label = QRect(x, parts.cell.top(), std::max(0, parts.cell.right() + 1 - x), parts.cell.height());
    return parts;
}

// LVM_HITTEST and LVM_SUBITEMHITTEST.
int HitTestList(HWND hwnd, const CListState& s, CViewWidget* t, LVHITTESTINFO& hit, bool sub)
{
    // `hit.pt` is in client coordinates, as are the parts it is compared with, while the widget's
    // own lookups need the viewport point `p`.
    const QPoint at(hit.pt.x, hit.pt.y);
    const QPoint p = t->viewport()->mapFrom(t, at);
    // A point over the header or a scroll bar lies outside the viewport and finds no item.
    QTreeWidgetItem* v = t->viewport()->rect().contains(p) ? t->itemAt(p) : nullptr;
    hit.iItem = v ? t->RowOf(v) : -1;
    hit.iSubItem = 0;
    hit.flags = LVHT_NOWHERE;
    if (hit.iItem < 0) {
        // Below the last row is told apart from other empty places; an empty list has no last row
        // and answers LVHT_NOWHERE.
        if (t->topLevelItemCount() && p.y() > t->visualItemRect(t->topLevelItem(t->topLevelItemCount() - 1)).bottom())
            hit.flags = LVHT_BELOW;
        return -1;
    }
    // Right of the last column the widget reports -1, which counts as column 0.
    const int column = std::max(0, t->columnAt(p.x()));
    if (sub) hit.iSubItem = column;
    const CRowParts parts = RowParts(hwnd, s, t, hit.iItem, 0);
    if (column == 0 && parts.state.contains(at)) hit.flags = LVHT_ONITEMSTATEICON;
    else if (column == 0 && parts.icon.contains(at)) hit.flags = LVHT_ONITEMICON;
    else hit.flags = LVHT_ONITEMLABEL;
    return hit.iItem;
}

// The widget's selection and focus follow the items after they moved.
void ShowAllListItems(HWND hwnd, CListState& s, QTreeWidget* t)
{
    // Used after a sort, when the rows stayed in place and the items changed under them. The
    // selection is cleared and built anew from the items, and the current row is set last. The
    // parent is not notified, since no item's state changed.
    QTreeWidgetItem* focus = nullptr;
    t->clearSelection();
    for (int i = 0; i < t->topLevelItemCount() && i < static_cast<int>(s.items.size()); ++i) {
        auto* v = static_cast<CListRow*>(t->topLevelItem(i));
        v->Changed();
        if (s.items[static_cast<size_t>(i)].state & LVIS_SELECTED) v->setSelected(true);
        if (s.items[static_cast<size_t>(i)].state & LVIS_FOCUSED) focus = v;
    }
    if (focus) t->setCurrentItem(focus, 0, QItemSelectionModel::NoUpdate);
    (void)hwnd;
}

// A list's header window lies over the view's own header, moved left as
// the columns scroll (its items keep their header coordinates).
void PlaceHeader(HWND list)
{
    CListState* s = StateOf<CListState>(list);
    QTreeWidget* t = TreeWidget(list);
    // Also the way out for a tree view, and for a list whose header window is not created yet or
    // is gone.
    CUiWnd* h = s ? Find(s->header) : nullptr;
    if (!t || !h) return;
    const bool shown = !t->isHeaderHidden();
    if (shown) {
        const QRect g = t->header()->geometry();
        const int offset = t->horizontalScrollBar()->value();
        // Moving left by the scroll offset must not uncover the right end, so the width grows by
        // the same amount. With an offset of 30 and a header 200 wide, the window starts at -30,
        // is 230 wide and still ends at 200.
        h->widget->setGeometry(g.x() - offset, g.y(), g.width() + offset, g.height());
        h->widget->raise();
    }
    // ShowWindow is called only when the visibility differs, as this runs at each layout and each
    // horizontal scroll.
    if (shown != ((StyleOf(s->header) & WS_VISIBLE) != 0)) ShowWindow(s->header, shown ? SW_SHOWNA : SW_HIDE);
}

// Returns whether the list is still there after the parent heard of it. False tells the caller to
// stop without touching the state.
bool NotifyDeleteItem(HWND hwnd, int index, LPARAM param)
{
    NMLISTVIEW nm{};
    nm.iItem = index;
    nm.lParam = param;
    NotifyParent(hwnd, LVN_DELETEITEM, nm.hdr);
    return StateOf<CListState>(hwnd) != nullptr;
}

// `s`, `t` and `count` are read before the message is handled. A case that notifies the parent has
// to fetch `s` again and cannot rely on `count` any more. A window without its state or widget
// goes to DefWindowProcW.
LRESULT ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    CListState* s = StateOf<CListState>(hwnd);
    QTreeWidget* t = TreeWidget(hwnd);
    if (!w || !s || !t) return DefWindowProcW(hwnd, message, wParam, lParam);
    const int count = static_cast<int>(s->items.size());
    switch (message) {
    case WM_SETREDRAW:
        SetViewRedraw(t, wParam != 0);
        return 0;
    case WM_CREATE:
        // The visible header, over the view's own (which lays the columns out).
        s->header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | HDS_HORZ | HDS_FULLDRAG |
                                        ((StyleOf(hwnd) & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS),
                                    0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
        PlaceHeader(hwnd);
        return 0;
    case WM_SETFONT:
        // The header shows the same font as the rows; the list itself takes it through the default
        // handling after the break.
        SendMessageW(s->header, WM_SETFONT, wParam, lParam);
        break;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        // Just the list's own header is relayed; a notification from another window gets the
        // default handling.
        if (!hdr || hdr->hwndFrom != s->header) break;
        // The header's notifications go on to the parent as they are; the
        // list follows what it allowed.
        const LRESULT answer = SendMessageW(GetParent(hwnd), WM_NOTIFY, wParam, lParam);
        // The parent's handler may have destroyed the list. The answer still goes back to the
        // header, which may be waiting for a yes or no.
        if (!(s = StateOf<CListState>(hwnd))) return answer;
        const auto* nh = reinterpret_cast<const NMHEADERW*>(lParam);
        if (hdr->code == HDN_ITEMCHANGEDW && nh->pitem && (nh->pitem->mask & HDI_WIDTH) && nh->iItem < t->columnCount())
            t->header()->resizeSection(nh->iItem, nh->pitem->cxy);
        // A click on a header item also becomes the list's LVN_COLUMNCLICK, with the column in
        // iSubItem and -1 as the item.
        if (hdr->code == HDN_ITEMCLICKW && !(StyleOf(hwnd) & LVS_NOSORTHEADER)) {
            NMLISTVIEW nm{};
            nm.iItem = -1;
            nm.iSubItem = nh->iItem;
            NotifyParent(hwnd, LVN_COLUMNCLICK, nm.hdr);
        }
        return answer;
    }
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
        SetFocus(hwnd);
        const QPoint at(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        const QPoint p = ViewportPoint(t, lParam);
        QTreeWidgetItem* v = t->itemAt(p);
        const int index = v ? t->indexOfTopLevelItem(v) : -1;
        // Only a left press can start a drag. The other buttons and a double click clear the
        // candidate.
        s->pressItem = message == WM_LBUTTONDOWN ? index : -1;
        s->pressAt = at;
        s->dragging = false;
        if (index >= 0 && message == WM_LBUTTONDOWN && (s->exStyle & LVS_EX_CHECKBOXES) && OnCheckBox(t, v, p)) {
            // A press on the check box toggles the item and neither selects it nor starts a drag.
            s->pressItem = -1;
            // State image 1 is unticked and 2 ticked, so a ticked box goes to 1 and anything else
            // to 2.
            const UINT image = CheckOfState(s->items[index].state) == Qt::Checked ? 1 : 2;
            SetListState(hwnd, index, INDEXTOSTATEIMAGEMASK(image), LVIS_STATEIMAGEMASK);
        } else {
            // The widget selects, with Shift and Ctrl as it knows them.
            DefWindowProcW(hwnd, message, wParam, lParam);
            // The click notification below comes after this step, so the parent finds the new
            // selection when it asks for it.
            SyncListFromWidget(hwnd);
            if (!StateOf<CListState>(hwnd)) return 0;
        }
        NMHDR nm{};
        NotifyParent(hwnd, message == WM_RBUTTONDOWN ? NM_RCLICK : message == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_CLICK, nm);
        return 0;
    }
    case WM_KEYDOWN: {
        {
            NMLVKEYDOWN nm{};
            nm.wVKey = static_cast<WORD>(wParam);
            NotifyParent(hwnd, LVN_KEYDOWN, nm.hdr);
            // The parent's answer to LVN_KEYDOWN is not used, but its handler may have ended the
            // list.
            if (!(s = StateOf<CListState>(hwnd))) return 0;
        }
        const int focus = FocusedItem(*s);
        if (wParam == VK_SPACE && focus >= 0 && (s->exStyle & LVS_EX_CHECKBOXES)) {
            const UINT image = CheckOfState(s->items[focus].state) == Qt::Checked ? 1 : 2;
            SetListState(hwnd, focus, INDEXTOSTATEIMAGEMASK(image), LVIS_STATEIMAGEMASK);
            // Space stops here when it toggles a check box; passed on, it would act on the
            // selection as well.
            return 0;
        }
        // Arrows, pages, Home and End, with Shift and Ctrl: the widget's own.
        if (focus >= 0 && t->currentItem() != t->topLevelItem(focus))
            t->setCurrentItem(t->topLevelItem(focus), 0, QItemSelectionModel::NoUpdate);
        const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
        // The widget has already moved its current row and selection. This turns the difference
        // into state changes the parent hears of and may undo.
        SyncListFromWidget(hwnd);
        return r;
    }
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE: {
        if (message == WM_LBUTTONUP) {
            // Read before the flag is cleared: the release that ends a drag must not reach the
            // widget, which would take it for the end of a click.
            const bool dragged = s->dragging;
            s->pressItem = -1;
            s->dragging = false;
            if (dragged) return 0;   // the drag is the parent's
        } else if ((wParam & MK_LBUTTON) && s->pressItem >= 0) {
            // During a drag further moves are swallowed, or the widget would stretch its selection
            // under the pointer.
            if (s->dragging) return 0;
            const QPoint at(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            constexpr int kDragDistance = 4;   // past this, a held button drags
            // Either direction is enough. After a press at (10, 10) a move to (14, 10) is still a
            // click, and (15, 10) begins the drag.
            if (std::abs(at.x() - s->pressAt.x()) > kDragDistance || std::abs(at.y() - s->pressAt.y()) > kDragDistance) {
                s->dragging = true;
                NMLISTVIEW nm{};
                nm.iItem = s->pressItem;
                // The parent is told where the press was, not where the pointer has got to.
                nm.ptAction = POINT{s->pressAt.x(), s->pressAt.y()};
                // The pressed item may have been deleted since; the parameter is then left at 0.
                if (s->pressItem < count) nm.lParam = s->items[static_cast<size_t>(s->pressItem)].param;
                NotifyParent(hwnd, LVN_BEGINDRAG, nm.hdr);
                return 0;
            }
        }
        const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
        SyncListFromWidget(hwnd);
        return r;
    }
    case LVM_GETTOPINDEX: {
        // The point just inside the viewport's corner finds the top row. An empty list answers 0.
        QTreeWidgetItem* top = t->itemAt(QPoint(1, 1));
        return top ? t->indexOfTopLevelItem(top) : 0;
    }
    case LVM_GETCOUNTPERPAGE: {
        // Rows share one height, so the first stands for the rest. Only whole rows count: a
        // viewport of 205 pixels with rows of 20 gives 10. An empty list gives 0.
        const int row = count ? t->visualItemRect(t->topLevelItem(0)).height() : 0;
        return row > 0 ? t->viewport()->height() / row : 0;
    }
    case WM_CHAR:
        // Characters end here, as the key itself was already handled at WM_KEYDOWN.
        return 0;
    case LVM_GETHEADER:
        return reinterpret_cast<LRESULT>(s->header);
    case LVM_SETIMAGELIST: {
        // wParam is unsigned, so this one test also keeps negative values away from the array.
        if (wParam > LVSIL_STATE) return 0;
        const HIMAGELIST old = s->images[wParam];
        s->images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
        // The state list does not set the icon size: the list view draws its check boxes from the
        // state and not from that image list.
        if (static_cast<int>(wParam) != LVSIL_STATE) UseImageSize(t, s->images[wParam]);
        // Each row caches its icon, so each must drop it. The replaced list is returned to the
        // caller and not destroyed here.
        for (int i = 0; i < count; ++i) ShowListItem(hwnd, i);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
        return wParam <= LVSIL_STATE ? reinterpret_cast<LRESULT>(s->images[wParam]) : 0;
    case WM_DESTROY: {
        // The parent hears of the items going, as with LVM_DELETEALLITEMS.
        NMLISTVIEW nm{};
        nm.iItem = -1;
        // A nonzero answer means the parent does not want to hear of each item, so the loop is
        // skipped.
        if (!NotifyParent(hwnd, LVN_DELETEALLITEMS, nm.hdr))
            for (size_t i = 0; (s = StateOf<CListState>(hwnd)) && i < s->items.size(); ++i)
                if (!NotifyDeleteItem(hwnd, static_cast<int>(i), s->items[i].param)) break;
        if (!(s = StateOf<CListState>(hwnd))) break;
        // Without LVS_SHAREIMAGELISTS the image lists belong to the control and are destroyed with
        // it.
        if (!(StyleOf(hwnd) & LVS_SHAREIMAGELISTS))
            for (HIMAGELIST& l : s->images) {
                // The handle is copied because the inner loop clears every slot that holds it,
                // this one included. A list set as both normal and small is thus destroyed once.
                const HIMAGELIST list = l;
                for (HIMAGELIST& same : s->images)   // one list may serve two slots
                    if (same == list) same = nullptr;
                if (list) ImageList_Destroy(list);
            }
        break;
    }
    case LVM_GETITEMCOUNT:
        return count;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD old = s->exStyle;
        // A zero wParam means that all bits are set from lParam. Otherwise the mask limits the
        // change: old 0x20 with mask 4 and value 4 gives 0x24.
        const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        s->exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
        // When check boxes are switched on, items without a state image start out unticked. This
        // is written directly, without LVN_ITEMCHANGING for each.
        if ((s->exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
            for (CListItem& it : s->items)
                if (!(it.state & LVIS_STATEIMAGEMASK)) it.state |= INDEXTOSTATEIMAGEMASK(1);
        t->setAllColumnsShowFocus(s->exStyle & LVS_EX_FULLROWSELECT);
        for (int i = 0; i < count; ++i) ShowListItem(hwnd, i);
        return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return s->exStyle;
    case LVM_INSERTCOLUMNW:
        if (!lParam) return -1;
        InsertColumn(hwnd, static_cast<int>(wParam), *reinterpret_cast<const LVCOLUMNW*>(lParam));
        return std::min<int>(static_cast<int>(wParam), t->columnCount() - 1);
    case LVM_SETCOLUMNW:
        return lParam && SetListColumn(hwnd, static_cast<int>(wParam), *reinterpret_cast<const LVCOLUMNW*>(lParam));
    case LVM_DELETECOLUMN:
        return DeleteListColumn(hwnd, static_cast<int>(wParam));
    case LVM_SETCOLUMNWIDTH: {
        if (static_cast<int>(wParam) >= t->columnCount()) return FALSE;
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        item.cxy = static_cast<int>(LOWORD(lParam));
        // The request goes to the header window. The view's own section takes the width when the
        // header's HDN_ITEMCHANGEDW comes back through WM_NOTIFY above.
        return SendMessageW(s->header, HDM_SETITEMW, wParam, reinterpret_cast<LPARAM>(&item));
    }
    case LVM_GETCOLUMNWIDTH:
        return static_cast<int>(wParam) < t->columnCount() ? t->header()->sectionSize(static_cast<int>(wParam)) : 0;
    case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        // An insert creates an item through its first column; the other cells are set afterwards
        // with LVM_SETITEMW or LVM_SETITEMTEXTW.
        if (!item || item->iSubItem != 0) return -1;
        CListItem it;
        it.texts.resize(std::max(1, t->columnCount()));
        if ((item->mask & LVIF_TEXT) && item->pszText) SetCellText(it, 0, item->pszText);
        if (item->mask & LVIF_PARAM) it.param = item->lParam;
        if (item->mask & LVIF_IMAGE) it.image = item->iImage;
        if (item->mask & LVIF_STATE) it.state = item->state & item->stateMask;
        if ((s->exStyle & LVS_EX_CHECKBOXES) && !(it.state & LVIS_STATEIMAGEMASK)) it.state |= INDEXTOSTATEIMAGEMASK(1);
        // An index past the end appends and a negative one inserts at the front. The index really
        // used is returned.
        const int at = std::clamp(item->iItem, 0, count);
        const bool shows = it.state & (LVIS_SELECTED | LVIS_FOCUSED);
        // The item goes in before its row, because the row looks its data up by position and may
        // be asked as soon as the widget knows it.
        s->items.insert(s->items.begin() + at, std::move(it));
        t->insertTopLevelItem(at, new CListRow(hwnd));
        // A row reads text, image and check mark when it is drawn. Selection and focus live in the
        // widget, so just these need to be pushed.
        if (shows) ShowListItem(hwnd, at);
        return at;
    }
    case LVM_DELETEITEM: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= count) return FALSE;
        if (!NotifyDeleteItem(hwnd, index, s->items[static_cast<size_t>(index)].param)) return FALSE;
        s = StateOf<CListState>(hwnd);
        // The parent may have removed items while it heard of this one, so the index is checked
        // against the list as it is now.
        if (index >= static_cast<int>(s->items.size())) return FALSE;
        s->items.erase(s->items.begin() + index);
        // Taken in the same step as the item above, which keeps row and item numbers equal.
        delete t->takeTopLevelItem(index);
        return TRUE;
    }
    case LVM_DELETEALLITEMS: {
        NMLISTVIEW nm{};
        nm.iItem = -1;
        // Nonzero means the parent wants no LVN_DELETEITEM for the single items.
        const bool quiet = NotifyParent(hwnd, LVN_DELETEALLITEMS, nm.hdr);
        if (!quiet)
            for (int i = 0; i < count; ++i) {
                s = StateOf<CListState>(hwnd);
                // The parent can shorten the list during the loop; `count` from the start of the
                // message is not enough as a bound.
                if (!s || i >= static_cast<int>(s->items.size())) break;
                if (!NotifyDeleteItem(hwnd, i, s->items[static_cast<size_t>(i)].param)) return FALSE;
            }
        if (!(s = StateOf<CListState>(hwnd))) return FALSE;
        s->items.clear();
        t->clear();
        return TRUE;
    }
    case LVM_CREATEDRAGIMAGE: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= count) return 0;
        // Works on the first column's parts, of which just the row rectangle is used. A row
        // without a visible rectangle gives no image.
        const CRowParts parts = RowParts(hwnd, *s, static_cast<CViewWidget*>(t), index, 0);
        if (parts.row.isEmpty()) return 0;
        // The row as the view draws it.
        const QImage picture = t->viewport()->grab(parts.row.translated(-t->viewport()->pos())).toImage();
        const HIMAGELIST image = ImageList_Create(parts.row.width(), parts.row.height(), ILC_COLOR32, 1, 0);
        // On a scaled display the grabbed picture has more pixels than the row's rectangle, so it
        // is brought to the size the image list was created with.
        const HBITMAP bitmap = BitmapFromImage(picture.scaled(parts.row.size()), false);
        ImageList_Add(image, bitmap, nullptr);
        // ImageList_Add copied the bitmap, so this one can go. The image list itself is the
        // caller's to destroy.
        DeleteObject(bitmap);
        // The optional point receives the row's upper left corner in client coordinates.
        if (lParam) *reinterpret_cast<POINT*>(lParam) = POINT{parts.row.left(), parts.row.top()};
        return reinterpret_cast<LRESULT>(image);
    }
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        const int index = static_cast<int>(wParam);
        // The rectangle carries input as well: its top holds the column for LVM_GETSUBITEMRECT,
        // and its left holds the part wanted. Both are read before the result overwrites them.
        const int column = message == LVM_GETSUBITEMRECT ? r ? r->top : 0 : 0;
        if (!r || index < 0 || index >= count || column < 0 || column >= std::max(1, t->columnCount())) return FALSE;
        const int part = r->left;
        const CRowParts parts = RowParts(hwnd, *s, static_cast<CViewWidget*>(t), index, column);
        if (parts.row.isEmpty()) return FALSE;
        QRect out = parts.row;   // LVIR_BOUNDS; of the first column, the whole row
        if (part == LVIR_ICON) out = column == 0 ? QRect(parts.icon.topLeft(), QSize(parts.icon.width(), parts.cell.height())) : QRect(parts.cell.topLeft(), QSize(0, parts.cell.height()));
        else if (part == LVIR_LABEL) out = parts.label;
        else if (part == LVIR_SELECTBOUNDS) out = column == 0 ? (parts.icon.isEmpty() ? parts.label : parts.icon | parts.label) : parts.cell;
        else if (column != 0) out = parts.cell;
        *r = RectOf(out);
        return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST:
        return lParam ? HitTestList(hwnd, *s, static_cast<CViewWidget*>(t), *reinterpret_cast<LVHITTESTINFO*>(lParam),
                                    message == LVM_SUBITEMHITTEST)
                      : -1;
    case LVM_ENSUREVISIBLE: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= count) return FALSE;
        t->scrollToItem(t->topLevelItem(index), QAbstractItemView::EnsureVisible);
        return TRUE;
    }
    case LVM_SCROLL: {
        // Report view scrolls by whole rows: dy in pixels becomes rows.
        const int dy = static_cast<int>(lParam);
        const int row = count ? t->visualItemRect(t->topLevelItem(0)).height() : 0;
        if (dy && row > 0) {
            // Half a row is added away from zero, so the division rounds to the nearest row. With
            // rows of 20, dy 30 gives 2 rows, dy 9 gives 0 and dy -30 gives -2.
            const int rows = (dy + (dy > 0 ? row / 2 : -row / 2)) / row;
            // One step of the vertical bar is one row, as the view is set to ScrollPerItem. The
            // horizontal bar counts pixels and takes wParam unchanged.
            t->verticalScrollBar()->setValue(t->verticalScrollBar()->value() + rows);
        }
        if (static_cast<int>(wParam)) t->horizontalScrollBar()->setValue(t->horizontalScrollBar()->value() + static_cast<int>(wParam));
        return TRUE;
    }
    case LVM_FINDITEMW: {
        const auto* find = reinterpret_cast<const LVFINDINFOW*>(lParam);
        if (!find || !count) return -1;
        // The search begins after this index, so -1 starts at the first item.
        const int start = static_cast<int>(static_cast<intptr_t>(wParam));
        const QString text = (find->flags & (LVFI_STRING | LVFI_PARTIAL)) && find->psz ? ToQ(find->psz) : QString();
        // Without wrapping, only the items after `start` are tried: for start 2 of 5 these are the
        // two items 3 and 4. With LVFI_WRAP there are as many steps as items and the start item is
        // tried last.
        const int steps = (find->flags & LVFI_WRAP) ? count : count - (start + 1);
        for (int k = 0; k < steps; ++k) {
            const int i = (start + 1 + k) % count;
            // Reading a callback cell asks the parent, which can change or end the list, so the
            // state is fetched anew for each item.
            s = StateOf<CListState>(hwnd);
            if (!s || i >= static_cast<int>(s->items.size())) return -1;
            CListItem& it = s->items[static_cast<size_t>(i)];
            // A search by parameter ignores the text altogether.
            if (find->flags & LVFI_PARAM) {
                if (it.param == find->lParam) return i;
                continue;
            }
            const QString item = ToQ(CellText(hwnd, i, it, 0));
            if ((find->flags & LVFI_PARTIAL) ? item.startsWith(text, Qt::CaseInsensitive)
                                             : item.compare(text, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }
    case LVM_SORTITEMS: {
        const auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
        if (!compare) return FALSE;
        // The order is found first, the items move after: the comparer may
        // read the list meanwhile.
        std::vector<size_t> order(s->items.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::vector<LPARAM> params;
        // The parameters are copied out, so the comparer sees steady values whatever happens to
        // the list while it runs. Items it calls equal keep their order.
        for (const CListItem& it : s->items) params.push_back(it.param);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return compare(params[a], params[b], static_cast<LPARAM>(wParam)) < 0;
        });
        // The order found is a set of indexes into the old list. If the comparer added or removed
        // items these no longer fit, and nothing is moved.
        if (!(s = StateOf<CListState>(hwnd)) || s->items.size() != order.size()) return FALSE;
        std::vector<CListItem> sorted;
        sorted.reserve(order.size());
        // `order` names each index exactly once, so each item can be moved out instead of copied.
        // Text, state and parameter travel together.
        for (size_t i : order) sorted.push_back(std::move(s->items[i]));
        s->items = std::move(sorted);
        // The widget's rows did not move; they now stand for other items and take selection and
        // focus from them.
        ShowAllListItems(hwnd, *s, t);
        return TRUE;
    }
    case LVM_SETINSERTMARK: {
        const auto* mark = reinterpret_cast<const LVINSERTMARK*>(lParam);
        if (!mark) return FALSE;
        auto* view = static_cast<CViewWidget*>(t);
        // An index that names no item, such as -1, removes the mark.
        view->markRow = mark->iItem >= 0 && mark->iItem < count ? mark->iItem : -1;
        view->markAfter = mark->dwFlags & LVIM_AFTER;
        t->viewport()->update();
        return TRUE;
    }
    case LVM_GETINSERTMARK: {
        auto* mark = reinterpret_cast<LVINSERTMARK*>(lParam);
        if (!mark) return FALSE;
        const auto* view = static_cast<CViewWidget*>(t);
        mark->iItem = view->markRow;
        mark->dwFlags = view->markAfter ? LVIM_AFTER : 0;
        return TRUE;
    }
    case LVM_UPDATE:
    case LVM_REDRAWITEMS: {
        const int first = static_cast<int>(wParam);
        const int last = message == LVM_UPDATE ? first : static_cast<int>(lParam);
        // LVM_REDRAWITEMS refuses a range that leaves the list or runs backwards; LVM_UPDATE is
        // the same with one row.
        if (first < 0 || last >= count || first > last) return FALSE;
        for (int i = first; i <= last; ++i) ShowListItem(hwnd, i);
        return TRUE;
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        const int index = message == LVM_SETITEMW ? (item ? item->iItem : -1) : static_cast<int>(wParam);
        if (!item || index < 0 || index >= count || item->iSubItem < 0 || item->iSubItem >= std::max(1, t->columnCount()))
            return FALSE;
        CListItem& it = s->items[index];
        if (it.texts.size() <= static_cast<size_t>(item->iSubItem)) it.texts.resize(item->iSubItem + 1);
        if ((message == LVM_SETITEMTEXTW || (item->mask & LVIF_TEXT)) && item->pszText)
            SetCellText(it, item->iSubItem, item->pszText);
        if (message == LVM_SETITEMTEXTW) {
            // The row reads the text when it is drawn next.
            t->viewport()->update();
            return TRUE;
        }
        // Parameter and image belong to the item as a whole, so they are taken only with sub-item
        // 0.
        if (message == LVM_SETITEMW && item->iSubItem == 0) {
            if (item->mask & LVIF_PARAM) it.param = item->lParam;
            if (item->mask & LVIF_IMAGE) it.image = item->iImage;
        }
        ShowListItem(hwnd, index);
        // The state goes through SetListState, where the parent may refuse it. It comes last,
        // because the handler can change the list and `it` may not be valid after that.
        if (message == LVM_SETITEMW && (item->mask & LVIF_STATE)) SetListState(hwnd, index, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMW:
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        const int index = message == LVM_GETITEMW ? (item ? item->iItem : -1) : static_cast<int>(wParam);
        if (!item || index < 0 || index >= count) return message == LVM_GETITEMW ? FALSE : 0;
        // LVM_GETITEMTEXTW implies the text whatever the caller's mask says; the mask in the
        // caller's record is overwritten.
        if (message == LVM_GETITEMTEXTW) item->mask = LVIF_TEXT;
        // The plain fields come first. The text is then written again through CellText, which also
        // serves callback cells.
        ListItemOut(s->items[index], *item);
        if ((item->mask & LVIF_TEXT) && item->iSubItem >= 0)
            TextOut(CellText(hwnd, index, s->items[index], item->iSubItem), item->pszText, item->cchTextMax);
        // The length is counted in the caller's buffer, so it is that of the text as cut to fit.
        if (message == LVM_GETITEMTEXTW)
            return item->pszText ? static_cast<LRESULT>(std::char_traits<char16_t>::length(item->pszText)) : 0;
        return TRUE;
    }
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (!item) return FALSE;
        const int index = static_cast<int>(static_cast<intptr_t>(wParam));
        // Index -1 means every item. SetListState checks the list and the index again on each
        // call, so the loop withstands a parent that deletes items on the way.
        if (index == -1) {
            for (int i = 0; i < count; ++i) SetListState(hwnd, i, item->state, item->stateMask);
            return TRUE;
        }
        return SetListState(hwnd, index, item->state, item->stateMask);
    }
    case LVM_GETITEMSTATE: {
        const int index = static_cast<int>(wParam);
        return index >= 0 && index < count ? s->items[index].state & static_cast<UINT>(lParam) : 0;
    }
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(s->items.begin(), s->items.end(), [](const CListItem& it) { return it.state & LVIS_SELECTED; });
    case LVM_GETNEXTITEM: {
        // Just these two conditions are looked at, and an item must meet each one asked for. With
        // neither, the answer is simply the next index.
        const UINT want = static_cast<UINT>(LOWORD(lParam)) & (LVNI_SELECTED | LVNI_FOCUSED);
        // Starts after the given index, so -1 begins at the first item and feeding the result back
        // walks through the matches until -1.
        for (int i = static_cast<int>(static_cast<intptr_t>(wParam)) + 1; i < count; ++i)
            if ((s->items[i].state & want) == want) return i;
        return -1;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- tree view ----

bool IsTreeItem(const CTreeState& s, HTREEITEM item)
{
    // The handle is compared as an address and not read, so a handle of an item already deleted
    // can be tested. Null and TVI_ROOT answer false.
    return item && s.all.count(item);
}

// The way back from a widget row to its node. A null row gives null, so the result of itemAt() or
// currentItem() can be passed straight in.
CTreeItem* ItemOfView(QTreeWidgetItem* v)
{
    return v ? reinterpret_cast<CTreeItem*>(v->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// What the parent keeps of an item itself (LPSTR_TEXTCALLBACKW,
// I_CHILDRENCALLBACK), asked with TVN_GETDISPINFOW when the item shows.
NMTVDISPINFOW AskTreeItem(HWND hwnd, CTreeItem* item, UINT mask, std::u16string& buffer)
{
    // `buffer` is the caller's because the returned record may still point into it; it has to
    // outlive the use of nm.item.pszText.
    NMTVDISPINFOW nm{};
    nm.item.mask = mask;
    nm.item.hItem = item;
    nm.item.state = item->state;
    nm.item.lParam = item->param;
    buffer.assign(260, u'\0');
    nm.item.pszText = buffer.data();
    nm.item.cchTextMax = 260;
    NotifyParent(hwnd, TVN_GETDISPINFOW, nm.hdr);
    return nm;
}

std::u16string TreeText(HWND hwnd, CTreeItem* item)
{
    // Only an item marked with LPSTR_TEXTCALLBACKW costs a question to the parent.
    if (!item->textCallback) return item->text;
    std::u16string buffer;
    const NMTVDISPINFOW nm = AskTreeItem(hwnd, item, TVIF_TEXT, buffer);
    if (!nm.item.pszText) return std::u16string();
    // The parent may point at its own string, which is taken as it is. Just the shared buffer
    // needs the closing zero set below.
    if (nm.item.pszText != buffer.data()) return nm.item.pszText;   // the parent's own text
    buffer[259] = 0;
    return std::u16string(buffer.c_str());
}

// True when every ancestor is expanded; the item's own TVIS_EXPANDED does not matter and a root
// passes at once. It says nothing about being scrolled into view.
bool TreeItemShows(CTreeItem* item)
{
    for (CTreeItem* p = item->parent; p; p = p->parent)
        if (!(p->state & TVIS_EXPANDED)) return false;
    return true;
}

// A tree item's row reads its label, image and check box from the item
// when the view draws it; a callback label is asked only then.
// A tree without check boxes that has a state image list shows each
// item's state image before its image.
bool TreeDrawsStateImages(HWND hwnd, const CTreeState& s)
{
    return s.images[TVSIL_STATE] && !(StyleOf(hwnd) & TVS_CHECKBOXES);
}

// The view's icons hold the state image and the item's image side by side.
void UseTreeImageSize(HWND hwnd, QTreeWidget* t, const CTreeState& s)
{
    if (!TreeDrawsStateImages(hwnd, s)) {
        UseImageSize(t, s.images[TVSIL_NORMAL]);
        return;
    }
    const QSize ss = ImageListSize(s.images[TVSIL_STATE]);
    const QSize ns = s.images[TVSIL_NORMAL] ? ImageListSize(s.images[TVSIL_NORMAL]) : QSize(0, 0);
    // Room for both pictures side by side: two lists of 16 by 16 give 32 by 16. Without a normal
    // list the second width is 0.
    t->setIconSize(QSize(ss.width() + ns.width(), std::max(ss.height(), ns.height())));
}

// Whether a point of the viewport lies on an item's state image.
bool OnTreeStateImage(HWND hwnd, const CTreeState& s, QTreeWidget* t, CTreeItem* item, QPoint p)
{
    if (!TreeDrawsStateImages(hwnd, s)) return false;   // its place is kept also without an image
    const QRect r = t->visualItemRect(item->view);
    // With the row at 20, a margin of 2 and images 16 wide, the end is 20 + 2 + 1 + 16 = 39, so x
    // from 20 to 38 counts as the state image.
    const int end = r.left() + t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1 + ImageListSize(s.images[TVSIL_STATE]).width();
    return p.x() >= r.left() && p.x() < end;
}

// Keeps a pointer to its node and no copy of the data, so it must not be asked after the node is
// freed. DeleteTreeItem keeps to this by deleting the row first.
class CTreeRow : public QTreeWidgetItem {
public:
    CTreeRow(HWND hwnd, CTreeItem* item) : m_hwnd(hwnd), m_item(item)
    {
        setFlags(flags() & ~Qt::ItemIsUserCheckable);   // check boxes change through the state
        // Stores the node's address for ItemOfView and the delegate. The role is not among those
        // answered by data() below, so reading it goes to the base class.
        QTreeWidgetItem::setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    }
    QVariant data(int column, int role) const override
    {
        if (column != 0 || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::DecorationRole && role != Qt::CheckStateRole))
            return QTreeWidgetItem::data(column, role);
        CTreeState* s = StateOf<CTreeState>(m_hwnd);
        // The nodes are freed with the state, so without one `m_item` is not touched.
        if (!s) return QVariant();
        if (role == Qt::CheckStateRole)
            return (StyleOf(m_hwnd) & TVS_CHECKBOXES) ? QVariant(CheckOfState(m_item->state)) : QVariant();
        if (role == Qt::DecorationRole) {
            if (!m_iconValid) {
                // The caret shows its own selected image. Because the icon is cached, a change of
                // TVIS_SELECTED has to be followed by Changed(), which ShowTreeItem calls by
                // default.
                const int image = (m_item->state & TVIS_SELECTED) ? m_item->selectedImage : m_item->image;
                const int overlay = static_cast<int>((m_item->state & TVIS_OVERLAYMASK) >> 8);
                if (TreeDrawsStateImages(m_hwnd, *s)) {
                    // The state image, then the item's image, in one picture.
                    const QSize ss = ImageListSize(s->images[TVSIL_STATE]);
                    const QSize ns = s->images[TVSIL_NORMAL] ? ImageListSize(s->images[TVSIL_NORMAL]) : QSize(0, 0);
                    QImage both(ss.width() + ns.width(), std::max(ss.height(), ns.height()), QImage::Format_ARGB32);
                    both.fill(Qt::transparent);
                    QPainter p(&both);
                    // A state image index of 0 means none: the place on the left stays transparent
                    // and the labels remain aligned.
                    const int mark = static_cast<int>((m_item->state & TVIS_STATEIMAGEMASK) >> 12);
                    if (mark > 0) p.drawImage(0, 0, ImageListCell(s->images[TVSIL_STATE], mark));
                    if (s->images[TVSIL_NORMAL]) p.drawImage(ss.width(), 0, ImageListCell(s->images[TVSIL_NORMAL], image, overlay));
                    p.end();
                    m_icon = QIcon(QPixmap::fromImage(both));
                } else {
                    m_icon = CellIcon(s->images[TVSIL_NORMAL], image, overlay);
                }
                m_iconValid = true;
            }
            return m_icon.isNull() ? QVariant() : QVariant(m_icon);
        }
        // This can send TVN_GETDISPINFOW, so the parent's handler may run in the middle of a
        // paint.
        return ToQ(TreeText(m_hwnd, m_item));
    }
    void Changed()
    {
        m_iconValid = false;
        emitDataChanged();
    }

private:
    HWND m_hwnd;
    CTreeItem* m_item;
    mutable QIcon m_icon;
    mutable bool m_iconValid = false;
};

// The widget follows the item's state; `redraw` when its label, image or
// check box may have changed.
void ShowTreeItem(HWND hwnd, CTreeItem* item, bool redraw = true)
{
    auto* v = static_cast<CTreeRow*>(item->view);
    // Callers that only moved or opened a row pass false, so the cached icon is kept and no
    // repaint of its data is asked for.
    if (redraw) v->Changed();
    const bool selected = item->state & TVIS_SELECTED, expanded = item->state & TVIS_EXPANDED;
    if (v->isSelected() != selected) v->setSelected(selected);
    if (v->isExpanded() != expanded) v->setExpanded(expanded);
    int children = item->children;
    // The parent is asked about children only once all ancestors are expanded. Until then the item
    // counts as childless, and ExpandTreeItem calls this again for each child it brings into view.
    if (children == I_CHILDRENCALLBACK) {
        children = 0;
        if (TreeItemShows(item)) {
            std::u16string buffer;
            children = AskTreeItem(hwnd, item, TVIF_CHILDREN, buffer).item.cChildren;
        }
    }
    // A nonzero count shows the button even before a child is inserted, so a program can fill a
    // branch when it is opened. With 0 the button still appears as soon as the row has children.
    const auto policy = children ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicatorWhenChildless;
    if (v->childIndicatorPolicy() != policy) v->setChildIndicatorPolicy(policy);
}

// A null item gives a zeroed record, which is how "no selection before" or "none after" is told to
// the parent. Apart from the text pointer the fields are filled whatever `mask` says.
TVITEMW TreeItemOut(CTreeItem* item, UINT mask)
{
    TVITEMW out{};
    if (!item) return out;
    out.mask = mask | TVIF_HANDLE;
    out.hItem = item;
    out.state = item->state;
    out.stateMask = 0xFFFF;
    out.lParam = item->param;
    out.iImage = item->image;
    out.iSelectedImage = item->selectedImage;
    out.cChildren = item->children;
    return out;
}

// The parent may refuse a change with TVN_ITEMCHANGINGW and hears
// TVN_ITEMCHANGEDW after.
void SetTreeState(HWND hwnd, CTreeItem* item, UINT state, UINT mask)
{
    // Works as SetListState does, for one tree item: bits outside `mask` stay, and nothing is sent
    // when the result equals the old state.
    const UINT old = item->state;
    const UINT now = (old & ~mask) | (state & mask);
    if (now == old) return;
    {
        NMTVITEMCHANGE nm{};
        nm.uChanged = TVIF_STATE;
        nm.hItem = item;
        nm.uStateNew = now;
        nm.uStateOld = old;
        nm.lParam = item->param;
        if (NotifyParent(hwnd, TVN_ITEMCHANGINGW, nm.hdr)) return;
        CTreeState* s = StateOf<CTreeState>(hwnd);
        // The handler may have deleted the item while it was asked, so the handle is looked up
        // again before the node is written.
        if (!s || !IsTreeItem(*s, item)) return;
    }
    item->state = now;
    ShowTreeItem(hwnd, item);
    NMTVITEMCHANGE nm{};
    nm.uChanged = TVIF_STATE;
    nm.hItem = item;
    nm.uStateNew = item->state;
    nm.uStateOld = old;
    nm.lParam = item->param;
    NotifyParent(hwnd, TVN_ITEMCHANGEDW, nm.hdr);
}

// Moves the caret, or clears it when `item` is null. True when the item is the caret afterwards or
// was already; false when the parent refused or the tree is gone. The key handling uses false to
// move the widget's current row back.
bool SelectTreeItem(HWND hwnd, CTreeItem* item, UINT action)
{
    CTreeState* s = StateOf<CTreeState>(hwnd);
    if (!s || s->caret == item) return true;
    NMTREEVIEWW nm{};
    nm.action = action;
    nm.itemOld = TreeItemOut(s->caret, TVIF_STATE | TVIF_PARAM);
    nm.itemNew = TreeItemOut(item, TVIF_STATE | TVIF_PARAM);
    if (NotifyParent(hwnd, TVN_SELCHANGINGW, nm.hdr)) return false;
    s = StateOf<CTreeState>(hwnd);
    if (!s) return false;
    // Read after the notification and not before it, since the handler may have deleted the old
    // caret; DeleteTreeItem then set it to null.
    CTreeItem* old = s->caret;
    if (old) {
        old->state &= ~TVIS_SELECTED;
        ShowTreeItem(hwnd, old);
    }
    s->caret = item;
    if (item) {
        // The selected bit is changed directly on both items, as the parent has already agreed
        // through TVN_SELCHANGINGW. SetTreeState would ask it again.
        item->state |= TVIS_SELECTED;
        ShowTreeItem(hwnd, item);
        TreeWidget(hwnd)->setCurrentItem(item->view, 0, QItemSelectionModel::NoUpdate);
    }
    // The records are built anew, so the parent sees both items with their states after the
    // change.
    nm = NMTREEVIEWW{};
    nm.action = action;
    nm.itemOld = TreeItemOut(old, TVIF_STATE | TVIF_PARAM);
    nm.itemNew = TreeItemOut(item, TVIF_STATE | TVIF_PARAM);
    NotifyParent(hwnd, TVN_SELCHANGEDW, nm.hdr);
    return true;
}

// True only when the item really opened or closed. The Left key depends on this: a false answer
// there means there was nothing to collapse and the selection goes to the parent item.
bool ExpandTreeItem(HWND hwnd, CTreeItem* item, UINT how)
{
    const bool open = item->state & TVIS_EXPANDED;
    const bool want = how == TVE_TOGGLE ? !open : how == TVE_EXPAND;
    if (open == want) return false;
    NMTREEVIEWW nm{};
    nm.action = want ? TVE_EXPAND : TVE_COLLAPSE;
    nm.itemNew = TreeItemOut(item, TVIF_STATE | TVIF_PARAM);
    if (NotifyParent(hwnd, TVN_ITEMEXPANDINGW, nm.hdr)) return false;
    if (!StateOf<CTreeState>(hwnd)) return false;
    // TVIS_EXPANDEDONCE is set with the first opening and stays through a collapse, so a program
    // can tell a branch that was filled once.
    item->state = want ? item->state | TVIS_EXPANDED | TVIS_EXPANDEDONCE : item->state & ~TVIS_EXPANDED;
    ShowTreeItem(hwnd, item);
    if (want)
        for (CTreeItem* k : item->kids) ShowTreeItem(hwnd, k);   // now shown: callbacks answer
    nm.itemNew = TreeItemOut(item, TVIF_STATE | TVIF_PARAM);
    NotifyParent(hwnd, TVN_ITEMEXPANDEDW, nm.hdr);
    return true;
}

// Removes an item with everything below it, children before parents. The parent window hears of
// each item while its handle is still valid, and the node is freed only after that.
void DeleteTreeItem(HWND hwnd, CTreeState& s, CTreeItem* item)
{
    // The loop runs over a copy, because each call erases its item from the very `kids` vector.
    for (CTreeItem* k : std::vector<CTreeItem*>(item->kids)) DeleteTreeItem(hwnd, s, k);
    NMTREEVIEWW nm{};
    nm.itemOld = TreeItemOut(item, TVIF_PARAM);
    NotifyParent(hwnd, TVN_DELETEITEMW, nm.hdr);
    auto& siblings = item->parent ? item->parent->kids : s.roots;
    siblings.erase(std::find(siblings.begin(), siblings.end(), item));
    if (s.caret == item) s.caret = nullptr;
    // The edit window stays open here. With no item left in `editing`, EndLabelEdit later closes
    // it without a notification.
    if (s.editing == item) s.editing = nullptr;
    s.all.erase(item);
    // Deleting the row also takes it out of the widget. It goes before the node it points to.
    delete item->view;
    delete item;
}

LRESULT TreeEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);

// Ends a label edit: the parent hears TVN_ENDLABELEDIT with the new text
// (none when cancelled) and keeps it by answering TRUE.
void EndLabelEdit(HWND hwnd, bool cancel)
{
    CTreeState* s = StateOf<CTreeState>(hwnd);
    if (!s || !s->edit) return;
    const HWND edit = s->edit;
    CTreeItem* item = s->editing;
    // Cleared before DestroyWindow, because destroying the focused edit makes it lose the focus,
    // and TreeEditProc would otherwise end the edit a second time.
    s->edit = nullptr;
    s->editing = nullptr;
    WCHAR buffer[1024];
    // Read while the window still exists; at most 1023 characters are taken.
    GetWindowTextW(edit, buffer, 1024);
    DestroyWindow(edit);
    if (!item) return;
    NMTVDISPINFOW nm{};
    nm.item = TreeItemOut(item, TVIF_TEXT | TVIF_PARAM);
    nm.item.pszText = cancel ? nullptr : buffer;
    nm.item.cchTextMax = 1024;
    const LRESULT keep = NotifyParent(hwnd, TVN_ENDLABELEDITW, nm.hdr);
    s = StateOf<CTreeState>(hwnd);
    // The handler may have deleted the item or the tree, so both are checked before the new text
    // is stored. A zero answer leaves the old label.
    if (!cancel && keep && s && IsTreeItem(*s, item)) {
        item->text = buffer;
        ShowTreeItem(hwnd, item);
    }
}

// Opens an edit over the item's label and returns its window, or null when the item is unknown or
// the parent refuses. What follows runs through TreeEditProc until EndLabelEdit.
HWND BeginLabelEdit(HWND hwnd, CTreeItem* item)
{
    CTreeState* s = StateOf<CTreeState>(hwnd);
    QTreeWidget* t = TreeWidget(hwnd);
    if (!s || !t || !IsTreeItem(*s, item)) return nullptr;
    // An edit still open is committed first, as the state has room for one. That notifies the
    // parent too.
    EndLabelEdit(hwnd, false);
    NMTVDISPINFOW nm{};
    nm.item = TreeItemOut(item, TVIF_TEXT | TVIF_PARAM);
    // The parent gets a copy, so writing to it does not change the item.
    std::u16string text = item->text;
    nm.item.pszText = text.data();
    if (NotifyParent(hwnd, TVN_BEGINLABELEDITW, nm.hdr)) return nullptr;
    s = StateOf<CTreeState>(hwnd);
    if (!s || !IsTreeItem(*s, item)) return nullptr;
    // Scrolling comes before measuring, or the edit would be placed where the row used to be.
    t->scrollToItem(item->view);
    QRect r = t->visualItemRect(item->view);
    r.moveTopLeft(t->viewport()->mapTo(t, r.topLeft()));
    // Keeps the check box visible beside the edit.
    if (StyleOf(hwnd) & TVS_CHECKBOXES) r.setLeft(r.left() + t->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4);
    const HWND edit = CreateWindowExW(0, WC_EDITW, reinterpret_cast<LPCWSTR>(item->text.c_str()),
                                      WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, r.left(), r.top(),
                                      std::max(r.width(), 80), r.height() + 2, hwnd, nullptr, nullptr, nullptr);
    if (!edit) return nullptr;
    // Lifts the edit above the viewport, which is its sibling and would otherwise cover it.
    if (CUiWnd* e = Find(edit)) e->widget->raise();
    SendMessageW(edit, WM_SETFONT, static_cast<WPARAM>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), 0);
    s->edit = edit;
    s->editing = item;
    // Done after `edit` and `editing` are set and before the focus moves, so TreeEditProc finds a
    // complete state with the first focus message it gets.
    s->editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TreeEditProc)));
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    return edit;
}

// The label edit takes Enter and Escape itself (a dialog would take them
// for its buttons) and commits when it loses the focus.
LRESULT TreeEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND tree = GetParent(edit);
    CTreeState* s = StateOf<CTreeState>(tree);
    const WNDPROC base = s && s->editProc ? s->editProc : DefWindowProcW;
    switch (message) {
    case WM_GETDLGCODE:
        // Claiming every key is what brings Enter and Escape here from a dialog.
        return CallWindowProcW(base, edit, message, wParam, lParam) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
            // The edit window is destroyed in this call, so nothing may be passed on to it
            // afterwards; the case returns directly.
            EndLabelEdit(tree, wParam == VK_ESCAPE);
            SetFocus(tree);
            return 0;
        }
        break;
    case WM_CHAR:
        // The characters that belong to Enter and Escape are dropped as well.
        if (wParam == u'\r' || wParam == 0x1B) return 0;
        break;
    case WM_KILLFOCUS:
        // False once EndLabelEdit has begun, as it clears `s->edit` first. An edit ended by a key
        // is thus not committed again when the focus leaves.
        if (s && s->edit == edit) {
            // The base procedure has to run first, because EndLabelEdit destroys the window it
            // works on.
            const LRESULT r = CallWindowProcW(base, edit, message, wParam, lParam);
            EndLabelEdit(tree, false);
            return r;
        }
        break;
    default:
        break;
    }
    return CallWindowProcW(base, edit, message, wParam, lParam);
}

CTreeItem* InsertTreeItem(HWND hwnd, CTreeState& s, QTreeWidget* t, const TVINSERTSTRUCTW& in)
{
    // TVI_ROOT and null both mean a top-level item; another parent must be a live handle or the
    // insert fails with null.
    CTreeItem* parent = in.hParent == TVI_ROOT || !in.hParent ? nullptr : in.hParent;
    if (parent && !IsTreeItem(s, parent)) return nullptr;
    auto& siblings = parent ? parent->kids : s.roots;
    // Appending is the default. It also applies when the item to insert after is not among these
    // siblings.
    size_t at = siblings.size();
    const TVITEMW& item = in.item;
    const bool textCallback = (item.mask & TVIF_TEXT) && item.pszText == LPSTR_TEXTCALLBACKW;
    const std::u16string text = (item.mask & TVIF_TEXT) && item.pszText && !textCallback ? std::u16string(item.pszText) : std::u16string();
    if (in.hInsertAfter == TVI_FIRST) {
        at = 0;
    } else if (in.hInsertAfter == TVI_SORT) {
        // Goes past each sibling whose text is less or equal, so equal texts keep the order of
        // insertion: "b" among "a", "b", "c" lands at 2. The comparison is by character code,
        // unlike TVM_SORTCHILDREN, which ignores case.
        at = 0;
        while (at < siblings.size() && siblings[at]->text <= text) ++at;
    } else if (in.hInsertAfter && in.hInsertAfter != TVI_LAST) {
        auto it = std::find(siblings.begin(), siblings.end(), in.hInsertAfter);
        if (it != siblings.end()) at = static_cast<size_t>(it - siblings.begin()) + 1;
    }
    auto* node = new CTreeItem;
    node->text = text;
    node->textCallback = textCallback;
    node->parent = parent;
    if (item.mask & TVIF_PARAM) node->param = item.lParam;
    if (item.mask & TVIF_IMAGE) node->image = item.iImage;
    if (item.mask & TVIF_SELECTEDIMAGE) node->selectedImage = item.iSelectedImage;
    if (item.mask & TVIF_CHILDREN) node->children = item.cChildren;
    // A new item cannot arrive selected: the selection changes through SelectTreeItem, which keeps
    // `caret` in step and notifies the parent.
    if (item.mask & TVIF_STATE) node->state = item.state & item.stateMask & ~TVIS_SELECTED;
    if ((StyleOf(hwnd) & TVS_CHECKBOXES) && !(node->state & TVIS_STATEIMAGEMASK)) node->state |= INDEXTOSTATEIMAGEMASK(1);
    // The same `at` is used for the siblings here and for the widget's row below, which keeps
    // their orders equal.
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), node);
    s.all.insert(node);
    node->view = new CTreeRow(hwnd, node);
    if (parent) parent->view->insertChild(static_cast<int>(at), node->view);
    else t->insertTopLevelItem(static_cast<int>(at), node->view);
    // A plain new item has nothing to push into the widget, since its row reads label and image
    // when drawn. Filling a large tree stays cheap this way.
    if (node->state & TVIS_EXPANDED || node->children) ShowTreeItem(hwnd, node, false);
    if (parent && parent->kids.size() == 1) ShowTreeItem(hwnd, parent, false);   // its first child: the button
    return node;
}

// Answers null for an unknown relation, a dead handle or the end of a row of siblings. TVGN_ROOT
// and TVGN_CARET do not look at `item`.
CTreeItem* NextTreeItem(const CTreeState& s, UINT how, CTreeItem* item)
{
    // Must be called with a live item. Among siblings A, B, C a step of 1 from B gives C, and from
    // C it gives null. Each call searches the list of siblings from its start.
    auto sibling = [&](int step) -> CTreeItem* {
        const auto& list = item->parent ? item->parent->kids : s.roots;
        auto it = std::find(list.begin(), list.end(), item);
        const std::ptrdiff_t i = (it - list.begin()) + step;
        return i >= 0 && i < static_cast<std::ptrdiff_t>(list.size()) ? list[static_cast<size_t>(i)] : nullptr;
    };
    switch (how) {
    case TVGN_ROOT:
        return s.roots.empty() ? nullptr : s.roots.front();
    case TVGN_CARET:
        return s.caret;
    case TVGN_CHILD:
        // The children of nothing, or of TVI_ROOT, are the top-level items.
        if (!item || item == TVI_ROOT) return s.roots.empty() ? nullptr : s.roots.front();
        return IsTreeItem(s, item) && !item->kids.empty() ? item->kids.front() : nullptr;
    case TVGN_NEXT:
    case TVGN_PREVIOUS:
        return IsTreeItem(s, item) ? sibling(how == TVGN_NEXT ? 1 : -1) : nullptr;
    case TVGN_PARENT:
        return IsTreeItem(s, item) ? item->parent : nullptr;
    default:
        return nullptr;
    }
}

// An item's row and label in client coordinates; empty when it does not show.
struct CTreeParts {
    QRect row, label;
};

CTreeParts TreeParts(HWND hwnd, QTreeWidget* t, CTreeItem* item)
{
    CTreeParts parts;
    // An item under a collapsed ancestor has no place on screen; both rectangles stay empty and
    // TVM_GETITEMRECT answers FALSE for it.
    if (!TreeItemShows(item)) return parts;
    QRect cell = t->visualItemRect(item->view);
    if (cell.isEmpty()) return parts;
    cell.translate(t->viewport()->mapTo(t, QPoint(0, 0)));
    // The row runs across the whole control from x 0, while the label covers just the text.
    parts.row = QRect(0, cell.top(), t->width(), cell.height());
    int x = cell.left();
    if (StyleOf(hwnd) & TVS_CHECKBOXES) x += t->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
    if (!item->view->icon(0).isNull()) x += t->iconSize().width() + 4;
    const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    // Reads the label through the row, so for a callback item this asks the parent. The width is
    // that of the text with a margin on both sides.
    const int width = t->fontMetrics().horizontalAdvance(item->view->text(0)) + 2 * margin;
    parts.label = QRect(x, cell.top(), width, cell.height());
    return parts;
}

// TVS_INFOTIP: the parent's tip for the item under the mouse.
bool ShowTreeInfoTip(HWND hwnd, QWidget* viewport, QPoint at, QPoint global)
{
    CTreeState* s = StateOf<CTreeState>(hwnd);
    QTreeWidget* t = TreeWidget(hwnd);
    // False leaves the event to the toolkit. True means it was dealt with here, also when no tip
    // is shown.
    if (!s || !t || !(StyleOf(hwnd) & TVS_INFOTIP)) return false;
    CTreeItem* item = ItemOfView(t->itemAt(at));
    if (!item) {
        QToolTip::hideText();
        return true;
    }
    // The buffer starts out as zeros, so a parent that writes nothing leaves an empty text and no
    // tip appears.
    std::u16string buffer(1024, u'\0');
    NMTVGETINFOTIPW nm{};
    nm.pszText = buffer.data();
    nm.cchTextMax = 1024;
    nm.hItem = item;
    nm.lParam = item->param;
    NotifyParent(hwnd, TVN_GETINFOTIPW, nm.hdr);
    buffer[1023] = 0;
    const QString text = ToQ(std::u16string(buffer.c_str()));
    if (text.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(global, text, viewport);
    return true;
}

// Children in a new order; the widget's rows follow, opened and selected
// as they were. `less` compares two items.
void SortTreeChildren(HWND hwnd, CTreeState& s, QTreeWidget* t, CTreeItem* parent, bool recurse,
                      const std::function<bool(CTreeItem*, CTreeItem*)>& less)
{
    auto& kids = parent ? parent->kids : s.roots;
    // A copy is sorted, because `less` may call the program, which can read the tree while the
    // sort goes on.
    std::vector<CTreeItem*> order = kids;
    std::stable_sort(order.begin(), order.end(), less);
    if (!(StateOf<CTreeState>(hwnd))) return;
    // If the children already stand in order the widget is left alone, and its rows keep
    // everything they had.
    if (order != kids) {
        kids = order;
        QList<QTreeWidgetItem*> rows;
        for (CTreeItem* k : kids) rows << k->view;
        // The rows are taken out and put back, not deleted: they belong to the nodes, which still
        // point to them.
        if (parent) {
            parent->view->takeChildren();
            parent->view->addChildren(rows);
        } else {
            while (t->topLevelItemCount()) t->takeTopLevelItem(t->topLevelItemCount() - 1);
            t->addTopLevelItems(rows);
        }
        // Rows that left the widget lose their opened and selected state. The whole subtree is
        // walked, not only the moved children, to restore it from the items.
        std::vector<CTreeItem*> stack(kids.begin(), kids.end());
        while (!stack.empty()) {
            CTreeItem* k = stack.back();
            stack.pop_back();
            ShowTreeItem(hwnd, k, false);
            stack.insert(stack.end(), k->kids.begin(), k->kids.end());
        }
        // Taking rows out also moves the widget's current row, so it is set back to the caret
        // without touching the selection.
        if (s.caret) t->setCurrentItem(s.caret->view, 0, QItemSelectionModel::NoUpdate);
    }
    if (recurse)
        for (CTreeItem* k : std::vector<CTreeItem*>(kids)) SortTreeChildren(hwnd, s, t, k, true, less);
}

// Unlike the list view, the tree decides clicks itself and does not let the widget select. The
// widget moves only its current row for the navigation keys, and that move is then turned into a
// selection the parent may refuse.
LRESULT TreeViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    CTreeState* s = StateOf<CTreeState>(hwnd);
    QTreeWidget* t = TreeWidget(hwnd);
    if (!w || !s || !t) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_SETREDRAW:
        SetViewRedraw(t, wParam != 0);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
        SetFocus(hwnd);
        const QPoint p = ViewportPoint(t, lParam);
        // TVS_FULLROWSELECT: right of the label is still the item.
        const bool fullRow = StyleOf(hwnd) & TVS_FULLROWSELECT;
        // With full row select a click right of the label is moved to the last pixel of the
        // column. In a column 120 wide, x 300 becomes 119 and finds the item in that row.
        CTreeItem* item = ItemOfView(t->itemAt(fullRow ? QPoint(std::min(p.x(), std::max(0, t->columnWidth(0) - 1)), p.y()) : p));
        if (item && message != WM_RBUTTONDOWN) {
            const QRect r = t->visualItemRect(item->view);
            // Left of the item's rectangle are the indent and the button, so a left press there
            // opens or closes the branch without selecting it.
            if (p.x() < r.left()) {
                ExpandTreeItem(hwnd, item, TVE_TOGGLE);
            } else if ((StyleOf(hwnd) & TVS_CHECKBOXES) && OnCheckBox(t, item->view, p)) {
                NMHDR nm{};
                // The click is told before the box changes, so a handler reading the state still
                // sees the old one and hears of the change through TVN_ITEMCHANGEDW.
                NotifyParent(hwnd, NM_CLICK, nm);
                const UINT image = CheckOfState(item->state) == Qt::Checked ? 1 : 2;
                SetTreeState(hwnd, item, INDEXTOSTATEIMAGEMASK(image), TVIS_STATEIMAGEMASK);
                return 0;
            } else {
                SelectTreeItem(hwnd, item, TVC_BYMOUSE);
                // A second quick click on a state image is a click, not an expand.
                if (message == WM_LBUTTONDBLCLK && !OnTreeStateImage(hwnd, *s, t, item, p)) ExpandTreeItem(hwnd, item, TVE_TOGGLE);
            }
        }
        // A right click comes straight here: it notifies the parent and leaves the selection as it
        // is.
        NMHDR nm{};
        NotifyParent(hwnd, message == WM_RBUTTONDOWN ? NM_RCLICK : message == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_CLICK, nm);
        return 0;
    }
    case WM_KEYDOWN: {
        {
            // The parent sees the key first; a nonzero answer takes it.
            NMLVKEYDOWN key{};
            key.wVKey = static_cast<WORD>(wParam);
            if (NotifyParent(hwnd, TVN_KEYDOWN, key.hdr)) return 0;
            if (!(s = StateOf<CTreeState>(hwnd))) return 0;
        }
        CTreeItem* item = s->caret;
        if (!item) {
            // Without a caret there is nothing to move from, so the first key selects the first
            // root and does nothing else.
            if (!s->roots.empty()) SelectTreeItem(hwnd, s->roots.front(), TVC_BYKEYBOARD);
            return 0;
        }
        QTreeWidgetItem* to = nullptr;
        // Letters and digits serve the widget's type-ahead. With Ctrl held, GetKeyState is
        // negative and they do not reach the widget.
        const bool search = (wParam >= 'A' && wParam <= 'Z') || (wParam >= '0' && wParam <= '9');
        if (wParam == VK_DOWN || wParam == VK_UP || wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_HOME ||
            wParam == VK_END || (search && GetKeyState(VK_CONTROL) >= 0)) {
            // The widget moves its current item (a page, type-ahead); the
            // move becomes the selection the parent may refuse.
            if (t->currentItem() != item->view) t->setCurrentItem(item->view, 0, QItemSelectionModel::NoUpdate);
            const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
            if (!(s = StateOf<CTreeState>(hwnd))) return r;
            CTreeItem* moved = ItemOfView(t->currentItem());
            // The widget's current row has already moved. If the parent refuses, it goes back to
            // the caret, which may itself have changed in the handler.
            if (moved && moved != s->caret && !SelectTreeItem(hwnd, moved, TVC_BYKEYBOARD)) {
                if ((s = StateOf<CTreeState>(hwnd)) && s->caret)
                    t->setCurrentItem(s->caret->view, 0, QItemSelectionModel::NoUpdate);
            }
            return r;
        }
        if (wParam == VK_RIGHT) ExpandTreeItem(hwnd, item, TVE_EXPAND);
        else if (wParam == VK_LEFT) {
            // Left closes an open branch; on an item that did not collapse it goes to the parent
            // item, if there is one.
            if (!ExpandTreeItem(hwnd, item, TVE_COLLAPSE) && item->parent) to = item->parent->view;
        } else if (wParam == VK_F2 && (StyleOf(hwnd) & TVS_EDITLABELS)) {
            BeginLabelEdit(hwnd, item);
        } else if (wParam == VK_SPACE && (StyleOf(hwnd) & TVS_CHECKBOXES)) {
            const UINT image = CheckOfState(item->state) == Qt::Checked ? 1 : 2;
            SetTreeState(hwnd, item, INDEXTOSTATEIMAGEMASK(image), TVIS_STATEIMAGEMASK);
        }
        // `to` is set by the Left key alone. For the other keys it is null, and so is `next`.
        if (CTreeItem* next = ItemOfView(to)) SelectTreeItem(hwnd, next, TVC_BYKEYBOARD);
        return 0;
    }
    case WM_CHAR:
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        return 0;   // clicks are the tree's own (above), not the widget's
    case TVM_SETIMAGELIST: {
        if (wParam != TVSIL_NORMAL && wParam != TVSIL_STATE) return 0;
        const HIMAGELIST old = s->images[wParam];
        s->images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
        // The icon size comes first, as the rows drop and rebuild their cached pictures for it in
        // the walk below.
        UseTreeImageSize(hwnd, t, *s);
        std::vector<CTreeItem*> stack(s->roots.begin(), s->roots.end());
        while (!stack.empty()) {
            CTreeItem* it = stack.back();
            stack.pop_back();
            ShowTreeItem(hwnd, it);
            stack.insert(stack.end(), it->kids.begin(), it->kids.end());
        }
        return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETIMAGELIST:
        return wParam == TVSIL_NORMAL || wParam == TVSIL_STATE ? reinterpret_cast<LRESULT>(s->images[wParam]) : 0;
    case TVM_INSERTITEMW:
        return lParam ? reinterpret_cast<LRESULT>(InsertTreeItem(hwnd, *s, t, *reinterpret_cast<const TVINSERTSTRUCTW*>(lParam)))
                      : 0;
    case TVM_DELETEITEM: {
        auto* item = reinterpret_cast<HTREEITEM>(lParam);
        // Null deletes the whole tree, as TVI_ROOT does. The loop uses a copy of the roots, which
        // shrink with each delete.
        if (!item || item == TVI_ROOT) {
            for (CTreeItem* r : std::vector<CTreeItem*>(s->roots)) DeleteTreeItem(hwnd, *s, r);
            return TRUE;
        }
        if (!IsTreeItem(*s, item)) return FALSE;
        // Remembered before the item is freed. The parent's row is refreshed afterwards, because
        // its button may have to go with the last child.
        CTreeItem* parent = item->parent;
        DeleteTreeItem(hwnd, *s, item);
        if (parent) ShowTreeItem(hwnd, parent);
        return TRUE;
    }
    case TVM_EXPAND: {
        auto* item = reinterpret_cast<HTREEITEM>(lParam);
        if (!IsTreeItem(*s, item)) return FALSE;
        // The low two bits carry collapse (1), expand (2) or toggle (3); higher flags are dropped.
        ExpandTreeItem(hwnd, item, static_cast<UINT>(wParam) & 3);
        return TRUE;
    }
    case TVM_GETCOUNT:
        return static_cast<LRESULT>(s->all.size());
    case TVM_GETNEXTITEM:
        return reinterpret_cast<LRESULT>(NextTreeItem(*s, static_cast<UINT>(wParam), reinterpret_cast<HTREEITEM>(lParam)));
    case TVM_SELECTITEM: {
        auto* item = reinterpret_cast<HTREEITEM>(lParam);
        // A null item is allowed and clears the selection; any other handle must be live.
        if (item && !IsTreeItem(*s, item)) return FALSE;
        return static_cast<UINT>(wParam) == TVGN_CARET ? SelectTreeItem(hwnd, item, TVC_UNKNOWN) : FALSE;
    }
    case TVM_GETITEMSTATE: {
        auto* item = reinterpret_cast<HTREEITEM>(wParam);
        return IsTreeItem(*s, item) ? item->state & static_cast<UINT>(lParam) : 0;
    }
    case TVM_GETITEMW: {
        auto* out = reinterpret_cast<TVITEMW*>(lParam);
        if (!out || !IsTreeItem(*s, out->hItem)) return FALSE;
        CTreeItem* item = out->hItem;
        if (out->mask & TVIF_TEXT) TextOut(TreeText(hwnd, item), out->pszText, out->cchTextMax);
        if (out->mask & TVIF_STATE) out->state = item->state & out->stateMask;
        if (out->mask & TVIF_PARAM) out->lParam = item->param;
        if (out->mask & TVIF_IMAGE) out->iImage = item->image;
        if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = item->selectedImage;
        // An item with no count given reports whether it has children now. A stored count, or
        // I_CHILDRENCALLBACK, is returned as it was set.
        if (out->mask & TVIF_CHILDREN) out->cChildren = item->children ? item->children : !item->kids.empty();
        return TRUE;
    }
    case TVM_SETITEMW: {
        const auto* in = reinterpret_cast<const TVITEMW*>(lParam);
        if (!in || !IsTreeItem(*s, in->hItem)) return FALSE;
        CTreeItem* item = in->hItem;
        if ((in->mask & TVIF_TEXT) && in->pszText) {
            item->textCallback = in->pszText == LPSTR_TEXTCALLBACKW;
            item->text = item->textCallback ? std::u16string() : std::u16string(in->pszText);
        }
        if (in->mask & TVIF_PARAM) item->param = in->lParam;
        if (in->mask & TVIF_IMAGE) item->image = in->iImage;
        if (in->mask & TVIF_SELECTEDIMAGE) item->selectedImage = in->iSelectedImage;
        if (in->mask & TVIF_CHILDREN) item->children = in->cChildren;
        ShowTreeItem(hwnd, item);
        // Selected and expanded are masked out here. They change through TVM_SELECTITEM and
        // TVM_EXPAND, which keep the caret and the parent's notifications right.
        if (in->mask & TVIF_STATE) SetTreeState(hwnd, item, in->state, in->stateMask & ~(TVIS_SELECTED | TVIS_EXPANDED));
        return TRUE;
    }
    case TVM_EDITLABELW:
        return reinterpret_cast<LRESULT>(BeginLabelEdit(hwnd, reinterpret_cast<HTREEITEM>(lParam)));
    case TVM_GETEDITCONTROL:
        return reinterpret_cast<LRESULT>(s->edit);
    case TVM_ENDEDITLABELNOW:
        EndLabelEdit(hwnd, wParam != 0);
        return TRUE;
    case TVM_HITTEST: {
        auto* hit = reinterpret_cast<TVHITTESTINFO*>(lParam);
        if (!hit) return 0;
        const QPoint p = t->viewport()->mapFrom(t, QPoint(hit->pt.x, hit->pt.y));
        // Right of the one column is still the row.
        CTreeItem* item = ItemOfView(t->itemAt(QPoint(std::min(p.x(), std::max(0, t->columnWidth(0) - 1)), p.y())));
        // The handle is stored whatever the point hit. The tests that follow go from left to
        // right: button, check box or state image, right of the label, and what remains is the
        // label.
        hit->hItem = item;
        if (!item) hit->flags = TVHT_NOWHERE;
        else if (p.x() < t->visualItemRect(item->view).left()) hit->flags = TVHT_ONITEMBUTTON;
        else if ((StyleOf(hwnd) & TVS_CHECKBOXES) && OnCheckBox(t, item->view, p)) hit->flags = TVHT_ONITEMSTATEICON;
        else if (OnTreeStateImage(hwnd, *s, t, item, p)) hit->flags = TVHT_ONITEMSTATEICON;
        else if (hit->pt.x > TreeParts(hwnd, t, item).label.right()) hit->flags = TVHT_ONITEMRIGHT;
        else hit->flags = TVHT_ONITEMLABEL;
        return reinterpret_cast<LRESULT>(item);
    }
    case TVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r) return FALSE;
        // The handle comes in at the start of the rectangle the caller wants filled, so it has to
        // be read before the result is written there.
        CTreeItem* item = *reinterpret_cast<HTREEITEM*>(r);
        if (!IsTreeItem(*s, item)) return FALSE;
        const CTreeParts parts = TreeParts(hwnd, t, item);
        const QRect out = wParam ? parts.label : parts.row;
        if (out.isEmpty()) return FALSE;
        *r = RectOf(out);
        return TRUE;
    }
    case TVM_ENSUREVISIBLE: {
        auto* item = reinterpret_cast<HTREEITEM>(lParam);
        if (!IsTreeItem(*s, item)) return FALSE;
        std::vector<CTreeItem*> parents;
        // Collected from the inside out and walked in reverse, so the outermost ancestor opens
        // first. For an item in B in A the vector is B, A, and A expands before B.
        for (CTreeItem* p = item->parent; p; p = p->parent) parents.push_back(p);
        for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
            if (!((*it)->state & TVIS_EXPANDED)) ExpandTreeItem(hwnd, *it, TVE_EXPAND);
            // Each expansion notifies the parent, which may delete the item or the whole tree. An
            // expansion it refuses does not stop the loop.
            if (!(s = StateOf<CTreeState>(hwnd)) || !IsTreeItem(*s, item)) return FALSE;
        }
        t->scrollToItem(item->view, QAbstractItemView::EnsureVisible);
        return TRUE;
    }
    case TVM_SORTCHILDREN:
    case TVM_SORTCHILDRENCB: {
        const auto* cb = reinterpret_cast<const TVSORTCB*>(lParam);
        CTreeItem* parent = message == TVM_SORTCHILDRENCB ? (cb ? cb->hParent : nullptr) : reinterpret_cast<HTREEITEM>(lParam);
        // For the callback form both the record and its function are needed. In the other form
        // lParam is a handle, and `cb` must not be read.
        if (message == TVM_SORTCHILDRENCB && (!cb || !cb->lpfnCompare)) return FALSE;
        if (parent == TVI_ROOT) parent = nullptr;
        if (parent && !IsTreeItem(*s, parent)) return FALSE;
        if (message == TVM_SORTCHILDRENCB) {
            // A sort by callback covers the direct children alone; the program's function compares
            // the items' parameters.
            SortTreeChildren(hwnd, *s, t, parent, false, [cb](CTreeItem* a, CTreeItem* b) {
                return cb->lpfnCompare(a->param, b->param, cb->lParam) < 0;
            });
        } else {
            // A nonzero wParam sorts the levels below as well. Labels are compared without regard
            // to case, and callback labels are asked of the parent for each comparison.
            SortTreeChildren(hwnd, *s, t, parent, wParam != 0, [hwnd](CTreeItem* a, CTreeItem* b) {
                return ToQ(TreeText(hwnd, a)).compare(ToQ(TreeText(hwnd, b)), Qt::CaseInsensitive) < 0;
            });
        }
        return TRUE;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- combo box ----

// The drop-down list, whose horizontal range reaches the extent set.
class CExtentListView : public QListView {
public:
    using QListView::QListView;
    int extent = 0;

protected:
    void updateGeometries() override
    {
        QListView::updateGeometries();
        QScrollBar* bar = horizontalScrollBar();
        // How far the extent reaches past the visible width: an extent of 300 in a viewport of 200
        // gives 100, which becomes the end of the bar's range.
        const int over = extent - viewport()->width();
        // The range is only ever widened here. If the entries themselves need more, the toolkit's
        // range stands.
        if (over > bar->maximum()) {
            bar->setRange(0, over);
            bar->setPageStep(viewport()->width());
        }
        // Changing the scroll bar policy lays the view out again and calls this method from within
        // itself. The flag stops that inner call before it sets the policy once more.
        if (m_placing) return;
        // The bar shows while the extent is wider than the list.
        m_placing = true;
        setHorizontalScrollBarPolicy(over > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        m_placing = false;
    }

private:
    bool m_placing = false;
};

} // namespace

namespace tvx_ui {

// setView hands the list over to the combo box, which frees it. Scrolling goes by pixels because
// the extent is given in pixels.
CComboWidget::CComboWidget(HWND hwnd, QWidget* parent) : QComboBox(parent), m_hwnd(hwnd)
{
    auto* list = new CExtentListView;
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setView(list);
}

void CComboWidget::SetExtent(int pixels)
{
    // The view can be exchanged for another kind, which has no extent: the call then does nothing,
    // and Extent() gives 0.
    if (auto* list = dynamic_cast<CExtentListView*>(view())) {
        list->extent = std::max(0, pixels);
        // Laying the list out again runs updateGeometries, where the new extent takes effect.
        list->doItemsLayout();
    }
}

int CComboWidget::Extent() const
{
    const auto* list = dynamic_cast<const CExtentListView*>(view());
    return list ? list->extent : 0;
}

void CComboWidget::showPopup()
{
    // A list that is already open is not announced a second time.
    if (isVisible() && view() && view()->isVisible()) return;
    CHandlerScope scope;
    // Sent before the list opens, so the parent can still fill it. The handler may also destroy
    // the box, hence the check that follows.
    NotifyCommand(m_hwnd, CBN_DROPDOWN);
    if (!Find(m_hwnd)) return;
    if (view()) view()->installEventFilter(this);   // again after setView; never twice
    QComboBox::showPopup();
}

bool CComboWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (view() && watched == view() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Alt+Up closes the open list; the toolkit's list would take it as a plain move of the
        // highlight.
        if (key->key() == Qt::Key_Up && (key->modifiers() & Qt::AltModifier)) {
            hidePopup();
            return true;
        }
    }
    if (view() && watched == view() && (event->type() == QEvent::Show || event->type() == QEvent::Hide) && m_list &&
        (StyleOf(m_hwnd) & 3) != CBS_SIMPLE) {
        // The popup shows and hides its view by itself. Copying that into WS_VISIBLE lets a
        // program that asks the list's window see whether it is open. A simple box's list is left
        // out, since it got WS_VISIBLE for good when it was made.
        const DWORD style = StyleOf(m_list);
        SetWindowLongPtrW(m_list, GWL_STYLE,
                          static_cast<LONG_PTR>(event->type() == QEvent::Show ? style | WS_VISIBLE : style & ~WS_VISIBLE));
    }
    return QComboBox::eventFilter(watched, event);
}

void CComboWidget::hidePopup()
{
    // Must be read before the base call, which hides the view. CBN_CLOSEUP is sent only if there
    // was an open list to close.
    const bool open = view() && view()->isVisible();
    QComboBox::hidePopup();
    // Closing may already have led to the box being destroyed, so it is looked up before the
    // notification.
    if (open && Find(m_hwnd)) {
        CHandlerScope scope;
        NotifyCommand(m_hwnd, CBN_CLOSEUP);
    }
}

bool ListTakes(const MSG* msg)
{
    // Enter and Escape are the keys an open list needs and a dialog would otherwise take. A null
    // message is allowed, as WM_GETDLGCODE can come without one.
    return msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE);
}

} // namespace tvx_ui

namespace {

// Case-insensitive search from after `start` round to it; exact or prefix.
LRESULT FindComboString(QComboBox* c, int start, const QString& text, bool exact)
{
    const int n = c->count();
    for (int k = 1; k <= n; ++k) {
        // The start entry is tried last. With 3 entries and start 1 the order is 2, 0, 1; with
        // start -1 it is 0, 1, 2. An empty box never gets to the division, as the loop does not
        // run.
        const int i = (start + k + n) % n;
        const QString item = c->itemText(i);
        if (exact ? item.compare(text, Qt::CaseInsensitive) == 0 : item.startsWith(text, Qt::CaseInsensitive)) return i;
    }
    return CB_ERR;
}

// The list the user opens is the toolkit's popup, its view the list's
// window (ComboParts.cpp); a choice there becomes CBN_SELCHANGE.
LRESULT ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    auto* c = w ? qobject_cast<QComboBox*>(w->widget) : nullptr;
    if (!c) return DefWindowProcW(hwnd, message, wParam, lParam);
    const int count = c->count();
    // `quiet` tells the handler of currentIndexChanged whether the program or the user chose. The
    // signal comes during setCurrentIndex, so the flag has to be up just around that call.
    auto select = [&](int i, bool notify) {
        if (i == c->currentIndex()) return;
        w->quiet = !notify;
        c->setCurrentIndex(i);
        w->quiet = false;
    };
    auto* cw = dynamic_cast<CComboWidget*>(c);
    const bool dropped = c->view() && c->view()->isVisible();
    const HWND edit = cw ? cw->EditWindow() : nullptr;
    switch (message) {
    case WM_CREATE:
        if (cw) cw->MakeParts(StyleOf(hwnd));
        break;
    case WM_GETDLGCODE:
        // The dialog code claims Enter and Escape only while the list is open. With a closed list
        // they stay with the dialog and its buttons.
        return DLGC_WANTARROWS | DLGC_WANTCHARS | (c->isEditable() ? DLGC_HASSETSEL : 0) |
               (dropped && ListTakes(reinterpret_cast<const MSG*>(lParam)) ? DLGC_WANTALLKEYS : 0);
    case WM_KEYDOWN:
        // The open list moves its highlight by the keys, as it never has
        // the focus.
        if (dropped && cw && cw->ListWindow()) return SendMessageW(cw->ListWindow(), message, wParam, lParam);
        // An edit line's keys are the line's: the toolkit's box would type
        // them once more beside the line's own characters.
        if (edit && wParam != VK_UP && wParam != VK_DOWN && wParam != VK_PRIOR && wParam != VK_NEXT && wParam != VK_F4)
            return SendMessageW(edit, message, wParam, lParam);
        break;
    // Clicks and keys (arrows, pages, F4, Alt+Down and Alt+Up, typing) are
    // the widget's own; a choice notifies through its signals.
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        // An editable box hands the press on to the toolkit, and a click in its field does not
        // open the list.
        if (c->isEditable()) break;   // the field takes the click
        c->showPopup();               // a list opens on the press, its choice follows in it
        return 0;
    case WM_LBUTTONUP:
        if (!c->isEditable()) return 0;
        break;
    case WM_SYSKEYDOWN:
        // Alt+Up opens and closes the list too; the toolkit would move the
        // choice instead.
        if (wParam == VK_UP || (wParam == VK_DOWN && dropped)) {
            // One key for both directions: it closes an open list and opens a closed one. Alt+Down
            // gets here only while the list is open, and otherwise takes the default way.
            if (dropped) c->hidePopup();
            else c->showPopup();
            return 0;
        }
        break;
    // A box with an edit line has that line's characters and text.
    case WM_CHAR:
        // A box without an edit line drops characters.
        return edit ? SendMessageW(edit, message, wParam, lParam) : 0;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        if (edit) return SendMessageW(edit, message, wParam, lParam);
        break;
    // The edit line has the focus of a box with one; the parent hears of
    // the focus coming to the pair and leaving it.
    case WM_SETFOCUS:
        // When the focus comes back from the box's own edit line it never left the pair, and the
        // parent is not told. A box without an edit line notifies each time.
        if (reinterpret_cast<HWND>(wParam) != edit || !edit) NotifyCommand(hwnd, CBN_SETFOCUS);
        // The notification may have destroyed the box, so it is looked up before the focus goes on
        // to the edit line.
        if (edit && Find(hwnd)) SetFocus(edit);
        return 0;
    case WM_KILLFOCUS:
        if (reinterpret_cast<HWND>(wParam) != edit || !edit) {
            // Closing the list sends CBN_CLOSEUP, so the parent hears that before CBN_KILLFOCUS.
            if (dropped) c->hidePopup();   // the list closes as the focus leaves
            if (Find(hwnd)) NotifyCommand(hwnd, CBN_KILLFOCUS);
        }
        return 0;
    case CB_GETCOMBOBOXINFO: {
        auto* info = reinterpret_cast<COMBOBOXINFO*>(lParam);
        // The caller has to fill in cbSize beforehand; a record of another size is refused and
        // left untouched.
        if (!cw || !info || info->cbSize != sizeof(COMBOBOXINFO)) return FALSE;
        cw->Info(*info);
        return TRUE;
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        // An owner-drawn box without strings keeps lParam as the item's data.
        const bool dataOnly = IsOwnerDrawCombo(hwnd) && !(StyleOf(hwnd) & CBS_HASSTRINGS);
        if (!lParam && !dataOnly) return CB_ERR;
        const QString text = dataOnly ? QString() : ToQ(reinterpret_cast<LPCWSTR>(lParam));
        // CB_INSERTSTRING appends for -1 and for an index past the end; CB_ADDSTRING starts from
        // the end and may be moved by the sort below.
        int at = message == CB_INSERTSTRING && static_cast<int>(wParam) >= 0 ? std::min(static_cast<int>(wParam), count) : count;
        if (message == CB_ADDSTRING && (StyleOf(hwnd) & CBS_SORT)) {
            // Goes after entries that are less or equal without regard to case, so equal texts
            // keep the order in which they were added. CB_INSERTSTRING does not sort.
            at = 0;
            while (at < count && c->itemText(at).compare(text, Qt::CaseInsensitive) <= 0) ++at;
        }
        // Without strings there is no text to order by, so the entry goes to the end even in a
        // sorted box.
        if (message == CB_ADDSTRING && dataOnly) at = count;
        // The insert may change the current index, which must not reach the parent as a choice of
        // the user. The flag is lifted again before the item is measured.
        w->quiet = true;
        // The toolkit makes a first item current, which in an edit line
        // would put that item over what the field holds.
        const QString typed = c->isEditable() ? c->currentText() : QString();
        c->insertItem(at, text, QVariant::fromValue<qlonglong>(dataOnly ? static_cast<qlonglong>(lParam) : 0));
        // Only the first entry can have been made current by the insert. The selection is taken
        // back, and the field gets its text again.
        if (c->currentIndex() != -1 && count == 0) {
            c->setCurrentIndex(-1);
            if (c->isEditable()) c->setEditText(typed);
        }
        w->quiet = false;
        // Comes after the insert, as the measuring refers to the entry by its index.
        if (StyleOf(hwnd) & CBS_OWNERDRAWVARIABLE) MeasureComboItem(hwnd, at);
        return at;
    }
    case CB_DELETESTRING:
        if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count) return CB_ERR;
        // Removing the current entry makes the toolkit choose another; that is not a choice of the
        // user and stays unannounced.
        w->quiet = true;
        c->removeItem(static_cast<int>(wParam));
        w->quiet = false;
        return c->count();
    case CB_RESETCONTENT:
        w->quiet = true;
        c->clear();
        w->quiet = false;
        return 0;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        // While the list is open this is the highlighted entry, which need not be chosen yet;
        // otherwise the current one.
        return cw ? cw->Highlighted() : c->currentIndex();
    case CB_SETCURSEL: {
        const int i = static_cast<int>(wParam);
        // An index outside the list clears the selection and still answers CB_ERR, so -1 is the
        // way to select nothing. The parent hears nothing of it.
        select(i >= 0 && i < count ? i : -1, false);
        if (cw) cw->Highlight(i >= 0 && i < count ? i : -1);
        return i >= 0 && i < count ? i : CB_ERR;
    }
    case CB_GETLBTEXTLEN:
        return static_cast<int>(wParam) >= 0 && static_cast<int>(wParam) < count ? c->itemText(static_cast<int>(wParam)).size() : CB_ERR;
    case CB_GETLBTEXT: {
        if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count || !lParam) return CB_ERR;
        // The caller's buffer holds CB_GETLBTEXTLEN + 1 characters.
        const std::u16string text = FromQ(c->itemText(static_cast<int>(wParam)));
        // Writes the text and a closing zero without a bound of its own, so the caller has to ask
        // for the length first. The result is the length without that zero.
        std::copy(text.begin(), text.end(), reinterpret_cast<LPWSTR>(lParam));
        reinterpret_cast<LPWSTR>(lParam)[text.size()] = 0;
        return static_cast<LRESULT>(text.size());
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
        if (!lParam || !count) return CB_ERR;
        // The search starts after wParam and goes round; CB_FINDSTRING and CB_SELECTSTRING accept
        // an entry that begins with the text.
        const LRESULT i = FindComboString(c, static_cast<int>(wParam), ToQ(reinterpret_cast<LPCWSTR>(lParam)), message == CB_FINDSTRINGEXACT);
        if (message == CB_SELECTSTRING && i != CB_ERR) select(static_cast<int>(i), false);
        return i;
    }
    case CB_SETITEMDATA:
        if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count) return CB_ERR;
        c->setItemData(static_cast<int>(wParam), QVariant::fromValue<qlonglong>(static_cast<qlonglong>(lParam)));
        return TRUE;
    case CB_GETITEMDATA:
        if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count) return CB_ERR;
        return static_cast<LRESULT>(c->itemData(static_cast<int>(wParam)).toLongLong());
    case CB_GETITEMHEIGHT:
        // Index -1 stands for the field itself. Index 0 is allowed in an empty box too, so a
        // height can be read or set before the first entry.
        if (static_cast<int>(wParam) < -1 || static_cast<int>(wParam) >= std::max(count, 1)) return CB_ERR;
        return ComboItemHeight(hwnd, static_cast<int>(wParam));
    case CB_SETITEMHEIGHT:
        if (static_cast<int>(wParam) < -1 || static_cast<int>(wParam) >= std::max(count, 1) || lParam <= 0 ||
            lParam > 255)
            return CB_ERR;
        return SetComboItemHeight(hwnd, static_cast<int>(wParam), static_cast<int>(lParam)) ? 0 : CB_ERR;
    case CB_SHOWDROPDOWN:
        if (wParam) c->showPopup();
        else c->hidePopup();
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return c->view() && c->view()->isVisible();
    case CB_SETHORIZONTALEXTENT:
        if (auto* cw = dynamic_cast<CComboWidget*>(c)) cw->SetExtent(static_cast<int>(wParam));
        return 0;
    case CB_GETHORIZONTALEXTENT: {
        const auto* cw = dynamic_cast<CComboWidget*>(c);
        return cw ? cw->Extent() : 0;
    }
    case CB_GETDROPPEDCONTROLRECT: {
        // The template's height is the dropped list's, below the field's top.
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r) return CB_ERR;
        // The result is in screen coordinates, as the open list may reach beyond the window. It is
        // at least as high as the closed box.
        const QPoint g = c->mapToGlobal(QPoint(0, 0));
        *r = RECT{g.x(), g.y(), g.x() + c->width(), g.y() + std::max(w->listHeight, c->height())};
        return TRUE;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- progress bar ----

// The position is kept within the range; stepping past the high end wraps
// to the low end, as the control does.
LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    auto* bar = w ? qobject_cast<QProgressBar*>(w->widget) : nullptr;
    if (!bar) return DefWindowProcW(hwnd, message, wParam, lParam);
    // Taken before anything changes. The messages that move the bar or set its range return these
    // former values.
    const int low = bar->minimum(), high = bar->maximum(), pos = bar->value();
    auto setPos = [&](long long v, bool wrap) {
        // With a range of 0 to 100, position 95 and step 10 the sum is 105 and the bar shows 0 + 5
        // % 100 = 5. An empty range has nothing to wrap in and gives the low end; this also avoids
        // dividing by zero. The sum is kept in 64 bits, so it cannot overflow.
        if (wrap && v > high) v = high > low ? low + (v - high) % (high - low) : low;
        bar->setValue(static_cast<int>(std::clamp<long long>(v, low, high)));
        return static_cast<LRESULT>(pos);
    };
    auto setRange = [&](int from, int to) {
        // If the high end is below the low one, the range shrinks to the low value alone.
        bar->setRange(from, std::max(from, to));
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
        // The previous range is packed into two words, so ends beyond 16 bits come back cut.
        return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(low), static_cast<WORD>(high)));
    };
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_NCHITTEST:
        return -1;   // HTTRANSPARENT
    case PBM_SETRANGE:
        return setRange(LOWORD(lParam), HIWORD(lParam));
    case PBM_SETRANGE32:
        return setRange(static_cast<int>(wParam), static_cast<int>(lParam));
    case PBM_GETRANGE:
        return wParam ? low : high;
    case PBM_SETPOS:
        return setPos(static_cast<int>(wParam), false);
    case PBM_DELTAPOS:
        // A move by an amount stops at the end of the range; only PBM_STEPIT wraps.
        return setPos(static_cast<long long>(pos) + static_cast<int>(wParam), false);
    case PBM_SETSTEP: {
        const LRESULT old = w->progressStep;
        w->progressStep = static_cast<int>(wParam);
        return old;
    }
    case PBM_STEPIT:
        return setPos(static_cast<long long>(pos) + w->progressStep, true);
    case PBM_GETPOS:
        return pos;
    case PBM_SETMARQUEE:
        // The toolkit shows a running bar for a range of 0 to 0. Switching the marquee off gives
        // back 0 to 100 and not a range set earlier.
        if (StyleOf(hwnd) & PBS_MARQUEE) bar->setRange(0, wParam ? 0 : 100);
        return TRUE;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// CS_DBLCLKS makes the second press of a quick pair arrive as WM_LBUTTONDBLCLK; the list and tree
// procedures rely on that message to open items and to send NM_DBLCLK.
void RegisterClass(LPCWSTR name, WNDPROC proc)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

} // namespace

namespace tvx_ui {

// Has to run before a window of these classes is created. The classes also depend on each other: a
// list view creates a header window in its WM_CREATE, and a combo box makes its list part in its
// own.
void RegisterCommonControlClasses()
{
    RegisterClass(WC_LISTVIEWW, ListViewProc);
    RegisterClass(WC_TREEVIEWW, TreeViewProc);
    RegisterClass(WC_HEADERW, HeaderProc);
    RegisterClass(PROGRESS_CLASSW, ProgressProc);
    RegisterClass(WC_COMBOBOXW, ComboProc);
    RegisterComboListClass();
    RegisterSmallControlClasses();
    RegisterAnimateClass();
    RegisterDatePickerClass();
    RegisterHtmlViewClass();
}

// Builds the widget behind a window of one of these kinds. For a list or tree it also creates the
// state that the window procedure looks for; without that state the procedures fall back to
// DefWindowProcW. A kind that is neither combo box, progress bar nor list view is set up as a
// tree.
QWidget* MakeCommonControlWidget(CUiWnd& w, DWORD style, QWidget* parent)
{
    if (w.kind == EKind::Combo) {
        auto* c = (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) ? MakeOwnerDrawCombo(w.hwnd, style, parent)
                                                                          : new CComboWidget(w.hwnd, parent);
        // The low two style bits name the kind of box. All but CBS_DROPDOWNLIST have an edit line,
        // which exists only after this call, so it must come before the line's signal is
        // connected.
        c->setEditable((style & 3) != CBS_DROPDOWNLIST);
        // Enter in the field must not add the typed text as an entry; entries come from the
        // program.
        c->setInsertPolicy(QComboBox::NoInsert);
        // The handlers below live as long as the widget and so take a copy of the handle. They
        // look the window up again instead of keeping a reference to `w`.
        const HWND hwnd = w.hwnd;
        // Only a choice made in the list notifies; set-ups by message are quiet.
        QObject::connect(c, qOverload<int>(&QComboBox::currentIndexChanged), c, [hwnd](int) {
            // `quiet` is raised while a message changes the entries or the selection, so only what
            // happens outside of that counts as the user's choice.
            CUiWnd* cw = Find(hwnd);
            if (cw && !cw->quiet) {
                NotifyCommand(hwnd, CBN_SELENDOK);
                NotifyCommand(hwnd, CBN_SELCHANGE);
            }
        });
        // textEdited comes for what the user types and not for a text set by the program, so
        // WM_SETTEXT causes no CBN_EDITCHANGE.
        if (QLineEdit* e = c->lineEdit())
            QObject::connect(e, &QLineEdit::textEdited, e, [hwnd] { NotifyCommand(hwnd, CBN_EDITCHANGE); });
        return c;
    }
    if (w.kind == EKind::Progress) {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setOrientation((style & PBS_VERTICAL) ? Qt::Vertical : Qt::Horizontal);
        return bar;
    }
    auto* t = new CViewWidget(parent);
    t->setUniformRowHeights(true);   // one item height, as the controls have: no row measured to lay out
    t->setSelectionMode(QAbstractItemView::NoSelection);   // selection is ours, set item by item
    t->setSortingEnabled(false);
    t->header()->setSectionsClickable(true);
    t->header()->setSortIndicatorShown(false);
    t->header()->setStretchLastSection(false);
    if (!(style & WS_BORDER) && !(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)) t->setFrameShape(QFrame::NoFrame);
    if (w.kind == EKind::ListView) {
        w.control = std::make_unique<CListState>();
        t->setRootIsDecorated(false);
        // The header shows in report view alone, and there only without LVS_NOCOLUMNHEADER.
        // PlaceHeader gives the header window the same visibility.
        t->setHeaderHidden((style & LVS_TYPEMASK) != LVS_REPORT || (style & LVS_NOCOLUMNHEADER));
        t->setColumnCount(1);
        t->headerItem()->setText(0, QString());
        t->headerItem()->setData(0, Qt::UserRole, true);   // the placeholder column until the first is inserted
    } else {
        w.control = std::make_unique<CTreeState>();
        t->setHeaderHidden(true);
        t->setColumnCount(1);
        t->setRootIsDecorated(style & TVS_LINESATROOT);
        // The widget neither opens branches by click nor by key. ExpandTreeItem does it after the
        // parent has agreed, and ShowTreeItem passes the result to the row.
        t->setItemsExpandable(false);   // expanding follows TVIS_EXPANDED
        t->setExpandsOnDoubleClick(false);
        // The one column is as wide as its widest shown label; wider than
        // the view, it scrolls.
        t->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        t->header()->setResizeContentsPrecision(0);   // the rows in view only: a callback label is asked as it shows
    }
    auto* delegate = new CCustomDrawDelegate(w.hwnd, w.kind == EKind::TreeView, t);
    t->setItemDelegate(delegate);
    // The filter sits on the viewport, where paint and tooltip events arrive, and is freed with
    // the view.
    t->viewport()->installEventFilter(new CCustomDrawFilter(w.hwnd, delegate, t));
    // Selection shows through the item flags set by ShowListItem/ShowTreeItem;
    // a list's clicks and keys select as the widget does (SyncListFromWidget).
    if (w.kind == EKind::ListView)
        t->setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                     : QAbstractItemView::ExtendedSelection);
    else
        t->setSelectionMode(QAbstractItemView::MultiSelection);
    // LVM_SCROLL counts on this: one step of the vertical bar must be one row.
    t->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // The toolkit's own editor stays off. Tree labels are edited in the window BeginLabelEdit
    // opens, where the parent can refuse the text.
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    WatchScrollBars(w.hwnd, t);
    if (w.kind == EKind::ListView) {
        const HWND hwnd = w.hwnd;
        // The columns move with the horizontal bar, and the header window has to be shifted along
        // with them each time.
        QObject::connect(t->horizontalScrollBar(), &QScrollBar::valueChanged, t, [hwnd] { PlaceHeader(hwnd); });
    }
    return t;
}

} // namespace tvx_ui
