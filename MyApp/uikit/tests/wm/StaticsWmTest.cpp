// The splitter bar and the link with real pointer and key input under the
// window manager: a drag shows the tracker and its release tells the
// parent the clamped position, Escape ends it silently; a link asks its
// parent and turns purple when told it was visited; only web links open.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "ListTestSupport.h"
#include "uikit/SizeBar.h"
#include "platform/wstr.h"
#include "uikit/StaticLink.h"

using namespace kittest;

namespace {

// A parent window owns a splitter bar and a link and records what both send it. The fixture builds
// that window anew for each of its tests and destroys it afterwards. Input is played on a second
// thread while the test's thread pumps messages, so the recorded values are written and read on
// one thread. The last test needs no window and calls the link directly.
constexpr UINT kBarId = 301;

class CHost : public CWnd {
public:
    // Setting result and returning TRUE answers the message here; everything else has to go on to
    // the base class.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == SizeBarMessage()) {
            // The pair is the bar's id and its new position, such as {301, 220}.
            sizes.push_back({static_cast<int>(wParam), static_cast<int>(lParam)});
            *result = 0;
            return TRUE;
        }
        // The link's question comes as WM_USER with the mouse message in wParam; the answer 1 is
        // what the link test relies on to see it visited.
        if (message == WM_USER && wParam == WM_LBUTTONDOWN) {
            ++linkAsks;
            *result = 1;
            return TRUE;
        }
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
    std::vector<std::pair<int, int>> sizes;
    int linkAsks = 0;
    CSizeBar bar;
    CStatic linkStatic;
    CStaticLink link;
};

class StaticsWm : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<CHost>();
        ASSERT_TRUE(host->CreateEx(0, nullptr, u"Statics", WS_OVERLAPPEDWINDOW, RECT{100, 100, 600, 460}, nullptr, 0));
        ASSERT_TRUE(host->bar.Create(u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, RECT{10, 150, 410, 156}, host.get(), kBarId));
        // The bar lies at y 150 to 156, so it can travel both ways before meeting 60 or 220.
        host->bar.m_limit = RECT{0, 60, 400, 220};
        ASSERT_TRUE(host->linkStatic.Create(u"", WS_CHILD | WS_VISIBLE, RECT{10, 20, 300, 50}, host.get(), 302));
        host->link.SetLink(u"https://example.org/help", u"Help pages", 0);
        // Attach takes a window handle, so the static has to be created first.
        host->link.Attach(host->linkStatic.m_hWnd);
        ASSERT_TRUE(ShowAndWait(host->m_hWnd));
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test in the middle of a drag; the button and key would stay
        // down for the next test.
        RunTool("xdotool keyup Escape mouseup 1");
        host.reset();
    }
    // Pumps until done holds or the seconds run out, then joins, so the whole input has been
    // played on return. A timeout isn't reported; callers check the state themselves.
    void PlayAndWait(const std::string& input, const std::function<bool()>& done, int seconds = 10)
    {
        std::thread t = Play(input);
        PumpUntil(done, seconds);
        t.join();
        PumpMessages();
    }
    std::unique_ptr<CHost> host;
};

}   // namespace

TEST_F(StaticsWm, AReleaseSendsTheClampedPositionAndEscapeSendsNothing)
{
    EXPECT_TRUE(host->bar.IsHorizontal());
    const POINT grip = ScreenPoint(host->m_hWnd, 200, 153);
    const POINT down = ScreenPoint(host->m_hWnd, 200, 193);
    // Pressed and moved 40 pixels down: the tracker follows.
    PlayAndWait("mousemove " + At(grip) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + At(POINT{grip.x, grip.y + 20}) +
                    " sleep 0.2 mousemove " + At(down) + " sleep 0.3",
                [&] { return host->bar.IsDragging(); });
    ASSERT_TRUE(host->bar.IsDragging());
    QTest::qWait(300);
    PumpMessages();
    const QImage shot = Screenshot();
    KeepShot(shot, "sizebar-drag.png");
    // The tracker: the face colour inverted over white, where the bar will go.
    const QRgb tracker = shot.pixel(down.x, down.y);
    // A sum below 240 means channels averaging under 80; 12 pixels lower the average must exceed
    // 150, so the dark strip is narrow.
    EXPECT_LT(qRed(tracker) + qGreen(tracker) + qBlue(tracker), 3 * 80) << std::hex << tracker;
    const QRgb beside = shot.pixel(down.x, down.y + 12);
    EXPECT_GT(qRed(beside) + qGreen(beside) + qBlue(beside), 3 * 150) << std::hex << beside;
    // Released far below the limit: the limit's bottom.
    PlayAndWait("mousemove " + At(POINT{grip.x, grip.y + 150}) + " sleep 0.2 mouseup 1",
                [&] { return !host->sizes.empty(); });
    ASSERT_EQ(1u, host->sizes.size());
    EXPECT_EQ(std::make_pair(int(kBarId), 220), host->sizes[0]);
    EXPECT_FALSE(host->bar.IsDragging());

    // Escape during the drag: the tracker goes, nothing is sent, the
    // release after it is no drag.
    PlayAndWait("mousemove " + At(grip) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + At(down) + " sleep 0.3",
                [&] { return host->bar.IsDragging(); });
    ASSERT_TRUE(host->bar.IsDragging());
    PlayAndWait("key Escape", [&] { return !host->bar.IsDragging(); });
    EXPECT_FALSE(host->bar.IsDragging());
    // The condition never holds, so the full second is pumped and a late message would still be
    // counted.
    PlayAndWait("mouseup 1 sleep 0.3", [] { return false; }, 1);
    // The one entry is from the first drag.
    EXPECT_EQ(1u, host->sizes.size());
}

TEST_F(StaticsWm, ALinkAsksItsParentAndShowsVisitedInPurple)
{
    const POINT on = ScreenPoint(host->m_hWnd, 150, 35);
    const QImage before = Screenshot();
    bool blue = false;
    // Only pure blue counts, so blended glyph edges don't match; one such pixel is enough.
    for (int x = on.x - 60; x < on.x + 60 && !blue; ++x)
        for (int y = on.y - 12; y < on.y + 12 && !blue; ++y) blue = before.pixel(x, y) == qRgb(0, 0, 255);
    EXPECT_TRUE(blue) << "an unvisited link is blue";
    PlayAndWait("mousemove " + At(on) + " sleep 0.3 click 1", [&] { return host->linkAsks > 0; });
    EXPECT_EQ(1, host->linkAsks);
    EXPECT_TRUE(host->link.IsVisited());
    QTest::qWait(200);
    PumpMessages();
    const QImage after = Screenshot();
    KeepShot(after, "link-visited.png");
    int purple = 0;
    for (int x = on.x - 60; x < on.x + 60; ++x)
        for (int y = on.y - 12; y < on.y + 12; ++y) purple += after.pixel(x, y) == qRgb(128, 0, 128);
    EXPECT_GT(purple, 20);
}

TEST(StaticLink, OnlyWebLinksReachTheOpener)
{
    listtest::CUserFolders folders;
    struct Case {
        const char16_t* url;
        bool opens;
    } cases[] = {
        {u"file:///etc/passwd", false}, {u"javascript:alert(1)", false}, {u"/etc/passwd", false},
        {u"", false},                  {u"HTTPS://example.org/a?b=1", true},
    };
    for (const Case& c : cases) {
        CStaticLink link;
        link.SetLink(c.url, u"x", CStaticLink::kOpenUrl);
        EXPECT_EQ(c.opens, link.OpenLink()) << std::string(c.url, c.url + WcsLen(c.url));
    }
    // The address arrives with its case and query unchanged.
    EXPECT_EQ("HTTPS://example.org/a?b=1", folders.Opened());
}
