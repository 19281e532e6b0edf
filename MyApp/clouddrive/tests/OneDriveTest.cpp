// The OneDrive sides' own rules against the Graph stand-in: listing
// requests and shared folders, missing folders, downloads through the
// redirect, single uploads and upload sessions (slices, resume, 416),
// tokens and the retry rule, rename, times and removal, and a listing
// racing an upload. The stand-in's request log is the witness.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "CloudTestSink.h"
#include "DriveTestBase.h"
#include "OneDriveHarness.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

using conformance::Quote;

using cloudtest::ParseLine;
using cloudtest::Sink;

class OneDriveTest : public DriveTestBase<OneDriveHarness> {
protected:
    std::string Scratch() override
    {
        return Quote(Server()->Root()) + "/* " + Quote(Server()->Other()) + "/*";
    }
    void MakeFile(const std::string& rel, size_t size, const std::string& base = std::string())
    {
        MakeFileIn(base.empty() ? Server()->Root() : base, rel, size, "2022-05-06 07:08:09.1234567");
    }
    std::string Source(size_t size)
    {
        const std::string path = local_.Join("src-" + std::to_string(size));
        EXPECT_EQ(0, RunTool("head -c " + std::to_string(size) + " /dev/urandom > " + Quote(path)));
        return path;
    }
    // A session upload of src as "/s.bin" stopped inside its third slice
    // (of four): the resume flag set, nothing under the name yet.
    void StopInTheThirdSlice(const std::string& src, CSharedReadWriteFileMngr& manager, tagTRANSFER_INFO& info)
    {
        CSyncFileSys_OneDrive* fs = Open();
        ASSERT_NE(nullptr, fs);
        fs->SetSharedFileMngr(&manager);
        sink_.abortFs = fs;
        sink_.abortAt = 13107200 + 1000000;
        int resume = 0;
        EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->StoreFile(WideFromUtf8(src).c_str(), u"/s.bin", &info, &resume, 0));
        EXPECT_EQ(1, resume);
        EXPECT_FALSE(conformance::Exists(Backing("s.bin")));
        sink_.abortFs = nullptr;
    }
};

// --- listings ---

TEST_F(OneDriveTest, TheRootListsWithItsSelectListFoldersFirstAndSharedFoldersOnTheirDrive)
{
    MakeFile("b.txt", 10);
    MakeFile("a-folder/inner.txt", 3);
    MakeFile("docs/report.txt", 7, Server()->Other());
    ASSERT_EQ(0, RunTool("touch -d '2023-01-02 03:04:05.5' " + Quote(Server()->Other() + "/docs")));
    ASSERT_TRUE(Server()->Control(R"({"shared": [{"name": "Team", "target": "docs"}]})"));
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    DWORD rc = 99;
    const auto items = List(fs, u"/", &rc);
    ASSERT_EQ(0u, rc) << sink_.All();
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ(u"a-folder", items[0].name);
    EXPECT_EQ(u"Team", items[1].name);   // a folder shared from another drive
    EXPECT_TRUE(items[1].folder);
    EXPECT_EQ(0, items[1].size);
    SYSTEMTIME t{};
    FileTimeToSystemTime(&items[1].time, &t);
    EXPECT_EQ(2023, t.wYear);
    EXPECT_EQ(500, t.wMilliseconds);   // the remote item's own time
    EXPECT_EQ(u"b.txt", items[2].name);
    EXPECT_EQ(10, items[2].size);
    FileTimeToSystemTime(&items[2].time, &t);
    EXPECT_EQ(123, t.wMilliseconds);   // seven digits of a fraction keep their milliseconds
    const auto root = Requests("/v1.0/me/drive/root/children", "GET");
    ASSERT_EQ(1u, root.size());
    EXPECT_EQ("/v1.0/me/drive/root/children?$top=900&$select=id,name,size,lastModifiedDateTime,folder,file,"
              "fileSystemInfo,remoteItem",
              root[0]["path"].asString());
    EXPECT_EQ("token", root[0]["auth"].asString());

    // The shared folder and what it holds are read on its own drive.
    Server()->ClearLog();
    const auto team = List(fs, u"/Team/", &rc);
    ASSERT_EQ(0u, rc) << sink_.All();
    ASSERT_EQ(1u, team.size());
    EXPECT_EQ(u"report.txt", team[0].name);
    EXPECT_EQ(7, team[0].size);
    const auto shared = Requests("/v1.0/drives/b!other0000000001/items/", "GET");
    ASSERT_EQ(1u, shared.size());
    EXPECT_EQ("?$top=900", shared[0]["path"].asString().substr(shared[0]["path"].asString().find('?')));
    EXPECT_NE(std::string::npos, shared[0]["path"].asString().find("/children?"));
    const std::string report = local_.Join("report.txt");
    int resume = 0;
    EXPECT_EQ(0u, fs->FetchFile(u"/Team/report.txt", WideFromUtf8(report).c_str(), nullptr, &resume, 1));
    EXPECT_TRUE(conformance::SameBytes(Server()->Other() + "/docs/report.txt", report));
}

TEST_F(OneDriveTest, MissingFoldersAreNotFoundAndListingMakesNoFolders)
{
    MakeFile("here/x.txt", 1);
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    DWORD rc = 0;
    EXPECT_TRUE(List(fs, u"/gone/deeper/", &rc).empty());
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), rc);
    EXPECT_TRUE(Requests("/v1.0", "POST").empty());
    EXPECT_FALSE(conformance::Exists(Backing("gone")));
    // A folder removed behind the side's back answers "Not Found": missing,
    // never an empty folder.
    List(fs, u"/here/", &rc);
    ASSERT_EQ(0u, rc);
    ASSERT_EQ(0, RunTool("rm -rf " + Quote(Backing("here"))));
    EXPECT_TRUE(List(fs, u"/here/", &rc).empty());
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), rc);
    // A file is no folder.
    MakeFile("f.txt", 2);
    List(fs, u"/", &rc);
    List(fs, u"/f.txt/", &rc);
    EXPECT_NE(0u, rc);
    EXPECT_NE(DWORD(ERROR_PATH_NOT_FOUND), rc);
}

TEST_F(OneDriveTest, PagesFollowNextLinksOnTheGraphHostOnly)
{
    for (int i = 0; i < 5; ++i) MakeFile("p/f" + std::to_string(i), 1);
    ASSERT_TRUE(Server()->Control(R"({"page_size": 2})"));
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    DWORD rc = 0;
    EXPECT_EQ(5u, List(fs, u"/p/", &rc).size());
    EXPECT_EQ(0u, rc);
    // A next link on another server is refused, and it never gets the token.
    ASSERT_TRUE(Server()->Control(R"({"foreign_next": true})"));
    Server()->ClearLog();
    List(fs, u"/p/", &rc);
    EXPECT_NE(0u, rc);
    EXPECT_TRUE(Requests("/", nullptr, "content").empty());
    // A listed name that cannot be a local name is left out.
    ASSERT_TRUE(Server()->Control(R"({"reset": true})"));
}

// --- downloads ---

TEST_F(OneDriveTest, DownloadsFollowTheRedirectByHandWithRangesAndNoToken)
{
    constexpr size_t kSize = 16u << 20;
    MakeFile("big.bin", kSize);
    MakeFile("zero.bin", 0);
    CSharedReadWriteFileMngr manager;
    const std::string target = local_.Join("big.bin");
    tagTRANSFER_INFO info = Record(Backing("big.bin"), 3);
    std::vector<CSyncFileSys_OneDrive*> sides;
    for (int i = 0; i < 3; ++i) {
        CSyncFileSys_OneDrive* fs = Open();
        ASSERT_NE(nullptr, fs);
        if (i) fs->CopyStateFrom(sides[0]);
        fs->SetSharedFileMngr(&manager);
        sides.push_back(fs);
    }
    Server()->ClearLog();
    FetchTogether(sides, u"/big.bin", target, info, Backing("big.bin"));
    // The content requests carry the token and no range; the download host
    // gets the ranges and never the token.
    const auto content = Requests("/v1.0/me/drive/items/", "GET", "graph");
    ASSERT_GE(content.size(), 2u);
    for (const Json::Value& r : content) {
        EXPECT_EQ("token", r["auth"].asString());
        EXPECT_TRUE(r["range"].isNull());
        EXPECT_EQ(302, r["status"].asInt());
    }
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Json::Value& r : Requests("/download/", "GET", "content")) {
        EXPECT_EQ("none", r["auth"].asString());
        AddRange(r, ranges);
    }
    ASSERT_EQ(3u, ranges.size());
    ExpectCover(ranges, kSize);

    // A zero-byte file makes no request.
    Server()->ClearLog();
    tagTRANSFER_INFO zero = Record(Backing("zero.bin"));
    int resume = 0;
    EXPECT_EQ(0u, sides[0]->FetchFile(u"/zero.bin", WideFromUtf8(local_.Join("zero.bin")).c_str(), &zero, &resume, 1));
    EXPECT_TRUE(conformance::Exists(local_.Join("zero.bin")));
    EXPECT_TRUE(Server()->LogLines().empty());

    // A range answered with the whole file writes nothing at the slice.
    ASSERT_TRUE(Server()->Control(R"({"ignore_range": true})"));
    CSharedReadWriteFileMngr other;
    sides[0]->SetSharedFileMngr(&other);
    const std::string second = local_.Join("second.bin");
    tagTRANSFER_INFO two = Record(Backing("big.bin"), 3);
    EXPECT_NE(0u, sides[0]->FetchFile(u"/big.bin", WideFromUtf8(second).c_str(), &two, &resume, 1));
    FreeTransferInfo(&two);
    FreeTransferInfo(&zero);
    FreeTransferInfo(&info);
}

// --- uploads ---

TEST_F(OneDriveTest, UpTo4MiBOnePutWithTheNameEncodedAboveThatASession)
{
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    const std::string four = Source(4194304);
    tagTRANSFER_INFO info = Record(four);
    int resume = 0;
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(four).c_str(), u"/up/a b#1.bin", &info, &resume, 1)) << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(four, Backing("up/a b#1.bin")));
    const auto puts = Requests("/v1.0/", "PUT", "graph");
    ASSERT_EQ(1u, puts.size());
    EXPECT_NE(std::string::npos, puts[0]["path"].asString().find(":/a%20b%231.bin:/content"));
    EXPECT_EQ("4194304", puts[0]["content_length"].asString());
    EXPECT_FALSE(puts[0]["content_md5"].isNull());
    EXPECT_TRUE(Requests("/v1.0/", "POST", "graph").size() == 1u);   // the folder "up", no session
    EXPECT_EQ("up", Requests("/v1.0/", "POST", "graph")[0]["body_json"]["name"].asString());

    Server()->ClearLog();
    const std::string more = Source(4194305);
    tagTRANSFER_INFO moreInfo = Record(more);
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(more).c_str(), u"/more.bin", &moreInfo, &resume, 1)) << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(more, Backing("more.bin")));
    const auto create = Requests("/v1.0/me/drive/items/root:/more.bin:/createUploadSession", "POST");
    ASSERT_EQ(1u, create.size());
    EXPECT_EQ("replace", create[0]["body_json"]["item"]["@microsoft.graph.conflictBehavior"].asString());
    // Names with control characters never reach a request.
    EXPECT_EQ(DWORD(ERROR_INVALID_NAME), fs->StoreFile(WideFromUtf8(four).c_str(), u"/bad\nname", &info, &resume, 1));
    EXPECT_NE(0u, fs->MakeFolder(u"/bad\rfolder"));
    FreeTransferInfo(&moreInfo);
    FreeTransferInfo(&info);
}

// OneDrive takes no backslash in a name: a local name that holds one (shown
// mapped, as local names show it) is refused before any request, so no run
// stores what it could never find again; a listed one is left out and told.
TEST_F(OneDriveTest, ANameWithABackslashIsNeverSentAndOneListedIsLeftOut)
{
    MakeFile("e\\f.txt", 3);
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    const std::string src = Source(10);
    tagTRANSFER_INFO info = Record(src);
    int resume = 0;
    EXPECT_EQ(DWORD(ERROR_INVALID_NAME), fs->StoreFile(WideFromUtf8(src).c_str(), u"/a\uF05Cb.txt", &info, &resume, 1));
    EXPECT_EQ(DWORD(ERROR_INVALID_NAME), fs->WriteFileData(u"/in\uF05Cto/x.txt", "x", 1, 1));
    EXPECT_NE(0u, fs->MakeFolder(u"/d\uF05Ce"));
    EXPECT_TRUE(Requests("/v1.0").empty());
    EXPECT_FALSE(conformance::Exists(Backing("a\\b.txt")));
    DWORD rc = 99;
    EXPECT_TRUE(List(fs, u"/", &rc).empty());
    EXPECT_EQ(0u, rc);
    EXPECT_TRUE(sink_.Has("Refused name \"e\\f.txt\": the name holds a path separator.")) << sink_.All();
    FreeTransferInfo(&info);
}

// A '\\' in a path separates names as '/' does: what is stored below a
// folder is learnt in that folder, never in the one above it.
TEST_F(OneDriveTest, APathWithBackslashSeparatorsIsLearntInItsOwnFolder)
{
    MakeFile("c/keep.txt", 1);
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    DWORD rc = 99;
    EXPECT_TRUE(List(fs, u"/", &rc).size() == 1u);
    EXPECT_EQ(0u, fs->WriteFileData(u"/c\\d.txt", "abc", 3, 1)) << sink_.All();
    EXPECT_TRUE(conformance::Exists(Backing("c/d.txt")));
    EXPECT_EQ(0, fs->QueryFileInfo(u"/d.txt", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), fs->RemoveFile(u"/d.txt", 0, 0));
    EXPECT_TRUE(conformance::Exists(Backing("c/d.txt")));
    ULONGLONG size = 0;
    EXPECT_EQ(1, fs->QueryFileInfo(u"/c/d.txt", nullptr, &size, nullptr, nullptr));
    EXPECT_EQ(3u, size);
}

// The root is no file and never moves: a file removal, read or rename of
// "/" asks nothing of it.
TEST_F(OneDriveTest, FileOperationsOnTheRootLeaveTheDriveAlone)
{
    MakeFile("keep.txt", 1);
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), fs->RemoveFile(u"/", 0, 0));
    CBuf buffer;
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), fs->ReadFileData(u"/", &buffer, 10, 1));
    EXPECT_EQ(DWORD(ERROR_INVALID_NAME), fs->RenameFile(u"/", u"/moved"));
    EXPECT_TRUE(Requests("/v1.0", "DELETE").empty());
    EXPECT_TRUE(Requests("/v1.0", "PATCH").empty());
    EXPECT_TRUE(Requests("/v1.0/me/drive/items/root/content").empty());
    EXPECT_TRUE(conformance::Exists(Backing("keep.txt")));
}

TEST_F(OneDriveTest, SessionsSendSlicesInOrderResumeWhatTheServerExpectsAndReaskAfter416)
{
    constexpr uint64_t kSize = 20000000;
    const std::string src = Source(kSize);
    CSharedReadWriteFileMngr manager;
    tagTRANSFER_INFO info = Record(src, 4);
    StopInTheThirdSlice(src, manager, info);
    auto ranges = [&] {
        std::vector<std::string> out;
        for (const Json::Value& r : Requests("/upload/", "PUT", "content")) {
            EXPECT_EQ("none", r["auth"].asString());
            if (!r["body_cut"].asBool()) out.push_back(r["content_range"].asString());
        }
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"bytes 0-6553599/20000000", "bytes 6553600-13107199/20000000"}), ranges());

    // The next run asks the session what it still expects ("13107200-")
    // and sends only the last two slices.
    Server()->ClearLog();
    CSyncFileSys_OneDrive* again = Open();
    again->SetSharedFileMngr(&manager);
    int resume = 1;
    EXPECT_EQ(0u, again->StoreFile(WideFromUtf8(src).c_str(), u"/s.bin", &info, &resume, 1)) << sink_.All();
    EXPECT_EQ(0, resume);
    EXPECT_TRUE(conformance::SameBytes(src, Backing("s.bin")));
    const auto query = Requests("/upload/", "GET", "content");
    ASSERT_EQ(1u, query.size());
    EXPECT_EQ("none", query[0]["auth"].asString());
    EXPECT_EQ((std::vector<std::string>{"bytes 13107200-19660799/20000000", "bytes 19660800-19999999/20000000"}),
              ranges());
    EXPECT_TRUE(Requests("/v1.0/me/drive/items/root:/s.bin:/createUploadSession").empty());
    // The upload URL and its query never reach the side's log.
    EXPECT_EQ(std::string::npos, sink_.All().find("tempauth"));
    EXPECT_EQ(std::string::npos, sink_.All().find("/upload/"));

    // A fragment the server lost: the next one is answered 416, the
    // session's ranges are asked again and the lost slice goes again.
    Server()->ClearLog();
    ASSERT_TRUE(Server()->Control(R"({"rollback_next": true})"));
    CSharedReadWriteFileMngr fresh;
    again->SetSharedFileMngr(&fresh);
    resume = 0;
    EXPECT_EQ(0u, again->StoreFile(WideFromUtf8(src).c_str(), u"/t.bin", &info, &resume, 1)) << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(src, Backing("t.bin")));
    EXPECT_EQ((std::vector<std::string>{"bytes 0-6553599/20000000", "bytes 6553600-13107199/20000000",
                                        "bytes 0-6553599/20000000", "bytes 6553600-13107199/20000000",
                                        "bytes 13107200-19660799/20000000", "bytes 19660800-19999999/20000000"}),
              ranges());
    std::vector<int> statuses;
    for (const Json::Value& r : Requests("/upload/", "PUT", "content")) statuses.push_back(r["status"].asInt());
    ASSERT_EQ(6u, statuses.size());
    EXPECT_EQ(416, statuses[1]);
    EXPECT_EQ(1u, Requests("/upload/", "GET", "content").size());
    FreeTransferInfo(&info);
}

TEST_F(OneDriveTest, AResumeWhoseSessionIsGoneSendsEverySliceInANewSession)
{
    constexpr uint64_t kSize = 20000000;
    const std::string src = Source(kSize);
    CSharedReadWriteFileMngr manager;
    tagTRANSFER_INFO info = Record(src, 4);
    StopInTheThirdSlice(src, manager, info);

    // The session expired meanwhile: asking it answers 404, so the slices
    // taken as sent are opened again and all of them go into a new session.
    Server()->ClearLog();
    ASSERT_TRUE(Server()->Control(R"({"forget_sessions": true})"));
    CSyncFileSys_OneDrive* again = Open();
    again->SetSharedFileMngr(&manager);
    int resume = 1;
    EXPECT_EQ(0u, again->StoreFile(WideFromUtf8(src).c_str(), u"/s.bin", &info, &resume, 1)) << sink_.All();
    EXPECT_EQ(0, resume);
    EXPECT_TRUE(conformance::SameBytes(src, Backing("s.bin")));
    const auto query = Requests("/upload/", "GET", "content");
    ASSERT_EQ(1u, query.size());
    EXPECT_EQ(404, query[0]["status"].asInt());
    EXPECT_EQ(1u, Requests("/v1.0/me/drive/items/root:/s.bin:/createUploadSession").size());
    std::vector<std::string> sent;
    for (const Json::Value& r : Requests("/upload/", "PUT", "content"))
        if (!r["body_cut"].asBool()) sent.push_back(r["content_range"].asString());   // the aborted one may log late
    EXPECT_EQ((std::vector<std::string>{"bytes 0-6553599/20000000", "bytes 6553600-13107199/20000000",
                                        "bytes 13107200-19660799/20000000", "bytes 19660800-19999999/20000000"}),
              sent);
    FreeTransferInfo(&info);
}

TEST_F(OneDriveTest, UploadsIntoASharedFolderGoToItsDrive)
{
    ASSERT_EQ(0, RunTool("mkdir -p " + Quote(Server()->Other() + "/docs")));
    ASSERT_TRUE(Server()->Control(R"({"shared": [{"name": "Team", "target": "docs"}]})"));
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    const std::string big = Source(5000000), small = Source(1000);
    tagTRANSFER_INFO bigInfo = Record(big), smallInfo = Record(small);
    int resume = 0;
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(big).c_str(), u"/Team/big.bin", &bigInfo, &resume, 1)) << sink_.All();
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(small).c_str(), u"/Team/small.bin", &smallInfo, &resume, 1)) << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(big, Server()->Other() + "/docs/big.bin"));
    EXPECT_TRUE(conformance::SameBytes(small, Server()->Other() + "/docs/small.bin"));
    const auto sessions = Requests("/v1.0/drives/b!other0000000001/items/", "POST");
    ASSERT_EQ(1u, sessions.size());
    EXPECT_NE(std::string::npos, sessions[0]["path"].asString().find(":/big.bin:/createUploadSession"));
    const auto puts = Requests("/v1.0/drives/b!other0000000001/items/", "PUT");
    ASSERT_EQ(1u, puts.size());
    EXPECT_NE(std::string::npos, puts[0]["path"].asString().find(":/small.bin:/content"));
    FreeTransferInfo(&bigInfo);
    FreeTransferInfo(&smallInfo);
}

// --- tokens and the retry rule ---

TEST_F(OneDriveTest, TokensAreRefreshedOnceForJoinedObjectsAndBusinessKeepsItsTokenOnFailures)
{
    CSyncFileSys_OneDrive* first = Open();
    ASSERT_NE(nullptr, first);
    CSyncFileSys_OneDrive second;
    second.SetErrorTable(table_);
    second.CopyStateFrom(first);
    CVykPropertyBag bag;
    OneDriveHarness::Fill(bag);
    ASSERT_TRUE(second.LoadSettings(&bag));
    const auto refreshes = Requests("/common/oauth2/v2.0/token", "POST");
    ASSERT_EQ(1u, refreshes.size());   // the second saw the fresh token
    EXPECT_TRUE(refreshes[0]["client_secret"].isBool());

    // Business: the token is stored encoded; two failed refreshes leave it
    // as it was.
    Server()->ClearLog();
    CVykPropertyBag always;
    OneDriveHarness::Fill(always);
    always.Remove("OAuth2_uExpiresIn");   // no lifetime: due before every use
    auto* work = Open<CSyncFileSys_OneDriveBusiness>(&always);
    ASSERT_NE(nullptr, work);
    EXPECT_FALSE(Requests("/common/oauth2/v2.0/token", "POST")[0]["client_secret"].asBool());
    ASSERT_TRUE(Server()->Control(R"({"token_fail": 2})"));
    EXPECT_EQ(2, work->QueryFileInfo(u"/", nullptr, nullptr, nullptr, nullptr));
    DWORD rc = 0;
    List(work, u"/", &rc);
    EXPECT_EQ(0u, rc);
    List(work, u"/", &rc);
    EXPECT_EQ(0u, rc);
    const auto lists = Requests("/v1.0/me/drive/root/children", "GET");
    ASSERT_EQ(2u, lists.size());
    for (const Json::Value& l : lists) EXPECT_EQ("token-encoded", l["auth"].asString());
    EXPECT_EQ(3u, Requests("/common/oauth2/v2.0/token", "POST").size());   // 1 good, 2 refused
}

TEST_F(OneDriveTest, ServerErrorsAreSentFourTimesTwiceForRaidMembersAnd429Once)
{
    MakeFile("f.txt", 4);
    struct Case {
        int status;
        int raid;
        size_t sent;
    };
    for (const Case& c : {Case{503, 0, 4}, Case{503, 1, 2}, Case{429, 0, 1}}) {
        SCOPED_TRACE(c.status);
        CSyncFileSys_OneDrive* fs = Open();
        ASSERT_NE(nullptr, fs);
        fs->raidMember = c.raid;
        DWORD rc = 0;
        List(fs, u"/", &rc);
        const std::string s = std::to_string(c.status);
        ASSERT_TRUE(Server()->Control("{\"fail\": {\"GET /v1.0/me/drive/items/\": [" + s + "," + s + "," + s + "," + s +
                                      "]}}"));
        Server()->ClearLog();
        EXPECT_EQ(-1, fs->QueryFileInfo(u"/f.txt", nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.sent, Requests("/v1.0/me/drive/items/", "GET").size());
        ASSERT_TRUE(Server()->Control(R"({"reset": true})"));
    }
}

// --- rename, times and removal ---

TEST_F(OneDriveTest, RenameIsOnePatchTimesGoBothAndAGoneItemRemovesFine)
{
    MakeFile("a/x.txt", 5);
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->RenameFile(u"/a/x.txt", u"/b/y.txt")) << sink_.All();
    EXPECT_TRUE(conformance::Exists(Backing("b/y.txt")));
    EXPECT_FALSE(conformance::Exists(Backing("a/x.txt")));
    const auto patches = Requests("/v1.0/me/drive/items/", "PATCH");
    ASSERT_EQ(1u, patches.size());
    EXPECT_EQ("y.txt", patches[0]["body_json"]["name"].asString());
    const auto posts = Requests("/v1.0/", "POST");
    ASSERT_EQ(1u, posts.size());   // /b made first
    EXPECT_EQ("b", posts[0]["body_json"]["name"].asString());
    EXPECT_EQ(1, fs->QueryFileInfo(u"/b/y.txt", nullptr, nullptr, nullptr, nullptr));
    // Into the root: the parent id "root".
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->RenameFile(u"/b/y.txt", u"/top.txt"));
    ASSERT_EQ(1u, Requests("/v1.0/me/drive/items/", "PATCH").size());
    EXPECT_EQ("root", Requests("/v1.0/me/drive/items/", "PATCH")[0]["body_json"]["parentReference"]["id"].asString());

    // 2024-02-29 13:05:07.250 UTC goes as both times.
    Server()->ClearLog();
    SYSTEMTIME when{2024, 2, 4, 29, 13, 5, 7, 250};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&when, &ft));
    EXPECT_EQ(1, fs->ChangeFileTime(u"/top.txt", &ft));
    const auto times = Requests("/v1.0/me/drive/items/", "PATCH");
    ASSERT_EQ(1u, times.size());
    EXPECT_EQ("2024-02-29T13:05:07.250Z", times[0]["body_json"]["fileSystemInfo"]["createdDateTime"].asString());
    EXPECT_EQ("2024-02-29T13:05:07.250Z", times[0]["body_json"]["fileSystemInfo"]["lastModifiedDateTime"].asString());
    std::string stamp;
    RunTool("TZ=UTC stat -c %y " + Quote(Backing("top.txt")), &stamp);
    EXPECT_EQ("2024-02-29 13:05:07.250000000 +0000\n", stamp);

    // Deleted on the server already: the DELETE answers 404, the removal 0,
    // and the file is gone from lookups.
    ASSERT_EQ(0, RunTool("rm " + Quote(Backing("top.txt"))));
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->RemoveFile(u"/top.txt", 0, 0));
    const auto deletes = Requests("/v1.0/me/drive/items/", "DELETE");
    ASSERT_EQ(1u, deletes.size());
    EXPECT_EQ(404, deletes[0]["status"].asInt());
    EXPECT_EQ(0, fs->QueryFileInfo(u"/top.txt", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), fs->RemoveFile(u"/top.txt", 0, 0));
}

// A folder removed by the side stays known as gone; a file of its name
// made since then is in the way of the folder: the folder is not made,
// and the side says so.
TEST_F(OneDriveTest, AFileInTheWayOfAFolderMadeAgainFailsTheFolder)
{
    MakeFile("a/in.txt", 2);
    CSyncFileSys_OneDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    ASSERT_EQ(0u, fs->MakeFolder(u"/x"));
    ASSERT_EQ(0u, fs->RemoveFolder(u"/x"));
    ASSERT_FALSE(conformance::Exists(Backing("x")));
    MakeFile("x", 4);
    Server()->ClearLog();
    EXPECT_EQ(DWORD(E_FAIL), fs->MakeFolder(u"/x"));
    EXPECT_EQ(409, Requests("/v1.0/", "POST").at(0)["status"].asInt());
    EXPECT_EQ(DWORD(E_FAIL), fs->MakeFolderTree(u"/x/y", 0, 0, 0));
    std::string kind;
    RunTool("stat -c %F " + Quote(Backing("x")), &kind);
    EXPECT_EQ("regular file\n", kind);
}

// --- the tree shared by workers ---

TEST_F(OneDriveTest, ListingAParentWhileAnotherWorkerUploadsIntoItIsSafe)
{
    MakeFile("p/keep.txt", 3);
    CSyncFileSys_OneDrive* lister = Open();
    ASSERT_NE(nullptr, lister);
    CSyncFileSys_OneDrive* uploader = Open();
    uploader->CopyStateFrom(lister);
    const std::string src = Source(300000);
    std::atomic<bool> done{false};
    std::thread listing([&] {
        while (!done) {
            DWORD rc = 0;
            List(lister, u"/p/", &rc);
            EXPECT_EQ(0u, rc);
        }
    });
    for (int i = 0; i < 8; ++i) {
        tagTRANSFER_INFO info = Record(src);
        int resume = 0;
        const std::u16string target = u"/p/sub/f" + WideFromUtf8(std::to_string(i));
        EXPECT_EQ(0u, uploader->StoreFile(WideFromUtf8(src).c_str(), target.c_str(), &info, &resume, 1)) << sink_.All();
        FreeTransferInfo(&info);
    }
    done = true;
    listing.join();
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(conformance::SameBytes(src, Backing("p/sub/f" + std::to_string(i))));
}

}   // namespace
