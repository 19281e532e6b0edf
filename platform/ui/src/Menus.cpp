// Menus: handles over item lists, MENU and MENUEX templates, and popups
// shown with the toolkit's menu.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/wstr.h"

using namespace tvx_ui;

namespace {

struct CMenu;

// One entry of a menu. Its index in CMenu::items is the position that MF_BYPOSITION calls and the
// toolkit actions refer to.
struct CMenuItem {
    UINT flags = 0;        // MF_ type and state bits
    UINT id = 0;
    CMenu* sub = nullptr;  // owned by the item
    std::u16string text;
    ULONG_PTR data = 0;    // the caller's item data
};

// A node of a menu tree. An HMENU is the address of one of these, and it counts as valid while
// that address is in Menus().
struct CMenu {
    bool popup = false;
    std::vector<CMenuItem> items;
};

// Guards Menus() and the contents of all menus. It is recursive because ParseMenu holds it while
// NewMenu takes it again. Code that sends messages copies what it needs under the lock and sends
// after releasing it, so a handler can change menus from its own call. The object is not destroyed
// at exit, so late callers still find it.
std::recursive_mutex& MenuLock()
{
    static auto* m = new std::recursive_mutex;
    return *m;
}
std::set<CMenu*>& Menus()
{
    static auto* s = new std::set<CMenu*>;
    return *s;
}

// The caller must hold MenuLock for as long as it uses the result. The handle is compared with the
// known addresses before it is dereferenced, so a destroyed menu gives an error and not a read of
// freed memory.
CMenu* MenuOf(HMENU h)
{
    auto* m = static_cast<CMenu*>(h);
    if (!Menus().count(m)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return m;
}

// The caller owns the new menu until it destroys it or hands it to an item as a submenu.
HMENU NewMenu(bool popup)
{
    auto* m = new CMenu;
    m->popup = popup;
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    Menus().insert(m);
    return m;
}

// Frees the submenus first, then the menu itself. The item that pointed to the menu is not
// touched, so the caller has to drop or overwrite that item.
void FreeMenu(CMenu* m)
{
    for (CMenuItem& item : m->items)
        if (item.sub) FreeMenu(item.sub);
    Menus().erase(m);
    delete m;
}

// The item at a position or with a command id (searched in the submenus
// too, as Windows does); the menu that holds it through owner.
CMenuItem* Locate(CMenu* m, UINT item, UINT flags, CMenu** owner = nullptr)
{
    if (flags & MF_BYPOSITION) {
        // A position applies to this menu alone; submenus are not searched.
        if (item >= m->items.size()) return nullptr;
        if (owner) *owner = m;
        // The pointer goes into the vector and holds until an item is added to or removed from
        // that menu.
        return &m->items[item];
    }
    for (CMenuItem& i : m->items) {
        // Items that open a submenu are not matched by id. With duplicate ids the first one wins,
        // where a submenu is searched before the items that follow it.
        if (!(i.flags & MF_POPUP) && i.id == item) {
            if (owner) *owner = m;
            return &i;
        }
        if (i.sub)
            if (CMenuItem* found = Locate(i.sub, item, flags, owner)) return found;
    }
    return nullptr;
}

// Builds an item from the arguments shared by InsertMenuW and ModifyMenuW. With MF_POPUP the item
// argument is a menu handle, otherwise a command id. False means that handle was not valid; the
// callers check this before they change any menu.
bool MakeItem(UINT flags, UINT_PTR item, LPCWSTR text, CMenuItem& out)
{
    out = CMenuItem{};
    // MF_BYPOSITION says how the call names its place and is not a property of the item.
    out.flags = flags & ~MF_BYPOSITION;
    if (flags & MF_POPUP) {
        CMenu* sub = MenuOf(reinterpret_cast<HMENU>(item));
        if (!sub) return false;
        out.sub = sub;
        sub->popup = true;   // owned by the item now
    } else {
        out.id = static_cast<UINT>(item);
    }
    // An owner-drawn item's "text" is the caller's item data.
    if (flags & MF_OWNERDRAW) out.data = reinterpret_cast<ULONG_PTR>(text);
    else if (!(flags & MF_SEPARATOR) && text) out.text = text;
    return true;
}

// Templates. Counts and depth are bounded; every read is checked.
constexpr int kMaxMenuDepth = 16;
// Counts the items of the whole template, as the nested levels share one reader.
constexpr size_t kMaxMenuItems = 4096;

// Reads a template front to back. It relies on pos never exceeding size, since size - pos would
// wrap around otherwise; ParseMenu checks this after it jumps by the header's offset. The values
// are copied with memcpy because they may lie at unaligned addresses.
struct CMenuReader {
    const uint8_t* p;
    size_t size;
    size_t pos = 0;
    size_t items = 0;
    bool U16(uint16_t& v)
    {
        if (size - pos < 2) return false;
        std::memcpy(&v, p + pos, 2);
        pos += 2;
        return true;
    }
    bool U32(uint32_t& v)
    {
        if (size - pos < 4) return false;
        std::memcpy(&v, p + pos, 4);
        pos += 4;
        return true;
    }
    bool String(std::u16string& s)
    {
        s.clear();
        // Takes characters up to and including the zero. Text that reaches the end of the data
        // without one is an error.
        for (uint16_t c;;) {
            if (!U16(c)) return false;
            if (!c) return true;
            s.push_back(static_cast<char16_t>(c));
        }
    }
    bool Align()
    {
        // Rounds up to a multiple of 4 counted from the start of the template: 6 becomes 8, and 8
        // stays.
        const size_t a = (pos + 3) & ~size_t{3};
        if (a > size) return false;
        pos = a;
        return true;
    }
};

// Marks the last item of its level, in the option word of MENU templates and in the resInfo word
// of MENUEX ones.
constexpr uint16_t kMfEnd = 0x80;
constexpr uint32_t kMftSeparator = 0x800;

// Reads one level of a MENU template and calls itself for submenus. On failure the part read so
// far stays attached to m, and ParseMenu frees it along with the root. The caller holds MenuLock,
// as Menus() is changed directly.
bool ReadMenu(CMenuReader& r, CMenu* m, int depth)
{
    if (depth > kMaxMenuDepth) return false;
    for (;;) {
        uint16_t option;
        if (!r.U16(option) || ++r.items > kMaxMenuItems) return false;
        CMenuItem item;
        // The end mark has the same value as MF_HILITE, so it would read as a state of the item if
        // it were kept.
        item.flags = option & ~kMfEnd;
        // An item with a submenu has no id word; its text follows the option at once.
        if (!(option & MF_POPUP)) {
            uint16_t id;
            if (!r.U16(id)) return false;
            item.id = id;
        }
        if (!r.String(item.text)) return false;
        // The format has no separate mark for such a separator: an id of 0 with an empty text
        // means one.
        if (!(option & MF_POPUP) && item.id == 0 && item.text.empty()) item.flags |= MF_SEPARATOR;
        if (option & MF_POPUP) {
            item.sub = new CMenu;
            item.sub->popup = true;
            Menus().insert(item.sub);
            // The submenu is registered and attached before its items are read, so a failure
            // inside it leaves nothing that FreeMenu cannot reach. The item has been moved from,
            // hence back() below.
            m->items.push_back(std::move(item));
            if (!ReadMenu(r, m->items.back().sub, depth + 1)) return false;
        } else {
            m->items.push_back(std::move(item));
        }
        // Tested after the submenu was read, because the items of a submenu lie between its parent
        // and the parent's next sibling.
        if (option & kMfEnd) return true;
    }
}


// The MENUEX counterpart of ReadMenu, with the same ownership on failure. Here every item begins
// on a 4-byte boundary, has an id even with a submenu, and keeps its type and state in separate
// words.
bool ReadMenuEx(CMenuReader& r, CMenu* m, int depth)
{
    if (depth > kMaxMenuDepth) return false;
    for (;;) {
        uint32_t type, state, id;
        uint16_t resInfo;
        CMenuItem item;
        if (!r.Align() || !r.U32(type) || !r.U32(state) || !r.U32(id) || !r.U16(resInfo) || !r.String(item.text) ||
            ++r.items > kMaxMenuItems)
            return false;
        // Just the listed bits are taken over, so other bits of the template do not end up in the
        // flags.
        item.flags = (type & (kMftSeparator | MFT_RADIOCHECK | MF_MENUBREAK | MF_MENUBARBREAK)) |
                     (state & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT));
        item.id = id;
        // This bit announces a submenu, which begins with an aligned help id. The id is read to
        // move past it and is not kept.
        if (resInfo & 0x01) {
            uint32_t helpId;
            if (!r.Align() || !r.U32(helpId)) return false;
            item.flags |= MF_POPUP;
            item.sub = new CMenu;
            item.sub->popup = true;
            Menus().insert(item.sub);
            m->items.push_back(std::move(item));
            if (!ReadMenuEx(r, m->items.back().sub, depth + 1)) return false;
        } else {
            m->items.push_back(std::move(item));
        }
        if (resInfo & kMfEnd) return true;
    }
}

// Builds a menu tree from either template format, told apart by the version word. The result is a
// complete menu or null with ERROR_INVALID_DATA. The lock is held throughout because the readers
// register submenus as they go.
HMENU ParseMenu(const uint8_t* data, size_t size)
{
    CMenuReader r{data, size};
    uint16_t version, offset;
    if (!r.U16(version) || !r.U16(offset)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    auto* m = static_cast<CMenu*>(NewMenu(false));
    bool ok;
    if (version == 0) {
        // The header's two words are already read, so pos is 4 and the offset skips whatever extra
        // header follows. With an offset of 0 the items start at byte 4.
        r.pos += offset;
        ok = r.pos <= size && ReadMenu(r, m, 0);
    } else if (version == 1 && offset >= 4) {
        // An offset of 4 puts the first item at byte 8. Smaller offsets are refused above.
        r.pos = 4 + static_cast<size_t>(offset);   // counted from the end of the offset word
        ok = r.pos <= size && ReadMenuEx(r, m, 0);
    } else {
        ok = false;
    }
    if (!ok) {
        // Also frees the submenus read before the error.
        FreeMenu(m);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return m;
}

QString ItemText(const CMenuItem& item) { return ToQ(item.text); }

bool Disabled(const CMenuItem& item) { return (item.flags & (MF_GRAYED | MF_DISABLED)) != 0; }

bool IsSeparator(const CMenuItem& item) { return (item.flags & MF_SEPARATOR) != 0; }

// Where a toolkit menu came from: its handle and the window it reports to.
HMENU MenuHandleOf(const QObject* q) { return reinterpret_cast<HMENU>(q->property("tvx_menu").value<quintptr>()); }
HWND MenuOwnerOf(const QObject* q) { return reinterpret_cast<HWND>(q->property("tvx_owner").value<quintptr>()); }
// Leaves the handle and the window on the toolkit object as numbers, so signal handlers and the
// owner-draw style can find them from the widget alone.
void MarkMenu(QObject* q, HMENU h, HWND owner)
{
    q->setProperty("tvx_menu", QVariant::fromValue(reinterpret_cast<quintptr>(h)));
    q->setProperty("tvx_owner", QVariant::fromValue(reinterpret_cast<quintptr>(owner)));
}

// WM_MENUSELECT for the item behind a toolkit action (its position in
// the action's data).
void MenuSelect(HWND owner, HMENU h, const QAction* a)
{
    // Separators are added without data, so hovering over one reports nothing.
    if (!owner || !IsWindow(owner) || !a || !a->data().isValid()) return;
    const int position = a->data().toInt();
    WPARAM wParam;
    {
        std::lock_guard<std::recursive_mutex> g(MenuLock());
        // The menu may have been changed or destroyed since the toolkit's copy was made, so the
        // handle and the position are checked again.
        CMenu* m = MenuOf(h);
        if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return;
        const CMenuItem& item = m->items[static_cast<size_t>(position)];
        const UINT flags = (item.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_OWNERDRAW | MF_DEFAULT)) |
                           (item.sub ? MF_POPUP : 0) | MF_HILITE;
        // The low word is the position for an item with a submenu and the id for a command. The
        // third item gives 2 if it opens a submenu, and its id otherwise.
        wParam = MAKEWPARAM(static_cast<WORD>(item.sub ? static_cast<UINT>(position) : item.id), static_cast<WORD>(flags));
    }
    CHandlerScope scope;
    SendMessageW(owner, WM_MENUSELECT, wParam, reinterpret_cast<LPARAM>(h));
}

void MenuClosed(HWND owner)
{
    if (!owner || !IsWindow(owner)) return;
    CHandlerScope scope;
    // Flags of 0xFFFF with a null menu are how Windows reports that the menu was closed.
    SendMessageW(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
}

// Owner-drawn items: the action's text is a key to the item ("\x01" and
// its position); the menu's style asks the owner to measure and draw it.
const QChar kOwnerDrawnMark(0x0001);

// A copy of what the owner's messages need, taken under the lock so that they can be sent without
// it.
struct COwnerDrawn {
    HWND owner = nullptr;
    HMENU menu = nullptr;
    UINT id = 0;
    UINT flags = 0;
    ULONG_PTR data = 0;
};

// Decodes the text Populate gives to owner-drawn actions: the mark followed by 3 means position 3
// of the menu recorded on the widget. False means an ordinary item, or one that is no longer
// there, and the style then falls back to the normal drawing.
bool FindOwnerDrawn(const QString& key, const QWidget* menu, COwnerDrawn& out)
{
    if (!menu || key.size() < 2 || key[0] != kOwnerDrawnMark) return false;
    bool ok = false;
    const int position = key.mid(1).toInt(&ok);
    if (!ok) return false;
    out.menu = MenuHandleOf(menu);
    out.owner = MenuOwnerOf(menu);
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(out.menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return false;
    const CMenuItem& item = m->items[static_cast<size_t>(position)];
    out.id = item.id;
    out.flags = item.flags;
    out.data = item.data;
    return true;
}

// Used for a whole popup as soon as one of its items is owner-drawn. Items without the mark go to
// the base style, so both kinds can stand in the same menu.
class COwnerDrawStyle : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size, const QWidget* widget) const override
    {
        const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
        COwnerDrawn od;
        if (type != CT_MenuItem || !mi || !FindOwnerDrawn(mi->text, widget, od))
            return QProxyStyle::sizeFromContents(type, opt, size, widget);
        // The sizes start at 0, so an owner that does not answer gets an item as wide as the check
        // mark column and without height.
        MEASUREITEMSTRUCT m{ODT_MENU, 0, od.id, 0, 0, od.data};
        if (od.owner && IsWindow(od.owner)) {
            CHandlerScope scope;
            SendMessageW(od.owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&m));
        }
        // The check mark's column is added to the width the owner gives.
        return QSize(static_cast<int>(m.itemWidth) + GetSystemMetrics(SM_CXMENUCHECK), static_cast<int>(m.itemHeight));
    }
    void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p, const QWidget* widget) const override
    {
        const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
        COwnerDrawn od;
        if (element != CE_MenuItem || !mi || !FindOwnerDrawn(mi->text, widget, od)) {
            QProxyStyle::drawControl(element, opt, p, widget);
            return;
        }
        const bool selected = (opt->state & State_Selected) != 0;
        // A change of the highlight alone is a selection change.
        auto* menu = const_cast<QWidget*>(widget);
        // The highlight of the last drawing is kept as a property per position on the menu widget.
        // A first drawing, or one with the same highlight, is reported as ODA_DRAWENTIRE, a
        // changed highlight as ODA_SELECT.
        const QString drawnKey = QStringLiteral("tvx_drawn_") + mi->text.mid(1);
        const QVariant before = menu->property(drawnKey.toUtf8().constData());
        menu->setProperty(drawnKey.toUtf8().constData(), selected);
        // The owner draws into a picture of the item's size, so its rectangle starts at 0,0
        // wherever the item is in the popup. The picture is new for each drawing and filled with
        // the menu colour, so parts the owner leaves out show the background.
        QImage start(opt->rect.size(), QImage::Format_RGB32);
        const COLORREF face = GetSysColor(COLOR_MENU);
        start.fill(QColor(GetRValue(face), GetGValue(face), GetBValue(face)));
        CItemDc dc(start, QPoint(0, 0), DefaultGuiFont());
        UINT state = 0;
        if (selected) state |= ODS_SELECTED;
        if (od.flags & MF_GRAYED) state |= ODS_GRAYED;
        if (od.flags & MF_DISABLED) state |= ODS_DISABLED;
        if (od.flags & MF_CHECKED) state |= ODS_CHECKED;
        if (od.flags & MF_DEFAULT) state |= ODS_DEFAULT;
        // For a menu the hwndItem member carries the menu handle.
        DRAWITEMSTRUCT d{ODT_MENU, 0, od.id, before.isValid() && before.toBool() != selected ? ODA_SELECT : ODA_DRAWENTIRE,
                         state, reinterpret_cast<HWND>(od.menu), dc.Dc(), RECT{0, 0, opt->rect.width(), opt->rect.height()}, od.data};
        if (od.owner && IsWindow(od.owner) && dc.Dc()) {
            CHandlerScope scope;
            SendMessageW(od.owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&d));
        }
        p->drawImage(opt->rect.topLeft(), dc.Picture());
    }
};

// One shared style for all popups. QWidget::setStyle does not take ownership, so a popup that goes
// away leaves it in place, and Populate can compare the pointer to see whether it is set.
QStyle* OwnerDrawStyle()
{
    static COwnerDrawStyle* style = new COwnerDrawStyle;
    return style;
}

using FChosen = std::function<void(UINT)>;

// Declared ahead because Populate and FillLive call each other: a filled popup wires its submenus,
// and each of those is filled when it opens.
void FillLive(QMenu* q, HMENU h, int position, HWND owner, bool notify, const FChosen& chosen);

// The popup's items are made when it opens, after its owner had
// WM_INITMENUPOPUP, so the owner's last changes show.
void Populate(QMenu* q, HMENU h, const FChosen& chosen, HWND owner, bool notify)
{
    // Clearing removes the actions but not the submenu widgets of the last opening, which would
    // otherwise pile up as children. Their deletion waits for the event loop, as this runs inside
    // a signal handler.
    for (QMenu* old : q->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    q->clear();
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(h);
    if (!m) return;
    int position = 0;
    for (CMenuItem& item : m->items) {
        // Separators are counted too, so the number stays the index in the item list: in New,
        // separator, Exit the last one carries 2.
        const int at = position++;
        if (IsSeparator(item)) {
            q->addSeparator();
            continue;
        }
        if (item.sub) {
            auto* sub = new QMenu(ItemText(item), q);
            q->addMenu(sub)->setData(at);
            sub->setEnabled(!Disabled(item));
            // Only connects the submenu's signals; its items are read when it opens.
            FillLive(sub, item.sub, at, owner, notify, chosen);
            continue;
        }
        const bool ownerDrawn = (item.flags & MF_OWNERDRAW) != 0;
        if (ownerDrawn && q->style() != OwnerDrawStyle()) q->setStyle(OwnerDrawStyle());
        QAction* a = q->addAction(ownerDrawn ? QString(kOwnerDrawnMark) + QString::number(at) : ItemText(item));
        a->setData(at);
        a->setEnabled(!Disabled(item));
        // An owner-drawn item gets its check state through ODS_CHECKED and not from the toolkit.
        if ((item.flags & MF_CHECKED) && !ownerDrawn) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        // The id is copied into the handler because the item may have moved or been freed by the
        // time the action is triggered.
        const UINT id = item.id;
        QObject::connect(a, &QAction::triggered, q, [chosen, id] { chosen(id); });
    }
}

// Wires a popup without filling it. When it is about to show, the owner first gets
// WM_INITMENUPOPUP and then Populate reads the menu, so items the owner adds or changes in that
// message already appear. With notify false the popup works without messages to the owner.
void FillLive(QMenu* q, HMENU h, int position, HWND owner, bool notify, const FChosen& chosen)
{
    MarkMenu(q, h, owner);
    if (notify) QObject::connect(q, &QMenu::hovered, q, [h, owner](QAction* a) { MenuSelect(owner, h, a); });
    QObject::connect(q, &QMenu::aboutToShow, q, [q, h, position, owner, notify, chosen] {
        if (notify && owner && IsWindow(owner)) {
            CHandlerScope scope;
            // Sent before Populate takes the lock. Should the handler destroy the menu, Populate
            // finds the handle invalid and leaves the popup empty.
            SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(h),
                         MAKELPARAM(static_cast<WORD>(position), FALSE));
        }
        Populate(q, h, chosen, owner, notify);
    });
}

// The first single ampersand decides; a double one stands for the character itself and is skipped.
// In "Save && E&xit" the mnemonic is x, in either case. An ampersand at the very end is ignored.
bool MnemonicIs(const std::u16string& text, char16_t ch)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return WcsToUpperChar(text[i + 1]) == WcsToUpperChar(ch);
    }
    return false;
}

} // namespace

HMENU CreateMenu() { return NewMenu(false); }

HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    if (!m) return FALSE;
    // Submenus go with it, so their handles become invalid as well.
    FreeMenu(m);
    return TRUE;
}

BOOL IsMenu(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    // Asks the set directly and not through MenuOf, so a negative answer leaves the last error
    // alone.
    return Menus().count(static_cast<CMenu*>(menu)) ? TRUE : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text)
{
    // The largest position is beyond any item, and InsertMenuW limits it to the end of the list.
    return InsertMenuW(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, item, text);
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    if (!m) return FALSE;
    CMenuItem made;
    // Made before the place is looked up, so an invalid submenu handle fails with the menu
    // unchanged.
    if (!MakeItem(flags, item, text, made)) return FALSE;
    CMenu* owner = m;
    // The end of the given menu is the fallback when no item has the id named by position.
    size_t index = m->items.size();
    if (flags & MF_BYPOSITION) {
        // A position of 9 in a menu of three items inserts at 3, the end.
        index = std::min<size_t>(position, m->items.size());
    } else if (CMenuItem* at = Locate(m, position, flags, &owner)) {
        // A search by id may find the item inside a submenu. Locate then sets owner to that
        // submenu, and the new item goes in front of the found one there.
        index = static_cast<size_t>(at - owner->items.data());
    }
    owner->items.insert(owner->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
    return TRUE;
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    CMenuItem* at = m ? Locate(m, position, flags) : nullptr;
    if (!at) return FALSE;
    // The new item is built from the arguments alone, so a check mark, greyed state or item data
    // that the call does not repeat is lost.
    CMenuItem made;
    if (!MakeItem(flags, item, text, made)) return FALSE;
    // The old submenu belongs to the item and is freed with it, unless the call passes the same
    // one again.
    if (at->sub && at->sub != made.sub) FreeMenu(at->sub);
    *at = std::move(made);
    return TRUE;
}

// The common part of DeleteMenu and RemoveMenu. Deleting frees the item's submenu too; removing
// leaves the submenu valid, and the caller owns it from then on.
static BOOL Take(HMENU menu, UINT position, UINT flags, bool destroy)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    CMenu* owner = nullptr;
    CMenuItem* at = m ? Locate(m, position, flags, &owner) : nullptr;
    if (!at) return FALSE;
    if (destroy && at->sub) FreeMenu(at->sub);
    // The item may be in a submenu, so its index is taken from the menu Locate reported and not
    // from the one passed in.
    owner->items.erase(owner->items.begin() + (at - owner->items.data()));
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return Take(menu, position, flags, true); }

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return Take(menu, position, flags, false); }

int GetMenuItemCount(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

// Gives -1 for an item with a submenu as well as for a bad handle or position, so the result alone
// does not tell these apart.
UINT GetMenuItemID(HMENU menu, int position)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size() || m->items[static_cast<size_t>(position)].sub)
        return static_cast<UINT>(-1);
    return m->items[static_cast<size_t>(position)].id;
}

HMENU GetSubMenu(HMENU menu, int position)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
    return m->items[static_cast<size_t>(position)].sub;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int bufferMax, UINT flags)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    CMenuItem* at = m ? Locate(m, item, flags) : nullptr;
    if (!at) return 0;
    // Without a buffer the call reports the length, not counting the terminating zero.
    if (!buffer || bufferMax <= 0) return static_cast<int>(at->text.size());
    // One place is kept for the zero: "Open" with bufferMax 3 becomes "Op", and the result is 2.
    const size_t n = std::min(at->text.size(), static_cast<size_t>(bufferMax - 1));
    std::copy_n(at->text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// The check argument serves twice: MF_BYPOSITION in it selects how the item is found, MF_CHECKED
// is the new state. The result is the former MF_CHECKED bit, or -1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    CMenuItem* at = m ? Locate(m, item, check) : nullptr;
    if (!at) return static_cast<DWORD>(-1);
    const DWORD old = at->flags & MF_CHECKED;
    at->flags = (at->flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

// Works like CheckMenuItem with the two disabling bits. MF_ENABLED is zero, so passing it clears
// both.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    CMenuItem* at = m ? Locate(m, item, enable) : nullptr;
    if (!at) return -1;
    const UINT old = at->flags & (MF_GRAYED | MF_DISABLED);
    at->flags = (at->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(old);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    CMenuItem* at = m ? Locate(m, item, flags) : nullptr;
    if (!at) return static_cast<UINT>(-1);
    // For a submenu the number of its items goes above the low byte of the flags: 5 items give
    // 0x0500 plus that byte.
    if (at->sub) return (at->flags & 0xFF) | (static_cast<UINT>(at->sub->items.size()) << 8);
    return at->flags;
}

// The item an item-information call names, under the caller's lock; null
// with the error set.
static CMenuItem* InfoItem(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info)
{
    // A larger structure is accepted, a smaller one is not, because the callers access members up
    // to the size known here.
    if (!info || info->cbSize < sizeof(MENUITEMINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    CMenu* m = MenuOf(menu);
    CMenuItem* at = m ? Locate(m, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND) : nullptr;
    // MenuOf has already set its own error for a bad handle, which must not be overwritten.
    if (!at && m) SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return at;
}

// Fills just the members that fMask asks for and leaves the others as the caller had them.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenuItem* at = InfoItem(menu, item, byPosition, info);
    if (!at) return FALSE;
    const bool separator = (at->flags & (MF_SEPARATOR | kMftSeparator)) != 0;
    if (info->fMask & (MIIM_TYPE | MIIM_FTYPE))
        info->fType = (separator ? MFT_SEPARATOR : MFT_STRING) | (at->flags & (MFT_RADIOCHECK | MF_MENUBREAK | MF_MENUBARBREAK | MFT_OWNERDRAW));
    // Greyed or disabled: both bits, as MFS_GRAYED is.
    if (info->fMask & MIIM_STATE)
        info->fState = (at->flags & (MFS_CHECKED | MFS_DEFAULT)) | ((at->flags & MFS_GRAYED) ? MFS_GRAYED : 0);
    if (info->fMask & MIIM_ID) info->wID = at->sub ? 0 : at->id;
    if (info->fMask & MIIM_SUBMENU) info->hSubMenu = at->sub;
    if (info->fMask & MIIM_DATA) info->dwItemData = at->data;
    if ((info->fMask & (MIIM_TYPE | MIIM_STRING)) && !separator) {
        if (info->dwTypeData && info->cch > 0) {
            // A text of 10 characters with cch 5 is cut to 4 and a zero, while cch comes back as
            // 10. A caller can therefore ask with a null dwTypeData first and allocate cch + 1
            // characters.
            const size_t n = std::min<size_t>(at->text.size(), info->cch - 1);
            std::copy_n(at->text.data(), n, info->dwTypeData);
            info->dwTypeData[n] = 0;
        }
        info->cch = static_cast<UINT>(at->text.size());
    }
    return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenuItem* at = InfoItem(menu, item, byPosition, info);
    if (!at) return FALSE;
    // The three state bits are replaced as a group, so a bit missing from fState is cleared. To
    // change one of them, the caller first reads the others.
    if (info->fMask & MIIM_STATE)
        at->flags = (at->flags & ~(MFS_GRAYED | MFS_CHECKED | MFS_DEFAULT)) | (info->fState & (MFS_GRAYED | MFS_CHECKED | MFS_DEFAULT));
    if (info->fMask & MIIM_FTYPE) {
        constexpr UINT kTypes = MFT_SEPARATOR | MFT_RADIOCHECK | MF_MENUBREAK | MF_MENUBARBREAK | MFT_OWNERDRAW;
        at->flags = (at->flags & ~kTypes) | (info->fType & kTypes);
    }
    // Ignored for an item with a submenu, which GetMenuItemInfoW reports with the id 0.
    if ((info->fMask & MIIM_ID) && !at->sub) at->id = info->wID;
    if (info->fMask & MIIM_DATA) at->data = info->dwItemData;
    if ((info->fMask & (MIIM_TYPE | MIIM_STRING)) && info->dwTypeData) at->text = info->dwTypeData;
    return TRUE;
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name)
{
    HRSRC r = FindResourceW(instance, name, RT_MENU);
    if (!r) return nullptr;
    // Every call builds a separate menu that the caller owns; changes to one do not show in
    // another loaded from the same resource.
    return ParseMenu(static_cast<const uint8_t*>(LockResource(LoadResource(instance, r))), SizeofResource(instance, r));
}

HMENU LoadMenuIndirectW(const void* menuTemplate)
{
    size_t size = ResourceBytesAt(menuTemplate);
    if (!size) size = 1u << 20;   // the program's own memory
    return ParseMenu(static_cast<const uint8_t*>(menuTemplate), size);
}

// Shows the menu and returns once it is closed. The owner gets WM_INITMENU, then WM_INITMENUPOPUP
// and WM_MENUSELECT while the menu is open, then the closing WM_MENUSELECT, and last the command
// as a posted WM_COMMAND.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    if (!IsGuiThread()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    QMenu q;
    UINT id = 0;
    const bool notify = !(flags & TPM_NONOTIFY) && owner && IsWindow(owner);
    if (notify) SendMessageW(owner, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    // The handler may refer to the local id because exec blocks until the popup has closed. An id
    // still 0 afterwards means nothing was chosen.
    FillLive(&q, menu, 0, owner, notify, [&id](UINT chosen) { id = chosen; });
    // The toolkit's menu loop runs here; the thread's queue is pumped from
    // it meanwhile.
    q.exec(QPoint(x, y));
    if (notify) MenuClosed(owner);
    // With TPM_RETURNCMD the caller gets the id itself and no WM_COMMAND is posted.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(id);
    if (id && owner && !(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, id, 0);
    return id ? TRUE : FALSE;
}

// The system menu: a copy of the standard items per window, made on the
// first call and the window's own. Each call sets the standard items'
// states from the window's style and state; items the program added keep
// theirs.
HMENU GetSystemMenu(HWND hwnd, BOOL revert)
{
    CUiWnd* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Drops the window's copy and returns null; the next call without revert builds a new one with
    // the standard items.
    if (revert) {
        if (w->systemMenu) DestroyMenu(w->systemMenu);
        w->systemMenu = nullptr;
        return nullptr;
    }
    const DWORD style = StyleOf(hwnd);
    const bool sizing = (style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0;
    // The program may have destroyed the menu through its handle, so the stored one is checked and
    // made again if needed.
    if (!w->systemMenu || !IsMenu(w->systemMenu)) {
        const HMENU m = CreatePopupMenu();
        if (sizing) AppendMenuW(m, MF_STRING, SC_RESTORE, u"&Restore");
        AppendMenuW(m, MF_STRING, SC_MOVE, u"&Move");
        if (sizing) {
            AppendMenuW(m, MF_STRING, SC_SIZE, u"&Size");
            AppendMenuW(m, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
            AppendMenuW(m, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
        }
        AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(m, MF_STRING | MF_DEFAULT, SC_CLOSE, u"&Close\tAlt+F4");
        w->systemMenu = m;
    }
    const bool zoomed = IsZoomed(hwnd) != FALSE, iconic = IsIconic(hwnd) != FALSE;
    const auto state = [](bool on) { return on ? MF_ENABLED : MF_GRAYED; };
    // The states are set by command id, so they reach the standard items wherever the program's
    // own items have moved them. An item that was not added, such as Restore in a window without
    // sizing, is not found and the call does nothing. For a maximized window Restore is enabled
    // while Move, Size and Maximize are greyed.
    EnableMenuItem(w->systemMenu, SC_RESTORE, state(zoomed || iconic));
    EnableMenuItem(w->systemMenu, SC_MOVE, state(!zoomed));
    EnableMenuItem(w->systemMenu, SC_SIZE, state((style & WS_THICKFRAME) && !zoomed && !iconic));
    EnableMenuItem(w->systemMenu, SC_MINIMIZE, state((style & WS_MINIMIZEBOX) && !iconic));
    EnableMenuItem(w->systemMenu, SC_MAXIMIZE, state((style & WS_MAXIMIZEBOX) && !zoomed));
    return w->systemMenu;
}

namespace tvx_ui {

// Rebuilds the bar from the menu; the widget has to be a QMenuBar. Unlike a popup the bar shows
// its top level at once, so a change to those items appears after another call, while its submenus
// are read again each time they open.
void FillMenuBar(QWidget* widget, HMENU menu, HWND owner)
{
    auto* bar = static_cast<QMenuBar*>(widget);
    for (QMenu* old : bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    bar->clear();
    // Commands of the bar reach the window as posted WM_COMMAND, as every
    // other input does.
    const FChosen chosen = [owner](UINT id) { PostMessageW(owner, WM_COMMAND, id, 0); };
    MarkMenu(bar, menu, owner);
    // The bar outlives its contents, so this connection is made once; another on each refill would
    // report every hover twice. The handler reads the menu and owner from the properties, which
    // MarkMenu has just renewed.
    if (!bar->property("tvx_wired").toBool()) {
        bar->setProperty("tvx_wired", true);
        QObject::connect(bar, &QMenuBar::hovered, bar, [bar](QAction* a) {
            // Moving over the bar with no popup open is not a menu selection and is not reported.
            if (bar->property("tvx_inMenu").toBool()) MenuSelect(MenuOwnerOf(bar), MenuHandleOf(bar), a);
        });
    }
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    if (!m) return;
    int position = 0;
    for (CMenuItem& item : m->items) {
        const int at = position++;
        // Not shown in the bar, but its position was counted above, so the items after it keep
        // their index.
        if (IsSeparator(item)) continue;
        if (item.sub) {
            auto* sub = new QMenu(ItemText(item), bar);
            bar->addMenu(sub)->setData(at);
            sub->setEnabled(!Disabled(item));
            // The bar's menu loop: WM_INITMENU when the first popup opens,
            // the closing WM_MENUSELECT once none is open any more (moving
            // from popup to popup closes one and opens the next at once).
            QObject::connect(sub, &QMenu::aboutToShow, bar, [bar] {
                if (bar->property("tvx_inMenu").toBool()) return;
                bar->setProperty("tvx_inMenu", true);
                const HWND o = MenuOwnerOf(bar);
                if (o && IsWindow(o)) {
                    CHandlerScope scope;
                    SendMessageW(o, WM_INITMENU, reinterpret_cast<WPARAM>(MenuHandleOf(bar)), 0);
                }
            });
            QObject::connect(sub, &QMenu::aboutToHide, bar, [bar] {
                // Queued so that the test runs after a neighbouring popup has had the chance to
                // open. Checked at once, a move from one popup to the next would look like the end
                // of the menu.
                QMetaObject::invokeMethod(bar, [bar] {
                    for (QMenu* open : bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
                        if (open->isVisible()) return;
                    // Several such checks can be waiting; the first that finds all popups closed
                    // clears the flag, and the others stop here.
                    if (!bar->property("tvx_inMenu").toBool()) return;
                    bar->setProperty("tvx_inMenu", false);
                    MenuClosed(MenuOwnerOf(bar));
                }, Qt::QueuedConnection);
            });
            // Called after the connection above because slots run in the order they were
            // connected: WM_INITMENU has to reach the owner before the WM_INITMENUPOPUP that
            // FillLive sends.
            FillLive(sub, item.sub, at, owner, true, chosen);
            continue;
        }
        QAction* a = bar->addAction(ItemText(item));
        a->setData(at);
        a->setEnabled(!Disabled(item));
        const UINT id = item.id;
        QObject::connect(a, &QAction::triggered, bar, [chosen, id] { chosen(id); });
    }
}

// Gives the position, not the id, of the first item whose text has the mnemonic, or -1. Separators
// are passed over but counted, and a disabled item matches too.
int MenuMnemonic(HMENU menu, char16_t ch)
{
    std::lock_guard<std::recursive_mutex> g(MenuLock());
    CMenu* m = MenuOf(menu);
    if (!m) return -1;
    for (size_t i = 0; i < m->items.size(); ++i)
        if (!IsSeparator(m->items[i]) && MnemonicIs(m->items[i].text, ch))
            return static_cast<int>(i);
    return -1;
}

} // namespace tvx_ui
