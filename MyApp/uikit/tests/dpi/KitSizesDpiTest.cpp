// At a font DPI of 144 or 192 (scale factor 1) the kit's strip and bar
// heights follow the window's DPI: the tab strip and the status bar's panes
// hold their font's text with the theme's margins.
#include <gtest/gtest.h>

#include <cstdlib>

#include "11-uikit.h"
#include "platform/afxwin.h"
#include "platform/resources.h"
#include "KitBars.h"
#include "TemplateLint.h"
#include "uikit/CVykMenuBar.h"
#include "uikit/CVykStatusBar.h"
#include "uikit/DataEditor.h"
#include "uikit/EditField.h"
#include "uikit/CVykToolButtonData.h"
#include "uikit/CVykToolBarButtonList.h"
#include "uikit/DwmLoader.h"
#include "uikit/VykTabControl.h"
#include "uikit/WndDisplayColor.h"
#include "uikit/WndSliderRange.h"

namespace {

// Every scaled expectation below is MulDiv(size at 96 dpi, kDpi, 96), so a size of 24 becomes 36
// at 144 and 48 at 192.
const int kDpi = std::atoi(TVX_UI_TEST_DPI);

// CFrameWnd's own PostNcDestroy deletes the object. The tests keep their frame on the stack, so
// the empty override leaves its lifetime to the scope.
class CKeptFrame : public CFrameWnd {
public:
    void PostNcDestroy() override {}
};

// The yardstick for the height checks: it builds the menu font for kDpi itself instead of asking
// the control under test, so a control that kept a 96-dpi font cannot lower its own bar. tmHeight
// is ascent plus descent, without external leading.
int MenuFontHeight(HWND hwnd)
{
    HFONT font = CreateMenuFont(kDpi, 0);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The font has to leave the DC before DeleteObject, as a GDI object must not be deleted while
    // it is selected.
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    DeleteObject(font);
    return tm.tmHeight;
}

} // namespace

TEST(KitSizes, TabStripAndStatusPanesHoldTheirTextAtTheWindowsDpi)
{
    CKeptFrame frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, u"sizes", WS_OVERLAPPEDWINDOW, RECT{40, 40, 640, 440}, nullptr, 0));
    CVykTabControl tabs;
    ASSERT_TRUE(tabs.Create(&frame, RECT{0, 0, 600, 300}, u"", WS_CHILD | WS_VISIBLE, 5));
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<LPWSTR>(u"Task List");
    tabs.InsertItem(0, &item);
    CVykStatusBar status;
    ASSERT_TRUE(kittest::MakeStatusBar(status, frame.GetSafeHwnd(), 180, u"Ready"));
    // The heights are read only after the layout pass, once both children exist.
    frame.RecalcLayout();

    const int text = MenuFontHeight(tabs.GetSafeHwnd());
    // MulDiv rounds to nearest: 13 gives 20 at 144 (from 19.5) and 26 at 192. A smaller text
    // height would make the text + 4 checks below too easy to pass.
    EXPECT_GE(text, MulDiv(13, kDpi, 96));   // the font is the DPI's
    // The strip: the text and the theme's margins (its 96-dpi 24 scaled).
    EXPECT_GE(tabs.GetTabHeight(), text + 4);
    EXPECT_GE(tabs.GetTabHeight(), MulDiv(24, kDpi, 96));
    RECT tab{};
    ASSERT_TRUE(tabs.GetItemRect(0, &tab));
    EXPECT_GE(tab.bottom - tab.top, text + 4);
    // The panes of the status bar, the grip too.
    CVykToolButtonDataList* panes = status.GetList();
    // Stops here if panes are missing, since the loop would otherwise pass without checking
    // anything.
    ASSERT_GE(panes->GetCount(), 2);
    for (int i = 0; i < panes->GetCount(); ++i) {
        const RECT r = panes->GetAt(i)->m_rect;
        EXPECT_GE(r.bottom - r.top, MulDiv(16, kDpi, 96)) << "pane " << i;
    }
    RECT bar{};
    GetWindowRect(status.GetSafeHwnd(), &bar);
    EXPECT_GE(bar.bottom - bar.top, text + 4);
    // Children go before the frame, because destroying a parent window destroys its child windows
    // too.
    status.DestroyWindow();
    tabs.DestroyWindow();
    frame.DestroyWindow();
}

TEST(KitSizes, ColourEditorRowsHoldTheirLinesWithoutOverlapping)
{
    for (BOOL taskList : {TRUE, FALSE}) {
        SCOPED_TRACE(taskList ? "task list" : "file list");
        CWnd parent;
        ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 790, 520}, nullptr, 0));
        CWndDisplayColor editor(taskList);
        ASSERT_TRUE(editor.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{0, 0, 750, 480}, &parent, 1));
        const int text = MenuFontHeight(editor.GetSafeHwnd());
        const std::vector<tagPREVIEW_ROW>& rows = editor.Rows();
        ASSERT_GE(rows.size(), 3u);
        for (size_t i = 0; i < rows.size(); ++i) {
            const RECT& r = rows[i].rect;
            // The last row has no successor to compare with. Equal edges pass, as a RECT's bottom
            // lies just outside it.
            if (i + 1 < rows.size()) EXPECT_LE(r.bottom, rows[i + 1].rect.top) << "row " << i;
            // A task row has three lines, a file row one; each holds a line of text.
            const int lines = taskList && i > 0 ? 3 : 1;
            // Row 0 counts as one line in both modes. The division rounds down, so a three-line
            // row needs three full lines: at 144 with text up to 30 pixels high, at least 90
            // pixels.
            EXPECT_GE((r.bottom - r.top) / lines, std::max(text, MulDiv(20, kDpi, 96))) << "row " << i;
            for (const tagPREVIEW_CELL& c : rows[i].cells) {
                EXPECT_GE(c.rect.top, r.top) << "row " << i;
                EXPECT_LE(c.rect.bottom, r.bottom) << "row " << i;
            }
        }
        editor.DestroyWindow();
        parent.DestroyWindow();
    }
}

TEST(KitSizes, FieldEditorCheckAndRadioGlyphsTakeTheWindowsDpi)
{
    CDataEditor ed;
    ed.SetFormat(u"%1K%%2T%");
    ASSERT_EQ(2, ed.GetFieldCount());
    for (int i = 0; i < 2; ++i) {
        // Both fields are dereferenced unchecked, which the count assertion above allows.
        const CEditField& f = *ed.GetField(i);
        // The glyph and its gap before the text: 22 pixels at 96 dpi.
        EXPECT_EQ(MulDiv(22, kDpi, 96), f.TextStart() - f.m_left - f.m_marginLeft) << i;
    }
}

TEST(KitSizes, RangeSliderThumbsTakeTheWindowsDpi)
{
    // Loaded only to read its width; bm keeps the numbers after the bitmap is deleted.
    HBITMAP strip = LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDB_SLIDER_THUMBS));
    ASSERT_TRUE(strip);
    BITMAP bm{};
    GetObjectW(strip, sizeof bm, &bm);
    DeleteObject(strip);
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 640, 160}, nullptr, 0));
    CWndSliderRange slider;
    ASSERT_TRUE(slider.Create(WS_EX_TRANSPARENT, WS_CHILD | WS_VISIBLE, RECT{0, 0, 600, 120}, &parent, 15347, TRUE,
                              IDB_SLIDER_THUMBS));
    // One picture of the strip of six, at the DPI.
    EXPECT_EQ(MulDiv(bm.bmWidth / 6, kDpi, 96), slider.ThumbWidth());
    slider.DestroyWindow();
    parent.DestroyWindow();
}

TEST(KitSizes, AFrameOfTheKitsBarsAndStripHasNoOverlappingWindows)
{
    CKeptFrame frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, u"kit frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{40, 40, 840, 640}, nullptr, 0));
    RECT client{};
    GetClientRect(frame.GetSafeHwnd(), &client);
    CVykMenuBar menu;
    ASSERT_TRUE(menu.Create(frame, RECT{0, 0, client.right, 24}, u"menu", WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR));
    kittest::AddTextButtons(menu, {{101, u"&File"}, {102, u"&Edit"}, {103, u"&View"}});
    CVykStatusBar status;
    ASSERT_TRUE(kittest::MakeStatusBar(status, frame.GetSafeHwnd(), 180, u"Ready"));
    // The task tabs are the frame's client pane.
    CVykTabControl tabs;
    // The 100 by 100 rectangle is provisional: RecalcLayout gives the pane with this id the area
    // the bars leave.
    ASSERT_TRUE(tabs.Create(&frame, RECT{0, 0, 100, 100}, u"", WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST));
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    for (const char16_t* t : {u"Task List", u"Running", u"写真のバックアップ"}) {
        item.pszText = const_cast<LPWSTR>(t);
        tabs.InsertItem(tabs.GetItemCount(), &item);
    }
    frame.RecalcLayout();
    // Comparing with an empty list makes a failure print the overlaps found.
    EXPECT_EQ(std::vector<std::string>{}, lint::Overlaps(frame.GetSafeHwnd(), "kit frame, "));
    RECT strip{}, bar{};
    GetWindowRect(tabs.GetSafeHwnd(), &strip);
    GetWindowRect(status.GetSafeHwnd(), &bar);
    // Both rectangles are in screen coordinates, so they compare directly; touching is allowed.
    EXPECT_LE(strip.bottom, bar.top);
    // In the frame too the strip and the bar hold their text with the margins.
    const int text = MenuFontHeight(tabs.GetSafeHwnd());
    EXPECT_GE(tabs.GetTabHeight(), text + 4);
    EXPECT_GE(bar.bottom - bar.top, text + 4);
    RECT menuBar{};
    GetWindowRect(menu.GetSafeHwnd(), &menuBar);
    // The menu bar is held to the bare text height, without the 4 pixels asked of the strip and
    // the status bar.
    EXPECT_GE(menuBar.bottom - menuBar.top, text);
    tabs.DestroyWindow();
    status.DestroyWindow();
    menu.DestroyWindow();
    frame.DestroyWindow();
}
