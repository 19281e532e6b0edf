// The shared painter of the dialogs' own push buttons: a table of which
// icon a button shows by its control id, a painter through the visual
// styles and a classic one behind one entry point, the custom-draw
// handler, the state value a dialog keeps on a button (the window property
// "VYK_MyData", which picks a state picture) and the images of the 16 x 16
// icon strip (bitmap 200 of the program module).
#pragma once

#include "platform/commctrl.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"

// A row of the table: the strip cell (or, with SKIN_BITMAP, a bitmap
// resource drawn whole and centred), the flags and the visual-styles part
// (1, the push button, for every row). Rows without SKIN_TEXT or
// SKIN_BITMAP draw the icon alone, centred.
struct tagSKINNED_BUTTON {
    UINT ctrlId;
    int imageIndex;
    UINT flags;
    UINT themePart;
};
constexpr UINT SKIN_TEXT = 0x01;      // the icon left of the text
constexpr UINT SKIN_BY_DATA = 0x20;   // the cell number plus the state value
constexpr UINT SKIN_BITMAP = 0x40;
// The first row of the control id, null when it has none.
const tagSKINNED_BUTTON* FindSkinnedButton(UINT ctrlId);

// The visual-styles functions the themed painter draws with. The desktop
// layer has no visual-styles library: without a provider every button is
// painted by the classic painter.
struct tagUXTHEME_FUNCTIONS {
    BOOL (*IsAppThemed)();
    BOOL (*IsThemeActive)();
    HANDLE (*OpenThemeData)(HWND hwnd, LPCWSTR classList);
    HRESULT (*DrawThemeBackground)(HANDLE theme, HDC hdc, int part, int state, const RECT* rect, const RECT* clip);
    HRESULT (*GetThemeBackgroundContentRect)(HANDLE theme, HDC hdc, int part, int state, const RECT* bounds,
                                             RECT* content);
    HRESULT (*GetThemeTextExtent)(HANDLE theme, HDC hdc, int part, int state, LPCWSTR text, int length, DWORD flags,
                                  const RECT* bounds, RECT* extent);
    HRESULT (*DrawThemeText)(HANDLE theme, HDC hdc, int part, int state, LPCWSTR text, int length, DWORD flags,
                             DWORD flags2, const RECT* rect);
    HRESULT (*DrawThemeParentBackground)(HWND hwnd, HDC hdc, const RECT* rect);
    HRESULT (*CloseThemeData)(HANDLE theme);
};
// -1 not known yet (no library bound: the next caller tries again), 0 no
// visual styles, 1 styles active. Kept for the process once known.
extern int g_uxThemeState;
// Binds the provider's functions, when one is set, and reads the state.
void LoadUxTheme();
// The visual-styles library in a layer that has one, or a test's painter;
// null removes it. The state is read again at the next paint.
void SetUxThemeProvider(const tagUXTHEME_FUNCTIONS* functions);

// One button; imageIndex -1 takes the table's. WM_DRAWITEM handlers pass
// the item's DC, id, rectangle and state (ODS_ bits) with -1.
void DrawSkinnedButton(HWND dialog, HDC hdc, int ctrlId, const RECT& rect, UINT odsState, int imageIndex);
// NM_CUSTOMDRAW of a button, its pre-paint stage only (others 0): the item
// state as owner-draw state (a default button as ODS_DEFAULT alone), the
// button drawn, CDRF_SKIPDEFAULT as the dialog's result and returned.
LRESULT OnButtonCustomDraw(HWND dialog, NMCUSTOMDRAW* draw, int imageIndex);
// NM_CUSTOMDRAW of a check box: at pre-paint its text in the theme's text
// colour (embossed in the background's shades when disabled) and the
// focus rectangle, CDRF_SKIPDEFAULT as for buttons; other stages 0.
LRESULT OnCheckBoxCustomDraw(HWND dialog, NMCUSTOMDRAW* draw);
void DrawCheckBoxText(HWND dialog, NMCUSTOMDRAW* draw);
// NM_CUSTOMDRAW of a button drawn from a bitmap of four states stacked
// (normal, hot or focused, pressed, disabled), a quarter of its height
// each: the state's slice into the rectangle (transparent: its top-left
// pixel's colour left out), CDRF_SKIPDEFAULT; other stages 0.
LRESULT OnBitmapButtonCustomDraw(HWND dialog, NMCUSTOMDRAW* draw, HBITMAP bitmap, BOOL transparent);
// The parent's background through the visual styles (TRUE), else rect
// filled with COLOR_BTNFACE (FALSE).
BOOL DrawParentBackgroundSafe(HWND control, HDC hdc, const RECT* rect);

// The "VYK_MyData" value of the dialog's control (0 when absent).
int GetDlgItemDrawData(HWND dialog, int ctrlId);
// Stores a value that differs from the stored one; with redraw the button
// is then erased and painted at once. The stored value repaints nothing.
void SetDlgItemDrawData(HWND dialog, int ctrlId, int value, BOOL redraw);
// Dialogs call it as they close.
void RemoveDlgItemDrawData(HWND dialog, int ctrlId);

// Strip images (16 x 16 cells, 8 a row; the strip's top-left pixel is
// transparent): cell index centred in rect, only its left 9 columns when
// rect is narrower than 16; index -1 the whole bitmap centred.
void DrawStripImage(HDC hdc, HBITMAP bitmap, int index, const RECT& rect);
// The same over rect shrunk by 3 on every side filled with color.
void DrawStripImageOnColor(HDC hdc, HBITMAP bitmap, int index, const RECT& rect, COLORREF color);
// The disabled look: the cell's drawn pixels (colorMask: its black ones)
// in COLOR_BTNHIGHLIGHT one pixel right and down, then in COLOR_BTNSHADOW
// at point.
void DrawStripImageEmbossed(HDC hdc, HBITMAP bitmap, int index, POINT point, BOOL colorMask);
void DrawStripImageEmbossedCentred(HDC hdc, HBITMAP bitmap, int index, const RECT& rect, BOOL colorMask);
