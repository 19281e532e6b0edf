#include "shell/TabNameDialog.h"

#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "tasks/TaskMngr.h"
#include "12-shell.h"

namespace {

constexpr int kTabNameChars = 31;

}   // namespace

UINT CheckTabName(const std::u16string& name, const std::u16string& oldName, int allowEmpty)
{
    if (name.empty() && !allowEmpty) return IDS_TAB_NAME_INVALID;
    if (name == oldName || name.empty()) return 0;
    for (const CSyncGroup* g : ShellTasks().groups) {
        if (g->type != GROUP_NAMED || WcsICmp(g->name, name.c_str()) != 0) continue;
        // Its own name in other letter case is no other tab's.
        if (WcsICmp(g->name, oldName.c_str()) == 0 && !oldName.empty()) continue;
        return IDS_TAB_NAME_USED;
    }
    return 0;
}

CDlgTabName::CDlgTabName(UINT templateId, HWND parent) : CDialog(templateId, parent) {}

BOOL CDlgTabName::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemTextW(m_hWnd, IDC_TAB_OLD_NAME, m_oldName.c_str());
    SendDlgItemMessageW(m_hWnd, IDC_TAB_NAME, EM_LIMITTEXT, kTabNameChars, 0);
    SetDlgItemTextW(m_hWnd, IDC_TAB_NAME, m_newName.c_str());
    CenterWindow();
    ::PostMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_TAB_NAME)), TRUE);
    return FALSE;
}

void CDlgTabName::OnOK()
{
    WCHAR text[kTabNameChars + 1] = {};
    GetDlgItemTextW(m_hWnd, IDC_TAB_NAME, text, kTabNameChars + 1);
    const std::u16string name = text;
    if (const UINT refused = CheckTabName(name, m_oldName, m_allowEmpty)) {
        const std::u16string message = refused == IDS_TAB_NAME_USED
                                           ? WcsFormat(ShellString(refused).c_str(), name.c_str())
                                           : ShellString(refused);
        MessageBoxW(m_hWnd, message.c_str(), ShellState().szCaption.c_str(), MB_OK | MB_ICONINFORMATION);
        ::SetFocus(GetDlgItem(IDC_TAB_NAME));
        return;
    }
    m_newName = name;
    EndDialog(m_hWnd, IDOK);
}
