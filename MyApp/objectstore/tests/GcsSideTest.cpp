// The GCS side against the XML API stand-in: the first connect's bucket,
// the project of the bucket requests, refused signatures, paged listings,
// uploads with their MD5 and time, copies that keep user metadata, ranged
// parallel downloads, cancel and resume, and the time-out rule; checked in
// the stand-in's request log and its stored files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesys/ListedNames.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

#include "GcsHarness.h"
#include "SliceJoiner.h"

namespace {

using objtest::Q;
using objtest::Sha256Of;

using objtest::LogSink;

using objtest::TextOf;

class GcsSide : public objtest::SideSuite<GcsHarness> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started);
        Server().Control("{\"reset\": true}");
        Server().ClearLog();
    }
    static GcsStandIn& Server() { return *gcstest::Server(); }
    // The logged requests (JSON lines) that hold every part.
    static std::vector<std::string> Requests(std::initializer_list<std::string> parts)
    {
        // A line must hold each part as a substring; the parts carry their JSON quotes so that
        // "PUT" in quotes matches a whole value and not a piece of a path.
        return objtest::LinesWith(Server().LogLines(), parts);
    }
    static std::string Bucket(const std::string& name) { return Server().Root() + "/" + name; }
    // An object made as the stand-in keeps it.
    static void PutRaw(const std::string& bucket, const std::string& key, const std::string& bytes)
    {
        // The file is put straight into the bucket's folder, with no request logged and no
        // metadata file written. Missing folders of the key are made first.
        const std::string path = Bucket(bucket) + "/" + key + ".__obj";
        RunTool("mkdir -p " + Q(path.substr(0, path.rfind('/'))));
        ASSERT_TRUE(WriteFileBytes(path, bytes.data(), bytes.size()));
    }
};

// Two projects in turn: the first creates the bucket, the second is told that it exists and still
// connects. Calls that answer yes or no give 1 on success here, while those that return an error
// code give 0.
TEST_F(GcsSide, TheFirstConnectCreatesTheBucketInTheProjectOfTheSetting)
{
    CVykPropertyBag bag;
    // The bucket's name is lowered: "MyBucket" is created as "mybucket".
    gcstest::Fill(bag, "/MyBucket/backup");
    bag.SetString("strProjectID", u"4242");
    auto* fs = new CSyncFileSys_GoogleStorage();
    ASSERT_EQ(1, fs->LoadSettings(&bag));
    EXPECT_TRUE(conformance::Exists(Bucket("mybucket")));
    // The list of buckets is asked of the service's own host, the creation of the bucket's host.
    const auto lists = Requests({"\"GET\"", "\"path\": \"/\"", "\"host\": \"storage.googleapis.com\""});
    ASSERT_EQ(1u, lists.size());
    EXPECT_NE(std::string::npos, lists[0].find("\"x-goog-project-id\": \"4242\""));
    const auto creates = Requests({"\"PUT\"", "\"host\": \"mybucket.storage.googleapis.com\"", "\"status\": 200"});
    ASSERT_EQ(1u, creates.size());
    EXPECT_NE(std::string::npos, creates[0].find("\"x-goog-project-id\": \"4242\""));

    // "/*.*" lists the project's buckets as folders.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, fs->ListFolder(u"/*.*", list, capacity, 1, 0, 0));
    const FILE_LIST_ITEM* item = FindFileListItem(u"mybucket", list, capacity);
    ASSERT_NE(nullptr, item);
    EXPECT_TRUE(item->folder);
    EXPECT_NE(0u, item->timeHigh);
    std::free(list);
    // A bucket folder is never removed with its marker.
    EXPECT_EQ(0u, fs->RemoveFolder(u"/mybucket"));
    EXPECT_TRUE(conformance::Exists(Bucket("mybucket")));
    EXPECT_EQ(0, fs->Release());

    // Another project does not list it: the creation answers 409, which is
    // taken as done, and the next connect asks no more.
    Server().ClearLog();
    // No project is set in this bag, so the side sends its own default, the number expected below.
    CVykPropertyBag other;
    gcstest::Fill(other, "/mybucket");
    fs = new CSyncFileSys_GoogleStorage();
    ASSERT_EQ(1, fs->LoadSettings(&other));
    EXPECT_EQ(1u, Requests({"\"PUT\"", "\"status\": 409"}).size());
    EXPECT_EQ(1u, Requests({"\"x-goog-project-id\": \"5529174830216\"", "\"GET\""}).size());
    Server().ClearLog();
    // A second connect of the same side object: the outcome of the bucket check is remembered and
    // no listing goes out.
    ASSERT_EQ(1, fs->Connect());
    EXPECT_TRUE(Requests({"\"path\": \"/\""}).empty());
    EXPECT_EQ(0, fs->Release());
}

// LoadSettings gives 1 even with a bad secret, so the error surfaces at the first real operation,
// both as its return code and in the event sink.
TEST_F(GcsSide, AWrongSecretIsRefusedWith403AndItsStatusText)
{
    CVykPropertyBag bag;
    gcstest::Fill(bag, "/tvx-ops/x", "not-the-secret");
    auto* fs = new CSyncFileSys_GoogleStorage();
    CErrorMessage table;
    fs->SetErrorTable(&table);
    LogSink sink;
    fs->SetEventSink(&sink, 0);
    // The bucket check fails; the connect itself succeeds.
    ASSERT_EQ(1, fs->LoadSettings(&bag));
    const DWORD rc = fs->WriteFileData(u"/tvx-ops/x/a.txt", "a", 1, 1);
    EXPECT_NE(0u, rc);
    // The status line, then the server's own code and message.
    EXPECT_EQ(0u, TextOf(fs, rc).rfind(u"403 Forbidden (SignatureDoesNotMatch): The request signature we calculated", 0))
        << Utf8FromWide(TextOf(fs, rc));
    EXPECT_TRUE(sink.Has(4, "403 Forbidden (SignatureDoesNotMatch): The request signature we calculated does not match"));
    // SetUp emptied the log, so these three are the refused requests of the connect and the write
    // together.
    EXPECT_EQ(3u, Requests({"\"status\": 403"}).size());
    EXPECT_TRUE(Requests({"\"status\": 200"}).empty());
    fs->SetEventSink(nullptr, 0);
    EXPECT_EQ(0, fs->Release());
}

// Covers in turn paging, folders only, a server that repeats a page, and refused names. The steps
// share one side and one folder, so their order matters: the 2500 files of the paging step are
// what the next two list.
TEST_F(GcsSide, ListingsPageToTheEndAndDropNamesThatCannotBeLocal)
{
    CSyncFileSys_GoogleStorage* fs = gcstest::Open("tvx-list/many");
    ASSERT_NE(nullptr, fs);
    // seq -w pads to four digits, k0001 to k2500, so that key order is number order and the pages
    // end at k1000 and k2000.
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(Bucket("tvx-list") + "/many") + " && cd " + Q(Bucket("tvx-list") + "/many") +
                         " && for i in $(seq -w 1 2500); do printf x > k$i.__obj; done"));
    Server().ClearLog();
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, fs->ListFolder(u"/tvx-list/many/", list, capacity, -1, 0, 0));
    EXPECT_EQ(2500, FileListCount(list));
    EXPECT_NE(nullptr, FindFileListItem(u"k2500", list, capacity));
    std::free(list);
    const auto pages = Requests({"\"GET\"", "prefix=many/", "max-keys=1000"});
    // 2500 keys at 1000 a page make 1000, 1000 and 500. Each marker is the last key of the page
    // before, and a subtree listing sends no delimiter.
    ASSERT_EQ(3u, pages.size());
    EXPECT_EQ(std::string::npos, pages[0].find("marker="));
    EXPECT_NE(std::string::npos, pages[1].find("marker=many/k1000"));
    EXPECT_NE(std::string::npos, pages[2].find("marker=many/k2000"));
    EXPECT_EQ(std::string::npos, pages[0].find("delimiter"));

    // Folders only: one level with the delimiter.
    PutRaw("tvx-list", "many/sub/inner", "y");
    Server().ClearLog();
    ASSERT_EQ(0u, fs->ListFolder(u"/tvx-list/many/", list, capacity, 1, 0, 1));
    // Only "sub" is left in the result, yet the server still pages over 2500 files and one prefix,
    // 2501 entries, hence the three requests below.
    EXPECT_EQ(1, FileListCount(list));
    std::free(list);
    EXPECT_EQ(3u, Requests({"\"GET\"", "prefix=many/", "delimiter=/"}).size());

    // A truncated page that repeats its last key ends the listing.
    ASSERT_TRUE(Server().Control("{\"page_size\": 2, \"omit_next_marker\": true, \"ignore_marker\": true}"));
    Server().ClearLog();
    // The first page ends with k0002 and names no next marker, so that key serves as the marker.
    // The server ignores it and sends the same two keys; the last key has not moved, and the
    // listing stops with success after two requests instead of looping.
    ASSERT_EQ(0u, fs->ListFolder(u"/tvx-list/many/", list, capacity, -1, 0, 0));
    std::free(list);
    EXPECT_EQ(2u, Requests({"\"GET\"", "prefix=many/"}).size());

    // Names whose parts are empty, "." or ".." are left out with a line.
    ASSERT_TRUE(Server().Control("{\"reset\": true}"));
    ASSERT_EQ(0, RunTool("rm -rf " + Q(Bucket("tvx-list") + "/many") + " && mkdir -p " + Q(Bucket("tvx-list") + "/many")));
    PutRaw("tvx-list", "many/ok", "z");
    ASSERT_TRUE(Server().Control("{\"inject\": [{\"key\": \"many/a/../../x\"}, {\"key\": \"many/./y\"}, "
                                 "{\"key\": \"many/b//z\"}, {\"key\": \"many/fine\", \"size\": 4}]}"));
    LogSink sink;
    fs->SetEventSink(&sink, 0);
    ASSERT_EQ(0u, fs->ListFolder(u"/tvx-list/many/", list, capacity, -1, 0, 0));
    // Of the five keys, "many/a/../../x", "many/./y" and "many/b//z" are dropped; the call itself
    // still succeeds.
    EXPECT_EQ(2, FileListCount(list));
    EXPECT_NE(nullptr, FindFileListItem(u"ok", list, capacity));
    EXPECT_NE(nullptr, FindFileListItem(u"fine", list, capacity));
    std::free(list);
    EXPECT_TRUE(sink.Has(FILESYS_LOG_REFUSED_NAME, "Refused name \"many/a/../../x\""));
    EXPECT_TRUE(sink.Has(FILESYS_LOG_REFUSED_NAME, "Refused name \"many/./y\""));
    fs->SetEventSink(nullptr, 0);
    EXPECT_EQ(0, fs->Release());
}

} // namespace

namespace {

// The value expected in Content-MD5: Base64 of the 16 raw digest bytes, worked out by openssl and
// not by the code under test. base64 ends its output with a newline, which has to go before a
// comparison.
std::string Md5Base64(const std::string& path)
{
    std::string out;
    RunTool("openssl dgst -md5 -binary " + Q(path) + " | base64", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(GcsSide, UploadsCarryTheirMd5AndTimeAndCopiesKeepOnlyUserMetadata)
{
    CVykPropertyBag bag;
    gcstest::Fill(bag, "tvx-up/u");
    // One "name: value" line of user metadata, sent with the upload and followed below through the
    // rename and the time change.
    bag.SetString("m_pszAWS_Metadata", u"x-goog-meta-owner: alice");
    auto* fs = new CSyncFileSys_GoogleStorage();
    ASSERT_EQ(1, fs->LoadSettings(&bag));
    const std::string src = local.Join("a.bin");
    const std::string bytes = conformance::Pattern(700000);
    ASSERT_TRUE(WriteFileBytes(src, bytes.data(), bytes.size()));
    // A fixed time makes the expected metadata text a constant and cannot be mistaken for the time
    // of the upload.
    ASSERT_EQ(0, RunTool("touch -d '2022-05-06 07:08:09 UTC' " + Q(src)));
    Server().ClearLog();
    ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/tvx-up/u/a.bin", nullptr, nullptr, 1));
    const auto puts = Requests({"\"PUT\"", "\"path\": \"/u/a.bin\"", "\"status\": 200"});
    ASSERT_EQ(1u, puts.size());
    EXPECT_NE(std::string::npos, puts[0].find("\"content-md5\": \"" + Md5Base64(src) + "\""));
    EXPECT_NE(std::string::npos, puts[0].find("\"md5_checked\": true"));
    EXPECT_NE(std::string::npos, puts[0].find("\"x-goog-meta-lastmodified\": \"Fri, 06 May 2022 07:08:09 GMT\""));
    EXPECT_NE(std::string::npos, puts[0].find("\"x-goog-meta-owner\": \"alice\""));
    EXPECT_NE(std::string::npos, puts[0].find("\"content-length\": \"700000\""));
    EXPECT_EQ(Sha256Of(src), Sha256Of(Bucket("tvx-up") + "/u/a.bin.__obj"));
    FILETIME time{};
    BYTE precision = 0;
    ASSERT_EQ(1, fs->QueryFileTime(u"/tvx-up/u/a.bin", &time, &precision));
    EXPECT_EQ(3, precision);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&time, &st);
    EXPECT_EQ(2022, st.wYear);
    EXPECT_EQ(7, st.wHour);
    EXPECT_EQ(9, st.wSecond);

    // An empty file: length 0 and the MD5 of no bytes.
    const std::string empty = local.Join("e.txt");
    ASSERT_TRUE(WriteFileBytes(empty, "", 0));
    Server().ClearLog();
    ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(empty).c_str(), u"/tvx-up/u/e.txt", nullptr, nullptr, 1));
    EXPECT_EQ(1u, Requests({"\"PUT\"", "\"content-md5\": \"1B2M2Y8AsgTpgAmY7PhCfg==\"", "\"status\": 200"}).size());

    // A rename copies the user metadata (and nothing of the service's).
    Server().ClearLog();
    // A rename is a copy made by the service, after which the old object has to be gone.
    ASSERT_EQ(0u, fs->RenameFile(u"/tvx-up/u/a.bin", u"/tvx-up/u/b.bin"));
    const auto copies = Requests({"\"x-goog-copy-source\": \"/tvx-up/u/a.bin\""});
    ASSERT_EQ(1u, copies.size());
    // The copy is sent to the service's own host with the bucket in the path, unlike the upload
    // above, whose path was "/u/a.bin".
    EXPECT_NE(std::string::npos, copies[0].find("\"host\": \"storage.googleapis.com\""));
    EXPECT_NE(std::string::npos, copies[0].find("\"path\": \"/tvx-up/u/b.bin\""));
    // REPLACE makes the service take the metadata of this request and drop the source's, so owner
    // and time must be sent again or the new object would lose them.
    EXPECT_NE(std::string::npos, copies[0].find("\"x-goog-metadata-directive\": \"REPLACE\""));
    EXPECT_NE(std::string::npos, copies[0].find("\"x-goog-meta-bucket\": \"tvx-up\""));
    // Headers of the service itself lack the x-goog-meta- prefix and describe the old object, so
    // they are not carried over.
    EXPECT_EQ(std::string::npos, copies[0].find("x-goog-hash"));
    EXPECT_EQ(std::string::npos, copies[0].find("x-goog-generation"));
    EXPECT_FALSE(gcstest::IsFile(Bucket("tvx-up") + "/u/a.bin.__obj"));
    const std::string b = Bucket("tvx-up") + "/u/b.bin";
    EXPECT_EQ("alice", gcstest::StoredMetadata(b, "x-goog-meta-owner"));
    EXPECT_EQ("Fri, 06 May 2022 07:08:09 GMT", gcstest::StoredMetadata(b, "x-goog-meta-lastmodified"));
    EXPECT_EQ(Sha256Of(src), Sha256Of(b + ".__obj"));

    // A time change rewrites the time and keeps the rest.
    const FILETIME newYear{0x69050000u, 0x01D5C036u};   // 2020-01-01 00:00:00 UTC
    ASSERT_EQ(1, fs->ChangeFileTime(u"/tvx-up/u/b.bin", &newYear));
    EXPECT_EQ("Wed, 01 Jan 2020 00:00:00 GMT", gcstest::StoredMetadata(b, "x-goog-meta-lastmodified"));
    EXPECT_EQ("alice", gcstest::StoredMetadata(b, "x-goog-meta-owner"));
    EXPECT_EQ(0, fs->Release());
}

TEST_F(GcsSide, ARangedParallelDownloadMatchesAndACancelResumes)
{
    CSyncFileSys_GoogleStorage* fs = gcstest::Open("tvx-up/down");
    ASSERT_NE(nullptr, fs);
    const std::string src = local.Join("d.bin");
    // Random bytes, 16 << 20 = 16777216 of them, so a slice written at a wrong offset changes the
    // hash.
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(16 << 20) + " /dev/urandom > " + Q(src)));
    ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/tvx-up/down/d.bin", nullptr, nullptr, 1));
    FILETIME remote{};
    ASSERT_EQ(1, fs->QueryFileTime(u"/tvx-up/down/d.bin", &remote, nullptr));

    // Two workers share one local file of three slices.
    const std::string back = local.Join("back.bin");
    // The first callback opens a new side at each call, so the workers need not share one. The
    // last one empties the log, so the ranged GETs counted below are one for each of the three
    // slices.
    FetchByTwoWorkers([] { return gcstest::Open("tvx-up/down"); }, back, 16u << 20, 3, remote,
                      [] { Server().ClearLog(); });
    EXPECT_EQ(Sha256Of(src), Sha256Of(back));
    EXPECT_EQ(3u, Requests({"\"GET\"", "\"range\": \"bytes="}).size());

    // A cancel: 1223, resume answer 1, the local file dated two minutes
    // before the record; the resumed download asks for the rest only.
    CErrorMessage table;
    fs->SetErrorTable(&table);
    // Cancels after 1 << 20 bytes, one sixteenth of the file, which leaves both a part to keep and
    // a rest to ask for.
    LogSink sink(fs, 1u << 20);
    fs->SetEventSink(&sink, 1);
    tagTRANSFER_INFO info = conformance::Record(16u << 20);
    info.modified = remote;
    const std::string cut = local.Join("cut.bin");
    int resume = 0;
    EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->FetchFile(u"/tvx-up/down/d.bin", WideFromUtf8(cut).c_str(), &info, &resume, 0));
    EXPECT_EQ(1, resume);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(WideFromUtf8(cut).c_str(), GetFileExInfoStandard, &data));
    // FILETIME counts steps of 100 ns: 120 s times 10,000,000 is 1,200,000,000. With the older
    // date the partial file does not pass for the finished one.
    const ULONGLONG expected = ((ULONGLONG(remote.dwHighDateTime) << 32) | remote.dwLowDateTime) - 1200000000ull;
    EXPECT_EQ(expected, (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    fs->SetEventSink(nullptr, 0);
    Server().ClearLog();
    // The same record and the resume answer of 1 go back in; the finished transfer sets the answer
    // to 0.
    EXPECT_EQ(0u, fs->FetchFile(u"/tvx-up/down/d.bin", WideFromUtf8(cut).c_str(), &info, &resume, 1));
    FreeTransferInfo(&info);
    EXPECT_EQ(0, resume);
    EXPECT_EQ(Sha256Of(src), Sha256Of(cut));
    const auto rest = Requests({"\"GET\"", "\"range\": \"bytes="});
    ASSERT_EQ(1u, rest.size());
    // A range from 0 would mean that the bytes already kept were fetched again.
    EXPECT_EQ(std::string::npos, rest[0].find("\"range\": \"bytes=0-"));

    // A cancelled upload stores nothing; the resumed one sends it all again.
    sink.aborted = false;
    sink.abortAt = 1u << 20;
    fs->SetEventSink(&sink, 1);
    resume = 0;
    EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->StoreFile(WideFromUtf8(src).c_str(), u"/tvx-up/down/c.bin", nullptr, &resume, 0));
    EXPECT_EQ(1, resume);
    fs->SetEventSink(nullptr, 0);
    EXPECT_FALSE(gcstest::IsFile(Bucket("tvx-up") + "/down/c.bin.__obj"));
    Server().ClearLog();
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/tvx-up/down/c.bin", nullptr, &resume, 1));
    EXPECT_EQ(0, resume);
    EXPECT_EQ(1u, Requests({"\"PUT\"", "\"content-length\": \"16777216\"", "\"status\": 200"}).size());
    EXPECT_EQ(Sha256Of(src), Sha256Of(Bucket("tvx-up") + "/down/c.bin.__obj"));
    EXPECT_EQ(0, fs->Release());
}

// Time-outs are counted across operations: the first three are retried within a call, the seventh
// in a row makes the side unreachable, and one answer clears the count.
TEST_F(GcsSide, SevenStallsInARowHoldRequestsBackUntilTheServiceAnswersAgain)
{
    CSyncFileSys_GoogleStorage* fs = gcstest::Open("tvx-ops/stall");
    ASSERT_NE(nullptr, fs);
    ASSERT_EQ(0u, fs->WriteFileData(u"/tvx-ops/stall/s.txt", "s", 1, 1));
    // 400 ms is well below the 3000 ms of a stall, so each stalled request times out.
    for (DWORD& t : fs->Http().timeoutsMs) t = 400;
    fs->retryPauseMs = 10;
    // Leaves time for the checks made while requests are held back, and is shorter than the 1600
    // ms slept before the last read.
    fs->unreachablePauseMs = 1500;
    ASSERT_TRUE(Server().Control("{\"stall\": 7, \"stall_ms\": 3000}"));
    Server().ClearLog();
    auto stalled = [] { return Requests({"\"stalled\": true"}).size(); };
    CBuf buffer;
    // The first three time-outs are retried, the fourth is not.
    EXPECT_NE(0u, fs->ReadFileData(u"/tvx-ops/stall/s.txt", &buffer, 100, 1));
    // One request and three retries make 4.
    EXPECT_EQ(4u, stalled());
    EXPECT_TRUE(fs->IsReachable());
    // The count is past three already, so this read and the next send one request each: 5, then 6.
    EXPECT_NE(0u, fs->ReadFileData(u"/tvx-ops/stall/s.txt", &buffer, 100, 1));
    EXPECT_NE(0u, fs->ReadFileData(u"/tvx-ops/stall/s.txt", &buffer, 100, 1));
    EXPECT_EQ(6u, stalled());
    EXPECT_TRUE(fs->IsReachable());
    EXPECT_NE(0u, fs->ReadFileData(u"/tvx-ops/stall/s.txt", &buffer, 100, 1));
    EXPECT_EQ(7u, stalled());
    EXPECT_EQ(7, fs->TimeoutsInARow());

    // Held back: the next operations fail at once and send nothing (the
    // stand-in's log shows it, whatever the machine's load).
    EXPECT_FALSE(fs->IsReachable());
    const size_t logged = Server().LogLines().size();
    // The hold has to cover each kind of call, so a read, a listing and a query are tried; the
    // query reports failure as 0.
    EXPECT_EQ(DWORD(E_FAIL), fs->ReadFileData(u"/tvx-ops/stall/s.txt", &buffer, 100, 1));
    BYTE* list = nullptr;
    int32_t capacity = 0;
    EXPECT_NE(0u, fs->ListFolder(u"/tvx-ops/stall/", list, capacity, -1, 0, 0));
    std::free(list);
    EXPECT_EQ(0, fs->QueryFileInfo(u"/tvx-ops/stall/s.txt", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(logged, Server().LogLines().size());

    // After the pause a request goes out again; the service answers and the
    // same side works on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(0u, fs->ReadFileData(u"/tvx-ops/stall/s.txt", &buffer, 100, 1));
    EXPECT_EQ("s", std::string(reinterpret_cast<char*>(buffer.Data()), buffer.Size()));
    EXPECT_TRUE(fs->IsReachable());
    // One success sets the count back to 0, so earlier time-outs no longer add to later ones.
    EXPECT_EQ(0, fs->TimeoutsInARow());
    EXPECT_EQ(0, fs->Release());
}

} // namespace

namespace {

// Feeds answers straight to the parser, on a side without settings, so no server takes part.
TEST(GcsBucketList, TimesInEitherFormAndAUtf7Declaration)
{
    auto* fs = new CSyncFileSys_GoogleStorage();
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, fs->ParseBucketList(
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListAllMyBucketsResult><Buckets>"
                      "<Bucket><Name>iso</Name><CreationDate>2024-01-02T03:04:05.000Z</CreationDate></Bucket>"
                      "<Bucket><Name>http</Name><CreationDate>Tue, 02 Jan 2024 03:04:05 GMT</CreationDate></Bucket>"
                      "<Bucket><Name>odd</Name><CreationDate>soon</CreationDate></Bucket>"
                      "<Bucket><Name></Name></Bucket></Buckets></ListAllMyBucketsResult>",
                      list, capacity));
    // Three of the four buckets: the one with an empty name is left out, while "odd" stays
    // although its date cannot be read.
    EXPECT_EQ(3, FileListCount(list));
    const FILE_LIST_ITEM* iso = FindFileListItem(u"iso", list, capacity);
    const FILE_LIST_ITEM* http = FindFileListItem(u"http", list, capacity);
    const FILE_LIST_ITEM* odd = FindFileListItem(u"odd", list, capacity);
    ASSERT_TRUE(iso && http && odd);
    EXPECT_TRUE(iso->folder);
    EXPECT_NE(0u, iso->timeHigh);
    EXPECT_EQ(iso->timeHigh, http->timeHigh);
    EXPECT_EQ(iso->timeLow, http->timeLow);
    // An unreadable date leaves the time at zero.
    EXPECT_EQ(0u, odd->timeHigh);
    std::free(list);
    list = nullptr;
    // In UTF-7 "+AOk-" is Base64 of 16-bit units: A, O and k are 0, 14 and 36, whose first 16 bits
    // are 0x00E9, an e with an acute accent. The declared encoding has to be honoured, or the name
    // would stay as the plain text.
    ASSERT_EQ(0u, fs->ParseBucketList("<?xml version=\"1.0\" encoding=\"utf-7\"?><ListAllMyBucketsResult><Buckets>"
                                      "<Bucket><Name>caf+AOk-</Name></Bucket></Buckets></ListAllMyBucketsResult>",
                                      list, capacity));
    EXPECT_NE(nullptr, FindFileListItem(u"caf\u00e9", list, capacity));
    std::free(list);
    // No bucket list at all: "No Buckets." and 3.
    list = nullptr;
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND),
              fs->ParseBucketList("<ListAllMyBucketsResult><Owner/></ListAllMyBucketsResult>", list, capacity));
    // On this failure no list is handed out, so there is nothing to free.
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0, fs->Release());
}

} // namespace
