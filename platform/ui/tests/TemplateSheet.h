// The program's own templates that the navigation tests walk: a sheet of
// the General, Filter and Copy pages with eleven stub pages behind, and
// the folder picker with its local page inside. The in-process test and
// the one under a window manager share them, so both expect one walk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "13-settingsui.h"
#include "14-browseui.h"
#include "15-views.h"
#include "UiTestIds.h"
#include "platform/codepage.h"
#include "platform/commctrl.h"
#include "platform/prsht.h"
#include "platform/resources.h"
#include "platform/winuser.h"

namespace uitest {

constexpr int kSheetStrip = 0x3020;   // the sheet's tab strip
constexpr int kSheetPages = 14;

// Tab from the General page's first control: its tab stops in template
// order, OK, Cancel, Apply, the strip and the page again.
inline const std::vector<int> kGeneralWalk = {IDC_GENERAL_BROWSE1,   IDC_GENERAL_ONE_WAY, IDC_GENERAL_BROWSE2,
                                              IDC_GENERAL_TASK_ID,   IDC_GENERAL_TASK_NAME, IDOK,
                                              IDCANCEL,              ID_APPLY_NOW,        kSheetStrip,
                                              IDC_GENERAL_BROWSE1};
// Shift+Tab from there: the other way round.
inline const std::vector<int> kGeneralWalkBack = {IDC_GENERAL_BROWSE1, kSheetStrip,         ID_APPLY_NOW,
                                                  IDCANCEL,            IDOK,                IDC_GENERAL_TASK_NAME,
                                                  IDC_GENERAL_TASK_ID, IDC_GENERAL_BROWSE2, IDC_GENERAL_ONE_WAY,
                                                  IDC_GENERAL_BROWSE1};
// The picker's kinds list, the local page's path box, Go and tree, the
// picker's buttons and the list again.
inline const std::vector<int> kPickerWalk = {IDC_BROWSE_KINDS, IDC_BROWSE_PATH, IDC_BROWSE_GO, IDC_BROWSE_TREE,
                                             IDC_BROWSE_NEW_FOLDER, IDHELP, IDOK, IDCANCEL, IDC_BROWSE_KINDS};
// Pages shown after Ctrl+Tab, Ctrl+PageDown, (PSM_SETCURSEL to the last,)
// Ctrl+Tab and Ctrl+Shift+Tab from the first page: turning wraps both ways.
inline const std::vector<int> kTurnedPages = {1, 2, 0, kSheetPages - 1};
inline const std::vector<int> kTurnActivations = {1, 2, kSheetPages - 1, 0, kSheetPages - 1};   // one each

// The program's resources as built from lang/, loaded once.
inline HMODULE ProgramModule()
{
    static const HMODULE module =
        LoadLibraryExW(WideFromUtf8(TVX_UI_PROGRAM_RES).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return module;
}

// The control with the focus: a combo box's edit line stands for its box.
inline int FocusId()
{
    HWND focus = GetFocus();
    WCHAR name[16]{};
    if (const HWND parent = GetParent(focus); parent && GetClassNameW(parent, name, 16) && std::u16string(name) == u"ComboBox")
        focus = parent;
    return GetDlgCtrlID(focus);
}
inline int CurrentPage(HWND sheet)
{
    const auto strip = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    return static_cast<int>(SendMessageW(strip, TCM_GETCURSEL, 0, 0));
}

// The sheet: PSN_SETACTIVE is counted by page; the first page's messages go
// to hook first (a test's steps run from there).
struct CTemplateSheet {
    std::vector<int> activated;
    std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM, bool&)> hook;

    INT_PTR Run()
    {
        s_sheet = this;
        static const char16_t* const titles[] = {u"One", u"Two", u"Three", u"Four", u"Five", u"Six",
                                                  u"Seven", u"Eight", u"Nine", u"Ten", u"Eleven"};
        PROPSHEETPAGEW pages[kSheetPages]{};
        const int made[3] = {IDD_PAGE_GENERAL, IDD_PAGE_FILTER, IDD_PAGE_COPY};
        for (int i = 0; i < kSheetPages; ++i) {
            PROPSHEETPAGEW& p = pages[i];
            p.dwSize = sizeof p;
            p.pfnDlgProc = PageProc;
            p.lParam = i;
            if (i < 3) {
                p.hInstance = ProgramModule();
                p.pszTemplate = MAKEINTRESOURCEW(made[i]);
            } else {
                p.pszTemplate = MAKEINTRESOURCEW(IDD_PAGE1);   // a stub of the test's module
                p.dwFlags = PSP_USETITLE;
                p.pszTitle = titles[i - 3];
            }
        }
        PROPSHEETHEADERW header{};
        header.dwSize = sizeof header;
        header.dwFlags = PSH_PROPSHEETPAGE;
        header.pszCaption = u"Task settings";
        header.nPages = kSheetPages;
        header.ppsp = pages;
        const INT_PTR r = PropertySheetW(&header);
        s_sheet = nullptr;
        return r;
    }

private:
    static INT_PTR PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG)
            SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
        const LONG_PTR number = GetWindowLongPtrW(page, GWLP_USERDATA);
        if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_SETACTIVE && s_sheet) {
            s_sheet->activated.push_back(static_cast<int>(number));
            SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        if (number == 0 && s_sheet && s_sheet->hook) {
            bool handled = false;
            const INT_PTR r = s_sheet->hook(page, message, wParam, lParam, handled);
            if (handled) return r;
        }
        return message == WM_INITDIALOG;
    }
    static inline CTemplateSheet* s_sheet = nullptr;
};

inline INT_PTR StubPageProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The picker's local page, made inside it right of the kinds list and next
// to the list in the Tab order.
inline HWND PlaceLocalPage(HWND picker)
{
    const HWND page = CreateDialogParamW(ProgramModule(), MAKEINTRESOURCEW(IDD_BROWSE_MY_COMPUTER), picker, StubPageProc, 0);
    if (!page) return nullptr;
    RECT at{134, 7, 0, 0};
    MapDialogRect(picker, &at);
    SetWindowPos(page, GetDlgItem(picker, IDC_BROWSE_KINDS), at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(page, SW_SHOWNA);
    return page;
}

} // namespace uitest
