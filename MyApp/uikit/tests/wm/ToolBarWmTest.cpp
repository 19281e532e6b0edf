// A chain of the tool bar's drop-down lists under the window manager: a
// click into another program's window closes the whole chain and sends no
// command, since the lists hold the pointer themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "uikit/CVykToolBar.h"

using namespace kittest;

namespace {

// Records the commands that reach the frame, so the test can prove that closing the chain sent
// none.
class CFrame : public CFrameWnd {
public:
    std::vector<WPARAM> commands;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        // A zero high word keeps menu-style commands and drops control notifications with a
        // nonzero code: 0x000000C9 (id 201) is recorded, 0x000100C9 is not.
        if (message == WM_COMMAND && HIWORD(wParam) == 0) commands.push_back(wParam);
        return CFrameWnd::OnWndMsg(message, wParam, lParam, result);
    }
    // CFrameWnd deletes itself here, which would be fatal for a frame that lives on the test's
    // stack.
    void PostNcDestroy() override {}
};

void Item(CVykToolButtonDataList& list, UINT id, const char16_t* text, CVykToolButtonDataList* sub = nullptr)
{
    CVykToolButtonData b;
    b.m_id = id;
    b.SetText(text);
    b.m_style = VTBS_PUSH | VTBS_TEXT;
    if (sub) b.SetSubList(sub, VTB_COPY_DEEP);
    list.Append(b, FALSE, VTB_COPY_DEEP);
}

// A hidden window and a destroyed one both count as closed.
bool Open(HWND h) { return h && IsWindow(h) && IsWindowVisible(h); }

} // namespace

TEST(ToolBarWm, AClickIntoAnotherProgramClosesTheChain)
{
    TempDir dir;
    ChildProcess peer({TVX_UI_DRAG_PEER, "drag", "700", "500", "text/plain", "peer", dir.Join("p.txt")});
    std::string line;
    // Waits for the peer's "ready" line before any window of this test is made.
    ASSERT_TRUE(peer.ReadLine(line));
    ASSERT_EQ("ready", line);

    CFrame frame;
    frame.CreateEx(0, nullptr, u"frame", WS_OVERLAPPEDWINDOW, RECT{100, 100, 500, 400}, nullptr, 0);
    CVykToolBar bar;
    bar.Create(frame, RECT{0, 0, 400, 30}, u"bar", WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR);
    CVykToolButtonDataList inner, file;
    Item(inner, 301, u"Deep");
    Item(file, 201, u"Open");
    // inner already has its entry here, because the sub-list is attached with a deep copy.
    Item(file, 202, u"Recent", &inner);
    tagTOOLBUTTON_DESC d;
    d.mask = VTBDM_ID | VTBDM_TEXT | VTBDM_STYLE;
    d.id = 101;
    d.text = u"&File";
    d.styleMask = ~0u;
    d.styleValue = VTBS_PUSH | VTBS_TEXT;
    bar.AppendRecord(d, FALSE);
    bar.GetList()->GetAt(0)->SetSubList(&file, VTB_COPY_DEEP);
    frame.RecalcLayout();
    ASSERT_TRUE(ShowAndWait(frame));

    const RECT b = bar.GetList()->GetAt(0)->m_rect;
    RunTool("xdotool mousemove " + At(ScreenPoint(bar.GetSafeHwnd(), b.left + 8, b.top + 8)) + " click 1");
    // m_dropDown is tested first, as it may still be null while the click is being handled.
    ASSERT_TRUE(PumpUntil([&] { return bar.m_dropDown && Open(bar.m_dropDown->GetSafeHwnd()); }, 5));
    // Index 1 is "Recent", the entry with a sub-list; "Open" at 0 has none.
    bar.m_dropDown->OpenDropDown(1);
    // Plain handles let the later check run without going through m_dropDown.
    HWND first = bar.m_dropDown->GetSafeHwnd();
    HWND second = bar.m_dropDown->m_dropDown ? bar.m_dropDown->m_dropDown->GetSafeHwnd() : nullptr;
    ASSERT_TRUE(Open(second));
    EXPECT_EQ(PopupStackSize(), 2);

    // As a user would: a moment after the list came up.
    QTest::qWait(400);
    // The point lies outside the frame's requested rectangle, which ends at 500, 400.
    RunTool("xdotool mousemove 800 560 click 1");
    EXPECT_TRUE(PumpUntil([&] { return !Open(first) && !Open(second); }, 5));
    EXPECT_EQ(PopupStackSize(), 0);
    EXPECT_TRUE(frame.commands.empty());
    bar.DestroyWindow();
    frame.DestroyWindow();
}
