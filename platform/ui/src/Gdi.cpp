// Device contexts over images. Pixel work that Windows defines exactly
// (lines, rectangles, raster operations, gradients, DIB rows) is done on
// the pixels here; text and wide pens go through the toolkit's painter.
#include <QApplication>
#include <QScreen>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTextLayout>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/wstr.h"

using namespace tvx_ui;

namespace {

// Implements GDI calls on handles that are plain addresses of heap objects, with two global sets
// under one mutex recording which addresses are live. A drawing call looks up its DC, finds the
// image behind it (a selected bitmap or a window's backing image), adds the viewport origin to its
// logical coordinates and limits itself to the DC's clip. It then changes pixels through CPixels
// or paints through CPainter. A DC keeps its pen, brush and font as handles, which are looked up
// again when something is drawn. The mutex is not recursive and covers lookups rather than
// drawing, so helpers that register objects must be called while it is free.
enum class EGdi { Pen, Brush, Font, Bitmap, Region };

// Base of everything a GDI handle can point to except a DC. It has to stay the first base of the
// derived types: some calls turn a derived pointer straight into a handle, and the lookups turn
// that handle back into a CGdiObject pointer, which works only while both addresses are equal.
struct CGdiObject {
    explicit CGdiObject(EGdi t) : type(t) {}
    // Virtual because DeleteObject frees every kind of object through a base pointer.
    virtual ~CGdiObject() = default;
    EGdi type;
    // Shared objects that live until the process ends: DeleteObject reports success for them
    // without freeing anything, and GetGuiResources leaves them out of its count.
    bool stock = false;
};

// The width is kept as the caller gave it; PenColor raises 0 or a negative width to one pixel when
// the pen is used.
struct CPen : CGdiObject {
    CPen() : CGdiObject(EGdi::Pen) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dc = false;   // DC_PEN: the DC's pen colour
};

// With null set the brush paints nothing and BrushColor reports failure; with dc set the stored
// colour is ignored and the DC's own brush colour is read at each use.
struct CBrush : CGdiObject {
    CBrush() : CGdiObject(EGdi::Brush) {}
    COLORREF color = 0;
    bool null = false;
    bool dc = false;
};

// Holds the request next to the font made from it, so GetObjectW can return the LOGFONTW as it was
// given even where another family was substituted.
struct CFont : CGdiObject {
    CFont() : CGdiObject(EGdi::Font) {}
    LOGFONTW lf{};
    QFont font;
};

// For a DIB section the image has no memory of its own but wraps the bits vector, whose address
// the program also holds. The vector must therefore not be resized, and no second QImage may share
// this one while it is drawn on: scanLine would then detach it and later drawing would no longer
// reach the program's bits. For other bitmaps bits is empty and the image owns its pixels.
struct CBitmap : CGdiObject {
    CBitmap() : CGdiObject(EGdi::Bitmap) {}
    QImage image;
    bool bottomUp = false;   // a DIB whose first row in memory is the bottom one
    std::vector<uint8_t> bits;
    // The depth the program asked for. Storage is 32-bit even for a monochrome bitmap; the value 1
    // is what makes MonochromeRule convert colours.
    int bpp = 32;
};

// Carries no units of its own: SelectClipRgn takes the coordinates as device pixels.
struct CRegion : CGdiObject {
    CRegion() : CGdiObject(EGdi::Region) {}
    QRegion region;
};

// The part of a DC that SaveDC copies and RestoreDC puts back as a whole. The selected bitmap and
// the paint clip are kept outside it, in CDc, and so survive a restore unchanged. The three
// handles have no initial value here; CreateCompatibleDC fills them with stock objects.
struct CDcState {
    HGDIOBJ pen, brush, font;
    COLORREF text = 0, bk = 0xFFFFFF, dcBrush = 0xFFFFFF, dcPen = 0;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    // The current position in logical units. The origin is added when a line is drawn, so moving
    // the origin after MoveToEx moves the start of the next line too.
    POINT pos{0, 0};
    // The viewport origin: device coordinate = logical coordinate + org. With org.x = 10, logical
    // x 5 is pixel column 15.
    POINT org{0, 0};
    bool hasClip = false;
    QRegion clip;   // device units
};

// Draws on a window if window is set, else on bitmap, else on the shared 1 x 1 default bitmap.
// Keeping bitmap null for that last case lets many memory DCs have the default bitmap at once.
struct CDc {
    CBitmap* bitmap = nullptr;   // memory DCs
    HWND window = nullptr;       // window DCs
    bool nonClient = false;      // GetWindowDC: the whole window
    bool hasPaintClip = false;
    QRegion paintClip;
    CDcState s;
    std::vector<CDcState> saved;
};

// Guards both registries and the checks that must agree with them. It is allocated and never
// freed, so code running during static destruction can still lock it. Locking it twice on one
// thread would deadlock: Obj, AnyObj, Add and Dc all take it and must not be called while it is
// held.
std::mutex& Lock()
{
    static auto* m = new std::mutex;
    return *m;
}

// Handles are checked against these before use.
std::set<CGdiObject*>& Objects()
{
    static auto* s = new std::set<CGdiObject*>;
    return *s;
}
std::set<CDc*>& Dcs()
{
    static auto* s = new std::set<CDc*>;
    return *s;
}

// Turns a handle into a typed object. The address is looked up in the set before it is
// dereferenced, so null, a freed handle or a DC handle gives nullptr instead of a read through a
// bad pointer. The lock ends with the call, and the pointer is good only until the object is
// deleted.
template <class T>
T* Obj(HGDIOBJ h, EGdi type)
{
    std::lock_guard<std::mutex> g(Lock());
    auto* o = static_cast<CGdiObject*>(h);
    if (!Objects().count(o) || o->type != type) return nullptr;
    return static_cast<T*>(o);
}

// The same lookup for callers that accept several kinds and switch on type themselves.
CGdiObject* AnyObj(HGDIOBJ h)
{
    std::lock_guard<std::mutex> g(Lock());
    auto* o = static_cast<CGdiObject*>(h);
    return Objects().count(o) ? o : nullptr;
}

// Makes the object visible to the lookups and returns its address as the handle. From here on the
// registry owns it, and DeleteObject is what frees it. It takes the lock, so the caller must not
// hold it.
HGDIOBJ Add(CGdiObject* o)
{
    std::lock_guard<std::mutex> g(Lock());
    Objects().insert(o);
    return o;
}

// Looks up a DC the way Obj looks up objects, and also sets ERROR_INVALID_HANDLE, so callers can
// simply return their failure value.
CDc* Dc(HDC h)
{
    std::lock_guard<std::mutex> g(Lock());
    auto* d = static_cast<CDc*>(h);
    if (!Dcs().count(d)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return d;
}

// A COLORREF has red in its low byte, a QRgb has blue there: RGB(255, 0, 0) is 0x0000FF and
// becomes 0xFFFF0000. The result has alpha 255, which is why comparisons elsewhere mask with
// 0xFFFFFF.
QRgb ToRgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

COLORREF FromRgb(QRgb c) { return RGB(static_cast<BYTE>(qRed(c)), static_cast<BYTE>(qGreen(c)), static_cast<BYTE>(qBlue(c))); }

bool IsCjkCharset(BYTE charSet)
{
    return charSet == SHIFTJIS_CHARSET || charSet == HANGUL_CHARSET || charSet == JOHAB_CHARSET ||
           charSet == GB2312_CHARSET || charSet == CHINESEBIG5_CHARSET;
}

// Maps a requested face to an installed family. The order matters: the character set wins over the
// name, then the East Asian names, then the sans, monospaced and serif lists. A name in none of
// them is passed on unchanged for Qt to match. The empty name is in the sans list, so a LOGFONTW
// without a face gets that family.
QString FaceFor(const std::u16string& face, BYTE charSet)
{
    // The East Asian faces programs ask for, and any font of an East Asian
    // character set, are the one font here that has all their characters.
    static const char16_t* const kCjk[] = {u"新細明體", u"ＭＳ Ｐゴシック", u"굴림", u"新宋体"};
    if (IsCjkCharset(charSet)) return QStringLiteral("WenQuanYi Micro Hei");
    for (const char16_t* s : kCjk)
        if (face == s) return QStringLiteral("WenQuanYi Micro Hei");
    static const char16_t* const kSans[] = {u"", u"MS Shell Dlg", u"MS Shell Dlg 2", u"MS Sans Serif",
                                            u"Microsoft Sans Serif", u"Tahoma", u"Segoe UI", u"Arial",
                                            u"Verdana", u"System", u"MS UI Gothic"};
    static const char16_t* const kMono[] = {u"Courier New", u"Courier", u"Consolas", u"Lucida Console", u"Fixedsys",
                                            u"Terminal"};
    for (const char16_t* s : kSans)
        if (!WcsICmp(face.c_str(), s)) return QStringLiteral("DejaVu Sans");
    for (const char16_t* s : kMono)
        if (!WcsICmp(face.c_str(), s)) return QStringLiteral("DejaVu Sans Mono");
    if (!WcsICmp(face.c_str(), u"Times New Roman")) return QStringLiteral("DejaVu Serif");
    return ToQ(face);
}

QFont MakeQFont(const LOGFONTW& lf)
{
    // The search for the terminator is bounded by the array size, so a name that fills the whole
    // array is still read correctly.
    std::u16string face(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, 0));
    QString family = FaceFor(face, lf.lfCharSet);
    // The low two bits of lfPitchAndFamily are the pitch. QFontInfo describes the font Qt really
    // resolves to, so a fixed-pitch request whose family is missing or proportional still gets
    // equal advances.
    if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH && !IsCjkCharset(lf.lfCharSet) && !QFontInfo(QFont(family)).fixedPitch())
        family = QStringLiteral("DejaVu Sans Mono");
    QFont f(family);
    LONG h = lf.lfHeight;
    // A height of 0 asks for a default size, here a character height of 12 pixels.
    if (h == 0) h = -12;
    // A negative height is the character height itself, so -13 becomes a pixel size of 13.
    if (h < 0) {
        f.setPixelSize(static_cast<int>(-h));
    } else {
        // A cell height: the character height is the cell less the
        // internal leading.
        QFont probe = f;
        // Measures the font at 100 pixels and scales: if its cell is then 117 high, a requested
        // cell of 16 gives 16 * 100 / 117 = 13.7, rounded to 14. Both max calls keep the divisor
        // and the resulting size at 1 or more, since Qt rejects a pixel size of 0.
        probe.setPixelSize(100);
        const QFontMetrics m(probe);
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(h * 100.0 / std::max(1, m.height())))));
    }
    // Weight 0 means "don't care" and is taken as normal. The clamp keeps unusual values within
    // the 100 to 900 that the font classes use.
    f.setWeight(static_cast<QFont::Weight>(std::clamp<LONG>(lf.lfWeight ? lf.lfWeight : FW_NORMAL, 100, 900)));
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    // GDI text output does not kern by itself, so kerned text would come out narrower than
    // programs written for it expect.
    f.setKerning(false);
    return f;
}

CFont* StockFont(int index)
{
    // Made once, on first use (thread-safe), then never freed.
    static CFont* const fonts[1] = {[] {
        auto* n = new CFont;
        n->stock = true;
        // At 96 dpi this is -MulDiv(8, 96, 72) = -11, a character height of 11 pixels. The size is
        // settled by the dpi known at the first call and does not change afterwards.
        n->lf.lfHeight = -MulDiv(8, ScreenDpi(), 72);   // 8 points
        n->lf.lfWeight = FW_NORMAL;
        std::copy_n(u"MS Shell Dlg", 12, n->lf.lfFaceName);
        n->font = MakeQFont(n->lf);
        // Add takes the lock, so the first call of this function must come from code that does not
        // hold it.
        Add(n);
        return n;
    }()};
    (void)index;   // the system font and the dialog font are one here
    return fonts[0];
}

// Falls back to the stock font when the DC's font handle is no longer registered, so text code
// always has a font to work with.
CFont* FontOf(const CDcState& s)
{
    CFont* f = Obj<CFont>(s.font, EGdi::Font);
    return f ? f : StockFont(SYSTEM_FONT);
}

// Stands for "no bitmap selected": one shared pixel that SelectObject and GetCurrentObject hand
// out for a DC whose bitmap pointer is null. Its first use registers it under the lock, which
// callers must therefore not be holding.
CBitmap* DefaultBitmap()
{
    static CBitmap* b = [] {
        auto* n = new CBitmap;
        n->stock = true;
        n->image = QImage(1, 1, QImage::Format_RGB32);
        n->image.fill(0);
        Add(n);
        return n;
    }();
    return b;
}

// What a DC draws on: its bitmap or its window's client image.
QImage* Target(CDc& d, bool* bottomUp = nullptr)
{
    // Set before the window branch returns, because window images are treated as top-down.
    if (bottomUp) *bottomUp = false;
    if (d.window) {
        // The window is looked up on each call instead of being remembered as a pointer; when the
        // lookup finds nothing the DC has no target and drawing fails.
        CUiWnd* w = Find(d.window);
        if (!w) return nullptr;
        return d.nonClient ? &NcBacking(*w) : &Backing(*w);
    }
    CBitmap* b = d.bitmap ? d.bitmap : DefaultBitmap();
    if (bottomUp) *bottomUp = b->bottomUp;
    return &b->image;
}

// The device pixels the DC may change.
QRegion Allowed(CDc& d, const QImage& img)
{
    QRegion r(0, 0, img.width(), img.height());
    // Applied apart from the program's own clip, so selecting or removing a clip region cannot
    // widen a paint DC beyond its paint area.
    if (d.hasPaintClip) r &= d.paintClip;
    if (d.s.hasClip) r &= d.s.clip;
    return r;
}

// Device pixel access in top-down device coordinates.
struct CPixels {
    QImage* img = nullptr;
    bool bottomUp = false;
    QRegion allowed;
    QRect bounds;
    // Lets the common case of a single rectangle skip the region lookup for each pixel.
    bool simple = true;   // allowed is one rectangle: bounds

    // Takes a snapshot of target and clip for one drawing call. Ok has to be checked before
    // anything else is used, since without a target img stays null and the other members keep
    // their defaults.
    explicit CPixels(CDc& d)
    {
        img = Target(d, &bottomUp);
        if (!img) return;
        allowed = Allowed(d, *img);
        bounds = allowed.boundingRect();
        simple = allowed.rectCount() <= 1;
    }
    bool Ok() const { return img != nullptr; }
    // Has to be true before Set is called for a point: Get, Set and At do no range check of their
    // own. Bounds lie within the image, because Allowed starts from the image's rectangle.
    bool In(int x, int y) const
    {
        if (!bounds.contains(x, y)) return false;
        return simple || allowed.contains(QPoint(x, y));
    }
    // For images with 4 bytes per pixel only; Get and Set deal with the 24-bit format before they
    // come here. In a bottom-up DIB of height 10, device row 0 is memory row 9.
    QRgb* At(int x, int y) const
    {
        const int row = bottomUp ? img->height() - 1 - y : y;
        return reinterpret_cast<QRgb*>(img->scanLine(row)) + x;
    }
    QRgb Get(int x, int y) const
    {
        // 24-bit DIB pixels are 3 bytes in the order blue, green, red, so they can't be read as a
        // QRgb.
        if (img->format() == QImage::Format_BGR888) {
            const uint8_t* p = img->scanLine(bottomUp ? img->height() - 1 - y : y) + 3 * x;
            return qRgb(p[2], p[1], p[0]);
        }
        return *At(x, y);
    }
    void Set(int x, int y, QRgb c) const
    {
        if (img->format() == QImage::Format_BGR888) {
            uint8_t* p = img->scanLine(bottomUp ? img->height() - 1 - y : y) + 3 * x;
            p[0] = static_cast<uint8_t>(qBlue(c));
            p[1] = static_cast<uint8_t>(qGreen(c));
            p[2] = static_cast<uint8_t>(qRed(c));
            return;
        }
        *At(x, y) = 0xFF000000u | (c & 0xFFFFFF);
    }
};

// Combines pen and destination colour for one pixel; an operation not listed acts like R2_COPYPEN.
// The alpha byte of the result varies by case, which does no harm as CPixels::Set replaces or
// drops it.
QRgb Rop2(int rop2, QRgb pen, QRgb dst)
{
    switch (rop2) {
    case R2_BLACK: return 0;
    case R2_WHITE: return 0xFFFFFF;
    case R2_NOT: return ~dst & 0xFFFFFF;
    case R2_XORPEN: return (pen ^ dst) & 0xFFFFFF;
    case R2_NOP: return dst;
    default: return pen;
    }
}

// Fills device rectangle r (right and bottom exclusive) with colour c
// through the DC's ROP2.
void FillDevice(CDc& d, const CPixels& px, QRect r, QRgb c, int rop2)
{
    // Clipping the rectangle first keeps the loops within the image however large the caller's
    // rectangle is, and makes the region test necessary only when the clip has several rectangles.
    // QRect's right and bottom are inclusive, hence the <= in the loops.
    r &= px.bounds;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (px.simple || px.In(x, y)) px.Set(x, y, Rop2(rop2, c, px.Get(x, y)));
}

// Gives the solid colour a brush stands for, or false when nothing is to be painted (a null brush
// or an unknown handle), in which case c is left alone.
bool BrushColor(CDc& d, HBRUSH h, QRgb& c)
{
    const auto v = reinterpret_cast<uintptr_t>(h);
    // Such a value is a system colour index plus one, not an address: handle value 6 means
    // GetSysColor(5). It has to be recognised before the registry lookup, which would reject it.
    if (v > 0 && v <= 31) {   // COLOR_* + 1, as window classes and FillRect take them
        c = ToRgb(GetSysColor(static_cast<int>(v - 1)));
        return true;
    }
    CBrush* b = Obj<CBrush>(h, EGdi::Brush);
    if (!b || b->null) return false;
    c = ToRgb(b->dc ? d.s.dcBrush : b->color);
    return true;
}

// The pen's counterpart of BrushColor. On false, for a null pen or an unknown handle, the output
// values are not set and must not be read.
bool PenColor(CDc& d, QRgb& c, int& width, int& style)
{
    CPen* p = Obj<CPen>(d.s.pen, EGdi::Pen);
    if (!p || p->style == PS_NULL) return false;
    c = ToRgb(p->dc ? d.s.dcPen : p->color);
    width = std::max(1, p->width);
    style = p->style;
    return true;
}

// Sorts the edges and adds the viewport origin. Right and bottom are exclusive, so (2, 3, 12, 8)
// with origin (10, 0) becomes a rectangle at (12, 3), 10 wide and 5 high. Swapped edges give the
// same rectangle.
QRect Logical(CDc& d, int l, int t, int r, int b)
{
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    return QRect(l + d.s.org.x, t + d.s.org.y, r - l, b - t);
}

// A painter over the DC's target with its clip, in logical coordinates.
struct CPainter {
    QPainter p;
    bool ok = false;
    explicit CPainter(CDc& d)
    {
        bool bottomUp = false;
        QImage* img = Target(d, &bottomUp);
        if (!img || !p.begin(img)) return;
        // Maps y to height - y, so that painting in top-down device coordinates lands correctly in
        // an image whose first row is the bottom one.
        if (bottomUp) p.setTransform(QTransform(1, 0, 0, -1, 0, img->height()));
        // The clip is in device pixels and QPainter reads it through the current transform. It
        // must therefore be set after the flip and before the shift to the viewport origin; after
        // the translate it would move with the origin.
        p.setClipRegion(Allowed(d, *img));
        p.translate(d.s.org.x, d.s.org.y);
        ok = true;
    }
};

// The DC's pen outlines and its brush fills what the painter draws next.
void UsePenAndBrush(CDc& d, QPainter& p)
{
    QRgb pen, fill;
    int width, style;
    p.setPen(PenColor(d, pen, width, style) ? QPen(QColor(pen), width) : QPen(Qt::NoPen));
    p.setBrush(BrushColor(d, d.s.brush, fill) ? QBrush(QColor(fill)) : QBrush(Qt::NoBrush));
}

// Measures with the font DrawTextLine draws with and, where there is one, for the DC's own image,
// so that measured and drawn widths agree.
QFontMetrics Metrics(CDc& d)
{
    QImage* img = Target(d);
    return img ? QFontMetrics(FontOf(d.s)->font, img) : QFontMetrics(FontOf(d.s)->font);
}

// Used when there is no QApplication to ask for a palette, and for indexes GetSysColor has no
// palette role for. Indexes not listed get the light grey of a button face.
COLORREF SysColorDefault(int index)
{
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_MENUTEXT:
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    default: return RGB(240, 240, 240);
    }
}

// A raster operation of a blit on one pixel: source, pattern, destination.
bool Rop3(DWORD rop, QRgb s, QRgb p, QRgb dst, QRgb& out)
{
    switch (rop) {
    case SRCCOPY: out = s; break;
    case SRCPAINT: out = s | dst; break;
    case SRCAND: out = s & dst; break;
    case SRCINVERT: out = s ^ dst; break;
    case SRCERASE: out = s & ~dst; break;
    case NOTSRCCOPY: out = ~s; break;
    case MERGEPAINT: out = ~s | dst; break;
    case PATCOPY: out = p; break;
    case PATINVERT: out = p ^ dst; break;
    case DSTINVERT: out = ~dst; break;
    case BLACKNESS: out = 0; break;
    case WHITENESS: out = 0xFFFFFF; break;
    default: return false;
    }
    // The inverting operations also turn the unused top byte around; masking it makes results
    // comparable with plain 24-bit colours.
    out &= 0xFFFFFF;
    return true;
}

// An operation this code does not know counts as one with a source, so PatBlt rejects it and
// BitBlt gets as far as BlitImage, which reports it as unsupported.
bool UsesSource(DWORD rop) { return rop != PATCOPY && rop != PATINVERT && rop != DSTINVERT && rop != BLACKNESS && rop != WHITENESS; }

// Blits a source image (already at the destination size) into the DC.
BOOL BlitImage(CDc& d, int x, int y, const QImage* src, DWORD rop, bool keyed, QRgb key)
{
    CPixels px(d);
    if (!px.Ok()) return FALSE;
    QRgb pat = 0;
    if (rop == PATCOPY || rop == PATINVERT) BrushColor(d, d.s.brush, pat);
    const int w = src ? src->width() : 0;
    (void)w;
    QRgb test;
    // A trial run on dummy values: an unsupported operation is reported before a single pixel has
    // changed, and the loop below can ignore Rop3's result.
    if (!Rop3(rop, 0, 0, 0, test)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const int ox = x + d.s.org.x, oy = y + d.s.org.y;
    const int width = src->width(), height = src->height();
    for (int j = 0; j < height; ++j) {
        const int dy = oy + j;
        for (int i = 0; i < width; ++i) {
            const int dx = ox + i;
            if (!px.In(dx, dy)) continue;
            const QRgb s = src->pixel(i, j) & 0xFFFFFF;
            // Source pixels of the key colour leave the destination as it is. The key has to come
            // without alpha, since s was masked.
            if (keyed && s == key) continue;
            QRgb out;
            Rop3(rop, s, pat & 0xFFFFFF, px.Get(dx, dy) & 0xFFFFFF, out);
            px.Set(dx, dy, out);
        }
    }
    return TRUE;
}

// The source pixels of a blit, as a top-down copy.
bool SourceImage(HDC src, int x, int y, int w, int h, QImage& out)
{
    CDc* s = Dc(src);
    if (!s) return false;
    CPixels px(*s);
    if (!px.Ok()) return false;
    // Copying first makes overlapping blits within one DC come out right, as no source pixel can
    // be overwritten before it is read. A negative size gives an empty image.
    out = QImage(std::max(w, 0), std::max(h, 0), QImage::Format_RGB32);
    out.fill(0);
    const int ox = x + s->s.org.x, oy = y + s->s.org.y;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const int sx = ox + i, sy = oy + j;
            // Only the image's edges limit reading, not the source DC's clip. Pixels outside the
            // source stay black.
            if (sx >= 0 && sy >= 0 && sx < px.img->width() && sy < px.img->height()) out.setPixel(i, j, px.Get(sx, sy) | 0xFF000000u);
        }
    return true;
}

// One laid-out line, ready to measure and draw: mnemonic counts characters in text after the
// prefixes have been taken out, not in the caller's string.
struct CTextLine {
    QString text;     // prefixes removed
    int mnemonic;     // index of the underlined character, -1
};

// Takes out the & markers: "&Save && Exit" becomes "Save & Exit" with mnemonic 0. A doubled &
// stands for one literal character, the first single one marks the underline, and a & at the very
// end is dropped.
CTextLine TakePrefixes(const QString& line, bool prefix)
{
    if (!prefix) return {line, -1};
    CTextLine out{QString(), -1};
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'&' && i + 1 < line.size()) {
            ++i;
            if (line[i] != u'&' && out.mnemonic < 0) out.mnemonic = static_cast<int>(out.text.size());
        } else if (line[i] == u'&') {
            continue;
        }
        out.text += line[i];
    }
    return out;
}

// Splits text into lines for measuring and drawing alike. Empty text still gives one empty line,
// so callers get at least one row and its height.
std::vector<CTextLine> LayOut(const QFontMetrics& fm, QString text, UINT format, int width)
{
    const bool prefix = !(format & DT_NOPREFIX);
    // Tabs become eight spaces each, whatever column they stand in.
    if (format & DT_EXPANDTABS) text.replace(u'\t', QString(8, u' '));
    std::vector<CTextLine> lines;
    QStringList paragraphs;
    // A single line is never split: each line break character turns into a space, so "a\r\nb" has
    // two spaces between a and b. This also takes precedence over DT_WORDBREAK.
    if (format & DT_SINGLELINE) paragraphs << QString(text).replace(u'\r', u' ').replace(u'\n', u' ');
    else paragraphs = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    for (const QString& para : paragraphs) {
        if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
            lines.push_back(TakePrefixes(para, prefix));
            continue;
        }
        // Words go on a line while they fit; a word wider than the line
        // stands alone.
        QString current;
        const QStringList words = para.split(u' ');
        for (qsizetype i = 0; i < words.size(); ++i) {
            // Splitting at single spaces and joining with them again keeps runs of spaces inside a
            // line. The test for i == 0 is there so the first word gets no space in front, while a
            // line that really starts with a space keeps it.
            const QString candidate = current.isEmpty() && i == 0 ? words[i] : current + u' ' + words[i];
            // The width is measured without the & markers, because they are not drawn. A break
            // needs something in current, so a word wider than the line is taken as it is instead
            // of producing empty lines.
            if (!current.isEmpty() && fm.horizontalAdvance(TakePrefixes(candidate, prefix).text) > width) {
                lines.push_back(TakePrefixes(current, prefix));
                current = words[i];
            } else {
                current = candidate;
            }
        }
        lines.push_back(TakePrefixes(current, prefix));
    }
    return lines;
}

// Draws one line whose top left corner is (x, top) in logical units; the painter has already been
// given the DC's origin and clip.
void DrawTextLine(CDc& d, QPainter& p, const QFontMetrics& fm, const CTextLine& line, int x, int top)
{
    const QFont font = FontOf(d.s)->font;
    p.setFont(font);
    const int w = fm.horizontalAdvance(line.text);
    // Opaque mode paints the text's own cell in the background colour first, so it has to come
    // before the text.
    if (d.s.bkMode == OPAQUE) p.fillRect(QRect(x, top, w, fm.height()), QColor(ToRgb(d.s.bk)));
    p.setPen(QColor(ToRgb(d.s.text)));
    // Qt places text by its baseline while GDI callers give the top of the cell; the ascent is the
    // distance between the two.
    p.drawText(QPoint(x, top + fm.ascent()), line.text);
    if (line.mnemonic >= 0) {
        // The underline begins where the text before the mnemonic ends and is as wide as that one
        // character, one pixel high just below the baseline.
        const int ux = x + fm.horizontalAdvance(line.text.left(line.mnemonic));
        const int uw = fm.horizontalAdvance(line.text.mid(line.mnemonic, 1));
        p.fillRect(QRect(ux, top + fm.ascent() + 1, uw, 1), QColor(ToRgb(d.s.text)));
    }
}

} // namespace

// Multiplies in 64 bits, where two ints can't overflow, and divides with halves rounded away from
// zero: MulDiv(8, 96, 72) = 768 / 72 = 11, and MulDiv(-5, 1, 2) = -3. Division by zero and a
// result outside int both give -1, which a caller can't tell from a true -1.
int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) return -1;
    const long long v = static_cast<long long>(number) * numerator;
    // Integer division cuts towards zero, so half the divisor is first added in the direction of
    // the product's sign.
    const long long half = std::llabs(denominator) / 2;
    const long long r = ((v < 0) != (denominator < 0)) ? (v - (v < 0 ? half : -half)) / denominator
                                                        : (v + (v < 0 ? -half : half)) / denominator;
    if (r > 0x7FFFFFFF || r < -0x7FFFFFFFLL - 1) return -1;
    return static_cast<int>(r);
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    if (style < PS_SOLID || style > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* p = new CPen;
    p->style = style;
    p->width = width;
    p->color = color;
    return Add(p);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto* b = new CBrush;
    b->color = color;
    return Add(b);
}

HFONT CreateFontIndirectW(const LOGFONTW* lf)
{
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* f = new CFont;
    f->lf = *lf;
    // The caller may have filled the whole array; the forced terminator makes the stored name a
    // proper string for whoever reads it back with GetObjectW.
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    f->font = MakeQFont(f->lf);
    return Add(f);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName)
{
    LOGFONTW lf{height,
                width,
                escapement,
                orientation,
                weight,
                static_cast<BYTE>(italic),
                static_cast<BYTE>(underline),
                static_cast<BYTE>(strikeOut),
                static_cast<BYTE>(charSet),
                static_cast<BYTE>(outPrecision),
                static_cast<BYTE>(clipPrecision),
                static_cast<BYTE>(quality),
                static_cast<BYTE>(pitchAndFamily),
                {}};
    // Copies at most LF_FACESIZE - 1 characters into an array that starts out zeroed, so the name
    // stays terminated and a longer one is cut.
    if (faceName) std::copy_n(faceName, std::min<size_t>(WcsLen(faceName), LF_FACESIZE - 1), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

// Creates each stock object at its first request and returns the same handle from then on. An
// index outside the table, or one without an object here, gives nullptr.
HGDIOBJ GetStockObject(int index)
{
    static HGDIOBJ stock[20] = {};
    if (index < 0 || index >= 20) return nullptr;
    if (index == SYSTEM_FONT || index == DEFAULT_GUI_FONT) return StockFont(index);
    std::unique_lock<std::mutex> g(Lock());
    if (stock[index]) return stock[index];
    // Add locks the same mutex, so it has to be released while the object is built. Another thread
    // may get there first in the meantime; that is why the slot is tested again below and the
    // stored object is the one returned.
    g.unlock();
    CGdiObject* o = nullptr;
    switch (index) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH:
    case DC_BRUSH: {
        static const COLORREF colours[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                           RGB(0, 0, 0)};
        auto* b = new CBrush;
        b->null = index == NULL_BRUSH;
        b->dc = index == DC_BRUSH;
        // The table is indexed by the stock numbers of the five plain brushes, from white at 0 to
        // black at 4. The null and DC brushes have higher numbers and would read past its end.
        if (index <= BLACK_BRUSH) b->color = colours[index];
        o = b;
        break;
    }
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN:
    case DC_PEN: {
        auto* p = new CPen;
        p->color = index == WHITE_PEN ? RGB(255, 255, 255) : 0;
        p->style = index == NULL_PEN ? PS_NULL : PS_SOLID;
        p->dc = index == DC_PEN;
        o = p;
        break;
    }
    default:
        return nullptr;
    }
    o->stock = true;
    Add(o);
    g.lock();
    if (!stock[index]) stock[index] = o;
    return stock[index];
}

// Frees an object once no DC has it as current pen, brush, font or bitmap. FALSE means the handle
// is unknown or still selected; the caller has to select something else into that DC first and
// call again.
BOOL DeleteObject(HGDIOBJ h)
{
    std::lock_guard<std::mutex> g(Lock());
    auto* o = static_cast<CGdiObject*>(h);
    if (!Objects().count(o)) return FALSE;
    if (o->stock) return TRUE;
    // Check, removal and deletion happen under one lock, so no DC can be added or removed in
    // between.
    for (CDc* d : Dcs())
        if (d->s.pen == h || d->s.brush == h || d->s.font == h || d->bitmap == o) return FALSE;
    Objects().erase(o);
    delete o;
    return TRUE;
}

// Counts live objects the program made plus live DCs, which makes a leak show up as a growing
// number. Kinds of resources other than GDI objects are reported as 0.
DWORD GetGuiResources(HANDLE, DWORD flags)
{
    if (flags != GR_GDIOBJECTS) return 0;
    std::lock_guard<std::mutex> g(Lock());
    const auto objects = std::count_if(Objects().begin(), Objects().end(), [](const CGdiObject* o) { return !o->stock; });
    return static_cast<DWORD>(objects + Dcs().size());
}

// With a null buffer it returns the size needed. A buffer that is too small gets nothing and
// yields 0, as do kinds other than bitmaps and fonts.
int GetObjectW(HGDIOBJ h, int size, LPVOID out)
{
    CGdiObject* o = AnyObj(h);
    if (!o) return 0;
    if (o->type == EGdi::Bitmap) {
        auto* b = static_cast<CBitmap*>(o);
        if (!out) return sizeof(BITMAP);
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        // The bits pointer is filled in for DIB sections alone; for other bitmaps it is null,
        // since their pixels belong to the image.
        BITMAP bm{0, b->image.width(), b->image.height(), static_cast<LONG>(b->image.bytesPerLine()), 1,
                  static_cast<WORD>(b->bpp), b->bits.empty() ? nullptr : b->bits.data()};
        std::memcpy(out, &bm, sizeof bm);
        return sizeof(BITMAP);
    }
    if (o->type == EGdi::Font) {
        if (!out) return sizeof(LOGFONTW);
        if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
        std::memcpy(out, &static_cast<CFont*>(o)->lf, sizeof(LOGFONTW));
        return sizeof(LOGFONTW);
    }
    return 0;
}

DWORD GetObjectType(HGDIOBJ h)
{
    if (CGdiObject* o = AnyObj(h)) {
        switch (o->type) {
        case EGdi::Pen: return OBJ_PEN;
        case EGdi::Brush: return OBJ_BRUSH;
        case EGdi::Font: return OBJ_FONT;
        case EGdi::Bitmap: return OBJ_BITMAP;
        case EGdi::Region: return OBJ_REGION;
        }
    }
    // Tried after the object registry, because DCs are kept in a set of their own. AnyObj has
    // released the lock by now, so it can be taken here.
    std::lock_guard<std::mutex> g(Lock());
    auto* d = static_cast<CDc*>(h);
    if (Dcs().count(d)) return d->window ? OBJ_DC : OBJ_MEMDC;
    return 0;
}

// Takes 1-bit or 32-bit pixels and stores both as 32-bit. The product is formed in 64 bits and
// capped at 2^28 pixels, so large sizes fail instead of overflowing.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits)
{
    if (width < 0 || height < 0 || planes != 1 || (bitCount != 1 && bitCount != 32) ||
        static_cast<long long>(width) * height > (1LL << 28)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* b = new CBitmap;
    b->bpp = static_cast<int>(bitCount);
    // A width or height of 0 still gets a one-pixel image, because a QImage without pixels would
    // be null. The copy loops use the sizes as asked for, so nothing is read from bits in that
    // case.
    b->image = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    b->image.fill(0xFF000000u);
    const auto* in = static_cast<const uint8_t*>(bits);
    if (in) {
        // Rows of whole 16-bit words (1 bit) or of 32-bit B, G, R, X pixels.
        const size_t stride = bitCount == 1 ? static_cast<size_t>((width + 15) / 16 * 2) : static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = in + stride * static_cast<size_t>(y);
            for (int x = 0; x < width; ++x) {
                // The highest bit is the leftmost pixel, so a first byte of 0xA0 (binary 10100000)
                // gives white, black, white and then five black pixels.
                const QRgb c = bitCount == 1 ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFFu : 0u)
                                             : qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
                b->image.setPixel(x, y, 0xFF000000u | c);
            }
        }
    }
    return Add(b);
}

// Like CreateBitmap without initial pixels: the bitmap starts black, with the default depth of 32
// whatever DC is passed.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height)
{
    if (width < 0 || height < 0 || static_cast<long long>(width) * height > (1LL << 28)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* b = new CBitmap;
    b->image = QImage(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    b->image.fill(0xFF000000u);
    return Add(b);
}

// Makes a bitmap whose memory the program can write to directly. Drawing calls and the program
// then work on the same bytes, without any copying between them.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD)
{
    // Cleared before the first check, so the caller holds no stale pointer after a failure.
    if (bits) *bits = nullptr;
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bpp = h.biBitCount;
    const long long width = h.biWidth, height = std::llabs(static_cast<long long>(h.biHeight));
    if ((bpp != 24 && bpp != 32) || h.biCompression != BI_RGB || width <= 0 || height <= 0 || width * height > (1LL << 28)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* b = new CBitmap;
    b->bpp = bpp;
    // A positive height means the first row in memory is the bottom one. CPixels and CPainter turn
    // the rows around by this flag; the image itself stays in memory order.
    b->bottomUp = h.biHeight > 0;
    // DIB rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 =
    // 16 bytes.
    const size_t stride = static_cast<size_t>((width * bpp + 31) / 32 * 4);
    b->bits.assign(stride * static_cast<size_t>(height), 0);
    b->image = QImage(b->bits.data(), static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(stride),
                      bpp == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    // The pointer is good until DeleteObject frees the bitmap along with its vector.
    if (bits) *bits = b->bits.data();
    return Add(b);
}

// The argument is not looked at: the DC starts with black pen, white brush, system font and the
// default bitmap, whatever it is meant to be compatible with.
HDC CreateCompatibleDC(HDC)
{
    auto* d = new CDc;
    d->s.pen = GetStockObject(BLACK_PEN);
    d->s.brush = GetStockObject(WHITE_BRUSH);
    d->s.font = GetStockObject(SYSTEM_FONT);
    // Taken after the stock objects have been fetched, as GetStockObject locks the same mutex.
    std::lock_guard<std::mutex> g(Lock());
    Dcs().insert(d);
    return d;
}

// The address is removed from the set before it is used, so an unknown or already deleted DC gives
// FALSE. Objects that were selected are not freed, but no longer count as in use by this DC.
BOOL DeleteDC(HDC h)
{
    std::lock_guard<std::mutex> g(Lock());
    auto* d = static_cast<CDc*>(h);
    if (!Dcs().erase(d)) return FALSE;
    delete d;
    return TRUE;
}

// Puts an object in the slot for its kind and returns the one it replaces, which callers keep to
// put back later. A null result means that nothing was changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ h)
{
    CDc* d = Dc(dc);
    CGdiObject* o = AnyObj(h);
    if (!d || !o) return nullptr;
    HGDIOBJ old = nullptr;
    switch (o->type) {
    case EGdi::Pen: old = d->s.pen; d->s.pen = h; break;
    case EGdi::Brush: old = d->s.brush; d->s.brush = h; break;
    case EGdi::Font: old = d->s.font; d->s.font = h; break;
    case EGdi::Bitmap: {
        // A window DC draws on its window's image and can't be given another bitmap.
        if (d->window) return nullptr;
        // Fetched before the lock is taken, because the first call of DefaultBitmap registers an
        // object and needs the lock itself.
        CBitmap* const none = DefaultBitmap();
        std::lock_guard<std::mutex> g(Lock());
        for (CDc* other : Dcs())
            if (other != d && other->bitmap == o && o != none) return nullptr;   // in one DC at a time
        old = d->bitmap ? static_cast<HGDIOBJ>(d->bitmap) : static_cast<HGDIOBJ>(none);
        // Selecting the default bitmap is stored as null, the same state a new DC has, so it never
        // counts as in use.
        d->bitmap = o == none ? nullptr : static_cast<CBitmap*>(o);
        break;
    }
    case EGdi::Region:
        // A region is copied into the clip and not held, so there is no previous handle to return;
        // the result is the region type from SelectClipRgn cast to a handle.
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(dc, h)));
    }
    return old;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type)
{
    CDc* d = Dc(dc);
    if (!d) return nullptr;
    switch (type) {
    case OBJ_PEN: return d->s.pen;
    case OBJ_BRUSH: return d->s.brush;
    case OBJ_FONT: return d->s.font;
    case OBJ_BITMAP: return d->bitmap ? static_cast<HGDIOBJ>(d->bitmap) : static_cast<HGDIOBJ>(DefaultBitmap());
    default: return nullptr;
    }
}

// Pushes a copy of the state and returns its level counted from 1; 0 means failure.
int SaveDC(HDC dc)
{
    CDc* d = Dc(dc);
    if (!d) return 0;
    d->saved.push_back(d->s);
    return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    const int n = static_cast<int>(d->saved.size());
    // Positive numbers name a level, negative ones count back from the latest. With three saved
    // states, -1 gives index 2 and level 2 gives index 1.
    const int index = saved < 0 ? n + saved : saved - 1;
    if (index < 0 || index >= n) return FALSE;
    d->s = d->saved[static_cast<size_t>(index)];
    // The restored level and those saved after it are dropped, so the same level can't be restored
    // twice.
    d->saved.resize(static_cast<size_t>(index));
    return TRUE;
}

// Generates a setter that stores a value in the DC's state and returns the old one, or the given
// failure value when the handle is no DC. Values are stored unchecked.
#define TVX_DC_FIELD(getter, setter, type, field, bad)                                                                 \
    type setter(HDC dc, type value)                                                                                    \
    {                                                                                                                  \
        CDc* d = Dc(dc);                                                                                               \
        if (!d) return bad;                                                                                            \
        const type old = d->s.field;                                                                                   \
        d->s.field = value;                                                                                            \
        return old;                                                                                                    \
    }
TVX_DC_FIELD(GetTextColor, SetTextColor, COLORREF, text, CLR_INVALID)
TVX_DC_FIELD(GetBkColor, SetBkColor, COLORREF, bk, CLR_INVALID)
TVX_DC_FIELD(, SetBkMode, int, bkMode, 0)
TVX_DC_FIELD(, SetROP2, int, rop2, 0)
TVX_DC_FIELD(, SetStretchBltMode, int, stretchMode, 0)
TVX_DC_FIELD(, SetDCBrushColor, COLORREF, dcBrush, CLR_INVALID)
TVX_DC_FIELD(, SetDCPenColor, COLORREF, dcPen, CLR_INVALID)
#undef TVX_DC_FIELD

COLORREF GetTextColor(HDC dc)
{
    CDc* d = Dc(dc);
    return d ? d->s.text : CLR_INVALID;
}

COLORREF GetBkColor(HDC dc)
{
    CDc* d = Dc(dc);
    return d ? d->s.bk : CLR_INVALID;
}

// Later logical coordinates are shifted by the new origin. The clip is held in device pixels and
// stays where it is.
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    if (old) *old = d->s.org;
    d->s.org = POINT{x, y};
    return TRUE;
}

BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* old)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    if (old) *old = d->s.org;
    d->s.org.x += dx;
    d->s.org.y += dy;
    return TRUE;
}

BOOL GetViewportOrgEx(HDC dc, POINT* org)
{
    CDc* d = Dc(dc);
    if (!d || !org) return FALSE;
    *org = d->s.org;
    return TRUE;
}

int GetDeviceCaps(HDC dc, int index)
{
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return ScreenDpi();
    case BITSPIXEL: return 32;
    case HORZRES:
    case VERTRES: {
        // The resolution of a DC is the size of the image it draws on; without a DC or an image a
        // fixed screen size stands in.
        CDc* d = dc ? Dc(dc) : nullptr;
        QImage* img = d ? Target(*d) : nullptr;
        if (img) return index == HORZRES ? img->width() : img->height();
        return index == HORZRES ? 1024 : 768;
    }
    default: return 0;
    }
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color)
{
    CDc* d = Dc(dc);
    if (!d) return CLR_INVALID;
    CPixels px(*d);
    x += d->s.org.x;
    y += d->s.org.y;
    if (!px.Ok() || !px.In(x, y)) return CLR_INVALID;
    px.Set(x, y, ToRgb(color));
    // Reads the pixel back, so the result is the colour as the image holds it.
    return FromRgb(px.Get(x, y));
}

COLORREF GetPixel(HDC dc, int x, int y)
{
    CDc* d = Dc(dc);
    if (!d) return CLR_INVALID;
    CPixels px(*d);
    x += d->s.org.x;
    y += d->s.org.y;
    // Points outside the clip count as invalid even where the image has a pixel, because In tests
    // the allowed region.
    if (!px.Ok() || !px.In(x, y)) return CLR_INVALID;
    return FromRgb(px.Get(x, y));
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* old)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    if (old) *old = d->s.pos;
    d->s.pos = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    const POINT from = d->s.pos;
    // The position moves before the checks that may end the call, so it also moves with a null pen
    // or when nothing can be drawn.
    d->s.pos = POINT{x, y};
    QRgb c;
    int width, style;
    if (!PenColor(*d, c, width, style)) return TRUE;
    if (width > 1) {
        CPainter p(*d);
        if (!p.ok) return FALSE;
        // The flat cap ends the line at its end points rather than half a pen width beyond them.
        // The half-pixel offsets below run the line through pixel centres.
        QPen pen(QColor(c), width);
        pen.setCapStyle(Qt::FlatCap);
        p.p.setPen(pen);
        p.p.drawLine(QPointF(from.x + 0.5, from.y + 0.5), QPointF(x + 0.5, y + 0.5));
        return TRUE;
    }
    // One-pixel lines: every pixel from the start up to, not including,
    // the end point; dashed and dotted pens every other run.
    CPixels px(*d);
    if (!px.Ok()) return FALSE;
    int x0 = from.x + d->s.org.x, y0 = from.y + d->s.org.y;
    const int x1 = x + d->s.org.x, y1 = y + d->s.org.y;
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Bresenham's method: err weighs the steps made in x against those made in y. From (0, 0) to
    // (3, 1), dx = 3, dy = -1 and err starts at 2; the pixels are (0, 0), (1, 0) and (2, 1), and
    // the loop stops on reaching (3, 1) without drawing it, so connected lines don't draw their
    // joint twice.
    int err = dx + dy;
    for (int n = 0; x0 != x1 || y0 != y1; ++n) {
        // n counts pixels from the start of this line: a dash is 6 on and 3 off, a dot 1 on and 1
        // off. The pattern begins anew with each call, and the gaps leave the background as it is.
        const bool on = style == PS_DASH ? (n % 9) < 6 : style == PS_DOT ? (n % 2) == 0 : true;
        if (on && px.In(x0, y0)) px.Set(x0, y0, Rop2(d->s.rop2, c, px.Get(x0, y0)));
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    CPixels px(*d);
    if (!px.Ok()) return FALSE;
    QRect r = Logical(*d, left, top, right, bottom);
    QRgb pen, fill;
    int width, style;
    const bool hasPen = PenColor(*d, pen, width, style);
    if (!hasPen) r.adjust(0, 0, -1, -1);   // a null pen leaves the rectangle a pixel smaller
    // Limits the border to just over half of the shorter side, so a pen wider than the rectangle
    // does not reach outside it.
    const int w = hasPen ? std::min({width, r.width() / 2 + 1, r.height() / 2 + 1}) : 0;
    // The inside is filled without the border area. A 10 x 8 rectangle with a one-pixel pen has an
    // inside of 8 x 6; with a null pen w is 0 and the whole reduced 9 x 7 is filled.
    if (BrushColor(*d, d->s.brush, fill)) FillDevice(*d, px, r.adjusted(w, w, -w, -w), fill, d->s.rop2);
    if (hasPen && !r.isEmpty()) {
        // Top and bottom strips take the full width and the sides only what lies between them.
        // While the rectangle is at least two borders high and wide the strips don't overlap, so
        // an XOR pen changes each border pixel once.
        FillDevice(*d, px, QRect(r.left(), r.top(), r.width(), w), pen, d->s.rop2);
        FillDevice(*d, px, QRect(r.left(), r.bottom() + 1 - w, r.width(), w), pen, d->s.rop2);
        FillDevice(*d, px, QRect(r.left(), r.top() + w, w, r.height() - 2 * w), pen, d->s.rop2);
        FillDevice(*d, px, QRect(r.right() + 1 - w, r.top() + w, w, r.height() - 2 * w), pen, d->s.rop2);
    }
    return TRUE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    CPainter p(*d);
    if (!p.ok) return FALSE;
    UsePenAndBrush(*d, p.p);
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    // Qt's outline with a one-pixel pen is a pixel larger than the rectangle given, so one is
    // taken off to keep the ellipse within the exclusive right and bottom edges.
    p.p.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    CDc* d = Dc(dc);
    QRgb c;
    if (!d || !rect || !BrushColor(*d, brush, c)) return 0;
    CPixels px(*d);
    if (!px.Ok()) return 0;
    // Painted with R2_COPYPEN whatever operation the DC has set, so SetROP2 has no effect here.
    FillDevice(*d, px, Logical(*d, rect->left, rect->top, rect->right, rect->bottom), c, R2_COPYPEN);
    return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    CDc* d = Dc(dc);
    QRgb c;
    if (!d || !rect || !BrushColor(*d, brush, c)) return 0;
    CPixels px(*d);
    if (!px.Ok()) return 0;
    const QRect r = Logical(*d, rect->left, rect->top, rect->right, rect->bottom);
    if (r.isEmpty()) return 1;
    // The one-pixel frame lies inside the rectangle. The strips overlap at the corners, which does
    // not show because a plain copy of one colour can be repeated.
    FillDevice(*d, px, QRect(r.left(), r.top(), r.width(), 1), c, R2_COPYPEN);
    FillDevice(*d, px, QRect(r.left(), r.bottom(), r.width(), 1), c, R2_COPYPEN);
    FillDevice(*d, px, QRect(r.left(), r.top(), 1, r.height()), c, R2_COPYPEN);
    FillDevice(*d, px, QRect(r.right(), r.top(), 1, r.height()), c, R2_COPYPEN);
    return 1;
}

BOOL InvertRect(HDC dc, const RECT* rect)
{
    CDc* d = Dc(dc);
    if (!d || !rect) return FALSE;
    CPixels px(*d);
    if (!px.Ok()) return FALSE;
    // R2_NOT looks at the destination alone, so the colour passed plays no part, and a second call
    // restores the pixels.
    FillDevice(*d, px, Logical(*d, rect->left, rect->top, rect->right, rect->bottom), 0, R2_NOT);
    return TRUE;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    if (UsesSource(rop)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only its size matters: BlitImage takes the area from a source image, and operations without
    // a source ignore the pixels. A negative width or height reaches left or up from the point
    // given: x = 50 with width -20 covers 30 to 49.
    QImage none(std::abs(width), std::abs(height), QImage::Format_RGB32);
    none.fill(0);
    if (width < 0) x += width;
    if (height < 0) y += height;
    return BlitImage(*d, x, y, &none, rop, false, 0);
}

// Between a monochrome bitmap and a colour one pixels change as in
// Windows: colour to monochrome, the source DC's background colour becomes
// white and the rest black; monochrome to colour, white becomes the
// target DC's background colour and black its text colour.
void MonochromeRule(CDc& d, HDC src, QImage& source)
{
    CDc* s = Dc(src);
    if (!s) return;
    // A window DC or a DC with the default bitmap has a null pointer here and counts as colour.
    const bool fromMono = s->bitmap && s->bitmap->bpp == 1, toMono = d.bitmap && d.bitmap->bpp == 1;
    if (fromMono == toMono) return;
    const QRgb bk = ToRgb(fromMono ? d.s.bk : s->s.bk) & 0xFFFFFF, text = ToRgb(d.s.text) & 0xFFFFFF;
    for (int y = 0; y < source.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const QRgb c = row[x] & 0xFFFFFF;
            // To monochrome, with a source background of light grey, light grey pixels turn white
            // and the others black. The other way round, whatever isn't pure white takes the text
            // colour.
            const QRgb out = toMono ? (c == bk ? 0xFFFFFF : 0) : (c == 0xFFFFFF ? bk : text);
            row[x] = 0xFF000000u | out;
        }
    }
}

BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    QImage source(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    source.fill(0);
    // Operations without a source never look at src, so it may be null for them; the blank image
    // then just carries the size.
    if (UsesSource(rop)) {
        if (!SourceImage(src, srcX, srcY, width, height, source)) return FALSE;
        MonochromeRule(*d, src, source);
    }
    return BlitImage(*d, x, y, &source, rop, false, 0);
}

BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth, int srcHeight,
                DWORD rop)
{
    CDc* d = Dc(dc);
    if (!d || width <= 0 || height <= 0) return d != nullptr;
    QImage source;
    if (!SourceImage(src, srcX, srcY, srcWidth, srcHeight, source)) return FALSE;
    MonochromeRule(*d, src, source);
    // Nearest-pixel scaling invents no mixed colours, so a monochrome source stays in its two
    // colours.
    const QImage scaled = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return BlitImage(*d, x, y, &scaled, rop, false, 0);
}

BOOL TransparentBlt(HDC dc, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth, int srcHeight,
                    UINT transparent)
{
    CDc* d = Dc(dc);
    if (!d || width <= 0 || height <= 0) return FALSE;
    QImage source;
    if (!SourceImage(src, srcX, srcY, srcWidth, srcHeight, source)) return FALSE;
    // The key is compared after scaling. That works because fast transformation copies pixels
    // unchanged; smoothing would blend key pixels at the edges, and they would no longer match.
    const QImage scaled = source.size() == QSize(width, height)
                              ? source
                              : source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return BlitImage(*d, x, y, &scaled, SRCCOPY, true, ToRgb(transparent) & 0xFFFFFF);
}

// Each pixel whose centre lies in a triangle takes the colour its
// barycentric weights mix from the three vertices.
static BOOL FillTriangles(CDc& d, const CPixels& px, const TRIVERTEX* v, ULONG vertexCount, const GRADIENT_TRIANGLE* t,
                          ULONG count)
{
    // Checks the indexes of the whole mesh first, so a bad one fails the call before anything is
    // drawn.
    for (ULONG m = 0; m < count; ++m)
        if (t[m].Vertex1 >= vertexCount || t[m].Vertex2 >= vertexCount || t[m].Vertex3 >= vertexCount) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    for (ULONG m = 0; m < count; ++m) {
        const TRIVERTEX* p[3] = {&v[t[m].Vertex1], &v[t[m].Vertex2], &v[t[m].Vertex3]};
        const double x0 = p[0]->x + d.s.org.x, y0 = p[0]->y + d.s.org.y, x1 = p[1]->x + d.s.org.x,
                     y1 = p[1]->y + d.s.org.y, x2 = p[2]->x + d.s.org.x, y2 = p[2]->y + d.s.org.y;
        // Twice the signed area. Dividing by it makes the weights positive inside for either order
        // of the vertices; 0 means the three points lie on a line, and nothing is drawn.
        const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
        if (area == 0) continue;
        const int left = static_cast<int>(std::floor(std::min({x0, x1, x2}))), right = static_cast<int>(std::ceil(std::max({x0, x1, x2})));
        const int top = static_cast<int>(std::floor(std::min({y0, y1, y2}))), bottom = static_cast<int>(std::ceil(std::max({y0, y1, y2})));
        for (int y = std::max(top, px.bounds.top()); y < bottom && y <= px.bounds.bottom(); ++y)
            for (int x = std::max(left, px.bounds.left()); x < right && x <= px.bounds.right(); ++x) {
                const double cx = x + 0.5, cy = y + 0.5;
                // The weights of vertices 1 and 2 at the pixel's centre, and the three add up to
                // 1. For (0, 0), (10, 0), (0, 10) the centre (2.5, 2.5) gives w1 = w2 = 0.25 and
                // w0 = 0.5, so half of the colour comes from the first vertex.
                const double w1 = ((cx - x0) * (y2 - y0) - (x2 - x0) * (cy - y0)) / area;
                const double w2 = ((x1 - x0) * (cy - y0) - (cx - x0) * (y1 - y0)) / area;
                const double w0 = 1 - w1 - w2;
                // The small tolerance lets in centres that lie on an edge but come out slightly
                // negative by rounding. Two triangles sharing an edge thus leave no gap along it.
                if (w0 < -1e-9 || w1 < -1e-9 || w2 < -1e-9 || !px.In(x, y)) continue;
                auto mix = [&](WORD a, WORD b, WORD c) {
                    // Vertex colours are 16-bit with the visible part in the high byte, so 0xFF00
                    // becomes 255 and 0x8000 becomes 128.
                    return static_cast<int>(std::lround((w0 * a + w1 * b + w2 * c) / 256.0)) & 0xFF;
                };
                px.Set(x, y, qRgb(mix(p[0]->Red, p[1]->Red, p[2]->Red), mix(p[0]->Green, p[1]->Green, p[2]->Green),
                                  mix(p[0]->Blue, p[1]->Blue, p[2]->Blue)));
            }
    }
    return TRUE;
}

BOOL GradientFill(HDC dc, const TRIVERTEX* v, ULONG vertexCount, const void* mesh, ULONG meshCount, ULONG mode)
{
    CDc* d = Dc(dc);
    if (!d || !v || !mesh || (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V && mode != GRADIENT_FILL_TRIANGLE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CPixels px(*d);
    if (!px.Ok()) return FALSE;
    if (mode == GRADIENT_FILL_TRIANGLE) return FillTriangles(*d, px, v, vertexCount, static_cast<const GRADIENT_TRIANGLE*>(mesh), meshCount);
    const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
    for (ULONG m = 0; m < meshCount; ++m) {
        // Rectangles are checked one at a time, so those before a bad one have already been drawn
        // when the call fails.
        if (rects[m].UpperLeft >= vertexCount || rects[m].LowerRight >= vertexCount) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        TRIVERTEX a = v[rects[m].UpperLeft], b = v[rects[m].LowerRight];
        const bool horizontal = mode == GRADIENT_FILL_RECT_H;
        // Swaps whole vertices, so each colour stays with its end. a and b are copies, and the
        // caller's array is not touched. The other direction is sorted by Logical.
        if ((horizontal ? a.x > b.x : a.y > b.y)) std::swap(a, b);
        const QRect r = Logical(*d, a.x, a.y, b.x, b.y);
        const int steps = horizontal ? r.width() : r.height();
        for (int i = 0; i < steps; ++i) {
            // Step i of n takes the colour i / (n - 1) of the way.
            const double t = steps > 1 ? static_cast<double>(i) / (steps - 1) : 0.0;
            auto mix = [t](WORD from, WORD to) {
                return static_cast<int>(std::lround((from + (static_cast<double>(to) - from) * t) / 256.0)) & 0xFF;
            };
            const QRgb c = qRgb(mix(a.Red, b.Red), mix(a.Green, b.Green), mix(a.Blue, b.Blue));
            const QRect line = horizontal ? QRect(r.left() + i, r.top(), 1, r.height()) : QRect(r.left(), r.top() + i, r.width(), 1);
            FillDevice(*d, px, line, c, R2_COPYPEN);
        }
    }
    return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count)
{
    CDc* d = Dc(dc);
    if (!d || !text) return FALSE;
    CPainter p(*d);
    if (!p.ok) return FALSE;
    const QFontMetrics fm = Metrics(*d);
    // Drawn as one line without & handling or line breaks; (x, y) is the top left corner of the
    // text.
    DrawTextLine(*d, p.p, fm, CTextLine{ToQ(text, count), -1}, x, y);
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size)
{
    CDc* d = Dc(dc);
    // Null text is accepted together with a count of 0, which gives width 0 and the height of a
    // line.
    if (!d || !size || count < 0 || (count && !text)) return FALSE;
    const QFontMetrics fm = Metrics(*d);
    size->cx = fm.horizontalAdvance(ToQ(text, count));
    size->cy = fm.height();
    return TRUE;
}

// Reports how many characters fit into maxExtent and, in dx, where each one ends. The dx array is
// filled for the whole text, not just for the part that fits, so it needs room for count values.
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* dx, SIZE* size)
{
    CDc* d = Dc(dc);
    if (!d || count < 0 || (count && !text)) return FALSE;
    const QFontMetrics fm = Metrics(*d);
    const QString s = ToQ(text, count);
    // One layout of the whole text: the starts' extents as it is drawn.
    QTextLayout layout(s, FontOf(d->s)->font, Target(*d));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    int fitted = 0;
    for (int i = 0; i < count; ++i) {
        // A surrogate pair's first half ends where its second one does.
        const int at = i + 1 < count && QChar::isHighSurrogate(text[i]) ? i + 2 : i + 1;
        const int e = line.isValid() ? static_cast<int>(std::lround(line.cursorToX(at))) : fm.horizontalAdvance(s.left(at));
        if (dx) dx[i] = e;
        // The count goes on only while everything before has fitted: with ends at 7, 15 and 22 and
        // a limit of 16, the result is 2.
        if (e <= maxExtent && fitted == i) fitted = i + 1;
    }
    if (fit) *fit = fitted;
    if (size) {
        // Takes the last end from dx where there is one, so the total agrees with the single
        // extents to the pixel.
        size->cx = count ? (dx ? dx[count - 1] : fm.horizontalAdvance(s)) : 0;
        size->cy = fm.height();
    }
    return TRUE;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm)
{
    CDc* d = Dc(dc);
    if (!d || !tm) return FALSE;
    const QFontMetrics fm = Metrics(*d);
    const QFont& f = FontOf(d->s)->font;
    tm->tmHeight = fm.height();
    tm->tmAscent = fm.ascent();
    tm->tmDescent = fm.descent();
    // The part of the cell above the character height, the same relation MakeQFont uses to turn a
    // cell height into a pixel size.
    tm->tmInternalLeading = std::max(0, fm.height() - f.pixelSize());
    tm->tmExternalLeading = fm.leading();
    tm->tmAveCharWidth = fm.averageCharWidth();
    tm->tmMaxCharWidth = fm.maxWidth();
    tm->tmWeight = f.weight();
    return TRUE;
}

namespace tvx_ui {

// Gives other toolkit code the very line breaks and mnemonics that DrawTextW uses, so both lay out
// a text alike.
std::vector<CTextRow> TextRows(const QFontMetrics& fm, const QString& text, UINT format, int width)
{
    std::vector<CTextRow> rows;
    for (const CTextLine& l : LayOut(fm, text, format, width)) rows.push_back(CTextRow{l.text, l.mnemonic});
    return rows;
}

// The longest start of text that fits with the ellipsis (and the rest) after it.
static QString FitWithDots(const QFontMetrics& fm, const QString& head, const QString& rest, int width)
{
    const QString dots = QStringLiteral("...");
    int lo = 0, hi = static_cast<int>(head.size());
    // Binary search for the longest part of head that fits. Rounding mid up is what ends the loop:
    // with lo = 3 and hi = 4 it tries 4, where rounding down would try 3 for ever. If not even one
    // character fits, the dots and rest are returned though they may be too wide.
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (fm.horizontalAdvance(head.left(mid) + dots + rest) <= width) lo = mid;
        else hi = mid - 1;
    }
    return head.left(lo) + dots + rest;
}

QString EllipsisText(const QFontMetrics& fm, const QString& text, UINT format, int width)
{
    if (fm.horizontalAdvance(text) <= width) return text;
    if (format & DT_PATH_ELLIPSIS) {
        // The last part of a path stays whole; the dots go before it.
        const qsizetype sep = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
        if (sep >= 0) {
            // With "C:\docs\report.txt" the cut is made in "C:\docs" and "\report.txt" stays,
            // giving for example "C:\d...\report.txt".
            const QString cut = FitWithDots(fm, text.left(sep), text.mid(sep), width);
            // If even the dots and the last part are too wide, and the caller also allows an
            // ellipsis at the end, the whole text is cut at its end instead.
            if (fm.horizontalAdvance(cut) <= width || !(format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))) return cut;
        }
    }
    return FitWithDots(fm, text, QString(), width);
}

} // namespace tvx_ui

// Lays out the text, shortens lines where asked, and then either measures or draws. Measuring uses
// the same lines as drawing, so a rectangle from DT_CALCRECT fits the text drawn later with the
// same flags.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format)
{
    CDc* d = Dc(dc);
    if (!d || !rect || !text) return 0;
    const QFontMetrics fm = Metrics(*d);
    const int width = rect->right - rect->left;
    std::vector<CTextLine> lines = LayOut(fm, ToQ(text, count), format, width);
    constexpr UINT kEllipses = DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS;
    if (format & kEllipses) {
        for (CTextLine& l : lines)
            if (QString cut = EllipsisText(fm, l.text, format, width); cut != l.text) l = CTextLine{cut, -1};
        // The text as drawn back into the caller's buffer (single lines).
        if ((format & DT_MODIFYSTRING) && lines.size() == 1) {
            // The buffer has to be writable, with room for the result and its terminator: the dots
            // can make a very short text longer than it was. The text comes from the laid-out
            // line, so & markers are already gone.
            const std::u16string drawn = FromQ(lines[0].text);
            std::copy(drawn.begin(), drawn.end(), const_cast<WCHAR*>(text));
            const_cast<WCHAR*>(text)[drawn.size()] = 0;
        }
    }
    const int lineH = fm.height();
    int textW = 0;
    for (const CTextLine& l : lines) textW = std::max(textW, fm.horizontalAdvance(l.text));
    const int textH = lineH * static_cast<int>(lines.size());
    // Comes after the ellipsis step, so the width is that of the shortened text. Left and top
    // stay, right and bottom are moved, and nothing is drawn.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + textW;
        rect->bottom = rect->top + textH;
        return textH;
    }
    int top = rect->top;
    if (format & DT_SINGLELINE) {
        // In a rectangle 30 high with lines of 16, centred text starts at 7 and bottom-aligned
        // text at 14. Several lines always start at the top.
        if (format & DT_VCENTER) top = rect->top + (rect->bottom - rect->top - lineH) / 2;
        else if (format & DT_BOTTOM) top = rect->bottom - lineH;
    }
    CPainter p(*d);
    if (!p.ok) return 0;
    // Intersected with the clip the painter already has, so the rectangle can narrow the DC's clip
    // but not open it.
    if (!(format & DT_NOCLIP)) p.p.setClipRect(QRect(rect->left, rect->top, width, rect->bottom - rect->top), Qt::IntersectClip);
    for (CTextLine& l : lines) {
        const int w = fm.horizontalAdvance(l.text);
        const int x = (format & DT_CENTER) ? rect->left + (width - w) / 2 : (format & DT_RIGHT) ? rect->right - w : rect->left;
        DrawTextLine(*d, p.p, fm, l, x, top);
        top += lineH;
    }
    // Vertically placed single lines return the distance from the rectangle's top to the text's
    // bottom: 7 + 16 = 23 in the centred case above. Otherwise the result is the height of the
    // text.
    return (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? top - rect->top : textH;
}

// Swapped edges are sorted; right and bottom are exclusive, so equal edges make an empty region.
HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    auto* r = new CRegion;
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    r->region = QRegion(left, top, right - left, bottom - top);
    return Add(r);
}

HRGN CreateRectRgnIndirect(const RECT* rect)
{
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

// Tells the caller how complicated a region is: none, one rectangle, or several.
static int RegionType(const QRegion& r) { return r.isEmpty() ? NULLREGION : r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION; }

// The target must be an existing region and may also be one of the sources, as the result is
// computed in full before it is assigned. RGN_COPY does not look at src2, which may then be null.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode)
{
    CRegion* d = Obj<CRegion>(dest, EGdi::Region);
    CRegion* a = Obj<CRegion>(src1, EGdi::Region);
    CRegion* b = mode == RGN_COPY ? a : Obj<CRegion>(src2, EGdi::Region);
    if (!d || !a || !b) return RGN_ERROR;
    switch (mode) {
    case RGN_AND: d->region = a->region & b->region; break;
    case RGN_OR: d->region = a->region | b->region; break;
    case RGN_XOR: d->region = a->region ^ b->region; break;
    case RGN_DIFF: d->region = a->region - b->region; break;
    case RGN_COPY: d->region = a->region; break;
    default: return RGN_ERROR;
    }
    return RegionType(d->region);
}

BOOL PtInRegion(HRGN region, int x, int y)
{
    CRegion* r = Obj<CRegion>(region, EGdi::Region);
    return r && r->region.contains(QPoint(x, y));
}

int GetRgnBox(HRGN region, RECT* rect)
{
    CRegion* r = Obj<CRegion>(region, EGdi::Region);
    if (!r || !rect) return RGN_ERROR;
    // QRect's right and bottom are the last pixels inside, while a RECT's lie one past them;
    // adding width and height to the corner gives the RECT form.
    const QRect b = r->region.boundingRect();
    *rect = b.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    return RegionType(r->region);
}

// The region is copied, so the caller may change or delete it afterwards without affecting the DC.
// Its coordinates are device pixels and are not shifted by the viewport origin. A null region
// removes the clip.
int SelectClipRgn(HDC dc, HRGN region)
{
    CDc* d = Dc(dc);
    if (!d) return RGN_ERROR;
    if (!region) {
        d->s.hasClip = false;
        d->s.clip = QRegion();
        return SIMPLEREGION;
    }
    CRegion* r = Obj<CRegion>(region, EGdi::Region);
    if (!r) return RGN_ERROR;
    d->s.hasClip = true;
    d->s.clip = r->region;
    return RegionType(d->s.clip);
}

// Returns 1 with the clip copied into region, 0 when the DC has no clip (region is then left as it
// was), and -1 for a bad handle.
int GetClipRgn(HDC dc, HRGN region)
{
    CDc* d = Dc(dc);
    CRegion* r = Obj<CRegion>(region, EGdi::Region);
    if (!d || !r) return -1;
    if (!d->s.hasClip) return 0;
    r->region = d->s.clip;
    return 1;
}

BOOL RectVisible(HDC dc, const RECT* rect)
{
    CDc* d = Dc(dc);
    if (!d || !rect) return FALSE;
    QImage* img = Target(*d);
    if (!img) return FALSE;
    // Tests against the same area drawing is limited to, including the paint clip, so a program
    // can skip work that would change no pixel.
    return Allowed(*d, *img).intersects(Logical(*d, rect->left, rect->top, rect->right, rect->bottom));
}

// Without a clip, the starting point for narrowing is the whole image. The paint clip is not mixed
// in here, since Allowed applies it separately.
static QRegion CurrentClip(CDc& d)
{
    if (d.s.hasClip) return d.s.clip;
    QImage* img = Target(d);
    return img ? QRegion(0, 0, img->width(), img->height()) : QRegion();
}

// The rectangle is converted to device pixels when the call is made, so moving the origin later
// leaves the clip in place. The clip can only shrink here; SelectClipRgn or RestoreDC widens it
// again.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom)
{
    CDc* d = Dc(dc);
    if (!d) return RGN_ERROR;
    d->s.clip = CurrentClip(*d) & QRegion(Logical(*d, left, top, right, bottom));
    d->s.hasClip = true;
    return RegionType(d->s.clip);
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom)
{
    CDc* d = Dc(dc);
    if (!d) return RGN_ERROR;
    d->s.clip = CurrentClip(*d) - QRegion(Logical(*d, left, top, right, bottom));
    d->s.hasClip = true;
    return RegionType(d->s.clip);
}

DWORD GetSysColor(int index)
{
    // Palettes need a QApplication. Before one exists, or in a program with just a core
    // application, the fixed colours serve instead.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return SysColorDefault(index);
    const QPalette pal = QApplication::palette();
    QColor c;
    switch (index) {
    case COLOR_WINDOW: c = pal.color(QPalette::Base); break;
    case COLOR_WINDOWTEXT: c = pal.color(QPalette::WindowText); break;
    case COLOR_BTNTEXT: c = pal.color(QPalette::ButtonText); break;
    case COLOR_BTNSHADOW: c = pal.color(QPalette::Dark); break;
    case COLOR_GRAYTEXT: c = pal.color(QPalette::Disabled, QPalette::Text); break;
    case COLOR_BTNHIGHLIGHT: c = pal.color(QPalette::Light); break;
    case COLOR_HIGHLIGHT: c = pal.color(QPalette::Highlight); break;
    case COLOR_HIGHLIGHTTEXT: c = pal.color(QPalette::HighlightedText); break;
    case COLOR_BTNFACE: c = pal.color(QPalette::Window); break;
    case COLOR_MENU: c = pal.color(QPalette::Window); break;
    case COLOR_MENUTEXT: c = pal.color(QPalette::WindowText); break;
    case COLOR_3DLIGHT: c = pal.color(QPalette::Midlight); break;
    default: return SysColorDefault(index);
    }
    return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

// Returns one brush per index, made on first use and marked as stock, so callers may delete it
// without effect.
HBRUSH GetSysColorBrush(int index)
{
    static CBrush* brushes[32] = {};
    if (index < 0 || index >= 32) return nullptr;
    std::unique_lock<std::mutex> g(Lock());
    CBrush*& b = brushes[index];
    if (!b) {
        b = new CBrush;
        b->stock = true;
        Objects().insert(b);
    }
    g.unlock();
    // Written at each call rather than once, so a handle obtained earlier also shows the new
    // colour after the next request for the same index.
    b->color = GetSysColor(index);   // follows the palette
    return b;
}

BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state)
{
    CDc* d = Dc(dc);
    if (!d || !rect || (type != DFC_BUTTON && type != DFC_SCROLL) ||
        !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return FALSE;
    CPainter p(*d);
    if (!p.ok) return FALSE;
    if (type == DFC_SCROLL) {
        // A button face with the arrow, the arrow moved in while pushed.
        QStyleOption opt;
        opt.rect = QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        opt.state = (state & DFCS_INACTIVE) ? QStyle::State_None : QStyle::State_Enabled;
        opt.state |= (state & DFCS_PUSHED) ? QStyle::State_Sunken : QStyle::State_Raised;
        opt.palette = QApplication::palette();
        QStyle* style = QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelButtonBevel, &opt, &p.p);
        static constexpr QStyle::PrimitiveElement arrows[] = {QStyle::PE_IndicatorArrowUp, QStyle::PE_IndicatorArrowDown,
                                                              QStyle::PE_IndicatorArrowLeft, QStyle::PE_IndicatorArrowRight};
        // The shift comes after the bevel is drawn, so the arrow moves and the button face stays.
        if (state & DFCS_PUSHED) opt.rect.translate(1, 1);
        opt.rect.adjust(3, 3, -3, -3);
        // The low two bits choose the arrow, in the order of the table: up, down, left, right.
        style->drawPrimitive(arrows[state & 3], &opt, &p.p);
        return TRUE;
    }
    QStyleOptionButton opt;
    opt.rect = QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    opt.state = QStyle::State_Enabled;
    if (state & DFCS_INACTIVE) opt.state = QStyle::State_None;
    if (state & DFCS_PUSHED) opt.state |= QStyle::State_Sunken;
    opt.state |= (state & DFCS_CHECKED) ? QStyle::State_On : QStyle::State_Off;
    opt.palette = QApplication::palette();
    QStyle* style = QApplication::style();
    // The low five bits hold the kind of button. Whatever is neither a push button nor a radio
    // button is drawn as a check box.
    if ((state & 0x1F) == DFCS_BUTTONPUSH) style->drawControl(QStyle::CE_PushButtonBevel, &opt, &p.p);
    else if ((state & 0x1F) == DFCS_BUTTONRADIO) style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &opt, &p.p);
    else style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p.p);
    return TRUE;
}

namespace tvx_ui {

// The answer of 96 is not stored, so a call made before the screen is known, or off the GUI
// thread, does not stop a later one from getting the real value. Once stored, the value stays the
// same for the life of the process.
int ScreenDpi()
{
    // Read once the toolkit has a screen; 96 before (and without) one.
    static std::atomic<int> dpi{0};
    if (const int known = dpi.load()) return known;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    QScreen* screen = app && IsGuiThread() ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return 96;
    const int value = std::clamp(static_cast<int>(std::lround(screen->logicalDotsPerInchY())), 48, 480);
    dpi = value;
    return value;
}

// Gives the font by value, and the default font for null or an unknown handle.
QFont QFontOf(HFONT font)
{
    CFont* f = Obj<CFont>(font, EGdi::Font);
    return f ? f->font : StockFont(DEFAULT_GUI_FONT)->font;
}

HFONT DefaultGuiFont() { return GetStockObject(DEFAULT_GUI_FONT); }

// Direct access to the bitmap's image, in memory order: for a bottom-up DIB row 0 is the bottom
// row. The pointer is good until the bitmap is deleted.
QImage* BitmapImage(HGDIOBJ bitmap)
{
    CBitmap* b = Obj<CBitmap>(bitmap, EGdi::Bitmap);
    return b ? &b->image : nullptr;
}

// Unlike BitmapImage, returns an upright picture that shares no memory with the bitmap and so
// outlives it.
QImage BitmapPicture(HGDIOBJ bitmap)
{
    CBitmap* b = Obj<CBitmap>(bitmap, EGdi::Bitmap);
    if (!b) return QImage();
    QImage upright = b->bottomUp ? b->image.mirrored(false, true) : b->image.copy();
    return upright.convertToFormat(QImage::Format_ARGB32);
}

// Alpha is dropped by the conversion. With dibSection set, the result has memory that programs can
// reach through GetObjectW.
HBITMAP BitmapFromImage(const QImage& image, bool dibSection)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (!dibSection) {
        auto* b = new CBitmap;
        b->image = rgb;
        return Add(b);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = rgb.width();
    // Positive, hence a bottom-up DIB, which is why the copy below writes picture row 0 into the
    // last row of memory.
    info.bmiHeader.biHeight = rgb.height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP h = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!h) return nullptr;
    auto* b = static_cast<CBitmap*>(h);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(b->image.scanLine(rgb.height() - 1 - y), rgb.constScanLine(y), static_cast<size_t>(rgb.width()) * 4);
    return h;
}

// Scales the picture smoothly to cx by cy. It goes through the painter, so transparent parts let
// the DC's content show through, which BlitImage would not do.
bool DrawImage(HDC dc, int x, int y, int cx, int cy, const QImage& image)
{
    CDc* d = Dc(dc);
    if (!d) return false;
    CPainter p(*d);
    if (!p.ok) return false;
    p.p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.p.drawImage(QRect(x, y, cx, cy), image);
    return true;
}

// Copies the region out, and leaves out unchanged when the handle is not a region.
bool RegionOf(HRGN region, QRegion& out)
{
    CRegion* r = Obj<CRegion>(region, EGdi::Region);
    if (!r) return false;
    out = r->region;
    return true;
}

bool SetRegion(HRGN region, const QRegion& value)
{
    CRegion* r = Obj<CRegion>(region, EGdi::Region);
    if (!r) return false;
    r->region = value;
    return true;
}

bool IsNonClientDC(HDC dc)
{
    CDc* d = Dc(dc);
    return d && d->nonClient;
}

// Builds on a memory DC and gives it a window, which switches Target to the window's image, makes
// SelectObject refuse bitmaps and GetObjectType report OBJ_DC. The clip is copied, so the caller's
// region may go away. The DC is freed with FreeWindowDC.
HDC MakeWindowDC(CUiWnd& w, const QRegion* clip, bool nonClient)
{
    HDC h = CreateCompatibleDC(nullptr);
    CDc* d = static_cast<CDc*>(h);
    d->window = w.hwnd;
    d->nonClient = nonClient;
    if (clip) {
        d->hasPaintClip = true;
        d->paintClip = *clip;
    }
    if (w.font) d->s.font = w.font;
    return h;
}

void FreeWindowDC(HDC dc) { DeleteDC(dc); }

} // namespace tvx_ui

// Shapes, focus rectangles, device-to-logical points and DIB rows.

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height)
{
    CDc* d = Dc(dc);
    if (!d) return FALSE;
    CPainter p(*d);
    if (!p.ok) return FALSE;
    // Ready for both steps: the painter fills with the brush and outlines with the pen, and leaves
    // out whichever of them is null.
    UsePenAndBrush(*d, p.p);
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    // The caller gives the full width and height of the corner ellipse while Qt takes radii, hence
    // the halves; a width of 10 is a radius of 5.
    p.p.drawRoundedRect(QRectF(left, top, right - left - 1, bottom - top - 1), std::abs(width) / 2.0,
                        std::abs(height) / 2.0);
    return TRUE;
}

BOOL Polygon(HDC dc, const POINT* points, int count)
{
    CDc* d = Dc(dc);
    if (!d || !points || count < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CPainter p(*d);
    if (!p.ok) return FALSE;
    UsePenAndBrush(*d, p.p);
    QPolygon poly;
    // Points stay in logical units, as the painter adds the origin. The closing edge from last to
    // first point is drawn by drawPolygon.
    for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
    p.p.drawPolygon(poly, Qt::OddEvenFill);
    return TRUE;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect)
{
    CDc* d = Dc(dc);
    if (!d || !rect) return FALSE;
    CPixels px(*d);
    if (!px.Ok()) return FALSE;
    const QRect r = Logical(*d, rect->left, rect->top, rect->right, rect->bottom);
    if (r.isEmpty()) return TRUE;
    // Every other pixel of the outline inverted: drawn twice, it is gone.
    auto flip = [&](int x, int y) {
        // The pattern follows device coordinates, not the rectangle's corner. A second call
        // restores the screen only with the same rectangle and origin.
        if (((x + y) & 1) == 0 && px.In(x, y)) px.Set(x, y, ~px.Get(x, y) & 0xFFFFFF);
    };
    for (int x = r.left(); x <= r.right(); ++x) {
        flip(x, r.top());
        // In a rectangle one pixel high, top and bottom are the same row; inverting it twice would
        // leave nothing visible. The same goes for the sides below, which also skip the corners
        // done here.
        if (r.bottom() != r.top()) flip(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        flip(r.left(), y);
        if (r.right() != r.left()) flip(r.right(), y);
    }
    return TRUE;
}

// The reverse of the shift applied when drawing: with origin (10, 0), device point (15, 4) becomes
// (5, 4). The points are changed in place.
BOOL DPtoLP(HDC dc, POINT* points, int count)
{
    CDc* d = Dc(dc);
    if (!d || (!points && count > 0)) return FALSE;
    for (int i = 0; i < count; ++i) {
        points[i].x -= d->s.org.x;
        points[i].y -= d->s.org.y;
    }
    return TRUE;
}

// Draws part of a packed pixel array into the DC, scaled and possibly mirrored. It returns the
// number of source rows, or 0 if nothing was drawn.
int StretchDIBits(HDC dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT, DWORD rop)
{
    CDc* d = Dc(dc);
    if (!d || !bits || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const long long w = h.biWidth, rows = std::llabs(static_cast<long long>(h.biHeight));
    if ((h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB || w <= 0 || rows <= 0 ||
        w * rows > (1LL << 28) || srcWidth <= 0 || srcHeight <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const qsizetype stride = static_cast<qsizetype>((w * h.biBitCount + 31) / 32 * 4);
    // Wraps the caller's memory without copying; the const pointer makes Qt treat it as read-only.
    // The caller must supply all rows the header declares, each padded to 4 bytes.
    QImage dib(static_cast<const uchar*>(bits), static_cast<int>(w), static_cast<int>(rows), stride,
               h.biBitCount == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    if (h.biHeight > 0) dib = dib.mirrored(false, true);   // bottom-up rows: the source y counts from the bottom
    // For 100 bottom-up rows with srcY = 10 and srcHeight = 20, the part starts at row 100 - 10 -
    // 20 = 70 of the upright picture.
    const int top = h.biHeight > 0 ? static_cast<int>(rows) - srcY - srcHeight : srcY;
    // Where the requested part reaches beyond the DIB, copy fills in zero pixels, so the size is
    // always the one asked for.
    QImage source = dib.copy(srcX, top, srcWidth, srcHeight).convertToFormat(QImage::Format_RGB32);
    if (width == 0 || height == 0) return 0;
    if (width < 0 || height < 0) {
        // A negative size mirrors the picture and extends it left or up from the point: x = 60
        // with width -50 becomes x = 10 with width 50. Mirroring comes first, while the signs are
        // still there.
        source = source.mirrored(width < 0, height < 0);
        if (width < 0) x += width, width = -width;
        if (height < 0) y += height, height = -height;
    }
    if (source.size() != QSize(width, height))
        source = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return BlitImage(*d, x, y, &source, rop, false, 0) ? srcHeight : 0;
}
