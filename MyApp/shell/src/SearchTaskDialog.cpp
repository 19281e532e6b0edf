#include "shell/SearchTaskDialog.h"

#include <algorithm>

#include "platform/afxcmn.h"
#include "platform/commctrl.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/ProjectDoc.h"
#include "shell/ShellState.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "12-shell.h"

namespace {

// Lower case; for folders also '\' as '/'.
std::u16string SearchForm(const WCHAR* text, bool folder)
{
    std::u16string out;
    for (const WCHAR* p = text; p && *p; ++p) out.push_back(folder && *p == u'\\' ? u'/' : WcsToLowerChar(*p));
    return out;
}

bool SideMatches(const tagSYNC_SIDE& side, const std::u16string& text, long kind)
{
    if (kind != -1 && side.dwFileSys != static_cast<DWORD>(kind)) return false;
    if (text.empty()) return true;
    return SearchForm(side.szFolder, true).find(text) != std::u16string::npos ||
           SearchForm(side.szDevice, false).find(text) != std::u16string::npos;
}

}   // namespace

std::vector<tagSYNC_ITEM*> SearchTasks(const std::u16string& typed, long kind)
{
    std::vector<tagSYNC_ITEM*> found;
    size_t start = 0;
    while (start < typed.size() && (typed[start] == u' ' || typed[start] == u'\t')) ++start;
    const std::u16string text = SearchForm(typed.c_str() + start, true);
    if (text.empty() && kind == -1) return found;
    for (const CSyncGroup* g : ShellTasks().groups) {
        if (g->type == GROUP_LIST || g->type == GROUP_SEARCH) continue;
        for (tagSYNC_ITEM* t : g->tasks) {
            const bool byName = !text.empty() && SearchForm(t->General.szTaskName, false).find(text) != std::u16string::npos;
            const bool bySide = SideMatches(t->General.Side1, text, kind) || SideMatches(t->General.Side2, text, kind);
            if ((byName || bySide) && std::find(found.begin(), found.end(), t) == found.end()) found.push_back(t);
        }
    }
    return found;
}

CDlgSearchTask::CDlgSearchTask(HWND parent) : CDialog(IDD_SEARCH_TASK, parent) {}

BOOL CDlgSearchTask::OnInitDialog()
{
    CDialog::OnInitDialog();
    const HWND kinds = GetDlgItem(IDC_SEARCH_KIND);
    int at = static_cast<int>(::SendMessageW(kinds, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"")));
    ::SendMessageW(kinds, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(-1));
    for (int i = 0; i < GetFileSysTypeCount(); ++i) {
        const tagSIDE_KIND_ROW* row = GetFileSysTypeRow(i);
        if (!row) continue;
        at = static_cast<int>(::SendMessageW(kinds, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row->displayName)));
        ::SendMessageW(kinds, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(row->code));
    }
    ::SendMessageW(kinds, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageW(m_hWnd, IDC_SEARCH_TEXT, EM_LIMITTEXT, 260, 0);
    CenterWindow();
    // The text first, once the dialog shows.
    ::PostMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SEARCH_TEXT)), TRUE);
    return FALSE;
}

void CDlgSearchTask::Find()
{
    const HWND kinds = GetDlgItem(IDC_SEARCH_KIND);
    const LRESULT sel = ::SendMessageW(kinds, CB_GETCURSEL, 0, 0);
    const long kind = sel < 0 ? -1 : static_cast<long>(::SendMessageW(kinds, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
    WCHAR text[261] = {};
    GetDlgItemTextW(m_hWnd, IDC_SEARCH_TEXT, text, 261);
    SetDlgItemTextW(m_hWnd, IDC_SEARCH_STATUS, ShellString(IDS_SEARCHING_TASKS).c_str());
    m_found = SearchTasks(text, kind);
    SetDlgItemTextW(m_hWnd, IDC_SEARCH_STATUS,
                    WcsFormat(ShellString(IDS_FOUND_TASKS).c_str(), static_cast<int>(m_found.size())).c_str());
}

BOOL CDlgSearchTask::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_SEARCH_FIND && HIWORD(wParam) == BN_CLICKED) {
        Find();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CDlgSearchTask::OnOK()
{
    if (m_found.empty()) Find();
    EndDialog(m_hWnd, IDOK);
}
