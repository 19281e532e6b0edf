#include "uikit/CVykToolBar.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "11-uikit.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "uikit/CVykToolBarButton.h"
#include "uikit/CVykToolButtonOwnerDraw.h"
#include "uikit/CVykToolTip.h"
#include "uikit/Dib24.h"
#include "uikit/KitWindowClass.h"
#include "uikit/VykThemeDef.h"

namespace {

enum { kNormal, kHot, kLarge, kLargeHot };

// A button's record as a description: the mask says which fields apply.
tagTOOLBUTTON_DESC Desc(UINT mask, UINT id, UINT style)
{
    tagTOOLBUTTON_DESC d;
    d.mask = mask;
    d.id = id;
    d.styleMask = 0x003F;
    d.styleValue = style;
    return d;
}

// The strip in slot, loaded anew; deleted when loading fails.
bool LoadStrip(CResourceImage*& slot, HINSTANCE hinst, UINT id)
{
    if (!slot) slot = new CResourceImage;
    if (slot->Load(hinst, nullptr, MAKEINTRESOURCEW(static_cast<WORD>(id)))) return true;
    delete slot;
    slot = nullptr;
    return false;
}

} // namespace

CVykToolBar::CVykToolBar() : CVykWndToolListBase(VTB_KIND_DROP_DOWN)
{
    m_baseData.m_kind = VTB_KIND_TOOL_BAR;
}

CVykToolBar::~CVykToolBar()
{
    if (m_popup) {
        m_popup->DestroyWindow();
        delete m_popup;
    }
    m_baseData.m_images = m_baseData.m_hotImages = m_baseData.m_largeImages = m_baseData.m_largeHotImages = nullptr;
    for (CResourceImage*& image : m_ownedImages) {
        delete image;
        image = nullptr;
    }
}

bool CVykToolBar::Create(HWND parentWnd, const RECT& rect, LPCWSTR name, DWORD style, UINT id)
{
    return CreateEx(parentWnd, rect, name, 0, style, id);
}

void CVykToolBar::SetCommandImage(UINT id, int image)
{
    auto at = std::lower_bound(m_commandImages.begin(), m_commandImages.end(), id,
                               [](const std::pair<UINT, int>& p, UINT v) { return p.first < v; });
    if (at != m_commandImages.end() && at->first == id)
        at->second = image;
    else
        m_commandImages.insert(at, {id, image});
}

bool CVykToolBar::CreateEx(HWND parentWnd, const RECT& rect, LPCWSTR name, DWORD exStyle, DWORD style, UINT id)
{
    static const bool registered = RegisterKitWindowClass(VTB_BAR_CLASS);
    if (!registered || !CWnd::CreateEx(exStyle, VTB_BAR_CLASS, name, style, rect, parentWnd, id)) return false;
    CVykWndToolListBase::m_hWnd = CWnd::m_hWnd;
    m_baseData.m_hWnd = CWnd::m_hWnd;
    if (parentWnd) m_baseData.m_hCmdTarget = parentWnd;
    return true;
}

SIZE CVykToolBar::CalcFixedLayout(BOOL stretch, BOOL horizontal)
{
    const int t = m_baseData.GetBarThickness();
    if (stretch) return horizontal ? SIZE{0x7FFF, t} : SIZE{t, 0x7FFF};
    return SIZE{t, t};
}

void CVykToolBar::OnUpdateCmdUI(CFrameWnd*, BOOL)
{
    const DWORD now = GetTickCount();
    if (now - m_lastUpdate <= 500 && now >= m_lastUpdate) return;
    m_lastUpdate = now;
    if (m_baseData.m_hCmdTarget)
        SendMessageW(m_baseData.m_hCmdTarget, GetInitPopupMessage(), VTB_INIT_IDLE,
                     reinterpret_cast<LPARAM>(static_cast<CVykWndToolListBase*>(this)));
}

void CVykToolBar::ApplyThemeColors()
{
    CVykToolButtonData* b = m_list->FindByIdDeep(VTB_ID_TURN_PAGE);
    if (auto* page = b ? dynamic_cast<CVykToolButtonDrawTurningPage*>(b->m_ownerDraw) : nullptr)
        page->m_animation.SetTint(GetAppTheme()->GetBackgroundColor());
}

void CVykToolBar::DrawBackground(HDC hdc, const RECT* rect)
{
    GetAppTheme()->DrawBar(hdc, rect, TRUE, m_baseData.IsVertical() ? 1 : 0);
}

int CVykToolBar::SetButtonTextId(UINT id, UINT textId)
{
    const int done = CVykWndToolListBase::SetButtonTextId(id, textId);
    if (done && CWnd::m_hWnd) {
        RecalcLayout(m_layoutRect);
        ::InvalidateRect(CWnd::m_hWnd, nullptr, TRUE);
    }
    return done;
}

bool CVykToolBar::SetImages(HINSTANCE hinst, UINT imageId, UINT hotImageId, COLORREF keyColor, int cx, int cy, int dpi)
{
    // Half up, as the icons were drawn for 96 dpi.
    auto scale = [dpi](int c) { return static_cast<LONG>(std::floor(dpi * (c <= 0 ? 16 : c) / 96.0 + 0.5)); };
    m_baseData.m_iconSize = {scale(cx), scale(cy)};
    m_baseData.m_imageDpi = dpi;
    g_toolStripKeyColor = keyColor;
    const bool loaded = LoadStrip(m_ownedImages[kNormal], hinst, imageId);
    m_baseData.m_images = m_ownedImages[kNormal];
    m_baseData.m_imageMode = loaded ? VTB_IMAGES_NORMAL : VTB_IMAGES_NONE;
    if (hotImageId) {
        LoadStrip(m_ownedImages[kHot], hinst, hotImageId);
    } else {
        delete m_ownedImages[kHot];
        m_ownedImages[kHot] = nullptr;
    }
    m_baseData.m_hotImages = m_ownedImages[kHot];
    return loaded;
}

bool CVykToolBar::SetLargeImages(HINSTANCE hinst, UINT imageId, UINT hotImageId, COLORREF keyColor, int cx, int cy)
{
    m_baseData.m_largeIconSize = {cx <= 0 ? 32 : cx, cy <= 0 ? 32 : cy};
    m_baseData.m_largeImageDpi = 96;
    g_toolStripKeyColor = keyColor;
    const bool loaded = LoadStrip(m_ownedImages[kLarge], hinst, imageId);
    m_baseData.m_largeImages = m_ownedImages[kLarge];
    if (loaded) m_baseData.m_imageMode = VTB_IMAGES_LARGE;
    if (hotImageId) {
        LoadStrip(m_ownedImages[kLargeHot], hinst, hotImageId);
    } else {
        delete m_ownedImages[kLargeHot];
        m_ownedImages[kLargeHot] = nullptr;
    }
    m_baseData.m_largeHotImages = m_ownedImages[kLargeHot];
    return loaded;
}

bool CVykToolBar::LoadToolBar(HINSTANCE hinst, UINT resourceId, UINT hotImageId, COLORREF keyColor, int dpi,
                              bool loadImages)
{
    HRSRC found = FindResourceW(hinst, MAKEINTRESOURCEW(static_cast<WORD>(resourceId)),
                                MAKEINTRESOURCEW(static_cast<WORD>(VTB_RT_TOOLBAR)));
    HGLOBAL loaded = found ? LoadResource(hinst, found) : nullptr;
    const auto* words = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    if (!words) return false;
    const DWORD size = SizeofResource(hinst, found);
    if (size < 8) return false;
    const int width = words[1], height = words[2];
    // A count past the resource's end is cut to what it holds.
    const int count = std::min<int>(words[3], static_cast<int>((size - 8) / 2));
    UINT separatorId = VTB_ID_FIRST_SEPARATOR;
    int image = 0;
    for (int i = 0; i < count; ++i) {
        const UINT id = words[4 + i];
        if (id == 0) {
            AppendRecord(Desc(VTBDM_ID | VTBDM_STYLE, separatorId--, VTBS_IMAGE), TRUE);
            continue;
        }
        SetCommandImage(id, image);
        tagTOOLBUTTON_DESC d = Desc(VTBDM_ID | VTBDM_IMAGE | VTBDM_TEXT_ID | VTBDM_TIP_ID | VTBDM_STYLE, id,
                                    VTBS_IMAGE | VTBS_PUSH);
        d.image = image++;
        d.textId = d.tipId = id;
        AppendRecord(d, TRUE);
    }
    if (!loadImages) return true;
    return SetImages(hinst, resourceId, hotImageId, keyColor, width, height, dpi);
}

int CVykToolBar::FindCommandImage(UINT commandId) const
{
    auto at = std::lower_bound(m_commandImages.begin(), m_commandImages.end(), commandId,
                               [](const std::pair<UINT, int>& p, UINT v) { return p.first < v; });
    return at != m_commandImages.end() && at->first == commandId ? at->second : -1;
}

bool CVykToolBar::LoadMenuItems(HMENU menu, CVykToolButtonDataList* targetList, int level)
{
    const int count = GetMenuItemCount(menu);
    if (count < 0 || !targetList) return false;
    UINT separatorId = VTB_ID_FIRST_SEPARATOR, submenuId = VTB_ID_FIRST_SUBMENU;
    for (int pos = 0; pos < count; ++pos) {
        WCHAR text[130] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE | MIIM_DATA;
        info.dwTypeData = text;
        info.cch = 130;
        if (!GetMenuItemInfoW(menu, pos, TRUE, &info)) continue;
        if (info.fType & MFT_SEPARATOR) {
            targetList->AppendRecord(Desc(VTBDM_ID | VTBDM_STYLE, separatorId--, VTBS_IMAGE), TRUE);
            continue;
        }
        tagTOOLBUTTON_DESC d = Desc(VTBDM_STYLE | VTBDM_TEXT, 0, VTBS_TEXT | VTBS_PUSH);
        d.styleMask |= VTBS_TEXT;   // else the items are drawn without their text
        d.text = text;
        if (!info.hSubMenu) {
            d.mask |= VTBDM_ID | VTBDM_TEXT_ID | VTBDM_STATE | VTBDM_ITEM_DATA;
            d.id = d.textId = info.wID;
            d.stateValue = ((info.fState & MFS_CHECKED) ? VTBST_CHECKED : 0) |
                           ((info.fState & MFS_GRAYED) ? VTBST_DISABLED : 0);
            d.stateMask = d.stateValue;
            d.itemData = info.dwItemData;
        } else {
            d.mask |= VTBDM_ID;
            d.id = submenuId--;
        }
        if (const int image = FindCommandImage(d.id); image != -1) {
            d.mask |= VTBDM_IMAGE;
            d.image = image;
            d.styleValue |= VTBS_IMAGE;
        }
        const int at = targetList->AppendRecord(d, TRUE);
        CVykToolButtonData* b = targetList->GetAt(at);
        if (info.hSubMenu && b) {
            auto* sub = new CVykToolButtonDataList;
            LoadMenuItems(info.hSubMenu, sub, level + 1);
            b->SetSubList(sub, VTB_COPY_TAKE);
            if (level >= 1) b->m_style |= VTBS_SPLIT;
        }
    }
    return true;
}

bool CVykToolBar::ShowDropDownList(HMENU menu, UINT flags, int x, int y, HWND ownerWnd)
{
    CloseAllPopups();
    if (!m_popup) {
        m_popup = new CVykToolBarButtonList;
    } else {
        m_popup->DestroyWindow();
        m_popup->RemoveAll();
    }
    if (!LoadMenuItems(menu, m_popup->GetList(), 1)) return false;
    m_popup->m_baseData.CopyFrom(m_baseData);
    if (ownerWnd)
        SendMessageW(ownerWnd, GetInitPopupMessage(), (flags & VTB_SHOW_SYSCOMMAND) ? VTB_INIT_SYSTEM_POPUP : VTB_INIT_IDLE,
                     reinterpret_cast<LPARAM>(static_cast<CVykWndToolListBase*>(m_popup)));
    return m_popup->ShowAt(flags, x, y, ownerWnd);
}

void CVykToolBar::InsertOverflowButton()
{
    CVykToolButtonData b;
    b.m_id = VTB_ID_OVERFLOW;
    b.m_image = m_baseData.IsVertical() ? VTB_CELL_OVERFLOW_VERTICAL : VTB_CELL_OVERFLOW;
    b.m_tipId = IDS_TB_SHOW_SHRUNK;
    b.m_style = VTBS_NO_OVERFLOW | VTBS_FAR_END | VTBS_IMAGE | VTBS_PUSH;
    b.SetSubList(&m_overflow, VTB_COPY_REFERENCE);
    m_list->InsertAt(b, m_list->GetTailStartIndex(), FALSE, VTB_COPY_REFERENCE);
}

void CVykToolBar::EnsureOverflowButton()
{
    if (m_list->FindIndexById(VTB_ID_OVERFLOW) < 0) InsertOverflowButton();
}

int CVykToolBar::AddTurningPageButton()
{
    if (m_list->FindIndexById(VTB_ID_TURN_PAGE) >= 0) {
        m_list->MoveById(VTB_ID_TURN_PAGE, -1);
    } else {
        tagTOOLBUTTON_DESC d;
        d.mask = VTBDM_ID | VTBDM_IMAGE | VTBDM_TIP_ID | VTBDM_STYLE;
        d.id = VTB_ID_TURN_PAGE;
        d.image = -1;
        d.tipId = IDS_TB_CHANGE_THEME;
        d.styleMask = ~0u;
        d.styleValue = VTBS_NO_OVERFLOW | VTBS_TAIL | VTBS_PUSH;
        InsertRecord(d, -1, FALSE);
    }
    const int index = m_list->FindIndexById(VTB_ID_TURN_PAGE);
    CVykToolButtonData* b = m_list->GetAt(index);
    if (b && !b->m_ownerDraw) {
        auto* page = new CVykToolButtonDrawTurningPage(&m_baseData, [this](HDC dc, const RECT* r) { DrawBackground(dc, r); });
        b->SetFixedSize(CVykToolButtonDrawTurningPage::kFrameSize, CVykToolButtonDrawTurningPage::kFrameSize);
        page->m_animation.SetTint(GetAppTheme()->GetBackgroundColor());
        b->m_ownerDraw = page;
        b->m_ownsOwnerDraw = 1;
    }
    return index;
}

bool CVykToolBar::SetOverflowed(CVykToolButtonData* button, bool overflowed)
{
    if (!button || (button->m_style & VTBS_NO_OVERFLOW)) return false;
    if (overflowed) {
        button->m_state |= VTBST_OVERFLOWED;
        m_overflow.Append(*button, FALSE, VTB_COPY_REFERENCE);
        // The copy shows in a list: not marked as left out there.
        if (CVykToolButtonData* copy = m_overflow.GetAt(m_overflow.GetCount() - 1))
            copy->m_state &= ~(VTBST_OVERFLOWED | VTBST_COMPACT | VTBST_HOT | VTBST_PRESSED);
    } else {
        button->m_state &= ~VTBST_OVERFLOWED;
        m_overflow.RemoveById(button->m_id);
    }
    return true;
}

void CVykToolBar::RecalcLayout(const RECT& rect)
{
    HWND hwnd = CWnd::m_hWnd;
    if (!hwnd) return;
    if (!g_appToolTip.GetSafeHwnd()) g_appToolTip.Create(nullptr);
    const bool vertical = m_baseData.IsVertical();
    auto along = [vertical](SIZE s) { return static_cast<int>(vertical ? s.cy : s.cx); };
    int L, T, R, B;
    GetAppTheme()->GetBarMargins(L, T, R, B);
    const int n = m_list->GetCount();
    for (int i = 0; i < n; ++i)
        if (CVykToolButtonData* b = m_list->GetAt(i)) {
            if (b->m_id == VTB_ID_OVERFLOW)
                b->m_state &= ~VTBST_HIDDEN;
            else
                b->m_state &= ~(VTBST_COMPACT | VTBST_OVERFLOWED);
        }

    HDC dc = ::GetDC(hwnd);
    HGDIOBJ oldFont = SelectObject(dc, GetFont(false));
    SIZE textSize{0, 0};
    GetTextExtentPoint32W(dc, u"TEXT", 4, &textSize);
    const SIZE std = m_baseData.GetButtonSize(textSize.cy + 1);
    std::vector<int> full(n, 0), compact(n, 0);
    for (int i = 0; i < n; ++i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        if (!b || (b->m_state & VTBST_HIDDEN)) continue;
        if (b->m_style & VTBS_FIXED_SIZE) {
            full[i] = compact[i] = vertical ? b->m_fixedSize.cy : b->m_fixedSize.cx;
            continue;
        }
        CVykToolBarButton painter;
        painter.Bind(&m_baseData, b);
        SIZE s{};
        painter.Measure(dc, &s, false);
        full[i] = along(s);
        painter.Measure(dc, &s, true);
        compact[i] = along(s);
    }
    SelectObject(dc, oldFont);
    ::ReleaseDC(hwnd, dc);

    const int stdAlong = along(std);
    const int avail = (vertical ? rect.bottom - rect.top - T - B : rect.right - rect.left - L - R);
    int needed = 0;
    for (int i = 0; i < n; ++i)
        if (CVykToolButtonData* b = m_list->GetAt(i); b && b->m_id != VTB_ID_OVERFLOW) needed += full[i];
    int stretch = -1;
    for (int i = 0; i < n && stretch < 0; ++i)
        if (CVykToolButtonData* b = m_list->GetAt(i); b && (b->m_style & VTBS_STRETCH)) stretch = i;

    // Texts go first, from the end; then whole buttons into the overflow list.
    for (int i = n - 1; i >= 0 && needed > avail; --i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        if (!b || (b->m_state & VTBST_HIDDEN) || (b->m_style & (VTBS_FIXED_SIZE | VTBS_NO_COMPACT))) continue;
        if ((b->m_style & (VTBS_IMAGE | VTBS_TEXT)) == (VTBS_IMAGE | VTBS_TEXT)) {
            b->m_state |= VTBST_COMPACT;
            needed -= full[i] - compact[i];
        } else if ((b->m_style & (VTBS_STRETCH | VTBS_TEXT)) == (VTBS_STRETCH | VTBS_TEXT)) {
            needed -= full[i] - compact[i];
            full[i] = compact[i];
        }
    }
    bool overflowed = false;
    for (int i = n - 1; i >= 0 && needed > avail; --i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        if (!b || (b->m_state & VTBST_HIDDEN) || (b->m_style & VTBS_NO_OVERFLOW) || b->m_id == VTB_ID_OVERFLOW)
            continue;
        b->m_state |= VTBST_OVERFLOWED;
        needed -= (b->m_state & VTBST_COMPACT) ? compact[i] : full[i];
        if (!overflowed) needed += stdAlong;
        overflowed = true;
    }
    auto width = [&](int i) { return (m_list->GetAt(i)->m_state & VTBST_COMPACT) ? compact[i] : full[i]; };
    if (needed != avail) {
        CVykToolButtonData* s = m_list->GetAt(stretch);
        if (s && !(s->m_state & VTBST_OVERFLOWED)) {
            const int room = avail - needed;
            if (!(s->m_state & VTBST_COMPACT)) {
                full[stretch] += room;
            } else if (room > 16) {
                s->m_state &= ~VTBST_COMPACT;
                full[stretch] = compact[stretch] + room;
            }
        } else if (needed + stdAlong < avail) {
            for (int i = 0; i < n; ++i) {
                CVykToolButtonData* b = m_list->GetAt(i);
                if (!b || (b->m_state & (VTBST_HIDDEN | VTBST_OVERFLOWED)) || !(b->m_style & VTBS_TEXT) ||
                    (b->m_style & VTBS_FIXED_SIZE))
                    continue;
                if ((b->m_state & VTBST_COMPACT) && full[i] != compact[i]) {
                    b->m_state &= ~VTBST_COMPACT;
                    full[i] = compact[i] + std::min(full[i] - compact[i], avail - needed);
                }
                break;
            }
        }
    }

    // The overflow list anew; the old records go only after the layout.
    CVykToolButtonDataList old;
    old.m_items = m_overflow.m_items;
    old.m_count = m_overflow.m_count;
    old.m_ownsItems = m_overflow.m_ownsItems;
    m_overflow.m_items = nullptr;
    m_overflow.m_count = 0;
    m_overflow.m_ownsItems = 1;
    for (int i = 0; i < n; ++i)
        if (CVykToolButtonData* b = m_list->GetAt(i); b && !(b->m_state & VTBST_HIDDEN))
            SetOverflowed(b, (b->m_state & VTBST_OVERFLOWED) != 0);
    while (m_overflow.GetCount() && m_overflow.GetAt(0)->IsSeparator()) m_overflow.RemoveAt(0);
    while (m_overflow.GetCount() && m_overflow.GetAt(m_overflow.GetCount() - 1)->IsSeparator())
        m_overflow.RemoveAt(m_overflow.GetCount() - 1);

    int overflowAt = m_list->FindIndexById(VTB_ID_OVERFLOW);
    if (m_overflow.GetCount() == 0) {
        if (CVykToolButtonData* b = m_list->GetAt(overflowAt)) b->m_state |= VTBST_HIDDEN;
    } else {
        if (overflowAt < 0) {
            InsertOverflowButton();
            overflowAt = m_list->FindIndexById(VTB_ID_OVERFLOW);
            full.insert(full.begin() + overflowAt, stdAlong);
            compact.insert(compact.begin() + overflowAt, stdAlong);
        }
        m_list->GetAt(overflowAt)->m_state &= ~VTBST_HIDDEN;
        full[overflowAt] = compact[overflowAt] = stdAlong;
    }

    const int count = m_list->GetCount();
    const int across = vertical ? rect.left + L : rect.top + T;
    const int acrossEnd = across + (vertical ? std.cx : std.cy);
    auto place = [&](int i, int from, int to) {
        CVykToolButtonData* b = m_list->GetAt(i);
        b->m_rect = vertical ? RECT{across, from, acrossEnd, to} : RECT{from, across, to, acrossEnd};
        if (b->m_childWnd)
            ::SetWindowPos(b->m_childWnd, nullptr, b->m_rect.left, b->m_rect.top + 1, b->m_rect.right - b->m_rect.left,
                         b->m_rect.bottom - b->m_rect.top - 2, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    auto skipped = [&](int i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        if (b->m_state & VTBST_HIDDEN) return true;
        if (b->m_state & VTBST_OVERFLOWED) {
            if (b->m_childWnd)
                ::SetWindowPos(b->m_childWnd, nullptr, b->m_rect.left, b->m_rect.top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
            return true;
        }
        return false;
    };
    int pos = vertical ? rect.top + T : rect.left + L;
    int first = 0;
    for (; first < count; ++first) {
        CVykToolButtonData* b = m_list->GetAt(first);
        if (!b) continue;
        if (b->m_style & (VTBS_FAR_END | VTBS_TAIL)) break;
        if (skipped(first)) continue;
        place(first, pos, pos + width(first));
        pos += width(first);
    }
    int end = vertical ? rect.bottom - B : rect.right - R;
    for (int i = count - 1; i >= first; --i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        if (!b) continue;
        if (!(b->m_style & (VTBS_FAR_END | VTBS_TAIL))) break;
        if (skipped(i)) continue;
        place(i, end - width(i), end);
        end -= width(i);
    }

    if (g_appToolTip.GetSafeHwnd()) {
        for (int i = 0; i < count; ++i) {
            CVykToolButtonData* b = m_list->GetAt(i);
            if (!b || !b->m_tipId) continue;
            if (b->m_state & (VTBST_HIDDEN | VTBST_OVERFLOWED))
                g_appToolTip.RemoveTool(m_baseData.m_hWnd, static_cast<int>(b->m_id));
            else
                g_appToolTip.SetToolFromResource(m_baseData.m_hWnd, static_cast<int>(b->m_id), &b->m_rect, b->m_tipId,
                                                 true);
        }
    }
}

void CVykToolBar::UpdateToolButtons(CVykWndToolListBase* listPart, CCmdTarget* target, bool disableIfNoHandler)
{
    if (!listPart) return;
    CVykToolButtonDataList* list = listPart->GetList();
    for (int i = 0; i < list->GetCount(); ++i) {
        CVykToolButtonData* b = list->GetAt(i);
        if (!b) continue;
        CVykToolBarCmdUI ui;
        ui.m_nID = b->m_id;
        ui.m_nIndex = i;
        ui.m_nIndexMax = list->GetCount();
        ui.m_button = b;
        ui.m_listPart = listPart;
        const bool builtIn = b->m_id >= VTB_ID_FIRST_BUILT_IN && b->m_id <= VTB_ID_FIRST_SUBMENU;
        const bool sub = b->m_subList && b->m_subList->GetCount() > 0;
        ui.DoUpdate(target, disableIfNoHandler && !builtIn && !sub);
    }
}

BOOL CVykToolBar::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    HWND hwnd = CWnd::m_hWnd;
    switch (message) {
    case WM_CREATE:
        CVykWndToolListBase::m_hWnd = hwnd;
        m_baseData.m_hWnd = m_baseData.m_hTitleWnd = hwnd;
        m_baseData.m_hCmdTarget = ::GetParent(hwnd);
        break;
    case WM_SIZE: {
        if (wParam == 1 || wParam == 3 || wParam == 4) break;
        if (m_baseData.m_flags & VTBL_NON_CLIENT) {
            RECT w;
            GetWindowRect(&w);
            m_layoutRect = {0, 0, w.right - w.left, w.bottom - w.top};
        } else {
            GetClientRect(&m_layoutRect);
        }
        RecalcLayout(m_layoutRect);
        break;
    }
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(&client);
        DrawBackground(reinterpret_cast<HDC>(wParam), &client);
        *result = 1;
        return TRUE;
    }
    case WM_PAINT:
        if (!(m_baseData.m_flags & VTBL_NON_CLIENT)) OnPaint();
        else break;
        *result = 0;
        return TRUE;
    case WM_LBUTTONDOWN:
        if (!OnLButtonDown(static_cast<UINT>(wParam), pt)) break;
        *result = 0;
        return TRUE;
    case WM_MOUSEMOVE:
        OnMouseMove(static_cast<UINT>(wParam), pt);
        *result = 0;
        return TRUE;
    case WM_LBUTTONUP:
        OnLButtonUp(static_cast<UINT>(wParam), pt);
        *result = 0;
        return TRUE;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        *result = 0;
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == 1 && HIWORD(wParam) == VTB_NOTIFY_CLOSE) {
            CloseDropDown();
            *result = 0;
            return TRUE;
        }
        break;
    case WM_DESTROY:
        if (g_appToolTip.GetSafeHwnd())
            for (int i = 0; i < m_list->GetCount(); ++i)
                if (CVykToolButtonData* b = m_list->GetAt(i); b && b->m_tipId)
                    g_appToolTip.RemoveTool(m_baseData.m_hWnd, static_cast<int>(b->m_id));
        CancelMode();
        RemoveAll();
        break;
    default:
        break;
    }
    return CControlBar::OnWndMsg(message, wParam, lParam, result);
}

void CVykToolBarCmdUI::Redraw()
{
    if (!m_listPart || !m_listPart->m_hWnd) return;
    CVykToolButtonDataList* list = m_listPart->GetList();
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetAt(i) == m_button) {
            m_listPart->RedrawButton(i);
            return;
        }
}

void CVykToolBarCmdUI::Enable(BOOL on)
{
    m_bEnableChanged = TRUE;
    const bool disabled = (m_button->m_state & VTBST_DISABLED) != 0;
    if (disabled == !on) return;
    m_button->m_state ^= VTBST_DISABLED;
    Redraw();
}

void CVykToolBarCmdUI::SetCheck(int check)
{
    const UINT want = check == 1 ? VTBST_CHECKED : 0;
    if ((m_button->m_state & VTBST_CHECKED) == want) return;
    m_button->m_state = (m_button->m_state & ~VTBST_CHECKED) | want;
    Redraw();
}

void CVykToolBarCmdUI::SetRadio(BOOL) {}

void CVykToolBarCmdUI::SetText(LPCWSTR text)
{
    m_button->SetText(text);
    Redraw();
}
