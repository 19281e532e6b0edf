/*
 * Runs a test script inside a dialog's modal loop and counts the pixels in which two image files
 * differ. WM_INITDIALOG keeps the script in DWLP_USER and posts a hop; the hop posts the step
 * message, which runs one step and posts the next hop. The chain pauses when a step returns false
 * and ends when the dialog is gone.
 */
#include "UiTestSupport.h"

#include <cstdio>
#include <cstdlib>

#include "support/ToolRun.h"

namespace uitest {

std::vector<UINT>& EarlyMessages()
{
    static std::vector<UINT> m;
    return m;
}

INT_PTR ScriptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* s = reinterpret_cast<CScript*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        s = reinterpret_cast<CScript*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        Resume(dialog);
    }
    if (!s) {
        EarlyMessages().push_back(message);
        return FALSE;
    }
    s->messages.push_back(message);
    if (s->extra) {
        bool handled = false;
        const INT_PTR r = s->extra(dialog, message, wParam, lParam, handled);
        if (handled) return r;
    }
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_STEP_HOP:
        PostMessageW(dialog, WM_STEP, 0, 0);
        return TRUE;
    case WM_STEP:
        while (s->next < s->steps.size()) {
            // The index moves on before the step runs, so a step that pumps messages itself cannot
            // be entered twice.
            const bool goOn = s->steps[s->next++](dialog);
            if (!IsWindow(dialog)) return TRUE;
            if (!goOn) return TRUE;
            Resume(dialog);
            return TRUE;
        }
        return TRUE;
    case WM_COMMAND:
        s->commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

long CompareImages(const std::string& a, const std::string& b, const std::string& fuzz)
{
    // compare prints the count on standard error and exits 1 when the
    // images differ at all.
    std::string out;
    const int rc = RunTool("compare -metric AE -fuzz " + fuzz + " '" + a + "' '" + b + "' null: 2>&1", &out);
    if (rc != 0 && rc != 1) return -1;
    char* end = nullptr;
    // Parsed as floating point so that a count written as 1.2e+06 gives 1200000 and not 1.
    const double v = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? -1 : static_cast<long>(v);
}

} // namespace uitest
