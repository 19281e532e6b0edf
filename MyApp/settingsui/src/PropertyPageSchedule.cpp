/*
 * Edits when a task runs: on a device, in real time, at program start or by one of five timed
 * kinds. Load first settles which start flags can go together in the sheet's working task, then
 * sets the boxes, and ShowDetail displays the controls of the current kind. Clicks are handled in
 * OnCommand and partly change the working schedule at once. Save reads the controls back when the
 * page is left or the wizard finishes, and reports whether the typed numbers were accepted. The
 * m_range slider is shared by four of the kinds, in units that depend on the kind.
 */
#include "settingsui/PropertyPageSchedule.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "foundation/Calendar.h"
#include "platform/commctrl.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "settingsui/SchedulePageRules.h"
#include "settingsui/TaskWizard.h"
#include "shell/DlgTemplate.h"
#include "tasks/Schedule.h"
#include "uikit/BitmapLabel.h"
#include "uikit/CVykToolTip.h"
#include "11-uikit.h"
#include "13-settingsui.h"

namespace {

CVykToolTip& ScheduleToolTip()
{
    static CVykToolTip tip;
    return tip;
}

std::u16string ScheduleString(UINT id)
{
    WCHAR text[512] = {};
    AfxLoadString(id, text, 512);
    return text;
}

// Reads the whole mount table of this process. If the file can't be opened, the iterators end at
// once and the result is an empty string.
std::string ScheduleMountTable()
{
    std::ifstream in("/proc/self/mountinfo");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The ids of the kinds' groups, the first one first.
constexpr UINT kScheduleOnceGroup[] = {IDC_SCHED_DATE_LABEL, IDC_SCHED_DATE, 15220, 15221, 15223, 0};
// A zero ends each of these lists, and showGroup in ShowDetail stops there. A control of a kind
// that is left out of its list would not be hidden with the others.
constexpr UINT kScheduleHourlyGroup[] = {13620, 13621, 13622, 13623, 13624, 13625, 13626, 0};
constexpr UINT kScheduleWeeklyGroup[] = {14000, 14001, 14002, 14003, 14004, 14005, 14006, 0};
constexpr UINT kScheduleMonthlyGroup[] = {IDC_SCHED_MONTH_LABEL, IDC_SCHED_MONTH_KIND, IDC_SCHED_MONTH_DAY, 0};
constexpr UINT kScheduleMinutesGroup[] = {IDC_SCHED_EVERY_LABEL, IDC_SCHED_MINUTES, IDC_SCHED_MINUTES_UNIT, 0};

}   // namespace

// Builds the page's dialog template with the groups of the five kinds rearranged, or returns null
// if any step fails. The static object keeps the data alive after the return, but the next call
// releases and rebuilds it, so the pointer should not be kept across calls.
const void* PreparedScheduleTemplate()
{
    static CDlgTemplate prepared;
    prepared.Release();
    if (!prepared.Load(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDD_PAGE_SCHEDULE)) || !prepared.MakeCopy()) return nullptr;
    const UINT* const groups[] = {kScheduleOnceGroup, kScheduleHourlyGroup, kScheduleWeeklyGroup, kScheduleMonthlyGroup,
                                  kScheduleMinutesGroup};
    if (!prepared.MoveItemGroups(groups, 5, IDC_SCHED_DATE_LABEL)) return nullptr;
    return prepared.Data();
}

// Has to run before Select and Read, which use the stored window and ids. A negative monthList
// means there is no month box. Setting the remembered values to -1 makes the next Select fill the
// day list even if the kind is the same as before.
void CMonthDayCombos::Fill(HWND dialog, int monthList, int kindList, int dayList)
{
    m_dialog = dialog;
    m_monthList = monthList;
    m_kindList = kindList;
    m_dayList = dayList;
    const HWND kinds = ::GetDlgItem(dialog, kindList);
    ::SendMessageW(kinds, CB_RESETCONTENT, 0, 0);
    for (UINT id = IDS_MONTH_KIND_FIRST; id < IDS_MONTH_KIND_FIRST + 6; ++id)
        ::SendMessageW(kinds, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ScheduleString(id).c_str()));
    m_month = m_kind = m_day = -1;
}

// Shows a kind and a day, and refills the day list only when its contents depend on something that
// changed. Kind 5 lists days of the month, the other kinds list weekdays. All values are
// zero-based list positions.
void CMonthDayCombos::Select(int month, int kind, int day)
{
    static const int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const HWND days = ::GetDlgItem(m_dialog, m_dayList);
    const bool kindChanged = kind != m_kind;
    if (kindChanged || month != m_month) {
        ::SendMessageW(days, CB_RESETCONTENT, 0, 0);
        if (kind == 5) {
            // Without a valid month all 31 days are offered. Month 1 has 29 entries, so day 30,
            // the 31st, is brought down to 28, the last entry.
            const int count = month >= 0 && month < 12 ? kMonthDays[month] : 31;
            for (int i = 0; i < count; ++i)
                ::SendMessageW(days, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ScheduleString(IDS_MONTH_DAY_FIRST + i).c_str()));
            if (day >= count) day = count - 1;
        } else {
            for (const std::u16string& name : ScheduleWeekdayNames())
                ::SendMessageW(days, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
            // A day number left over from the longer list has no weekday: 20 becomes 0, the first
            // name.
            if (day >= 7) day = 0;
        }
    }
    if (kindChanged) ::SendMessageW(::GetDlgItem(m_dialog, m_kindList), CB_SETCURSEL, static_cast<WPARAM>(kind), 0);
    // Resetting a combo box also clears its selection, so the day must be set again after a refill
    // even if its number is unchanged.
    if (kindChanged || month != m_month || day != m_day) ::SendMessageW(days, CB_SETCURSEL, static_cast<WPARAM>(day), 0);
    m_month = month;
    m_kind = kind;
    m_day = day;
}

// Null pointers are skipped. A box without a selection reads as 0, so the results can be used as
// positions, but month is -1 when there is no month box.
void CMonthDayCombos::Read(int* month, int* kind, int* day) const
{
    const auto selected = [this](int id) {
        const LRESULT i = id < 0 ? -1 : ::SendMessageW(::GetDlgItem(m_dialog, id), CB_GETCURSEL, 0, 0);
        return i < 0 ? 0 : static_cast<int>(i);
    };
    if (month) *month = m_monthList < 0 ? -1 : selected(m_monthList);
    if (kind) *kind = selected(m_kindList);
    if (day) *day = selected(m_dayList);
}

CPropertyPageSchedule::CPropertyPageSchedule() : CMyPropertyPage(IDD_PAGE_SCHEDULE) {}

BOOL CPropertyPageSchedule::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    const HWND hours = ::GetDlgItem(m_hWnd, IDC_SCHED_HOURS);
    ::SendMessageW(hours, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    RECT client{};
    ::GetClientRect(hours, &client);
    column.cx = client.right - ::GetSystemMetrics(SM_CXVSCROLL);
    ::SendMessageW(hours, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    // The row number is the hour, which ShowDetail and Save rely on when they turn rows into bits.
    // Hour 7 gets the text "07:".
    for (int h = 0; h < 24; ++h) {
        WCHAR text[8] = {static_cast<WCHAR>(u'0' + h / 10), static_cast<WCHAR>(u'0' + h % 10), u':', 0};
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = h;
        item.pszText = text;
        ::SendMessageW(hours, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // Gives the list a focused row from the start, so the keyboard has somewhere to begin.
    LVITEMW first{};
    first.stateMask = first.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(hours, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    AttachBitmapLabel(::GetDlgItem(m_hWnd, IDC_SCHED_DEVICE_TEXT), 1, 2);
    AttachBitmapLabel(::GetDlgItem(m_hWnd, IDC_SCHED_TIMED), 2, 2);
    AttachBitmapLabel(::GetDlgItem(m_hWnd, IDC_SCHED_REALTIME_TEXT), 3, 2);
    AttachBitmapLabel(::GetDlgItem(m_hWnd, IDC_SCHED_SERVICE_TEXT), 3, 2);
    if (!ScheduleToolTip().GetSafeHwnd()) ScheduleToolTip().Create(::GetParent(m_hWnd));
    ScheduleToolTip().AddWindowTool(::GetDlgItem(m_hWnd, IDC_SCHED_DEVICE_TEXT), IDS_SCHED_DEVICE_TIP);
    ScheduleToolTip().AddWindowTool(::GetDlgItem(m_hWnd, IDC_SCHED_SERVICE_TEXT), IDS_SCHED_SERVICE_TIP);
    ScheduleToolTip().AddWindowTool(::GetDlgItem(m_hWnd, IDC_SCHED_REALTIME_TEXT), IDS_SCHED_REALTIME_TIP);
    // The time range takes the place and caption of the hidden text.
    const HWND placeholder = ::GetDlgItem(m_hWnd, IDC_SCHED_RANGE_TEXT);
    const std::u16string caption = ItemText(IDC_SCHED_RANGE_TEXT, 127);
    const RECT r = ChildRectInParent(placeholder);
    ::ShowWindow(placeholder, SW_HIDE);
    // Created without WS_VISIBLE: ShowDetail decides when the slider appears. The placeholder's
    // caption and rectangle were taken beforehand.
    m_range.Create(WS_EX_TRANSPARENT, WS_CHILD | WS_TABSTOP, r, CWnd::FromHandle(m_hWnd), IDC_SCHED_RANGE, TRUE,
                   IDB_SLIDER_THUMBS);
    ::SetWindowTextW(m_range.m_hWnd, caption.c_str());
    // After the box before it in the tab order.
    ::SetWindowPos(m_range.m_hWnd, ::GetDlgItem(m_hWnd, IDC_SCHED_MINUTES_UNIT), 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return TRUE;
}

BOOL CPropertyPageSchedule::OnSetActive()
{
    if (InWizard()) PostWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    Load();
    return CMyPropertyPage::OnSetActive();
}

// Brings the working schedule and the boxes into line. The order matters: the service and
// real-time rules clear flags first, and only then are the boxes set from what is left, so the
// page never shows a combination ruled out here.
void CPropertyPageSchedule::Load()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    tagSYNC_SCHEDULE& s = w.Schedule;
    m_serviceAllowed = CanBeServiceTask(w);
    SetChecked(IDC_SCHED_SERVICE, m_serviceAllowed && w.bServiceTask);
    EnableItem(IDC_SCHED_SERVICE, m_serviceAllowed);
    // Both boxes may still be disabled from an earlier visit, so they are enabled before the rules
    // below disable them again.
    EnableItem(IDC_SCHED_DEVICE, true);
    EnableItem(IDC_SCHED_TIMED, true);
    // Tests the box and not bServiceTask, because the box was ticked only if the task is also
    // allowed to be a service task.
    if (Checked(IDC_SCHED_SERVICE)) {
        s.ScheduleMode &= ~SCHEDULE_ON_DEVICE;
        EnableItem(IDC_SCHED_DEVICE, false);
        EnableItem(IDC_SCHED_TIMED, false);
    }
    m_realtimeAllowed = CanMonitorTaskInRealTime(w);
    if (!m_realtimeAllowed) s.ScheduleMode &= ~SCHEDULE_REALTIME;
    EnableItem(IDC_SCHED_REALTIME, m_realtimeAllowed);
    // Real time excludes a timed start, so the flag goes as well as the box being disabled.
    if (s.ScheduleMode & SCHEDULE_REALTIME) {
        EnableItem(IDC_SCHED_TIMED, false);
        s.ScheduleMode &= ~SCHEDULE_TIMED;
    }
    SetChecked(IDC_SCHED_REALTIME, (s.ScheduleMode & SCHEDULE_REALTIME) != 0);
    EnableItem(IDC_SCHED_PROGRAM_START, !(s.ScheduleMode & SCHEDULE_REALTIME));
    m_deviceHint = HasRemovableSide(w);
    // Bit 0x10 is kept only together with SCHEDULE_ON_DEVICE. This has to follow the service check
    // above, which may just have cleared that flag.
    if (!(s.ScheduleMode & SCHEDULE_ON_DEVICE)) s.ScheduleMode &= ~0x10u;
    SetChecked(IDC_SCHED_PROGRAM_START, (s.ScheduleMode & SCHEDULE_AT_PROGRAM_START) != 0);
    SetItemText(IDC_SCHED_DELAY, PageNumberText(s.wStartDelay));
    ShowDelay((s.ScheduleMode & SCHEDULE_AT_PROGRAM_START) != 0);
    SetChecked(IDC_SCHED_DEVICE, (s.ScheduleMode & SCHEDULE_ON_DEVICE) != 0);
    SetChecked(IDC_SCHED_TIMED, (s.ScheduleMode & SCHEDULE_TIMED) != 0);
    ::InvalidateRect(GetDlgItem(IDC_SCHED_DEVICE_TEXT), nullptr, TRUE);
    ::InvalidateRect(GetDlgItem(IDC_SCHED_SERVICE_TEXT), nullptr, TRUE);
    ShowDetail();
}

void CPropertyPageSchedule::ShowDelay(bool on)
{
    for (int id : {IDC_SCHED_DELAY_LABEL, IDC_SCHED_DELAY, IDC_SCHED_DELAY_UNIT}) ShowItem(id, on);
}

// Shows the controls for the current kind and fills them from the working schedule. Without a
// timed start kind is 0, which matches no group and hides them all, while the switch still loads
// the values of wType into the hidden controls.
void CPropertyPageSchedule::ShowDetail()
{
    const tagSYNC_SCHEDULE& s = TaskSheet().working.Schedule;
    const bool timed = (s.ScheduleMode & SCHEDULE_TIMED) != 0;
    const int kind = timed ? s.wType : 0;
    for (int id = IDC_SCHED_ONCE; id <= IDC_SCHED_MINUTELY; ++id) ShowItem(id, timed);
    for (int id = IDC_SCHED_GROUP; id <= IDC_SCHED_GROUP + 2; ++id) ShowItem(id, timed);
    const auto showGroup = [this](const UINT* ids, bool on) {
        for (; *ids; ++ids) ShowItem(static_cast<int>(*ids), on);
    };
    showGroup(kScheduleOnceGroup, kind == SCHEDULE_ONCE);
    showGroup(kScheduleHourlyGroup, kind == SCHEDULE_HOURLY);
    showGroup(kScheduleWeeklyGroup, kind == SCHEDULE_WEEKLY);
    showGroup(kScheduleMonthlyGroup, kind == SCHEDULE_MONTHLY);
    showGroup(kScheduleMinutesGroup, kind == SCHEDULE_EVERY_MINUTES);
    ::ShowWindow(m_range.m_hWnd, kind >= SCHEDULE_ONCE && kind < SCHEDULE_EVERY_MINUTES ? SW_SHOW : SW_HIDE);
    // Kind 1 maps to IDC_SCHED_ONCE and the rest follow in order. An id of 0 lies outside the
    // range, so no radio button stays checked.
    CheckRadioButton(m_hWnd, IDC_SCHED_ONCE, IDC_SCHED_MINUTELY, s.wType ? IDC_SCHED_ONCE - 1 + s.wType : 0);
    switch (s.wType) {
    case SCHEDULE_ONCE: {
        SYSTEMTIME st{};
        st.wYear = s.Once.wYear;
        // SYSTEMTIME counts months from 1 and the schedule from 0, so a stored 11 is shown as
        // December. OnNotify subtracts the 1 again.
        st.wMonth = static_cast<WORD>(s.Once.wMonth + 1);
        st.wDay = s.Once.wDay;
        ::SendMessageW(GetDlgItem(IDC_SCHED_DATE), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
        ShowOnceRange();
        break;
    }
    case SCHEDULE_HOURLY: {
        const HWND hours = GetDlgItem(IDC_SCHED_HOURS);
        for (int h = 0; h < 24; ++h) {
            LVITEMW item{};
            item.stateMask = LVIS_STATEIMAGEMASK;
            // Bit h stands for hour h, and state image 2 is a ticked box while 1 is an empty one.
            // A dwHour of 5 ticks hours 0 and 2.
            item.state = INDEXTOSTATEIMAGEMASK((s.EveryHour.dwHour >> h) & 1 ? 2 : 1);
            ::SendMessageW(hours, LVM_SETITEMSTATE, static_cast<WPARAM>(h), reinterpret_cast<LPARAM>(&item));
        }
        // For the hourly kind the slider counts minutes within the hour. The last two values are
        // start and end: minute 15 with an interval of 30 gives 15 to 45.
        m_range.SetScale(tagSLIDER_RANGE{263, 0, 60, 1, 0, 0, 0, 4, 3, static_cast<double>(s.wMinB),
                                         static_cast<double>(s.wMinB + s.wMinInterval)});
        break;
    }
    case SCHEDULE_WEEKLY:
    case SCHEDULE_MONTHLY: {
        if (s.wType == SCHEDULE_WEEKLY) {
            for (int d = 0; d < 7; ++d) SetChecked(IDC_SCHED_SUNDAY + d, (s.EveryDay.wDay >> d) & 1);
        } else {
            // There is no month box on this page, hence -1 both here and in Select.
            m_month.Fill(m_hWnd, -1, IDC_SCHED_MONTH_KIND, IDC_SCHED_MONTH_DAY);
            m_month.Select(-1, s.EveryMonth.wType, s.EveryMonth.wDay);
        }
        // Start in minutes since midnight: 22:00 is 1320, and an interval of 240 ends at 1560. The
        // scale goes on to 2160, so a range can run past midnight.
        const double start = s.wHourB * 60.0 + s.wMinB;
        m_range.SetScale(tagSLIDER_RANGE{5255, 0, 2160, 1, 1439, 0, 1439, 3, 6, start, start + s.wMinInterval});
        break;
    }
    case SCHEDULE_EVERY_MINUTES:
        SetItemText(IDC_SCHED_MINUTES, PageNumberText(s.EveryMinutes.wMinutes));
        break;
    default:
        break;
    }
}

// Here the slider counts in days, and 1.0 / 1440 is one minute. The limits come from the stored
// date, so this must be called again whenever that date changes.
void CPropertyPageSchedule::ShowOnceRange()
{
    const tagSCHEDULE_RANGE r = OnceScheduleRange(TaskSheet().working.Schedule);
    m_range.SetScale(tagSLIDER_RANGE{1103, r.minimum, r.maximum, 1.0 / 1440, r.minimum + 0.9965277777777778, 0, 0, 3, 4,
                                     r.start, r.end});
}

// Copies the controls into the working schedule. A rejected number makes the result false and
// moves the focus to its field, but the other values are still stored.
bool CPropertyPageSchedule::Save()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    tagSYNC_SCHEDULE& s = w.Schedule;
    bool saved = true;
    // Starts the flags afresh from this box; the others are added below only if their boxes are
    // ticked.
    s.ScheduleMode = Checked(IDC_SCHED_PROGRAM_START) ? SCHEDULE_AT_PROGRAM_START : 0;
    std::u16string delay = ItemText(IDC_SCHED_DELAY, 16);
    // The text is passed by reference and written back to the field on failure, so the user sees
    // what ReadStartDelay left in it.
    if (!ReadStartDelay(s, delay)) {
        SetItemText(IDC_SCHED_DELAY, delay);
        FocusEdit(IDC_SCHED_DELAY);
        saved = false;
    }
    if (Checked(IDC_SCHED_DEVICE)) s.ScheduleMode |= SCHEDULE_ON_DEVICE;
    if (Checked(IDC_SCHED_REALTIME)) s.ScheduleMode |= SCHEDULE_REALTIME;
    if (Checked(IDC_SCHED_TIMED)) s.ScheduleMode |= SCHEDULE_TIMED;
    s.wType = 0;
    // Takes the first checked radio button: the third one gives 3. If none is checked, wType stays
    // 0 and the switch stores nothing more.
    for (int id = IDC_SCHED_ONCE; id <= IDC_SCHED_MINUTELY && !s.wType; ++id)
        if (Checked(id)) s.wType = static_cast<uint16_t>(id - IDC_SCHED_ONCE + 1);
    double start = 0, end = 0;
    m_range.GetRange(&start, &end);
    switch (s.wType) {
    case SCHEDULE_ONCE:
        // The range's start carries the date as well as the time.
        StoreOnceRange(s, start, end);
        break;
    case SCHEDULE_HOURLY: {
        // The slider returns doubles, and rounding keeps 14.9999 from becoming 14. The interval is
        // stored instead of the end, matching how ShowDetail adds it to the start.
        s.wMinB = static_cast<uint8_t>(std::lround(start));
        s.wMinInterval = static_cast<uint16_t>(std::lround(end - start));
        uint32_t mask = 0;
        const HWND hours = GetDlgItem(IDC_SCHED_HOURS);
        // The state image number sits from bit 12 upwards, so shifting leaves 2 for a ticked row.
        for (int h = 0; h < 24; ++h)
            if ((::SendMessageW(hours, LVM_GETITEMSTATE, static_cast<WPARAM>(h), LVIS_STATEIMAGEMASK) >> 12) == 2)
                mask |= 1u << h;
        s.EveryHour.dwHour = mask;
        break;
    }
    case SCHEDULE_WEEKLY: {
        uint8_t mask = 0;
        // Bit 0 is Sunday, the same order in which ShowDetail ticks the boxes.
        for (int d = 0; d < 7; ++d)
            if (Checked(IDC_SCHED_SUNDAY + d)) mask = static_cast<uint8_t>(mask | (1u << d));
        s.EveryDay.wDay = mask;
        StoreDayRange(s, start, end);
        break;
    }
    case SCHEDULE_MONTHLY: {
        int kind = 0, day = 0;
        m_month.Read(nullptr, &kind, &day);
        s.EveryMonth.wType = static_cast<uint8_t>(kind);
        s.EveryMonth.wDay = static_cast<uint8_t>(day);
        StoreDayRange(s, start, end);
        break;
    }
    case SCHEDULE_EVERY_MINUTES: {
        std::u16string minutes = ItemText(IDC_SCHED_MINUTES, 16);
        if (!ReadEveryMinutes(s, minutes)) {
            SetItemText(IDC_SCHED_MINUTES, minutes);
            FocusEdit(IDC_SCHED_MINUTES);
            MessageBeep(MB_OK);
            saved = false;
        }
        break;
    }
    default:
        break;
    }
    return saved;
}

// The service flag is stored here and in OnWizardFinish, because Save does not touch it. Both ways
// out need the line.
BOOL CPropertyPageSchedule::OnKillActive()
{
    TaskSheet().working.bServiceTask = Checked(IDC_SCHED_SERVICE) ? 1 : 0;
    return LeaveWithSave(Save());
}

BOOL CPropertyPageSchedule::OnWizardFinish()
{
    TaskSheet().working.bServiceTask = Checked(IDC_SCHED_SERVICE) ? 1 : 0;
    return FinishWithSave(Save(), kFinishIndexSchedule);
}

// Lets a click on a label act as a click on its box. Setting the check sends no BN_CLICKED, so the
// caller must run the box's handler itself. A disabled box is left alone and gives false.
bool CPropertyPageSchedule::TextToggles(int box)
{
    const HWND b = GetDlgItem(box);
    if (!::IsWindowEnabled(b)) return false;
    SetChecked(box, !Checked(box));
    ::SetFocus(b);
    return true;
}

// Applies the service switch to the working task and then to the boxes. The mount table is read
// only when switching on; switching off passes an empty string.
void CPropertyPageSchedule::OnService(bool on)
{
    tagSYNC_ITEM& w = TaskSheet().working;
    // Has to be read before SwitchServiceTask, which works on the same task, or the comparison
    // further down could miss the change.
    const bool was = w.bServiceTask != 0;
    const tagSCHEDULE_BOXES boxes = SwitchServiceTask(w, on, on ? ScheduleMountTable() : std::string());
    // With neither real time nor a timed start chosen, the timed one is ticked. Ticking sends no
    // message, so a click is posted; it is handled by OnCommand after this method has finished and
    // fills in the schedule.
    if (on && !Checked(IDC_SCHED_REALTIME) && !Checked(IDC_SCHED_TIMED)) {
        SetChecked(IDC_SCHED_TIMED, true);
        PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_SCHED_TIMED, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(IDC_SCHED_TIMED)));
    }
    if (on) SetChecked(IDC_SCHED_DEVICE, false);
    EnableItem(IDC_SCHED_TIMED, boxes.scheduleEnabled);
    EnableItem(IDC_SCHED_DEVICE, boxes.deviceEnabled);
    if (on != was) {
        // The button that saves the task carries the shield: Finish for a new task, OK for an
        // existing one.
        if (auto* sheet = dynamic_cast<CMyPropertySheet*>(GetSheet()))
            sheet->SetElevationShield(TaskSheet().bNewTask ? ID_WIZFINISH : IDOK, on ? TRUE : FALSE);
    }
}

// Switching on ticks program start and unticks the timed start; the posted click then lets
// OnCommand drop the schedule and hide its details. Switching off ticks the timed start again for
// a service task that has none.
void CPropertyPageSchedule::OnRealTime(bool on)
{
    tagSYNC_ITEM& w = TaskSheet().working;
    const tagSCHEDULE_BOXES boxes = SwitchRealTime(w, on, TaskSheet().bNewTask);
    if (on) {
        SetChecked(IDC_SCHED_PROGRAM_START, true);
        ShowDelay(true);
        SetChecked(IDC_SCHED_TIMED, false);
        PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_SCHED_TIMED, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(IDC_SCHED_TIMED)));
    } else if (w.bServiceTask && !Checked(IDC_SCHED_TIMED)) {
        SetChecked(IDC_SCHED_TIMED, true);
        PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_SCHED_TIMED, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(IDC_SCHED_TIMED)));
    }
    EnableItem(IDC_SCHED_TIMED, boxes.scheduleEnabled);
    EnableItem(IDC_SCHED_PROGRAM_START, boxes.programStartEnabled);
}

BOOL CPropertyPageSchedule::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const bool clicked = HIWORD(wParam) == BN_CLICKED;
    tagSYNC_SCHEDULE& s = TaskSheet().working.Schedule;
    switch (id) {
    case IDC_SCHED_SERVICE_TEXT:
    case IDC_SCHED_SERVICE:
        // Messages other than clicks, and label clicks on a disabled box, go on to the base class.
        if (!clicked || (id == IDC_SCHED_SERVICE_TEXT && !TextToggles(IDC_SCHED_SERVICE))) break;
        OnService(::IsWindowEnabled(GetDlgItem(IDC_SCHED_SERVICE)) && Checked(IDC_SCHED_SERVICE));
        return TRUE;
    case IDC_SCHED_REALTIME_TEXT:
    case IDC_SCHED_REALTIME:
        if (id == IDC_SCHED_REALTIME_TEXT && (!clicked || !TextToggles(IDC_SCHED_REALTIME))) break;
        OnRealTime(clicked && ::IsWindowEnabled(GetDlgItem(IDC_SCHED_REALTIME)) && Checked(IDC_SCHED_REALTIME));
        return TRUE;
    case IDC_SCHED_DEVICE_TEXT:
        if (clicked) TextToggles(IDC_SCHED_DEVICE);
        return TRUE;
    case IDC_SCHED_TIMED:
        if (!clicked) break;
        // The working schedule is updated first, since both the test below and ShowDetail read the
        // result from it.
        DesignateSchedule(s, Checked(IDC_SCHED_TIMED));
        if (Checked(IDC_SCHED_TIMED) && s.ScheduleMode == SCHEDULE_TIMED) {
            // The default schedule clears the other start flags.
            SetChecked(IDC_SCHED_PROGRAM_START, false);
            ShowDelay(false);
            SetChecked(IDC_SCHED_DEVICE, false);
        }
        ShowDetail();
        return TRUE;
    case IDC_SCHED_PROGRAM_START: {
        if (!clicked) break;
        const bool on = Checked(IDC_SCHED_PROGRAM_START);
        if (on) {
            s.ScheduleMode |= SCHEDULE_AT_PROGRAM_START;
            if (TaskSheet().bNewTask && s.wStartDelay == 0) {
                // Picks one of ten delays from 0 to 270 in steps of 30: a random 47 gives 7 * 30 =
                // 210. Only a new task with no delay yet gets one, so an entered value is kept.
                s.wStartDelay = static_cast<uint16_t>(std::random_device{}() % 10 * 30);
                SetItemText(IDC_SCHED_DELAY, PageNumberText(s.wStartDelay));
            }
        } else {
            s.ScheduleMode &= ~SCHEDULE_AT_PROGRAM_START;
        }
        ShowDelay(on);
        return TRUE;
    }
    default:
        if (id >= IDC_SCHED_ONCE && id <= IDC_SCHED_MINUTELY && clicked) {
            const auto kind = static_cast<uint16_t>(id - IDC_SCHED_ONCE + 1);
            // Clicking the current kind again must not reach ApplyScheduleKind, which sets up the
            // schedule for a newly chosen kind.
            if (kind == s.wType) return TRUE;
            SYSTEMTIME now{};
            double today = 0;
            ScheduleGetNow(&now, &today);
            ApplyScheduleKind(s, kind, now);
            ShowDetail();
            return TRUE;
        }
        if (id == IDC_SCHED_MONTH_KIND && HIWORD(wParam) == CBN_SELCHANGE) {
            // The box already shows the new kind while m_month still remembers the old one.
            // Passing the new one to Select makes it refill the day list and adjust a day that no
            // longer fits.
            int kind = 0, day = 0;
            m_month.Read(nullptr, &kind, &day);
            m_month.Select(-1, kind, day);
            return TRUE;
        }
        break;
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageSchedule::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header && header->idFrom == IDC_SCHED_DATE && header->code == DTN_DATETIMECHANGE) {
        SYSTEMTIME st{};
        // Only a valid date is taken over. The slider is then rebuilt, because its limits depend
        // on the date.
        if (::SendMessageW(GetDlgItem(IDC_SCHED_DATE), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st)) == GDT_VALID) {
            tagSYNC_SCHEDULE& s = TaskSheet().working.Schedule;
            s.Once.wYear = st.wYear;
            s.Once.wMonth = static_cast<uint8_t>(st.wMonth - 1);
            s.Once.wDay = static_cast<uint8_t>(st.wDay);
            ShowOnceRange();
        }
        return TRUE;
    }
    return CMyPropertyPage::OnNotify(wParam, lParam, result);
}

BOOL CPropertyPageSchedule::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_CTLCOLORSTATIC) {
        const HWND control = reinterpret_cast<HWND>(lParam);
        const int id = ::GetDlgCtrlID(control);
        COLORREF colour = 0;
        bool ours = true;
        if (id == IDC_SCHED_DEVICE_TEXT)
            colour = m_deviceHint ? RGB(0, 164, 0) : RGB(255, 0, 0);
        else if (id == IDC_SCHED_SERVICE_TEXT)
            colour = GetSysColor(m_serviceAllowed ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        else if (id == IDC_SCHED_REALTIME_TEXT)
            colour = GetSysColor(m_realtimeAllowed ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        else
            ours = false;
        if (ours) {
            // The base class goes first so that it can fill in result, the background brush. The
            // text colour and transparent mode set afterwards are then the ones in effect.
            CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
            const HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, colour);
            ::SetBkMode(dc, TRANSPARENT);
            return TRUE;
        }
    } else if (message == WM_DESTROY) {
        // The tooltip outlives the page, so its tools are removed while the labels they refer to
        // still exist.
        if (ScheduleToolTip().GetSafeHwnd())
            for (int id : {IDC_SCHED_SERVICE_TEXT, IDC_SCHED_DEVICE_TEXT, IDC_SCHED_REALTIME_TEXT})
                ScheduleToolTip().RemoveTool(GetDlgItem(id), 0);
        DetachBitmapLabels(m_hWnd);
        if (m_range.m_hWnd) ::DestroyWindow(m_range.m_hWnd);
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
