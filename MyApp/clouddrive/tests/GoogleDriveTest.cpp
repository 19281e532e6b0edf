// The Google Drive side's own rules against the Drive stand-in: the tree
// load in pages, names and native documents, a failed page, duplicates and
// same-named folders, tokens and the retry rule, folders, queries, and
// downloads (slices, exports, multipart ranges, abort and resume). The
// stand-in's request log is the witness.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "CloudTestSink.h"
#include "DriveTestBase.h"
#include "GoogleDriveHarness.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/UrlEncode.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/time.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

using conformance::Quote;
using cloudtest::ParseLine;
using cloudtest::Sink;

constexpr const char* kSheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr const char* kWord = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// The tests look at the drive from two sides: Backing() paths show on disk what came of a call,
// and the logged requests show how it was reached. Most tests resolve a path first, so that the
// tree is loaded, and then clear the log to count just the traffic of the step under test.
class GoogleDriveTest : public DriveTestBase<GoogleDriveHarness> {
protected:
    // The default prefix "/" matches any path, so Count("DELETE") with no second argument covers
    // the whole server, upload paths included.
    size_t Count(const char* method, const std::string& prefix = "/")
    {
        return Requests(prefix, method).size();
    }
    // A failed ASSERT in this helper marks the test as failed but returns from the helper alone;
    // the test body goes on. With -p, missing parents are made and an existing folder is no error.
    void MakeDir(const std::string& rel) { ASSERT_EQ(0, RunTool("mkdir -p " + Quote(Backing(rel)))); }
    // The sort is by bytes, so capitals come before small letters. Expected lists must be written
    // in that order: "Report.txt" before "report.txt", "Plan.pdf" before "a_b".
    static std::vector<std::string> Names(const std::vector<conformance::ListedItem>& items)
    {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(Utf8FromWide(i.name));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The result counts units of 100 nanoseconds, as FILETIME does, so one second is 10000000 and
    // a time in the past is made by plain subtraction.
    static uint64_t Now()
    {
        FILETIME t;
        GetSystemTimeAsFileTime(&t);
        // The high half must be widened to 64 bits before the shift; shifting a 32-bit DWORD by 32
        // is undefined.
        return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    }
    // The fixed default date keeps results independent of the clock. Tests in which the newer of
    // two files wins pass their own times.
    void MakeFile(const std::string& rel, size_t size, const char* when = "2022-05-06 07:08:09.123")
    {
        MakeFileIn(Server()->Root(), rel, size, when);
    }
};

// --- the tree and listings ---

TEST_F(GoogleDriveTest, ADriveOf2500ItemsLoadsInThreePagesEachWithThePreviousToken)
{
    // The folder d and its 2499 files make 2500 items, which split into pages of 1000, 1000 and
    // 500. One shell command makes them all, instead of one tool run for each file.
    ASSERT_EQ(0, RunTool("cd " + Quote(Server()->Root()) + " && mkdir d && cd d && seq 1 2499 | xargs touch"));
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    // Clearing here ties the list requests counted below to the lookup that follows: the tree is
    // loaded when a path is first needed.
    Server()->ClearLog();
    std::string id;
    ASSERT_TRUE(fs->ResolvePath(kGDriveFile, u"/d/1234", false, id));
    const auto pages = Requests("/drive/v3/files", "GET");
    std::vector<Json::Value> lists;
    // Requests picks by prefix, so paths such as /drive/v3/files/<id> would come along too. The
    // exact comparison keeps the list calls alone.
    for (const Json::Value& p : pages)
        if (p["path"].asString() == "/drive/v3/files") lists.push_back(p);
    ASSERT_EQ(3u, lists.size());
    // The first page has no predecessor, so a token here would mean the load began in the middle.
    EXPECT_EQ(std::string::npos, lists[0]["query"].asString().find("pageToken"));
    for (int i = 1; i < 3; ++i) {
        std::string expected;
        // The token from the previous answer is encoded before the comparison, since it travels
        // inside a query string. The "&" on both sides pins the whole value, so a token that is
        // cut short or has something appended does not match.
        UrlEncodeAppendA(lists[size_t(i - 1)]["next_token"].asCString(), expected, 1, 1);
        EXPECT_NE(std::string::npos, lists[size_t(i)]["query"].asString().find("&pageToken=" + expected + "&"))
            << lists[size_t(i)]["query"].asString();
        EXPECT_EQ(200, lists[size_t(i)]["status"].asInt());
    }
    EXPECT_EQ(1000, lists[0]["page_count"].asInt());
    EXPECT_EQ(500, lists[2]["page_count"].asInt());
    for (const Json::Value& l : lists) {
        const std::string q = l["query"].asString();
        // The three parameters are looked for as one string, so their order and adjacency are
        // fixed as well as their values.
        EXPECT_NE(std::string::npos, q.find("corpora=allDrives&includeItemsFromAllDrives=true&supportsAllDrives=true"));
        // The log gives a word for how a request was authorised, not the credential itself; a
        // later test searches the log to confirm that.
        EXPECT_EQ("token", l["auth"].asString());
    }
}

TEST_F(GoogleDriveTest, NamesFollowTheRuleAndNativeDocumentsListUnderTheirExportNames)
{
    // The colon is the character that the name rule replaces: this file is expected to list as
    // "a_b".
    MakeFile("a:b", 3);
    MakeFile("Budget", 0);
    MakeFile("Plan.pdf", 0);
    MakeFile("Notes 1.2", 0);
    MakeFile("plain.txt", 5);
    // The metadata is keyed by the backing file's name. A Google mimeType turns an empty file into
    // a native document, and "exports" gives the bytes served for each type. Budget offers a sheet
    // and a PDF, so the side has to choose between them.
    ASSERT_TRUE(Server()->Control(std::string(R"({"meta": {)") +
                                  R"("Budget": {"mimeType": "application/vnd.google-apps.spreadsheet", "exports": {")" +
                                  kSheet + R"(": "sheet bytes", "application/pdf": "pdf"}},)" +
                                  R"("Plan.pdf": {"mimeType": "application/vnd.google-apps.document", "exports": {"application/pdf": "plan as pdf"}},)" +
                                  R"("Notes 1.2": {"mimeType": "application/vnd.google-apps.document", "exports": {")" +
                                  kWord + R"(": "notes"}}}})"));
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    // Starting from 1 means that a listing which never reports its result fails the check below.
    DWORD rc = 1;
    const auto items = List(fs, u"/", &rc);
    EXPECT_EQ(0u, rc) << sink_.All();
    // Budget gains .xlsx because the sheet type wins over the PDF. In "Notes 1.2" the part after
    // the dot counts as an extension and is replaced, giving "Notes 1.docx". Plan.pdf can only be
    // exported as PDF and already ends that way, so its name stays.
    EXPECT_EQ((std::vector<std::string>{"Budget.xlsx", "Notes 1.docx", "Plan.pdf", "a_b", "plain.txt"}), Names(items));
    // An export comes whole without a range; the record learns its length.
    Server()->ClearLog();
    const std::string target = local_.Join("Budget.xlsx");
    tagTRANSFER_INFO info;
    InitTransferInfo(&info);
    // Three slices are wanted on purpose: an export must still go out as a single request, as the
    // count of one below shows.
    info.slicesWanted = 3;
    int resume = 0;
    EXPECT_EQ(0u, fs->FetchFile(u"/Budget.xlsx", WideFromUtf8(target).c_str(), &info, &resume, 1)) << sink_.All();
    std::string text;
    RunTool("cat " + Quote(target), &text);
    EXPECT_EQ("sheet bytes", text);
    // "sheet bytes" is 11 characters long. The listing could not know this, because the backing
    // file is empty.
    EXPECT_EQ(11u, info.size);
    const auto exports = Requests("/export/", "GET");
    ASSERT_EQ(1u, exports.size());
    EXPECT_TRUE(exports[0]["range"].isNull());
    // The type named in the query shows that the sheet was asked for and not the PDF that Budget
    // also offers.
    EXPECT_NE(std::string::npos, exports[0]["query"].asString().find("spreadsheetml"));
    FreeTransferInfo(&info);
    // The file under the name that the rule changed is read by its id.
    CBuf data;
    // The call passes 100 for a file of 3 bytes, and the buffer must end up with the real length.
    EXPECT_EQ(0u, fs->ReadFileData(u"/a_b", &data, 100, 0));
    EXPECT_EQ(3u, data.Size());
}

TEST_F(GoogleDriveTest, AFailedPageFailsTheListingAndNothingIsMergedDeletedOrMade)
{
    // Backing names must differ on disk, so the clashes are made through metadata: Docs2 is shown
    // as a second "Docs", and report.dup as a second "report.txt" that is one hour newer. Docs2
    // holds two files against one in Docs, which decides the direction of the merge.
    MakeFile("Docs/y.txt", 4);
    MakeFile("Docs2/x.txt", 4);
    MakeFile("Docs2/z.txt", 4);
    MakeFile("report.txt", 4, "2022-01-01 10:00");
    MakeFile("report.dup", 4, "2022-01-01 11:00");
    // With these six folders the drive has 13 items: two Docs folders with three files, two
    // reports and f0 to f5. At three items a page the load takes five pages, so a failure on page
    // two leaves a tree that is clearly partial.
    for (int i = 0; i < 6; ++i) MakeDir("f" + std::to_string(i));
    // The second page of both tree loads fails, and so does its second read
    // (429: not sent again by the retry rule).
    const std::string fails = "0, 429, 429, 429, 429";
    // Each number in a "fail" list answers one matching request in turn, and 0 lets that request
    // through. So the first page arrives and the next four list requests get 429.
    ASSERT_TRUE(Server()->Control(R"({"page_size": 3, "meta": {"Docs2": {"name": "Docs"}, "report.dup": {"name": "report.txt"}},
                                      "fail": {"GET /drive/v3/files": [)" + fails + "]}}"));
    CVykPropertyBag bag;
    GoogleDriveHarness::Fill(bag);
    // With this switched on, the tree load has duplicates to clear as well as folders to merge.
    // Without it, the absence of a trashing PATCH would prove nothing.
    bag.SetInt("RemoveDuplicatedFiles", 1);
    CSyncFileSys_GoogleDrive* fs = Open(&bag);
    ASSERT_NE(nullptr, fs);
    // Starts as success, so the checks below pass only if the listing really reports an error.
    DWORD rc = 0;
    List(fs, u"/", &rc);
    EXPECT_NE(0u, rc);
    // A failed load must not look like a missing folder, because a caller could act on that answer
    // as if the contents were gone.
    EXPECT_NE(ERROR_PATH_NOT_FOUND, rc);
    EXPECT_NE(0u, fs->MakeFolder(u"/Docs/new"));   // no folder made from a partial tree
    // These four counts cover every way the tree load could change the drive: a merge sends PATCH
    // and DELETE, a duplicate is trashed by PATCH, and a new folder is a POST.
    EXPECT_EQ(0u, Count("DELETE"));
    EXPECT_EQ(0u, Count("POST", "/drive/"));
    EXPECT_EQ(0u, Count("POST", "/upload/"));
    EXPECT_EQ(0u, Count("PATCH"));
    // Whole, the same drive merges the folders and trashes the older file.
    Server()->ClearLog();
    std::string id;
    // The injected answers are used up by now, so this lookup gets all the pages, and the merge
    // and the clearing of duplicates follow from it.
    EXPECT_TRUE(fs->ResolvePath(kGDriveFolder, u"/f1/", false, id)) << sink_.All();
    EXPECT_TRUE(fs->ResolvePath(kGDriveFile, u"/report.txt", false, id)) << sink_.All();
    const auto patches = Requests("/drive/v3/files/", "PATCH");
    bool trashed = false, moved = false;
    for (const Json::Value& p : patches) {
        // Both kinds of change are PATCH requests on an item. Trashing shows in the body, a move
        // in the query, so one loop can tell them apart.
        if (p["body_json"]["trashed"].asBool()) trashed = true;
        if (p["query"].asString().find("addParents=") != std::string::npos) moved = true;
    }
    EXPECT_TRUE(trashed);
    EXPECT_TRUE(moved) << sink_.All();
    EXPECT_TRUE(sink_.Has("5 Delete Duplicated File /report.txt")) << sink_.All();
    EXPECT_TRUE(conformance::Exists(Backing("report.txt")));   // in the trash, not deleted
    EXPECT_EQ(1u, Count("DELETE"));   // the emptied folder
    // The folder with one file is emptied into the one with two, so Docs goes and y.txt is found
    // under Docs2. On the drive the surviving folder is still called "Docs".
    EXPECT_FALSE(conformance::Exists(Backing("Docs")));
    EXPECT_TRUE(conformance::Exists(Backing("Docs2/y.txt")));
    EXPECT_TRUE(conformance::Exists(Backing("Docs2/x.txt")));
}

TEST_F(GoogleDriveTest, AMoveOfAMergeRefusedWithATextErrorLeavesTheFileAndItsFolder)
{
    MakeFile("Docs/y.txt", 4);
    MakeFile("Docs2/x.txt", 4);
    MakeFile("Docs2/z.txt", 4);
    // The move of y.txt into the fuller Docs answers 404 with a text error.
    ASSERT_TRUE(Server()->Control(R"({"meta": {"Docs2": {"name": "Docs"}}, "text_errors": true,
                                      "fail": {"PATCH /drive/v3/files/*": [404]}})"));
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    std::string id;
    // This lookup loads the tree and so sets off the merge. The refused move must not fail the
    // lookup: the file stays reachable under the shared folder name.
    EXPECT_TRUE(fs->ResolvePath(kGDriveFile, u"/Docs/y.txt", false, id)) << sink_.All();
    // Exactly one PATCH shows that a 404 is taken as final and not sent again.
    EXPECT_EQ(1u, Count("PATCH"));
    // The emptied folder may be deleted only after its files have moved. Deleting Docs after a
    // refused move would take y.txt with it.
    EXPECT_EQ(0u, Count("DELETE"));
    EXPECT_TRUE(conformance::Exists(Backing("Docs/y.txt")));
}

TEST_F(GoogleDriveTest, NamesThatDifferOnlyInCaseAreBothListedAndNeitherIsTrashed)
{
    MakeFile("report.txt", 3, "2022-01-01 10:00");
    // This file is the newer one. If names were compared without regard to case, report.txt would
    // count as its older duplicate and be trashed.
    MakeFile("Report.txt", 4, "2022-01-01 11:00");
    CVykPropertyBag bag;
    GoogleDriveHarness::Fill(bag);
    bag.SetInt("RemoveDuplicatedFiles", 1);
    CSyncFileSys_GoogleDrive* fs = Open(&bag);
    ASSERT_NE(nullptr, fs);
    std::string id;
    // The lookup loads the tree with duplicate removal switched on, so any trashing would already
    // be in the log when the counts are taken.
    ASSERT_TRUE(fs->ResolvePath(kGDriveFile, u"/report.txt", false, id));
    DWORD rc = 1;
    // The capital R sorts first by byte value; both names have to be there.
    EXPECT_EQ((std::vector<std::string>{"Report.txt", "report.txt"}), Names(List(fs, u"/", &rc)));
    EXPECT_EQ(0u, rc);
    EXPECT_EQ(0u, Count("PATCH"));
    EXPECT_EQ(0u, Count("DELETE"));
}

// --- tokens and requests ---

TEST_F(GoogleDriveTest, ATokenDueIsRefreshedOnceForJoinedObjectsAndLifetimeZeroNeverEndsIn401)
{
    MakeFile("a.txt", 2);
    CSyncFileSys_GoogleDrive* first = Open();
    ASSERT_NE(nullptr, first);
    CSyncFileSys_GoogleDrive* second = Open();
    ASSERT_NE(nullptr, second);
    // After this the two objects hold one state, not two equal copies, which the pointer
    // comparison below confirms. A token refreshed through one of them is therefore seen by the
    // other.
    second->CopyStateFrom(first);
    ASSERT_EQ(first->SharedState(), second->SharedState());
    {
        // The state can be used by several connections at once, so even the test changes it only
        // under its lock.
        std::lock_guard<std::mutex> lock(first->SharedState()->lock);
        first->SharedState()->expiresIn = 3600;
        // The token is made 55 minutes old, which is 55 * 60 * 10000000 units of 100 nanoseconds.
        // Of its 3600 seconds, 300 are left, and the side must already treat it as due although it
        // has not run out.
        first->SharedState()->tokenTime = Now() - 55ull * 60 * 10000000;
    }
    Server()->ClearLog();
    ULONGLONG size = 0;
    EXPECT_EQ(1, first->QueryFileSize(u"/a.txt", &size));
    // The first query has refreshed the token, so this one must find it fresh. A second POST to
    // /token would mean that the state is not shared.
    EXPECT_EQ(1, second->QueryFileSize(u"/a.txt", &size));
    const auto refreshes = Requests("/token", "POST");
    ASSERT_EQ(1u, refreshes.size());
    EXPECT_EQ("refresh_token", refreshes[0]["grant_type"].asString());
    EXPECT_TRUE(refreshes[0]["client_id_ok"].asBool());
    EXPECT_TRUE(refreshes[0]["client_secret_ok"].asBool());
    {
        std::lock_guard<std::mutex> lock(first->SharedState()->lock);
        // 3599 differs from the 3600 set above, so this value can only have come from the server's
        // answer.
        EXPECT_EQ(3599, first->SharedState()->expiresIn);   // the answer's lifetime is kept
    }
    // With no lifetime every request finds a fresh token.
    CVykPropertyBag bag;
    GoogleDriveHarness::Fill(bag);
    bag.SetInt("OAuth2_uExpiresIn", 0);
    CSyncFileSys_GoogleDrive* zero = Open(&bag);
    ASSERT_NE(nullptr, zero);
    {
        std::lock_guard<std::mutex> lock(zero->SharedState()->lock);
        // Set once more after Open, so the requests below start from a lifetime of zero whatever
        // opening the connection stored.
        zero->SharedState()->expiresIn = 0;
    }
    Server()->ClearLog();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, zero->QueryFileSize(u"/a.txt", &size));
    // The whole log is checked, not just one path, so a 401 that was quietly repaired by a second
    // attempt would still show.
    for (const std::string& line : Server()->LogLines()) EXPECT_NE(401, ParseLine(line)["status"].asInt()) << line;
    // The stand-in's log holds no secret.
    std::string found;
    // grep -c prints a count even when nothing matches, while its exit status is then 1. That is
    // why the printed text is compared and the status ignored. With -F the values are taken
    // literally, not as patterns.
    RunTool("grep -c -F -e " + Quote(GoogleDriveStandIn::kToken) + " -e " + Quote(GoogleDriveStandIn::kClientSecret) +
                " -e " + Quote(GoogleDriveStandIn::kRefresh) + " " + Quote(Server()->LogFile()),
            &found);
    EXPECT_EQ("0\n", found);
}

TEST_F(GoogleDriveTest, ServerErrorsAreSentFourTimesAnd429Once)
{
    MakeFile("a.txt", 2);
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    std::string id;
    // The id is needed to aim the injected failures at this one item, and the lookup loads the
    // tree so that list requests stay out of the counts.
    ASSERT_TRUE(fs->ResolvePath(kGDriveFile, u"/a.txt", false, id));
    // "fail" is the list of answers given in turn, "requests" the number of GETs expected in all,
    // and "result" the return value of QueryFileInfo: 1 for a file, -1 when the question could not
    // be answered.
    struct Case {
        const char* label;
        const char* fail;
        size_t requests;
        int result;
    };
    // In the first case three errors use up the list and the fourth attempt gets 200, so the
    // result is 1. With four 503 the fourth attempt fails too and is the last one. A 429 ends the
    // matter after a single request.
    const Case cases[] = {
        {"500-504 then 200", "[500, 502, 504]", 4, 1},
        {"four 503", "[503, 503, 503, 503]", 4, -1},
        {"429", "[429]", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(Server()->Control(std::string(R"({"fail": {"GET /drive/v3/files/)") + id + "\": " + c.fail + "}}"));
        Server()->ClearLog();
        // All output pointers are null, so only the return value is asked for; the side must
        // accept that.
        EXPECT_EQ(c.result, fs->QueryFileInfo(u"/a.txt", nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.requests, Requests("/drive/v3/files/" + id, "GET").size());
        // Resetting drops any answers that are left over, which would otherwise be served to the
        // next case.
        Server()->Control(R"({"reset": true})");
    }
}

// --- folders and queries ---

TEST_F(GoogleDriveTest, MissingFoldersAreMadeBelowTheDeepestOneAndTheRootNeedsNoRequest)
{
    MakeDir("a");
    MakeFile("a/f.bin", 1234, "2021-03-04 05:06:07.250");
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    std::string a;
    // Resolving the folder first loads the tree, so the empty log checked below speaks for the
    // root query alone.
    ASSERT_TRUE(fs->ResolvePath(kGDriveFolder, u"/a/", false, a));
    Server()->ClearLog();
    DWORD attributes = 0;
    // The return value 2 stands for a folder, as 1 does for a file. The root is known without
    // asking, so the log must stay empty.
    EXPECT_EQ(2, fs->QueryFileInfo(u"/", nullptr, nullptr, &attributes, nullptr));
    EXPECT_EQ(DWORD(FILE_ATTRIBUTE_DIRECTORY), attributes);
    EXPECT_TRUE(Server()->LogLines().empty());
    // Only b and c are missing, hence two POSTs and none for a.
    EXPECT_EQ(0u, fs->MakeFolder(u"/a/b/c"));
    const auto posts = Requests("/drive/v3/files", "POST");
    ASSERT_EQ(2u, posts.size());
    EXPECT_EQ("b", posts[0]["body_json"]["name"].asString());
    // The parent is given by id, not by path. The new folder must hang below the existing a, not
    // below the root.
    EXPECT_EQ(a, posts[0]["body_json"]["parents"][0].asString());
    EXPECT_EQ("application/vnd.google-apps.folder", posts[0]["body_json"]["mimeType"].asString());
    EXPECT_EQ("c", posts[1]["body_json"]["name"].asString());
    std::string b;
    ASSERT_TRUE(fs->ResolvePath(kGDriveFolder, u"/a/b/", false, b));
    // The parent of c is the id that the server gave to b, so the requests cannot be swapped or
    // sent together: b's answer has to be in first.
    EXPECT_EQ(b, posts[1]["body_json"]["parents"][0].asString());
    EXPECT_TRUE(conformance::Exists(Backing("a/b/c")));
    // Made again: nothing sent. Size and time come from the answer.
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->MakeFolder(u"/a/b/c"));
    EXPECT_EQ(0u, Count("POST"));
    FILETIME time{};
    ULONGLONG size = 0;
    BYTE precision = 0;
    EXPECT_EQ(1, fs->QueryFileInfo(u"/a/f.bin", &time, &size, &attributes, &precision));
    EXPECT_EQ(1234u, size);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&time, &st);
    EXPECT_EQ(2021, st.wYear);
    // The file was planted with .250 seconds, so this shows that the fraction survives the way
    // from the server's text to the FILETIME.
    EXPECT_EQ(250, st.wMilliseconds);
    // 0 means that the file is known to be missing, which is a different answer from the -1 of a
    // failed request.
    EXPECT_EQ(0, fs->QueryFileInfo(u"/a/missing.bin", nullptr, nullptr, nullptr, nullptr));
    // "." and ".." are no names for the drive.
    EXPECT_NE(0u, fs->MakeFolder(u"/a/../x"));
    EXPECT_FALSE(conformance::Exists(Backing("x")));
}

// --- downloads ---

TEST_F(GoogleDriveTest, ThreeWorkersFetch40MiBInRangesByteForByte)
{
    constexpr size_t kSize = 40u << 20;
    MakeFile("big.bin", kSize);
    // All three sides are given this one manager, because they write to the same target file.
    CSharedReadWriteFileMngr manager;
    const std::string target = local_.Join("big.bin");
    tagTRANSFER_INFO info = Record(Backing("big.bin"), 3);
    std::vector<CSyncFileSys_GoogleDrive*> sides;
    for (int i = 0; i < 3; ++i) {
        CSyncFileSys_GoogleDrive* fs = Open();
        ASSERT_NE(nullptr, fs);
        // The later sides join the state of the first, so the tree loaded through sides[0] below
        // serves all of them.
        if (i) fs->CopyStateFrom(sides[0]);
        fs->SetSharedFileMngr(&manager);
        sides.push_back(fs);
    }
    std::string id;
    ASSERT_TRUE(sides[0]->ResolvePath(kGDriveFile, u"/big.bin", false, id));
    // Cleared after the lookup, so what is logged under the file's id from here on belongs to the
    // download.
    Server()->ClearLog();
    FetchTogether(sides, u"/big.bin", target, info, Backing("big.bin"));
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Json::Value& r : Requests("/drive/v3/files/" + id, "GET")) {
        EXPECT_EQ("token", r["auth"].asString());
        EXPECT_NE(std::string::npos, r["query"].asString().find("alt=media&supportsAllDrives=true"));
        AddRange(r, ranges);
    }
    // One range for each worker. The cover check then compares the ranges with the size of the
    // file.
    ASSERT_EQ(3u, ranges.size());
    ExpectCover(ranges, kSize);
    FreeTransferInfo(&info);
}

TEST_F(GoogleDriveTest, MultipartRangesGiveTheSameBytesAndAWholeAnswerToARangeIsRefused)
{
    constexpr size_t kSize = 12u << 20;
    MakeFile("m.bin", kSize);
    struct Case {
        const char* label;
        const char* control;
        bool ok;
    };
    // The first control changes only the wrapping of the answer, so the bytes must come out the
    // same. The second makes the server answer a range request with 200 and the whole file;
    // writing that at the offset of a slice would put wrong bytes there, so the fetch must fail.
    const Case cases[] = {{"multipart/byteranges", R"({"multipart_ranges": true})", true},
                          {"200 for a range", R"({"ignore_range": true})", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(Server()->Control(c.control));
        CSyncFileSys_GoogleDrive* fs = Open();
        ASSERT_NE(nullptr, fs);
        std::string id;
        ASSERT_TRUE(fs->ResolvePath(kGDriveFile, u"/m.bin", false, id));
        CSharedReadWriteFileMngr manager;
        fs->SetSharedFileMngr(&manager);
        // Each case has its own target, so nothing left by the first can help or disturb the
        // second.
        const std::string target = local_.Join(std::string("m-") + (c.ok ? "ok" : "bad"));
        tagTRANSFER_INFO info = Record(Backing("m.bin"), 2);
        DWORD r = 0;
        int resume = 0;
        // ERROR_PARTIAL_COPY is no failure here: a part is done and more remains. With a single
        // side working, the call is repeated until another result comes.
        do r = fs->FetchFile(u"/m.bin", WideFromUtf8(target).c_str(), &info, &resume, 1);
        while (r == ERROR_PARTIAL_COPY);
        if (c.ok) {
            EXPECT_EQ(0u, r) << sink_.All();
            EXPECT_TRUE(conformance::SameBytes(Backing("m.bin"), target));
        } else {
            EXPECT_NE(0u, r);
        }
        FreeTransferInfo(&info);
        Server()->Control(R"({"reset": true})");
    }
}

TEST_F(GoogleDriveTest, AFetchWithoutRecordWhoseSizeCannotBeAskedFailsAndWritesNothing)
{
    MakeFile("s.bin", 3000);
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    std::string id;
    ASSERT_TRUE(fs->ResolvePath(kGDriveFile, u"/s.bin", false, id));
    // Both answers are final at once, so a single entry is enough to make the question fail; a 503
    // would be asked again and then succeed.
    for (const char* fail : {"[404]", "[429]"}) {
        SCOPED_TRACE(fail);
        ASSERT_TRUE(Server()->Control(std::string(R"({"fail": {"GET /drive/v3/files/)") + id + "\": " + fail + "}}"));
        const std::string target = local_.Join("s.bin");
        int resume = 0;
        // With no record the side has no size to go by and must ask the server first. If that
        // fails, it must stop before it creates the local file.
        EXPECT_NE(0u, fs->FetchFile(u"/s.bin", WideFromUtf8(target).c_str(), nullptr, &resume, 1));
        // "test -e" gives a non-zero status when the path does not exist, so this checks that not
        // even an empty file was left.
        EXPECT_NE(0, RunTool("test -e " + Quote(target)));
        Server()->Control(R"({"reset": true})");
    }
    // Asked while the server answers, the size gives the whole file.
    const std::string target = local_.Join("s.bin");
    int resume = 0;
    EXPECT_EQ(0u, fs->FetchFile(u"/s.bin", WideFromUtf8(target).c_str(), nullptr, &resume, 1)) << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(Backing("s.bin"), target));
}

TEST_F(GoogleDriveTest, AnAbortGives1223AndAnOlderPartialFileAndResumeFetchesOnlyTheRest)
{
    constexpr size_t kSize = 20u << 20;
    MakeFile("r.bin", kSize);
    CSharedReadWriteFileMngr manager;
    const std::string target = local_.Join("r.bin");
    tagTRANSFER_INFO info = Record(Backing("r.bin"), 2);
    // This test needs its own sink, because that is what triggers the abort; the sides opened
    // without one keep the shared sink_.
    Sink aborting;
    CSyncFileSys_GoogleDrive* fs = Open(nullptr, &aborting);
    ASSERT_NE(nullptr, fs);
    fs->SetSharedFileMngr(&manager);
    std::string id;
    ASSERT_TRUE(fs->ResolvePath(kGDriveFile, u"/r.bin", false, id));
    // The abort is armed after the lookup, so it strikes in the download and not in the tree load.
    // It also needs the side that Open returns.
    aborting.abortFs = fs;
    // 3 MiB of 20 MiB: some data has arrived by then and plenty is still to come, so the resume
    // has both something to keep and something to fetch.
    aborting.abortAt = 3u << 20;
    int resume = 0;
    EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->FetchFile(u"/r.bin", WideFromUtf8(target).c_str(), &info, &resume, 0));
    // The flag comes back as 1, which tells the caller that another attempt can go on from here.
    // The second fetch below is given this same variable.
    EXPECT_EQ(1, resume);
    // The abort may run on a thread of the sink, which has to end before the test goes on. If it
    // never started, there is nothing to join.
    if (aborting.aborter.joinable()) aborting.aborter.join();
    WIN32_FILE_ATTRIBUTE_DATA local{};
    ASSERT_TRUE(GetFileAttributesExW(WideFromUtf8(target).c_str(), GetFileExInfoStandard, &local));
    const uint64_t source = (uint64_t(info.modified.dwHighDateTime) << 32) | info.modified.dwLowDateTime;
    const uint64_t partial = (uint64_t(local.ftLastWriteTime.dwHighDateTime) << 32) | local.ftLastWriteTime.dwLowDateTime;
    // 1200000000 units of 100 nanoseconds are 120 seconds. The partial file is stamped two minutes
    // older than its source, so a comparison of times does not take it for a finished copy.
    EXPECT_EQ(source - 1200000000ull, partial);
    // A fresh side resumes: what arrived is not asked for again.
    CSyncFileSys_GoogleDrive* again = Open();
    ASSERT_NE(nullptr, again);
    // The new side gets the manager and the record of the aborted run, so it can know which parts
    // are already there.
    again->SetSharedFileMngr(&manager);
    Server()->ClearLog();
    DWORD r = 0;
    do r = again->FetchFile(u"/r.bin", WideFromUtf8(target).c_str(), &info, &resume, 1);
    while (r == ERROR_PARTIAL_COPY);
    EXPECT_EQ(0u, r) << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(Backing("r.bin"), target));
    // Adds up the bytes requested in the second run. Both ends of a range are included, so
    // bytes=0-1048575 counts as 1048576. A request without a readable range counts as the whole
    // file, which makes the upper check fail.
    uint64_t asked = 0;
    for (const Json::Value& req : Requests("/drive/v3/files/" + id, "GET")) {
        unsigned long long a = 0, b = 0;
        if (req["range"].isString() && std::sscanf(req["range"].asCString(), "bytes=%llu-%llu", &a, &b) == 2)
            asked += b - a + 1;
        else
            asked += kSize;
    }
    EXPECT_LT(asked, kSize);
    EXPECT_GT(asked, 0u);
    FreeTransferInfo(&info);
}

// --- uploads ---

TEST_F(GoogleDriveTest, BelowTheLimitOneMultipartPostWhoseBodyParsesToTheFileAndAnEmptyFileToAnEmptyPart)
{
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    MakeDir("up");
    // The two ends of the multipart road: the largest size that still goes in one POST, and a file
    // with no bytes at all.
    for (const uint64_t size : {uint64_t(kGoogleMultipartLimit - 1), uint64_t(0)}) {
        SCOPED_TRACE(size);
        const std::string source = local_.Join("s" + std::to_string(size));
        // The fixed date with milliseconds lets the test compare the time in the upload's metadata
        // exactly.
        ASSERT_EQ(0, RunTool("head -c " + std::to_string(size) + " /dev/urandom > " + Quote(source) +
                             " && touch -d '2020-02-03 04:05:06.789' " + Quote(source)));
        const std::u16string remote = WideFromUtf8("/up/s" + std::to_string(size) + ".bin");
        Server()->ClearLog();
        tagTRANSFER_INFO info = Record(source);
        // Starts at 1 so that the 0 checked afterwards must have been written by the call: this
        // road has nothing to resume.
        int resume = 1;
        EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(source).c_str(), remote.c_str(), &info, &resume, 1)) << sink_.All();
        EXPECT_EQ(0, resume);
        const auto posts = Requests("/upload/drive/v3/files", "POST");
        ASSERT_EQ(1u, posts.size());
        EXPECT_NE(std::string::npos, posts[0]["query"].asString().find("uploadType=multipart"));
        EXPECT_EQ("multipart/related; boundary=Quorbel_Multi_Part", posts[0]["content_type"].asString());
        // The length and the checksum are those of the media part as the server parsed it, so a
        // boundary in the wrong place or a stray line break would show here.
        EXPECT_EQ(int(size), posts[0]["media_length"].asInt());
        EXPECT_EQ(conformance::Md5Sum(source), posts[0]["media_md5"].asString());
        EXPECT_EQ("2020-02-03T04:05:06.789Z", posts[0]["body_json"]["modifiedTime"].asString());
        EXPECT_TRUE(conformance::SameBytes(source, Backing("up/s" + std::to_string(size) + ".bin")));
        // The largest size below the limit must not open a session; this guards the border from
        // one side, and the test of the limit itself from the other.
        EXPECT_TRUE(Requests("/upload/session/").empty());
        FreeTransferInfo(&info);
    }
    // A buffer names no time; the cached item learnt the file.
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->WriteFileData(u"/up/w.txt", "abc", 3, 1));
    const auto posts = Requests("/upload/drive/v3/files", "POST");
    ASSERT_EQ(1u, posts.size());
    // Bytes from memory have no file time. The field must be left out altogether, since a made-up
    // time would be stored as if it were real.
    EXPECT_FALSE(posts[0]["body_json"].isMember("modifiedTime"));
    ULONGLONG size = 0;
    EXPECT_EQ(1, fs->QueryFileSize(u"/up/w.txt", &size));
    EXPECT_EQ(3u, size);
    // A file in the root names "root" as its parent.
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->WriteFileData(u"/top.txt", "x", 1, 1));
    // at(0) throws when no request was logged, which fails the test cleanly, where [0] on an empty
    // vector would be undefined.
    EXPECT_EQ("root", Requests("/upload/drive/v3/files", "POST").at(0)["body_json"]["parents"][0].asString());
}

TEST_F(GoogleDriveTest, FromTheLimitASessionInChunksThatResumesFromTheServersRangeAfterADrop)
{
    constexpr uint64_t kSize = 20000000;
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    const std::string source = local_.Join("big.bin");
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(kSize) + " /dev/urandom > " + Quote(source)));
    // The limit itself opens a session.
    const std::string edge = local_.Join("edge.bin");
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(kGoogleMultipartLimit) + " /dev/urandom > " + Quote(edge)));
    Server()->ClearLog();
    tagTRANSFER_INFO one = Record(edge);
    int resume = 0;
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(edge).c_str(), u"/edge.bin", &one, &resume, 1)) << sink_.All();
    EXPECT_TRUE(Requests("/upload/drive/v3/files", "POST").at(0)["query"].asString().find("uploadType=resumable") !=
                std::string::npos);
    EXPECT_TRUE(conformance::SameBytes(edge, Backing("edge.bin")));
    FreeTransferInfo(&one);

    // The connection is cut after 60 percent, at 12000000 of 20000000 bytes, so the server holds a
    // good part but not the end.
    ASSERT_TRUE(Server()->Control("{\"drop_upload_at\": " + std::to_string(kSize * 6 / 10) + "}"));
    Server()->ClearLog();
    tagTRANSFER_INFO info = Record(source);
    EXPECT_NE(0u, fs->StoreFile(WideFromUtf8(source).c_str(), u"/big.bin", &info, &resume, 1));
    // The failed call raises the flag from 0 to 1: the session is still alive and can be
    // continued.
    EXPECT_EQ(1, resume);
    // Until the session is complete the drive shows no file, not even a short one.
    EXPECT_FALSE(conformance::Exists(Backing("big.bin")));
    {
        // The session map belongs to the shared state and is keyed by the remote path, so it is
        // read under treeLock. The entry has to be there, or the next attempt would not know which
        // session to ask about.
        std::lock_guard<std::recursive_mutex> hold(fs->State()->treeLock);
        EXPECT_EQ(1u, fs->State()->uploadSessionUrls.count(u"/big.bin"));
    }
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(source).c_str(), u"/big.bin", &info, &resume, 1)) << sink_.All();
    EXPECT_TRUE(conformance::SameBytes(source, Backing("big.bin")));
    const auto puts = Requests("/upload/session/", "PUT");
    ASSERT_GE(puts.size(), 2u);
    EXPECT_EQ("bytes */*", puts[0]["content_range"].asString());
    EXPECT_EQ(308, puts[0]["status"].asInt());
    unsigned long long first = 0, last = 0, total = 0;
    ASSERT_EQ(3, std::sscanf(puts[1]["content_range"].asCString(), "bytes %llu-%llu/%llu", &first, &last, &total));
    EXPECT_GT(first, 0u);   // what the server held is not sent again
    // Sessions work in units of 256 KiB, which is 262144 bytes. The largest such multiple below
    // the cut at 12000000 is 45 * 262144 = 11796480.
    EXPECT_EQ(0u, first % 262144);
    // Starts behind the status query and stops before the last PUT. The final chunk may have any
    // length, since 20000000 is no multiple of 262144.
    for (size_t i = 1; i + 1 < puts.size(); ++i) {
        ASSERT_EQ(3, std::sscanf(puts[i]["content_range"].asCString(), "bytes %llu-%llu/%llu", &first, &last, &total));
        EXPECT_EQ(0u, (last - first + 1) % 262144) << puts[i]["content_range"].asString();
    }
    // A POST here would mean that a new session had been opened and the bytes already held thrown
    // away.
    EXPECT_TRUE(Requests("/upload/drive/v3/files", "POST").empty());
    {
        std::lock_guard<std::recursive_mutex> hold(fs->State()->treeLock);
        // A finished upload must drop its entry, or the next store to this path would try to
        // continue a session that is over.
        EXPECT_EQ(0u, fs->State()->uploadSessionUrls.count(u"/big.bin"));
    }
    // No session query string reaches the side's log.
    EXPECT_FALSE(sink_.Has("upload_id="));
    FreeTransferInfo(&info);
}

TEST_F(GoogleDriveTest, A404OnASliceStartsANewSessionNextTime)
{
    constexpr uint64_t kSize = 12000000;
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    const std::string source = local_.Join("s.bin");
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(kSize) + " /dev/urandom > " + Quote(source)));
    // The first PUT of the session goes through and the second gets 404, so the session is lost
    // midway and not at its start.
    ASSERT_TRUE(Server()->Control(R"({"fail": {"PUT /upload/session/*": [0, 404]}})"));
    tagTRANSFER_INFO info = Record(source);
    int resume = 0;
    EXPECT_NE(0u, fs->StoreFile(WideFromUtf8(source).c_str(), u"/s.bin", &info, &resume, 1));
    // Unlike a dropped connection, a 404 means that the session no longer exists, so there is
    // nothing to resume.
    EXPECT_EQ(0, resume);
    Server()->ClearLog();
    // The caller asks for a resume all the same. The side must have forgotten the dead session,
    // and therefore opens a new one instead of asking about the old.
    resume = 1;
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(source).c_str(), u"/s.bin", &info, &resume, 1)) << sink_.All();
    EXPECT_EQ(1u, Requests("/upload/drive/v3/files", "POST").size());   // a new session
    EXPECT_TRUE(conformance::SameBytes(source, Backing("s.bin")));
    FreeTransferInfo(&info);
}

TEST_F(GoogleDriveTest, UpdatingAFileKeepsItsIdOnBothRoadsAndAFailedUpdateKeepsTheOldContent)
{
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    struct Case {
        const char* label;
        uint64_t size;
    };
    // One size on each side of the limit, so the same checks run once for the single request and
    // once for the session.
    for (const Case& c : {Case{"multipart", 1000}, Case{"session", kGoogleMultipartLimit + 10}}) {
        SCOPED_TRACE(c.label);
        const std::string name = std::string(c.label) + ".bin";
        MakeFile(name, 77);
        // A copy of the old content is kept aside, because the backing file itself is what the
        // update replaces.
        const std::string before = local_.Join("before-" + name);
        ASSERT_EQ(0, RunTool("cp " + Quote(Backing(name)) + " " + Quote(before)));
        fs->ClearCache();   // planted after the tree was loaded
        std::string id;
        ASSERT_TRUE(fs->ResolvePath(kGDriveFile, WideFromUtf8("/" + name), false, id)) << sink_.All();
        const std::string source = local_.Join(name);
        ASSERT_EQ(0, RunTool("head -c " + std::to_string(c.size) + " /dev/urandom > " + Quote(source)));
        tagTRANSFER_INFO info = Record(source);
        int resume = 0;
        // Cut off halfway: the stored file is as it was.
        ASSERT_TRUE(Server()->Control(c.size > kGoogleMultipartLimit
                                          ? "{\"drop_upload_at\": " + std::to_string(c.size / 2) + "}"
                                          : std::string(R"({"fail": {"PATCH /upload/drive/v3/files/*": [400]}})")));
        // Both kinds of injected failure must be reported: a refused PATCH on the multipart road,
        // and a connection cut at half the size on the session road.
        EXPECT_NE(0u, fs->StoreFile(WideFromUtf8(source).c_str(), WideFromUtf8("/" + name).c_str(), &info, &resume, 1));
        EXPECT_TRUE(conformance::SameBytes(before, Backing(name)));
        Server()->Control(R"({"reset": true})");
        Server()->ClearLog();
        // Resume is allowed for both. The session case may have something to continue, the
        // multipart case starts afresh, and both must end with the complete new content.
        resume = 1;
        EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(source).c_str(), WideFromUtf8("/" + name).c_str(), &info, &resume, 1))
            << sink_.All();
        EXPECT_TRUE(conformance::SameBytes(source, Backing(name)));
        std::string after;
        ASSERT_TRUE(fs->ResolvePath(kGDriveFile, WideFromUtf8("/" + name), false, after));
        // The same id shows that the content was replaced in place. Deleting the file and making
        // it again would give the same bytes under another id, and whatever refers to the file by
        // id would lose it.
        EXPECT_EQ(id, after);
        EXPECT_TRUE(Requests("/drive/v3/files/", "DELETE").empty());
        FreeTransferInfo(&info);
    }
}

TEST_F(GoogleDriveTest, A400KeepsTheServersTextBesideTheHintOnBothRoadsAndDropsResume)
{
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    struct Case {
        const char* label;
        uint64_t size;
        const char* fail;
    };
    // The 400 strikes at different requests: at the only POST on the multipart road, and at the
    // first PUT after a session was opened on the other.
    for (const Case& c : {Case{"multipart", 1000, R"({"fail": {"POST /upload/drive/v3/files": [400]}})"},
                          Case{"session", kGoogleMultipartLimit + 10, R"({"fail": {"PUT /upload/session/*": [400]}})"}}) {
        SCOPED_TRACE(c.label);
        const std::string source = local_.Join(std::string(c.label) + ".bin");
        ASSERT_EQ(0, RunTool("head -c " + std::to_string(c.size) + " /dev/urandom > " + Quote(source)));
        ASSERT_TRUE(Server()->Control(c.fail));
        tagTRANSFER_INFO info = Record(source);
        int resume = 1;
        const DWORD r = fs->StoreFile(WideFromUtf8(source).c_str(), WideFromUtf8("/" + std::string(c.label)).c_str(),
                                      &info, &resume, 1);
        ASSERT_NE(0u, r);
        // It went in as 1 and must come back as 0: the server has refused the upload itself, so
        // continuing it would not help.
        EXPECT_EQ(0, resume);
        WCHAR text[512] = {};
        ASSERT_GT(fs->FormatErrorMessage(r, text, 512), 0);
        // "injected failure" is the server's own text and the sentence in brackets is the side's
        // hint. The user needs both, and the wording must be the same on both roads.
        EXPECT_EQ("400 Bad Request: injected failure (May be you can not upload files to this folder.)",
                  Utf8FromWide(text));
        Server()->Control(R"({"reset": true})");
        FreeTransferInfo(&info);
    }
}

TEST_F(GoogleDriveTest, ServerErrorsOnUploadsAreSentAgainOnlyWhileTheAnswersCameWithinTheSendTimeOut)
{
    // A subclass with a short send time-out stands in for the ordinary side, so the time limit is
    // reached without a long wait.
    auto* fs = Open<ShortSendTimeOut<CSyncFileSys_GoogleDrive>>();
    ASSERT_NE(nullptr, fs);
    struct Case {
        const char* label;
        uint64_t size;
        const char* fail;
        const char* path;
        const char* method;
    };
    // Each 503 takes half the time-out: the second is final on both roads
    // (a session's status queries between them pass).
    for (const Case& c : {Case{"multipart", 1000, R"({"fail": {"POST /upload/drive/v3/files": [503, 503, 503, 503]}})",
                               "/upload/drive/v3/files", "POST"},
                          Case{"session", kGoogleMultipartLimit + 10,
                               R"({"fail": {"PUT /upload/session/*": [503, 0, 503, 0, 503, 0, 503]}})", "/upload/session/",
                               "PUT"}}) {
        SCOPED_TRACE(c.label);
        const std::string source = local_.Join(std::string(c.label) + ".bin");
        ASSERT_EQ(0, RunTool("head -c " + std::to_string(c.size) + " /dev/urandom > " + Quote(source)));
        ASSERT_TRUE(Server()->Control(c.fail));
        // This adds to the failures set just before and does not replace them: the answers are
        // both slow and refused.
        ASSERT_TRUE(Server()->Control("{\"slow\": " + std::to_string(kSlowAnswer) + "}"));
        Server()->ClearLog();
        tagTRANSFER_INFO info = Record(source);
        int resume = 0;
        EXPECT_NE(0u, fs->StoreFile(WideFromUtf8(source).c_str(), WideFromUtf8("/" + std::string(c.label)).c_str(),
                                    &info, &resume, 1));
        size_t refused = 0;
        // The comparison adds 1 for each 503, so status queries that pass on the session road are
        // not counted.
        for (const Json::Value& r : Requests(c.path, c.method)) refused += r["status"].asInt() == 503;
        // After the first 503 half of the time is gone and one more attempt is allowed; after the
        // second it is used up. Quick errors would be sent up to four times, which is why four 503
        // are prepared.
        EXPECT_EQ(2u, refused);
        Server()->Control(R"({"reset": true})");
        FreeTransferInfo(&info);
    }
}

// --- rename, move, times and removal ---

TEST_F(GoogleDriveTest, AMoveIsOnePatchWithBothParentsAndMakesTheTargetFolderFirst)
{
    MakeDir("A");
    MakeFile("A/f.txt", 10, "2021-01-02 03:04:05.600");
    MakeFile("top.txt", 5);
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    std::string a, f;
    // The ids of the old folder and the file are taken before the move, so the request and the
    // result can be compared with them.
    ASSERT_TRUE(fs->ResolvePath(kGDriveFolder, u"/A/", false, a));
    ASSERT_TRUE(fs->ResolvePath(kGDriveFile, u"/A/f.txt", false, f));
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->RenameFile(u"/A/f.txt", u"/B/g.txt")) << sink_.All();
    EXPECT_EQ(1u, Requests("/drive/v3/files", "POST").size());   // B made first
    std::string b;
    ASSERT_TRUE(fs->ResolvePath(kGDriveFolder, u"/B/", false, b));
    const auto patches = Requests("/drive/v3/files/" + f, "PATCH");
    ASSERT_EQ(1u, patches.size());
    // Adding the new parent and removing the old one in the same request leaves no moment at which
    // the file is in both folders or in none.
    EXPECT_NE(std::string::npos, patches[0]["query"].asString().find("&addParents=" + b + "&removeParents=" + a));
    EXPECT_EQ("g.txt", patches[0]["body_json"]["name"].asString());
    // The old time is sent along with the new name, so the move does not pass for a change of the
    // content.
    EXPECT_EQ("2021-01-02T03:04:05.600Z", patches[0]["body_json"]["modifiedTime"].asString());
    EXPECT_TRUE(conformance::Exists(Backing("B/g.txt")));
    EXPECT_FALSE(conformance::Exists(Backing("A/f.txt")));
    std::string moved;
    EXPECT_TRUE(fs->ResolvePath(kGDriveFile, u"/B/g.txt", false, moved));
    // The cached tree has followed the move: the new path leads to the same id as the old one did.
    EXPECT_EQ(f, moved);
    // Out of the root: "root" names it. A rename in place names no parent.
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->RenameFile(u"/top.txt", u"/B/top.txt"));
    EXPECT_NE(std::string::npos,
              Requests("/drive/v3/files/", "PATCH").at(0)["query"].asString().find("&removeParents=root"));
    Server()->ClearLog();
    EXPECT_EQ(0u, fs->RenameFile(u"/B/top.txt", u"/B/renamed.txt"));
    // "Parents" is part of both addParents and removeParents, so one search rules out the two of
    // them.
    EXPECT_EQ(std::string::npos, Requests("/drive/v3/files/", "PATCH").at(0)["query"].asString().find("Parents"));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), fs->RenameFile(u"/nothing.txt", u"/B/x.txt"));
}

TEST_F(GoogleDriveTest, AFileRemovalOrStoreOnAFolderPathOrTheRootLeavesTheFolder)
{
    MakeFile("a/keep.txt", 3);
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    std::string a;
    ASSERT_TRUE(fs->ResolvePath(kGDriveFolder, u"/a/", false, a));
    Server()->ClearLog();
    // The removal of a file must look at what the path leads to. On the drive, deleting a folder
    // takes everything in it along, and "/" would be the whole drive.
    for (const char16_t* path : {u"/a/", u"/"}) {
        SCOPED_TRACE(Utf8FromWide(path));
        EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), fs->RemoveFile(path, 0, 0));
    }
    EXPECT_EQ(0u, Count("DELETE"));
    // A file stored under the folder's path is no update of the folder.
    const std::string source = local_.Join("s.bin");
    ASSERT_EQ(0, RunTool("head -c 100 /dev/urandom > " + Quote(source)));
    int resume = 0;
    // The result is deliberately not checked. What counts is that the folder's id is not used as
    // the target of an update.
    fs->StoreFile(WideFromUtf8(source).c_str(), u"/a/", nullptr, &resume, 1);
    EXPECT_TRUE(Requests("/upload/drive/v3/files/" + a, "PATCH").empty());
    EXPECT_TRUE(conformance::Exists(Backing("a/keep.txt")));
}

TEST_F(GoogleDriveTest, ATimeChangeOutlastsThreeServerErrorsAndAGoneItemRemovesFine)
{
    MakeFile("t.txt", 3);
    MakeFile("gone.txt", 3);
    CSyncFileSys_GoogleDrive* fs = Open();
    ASSERT_NE(nullptr, fs);
    std::string t;
    ASSERT_TRUE(fs->ResolvePath(kGDriveFile, u"/t.txt", false, t));
    // Three errors are the most that the retry rule can outlast, since the fourth attempt is the
    // last.
    ASSERT_TRUE(Server()->Control(std::string(R"({"fail": {"PATCH /drive/v3/files/)") + t + R"(": [500, 500, 500]}})"));
    // The third member is the day of the week, which SystemTimeToFileTime ignores, so the 0 does
    // no harm; the date is the eighth of July.
    SYSTEMTIME st{2019, 7, 0, 8, 9, 10, 11, 120};
    FILETIME when{};
    SystemTimeToFileTime(&st, &when);
    Server()->ClearLog();
    EXPECT_EQ(1, fs->ChangeFileTime(u"/t.txt", &when));
    const auto patches = Requests("/drive/v3/files/" + t, "PATCH");
    ASSERT_EQ(4u, patches.size());
    EXPECT_EQ(200, patches[3]["status"].asInt());
    // A new time is no new content, so the request asks the server not to keep another revision
    // for it.
    EXPECT_NE(std::string::npos, patches[3]["query"].asString().find("newRevision=false"));
    EXPECT_EQ("2019-07-08T09:10:11.120Z", patches[3]["body_json"]["modifiedTime"].asString());
    std::string stamp;
    // Reads the time back from the backing file, in UTC and with milliseconds, to show that the
    // server stored what the request named.
    RunTool("date -u -r " + Quote(Backing("t.txt")) + " '+%Y-%m-%d %H:%M:%S.%3N'", &stamp);
    EXPECT_EQ("2019-07-08 09:10:11.120\n", stamp);
    // Removed behind the side's back: the delete's 404 is success.
    std::string g;
    // The lookup puts the item and its id into the cached tree. Without that the side would have
    // nothing to send a delete for once the file is gone.
    ASSERT_TRUE(fs->ResolvePath(kGDriveFile, u"/gone.txt", false, g));
    ASSERT_EQ(0, RunTool("rm " + Quote(Backing("gone.txt"))));
    EXPECT_EQ(0u, fs->RemoveFile(u"/gone.txt", 0, 0));
    // The first removal also took the item out of the cached tree, so the path is now unknown and
    // the answer is a plain "not found".
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), fs->RemoveFile(u"/gone.txt", 0, 0));
    // A change of attributes reports success for a file on the drive, so a caller that copies
    // attributes does not fail here.
    EXPECT_EQ(0u, fs->ChangeAttributes(u"/t.txt", FILE_ATTRIBUTE_READONLY));
}

}   // namespace

// Workers' connections share one tree: files stored at once under one
// missing folder make that folder once, and every file lands in it.
TEST_F(GoogleDriveTest, WorkersStoringUnderOneMissingFolderMakeItOnce)
{
    constexpr int kWorkers = 4;
    std::vector<CSyncFileSys_GoogleDrive*> sides;
    for (int i = 0; i < kWorkers; ++i) {
        CSyncFileSys_GoogleDrive* fs = Open();
        ASSERT_NE(nullptr, fs);
        // All workers must join the first side's state. With separate trees each would find the
        // folder missing and make its own.
        if (i) fs->CopyStateFrom(sides[0]);
        sides.push_back(fs);
    }
    Server()->ClearLog();
    // Works as a starting gate: each thread counts itself in and waits for the others, so the
    // first stores really overlap.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // The slots start at 1, so a store that never ran counts as a failure. Each worker writes only
    // its own three slots, for example 6 to 8 for worker 2, so no lock is needed.
    std::vector<DWORD> results(kWorkers * 3, 1);
    for (int w = 0; w < kWorkers; ++w)
        threads.emplace_back([&, w] {
            ready.fetch_add(1);
            while (ready.load() < kWorkers) std::this_thread::yield();
            for (int n = 0; n < 3; ++n) {
                // "%41" and the blank are part of the name. If the side decoded it on the way, the
                // folder would become "sub A folder" and the check on disk would fail.
                const std::u16string name = WideFromUtf8("/sub %41 folder/deep/f" + std::to_string(w * 3 + n) + ".txt");
                results[size_t(w * 3 + n)] = sides[size_t(w)]->WriteFileData(name.c_str(), "abc", 3, 1);
            }
        });
    // The results may be read only after all threads have been joined.
    for (std::thread& t : threads) t.join();
    for (DWORD r : results) EXPECT_EQ(0u, r) << sink_.All();
    size_t folders = 0;
    for (const Json::Value& r : Requests("/drive/v3/files", "POST"))
        if (r["body_json"]["mimeType"].asString() == "application/vnd.google-apps.folder") ++folders;
    // Twelve stores need two folders, the named one and "deep" inside it. A higher count would
    // mean that two workers had both found one missing, and the drive would accept the second
    // under the same name.
    EXPECT_EQ(2u, folders);
    // Looking for every file on disk shows that none of them went into a twin folder or got lost,
    // even if its store reported success.
    for (int i = 0; i < kWorkers * 3; ++i)
        EXPECT_TRUE(conformance::Exists(Backing("sub %41 folder/deep/f" + std::to_string(i) + ".txt"))) << i;
}
