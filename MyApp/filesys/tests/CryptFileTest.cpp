/*
 * Writes encrypted files with CCryptFile, reads them back and holds the bytes on disk against a
 * layout counted by hand and against independent Python code. Encrypt puts the plain bytes into
 * src.bin and encrypts that file; Decrypt reads the result with a new CCryptFile, so nothing but
 * the file and the password passes between them. The damage tests change a good file at offsets
 * that assume a 106-byte header, meaning an empty hint, and then check the error code and that no
 * target was made or changed. A change to the format therefore has to be followed in the offsets,
 * in BlocksOf and OlderLayout, and in the Python reader.
 */
#include "filesys/CryptFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "filesys/CryptFormatConstants.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Lzw.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The same size and seed give the same bytes each time, so tests call this again for the expected
// content instead of keeping a copy. The bytes do not compress, which makes block lengths
// predictable.
Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
}

// Appends the whole 32-byte line until there are at least n bytes, then cuts: for 50 it builds 64
// and drops 14. Long results compress very well; 0 gives an empty vector.
Bytes TextBytes(size_t n)
{
    Bytes b;
    const std::string line = "Tarvenix keeps folders in step. ";
    while (b.size() < n) b.insert(b.end(), line.begin(), line.end());
    b.resize(n);
    return b;
}

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

class CryptFileTest : public ::testing::Test {
protected:
    // The length is passed in bytes, so "pw" counts as 4. A failed ASSERT leaves just this helper,
    // and the calling test goes on.
    void SetPassword(CCryptFile& f, const std::u16string& pw, int mode = 0, const char16_t* hint = nullptr)
    {
        ASSERT_EQ(1, f.SetPassword(mode, pw.c_str(), static_cast<DWORD>(pw.size() * 2), hint, nullptr, 0));
    }
    std::string Path(const std::string& name) { return dir.Join(name); }
    bool Encrypt(const Bytes& plain, const std::string& name, BOOL compress = TRUE, const std::u16string& pw = u"pw",
                 int mode = 0, const char16_t* hint = nullptr)
    {
        // src.bin is overwritten by each call, so a test that needs its own source must write it
        // after its last Encrypt.
        WriteFileBytes(Path("src.bin"), plain.data(), plain.size());
        CCryptFile f;
        SetPassword(f, pw, mode, hint);
        ULONGLONG size = 0;
        const int ok = f.WriteCryptFile(W(Path("src.bin")).c_str(), W(Path(name)).c_str(), compress, &size, nullptr, nullptr);
        if (ok) {
            // The size reported by the writer must be that of the finished file, header and end
            // block included.
            EXPECT_EQ(ReadFileBytes(Path(name)).size(), size);
        }
        return ok == 1;
    }
    // 1 or 0, with the object's last code.
    int Decrypt(const std::string& name, const std::string& out, DWORD* code = nullptr, const std::u16string& pw = u"pw",
                int mode = 0)
    {
        CCryptFile f;
        SetPassword(f, pw, mode);
        ULONGLONG size = 0;
        const int ok = f.ReadCryptFile(W(Path(name)).c_str(), W(Path(out)).c_str(), &size, nullptr, nullptr);
        // The error code belongs to the local object, so it has to be copied out before the
        // function returns.
        if (code) *code = f.GetLastErrorCode();
        return ok;
    }
    bool Exists(const std::string& name) { return GetFileAttributesW(W(Path(name)).c_str()) != INVALID_FILE_ATTRIBUTES; }
    size_t FilesInDir()
    {
        std::string out;
        // -A lists dot files too but not "." and "..", so a leftover temporary is counted even if
        // its name is hidden.
        RunTool("ls -A " + dir.Path() + " | wc -l", &out);
        return static_cast<size_t>(std::stoul(out));
    }

    TempDir dir;
};

TEST_F(CryptFileTest, SizesOfTheFormat)
{
    // The cases sit on both sides of two limits. With 32 bytes there is no password block, with 33
    // there is: 106 + 20 + 33 + 8 + 30 = 197. With 262144 bytes the data fits one block; one byte
    // more starts a second, which adds 20 + 1 and no further password block.
    struct Case {
        size_t plain;
        size_t expected;
    };
    // header 106, a block 20 + L, the password block 4 + 4 ("pw" in UTF-16)
    // after a first block above 32 bytes, the end block 30.
    const Case cases[] = {
        {1, 157},
        {32, 106 + 20 + 32 + 30},
        {33, 106 + 20 + 33 + 8 + 30},
        {262144, 106 + 20 + 262144 + 8 + 30},
        {262145, 106 + 20 + 262144 + 8 + 20 + 1 + 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        // Without compression the block length L is the plain length, which the expected sums rely
        // on.
        ASSERT_TRUE(Encrypt(RandomBytes(c.plain, 1), "enc", FALSE));
        EXPECT_EQ(c.expected, ReadFileBytes(Path("enc")).size());
        ASSERT_EQ(1, Decrypt("enc", "dec"));
        EXPECT_EQ(RandomBytes(c.plain, 1), ReadFileBytes(Path("dec")));
    }
    ASSERT_TRUE(Encrypt(RandomBytes(1, 1), "enc", FALSE, u"pw", 0, u"my hint"));
    // "my hint" has 7 characters, 14 bytes in UTF-16. Its terminating zero is already part of the
    // 106.
    EXPECT_EQ(157u + 14, ReadFileBytes(Path("enc")).size());
}

// Takes the file, the password, both masks and the output path. PBKDF2 yields 66 bytes: 32 for
// AES, 32 for the HMAC and 2 for the verifier. The HMAC covers the cipher text of all blocks
// joined together, cut to 10 bytes, and not the header or the block fields. The AES counter starts
// at 1, is little-endian and runs on across blocks. Nothing is decompressed, so the file must be
// written without compression. A failed assert ends the script with a non-zero exit code.
const char* kPythonReader = R"PY(
import sys, struct, hashlib, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
data = open(sys.argv[1], 'rb').read()
pw = sys.argv[2].encode('utf-8')
hmask, pmask = int(sys.argv[3], 16), int(sys.argv[4], 16)
def unmask(b, m): return bytes(x ^ ((m >> (8 * (i % 4))) & 255) for i, x in enumerate(b))
assert data[:14] == b'P.V+KWD\0V.YK\0\0', 'magic'
version, lo, hi, n = struct.unpack_from('<IIII', data, 14)
assert version == 0x20000003
o = 30
hint = unmask(data[o:o + 2 * n + 2], hmask).decode('utf-16-le').rstrip('\0'); o += 2 * n + 2
keybits, m = struct.unpack_from('<II', data, o); o += 8
name = unmask(data[o:o + 2 * m + 2], hmask).decode('utf-16-le').rstrip('\0'); o += 2 * m + 2
assert keybits == 256 and name == 'TARVENIX_AES_256BIT', name
c, = struct.unpack_from('<I', data, o); o += 4
salt, ver = data[o:o + 16], data[o + 16:o + 18]; o += c
flag, = struct.unpack_from('<I', data, o); o += 4
k = hashlib.pbkdf2_hmac('sha1', pw, salt, 1000, 66)
assert k[64:66] == ver, 'verifier'
cipher_text = b''; blocks = []; first = True
while True:
    marker, csum, comp, L = struct.unpack_from('<IIII', data, o); o += 16
    assert marker == 0x55667788
    if L == 0: break
    P, = struct.unpack_from('<I', data, o); o += 4
    assert P == L
    cipher_text += data[o:o + L]; blocks.append((csum, comp, o - len(cipher_text) + 0, L)); o += L
    if first and L > 32:
        kk, = struct.unpack_from('<I', data, o); o += 4 + (kk ^ pmask)
    first = False
clen, = struct.unpack_from('<I', data, o); o += 4
code = data[o:o + clen]; o += clen
assert o == len(data), 'trailing bytes'
assert clen == 10 and hmac.new(k[32:64], cipher_text, hashlib.sha1).digest()[:10] == code, 'code'
enc = Cipher(algorithms.AES(k[:32]), modes.ECB()).encryptor()
plain = bytearray()
for i in range(0, len(cipher_text), 16):
    ks = enc.update((i // 16 + 1).to_bytes(8, 'little') + bytes(8))
    plain += bytes(a ^ b for a, b in zip(cipher_text[i:i + 16], ks))
print(hint)
print(len(blocks), lo | hi << 32, sum(b[1] for b in blocks))
open(sys.argv[5], 'wb').write(plain)
)PY";

TEST_F(CryptFileTest, AnIndependentReaderAgreesByteForByte)
{
    // 300000 bytes make two blocks, 262144 and 37856, so the reader also checks that the counter
    // carries on from the first block into the second.
    const Bytes plain = RandomBytes(300000, 7);
    // The password has a letter outside ASCII: the object gets it as UTF-16, while the script
    // derives the key from its UTF-8 form. Both must reach the same key.
    ASSERT_TRUE(Encrypt(plain, "enc", FALSE, u"Pässwort", 0, u"the usual"));
    ASSERT_TRUE(WriteFileBytes(Path("reader.py"), kPythonReader, std::strlen(kPythonReader)));
    std::string out;
    char masks[64];
    // The masks come from the program's own constants, so the script needs no copy of them. The
    // spaces separate them from the neighbouring arguments.
    std::snprintf(masks, sizeof(masks), " %08x %08x ", kCryptHeaderMask, kCryptPasswordBlockMask);
    ASSERT_EQ(0, RunTool("python3 " + Path("reader.py") + " " + Path("enc") + " 'Pässwort'" + masks + Path("py.out"), &out))
        << out;
    // The script's two lines: the hint, then the number of blocks, the size from the header and
    // the sum of the compressed flags, which is 0 for an uncompressed file.
    EXPECT_EQ("the usual\n2 300000 0\n", out);
    EXPECT_EQ(plain, ReadFileBytes(Path("py.out")));
}

TEST_F(CryptFileTest, ReadsAFileWrittenByAnIndependentWriter)
{
    // Written by a Python script from the format's rules (the reader fuzz
    // target's seed, whose first byte selects the raw form).
    const Bytes seed = ReadFileBytes(std::string(TVX_SOURCE_DIR) + "/MyApp/filesys/fuzz/seeds/cryptfile/valid-raw");
    // The seed needs at least one byte behind the selector byte, which is skipped on the next
    // line.
    ASSERT_GT(seed.size(), 1u);
    WriteFileBytes(Path("seed"), seed.data() + 1, seed.size() - 1);
    ASSERT_EQ(1, Decrypt("seed", "out"));
    std::string expected;
    for (int i = 0; i < 3; ++i) expected += "seed data for the reader ";
    EXPECT_EQ(Bytes(expected.begin(), expected.end()), ReadFileBytes(Path("out")));
    CCryptFile f;
    SetPassword(f, u"pw");
    WCHAR hint[64];
    ASSERT_EQ(1, f.ProbeCryptHeader(W(Path("seed")).c_str(), nullptr, hint, FALSE));
    EXPECT_EQ(u"seed", std::u16string(hint));
}

// An older file (version 0x10005000) made with the RC2 cipher: names its
// provider unmasked, 16 unchecked check bytes, no block markers, a password
// block after the first block and no end block; the cipher text is one CBC
// chain made by openssl with the key MD5(UTF-16 password).
const char* kPythonOldWriter = R"PY(
import sys, struct, hashlib, subprocess
out, pmask = sys.argv[1], int(sys.argv[2], 16)
plain = bytes((i * 7 + i // 300) & 255 for i in range(262144 + 100))
key = hashlib.md5('pw'.encode('utf-16-le')).hexdigest()
ct = subprocess.run(['openssl', 'enc', '-rc2-cbc', '-provider', 'legacy', '-provider', 'default', '-K', key,
                     '-iv', '0000000000000000'], input=plain, capture_output=True, check=True).stdout
name = 'Microsoft Strong Cryptographic Provider'.encode('utf-16-le') + b'\0\0'
h = b'P.V+KWD\0V.YK\0\0' + struct.pack('<IIII', 0x10005000, len(plain), 0, 0) + b'\0\0'
h += struct.pack('<II', 128, 39) + name + bytes(16) + struct.pack('<I', 0)
def block(p, c): return struct.pack('<IIII', sum(p) & 0xFFFFFFFF, 0, len(c), len(p)) + c
body = block(plain[:262144], ct[:262144]) + struct.pack('<I', 72 ^ pmask) + bytes(72)
body += block(plain[262144:], ct[262144:])
open(out, 'wb').write(h + body)
open(out + '.plain', 'wb').write(plain)
)PY";

// The script's 262244 plain bytes fill one block and leave 100 for the second. RC2 works in 8-byte
// units, so padding brings the last cipher text to 104 bytes and its two length fields differ. The
// reader has to drop the 4 extra bytes.
TEST_F(CryptFileTest, ReadsAnOlderRc2File)
{
    ASSERT_TRUE(WriteFileBytes(Path("old.py"), kPythonOldWriter, std::strlen(kPythonOldWriter)));
    char mask[16];
    std::snprintf(mask, sizeof(mask), " %08x", kCryptPasswordBlockMask);
    ASSERT_EQ(0, RunTool("python3 " + Path("old.py") + " " + Path("old") + mask));
    ASSERT_EQ(1, Decrypt("old", "out"));
    EXPECT_EQ(ReadFileBytes(Path("old.plain")), ReadFileBytes(Path("out")));
    // This layout has no end block code and its check bytes are zeros, so what the file offers
    // against a wrong password is the sum of the plain bytes at the start of each block.
    EXPECT_EQ(0, Decrypt("old", "out2", nullptr, u"wrong"));
    EXPECT_FALSE(Exists("out2"));
}

TEST_F(CryptFileTest, CompressedBlocksRoundTrip)
{
    // Three blocks, of which the last is not full; together they must shrink below 175000 bytes.
    const Bytes text = TextBytes(700000);
    ASSERT_TRUE(Encrypt(text, "enc", TRUE));
    EXPECT_LT(ReadFileBytes(Path("enc")).size(), text.size() / 4);
    ASSERT_EQ(1, Decrypt("enc", "dec"));
    EXPECT_EQ(text, ReadFileBytes(Path("dec")));

    const Bytes noise = RandomBytes(1000, 3);   // does not pay: stored plain
    ASSERT_TRUE(Encrypt(noise, "enc2", TRUE));
    const Bytes file = ReadFileBytes(Path("enc2"));
    EXPECT_EQ(106u + 20 + 1000 + 8 + 30, file.size());
    // A block starts with its marker and checksum, 4 bytes each, so the flag is at offset 8. Its
    // low byte comes first and is enough to tell 0 from 1.
    EXPECT_EQ(0, file[106 + 8]);   // the block's compressed flag
    ASSERT_EQ(1, Decrypt("enc2", "dec2"));
    EXPECT_EQ(noise, ReadFileBytes(Path("dec2")));
}

TEST_F(CryptFileTest, PermissionBitsSurviveTheRoundTrip)
{
    // When stat fails the result is 07777, which equals none of the tested modes, so a missing
    // file fails the comparison.
    auto mode = [&](const std::string& name) {
        struct stat st {};
        return ::stat(Path(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    for (const mode_t bits : {0600u, 0640u, 0755u}) {
        SCOPED_TRACE(bits);
        WriteFileBytes(Path("src.bin"), "secret", 6);
        ASSERT_EQ(0, ::chmod(Path("src.bin").c_str(), bits));
        CCryptFile f;
        SetPassword(f, u"pw");
        ULONGLONG size = 0;
        // Both targets are removed at the end of each pass, so enc and dec are new files here and
        // cannot simply keep the mode of the pass before.
        ASSERT_EQ(1, f.WriteCryptFile(W(Path("src.bin")).c_str(), W(Path("enc")).c_str(), TRUE, &size, nullptr, nullptr));
        EXPECT_EQ(bits, mode("enc"));
        ASSERT_EQ(1, Decrypt("enc", "dec"));
        EXPECT_EQ(bits, mode("dec"));
        ::unlink(Path("dec").c_str());
        ::unlink(Path("enc").c_str());
    }
}

TEST_F(CryptFileTest, CompressionMustSaveATenth)
{
    // 1000-byte blocks whose LZW form is 900 bytes and just above (901 is
    // out of reach: with 10-bit codes one size in five never occurs): a
    // text head and a random tail, the head's length searched.
    tagLZW_CODER coder{};
    LzwCoderInit(&coder);
    std::vector<uint8_t> packed(LzwEncodeBound(1000));
    Bytes at900, at901;
    // The search tries up to nine tails with each head length from 0 to 1000 and stops after the
    // first seed by which both blocks have been found. A longer head compresses better, so the
    // packed size moves through the wanted range.
    for (uint32_t seed = 1; seed < 10 && (at900.empty() || at901.empty()); ++seed) {
        for (size_t head = 0; head <= 1000; ++head) {
            Bytes block = TextBytes(head);
            const Bytes tail = RandomBytes(1000 - head, seed);
            block.insert(block.end(), tail.begin(), tail.end());
            const uint32_t n = LzwEncode(&coder, block.data(), 1000, packed.data());
            // 900 saves exactly a tenth of 1000 and must be stored compressed; 901 or 902 saves
            // less and must be stored plain.
            if (n == 900 && at900.empty()) at900 = block;
            if ((n == 901 || n == 902) && at901.empty()) at901 = block;
        }
    }
    LzwCoderFree(&coder);
    // If the search found nothing, the loop below would run on an empty block that has no flag or
    // length to look at.
    ASSERT_FALSE(at900.empty());
    ASSERT_FALSE(at901.empty());
    // Each tuple holds the block, the expected flag and the expected length L: 900 when
    // compressed, the full 1000 when not.
    for (const auto& [block, compressed, length] : {std::tuple{at900, 1, 900u}, std::tuple{at901, 0, 1000u}}) {
        ASSERT_TRUE(Encrypt(block, "enc", TRUE));
        const Bytes file = ReadFileBytes(Path("enc"));
        uint32_t flag, l;
        // The first block begins at 106, with its flag at 8 and its length at 12. memcpy is used
        // because these offsets need not be aligned for a 32-bit read.
        std::memcpy(&flag, file.data() + 106 + 8, 4);
        std::memcpy(&l, file.data() + 106 + 12, 4);
        EXPECT_EQ(static_cast<uint32_t>(compressed), flag);
        EXPECT_EQ(length, l);
        ASSERT_EQ(1, Decrypt("enc", "dec"));
        EXPECT_EQ(block, ReadFileBytes(Path("dec")));
    }
}

TEST_F(CryptFileTest, EmptySourceGivesAHeaderAndEndBlockThatReadsBackEmpty)
{
    // Header (106 bytes with an empty hint) and end block (30), no data block.
    ASSERT_TRUE(Encrypt({}, "enc"));
    const Bytes file = ReadFileBytes(Path("enc"));
    ASSERT_EQ(136u, file.size());
    CCryptFile f;
    SetPassword(f, u"pw");
    // Starts at 99 so that the expected 0 must have been written by the probe.
    ULONGLONG original = 99;
    EXPECT_EQ(1, f.ProbeCryptHeader(W(Path("enc")).c_str(), &original, nullptr, TRUE));
    EXPECT_EQ(0u, original);
    // An old target must end up empty; leaving it alone because there is no data to write would
    // fail the check.
    WriteFileBytes(Path("dec"), "old", 3);
    ASSERT_EQ(1, Decrypt("enc", "dec"));
    EXPECT_TRUE(ReadFileBytes(Path("dec")).empty());

    // The end block's code still proves the password.
    DWORD code = 0;
    EXPECT_EQ(0, Decrypt("enc", "dec2", &code, u"wrong"));
    EXPECT_EQ(CRYPT_ERROR_WRONG_PASSWORD, code);
    EXPECT_FALSE(Exists("dec2"));

    // A file of 0 bytes is no encrypted file for the reader, whatever its
    // name; the probe calls it encrypted only under an encrypted name.
    WriteFileBytes(Path("zero"), "", 0);
    EXPECT_EQ(0, Decrypt("zero", "dec3", &code));
    EXPECT_EQ(CRYPT_ERROR_INVALID_HEADER, code);
    EXPECT_FALSE(Exists("dec3"));
    EXPECT_EQ(0, f.ProbeCryptHeader(W(Path("zero")).c_str(), nullptr, nullptr, TRUE));
    WriteFileBytes(Path("_KE-ABCDEF.txt"), "", 0);
    EXPECT_EQ(1, f.ProbeCryptHeader(W(Path("_KE-ABCDEF.txt")).c_str(), nullptr, nullptr, TRUE));
}

TEST_F(CryptFileTest, WrongPasswordLeavesNoTargetAndKeepsAnOldOne)
{
    ASSERT_TRUE(Encrypt(TextBytes(5000), "enc"));
    // Counted after enc and src.bin exist, so an unchanged number afterwards means that the failed
    // read left no file at all.
    const size_t before = FilesInDir();
    DWORD code = 0;
    EXPECT_EQ(0, Decrypt("enc", "dec", &code, u"wrong"));
    EXPECT_EQ(CRYPT_ERROR_WRONG_PASSWORD, code);
    EXPECT_FALSE(Exists("dec"));
    EXPECT_EQ(before, FilesInDir());   // no temporary left behind

    WriteFileBytes(Path("dec"), "old", 3);
    EXPECT_EQ(0, Decrypt("enc", "dec", &code, u"wrong"));
    EXPECT_EQ(Bytes({'o', 'l', 'd'}), ReadFileBytes(Path("dec")));

    // A failed encryption leaves the previous target in place too.
    WriteFileBytes(Path("target"), "previous", 8);
    CCryptFile f;
    // No password has been set yet, and the source is missing as well, so this call just has to
    // fail. The second one has a password, which leaves the missing source as the reason and makes
    // the code worth checking.
    EXPECT_EQ(0, f.WriteCryptFile(W(Path("missing")).c_str(), W(Path("target")).c_str(), TRUE, nullptr, nullptr, nullptr));
    SetPassword(f, u"pw");
    EXPECT_EQ(0, f.WriteCryptFile(W(Path("missing")).c_str(), W(Path("target")).c_str(), TRUE, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, f.GetLastErrorCode());
    EXPECT_EQ(8u, ReadFileBytes(Path("target")).size());
}

TEST_F(CryptFileTest, CancelKeepsTheOldTarget)
{
    WriteFileBytes(Path("target"), "previous", 8);
    // 1 MiB, four full blocks, so there is still work to do when the callback stops it.
    const Bytes big = RandomBytes(1 << 20, 5);
    WriteFileBytes(Path("src.bin"), big.data(), big.size());
    CCryptFile f;
    SetPassword(f, u"pw");
    int calls = 0;
    // Without captures the lambda can be passed as a plain function pointer; the counter travels
    // through the context pointer. It returns 1 on the second call, and a non-zero result cancels.
    auto cancel = [](ULONGLONG, ULONGLONG, DWORD, void* c) { return ++*static_cast<int*>(c) == 2 ? 1 : 0; };
    EXPECT_EQ(0, f.WriteCryptFile(W(Path("src.bin")).c_str(), W(Path("target")).c_str(), FALSE, nullptr, cancel, &calls));
    // Exactly 2: the callback is not called again once it has cancelled.
    EXPECT_EQ(2, calls);
    EXPECT_EQ(MakeStringResourceCode(1397), f.GetLastErrorCode());
    EXPECT_EQ(8u, ReadFileBytes(Path("target")).size());
}

TEST_F(CryptFileTest, DamageIsDetected)
{
    ASSERT_TRUE(Encrypt(RandomBytes(1000, 9), "enc", FALSE));
    const Bytes good = ReadFileBytes(Path("enc"));
    // A case either flips bits at an offset or cuts the file. An xorWith of 0 means no flip and a
    // cutTo of 0 means no cut.
    struct Case {
        const char* what;
        size_t offset;
        unsigned char xorWith;
        size_t cutTo;
        DWORD code;
    };
    // The good file has 1164 bytes. The verifier's second byte is at 101, in front of the 4-byte
    // flag that ends the header. The end block is 16 + 4 + 10 bytes, so 14 from the end is the low
    // byte of the code length, and 10 xor 10 makes it 0. Offset 15 in a block is the top byte of
    // its length, so 0x40 there adds 1 GiB to the 1000.
    const Case cases[] = {
        {"cipher byte", 106 + 20 + 500, 0x01, 0, MakeStringResourceCode(1810)},
        {"magic", 0, 0x01, 0, CRYPT_ERROR_INVALID_HEADER},
        {"verifier", 106 - 4 - 1, 0xFF, 0, CRYPT_ERROR_WRONG_PASSWORD},
        {"block marker", 106, 0x01, 0, MakeStringResourceCode(1800)},
        {"code", good.size() - 1, 0x01, 0, MakeStringResourceCode(1803)},
        {"code length 0", good.size() - 14, 10, 0, MakeStringResourceCode(1811)},
        {"end block cut", 0, 0, good.size() - 30, MakeStringResourceCode(1811)},
        {"code cut", 0, 0, good.size() - 3, MakeStringResourceCode(1811)},
        {"inside a block", 0, 0, 106 + 20 + 300, MakeStringResourceCode(1811)},
        {"block length", 106 + 15, 0x40, 0, MakeStringResourceCode(1811)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        if (c.cutTo) bad.resize(c.cutTo);
        if (c.xorWith) bad[c.offset] ^= c.xorWith;
        WriteFileBytes(Path("bad"), bad.data(), bad.size());
        DWORD code = 0;
        EXPECT_EQ(0, Decrypt("bad", "out", &code));
        EXPECT_EQ(c.code, code);
        EXPECT_FALSE(Exists("out"));
    }
}

// The version is at offset 14 and the original size at 18, low half first. 0x20000FFF is still
// read and 0x20001000 is refused, so a change in the low 12 bits does not shut out this reader.
TEST_F(CryptFileTest, VersionsAndTheOriginalSizeField)
{
    ASSERT_TRUE(Encrypt(TextBytes(3000), "enc"));
    Bytes file = ReadFileBytes(Path("enc"));
    auto put32 = [](Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    Bytes newer = file;
    put32(newer, 14, 0x20001000);
    WriteFileBytes(Path("newer"), newer.data(), newer.size());
    DWORD code = 0;
    EXPECT_EQ(0, Decrypt("newer", "out", &code));
    EXPECT_EQ(MakeStringResourceCode(1806), code);
    put32(newer, 14, 0x20000FFF);
    WriteFileBytes(Path("newer"), newer.data(), newer.size());
    EXPECT_EQ(1, Decrypt("newer", "out", &code));

    // A header claiming far more than the data is damage, and pre-sizing
    // for it left nothing behind.
    Bytes claims = file;
    put32(claims, 18, 0);
    put32(claims, 22, 4);   // 16 GiB
    WriteFileBytes(Path("claims"), claims.data(), claims.size());
    // Counted after claims has been written; a target or temporary left from the failed read would
    // raise the number.
    const size_t before = FilesInDir();
    EXPECT_EQ(0, Decrypt("claims", "out2", &code));
    EXPECT_EQ(CRYPT_ERROR_INVALID_HEADER, code);
    EXPECT_EQ(before, FilesInDir());
}

// The blocks of a file written today with an empty hint and the password
// "pw": where each starts (its marker) and where the end block starts.
struct Layout {
    std::vector<size_t> blocks;
    size_t end = 0;
};

// Steps from block to block by the length at offset 12 until it meets the end block, whose length
// is 0. For 525288 uncompressed bytes the blocks start at 106, 262278 and 524442 and the end block
// at 525462. The file must be complete, because offsets are not compared with its size.
Layout BlocksOf(const Bytes& file)
{
    Layout layout;
    size_t at = 106;
    for (;;) {
        uint32_t length;
        std::memcpy(&length, file.data() + at + 12, 4);
        if (length == 0) break;
        layout.blocks.push_back(at);
        // blocks already holds the current one, so a size of 1 means the first block, the one
        // followed by the 8-byte password block when its length is above 32.
        at += 20 + length + (layout.blocks.size() == 1 && length > 32 ? 8 : 0);
    }
    layout.end = at;
    return layout;
}

// The same file in the layout of version 0x10005000 (no markers, no
// password block, no end block, the algorithm name unmasked), keeping only
// its first `keep` blocks.
Bytes OlderLayout(const Bytes& file, size_t keep)
{
    const Layout layout = BlocksOf(file);
    Bytes old(file.begin(), file.begin() + 106);
    const uint32_t version = 0x10005000;
    std::memcpy(old.data() + 14, &version, 4);
    // The name field starts at 14 + 16 + 2 + 8 = 40 and takes 40 bytes: 19 characters and a zero
    // in UTF-16. A second xor with the same mask, low byte first, removes the masking.
    for (size_t i = 0; i < 40; ++i) old[40 + i] ^= static_cast<unsigned char>(kCryptHeaderMask >> (8 * (i % 4)));
    for (size_t b = 0; b < keep && b < layout.blocks.size(); ++b) {
        const size_t at = layout.blocks[b];
        uint32_t length;
        std::memcpy(&length, file.data() + at + 12, 4);
        // Starting 4 bytes in drops the marker. Ending at 20 + length leaves out the password
        // block after the first block, and the end block is never in the list.
        old.insert(old.end(), file.begin() + at + 4, file.begin() + at + 20 + length);
    }
    return old;
}

TEST_F(CryptFileTest, DamageToTheLayoutIsNoEncryptedFile)
{
    // Two full blocks and one of 1000 bytes, so first, middle and last block can each be damaged.
    const size_t n = 2 * 262144 + 1000;
    ASSERT_TRUE(Encrypt(TextBytes(n), "packed", TRUE));   // every block compressed
    ASSERT_TRUE(Encrypt(RandomBytes(n, 4), "raw", TRUE));   // every block stored plain
    const Bytes packed = ReadFileBytes(Path("packed")), raw = ReadFileBytes(Path("raw"));
    const Layout lp = BlocksOf(packed), lr = BlocksOf(raw);
    ASSERT_EQ(3u, lp.blocks.size());
    ASSERT_EQ(3u, lr.blocks.size());
    WriteFileBytes(Path("older"), OlderLayout(packed, 3).data(), OlderLayout(packed, 3).size());
    ASSERT_EQ(1, Decrypt("older", "out"));   // read with a warning in the log
    EXPECT_EQ(TextBytes(n), ReadFileBytes(Path("out")));

    auto withFlag = [](Bytes file, size_t block, uint32_t flag) {
        std::memcpy(file.data() + block + 8, &flag, 4);
        return file;
    };
    auto withSize = [](Bytes file, uint32_t low, uint32_t high) {
        std::memcpy(file.data() + 18, &low, 4);
        std::memcpy(file.data() + 22, &high, 4);
        return file;
    };
    auto cut = [](const Bytes& file, size_t length) { return Bytes(file.begin(), file.begin() + length); };
    auto drop = [](Bytes file, size_t from, size_t to) {
        file.erase(file.begin() + from, file.begin() + to);
        return file;
    };
    const uint32_t low = static_cast<uint32_t>(n);
    // The end block's code covers cipher text alone, so a changed flag or size leaves it matching
    // and has to be noticed in another way. Dropped blocks do change the cipher text, yet the
    // expected answer is still an invalid header. In the cuts, 20 ends inside the size at 18 and
    // 103 inside the flag at 102.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"flag 1 to 0, first block", withFlag(packed, lp.blocks[0], 0)},
        {"flag 1 to 0, second block", withFlag(packed, lp.blocks[1], 0)},
        {"flag 1 to 0, last block", withFlag(packed, lp.blocks[2], 0)},
        {"flag 0 to 1, first block", withFlag(raw, lr.blocks[0], 1)},
        {"flag 0 to 1, second block", withFlag(raw, lr.blocks[1], 1)},
        {"flag 0 to 1, last block", withFlag(raw, lr.blocks[2], 1)},
        {"last block dropped", drop(packed, lp.blocks[2], lp.end)},
        {"last two blocks dropped", drop(raw, lr.blocks[1], lr.end)},
        {"cut after a block", cut(raw, lr.blocks[2])},
        {"older layout, one block", OlderLayout(packed, 1)},
        {"older layout, two blocks", OlderLayout(packed, 2)},
        {"older layout, two plain blocks", OlderLayout(raw, 2)},
        {"0 bytes", {}},
        {"1 byte", cut(packed, 1)},
        {"magic only", cut(packed, 14)},
        {"cut in the size", cut(packed, 20)},
        {"cut in the header", cut(packed, 60)},
        {"header without its flag", cut(packed, 103)},
        {"size one more", withSize(packed, low + 1, 0)},
        {"size one less", withSize(packed, low - 1, 0)},
        {"size 0", withSize(packed, 0, 0)},
        {"size above 4 GiB", withSize(packed, low, 1)},
        {"older layout, size one less", withSize(OlderLayout(packed, 3), low - 1, 0)},
    };
    WriteFileBytes(Path("out"), "old", 3);
    // bad must exist before the files are counted, or the first pass would already find one more
    // than before.
    WriteFileBytes(Path("bad"), "", 0);
    const size_t before = FilesInDir();
    for (const auto& [what, bad] : cases) {
        SCOPED_TRACE(what);
        WriteFileBytes(Path("bad"), bad.data(), bad.size());
        DWORD code = 0;
        EXPECT_EQ(0, Decrypt("bad", "out", &code));
        EXPECT_EQ(CRYPT_ERROR_INVALID_HEADER, code);
        EXPECT_EQ(Bytes({'o', 'l', 'd'}), ReadFileBytes(Path("out")));
        EXPECT_EQ(before, FilesInDir());   // no temporary left
    }
}

TEST_F(CryptFileTest, ASourceThatChangesWhileReadKeepsATrueSize)
{
    // The header is written from the size at opening; a source that grows
    // on the way gets the size the blocks hold.
    const Bytes first = TextBytes(300000);
    WriteFileBytes(Path("src.bin"), first.data(), first.size());
    CCryptFile f;
    SetPassword(f, u"pw");
    // done limits the growth to one append, although the callback may run several times.
    struct Grow {
        std::string path;
        bool done = false;
    } grow{Path("src.bin")};
    auto onProgress = [](ULONGLONG, ULONGLONG, DWORD, void* c) {
        auto* g = static_cast<Grow*>(c);
        if (!g->done) {
            FILE* out = std::fopen(g->path.c_str(), "ab");
            std::fputs("appended while encrypting", out);
            // Closing flushes the text to the file while the encryption is still running, so the
            // reads that follow can see it.
            std::fclose(out);
            g->done = true;
        }
        // 0 lets the encryption go on.
        return 0;
    };
    ASSERT_EQ(1, f.WriteCryptFile(W(Path("src.bin")).c_str(), W(Path("enc")).c_str(), TRUE, nullptr, onProgress, &grow));
    ASSERT_EQ(1, Decrypt("enc", "dec"));
    EXPECT_EQ(ReadFileBytes(Path("src.bin")), ReadFileBytes(Path("dec")));
    ULONGLONG size = 0;
    ASSERT_EQ(1, f.ProbeCryptHeader(W(Path("enc")).c_str(), &size, nullptr, FALSE));
    // The appended text has 25 characters. The header must hold 300025 and not the 300000 found at
    // opening.
    EXPECT_EQ(300000u + 25, size);
}

TEST_F(CryptFileTest, HintsAndTheProbe)
{
    const std::u16string hint63(63, u'h');
    // The hint given has 66 characters. 63 and a terminating zero exactly fill the 64-element
    // buffer used for the probe.
    ASSERT_TRUE(Encrypt(TextBytes(10), "enc", TRUE, u"pw", 0, (hint63 + u"xyz").c_str()));   // cut to 63
    CCryptFile f;
    SetPassword(f, u"pw");
    ULONGLONG size = 0;
    WCHAR hint[64];
    ASSERT_EQ(1, f.ProbeCryptHeader(W(Path("enc")).c_str(), &size, hint, FALSE));
    EXPECT_EQ(10u, size);
    EXPECT_EQ(hint63, std::u16string(hint));
    // 126 is 63 characters of 2 bytes. The 10 bytes of text are stored plain and are too few for a
    // password block.
    EXPECT_EQ(106u + 126 + 20 + 10 + 30, ReadFileBytes(Path("enc")).size());

    Bytes file = ReadFileBytes(Path("enc"));
    const uint32_t sixtyFour = 64;
    // Offset 26 holds the hint length in characters. 64 is one above the longest allowed, so the
    // probe has to refuse it before using the caller's buffer.
    std::memcpy(file.data() + 26, &sixtyFour, 4);
    WriteFileBytes(Path("bad"), file.data(), file.size());
    EXPECT_EQ(0, f.ProbeCryptHeader(W(Path("bad")).c_str(), &size, hint, FALSE));
    EXPECT_EQ(MakeStringResourceCode(1800), f.GetLastErrorCode());
    // 158 is the 30 fixed bytes plus 64 characters of hint with its zero, so the header parses
    // without the algorithm part behind it. With 29 bytes even the fixed part is incomplete. The
    // temporary vector lives until the end of the statement, so its data() pointer stays valid
    // during the call.
    EXPECT_EQ(1, ParseCryptFileHeader(ReadFileBytes(Path("enc")).data(), -1, 158, &size, nullptr));
    EXPECT_EQ(0, ParseCryptFileHeader(ReadFileBytes(Path("enc")).data(), 0, 29, &size, nullptr));
}

TEST_F(CryptFileTest, ModeOneHasItsOwnMagic)
{
    ASSERT_TRUE(Encrypt(TextBytes(100), "mine", TRUE, u"pw", 1));
    const Bytes file = ReadFileBytes(Path("mine"));
    // The magic contains zero bytes, so all 14 are compared with memcmp; a string comparison would
    // stop at the first.
    EXPECT_EQ(0, std::memcmp(file.data(), "R.G+#NB\0T.WQ\0\0", 14));
    ASSERT_EQ(1, Decrypt("mine", "dec", nullptr, u"pw", 1));
    EXPECT_EQ(TextBytes(100), ReadFileBytes(Path("dec")));
    DWORD code = 0;
    // The password is right in both crossed reads. The other mode's file is reported as having an
    // invalid header, not as a wrong password.
    EXPECT_EQ(0, Decrypt("mine", "dec0", &code, u"pw", 0));
    EXPECT_EQ(CRYPT_ERROR_INVALID_HEADER, code);
    ASSERT_TRUE(Encrypt(TextBytes(100), "plain0", TRUE, u"pw", 0));
    EXPECT_EQ(0, Decrypt("plain0", "dec1", &code, u"pw", 1));
    EXPECT_EQ(CRYPT_ERROR_INVALID_HEADER, code);
}

TEST_F(CryptFileTest, ReadOnlyTargetIsReplacedAndStaysReadOnly)
{
    WriteFileBytes(Path("target"), "old", 3);
    ASSERT_TRUE(SetFileAttributesW(W(Path("target")).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(Encrypt(TextBytes(50), "target"));
    // 50 bytes do not shrink enough, so they are stored plain, and being more than 32 they bring
    // the password block: 214 in all. The size shows that the read-only file really was replaced.
    EXPECT_EQ(106u + 20 + 50 + 8 + 30, ReadFileBytes(Path("target")).size());
    EXPECT_TRUE(GetFileAttributesW(W(Path("target")).c_str()) & FILE_ATTRIBUTE_READONLY);
}

TEST_F(CryptFileTest, MissingTargetFoldersAreCreated)
{
    ASSERT_TRUE(Encrypt(TextBytes(50), "enc"));
    // None of a, b and c exists beforehand, so the reader has to create the whole chain.
    ASSERT_EQ(1, Decrypt("enc", "a/b/c/out.txt"));
    EXPECT_EQ(TextBytes(50), ReadFileBytes(Path("a/b/c/out.txt")));
}

TEST_F(CryptFileTest, RandomDamageNeverCrashes)
{
    ASSERT_TRUE(Encrypt(TextBytes(2000), "enc", TRUE));
    const Bytes good = ReadFileBytes(Path("enc"));
    // The fixed seed repeats the same 200 damaged files in each run, so a failure can be
    // reproduced.
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        Bytes bad = good;
        const int changes = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < changes; ++k) bad[rng() % bad.size()] = static_cast<unsigned char>(rng());
        // About a third of the files are also cut, possibly down to 0 bytes.
        if (rng() % 3 == 0) bad.resize(rng() % bad.size());
        WriteFileBytes(Path("bad"), bad.data(), bad.size());
        const int ok = Decrypt("bad", "out");
        // Success is allowed, since a random byte may equal the one it replaces or land where it
        // does not affect the content. What must not happen is success with different plain text.
        if (ok) {
            EXPECT_EQ(TextBytes(2000), ReadFileBytes(Path("out")));
        }
    }
}

}  // namespace
