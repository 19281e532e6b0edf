// Where dialogs and frames go and what sizes they allow: a modal dialog of
// the class library in the middle of its owner unless WM_INITDIALOG moved
// it, a frame that cannot be sized fixed at its size, and the limits a
// frame's WM_GETMINMAXINFO gives.
#include <QWidget>
#include <gtest/gtest.h>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/afxdlgs.h"
#include "platform/monitors.h"

using namespace uitest;

namespace {

struct CPlacedDialog : CDialog {
    CPlacedDialog(HWND owner, bool move) : CDialog(IDD_SETTINGS, owner), m_move(move) {}
    BOOL OnInitDialog() override
    {
        if (m_move) ::SetWindowPos(m_hWnd, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        PostMessageW(m_hWnd, WM_COMMAND, IDCANCEL, 0);
        return CDialog::OnInitDialog();
    }
    BOOL OnWndMsg(UINT message, WPARAM, LPARAM, LRESULT*) override
    {
        if (message == WM_COMMAND) ::GetWindowRect(m_hWnd, &placed);
        return FALSE;
    }
    bool m_move;
    RECT placed{};
};

QPoint Middle(const RECT& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

LRESULT LimitedFrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_GETMINMAXINFO) {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
        mmi->ptMinTrackSize = POINT{480, 360};
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

TEST(Placement, ModalDialogsGoToTheMiddleOfTheirOwner)
{
    const HWND owner = CreateWindowExW(0, u"STATIC", u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 700, 500,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner);
    RECT ownerRect{};
    GetWindowRect(owner, &ownerRect);
    CPlacedDialog centred(owner, false);
    EXPECT_EQ(IDCANCEL, centred.DoModal());
    EXPECT_NEAR(Middle(ownerRect).x(), Middle(centred.placed).x(), 2);
    EXPECT_NEAR(Middle(ownerRect).y(), Middle(centred.placed).y(), 2);
    CPlacedDialog moved(owner, true);
    EXPECT_EQ(IDCANCEL, moved.DoModal());
    EXPECT_EQ(30, moved.placed.left);
    EXPECT_EQ(40, moved.placed.top);
    // Without an owner: the middle of the work area.
    CPlacedDialog alone(nullptr, false);
    EXPECT_EQ(IDCANCEL, alone.DoModal());
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_NEAR(Middle(work).x(), Middle(alone.placed).x(), 2);
    EXPECT_NEAR(Middle(work).y(), Middle(alone.placed).y(), 2);
    DestroyWindow(owner);
}

TEST(Placement, FixedFramesAndSizeLimits)
{
    const HWND fixed = CreateWindowExW(0, u"STATIC", u"Fixed", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 50, 50, 320, 200,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(fixed);
    QWidget* top = WidgetOf(fixed)->window();
    EXPECT_EQ(top->minimumSize(), top->maximumSize());
    EXPECT_EQ(QSize(320, 200), top->minimumSize());
    SetWindowPos(fixed, nullptr, 0, 0, 400, 260, SWP_NOMOVE | SWP_NOZORDER);   // the program still sizes it
    EXPECT_EQ(QSize(400, 260), top->maximumSize());
    DestroyWindow(fixed);

    ASSERT_TRUE(RegisterTestClass(u"TvxLimitedFrame", LimitedFrameProc));
    const HWND frame = CreateWindowExW(0, u"TvxLimitedFrame", u"Limited", WS_OVERLAPPEDWINDOW, 50, 50, 600, 400, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_TRUE(frame);
    top = WidgetOf(frame)->window();
    EXPECT_EQ(QSize(480, 360), top->minimumSize());
    SetWindowPos(frame, nullptr, 0, 0, 300, 300, SWP_NOMOVE | SWP_NOZORDER);
    RECT r{};
    GetWindowRect(frame, &r);
    EXPECT_EQ(480, r.right - r.left);
    EXPECT_EQ(360, r.bottom - r.top);
    DestroyWindow(frame);
}

// A frame's placement read and given back: the normal rectangle and state,
// a maximised frame's normal rectangle kept, a rectangle on no screen
// brought onto one, SW_HIDE hiding it.
TEST(Placement, WindowPlacementReadsAndRestoresTheNormalRectangle)
{
    const HWND frame = CreateWindowExW(0, u"STATIC", u"Placed", WS_OVERLAPPEDWINDOW, 60, 70, 400, 300, nullptr, nullptr,
                                       nullptr, nullptr);
    ASSERT_TRUE(frame);
    ShowWindow(frame, SW_SHOW);
    WINDOWPLACEMENT p{};
    ASSERT_TRUE(GetWindowPlacement(frame, &p));
    EXPECT_EQ(sizeof p, p.length);
    EXPECT_EQ(static_cast<UINT>(SW_SHOWNORMAL), p.showCmd);
    EXPECT_EQ(400, p.rcNormalPosition.right - p.rcNormalPosition.left);
    EXPECT_EQ(300, p.rcNormalPosition.bottom - p.rcNormalPosition.top);

    WINDOWPLACEMENT moved = p;
    moved.rcNormalPosition = RECT{120, 90, 120 + 500, 90 + 350};
    ASSERT_TRUE(SetWindowPlacement(frame, &moved));
    RECT r{};
    GetWindowRect(frame, &r);
    EXPECT_EQ(120, r.left);
    EXPECT_EQ(500, r.right - r.left);
    EXPECT_EQ(350, r.bottom - r.top);

    // Off every screen: it comes onto the nearest one, its size kept.
    WINDOWPLACEMENT away = moved;
    away.rcNormalPosition = RECT{30000, 30000, 30500, 30350};
    ASSERT_TRUE(SetWindowPlacement(frame, &away));
    GetWindowRect(frame, &r);
    EXPECT_TRUE(MonitorFromRect(&r, MONITOR_DEFAULTTONULL)) << r.left << "," << r.top;
    EXPECT_EQ(500, r.right - r.left);

    WINDOWPLACEMENT hidden = moved;
    hidden.showCmd = SW_HIDE;
    ASSERT_TRUE(SetWindowPlacement(frame, &hidden));
    EXPECT_FALSE(IsWindowVisible(frame));
    EXPECT_FALSE(GetWindowPlacement(nullptr, &p));
    DestroyWindow(frame);
}
