/*
 * Builds real windows from a module's dialog templates and measures them, so the results hold for
 * the fonts and DPI in effect. LintModule drives the work: it takes the names from DialogNames,
 * has MakeHidden create each dialog, and compares the extent DrawTextW reports for a control's
 * text with the room TextRoom finds. KindOf decides which controls are measured and whether their
 * text may wrap. Overlaps then adds its findings while the dialog still exists. Misfits come back
 * as lines of text rather than as test failures, so the caller decides what they mean.
 */
#include "TemplateLint.h"

#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QWidget>
#include <cstring>

#include "platform/dlgtemplate.h"
#include "UiTestSupport.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/wingdi.h"

namespace lint {

namespace {

// Controls that may lie over others: an up-down control sits on the edge
// of its buddy edit.
const char16_t* const kMayOverlap[] = {u"msctls_updown32"};

// An integer name is a small number held in the pointer itself, so it has to be recognised before
// anything reads it as a string. MAKEINTRESOURCEW(104) becomes "#104".
std::string NameText(LPCWSTR name)
{
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    return Utf8FromWide(name);
}

BOOL CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
    // param carries the address of the vector in DialogNames. Returning TRUE keeps the enumeration
    // going; FALSE would end it after one name.
    reinterpret_cast<std::vector<std::string>*>(param)->push_back(NameText(name));
    return TRUE;
}

// The name back as FindResourceW takes it ("#id" is one of its forms).
std::u16string WideName(const std::string& name) { return WideFromUtf8(name); }

INT_PTR InitOnly(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

const WCHAR* HostClass()
{
    // The static runs the registration once and remembers its result, because a class name can't
    // be registered a second time. After a failure the callers get null as the class name.
    static const bool registered = uitest::RegisterTestClass(u"TvxLintHost", DefWindowProcW);
    return registered ? u"TvxLintHost" : nullptr;
}

std::u16string Text(HWND h)
{
    // The extra element is for the terminating null, so an empty text still has a valid buffer.
    // The string is rebuilt up to the first null, which drops any surplus if the reported length
    // was larger than the text.
    std::vector<WCHAR> buffer(static_cast<size_t>(GetWindowTextLengthW(h)) + 1);
    GetWindowTextW(h, buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

std::u16string ClassOf(HWND h)
{
    WCHAR buffer[64];
    GetClassNameW(h, buffer, 64);
    return buffer;
}

// Window class names ignore case, so "BUTTON" and "Button" must match. Only a to z are folded: 'b'
// (98) becomes 'B' (66), other characters must be equal as they are.
bool SameClass(const std::u16string& a, const char16_t* b)
{
    const std::u16string c(b);
    if (a.size() != c.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto up = [](char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch; };
        if (up(a[i]) != up(c[i])) return false;
    }
    return true;
}

enum class EKind { None, Static, Push, Check, Radio, Group };

// None takes a control out of the text check. wraps is set on each path, so a caller may reuse one
// variable for many controls.
EKind KindOf(const std::u16string& cls, DWORD style, bool& wraps)
{
    wraps = false;
    if (SameClass(cls, u"Static")) {
        // The type is a number in the low bits, not a set of flags, so the other style bits must
        // be masked off first: SS_CENTER | SS_NOPREFIX still has to arrive here as SS_CENTER.
        switch (style & SS_TYPEMASK) {
        case SS_LEFT:
        case SS_CENTER:
        case SS_RIGHT:
            wraps = true;
            return EKind::Static;
        case SS_LEFTNOWORDWRAP:
        case 0x0B:   // SS_SIMPLE
            return EKind::Static;
        default:
            return EKind::None;   // images, frames, owner-drawn
        }
    }
    if (!SameClass(cls, u"Button")) return EKind::None;
    wraps = (style & BS_MULTILINE) != 0;
    switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
    case BS_OWNERDRAW:
        return EKind::Push;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
        return EKind::Check;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return EKind::Radio;
    case BS_GROUPBOX:
        // A group box caption stays on one line even if BS_MULTILINE is set.
        wraps = false;
        return EKind::Group;
    default:
        return EKind::None;
    }
}

// The room the control gives its text, in pixels of the control: the
// toolkit's own contents rectangle for buttons (the check mark left out),
// the client area for statics.
QRect TextRoom(HWND control, EKind kind)
{
    RECT client{};
    GetClientRect(control, &client);
    const QRect all(0, 0, client.right, client.bottom);
    QWidget* w = uitest::WidgetOf(control);
    // Without a widget there is no style to ask, so the whole client area counts as room.
    if (!w || kind == EKind::Static) return all;
    QStyle* style = w->style();
    if (kind == EKind::Group) {
        QStyleOptionGroupBox o;
        o.initFrom(w);
        o.rect = all;
        o.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        // The style needs some text to place a label; only the label's left edge is used, so the
        // wording doesn't matter. That inset is taken off both sides: a label starting at 9 in a
        // box 200 wide leaves 182.
        o.text = QStringLiteral("x");
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, w);
        const int inset = std::max(0, label.left());
        return all.adjusted(inset, 0, -inset, 0);
    }
    QStyleOptionButton o;
    o.initFrom(w);
    o.rect = all;
    const QStyle::SubElement element = kind == EKind::Push    ? QStyle::SE_PushButtonContents
                                       : kind == EKind::Check ? QStyle::SE_CheckBoxContents
                                                              : QStyle::SE_RadioButtonContents;
    // The intersection keeps the room from reaching past the client area, whatever the style
    // answers.
    return style->subElementRect(element, &o, w).intersected(all);
}

std::string Rect(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

struct CControl {
    HWND hwnd;
    int id;
    std::u16string cls;
    DWORD style;
    RECT rect;   // in the dialog's client coordinates
};

// The children of parent, in its client coordinates.
std::vector<CControl> ControlsOf(HWND parent)
{
    std::vector<CControl> controls;
    // Walks the direct children only; windows nested inside a control are not listed.
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        CControl k{c, GetDlgCtrlID(c), ClassOf(c), static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE)), {}};
        GetWindowRect(c, &k.rect);
        POINT tl{k.rect.left, k.rect.top}, br{k.rect.right, k.rect.bottom};
        ScreenToClient(parent, &tl);
        ScreenToClient(parent, &br);
        k.rect = {tl.x, tl.y, br.x, br.y};
        controls.push_back(k);
    }
    return controls;
}

std::string Describe(const CControl& c)
{
    return "control " + std::to_string(c.id) + " (" + Utf8FromWide(c.cls) + ")";
}

} // namespace

std::vector<std::string> DialogNames(HMODULE module)
{
    std::vector<std::string> names;
    EnumResourceNamesW(module, RT_DIALOG, CollectName, reinterpret_cast<LONG_PTR>(&names));
    return names;
}

// *host is filled before the dialog is created, so it can hold a window even when the result is
// null. The caller destroys the dialog first and then the host.
HWND MakeHidden(HMODULE module, LPCWSTR name, HWND* host)
{
    *host = nullptr;
    HRSRC r = FindResourceW(module, name, RT_DIALOG);
    if (!r) return nullptr;
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, r)));
    // Resource data must not be written to, so the style is changed in a copy.
    std::vector<uint8_t> copy(data, data + SizeofResource(module, r));
    copy.resize(copy.size() + 8, 0);
    tvx_ui::CDlgTemplate t;
    std::string error;
    if (!tvx_ui::ParseDialogTemplate(data, SizeofResource(module, r), t, error)) return nullptr;
    // DLGTEMPLATEEX keeps its style after version, signature, help id and
    // extended style; DLGTEMPLATE starts with it.
    const size_t at = t.extended ? 12 : 0;
    DWORD style;
    // memcpy is used because a byte buffer gives no promise of DWORD alignment or type at this
    // offset.
    std::memcpy(&style, copy.data() + at, 4);
    style &= ~WS_VISIBLE;
    std::memcpy(copy.data() + at, &style, 4);
    HWND parent = nullptr;
    if (t.style & (WS_CHILD | DS_CONTROL)) {
        parent = CreateWindowExW(0, HostClass(), u"lint host", WS_POPUP, 0, 0, 2400, 2000, nullptr, nullptr, nullptr,
                                 nullptr);
        *host = parent;
    }
    return CreateDialogIndirectParamW(module, copy.data(), parent, InitOnly, 0);
}

std::vector<std::string> LintModule(HMODULE module, const std::string& moduleName, int* checked, int margin)
{
    std::vector<std::string> faults;
    HDC screen = GetDC(nullptr);
    const std::string dpi = std::to_string(GetDeviceCaps(screen, LOGPIXELSX)) + " dpi";
    ReleaseDC(nullptr, screen);
    int made = 0;
    for (const std::string& name : DialogNames(module)) {
        const std::string where = moduleName + ", template " + name + ", ";
        const std::u16string wide = WideName(name);
        HWND host = nullptr;
        const HWND dialog = MakeHidden(module, wide.c_str(), &host);
        if (!dialog) {
            // The error code is read before DestroyWindow, which could replace it. A template that
            // fails here is not counted in made, so checked falls short of the number of names.
            faults.push_back(where + "could not be made (error " + std::to_string(GetLastError()) + ")");
            if (host) DestroyWindow(host);
            continue;
        }
        ++made;
        // Converts the margin with the dialog's own font: 4 horizontal units are one average
        // character width. A margin of 0 stays 0.
        RECT units{0, 0, margin, 0};
        MapDialogRect(dialog, &units);
        for (const CControl& k : ControlsOf(dialog)) {
            const HWND c = k.hwnd;

            bool wraps = false;
            const EKind kind = KindOf(k.cls, k.style, wraps);
            const std::u16string text = Text(c);
            if (kind == EKind::None || text.empty()) continue;
            const QRect room = TextRoom(c, kind);
            HDC dc = GetDC(c);
            // A fresh DC doesn't hold the control's font, so without this the text would be
            // measured in another one.
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(c, WM_GETFONT, 0, 0)));
            // DrawTextW normally takes "&" as a mnemonic mark and gives it no width. A static with
            // SS_NOPREFIX draws it, so it has to be measured too.
            const UINT prefix = kind == EKind::Static && (k.style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
            RECT line{0, 0, room.width(), 0};
            DrawTextW(dc, text.c_str(), -1, &line, DT_CALCRECT | DT_SINGLELINE | prefix);
            RECT need = line;
            // A control with room for one line only holds the text on one
            // line, with the margin beside it; taller wrapping ones wrap.
            const bool oneRow = !wraps || room.height() < 2 * line.bottom;
            if (!oneRow) {
                // With DT_WORDBREAK the width is fixed and the height grows. A single word wider
                // than the room widens the rectangle instead, so it still shows up as a misfit.
                need = RECT{0, 0, room.width(), 0};
                DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | prefix);
            }
            SelectObject(dc, old);
            ReleaseDC(c, dc);
            // A group box's height belongs to its frame, not its caption, so only the width is
            // tested for it.
            const int height = kind == EKind::Group ? need.bottom : room.height();
            const int spare = oneRow ? units.right : 0;
            // An exact fit passes: text of 60 px with 6 px to spare fits a room of 66 px and fails
            // in 65.
            if (need.right + spare > room.width() || need.bottom > height)
                faults.push_back(where + Describe(k) + " \"" + Utf8FromWide(text) + "\": the text needs " +
                                 std::to_string(need.right) + " x " + std::to_string(need.bottom) + " px" +
                                 (spare ? " and " + std::to_string(spare) + " px to spare" : "") +
                                 ", the control gives " + std::to_string(room.width()) + " x " +
                                 std::to_string(height) + " px" + (oneRow ? "" : " (wrapped)") + " at " + dpi);
        }
        for (std::string& f : Overlaps(dialog, where)) faults.push_back(std::move(f));
        DestroyWindow(dialog);
        if (host) DestroyWindow(host);
    }
    if (checked) *checked = made;
    return faults;
}

std::vector<std::string> Overlaps(HWND parent, const std::string& where)
{
    HDC screen = GetDC(nullptr);
    const std::string dpi = std::to_string(GetDeviceCaps(screen, LOGPIXELSX)) + " dpi";
    ReleaseDC(nullptr, screen);
    const std::vector<CControl> controls = ControlsOf(parent);
    std::vector<std::string> faults;
    for (size_t i = 0; i < controls.size(); ++i) {
        const CControl& a = controls[i];
        bool wraps = false;
        auto exempt = [&](const CControl& c) {
            // The style bit is tested because IsWindowVisible would also be false for children of
            // a hidden dialog.
            if (!(c.style & WS_VISIBLE) || KindOf(c.cls, c.style, wraps) == EKind::Group) return true;
            for (const char16_t* cls : kMayOverlap)
                if (SameClass(c.cls, cls)) return true;
            return false;
        };
        if (exempt(a)) continue;
        // Starting after i reports each pair once and never compares a control with itself.
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const CControl& b = controls[j];
            if (exempt(b)) continue;
            // The comparisons are strict, so controls that merely touch don't meet: one ending at
            // 50 and one starting at 50 pass, while a start at 49 overlaps.
            const bool meet = a.rect.left < b.rect.right && b.rect.left < a.rect.right && a.rect.top < b.rect.bottom &&
                              b.rect.top < a.rect.bottom;
            if (meet)
                faults.push_back(where + Describe(a) + " " + Rect(a.rect) + " and " + Describe(b) + " " + Rect(b.rect) +
                                 " overlap at " + dpi);
        }
    }
    return faults;
}

} // namespace lint
