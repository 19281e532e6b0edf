// The content-encrypting file system: its own format, zip mode (checked
// with 7-Zip), decryption failures and the header search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesys/SyncFileSysCrypt.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/FolderFixture.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }
// Paths end up in shell command lines. The single quotes keep spaces and special characters
// literal, which holds as long as the text has no single quote of its own.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// The caller owns the returned object and must Release() it. With direction 0 a store encrypts and
// a fetch decrypts; with 1 a store decrypts. The fixed hint is read back by the header search
// test. EXPECT_EQ does not stop on a failure, so the object is returned even when LoadSettings
// refuses the bag.
CSyncFileSysCrypt* Open(const char16_t* password, int asZip, int direction = 0)
{
    auto* fs = new CSyncFileSysCrypt();
    CVykPropertyBag bag;
    bag.SetProtectedString("szCryptPassword", password);
    bag.SetInt("bAsZIP", asZip);
    bag.SetInt("bMyCrypt", 1);
    bag.SetInt("bEncryptBasicSide", direction);
    bag.SetString("szCryptHint", u"the usual one");
    EXPECT_EQ(1, fs->LoadSettings(&bag));
    return fs;
}

class CryptFileSysTest : public CFolderFixture {
protected:
    // Store and Fetch hand back the file system's own code, 0 for success. Each call passes a new
    // resume variable set to 0, so nothing carries over from the call before.
    DWORD Store(CSyncFileSys* fs, const std::string& from, const std::string& to, tagTRANSFER_INFO* info = nullptr)
    {
        int resume = 0;
        return fs->StoreFile(W(from).c_str(), W(to).c_str(), info, &resume, 1);
    }
    DWORD Fetch(CSyncFileSys* fs, const std::string& from, const std::string& to)
    {
        int resume = 0;
        return fs->FetchFile(W(from).c_str(), W(to).c_str(), nullptr, &resume, 1);
    }
};

TEST_F(CryptFileSysTest, ZipModeWritesOneEntryArchivesThatSevenZipExtracts)
{
    CSyncFileSysCrypt* fs = Open(u"zip pw", 1);
    const std::string text(100000, 'r');
    const std::string src = Put("report.docx", text);
    // An old, fixed time: the later comparison of times could otherwise succeed just because both
    // files were written in the same second.
    ASSERT_EQ(0, RunTool("touch -d '2022-02-03 04:05:06' " + Q(src)));
    const std::string archive = dir.Join("store/report.docx.zip");
    RunTool("mkdir -p " + Q(dir.Join("store")) + " " + Q(dir.Join("back")));
    EXPECT_EQ(0u, Store(fs, src, archive));
    std::string names;
    RunTool("zipinfo -1 " + Q(archive), &names);
    EXPECT_EQ("report.docx\n", names);
    std::string slt;
    RunTool("7z l -slt -p'zip pw' " + Q(archive), &slt);
    EXPECT_NE(std::string::npos, slt.find("AES-256"));
    ASSERT_EQ(0, RunTool("cd " + Q(dir.Path()) + " && 7z x -y -p'zip pw' -oseven " + Q(archive) + " >/dev/null"));
    EXPECT_EQ(text, Read(dir.Join("seven/report.docx")));
    std::string a, b;
    // stat prints one line of epoch seconds per file. The comparison takes the text before the
    // first newline and equally many characters after it, so ten digits are held against ten
    // digits.
    RunTool("stat -c %Y " + Q(src) + " " + Q(archive), &a);
    EXPECT_EQ(a.substr(0, a.find('\n')), a.substr(a.find('\n') + 1, a.find('\n')));   // the archive has the source's time

    // Storing again replaces the entry; the logical size is the entry's.
    // The file's permission bits come back with it.
    ASSERT_EQ(0, RunTool("chmod 0600 " + Q(Put("report.docx", "second version"))));
    EXPECT_EQ(0u, Store(fs, dir.Join("report.docx"), archive));
    names.clear();
    RunTool("zipinfo -1 " + Q(archive), &names);
    EXPECT_EQ("report.docx\n", names);
    ULONGLONG size = 0;
    // 2 is the answer for an archive, where the own format gives 1. The 14 is the length of
    // "second version", so the size no longer comes from the 100000-byte entry stored first.
    EXPECT_EQ(2, fs->GetLogicalSize(W(archive).c_str(), &size));
    EXPECT_EQ(14u, size);
    EXPECT_EQ(0u, Fetch(fs, archive, dir.Join("back/report.docx")));
    EXPECT_EQ("second version", Read(dir.Join("back/report.docx")));
    std::string mode;
    // back/report.docx did not exist before the fetch, so the mode 600 cannot be left over from an
    // older target.
    RunTool("stat -c %a " + Q(dir.Join("back/report.docx")), &mode);
    EXPECT_EQ("600\n", mode);

    // An archive whose only entry has another name: entry 0 under the target's name.
    ASSERT_EQ(0, RunTool("cd " + Q(dir.Path()) + " && echo other > other.txt && zip -q -P 'zip pw' odd.zip other.txt"));
    // zip -P encrypts with the traditional zip cipher, not with AES, so this fetch also shows that
    // the reader takes archives other than those Store writes.
    EXPECT_EQ(0u, Fetch(fs, dir.Join("odd.zip"), dir.Join("back/wanted.txt")));
    EXPECT_EQ("other\n", Read(dir.Join("back/wanted.txt")));
    fs->Release();
}

TEST_F(CryptFileSysTest, WrongPasswordGivesMinus13AndLeavesTheTargetUntouched)
{
    for (int asZip : {0, 1}) {
        SCOPED_TRACE(asZip);
        CSyncFileSysCrypt* right = Open(u"right", asZip);
        CSyncFileSysCrypt* wrong = Open(u"wrong", asZip);
        const std::string stored = dir.Join(asZip ? "stored.bin.zip" : "stored.bin");
        EXPECT_EQ(0u, Store(right, Put("plain.txt", std::string(5000, 'p')), stored));
        const std::string target = Put("target.txt", "the user's own file");
        EXPECT_EQ(TRANSFER_WRONG_PASSWORD, Fetch(wrong, stored, target));
        EXPECT_EQ("the user's own file", Read(target));
        // The right password succeeds on the same stored file and the same target, which shows
        // that the password alone made the fetch above fail.
        EXPECT_EQ(0u, Fetch(right, stored, target));
        EXPECT_EQ(std::string(5000, 'p'), Read(target));
        right->Release();
        wrong->Release();
    }
}

TEST_F(CryptFileSysTest, OwnFormatRoundTripsAndHonoursTheNoCompressList)
{
    const std::string text(200000, 'c');
    const std::string src = Put("notes.txt", text);
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed);
        CSyncFileSysCrypt* fs = Open(u"pw", 0);
        // The pattern fits the source name notes.txt and not the stored name raw.enc, so the list
        // has to be applied to the file being read.
        if (listed) EXPECT_EQ(1, fs->LoadFilter(u"*.txt;*.jpg"));
        const std::string stored = dir.Join(listed ? "raw.enc" : "packed.enc");
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        // Set to the plain size, which differs from the stored size in both passes; the later
        // check can pass only if the store rewrote the field.
        info.size = text.size();
        EXPECT_EQ(0u, Store(fs, src, stored, &info));
        ULONGLONG size = 0;
        EXPECT_EQ(1, fs->GetLogicalSize(W(stored).c_str(), &size));
        EXPECT_EQ(text.size(), size);
        const size_t storedSize = ReadFileBytes(stored).size();
        EXPECT_EQ(storedSize, info.size);   // the record learns the stored size
        // A listed file is encrypted without compression, so header and block framing make it
        // longer than its 200000 bytes. Otherwise the run of one letter must shrink below 20000.
        if (listed)
            EXPECT_GT(storedSize, text.size());
        else
            EXPECT_LT(storedSize, text.size() / 10);
        // This matters most in the listed pass, where the data keeps its full length and
        // unencrypted content would show as a long run of the letter.
        EXPECT_EQ(std::string::npos, Read(stored).find(std::string(64, 'c')));
        EXPECT_EQ(0u, Fetch(fs, stored, dir.Join("back.txt")));
        EXPECT_EQ(text, Read(dir.Join("back.txt")));

        // Already encrypted files are stored and plain files fetched as they are.
        EXPECT_EQ(0u, Store(fs, stored, dir.Join("copy.enc")));
        EXPECT_EQ(Read(stored), Read(dir.Join("copy.enc")));
        EXPECT_EQ(0u, Fetch(fs, src, dir.Join("plain.back")));
        EXPECT_EQ(text, Read(dir.Join("plain.back")));
        fs->Release();
    }
}

TEST_F(CryptFileSysTest, DamagedFilesAreRefusedAndTheOtherDirectionDecryptsOnStore)
{
    CSyncFileSysCrypt* fs = Open(u"pw", 0);
    const std::string stored = dir.Join("s.enc");
    EXPECT_EQ(0u, Store(fs, Put("p.bin", std::string(300000, 'd')), stored));
    std::vector<unsigned char> bytes = ReadFileBytes(stored);
    // One flipped bit in the middle of the file, far behind the header. The test asks for some
    // error, not for a certain code, and for an untouched target.
    bytes[bytes.size() / 2] ^= 1;
    const std::string damaged = dir.Join("damaged.enc");
    WriteFileBytes(damaged, bytes.data(), bytes.size());
    const std::string target = Put("t.bin", "keep me");
    EXPECT_NE(0u, Fetch(fs, damaged, target));
    EXPECT_EQ("keep me", Read(target));

    CSyncFileSysCrypt* reverse = Open(u"pw", 0, 1);
    // Same password, other direction: storing the encrypted file now writes its plain content.
    EXPECT_EQ(0u, Store(reverse, stored, dir.Join("decrypted.bin")));
    EXPECT_EQ(std::string(300000, 'd'), Read(dir.Join("decrypted.bin")));
    fs->Release();
    reverse->Release();
}

TEST_F(CryptFileSysTest, TheHeaderSearchLooksFourLevelsDown)
{
    CSyncFileSysCrypt* fs = Open(u"pw", 0);
    // Each letter is one level. Under four/ the encrypted file lies in d, four folders below the
    // start, and is found; under five/ it lies in e, one folder deeper, and is not reached.
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(dir.Join("four/a/b/c/d")) + " " + Q(dir.Join("five/a/b/c/d/e"))));
    Put("four/plain.txt", "not encrypted");
    const std::string src = Put("src.bin", "secret");
    EXPECT_EQ(0u, Store(fs, src, dir.Join("four/a/b/c/d/x.enc")));
    EXPECT_EQ(0u, Store(fs, src, dir.Join("five/a/b/c/d/e/x.enc")));
    tagCRYPT_HEADER_INFO header;
    EXPECT_EQ(1, FindEncryptedFileHeader(W(dir.Join("four")).c_str(), &header));
    EXPECT_EQ(6u, header.originalSize);
    EXPECT_EQ(std::u16string(u"the usual one"), std::u16string(header.hint));
    EXPECT_EQ(0, FindEncryptedFileHeader(W(dir.Join("five")).c_str(), &header));
    // With ";plain.txt" appended the same folder gives 0, although x.enc is still there and was
    // found two checks earlier.
    EXPECT_EQ(0, FindEncryptedFileHeader(W(dir.Join("four") + ";plain.txt").c_str(), &header));
    fs->Release();
}

} // namespace
