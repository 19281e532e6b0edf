// The part of GDI+ the desktop program draws its pictures with: 32-bit
// ARGB bitmaps (made empty, from a GDI bitmap, or decoded from a stream or
// file: PNG, BMP), graphics over a DC or a bitmap, drawing a part of an
// image stretched into a rectangle (unit pixel) with an optional colour
// key and colour matrix, and saving as PNG. Works on the GUI thread and on
// others; a failed call leaves its Status in GetLastStatus.
#pragma once

#include <cstdint>

#include "platform/istream.h"
#include "platform/wingdi.h"

using CLSID = GUID;

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    FileNotFound = 10,
    UnknownImageFormat = 13,
};

constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2 };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0, ColorMatrixFlagsSkipGrays = 1, ColorMatrixFlagsAltGray = 2 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };

struct GdiplusStartupInput {
    UINT GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
// Nothing to start here; the token pairs the calls.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

class Color {
public:
    Color() = default;
    Color(BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(a, r, g, b)) {}
    explicit Color(ARGB argb) : m_argb(argb) {}
    ARGB GetValue() const { return m_argb; }
    BYTE GetA() const { return static_cast<BYTE>(m_argb >> 24); }
    BYTE GetR() const { return static_cast<BYTE>(m_argb >> 16); }
    BYTE GetG() const { return static_cast<BYTE>(m_argb >> 8); }
    BYTE GetB() const { return static_cast<BYTE>(m_argb); }
    void SetFromCOLORREF(COLORREF c) { m_argb = MakeARGB(255, GetRValue(c), GetGValue(c), GetBValue(c)); }
    COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b)
    {
        return (ARGB{a} << 24) | (ARGB{r} << 16) | (ARGB{g} << 8) | ARGB{b};
    }

private:
    ARGB m_argb = 0xFF000000;
};

struct Rect {
    Rect() = default;
    Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
    INT X = 0;
    INT Y = 0;
    INT Width = 0;
    INT Height = 0;
};

// A row vector (r, g, b, a, 1), each 0 ... 1, times m gives the new colour.
struct ColorMatrix {
    REAL m[5][5];
};

class ImageAttributes {
public:
    // Pixels whose red, green and blue each lie between low's and high's
    // (alpha not looked at) become transparent.
    Status SetColorKey(const Color& low, const Color& high, ColorAdjustType type = ColorAdjustTypeDefault);
    Status ClearColorKey(ColorAdjustType type = ColorAdjustTypeDefault);
    Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                          ColorAdjustType type = ColorAdjustTypeDefault);
    Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);

private:
    friend class Graphics;
    bool m_hasKey = false;
    ARGB m_low = 0, m_high = 0;
    bool m_hasMatrix = false;
    ColorMatrix m_matrix{};
};

struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    const WCHAR* CodecName;
    const WCHAR* DllName;
    const WCHAR* FormatDescription;
    const WCHAR* FilenameExtension;
    const WCHAR* MimeType;
    DWORD Flags;
    DWORD Version;
    DWORD SigCount;
    DWORD SigSize;
    const BYTE* SigPattern;
    const BYTE* SigMask;
};
// The encoders: "image/png" and "image/bmp". size is the bytes
// GetImageEncoders needs for the table.
Status GetImageEncodersSize(UINT* count, UINT* size);
Status GetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);

struct CImageData;   // the pixels, inside the layer

class Image {
public:
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    UINT GetWidth();
    UINT GetHeight();
    PixelFormat GetPixelFormat();
    Status GetLastStatus() const { return m_status; }
    // encoder: the Clsid of one of GetImageEncoders' entries.
    Status Save(const WCHAR* filename, const CLSID* encoder, const void* parameters = nullptr);
    Status Save(IStream* stream, const CLSID* encoder, const void* parameters = nullptr);

protected:
    Image();
    friend class Graphics;
    CImageData* m_data;
    Status m_status = Ok;
};

class Bitmap : public Image {
public:
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    // A copy of a GDI bitmap's pixels (opaque); the palette is not used.
    Bitmap(HBITMAP bitmap, HPALETTE palette);
    // Decoded from the whole stream or file; UnknownImageFormat when it is
    // no picture the layer reads, FileNotFound for a missing file.
    explicit Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
    explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    static Bitmap* FromHBITMAP(HBITMAP bitmap, HPALETTE palette) { return new Bitmap(bitmap, palette); }
    static Bitmap* FromStream(IStream* stream, BOOL icm = FALSE) { return new Bitmap(stream, icm); }
    static Bitmap* FromFile(const WCHAR* filename, BOOL icm = FALSE) { return new Bitmap(filename, icm); }
    Status GetPixel(INT x, INT y, Color* color);
    Status SetPixel(INT x, INT y, const Color& color);
    // A GDI bitmap of the picture over background.
    Status GetHBITMAP(const Color& background, HBITMAP* out);
};

class Graphics {
public:
    explicit Graphics(HDC dc);
    explicit Graphics(Image* image);
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    static Graphics* FromHDC(HDC dc) { return new Graphics(dc); }
    static Graphics* FromImage(Image* image) { return new Graphics(image); }
    Status DrawImage(Image* image, INT x, INT y);
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
    // The source rectangle of image, stretched into dest, with the key and
    // matrix of attributes (null: none). Only UnitPixel is taken.
    Status DrawImage(Image* image, const Rect& dest, INT srcX, INT srcY, INT srcWidth, INT srcHeight, Unit unit,
                     const ImageAttributes* attributes = nullptr);
    Status Clear(const Color& color);
    void Flush() {}
    Status GetLastStatus() const { return m_status; }

private:
    HDC m_dc = nullptr;
    Image* m_image = nullptr;
    Status m_status = Ok;
};

} // namespace Gdiplus
