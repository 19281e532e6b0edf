// Window shapes and looks: regions from rounded rectangles and polygons,
// window regions as the widgets' masks (the X server's shape, so clicks
// outside go to the window below), layered windows' opacity as the
// desktop's window opacity, window DCs clipped by a region, locked
// updates, the bell and the pointer.
#include <QApplication>
#include <QCursor>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/wingdi.h"

using namespace tvx_ui;

namespace {

HRGN RegionHandle(const QRegion& r)
{
    HRGN h = CreateRectRgn(0, 0, 0, 0);
    if (h) SetRegion(h, r);
    return h;
}

// The offset of a window's widget inside its window rectangle.
QPoint WidgetOffset(CUiWnd& w) { return QPoint(w.wmFrame.left(), w.wmFrame.top()); }

void ApplyShape(CUiWnd& w)
{
    QWidget* top = TopWidget(w);
    if (!w.hasShape) {
        top->clearMask();
        return;
    }
    const QRegion mask = w.shape.translated(-WidgetOffset(w));
    // An empty mask would mean none to the toolkit: a window of an empty
    // region shows nothing.
    top->setMask(mask.isEmpty() ? QRegion(-1, -1, 1, 1) : mask);
}

void ApplyOpacity(CUiWnd& w)
{
    const bool layered = (GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
    const qreal opacity = layered && w.hasAlpha ? w.alpha / 255.0 : 1.0;
    QWidget* top = TopWidget(w);
    if (qFuzzyCompare(top->windowOpacity(), opacity)) return;
    top->setWindowOpacity(opacity);
    FlushDisplay();   // on the screen at once, as a fade that sleeps between its steps expects
}

HWND g_locked = nullptr;
// The built-in controls of the locked tree whose updates the lock turned
// off (the toolkit draws them); a control already off (WM_SETREDRAW) stays
// as it is.
std::vector<QPointer<QWidget>> g_frozen;

void FreezeControls(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    if (!w) return;
    if (!PaintsItself(w->kind)) {
        if (w->widget->updatesEnabled()) {
            w->widget->setUpdatesEnabled(false);
            g_frozen.emplace_back(w->widget);
        }
        return;
    }
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (StyleOf(c) & WS_CHILD) FreezeControls(c);
}

// Unlocking: what each window of the tree was owed while locked is
// painted, later, as any invalid area.
void UpdateHeld(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    if (!w) return;
    if (PaintsItself(w->kind) && !w->invalid.isEmpty()) w->widget->update(w->invalid);
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (StyleOf(c) & WS_CHILD) UpdateHeld(c);
}

} // namespace

namespace tvx_ui {

void StyleChanged(HWND hwnd, int index, LONG_PTR before, LONG_PTR after)
{
    CUiWnd* w = Find(hwnd);
    if (!w || index != GWL_EXSTYLE || !((before ^ after) & WS_EX_LAYERED)) return;
    if (!(after & WS_EX_LAYERED)) w->hasAlpha = false;   // layered again later starts afresh
    ApplyOpacity(*w);
}

bool InShape(HWND hwnd, QPoint windowPoint)
{
    CUiWnd* w = Find(hwnd);
    return !w || !w->hasShape || w->shape.contains(windowPoint);
}

bool PaintHeld(HWND hwnd)
{
    return g_locked && hwnd && (hwnd == g_locked || IsChild(g_locked, hwnd));
}

} // namespace tvx_ui

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height)
{
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    QPainterPath path;
    path.addRoundedRect(QRectF(left, top, right - left, bottom - top), std::abs(width) / 2.0, std::abs(height) / 2.0);
    return RegionHandle(QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill));
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode)
{
    if (!points || count < 0 || (fillMode != ALTERNATE && fillMode != WINDING)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
    return RegionHandle(count < 3 ? QRegion() : QRegion(poly, fillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill));
}

BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush)
{
    QRegion r;
    if (!RegionOf(region, r)) return FALSE;
    for (const QRect& q : r) {
        const RECT rc{q.left(), q.top(), q.left() + q.width(), q.top() + q.height()};
        if (!FillRect(dc, &rc, brush)) return FALSE;
    }
    return TRUE;
}

BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height)
{
    QRegion r;
    if (!RegionOf(region, r) || width < 0 || height < 0) return FALSE;
    QRegion inner = r;
    for (int dx = 1; dx <= width; ++dx) inner &= r.translated(dx, 0) & r.translated(-dx, 0);
    for (int dy = 1; dy <= height; ++dy) inner &= r.translated(0, dy) & r.translated(0, -dy);
    const HRGN edge = RegionHandle(r - inner);
    const BOOL ok = FillRgn(dc, edge, brush);
    DeleteObject(edge);
    return ok;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL)
{
    CUiWnd* w = Find(hwnd);
    QRegion r;
    if (!w || (region && !RegionOf(region, r))) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    w->hasShape = region != nullptr;
    w->shape = r;
    if (region) DeleteObject(region);   // the layer's from now on
    ApplyShape(*w);
    return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !w->hasShape || !SetRegion(region, w->shape)) return RGN_ERROR;
    return w->shape.isEmpty() ? NULLREGION : w->shape.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags)
{
    CUiWnd* w = Find(hwnd);
    if (!w || (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) || !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) {
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (flags & LWA_COLORKEY) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    w->hasAlpha = (flags & LWA_ALPHA) != 0;
    w->alpha = alpha;
    ApplyOpacity(*w);
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags)
{
    CUiWnd* w = Find(hwnd);
    if (!w || !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) || !w->hasAlpha) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (key) *key = 0;
    if (alpha) *alpha = w->alpha;
    if (flags) *flags = LWA_ALPHA;
    return TRUE;
}

HDC GetDCEx(HWND hwnd, HRGN region, DWORD flags)
{
    CUiWnd* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const bool whole = (flags & DCX_WINDOW) != 0;
    QRegion clip;
    bool clipped = false;
    if ((flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN)) && region && RegionOf(region, clip)) {
        // Screen coordinates to the DC's own: the window's or the client
        // area's top left is 0, 0.
        RECT wr{0, 0, 0, 0};
        POINT origin{0, 0};
        if (whole) {
            GetWindowRect(hwnd, &wr);
            origin = POINT{wr.left, wr.top};
        } else {
            ClientToScreen(hwnd, &origin);
        }
        clip.translate(-origin.x, -origin.y);
        if (flags & DCX_EXCLUDERGN) {
            RECT all{0, 0, 0, 0};
            if (whole) all = RECT{0, 0, wr.right - wr.left, wr.bottom - wr.top};
            else GetClientRect(hwnd, &all);
            clip = QRegion(0, 0, all.right, all.bottom) - clip;
        }
        clipped = true;
        DeleteObject(region);
    }
    if (whole) {
        const HDC dc = GetWindowDC(hwnd);
        if (dc && clipped) {
            const HRGN r = RegionHandle(clip);
            SelectClipRgn(dc, r);
            DeleteObject(r);
        }
        return dc;
    }
    return MakeWindowDC(*w, clipped ? &clip : nullptr);
}

BOOL LockWindowUpdate(HWND hwnd)
{
    if (!hwnd) {
        const HWND was = std::exchange(g_locked, nullptr);
        for (const QPointer<QWidget>& c : std::exchange(g_frozen, {}))
            if (c) c->setUpdatesEnabled(true);
        if (was) UpdateHeld(was);
        return TRUE;
    }
    CUiWnd* w = Find(hwnd);
    if (!w || (g_locked && Find(g_locked))) {
        SetLastError(w ? ERROR_SCREEN_ALREADY_LOCKED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The windows that paint themselves keep the toolkit's updates (an
    // update turned off and on again can be lost there); their WM_PAINT is
    // held back instead (PaintHeld).
    g_locked = hwnd;
    FreezeControls(hwnd);
    return TRUE;
}

BOOL MessageBeep(UINT)
{
    QApplication::beep();
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    QCursor::setPos(x, y);
    return TRUE;
}
