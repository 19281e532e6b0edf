/*
 * Compares the MD5, SHA-1, SHA-224 and SHA-256 code and the HMACs built on it with the coreutils
 * tools, published vectors and stored values. Small helpers feed a context in pieces and return
 * lower-case hex, so that results can be compared as text. Further tests reach into the contexts
 * themselves: their byte layout when stored, the carry of the byte count, and what a finished or
 * reset context does next. The tool comparison needs a POSIX shell with md5sum and the sha tools.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/Digests.h"
#include "foundation/Hex.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* digest, int size)
{
    // One character more than the digits, for the terminator that the conversion writes; it is
    // dropped again afterwards. The last argument selects lower case, the form the tools print.
    std::string out(static_cast<size_t>(size) * 2 + 1, '\0');
    BytesToHexA(digest, static_cast<uint32_t>(size), out.data(), true);
    out.resize(static_cast<size_t>(size) * 2);
    return out;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The tools print the digest, a space and the file name, so the text up to the first space is the
// digest. Failures come back as a readable string that matches no digest, and the comparison then
// shows which tool failed. The path is put in single quotes and so must not contain one.
std::string ToolDigest(const char* tool, const std::string& path)
{
    const std::string command = std::string(tool) + " '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    char line[256] = {};
    const char* got = std::fgets(line, sizeof(line), pipe);
    // The pipe is closed before the outcome is looked at, so it is also released when the tool
    // printed nothing.
    const int status = pclose(pipe);
    if (!got || status != 0) return std::string(tool) + " failed";
    std::string s(line);
    return s.substr(0, s.find(' '));
}

// Each hash fed in pieces of the given size (0: one call).
std::string Md5Pieces(const Bytes& data, size_t piece)
{
    Md5Context c;
    Md5Init(&c);
    // A piece larger than the data makes the loop run once. Empty data makes no update call at
    // all, so the context goes straight from init to final.
    if (piece == 0) piece = data.size() + 1;
    for (size_t at = 0; at < data.size(); at += piece)
        Md5Update(&c, data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at)));
    uint8_t d[16];
    Md5Final(&c, d);
    return Hex(d, 16);
}

std::string Sha1Pieces(const Bytes& data, size_t piece)
{
    Sha1Context c;
    Sha1Init(&c);
    if (piece == 0) piece = data.size() + 1;
    for (size_t at = 0; at < data.size(); at += piece)
        Sha1Update(&c, data.data() + at, std::min(piece, data.size() - at));
    uint8_t d[20];
    Sha1Final(&c, d);
    return Hex(d, 20);
}

std::string Sha2Pieces(const Bytes& data, size_t piece, int is224)
{
    Sha256Context c;
    // The variant is given only here; the final call takes no such argument and relies on what the
    // context remembers. SHA-224 fills 28 of the 32 bytes.
    Sha256Init(&c, is224);
    if (piece == 0) piece = data.size() + 1;
    for (size_t at = 0; at < data.size(); at += piece)
        Sha256Update(&c, data.data() + at, std::min(piece, data.size() - at));
    uint8_t d[32];
    Sha256Final(&c, d);
    return Hex(d, is224 ? 28 : 32);
}

} // namespace

TEST(Digests, EqualTheCoreutilsToolsOnRandomFilesFedInPieces)
{
    TempDir dir;
    // The seed is fixed, so a failure repeats with the same bytes.
    std::mt19937 rng(20261215);
    // Sizes lie around the 64-byte block and its padding. A tail of 55 bytes still has room for
    // the marker byte and the 8-byte length (55 + 1 + 8 = 64), while 56 needs a further block; 119
    // is 64 + 55. The larger sizes run through many blocks.
    static const size_t kSizes[] = {0, 1, 55, 56, 63, 64, 65, 119, 128, 4097, (1u << 20) + 13, 10u << 20};
    static const size_t kPieces[] = {0, 1, 63, 64, 65, 4097};
    for (size_t size : kSizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        Bytes data(size);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string path = dir.Join("f" + std::to_string(size));
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the tools read it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                   static_cast<std::streamsize>(data.size()));
        // The tools run once for each size; the piece loop reuses their answers.
        const std::string md5 = ToolDigest("md5sum", path), sha1 = ToolDigest("sha1sum", path),
                          sha224 = ToolDigest("sha224sum", path), sha256 = ToolDigest("sha256sum", path);
        for (size_t piece : kPieces) {
            // Byte-wise feeding of the largest file adds seconds and no coverage.
            if (piece == 1 && size > (2u << 20)) continue;
            SCOPED_TRACE("piece " + std::to_string(piece));
            EXPECT_EQ(md5, Md5Pieces(data, piece));
            EXPECT_EQ(sha1, Sha1Pieces(data, piece));
            EXPECT_EQ(sha224, Sha2Pieces(data, piece, 1));
            EXPECT_EQ(sha256, Sha2Pieces(data, piece, 0));
        }
        uint8_t d[32];
        // Sha1 returns a pointer to the digest, which lets the call stand inside the comparison.
        EXPECT_EQ(sha1, Hex(Sha1(data.data(), data.size(), d), 20));
        Sha256(data.data(), data.size(), d, 0);
        EXPECT_EQ(sha256, Hex(d, 32));
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, f);
        // The stream form reads from the open file to its end and leaves closing it to the caller.
        EXPECT_EQ(0, Sha1Stream(f, d));
        std::fclose(f);
        EXPECT_EQ(sha1, Hex(d, 20));
    }
}

TEST(Digests, EmptyInputGivesTheStandardDigests)
{
    uint8_t d[32];
    Md5OfTextA(d, "");
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Hex(d, 16));
    // A null pointer is accepted together with length 0.
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Hex(Sha1(nullptr, 0, d), 20));
    Sha256(nullptr, 0, d, 1);
    EXPECT_EQ("d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f", Hex(d, 28));
    Sha256(nullptr, 0, d, 0);
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Hex(d, 32));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Md5Pieces({}, 0));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Sha1Pieces({}, 0));
}

TEST(Digests, Md5FinalRepeatsTheDigestAndAcceptsNull)
{
    Md5Context c;
    Md5Init(&c);
    Md5Update(&c, "abc", 3);
    uint8_t first[16], second[16];
    Md5Final(&c, first);
    // The first final call has already padded and processed the last block. Doing so again would
    // change the state, so a repeated call has to hand out the same digest.
    Md5Final(&c, second);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(first, 16));
    EXPECT_EQ(0, std::memcmp(first, second, 16));

    Md5Init(&c);
    Md5Update(&c, "abc", 3);
    // Without an output buffer the call still finishes the context, and the digest can be fetched
    // by a later one.
    Md5Final(&c, nullptr);
    EXPECT_EQ(1u, c.finalised);
    Md5Final(&c, second);
    EXPECT_EQ(0, std::memcmp(first, second, 16));
}

TEST(Digests, HexFormsKeepTheirCaseAndHashTheNarrowText)
{
    // 32 hex digits and the terminator.
    char narrow[33];
    WCHAR wide[33];
    Md5HexA(narrow, "Tarvenix");
    const std::string upper = narrow;
    Md5HexLowerA(narrow, "Tarvenix");
    const std::string lower = narrow;
    EXPECT_EQ(32u, upper.size());
    // toupper leaves digits alone, so this holds for all 32 positions.
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(static_cast<char>(std::toupper(lower[i])), upper[i]);
    EXPECT_NE(upper, lower);   // MD5 of "Tarvenix" has letters among its digits
    // The wide forms differ only in their output. The hashed bytes are those of the narrow text,
    // so the digits must equal the narrow result.
    Md5HexW(wide, "Tarvenix");
    EXPECT_EQ(std::u16string(upper.begin(), upper.end()), std::u16string(wide));
    Md5HexLowerW(wide, "Tarvenix");
    EXPECT_EQ(std::u16string(lower.begin(), lower.end()), std::u16string(wide));
    uint8_t d[16];
    Md5OfTextA(d, "Tarvenix");
    EXPECT_EQ(lower, Hex(d, 16));
}

TEST(Digests, StoredContextsResumeByteForByte)
{
    // The resume file keeps these records as raw bytes: fields must sit
    // where the stored form puts them.
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    Md5Context md5;
    Md5Init(&md5);
    // 100 bytes are one full block of 64 and 36 bytes that wait in the buffer.
    Md5Update(&md5, data.data(), 100);
    uint8_t stored[sizeof(Md5Context)];
    std::memcpy(stored, &md5, sizeof(stored));
    // The byte count sits at the very start, low byte first.
    EXPECT_EQ(100u, stored[0] | (stored[1] << 8));
    // The buffer begins after 8 bytes of count and 16 bytes of state. Moving a field or adding
    // padding would break records that were already stored.
    EXPECT_EQ(0, std::memcmp(stored + 24, data.data() + 64, 36));   // the incomplete block
    Md5Context resumed;
    std::memcpy(&resumed, stored, sizeof(stored));
    Md5Update(&resumed, data.data() + 100, 900);
    EXPECT_EQ(Md5Pieces(data, 0), [&] { uint8_t d[16]; Md5Final(&resumed, d); return Hex(d, 16); }());

    Sha256Context sha;
    Sha256Init(&sha, 1);
    // 130 bytes are two blocks and 2 waiting bytes. Here the buffer starts at 40, after 8 bytes of
    // count and 32 bytes of state.
    Sha256Update(&sha, data.data(), 130);
    uint8_t stored2[sizeof(Sha256Context)];
    std::memcpy(stored2, &sha, sizeof(stored2));
    EXPECT_EQ(130u, stored2[0]);
    EXPECT_EQ(0, std::memcmp(stored2 + 40, data.data() + 128, 2));
    // The SHA-224 choice is stored in the record too, as nothing after resuming passes it again.
    EXPECT_EQ(1u, stored2[232]);
    Sha256Context resumed2;
    std::memcpy(&resumed2, stored2, sizeof(stored2));
    Sha256Update(&resumed2, data.data() + 130, 870);
    uint8_t d[32];
    Sha256Final(&resumed2, d);
    EXPECT_EQ(Sha2Pieces(data, 0, 1), Hex(d, 28));
}

TEST(Digests, ByteCountsCarryIntoTheHighWord)
{
    Md5Context md5;
    Md5Init(&md5);
    // This is 64 below 2^32, so one block brings the low word to 0 and carries 1 into the high
    // word. Being a multiple of 64, it also leaves the buffer position at the start of a block.
    // The count is in bytes, not bits.
    md5.countLow = 0xFFFFFFC0u;
    uint8_t block[65] = {};
    Md5Update(&md5, block, 64);
    EXPECT_EQ(1u, md5.countHigh);
    EXPECT_EQ(0u, md5.countLow);
    Sha256Context sha;
    Sha256Init(&sha, 0);
    sha.countLow = 0xFFFFFFC0u;
    // One byte more than the block, so the low word passes zero and ends at 1.
    Sha256Update(&sha, block, 65);
    EXPECT_EQ(1u, sha.countHigh);
    EXPECT_EQ(1u, sha.countLow);
    Sha1Context sha1;
    Sha1Init(&sha1);
    sha1.countLow = 0xFFFFFFC0u;
    Sha1Update(&sha1, block, 64);
    EXPECT_EQ(1u, sha1.countHigh);
}

TEST(Digests, Sha1StreamAtEndAndOnReadError)
{
    TempDir dir;
    const std::string path = dir.Join("x");
    std::ofstream(path) << "some bytes";
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::fseek(f, 0, SEEK_END);
    uint8_t d[20];
    // Hashing starts at the file's current position without rewinding, so at the end it gives the
    // digest of empty input.
    EXPECT_EQ(0, Sha1Stream(f, d));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Hex(d, 20));
    std::fclose(f);

    // Reading a folder fails with EISDIR and sets the error indicator.
    FILE* folder = std::fopen(dir.Path().c_str(), "rb");
    // Opening the folder for reading succeeds on Linux; the error appears only when bytes are
    // read.
    ASSERT_NE(nullptr, folder);
    // The fill value shows whether the digest buffer was touched.
    std::memset(d, 0xEE, sizeof(d));
    EXPECT_EQ(1, Sha1Stream(folder, d));
    EXPECT_EQ(0xEE, d[0]);   // no digest written
    std::fclose(folder);
}

TEST(Hmac, Rfc2202AndRfc4231Vectors)
{
    const Bytes hiThere = Text("Hi There"), jefeKey = Text("Jefe"), jefe = Text("what do ya want for nothing?");
    const Bytes dd(50, 0xDD), cd(50, 0xCD), truncation = Text("Test With Truncation");
    Bytes key25;
    for (int i = 1; i <= 25; ++i) key25.push_back(static_cast<uint8_t>(i));
    const Bytes hashKeyFirst = Text("Test Using Larger Than Block-Size Key - Hash Key First");
    const Bytes largerData = Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data");
    const Bytes largerData4231 = Text("This is a test using a larger than block-size key and a larger than block-size "
                                      "data. The key needs to be hashed before being used by the HMAC algorithm.");
    struct Case {
        Bytes key, data;
        const char* expected;
    };
    const Case md5[] = {
        {Bytes(16, 0x0B), hiThere, "9294727a3638bb1c13f48ef8158bfc9d"},
        {jefeKey, jefe, "750c783e6ab0b503eaa86e310a5db738"},
        {Bytes(16, 0xAA), dd, "56be34521d144c88dbb8c733f0e8b3f6"},
        {key25, cd, "697eaf0aca3a3aea3a75164746ffaa79"},
        {Bytes(16, 0x0C), truncation, "56461ef2342edc00f9bab995690efd4c"},
        {Bytes(80, 0xAA), hashKeyFirst, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Bytes(80, 0xAA), largerData, "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const Case& c : md5) {
        uint8_t d[16];
        // The argument order differs between the functions: the MD5 form takes the digest first
        // and the data before the key, while the SHA forms take the key first and the digest after
        // the data. As keys and data are both byte pointers, the compiler does not notice a swap.
        HmacMd5(d, c.data.data(), static_cast<int32_t>(c.data.size()), c.key.data(), static_cast<int32_t>(c.key.size()));
        EXPECT_EQ(c.expected, Hex(d, 16));
        char hex[33];
        HmacMd5HexLower(hex, c.data.data(), static_cast<int32_t>(c.data.size()), c.key.data(),
                        static_cast<int32_t>(c.key.size()));
        EXPECT_STREQ(c.expected, hex);
    }
    const Case sha1[] = {
        {Bytes(20, 0x0B), hiThere, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {jefeKey, jefe, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xAA), dd, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key25, cd, "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0C), truncation, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xAA), hashKeyFirst, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xAA), largerData, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : sha1) {
        uint8_t d[20];
        EXPECT_EQ(0, HmacSha1(c.key.data(), static_cast<uint32_t>(c.key.size()), c.data.data(), c.data.size(), d));
        EXPECT_EQ(c.expected, Hex(d, 20));
    }
    struct Case2 {
        Bytes key, data;
        const char *sha224, *sha256;
    };
    // Case 5 of RFC 4231 publishes only the first 128 bits.
    const Case2 sha2[] = {
        {Bytes(20, 0x0B), hiThere, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {jefeKey, jefe, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xAA), dd, "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key25, cd, "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(20, 0x0C), truncation, "0e2aea68a90c8d37c988bcdb9fca6fa8", "a3b6167473100ee06e0c796c2955552b"},
        {Bytes(131, 0xAA), hashKeyFirst, "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xAA), largerData4231, "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case2& c : sha2) {
        uint8_t d[32];
        HmacSha256(c.key.data(), static_cast<uint32_t>(c.key.size()), c.data.data(), c.data.size(), d, 1);
        // The computed digest is cut to the length of the expected text, because the truncated
        // case lists only 32 hex digits. For the other cases this is the full length.
        EXPECT_EQ(c.sha224, Hex(d, 28).substr(0, std::strlen(c.sha224)));
        HmacSha256(c.key.data(), static_cast<uint32_t>(c.key.size()), c.data.data(), c.data.size(), d, 0);
        EXPECT_EQ(c.sha256, Hex(d, 32).substr(0, std::strlen(c.sha256)));
    }
}

TEST(Hmac, KeysAroundTheBlockSize)
{
    // 64 bytes are used as they are, 65 are hashed first (values from
    // Python's hmac module).
    const Bytes msg = Text("The quick brown fox jumps over the lazy dog");
    struct Case {
        size_t keySize;
        const char *md5, *sha1, *sha224, *sha256;
    };
    static const Case kCases[] = {
        {0, "ad262969c53bc16032f160081c4a07a0", "2ba7f707ad5f187c412de3106583c3111d668de8",
         "7db2472a551b5d5586c194a94863b6277e4bf1266ff6334b8c1d52dd",
         "fb011e6154a19b9a4c767373c305275a5a69e8b68b0b4c9200c383dced19a416"},
        {64, "3be4831fe4ed67a0d64bcec9a42af1af", "4e084387426a593b0b6771e7fb907d7250ddf81c",
         "216f56584d6a36bc80a781ef07c34de4d0ed426b7ade1ea8c3c5a283",
         "1c935c243397e8b8a22ae967e10f695ed9997de7a469b9ea04ff3a62b0069988"},
        {65, "3268836c0f1fff3ee708bb28e063510f", "3ed6d158864438ca296fd45eaaa018293e2bce51",
         "377548ac7605f8a4669e01e8b697d6bba4579ea6d2bb14d04d2458f7",
         "837f9487830e2d3d35ce41d427706db62074126f4e75a1a1885ae8e9a85242f0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keySize);
        Bytes key;
        // Key bytes run 3, 10, 17 and so on, so a key that is cut or shifted gives another result,
        // which a key of equal bytes could hide.
        for (size_t i = 0; i < c.keySize; ++i) key.push_back(static_cast<uint8_t>(i * 7 + 3));
        uint8_t d[32];
        char hex[33];
        HmacMd5Hex(hex, msg.data(), static_cast<int32_t>(msg.size()), key.data(), static_cast<int32_t>(key.size()));
        // HmacMd5Hex writes upper case, so the lower-case table entry is converted first.
        std::string upper = c.md5;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
        EXPECT_EQ(upper, hex);
        HmacSha1(key.data(), static_cast<uint32_t>(key.size()), msg.data(), msg.size(), d);
        EXPECT_EQ(c.sha1, Hex(d, 20));
        HmacSha256(key.data(), static_cast<uint32_t>(key.size()), msg.data(), msg.size(), d, 1);
        EXPECT_EQ(c.sha224, Hex(d, 28));
        HmacSha256(key.data(), static_cast<uint32_t>(key.size()), msg.data(), msg.size(), d, 0);
        EXPECT_EQ(c.sha256, Hex(d, 32));
    }
}

TEST(Hmac, ResetAuthenticatesAFurtherMessageWithTheSameKey)
{
    const Bytes key = Text("Jefe"), first = Text("first message"), second = Text("what do ya want for nothing?");
    for (int is224 = 0; is224 <= 1; ++is224) {
        Sha256Context c;
        HmacSha256Init(&c, key.data(), static_cast<uint32_t>(key.size()), is224);
        HmacSha256Update(&c, first.data(), first.size());
        uint8_t a[32], b[32];
        HmacSha256Final(&c, a);
        // Reset goes back to the state just after the key was taken in, without being given the
        // key again. Any trace of the first message would change the second result.
        HmacSha256Reset(&c);
        // Feeding single bytes also checks the piecewise path against the one-shot call below. The
        // first digest in a is overwritten; only the second one is compared.
        for (uint8_t byte : second) HmacSha256Update(&c, &byte, 1);
        HmacSha256Final(&c, a);
        HmacSha256(key.data(), static_cast<uint32_t>(key.size()), second.data(), second.size(), b, is224);
        EXPECT_EQ(Hex(b, is224 ? 28 : 32), Hex(a, is224 ? 28 : 32));
    }
}
