// Outlines as point lists and their angles, without windows.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "uikit/ShapeGeometry.h"

namespace {

constexpr double kPi = 3.1415926;

std::vector<tagPOINTD> RoundD(int l, int t, int r, int b, int rx, int ry)
{
    CArrayT<tagPOINTD> a;
    EXPECT_EQ(1, RoundRectPointsD(l, t, r, b, rx, ry, a));
    return {a.GetData(), a.GetData() + a.GetCount()};
}

// The angle of an arc point around its corner's centre.
double AngleAround(const tagPOINTD& p, double cx, double cy, int e, int f)
{
    double a = std::atan2((cy - p.y) / f, (p.x - cx) / e);
    return a < 0 ? a + 2 * kPi : a;
}

} // namespace

TEST(ShapeGeometry, OutlineShapesByCornerSize)
{
    // Diameter 4 (e = f = 2): the chamfered octagon, 9 points, closed.
    const auto oct = RoundD(0, 0, 20, 10, 4, 4);
    const std::vector<std::pair<double, double>> octagon = {{2, 0},  {18, 0}, {20, 2}, {20, 8}, {18, 10},
                                                            {2, 10}, {0, 8},  {0, 2},  {2, 0}};
    ASSERT_EQ(octagon.size(), oct.size());
    for (size_t i = 0; i < oct.size(); ++i) {
        EXPECT_EQ(octagon[i].first, oct[i].x) << i;
        EXPECT_EQ(octagon[i].second, oct[i].y) << i;
    }
    // A corner size of 0 on either axis: the 5-point rectangle.
    for (auto [rx, ry] : {std::pair{0, 0}, {0, 12}, {12, 0}}) {
        const auto rect = RoundD(3, 4, 30, 20, rx, ry);
        ASSERT_EQ(5u, rect.size());
        EXPECT_EQ(3, rect[0].x);
        EXPECT_EQ(30, rect[1].x);
        EXPECT_EQ(20, rect[2].y);
        EXPECT_EQ(rect[0].x, rect[4].x);
        EXPECT_EQ(rect[0].y, rect[4].y);
    }
    // e = f = 4: step 0.5, four points per corner, no closing point.
    EXPECT_EQ(16u, RoundD(0, 0, 40, 30, 8, 7).size());
    // Diameter 3 on one axis keeps the octagon.
    EXPECT_EQ(9u, RoundD(0, 0, 40, 30, 12, 6).size());
}

TEST(ShapeGeometry, Diameter12ArcsRunAtTheirAngles)
{
    const int l = 0, t = 0, r = 39, b = 29, e = 6, f = 6;
    const auto pts = RoundD(l, t, r, b, 12, 12);
    ASSERT_EQ(20u, pts.size());
    const double cx = (l + r) * 0.5, cy = (t + b) * 0.5;
    const double o = (r - l) * 0.5 - e, m = (b - t) * 0.5 - f;
    const double centres[4][2] = {{cx - o, cy - m}, {cx + o, cy - m}, {cx + o, cy + m}, {cx - o, cy + m}};
    const double starts[4] = {kPi, 1.5707963, 6.2831852, 4.7123889};
    for (int corner = 0; corner < 4; ++corner)
        for (int k = 0; k < 5; ++k) {
            const tagPOINTD& p = pts[static_cast<size_t>(corner * 5 + k)];
            double want = starts[corner] - k / 3.0;
            double got = AngleAround(p, centres[corner][0], centres[corner][1], e, f);
            if (corner == 2 && got < 1) got += 2 * kPi;   // 2 pi itself reads as 0
            EXPECT_NEAR(want, got, 1e-6) << corner << " " << k;
        }
    // Clockwise on the screen: left side first, then the top edge; the
    // arcs reach the outermost pixels of an even-sized rectangle.
    EXPECT_LT(pts[0].x, pts[4].x);
    EXPECT_GT(pts[0].y, pts[4].y);
    EXPECT_NEAR(l, pts[0].x, 1e-6);
    EXPECT_NEAR(t, pts[5].y, 1e-6);
    EXPECT_NEAR(r, pts[10].x, 1e-6);
    EXPECT_NEAR(b, pts[15].y, 1e-6);
}

TEST(ShapeGeometry, IntegerAndTabOutlines)
{
    CArrayT<tagPOINT> ints;
    RoundRectPoints(0, 0, 39, 29, 12, 12, ints);
    const auto dbl = RoundD(0, 0, 39, 29, 12, 12);
    ASSERT_EQ(static_cast<int>(dbl.size()), ints.GetCount());
    for (int i = 0; i < ints.GetCount(); ++i) {
        const double x = dbl[static_cast<size_t>(i)].x, y = dbl[static_cast<size_t>(i)].y;
        EXPECT_EQ(static_cast<LONG>(x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5)), ints.GetAt(i).x) << i;
        EXPECT_EQ(static_cast<LONG>(y >= 0 ? std::trunc(y + 0.5) : std::trunc(y - 0.5)), ints.GetAt(i).y) << i;
    }
    // Tabs: the rectangle, 7 points for small corners, else two arcs
    // between the bottom corners (left bottom first and twice at the end).
    struct {
        int rx, ry;
        int count;
    } tabs[] = {{0, 8, 5}, {6, 6, 7}, {8, 8, 1 + 4 + 4 + 2}, {12, 12, 1 + 5 + 5 + 2}};
    for (const auto& c : tabs) {
        CArrayT<tagPOINTD> tab;
        TabPointsD(0, 0, 39, 19, c.rx, c.ry, tab);
        EXPECT_EQ(c.count, tab.GetCount()) << c.rx;
        CArrayT<tagPOINT> tabInt;
        TabPoints(0, 0, 39, 19, c.rx, c.ry, tabInt);
        ASSERT_EQ(c.count, tabInt.GetCount()) << c.rx;
        for (int i = 0; i < tab.GetCount(); ++i)
            EXPECT_EQ(static_cast<LONG>(tab.GetAt(i).x), tabInt.GetAt(i).x) << c.rx << " " << i;   // truncated
        if (c.count > 7) {
            EXPECT_EQ(19, tab.GetAt(0).y);
            EXPECT_EQ(39, tab.GetAt(c.count - 2).x);
            EXPECT_EQ(0, tab.GetAt(c.count - 1).x);
        }
    }
}

TEST(ShapeGeometry, SegmentAnglesAndShades)
{
    struct {
        double dx, dy, angle;
    } cases[] = {{0, 0, 0},          {1, 0, 0},         {-1, 0, kPi},           {0, 1, 4.7123889},
                 {0, -1, 1.5707963}, {1, -1, kPi / 4},  {-1, -1, kPi - kPi / 4}, {-1, 1, kPi + kPi / 4},
                 {1, 1, 6.2831852 - kPi / 4}};
    for (const auto& c : cases)
        EXPECT_NEAR(c.angle, GetSegmentAngle({5, 5}, {5 + c.dx, 5 + c.dy}), 1e-6) << c.dx << "," << c.dy;
    // Facing the light: the colour; at right angles: the base.
    EXPECT_EQ(RGB(200, 100, 50), ShadeColor(RGB(200, 100, 50), RGB(1, 2, 3), 1, 0));
    EXPECT_EQ(RGB(1, 2, 3), ShadeColor(RGB(200, 100, 50), RGB(1, 2, 3), 0, 1));
    const double h = std::sqrt(0.5);
    const COLORREF lit = ShadeColor(RGB(255, 255, 255), RGB(0, 0, 0), h, -h);
    EXPECT_EQ(static_cast<BYTE>(std::sqrt(0.5 * 255 * 255)), GetRValue(lit));
    EXPECT_EQ(RGB(255, 255, 255), ShadeColor(RGB(255, 255, 255), RGB(255, 255, 255), h, h));   // capped
}
