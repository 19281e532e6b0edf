// Whole-file transfers of the FTP side against vsftpd: sizes around the
// slicing threshold keep their sha256 both ways, times are set, a changed
// server file fails the compare, memory reads and writes, and the
// transfer-mode filter sends text as ASCII and the rest binary; large
// downloads shared out in slices among workers, and resumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "FtpTestSupport.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/Buffers.h"
#include "ftp/FtpModeFilter.h"
#include "platform/time.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"

using namespace ftptest;

namespace {

// sha256sum prints 64 hex digits and then the file name, which is cut off here so that files of
// different names can be compared. The path stands in single quotes and must not contain one.
std::string Sha256(const std::string& path)
{
    std::string out;
    RunTool("sha256sum '" + path + "'", &out);
    return out.substr(0, 64);
}

// Size and seed fix the content, so a run can be repeated. A size of 0 makes an empty file.
void WriteRandom(const std::string& path, size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    ASSERT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
}

// Uploading, making folders and other changes such as renaming and deleting are separate
// permissions for vsftpd's anonymous user. The umask 022 leaves uploaded files readable for the
// test, which hashes them straight from the server's folder.
const std::vector<std::string> kWritable = {"xferlog_enable=YES", "write_enable=YES", "anon_upload_enable=YES",
                                            "anon_other_write_enable=YES", "anon_mkdir_write_enable=YES", "anon_umask=022"};

// The transfer type is stored as text: 2 and 0 as given, any other value as "1". Without
// asciiTypes that setting stays absent from the bag.
void LogOn(Client& client, VsftpdServer& server, int transferType = 1, const char16_t* asciiTypes = nullptr)
{
    CVykPropertyBag bag;
    Settings(bag, server.Port(), u"", u"");
    bag.SetString("strRootDir", u"/");
    bag.SetInt("bPassive", 1);
    bag.SetString("Adv.iTransferType", transferType == 2 ? u"2" : transferType == 0 ? u"0" : u"1");
    if (asciiTypes) bag.SetString("Adv.szAsciiTypes", asciiTypes);
    ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
    client.ftp.SetRetryPause(50);
}

}   // namespace

TEST(FtpSideTransfer, FilesKeepTheirBytesBothWays)
{
    VsftpdServer server({"", "", kWritable});
    ASSERT_EQ(server.Error(), "");
    const std::string pub = server.RootFolder() + "/pub";
    // Open to everyone, as the server may write under another account than the test.
    RunTool("mkdir -p '" + pub + "' && chmod 777 '" + pub + "'");
    TempDir local;
    Client client;
    LogOn(client, server);
    // An empty file, a single byte, exactly 4 MiB (4194304) and one byte more.
    for (size_t size : {size_t(0), size_t(1), size_t(4194304), size_t(4194305)}) {
        SCOPED_TRACE(size);
        const std::string source = local.Join("src" + std::to_string(size));
        WriteRandom(source, size, static_cast<unsigned>(size) + 1);
        // An old, fixed time: a file merely written now would not carry it. 2022-02-03 04:05:06
        // UTC is 1643861106 in Unix seconds, the number checked after both directions.
        RunTool("touch -d '2022-02-03 04:05:06 UTC' '" + source + "'");
        const std::string remote = pub + "/f" + std::to_string(size);
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        // The store is not told the real size, while the fetch below gets the exact one.
        info.size = UINT64_MAX;
        int restart = 0;
        ASSERT_EQ(client.ftp.StoreFile(Wide(source).c_str(), Wide(remote).c_str(), &info, &restart, 1), 0u)
            << client.LastErrorText();
        EXPECT_EQ(Sha256(remote), Sha256(source));
        std::string seconds;
        RunTool("stat -c %Y '" + remote + "'", &seconds);
        EXPECT_EQ(seconds, "1643861106\n");   // the time went with it
        const std::string back = local.Join("back" + std::to_string(size));
        tagTRANSFER_INFO fetch;
        InitTransferInfo(&fetch);
        fetch.size = size;
        SYSTEMTIME st{};
        st.wYear = 2022, st.wMonth = 2, st.wDay = 3, st.wHour = 4, st.wMinute = 5, st.wSecond = 6;
        // The fetch takes the time for the local file from its record, so the same moment is
        // filled in here.
        SystemTimeToFileTime(&st, &fetch.modified);
        fetch.verify = 1;
        ASSERT_EQ(client.ftp.FetchFile(Wide(remote).c_str(), Wide(back).c_str(), &fetch, &restart, 1), 0u)
            << client.LastErrorText();
        EXPECT_EQ(Sha256(back), Sha256(source));
        seconds.clear();
        RunTool("stat -c %Y '" + back + "'", &seconds);
        EXPECT_EQ(seconds, "1643861106\n");
    }
    // A server file changed after the store: the compare finds it.
    const std::string source = local.Join("src1");
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = UINT64_MAX;
    RunTool("printf x >> '" + pub + "/f1'");
    // f1 now has two bytes against one in the source. The code -11 comes back as an unsigned
    // DWORD, hence the cast.
    EXPECT_EQ(client.ftp.VerifyFile(Wide(source).c_str(), Wide(pub + "/f1").c_str(), &info, nullptr, 1), static_cast<DWORD>(-11));
    // tr turns each byte into the next one, 0x41 into 0x42 and 0xFF into 0x00. "other" thus has
    // the source's size but different content, which a compare by size alone would miss.
    RunTool("cp '" + source + "' '" + pub + "/same' && tr '\\000-\\377' '\\001-\\377\\000' < '" + source + "' > '" + pub + "/other'");
    EXPECT_EQ(client.ftp.VerifyFile(Wide(source).c_str(), Wide(pub + "/same").c_str(), &info, nullptr, 1), 0u);
    EXPECT_EQ(client.ftp.VerifyFile(Wide(source).c_str(), Wide(pub + "/other").c_str(), &info, nullptr, 1), static_cast<DWORD>(-11));

    // Memory files.
    const std::string text = "held in memory";
    ASSERT_EQ(client.ftp.WriteFileData(Wide(pub + "/mem.txt").c_str(), text.data(), static_cast<DWORD>(text.size()), 1), 0u);
    CBuf all(0, true);
    ASSERT_EQ(client.ftp.ReadFileData(Wide(pub + "/mem.txt").c_str(), &all, 0xFFFFFFFFu, 1), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.Data()), all.Size()), text);
    // A limit above the file's size reads the whole file.
    CBuf under(0, true);
    ASSERT_EQ(client.ftp.ReadFileData(Wide(pub + "/mem.txt").c_str(), &under, 100, 1), 0u) << client.LastErrorText();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(under.Data()), under.Size()), text);
    CBuf head(0, true);
    // Here the limit is below the file's size of 4194305, so exactly 256 bytes come back.
    ASSERT_EQ(client.ftp.ReadFileData(Wide(pub + "/f4194305").c_str(), &head, 256, 1), 0u) << client.LastErrorText();
    EXPECT_EQ(head.Size(), 256u);
    CBuf none(0, true);
    EXPECT_NE(client.ftp.ReadFileData(Wide(pub + "/missing").c_str(), &none, 0xFFFFFFFFu, 1), 0u);
}

TEST(FtpSideTransfer, AutomaticModeSendsTextAsAscii)
{
    VsftpdServer server({"", "", kWritable});
    ASSERT_EQ(server.Error(), "");
    const std::string pub = server.RootFolder() + "/pub";
    RunTool("mkdir -p '" + pub + "' && chmod 777 '" + pub + "'");
    TempDir local;
    ASSERT_TRUE(WriteFileBytes(local.Join("crlf.txt"), "one\r\ntwo\r\n", 10));
    // The length is passed by hand because the text holds a NUL: 3 + 1 + 3 + 2 = 9 bytes.
    ASSERT_TRUE(WriteFileBytes(local.Join("nul.txt"), "one\0two\r\n", 9));
    Client client;
    LogOn(client, server, 2, u"Text files|*.txt");
    // 0 means ASCII, anything else binary. The name has to match the pattern and the content has
    // to look like text: nul.txt matches *.txt but is binary for its NUL. photo.jpg is never
    // created; its name matches no pattern.
    EXPECT_EQ(client.ftp.IsBinaryName(Wide(local.Join("crlf.txt")).c_str()), 0);
    EXPECT_NE(client.ftp.IsBinaryName(Wide(local.Join("nul.txt")).c_str()), 0);
    EXPECT_NE(client.ftp.IsBinaryName(Wide(local.Join("photo.jpg")).c_str()), 0);
    // Binary in spite of the matching extension, as the name has no path separator.
    EXPECT_NE(client.ftp.IsBinaryName(u"noseparator.txt"), 0);
    // crlf.txt goes out with 10 bytes and lands with 8, since each of its two CR LF pairs becomes
    // one LF; nul.txt keeps its 9.
    for (const char* name : {"crlf.txt", "nul.txt"}) {
        int restart = 0;
        ASSERT_EQ(client.ftp.StoreFile(Wide(local.Join(name)).c_str(), Wide(pub + "/" + name).c_str(), nullptr, &restart, 1), 0u)
            << client.LastErrorText();
    }
    // ASCII: the server wrote its own line ends; binary: the bytes as sent.
    EXPECT_EQ(ReadFileBytes(pub + "/crlf.txt").size(), 8u);
    EXPECT_EQ(ReadFileBytes(pub + "/nul.txt").size(), 9u);
    const std::string log = server.Log();
    EXPECT_NE(log.find("\"TYPE A"), std::string::npos);

    nsFTP::CFTPModeFilter filter;
    EXPECT_NE(filter.UseBinary(u"/x/a.txt"), 0);   // nothing loaded: binary
    // After this load even an .exe goes as ASCII, so the built-in binary list has no say here.
    filter.Load(0, nullptr);
    EXPECT_EQ(filter.UseBinary(u"/x/setup.exe"), 0);
    filter.Load(2, u"*.exe;*.txt");
    EXPECT_NE(filter.UseBinary(u"/x/tool.exe"), 0);   // the built-in binary list wins
    // The name matches *.txt, but there is no file whose content could be looked at, so the answer
    // is binary.
    EXPECT_NE(filter.UseBinary(Wide(local.Join("missing.txt")).c_str()), 0);
}

namespace {

// A progress sink that aborts the side once the download passes a position.
struct AbortingSink : IFileSysNotify {
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_PROGRESS; }
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override
    {
        // Progress goes on being reported past the position; the exchange lets just the first such
        // report call Abort, even if reports come from several threads.
        if (fs && record->position >= at && !fired.exchange(true)) fs->Abort();
    }
    // Not owned. It is set together with the position before the sink is attached.
    CSyncFileSys* fs = nullptr;
    uint64_t at = 0;
    std::atomic<bool> fired{false};
};

// Workers on one download must describe the same file, so size, task id and time come from here.
// The time is 2023-04-05 06:07:08 UTC, or 1680674828 in Unix seconds.
tagTRANSFER_INFO SliceRecord(uint64_t size)
{
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = size;
    info.taskId = 7;
    info.slicesWanted = 3;
    SYSTEMTIME st{};
    st.wYear = 2023, st.wMonth = 4, st.wDay = 5, st.wHour = 6, st.wMinute = 7, st.wSecond = 8;
    SystemTimeToFileTime(&st, &info.modified);
    return info;
}

}   // namespace

TEST(FtpSideTransfer, ThreeClientsShareTheSlicesOfOneDownload)
{
    VsftpdServer server({"", "", kWritable});
    ASSERT_EQ(server.Error(), "");
    const std::string pub = server.RootFolder() + "/pub";
    RunTool("mkdir -p '" + pub + "' && chmod 777 '" + pub + "'");
    constexpr size_t kSize = 60u << 20;
    WriteRandom(pub + "/big.bin", kSize, 60);
    TempDir local;
    const std::string target = local.Join("big.bin");
    // Declared before the clients and so destroyed after them. All three get this one manager,
    // through which they find each other's slices.
    CSharedReadWriteFileMngr shared;
    Client clients[3];
    for (Client& c : clients) {
        LogOn(c, server);
        c.ftp.SetSharedFileMngr(&shared);
    }
    // Each thread writes its own element, and they are read after the joins, so no lock is needed.
    DWORD results[3] = {};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&, i] {
            // Record and restart flag are the thread's own; i is captured by value because the
            // loop goes on changing it.
            tagTRANSFER_INFO info = SliceRecord(kSize);
            int restart = 0;
            results[i] = clients[i].ftp.FetchFile(Wide(pub + "/big.bin").c_str(), Wide(target).c_str(), &info, &restart, 1);
        });
    for (auto& w : workers) w.join();
    // The worker that finishes the file answers 0, the others 299 (the file
    // was not complete when they had no slice left).
    int finished = 0;
    for (DWORD r : results) {
        EXPECT_TRUE(r == 0 || r == ERROR_PARTIAL_COPY) << r << " " << clients[0].LastErrorText();
        finished += r == 0;
    }
    EXPECT_GE(finished, 1);
    EXPECT_EQ(Sha256(target), Sha256(pub + "/big.bin"));
    std::string seconds;
    RunTool("stat -c %Y '" + target + "'", &seconds);
    // The server's file was written moments ago, so this time can only have come from the record.
    EXPECT_EQ(seconds, "1680674828\n");
    const std::string log = server.Log();
    EXPECT_NE(log.find("\"REST "), std::string::npos);   // slices start at their offsets

    // One worker alone, stopped in the middle and started again with the
    // restart flag: it goes on where its slice stood.
    const std::string again = local.Join("again.bin");
    CSharedReadWriteFileMngr alone;
    Client client;
    LogOn(client, server);
    client.ftp.SetSharedFileMngr(&alone);
    AbortingSink sink;
    sink.fs = &client.ftp;
    // Stops at 8388608 of 62914560 bytes, well inside the file.
    sink.at = 8u << 20;
    client.ftp.SetEventSink(&sink, 1);
    tagTRANSFER_INFO info = SliceRecord(kSize);
    int restart = 0;
    EXPECT_NE(client.ftp.FetchFile(Wide(pub + "/big.bin").c_str(), Wide(again).c_str(), &info, &restart, 0), 0u);
    // The interrupted fetch sets the flag itself; it is handed back unchanged to the next call,
    // which is what makes that one a resume.
    EXPECT_EQ(restart, 1);
    // The sink is destroyed before the client, so it must be detached; the second run then goes
    // without it.
    client.ftp.SetEventSink(nullptr, 0);
    const std::string before = server.Log();
    info = SliceRecord(kSize);
    EXPECT_EQ(client.ftp.FetchFile(Wide(pub + "/big.bin").c_str(), Wide(again).c_str(), &info, &restart, 1), 0u)
        << client.LastErrorText();
    EXPECT_EQ(Sha256(again), Sha256(pub + "/big.bin"));
    // Cutting off the earlier log leaves the commands of the second run alone.
    const std::string after = server.Log().substr(before.size());
    const size_t rest = after.find("\"REST ");
    ASSERT_NE(rest, std::string::npos) << after;
    // Eight characters take in the closing quote, so only an offset of exactly 0 would match; REST
    // 8388608 would give "REST 83 here.
    EXPECT_NE(after.substr(rest, 8), "\"REST 0\"");
}
