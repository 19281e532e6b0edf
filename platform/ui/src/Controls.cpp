// The built-in controls: buttons (push, check, radio, group box), edits
// and statics. The toolkit's widgets draw them and hold the edit text; the
// behaviour a program sees (which message does what, when the parent hears
// of it) is the window procedures here.
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QRadioButton>
#include <map>

#include "CommonControls.h"
#include "UiWindow.h"
#include "platform/afxwin.h"
#include "platform/commctrl.h"
#include "platform/htmlview.h"
#include "platform/resources.h"
#include "platform/wstr.h"

using namespace tvx_ui;

namespace {

// The type is read from the live style on each call, so a change by BM_SETSTYLE counts from the
// next message on. Nothing here keeps a copy of it.
DWORD ButtonType(HWND hwnd) { return StyleOf(hwnd) & BS_TYPEMASK; }

// Button types are numbers, not flags, so they are compared whole: BS_AUTOCHECKBOX (3) contains
// the bits of both BS_DEFPUSHBUTTON (1) and BS_CHECKBOX (2), and a bit test would mix them up.
bool IsCheckType(DWORD t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }

bool IsRadioType(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

// Packs the control's id into the low word and the code into the high word: EN_CHANGE (0x0300)
// from control 5 arrives as wParam 0x03000005. The send is synchronous and the parent's handler
// may destroy the control, so a caller that goes on afterwards has to look its record up again
// with Find.
void Notify(CUiWnd& w, WORD code)
{
    if (w.quiet) return;
    const HWND parent = GetParent(w.hwnd);
    // A window that is not a child can have an owner as its GetParent; the WS_CHILD test keeps
    // notifications from going there.
    if (parent && (StyleOf(w.hwnd) & WS_CHILD))
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(w.hwnd)), code),
                     reinterpret_cast<LPARAM>(w.hwnd));
}

// The state lives in w.check and the widget only mirrors it, so each change of w.check must be
// followed by this call. A radio button has no third look: anything but BST_CHECKED shows as off.
void ShowCheck(CUiWnd& w)
{
    if (auto* c = qobject_cast<QCheckBox*>(w.widget))
        c->setCheckState(w.check == BST_CHECKED ? Qt::Checked
                         : w.check == BST_INDETERMINATE ? Qt::PartiallyChecked : Qt::Unchecked);
    else if (auto* r = qobject_cast<QRadioButton*>(w.widget))
        r->setChecked(w.check == BST_CHECKED);
}

void ShowPushed(CUiWnd& w, bool pushed)
{
    // The flag is kept beside the widget's own down state because BM_GETSTATE reports it and the
    // release of the space bar clicks only while it is set. setDown changes the look alone and
    // emits no click.
    w.pushed = pushed;
    if (auto* b = qobject_cast<QAbstractButton*>(w.widget)) b->setDown(pushed);
}

// The elevation shield: a shield quartered blue and gold, at the small
// icon's size.
QImage ShieldPicture()
{
    // 16 pixels at 96 dpi, scaled with the screen: at 144 dpi this gives 24.
    const int size = MulDiv(16, ScreenDpi(), 96);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The outline is given in fractions of the size, from the top centre over the right shoulder
    // to the tip and back up the left side as its mirror image. At 24 pixels the tip lies at y =
    // 23.28.
    QPainterPath shield;
    shield.moveTo(s * 0.5, s * 0.03);
    shield.lineTo(s * 0.94, s * 0.2);
    shield.cubicTo(s * 0.94, s * 0.62, s * 0.75, s * 0.85, s * 0.5, s * 0.97);
    shield.cubicTo(s * 0.25, s * 0.85, s * 0.06, s * 0.62, s * 0.06, s * 0.2);
    shield.closeSubpath();
    // The clip trims the four square quarters to the outline. It is lifted again before the border
    // is drawn, as the outer half of the pen's stroke would otherwise be cut away.
    p.setClipPath(shield);
    const QColor blue(0x1F, 0x5F, 0xC8), gold(0xF2, 0xC2, 0x1E);
    p.fillRect(QRectF(0, 0, s / 2, s / 2), blue);
    p.fillRect(QRectF(s / 2, s / 2, s / 2, s / 2), blue);
    p.fillRect(QRectF(s / 2, 0, s / 2, s / 2), gold);
    p.fillRect(QRectF(0, s / 2, s / 2, s / 2), gold);
    p.setClipping(false);
    p.setPen(QPen(QColor(0x20, 0x30, 0x50), 1));
    p.drawPath(shield);
    return image;
}

QImage PictureOf(HANDLE image, UINT type)
{
    // No handle gives a null QImage, which callers recognise by isNull. A type other than
    // IMAGE_BITMAP is read as an icon, so cursors go that way too.
    if (!image) return {};
    return type == IMAGE_BITMAP ? BitmapPicture(image) : IconImage(static_cast<HICON>(image));
}

// A button's picture (the shield before a BM_SETIMAGE image) and its text,
// none with BS_ICON or BS_BITMAP.
void ShowButtonFace(CUiWnd& w)
{
    // A group box is a QGroupBox and not a QAbstractButton, so it leaves here unchanged.
    auto* b = qobject_cast<QAbstractButton*>(w.widget);
    if (!b) return;
    // The shield hides the program's image without replacing it: w.image stays stored and shows
    // again once BCM_SETSHIELD turns the shield off.
    const QImage picture = w.shield ? ShieldPicture() : PictureOf(w.image, w.imageType);
    b->setIcon(picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture)));
    if (!picture.isNull()) b->setIconSize(picture.size());
    // With the shield on, the text shows even under BS_ICON or BS_BITMAP. Without it, those styles
    // suppress the text even when no image has been set yet.
    const bool imageOnly = !w.shield && (StyleOf(w.hwnd) & (BS_ICON | BS_BITMAP));
    b->setText(imageOnly ? QString() : ToQ(w.text));
    // This has to follow setText, which makes a new shortcut from the & in the text each time it
    // is called.
    b->setShortcut(QKeySequence());   // the dialog's keyboard handling answers the mnemonic, the toolkit not
}

// Masking twice changes nothing, so this may be given the full style or a type that is already
// masked; StaticProc passes the latter on WM_CREATE.
bool IsImageStatic(DWORD style) { return (style & SS_TYPEMASK) == SS_ICON || (style & SS_TYPEMASK) == SS_BITMAP; }

// The text of a static, cut to its width by its ellipsis style.
void ShowStaticText(CUiWnd& w, QLabel* l)
{
    const DWORD style = StyleOf(w.hwnd);
    // A QLabel holds either text or a picture, so setting the text of an image static would throw
    // its picture away.
    if (IsImageStatic(style)) return;
    const DWORD ellipsis = style & SS_ELLIPSISMASK;
    QString text = ToQ(w.text);
    if (ellipsis) {
        const UINT format = ellipsis == SS_PATHELLIPSIS ? DT_PATH_ELLIPSIS
                            : ellipsis == SS_ENDELLIPSIS ? DT_END_ELLIPSIS
                                                         : DT_WORD_ELLIPSIS;
        // The cut depends on the label's present font and inner width, which is why resizeEvent
        // and changeEvent call this again. It starts from w.text each time, so a label that grows
        // gets back what was cut before.
        text = EllipsisText(l->fontMetrics(), text, format, l->contentsRect().width());
    }
    // A label shows its mnemonic only with a buddy: itself.
    l->setBuddy(nullptr);
    l->setText(text);
    // With SS_NOPREFIX the label stays without a buddy and an & in the text is shown as an
    // ordinary character.
    if (!(style & SS_NOPREFIX)) l->setBuddy(l);
}

// Declared early because CStaticLabel compares a window's procedure with this one to learn whether
// the program has put in its own.
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The text colour the parent gives a control on WM_CTLCOLORSTATIC (an
// edit: WM_CTLCOLOREDIT unless read-only): asked on a scratch DC preset
// with the standard ink, taken into the widget's palette when the parent
// set another (and given back when it stops).
void FollowParentInk(HWND hwnd, QWidget* widget, bool edit = false)
{
    const HWND parent = GetParent(hwnd);
    // A disabled control is not asked about, so it keeps the toolkit's disabled colours.
    if (!parent || !IsWindowEnabled(hwnd)) return;
    const bool editable = edit && !(StyleOf(hwnd) & ES_READONLY);
    // The same value presets the DC and is compared with afterwards, so a parent that leaves the
    // DC alone, or sets exactly the standard ink, counts as having no wish. An edit that is
    // read-only is asked about as a static and so starts from COLOR_BTNTEXT.
    const COLORREF standard = GetSysColor(editable ? COLOR_WINDOWTEXT : COLOR_BTNTEXT);
    const HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return;
    SetTextColor(dc, standard);
    SendMessageW(parent, editable ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(hwnd));
    // Only the text colour is read back from the DC; the brush that the parent returns from the
    // message is not used.
    const COLORREF ink = GetTextColor(dc);
    DeleteDC(dc);
    // The parent's handler may have destroyed the control, and its widget must not be touched
    // after that.
    if (!IsWindow(hwnd)) return;
    // A dynamic property on the widget marks a palette that was set here, so that going back to
    // the standard ink resets only such a palette and not one that came from elsewhere.
    const char* const kInkSet = "tvxParentInk";
    const QPalette::ColorRole role = edit ? QPalette::Text : widget->foregroundRole();
    if (ink != standard) {
        const QColor want(GetRValue(ink), GetGValue(ink), GetBValue(ink));
        QPalette p = widget->palette();
        // This runs while the widget is being painted, and setPalette asks for another paint.
        // Leaving when the ink is already in place stops that from repeating without end.
        if (p.color(QPalette::Active, role) == want && p.color(QPalette::Inactive, role) == want) return;
        p.setColor(QPalette::Active, role, want);
        p.setColor(QPalette::Inactive, role, want);
        widget->setPalette(p);
        widget->setProperty(kInkSet, true);
    } else if (widget->property(kInkSet).toBool()) {
        // An empty palette makes the widget inherit its colours again.
        widget->setPalette(QPalette());
        widget->setProperty(kInkSet, false);
    }
}

// A one-line edit asks its parent for its ink before each paint.
class CEditInkFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The ink is fetched just before the edit handles its paint event. The filter returns
        // false for each event, so the edit still receives the paint and draws itself.
        if (e->type() == QEvent::Paint)
            if (auto* widget = qobject_cast<QWidget*>(watched))
                if (const HWND hwnd = HwndOf(widget)) FollowParentInk(hwnd, widget, true);
        return false;
    }
};

// Statics: the text follows the width for the ellipsis styles. A static
// whose procedure a program replaced with its own (not the class
// library's) is drawn by that procedure's WM_PAINT, over the background.
class CStaticLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // There are two ways to paint. While the procedure is the built-in one or AfxWndProc, the
        // label draws itself; otherwise the program's WM_PAINT draws into the Backing picture,
        // which is then copied to the screen.
        const HWND hwnd = HwndOf(this);
        CUiWnd* w = hwnd ? Find(hwnd) : nullptr;
        const auto proc = w ? reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) : nullptr;
        // While inPaint is set the label draws itself, so a paint that is reached from inside the
        // program's WM_PAINT does not send WM_PAINT once more.
        if (!w || !proc || proc == StaticProc || proc == AfxWndProc || w->inPaint) {
            if (w && !w->inPaint && !IsImageStatic(StyleOf(hwnd))) FollowParentInk(hwnd, this);
            // wordWrap is on only for left, centred and right text without an ellipsis style;
            // those are laid out by PaintRows and the rest is left to QLabel.
            if (w && wordWrap() && !IsImageStatic(StyleOf(hwnd))) PaintRows(*w);
            else QLabel::paintEvent(e);
            return;
        }
        // Damage is added up and cleared only after a WM_PAINT has gone out. If painting is held,
        // the old picture is shown and the region waits for the next paint event.
        w->invalid += e->region();
        if (!PaintHeld(hwnd)) {
            CHandlerScope scope;
            {
                // The inner block ends this painter before WM_PAINT is sent, because an image can
                // have only one active painter and the program is about to draw on the same one.
                QPainter background(&Backing(*w));
                background.setClipRegion(w->invalid);
                background.fillRect(rect(), palette().color(backgroundRole()));
            }
            // The flag is set before the send and taken back only once Find has confirmed that the
            // window still exists. After a destruction both w and this label may be gone, so
            // nothing of either is used on that path.
            w->inPaint = true;
            SendMessageW(hwnd, WM_PAINT, 0, 0);
            if (!Find(hwnd)) return;   // destroyed while painting
            w->inPaint = false;
            w->invalid = QRegion();
        }
        QPainter p(this);
        p.drawImage(e->rect().topLeft(), Backing(*w), e->rect());
    }
    // Wrapped text is laid out as DrawTextW lays it out, so a static made
    // as wide as DT_CALCRECT measured its text shows all of it.
    void PaintRows(CUiWnd& w)
    {
        // QLabel::paintEvent is not called on this path, so the frame has to be drawn here as
        // well.
        QPainter p(this);
        drawFrame(&p);
        const DWORD ws = StyleOf(w.hwnd);
        const UINT format = DT_WORDBREAK | ((ws & SS_NOPREFIX) ? DT_NOPREFIX : 0);
        const QRect r = contentsRect();
        const QFontMetrics fm = fontMetrics();
        const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
        const bool underline = style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, this);
        p.setFont(font());
        p.setPen(ink);
        p.setClipRect(r);
        int top = r.top();
        for (const CTextRow& row : TextRows(fm, ToQ(w.text), format, r.width())) {
            const int width = fm.horizontalAdvance(row.text);
            const DWORD type = ws & SS_TYPEMASK;
            // QRect::right() is left + width - 1, hence the + 1 for right alignment. With left 0,
            // width 100 and a row 40 wide, a centred row starts at 30 and a right-aligned one at
            // 99 + 1 - 40 = 60.
            const int x = type == SS_CENTER ? r.left() + (r.width() - width) / 2 : type == SS_RIGHT ? r.right() + 1 - width : r.left();
            // drawText takes the baseline and not the top of the row, so the ascent is added.
            p.drawText(QPoint(x, top + fm.ascent()), row.text);
            // The mnemonic is an index into this row's text, negative when the row has none. The
            // underline is a bar one pixel high below the baseline, as wide as that one character
            // and placed after the width of the text before it.
            if (underline && row.mnemonic >= 0)
                p.fillRect(QRect(x + fm.horizontalAdvance(row.text.left(row.mnemonic)), top + fm.ascent() + 1,
                                 fm.horizontalAdvance(row.text.mid(row.mnemonic, 1)), 1),
                           ink);
            // Rows step by height(), which leaves out the font's leading; lineSpacing() would
            // spread them further apart.
            top += fm.height();
        }
    }
    void resizeEvent(QResizeEvent* e) override
    {
        // The base class goes first, then the text is cut anew for the new width. Find gives null
        // for a label that has no window record, and the cut is skipped.
        QLabel::resizeEvent(e);
        if (CUiWnd* w = Find(HwndOf(this)); w && (StyleOf(w->hwnd) & SS_ELLIPSISMASK)) ShowStaticText(*w, this);
    }
    void changeEvent(QEvent* e) override
    {
        QLabel::changeEvent(e);
        // Another font changes the text's width at the same label size, so the ellipsis has to be
        // worked out again.
        if (e->type() == QEvent::FontChange)
            if (CUiWnd* w = Find(HwndOf(this)); w && (StyleOf(w->hwnd) & SS_ELLIPSISMASK)) ShowStaticText(*w, this);
    }
};

// STM_SETIMAGE: the static's kind takes its kind of image; the one before back.
HANDLE SetStaticImage(CUiWnd& w, HANDLE image, UINT type)
{
    // An SS_BITMAP static takes bitmaps, an SS_ICON one takes icons and cursors, and other kinds
    // refuse. A refusal returns null and changes nothing, which the caller cannot tell from a
    // success with no image before.
    const DWORD style = StyleOf(w.hwnd);
    const bool fits = (style & SS_TYPEMASK) == SS_BITMAP ? type == IMAGE_BITMAP
                      : (style & SS_TYPEMASK) == SS_ICON ? type == IMAGE_ICON || type == IMAGE_CURSOR
                                                         : false;
    auto* l = qobject_cast<QLabel*>(w.widget);
    if (!fits || !l) return nullptr;
    // Nothing is deleted here. The handle before goes back to the caller, and StaticProc keeps
    // track of who owns what through ownImage.
    const HANDLE before = w.image;
    w.image = image;
    w.imageType = type;
    const QImage picture = PictureOf(image, type);
    l->setPixmap(QPixmap::fromImage(picture));
    l->setAlignment((style & SS_CENTERIMAGE) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    // Without SS_CENTERIMAGE or SS_REALSIZECONTROL the control takes on the picture's size,
    // keeping its position, order and activation. A null picture leaves the size as it is.
    if (!picture.isNull() && !(style & (SS_CENTERIMAGE | SS_REALSIZECONTROL)))
        SetWindowPos(w.hwnd, nullptr, 0, 0, picture.width(), picture.height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return before;
}

// A click of the user or BM_CLICK: auto buttons change their state, then
// the parent hears BN_CLICKED.
void Click(CUiWnd& w)
{
    // The handle is copied first because w may not outlive the messages sent below. The plain
    // types BS_CHECKBOX, BS_3STATE and BS_RADIOBUTTON match no branch: the parent is told and has
    // to set the check itself.
    const HWND hwnd = w.hwnd;
    const DWORD type = ButtonType(hwnd);
    if (type == BS_AUTOCHECKBOX) {
        w.check = w.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        ShowCheck(w);
    } else if (type == BS_AUTO3STATE) {
        // Steps from unchecked (0) to checked (1) to indeterminate (2) and, as (2 + 1) % 3 = 0,
        // back to unchecked.
        w.check = (w.check + 1) % 3;
        ShowCheck(w);
    } else if (type == BS_AUTORADIOBUTTON) {
        // The other auto radio buttons of its group (from the WS_GROUP
        // control before it to the next one) go off.
        const HWND parent = GetParent(hwnd);
        // The search wraps round the group, so it ends on coming back to the button it started
        // from, or on null. The others are switched off by message so that each updates its own
        // record and widget; BM_SETCHECK sends no BN_CLICKED.
        for (HWND h = GetNextDlgGroupItem(parent, hwnd, FALSE); h && h != hwnd; h = GetNextDlgGroupItem(parent, h, FALSE))
            if (KindOfClass(h) == EKind::Button && ButtonType(h) == BS_AUTORADIOBUTTON)
                SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
        w.check = BST_CHECKED;
        ShowCheck(w);
    }
    // The parent hears of the click after the state has changed, so its handler already reads the
    // new one with BM_GETCHECK.
    if (Find(hwnd)) Notify(w, BN_CLICKED);
}

// The focus cue: the layer's focus is on the button and keys moved it
// there (the toolkit's own focus needs an active window).
bool ShowsCue(const QWidget* widget)
{
    const HWND hwnd = HwndOf(widget);
    // The window attribute is the toolkit's note that the focus last moved by keyboard, so a
    // button focused by a mouse click shows no cue.
    return hwnd && GetFocus() == hwnd && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void AddCue(const QWidget* widget, QStyleOption& o)
{
    // Both flags are needed: a style may draw the focus frame only when State_KeyboardFocusChange
    // comes with State_HasFocus.
    if (ShowsCue(widget)) o.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
}

// Check boxes and radio buttons as the toolkit draws them, with the cue.
template <class Base, QStyle::ControlElement kElement> class CCueButton : public Base {
public:
    using Base::Base;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter p(this);
        QStyleOptionButton o;
        // initStyleOption belongs to the template's Base, so it is found only through this->.
        this->initStyleOption(&o);
        AddCue(this, o);
        if (!(StyleOf(HwndOf(this)) & BS_MULTILINE)) {
            p.drawControl(kElement, o);
            return;
        }
        // BS_MULTILINE: the indicator, then the text wrapped beside it.
        constexpr bool radio = kElement == QStyle::CE_RadioButton;
        QStyle* st = this->style();
        // The indicator gets a copy of the option, because o must keep the whole widget's
        // rectangle for the subElementRect call that finds the text area.
        QStyleOptionButton indicator = o;
        indicator.rect = st->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &o, this);
        p.drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, indicator);
        const QRect text = st->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &o, this);
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
        p.drawItemText(text, flags, o.palette, this->isEnabled(), o.text, QPalette::WindowText);
        if (o.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect f;
            // Copies just the part common to all style options, such as state, palette and font
            // metrics; the rectangle is replaced on the next step.
            f.QStyleOption::operator=(o);
            // The frame hugs the wrapped text instead of the whole text area, one pixel wider at
            // the left and right, and is cut to the widget so that it cannot fall outside.
            f.rect = st->itemTextRect(o.fontMetrics, text, flags, this->isEnabled(), o.text).adjusted(-1, 0, 1, 0) & this->rect();
            p.drawPrimitive(QStyle::PE_FrameFocusRect, f);
        }
    }
};
using CCheckWidget = CCueButton<QCheckBox, QStyle::CE_CheckBox>;
using CRadioWidget = CCueButton<QRadioButton, QStyle::CE_RadioButton>;

// Push buttons that the parent may draw: an owner-drawn button
// (BS_OWNERDRAW) is drawn by the parent's WM_DRAWITEM alone; any other push
// button first asks NM_CUSTOMDRAW, whose answer may take over the drawing
// (CDRF_SKIPDEFAULT) or add to it (CDRF_NOTIFYPOSTPAINT).
class CPushWidget : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        const HWND hwnd = HwndOf(this);
        const HWND parent = hwnd ? GetParent(hwnd) : nullptr;
        // Without a window or a parent there is nobody to ask, and the toolkit draws the button
        // alone.
        if (!parent) {
            QPushButton::paintEvent(e);
            return;
        }
        CHandlerScope scope;
        const bool focus = GetFocus() == hwnd;
        const HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
        QPainter painter(this);
        if (ButtonType(hwnd) == BS_OWNERDRAW) {
            // The parent draws into a picture that is then copied to the widget in one go. The
            // fill gives a defined colour to whatever the parent leaves unpainted.
            QImage face(size(), QImage::Format_ARGB32);
            face.fill(palette().color(QPalette::Button));
            CItemDc dc(face, QPoint(0, 0), font);
            DRAWITEMSTRUCT dis{};
            dis.CtlType = ODT_BUTTON;
            dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
            // The picture starts afresh on each paint, so the parent is asked for the whole face
            // each time and never just for a change of focus or selection.
            dis.itemAction = ODA_DRAWENTIRE;
            dis.itemState = (isDown() ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (isEnabled() ? 0 : ODS_DISABLED);
            dis.hwndItem = hwnd;
            dis.hDC = dc.Dc();
            dis.rcItem = RECT{0, 0, width(), height()};
            SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
            painter.drawImage(0, 0, dc.Picture());
            return;
        }
        NMCUSTOMDRAW nm{};
        nm.hdr.hwndFrom = hwnd;
        nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
        nm.hdr.code = NM_CUSTOMDRAW;
        nm.rc = RECT{0, 0, width(), height()};
        // The states are flags and add up: a pressed, enabled default button without focus and
        // under the mouse gives 0x01 + 0x20 + 0x40 = 0x61.
        nm.uItemState = (isDown() ? CDIS_SELECTED : 0) | (focus ? CDIS_FOCUS : 0) | (isEnabled() ? 0 : CDIS_DISABLED) |
                        (isDefault() ? CDIS_DEFAULT : 0) | (underMouse() ? CDIS_HOT : 0);
        QImage look(size(), QImage::Format_ARGB32);
        look.fill(palette().color(QPalette::Window));
        {
            // The default look, for the parent to draw on or over.
            QPainter p(&look);
            QStyleOptionButton o;
            initStyleOption(&o);
            style()->drawControl(QStyle::CE_PushButton, &o, &p, this);
        }
        LRESULT answer;
        {
            CItemDc dc(look, QPoint(0, 0), font);
            nm.dwDrawStage = CDDS_PREPAINT;
            nm.hdc = dc.Dc();
            // The answer is a set of flags, so it is tested bit by bit. CDRF_SKIPDEFAULT is looked
            // at first: what the parent has drawn is then final, and no post-paint message follows
            // even if that was asked for as well.
            answer = SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
            if (answer & CDRF_SKIPDEFAULT) {
                painter.drawImage(0, 0, dc.Picture());
                return;
            }
        }
        // The parent is called a second time, now at CDDS_POSTPAINT, to draw over the default
        // look.
        if (answer & CDRF_NOTIFYPOSTPAINT) {
            CItemDc dc(look, QPoint(0, 0), font);
            nm.dwDrawStage = CDDS_POSTPAINT;
            nm.hdc = dc.Dc();
            SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
            painter.drawImage(0, 0, dc.Picture());
            return;
        }
        // A widget can have only one active painter, so this one must end before the QStylePainter
        // below opens. The code from here on serves a parent that set neither flag, and draws
        // straight to the widget instead of using the prepared picture.
        painter.end();
        QStylePainter p(this);   // the toolkit's own look, with the layer's focus cue
        QStyleOptionButton o;
        initStyleOption(&o);
        AddCue(this, o);
        if (!(StyleOf(hwnd) & BS_MULTILINE)) {
            p.drawControl(QStyle::CE_PushButton, o);
            return;
        }
        // BS_MULTILINE: the face, then the text wrapped within it.
        p.drawControl(QStyle::CE_PushButtonBevel, o);
        const QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &o, this);
        p.drawItemText(r, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, o.palette, isEnabled(), o.text,
                       QPalette::ButtonText);
        if (o.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect f;
            f.QStyleOption::operator=(o);
            f.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &o, this);
            p.drawPrimitive(QStyle::PE_FrameFocusRect, f);
        }
    }
};

// The right and bottom edges are outside: in a client area 80 wide, x = 79 is in and 80 is not.
// The coordinates are read as signed, so with the mouse captured a pointer left of the button
// gives a negative x and counts as outside.
bool InsideClient(HWND hwnd, LPARAM lParam)
{
    RECT rc;
    GetClientRect(hwnd, &rc);
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
}

// A press by mouse or space bar only sets the pushed state; the click comes on release, and only
// if the press is still valid then. All clicks go through Click, which may end in the destruction
// of the window, so each case returns right after it without using w.
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    // Messages can arrive while no record exists for the window; they get the default handling.
    if (!w) return DefWindowProcW(hwnd, message, wParam, lParam);
    const DWORD type = ButtonType(hwnd);
    switch (message) {
    case WM_GETDLGCODE:
        // Answering as a static tells the dialog's keyboard handling that a group box is not a
        // button to press or to focus.
        if (type == BS_GROUPBOX) return DLGC_STATIC;
        if (IsRadioType(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        // An owner-drawn button is a push button the program paints.
        if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        return DLGC_BUTTON;
    // A group box lets the mouse through, so it does not take hits meant for the controls inside
    // its frame.
    case WM_NCHITTEST:
        if (type == BS_GROUPBOX) return -1;   // HTTRANSPARENT
        break;
    // The class has CS_DBLCLKS, so the second press of a quick pair comes as WM_LBUTTONDBLCLK. It
    // is handled as an ordinary press; otherwise every second fast click would be lost.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (type == BS_GROUPBOX) return 0;
        SetFocus(hwnd);
        SetCapture(hwnd);
        ShowPushed(*w, true);
        return 0;
    case WM_MOUSEMOVE:
        // While the mouse is captured the button rises when the pointer leaves it and sinks again
        // when it returns, which shows whether letting go will click.
        if (GetCapture() == hwnd) ShowPushed(*w, InsideClient(hwnd, lParam));
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == hwnd) {
            // The hit is worked out first, then capture and pushed state are given up, and the
            // click comes last: the parent's handler may open a dialog, which must not find the
            // mouse still captured here.
            const bool inside = InsideClient(hwnd, lParam);
            ReleaseCapture();
            ShowPushed(*w, false);
            if (inside) Click(*w);
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_F1) return DefWindowProcW(hwnd, message, wParam, lParam);   // WM_HELP up to the dialog
        if (wParam == VK_SPACE && type != BS_GROUPBOX) ShowPushed(*w, true);
        return 0;
    case WM_KEYUP:
        // The key's release counts only if the press is still in force. WM_KILLFOCUS clears the
        // pushed state, so moving the focus away with the space bar held cancels the click.
        if (wParam == VK_SPACE && w->pushed) {
            ShowPushed(*w, false);
            Click(*w);
        }
        return 0;
    case WM_CHAR:
        // The space bar has already been dealt with by its key-down and key-up, so its character
        // is swallowed.
        return 0;
    case WM_KILLFOCUS:
        if (w->pushed) ShowPushed(*w, false);
        w->widget->update();   // the focus cue goes
        return 0;
    case BM_CLICK:
        Click(*w);
        return 0;
    case BM_GETCHECK:
        return IsCheckType(type) || IsRadioType(type) ? w->check : 0;
    case BM_SETCHECK:
        if (IsCheckType(type) || IsRadioType(type)) {
            // Values above 2 become checked, and indeterminate stays only for the three-state
            // types: a wParam of 2 gives 2 on BS_3STATE but 1 on BS_CHECKBOX. The parent is not
            // notified.
            w->check = static_cast<UINT>(wParam) > BST_INDETERMINATE ? BST_CHECKED : static_cast<UINT>(wParam);
            if (w->check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) w->check = BST_CHECKED;
            ShowCheck(*w);
        }
        return 0;
    case BM_GETSTATE:
        // The check state takes the low two bits, pushed is 4 and focus is 8: a checked box that
        // has the focus answers 9.
        return w->check | (w->pushed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0);
    case BM_SETSTATE:
        ShowPushed(*w, wParam != 0);
        return 0;
    case BM_SETSTYLE:
        // Button styles fill the low 16 bits and window styles the high 16, and only the low half
        // is replaced: style 0x50010000 with wParam 1 becomes 0x50010001.
        SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>((StyleOf(hwnd) & ~0xFFFFu) | (wParam & 0xFFFF)));
        if (auto* p = qobject_cast<QPushButton*>(w->widget)) p->setDefault((wParam & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        return 0;
    case BM_SETIMAGE: {
        if (wParam != IMAGE_BITMAP && wParam != IMAGE_ICON) return 0;
        // One slot holds either kind of image, and the handle before is returned only if it was of
        // the kind now set. The button never deletes an image; that stays with the program.
        const HANDLE before = w->imageType == wParam ? w->image : nullptr;
        w->image = reinterpret_cast<HANDLE>(lParam);
        w->imageType = static_cast<UINT>(wParam);
        ShowButtonFace(*w);
        return reinterpret_cast<LRESULT>(before);
    }
    case BM_GETIMAGE:
        return reinterpret_cast<LRESULT>(w->imageType == wParam ? w->image : nullptr);
    case BCM_SETSHIELD:
        w->shield = lParam != 0;
        ShowButtonFace(*w);
        return 1;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// This and TextEdit give null when the widget is not of their kind, and that is how the code tells
// a one-line edit from a multi-line one, or from another control altogether.
QLineEdit* LineEdit(CUiWnd& w) { return qobject_cast<QLineEdit*>(w.widget); }

QPlainTextEdit* TextEdit(CUiWnd& w) { return qobject_cast<QPlainTextEdit*>(w.widget); }

// Hands a key or mouse event to the edit's widget itself.
void Replay(CUiWnd& w, QEvent& e)
{
    CReplayScope replay;
    QWidget* target = w.widget;
    // QPlainTextEdit is a scroll area: it takes keys itself, but mouse events reach it through its
    // viewport.
    if (QPlainTextEdit* t = TextEdit(w); t && e.type() != QEvent::KeyPress) target = t->viewport();
    QCoreApplication::sendEvent(target, &e);
}

Qt::KeyboardModifiers HeldModifiers()
{
    Qt::KeyboardModifiers m;
    // GetKeyState sets the top bit of its result while a key is down, which makes the value
    // negative.
    if (GetKeyState(VK_SHIFT) < 0) m |= Qt::ShiftModifier;
    if (GetKeyState(VK_CONTROL) < 0) m |= Qt::ControlModifier;
    return m;
}

void InsertText(CUiWnd& w, const QString& text)
{
    // The inserted text replaces the selection, if there is one. The widget then reports the
    // change through textChanged, and so the parent gets EN_UPDATE and EN_CHANGE.
    if (QLineEdit* e = LineEdit(w)) e->insert(text);
    else if (QPlainTextEdit* t = TextEdit(w)) t->insertPlainText(text);
}

// Typing is split in two: characters are inserted on WM_CHAR, while editing keys and Ctrl
// shortcuts are replayed to the widget on WM_KEYDOWN. A key must be served on one path only, or it
// would act twice.
LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CUiWnd* w = Find(hwnd);
    if (!w) return DefWindowProcW(hwnd, message, wParam, lParam);
    const DWORD style = StyleOf(hwnd);
    const bool multi = TextEdit(*w) != nullptr;
    // A combo box's edit line: the box takes the keys of its list.
    const HWND combo = w->partOf;
    const bool dropped = combo && SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0);
    switch (message) {
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
                       (multi || (dropped && ListTakes(reinterpret_cast<const MSG*>(lParam))) ? DLGC_WANTALLKEYS : 0);
        // In a dialog, Tab moves on, Escape cancels and Return presses the
        // default button unless the edit wants returns.
        if (const auto* msg = reinterpret_cast<const MSG*>(lParam); multi && msg) {
            // The dialog asks about each message by itself, so the key-down and the character of
            // Tab, Escape and Return are both given up. Ctrl+Tab is not: its key-down stays with
            // the edit.
            const bool key = msg->message == WM_KEYDOWN, ch = msg->message == WM_CHAR;
            const WPARAM k = msg->wParam;
            if ((key && k == VK_TAB && GetKeyState(VK_CONTROL) >= 0) || (ch && k == u'\t') ||
                (key && k == VK_ESCAPE) || (ch && k == 0x1B) ||
                (!(style & ES_WANTRETURN) && ((key && k == VK_RETURN) || (ch && k == u'\r'))))
                code &= ~DLGC_WANTALLKEYS;
        }
        return code;
    }
    case WM_CHAR: {
        char16_t c = static_cast<char16_t>(wParam);
        if (style & ES_READONLY) return 0;
        // Return arrives as a carriage return, while the toolkit's document separates its lines
        // with a line feed.
        if (multi && c == u'\r') {
            InsertText(*w, QStringLiteral("\n"));
            return 0;
        }
        if (c < 0x20) return 0;   // controls came as their key-down
        // A character beyond U+FFFF comes as two messages: U+1F600 as 0xD83D, then 0xDE00. The
        // first half is put aside here and joined with the second when that arrives.
        if (c >= 0xD800 && c < 0xDC00) {
            w->highSurrogate = c;
            return 0;
        }
        QString text;
        if (c >= 0xDC00 && c < 0xE000) {
            // A second half with no first half waiting is dropped.
            if (!w->highSurrogate) return 0;
            text = QString(QChar(w->highSurrogate)) + QChar(c);
        } else {
            text = QString(QChar(c));
        }
        // Any character that gets this far clears the waiting half, so it cannot pair up with a
        // later, unrelated one.
        w->highSurrogate = 0;
        // Only typed characters are checked against ES_NUMBER; EM_REPLACESEL and SetWidgetText put
        // in any text.
        if ((style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) return 0;
        InsertText(*w, text);
        return 0;
    }
    case WM_SYSKEYDOWN:
        // Alt with Up or Down belongs to the combo box, not to the text.
        if (combo && (wParam == VK_UP || wParam == VK_DOWN)) return SendMessageW(combo, message, wParam, lParam);
        break;
    case WM_KEYDOWN: {
        if (wParam == VK_F1) return DefWindowProcW(hwnd, message, wParam, lParam);   // WM_HELP up to the dialog
        // Up, Down, Page Up, Page Down and F4 go to the box at any time. Return and Escape go
        // there only while the list is open; with it closed they take the edit's normal course.
        if (combo && (wParam == VK_UP || wParam == VK_DOWN || wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_F4 ||
                      (dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE))))
            return SendMessageW(combo, message, wParam, lParam);
        const int key = QtKeyOfVk(static_cast<UINT>(wParam));
        const Qt::KeyboardModifiers mods = HeldModifiers();
        // Letters and digits are deliberately absent from both lists, as they come in by WM_CHAR.
        // The vertical keys count only in a multi-line edit.
        const bool editKey = key == Qt::Key_Backspace || key == Qt::Key_Delete || key == Qt::Key_Left ||
                             key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End ||
                             (multi && (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                                        key == Qt::Key_PageDown));
        const bool ctrlKey = (mods & Qt::ControlModifier) &&
                             (key == Qt::Key_A || key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X ||
                              key == Qt::Key_Z || key == Qt::Key_Insert);
        // A read-only edit loses Backspace and Delete here. Ctrl+X and Ctrl+V still pass, and it
        // is the widget's own read-only mode that turns them down.
        if ((editKey || ctrlKey) && !((style & ES_READONLY) && (key == Qt::Key_Backspace || key == Qt::Key_Delete))) {
            QKeyEvent e(QEvent::KeyPress, key, mods);
            Replay(*w, e);
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE: {
        if (message == WM_LBUTTONDOWN) SetFocus(hwnd);
        // Moves matter only for dragging a selection, so those without the left button are
        // ignored.
        if (message == WM_MOUSEMOVE && !(wParam & MK_LBUTTON)) return 0;
        const QPointF pos(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        const QEvent::Type type = message == WM_LBUTTONUP ? QEvent::MouseButtonRelease
                                  : message == WM_MOUSEMOVE ? QEvent::MouseMove
                                  : message == WM_LBUTTONDBLCLK ? QEvent::MouseButtonDblClick
                                                                : QEvent::MouseButtonPress;
        // A Qt mouse event carries the buttons held after it, so a release reports none. A move in
        // turn names no button as its cause.
        const Qt::MouseButtons held = message == WM_LBUTTONUP ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent e(type, pos, w->widget->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, HeldModifiers());
        Replay(*w, e);
        return 0;
    }
    case EM_SETSEL:
        if (QLineEdit* e = LineEdit(*w)) {
            const int len = static_cast<int>(e->text().size());
            int start = static_cast<int>(static_cast<intptr_t>(wParam)), end = static_cast<int>(lParam);
            // A negative start removes the selection, and a negative end means the end of the
            // text: in "hello", 0 and -1 select all five characters.
            if (start < 0) {
                e->deselect();
                return 0;
            }
            if (end < 0 || end > len) end = len;
            // A start past the end is drawn back to it. If the end lies before the start, the
            // length is negative and the selection runs backwards: 4 and 1 give a length of -3,
            // with the cursor at 1.
            start = std::min(start, len);
            e->setSelection(start, end - start);
        }
        return 0;
    case EM_GETSEL:
        if (QLineEdit* e = LineEdit(*w)) {
            // Without a selection, start and end are both the cursor position. With "ell" of
            // "hello" selected they are 1 and 4, and the packed result is 0x00040001; both output
            // pointers may be null.
            const int start = e->hasSelectedText() ? static_cast<int>(e->selectionStart()) : e->cursorPosition();
            const int end = start + static_cast<int>(e->selectedText().size());
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
            return MAKELONG(static_cast<WORD>(start), static_cast<WORD>(end));
        }
        return 0;
    case EM_REPLACESEL:
        InsertText(*w, ToQ(reinterpret_cast<LPCWSTR>(lParam)));
        return 0;
    case EM_LIMITTEXT:
        // A limit of 0 means no practical limit. Larger values are capped so that the cast to int
        // cannot turn negative.
        if (QLineEdit* e = LineEdit(*w)) e->setMaxLength(wParam ? static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE);
        return 0;
    case EM_GETMODIFY:
        if (QLineEdit* e = LineEdit(*w)) return e->isModified();
        if (QPlainTextEdit* t = TextEdit(*w)) return t->document()->isModified();
        return FALSE;
    case EM_SETMODIFY:
        if (QLineEdit* e = LineEdit(*w)) e->setModified(wParam != 0);
        else if (QPlainTextEdit* t = TextEdit(*w)) t->document()->setModified(wParam != 0);
        return 0;
    case EM_SETREADONLY:
        // The style bit and the widget's mode have to change together: WM_CHAR, WM_KEYDOWN and
        // FollowParentInk go by the bit, the replayed keys and shortcuts by the widget.
        SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
        if (QLineEdit* e = LineEdit(*w)) e->setReadOnly(wParam != 0);
        else if (QPlainTextEdit* t = TextEdit(*w)) t->setReadOnly(wParam != 0);
        return TRUE;
    case WM_SETFOCUS:
        Notify(*w, EN_SETFOCUS);
        // wParam is the window that had the focus before. If that was the box itself, the focus
        // has not entered the combo box anew and CBN_SETFOCUS is left out. IsWindow is asked
        // because the handler of EN_SETFOCUS may have destroyed the box.
        if (combo && reinterpret_cast<HWND>(wParam) != combo && IsWindow(combo)) NotifyCommand(combo, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        Notify(*w, EN_KILLFOCUS);
        // The same rule on the way out: a move to the box itself is no loss of focus. The box is
        // checked again after the list has closed, as that message can run program code too.
        if (combo && reinterpret_cast<HWND>(wParam) != combo && IsWindow(combo)) {
            SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);   // the list closes as the focus leaves
            if (IsWindow(combo)) NotifyCommand(combo, CBN_KILLFOCUS);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The record may be null, so each case that uses it tests it first.
    CUiWnd* w = Find(hwnd);
    switch (message) {
    case WM_CREATE: {
        // An image static's title names its image in the module.
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        const DWORD type = StyleOf(hwnd) & SS_TYPEMASK;
        // The name can be a number packed into the pointer, so IS_INTRESOURCE must be asked before
        // the first character is read.
        if (w && cs && cs->lpszName && IsImageStatic(type) && (IS_INTRESOURCE(cs->lpszName) || cs->lpszName[0])) {
            const UINT imageType = type == SS_BITMAP ? IMAGE_BITMAP : IMAGE_ICON;
            // The static loads this image itself, and ownImage records that it must free it in the
            // end. Images given to it by message belong to the program.
            if (HANDLE image = LoadImageW(cs->hInstance, cs->lpszName, imageType, 0, 0, 0)) {
                SetStaticImage(*w, image, imageType);
                w->ownImage = true;
            }
        }
        return 0;
    }
    case WM_NCDESTROY:
        // Only an image that the static loaded itself is freed, with the call that fits its kind.
        // Clearing the handle keeps it from being used or freed again.
        if (w && w->ownImage && w->image) {
            if (w->imageType == IMAGE_BITMAP) DeleteObject(w->image);
            else DestroyIcon(static_cast<HICON>(w->image));
            w->image = nullptr;
        }
        break;
    case STM_SETIMAGE:
    case STM_SETICON: {
        if (!w) return 0;
        // STM_SETICON carries the handle in wParam, STM_SETIMAGE the type in wParam and the handle
        // in lParam.
        const HANDLE before = SetStaticImage(*w, reinterpret_cast<HANDLE>(message == STM_SETICON ? wParam : lParam),
                                             message == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(wParam));
        // The image before, the template's too, is the caller's now.
        if (w->image != before) w->ownImage = false;
        return reinterpret_cast<LRESULT>(before);
    }
    case STM_GETIMAGE:
        return w && w->imageType == wParam ? reinterpret_cast<LRESULT>(w->image) : 0;
    case STM_GETICON:
        return w && w->imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(w->image) : 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_NCHITTEST:
        // Without SS_NOTIFY the static lets the mouse through, so clicks on it go to the window
        // beneath.
        if (!(StyleOf(hwnd) & SS_NOTIFY)) return -1;   // HTTRANSPARENT
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Register(LPCWSTR name, WNDPROC proc, UINT style, int extra)
{
    // Fields that are not given stay zero, so these classes have no background brush, cursor or
    // icon of their own.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

Qt::Alignment TextAlignment(DWORD align)
{
    // The values for centre (1) and right (2) are the same among edit and static styles, so both
    // use this function. Anything else is left.
    return align == 1 ? Qt::AlignHCenter : align == 2 ? Qt::AlignRight : Qt::AlignLeft;
}

} // namespace

namespace tvx_ui {

EKind KindOfClass(HWND hwnd)
{
    // Names are compared without regard to case. A class that the program registered under its own
    // name comes out as Generic, even if it builds on a built-in one.
    WCHAR name[64];
    if (!GetClassNameW(hwnd, name, 64)) return EKind::Generic;
    if (!WcsICmp(name, WC_BUTTONW)) return EKind::Button;
    if (!WcsICmp(name, WC_EDITW)) return EKind::Edit;
    if (!WcsICmp(name, WC_STATICW)) return EKind::Static;
    if (!WcsICmp(name, WC_DIALOGW)) return EKind::Dialog;
    if (!WcsICmp(name, WC_LISTVIEWW)) return EKind::ListView;
    if (!WcsICmp(name, WC_TREEVIEWW)) return EKind::TreeView;
    if (!WcsICmp(name, WC_HEADERW)) return EKind::Header;
    if (!WcsICmp(name, PROGRESS_CLASSW)) return EKind::Progress;
    if (!WcsICmp(name, WC_COMBOBOXW)) return EKind::Combo;
    if (!WcsICmp(name, WC_COMBOLBOXW)) return EKind::ComboList;
    if (!WcsICmp(name, WC_TABCONTROLW)) return EKind::Tab;
    if (!WcsICmp(name, WC_LISTBOXW)) return EKind::ListBox;
    if (!WcsICmp(name, UPDOWN_CLASSW)) return EKind::UpDown;
    if (!WcsICmp(name, TOOLTIPS_CLASSW)) return EKind::Tooltip;
    if (!WcsICmp(name, DATETIMEPICK_CLASSW)) return EKind::DatePicker;
    if (!WcsICmp(name, HTMLVIEW_CLASSW)) return EKind::HtmlView;
    return EKind::Generic;
}

void RegisterControlClasses()
{
    // CS_DBLCLKS on buttons and edits is what makes WM_LBUTTONDBLCLK arrive; their procedures rely
    // on it, and statics do without.
    Register(WC_BUTTONW, ButtonProc, CS_DBLCLKS, 0);
    Register(WC_EDITW, EditProc, CS_DBLCLKS, 0);
    Register(WC_STATICW, StaticProc, 0, 0);
    Register(WC_DIALOGW, DefDlgProcW, 0, DLGWINDOWEXTRA + 2);
    RegisterCommonControlClasses();
    InstallClipboardHost();   // the GUI thread's clipboard is the desktop's
}

QWidget* MakeControlWidget(CUiWnd& w, DWORD style, QWidget* parent)
{
    QWidget* widget = nullptr;
    const HWND hwnd = w.hwnd;
    switch (w.kind) {
    case EKind::ListView:
    case EKind::TreeView:
    case EKind::Header:
    case EKind::Progress:
    case EKind::Combo:
        widget = MakeCommonControlWidget(w, style, parent);
        break;
    case EKind::Tab:
    case EKind::ListBox:
    case EKind::UpDown:
    case EKind::Tooltip:
        widget = MakeSmallControlWidget(w, style, parent);
        break;
    case EKind::DatePicker:
        widget = MakeDatePickerWidget(w, style, parent);
        break;
    case EKind::HtmlView:
        widget = MakeHtmlViewWidget(w, style, parent);
        break;
    case EKind::Button: {
        const DWORD type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
            widget = new QGroupBox(parent);
        } else if (IsCheckType(type)) {
            auto* c = new CCheckWidget(parent);
            // The third state is allowed by type, but the cycling through the states is done in
            // Click.
            c->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            widget = c;
        } else if (IsRadioType(type)) {
            // Left on, auto-exclusivity would switch off every sibling radio button under the same
            // parent, across the borders of the groups.
            auto* r = new CRadioWidget(parent);
            r->setAutoExclusive(false);   // groups follow WS_GROUP, in Click
            widget = r;
        } else {
            auto* p = new CPushWidget(parent);
            // With auto-default off, a button becomes the default only through BS_DEFPUSHBUTTON,
            // here or later by BM_SETSTYLE, and not by merely getting the focus.
            p->setAutoDefault(false);
            p->setDefault(type == BS_DEFPUSHBUTTON);
            widget = p;
        }
        break;
    }
    case EKind::Edit:
        if (style & ES_MULTILINE) {
            auto* t = new QPlainTextEdit(parent);
            t->setReadOnly(style & ES_READONLY);
            // Either style means that long lines scroll sideways, so wrapping is turned off.
            if (style & (ES_AUTOHSCROLL | WS_HSCROLL)) t->setLineWrapMode(QPlainTextEdit::NoWrap);
            if (!(style & WS_BORDER) && !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE))
                t->setFrameShape(QFrame::NoFrame);
            // The handler keeps the handle and not the record, and looks it up before each
            // notification, as the parent may destroy the edit on EN_UPDATE. Edits by the user and
            // text set by the program both pass through here; w.quiet silences them in Notify.
            QObject::connect(t, &QPlainTextEdit::textChanged, t, [hwnd] {
                if (CUiWnd* c = Find(hwnd)) Notify(*c, EN_UPDATE);
                if (CUiWnd* c = Find(hwnd)) Notify(*c, EN_CHANGE);
            });
            widget = t;
        } else {
            auto* e = new QLineEdit(parent);
            e->setReadOnly(style & ES_READONLY);
            e->setAlignment(TextAlignment(style & 3) | Qt::AlignVCenter);
            if (style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
            e->setFrame((style & WS_BORDER) || (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE));
            // The toolkit's own default limit is 32767 characters, so it is raised here to the
            // value that EM_LIMITTEXT uses for no limit.
            e->setMaxLength(0x7FFFFFFE);
            // The filter is a child of the edit and is deleted with it.
            e->installEventFilter(new CEditInkFilter(e));
            QObject::connect(e, &QLineEdit::textChanged, e, [hwnd] {
                if (CUiWnd* c = Find(hwnd)) Notify(*c, EN_UPDATE);
                if (CUiWnd* c = Find(hwnd)) Notify(*c, EN_CHANGE);
            });
            widget = e;
        }
        break;
    case EKind::Static:
    // A kind without a case of its own also gets its widget here, with its style read as a
    // static's.
    default: {
        const DWORD type = style & SS_TYPEMASK;
        if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME) {
            auto* f = new QFrame(parent);
            f->setFrameShape(type == SS_ETCHEDHORZ ? QFrame::HLine : type == SS_ETCHEDVERT ? QFrame::VLine : QFrame::Box);
            f->setFrameShadow(QFrame::Sunken);
            widget = f;
        } else {
            auto* l = new CStaticLabel(parent);
            // Plain text keeps the label from reading markup: a text such as <b> is shown as
            // written.
            l->setTextFormat(Qt::PlainText);
            // Types up to SS_RIGHT (0 to 2) are left, centred and right text. Only these wrap, and
            // not with an ellipsis style, which cuts a single line instead.
            l->setAlignment(TextAlignment(type <= SS_RIGHT ? type : 0) | Qt::AlignTop);
            l->setWordWrap(type <= SS_RIGHT && !(style & SS_ELLIPSISMASK));
            if (style & SS_SUNKEN) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            else if (style & WS_BORDER) l->setFrameStyle(QFrame::Box | QFrame::Plain);
            widget = l;
        }
        break;
    }
    }
    // Without tracking the toolkit reports mouse moves only while a button is held.
    widget->setMouseTracking(true);
    return widget;
}

std::u16string WidgetText(CUiWnd& w)
{
    // The user changes an edit's text inside the widget, so w.text may be out of date and the
    // widget is asked instead.
    if (QLineEdit* e = LineEdit(w)) return FromQ(e->text());
    if (QPlainTextEdit* t = TextEdit(w)) {
        // Lines end in CR LF, as the program expects of a multi-line edit.
        QString s = t->toPlainText();
        s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return FromQ(s);
    }
    // A window of its own answers with its title; a child control's text is the one kept in
    // w.text.
    if (TopWidget(w)->isWindow()) return FromQ(TopWidget(w)->windowTitle());
    return w.text;
}

void SetWidgetText(CUiWnd& w, const std::u16string& text)
{
    // Stored first, because ShowButtonFace and ShowStaticText read the text from the record.
    w.text = text;
    const QString q = ToQ(text);
    if (QLineEdit* e = LineEdit(w)) {
        e->setText(q);
        e->setCursorPosition(0);   // the text's start shows, as after WM_SETTEXT
    } else if (QPlainTextEdit* t = TextEdit(w)) {
        QString s = q;
        // The reverse of WidgetText: "a\r\nb" is held as "a\nb" and is read back with its CR LF.
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        t->setPlainText(s);
    } else if (qobject_cast<QAbstractButton*>(w.widget)) {
        ShowButtonFace(w);
    } else if (auto* g = qobject_cast<QGroupBox*>(w.widget)) {
        // A single & would mark a shortcut in a QGroupBox title, so each one left after
        // StripPrefixes is doubled and shows as a plain character.
        g->setTitle(StripPrefixes(q).replace(u'&', QStringLiteral("&&")));
    } else if (auto* l = qobject_cast<QLabel*>(w.widget)) {
        ShowStaticText(w, l);
    } else if (TopWidget(w)->isWindow()) {
        TopWidget(w)->setWindowTitle(q);
    }
}

void ApplyWindowFont(CUiWnd& w)
{
    if (!w.font) return;
    // The font has to be set before PlacedHeight is asked, since that measures with the widget's
    // font. Only controls with a remembered listHeight, which are combo boxes, change their height
    // with it.
    w.widget->setFont(QFontOf(w.font));
    if (w.listHeight) w.widget->resize(w.widget->width(), PlacedHeight(w, w.listHeight));
}

int PlacedHeight(CUiWnd& w, int cy)
{
    // For a combo box with a drop-down list, cy is the height with the list open. It is remembered
    // in listHeight, and the widget gets just the height of its field. A simple combo box, whose
    // list always shows, and all other kinds take cy as it is.
    if (w.kind != EKind::Combo || (StyleOf(w.hwnd) & 3) == CBS_SIMPLE) return cy;
    w.listHeight = cy;
    // Measuring needs a temporary QLineEdit, so the height is worked out once for each font and
    // kept for the life of the program.
    static std::map<QString, int> heights;   // by font
    const QString key = w.widget->font().key();
    auto it = heights.find(key);
    if (it == heights.end()) {
        QLineEdit probe;
        probe.setFont(w.widget->font());
        it = heights.emplace(key, probe.sizeHint().height()).first;
    }
    // An owner-drawn field is at least as high as its parent measured it.
    return std::max(it->second, OwnerDrawFieldHeight(w.hwnd) ? OwnerDrawFieldHeight(w.hwnd) + 6 : 0);
}

} // namespace tvx_ui
