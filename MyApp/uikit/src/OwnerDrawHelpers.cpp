#include "uikit/OwnerDrawHelpers.h"

#include <cstdint>

#include "uikit/Dib24.h"

namespace {

constexpr const WCHAR* kDrawData = u"VYK_MyData";
constexpr int kCell = 16;

}   // namespace

int GetDlgItemDrawData(HWND dialog, int ctrlId)
{
    HWND control = GetDlgItem(dialog, ctrlId);
    return control ? static_cast<int>(reinterpret_cast<intptr_t>(GetPropW(control, kDrawData))) : 0;
}

void SetDlgItemDrawData(HWND dialog, int ctrlId, int value, BOOL redraw)
{
    HWND control = GetDlgItem(dialog, ctrlId);
    if (!control || GetDlgItemDrawData(dialog, ctrlId) == value) return;
    SetPropW(control, kDrawData, reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)));
    if (!redraw) return;
    InvalidateRect(control, nullptr, TRUE);
    UpdateWindow(control);
}

void RemoveDlgItemDrawData(HWND dialog, int ctrlId)
{
    if (HWND control = GetDlgItem(dialog, ctrlId)) RemovePropW(control, kDrawData);
}

void DrawStripImage(HDC hdc, HBITMAP bitmap, int index, const RECT& rect)
{
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof info, &info)) return;
    HDC memory = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const COLORREF key = GetPixel(memory, 0, 0);
    if (index == -1) {
        TransparentBltSafe(hdc, (rect.left + rect.right - info.bmWidth) / 2, (rect.top + rect.bottom - info.bmHeight) / 2,
                           info.bmWidth, info.bmHeight, memory, 0, 0, info.bmWidth, info.bmHeight, key);
    } else {
        const int width = rect.right - rect.left < kCell ? 9 : kCell;
        TransparentBltSafe(hdc, (rect.left + rect.right - kCell) / 2, (rect.top + rect.bottom - kCell) / 2, width, kCell,
                           memory, index % 8 * kCell, index / 8 * kCell, width, kCell, key);
    }
    SelectObject(memory, old);
    DeleteDC(memory);
}

void DrawStripImageOnColor(HDC hdc, HBITMAP bitmap, int index, const RECT& rect, COLORREF color)
{
    const RECT inner{rect.left + 3, rect.top + 3, rect.right - 3, rect.bottom - 3};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(hdc, &inner, brush);
    DeleteObject(brush);
    DrawStripImage(hdc, bitmap, index, rect);
}
