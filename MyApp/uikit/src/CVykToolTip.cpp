#include "uikit/CVykToolTip.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/Drawing.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/winuser.h"

CVykToolTip g_appToolTip;

namespace {

constexpr UINT_PTR kHideTimer = 1;
constexpr UINT_PTR kShowTimer = 2;
constexpr const WCHAR* kClassName = u"VYK_ToolTipEx";

std::vector<CVykToolTip*>& Tips()
{
    static std::vector<CVykToolTip*> tips;
    return tips;
}

HHOOK g_hook = nullptr;

WCHAR* Duplicate(LPCWSTR text)
{
    if (!text) return nullptr;
    const size_t n = std::char_traits<WCHAR>::length(text);
    auto* copy = new WCHAR[n + 1];
    std::memcpy(copy, text, (n + 1) * sizeof(WCHAR));
    return copy;
}

// Lines split at CR or LF; CR LF ends one line, and a break at the very end
// adds no empty line.
std::vector<std::u16string> Lines(LPCWSTR text)
{
    std::vector<std::u16string> lines;
    if (!text) return lines;
    std::u16string line;
    const WCHAR* p = text;
    while (*p) {
        if (*p == u'\r' || *p == u'\n') {
            ++p;
            if (*p == u'\r') ++p;
            if (*p == u'\n') ++p;
            lines.push_back(line);
            line.clear();
            continue;
        }
        line.push_back(*p++);
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

SIZE LineExtent(HDC dc, const std::u16string& line)
{
    SIZE size{0, 0};
    const std::u16string measured = line.empty() ? u" " : line;
    GetTextExtentPoint32W(dc, measured.c_str(), static_cast<int>(measured.size()), &size);
    if (line.empty()) size.cx = 0;
    return size;
}

LRESULT MouseHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const UINT message = static_cast<UINT>(wParam);
        const auto* info = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lParam);
        if (message == WM_NCMOUSEMOVE || message == WM_NCLBUTTONDOWN || message == WM_NCRBUTTONDOWN ||
            message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
            POINT pt = info->pt;
            if (message == WM_MOUSEMOVE) {
                ScreenToClient(info->hwnd, &pt);
            } else if (message == WM_NCMOUSEMOVE) {
                RECT w;
                GetWindowRect(info->hwnd, &w);
                pt = {pt.x - w.left, pt.y - w.top};
            }
            // A tip may leave the list while it handles the message.
            const std::vector<CVykToolTip*> tips = Tips();
            for (CVykToolTip* tip : tips) tip->Relay(info->hwnd, message, pt);
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

} // namespace

WCHAR* LoadResString(UINT stringId)
{
    if (!stringId) return nullptr;
    for (int size = 128;; size += 128) {
        std::vector<WCHAR> buffer(size);
        const int n = AfxLoadString(stringId, buffer.data(), size);
        if (n <= 0) return nullptr;
        if (n < size - 1) return Duplicate(buffer.data());
    }
}

CVykToolTip* GetSharedToolTip()
{
    static CVykToolTip shared;
    if (!shared.GetSafeHwnd()) shared.Create(nullptr);
    return &shared;
}

CVykToolTip::~CVykToolTip()
{
    if (HWND hwnd = GetSafeHwnd()) {
        if (m_hideTimer) ::KillTimer(hwnd, kHideTimer);
        if (m_showTimer) ::KillTimer(hwnd, kShowTimer);
        // Nothing else refers to the balloon's window.
        if (IsWindow(hwnd)) ::DestroyWindow(hwnd);
    }
    for (int i = 0; i < m_toolCount; ++i) delete[] m_tools[i].text;
    delete[] m_tools;
    delete[] m_text;
    if (m_hFrameRgn) DeleteObject(m_hFrameRgn);
}

HWND CVykToolTip::Create(HWND ownerWnd)
{
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = AfxWndProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return nullptr;
    m_hOwner = ownerWnd;
    CreateEx(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, u"", WS_POPUP, RECT{0, 0, 10, 10},
             ownerWnd, 0);
    return GetSafeHwnd();
}

int CVykToolTip::Find(HWND hwnd, int id) const
{
    for (int i = 0; i < m_toolCount; ++i)
        if (m_tools[i].hwnd == hwnd && m_tools[i].id == id) return i;
    return -1;
}

bool CVykToolTip::SetTool(HWND hwnd, int id, const RECT* rect, LPCWSTR text, int flags)
{
    int i = Find(hwnd, id);
    if (i < 0) {
        if (m_toolCount == m_toolCapacity) {
            auto* grown = new (std::nothrow) tagVYK_TOOL[m_toolCapacity + 4];
            if (!grown) return false;
            std::copy(m_tools, m_tools + m_toolCount, grown);
            delete[] m_tools;
            m_tools = grown;
            m_toolCapacity += 4;
        }
        i = m_toolCount++;
        m_tools[i] = tagVYK_TOOL{};
    }
    tagVYK_TOOL& t = m_tools[i];
    t.hwnd = hwnd;
    t.id = id;
    if (rect)
        t.rect = *rect;
    else
        ::GetClientRect(hwnd, &t.rect);
    if (text) {
        delete[] t.text;
        t.text = Duplicate(text);
    }
    t.flags = flags;
    return true;
}

bool CVykToolTip::SetToolFromResource(HWND hwnd, int id, const RECT* rect, UINT stringId, bool cutAtLineFeed)
{
    WCHAR* text = LoadResString(stringId);
    if (text && cutAtLineFeed)
        for (WCHAR* p = text; *p; ++p)
            if (*p == u'\n') {
                *p = 0;
                break;
            }
    const bool done = SetTool(hwnd, id, rect, text, 0);
    delete[] text;
    return done;
}

bool CVykToolTip::AddWindowTool(HWND hwnd, UINT stringId)
{
    WCHAR* text = LoadResString(stringId);
    const bool done = SetTool(hwnd, 0, nullptr, text, 0);
    delete[] text;
    return done;
}

bool CVykToolTip::RemoveTool(HWND hwnd, int id)
{
    const int i = Find(hwnd, id);
    if (i < 0) return false;
    delete[] m_tools[i].text;
    std::copy(m_tools + i + 1, m_tools + m_toolCount, m_tools + i);
    --m_toolCount;
    if (m_current == i)
        m_current = -1;
    else if (m_current > i)
        --m_current;
    return true;
}

void CVykToolTip::SetText(LPCWSTR text)
{
    WCHAR* copy = Duplicate(text);
    delete[] m_text;
    m_text = copy;
}

void CVykToolTip::ShowForFocus(HWND hwnd, int id, LPCWSTR text)
{
    const int i = Find(hwnd, id);
    if (!GetFocus() || i < 0) return;
    SetText(text ? text : m_tools[i].text);
    m_current = i;
    m_focusShowTick = GetTickCount();
    Show();
}

void CVykToolTip::Hide()
{
    HWND hwnd = GetSafeHwnd();
    if (!hwnd) return;
    // A balloon placed but not yet shown is cancelled too: its show timer
    // would otherwise bring back the old text.
    if (IsWindowVisible()) ::ShowWindow(hwnd, SW_HIDE);
    ::KillTimer(hwnd, kHideTimer);
    ::KillTimer(hwnd, kShowTimer);
    m_hideTimer = m_showTimer = 0;
}

void CVykToolTip::Relay(HWND hwnd, UINT message, POINT point)
{
    if (message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE) {
        const DWORD now = GetTickCount();
        if (m_focusShowTick && now - m_focusShowTick > 0 && now - m_focusShowTick < 3000) return;
        m_focusShowTick = 0;
        int tool = -1;
        for (int i = 0; i < m_toolCount && tool < 0; ++i) {
            const tagVYK_TOOL& t = m_tools[i];
            if (t.hwnd != hwnd) continue;
            if (t.id == 0 || (point.x >= t.rect.left && point.x < t.rect.right && point.y >= t.rect.top &&
                              point.y < t.rect.bottom))
                tool = i;
        }
        if (tool < 0) {
            m_current = -1;
            Hide();
        } else if (tool != m_current) {
            m_current = tool;
            SetText(m_tools[tool].text);
            Show();
        }
        return;
    }
    Hide();
}

SIZE CVykToolTip::MeasureBox(HDC dc) const
{
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    const std::vector<std::u16string> lines = Lines(m_text);
    int width = 0, height = 20;
    for (size_t i = 0; i < lines.size(); ++i) {
        const SIZE s = LineExtent(dc, lines[i]);
        width = std::max(width, static_cast<int>(s.cx));
        height += s.cy + 2 + (i ? 4 : 0);
    }
    SelectObject(dc, old);
    return SIZE{width + 20, height};
}

void CVykToolTip::Show()
{
    HWND hwnd = GetSafeHwnd();
    if (!m_text || !*m_text || m_current < 0 || !hwnd) {
        Hide();
        return;
    }
    SetWindowRgn(hwnd, nullptr, FALSE);
    HDC dc = ::GetDC(hwnd);
    const SIZE box = MeasureBox(dc);
    ::ReleaseDC(hwnd, dc);
    m_textRect = {10, 10, box.cx, box.cy};

    const tagVYK_TOOL& e = m_tools[m_current];
    RECT w{};
    ::GetWindowRect(e.hwnd, &w);
    const int b0 = e.rect.top + w.top + 6;   // the tail reaches into the tool
    RECT r{e.rect.left + w.left, b0 - box.cy - 16, e.rect.left + w.left + box.cx, b0};
    KeepRectInWorkArea(&r);
    m_windowRect = r;
    const int centre = w.left + (e.rect.left + e.rect.right) / 2;
    const int x = std::max(static_cast<int>(r.left) + 16, centre) - r.left;
    m_tail[0] = {x, b0 - r.top};
    m_tail[1] = {x, box.cy - 2};
    m_tail[2] = {x + 12, box.cy - 2};

    HRGN outline = CreateRoundRectRgn(0, 0, box.cx, box.cy, 10, 10);
    HRGN tail = CreatePolygonRgn(m_tail, 3, WINDING);
    CombineRgn(outline, outline, tail, RGN_OR);
    DeleteObject(tail);
    if (!m_hFrameRgn) m_hFrameRgn = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(m_hFrameRgn, outline, nullptr, RGN_COPY);
    m_hRgn = outline;   // the window owns it from here

    ::SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOACTIVATE | SWP_NOZORDER | SWP_FRAMECHANGED);
    SetWindowRgn(hwnd, m_hRgn, TRUE);
    ::InvalidateRect(hwnd, nullptr, TRUE);
    ::UpdateWindow(hwnd);
    m_hideTimer = ::SetTimer(hwnd, kHideTimer, 5000, nullptr);
    m_showTimer = ::SetTimer(hwnd, kShowTimer, 300, nullptr);
}

BOOL CVykToolTip::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    HWND hwnd = GetSafeHwnd();
    switch (message) {
    case WM_CREATE:
        Tips().push_back(this);
        if (!g_hook) g_hook = SetWindowsHookExW(WH_MOUSE, &MouseHook, nullptr, GetCurrentThreadId());
        break;
    case WM_DESTROY: {
        auto& tips = Tips();
        tips.erase(std::remove(tips.begin(), tips.end(), this), tips.end());
        if (tips.empty() && g_hook) {
            UnhookWindowsHookEx(g_hook);
            g_hook = nullptr;
        }
        break;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        ::GetClientRect(hwnd, &client);
        HBRUSH back = CreateSolidBrush(m_backColor);
        FillRect(dc, &client, back);
        DeleteObject(back);
        if (m_text) {
            HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0, 0, 0));
            RECT line = m_textRect;
            for (const std::u16string& text : Lines(m_text)) {
                const SIZE s = LineExtent(dc, text);
                line.bottom = line.top + s.cy;
                DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &line, DT_SINGLELINE | DT_NOPREFIX);
                line.top += s.cy + 4;
            }
            SelectObject(dc, old);
        }
        if (m_hFrameRgn) {
            HBRUSH frame = CreateSolidBrush(m_frameColor);
            FrameRgn(dc, m_hFrameRgn, frame, 1, 1);
            DeleteObject(frame);
        }
        EndPaint(hwnd, &ps);
        *result = 0;
        return TRUE;
    }
    case WM_TIMER:
        if (wParam == kHideTimer) {
            Hide();
        } else if (wParam == kShowTimer) {
            ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
        } else {
            break;
        }
        *result = 0;
        return TRUE;
    default:
        break;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}
