/*
 * Copies the page's input into the task's Application section, then checks the stored copies and
 * stops at the first one to refuse or correct. Whatever was copied before that check stays in the
 * record, even when the result is not APP_VALID.
 */
#include "settingsui/AppPageRules.h"

#include "foundation/SafeText.h"
#include "net/WinHttpClasses.h"
#include "platform/wstr.h"
#include "settingsui/AddOnCheck.h"
#include "tasks/SyncItem.h"

int SaveApplicationSection(tagSYNC_ITEM& t, tagAPP_INPUT& in)
{
    tagSYNC_APPLICATION& a = t.Application;
    a.bWaitForAppEnd = in.waitForEnd ? 1 : 0;
    // Without the wait there is no exit code to test, so the flag is stored as 0 whatever its box
    // says.
    a.bRunWhenExitCodeIs0 = in.waitForEnd && in.runWhenExitZero ? 1 : 0;
    a.bRunWhenHaveFile = in.runWhenHaveFile ? 1 : 0;
    a.iRunTaskIDs = in.runTaskIds ? 1 : 0;
    SafeCopyW(a.szApp1, in.app1.c_str(), 260);
    SafeCopyW(a.szArg1, in.arg1.c_str(), 260);
    SafeCopyW(a.szApp2, in.app2.c_str(), 260);
    SafeCopyW(a.szArg2, in.arg2.c_str(), 260);
    if (a.iRunTaskIDs) {
        std::u16string ids = a.szArg2;
        if (ids.empty()) return APP_EMPTY_TASK_IDS;
        const bool needs = ids[0] == u' ' || ids[0] == u'(' || ids.find_first_of(u".)") != std::u16string::npos;
        // " (3,5) x" loses the blank and the bracket, then is cut at ")", leaving "3,5". This
        // return comes before the add-on is stored, so the caller must save again with the
        // rewritten in.arg2.
        if (needs) {
            const size_t first = ids.find_first_not_of(u' ');
            ids.erase(0, first == std::u16string::npos ? ids.size() : first);
            if (!ids.empty() && ids[0] == u'(') ids.erase(0, 1);
            const size_t cut = ids.find_first_of(u".)");
            if (cut != std::u16string::npos) ids.resize(cut);
            SafeCopyW(a.szArg2, ids.c_str(), 260);
            in.arg2 = ids;
            return APP_TASK_IDS_NORMALISED;
        }
    } else if (WcsNICmp(a.szApp2, u"http:", 5) == 0 || WcsNICmp(a.szApp2, u"https:", 6) == 0) {
        // Only whether the address parses counts; its parts are dropped.
        DWORD scheme = 0x1000;
        std::u16string server, object, user, password;
        INTERNET_PORT port = 0;
        if (!VYK_WINHTTP::ParseUrlEx(a.szApp2, &scheme, server, object, &port, user, password)) return APP_BAD_URL;
    }
    SafeCopyW(a.szAddonDLL, in.addOn.c_str(), 260);
    if (a.szAddonDLL[0] && !HasAddOnInterfaceExport(a.szAddonDLL)) return APP_BAD_ADDON;
    return APP_VALID;
}
