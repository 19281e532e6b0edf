// Property sheets and wizards of the desktop layer: pages are dialogs from
// templates shown one at a time inside the sheet, which sends them the
// PSN_* notifications (answers through DWLP_MSGRESULT). A sheet shows its
// pages under a tab strip (titled by PSP_USETITLE or the page's caption);
// a wizard changes pages with Back and Next; both with PSM_SETCURSEL.
// An open sheet takes pages (PSM_ADDPAGE, PSM_INSERTPAGE) and gives them
// up (PSM_REMOVEPAGE); pages that came that way are the sheet's to destroy.
#pragma once

#include "platform/commctrl.h"

struct CSheetPage;
using HPROPSHEETPAGE = CSheetPage*;

constexpr DWORD PSP_DEFAULT = 0x00000000;
constexpr DWORD PSP_DLGINDIRECT = 0x00000001;
constexpr DWORD PSP_USETITLE = 0x00000008;
// The texts of a wizard's header area, kept with the page (the sheet's
// wizards have no header area to show them in).
constexpr DWORD PSP_USEHEADERTITLE = 0x00001000;
constexpr DWORD PSP_USEHEADERSUBTITLE = 0x00002000;

struct PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCWSTR pszTemplate;
        const void* pResource;   // PSP_DLGINDIRECT
    };
    HICON hIcon;
    LPCWSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPCWSTR pszHeaderTitle;      // PSP_USEHEADERTITLE
    LPCWSTR pszHeaderSubTitle;   // PSP_USEHEADERSUBTITLE
};

constexpr DWORD PSH_DEFAULT = 0x00000000;
constexpr DWORD PSH_PROPSHEETPAGE = 0x00000008;
// A wizard whose Finish button is shown beside Next on every page.
constexpr DWORD PSH_WIZARDHASFINISH = 0x00000010;
constexpr DWORD PSH_WIZARD = 0x00000020;
constexpr DWORD PSH_USEPSTARTPAGE = 0x00000040;
constexpr DWORD PSH_NOAPPLYNOW = 0x00000080;
constexpr DWORD PSH_WIZARD97 = 0x01000000;

struct PROPSHEETHEADERW {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    HICON hIcon;
    LPCWSTR pszCaption;
    UINT nPages;
    UINT nStartPage;
    union {
        const PROPSHEETPAGEW* ppsp;   // PSH_PROPSHEETPAGE
        HPROPSHEETPAGE* phpage;
    };
};

struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;   // PSN_APPLY: TRUE when OK (or Finish) closes the sheet
};

constexpr UINT PSN_FIRST = 0U - 200U;
constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
constexpr UINT PSN_APPLY = PSN_FIRST - 2;
constexpr UINT PSN_RESET = PSN_FIRST - 3;
constexpr UINT PSN_HELP = PSN_FIRST - 5;
constexpr UINT PSN_WIZBACK = PSN_FIRST - 6;
constexpr UINT PSN_WIZNEXT = PSN_FIRST - 7;
constexpr UINT PSN_WIZFINISH = PSN_FIRST - 8;
constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;
constexpr LRESULT PSNRET_NOERROR = 0;
constexpr LRESULT PSNRET_INVALID = 1;
constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;

constexpr UINT PSM_SETCURSEL = WM_USER + 101;
// wParam the index, lParam the page (when not null it names the page).
constexpr UINT PSM_REMOVEPAGE = WM_USER + 102;
constexpr UINT PSM_ADDPAGE = WM_USER + 103;   // lParam the page; TRUE when added
constexpr UINT PSM_CHANGED = WM_USER + 104;
constexpr UINT PSM_UNCHANGED = WM_USER + 109;
constexpr UINT PSM_APPLY = WM_USER + 110;
constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;
constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
// wParam the index, or the page after which it goes; lParam the page. An
// index past the last page appends. TRUE when inserted.
constexpr UINT PSM_INSERTPAGE = WM_USER + 119;
constexpr UINT PSM_HWNDTOINDEX = WM_USER + 129;
constexpr UINT PSM_INDEXTOHWND = WM_USER + 130;

constexpr DWORD PSWIZB_BACK = 0x00000001;
constexpr DWORD PSWIZB_NEXT = 0x00000002;
constexpr DWORD PSWIZB_FINISH = 0x00000004;
constexpr DWORD PSWIZB_DISABLEDFINISH = 0x00000008;
constexpr int PSBTN_BACK = 0;
constexpr int PSBTN_NEXT = 1;
constexpr int PSBTN_FINISH = 2;
constexpr int PSBTN_OK = 3;
constexpr int PSBTN_APPLYNOW = 4;
constexpr int PSBTN_CANCEL = 5;

constexpr int ID_APPLY_NOW = 0x3021;
constexpr int ID_WIZBACK = 0x3023;
constexpr int ID_WIZNEXT = 0x3024;
constexpr int ID_WIZFINISH = 0x3025;

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Runs the sheet modally: 1 when OK or Finish closed it, 0 when cancelled,
// -1 when it could not be made. Each page's WM_INITDIALOG gets a pointer
// to its PROPSHEETPAGEW.
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header);
