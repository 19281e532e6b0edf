/*
 * Starts the user's compare program on one or two files, waits for it while messages are still
 * pumped, and reports files saved meanwhile to a sink. RunCompareTool drives it all: it converts
 * the paths, has BuildCompareToolArgs fill the command template, notes the write times and
 * launches the program. When the program has ended it compares the times again through SavedInTool
 * and calls Update for each changed file.
 */
#include "uikit/CompareTool.h"

#include "11-uikit.h"
#include "desktop/UiServices.h"
#include "foundation/Calendar.h"
#include "foundation/FileUtils.h"
#include "foundation/MessagePump.h"
#include "foundation/MiscHelpers.h"
#include "platform/afxwin.h"
#include "platform/handles.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "tasks/UiSettings.h"

namespace {

// 3 seconds in 100 ns units.
constexpr ULONGLONG kSavedTolerance = 30000000;
constexpr DWORD kWaitStepMs = 3000;

std::u16string SafePath(const WCHAR* path)
{
    std::u16string p(path ? path : u"");
    // A name such as "-x" would look like an option to the tool; "./-x" is the same file and does
    // not.
    if (!p.empty() && p[0] == u'-') p.insert(0, u"./");
    return p;
}

// The template's words; double quotes group and are dropped.
std::vector<std::u16string> SplitTemplate(const std::u16string& t)
{
    std::vector<std::u16string> words;
    std::u16string word;
    bool inWord = false, quoted = false;
    for (const char16_t c : t) {
        if (c == u'"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == u' ' || c == u'\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

FILETIME LastWrite(const WCHAR* path)
{
    FILETIME t{};
    QueryLocalFileInfo(path, &t, nullptr, nullptr, nullptr);
    return t;
}

ULONGLONG Ticks(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Saved in the tool: moved on by more than the tolerance, and not in the
// tool's first seconds (a tool that touches its files when it opens them).
bool SavedInTool(const FILETIME& before, const FILETIME& after, ULONGLONG started)
{
    // Both tests must hold. A file touched 2 seconds after the start has moved on from an old
    // write time but lies within the first 3 seconds, so it does not count; one written after 10
    // seconds does.
    return CompareFileTimeTolerance(&after, &before, kSavedTolerance) > 0 && Ticks(after) > started + kSavedTolerance;
}

// A system path as the tool gets it: the kernel's bytes, which must be
// UTF-8 to go into an argument; false for a path the kernel cannot take.
bool ArgumentPath(const WCHAR* path, std::u16string* out)
{
    std::string native;
    if (NativePathFromWide(path, native) != 0) return false;
    *out = WideFromUtf8(native);
    // Bytes that are not valid UTF-8 do not survive the trip to wide characters and back, so
    // comparing the two finds them.
    return Utf8FromWide(out->c_str()) == native;
}

// False when the edit did not reach its place. A failing sink does not
// stop the other file's update.
bool Update(IUpdateFile* sink, int operation, const WCHAR* path, CFileTreeItem* item)
{
    try {
        return sink->UpdateFile(operation, path, item) != 0;
    } catch (...) {
        return false;
    }
}

} // namespace

// The template is split before the paths go in, so spaces in a path never split an argument. With
// no second path, %2 gives the first again: "tool %1 %2" with "a" becomes tool, a, a. Other
// percent signs stay as they are. An empty program name gives an empty list, which the caller
// treats as a failed start.
std::vector<std::u16string> BuildCompareToolArgs(const std::u16string& toolTemplate, const WCHAR* first,
                                                 const WCHAR* second)
{
    const std::u16string one = SafePath(first);
    const std::u16string two = second ? SafePath(second) : one;
    std::vector<std::u16string> args = SplitTemplate(toolTemplate);
    for (std::u16string& a : args) {
        std::u16string out;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == u'%' && i + 1 < a.size() && (a[i + 1] == u'1' || a[i + 1] == u'2')) {
                out += a[i + 1] == u'1' ? one : two;
                ++i;
            } else {
                out += a[i];
            }
        }
        // The result is built apart from the word being scanned, so a path that itself contains
        // "%2" is not expanded again.
        a = out;
    }
    if (!args.empty() && args[0].empty()) args.clear();
    return args;
}

BOOL FindProcessWindowProc(HWND window, LPARAM search)
{
    auto* s = reinterpret_cast<tagFIND_PROCESS_WINDOW*>(search);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != s->processId) return TRUE;
    s->window = window;
    return FALSE;
}

// Returns 1 once the tool was started, even if waiting ended early or an update failed, and 0 if
// nothing was started. The handle put in process belongs to this function: it is closed here and
// the caller's copy is set to null before the return.
int RunCompareTool(HWND owner, const WCHAR* first, const WCHAR* second, const RECT*, HANDLE* process,
                   CFileTreeItem* item, int firstOperation, int secondOperation, IUpdateFile* sink)
{
    if (!first || !*first) return 0;
    if (!UiSettings().szDiffTool[0]) {
        CWnd* main = AfxGetMainWnd();
        const HWND target = main && main->m_hWnd ? main->m_hWnd : (owner ? GetAncestor(owner, GA_ROOT) : nullptr);
        // SendMessageW returns only after the target has handled the message, so the setting can
        // be read again at once; if it is still empty, nothing is started.
        if (target) SendMessageW(target, RegisterWindowMessageW(u"WM_GENERAL_SETTING"), 4, 1);
        if (!UiSettings().szDiffTool[0]) return 0;
    }
    std::u16string firstArg, secondArg;
    const bool pathsFit = ArgumentPath(first, &firstArg) && (!second || ArgumentPath(second, &secondArg));
    const std::vector<std::u16string> args =
        pathsFit ? BuildCompareToolArgs(UiSettings().szDiffTool, firstArg.c_str(), second ? secondArg.c_str() : nullptr)
                 : std::vector<std::u16string>();
    const WCHAR* secondPath = second ? second : first;
    const FILETIME before1 = LastWrite(first), before2 = LastWrite(secondPath);
    std::vector<const WCHAR*> argv;
    // argv holds pointers into the strings of args, so args must stay unchanged until the process
    // has been created.
    for (const std::u16string& a : args) argv.push_back(a.c_str());
    const ULONGLONG started = NowUtcFileTime();
    DWORD pid = 0;
    const HANDLE tool = argv.empty() ? nullptr : CreateProcessFromArgv(argv.data(), int(argv.size()), &pid);
    if (!tool) {
        ResMessageBox(MB_ICONINFORMATION, IDS_COMPARE_TOOL_FAILED);
        return 0;
    }
    if (process) *process = tool;
    tagFIND_PROCESS_WINDOW search{pid, nullptr};
    EnumWindows(FindProcessWindowProc, reinterpret_cast<LPARAM>(&search));
    bool ended = false;
    // Each wait lasts at most 3 seconds, then the owner is checked again. Without an owner the
    // loop runs until the tool ends or a wait comes back early. Only a result of 1 sets ended, and
    // only then are the files looked at.
    while (!owner || IsWindow(owner)) {
        const ULONGLONG t0 = GetTickCount64();
        if ((ended = WaitWithMessagePumpForWindow(owner, tool, kWaitStepMs) == 1)) break;
        // Back early with the window still there: WM_QUIT came.
        if (GetTickCount64() - t0 < kWaitStepMs && (!owner || IsWindow(owner))) break;
    }
    CloseHandle(tool);
    if (ended && (!owner || IsWindow(owner)) && item && sink) {
        bool lost = false;
        // The results are collected in one flag, so a failure with the first file still lets the
        // second be tried and at most one message appears.
        if (SavedInTool(before1, LastWrite(first), started)) lost |= !Update(sink, firstOperation, first, item);
        if (second && SavedInTool(before2, LastWrite(second), started)) lost |= !Update(sink, secondOperation, second, item);
        if (lost) ResMessageBox(MB_ICONEXCLAMATION, IDS_COMPARE_TOOL_NOT_WRITTEN);
    }
    if (process) *process = nullptr;
    return 1;
}
