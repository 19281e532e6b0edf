#include "settingsui/TargetPicker.h"

#include <deque>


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

TARGET_PICKER_WINDOW& PickerWindow()
{
    static TARGET_PICKER_WINDOW window = nullptr;
    return window;
}

}   // namespace

void SetTargetPickerWindow(TARGET_PICKER_WINDOW window) { PickerWindow() = window; }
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
    if (!PickerWindow()) return 0;
    return PickerWindow()(*this, owner ? owner : m_owner, allowedKinds, kind, location, bag);
}
