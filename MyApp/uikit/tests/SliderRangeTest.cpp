// The time-range slider: the scale's corrections, thumb moves with the
// least distance and the width limit, the labels of each kind of value,
// which thumb a press takes, and page clicks that keep the limits.
#include <gtest/gtest.h>

#include "11-uikit.h"
#include "KitTestSupport.h"
#include "platform/nls.h"
#include "platform/time.h"
#include "uikit/WndSliderRange.h"

using namespace kittest;

namespace {

LPARAM At(int x, int y) { return static_cast<LPARAM>((static_cast<DWORD>(y & 0xFFFF) << 16) | (x & 0xFFFF)); }

struct Slider : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 440, 120}, nullptr, 0));
        ASSERT_TRUE(slider.Create(WS_EX_TRANSPARENT, WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{0, 0, 400, 80}, &parent,
                                  15347, TRUE, IDB_SLIDER_THUMBS));
    }
    tagSLIDER_RANGE Minutes(double start, double end, int flags = SRF_TICKS | SRF_LABELS | SRF_MINUTES)
    {
        return tagSLIDER_RANGE{flags, 0, 1440, 30, 0, 0, 1439, 12, 2, start, end};
    }
    void Press(int x, UINT message = WM_LBUTTONDOWN)
    {
        slider.SendMessage(message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, At(x, Middle()));
    }
    void Drag(int fromX, int toX)
    {
        Press(fromX);
        Press(toX, WM_MOUSEMOVE);
        Press(toX, WM_LBUTTONUP);
    }
    int Middle() const { return (slider.TrackRect().top + slider.TrackRect().bottom) / 2; }
    std::pair<double, double> Range() const
    {
        double s = 0, e = 0;
        slider.GetRange(&s, &e);
        return {s, e};
    }
    CWnd parent;
    CWndSliderRange slider;
};

} // namespace

TEST_F(Slider, ScaleIsCorrected)
{
    EXPECT_EQ(u"__VYK_WND_SLIDER_RANGE_CLASS_", std::u16string(kSliderRangeClass));
    EXPECT_EQ(DLGC_WANTARROWS, static_cast<UINT>(slider.SendMessage(WM_GETDLGCODE)));
    EXPECT_EQ(10, slider.ThumbWidth());
    // Defaults: 0 to 100, step 5, range 50 to 80.
    EXPECT_EQ(std::make_pair(50.0, 80.0), Range());
    struct Case {
        double minimum, maximum, step, start, end;
        double wantMaximum, wantStep, wantStart, wantEnd;
    } cases[] = {
        {10, 5, 0, 0, 20, 11, 0.1, 10, 11},     // maximum below minimum
        {0, 100, 0, 20, 40, 100, 10, 20, 40},   // step 0: a tenth of the span
        {0, 100, 50, 20, 40, 100, 10, 20, 40},  // a step above a tenth too
        {0, 100, 3, -5, 140, 100, 3, 0, 100},   // start and end into the scale
    };
    for (const Case& c : cases) {
        slider.SetScale(tagSLIDER_RANGE{0x207, c.minimum, c.maximum, c.step, 0, 0, 0, 10, 2, c.start, c.end});
        EXPECT_DOUBLE_EQ(c.wantMaximum, slider.Scale().maximum) << c.minimum << " " << c.maximum;
        EXPECT_DOUBLE_EQ(c.wantStep, slider.Scale().step);
        EXPECT_EQ(std::make_pair(c.wantStart, c.wantEnd), Range());
    }
}

TEST_F(Slider, ThumbsKeepTheirDistanceAndTheWidthLimit)
{
    slider.SetScale(Minutes(300, 600));
    // The start pushed into the end moves it one step ahead ...
    EXPECT_TRUE(slider.MoveThumb(CWndSliderRange::kStart, 700, false));
    EXPECT_EQ(std::make_pair(700.0, 730.0), Range());
    // ... and at the maximum both stop, the start one step below it.
    slider.MoveThumb(CWndSliderRange::kStart, 1440, false);
    EXPECT_EQ(std::make_pair(1410.0, 1440.0), Range());
    EXPECT_FALSE(slider.MoveThumb(CWndSliderRange::kStart, 1500, false));
    // The end pulled onto the start pushes it back.
    slider.MoveThumb(CWndSliderRange::kEnd, 1000, false);
    EXPECT_EQ(std::make_pair(970.0, 1000.0), Range());
    slider.MoveThumb(CWndSliderRange::kEnd, 10, false);
    EXPECT_EQ(std::make_pair(0.0, 30.0), Range());
    // With the width limit the end follows a start dragged leftwards.
    slider.SetScale(Minutes(1000, 1440, SRF_TICKS | SRF_MINUTES | SRF_MAX_WIDTH));
    slider.MoveThumb(CWndSliderRange::kStart, 0, false);
    EXPECT_EQ(std::make_pair(0.0, 1439.0), Range());
    slider.MoveThumb(CWndSliderRange::kEnd, 1440, false);
    EXPECT_EQ(std::make_pair(0.0, 1439.0), Range());
    // The same by a drag of the start thumb on the screen's track.
    slider.SetScale(Minutes(1000, 1440, SRF_TICKS | SRF_MINUTES | SRF_MAX_WIDTH));
    Drag(slider.ValueToPos(1000), slider.TrackRect().left - 3);
    EXPECT_EQ(std::make_pair(0.0, 1439.0), Range());
    EXPECT_EQ(CWndSliderRange::kStart, slider.FocusThumb());
    // A start limit holds.
    tagSLIDER_RANGE limited = Minutes(100, 200, SRF_MINUTES | SRF_START_LIMIT);
    limited.startLimit = 500;
    slider.SetScale(limited);
    slider.MoveThumb(CWndSliderRange::kStart, 900, false);
    EXPECT_EQ(std::make_pair(500.0, 530.0), Range());
}

TEST_F(Slider, LabelsOfEachKind)
{
    struct Case {
        int flags;
        double value;
        bool shortForm;
        const char16_t* text;
    } cases[] = {
        {SRF_MINUTES, 1439, true, u"23:59"},
        {SRF_MINUTES, 1500, true, u"01:00"},
        {SRF_MINUTES, 59.6, false, u"01:00"},
        {SRF_TWO_DIGITS, 7.4, true, u"07"},
        {SRF_INTEGER, 7.5, true, u"8"},
        {0, 2.5, true, u"2.50"},
        {SRF_OLE_DATE, 45000.75, true, u"18:00"},   // the time of day of an OLE date
        {SRF_OLE_DATE, 2.0 + 1.0 / 1440 * 61, true, u"01:01"},
    };
    for (const Case& c : cases) {
        slider.SetScale(tagSLIDER_RANGE{c.flags, 0, 2000, 10, 0, 0, 0, 10, 2, 0, 100});
        EXPECT_EQ(std::u16string(c.text), slider.FormatValue(c.value, c.shortForm)) << c.value;
    }
    // The full date label: the locale's time over its short date; day 2 is 1900-01-01.
    slider.SetScale(tagSLIDER_RANGE{SRF_OLE_DATE, 0, 50000, 1, 0, 0, 0, 10, 2, 0, 100});
    const std::u16string full = slider.FormatValue(2.5, false);
    SYSTEMTIME st{};
    st.wYear = 1900;
    st.wMonth = 1;
    st.wDay = 1;
    st.wHour = 12;
    WCHAR time[64] = {}, date[64] = {};
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, 64);
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 64);
    EXPECT_EQ(std::u16string(time) + u"\n" + date, full);
}

TEST_F(Slider, PressesTakeTheRightThumbOrPage)
{
    slider.SetScale(Minutes(600, 900));
    const int pS = slider.ValueToPos(600), pE = slider.ValueToPos(900);
    // Between the thumbs: nothing.
    Press((pS + pE) / 2);
    Press((pS + pE) / 2, WM_LBUTTONUP);
    EXPECT_EQ(std::make_pair(600.0, 900.0), Range());
    // Right of the end: the end alone one step on.
    Press(pE + 40);
    Press(pE + 40, WM_LBUTTONUP);
    EXPECT_EQ(std::make_pair(600.0, 930.0), Range());
    // Left of the start: the start one step back.
    Press(pS - 40);
    Press(pS - 40, WM_LBUTTONUP);
    EXPECT_EQ(std::make_pair(570.0, 930.0), Range());
    // Overlapping thumbs take the end thumb: a drag right moves the end.
    slider.SetScale(tagSLIDER_RANGE{SRF_MINUTES, 0, 1440, 1, 0, 0, 0, 12, 2, 700, 701});
    const int p = slider.ValueToPos(700);
    Drag(p, p + 30);
    const auto [s, e] = Range();
    EXPECT_DOUBLE_EQ(700.0, s);
    EXPECT_GT(e, 760.0);
    EXPECT_EQ(CWndSliderRange::kEnd, slider.FocusThumb());
    // A page click keeps the width limit, on either side.
    slider.SetScale(tagSLIDER_RANGE{SRF_MINUTES | SRF_MAX_WIDTH, 0, 2000, 30, 0, 0, 1439, 10, 2, 0, 1439});
    Press(slider.ValueToPos(1439) + 8);
    Press(slider.ValueToPos(1439) + 8, WM_LBUTTONUP);
    EXPECT_EQ(std::make_pair(0.0, 1439.0), Range());
    slider.SetScale(tagSLIDER_RANGE{SRF_MINUTES | SRF_MAX_WIDTH, 0, 2000, 30, 0, 0, 1439, 10, 2, 30, 1469});
    Press(slider.ValueToPos(30) - 6);
    Press(slider.ValueToPos(30) - 6, WM_LBUTTONUP);
    EXPECT_EQ(std::make_pair(0.0, 1439.0), Range());
    // Keys: Down changes thumbs, Right moves the focused one a step.
    slider.SetScale(Minutes(300, 600));
    const int before = slider.FocusThumb();
    slider.SendMessage(WM_KEYDOWN, VK_DOWN);
    EXPECT_EQ(1 - before, slider.FocusThumb());
    if (slider.FocusThumb() != CWndSliderRange::kEnd) slider.SendMessage(WM_KEYDOWN, VK_DOWN);
    slider.SendMessage(WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(std::make_pair(300.0, 630.0), Range());
}

TEST(SliderAttach, APlaceholderBecomesTheSlider)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 440, 120}, nullptr, 0));
    HWND placeholder = CreateWindowExW(0, u"Static", u"Start between", WS_CHILD | WS_VISIBLE, 0, 0, 400, 80,
                                       parent.m_hWnd, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, placeholder);
    CWndSliderRange slider;
    ASSERT_TRUE(slider.AttachWindow(placeholder, IDB_SLIDER_THUMBS));
    EXPECT_EQ(DLGC_WANTARROWS, static_cast<UINT>(SendMessageW(placeholder, WM_GETDLGCODE, 0, 0)));
    EXPECT_GT(slider.TrackRect().right - slider.TrackRect().left, 300);
    SendMessageW(placeholder, WM_KEYDOWN, VK_RIGHT, 0);
    double s = 0, e = 0;
    slider.GetRange(&s, &e);
    EXPECT_DOUBLE_EQ(55.0, s);
}
