#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "desktop/DecryptView.h"
#include "desktop/UiServices.h"
#include "filesys/CryptFile.h"
#include "filesys/TempFileMngr.h"
#include "foundation/CErrorMessage.h"
#include "platform/codepage.h"
#include "platform/wstr.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

struct Script {
    std::u16string password;
    INT_PTR answer = IDOK;
    int asked = 0;
    std::vector<std::u16string> hints;
    std::vector<std::u16string> messages;
};
Script* g_script = nullptr;

INT_PTR ScriptedPassword(WCHAR* hint, int hintSize, WCHAR* password, int passwordSize)
{
    ++g_script->asked;
    g_script->hints.push_back(hint);
    lstrcpynW(password, g_script->password.c_str(), passwordSize);
    return g_script->answer;
}

int ScriptedMessage(const WCHAR* text, const WCHAR*, UINT) { return g_script->messages.push_back(text), IDOK; }

class DecryptViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script = &script;
        SetCryptPasswordHook(&ScriptedPassword);
        SetMessageBoxHook(&ScriptedMessage);
        SetTempFolderSettings(WideFromUtf8(dir.Join("temp")).c_str(), 0);
        ASSERT_TRUE(SetupTempFolder());
        tempFolder = U8(GetTempFolderPath());
    }
    void TearDown() override
    {
        DeleteViewCopies();
        delete slot1;
        delete slot2;
        if (table) table->Release();
        SetCryptPasswordHook(nullptr);
        SetMessageBoxHook(nullptr);
        SetTempFolderSettings(u"", 0);
        g_script = nullptr;
    }

    // A file of the encrypted-file writer with its plain original beside it.
    std::u16string Encrypted(const std::string& name, const std::u16string& password, const std::u16string& hint)
    {
        const std::string plain = dir.Join(name + ".plain");
        std::string bytes;
        for (int i = 0; i < 3000; ++i) bytes += "line " + std::to_string(i) + "\n";
        EXPECT_TRUE(WriteFileBytes(plain, bytes.data(), bytes.size()));
        CCryptFile writer;
        EXPECT_TRUE(writer.SetPassword(0, password.c_str(), DWORD(password.size() * 2), hint.c_str(), nullptr, 0));
        const std::u16string target = WideFromUtf8(dir.Join(name));
        EXPECT_TRUE(writer.WriteCryptFile(WideFromUtf8(plain).c_str(), target.c_str(), TRUE, nullptr, nullptr, nullptr));
        return target;
    }
    int View(const std::u16string& path, std::u16string& out)
    {
        return DecryptForViewing(path.c_str(), 0, out, 0, &slot1, &slot2, &table);
    }
    std::string TempFiles() const
    {
        std::string out;
        RunTool("find '" + tempFolder + "' -type f | sort", &out);
        return out;
    }

    TempDir dir;
    Script script;
    std::string tempFolder;
    CCryptFile* slot1 = nullptr;
    CCryptFile* slot2 = nullptr;
    CErrorMessage* table = nullptr;
};

} // namespace

TEST_F(DecryptViewTest, PlainFileOpensAsItIs)
{
    ASSERT_TRUE(WriteFileBytes(dir.Join("plain.txt"), "just text", 9));
    const std::u16string path = WideFromUtf8(dir.Join("plain.txt"));
    std::u16string out;
    EXPECT_EQ(1, View(path, out));
    EXPECT_EQ(path, out);
    EXPECT_EQ(0, script.asked);
    EXPECT_TRUE(script.messages.empty());
}

TEST_F(DecryptViewTest, CopyMatchesTheSourceAndOneHintAsksOnce)
{
    const std::u16string first = Encrypted("a.doc", u"Secret 1", u"Pet name");
    const std::u16string second = Encrypted("b.doc", u"Secret 1", u"PET NAME");
    script.password = u"Secret 1";
    std::u16string out;
    ASSERT_EQ(2, View(first, out));
    EXPECT_EQ(1, script.asked);
    EXPECT_EQ(u"Pet name", script.hints.at(0));
    ASSERT_NE(first, out);
    EXPECT_EQ(0, out.compare(0, WcsLen(GetTempFolderPath()), GetTempFolderPath()));
    EXPECT_EQ(0, RunTool("cmp -s '" + dir.Join("a.doc.plain") + "' '" + U8(out) + "'"));
    struct stat st;
    ASSERT_EQ(0, ::stat(U8(out).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_NE(nullptr, slot1);

    std::u16string out2;
    ASSERT_EQ(2, View(second, out2));
    EXPECT_EQ(1, script.asked) << "the cipher of the same hint is reused";
    EXPECT_EQ(0, RunTool("cmp -s '" + dir.Join("b.doc.plain") + "' '" + U8(out2) + "'"));
    EXPECT_EQ(nullptr, slot2);

    DeleteViewCopies();
    EXPECT_EQ("", TempFiles());
}

TEST_F(DecryptViewTest, WrongPasswordNamesTheStoredFileAndLeavesNoCopy)
{
    const std::u16string path = Encrypted("c.doc", u"right", u"hint c");
    script.password = u"wrong";
    std::u16string out;
    EXPECT_EQ(0, View(path, out));
    EXPECT_EQ(path, out);
    ASSERT_EQ(1u, script.messages.size());
    EXPECT_NE(std::u16string::npos, script.messages[0].find(path)) << U8(script.messages[0]);
    EXPECT_EQ(0u, script.messages[0].find(u"Failed to decrypt file["));
    EXPECT_EQ("", TempFiles());
    EXPECT_EQ(nullptr, slot1) << "a cipher that failed is not kept";

    script.answer = IDCANCEL;
    EXPECT_EQ(0, View(path, out));
    EXPECT_EQ(1u, script.messages.size());
    EXPECT_EQ("", TempFiles());
}
