#include "uikit/OwnerDrawHelpers.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>

#include "11-uikit.h"
#include "platform/resources.h"
#include "platform/wstr.h"
#include "uikit/Dib24.h"
#include "uikit/HslColor.h"
#include "uikit/VykThemeDef.h"

int g_uxThemeState = -1;

namespace {

constexpr const WCHAR* kDrawData = u"VYK_MyData";
constexpr int kCell = 16;

constexpr tagSKINNED_BUTTON kSkinnedButtons[] = {
    {10500, 6, 0, 1},     {10501, 6, 0, 1},      {10502, 7, 0, 1},     {10503, 7, 0, 1},     {16297, 7, 0x01, 1},
    {13614, 8, 0x21, 1},  {1, 12, 0x01, 1},      {1120, 16, 0x01, 1},  {1121, 17, 0x01, 1},  {10404, 29, 0, 1},
    {10403, 18, 0, 1},    {16296, 18, 0x01, 1},  {10406, 25, 0, 1},    {10407, 26, 0, 1},    {10408, 27, 0, 1},
    {10409, 28, 0, 1},    {10411, 30, 0, 1},     {10412, 30, 0x01, 1}, {10405, 19, 0x01, 1}, {15366, 19, 0x01, 1},
    {15369, 20, 0x01, 1}, {10509, 22, 0x01, 1},  {10510, 22, 0x01, 1}, {16319, 22, 0x01, 1}, {10504, 201, 0x40, 1},
    {10505, 201, 0x40, 1}, {10508, 35, 0x01, 1}, {1006, 24, 0x01, 1},  {1007, 32, 0x21, 1},  {1009, 32, 0x21, 1},
    {15345, 34, 0x01, 1}, {15346, 34, 0x01, 1},  {15347, 34, 0x01, 1}, {16302, 5, 0, 1},
};

const tagUXTHEME_FUNCTIONS* g_provider = nullptr;
const tagUXTHEME_FUNCTIONS* g_ux = nullptr;   // bound by LoadUxTheme

HBITMAP LoadProgramBitmap(int id)
{
    return LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(static_cast<WORD>(id)));
}

// The window text of the dialog's control, up to 128 characters.
std::u16string ControlText(HWND dialog, int ctrlId)
{
    WCHAR text[129] = {};
    if (HWND control = GetDlgItem(dialog, ctrlId)) GetWindowTextW(control, text, 129);
    return text;
}

// Fits the text beside an icon of width w into content: while it is too
// wide, at most six times, a font one unit smaller (its width one smaller
// on every second try) replaces the trial before it. The caller's font is
// selected back by the destructor, which deletes the last trial.
struct CFittedFont {
    HDC hdc;
    HGDIOBJ original = nullptr;
    HFONT trial = nullptr;
    CFittedFont(HDC dc, int available, int w, const std::function<int()>& measure) : hdc(dc)
    {
        LOGFONTW font{};
        for (int i = 0, width = measure(); i < 6 && available < w + width; ++i, width = measure()) {
            if (!original) {
                original = GetCurrentObject(hdc, OBJ_FONT);
                if (!original || !GetObjectW(original, sizeof font, &font)) break;
            }
            font.lfHeight += font.lfHeight > 0 ? -1 : 1;
            if (font.lfWidth > 0 && i % 2 == 1) --font.lfWidth;
            HFONT next = CreateFontIndirectW(&font);
            if (!next) break;
            SelectObject(hdc, next);
            if (trial) DeleteObject(trial);
            trial = next;
        }
    }
    ~CFittedFont()
    {
        if (!trial) return;
        SelectObject(hdc, original);
        DeleteObject(trial);
    }
};

int ClassicTextWidth(HDC hdc, const std::u16string& text)
{
    SIZE size{};
    GetTextExtentPoint32W(hdc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// What both painters draw inside the content rectangle: the icon with its
// text, a bitmap whole, or the icon alone. drawText paints the text from x.
void DrawContent(HDC hdc, const RECT& content, const tagSKINNED_BUTTON* row, int image, UINT state,
                 const std::u16string& text, const std::function<int()>& measure,
                 const std::function<void(const RECT&)>& drawText)
{
    const UINT flags = row ? row->flags : SKIN_TEXT;
    HBITMAP picture = flags & SKIN_BITMAP ? LoadProgramBitmap(image)
                      : image != -1       ? LoadProgramBitmap(IDB_BUTTON_STRIP)
                                          : nullptr;
    if (flags & SKIN_TEXT) {
        const int w = image != -1 && !(flags & SKIN_BITMAP) ? 18 : 0;
        CFittedFont fitted(hdc, content.right - content.left, w, measure);
        int x = (content.left + content.right - measure() - w) / 2;
        if (w) {
            const RECT icon{x, content.top, x + kCell, content.bottom};
            if (state & ODS_DISABLED) DrawStripImageEmbossedCentred(hdc, picture, image, icon, FALSE);
            else DrawStripImage(hdc, picture, image, icon);
            x += 18;
        }
        drawText(RECT{x, content.top, content.right, content.bottom});
    } else if (flags & SKIN_BITMAP) {
        DrawStripImage(hdc, picture, -1, content);
    } else if (image != -1) {
        DrawStripImage(hdc, picture, image, content);
    }
    if (picture) DeleteObject(picture);
}

void DrawClassic(HWND dialog, HDC hdc, int id, const RECT& rect, UINT state, int image)
{
    RECT frame = rect;
    const UINT style = DFCS_BUTTONPUSH | (state & ODS_SELECTED ? DFCS_PUSHED : 0);
    const tagSKINNED_BUTTON* row = id == -1 ? nullptr : FindSkinnedButton(static_cast<UINT>(id));
    DrawFrameControl(hdc, &frame, DFC_BUTTON, style);
    if (row) {
        const int data = GetDlgItemDrawData(dialog, id);
        if (image == -1) image = row->imageIndex;
        if (row->flags & SKIN_BY_DATA) image += data;
        RECT content = rect;   // pressed: everything inside the frame 2 px right and down
        if (state & ODS_SELECTED) content = RECT{rect.left + 2, rect.top + 2, rect.right + 2, rect.bottom + 2};
        const std::u16string text = row->flags & SKIN_TEXT ? ControlText(dialog, id) : std::u16string();
        DrawContent(hdc, content, row, image, state, text, [&] { return ClassicTextWidth(hdc, text); },
                    [&](const RECT& at) {
                        RECT r = at;
                        const int mode = SetBkMode(hdc, TRANSPARENT);
                        const COLORREF old = GetTextColor(hdc);
                        constexpr UINT kFormat = DT_SINGLELINE | DT_VCENTER;
                        if (state & ODS_DISABLED) {
                            RECT moved{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
                            SetTextColor(hdc, GetSysColor(COLOR_BTNHIGHLIGHT));
                            DrawTextW(hdc, text.c_str(), -1, &moved, kFormat);
                            SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
                        } else {
                            SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
                        }
                        DrawTextW(hdc, text.c_str(), -1, &r, kFormat);
                        SetTextColor(hdc, old);
                        SetBkMode(hdc, mode);
                    });
    }
    if (state & ODS_FOCUS) {
        const RECT focus{rect.left + 3, rect.top + 3, rect.right - 3, rect.bottom - 3};
        DrawFocusRect(hdc, &focus);
    }
}

bool DrawThemed(HWND dialog, HDC hdc, int id, const RECT& rect, UINT state, int image)
{
    if (!g_ux) LoadUxTheme();
    if (!g_ux) return false;
    HANDLE theme = g_ux->OpenThemeData(GetDlgItem(dialog, id), u"Button");
    if (!theme) return false;
    const int themed = state & ODS_DEFAULT ? 5 : state & ODS_HOTLIGHT ? 2 : state & ODS_DISABLED ? 4 : state & ODS_SELECTED ? 3 : 1;
    const tagSKINNED_BUTTON* row = id == -1 ? nullptr : FindSkinnedButton(static_cast<UINT>(id));
    if (!row && image == -1) {
        if (state & ODS_FOCUS) DrawFocusRect(hdc, &rect);
        g_ux->CloseThemeData(theme);
        return true;
    }
    const int part = row ? static_cast<int>(row->themePart) : 1;
    if (row) {
        if (image == -1) image = row->imageIndex;
        if (row->flags & SKIN_BY_DATA) image += GetDlgItemDrawData(dialog, id);
    }
    g_ux->DrawThemeBackground(theme, hdc, part, themed, &rect, nullptr);
    RECT content = rect;
    g_ux->GetThemeBackgroundContentRect(theme, hdc, part, themed, &rect, &content);
    const bool text = !row || (row->flags & SKIN_TEXT);
    const std::u16string caption = text ? ControlText(dialog, id) : std::u16string();
    HGDIOBJ stock = nullptr;
    if (text && !GetCurrentObject(hdc, OBJ_FONT)) stock = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    DrawContent(
        hdc, content, row, image, state, caption,
        [&] {
            RECT extent{};
            g_ux->GetThemeTextExtent(theme, hdc, part, themed, caption.c_str(), -1,
                                     DT_SINGLELINE | DT_CENTER | DT_VCENTER, nullptr, &extent);
            return static_cast<int>(extent.right - extent.left);
        },
        [&](const RECT& at) {
            g_ux->DrawThemeText(theme, hdc, part, themed, caption.c_str(), -1, DT_SINGLELINE | DT_VCENTER, 0, &at);
        });
    if (stock) SelectObject(hdc, stock);
    if (state & ODS_FOCUS) DrawFocusRect(hdc, &content);
    g_ux->CloseThemeData(theme);
    return true;
}

}   // namespace

const tagSKINNED_BUTTON* FindSkinnedButton(UINT ctrlId)
{
    for (const tagSKINNED_BUTTON& row : kSkinnedButtons)
        if (row.ctrlId == ctrlId) return &row;
    return nullptr;
}

void LoadUxTheme()
{
    g_ux = g_provider;
    if (!g_ux) return;   // no library: the state stays unknown
    if (g_ux->IsAppThemed && g_ux->IsThemeActive) g_uxThemeState = g_ux->IsAppThemed() && g_ux->IsThemeActive() ? 1 : 0;
}

void SetUxThemeProvider(const tagUXTHEME_FUNCTIONS* functions)
{
    g_provider = functions;
    g_ux = nullptr;
    g_uxThemeState = -1;
}

void DrawSkinnedButton(HWND dialog, HDC hdc, int ctrlId, const RECT& rect, UINT odsState, int imageIndex)
{
    if (g_uxThemeState == -1) LoadUxTheme();
    if (g_uxThemeState == 1 && DrawThemed(dialog, hdc, ctrlId, rect, odsState, imageIndex)) return;
    DrawClassic(dialog, hdc, ctrlId, rect, odsState, imageIndex);
}

LRESULT OnButtonCustomDraw(HWND dialog, NMCUSTOMDRAW* draw, int imageIndex)
{
    if (!draw || draw->dwDrawStage != CDDS_PREPAINT) return 0;
    const UINT item = draw->uItemState;
    UINT state = 0;
    if (item & CDIS_DEFAULT) {
        state = ODS_DEFAULT;
    } else {
        state = item & CDIS_SELECTED ? ODS_SELECTED
                : item & CDIS_HOT    ? ODS_HOTLIGHT
                : item & (CDIS_GRAYED | CDIS_DISABLED) ? ODS_DISABLED
                                                       : 0;
        if (item & CDIS_FOCUS) state |= ODS_FOCUS;
    }
    DrawSkinnedButton(dialog, draw->hdc, static_cast<int>(draw->hdr.idFrom), draw->rc, state, imageIndex);
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, CDRF_SKIPDEFAULT);
    return CDRF_SKIPDEFAULT;
}

void DrawCheckBoxText(HWND dialog, NMCUSTOMDRAW* draw)
{
    WCHAR text[257] = {};
    if (HWND control = GetDlgItem(dialog, static_cast<int>(draw->hdr.idFrom))) GetWindowTextW(control, text, 257);
    HDC hdc = draw->hdc;
    const RECT& rc = draw->rc;
    SIZE size{};
    GetTextExtentPoint32W(hdc, text, static_cast<int>(WcsLen(text)), &size);
    const int m = (rc.top + rc.bottom) / 2;
    const RECT box{rc.left + 20, m - size.cy / 2 - 2, std::min<int>(rc.left + 20 + size.cx, rc.right - 2), m + size.cy - 6};
    constexpr UINT kFormat = DT_SINGLELINE | DT_VCENTER | DT_PATH_ELLIPSIS | DT_END_ELLIPSIS;
    const int mode = SetBkMode(hdc, TRANSPARENT);
    const COLORREF old = GetTextColor(hdc);
    const auto at = [&](int dx, int dy, COLORREF colour) {
        RECT r{box.left + dx, box.top + dy, box.right + dx, box.bottom + dy};
        SetTextColor(hdc, colour);
        DrawTextW(hdc, text, -1, &r, kFormat);
    };
    CVykThemeDef* theme = GetAppTheme();
    if (draw->uItemState & (CDIS_GRAYED | CDIS_DISABLED)) {
        tagHSLCOLOR back;
        MakeHslColor(back, theme->GetBackgroundColor());
        const COLORREF light = HslColorScaleLightness(back, 0.9);
        at(1, 0, light);
        at(0, 1, light);
        at(0, 0, GetHslMutedTextColor(back));
    } else {
        at(0, 0, theme->GetTextColor());
    }
    SetTextColor(hdc, old);
    SetBkMode(hdc, mode);
    if (draw->uItemState & CDIS_FOCUS) {
        const RECT focus{rc.left, box.top - 2, std::min<int>(box.right + 4, rc.right - 1),
                         std::min<int>(box.bottom + 4, rc.bottom - 1)};
        DrawFocusRect(hdc, &focus);
    }
}

LRESULT OnCheckBoxCustomDraw(HWND dialog, NMCUSTOMDRAW* draw)
{
    if (!draw || draw->dwDrawStage != CDDS_PREPAINT) return 0;
    DrawCheckBoxText(dialog, draw);
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, CDRF_SKIPDEFAULT);
    return CDRF_SKIPDEFAULT;
}

LRESULT OnBitmapButtonCustomDraw(HWND dialog, NMCUSTOMDRAW* draw, HBITMAP bitmap, BOOL transparent)
{
    if (!draw || draw->dwDrawStage != CDDS_PREPAINT) return 0;
    BITMAP info{};
    if (bitmap && GetObjectW(bitmap, sizeof info, &info)) {
        const UINT item = draw->uItemState;
        const int slice = item & (CDIS_GRAYED | CDIS_DISABLED) ? 3 : item & CDIS_SELECTED ? 2 : item & (CDIS_HOT | CDIS_FOCUS) ? 1 : 0;
        const int h = info.bmHeight / 4;
        const RECT& rc = draw->rc;
        const int w = rc.right - rc.left, height = rc.bottom - rc.top;
        HDC memory = CreateCompatibleDC(draw->hdc);
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (transparent)
            TransparentBltSafe(draw->hdc, rc.left, rc.top, w, height, memory, 0, slice * h, info.bmWidth, h,
                               GetPixel(memory, 0, 0));
        else if (w == info.bmWidth && height == h)
            BitBlt(draw->hdc, rc.left, rc.top, w, h, memory, 0, slice * h, SRCCOPY);
        else
            StretchBlt(draw->hdc, rc.left, rc.top, w, height, memory, 0, slice * h, info.bmWidth, h, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
    }
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, CDRF_SKIPDEFAULT);
    return CDRF_SKIPDEFAULT;
}

BOOL DrawParentBackgroundSafe(HWND control, HDC hdc, const RECT* rect)
{
    if (g_uxThemeState == -1) LoadUxTheme();
    if (g_uxThemeState == 1 && g_ux && g_ux->DrawThemeParentBackground) {
        g_ux->DrawThemeParentBackground(control, hdc, rect);
        return TRUE;
    }
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(hdc, rect, face);
    DeleteObject(face);
    return FALSE;
}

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

void DrawStripImageEmbossed(HDC hdc, HBITMAP bitmap, int index, POINT point, BOOL colorMask)
{
    // The cell drawn transparently on white; its marked pixels carry the
    // two brushes (what the raster operation 0xB8074A paints).
    HDC work = CreateCompatibleDC(hdc);
    HBITMAP cell = CreateCompatibleBitmap(hdc, kCell, kCell);
    HGDIOBJ old = SelectObject(work, cell);
    const RECT all{0, 0, kCell, kCell};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(work, &all, white);
    DeleteObject(white);
    DrawStripImage(work, bitmap, index, all);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW);
    for (int pass = 0; pass < 2; ++pass)
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x) {
                const COLORREF c = GetPixel(work, x, y);
                if (colorMask ? c == RGB(0, 0, 0) : c != RGB(255, 255, 255))
                    SetPixel(hdc, point.x + x + (pass ? 0 : 1), point.y + y + (pass ? 0 : 1), pass ? dark : light);
            }
    SelectObject(work, old);
    DeleteObject(cell);
    DeleteDC(work);
}

void DrawStripImageEmbossedCentred(HDC hdc, HBITMAP bitmap, int index, const RECT& rect, BOOL colorMask)
{
    DrawStripImageEmbossed(hdc, bitmap, index,
                           POINT{(rect.left + rect.right - kCell) / 2, (rect.top + rect.bottom - kCell) / 2}, colorMask);
}
