// Helpers of the desktop tests: the widget behind a window, scripts of
// steps run inside a dialog's own modal loop, screenshots.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "UiWindow.h"
#include "platform/commctrl.h"
#include "platform/wingdi.h"
#include "platform/system.h"
#include "platform/winuser.h"

namespace uitest {

inline QWidget* WidgetOf(HWND hwnd)
{
    tvx_ui::CUiWnd* w = tvx_ui::Find(hwnd);
    return w ? w->widget : nullptr;
}

// Steps of a test run one at a time from the dialog's own message loop.
// Each step is posted after everything the previous one queued (input it
// sent and the characters its keys become) has been handled. A step that
// returns false waits until something calls Resume.
struct CScript {
    std::vector<std::function<bool(HWND)>> steps;
    size_t next = 0;
    std::vector<UINT> messages;                       // what the dialog procedure saw, in order
    std::vector<std::pair<WORD, WORD>> commands;      // WM_COMMAND ids and codes
    std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM, bool&)> extra;   // further handling
};

constexpr UINT WM_STEP = WM_APP + 100;
constexpr UINT WM_STEP_HOP = WM_APP + 101;

inline void Resume(HWND dialog) { PostMessageW(dialog, WM_STEP_HOP, 0, 0); }

// The dialog procedure that runs a CScript passed as the init parameter;
// OK and Cancel end the dialog with their ids.
INT_PTR ScriptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The messages seen before a script was attached (the first ones).
std::vector<UINT>& EarlyMessages();

// Registers a test window class with only a procedure.
// A tree item of text after parent's last child.
inline HTREEITEM AddNode(HWND tree, HTREEITEM parent, const char16_t* text)
{
    TVINSERTSTRUCTW in{};
    in.hParent = parent;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT;
    in.item.pszText = const_cast<LPWSTR>(text);
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
}

inline bool RegisterTestClass(const WCHAR* name, WNDPROC proc)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc) != 0;
}

// WM_PAINT of a test window: its client area in the colour kept in its
// GWLP_USERDATA.
inline void PaintUserDataColour(HWND hwnd)
{
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    const HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
    FillRect(dc, &r, b);
    DeleteObject(b);
    EndPaint(hwnd, &ps);
}

// Dispatches what is queued and what that queues in turn: two rounds, each
// ended by a thread message `done` posted behind it.
inline void PumpTwoRounds(UINT done)
{
    for (int round = 0; round < 2; ++round) {
        PostThreadMessageW(GetCurrentThreadId(), done, 0, 0);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (!msg.hwnd && msg.message == done) break;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// The grey level of a pixel.
inline int Grey(QRgb c) { return (qRed(c) * 30 + qGreen(c) * 59 + qBlue(c) * 11) / 100; }

// A 60-character label three levels down a tree (Top, Middle, Deep), all
// of it expanded.
inline void AddDeepLabel(HWND tree)
{
    const std::u16string label = u"A label of sixty characters that ends in the letter Z: ....Z";
    HTREEITEM parent = TVI_ROOT, last = nullptr;
    for (const char16_t* text : {u"Top", u"Middle", u"Deep", label.c_str()}) {
        TVINSERTSTRUCTW in{};
        in.hParent = parent;
        in.hInsertAfter = TVI_LAST;
        in.item.mask = TVIF_TEXT;
        in.item.pszText = const_cast<LPWSTR>(text);
        last = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
        if (parent != TVI_ROOT) SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
        parent = last;
    }
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
}

// What AddDeepLabel's label shows: the tree's horizontal range covers its
// indent and DrawTextW width (in `range`, `needed`), and once scrolled to
// the end its last character has dark pixels (`dark`); false without it.
struct CDeepLabelShown {
    int range = 0, needed = 0, dark = 0;
};
inline bool DeepLabelShown(HWND tree, CDeepLabelShown& out)
{
    auto* t = qobject_cast<QTreeWidget*>(WidgetOf(tree));
    QCoreApplication::processEvents();
    QTreeWidgetItem* top = t ? t->topLevelItem(t->topLevelItemCount() - 1) : nullptr;
    QTreeWidgetItem* deep = top && top->childCount() && top->child(0)->childCount() && top->child(0)->child(0)->childCount()
                                ? top->child(0)->child(0)->child(0)
                                : nullptr;
    if (!deep) return false;
    const HDC dc = GetDC(tree);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(tree, WM_GETFONT, 0, 0)));
    RECT text{0, 0, 0, 0};
    DrawTextW(dc, deep->text(0).toStdU16String().c_str(), -1, &text, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(tree, dc);
    const int indent = 3 * t->indentation() + (t->rootIsDecorated() ? t->indentation() : 0);
    QScrollBar* h = t->horizontalScrollBar();
    out.range = h->maximum() + t->viewport()->width();
    out.needed = indent + (text.right - text.left);
    h->setValue(h->maximum());
    QCoreApplication::processEvents();
    const QImage shot = t->viewport()->grab().toImage();
    const QRect cell = t->visualRect(t->indexFromItem(deep));
    const QString shown = deep->text(0);
    const int lastChar = cell.left() + t->fontMetrics().horizontalAdvance(shown.left(shown.size() - 1)) + 2;
    out.dark = 0;
    for (int y = std::max(0, cell.top()); y <= cell.bottom() && y < shot.height(); ++y)
        for (int x = std::max(0, lastChar); x < std::min(shot.width(), cell.right() + 1); ++x)
            out.dark += Grey(shot.pixel(x, y)) < 128;
    return true;
}

// AE count of `compare -metric AE -fuzz <fuzz>` between two PNG files; -1
// when compare could not run.
long CompareImages(const std::string& a, const std::string& b, const std::string& fuzz);

} // namespace uitest
