// A frame of the layer with the kit's caption, its menu bar and its status
// bar, against its golden image (TVX_UPDATE_GOLDEN writes it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KitBars.h"
#include "KitTestSupport.h"
#include "ListTestSupport.h"
#include "ToolButtonTestSupport.h"
#include "platform/resources.h"
#include "uikit/CVykDrawCaption.h"
#include "uikit/CVykMenuBar.h"
#include "uikit/CVykStatusBar.h"

using namespace kittest;

namespace {

// Kept by the test: not deleted when its window goes.
class CKeptFrame : public CFrameWnd {
public:
    // CFrameWnd's own version ends in `delete this`. The frame here is a local variable, so that
    // would free stack memory once DestroyWindow runs.
    void PostNcDestroy() override {}
};

} // namespace

TEST(FrameBars, CaptionMenuAndStatusBarMatchTheirGoldenImage)
{
    tbtest::CTestModule module;
    ASSERT_TRUE(module.module);
    // Set back to null at the end, while `module` still exists, so that the handle does not stay
    // set for the tests that follow.
    AfxSetResourceHandle(module.module);
    CKeptFrame frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, u"Three bars", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{60, 60, 460, 280},
                               nullptr, 0));
    CVykDrawCaption caption;
    ASSERT_EQ(caption.Attach(frame.GetSafeHwnd()), 1);
    RECT client{};
    GetClientRect(frame.GetSafeHwnd(), &client);
    CVykMenuBar menu;
    ASSERT_TRUE(menu.Create(frame, RECT{0, 0, client.right, 24}, u"menu", WS_CHILD | WS_VISIBLE | CBRS_TOP,
                            AFX_IDW_TOOLBAR));
    menu.LoadMenuResource(module.module, MAKEINTRESOURCEW(600));
    ASSERT_EQ(menu.GetList()->GetCount(), 3);
    CVykStatusBar status;
    ASSERT_TRUE(MakeStatusBar(status, frame.GetSafeHwnd(), 120, u"pane"));
    status.SetMessageText(u"Ready");
    frame.RecalcLayout();
    ASSERT_TRUE(ShowAndWait(frame.GetSafeHwnd()));
    listtest::Pump(400);
    // RDW_FRAME takes in the non-client area with the caption, RDW_ALLCHILDREN the bars. No flag
    // asks for painting at once, so the pump that follows has to run before the screenshot.
    RedrawWindow(frame.GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN);
    listtest::Pump(200);

    RECT wr{};
    GetWindowRect(frame.GetSafeHwnd(), &wr);
    const QImage shot = Screenshot().copy(wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
    KeepShot(shot, "frame-bars.png");
    const std::string golden = std::string(TVX_SOURCE_DIR) + "/MyApp/uikit/tests/golden/frame-bars.png";
    // Written before the comparison, so an updating run compares the picture with itself.
    if (std::getenv("TVX_UPDATE_GOLDEN")) ASSERT_TRUE(shot.save(QString::fromStdString(golden)));
    TempDir dir;
    const std::string taken = dir.Path() + "/frame-bars.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(taken)));
    std::string out;
    const int rc = RunTool("compare -metric AE -fuzz 10% '" + golden + "' '" + taken + "' null: 2>&1", &out);
    // ImageMagick's compare exits with 1 when the images differ and 2 on an error. The pixel limit
    // alone would let an error through, as atol turns text without a leading number into 0.
    EXPECT_TRUE(rc == 0 || rc == 1) << out;
    EXPECT_LE(std::atol(out.c_str()), 200) << out;

    // The bars go first, and the caption is detached while the frame's window still exists.
    status.DestroyWindow();
    menu.DestroyWindow();
    caption.Detach();
    frame.DestroyWindow();
    AfxSetResourceHandle(nullptr);
}
