// The time-range popup as the run queue shows it: a day chosen in its
// picker stored as that local day in UTC, a range whose start is after its
// end refused with the end set to the start, and Cancel starting nothing.
#include <gtest/gtest.h>

#include <functional>

#include "13-settingsui.h"
#include "engine/SyncMngr.h"
#include "foundation/SafeText.h"
#include "platform/commctrl.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/winuser.h"
#include "settingsui/DialogFilterTimeStamp.h"
#include "tasks/SyncItem.h"

namespace {

// Taken from the WM_APP range, which Windows leaves to applications, so it cannot clash with a
// system message.
constexpr UINT kRangeSteps = WM_APP + 11;

// The popup running the test's steps once it shows.
class CStepRange : public CDialogFilterTimeStamp {
public:
    explicit CStepRange(tagSYNC_ITEM* task) : CDialogFilterTimeStamp(task, IDD_TIME_RANGE) {}
    BOOL OnInitDialog() override
    {
        // The base class sets up the controls first. The steps are posted rather than called, so
        // they run from the modal loop after this method has returned, when the popup is complete.
        const BOOL r = CDialogFilterTimeStamp::OnInitDialog();
        ::PostMessageW(m_hWnd, kRangeSteps, 0, 0);
        return r;
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message == kRangeSteps && steps) {
            // Moved into a local before the call, because the steps send IDOK and may end the
            // dialog while they are still running.
            auto run = std::move(steps);
            run(m_hWnd);
            return TRUE;
        }
        return CDialogFilterTimeStamp::OnWndMsg(message, wParam, lParam, result);
    }
    std::function<void(HWND)> steps;
};

// CheckDlgButton changes the look of a button but sends no BN_CLICKED to the dialog, so the
// notification is sent by hand as a real click would.
void RangeClick(HWND dialog, int id)
{
    CheckDlgButton(dialog, id, BST_CHECKED);
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

void RangeChoose(HWND dialog, int type)
{
    // CheckDlgButton sets one button and leaves its neighbours alone, so these choices are cleared
    // first. Otherwise two of them could stand checked when OK reads the dialog.
    for (int t : {0, 1, 3, 4}) CheckDlgButton(dialog, IDC_RANGE_AFTER_LAST + t, BST_UNCHECKED);
    RangeClick(dialog, IDC_RANGE_AFTER_LAST + type);
}

void RangePick(HWND dialog, int id, SYSTEMTIME t)
{
    ::SendDlgItemMessageW(dialog, id, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
}

// Both time types start as "ask". The popup is expected to replace iTimeType2 and leave iTimeType
// alone, so the same task would ask again on its next run.
void AskEachRun(tagSYNC_ITEM& t)
{
    t.General.dwTaskID = 7;
    SafeCopyW(t.General.szTaskName, u"photos", 64);
    t.Filter.bDesignatedTimeRange = 1;
    t.Filter.iTimeType = TIMEFILTER_ASK;
    t.Filter.iTimeType2 = TIMEFILTER_ASK;
}

}   // namespace

TEST(DialogFilterTimeStamp, ADayIsStoredAndAReversedRangeIsRefused)
{
    // A picked day is turned into UTC through the process time zone, so the zone is fixed to make
    // the expected seconds the same on every machine.
    setenv("TZ", "Europe/Berlin", 1);
    tagSYNC_ITEM t;
    AskEachRun(t);
    CStepRange popup(&t);
    std::u16string caption;
    bool rangeFirst = false, refusedStays = false;
    SYSTEMTIME endShown{};
    // The lambda captures locals by reference. That works because DoModal returns only after the
    // popup has closed, while those locals are still alive.
    popup.steps = [&](HWND d) {
        WCHAR text[128] = {};
        GetWindowTextW(d, text, 128);
        caption = text;
        rangeFirst = IsDlgButtonChecked(d, IDC_RANGE_RANGE) == BST_CHECKED;
        // The third SYSTEMTIME field is the day of the week and is left at 0. The start is 24
        // December and the end 20 December, four days too early.
        RangePick(d, IDC_RANGE_FROM, SYSTEMTIME{2026, 12, 0, 24, 0, 0, 0, 0});
        RangePick(d, IDC_RANGE_TO, SYSTEMTIME{2026, 12, 0, 20, 23, 59, 59, 0});
        ::SendMessageW(d, WM_COMMAND, IDOK, 0);
        // A refused OK has two signs: the window still exists, and the choice has already moved
        // from "ask" to the range. A refusal therefore does not mean an untouched task.
        refusedStays = ::IsWindow(d) != FALSE && t.Filter.iTimeType2 == TIMEFILTER_RANGE;
        ::SendDlgItemMessageW(d, IDC_RANGE_TO, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&endShown));
        // The refused range is given up for a single day. Its bounds come from the day picker, so
        // the reversed dates no longer matter.
        RangeChoose(d, 3);
        RangePick(d, IDC_RANGE_DAY, SYSTEMTIME{2026, 7, 0, 15, 0, 0, 0, 0});
        ::SendMessageW(d, WM_COMMAND, IDOK, 0);
    };
    EXPECT_EQ(IDOK, popup.DoModal());
    unsetenv("TZ");
    EXPECT_EQ(u"Time-Range Popup--(7:photos)", caption);
    EXPECT_TRUE(rangeFirst) << "a stored 2 opens as the range";
    EXPECT_TRUE(refusedStays);
    EXPECT_EQ(24, endShown.wDay) << "the end picker shows the start";
    EXPECT_EQ(TIMEFILTER_ONE_DAY, t.Filter.iTimeType2);
    EXPECT_EQ(TIMEFILTER_ASK, t.Filter.iTimeType);
    // 2026-07-15 00:00:00 and 23:59:59 in Berlin (summer, UTC+2).
    EXPECT_EQ(1784066400ULL, FileTimeToU64(t.Filter.ftFrom) / 10000000ULL - kFileTimeUnixEpochSeconds);
    // FILETIME counts 100 ns steps, so dividing by 10000000 gives seconds. The end is the start
    // plus 86399, the last second of the day: 1784066400 + 86399 = 1784152799.
    EXPECT_EQ(1784152799ULL, FileTimeToU64(t.Filter.ftTo) / 10000000ULL - kFileTimeUnixEpochSeconds);
}

namespace {
int g_asked = 0;
// Stands in for the popup so that the queue can be tested without a window. It is a plain function
// with no captures, hence the counter outside it.
INT_PTR CancelRange(tagSYNC_ITEM* task)
{
    ++g_asked;
    EXPECT_EQ(1, task->nModalDepth) << "the queue counts the open popup";
    return IDCANCEL;
}
}   // namespace

TEST(DialogFilterTimeStamp, CancelStartsNoRun)
{
    tagSYNC_ITEM t;
    AskEachRun(t);
    CSyncMngr queue;
    queue.SetTimeRangeAsker(CancelRange);
    EXPECT_EQ(0, queue.AddTaskToQueue(&t, 0, 0, 0, 0));
    EXPECT_EQ(1, g_asked);
    EXPECT_EQ(0u, t.dwStatus) << "nothing queued";
    // The depth was 1 inside the asker and must be back at 0 after a cancel, or the task would
    // still look as if a popup were open.
    EXPECT_EQ(0, t.nModalDepth);
    EXPECT_EQ(0u, t.Schedule.bStarted);
}
