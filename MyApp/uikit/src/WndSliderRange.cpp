/*
 * Paints a slider with two thumbs that pick a start and an end within a scale, and handles its
 * mouse and keyboard input. Drags, page clicks and arrow keys go through MoveThumb, which applies
 * the limits, stores the result in m_range and redraws. RecalcLayout derives the track, scale and
 * caption rectangles from the client area, the fonts, the thumb size and the scale's end labels,
 * so it must run again when one of these changes. ValueToPos and PosToValue translate between
 * values and pixels along that track, for drawing and for the mouse alike. The thumb bitmap has to
 * be loaded before the layout is computed.
 */
#include "uikit/WndSliderRange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/Calendar.h"
#include "platform/nls.h"
#include "platform/resources.h"
#include "platform/time.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "uikit/DwmLoader.h"
#include "uikit/KitWindowClass.h"
#include "uikit/OwnerDrawHelpers.h"

namespace {

constexpr COLORREF kBraceColor = 0xB1A3FF;
constexpr COLORREF kScaleColor = 0xD54600;
constexpr BYTE kOutTtPrecis = 4;
constexpr BYTE kClearTypeQuality = 5;

// Widens byte by byte, which is right for the plain ASCII that FormatValue prints.
std::u16string Ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

SIZE Measure(HDC dc, const std::u16string& s)
{
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return size;
}

void TextAt(HDC dc, int x, int y, const std::u16string& s) { TextOutW(dc, x, y, s.c_str(), static_cast<int>(s.size())); }

// Puts the old font back before returning, so the caller can release the device context or delete
// the font.
int LineHeight(HDC dc, HFONT font)
{
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    return tm.tmHeight + tm.tmExternalLeading;
}

} // namespace

CWndSliderRange::CWndSliderRange()
{
    m_range = tagSLIDER_RANGE{0x207, 0, 100, 5, 0, 0, 0, 10, 2, 50, 80};
}

CWndSliderRange::~CWndSliderRange()
{
    if (m_thumbs) DeleteObject(m_thumbs);
    if (m_valueFont) DeleteObject(m_valueFont);
    if (m_scaleFont) DeleteObject(m_scaleFont);
}

BOOL CWndSliderRange::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!RegisterKitWindowClass(kSliderRangeClass)) return FALSE;
    cs.lpszClass = kSliderRangeClass;
    return TRUE;
}

// The bitmap is loaded before the window exists, because WM_CREATE already computes the layout
// from the thumb size. A failed load does not fail the call; DrawSlider then paints nothing.
BOOL CWndSliderRange::Create(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id, BOOL horizontal,
                             UINT bitmapId)
{
    LoadThumbBitmap(horizontal, bitmapId);
    if (!CreateEx(exStyle, kSliderRangeClass, u"", style, rect, parent ? parent->m_hWnd : nullptr, id)) return FALSE;
    // WM_CREATE normally has made the fonts by now.
    if (!m_valueFont) CreateFonts();
    RecalcLayout();
    return TRUE;
}

// An existing window sends no WM_CREATE to this object, so the fonts and the layout are made here.
BOOL CWndSliderRange::AttachWindow(HWND hwnd, UINT bitmapId)
{
    LoadThumbBitmap(TRUE, bitmapId);
    if (!hwnd || !SubclassWindow(hwnd)) return FALSE;
    CreateFonts();
    RecalcLayout();
    Invalidate(FALSE);
    return TRUE;
}

bool CWndSliderRange::LoadThumbBitmap(BOOL horizontal, UINT id)
{
    m_horizontal = horizontal != FALSE;
    if (m_thumbs) DeleteObject(m_thumbs);
    m_thumbs = LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(id)));
    if (!m_thumbs) return false;
    BITMAP bm{};
    GetObjectW(m_thumbs, sizeof bm, &bm);
    // The bitmap holds six frames side by side: one of 90 by 20 pixels gives frames of 15 by 20.
    // The frame size stays in bitmap pixels for copying, and the thumb size is the scaled one used
    // on the screen.
    m_frameSize = SIZE{bm.bmWidth / 6, bm.bmHeight};
    m_thumbSize = SIZE{ScaleToWindow(m_hWnd, m_frameSize.cx), ScaleToWindow(m_hWnd, m_frameSize.cy)};
    return true;
}

// Can be called again, as the earlier fonts are deleted first. It also measures the line heights,
// from which RecalcLayout takes the height of the caption area.
void CWndSliderRange::CreateFonts()
{
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    if (m_valueFont) DeleteObject(m_valueFont);
    if (m_scaleFont) DeleteObject(m_scaleFont);
    LOGFONTW value = lf;
    // One and a half times the normal weight: 400 becomes 600. A weight of 0 means unspecified and
    // is taken as normal.
    value.lfWeight = (lf.lfWeight ? lf.lfWeight : FW_NORMAL) * 3 / 2;
    m_valueFont = CreateFontIndirectW(&value);
    LOGFONTW scale = lf;
    scale.lfWeight = FW_NORMAL;
    scale.lfQuality = kClearTypeQuality;
    scale.lfOutPrecision = kOutTtPrecis;
    // Four fifths of the size. The height may be negative and keeps its sign: -11 becomes -8.
    scale.lfHeight = lf.lfHeight * 4 / 5;
    m_scaleFont = CreateFontIndirectW(&scale);
    // Without a window a memory device context does for measuring. The two kinds are given back
    // differently, so the check below has to match this one.
    HDC dc = m_hWnd ? ::GetDC(m_hWnd) : CreateCompatibleDC(nullptr);
    m_valueLine = LineHeight(dc, m_valueFont);
    m_scaleLine = LineHeight(dc, m_scaleFont);
    if (m_hWnd) ::ReleaseDC(m_hWnd, dc);
    else DeleteDC(dc);
}

// Corrects the caller's values in its own copy before storing them. A maximum below the minimum
// becomes the minimum plus 1.
BOOL CWndSliderRange::SetScale(tagSLIDER_RANGE range)
{
    if (range.minimum > range.maximum) range.maximum = range.minimum + 1;
    range.start = std::max(range.start, range.minimum);
    range.end = std::min(range.end, range.maximum);
    const double span = range.maximum - range.minimum;
    // The step is also the least distance between the thumbs, so it is held to a tenth of the
    // scale: on 0 to 100, a step of 20 or of 0 becomes 10.
    if (range.step <= 0 || range.step > span / 10) range.step = span / 10;
    m_range = range;
    // New end values can have wider labels, and those set the side margins.
    RecalcLayout();
    Redraw();
    return TRUE;
}

BOOL CWndSliderRange::GetRange(double* start, double* end) const
{
    if (start) *start = m_range.start;
    if (end) *end = m_range.end;
    return TRUE;
}

// Only stores the text; it appears with the next painting. Null clears it.
bool CWndSliderRange::SetCaption(LPCWSTR text)
{
    m_caption = text ? std::u16string(text) : std::u16string();
    return true;
}

// The flags are tested in a fixed order, and the first match wins: date, minutes, two digits,
// integer, then two decimals. With SRF_MINUTES, 605.4 is rounded to 605 and gives "10:05", while
// 1440 wraps to "00:00".
std::u16string CWndSliderRange::FormatValue(double v, bool shortForm) const
{
    char text[32];
    const int flags = m_range.flags;
    if (flags & SRF_OLE_DATE) {
        if (shortForm) {
            // The fraction of an OLE date is the time of day: 0.75 gives 1080 minutes and "18:00".
            // Rounding can reach 1440 just before midnight, which the remainder by 24 turns into
            // "00:00".
            const int minutes = static_cast<int>((v - std::floor(v)) * 1440 + 0.5);
            std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60 % 24, minutes % 60);
            return Ascii(text);
        }
        SYSTEMTIME st{};
        DateToSystemTime(v, &st);
        WCHAR time[64] = {}, date[64] = {};
        GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, 64);
        GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 64);
        // The newline is the mark by which DrawValueText recognises a label of two lines.
        return std::u16string(time) + u"\n" + date;
    }
    const long long n = static_cast<long long>(std::floor(v + 0.5));
    if (flags & SRF_MINUTES) std::snprintf(text, sizeof text, "%02lld:%02lld", n / 60 % 24, n % 60);
    else if (flags & SRF_TWO_DIGITS) std::snprintf(text, sizeof text, "%02lld", n);
    else if (flags & SRF_INTEGER) std::snprintf(text, sizeof text, "%lld", n);
    else std::snprintf(text, sizeof text, "%.2f", v);
    return Ascii(text);
}

// Centres the text on x in the font currently selected and returns its size. With draw false it
// only measures, which RecalcLayout and DrawRangeBrace use before they place anything.
SIZE CWndSliderRange::DrawValueText(HDC dc, int x, int y, double v, bool shortForm, bool draw)
{
    const std::u16string text = FormatValue(v, shortForm);
    const size_t newline = text.find(u'\n');
    if (newline == std::u16string::npos) {
        const SIZE s = Measure(dc, text);
        if (draw) TextAt(dc, x - s.cx / 2, y, text);
        return s;
    }
    // The full date label: the time over the date, both centred.
    const std::u16string time = text.substr(0, newline), date = text.substr(newline + 1);
    const SIZE t = Measure(dc, time), d = Measure(dc, date);
    if (draw) {
        TextAt(dc, x - t.cx / 2, y - d.cy / 2, time);
        TextAt(dc, x - d.cx / 2, y - d.cy / 2 + t.cy, date);
    }
    // The time starts half a date line above y, so the part below y is smaller than both lines
    // together. With lines of 14 the drawing runs from y - 7 to y + 21, and the height returned is
    // 21.
    return SIZE{std::max(t.cx, d.cx), t.cy + d.cy / 2};
}

void CWndSliderRange::RecalcLayout()
{
    RECT c{0, 0, 0, 0};
    if (m_hWnd) ::GetClientRect(m_hWnd, &c);
    m_client = c;
    if (!m_scaleFont) CreateFonts();
    HDC dc = m_hWnd ? ::GetDC(m_hWnd) : CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, m_scaleFont);
    const SIZE lo = DrawValueText(dc, 0, 0, m_range.minimum, false, false);
    const SIZE hi = DrawValueText(dc, 0, 0, m_range.maximum, false, false);
    SelectObject(dc, old);
    if (m_hWnd) ::ReleaseDC(m_hWnd, dc);
    else DeleteDC(dc);
    // The end labels are centred on the ends of the track, so half the wider one has to fit on
    // each side. Labels of 60 in a client width of 300 put the scale at 33 to 267.
    const int half = std::max(lo.cx, hi.cx) / 2;
    m_scale = RECT{c.left + 3 + half, c.bottom - lo.cy, c.right - half - 3, c.bottom};
    // Stacked from the bottom up: the scale labels, the track at thumb height, then one line for
    // the values.
    m_track = RECT{m_scale.left, m_scale.top - m_thumbSize.cy, m_scale.right, m_scale.top};
    m_captionRect = RECT{m_scale.left, m_track.top - m_valueLine, m_scale.right, m_track.top};
}

// On a track from 33 to 267 with a scale of 0 to 100, the value 50 gives 234 * 50 / 100 + 33 =
// 150. An empty scale maps everything to the left end instead of dividing by zero.
int CWndSliderRange::ValueToPos(double v) const
{
    const double span = m_range.maximum - m_range.minimum;
    if (span <= 0) return m_track.left;
    return static_cast<int>((m_track.right - m_track.left) * (v - m_range.minimum) / span + m_track.left);
}

// The reverse of ValueToPos: 150 gives 50 again. A pointer outside the track gives a value outside
// the scale, which MoveThumb clamps.
double CWndSliderRange::PosToValue(int x) const
{
    const int width = m_track.right - m_track.left;
    if (width <= 0) return m_range.minimum;
    return (m_range.maximum - m_range.minimum) * (x - m_track.left) / width + m_range.minimum;
}

// Moves one thumb and, where the rules require it, the other one too. Afterwards the thumbs keep
// at least one step between them and stay inside the scale. Returns false, without redrawing or
// posting, when nothing changed.
bool CWndSliderRange::MoveThumb(int thumb, double v, bool notify)
{
    const tagSLIDER_RANGE& r = m_range;
    v = std::clamp(v, r.minimum, r.maximum);
    double s, e;
    if (thumb == kStart) {
        s = v;
        if (r.flags & SRF_START_LIMIT) s = std::min(s, r.startLimit);
        e = r.end;
        // The end follows when the start is pulled too far away: with a greatest width of 50 and
        // the end at 80, a start of 10 brings the end to 60.
        if ((r.flags & SRF_MAX_WIDTH) && e - s > r.maxWidth) e = s + r.maxWidth;
        // A start that comes too close pushes the end ahead. On 0 to 100 with step 5 and the end
        // at 30, a start of 28 moves the end to 33; a start of 98 leaves no room, and the pair
        // becomes 95 and 100.
        if (s + r.step >= e) {
            if (s + r.step < r.maximum) {
                s = std::max(s, r.minimum);
                e = s + r.step;
            } else {
                e = r.maximum;
                s = std::max(r.minimum, r.maximum - r.step);
            }
        }
    } else {
        s = r.start;
        e = v;
        // Here the moved thumb itself stops: with the start at 20 and a greatest width of 50, an
        // end of 90 becomes 70.
        if ((r.flags & SRF_MAX_WIDTH) && e - s > r.maxWidth) e = s + r.maxWidth;
        // The end pushes the start back. With step 5 and the start at 20, an end of 22 gives 17
        // and 22; an end of 3 would put the start below 0, so the pair becomes 0 and 5.
        if (s + r.step >= e) {
            s = e - r.step;
            if (s <= r.minimum) {
                s = r.minimum;
                e = r.minimum + r.step;
            }
        }
        e = std::min(e, r.maximum);
    }
    if (s == r.start && e == r.end) return false;
    m_range.start = s;
    m_range.end = e;
    // Nothing receives it: the schedule page reads GetRange.
    if (notify && m_hWnd) PostMessage(WM_COMMAND, 0, 0);
    Redraw();
    return true;
}

// The press chooses a mode in m_drag, and later moves and the release act on that mode. The end
// thumb is tested first, so it takes the press where both thumbs overlap.
void CWndSliderRange::HandleMouse(UINT message, POINT pt)
{
    const int w = m_thumbSize.cx, th = m_thumbSize.cy, h = w / 2;
    const int c = pt.x;
    const int pS = ValueToPos(m_range.start), pE = ValueToPos(m_range.end);
    if (message == WM_LBUTTONDOWN) {
        // Half a thumb is accepted beyond the track on each side, since a thumb is centred on its
        // value.
        if (c < m_track.left - w / 2 || c >= m_track.right + w / 2) return;
        if (pt.y < m_track.top - th / 2 || pt.y > m_track.bottom + th / 2) return;
        // Page moves go the way drags do: limits and the least distance hold.
        if (c > pE + h) {
            // A press outside the two thumbs moves the nearer one by a single step; kPage then
            // keeps mouse moves from dragging it.
            MoveThumb(kEnd, m_range.end + m_range.step, false);
            m_drag = kPage;
        } else if (c > pE - h && c < pE + h) {
            m_drag = kDragEnd;
        } else if (c > pS - h && c < pS + h) {
            m_drag = kDragStart;
        } else if (c < pS - h) {
            MoveThumb(kStart, m_range.start - m_range.step, false);
            m_drag = kPage;
        } else {
            // Between the thumbs nothing is grabbed: m_drag stays kNone, the mouse is not
            // captured, and the later messages are ignored.
            return;
        }
        Redraw();
        ::SetCapture(m_hWnd);
        return;
    }
    if (m_drag == kNone) return;
    const int thumb = m_drag == kDragStart ? kStart : kEnd;
    if (message == WM_MOUSEMOVE) {
        // The centre of the thumb goes to the pointer; the place where it was grabbed is not kept.
        if (m_drag != kPage) MoveThumb(thumb, PosToValue(c), false);
        return;
    }
    if (message == WM_LBUTTONUP) {
        ReleaseCapture();
        if (m_drag == kPage) {
            // The page step was made without notification, so the message is posted here.
            if (m_hWnd) PostMessage(WM_COMMAND, 0, 0);
        } else {
            MoveThumb(thumb, PosToValue(c), true);
            // The arrow keys now act on the thumb that was just dragged.
            m_focusThumb = thumb;
        }
        // Reset before the repaint, because DrawRangeBrace orders the two labels by the drag mode.
        m_drag = kNone;
        Invalidate(FALSE);
    }
}

// TRUE ends the message with the given result, and FALSE lets default handling go on. The point is
// taken from lParam for all messages but means something only for the mouse ones.
BOOL CWndSliderRange::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    // Without this a dialog would use the arrow keys to move between its controls.
    case WM_GETDLGCODE:
        *result = DLGC_WANTARROWS;
        return TRUE;
    case WM_CREATE:
        CreateFonts();
        RecalcLayout();
        return FALSE;
    case WM_SIZE:
        RecalcLayout();
        return FALSE;
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(m_hWnd, &ps);
        if (dc) DrawSlider(dc);
        // Called even when no device context came back, since BeginPaint and EndPaint belong
        // together.
        EndPaint(m_hWnd, &ps);
        *result = 0;
        return TRUE;
    }
    case WM_DESTROY:
        if (m_thumbs) DeleteObject(m_thumbs);
        // Cleared so that the destructor does not delete the bitmap a second time, and DrawSlider
        // stops at its first check.
        m_thumbs = nullptr;
        return FALSE;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        m_hasFocus = message == WM_SETFOCUS;
        Invalidate(FALSE);
        return FALSE;
    case WM_LBUTTONDOWN:
        ::SetFocus(m_hWnd);
        HandleMouse(message, pt);
        *result = 0;
        return TRUE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        HandleMouse(message, pt);
        *result = 0;
        return TRUE;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_UP:
        case VK_DOWN:
            // Swaps the two thumbs, which relies on kStart and kEnd being 0 and 1.
            m_focusThumb = 1 - m_focusThumb;
            Invalidate(FALSE);
            break;
        case VK_LEFT:
        case VK_RIGHT: {
            const double v = m_focusThumb == kStart ? m_range.start : m_range.end;
            // Left and right move the chosen thumb by one step, under the same rules as a drag.
            MoveThumb(m_focusThumb, v + (wParam == VK_LEFT ? -m_range.step : m_range.step), true);
            break;
        }
        default:
            return FALSE;
        }
        *result = 0;
        return TRUE;
    default:
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
}

// --- painting ------------------------------------------------------------

void CWndSliderRange::Redraw()
{
    // Paints straight into the window instead of invalidating it, so a dragged thumb follows at
    // once. Before the window exists there is nothing to do, and SetScale may still be called.
    if (!m_hWnd) return;
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) return;
    DrawSlider(dc);
    ::ReleaseDC(m_hWnd, dc);
}

// Draws into a memory bitmap and copies it over in one go, so no half-drawn state is seen. The
// order matters: the background, the brace and the ticks come first and the thumbs go on top.
void CWndSliderRange::DrawSlider(HDC dc)
{
    const int cw = m_client.right - m_client.left, ch = m_client.bottom - m_client.top;
    if (!m_thumbs || cw <= 0 || ch <= 0) return;
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, cw, ch);
    if (!mem || !bitmap) {
        if (bitmap) DeleteObject(bitmap);
        if (mem) DeleteDC(mem);
        return;
    }
    HGDIOBJ oldBitmap = SelectObject(mem, bitmap);
    // The parent's themed background, else the face colour.
    DrawParentBackgroundSafe(m_hWnd, mem, &m_client);
    const int pS = ValueToPos(m_range.start), pE = ValueToPos(m_range.end);
    DrawRangeBrace(mem, pS, pE);
    DrawTicks(mem);

    HDC thumbs = CreateCompatibleDC(dc);
    HGDIOBJ oldThumbs = SelectObject(thumbs, m_thumbs);
    // The top left pixel of the bitmap sets the colour that is left transparent in all frames.
    const COLORREF key = GetPixel(thumbs, 0, 0);
    const int w = m_thumbSize.cx, th = m_thumbSize.cy, top = m_track.top;
    // Stretches one frame to the given width. A piece without width is skipped, as happens when
    // the thumb is too close to the end of the track.
    const auto frame = [&](int index, int x, int width) {
        if (width > 0)
            TransparentBlt(mem, x, top, width, th, thumbs, index * m_frameSize.cx, 0, m_frameSize.cx, m_frameSize.cy, key);
    };
    const auto focus = [&](int thumb, int x) {
        if (m_hasFocus && m_focusThumb == thumb) {
            RECT f{x - 1, top - 1, x + w + 1, top + th + 1};
            DrawFocusRect(mem, &f);
        }
    };
    // Frames 0 and 5 close the track, 4 fills it outside the range and 2 inside, and 1 and 3 are
    // the thumbs. With a left end of 33 and a width of 15, the cap runs from 26 to 41 and the
    // filling starts at 33 + 8 = 41, so an odd width leaves no gap.
    frame(0, m_track.left - w / 2, w);
    frame(5, m_track.right - w / 2, w);
    frame(4, m_track.left + (w - w / 2), pS - (m_track.left + (w - w / 2)));
    frame(2, pS, pE - pS);
    frame(4, pE, m_track.right - w / 2 - pE);
    frame(1, pS - w / 2, w);
    focus(kStart, pS - w / 2);
    frame(3, pE - w / 2, w);
    focus(kEnd, pE - w / 2);
    // The bitmap must be deselected, as it is kept for the next painting and can be selected into
    // only one device context at a time.
    SelectObject(thumbs, oldThumbs);
    DeleteDC(thumbs);

    BitBlt(dc, 0, 0, cw, ch, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(mem);
}

void CWndSliderRange::DrawRangeBrace(HDC dc, int pS, int pE)
{
    const int w = m_thumbSize.cx;
    const int d = pE - pS;
    // The unit of the curves shrinks with the distance d: 2 from 22 pixels on, 1 from 11, and 0
    // below that, which leaves a flat line.
    const int m = std::min(d / 11, 2);
    // The length of each straight part. For d = 200 and a thumb of 15, m is 2 and r is 92 - 12 =
    // 80, so the brace is 12 * 2 + 2 * 80 = 184 wide with its tip at pS + 99.
    const int r = std::max(0, (d - w) / 2 - 6 * m);
    const int x0 = pS + w / 2, y0 = m_track.top;
    const POINT points[11] = {{x0, y0},
                              {x0 + m, y0 - 2 * m},
                              {x0 + 3 * m, y0 - 3 * m},
                              {x0 + 3 * m + r, y0 - 3 * m},
                              {x0 + 5 * m + r, y0 - 4 * m},
                              {x0 + 6 * m + r, y0 - 6 * m},
                              {x0 + 7 * m + r, y0 - 4 * m},
                              {x0 + 9 * m + r, y0 - 3 * m},
                              {x0 + 9 * m + 2 * r, y0 - 3 * m},
                              {x0 + 11 * m + 2 * r, y0 - 2 * m},
                              {x0 + 12 * m + 2 * r, y0}};
    HPEN pen = CreatePen(PS_SOLID, 2, kBraceColor);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    MoveToEx(dc, points[0].x, points[0].y, nullptr);
    for (int i = 1; i < 11; ++i) LineTo(dc, points[i].x, points[i].y);
    SelectObject(dc, oldPen);
    DeleteObject(pen);

    HGDIOBJ oldFont = SelectObject(dc, m_valueFont);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const SIZE ws = DrawValueText(dc, 0, 0, m_range.start, true, false);
    const SIZE we = DrawValueText(dc, 0, 0, m_range.end, true, false);
    // The dragged thumb's label last, over the other when they meet.
    const bool startLast = m_drag == kDragStart;
    const int labelTop = m_captionRect.top;
    DrawValueText(dc, startLast ? pE : pS, labelTop, startLast ? m_range.end : m_range.start, true, true);
    // When the thumbs are closer than the wider label, the texts may overlap, so the second one
    // gets a white ground to stay readable.
    if (d < std::max(ws.cx, we.cx)) {
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, RGB(255, 255, 255));
    }
    DrawValueText(dc, startLast ? pS : pE, labelTop, startLast ? m_range.start : m_range.end, true, true);
    SetBkMode(dc, TRANSPARENT);
    if (!m_caption.empty()) {
        const SIZE cs = Measure(dc, m_caption);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetTextColor(dc, kScaleColor);
        // The caption is centred over the range and then held inside the caption area, with the
        // left edge taking precedence.
        int x = (pS + pE) / 2 - cs.cx / 2;
        if (x < m_captionRect.left) x = m_captionRect.left;
        else if (x + cs.cx > m_captionRect.right) x = m_captionRect.right - cs.cx;
        TextAt(dc, x, m_captionRect.top - m_valueLine, m_caption);
    }
    SelectObject(dc, oldFont);
}

void CWndSliderRange::DrawTicks(HDC dc)
{
    const tagSLIDER_RANGE& r = m_range;
    // The number of major ticks is a divisor below, so 0 has to end the drawing here.
    if (!(r.flags & (SRF_TICKS | SRF_MINOR_TICKS)) || r.majorTicks <= 0) return;
    HGDIOBJ oldFont = SelectObject(dc, m_scaleFont);
    HPEN pen = CreatePen(PS_SOLID, 1, kScaleColor);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    SetTextColor(dc, kScaleColor);
    SetBkMode(dc, TRANSPARENT);
    const int a = m_scale.left + ((r.flags & SRF_INDENT_START) ? 16 : 0);
    // This is a length, not a right edge, so the indent at the start is taken off here as well.
    const int b = m_scale.right - m_scale.left - ((r.flags & SRF_INDENT_START) ? 16 : 0) -
                  ((r.flags & SRF_INDENT_END) ? 16 : 0);
    const int n = r.majorTicks;
    const double span = r.maximum - r.minimum;
    const int top = m_scale.top;
    for (int i = 0; i <= n; ++i) {
        // Computed from the start each time, so rounding does not add up. With a = 33, b = 234 and
        // n = 4 the positions are 33, 91, 150, 208 and 267.
        const int x = a + static_cast<int>(static_cast<double>(i) * b / n);
        // The two ends get a label but no line.
        if (i > 0 && i < n) {
            MoveToEx(dc, x, top - 8, nullptr);
            LineTo(dc, x, top);
        }
        if (r.flags & SRF_LABELS) DrawValueText(dc, x, top, r.minimum + i * span / n, false, true);
    }
    const int k = r.minorTicks;
    if ((r.flags & SRF_MINOR_TICKS) && k > 0)
        for (int i = 0; i < n; ++i)
            for (int j = 1; j < k; ++j) {
                // Each major part is divided into k, and j starts at 1 so that the major ticks are
                // not drawn again. With n = 4 and k = 2 the first minor tick lies at 1/8 of the
                // length.
                const int x = a + static_cast<int>(static_cast<double>(j + k * i) * b / (n * k));
                MoveToEx(dc, x, top - 4, nullptr);
                LineTo(dc, x, top);
                if (r.flags & SRF_MINOR_LABELS)
                    DrawValueText(dc, x, top, r.minimum + i * span / n + j * span / (n * k), true, true);
            }
    // The pen must be out of the device context before it is deleted.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    SelectObject(dc, oldFont);
}
