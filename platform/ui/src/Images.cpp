// Bitmaps, icons and cursors of .res modules, and icons of .ico files. The
// bytes are the documented formats (a DIB without its file header; icon
// and cursor groups or file directories pointing at their entries),
// checked against their sizes and then decoded by the toolkit's BMP, ICO
// and PNG readers.
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QStyle>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IconFile.h"
#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/shellinfo.h"
#include "resources_internal.h"

using namespace tvx_ui;

namespace {

// The object behind both icon and cursor handles. It holds a decoded image or, for a system
// pointer, only a shape with no image.
struct CIconObject {
    QImage image;
    QPoint hotspot;
    bool cursor = false;
    int shape = -1;   // a system pointer: its Qt::CursorShape
    // Only together with a shape does this keep DestroyIcon from deleting the object; system icons
    // have shape -1 and are deleted like others.
    bool system = false;
};

std::mutex& IconLock()
{
    // Allocated once and not freed, so the lock still exists if a static destructor destroys an
    // icon at exit. The set below is kept the same way.
    static auto* m = new std::mutex;
    return *m;
}
std::set<CIconObject*>& Icons()
{
    static auto* s = new std::set<CIconObject*>;
    return *s;
}

// The address is looked up before it is followed, and null is the answer for a handle not in the
// set. No error is set here; that is left to the callers.
CIconObject* IconOf(HICON h)
{
    std::lock_guard<std::mutex> g(IconLock());
    auto* o = static_cast<CIconObject*>(h);
    return Icons().count(o) ? o : nullptr;
}

// The set holds the object from here on, until DestroyIcon removes and deletes it. The lock is
// taken inside, so a caller must not hold it already.
HICON AddIcon(CIconObject* o)
{
    std::lock_guard<std::mutex> g(IconLock());
    Icons().insert(o);
    return o;
}

bool Resource(HINSTANCE instance, LPCWSTR name, LPCWSTR type, const uint8_t*& data, DWORD& size)
{
    HRSRC r = FindResourceW(instance, name, type);
    if (!r) return false;
    // The bytes belong to the module and are not copied, so they may be used only while it stays
    // loaded.
    data = static_cast<const uint8_t*>(LockResource(LoadResource(instance, r)));
    size = SizeofResource(instance, r);
    return data != nullptr;
}

// A packed DIB (BITMAPINFOHEADER or BITMAPCOREHEADER, colours, bits).
bool DecodeDib(const uint8_t* data, size_t size, QImage& out)
{
    if (size < 12) return Fail(ERROR_INVALID_DATA);
    const uint32_t headerSize = U32(data);
    uint32_t paletteBytes = 0;
    if (headerSize == 12) {
        const uint16_t bpp = U16(data + 10);
        // The old header's colours take three bytes each: 4 bits a pixel means 16 colours and 48
        // bytes.
        if (bpp <= 8) paletteBytes = 3u << bpp;
    } else if (headerSize >= 40 && headerSize <= size) {
        const uint16_t bpp = U16(data + 14);
        const uint32_t compression = U32(data + 16);
        const uint32_t used = U32(data + 32);
        // Colours take four bytes here. A count of zero or one too large means the full table: at
        // 8 bits, 16 used colours take 64 bytes and 0 used take 1024.
        if (bpp <= 8) paletteBytes = 4 * (used && used <= (1u << bpp) ? used : (1u << bpp));
        // Only the 40-byte header is followed by separate masks; longer headers hold them within
        // their own size.
        if (compression == 3 && headerSize == 40) paletteBytes += 12;   // the three BI_BITFIELDS masks
        const int32_t width = static_cast<int32_t>(U32(data + 4));
        // A negative height marks rows stored from the top down. Widening to 64 bits first matters
        // because the lowest 32-bit value has no positive 32-bit counterpart.
        const int64_t height = std::llabs(static_cast<int64_t>(static_cast<int32_t>(U32(data + 8))));
        // The limit is 2^26 pixels, which 8192 by 8192 just meets. The product is taken in 64 bits
        // so that it cannot wrap.
        if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > (1LL << 26))
            return Fail(ERROR_INVALID_DATA);
    } else {
        return Fail(ERROR_INVALID_DATA);
    }
    if (static_cast<uint64_t>(headerSize) + paletteBytes > size) return Fail(ERROR_INVALID_DATA);
    QByteArray file;
    file.reserve(static_cast<qsizetype>(14 + size));
    // The offset tells the reader where the pixels start: with a 40-byte header and 256 colours it
    // is 14 + 40 + 1024 = 1078.
    const uint32_t fileSize = static_cast<uint32_t>(14 + size), offset = 14 + headerSize + paletteBytes;
    file.append("BM", 2);
    file.append(reinterpret_cast<const char*>(&fileSize), 4);
    file.append(4, '\0');
    file.append(reinterpret_cast<const char*>(&offset), 4);
    file.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    out = QImage::fromData(file, "BMP");
    return out.isNull() ? Fail(ERROR_INVALID_DATA) : true;
}

// An icon (or cursor, its hotspot first) from one entry's bytes, at the
// asked size when one is asked.
HICON IconFromEntry(const uint8_t* data, size_t size, bool cursor, int cx, int cy)
{
    auto* o = new CIconObject;
    o->cursor = cursor;
    if (cursor) {
        if (size < 4) {
            delete o;
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        // A cursor's bytes begin with its hotspot as two 16-bit numbers. Skipping them leaves the
        // same layout as an icon, so one decoder serves both.
        o->hotspot = QPoint(U16(data), U16(data + 2));
        data += 4;
        size -= 4;
    }
    if (!DecodeIconEntry(data, size, o->image)) {
        // The object is not in the set yet, so it is deleted here; DecodeIconEntry has already set
        // the error.
        delete o;
        return nullptr;
    }
    o->image = o->image.convertToFormat(QImage::Format_ARGB32);
    // Scaling needs both sides; with either at zero the image keeps the size it was stored in.
    if (cx > 0 && cy > 0 && o->image.size() != QSize(cx, cy))
        o->image = o->image.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return AddIcon(o);
}

HICON LoadGroup(HINSTANCE instance, LPCWSTR name, bool cursor, int cx, int cy)
{
    const uint8_t* group;
    DWORD size;
    if (!Resource(instance, name, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON, group, size)) return nullptr;
    // The second word of the group header is 1 for icons and 2 for cursors.
    if (size < 6 || U16(group + 2) != (cursor ? 2 : 1)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const uint16_t count = U16(group + 4);
    // A directory of three entries needs 6 + 3 * 14 = 48 bytes. Checking this first lets
    // NearestEntry read without bounds tests of its own.
    if (count == 0 || 6 + static_cast<size_t>(count) * 14 > size) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const int best = NearestEntry(group + 6, count, 14, cursor, cx > 0 ? cx : 32);
    // The last two bytes of a group entry are the resource id of its image, where an .ico file
    // entry has an offset instead.
    const uint16_t id = U16(group + 6 + 14 * best + 12);
    const uint8_t* data;
    DWORD dataSize;
    if (!Resource(instance, MAKEINTRESOURCEW(id), cursor ? RT_CURSOR : RT_ICON, data, dataSize)) return nullptr;
    return IconFromEntry(data, dataSize, cursor, cx, cy);
}

// An .ico file's icon at one size.
HICON IconFromIcoFile(const std::vector<uint8_t>& file, int size)
{
    const uint8_t* data;
    size_t bytes;
    if (!IcoFileEntry(file, size, data, bytes)) return nullptr;
    return IconFromEntry(data, bytes, false, size, size);
}

// The whole file, at most 64 MiB; false when it cannot be read.
bool ReadWholeFile(LPCWSTR path, std::vector<uint8_t>& out)
{
    std::string native;
    // NativePathFromWide returns an error code, so zero means that the path was converted.
    if (const DWORD e = NativePathFromWide(path, native)) return Fail(e);
    FILE* f = std::fopen(native.c_str(), "rb");
    if (!f) return Fail(Win32FromErrno(errno));
    uint8_t chunk[65536];
    bool ok = true;
    for (size_t got; ok && (got = std::fread(chunk, 1, sizeof(chunk), f)) > 0;) {
        // The chunk that passes the limit is still appended, but ok then ends the loop, so at most
        // one chunk too many is held.
        ok = out.size() + got <= (64u << 20);
        out.insert(out.end(), chunk, chunk + got);
    }
    // fread returns zero at the end of the file and on a read error alike; ferror tells the two
    // apart and must be asked before the file is closed.
    ok = ok && !std::ferror(f);
    std::fclose(f);
    return ok ? true : Fail(ERROR_INVALID_DATA);
}

// Each icon group name of a module, in resource order.
BOOL CollectGroupName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
    auto* names = reinterpret_cast<std::vector<std::u16string>*>(param);
    // A numbered group gets the text form #101, which FindResourceW also accepts as a name and
    // which ExtractIconExW searches for.
    if (IS_INTRESOURCE(name))
        names->push_back(u"#" + QString::number(reinterpret_cast<uintptr_t>(name)).toStdU16String());
    else
        names->push_back(name);
    return TRUE;
}

bool IsSystemId(HINSTANCE instance, LPCWSTR name)
{
    const auto v = reinterpret_cast<uintptr_t>(name);
    // Without a module, the numbers 32512 to 32699 stand for system images; anything else is
    // looked up as a resource.
    return !instance && v >= 32512 && v < 32700;
}

HCURSOR SystemCursor(LPCWSTR name)
{
    static const struct {
        uintptr_t id;
        Qt::CursorShape shape;
    } kShapes[] = {{32512, Qt::ArrowCursor},   {32513, Qt::IBeamCursor},    {32514, Qt::WaitCursor},
                   {32515, Qt::CrossCursor},   {32642, Qt::SizeFDiagCursor}, {32643, Qt::SizeBDiagCursor},
                   {32644, Qt::SizeHorCursor}, {32645, Qt::SizeVerCursor},  {32646, Qt::SizeAllCursor},
                   {32648, Qt::ForbiddenCursor}, {32649, Qt::PointingHandCursor}};
    // One object is kept for each shape, so repeated calls return the same handle.
    static CIconObject* made[std::size(kShapes)] = {};
    const auto v = reinterpret_cast<uintptr_t>(name);
    for (size_t i = 0; i < std::size(kShapes); ++i) {
        if (kShapes[i].id != v) continue;
        std::lock_guard<std::mutex> g(IconLock());
        if (!made[i]) {
            made[i] = new CIconObject;
            made[i]->cursor = true;
            made[i]->system = true;
            made[i]->shape = kShapes[i].shape;
            // Inserted directly and not through AddIcon, which would take the lock that is already
            // held here.
            Icons().insert(made[i]);
        }
        return made[i];
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HICON SystemIcon(LPCWSTR name, int size)
{
    const auto v = reinterpret_cast<uintptr_t>(name);
    QStyle::StandardPixmap sp;
    switch (v) {
    case 32513: sp = QStyle::SP_MessageBoxCritical; break;
    case 32514: sp = QStyle::SP_MessageBoxQuestion; break;
    case 32515: sp = QStyle::SP_MessageBoxWarning; break;
    case 32516: sp = QStyle::SP_MessageBoxInformation; break;
    default: sp = QStyle::SP_ComputerIcon; break;
    }
    // The style and its pixmaps need a QApplication, so a program with only a core application
    // gets ERROR_NOT_SUPPORTED.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto* o = new CIconObject;
    o->system = true;
    o->image = QApplication::style()->standardIcon(sp).pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    // Each call makes a new object, so the caller should destroy it, unlike the pointers from
    // SystemCursor.
    return AddIcon(o);
}

// The cursor last set, or null while no override cursor of this layer is in force.
HCURSOR g_cursor = nullptr;

} // namespace

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name)
{
    return static_cast<HBITMAP>(LoadImageW(instance, name, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only a side given as zero gets the default 32; a side the caller named is kept.
    if (flags & LR_DEFAULTSIZE) {
        if (!cx) cx = 32;
        if (!cy) cy = 32;
    }
    switch (type) {
    case IMAGE_BITMAP: {
        const uint8_t* data;
        DWORD size;
        if (!Resource(instance, name, RT_BITMAP, data, size)) return nullptr;
        QImage image;
        if (!DecodeDib(data, size, image)) return nullptr;
        // Fast scaling repeats or drops pixels and mixes no new colours, so a key colour stays
        // exact.
        if (cx > 0 && cy > 0) image = image.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        return BitmapFromImage(image, (flags & LR_CREATEDIBSECTION) != 0);
    }
    case IMAGE_ICON:
        if (IsSystemId(instance, name)) return SystemIcon(name, cx > 0 ? cx : 32);
        return LoadGroup(instance, name, false, cx, cy);
    case IMAGE_CURSOR:
        if (IsSystemId(instance, name)) return SystemCursor(name);
        return LoadGroup(instance, name, true, cx, cy);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) { return LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE); }

// No default size is asked for, so a cursor keeps its stored size, while LoadIconW scales to 32 by
// 32.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) { return LoadImageW(instance, name, IMAGE_CURSOR, 0, 0, 0); }

BOOL DestroyIcon(HICON icon)
{
    std::lock_guard<std::mutex> g(IconLock());
    auto* o = static_cast<CIconObject*>(icon);
    if (!Icons().count(o)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // SystemCursor keeps returning these same objects, so deleting one would leave it with a dead
    // pointer. The call still reports success.
    if (o->system && o->shape >= 0) return TRUE;   // shared system pointers stay
    Icons().erase(o);
    delete o;
    return TRUE;
}

UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count)
{
    // Both arrays are cleared first, so on any failure the caller finds null and not leftover
    // values.
    for (UINT i = 0; i < count; ++i) {
        if (large) large[i] = nullptr;
        if (small) small[i] = nullptr;
    }
    // Only with both arrays absent does -1 ask for the count; with an array it means resource id
    // 1.
    const bool countOnly = index == -1 && !large && !small;
    std::vector<uint8_t> bytes;
    if (!file || !ReadWholeFile(file, bytes)) return 0;
    const int sizes[2] = {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CXSMICON)};
    if (IsIcoFile(bytes)) {   // one icon in its sizes
        if (countOnly) return 1;
        if (index != 0 || count == 0) return 0;
        if (large) large[0] = IconFromIcoFile(bytes, sizes[0]);
        if (small) small[0] = IconFromIcoFile(bytes, sizes[1]);
        return (large && large[0]) || (small && small[0]) ? 1 : 0;
    }
    HMODULE module = tvx_resources::ModuleFromBytes(std::move(bytes));   // the bytes already read
    if (!module) return 0;
    std::vector<std::u16string> names;
    EnumResourceNamesW(module, RT_GROUP_ICON, CollectGroupName, reinterpret_cast<LONG_PTR>(&names));
    UINT made = 0;
    size_t first = static_cast<size_t>(index);
    // Index -101 looks for #101. If it is not found, first equals the number of names and the loop
    // below makes nothing. Widening before negating keeps the lowest int from overflowing.
    if (index < 0) {   // a resource id: the icons from that group on
        const std::u16string id = u"#" + QString::number(-static_cast<int64_t>(index)).toStdU16String();
        first = static_cast<size_t>(std::find(names.begin(), names.end(), id) - names.begin());
    }
    if (countOnly) {
        made = static_cast<UINT>(names.size());
    } else {
        // Testing first against the size before subtracting keeps the unsigned difference from
        // wrapping. With five names and first at 3, at most two groups are loaded.
        for (UINT i = 0; i < count && first < names.size() && i < names.size() - first; ++i) {
            const LPCWSTR name = names[first + i].c_str();
            if (large) large[i] = LoadGroup(module, name, false, sizes[0], sizes[0]);
            if (small) small[i] = LoadGroup(module, name, false, sizes[1], sizes[1]);
            // A group counts once, whether one or both of its sizes were made.
            if ((large && large[i]) || (small && small[i])) ++made;
        }
    }
    // The icons hold their own decoded images, so the module and its bytes can go now.
    FreeLibrary(module);
    return made;
}

BOOL DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT)
{
    CIconObject* o = IconOf(icon);
    // A system pointer has a shape but no image, so it cannot be drawn and is refused like a bad
    // handle.
    if (!o || o->image.isNull()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const QImage& img = o->image;
    return DrawImage(dc, x, y, cx > 0 ? cx : img.width(), cy > 0 ? cy : img.height(), img) ? TRUE : FALSE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

HCURSOR SetCursor(HCURSOR cursor)
{
    const HCURSOR old = g_cursor;
    // Qt's override cursor belongs to the GUI thread, so a call from another thread changes
    // nothing.
    if (!IsGuiThread()) return old;
    CIconObject* o = cursor ? IconOf(cursor) : nullptr;
    // A handle that is not live leaves the current pointer in place.
    if (cursor && !o) return old;
    // One pointer for the program's windows until it is set again.
    if (g_cursor) QGuiApplication::restoreOverrideCursor();
    g_cursor = cursor;
    // Qt stacks override cursors, so the earlier one was taken off above before another goes on. A
    // null cursor puts none on, and the widgets show their own pointers again.
    if (o) {
        const QCursor c = o->shape >= 0 ? QCursor(static_cast<Qt::CursorShape>(o->shape))
                                        : QCursor(QPixmap::fromImage(o->image), o->hotspot.x(), o->hotspot.y());
        QGuiApplication::setOverrideCursor(c);
    }
    return old;
}

BOOL GetCursorPos(POINT* pt)
{
    if (!pt) return FALSE;
    const QPoint p = QCursor::pos();
    *pt = POINT{p.x(), p.y()};
    return TRUE;
}

namespace tvx_ui {

QImage IconImage(HICON icon)
{
    CIconObject* o = IconOf(icon);
    // The image is null for an unknown handle and also for a system pointer, so callers have to
    // test it.
    return o ? o->image : QImage();
}

HICON IconFromImage(const QImage& image)
{
    auto* o = new CIconObject;
    o->image = image.convertToFormat(QImage::Format_ARGB32);
    return AddIcon(o);
}

} // namespace tvx_ui
