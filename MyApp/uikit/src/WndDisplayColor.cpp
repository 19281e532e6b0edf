/*
 * Shows a clickable sample of the program's colours, either as a task list or as a file list, and
 * lets the user edit a scheme through it. The edits go to one static scheme copy shared by every
 * instance, and the live scheme is handed over for change only in ApplyEditedDisplayColors. The
 * build step lays out rows of cells whose colour fields are pointers into that copy, so painting
 * reads the current values and a click writes straight through the same pointers. The font must
 * exist before the rows are built, because line heights and text widths are measured with it.
 * WM_CREATE makes the font, WM_SIZE builds the rows, and Create and AttachWindow do both where
 * those messages have not.
 */
#include "uikit/WndDisplayColor.h"

#include <algorithm>
#include <cstdio>

#include "11-uikit.h"
#include "ResourceIds.h"
#include "foundation/Calendar.h"
#include "foundation/MiscHelpers.h"
#include "platform/commctrl.h"
#include "platform/commdlg.h"
#include "platform/nls.h"
#include "platform/resources.h"
#include "platform/time.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "uikit/CDrawPercentage.h"
#include "uikit/Dib24.h"
#include "uikit/DwmLoader.h"
#include "uikit/HslColor.h"
#include "uikit/KitWindowClass.h"
#include "uikit/VykThemeDef.h"

namespace {

// Bitmap resources that the painters load as image lists: the task strip is cut into images 60
// pixels wide, the file strip into images 16 pixels wide.
constexpr UINT kTaskIcons = 220;
constexpr UINT kFileIcons = 221;
constexpr int kBarValue = 6000;   // the sample bars stand at 60.00 %

// Yields an empty string when the load returns zero or less, so callers can measure and draw the
// result without a check.
std::u16string Load(UINT id)
{
    WCHAR buffer[512];
    const int n = AfxLoadString(id, buffer, 512);
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n)) : std::u16string();
}

// The first %s of a resource text replaced by each argument in turn.
std::u16string FillStrings(std::u16string format, std::initializer_list<std::u16string> args)
{
    for (const auto& a : args) {
        const size_t at = format.find(u"%s");
        if (at == std::u16string::npos) break;
        format.replace(at, 2, a);
    }
    return format;
}

// The first two %d (or %02d) of a resource text replaced by numbers.
std::u16string FillNumbers(const std::u16string& format, int a, int b)
{
    std::u16string out;
    int next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // After two numbers have been placed, any further % is copied like ordinary text.
        if (format[i] == u'%' && next < 2) {
            size_t j = i + 1;
            bool zero = false;
            int width = 0;
            // A leading 0 asks for zero padding and is not part of the width, so %02d gives zero
            // padding with width 2, while plain %d leaves width 0 and adds no padding.
            if (j < format.size() && format[j] == u'0') zero = true, ++j;
            while (j < format.size() && format[j] >= u'0' && format[j] <= u'9') width = width * 10 + (format[j++] - u'0');
            if (j < format.size() && format[j] == u'd') {
                char n[16];
                // The width travels through the * argument, and snprintf cuts the result to the
                // 16-byte buffer if a text asks for a very wide field.
                std::snprintf(n, sizeof n, zero ? "%0*d" : "%*d", width, next == 0 ? a : b);
                for (const char* c = n; *c; ++c) out += static_cast<char16_t>(*c);
                ++next;
                // Leaves i on the d, and the loop's own increment then steps past it.
                i = j;
                continue;
            }
        }
        // Reached by ordinary characters and by a % that did not turn out to be a number field. In
        // the second case only the % is copied, and the characters after it are scanned afresh.
        out += format[i];
    }
    return out;
}

// The local date and time days ago: the short date and the 24-hour time.
std::u16string DateText(double daysAgo)
{
    SYSTEMTIME st{};
    DateToSystemTime(NowOleDate() - daysAgo, &st);
    // Both buffers start zeroed, so a failed format call leaves an empty part and not stray
    // characters.
    WCHAR date[64] = {}, time[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 64);
    GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT | TIME_NOSECONDS | TIME_NOTIMEMARKER, &st, nullptr, time, 64);
    return std::u16string(date) + u" " + time;
}

std::u16string SizeText(ULONGLONG bytes)
{
    WCHAR buffer[64] = {};
    FormatSize(bytes, buffer, 64);
    return buffer;
}

// Measures with whatever font is selected in dc, so the caller must first select the font the text
// will be painted with.
int TextWidth(HDC dc, const std::u16string& s)
{
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return size.cx;
}

// Left and top belong to the rectangle, right and bottom do not, so two cells that share a border
// never both claim a point on it.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Tests for the outer 4 pixels on each side. It does not check that the point lies in the
// rectangle at all, which the caller must know already.
bool OnEdge(const RECT& r, POINT p)
{
    return p.x < r.left + 4 || p.x >= r.right - 4 || p.y < r.top + 4 || p.y >= r.bottom - 4;
}

void Fill(HDC dc, const RECT& r, COLORREF c)
{
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// The colour argument counts only for the shadowed text. Plain DrawTextW uses the text colour of
// the DC, so the caller has to set that beforehand.
void DrawText3D(BOOL shadow, HDC dc, const std::u16string& text, RECT* rect, UINT format, COLORREF color)
{
    if (shadow) DrawShadowText(dc, text.c_str(), static_cast<int>(text.size()), rect, format, color);
    else DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), rect, format);
}

// The local HSL value is only scratch space for the conversion; c itself is passed by value and
// stays as it was.
COLORREF ScaledLightness(COLORREF c, double x)
{
    tagHSLCOLOR hsl{};
    return HslColorScaleLightness(MakeHslColor(hsl, c), x);
}

} // namespace

// The copy is taken from the live scheme on the first call and keeps its address from then on. The
// preview cells rely on this, since they hold pointers to its fields.
tagCOLOR_SCHEME& EditedColorScheme()
{
    static tagCOLOR_SCHEME edited = ColorScheme();
    return edited;
}

bool ApplyEditedDisplayColors() { return ApplyColorScheme(&ColorScheme(), &EditedColorScheme()) != 0; }

COLORREF* SharedCustomColors()
{
    // ChooseColorW requires room for exactly 16 custom colours, and the array has to outlive the
    // dialog call.
    static COLORREF colors[16] = {};
    return colors;
}

CWndDisplayColor::CWndDisplayColor(BOOL taskList) : m_taskList(taskList != FALSE), m_bar(new CDrawPercentage) {}

CWndDisplayColor::~CWndDisplayColor()
{
    // Only the font made by CreatePreviewFont is deleted here; the stock font used in its absence
    // is never stored in m_font.
    if (m_font) DeleteObject(m_font);
}

BOOL CWndDisplayColor::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!RegisterKitWindowClass(kDisplayColorClass)) return FALSE;
    cs.lpszClass = kDisplayColorClass;
    return TRUE;
}

BOOL CWndDisplayColor::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    if (!CreateEx(0, kDisplayColorClass, u"", style, rect, parent ? parent->m_hWnd : nullptr, id)) return FALSE;
    // Rows are already present if WM_SIZE arrived during window creation, after WM_CREATE had made
    // the font. Only otherwise is the set-up done here.
    if (m_rows.empty()) {
        UndoAll();
        CreatePreviewFont();
        BuildPreview(false);
    }
    return TRUE;
}

// An existing window got its WM_CREATE before it was subclassed, so the scheme copy, the font and
// the rows are all prepared here, in that order.
BOOL CWndDisplayColor::AttachWindow(HWND hwnd)
{
    if (!hwnd || !SubclassWindow(hwnd)) return FALSE;
    UndoAll();
    CreatePreviewFont();
    BuildPreview(false);
    return TRUE;
}

void CWndDisplayColor::ResetScheme()
{
    ResetColorScheme(&EditedColorScheme());
    // Colours need no rebuild, because the cells point at the scheme's fields and the next paint
    // reads the new values. The window test allows a call before the window exists.
    if (m_hWnd) Invalidate(FALSE);
}

void CWndDisplayColor::UndoAll()
{
    // Assigns into the existing object and does not replace it, so pointers held by cells built
    // earlier remain valid.
    EditedColorScheme() = ColorScheme();
    if (m_hWnd) Invalidate(FALSE);
}

void CWndDisplayColor::CreatePreviewFont()
{
    const tagCOLOR_SCHEME& s = EditedColorScheme();
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    // Integer scaling to 130 percent that also works for the negative heights GDI uses for
    // character height: -11 becomes -14.
    if (s.bFontLarge) lf.lfHeight = lf.lfHeight * 130 / 100;
    // Zero lets GDI choose a width that fits the changed height; the old width would distort the
    // enlarged font.
    lf.lfWidth = 0;
    if (s.bFontBold) lf.lfWeight = 600;   // FW_SEMIBOLD
    // The new font is made before the old one is deleted, and the bar's copy of the handle is then
    // replaced too. The bar would otherwise go on drawing with a deleted font.
    HFONT font = CreateFontIndirectW(&lf);
    if (m_font) DeleteObject(m_font);
    m_font = font;
    m_bar->m_font = m_font;
}

// With reuse the selected row and cell numbers are kept, which works because a rebuild yields the
// same rows and cells in the same order. Without it the selection is cleared. References to old
// rows or cells are invalid afterwards.
void CWndDisplayColor::BuildPreview(bool reuse)
{
    if (!reuse) m_selRow = m_selCell = -1;
    m_rows.clear();
    if (m_taskList) BuildTaskListPreview();
    else BuildFileListPreview();
}

// A preview line's height: its 96-dpi size at the window's DPI, and at
// least the text of the preview's font with a pixel above and below.
int CWndDisplayColor::LineHeight(int px96) const
{
    // Without a window a memory DC serves for measuring. The two kinds of DC are given back
    // differently, hence the matching test at the end.
    HDC dc = m_hWnd ? ::GetDC(m_hWnd) : CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, m_font ? m_font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    if (m_hWnd) ::ReleaseDC(m_hWnd, dc);
    else DeleteDC(dc);
    return std::max(ScaleToWindow(m_hWnd, px96), static_cast<int>(tm.tmHeight) + 2);
}

void CWndDisplayColor::BuildFileListPreview()
{
    tagCOLOR_SCHEME& s = EditedColorScheme();
    RECT client{0, 0, 0, 0};
    if (m_hWnd) ::GetClientRect(m_hWnd, &client);
    const int a = LineHeight(s.bFontLarge ? 25 : 20);
    // The width left for the text columns once 16 pixels are set aside for the icon.
    const int b = client.right - 16;
    // One sample line. The colours are pointers into the edited scheme, so the cells made from
    // them follow later edits; status is either one of the two special values or the ID of the
    // result text.
    struct Sample {
        int icon;
        DWORD* back;
        const char16_t* name;
        double daysAgo;   // < 0: the conflict cell
        ULONGLONG size;
        UINT status;      // 0 none, 1 the progress bar
        DWORD* text;
        bool error;
    } samples[] = {
        {11, &s.colorPreviewBK, u"Copy 1 to 2.doc", 0, 1264176, IDS_RESULT_SUCCESS, &s.colorCopy12, false},
        {12, &s.colorPreviewBK, u"Copy 2 to 1.doc", 1, 80432, IDS_RESULT_SUCCESS, &s.colorCopy21, false},
        {15, &s.colorPreviewBK, u"Deleted File.doc", 30, 465596, IDS_RESULT_FAILED_READONLY, &s.colorDel, true},
        {12, &s.colorPreviewBK, u"Resume from last.doc", 0.25, 8079910, IDS_RESULT_FAILED_READONLY, &s.colorResume, true},
        {18, &s.colorPreviewBK, u"No Action.doc", 3, 69058, 0, &s.colorNoAction, false},
        {11, &s.colorSelBkP, u"Selected File.doc", 4.25, 563550, IDS_RESULT_SUCCESS, &s.colorTextSelP, false},
        {12, &s.colorSelBkMP, u"Multi-Selected File.doc", 4.25, 563550, IDS_RESULT_SUCCESS, &s.colorTextSelP, false},
        {12, &s.colorPreviewBK, u"Process file.doc", -1, 80432, 1, &s.colorCopy21, false},
    };
    int top = client.top;
    for (const Sample& sample : samples) {
        tagPREVIEW_ROW row;
        row.rect = RECT{client.left, top, client.right, top + a};
        row.image = sample.icon;
        row.backColor = sample.back;
        int x = client.left + 16;
        // The shares add up to 20 twentieths. A width of 400 gives 120, 120, 60 and 100; with
        // other widths the integer division may leave a few pixels unused at the right.
        const int widths[4] = {6 * b / 20, 6 * b / 20, 3 * b / 20, 5 * b / 20};
        for (int c = 0; c < 4; ++c) {
            tagPREVIEW_CELL cell;
            cell.rect = RECT{x, top, x + widths[c], top + a};
            cell.textColor = sample.text;
            cell.backColor = sample.back;
            x += widths[c];
            if (c == 0) cell.text = sample.name;
            if (c == 1) {
                if (sample.daysAgo < 0) {
                    cell.text = u"Conflict Item";
                    cell.backColor = &s.colorConflict;
                } else {
                    cell.text = DateText(sample.daysAgo);
                }
            }
            if (c == 2) cell.text = SizeText(sample.size);
            if (c == 3) {
                if (sample.status == 1) {
                    // Kind 1 marks a progress bar, whose four colours can each be picked: text,
                    // frame in altText, and the two bar colours in backColor and altBack.
                    cell.kind = 1;
                    cell.textColor = &s.colorPrgressTxtP;
                    cell.backColor = &s.colorPrgressBk2P;
                    cell.altText = &s.colorPrgressFrmP;
                    cell.altBack = &s.colorPrgressBk1P;
                    cell.rect.right -= 2;
                } else if (sample.status) {
                    cell.text = Load(sample.status);
                    // The failure text gets the error colour, while the other cells of the line
                    // keep the colour of their action.
                    if (sample.error) cell.textColor = &s.colorError;
                }
            }
            row.cells.push_back(cell);
        }
        m_rows.push_back(std::move(row));
        top += a;
    }
}

// Builds exactly four rows in a fixed order: the band, the unselected task, the selected task and
// the option boxes. PaintTaskList addresses them by index, so a change of order or number must be
// made there as well.
void CWndDisplayColor::BuildTaskListPreview()
{
    tagCOLOR_SCHEME& s = EditedColorScheme();
    RECT client{0, 0, 0, 0};
    if (m_hWnd) ::GetClientRect(m_hWnd, &client);
    const int f = LineHeight(s.bFontLarge ? 25 : 20);
    // A task entry is three text lines high, and its right-hand column starts at three fifths of
    // the width.
    const int d = 3 * f;
    const int w3 = 3 * client.right / 5;
    HDC dc = m_hWnd ? ::GetDC(m_hWnd) : CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = SelectObject(dc, m_font ? m_font : GetStockObject(DEFAULT_GUI_FONT));
    // Fills the fields that all cells share; kind, the alternative colours and the toggle mark are
    // set by the caller where needed.
    const auto text = [&](const RECT& r, std::u16string t, DWORD* color, DWORD* back) {
        tagPREVIEW_CELL cell;
        cell.rect = r;
        cell.text = std::move(t);
        cell.textColor = color;
        cell.backColor = back;
        return cell;
    };

    // The tool-bar band.
    int bl = 0, bt = 0, br = 0, bb = 0, sl = 0, st = 0, sr = 0, sb = 0;
    // The margins come from the application's current theme, while the colours shown in the band
    // come from the edited scheme.
    GetAppTheme()->GetBarMargins(bl, bt, br, bb);
    GetAppTheme()->GetStateMargins(sl, st, sr, sb);
    tagPREVIEW_ROW bar;
    bar.rect = RECT{client.left, client.top, client.right, client.top + bt + bb + st + sb + ScaleToWindow(m_hWnd, 32)};
    bar.backColor = &s.clrThemeBk;
    tagPREVIEW_CELL c0 = text(RECT{client.left, bar.rect.top, 3 * client.right / 5, bar.rect.bottom},
                              Load(IDS_COLOR_HINT_THEME), &s.clrThemeText, &s.clrThemeBk);
    // Kind 2 marks a framed theme cell. Its altText and altBack hold the two frame shades, which a
    // click near the edge selects.
    c0.kind = 2;
    c0.altText = &s.clrThemeShade1;
    c0.altBack = &s.clrThemeShade2;
    tagPREVIEW_CELL c1 = text(RECT{c0.rect.right, bar.rect.top, client.right, bar.rect.bottom}, Load(IDS_COLOR_HINT_HOT),
                              &s.clrThemeHotText, &s.clrThemeHotBk);
    c1.kind = 2;
    c1.altText = &s.clrHotShade1;
    c1.altBack = &s.clrHotShade2;
    // The order matters to the painter, which draws cell 0 in the normal state and the other in
    // the hot state.
    bar.cells = {c0, c1};
    m_rows.push_back(bar);

    // The two task entries, three lines each.
    const auto sized = [&](int x, int y, const std::u16string& t) { return RECT{x, y, x + TextWidth(dc, t) + 2, y + f}; };
    int top = bar.rect.bottom;
    for (int selected = 0; selected < 2; ++selected) {
        tagPREVIEW_ROW row;
        row.rect = RECT{client.left, top, client.right, top + d};
        row.image = selected;
        row.backColor = selected ? &s.colorSelBK : &s.colorItem1;
        DWORD* back = row.backColor;
        DWORD* plain = selected ? &s.colorSelText : &s.colorText1;
        DWORD* emphasis = selected ? &s.colorSelEmphasis : &s.colorEmphasis1;
        const int x = row.rect.left + 20, l0 = top, l1 = top + f, l2 = top + 2 * f;
        const std::u16string name = selected ? u"Task (Selected) " : u"Task (Not Selected)";
        RECT r = sized(x, l0, name);
        row.cells.push_back(text(r, name, emphasis, back));
        row.cells.push_back(text(RECT{r.right, l0, w3, l0 + f}, selected ? u"C:\\MyData" : u"C:\\Local\\MyData", plain, back));
        row.cells.push_back(text(RECT{x, l1, w3, l1 + f}, Load(selected ? 5053 : 5044), plain, back));
        const std::u16string site = selected ? u"MyFtpSite ftp://ftp.example.com" : u"NetDisk";
        r = sized(x, l2, site);
        row.cells.push_back(text(r, site, emphasis, back));
        row.cells.push_back(text(RECT{r.right, l2, w3, l2 + f}, selected ? u"/Folder/MyData/" : u"\\\\server\\share\\MyData",
                                 plain, back));
        // The unselected entry stands for a running task with a progress bar and the time used;
        // the selected one shows the last and next run instead.
        if (!selected) {
            row.cells.push_back(text(RECT{w3, l0, client.right, l0 + f}, Load(IDS_STATUS_SYNCHRONIZING), plain, back));
            tagPREVIEW_CELL progress = text(RECT{w3, l1, client.right - 5, l1 + f}, u"", &s.colorPrgressTxt, &s.colorPrgressBk2);
            progress.kind = 1;
            progress.altText = &s.colorPrgressFrm;
            progress.altBack = &s.colorPrgressBk1;
            row.cells.push_back(progress);
            const std::u16string time = Load(IDS_PREVIEW_TIME);
            row.cells.push_back(text(RECT{w3, l2, client.right, l2 + f},
                                     FillStrings(Load(IDS_PREVIEW_REMAIN_USED), {FillNumbers(time, 6, 40), FillNumbers(time, 10, 0)}),
                                     &s.colorRemainTime, back));
        } else {
            const std::u16string last = Load(IDS_PREVIEW_LAST_TIME), next = Load(IDS_PREVIEW_NEXT_TIME);
            r = sized(w3, l0, last);
            row.cells.push_back(text(r, last, plain, back));
            row.cells.push_back(text(RECT{r.right, l0, client.right, l0 + f}, DateText(1), emphasis, back));
            row.cells.push_back(text(RECT{w3, l1, client.right, l1 + f}, FillNumbers(Load(IDS_MAIL_SUCCESS_FAILED), 1024, 10),
                                     plain, back));
            r = sized(w3, l2, next);
            row.cells.push_back(text(r, next, plain, back));
            // A negative number of days gives a future time, here one day ahead for the next run.
            row.cells.push_back(text(RECT{r.right, l2, client.right, l2 + f}, DateText(-1), emphasis, back));
        }
        m_rows.push_back(std::move(row));
        top += d;
    }

    // The option boxes.
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    tagPREVIEW_ROW options;
    options.rect = RECT{client.left, top, client.right, client.bottom};
    struct Option {
        DWORD* flag;
        UINT text;
    } boxes[] = {{&s.bDraw3D, IDS_OPTION_DRAW_3D},
                 {&s.bDraw3DTxt, IDS_OPTION_DRAW_3D_TEXT},
                 {&s.bFontLarge, IDS_OPTION_LARGE_FONT},
                 {&s.bFontBold, IDS_OPTION_BOLD_FONT}};
    // The boxes' line keeps its 96-dpi gap of 10 below it at every DPI.
    int ox = 4, oy = client.bottom - f - ScaleToWindow(m_hWnd, 10);
    for (const Option& o : boxes) {
        const std::u16string t = Load(o.text);
        // The 18 units are the 16-unit check box and a small gap before its label.
        const int w = TextWidth(dc, t) + ScaleToWindow(m_hWnd, 18);
        if (ox != 4 && ox > client.right - 20) {
            ox = 4;
            oy += d;
        }
        // For an option cell textColor points at the flag in the scheme and not at a colour, and
        // there is no background pointer. The toggle mark tells OnClick to treat the value that
        // way.
        tagPREVIEW_CELL cell = text(RECT{ox, oy, ox + w, oy + f}, t, o.flag, nullptr);
        cell.toggle = true;
        options.cells.push_back(cell);
        ox += w + ScaleToWindow(m_hWnd, 10);
    }
    m_rows.push_back(std::move(options));
    // The font must leave the DC before the DC is given back, and before CreatePreviewFont can
    // delete it.
    SelectObject(dc, oldFont);
    if (m_hWnd) ::ReleaseDC(m_hWnd, dc);
    else DeleteDC(dc);
}

bool CWndDisplayColor::HitTestCell(POINT pt, int* row, int* cell) const
{
    // Searches the last row first. Option boxes are placed from the window's bottom edge and
    // painted last, so in a low window they can cover task lines, and the click then goes to what
    // is visible.
    for (int r = static_cast<int>(m_rows.size()) - 1; r >= 0; --r)
        for (size_t c = 0; c < m_rows[r].cells.size(); ++c)
            if (Inside(m_rows[r].cells[c].rect, pt)) {
                *row = r;
                *cell = static_cast<int>(c);
                return true;
            }
    return false;
}

// Lets the user choose a colour, starting from the present one, and writes it through the pointer
// only if the dialog is confirmed. On cancel it returns false and leaves the value alone.
bool CWndDisplayColor::PickColor(DWORD* color)
{
    const tagCOLOR_SCHEME& s = EditedColorScheme();
    COLORREF* custom = SharedCustomColors();
    // The colours offered as custom colours for the task list; the file list has its own 16 below.
    // Member pointers are used so that one loop can copy either set from the scheme.
    const DWORD tagCOLOR_SCHEME::*const task[16] = {
        &tagCOLOR_SCHEME::clrThemeBk,      &tagCOLOR_SCHEME::clrThemeText,    &tagCOLOR_SCHEME::clrThemeHotBk,
        &tagCOLOR_SCHEME::clrThemeHotText, &tagCOLOR_SCHEME::colorItem1,      &tagCOLOR_SCHEME::colorText1,
        &tagCOLOR_SCHEME::colorEmphasis1,  &tagCOLOR_SCHEME::colorSelText,    &tagCOLOR_SCHEME::colorSelBK,
        &tagCOLOR_SCHEME::colorSelEmphasis, &tagCOLOR_SCHEME::colorRemainTime, &tagCOLOR_SCHEME::colorPrgressTxt,
        &tagCOLOR_SCHEME::colorPrgressBk1, &tagCOLOR_SCHEME::colorPrgressBk2, &tagCOLOR_SCHEME::colorPreviewBK,
        &tagCOLOR_SCHEME::colorTextSelP};
    const DWORD tagCOLOR_SCHEME::*const files[16] = {
        &tagCOLOR_SCHEME::colorPreviewBK,   &tagCOLOR_SCHEME::colorTextSelP,   &tagCOLOR_SCHEME::colorSelBkP,
        &tagCOLOR_SCHEME::colorSelBkMP,     &tagCOLOR_SCHEME::colorResume,     &tagCOLOR_SCHEME::colorCopy12,
        &tagCOLOR_SCHEME::colorCopy21,      &tagCOLOR_SCHEME::colorDel,        &tagCOLOR_SCHEME::colorNoAction,
        &tagCOLOR_SCHEME::colorError,       &tagCOLOR_SCHEME::colorPrgressTxtP, &tagCOLOR_SCHEME::colorPrgressBk1P,
        &tagCOLOR_SCHEME::colorPrgressBk2P, &tagCOLOR_SCHEME::colorPrgressFrmP, &tagCOLOR_SCHEME::clrThemeBk,
        &tagCOLOR_SCHEME::clrThemeText};
    // Refilled on each call, so the swatches show the scheme as it is now and replace any custom
    // colours left from an earlier dialog.
    for (int i = 0; i < 16; ++i) custom[i] = s.*(m_taskList ? task : files)[i];
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = m_hWnd;
    cc.rgbResult = *color;
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    if (!ChooseColorW(&cc)) return false;
    *color = cc.rgbResult;
    return true;
}

// Selects the cell under the pointer, then either flips an option or opens the colour dialog. The
// left button edits text and frame colours, the right button edits backgrounds.
void CWndDisplayColor::OnClick(POINT pt, bool right)
{
    int r = -1, c = -1;
    if (!HitTestCell(pt, &r, &c)) return;
    // The previous cell is invalidated so that its focus rectangle disappears. The bounds are
    // checked because nothing may be selected yet.
    if (m_selRow >= 0 && m_selRow < static_cast<int>(m_rows.size()) &&
        m_selCell < static_cast<int>(m_rows[m_selRow].cells.size()))
        InvalidateRect(&m_rows[m_selRow].cells[m_selCell].rect, FALSE);
    m_selRow = r;
    m_selCell = c;
    tagCOLOR_SCHEME& s = EditedColorScheme();
    // A copy and not a reference, because rebuilding the preview clears m_rows and would leave a
    // reference dangling.
    const tagPREVIEW_CELL cell = m_rows[r].cells[c];
    if (cell.toggle && !right) {
        *cell.textColor = !*cell.textColor;
        // The font comes first, since BuildPreview measures lines and texts with it. Only the
        // large-font flag also alters the base line height.
        if (cell.textColor == &s.bFontLarge || cell.textColor == &s.bFontBold) CreatePreviewFont();
        if (cell.textColor == &s.bFontLarge) BuildPreview(true);
        Invalidate(TRUE);
        UpdateWindow();
        return;
    }
    // Draws the new selection at once, before the modal colour dialog opens.
    InvalidateRect(&cell.rect, FALSE);
    UpdateWindow();
    const RECT& rc = cell.rect;
    DWORD* target;
    // Left button: within 4 pixels of the edge a bar gives its frame colour and a theme cell its
    // first shade; everywhere else the text colour is taken. On the right button a bar is split at
    // 60 percent, like the sample value: from 100 to 300, x up to 220 edits backColor and from 221
    // on altBack.
    if (!right) target = (cell.kind == 1 || cell.kind == 2) && OnEdge(rc, pt) ? cell.altText : cell.textColor;
    else if (cell.kind == 1) target = pt.x > rc.left + (rc.right - rc.left) * 6 / 10 ? cell.altBack : cell.backColor;
    else if (cell.kind == 2) target = OnEdge(rc, pt) ? cell.altBack : cell.backColor;
    else target = cell.backColor;
    // A right click on an option box ends here, as it has no colour to edit.
    if (!target || cell.toggle || !PickColor(target)) return;
    const COLORREF chosen = *target;
    // PickColor has already stored the chosen colour. The branches carry the four main theme
    // colours on to the fields that depend on them; any other colour changes alone.
    if (target == &s.clrThemeText) {
        s.colorText1 = s.colorCopy12 = chosen;
        s.colorEmphasis1 = ScaledLightness(chosen, 1.1);
    } else if (target == &s.clrThemeHotText) {
        s.colorSelText = s.colorTextSelP = chosen;
        s.colorSelEmphasis = ScaledLightness(chosen, 1.1);
    } else if (target == &s.clrThemeBk) {
        // A new theme background is the widest change: the scheme is passed on together with the
        // chosen colour for derivation.
        DeriveColorScheme(&s, chosen);
    } else if (target == &s.clrThemeHotBk) {
        COLORREF hot = chosen;
        tagHSLCOLOR hsl{};
        if (hot == s.clrThemeBk) {
            // A hot background equal to the background could not be told apart.
            MakeHslColor(hsl, hot);
            // Very light colours are darkened and the others lightened, so there is room for a
            // difference: lightness 0.9 takes the factor 0.85, lightness 0.5 takes 1.15.
            hot = HslColorScaleLightness(hsl, hsl.lightness > 0.8 ? 0.85 : 1.15);
        }
        s.clrThemeHotBk = s.colorSelBK = s.colorSelBkP = hot;
        s.colorSelBkMP = ScaledLightness(hot, 1.1);
        // The text colours are taken from the final hot background, after any adjustment above, so
        // that they contrast with what is really shown.
        s.clrThemeHotText = s.colorTextSelP = GetHslContrastColor(MakeHslColor(hsl, hot));
    }
    Invalidate(FALSE);
    UpdateWindow();
}

BOOL CWndDisplayColor::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Decoded for every message but meaningful only for the mouse buttons. The macros keep the
    // sign of the coordinates.
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_CREATE:
        UndoAll();
        CreatePreviewFont();
        return FALSE;
    case WM_SIZE:
        // Before the font exists there is nothing to measure with, so early size messages are
        // passed over. Later ones lay the rows out again and keep the selection.
        if (m_font) BuildPreview(true);
        return FALSE;
    case WM_PAINT:
        OnPaint();
        *result = 0;
        return TRUE;
    // Reports the background as erased, since OnPaint covers the whole client area itself; a
    // separate erase would only flicker.
    case WM_ERASEBKGND:
        *result = 1;
        return TRUE;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        OnClick(pt, message == WM_RBUTTONDOWN);
        *result = 0;
        return TRUE;
    default:
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
}

// --- painting ------------------------------------------------------------

void CWndDisplayColor::OnPaint()
{
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // One off-screen bitmap for the whole preview.
    HDC mem = CreateCompatibleDC(dc);
    // A size of at least 1 by 1 is requested, because with a zero width or height GDI would return
    // a monochrome bitmap.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max<int>(1, client.right), std::max<int>(1, client.bottom));
    // If the memory DC or the bitmap could not be made, painting goes straight to the window, with
    // the same picture but without buffering.
    HDC target = mem && bitmap ? mem : dc;
    HGDIOBJ oldBitmap = target == mem ? SelectObject(mem, bitmap) : nullptr;
    Fill(target, client, GetSysColor(COLOR_WINDOW));
    if (m_taskList) PaintTaskList(target);
    else PaintFileList(target);
    if (target == mem) {
        BitBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while it is selected in a DC, so the old one goes back in
        // before the clean-up.
        SelectObject(mem, oldBitmap);
    }
    if (bitmap) DeleteObject(bitmap);
    if (mem) DeleteDC(mem);
    EndPaint(m_hWnd, &ps);
}

void CWndDisplayColor::PaintFileList(HDC dc)
{
    const tagCOLOR_SCHEME& s = EditedColorScheme();
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    HIMAGELIST icons = ImageList_LoadImageW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kFileIcons), 16, 0, CLR_DEFAULT,
                                            IMAGE_BITMAP, 0);
    for (size_t r = 0; r < m_rows.size(); ++r) {
        const tagPREVIEW_ROW& row = m_rows[r];
        const COLORREF rowBack = row.backColor ? *row.backColor : GetSysColor(COLOR_WINDOW);
        Fill(dc, row.rect, rowBack);
        if (icons && row.image >= 0) ImageList_Draw(icons, row.image, dc, row.rect.left, row.rect.top, ILD_TRANSPARENT);
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const tagPREVIEW_CELL& cell = row.cells[c];
            RECT rc = cell.rect;
            // Compares pointers, not colours. A cell that shares the row's field is already
            // covered by the row fill; the conflict and progress cells have their own field.
            if (cell.backColor && cell.backColor != row.backColor) Fill(dc, rc, *cell.backColor);
            if (cell.kind == 1) {
                m_bar->SetColors(s.colorPrgressTxtP, s.colorPrgressFrmP, s.colorPrgressBk1P, s.colorPrgressBk2P);
                m_bar->Draw(dc, rc, 0, kBarValue, 0);
            } else {
                SetTextColor(dc, cell.textColor ? *cell.textColor : 0);
                if (s.bDraw3D || !cell.backColor) SetBkMode(dc, TRANSPARENT);
                else SetBkColor(dc, *cell.backColor);
                DrawTextW(dc, cell.text.c_str(), -1, &rc, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
            }
            if (static_cast<int>(r) == m_selRow && static_cast<int>(c) == m_selCell) DrawFocusRect(dc, &rc);
        }
    }
    if (icons) ImageList_Destroy(icons);
    SelectObject(dc, oldFont);
}

void CWndDisplayColor::PaintTaskList(HDC dc)
{
    const tagCOLOR_SCHEME& s = EditedColorScheme();
    // The code below uses rows 0 to 3 directly, and there are none before the first build.
    if (m_rows.size() < 4) return;
    // The tool-bar band in the edited theme's colours.
    CVykThemeDef theme;
    // A theme object local to this paint takes the edited colours, so the band can be previewed
    // without touching the application's theme.
    theme.SetColorScheme(s.clrThemeBk, s.clrThemeText, s.clrThemeHotBk, s.clrThemeHotText, s.clrThemeShade1,
                         s.clrThemeShade2, s.clrHotShade1, s.clrHotShade2);
    const tagPREVIEW_ROW& bar = m_rows[0];
    FillRect(dc, &bar.rect, theme.GetBackgroundBrush());
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    for (size_t c = 0; c < bar.cells.size(); ++c) {
        const int state = c == 0 ? 0 : 2;
        RECT rc = bar.cells[c].rect;
        theme.DrawStateFrame(dc, &rc, state, 2);
        RECT text{rc.left + 8, rc.top, rc.right, rc.bottom};
        theme.DrawStateText(dc, &text, state, bar.cells[c].text.c_str(), static_cast<int>(bar.cells[c].text.size()),
                            CLR_INVALID, FALSE, DT_WORDBREAK | DT_VCENTER);
    }
    // The task entries.
    SelectObject(dc, m_font ? m_font : GetStockObject(DEFAULT_GUI_FONT));
    HIMAGELIST icons = ImageList_LoadImageW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kTaskIcons), 60, 0, CLR_DEFAULT,
                                            IMAGE_BITMAP, 0);
    for (size_t r = 1; r <= 2; ++r) {
        const tagPREVIEW_ROW& row = m_rows[r];
        const COLORREF back = *row.backColor;
        const int w = row.rect.right - row.rect.left, h = row.rect.bottom - row.rect.top;
        CDib24 dib;
        // The gradient and bevel are prepared in a bitmap of the row's size. If it cannot be
        // created, the entry falls back to the flat fill used when the 3D option is off.
        if (s.bDraw3D && dib.Create(w, h, dc)) {
            dib.GradientFill(back, ScaleColorLightness(back, 1.1, TRUE), 0, true);
            dib.DrawBevel(4, false);
            dib.Draw(dc, row.rect.left, row.rect.top);
        } else {
            Fill(dc, row.rect, back);
        }
        // Subtracting 30 centres a 60-pixel image on the row: for a row from 100 to 175 the middle
        // is 137 and the image starts at 107.
        if (icons) ImageList_Draw(icons, row.image, dc, row.rect.left + 4, (row.rect.top + row.rect.bottom) / 2 - 30,
                                  ILD_TRANSPARENT);
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const tagPREVIEW_CELL& cell = row.cells[c];
            RECT rc = cell.rect;
            const bool selected = static_cast<int>(r) == m_selRow && static_cast<int>(c) == m_selCell;
            if (cell.kind == 1) {
                RECT in{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
                m_bar->SetColors(s.colorPrgressTxt, s.colorPrgressFrm, s.colorPrgressBk1, s.colorPrgressBk2);
                m_bar->Draw(dc, in, 0, kBarValue, 0);
                // A selected bar gets this inner focus rectangle as well as the outer one drawn
                // for all cells below.
                if (selected) {
                    RECT inner{rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2};
                    DrawFocusRect(dc, &inner);
                }
            } else {
                SetTextColor(dc, *cell.textColor);
                // Over the gradient the text must be transparent, or each cell would show as a
                // flat box. Without 3D an opaque background in the cell's colour matches the flat
                // fill.
                if (s.bDraw3D) SetBkMode(dc, TRANSPARENT);
                else {
                    SetBkMode(dc, OPAQUE);
                    SetBkColor(dc, cell.backColor ? *cell.backColor : back);
                }
                DrawText3D(s.bDraw3DTxt, dc, cell.text, &rc, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX,
                           *cell.textColor);
            }
            if (selected) DrawFocusRect(dc, &rc);
        }
    }
    if (icons) ImageList_Destroy(icons);
    // The option boxes.
    const tagPREVIEW_ROW& options = m_rows[3];
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    Fill(dc, options.rect, s.clrThemeBk);
    SetTextColor(dc, s.clrThemeText);
    SetBkMode(dc, TRANSPARENT);
    for (const tagPREVIEW_CELL& cell : options.cells) {
        const int mid = (cell.rect.top + cell.rect.bottom) / 2;
        const int half = ScaleToWindow(m_hWnd, 8);
        RECT box{cell.rect.left, mid - half, cell.rect.left + 2 * half, mid + half};
        // The value behind textColor is the option's flag here, so any nonzero value shows the box
        // as checked.
        DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (*cell.textColor ? DFCS_CHECKED : 0));
        // The label may run 20 pixels past the cell, which leaves slack for the measured width;
        // the clickable area remains the cell itself.
        RECT text{box.right + 2, cell.rect.top, cell.rect.right + 20, cell.rect.bottom};
        DrawTextW(dc, cell.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    SelectObject(dc, oldFont);
}
