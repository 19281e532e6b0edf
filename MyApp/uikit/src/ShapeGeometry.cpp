/*
 * Turns a rectangle and a corner size into a list of outline points, and cuts regions or draws
 * shaded edges from it. The outline templates hand each point to a callback, so the same
 * arithmetic serves both double and whole-pixel points. The points run clockwise on screen, and
 * the shading relies on that to tell which way an edge faces. Drawing builds the double points,
 * colours each segment by its angle to the light, then traces them.
 */
#include "uikit/ShapeGeometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The constants of the outlines' arithmetic, exactly as the shapes were
// first drawn with them.
constexpr double kPi = 3.1415926;
constexpr double kHalfPi = 1.5707963;
constexpr double kThreeHalfPi = 4.7123889;
constexpr double kTwoPi = 6.2831852;
constexpr double kQuarterPi = 0.78539815;

// Radians between arc points, smaller for larger corners: radii of 10 give 0.2, and from 200 up
// the step stays at 0.01. Neither radius may be 0; the outlines deal with that case before they
// call this.
double ArcStep(int e, int f) { return std::clamp(2.0 / std::min(e, f), 0.01, kQuarterPi); }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
LONG RoundAway(double v) { return static_cast<LONG>(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5)); }

// Appends the corner's points from angle `from` down to `to`.
template <class Add>
void Arc(double cx, double cy, int e, int f, double from, double to, double step, Add add)
{
    // Screen y grows downwards, so the sine is subtracted and a falling angle runs clockwise. The
    // end angle is met only if the step divides the arc: from kPi to kHalfPi by 0.2 the last point
    // lies at about 1.74, and the next arc starts with its own point.
    for (double a = from; a >= to; a -= step) add(cx + e * std::cos(a), cy - f * std::sin(a));
}

// The three shapes of a rounded rectangle: a rectangle, a chamfered
// octagon for small corners, arcs for the others.
template <class Add>
void RoundRectOutline(int l, int t, int r, int b, int rx, int ry, Add add)
{
    // rx and ry span the whole corner ellipse and are halved with rounding up, so 7 and 8 both
    // give 4.
    const int e = (rx + 1) / 2, f = (ry + 1) / 2;
    if (e == 0 || f == 0) {
        for (auto [x, y] : {std::pair{l, t}, {r, t}, {r, b}, {l, b}, {l, t}}) add(x, y);
        return;
    }
    if (e <= 3 || f <= 3) {
        for (auto [x, y] : {std::pair{l + e, t}, {r - e, t}, {r, t + f}, {r, b - f}, {r - e, b}, {l + e, b}, {l, b - f},
                            {l, t + f}, {l + e, t}})
            add(x, y);
        return;
    }
    const double step = ArcStep(e, f);
    const double cx = (l + r) * 0.5, cy = (t + b) * 0.5;
    // The corner centres sit e and f in from the edges, so the arcs end
    // on the outermost pixels also when a side has an even length.
    const double o = (r - l) * 0.5 - e, m = (b - t) * 0.5 - f;
    // The straight sides get no points of their own; they are the lines between one arc's last
    // point and the next arc's first. With l 0, r 19 and e 4, cx is 9.5 and o 5.5, so the centres
    // lie at 4 and 15 and the arcs span 0 to 19.
    Arc(cx - o, cy - m, e, f, kPi, kHalfPi, step, add);
    Arc(cx + o, cy - m, e, f, kHalfPi, 0, step, add);
    // Starts at kTwoPi instead of 0, because Arc counts down towards kThreeHalfPi.
    Arc(cx + o, cy + m, e, f, kTwoPi, kThreeHalfPi, step, add);
    Arc(cx - o, cy + m, e, f, kThreeHalfPi, kPi, step, add);
}

template <class Add>
void TabOutline(int l, int t, int r, int b, int rx, int ry, Add add)
{
    const int g = (rx + 1) / 2, h = (ry + 1) / 2;
    if (g == 0 || h == 0) {
        for (auto [x, y] : {std::pair{l, t}, {r, t}, {r, b}, {l, b}, {l, t}}) add(x, y);
        return;
    }
    if (g < 4 || h < 4) {
        for (auto [x, y] : {std::pair{l + g, t}, {r - g, t}, {r, t + h}, {r, b}, {l, b}, {l, t + h}, {l + g, t}})
            add(x, y);
        return;
    }
    const double step = ArcStep(g, h);
    const double cx = (l + r) * 0.5;
    const double o = (r - l) * 0.5 - g;
    const double cyTop = t + h;
    add(l, b);
    Arc(cx - o, cyTop, g, h, kPi, kHalfPi, step, add);
    Arc(cx + o, cyTop, g, h, kHalfPi, 0, step, add);
    add(r, b);
    add(l, b);
}

} // namespace

int RoundRectPointsD(int left, int top, int right, int bottom, int rx, int ry, CArrayT<tagPOINTD>& points)
{
    RoundRectOutline(left, top, right, bottom, rx, ry, [&](double x, double y) { points.Add(tagPOINTD{x, y}); });
    return 1;
}

int RoundRectPoints(int left, int top, int right, int bottom, int rx, int ry, CArrayT<tagPOINT>& points)
{
    RoundRectOutline(left, top, right, bottom, rx, ry,
                     [&](double x, double y) { points.Add(tagPOINT{RoundAway(x), RoundAway(y)}); });
    return 1;
}

int TabPointsD(int left, int top, int right, int bottom, int rx, int ry, CArrayT<tagPOINTD>& points)
{
    TabOutline(left, top, right, bottom, rx, ry, [&](double x, double y) { points.Add(tagPOINTD{x, y}); });
    return 1;
}

int TabPoints(int left, int top, int right, int bottom, int rx, int ry, CArrayT<tagPOINT>& points)
{
    // The casts drop the fraction: 12.6 becomes 12 here, but 13 in RoundRectPoints.
    TabOutline(left, top, right, bottom, rx, ry,
               [&](double x, double y) { points.Add(tagPOINT{static_cast<LONG>(x), static_cast<LONG>(y)}); });
    return 1;
}

HRGN CreateRoundRectRegion(int left, int top, int right, int bottom, int rx, int ry)
{
    CArrayT<tagPOINT> points;
    // Right and bottom are exclusive, while the outline runs through the last pixels themselves.
    RoundRectPoints(left, top, right - 1, bottom - 1, rx, ry, points);
    if (points.GetCount() == 0) return nullptr;
    return CreatePolygonRgn(points.GetData(), points.GetCount(), WINDING);
}

// Direction of travel in radians, counterclockwise as seen on screen: right is 0, up kHalfPi, left
// kPi, down kThreeHalfPi. Two equal points give 0, which covers the zero-length segment at the end
// of a closed list.
double GetSegmentAngle(const tagPOINTD& from, const tagPOINTD& to)
{
    const double dx = to.x - from.x, dy = to.y - from.y;
    if (dx == 0) return dy == 0 ? 0 : dy > 0 ? kThreeHalfPi : kHalfPi;
    if (dy == 0) return dx > 0 ? 0 : kPi;
    const double t = std::fabs(std::atan(dy / dx));
    if (dx < 0) return dy > 0 ? kPi + t : kPi - t;
    return dy > 0 ? kTwoPi - t : t;
}

COLORREF ShadeColor(COLORREF color, COLORREF base, double cosine, double sine)
{
    auto mix = [&](int c, int b) {
        // The squares drop the signs, and as cosine and sine come from one angle the result lies
        // between c and b. At 45 degrees 255 and 192 give 225.
        const double v = std::sqrt((c * cosine) * (c * cosine) + (b * sine) * (b * sine));
        return static_cast<BYTE>(std::min(255, static_cast<int>(v)));
    };
    return RGB(mix(GetRValue(color), GetRValue(base)), mix(GetGValue(color), GetGValue(base)),
               mix(GetBValue(color), GetBValue(base)));
}

int DrawShadedOutline(HDC dc, int count, const tagPOINTD* points, int penWidth, COLORREF light, COLORREF base,
                      COLORREF dark, int lightAngle)
{
    if (count <= 1 || !points) return 0;
    std::vector<COLORREF> colors;
    try {
        colors.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const double theta = GetSegmentAngle(points[i], points[(i + 1) % count]);
        // The outward normal of a clockwise outline, measured from the light.
        const double g = std::fmod(theta * 180 / kPi + 90 - lightAngle + 360, 360);
        const bool lit = (g >= 0 && g <= 90) || (g >= 270 && g <= 360);
        const double rad = g * kPi / 180;
        // At 90 and 270 degrees the cosine is about 0, so light and dark both fade into base and
        // the change between them shows no jump.
        colors[static_cast<size_t>(i)] = ShadeColor(lit ? light : dark, base, std::cos(rad), std::sin(rad));
    }
    HPEN pen = CreatePen(PS_SOLID, penWidth, colors[0]);
    const HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, RoundAway(points[0].x), RoundAway(points[0].y), nullptr);
    for (int j = 1; j < count; ++j) {
        LineTo(dc, RoundAway(points[j].x), RoundAway(points[j].y));
        HPEN next = CreatePen(PS_SOLID, penWidth, colors[static_cast<size_t>(j)]);
        SelectObject(dc, next);
        // The old pen can go only now that the next one is selected in its place.
        DeleteObject(pen);
        pen = next;
    }
    // Closes the outline with the last segment's colour, for lists that don't repeat their first
    // point.
    LineTo(dc, RoundAway(points[0].x), RoundAway(points[0].y));
    SelectObject(dc, old);
    DeleteObject(pen);
    return 1;
}

namespace {

// Right and bottom in the dark colour, then left and top in the light one.
int DrawSquareShaded(HDC dc, int l, int t, int r, int b, int penWidth, COLORREF light, COLORREF dark)
{
    HPEN darkPen = CreatePen(PS_SOLID, penWidth, dark);
    const HGDIOBJ old = SelectObject(dc, darkPen);
    MoveToEx(dc, r, t, nullptr);
    LineTo(dc, r, b);
    LineTo(dc, l, b);
    HPEN lightPen = CreatePen(PS_SOLID, penWidth, light);
    SelectObject(dc, lightPen);
    LineTo(dc, l, t);
    LineTo(dc, r, t);
    SelectObject(dc, old);
    DeleteObject(darkPen);
    DeleteObject(lightPen);
    return 1;
}

template <class Build>
int DrawShaped(Build build, HDC dc, int l, int t, int r, int b, int rx, int ry, int penWidth, COLORREF light,
               COLORREF base, COLORREF dark, int lightAngle)
{
    --r;
    --b;
    // Square corners need no angles, so base and lightAngle have no effect on this path.
    if (rx == 0 || ry == 0) return DrawSquareShaded(dc, l, t, r, b, penWidth, light, dark);
    CArrayT<tagPOINTD> points;
    build(l, t, r, b, rx, ry, points);
    return DrawShadedOutline(dc, points.GetCount(), points.GetData(), penWidth, light, base, dark, lightAngle);
}

} // namespace

int DrawRoundRectShaded(HDC dc, int left, int top, int right, int bottom, int rx, int ry, int penWidth,
                        COLORREF light, COLORREF base, COLORREF dark, int lightAngle)
{
    return DrawShaped(RoundRectPointsD, dc, left, top, right, bottom, rx, ry, penWidth, light, base, dark, lightAngle);
}

int DrawTabShaded(HDC dc, int left, int top, int right, int bottom, int rx, int ry, int penWidth, COLORREF light,
                  COLORREF base, COLORREF dark, int lightAngle)
{
    return DrawShaped(TabPointsD, dc, left, top, right, bottom, rx, ry, penWidth, light, base, dark, lightAngle);
}
