// Pixel tools of the kit: a 24-bit off-screen DIB with gradients and
// bevels, pictures from the program's resources (PNG or bitmap) drawn
// with a key colour or greyed, transparent blits and small GDI helpers.
#pragma once

#include "desktop/Drawing.h"   // the six-argument DrawTransparentBitmap (a part of a bitmap)
#include "platform/gdiplus.h"
#include "platform/istream.h"
#include "platform/resources.h"
#include "platform/wingdi.h"

// An off-screen 24-bit DIB, rows bottom-up (memory row 0 is the bottom
// image row), B, G, R per pixel, each row 4-byte aligned.
class CDib24 {
public:
    CDib24();
    CDib24(const CDib24&) = delete;
    CDib24& operator=(const CDib24&) = delete;
    virtual ~CDib24();

    // The same size keeps the pixels; a new size leaves them undefined
    // until filled. With hdc its DPI goes into the header, else 72.
    bool Create(int width, int height, HDC hdc = nullptr);
    // The memory DC too, whatever its count.
    void Free();
    BYTE* GetBits() const { return m_bits; }
    int GetWidth() const { return m_header.biWidth; }
    int GetHeight() const { return m_header.biHeight; }
    UINT GetStride() const { return m_stride; }
    const BITMAPINFOHEADER& GetHeader() const { return m_header; }
    HBITMAP GetBitmap() const { return m_bitmap; }
    // CLR_INVALID: none (the default).
    void SetKeyColor(COLORREF key);
    COLORREF GetKeyColor() const;

    // A memory DC with the DIB selected, shared by count; null without a
    // bitmap.
    HDC GetMemDC(HDC hdc);
    void ReleaseMemDC();

    // False without pixels, without a target or with a width or height
    // of 0; with a key colour only what is visible is drawn.
    bool StretchDraw(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc);
    // w or h below 0: the DIB's own.
    bool Draw(HDC hdc, int x, int y, int w = -1, int h = -1);

    // mode 0 vertical (start colour at the bottom), 1 horizontal (start
    // on the left), 2 concentric frames (start at the edge); sine eases.
    bool GradientFill(COLORREF startColor, COLORREF endColor, int mode, bool sine);
    // count frames fading inwards; on near white and near black the
    // shades turn round so the bevel stays visible.
    bool DrawBevel(int count, bool sunken);

private:
    BITMAPINFOHEADER m_header;
    UINT m_stride = 0;
    RGBQUAD m_keyColor;
    int m_dpiX = 72, m_dpiY = 72;
    HBITMAP m_bitmap = nullptr;
    BYTE* m_bits = nullptr;
    HDC m_memDC = nullptr;
    int m_memDCRefs = 0;
    HGDIOBJ m_oldBitmap = nullptr;
};

// A picture from a module's resources: a "PNG" resource (its own alpha,
// no key colour applied) or a bitmap.
class CResourceImage {
public:
    CResourceImage() = default;
    CResourceImage(const CResourceImage&) = delete;
    CResourceImage& operator=(const CResourceImage&) = delete;
    ~CResourceImage() { Free(); }

    // type null or "PNG" (any case): a PNG resource, else the bitmap of
    // that name; RT_BITMAP a bitmap; any other type decoded from its bytes.
    bool Load(HMODULE module, LPCWSTR type, LPCWSTR name);
    void Free();
    bool IsLoaded() const { return m_image != nullptr; }
    bool IsPng() const { return m_isPng != 0; }
    Gdiplus::Bitmap* GetImage() const { return m_image; }
    int GetWidth() const;
    int GetHeight() const;

    // keyColor CLR_INVALID: none. Nothing without an image.
    void Draw(Gdiplus::Graphics* graphics, int xDest, int yDest, int xSrc, int ySrc, int width, int height,
              COLORREF keyColor);
    void DrawStretched(Gdiplus::Graphics* graphics, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc,
                       int wSrc, int hSrc, COLORREF keyColor);
    // Greyed with the weights 0.299 / 0.588 / 0.111.
    void DrawGrayStretched(Gdiplus::Graphics* graphics, int xDest, int yDest, int wDest, int hDest, int xSrc,
                           int ySrc, int wSrc, int hSrc, COLORREF keyColor);

private:
    void DrawWith(Gdiplus::Graphics* graphics, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc,
                  int wSrc, int hSrc, COLORREF keyColor, bool grey);

    Gdiplus::Bitmap* m_image = nullptr;
    IStream* m_stream = nullptr;
    HBITMAP m_hBitmap = nullptr;
    int m_isPng = 0;
};

// A stream over a copy of the resource's bytes (the caller releases it);
// false and null on any failure.
bool LoadResourceStream(HMODULE module, LPCWSTR type, LPCWSTR name, IStream** stream);

// The system's transparent blit, else TransparentBltMasked; 1 when drawn.
BOOL TransparentBltSafe(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                        int wSrc, int hSrc, COLORREF keyColor);
// The blit through masks. Nothing is stretched: wDest and hDest are not
// used, the source's size is drawn.
BOOL TransparentBltMasked(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                          int wSrc, int hSrc, COLORREF keyColor);
// The whole bitmap: keyColor -1 its top-left pixel; stretch fills rect,
// otherwise the top-left part that fits is drawn unscaled at rect's
// top-left corner.
BOOL DrawTransparentBitmap(HDC hdc, const RECT* rect, HBITMAP bitmap, COLORREF keyColor, BOOL stretch);

// Three lines in color1 and three in color2 in the bottom-right corner.
void DrawSizeGrip(HDC hdc, const RECT* rect, COLORREF color1, COLORREF color2);
// Shadows down and right, then the text in color (-1: the DC's).
void DrawShadowText(HDC hdc, LPCWSTR text, int length, const RECT* rect, UINT format, COLORREF color);
void FillRectSolid(HDC hdc, const RECT* rect, COLORREF color);
