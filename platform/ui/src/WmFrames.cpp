// The window manager's frame around top-level windows. Programs place and
// size a window by its frame, so the layer asks the manager what frame a
// window of each kind gets (_NET_REQUEST_FRAME_EXTENTS on a probe window
// that is never shown) before the first such window is placed.
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

#include "UiWindow.h"

namespace tvx_ui {

namespace {

// The toolkit's own connection to the display; none off X11.
xcb_connection_t* Display()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name), nullptr),
        &std::free);
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The 32-bit values of a property; empty when the window has none.
std::vector<uint32_t> Cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr), &std::free);
    if (!r || r->format != 32 || r->type != type) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

// A manager runs and answers frame requests (asked once: it is there
// before the program starts, or not at all).
bool ManagerGivesFrames(xcb_connection_t* c, xcb_window_t root)
{
    static const bool gives = [c, root] {
        if (Cardinals(c, root, Atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty()) return false;
        const std::vector<uint32_t> supported = Cardinals(c, root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
        const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
        return std::find(supported.begin(), supported.end(), request) != supported.end();
    }();
    return gives;
}

// A manager may report a new window at its frame's first place (the
// screen's corner), then move the frame there without the notice that
// says so: the toolkit would keep the corner. Once a window is first
// exposed (its frame mapped where it stays), its place is read from the
// server and the toolkit's corrected.
class CPlacementCheck : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (!o->isWindowType()) return false;
        auto* window = static_cast<QWindow*>(o);
        if (e->type() == QEvent::Hide) window->setProperty(kChecked, QVariant());
        else if (e->type() == QEvent::Expose && window->isExposed() && !window->property(kChecked).isValid()) {
            window->setProperty(kChecked, true);
            Check(*window);
        }
        return false;
    }

private:
    static constexpr const char* kChecked = "tvx_placement_checked";
    static void Check(QWindow& window)
    {
        // Tool tips and menus are placed by the program alone.
        if (window.parent() || (window.flags() & (Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint)) ||
            window.type() == Qt::ToolTip || window.type() == Qt::Popup || window.devicePixelRatio() != 1.0)
            return;
        xcb_connection_t* c = Display();
        const xcb_screen_t* screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
        if (!screen) return;
        const auto id = static_cast<xcb_window_t>(window.winId());
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> r(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, screen->root, 0, 0), nullptr), &std::free);
        if (!r) return;
        const QPoint shift = QPoint(r->dst_x, r->dst_y) - window.geometry().topLeft();
        if (shift.isNull()) return;
        if (QWidget* top = QWidget::find(window.winId()))
            top->move(top->pos() + shift);   // where it is: the manager leaves it there
    }
};

} // namespace

void FlushDisplay()
{
    if (xcb_connection_t* c = Display()) xcb_flush(c);
}

void InstallPlacementCheck()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) qGuiApp->installEventFilter(new CPlacementCheck);
}

QMargins WmFrameOf(Qt::WindowFlags flags, bool fixed)
{
    if (flags & Qt::FramelessWindowHint) return {};
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    xcb_connection_t* c = Display();
    if (!c) return {};
    static std::map<std::pair<int, bool>, QMargins> known;
    const std::pair<int, bool> key(static_cast<int>(flags.toInt()), fixed);
    if (auto it = known.find(key); it != known.end()) return it->second;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen || !ManagerGivesFrames(c, screen->root)) return known[key] = QMargins();
    // A probe of the same kind and size rule, made but never shown.
    QWidget probe;
    probe.setWindowFlags(flags);
    if (fixed) probe.setFixedSize(200, 100);
    else probe.resize(200, 100);
    const auto window = static_cast<xcb_window_t>(probe.winId());
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = window;
    ask.type = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    // A manager now and then loses a request (one that has just started
    // does), so it is asked again while it stays silent; with no answer at
    // all the frame is not known and the next window asks again, rather
    // than taking none for good.
    const auto start = std::chrono::steady_clock::now();
    auto asked = start - std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        if (std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(500)) {
            xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&ask));
            xcb_flush(c);
            asked = std::chrono::steady_clock::now();
        }
        const std::vector<uint32_t> v = Cardinals(c, window, extents, XCB_ATOM_CARDINAL);
        if (v.size() == 4)   // left, right, top, bottom
            return known[key] =
                       QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

} // namespace tvx_ui
