#include "foundation/SecretProtection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/CryptData.h"
#include "foundation/DataBlob.h"
#include "foundation/SecretConstants.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t Word(const Bytes& b, size_t i)
{
    uint32_t w;
    std::memcpy(&w, b.data() + 4 * i, 4);
    return w;
}

TEST(WhitenBuffer, WordsThenTheRestWithTheNextWord)
{
    Bytes five(5, 0);
    WhitenBuffer(five.data(), 5);
    EXPECT_EQ(kWhiteningTable[0], Word(five, 0));
    EXPECT_EQ(static_cast<unsigned char>(kWhiteningTable[1]), five[4]);
    Bytes eight(8, 0);
    WhitenBuffer(eight.data(), 4);
    EXPECT_EQ(kWhiteningTable[0], Word(eight, 0));
    EXPECT_EQ(0u, Word(eight, 1));
    Bytes wraps(4 * 35, 0);
    WhitenBuffer(wraps.data(), static_cast<DWORD>(wraps.size()));
    EXPECT_EQ(kWhiteningTable[0], Word(wraps, 34));
    WhitenBuffer(wraps.data(), static_cast<DWORD>(wraps.size()));
    EXPECT_EQ(Bytes(4 * 35, 0), wraps);
    WhitenBuffer(nullptr, 0);
}

// Un-whitens with the table and decrypts with openssl: RC2-CBC, key
// MD5(pass phrase), zero IV.
Bytes OpenSslUnprotect(const Bytes& protectedBytes, const std::string& phrase)
{
    TempDir dir;
    Bytes work = protectedBytes;
    for (size_t i = 0; i < work.size(); ++i)
        work[i] ^= static_cast<unsigned char>(kWhiteningTable[(i / 4) % 34] >> (8 * (i % 4)));
    WriteFileBytes(dir.Join("c"), work.data(), work.size());
    WriteFileBytes(dir.Join("p"), phrase.data(), phrase.size());
    std::string md5;
    RunTool("openssl dgst -md5 -r " + dir.Join("p"), &md5);
    std::string out;
    if (RunTool("openssl enc -d -rc2-cbc -provider legacy -provider default -K " + md5.substr(0, 32) +
                    " -iv 0000000000000000 -in " + dir.Join("c") + " -out " + dir.Join("o"),
                nullptr) != 0)
        return {};
    return ReadFileBytes(dir.Join("o"));
}

TEST(ProtectSecret, IsRc2UnderThePassPhraseThenWhitened)
{
    const std::u16string text = u"s3cret-Pässword";
    BYTE out[64];
    DWORD size = sizeof(out);
    ASSERT_EQ(1, ProtectSecretString(text.c_str(), out, &size));
    const DWORD plainBytes = static_cast<DWORD>((text.size() + 1) * 2);
    EXPECT_EQ((plainBytes / 8 + 1) * 8, size);
    const Bytes plain(reinterpret_cast<const BYTE*>(text.c_str()),
                      reinterpret_cast<const BYTE*>(text.c_str()) + plainBytes);
    EXPECT_EQ(plain, OpenSslUnprotect(Bytes(out, out + size), "QT!Wmn?Lid#3(up)"));

    BYTE back[64];
    DWORD backSize = sizeof(back);
    ASSERT_EQ(1, UnprotectSecret(out, size, back, &backSize));
    EXPECT_EQ(plainBytes, backSize);
    EXPECT_EQ(0, std::memcmp(back, text.c_str(), plainBytes));
    EXPECT_EQ(0, back[plainBytes]);   // the rest of the capacity is zeroed
}

TEST(ProtectSecret, EmptyStringCapacitiesAndMeasuring)
{
    BYTE out[16];
    DWORD size = sizeof(out);
    ASSERT_EQ(1, ProtectSecretString(u"", out, &size));
    EXPECT_EQ(8u, size);
    BYTE back[2] = {1, 1};
    DWORD backSize = 2;
    ASSERT_EQ(1, UnprotectSecret(out, size, back, &backSize));
    EXPECT_EQ(2u, backSize);
    EXPECT_EQ(0, back[0] | back[1]);

    const BYTE secret[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    size = sizeof(out);
    ASSERT_EQ(1, ProtectSecret(secret, 10, out, &size));
    DWORD measured = 0;
    ASSERT_EQ(1, UnprotectSecret(out, size, nullptr, &measured));
    EXPECT_EQ(10u, measured);
    BYTE cut[4];
    DWORD cutSize = 4;
    ASSERT_EQ(1, UnprotectSecret(out, size, cut, &cutSize));
    EXPECT_EQ(4u, cutSize);
    EXPECT_EQ(0, std::memcmp(cut, secret, 4));

    size = 12;   // below n + padding
    EXPECT_EQ(0, ProtectSecret(secret, 10, out, &size));
    EXPECT_EQ(0u, size);
    BYTE damaged[16];
    std::memcpy(damaged, out, 16);
    DWORD damagedSize = 16;
    EXPECT_EQ(0, UnprotectSecret(damaged, 7, back, &damagedSize));   // not a whole block
    EXPECT_EQ(0u, damagedSize);
}

TEST(ProtectSecret, PassPhraseIsASetting)
{
    const BYTE secret[3] = {'a', 'b', 'c'};
    BYTE withDefault[16], withOther[16];
    DWORD a = 16, b = 16;
    ASSERT_EQ(1, ProtectSecret(secret, 3, withDefault, &a));
    SetSecretProtectionPassPhrase("another phrase!!");
    ASSERT_EQ(1, ProtectSecret(secret, 3, withOther, &b));
    EXPECT_EQ(Bytes(secret, secret + 3), OpenSslUnprotect(Bytes(withOther, withOther + b), "another phrase!!"));
    SetSecretProtectionPassPhrase("");
    EXPECT_EQ(std::string("QT!Wmn?Lid#3(up)"), GetSecretProtectionPassPhrase());
    EXPECT_NE(0, std::memcmp(withDefault, withOther, 8));
}

Bytes MakeBlob(const char16_t* password, const Bytes& plain)
{
    CCryptDataAES aes;
    aes.CreateKey(password, 0, nullptr, 0);
    Bytes blob(GetEncryptedBlobSize(static_cast<DWORD>(plain.size())));
    DWORD size = static_cast<DWORD>(blob.size());
    EXPECT_EQ(1, EncryptDataBlob(plain.data(), static_cast<DWORD>(plain.size()), blob.data(), &size, &aes));
    blob.resize(size);
    return blob;
}

int OpenBlob(const char16_t* password, const Bytes& blob, Bytes* plain, DWORD capacity = 4096)
{
    CCryptDataAES aes;
    aes.CreateKey(password, 0, nullptr, 0);
    plain->assign(capacity, 0);
    DWORD size = capacity;
    const int ok = DecryptDataBlob(blob.data(), static_cast<DWORD>(blob.size()), plain->data(), &size, &aes);
    plain->resize(std::min<DWORD>(size, capacity));
    return ok;
}

TEST(DataBlob, AesBlobLayoutAndRoundTrip)
{
    Bytes plain(100);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i);
    const Bytes blob = MakeBlob(u"group key", plain);
    ASSERT_EQ(plain.size() + 34, blob.size());
    Bytes raw = blob;
    WhitenBuffer(raw.data(), static_cast<DWORD>(raw.size()));
    EXPECT_EQ(18, raw[0]);
    uint32_t n;
    std::memcpy(&n, raw.data() + 19, 4);
    EXPECT_EQ(100u, n);
    EXPECT_EQ(10, raw[123]);

    Bytes out;
    EXPECT_EQ(1, OpenBlob(u"group key", blob, &out));
    EXPECT_EQ(plain, out);

    CCryptDataAES aes;
    aes.CreateKey(u"group key", 0, nullptr, 0);
    DWORD measured = 0;
    EXPECT_EQ(1, DecryptDataBlob(blob.data(), static_cast<DWORD>(blob.size()), nullptr, &measured, &aes));
    EXPECT_EQ(100u, measured);
    EXPECT_EQ(0, OpenBlob(u"group key", blob, &out, 50));   // too small: cut copy, failure
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 50), out);
}

TEST(DataBlob, RejectsWrongPasswordDamageAndCuts)
{
    const Bytes plain(40, 'x');
    const Bytes blob = MakeBlob(u"pw", plain);
    Bytes out;
    EXPECT_EQ(0, OpenBlob(u"wrong", blob, &out));

    Bytes flipped = blob;
    flipped[30] ^= 0x40;
    EXPECT_EQ(0, OpenBlob(u"pw", flipped, &out));

    Bytes oversized = blob;
    oversized[0] ^= static_cast<unsigned char>(kWhiteningTable[0]) ^ 19;   // C = 19 after un-whitening
    CCryptDataAES aes;
    aes.CreateKey(u"pw", 0, nullptr, 0);
    DWORD size = 99;
    EXPECT_EQ(0, DecryptDataBlob(oversized.data(), static_cast<DWORD>(oversized.size()), out.data(), &size, &aes));
    EXPECT_EQ(0u, size);

    // Cut after the cipher text: the code is missing, which the AES scheme never writes.
    Bytes raw = blob;
    WhitenBuffer(raw.data(), static_cast<DWORD>(raw.size()));
    raw.resize(raw.size() - 11);
    WhitenBuffer(raw.data(), static_cast<DWORD>(raw.size()));
    EXPECT_EQ(0, OpenBlob(u"pw", raw, &out));

    for (size_t cut : {size_t{0}, size_t{1}, size_t{10}, blob.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(0, OpenBlob(u"pw", Bytes(blob.begin(), blob.begin() + cut), &out));
    }
    EXPECT_EQ(0, EncryptDataBlob(plain.data(), 40, out.data(), &size, nullptr));
}

TEST(DataBlob, WorksWithTheRc2Cipher)
{
    CCryptData rc2;
    ASSERT_EQ(1, rc2.CreateKey("key", 3, nullptr, 0));
    const Bytes plain(21, 'q');
    Bytes blob(GetEncryptedBlobSize(21));
    DWORD size = static_cast<DWORD>(blob.size());
    ASSERT_EQ(1, EncryptDataBlob(plain.data(), 21, blob.data(), &size, &rc2));
    EXPECT_EQ(6u + 16 + 24 + 18, size);
    Bytes out(64);
    DWORD outSize = 64;
    ASSERT_EQ(1, DecryptDataBlob(blob.data(), size, out.data(), &outSize, &rc2));
    EXPECT_EQ(21u, outSize);
    out.resize(21);
    EXPECT_EQ(plain, out);
}

}  // namespace
