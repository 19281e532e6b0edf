// Image lists: cells of one size cut from bitmaps, icons or resource
// strips, drawn with their transparency. A strip's key colour (magenta in
// the program's bitmaps) becomes transparent when the list is loaded.
#include <QPainter>
#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <vector>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/errors.h"

// The handle is a pointer to this struct, so it is looked up in Lists() before it is followed.
struct CImageListCells {
    int cx = 16, cy = 16;
    UINT flags = 0;
    std::vector<QImage> cells;           // ARGB32, cx by cy
    // Zero means no overlay, so the zeroed array starts with none set.
    std::array<int, 15> overlays{};      // image index + 1 per overlay
    // ImageList_Draw paints a background only when the top byte is zero, which CLR_NONE does not
    // have.
    COLORREF background = CLR_NONE;
    // ImageList_Destroy refuses a shared list; a duplicate of one starts unshared.
    bool shared = false;
};

using namespace tvx_ui;

namespace {

// Guards the set of live lists, not the cells inside a list: ListOf releases it before its caller
// goes on to use the list.
std::mutex& ListLock()
{
    static std::mutex m;
    return m;
}

std::set<CImageListCells*>& Lists()
{
    static std::set<CImageListCells*> s;
    return s;
}

// The handle is compared as a bare address and not followed, so a destroyed list is answered with
// ERROR_INVALID_HANDLE. IsImageList makes the same test but leaves the last error alone.
CImageListCells* ListOf(HIMAGELIST h)
{
    std::lock_guard<std::mutex> lock(ListLock());
    if (h && Lists().count(h)) return h;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

QRgb RgbOf(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// A 32-bit picture whose alpha is zero everywhere carries no alpha at all
// (the common case of a DIB section filled by plain GDI calls).
void OpaqueWithoutAlpha(QImage& image)
{
    // One pixel with any alpha at all leaves the whole picture as it is.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x])) return;
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] |= 0xFF000000u;
    }
}

// Cuts a picture into cells and appends them; the first index, -1 when
// the picture holds no whole cell.
int AddCells(CImageListCells& l, QImage picture)
{
    if (picture.isNull() || picture.width() < l.cx) return -1;
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    const int first = static_cast<int>(l.cells.size());
    // Columns that do not fill a cell are dropped: a picture 50 wide cut at 16 gives cells at 0,
    // 16 and 32, and its last two columns are lost.
    for (int x = 0; x + l.cx <= picture.width(); x += l.cx) {
        QImage cell(l.cx, l.cy, QImage::Format_ARGB32);
        cell.fill(Qt::transparent);
        QPainter p(&cell);
        // Source mode copies colour and alpha as they are instead of blending them into the cell.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // A picture lower than the cell leaves the rows below it transparent; a higher one is cut
        // off.
        p.drawImage(0, 0, picture, x, 0, l.cx, std::min(l.cy, picture.height()));
        // The painter must let go of the cell before the cell is moved into the list.
        p.end();
        l.cells.push_back(std::move(cell));
    }
    return first;
}

// The comparison ignores alpha, so a key pixel is cleared whatever its alpha was. The picture must
// have 32 bits a pixel, since rows are read as QRgb.
void KeyOut(QImage& picture, QRgb key)
{
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if ((row[x] & 0xFFFFFF) == (key & 0xFFFFFF)) row[x] = 0;
    }
}

} // namespace

namespace tvx_ui {

bool IsImageList(HIMAGELIST list)
{
    std::lock_guard<std::mutex> lock(ListLock());
    return list && Lists().count(list);
}

QSize ImageListSize(HIMAGELIST list)
{
    CImageListCells* l = IsImageList(list) ? list : nullptr;
    return l ? QSize(l->cx, l->cy) : QSize();
}

QImage ImageListCell(HIMAGELIST list, int index, int overlay)
{
    // A null image is the answer for a bad handle or index, and ImageList_Draw fails on it.
    if (!IsImageList(list) || index < 0 || index >= static_cast<int>(list->cells.size())) return QImage();
    // QImage copies share their pixels until one is written, so painting the overlay below changes
    // this copy and not the list's cell.
    QImage cell = list->cells[static_cast<size_t>(index)];
    if (overlay >= 1 && overlay <= 15) {
        const int o = list->overlays[static_cast<size_t>(overlay - 1)] - 1;
        if (o >= 0 && o < static_cast<int>(list->cells.size())) {
            QPainter p(&cell);
            p.drawImage(0, 0, list->cells[static_cast<size_t>(o)]);
        }
    }
    return cell;
}

int AppendImageListCell(HIMAGELIST list, const QImage& cell)
{
    if (!IsImageList(list)) return -1;
    // The picture is stretched to the cell size without keeping its proportions, since all cells
    // of a list have the same size.
    list->cells.push_back(
        cell.scaled(list->cx, list->cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32));
    return static_cast<int>(list->cells.size()) - 1;
}

void SetImageListShared(HIMAGELIST list)
{
    if (IsImageList(list)) list->shared = true;
}

} // namespace tvx_ui

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int)
{
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* l = new CImageListCells;
    l->cx = cx;
    l->cy = cy;
    l->flags = flags;
    // Only a hint: an initial count of 5000 reserves 1024 places and the list still grows past
    // them, while a negative count reserves none.
    l->cells.reserve(static_cast<size_t>(std::clamp(initial, 0, 1024)));
    std::lock_guard<std::mutex> lock(ListLock());
    Lists().insert(l);
    return l;
}

BOOL ImageList_Destroy(HIMAGELIST list)
{
    {
        std::lock_guard<std::mutex> lock(ListLock());
        // The lookup comes before the shared flag is read, so a handle that is no longer live is
        // not followed.
        if (!list || !Lists().count(list) || list->shared) return FALSE;
        // Once the list is out of the set, lookups of its handle fail, and only then is its memory
        // freed.
        Lists().erase(list);
    }
    delete list;
    return TRUE;
}

HIMAGELIST ImageList_Duplicate(HIMAGELIST list)
{
    CImageListCells* l = ListOf(list);
    if (!l) return nullptr;
    // Cells, overlays and background are all copied. Later changes to either list do not show in
    // the other.
    auto* copy = new CImageListCells(*l);
    copy->shared = false;
    std::lock_guard<std::mutex> lock(ListLock());
    Lists().insert(copy);
    return copy;
}

int ImageList_GetImageCount(HIMAGELIST list)
{
    CImageListCells* l = ListOf(list);
    return l ? static_cast<int>(l->cells.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy)
{
    CImageListCells* l = ListOf(list);
    if (!l || !cx || !cy) return FALSE;
    *cx = l->cx;
    *cy = l->cy;
    return TRUE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask)
{
    CImageListCells* l = ListOf(list);
    if (!l) return -1;
    QImage picture = BitmapPicture(image);
    if (picture.isNull()) return -1;
    // This has to come before the mask. In a picture without alpha, pixels the mask had cleared
    // would otherwise be made opaque again.
    OpaqueWithoutAlpha(picture);
    if (mask) {
        const QImage m = BitmapPicture(mask);
        // Only the area common to both pictures is masked; pixels beyond a smaller mask keep their
        // alpha.
        for (int y = 0; y < std::min(m.height(), picture.height()); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            const auto* mrow = reinterpret_cast<const QRgb*>(m.constScanLine(y));
            for (int x = 0; x < std::min(m.width(), picture.width()); ++x)
                if (qGray(mrow[x]) > 127) row[x] = 0;   // set mask bits: transparent
        }
    }
    return AddCells(*l, std::move(picture));
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key)
{
    CImageListCells* l = ListOf(list);
    if (!l) return -1;
    QImage picture = BitmapPicture(image);
    if (picture.isNull()) return -1;
    OpaqueWithoutAlpha(picture);
    // CLR_NONE keys nothing out, and CLR_DEFAULT takes the top left pixel's colour as the key.
    if (key != CLR_NONE) KeyOut(picture, key == CLR_DEFAULT ? picture.pixel(0, 0) : RgbOf(key));
    return AddCells(*l, std::move(picture));
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon)
{
    CImageListCells* l = ListOf(list);
    if (!l) return -1;
    const QImage picture = IconImage(icon);
    // An unknown icon handle gives a null picture and is refused here too. Index -1 is let through
    // because it means append.
    if (picture.isNull() || index < -1 || index >= static_cast<int>(l->cells.size())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    QImage cell = picture.scaled(l->cx, l->cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    if (index == -1) {
        l->cells.push_back(std::move(cell));
        return static_cast<int>(l->cells.size()) - 1;
    }
    l->cells[static_cast<size_t>(index)] = std::move(cell);
    return index;
}

BOOL ImageList_Remove(HIMAGELIST list, int index)
{
    CImageListCells* l = ListOf(list);
    if (!l) return FALSE;
    // Index -1 empties the list, and its overlays go too because they would name images that are
    // gone.
    if (index == -1) {
        l->cells.clear();
        l->overlays.fill(0);
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(l->cells.size())) return FALSE;
    l->cells.erase(l->cells.begin() + index);
    for (int& o : l->overlays) {   // overlays name images by index: keep them on theirs
        // Removing image 3 while overlays name images 2, 3 and 5 turns the stored 3, 4 and 6 into
        // 3, 0 and 5: the first stays, the second is cleared and the third follows its image to
        // index 4.
        if (o - 1 == index) o = 0;
        else if (o - 1 > index) --o;
    }
    return TRUE;
}

BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay)
{
    CImageListCells* l = ListOf(list);
    if (!l || overlay < 1 || overlay > 15 || image < -1 || image >= static_cast<int>(l->cells.size())) return FALSE;
    // Image -1 is stored as 0 and so clears the overlay.
    l->overlays[static_cast<size_t>(overlay - 1)] = image + 1;
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF colour)
{
    CImageListCells* l = ListOf(list);
    // CLR_NONE is also the answer for a valid list without a background, so it does not by itself
    // mean failure.
    if (!l) return CLR_NONE;
    const COLORREF old = l->background;
    l->background = colour;
    return old;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style)
{
    CImageListCells* l = ListOf(list);
    if (!l) return FALSE;
    // The overlay number sits in bits 8 to 11 of the style: 0x200 asks for overlay 2, and zero
    // there for none.
    QImage cell = ImageListCell(list, index, static_cast<int>((style & ILD_OVERLAYMASK) >> 8));
    if (cell.isNull()) return FALSE;
    if (style & ILD_MASK) {
        // The mask: black where the image is opaque, white elsewhere.
        for (int yy = 0; yy < cell.height(); ++yy) {
            auto* row = reinterpret_cast<QRgb*>(cell.scanLine(yy));
            for (int xx = 0; xx < cell.width(); ++xx) row[xx] = qAlpha(row[xx]) > 127 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        }
    } else if (style & (ILD_BLEND25 | ILD_BLEND50)) {
        // Selected or focused: the highlight colour laid over the opaque pixels.
        const DWORD h = GetSysColor(COLOR_HIGHLIGHT);
        const int share = (style & ILD_BLEND50) ? 50 : 25;
        for (int yy = 0; yy < cell.height(); ++yy) {
            auto* row = reinterpret_cast<QRgb*>(cell.scanLine(yy));
            for (int xx = 0; xx < cell.width(); ++xx) {
                const QRgb c = row[xx];
                // A weighted mean in whole numbers: at a share of 25, channel 200 with highlight
                // 100 gives (200 * 75 + 100 * 25) / 100 = 175. Alpha is carried over, so
                // transparent pixels stay transparent.
                auto mix = [share](int a, int b) { return (a * (100 - share) + b * share) / 100; };
                row[xx] = qRgba(mix(qRed(c), GetRValue(h)), mix(qGreen(c), GetGValue(h)), mix(qBlue(c), GetBValue(h)), qAlpha(c));
            }
        }
    }
    // A plain background colour fills the cell where the image lets it
    // through, unless the image is asked for transparent.
    if (!(style & (ILD_TRANSPARENT | ILD_MASK)) && !(l->background & 0xFF000000u)) {
        // Drawing the cell over a filled picture lets the background show through partly
        // transparent pixels in proportion to their alpha.
        QImage filled(cell.size(), QImage::Format_ARGB32);
        filled.fill(RgbOf(l->background));
        QPainter p(&filled);
        p.drawImage(0, 0, cell);
        p.end();
        cell = std::move(filled);
    }
    return DrawImage(dc, x, y, l->cx, l->cy, cell) ? TRUE : FALSE;
}

HIMAGELIST ImageList_LoadImageW(HINSTANCE instance, LPCWSTR name, int cx, int grow, COLORREF key, UINT type, UINT flags)
{
    if (type != IMAGE_BITMAP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only the DIB section flag is passed on. LR_DEFAULTSIZE would make LoadImageW stretch the
    // strip to 32 by 32 before it is cut.
    auto* bitmap = static_cast<HBITMAP>(LoadImageW(instance, name, IMAGE_BITMAP, 0, 0, flags & LR_CREATEDIBSECTION));
    if (!bitmap) return nullptr;
    const QImage picture = BitmapPicture(bitmap);
    // Without a width the cells are square: a strip of 64 by 16 gives four cells 16 wide.
    if (cx <= 0) cx = picture.height();
    HIMAGELIST list = nullptr;
    if (!picture.isNull() && cx > 0 && picture.width() >= cx) {
        list = ImageList_Create(cx, picture.height(), ILC_COLOR32 | (key != CLR_NONE ? ILC_MASK : 0), picture.width() / cx, grow);
        // A list that could not be filled is destroyed here, so the caller gets a usable list or
        // null.
        if (list && ImageList_AddMasked(list, bitmap, key) < 0) {
            ImageList_Destroy(list);
            list = nullptr;
        }
    } else {
        SetLastError(ERROR_INVALID_DATA);
    }
    // The cells hold their own pixels by now, so the bitmap is released on success and failure
    // alike.
    DeleteObject(bitmap);
    return list;
}
