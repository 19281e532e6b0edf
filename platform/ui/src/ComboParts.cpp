// A combo box's parts as windows of their own, as programs find them with
// GetComboBoxInfo and subclass them: the edit line over the toolkit's line
// edit, the drop-down list over its popup's list view. Their widgets stay
// the combo box's; their windows go with it.
#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QStyleOptionComboBox>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/errors.h"

using namespace tvx_ui;

namespace {

constexpr int kListId = 1000;
constexpr int kEditId = 1001;

QRect ItemRect(QAbstractItemView* v, const QModelIndex& index)
{
    return v->visualRect(index).translated(v->viewport()->mapTo(v, QPoint(0, 0)));
}

// The list answers what a program reads of it; its pointer input is the
// toolkit's list through DefWindowProc.
LRESULT ComboListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    if (message == WM_NCCREATE) return w && w->adopted ? TRUE : FALSE;
    CComboWidget* c = w ? ComboWidgetOf(w->partOf) : nullptr;
    QAbstractItemView* v = c ? c->view() : nullptr;
    if (!v) return DefWindowProcW(hwnd, message, wParam, lParam);
    const int count = c->count();
    const int i = static_cast<int>(wParam);
    const bool valid = i >= 0 && i < count;
    auto index = [&](int row) { return c->model()->index(row, c->modelColumn(), v->rootIndex()); };
    switch (message) {
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case LB_GETCOUNT:
        return count;
    case LB_GETTEXTLEN:
        return valid ? static_cast<LRESULT>(c->itemText(i).size()) : LB_ERR;
    case LB_GETTEXT: {
        if (!valid || !lParam) return LB_ERR;
        // The caller's buffer holds LB_GETTEXTLEN + 1 characters.
        const std::u16string text = FromQ(c->itemText(i));
        std::copy(text.begin(), text.end(), reinterpret_cast<LPWSTR>(lParam));
        reinterpret_cast<LPWSTR>(lParam)[text.size()] = 0;
        return static_cast<LRESULT>(text.size());
    }
    case LB_GETITEMDATA:
        return valid ? static_cast<LRESULT>(c->itemData(i).toLongLong()) : LB_ERR;
    case LB_GETCURSEL:
        return c->Highlighted();
    case LB_SETCURSEL:
        c->Highlight(valid ? i : -1);
        return valid ? i : LB_ERR;
    case LB_GETTOPINDEX: {
        const QModelIndex top = v->indexAt(QPoint(1, 1));
        return top.isValid() ? top.row() : 0;
    }
    case LB_GETITEMRECT: {
        if (!valid || !lParam) return LB_ERR;
        const QRect r = ItemRect(v, index(i));
        *reinterpret_cast<RECT*>(lParam) = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        return 1;
    }
    case LB_ITEMFROMPOINT: {
        // The nearest entry; the high word 1 when the point is outside the
        // client area.
        const QPoint p(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        RECT client{};
        GetClientRect(hwnd, &client);
        const bool outside = p.x() < client.left || p.x() >= client.right || p.y() < client.top || p.y() >= client.bottom;
        if (!count) return MAKELONG(0, 1);
        const QRect vp = v->viewport()->rect();
        const QPoint at = v->viewport()->mapFrom(v, p);
        const QPoint inside(std::clamp(at.x(), 0, std::max(0, vp.width() - 1)), std::clamp(at.y(), 0, std::max(0, vp.height() - 1)));
        QModelIndex hit = v->indexAt(inside);
        int row = hit.isValid() ? hit.row() : (at.y() < 0 ? 0 : count - 1);
        if (!hit.isValid() && at.y() >= 0) {
            // Below the last entry shown: the last one above the point.
            for (int r = count - 1; r >= 0; --r)
                if (ItemRect(v, index(r)).top() <= p.y()) {
                    row = r;
                    break;
                }
        }
        return MAKELONG(static_cast<WORD>(row), outside ? 1 : 0);
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

namespace tvx_ui {

CComboWidget* ComboWidgetOf(HWND combo)
{
    CUiWnd* w = Find(combo);
    return w && w->kind == EKind::Combo ? dynamic_cast<CComboWidget*>(w->widget) : nullptr;
}

void RegisterComboListClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = ComboListProc;
    wc.lpszClassName = WC_COMBOLBOXW;
    RegisterClassExW(&wc);
}

void CComboWidget::MakeParts(DWORD style)
{
    if (m_list) return;
    if (QLineEdit* e = lineEdit()) {
        m_edit = MakePartWindow(e, WC_EDITW, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, m_hwnd, kEditId, m_hwnd);
        if (CUiWnd* w = Find(m_hwnd); w && m_edit) SetWindowTextW(m_edit, w->text.c_str());   // the box's first text
    }
    DWORD listStyle = WS_CHILD | WS_BORDER | WS_VSCROLL | LBS_NOTIFY;
    if (style & CBS_OWNERDRAWFIXED) listStyle |= LBS_OWNERDRAWFIXED;
    if (style & CBS_OWNERDRAWVARIABLE) listStyle |= LBS_OWNERDRAWVARIABLE;
    if (style & CBS_HASSTRINGS) listStyle |= LBS_HASSTRINGS;
    if (style & CBS_SORT) listStyle |= LBS_SORT;
    // A drop-down list is a child of the desktop, as the screen's edges
    // and not its dialog bound it; a simple box's is the box's own child.
    const bool simple = (style & 3) == CBS_SIMPLE;
    m_list = MakePartWindow(view(), WC_COMBOLBOXW, listStyle | (simple ? WS_VISIBLE : 0), simple ? m_hwnd : nullptr,
                            kListId, m_hwnd);
}

bool CComboWidget::Dropped() const { return view() && view()->isVisible(); }

int CComboWidget::Highlighted() const
{
    if (Dropped() && view()->currentIndex().isValid()) return view()->currentIndex().row();
    return currentIndex();
}

void CComboWidget::Highlight(int index)
{
    if (Dropped()) view()->setCurrentIndex(model()->index(index, modelColumn(), view()->rootIndex()));
}

void CComboWidget::Info(COMBOBOXINFO& info) const
{
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    auto rectOf = [&](QStyle::SubControl part) {
        const QRect r = style()->subControlRect(QStyle::CC_ComboBox, &opt, part, this);
        return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    };
    info.rcItem = rectOf(QStyle::SC_ComboBoxEditField);
    info.rcButton = rectOf(QStyle::SC_ComboBoxArrow);
    const bool simple = (StyleOf(m_hwnd) & 3) == CBS_SIMPLE;
    info.stateButton = simple ? STATE_SYSTEM_INVISIBLE : Dropped() ? STATE_SYSTEM_PRESSED : 0;
    info.hwndCombo = m_hwnd;
    info.hwndItem = m_edit;
    info.hwndList = m_list;
}

} // namespace tvx_ui

BOOL GetComboBoxInfo(HWND combo, COMBOBOXINFO* info)
{
    if (!info || info->cbSize != sizeof(COMBOBOXINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(info)) ? TRUE : FALSE;
}
