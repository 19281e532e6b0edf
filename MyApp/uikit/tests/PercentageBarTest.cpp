// The percentage bars: their texts (against the shadowed text drawn alone
// on a bar whose colours are the canvas's), the shapes' fill and the skin's
// cells by pixel probes, and a translated caption that asks for other
// arguments than the bar passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "11-uikit.h"
#include "UikitCanvas.h"
#include "platform/resources.h"
#include "uikit/CDrawPercentage.h"
#include "uikit/Dib24.h"

namespace {

using uikit_test::CCanvas;
using uikit_test::Hex;

constexpr RECT kBar{0, 0, 200, 19};
constexpr COLORREF kWhite = RGB(255, 255, 255), kInk = RGB(0, 0, 0);

// Pixels that differ between two canvases of the bar's size.
int Differences(const CCanvas& a, const CCanvas& b)
{
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) n += a.At(x, y) != b.At(x, y);
    return n;
}

// What the bar's text alone looks like: the shadowed text centred on white.
struct Reference : CCanvas {
    explicit Reference(const std::u16string& text) : CCanvas(kBar.right, kBar.bottom)
    {
        DrawShadowText(dc, text.c_str(), -1, &kBar, DT_SINGLELINE | DT_VCENTER | DT_CENTER, kInk);
    }
};

// A bar whose frame, back and fill are white: only its text shows.
struct TextOnly : CDrawPercentage {
    TextOnly() { SetColors(kInk, kWhite, kWhite, kWhite); }
};

TEST(PercentageBar, TextsOfFractionsCountersAndCaptions)
{
    struct Case {
        UINT caption;
        int value, total;
        std::u16string text;
    };
    const Case cases[] = {
        {0, 50, 200, u"25.00%"},
        {0, 12345, 0, u"23.45%"},   // total 0: the value mod 10000 in 1/10000
        {0, 77, -1, u"77"},         // total -1: a counter
        {IDS_BAR_DETECTING, 3, 7, u"Detecting...[3/7]"},
        {IDS_BAR_DETECTING, 2500, 0, u"Detecting...[25/100]"},
        {IDS_BAR_RUNNING_APP, 4, -1, u"Running App...[4/-1]"},
    };
    TextOnly bar;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        CCanvas drawn(kBar.right, kBar.bottom);
        bar.Draw(drawn.dc, kBar, c.caption, c.value, c.total);
        const Reference expected(c.text);
        EXPECT_GT(Differences(expected, CCanvas(kBar.right, kBar.bottom)), 20);   // the text is there
        EXPECT_EQ(0, Differences(drawn, expected));
    }
    CCanvas other(kBar.right, kBar.bottom);
    bar.Draw(other.dc, kBar, 0, 51, 200);
    EXPECT_GT(Differences(other, Reference(u"25.00%")), 0);
}

TEST(PercentageBar, RangesShowTheirCappedSumMarkedByKindOrPrefix)
{
    struct Case {
        UINT kind;
        const WCHAR* prefix;
        std::vector<tagPERCENT_RANGE> ranges;
        std::u16string text;
    };
    const Case cases[] = {
        {0, nullptr, {{0, 1000}, {2000, 2234}}, u"12.34%"},
        {0, nullptr, {{0, 6000}, {5000, 10000}}, u"100.00%"},   // past 10000: capped
        {7, nullptr, {{100, 600}}, u"V-5.00%"},
        {3, nullptr, {{100, 600}}, u"3-5.00%"},
        {3, u"Copied ", {{100, 600}}, u"Copied 5.00%"},
        {0, nullptr, {}, u"0.00%"},
    };
    TextOnly bar;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        CCanvas drawn(kBar.right, kBar.bottom);
        bar.DrawRanges(drawn.dc, kBar, c.kind, int(c.ranges.size()), c.ranges.data(), c.prefix);
        EXPECT_EQ(0, Differences(drawn, Reference(c.text)));
    }
    // The ranges are filled where they lie, the rest is the bar's back.
    CDrawPercentage coloured;
    CCanvas drawn(kBar.right, kBar.bottom);
    const tagPERCENT_RANGE parts[] = {{0, 1000}, {8000, 9000}};
    coloured.DrawRanges(drawn.dc, kBar, 0, 2, parts, nullptr);
    EXPECT_EQ(Hex(coloured.m_fillColor), Hex(drawn.At(10, 9)));
    EXPECT_EQ(Hex(coloured.m_fillColor), Hex(drawn.At(170, 9)));
    EXPECT_EQ(Hex(coloured.m_backColor), Hex(drawn.At(40, 9)));
}

TEST(PercentageBar, ATranslatedCaptionWithOtherConversionsIsNotAFormat)
{
    const std::string path = TVX_UIKIT_TEST_LANGUAGE;
    HMODULE module = LoadLibraryExW(std::u16string(path.begin(), path.end()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    WCHAR translated[64] = {};
    ASSERT_GT(LoadStringW(module, IDS_BAR_DETECTING, translated, 64), 0);
    ASSERT_EQ(std::u16string(u"%s %n"), translated);
    AfxSetResourceHandle(module);
    TextOnly bar;
    CCanvas drawn(kBar.right, kBar.bottom);
    bar.Draw(drawn.dc, kBar, IDS_BAR_DETECTING, 3, 7);
    AfxSetResourceHandle(nullptr);
    FreeLibrary(module);
    EXPECT_EQ(std::u16string(u"Detecting...[%d/%d]"), bar.m_caption);
    EXPECT_EQ(0, Differences(drawn, Reference(u"Detecting...[3/7]")));
}

TEST(PercentageBar, ShapesFillTheirFractionAndTheSkinShowsItsCells)
{
    CDrawPercentage plain;
    plain.SetSkin(59990, 59991, 59992);   // missing bitmaps: the shapes
    EXPECT_EQ(nullptr, plain.m_skinStrip);
    CCanvas shapes(kBar.right, kBar.bottom);
    plain.Draw(shapes.dc, kBar, 0, 1, 4);
    EXPECT_EQ(Hex(plain.m_fillColor), Hex(shapes.At(25, 9)));
    EXPECT_EQ(Hex(plain.m_backColor), Hex(shapes.At(150, 9)));
    EXPECT_EQ(Hex(plain.m_frameColor), Hex(shapes.At(150, 0)));
    plain.SetColors(kInk, RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9));   // new colours, new pen and brushes
    plain.Draw(shapes.dc, kBar, 0, 1, 4);
    EXPECT_EQ(Hex(RGB(7, 8, 9)), Hex(shapes.At(25, 9)));
    EXPECT_EQ(Hex(RGB(4, 5, 6)), Hex(shapes.At(150, 9)));

    CDrawPercentage skinned;
    skinned.SetSkin(IDB_PERCENT_STRIP, IDB_PERCENT_FILL, IDB_PERCENT_EMPTY);
    ASSERT_NE(nullptr, skinned.m_skinStrip);
    EXPECT_EQ(10, skinned.m_cellWidth);
    EXPECT_EQ(19, skinned.m_cellHeight);
    // The cells' colours (images/make_bar_images.py), probed on the middle row.
    const COLORREF emptyLeft = RGB(200, 200, 200), emptyRight = RGB(190, 190, 190), fillLeft = RGB(40, 90, 200),
                   fullRight = RGB(20, 50, 150), fill = RGB(70, 130, 240), empty = RGB(225, 225, 225);
    struct Case {
        int value;
        COLORREF left, middleLeft, middleRight, right;
    };
    const Case cases[] = {
        {0, emptyLeft, empty, empty, emptyRight},
        {50, fillLeft, fill, empty, emptyRight},
        {99, fillLeft, fill, fill, fullRight},   // f 9900: the full end over the empty one
        {100, fillLeft, fill, fill, fullRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CCanvas drawn(kBar.right, kBar.bottom);
        skinned.Draw(drawn.dc, kBar, 0, c.value, 100);
        EXPECT_EQ(Hex(c.left), Hex(drawn.At(5, 9)));
        EXPECT_EQ(Hex(c.middleLeft), Hex(drawn.At(30, 9)));
        EXPECT_EQ(Hex(c.middleRight), Hex(drawn.At(170, 9)));
        EXPECT_EQ(Hex(c.right), Hex(drawn.At(195, 9)));
    }
}

}   // namespace
