/*
 * Edits the settings of an encrypt or decrypt task: source, target, hint and password, plus the
 * direction and encryption options in crypt mode. OnInitDialog fills the controls from the sheet's
 * working item and the caller's item string, and Save checks the controls and writes them back to
 * the same two places. Leaving the page and finishing the wizard both run Save first and pass its
 * result on. The browse buttons change only the edit text, which reaches the task at the next
 * successful Save.
 */
#include "decrypt/PropertyPageShellEncryption.h"

#include <string.h>

#include "16-decrypt.h"
#include "desktop/UiServices.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "tasks/TaskOptionRules.h"
#include "uikit/DialogHelpers.h"

namespace {

// explicit_bzero is used because a plain memset on a string about to be destroyed may be optimized
// away. The string keeps its length and holds zeros afterwards.
void DecryptPageWipe(std::u16string& s) { explicit_bzero(s.data(), s.size() * sizeof(char16_t)); }

}   // namespace

// The page keeps the items pointer and both reads and writes through it, so the string must
// outlive the page.
CPropertyPageShellEncryption::CPropertyPageShellEncryption(bool crypt, std::u16string* items)
    : CMyPropertyPage(crypt ? IDD_DECRYPT_CRYPT_PAGE : IDD_DECRYPT_PAGE, crypt ? IDS_DECRYPT_CRYPT_CAPTION : 0),
      m_crypt(crypt), m_items(items)
{
}

BOOL CPropertyPageShellEncryption::OnInitDialog()
{
    CMyPropertyPage::OnInitDialog();
    // Each limit is one less than the size Save uses for that field, which leaves room for the
    // terminator: 63 for 64, 519 for 520.
    SendDlgItemMessageW(m_hWnd, IDC_DECRYPT_HINT, EM_LIMITTEXT, 63, 0);
    SendDlgItemMessageW(m_hWnd, IDC_DECRYPT_PASSWORD, EM_LIMITTEXT, 63, 0);
    SendDlgItemMessageW(m_hWnd, IDC_DECRYPT_CONFIRM, EM_LIMITTEXT, 63, 0);
    SendDlgItemMessageW(m_hWnd, IDC_DECRYPT_NO_COMPRESS, EM_LIMITTEXT, 519, 0);
    const tagSYNC_ITEM& w = TaskSheet().working;
    const tagSYNC_ENCRYPTION& e = w.Encryption;
    SetItemText(IDC_DECRYPT_SOURCE, *m_items);
    SetItemText(IDC_DECRYPT_TARGET, w.General.Side2.szFolder);
    SetItemText(IDC_DECRYPT_HINT, e.szCryptDes);
    // A remembered password, or the one typed before going back to the wizard.
    if (e.szCryptPassword[0]) {
        SetItemText(IDC_DECRYPT_PASSWORD, e.szCryptPassword);
        SetItemText(IDC_DECRYPT_CONFIRM, e.szCryptPassword);
    }
    if (m_crypt) {
        // Any stored value other than DECRYPT_IN_PLACE selects the encrypt button.
        CheckRadioButton(m_hWnd, IDC_DECRYPT_ENCRYPT, IDC_DECRYPT_DECRYPT,
                         e.dwEncryptOpt == DECRYPT_IN_PLACE ? IDC_DECRYPT_DECRYPT : IDC_DECRYPT_ENCRYPT);
        SetChecked(IDC_DECRYPT_NAMES, (e.bEncryptName & 1) != 0);
        SetChecked(IDC_DECRYPT_REMEMBER, e.bRememberPassword != 0);
        SetItemText(IDC_DECRYPT_NO_COMPRESS, e.szNoCompressTypes);
    }
    return TRUE;
}

BOOL CPropertyPageShellEncryption::OnSetActive()
{
    PostWizardButtons(PSWIZB_NEXT | PSWIZB_FINISH);
    return CMyPropertyPage::OnSetActive();
}

bool CPropertyPageShellEncryption::Save()
{
    tagSYNC_ITEM& w = TaskSheet().working;
    tagSYNC_ENCRYPTION& e = w.Encryption;
    HWND owner = ::GetParent(m_hWnd);
    const std::u16string source = ItemText(IDC_DECRYPT_SOURCE, 32768);
    if (source.empty()) {
        ResMessageBoxEx(owner, 0, MB_OK | MB_ICONWARNING, IDS_DECRYPT_NO_SOURCE);
        FocusEdit(IDC_DECRYPT_SOURCE);
        return false;
    }
    // The base folder (before the first ';') must be there.
    const std::u16string base = source.substr(0, source.find(u';'));
    // For "/d/x/;a.txt;" only "/d/x/" is tested. Without a ';' find gives npos and the whole text
    // is the base.
    if (PathKind(base.c_str()) != 2) {
        ResMessageBoxEx(owner, 0, MB_OK | MB_ICONWARNING, IDS_DECRYPT_SOURCE_MISSING, base.c_str());
        FocusEdit(IDC_DECRYPT_SOURCE);
        return false;
    }
    const std::u16string target = ItemText(IDC_DECRYPT_TARGET, kSideFolderSize);
    // An empty target is accepted. Otherwise it must start with '/', and a length of
    // kSideFolderSize - 1 is already refused.
    if (!target.empty() && (target[0] != u'/' || target.size() >= kSideFolderSize - 1)) {
        ResMessageBoxEx(owner, 0, MB_OK | MB_ICONWARNING, IDS_DECRYPT_BAD_TARGET, target.c_str());
        FocusEdit(IDC_DECRYPT_TARGET);
        return false;
    }
    std::u16string password = ItemText(IDC_DECRYPT_PASSWORD, 64), confirm = ItemText(IDC_DECRYPT_CONFIRM, 64);
    const bool encrypt = m_crypt && Checked(IDC_DECRYPT_ENCRYPT);
    // From here a failure sets ok instead of returning, so that both password copies are wiped at
    // the end on every outcome.
    bool ok = true;
    if (password.empty()) {
        ResMessageBoxEx(owner, 0, MB_OK | MB_ICONWARNING, IDS_DECRYPT_NO_PASSWORD);
        FocusEdit(IDC_DECRYPT_PASSWORD);
        ok = false;
    } else if (encrypt && password != confirm) {
        ResMessageBoxEx(owner, 0, MB_OK | MB_ICONWARNING, IDS_DECRYPT_CONFIRM_DIFFERS);
        FocusEdit(IDC_DECRYPT_CONFIRM);
        ok = false;
    }
    // Nothing is stored until every check has passed, so a refused page leaves the task and the
    // item string as they were.
    if (ok) {
        *m_items = source;
        SafeCopyW(w.General.Side2.szFolder, target.c_str(), kSideFolderSize);
        SafeCopyW(e.szCryptDes, ItemText(IDC_DECRYPT_HINT, 64).c_str(), 64);
        // The whole array is cleared first, so a shorter new password leaves no tail of a longer
        // old one behind its terminator.
        explicit_bzero(e.szCryptPassword, sizeof e.szCryptPassword);
        SafeCopyW(e.szCryptPassword, password.c_str(), 64);
        if (m_crypt) {
            e.dwEncryptOpt = encrypt ? ENCRYPT_IN_PLACE : DECRYPT_IN_PLACE;
            // Ticking sets bit 0 and keeps the other bits, while unticking clears them all: 4
            // becomes 5 or 0.
            e.bEncryptName = Checked(IDC_DECRYPT_NAMES) ? (e.bEncryptName | 1) : 0;
            e.bRememberPassword = Checked(IDC_DECRYPT_REMEMBER) ? 1 : 0;
            SafeCopyW(e.szNoCompressTypes, ItemText(IDC_DECRYPT_NO_COMPRESS, 520).c_str(), 520);
        }
    }
    DecryptPageWipe(password);
    DecryptPageWipe(confirm);
    return ok;
}

BOOL CPropertyPageShellEncryption::OnKillActive() { return LeaveWithSave(Save()); }

BOOL CPropertyPageShellEncryption::OnWizardFinish() { return FinishWithSave(Save(), kFinishIndexEncryption); }

BOOL CPropertyPageShellEncryption::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED && (id == IDC_DECRYPT_SOURCE_BROWSE || id == IDC_DECRYPT_TARGET_BROWSE)) {
        const int edit = id == IDC_DECRYPT_SOURCE_BROWSE ? IDC_DECRYPT_SOURCE : IDC_DECRYPT_TARGET;
        WCHAR path[kSideFolderSize] = {};
        const std::u16string now = ItemText(edit, kSideFolderSize);
        // Browsing starts at the base folder, without the names after the first ';'.
        SafeCopyW(path, now.substr(0, now.find(u';')).c_str(), kSideFolderSize);
        WCHAR title[128] = {};
        ::GetWindowTextW(GetDlgItem(id == IDC_DECRYPT_SOURCE_BROWSE ? IDC_DECRYPT_SOURCE_LABEL : IDC_DECRYPT_TARGET_LABEL),
                         title, 128);
        // A chosen folder replaces the whole text, so names listed after a ';' go too. If the call
        // returns false, the edit stays as it was.
        if (ShellBrowseForFolder(m_hWnd, path, title)) SetItemText(edit, path);
        return TRUE;
    }
    return CMyPropertyPage::OnCommand(wParam, lParam);
}
