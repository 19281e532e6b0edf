// Animation controls: clips from resources and files, frames shown on
// request and played on the control's timer, damaged clips refused.
#include <QApplication>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "AviClip.h"
#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/commctrl.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "support/TempDir.h"

using namespace uitest;

namespace {

// The control's notification codes in the order they came, kept by ParentProc and cleared before
// each test.
std::vector<WORD> g_notes;
HBRUSH g_background = nullptr;   // the parent's answer to WM_CTLCOLORSTATIC

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // 77 is the id the control was created with; the notification code is in the high word of
    // wParam.
    if (message == WM_COMMAND && LOWORD(wParam) == 77) g_notes.push_back(HIWORD(wParam));
    if (message == WM_CTLCOLORSTATIC && g_background) return reinterpret_cast<LRESULT>(g_background);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct CAnimateFixture : ::testing::Test {
    HWND parent = nullptr;
    HWND anim = nullptr;
    void SetUp() override
    {
        g_notes.clear();
        // Static, because a window class can be registered only once under its name while this
        // setup runs for each test.
        static const bool registered = RegisterTestClass(u"TvxAnimateParent", ParentProc);
        ASSERT_TRUE(registered);
        parent = CreateWindowExW(0, u"TvxAnimateParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 200, 120,
                                 nullptr, nullptr, nullptr, nullptr);
        anim = CreateWindowExW(0, ANIMATE_CLASSW, u"", WS_CHILD | WS_VISIBLE, 10, 10, 8, 6, parent,
                               reinterpret_cast<HMENU>(77), nullptr, nullptr);
        ASSERT_TRUE(anim);
    }
    // Destroying the parent also destroys the child, so anim needs no call of its own, even where
    // a test has replaced it.
    void TearDown() override { DestroyWindow(parent); }
    // The colour at a point of the control as it paints now.
    QRgb At(int x, int y)
    {
        UpdateWindow(anim);
        QApplication::processEvents();
        // The alpha byte is masked off, so colours compare as plain 0xRRGGBB values.
        return WidgetOf(anim)->grab().toImage().pixel(x, y) & 0xFFFFFF;
    }
};

} // namespace

TEST_F(CAnimateFixture, FramesOfAResourceClipShowOnRequest)
{
    ASSERT_TRUE(SendMessageW(anim, ACM_OPENW, reinterpret_cast<WPARAM>(AfxGetInstanceHandle()),
                             reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_CLIP))));
    EXPECT_EQ(0xFF0000u, At(3, 3));   // the first frame once opened
    const QRgb expected[] = {0xFF0000, 0x00FF00, 0x0000FF};
    // Counting down shows that a frame can be asked for directly, without having just passed
    // through the one before it.
    for (int frame : {2, 1, 0}) {
        ASSERT_TRUE(SendMessageW(anim, ACM_PLAY, 1, MAKELPARAM(frame, frame)));
        EXPECT_FALSE(SendMessageW(anim, ACM_ISPLAYING, 0, 0));   // one frame: shown, not played
        EXPECT_EQ(expected[frame], At(3, 3)) << frame;
    }
    // The clip's frames are 0 to 2, so 3 is the first number past the end.
    EXPECT_FALSE(SendMessageW(anim, ACM_PLAY, 1, MAKELPARAM(3, 3)));   // no such frame
    // Showing single frames isn't playing, so neither a start nor a stop was sent.
    EXPECT_TRUE(g_notes.empty());
}

TEST_F(CAnimateFixture, ATransparentClipShowsTheParentsBackgroundForItsKeyColour)
{
    // The fixture's control lacks ACS_TRANSPARENT, so one with the style takes its place, with the
    // same id and position.
    DestroyWindow(anim);
    anim = CreateWindowExW(0, ANIMATE_CLASSW, u"", WS_CHILD | WS_VISIBLE | ACS_TRANSPARENT, 10, 10, 8, 6, parent,
                           reinterpret_cast<HMENU>(77), nullptr, nullptr);
    g_background = CreateSolidBrush(RGB(255, 255, 0));
    ASSERT_TRUE(SendMessageW(anim, ACM_OPENW, reinterpret_cast<WPARAM>(AfxGetInstanceHandle()),
                             reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_CLIP))));
    EXPECT_EQ(0xFFFF00u, At(3, 3));   // the first frame is all key colour (red)
    ASSERT_TRUE(SendMessageW(anim, ACM_PLAY, 1, MAKELPARAM(1, 1)));
    EXPECT_EQ(0x00FF00u, At(3, 3));   // green is no key
    DeleteObject(g_background);
    // Set back to null, or ParentProc would hand later tests a brush that no longer exists.
    g_background = nullptr;
}

TEST_F(CAnimateFixture, RleFramesPaintOverTheFrameBefore)
{
    ASSERT_TRUE(SendMessageW(anim, ACM_OPENW, reinterpret_cast<WPARAM>(AfxGetInstanceHandle()),
                             reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_CLIP_RLE))));
    // Frame 1 is asked for right after opening. It carries only some of the pixels, so the control
    // has to have frame 0 underneath it.
    ASSERT_TRUE(SendMessageW(anim, ACM_PLAY, 1, MAKELPARAM(1, 1)));
    EXPECT_EQ(0x00FF00u, At(0, 0));
    EXPECT_EQ(0x00FF00u, At(1, 1));
    EXPECT_EQ(0xFF0000u, At(2, 0));   // kept from the first frame
    // The last pixel of the 8 by 6 picture, far from the part that frame 1 changes.
    EXPECT_EQ(0xFF0000u, At(7, 5));
}

TEST_F(CAnimateFixture, PlayingRunsToTheEndOnTheTimerAndNotifies)
{
    ASSERT_TRUE(SendMessageW(anim, ACM_OPENW, reinterpret_cast<WPARAM>(AfxGetInstanceHandle()),
                             reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_CLIP))));
    // Plays twice, from frame 0 to the last one, which 0xFFFF stands for.
    ASSERT_TRUE(SendMessageW(anim, ACM_PLAY, 2, MAKELPARAM(0, 0xFFFF)));
    EXPECT_TRUE(SendMessageW(anim, ACM_ISPLAYING, 0, 0));
    // The frames advance on timer messages, so the test pumps them itself. GetMessageW waits for
    // the next one, and the loop ends once the control says it has stopped.
    MSG msg;
    while (SendMessageW(anim, ACM_ISPLAYING, 0, 0) && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    // One start and one stop for the whole run, though the clip went round twice.
    EXPECT_EQ((std::vector<WORD>{ACN_START, ACN_STOP}), g_notes);
    EXPECT_EQ(0x0000FFu, At(3, 3));   // stopped on the last frame

    // Endless until stopped.
    g_notes.clear();
    ASSERT_TRUE(SendMessageW(anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF)));
    SendMessageW(anim, ACM_STOP, 0, 0);
    EXPECT_FALSE(SendMessageW(anim, ACM_ISPLAYING, 0, 0));
    EXPECT_EQ((std::vector<WORD>{ACN_START, ACN_STOP}), g_notes);
}

TEST_F(CAnimateFixture, DamagedClipsAreRefused)
{
    std::ifstream in(TVX_UI_TEST_RES_DIR "/clip.avi", std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string badSize = good;
    // With 0x7F in its two low bytes the height becomes at least 32639, far more than the frames
    // have data for.
    badSize[0xB8] = '\x7F';   // the picture's height in the stream format
    badSize[0xB9] = '\x7F';
    std::string lowestHeight = good;   // INT32_MIN: no height once negated
    // The length is given because the text holds null bytes; without it the string would end at
    // the first one.
    lowestHeight.replace(0xB8, 4, std::string("\0\0\0\x80", 4));
    // A second picture format, taller than the first, after the first frame.
    std::string twoFormats = good;
    // A whole chunk, 8 bytes of header and 56 of data. The height lies 8 bytes into the data,
    // hence index 16 on the next line.
    std::string taller = good.substr(0xA8, 8 + 56);
    taller[16] = 12;   // height
    twoFormats.insert(0x12C, taller);
    // The two sizes that enclose the new chunk grow by its 64 bytes. Otherwise the clip would be
    // refused for sizes that don't add up, and not for its second format.
    for (size_t size : {size_t{4}, size_t{0xE8 + 4}}) {
        uint32_t n;
        std::memcpy(&n, &twoFormats[size], 4);
        n += 8 + 56;
        std::memcpy(&twoFormats[size], &n, 4);
    }
    const Case cases[] = {
        {"cut", good.substr(0, good.size() - 10)},
        {"two formats", twoFormats},
        {"lowest height", lowestHeight},
        {"not riff", "RIFX" + good.substr(4)},
        {"empty", ""},
        {"frame size", badSize},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvx_ui::CAviClip clip;
        std::string error;
        // The same bytes go to the reader directly and then through the control by file. A refusal
        // must give a reason and leave no frames behind.
        EXPECT_FALSE(tvx_ui::ReadAviClip(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), clip, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(clip.frames.empty());
        const std::string path = dir.Join("bad.avi");
        std::ofstream(path, std::ios::binary) << c.bytes;
        const std::u16string wide(path.begin(), path.end());
        // Cleared first, so an error left by the previous case can't pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(SendMessageW(anim, ACM_OPENW, 0, reinterpret_cast<LPARAM>(wide.c_str())));
        EXPECT_EQ(ERROR_INVALID_DATA, GetLastError());
    }
    // The good bytes from a file open.
    const std::string path = dir.Join("good.avi");
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // control opens it.
    std::ofstream(path, std::ios::binary) << good;
    const std::u16string wide(path.begin(), path.end());
    EXPECT_TRUE(SendMessageW(anim, ACM_OPENW, 0, reinterpret_cast<LPARAM>(wide.c_str())));
}
