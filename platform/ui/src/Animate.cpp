// Animation controls: a layer window that shows the frames of a clip,
// one per timer tick at the clip's rate, painted through the DC.
#include <memory>
#include <vector>

#include "AviClip.h"
#include "CommonControls.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/resources.h"

using namespace tvx_ui;

namespace {

// Plays one decoded clip in a child window. AnimateProc receives the window's messages and keeps a
// CAnimation in its extra bytes from WM_CREATE to WM_NCDESTROY. ACM_OPENW fills the clip through
// ReadAviClip, Play picks a frame range and starts the timer, and Tick moves on one frame per
// timer message until the repeats run out. Show only records the frame and invalidates the window;
// Paint later draws whichever frame is current.
constexpr UINT_PTR kTimer = 1;

struct CAnimation {
    CAviClip clip;
    int frame = -1;   // shown; -1 nothing
    int first = 0;
    int last = 0;
    int repeats = 0;   // -1 endless
    bool playing = false;
};

// Null before WM_CREATE has stored the state and again after WM_NCDESTROY, so the message handlers
// test it before use.
CAnimation* StateOf(HWND hwnd) { return reinterpret_cast<CAnimation*>(GetWindowLongPtrW(hwnd, 0)); }

bool ReadFileBytes(LPCWSTR path, std::vector<uint8_t>& bytes)
{
    const HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    // The limit is 64 MiB, which also keeps the size within the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart >= 0 && size.QuadPart <= (64 << 20);
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file counts as read, and ReadAviClip then refuses it; a read that returns fewer
        // bytes than the size is a failure.
        ok = bytes.empty() || (ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                               read == bytes.size());
    } else {
        SetLastError(ERROR_INVALID_DATA);
    }
    CloseHandle(f);
    return ok;
}

// Does nothing unless the clip is playing, so one run sends at most one ACN_STOP. The flag is
// cleared before the parent is told, so a handler that asks ACM_ISPLAYING gets false. The last
// frame stays shown.
void Stop(HWND hwnd, CAnimation& a, bool notify)
{
    if (!a.playing) return;
    a.playing = false;
    KillTimer(hwnd, kTimer);
    if (notify) NotifyCommand(hwnd, ACN_STOP);
}

void Show(HWND hwnd, CAnimation& a, int frame)
{
    a.frame = frame;
    // No erase is requested because Paint fills the whole client area itself.
    InvalidateRect(hwnd, nullptr, FALSE);
}

void Paint(HWND hwnd, CAnimation* a)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    const HWND parent = GetParent(hwnd);
    // The parent may choose the background brush, as it does for a static control; the button face
    // colour stands in when it returns none.
    HBRUSH background = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC,
                                                                       reinterpret_cast<WPARAM>(dc),
                                                                       reinterpret_cast<LPARAM>(hwnd)))
                               : nullptr;
    if (!background) background = GetSysColorBrush(COLOR_BTNFACE);
    FillRect(dc, &client, background);
    if (a && a->frame >= 0 && a->frame < static_cast<int>(a->clip.frames.size())) {
        const int w = a->clip.width, h = a->clip.height;
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        // A negative height makes the bitmap top-down, the row order of the clip's frames.
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HDC mem = CreateCompatibleDC(dc);
        HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (mem && bmp && bits) {
            // Rows of 32-bit pixels need no padding, so the frame's width * height values copy in
            // one piece.
            std::copy(a->clip.frames[static_cast<size_t>(a->frame)].begin(),
                      a->clip.frames[static_cast<size_t>(a->frame)].end(), static_cast<uint32_t*>(bits));
            HGDIOBJ old = SelectObject(mem, bmp);
            const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
            // A 120-wide clip in a 200-wide window starts at 40; in a 100-wide window it starts at
            // -10 and loses 10 pixels on each side.
            const int x = (style & ACS_CENTER) ? (client.right - w) / 2 : 0;
            const int y = (style & ACS_CENTER) ? (client.bottom - h) / 2 : 0;
            if (style & ACS_TRANSPARENT) {
                // The top-left pixel of the first frame is the transparent colour for the whole
                // clip, so it doesn't change from frame to frame. Pixels hold red in the high
                // colour byte while RGB() wants it in the lowest, hence the shifts.
                const uint32_t key = a->clip.frames[0][0];
                TransparentBlt(dc, x, y, w, h, mem, 0, 0, w, h, RGB((key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF));
            } else {
                BitBlt(dc, x, y, w, h, mem, 0, 0, SRCCOPY);
            }
            // A bitmap must be out of the DC before it can be deleted.
            SelectObject(mem, old);
        }
        if (bmp) DeleteObject(bmp);
        if (mem) DeleteDC(mem);
    }
    EndPaint(hwnd, &ps);
}

BOOL Play(HWND hwnd, CAnimation& a, int repeats, int first, int last)
{
    const int count = static_cast<int>(a.clip.frames.size());
    // 0xFFFF means the last frame: with 10 frames, 0 to 0xFFFF becomes 0 to 9. The range is
    // checked before Stop, so a refused call leaves a running clip alone.
    if (last == 0xFFFF) last = count - 1;
    if (first < 0 || first >= count || last < first || last >= count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Stop(hwnd, a, false);
    Show(hwnd, a, first);
    // No timer is started and no ACN_START is sent in this case.
    if (first == last) return TRUE;   // shows that frame only
    a.first = first;
    a.last = last;
    a.repeats = repeats;
    a.playing = true;
    // 66667 microseconds give 66 ms; a clip that states 0 runs at the 10 ms minimum.
    const UINT ms = std::max<UINT>(10, a.clip.usPerFrame / 1000);
    SetTimer(hwnd, kTimer, ms, nullptr);
    NotifyCommand(hwnd, ACN_START);
    return TRUE;
}

void Tick(HWND hwnd, CAnimation& a)
{
    // A timer message already queued when the timer was killed can still arrive.
    if (!a.playing) return;
    if (a.frame < a.last) {
        Show(hwnd, a, a.frame + 1);
        return;
    }
    // The count drops at the end of each pass: with 2, the first pass leaves 1 and starts over,
    // the second reaches 0 and stops on the last frame. A count that isn't positive loops until
    // something else stops it.
    if (a.repeats > 0 && --a.repeats == 0) {
        Stop(hwnd, a, true);
        return;
    }
    Show(hwnd, a, a.first);
}

LRESULT AnimateProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CAnimation* a = StateOf(hwnd);
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(new CAnimation));
        return 0;
    case WM_NCDESTROY:
        // The slot is cleared first, so a later message finds null rather than a deleted object.
        SetWindowLongPtrW(hwnd, 0, 0);
        delete a;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_PAINT:
        Paint(hwnd, a);
        return 0;
    case WM_TIMER:
        if (a && wParam == kTimer) Tick(hwnd, *a);
        return 0;
    case ACM_OPENW: {
        if (!a) return FALSE;
        // The old clip is closed before the new one is looked for, so a failed open leaves the
        // control empty.
        Stop(hwnd, *a, false);
        a->clip = CAviClip{};
        a->frame = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        if (!lParam) return TRUE;   // closes the clip
        std::vector<uint8_t> bytes;
        const auto name = reinterpret_cast<LPCWSTR>(lParam);
        // A module in wParam or an integer id selects an "AVI" resource; otherwise the name is a
        // file path.
        if (IS_INTRESOURCE(name) || wParam) {
            const auto module = reinterpret_cast<HMODULE>(wParam);
            HRSRC r = FindResourceW(module, name, u"AVI");
            const void* p = r ? LockResource(LoadResource(module, r)) : nullptr;
            if (!p) return FALSE;
            const auto* b = static_cast<const uint8_t*>(p);
            bytes.assign(b, b + SizeofResource(module, r));
        } else if (!ReadFileBytes(name, bytes)) {
            return FALSE;
        }
        std::string error;
        if (!ReadAviClip(bytes.data(), bytes.size(), a->clip, error)) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        Show(hwnd, *a, 0);
        if (GetWindowLongPtrW(hwnd, GWL_STYLE) & ACS_AUTOPLAY) Play(hwnd, *a, -1, 0, 0xFFFF);
        return TRUE;
    }
    case ACM_PLAY:
        // Only the low 32 bits of wParam count, so -1 is recognised however it was widened. The
        // low word of lParam is the first frame, the high word the last.
        return a && !a->clip.frames.empty() &&
               Play(hwnd, *a, static_cast<int>(static_cast<UINT>(wParam) == 0xFFFFFFFFu ? -1 : static_cast<int>(wParam)),
                    LOWORD(lParam), HIWORD(lParam));
    case ACM_STOP:
        if (a) Stop(hwnd, *a, true);
        return TRUE;
    case ACM_ISPLAYING:
        return a && a->playing;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

namespace tvx_ui {

void RegisterAnimateClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = AnimateProc;
    // Room for the state pointer that StateOf reads at offset 0.
    wc.cbWndExtra = sizeof(void*);
    wc.lpszClassName = ANIMATE_CLASSW;
    RegisterClassExW(&wc);
}

} // namespace tvx_ui
