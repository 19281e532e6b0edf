// Rounded outlines built as point lists, turned into clip regions and
// stroked segment by segment in colours shaded by each edge's direction
// to a light source. Rectangles of the drawing calls and of the region
// exclude right and bottom, as a RECT.
#pragma once

#include "foundation/Arrays.h"
#include "platform/wingdi.h"

struct tagPOINTD {
    double x;
    double y;   // grows downwards
};

// Corner sizes are diameters; the outlines run clockwise on the screen
// through l, t, r, b inclusive. Points are appended; each returns 1.
int RoundRectPointsD(int left, int top, int right, int bottom, int rx, int ry, CArrayT<tagPOINTD>& points);
int RoundRectPoints(int left, int top, int right, int bottom, int rx, int ry, CArrayT<tagPOINT>& points);
// Only the top corners rounded.
int TabPointsD(int left, int top, int right, int bottom, int rx, int ry, CArrayT<tagPOINTD>& points);
int TabPoints(int left, int top, int right, int bottom, int rx, int ry, CArrayT<tagPOINT>& points);

// The caller deletes the region; null when there are no points.
HRGN CreateRoundRectRegion(int left, int top, int right, int bottom, int rx, int ry);

// Direction of the segment in [0, 2 pi) with y pointing up.
double GetSegmentAngle(const tagPOINTD& from, const tagPOINTD& to);
// Per channel min(255, sqrt((c cos)^2 + (b sin)^2)).
COLORREF ShadeColor(COLORREF color, COLORREF base, double cosine, double sine);

// Strokes the closed outline; 1, or 0 for fewer than 2 points.
int DrawShadedOutline(HDC dc, int count, const tagPOINTD* points, int penWidth, COLORREF light, COLORREF base,
                      COLORREF dark, int lightAngle);
// Square corners (rx or ry 0): right and bottom in dark, left and top in
// light.
int DrawRoundRectShaded(HDC dc, int left, int top, int right, int bottom, int rx, int ry, int penWidth,
                        COLORREF light, COLORREF base, COLORREF dark, int lightAngle);
int DrawTabShaded(HDC dc, int left, int top, int right, int bottom, int rx, int ry, int penWidth, COLORREF light,
                  COLORREF base, COLORREF dark, int lightAngle);
