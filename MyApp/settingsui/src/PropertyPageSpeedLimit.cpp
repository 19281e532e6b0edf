#include "settingsui/PropertyPageSpeedLimit.h"

#include "platform/winuser.h"
#include "settingsui/SpeedPageRules.h"
#include "uikit/BitmapLabel.h"
#include "13-settingsui.h"

CPropertyPageSpeedLimit::CPropertyPageSpeedLimit() : CMyPropertyPage(IDD_PAGE_SPEED_LIMIT) {}

BOOL CPropertyPageSpeedLimit::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    // The table takes the place and id of the template's static.
    HWND placeholder = ::GetDlgItem(m_hWnd, IDC_SPEED_TABLE);
    const RECT r = ChildRectInParent(placeholder);
    ::DestroyWindow(placeholder);
    m_table.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, r, m_hWnd, IDC_SPEED_TABLE);
    AttachBitmapLabel(::GetDlgItem(m_hWnd, IDC_SPEED_ON), 4, 1);
    return TRUE;
}

void CPropertyPageSpeedLimit::EnableLimits(bool on)
{
    EnableItem(IDC_SPEED_UPLOAD, on);
    EnableItem(IDC_SPEED_DOWNLOAD, on);
    m_table.EnableControl(on ? TRUE : FALSE);
}

BOOL CPropertyPageSpeedLimit::OnSetActive()
{
    const tagSPEED_FORM f = LoadSpeedSection(TaskSheet().working);
    m_loading = true;
    SetChecked(IDC_SPEED_ON, f.limit);
    m_table.SetData(TaskSheet().working.BandwidthLimit);
    SetItemText(IDC_SPEED_DOWNLOAD, f.download);
    SetItemText(IDC_SPEED_UPLOAD, f.upload);
    m_loading = false;
    EnableLimits(f.enabled);
    if (InWizard()) PostWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return CMyPropertyPage::OnSetActive();
}

bool CPropertyPageSpeedLimit::Save()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    tagSPEED_FORM f;
    f.limit = Checked(IDC_SPEED_ON);
    f.upload = ItemText(IDC_SPEED_UPLOAD, 16);
    f.download = ItemText(IDC_SPEED_DOWNLOAD, 16);
    m_table.GetData(&w.BandwidthLimit);
    int focus = SPEED_OK;
    if (SaveSpeedSection(w, f, &focus)) return true;
    const int id = focus == SPEED_DOWNLOAD ? IDC_SPEED_DOWNLOAD : IDC_SPEED_UPLOAD;
    SetItemText(id, focus == SPEED_DOWNLOAD ? f.download : f.upload);
    FocusEdit(id);
    return false;
}

BOOL CPropertyPageSpeedLimit::OnKillActive() { return LeaveWithSave(Save()); }

BOOL CPropertyPageSpeedLimit::OnWizardFinish() { return FinishWithSave(Save(), kFinishIndexSpeedLimit); }

BOOL CPropertyPageSpeedLimit::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == IDC_SPEED_ON && code == BN_CLICKED) {
        tagSPEED_FORM f;
        f.upload = ItemText(IDC_SPEED_UPLOAD, 16);
        f.download = ItemText(IDC_SPEED_DOWNLOAD, 16);
        const bool on = Checked(IDC_SPEED_ON);
        SwitchSpeedLimit(TaskSheet().working, f, on);
        if (on) {
            m_loading = true;
            SetItemText(IDC_SPEED_UPLOAD, f.upload);
            SetItemText(IDC_SPEED_DOWNLOAD, f.download);
            m_loading = false;
            m_table.Current().lMaxKbLimit0 = PageSignedNumber(f.upload);
            m_table.Current().lMaxKbLimit1 = PageSignedNumber(f.download);
            ::InvalidateRect(m_table.m_hWnd, nullptr, TRUE);
        }
        EnableLimits(on);
    } else if ((id == IDC_SPEED_UPLOAD || id == IDC_SPEED_DOWNLOAD) && code == EN_CHANGE && !m_loading) {
        std::u16string text = ItemText(id, 16);
        const std::u16string typed = text;
        const int32_t value = TypedSpeedLimit(text);
        if (text != typed) {
            m_loading = true;
            SetItemText(id, text);
            m_loading = false;
        }
        (id == IDC_SPEED_UPLOAD ? m_table.Current().lMaxKbLimit0 : m_table.Current().lMaxKbLimit1) = value;
        ::InvalidateRect(m_table.m_hWnd, nullptr, TRUE);
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageSpeedLimit::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DESTROY) {
        DetachBitmapLabels(m_hWnd);
        if (m_table.m_hWnd) ::DestroyWindow(m_table.m_hWnd);
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
