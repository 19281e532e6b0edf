#include "uikit/CVykToolBarBaseData.h"

#include <algorithm>

#include "uikit/DwmLoader.h"
#include "uikit/VykThemeDef.h"

namespace {

constexpr BYTE OUT_TT_ONLY_PRECIS = 7;

} // namespace

CVykToolBarBaseData::~CVykToolBarBaseData()
{
    if (m_hFont) DeleteObject(m_hFont);
}

void CVykToolBarBaseData::CopyFrom(const CVykToolBarBaseData& other)
{
    if (&other == this) return;
    if (m_hFont) DeleteObject(m_hFont);
    m_hFont = nullptr;
    m_hWnd = other.m_hWnd;
    m_hTitleWnd = other.m_hTitleWnd;
    m_hCmdTarget = other.m_hCmdTarget;
    m_images = other.m_images;
    m_hotImages = other.m_hotImages;
    m_imageDpi = other.m_imageDpi;
    m_largeImages = other.m_largeImages;
    m_largeHotImages = other.m_largeHotImages;
    m_largeImageDpi = other.m_largeImageDpi;
    m_imageMode = other.m_imageMode;
    m_iconSize = other.m_iconSize;
    m_largeIconSize = other.m_largeIconSize;
    m_flags = other.m_flags;
    m_kind = other.m_kind;
    m_charSet = other.m_charSet;
}

HFONT CVykToolBarBaseData::GetFont(bool recreate)
{
    if (recreate && m_hFont) {
        DeleteObject(m_hFont);
        m_hFont = nullptr;
    }
    if (m_hFont) return m_hFont;
    int dpiX = 96, dpiY = 96;
    if (m_hWnd) GetWindowDpiSafe(m_hWnd, dpiX, dpiY);
    if (dpiY <= 0) dpiY = 96;
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    if (!GetNonClientMetricsSafe(ncm, dpiY)) return nullptr;
    LOGFONTW font = ncm.lfMenuFont;
    if (m_charSet) font.lfCharSet = m_charSet;
    if (IsVertical()) {
        font.lfEscapement = font.lfOrientation = 2700;
        font.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    }
    m_hFont = CreateFontIndirectW(&font);
    return m_hFont;
}

void CVykToolBarBaseData::SetFont(HFONT font)
{
    LOGFONTW given{};
    if (font && GetObjectW(font, sizeof given, &given) > 0) m_charSet = given.lfCharSet;
    GetFont(true);
}

SIZE CVykToolBarBaseData::GetButtonSize(int textHeight) const
{
    int l = 0, t = 0, r = 0, b = 0;
    GetAppTheme()->GetStateMargins(l, t, r, b);
    if (m_imageMode == VTB_IMAGES_LARGE)
        return {m_largeIconSize.cx + l + r, t + b + std::max<LONG>(textHeight, m_largeIconSize.cy)};
    return {m_iconSize.cx + l + r, m_iconSize.cy + t + b};
}

int CVykToolBarBaseData::GetBarThickness() const
{
    const SIZE button = GetButtonSize(0);
    int l = 0, t = 0, r = 0, b = 0;
    GetAppTheme()->GetBarMargins(l, t, r, b);
    return IsVertical() ? button.cx + l + r : button.cy + t + b;
}
