// Pasted clipboard data comes from any program: the HTML links and the
// pasted texts (URLs matched against the sides, paths cut to a root) must
// take any bytes without a crash, and a row they add is never empty,
// never "*" and never longer than a row holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "settingsui/ExclusionPageRules.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static tagSYNC_ITEM* task = [] {
        auto* t = new tagSYNC_ITEM;
        t->General.Side1.dwFileSys = SIDE_WEBDAV;
        t->General.Side1.Property.SetString("szServer", u"dav.example");
        t->General.Side1.Property.SetString("strRootDir", u"/dav/");
        t->General.Side2.dwFileSys = SIDE_FTP;
        t->General.Side2.Property.SetString("szServer", u"host");
        t->General.Side2.Property.SetString("strRootDir", u"/root");
        SafeCopyW(t->General.Side2.szRootPath, u"/root/", kSideRootSize);
        t->General.Side2.iRootLength = 6;
        return t;
    }();
    CExclusionRows rows(u"All other files and folders");
    for (const std::u16string& link : ClipboardHtmlLinks(data, size)) PasteExclusionText(rows, *task, link);
    const std::u16string text = WideFromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    PasteExclusionText(rows, *task, text);
    DropExclusionPath(rows, *task, text, size % 2 == 0);
    for (int i = 0; i < rows.Count(); ++i) {
        const std::u16string& t = rows.Row(i).text;
        if (t.empty() || t == u"*" || t.size() > 1024) __builtin_trap();
    }
    return 0;
}
