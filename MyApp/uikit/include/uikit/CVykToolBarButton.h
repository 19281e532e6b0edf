// Measures and paints one tool button: bound for one use to a button
// record and a look, it decides where the image, text and drop-down arrow
// go, how wide the button is, how separators look and which image cell is
// drawn. The geometry measures text through a replaceable function, so it
// can be checked without fonts.
#pragma once

#include <functional>

#include "platform/wingdi.h"

class CResourceImage;
class CVykToolBarBaseData;
class CVykToolButtonData;

// Draw states of the theme: 1 normal, 2 hot, 3 disabled, 4 pressed or
// checked, 5 disabled and pressed or checked; for DrawImage 6 and -1 mean
// "from the button".
constexpr int VTB_STATE_FROM_BUTTON = 6;

// Cells of the built-in strips.
constexpr int VTB_CELL_OVERFLOW = 1;
constexpr int VTB_CELL_OVERFLOW_VERTICAL = 2;
constexpr int VTB_CELL_ARROW_DOWN = 3;
constexpr int VTB_CELL_ARROW_RIGHT = 4;
constexpr int VTB_CELL_CHECK = 6;

// The built-in strips, 1 (16-pixel cells) and 2 (32-pixel cells): PNG
// resources 1 and 2 of the program module, else bitmaps of those ids,
// loaded on first use and kept for the process. Null when missing.
CResourceImage* GetBuiltInToolStrip(int strip);

// The key colour of bitmap strips (PNG strips have their own alpha);
// every image-loading call of a tool bar replaces it.
extern COLORREF g_toolStripKeyColor;

// The size of text on hdc as the painter measures it.
using VykTextMeasure = SIZE (*)(HDC hdc, LPCWSTR text, int length);
// Paints a bar's background over rect (its whole window); the bar hands
// in its own, the painter and owner-drawn buttons clip it as they need.
using VykDrawBackground = std::function<void(HDC hdc, const RECT* rect)>;

class CVykToolBarButton {
public:
    CVykToolBarButton() = default;
    virtual ~CVykToolBarButton() = default;

    void Bind(CVykToolBarBaseData* look, CVykToolButtonData* button);
    // Null: GetTextExtentPoint32W.
    void SetTextMeasure(VykTextMeasure measure) { m_measure = measure; }
    // What SetHot and SetPressed paint under the button first; none: the
    // button is painted over what is there.
    void SetBackground(VykDrawBackground background) { m_background = std::move(background); }

    // withoutText: the compact size the tool bar falls back to.
    void Measure(HDC hdc, SIZE* size, bool withoutText);
    // Where the parts go inside the button's rectangle.
    void GetPartRects(HDC hdc, RECT* image, RECT* text, RECT* arrow);
    // Of text, or of the button's text when null; (0, 0) without one.
    void GetTextExtent(HDC hdc, SIZE* size, LPCWSTR text);
    // The text; for id 0xFFFF a window's title, kept as the record's text.
    LPCWSTR GetText();
    bool HitArrowPart(POINT pt) const;

    virtual void Draw(HDC hdc);
    void DrawImage(HDC hdc, const RECT* rect, bool builtIn, int index, int state);
    // Both repaint the button at once on its window's DC.
    virtual void SetHot(bool on);
    virtual void SetPressed(bool on);

    // 1 normal, 2 hot, 3 disabled, 4 pressed or checked, 5 both.
    int GetDrawState() const;
    bool HasImageColumn() const;
    bool IsTextShown() const;
    SIZE GetIconSize() const;

    CVykToolBarBaseData* m_look = nullptr;
    CVykToolButtonData* m_button = nullptr;

private:
    void GetMargins(int& l, int& t, int& r, int& b) const;
    SIZE MeasureText(HDC hdc, LPCWSTR text, int length) const;
    void Repaint();

    VykTextMeasure m_measure = nullptr;
    VykDrawBackground m_background;
};
