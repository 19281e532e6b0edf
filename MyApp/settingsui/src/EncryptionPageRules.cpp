/*
 * Moves the encryption options between a task and a form, and works out which fields the page
 * shows. Mode and backup clicks write to the task at once, whereas the remaining fields wait for
 * SaveEncryptionSection. When a save returns 0, focus names the field to correct, and the fields
 * handled before it are already in the task.
 */
#include "settingsui/EncryptionPageRules.h"

#include <string.h>

#include "foundation/SafeText.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskOptions.h"
#include "13-settingsui.h"

namespace {

// Call this after mode and encryptBackup are set, since it reads both. On load the backup box also
// depends on the task's backup settings; after a click the mode alone decides.
void EncryptVisibility(tagENCRYPT_FORM& f, bool onLoad, const tagSYNC_ITEM& t)
{
    f.asZipShown = f.mode != 0;
    f.encryptBackupShown = onLoad ? (f.mode != 0 && t.Backup.bBackup && !t.Backup.bZipBackup) : f.mode != 0;
    f.passwordShown = f.mode == 1 || f.mode == 2 || f.encryptBackup;
    f.encryptNameShown = f.mode == 1 || f.mode == 2;
}


}   // namespace

tagENCRYPT_FORM LoadEncryptionSection(const tagSYNC_ITEM& t)
{
    const tagSYNC_ENCRYPTION& e = t.Encryption;
    tagENCRYPT_FORM f;
    // A stored mode beyond the known range is shown as 0.
    f.mode = e.dwEncryptOpt <= ENCRYPT_FOLDER2 ? static_cast<int>(e.dwEncryptOpt) : 0;
    f.asZip = e.bAsZIP != 0;
    f.encryptBackup = t.Backup.bEncryptBackup != 0;
    EncryptVisibility(f, true, t);
    f.encryptName = e.bEncryptName != 0;
    f.hint = e.szCryptDes;
    f.remember = e.bRememberPassword != 0;
    // Without the remember flag the stored password is not brought into the form.
    if (f.remember) f.password = f.confirm = e.szCryptPassword;
    // An empty list shows the defaults, and the next save then stores them in the task.
    f.noCompress = e.szNoCompressTypes[0] ? e.szNoCompressTypes : GetDefaultNoCompressTypes();
    return f;
}

void EncryptionModeClicked(tagSYNC_ITEM& t, tagENCRYPT_FORM& f, int mode)
{
    f.mode = mode;
    t.Encryption.dwEncryptOpt = static_cast<uint32_t>(mode);
    // Turning encryption off also takes back the zipped and encrypted backup, and the form must
    // follow before visibility is worked out.
    if (mode == 0) {
        t.Backup.bZipBackup = 0;
        t.Backup.bEncryptBackup = 0;
        f.encryptBackup = false;
    }
    EncryptVisibility(f, false, t);
}

void EncryptionBackupClicked(tagSYNC_ITEM& t, tagENCRYPT_FORM& f)
{
    t.Backup.bEncryptBackup = f.encryptBackup ? 1 : 0;
    EncryptVisibility(f, false, t);
}

int SaveEncryptionSection(tagSYNC_ITEM& t, tagENCRYPT_FORM& f)
{
    tagSYNC_ENCRYPTION& e = t.Encryption;
    f.focus = 0;
    e.dwEncryptOpt = static_cast<uint32_t>(f.mode < 0 || f.mode > 2 ? 0 : f.mode);
    // One place is left for the terminator.
    const std::u16string noCompress = f.noCompress.substr(0, kNoCompressTypesMax - 1);
    // Without encryption no hint or password is asked for, and those already stored stay
    // untouched.
    if (e.dwEncryptOpt == ENCRYPT_NONE) {
        e.bAsZIP = 0;
        t.Backup.bEncryptBackup = 0;
        e.bEncryptName = 0;
        SafeCopyW(e.szNoCompressTypes, noCompress.c_str(), kNoCompressTypesMax);
        return 1;
    }
    e.bAsZIP = f.asZip ? 1 : 0;
    t.Backup.bEncryptBackup = f.encryptBackup ? 1 : 0;
    // An already nonzero value is kept as it is: a stored 2 stays 2.
    if (!f.encryptName) e.bEncryptName = 0;
    else if (!e.bEncryptName) e.bEncryptName = 1;
    SafeCopyW(e.szCryptDes, f.hint.substr(0, kCryptHintMax).c_str(), 64);
    // The checks run in the order hint, password, confirmation, and the first failure sets the
    // focus.
    if (f.hint.empty()) {
        f.focus = IDC_ENCRYPT_HINT;
        return 0;
    }
    e.bRememberPassword = f.remember ? 1 : 0;
    // A password that is not remembered is neither required nor compared with its confirmation.
    if (!f.remember) {
        // Never kept: the run asks for it.
        explicit_bzero(e.szCryptPassword, sizeof e.szCryptPassword);
        SafeCopyW(e.szNoCompressTypes, noCompress.c_str(), kNoCompressTypesMax);
        return 1;
    }
    SafeCopyW(e.szCryptPassword, f.password.substr(0, kCryptPasswordMax).c_str(), 64);
    if (f.password.empty()) {
        f.focus = IDC_ENCRYPT_PASSWORD;
        return 0;
    }
    if (f.password != f.confirm) {
        f.focus = IDC_ENCRYPT_CONFIRM;
        return 0;
    }
    SafeCopyW(e.szNoCompressTypes, noCompress.c_str(), kNoCompressTypesMax);
    return 1;
}
