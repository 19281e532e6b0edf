#include "desktop/UiServices.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Elevation.h"
#include "foundation/PathUtils.h"
#include "foundation/ServiceControl.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "ResourceIds.h"

namespace {

std::atomic<MessageBoxHook> g_messageBox{nullptr};
std::atomic<CryptPasswordHook> g_password{nullptr};
std::atomic<InstanceWindowFinder> g_finder{nullptr};
std::atomic<InstanceWindowFinder> g_dialogFinder{nullptr};
std::atomic<ElevationRunner> g_elevation{nullptr};

// The helper's answer: one decimal number on its own line.
bool ParseHelperResult(const std::string& out, DWORD* result)
{
    if (out.empty() || out.size() > 12 || out.back() != '\n') return false;
    unsigned long long v = 0;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] < '0' || out[i] > '9') return false;
        v = v * 10 + static_cast<unsigned>(out[i] - '0');
    }
    if (out.size() == 1 || v > 0xFFFFFFFFull) return false;
    *result = static_cast<DWORD>(v);
    return true;
}

std::u16string LoadText(UINT id)
{
    WCHAR text[1024] = {};
    return LoadStringW(nullptr, id, text, 1024) > 0 ? std::u16string(text) : std::u16string();
}

// The longest message text shown (without its terminator).
constexpr size_t kMaxMessageText = 2047;

// A string of the language module, else of the program's own.
std::u16string LoadResourceText(UINT id, UINT room)
{
    std::vector<WCHAR> text(room, 0);
    return AfxLoadString(id, text.data(), room) > 0 ? std::u16string(text.data()) : std::u16string();
}

// An empty caption is the product name.
std::u16string CaptionOr(const WCHAR* caption)
{
    if (caption && *caption) return caption;
    std::u16string product = LoadResourceText(IDS_PRODUCT_EDITION, 256);
    return product.empty() ? u"Tarvenix 2026" : product;
}

// A '%' not followed by another '%'.
bool NeedsFormatting(const std::u16string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        if (i + 1 < text.size() && text[i + 1] == u'%') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

// The conversions a format asks for, in order (length prefix and letter;
// '*' for a width or precision taken from the arguments).
std::u16string ConversionsOf(const std::u16string& format)
{
    std::u16string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') continue;
        ++i;
        if (i < format.size() && format[i] == u'%') continue;
        while (i < format.size() && std::u16string_view(u"-+ #0123456789.*").find(format[i]) != std::u16string_view::npos) {
            if (format[i] == u'*') out += u'*';
            ++i;
        }
        while (i < format.size() && std::u16string_view(u"hlLwzjtI3264").find(format[i]) != std::u16string_view::npos)
            out += format[i++];
        if (i < format.size()) out += format[i];
        out += u',';
    }
    return out;
}

// The password dialog, made in memory: a hint box, a password box, OK and
// Cancel.
constexpr int kHintBox = 1001;
constexpr int kPasswordBox = 1002;

struct PasswordRequest {
    WCHAR* hint;
    int hintSize;
    WCHAR* password;
    int passwordSize;
    std::u16string title;
    std::u16string prompt;
};

void Align(std::vector<WORD>& t)
{
    if (t.size() % 2) t.push_back(0);
}

void Text(std::vector<WORD>& t, const std::u16string& s)
{
    t.insert(t.end(), s.begin(), s.end());
    t.push_back(0);
}

void Item(std::vector<WORD>& t, DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
          const std::u16string& text)
{
    Align(t);
    style |= WS_CHILD | WS_VISIBLE;
    t.push_back(LOWORD(style));
    t.push_back(HIWORD(style));
    t.push_back(0);   // extended style
    t.push_back(0);
    for (short v : {x, y, cx, cy}) t.push_back(static_cast<WORD>(v));
    t.push_back(id);
    t.push_back(0xFFFF);
    t.push_back(atom);
    Text(t, text);
    t.push_back(0);   // no creation data
}

std::vector<WORD> PasswordTemplate(const PasswordRequest& r)
{
    std::vector<WORD> t;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    t.push_back(LOWORD(style));
    t.push_back(HIWORD(style));
    t.push_back(0);
    t.push_back(0);
    t.push_back(6);   // items
    for (short v : {0, 0, 220, 86}) t.push_back(static_cast<WORD>(v));
    t.push_back(0);   // menu
    t.push_back(0);   // class
    Text(t, r.title);
    t.push_back(9);
    Text(t, u"MS Shell Dlg");
    Item(t, SS_LEFT, 7, 9, 60, 10, 0xFFFF, 0x0082, r.prompt);
    Item(t, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 70, 7, 143, 13, kHintBox, 0x0081, u"");
    Item(t, SS_LEFT, 7, 29, 60, 10, 0xFFFF, 0x0082, u"Password:");
    Item(t, ES_AUTOHSCROLL | ES_PASSWORD | WS_BORDER | WS_TABSTOP, 70, 27, 143, 13, kPasswordBox, 0x0081, u"");
    Item(t, BS_DEFPUSHBUTTON | WS_TABSTOP, 107, 62, 50, 16, IDOK, 0x0080, u"OK");
    Item(t, BS_PUSHBUTTON | WS_TABSTOP, 163, 62, 50, 16, IDCANCEL, 0x0080, u"Cancel");
    return t;
}

INT_PTR PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* r = reinterpret_cast<PasswordRequest*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        r = reinterpret_cast<PasswordRequest*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SendDlgItemMessageW(dialog, kHintBox, EM_LIMITTEXT, WPARAM(r->hintSize - 1), 0);
        SendDlgItemMessageW(dialog, kPasswordBox, EM_LIMITTEXT, WPARAM(r->passwordSize - 1), 0);
        SetDlgItemTextW(dialog, kHintBox, r->hint);
        SetFocus(GetDlgItem(dialog, kPasswordBox));
        return FALSE;
    }
    if (message != WM_COMMAND || !r) return FALSE;
    if (LOWORD(wParam) == IDOK) {
        GetDlgItemTextW(dialog, kHintBox, r->hint, r->hintSize);
        GetDlgItemTextW(dialog, kPasswordBox, r->password, r->passwordSize);
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void SetMessageBoxHook(MessageBoxHook hook) { g_messageBox = hook; }

int ShowMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT flags)
{
    if (const MessageBoxHook hook = g_messageBox.load()) return hook(text, caption, flags);
    return MessageBoxW(owner, text, caption, flags);
}

int ResMessageBoxArgs(HWND owner, UINT captionId, UINT type, UINT textId, int argCount, ...)
{
    WCHAR caption[256] = {};
    if (captionId) AfxLoadString(captionId, caption, 256);
    std::u16string text = LoadResourceText(textId, 256);
    if (argCount > 0 && NeedsFormatting(text)) {
        // A translation must ask for the arguments the English text asks for.
        WCHAR own[256] = {};
        if (LoadStringW(nullptr, textId, own, 256) > 0 && ConversionsOf(text) != ConversionsOf(own)) text = own;
        va_list args;
        va_start(args, argCount);
        text = WcsVFormat(text.c_str(), args);
        va_end(args);
    }
    if (text.size() > kMaxMessageText) text.resize(kMaxMessageText);
    return ShowMessageBox(owner, text.c_str(), CaptionOr(caption).c_str(), type);
}

int TextMessageBox(UINT type, const WCHAR* text)
{
    return ShowMessageBox(GetActiveWindow(), text ? text : u"", CaptionOr(nullptr).c_str(), type);
}

void SetCryptPasswordHook(CryptPasswordHook hook) { g_password = hook; }

INT_PTR AskCryptPassword(WCHAR* hint, int* hintSize, WCHAR* password, int* passwordSize, UINT flags, UINT titleId,
                         UINT promptId, void* extra)
{
    if (!hint || !password || !hintSize || !passwordSize || *hintSize <= 0 || *passwordSize <= 0) return IDCANCEL;
    if (const CryptPasswordHook hook = g_password.load()) {
        const INT_PTR r = hook(hint, *hintSize, password, *passwordSize);
        hint[*hintSize - 1] = 0;
        password[*passwordSize - 1] = 0;
        return r;
    }
    PasswordRequest request{hint, *hintSize, password, *passwordSize, LoadText(titleId), LoadText(promptId)};
    const std::vector<WORD> t = PasswordTemplate(request);
    const INT_PTR r = DialogBoxIndirectParamW(nullptr, t.data(), GetActiveWindow(), PasswordProc,
                                              reinterpret_cast<LPARAM>(&request));
    return r == IDOK ? IDOK : IDCANCEL;
}

void SetElevationRunner(ElevationRunner runner) { g_elevation = runner; }

BOOL RunElevationHelper(const std::vector<std::u16string>& args, DWORD* result)
{
    WCHAR folder[4096];
    if (!GetProgramFolder(folder, 4096)) return FALSE;
    const std::u16string helper = std::u16string(folder) + kElevationHelperName;
    if (GetFileAttributesW(helper.c_str()) == INVALID_FILE_ATTRIBUTES) return FALSE;
    std::vector<const WCHAR*> argv;
    // Without administrator rights the user is asked through polkit.
    if (!IsProcessElevated(nullptr)) argv.push_back(u"pkexec");
    argv.push_back(helper.c_str());
    for (const std::u16string& a : args) argv.push_back(a.c_str());
    std::string out;
    DWORD exitCode = 0;
    if (!RunProcessForOutput(argv.data(), static_cast<int>(argv.size()), &out, &exitCode, 64)) return FALSE;
    if (ParseHelperResult(out, result)) return TRUE;
    // pkexec: 126 the user dismissed the question, 127 not authorised.
    *result = exitCode == 126 ? ERROR_CANCELLED : ERROR_ACCESS_DENIED;
    return TRUE;
}

DWORD ServiceControlElevated(HWND, int operation, DWORD value)
{
    const DWORD e = ControlServiceByKind(operation, value);
    // Only a lack of rights asks the user: a missing service, a time-out
    // or a service that does not run would fail there too.
    if (e != ERROR_ACCESS_DENIED || operation < 1 || operation > 5) return e;
    const ElevationRunner runner = g_elevation.load();
    const std::vector<std::u16string> args = {u"IoControl", WcsFormat(u"%d", operation + 4), WcsFormat(u"%u", value)};
    DWORD result = 0;
    // No helper to run: the result stays this process's.
    if (!(runner ? runner(args, &result) : RunElevationHelper(args, &result))) return e;
    return result;
}

void SetInstanceWindowFinder(InstanceWindowFinder finder, InstanceWindowFinder dialogFinder)
{
    g_finder = finder;
    g_dialogFinder = dialogFinder;
}

HWND FindInstanceMainWindow(int instance)
{
    const InstanceWindowFinder finder = g_finder.load();
    return finder ? finder(instance) : nullptr;
}

HWND GetInstanceDialogWindow()
{
    const InstanceWindowFinder finder = g_dialogFinder.load();
    return finder ? finder(0) : nullptr;
}
