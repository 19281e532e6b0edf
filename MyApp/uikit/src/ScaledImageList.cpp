#include "uikit/ScaledImageList.h"

#include <cmath>

#include "platform/afxwin.h"
#include "platform/resources.h"

HIMAGELIST LoadScaledImageList(UINT bitmapId, int count, int dpi)
{
    const int size = static_cast<int>(std::lround(16.0 * (dpi > 0 ? dpi : 96) / 96.0));
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR24 | ILC_MASK, count, 4);
    HBITMAP strip = LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(bitmapId));
    if (strip && size != 16) {
        HDC screen = ::GetDC(nullptr);
        HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
        HBITMAP scaled = CreateCompatibleBitmap(screen, size * count, size);
        HGDIOBJ oldFrom = SelectObject(from, strip), oldTo = SelectObject(to, scaled);
        StretchBlt(to, 0, 0, size * count, size, from, 0, 0, 16 * count, 16, SRCCOPY);
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
        DeleteDC(from);
        DeleteDC(to);
        ::ReleaseDC(nullptr, screen);
        DeleteObject(strip);
        strip = scaled;
    }
    if (strip) {
        ImageList_AddMasked(list, strip, RGB(255, 0, 255));
        DeleteObject(strip);
    }
    return list;
}
