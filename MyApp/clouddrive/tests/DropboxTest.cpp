// The Dropbox side's own rules against the stand-in: the retry rule and
// its pauses, a proxy that keeps asking for credentials, tokens, paged
// listings and their refusals, names in the argument header, sliced and
// resumed downloads, single uploads and upload sessions, renames. The
// stand-in's request log is the witness.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "CloudTestSink.h"
#include "DropboxHarness.h"
#include "DriveTestBase.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/Buffers.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

using conformance::Quote;

using cloudtest::ParseLine;
using cloudtest::Sink;

// Requests below hides the base's version: it takes a whole path, not a prefix. So a count for
// /2/files/list_folder leaves out /2/files/list_folder/continue, and one for /2/files/upload
// leaves out the upload_session calls.
class DropboxTest : public DriveTestBase<DropboxHarness> {
protected:
    // The probe has no settings loaded and shares just table_ with the sides under test. A code
    // returned by one of them can therefore be turned into its text here, even after that side was
    // aborted.
    std::string Text(DWORD code)
    {
        WCHAR buffer[512] = {};
        CSyncFileSys_DropBox probe;
        probe.SetErrorTable(table_);
        probe.FormatErrorMessage(code, buffer, 512);
        return Utf8FromWide(buffer);
    }
    // The logged requests of one endpoint.
    std::vector<Json::Value> Requests(const std::string& path)
    {
        std::vector<Json::Value> out;
        for (const std::string& line : Server()->LogLines()) {
            Json::Value v = ParseLine(line);
            if (v["path"].asString() == path) out.push_back(v);
        }
        return out;
    }
    // Writes straight into the backing folder, so making a file adds nothing to the request log.
    // An assertion that fails in MakeFileIn ends that helper but not the calling test.
    void MakeFile(const std::string& rel, size_t size, const char* time = "2022-05-06 07:08:09")
    {
        MakeFileIn(Server()->Root(), rel, size, time);
    }
};

// --- the retry rule ---

TEST_F(DropboxTest, ServerErrorsAndTooManyRequestsAreSentAgainWithGrowingPauses)
{
    // Four endpoints at once, so the pauses run side by side.
    ASSERT_TRUE(Server()->Control(R"({"fail": {"/2/files/get_metadata": [503, 503, 503],
        "/2/files/list_folder": [429, 429, 429], "/2/files/create_folder_v2": [503, 503, 503],
        "/2/files/delete_v2": [429, 429, 429]}})"));
    // Both files must exist: once the injected failures are used up, the query has to find m.txt,
    // and the removal's question has to find gone.txt.
    MakeFile("m.txt", 10);
    MakeFile("gone.txt", 10);
    // One call on a side of its own. The worker thread writes ok, and the test reads it after the
    // joins. The calls return different things, so each lambda reduces its result to a bool:
    // QueryFileInfo gives 1 for success, the others give 0.
    struct Run {
        CSyncFileSys_DropBox* fs;
        std::function<bool(CSyncFileSys_DropBox*)> call;
        bool ok = false;
    };
    // The vector is filled completely before the first thread starts. The threads keep references
    // to its elements, which a later push_back could move.
    std::vector<Run> runs;
    runs.push_back({Open(), [](CSyncFileSys_DropBox* fs) { return fs->QueryFileInfo(u"/m.txt", nullptr, nullptr, nullptr, nullptr) == 1; }});
    runs.push_back({Open(), [](CSyncFileSys_DropBox* fs) {
                        BYTE* list = nullptr;
                        int32_t capacity = 0;
                        const DWORD r = fs->ListFolder(u"/", list, capacity, 1, 0, 0);
                        std::free(list);
                        return r == 0;
                    }});
    runs.push_back({Open(), [](CSyncFileSys_DropBox* fs) { return fs->MakeFolder(u"/raid") == 0; }});
    runs.push_back({Open(), [](CSyncFileSys_DropBox* fs) { return fs->RemoveFile(u"/gone.txt", 0, 0) == 0; }});
    runs[2].fs->raidMember = 1;
    runs[3].fs->raidMember = 1;
    std::vector<std::thread> threads;
    for (Run& r : runs) {
        // The removal asks first whether the path is a file: it starts
        // once the query has had its three failures.
        if (&r == &runs[3]) threads[0].join();
        threads.emplace_back([&r] { r.ok = r.call(r.fs); });
    }
    // threads[0] was already joined inside the loop above, and joining a thread twice throws,
    // hence the joinable test.
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    EXPECT_TRUE(runs[0].ok);
    EXPECT_TRUE(runs[1].ok);
    EXPECT_FALSE(runs[2].ok);   // one resend only: the second 503 is final
    EXPECT_FALSE(runs[3].ok);

    // Gives the number of requests to a path and the seconds between the first and the last. For
    // get_metadata five are logged: three 503s, the query's success and the removal's question.
    // The removal starts after the query has ended, so its question is the last entry and is
    // dropped, which leaves 4.
    auto pauses = [&](const std::string& path) {
        std::vector<Json::Value> r = Requests(path);
        if (path == "/2/files/get_metadata" && !r.empty()) r.pop_back();   // the removal's own question
        return std::make_pair(r.size(), r.empty() ? 0.0 : r.back()["time"].asDouble() - r.front()["time"].asDouble());
    };
    for (const char* path : {"/2/files/get_metadata", "/2/files/list_folder"}) {
        SCOPED_TRACE(path);
        const auto [count, seconds] = pauses(path);
        EXPECT_EQ(4u, count);
        // The shortest pauses add up to 1 + 2 + 4 = 7 s and the longest to 2 + 3 + 5 = 10 s; the
        // upper bound adds half a second for the requests themselves.
        EXPECT_GE(seconds, 7.0);   // 1-2, 2-3 and 4-5 s
        EXPECT_LE(seconds, 10.5);
    }
    for (const char* path : {"/2/files/create_folder_v2", "/2/files/delete_v2"}) {
        SCOPED_TRACE(path);
        const auto [count, seconds] = pauses(path);
        EXPECT_EQ(2u, count);
        // With a single resend there is one pause, the first of the row, of 1 to 2 s. The upper
        // bound again leaves half a second of slack.
        EXPECT_GE(seconds, 1.0);
        EXPECT_LE(seconds, 2.5);
    }
    EXPECT_TRUE(sink_.Has("4 503 ")) << sink_.All();
}

TEST_F(DropboxTest, AProxyThatKeepsAskingForCredentialsEndsWithItsStatusLine)
{
    // A proxy stand-in: every request, CONNECT included, answered with 407.
    static const char* kProxy = R"PY(
import socket, sys, threading
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
count = 0
def serve(c):
    global count
    data = b''
    while True:
        while b'\r\n\r\n' not in data:
            d = c.recv(4096)
            if not d:
                return
            data += d
        head, data = data.split(b'\r\n\r\n', 1)
        count += 1
        print('request', count, flush=True)
        c.sendall(b'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="t"\r\nContent-Length: 0\r\n\r\n')
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";
    // The script binds port 0, so the system picks a free port. It prints that port after listen,
    // so once the first line is read the proxy accepts connections. After that it prints one line
    // per request.
    ChildProcess proxy({"/usr/bin/python3", "-c", kProxy});
    std::string line;
    ASSERT_TRUE(proxy.ReadLine(line, 10000));
    CVykPropertyBag bag;
    DropboxHarness::Fill(bag);
    bag.SetInt("bUseHttpProxy", 1);
    // Made by hand because Open loads the settings before it returns the side, while here the
    // proxy has to be set before LoadSettings. The side goes into open_ at once, so TearDown
    // releases it even when an assertion ends the test early.
    auto* fs = new CSyncFileSys_DropBox();
    open_.push_back(fs);
    fs->SetErrorTable(table_);
    fs->SetEventSink(&sink_, 1);
    CHttpProxyInfo p;
    p.iProxyUse = 2;
    const std::u16string setting = WideFromUtf8("127.0.0.1:" + line);
    // The copy below leaves out the terminator; the extra zeroed element from calloc supplies it.
    p.pszSetting = static_cast<WCHAR*>(calloc(setting.size() + 1, sizeof(WCHAR)));
    std::copy(setting.begin(), setting.end(), p.pszSetting);
    std::u16string user = u"alice", pass = u"wrong";
    std::copy(user.begin(), user.end(), p.szUser);
    std::copy(pass.begin(), pass.end(), p.szPassword);
    fs->SetProxyInfo(p);
    ASSERT_EQ(1, fs->LoadSettings(&bag));
    // QueryFileInfo returns 0 on failure and leaves the reason in GetLastErrorCode, whose text
    // must be the proxy's status line.
    EXPECT_EQ(0, fs->QueryFileInfo(u"/x.txt", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("407 Proxy Authentication Required", Text(fs->GetLastErrorCode())) << sink_.All();
    // Counts the lines the proxy has printed, until a read brings no more. Two or more show that
    // the first 407 was followed by another attempt; that the query returned at all shows the
    // attempts are bounded.
    int requests = 0;
    while (proxy.ReadLine(line, 300)) ++requests;
    EXPECT_GE(requests, 2);
    EXPECT_TRUE(Requests("/2/files/get_metadata").empty());   // nothing got through
}

// --- tokens ---

TEST_F(DropboxTest, AStoredRefreshTokenAloneIsExchangedFirstAndNeverLogged)
{
    MakeFile("t.txt", 5);
    CVykPropertyBag bag;
    DropboxHarness::Fill(bag);
    // Fill puts both tokens in the bag. Without the access token the side has to go to the token
    // endpoint before it can send its query.
    bag.Remove("OAuth2_AccessToken");
    CSyncFileSys_DropBox* fs = Open(&bag);
    ASSERT_NE(nullptr, fs);
    // Raises the trace level before the first request, so the checks further down that the sink
    // holds neither token look at a traced run.
    fs->traceLevel = 2;
    EXPECT_EQ(1, fs->QueryFileInfo(u"/t.txt", nullptr, nullptr, nullptr, nullptr)) << sink_.All();
    const std::vector<Json::Value> token = Requests("/oauth2/token");
    ASSERT_EQ(1u, token.size());
    EXPECT_EQ("refresh_token", token[0]["grant_type"].asString());
    ASSERT_EQ(1u, Requests("/2/files/get_metadata").size());
    EXPECT_EQ("Bearer ***", Requests("/2/files/get_metadata")[0]["authorization"].asString());
    // A second object of the side shares the record: no second exchange.
    CSyncFileSys_DropBox* second = Open(&bag);
    second->CopyStateFrom(fs);
    EXPECT_EQ(1, second->QueryFileInfo(u"/t.txt", nullptr, nullptr, nullptr, nullptr));
    // The count covers both sides: 1 means the second side, opened from the same bag without an
    // access token, got along without an exchange of its own.
    EXPECT_EQ(1u, Requests("/oauth2/token").size());
    EXPECT_FALSE(sink_.Has(DropboxStandIn::kToken));
    EXPECT_FALSE(sink_.Has(DropboxStandIn::kRefresh));

    // Refused by the endpoint: the stored token goes as bearer (and fails).
    CVykPropertyBag refused;
    DropboxHarness::Fill(refused);
    refused.Remove("OAuth2_AccessToken");
    refused.SetString("OAuth2_RefreshToken", u"not-a-known-token");
    CSyncFileSys_DropBox* third = Open(&refused);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(0, third->QueryFileInfo(u"/t.txt", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("401 Unauthorized", Text(third->GetLastErrorCode()));

    // A token endpoint that is not https is never offered the token.
    Server()->ClearLog();
    // The exchanges made above are in the log until it is cleared, and would fail the check for an
    // empty one below.
    CVykPropertyBag plain;
    DropboxHarness::Fill(plain);
    plain.Remove("OAuth2_AccessToken");
    plain.SetString("strTokenUrl", WideFromUtf8("http://" + Server()->Host() + "/oauth2/token").c_str());
    ASSERT_NE(nullptr, Open(&plain));
    EXPECT_TRUE(Requests("/oauth2/token").empty());
}

// --- listings and names ---

TEST_F(DropboxTest, ARecursiveListingOfTheRootOverThreePagesGivesRootRelativeNames)
{
    // The tree has five entries: a.txt, d, d/b.txt, d/e and d/e/c.txt. With two to a page they
    // arrive as 2 + 2 + 1, which is one list_folder and two continue requests.
    MakeFile("a.txt", 1);
    MakeFile("d/b.txt", 2);
    MakeFile("d/e/c.txt", 3);
    ASSERT_TRUE(Server()->Control(R"({"page_size": 2})"));
    CSyncFileSys_DropBox* fs = Open();
    BYTE* list = nullptr;
    int32_t capacity = 0;
    // A depth of -1 asks for the whole tree, where the other listings here pass 1 for a single
    // level. It has to reach the service as the recursive flag checked at the end.
    ASSERT_EQ(0u, fs->ListFolder(u"/", list, capacity, -1, 0, 0));
    std::vector<std::string> names;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) names.push_back(Utf8FromWide(item->Name()) + (item->folder ? "/" : ""));
    // The caller frees the list with free. The walk's items lie inside it, so the names were
    // copied out first.
    std::free(list);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a.txt", "d/", "d/b.txt", "d/e/", "d/e/c.txt"}), names);
    EXPECT_EQ(1u, Requests("/2/files/list_folder").size());
    EXPECT_EQ(2u, Requests("/2/files/list_folder/continue").size());
    const Json::Value first = Requests("/2/files/list_folder")[0]["body_json"];
    EXPECT_EQ("", first["path"].asString());
    EXPECT_TRUE(first["recursive"].asBool());
}

TEST_F(DropboxTest, RefusedListingsFailInsteadOfLookingEmpty)
{
    MakeFile("f.txt", 1);
    MakeFile("d/1.txt", 1);
    MakeFile("d/2.txt", 1);
    MakeFile("d/3.txt", 1);
    CSyncFileSys_DropBox* fs = Open();
    // The same list pointer goes through all the calls below. A failed listing has to leave it
    // null, so there is nothing to free until the last call succeeds.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), fs->ListFolder(u"/missing/", list, capacity, 1, 0, 0));
    EXPECT_EQ(nullptr, list);
    // A file is no folder: 409 path/not_folder is a failure, not "missing".
    const DWORD notFolder = fs->ListFolder(u"/f.txt/", list, capacity, 1, 0, 0);
    EXPECT_NE(0u, notFolder);
    EXPECT_NE(DWORD(ERROR_PATH_NOT_FOUND), notFolder);
    EXPECT_EQ("409 Conflict", Text(notFolder));
    // A later page that is no JSON fails the listing: no partial result.
    ASSERT_TRUE(Server()->Control(R"({"page_size": 1, "garbage": ["/2/files/list_folder/continue"]})"));
    // At one entry per page the first answer is good and holds one of the three files; the damage
    // comes with the second. The entry already read must not be handed out.
    EXPECT_NE(0u, fs->ListFolder(u"/d/", list, capacity, 1, 0, 0));
    EXPECT_EQ(nullptr, list);
    // A page nested deeper than the JSON reader goes is a damaged answer.
    ASSERT_TRUE(Server()->Control(R"({"page_size": 1, "deep": ["/2/files/list_folder"]})"));
    const DWORD deep = fs->ListFolder(u"/d/", list, capacity, 1, 0, 0);
    EXPECT_NE(0u, deep);
    EXPECT_EQ("Failed to parse the response data.", Text(deep));
    EXPECT_EQ(nullptr, list);
    // Names that cannot be local names are left out.
    ASSERT_TRUE(Server()->Control(R"({"page_size": 100, "inject": [
        {".tag": "file", "name": "..", "path_display": "/d/..", "size": 1, "client_modified": "2022-01-01T00:00:00Z"},
        {".tag": "file", "name": ".", "path_display": "/d/.", "size": 1, "client_modified": "2022-01-01T00:00:00Z"},
        {".tag": "file", "name": "x", "path_display": "/d/x\u0000y", "size": 1, "client_modified": "2022-01-01T00:00:00Z"},
        {".tag": "file", "name": "z", "path_display": "/d/sub/z", "size": 1, "client_modified": "2022-01-01T00:00:00Z"}]})"));
    // The four injected entries show that the name is taken from path_display below the listed
    // folder, not from the name field: the entry named z is refused as sub/z, and the one named x
    // as x, NUL, y.
    ASSERT_EQ(0u, fs->ListFolder(u"/d/", list, capacity, 1, 0, 0));
    // The three real files 1.txt, 2.txt and 3.txt remain. Bad names are left out one by one and do
    // not fail the listing.
    EXPECT_EQ(3, FileListCount(list));
    std::free(list);
    for (const char* said : {"Refused name \"..\" in /d: the name would lead out of its folder.",
                             "Refused name \"x\\x00y\" in /d: the name holds a NUL character.",
                             "Refused name \"sub/z\" in /d: the name holds a path separator."})
        EXPECT_TRUE(sink_.Has(said)) << said << "\n" << sink_.All();
}

TEST_F(DropboxTest, NamesGoInTheArgumentHeaderAsJsonAndComeBackUnchanged)
{
    CSyncFileSys_DropBox* fs = Open();
    // Non-ASCII, a quote and a backslash (shown mapped, as local names show them).
    const std::u16string name = u"caf\u00e9 \u6f22 \U0001F600 q\uF022b\uF05C.txt";
    // U+F022 and U+F05C lie 0xF000 above the quote (0x22) and the backslash (0x5C). The service
    // must get the plain characters, while the local name keeps the mapped ones.
    ASSERT_EQ(0u, fs->WriteFileData((u"/" + name).c_str(), "abc", 3, 1));
    const std::vector<Json::Value> up = Requests("/2/files/upload");
    ASSERT_EQ(1u, up.size());
    const std::string raw = up[0]["arg"].asString();
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // the test for being below 128.
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 128; })) << raw;
    EXPECT_NE(std::string::npos, raw.find("\\u00e9")) << raw;   // four lower-case digits
    // Python's json.loads reads the very name back.
    const std::string expected = "/caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80 q\"b\\.txt";
    std::string decoded;
    const std::string script = Server()->LogFile() + ".py";
    {
        std::ofstream py(script);
        // Each log line is JSON, and its arg field is the header's text, which is JSON again,
        // hence the two json.loads. The path is written without a line end, so the output can be
        // compared with the expected name as it is.
        py << "import json,sys\nfor l in open(sys.argv[1]):\n r=json.loads(l)\n if r['path']=='/2/files/upload':\n"
              "  sys.stdout.write(json.loads(r['arg'])['path'])\n";
    }
    RunTool("python3 " + Quote(script) + " " + Quote(Server()->LogFile()), &decoded);
    EXPECT_EQ(expected, decoded);
    // Backing adds a slash of its own, so the leading one is cut off.
    EXPECT_TRUE(conformance::Exists(Backing(expected.substr(1))));
    // Listed back under the same local name.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    ASSERT_EQ(0u, fs->ListFolder(u"/", list, capacity, 1, 0, 0));
    CFileListWalk walk(list, capacity);
    // SetUp emptied the backing folder, so the first item is the uploaded file. It points into
    // list and must be compared before the list is freed.
    const FILE_LIST_ITEM* item = walk.Next();
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(name, std::u16string(item->Name()));
    std::free(list);
    // A line break is refused before any request.
    Server()->ClearLog();
    EXPECT_EQ(DWORD(ERROR_INVALID_NAME), fs->WriteFileData(u"/bad\nname", "x", 1, 1));
    EXPECT_EQ(DWORD(ERROR_INVALID_NAME), fs->MakeFolder(u"/bad\rname"));
    EXPECT_TRUE(Server()->LogLines().empty());
}

TEST_F(DropboxTest, ACaseOnlyRenameKeepsTheFile)
{
    MakeFile("r/a.txt", 7);
    CSyncFileSys_DropBox* fs = Open();
    EXPECT_EQ(0u, fs->RenameFile(u"/r/a.txt", u"/r/A.txt"));
    EXPECT_TRUE(conformance::Exists(Backing("r/A.txt")));
    // Dropbox takes names that differ only in case as the same file. Clearing the target before
    // the move would therefore delete the source.
    EXPECT_TRUE(Requests("/2/files/delete_v2").empty());
    EXPECT_EQ(1, fs->QueryFileInfo(u"/r/A.txt", nullptr, nullptr, nullptr, nullptr));
}

// --- downloads ---

TEST_F(DropboxTest, ThreeWorkersFetchDisjointRangesOfOneFile)
{
    // 120 MiB, or 125829120 bytes; Record below asks for three slices.
    constexpr size_t kSize = 120u << 20;
    MakeFile("big.bin", kSize);
    CSharedReadWriteFileMngr manager;
    const std::string target = local_.Join("big.bin");
    tagTRANSFER_INFO info = Record(Backing("big.bin"), 3);
    std::vector<CSyncFileSys_DropBox*> sides;
    for (int i = 0; i < 3; ++i) {
        // All three sides get the same manager, through which they share the one target file.
        sides.push_back(Open());
        sides.back()->SetSharedFileMngr(&manager);
    }
    FetchTogether(sides, u"/big.bin", target, info, Backing("big.bin"));
    // The ranges asked for do not overlap and cover the file.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Json::Value& r : Requests("/2/files/download")) AddRange(r, ranges);
    // A single request for the whole file would also pass the cover check, so this line is what
    // proves the work was split. How many ranges each worker fetched is left open.
    ASSERT_GE(ranges.size(), 2u);
    // Sorted by start, each range must begin one byte after the one before it ends, and the last
    // must end at the file's last byte. For 20 bytes, 0-9 and 10-19 pass; 0-9 and 11-19 leave a
    // gap and fail.
    ExpectCover(ranges, kSize);
    FreeTransferInfo(&info);
}

TEST_F(DropboxTest, AnAbortedDownloadIsDatedBackAndTheResumeFetchesOnlyTheRest)
{
    constexpr size_t kSize = 120u << 20;
    MakeFile("big.bin", kSize);
    CSharedReadWriteFileMngr manager;
    const std::string target = local_.Join("big.bin");
    tagTRANSFER_INFO info = Record(Backing("big.bin"));
    CSyncFileSys_DropBox* fs = Open();
    fs->SetSharedFileMngr(&manager);
    sink_.abortFs = fs;
    // The sink aborts the side once its progress reaches 20 MiB, well inside the 120 MiB file.
    sink_.abortAt = 20u << 20;
    int resume = 0;
    EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->FetchFile(u"/big.bin", WideFromUtf8(target).c_str(), &info, &resume, 0));
    // resume goes both ways: it went in as 0 and comes back as 1 to say that the partial file can
    // be continued.
    EXPECT_EQ(1, resume);
    EXPECT_TRUE(sink_.Has("4 Aborted download.")) << sink_.All();
    std::string times;
    // stat prints the modification times in whole seconds, in the order of its arguments: source
    // first, then the partial file.
    RunTool("stat -c %Y " + Quote(Backing("big.bin")) + " " + Quote(target), &times);
    long long source = 0, partial = 0;
    ASSERT_EQ(2, std::sscanf(times.c_str(), "%lld %lld", &source, &partial)) << times;
    // The partial file is dated two minutes before its source, so its time does not match that of
    // a finished copy.
    EXPECT_EQ(source - 120, partial);

    // A new object of the side (the aborted one stays closed) resumes.
    Server()->ClearLog();
    CSyncFileSys_DropBox* again = Open();
    again->SetSharedFileMngr(&manager);
    resume = 1;
    EXPECT_EQ(0u, again->FetchFile(u"/big.bin", WideFromUtf8(target).c_str(), &info, &resume, 1)) << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(Backing("big.bin"), target));
    const std::vector<Json::Value> fetched = Requests("/2/files/download");
    ASSERT_EQ(1u, fetched.size());
    unsigned long long from = 0, to = 0;
    ASSERT_EQ(2, std::sscanf(fetched[0]["range"].asCString(), "bytes=%llu-%llu", &from, &to));
    // Checked as a lower bound because more data may have arrived between reaching the mark and
    // the abort taking effect. Starting below 20 MiB would fetch bytes again that the first
    // attempt had already counted.
    EXPECT_GE(from, 20u << 20);
    // Both ends of a range are inclusive, so the last byte of 125829120 is number 125829119.
    EXPECT_EQ(kSize - 1, to);
    FreeTransferInfo(&info);
}

TEST_F(DropboxTest, AWholeFileAnswerToARangedRequestWritesNothing)
{
    constexpr size_t kSize = 60u << 20;
    MakeFile("big.bin", kSize);
    CSharedReadWriteFileMngr manager;
    const std::string target = local_.Join("big.bin");
    tagTRANSFER_INFO info = Record(Backing("big.bin"));
    CSyncFileSys_DropBox* fs = Open();
    fs->SetSharedFileMngr(&manager);
    sink_.abortFs = fs;
    sink_.abortAt = 10u << 20;
    int resume = 0;
    // An assertion, not an expectation: everything below depends on a partial file being there.
    ASSERT_EQ(DWORD(ERROR_CANCELLED), fs->FetchFile(u"/big.bin", WideFromUtf8(target).c_str(), &info, &resume, 0));
    ASSERT_TRUE(Server()->Control(R"({"ignore_range": true})"));
    // The copy is taken between the aborted fetch and the next one. A whole-file body starts at
    // byte 0, so writing it at the resume position would spoil the partial file; comparing all the
    // bytes would show that.
    const std::vector<unsigned char> before = ReadFileBytes(target);
    CSyncFileSys_DropBox* again = Open();
    again->SetSharedFileMngr(&manager);
    resume = 1;
    const DWORD r = again->FetchFile(u"/big.bin", WideFromUtf8(target).c_str(), &info, &resume, 1);
    EXPECT_NE(0u, r);
    EXPECT_EQ(before, ReadFileBytes(target));   // the whole-file body went nowhere
    // Once ranges are served again the same partial file completes.
    ASSERT_TRUE(Server()->Control(R"({"ignore_range": false})"));
    CSyncFileSys_DropBox* third = Open();
    third->SetSharedFileMngr(&manager);
    resume = 1;
    EXPECT_EQ(0u, third->FetchFile(u"/big.bin", WideFromUtf8(target).c_str(), &info, &resume, 1));
    EXPECT_TRUE(conformance::SameBytes(Backing("big.bin"), target));
    FreeTransferInfo(&info);
}

TEST_F(DropboxTest, AFileHeadIsReadUpToItsMaximumAndAnAbortStopsTheRead)
{
    MakeFile("short.bin", 100);
    MakeFile("long.bin", 1u << 20);
    MakeFile("large.bin", 64u << 20);
    CSyncFileSys_DropBox* fs = Open();
    ASSERT_NE(nullptr, fs);
    struct Case {
        const char16_t* path;
        DWORD maximum;
        size_t got;
    };
    for (const Case& c : {Case{u"/short.bin", 256, 100}, Case{u"/long.bin", 256, 256}}) {
        SCOPED_TRACE(Utf8FromWide(c.path));
        // Forgets the previous case's progress, so the last entry looked at below belongs to this
        // read.
        sink_.progress.clear();
        CBuf data;
        ASSERT_EQ(0u, fs->ReadFileData(c.path, &data, c.maximum, 0)) << sink_.All();
        EXPECT_EQ(c.got, data.Size());
        // Must stop the test here, since back() on an empty container is undefined.
        ASSERT_FALSE(sink_.progress.empty());
        // The progress ends where the read ends: at the maximum, or at the
        // end of a shorter file.
        EXPECT_EQ(std::make_pair(uint64_t(c.got), uint64_t(c.got)), sink_.progress.back());
    }
    // A read streams like any transfer: an abort from another thread stops
    // it with its own text, well within the abort's wait.
    sink_.abortFs = fs;
    // Set after the two short reads, so they run without an abort. The mark is 1 MiB into a 64 MiB
    // read, which leaves plenty to interrupt.
    sink_.abortAt = 1u << 20;
    CBuf data;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->ReadFileData(u"/large.bin", &data, 64u << 20, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // A buffer holding all 64 MiB would mean the read had run to its end in spite of the abort.
    EXPECT_LT(data.Size(), size_t(64u << 20));
    EXPECT_TRUE(sink_.Has("4 Aborted download.")) << sink_.All();
}

// --- uploads ---

TEST_F(DropboxTest, UpToTheLimitOneRequestWithContentMd5AndEmptyFilesWithLengthZero)
{
    CSyncFileSys_DropBox* fs = Open();
    // The two ends of the single-request range. The limit itself still belongs to it; the test of
    // a session's finish uses 1000 bytes more to get a session.
    for (uint64_t size : {uint64_t(0), uint64_t(kDropboxSingleUploadLimit)}) {
        SCOPED_TRACE(size);
        // The counts below are per size, so the first round's upload must not be in the log during
        // the second. Both rounds store to the same name, and the second replaces the empty file.
        Server()->ClearLog();
        const std::string src = local_.Join("s" + std::to_string(size));
        ASSERT_EQ(0, RunTool("head -c " + std::to_string(size) + " /dev/urandom > " + Quote(src)));
        tagTRANSFER_INFO info = Record(src);
        int resume = 0;
        ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/up.bin", &info, &resume, 1)) << sink_.All();
        const std::vector<Json::Value> up = Requests("/2/files/upload");
        ASSERT_EQ(1u, up.size());
        // The empty file must state its length as 0 and not leave the header out.
        EXPECT_EQ(std::to_string(size), up[0]["content_length"].asString());
        EXPECT_EQ(up[0]["body_md5"].asString(), up[0]["content_md5"].asString());   // hashlib's MD5 of what came
        EXPECT_TRUE(Requests("/2/files/upload_session/start").empty());
        EXPECT_TRUE(conformance::SameBytes(src, Backing("up.bin")));
        FreeTransferInfo(&info);
    }
}

TEST_F(DropboxTest, LargeFilesGoThroughOneSessionWithAppendsInOffsetOrder)
{
    constexpr uint64_t kSize = 200000000;
    const std::string src = local_.Join("large.bin");
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(kSize) + " /dev/urandom > " + Quote(src)));
    CSharedReadWriteFileMngr manager;
    tagTRANSFER_INFO info = Record(src, 4);
    // Sized before the threads start. Each worker writes its own element, so no lock is needed.
    std::vector<DWORD> results(2);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) {
        CSyncFileSys_DropBox* fs = Open();
        fs->SetSharedFileMngr(&manager);
        // fs and i change with each turn of the loop and are captured by value; the rest outlives
        // the threads, which are joined below, and is taken by reference.
        workers.emplace_back([&, fs, i] {
            tagTRANSFER_INFO mine;
            InitTransferInfo(&mine);
            // Each worker passes StoreFile a record of its own, so the two do not write to the
            // same one. It is freed by the thread that made it.
            CopyTransferInfo(&mine, &info);
            int resume = 0;
            results[i] = fs->StoreFile(WideFromUtf8(src).c_str(), u"/large.bin", &mine, &resume, 1);
            FreeTransferInfo(&mine);
        });
    }
    for (std::thread& t : workers) t.join();
    // Exactly one worker may report the file as stored; two successes would mean it was finished
    // twice.
    EXPECT_EQ(1, std::count(results.begin(), results.end(), 0u)) << results[0] << " " << results[1] << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(src, Backing("large.bin")));
    EXPECT_EQ(1u, Requests("/2/files/upload_session/start").size());
    // The start request already carries the first bytes of the file, so the first append has to
    // begin at that request's length. If start sent 50 bytes and an append 30, the next append
    // must name offset 80.
    uint64_t next = std::stoull(Requests("/2/files/upload_session/start")[0]["content_length"].asString());
    std::vector<Json::Value> appends = Requests("/2/files/upload_session/append_v2");
    EXPECT_GE(appends.size(), 1u);
    // The appends are checked in the order they were logged and are not sorted first: two workers
    // share the session, yet the offsets must arrive in sequence. The status check rules out an
    // append that was refused and then repeated.
    for (const Json::Value& a : appends) {
        EXPECT_EQ(next, a["arg_json"]["cursor"]["offset"].asUInt64());
        EXPECT_EQ(200, a["status"].asInt());
        next += std::stoull(a["content_length"].asString());
    }
    EXPECT_EQ(kSize, next);
    const std::vector<Json::Value> finish = Requests("/2/files/upload_session/finish");
    ASSERT_EQ(1u, finish.size());
    EXPECT_EQ(kSize, finish[0]["arg_json"]["cursor"]["offset"].asUInt64());
    EXPECT_EQ("***", finish[0]["arg_json"]["cursor"]["session_id"].asString());   // the log masks it
    FreeTransferInfo(&info);
}

TEST_F(DropboxTest, AnAbortDuringARetryPauseEndsTheLoop)
{
    MakeFile("w.txt", 3);
    ASSERT_TRUE(Server()->Control(R"({"fail": {"/2/files/get_metadata": [503, 503, 503]}})"));
    CSyncFileSys_DropBox* fs = Open();
    std::thread stopper([fs] {
        // 300 ms falls into the first pause, which lasts at least a second after the first 503.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fs->Abort();
        fs->Abort();   // a second abort closes nothing twice
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, fs->QueryFileInfo(u"/w.txt", nullptr, nullptr, nullptr, nullptr));
    stopper.join();
    // Waiting out all three pauses would take at least 7 s. The single logged request below shows
    // that nothing was sent again after the abort.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(1u, Requests("/2/files/get_metadata").size());
}

TEST_F(DropboxTest, ASessionsFinishIsAskedAgainAfter429OnlyWhileTheAnswersCameWithinTheSendTimeOut)
{
    const std::string src = local_.Join("f.bin");
    // 1000 bytes over the single-upload limit, which is enough to need a session and so a finish
    // request.
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(kDropboxSingleUploadLimit + 1000) + " /dev/urandom > " + Quote(src)));
    // The send time-out of this side is 2000 * 3 = 6000 ms, short enough for the test to reach
    // with two slow answers.
    auto* fs = Open<ShortSendTimeOut<CSyncFileSys_DropBox>>();
    ASSERT_NE(nullptr, fs);
    // Quick refusals: three finishes in all; each taking half the time-out:
    // the second is final.
    for (const auto& [slow, finishes] : {std::pair{0, 3u}, std::pair{kSlowAnswer, 2u}}) {
        SCOPED_TRACE(slow);
        ASSERT_TRUE(Server()->Control(R"({"fail": {"/2/files/upload_session/finish": [429, 429, 429]}, "slow": )" +
                                      std::to_string(slow) + "}"));
        Server()->ClearLog();
        // A new manager per round, together with resume at 0, starts the second upload afresh and
        // not from what the first one left behind.
        CSharedReadWriteFileMngr manager;
        fs->SetSharedFileMngr(&manager);
        tagTRANSFER_INFO info = Record(src);
        int resume = 0;
        EXPECT_NE(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/f.bin", &info, &resume, 1));
        // Two answers of 3 s add up to the 6 s time-out, so the slow round stops after its second
        // finish. Quick answers stay far below it, and there the third finish is the last.
        EXPECT_EQ(finishes, Requests("/2/files/upload_session/finish").size());
        // The side lives on into the next round but this manager ends with the block, so the side
        // must let go of it first.
        fs->SetSharedFileMngr(nullptr);
        // The slow round uses two of its three 429 answers; the reset clears the one left over and
        // the delay as well.
        Server()->Control(R"({"reset": true})");
        FreeTransferInfo(&info);
    }
}

TEST_F(DropboxTest, TokensAreReadPlainOrProtected)
{
    MakeFile("p.txt", 3);
    CVykPropertyBag bag;
    DropboxHarness::Fill(bag);
    bag.Remove("OAuth2_AccessToken");
    // With the refresh token gone too, the side has nothing to exchange. A successful query then
    // proves that the protected access token was read, as does the empty token log at the end.
    bag.Remove("OAuth2_RefreshToken");
    bag.SetProtectedString("OAuth2_AccessToken", WideFromUtf8(DropboxStandIn::kToken).c_str());
    CSyncFileSys_DropBox* fs = Open(&bag);
    ASSERT_NE(nullptr, fs);
    EXPECT_EQ(1, fs->QueryFileInfo(u"/p.txt", nullptr, nullptr, nullptr, nullptr)) << sink_.All();
    EXPECT_TRUE(Requests("/oauth2/token").empty());
}

TEST_F(DropboxTest, AnAbortedSessionUploadLeavesNothingAndResumes)
{
    constexpr uint64_t kSize = 80u << 20;
    const std::string src = local_.Join("s.bin");
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(kSize) + " /dev/urandom > " + Quote(src)));
    CSharedReadWriteFileMngr manager;
    tagTRANSFER_INFO info = Record(src, 2);
    CSyncFileSys_DropBox* fs = Open();
    fs->SetSharedFileMngr(&manager);
    sink_.abortFs = fs;
    // The file is 80 MiB and the first slice ends at 50 MiB, so at 60 MiB one slice is complete
    // and the second is under way.
    sink_.abortAt = 60u << 20;   // inside the second slice
    int resume = 0;
    EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->StoreFile(WideFromUtf8(src).c_str(), u"/s.bin", &info, &resume, 0));
    EXPECT_EQ(1, resume);
    EXPECT_TRUE(sink_.Has("4 Aborted upload.")) << sink_.All();
    // The content becomes a file when the session is finished, so an aborted upload must leave no
    // part of it under the target name.
    EXPECT_FALSE(conformance::Exists(Backing("s.bin")));
    Server()->ClearLog();
    CSyncFileSys_DropBox* again = Open();
    // The new side shares the manager and info with the aborted one, and the open session has to
    // be found again through these.
    again->SetSharedFileMngr(&manager);
    resume = 1;
    EXPECT_EQ(0u, again->StoreFile(WideFromUtf8(src).c_str(), u"/s.bin", &info, &resume, 1)) << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(src, Backing("s.bin")));
    // The first slice was not sent again: the session goes on.
    EXPECT_TRUE(Requests("/2/files/upload_session/start").empty());
    // (The aborted append may reach the log late: it never arrived whole.)
    std::vector<Json::Value> appends = Requests("/2/files/upload_session/append_v2");
    // Drops appends whose body was cut off, which leaves the one that the resumed upload sent in
    // full.
    appends.erase(std::remove_if(appends.begin(), appends.end(), [](const Json::Value& a) { return a["body_cut"].asBool(); }),
                  appends.end());
    ASSERT_EQ(1u, appends.size()) << sink_.All();
    // 52428800 is 50 * 1048576, the end of the first slice. The 10 MiB or so of the second slice
    // sent before the abort do not count, and that slice is sent again from its start.
    EXPECT_EQ(52428800u, appends[0]["arg_json"]["cursor"]["offset"].asUInt64());
    FreeTransferInfo(&info);
}

// --- answers out of shape ---

TEST_F(DropboxTest, AConflictWhoseSummaryIsNoTextFailsWithItsStatusLine)
{
    // Each operation's first call is answered with a 409 whose
    // error_summary is an object, not a text.
    const std::string odd =
        R"([{"status": 409, "body": {"error_summary": {".tag": "path"}, "error": {".tag": "path"}}}])";
    // All five endpoints are set to fail together, so an operation meets the conflict at whichever
    // it calls first, for example when a removal or a rename begins by asking for the metadata.
    const std::string endpoints[] = {"/2/files/list_folder", "/2/files/get_metadata", "/2/files/create_folder_v2",
                                     "/2/files/delete_v2", "/2/files/move_v2"};
    std::string fail;
    // Builds the members of one JSON object, with a comma before each but the first. Every
    // endpoint gets a list with a single answer, so a second call to it would not see the
    // conflict.
    for (const std::string& endpoint : endpoints) fail += (fail.empty() ? "\"" : ", \"") + endpoint + "\": " + odd;
    CSyncFileSys_DropBox* fs = Open();
    // The four operations run on the same side, and the list one frees whatever it was given,
    // which for a failed listing is null.
    const std::vector<std::pair<const char*, std::function<DWORD()>>> operations = {
        {"list", [&] {
             BYTE* list = nullptr;
             int32_t capacity = 0;
             const DWORD r = fs->ListFolder(u"/d", list, capacity, 1, 0, 0);
             std::free(list);
             return r;
         }},
        {"make folder", [&] { return fs->MakeFolder(u"/d"); }},
        {"remove folder", [&] { return fs->RemoveFolder(u"/d"); }},
        {"rename", [&] { return fs->RenameFile(u"/a.txt", u"/b.txt"); }},
    };
    for (const auto& [name, operation] : operations) {
        // An operation need not use up the answers of the other endpoints. The reset clears what
        // is left, so each operation starts with the full set.
        ASSERT_TRUE(Server()->Control(R"({"reset": true})"));
        ASSERT_TRUE(Server()->Control("{\"fail\": {" + fail + "}}"));
        const DWORD r = operation();
        EXPECT_NE(0u, r) << name;
        // With no usable summary text, the error must fall back to the HTTP status line.
        EXPECT_EQ("409 Conflict", Text(r)) << name << " " << sink_.All();
    }
    ASSERT_TRUE(Server()->Control(R"({"reset": true})"));
}

}   // namespace
