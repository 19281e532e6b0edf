// Bitmap labels: where they go beside or inside their controls, what
// detaching restores, one label a control, and a click asking for help.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "KitTestSupport.h"
#include "platform/wingdi.h"
#include "uikit/BitmapLabel.h"

namespace {

// Each test puts real child controls into a host window, attaches labels and reads back window
// rectangles, window properties or screen pixels. The fixture hands RecordHelp to the label code
// as its help opener, so a click ends as an entry in g_help, which the test can count. That list
// is shared by the tests and is emptied in SetUp. TearDown detaches the labels and takes the
// opener back before the host goes, so no later test finds leftovers.
std::vector<std::pair<HWND, DWORD>> g_help;
void RecordHelp(HWND owner, DWORD context) { g_help.push_back({owner, context}); }

// A rectangle by its edges, since RECT has no comparison of its own; the stream operator lets a
// failed EXPECT_EQ print the four numbers.
struct Box {
    LONG l, t, r, b;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Box& b) { return o << b.l << "," << b.t << "," << b.r << "," << b.b; }

Box InParent(HWND w)
{
    // GetWindowRect answers in screen coordinates, so both corners are converted to the parent's
    // client area. That makes the result comparable with the rectangles given to Child, wherever
    // the host stands.
    RECT r{};
    GetWindowRect(w, &r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(GetParent(w), &a);
    ScreenToClient(GetParent(w), &b);
    return Box{a.x, a.y, b.x, b.y};
}

struct BitmapLabels : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(host.CreateEx(0, nullptr, u"Labels", WS_OVERLAPPEDWINDOW, RECT{60, 60, 560, 360}, nullptr, 0));
        SetBitmapLabelHelpOpener(RecordHelp);
        g_help.clear();
    }
    void TearDown() override
    {
        DetachBitmapLabels(host.m_hWnd);
        SetBitmapLabelHelpOpener(nullptr);
        host.DestroyWindow();
    }
    HWND Child(LPCWSTR cls, LPCWSTR text, DWORD style, RECT r, int id)
    {
        // The rectangle holds edges but the call wants a size: 10 to 70 becomes a width of 60.
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, host.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               nullptr, nullptr);
    }
    CWnd host;
};

}   // namespace

TEST_F(BitmapLabels, PlacesBesideOrInsideAndRestoresOnDetach)
{
    HWND narrow = Child(u"EDIT", u"", WS_BORDER, RECT{10, 40, 70, 62}, 1);
    HWND wide = Child(u"EDIT", u"", WS_BORDER, RECT{10, 90, 210, 112}, 2);
    HWND text = Child(u"STATIC", u"Folder:", SS_LEFT, RECT{10, 140, 310, 160}, 3);
    ASSERT_TRUE(narrow && wide && text);

    ASSERT_EQ(1, AttachBitmapLabel(narrow, 1, 1));
    EXPECT_EQ(0, AttachBitmapLabel(narrow, 2, 0));   // one label a control
    EXPECT_EQ(1, BitmapLabelManager().Count());
    EXPECT_EQ((Box{10, 40, 70, 62}), InParent(narrow));   // too narrow to shrink
    // The label is 32 by 21 pixels. It stands 2 pixels right of the control (70 + 2 = 72) and ends
    // at 104.
    EXPECT_EQ((Box{72, 38, 104, 59}), InParent(GetBitmapLabelWindow(narrow)));

    ASSERT_EQ(1, AttachBitmapLabel(wide, 1, 1));
    EXPECT_EQ((Box{10, 90, 178, 112}), InParent(wide));   // 32 px less
    // Here the label takes the strip the control gave up: 210 - 32 = 178 is the control's new
    // right edge and the label's left one.
    EXPECT_EQ((Box{178, 86, 210, 107}), InParent(GetBitmapLabelWindow(wide)));

    // The label right after the static's text, measured as the static has it.
    HDC dc = GetDC(text);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(text, WM_GETFONT, 0, 0)));
    // The measuring starts 2 pixels inside the static's left edge at 10. DT_CALCRECT draws nothing
    // and only moves calc's edges to fit the text.
    RECT calc{12, 140, 310, 160};
    DrawTextW(dc, u"Folder:", -1, &calc, DT_WORDBREAK | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(text, dc);
    ASSERT_EQ(1, AttachBitmapLabel(text, 1, 1));
    const int end = calc.right + 4;
    EXPECT_EQ((Box{10, 140, end, 160}), InParent(text));
    EXPECT_EQ((Box{end, 136, end + 32, 157}), InParent(GetBitmapLabelWindow(text)));
    EXPECT_NE(nullptr, GetPropW(text, u"BIND_LABEL"));

    DetachBitmapLabel(wide);
    EXPECT_EQ((Box{10, 90, 210, 112}), InParent(wide));
    EXPECT_EQ(nullptr, GetPropW(wide, u"BIND_LABEL"));
    EXPECT_EQ(nullptr, GetBitmapLabelWindow(wide));
    // One call on the host frees the controls that still have labels; the static gets its full
    // width back without being named.
    EXPECT_EQ(0, DetachBitmapLabels(host.m_hWnd));
    EXPECT_EQ((Box{10, 140, 310, 160}), InParent(text));
    EXPECT_EQ(nullptr, GetPropW(text, u"BIND_LABEL"));
    EXPECT_EQ(1, AttachBitmapLabel(text, 1, 0));   // free again
}

TEST_F(BitmapLabels, AClickAsksForTheHelpTopicAndThePressedLookShows)
{
    HWND edit = Child(u"EDIT", u"", WS_BORDER, RECT{10, 40, 70, 62}, 1);
    ASSERT_EQ(1, AttachBitmapLabel(edit, 1, 0));
    HWND label = GetBitmapLabelWindow(edit);
    ASSERT_TRUE(kittest::ShowAndWait(host.m_hWnd));
    kittest::PumpUntil([] { return false; }, 0);
    QTest::qWait(200);
    kittest::PumpMessages();
    const QImage shot = kittest::Screenshot();
    kittest::KeepShot(shot, "bitmap-label.png");
    const POINT middle = kittest::ScreenPoint(label, 16, 10);
    // Sampled 6 pixels left of the middle, at (10, 10) within the label.
    const QRgb disc = shot.pixel(middle.x - 6, middle.y);
    EXPECT_EQ(qRgb(40, 90, 200), disc) << std::hex << disc;   // the help disc, normal state
    const POINT corner = kittest::ScreenPoint(label, 1, 1);
    EXPECT_NE(qRgb(255, 0, 255), shot.pixel(corner.x, corner.y));   // the key colour left out

    // Press and release are sent apart, so that the pressed state 2 can be seen between them.
    // Exactly one help request must have come after the release, with the label itself as its
    // window, and the state is 0 again.
    kittest::Mouse(label, 16, 10, true);
    auto* l = static_cast<CBitmapLabel*>(CWnd::FromHandlePermanent(label));
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(2, l->State());
    kittest::Mouse(label, 16, 10, false);
    ASSERT_EQ(1u, g_help.size());
    EXPECT_EQ(label, g_help[0].first);
    EXPECT_EQ(0x20825u, g_help[0].second);
    EXPECT_EQ(0, l->State());
}
