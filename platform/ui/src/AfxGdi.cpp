// The device-context, GDI-object and menu classes: each member is the
// Win32 call on the object's handle.
#include "platform/afxwin.h"
#include "platform/resources.h"

// Attach refuses a null handle and an object that already holds one. In the second case the new
// handle has no owner and is deleted here, while the object keeps its old one.
BOOL CGdiObject::Made(HGDIOBJ handle)
{
    if (Attach(handle)) return TRUE;
    if (handle) ::DeleteObject(handle);
    return FALSE;
}

BOOL CBitmap::LoadBitmap(LPCWSTR name)
{
    return Made(::LoadBitmapW(AfxFindResourceHandle(name, RT_BITMAP), name));
}

BOOL CBitmap::LoadBitmap(UINT id) { return LoadBitmap(MAKEINTRESOURCEW(static_cast<WORD>(id))); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height)
{
    return Made(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

CDC::~CDC()
{
    // Detach also clears the map entry. A temporary comes here with m_hDC already nulled, so its
    // DC lives on.
    if (m_hDC) ::DeleteDC(Detach());
}

BOOL CDC::CreateCompatibleDC(CDC* dc)
{
    // Checked before the call, since Attach would refuse a second DC and leave the new one without
    // an owner.
    if (m_hDC) return FALSE;
    return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr));
}

BOOL CDC::DeleteDC()
{
    if (!m_hDC) return FALSE;
    return ::DeleteDC(Detach());
}

CGdiObject* CDC::SelectObject(CGdiObject* object)
{
    // The result stands for the object selected before. Without a permanent object it is a
    // temporary, so it has to be selected back before the next idle time; keep no pointer to it
    // beyond that.
    return object ? CGdiObject::FromHandle(::SelectObject(m_hDC, object->m_hObject)) : nullptr;
}

CPen* CDC::SelectObject(CPen* pen) { return pen ? CPen::FromHandle(::SelectObject(m_hDC, pen->m_hObject)) : nullptr; }

CBrush* CDC::SelectObject(CBrush* brush)
{
    return brush ? CBrush::FromHandle(::SelectObject(m_hDC, brush->m_hObject)) : nullptr;
}

CFont* CDC::SelectObject(CFont* font)
{
    return font ? CFont::FromHandle(::SelectObject(m_hDC, font->m_hObject)) : nullptr;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    return bitmap ? CBitmap::FromHandle(::SelectObject(m_hDC, bitmap->m_hObject)) : nullptr;
}

CGdiObject* CDC::SelectStockObject(int index)
{
    return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index)));
}

POINT CDC::SetViewportOrg(int x, int y)
{
    POINT old{};
    ::SetViewportOrgEx(m_hDC, x, y, &old);
    return old;
}

POINT CDC::OffsetViewportOrg(int dx, int dy)
{
    POINT old{};
    ::OffsetViewportOrgEx(m_hDC, dx, dy, &old);
    return old;
}

POINT CDC::MoveTo(int x, int y)
{
    POINT old{};
    ::MoveToEx(m_hDC, x, y, &old);
    return old;
}

// The colour stays behind as the DC's background colour and shows in later opaque text output.
void CDC::FillSolidRect(const RECT* rect, COLORREF color)
{
    ::SetBkColor(m_hDC, color);
    const HBRUSH brush = ::CreateSolidBrush(color);
    ::FillRect(m_hDC, rect, brush);
    ::DeleteObject(brush);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color)
{
    // FillRect leaves out the right and bottom edges, so x = 10 and cx = 5 give right = 15 and
    // fill columns 10 to 14.
    const RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, color);
}

SIZE CDC::GetTextExtent(LPCWSTR text, int count) const
{
    SIZE size{};
    ::GetTextExtentPoint32W(m_hDC, text, count, &size);
    return size;
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) { Attach(::BeginPaint(m_hWnd, &m_ps)); }

CPaintDC::~CPaintDC()
{
    if (m_hDC) ::EndPaint(m_hWnd, &m_ps);
    // EndPaint has already given the DC back; without Detach, ~CDC would call DeleteDC on it.
    Detach();
}

// A null window gives the DC of the whole screen.
CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }

CClientDC::~CClientDC()
{
    // A DC from GetDC is released, not deleted; Detach in the argument leaves ~CDC nothing to
    // delete.
    if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetWindowDC(m_hWnd)); }

CWindowDC::~CWindowDC()
{
    if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}

BOOL CMenu::LoadMenu(UINT id)
{
    if (m_hMenu) return FALSE;
    const LPCWSTR name = MAKEINTRESOURCEW(static_cast<WORD>(id));
    return Attach(::LoadMenuW(AfxFindResourceHandle(name, RT_MENU), name));
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect)
{
    // With TPM_RETURNCMD in the flags the result is the chosen command's id, and 0 if nothing was
    // chosen.
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}
