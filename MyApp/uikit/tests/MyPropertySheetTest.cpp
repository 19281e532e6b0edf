// The sheet base: inserting and removing pages before and while the sheet
// is open, the elevation mark's request count, the mark waiting for its
// button, and a tab scrolled out of the strip brought back when chosen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "13-settingsui.h"
#include "KitTestSupport.h"
#include "platform/prsht.h"
#include "uikit/MyPropertySheet.h"

namespace {

// Drives a CMyPropertySheet twice: first as a page list without a window, then as an open modal
// sheet. DoModal returns only once the sheet closes, so the second test hands its checks to the
// first page as a closure. That page posts itself kRunSteps while its dialog is set up, runs the
// closure from the message loop and then cancels the sheet. RecordingButton stands in front of a
// button's own procedure and logs BCM_SETSHIELD in g_shieldCalls, which shows whether the mark
// reached the button.
constexpr UINT kRunSteps = WM_APP + 7;
constexpr int kLateButton = 4711;

// The first page runs the test's steps once the sheet is open.
class CStepPage : public CPropertyPage {
public:
    explicit CStepPage(UINT id) : CPropertyPage(id) {}
    BOOL OnInitDialog() override
    {
        // Posted, not run here: the steps need the message loop, and the dialog is still being set
        // up at this point.
        if (steps) ::PostMessageW(m_hWnd, kRunSteps, 0, 0);
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == kRunSteps && steps) {
            auto run = std::move(steps);
            // A failed ASSERT inside the closure returns from the closure only, so the cancel
            // below is still posted and DoModal still ends.
            run();
            ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        }
        return CPropertyPage::OnWndMsg(message, wParam, lParam, result);
    }
    std::function<void()> steps;
};

std::vector<LPARAM> g_shieldCalls;
WNDPROC g_buttonProc = nullptr;
LRESULT RecordingButton(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Logged and then passed on, so the button still handles the message itself.
    if (message == BCM_SETSHIELD) g_shieldCalls.push_back(lParam);
    return CallWindowProcW(g_buttonProc, hwnd, message, wParam, lParam);
}

}   // namespace

TEST(MyPropertySheet, InsertAndRemoveOnlyWhatBelongs)
{
    CMyPropertySheet sheet(u"Sheet");
    CPropertyPage a(IDD_PAGE_GENERAL), b(IDD_PAGE_FILTER), c(IDD_PAGE_COPY);
    EXPECT_TRUE(sheet.InsertPage(0, &a));   // no pages yet: appended
    EXPECT_TRUE(sheet.InsertPage(1, &b));   // index == count: appended
    // Index 0 with pages present puts c in front: the order becomes c, a, b.
    EXPECT_TRUE(sheet.InsertPage(0, &c));
    ASSERT_EQ(3, sheet.GetPageCount());
    EXPECT_EQ(&c, sheet.GetPage(0));
    EXPECT_EQ(&a, sheet.GetPage(1));
    EXPECT_EQ(&b, sheet.GetPage(2));
    EXPECT_EQ(&sheet, c.GetSheet());
    sheet.InsertPage(2, &c);   // present: nothing
    EXPECT_EQ(3, sheet.GetPageCount());
    EXPECT_EQ(&c, sheet.GetPage(0));
    sheet.RemovePageIfPresent(&a);
    // The second removal finds the page gone and must leave the count at 2.
    sheet.RemovePageIfPresent(&a);
    EXPECT_EQ(2, sheet.GetPageCount());
    EXPECT_EQ(&b, sheet.GetPage(1));

    // The request count, before the sheet has a window.
    sheet.SetElevationShield(IDOK, TRUE);
    sheet.SetElevationShield(IDOK, TRUE);
    sheet.SetElevationShield(IDOK, FALSE);
    EXPECT_EQ(1, sheet.ShieldRequests());
    sheet.SetElevationShield(IDOK, FALSE);
    // Two requests and now three releases: the count stops at 0 instead of going to -1.
    sheet.SetElevationShield(IDOK, FALSE);
    EXPECT_EQ(0, sheet.ShieldRequests());
    EXPECT_EQ(0, sheet.RedrawShieldButton(IDOK, TRUE));
}

TEST(MyPropertySheet, AnOpenSheetTakesPagesTheMarkWaitsForItsButtonAndTabsComeIntoView)
{
    CMyPropertySheet sheet(u"Sheet");
    CStepPage first(IDD_PAGE_GENERAL);
    // The sheet is given raw pointers, so each page has its own allocation and keeps its address
    // when the vector grows.
    std::vector<std::unique_ptr<CPropertyPage>> more;
    sheet.AddPage(&first);
    // Thirteen pages in all, meant to be more tabs than the strip can show; the EXPECT_GT below
    // checks that they are.
    for (int i = 0; i < 12; ++i) {
        more.push_back(std::make_unique<CPropertyPage>(i % 2 ? IDD_PAGE_FILTER : IDD_PAGE_COPY));
        sheet.AddPage(more.back().get());
    }
    CPropertyPage inserted(IDD_PAGE_COPY), appended(IDD_PAGE_FILTER);
    // Without this flag a sheet that never opened would pass, as none of the checks in the closure
    // would have run.
    bool ran = false;
    first.steps = [&] {
        ran = true;
        HWND hwnd = sheet.m_hWnd;
        HWND strip = reinterpret_cast<HWND>(SendMessageW(hwnd, PSM_GETTABCONTROL, 0, 0));
        ASSERT_NE(nullptr, strip);
        const int tabs = static_cast<int>(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0));
        EXPECT_TRUE(sheet.InsertPage(1, &inserted));
        EXPECT_EQ(tabs + 1, static_cast<int>(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)));
        EXPECT_EQ(&inserted, sheet.GetPage(1));
        EXPECT_TRUE(sheet.InsertPage(sheet.GetPageCount(), &appended));
        EXPECT_EQ(tabs + 2, static_cast<int>(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)));
        EXPECT_EQ(&appended, sheet.GetPage(sheet.GetPageCount() - 1));
        sheet.RemovePageIfPresent(&inserted);
        // Two tabs added and one taken away: only the appended one remains on top of the starting
        // count.
        EXPECT_EQ(tabs + 1, static_cast<int>(SendMessageW(strip, TCM_GETITEMCOUNT, 0, 0)));

        // The last tab, out of the strip, chosen: in view.
        RECT client{};
        GetClientRect(strip, &client);
        const int last = sheet.GetPageCount() - 1;
        RECT tab{};
        SendMessageW(strip, TCM_GETITEMRECT, static_cast<WPARAM>(last), reinterpret_cast<LPARAM>(&tab));
        EXPECT_GT(tab.right, client.right) << "the test needs more tabs than fit";
        SendMessageW(hwnd, PSM_SETCURSEL, static_cast<WPARAM>(last), 0);
        kittest::PumpUntil([] { return false; }, 0);
        SendMessageW(strip, TCM_GETITEMRECT, static_cast<WPARAM>(last), reinterpret_cast<LPARAM>(&tab));
        EXPECT_LE(tab.right, client.right);
        EXPECT_GE(tab.left, client.left);

        // The mark asked for a button that comes later: the timer waits.
        sheet.SetElevationShield(kLateButton, TRUE);
        // No child has this id yet, so the request can only be kept until one appears.
        EXPECT_TRUE(sheet.ShieldTimerRunning());
        RECT r{10, 10, 90, 34};
        HWND button = CreateWindowExW(0, u"BUTTON", u"Elevate", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, r.left, r.top,
                                      r.right - r.left, r.bottom - r.top, hwnd,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLateButton)), nullptr, nullptr);
        ASSERT_NE(nullptr, button);
        // Hooked before messages are pumped again: the timer needs the loop, so it cannot reach
        // the button ahead of the recorder.
        g_buttonProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingButton)));
        EXPECT_TRUE(kittest::PumpUntil([&] { return !sheet.ShieldTimerRunning(); }, 4));
        ASSERT_EQ(1u, g_shieldCalls.size());
        EXPECT_EQ(TRUE, g_shieldCalls[0]);
        // Two requests, one release: still marked; the last release clears it.
        sheet.SetElevationShield(kLateButton, TRUE);
        // The count goes 1, 2, 1 here, and the next release takes it to 0.
        sheet.SetElevationShield(kLateButton, FALSE);
        EXPECT_EQ(TRUE, g_shieldCalls.back());
        sheet.SetElevationShield(kLateButton, FALSE);
        EXPECT_EQ(FALSE, g_shieldCalls.back());
        EXPECT_EQ(0, sheet.ShieldRequests());
        // The button gets its own procedure back before the sheet closes and destroys it.
        SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_buttonProc));
    };
    sheet.DoModal();
    EXPECT_TRUE(ran);
}
