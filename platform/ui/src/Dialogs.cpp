// Dialogs made from templates, their modal loop and keyboard navigation,
// and message boxes.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include "platform/dlgtemplate.h"
#include "UiWindow.h"
#include "platform/commctrl.h"
#include "platform/errors.h"
#include "platform/prsht.h"
#include "platform/resources.h"
#include "platform/uiapp.h"
#include "platform/wstr.h"

using namespace tvx_ui;

namespace {

// Templates handed over by pointer alone and inside no loaded resource
// come from the program's own code; this bounds what is read of them.
constexpr size_t kMaxInMemoryTemplate = 1u << 20;

// Each thread has its own filter. RunModal offers it every message first, and a true result ends
// the handling of that message.
thread_local UiModalFilter t_modalFilter = nullptr;

// The window owns the state, so the pointer dies with it. Fetch it again after any call that may
// run a handler and destroy the dialog.
CDialogState* DialogOf(HWND hwnd)
{
    CUiWnd* w = Find(hwnd);
    return w && w->dialog ? w->dialog.get() : nullptr;
}

// Looks at the control's own style bits, not at whether its parents are on screen.
// CreateFromTemplate relies on this when it looks for the first tab stop of a dialog that is still
// hidden.
bool Takes(HWND h, bool needTabStop)
{
    const DWORD style = StyleOf(h);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED) && (!needTabStop || (style & WS_TABSTOP));
}

LRESULT DlgCode(HWND ctrl, const MSG* msg);

// Shown, enabled and no label: a control the keyboard can reach.
bool TakesFocus(HWND h) { return Takes(h, false) && !(DlgCode(h, nullptr) & DLGC_STATIC); }

bool StartsGroup(HWND h) { return (StyleOf(h) & WS_GROUP) && !(DlgCode(h, nullptr) & DLGC_STATIC); }

bool IsRadio(HWND h) { return h && (DlgCode(h, nullptr) & DLGC_RADIOBUTTON); }

// The button type is a number in the low style bits, not a set of flags, so it is masked and
// compared. Check boxes, radio buttons and owner-drawn buttons fail the test and never take the
// default look.
bool IsPushButton(HWND h)
{
    return h && KindOfClass(h) == EKind::Button &&
           ((StyleOf(h) & BS_TYPEMASK) == BS_PUSHBUTTON || (StyleOf(h) & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
}

// The outermost dialog hwnd is part of: a page's or child dialog's
// buttons share their sheet's default.
HWND RootDialog(HWND hwnd)
{
    HWND root = nullptr;
    // The climb goes on only from WS_CHILD windows, because GetParent on a popup would return its
    // owner and lead into another dialog. The last match on the way up is the outermost.
    for (HWND h = hwnd; h; h = (StyleOf(h) & WS_CHILD) ? GetParent(h) : nullptr)
        if (CUiWnd* w = Find(h); w && w->dialog) root = h;
    return root;
}

// CreateFromTemplate gives every dialog it makes WS_EX_CONTROLPARENT, so a child dialog built from
// a template qualifies without asking for it.
bool IsControlParent(HWND h)
{
    return (StyleOf(h) & WS_CHILD) && (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
}

// The dialog's controls in order; a child with WS_EX_CONTROLPARENT (a
// property page, a child dialog) stands for its own controls, when shown.
void CollectControls(HWND parent, std::vector<HWND>& out)
{
    // Walks depth first, so a page's controls take the place of the page itself in the tab order.
    // A hidden or disabled container drops out with everything in it.
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (!IsControlParent(h)) out.push_back(h);
        else if (Takes(h, false)) CollectControls(h, out);
    }
}

std::vector<HWND> Controls(HWND dialog)
{
    std::vector<HWND> out;
    CollectControls(dialog, out);
    return out;
}

// Direct children only, with containers listed as ordinary entries, unlike Controls(), which looks
// inside them.
std::vector<HWND> Siblings(HWND parent)
{
    std::vector<HWND> out;
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) out.push_back(h);
    return out;
}

// The controls of ctrl's group among its siblings: from the WS_GROUP
// control at or before it to the control before the next WS_GROUP one. A
// label's WS_GROUP (the template default of a static) ends no group: a
// note between two radio buttons keeps them together.
std::vector<HWND> GroupOf(HWND dialog, HWND ctrl)
{
    // A control inside a page is grouped with the page's children. A null or foreign control falls
    // back to the dialog's children, is not found there, and gives an empty group.
    const std::vector<HWND> all = Siblings(ctrl && IsChild(dialog, ctrl) ? GetParent(ctrl) : dialog);
    auto it = std::find(all.begin(), all.end(), ctrl);
    if (it == all.end()) return {};
    // With A (group), B, C (group), D and ctrl B, the start steps back to A and the end stops at
    // C, giving A and B. The end search begins after ctrl, so a control that starts its own group
    // does not end it.
    auto first = it;
    while (first != all.begin() && !StartsGroup(*first)) --first;
    auto last = it + 1;
    while (last != all.end() && !StartsGroup(*last)) ++last;
    return std::vector<HWND>(first, last);
}

LRESULT DlgCode(HWND ctrl, const MSG* msg)
{
    // With a message, the control can answer for that very key; with null it describes itself in
    // general.
    return SendMessageW(ctrl, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg));
}

// Focus moved by the keyboard: its cue is drawn, an edit's whole text is
// selected.
void FocusControl(HWND ctrl)
{
    if (!ctrl) return;
    SetFocus(ctrl);
    // Setting the focus runs handlers that may destroy the control, so it is looked up only
    // afterwards.
    if (CUiWnd* w = Find(ctrl)) {
        w->widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        w->widget->update();
    }
    if (DlgCode(ctrl, nullptr) & DLGC_HASSETSEL) SendMessageW(ctrl, EM_SETSEL, 0, -1);
}

HWND DefaultButton(HWND dialog)
{
    // Asked by message rather than read from the state, so that a dialog procedure can give its
    // own answer.
    const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    if (HIWORD(static_cast<DWORD_PTR>(def)) == DC_HASDEFID) return GetDlgItem(dialog, LOWORD(static_cast<DWORD_PTR>(def)));
    return nullptr;
}

// A disabled button swallows the press. A missing one does not: the command still goes out with a
// null handle, which is how Escape reaches a dialog that has no Cancel button.
void PressButton(HWND dialog, int id)
{
    const HWND button = GetDlgItem(dialog, id);
    if (button && !IsWindowEnabled(button)) return;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// The next or previous page of a property sheet (not a wizard) that is
// dialog or holds it; false when there is none.
bool TurnSheetPage(HWND dialog, bool back)
{
    for (HWND h = dialog; h; h = (StyleOf(h) & WS_CHILD) ? GetParent(h) : nullptr) {
        const HWND tab = static_cast<HWND>(GetPropW(h, kSheetTabProp));
        // The tab has to be a direct child of the window that names it; otherwise the climb goes
        // on.
        if (!tab || GetParent(tab) != h) continue;
        const int n = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
        // A sheet with a single page has nowhere to turn, but the key still counts as used.
        if (n < 2) return true;
        const int cur = static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
        const HWND focus = GetFocus();
        // Read before the switch, so that the comparison below can tell a page that changed from
        // one that stayed.
        const HWND page = reinterpret_cast<HWND>(SendMessageW(h, PSM_GETCURRENTPAGEHWND, 0, 0));
        // Adding n - 1 steps back without going negative: with 3 pages, back from 0 is (0 + 2) % 3
        // = 2, and forward from 2 is 3 % 3 = 0.
        SendMessageW(h, PSM_SETCURSEL, static_cast<WPARAM>((cur + (back ? n - 1 : 1)) % n), 0);
        // The focus leaves a page that was put away for the new one's first control.
        const HWND now = reinterpret_cast<HWND>(SendMessageW(h, PSM_GETCURRENTPAGEHWND, 0, 0));
        // Focus on something still visible outside the old page, such as the tab itself, is left
        // where it is.
        if (now != page && now && (!focus || !IsWindowVisible(focus) || (page && IsChild(page, focus))))
            if (const HWND first = GetNextDlgTabItem(now, nullptr, FALSE); first && IsChild(now, first)) FocusControl(first);
        return true;
    }
    return false;
}

// The control whose text marks c with "&".
HWND MnemonicControl(HWND dialog, char16_t c)
{
    const char16_t want = WcsToUpperChar(c);
    for (HWND h : Controls(dialog)) {
        // A static with SS_NOPREFIX shows "&" as plain text, so it marks nothing there.
        if (!Takes(h, false) || (KindOfClass(h) == EKind::Static && (StyleOf(h) & SS_NOPREFIX))) continue;
        WCHAR text[256];
        GetWindowTextW(h, text, 256);
        for (const WCHAR* p = text; *p; ++p) {
            // "&&" is a literal ampersand and is stepped over; the first single "&" decides. "Save
            // && E&xit" therefore answers to X only. When several controls share a letter, the
            // first in tab order wins.
            if (*p != u'&') continue;
            if (p[1] == u'&') {
                ++p;
                continue;
            }
            if (p[1] && WcsToUpperChar(p[1]) == want) return h;
            break;
        }
    }
    return nullptr;
}

void ChooseMnemonic(HWND dialog, HWND ctrl)
{
    const LRESULT code = DlgCode(ctrl, nullptr);
    if (code & DLGC_STATIC) {
        // A label hands over to the control after it.
        const std::vector<HWND> all = Controls(dialog);
        auto it = std::find(all.begin(), all.end(), ctrl);
        // ctrl was picked from this same list, so the search has found it and the first step
        // forward is valid. Hidden, disabled and non-tab-stop controls are passed over.
        for (++it; it != all.end(); ++it)
            if (Takes(*it, true)) {
                FocusControl(*it);
                return;
            }
        return;
    }
    if (code & DLGC_BUTTON) {
        // The focus moves before the click, so the click's handler already finds it on the button.
        SetFocus(ctrl);
        SendMessageW(ctrl, BM_CLICK, 0, 0);
        return;
    }
    FocusControl(ctrl);
}

// Sets own to true only for a font created here, which somebody must then delete. The default GUI
// font is shared and must not be.
HFONT DialogFont(const CDlgTemplate& t, bool& own)
{
    own = false;
    if (!t.hasFont) return DefaultGuiFont();
    LOGFONTW lf{};
    // A negative height asks for the character height without the internal leading. 8 points at 96
    // dpi give 8 * 96 / 72 = 10.67, so -11.
    lf.lfHeight = -MulDiv(t.pointSize ? t.pointSize : 8, ScreenDpi(), 72);
    lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
    lf.lfItalic = t.italic;
    lf.lfCharSet = t.charset;
    // Cut to leave room for the terminator, which the zeroed structure already supplies.
    const size_t n = std::min<size_t>(t.typeface.size(), LF_FACESIZE - 1);
    std::copy_n(t.typeface.data(), n, lf.lfFaceName);
    HFONT f = CreateFontIndirectW(&lf);
    own = f != nullptr;
    return f ? f : DefaultGuiFont();
}

// The dialog base units of a font, as Windows measures them: the average
// width of the letters, rounded, and the font's height.
void BaseUnits(HFONT font, int& x, int& y)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    static const WCHAR kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    GetTextExtentPoint32W(dc, kLetters, 52, &size);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The font has to leave the device context before that is deleted, since the caller goes on
    // using it.
    SelectObject(dc, old);
    DeleteDC(dc);
    // Rounds in integers: 52 letters 318 wide give 318 / 26 = 12, then (12 + 1) / 2 = 6. The floor
    // of 1 keeps later scaling from shrinking everything to zero.
    x = std::max(1, static_cast<int>((size.cx / 26 + 1) / 2));
    y = std::max(1, static_cast<int>(tm.tmHeight));
}

// Ordinals are the class numbers that dialog templates use for the standard controls. An unknown
// one gives null, which makes CreateFromTemplate fail the dialog. A named class is returned as a
// pointer into c and is valid only as long as c is.
LPCWSTR ControlClass(const CNameOrOrd& c)
{
    if (!c.isOrdinal) return reinterpret_cast<LPCWSTR>(c.name.c_str());
    switch (c.ordinal) {
    case 0x80: return WC_BUTTONW;
    case 0x81: return WC_EDITW;
    case 0x82: return WC_STATICW;
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
    default: return nullptr;
    }
}

// The dialog's default button id: the one its template or DM_SETDEFID
// named, else the first BS_DEFPUSHBUTTON seen, else IDOK.
int KnownDefId(HWND dialog)
{
    CDialogState* d = DialogOf(dialog);
    // A negative defId means that the default has not been settled yet.
    if (d && d->defId >= 0) return d->defId;
    int id = IDOK;
    for (HWND h : Controls(dialog))
        if (KindOfClass(h) == EKind::Button && (StyleOf(h) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            id = GetDlgCtrlID(h);
            break;
        }
    // Kept because DialogFocusMoved moves the default style to whichever push button has the
    // focus. A later scan would then find that button instead of the dialog's own default.
    if (d) d->defId = id;
    return id;
}

// Sends a message only when the look really changes, which saves repaints, and leaves other button
// types as they are.
void SetDefLook(HWND button, bool def)
{
    const DWORD type = StyleOf(button) & BS_TYPEMASK;
    if (def && type == BS_PUSHBUTTON) SendMessageW(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    if (!def && type == BS_DEFPUSHBUTTON) SendMessageW(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
}

} // namespace

namespace tvx_ui {

// Moves the default look to the focused push button, or back to the real default when the focus is
// on anything else. Only the look moves: the id that DM_GETDEFID reports stays the same.
void DialogFocusMoved(HWND hwnd)
{
    const HWND root = RootDialog(hwnd);
    if (!root || root == hwnd) return;
    // This has to come before any look is changed, since the first call settles the default id
    // from the styles.
    const HWND def = GetDlgItem(root, KnownDefId(root));
    const HWND shown = IsPushButton(hwnd) ? hwnd : def;
    for (HWND h : Controls(root))
        if (IsPushButton(h)) SetDefLook(h, h == shown);
}

// The order matters: the font gives the base units, these give the sizes, the dialog state must
// exist before controls are made and focused, and WM_INITDIALOG comes once all controls are there.
// Returns null on failure and also when the dialog's own handler destroyed it.
HWND CreateFromTemplate(HINSTANCE instance, const CDlgTemplate& t, HWND owner, DLGPROC proc, LPARAM param)
{
    if (!UiIsGuiThread()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Taken before anything is created, since creation and WM_INITDIALOG can both move the focus.
    // RunModal gives it back from the dialog state.
    const HWND focusBefore = GetFocus(), activeBefore = GetActiveWindow();
    bool ownFont = false;
    HFONT font = DialogFont(t, ownFont);
    int bx = 6, by = 13;
    BaseUnits(font, bx, by);
    // Template units are quarters of the base width and eighths of the base height. With base
    // units of 6 by 13, a 50 by 14 button is 75 by 23 pixels (22.75 rounded).
    auto px = [bx](int v) { return MulDiv(v, bx, 4); };
    auto py = [by](int v) { return MulDiv(v, by, 8); };
    const bool child = (t.style & WS_CHILD) != 0;
    int x = px(t.x), y = py(t.y);
    int cx = px(t.cx), cy = py(t.cy);
    // A child dialog skips all of this: its position is already relative to the parent, and it has
    // no window manager's frame.
    if (!child) {
        // The template gives the client area; the window is that and the
        // window manager's frame, placed and centred as a whole.
        const QMargins f = WmFrameFor(t.style, t.exStyle | WS_EX_CONTROLPARENT, owner && Find(owner));
        cx += f.left() + f.right();
        cy += f.top() + f.bottom();
        // Relative to the owner's client area, or centred on it (or on the
        // screen) when asked.
        QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                      : QRect(0, 0, 1024, 768);
        if (owner) {
            RECT r;
            // An owner without any width gives nothing to centre on, so the screen area stays.
            if (GetWindowRect(owner, &r) && r.right > r.left) area = QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
        if (t.style & DS_CENTER) {
            x = area.x() + (area.width() - cx) / 2;
            y = area.y() + (area.height() - cy) / 2;
        } else if (owner) {
            POINT o{0, 0};
            ClientToScreen(owner, &o);
            x += o.x;
            y += o.y;
        }
    }
    LPCWSTR cls = t.windowClass.Empty() ? WC_DIALOGW
                  : t.windowClass.isOrdinal ? MAKEINTATOM(t.windowClass.ordinal)
                                            : reinterpret_cast<LPCWSTR>(t.windowClass.name.c_str());
    // Made hidden whatever the template says, so that nobody sees it before its controls are in
    // place and WM_INITDIALOG has run.
    const HWND dialog = CreateWindowExW(t.exStyle | WS_EX_CONTROLPARENT, cls, reinterpret_cast<LPCWSTR>(t.title.c_str()),
                                        t.style & ~WS_VISIBLE, x, y, cx, cy, owner, nullptr, instance, nullptr);
    CUiWnd* w = dialog ? Find(dialog) : nullptr;
    if (!w) {
        // No dialog state has recorded the font yet, so it has to be deleted here.
        if (ownFont) DeleteObject(font);
        if (dialog) DestroyWindow(dialog);
        return nullptr;
    }
    w->dialog = std::make_unique<CDialogState>();
    w->dialog->baseX = bx;
    w->dialog->baseY = by;
    w->dialog->font = font;
    w->dialog->ownFont = ownFont;
    w->dialog->focusBefore = focusBefore;
    w->dialog->activeBefore = activeBefore;
    // Set only now, so the dialog procedure sees none of the messages sent while the window was
    // being created.
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (const CDlgItemTemplate& item : t.items) {
        LPCWSTR itemClass = ControlClass(item.windowClass);
        std::u16string title = item.title.name;
        LPCWSTR text = item.title.isOrdinal ? MAKEINTRESOURCEW(item.title.ordinal) : reinterpret_cast<LPCWSTR>(title.c_str());
        const HWND ctrl =
            itemClass ? CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, itemClass, text, item.style | WS_CHILD,
                                        px(item.x), py(item.y), px(item.cx), py(item.cy), dialog,
                                        reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance,
                                        item.creationData.empty() ? nullptr : const_cast<BYTE*>(item.creationData.data()))
                      : nullptr;
        if (!ctrl) {
            // A control that cannot be made fails the dialog, as on Windows.
            const DWORD e = GetLastError();
            // Destroying the dialog can overwrite the last error, so the control's error is read
            // before and put back after. An unknown class ordinal may leave none, and is then
            // reported as a missing class.
            DestroyWindow(dialog);
            SetLastError(e ? e : ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        SendMessageW(ctrl, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    // Offered to the handler as the control about to get the focus. The search is repeated after
    // WM_INITDIALOG, because the handler may have hidden or disabled this one.
    const HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(dialog))
        FocusControl(GetNextDlgTabItem(dialog, nullptr, FALSE));
    // A handler may destroy the dialog during WM_INITDIALOG, and its handle must not be returned
    // then.
    if (!IsWindow(dialog)) return nullptr;
    if (t.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOWNORMAL);
    return dialog;
}

} // namespace tvx_ui

namespace {

} // namespace

namespace tvx_ui {

// A missing resource leaves the last error as the lookup set it; one that is found but cannot be
// parsed reports ERROR_INVALID_DATA.
bool LoadTemplate(HINSTANCE instance, LPCWSTR name, CDlgTemplate& t)
{
    HRSRC res = FindResourceW(instance, name, RT_DIALOG);
    if (!res) return false;
    std::string error;
    if (!ParseDialogTemplate(LockResource(LoadResource(instance, res)), SizeofResource(instance, res), t, error)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

} // namespace tvx_ui

namespace {

bool ParseIndirect(const void* data, CDlgTemplate& t)
{
    size_t size = ResourceBytesAt(data);
    // Zero means that the pointer lies in no loaded resource, so no exact length is known and the
    // fixed bound is used.
    if (!size) size = kMaxInMemoryTemplate;
    std::string error;
    if (!ParseDialogTemplate(data, size, t, error)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

// Disables the owner's top-level window while the dialog runs, shows the
// dialog and pumps until EndDialog; the dialog is destroyed after.
} // namespace

namespace tvx_ui {

INT_PTR RunModal(HWND dialog, HWND owner)
{
    // The owner may be a control deep inside a window; it is the top-level window that has to stop
    // taking input.
    const HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    // Only a window that was enabled is enabled again. With one modal dialog over another, the
    // inner one must not release a window that the outer one disabled.
    const bool reenable = root && IsWindowEnabled(root) && root != dialog;
    CDialogState* d = DialogOf(dialog);
    // Where the focus was before the dialog was made goes back to it once
    // the dialog is gone.
    const HWND activeBefore = d ? d->activeBefore : nullptr, focusBefore = d ? d->focusBefore : nullptr;
    if (reenable) EnableWindow(root, FALSE);
    // If EndDialog was already called during WM_INITDIALOG, the dialog is never shown, the loop
    // does not start, and the stored result is returned.
    if (d && !d->ended) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        // Focus that a WM_INITDIALOG handler placed inside the dialog is respected.
        if (!GetFocus() || !IsChild(dialog, GetFocus())) FocusControl(GetNextDlgTabItem(dialog, nullptr, FALSE));
    }
    // The state is looked up on every turn, because the last message may have destroyed the
    // dialog.
    while ((d = DialogOf(dialog)) && !d->ended) {
        MSG msg;
        // The owner is told about idle time only when the queue is empty, just before GetMessageW
        // blocks.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && owner)
            SendMessageW(owner, WM_ENTERIDLE, 0 /* MSGF_DIALOGBOX */, reinterpret_cast<LPARAM>(dialog));
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // GetMessageW has used up the quit message, so without posting it again the outer
            // loops would keep running.
            PostQuitMessage(static_cast<int>(msg.wParam));   // for the loops outside this one
            break;
        }
        if (got < 0) break;
        if (t_modalFilter && t_modalFilter(&msg)) continue;
        // TRUE means that the message was handled or already dispatched, so dispatching it here
        // would deliver it twice.
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    d = DialogOf(dialog);
    // Three outcomes: the value given to EndDialog, IDCANCEL when the loop stopped on quit or an
    // error with the dialog still there, and -1 when the window was destroyed without EndDialog.
    const INT_PTR result = d && d->ended ? d->result : (d ? IDCANCEL : -1);
    // The owner is enabled before the dialog goes away; otherwise the activation would have no
    // enabled owner to return to and could pass to another window.
    if (reenable) EnableWindow(root, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    const HWND back = reenable ? root : activeBefore;
    if (back && back != dialog && IsWindow(back) && IsWindowVisible(back) && IsWindowEnabled(back)) {
        SetActiveWindow(back);
        // Handlers may have destroyed, hidden or disabled the old focus window by now, and it must
        // still belong to the window being activated.
        if (focusBefore && IsWindow(focusBefore) && IsWindowVisible(focusBefore) && IsWindowEnabled(focusBefore) &&
            (focusBefore == back || IsChild(back, focusBefore)))
            SetFocus(focusBefore);
    }
    return result;
}

} // namespace tvx_ui

namespace {

} // namespace

void UiSetModalFilter(UiModalFilter filter) { t_modalFilter = filter; }

HWND CreateDialogIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc, LPARAM param)
{
    CDlgTemplate t;
    if (!ParseIndirect(dialogTemplate, t)) return nullptr;
    return CreateFromTemplate(instance, t, parent, proc, param);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param)
{
    CDlgTemplate t;
    if (!LoadTemplate(instance, templateName, t)) return nullptr;
    return CreateFromTemplate(instance, t, parent, proc, param);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND owner, DLGPROC proc, LPARAM param)
{
    CDlgTemplate t;
    if (!ParseIndirect(dialogTemplate, t)) return -1;
    // RunModal shows the dialog itself, after it has disabled the owner, so a dialog that ends
    // during WM_INITDIALOG does not flash up.
    t.style &= ~WS_VISIBLE;
    const HWND dialog = CreateFromTemplate(instance, t, owner, proc, param);
    return dialog ? RunModal(dialog, owner) : -1;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param)
{
    CDlgTemplate t;
    if (!LoadTemplate(instance, templateName, t)) return -1;
    t.style &= ~WS_VISIBLE;
    const HWND dialog = CreateFromTemplate(instance, t, owner, proc, param);
    return dialog ? RunModal(dialog, owner) : -1;
}

// Only marks the dialog as ended; RunModal destroys it later. The calling handler can go on using
// the window and its controls until it returns.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    CDialogState* d = DialogOf(dialog);
    if (!d) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    d->ended = true;
    d->result = result;
    PostMessageW(dialog, WM_NULL, 0, 0);   // the modal loop looks again
    return TRUE;
}

// The dialog procedure sees each message first, and the defaults below run only if it returns
// zero. WM_INITDIALOG is the exception: its result goes back as it is.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC))) {
        // Cleared so that an old value is not returned for this message. A message sent to the
        // same dialog from inside the handler clears it too, so a handler has to store its result
        // last.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        const INT_PTR r = proc(dialog, message, wParam, lParam);
        if (!IsWindow(dialog)) return 0;
        // FALSE from WM_INITDIALOG: the procedure placed the focus itself.
        if (message == WM_INITDIALOG) return r;
        if (r) {
            switch (message) {
            case WM_INITDIALOG:
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLORSTATIC:
                // For these messages the procedure's return value is itself the answer, a brush,
                // and not a mere sign that the message was handled.
                return r;
            default:
                return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
            }
        }
    }
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_CLOSE: {
        const HWND cancel = GetDlgItem(dialog, IDCANCEL);
        // Closing counts as pressing Cancel, so a disabled Cancel button keeps the dialog open.
        // With no such button the command is still posted.
        if (!cancel || IsWindowEnabled(cancel))
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_SETFOCUS:
        // The IsChild test guards against a remembered control that has since been destroyed or
        // moved to another parent.
        if (CDialogState* d = DialogOf(dialog); d && d->lastFocus && IsChild(dialog, d->lastFocus)) SetFocus(d->lastFocus);
        else FocusControl(GetNextDlgTabItem(dialog, nullptr, FALSE));
        return 0;
    case WM_ACTIVATE: {
        // The control with the focus is kept while another window is
        // active and has it again when the dialog comes back.
        CDialogState* d = DialogOf(dialog);
        const HWND focus = GetFocus();
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (d && focus && IsChild(dialog, focus)) d->lastFocus = focus;
        } else if (focus != dialog && !IsChild(dialog, focus)) {
            if (d && d->lastFocus && IsChild(dialog, d->lastFocus)) SetFocus(d->lastFocus);
            else if (const HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE)) FocusControl(first);
            else SetFocus(dialog);
        }
        return 0;
    }
    case WM_NEXTDLGCTL:
        // A nonzero low word of lParam means that wParam is a window handle; otherwise wParam is a
        // direction, nonzero for backwards.
        if (LOWORD(static_cast<DWORD_PTR>(lParam))) FocusControl(reinterpret_cast<HWND>(wParam));
        else FocusControl(GetNextDlgTabItem(dialog, GetFocus(), wParam != 0));
        return 0;
    case DM_GETDEFID:
        return MAKELONG(static_cast<WORD>(KnownDefId(dialog)), DC_HASDEFID);
    case DM_SETDEFID:
        // Stored even if no button has this id, so KnownDefId will return it without looking at
        // the styles again.
        if (CDialogState* d = DialogOf(dialog)) d->defId = static_cast<int>(wParam);
        for (HWND h : Controls(dialog)) {
            if (KindOfClass(h) != EKind::Button) continue;
            const DWORD type = StyleOf(h) & BS_TYPEMASK;
            const bool isNew = GetDlgCtrlID(h) == static_cast<int>(wParam);
            if (type == BS_DEFPUSHBUTTON && !isNew) SendMessageW(h, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            if (type == BS_PUSHBUTTON && isNew) SendMessageW(h, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        }
        return TRUE;
    default:
        return DefWindowProcW(dialog, message, wParam, lParam);
    }
}

// TRUE means that the caller is done with the message, whether it was used for navigation or
// passed on to its window here. FALSE is for messages that do not belong to this dialog, and those
// the caller has to dispatch.
BOOL IsDialogMessageW(HWND dialog, MSG* msg)
{
    if (!msg || !IsWindow(dialog) || !msg->hwnd || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE;
    const HWND focus = GetFocus();
    // Noted on every message, so that there is a recent control to return to when the dialog is
    // activated again.
    if (CDialogState* d = DialogOf(dialog); d && focus && IsChild(dialog, focus)) d->lastFocus = focus;
    switch (msg->message) {
    case WM_KEYDOWN: {
        const LRESULT code = DlgCode(msg->hwnd, msg);
        // The control wants the raw key, so the message skips all navigation and is dispatched at
        // the end.
        if (code & DLGC_WANTALLKEYS) break;
        // Ctrl+(Shift+)Tab and Ctrl+PageDown/PageUp turn a sheet's pages.
        const bool ctrl = GetKeyState(VK_CONTROL) < 0;
        // Tested before plain Tab. Outside a property sheet TurnSheetPage returns false, and
        // Ctrl+Tab then moves the focus as Tab does.
        if (ctrl && (msg->wParam == VK_TAB || msg->wParam == VK_NEXT || msg->wParam == VK_PRIOR) &&
            TurnSheetPage(dialog, msg->wParam == VK_PRIOR || (msg->wParam == VK_TAB && GetKeyState(VK_SHIFT) < 0)))
            return TRUE;
        switch (msg->wParam) {
        case VK_TAB:
            // This leaves only the inner switch; the key then goes to the control like any other.
            if (code & DLGC_WANTTAB) break;
            FocusControl(GetNextDlgTabItem(dialog, focus, GetKeyState(VK_SHIFT) < 0));
            return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            if (code & DLGC_WANTARROWS) break;
            const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
            HWND next = GetNextDlgGroupItem(dialog, focus, back);
            // From a radio button the arrows go round the group's radio
            // buttons, past an edit or list between them.
            if (IsRadio(ControlOf(focus)))
                for (HWND h = next; h && h != ControlOf(focus) && !IsRadio(h); h = GetNextDlgGroupItem(dialog, h, back))
                    next = GetNextDlgGroupItem(dialog, h, back);
            if (next && next != focus) {
                // Landing on an automatic radio button also clicks it, so the choice follows the
                // arrows. The class is checked as well, because the same low style bits mean other
                // things on other controls.
                SetFocus(next);
                if ((StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON && KindOfClass(next) == EKind::Button)
                    SendMessageW(next, BM_CLICK, 0, 0);
            }
            return TRUE;
        }
        case VK_RETURN: {
            // A focused push button is clicked, wherever it is (a page's
            // goes to its page); any other control presses the default.
            if (focus && (DlgCode(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
                // The command goes to the button's direct parent, since a page and its sheet may
                // use the same id for different buttons.
                PressButton(GetParent(focus), GetDlgCtrlID(focus));
                return TRUE;
            }
            const HWND root = RootDialog(dialog);
            const HWND def = DefaultButton(root ? root : dialog);
            // Without a known default button, IDOK goes to the dialog itself.
            PressButton(def ? GetParent(def) : dialog, def ? GetDlgCtrlID(def) : IDOK);
            return TRUE;
        }
        case VK_ESCAPE:
            PressButton(dialog, IDCANCEL);
            return TRUE;
        default:
            break;
        }
        break;
    }
    case WM_CHAR: {
        const LRESULT code = DlgCode(msg->hwnd, msg);
        // Tab, Enter and Escape characters are dropped unless the control asked for them, so that
        // a navigation key is not also typed into it.
        if ((msg->wParam == u'\t' && !(code & DLGC_WANTTAB)) ||
            ((msg->wParam == u'\r' || msg->wParam == 0x1B) && !(code & DLGC_WANTALLKEYS)))
            return TRUE;
        break;
    }
    case WM_SYSCHAR:
        // A letter that no control marks is passed on, so the window can still use it, for example
        // for a menu.
        if (const HWND ctrl = MnemonicControl(dialog, static_cast<char16_t>(msg->wParam))) {
            ChooseMnemonic(dialog, ctrl);
            return TRUE;
        }
        break;
    default:
        break;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    control = ControlOf(control);   // from a combo box's edit line, the combo box's next
    std::vector<HWND> all = Controls(dialog);
    if (previous) std::reverse(all.begin(), all.end());
    auto start = std::find(all.begin(), all.end(), control);
    const size_t n = all.size();
    // An unknown or null control counts as standing at the last place, so the search begins at
    // index 0: with 4 controls, (3 + 1) % 4 = 0. On the reversed list that is the dialog's last
    // control. An empty list skips the loop.
    const size_t from = start == all.end() ? n - 1 : static_cast<size_t>(start - all.begin());
    // Runs up to n, so the starting control is tried last and is returned when it is the only tab
    // stop.
    for (size_t i = 1; i <= n; ++i) {
        const HWND h = all[(from + i) % n];
        if (Takes(h, true)) return h;
    }
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    control = ControlOf(control);
    std::vector<HWND> group = GroupOf(dialog, control);
    if (group.empty()) return control;
    if (previous) std::reverse(group.begin(), group.end());
    const size_t n = group.size();
    // The search succeeds, because a group that is not empty contains the control it was built
    // around.
    const size_t from = static_cast<size_t>(std::find(group.begin(), group.end(), control) - group.begin());
    for (size_t i = 1; i <= n; ++i) {
        const HWND h = group[(from + i) % n];
        // WS_TABSTOP is not required here: in a group of radio buttons often only one carries it,
        // and the arrows must still reach the others.
        if (TakesFocus(h)) return h;
    }
    return control;
}

BOOL MapDialogRect(HWND dialog, RECT* rect)
{
    CDialogState* d = DialogOf(dialog);
    if (!d || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Uses the units stored when the dialog was made. With a base of 6 by 13, a right edge of 40
    // becomes 60 and a bottom of 16 becomes 26.
    rect->left = MulDiv(rect->left, d->baseX, 4);
    rect->right = MulDiv(rect->right, d->baseX, 4);
    rect->top = MulDiv(rect->top, d->baseY, 8);
    rect->bottom = MulDiv(rect->bottom, d->baseY, 8);
    return TRUE;
}

// A missing control gives 0, which cannot be told apart from a control that answered 0.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND h = GetDlgItem(dialog, id);
    return h ? SendMessageW(h, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    const HWND h = GetDlgItem(dialog, id);
    return h ? SetWindowTextW(h, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int bufferMax)
{
    // Emptied first, so that a missing control leaves an empty string; GetDlgItemInt depends on
    // this when it reads its buffer.
    if (buffer && bufferMax > 0) buffer[0] = 0;
    const HWND h = GetDlgItem(dialog, id);
    return h ? static_cast<UINT>(GetWindowTextW(h, buffer, bufferMax)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    // The longest text, "-2147483648", takes 11 characters and the terminator.
    WCHAR text[16];
    if (isSigned) WcsPrintf(text, 16, u"%d", static_cast<int>(value));
    else WcsPrintf(text, 16, u"%u", value);
    return SetDlgItemTextW(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned)
{
    WCHAR text[64];
    GetDlgItemTextW(dialog, id, text, 64);
    const WCHAR* p = text;
    while (*p == u' ') ++p;
    bool negative = false;
    if (isSigned && *p == u'-') {
        negative = true;
        ++p;
    }
    unsigned long long v = 0;
    bool any = false;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + static_cast<unsigned>(*p - u'0');
        any = true;
        // Tested after each digit, so v never grows far enough to overflow 64 bits. The signed
        // limit is one above the largest positive value, to let -2147483648 through.
        if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) {
            any = false;
            break;
        }
    }
    while (*p == u' ') ++p;
    // At least one digit is needed, and only spaces may follow: "12 " is accepted, "12a" is not.
    // Without a minus sign, 2147483648 is turned down here in signed mode.
    const bool ok = any && !*p && (!isSigned || negative || v <= 0x7FFFFFFF);
    if (translated) *translated = ok ? TRUE : FALSE;
    // Zero is also a valid number, so only translated tells the caller which it was.
    if (!ok) return 0;
    // A negative value is returned as its two's complement bits: "-5" gives 0xFFFFFFFB, which the
    // caller casts back to int.
    return negative ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    const HWND h = GetDlgItem(dialog, id);
    if (!h) return FALSE;
    SendMessageW(h, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId)
{
    for (HWND h : Controls(dialog)) {
        const int id = GetDlgCtrlID(h);
        // Every control in the id range is set, so a checkId outside the range clears them all.
        if (id >= firstId && id <= lastId) SendMessageW(h, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

// Message boxes.
namespace {

// The id is both the button's control id and the value that MessageBoxW returns for it. The text
// is an owned copy, so it outlives the buffer it was loaded into.
struct CButtonSpec {
    int id;
    std::u16string text;
};

// The button's text from the active resource module (the language module,
// then the program's), English when neither has it.
CButtonSpec Button(int id)
{
    struct CText {
        int id;
        UINT string;
        const char16_t* english;
    };
    static constexpr CText kTexts[] = {
        {IDOK, IDS_MB_OK, u"OK"},           {IDCANCEL, IDS_MB_CANCEL, u"Cancel"}, {IDABORT, IDS_MB_ABORT, u"&Abort"},
        {IDRETRY, IDS_MB_RETRY, u"&Retry"}, {IDIGNORE, IDS_MB_IGNORE, u"&Ignore"}, {IDYES, IDS_MB_YES, u"&Yes"},
        {IDNO, IDS_MB_NO, u"&No"},
    };
    for (const CText& t : kTexts) {
        if (t.id != id) continue;
        WCHAR buffer[64];
        if (AfxLoadString(t.string, buffer, 64) > 0) return {id, buffer};
        return {id, t.english};
    }
    return {id, u"?"};
}

// The order is the layout from left to right and also the numbering for the MB_DEFBUTTON flags.
// The list is never empty, which MessageBoxW needs when it subtracts one from its size.
std::vector<CButtonSpec> ButtonsOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {Button(IDOK), Button(IDCANCEL)};
    case MB_ABORTRETRYIGNORE: return {Button(IDABORT), Button(IDRETRY), Button(IDIGNORE)};
    case MB_YESNOCANCEL: return {Button(IDYES), Button(IDNO), Button(IDCANCEL)};
    case MB_YESNO: return {Button(IDYES), Button(IDNO)};
    case MB_RETRYCANCEL: return {Button(IDRETRY), Button(IDCANCEL)};
    default: return {Button(IDOK)};
    }
}

INT_PTR MessageBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
    const int id = LOWORD(wParam);
    // Escape and the close box both arrive as IDCANCEL, even in a box with no such button. A
    // Yes/No box has no OK button either, so there the command is swallowed and the box stays
    // open.
    if (id == IDCANCEL && !GetDlgItem(dialog, IDCANCEL)) {
        // Escape closes a box with one OK button, and no box without a
        // way to cancel.
        if (GetDlgItem(dialog, IDOK) && !GetDlgItem(dialog, IDNO) && !GetDlgItem(dialog, IDRETRY)) EndDialog(dialog, IDOK);
        return TRUE;
    }
    EndDialog(dialog, id);
    return TRUE;
}

} // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    if (!UiIsGuiThread()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // A lone CR breaks the line as LF does (the program's texts use both).
    std::u16string lines;
    // A CR followed by LF counts as one break: "a\r\nb\rc" becomes "a\nb\nc". A null text leaves
    // the string empty.
    for (const WCHAR* p = text; p && *p; ++p) {
        if (*p == u'\r') {
            lines += u'\n';
            if (p[1] == u'\n') ++p;
        } else {
            lines += *p;
        }
    }
    // text now points into lines, which must stay unchanged until the label has been created.
    if (text) text = lines.c_str();
    const std::vector<CButtonSpec> buttons = ButtonsOf(type);
    const HWND focusBefore = GetFocus(), activeBefore = GetActiveWindow();
    // The size is a placeholder; the real one is known only once the text has been measured, and
    // is set by MoveWindow at the end.
    const HWND dialog = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, WC_DIALOGW, caption ? caption : u"Error",
                                        WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 100, 100, owner, nullptr, nullptr, nullptr);
    CUiWnd* w = dialog ? Find(dialog) : nullptr;
    if (!w) return 0;
    HFONT font = DefaultGuiFont();
    // The box is built without a template, so it gets its dialog state here; without one RunModal
    // would find nothing to run and return -1.
    w->dialog = std::make_unique<CDialogState>();
    w->dialog->font = font;
    w->dialog->focusBefore = focusBefore;
    w->dialog->activeBefore = activeBefore;
    BaseUnits(font, w->dialog->baseX, w->dialog->baseY);
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(MessageBoxProc));
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    // Layout: icon and text above, the buttons centred below.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    // Sizes of 96 dots per inch, scaled to the screen's.
    const int dpi = ScreenDpi();
    auto scaled = [dpi](int v) { return MulDiv(v, dpi, 96); };
    // The width is the limit for wrapping. Measuring sets the bottom to the height needed and the
    // right edge to the width really used, so a short text gives a narrow box.
    RECT textRect{0, 0, scaled(400), 0};
    DrawTextW(dc, text ? text : u"", -1, &textRect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    DeleteDC(dc);
    // Without an icon both its size and the gap are zero, so the text starts right at the margin.
    const int margin = scaled(12), iconSize = (type & MB_ICONMASK) ? scaled(32) : 0, gap = iconSize ? scaled(10) : 0;
    const int buttonW = scaled(80), buttonH = scaled(24), buttonGap = scaled(8);
    const int buttonsW = static_cast<int>(buttons.size()) * buttonW + static_cast<int>(buttons.size() - 1) * buttonGap;
    const int textH = std::max<int>(textRect.bottom, iconSize);
    // The wider of the text row and the button row decides. At 96 dpi three buttons take 3 * 80 +
    // 2 * 8 = 256, so the client area is at least 256 + 24 = 280 wide.
    const int clientW = std::max(margin * 2 + iconSize + gap + static_cast<int>(textRect.right), buttonsW + margin * 2);
    const int clientH = margin + textH + margin + buttonH + margin;

    if (iconSize) {
        const HWND icon = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE | SS_ICON, margin, margin, iconSize,
                                          iconSize, dialog, reinterpret_cast<HMENU>(static_cast<uintptr_t>(20)), nullptr, nullptr);
        SetWindowPos(icon, nullptr, 0, 0, iconSize, iconSize, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);   // the DPI's size
        const UINT kind = type & MB_ICONMASK;
        const QStyle::StandardPixmap sp = kind == MB_ICONHAND ? QStyle::SP_MessageBoxCritical
                                          : kind == MB_ICONQUESTION ? QStyle::SP_MessageBoxQuestion
                                          : kind == MB_ICONEXCLAMATION ? QStyle::SP_MessageBoxWarning
                                                                       : QStyle::SP_MessageBoxInformation;
        if (CUiWnd* i = Find(icon))
            if (auto* label = qobject_cast<QLabel*>(i->widget)) {
                // The style may have no picture that large: the largest it has, scaled up.
                QPixmap picture = QApplication::style()->standardIcon(sp).pixmap(iconSize, iconSize);
                if (picture.width() < iconSize)
                    picture = picture.scaled(iconSize, iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                label->setPixmap(picture);
            }
    }
    const HWND label = CreateWindowExW(0, WC_STATICW, text ? text : u"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                       margin + iconSize + gap, margin, textRect.right, textH, dialog,
                                       reinterpret_cast<HMENU>(static_cast<uintptr_t>(0xFFFF)), nullptr, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The default button is stored as a number from bit 8 up, so MB_DEFBUTTON2 gives index 1. It
    // is capped at the last button, for a box that has fewer.
    const size_t defIndex = std::min<size_t>(((type & MB_DEFMASK) >> 8), buttons.size() - 1);
    int bx = (clientW - buttonsW) / 2;
    HWND defButton = nullptr;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // Only the first button starts a group, so the arrow keys go round all of them.
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                            (i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        const HWND b = CreateWindowExW(0, WC_BUTTONW, buttons[i].text.c_str(), style, bx, margin + textH + margin, buttonW, buttonH,
                                       dialog, reinterpret_cast<HMENU>(static_cast<uintptr_t>(buttons[i].id)), nullptr, nullptr);
        SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (i == defIndex) defButton = b;
        bx += buttonW + buttonGap;
    }
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    RECT o;
    if (owner && GetWindowRect(owner, &o) && o.right > o.left) area = QRect(o.left, o.top, o.right - o.left, o.bottom - o.top);
    const QMargins f = Find(dialog) ? Find(dialog)->wmFrame : QMargins();
    // The layout so far is for the client area; the frame is added here so that the window is
    // centred as a whole.
    const int windowW = clientW + f.left() + f.right(), windowH = clientH + f.top() + f.bottom();
    MoveWindow(dialog, area.x() + (area.width() - windowW) / 2, area.y() + (area.height() - windowH) / 2, windowW, windowH, FALSE);
    // Set before the loop starts, so RunModal finds the focus inside the box and leaves it on the
    // default button.
    SetFocus(defButton);
    return static_cast<int>(RunModal(dialog, owner));
}
