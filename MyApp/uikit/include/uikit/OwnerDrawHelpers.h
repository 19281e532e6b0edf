// The shared painter of the dialogs' own push buttons: the state value a
// dialog keeps on a button (the window property "VYK_MyData", which picks a
// state picture) and the images of the 16 x 16 icon strip.
#pragma once

#include "platform/wingdi.h"
#include "platform/winuser.h"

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
