// The Swift side against the proxy and identity stand-in: the token
// request and its renewal, regions, the proxy choice of the token request,
// containers, paged listings, times, single and segmented uploads read back
// by python3-swiftclient, manifests that name only their own segments,
// resumed segmented uploads, and segments removed and moved with their
// file; checked in the stand-in's request log and its stored files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "support/ChildProcess.h"
#include "support/FileSysConformance.h"
#include "support/LoopbackPorts.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

#include "SwiftHarness.h"

namespace {

// A missing file gives all ones instead of 0, so a check for size 0 also proves that the file
// exists.
uint64_t FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : ~uint64_t(0);
}

using objtest::Q;
using objtest::Sha256Of;

// Of type uint64_t, so products such as 120 * kMiB are computed in 64 bits.
constexpr uint64_t kMiB = 1024 * 1024;

using objtest::LogSink;

// 2021-03-04 05:06:07 UTC. The milliseconds stay 0, so a time kept in whole seconds comes back
// equal to the last bit.
FILETIME WholeSecond()
{
    SYSTEMTIME st{};
    st.wYear = 2021;
    st.wMonth = 3;
    st.wDay = 4;
    st.wHour = 5;
    st.wMinute = 6;
    st.wSecond = 7;
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

using objtest::TextOf;

// One server process serves all the tests here, so each test starts by resetting its switches and
// its log. The checks look at three places: the server's request log, its files on disk, and what
// python3-swiftclient reads back.
class SwiftSide : public objtest::SideSuite<SwiftHarness> {
protected:
    void SetUp() override
    {
        // Comes first because Server() dereferences a pointer that is null until
        // swifttest::Start() has run.
        ASSERT_TRUE(started);
        Server().Change("{\"reset\": true}");
        Server().ClearLog();
    }
    static SwiftStandIn& Server() { return *swifttest::Server(); }
    // The logged requests (JSON lines) that hold every part.
    static std::vector<std::string> Requests(std::initializer_list<std::string> parts)
    {
        // Parts are matched as text and must be spelled as the log has them, with JSON quotes and
        // percent escapes: a '#' in an object name is %23 here, but stays '#' in the file names on
        // disk.
        return objtest::LinesWith(Server().LogLines(), parts);
    }
    // The container's folder on disk. An object's bytes are in "<name>.__obj" and its metadata is
    // in "<name>.__meta.json" beside it.
    static std::string Container(const std::string& name) { return Server().Root() + "/" + name; }
    // The object as python3-swiftclient downloads it, by its sha256.
    std::string Downloaded(const std::string& container, const std::string& name)
    {
        // Each call gets a new output name (dl-1, dl-2, ...), so an earlier download can't pass
        // for this one when the client writes nothing.
        const std::string out = local.Join("dl-" + std::to_string(++downloads));
        std::string text;
        EXPECT_EQ(0, swifttest::Swift("download " + Q(container) + " " + Q(name) + " -o " + Q(out), &text)) << text;
        return Sha256Of(out);
    }
    // The caller checks for null and releases the side. That has to happen before the fixture
    // goes, because the side is given the address of its sink member.
    CSyncFileSys_Rackspace* Open(const std::string& root)
    {
        CSyncFileSys_Rackspace* fs = swifttest::Open(root);
        EXPECT_NE(nullptr, fs);
        if (fs) fs->SetEventSink(&sink, 1);
        return fs;
    }
    LogSink sink;
    int downloads = 0;
};

// --- identity ---

TEST_F(SwiftSide, TheTokenRequestCarriesEscapedCredentialsAndIsSharedByCopiedState)
{
    CSyncFileSys_Rackspace* fs = Open("tvx-id");
    ASSERT_NE(nullptr, fs);
    // No call but Open has been made yet, so this one token request came from loading the
    // settings.
    const auto tokens = Requests({"\"service\": \"identity\"", "\"token_issued\": true"});
    ASSERT_EQ(1u, tokens.size());
    // The quote and the non-ASCII letter of user name and key arrive as the
    // sender meant them: JSON escapes, UTF-8 bytes.
    EXPECT_NE(std::string::npos, tokens[0].find("\"username\": \"tvx-\\\"user\\\"-\xC3\xA5\"")) << tokens[0];
    EXPECT_NE(std::string::npos, tokens[0].find("\"password_ok\": true")) << tokens[0];
    // The closing bracket is part of the match, so a third key in the request body would fail
    // here.
    EXPECT_NE(std::string::npos, tokens[0].find("\"keys\": [\"passwordCredentials\", \"tenantId\"]")) << tokens[0];
    EXPECT_NE(std::string::npos, tokens[0].find("\"content_type\": \"application/json\"")) << tokens[0];
    // The server logs whether the password was right; the key itself must not show up in that
    // line.
    EXPECT_EQ(std::string::npos, tokens[0].find(SwiftStandIn::kApiKey));
    for (const std::string& line : sink.lines) EXPECT_EQ(std::string::npos, line.find("4b1d7e0a")) << line;

    // A second side that takes the state before its settings uses the same
    // token: no second token request.
    auto* second = new CSyncFileSys_Rackspace();
    // Has to precede LoadSettings, which would otherwise ask for a token of its own and bring the
    // count below to 2.
    second->CopyStateFrom(fs);
    CVykPropertyBag bag;
    swifttest::Fill(bag, "tvx-id");
    ASSERT_EQ(1, second->LoadSettings(&bag));
    EXPECT_EQ(0u, second->MakeFolder(u"/tvx-id"));
    EXPECT_EQ(1u, Requests({"\"token_issued\": true"}).size());
    // Compares the accounts themselves and not their contents: both sides hold one and the same
    // account.
    EXPECT_EQ(fs->Account(), second->Account());
    second->Release();
    fs->Release();
}

// The region index goes into the bag as iRegion: 0 is ORD, 1 is DFW and 3 is LON. Which of them
// work depends on the catalogue that comes with the token.
TEST_F(SwiftSide, RegionsAreTakenExactlyFromTheCatalogue)
{
    // ORD is listed, DFW is not: the token comes, connecting fails.
    auto* ord = swifttest::Open("tvx-id", 0);
    ASSERT_NE(nullptr, ord);
    EXPECT_EQ(0u, ord->MakeFolder(u"/tvx-id"));
    ord->Release();
    // Built by hand because LoadSettings is expected to fail, and the error code is then read from
    // the side.
    auto* dfw = new CSyncFileSys_Rackspace();
    CVykPropertyBag bag;
    swifttest::Fill(bag, "tvx-id", 1);
    EXPECT_EQ(0, dfw->LoadSettings(&bag));
    EXPECT_NE(0u, dfw->GetLastErrorCode());
    dfw->Release();
    // LON reaches its own storage host.
    Server().ClearLog();
    auto* lon = swifttest::Open("tvx-id", 3);
    ASSERT_NE(nullptr, lon);
    EXPECT_EQ(0u, lon->MakeFolder(u"/tvx-id/lon"));
    // The host part has no closing quote, so a port after the host name would still match.
    EXPECT_EQ(1u, Requests({"\"PUT\"", std::string("\"host\": \"") + SwiftStandIn::kLonHost}).size());
    lon->Release();
    // "ord" in lower case is no region: no public URL, no token taken; a
    // refused token request fails the same way.
    CErrorMessage table;
    // The second change also resets the server, which undoes the lower-case region and leaves the
    // 403 as the only cause of failure.
    for (const char* change : {"{\"region_case\": \"lower\"}", "{\"reset\": true, \"identity_fail\": [403]}"}) {
        SCOPED_TRACE(change);
        ASSERT_TRUE(Server().Change(change));
        auto* side = new CSyncFileSys_Rackspace();
        side->SetErrorTable(&table);
        CVykPropertyBag bag;
        swifttest::Fill(bag, "tvx-id", 0);
        EXPECT_EQ(0, side->LoadSettings(&bag));
        EXPECT_EQ(u"Have not get the authentication token and service url.", TextOf(side, side->GetLastErrorCode()));
        side->Release();
    }
}

// The limit lies at 86400 - 300 = 86100 seconds of age. The first ageing brings the token to
// 86040, with 360 seconds left, and it is kept. Two more minutes make 86160, with 240 left, and
// the next request renews it. AgeToken adds to the age, so the order of the steps matters.
TEST_F(SwiftSide, ATokenIsRenewedWhenLessThanFiveMinutesOfItsDayAreLeft)
{
    CSyncFileSys_Rackspace* fs = Open("tvx-id");
    ASSERT_NE(nullptr, fs);
    ASSERT_EQ(0u, fs->MakeFolder(u"/tvx-id"));
    // A copy, since the renewal further down replaces the token in the account.
    const std::u16string first = fs->Account()->token;
    EXPECT_NEAR(86400, fs->Account()->lifetime, 5);
    // 23 h 54 min on: still the same token.
    fs->AgeToken(23 * 3600 + 54 * 60);
    EXPECT_EQ(0u, fs->MakeFolder(u"/tvx-id/a"));
    EXPECT_EQ(first, fs->Account()->token);
    EXPECT_EQ(1u, Requests({"\"token_issued\": true"}).size());
    // Past 23 h 55 min: the next request gets a new one first.
    fs->AgeToken(2 * 60);
    EXPECT_EQ(0u, fs->MakeFolder(u"/tvx-id/b"));
    EXPECT_EQ(2u, Requests({"\"token_issued\": true"}).size());
    EXPECT_NE(first, fs->Account()->token);
    // A revoked token is not renewed before its time: the request fails.
    ASSERT_TRUE(Server().Change("{\"revoke\": true}"));
    // The token was renewed a moment ago, so its age gives no reason to fetch another and the
    // refusal reaches the caller.
    EXPECT_NE(0u, fs->MakeFolder(u"/tvx-id/c"));
    fs->Release();
}

TEST_F(SwiftSide, TheTokenRequestUsesTheProxyOnlyWhenTheSideSaysSo)
{
    TempDir dir;
    const unsigned port = FreeLoopbackPort();
    // The temporary stream is closed at the end of this statement, so the configuration is
    // complete on disk before tinyproxy starts. ConnectPort limits tunnels to the identity port.
    std::ofstream(dir.Join("tinyproxy.conf")) << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\n"
                                              << "ConnectPort " << Server().IdentityPort() << "\nLogLevel Info\nLogFile \""
                                              << dir.Join("tinyproxy.log") << "\"\n";
    ChildProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", dir.Join("tinyproxy.conf")});
    // Waits up to 100 * 50 ms = 5 seconds for the proxy to listen.
    for (int i = 0; i < 100 && !IsListeningOnLoopback(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(IsListeningOnLoopback(port)) << "tinyproxy (Debian package tinyproxy) does not listen";
    CHttpProxyInfo p;
    p.iProxyUse = 2;
    const std::u16string setting = WideFromUtf8("127.0.0.1:" + std::to_string(port));
    // calloc zeroes the extra WCHAR, which ends the string; the copy below writes only the
    // characters.
    p.pszSetting = static_cast<WCHAR*>(calloc(setting.size() + 1, sizeof(WCHAR)));
    std::copy(setting.begin(), setting.end(), p.pszSetting);
    const std::string connect = "CONNECT localhost:" + std::to_string(Server().IdentityPort());
    // Reads the log anew on each call. A log that doesn't exist yet gives an empty text.
    auto tinyLog = [&] {
        std::string text;
        RunTool("cat " + Q(dir.Join("tinyproxy.log")) + " 2>/dev/null", &text);
        return text;
    };
    {
        // The proxy is set, but the bag has no bUseHttpProxy, so the token request goes out
        // directly and loading succeeds.
        auto* fs = new CSyncFileSys_Rackspace();
        fs->SetProxy(p);
        CVykPropertyBag bag;
        swifttest::Fill(bag, "tvx-id");
        EXPECT_EQ(1, fs->LoadSettings(&bag));
        fs->Release();
    }
    // Must be checked before the second side runs, because the proxy's log keeps growing and would
    // then hold the CONNECT line.
    EXPECT_EQ(std::string::npos, tinyLog().find(connect)) << tinyLog();
    {
        auto* fs = new CSyncFileSys_Rackspace();
        fs->SetProxy(p);
        CVykPropertyBag bag;
        swifttest::Fill(bag, "tvx-id");
        bag.SetInt("bUseHttpProxy", 1);
        fs->LoadSettings(&bag);   // the storage host is not reached through this proxy
        fs->Release();
    }
    // HTTPS passes a proxy as a CONNECT tunnel, so a line with the identity host and port shows
    // that the token request went this way.
    EXPECT_NE(std::string::npos, tinyLog().find(connect)) << tinyLog();
}

// --- containers, listings, times ---

TEST_F(SwiftSide, MakeFolderCreatesAContainerOnceAndAMarkerBelowIt)
{
    CSyncFileSys_Rackspace* fs = Open("newbox");
    ASSERT_NE(nullptr, fs);
    EXPECT_EQ(0u, fs->MakeFolder(u"/newbox"));
    std::string listed;
    EXPECT_EQ(0, swifttest::Swift("list", &listed)) << listed;
    EXPECT_NE(std::string::npos, listed.find("newbox\n")) << listed;
    Server().ClearLog();
    // The container exists by now: the call still reports success, but sends no PUT.
    EXPECT_EQ(0u, fs->MakeFolder(u"/newbox"));
    EXPECT_TRUE(Requests({"\"PUT\""}).empty());
    EXPECT_EQ(0u, fs->MakeFolderTree(u"/newbox/a/b/c.txt", 1, 0, 0));
    // The path ends in a file name, so the deepest folder made is a/b. Its marker is an object
    // whose name ends in a slash, stored as ".__obj" inside the folder.
    EXPECT_TRUE(swifttest::IsFile(Container("newbox") + "/a/b/.__obj"));
    // A container is never removed; a missing file is not found.
    EXPECT_EQ(0u, fs->RemoveFolder(u"/newbox"));
    EXPECT_TRUE(conformance::Exists(Container("newbox")));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), fs->RemoveFile(u"/newbox/none.txt", 0, 0));
    // "/" lists the containers as folders.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, fs->ListFolder(u"/*.*", list, capacity, 1, 0, 0));
    const FILE_LIST_ITEM* item = FindFileListItem(u"newbox", list, capacity);
    ASSERT_NE(nullptr, item);
    EXPECT_TRUE(item->folder);
    // ListFolder hands over a malloc-style buffer that the caller frees. Items found in it point
    // into it, so they are read before this.
    std::free(list);
    fs->Release();
}

TEST_F(SwiftSide, ListingsPageByMarkerAndDropNamesThatCannotBeLocal)
{
    const std::string docs = Container("pages") + "/docs";
    // Puts the objects straight into the server's folder: f00000 to f11999 (all empty), a/b.txt
    // with 5 bytes, and the marker of folder a.
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(docs + "/a") + " && cd " + Q(docs) +
                         " && python3 -c \"[open('f%05d.__obj' % i, 'w').close() for i in range(12000)]\""
                         " && printf hello > a/b.txt.__obj && : > a/.__obj"));
    CSyncFileSys_Rackspace* fs = Open("pages");
    ASSERT_NE(nullptr, fs);
    Server().Change("{\"inject\": [{\"name\": \"docs/x/../../evil\", \"bytes\": 1}, {\"name\": \"docs/./y\"}]}");
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, fs->ListFolder(u"/pages/docs/*.*", list, capacity, 1, 0, 0));
    // The 12000 files, the folder a and a\b.txt. Neither injected name is counted.
    EXPECT_EQ(12000 + 2, FileListCount(list));
    // Names are relative to the listed folder, with backslashes between their parts.
    const FILE_LIST_ITEM* nested = FindFileListItem(u"a\\b.txt", list, capacity);
    ASSERT_NE(nullptr, nested);
    EXPECT_EQ(5, nested->size);
    EXPECT_EQ(1, nested->digestFlag);
    EXPECT_EQ(0x5d, nested->digest[0]);   // md5("hello") = 5d41...
    const FILE_LIST_ITEM* folder = FindFileListItem(u"a", list, capacity);
    ASSERT_NE(nullptr, folder);
    EXPECT_TRUE(folder->folder);
    EXPECT_EQ(nullptr, FindFileListItem(u"evil", list, capacity));
    std::free(list);
    EXPECT_TRUE(sink.Has("Refused name \"docs/x/../../evil\": the decoded name would lead out of its folder."));
    const auto pages = Requests({"\"GET\"", "/pages?format=xml&prefix=docs%2F"});
    // Page one holds a/, a/b.txt and f00000 to f04997, page two f04998 to f09997, and page three
    // the remaining 2002 stored names. Being short of 5000, the third page ends the listing, so
    // there is no fourth request.
    ASSERT_EQ(3u, pages.size());
    // "a/" and "a/b.txt" come first: each page ends 5000 names on.
    EXPECT_EQ(std::string::npos, pages[0].find("marker="));
    EXPECT_NE(std::string::npos, pages[1].find("&marker=docs%2Ff04997&limit=5000")) << pages[1];
    EXPECT_NE(std::string::npos, pages[2].find("&marker=docs%2Ff09997&limit=5000")) << pages[2];
    // Folders only: no files.
    ASSERT_EQ(0u, fs->ListFolder(u"/pages/docs/*.*", list, capacity, 1, 0, 1));
    EXPECT_EQ(1, FileListCount(list));
    std::free(list);
    // A folder that holds nothing at all is not found.
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), fs->ListFolder(u"/pages/none/*.*", list, capacity, 1, 0, 0));
    fs->Release();
}

TEST_F(SwiftSide, TimesComeFromTheFilesOwnMetadataOrFromTheService)
{
    CSyncFileSys_Rackspace* fs = Open("times");
    ASSERT_NE(nullptr, fs);
    ASSERT_EQ(0u, fs->MakeFolder(u"/times"));
    ASSERT_EQ(0u, fs->WriteFileData(u"/times/plain.txt", "plain", 5, 1));
    FILETIME t{};
    BYTE precision = 0;
    ULONGLONG size = 0;
    ASSERT_EQ(1, fs->QueryFileInfo(u"/times/plain.txt", &t, &size, nullptr, &precision));
    // The precision tells the two kinds of time apart: 11 for the service's time, as here where
    // the file has none of its own, and 3 once ChangeFileTime has stored one.
    EXPECT_EQ(11, precision);
    EXPECT_EQ(5u, size);
    const FILETIME own = WholeSecond();
    ASSERT_EQ(1, fs->ChangeFileTime(u"/times/plain.txt", &own));
    ASSERT_EQ(1, fs->QueryFileTime(u"/times/plain.txt", &t, &precision));
    EXPECT_EQ(3, precision);
    EXPECT_EQ(own.dwLowDateTime, t.dwLowDateTime);
    EXPECT_EQ(own.dwHighDateTime, t.dwHighDateTime);
    // The query and time calls return 1 for success and 0 for failure, the reverse of the DWORD
    // methods, where 0 is success.
    EXPECT_EQ(0, fs->QueryFileInfo(u"/times/none.txt", &t, &size, nullptr, &precision));
    CBuf back;
    // The limit of 3 cuts "plain" to "pla". The text is built from pointer and size, so it doesn't
    // depend on a terminator.
    ASSERT_EQ(0u, fs->ReadFileData(u"/times/plain.txt", &back, 3, 1));
    EXPECT_EQ("pla", std::string(reinterpret_cast<const char*>(back.Data()), back.Size()));
    fs->Release();
}

// --- uploads ---

class SwiftUpload : public SwiftSide {
protected:
    // The base part resets the server before the container is made. The requests that make the
    // container stay in the log, so tests match on object names instead of counting all PUTs.
    void SetUp() override
    {
        SwiftSide::SetUp();
        fs = Open("big");
        ASSERT_NE(nullptr, fs);
        ASSERT_EQ(0u, fs->MakeFolder(u"/big"));
    }
    // Also runs after a failed assertion, when fs may be null. The container is deleted because
    // later tests use the same name and count exactly what it lists.
    void TearDown() override
    {
        if (fs) fs->Release();
        RunTool("rm -rf " + Q(Container("big")));
    }
    DWORD Store(const std::string& path, const char16_t* stored)
    {
        // Starts at 0 for each upload, so nothing is carried over from one call to the next.
        int resume = 0;
        return fs->StoreFile(WideFromUtf8(path).c_str(), stored, nullptr, &resume, 1);
    }
    std::vector<std::string> SegmentPuts()
    {
        std::vector<std::string> out;
        // The 0 after "segment" matches numbers such as 00001 but not a manifest's prefix, which
        // ends at "segment". Status 201 leaves out refused uploads.
        for (const std::string& line : Requests({"\"PUT\"", "%23_kv_%23segment0", "\"status\": 201"})) out.push_back(line);
        return out;
    }
    CSyncFileSys_Rackspace* fs = nullptr;
};

TEST_F(SwiftUpload, FiftyMegabytesGoAsOnePutAndOneByteMoreAsSegments)
{
    const std::string exact = Source("exact.bin", 50 * kMiB);
    ASSERT_EQ(0u, Store(exact, u"/big/exact.bin"));
    EXPECT_TRUE(SegmentPuts().empty());
    // The quote after the name ends the path, so a segment of this file would not count as the
    // single PUT.
    ASSERT_EQ(1u, Requests({"\"PUT\"", "/big/exact.bin\"", "\"etag_checked\": true", "\"status\": 201"}).size());
    EXPECT_EQ(Sha256Of(exact), Downloaded("big", "exact.bin"));

    Server().ClearLog();
    // 52428801 bytes: the first segment takes 52428800 and the second the one byte left over.
    const std::string over = Source("over.bin", 50 * kMiB + 1);
    ASSERT_EQ(0u, Store(over, u"/big/over.bin"));
    const auto segments = SegmentPuts();
    ASSERT_EQ(2u, segments.size());
    EXPECT_NE(std::string::npos, segments[0].find("over.bin%23_kv_%23segment00001"));
    EXPECT_NE(std::string::npos, segments[1].find("over.bin%23_kv_%23segment00002"));
    EXPECT_NE(std::string::npos, segments[1].find("\"x-object-meta-kvissegment\": \"1\""));
    EXPECT_EQ(50 * kMiB, FileSize(Container("big") + "/over.bin#_kv_#segment00001.__obj"));
    EXPECT_EQ(1u, FileSize(Container("big") + "/over.bin#_kv_#segment00002.__obj"));
    // A manifest holds a prefix, container first, and Swift joins the objects whose names begin
    // with it in name order. Five digits with leading zeros make that order the numeric one.
    EXPECT_EQ("big/over.bin%23_kv_%23segment",
              swifttest::StoredMetadata(Container("big") + "/over.bin", "x-object-manifest"));
    EXPECT_EQ(Sha256Of(over), Downloaded("big", "over.bin"));
}

TEST_F(SwiftUpload, ASegmentedFileReadsBackWholeAndOnlyAsItself)
{
    // 120 MiB are cut into segments of 50, 50 and 20 MiB.
    const std::string big = Source("big.bin", 120 * kMiB);
    // This name begins with "big.bin", so a manifest with just the file name as its prefix would
    // join these 3000 bytes too. The prefix with "#_kv_#segment" doesn't match it.
    const std::string old = Source("big.bin.old", 3000);
    ASSERT_EQ(0u, Store(old, u"/big/big.bin.old"));
    ASSERT_EQ(0u, Store(big, u"/big/big.bin"));
    EXPECT_EQ(3u, SegmentPuts().size());
    EXPECT_EQ(Sha256Of(big), Downloaded("big", "big.bin"));
    EXPECT_EQ(Sha256Of(old), Downloaded("big", "big.bin.old"));

    // Listed once, with the summed size and its own time.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, fs->ListFolder(u"/big/*.*", list, capacity, 1, 0, 0));
    // big.bin and big.bin.old; the three segments are folded into their file.
    EXPECT_EQ(2, FileListCount(list));
    const FILE_LIST_ITEM* item = FindFileListItem(u"big.bin", list, capacity);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(int64_t(120 * kMiB), static_cast<int64_t>(item->size));   // a packed field: read by value
    EXPECT_EQ(3, item->timeFlags);
    std::free(list);

    // A new time keeps the manifest: the file still downloads whole.
    const FILETIME when = WholeSecond();
    ASSERT_EQ(1, fs->ChangeFileTime(u"/big/big.bin", &when));
    // Would fail if the new time replaced the metadata without the manifest entry, since the
    // object itself is empty and only the entry leads to the segments.
    EXPECT_EQ(Sha256Of(big), Downloaded("big", "big.bin"));
    FILETIME t{};
    BYTE precision = 0;
    ULONGLONG size = 0;
    ASSERT_EQ(1, fs->QueryFileInfo(u"/big/big.bin", &t, &size, nullptr, &precision));
    EXPECT_EQ(120 * kMiB, size);
    EXPECT_EQ(when.dwHighDateTime, t.dwHighDateTime);

    // Fetched back by ranges of the joined object.
    const std::string back = local.Join("back.bin");
    int resume = 0;
    ASSERT_EQ(0u, fs->FetchFile(u"/big/big.bin", WideFromUtf8(back).c_str(), nullptr, &resume, 1));
    EXPECT_EQ(Sha256Of(big), Sha256Of(back));
}

TEST_F(SwiftUpload, OnlyAChangedSegmentGoesAgainAndSurplusSegmentsGo)
{
    const std::string big = Source("big.bin", 120 * kMiB);
    ASSERT_EQ(0u, Store(big, u"/big/big.bin"));
    // Segment 2 changed on the server (its MD5 as the listing gives it).
    const std::string second = Container("big") + "/big.bin#_kv_#segment00002";
    // One byte differs and the size stays the same, so only the MD5 can show that the segment has
    // changed.
    ASSERT_TRUE(FlipByte(second + ".__obj", 100));
    ASSERT_EQ(0, RunTool("rm " + Q(second + ".__meta.json")));
    Server().ClearLog();
    ASSERT_EQ(0u, Store(big, u"/big/big.bin"));
    const auto again = SegmentPuts();
    // Segments 1 and 3 still match the local file and are not sent again.
    ASSERT_EQ(1u, again.size());
    EXPECT_NE(std::string::npos, again[0].find("segment00002"));
    EXPECT_EQ(Sha256Of(big), Downloaded("big", "big.bin"));

    // A smaller version in two segments: segment 00003 goes.
    ASSERT_EQ(0, RunTool("truncate -s " + std::to_string(60 * kMiB) + " " + Q(big)));
    // The file is now 50 + 10 MiB: segment 1 is unchanged and segment 2 is shorter. If the old
    // segment 3 stayed, the prefix would still match it and the download would be 80 MiB.
    ASSERT_EQ(0u, Store(big, u"/big/big.bin"));
    EXPECT_FALSE(swifttest::IsFile(Container("big") + "/big.bin#_kv_#segment00003.__obj"));
    EXPECT_EQ(1u, Requests({"\"DELETE\"", "big.bin%23_kv_%23segment00003", "\"status\": 204"}).size());
    EXPECT_EQ(Sha256Of(big), Downloaded("big", "big.bin"));
}

TEST_F(SwiftUpload, SegmentsAreRemovedAndMovedWithTheirFile)
{
    const std::string big = Source("big.bin", 60 * kMiB);
    ASSERT_EQ(0u, Store(big, u"/big/big.bin"));
    // A second segmented file, left alone until the last part of the test.
    ASSERT_EQ(0u, Store(big, u"/big/copy.bin"));
    const std::string keep = Source("big.bin.old", 10);
    ASSERT_EQ(0u, Store(keep, u"/big/big.bin.old"));

    // The segments carry the file's name and the manifest finds them by it, so a rename has to
    // move both segments and write a manifest with the new prefix.
    ASSERT_EQ(0u, fs->RenameFile(u"/big/big.bin", u"/big/moved.bin"));
    EXPECT_FALSE(swifttest::IsFile(Container("big") + "/big.bin.__obj"));
    EXPECT_FALSE(swifttest::IsFile(Container("big") + "/big.bin#_kv_#segment00001.__obj"));
    EXPECT_TRUE(swifttest::IsFile(Container("big") + "/moved.bin#_kv_#segment00002.__obj"));
    EXPECT_EQ("big/moved.bin%23_kv_%23segment",
              swifttest::StoredMetadata(Container("big") + "/moved.bin", "x-object-manifest"));
    // The moved manifest is still an empty object. A plain server-side copy would read the joined
    // file and store all 60 MiB in it.
    EXPECT_EQ(0u, FileSize(Container("big") + "/moved.bin.__obj"));
    EXPECT_EQ(Sha256Of(big), Downloaded("big", "moved.bin"));

    ASSERT_EQ(0u, fs->RemoveFile(u"/big/moved.bin", 0, 0));
    EXPECT_FALSE(swifttest::IsFile(Container("big") + "/moved.bin#_kv_#segment00001.__obj"));
    EXPECT_FALSE(swifttest::IsFile(Container("big") + "/moved.bin#_kv_#segment00002.__obj"));
    // A neighbour whose name starts like the segmented file's must survive the rename and the
    // removal.
    EXPECT_TRUE(swifttest::IsFile(Container("big") + "/big.bin.old.__obj"));

    // The manifest gone, its segments left: they go too, and the answer says
    // the file was not there.
    ASSERT_EQ(0, RunTool("rm " + Q(Container("big") + "/copy.bin.__obj")));
    // Differs from a missing file without segments, which gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), fs->RemoveFile(u"/big/copy.bin", 0, 0));
    EXPECT_FALSE(swifttest::IsFile(Container("big") + "/copy.bin#_kv_#segment00001.__obj"));
    EXPECT_TRUE(swifttest::IsFile(Container("big") + "/big.bin.old.__obj"));
}

TEST_F(SwiftUpload, EnumerationGivesTheSegmentedFileWithItsSummedSize)
{
    const std::string big = Source("big.bin", 60 * kMiB);
    ASSERT_EQ(0u, Store(big, u"/big/big.bin"));
    ASSERT_EQ(0u, fs->WriteFileData(u"/big/small.txt", "small", 5, 1));
    // Static because the callback is a lambda without captures. Statics outlive a run of the test,
    // so both are set back before use.
    static std::vector<std::pair<std::string, int64_t>> names;
    static int calls;
    names.clear();
    calls = 0;
    int32_t record[8] = {0, 0, 0, 0, 0, 0, 1, 0};
    ASSERT_EQ(0u, fs->EnumFolder(u"/big/*.*", 0,
                                 [](const WCHAR*, DWORD, BYTE* list, int32_t capacity, DWORD, int32_t*) {
                                     ++calls;
                                     CFileListWalk walk(list, capacity);
                                     while (FILE_LIST_ITEM* item = walk.Next())
                                         names.emplace_back(Utf8FromWide(item->Name()), static_cast<int64_t>(item->size));   // by value: a packed field
                                     return 0;
                                 },
                                 record));
    // The whole folder arrives in one call, with the segments already folded into their file.
    EXPECT_EQ(1, calls);
    ASSERT_EQ(2u, names.size());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // template brackets.
    EXPECT_EQ((std::pair<std::string, int64_t>("big.bin", int64_t(60 * kMiB))), names[0]);
    EXPECT_EQ((std::pair<std::string, int64_t>("small.txt", 5)), names[1]);
}

TEST_F(SwiftUpload, SegmentsWithoutManifestListAsOneFileAndLookalikesAsThemselves)
{
    const std::string c = Container("big");
    // Only the lone.bin names have the exact form of a segment. "segment1" lacks the five digits
    // and "_KV_" is in the wrong case, so those two are ordinary files.
    ASSERT_EQ(0, RunTool("head -c 7 /dev/urandom > " + Q(c + "/lone.bin#_kv_#segment00001.__obj") +
                         " && head -c 5 /dev/urandom > " + Q(c + "/lone.bin#_kv_#segment00002.__obj") +
                         " && printf abc > " + Q(c + "/odd.bin#_kv_#segment1.__obj") +
                         " && printf abcd > " + Q(c + "/Case.bin#_KV_#segment00001.__obj")));
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, fs->ListFolder(u"/big/*.*", list, capacity, 1, 0, 0));
    const FILE_LIST_ITEM* lone = FindFileListItem(u"lone.bin", list, capacity);
    ASSERT_NE(nullptr, lone);
    // 7 + 5 bytes, summed over the segments though no manifest exists.
    EXPECT_EQ(12, lone->size);
    EXPECT_NE(nullptr, FindFileListItem(u"odd.bin#_kv_#segment1", list, capacity));
    EXPECT_NE(nullptr, FindFileListItem(u"Case.bin#_KV_#segment00001", list, capacity));
    // lone.bin once, plus the two lookalikes under their full names.
    EXPECT_EQ(3, FileListCount(list));
    std::free(list);
}

} // namespace
