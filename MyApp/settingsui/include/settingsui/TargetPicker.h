// The target picker as the task pages call it: a side's kind, location
// text and settings in, the user's choice out. The picker's window comes
// from the target browser, which installs itself at program start; tests
// of the pages queue the sides it hands back.
#pragma once

#include <string>

#include "foundation/PropertyBag.h"
#include "platform/wintypes.h"

class CDlgBrowseFolderAll {
public:
    explicit CDlgBrowseFolderAll(HWND owner) : m_owner(owner) {}

    // 1 OK with kind, location and bag written back; 0 and nothing changed.
    int BrowseTarget(HWND owner, DWORD allowedKinds, DWORD& kind, std::u16string& location, CVykPropertyBag& bag);
    // The name encryption the browse pages decode names with (the password
    // up to the Encryption page's 63 characters).
    void SetNameEncryption(const WCHAR* password, int encryptName, int ownFormat);
    void SetLogonHint(int hint) { m_logonHint = hint; }

    const std::u16string& NamePassword() const { return m_namePassword; }
    int EncryptName() const { return m_encryptName; }
    int OwnFormat() const { return m_ownFormat; }
    int LogonHint() const { return m_logonHint; }

private:
    HWND m_owner;
    std::u16string m_namePassword;
    int m_encryptName = 0;
    int m_ownFormat = 0;
    int m_logonHint = 0;
};

constexpr int kPickerPasswordMax = 63;

// The picker's window: runs modally, 1 on OK with the choice written back.
using TARGET_PICKER_WINDOW = int (*)(const CDlgBrowseFolderAll& picker, HWND owner, DWORD allowedKinds, DWORD& kind,
                                     std::u16string& location, CVykPropertyBag& bag);
void SetTargetPickerWindow(TARGET_PICKER_WINDOW window);

// What the picker saw and answers in tests: the next answer queued (ok 0:
// cancelled), and the last request.
struct tagPICKER_ANSWER {
    int ok = 1;
    DWORD kind = 0;
    std::u16string location;
    CVykPropertyBag bag;
};
void QueuePickerAnswer(const tagPICKER_ANSWER& answer);
struct tagPICKER_REQUEST {
    int count = 0;   // pickers opened
    DWORD allowedKinds = 0;
    DWORD kind = 0;
    std::u16string location;
    std::u16string namePassword;
};
const tagPICKER_REQUEST& LastPickerRequest();
