// The tool-list base and its drop-down lists under Xvfb: hot tracking and
// prompts, clicks and commands, keys, chains of lists opened and closed,
// placement at the screen's edges, and the modal popup's message loop.
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KitTestSupport.h"
#include "desktop/Drawing.h"
#include "platform/afxwin.h"
#include "platform/system.h"
#include "uikit/CVykToolBarButtonList.h"
#include "uikit/CVykWndToolListBase.h"
#include "uikit/VykThemeDef.h"

using namespace kittest;

namespace {

// What the frame of a bar gets: commands, prompts, popup updates.
class CTarget : public CWnd {
public:
    struct Got {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // Every recorded message goes here in order of arrival, whatever its kind. Tests clear it
    // before the step they check, so what it then holds came from that step.
    std::vector<Got> got;
    // Zero means that nothing gets disabled.
    UINT disableOnInit = 0;   // a command the popup update disables
    UINT wakeMessage = 0;
    int wakes = 0;
    std::function<void()> onWake;

    CTarget() { CreateEx(0, nullptr, u"target", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0); }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        // Messages recorded here stop here: the result is 0 and CWnd never sees them. An if rather
        // than a switch, because GetInitPopupMessage() is asked at run time.
        if (message == WM_COMMAND || message == WM_SYSCOMMAND || message == VTB_WM_SETMESSAGESTRING ||
            message == GetInitPopupMessage() || message == WM_KEYDOWN) {
            got.push_back({message, wParam, lParam});
            // lParam holds the address of the CVykWndToolListBase part of the popup, not of the
            // whole object, so the cast has to name exactly that type. The change is made while
            // the sender is still announcing the popup.
            if (message == GetInitPopupMessage() && disableOnInit)
                reinterpret_cast<CVykWndToolListBase*>(lParam)->EnableButton(disableOnInit, FALSE, FALSE);
            *result = 0;
            return TRUE;
        }
        // WM_NULL is message 0, so without the first test a target that has no wake message set
        // would count every WM_NULL as a wake-up.
        if (wakeMessage && message == wakeMessage) {
            ++wakes;
            // Calling an empty std::function throws, and a test may count wakes without setting a
            // handler.
            if (onWake) onWake();
            *result = 0;
            return TRUE;
        }
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
    // The wParams of one kind of message, oldest first: command ids for WM_COMMAND, prompt ids for
    // VTB_WM_SETMESSAGESTRING, the id of the opening button for the popup message.
    std::vector<WPARAM> Of(UINT message) const
    {
        std::vector<WPARAM> out;
        for (const Got& g : got)
            if (g.message == message) out.push_back(g.wParam);
        return out;
    }
};

// A plain window that shows a list through the base, its buttons placed
// by hand in a row of 60 x 24 cells.
class CHost : public CWnd, public CVykWndToolListBase {
public:
    // CWnd and the list base each have an m_hWnd of their own, and creating the window fills only
    // CWnd's. The base and its m_baseData get the handle by hand, and the target's handle is where
    // commands and prompts go.
    explicit CHost(HWND target, int x = 100, int y = 100) : CVykWndToolListBase(VTB_KIND_TOOL_BAR)
    {
        CreateEx(0, nullptr, u"host", WS_POPUP, RECT{x, y, x + 400, y + 30}, nullptr, 0);
        CVykWndToolListBase::m_hWnd = CWnd::m_hWnd;
        m_baseData.m_hWnd = CWnd::m_hWnd;
        m_baseData.m_hCmdTarget = target;
    }
    // Appends one button and gives it its place, as no layout pass runs here. The sub-list is
    // copied, so the caller keeps its own and may use it again.
    void Add(UINT id, const char16_t* text, UINT style = VTBS_PUSH | VTBS_TEXT, CVykToolButtonDataList* sub = nullptr)
    {
        tagTOOLBUTTON_DESC d;
        d.mask = VTBDM_ID | VTBDM_TEXT | VTBDM_STYLE | VTBDM_TIP_ID;
        d.id = id;
        d.text = text;
        // The prompt id follows from the command id: button 11 has prompt 1011, which the hover
        // test looks for.
        d.tipId = id + 1000;
        // All bits set, so the style is taken over whole, including a style of 0 for a separator.
        d.styleMask = ~0u;
        d.styleValue = style;
        const int at = AppendRecord(d, FALSE);
        CVykToolButtonData* b = m_list->GetAt(at);
        // The index decides the cell: index 0 spans x 0 to 59, index 1 spans 60 to 119, index 2
        // spans 120 to 179. The tests' mouse positions 20, 80 and 140 therefore mean the first,
        // second and third button.
        b->m_rect = {at * 60, 0, at * 60 + 59, 23};
        if (sub) b->SetSubList(sub, VTB_COPY_DEEP);
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        // Decoded for every message, but a position only for the mouse messages that use it below.
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        *result = 0;
        switch (message) {
        case WM_PAINT: OnPaint(); return TRUE;
        case WM_MOUSEMOVE: OnMouseMove(static_cast<UINT>(wParam), pt); return TRUE;
        case WM_LBUTTONDOWN: OnLButtonDown(static_cast<UINT>(wParam), pt); return TRUE;
        case WM_LBUTTONUP: OnLButtonUp(static_cast<UINT>(wParam), pt); return TRUE;
        case WM_MOUSELEAVE: OnMouseLeave(); return TRUE;
        case WM_COMMAND:
            // The request to close the open drop-down comes as a command with 1 in the low word
            // and the notify code in the high word. Every other command falls through to CWnd.
            if (LOWORD(wParam) == 1 && HIWORD(wParam) == VTB_NOTIFY_CLOSE) {
                CloseDropDown();
                return TRUE;
            }
            break;
        default: break;
        }
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
};

CVykToolButtonData Item(UINT id, const char16_t* text, UINT style = VTBS_PUSH | VTBS_TEXT)
{
    CVykToolButtonData b;
    b.m_id = id;
    b.SetText(text);
    b.m_style = style;
    return b;
}

// The sub-list is copied twice, first into the local record and then into the stored one. The
// local copy goes when the function returns, and the caller's list is never tied to the menu.
void AddItem(CVykToolButtonDataList& list, UINT id, const char16_t* text, UINT style = VTBS_PUSH | VTBS_TEXT,
             CVykToolButtonDataList* sub = nullptr)
{
    CVykToolButtonData b = Item(id, text, style);
    if (sub) b.SetSubList(sub, VTB_COPY_DEEP);
    list.Append(b, FALSE, VTB_COPY_DEEP);
}

// The pointer moved by the X server, as a user moves it.
void MoveMouse(HWND hwnd, int x, int y)
{
    RunTool("xdotool mousemove " + At(ScreenPoint(hwnd, x, y)));
    PumpUntil([] { return false; }, 0);
    // The pointer move comes back from the X server asynchronously. The wait gives the toolkit
    // time to receive it, and the pump afterwards delivers the messages it led to.
    QTest::qWait(50);
    PumpMessages();
}

// Takes a screen position and presses the real pointer button, so the X server decides which
// window is hit. That is what a click outside every list needs.
void XClick(POINT screen, int button = 1)
{
    RunTool("xdotool mousemove " + At(screen) + " click " + std::to_string(button));
    QTest::qWait(100);
    PumpMessages();
}

HWND PopupOf(const CVykWndToolListBase& list)
{
    return list.m_dropDown ? list.m_dropDown->GetSafeHwnd() : nullptr;
}

// Also answers for a handle whose window is already destroyed, so tests can keep a popup's handle
// and ask again after closing it.
bool IsOpen(HWND h) { return h && IsWindow(h) && IsWindowVisible(h); }

// A menu of three levels: File > Recent > Older > (301 Oldest).
struct CMenuTree {
    CVykToolButtonDataList file, recent, older;
    CMenuTree()
    {
        // Innermost list first: AddItem copies the sub-list as it is at that moment, so an item
        // added to a list after it was hung into its parent would not show up there.
        AddItem(older, 301, u"Oldest");
        AddItem(older, 302, u"Older still");
        AddItem(recent, 201, u"First");
        AddItem(recent, 202, u"Older", VTBS_PUSH | VTBS_TEXT, &older);
        AddItem(file, 101, u"Open");
        // Separators count as items. In this list Open is index 0, the separator 1, Recent 2 and
        // Split 3, and the tests below use these indexes.
        AddItem(file, 0, u"", 0);   // separator
        AddItem(file, 102, u"Recent", VTBS_PUSH | VTBS_TEXT, &recent);
        AddItem(file, 103, u"Split", VTBS_PUSH | VTBS_TEXT | VTBS_SPLIT, &recent);
    }
};

} // namespace

TEST(ToolList, PlacementAtTheEdges)
{
    // The expected places are worked out from the real work area, so the cases hold for any screen
    // large enough for them.
    RECT work{};
    const RECT probe{10, 10, 20, 20};
    ASSERT_TRUE(GetWorkAreaForRect(&probe, &work));
    // The popup is 100 x 100. With a work area ending at y = 768, the second anchor spans 738 to
    // 762: below it the popup would end at 862, so it goes above, 638 to 738. Only the side facing
    // the anchor flips; on the other axis the popup is shifted. An anchor whose top is at 728 has
    // its right-hand popup raised to 668, so that it ends at 768.
    struct Case {
        const char* what;
        RECT anchor;
        int direction;
        RECT want;
    } cases[] = {
        {"below", {100, 100, 160, 124}, VTB_POPUP_BELOW, {100, 124, 200, 224}},
        {"below, near the bottom: above", {100, work.bottom - 30, 160, work.bottom - 6}, VTB_POPUP_BELOW,
         {100, work.bottom - 130, 200, work.bottom - 30}},
        {"below, near the right: kept inside", {work.right - 40, 100, work.right, 124}, VTB_POPUP_BELOW,
         {work.right - 100, 124, work.right, 224}},
        {"right", {100, 100, 160, 124}, VTB_POPUP_RIGHT, {160, 100, 260, 200}},
        {"right, near the right edge: left", {work.right - 80, 100, work.right - 20, 124}, VTB_POPUP_RIGHT,
         {work.right - 180, 100, work.right - 80, 200}},
        {"right, near the bottom: raised", {100, work.bottom - 40, 160, work.bottom - 16}, VTB_POPUP_RIGHT,
         {160, work.bottom - 100, 260, work.bottom}},
    };
    for (const Case& c : cases) {
        // Only the size of this rectangle differs from the anchor's; PlacePopupRect moves it in
        // place.
        RECT r{c.anchor.left, c.anchor.top, c.anchor.left + 100, c.anchor.top + 100};
        PlacePopupRect(r, c.anchor, c.direction);
        EXPECT_EQ(r.left, c.want.left) << c.what;
        EXPECT_EQ(r.top, c.want.top) << c.what;
        EXPECT_EQ(r.right, c.want.right) << c.what;
        EXPECT_EQ(r.bottom, c.want.bottom) << c.what;
    }
}

TEST(ToolList, HoverPromptsClicksAndSmallMoves)
{
    CTarget target;
    CHost host(target);
    host.Add(11, u"One");
    host.Add(12, u"Two");
    host.Add(13, u"Inert", VTBS_PUSH | VTBS_TEXT | VTBS_INERT);
    ASSERT_TRUE(ShowAndWait(host));

    MoveMouse(host, 20, 10);
    // The hover may take a moment to arrive, so this waits for up to three seconds instead of
    // checking once.
    PumpUntil([&] { return host.m_hot == 0; }, 3);
    EXPECT_EQ(host.m_hot, 0);
    EXPECT_TRUE(host.GetList()->GetAt(0)->m_state & VTBST_HOT);
    // Exactly one prompt: further moves over the same button must not send it again.
    EXPECT_EQ(target.Of(VTB_WM_SETMESSAGESTRING), std::vector<WPARAM>{1011});

    // Two pixels are a trembling hand; three are a move.
    host.m_lastMouse = {80, 10};
    // x = 82 already lies in the second button, but both distances from 80, 10 are only 2, so the
    // first button stays hot.
    host.OnMouseMove(0, POINT{82, 12});
    EXPECT_EQ(host.m_hot, 0);
    // 83 is three from 80 but only one from 82. This passes only if the ignored move did not
    // become the new reference position.
    host.OnMouseMove(0, POINT{83, 12});
    EXPECT_EQ(host.m_hot, 1);
    // Two pixels each way from 83, 12, so ignored again. The jump to x = 20 that follows is a real
    // move.
    host.OnMouseMove(0, POINT{81, 14});
    host.OnMouseMove(0, POINT{20, 14});
    EXPECT_EQ(host.m_hot, 0);
    // An inert button takes no hover.
    host.OnMouseMove(0, POINT{140, 10});
    // The first button was hot until now, so entering an inert one has to clear the hover, not
    // merely leave it unchanged.
    EXPECT_EQ(host.m_hot, -1);

    target.got.clear();
    Click(host, 80, 10);
    EXPECT_EQ(target.Of(WM_COMMAND), std::vector<WPARAM>{12});
    EXPECT_EQ(host.m_pressed, -1);
    EXPECT_FALSE(host.GetList()->GetAt(1)->m_state & VTBST_PRESSED);

    // Released over another button: nothing.
    target.got.clear();
    Mouse(host, 20, 10, true);
    // The capture brings the release to the bar wherever the pointer is by then. It must be given
    // back afterwards, even though no command was sent.
    EXPECT_EQ(GetCapture(), host.GetSafeHwnd());
    Mouse(host, 80, 10, false);
    EXPECT_TRUE(target.Of(WM_COMMAND).empty());
    EXPECT_EQ(host.m_pressed, -1);
    EXPECT_FALSE(host.GetList()->GetAt(0)->m_state & VTBST_PRESSED);
    EXPECT_EQ(GetCapture(), nullptr);

    // Leaving the bar: the idle prompt.
    target.got.clear();
    host.OnMouseLeave();
    EXPECT_EQ(target.Of(VTB_WM_SETMESSAGESTRING), std::vector<WPARAM>{VTB_IDLE_PROMPT});
    EXPECT_EQ(host.m_hot, -1);

    // System commands above 0xEFFF when the bar asks for them.
    target.got.clear();
    host.m_sysCommand = 1;
    host.ExecuteCommand(0xF060);
    // The flag alone does not redirect a command: 12 is below the limit and still goes out as
    // WM_COMMAND.
    host.ExecuteCommand(12);
    EXPECT_EQ(target.Of(WM_SYSCOMMAND), std::vector<WPARAM>{0xF060});
    EXPECT_EQ(target.Of(WM_COMMAND), std::vector<WPARAM>{12});
}

TEST(ToolList, KeysMnemonicsAndDisabledLists)
{
    CTarget target;
    CHost host(target);
    host.Add(11, u"&File");
    host.Add(12, u"&edit");
    host.Add(0, u"", 0);
    host.Add(13, u"&View");
    ASSERT_TRUE(ShowAndWait(host));

    struct Case {
        UINT key;
        int hotBefore, hotAfter;
        bool handled;
    } steps[] = {
        {VK_RIGHT, -1, 0, true}, {VK_RIGHT, 0, 1, true}, {VK_RIGHT, 1, 3, true},   // the separator skipped
        {VK_RIGHT, 3, 0, true},                                                 // wrapped
        {VK_LEFT, 0, 3, true},   {VK_UP, 3, 3, false},                           // not this bar's key
    };
    // Each row sets its own starting button, so no row depends on the one before. Index 2 is the
    // separator, which is why Right from 1 reaches 3.
    for (const Case& c : steps) {
        host.SetHot(c.hotBefore, c.hotBefore >= 0, 0, 0);
        if (c.hotBefore < 0) host.SetHot(-1, false, 0, 0);
        EXPECT_EQ(host.OnKeyDown(c.key), c.handled) << c.key << " from " << c.hotBefore;
        EXPECT_EQ(host.m_hot, c.hotAfter) << c.key << " from " << c.hotBefore;
    }

    // "&File" by F and "&edit" by E, whatever the case of the text.
    target.got.clear();
    // A letter's virtual-key code is its capital, so 'E' has to match the small e of "&edit". 'Q'
    // belongs to no button and is reported as not handled.
    EXPECT_TRUE(host.OnKeyDown('F'));
    EXPECT_TRUE(host.OnKeyDown('E'));
    EXPECT_FALSE(host.OnKeyDown('Q'));
    EXPECT_EQ(target.Of(WM_COMMAND), (std::vector<WPARAM>{11, 12}));

    // Every button disabled: the walk ends after two wrap-arounds.
    for (UINT id : {11u, 12u, 13u}) host.EnableButton(id, FALSE, FALSE);
    host.SetHot(-1, false, 0, 0);
    EXPECT_TRUE(host.OnKeyDown(VK_RIGHT));
    // Which button the walk stops on is left open; what counts is that it ends and that a second
    // key press does not move it.
    const int reached = host.m_hot;
    EXPECT_GE(reached, 0);
    EXPECT_FALSE(host.OnKeyDown(VK_RIGHT)) << "it stays where the walk ended";
    EXPECT_EQ(host.m_hot, reached);
}

TEST(ToolList, ChainsOpenAndClose)
{
    CTarget target;
    CHost host(target);
    CMenuTree tree;
    host.Add(11, u"&File", VTBS_PUSH | VTBS_TEXT, &tree.file);
    host.Add(12, u"Other");
    ASSERT_TRUE(ShowAndWait(host));

    // A click opens the drop-down below its button, after telling the owner
    // with the list part, which the owner updates.
    target.disableOnInit = 101;
    Click(host, 20, 10);
    HWND first = PopupOf(host);
    ASSERT_TRUE(IsOpen(first));
    const auto inits = target.Of(GetInitPopupMessage());
    ASSERT_EQ(inits, std::vector<WPARAM>{11});
    // The popup message must be the last one recorded. The pointer is converted to the base first,
    // because the base part may lie at another address than the object itself.
    EXPECT_EQ(target.got.back().lParam, reinterpret_cast<LPARAM>(static_cast<CVykWndToolListBase*>(host.m_dropDown)));
    EXPECT_FALSE(host.m_dropDown->IsButtonEnabled(101));
    EXPECT_TRUE(target.Of(WM_COMMAND).empty());
    EXPECT_TRUE(host.GetList()->GetAt(0)->m_state & VTBST_DROPPED);
    RECT button{0, 0, 59, 23}, placed{};
    GetWindowRect(first, &placed);
    POINT origin = ScreenPoint(host, 0, 0);
    EXPECT_EQ(placed.left, origin.x + 1) << "inside the frame bands";
    // The button ends at y = 23, so the popup may start at 20 at the earliest, overlapping it by
    // three pixels.
    EXPECT_GT(placed.top, origin.y + button.bottom - 4);
    EXPECT_EQ(GetCapture(), first);
    EXPECT_EQ(PopupStackSize(), 1);

    // Items are as wide as the widest; the separator is t2 + 8 + b2 high.
    CVykToolButtonDataList* items = host.m_dropDown->GetList();
    int l2, t2, r2, b2;
    GetAppTheme()->GetFrameBandWidths(l2, t2, r2, b2);
    EXPECT_EQ(items->GetAt(1)->m_rect.bottom - items->GetAt(1)->m_rect.top, t2 + 8 + b2);
    // "Open" and "Recent" differ in length, so equal widths show that the widest item sets the
    // width for all.
    EXPECT_EQ(items->GetAt(0)->m_rect.right - items->GetAt(0)->m_rect.left,
              items->GetAt(2)->m_rect.right - items->GetAt(2)->m_rect.left);

    // The split item: its main part does nothing, its arrow opens.
    CVykToolBarButtonList* list1 = host.m_dropDown;
    const RECT split = items->GetAt(3)->m_rect;
    target.got.clear();
    // Eight pixels from the left is the main part of the split item, and four from the right,
    // further down, is its arrow.
    Click(first, split.left + 8, (split.top + split.bottom) / 2);
    EXPECT_TRUE(target.Of(WM_COMMAND).empty());
    EXPECT_TRUE(IsOpen(first));
    EXPECT_FALSE(IsOpen(PopupOf(*list1)));
    Click(first, split.right - 4, (split.top + split.bottom) / 2);
    EXPECT_TRUE(IsOpen(PopupOf(*list1)));
    EXPECT_TRUE(target.Of(WM_COMMAND).empty());

    // Three levels by hand; Left in the first does nothing, in the third
    // closes only the third; Escape closes one level at a time.
    list1->OpenDropDown(2);
    // The arrow click left the submenu of item 3 open. The stack size of 3 checked below shows
    // that opening item 2 replaced it instead of adding to it.
    CVykToolBarButtonList* list2 = list1->m_dropDown;
    list2->OpenDropDown(1);
    CVykToolBarButtonList* list3 = list2->m_dropDown;
    ASSERT_TRUE(IsOpen(list3->GetSafeHwnd()));
    EXPECT_EQ(PopupStackSize(), 3);
    RECT r2w{}, r3w{};
    GetWindowRect(list2->GetSafeHwnd(), &r2w);
    GetWindowRect(list3->GetSafeHwnd(), &r3w);
    // Neighbouring frames may overlap by up to eight pixels.
    EXPECT_GE(r3w.left, r2w.right - 8) << "a submenu opens on the right";
    EXPECT_EQ(GetCapture(), list3->GetSafeHwnd());

    EXPECT_FALSE(list1->OnKeyDown(VK_LEFT));
    EXPECT_TRUE(list3->OnKeyDown(VK_LEFT));
    // The list object is still used after its window has closed, so closing a level must not
    // delete the object at once.
    EXPECT_FALSE(IsOpen(list3->GetSafeHwnd()));
    EXPECT_TRUE(IsOpen(list2->GetSafeHwnd()));
    EXPECT_EQ(PopupStackSize(), 2);
    EXPECT_EQ(GetCapture(), list2->GetSafeHwnd()) << "the capture goes back";

    list2->OpenDropDown(1);
    // Fetched again, since opening may have made a new list object.
    list3 = list2->m_dropDown;
    ASSERT_TRUE(IsOpen(list3->GetSafeHwnd()));
    EXPECT_TRUE(list3->OnKeyDown(VK_ESCAPE));
    EXPECT_FALSE(IsOpen(list3->GetSafeHwnd()));
    EXPECT_TRUE(IsOpen(list2->GetSafeHwnd()));
    EXPECT_EQ(PopupStackSize(), 2);
    EXPECT_TRUE(list2->OnKeyDown(VK_ESCAPE));
    EXPECT_FALSE(IsOpen(list2->GetSafeHwnd()));
    EXPECT_TRUE(IsOpen(first));
    EXPECT_TRUE(list1->OnKeyDown(VK_ESCAPE));
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(PopupStackSize(), 0);
    EXPECT_EQ(host.m_openIndex, -1);
    EXPECT_FALSE(host.GetList()->GetAt(0)->m_state & VTBST_DROPPED);
    EXPECT_TRUE(target.Of(WM_COMMAND).empty());

    // A right click in the chain closes it with no command.
    target.disableOnInit = 0;
    // Nothing here enables 101 again, so the click on it further down also checks that disabling
    // it in the first popup did not last.
    Click(host, 20, 10);
    first = PopupOf(host);
    ASSERT_TRUE(IsOpen(first));
    // A copy of the rectangle, because it serves again for the next popup after this one and its
    // items are closed. Both show the same list and so have the same layout.
    const RECT open = host.m_dropDown->GetList()->GetAt(0)->m_rect;
    target.got.clear();
    Click(first, open.left + 10, open.top + 4, Qt::RightButton);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(PopupStackSize(), 0);
    EXPECT_TRUE(target.Of(WM_COMMAND).empty());

    // A click on an item sends its command and closes the chain; a click
    // outside every list closes it with none.
    Click(host, 20, 10);
    first = PopupOf(host);
    ASSERT_TRUE(IsOpen(first));
    target.got.clear();
    Click(first, open.left + 10, open.top + 4);
    EXPECT_EQ(target.Of(WM_COMMAND), std::vector<WPARAM>{101});
    EXPECT_FALSE(IsOpen(first));
    Click(host, 20, 10);
    first = PopupOf(host);
    ASSERT_TRUE(IsOpen(first));
    target.got.clear();
    // The host is 400 wide, so 500 from its left edge is clear of it, and y = 400 is well away
    // from the menu.
    XClick(POINT{ScreenPoint(host, 0, 0).x + 500, 400});
    EXPECT_FALSE(IsOpen(first));
    EXPECT_TRUE(target.Of(WM_COMMAND).empty());
}

TEST(ToolList, DropDownNearTheBottomOpensAbove)
{
    CTarget target;
    RECT work{};
    const RECT probe{10, 10, 20, 20};
    ASSERT_TRUE(GetWorkAreaForRect(&probe, &work));
    // The button ends 23 pixels down, which leaves 17 of the 40 below it: too little for a menu of
    // four items.
    CHost host(target, 200, work.bottom - 40);
    CMenuTree tree;
    host.Add(11, u"&File", VTBS_PUSH | VTBS_TEXT, &tree.file);
    ASSERT_TRUE(ShowAndWait(host));
    host.OpenDropDown(0);
    RECT placed{};
    GetWindowRect(PopupOf(host), &placed);
    // The popup may reach at most four pixels into the button.
    EXPECT_LE(placed.bottom, ScreenPoint(host, 0, 4).y);
    CloseAllPopups();
    EXPECT_FALSE(IsOpen(PopupOf(host)));
}

TEST(ToolList, ModalPopupKeepsTheProgramRunning)
{
    CTarget target;
    CMenuTree tree;
    CVykToolBarButtonList popup;
    popup.SetActiveList(&tree.file, VTB_COPY_TAKE);
    // Registration gives a number that belongs to this name. It would be 0 on failure, which the
    // target takes as no wake message.
    target.wakeMessage = RegisterWindowMessageW(u"WM_SYNC_NOTIFY");
    HWND shown = nullptr;
    // The worker's wake-up arrives while the popup is open; its handler
    // also checks that input for other windows is dropped, then closes it.
    target.onWake = [&] {
        shown = popup.GetSafeHwnd();
        // Order matters: posted messages are taken in turn, so the loop meets the X while the
        // popup is open. After the Escape it would no longer test the dropping of input.
        PostMessageW(target, WM_KEYDOWN, 'X', 0);
        PostMessageW(shown, WM_KEYDOWN, VK_ESCAPE, 0);
    };
    std::atomic<bool> posted{false};
    // Started before ShowAt, which blocks this thread until the popup closes. Posting only queues
    // the message, so onWake runs on the window's own thread and not on the worker.
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PostMessageW(target, target.wakeMessage, 0, 0);
        posted = true;
    });
    EXPECT_TRUE(popup.ShowAt(VTB_SHOW_MODAL, 300, 200, target));
    worker.join();
    EXPECT_TRUE(posted);
    EXPECT_EQ(target.wakes, 1) << "handled before ShowAt returned";
    EXPECT_TRUE(shown != nullptr);
    EXPECT_FALSE(popup.GetSafeHwnd()) << "closed when ShowAt returned";
    EXPECT_TRUE(target.Of(WM_KEYDOWN).empty()) << "input for other windows is dropped";
    EXPECT_EQ(popup.m_baseData.m_kind, VTB_KIND_POPUP);

    // A quit request met inside the loop is handed on to the outer loop.
    target.onWake = [&] { PostQuitMessage(3); };
    std::thread again([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PostMessageW(target, target.wakeMessage, 0, 0);
    });
    // Nothing posts an Escape this time; the quit request alone has to end the modal loop.
    EXPECT_TRUE(popup.ShowAt(VTB_SHOW_MODAL, 300, 200, target));
    again.join();
    MSG msg{};
    // Finding the request here, with its exit code 3, shows it was passed on. It also has to be
    // removed, or the ShowAt further down would meet it and end at once.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    // The quit may leave the window open, and the popup is shown once more below.
    if (popup.GetSafeHwnd()) popup.DestroyWindow();

    // Closed from a toolkit callback while the loop sleeps, with no message
    // after it (the popup's timers go with its window): ShowAt returns by
    // itself, not only when something else wakes the thread.
    const DWORD gui = GetCurrentThreadId();
    std::atomic<bool> returned{false}, nudged{false};
    QTimer close;
    close.setSingleShot(true);
    QObject::connect(&close, &QTimer::timeout, [&] {
        if (popup.GetSafeHwnd()) popup.DestroyWindow();
    });
    // Started beforehand, but it can fire only once the modal loop lets the toolkit handle its
    // events.
    close.start(300);
    std::thread watchdog([&] {
        // Waits up to 50 x 100 ms, five seconds, and stops early once ShowAt has returned.
        for (int i = 0; i < 50 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!returned) {
            nudged = true;
            // An empty message that only wakes the sleeping thread, so that a fault shows up as a
            // failed check and not as a test that hangs. The thread id was taken outside, as in
            // here it would be the watchdog's own.
            PostThreadMessageW(gui, WM_NULL, 0, 0);
        }
    });
    EXPECT_TRUE(popup.ShowAt(VTB_SHOW_MODAL, 300, 200, target));
    returned = true;
    // Joined before nudged is read, so the watchdog can no longer change it.
    watchdog.join();
    EXPECT_FALSE(nudged) << "the loop went on sleeping after its popup closed";
}
