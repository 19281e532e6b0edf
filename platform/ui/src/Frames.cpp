// The outer widget of top-level windows that have a menu bar: the
// toolkit's window holds the bar and the client area below it.
#include <QCloseEvent>
#include <QMenuBar>
#include <QResizeEvent>

#include "UiWindow.h"
#include "platform/errors.h"

namespace tvx_ui {

namespace {

class CFrameWidget : public QWidget {
public:
    explicit CFrameWidget(CUiWnd* w) : m_w(w) {}

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        CHandlerScope scope;
        // A size the user gave the window is news to its procedure; one
        // set through SetWindowPos has its own WM_SIZE.
        LayOutFrame(*m_w, e->spontaneous());
    }
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        CHandlerScope scope;
        SendMessageW(m_w->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

private:
    CUiWnd* m_w;
};

} // namespace

QWidget* EnsureFrame(CUiWnd& w)
{
    if (w.frame) return w.frame;
    QWidget* client = w.widget;
    auto* f = new CFrameWidget(&w);
    f->setProperty("tvx_hwnd", client->property("tvx_hwnd"));
    f->setFocusPolicy(Qt::NoFocus);
    f->setWindowFlags(client->windowFlags());
    f->setWindowTitle(client->windowTitle());
    f->setAttribute(Qt::WA_ShowWithoutActivating, client->testAttribute(Qt::WA_ShowWithoutActivating));
    const QRect geo = client->geometry();
    const bool visible = client->isVisible();
    client->setParent(f);
    client->move(0, 0);
    client->show();
    f->setGeometry(geo);
    w.frame = f;
    if (visible) f->show();
    return f;
}

void LayOutFrame(CUiWnd& w, bool notify)
{
    if (!w.frame) return;
    const QSize outer = w.frame->size();
    int top = 0;
    if (w.menuBar && w.menu) {
        const int h = w.menuBar->sizeHint().height();
        w.menuBar->setGeometry(0, 0, outer.width(), h);
        top = h;
    }
    const QRect client(0, top, outer.width(), std::max(0, outer.height() - top));
    if (client == w.widget->geometry()) return;
    const bool resized = client.size() != w.widget->size();
    w.widget->setGeometry(client);
    if (notify && resized)
        SendMessageW(w.hwnd, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(client.width()), static_cast<WORD>(client.height())));
}

void AttachMenuBar(CUiWnd& w, HMENU menu, bool notify)
{
    w.menu = menu;
    if (menu) {
        QWidget* frame = EnsureFrame(w);
        if (!w.menuBar) {
            auto* bar = new QMenuBar(frame);
            bar->setNativeMenuBar(false);
            w.menuBar = bar;
        }
        FillMenuBar(w.menuBar, menu, w.hwnd);
        w.menuBar->show();
    } else if (w.menuBar) {
        w.menuBar->hide();
    }
    LayOutFrame(w, notify);
}

bool OpenMenuBarItem(CUiWnd& w, int position)
{
    auto* bar = qobject_cast<QMenuBar*>(w.menuBar);
    if (!bar || !w.menu) return false;
    for (QAction* a : bar->actions()) {
        if (a->data().toInt() != position || !a->isEnabled()) continue;
        if (a->menu()) {
            bar->setActiveAction(a);
        } else {
            PostMessageW(w.hwnd, WM_COMMAND, GetMenuItemID(w.menu, position), 0);
        }
        return true;
    }
    return false;
}

} // namespace tvx_ui

using namespace tvx_ui;

BOOL SetMenu(HWND hwnd, HMENU menu)
{
    CUiWnd* w = Find(hwnd);
    if (!w) {
        SetLastError(IsWindow(hwnd) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (StyleOf(hwnd) & WS_CHILD) {
        SetLastError(ERROR_INVALID_PARAMETER);   // child windows have no menu bar
        return FALSE;
    }
    if (menu && !IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    AttachMenuBar(*w, menu, true);
    return TRUE;
}

HMENU GetMenu(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w ? w->menu : nullptr;
}

BOOL DrawMenuBar(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !w->menu || !w->menuBar) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!IsMenu(w->menu)) {
        w->menu = nullptr;   // destroyed under the window: the bar goes
        w->menuBar->hide();
        LayOutFrame(*w, true);
        return TRUE;
    }
    FillMenuBar(w->menuBar, w->menu, hwnd);
    LayOutFrame(*w, true);
    return TRUE;
}
