/*
 * Checks two cipher classes against independent programs and against themselves. The AES half
 * builds a stream of 18 head bytes, cipher text and a 10-byte code, and has it read back by a
 * Python script, by the class itself or, for foreign input, from a 7-Zip archive. The RC2 half
 * exchanges files with the openssl command and compares its check value with MD5 digests from the
 * same tool. Order matters in the AES helpers: the key comes first, then the begin call, the data
 * and the end call. python3 with its cryptography package, 7z and openssl must be on the path.
 */
#include "foundation/CryptData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "support/TestText.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Byte i is i * 131 + 7 modulo 256, so the data starts 7, 138, 13. As 131 is odd, 256 neighbouring
// bytes all differ, and a block that is lost, swapped or repeated shows up in a comparison.
Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
}

// Encrypts data in pieces of the given size; returns check data + cipher
// text + code.
Bytes AesEncrypt(const char16_t* password, const Bytes& plain, size_t piece, const Bytes* salt = nullptr,
                 CCryptDataAES::Engine engine = CCryptDataAES::Engine::Fastest)
{
    CCryptDataAES aes(engine);
    aes.CreateKey(password, 0, nullptr, 0);
    // The head is 16 bytes of salt and a 2-byte password verifier, the same split the Python
    // script makes.
    Bytes out(18);
    DWORD n = 18;
    EXPECT_EQ(1, aes.BeginCryptEx(1, &n, out.data(), salt ? salt->data() : nullptr,
                                  salt ? static_cast<DWORD>(salt->size()) : 0));
    EXPECT_EQ(18u, n);
    Bytes text = plain;
    // Encryption runs in place, so text turns from plain to cipher text piece by piece. An empty
    // plain text skips the loop and gives a stream of 18 + 10 = 28 bytes. The piece size must not
    // be zero, or the offset would never advance.
    for (size_t off = 0; off < text.size(); off += piece) {
        DWORD len = static_cast<DWORD>(std::min(piece, text.size() - off));
        EXPECT_EQ(1, aes.Encrypt(FALSE, text.data() + off, &len, len));
    }
    out.insert(out.end(), text.begin(), text.end());
    Bytes code(18);
    // The count goes in as the buffer's capacity and comes back as the bytes written, so it is set
    // again before the call. Only the first 10 of the 18 bytes join the stream.
    n = 18;
    EXPECT_EQ(1, aes.EndCrypt(&n, code.data()));
    EXPECT_EQ(10u, n);
    out.insert(out.end(), code.begin(), code.begin() + 10);
    return out;
}

// Check data + cipher text + code back to the plain text; false on any
// rejection, with the cipher's text in *error.
bool AesDecrypt(const char16_t* password, const Bytes& stream, Bytes* plain, std::u16string* error,
                CCryptDataAES::Engine engine = CCryptDataAES::Engine::Fastest)
{
    CCryptDataAES aes(engine);
    aes.CreateKey(password, 0, nullptr, 0);
    // The stream must hold at least 28 bytes; with fewer, these iterator ranges would be invalid.
    Bytes head(stream.begin(), stream.begin() + 18);
    DWORD n = 18;
    bool ok = aes.BeginCrypt(0, &n, head.data());
    Bytes text(stream.begin() + 18, stream.end() - 10);
    DWORD len = static_cast<DWORD>(text.size());
    // Each step runs only if the one before succeeded, so the error text belongs to the step that
    // refused.
    ok = ok && aes.Decrypt(TRUE, text.data(), &len);
    Bytes code(stream.end() - 10, stream.end());
    n = 10;
    ok = ok && aes.EndCrypt(&n, code.data());
    *plain = text;
    *error = aes.GetErrorText();
    // The text is handed out whatever the result: still encrypted after a refused head, and
    // decrypted but unconfirmed after a refused code. Callers have to look at the return value
    // first.
    return ok;
}

// Takes the password and the stream in hex. PBKDF2 yields 66 bytes: 32 for the AES key, 32 for the
// HMAC key and 2 for the verifier. The counter block starts at 1 and is little-endian, so body
// byte 16 uses counter 2. A failed assert ends Python with a non-zero status, which the test sees
// as the result of RunTool.
const char* kPythonWinZipAes = R"PY(
import sys, hashlib, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
pw, data = sys.argv[1].encode('utf-8'), bytes.fromhex(sys.argv[2])
salt, ver, body, code = data[:16], data[16:18], data[18:-10], data[-10:]
k = hashlib.pbkdf2_hmac('sha1', pw, salt, 1000, 66)
assert k[64:66] == ver, 'verifier'
assert hmac.new(k[32:64], body, hashlib.sha1).digest()[:10] == code, 'code'
enc = Cipher(algorithms.AES(k[:32]), modes.ECB()).encryptor()
out = bytearray()
for i in range(0, len(body), 16):
    ks = enc.update((i // 16 + 1).to_bytes(8, 'little') + bytes(8))
    out += bytes(a ^ b for a, b in zip(body[i:i + 16], ks))
print(out.hex())
)PY";

TEST(CryptDataAES, MatchesAnIndependentWinZipAesImplementation)
{
    TempDir dir;
    const std::string script = dir.Join("winzip_aes.py");
    ASSERT_TRUE(WriteFileBytes(script, kPythonWinZipAes, std::strlen(kPythonWinZipAes)));
    // Pieces of 7 bytes end mid-block; one piece runs many blocks at a time.
    for (size_t piece : {size_t{7}, size_t{1} << 20})
        for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000}, size_t{5001}}) {
            SCOPED_TRACE(testing::Message() << "piece " << piece << ", size " << size);
            const Bytes plain = Pattern(size);
            // The class gets the password as UTF-16 and the script encodes it as UTF-8; the
            // umlauts make the keys differ unless the class derives from UTF-8 as well.
            const Bytes stream = AesEncrypt(u"pässwörd", plain, piece);
            std::string out;
            ASSERT_EQ(0, RunTool("python3 " + script + " 'pässwörd' '" + HexOf(stream.data(), stream.size()) + "'", &out));
            // Python ends its output with a newline, which is cut off here. For size 0 that leaves
            // an empty string, equal to the hex of no bytes.
            EXPECT_EQ(HexOf(plain.data(), plain.size()), out.substr(0, out.find('\n')));
        }
}

TEST(CryptDataAES, DecryptsWhatSevenZipWroteAndRejectsAWrongPassword)
{
    TempDir dir;
    const Bytes plain = Pattern(5000);
    ASSERT_TRUE(WriteFileBytes(dir.Join("data.bin"), plain.data(), plain.size()));
    // Without compression the decrypted entry is the file itself and can be compared directly.
    ASSERT_EQ(0, RunTool("cd " + dir.Path() + " && 7z a -tzip -mem=AES256 -mx=0 -pSecret7 a.zip data.bin >/dev/null"));
    const Bytes zip = ReadFileBytes(dir.Join("a.zip"));
    ASSERT_GT(zip.size(), 30u);
    // ZIP numbers are little-endian. The shift binds tighter than the or, so bytes 0x63 0x00 give
    // 0x63, which is 99.
    auto u16 = [&](size_t o) { return static_cast<size_t>(zip[o] | zip[o + 1] << 8); };
    auto u32 = [&](size_t o) { return static_cast<size_t>(u16(o) | u16(o + 2) << 16); };
    ASSERT_EQ(0x04034b50u, u32(0));
    ASSERT_EQ(99u, u16(8));   // the AES method marker
    // The local file header has 30 fixed bytes, with the name length at 26 and the extra field
    // length at 28. The entry's data starts after both variable parts.
    const size_t entry = 30 + u16(26) + u16(28);
    const size_t stored = u32(18);
    ASSERT_EQ(plain.size() + 28, stored);   // salt, verifier, data, code (stored, not compressed)
    const Bytes stream(zip.begin() + entry, zip.begin() + entry + stored);

    Bytes out;
    std::u16string error;
    EXPECT_TRUE(AesDecrypt(u"Secret7", stream, &out, &error)) << U8(error);
    EXPECT_EQ(plain, out);
    // Should the two verifier bytes happen to agree for the wrong password, the code at the end
    // still refuses, and with the same text.
    EXPECT_FALSE(AesDecrypt(u"Secret8", stream, &out, &error));
    EXPECT_EQ(u"Error password!", error);
}

TEST(CryptDataAES, PiecesOfAnySizeGiveTheSameStream)
{
    // A fixed salt makes the head and the keys repeat, so whole streams can be compared. Each
    // AesEncrypt call uses a new object, so the refusal of a repeated salt does not come into
    // play.
    const Bytes salt = Pattern(16);
    const Bytes plain = Pattern(10000);
    const Bytes whole = AesEncrypt(u"pw", plain, plain.size(), &salt);
    // Pieces of 1 and 7 bytes end inside a 16-byte block, so the position in the key stream has to
    // carry over from call to call.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(whole, AesEncrypt(u"pw", plain, piece, &salt));
    }
    Bytes out;
    std::u16string error;
    EXPECT_TRUE(AesDecrypt(u"pw", whole, &out, &error));
    EXPECT_EQ(plain, out);
}

// The processor's AES instructions (sixteen, eight or one block in flight)
// give the bytes of OpenSSL's block cipher over the counter blocks, for
// lengths around those runs and the 16 KiB pieces, ending mid-block, in
// pieces of any size; each engine reads what another wrote.
TEST(CryptDataAES, EveryEngineGivesTheSameStream)
{
    using Engine = CCryptDataAES::Engine;
    const Bytes salt = Pattern(16);
    for (size_t size : {size_t{15}, size_t{16}, size_t{127}, size_t{128}, size_t{129}, size_t{255}, size_t{256},
                        size_t{257}, size_t{16383}, size_t{16385}, size_t{70001}}) {
        const Bytes plain = Pattern(size);
        const Bytes reference = AesEncrypt(u"pw", plain, size, &salt, Engine::OpenSsl);
        for (Engine engine : {Engine::Fastest, Engine::AesInstructions, Engine::OpenSsl})
            for (size_t piece : {size_t{1}, size_t{7}, size_t{100}, size_t{4097}, size}) {
                SCOPED_TRACE(testing::Message() << "size " << size << ", engine " << static_cast<int>(engine)
                                                << ", piece " << piece);
                EXPECT_EQ(reference, AesEncrypt(u"pw", plain, piece, &salt, engine));
            }
        // AesDecrypt passes the whole cipher text in one call, so piece sizes are varied only on
        // the encrypting side.
        for (Engine engine : {Engine::Fastest, Engine::AesInstructions}) {
            Bytes out;
            std::u16string error;
            EXPECT_TRUE(AesDecrypt(u"pw", reference, &out, &error, engine)) << U8(error);
            EXPECT_EQ(plain, out);
        }
    }
}

TEST(CryptDataAES, AChangedCipherByteFailsAtTheCode)
{
    Bytes stream = AesEncrypt(u"pw", Pattern(100), 100);
    // This is byte 50 of the cipher text. The head stays intact, so the password is accepted and
    // the refusal has to come from EndCrypt. Its text is the one for a wrong password, so a caller
    // cannot tell damage from a mistyped password.
    stream[18 + 50] ^= 1;
    Bytes out;
    std::u16string error;
    EXPECT_FALSE(AesDecrypt(u"pw", stream, &out, &error));
    EXPECT_EQ(u"Error password!", error);
}

TEST(CryptDataAES, RefusesARepeatedCallerSaltUnderOnePassword)
{
    CCryptDataAES aes;
    aes.CreateKey(u"pw", 0, nullptr, 0);
    const BYTE salt[4] = {1, 2, 3, 4};
    BYTE check[18];
    DWORD n = 18;
    EXPECT_EQ(1, aes.BeginCryptEx(1, &n, check, salt, 4));
    // A salt of 4 bytes is filled up with zeros to 16.
    EXPECT_EQ(0, (std::memcmp(check, "\x01\x02\x03\x04\0\0\0\0\0\0\0\0\0\0\0\0", 16)));
    n = 18;
    // The same key and salt would produce the same key stream for two texts. Another password
    // gives another key, which is why the salt is accepted again below.
    EXPECT_EQ(0, aes.BeginCryptEx(1, &n, check, salt, 4));
    aes.CreateKey(u"other", 0, nullptr, 0);
    n = 18;
    EXPECT_EQ(1, aes.BeginCryptEx(1, &n, check, salt, 4));
}

TEST(CryptDataAES, LengthAndParameterChecks)
{
    CCryptDataAES aes;
    // An empty password is no key.
    aes.CreateKey(u"", 0, nullptr, 0);
    EXPECT_FALSE(aes.IsKeyReady());
    aes.CreateKey(u"x", 0, nullptr, 0);
    EXPECT_TRUE(aes.IsKeyReady());
    EXPECT_EQ(256u, aes.GetKeyLength());
    EXPECT_EQ(std::u16string(u"TARVENIX_AES_256BIT"), aes.GetAlgorithmName());

    BYTE buf[32] = {};
    // One byte short of the 18-byte head. The text depends on the direction: a writer complains
    // about the buffer, a reader about the data.
    DWORD n = 17;
    EXPECT_EQ(0, aes.BeginCrypt(1, &n, buf));
    EXPECT_EQ(u"Error Buffer.", std::u16string(aes.GetErrorText()));
    n = 17;
    EXPECT_EQ(0, aes.BeginCrypt(0, &n, buf));
    EXPECT_EQ(u"Error Data.", std::u16string(aes.GetErrorText()));
    EXPECT_EQ(0, aes.BeginCrypt(1, nullptr, buf));
    EXPECT_EQ(u"Error parameter.", std::u16string(aes.GetErrorText()));

    n = 18;
    ASSERT_EQ(1, aes.BeginCrypt(1, &n, buf));
    // The length must be exactly 10, so a longer buffer is refused too. The expected text tells
    // this from a code that does not match, which would give "Error password!".
    for (DWORD bad : {DWORD{9}, DWORD{11}}) {
        CCryptDataAES reader;
        reader.CreateKey(u"x", 0, nullptr, 0);
        DWORD m = 18;
        ASSERT_EQ(1, reader.BeginCrypt(0, &m, buf));
        m = bad;
        BYTE code[11] = {};
        EXPECT_EQ(0, reader.EndCrypt(&m, code));
        EXPECT_EQ(u"Error Data.", std::u16string(reader.GetErrorText()));
    }
}

Bytes Md5(const Bytes& data)
{
    TempDir dir;
    WriteFileBytes(dir.Join("in"), data.data(), data.size());
    std::string out;
    RunTool("openssl dgst -md5 -r " + dir.Join("in"), &out);
    // With -r the tool prints the digest first; its 32 hex digits are the 16 bytes.
    return BytesOfHex(out.substr(0, 32));
}

// RC2-CBC with the key MD5(password), 128 effective bits, zero IV and PKCS#5
// padding: the derived key of the strong provider.
std::string OpenSslRc2(const Bytes& key, bool decrypt)
{
    // RC2 lives in OpenSSL's legacy provider. Naming one provider stops the default one from
    // loading by itself, so both are named.
    return std::string("openssl enc -rc2-cbc -provider legacy -provider default") + (decrypt ? " -d" : "") +
           " -K " + HexOf(key.data(), key.size()) + " -iv 0000000000000000";
}

TEST(CryptData, Rc2KeyFromMd5MatchesOpenSslBothWays)
{
    TempDir dir;
    const std::string password = "correct horse";
    const Bytes key = Md5(Bytes(password.begin(), password.end()));
    const Bytes plain = Pattern(77);
    ASSERT_TRUE(WriteFileBytes(dir.Join("plain"), plain.data(), plain.size()));
    ASSERT_EQ(0, RunTool(OpenSslRc2(key, false) + " -in " + dir.Join("plain") + " -out " + dir.Join("ossl")));
    const Bytes theirs = ReadFileBytes(dir.Join("ossl"));
    // The 77 bytes are padded with 3 more to the next multiple of the 8-byte block.
    ASSERT_EQ(80u, theirs.size());

    CCryptData rc2;
    ASSERT_EQ(1, rc2.CreateKey(password.data(), static_cast<DWORD>(password.size()),
                               u"Microsoft Strong Cryptographic Provider", 128));
    EXPECT_EQ(128u, rc2.GetKeyLength());
    Bytes buf = theirs;
    DWORD n = static_cast<DWORD>(buf.size());
    ASSERT_EQ(1, rc2.Decrypt(TRUE, buf.data(), &n));
    buf.resize(n);
    EXPECT_EQ(plain, buf);

    buf = plain;
    // Encryption is in place and grows the text from 77 to 80 bytes, so the buffer needs room
    // beyond the text. The count carries the text length in and the cipher length out; 88 is the
    // capacity.
    buf.resize(88);
    n = static_cast<DWORD>(plain.size());
    ASSERT_EQ(1, rc2.Encrypt(TRUE, buf.data(), &n, 88));
    ASSERT_EQ(80u, n);
    ASSERT_TRUE(WriteFileBytes(dir.Join("ours"), buf.data(), n));
    ASSERT_EQ(0, RunTool(OpenSslRc2(key, true) + " -in " + dir.Join("ours") + " -out " + dir.Join("back")));
    EXPECT_EQ(plain, ReadFileBytes(dir.Join("back")));
}

TEST(CryptData, CheckValueIsMd5OfMd5AndCatchesAWrongPassword)
{
    const std::string password = "pw";
    CCryptData rc2;
    ASSERT_EQ(1, rc2.CreateKey(password.data(), 2, nullptr, 0));
    EXPECT_EQ(std::u16string(u"Microsoft Strong Cryptographic Provider"), rc2.GetAlgorithmName());
    EXPECT_EQ(128u, rc2.GetKeyLength());
    BYTE check[18] = {};
    DWORD n = 18;
    ASSERT_EQ(1, rc2.BeginCrypt(1, &n, check));
    ASSERT_EQ(16u, n);
    // The key is MD5(password) and the check value is the MD5 of that key, so the key itself is
    // not written out. It takes 16 of the 18 bytes offered.
    EXPECT_EQ(Md5(Md5(Bytes(password.begin(), password.end()))), Bytes(check, check + 16));
    EXPECT_EQ(1, rc2.BeginCrypt(0, &n, check));
    check[3] ^= 1;
    EXPECT_EQ(0, rc2.BeginCrypt(0, &n, check));
    EXPECT_EQ(u"Error password.", std::u16string(rc2.GetErrorText()));
}

TEST(CryptData, KeyRulesOfCreateKey)
{
    const std::string longer(80, 'k');
    const Bytes plain = Pattern(16);
    auto encrypt = [&](const std::string& pw) {
        CCryptData rc2;
        EXPECT_EQ(1, rc2.CreateKey(pw.data(), static_cast<DWORD>(pw.size()), nullptr, 0));
        Bytes b = plain;
        // 16 bytes already fill two blocks, so the padding adds a whole block of 8 and the result
        // is 24 bytes.
        b.resize(24);
        DWORD n = 16;
        EXPECT_EQ(1, rc2.Encrypt(TRUE, b.data(), &n, 24));
        return b;
    };
    // Equal keys give equal cipher text here, as the initial vector is fixed. Characters beyond
    // the 64th do not count, while the 64th itself does.
    EXPECT_EQ(encrypt(longer), encrypt(longer.substr(0, 64)));
    EXPECT_NE(encrypt(longer.substr(0, 63)), encrypt(longer.substr(0, 64)));

    CCryptData rc2;
    ASSERT_EQ(1, rc2.CreateKey("abc", 3, nullptr, 0));
    // Naming the provider already in force, in any case of letters, gives 2 and not 1, so a caller
    // that tests for exactly 1 would take it for a failure.
    EXPECT_EQ(2, rc2.SetAlgorithm(u"microsoft strong cryptographic provider", 128));
    EXPECT_EQ(1, rc2.SetAlgorithm(nullptr, 0));
    EXPECT_EQ(0, rc2.CreateKey("abc", 3, u"No Such Provider", 0));
    EXPECT_EQ(u"Decrypt Error: \"No Such Provider\" is not supported on this OS.", std::u16string(rc2.GetErrorText()));
    EXPECT_TRUE(rc2.IsKeyReady());   // a refused provider leaves the key as it was
    EXPECT_EQ(1, rc2.SetKeyLength(64));
    EXPECT_EQ(64u, rc2.GetKeyLength());
}

}  // namespace
