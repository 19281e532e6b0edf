// Date and time pickers: SYSTEMTIME in and out, ranges, formats in the
// platform's letters and the notification of the user's edits.
#include <QDateTimeEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

#include "UiTestSupport.h"
#include "platform/commctrl.h"

using namespace uitest;

namespace {

// Checks a picker from both sides: messages sent to its window handle, and key clicks on the Qt
// widget behind that handle. ParentProc copies change notifications into g_changes, which outlives
// a test run and so is cleared first. The steps build on each other: the date set at the start is
// what the formats show and what the key presses then raise.
std::vector<NMDATETIMECHANGE> g_changes;

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // NMHDR is the first member of the larger structure, so the code can be read before casting to
    // the full type. The structure is copied because its pointer is good only while the message is
    // handled.
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == DTN_DATETIMECHANGE)
        g_changes.push_back(*reinterpret_cast<NMDATETIMECHANGE*>(lParam));
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0)
{
    // Leaves wDayOfWeek at 0, so the 3 expected later has to be worked out from the date.
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    return st;
}

void Pump()
{
    MSG msg;
    // Takes messages for any window of the thread and returns once the queue is empty, without
    // waiting for later ones.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace

TEST(DatePicker, TimesGoInAndOutAndTheUsersEditsAreNotified)
{
    static const bool registered = RegisterTestClass(u"TvxDatePickerParent", ParentProc);
    ASSERT_TRUE(registered);
    g_changes.clear();
    const HWND parent = CreateWindowExW(0, u"TvxDatePickerParent", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300,
                                        100, nullptr, nullptr, nullptr, nullptr);
    const HWND picker = CreateWindowExW(0, DATETIMEPICK_CLASSW, u"", WS_CHILD | WS_VISIBLE | DTS_UPDOWN, 10, 10, 200,
                                        24, parent, reinterpret_cast<HMENU>(55), nullptr, nullptr);
    ASSERT_TRUE(picker);
    auto* edit = qobject_cast<QDateTimeEdit*>(WidgetOf(picker));
    ASSERT_TRUE(edit);

    SYSTEMTIME in = Time(2026, 12, 16, 10, 20, 30);
    ASSERT_TRUE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&in)));
    SYSTEMTIME out{};
    EXPECT_EQ(static_cast<LRESULT>(GDT_VALID), SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&out)));
    EXPECT_EQ(2026, out.wYear);
    EXPECT_EQ(12, out.wMonth);
    EXPECT_EQ(16, out.wDay);
    EXPECT_EQ(3, out.wDayOfWeek);   // a Wednesday
    EXPECT_EQ(10, out.wHour);
    EXPECT_EQ(20, out.wMinute);
    EXPECT_EQ(30, out.wSecond);
    EXPECT_TRUE(g_changes.empty());   // set by message: quiet
    SYSTEMTIME bad = Time(2026, 2, 30);
    // 30 February does not exist and is refused. The first format case still shows 16.12.2026, so
    // the refused call must leave the old value.
    EXPECT_FALSE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&bad)));

    // Formats in the platform's letters.
    struct Case {
        const char16_t* format;
        const char* shown;
    };
    const Case cases[] = {
        {u"dd.MM.yyyy", "16.12.2026"},
        {u"yyyy-MM-dd HH:mm", "2026-12-16 10:20"},
        {u"h:mm tt", "10:20 AM"},
        {u"'Day' d", "Day 16"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(c.format)));
        EXPECT_EQ(QString::fromUtf8(c.shown), edit->text());
    }

    // A range keeps the user inside it.
    SYSTEMTIME range[2] = {Time(2026, 1, 1), Time(2026, 12, 17, 23, 59, 59)};
    // The upper bound carries 23:59:59 because the picker holds 10:20:30; with midnight of the
    // 17th as the bound, the step to that day would already be past it.
    ASSERT_TRUE(SendMessageW(picker, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range)));
    SYSTEMTIME got[2] = {};
    EXPECT_EQ(static_cast<LRESULT>(GDTR_MIN | GDTR_MAX), SendMessageW(picker, DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(got)));
    EXPECT_EQ(1, got[0].wMonth);
    EXPECT_EQ(17, got[1].wDay);

    // The user's edit: the day goes up by one, and once more is past the range.
    ASSERT_TRUE(SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(u"dd.MM.yyyy")));
    SetFocus(picker);
    // The Up key steps the current section, so the day has to be chosen first.
    edit->setCurrentSection(QDateTimeEdit::DaySection);
    QTest::keyClick(edit, Qt::Key_Up);
    Pump();
    ASSERT_EQ(1u, g_changes.size());
    EXPECT_EQ(55u, g_changes[0].nmhdr.idFrom);
    EXPECT_EQ(static_cast<DWORD>(GDT_VALID), g_changes[0].dwFlags);
    EXPECT_EQ(17, g_changes[0].st.wDay);
    QTest::keyClick(edit, Qt::Key_Up);
    Pump();
    SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&out));
    EXPECT_EQ(17, out.wDay);
    DestroyWindow(parent);
}
