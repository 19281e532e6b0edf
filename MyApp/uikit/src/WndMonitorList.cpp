/*
 * Collects monitor events of one task in a sorted array and shows them as a self-painted,
 * scrollable text list that can be copied or saved as HTML. Records arrive through
 * HandleMonitorRecord, which hands an event to AddEvent; Paint later draws rows from m_top
 * downwards. m_top, m_focus, m_selFirst, m_selLast and m_anchor are indexes into m_events, with -1
 * for none, so an insertion or deletion has to shift them. StartObserving registers the list with
 * the service or with the task's engine, and a timer and OnTaskState call it again until observing
 * works. The task has to be set before the window is created, because WM_CREATE starts observing
 * and WM_DESTROY ends it.
 */
#include "uikit/WndMonitorList.h"

#include <algorithm>
#include <cstring>

#include "11-uikit.h"
#include "ResourceIds.h"
#include "engine/Kestranehroniser.h"
#include "foundation/Calendar.h"
#include "foundation/MiscHelpers.h"
#include "foundation/ShellApi.h"
#include "platform/codepage.h"
#include "platform/commdlg.h"
#include "platform/datafolders.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/resources.h"
#include "platform/scrollbar.h"
#include "platform/time.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "service/PipeClient.h"
#include "tasks/SyncItem.h"
#include "uikit/Dib24.h"
#include "uikit/DialogHelpers.h"

namespace {

constexpr int kPad = 3;
// This value also has the top bit set, which OnTaskState reads as a reason to start, so it must be
// compared as a whole before that bit is tested.
constexpr DWORD kTaskEnded = 0x8000000A;
constexpr uint64_t kRetryAfter = 100000000;   // 10 s in FILETIME units
constexpr DWORD kListStyle = 0x90FF0000;      // popup, visible, caption, menu, frame, boxes, both bars

// How one kind of event looks. The screen text carries its own comma while the html text leaves it
// to the caller, and a null htmlClass means a paragraph without a class.
struct CKindLook {
    const char16_t* screen;
    const char* html;
    const char* htmlClass;
    COLORREF colour;
};

// Colours are COLORREF values with blue in the high byte, so 0xC00000 is blue and 0x0000FF is red.
// Kind 4 has a blank name on the screen but a written one in HTML. Unknown kinds fall to the
// default, so the result can be used without a check.
CKindLook LookOf(int kind)
{
    switch (kind) {
    case 1: return {u"Notify,", "Notify", "Notify", 0x000000};
    case 2: return {u"Ignore,", "Ignore", "Ignore", 0xC0C0C0};
    case 3: return {u"Synchr,", "Synchr", "Synchr", 0xC00000};
    case 4: return {u"      ,", "Proces", "Proces", 0x000000};
    case 5: return {u"Fail_Q,", "Fail_Q", "Fail_Q", 0x0000FF};
    default: return {u"      ,", "      ", nullptr, 0x000000};
    }
}

// The date in the user's short format and the 24-hour time.
void DateAndTime(uint64_t time, std::u16string* date, std::u16string* clock)
{
    // The 64-bit value is split into its low and high halves. No time zone is applied here, so the
    // time is shown in the zone it was stored in.
    FILETIME ft{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    WCHAR buffer[80] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, 80);
    *date = buffer;
    // Emptied again so that a failing time call gives an empty string and not the date left from
    // the call before.
    buffer[0] = 0;
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, &st, nullptr, buffer, 80);
    *clock = buffer;
    // The blank before a left-out time marker is not part of the time.
    while (!clock->empty() && clock->back() == u' ') clock->pop_back();
}

// Decides both the order of the list and which events count as the same one. The array stores
// pointers, so the arguments are pointers to pointers. text1 and text3 take no part: two records
// that differ only there compare equal, and AddEvent merges them into one line.
int CompareMonitorEvents(const void* key, const void* stored)
{
    const auto* a = *static_cast<tagMONITOR_EVENT* const*>(key);
    const auto* b = *static_cast<tagMONITOR_EVENT* const*>(stored);
    if (a->id != b->id) return a->id < b->id ? -1 : 1;
    if (a->time != b->time) return a->time < b->time ? -1 : 1;
    if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
    // An event without a second text sorts before one that has it.
    if (a->has2 != b->has2) return a->has2 ? 1 : -1;
    return WcsICmp(a->text2.c_str(), b->text2.c_str());
}

// Works on the UTF-8 bytes one at a time. That cannot split a character, because bytes of a
// multi-byte sequence are all 0x80 or above and so never equal one of the three signs. Quotes stay
// as they are, so the result suits element text but not attribute values.
void AppendEscaped(std::string& out, const std::u16string& text)
{
    for (const char c : Utf8FromWide(text)) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
}

std::u16string LoadText(UINT id)
{
    WCHAR text[256] = {};
    AfxLoadString(id, text, 256);
    return text;
}

} // namespace

// Builds the line that Copy puts on the clipboard. Id 0x1A of kind 1 gives "0000001A,", then
// date-time and a comma, then "Notify," and the texts. A missing text also drops its comma, so the
// position of a field depends on which texts are present. Paint builds the same pieces itself, so
// a change here belongs there too.
std::u16string MonitorLineText(const tagMONITOR_EVENT& e)
{
    std::u16string date, clock;
    DateAndTime(e.time, &date, &clock);
    std::u16string out = WcsFormat(u"%08X,", e.id) + date + u"-" + clock + u"," + LookOf(e.kind).screen;
    if (e.has1) out += e.text1 + u",";
    if (e.has2) out += e.text2 + u",";
    if (e.has3) out += e.text3;
    return out;
}

std::string MonitorLineHtml(const tagMONITOR_EVENT& e)
{
    const CKindLook look = LookOf(e.kind);
    std::string out = look.htmlClass ? std::string("<p class=\"") + look.htmlClass + "\">" : std::string("<p>");
    std::u16string date, clock;
    DateAndTime(e.time, &date, &clock);
    // The date as UTF-8, as the file declares.
    out += StrFormat("%08X,", e.id) + Utf8FromWide(date) + "-" + Utf8FromWide(clock) + "," + look.html + ",";
    // The comma operator joins the two appends into one statement, so both depend on the
    // condition.
    if (e.has1) AppendEscaped(out, e.text1), out += ",";
    if (e.has2) AppendEscaped(out, e.text2), out += ",";
    if (e.has3) AppendEscaped(out, e.text3);
    return out + "</p>\r\n";
}

CWndMonitorList::CWndMonitorList()
{
    // The comparer has to be in place before the first Lookup or Insert. The elements are
    // pointers, and the events behind them belong to this list.
    m_events.Init(CompareMonitorEvents, sizeof(tagMONITOR_EVENT*));
    // A stock font is not owned, so the destructor deletes the brush but not this.
    m_font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    m_white = CreateSolidBrush(0xFFFFFF);
}

CWndMonitorList::~CWndMonitorList()
{
    // A window this object created is destroyed with it; an attached one belongs to someone else
    // and only gets its own window procedure back.
    if (m_hWnd && !m_attached) DestroyWindow();
    else if (m_hWnd) UnsubclassWindow();
    for (uint32_t i = 0; i < m_events.Count(); ++i) delete *static_cast<tagMONITOR_EVENT**>(m_events.At(i));
    m_events.RemoveAll();
    DeleteObject(m_white);
}

// Stores the pointers without taking ownership. StopObserving needs the same two to take back the
// registration, so they must stay valid and unchanged until the window is destroyed.
void CWndMonitorList::SetTask(tagSYNC_ITEM* task, CSvcNotifyReceiver* receiver)
{
    m_task = task;
    m_receiver = receiver;
}

void CWndMonitorList::SetAutoDelete(BOOL on) { m_autoDelete = on; }

// Gives null for an index outside the list, which lets SetSelection pass -1. The event still
// belongs to the list, and the pointer is good until that event is removed.
const tagMONITOR_EVENT* CWndMonitorList::GetEvent(int index) const
{
    if (index < 0 || index >= GetCount()) return nullptr;
    return *static_cast<tagMONITOR_EVENT* const*>(m_events.At(static_cast<uint32_t>(index)));
}

DWORD CWndMonitorList::GetNotifyMask(tagSYNC_ITEM*) { return NOTIFY_STATE | NOTIFY_MONITOR_RECORD; }

BOOL CWndMonitorList::PreCreateWindow(CREATESTRUCTW& cs)
{
    // The class is registered on the first call, and the result is kept for the life of the
    // process, so a failed registration is not tried again.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
        // The object takes the window's messages from its creation on.
        wc.lpfnWndProc = AfxWndProc;
        wc.hIcon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(100));
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return FALSE;
    cs.lpszClass = kClassName;
    // The task list's window: no style given.
    if (cs.style == 0) {
        cs.style = static_cast<LONG>(kListStyle);
        cs.dwExStyle = 0;
    }
    return TRUE;
}

// Takes over an existing window and returns 1, or 0 on failure. That window was created earlier,
// so WM_CREATE does not reach this object and observing is not started from here.
int CWndMonitorList::AttachWindow(HWND hwnd)
{
    if (!hwnd) return 0;
    // The object holds one window handle, so its own window has to go before another is taken
    // over.
    if (m_hWnd && !m_attached) DestroyWindow();
    if (!SubclassWindow(hwnd)) return 0;
    m_attached = TRUE;
    SetNotifyWindow(hwnd);
    RECT r;
    ::GetClientRect(hwnd, &r);
    Layout(r);
    Invalidate();
    return 1;
}

void CWndMonitorList::DetachWindow()
{
    if (m_hWnd && m_attached) UnsubclassWindow();
    m_attached = FALSE;
}

// Refuses when a window already exists and leaves that one alone. A style of 0 makes
// PreCreateWindow fill in the default style. The rectangle wants edges, not sizes: x 10 and width
// 200 give a right edge of 210.
HWND CWndMonitorList::CreateList(DWORD exStyle, DWORD style, int x, int y, int width, int height, HWND parent, UINT id)
{
    const RECT r{x, y, x + width, y + height};
    if (m_hWnd || !CreateEx(exStyle, kClassName, u"RealtimeView", style, r, parent, id)) return nullptr;
    m_attached = FALSE;
    return m_hWnd;
}

void CWndMonitorList::DestroyList()
{
    if (m_hWnd) DestroyWindow();
}

// Deletes the events before the array is emptied, since the array knows only pointers. The indexes
// go back to -1, and the next AddEvent sets m_top to 0 again.
int CWndMonitorList::RemoveAll()
{
    for (uint32_t i = 0; i < m_events.Count(); ++i) delete *static_cast<tagMONITOR_EVENT**>(m_events.At(i));
    m_events.RemoveAll();
    m_top = m_focus = -1;
    m_selFirst = m_selLast = m_anchor = -1;
    if (m_hWnd) {
        UpdateVScroll();
        Invalidate();
    }
    return 1;
}

// An empty list has m_top at -1, which is passed as position 0. The bar is hidden while the events
// fit: with a page of 20 it is hidden at 20 events and shown at 21.
void CWndMonitorList::UpdateVScroll()
{
    if (!m_hWnd) return;
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, GetCount(), UINT(std::max(0, m_page)), std::max(0, m_top), 0};
    SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    ShowScrollBar(m_hWnd, SB_VERT, m_page < GetCount());
}

// Takes ownership of the event in every case: it is stored, merged into an equal one and deleted,
// or deleted when the insertion fails. The caller must not use the pointer afterwards. Returns the
// line it ended on, or -1.
int CWndMonitorList::AddEvent(tagMONITOR_EVENT* event)
{
    if (!event) return -1;
    bool repainted = false;
    int index = -1;
    // Goes in as the key; after a match it is used as the stored event, which is why the new one
    // can be deleted below.
    tagMONITOR_EVENT* found = event;
    uint32_t position = 0;
    int comparison = 0;
    if (m_events.Lookup(&found, nullptr, &comparison, &position)) {
        // The same event again: its third text is the later one.
        std::u16string third = event->text3;
        // Takes off one line end, the newline first and then the carriage return, so "done\r\n"
        // becomes "done".
        if (!third.empty() && third.back() == u'\n') third.pop_back();
        if (!third.empty() && third.back() == u'\r') third.pop_back();
        found->text3 = third;
        // Copied along with the text, so a repeated event without a third text removes the one
        // shown.
        found->has3 = event->has3;
        delete event;
        index = static_cast<int>(position);
        InvalidateRange(index, index);
        repainted = true;
    } else {
        int at = 0;
        if (!m_events.Insert(&event, false, 0, &at)) {
            delete event;
            return -1;
        }
        // With an insertion at 3, a mark at 5 becomes 6 and a mark at 2 stays. A mark of -1 is
        // below any index and so remains unset.
        index = at;
        // The lines that moved down keep their marks.
        for (int* line : {&m_focus, &m_selFirst, &m_selLast, &m_anchor})
            if (*line >= index) ++*line;
        if (m_top < 0) {
            m_top = 0;
        } else if (index < m_top) {
            ++m_top;
            if (m_hWnd) {
                SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, m_top, 0};
                SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
            }
        }
        // The upper bound takes in the line that may be cut off at the bottom. Lines below the new
        // one have moved, so the range runs a full page on and InvalidateRange clips it.
        if (index >= m_top && index <= m_top + m_page) {
            InvalidateRange(index, index + m_page);
            repainted = true;
        }
    }
    if (GetCount() > kMaxEvents) {
        // Half a page, and at least one line, so the list stays bounded
        // however small the window.
        const int drop = std::max(1, m_page / 2);
        for (int i = 0; i < drop && GetCount() > 0; ++i) {
            int first = 0, last = 0;
            // The first line goes, which in this order is the lowest id and, within it, the
            // earliest time. A result of 0 means that nothing visible changed, not that nothing
            // was deleted.
            if (DeleteEvent(0, &first, &last)) {
                InvalidateRange(first, last);
                repainted = true;
            }
            // DeleteEvent leaves these marks to its caller. A mark at 0 stays at 0 and then names
            // the line that moved up.
            for (int* line : {&m_focus, &m_selFirst, &m_selLast, &m_anchor})
                if (*line > 0) --*line;
            index = std::max(0, index - 1);
        }
    }
    if (repainted && m_hWnd) UpdateWindow();
    return index;
}

int CWndMonitorList::DeleteEvent(int index, int* first, int* last)
{
    *first = *last = 0;
    if (index < 0 || index >= GetCount()) return 0;
    delete *static_cast<tagMONITOR_EVENT**>(m_events.At(static_cast<uint32_t>(index)));
    m_events.RemoveAt(static_cast<uint32_t>(index));
    if (index < m_top) {
        // The lines shown stay the same lines.
        --m_top;
        return 0;
    }
    if (index > m_top + m_page) {
        *first = *last = m_top + m_page + 1;
        return 0;
    }
    *first = index;
    *last = std::min(index + m_page, GetCount());
    return 1;
}

// Moves the focus line, not the marked range, and tells the parent by WM_NOTIFY. An index of -1 is
// allowed and sends a null event.
int CWndMonitorList::SetSelection(int index)
{
    // A plain click ends here without a notification, because the button press has already set
    // m_focus to that line.
    if (index == m_focus) return index;
    InvalidateRange(m_focus, m_focus);
    m_focus = index;
    InvalidateRange(index, index);
    if (m_hWnd) {
        // The structure lives on the stack and the event belongs to the list, so the parent may
        // use both only while it handles the message.
        NMMONITORLIST nm{};
        nm.hdr.hwndFrom = m_hWnd;
        nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
        nm.hdr.code = static_cast<UINT>(-2000);
        nm.one = 1;
        nm.index = index;
        nm.event = GetEvent(index);
        if (const HWND parent = ::GetParent(m_hWnd))
            ::SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    }
    return index;
}

// Lets the end of the list scroll up to the middle of the page: 100 events and a page of 20 give
// 90. With 5 events the result is 0.
int CWndMonitorList::LastTopLine() const { return std::max(0, GetCount() - m_page / 2); }

void CWndMonitorList::Layout(const RECT& rect)
{
    m_list = RECT{0, 0, rect.right - rect.left, rect.bottom - rect.top};
    // Counts whole lines only; a line height of 0 gives a page of 0 instead of a division by zero.
    m_page = m_lineHeight > 0 ? (m_list.bottom - m_list.top) / m_lineHeight : 0;
    UpdateVScroll();
    // A taller window lowers the last allowed top line. With 100 events and m_top 90, growing from
    // 20 to 40 lines a page brings the limit to 80, and the list scrolls back to it.
    if (m_top > LastTopLine()) ScrollToLine(LastTopLine(), TRUE);
}

// Fills every background itself, because WM_ERASEBKGND is answered without erasing. Rows outside
// the rectangle are skipped, but y still advances so that later rows keep their place.
void CWndMonitorList::Paint(HDC dc, const RECT& rect)
{
    SetBkMode(dc, TRANSPARENT);
    const HGDIOBJ oldFont = SelectObject(dc, m_font);
    SetTextColor(dc, 0);
    int y = m_list.top + kPad;
    int widest = 0;
    for (int i = std::max(0, m_top); i < GetCount() && y < m_list.bottom; ++i, y += m_lineHeight) {
        RECT line{m_list.left, y, m_list.right, y + m_lineHeight};
        if (line.bottom <= rect.top || line.top >= rect.bottom) continue;
        const tagMONITOR_EVENT& e = *GetEvent(i);
        const bool selected = m_selFirst >= 0 && i >= m_selFirst && i <= m_selLast;
        if (selected) FillRectSolid(dc, &line, 0x800000);
        else FillRect(dc, &line, m_white);
        SetTextColor(dc, selected ? 0xFFFFFF : LookOf(e.kind).colour);
        // The pieces one after the other, each measured first.
        std::u16string date, clock;
        DateAndTime(e.time, &date, &clock);
        // The same parts in the same order as in MonitorLineText, kept apart so that each can be
        // measured and drawn where the last one ended.
        std::u16string pieces[6] = {WcsFormat(u"%08X,", e.id), date + u"-" + clock + u",", LookOf(e.kind).screen,
                                    e.has1 ? e.text1 + u"," : u"", e.has2 ? e.text2 + u"," : u"", e.has3 ? e.text3 : u""};
        int x = m_list.left - m_hOffset + kPad;
        for (const std::u16string& piece : pieces) {
            if (piece.empty()) continue;
            RECT r{x, y, x, y + m_lineHeight};
            // DT_CALCRECT draws nothing and sets the right edge, which then becomes the start of
            // the next piece. DT_NOPREFIX keeps an ampersand in a path from turning into an
            // underline.
            DrawTextW(dc, piece.c_str(), int(piece.size()), &r, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
            r.bottom = y + m_lineHeight;
            DrawTextW(dc, piece.c_str(), int(piece.size()), &r, DT_NOPREFIX | DT_SINGLELINE);
            x = r.right;
        }
        if (i == m_focus) {
            const RECT focus{m_list.left + kPad, y, m_list.right, y + m_lineHeight};
            // The focus frame is drawn by XOR, so the row has to be filled first; a second frame
            // on the same pixels would wipe out the first.
            DrawFocusRect(dc, &focus);
        }
        widest = std::max(widest, x - m_list.left);
    }
    // This fill and the next cover what the rows leave over: the space below the last one and the
    // strip of kPad pixels above the first.
    if (y < m_list.bottom) {
        const RECT rest{m_list.left, y, m_list.right, m_list.bottom};
        FillRect(dc, &rest, m_white);
    }
    if (y > m_list.top + kPad || GetCount() == 0) {
        const RECT top{m_list.left, m_list.top, m_list.right, m_list.top + kPad};
        FillRect(dc, &top, m_white);
    }
    SelectObject(dc, oldFont);
    // The horizontal range grows as longer lines are painted and does not shrink here.
    if (widest > m_widest && m_hWnd) {
        m_widest = widest;
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, m_widest, UINT(m_list.right - m_list.left), m_hOffset, 0};
        SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
    }
}

void CWndMonitorList::InvalidateRange(int first, int last)
{
    if (!m_hWnd || first < 0) return;
    const int top = std::max(0, m_top);
    const int y1 = m_list.top + kPad + (std::max(first, top) - top) * m_lineHeight;
    const int y2 = m_list.top + kPad + (std::max(last, top) - top + 1) * m_lineHeight;
    if (y2 <= m_list.top || y1 >= m_list.bottom) return;
    const RECT r{m_list.left, std::max<int>(y1, m_list.top), m_list.right, std::min<int>(y2, m_list.bottom)};
    InvalidateRect(&r, FALSE);
}

void CWndMonitorList::ScrollToLine(int line, BOOL redraw)
{
    line = std::clamp(line, 0, LastTopLine());
    const int old = std::max(0, m_top);
    // Without a window the line is just remembered, and only when there are events, so an empty
    // list keeps its -1.
    if (line == m_top || !m_hWnd) {
        if (!m_hWnd && GetCount()) m_top = line;
        return;
    }
    m_top = line;
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, line, 0};
    SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    if (!redraw) return;
    const int shift = (old - line) * m_lineHeight;
    const int height = m_list.bottom - m_list.top;
    // While part of the old picture stays in view its pixels are moved and only the uncovered band
    // is painted; a longer jump repaints everything. The strip above the first line is left out of
    // the move.
    if (std::abs(shift) < height - kPad) {
        RECT area{m_list.left, m_list.top + kPad, m_list.right, m_list.bottom};
        ::ScrollWindowEx(m_hWnd, 0, shift, &area, &area, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
        RECT band = shift < 0 ? RECT{m_list.left, m_list.bottom + shift - 16, m_list.right, m_list.bottom}
                              : RECT{m_list.left, m_list.top, m_list.right, m_list.top + kPad + shift};
        InvalidateRect(&band, FALSE);
    } else {
        Invalidate(FALSE);
    }
    // Paints at once instead of waiting for the queue, so the text keeps up with a dragged scroll
    // box.
    UpdateWindow();
}

// The offset is in pixels. With a widest line of 900 in a window of 600 it stops at 300, and it is
// 0 when everything fits.
void CWndMonitorList::HScroll(int offset)
{
    const int width = m_list.right - m_list.left;
    offset = std::clamp(offset, 0, std::max(0, m_widest - width));
    if (offset == m_hOffset) return;
    m_hOffset = offset;
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, offset, 0};
    SetScrollInfo(m_hWnd, SB_HORZ, &si, TRUE);
    Invalidate(FALSE);
}

int CWndMonitorList::LineFromY(int y) const
{
    if (GetCount() == 0) return -1;
    const int top = std::max(0, m_top);
    if (y < kPad) return top > 0 ? top - 1 : -1;
    return std::min((y - kPad) / std::max(1, m_lineHeight) + top, GetCount() - 1);
}

void CWndMonitorList::MakeVisible(int line)
{
    if (line < 0) return;
    if (line < m_top) ScrollToLine(line, TRUE);
    // Below the page: the line comes to the middle of it.
    else if (line >= m_top + m_page) ScrollToLine(line - m_page / 2, TRUE);
}

void CWndMonitorList::SetRange(int line)
{
    const int first = std::min(m_anchor, line), last = std::max(m_anchor, line);
    if (first == m_selFirst && last == m_selLast) return;
    // Covers the old and the new range together: with the anchor at 5, going from 5..8 to 3..5
    // repaints 3 to 8. An unset m_selFirst is left out, as a negative start would make
    // InvalidateRange do nothing.
    InvalidateRange(std::min(first, m_selFirst < 0 ? first : m_selFirst), std::max(last, m_selLast));
    m_selFirst = first;
    m_selLast = last;
}

// Also serves the page parts of the scroll bar. The page keys move the view alone; up and down
// move the focus line, which notifies the parent, and scroll when it leaves the page.
void CWndMonitorList::OnKey(UINT key)
{
    if (GetCount() == 0) {
        MessageBeep(MB_OK);
        return;
    }
    switch (key) {
    case VK_PRIOR: ScrollToLine(m_top - m_page, TRUE); break;
    case VK_NEXT: ScrollToLine(std::min(m_top + m_page, LastTopLine()), TRUE); break;
    case VK_END: ScrollToLine(LastTopLine(), TRUE); break;
    case VK_HOME: ScrollToLine(0, TRUE); break;
    case VK_UP:
        if (m_focus > 0) {
            SetSelection(m_focus - 1);
            if (m_focus < m_top) ScrollToLine(m_focus, TRUE);
        }
        break;
    case VK_DOWN:
        if (m_focus < GetCount() - 1) {
            SetSelection(m_focus + 1);
            if (m_focus >= m_top + m_page) ScrollToLine(m_top + 1, TRUE);
        }
        break;
    default: ScrollToLine(m_top, TRUE); break;   // left and right
    }
}

// Puts the list's own progress into the list as a record. The path is empty and not null, because
// HandleMonitorRecord drops records without a path. Calls with the same time compare equal, so a
// later remark replaces the earlier one on the same line instead of adding a line.
void CWndMonitorList::SendOwnRecord(uint64_t time, UINT remarkId)
{
    const std::u16string action = LoadText(IDS_ADDING_OBSERVER);
    const std::u16string remark = remarkId ? LoadText(remarkId) : std::u16string();
    OnMonitorRecord(m_task, 1, time, 1, action.c_str(), u"", remarkId ? remark.c_str() : nullptr);
}

// Can be called repeatedly: the sink flag and m_observing keep it from registering twice. Returns
// whether the list is observing now.
int CWndMonitorList::StartObserving()
{
    if (!m_task) return 0;
    if (m_task->iRunBy != 1 && m_task->bServiceTask) {
        const uint64_t now = NowFileTime();
        m_lastEvent = now;
        SendOwnRecord(now, 0);
        // One registration; a retry only looks whether the service runs it now.
        if (!m_svcSink) m_svcSink = m_receiver && m_receiver->AddSink(this, m_task->General.dwTaskID);
        if (m_svcSink) {
            m_observeMode = m_task->iRunBy;
            // Only this value counts as observing through the service. With another one the
            // registration stays, and the timer calls again to look.
            if (m_observeMode == 2) {
                m_observing = TRUE;
                SendOwnRecord(now, IDS_RESULT_SUCCESS);
                SendOwnRecord(now, IDS_STATUS_MONITORING);
            }
        } else {
            SendOwnRecord(now, IDS_RESULT_FAILED);
        }
    } else if (!m_observing && m_task->pEngine) {
        m_task->pEngine->AddNotifySink(this);
        // Kept so that StopObserving can tell whether the task still has the engine this list was
        // registered with.
        m_engine = m_task->pEngine;
        m_observeMode = m_task->iRunBy;
        m_observing = TRUE;
    }
    if (m_hWnd) {
        // The timer runs only while observing has not started, with a tick every 3 seconds.
        if (m_observing && m_timer) {
            KillTimer(m_timer);
            m_timer = 0;
        } else if (!m_observing && !m_timer) {
            m_timer = SetTimer(kRefreshTimer, 3000);
        }
    }
    return m_observing;
}

// Undoes the registrations of StartObserving. The stored engine pointer is compared before it is
// used, since the task may have replaced or dropped its engine meanwhile. The task's own pointer
// is cleared only if it names this list, so another list's entry survives.
void CWndMonitorList::StopObserving()
{
    if (m_timer) KillTimer(m_timer);
    m_timer = 0;
    if (!m_task) return;
    if (m_svcSink && m_receiver) m_receiver->RemoveSink(this, m_task->General.dwTaskID);
    m_svcSink = false;
    // The engine it was registered with, when it still runs the task.
    if (m_engine && m_engine == m_task->pEngine) m_engine->RemoveNotifySink(this);
    m_engine = nullptr;
    if (m_task->pMonitorList == this) m_task->pMonitorList = nullptr;
}

void CWndMonitorList::OnTaskState(tagSYNC_ITEM* task, DWORD state)
{
    if (!task || task != m_task) return;
    if (state == kTaskEnded) {
        // Both are reset so that the next state with the top bit set can start observing again.
        m_observeMode = 0;
        m_observing = FALSE;
    } else if ((state & 0x80000000u) && !m_observeMode && !m_observing) {
        StartObserving();
    }
}

// Makes an event from one record; the texts are copied into it, so the caller's strings are not
// needed later. A record without a path is dropped.
void CWndMonitorList::HandleMonitorRecord(tagSYNC_ITEM*, DWORD id, uint64_t time, DWORD kind, LPCWSTR action,
                                          LPCWSTR path, LPCWSTR remark)
{
    if (!path) return;
    auto* e = new tagMONITOR_EVENT;
    e->id = id;
    e->time = time;
    e->kind = static_cast<int>(kind);
    // The assignment inside the condition is meant: it stores whether the text is present and
    // tests it at once.
    if ((e->has1 = action != nullptr)) e->text1 = action;
    e->has2 = true;
    e->text2 = path;
    if ((e->has3 = remark != nullptr)) e->text3 = remark;
    // A merged event leaves the count as it was, and then the scroll range needs no update.
    const int before = GetCount();
    AddEvent(e);
    if (GetCount() != before) UpdateVScroll();
    // Each record restarts the waiting time before the timer tries StartObserving again.
    m_lastEvent = NowFileTime();
}

std::u16string CWndMonitorList::GetLinesText(int first, int last) const
{
    std::u16string out;
    for (int i = std::max(0, first); i <= last && i < GetCount(); ++i) out += MonitorLineText(*GetEvent(i)) + u"\r\n";
    return out;
}

void CWndMonitorList::Copy()
{
    if (m_selFirst < 0) return;
    const std::u16string text = GetLinesText(m_selFirst, m_selLast);
    if (!text.empty()) CopyTextToClipboard(m_hWnd, text.c_str());
}

// Replaces an existing file. The whole text is built in memory and written in one call, and a
// short write counts as a failure.
BOOL CWndMonitorList::SaveHtml(const WCHAR* path) const
{
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    // The fixed parts of the file come from the program's own module.
    WCHAR part[1024] = {};
    LoadStringW(nullptr, IDS_MONITOR_HTML_HEAD, part, 1024);
    // The three bytes in front are the UTF-8 byte order mark.
    std::string out = "\xEF\xBB\xBF" + Utf8FromWide(part);
    for (int i = 0; i < GetCount(); ++i) out += MonitorLineHtml(*GetEvent(i));
    LoadStringW(nullptr, IDS_MONITOR_HTML_TAIL, part, 1024);
    out += Utf8FromWide(part);
    DWORD written = 0;
    const BOOL ok = WriteFile(file, out.data(), DWORD(out.size()), &written, nullptr) && written == out.size();
    CloseHandle(file);
    return ok;
}

void CWndMonitorList::Save()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    WCHAR name[260] = {};
    // The name goes down to the hour, so a second save within the same hour proposes the same
    // name.
    WcsPrintf(name, 260, u"MonitorLog%04u%02u%02u-%02u.html", unsigned(now.wYear), unsigned(now.wMonth),
              unsigned(now.wDay), unsigned(now.wHour));
    const std::u16string folder = GetUserDataFolder(true);
    // The buffer holds the proposed name going in and the path to write coming out; a cancelled
    // dialog ends the save here.
    if (!ShowFileDialog(m_hWnd, name, 260, folder.c_str(), IDS_FILTER_HTML_FILE, 0, 0x02A80002, u"*.html", TRUE)) return;
    const HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    if (SaveHtml(name)) {
        ShellApi_AddRef();
        ShellApi_ShellExecute(m_hWnd, u"open", name, nullptr, nullptr, SW_SHOWNORMAL);
        ShellApi_Release();
    }
    SetCursor(old);
}

// With auto delete on, the object must come from new, and nobody may use it after its window is
// gone.
void CWndMonitorList::PostNcDestroy()
{
    if (m_autoDelete) delete this;
}

// TRUE means the message is finished and result holds the answer; FALSE leaves it to default
// handling.
BOOL CWndMonitorList::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    if (message == NotifyMessage()) {
        ProcessQueue();
        return TRUE;
    }
    switch (message) {
    case WM_CREATE: {
        const HDC dc = ::GetDC(m_hWnd);
        const HGDIOBJ old = SelectObject(dc, m_font);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ::ReleaseDC(m_hWnd, dc);
        // The height of one row: a text height of 13 with an internal leading of 3 gives 18
        // pixels.
        m_lineHeight = tm.tmHeight + tm.tmInternalLeading + 2;
        RECT r;
        ::GetClientRect(m_hWnd, &r);
        m_list = RECT{0, 0, r.right - r.left, r.bottom - r.top};
        m_page = m_list.bottom / m_lineHeight;
        // Has to come before StartObserving, which can send the first records at once.
        SetNotifyWindow(m_hWnd);
        if (m_task) StartObserving();
        return FALSE;   // default creation
    }
    case WM_DESTROY:
        StopObserving();
        return FALSE;
    case WM_SIZE: {
        const RECT r{0, 0, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        Layout(r);
        return TRUE;
    }
    case WM_GETDLGCODE: *result = 0x89; return TRUE;
    // Claims the background as erased, which avoids flicker because Paint covers the whole list.
    case WM_ERASEBKGND: *result = 1; return TRUE;
    case WM_VSCROLL:
        switch (LOWORD(wParam)) {
        case SB_LINEUP: ScrollToLine(m_top - 1, TRUE); break;
        case SB_LINEDOWN: ScrollToLine(std::min(m_top + 1, LastTopLine()), TRUE); break;
        case SB_PAGEUP: OnKey(VK_PRIOR); break;
        case SB_PAGEDOWN: OnKey(VK_NEXT); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: ScrollToLine(static_cast<short>(HIWORD(wParam)), TRUE); break;
        case SB_TOP: ScrollToLine(0, TRUE); break;
        case SB_BOTTOM: ScrollToLine(LastTopLine(), TRUE); break;
        default: break;
        }
        return TRUE;
    case WM_HSCROLL: {
        // One step is a fifth of the width. The end is negative when the text is narrower than the
        // window, and HScroll turns that into 0.
        const int step = (m_list.right - m_list.left) / 5, end = m_widest - (m_list.right - m_list.left);
        switch (LOWORD(wParam)) {
        case SB_LINELEFT: HScroll(m_hOffset - step); break;
        case SB_LINERIGHT: HScroll(std::min(m_hOffset + step, end)); break;
        // SB_TOP and SB_BOTTOM have the same values as SB_LEFT and SB_RIGHT.
        case SB_TOP: HScroll(0); break;
        case SB_BOTTOM: HScroll(end); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: HScroll(static_cast<short>(HIWORD(wParam))); break;
        default: break;   // page left and right do nothing
        }
        return TRUE;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        m_hasFocus = message == WM_SETFOCUS;
        InvalidateRange(m_focus, m_focus);
        return TRUE;
    case WM_KEYDOWN:
        // The key codes from VK_PRIOR to VK_DOWN are contiguous: page up and down, end, home and
        // the four arrows.
        if (wParam < VK_PRIOR || wParam > VK_DOWN) return FALSE;
        OnKey(static_cast<UINT>(wParam));
        return TRUE;
    case WM_LBUTTONDOWN: {
        // Done while the old marks are still known, so that the previous range loses its colour.
        InvalidateRange(m_selFirst, m_selLast);
        ::SetFocus(m_hWnd);
        const int line = LineFromY(GET_Y_LPARAM(lParam));
        // The press starts a new range of one line and fixes the anchor that SetRange measures
        // from.
        m_focus = m_anchor = m_selFirst = m_selLast = line;
        MakeVisible(line);
        InvalidateRange(line, line);
        m_selecting = TRUE;
        ::SetCapture(m_hWnd);
        return TRUE;
    }
    case WM_MOUSEMOVE:
        if (m_selecting) {
            const int line = LineFromY(GET_Y_LPARAM(lParam));
            SetRange(line);
            MakeVisible(line);
        }
        return TRUE;
    case WM_LBUTTONUP:
        if (m_selecting) {
            const int line = LineFromY(GET_Y_LPARAM(lParam));
            SetRange(line);
            MakeVisible(line);
            SetSelection(line);
            m_selecting = FALSE;
            ReleaseCapture();
        }
        return TRUE;
    case WM_LBUTTONDBLCLK: {
        const int line = LineFromY(GET_Y_LPARAM(lParam));
        if (line >= 0) {
            m_focus = -1;   // the press made it the focus without telling
            SetSelection(line);
        }
        return TRUE;
    }
    case WM_MOUSEWHEEL:
        // The high word is signed. Each message moves one line, however large the wheel delta is.
        if (static_cast<short>(HIWORD(wParam)) <= 0) ScrollToLine(std::min(m_top + 1, LastTopLine()), TRUE);
        else ScrollToLine(std::max(m_top - 1, 0), TRUE);
        return TRUE;
    case WM_RBUTTONDOWN: {
        const HMENU menu = LoadMenuW(AfxFindResourceHandle(MAKEINTRESOURCEW(IDR_MESSAGE_LIST_POPUP), RT_MENU),
                                     MAKEINTRESOURCEW(IDR_MESSAGE_LIST_POPUP));
        if (menu) {
            POINT pt;
            GetCursorPos(&pt);
            // The window is the menu's owner, so the choice comes back as WM_COMMAND below. The
            // call returns once the menu is closed, and it can then be destroyed.
            TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTBUTTON, pt.x, pt.y, 0, m_hWnd, nullptr);
            DestroyMenu(menu);
        }
        return TRUE;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(m_hWnd, &ps);
        Paint(dc, ps.rcPaint);
        EndPaint(m_hWnd, &ps);
        return TRUE;
    }
    case WM_TIMER:
        if (wParam == kRefreshTimer) {
            const uint64_t now = NowFileTime();
            // Ticks come every 3 seconds, so after a last record the ones at 3, 6 and 9 seconds
            // pass and the one at about 12 tries again.
            if (now - m_lastEvent > kRetryAfter) {
                StartObserving();
                m_lastEvent = now;
            }
            return TRUE;
        }
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case ID_MESSAGE_LIST_COPY: Copy(); return TRUE;
        case ID_MESSAGE_LIST_SAVE: Save(); return TRUE;
        // With auto delete on, the object may be gone when this returns, so no member may be used
        // after it.
        case IDCANCEL: DestroyList(); return TRUE;
        case 57669:
        case 57670: return TRUE;
        default: break;
        }
        break;
    default: break;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}
