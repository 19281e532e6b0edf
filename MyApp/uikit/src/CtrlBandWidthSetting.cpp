/*
 * Draws and edits a day's bandwidth limits as two curves, one point per half hour, beside check
 * boxes for days without limit. m_curves points into m_data, so edits go straight to the record;
 * the day boxes live in m_items and are gathered by DaysFromItems. RecalcLayout sets the
 * rectangles that painting and hit testing share. Mouse and keyboard both end in SetPointValue,
 * which changes a point, pulls its neighbours along and redraws that strip at once. m_focus is -1
 * for the graph, otherwise the index of an item.
 */
#include "uikit/CtrlBandWidthSetting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "11-uikit.h"
#include "desktop/Drawing.h"
#include "platform/nls.h"
#include "platform/resources.h"
#include "platform/time.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "uikit/KitWindowClass.h"
#include "uikit/TabStopWindow.h"

namespace {

// A COLORREF keeps red in its low byte, so 0xFF4000 is a blue and 0x0000FF further down is pure
// red.
constexpr COLORREF kChannelColor[2] = {0x00C000, 0xFF4000};
constexpr COLORREF kThinGrid = 0xFFE8C0;
constexpr COLORREF kThickGrid = 0xFFC0C0;
constexpr COLORREF kFullLine = 0x0000FF;
constexpr COLORREF kGroupHeader = 0xE88000;
constexpr COLORREF kGraphBack = 0xFFFFFF;
constexpr COLORREF kGraphDisabled = 0xC0C0C0;
constexpr int kMaxPercent = 10000;
constexpr int kBandValue = 10500;   // where a no-limit slot sits for the neighbours' arithmetic

COLORREF Face()
{
    static const COLORREF face = GetSysColor(COLOR_BTNFACE);
    return face;
}

COLORREF Text()
{
    static const COLORREF text = GetSysColor(COLOR_BTNTEXT);
    return text;
}

std::u16string LoadText(UINT id, const char16_t* fallback)
{
    WCHAR buffer[256];
    const int n = AfxLoadString(id, buffer, 256);
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n)) : std::u16string(fallback);
}

// A translation of the language module, else the user's locale's name of
// the weekday (0 Sunday), else the English one.
std::u16string DayName(int day, const char16_t* fallback)
{
    WCHAR buffer[64];
    HINSTANCE language = AfxGetResourceHandle();
    if (language != AfxGetInstanceHandle()) {
        const int n = LoadStringW(language, IDS_BAND_SUNDAY + day, buffer, 64);
        if (n > 0) return std::u16string(buffer, static_cast<size_t>(n));
    }
    SYSTEMTIME sunday{};
    sunday.wYear = 2023;   // 2023-01-01 was a Sunday
    sunday.wMonth = 1;
    sunday.wDay = static_cast<WORD>(1 + day);
    sunday.wDayOfWeek = static_cast<WORD>(day);
    // The returned length counts the terminating null, so 1 would be an empty name and falls
    // through to the English one.
    if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &sunday, u"dddd", buffer, 64) > 1) return buffer;
    return fallback;
}

SIZE TextSize(HDC dc, const std::u16string& text)
{
    SIZE s{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
    return s;
}

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Edges may coincide here, as both rectangles exclude their right and bottom; Inside tests a
// single pixel and so leaves those two edges out.
bool Contains(const RECT& outer, const RECT& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

void Fill(HDC dc, const RECT& r, COLORREF c)
{
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

void Line(HDC dc, int x0, int y0, int x1, int y1)
{
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

// The stored value as the curve arithmetic sees it.
int Working(WORD v) { return v > kMaxPercent ? kBandValue : v; }

// Rounds to the nearest 250, with the halfway point just below the middle: 123 gives 0, 124 gives
// 250. 10500 stays 10500, so the band's value passes through unchanged.
int RoundToStep(int v) { return (v + 126) / 250 * 250; }

// Draws n nested one-pixel rings. The first shade goes to the top and left, the second to the
// bottom and right, and sunken swaps the two. With fill set, the area inside the rings is painted
// over, so contents must be drawn afterwards.
void Draw3DFrame(HDC dc, RECT r, COLORREF base, int n, bool sunken, bool fill)
{
    const COLORREF first = ScaleColorBrightness(base, sunken ? 50 : 180);
    const COLORREF second = ScaleColorBrightness(base, sunken ? 180 : 50);
    if (fill) {
        RECT in{r.left + n, r.top + n, r.right - n, r.bottom - n};
        Fill(dc, in, base);
    }
    for (int i = 0; i < n; ++i) {
        Fill(dc, RECT{r.left + i, r.top + i, r.right - i, r.top + i + 1}, first);
        Fill(dc, RECT{r.left + i, r.top + i, r.left + i + 1, r.bottom - i}, first);
        Fill(dc, RECT{r.left + i, r.bottom - i - 1, r.right - i, r.bottom - i}, second);
        Fill(dc, RECT{r.right - i - 1, r.top + i, r.right - i, r.bottom - i}, second);
    }
}

// The triangle points up for channel 0 and down for channel 1. Its outline uses whatever pen is
// selected in the DC, so the caller selects the channel's pen first.
void DrawMarker(HDC dc, int channel, int x, int y)
{
    const int d = channel == 0 ? 1 : -1;
    POINT p[3] = {{x - 3, y + 4 * d}, {x, y - 4 * d}, {x + 3, y + 4 * d}};
    HGDIOBJ old = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Polygon(dc, p, 3);
    SelectObject(dc, old);
}

// Selects a new pen for the length of a block and puts the old one back before deleting it, since
// a pen must not be deleted while selected. The order of the members matters: m_old is initialised
// by selecting m_pen. Copying is barred because two objects would delete the same pen.
class CScopedPen {
public:
    CScopedPen(HDC dc, int width, COLORREF c) : m_dc(dc), m_pen(CreatePen(PS_SOLID, width, c)), m_old(SelectObject(dc, m_pen)) {}
    ~CScopedPen()
    {
        SelectObject(m_dc, m_old);
        DeleteObject(m_pen);
    }
    CScopedPen(const CScopedPen&) = delete;
    CScopedPen& operator=(const CScopedPen&) = delete;

private:
    HDC m_dc;
    HPEN m_pen;
    HGDIOBJ m_old;
};

} // namespace

CCtrlBandWidthSetting::CCtrlBandWidthSetting()
{
    InitBandwidthLimits(&m_data);
    m_loaded = m_saved = m_data;
    // These point at the arrays inside m_data. Assigning a whole record to m_data later refills
    // the same arrays, so the pointers stay good through SetData and ToggleResetView.
    m_curves[0] = m_data.wPercentLimits0;
    m_curves[1] = m_data.wPercentLimits1;
    // A stock font belongs to the system, which is why nothing here deletes it.
    m_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    m_noLimit = LoadText(IDS_BAND_NO_LIMIT, u"No Limit");
    m_channelNames[0] = LoadText(IDS_BAND_UPLOAD, u"OutBound");
    m_channelNames[1] = LoadText(IDS_BAND_DOWNLOAD, u"InBound");
    static const char16_t* const days[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday",
                                            u"Thursday", u"Friday", u"Saturday"};
    m_items[0].text = LoadText(IDS_BAND_NO_LIMIT_DAYS, u"No Limit Days");
    m_items[0].type = kBandItemGroup;
    for (int d = 0; d < 7; ++d) {
        m_items[1 + d].text = DayName(d, days[d]);
        m_items[1 + d].type = DFC_BUTTON;
        m_items[1 + d].state = DFCS_BUTTONCHECK;
    }
    m_items[kItemMoveOne].text = LoadText(IDS_BAND_MOVE_ONE, u"Move One Point");
    m_items[kItemMoveOne].type = DFC_BUTTON;
    m_items[kItemMoveOne].state = DFCS_BUTTONCHECK;
    m_items[kItemReset].text = LoadText(IDS_BAND_RESET, u"Reset");
    m_items[kItemReset].type = DFC_BUTTON;
    m_items[kItemReset].state = DFCS_BUTTONPUSH;
    ItemsFromDays();
}

CCtrlBandWidthSetting::~CCtrlBandWidthSetting() { DetachWindow(); }

BOOL CCtrlBandWidthSetting::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!RegisterKitWindowClass(kBandCtrlClass)) return FALSE;
    cs.lpszClass = kBandCtrlClass;
    return TRUE;
}

BOOL CCtrlBandWidthSetting::Create(DWORD style, const RECT& rect, HWND parent, UINT id)
{
    if (!CreateEx(0, kBandCtrlClass, u"", style, rect, parent, id)) return FALSE;
    // The layer sends no WM_SIZE while it creates a window.
    RecalcLayout(-1, -1);
    return TRUE;
}

BOOL CCtrlBandWidthSetting::AttachDlgItem(UINT id, CWnd* parent)
{
    if (!parent || !parent->m_hWnd) return FALSE;
    return AttachWindow(GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

// An existing window has had its WM_CREATE already, so the set-up done there is done here by
// InitControl. m_subclassed records that DetachWindow has a subclass to undo; a window made by
// Create never sets it.
BOOL CCtrlBandWidthSetting::AttachWindow(HWND hwnd)
{
    if (!hwnd || !SubclassWindow(hwnd)) return FALSE;
    m_subclassed = true;
    InitControl();
    return TRUE;
}

void CCtrlBandWidthSetting::DetachWindow()
{
    if (!m_subclassed) return;
    m_subclassed = false;
    UnsubclassWindow();
}

void CCtrlBandWidthSetting::InitControl()
{
    ItemsFromDays();
    RecalcLayout(-1, -1);
}

void CCtrlBandWidthSetting::ItemsFromDays()
{
    for (int d = 0; d < 7; ++d) {
        UINT& s = m_items[1 + d].state;
        // Bit d stands for day d, counted from Sunday: 0x41 checks Sunday and Saturday.
        s = (m_data.dwNoLimitDays & (1u << d)) ? (s | DFCS_CHECKED) : (s & ~DFCS_CHECKED);
    }
}

// Carries the check boxes back into m_data and copies days and both curves to the record; its
// other fields are left as the caller had them. Bits above the seven days survive: with 0x101
// stored and only Monday checked, the result is 0x102.
void CCtrlBandWidthSetting::DaysFromItems(tagSYNC_BANDWIDTHLIMIT* record)
{
    DWORD days = m_data.dwNoLimitDays & ~0x7Fu;
    for (int d = 0; d < 7; ++d)
        if (m_items[1 + d].state & DFCS_CHECKED) days |= 1u << d;
    m_data.dwNoLimitDays = days;
    record->dwNoLimitDays = days;
    std::copy(std::begin(m_data.wPercentLimits0), std::end(m_data.wPercentLimits0), record->wPercentLimits0);
    std::copy(std::begin(m_data.wPercentLimits1), std::end(m_data.wPercentLimits1), record->wPercentLimits1);
}

void CCtrlBandWidthSetting::SetData(const tagSYNC_BANDWIDTHLIMIT& data)
{
    // The loaded record is what the Reset view shows, and the saved one is what leaving that view
    // brings back, so both start out equal to the new data.
    m_data = m_loaded = m_saved = data;
    ItemsFromDays();
    if (m_hWnd) Invalidate(TRUE);
}

void CCtrlBandWidthSetting::GetData(tagSYNC_BANDWIDTHLIMIT* out)
{
    if (out) DaysFromItems(out);
}

BOOL CCtrlBandWidthSetting::EnableControl(BOOL enable)
{
    m_enabled = enable != FALSE;
    if (m_hWnd) Invalidate(FALSE);
    return enable;
}

// Places the scale on the left, the graph in the middle, the time axis below, and legend, values
// and items on the right. A negative size means that the window's real client area is used. The
// texts are measured in m_font first, because the widths of both side columns and the line height
// come from them.
void CCtrlBandWidthSetting::RecalcLayout(int width, int height)
{
    RECT c{0, 0, width, height};
    if (m_hWnd && (width < 0 || height < 0)) ::GetClientRect(m_hWnd, &c);
    m_client = c;
    HDC dc = m_hWnd ? ::GetDC(m_hWnd) : CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = SelectObject(dc, m_font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    m_charWidth = std::max<int>(1, tm.tmAveCharWidth);
    int h = tm.tmHeight + tm.tmExternalLeading;
    const SIZE noLimit = TextSize(dc, m_noLimit);
    const int ws = std::max<int>(8 * m_charWidth, noLimit.cx + 8);
    int w = 10 * m_charWidth;
    h = std::max<int>(h, noLimit.cy);
    for (const auto& name : m_channelNames) {
        const SIZE s = TextSize(dc, name);
        // The 27 extra pixels hold what stands before the text: a 16-pixel box and a gap of 3 in
        // DrawItem, or 23 pixels of line and marker in DrawLegend.
        w = std::max<int>(w, s.cx + 27);
        h = std::max<int>(h, s.cy);
    }
    for (const auto& item : m_items) {
        const SIZE s = TextSize(dc, item.text);
        w = std::max<int>(w, s.cx + 27);
        h = std::max<int>(h, s.cy);
    }
    SelectObject(dc, oldFont);
    if (m_hWnd) ::ReleaseDC(m_hWnd, dc);
    else DeleteDC(dc);
    m_lineHeight = h;

    int top0, gBottom;
    // A control too low for the axis texts gives their room to the graph. With a line height of 16
    // and a bottom of 30, 30 - 16 - 14 = 0 is less than 5, so the graph's frame runs from 2 to 28.
    if (c.bottom - h - 14 < c.top + 5) {
        top0 = c.top + 2;
        gBottom = c.bottom - 2;
    } else {
        top0 = c.top + 5;
        gBottom = c.bottom - h - 14;
    }
    const int x0 = c.left + 11 + ws;
    const int t = std::max(c.right - 5 - w, x0 + 1) - x0 - 8;
    // A control narrower than a pixel per slot still steps by one.
    m_step = std::max(1, t / 47);
    // The pixels left over by whole steps are split between both sides. With a width of 700, ws 60
    // and w 100, x0 is 71 and t is 516: the step is 10, 46 remain and half is 23. The graph then
    // ends at 94 + 8 + 470 = 572, which is also p, the left edge of the legend.
    const int half = std::max(0, t % 47) / 2;
    const int axisX = x0 + half;
    m_scale = RECT{c.left + 5, top0, axisX, gBottom};
    m_graph = RECT{axisX + 1, top0 + 1, axisX + 8 + 47 * m_step, gBottom - 1};
    m_axis = RECT{axisX + 1, gBottom, m_graph.right, c.bottom - 5};
    const int p = c.right - 5 - w - half;
    m_legend = RECT{p, top0, c.right - 5, top0 + 2 * h + 6};
    m_values = RECT{c.right - 5 - w, top0 + 2 * h + 9, c.right - 5, top0 + 4 * h + 15};
    RECT& group = m_items[0].rect;
    group.left = p + 4;
    group.top = top0 + 4 * h + 18;
    group.right = c.right - 5;
    int y = group.top + h + 9;
    for (int i = 1; i <= 7; ++i) {
        m_items[i].rect = RECT{p + 8, y, c.right - 5, y + h};
        y += h + 6;
    }
    // The frame closes 6 pixels below the last day, so the rows have to be placed before it, and
    // the two items under the group after it.
    group.bottom = m_items[7].rect.bottom + 6;
    m_items[8].rect = RECT{p + 8, group.bottom + 6, c.right - 5, group.bottom + 6 + h};
    m_items[9].rect = RECT{p + 8, m_items[8].rect.bottom + 6, c.right - 5, m_items[8].rect.bottom + 6 + 3 * h / 2};
}

// The height is cut into eleven parts: the top one is the no-limit band, the other ten hold 10 %
// each. With a graph from 0 to 220, no limit sits at 11, 10000 at 20, 5000 at 120 and 0 at 219.
// The last line lifts a low point by the pen width, so a thick line at 0 stays inside the graph.
int CCtrlBandWidthSetting::YFromValue(int value, int pen) const
{
    const int gt = m_graph.top, gb = m_graph.bottom;
    const double r = (gb - gt) / 11.0;
    const int band = gt + 1 + static_cast<int>(r / 2);
    if (value > kMaxPercent) return band;
    const double u = (gt + r - gb + 1) / 100.0;
    int y = gb - 1 + static_cast<int>(value / 100.0 * u);
    y = std::max(y, band);
    return std::min(y, gb - pen);
}

// The inverse of YFromValue, before any rounding: in a graph from 0 to 220, y 120 gives 4974,
// which SetPointValue rounds to 5000. Points below the graph give 0.
int CCtrlBandWidthSetting::ValueFromY(int y) const
{
    const int gt = m_graph.top, gb = m_graph.bottom;
    const double r = (gb - gt) / 11.0;
    // The band above the 100 % line, and anything above the control, is no limit.
    if (y < gt + static_cast<int>(r)) return kBandwidthSlotNoLimit;
    const double u = (gt + r - gb + 1) / 100.0;
    // In a graph too low to have a slope, the division below would be by zero or turn the scale
    // upside down.
    if (u >= 0) return 0;
    const double v = (y - gb + 1) / u * 100.0;
    if (v <= 0) return 0;
    return std::min(kMaxPercent, static_cast<int>(v));
}

void CCtrlBandWidthSetting::SnapshotCurve()
{
    // The baseline holds the curve as it was when an edit began. No limit is kept as 10500, which
    // is still above kMaxPercent, so it can be told from a plain 100 %.
    for (int i = 0; i < kBandwidthSlots; ++i) m_baseline[i] = static_cast<WORD>(Working(m_curves[m_channel][i]));
}

// Sets one point and, if m_moveNeighbours is on, draws up to four points on each side after it.
// Shifts are reckoned from the baseline and not from the last position, so the many moves of one
// drag do not add up. With snapshot set, the present curve becomes the baseline first. An invalid
// channel or slot changes nothing.
void CCtrlBandWidthSetting::SetPointValue(bool snapshot, int channel, int slot, int value)
{
    if (channel < 0 || channel > 1 || slot < 0 || slot >= kBandwidthSlots) return;
    // The baseline belongs to one channel only, so a change of channel has to take a new one
    // whatever the caller asked for.
    if (channel != m_channel) {
        m_channel = channel;
        snapshot = true;
    }
    if (snapshot) SnapshotCurve();
    WORD* curve = m_curves[channel];
    const int old = m_baseline[slot];
    int target;
    if (value == kBandwidthSlotNoLimit) {
        curve[slot] = kBandwidthSlotNoLimit;
        target = kBandValue;
    } else {
        target = std::clamp(value, 0, kMaxPercent);
        curve[slot] = static_cast<WORD>(std::min(kMaxPercent, RoundToStep(target)));
    }
    int left = slot, right = slot;
    const int delta = target - old;
    // A neighbour lifted into the band stays a limit unless it was none.
    const auto store = [&](int i, int v) {
        // A value of 10324 rounds to 10250, which lies above 100 %. It is stored as 10000 if the
        // baseline held a limit, and as no limit if the slot had none before.
        const int rounded = RoundToStep(v);
        curve[i] = rounded > kMaxPercent ? (m_baseline[i] > kMaxPercent ? kBandwidthSlotNoLimit : kMaxPercent)
                                         : static_cast<WORD>(rounded);
    };
    const auto follow = [&](int i, int inner, int distance) {
        // The share of the shift falls along a sine: for delta 1000 the distances 1 to 4 move by
        // 883, 586, 250 and 30. On a flat curve of 5000 raised to 6000, the neighbours are
        // therefore stored as 6000, 5500, 5250 and 5000.
        const double a = 90.0 - 40.0 * distance;
        const int e = static_cast<int>((std::sin(a * 3.1415926 / 180) + 1) * delta * 0.5);
        if (std::abs(e) < 10) return false;
        const int n = m_baseline[i], m = Working(curve[inner]);
        // A neighbour that already lies beyond the slot next to it, in the direction of the move,
        // ends the pull on that side. The clamp further down keeps a moved one from overtaking
        // that slot.
        if (delta > 0 ? n > m : n < m) return false;
        const int moved = std::max(n + e, 0);
        store(i, delta > 0 ? std::min(moved, m) : std::max(moved, m));
        return true;
    };
    if (m_moveNeighbours && delta != 0) {
        // Works outwards, because each slot is limited by the new value of the one before it. At
        // distance 5 the angle would be -110, past the low point of the sine, so the loop stops
        // after four.
        for (int i = slot - 1; i >= 0 && 90 - 40 * (slot - i) >= -90; --i) {
            if (!follow(i, i + 1, slot - i)) break;
            left = i;
        }
        for (int j = slot + 1; j < kBandwidthSlots && 90 + 40 * (j - slot) <= 270; ++j) {
            if (!follow(j, j - 1, j - slot)) break;
            right = j;
        }
    }
    // Without a window the data is changed all the same; only the drawing is left out.
    if (!m_hWnd) return;
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) return;
    HGDIOBJ oldFont = SelectObject(dc, m_font);
    // One slot more on each side, because the line segments to the unmoved neighbours change as
    // well.
    DrawGraph(dc, left - 1, right + 1, true);
    DrawLegend(dc);
    DrawValues(dc, false);
    SelectObject(dc, oldFont);
    ::ReleaseDC(m_hWnd, dc);
}

bool CCtrlBandWidthSetting::HitTestPoint(POINT pt, int* channel, int* slot) const
{
    // The active channel is tried first, so where two points overlap the one drawn on top is
    // picked.
    const int order[2] = {m_channel, 1 - m_channel};
    for (int c : order)
        for (int s = 0; s < kBandwidthSlots; ++s) {
            const int x = m_graph.left + s * m_step;
            const int y = YFromValue(m_curves[c][s], 1);
            if (pt.x >= x && pt.x <= x + 6 && pt.y >= y - 3 && pt.y <= y + 3) {
                *channel = c;
                *slot = s;
                return true;
            }
        }
    return false;
}

int CCtrlBandWidthSetting::ItemAt(POINT pt) const
{
    // Starts at 1 because the group's rectangle encloses the day rows and would win over every one
    // of them.
    for (int i = 1; i < kItems; ++i)
        if (Inside(m_items[i].rect, pt)) return i;
    return -1;
}

std::u16string CCtrlBandWidthSetting::ValueText(int channel) const
{
    const int maximum = channel == 0 ? m_data.lMaxKbLimit0 : m_data.lMaxKbLimit1;
    // m_slot can be negative before a slot was chosen; the clamp keeps the index inside the curve.
    const int v = m_curves[channel][std::clamp(m_slot, 0, kBandwidthSlots - 1)];
    if (maximum == -1 || v > 11000) return m_noLimit.substr(0, 31);
    // The limit is a share of the maximum in hundredths of a percent: 1234 at 2500 gives 3085000,
    // shown as 308.5. The product is taken in 64 bits because a maximum above 214748 times 10000
    // does not fit an int.
    const long long p = static_cast<long long>(maximum) * v;
    char text[64];
    std::snprintf(text, sizeof text, " %lld.%1lld KB/s ", p / 10000, (p / 100) % 100 / 10);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Switching on puts the edited days and curves aside in m_saved before m_data is overwritten with
// the loaded record; switching off brings them back. The check boxes are refilled last, from
// whichever record is now in m_data.
void CCtrlBandWidthSetting::ToggleResetView(bool on)
{
    if (on) {
        DaysFromItems(&m_saved);
        m_data = m_loaded;
    } else {
        m_data = m_saved;
    }
    m_resetView = on;
    ItemsFromDays();
}

void CCtrlBandWidthSetting::InvalidateItem(int index)
{
    if (!m_hWnd) return;
    if (index < 0) {
        RECT r{m_graph.left - 1, m_graph.top - 1, m_graph.right + 1, m_graph.bottom + 1};
        InvalidateRect(&r, FALSE);
    } else if (index < kItems) {
        const RECT& i = m_items[index].rect;
        // Taller than the item by 2 pixels above and 1 below, because DrawItem draws the focus
        // frame there and the old frame has to be cleared too.
        RECT r{i.left, i.top - 2, i.right, i.bottom + 1};
        InvalidateRect(&r, FALSE);
    }
}

void CCtrlBandWidthSetting::SetFocusIndex(int index)
{
    if (index == m_focus) return;
    InvalidateItem(m_focus);
    m_focus = index;
    InvalidateItem(m_focus);
}

void CCtrlBandWidthSetting::SelectSlot(int slot)
{
    slot = std::clamp(slot, 0, kBandwidthSlots - 1);
    if (slot == m_slot) return;
    const int old = m_slot;
    // Set before drawing, since DrawGraph and DrawValues read m_slot: the strip around the old
    // slot loses its mark and the one around the new slot gains it.
    m_slot = slot;
    if (!m_hWnd) return;
    HDC dc = ::GetDC(m_hWnd);
    if (!dc) return;
    HGDIOBJ oldFont = SelectObject(dc, m_font);
    DrawGraph(dc, old - 1, old + 1, true);
    DrawGraph(dc, slot - 1, slot + 1, true);
    DrawValues(dc, true);
    SelectObject(dc, oldFont);
    ::ReleaseDC(m_hWnd, dc);
}

void CCtrlBandWidthSetting::SetCrossCursor(bool cross)
{
    if (cross == m_cross) return;
    // Kept so that WM_SETCURSOR, which comes with later mouse moves, sets the same shape again.
    m_cross = cross;
    SetCursor(LoadCursorW(nullptr, cross ? IDC_CROSS : IDC_ARROW));
}

void CCtrlBandWidthSetting::OnLButtonDown(POINT pt)
{
    ::SetFocus(m_hWnd);
    // m_mode is -1 for nothing, 0 for a pressed item and 1 for a dragged point. OnMouseMove and
    // OnLButtonUp go by it.
    m_mode = -1;
    const int item = ItemAt(pt);
    if (item > 0) {
        m_mode = 0;
        m_pressed = item;
        SetFocusIndex(item);
    } else if (Inside(m_graph, pt)) {
        SetFocusIndex(-1);
        int channel = 0, slot = 0;
        if (HitTestPoint(pt, &channel, &slot)) {
            m_mode = 1;
            if (channel != m_channel) Invalidate(FALSE);
            m_slot = slot;
            m_channel = channel;
            // Comes after m_channel is set, because the snapshot is taken from the active curve.
            SnapshotCurve();
            InvalidateRect(&m_legend, FALSE);
            SetCrossCursor(true);
        }
    }
    // With the capture, moves and the release arrive even when the pointer leaves the control, so
    // a drag can run above the graph to no limit or below it to 0.
    if (m_mode != -1) ::SetCapture(m_hWnd);
}

void CCtrlBandWidthSetting::OnMouseMove(POINT pt)
{
    if (m_mode == 1) {
        // The slot stays the one that was pressed; sideways movement during a drag has no effect.
        SetPointValue(false, m_channel, m_slot, ValueFromY(pt.y));
        return;
    }
    if (!Inside(m_graph, pt)) {
        SetCrossCursor(false);
        return;
    }
    // The 3 is the distance from the graph's edge to the first point. With a step of 10, offsets 3
    // to 12 choose slot 0 and 13 chooses slot 1; values outside are clamped by SelectSlot.
    SelectSlot((pt.x - m_graph.left - 3) / m_step);
    int channel = 0, slot = 0;
    SetCrossCursor(HitTestPoint(pt, &channel, &slot));
}

void CCtrlBandWidthSetting::OnLButtonUp(POINT pt)
{
    if (m_mode == 0 && m_pressed > 0) {
        tagBAND_CTRL_ITEM& item = m_items[m_pressed];
        // A release outside the pressed item cancels the click, as with ordinary buttons. The mask
        // 0x1F cuts the state down to the kind of button, without the checked flag.
        if (Inside(item.rect, pt) && item.type == DFC_BUTTON) {
            if ((item.state & 0x1F) == DFCS_BUTTONCHECK) item.state ^= DFCS_CHECKED;
            else if ((item.state & 0x1F) == DFCS_BUTTONRADIO) item.state |= DFCS_CHECKED;
            if (m_pressed == kItemReset) {
                ToggleResetView(!m_resetView);
                Invalidate(TRUE);
            } else if (m_pressed == kItemMoveOne) {
                m_moveNeighbours = !m_moveNeighbours;
            }
        }
        InvalidateItem(m_pressed);
    } else if (m_mode == 1) {
        SetPointValue(false, m_channel, m_slot, ValueFromY(pt.y));
        InvalidateRect(&m_graph, FALSE);
        // The edited curve now counts as the user's own. The next press of Reset therefore puts it
        // aside in m_saved, where leaving the Reset view would have replaced it with the older
        // one.
        m_resetView = false;
        InvalidateItem(kItemReset);
        InvalidateRect(&m_legend, FALSE);
    }
    if (m_mode != -1) ReleaseCapture();
    m_mode = -1;
    m_pressed = -1;
}

// Moves an inner focus through graph and items. Tab goes from the graph to item 1 and on to Reset
// before it leaves for the next window, and Shift+Tab runs the same way back. Keys dealt with here
// return true even when they change nothing; others return false and stay unhandled.
bool CCtrlBandWidthSetting::OnKeyDown(UINT key)
{
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool onGraph = m_focus < 0;
    switch (key) {
    case VK_TAB:
        if (shift) {
            if (onGraph) {
                if (HWND w = PrevTabStopWindow(m_hWnd)) ::SetFocus(w);
            } else {
                SetFocusIndex(m_focus == 1 ? -1 : m_focus - 1);
            }
        } else if (m_focus == kItemReset) {
            if (HWND w = NextTabStopWindow(m_hWnd)) ::SetFocus(w);
        } else {
            SetFocusIndex(onGraph ? 1 : m_focus + 1);
        }
        return true;
    case VK_SPACE:
        if (onGraph || m_items[m_focus].type != DFC_BUTTON) return true;
        if (m_focus == kItemReset) {
            ToggleResetView(!m_resetView);
            Invalidate(FALSE);
        } else if (m_focus == kItemMoveOne) {
            m_items[m_focus].state ^= DFCS_CHECKED;
            m_moveNeighbours = !m_moveNeighbours;
            InvalidateItem(m_focus);
        } else if ((m_items[m_focus].state & 0x1F) == DFCS_BUTTONCHECK) {
            m_items[m_focus].state ^= DFCS_CHECKED;
            InvalidateItem(m_focus);
        }
        return true;
    case VK_UP:
    case VK_DOWN:
        if (onGraph) {
            const WORD current = m_curves[m_channel][m_slot];
            // A slot without limit keeps none; the rest steps inside 0..10000.
            if (current == kBandwidthSlotNoLimit) SetPointValue(true, m_channel, m_slot, kBandwidthSlotNoLimit);
            else {
                // One press is 250, or 2.5 %, and takes a new baseline, so each press is an edit
                // of its own. From 9900 a step up gives 10150, clamped to 10000: the keys never
                // reach no limit.
                const int v = std::min<int>(current, kMaxPercent) + (key == VK_UP ? 250 : -250);
                SetPointValue(true, m_channel, m_slot, std::clamp(v, 0, kMaxPercent));
            }
        } else if (key == VK_UP) {
            SetFocusIndex(m_focus == 1 ? kItemReset : m_focus - 1);
        } else {
            SetFocusIndex(m_focus == kItemReset ? 1 : m_focus + 1);
        }
        return true;
    case VK_LEFT:
        // Left wraps from the first slot to the last, while Right goes from the last slot on to
        // the first item.
        if (onGraph) SelectSlot(m_slot == 0 ? kBandwidthSlots - 1 : m_slot - 1);
        else SetFocusIndex(-1);
        return true;
    case VK_RIGHT:
        if (!onGraph) SetFocusIndex(-1);
        else if (m_slot + 1 >= kBandwidthSlots) SetFocusIndex(1);
        else SelectSlot(m_slot + 1);
        return true;
    case VK_PRIOR:
    case VK_NEXT:
        // There are just two channels, so Page Up and Page Down do the same. The baseline follows
        // the channel.
        m_channel = 1 - m_channel;
        SnapshotCurve();
        if (m_hWnd) InvalidateRect(&m_graph, FALSE);
        return true;
    default:
        return false;
    }
}

// TRUE means the message is finished and result is set; FALSE lets it go on to the default
// handling. WM_CREATE, WM_SIZE and the focus messages do their work and still return FALSE.
BOOL CCtrlBandWidthSetting::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_GETDLGCODE:
        *result = DLGC_WANTARROWS | DLGC_WANTTAB;
        return TRUE;
    case WM_CREATE:
        m_subclassed = false;
        InitControl();
        return FALSE;
    case WM_SIZE:
        RecalcLayout(LOWORD(lParam), HIWORD(lParam));
        return FALSE;
    case WM_PAINT:
        OnPaint();
        *result = 0;
        return TRUE;
    // Reported as erased because the full paint covers the whole client area from a bitmap;
    // erasing first would show as a flicker.
    case WM_ERASEBKGND:
        *result = 1;
        return TRUE;
    case WM_SETCURSOR:
        // Outside the client area the default handling picks the cursor.
        if (LOWORD(lParam) != HTCLIENT) return FALSE;
        SetCursor(LoadCursorW(nullptr, m_cross ? IDC_CROSS : IDC_ARROW));
        *result = TRUE;
        return TRUE;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        // Disabled, the control takes neither the mouse nor keys.
        if (!m_enabled) return FALSE;
        if (message == WM_LBUTTONDOWN) OnLButtonDown(pt);
        else if (message == WM_MOUSEMOVE) OnMouseMove(pt);
        else OnLButtonUp(pt);
        *result = 0;
        return TRUE;
    case WM_KEYDOWN:
        if (!m_enabled || !OnKeyDown(static_cast<UINT>(wParam))) return FALSE;
        *result = 0;
        return TRUE;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        m_hasFocus = message == WM_SETFOCUS;
        Invalidate(FALSE);
        return FALSE;
    default:
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
}

// --- painting ------------------------------------------------------------

COLORREF CCtrlBandWidthSetting::TextColor() const { return m_enabled ? Text() : GetSysColor(COLOR_GRAYTEXT); }

// Repaints only the part that holds the whole update rectangle, if there is one. InvalidateItem
// asks for slightly more than an item's own rectangle, so a day row is redrawn with its group, and
// the two items below the group lead to the full paint, which also clears the old focus frame.
void CCtrlBandWidthSetting::OnPaint()
{
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    const RECT& p = ps.rcPaint;
    HGDIOBJ oldFont = SelectObject(dc, m_font);
    int item = -1;
    for (int i = 1; i < kItems && item < 0; ++i)
        if (Contains(m_items[i].rect, p)) item = i;
    if (Contains(m_graph, p)) {
        // The first slot is rounded down and the last one up, so the strip covers the update
        // rectangle: with a step of 10, offsets 25 to 47 give slots 2 to 5.
        DrawGraph(dc, (p.left - m_graph.left) / m_step, (p.right - m_graph.left + m_step - 1) / m_step, false);
    } else if (item > 0) {
        DrawItem(dc, item, item == m_focus && m_hasFocus);
    } else if (Contains(m_items[0].rect, p)) {
        DrawItems(dc, 0, 7);
    } else {
        // Everything, through one off-screen bitmap.
        const int w = std::max<int>(1, m_client.right), h = std::max<int>(1, m_client.bottom);
        HDC mem = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
        HDC target = dc;
        HGDIOBJ oldBitmap = nullptr;
        // If the bitmap or its DC cannot be had, target stays the window's DC and everything is
        // drawn directly.
        if (mem && bitmap) {
            oldBitmap = SelectObject(mem, bitmap);
            target = mem;
        }
        HGDIOBJ memFont = SelectObject(target, m_font);
        // The background fills the whole client area, so it has to come before all the other
        // parts.
        DrawBackground(target);
        DrawScale(target);
        DrawTimeAxis(target);
        DrawLegend(target);
        DrawValues(target, false);
        DrawItems(target, 0, kItems - 1);
        DrawGraph(target, 0, kBandwidthSlots - 1, false);
        SelectObject(target, memFont);
        if (target == mem) {
            BitBlt(dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
            // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
            SelectObject(mem, oldBitmap);
        }
        if (bitmap) DeleteObject(bitmap);
        if (mem) DeleteDC(mem);
    }
    SelectObject(dc, oldFont);
    EndPaint(m_hWnd, &ps);
}

void CCtrlBandWidthSetting::DrawBackground(HDC dc)
{
    Draw3DFrame(dc, m_client, Face(), 2, false, true);
    RECT g{m_graph.left - 1, m_graph.top - 1, m_graph.right + 1, m_graph.bottom + 1};
    Draw3DFrame(dc, g, kGraphBack, 1, true, true);
}

void CCtrlBandWidthSetting::DrawScale(HDC dc)
{
    const double r = (m_graph.bottom - m_graph.top) / 11.0;
    {
        CScopedPen pen(dc, 2, 0x000000);
        Line(dc, m_scale.right - 7, m_scale.top, m_scale.right, m_scale.top);
        // The odd lines of the eleven parts stand for 100, 80, 60, 40, 20 and 0 %; the tick above
        // them marks the top of the no-limit band.
        for (int i = 1; i <= 11; i += 2) {
            const int y = m_scale.top + static_cast<int>(i * r);
            Line(dc, m_scale.right - 7, y, m_scale.right, y);
        }
    }
    SetTextColor(dc, TextColor());
    SetBkColor(dc, Face());
    SetBkMode(dc, OPAQUE);
    const UINT format = DT_RIGHT | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX | DT_SINGLELINE;
    RECT band{m_scale.left, m_scale.top + 2, m_scale.right - 6, m_scale.top + 2 + m_lineHeight + 1};
    DrawTextW(dc, m_noLimit.c_str(), -1, &band, format);
    for (int i = 0; i <= 10; i += 2) {
        char text[16];
        const double v = 100 - 10 * i;
        // Only the two ends carry a percent sign: the labels read 100.0%, 80.0, 60.0, 40.0, 20.0
        // and 00.0%.
        std::snprintf(text, sizeof text, i == 0 ? "%05.1f%%" : i == 10 ? "%04.1f%%" : "%04.1f", v);
        const std::u16string t(text, text + std::char_traits<char>::length(text));
        const int top = m_scale.top + 2 + (i + 1) * static_cast<int>(r);
        RECT rr{m_scale.left, top, m_scale.right - 6, top + m_lineHeight + 1};
        DrawTextW(dc, t.c_str(), -1, &rr, format);
    }
}

void CCtrlBandWidthSetting::DrawTimeAxis(HDC dc)
{
    {
        CScopedPen pen(dc, 2, kThickGrid);
        for (int s = 0; s <= 40; s += 8) {
            const int x = m_axis.left + 3 + s * m_step;
            Line(dc, x, m_axis.top, x, m_axis.top + 6);
        }
    }
    SetTextColor(dc, TextColor());
    SetBkMode(dc, TRANSPARENT);
    for (int s = 0; s <= 40; s += 8) {
        char text[8];
        // Two slots make an hour, so slot 8 is labelled 04:00 and slot 40 is labelled 20:00. The
        // text is always five characters long, as the next line expects.
        std::snprintf(text, sizeof text, "%02d:%02d", s / 2, (s % 2) * 30);
        const std::u16string t(text, text + 5);
        RECT rr{m_axis.left + s * m_step, m_axis.top + 6, m_axis.left + (s + 8) * m_step, m_axis.top + 6 + m_lineHeight};
        DrawTextW(dc, t.c_str(), -1, &rr, DT_NOCLIP | DT_NOPREFIX | DT_SINGLELINE);
    }
}

void CCtrlBandWidthSetting::DrawLegend(HDC dc)
{
    const int h = m_lineHeight;
    SetBkMode(dc, TRANSPARENT);
    for (int c = 0; c < 2; ++c) {
        RECT row{m_legend.left, m_legend.top + c * (h + 3), m_legend.right, m_legend.top + c * (h + 3) + h};
        Fill(dc, row, Face());
        const int mid = (row.top + row.bottom) / 2;
        {
            CScopedPen pen(dc, 2, kChannelColor[c]);
            Line(dc, m_legend.left + 4, mid, m_legend.left + 20, mid);
        }
        {
            CScopedPen pen(dc, 1, kChannelColor[c]);
            DrawMarker(dc, c, m_legend.left + 12, mid);
        }
        if (row.bottom < m_legend.bottom) {
            SetTextColor(dc, kChannelColor[c]);
            RECT t{m_legend.left + 23, row.top, m_legend.right, row.bottom};
            DrawTextW(dc, m_channelNames[c].c_str(), -1, &t, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
    }
}

void CCtrlBandWidthSetting::DrawValues(HDC dc, bool all)
{
    if (m_slot < 0) {
        Fill(dc, m_values, Face());
        return;
    }
    const int h = m_lineHeight;
    // Opaque text covers the old value without erasing it first. A shorter new value leaves a
    // remainder at the right, which is filled at the end of the loop.
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, Face());
    for (int c = 0; c < 2; ++c) {
        if (!all && c != m_channel) continue;
        const int top = m_values.top + c * (h + 3);
        RECT row{m_values.left + 8, top, m_values.right, top + h};
        const std::u16string text = ValueText(c);
        SetTextColor(dc, kChannelColor[c]);
        // DT_CALCRECT changes the rectangle it is given, so the measuring works on a copy and row
        // keeps its full width.
        RECT measure = row;
        DrawTextW(dc, text.c_str(), -1, &measure, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
        DrawTextW(dc, text.c_str(), -1, &row, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
        RECT rest{std::min(measure.right, row.right), row.top, row.right, row.bottom};
        if (rest.right > rest.left) Fill(dc, rest, Face());
    }
}

void CCtrlBandWidthSetting::DrawItems(HDC dc, int first, int last)
{
    // Ascending order is needed: item 0 fills the group's whole area and would wipe out day rows
    // drawn before it.
    for (int i = first; i <= last; ++i) DrawItem(dc, i, i == m_focus && m_hasFocus);
}

void CCtrlBandWidthSetting::DrawItem(HDC dc, int index, bool focused)
{
    const tagBAND_CTRL_ITEM& item = m_items[index];
    RECT r = item.rect;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, TextColor());
    const UINT style = item.state & 0x1F;
    // The mask lets check boxes and radio buttons through, which get a 16-pixel box with the text
    // beside it. Push buttons fail the test and are drawn over the whole rectangle below.
    if (item.type == DFC_BUTTON && (style & 0x1B) == 0) {
        const int mid = (r.top + r.bottom) / 2;
        RECT box{r.left, mid - 8, r.left + 16, mid + 8};
        DrawFrameControl(dc, &box, DFC_BUTTON, item.state);
        RECT t{box.right + 3, r.top, r.right, r.bottom};
        DrawTextW(dc, item.text.c_str(), -1, &t, DT_VCENTER | DT_NOCLIP | DT_SINGLELINE | DT_NOPREFIX);
    } else if (item.type == DFC_BUTTON) {
        DrawFrameControl(dc, &r, DFC_BUTTON, item.state);
        DrawTextW(dc, item.text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    } else if (item.type == kBandItemGroup) {
        Draw3DFrame(dc, r, Face(), 2, true, true);
        RECT head{r.left, r.top, r.right, r.top + m_lineHeight + 6};
        Draw3DFrame(dc, head, kGroupHeader, 2, true, true);
        SetTextColor(dc, m_enabled ? RGB(255, 255, 255) : GetSysColor(COLOR_GRAYTEXT));
        RECT t{head.left, head.top + 3, head.right, head.bottom};
        DrawTextW(dc, item.text.c_str(), -1, &t, DT_CENTER | DT_END_ELLIPSIS | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (focused) {
        RECT f{r.left, r.top - 2, r.right, r.bottom + 1};
        DrawFocusRect(dc, &f);
    }
}

// Draws the slots from first to last. A negative or too large last means the final slot, and a
// negative first means slot 0, so callers may pass a neighbour beyond either end. With buffered
// set, the strip is composed off screen and copied in one go.
void CCtrlBandWidthSetting::DrawGraph(HDC dc, int first, int last, bool buffered)
{
    first = std::max(first, 0);
    if (last < 0 || last > kBandwidthSlots - 1) last = kBandwidthSlots - 1;
    if (first > last) return;
    const RECT& g = m_graph;
    const int gw = g.right - g.left, gh = g.bottom - g.top;
    if (gw <= 0 || gh <= 0) return;
    // A strip runs from the middle of its first slot to the middle of its last, but reaches the
    // graph's edge at either end, where no further slot follows.
    const int xs = first == 0 ? g.left : g.left + first * m_step + 3;
    const int xe = last == kBandwidthSlots - 1 ? g.right : g.left + last * m_step + 3;
    HDC target = dc;
    HDC mem = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldBitmap = nullptr;
    if (buffered) {
        mem = CreateCompatibleDC(dc);
        bitmap = mem ? CreateCompatibleBitmap(dc, gw, gh) : nullptr;
        // Without a bitmap the strip is drawn straight at its place.
        if (bitmap) {
            oldBitmap = SelectObject(mem, bitmap);
            // The bitmap is only as large as the graph. Moving the origin lets the drawing below
            // use window coordinates for both targets.
            SetViewportOrgEx(mem, -g.left, -g.top, nullptr);
            target = mem;
        }
    }
    const double r = gh / 11.0;
    // The whole graph is filled, not just the strip. In the buffered case only the strip is copied
    // out; during a paint the update region clips the rest.
    Fill(target, g, m_enabled ? kGraphBack : kGraphDisabled);
    {
        CScopedPen pen(target, 1, kThinGrid);
        for (int i = 1; i <= 10; ++i) {
            const int y = g.top + static_cast<int>(i * r);
            Line(target, xs, y, xe, y);
        }
    }
    for (int s = first; s <= last; ++s) {
        // Every eighth line, four hours apart, is thick and meets a tick of the time axis. Slot 0
        // stays thin.
        const bool thick = s % 8 == 0 && s != 0;
        CScopedPen pen(target, thick ? 2 : 1, thick ? kThickGrid : kThinGrid);
        const int x = SlotX(s);
        Line(target, x, g.top, x, g.bottom);
    }
    {
        CScopedPen pen(target, 2, kFullLine);
        // The same height at which ValueFromY begins to read no limit, so dragging a point across
        // this line changes its meaning.
        const int y = g.top + static_cast<int>(r);
        Line(target, xs, y, xe, y);
    }
    // The active channel comes last and so lies on top, the reverse of the order in HitTestPoint.
    const int order[2] = {1 - m_channel, m_channel};
    for (int c : order) {
        const int width = c == m_channel ? 2 : 1;
        CScopedPen pen(target, width, kChannelColor[c]);
        for (int s = first; s <= last; ++s) {
            const int x = SlotX(s), y = YFromValue(m_curves[c][s], width);
            if (s == first) MoveToEx(target, x, y, nullptr);
            else LineTo(target, x, y);
        }
    }
    // Markers get a loop of their own after both curves, so that no line runs across a marker.
    for (int c : order)
        for (int s = first; s <= last; ++s) {
            // The mark needs three things together: the active channel's selected slot, the
            // window's keyboard focus, and an inner focus on the graph and not on an item.
            const bool focusMark = c == m_channel && s == m_slot && m_hasFocus && m_focus == -1;
            CScopedPen pen(target, focusMark ? 2 : 1, focusMark ? kFullLine : kChannelColor[c]);
            DrawMarker(target, c, SlotX(s), YFromValue(m_curves[c][s], c == m_channel ? 2 : 1));
        }
    if (target == mem) {
        // The origin goes back to zero before the copy, so the source is given from the bitmap's
        // own corner: with g.left 95 and xs 118 it starts at 23.
        SetViewportOrgEx(mem, 0, 0, nullptr);
        BitBlt(dc, xs, g.top, xe - xs, gh, mem, xs - g.left, 0, SRCCOPY);
        SelectObject(mem, oldBitmap);
    }
    if (bitmap) DeleteObject(bitmap);
    if (mem) DeleteDC(mem);
}
