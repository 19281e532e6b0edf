// The caret of the GUI thread: one per thread, owned by a window, drawn
// inverted over that window's picture and blinking; it is no part of what
// the window's DCs draw.
#include <QTimer>

#include "UiWindow.h"
#include "platform/errors.h"

namespace tvx_ui {

namespace {

// Keeps one caret record and draws it as an inverted block over the window that owns it. The calls
// that show, hide or move the caret change the record and use RefreshCaret to request a repaint of
// its rectangle. PaintCaret draws only if the window is the owner, the hidden count is zero and
// the blink phase is on. Restart runs the blink timer only while the caret can be seen.
struct CCaret {
    HWND owner = nullptr;
    QRect rect;
    int hidden = 1;        // ShowCaret calls still needed before it shows
    bool phaseOn = true;   // the blink phase
    UINT blinkMs = 530;
    QTimer* timer = nullptr;
};

CCaret& Caret()
{
    static auto* c = new CCaret;   // GUI thread only
    return *c;
}

void RefreshCaret()
{
    CCaret& c = Caret();
    // Nothing is requested when there is no owner or its window can't be found.
    if (CUiWnd* w = Find(c.owner)) Refresh(*w, QRegion(c.rect));
}

// A move or a new visibility starts a blink period with the caret shown.
void Restart()
{
    CCaret& c = Caret();
    c.phaseOn = true;
    if (!c.timer) {
        c.timer = new QTimer;
        QObject::connect(c.timer, &QTimer::timeout, [] {
            Caret().phaseOn = !Caret().phaseOn;
            RefreshCaret();
        });
    }
    // An INFINITE blink time leaves the timer stopped with the phase on, so the caret shows
    // steadily.
    if (c.owner && c.hidden == 0 && c.blinkMs != INFINITE) c.timer->start(static_cast<int>(c.blinkMs));
    else c.timer->stop();
}

bool Owns(HWND hwnd)
{
    CCaret& c = Caret();
    // A null window stands for whichever window owns the caret.
    if (!IsGuiThread() || !c.owner || (hwnd && hwnd != c.owner)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

} // namespace

void PaintCaret(CUiWnd& w, QPainter& p)
{
    CCaret& c = Caret();
    if (c.owner != w.hwnd || c.hidden || !c.phaseOn) return;
    p.save();
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // White under exclusive-or inverts each colour channel: 0x30 becomes 0xCF.
    p.fillRect(c.rect, QColor(255, 255, 255));
    p.restore();
}

void CaretWindowGone(HWND hwnd)
{
    CCaret& c = Caret();
    if (c.owner != hwnd) return;
    c.owner = nullptr;
    if (c.timer) c.timer->stop();
}

void Refresh(CUiWnd& w, const QRegion& r)
{
    const QRegion area = r & QRegion(w.widget->rect());
    if (area.isEmpty()) return;
    w.refreshOnly += area;
    w.widget->update(area);
}

} // namespace tvx_ui

using namespace tvx_ui;

BOOL CreateCaret(HWND hwnd, HBITMAP, int width, int height)
{
    if (!Find(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    DestroyCaret();
    CCaret& c = Caret();
    c.owner = hwnd;
    // A width or height of 0 becomes 1, so the caret always has an area to paint.
    c.rect = QRect(0, 0, std::max(width, 1), std::max(height, 1));
    c.hidden = 1;
    Restart();
    return TRUE;
}

BOOL DestroyCaret()
{
    CCaret& c = Caret();
    if (!IsGuiThread() || !c.owner) return FALSE;
    // Has to come before the owner is cleared, because RefreshCaret finds the window through it.
    RefreshCaret();
    CaretWindowGone(c.owner);
    return TRUE;
}

BOOL ShowCaret(HWND hwnd)
{
    if (!Owns(hwnd)) return FALSE;
    CCaret& c = Caret();
    // Extra calls don't take the count below zero, so they can't cancel a later HideCaret.
    if (c.hidden == 0) return TRUE;
    if (--c.hidden == 0) {
        Restart();
        RefreshCaret();
    }
    return TRUE;
}

BOOL HideCaret(HWND hwnd)
{
    if (!Owns(hwnd)) return FALSE;
    CCaret& c = Caret();
    // Hides add up: two of them on a visible caret need two ShowCaret calls to bring it back.
    if (c.hidden++ == 0) {
        RefreshCaret();
        Restart();
    }
    return TRUE;
}

BOOL SetCaretPos(int x, int y)
{
    if (!Owns(nullptr)) return FALSE;
    CCaret& c = Caret();
    // The old rectangle is refreshed before the move and the new one after it; otherwise the old
    // image would stay on screen.
    RefreshCaret();
    c.rect.moveTo(x, y);
    Restart();
    RefreshCaret();
    return TRUE;
}

BOOL GetCaretPos(POINT* pt)
{
    if (!pt || !Owns(nullptr)) return FALSE;
    *pt = POINT{Caret().rect.x(), Caret().rect.y()};
    return TRUE;
}

UINT GetCaretBlinkTime() { return Caret().blinkMs; }

BOOL SetCaretBlinkTime(UINT ms)
{
    if (!IsGuiThread()) return FALSE;
    Caret().blinkMs = ms;
    // Applies the new interval to a caret that is already blinking.
    Restart();
    RefreshCaret();
    return TRUE;
}
