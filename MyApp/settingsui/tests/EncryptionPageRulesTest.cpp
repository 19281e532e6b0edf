// The Encryption page's rules as plain functions: what the mode shows,
// "No encryption" clearing the backup's zip and encryption, the refusals
// and a password that is kept only when it is remembered.
#include <gtest/gtest.h>

#include <string>

#include "settingsui/EncryptionPageRules.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskOptions.h"
#include "13-settingsui.h"

TEST(EncryptionPageRules, ModesDecideWhatIsShownAndNoneClearsTheBackupsEncryption)
{
    // The mode is left at its default, so the password field below can only be shown on account of
    // the encrypted backup.
    tagSYNC_ITEM t;
    t.Backup.bBackup = 1;
    t.Backup.bZipBackup = 1;
    t.Backup.bEncryptBackup = 1;
    tagENCRYPT_FORM f = LoadEncryptionSection(t);
    EXPECT_EQ(0, f.mode);
    EXPECT_FALSE(f.asZipShown);
    EXPECT_FALSE(f.encryptNameShown);
    EXPECT_TRUE(f.passwordShown) << "the backup is encrypted";
    EXPECT_EQ(std::u16string(GetDefaultNoCompressTypes()), f.noCompress);

    // The click takes both the task and the form: it writes the mode into the record and refreshes
    // what the form shows, without waiting for a save.
    EncryptionModeClicked(t, f, 2);
    EXPECT_EQ(ENCRYPT_FOLDER2, t.Encryption.dwEncryptOpt) << "stored at once";
    EXPECT_TRUE(f.asZipShown);
    EXPECT_TRUE(f.encryptBackupShown);
    EXPECT_TRUE(f.encryptNameShown);
    EncryptionModeClicked(t, f, 0);
    EXPECT_EQ(0, t.Backup.bEncryptBackup);
    EXPECT_EQ(0u, t.Backup.bZipBackup);
    EXPECT_FALSE(f.passwordShown);
    // Sets a choice that does not fit mode 0. Saving must drop it rather than trust the form,
    // whatever the hidden check box holds.
    f.encryptName = true;
    ASSERT_EQ(1, SaveEncryptionSection(t, f));
    EXPECT_EQ(0u, t.Encryption.bEncryptName);
    EXPECT_EQ(0u, t.Encryption.bAsZIP);

    // On load the backup box shows only with an unzipped backup.
    tagSYNC_ITEM zipped;
    zipped.Encryption.dwEncryptOpt = ENCRYPT_FOLDER1;
    zipped.Backup.bBackup = 1;
    zipped.Backup.bZipBackup = 1;
    EXPECT_FALSE(LoadEncryptionSection(zipped).encryptBackupShown);
    zipped.Backup.bZipBackup = 0;
    EXPECT_TRUE(LoadEncryptionSection(zipped).encryptBackupShown);
}

TEST(EncryptionPageRules, SaveRefusesAndKeepsAPasswordOnlyWhenRemembered)
{
    tagSYNC_ITEM t;
    tagENCRYPT_FORM f = LoadEncryptionSection(t);
    EncryptionModeClicked(t, f, 2);
    const std::u16string password(60, u'k');
    f.remember = true;
    f.password = password;
    f.confirm = password;
    // Password and confirmation agree here, so the empty hint is the one thing left to refuse. The
    // focus field names the control the user should be sent to.
    EXPECT_EQ(0, SaveEncryptionSection(t, f));
    EXPECT_EQ(IDC_ENCRYPT_HINT, f.focus) << "a hint is needed";
    f.hint = u"the long one";
    // Drops the first character, leaving 59 against 60, so the two fields differ.
    f.confirm = password.substr(1);
    EXPECT_EQ(0, SaveEncryptionSection(t, f));
    EXPECT_EQ(IDC_ENCRYPT_CONFIRM, f.focus);
    // The confirmation still holds 59 characters, so the fields differ as well. Focus on the
    // password shows that the empty password is reported ahead of the mismatch.
    f.password.clear();
    EXPECT_EQ(0, SaveEncryptionSection(t, f));
    EXPECT_EQ(IDC_ENCRYPT_PASSWORD, f.focus);
    f.password = f.confirm = password;
    f.encryptName = true;
    ASSERT_EQ(1, SaveEncryptionSection(t, f));
    EXPECT_EQ(password, std::u16string(t.Encryption.szCryptPassword)) << "60 characters kept whole";
    EXPECT_EQ(1u, t.Encryption.bEncryptName);
    EXPECT_EQ(1u, t.Encryption.bRememberPassword);

    // An overlong password is not refused: the save returns 1 and keeps the first
    // kCryptPasswordMax characters.
    const std::u16string tooLong(80, u'x');
    f.password = f.confirm = tooLong;
    ASSERT_EQ(1, SaveEncryptionSection(t, f));
    EXPECT_EQ(tooLong.substr(0, kCryptPasswordMax), std::u16string(t.Encryption.szCryptPassword));

    // Not remembered: nothing of the password stays in the record.
    f.remember = false;
    // The record still holds the long password from the save before, so this also proves that old
    // text is wiped, not merely left unwritten.
    f.password = f.confirm = password;
    ASSERT_EQ(1, SaveEncryptionSection(t, f));
    EXPECT_EQ(0u, t.Encryption.bRememberPassword);
    EXPECT_EQ(u"", std::u16string(t.Encryption.szCryptPassword));
    EXPECT_TRUE(LoadEncryptionSection(t).password.empty());
}
