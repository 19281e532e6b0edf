#include "filesys/ListedNames.h"

#include "filesys/SyncFileSys.h"
#include "foundation/MsgLog.h"
#include "platform/wstr.h"

namespace {

constexpr size_t kShownNameChars = 200;

}   // namespace

const WCHAR* ListedNameRefusal(std::u16string_view name)
{
    if (name.empty()) return u"the name is empty";
    if (name == u"." || name == u"..") return u"the name would lead out of its folder";
    for (const WCHAR c : name) {
        if (c == u'/' || c == u'\\') return u"the name holds a path separator";
        if (c == 0) return u"the name holds a NUL character";
    }
    return nullptr;
}

const WCHAR* ListedPathRefusal(std::u16string_view path)
{
    for (size_t start = 0;;) {
        const size_t slash = path.find(u'/', start);
        if (const WCHAR* reason = ListedNameRefusal(path.substr(start, slash == path.npos ? path.npos : slash - start)))
            return reason;
        if (slash == path.npos) return nullptr;
        start = slash + 1;
    }
}

std::u16string RefusedNameText(std::u16string_view name, std::u16string_view folder, const WCHAR* reason)
{
    std::u16string shown;
    for (const WCHAR c : name.substr(0, kShownNameChars)) {
        if (c < 0x20) shown += WcsFormat(u"\\x%02X", static_cast<unsigned>(c));
        else shown += c;
    }
    if (name.size() > kShownNameChars) shown += u"...";
    std::u16string text = u"Refused name \"" + shown + u"\"";
    if (!folder.empty()) text += u" in " + std::u16string(folder);
    text += u": ";
    text += reason ? reason : u"the name cannot be a local name";
    text += u'.';
    return text;
}

void ReportRefusedName(CSyncFileSys* side, std::u16string_view name, std::u16string_view folder, const WCHAR* reason)
{
    const std::u16string text = RefusedNameText(name, folder, reason);
    const WCHAR* task = side ? side->GetTaskName() : nullptr;
    AppLogPrintf(u"%s-%s", text.c_str(), task ? task : u"");
    if (IFileSysNotify* sink = side ? side->GetEventSink() : nullptr)
        sink->OnFileSysMessage(0, FILESYS_LOG_REFUSED_NAME, text.c_str());
}

bool TakeListedName(CSyncFileSys* side, std::u16string_view name, std::u16string_view folder)
{
    const WCHAR* reason = ListedNameRefusal(name);
    if (!reason) return true;
    ReportRefusedName(side, name, folder, reason);
    return false;
}
