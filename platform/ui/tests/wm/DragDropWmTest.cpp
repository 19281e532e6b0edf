// OLE drag and drop under the window manager with real input (xdotool):
// a drag from one window of this process to another, and one from a
// second process (its drop arrives over XDND). The target hears the key
// state, the data arrives unchanged, the source learns the effect, Escape
// cancels, and the drag image follows the pointer.
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ShowExposed.h"
#include "UiTestSupport.h"
#include "peer/TestOle.h"
#include "platform/shellapi.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

using namespace uitest;

namespace {

constexpr const char16_t* kFormatName = u"application/x-tvx-task-drag";

struct CEvent {
    char kind;   // E(nter), O(ver), L(eave), D(rop)
    DWORD keys;
};

struct CTarget final : oletest::CCounted<IDropTarget> {
    mutable std::mutex lock;   // the input thread reads what the drag saw
    std::vector<CEvent> events;
    std::string bytes;                   // of the registered format, at the drop
    std::vector<std::u16string> paths;   // of CF_HDROP, at the drop
    bool ownProcess = false;
    UINT format = 0;
    std::function<void()> onOver;
    const GUID& Iid() const override { return IID_IDropTarget; }
    // The kit's rule: a copy with Ctrl, else a move.
    static DWORD Effect(DWORD keys, DWORD* effect)
    {
        const DWORD want = (keys & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
        return *effect = (*effect & want) ? want : DROPEFFECT_NONE;
    }
    HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override
    {
        Note({'E', keys});
        ownProcess = UiIsOwnProcessDrag(data) != FALSE;
        Effect(keys, effect);
        return S_OK;
    }
    HRESULT DragOver(DWORD keys, POINTL, DWORD* effect) override
    {
        Note({'O', keys});
        Effect(keys, effect);
        if (onOver) onOver();
        return S_OK;
    }
    HRESULT DragLeave() override
    {
        Note({'L', 0});
        return S_OK;
    }
    HRESULT Drop(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override
    {
        Note({'D', keys});
        FORMATETC f{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (data->GetData(&f, &m) == S_OK) {
            bytes.assign(static_cast<const char*>(GlobalLock(m.hGlobal)), GlobalSize(m.hGlobal));
            GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        f.cfFormat = CF_HDROP;
        if (data->GetData(&f, &m) == S_OK) {
            const auto* df = static_cast<const DROPFILES*>(GlobalLock(m.hGlobal));
            const auto* p = reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(df) + df->pFiles);
            for (; *p; p += paths.back().size() + 1) paths.emplace_back(p);
            GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        Effect(keys, effect);
        return S_OK;
    }
    void Note(CEvent e)
    {
        const std::lock_guard hold(lock);
        events.push_back(e);
    }
    void Clear()
    {
        const std::lock_guard hold(lock);
        events.clear();
    }
    // An event of this kind came, with these keys down.
    bool Saw(char kind, DWORD keys = 0) const
    {
        const std::lock_guard hold(lock);
        for (const CEvent& e : events)
            if (e.kind == kind && (e.keys & keys) == keys) return true;
        return false;
    }
    std::string Kinds() const
    {
        const std::lock_guard hold(lock);
        std::string s;
        for (const CEvent& e : events)
            if (s.empty() || s.back() != e.kind) s.push_back(e.kind);
        return s;
    }
};

struct CDragStart {
    IDataObject* data = nullptr;
    IDropSource* source = nullptr;
    HRESULT hr = E_FAIL;
    DWORD effect = 0xFF;
    bool done = false;
};
CDragStart* g_start = nullptr;
std::atomic<int> g_dragsStarted{0}, g_dragsDone{0};

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        PaintUserDataColour(hwnd);
        return 0;
    case WM_LBUTTONDOWN:
        // As a list's LVN_BEGINDRAG does: the drag runs inside the press.
        if (g_start && !g_start->done) {
            ++g_dragsStarted;
            g_start->hr = DoDragDrop(g_start->data, g_start->source, DROPEFFECT_COPY | DROPEFFECT_MOVE,
                                     &g_start->effect);
            g_start->done = true;
            ++g_dragsDone;
        }
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

HWND Popup(int x, int y, COLORREF colour)
{
    static const bool registered = RegisterTestClass(u"TvxUiWmDragWindow", WindowProc);
    EXPECT_TRUE(registered);
    const HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, u"TvxUiWmDragWindow", u"", WS_POPUP, x, y, 300, 200, nullptr,
                                   nullptr, nullptr, nullptr);
    SetWindowLongPtrW(w, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
    EXPECT_TRUE(ShowUntilExposed(w, SW_SHOWNOACTIVATE));
    UpdateWindow(w);
    return w;
}

bool PumpUntil(const std::function<bool()>& done, int seconds = 10)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
        QTest::qWait(10);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return done();
}

// One piece of a user's input and how to tell the program has seen it.
struct CInput {
    std::string xdotool;
    std::function<bool()> seen;   // none: the next follows at once
    bool nudge = false;           // while unseen, move the pointer a pixel now and then
};

// The input of a user, played while this thread runs the drag: each piece
// waits until the program has seen it, so a busy machine neither merges
// nor reorders them.
std::thread Play(std::vector<CInput> input)
{
    return std::thread([input = std::move(input)] {
        for (size_t i = 0; i < input.size(); ++i) {
            const CInput& step = input[i];
            RunTool("xdotool " + step.xdotool);
            if (!step.seen) continue;
            const auto start = std::chrono::steady_clock::now();
            auto nudged = start;
            int side = 1;
            while (!step.seen() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (step.nudge && std::chrono::steady_clock::now() - nudged > std::chrono::seconds(1)) {
                    RunTool("xdotool mousemove_relative -- " + std::to_string(side) + " 0");
                    side = -side;
                    nudged = std::chrono::steady_clock::now();
                }
            }
            if (!step.seen()) ADD_FAILURE() << "input " << i << " (" << step.xdotool << ") was not seen";
        }
    });
}

int RedPixelsAround(const QImage& screen, QPoint at, int radius)
{
    int n = 0;
    for (int y = at.y() - radius; y < at.y() + radius; ++y)
        for (int x = at.x() - radius; x < at.x() + radius; ++x)
            if (screen.rect().contains(x, y) && screen.pixel(x, y) == qRgb(255, 0, 0)) ++n;
    return n;
}

// A list of one red square of size by size pixels.
HIMAGELIST RedSquare(int size)
{
    const HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR32, 1, 0);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP square = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = SelectObject(mem, square);
    RECT all{0, 0, size, size};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(mem, &all, red);
    SelectObject(mem, old);
    DeleteObject(red);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    ImageList_Add(images, square, nullptr);
    DeleteObject(square);
    return images;
}

struct DragDropWm : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        target.format = RegisterClipboardFormatW(kFormatName);
    }
    void TearDown() override
    {
        g_start = nullptr;
        RunTool("xdotool keyup ctrl mouseup 1");
        OleUninitialize();
    }
    CTarget target;
};

} // namespace

TEST_F(DragDropWm, ADragInOneProcessCopiesWithCtrlAndEscapeCancels)
{
    const HWND from = Popup(100, 100, RGB(0, 128, 0));
    const HWND to = Popup(500, 100, RGB(0, 0, 255));
    EXPECT_EQ(E_INVALIDARG, RegisterDragDrop(to, nullptr));
    ASSERT_EQ(S_OK, RegisterDragDrop(to, &target));
    EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, RegisterDragDrop(to, &target));
    EXPECT_EQ(2, target.refs.load());   // the registration holds one

    oletest::CData data;
    const std::string record = std::string("task\0record\xff\x01", 13);
    data.blocks = {{target.format, record}};
    oletest::CSource source;
    // The drag image: a red square beside the pointer.
    const HIMAGELIST images = RedSquare(32);
    ASSERT_EQ(1, ImageList_GetImageCount(images));
    ASSERT_TRUE(ImageList_BeginDrag(images, 0, 8, 8));

    QImage shot;
    std::atomic<bool> shotTaken{false};
    target.onOver = [&] {
        if (shot.isNull() && QCursor::pos().x() >= 658) {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            shotTaken = true;
        }
    };
    CDragStart start{&data, &source};
    g_start = &start;
    // Every drag runs inside the press; waits hold on a busy machine, a
    // drag that goes right ends at once.
    const auto started = [](int n) { return [n] { return g_dragsStarted >= n; }; };
    const auto ended = [](int n) { return [n] { return g_dragsDone >= n; }; };
    const auto saw = [&](char kind, DWORD keys = 0) { return [&target = target, kind, keys] { return target.Saw(kind, keys); }; };
    const int drags = g_dragsDone;
    std::thread input = Play({{"mousemove 200 200 mousedown 1", started(drags + 1)},
                              {"mousemove 260 220"},
                              {"mousemove 600 200", saw('E')},
                              {"keydown ctrl"},
                              {"mousemove 650 210", saw('O', MK_CONTROL)},
                              {"mousemove 660 215", [&] { return shotTaken.load(); }},
                              {"mouseup 1", saw('D', MK_CONTROL)},
                              {"keyup ctrl", ended(drags + 1)}});
    PumpUntil([&] { return start.done; }, 60);
    input.join();
    ASSERT_TRUE(start.done);
    EXPECT_EQ(DRAGDROP_S_DROP, start.hr);
    EXPECT_EQ(DROPEFFECT_COPY, start.effect);
    EXPECT_EQ("EOD", target.Kinds());
    ASSERT_FALSE(target.events.empty());
    EXPECT_TRUE(target.events.back().keys & MK_CONTROL);
    EXPECT_FALSE(target.events.back().keys & MK_LBUTTON);
    EXPECT_FALSE(target.events.front().keys & MK_CONTROL);
    EXPECT_EQ(record, target.bytes);
    EXPECT_TRUE(target.ownProcess);
    EXPECT_GT(source.asked, 0);
    // The drag image went with the pointer: red beside it on the screen.
    ASSERT_FALSE(shot.isNull());
    if (const char* keep = std::getenv("TVX_UI_SHOT_DIR")) shot.save(QString::fromUtf8(keep) + "/drag-image.png");
    EXPECT_GT(RedPixelsAround(shot, QPoint(660, 215), 48), 200);

    // Without Ctrl the drop is a move; Escape on the way cancels.
    target.Clear();
    target.onOver = nullptr;
    start = CDragStart{&data, &source};
    input = Play({{"mousemove 200 200 mousedown 1", started(drags + 2)},
                  {"mousemove 260 220"},
                  {"mousemove 620 200", saw('E')},
                  {"key Escape", ended(drags + 2)},
                  {"mouseup 1"}});
    PumpUntil([&] { return start.done; }, 60);
    input.join();
    EXPECT_EQ(DRAGDROP_S_CANCEL, start.hr);
    EXPECT_EQ(DROPEFFECT_NONE, start.effect);
    EXPECT_EQ(std::string::npos, target.Kinds().find('D')) << target.Kinds();

    target.Clear();
    start = CDragStart{&data, &source};
    input = Play({{"mousemove 200 200 mousedown 1", started(drags + 3)},
                  {"mousemove 260 220"},
                  {"mousemove 620 200", saw('E')},
                  {"mouseup 1", ended(drags + 3)}});
    PumpUntil([&] { return start.done; }, 60);
    input.join();
    EXPECT_EQ(DRAGDROP_S_DROP, start.hr);
    EXPECT_EQ(DROPEFFECT_MOVE, start.effect);
    EXPECT_EQ("EOD", target.Kinds());
    ImageList_EndDrag();
    ImageList_Destroy(images);

    EXPECT_EQ(S_OK, RevokeDragDrop(to));
    EXPECT_EQ(DRAGDROP_E_NOTREGISTERED, RevokeDragDrop(to));
    // Every reference handed out came back (the toolkit ends its drags
    // when it is back in its loop).
    PumpUntil([&] { return data.refs.load() == 1; }, 5);
    EXPECT_EQ(1, target.refs.load());
    EXPECT_EQ(1, data.refs.load());
    EXPECT_EQ(1, source.refs.load());
    DestroyWindow(from);
    DestroyWindow(to);
}

TEST_F(DragDropWm, ADragFromAnotherProcessArrivesWithItsFormatsAndFiles)
{
    const HWND to = Popup(500, 350, RGB(0, 0, 255));
    ASSERT_EQ(S_OK, RegisterDragDrop(to, &target));
    TempDir dir;
    const std::string file = dir.Join("a #1%.txt");
    ChildProcess peer({TVX_UI_DRAG_PEER, "drag", "100", "350", "application/x-tvx-task-drag", "task 7 from B", file});
    std::string line;
    ASSERT_TRUE(peer.ReadLine(line, 60000)) << "the peer ended with " << peer.Wait();
    ASSERT_EQ("ready", line);
    // The other process's drag starts out of sight: the pointer is nudged
    // until its drag reaches this window.
    std::thread input =
        Play({{"mousemove 200 420 mousedown 1 sleep 0.4 mousemove 260 430"},
              {"mousemove 600 420", [&] { return target.Saw('E'); }, true},
              {"keydown ctrl"},
              {"mousemove 640 430", [&] { return target.Saw('O', MK_CONTROL); }, true},
              {"mousemove 650 432"},
              {"mouseup 1", [&] { return target.Saw('D'); }},
              {"keyup ctrl"}});
    EXPECT_TRUE(PumpUntil([&] { return target.Kinds().find('D') != std::string::npos; }, 60)) << target.Kinds();
    input.join();
    ASSERT_TRUE(peer.ReadLine(line));
    // The source learns the copy; its objects end with its own reference.
    EXPECT_EQ("result 262400 1 0", line);
    EXPECT_EQ(0, peer.Wait());
    EXPECT_EQ('E', target.Kinds().front());
    EXPECT_NE(std::string::npos, target.Kinds().find('O'));
    EXPECT_TRUE(target.events.back().keys & MK_CONTROL);
    EXPECT_EQ("task 7 from B", target.bytes);
    EXPECT_EQ(std::vector<std::u16string>{std::u16string(file.begin(), file.end())}, target.paths);
    EXPECT_FALSE(target.ownProcess);
    EXPECT_EQ(S_OK, RevokeDragDrop(to));
    DestroyWindow(to);
    EXPECT_EQ(1, target.refs.load());
}

TEST(DragImage, FollowsDragMoveAboveTheWindows)
{
    const HWND under = Popup(100, 500, RGB(0, 0, 255));
    const HIMAGELIST images = RedSquare(16);
    ASSERT_TRUE(ImageList_BeginDrag(images, 0, 0, 0));
    ASSERT_TRUE(ImageList_DragEnter(under, 20, 20));
    auto pixel = [](int x, int y) { return QGuiApplication::primaryScreen()->grabWindow(0, x, y, 1, 1).toImage().pixel(0, 0); };
    // A busy machine paints late; a pixel that is right ends the wait at once.
    EXPECT_TRUE(PumpUntil([&] { return pixel(128, 528) == qRgb(255, 0, 0); }));
    ASSERT_TRUE(ImageList_DragMove(150, 100));
    EXPECT_TRUE(PumpUntil([&] { return pixel(258, 608) == qRgb(255, 0, 0); }));
    EXPECT_TRUE(PumpUntil([&] { return pixel(128, 528) == qRgb(0, 0, 255); }));
    ASSERT_TRUE(ImageList_DragLeave(under));
    EXPECT_TRUE(PumpUntil([&] { return pixel(258, 608) == qRgb(0, 0, 255); }));
    ImageList_EndDrag();
    ImageList_Destroy(images);
    DestroyWindow(under);
}

TEST(DragImage, ItsWindowsKnowWhereTheManagerPlacedThem)
{
    // The manager now and then tells a new window only of its frame's
    // first place: the window would believe it sits in the corner, and a
    // drag image locked to it would be drawn there.
    std::vector<HWND> windows;
    for (int i = 0; i < 4; ++i) windows.push_back(Popup(100 + 200 * i, 100 + 150 * i, RGB(0, 0, 255)));
    for (HWND w : windows) {
        RECT r{};
        GetWindowRect(w, &r);
        std::string info;
        RunTool("xwininfo -id " + std::to_string(WidgetOf(w)->window()->winId()), &info);
        EXPECT_NE(std::string::npos, info.find("Absolute upper-left X:  " + std::to_string(r.left) + "\n")) << info;
        EXPECT_NE(std::string::npos, info.find("Absolute upper-left Y:  " + std::to_string(r.top) + "\n")) << info;
        DestroyWindow(w);
    }
}
