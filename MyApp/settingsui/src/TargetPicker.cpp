#include "settingsui/TargetPicker.h"

#include <deque>

#include "uikit/DialogHelpers.h"
#include "13-settingsui.h"
#include "platform/resources.h"

namespace {

std::deque<tagPICKER_ANSWER>& PickerAnswers()
{
    static std::deque<tagPICKER_ANSWER> answers;
    return answers;
}

tagPICKER_REQUEST& PickerRequest()
{
    static tagPICKER_REQUEST request;
    return request;
}

}   // namespace

void QueuePickerAnswer(const tagPICKER_ANSWER& answer) { PickerAnswers().push_back(answer); }
const tagPICKER_REQUEST& LastPickerRequest() { return PickerRequest(); }

void CDlgBrowseFolderAll::SetNameEncryption(const WCHAR* password, int encryptName, int ownFormat)
{
    m_namePassword = password ? password : u"";
    if (m_namePassword.size() > kPickerPasswordMax) m_namePassword.resize(kPickerPasswordMax);
    m_encryptName = encryptName;
    m_ownFormat = ownFormat;
}

int CDlgBrowseFolderAll::BrowseTarget(HWND owner, DWORD allowedKinds, DWORD& kind, std::u16string& location,
                                      CVykPropertyBag& bag)
{
    tagPICKER_REQUEST& r = PickerRequest();
    ++r.count;
    r.allowedKinds = allowedKinds;
    r.kind = kind;
    r.location = location;
    r.namePassword = m_namePassword;
    if (!PickerAnswers().empty()) {
        const tagPICKER_ANSWER a = PickerAnswers().front();
        PickerAnswers().pop_front();
        if (!a.ok) return 0;
        kind = a.kind;
        location = a.location;
        bag.CopyFrom(a.bag);
        return 1;
    }
    // The local kinds through the plain folder picker; a remote kind keeps
    // what it has until the target browser can show it.
    if (kind != 0 && kind != 0x400) return 0;
    WCHAR path[MAX_PATH] = {};
    std::u16string start = location;
    if (start.size() >= MAX_PATH) start.clear();
    std::char_traits<char16_t>::copy(path, start.c_str(), start.size());
    WCHAR title[128] = {};
    AfxLoadString(IDS_PICK_FOLDER, title, 128);
    if (ShellBrowseForFolder(owner ? owner : m_owner, path, title) != 1) return 0;
    kind = 0;
    location = path;
    return 1;
}
