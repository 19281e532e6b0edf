// Files dropped on a window that accepts them, or on one of its children,
// and the child under the drop point.
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/shellapi.h"
#include "platform/system.h"

using namespace uitest;

namespace {

struct CDropped {
    HWND hwnd;
    std::vector<std::u16string> paths;
    POINT point;
    BOOL inClient;
};
std::vector<CDropped> g_dropped;
constexpr UINT WM_DONE = WM_APP + 90;

LRESULT DropProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DROPFILES) {
        const auto drop = reinterpret_cast<HDROP>(wParam);
        CDropped d{hwnd, {}, {}, FALSE};
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            std::u16string path(DragQueryFileW(drop, i, nullptr, 0), u'\0');
            DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
            d.paths.push_back(path);
        }
        d.inClient = DragQueryPoint(drop, &d.point);
        DragFinish(drop);
        g_dropped.push_back(d);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

const WCHAR* DropClass()
{
    static const bool registered = RegisterTestClass(u"TvxUiDropTest", DropProc);
    EXPECT_TRUE(registered);
    return u"TvxUiDropTest";
}

void Pump() { PumpTwoRounds(WM_DONE); }

// What the file manager does: enter, move, drop at a point of a widget.
bool Drop(QWidget* on, QPoint at, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    return drop.isAccepted();
}

} // namespace

TEST(DropFiles, TheAcceptingWindowGetsThePathsAndThePoint)
{
    g_dropped.clear();
    const HWND top = CreateWindowExW(0, DropClass(), u"Drop", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 30, 30, 300, 200, nullptr,
                                     nullptr, nullptr, nullptr);
    const HWND child = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE, 20, 30, 120, 24, top,
                                       reinterpret_cast<HMENU>(static_cast<uintptr_t>(11602)), nullptr, nullptr);
    const HWND group = CreateWindowExW(0, WC_BUTTONW, u"Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 10, 200, 100, top,
                                       nullptr, nullptr, nullptr);
    ASSERT_TRUE(top && child && group);
    const QList<QUrl> files = {QUrl::fromLocalFile(QStringLiteral("/tmp/a b/Grüße.txt")), QUrl::fromLocalFile(QStringLiteral("/srv/share"))};

    // Not accepted yet: the drop is refused.
    EXPECT_FALSE(Drop(WidgetOf(top), QPoint(5, 5), files));
    DragAcceptFiles(top, TRUE);
    EXPECT_TRUE(GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_TRUE(Drop(WidgetOf(top), QPoint(250, 150), files));
    // On the edit, which does not accept files: its parent gets them, the
    // point in the parent's client area.
    EXPECT_TRUE(Drop(WidgetOf(child), QPoint(5, 6), files));
    // Only other kinds of links: nothing.
    EXPECT_FALSE(Drop(WidgetOf(top), QPoint(5, 5), {QUrl(QStringLiteral("https://example.org/x"))}));
    Pump();
    ASSERT_EQ(2u, g_dropped.size());
    for (const CDropped& d : g_dropped) {
        EXPECT_EQ(top, d.hwnd);
        EXPECT_EQ((std::vector<std::u16string>{u"/tmp/a b/Grüße.txt", u"/srv/share"}), d.paths);
        EXPECT_TRUE(d.inClient);
    }
    EXPECT_EQ(250, g_dropped[0].point.x);
    EXPECT_EQ(150, g_dropped[0].point.y);
    EXPECT_EQ(25, g_dropped[1].point.x);
    EXPECT_EQ(36, g_dropped[1].point.y);

    // The child under the point: the edit over the group box; the group
    // box only where nothing else is; the window itself elsewhere.
    EXPECT_EQ(child, RealChildWindowFromPoint(top, g_dropped[1].point));
    EXPECT_EQ(group, RealChildWindowFromPoint(top, POINT{15, 80}));
    EXPECT_EQ(top, RealChildWindowFromPoint(top, POINT{250, 150}));
    EXPECT_EQ(nullptr, RealChildWindowFromPoint(top, POINT{-1, 5}));
    EXPECT_EQ(group, ChildWindowFromPoint(top, POINT{15, 80}));
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(group, RealChildWindowFromPoint(top, POINT{25, 36}));

    // A finished drop is no drop any more.
    EXPECT_EQ(0u, DragQueryFileW(reinterpret_cast<HDROP>(top), 0xFFFFFFFF, nullptr, 0));
    DragAcceptFiles(top, FALSE);
    EXPECT_FALSE(Drop(WidgetOf(top), QPoint(5, 5), files));
    DestroyWindow(top);
}
