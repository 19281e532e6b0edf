// The GDI+ subset over the toolkit's images: every bitmap is a
// non-premultiplied 32-bit ARGB image; the toolkit's readers decode, its
// writers encode.
#include "platform/gdiplus.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <vector>

#include "UiWindow.h"
#include "platform/errors.h"

namespace Gdiplus {

// The pixels that Image, Bitmap and Graphics share: Image's constructor allocates one and its
// destructor deletes it. The image stays null until a Bitmap constructor fills it, and Save,
// GetHBITMAP and the drawing code refuse a null one. SetPixel, Adjusted and Clear handle raw ARGB
// words, so whatever fills it must leave it in Format_ARGB32.
struct CImageData {
    QImage image;   // Format_ARGB32
    // Only what GetPixelFormat reports, not how the pixels are stored: a picture decoded without
    // alpha is labelled 32bppRGB while its image is still ARGB32.
    PixelFormat format = PixelFormat32bppARGB;
};

namespace {

// Streams and files larger than this are no picture the program has.
constexpr ULONG kMaxEncodedBytes = 64u << 20;

// FormatOf matches these ids and GetImageEncoders hands them out, so an id taken from that list is
// one Save accepts.
constexpr CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr CLSID kBmpEncoder = {0x557CF400, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kPngFormat = {0xB96B3CAF, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kBmpFormat = {0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// Turns an encoder id into the format name QImage::save expects. Null for a missing or unknown id,
// which both Save overloads answer with InvalidParameter before they touch their output.
const char* FormatOf(const CLSID* encoder)
{
    if (!encoder) return nullptr;
    if (IsEqualGUID(*encoder, kPngEncoder)) return "PNG";
    if (IsEqualGUID(*encoder, kBmpEncoder)) return "BMP";
    return nullptr;
}

// Reads until a successful Read delivers zero bytes, which is taken as the end. On false, out
// still holds the chunks read before the failure.
bool ReadAll(IStream* stream, QByteArray& out)
{
    char chunk[65536];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(chunk, sizeof chunk, &got))) return false;
        if (got == 0) return true;
        // Tested before the append, so out never grows past the limit: exactly 64 MiB pass, one
        // byte more fails.
        if (static_cast<ULONG>(out.size()) + got > kMaxEncodedBytes) return false;
        out.append(chunk, static_cast<qsizetype>(got));
    }
}

// The image with the attributes applied, in the source rectangle: first
// the colour key on the source colours, then the colour matrix.
QImage Adjusted(const QImage& source, const QRect& part, const ImageAttributes* a, bool hasKey, ARGB low, ARGB high,
                bool hasMatrix, const ColorMatrix& m)
{
    // The copy makes the edits below invisible to the source and moves the part's corner to 0,0.
    QImage img = source.copy(part).convertToFormat(QImage::Format_ARGB32);
    if (!a || (!hasKey && !hasMatrix)) return img;
    // The key's bounds are split by channel and its alpha is ignored.
    const int lr = (low >> 16) & 0xFF, lg = (low >> 8) & 0xFF, lb = low & 0xFF;
    const int hr = (high >> 16) & 0xFF, hg = (high >> 8) & 0xFF, hb = high & 0xFF;
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            QRgb& p = row[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            // All three channels must lie within their inclusive bounds: a key from (250,0,250) to
            // (255,5,255) hits (252,3,255) but not (252,6,255).
            if (hasKey && r >= lr && r <= hr && g >= lg && g <= hg && b >= lb && b <= hb) {
                // Alpha becomes 0 and the matrix is skipped; otherwise a matrix that adds to alpha
                // would make a keyed pixel visible again.
                p = qRgba(r, g, b, 0);
                continue;
            }
            if (!hasMatrix) continue;
            // The pixel is a row vector times the 5x5 matrix; the constant 1 at the end makes the
            // matrix's last row an added offset.
            const float in[5] = {r / 255.0f, g / 255.0f, b / 255.0f, qAlpha(p) / 255.0f, 1.0f};
            int out[4];
            for (int c = 0; c < 4; ++c) {
                float v = 0;
                for (int k = 0; k < 5; ++k) v += in[k] * m.m[k][c];
                // Red 100 with m[0][0] = 0.5 and m[4][0] = 0.2 gives 0.196 + 0.2 = 0.396, stored
                // as 101. Without the clamp a sum above 1 would wrap in qRgba, which keeps eight
                // bits of each channel.
                out[c] = static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
            }
            p = qRgba(out[0], out[1], out[2], out[3]);
        }
    }
    return img;
}

} // namespace

// Nothing has to be started, so the input is ignored and the token is a mere nonzero mark that
// GdiplusShutdown does not look at.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput*, void*)
{
    if (!token) return InvalidParameter;
    *token = 1;
    return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

// Stores the bounds for the next DrawImage that gets these attributes. The adjust type is ignored,
// so the key applies whatever type was named.
Status ImageAttributes::SetColorKey(const Color& low, const Color& high, ColorAdjustType)
{
    m_hasKey = true;
    m_low = low.GetValue();
    m_high = high.GetValue();
    return Ok;
}

// The old bounds stay in m_low and m_high; Adjusted compares with them only while the flag is set.
Status ImageAttributes::ClearColorKey(ColorAdjustType)
{
    m_hasKey = false;
    return Ok;
}

// Keeps a copy, so the caller's matrix may go away after the call. A null matrix is refused and
// leaves an earlier one in force.
Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags, ColorAdjustType)
{
    if (!matrix) return InvalidParameter;
    m_hasMatrix = true;
    m_matrix = *matrix;
    return Ok;
}

Status ImageAttributes::ClearColorMatrix(ColorAdjustType)
{
    m_hasMatrix = false;
    return Ok;
}

// Gives the buffer size to allocate before GetImageEncoders. The count of 2 has to match the
// entries filled there.
Status GetImageEncodersSize(UINT* count, UINT* size)
{
    if (!count || !size) return InvalidParameter;
    *count = 2;
    *size = 2 * sizeof(ImageCodecInfo);
    return Ok;
}

// Checks both count and size before writing, so a refused call leaves the buffer untouched. The
// strings are literals: they stay valid for good and are not the caller's to free.
Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders)
{
    if (!encoders || count < 2 || size < 2 * sizeof(ImageCodecInfo)) return InvalidParameter;
    encoders[0] = ImageCodecInfo{kPngEncoder, kPngFormat, u"PNG Codec", nullptr, u"PNG", u"*.PNG", u"image/png",
                                 0, 1, 0, 0, nullptr, nullptr};
    encoders[1] = ImageCodecInfo{kBmpEncoder, kBmpFormat, u"BMP Codec", nullptr, u"BMP", u"*.BMP;*.DIB;*.RLE",
                                 u"image/bmp", 0, 1, 0, 0, nullptr, nullptr};
    return Ok;
}

Image::Image() : m_data(new CImageData) {}

Image::~Image() { delete m_data; }

// Zero for an image that failed to load, which makes the DrawImage overloads pass an empty source
// rectangle that the last one refuses.
UINT Image::GetWidth() { return static_cast<UINT>(m_data->image.width()); }

UINT Image::GetHeight() { return static_cast<UINT>(m_data->image.height()); }

PixelFormat Image::GetPixelFormat() { return m_data->format; }

Status Image::Save(const WCHAR* filename, const CLSID* encoder, const void*)
{
    const char* format = FormatOf(encoder);
    if (!filename || !format || m_data->image.isNull()) return m_status = InvalidParameter;
    // Written whole under another name first, so a failure leaves any file
    // that was there as it was.
    QSaveFile file(tvx_ui::ToQ(filename));
    // The order matters: commit() puts the new file in place only after the encoder has succeeded.
    // If save fails, the QSaveFile is destroyed uncommitted and its temporary file is dropped.
    if (!file.open(QIODevice::WriteOnly) || !m_data->image.save(&file, format) || !file.commit())
        return m_status = Win32Error;
    return m_status = Ok;
}

// Encodes into memory first, so a failing encoder (GenericError) has written nothing to the
// stream; Win32Error means the stream itself failed.
Status Image::Save(IStream* stream, const CLSID* encoder, const void*)
{
    const char* format = FormatOf(encoder);
    if (!stream || !format || m_data->image.isNull()) return m_status = InvalidParameter;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!m_data->image.save(&buffer, format)) return m_status = GenericError;
    ULONG written = 0;
    // A write that reports success but took fewer bytes is a failure too, as the stream would hold
    // a cut-off picture.
    if (FAILED(stream->Write(bytes.constData(), static_cast<ULONG>(bytes.size()), &written)) ||
        written != static_cast<ULONG>(bytes.size()))
        return m_status = Win32Error;
    return m_status = Ok;
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format)
{
    // Each side may be 1 to 32768 pixels; anything else leaves the image null.
    if (width <= 0 || height <= 0 || width > 0x8000 || height > 0x8000) {
        m_status = InvalidParameter;
        return;
    }
    // QImage reports a failed allocation by being null, and it does not clear its memory, so both
    // the test and the fill are needed.
    m_data->image = QImage(width, height, QImage::Format_ARGB32);
    if (m_data->image.isNull()) {
        m_status = OutOfMemory;
        return;
    }
    m_data->image.fill(0);   // transparent black, as GDI+ starts a bitmap
    m_data->format = format;
}

Bitmap::Bitmap(HBITMAP bitmap, HPALETTE)
{
    QImage* source = tvx_ui::BitmapImage(bitmap);
    if (!source) {
        m_status = InvalidParameter;
        return;
    }
    // The step through RGB32 drops any alpha of the source, so every pixel of this copy is opaque.
    m_data->image = source->convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
    m_data->format = PixelFormat32bppRGB;
}

// The toolkit recognises the format from the bytes, not from a file name. On failure d is left as
// it was, so the bitmap's image stays null.
static Status Decode(const QByteArray& bytes, CImageData& d)
{
    QImage img;
    if (!img.loadFromData(bytes)) return UnknownImageFormat;
    // Asked before the conversion, because an ARGB32 image always has an alpha channel.
    d.format = img.hasAlphaChannel() ? PixelFormat32bppARGB : PixelFormat32bppRGB;
    d.image = img.convertToFormat(QImage::Format_ARGB32);
    return Ok;
}

Bitmap::Bitmap(IStream* stream, BOOL)
{
    QByteArray bytes;
    if (!stream || !ReadAll(stream, bytes)) {
        // A missing stream is the caller's error; a failed or oversized read counts as an
        // unreadable picture.
        m_status = stream ? UnknownImageFormat : InvalidParameter;
        return;
    }
    m_status = Decode(bytes, *m_data);
}

Bitmap::Bitmap(const WCHAR* filename, BOOL)
{
    QFile file(filename ? tvx_ui::ToQ(filename) : QString());
    if (!filename || !file.open(QIODevice::ReadOnly)) {
        m_status = filename ? FileNotFound : InvalidParameter;
        return;
    }
    // Tested before readAll, so an oversized file is never loaded into memory.
    if (file.size() > kMaxEncodedBytes) {
        m_status = UnknownImageFormat;
        return;
    }
    m_status = Decode(file.readAll(), *m_data);
}

Status Bitmap::GetPixel(INT x, INT y, Color* color)
{
    // valid() is false for a null image as well, so a bitmap that failed to load is refused here
    // too.
    if (!color || !m_data->image.valid(x, y)) return m_status = InvalidParameter;
    *color = Color(static_cast<ARGB>(m_data->image.pixel(x, y)));
    return m_status = Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color)
{
    if (!m_data->image.valid(x, y)) return m_status = InvalidParameter;
    m_data->image.setPixel(x, y, static_cast<QRgb>(color.GetValue()));
    return m_status = Ok;
}

// Flattens the bitmap onto an opaque background, whose own alpha is ignored. Opaque pixels replace
// it and transparent ones show it: alpha 128 red on white comes out near (255,127,127).
Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out)
{
    if (!out || m_data->image.isNull()) return m_status = InvalidParameter;
    QImage flat(m_data->image.size(), QImage::Format_RGB32);
    flat.fill(QColor(background.GetR(), background.GetG(), background.GetB()));
    // The temporary painter ends with this statement, so flat is no longer being painted on when
    // it is handed over.
    QPainter(&flat).drawImage(0, 0, m_data->image);
    *out = tvx_ui::BitmapFromImage(flat, true);
    return m_status = *out ? Ok : OutOfMemory;
}

Graphics::Graphics(HDC dc) : m_dc(dc)
{
    if (!dc) m_status = InvalidParameter;
}

// Draws go straight into this image's pixels, so it has to outlive the Graphics.
Graphics::Graphics(Image* image) : m_image(image)
{
    if (!image || image->m_data->image.isNull()) m_status = InvalidParameter;
}

Graphics::~Graphics() = default;

// Draws at natural size: source and destination have the same width and height, so nothing is
// scaled.
Status Graphics::DrawImage(Image* image, INT x, INT y)
{
    if (!image) return m_status = InvalidParameter;
    const INT w = static_cast<INT>(image->GetWidth()), h = static_cast<INT>(image->GetHeight());
    return DrawImage(image, Rect(x, y, w, h), 0, 0, w, h, UnitPixel, nullptr);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height)
{
    if (!image) return m_status = InvalidParameter;
    return DrawImage(image, Rect(x, y, width, height), 0, 0, static_cast<INT>(image->GetWidth()),
                     static_cast<INT>(image->GetHeight()), UnitPixel, nullptr);
}

// The other overloads end here. The source rectangle is clipped to the image, the attributes are
// applied to that part, and the result goes to the image or the device context. Nothing to draw
// counts as Ok.
Status Graphics::DrawImage(Image* image, const Rect& dest, INT srcX, INT srcY, INT srcWidth, INT srcHeight, Unit unit,
                           const ImageAttributes* a)
{
    if (!image || image->m_data->image.isNull() || unit != UnitPixel || srcWidth <= 0 || srcHeight <= 0)
        return m_status = InvalidParameter;
    if (dest.Width == 0 || dest.Height == 0) return m_status = Ok;
    const QRect part = QRect(srcX, srcY, srcWidth, srcHeight) & image->m_data->image.rect();
    if (part.isEmpty()) return m_status = Ok;
    const QImage pixels = Adjusted(image->m_data->image, part, a, a && a->m_hasKey, a ? a->m_low : 0,
                                   a ? a->m_high : 0, a && a->m_hasMatrix, a ? a->m_matrix : ColorMatrix{});
    // A source rectangle partly outside the image keeps its scale.
    const double sx = static_cast<double>(dest.Width) / srcWidth, sy = static_cast<double>(dest.Height) / srcHeight;
    // Clipping moves the target along with the source: srcX -10, srcWidth 20, dest.X 50 and
    // dest.Width 40 give a scale of 2, so the 10 columns inside the image land at 70 with width
    // 20.
    const QRect target(dest.X + static_cast<int>(std::lround((part.x() - srcX) * sx)),
                       dest.Y + static_cast<int>(std::lround((part.y() - srcY) * sy)),
                       static_cast<int>(std::lround(part.width() * sx)), static_cast<int>(std::lround(part.height() * sy)));
    if (m_image) {
        QPainter p(&m_image->m_data->image);
        // Smoothing only when the size changes, so an unscaled draw keeps its pixels sharp.
        p.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != part.size());
        p.drawImage(target, pixels);
        return m_status = Ok;
    }
    if (!tvx_ui::DrawImage(m_dc, target.x(), target.y(), target.width(), target.height(), pixels))
        return m_status = InvalidParameter;
    return m_status = Ok;
}

Status Graphics::Clear(const Color& color)
{
    if (m_image) {
        // Replaces every pixel, alpha included, rather than blending over what was there.
        m_image->m_data->image.fill(static_cast<QRgb>(color.GetValue()));
        return m_status = Ok;
    }
    HBRUSH brush = CreateSolidBrush(color.ToCOLORREF());
    // The size of the device context is not known here, so a rectangle of 32768 by 32768 around
    // the origin is filled and clipping cuts it. The colour's alpha is lost in the COLORREF.
    RECT all{-0x4000, -0x4000, 0x4000, 0x4000};
    FillRect(m_dc, &all, brush);
    DeleteObject(brush);
    return m_status = Ok;
}

} // namespace Gdiplus
