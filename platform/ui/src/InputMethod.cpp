// The toolkit's input-method events and queries as the IME messages of
// generic windows and dialogs, and their input contexts.
#include "platform/imm.h"

#include <QApplication>
#include <QFontMetrics>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "UiWindow.h"
#include "platform/errors.h"
#include "platform/nls.h"

// The state behind an HIMC. Compose fills the texts and cursor from toolkit events before it sends
// the matching IME message, so a handler that calls ImmGetCompositionStringW reads the text the
// message is about. The Imm setters fill the form and font, which CursorRectangle turns into the
// place and height reported to the toolkit.
struct CInputContext {
    HWND owner = nullptr;        // the window whose own context it is; null when made by ImmCreateContext
    std::u16string composition;
    // Counted in UTF-16 units into composition, from 0 to its length.
    int cursor = 0;
    // The last committed text. It stays after the composition ends, until the next commit replaces
    // it.
    std::u16string result;
    bool hasForm = false;
    COMPOSITIONFORM form{};
    // Holds at most one entry per dwIndex, and ImmSetCandidateWindow accepts indexes 0 to 3.
    std::vector<CANDIDATEFORM> candidates;
    bool hasFont = false;
    LOGFONTW font{};
};

using namespace tvx_ui;

namespace {

// GUI thread only.
std::set<HIMC> g_contexts;
// An entry holding null differs from no entry: with null ContextOf answers null, while without an
// entry it makes a context for the window.
std::map<HWND, HIMC> g_associated;   // a window's context (null: none); missing: its own, made when asked
std::map<HWND, bool> g_composing;
// Zero means not determined yet; Language fills it on first use and InputLocaleChanged replaces
// it.
std::atomic<LANGID> g_language{0};   // read by any thread

// Looks the pointer up without dereferencing it, so a handle that was already destroyed is
// rejected and not read.
bool Valid(HIMC c) { return c && g_contexts.count(c); }

bool TakesIme(CUiWnd* w) { return w && (w->kind == EKind::Generic || w->kind == EKind::Dialog); }

// Makes the window's own context on the first request and records it in both collections. The
// context lives until WindowGone, even when another one is associated in the meantime.
HIMC ContextOf(HWND hwnd)
{
    auto it = g_associated.find(hwnd);
    if (it != g_associated.end()) return it->second;
    if (!Find(hwnd)) return nullptr;
    auto* c = new CInputContext;
    c->owner = hwnd;
    g_contexts.insert(c);
    g_associated[hwnd] = c;
    return c;
}

void WindowGone(HWND hwnd)
{
    g_composing.erase(hwnd);
    // Searches by owner and not through g_associated, because ImmAssociateContext may have
    // replaced the window's own context there while it still exists.
    for (auto it = g_contexts.begin(); it != g_contexts.end();) {
        if ((*it)->owner == hwnd) {
            delete *it;
            it = g_contexts.erase(it);
        } else {
            ++it;
        }
    }
    g_associated.erase(hwnd);
}

// Reads the toolkit's locale just when an application object exists and the caller is on the GUI
// thread; other callers get the user's default language. The answer is cached either way. The
// toolkit writes locale names as ja_JP while LocaleNameToLCID expects ja-JP, hence the
// replacement.
LANGID Language()
{
    if (!g_language) {
        const QInputMethod* im = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && IsGuiThread()
                                     ? QGuiApplication::inputMethod()
                                     : nullptr;
        const std::u16string name = im ? FromQ(im->locale().name().replace(u'_', u'-')) : std::u16string();
        const LCID lcid = name.empty() ? 0 : LocaleNameToLCID(name.c_str(), 0);
        g_language = lcid ? LANGIDFROMLCID(lcid) : GetUserDefaultLangID();
    }
    return g_language.load();
}

HKL LayoutOf(LANGID language)
{
    // Both halves carry the language, so 0x0411 gives 0x04110411. ActivateKeyboardLayout compares
    // the low half.
    return reinterpret_cast<HKL>(static_cast<uintptr_t>(MAKELONG(language, language)));
}

BYTE CharsetOf(LANGID language)
{
    // The whole LANGID has to match, so a language that is not listed, such as 0x0407, gets
    // ANSI_CHARSET.
    switch (language) {
    case 0x0411: return SHIFTJIS_CHARSET;
    case 0x0412: return HANGUL_CHARSET;
    case 0x0804:
    case 0x1004: return GB2312_CHARSET;
    case 0x0404:
    case 0x0C04:
    case 0x1404: return CHINESEBIG5_CHARSET;
    default: return ANSI_CHARSET;
    }
}

// The composition form the window answers, filled beforehand with what
// its context holds or the caret.
COMPOSITIONFORM AskCompositionWindow(HWND hwnd)
{
    COMPOSITIONFORM form{};
    HIMC c = ContextOf(hwnd);
    if (Valid(c) && c->hasForm) {
        form = c->form;
    } else {
        form.dwStyle = CFS_POINT;
        GetCaretPos(&form.ptCurrentPos);
    }
    // The reply is ignored: a window that does not handle the request leaves the form as filled
    // above, and that is then the answer.
    SendMessageW(hwnd, WM_IME_REQUEST, IMR_COMPOSITIONWINDOW, reinterpret_cast<LPARAM>(&form));
    return form;
}

QRect CursorRectangle(HWND hwnd)
{
    const COMPOSITIONFORM form = AskCompositionWindow(hwnd);
    // Looked up after the request, because the window's handler may have destroyed the window
    // while it ran.
    CUiWnd* w = Find(hwnd);
    if (!w) return QRect();
    if (form.dwStyle & CFS_RECT)
        return QRect(form.rcArea.left, form.rcArea.top, form.rcArea.right - form.rcArea.left,
                     form.rcArea.bottom - form.rcArea.top);
    HIMC c = ContextOf(hwnd);
    int height = 0;
    // lfHeight is negative when it gives the character height, so -16 counts as 16. Zero, or no
    // font set, falls through to the height of the window's own font.
    if (Valid(c) && c->hasFont) height = std::abs(static_cast<int>(c->font.lfHeight));
    if (height <= 0) height = QFontMetrics(QFontOf(w->font ? w->font : DefaultGuiFont())).height();
    return QRect(form.ptCurrentPos.x, form.ptCurrentPos.y, 1, height);
}

// The surrounding text, its selection (anchor, cursor) from the window.
bool AskReconversion(HWND hwnd, QString& text, int& anchor, int& cursor)
{
    // The request goes out twice: with a null lParam the window tells the bytes it needs, then it
    // fills a block of that size. The size must cover at least the header and at most 1 MiB.
    const LRESULT size = SendMessageW(hwnd, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0);
    if (size < static_cast<LRESULT>(sizeof(RECONVERTSTRING)) || size > (1 << 20)) return false;
    // Allocated as DWORDs so the structure is aligned, rounded up and with one spare. A size of 50
    // gives 13 + 1 = 14 DWORDs, or 56 bytes.
    std::vector<DWORD> block((static_cast<size_t>(size) + 3) / 4 + 1, 0);
    auto* r = reinterpret_cast<RECONVERTSTRING*>(block.data());
    r->dwSize = static_cast<DWORD>(size);
    if (!SendMessageW(hwnd, WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(r))) return false;
    const size_t bytes = static_cast<size_t>(size);
    // The offset is in bytes and the length in characters. With 50 bytes and an offset of 32, 18
    // bytes remain, so up to 9 characters are accepted. Dividing the remainder avoids the overflow
    // that multiplying the length could cause.
    if (r->dwStrOffset > bytes || (bytes - r->dwStrOffset) / 2 < r->dwStrLen) return false;
    const auto* chars = reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(r) + r->dwStrOffset);
    text = ToQ(std::u16string(chars, r->dwStrLen));
    // dwCompStrOffset counts bytes and dwCompStrLen characters: an offset of 6 with a length of 2
    // gives anchor 3 and cursor 5. Both are held inside the text.
    anchor = std::clamp(static_cast<int>(r->dwCompStrOffset / 2), 0, static_cast<int>(r->dwStrLen));
    cursor = std::clamp(anchor + static_cast<int>(r->dwCompStrLen), 0, static_cast<int>(r->dwStrLen));
    return true;
}

void Answer(HWND hwnd, QInputMethodQueryEvent* e)
{
    const Qt::InputMethodQueries asked = e->queries();
    if (asked & Qt::ImEnabled) e->setValue(Qt::ImEnabled, true);
    if (asked & Qt::ImHints) e->setValue(Qt::ImHints, static_cast<int>(Qt::ImhNone));
    // Both rectangles come from one call, since CursorRectangle sends the window a message each
    // time.
    if (asked & (Qt::ImCursorRectangle | Qt::ImAnchorRectangle)) {
        const QRect r = CursorRectangle(hwnd);
        if (asked & Qt::ImCursorRectangle) e->setValue(Qt::ImCursorRectangle, r);
        if (asked & Qt::ImAnchorRectangle) e->setValue(Qt::ImAnchorRectangle, r);
    }
    if (asked & (Qt::ImSurroundingText | Qt::ImCursorPosition | Qt::ImAnchorPosition | Qt::ImCurrentSelection)) {
        QString text;
        int anchor = 0, cursor = 0;
        // AskReconversion writes its outputs just before it succeeds, so after a failure both
        // positions are still 0 and the toolkit gets an empty text with no selection.
        if (!AskReconversion(hwnd, text, anchor, cursor)) text.clear();
        e->setValue(Qt::ImSurroundingText, text);
        e->setValue(Qt::ImCursorPosition, cursor);
        e->setValue(Qt::ImAnchorPosition, anchor);
        e->setValue(Qt::ImCurrentSelection, text.mid(std::min(anchor, cursor), std::abs(cursor - anchor)));
    }
    // The window is looked up here and not at the top, as the requests above run its code and may
    // destroy it.
    if (CUiWnd* w = Find(hwnd); w && (asked & Qt::ImFont)) e->setValue(Qt::ImFont, QFontOf(w->font ? w->font : DefaultGuiFont()));
}

// Turns one toolkit event into the Windows order: start, result, composition, end. A commit
// without any preedit before it still gets the whole sequence. Each message may destroy the window
// or change its context, so IsWindow and ContextOf are asked again between the steps.
void Compose(HWND hwnd, const QInputMethodEvent* e)
{
    const std::u16string preedit = FromQ(e->preeditString());
    const std::u16string commit = FromQ(e->commitString());
    // WindowGone erases this entry, so the reference must not be used once the first message has
    // been sent. The write at the end looks the entry up anew.
    bool& composing = g_composing[hwnd];
    const auto lastOf = [](const std::u16string& s) { return s.empty() ? WPARAM(0) : WPARAM(s.back()); };
    if (!composing && (preedit.empty() && commit.empty())) return;
    if (!composing) {
        composing = true;
        SendMessageW(hwnd, WM_IME_STARTCOMPOSITION, 0, 0);
        // In the lParam of the candidate notifications each bit stands for one list; 1 names the
        // first.
        if (IsWindow(hwnd)) SendMessageW(hwnd, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    }
    if (!IsWindow(hwnd)) return;
    HIMC c = ContextOf(hwnd);
    // An event can carry a commit and a new preedit together. The commit belongs to the text
    // before it, so it is reported first, and the composition then stays open without a second
    // start message.
    if (!commit.empty()) {
        if (Valid(c)) {
            c->result = commit;
            c->composition.clear();
            c->cursor = 0;
        }
        SendMessageW(hwnd, WM_IME_COMPOSITION, lastOf(commit), GCS_RESULTSTR);
        if (!IsWindow(hwnd)) return;
    }
    if (!preedit.empty()) {
        if ((c = ContextOf(hwnd)) && Valid(c)) {
            c->composition = preedit;
            // The cursor stands at the end unless the event has a Cursor attribute. A start of 5
            // in a preedit of 3 units is held to 3.
            c->cursor = static_cast<int>(preedit.size());
            for (const QInputMethodEvent::Attribute& a : e->attributes())
                if (a.type == QInputMethodEvent::Cursor) c->cursor = std::clamp(a.start, 0, static_cast<int>(preedit.size()));
        }
        SendMessageW(hwnd, WM_IME_COMPOSITION, lastOf(preedit), GCS_COMPSTR | GCS_CURSORPOS);
        return;
    }
    // Committed or dropped: the composition ends.
    g_composing[hwnd] = false;
    if ((c = ContextOf(hwnd)) && Valid(c)) c->composition.clear();
    SendMessageW(hwnd, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 1);
    if (IsWindow(hwnd)) SendMessageW(hwnd, WM_IME_ENDCOMPOSITION, 0, 0);
}

// Installed on the application, so it sees the events of every toolkit object on the GUI thread.
// It passes on all but the input-method events of widgets that are themselves generic windows or
// dialogs, and answers those with Compose or Answer in the widget's place.
class CImeFilter : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        const QEvent::Type t = e->type();
        // The event type is tested first because nearly all events of the program leave here. The
        // isWidgetType test is what permits the static_cast below.
        if ((t != QEvent::InputMethod && t != QEvent::InputMethodQuery && t != QEvent::FocusIn) || !o->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(o);
        const HWND hwnd = HwndOf(widget);
        CUiWnd* w = Find(hwnd);
        if (!TakesIme(w) || w->widget != widget) return false;
        if (t == QEvent::FocusIn) {
            // The toolkit delivers input-method events to widgets with this attribute. Returning
            // false lets the widget handle its focus event as usual.
            widget->setAttribute(Qt::WA_InputMethodEnabled, true);
            return false;
        }
        CHandlerScope scope;
        if (t == QEvent::InputMethod) Compose(hwnd, static_cast<QInputMethodEvent*>(e));
        else Answer(hwnd, static_cast<QInputMethodQueryEvent*>(e));
        e->accept();
        return true;
    }
};

} // namespace

namespace tvx_ui {

void InputLocaleChanged(const QLocale& locale)
{
    const std::u16string name = FromQ(locale.name().replace(u'_', u'-'));
    const LCID lcid = LocaleNameToLCID(name.c_str(), 0);
    // A locale without an LCID leaves the current language as it is.
    if (!lcid) return;
    const LANGID language = LANGIDFROMLCID(lcid);
    if (language == g_language) return;
    // Stored before the message goes out, so a handler that calls GetKeyboardLayout already gets
    // the new language.
    g_language = language;
    HWND target = GetFocus();
    // The message goes to the top-level window; InputMethodDefProc hands it down to the children.
    // With neither focus nor active window the change is just recorded.
    target = target ? GetAncestor(target, GA_ROOT) : GetActiveWindow();
    if (target)
        SendMessageW(target, WM_INPUTLANGCHANGE, CharsetOf(language), reinterpret_cast<LPARAM>(LayoutOf(language)));
}

void InstallInputMethod()
{
    // Needs an existing QApplication. The filter has no parent and stays for the life of the
    // program.
    qApp->installEventFilter(new CImeFilter);
    QObject::connect(QGuiApplication::inputMethod(), &QInputMethod::localeChanged, qApp,
                     [] { InputLocaleChanged(QGuiApplication::inputMethod()->locale()); });
}

// Returns true when the message is dealt with and *result is set, false to leave it to the
// caller's further handling. Committed text takes two steps here: WM_IME_COMPOSITION posts a
// WM_IME_CHAR per UTF-16 unit, and each of those is sent on as WM_CHAR. A window that handles the
// composition itself and does not pass it here gets no such characters.
bool InputMethodDefProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_IME_COMPOSITION: {
        // The result as characters, as the system's default handling does.
        HIMC c = (lParam & GCS_RESULTSTR) ? ContextOf(hwnd) : nullptr;
        if (!Valid(c)) return false;
        for (char16_t ch : std::u16string(c->result)) PostMessageW(hwnd, WM_IME_CHAR, ch, 1);
        *result = 0;
        return true;
    }
    case WM_IME_CHAR:
        *result = SendMessageW(hwnd, WM_CHAR, wParam, lParam);
        return true;
    case WM_INPUTLANGCHANGE:
        for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            SendMessageW(child, WM_INPUTLANGCHANGE, wParam, lParam);
        *result = TRUE;
        return true;
    // Drops the window's contexts and still returns false, so the rest of the destruction handling
    // goes on.
    case WM_NCDESTROY: WindowGone(hwnd); return false;
    default: return false;
    }
}

} // namespace tvx_ui

HIMC ImmGetContext(HWND hwnd)
{
    if (!IsGuiThread() || !Find(hwnd)) return nullptr;
    return ContextOf(hwnd);
}

// Frees nothing: a context from ImmGetContext stays with its window.
BOOL ImmReleaseContext(HWND, HIMC context) { return Valid(context) ? TRUE : FALSE; }

HIMC ImmCreateContext()
{
    if (!IsGuiThread()) return nullptr;
    auto* c = new CInputContext;
    g_contexts.insert(c);
    return c;
}

BOOL ImmDestroyContext(HIMC context)
{
    // A window's own context cannot be destroyed here; WindowGone does that.
    if (!Valid(context) || context->owner) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Windows that used the context are left with null, which turns their context off and does not
    // bring back their own.
    for (auto& a : g_associated)
        if (a.second == context) a.second = nullptr;
    g_contexts.erase(context);
    delete context;
    return TRUE;
}

HIMC ImmAssociateContext(HWND hwnd, HIMC context)
{
    if (!IsGuiThread() || !Find(hwnd) || (context && !Valid(context))) return nullptr;
    // Makes the window's own context if it had none yet, so the caller gets a handle it can
    // associate again later. A null context is allowed and leaves the window without one.
    const HIMC before = ContextOf(hwnd);
    g_associated[hwnd] = context;
    return before;
}

LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bytes)
{
    if (!Valid(context)) return IMM_ERROR_GENERAL;
    // The cursor is the return value itself; nothing is written to the buffer.
    if (index == GCS_CURSORPOS) return context->cursor;
    if (index != GCS_COMPSTR && index != GCS_RESULTSTR) return IMM_ERROR_NODATA;
    const std::u16string& text = index == GCS_COMPSTR ? context->composition : context->result;
    const DWORD need = static_cast<DWORD>(text.size() * sizeof(char16_t));
    if (!buffer || bytes == 0) return static_cast<LONG>(need);
    // Lengths are in bytes, and the copy is cut to whole characters without a terminating zero: 3
    // characters need 6 bytes, and a buffer of 5 receives 4.
    const DWORD n = std::min(need, bytes) / sizeof(char16_t) * sizeof(char16_t);
    std::memcpy(buffer, text.data(), n);
    return static_cast<LONG>(n);
}

BOOL ImmSetCompositionStringW(HIMC context, DWORD index, void* comp, DWORD compBytes, void*, DWORD)
{
    if (!Valid(context)) return FALSE;
    if (index == SCS_QUERYRECONVERTSTRING)
        return comp && compBytes >= sizeof(RECONVERTSTRING) ? TRUE : FALSE;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

BOOL ImmSetCompositionWindow(HIMC context, COMPOSITIONFORM* form)
{
    if (!Valid(context) || !form) return FALSE;
    context->form = *form;
    context->hasForm = true;
    // Makes the toolkit ask for the cursor rectangle again, which comes back through CImeFilter to
    // CursorRectangle and picks up the new form.
    if (context->owner) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    return TRUE;
}

BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form)
{
    if (!Valid(context) || !form || !context->hasForm) return FALSE;
    *form = context->form;
    return TRUE;
}

BOOL ImmSetCandidateWindow(HIMC context, CANDIDATEFORM* form)
{
    if (!Valid(context) || !form || form->dwIndex > 3) return FALSE;
    auto it = std::find_if(context->candidates.begin(), context->candidates.end(),
                           [form](const CANDIDATEFORM& c) { return c.dwIndex == form->dwIndex; });
    if (it != context->candidates.end()) *it = *form;
    else context->candidates.push_back(*form);
    return TRUE;
}

BOOL ImmSetCompositionFontW(HIMC context, LOGFONTW* font)
{
    if (!Valid(context) || !font) return FALSE;
    context->font = *font;
    context->hasFont = true;
    return TRUE;
}

BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD)
{
    // The request goes to the application's one input method, so the context just has to be valid;
    // it does not select a window.
    if (!Valid(context) || action != NI_COMPOSITIONSTR || !IsGuiThread()) return FALSE;
    if (index == CPS_COMPLETE) QGuiApplication::inputMethod()->commit();
    else if (index == CPS_CANCEL) QGuiApplication::inputMethod()->reset();
    else return FALSE;
    return TRUE;
}

HKL GetKeyboardLayout(DWORD) { return LayoutOf(Language()); }

HKL ActivateKeyboardLayout(HKL hkl, UINT)
{
    const LANGID current = Language();
    // Cannot switch layouts. It succeeds when the language asked for is already the current one
    // and fails otherwise.
    if (LOWORD(reinterpret_cast<uintptr_t>(hkl)) == current) return LayoutOf(current);
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}
