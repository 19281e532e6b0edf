// Owner-drawn combo boxes: the parent measures the items once (fixed) or
// each as it comes (variable) and draws them, in the list and in the
// selection field, through WM_DRAWITEM over a DC on the item's picture.
#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <map>

#include "CommonControls.h"
#include "UiWindow.h"

using namespace tvx_ui;

namespace {

// Measured heights of a variable box are kept on the items themselves, beside the item data in
// Qt::UserRole, so they stay with their item when rows are inserted or removed.
constexpr int kHeightRole = Qt::UserRole + 40;

class COwnerDrawCombo;

COwnerDrawCombo* ComboOf(HWND hwnd);

// Has the parent paint one item into an off-screen picture, then copies that picture to the
// painter. SendMessageW returns after the parent has handled the message, so the picture is
// complete by then. Where the parent draws nothing, the background colour remains.
void DrawItem(HWND hwnd, QPainter& painter, const QRect& rect, int item, UINT state, ULONG_PTR data,
              const QColor& background)
{
    const HWND parent = GetParent(hwnd);
    if (!parent || rect.isEmpty()) return;
    CHandlerScope scope;
    QImage picture(rect.size(), QImage::Format_ARGB32);
    picture.fill(background);
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    CItemDc dc(picture, rect.topLeft(), font);
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_COMBOBOX;
    dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    // A field without a selection passes -1, which the parent sees as the largest UINT.
    dis.itemID = static_cast<UINT>(item);
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = state | (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED);
    dis.hwndItem = hwnd;
    dis.hDC = dc.Dc();
    dis.rcItem = RECT{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
    dis.itemData = data;
    SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    painter.drawImage(rect.topLeft(), dc.Picture());
}

// The list's rows.
class COwnerDrawDelegate : public QStyledItemDelegate {
public:
    COwnerDrawDelegate(HWND hwnd, QObject* parent) : QStyledItemDelegate(parent), m_hwnd(hwnd) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The row under the mouse counts as selected too, so the highlight follows the pointer in
        // the open list.
        const bool selected = option.state & (QStyle::State_Selected | QStyle::State_MouseOver);
        const UINT state = (selected ? ODS_SELECTED : 0) | ((option.state & QStyle::State_HasFocus) ? ODS_FOCUS : 0);
        DrawItem(m_hwnd, *painter, option.rect, index.row(), state,
                 static_cast<ULONG_PTR>(index.data(Qt::UserRole).toLongLong()), option.palette.color(QPalette::Base));
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int h = ComboItemHeight(m_hwnd, index.row());
        return QSize(option.rect.width() > 0 ? option.rect.width() : 100, h);
    }

private:
    HWND m_hwnd;
};

class COwnerDrawCombo : public CComboWidget {
public:
    COwnerDrawCombo(HWND hwnd, DWORD style, QWidget* parent) : CComboWidget(hwnd, parent), m_style(style)
    {
        setItemDelegate(new COwnerDrawDelegate(hwnd, this));
    }
    bool Variable() const { return (m_style & CBS_OWNERDRAWVARIABLE) != 0; }
    // Fixed boxes are measured once, on first need, for the list (0) and
    // the field (-1).
    int Height(int index)
    {
        if (index >= 0 && Variable()) {
            const QVariant h = itemData(index, kHeightRole);
            if (h.isValid()) return h.toInt();
            // Measure stores its answer through Set, so the height is read back from the item. For
            // an index that has no item nothing is stored and the result is 0.
            Measure(index);
            return itemData(index, kHeightRole).toInt();
        }
        // In a fixed box every row shares key 0: asking for row 7 measures item 0 once and later
        // rows reuse it.
        const int key = index < 0 ? -1 : 0;
        if (!m_heights.count(key)) Measure(index < 0 ? -1 : 0);
        return m_heights[key];
    }
    void Measure(int index)
    {
        const HWND parent = GetParent(m_hwnd);
        MEASUREITEMSTRUCT mis{};
        mis.CtlType = ODT_COMBOBOX;
        mis.CtlID = static_cast<UINT>(GetDlgCtrlID(m_hwnd));
        mis.itemID = static_cast<UINT>(index);
        mis.itemWidth = static_cast<UINT>(width());
        mis.itemHeight = static_cast<UINT>(fontMetrics().height() + 2);   // the answer when the parent gives none
        // A fixed box is measured as if at its creation, with no item.
        if (Variable() && index >= 0 && index < count()) mis.itemData = static_cast<ULONG_PTR>(itemData(index, Qt::UserRole).toLongLong());
        if (parent) {
            CHandlerScope scope;
            SendMessageW(parent, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
        }
        // Whatever the parent answers, a height of 0 is raised to 1 so that a row does not vanish.
        Set(index, static_cast<int>(std::max<UINT>(1, mis.itemHeight)));
    }
    // Both measured and explicitly set heights end here. The height is stored before resize and
    // updateGeometry, because sizeHint asks for Height(-1) and would otherwise send the parent
    // another measure request from inside this one.
    void Set(int index, int height)
    {
        if (index >= 0 && Variable()) setItemData(index, height, kHeightRole);
        else m_heights[index < 0 ? -1 : 0] = height;
        // A field measured taller than the font's grows to hold it.
        if (index < 0)
            if (CUiWnd* w = Find(m_hwnd); w && w->listHeight) resize(width(), PlacedHeight(*w, w->listHeight));
        updateGeometry();
        update();
    }
    // Only looks the field height up; unlike Height(-1) it never sends a message to the parent,
    // and 0 means not measured yet.
    int MeasuredField() const
    {
        const auto it = m_heights.find(-1);
        return it == m_heights.end() ? 0 : it->second;
    }
    QSize sizeHint() const override
    {
        QSize s = QComboBox::sizeHint();
        // Height is not const because the first call may measure and store. The 6 pixels are added
        // around the field: a measured 30 asks for at least 36.
        s.setHeight(std::max(s.height(), const_cast<COwnerDrawCombo*>(this)->Height(-1) + 6));
        return s;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        // The style draws the box without text or icon, since the field's content is the parent's
        // to draw.
        opt.currentText.clear();
        opt.currentIcon = QIcon();
        painter.drawComplexControl(QStyle::CC_ComboBox, opt);
        if (isEditable()) return;   // the edit shows the text itself
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
        const int item = currentIndex();
        const bool focus = hasFocus();
        // ODS_COMBOBOXEDIT lets the parent tell the selection field from a list row; with the
        // focus the field is drawn as selected, on the highlight colour.
        const UINT state = ODS_COMBOBOXEDIT | (focus ? ODS_SELECTED | ODS_FOCUS : 0);
        const ULONG_PTR data = item >= 0 ? static_cast<ULONG_PTR>(itemData(item, Qt::UserRole).toLongLong()) : 0;
        DrawItem(m_hwnd, painter, field, item, state, data, palette().color(focus ? QPalette::Highlight : QPalette::Base));
    }

private:
    DWORD m_style;
    // Key -1 holds the field's height, key 0 the common row height of a fixed box.
    std::map<int, int> m_heights;
};

// The dynamic_cast doubles as the type test: null for an unknown window and for any other kind of
// widget, which the functions below treat as "not owner-drawn".
COwnerDrawCombo* ComboOf(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? dynamic_cast<COwnerDrawCombo*>(w->widget) : nullptr;
}

} // namespace

namespace tvx_ui {

QComboBox* MakeOwnerDrawCombo(HWND hwnd, DWORD style, QWidget* parent) { return new COwnerDrawCombo(hwnd, style, parent); }

bool IsOwnerDrawCombo(HWND hwnd) { return ComboOf(hwnd) != nullptr; }

void MeasureComboItem(HWND hwnd, int index)
{
    if (COwnerDrawCombo* c = ComboOf(hwnd)) c->Measure(index);
}

int ComboItemHeight(HWND hwnd, int index)
{
    if (COwnerDrawCombo* c = ComboOf(hwnd)) return c->Height(index);
    CUiWnd* w = Find(hwnd);
    return w ? w->widget->fontMetrics().height() + 2 : 0;
}

int OwnerDrawFieldHeight(HWND hwnd)
{
    const COwnerDrawCombo* c = ComboOf(hwnd);
    return c ? c->MeasuredField() : 0;
}

// A height set here counts as already measured, so Height returns it without asking the parent. In
// a fixed box any index from 0 up changes all rows.
bool SetComboItemHeight(HWND hwnd, int index, int height)
{
    COwnerDrawCombo* c = ComboOf(hwnd);
    if (!c) return false;
    c->Set(index, height);
    return true;
}

} // namespace tvx_ui
