// The device contexts a parent draws a control's item into. The item's
// picture so far is copied into a DIB section so the parent's GDI calls see
// what is there; what it leaves is drawn back by the control.
#include "CommonControls.h"
#include "UiWindow.h"

namespace tvx_ui {

CItemDc::CItemDc(const QImage& start, QPoint topLeft, HFONT font)
{
    m_dc = CreateCompatibleDC(nullptr);
    m_bitmap = BitmapFromImage(start, true);
    if (!m_dc || !m_bitmap) return;
    m_oldBitmap = SelectObject(m_dc, m_bitmap);
    if (font) m_oldFont = SelectObject(m_dc, font);
    SetViewportOrgEx(m_dc, -topLeft.x(), -topLeft.y(), nullptr);
}

CItemDc::~CItemDc()
{
    if (m_dc) {
        if (m_oldFont) SelectObject(m_dc, m_oldFont);
        if (m_oldBitmap) SelectObject(m_dc, m_oldBitmap);
        DeleteDC(m_dc);
    }
    if (m_bitmap) DeleteObject(m_bitmap);
}

QImage CItemDc::Picture() const { return BitmapPicture(m_bitmap); }

HFONT CItemDc::Font() const { return m_dc ? static_cast<HFONT>(GetCurrentObject(m_dc, OBJ_FONT)) : nullptr; }

} // namespace tvx_ui
