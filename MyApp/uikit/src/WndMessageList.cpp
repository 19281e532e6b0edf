#include "uikit/WndMessageList.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "11-uikit.h"
#include "foundation/MiscHelpers.h"
#include "foundation/ShellApi.h"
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
#include "tasks/ColorScheme.h"
#include "uikit/Dib24.h"
#include "uikit/DialogHelpers.h"
#include "uikit/DwmLoader.h"

namespace {

constexpr int kPad = 3;   // above the first line and left of the marks

const WCHAR* MarkOf(int kind)
{
    return kind == 2 ? u">" : kind == 3 ? u"<" : kind == 6 ? u"<<" : u" ";
}

COLORREF TextColour(const tagCOLOR_SCHEME& c, int kind)
{
    switch (kind) {
    case 1: return c.colorEmphasis1;
    case 2: return c.colorCopy12;
    case 3: return c.colorCopy21;
    case 4: return c.colorError;
    case 5: return c.colorResume;
    case 6: return c.colorNoAction;
    default: return c.colorText1;
    }
}

LPCWSTR RegisterListClass()
{
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = AfxWndProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = CWndMessageList::kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered ? CWndMessageList::kClassName : nullptr;
}

// A selected font for the life of the scope.
struct CFontScope {
    CFontScope(HDC dc, HFONT font) : dc(dc), font(font), old(SelectObject(dc, font)) {}
    ~CFontScope()
    {
        SelectObject(dc, old);
        DeleteObject(font);
    }
    HDC dc;
    HFONT font;
    HGDIOBJ old;
};

bool IsReplyCode(const WCHAR* p)
{
    return p[0] >= u'1' && p[0] <= u'5' && p[1] >= u'0' && p[1] <= u'5' && p[2] >= u'0' && p[2] <= u'9' && p[3] == u'-';
}

} // namespace

CWndMessageList::CWndMessageList() : m_lines(8, 512, nullptr, false) {}

CWndMessageList::~CWndMessageList()
{
    if (m_hWnd && !m_attached) DestroyWindow();
    else if (m_hWnd) UnsubclassWindow();
}

int CWndMessageList::Dpi() const
{
    if (m_dpi) return m_dpi;
    int x = 96, y = 96;
    if (m_hWnd) GetWindowDpiSafe(m_hWnd, x, y);
    return y > 0 ? y : 96;
}

HFONT CWndMessageList::MakeFont() const { return CreateMenuFont(Dpi(), 0); }

void CWndMessageList::Measure(HDC dc, int index)
{
    tagMESSAGE_ITEM* line = m_lines.GetAt(index);
    const WCHAR* text = nullptr;
    const int n = m_tokens.Decode(static_cast<const uint32_t*>(line->varData.data), int(line->varData.dataSize / 4), &text);
    RECT r{m_markMargin + kPad, m_text.top, m_text.right, m_text.bottom};
    DrawTextW(dc, text, n, &r, DT_CALCRECT | DT_NOPREFIX | DT_NOCLIP);
    line->height = r.bottom - r.top;
    line->width = r.right - r.left;
}

void CWndMessageList::UpdateScrollBar()
{
    if (!m_hWnd) return;
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, GetCount(), 0, 0, 0};
    SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    ShowScrollBar(m_hWnd, SB_VERT, m_totalHeight > m_text.bottom - m_text.top);
}

int CWndMessageList::AttachWindow(HWND hwnd)
{
    if (!hwnd) return 0;
    if (m_hWnd && !m_attached) DestroyWindow();
    else if (m_hWnd) UnsubclassWindow();
    if (!SubclassWindow(hwnd)) return 0;
    m_attached = TRUE;
    RECT client;
    ::GetClientRect(hwnd, &client);
    Layout(client);
    Invalidate();
    return 1;
}

void CWndMessageList::DetachWindow()
{
    if (m_hWnd && m_attached) UnsubclassWindow();
    m_attached = FALSE;
}

HWND CWndMessageList::CreateList(DWORD exStyle, DWORD style, int x, int y, int width, int height, HWND parent, UINT id)
{
    if (m_hWnd) return nullptr;
    const RECT r{x, y, x + width, y + height};
    if (!CreateEx(exStyle, RegisterListClass(), u"", style, r, parent, id)) return nullptr;
    m_attached = FALSE;
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    Layout(client);
    return m_hWnd;
}

void CWndMessageList::DestroyList()
{
    if (m_hWnd) DestroyWindow();
}

int CWndMessageList::RemoveAll()
{
    m_lines.RemoveAll();
    m_totalHeight = 0;
    m_selFirst = m_selLast = m_anchor = -1;
    m_top = m_focus = -1;
    m_repeat = 0;
    m_lastReply[0] = 0;
    if (m_hWnd) {
        UpdateScrollBar();
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    }
    return 1;
}

int CWndMessageList::AddMessage(const WCHAR* text, int kind, int value, BOOL scroll)
{
    if (!text) text = u"";
    const HDC dc = CreateCompatibleDC(nullptr);
    CFontScope font(dc, MakeFont());

    // Reply continuation lines: the third and later equal ones replace
    // the line before.
    const WCHAR* rest = text;
    if (rest[0] == u'[')
        if (const WCHAR* close = WcsChr(rest, u']')) {
            rest = close + 1;
            while (*rest == u' ' || *rest == u'\t') ++rest;
        }
    bool collapsed = false;
    if (WcsLen(text) > 8 && WcsLen(rest) >= 4 && IsReplyCode(rest)) {
        WCHAR reply[24] = {};
        lstrcpynW(reply, rest + 4, 24);
        m_repeat = std::memcmp(reply, m_lastReply, sizeof reply) == 0 ? m_repeat + 1 : 0;
        std::memcpy(m_lastReply, reply, sizeof reply);
    } else {
        m_repeat = 0;
    }
    if (m_repeat >= 2 && GetCount() > 0) {
        DeleteMessage(GetCount() - 1, FALSE);
        collapsed = true;
    }

    const uint32_t* ids = nullptr;
    int count = 0;
    m_tokens.Encode(text, &ids, &count);
    tagMESSAGE_ITEM line{};
    line.kind = kind;
    line.value = value;
    line.varData.data = const_cast<uint32_t*>(ids);
    line.varData.dataSize = static_cast<uint32_t>(count) * 4;
    const int index = m_lines.InsertAt(line, GetCount(), 1);
    if (index < 0) {
        DeleteDC(dc);
        return -1;
    }
    Measure(dc, index);
    m_totalHeight += m_lines.GetAt(index)->height;
    DeleteDC(dc);
    if (m_top < 0) m_top = 0;

    if (m_hWnd) {
        if (scroll) {
            const int moved = EnsureVisible(index, TRUE);
            if (!moved || collapsed) InvalidateLines(index, index, TRUE);
        }
        UpdateScrollBar();
    }
    return index;
}

int CWndMessageList::DeleteMessage(int index, BOOL redraw)
{
    const tagMESSAGE_ITEM* line = m_lines.GetAt(index);
    if (!line || index >= GetCount()) return -1;
    if (redraw && m_hWnd) InvalidateLines(index, -1, TRUE);
    m_totalHeight -= line->height;
    m_lines.RemoveAt(index);
    if (m_top >= GetCount()) m_top = GetCount() ? GetCount() - 1 : -1;
    UpdateScrollBar();
    return index;
}

void CWndMessageList::RedrawMessage(int index) { InvalidateLines(index, index, TRUE); }

int CWndMessageList::GetMessageData(int index) const
{
    return index >= 0 && index < GetCount() ? m_lines.GetAt(index)->value : 0;
}

const WCHAR* CWndMessageList::GetMessageText(int index)
{
    const WCHAR* text = u"";
    if (index < 0 || index >= GetCount()) return text;
    const tagMESSAGE_ITEM* line = m_lines.GetAt(index);
    m_tokens.Decode(static_cast<const uint32_t*>(line->varData.data), int(line->varData.dataSize / 4), &text);
    return text;
}

int CWndMessageList::GetMessageKind(int index) const
{
    return index >= 0 && index < GetCount() ? m_lines.GetAt(index)->kind : -1;
}

int CWndMessageList::SetSelection(int index)
{
    if (index == m_focus) return index;
    const int old = m_focus;
    m_focus = index;
    if (m_hWnd) {
        InvalidateLines(old, old, FALSE);
        InvalidateLines(index, index, FALSE);
        NMMESSAGELIST nm{};
        nm.hdr.hwndFrom = m_hWnd;
        nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
        nm.hdr.code = static_cast<UINT>(kMessageListNotify);
        nm.one = 1;
        nm.index = index;
        nm.value = GetMessageData(index);
        if (const HWND parent = ::GetParent(m_hWnd))
            ::SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    }
    return index;
}

void CWndMessageList::Layout(const RECT& client)
{
    if (m_inLayout) return;
    m_inLayout = true;
    const HDC dc = CreateCompatibleDC(nullptr);
    {
        CFontScope font(dc, MakeFont());
        const int oldWidth = m_text.right - m_text.left;
        m_text = RECT{0, 0, client.right - client.left, client.bottom - client.top};
        SIZE mark{};
        GetTextExtentPoint32W(dc, u">", 1, &mark);
        m_markMargin = mark.cx + 2;
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        const int one = std::max<int>(1, tm.tmHeight);
        if (oldWidth != m_text.right - m_text.left) {
            m_totalHeight = 0;
            for (int i = 0; i < GetCount(); ++i) {
                const tagMESSAGE_ITEM* line = m_lines.GetAt(i);
                if (line->height != one || line->width + m_markMargin >= m_text.right) Measure(dc, i);
                m_totalHeight += m_lines.GetAt(i)->height;
            }
        }
        if (m_hWnd) {
            const int height = m_text.bottom - m_text.top;
            SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, GetCount(), UINT(height / (2 * one)),
                          std::max(0, m_top), 0};
            SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
            ShowScrollBar(m_hWnd, SB_VERT, m_totalHeight > height);
        }
    }
    DeleteDC(dc);
    if (m_hWnd && m_top > GetMaxTopLine()) ScrollTo(GetMaxTopLine());
    m_inLayout = false;
}

void CWndMessageList::OnDpiChanged(int dpi)
{
    m_dpi = dpi;
    const HDC dc = CreateCompatibleDC(nullptr);
    {
        CFontScope font(dc, MakeFont());
        m_totalHeight = 0;
        for (int i = 0; i < GetCount(); ++i) {
            Measure(dc, i);
            m_totalHeight += m_lines.GetAt(i)->height;
        }
    }
    DeleteDC(dc);
    if (m_hWnd) {
        RECT client;
        GetClientRect(&client);
        Layout(client);
        Invalidate();
    }
}

void CWndMessageList::Paint(HDC dc, const RECT* clip)
{
    const tagCOLOR_SCHEME& colours = ColorScheme();
    const RECT area = clip ? *clip : m_text;
    SetBkMode(dc, TRANSPARENT);
    FillRectSolid(dc, &m_text, colours.colorPreviewBK);
    CFontScope font(dc, MakeFont());
    int y = m_text.top + kPad;
    for (int i = std::max(0, m_top); i < GetCount() && y < m_text.bottom; ++i) {
        const tagMESSAGE_ITEM* line = m_lines.GetAt(i);
        RECT r{m_text.left + kPad, y, m_text.right, y + line->height};
        y += line->height;
        if (r.bottom <= area.top || r.top >= area.bottom) continue;
        const int kind = line->kind;
        const bool selected = m_selFirst >= 0 && i >= std::min(m_selFirst, m_selLast) && i <= std::max(m_selFirst, m_selLast);
        if (selected) FillRectSolid(dc, &r, colours.colorSelBkP);
        SetTextColor(dc, selected ? colours.colorTextSelP : TextColour(colours, kind));
        const RECT focusRect = r;
        if (kind == 2 || kind == 3 || kind == 6) {
            DrawTextW(dc, MarkOf(kind), -1, &r, DT_NOPREFIX);
            if (kind == 6) r.left += 4;
        }
        r.left += m_markMargin;
        const WCHAR* text = nullptr;
        const int n = m_tokens.Decode(static_cast<const uint32_t*>(line->varData.data), int(line->varData.dataSize / 4), &text);
        DrawTextW(dc, text, n, &r, DT_NOPREFIX);
        if (i == m_focus) DrawFocusRect(dc, &focusRect);
    }
}

int CWndMessageList::LineTop(int index) const
{
    int y = m_text.top + kPad;
    const int top = std::max(0, m_top);
    if (index >= top)
        for (int i = top; i < index; ++i) y += m_lines.GetAt(i)->height;
    else
        for (int i = index; i < top; ++i) y -= m_lines.GetAt(i)->height;
    return y;
}

int CWndMessageList::LineFromPoint(int y) const
{
    if (GetCount() == 0) return -1;
    const int top = std::max(0, m_top);
    if (y < m_text.top + kPad) return top > 0 ? top - 1 : -1;
    int bottom = m_text.top + kPad;
    for (int i = top; i < GetCount(); ++i) {
        bottom += m_lines.GetAt(i)->height;
        if (y < bottom) return i;
    }
    return GetCount() - 1;
}

int CWndMessageList::GetLastVisibleLine() const
{
    int y = m_text.top + kPad;
    for (int i = std::max(0, m_top); i < GetCount(); ++i) {
        y += m_lines.GetAt(i)->height;
        if (y > m_text.bottom) return i;
    }
    return GetCount();
}

int CWndMessageList::GetMaxTopLine() const
{
    const int room = m_text.bottom - m_text.top - kPad;
    int used = 0;
    for (int i = GetCount() - 1; i >= 0; --i) {
        used += m_lines.GetAt(i)->height;
        if (used > room) return std::min(GetCount() - 1, i + 1);
    }
    return 0;
}

int CWndMessageList::ScrollTo(int line)
{
    if (line < 0 || line == m_top || !m_hWnd) return 0;
    const int old = std::max(0, m_top);
    int distance = 0;
    for (int i = std::min(old, line); i < std::max(old, line) && i < GetCount(); ++i) distance += m_lines.GetAt(i)->height;
    m_top = line;
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, line, 0};
    SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    const int height = m_text.bottom - m_text.top;
    if (distance < height - kPad) {
        RECT band{m_text.left, m_text.top + kPad, m_text.right, m_text.bottom};
        ::ScrollWindowEx(m_hWnd, 0, line > old ? -distance : distance, &band, &band, nullptr, nullptr,
                         SW_INVALIDATE | SW_ERASE);
        // Towards later lines the band below, and the padding above.
        const RECT uncovered = line > old ? RECT{m_text.left, m_text.bottom - distance - kPad, m_text.right, m_text.bottom}
                                          : RECT{m_text.left, m_text.top, m_text.right, m_text.top + kPad + distance};
        InvalidateRect(&uncovered, TRUE);
        if (line > old) {
            const RECT pad{m_text.left, m_text.top, m_text.right, m_text.top + kPad};
            InvalidateRect(&pad, TRUE);
        }
    } else {
        Invalidate();
    }
    UpdateWindow();
    return 1;
}

int CWndMessageList::EnsureVisible(int line, BOOL top)
{
    if (line < 0 || line >= GetCount()) return 0;
    if (line < m_top) return ScrollTo(line);
    if (line < GetLastVisibleLine()) return 0;
    if (top) return ScrollTo(line);
    // The line is the last one shown, with a band of 16 pixels below it.
    int used = m_lines.GetAt(line)->height + 16;
    int first = line;
    while (first > 0 && used + m_lines.GetAt(first - 1)->height <= m_text.bottom - m_text.top - kPad) {
        --first;
        used += m_lines.GetAt(first)->height;
    }
    return ScrollTo(first);
}

void CWndMessageList::InvalidateLines(int first, int last, BOOL erase)
{
    if (!m_hWnd || first < 0 || first >= GetCount()) return;
    RECT r{m_text.left, LineTop(first), m_text.right, m_text.bottom};
    if (last >= 0 && last < GetLastVisibleLine()) r.bottom = LineTop(last) + m_lines.GetAt(last)->height;
    r.top = std::max(r.top, m_text.top);
    if (r.bottom > r.top) InvalidateRect(&r, erase);
}

void CWndMessageList::InvalidateSelection()
{
    if (m_selFirst >= 0) InvalidateLines(std::min(m_selFirst, m_selLast), std::max(m_selFirst, m_selLast), FALSE);
}

void CWndMessageList::SetRange(int anchor, int line)
{
    const int oldFirst = m_selFirst, oldLast = m_selLast;
    m_selFirst = std::min(anchor, line);
    m_selLast = std::max(anchor, line);
    if (oldFirst != m_selFirst || oldLast != m_selLast) {
        InvalidateLines(std::min(oldFirst < 0 ? m_selFirst : oldFirst, m_selFirst),
                        std::max(oldLast, m_selLast), FALSE);
    }
}

void CWndMessageList::OnKey(UINT key)
{
    if (GetCount() == 0) {
        MessageBeep(MB_OK);
        return;
    }
    const int height = m_text.bottom - m_text.top;
    switch (key) {
    case VK_PRIOR: {
        int room = height, i = std::max(0, m_top) - 1, last = std::max(0, m_top);
        for (; i >= 0; --i) {
            room -= m_lines.GetAt(i)->height;
            last = i;
            if (room <= kPad) break;
        }
        ScrollTo(std::max(0, i >= 0 ? last + 1 : 0));
        break;
    }
    case VK_NEXT: ScrollTo(std::min(GetLastVisibleLine(), GetMaxTopLine())); break;
    case VK_HOME: ScrollTo(0); break;
    case VK_END: ScrollTo(GetMaxTopLine()); break;
    case VK_UP:
        if (m_focus > 0) {
            SetSelection(m_focus - 1);
            if (m_focus < m_top) ScrollTo(m_focus);
        }
        break;
    case VK_DOWN:
        if (m_focus < GetCount() - 1) {
            SetSelection(m_focus + 1);
            if (LineTop(m_focus) + m_lines.GetAt(m_focus)->height > m_text.bottom)
                ScrollTo(std::min(m_top + 1, GetMaxTopLine()));
        }
        break;
    default: break;
    }
}

void CWndMessageList::OnVScroll(int code, int pos)
{
    switch (code) {
    case SB_LINEUP: ScrollTo(std::max(0, m_top - 1)); break;
    case SB_LINEDOWN: ScrollTo(std::min(m_top + 1, GetMaxTopLine())); break;
    case SB_PAGEUP: OnKey(VK_PRIOR); break;
    case SB_PAGEDOWN: OnKey(VK_NEXT); break;
    case SB_TOP: ScrollTo(0); break;
    case SB_BOTTOM: ScrollTo(GetMaxTopLine()); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: ScrollTo(std::clamp(pos, 0, std::max(0, GetCount() - 1))); break;
    default: return;   // SB_ENDSCROLL
    }
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, std::max(0, m_top), 0};
    SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
}

std::u16string CWndMessageList::GetLinesText(int first, int last)
{
    std::u16string out;
    for (int i = std::max(0, first); i <= last && i < GetCount(); ++i) {
        out += MarkOf(GetMessageKind(i));
        const std::u16string text = GetMessageText(i);
        out += text;
        if (!text.empty() && text.back() != u'\r' && text.back() != u'\n') out += u"\r\n";
    }
    return out;
}

void CWndMessageList::Copy()
{
    if (m_selFirst < 0) return;
    const std::u16string text = GetLinesText(std::min(m_selFirst, m_selLast), std::max(m_selFirst, m_selLast));
    if (!text.empty()) CopyTextToClipboard(m_hWnd, text.c_str());
}

BOOL CWndMessageList::SaveToFile(const WCHAR* path)
{
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    std::u16string text = u"\xFEFF" + GetLinesText(0, GetCount() - 1);
    // UTF-16 little-endian, whatever the machine.
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

void CWndMessageList::Save()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    WCHAR name[260] = {};
    WcsPrintf(name, 260, u"Log%04u%02u%02u-%02u.txt", unsigned(now.wYear), unsigned(now.wMonth), unsigned(now.wDay),
              unsigned(now.wHour));
    const std::u16string folder = GetUserDataFolder(true);
    if (!ShowFileDialog(m_hWnd, name, 260, folder.c_str(), IDS_FILTER_TEXT_FILE, 0,
                        OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING | OFN_DONTADDTORECENT,
                        u"*.txt", TRUE))
        return;
    const HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    if (SaveToFile(name)) {
        ShellApi_AddRef();
        ShellApi_ShellExecute(m_hWnd, u"open", name, nullptr, nullptr, SW_SHOWNORMAL);
        ShellApi_Release();
    }
    SetCursor(old);
}

BOOL CWndMessageList::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    switch (message) {
    case WM_SIZE: {
        RECT client{0, 0, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        Layout(client);
        return TRUE;
    }
    case WM_GETDLGCODE: *result = DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTCHARS; return TRUE;
    case WM_ERASEBKGND: *result = 1; return TRUE;
    case WM_VSCROLL: OnVScroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam))); return TRUE;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        m_hasFocus = message == WM_SETFOCUS;
        InvalidateLines(m_focus, m_focus, FALSE);
        return TRUE;
    case WM_KEYDOWN:
        if (wParam < VK_PRIOR || wParam > VK_DOWN) return FALSE;
        OnKey(static_cast<UINT>(wParam));
        return TRUE;
    case WM_LBUTTONDOWN: {
        InvalidateSelection();
        ::SetFocus(m_hWnd);
        const int line = LineFromPoint(GET_Y_LPARAM(lParam));
        m_anchor = m_selFirst = m_selLast = m_focus = line;
        EnsureVisible(line, FALSE);
        InvalidateLines(line, line, FALSE);
        m_selecting = TRUE;
        ::SetCapture(m_hWnd);
        return TRUE;
    }
    case WM_MOUSEMOVE:
        if (m_selecting) {
            const int line = LineFromPoint(GET_Y_LPARAM(lParam));
            SetRange(m_anchor, line);
            EnsureVisible(line, FALSE);
        }
        return TRUE;
    case WM_LBUTTONUP:
        if (m_selecting) {
            const int line = LineFromPoint(GET_Y_LPARAM(lParam));
            SetRange(m_anchor, line);
            EnsureVisible(line, FALSE);
            SetSelection(line);
            m_selecting = FALSE;
            ReleaseCapture();
        }
        return TRUE;
    case WM_LBUTTONDBLCLK: {
        const int line = LineFromPoint(GET_Y_LPARAM(lParam));
        if (line >= 0) {
            // The press before the double click made it the focus line
            // without telling; the double click tells.
            m_focus = -1;
            SetSelection(line);
        }
        return TRUE;
    }
    case WM_MOUSEWHEEL:
        if (static_cast<short>(HIWORD(wParam)) > 0) ScrollTo(std::max(0, m_top - 1));
        else ScrollTo(std::min(m_top + 1, GetMaxTopLine()));
        return TRUE;
    case WM_RBUTTONDOWN: {
        const HMENU menu = LoadMenuW(AfxFindResourceHandle(MAKEINTRESOURCEW(IDR_MESSAGE_LIST_POPUP), RT_MENU),
                                     MAKEINTRESOURCEW(IDR_MESSAGE_LIST_POPUP));
        if (menu) {
            POINT pt;
            GetCursorPos(&pt);
            TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTBUTTON, pt.x, pt.y, 0, m_hWnd, nullptr);
            DestroyMenu(menu);
        }
        return TRUE;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(m_hWnd, &ps);
        Paint(dc, &ps.rcPaint);
        EndPaint(m_hWnd, &ps);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case ID_MESSAGE_LIST_SAVE: Save(); return TRUE;
        case ID_MESSAGE_LIST_COPY: Copy(); return TRUE;
        case 57669:   // the class library's context help and help
        case 57670: return TRUE;
        default: break;
        }
        break;
    default: break;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}
