// Inside the desktop layer: the widget behind each window of the GUI
// thread, and what the parts of the layer share about them.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QMargins>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/winuser.h"

namespace tvx_ui {

enum class EKind { Generic, Dialog, Button, Edit, Static, ListView, TreeView, Header, Progress, Combo,
                   Tab, ListBox, UpDown, Tooltip, StatusBar, ToolBar, DatePicker, Animate, ComboList, HtmlView };

// What a common control keeps of its items (CommonControls.cpp).
struct CControlState {
    virtual ~CControlState() = default;
};

struct CDialogState {
    bool ended = false;
    INT_PTR result = 0;
    int baseX = 6;    // dialog base units of its font
    int baseY = 13;
    HFONT font = nullptr;
    bool ownFont = false;
    HWND lastFocus = nullptr;
    HWND focusBefore = nullptr;    // outside the dialog, when it was made
    HWND activeBefore = nullptr;
    int defId = -1;   // the default button's id once known; the look moves with the focus, this stays
};

struct CUiWnd {
    HWND hwnd = nullptr;
    QWidget* widget = nullptr;
    EKind kind = EKind::Generic;
    QImage backing;      // the client area as WM_PAINT drew it (generic windows and dialogs)
    QRegion invalid;     // waiting for WM_PAINT
    bool erase = false;
    bool inPaint = false;
    HFONT font = nullptr;
    bool trackLeave = false;
    std::u16string text;          // as set, prefixes and all
    bool quiet = false;           // no notifications to the parent while set
    char16_t highSurrogate = 0;   // of a WM_CHAR pair not yet complete
    UINT check = BST_UNCHECKED;   // buttons
    int progressStep = 10;
    bool pushed = false;
    std::unique_ptr<CDialogState> dialog;
    std::unique_ptr<CControlState> control;   // list and tree views
    std::vector<std::pair<std::u16string, HANDLE>> props;   // names upper-cased; atoms as "#n"
    // A top-level window with a menu bar or a non-client area of the layer
    // gets an outer widget (the toolkit's window); widget is then its
    // client area inside it.
    QWidget* frame = nullptr;
    HMENU menu = nullptr;
    QWidget* menuBar = nullptr;
    // Shown again from the backing as it is (the caret, scrolled pixels),
    // with no WM_PAINT.
    QRegion refreshOnly;
    // FlashWindow drew the caption in the state opposite to the real one.
    bool flashed = false;
    bool layerNc = false;     // the procedure's WM_NCCALCSIZE places the client area
    QImage ncBacking;         // the whole window as WM_NCPAINT drew it
    bool ncPainting = false;
    HMENU systemMenu = nullptr;   // GetSystemMenu's copy, the window's own
    HICON smallIcon = nullptr;    // WM_SETICON; the caller's to destroy
    HICON bigIcon = nullptr;
    int listHeight = 0;           // drop-down combo boxes: the height asked for, their list's
    HANDLE image = nullptr;       // BM_SETIMAGE, STM_SETIMAGE: the caller's
    UINT imageType = 0;
    bool ownImage = false;        // an image static's from its template, destroyed with it
    bool shield = false;          // BCM_SETSHIELD
    // The standard bars of a window of a registered class with WS_VSCROLL
    // or WS_HSCROLL: children of the frame, beside the client area.
    QScrollBar* vbar = nullptr;
    QScrollBar* hbar = nullptr;
    // The window manager's frame around a top-level window: its window
    // rectangle is the toolkit window's geometry with this added.
    QMargins wmFrame;
    // SetWindowRgn's shape (window coordinates) and the opacity of a
    // layered window (WindowShape.cpp).
    bool hasShape = false;
    QRegion shape;
    BYTE alpha = 255;
    bool hasAlpha = false;
    // A combo box's edit line or list: its widget is the combo box's own
    // (kept by it), partOf the combo box.
    bool adopted = false;
    HWND partOf = nullptr;
};

// Windows that paint through WM_PAINT into their own picture: those of
// registered classes, dialogs and headers.
inline bool PaintsItself(EKind kind) { return kind == EKind::Generic || kind == EKind::Dialog || kind == EKind::Header; }

// The frame the window manager gives a top-level window of these flags,
// fixed at its size or not; none without a manager (WmFrames.cpp).
QMargins WmFrameOf(Qt::WindowFlags flags, bool fixed);
// The same for a window of this style (GuiThread.cpp).
QMargins WmFrameFor(DWORD style, DWORD exStyle, bool hasOwner);
// Top-level windows learn where the manager placed them once shown
// (WmFrames.cpp).
void InstallPlacementCheck();
// Sends the requests the toolkit has buffered to the display server: it
// sends a property change only once its own events arrive or it paints.
void FlushDisplay();

// A framed top-level window the user cannot size (no WS_THICKFRAME).
inline bool IsFixedFrame(DWORD style)
{
    return !(style & WS_CHILD) && (style & WS_CAPTION) == WS_CAPTION && !(style & WS_THICKFRAME);
}
// Size limits of a top-level window from its style and WM_GETMINMAXINFO;
// the size to take instead of size (Windows.cpp).
QSize ApplySizeLimits(CUiWnd& w, QSize size);
// The widget that is the window on the screen: the frame when there is
// one, else the window's own widget.
inline QWidget* TopWidget(CUiWnd& w) { return w.frame ? w.frame : w.widget; }
// The window rectangle (the manager's frame included) in its parent's or
// the screen's coordinates, and placing a window by it.
inline QRect WindowRectOf(CUiWnd& w) { return TopWidget(w)->geometry().marginsAdded(w.wmFrame); }
inline void PlaceWindowRect(CUiWnd& w, const QRect& r)
{
    const QRect inner = r.marginsRemoved(w.wmFrame);
    TopWidget(w)->setGeometry(inner.x(), inner.y(), std::max(0, inner.width()), std::max(0, inner.height()));
}
// Makes the outer widget of a top-level window (Frames.cpp).
QWidget* EnsureFrame(CUiWnd& w);
// Gives the outer widget up: the client widget takes its place and size
// (a window that becomes a child has no menu bar and no frame).
void DropFrame(CUiWnd& w);
// Places the menu bar and the client area inside the frame; with notify a
// new client size is sent as WM_SIZE.
void LayOutFrame(CUiWnd& w, bool notify);
// Fills a menu bar of the toolkit from a menu handle; its popups send
// WM_INITMENUPOPUP to owner before they open and post WM_COMMAND for the
// item chosen (Menus.cpp).
void FillMenuBar(QWidget* bar, HMENU menu, HWND owner);
// The position of the item of a menu whose "&" mnemonic is ch (ignoring
// case), -1 when none.
int MenuMnemonic(HMENU menu, char16_t ch);
// Asks the procedure for its non-client area (WM_NCCALCSIZE) and, when it
// keeps one, takes the window manager's frame away (a top-level window's)
// and lays the client area out by it; child windows too.
void UpdateNonClient(CUiWnd& w);
// Whether a window of a registered class shows standard bars (its style's
// WS_VSCROLL and WS_HSCROLL), and placing them beside its client area
// (ScrollBars.cpp).
bool HasLayerBars(const CUiWnd& w);
void PlaceLayerBars(CUiWnd& w, const QRect& client);
// The whole window's image for GetWindowDC, sized to the frame.
QImage& NcBacking(CUiWnd& w);
// Moving or sizing a window by the pointer from a hit-test code, where the
// window manager does not do it; DragInput takes the pointer's events
// meanwhile (true: taken).
void BeginDrag(HWND hwnd, LRESULT hit, QPoint global);
bool DragInput(QEvent* e);
// The thread's mouse hooks (GuiThread.cpp): true when one dropped it.
bool MouseHooksDrop(UINT message, QPoint global, HWND hwnd, LRESULT hit);
// Gives a top-level window its menu bar (null: none).
void AttachMenuBar(CUiWnd& w, HMENU menu, bool notify);
// Opens the menu bar's popup at a position (keyboard access).
bool OpenMenuBarItem(CUiWnd& w, int position);

// The window of the GUI thread behind hwnd; null for message-only windows,
// windows of other threads and destroyed ones.
CUiWnd* Find(HWND hwnd);
// The window a widget, or an inner part of a control's widget, belongs to.
HWND HwndOf(const QWidget* widget);
bool IsGuiThread();
DWORD StyleOf(HWND hwnd);
// Control kinds by class name.
EKind KindOfClass(HWND hwnd);

// While the toolkit is inside an event handler of ours, deferred widget
// deletes wait.
struct CHandlerScope {
    CHandlerScope();
    ~CHandlerScope();
};

// Widgets of the built-in controls (Controls.cpp).
QWidget* MakeControlWidget(CUiWnd& w, DWORD style, QWidget* parent);
void RegisterControlClasses();
// The list view, tree view and header (CommonControls.cpp).
QWidget* MakeCommonControlWidget(CUiWnd& w, DWORD style, QWidget* parent);
void RegisterCommonControlClasses();
// The screen's dots per inch (LOGPIXELSX and LOGPIXELSY), 96 until the
// toolkit has a screen.
int ScreenDpi();
// One line cut to width as DrawTextW's ellipsis flags cut it ("..."; a
// path keeps its last part); the text itself when it fits (Gdi.cpp).
QString EllipsisText(const QFontMetrics& fm, const QString& text, UINT format, int width);
// Text cut into lines as DrawTextW lays it out, prefixes taken out (the
// underlined letter's index, -1): a static draws with this what
// GetTextExtentPoint32W and DT_CALCRECT measured (Gdi.cpp).
struct CTextRow {
    QString text;
    int mnemonic = -1;
};
std::vector<CTextRow> TextRows(const QFontMetrics& fm, const QString& text, UINT format, int width);
// Font of a window for the toolkit (Gdi.cpp).
QFont QFontOf(HFONT font);
HFONT DefaultGuiFont();
QImage* BitmapImage(HGDIOBJ bitmap);   // null when it is no bitmap
QImage BitmapPicture(HGDIOBJ bitmap);  // upright, 32-bit with alpha; null image when no bitmap
void ApplyWindowFont(CUiWnd& w);
// The height a window's widget takes for a height asked of it: a drop-down
// combo box keeps the one asked for as its list's and is as high as an edit
// of its font (Controls.cpp).
int PlacedHeight(CUiWnd& w, int cy);

// Events the layer hands to a control's widget itself pass the input
// filter while this scope lives.
struct CReplayScope {
    CReplayScope();
    ~CReplayScope();
};
// Hands the toolkit's event behind an input message (or, for one the
// program made, an event made from it) to the control's widget, once per
// message; false when there was none. accepted: the widget took it.
bool ReplayInput(CUiWnd& w, UINT message, WPARAM wParam, LPARAM lParam, bool* accepted);
// The controls whose widgets take their input from DefWindowProc.
inline bool ReplaysInput(EKind kind)
{
    return kind == EKind::ListView || kind == EKind::TreeView || kind == EKind::Combo || kind == EKind::Edit ||
           kind == EKind::ComboList;
}
// A window of class cls over an inner widget of another window's control
// (a combo box's edit line or list, partOf the combo box); it goes when
// that window does (GuiThread.cpp).
HWND MakePartWindow(QWidget* widget, LPCWSTR cls, DWORD style, HWND parent, int id, HWND partOf);
// The control a window is part of, else the window itself: input replayed
// to one reaches the widgets of all its parts.
HWND ControlOf(HWND hwnd);
// The toolkit's key of a virtual key (0 when none).
int QtKeyOfVk(UINT vk);
// The window with the keyboard focus, as the layer keeps it.
HWND FocusWindow();
// The client area of a generic window or dialog, made or resized to its
// widget's size.
QImage& Backing(CUiWnd& w);
// DCs over a window's backing image (Gdi.cpp); clip null: the whole area.
HDC MakeWindowDC(CUiWnd& w, const QRegion* clip, bool nonClient = false);
bool IsNonClientDC(HDC dc);
void FreeWindowDC(HDC dc);
// A bitmap object from an image: a 32-bit bottom-up DIB section when
// dibSection, else a plain 32-bit bitmap (Gdi.cpp).
HBITMAP BitmapFromImage(const QImage& image, bool dibSection);
// Draws an image with its alpha into the DC at x, y scaled to cx by cy.
bool DrawImage(HDC dc, int x, int y, int cx, int cy, const QImage& image);
// The picture of an icon or cursor (Images.cpp); null for other handles.
QImage IconImage(HICON icon);
// A new icon of a picture (the caller destroys it).
HICON IconFromImage(const QImage& image);
// Text without its "&" prefixes ("&&" is one "&").
QString StripPrefixes(const QString& text);
// DefWindowProcW of the windows with widgets (GuiThread.cpp).
bool DefProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
// Text of a window's widget.
std::u16string WidgetText(CUiWnd& w);
void SetWidgetText(CUiWnd& w, const std::u16string& text);
QString ToQ(const std::u16string& s);
QString ToQ(LPCWSTR s, int count = -1);
std::u16string FromQ(const QString& s);

// The property of a property sheet (not a wizard) that holds its tab strip.
inline constexpr LPCWSTR kSheetTabProp = u"TvxSheetTab";
// Dialogs from parsed templates (Dialogs.cpp), for the property sheet.
struct CDlgTemplate;
HWND CreateFromTemplate(HINSTANCE instance, const CDlgTemplate& t, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR RunModal(HWND dialog, HWND owner);
// The focus reached hwnd: a push button there shows itself as the
// default, elsewhere the dialog's own default button does.
void DialogFocusMoved(HWND hwnd);

// True once when Alt went down and up again with no other key or button
// between (the menu bar's keyboard access).
bool TakeAltAlone();

// The caret of the GUI thread over its window's picture (Caret.cpp), and
// its end with the window.
void PaintCaret(CUiWnd& w, QPainter& p);
void CaretWindowGone(HWND hwnd);
// Repaints part of a window from its backing, without WM_PAINT.
void Refresh(CUiWnd& w, const QRegion& r);
// A style of the window changed (GWL_STYLE or GWL_EXSTYLE): what follows
// the style on the screen (WindowShape.cpp).
void StyleChanged(HWND hwnd, int index, LONG_PTR before, LONG_PTR after);
// Whether a point of the window (window coordinates) is inside its shape.
bool InShape(HWND hwnd, QPoint windowPoint);
// LockWindowUpdate holds back the WM_PAINT of the locked window and its
// children: what is owed gathers in their invalid regions until unlocked.
bool PaintHeld(HWND hwnd);
// Regions of HRGN handles (Gdi.cpp): false when it is no region.
bool RegionOf(HRGN region, QRegion& out);
bool SetRegion(HRGN region, const QRegion& value);

// OLE drop targets (DragDrop.cpp): whether the window or one it is a
// child of has one (its drops are then not WM_DROPFILES), and the end of
// a window's registration with the window.
bool HasDropTarget(HWND hwnd);
void DropTargetWindowGone(HWND hwnd);
// The input method (InputMethod.cpp): its events and queries reach the
// windows once installed; DefWindowProc's part of the IME messages; the
// input method's language became locale's.
void InstallInputMethod();
bool InputMethodDefProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
void InputLocaleChanged(const QLocale& locale);
// Top-level windows hear of their screen's DPI changes (WindowDpi.cpp);
// a window's DPI, its top-level window's screen's.
void InstallDpiWatch();
int WindowDpi(HWND hwnd);
// The end of the session (the login manager preparing to shut down, or
// the X session manager closing) asks every top-level window with
// WM_QUERYENDSESSION and tells them WM_ENDSESSION (SessionPower.cpp).
void InstallSessionEndWatch();

// The key text of a key message, for TranslateMessage.
bool TakeKeyText(LPARAM lParam, std::u16string& text);

} // namespace tvx_ui
