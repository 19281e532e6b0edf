// Property sheets in the class-library shape, driven by clicks on their
// buttons: a wizard's page order and answers, a sheet's Apply.
#include <QTabBar>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "UiTestIds.h"
#include "UiTestSupport.h"
#include "platform/afxdlgs.h"

using namespace uitest;

namespace {

// Posted by a page to its own window to run the next step.
constexpr UINT WM_DRIVE = WM_APP + 200;

std::string Joined(const std::vector<std::string>& log)
{
    std::string s;
    for (const std::string& e : log) s += (s.empty() ? "" : " ") + e;
    return s;
}

// Pages that log what the sheet asks of them. The first page runs the
// test's steps, one per posted message, so each comes after the input
// the one before sent has been handled.
struct CLogPage : CPropertyPage {
    // The log is held by reference and shared by a test's pages, so it shows the order of calls
    // across pages. It must outlive them.
    CLogPage(UINT id, int number, std::vector<std::string>& log) : CPropertyPage(id), m_number(number), m_log(log) {}
    BOOL OnSetActive() override
    {
        Log("set");
        // Only a wizard has these buttons. Page 1 gets Next alone, page 3 Back and Finish, and
        // other numbers Back and Next.
        if (GetSheet()->IsWizard())
            GetSheet()->SetWizardButtons(m_number == 1 ? PSWIZB_NEXT : m_number == 3 ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_BACK | PSWIZB_NEXT);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        Log("kill");
        return TRUE;
    }
    LRESULT OnWizardNext() override
    {
        Log("next");
        // Counts down after the test: with 1 the first call answers -1, which keeps the page, and
        // the second answers 0, which lets the sheet go on.
        return m_refuseNext-- > 0 ? -1 : 0;
    }
    BOOL OnWizardFinish() override
    {
        Log("finish");
        return TRUE;
    }
    BOOL OnApply() override
    {
        // Notes whether the page was marked as changed when Apply reached it, before the base
        // class handles the call.
        Log(m_bModified ? "apply-changed" : "apply");
        return CPropertyPage::OnApply();
    }
    void OnReset() override { Log("reset"); }
    BOOL OnWndMsg(UINT message, WPARAM, LPARAM, LRESULT* result) override
    {
        // FALSE leaves every other message to the normal handling.
        if (message != WM_DRIVE) return FALSE;
        *result = 0;
        if (m_step < steps.size()) {
            // The index moves on before the step runs, so a message handled inside the step cannot
            // start the same one again. The next message is posted only afterwards and queues
            // behind what the step itself posted.
            steps[m_step++]();
            PostMessageW(m_hWnd, WM_DRIVE, 0, 0);
        } else if (!m_gaveUp) {
            // The steps are done and the sheet is still open: a step
            // failed; cancel rather than wait for ever.
            m_gaveUp = true;
            // DoModal then returns IDCANCEL and the test can check its results. The flag keeps
            // this to one post.
            PostMessageW(::GetParent(m_hWnd), WM_COMMAND, IDCANCEL, 0);
        }
        return TRUE;
    }
    BOOL OnInitDialog() override
    {
        // Posted rather than run here, because the sheet is still being made. Pages without steps
        // never start the chain.
        if (!steps.empty()) PostMessageW(m_hWnd, WM_DRIVE, 0, 0);
        return TRUE;
    }
    void Log(const char* what) { m_log.push_back(std::string(what) + std::to_string(m_number)); }

    int m_number;
    int m_refuseNext = 0;
    std::vector<std::string>& m_log;
    std::vector<std::function<void()>> steps;
    size_t m_step = 0;
    bool m_gaveUp = false;
};

// Sends a real mouse click to the button's widget. A missing button is recorded as a failure and
// skipped, so the remaining steps still run.
void Click(HWND sheet, int id)
{
    const HWND button = GetDlgItem(sheet, id);
    EXPECT_TRUE(button) << id;
    if (button) QTest::mouseClick(WidgetOf(button), Qt::LeftButton);
}


} // namespace

TEST(PropertySheet, WizardGoesInPageOrderAndFinishesOnce)
{
    std::vector<std::string> log;
    CLogPage one(IDD_PAGE1, 1, log), two(IDD_PAGE2, 2, log), three(IDD_PAGE3, 3, log);
    // Page 2 refuses once, so reaching page 3 takes three clicks on Next.
    two.m_refuseNext = 1;
    CPropertySheet sheet(u"Wizard");
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    sheet.AddPage(&three);
    sheet.SetWizardMode();
    // Each starts as the opposite of what is expected, so a step that never ran shows up as a
    // failure.
    bool backEnabledOnFirst = true, finishShownOnLast = false, nextShownOnLast = true;
    int indexAfterRefusal = -1;
    one.steps = {
        [&] { backEnabledOnFirst = IsWindowEnabled(GetDlgItem(sheet.m_hWnd, ID_WIZBACK)); },
        [&] { Click(sheet.m_hWnd, ID_WIZNEXT); },
        [&] { Click(sheet.m_hWnd, ID_WIZNEXT); },   // page 2 answers -1
        [&] {
            // Indices count from 0, so 1 means page 2 is still shown.
            indexAfterRefusal = sheet.GetActiveIndex();
            Click(sheet.m_hWnd, ID_WIZNEXT);
        },
        [] {},   // the buttons page 3 asked for (posted) come in
        [&] {
            finishShownOnLast = IsWindowVisible(GetDlgItem(sheet.m_hWnd, ID_WIZFINISH)) &&
                                IsWindowEnabled(GetDlgItem(sheet.m_hWnd, ID_WIZFINISH));
            nextShownOnLast = IsWindowVisible(GetDlgItem(sheet.m_hWnd, ID_WIZNEXT));
            // Finish twice before the sheet can close.
            Click(sheet.m_hWnd, ID_WIZFINISH);
            Click(sheet.m_hWnd, ID_WIZFINISH);
        },
    };
    EXPECT_EQ(ID_WIZFINISH, sheet.DoModal());
    // Fails if the sheet closed before all the steps had run.
    EXPECT_EQ(one.steps.size(), one.m_step);
    EXPECT_FALSE(backEnabledOnFirst);
    EXPECT_EQ(1, indexAfterRefusal);
    EXPECT_TRUE(finishShownOnLast);
    EXPECT_FALSE(nextShownOnLast);
    // The refused click leaves a next2 with no kill2 after it, and the second click on Finish adds
    // nothing.
    EXPECT_EQ("set1 next1 kill1 set2 next2 next2 kill2 set3 finish3", Joined(log));
}

TEST(PropertySheet, ApplyReachesEveryChangedPageAndCancelResets)
{
    std::vector<std::string> log;
    CLogPage one(IDD_PAGE1, 1, log), two(IDD_PAGE2, 2, log), three(IDD_PAGE3, 3, log);
    CPropertySheet sheet(u"Settings");
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    sheet.AddPage(&three);
    bool applyBefore = true, applyAfterChange = false, applyAfterApply = true;
    one.steps = {
        [&] {
            applyBefore = IsWindowEnabled(GetDlgItem(sheet.m_hWnd, ID_APPLY_NOW));
            one.SetModified();
            applyAfterChange = IsWindowEnabled(GetDlgItem(sheet.m_hWnd, ID_APPLY_NOW));
            // Showing page 2 makes its window, so it takes part in the Apply that follows.
            EXPECT_TRUE(sheet.SetActivePage(1));
            two.SetModified();
            // Drops the set and kill entries of getting here; the expected text starts at the
            // click on Apply.
            log.clear();
            Click(sheet.m_hWnd, ID_APPLY_NOW);
        },
        [&] {
            applyAfterApply = IsWindowEnabled(GetDlgItem(sheet.m_hWnd, ID_APPLY_NOW));
            EXPECT_EQ(1, sheet.GetActiveIndex());
            log.push_back("|");
            Click(sheet.m_hWnd, IDCANCEL);
        },
    };
    EXPECT_EQ(IDCANCEL, sheet.DoModal());
    EXPECT_FALSE(applyBefore);
    EXPECT_TRUE(applyAfterChange);
    // The page shown is asked to let go first, then the made pages apply in page order. The bar
    // separates Apply from Cancel.
    EXPECT_FALSE(applyAfterApply);
    // Page 3 was never shown, so it was never made and hears nothing.
    EXPECT_EQ("kill2 apply-changed1 apply-changed2 | reset1 reset2", Joined(log));
}

TEST(PropertySheet, OkAppliesAndClosesAndAnInvalidPageKeepsItOpen)
{
    std::vector<std::string> log;
    struct CPickyPage : CLogPage {
        using CLogPage::CLogPage;
        int refusals = 1;
        BOOL OnApply() override
        {
            Log("apply");
            // With refusals at 1 the first call tests 1 <= 0 and refuses; the second tests 0 <= 0
            // and accepts.
            return refusals-- <= 0;
        }
    };
    CLogPage one(IDD_PAGE1, 1, log);
    CPickyPage two(IDD_PAGE2, 2, log);
    CPropertySheet sheet(u"Settings");
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    one.steps = {
        [&] {
            // Going to page 2 and back makes its window, so OK reaches it, and leaves page 1 as
            // the one asked to let go.
            EXPECT_TRUE(sheet.SetActivePage(1));
            EXPECT_TRUE(sheet.SetActivePage(0));
            log.clear();
            Click(sheet.m_hWnd, IDOK);   // page 2 refuses: the sheet stays
        },
        [&] {
            EXPECT_TRUE(IsWindowVisible(sheet.m_hWnd));
            log.push_back("|");
            Click(sheet.m_hWnd, IDOK);
        },
    };
    EXPECT_EQ(IDOK, sheet.DoModal());
    // Page 1 applies twice: after a refusal, the next OK starts again from the first page.
    EXPECT_EQ("kill1 apply1 apply2 | kill1 apply1 apply2", Joined(log));
}

TEST(PropertySheet, TabStripChangesPagesAndAPageMayKeepIt)
{
    std::vector<std::string> log;
    struct CStubbornPage : CLogPage {
        using CLogPage::CLogPage;
        int refusals = 1;
        BOOL OnKillActive() override
        {
            Log("kill");
            // Refuses the first time only, like the page that refuses OK in the test above.
            return refusals-- <= 0;
        }
    };
    CStubbornPage one(IDD_PAGE1, 1, log);
    CLogPage two(IDD_PAGE2, 2, log), three(IDD_PAGE3, 3, log);
    // The flag makes the sheet take pszTitle for the tab in place of the template's caption. Both
    // are set before DoModal makes the tabs.
    three.m_psp.dwFlags |= PSP_USETITLE;
    three.m_psp.pszTitle = u"Last";
    CPropertySheet sheet(u"Settings");
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    sheet.AddPage(&three);
    QTabBar* bar = nullptr;
    // Finds the tab's rectangle in the tab control's coordinates and maps its middle to the
    // QTabBar inside, which takes the click. It also sets bar, which later steps read.
    auto clickTab = [&](int index) {
        const HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet.m_hWnd, PSM_GETTABCONTROL, 0, 0));
        bar = WidgetOf(tab)->findChild<QTabBar*>();
        RECT r{};
        SendMessageW(tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->mapFrom(WidgetOf(tab), QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)));
    };
    RECT pageRect{}, tabRect{};
    one.steps = {
        [&] {
            log.clear();
            clickTab(2);   // page 1 keeps the focus once
        },
        [&] {
            // After the refusal both the sheet and the strip must still be on page 1, though the
            // click was on another tab.
            EXPECT_EQ(0, sheet.GetActiveIndex());
            EXPECT_EQ(0, bar->currentIndex());
            EXPECT_EQ(QStringLiteral("Page 1"), bar->tabText(0));   // the template's caption
            EXPECT_EQ(QStringLiteral("Last"), bar->tabText(2));     // the page's own title
            clickTab(2);
        },
        [&] {
            EXPECT_EQ(2, sheet.GetActiveIndex());
            EXPECT_EQ(2, bar->currentIndex());
            // The page lies in the tab control's body, below the strip.
            GetWindowRect(three.m_hWnd, &pageRect);
            const HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet.m_hWnd, PSM_GETTABCONTROL, 0, 0));
            SendMessageW(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tabRect));
            // GetWindowRect gave screen coordinates, so the tab's bottom edge is converted before
            // the two are compared after the sheet closes.
            POINT p{tabRect.left, tabRect.bottom};
            ClientToScreen(tab, &p);
            tabRect.bottom = p.y;
            // A program's change moves the strip too.
            EXPECT_TRUE(sheet.SetActivePage(1));
            EXPECT_EQ(1, bar->currentIndex());
            Click(sheet.m_hWnd, IDCANCEL);
        },
    };
    EXPECT_EQ(IDCANCEL, sheet.DoModal());
    ASSERT_NE(nullptr, bar);
    // The first kill1 is the refusal. Page 2 was made by SetActivePage, so all three pages hear
    // the reset.
    EXPECT_EQ("kill1 kill1 set3 kill3 set2 reset1 reset2 reset3", Joined(log));
    EXPECT_GE(pageRect.top, tabRect.bottom);
}

namespace {

// A sheet that inserts pages at a place, as the program's sheets do.
struct CInsertingSheet : CPropertySheet {
    using CPropertySheet::CPropertySheet;
    // Needs an open sheet and a place between 0 and the page count. It returns false and leaves
    // the page list alone if the page is already held or the sheet refuses it.
    bool Insert(int at, CPropertyPage* page)
    {
        if (GetPageIndex(page) >= 0) return false;
        const HPROPSHEETPAGE p = CreatePage(page);
        if (!p || !SendMessageW(m_hWnd, PSM_INSERTPAGE, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(p))) {
            // The sheet owns the handle only once it has taken it, so a refused one is released
            // here.
            DestroyPropertySheetPage(p);
            return false;
        }
        // The message goes straight to the window, so the class's own list is brought into the
        // same order here. Otherwise GetPage and GetPageIndex would disagree with the tabs.
        m_pages.insert(m_pages.begin() + at, page);
        return true;
    }
};

// Gives the first letter of each tab in strip order, enough for the one-letter titles used below.
std::string TabTexts(HWND sheet)
{
    const HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    std::string s;
    const int n = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        WCHAR text[32] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 32;
        SendMessageW(tab, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        s += static_cast<char>(text[0]);
    }
    return s;
}

// Asks the tab control itself, so tests can check it against the sheet's GetActiveIndex.
int TabSelected(HWND sheet)
{
    return static_cast<int>(SendMessageW(reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0)), TCM_GETCURSEL, 0, 0));
}

} // namespace

TEST(PropertySheet, AnOpenSheetTakesAndGivesUpPages)
{
    std::vector<std::string> log;
    // The last three reuse the templates of the first three; their numbers keep them apart in the
    // log.
    CLogPage a(IDD_PAGE1, 1, log), b(IDD_PAGE2, 2, log), c(IDD_PAGE3, 3, log), d(IDD_PAGE1, 4, log), e(IDD_PAGE2, 5, log),
        f(IDD_PAGE3, 6, log);
    static const char16_t* const titles[] = {u"A", u"B", u"C", u"D", u"E", u"F"};
    CLogPage* pages[] = {&a, &b, &c, &d, &e, &f};
    for (int i = 0; i < 6; ++i) {
        pages[i]->m_psp.dwFlags |= PSP_USETITLE;
        pages[i]->m_psp.pszTitle = titles[i];
    }
    e.m_strHeaderTitle = u"Header";
    CInsertingSheet sheet(u"Live");
    // Only A to D are there when the sheet opens. E and F join while it runs.
    for (int i = 0; i < 4; ++i) sheet.AddPage(pages[i]);
    HWND removed = nullptr;
    a.steps = {
        [&] { EXPECT_TRUE(sheet.SetActivePage(1)); },   // page 2 of 4
        [&] {
            log.clear();
            EXPECT_TRUE(sheet.Insert(1, &e));
            // Page 2 stays shown with its tab selected; the new page is
            // made only when first shown.
            EXPECT_EQ(2, sheet.GetActiveIndex());
            EXPECT_EQ(2, TabSelected(sheet.m_hWnd));
            EXPECT_TRUE(IsWindowVisible(b.m_hWnd));
            EXPECT_EQ(nullptr, e.m_hWnd);
            EXPECT_EQ("AEBCD", TabTexts(sheet.m_hWnd));
            EXPECT_EQ(&e, sheet.GetPage(1));
            EXPECT_FALSE(sheet.Insert(0, &e)) << "a page the sheet holds";
        },
        [&] {
            // Saved first, because removing the page clears its m_hWnd.
            removed = b.m_hWnd;
            sheet.RemovePage(&b);
            // The page before takes over, and the old window is gone.
            EXPECT_FALSE(IsWindow(removed));
            EXPECT_EQ(nullptr, b.m_hWnd);
            EXPECT_EQ(1, sheet.GetActiveIndex());
            EXPECT_EQ(1, TabSelected(sheet.m_hWnd));
            EXPECT_TRUE(IsWindowVisible(e.m_hWnd));
            EXPECT_EQ("AECD", TabTexts(sheet.m_hWnd));
            sheet.AddPage(&f);
            EXPECT_EQ("AECDF", TabTexts(sheet.m_hWnd));
            EXPECT_EQ(5, sheet.GetPageCount());
            // F is at index 4 of AECDF. Showing it logs kill5 and set6.
            EXPECT_TRUE(sheet.SetActivePage(4));
            EXPECT_TRUE(IsWindowVisible(f.m_hWnd));
            removed = e.m_hWnd;
            // Takes E out from before the page shown, so F moves from index 4 to 3 without being
            // left or set again.
            sheet.RemovePage(1);   // not the current one: that stays
            EXPECT_FALSE(IsWindow(removed));
            EXPECT_EQ(3, sheet.GetActiveIndex());
            EXPECT_EQ(3, TabSelected(sheet.m_hWnd));
            EXPECT_EQ("ACDF", TabTexts(sheet.m_hWnd));
            Click(sheet.m_hWnd, IDCANCEL);
        },
    };
    EXPECT_EQ(IDCANCEL, sheet.DoModal());
    EXPECT_EQ(a.steps.size(), a.m_step);
    EXPECT_NE(nullptr, removed);
    // Only pages still made hear the reset.
    EXPECT_EQ("set5 kill5 set6 reset1 reset6", Joined(log));
}
