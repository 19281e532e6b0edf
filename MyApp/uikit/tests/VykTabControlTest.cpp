// The tab strip: tab widths and heights, the current tab kept through
// inserts and deletes, the notifications of presses from the screen, the
// scroll arrows, and a look at the painted strip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "uikit/VykTabControl.h"
#include "uikit/VykThemeDef.h"

using namespace kittest;

namespace {

class CParent : public CWnd {
public:
    std::vector<UINT> codes;
    LRESULT selChangingAnswer = 0;
    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT* result) override
    {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (hdr->idFrom != 5) return FALSE;
        codes.push_back(hdr->code);
        *result = hdr->code == TCN_SELCHANGING ? selChangingAnswer : 0;
        return TRUE;
    }
};

class CTabs : public CVykTabControl {
public:
    using CVykTabControl::HeightsOf;
    RECT Arrow(int which) const { return ArrowRect(which); }
};

std::string Text(const RECT& r)
{
    return std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom);
}

int Insert(CVykTabControl& tabs, int at, const char16_t* text, int image = -1, LPARAM param = 0)
{
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_PARAM;
    item.pszText = const_cast<LPWSTR>(text);
    item.iImage = image;
    item.lParam = param;
    return tabs.InsertItem(at, &item);
}

LPARAM Param(const CVykTabControl& tabs, int index)
{
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    return tabs.GetItem(index, &item) ? item.lParam : -1;
}

int Width(const CVykTabControl& tabs, int index)
{
    RECT r{};
    tabs.GetItemRect(index, &r);
    return r.right - r.left;
}

int TextWidth(CVykTabControl& tabs, const char16_t* text)
{
    const HDC dc = GetDC(tabs.m_hWnd);
    const HGDIOBJ old = SelectObject(dc, tabs.GetFont(FALSE));
    SIZE size{};
    GetTextExtentPoint32W(dc, text, static_cast<int>(std::char_traits<char16_t>::length(text)), &size);
    SelectObject(dc, old);
    ReleaseDC(tabs.m_hWnd, dc);
    return size.cx;
}

struct TabControl : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 440, 240}, nullptr, 0));
        ASSERT_TRUE(tabs.Create(&parent, RECT{0, 0, 400, 200}, u"", WS_CHILD | WS_VISIBLE, 5));
    }
    CParent parent;
    CTabs tabs;
};

} // namespace

TEST_F(TabControl, TabWidthsAndHeights)
{
    EXPECT_EQ(u"_VYK_TAB_CONTROL_", std::u16string(kVykTabControlClass));
    struct Case {
        const char16_t* text;
        int image;
        int extra;   // beyond the text's width
    } cases[] = {{u"", -1, 16 - 0}, {u"Go", -1, 16}, {u"Go", 3, 16 + 19}, {u"Offsite copies", -1, 16}, {u"", 0, 12 + 19}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, Insert(tabs, 0, c.text, c.image));
        const int text = *c.text ? TextWidth(tabs, c.text) : 0;
        EXPECT_EQ(text + c.extra, Width(tabs, 0)) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        tabs.DeleteItem(0);
    }
    // Tabs sit side by side from the inner inset, the strip's height tall.
    Insert(tabs, -1, u"One");
    Insert(tabs, -1, u"Two");
    RECT a{}, b{};
    tabs.GetItemRect(0, &a);
    tabs.GetItemRect(1, &b);
    EXPECT_EQ(1, a.left);
    EXPECT_EQ(a.right, b.left);
    EXPECT_EQ(24, a.bottom - a.top);
    RECT body{10, 40, 110, 90};
    tabs.AdjustRect(TRUE, &body);
    EXPECT_EQ("8, 14, 112, 92", Text(body));
    tabs.AdjustRect(FALSE, &body);
    EXPECT_EQ("10, 40, 110, 90", Text(body));

    // A font's heights: text height tmHeight + both leadings + 2, tab height 2 more.
    struct Metrics {
        int height, internal, external, text, tab;
    } table[] = {{15, 3, 0, 20, 22}, {13, 2, 0, 17, 19}, {16, 5, 1, 24, 26}};
    for (const Metrics& m : table) {
        TEXTMETRICW tm{};
        tm.tmHeight = m.height;
        tm.tmInternalLeading = m.internal;
        tm.tmExternalLeading = m.external;
        int text = 0, tab = 0;
        CTabs::HeightsOf(tm, text, tab);
        EXPECT_EQ(m.text, text) << m.height;
        EXPECT_EQ(m.tab, tab) << m.height;
    }
    // SetFont takes a real font's metrics so.
    for (int height : {-12, 15}) {
        LOGFONTW lf{};
        lf.lfHeight = height;
        const HFONT font = CreateFontIndirectW(&lf);
        const HDC dc = GetDC(nullptr);
        const HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        ASSERT_TRUE(tabs.SetFont(font, FALSE));
        DeleteObject(font);   // the control keeps its own copy
        int text = 0, tab = 0;
        CTabs::HeightsOf(tm, text, tab);
        EXPECT_EQ(text, tabs.GetTextHeight());
        EXPECT_EQ(tab, tabs.GetTabHeight());
        // The next layout takes the new tab height.
        Insert(tabs, 0, u"x");
        RECT r{};
        tabs.GetItemRect(0, &r);
        EXPECT_EQ(tab, r.bottom - r.top);
        tabs.DeleteItem(0);
    }
    EXPECT_FALSE(tabs.SetFont(nullptr, FALSE));
}

TEST_F(TabControl, TheCurrentTabStaysCurrentThroughInsertsAndDeletes)
{
    EXPECT_EQ(-1, tabs.GetCurSel());
    ASSERT_EQ(0, Insert(tabs, 5, u"first", -1, 100));
    EXPECT_EQ(0, tabs.GetCurSel());   // the first tab becomes current
    struct Case {
        const char* what;
        char op;     // i(nsert), d(elete)
        int at;
        int current;   // the index after, -1 none
        LPARAM tab;    // the current tab's parameter
    } cases[] = {
        {"insert before the current one", 'i', 0, 1, 100},
        {"insert after it", 'i', 5, 1, 100},
        {"insert right at it", 'i', 1, 2, 100},
        {"delete an earlier tab", 'd', 0, 1, 100},
        {"delete a later tab", 'd', 2, 1, 100},
        {"delete the current tab", 'd', 1, -1, -1},
        {"insert with none current: the new tab", 'i', 0, 0, 203},
    };
    LPARAM next = 200;
    for (const Case& c : cases) {
        if (c.op == 'i') Insert(tabs, c.at, u"tab", -1, next++);
        else ASSERT_TRUE(tabs.DeleteItem(c.at)) << c.what;
        EXPECT_EQ(c.current, tabs.GetCurSel()) << c.what;
        if (c.current >= 0) EXPECT_EQ(c.tab, Param(tabs, c.current)) << c.what;
        // State bit 0 marks the current tab and only it.
        for (int i = 0; i < tabs.GetItemCount(); ++i) {
            TCITEMW item{};
            item.mask = TCIF_STATE;
            tabs.GetItem(i, &item);
            EXPECT_EQ(i == c.current, (item.dwState & 1) != 0) << c.what << " tab " << i;
        }
    }
    // Bad indexes change nothing.
    EXPECT_EQ(0, tabs.SetCurSel(1));
    EXPECT_EQ(0, tabs.SetCurSel(99));
    EXPECT_EQ(1, tabs.GetCurSel());
    EXPECT_FALSE(tabs.DeleteItem(99));
    EXPECT_FALSE(tabs.SetItem(99, nullptr));
    TCITEMW item{};
    EXPECT_FALSE(tabs.GetItem(0, nullptr));
    EXPECT_FALSE(tabs.GetItem(-1, &item));

    // Text is copied in and out, cut to the caller's buffer.
    TCITEMW set{};
    set.mask = TCIF_TEXT;
    set.pszText = const_cast<LPWSTR>(u"Weekly backups");
    ASSERT_TRUE(tabs.SetItem(0, &set));
    char16_t buffer[7] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 7;
    ASSERT_TRUE(tabs.GetItem(0, &item));
    EXPECT_EQ(u"Weekly", std::u16string(buffer));
    EXPECT_TRUE(tabs.DeleteAllItems());
    EXPECT_EQ(0, tabs.GetItemCount());
    EXPECT_EQ(-1, tabs.GetCurSel());
}

TEST_F(TabControl, PressesNotifyTheParent)
{
    ASSERT_TRUE(ShowAndWait(parent.m_hWnd));
    for (const char16_t* t : {u"Daily", u"Weekly", u"Offsite"}) Insert(tabs, -1, t);
    RECT r1{}, r2{};
    tabs.GetItemRect(1, &r1);
    tabs.GetItemRect(2, &r2);

    // NM_CLICK first, then the change asked and made.
    Click(tabs.m_hWnd, r1.left + 5, r1.top + 10);
    EXPECT_EQ((std::vector<UINT>{NM_CLICK, TCN_SELCHANGING, TCN_SELCHANGE}), parent.codes);
    EXPECT_EQ(1, tabs.GetCurSel());
    // A non-zero answer keeps the old tab.
    parent.codes.clear();
    parent.selChangingAnswer = 1;
    Click(tabs.m_hWnd, r2.left + 5, r2.top + 10);
    EXPECT_EQ((std::vector<UINT>{NM_CLICK, TCN_SELCHANGING}), parent.codes);
    EXPECT_EQ(1, tabs.GetCurSel());
    // The current tab and the body: only NM_CLICK.
    parent.codes.clear();
    Click(tabs.m_hWnd, r1.left + 5, r1.top + 10);
    Click(tabs.m_hWnd, 200, 150);
    EXPECT_EQ((std::vector<UINT>{NM_CLICK, NM_CLICK}), parent.codes);
    // The right button: NM_RCLICK on its release.
    parent.codes.clear();
    Mouse(tabs.m_hWnd, r2.left + 5, r2.top + 10, true, Qt::RightButton);
    EXPECT_TRUE(parent.codes.empty());
    Mouse(tabs.m_hWnd, r2.left + 5, r2.top + 10, false, Qt::RightButton);
    EXPECT_EQ((std::vector<UINT>{NM_RCLICK}), parent.codes);
}

TEST_F(TabControl, TheArrowsScrollTenTabsOneAtATime)
{
    ASSERT_TRUE(ShowAndWait(parent.m_hWnd));
    for (int i = 0; i < 10; ++i) {
        const std::u16string text = u"Group " + std::u16string(1, static_cast<char16_t>(u'0' + i));
        Insert(tabs, -1, text.c_str(), -1, 300 + i);
    }
    ASSERT_TRUE(tabs.HasOverflow());
    const RECT right = tabs.Arrow(1);
    const RECT left = tabs.Arrow(0);
    EXPECT_EQ("380, 2, 400, 22", Text(right));
    EXPECT_EQ("356, 2, 376, 22", Text(left));

    // A press under the arrows, between them, selects nothing.
    parent.codes.clear();
    Click(tabs.m_hWnd, 378, 12);
    EXPECT_EQ((std::vector<UINT>{NM_CLICK}), parent.codes);
    EXPECT_EQ(0, tabs.GetCurSel());
    EXPECT_EQ(0, tabs.GetFirstVisible());

    int steps = 0;
    for (int press = 0; press < 12; ++press) {
        const int first = tabs.GetFirstVisible();
        RECT last{};
        tabs.GetItemRect(9, &last);
        const bool stops = last.right < 400 - 60 || first == 9;
        Click(tabs.m_hWnd, (right.left + right.right) / 2, (right.top + right.bottom) / 2);
        EXPECT_EQ(stops ? first : first + 1, tabs.GetFirstVisible()) << press;
        if (!stops) ++steps;
        RECT hidden{};
        if (tabs.GetFirstVisible() > 0) {
            tabs.GetItemRect(tabs.GetFirstVisible() - 1, &hidden);
            EXPECT_TRUE(hidden.right <= hidden.left);   // scrolled out: empty
        }
    }
    EXPECT_GT(steps, 2);
    EXPECT_LT(tabs.GetFirstVisible(), 9);   // the 60-pixel rule stopped it
    RECT last{};
    tabs.GetItemRect(9, &last);
    EXPECT_LT(last.right, 400 - 60);
    // Back one at a time with the left arrow, not below 0.
    const int end = tabs.GetFirstVisible();
    Click(tabs.m_hWnd, (left.left + left.right) / 2, (left.top + left.bottom) / 2);
    EXPECT_EQ(end - 1, tabs.GetFirstVisible());
    for (int i = 0; i < 12; ++i) Click(tabs.m_hWnd, (left.left + left.right) / 2, 12);
    EXPECT_EQ(0, tabs.GetFirstVisible());

    // Once every tab fits, none stays scrolled out: after all are deleted
    // and when the strip grows.
    for (int i = 0; i < 3; ++i) Click(tabs.m_hWnd, (right.left + right.right) / 2, 12);
    ASSERT_EQ(3, tabs.GetFirstVisible());
    tabs.DeleteAllItems();
    Insert(tabs, -1, u"A");
    Insert(tabs, -1, u"B");
    EXPECT_EQ(0, tabs.GetFirstVisible());
    RECT a{};
    tabs.GetItemRect(0, &a);
    EXPECT_LT(a.left, a.right);
    for (int i = 2; i < 10; ++i) Insert(tabs, -1, u"Group x", -1, 300 + i);
    for (int i = 0; i < 3; ++i) Click(tabs.m_hWnd, (right.left + right.right) / 2, 12);
    ASSERT_GT(tabs.GetFirstVisible(), 0);
    tabs.SetWindowPos(nullptr, 0, 0, 2000, 200, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_FALSE(tabs.HasOverflow());
    EXPECT_EQ(0, tabs.GetFirstVisible());
    tabs.SetWindowPos(nullptr, 0, 0, 400, 200, SWP_NOMOVE | SWP_NOZORDER);

    // The painted strip: the current tab in the theme's colours over the
    // body's frame, the other tabs beside it, the arrows at the right end.
    tabs.SetCurSel(1);
    tabs.Invalidate();
    tabs.UpdateWindow();
    QTest::qWait(50);
    PumpMessages();
    QWidget* w = WidgetAt(tabs.m_hWnd, POINT{200, 100});
    ASSERT_NE(nullptr, w);
    const QImage shot = w->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    KeepShot(shot, "tab-strip.png");
    RECT current{};
    tabs.GetItemRect(1, &current);
    const auto rgb = [](COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); };
    EXPECT_EQ(rgb(GetAppTheme()->GetBackgroundColor()), shot.pixel(0, 5));
    // The body's frame runs along its top, but the current tab opens into it.
    const int top = tabs.GetBodyRect().top;
    EXPECT_EQ(rgb(GetAppTheme()->GetBarBorderColor1()), shot.pixel(200, top));
    EXPECT_NE(shot.pixel(200, top), shot.pixel((current.left + current.right) / 2, top));
    int dark = 0;
    for (int y = right.top; y < right.bottom; ++y)
        for (int x = right.left; x < right.right; ++x) dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 5);   // the arrow
}
