// The program's access password: while one is set the main window starts
// in the tray, and opening it, closing it and the tray menu's task
// commands ask for it; hiding the window forgets that it was given.
//
// Stored per user as the binary value "ProtectedData" of the product key.
// Only a salted PBKDF2-HMAC-SHA256 verifier is written there (never the
// password, nor a form anyone holding the built-in pass phrase could
// reverse); a value of the older kind (RC2 keyed from the pass phrase
// setting, also under an earlier edition's key) is read once and replaced
// by a verifier under the current key. A value that can be read neither
// way locks the window (logged): remove the value to reset it.
#pragma once

#include <functional>
#include <string>

#include "platform/afxdlgs.h"
#include "platform/wintypes.h"

// At most this many characters of a password count.
constexpr size_t kProtectPasswordMaxChars = 31;

// Loads the stored password once (the keys in order, the first that opens
// decides; one of an earlier edition is copied to the current key). FALSE
// when no key could be opened or a value could not be read.
BOOL VerifyProtectPassword();
// TRUE when a password is set (an unreadable stored value counts as set).
BOOL IsProtectPasswordSet();
// TRUE when text is the password (compared in constant time); FALSE for
// every text while none is set.
BOOL CheckProtectPassword(const std::u16string& text);
// Sets the password and stores its verifier at once; empty removes the
// protection. FALSE when the key could not be written.
BOOL StoreProtectPassword(const std::u16string& password);
// TRUE when given since the window was last hidden, or when none is set;
// otherwise asks with the password dialog (FALSE while a question is
// already open, or when it was refused).
BOOL AskProtectPassword(HWND owner = nullptr);
void ForgetProtectPassword();
// Drops what was loaded, so the next question reads the store again.
void ReloadProtectPassword();

// Dialog 409: asks for a password; four wrong entries end it as cancelled.
class CDlgProtectPassword : public CDialog {
public:
    using Check = std::function<bool(const std::u16string&)>;
    // check: whether an entry is right. For a plain expected text use
    // MatchText.
    explicit CDlgProtectPassword(Check check, HWND parent = nullptr);
    ~CDlgProtectPassword() override;
    static Check MatchText(std::u16string expected);
    BOOL OnInitDialog() override;
    void OnOK() override;
    int WrongAttempts() const { return m_wrong; }

private:
    Check m_check;
    int m_wrong = 0;
    HBITMAP m_banner = nullptr;
};

// Dialog 417: a new password typed twice; m_password in and out.
class CDlgSetPassword : public CDialog {
public:
    explicit CDlgSetPassword(HWND parent = nullptr);
    ~CDlgSetPassword() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    std::u16string m_password;

private:
    HBITMAP m_banner = nullptr;
};
