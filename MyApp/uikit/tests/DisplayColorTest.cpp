// The colour-scheme editor under the screen: clicks on the previews with
// the colour dialog answered as a user would, the colours the scheme
// derives from them, the font option that rebuilds the rows; then the
// three schedule and colour controls as they look with default data,
// against their golden images.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QTimer>

#include <cstring>
#include <functional>

#include "11-uikit.h"
#include "KitTestSupport.h"
#include "support/TempDir.h"
#include "uikit/CtrlBandWidthSetting.h"
#include "uikit/HslColor.h"
#include "uikit/WndDisplayColor.h"
#include "uikit/WndSliderRange.h"

using namespace kittest;

namespace {

int g_answerRound = 0;   // a newer round drops the answers still waiting

// Answers the next colour dialog with a colour (or cancels it).
void AnswerColor(QColor answer, bool* shown, int round)
{
    QTimer::singleShot(0, qApp, [answer, shown, round] {
        if (round != g_answerRound) return;
        auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!d) {
            AnswerColor(answer, shown, round);
            return;
        }
        *shown = true;
        if (!answer.isValid()) {
            d->reject();
            return;
        }
        d->setCurrentColor(answer);
        d->accept();
    });
}

QColor Q(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

LPARAM At(int x, int y) { return static_cast<LPARAM>((static_cast<DWORD>(y & 0xFFFF) << 16) | (x & 0xFFFF)); }

struct DisplayColor : ::testing::Test {
    void SetUp() override
    {
        saved = ColorScheme();
        InitColorScheme(&ColorScheme());
    }
    void TearDown() override { ColorScheme() = saved; }
    void Make(BOOL taskList)
    {
        ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 540, 360}, nullptr, 0));
        editor = std::make_unique<CWndDisplayColor>(taskList);
        ASSERT_TRUE(editor->Create(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{0, 0, 500, 320}, &parent, 1));
        ASSERT_TRUE(ShowAndWait(parent.m_hWnd));
    }
    // A click answered with a colour; false when no dialog came.
    bool Click(POINT p, bool right, QColor answer)
    {
        bool shown = false;
        AnswerColor(answer, &shown, g_answerRound);
        editor->SendMessage(right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON, At(p.x, p.y));
        ++g_answerRound;   // no dialog came: the answer waits no longer
        return shown;
    }
    const tagPREVIEW_CELL& Cell(int row, int cell) const { return editor->Rows()[row].cells[cell]; }
    static POINT Middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    tagCOLOR_SCHEME saved;
    CWnd parent;
    std::unique_ptr<CWndDisplayColor> editor;
};

} // namespace

TEST_F(DisplayColor, ToolBarCellsDeriveTheScheme)
{
    ASSERT_NO_FATAL_FAILURE(Make(TRUE));
    tagCOLOR_SCHEME& s = EditedColorScheme();
    // The left tool-bar cell's background: the whole scheme follows it.
    const QColor chosen(40, 120, 60);
    ASSERT_TRUE(Click(Middle(Cell(0, 0).rect), true, chosen));
    tagCOLOR_SCHEME expect = ColorScheme();
    DeriveColorScheme(&expect, RGB(40, 120, 60));
    EXPECT_EQ(0, std::memcmp(&expect, &s, sizeof s));
    EXPECT_EQ(RGB(40, 120, 60), s.clrThemeBk);
    // The applied scheme changes only when the page applies the edits.
    EXPECT_NE(s.clrThemeBk, ColorScheme().clrThemeBk);
    // A hot background equal to the background is stored lighter or darker.
    ASSERT_TRUE(Click(Middle(Cell(0, 1).rect), true, chosen));
    EXPECT_NE(s.clrThemeBk, s.clrThemeHotBk);
    tagHSLCOLOR hsl{};
    MakeHslColor(hsl, s.clrThemeBk);
    EXPECT_EQ(HslColorScaleLightness(hsl, hsl.lightness > 0.8 ? 0.85 : 1.15), s.clrThemeHotBk);
    EXPECT_EQ(s.clrThemeHotBk, s.colorSelBK);
    EXPECT_EQ(s.clrThemeHotBk, s.colorSelBkP);
    tagHSLCOLOR hot{};
    EXPECT_EQ(GetHslContrastColor(MakeHslColor(hot, s.clrThemeHotBk)), s.clrThemeHotText);
    // A left click on a cell's 4-pixel edge edits its border colour, inside it the text.
    const RECT c0 = Cell(0, 0).rect;
    const tagCOLOR_SCHEME before = s;
    ASSERT_TRUE(Click(POINT{c0.left + 2, (c0.top + c0.bottom) / 2}, false, QColor(1, 2, 3)));
    EXPECT_EQ(RGB(1, 2, 3), s.clrThemeShade1);
    EXPECT_EQ(before.clrThemeText, s.clrThemeText);
    ASSERT_TRUE(Click(Middle(c0), false, QColor(200, 0, 0)));
    EXPECT_EQ(RGB(200, 0, 0), s.clrThemeText);
    EXPECT_EQ(RGB(200, 0, 0), s.colorText1);
    EXPECT_EQ(RGB(200, 0, 0), s.colorCopy12);
    // A cancelled dialog changes nothing.
    const tagCOLOR_SCHEME kept = s;
    ASSERT_TRUE(Click(Middle(c0), true, QColor()));
    EXPECT_EQ(0, std::memcmp(&kept, &s, sizeof s));
    EXPECT_TRUE(ApplyEditedDisplayColors());
    EXPECT_EQ(0, std::memcmp(&ColorScheme(), &s, sizeof s));
    EXPECT_FALSE(ApplyEditedDisplayColors());
}

TEST_F(DisplayColor, ProgressBarHalvesAndTheLargeFont)
{
    ASSERT_NO_FATAL_FAILURE(Make(TRUE));
    tagCOLOR_SCHEME& s = EditedColorScheme();
    const tagPREVIEW_CELL* bar = nullptr;
    for (const tagPREVIEW_CELL& c : editor->Rows()[1].cells)
        if (c.kind == 1) bar = &c;
    ASSERT_NE(nullptr, bar);
    const RECT r = bar->rect;
    const int y = (r.top + r.bottom) / 2;
    ASSERT_TRUE(Click(POINT{r.left + (r.right - r.left) * 3 / 10, y}, true, QColor(10, 20, 30)));
    EXPECT_EQ(RGB(10, 20, 30), s.colorPrgressBk2);
    ASSERT_TRUE(Click(POINT{r.left + (r.right - r.left) * 8 / 10, y}, true, QColor(30, 20, 10)));
    EXPECT_EQ(RGB(30, 20, 10), s.colorPrgressBk1);
    EXPECT_EQ(RGB(10, 20, 30), s.colorPrgressBk2);
    // "Large Font" rebuilds the task rows 75 pixels high; no dialog opens.
    EXPECT_EQ(60, editor->Rows()[1].rect.bottom - editor->Rows()[1].rect.top);
    const tagPREVIEW_CELL* large = nullptr;
    for (const tagPREVIEW_CELL& c : editor->Rows()[3].cells)
        if (c.text == u"Large Font") large = &c;
    ASSERT_NE(nullptr, large);
    EXPECT_FALSE(Click(Middle(large->rect), false, QColor(1, 1, 1)));
    EXPECT_EQ(1u, s.bFontLarge);
    EXPECT_EQ(75, editor->Rows()[1].rect.bottom - editor->Rows()[1].rect.top);
    EXPECT_EQ(75, editor->Rows()[2].rect.bottom - editor->Rows()[2].rect.top);
    // A click outside every cell changes nothing.
    const tagCOLOR_SCHEME kept = s;
    EXPECT_FALSE(Click(POINT{2, editor->Rows()[1].rect.top + 2}, true, QColor(1, 1, 1)));
    EXPECT_EQ(0, std::memcmp(&kept, &s, sizeof s));
}

TEST_F(DisplayColor, FileRowsEditTheirColours)
{
    ASSERT_NO_FATAL_FAILURE(Make(FALSE));
    tagCOLOR_SCHEME& s = EditedColorScheme();
    ASSERT_EQ(8u, editor->Rows().size());
    EXPECT_EQ(u"Failed, ReadOnly", Cell(2, 3).text);
    EXPECT_EQ(u"Conflict Item", Cell(7, 1).text);
    ASSERT_TRUE(Click(Middle(Cell(2, 0).rect), false, QColor(9, 9, 9)));
    EXPECT_EQ(RGB(9, 9, 9), s.colorDel);
    ASSERT_TRUE(Click(Middle(Cell(2, 3).rect), false, QColor(8, 8, 8)));
    EXPECT_EQ(RGB(8, 8, 8), s.colorError);
    ASSERT_TRUE(Click(Middle(Cell(7, 1).rect), true, QColor(7, 7, 7)));
    EXPECT_EQ(RGB(7, 7, 7), s.colorConflict);
    const RECT bar = Cell(7, 3).rect;
    ASSERT_TRUE(Click(POINT{bar.right - 3, (bar.top + bar.bottom) / 2}, false, QColor(6, 6, 6)));
    EXPECT_EQ(RGB(6, 6, 6), s.colorPrgressFrmP);
    editor->ResetScheme();
    tagCOLOR_SCHEME reset = s;
    ResetColorScheme(&reset);
    EXPECT_EQ(0, std::memcmp(&reset, &s, sizeof s));
}

namespace {

// The window's picture against its golden image (TVX_UPDATE_GOLDEN writes it).
void ExpectGolden(HWND hwnd, const char* name, long allowed)
{
    QTest::qWait(50);
    PumpMessages();
    RECT r{};
    GetClientRect(hwnd, &r);
    QWidget* w = WidgetAt(hwnd, POINT{r.right / 2, r.bottom / 2});
    ASSERT_NE(nullptr, w);
    const QImage shot = w->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    KeepShot(shot, name);
    const std::string golden = std::string(TVX_SOURCE_DIR) + "/MyApp/uikit/tests/golden/" + name;
    if (std::getenv("TVX_UPDATE_GOLDEN")) ASSERT_TRUE(shot.save(QString::fromStdString(golden)));
    TempDir dir;
    const std::string path = dir.Path() + "/" + name;
    ASSERT_TRUE(shot.save(QString::fromStdString(path)));
    std::string out;
    const int rc = RunTool("compare -metric AE -fuzz 10% '" + golden + "' '" + path + "' null: 2>&1", &out);
    ASSERT_TRUE(rc == 0 || rc == 1) << out;
    EXPECT_LE(std::atol(out.c_str()), allowed) << name << ": " << out;
}

} // namespace

TEST_F(DisplayColor, ControlsMatchTheirGoldenImages)
{
    // The task-list preview (its dates change from day to day: a few rows of
    // pixels may differ).
    ASSERT_NO_FATAL_FAILURE(Make(TRUE));
    editor->Invalidate();
    editor->UpdateWindow();
    ASSERT_NO_FATAL_FAILURE(ExpectGolden(parent.m_hWnd, "display-color-tasks.png", 1500));

    CWnd bandParent;
    ASSERT_TRUE(bandParent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 680, 370}, nullptr, 0));
    CCtrlBandWidthSetting band;
    ASSERT_TRUE(band.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 640, 330}, bandParent.m_hWnd, 7));
    ASSERT_TRUE(ShowAndWait(bandParent.m_hWnd));
    band.Invalidate();
    band.UpdateWindow();
    ASSERT_NO_FATAL_FAILURE(ExpectGolden(bandParent.m_hWnd, "bandwidth.png", 200));
    // Pixel probes: the grid lines at multiples of 8 slots are 2 pixels wide,
    // the others 1; the value row of a slot without maximum reads "No limit".
    {
        QWidget* w = WidgetAt(band.m_hWnd, POINT{10, 10});
        ASSERT_NE(nullptr, w);
        const QImage shot = w->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const RECT g = band.GraphRect();
        const int y = g.bottom - 3;   // below the curves, off the horizontal grid
        const auto width = [&](int slot, COLORREF c) {
            int n = 0;
            for (int x = band.SlotX(slot) - 3; x <= band.SlotX(slot) + 3; ++x)
                n += shot.pixel(x, y) == qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
            return n;
        };
        EXPECT_EQ(2, width(8, 0xFFC0C0));
        EXPECT_EQ(2, width(40, 0xFFC0C0));
        EXPECT_EQ(1, width(9, 0xFFE8C0));
        EXPECT_EQ(u"No limit", band.ValueText(0));
        // The value row's text is in the channel's green.
        const RECT v = band.ValuesRect();
        int green = 0;
        for (int x = v.left; x < v.right; ++x)
            for (int yy = v.top; yy < v.top + band.LineHeight(); ++yy) {
                const QRgb px = shot.pixel(x, yy);
                green += qGreen(px) > qRed(px) + 60 && qGreen(px) > qBlue(px) + 60;
            }
        EXPECT_GT(green, 20);
    }
    DestroyWindow(bandParent.m_hWnd);

    CWnd sliderParent;
    ASSERT_TRUE(sliderParent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 440, 120}, nullptr, 0));
    CWndSliderRange slider;
    ASSERT_TRUE(slider.Create(WS_EX_TRANSPARENT, WS_CHILD | WS_VISIBLE, RECT{0, 0, 400, 80}, &sliderParent, 15347, TRUE,
                              IDB_SLIDER_THUMBS));
    slider.SetCaption(u"Start between");
    slider.SetScale(tagSLIDER_RANGE{SRF_TICKS | SRF_MINOR_TICKS | SRF_LABELS | SRF_MINUTES | SRF_MAX_WIDTH, 0, 1440, 30,
                                    0, 0, 1439, 6, 4, 480, 1020});
    ASSERT_TRUE(ShowAndWait(sliderParent.m_hWnd));
    slider.Invalidate();
    slider.UpdateWindow();
    ASSERT_NO_FATAL_FAILURE(ExpectGolden(sliderParent.m_hWnd, "slider-range.png", 100));
}

TEST_F(DisplayColor, APlaceholderBecomesThePreview)
{
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"", WS_POPUP, RECT{40, 40, 540, 360}, nullptr, 0));
    HWND placeholder = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 500, 320, parent.m_hWnd, nullptr,
                                       nullptr, nullptr);
    ASSERT_NE(nullptr, placeholder);
    editor = std::make_unique<CWndDisplayColor>(FALSE);
    ASSERT_TRUE(editor->AttachWindow(placeholder));
    ASSERT_EQ(8u, editor->Rows().size());
    ASSERT_TRUE(Click(Middle(Cell(0, 0).rect), false, QColor(5, 5, 5)));
    EXPECT_EQ(RGB(5, 5, 5), EditedColorScheme().colorCopy12);
}
