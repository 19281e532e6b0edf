/*
 * Edits the encryption side, the password, the hint and the compression exceptions of the sheet's
 * working task. Activation loads a form and fills the controls, clicks on the mode radios or the
 * backup box pass a freshly read form through a rule function and redraw the visibility, and Save
 * hands the form to SaveEncryptionSection. Each form that carried passwords has its password and
 * confirmation text wiped once it is no longer needed. For a shell task the wizard ends on this
 * page instead of moving on.
 */
#include "settingsui/PropertyPageEncryption.h"

#include <string.h>

#include "platform/resources.h"
#include "platform/winuser.h"
#include "tasks/TaskOptionRules.h"
#include "uikit/CVykToolTip.h"
#include "13-settingsui.h"

namespace {

// A string as a caption shows it literally (no mnemonic).
std::u16string EncryptLoadText(UINT id)
{
    WCHAR text[260] = {};
    AfxLoadString(id, text, 260);
    std::u16string out;
    for (const WCHAR* p = text; *p; ++p) {
        out.push_back(*p);
        // A control treats a single & as a mnemonic prefix, so "A & B" is stored as "A && B" and
        // appears as "A & B".
        if (*p == u'&') out.push_back(u'&');
    }
    return out;
}

// These controls appear and vanish together under passwordShown. IDC_ENCRYPT_NAME is not among
// them because it follows its own flag.
constexpr int kEncryptPasswordControls[] = {
    IDC_ENCRYPT_HINT_LABEL, IDC_ENCRYPT_HINT, IDC_ENCRYPT_PASSWORD_LABEL, IDC_ENCRYPT_PASSWORD,
    IDC_ENCRYPT_REMEMBER, IDC_ENCRYPT_NOTE, IDC_ENCRYPT_CONFIRM_LABEL, IDC_ENCRYPT_CONFIRM,
    IDC_ENCRYPT_COMPRESSION, IDC_ENCRYPT_NO_COMPRESS_LABEL, IDC_ENCRYPT_NO_COMPRESS, IDC_ENCRYPT_BROWSE_TYPES,
};

}   // namespace

CPropertyPageEncryption::CPropertyPageEncryption() : CMyPropertyPage(IDD_PAGE_ENCRYPTION) {}

BOOL CPropertyPageEncryption::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    // The limits stop overlong typing at the control, before Read collects the text.
    SendDlgItemMessageW(m_hWnd, IDC_ENCRYPT_HINT, EM_LIMITTEXT, kCryptHintMax, 0);
    SendDlgItemMessageW(m_hWnd, IDC_ENCRYPT_PASSWORD, EM_LIMITTEXT, kCryptPasswordMax, 0);
    SendDlgItemMessageW(m_hWnd, IDC_ENCRYPT_CONFIRM, EM_LIMITTEXT, kCryptPasswordMax, 0);
    SendDlgItemMessageW(m_hWnd, IDC_ENCRYPT_NO_COMPRESS, EM_LIMITTEXT, kNoCompressTypesMax, 0);
    if (CVykToolTip* tip = GetSharedToolTip()) {
        tip->AddWindowTool(GetDlgItem(IDC_ENCRYPT_FOLDER1), IDS_TIP_ENCRYPT_FOLDER1);
        tip->AddWindowTool(GetDlgItem(IDC_ENCRYPT_FOLDER2), IDS_TIP_ENCRYPT_FOLDER2);
    }
    return TRUE;
}

// The two side radios say which side is stored encrypted for the
// direction: "Folder1  <what a copy to Folder2 does>  Folder2".
void CPropertyPageEncryption::DrawFaces()
{
    const int direction = TaskSheet().working.General.iDirection;
    const std::u16string f1 = EncryptLoadText(IDS_CRYPT_FOLDER1), f2 = EncryptLoadText(IDS_CRYPT_FOLDER2);
    const std::u16string enc = EncryptLoadText(IDS_CRYPT_COMPRESS_ENCRYPT), dec = EncryptLoadText(IDS_CRYPT_DECRYPT_DECOMPRESS);
    std::u16string one, two;   // radio 15320 (Folder1 encrypted), 15319 (Folder2 encrypted)
    // The arrow shows the copy direction and the word between says what happens on the way. For
    // direction 0 with Folder1 encrypted, a copy to Folder2 has to decrypt, so radio one gets dec
    // and radio two gets enc. Any value other than 0 or 1 is drawn as two-way, with both steps in
    // each caption.
    if (direction == 0) {
        one = f1 + u"   \u2192 " + dec + u" \u2192   " + f2;
        two = f1 + u"   \u2192 " + enc + u" \u2192   " + f2;
    } else if (direction == 1) {
        one = f1 + u"   \u2190 " + enc + u" \u2190   " + f2;
        two = f1 + u"   \u2190 " + dec + u" \u2190   " + f2;
    } else {
        one = f1 + u"   \u2192 " + dec + u" / \u2190 " + enc + u"   " + f2;
        two = f1 + u"   \u2192 " + enc + u" / \u2190 " + dec + u"   " + f2;
    }
    SetItemText(IDC_ENCRYPT_FOLDER1, one);
    SetItemText(IDC_ENCRYPT_FOLDER2, two);
}

// Draws modes, flags and visibility but no texts, nor the name and remember boxes. OnSetActive
// sets those itself, so a click that ends here does not disturb what the user has typed.
void CPropertyPageEncryption::Show(const tagENCRYPT_FORM& f)
{
    const int radio[3] = {IDC_ENCRYPT_NONE, IDC_ENCRYPT_FOLDER1, IDC_ENCRYPT_FOLDER2};
    // The Folder1 radio has a higher id than the Folder2 radio, so it closes the range and the
    // array maps modes to ids instead of adding an offset. f.mode must be 0 to 2, as it indexes
    // the array unchecked.
    CheckRadioButton(m_hWnd, IDC_ENCRYPT_NONE, IDC_ENCRYPT_FOLDER1, radio[f.mode]);
    ShowItem(IDC_ENCRYPT_AS_ZIP, f.asZipShown);
    SetChecked(IDC_ENCRYPT_AS_ZIP, f.asZip);
    ShowItem(IDC_ENCRYPT_BACKUP, f.encryptBackupShown);
    SetChecked(IDC_ENCRYPT_BACKUP, f.encryptBackup);
    for (int id : kEncryptPasswordControls) ShowItem(id, f.passwordShown);
    ShowItem(IDC_ENCRYPT_NAME, f.encryptNameShown);
}

tagENCRYPT_FORM CPropertyPageEncryption::Read() const
{
    tagENCRYPT_FORM f;
    // With neither folder radio checked the mode falls back to 0, the same as the "none" radio.
    f.mode = Checked(IDC_ENCRYPT_FOLDER2) ? 2 : Checked(IDC_ENCRYPT_FOLDER1) ? 1 : 0;
    f.asZip = Checked(IDC_ENCRYPT_AS_ZIP);
    f.encryptBackup = Checked(IDC_ENCRYPT_BACKUP);
    f.encryptName = Checked(IDC_ENCRYPT_NAME);
    f.remember = Checked(IDC_ENCRYPT_REMEMBER);
    f.hint = ItemText(IDC_ENCRYPT_HINT, 64);
    f.password = ItemText(IDC_ENCRYPT_PASSWORD, 64);
    f.confirm = ItemText(IDC_ENCRYPT_CONFIRM, 64);
    // The extra one on top of the limit set in OnInitDialog is room for the terminating null.
    f.noCompress = ItemText(IDC_ENCRYPT_NO_COMPRESS, kNoCompressTypesMax + 1);
    return f;
}

BOOL CPropertyPageEncryption::OnSetActive()
{
    const tagSYNC_ITEM& w = TaskSheet().working;
    DrawFaces();
    tagENCRYPT_FORM f = LoadEncryptionSection(w);
    Show(f);
    SetChecked(IDC_ENCRYPT_NAME, f.encryptName);
    SetItemText(IDC_ENCRYPT_HINT, f.hint);
    // Without remember the two password boxes are left as they are; the loaded texts are not
    // shown.
    if (f.remember) {
        SetItemText(IDC_ENCRYPT_PASSWORD, f.password);
        SetItemText(IDC_ENCRYPT_CONFIRM, f.confirm);
    }
    // The controls have their own copy by now. explicit_bzero is used because a plain memset on a
    // string about to die may be optimised away; its length is in bytes, two per character.
    explicit_bzero(f.password.data(), f.password.size() * sizeof(char16_t));
    explicit_bzero(f.confirm.data(), f.confirm.size() * sizeof(char16_t));
    SetChecked(IDC_ENCRYPT_REMEMBER, f.remember);
    SetItemText(IDC_ENCRYPT_NO_COMPRESS, f.noCompress);
    PostWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return CMyPropertyPage::OnSetActive();
}

bool CPropertyPageEncryption::Save()
{
    tagENCRYPT_FORM f = Read();
    const int saved = SaveEncryptionSection(TaskSheet().working, f);
    // The result is held in saved so that the wipe runs on success and failure alike. It
    // overwrites just the two strings, so f.focus is still valid for the failure path.
    explicit_bzero(f.password.data(), f.password.size() * sizeof(char16_t));
    explicit_bzero(f.confirm.data(), f.confirm.size() * sizeof(char16_t));
    if (saved) return true;
    FocusEdit(f.focus);
    return false;
}

BOOL CPropertyPageEncryption::OnKillActive() { return LeaveWithSave(Save()); }

LRESULT CPropertyPageEncryption::OnWizardNext()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    // Ordinary tasks go on to the next page through the base class. A shell task is saved and
    // completed here.
    if (!w.bShellTask) return CMyPropertyPage::OnWizardNext();
    if (!Save()) return -1;
    AdjustTaskOptions(&w, kFinishIndexEncryption, -1, true);
    // The flag is set before IDOK is posted, so it is in place when the sheet handles the command.
    // Posting lets this handler return first, and the -1 keeps the wizard from changing the page
    // meanwhile.
    TaskSheet().bFinished = true;
    ::PostMessageW(::GetParent(m_hWnd), WM_COMMAND, IDOK, 0);
    return -1;
}

BOOL CPropertyPageEncryption::OnWizardFinish() { return FinishWithSave(Save(), kFinishIndexEncryption); }

BOOL CPropertyPageEncryption::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED) {
        tagSYNC_ITEM& w = TaskSheet().working;
        // The form is read before the rule function runs, because that function works on the
        // current entries and Show then draws what it left in f.
        tagENCRYPT_FORM f = Read();
        bool show = true;
        if (id == IDC_ENCRYPT_NONE) EncryptionModeClicked(w, f, 0);
        else if (id == IDC_ENCRYPT_FOLDER1) EncryptionModeClicked(w, f, 1);
        else if (id == IDC_ENCRYPT_FOLDER2) EncryptionModeClicked(w, f, 2);
        else if (id == IDC_ENCRYPT_BACKUP) EncryptionBackupClicked(w, f);
        else show = false;
        // Show does not use the passwords, so they are wiped before it, and also when the click
        // was on some other button.
        explicit_bzero(f.password.data(), f.password.size() * sizeof(char16_t));
        explicit_bzero(f.confirm.data(), f.confirm.size() * sizeof(char16_t));
        if (show) Show(f);
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}

BOOL CPropertyPageEncryption::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The tooltip is shared with other windows, so the page takes its tools out again. During
    // WM_DESTROY the child windows still exist and GetDlgItem can find them.
    if (message == WM_DESTROY) {
        if (CVykToolTip* tip = GetSharedToolTip()) {
            if (HWND r = GetDlgItem(IDC_ENCRYPT_FOLDER1)) tip->RemoveTool(r, 0);
            if (HWND r = GetDlgItem(IDC_ENCRYPT_FOLDER2)) tip->RemoveTool(r, 0);
        }
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
