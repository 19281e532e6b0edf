// The Encryption page's rules without its window: what it shows for the
// mode and the backup encryption, the mode clicks (stored at once) and the
// checks of its save. A password is kept in the record only when it is
// remembered: otherwise the run asks for it.
#pragma once

#include <string>

struct tagSYNC_ITEM;

constexpr int kCryptPasswordMax = 63;
constexpr int kCryptHintMax = 63;
constexpr int kNoCompressTypesMax = 520;

struct tagENCRYPT_FORM {
    int mode = 0;   // 0 none, 1 Folder1 side, 2 Folder2 side
    bool asZip = false, asZipShown = false;
    bool encryptBackup = false, encryptBackupShown = false;
    bool passwordShown = false;   // the password and compression controls
    bool encryptName = false, encryptNameShown = false;
    bool remember = false;
    std::u16string hint, password, confirm, noCompress;
    int focus = 0;   // the control a refusal focuses
};

tagENCRYPT_FORM LoadEncryptionSection(const tagSYNC_ITEM& task);
// A mode radio: stored at once; "none" also turns the backup's zip and
// encryption off.
void EncryptionModeClicked(tagSYNC_ITEM& task, tagENCRYPT_FORM& form, int mode);
void EncryptionBackupClicked(tagSYNC_ITEM& task, tagENCRYPT_FORM& form);
// 1 valid; 0 refused, form.focus names the control (its text selected).
int SaveEncryptionSection(tagSYNC_ITEM& task, tagENCRYPT_FORM& form);
