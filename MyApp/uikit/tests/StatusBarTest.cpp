// The status bar in a frame of the layer: panes from indicators, the
// message pane inserted once, progress panes drawn by the layer's progress
// control and back to the idle text, one size grip kept at the end (its
// drag under the window manager is in the wm tests).
#include <gtest/gtest.h>

#include <string>

#include "KitTestSupport.h"
#include "platform/afxcmn.h"
#include "platform/resources.h"
#include "uikit/CVykStatusBar.h"

using namespace kittest;

namespace {

// Kept by the fixture: not deleted when its window goes.
class CKeptFrame : public CFrameWnd {
public:
    void PostNcDestroy() override {}
};

constexpr int kWidth = 400, kHeight = 200, kBar = 24;

struct CStatusFixture {
    CKeptFrame frame;
    CVykStatusBar bar;
    CStatusFixture()
    {
        frame.CreateEx(0, nullptr, u"status frame", WS_POPUP | WS_VISIBLE, RECT{80, 80, 80 + kWidth, 80 + kHeight},
                       nullptr, 0);
        bar.SetBarStyle(CBRS_ALIGN_BOTTOM | CBRS_SIZE_DYNAMIC);   // as the main frame sets it
        bar.Create(frame, RECT{0, kHeight - kBar, kWidth, kHeight}, u"status",
                   WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR);
    }
    ~CStatusFixture()
    {
        bar.DestroyWindow();
        frame.DestroyWindow();
    }
    UINT IdAt(int i) { return bar.GetList()->GetAt(i)->m_id; }
    std::u16string TextAt(int i)
    {
        LPCWSTR t = bar.GetList()->GetAt(i)->GetText();
        return t ? t : u"";
    }
};

} // namespace

TEST(StatusBar, PanesMessageAndGrip)
{
    CStatusFixture f;
    ASSERT_TRUE(f.bar.GetSafeHwnd());
    // The first message inserts pane 1 and lays the bar out; the second
    // only changes its text.
    f.bar.SetMessageText(u"Ready");
    ASSERT_EQ(f.bar.GetList()->GetCount(), 1);
    EXPECT_EQ(f.IdAt(0), VSB_ID_MESSAGE);
    const RECT laidOut = f.bar.GetList()->GetAt(0)->m_rect;
    EXPECT_GT(laidOut.right - laidOut.left, 0);
    f.bar.SetMessageText(u"Copying");
    EXPECT_EQ(f.bar.GetList()->GetCount(), 1);
    EXPECT_TRUE(f.TextAt(0) == u"Copying");

    CVykStatusBar other;
    const UINT ids[] = {1, 0, 0, 5, 5};
    EXPECT_EQ(other.SetIndicators(ids, 5), 1);
    ASSERT_EQ(other.GetList()->GetCount(), 4);
    EXPECT_EQ(other.GetList()->GetAt(0)->m_id, 1u);
    EXPECT_EQ(other.GetList()->GetAt(1)->m_id, 0u);
    EXPECT_EQ(other.GetList()->GetAt(2)->m_id, 0u);
    EXPECT_EQ(other.GetList()->GetAt(3)->m_id, 5u);
    EXPECT_EQ(other.GetList()->GetAt(0)->m_style & 0x205F, 0x2044u);
    EXPECT_EQ(other.GetList()->GetAt(3)->m_style & 0x5F, 0x44u);

    // Two grips asked for: one, at the end.
    const UINT more[] = {7};
    EXPECT_EQ(other.AddSizeGrip(), 4);
    other.SetIndicators(more, 1);
    EXPECT_EQ(other.AddSizeGrip(), 5);
    EXPECT_EQ(other.GetList()->GetCount(), 6);
    EXPECT_EQ(other.GetList()->GetAt(5)->m_id, VSB_ID_SIZE_GRIP);
    EXPECT_EQ(other.SetPaneText(9, u"x", TRUE), 0);
}

TEST(StatusBar, ProgressPaneAndIdleText)
{
    CStatusFixture f;
    const UINT ids[] = {1, 5};
    f.bar.SetIndicators(ids, 2);
    f.bar.SetPaneWidth(1, 200);
    f.bar.SetPaneText(1, u"pane", TRUE);
    f.frame.RecalcLayout();   // the owner's layout after the widths
    ASSERT_TRUE(ShowAndWait(f.frame.GetSafeHwnd()));
    f.bar.SetPaneProgress(1, 5000);
    CVykToolButtonData* pane = f.bar.GetList()->GetAt(1);
    ASSERT_TRUE(pane->m_childWnd);
    EXPECT_TRUE(IsWindowVisible(pane->m_childWnd));
    EXPECT_EQ(SendMessageW(pane->m_childWnd, PBM_GETPOS, 0, 0), 5000);
    PumpUntil([] { return false; }, 1);
    RECT r{};
    GetWindowRect(pane->m_childWnd, &r);
    const QImage shot = Screenshot();
    KeepShot(shot, "status-progress.png");
    const int y = (r.top + r.bottom) / 2, w = r.right - r.left;
    EXPECT_GE(w, 150);   // the pane's width
    const QRgb quarter = shot.pixel(r.left + w / 4, y), threeQuarters = shot.pixel(r.left + 3 * w / 4, y);
    EXPECT_NE(quarter, threeQuarters);   // half filled
    f.bar.SetPaneProgress(1, 10000);
    PumpUntil([] { return false; }, 1);
    EXPECT_EQ(Screenshot().pixel(r.left + 3 * w / 4, y), quarter);

    f.bar.SetPaneProgress(1, -1);
    EXPECT_FALSE(IsWindowVisible(pane->m_childWnd));
    EXPECT_TRUE(f.TextAt(1) == u"For Help, press F1");
}
