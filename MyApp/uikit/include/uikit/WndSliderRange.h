// The two-thumb slider of a task's schedule page: a range (start, end) of
// a scale of plain numbers, minutes shown as clock times or OLE dates, a
// brace over the range carrying both values and an optional caption.
// Page clicks obey the limits and the minimum distance as drags do.
// Changes are posted to the control itself as WM_COMMAND 0 (nothing
// receives it); the page reads the result with GetRange.
#pragma once

#include <string>

#include "platform/afxwin.h"

inline constexpr const char16_t* kSliderRangeClass = u"__VYK_WND_SLIDER_RANGE_CLASS_";

struct tagSLIDER_RANGE {
    int flags;
    double minimum;
    double maximum;
    double step;         // least distance of the thumbs; arrow and page step
    double startLimit;   // 0x400
    double endLimit;     // 0x800 (no caller sets it; not read)
    double maxWidth;     // 0x1000
    int majorTicks;
    int minorTicks;
    double start;
    double end;
};

enum : int {
    SRF_TICKS = 0x1,
    SRF_MINOR_TICKS = 0x2,
    SRF_LABELS = 0x4,
    SRF_MINOR_LABELS = 0x8,
    SRF_INDENT_START = 0x10,
    SRF_INDENT_END = 0x20,
    SRF_OLE_DATE = 0x40,
    SRF_MINUTES = 0x80,
    SRF_TWO_DIGITS = 0x100,
    SRF_INTEGER = 0x200,
    SRF_START_LIMIT = 0x400,
    SRF_END_LIMIT = 0x800,
    SRF_MAX_WIDTH = 0x1000,
};

class CWndSliderRange : public CWnd {
public:
    enum Thumb { kStart = 0, kEnd = 1 };

    CWndSliderRange();
    ~CWndSliderRange() override;

    BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
    // Only horizontal sliders are drawn; horizontal is kept for the callers.
    BOOL Create(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id, BOOL horizontal, UINT bitmapId);
    // A placeholder of a dialog template becomes the slider.
    BOOL AttachWindow(HWND hwnd, UINT bitmapId);
    bool LoadThumbBitmap(BOOL horizontal, UINT id);

    BOOL SetScale(tagSLIDER_RANGE range);
    BOOL GetRange(double* start, double* end) const;
    bool SetCaption(LPCWSTR text);
    const tagSLIDER_RANGE& Scale() const { return m_range; }

    // Moves a thumb as a drag does; false when nothing changed.
    bool MoveThumb(int thumb, double value, bool notify);
    int ValueToPos(double v) const;
    double PosToValue(int x) const;
    const RECT& TrackRect() const { return m_track; }
    int ThumbWidth() const { return m_thumbSize.cx; }
    int FocusThumb() const { return m_focusThumb; }
    // A value's label: the short form (thumbs, minor ticks) or the full one.
    std::u16string FormatValue(double v, bool shortForm) const;

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    enum Drag { kNone, kDragStart, kDragEnd, kPage };
    void CreateFonts();
    void RecalcLayout();
    void HandleMouse(UINT message, POINT pt);
    void Redraw();
    void DrawSlider(HDC dc);
    void DrawRangeBrace(HDC dc, int pS, int pE);
    void DrawTicks(HDC dc);
    SIZE DrawValueText(HDC dc, int x, int y, double v, bool shortForm, bool draw);

    tagSLIDER_RANGE m_range;
    bool m_horizontal = true;
    HBITMAP m_thumbs = nullptr;
    SIZE m_thumbSize{16, 20};   // as drawn: the picture's at the window's DPI
    SIZE m_frameSize{16, 20};   // one picture of the strip
    HFONT m_valueFont = nullptr;
    HFONT m_scaleFont = nullptr;
    int m_valueLine = 16;
    int m_scaleLine = 11;
    std::u16string m_caption;
    bool m_hasFocus = false;
    int m_focusThumb = kStart;
    Drag m_drag = kNone;
    RECT m_client{0, 0, 0, 0};
    RECT m_captionRect{0, 0, 0, 0};
    RECT m_track{0, 0, 0, 0};
    RECT m_scale{0, 0, 0, 0};
};
