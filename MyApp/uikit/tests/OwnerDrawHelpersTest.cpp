// The skinned buttons on both painters (the themed one through a test
// provider drawing with the layer's DC), the buttons' state value (a paint
// counter shows which stores repaint) and the strip images probed by
// pixels, the narrow rectangle's 9 columns included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "UikitCanvas.h"
#include "uikit/HslColor.h"
#include "uikit/OwnerDrawHelpers.h"
#include "uikit/VykThemeDef.h"

namespace {

using uikit_test::CCanvas;
using uikit_test::Hex;

int g_paints = 0;

LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        ++g_paints;
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(OwnerDrawHelpers, TheStateValueRepaintsOnlyWhenItChanges)
{
    uitest::RegisterTestClass(u"TvxOwnerDrawButton", CountingProc);
    const HWND dialog = CreateWindowExW(0, u"STATIC", u"dialog", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 200, 100,
                                        nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(dialog);
    const HWND button = CreateWindowExW(0, u"TvxOwnerDrawButton", u"Less", WS_CHILD | WS_VISIBLE, 10, 10, 80, 24, dialog,
                                        reinterpret_cast<HMENU>(1007), nullptr, nullptr);
    ASSERT_TRUE(button);
    uitest::PumpTwoRounds(WM_APP + 11);
    EXPECT_EQ(0, GetDlgItemDrawData(dialog, 1007));
    EXPECT_EQ(0, GetDlgItemDrawData(dialog, 4242));   // no such control
    g_paints = 0;
    SetDlgItemDrawData(dialog, 1007, 1, TRUE);
    EXPECT_EQ(1, GetDlgItemDrawData(dialog, 1007));
    EXPECT_EQ(1, g_paints);
    SetDlgItemDrawData(dialog, 1007, 1, TRUE);   // stored already
    SetDlgItemDrawData(dialog, 1007, 0, FALSE);
    uitest::PumpTwoRounds(WM_APP + 11);
    EXPECT_EQ(1, g_paints);
    EXPECT_EQ(0, GetDlgItemDrawData(dialog, 1007));
    SetDlgItemDrawData(dialog, 1007, 3, FALSE);
    RemoveDlgItemDrawData(dialog, 1007);
    EXPECT_EQ(0, GetDlgItemDrawData(dialog, 1007));
    DestroyWindow(dialog);
}

TEST(OwnerDrawHelpers, StripCellsAreCentredTransparentAndCutToNineColumnsWhenNarrow)
{
    // A strip of 8 x 2 cells: magenta (its top-left pixel) around each
    // cell's 12 x 12 square of the cell's own colour.
    const auto colourOf = [](int index) { return RGB(10 * index, 100, 200 - 10 * index); };
    CCanvas strip(128, 32, RGB(255, 0, 255));
    for (int i = 1; i < 16; ++i) strip.Fill(colourOf(i), RECT{i % 8 * 16 + 2, i / 8 * 16 + 2, i % 8 * 16 + 14, i / 8 * 16 + 14});
    SelectObject(strip.dc, strip.old);   // the bitmap is drawn from another DC

    CCanvas target(40, 40, RGB(1, 2, 3));
    DrawStripImage(target.dc, strip.bitmap, 9, RECT{0, 0, 40, 40});   // cell at (12, 12)
    EXPECT_EQ(Hex(colourOf(9)), Hex(target.At(12 + 2, 12 + 2)));
    EXPECT_EQ(Hex(colourOf(9)), Hex(target.At(12 + 13, 12 + 13)));
    EXPECT_EQ(Hex(RGB(1, 2, 3)), Hex(target.At(12 + 1, 12 + 1)));   // the key colour left the target alone

    CCanvas narrow(40, 40, RGB(1, 2, 3));
    DrawStripImage(narrow.dc, strip.bitmap, 9, RECT{10, 0, 20, 40});   // 10 wide: cell at x 7, 9 columns
    EXPECT_EQ(Hex(colourOf(9)), Hex(narrow.At(7 + 8, 12 + 5)));
    EXPECT_EQ(Hex(RGB(1, 2, 3)), Hex(narrow.At(7 + 10, 12 + 5)));

    CCanvas coloured(40, 40, RGB(1, 2, 3));
    DrawStripImageOnColor(coloured.dc, strip.bitmap, 3, RECT{0, 0, 40, 40}, RGB(9, 9, 9));
    EXPECT_EQ(Hex(RGB(9, 9, 9)), Hex(coloured.At(3, 3)));
    EXPECT_EQ(Hex(RGB(1, 2, 3)), Hex(coloured.At(2, 2)));
    EXPECT_EQ(Hex(RGB(9, 9, 9)), Hex(coloured.At(13, 13)));   // the cell's own transparent rim
    EXPECT_EQ(Hex(colourOf(3)), Hex(coloured.At(15, 15)));
    strip.old = SelectObject(strip.dc, strip.bitmap);
}

// The square colour of cell n of the icon strip (lang/images/make_bitmaps.py).
COLORREF StripColour(int n) { return RGB(30 + n * 37 % 200, 30 + n * 73 % 200, 30 + n * 113 % 200); }

int CountColour(const CCanvas& c, COLORREF colour)
{
    int n = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) n += c.At(x, y) == colour;
    return n;
}

int Differences(const CCanvas& a, const CCanvas& b)
{
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) n += a.At(x, y) != b.At(x, y);
    return n;
}

// A dialog with the buttons "Less" (1007), "OK" (1), a browse button (10500)
// and one the table does not know (4242).
struct ButtonDialog : testing::Test {
    HWND dialog = nullptr;
    static constexpr RECT kRect{0, 0, 90, 30};
    void SetUp() override
    {
        dialog = CreateWindowExW(0, u"STATIC", u"dialog", WS_OVERLAPPEDWINDOW, 20, 20, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_TRUE(dialog);
        const std::pair<int, const WCHAR*> buttons[] = {
            {1007, u"Less"}, {1, u"OK"}, {10500, u"..."}, {4242, u"Plain"}, {4243, u"Remember the password"}};
        for (const auto& [id, text] : buttons)
            ASSERT_TRUE(CreateWindowExW(0, u"STATIC", text, WS_CHILD, 0, 0, 90, 30, dialog,
                                        reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr));
    }
    void TearDown() override
    {
        SetUxThemeProvider(nullptr);
        DestroyWindow(dialog);
    }
    void Draw(CCanvas& c, int id, UINT state, int image = -1) const { DrawSkinnedButton(dialog, c.dc, id, kRect, state, image); }
};

TEST_F(ButtonDialog, ClassicButtonsFramesIconsAndThePressedShift)
{
    // Not in the table, no image: the push frame (pushed when selected) and
    // the focus rectangle only.
    for (const UINT state : {UINT(0), UINT(ODS_SELECTED | ODS_FOCUS)}) {
        CCanvas drawn(90, 30), expected(90, 30);
        Draw(drawn, 4242, state);
        RECT frame = kRect;
        DrawFrameControl(expected.dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (state & ODS_SELECTED ? DFCS_PUSHED : 0));
        if (state & ODS_FOCUS) {
            const RECT focus{3, 3, 87, 27};
            DrawFocusRect(expected.dc, &focus);
        }
        EXPECT_EQ(0, Differences(drawn, expected)) << state;
    }
    // The browse button's icon (cell 6) centred, 2 px right and down when pressed.
    CCanvas up(90, 30), down(90, 30);
    Draw(up, 10500, 0);
    Draw(down, 10500, ODS_SELECTED);
    EXPECT_EQ(Hex(StripColour(6)), Hex(up.At(37 + 4, 7 + 4)));
    EXPECT_EQ(Hex(StripColour(6)), Hex(up.At(37 + 11, 7 + 11)));
    EXPECT_EQ(Hex(StripColour(6)), Hex(down.At(39 + 11, 9 + 11)));
    EXPECT_NE(Hex(StripColour(6)), Hex(down.At(37 + 4, 7 + 4)));
    // "Less" shows cell 32 with the state value 0 and cell 33 with 1.
    for (const int data : {0, 1}) {
        SetDlgItemDrawData(dialog, 1007, data, FALSE);
        CCanvas c(90, 30);
        Draw(c, 1007, 0);
        EXPECT_EQ(64, CountColour(c, StripColour(32 + data))) << data;
        EXPECT_EQ(0, CountColour(c, StripColour(33 - data))) << data;
    }
    // Disabled: the icon embossed, none of its own colour.
    CCanvas off(90, 30);
    Draw(off, 1007, ODS_DISABLED);
    EXPECT_EQ(0, CountColour(off, StripColour(33)));
}

// The themed painter's test provider: the background in the themed state's
// own colour, the content 4 px inside, texts through the layer.
std::vector<int> g_states;
std::vector<std::u16string> g_texts;
bool g_opens = true;
const tagUXTHEME_FUNCTIONS kProvider{
    [] { return TRUE; },
    [] { return TRUE; },
    [](HWND, LPCWSTR) { return g_opens ? reinterpret_cast<HANDLE>(1) : nullptr; },
    [](HANDLE, HDC hdc, int, int state, const RECT* rect, const RECT*) {
        g_states.push_back(state);
        HBRUSH b = CreateSolidBrush(RGB(10 * state, 200, 100));
        FillRect(hdc, rect, b);
        DeleteObject(b);
        return HRESULT(0);
    },
    [](HANDLE, HDC, int, int, const RECT* bounds, RECT* content) {
        *content = RECT{bounds->left + 4, bounds->top + 4, bounds->right - 4, bounds->bottom - 4};
        return HRESULT(0);
    },
    [](HANDLE, HDC hdc, int, int, LPCWSTR text, int, DWORD, const RECT*, RECT* extent) {
        SIZE size{};
        GetTextExtentPoint32W(hdc, text, static_cast<int>(std::u16string(text).size()), &size);
        *extent = RECT{0, 0, size.cx, size.cy};
        return HRESULT(0);
    },
    [](HANDLE, HDC hdc, int, int, LPCWSTR text, int, DWORD flags, DWORD, const RECT* rect) {
        g_texts.push_back(text);
        RECT r = *rect;
        DrawTextW(hdc, text, -1, &r, flags);
        return HRESULT(0);
    },
    [](HWND, HDC, const RECT*) { return HRESULT(0); },
    [](HANDLE) { return HRESULT(0); },
};

TEST_F(ButtonDialog, ADefaultPressedButtonPaintsAsDefaultWithoutFocusOnBothPainters)
{
    NMCUSTOMDRAW draw{};
    draw.hdr.idFrom = 1;
    draw.dwDrawStage = CDDS_PREPAINT;
    draw.rc = kRect;
    draw.uItemState = CDIS_DEFAULT | CDIS_SELECTED | CDIS_FOCUS;
    // Classic: as a default button that is neither pressed nor focused.
    CCanvas custom(90, 30), plain(90, 30);
    draw.hdc = custom.dc;
    EXPECT_EQ(CDRF_SKIPDEFAULT, OnButtonCustomDraw(dialog, &draw, -1));
    Draw(plain, 1, ODS_DEFAULT);
    EXPECT_EQ(0, Differences(custom, plain));
    CCanvas pressed(90, 30);
    Draw(pressed, 1, ODS_SELECTED | ODS_FOCUS);
    EXPECT_GT(Differences(custom, pressed), 0);
    draw.dwDrawStage = CDDS_ITEMPREPAINT;
    EXPECT_EQ(0, OnButtonCustomDraw(dialog, &draw, -1));   // other stages: nothing
    draw.dwDrawStage = CDDS_PREPAINT;

    // Themed: state 5, the icon (cell 12) and the text, no focus rectangle
    // on the content's edge.
    SetUxThemeProvider(&kProvider);
    g_states.clear();
    g_texts.clear();
    CCanvas themed(90, 30);
    draw.hdc = themed.dc;
    EXPECT_EQ(CDRF_SKIPDEFAULT, OnButtonCustomDraw(dialog, &draw, -1));
    EXPECT_EQ(1, g_uxThemeState);
    EXPECT_EQ(std::vector<int>{5}, g_states);
    EXPECT_EQ(std::vector<std::u16string>{u"OK"}, g_texts);
    EXPECT_EQ(64, CountColour(themed, StripColour(12)));
    const COLORREF background = RGB(50, 200, 100);
    for (int x = 4; x < 86; ++x) EXPECT_EQ(Hex(background), Hex(themed.At(x, 4))) << x;
    // Focused without the default bit: the focus rectangle on the content.
    draw.uItemState = CDIS_FOCUS;
    CCanvas focused(90, 30);
    draw.hdc = focused.dc;
    OnButtonCustomDraw(dialog, &draw, -1);
    EXPECT_EQ(1, g_states.back());
    int dotted = 0;
    for (int x = 4; x < 86; ++x) dotted += focused.At(x, 4) != RGB(10, 200, 100);
    EXPECT_GT(dotted, 10);
    // A theme that does not open: the classic painter.
    g_opens = false;
    CCanvas fallback(90, 30);
    Draw(fallback, 1, ODS_DEFAULT);
    g_opens = true;
    EXPECT_EQ(0, Differences(fallback, plain));
}

TEST_F(ButtonDialog, CheckBoxTextsInTheThemeColoursAndBitmapButtonsByState)
{
    NMCUSTOMDRAW draw{};
    draw.hdr.idFrom = 4243;
    draw.dwDrawStage = CDDS_PREPAINT;
    draw.rc = RECT{0, 0, 200, 24};
    CVykThemeDef* theme = GetAppTheme();
    tagHSLCOLOR back;
    MakeHslColor(back, theme->GetBackgroundColor());
    struct Case {
        UINT state;
        COLORREF present, absent;
    };
    const Case cases[] = {
        {0, theme->GetTextColor(), GetHslMutedTextColor(back)},
        {CDIS_DISABLED, GetHslMutedTextColor(back), theme->GetTextColor()},
    };
    for (const Case& c : cases) {
        CCanvas box(200, 24);
        draw.hdc = box.dc;
        draw.uItemState = c.state;
        EXPECT_EQ(CDRF_SKIPDEFAULT, OnCheckBoxCustomDraw(dialog, &draw));
        EXPECT_GT(CountColour(box, c.present), 0) << c.state;   // the text is smoothed: a few pixels exact
        EXPECT_GT(box.width * box.height - CountColour(box, RGB(255, 255, 255)), 40) << c.state;
        EXPECT_EQ(0, CountColour(box, c.absent)) << c.state;
        for (int x = 0; x < 20; ++x) EXPECT_EQ(Hex(RGB(255, 255, 255)), Hex(box.At(x, 12)));   // the box's room
    }
    draw.uItemState = CDIS_FOCUS;
    CCanvas focused(200, 24), unfocused(200, 24);
    draw.hdc = focused.dc;
    OnCheckBoxCustomDraw(dialog, &draw);
    int dots = 0;   // the focus rectangle's left edge, at the box's left
    for (int y = 0; y < 24; ++y) dots += focused.At(0, y) != RGB(255, 255, 255);
    EXPECT_GT(dots, 3);
    draw.dwDrawStage = CDDS_POSTPAINT;
    draw.hdc = unfocused.dc;
    EXPECT_EQ(0, OnCheckBoxCustomDraw(dialog, &draw));
    EXPECT_EQ(0, Differences(unfocused, CCanvas(200, 24)));

    // Four states of 10 x 10 stacked; the key colour at the top-left.
    const COLORREF states[] = {RGB(200, 0, 0), RGB(0, 200, 0), RGB(0, 0, 200), RGB(90, 90, 90)};
    CCanvas strip(10, 40);
    for (int i = 0; i < 4; ++i) strip.Fill(states[i], RECT{0, i * 10, 10, i * 10 + 10});
    strip.Fill(RGB(255, 0, 255), RECT{0, 0, 2, 2});
    SelectObject(strip.dc, strip.old);
    const std::pair<UINT, int> items[] = {{0, 0}, {CDIS_HOT, 1}, {CDIS_FOCUS, 1}, {CDIS_SELECTED | CDIS_HOT, 2},
                                          {CDIS_DISABLED | CDIS_SELECTED, 3}};
    draw.dwDrawStage = CDDS_PREPAINT;
    for (const auto& [item, slice] : items) {
        for (const RECT rc : {RECT{5, 5, 15, 15}, RECT{0, 0, 30, 20}}) {   // as it is, stretched
            CCanvas button(30, 20, RGB(1, 2, 3));
            draw.hdc = button.dc;
            draw.rc = rc;
            draw.uItemState = item;
            EXPECT_EQ(CDRF_SKIPDEFAULT, OnBitmapButtonCustomDraw(dialog, &draw, strip.bitmap, FALSE));
            EXPECT_EQ(Hex(states[slice]), Hex(button.At(rc.right - 2, rc.bottom - 2))) << item;
        }
    }
    CCanvas keyed(30, 20, RGB(1, 2, 3));
    draw.hdc = keyed.dc;
    draw.rc = RECT{5, 5, 15, 15};
    draw.uItemState = 0;
    OnBitmapButtonCustomDraw(dialog, &draw, strip.bitmap, TRUE);
    EXPECT_EQ(Hex(RGB(1, 2, 3)), Hex(keyed.At(5, 5)));   // the key colour is left out
    EXPECT_EQ(Hex(states[0]), Hex(keyed.At(12, 12)));
    strip.old = SelectObject(strip.dc, strip.bitmap);
}

}   // namespace
