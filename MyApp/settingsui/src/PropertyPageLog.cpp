#include "settingsui/PropertyPageLog.h"

#include "platform/resources.h"
#include "platform/time.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "settingsui/OptionPageRules.h"
#include "settingsui/OptionsSheet.h"
#include "tasks/MailServer.h"
#include "uikit/DialogHelpers.h"
#include "13-settingsui.h"

namespace {

std::u16string LogPagePreview(const std::u16string& stored)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return PreviewLogFileName(stored, now);
}

}   // namespace

CPropertyPageLog::CPropertyPageLog() : CMyPropertyPage(IDD_PAGE_LOG) {}

BOOL CPropertyPageLog::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    const int browse = IDC_LOG_BROWSE;
    PlainBrowseButtons(&browse, 1);
    SendDlgItemMessageW(m_hWnd, IDC_LOG_SUBJECT, EM_LIMITTEXT, 127, 0);
    SendDlgItemMessageW(m_hWnd, IDC_LOG_ADDRESS, EM_LIMITTEXT, 255, 0);
    SendDlgItemMessageW(m_hWnd, IDC_LOG_MAIL_CONDITION, CB_RESETCONTENT, 0, 0);
    const UINT conditions[3] = {IDS_LOG_MAIL_FAILED, IDS_LOG_MAIL_CHANGED, IDS_LOG_MAIL_ALWAYS};
    for (int i = 0; i < 3; ++i) {
        WCHAR text[160] = {};
        AfxLoadString(conditions[i], text, 160);
        const LRESULT at = SendDlgItemMessageW(m_hWnd, IDC_LOG_MAIL_CONDITION, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        SendDlgItemMessageW(m_hWnd, IDC_LOG_MAIL_CONDITION, CB_SETITEMDATA, static_cast<WPARAM>(at), i);
    }
    DragAcceptFiles(m_hWnd, TRUE);
    return TRUE;
}

BOOL CPropertyPageLog::OnSetActive()
{
    if (InWizard()) PostWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    Load();
    return CMyPropertyPage::OnSetActive();
}

void CPropertyPageLog::EnableMail(bool on)
{
    for (int id : {IDC_LOG_MAIL_CONDITION, IDC_LOG_SUBJECT, IDC_LOG_ADDRESS, IDC_LOG_NO_ATTACH}) EnableItem(id, on);
}

void CPropertyPageLog::Load()
{
    const tagSYNC_LOG& l = TaskSheet().working.Log;
    SetChecked(IDC_LOG_RECORD, l.bLog != 0);
    SetItemText(IDC_LOG_DAYS, PageNumberText(l.iMaxLogDays));
    EnableItem(IDC_LOG_DAYS, l.bLog != 0);
    SetChecked(IDC_LOG_EXPORT, l.bSaveLogFile != 0);
    ++m_updating;
    SetItemText(IDC_LOG_FILE, LogPagePreview(l.szLogFile));
    --m_updating;
    SetItemText(IDC_LOG_FILE_DAYS, PageNumberText(l.iMaxPreservingDays));
    for (int id : {IDC_LOG_FILE, IDC_LOG_BROWSE, IDC_LOG_FILE_DAYS}) EnableItem(id, l.bSaveLogFile != 0);
    SetChecked(IDC_LOG_MAIL, l.bSendMail != 0);
    SendDlgItemMessageW(m_hWnd, IDC_LOG_MAIL_CONDITION, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    for (int i = 0; i < 3; ++i)
        if (SendDlgItemMessageW(m_hWnd, IDC_LOG_MAIL_CONDITION, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) ==
            static_cast<LRESULT>(l.iMailLogCondition))
            SendDlgItemMessageW(m_hWnd, IDC_LOG_MAIL_CONDITION, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    SetChecked(IDC_LOG_ONLY_FAILED, l.bOnlyExportFailedItems != 0);
    SetItemText(IDC_LOG_SUBJECT, l.szSubject);
    SetItemText(IDC_LOG_ADDRESS, l.szAddress);
    SetChecked(IDC_LOG_NO_ATTACH, l.DonotAttachLog != 0);
    EnableMail(l.bSendMail != 0);
}

bool CPropertyPageLog::Save()
{
    tagSYNC_LOG& l = TaskSheet().working.Log;
    bool ok = true;
    l.bLog = Checked(IDC_LOG_RECORD) ? 1 : 0;
    const long long days = PageUnsignedNumber(ItemText(IDC_LOG_DAYS, 16));
    l.iMaxLogDays = l.bLog && days > 0 ? static_cast<int32_t>(std::min<long long>(days, 0x7FFFFFFF)) : 0;
    l.bSaveLogFile = Checked(IDC_LOG_EXPORT) ? 1 : 0;
    const std::u16string name = NormaliseLogFileName(ItemText(IDC_LOG_FILE, 291));
    // A name too long for the record is refused rather than cut.
    if (name.size() < std::size(l.szLogFile)) lstrcpynW(l.szLogFile, name.c_str(), static_cast<int>(std::size(l.szLogFile)));
    if ((l.bSaveLogFile && name.empty()) || name.size() >= std::size(l.szLogFile)) {
        FocusEdit(IDC_LOG_FILE);
        MessageBeep(MB_OK);
        ok = false;
    }
    BOOL numeric = FALSE;
    const int fileDays = static_cast<int>(GetDlgItemInt(m_hWnd, IDC_LOG_FILE_DAYS, &numeric, TRUE));
    l.iMaxPreservingDays = static_cast<uint32_t>(numeric ? fileDays : 0);
    l.bSendMail = Checked(IDC_LOG_MAIL) ? 1 : 0;
    const LRESULT sel = SendDlgItemMessageW(m_hWnd, IDC_LOG_MAIL_CONDITION, CB_GETCURSEL, 0, 0);
    l.iMailLogCondition = sel < 0 ? 0
                                  : static_cast<uint32_t>(SendDlgItemMessageW(m_hWnd, IDC_LOG_MAIL_CONDITION, CB_GETITEMDATA,
                                                                              static_cast<WPARAM>(sel), 0));
    l.bOnlyExportFailedItems = Checked(IDC_LOG_ONLY_FAILED) ? 1 : 0;
    lstrcpynW(l.szSubject, ItemText(IDC_LOG_SUBJECT, 128).c_str(), 128);
    lstrcpynW(l.szAddress, ItemText(IDC_LOG_ADDRESS, 256).c_str(), 256);
    if (ok && l.bSendMail && !l.szAddress[0]) {
        FocusEdit(IDC_LOG_ADDRESS);
        MessageBeep(MB_OK);
        ok = false;
    }
    l.DonotAttachLog = Checked(IDC_LOG_NO_ATTACH) ? 1 : 0;
    return ok;
}

BOOL CPropertyPageLog::OnKillActive() { return LeaveWithSave(Save()); }

BOOL CPropertyPageLog::OnWizardFinish() { return FinishWithSave(Save(), kFinishIndexLog); }

void CPropertyPageLog::OnFileEdited()
{
    if (m_updating) return;
    ++m_updating;
    const std::u16string text = ItemText(IDC_LOG_FILE, 291);
    const std::u16string shown = LogPagePreview(NormaliseLogFileName(text));
    if (WcsICmp(shown.c_str(), text.c_str()) != 0) {
        DWORD start = 0;
        SendDlgItemMessageW(m_hWnd, IDC_LOG_FILE, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
        SetItemText(IDC_LOG_FILE, shown);
        SendDlgItemMessageW(m_hWnd, IDC_LOG_FILE, EM_SETSEL, start, start);
    }
    --m_updating;
}

BOOL CPropertyPageLog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == IDC_LOG_FILE && code == EN_UPDATE) {
        OnFileEdited();
        return TRUE;
    }
    if (code != BN_CLICKED) return CMyPropertyPage::OnCommand(wParam, lParam);
    if (id == IDC_LOG_RECORD) {
        EnableItem(IDC_LOG_DAYS, Checked(id));
    } else if (id == IDC_LOG_EXPORT) {
        for (int c : {IDC_LOG_FILE, IDC_LOG_BROWSE, IDC_LOG_FILE_DAYS}) EnableItem(c, Checked(id));
    } else if (id == IDC_LOG_MAIL) {
        bool on = Checked(id);
        if (on && !MailServerSettings().szSmtpServer[0]) {
            ShowOptionsSheet(::GetParent(m_hWnd), kOptionsPageMail);
            if (!MailServerSettings().szSmtpServer[0]) {
                SetChecked(id, false);
                on = false;
            }
        }
        if (on) {
            SendDlgItemMessageW(m_hWnd, IDC_LOG_MAIL_CONDITION, CB_SETCURSEL, 0, 0);
            if (ItemText(IDC_LOG_SUBJECT, 128).empty()) {
                WCHAR format[64] = {};
                AfxLoadString(IDS_LOG_MAIL_SUBJECT, format, 64);
                std::u16string subject = format;
                const size_t at = subject.find(u"%s");
                if (at != std::u16string::npos) subject.replace(at, 2, u"Tarvenix 2026");
                SetItemText(IDC_LOG_SUBJECT, subject);
            }
        }
        EnableMail(on);
    } else if (id == IDC_LOG_BROWSE) {
        WCHAR file[MAX_PATH] = {};
        lstrcpynW(file, NormaliseLogFileName(ItemText(IDC_LOG_FILE, 291)).c_str(), MAX_PATH);
        if (ShowFileDialog(m_hWnd, file, MAX_PATH, nullptr, IDS_LOG_FILTER, 0, 0x2A80000, u"*.csv", TRUE)) {
            ++m_updating;
            SetItemText(IDC_LOG_FILE, LogPagePreview(NormaliseLogFileName(file)));
            --m_updating;
        }
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageLog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DROPFILES) {
        const int edits[1] = {IDC_LOG_FILE};
        // The dropped path as the page shows names.
        ++m_updating;
        const LRESULT taken = DropIntoPathEdit(reinterpret_cast<HDROP>(wParam), edits, 1);
        --m_updating;
        if (taken == 0) SetItemText(IDC_LOG_FILE, LogPagePreview(NormaliseLogFileName(ItemText(IDC_LOG_FILE, 291))));
        *result = taken;
        return TRUE;
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
