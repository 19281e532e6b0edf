#include "settingsui/PropertyPageMisc.h"

#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "shell/ShellState.h"
#include "tasks/ServiceDataFolder.h"
#include "13-settingsui.h"

namespace {

constexpr int kMiscPeriodEdit[3] = {IDC_MISC_CYCLE, IDC_MISC_IDLE, IDC_MISC_MAIL};
constexpr int kMiscPeriodUnit[3] = {IDC_MISC_CYCLE_UNIT, IDC_MISC_IDLE_UNIT, IDC_MISC_MAIL_UNIT};
constexpr int kMiscRealTimeIds[] = {IDC_MISC_REALTIME_GROUP, IDC_MISC_FULL_AT_BEGIN, IDC_MISC_CYCLE_ON, IDC_MISC_CYCLE,
                                    IDC_MISC_CYCLE_UNIT, IDC_MISC_IDLE_ON, IDC_MISC_IDLE, IDC_MISC_IDLE_UNIT,
                                    IDC_MISC_IGNORE_SUB, IDC_MISC_DETAILED_LOG, IDC_MISC_MAIL_LABEL, IDC_MISC_MAIL,
                                    IDC_MISC_MAIL_UNIT};

int MiscSelection(HWND page, int id)
{
    const LRESULT i = ::SendMessageW(::GetDlgItem(page, id), CB_GETCURSEL, 0, 0);
    return i < 0 ? 0 : static_cast<int>(i);
}

}   // namespace

CPropertyPageMisc::CPropertyPageMisc() : CMyPropertyPage(IDD_PAGE_MISC) {}

BOOL CPropertyPageMisc::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    for (int i = 0; i < 3; ++i) {
        ::SendMessageW(GetDlgItem(kMiscPeriodEdit[i]), EM_LIMITTEXT, 6, 0);
        const HWND unit = GetDlgItem(kMiscPeriodUnit[i]);
        for (UINT id = IDS_UNIT_DAYS + 3; id >= IDS_UNIT_DAYS; --id) {
            WCHAR text[64] = {};
            AfxLoadString(id, text, 64);
            ::SendMessageW(unit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        }
    }
    // The engine writes the detailed real-time log beside the project, or
    // into the service's log.
    const tagSYNC_ITEM& w = TaskSheet().working;
    std::u16string path;
    if (w.bServiceTask) {
        path = GetServiceLogPath();
    } else {
        WCHAR project[260] = {};
        SafeCopyW(project, ShellState().szProjectFile.c_str(), 260);
        std::u16string ext = u".Sync" + PageNumberText(w.General.dwTaskID) + u".txt";
        ReplaceExtension(project, 260, ext.c_str());
        path = project;
    }
    std::u16string caption = ItemText(IDC_MISC_DETAILED_LOG, 127);
    if (const size_t at = caption.find(u"%s"); at != std::u16string::npos) caption.replace(at, 2, path);
    if (caption.size() > 387) caption.resize(387);
    SetItemText(IDC_MISC_DETAILED_LOG, caption);
    const HWND compare = GetDlgItem(IDC_MISC_COMPARE);
    ::SendMessageW(compare, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u">="));
    ::SendMessageW(compare, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"<"));
    return TRUE;
}

void CPropertyPageMisc::ShowForm(const tagMISC_FORM& f)
{
    ShowItem(IDC_MISC_PERFORMANCE, f.metaShown);
    ShowItem(IDC_MISC_META, f.metaShown);
    SetChecked(IDC_MISC_META, f.createMeta);
    if (f.realtimeShown) {
        SetChecked(IDC_MISC_FULL_AT_BEGIN, f.fullAtBegin);
        SetChecked(IDC_MISC_CYCLE_ON, f.cycleOn);
        SetChecked(IDC_MISC_IDLE_ON, f.idleOn);
        SetChecked(IDC_MISC_IGNORE_SUB, f.ignoreSub);
        SetChecked(IDC_MISC_DETAILED_LOG, f.detailedLog);
        for (int i = 0; i < 3; ++i) {
            SetItemText(kMiscPeriodEdit[i], f.periods[i].text);
            ::SendMessageW(GetDlgItem(kMiscPeriodUnit[i]), CB_SETCURSEL, static_cast<WPARAM>(f.periods[i].unit), 0);
        }
    }
    for (int id : kMiscRealTimeIds) ShowItem(id, f.realtimeShown);
    SetChecked(IDC_MISC_THRESHOLD, f.threshold);
    ::SendMessageW(GetDlgItem(IDC_MISC_COMPARE), CB_SETCURSEL, static_cast<WPARAM>(f.compare), 0);
    SetItemText(IDC_MISC_PERCENT, f.percent);
    EnableItem(IDC_MISC_COMPARE, f.percentEnabled);
    EnableItem(IDC_MISC_PERCENT, f.percentEnabled);
}

tagMISC_FORM CPropertyPageMisc::ReadForm() const
{
    tagMISC_FORM f;
    f.createMeta = Checked(IDC_MISC_META);
    f.fullAtBegin = Checked(IDC_MISC_FULL_AT_BEGIN);
    f.cycleOn = Checked(IDC_MISC_CYCLE_ON);
    f.idleOn = Checked(IDC_MISC_IDLE_ON);
    f.ignoreSub = Checked(IDC_MISC_IGNORE_SUB);
    f.detailedLog = Checked(IDC_MISC_DETAILED_LOG);
    for (int i = 0; i < 3; ++i) {
        f.periods[i].text = ItemText(kMiscPeriodEdit[i], 16);
        f.periods[i].unit = MiscSelection(m_hWnd, kMiscPeriodUnit[i]);
    }
    f.threshold = Checked(IDC_MISC_THRESHOLD);
    f.compare = MiscSelection(m_hWnd, IDC_MISC_COMPARE);
    f.percent = ItemText(IDC_MISC_PERCENT, 16);
    return f;
}

BOOL CPropertyPageMisc::OnSetActive()
{
    if (InWizard()) PostWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    ShowForm(LoadMiscSection(TaskSheet().working));
    return CMyPropertyPage::OnSetActive();
}

bool CPropertyPageMisc::Save()
{
    tagMISC_FORM f = ReadForm();
    int failed = -1;
    if (SaveMiscSection(TaskSheet().working, f, &failed)) return true;
    if (failed >= 0 && failed < 3) {
        // The bound shown in the period's edit and unit.
        SetItemText(kMiscPeriodEdit[failed], f.periods[failed].text);
        ::SendMessageW(GetDlgItem(kMiscPeriodUnit[failed]), CB_SETCURSEL, static_cast<WPARAM>(f.periods[failed].unit), 0);
        FocusEdit(kMiscPeriodEdit[failed]);
    }
    return false;
}

BOOL CPropertyPageMisc::OnKillActive() { return LeaveWithSave(Save()); }

BOOL CPropertyPageMisc::OnWizardFinish() { return FinishWithSave(Save(), kFinishIndexNone); }

BOOL CPropertyPageMisc::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_MISC_THRESHOLD && HIWORD(wParam) == BN_CLICKED) {
        tagMISC_FORM f = ReadForm();
        ToggleMiscThreshold(f, f.threshold);
        SetItemText(IDC_MISC_PERCENT, f.percent);
        EnableItem(IDC_MISC_COMPARE, f.percentEnabled);
        EnableItem(IDC_MISC_PERCENT, f.percentEnabled);
        return TRUE;
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}
