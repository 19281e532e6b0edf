/*
 * Checks the per-folder encryption settings kept in one list file in the user's data folder. Each
 * test saves task records, reads them back by folder name, and looks at the file's raw bytes or
 * its three header numbers: version, record revision and record count. The data folder comes from
 * an environment variable that the fixture redirects to a temporary folder and restores
 * afterwards, so a test starts without a list file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/codepage.h"
#include "platform/wstr.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/ShellCryptSettings.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskRecordArchive.h"

namespace {

using Task = std::unique_ptr<tagSYNC_ITEM>;

class ShellCryptSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text is copied into m_old because the pointer from getenv may no longer be valid
        // after the setenv below.
        const char* old = std::getenv("TARVENIX_USER_DATA_DIR");
        if (old) m_old = old, m_had = true;
        setenv("TARVENIX_USER_DATA_DIR", dir.Path().c_str(), 1);
        list = dir.Join("ReZuvav.kns");
    }
    void TearDown() override
    {
        if (m_had) setenv("TARVENIX_USER_DATA_DIR", m_old.c_str(), 1);
        else unsetenv("TARVENIX_USER_DATA_DIR");
    }

    // Both sides get the same folder, since the records describe one folder encrypted in place of
    // a pair. The caller owns the task; Save gets a bare pointer and the temporary is freed at the
    // end of the statement.
    static Task Folder(const std::u16string& folder, const std::u16string& hint = u"")
    {
        Task t(new tagSYNC_ITEM);
        lstrcpynW(t->General.Side1.szFolder, folder.c_str(), kSideFolderSize);
        lstrcpynW(t->General.Side2.szFolder, folder.c_str(), kSideFolderSize);
        t->Encryption.dwEncryptOpt = 1;   // the hint is kept with the encryption options
        lstrcpynW(t->Encryption.szCryptDes, hint.c_str(), 64);
        return t;
    }
    std::string Bytes() const
    {
        const std::vector<unsigned char> b = ReadFileBytes(list);
        return std::string(b.begin(), b.end());
    }
    std::string Header() const
    {
        // Python unpacks the first 12 bytes as three little-endian 32-bit numbers, independently
        // of the code under test. Its print adds the newline that the expected texts end with.
        std::string out;
        RunTool("python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                "print('%08X %d %d' % struct.unpack_from('<III', d))\" '" + list + "'",
                &out);
        return out;
    }

    TempDir dir;
    std::string list;
    std::string m_old;
    bool m_had = false;
};

} // namespace

TEST_F(ShellCryptSettingsTest, RecordsComeBackForTheirFolderAndDefaultsOtherwise)
{
    // No list file exists yet, and the result is still a task with defaults, not null.
    Task fresh(LoadShellCryptSettings(u"/home/ann/Private"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(0, fresh->ExcludeInclude.GetItemCount());

    Task t = Folder(u"/home/ann/Private", u"the cat's name");
    t->Encryption.dwEncryptOpt = 1;
    t->Encryption.bRememberPassword = 1;
    lstrcpynW(t->Encryption.szCryptPassword, u"Grüße-42", 64);
    lstrcpynW(t->Filter.szTypes, u"*.doc;*.xls", 520);
    ASSERT_GE(t->ExcludeInclude.AddItem(u"~*.tmp", 0, 0, 0), 0);
    ASSERT_GE(t->ExcludeInclude.AddItem(u"cache", 1, 0, 0), 0);
    ASSERT_EQ(1, SaveShellCryptSettings(t.get()));
    EXPECT_EQ("3B000102 " + std::to_string(kTaskRecordRevision) + " 1\n", Header());

    // The folder was saved as /home/ann/Private, so this lookup also shows that letter case does
    // not matter.
    Task back(LoadShellCryptSettings(u"/HOME/ann/private"));
    ASSERT_TRUE(back);
    EXPECT_EQ(u"the cat's name", std::u16string(back->Encryption.szCryptDes));
    EXPECT_EQ(u"Grüße-42", std::u16string(back->Encryption.szCryptPassword));
    EXPECT_EQ(1u, back->Encryption.dwEncryptOpt);
    EXPECT_EQ(u"*.doc;*.xls", std::u16string(back->Filter.szTypes));
    ASSERT_EQ(2, back->ExcludeInclude.GetItemCount());
    WCHAR text[64];
    int isFolder = 0, flags = 0, include = 0, nameOffset = 0;
    // Index 1 is the second item added, which shows that the list keeps its order and the folder
    // flag of each item.
    ASSERT_TRUE(back->ExcludeInclude.GetItem(1, text, 64, isFolder, flags, include, nameOffset));
    EXPECT_EQ(u"cache", std::u16string(text));
    EXPECT_EQ(1, isFolder);
    EXPECT_EQ(std::string::npos, Bytes().find("Gr")) << "the password is stored protected";

    // Another folder gets the defaults, not the last record read.
    Task other(LoadShellCryptSettings(u"/home/ann/Other"));
    ASSERT_TRUE(other);
    EXPECT_EQ(u"*.*", std::u16string(other->Filter.szTypes));
    EXPECT_EQ(0, other->Encryption.szCryptDes[0]);
    EXPECT_EQ(0, other->ExcludeInclude.GetItemCount());
}

TEST_F(ShellCryptSettingsTest, TwoLetterCasesOfOneFolderKeepOneRecord)
{
    ASSERT_EQ(1, SaveShellCryptSettings(Folder(u"/data/Photos", u"first").get()));
    ASSERT_EQ(1, SaveShellCryptSettings(Folder(u"/DATA/photos", u"second").get()));
    // The count stays 1 because the second save replaced the first record. The middle 1 is the
    // record revision written out, so this text depends on kTaskRecordRevision.
    EXPECT_EQ("3B000102 1 1\n", Header());
    Task back(LoadShellCryptSettings(u"/data/photos"));
    EXPECT_EQ(u"second", std::u16string(back->Encryption.szCryptDes));
}

TEST_F(ShellCryptSettingsTest, A130thFolderIsRefusedAndTheFileStaysAsItWas)
{
    // The folders /f/0 to /f/128 fill the list to its limit of 129 records.
    for (int i = 0; i < kShellCryptMaxRecords; ++i)
        ASSERT_EQ(1, SaveShellCryptSettings(Folder(u"/f/" + WideFromUtf8(std::to_string(i))).get())) << i;
    EXPECT_EQ("3B000102 1 129\n", Header());
    RunTool("cp '" + list + "' '" + list + ".before'");
    EXPECT_EQ(0, SaveShellCryptSettings(Folder(u"/f/new").get()));
    EXPECT_EQ(0, RunTool("cmp -s '" + list + "' '" + list + ".before'"));
    // A stored folder is still replaced.
    EXPECT_EQ(1, SaveShellCryptSettings(Folder(u"/F/7", u"seven").get()));
    Task back(LoadShellCryptSettings(u"/f/7"));
    EXPECT_EQ(u"seven", std::u16string(back->Encryption.szCryptDes));
    // Names starting with ReZuvav.kns, which include the .before copy, are filtered out; any other
    // name left in the folder makes the command exit with 1.
    EXPECT_EQ(0, RunTool("ls '" + dir.Path() + "' | grep -v -e '^ReZuvav.kns' | grep -q . && exit 1 || exit 0"))
        << "a temporary file was left";
}

TEST_F(ShellCryptSettingsTest, NewerOrDamagedFilesAreNeverOverwritten)
{
    ASSERT_EQ(1, SaveShellCryptSettings(Folder(u"/a", u"kept").get()));
    const std::string good = Bytes();
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"newer version", std::string("\x00\x00\x00\x3C", 4) + good.substr(4)},
        {"cut record", good.substr(0, good.size() - 9)},
        {"count past the records", good.substr(0, 8) + std::string("\x05\x00\x00\x00", 4) + good.substr(12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(list, c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(0, SaveShellCryptSettings(Folder(u"/b").get()));
        EXPECT_EQ(c.bytes, Bytes());
        // Loading from such a file still gives a task, with an empty folder, so callers need not
        // handle null here.
        Task none(LoadShellCryptSettings(u"/b"));
        ASSERT_TRUE(none);
        EXPECT_EQ(0, none->General.Side1.szFolder[0]);
    }
}
