#include "desktop/DecryptView.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "ResourceIds.h"
#include "desktop/UiServices.h"
#include "filesys/CryptFile.h"
#include "filesys/TempFileMngr.h"
#include "foundation/CErrorMessage.h"
#include "platform/files.h"
#include "platform/shellfolders.h"
#include "platform/winuser.h"
#include "platform/wstr.h"

namespace {

constexpr int kHintChars = 64;
constexpr int kPasswordChars = 32;
constexpr int kTempPathChars = 520;

struct ViewCopies {
    std::mutex lock;
    std::vector<std::u16string> paths;
    bool registered = false;
};

ViewCopies& Copies()
{
    static ViewCopies c;
    return c;
}

void RemoveAtExit() { DeleteViewCopies(); }

void Remember(const std::u16string& path)
{
    ViewCopies& c = Copies();
    std::lock_guard<std::mutex> guard(c.lock);
    c.paths.push_back(path);
    if (!c.registered) c.registered = std::atexit(RemoveAtExit) == 0;
}

CCryptFile* FindByHint(CCryptFile* slot, const WCHAR* hint)
{
    return slot && WcsICmp(slot->GetPasswordHint(), hint) == 0 ? slot : nullptr;
}

std::u16string ErrorText(CCryptFile* cipher)
{
    WCHAR text[256] = {};
    cipher->FormatErrorMessage(cipher->GetLastErrorCode(), text, 256);
    return text;
}

} // namespace

void DeleteViewCopies()
{
    ViewCopies& c = Copies();
    std::lock_guard<std::mutex> guard(c.lock);
    for (const std::u16string& p : c.paths) DeleteFileW(p.c_str());
    c.paths.clear();
}

int DecryptForViewing(LPCWSTR path, int mode, std::u16string& out, int tempNameOption, CCryptFile** slot1,
                      CCryptFile** slot2, CErrorMessage** errorTable)
{
    out = path ? path : u"";
    WCHAR hint[kHintChars] = {};
    ULONGLONG size = 0;
    DWORD probeError = 0;
    if (!path || ReadCryptFileHeader(path, mode, &size, hint, &probeError) != 1) return 1;

    CCryptFile* cipher = FindByHint(slot1 ? *slot1 : nullptr, hint);
    if (!cipher) cipher = FindByHint(slot2 ? *slot2 : nullptr, hint);
    const bool isNew = cipher == nullptr;
    if (isNew) {
        WCHAR password[kPasswordChars] = {};
        int hintSize = kHintChars, passwordSize = kPasswordChars;
        if (AskCryptPassword(hint, &hintSize, password, &passwordSize, 0, IDS_ASK_CRYPT_PASSWORD, IDS_PASSWORD_HINT,
                             nullptr) != IDOK)
            return 0;
        cipher = new (std::nothrow) CCryptFile;
        if (!cipher) {
            ResMessageBox(MB_ICONINFORMATION | MB_OKCANCEL, IDS_MEMORY_ALLOCATION_FAILED);
            return 0;
        }
        if (errorTable && !*errorTable) *errorTable = new (std::nothrow) CErrorMessage;
        if (errorTable && *errorTable) cipher->SetErrorTable(*errorTable);
        const int ok = cipher->SetPassword(mode, password, DWORD(WcsLen(password) * sizeof(WCHAR)), hint, nullptr, 0);
        for (volatile WCHAR& c : password) c = 0;
        if (!ok &&
            ResMessageBox(MB_ICONINFORMATION | MB_OKCANCEL, IDS_CRYPT_ENGINE_FAILED, ErrorText(cipher).c_str()) ==
                IDCANCEL) {
            delete cipher;
            return 0;
        }
    }

    if (!*GetTempFolderPath()) SetupTempFolder();
    WCHAR temp[kTempPathChars] = {};
    CTempFileMngr names;
    const bool named = names.MakeTempFileName(path, temp, kTempPathChars, 0, tempNameOption) && *GetTempFolderPath();
    if (named && cipher->ReadCryptFile(path, temp, nullptr, nullptr, nullptr)) {
        SetOwnerOnlyAccess(temp);
        out = temp;
        Remember(out);
        if (isNew) {
            if (slot1 && !*slot1) *slot1 = cipher;
            else if (slot2 && !*slot2) *slot2 = cipher;
            else delete cipher;
        }
        return 2;
    }
    // The stored file is named: no copy of it exists to be opened.
    if (named) DeleteFileW(temp);
    ResMessageBox(MB_ICONINFORMATION | MB_OK, IDS_DECRYPT_VIEW_FAILED, path, ErrorText(cipher).c_str());
    if (isNew) delete cipher;
    out = path;
    return 0;
}
