// Device-context, GDI-object and menu classes in the class-library shape.
// Each object holds one handle; a member is the Win32 call on it. An object
// that made or attached its handle deletes it when it goes (Detach keeps
// it). FromHandle gives the permanent object of a handle when there is one,
// else a temporary that the application's idle time deletes (the handle
// itself stays).
#pragma once

#include <string>

#include "platform/afx.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"

// Wraps GDI objects, device contexts and menus so that a C++ scope decides how long their handles
// live. A GDI object's create function passes the new handle to Made, which stores it in
// m_hObject, and the destructor ends it through DeleteObject. A CDC has such objects selected into
// it and draws with them, while the paint, client and window variants get their DC in the
// constructor and give it back in the destructor. Inline members forward to the Win32 function of
// the same name, and the leading :: keeps them from calling themselves.
class CWnd;

class CGdiObject : public CObject {
public:
    CGdiObject() = default;
    // Not copyable: two objects with the same handle would both delete it in their destructors.
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    ~CGdiObject() override { DeleteObject(); }
    static CGdiObject* FromHandle(HGDIOBJ handle);
    BOOL Attach(HGDIOBJ handle);
    HGDIOBJ Detach();
    // FALSE without a handle.
    BOOL DeleteObject();
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    operator HGDIOBJ() const { return m_hObject; }
    // Without a handle the answer is 0 and out is left untouched, so test the result before
    // reading the structure.
    int GetObject(int size, LPVOID out) const { return m_hObject ? ::GetObjectW(m_hObject, size, out) : 0; }
    // Uses Attach, not Made: Made deletes a handle it refuses, which suits only one created for
    // this object, while a stock handle is shared.
    BOOL CreateStockObject(int index) { return Attach(::GetStockObject(index)); }

    HGDIOBJ m_hObject = nullptr;

protected:
    // A handle made for the object; deleted again when it holds one already.
    BOOL Made(HGDIOBJ handle);
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    // The result of CreatePen is dropped here, so a failure shows only as a null GetSafeHandle().
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    static CPen* FromHandle(HPEN pen);
    BOOL CreatePen(int style, int width, COLORREF color) { return Made(::CreatePen(style, width, color)); }
    // Returned without a cast, so this relies on HGDIOBJ converting implicitly to the specific
    // handle type, as do the same operators of the classes below.
    operator HPEN() const { return m_hObject; }
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    static CBrush* FromHandle(HBRUSH brush);
    BOOL CreateSolidBrush(COLORREF color) { return Made(::CreateSolidBrush(color)); }
    operator HBRUSH() const { return m_hObject; }
};

class CFont : public CGdiObject {
public:
    static CFont* FromHandle(HFONT font);
    // The Win32 call runs before Made looks at the object, so a second call on an object in use
    // still creates a font, which Made then deletes.
    BOOL CreateFontIndirect(const LOGFONTW* font) { return Made(::CreateFontIndirectW(font)); }
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                    BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                    BYTE pitchAndFamily, LPCWSTR faceName)
    {
        return Made(::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                                    charSet, outPrecision, clipPrecision, quality, pitchAndFamily, faceName));
    }
    int GetLogFont(LOGFONTW* font) const { return GetObject(sizeof *font, font); }
    operator HFONT() const { return m_hObject; }
};

class CBitmap : public CGdiObject {
public:
    static CBitmap* FromHandle(HBITMAP bitmap);
    // A BITMAP resource of the program's modules (a language module's first).
    BOOL LoadBitmap(UINT id);
    BOOL LoadBitmap(LPCWSTR name);
    // The word class in the parameter also declares CDC, which is defined only further down;
    // without it the name would be unknown here.
    BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
    int GetBitmap(BITMAP* out) const { return GetObject(sizeof *out, out); }
    operator HBITMAP() const { return m_hObject; }
};

class CRgn : public CGdiObject {
public:
    static CRgn* FromHandle(HRGN region);
    // Right and bottom lie outside the region: (0, 0, 10, 10) holds the pixels 0 to 9 each way, so
    // PtInRegion(10, 5) is FALSE.
    BOOL CreateRectRgn(int left, int top, int right, int bottom) { return Made(::CreateRectRgn(left, top, right, bottom)); }
    BOOL CreateRectRgnIndirect(const RECT* rect) { return Made(::CreateRectRgnIndirect(rect)); }
    // width and height are those of the whole corner ellipse, not radii: 8 and 8 round each corner
    // with a radius of 4.
    BOOL CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height)
    {
        return Made(::CreateRoundRectRgn(left, top, right, bottom, width, height));
    }
    BOOL CreatePolygonRgn(const POINT* points, int count, int fillMode)
    {
        return Made(::CreatePolygonRgn(points, count, fillMode));
    }
    // This object is the destination and must already hold a region, since the call refills an
    // existing one and creates none. It may also be one of the sources.
    int CombineRgn(const CRgn* a, const CRgn* b, int mode)
    {
        return ::CombineRgn(m_hObject, a ? a->m_hObject : nullptr, b ? b->m_hObject : nullptr, mode);
    }
    // Needs a region in this object first, for example from CreateRectRgn(0, 0, 0, 0). source is
    // dereferenced and must not be null.
    int CopyRgn(const CRgn* source) { return ::CombineRgn(m_hObject, source->m_hObject, nullptr, RGN_COPY); }
    BOOL PtInRegion(int x, int y) const { return ::PtInRegion(m_hObject, x, y); }
    BOOL PtInRegion(POINT p) const { return ::PtInRegion(m_hObject, p.x, p.y); }
    // Returns the kind of region, not a BOOL: an empty region gives NULLREGION, which is nonzero,
    // and only 0 means failure.
    int GetRgnBox(RECT* rect) const { return ::GetRgnBox(m_hObject, rect); }
    operator HRGN() const { return m_hObject; }
};

class CDC : public CObject {
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    // A DC the object made (CreateCompatibleDC) or attached is deleted.
    ~CDC() override;
    static CDC* FromHandle(HDC dc);
    BOOL Attach(HDC dc);
    HDC Detach();
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    // The object selected before, as FromHandle gives it.
    CGdiObject* SelectObject(CGdiObject* object);
    // The typed overloads return the earlier object in its own type, ready to be selected back. Do
    // that before the new object is destroyed, as a GDI object should not be deleted while a DC
    // has it selected.
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    CGdiObject* SelectStockObject(int index);
    // A null region removes the clipping. GDI clips with a copy, so the CRgn may go right after
    // the call.
    int SelectClipRgn(CRgn* region) { return ::SelectClipRgn(m_hDC, region ? region->m_hObject : nullptr); }
    // May be a temporary object, so use it at once and do not keep the pointer across messages.
    CFont* GetCurrentFont() const { return CFont::FromHandle(::GetCurrentObject(m_hDC, OBJ_FONT)); }
    int SaveDC() { return ::SaveDC(m_hDC); }
    // Takes the number SaveDC returned, or -1 for the latest state. Restoring an older one drops
    // the newer: after saves 1 and 2, RestoreDC(1) leaves neither.
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
    int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }

    COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    int SetROP2(int rop2) { return ::SetROP2(m_hDC, rop2); }
    POINT SetViewportOrg(int x, int y);
    POINT OffsetViewportOrg(int dx, int dy);
    // Can only shrink the clip region. To widen it again, bracket the call with SaveDC and
    // RestoreDC, or set a new region by SelectClipRgn.
    int IntersectClipRect(int left, int top, int right, int bottom)
    {
        return ::IntersectClipRect(m_hDC, left, top, right, bottom);
    }
    int IntersectClipRect(const RECT* r) { return IntersectClipRect(r->left, r->top, r->right, r->bottom); }
    int ExcludeClipRect(int left, int top, int right, int bottom)
    {
        return ::ExcludeClipRect(m_hDC, left, top, right, bottom);
    }
    int ExcludeClipRect(const RECT* r) { return ExcludeClipRect(r->left, r->top, r->right, r->bottom); }

    COLORREF SetPixel(int x, int y, COLORREF color) { return ::SetPixel(m_hDC, x, y, color); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    POINT MoveTo(int x, int y);
    // The end point is not painted but becomes the current position: from (0, 0), LineTo(10, 0)
    // paints x 0 to 9, and the next line starts at 10.
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL Rectangle(int left, int top, int right, int bottom) { return ::Rectangle(m_hDC, left, top, right, bottom); }
    BOOL Rectangle(const RECT* r) { return Rectangle(r->left, r->top, r->right, r->bottom); }
    BOOL Ellipse(int left, int top, int right, int bottom) { return ::Ellipse(m_hDC, left, top, right, bottom); }
    BOOL RoundRect(int left, int top, int right, int bottom, int width, int height)
    {
        return ::RoundRect(m_hDC, left, top, right, bottom, width, height);
    }
    BOOL Polygon(const POINT* points, int count) { return ::Polygon(m_hDC, points, count); }
    // The rectangle in the colour, which becomes the background colour.
    void FillSolidRect(const RECT* rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    void FillRect(const RECT* rect, CBrush* brush) { ::FillRect(m_hDC, rect, brush ? brush->m_hObject : nullptr); }
    void FrameRect(const RECT* rect, CBrush* brush) { ::FrameRect(m_hDC, rect, brush ? brush->m_hObject : nullptr); }
    // Region and brush are both dereferenced, so neither may be null, unlike the brush of FillRect
    // and FrameRect.
    BOOL FillRgn(CRgn* region, CBrush* brush) { return ::FillRgn(m_hDC, region->m_hObject, brush->m_hObject); }
    BOOL FrameRgn(CRgn* region, CBrush* brush, int width, int height)
    {
        return ::FrameRgn(m_hDC, region->m_hObject, brush->m_hObject, width, height);
    }
    void InvertRect(const RECT* rect) { ::InvertRect(m_hDC, rect); }
    // Drawn by XOR, so a second call with the same rectangle erases the first.
    void DrawFocusRect(const RECT* rect) { ::DrawFocusRect(m_hDC, rect); }
    BOOL DrawFrameControl(RECT* rect, UINT type, UINT state) { return ::DrawFrameControl(m_hDC, rect, type, state); }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    BOOL PatBlt(int x, int y, int width, int height, DWORD rop) { return ::PatBlt(m_hDC, x, y, width, height, rop); }
    // source may be null for raster operations that read no source, such as BLACKNESS.
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int srcX, int srcY, DWORD rop)
    {
        return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, srcX, srcY, rop);
    }
    BOOL StretchBlt(int x, int y, int width, int height, CDC* source, int srcX, int srcY, int srcWidth, int srcHeight,
                    DWORD rop)
    {
        return ::StretchBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, srcX, srcY, srcWidth,
                            srcHeight, rop);
    }

    BOOL TextOut(int x, int y, LPCWSTR text, int count) { return ::TextOutW(m_hDC, x, y, text, count); }
    // The count is in UTF-16 units, so a surrogate pair counts as 2, and an embedded null does not
    // end the text.
    BOOL TextOut(int x, int y, const std::u16string& text)
    {
        return TextOut(x, y, text.c_str(), static_cast<int>(text.size()));
    }
    // rect is not const because DT_CALCRECT writes the measured size into it instead of drawing. A
    // count of -1 means null-terminated text.
    int DrawText(LPCWSTR text, int count, RECT* rect, UINT format)
    {
        return ::DrawTextW(m_hDC, text, count, rect, format);
    }
    int DrawText(const std::u16string& text, RECT* rect, UINT format)
    {
        return DrawText(text.c_str(), static_cast<int>(text.size()), rect, format);
    }
    SIZE GetTextExtent(LPCWSTR text, int count) const;
    SIZE GetTextExtent(const std::u16string& text) const
    {
        return GetTextExtent(text.c_str(), static_cast<int>(text.size()));
    }
    BOOL GetTextMetrics(TEXTMETRICW* metrics) const { return ::GetTextMetricsW(m_hDC, metrics); }

    HDC m_hDC = nullptr;
};

// BeginPaint and EndPaint of a window, for its WM_PAINT.
class CPaintDC : public CDC {
public:
    // For use while handling WM_PAINT: BeginPaint validates the update region, and without that
    // the message would keep coming.
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;
    // Must last until the destructor, because EndPaint takes the same structure BeginPaint filled.
    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd;
};

// GetDC and ReleaseDC: the client area.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

protected:
    // The handle itself rather than the CWnd, as ReleaseDC needs the window again when this object
    // goes.
    HWND m_hWnd;
};

// GetWindowDC and ReleaseDC: the whole window.
class CWindowDC : public CDC {
public:
    // The origin is the window's top left corner, frame included, so client coordinates do not
    // apply here.
    explicit CWindowDC(CWnd* wnd);
    ~CWindowDC() override;

protected:
    HWND m_hWnd;
};

class CMenu : public CObject {
public:
    CMenu() = default;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;
    // A menu the object made, loaded or attached is destroyed.
    ~CMenu() override { DestroyMenu(); }
    static CMenu* FromHandle(HMENU menu);
    BOOL Attach(HMENU menu);
    // Needed once a window or a parent menu has taken the menu: that owner destroys it, and this
    // destructor would do so a second time.
    HMENU Detach();
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }
    // The handle is tested first, so an object that already has a menu answers FALSE without
    // creating another that nobody would own.
    BOOL CreateMenu() { return !m_hMenu && Attach(::CreateMenu()); }
    BOOL CreatePopupMenu() { return !m_hMenu && Attach(::CreatePopupMenu()); }
    // A MENU resource of the program's modules (a language module's first).
    BOOL LoadMenu(UINT id);
    BOOL DestroyMenu();
    // With MF_POPUP, item is the popup's HMENU cast to UINT_PTR, and the popup then belongs to
    // this menu.
    BOOL AppendMenu(UINT flags, UINT_PTR item = 0, LPCWSTR text = nullptr)
    {
        return ::AppendMenuW(m_hMenu, flags, item, text);
    }
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR item = 0, LPCWSTR text = nullptr)
    {
        return ::InsertMenuW(m_hMenu, position, flags, item, text);
    }
    BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR item = 0, LPCWSTR text = nullptr)
    {
        return ::ModifyMenuW(m_hMenu, position, flags, item, text);
    }
    // Also destroys the popup of the item, while RemoveMenu only takes it out and leaves it to the
    // caller. Later positions move down by one, so a loop by position should run from the last
    // item to the first.
    BOOL DeleteMenu(UINT position, UINT flags) { return ::DeleteMenu(m_hMenu, position, flags); }
    BOOL RemoveMenu(UINT position, UINT flags) { return ::RemoveMenu(m_hMenu, position, flags); }
    int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
    // A popup item has no id and gives -1, which is 0xFFFFFFFF in the unsigned result.
    UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
    UINT GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }
    int GetMenuString(UINT item, LPWSTR buffer, int bufferMax, UINT flags) const
    {
        return ::GetMenuStringW(m_hMenu, item, buffer, bufferMax, flags);
    }
    // The popup remains part of this menu; the returned object may be a temporary, so do not store
    // it.
    CMenu* GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
    // Returns the earlier check state, or 0xFFFFFFFF when there is no such item, so a nonzero
    // result does not mean success.
    UINT CheckMenuItem(UINT item, UINT check) { return ::CheckMenuItem(m_hMenu, item, check); }
    UINT EnableMenuItem(UINT item, UINT enable) { return ::EnableMenuItem(m_hMenu, item, enable); }
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect = nullptr);

    HMENU m_hMenu = nullptr;
};
