// Device contexts of the desktop program: drawing into bitmaps and window
// client areas with the pixel rules of the Windows drawing functions
// (rectangles leave out their right and bottom edge, a line leaves out its
// last point, 32-bit DIB sections hold B, G, R, X bytes, bottom-up unless
// the height is negative). Any thread may draw into its own memory DCs;
// window DCs belong to the GUI thread.
#pragma once

#include "platform/charsets.h"
#include "platform/wintypes.h"

using HDC = void*;
using HGDIOBJ = void*;
using HPEN = void*;
using HFONT = void*;
using HBITMAP = void*;
using HPALETTE = void*;
using HRGN = void*;
using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

int MulDiv(int number, int numerator, int denominator);

// Objects.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
constexpr int DC_BRUSH = 18;
constexpr int DC_PEN = 19;

constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
// lfPitchAndFamily: a fixed pitch asked for a proportional face gives the
// fixed-pitch face of the same family of fonts.
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
    LONG lfHeight;       // < 0: character height in pixels; > 0: cell height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;   // > 0: bottom-up rows; < 0: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

// Pens, brushes and fonts are values; a bitmap is selected into at most
// one memory DC. Deleting a stock object or an object that is selected
// does nothing and returns FALSE for the latter.
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// The face names of Windows' dialog fonts map to the fonts fontconfig
// offers for them (DejaVu Sans for the sans-serif ones).
HFONT CreateFontIndirectW(const LOGFONTW* font);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
HGDIOBJ GetStockObject(int index);
BOOL DeleteObject(HGDIOBJ object);
// GR_GDIOBJECTS: the pens, brushes, fonts, bitmaps, regions and DCs of the
// process that are not stock objects.
constexpr DWORD GR_GDIOBJECTS = 0;
DWORD GetGuiResources(HANDLE process, DWORD flags);
// BITMAP for a bitmap, LOGFONTW for a font; the bytes copied, 0 on failure.
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// 1 bit per pixel (monochrome: blits to it turn the source DC's background
// colour white and the rest black; blits from it to colour turn white into
// the target's background colour and black into its text colour) or 32;
// bits null (black) or rows of whole 16-bit words (1 bit) or 32-bit pixels.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// 24- and 32-bit DIB sections; *bits points at the rows as the header
// orders them.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);

// DCs.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
constexpr UINT OBJ_DC = 3;
constexpr UINT OBJ_REGION = 8;
constexpr UINT OBJ_MEMDC = 10;
// The kind of a live object or DC; 0 for a handle that is not (or no
// longer) one.
DWORD GetObjectType(HGDIOBJ handle);
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
COLORREF SetDCBrushColor(HDC dc, COLORREF color);
COLORREF SetDCPenColor(HDC dc, COLORREF color);
constexpr int R2_BLACK = 1;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOP = 11;
constexpr int R2_COPYPEN = 13;
constexpr int R2_WHITE = 16;
int SetROP2(HDC dc, int rop2);
// Kept per DC; every stretch copies the nearest pixels, as COLORONCOLOR.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
int SetStretchBltMode(HDC dc, int mode);
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* old);
BOOL GetViewportOrgEx(HDC dc, POINT* org);
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int BITSPIXEL = 12;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
int GetDeviceCaps(HDC dc, int index);

// Drawing.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y);
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
BOOL LineTo(HDC dc, int x, int y);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT* rect);
// Corner ellipses of width x height.
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
// Filled with the brush (alternate filling), outlined with the pen.
BOOL Polygon(HDC dc, const POINT* points, int count);
// The dotted focus outline, drawn by inverting: a second call removes it.
BOOL DrawFocusRect(HDC dc, const RECT* rect);
// Device points to logical ones (the viewport origin taken off).
BOOL DPtoLP(HDC dc, POINT* points, int count);

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
// The raster operations above; others fail with ERROR_NOT_SUPPORTED.
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop);
// Rows of a 24- or 32-bit BI_RGB DIB (srcY counts from the bottom row of a
// bottom-up one), scaled to the destination; the rows copied, 0 on failure.
int StretchDIBits(HDC dc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
// Copies every source pixel except those of the colour key.
BOOL TransparentBlt(HDC dc, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent);

struct TRIVERTEX {
    LONG x;
    LONG y;
    WORD Red;   // 16-bit channels: 0xFF00 is full
    WORD Green;
    WORD Blue;
    WORD Alpha;
};
struct GRADIENT_RECT {
    ULONG UpperLeft;
    ULONG LowerRight;
};
struct GRADIENT_TRIANGLE {
    ULONG Vertex1;
    ULONG Vertex2;
    ULONG Vertex3;
};
constexpr ULONG GRADIENT_FILL_RECT_H = 0;
constexpr ULONG GRADIENT_FILL_RECT_V = 1;
constexpr ULONG GRADIENT_FILL_TRIANGLE = 2;
// Rectangles: column (H) or row (V) i of n takes the colour at i / (n - 1)
// between the two vertices. Triangles (GRADIENT_TRIANGLE meshes): each
// pixel whose centre lies inside mixes the vertex colours by its
// barycentric weights. Alpha is not used.
BOOL GradientFill(HDC dc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount,
                  ULONG mode);

// Text.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
// The extent of each start of the text (dx[i]: characters 0..i) and in
// *fit how many characters fit within maxExtent (fit and dx may be null).
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* dx, SIZE* size);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_EXPANDTABS = 0x0040;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_HIDEPREFIX = 0x00100000;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;
constexpr UINT DT_PATH_ELLIPSIS = 0x00004000;   // keeps the last part after "/" or "\\"
constexpr UINT DT_WORD_ELLIPSIS = 0x00040000;
constexpr UINT DT_NOFULLWIDTHCHARBREAK = 0x00080000;   // East Asian text is broken at words only
// With an ellipsis flag: the text drawn goes back into the buffer, which
// has room for 4 more characters.
constexpr UINT DT_MODIFYSTRING = 0x00010000;
// The height of the text drawn (or measured into *rect with DT_CALCRECT).
// "&x" underlines x and "&&" is one "&" unless DT_NOPREFIX.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);

// Clipping regions (rectangles and their unions).
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
BOOL PtInRegion(HRGN region, int x, int y);
int GetRgnBox(HRGN region, RECT* rect);
// A rectangle with corner ellipses of width x height (right and bottom
// outside it, as for rectangles).
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
// The inside edge of the region, width by height pixels thick.
BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);
// A copy of region (null: none) becomes the clip region, in device units.
int SelectClipRgn(HDC dc, HRGN region);
// 1 with the clip region copied into region (an existing one), 0 when the
// DC has none, -1 on failure.
int GetClipRgn(HDC dc, HRGN region);
// Whether any part of the rectangle may be drawn on (clip and paint area).
BOOL RectVisible(HDC dc, const RECT* rect);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);

// System colours: the toolkit's palette.
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_3DFACE = COLOR_BTNFACE;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DLIGHT = 22;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);

// Frame controls drawn the toolkit's way.
constexpr UINT DFC_BUTTON = 4;
constexpr UINT DFCS_BUTTONCHECK = 0x0000;
constexpr UINT DFCS_BUTTONRADIO = 0x0004;
constexpr UINT DFCS_BUTTONPUSH = 0x0010;
// DFC_SCROLL: a scroll bar's arrow button.
constexpr UINT DFC_SCROLL = 3;
constexpr UINT DFCS_SCROLLUP = 0x0000;
constexpr UINT DFCS_SCROLLDOWN = 0x0001;
constexpr UINT DFCS_SCROLLLEFT = 0x0002;
constexpr UINT DFCS_SCROLLRIGHT = 0x0003;
constexpr UINT DFCS_INACTIVE = 0x0100;
constexpr UINT DFCS_PUSHED = 0x0200;
constexpr UINT DFCS_CHECKED = 0x0400;
BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state);
