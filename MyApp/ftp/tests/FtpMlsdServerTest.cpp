// The FTP side against servers with MLSD, MFMT and the checksums XCRC/XMD5
// (proftpd; pyftpdlib, with ranges): exact listings, times set after a store, transfers
// verified by the server's checksums without reading the file back, slices
// of a download and of an upload checked range by range, and the
// configured time zone of a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "FtpTestSupport.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/FileList.h"
#include "platform/time.h"
#include "support/ProftpdServer.h"
#include "support/PyftpdServer.h"
#include "support/ToolRun.h"

using namespace ftptest;

namespace {

std::string Sha256(const std::string& path)
{
    std::string out;
    RunTool("sha256sum '" + path + "'", &out);
    return out.substr(0, 64);
}

void WriteRandom(const std::string& path, size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    ASSERT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
}

std::string Seconds(const std::string& path)
{
    std::string out;
    RunTool("stat -c %Y '" + path + "'", &out);
    return out;
}

size_t CountStarting(const std::vector<std::string>& commands, const std::string& prefix, size_t from = 0)
{
    return static_cast<size_t>(std::count_if(commands.begin() + static_cast<std::ptrdiff_t>(std::min(from, commands.size())),
                                             commands.end(),
                                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

tagTRANSFER_INFO Record(uint64_t size, int verify, int slices = 1)
{
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    info.size = size;
    info.verify = verify;
    info.taskId = 9;
    info.slicesWanted = slices;
    SYSTEMTIME st{};
    st.wYear = 2022, st.wMonth = 2, st.wDay = 3, st.wHour = 4, st.wMinute = 5, st.wSecond = 6;
    SystemTimeToFileTime(&st, &info.modified);
    return info;
}

template <class Server>
class MlsdServerT : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new Server({});
        if (server->Error().empty()) RunTool("mkdir -p '" + server->RootFolder() + "/pub'");
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_EQ(server->Error(), ""); }

    static void LogOn(Client& client, const std::u16string& zone = u"")
    {
        CVykPropertyBag bag;
        Settings(bag, server->Port(), u"", u"");
        bag.SetString("strRootDir", u"/pub");
        bag.SetInt("bPassive", 1);
        if (!zone.empty()) {
            bag.SetString("Adv.szTimeZoneKey", zone.c_str());
            bag.SetInt("Adv.TimeZone.Bias", -120);
        }
        ASSERT_TRUE(client.ftp.LoadSettings(&bag)) << client.LastErrorText();
        client.ftp.SetRetryPause(50);
    }
    static std::string Pub() { return server->RootFolder() + "/pub"; }
    static void ListingsAreExactAndStoresKeepBytesAndTimeVerifiedByTheServer();

    static Server* server;
};

template <class Server>
Server* MlsdServerT<Server>::server = nullptr;

using FtpMlsdServer = MlsdServerT<PyftpdServer>;
using FtpProftpd = MlsdServerT<ProftpdServer>;

}   // namespace

template <class Server>
void MlsdServerT<Server>::ListingsAreExactAndStoresKeepBytesAndTimeVerifiedByTheServer()
{
    ASSERT_EQ(RunTool("mkdir -p '" + Pub() + "/list/sub' && head -c 1234 /dev/urandom > '" + Pub() + "/list/a.txt' && "
                      "touch -d '2023-05-06 07:08:09 UTC' '" + Pub() + "/list/a.txt'"),
              0);
    Client client;
    LogOn(client);
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(client.ftp.ListFolder(u"/pub/list", list, capacity, 0, 0, 0), 0u) << client.LastErrorText();
    std::vector<std::pair<std::string, int>> entries;
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* item = walk.Next()) entries.emplace_back(Utf8(item->Name()), item->timeFlags);
    std::free(list);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "sub");   // folders first
    EXPECT_EQ(entries[1].first, "a.txt");
    EXPECT_EQ(entries[1].second & 8, 0);   // MLSD: exact times
    FILETIME t{};
    ULONGLONG size = 0;
    ASSERT_EQ(client.ftp.QueryFileInfo(u"/pub/list/a.txt", &t, &size, nullptr, nullptr), 1);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&t, &st);
    EXPECT_EQ(st.wHour, 7);
    EXPECT_EQ(st.wSecond, 9);

    TempDir local;
    const size_t from = server->Commands().size();
    for (size_t bytes : {size_t(0), size_t(1), size_t(4194304), size_t(4194305), size_t(50) << 20}) {
        SCOPED_TRACE(bytes);
        const std::string source = local.Join("s" + std::to_string(bytes));
        WriteRandom(source, bytes, static_cast<unsigned>(bytes) + 3);
        const std::u16string remote = u"/pub/f" + Wide(std::to_string(bytes));
        tagTRANSFER_INFO info = Record(bytes, 1);
        int restart = 0;
        // The time is set (MFMT), so no -7; the checksum vouches for it.
        ASSERT_EQ(client.ftp.StoreFile(Wide(source).c_str(), remote.c_str(), &info, &restart, 1), 0u)
            << client.LastErrorText();
        const std::string stored = Pub() + "/f" + std::to_string(bytes);
        EXPECT_EQ(Sha256(stored), Sha256(source));
        EXPECT_EQ(Seconds(stored), "1643861106\n");
        const std::string back = local.Join("b" + std::to_string(bytes));
        tagTRANSFER_INFO fetch = Record(bytes, 1);
        ASSERT_EQ(client.ftp.FetchFile(remote.c_str(), Wide(back).c_str(), &fetch, &restart, 1), 0u)
            << client.LastErrorText();
        EXPECT_EQ(Sha256(back), Sha256(source));
    }
    const std::vector<std::string> commands = server->Commands();
    // proftpd lists MD5 before XMD5 among its features and is asked by MD5.
    EXPECT_GE(CountStarting(commands, "XMD5", from) + CountStarting(commands, "MD5 ", from), 8u);
    EXPECT_GE(CountStarting(commands, "MFMT", from), 5u);
    // One RETR per fetch of a non-empty file: nothing read back after a
    // store, no compare download after a fetch.
    EXPECT_EQ(CountStarting(commands, "RETR", from), 4u);

    // A server file changed after the store: the verification finds it.
    const std::string source = local.Join("s4194304");
    ASSERT_TRUE(FlipByte(Pub() + "/f4194304", 100));
    tagTRANSFER_INFO info = Record(4194304, 1);
    EXPECT_EQ(client.ftp.VerifyFile(Wide(source).c_str(), u"/pub/f4194304", &info, nullptr, 1), static_cast<DWORD>(-11));
    const std::string back = local.Join("changed");
    int restart = 0;
    ASSERT_EQ(client.ftp.FetchFile(u"/pub/f4194304", Wide(back).c_str(), &info, &restart, 1), 0u);
    EXPECT_EQ(Sha256(back), Sha256(Pub() + "/f4194304"));
}

TEST_F(FtpMlsdServer, ListingsAreExactAndStoresKeepBytesAndTimeVerifiedByTheServer)
{
    ListingsAreExactAndStoresKeepBytesAndTimeVerifiedByTheServer();
}

TEST_F(FtpProftpd, ListingsAreExactAndStoresKeepBytesAndTimeVerifiedByTheServer)
{
    ListingsAreExactAndStoresKeepBytesAndTimeVerifiedByTheServer();
}

TEST_F(FtpMlsdServer, SlicesOfADownloadAndOfAnUploadAreCheckedRangeByRange)
{
    constexpr size_t kSize = 16u << 20;   // three slices of at least 5 MiB
    WriteRandom(Pub() + "/big.bin", kSize, 16);
    TempDir local;
    for (int upload = 0; upload < 2; ++upload) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const std::string target = upload ? Pub() + "/up.bin" : local.Join("big.bin");
        const std::string source = upload ? local.Join("big.bin") : Pub() + "/big.bin";
        CSharedReadWriteFileMngr shared;
        Client clients[3];
        for (Client& c : clients) {
            LogOn(c);
            c.ftp.SetSharedFileMngr(&shared);
        }
        const size_t from = server->Commands().size();
        DWORD results[3] = {};
        std::vector<std::thread> workers;
        for (int i = 0; i < 3; ++i)
            workers.emplace_back([&, i] {
                tagTRANSFER_INFO info = Record(kSize, 1, 3);
                int restart = 0;
                results[i] = upload ? clients[i].ftp.StoreFile(Wide(source).c_str(), u"/pub/up.bin", &info, &restart, 1)
                                    : clients[i].ftp.FetchFile(u"/pub/big.bin", Wide(target).c_str(), &info, &restart, 1);
            });
        for (auto& w : workers) w.join();
        int finished = 0;
        for (DWORD r : results) {
            EXPECT_TRUE(r == 0 || r == ERROR_PARTIAL_COPY) << r << " " << clients[0].ErrorText(r);
            finished += r == 0;
        }
        EXPECT_GE(finished, 1);   // the others found slices still moving: 299
        EXPECT_EQ(Sha256(target), Sha256(source));
        EXPECT_EQ(Seconds(target), "1643861106\n");
        const std::vector<std::string> commands = server->Commands();
        // Slices start at their offsets; each range is checked on its own.
        EXPECT_GE(CountStarting(commands, "REST ", from), 2u);
        size_t ranges = 0;
        for (size_t i = from; i < commands.size(); ++i)
            if (commands[i].rfind("XMD5 ", 0) == 0 && std::count(commands[i].begin(), commands[i].end(), ' ') >= 3) ++ranges;
        EXPECT_GE(ranges, 3u);
        EXPECT_EQ(CountStarting(commands, "RETR", from), upload ? 0u : 3u);
        if (upload) EXPECT_EQ(CountStarting(commands, "APPE", from), 2u);
    }

    // Three workers compare the file in slices; one changed byte is found.
    const std::string local0 = local.Join("big.bin");
    for (int changed = 0; changed < 2; ++changed) {
        SCOPED_TRACE(changed ? "changed" : "same");
        if (changed)
            ASSERT_TRUE(FlipByte(Pub() + "/up.bin", 12000000));
        CSharedReadWriteFileMngr shared;
        Client clients[3];
        for (Client& c : clients) {
            LogOn(c);
            c.ftp.SetSharedFileMngr(&shared);
        }
        const size_t from = server->Commands().size();
        DWORD results[3] = {};
        std::vector<std::thread> workers;
        for (int i = 0; i < 3; ++i)
            workers.emplace_back([&, i] {
                tagTRANSFER_INFO info = Record(kSize, 0, 3);
                results[i] = clients[i].ftp.VerifyFile(Wide(local0).c_str(), u"/pub/up.bin", &info, nullptr, 1);
            });
        for (auto& w : workers) w.join();
        int differ = 0;
        for (DWORD r : results) {
            EXPECT_TRUE(r == 0 || r == static_cast<DWORD>(-11)) << r;
            differ += r == static_cast<DWORD>(-11);
        }
        if (changed) EXPECT_GE(differ, 1);
        else EXPECT_EQ(differ, 0);
        EXPECT_GE(CountStarting(server->Commands(), "REST ", from), 2u);
    }
}

TEST_F(FtpMlsdServer, AConfiguredTimeZoneIsKept)
{
    Client automatic, zoned;
    LogOn(automatic);
    LogOn(zoned, u"W. Europe Standard Time");
    // The detected zone (the server lists in UTC), cached by the first
    // logon, does not replace the configured one.
    EXPECT_EQ(zoned.ftp.GetServerTimeBias(), -120);
    EXPECT_EQ(automatic.ftp.GetServerTimeBias(), 0);
}
