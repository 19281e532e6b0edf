// The outer widget of top-level windows that have a menu bar or a
// non-client area of their own: the toolkit's window holds the bar, the
// non-client picture and the client area.
#include <QCloseEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QAbstractScrollArea>
#include <QResizeEvent>
#include <QWindow>

#include "UiWindow.h"
#include "platform/errors.h"

namespace tvx_ui {

namespace {

class CFrameWidget : public QWidget {
public:
    explicit CFrameWidget(CUiWnd* w) : m_w(w)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        CHandlerScope scope;
        // A size the user gave the window is news to its procedure; one
        // set through SetWindowPos has its own WM_SIZE.
        LayOutFrame(*m_w, e->spontaneous());
    }
    void paintEvent(QPaintEvent* e) override
    {
        if (!m_w->layerNc) return;
        CHandlerScope scope;
        const HWND hwnd = m_w->hwnd;
        if (!m_w->ncPainting) {
            m_w->ncPainting = true;
            SendMessageW(hwnd, WM_NCPAINT, 1, 0);
            if (!Find(hwnd)) return;
            m_w->ncPainting = false;
        }
        QPainter p(this);
        p.drawImage(e->rect().topLeft(), NcBacking(*m_w), e->rect());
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
    const bool child = !client->isWindow();
    auto* f = new CFrameWidget(&w);
    f->setProperty("tvx_hwnd", client->property("tvx_hwnd"));
    f->setFocusPolicy(Qt::NoFocus);
    const QRect geo = client->geometry();
    bool visible = client->isVisible();
    if (child) {
        // In the client's place among its siblings.
        f->setParent(client->parentWidget());
        f->stackUnder(client);
        visible = !client->isHidden();
    } else {
        f->setWindowFlags(client->windowFlags());
        f->setWindowTitle(client->windowTitle());
        f->setAttribute(Qt::WA_ShowWithoutActivating, client->testAttribute(Qt::WA_ShowWithoutActivating));
    }
    client->setParent(f);
    client->move(0, 0);
    client->show();
    f->setGeometry(geo);
    w.frame = f;
    if (visible) f->show();
    return f;
}

void DropFrame(CUiWnd& w)
{
    if (!w.frame) return;
    QWidget* client = w.widget;
    QWidget* f = w.frame;
    const QRect geo = f->geometry();
    const bool visible = f->isVisible();
    client->setParent(nullptr);
    client->setGeometry(geo);
    client->setVisible(visible);
    w.frame = nullptr;
    w.menuBar = nullptr;   // a child of the frame
    w.menu = nullptr;
    w.layerNc = false;
    w.ncBacking = QImage();
    f->hide();
    f->deleteLater();
}

static int MenuBarHeight(CUiWnd& w) { return w.menuBar && w.menu ? w.menuBar->sizeHint().height() : 0; }

// The client area the layer gives a window of this size itself: below the
// menu bar, beside the standard bars.
static QRect PlainClient(CUiWnd& w, QSize outer)
{
    const int bar = MenuBarHeight(w);
    QRect client(0, bar, outer.width(), std::max(0, outer.height() - bar));
    if (HasLayerBars(w)) {
        const DWORD style = StyleOf(w.hwnd);
        if (style & WS_VSCROLL) client.setWidth(std::max(0, client.width() - GetSystemMetrics(SM_CXVSCROLL)));
        if (style & WS_HSCROLL) client.setHeight(std::max(0, client.height() - GetSystemMetrics(SM_CYHSCROLL)));
    }
    return client;
}

// The client rectangle the procedure gives for a window rectangle, in
// window coordinates.
static QRect AskClientRect(CUiWnd& w, const QRect& window)
{
    NCCALCSIZE_PARAMS p{};
    const RECT r{window.left(), window.top(), window.left() + window.width(), window.top() + window.height()};
    p.rgrc[0] = p.rgrc[1] = p.rgrc[2] = r;
    WINDOWPOS pos{w.hwnd, nullptr, r.left, r.top, window.width(), window.height(), 0};
    p.lppos = &pos;
    SendMessageW(w.hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
    const RECT& c = p.rgrc[0];
    return QRect(c.left - r.left, c.top - r.top, std::max(0, static_cast<int>(c.right - c.left)),
                 std::max(0, static_cast<int>(c.bottom - c.top)))
        .intersected(QRect(QPoint(0, 0), window.size()));
}

void LayOutFrame(CUiWnd& w, bool notify)
{
    if (!w.frame) return;
    const QSize outer = w.frame->size();
    const int bar = MenuBarHeight(w);
    QRect client = PlainClient(w, outer);
    if (w.layerNc) client = AskClientRect(w, w.frame->geometry());
    if (bar) w.menuBar->setGeometry(client.left(), std::max(0, client.top() - bar), client.width(), bar);
    PlaceLayerBars(w, client);
    if (w.layerNc) w.frame->update();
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

void UpdateNonClient(CUiWnd& w)
{
    const bool child = StyleOf(w.hwnd) & WS_CHILD;
    if (!child && w.kind != EKind::Generic && w.kind != EKind::Dialog) return;
    const QRect window = WindowRectOf(w);
    const QRect plain = PlainClient(w, window.size());
    const QRect asked = AskClientRect(w, window);
    if (!w.layerNc && asked == plain) {
        // The layer's own bars need the frame, the manager's stays.
        if (HasLayerBars(w) || w.frame) {
            EnsureFrame(w);
            LayOutFrame(w, true);
        }
        return;
    }
    if (!w.layerNc) {
        QWidget* f = EnsureFrame(w);
        if (!child) {
            const bool visible = f->isVisible();
            // The manager's frame gives way to the procedure's, in the same place.
            const QRect geo = WindowRectOf(w);
            w.wmFrame = QMargins();
            f->setWindowFlags(f->windowFlags() | Qt::FramelessWindowHint);
            f->setGeometry(geo);
            if (visible) f->show();
        }
        w.layerNc = true;
        // A control whose procedure keeps the non-client area draws its
        // bars there itself: the toolkit's go (their values stay).
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w.widget)) {
            area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
    }
    LayOutFrame(w, true);
}

QImage& NcBacking(CUiWnd& w)
{
    const QSize size = TopWidget(w)->size().expandedTo(QSize(1, 1));
    if (w.ncBacking.size() != size) {
        QImage img(size, QImage::Format_RGB32);
        img.fill(QColor(255, 255, 255));
        if (!w.ncBacking.isNull()) QPainter(&img).drawImage(0, 0, w.ncBacking);
        w.ncBacking = img;
    }
    return w.ncBacking;
}

namespace {

// A move or size by the pointer that the layer does itself.
struct CDrag {
    HWND hwnd = nullptr;
    LRESULT hit = 0;
    QPoint start;
    QRect geometry;
};
CDrag g_drag;   // GUI thread only

} // namespace

void BeginDrag(HWND hwnd, LRESULT hit, QPoint global)
{
    CUiWnd* w = Find(GetAncestor(hwnd, GA_ROOT));
    if (!w) return;
    QWidget* top = TopWidget(*w);
    if (QWindow* win = top->windowHandle()) {
        static const Qt::Edges kEdges[] = {Qt::LeftEdge, Qt::RightEdge, Qt::TopEdge, Qt::TopEdge | Qt::LeftEdge,
                                           Qt::TopEdge | Qt::RightEdge, Qt::BottomEdge, Qt::BottomEdge | Qt::LeftEdge,
                                           Qt::BottomEdge | Qt::RightEdge};
        if (hit == HTCAPTION && win->startSystemMove()) return;
        if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT && win->startSystemResize(kEdges[hit - HTLEFT])) return;
    }
    // No window manager to ask (or it declined): the layer follows the
    // pointer itself until the button is released.
    g_drag = CDrag{w->hwnd, hit, global, top->geometry()};
    top->grabMouse();
}

bool DragInput(QEvent* e)
{
    if (!g_drag.hwnd) return false;
    if (e->type() != QEvent::MouseMove && e->type() != QEvent::MouseButtonRelease) return false;
    CUiWnd* w = Find(g_drag.hwnd);
    if (!w) {
        g_drag = CDrag{};
        return false;
    }
    const QPoint d = static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - g_drag.start;
    QRect g = g_drag.geometry;
    const LRESULT hit = g_drag.hit;
    if (hit == HTCAPTION) {
        g.translate(d);
    } else {
        if (hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT) g.setLeft(std::min(g.left() + d.x(), g.right() - 1));
        if (hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT) g.setRight(std::max(g.right() + d.x(), g.left() + 1));
        if (hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT) g.setTop(std::min(g.top() + d.y(), g.bottom() - 1));
        if (hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT) g.setBottom(std::max(g.bottom() + d.y(), g.top() + 1));
    }
    const HWND hwnd = g_drag.hwnd;
    if (e->type() == QEvent::MouseButtonRelease) {
        TopWidget(*w)->releaseMouse();
        g_drag = CDrag{};
    }
    CHandlerScope scope;
    SetWindowPos(hwnd, nullptr, g.x(), g.y(), g.width(), g.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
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

HDC GetWindowDC(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return MakeWindowDC(*w, nullptr, w->layerNc);
}

BOOL IsZoomed(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w && TopWidget(*w)->isMaximized();
}

BOOL IsIconic(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w && TopWidget(*w)->isMinimized();
}
