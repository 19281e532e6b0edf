#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filesys/TransferData.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

std::string Tool(const std::string& command)
{
    std::string out;
    EXPECT_EQ(0, RunTool(command, &out)) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class TransferFile : public ::testing::Test {
protected:
    std::u16string Make(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir_.Join(name);
        EXPECT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
        return WideFromUtf8(path);
    }
    std::string Md5Of(const std::string& name) { return Tool("md5sum < '" + dir_.Join(name) + "' | cut -c1-32"); }
    TempDir dir_;
};

} // namespace

TEST_F(TransferFile, ReadToTheEndFinishesTheHash)
{
    const std::u16string path = Make("ten", "0123456789");
    auto* t = new CTransferFile();
    ASSERT_TRUE(t->Open(path.c_str(), TRANSFER_OPEN_READ, TRANSFER_HASH_MD5));
    EXPECT_EQ(10u, t->GetTotalSize());
    int fixed = 0;
    EXPECT_EQ(10, t->GetExpectedSize(&fixed));
    char buffer[32];
    DWORD got = 0;
    EXPECT_EQ(1, t->Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(10u, got);
    EXPECT_EQ(2, t->AdvancePosition(buffer, 10));
    EXPECT_EQ(0, t->Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(0u, got);
    uint8_t digest[16];
    ASSERT_EQ(1, t->GetHash(-1, digest, nullptr, nullptr));
    std::string hex;
    for (uint8_t b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(Md5Of("ten"), hex);
    EXPECT_EQ(0, t->GetHash(0, digest, nullptr, nullptr));
    EXPECT_EQ(0, t->NextSlice(0));
    EXPECT_EQ(1, t->Close());
    EXPECT_EQ(0, t->Release());
}

TEST_F(TransferFile, HashesAfterASeekCoverTheWholeFile)
{
    const std::string bytes = Pattern(70000);
    const std::u16string path = Make("p.bin", bytes);
    for (int kind : {TRANSFER_HASH_MD5, TRANSFER_HASH_CRC32}) {
        SCOPED_TRACE(kind);
        CTransferFile t;
        ASSERT_TRUE(t.Open(path.c_str(), TRANSFER_OPEN_READ, kind));
        EXPECT_EQ(100, t.Seek(100, 0));
        EXPECT_EQ(100u, t.GetPosition());
        std::vector<char> buffer(8000);
        DWORD got = 0;
        while (t.Read(buffer.data(), static_cast<DWORD>(buffer.size()), &got)) t.AdvancePosition(buffer.data(), got);
        uint8_t digest[16] = {};
        ASSERT_EQ(1, t.GetHash(kind, digest, nullptr, nullptr));
        if (kind == TRANSFER_HASH_MD5) {
            std::string hex;
            for (uint8_t b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
            EXPECT_EQ(Md5Of("p.bin"), hex);
        } else {
            uint32_t crc;
            std::memcpy(&crc, digest, 4);
            EXPECT_EQ(Tool("python3 -c \"import zlib,sys;print(zlib.crc32(open(sys.argv[1],'rb').read()))\" '" +
                           dir_.Join("p.bin") + "'"),
                      std::to_string(crc));
        }
        // A range other than the whole transfer is read from the file.
        uint64_t from = 0, to = 100;
        uint32_t crc = 0;
        ASSERT_EQ(1, t.GetHash(TRANSFER_HASH_CRC32, &crc, &from, &to));
        EXPECT_EQ(Tool("python3 -c \"import zlib,sys;print(zlib.crc32(open(sys.argv[1],'rb').read(100)))\" '" +
                       dir_.Join("p.bin") + "'"),
                  std::to_string(crc));
    }
}

TEST_F(TransferFile, VerifyModeComparesInsteadOfWriting)
{
    const std::string bytes = Pattern(100000);
    const std::u16string path = Make("v.bin", bytes);
    struct Case {
        const char* what;
        size_t flip;   // index of a changed byte, or npos
        size_t extra;   // bytes sent beyond the file's end
        int last;
    };
    const Case kCases[] = {
        {"equal", std::string::npos, 0, TRANSFER_COMPARE_EQUAL},
        {"one byte differs", 54321, 0, TRANSFER_COMPARE_DIFFERS},
        {"data past the end", std::string::npos, 10, TRANSFER_COMPARE_ENDED},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string sent = bytes + std::string(c.extra, 'x');
        if (c.flip != std::string::npos) sent[c.flip] ^= 1;
        CTransferFile t;
        ASSERT_TRUE(t.Open(path.c_str(), TRANSFER_OPEN_VERIFY, TRANSFER_HASH_NONE));
        int status = TRANSFER_COMPARE_EQUAL;
        for (size_t at = 0; at < sent.size() && status == TRANSFER_COMPARE_EQUAL; at += 30000) {
            const DWORD n = static_cast<DWORD>(std::min<size_t>(30000, sent.size() - at));
            DWORD counted = 0;
            status = t.Write(sent.data() + at, n, &counted);
            EXPECT_EQ(n, counted);
        }
        EXPECT_EQ(c.last, status);
    }
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), [&] {
        auto b = ReadFileBytes(dir_.Join("v.bin"));
        return std::string(b.begin(), b.end());
    }());   // never written
}

TEST_F(TransferFile, WriteModeOnAFileHeldOpenFailsAtOnce)
{
    const std::u16string path = Make("held", "abc");
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    CTransferFile t;
    EXPECT_FALSE(t.Open(path.c_str(), TRANSFER_OPEN_WRITE, TRANSFER_HASH_NONE));
    EXPECT_FALSE(t.Open(path.c_str(), 9, TRANSFER_HASH_NONE));   // no such mode
    CloseHandle(holder);
    ASSERT_TRUE(t.Open(path.c_str(), TRANSFER_OPEN_WRITE, TRANSFER_HASH_CRC32));
    DWORD written = 0;
    EXPECT_EQ(1, t.Write("hello", 5, &written));
    EXPECT_EQ(5u, written);
    t.FinishHash();
    uint32_t crc = 0;
    EXPECT_EQ(1, t.GetHash(-1, &crc, nullptr, nullptr));
    EXPECT_EQ(0x3610A686u, crc);   // CRC-32 of "hello"
    t.Close();
    EXPECT_EQ("hello", Tool("cat '" + dir_.Join("held") + "'"));
}

TEST(LineEnds, ConvertLineEndsCompactsInPlace)
{
    struct Case {
        std::string in, out;
    };
    const Case kCases[] = {
        {std::string("a\r\nb\rc"), "a\nb\nc"},
        {"\r\r\n\n", "\n\n\n"},
        {"no ends", "no ends"},
        {"\r", "\n"},
        {"", ""},
    };
    for (const Case& c : kCases) {
        std::string buffer = c.in;
        DWORD length = static_cast<DWORD>(buffer.size());
        ConvertLineEnds(reinterpret_cast<BYTE*>(buffer.data()), &length);
        EXPECT_EQ(c.out, buffer.substr(0, length));
    }
}

TEST(LineEnds, AsciiConvertFileJoinsACrLfSplitByTheBlockBoundary)
{
    TempDir dir;
    std::string text = std::string(4095, 'a') + "\r\n" + std::string(5000, 'b') + "\r" + "c\r\nd";
    const std::string src = dir.Join("src.txt"), dst = dir.Join("dst.txt");
    ASSERT_TRUE(WriteFileBytes(src, text.data(), text.size()));
    ASSERT_TRUE(AsciiConvertFile(WideFromUtf8(src).c_str(), WideFromUtf8(dst).c_str()));
    // Checked by an independent conversion.
    EXPECT_EQ(0, RunTool("python3 -c \"import re,sys;d=open(sys.argv[1],'rb').read();"
                         "sys.exit(re.sub(rb'\\r\\n?', b'\\n', d)!=open(sys.argv[2],'rb').read())\" '" +
                         src + "' '" + dst + "'"));
    EXPECT_EQ(4095u + 1 + 5000 + 1 + 1 + 1 + 1, ReadFileBytes(dst).size());
    // A missing source is created empty and converts to an empty file.
    const std::string missing = dir.Join("missing.txt");
    EXPECT_TRUE(AsciiConvertFile(WideFromUtf8(missing).c_str(), WideFromUtf8(dir.Join("e.txt")).c_str()));
    EXPECT_EQ(0u, ReadFileBytes(dir.Join("e.txt")).size());
}

TEST(LineEnds, AsciiObjectReadsTheConvertedCopyAndRemovesIt)
{
    TempDir dir;
    const std::string src = dir.Join("t.txt");
    ASSERT_TRUE(WriteFileBytes(src, "one\r\ntwo\r", 9));
    CTransferFileAscii t;
    ASSERT_TRUE(t.Open(WideFromUtf8(src).c_str(), TRANSFER_OPEN_READ, TRANSFER_HASH_NONE));
    EXPECT_EQ(8u, t.GetTotalSize());
    char buffer[16];
    DWORD got = 0;
    EXPECT_EQ(1, t.Read(buffer, sizeof buffer, &got));
    EXPECT_EQ("one\ntwo\n", std::string(buffer, got));
    t.Close();
    EXPECT_EQ("t.txt", Tool("ls '" + dir.Path() + "'"));   // the copy is gone
}
