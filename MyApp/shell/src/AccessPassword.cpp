/*
 * Guards the program's window with an access password, stored in the registry value
 * "ProtectedData" as a salted PBKDF2 verifier, and runs the dialogs that ask for it and set it.
 * One process-wide CProtectPassword holds the state; VerifyProtectPassword fills it from the
 * registry on first use, and checking or asking goes through that load first. StoreProtectPassword
 * replaces the state and the registry value together, while AskProtectPassword remembers a right
 * answer until ForgetProtectPassword or ReloadProtectPassword drops it. A value that cannot be
 * read counts as a password that nothing matches.
 */
#include "shell/AccessPassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <vector>

#include "desktop/Foreground.h"
#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "shell/ShellState.h"
#include "tasks/ProductKeys.h"
#include "tasks/SettingsPassword.h"
#include "12-shell.h"

namespace {

constexpr const WCHAR* kProtectedDataValue = u"ProtectedData";
constexpr DWORD kProtectedDataMax = 80;
// The verifier record: magic, rounds (little-endian), salt, PBKDF2 output.
constexpr BYTE kVerifierMagic[4] = {'T', 'V', 'P', 'H'};
// Used for new verifiers only: a record carries its own count, so raising this keeps stored
// passwords valid. It must stay within the 1,000 to 10,000,000 that ParseStored accepts.
constexpr DWORD kVerifierRounds = 200000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// The record is 4 + 4 + 16 + 32 = 56 bytes, within the 80 that ReadStored takes. ParseStored and
// WriteProtectState both rely on this order and length.
constexpr size_t kVerifierBytes = 4 + 4 + kSaltBytes + kHashBytes;

// Unknown means the registry has not been read yet; Unreadable still counts as a set password, but
// one that every check refuses.
enum class PwState { Unknown, None, Set, Unreadable };

struct CProtectPassword {
    PwState state = PwState::Unknown;
    DWORD rounds = kVerifierRounds;
    std::array<BYTE, kSaltBytes> salt{};
    std::array<BYTE, kHashBytes> hash{};
    bool given = false;
    // Above zero while the password box is up, since its modal loop can let a second request in.
    int dialogOpen = 0;
};

CProtectPassword& Pw()
{
    static CProtectPassword p;
    return p;
}

// Storing and checking cut the text alike, so a password longer than the limit still matches
// itself.
std::u16string CutPassword(const std::u16string& text)
{
    return text.size() > kProtectPasswordMaxChars ? text.substr(0, kProtectPasswordMaxChars) : text;
}

bool DeriveVerifier(const std::u16string& password, const BYTE* salt, DWORD rounds, BYTE* out)
{
    // The UTF-16LE bytes, as the password is held everywhere else.
    std::vector<BYTE> bytes;
    // Low byte first, so "A" (U+0041) goes in as 41 00; another byte order would make stored
    // verifiers fail.
    for (char16_t c : password) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    const int ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), salt,
                                     kSaltBytes, static_cast<int>(rounds), EVP_sha256(), kHashBytes, out);
    // Not a memset, which may be optimised away on memory that is about to be freed.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return ok == 1;
}

// Makes the in-memory verifier of a new password (none for empty).
bool SetFromPassword(const std::u16string& password)
{
    CProtectPassword& p = Pw();
    if (password.empty()) {
        p.state = PwState::None;
        return true;
    }
    // A fresh salt each time, so the same password set twice gives two different records.
    if (RAND_bytes(p.salt.data(), kSaltBytes) != 1) return false;
    p.rounds = kVerifierRounds;
    if (!DeriveVerifier(password, p.salt.data(), p.rounds, p.hash.data())) return false;
    p.state = PwState::Set;
    return true;
}

// A stored value into the state: a verifier, or the older cipher text.
// FALSE when it is neither (the state is then Unreadable).
bool ParseStored(const BYTE* data, DWORD n, bool* older)
{
    CProtectPassword& p = Pw();
    *older = false;
    if (n == kVerifierBytes && std::memcmp(data, kVerifierMagic, 4) == 0) {
        // The top byte is widened before its shift; as an int, a value of 0x80 or more would run
        // into the sign bit.
        const DWORD rounds = data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<DWORD>(data[7]) << 24);
        // The upper bound keeps a damaged count from making a check run for ages. A count out of
        // range falls through, and as 56 is also a multiple of 8, the bytes are then tried as the
        // older cipher text.
        if (rounds >= 1000 && rounds <= 10000000) {
            p.rounds = rounds;
            std::memcpy(p.salt.data(), data + 8, kSaltBytes);
            std::memcpy(p.hash.data(), data + 8 + kSaltBytes, kHashBytes);
            p.state = PwState::Set;
            return true;
        }
    }
    std::vector<BYTE> plain;
    if (n % 8 == 0 && DecryptSettingPassword(data, n, &plain) && plain.size() % 2 == 0) {
        std::u16string text;
        for (size_t i = 0; i + 1 < plain.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(plain[i] | (plain[i + 1] << 8));
            // The text ends at the first zero character, whatever decrypted bytes follow it.
            if (c == 0) break;
            text += c;
        }
        OPENSSL_cleanse(plain.data(), plain.size());
        *older = true;
        // An empty text succeeds too: the state becomes None and no password is asked for.
        const bool ok = SetFromPassword(CutPassword(text));
        OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
        if (ok) return true;
    }
    p.state = PwState::Unreadable;
    return false;
}

// Reads "ProtectedData" of an open key: ERROR_FILE_NOT_FOUND when there is
// none, else the registry's result with the bytes.
LSTATUS ReadStored(HKEY key, std::vector<BYTE>& data)
{
    DWORD type = 0, size = 0;
    // The first call fetches the size alone, so an oversized value is refused before any memory is
    // taken for it.
    LSTATUS rc = RegQueryValueExW(key, kProtectedDataValue, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (size > kProtectedDataMax) return ERROR_MORE_DATA;
    data.assign(size, 0);
    rc = RegQueryValueExW(key, kProtectedDataValue, nullptr, &type, data.data(), &size);
    data.resize(size);
    if (rc == ERROR_SUCCESS && type != REG_BINARY) rc = ERROR_INVALID_DATA;
    return rc;
}

// Writes the in-memory state to the current key.
BOOL WriteProtectState()
{
    CProtectPassword& p = Pw();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return FALSE;
    LSTATUS rc = ERROR_SUCCESS;
    if (p.state == PwState::Set) {
        BYTE record[kVerifierBytes];
        std::memcpy(record, kVerifierMagic, 4);
        // Low byte first, as ParseStored reads it: 200,000 is 0x00030D40 and is written 40 0D 03
        // 00.
        for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<BYTE>(p.rounds >> (8 * i));
        std::memcpy(record + 8, p.salt.data(), kSaltBytes);
        std::memcpy(record + 8 + kSaltBytes, p.hash.data(), kHashBytes);
        rc = RegSetValueExW(key, kProtectedDataValue, 0, REG_BINARY, record, kVerifierBytes);
    } else {
        rc = RegDeleteValueW(key, kProtectedDataValue);
        // With no password to keep, a value that is already absent is the wanted result.
        if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    }
    RegFlushKey(key);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

void LogUnreadable(const WCHAR* key)
{
    AppLogPrintf(u"The stored access password under %s cannot be read; the window stays locked until the value "
                 u"\"ProtectedData\" is removed.",
                 key);
    AppLogFlush();
}

}   // namespace

BOOL VerifyProtectPassword()
{
    CProtectPassword& p = Pw();
    if (p.state != PwState::Unknown) return p.state != PwState::Unreadable;
    int count = 0;
    const WCHAR* const* keys = nullptr;
    GetProductKeyList(count, keys);
    // The first product key that opens decides alone: when it has no value, the later keys are not
    // tried. The outcome stays in the state, so the registry is read again only after
    // ReloadProtectPassword.
    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        if (OpenProductKey(HKEY_CURRENT_USER, keys[i], KEY_READ, &key) != ERROR_SUCCESS) continue;
        std::vector<BYTE> data;
        const LSTATUS rc = ReadStored(key, data);
        RegCloseKey(key);
        if (rc == ERROR_FILE_NOT_FOUND) {
            p.state = PwState::None;
            return TRUE;
        }
        bool older = false;
        if (rc != ERROR_SUCCESS || !ParseStored(data.data(), static_cast<DWORD>(data.size()), &older)) {
            // Fails closed: nobody gets in by damaging the value.
            p.state = PwState::Unreadable;
            LogUnreadable(keys[i]);
            return FALSE;
        }
        // An older kind of value, or one of an earlier edition: the
        // verifier takes its place under the current key.
        if (older || i != 0) WriteProtectState();
        return TRUE;
    }
    p.state = PwState::None;
    return FALSE;
}

BOOL IsProtectPasswordSet()
{
    VerifyProtectPassword();
    return Pw().state == PwState::Set || Pw().state == PwState::Unreadable;
}

BOOL CheckProtectPassword(const std::u16string& text)
{
    VerifyProtectPassword();
    CProtectPassword& p = Pw();
    if (p.state != PwState::Set) return FALSE;
    std::array<BYTE, kHashBytes> got{};
    if (!DeriveVerifier(CutPassword(text), p.salt.data(), p.rounds, got.data())) return FALSE;
    // Takes the same time wherever the first difference lies, unlike memcmp.
    return CRYPTO_memcmp(got.data(), p.hash.data(), kHashBytes) == 0;
}

BOOL StoreProtectPassword(const std::u16string& password)
{
    if (!SetFromPassword(CutPassword(password))) return FALSE;
    return WriteProtectState();
}

BOOL AskProtectPassword(HWND owner)
{
    CProtectPassword& p = Pw();
    if (p.given || !IsProtectPasswordSet()) return TRUE;
    // A request made while the box is already up is refused instead of opening a second box.
    if (p.dialogOpen) return FALSE;
    ++p.dialogOpen;
    CDlgProtectPassword dlg([](const std::u16string& t) { return CheckProtectPassword(t) != FALSE; },
                            owner ? owner : ShellState().hMainWnd);
    const INT_PTR answer = dlg.DoModal();
    --p.dialogOpen;
    if (answer != IDOK) return FALSE;
    p.given = true;
    return TRUE;
}

void ForgetProtectPassword() { Pw().given = false; }

void ReloadProtectPassword()
{
    // The next check reads the registry again, and the password must then be given anew.
    Pw().state = PwState::Unknown;
    Pw().given = false;
}

namespace {

// The banner across the dialog's top, at the bitmap's height.
HBITMAP ShowPasswordBanner(HWND dialog)
{
    // The returned bitmap belongs to the dialog, whose destructor deletes it; the picture control
    // only borrows it. Without a picture control the loaded bitmap comes back unstretched.
    HBITMAP loaded = LoadBitmapW(ShellState().hProgramModule, MAKEINTRESOURCEW(IDB_PASSWORD_BANNER));
    HWND picture = GetDlgItem(dialog, IDC_PASSWORD_BANNER);
    if (!loaded || !picture) return loaded;
    BITMAP info{};
    GetObjectW(loaded, sizeof info, &info);
    RECT client{};
    GetClientRect(dialog, &client);
    // Stretched to the client's width, at the picture's own height.
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
    HBITMAP banner = CreateCompatibleBitmap(screen, client.right, info.bmHeight);
    HGDIOBJ oldFrom = SelectObject(from, loaded), oldTo = SelectObject(to, banner);
    SetStretchBltMode(to, HALFTONE);
    StretchBlt(to, 0, 0, client.right, info.bmHeight, from, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    // A bitmap must be out of its device context before that context is deleted and before the
    // bitmap itself is deleted or shown.
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    ReleaseDC(nullptr, screen);
    DeleteObject(loaded);
    SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner));
    SetWindowPos(picture, nullptr, 0, 0, client.right, info.bmHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    return banner;
}

std::u16string ReadPasswordField(HWND dialog, int id)
{
    WCHAR buffer[kProtectPasswordMaxChars + 1] = {};
    GetDlgItemTextW(dialog, id, buffer, static_cast<int>(kProtectPasswordMaxChars + 1));
    std::u16string text(buffer);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return text;
}

void SelectAllAndFocus(HWND dialog, int id)
{
    SendDlgItemMessageW(dialog, id, EM_SETSEL, 0, -1);
    SetFocus(GetDlgItem(dialog, id));
}

}   // namespace

CDlgProtectPassword::CDlgProtectPassword(Check check, HWND parent)
    : CDialog(IDD_PROTECT_PASSWORD, parent), m_check(std::move(check))
{
}

CDlgProtectPassword::~CDlgProtectPassword()
{
    if (m_banner) DeleteObject(m_banner);
}

CDlgProtectPassword::Check CDlgProtectPassword::MatchText(std::u16string expected)
{
    return [expected = std::move(expected)](const std::u16string& text) {
        // The lengths are compared first, because CRYPTO_memcmp needs two ranges of equal length.
        const std::u16string a = CutPassword(expected), b = CutPassword(text);
        return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
    };
}

BOOL CDlgProtectPassword::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_banner = ShowPasswordBanner(m_hWnd);
    SendDlgItemMessageW(m_hWnd, IDC_PROTECT_PASSWORD, EM_LIMITTEXT, kProtectPasswordMaxChars, 0);
    ForceForegroundWindow(m_hWnd);
    CenterWindow();
    ::SetFocus(GetDlgItem(IDC_PROTECT_PASSWORD));
    // FALSE tells the dialog manager that the focus is already placed; TRUE would move it to the
    // default control.
    return FALSE;
}

void CDlgProtectPassword::OnOK()
{
    const std::u16string text = ReadPasswordField(m_hWnd, IDC_PROTECT_PASSWORD);
    if (m_check && m_check(text)) {
        EndDialog(m_hWnd, IDOK);
        return;
    }
    // Three wrong answers show the hint and let the user try again; the fourth closes the box as
    // cancelled.
    if (++m_wrong >= 4) {
        AppLogWrite(u"The access password was refused.");
        AppLogFlush();
        EndDialog(m_hWnd, IDCANCEL);
        return;
    }
    SetDlgItemTextW(m_hWnd, IDC_PASSWORD_HINT, ShellString(IDS_PASSWORD_WRONG).c_str());
    SelectAllAndFocus(m_hWnd, IDC_PROTECT_PASSWORD);
}

CDlgSetPassword::CDlgSetPassword(HWND parent) : CDialog(IDD_SET_PASSWORD, parent) {}

CDlgSetPassword::~CDlgSetPassword()
{
    if (m_banner) DeleteObject(m_banner);
    OPENSSL_cleanse(m_password.data(), m_password.size() * sizeof(char16_t));
}

BOOL CDlgSetPassword::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_banner = ShowPasswordBanner(m_hWnd);
    for (int id : {IDC_SET_PASSWORD, IDC_SET_PASSWORD_CONFIRM}) {
        SendDlgItemMessageW(m_hWnd, id, EM_LIMITTEXT, kProtectPasswordMaxChars, 0);
        // Both fields start with the text already in m_password, so an unchanged OK keeps it.
        SetDlgItemTextW(m_hWnd, id, m_password.c_str());
    }
    ForceForegroundWindow(m_hWnd);
    CenterWindow();
    ::SetFocus(GetDlgItem(IDC_SET_PASSWORD));
    return FALSE;
}

void CDlgSetPassword::OnOK()
{
    const std::u16string first = ReadPasswordField(m_hWnd, IDC_SET_PASSWORD);
    const std::u16string second = ReadPasswordField(m_hWnd, IDC_SET_PASSWORD_CONFIRM);
    if (first != second) {
        SetDlgItemTextW(m_hWnd, IDC_PASSWORD_HINT, ShellString(IDS_PASSWORD_MISMATCH).c_str());
        SelectAllAndFocus(m_hWnd, IDC_SET_PASSWORD_CONFIRM);
        return;
    }
    // Reached only with two equal entries; a mismatch leaves m_password as it was. Two empty
    // fields are accepted, and StoreProtectPassword turns an empty text into no password.
    m_password = first;
    EndDialog(m_hWnd, IDOK);
}
