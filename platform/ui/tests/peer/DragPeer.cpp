// A second process of the desktop layer for the drag and drop tests, on
// the display of the test that starts it:
//   drag X Y NAME TEXT PATH   a window at X, Y (200 by 150) that starts a
//                             drag on a left press, of TEXT's bytes in the
//                             registered format NAME and of PATH as CF_HDROP;
//                             prints "ready" once shown, then
//                             "result HR EFFECT REFS" (REFS: the data
//                             object's and the source's references left)
#include <cstdio>
#include <string>

#include "TestOle.h"
#include "platform/uiapp.h"

namespace {

oletest::CData g_data;
oletest::CSource g_source;

std::u16string Wide(const char* s)
{
    std::u16string w;
    for (; *s; ++s) w += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return w;
}

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_LBUTTONDOWN) {
        DWORD effect = 0;
        const HRESULT hr = DoDragDrop(&g_data, &g_source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
        // The target takes the data after the drop: serve it until the
        // drag lets the data object go (ten seconds at most).
        MSG msg;
        for (int round = 0; round < 1000 && g_data.refs.load() > 1; ++round) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        std::printf("result %ld %lu %ld\n", static_cast<long>(hr), static_cast<unsigned long>(effect),
                    static_cast<long>(g_data.Release() + g_source.Release()));
        std::fflush(stdout);
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_TIMER) {
        KillTimer(hwnd, wParam);
        std::printf("ready\n");
        std::fflush(stdout);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7 || std::string(argv[1]) != "drag" || !UiInitialize(argc, argv)) return 2;
    OleInitialize(nullptr);
    const UINT format = RegisterClipboardFormatW(Wide(argv[4]).c_str());
    g_data.blocks = {{format, argv[5]}, {CF_HDROP, oletest::HDropBytes({Wide(argv[6])})}};
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"TvxDragPeer";
    RegisterClassExW(&wc);
    const HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, u"TvxDragPeer", u"", WS_POPUP | WS_VISIBLE, std::atoi(argv[2]),
                                   std::atoi(argv[3]), 200, 150, nullptr, nullptr, nullptr, nullptr);
    if (!w) return 3;
    SetTimer(w, 1, 500, nullptr);
    SetTimer(w, 2, 30000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(4); });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return static_cast<int>(msg.wParam);
}
