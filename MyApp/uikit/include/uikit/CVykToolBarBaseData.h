// The look of a list of tool buttons: the windows it paints in and
// reports to, its image strips and icon sizes, its orientation and kind,
// and the font of its texts. Every bar and drop-down list has one; the
// button painter is bound to one for each use.
#pragma once

#include "platform/wingdi.h"

class CResourceImage;

// m_flags
constexpr UINT VTBL_NON_CLIENT = 0x0100;   // painted in the window's non-client area
constexpr UINT VTBL_VERTICAL = 0x0200;

// m_kind
constexpr int VTB_KIND_TOOL_BAR = 0;
constexpr int VTB_KIND_MENU_BAR = 1;
constexpr int VTB_KIND_STATUS_BAR = 2;
constexpr int VTB_KIND_DROP_DOWN = 3;    // opened by another list
constexpr int VTB_KIND_POPUP = 4;        // stand-alone drop-down list

// m_imageMode
constexpr int VTB_IMAGES_NONE = 0;
constexpr int VTB_IMAGES_NORMAL = 1;
constexpr int VTB_IMAGES_LARGE = 2;

class CVykToolBarBaseData {
public:
    CVykToolBarBaseData() = default;
    CVykToolBarBaseData(const CVykToolBarBaseData&) = delete;
    CVykToolBarBaseData& operator=(const CVykToolBarBaseData&) = delete;
    virtual ~CVykToolBarBaseData();
    // Takes only the character set of the font and rebuilds its own.
    virtual void SetFont(HFONT font);
    // The menu font at the window's DPI, built on first use and kept.
    virtual HFONT GetFont(bool recreate = false);

    // Every field but the font, which the next GetFont builds anew.
    void CopyFrom(const CVykToolBarBaseData& other);
    bool IsVertical() const { return (m_flags & VTBL_VERTICAL) != 0; }
    bool IsDropDown() const { return m_kind == VTB_KIND_DROP_DOWN || m_kind == VTB_KIND_POPUP; }
    // A standard button: the icon size and the theme's item margins.
    SIZE GetButtonSize(int textHeight) const;
    // A standard button and the theme's bar margins across the bar.
    int GetBarThickness() const;

    HWND m_hWnd = nullptr;
    HWND m_hTitleWnd = nullptr;
    HWND m_hCmdTarget = nullptr;
    CResourceImage* m_images = nullptr;      // not owned
    CResourceImage* m_hotImages = nullptr;   // not owned
    int m_imageDpi = 96;
    CResourceImage* m_largeImages = nullptr;      // not owned
    CResourceImage* m_largeHotImages = nullptr;   // not owned
    int m_largeImageDpi = 96;
    int m_imageMode = VTB_IMAGES_NONE;
    SIZE m_iconSize{24, 24};
    SIZE m_largeIconSize{48, 48};
    UINT m_flags = 0;
    int m_kind = VTB_KIND_TOOL_BAR;
    HFONT m_hFont = nullptr;   // owned
    BYTE m_charSet = 0;        // 0: the menu font's own
};
