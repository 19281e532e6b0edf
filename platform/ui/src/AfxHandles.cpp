// Handles and their objects: Attach makes an object the permanent one of
// its handle, FromHandle finds it or makes a temporary of the asked class,
// kept until the thread's next idle time.
#include <map>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "AfxTemp.h"
#include "platform/afxcmn.h"
#include "platform/errors.h"

namespace {

// The map entry owns the object but not the handle. A CDC deleted with its handle still set would
// call DeleteDC on a DC that belongs to someone else.
struct CTemp {
    CObject* object;
    void (*forget)(CObject*);   // drops the handle so that deleting keeps it
};

using CTempKey = std::pair<const void*, std::type_index>;

// Per thread as the class library keeps them: the permanent objects of GDI
// objects, DCs, menus and image lists, and the temporaries.
struct CMaps {
    // The permanent objects are not owned by these maps; Attach enters them and Detach takes them
    // out.
    std::unordered_map<const void*, CGdiObject*> gdi;
    std::unordered_map<const void*, CDC*> dcs;
    std::unordered_map<const void*, CMenu*> menus;
    std::unordered_map<const void*, CImageList*> lists;
    // The class is part of the key, so one handle can have a CGdiObject and a CPen temporary at
    // the same time.
    std::map<CTempKey, CTemp> temps;
};

// The maps go with their thread; objects that outlive them (a static
// object's destructor at exit) find none and only let their handles go.
thread_local CMaps* t_maps = nullptr;
// t_maps is a plain pointer without a destructor of its own, so it can still be tested after this
// one has run and nulled it.
struct CMapsOwner {
    ~CMapsOwner()
    {
        if (!t_maps) return;
        for (auto& [key, temp] : t_maps->temps) {
            temp.forget(temp.object);
            delete temp.object;
        }
        delete t_maps;
        t_maps = nullptr;
    }
};
thread_local CMapsOwner t_mapsOwner;

CMaps* Maps()
{
    if (!t_maps) {
        // Naming t_mapsOwner counts as a use, which makes sure that it is constructed in this
        // thread and its destructor runs at the thread's end. Without it the maps would not be
        // freed.
        static_cast<void>(&t_mapsOwner);
        t_maps = new CMaps;
    }
    return t_maps;
}

template <class T>
T* Temp(const void* handle, void (*forget)(CObject*), void (*set)(T*, const void*))
{
    auto& temps = Maps()->temps;
    const CTempKey key{handle, std::type_index(typeid(T))};
    // Asking again for the same handle and class gives the same object until the temporaries are
    // freed.
    if (const auto it = temps.find(key); it != temps.end()) return static_cast<T*>(it->second.object);
    // The handle is written straight into the new object, not through Attach, so a temporary does
    // not enter the permanent maps.
    auto* t = new T;
    set(t, handle);
    temps.emplace(key, CTemp{t, forget});
    return t;
}

template <class T, class Base>
T* Permanent(std::unordered_map<const void*, Base*> CMaps::*map, const void* handle)
{
    const auto& m = Maps()->*map;
    const auto it = m.find(handle);
    // The cast gives null when the permanent object is of another class. A CPen's handle asked for
    // as CGdiObject gives the CPen itself; asked for as CBrush it gives null, and the caller makes
    // a temporary.
    return it == m.end() ? nullptr : dynamic_cast<T*>(it->second);
}

template <class T>
T* GdiFromHandle(HGDIOBJ handle)
{
    if (!handle) return nullptr;
    if (T* p = Permanent<T>(&CMaps::gdi, handle)) return p;
    return Temp<T>(
        handle, [](CObject* o) { static_cast<CGdiObject*>(o)->m_hObject = nullptr; },
        [](T* t, const void* h) { t->m_hObject = const_cast<void*>(h); });
}

template <class T>
BOOL AttachTo(std::unordered_map<const void*, T*> CMaps::*map, T* object, void*& slot, void* handle)
{
    // An object holds one handle at a time. On refusal nothing has changed, and the handle is
    // still the caller's to free.
    if (!handle || slot) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // An entry that another object had for this handle is replaced below, so the last one attached
    // is the one found.
    slot = handle;
    (Maps()->*map)[handle] = object;
    return TRUE;
}

template <class T>
void* DetachFrom(std::unordered_map<const void*, T*> CMaps::*map, T* object, void*& slot)
{
    void* handle = std::exchange(slot, nullptr);
    if (!t_maps) return handle;
    auto& m = t_maps->*map;
    // Only the object's own entry is erased. A temporary, or an object whose entry a later Attach
    // replaced, must not remove the one that is now permanent.
    if (const auto it = m.find(handle); it != m.end() && it->second == object) m.erase(it);
    return handle;
}

} // namespace

namespace tvx_ui {

void AfxFreeTempObjects()
{
    if (!t_maps) return;
    // The map is emptied before anything is deleted, so the loop does not run over a map that a
    // destructor might change. Pointers that FromHandle gave out for temporaries are dead after
    // this.
    auto temps = std::exchange(t_maps->temps, {});
    for (auto& [key, temp] : temps) {
        temp.forget(temp.object);
        delete temp.object;
    }
}

// Counts the calling thread only and does not create its maps.
size_t AfxTempObjectCount() { return t_maps ? t_maps->temps.size() : 0; }

} // namespace tvx_ui

CWnd* CWnd::FromHandle(HWND hwnd)
{
    if (!hwnd) return nullptr;
    // Permanent windows have a table of their own beside AfxWndProc, so Permanent and CMaps are
    // not used for them.
    if (CWnd* w = FromHandlePermanent(hwnd)) return w;
    return Temp<CWnd>(
        hwnd, [](CObject* o) { static_cast<CWnd*>(o)->m_hWnd = nullptr; },
        [](CWnd* w, const void* h) { w->m_hWnd = static_cast<HWND>(const_cast<void*>(h)); });
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const
{
    const auto header = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER));
    if (!header) return nullptr;
    // An object of another class on the header gives null here, and a temporary CHeaderCtrl is
    // made beside it.
    if (auto* h = dynamic_cast<CHeaderCtrl*>(FromHandlePermanent(header))) return h;
    return Temp<CHeaderCtrl>(
        header, [](CObject* o) { static_cast<CWnd*>(o)->m_hWnd = nullptr; },
        [](CHeaderCtrl* w, const void* h) { w->m_hWnd = static_cast<HWND>(const_cast<void*>(h)); });
}

CEdit* CTreeCtrl::GetEditControl() const
{
    const auto edit = reinterpret_cast<HWND>(SendMessage(TVM_GETEDITCONTROL));
    // The tree has an edit control only while a label is being edited.
    if (!edit) return nullptr;
    if (auto* e = dynamic_cast<CEdit*>(FromHandlePermanent(edit))) return e;
    return Temp<CEdit>(
        edit, [](CObject* o) { static_cast<CWnd*>(o)->m_hWnd = nullptr; },
        [](CEdit* w, const void* h) { w->m_hWnd = static_cast<HWND>(const_cast<void*>(h)); });
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ handle) { return GdiFromHandle<CGdiObject>(handle); }
CPen* CPen::FromHandle(HPEN pen) { return GdiFromHandle<CPen>(pen); }
CBrush* CBrush::FromHandle(HBRUSH brush) { return GdiFromHandle<CBrush>(brush); }
CFont* CFont::FromHandle(HFONT font) { return GdiFromHandle<CFont>(font); }
CBitmap* CBitmap::FromHandle(HBITMAP bitmap) { return GdiFromHandle<CBitmap>(bitmap); }
CRgn* CRgn::FromHandle(HRGN region) { return GdiFromHandle<CRgn>(region); }

BOOL CGdiObject::Attach(HGDIOBJ handle) { return AttachTo(&CMaps::gdi, this, m_hObject, handle); }
HGDIOBJ CGdiObject::Detach() { return DetachFrom(&CMaps::gdi, this, m_hObject); }

BOOL CGdiObject::DeleteObject()
{
    if (!m_hObject) return FALSE;
    // Detached first, because the system may give the same handle value out again and the map
    // would then lead to this object. Called on a temporary, this destroys the real GDI object
    // too.
    return ::DeleteObject(Detach());
}

CDC* CDC::FromHandle(HDC dc)
{
    if (!dc) return nullptr;
    if (CDC* p = Permanent<CDC>(&CMaps::dcs, dc)) return p;
    return Temp<CDC>(
        dc, [](CObject* o) { static_cast<CDC*>(o)->m_hDC = nullptr; },
        [](CDC* d, const void* h) { d->m_hDC = const_cast<void*>(h); });
}

BOOL CDC::Attach(HDC dc) { return AttachTo(&CMaps::dcs, this, m_hDC, dc); }
HDC CDC::Detach() { return DetachFrom(&CMaps::dcs, this, m_hDC); }

CMenu* CMenu::FromHandle(HMENU menu)
{
    if (!menu) return nullptr;
    if (CMenu* p = Permanent<CMenu>(&CMaps::menus, menu)) return p;
    return Temp<CMenu>(
        menu, [](CObject* o) { static_cast<CMenu*>(o)->m_hMenu = nullptr; },
        [](CMenu* m, const void* h) { m->m_hMenu = const_cast<void*>(h); });
}

BOOL CMenu::Attach(HMENU menu) { return AttachTo(&CMaps::menus, this, m_hMenu, menu); }
HMENU CMenu::Detach() { return DetachFrom(&CMaps::menus, this, m_hMenu); }

BOOL CMenu::DestroyMenu()
{
    if (!m_hMenu) return FALSE;
    // The system destroys the submenus along with the menu.
    return ::DestroyMenu(Detach());
}

CImageList* CImageList::FromHandle(HIMAGELIST list)
{
    if (!list) return nullptr;
    if (CImageList* p = Permanent<CImageList>(&CMaps::lists, list)) return p;
    return Temp<CImageList>(
        list, [](CObject* o) { static_cast<CImageList*>(o)->m_hImageList = nullptr; },
        [](CImageList* l, const void* h) { l->m_hImageList = static_cast<HIMAGELIST>(const_cast<void*>(h)); });
}

BOOL CImageList::Attach(HIMAGELIST list)
{
    // AttachTo needs a void*& and the member has a type of its own, so a local takes its place. On
    // refusal it still holds the old handle, and writing it back changes nothing.
    void* slot = m_hImageList;
    const BOOL ok = AttachTo(&CMaps::lists, this, slot, list);
    m_hImageList = static_cast<HIMAGELIST>(slot);
    return ok;
}

HIMAGELIST CImageList::Detach()
{
    void* slot = m_hImageList;
    void* h = DetachFrom(&CMaps::lists, this, slot);
    // DetachFrom emptied only the local, so the member has to be cleared here; otherwise the
    // object would keep a handle it has given away.
    m_hImageList = nullptr;
    return static_cast<HIMAGELIST>(h);
}

BOOL CImageList::DeleteImageList()
{
    if (!m_hImageList) return FALSE;
    return ImageList_Destroy(Detach());
}
