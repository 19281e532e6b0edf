#include "filesys/CryptFileName.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filesys/CryptFormatConstants.h"
#include "filesys/SyncFileSysBasic.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

uint32_t ZlibCrc(const std::u16string& name)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size() * 2)));
}

// The record of a body, decoded here with the alphabet alone.
std::vector<uint8_t> DecodeBody(const std::u16string& body)
{
    std::vector<uint8_t> out(body.size() * 5 / 8 + 1, 0);
    for (size_t i = 0; i < body.size(); ++i) {
        const char* hit = std::strchr(kCryptNameAlphabet, static_cast<char>(body[i]));
        EXPECT_NE(nullptr, hit);
        const unsigned v = static_cast<unsigned>(hit - kCryptNameAlphabet);
        for (int b = 0; b < 5; ++b)
            if (v >> b & 1) out[(i * 5 + b) / 8] |= static_cast<uint8_t>(1u << ((i * 5 + b) % 8));
    }
    out.resize(body.size() * 5 / 8);
    return out;
}

std::u16string Incompressible(size_t n)
{
    static const char set[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-+";
    std::u16string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char16_t>(set[(x >> 16) % 66]));
    }
    return s;
}

struct Names {
    explicit Names(int mode, const char16_t* password = u"secret", const char16_t* root = u"/r")
        : names(mode, password, root, u'/', 2)
    {
    }
    std::u16string Enc(const std::u16string& plain, int flags = 0, std::u16string* longName = nullptr)
    {
        std::u16string stored, l, vf;
        EXPECT_EQ(1, names.EncryptName(plain.c_str(), &stored, &l, &vf, flags, 0)) << U8(plain);
        if (longName) *longName = l;
        return stored;
    }
    std::u16string Dec(const std::u16string& stored, int* flags = nullptr)
    {
        std::u16string plain;
        DWORD crc = 0;
        int f = 0, lead = 0;
        names.DecryptName(stored.c_str(), &plain, &crc, &f, &lead);
        if (flags) *flags = f;
        return plain;
    }
    CCryptFileName names;
};

TEST(CryptFileName, RoundTripsInBothModes)
{
    const std::u16string cases[] = {u"a", u"report.txt", u"Übersicht 2026.xlsx", u"日本語のファイル名.doc",
                                    u"emoji \U0001F600 name", u"no extension", u"archive.tar.gz", u"trailing.",
                                    u"time 10:30.t:xt"};
    std::vector<std::u16string> all(std::begin(cases), std::end(cases));
    all.push_back(std::u16string(250, u'a') + u".log");   // compressed head
    all.push_back(std::u16string(255, u'日'));             // expands far beyond 2 x head + 100
    for (int mode : {1, 2}) {
        Names n(mode);
        for (const std::u16string& plain : all) {
            SCOPED_TRACE(U8(plain) + " mode " + std::to_string(mode));
            const std::u16string stored = n.Enc(plain);
            EXPECT_EQ(std::u16string::npos, stored.find(plain.substr(0, plain.find(u'.'))));
            EXPECT_EQ(plain, n.Dec(stored));
        }
    }
}

TEST(CryptFileName, StoredFormOfEachMode)
{
    Names mode1(1);
    const std::u16string plain = u"Budget.xls";
    const std::u16string stored = mode1.Enc(plain);
    const unsigned nn = ZlibCrc(plain) % 100;
    const std::u16string vf = u"_~(-" + std::u16string(1, u'0' + nn / 10) + std::u16string(1, u'0' + nn % 10) + u"-)~_";
    ASSERT_EQ(vf + u"/_MY-", stored.substr(0, 15));
    EXPECT_EQ(u".xls.MY_", stored.substr(stored.size() - 8));
    int flags = 0;
    EXPECT_EQ(plain, mode1.Dec(stored, &flags));
    EXPECT_EQ(2 | 8, flags);

    Names mode2(2);
    const std::u16string s2 = mode2.Enc(plain, 1);   // 1: the object's default, 2 (suffix)
    ASSERT_EQ(u"_KE-", s2.substr(0, 4));
    EXPECT_EQ(u".xls.KV_", s2.substr(s2.size() - 8));
    const std::u16string bare = mode2.Enc(plain, 4);   // neither suffix nor version folder
    EXPECT_EQ(u".xls", bare.substr(bare.size() - 4));
    EXPECT_EQ(plain, mode2.Dec(bare, &flags));
    EXPECT_EQ(4, flags);
    EXPECT_EQ(plain, mode2.Dec(bare + u".zip"));

    // The record: CRC-32 of the plain name, the key tag, head length 5, no tail.
    const std::u16string body = bare.substr(4, bare.size() - 8);
    const std::vector<uint8_t> record = DecodeBody(body);
    ASSERT_GE(record.size(), 9u);
    uint32_t crc;
    std::memcpy(&crc, record.data(), 4);
    EXPECT_EQ(ZlibCrc(plain), crc);
    EXPECT_EQ(6u, record[6]);   // "Budget" in UTF-8
    EXPECT_EQ(0, record[7] | record[8]);
    EXPECT_EQ(9u + 6, record.size());
}

TEST(CryptFileName, HeadBudgetsAndTheLongNameStore)
{
    TempDir dir;
    const std::u16string root = WideFromUtf8(dir.Path());
    const std::u16string hundred = Incompressible(100);
    {
        CCryptFileName n(2, u"pw", root.c_str(), u'/', 4);
        std::u16string stored, longName, vf;
        ASSERT_EQ(1, n.EncryptName(hundred.c_str(), &stored, &longName, &vf, 4, 0));
        EXPECT_EQ(u"_KE-", stored.substr(0, 4));   // budget 105: whole, uncompressed
        EXPECT_TRUE(longName.empty());
        EXPECT_EQ(4u + (9 + 100) * 8 / 5 + 1, stored.size());

        const std::u16string withExt = Incompressible(106) + u".txt";   // budget ((173-4)/8)*5 = 105
        ASSERT_EQ(1, n.EncryptName(withExt.c_str(), &stored, &longName, &vf, 4, 0));
        EXPECT_EQ(u"_KE~", stored.substr(0, 4));
        ASSERT_EQ(u"_KE-", longName.substr(0, 4));
        EXPECT_NE(std::u16string::npos, longName.find(u'~'));
        const std::u16string twelve = Incompressible(101) + u".abcdefghijk";   // budget 100
        ASSERT_EQ(1, n.EncryptName(twelve.c_str(), &stored, &longName, &vf, 4, 0));
        EXPECT_EQ(u"_KE~", stored.substr(0, 4));
        EXPECT_EQ(2u, n.LongNames().size());
        n.SetLongNameFolder(root.c_str(), TRUE);
        ASSERT_EQ(1, n.SaveLongNameStore(nullptr));
        EXPECT_FALSE(n.StoreChanged());

        const std::vector<unsigned char> bytes = ReadFileBytes(dir.Join("_LFNLF_.KV_"));
        const std::string file(bytes.begin(), bytes.end());
        EXPECT_EQ(2u, static_cast<size_t>(std::count(file.begin(), file.end(), '\n')));
        EXPECT_NE(std::string::npos, file.find("\r\n"));

        std::u16string again;
        ASSERT_EQ(1, n.EncryptName(twelve.c_str(), &again, nullptr, nullptr, 4, 0));
        EXPECT_EQ(stored, again);   // deterministic
    }
    // A fresh object finds the tails in the store; without it the name
    // shows its head and "~".
    CCryptFileName reader(2, u"pw", root.c_str(), u'/', 4);
    CCryptFileName writer(2, u"pw", u"/elsewhere", u'/', 4);
    const std::u16string withExt = Incompressible(106) + u".txt";
    std::u16string stored;
    ASSERT_EQ(1, writer.EncryptName(withExt.c_str(), &stored, nullptr, nullptr, 4, 0));
    reader.SetLongNameFolder(root.c_str(), TRUE);
    std::u16string plain;
    ASSERT_EQ(1, reader.DecryptName(stored.c_str(), &plain, nullptr, nullptr, nullptr));
    EXPECT_EQ(withExt, plain);

    CCryptFileName noStore(2, u"pw", u"/nowhere", u'/', 4);
    noStore.SetLongNameFolder(u"/nowhere/at/all/", TRUE);
    ASSERT_EQ(1, noStore.DecryptName(stored.c_str(), &plain, nullptr, nullptr, nullptr));
    EXPECT_EQ(plain.size(), plain.find(u"~.txt") + 5);
    EXPECT_EQ(withExt.substr(0, plain.size() - 5), plain.substr(0, plain.size() - 5));
}

TEST(CryptFileName, RefusalsAndForeignNames)
{
    Names n(2);
    std::u16string stored;
    // A leading dot is part of the name, not an extension: stored and read
    // back like any other name.
    EXPECT_EQ(1, n.names.EncryptName(u".gitignore", &stored, nullptr, nullptr, 4, 0));
    EXPECT_EQ(std::u16string::npos, stored.find(u"gitignore"));
    std::u16string back;
    EXPECT_EQ(1, n.names.DecryptName(stored.c_str(), &back, nullptr, nullptr, nullptr));
    EXPECT_EQ(u".gitignore", back);
    EXPECT_EQ(u".env.local", n.Dec(n.Enc(u".env.local", 4)));

    EXPECT_EQ(1, CCryptFileName::IsEncryptedName(u"_KEx.txt", 0));   // looks encrypted in mode 2
    std::u16string plain;
    EXPECT_EQ(0, n.names.DecryptName(u"_KEx.txt", &plain, nullptr, nullptr, nullptr));
    EXPECT_EQ(u"_KEx.txt", plain);
    EXPECT_EQ(0, n.names.DecryptName(u"_KE-!!!.txt", &plain, nullptr, nullptr, nullptr));

    const std::u16string mine = n.Enc(u"private.txt", 4);
    Names other(2, u"another password");
    EXPECT_EQ(0, other.names.DecryptName(mine.c_str(), &plain, nullptr, nullptr, nullptr));
    EXPECT_EQ(mine, plain);
    Names mode1(1);
    EXPECT_EQ(0, mode1.names.DecryptName(mine.c_str(), &plain, nullptr, nullptr, nullptr));
}

TEST(CryptFileName, SeparatorsInNames)
{
    Names n(2);
    EXPECT_EQ(u"a/b/c.txt", n.Dec(n.Enc(u"a\\b/c.txt", 4)));
    int flags = 0;
    EXPECT_EQ(u"a\\b\\c.txt", n.Dec(n.Enc(u"a\\b/c.txt", 4 | CFN_FLAG_BACKSLASH), &flags));
    EXPECT_TRUE(flags & CFN_FLAG_BACKSLASH);
}

TEST(CryptFileName, NameKeyIsASetting)
{
    Names before(2);
    const std::u16string stored = before.Enc(u"x.txt", 4);
    SetCryptNameKeyConstant(2, "_OTHER,KEY._14");
    Names changed(2);
    EXPECT_NE(stored, changed.Enc(u"x.txt", 4));
    SetCryptNameKeyConstant(2, "");
    EXPECT_EQ("_D58Z6U,RMVG._", GetCryptNameKeyConstant(2));
    Names back(2);
    EXPECT_EQ(stored, back.Enc(u"x.txt", 4));
}

TEST(CryptFileName, PathsBelowTheRoot)
{
    TempDir dir;
    const std::u16string root = WideFromUtf8(dir.Path());
    CCryptFileName n(2, u"pw", root.c_str(), u'/', 4);
    std::u16string stored, vf;
    ASSERT_EQ(1, n.EncryptPath((root + u"/Docs/plan.txt").c_str(), &stored, &vf, TRUE, FALSE, 4, 0));
    EXPECT_EQ(root + u"/Docs/", stored.substr(0, root.size() + 6));
    EXPECT_EQ(u"_KE-", stored.substr(root.size() + 6, 4));
    std::u16string plain;
    BOOL sep = TRUE;
    int prefix = 0;
    ASSERT_EQ(1, n.DecryptPath(stored.c_str(), &plain, TRUE, &sep, &prefix));
    EXPECT_EQ(root + u"/Docs/plan.txt", plain);
    EXPECT_FALSE(sep);
    EXPECT_EQ(static_cast<int>(root.size() + 6), prefix);

    std::u16string outside;
    ASSERT_EQ(1, n.EncryptPath(u"/other/place.txt", &outside, &vf, TRUE, FALSE, 4, 0));
    EXPECT_EQ(u"/other/place.txt", outside);
    EXPECT_EQ(nullptr, n.GetRelativePart(u"/other/place.txt"));
    EXPECT_EQ(u"a/b", std::u16string(n.GetRelativePart((root + u"/a/b").c_str())));
    ASSERT_EQ(1, n.EncryptPath(stored.c_str(), &outside, &vf, TRUE, FALSE, 4, 0));
    EXPECT_EQ(stored, outside);   // already encrypted
}

TEST(CryptFileName, StoreThroughAFileSystem)
{
    TempDir dir;
    const std::u16string root = WideFromUtf8(dir.Path());
    CSyncFileSysBasic* fs = new CSyncFileSysBasic();
    ASSERT_EQ(1, fs->LoadSettings(nullptr));
    const std::u16string name = Incompressible(150) + u".txt";
    std::u16string stored;
    {
        CCryptFileName n(2, u"pw", root.c_str(), u'/', 4);
        n.SetFileSystem(fs);
        n.SetLongNameFolder((root + u"/").c_str(), TRUE);
        ASSERT_EQ(1, n.EncryptName(name.c_str(), &stored, nullptr, nullptr, 4, 0));
        ASSERT_EQ(1, n.SaveLongNameStore(nullptr));
    }
    EXPECT_FALSE(ReadFileBytes(dir.Join("_LFNLF_.KV_")).empty());
    CCryptFileName reader(2, u"pw", root.c_str(), u'/', 4);
    reader.SetFileSystem(fs);
    fs->Release();   // the name object keeps its own reference
    reader.SetLongNameFolder((root + u"/").c_str(), TRUE);
    std::u16string plain;
    ASSERT_EQ(1, reader.DecryptName(stored.c_str(), &plain, nullptr, nullptr, nullptr));
    EXPECT_EQ(name, plain);
    reader.RemoveLongName(reader.LongNames()[0].c_str());
    ASSERT_EQ(1, reader.SaveLongNameStore(nullptr));   // an empty set removes the file
    EXPECT_NE(0, RunTool("test -e " + dir.Join("_LFNLF_.KV_")));
}

TEST(CryptFileName, StoreWriteFailureIsReportedAndKept)
{
    CCryptFileName n(2, u"pw", u"/nonexistent-root-for-test", u'/', 4);
    std::u16string stored;
    ASSERT_EQ(1, n.EncryptName((Incompressible(150) + u".txt").c_str(), &stored, nullptr, nullptr, 4, 0));
    EXPECT_TRUE(n.StoreChanged());
    EXPECT_EQ(0, n.SaveLongNameStore(nullptr));
    EXPECT_TRUE(n.StoreChanged());
    EXPECT_EQ(1u, n.LongNames().size());
}

TEST(CryptFileName, StoreKeepsExtensionsTheAnsiPageLacks)
{
    TempDir dir;
    const std::u16string root = WideFromUtf8(dir.Path());
    const UINT acp = GetACP();
    SetProcessACP(1252);
    const std::u16string name = Incompressible(150) + u".日本";
    {
        CCryptFileName n(2, u"pw", root.c_str(), u'/', 4);
        n.SetLongNameFolder((root + u"/").c_str(), TRUE);
        std::u16string stored;
        ASSERT_EQ(1, n.EncryptName(name.c_str(), &stored, nullptr, nullptr, 4, 0));
        ASSERT_EQ(1, n.SaveLongNameStore(nullptr));
        CCryptFileName reader(2, u"pw", root.c_str(), u'/', 4);
        reader.SetLongNameFolder((root + u"/").c_str(), TRUE);
        std::u16string plain;
        ASSERT_EQ(1, reader.DecryptName(stored.c_str(), &plain, nullptr, nullptr, nullptr));
        EXPECT_EQ(name, plain);
    }
    SetProcessACP(acp);
}

TEST(CryptFileName, FolderHasEncryptedNames)
{
    TempDir dir;
    EXPECT_EQ(0, CCryptFileName::FolderHasEncryptedNames(WideFromUtf8(dir.Path()).c_str(), 0));
    WriteFileBytes(dir.Join("plain.txt"), "x", 1);
    EXPECT_EQ(0, CCryptFileName::FolderHasEncryptedNames(WideFromUtf8(dir.Path()).c_str(), 0));
    WriteFileBytes(dir.Join("_KE-ABC.txt"), "x", 1);
    EXPECT_EQ(1, CCryptFileName::FolderHasEncryptedNames(WideFromUtf8(dir.Path()).c_str(), 0));
    EXPECT_EQ(0, CCryptFileName::FolderHasEncryptedNames(WideFromUtf8(dir.Path()).c_str(), 1));
    TempDir versions;
    const std::u16string v = WideFromUtf8(versions.Path());
    ASSERT_TRUE(CreateDirectoryW((v + u"/_~(-07-)~_").c_str(), nullptr));
    EXPECT_EQ(0, CCryptFileName::FolderHasEncryptedNames(v.c_str(), 1));
    WriteFileBytes(versions.Join("_~(-07-)~_/_MY-ABC.txt.MY_"), "x", 1);
    EXPECT_EQ(1, CCryptFileName::FolderHasEncryptedNames(v.c_str(), 1));
    ASSERT_TRUE(CreateDirectoryW((v + u"/_~(-42-)~_").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((v + u"/_~(-43-)~_").c_str(), nullptr));
    EXPECT_GE(CCryptFileName::FolderHasEncryptedNames(v.c_str(), 1), 1);
    EXPECT_EQ(1, CCryptFileName::IsVersionFolderName(u"_~(-07-)~_/x", 1));
    EXPECT_EQ(0, CCryptFileName::IsVersionFolderName(u"_~(-07-)~_x", 1));
    EXPECT_EQ(1, CCryptFileName::IsVersionFolderName(u"_KV-99-kv_", 0));
    EXPECT_EQ(0, CCryptFileName::IsEncryptedName(u"_KV-12-KV_", 0));
    EXPECT_EQ(2, CCryptFileName::IsEncryptedName(u"dir/_KE~XYZ.txt", 0));
}

}  // namespace
