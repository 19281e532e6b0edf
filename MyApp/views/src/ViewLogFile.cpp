#include "views/ViewLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "15-views.h"
#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "service/PipeClient.h"
#include "tasks/ServiceDataFolder.h"

std::u16string DecodeLogText(std::string_view bytes)
{
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        return WideFromUtf8(bytes.substr(3));
    auto utf16 = [](std::string_view b) {
        std::u16string text(b.size() / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) |
                                            static_cast<unsigned char>(b[2 * i + 1]) << 8);
        return text;
    };
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return utf16(bytes.substr(2));
    // UTF-16LE text of the Latin scripts has NUL high bytes; a narrow text
    // has none of its own.
    if (bytes.size() >= 2 && bytes.size() % 2 == 0) {
        size_t oddNuls = 0, evenNuls = 0;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == 0) ++(i % 2 ? oddNuls : evenNuls);
        const size_t units = bytes.size() / 2;
        if (evenNuls == 0 && oddNuls * 4 >= units) return utf16(bytes);
    }
    return WideFromNarrow(GetACP(), bytes);
}

CDlgViewLogFile::CDlgViewLogFile(HWND parent, std::u16string path)
    : CDialog(IDD_VIEW_LOG_FILE, parent), m_path(path.empty() ? GetServiceLogPath() : std::move(path))
{
}

BOOL CDlgViewLogFile::OnInitDialog()
{
    CDialog::OnInitDialog();
    ::SetDlgItemTextW(m_hWnd, IDC_LOG_FILE_PATH, m_path.c_str());
    OnRefresh();
    return TRUE;
}

void CDlgViewLogFile::OnRefresh()
{
    const HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    AppLogFlush();
    SvcSaveLog();
    LoadLogText();
    ::SetCursor(previous);
}

bool CDlgViewLogFile::LoadLogText()
{
    std::string native;
    if (NativePathFromWide(m_path, native) != 0) return false;
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return false;   // a failed read never shows as a short text
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (bytes.empty()) return false;
    const std::u16string text = DecodeLogText(bytes);
    ::SetDlgItemTextW(m_hWnd, IDC_LOG_FILE_TEXT, text.c_str());
    return true;
}

BOOL CDlgViewLogFile::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    if (id == IDC_LOG_FILE_REFRESH && HIWORD(wParam) == BN_CLICKED) {
        OnRefresh();
        return TRUE;
    }
    if (id == IDOK || id == IDCANCEL) {
        CDialog::OnOK();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CDlgViewLogFile::Layout(int width, int height)
{
    const HWND path = GetDlgItem(IDC_LOG_FILE_PATH), text = GetDlgItem(IDC_LOG_FILE_TEXT);
    const HWND ok = GetDlgItem(IDOK), refresh = GetDlgItem(IDC_LOG_FILE_REFRESH);
    if (!path || !text || !ok || !refresh) return;
    RECT p{}, b{};
    ::GetWindowRect(path, &p);
    POINT corners[2] = {{p.left, p.top}, {p.right, p.bottom}};
    ::ScreenToClient(m_hWnd, &corners[0]);
    ::ScreenToClient(m_hWnd, &corners[1]);
    p = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    ::GetWindowRect(ok, &b);
    const int left = p.left, bh = b.bottom - b.top, bw = b.right - b.left;
    ::MoveWindow(path, left, p.top, width - 2 * left, p.bottom - p.top, TRUE);
    ::MoveWindow(text, left, p.bottom + 3, width - 2 * left, height - bh - 6 - (p.bottom + 3), TRUE);
    ::MoveWindow(ok, width / 2 - bw - 16, height - bh - 3, bw, bh, TRUE);
    ::MoveWindow(refresh, width / 2 + 16, height - bh - 3, bw, bh, TRUE);
}

BOOL CDlgViewLogFile::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_SIZE:
        if (wParam == SIZE_RESTORED || wParam == 2 /* SIZE_MAXIMIZED */) Layout(LOWORD(lParam), HIWORD(lParam));
        break;
    case WM_DPICHANGED:
        m_dpiX = LOWORD(wParam);
        m_dpiY = HIWORD(wParam);
        if (const RECT* r = reinterpret_cast<const RECT*>(lParam))
            ::SetWindowPos(m_hWnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    default:
        break;
    }
    return CDialog::OnWndMsg(message, wParam, lParam, result);
}

void ShowServiceLogViewer(HWND parent)
{
    CDlgViewLogFile dialog(parent);
    dialog.DoModal();
}
