// A mirror task from a local folder to the S3 side, run through the run
// queue as users run it: the project saved and loaded, the task queued,
// the bucket listed and hashed by boto3; a rerun copies nothing; a run
// killed with SIGKILL in the middle of a large file and started again
// completes, with no partial object under a file's name; a stopped one
// continues its upload where the server has it; new and replaced files go
// straight to their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include "engine/Kestranehroniser.h"
#include "engine/SyncMngr.h"
#include "engine/SyncNotify.h"
#include "foundation/RateLimiter.h"
#include "support/FileSysConformance.h"
#include "support/TestText.h"

#include "ObjectTaskFixture.h"
#include "S3Harness.h"

namespace {

using objtest::Count;

class S3Task : public objtest::ServerSuite<S3Harness, ObjectTaskFixture> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(started);
        RegisterS3SideKind();
        OpenLogAndSource();
        tagSYNC_ITEM* t = NewTask(5, u"to-s3", DIRECTION_1_TO_2, SIDE_S3, u"/tvx-mirror/task");
        t->Delete.DeleteMode = DELETE_MIRROR;
        s3test::Fill(t->General.Side2.Property, "tvx-mirror/task");
        SaveTask(t);
    }
    void TearDown() override
    {
        CloseLog();
        RunTool("rm -rf " + Q(s3test::Server()->DataFolder() + "/tvx-mirror"));
    }
    Stats Run() override { return RunSavedTask(project, 5, 180000); }
    // boto3's listing of the task's files (folders and the run's meta file
    // left out) against the source, as "name sha256" lines: "" when equal.
    std::string Difference()
    {
        return Python(
            "import boto3, hashlib, os\nfrom botocore.config import Config\n"
            "s3 = boto3.client('s3', endpoint_url='http://127.0.0.1:" + std::to_string(s3test::Server()->ServerPort()) +
            "', aws_access_key_id='S3RVER', aws_secret_access_key='S3RVER', region_name='us-east-1', "
            "config=Config(s3={'addressing_style': 'path'}))\n"
            "remote = {}\n"
            "for page in s3.get_paginator('list_objects').paginate(Bucket='tvx-mirror', Prefix='task/'):\n"
            "    for o in page.get('Contents', []):\n"
            "        k = o['Key'][5:]\n"
            "        if k.endswith('/') or not k or k.startswith('_Tarvenix_Meta'): continue\n"
            "        remote[k] = hashlib.sha256(s3.get_object(Bucket='tvx-mirror', Key=o['Key'])['Body'].read()).hexdigest()\n"
            + CompareWithSource());
    }

};

TEST_F(S3Task, MirrorRunsFromTheQueueAndAgainCopiesNothing)
{
    const Stats first = Run();
    EXPECT_EQ("", Difference()) << AppLog();
    EXPECT_EQ(0, first.nFail) << AppLog();
    EXPECT_GE(first.nOK, 2) << AppLog();

    const Stats second = Run();
    EXPECT_EQ(0, second.nOK) << AppLog();
    EXPECT_EQ(0, second.nFail) << AppLog();
    EXPECT_EQ("", Difference());
    // From then on nothing is written on the side, the meta file neither
    // (the second run may store it once more: the folders' times are then
    // those the bucket lists).
    s3test::Server()->ClearRequestLog();
    const Stats unchanged = Run();
    EXPECT_EQ(0, unchanged.nOK) << AppLog();
    const std::string asked = s3test::Server()->RequestLog();
    EXPECT_EQ(std::string::npos, asked.find("PUT ")) << asked;
    EXPECT_NE(std::string::npos, asked.find("GET /task/_Tarvenix_Meta.dat_")) << asked;

    // A file gone from the source goes from the bucket too.
    ASSERT_EQ(0, RunTool("rm " + Q(source + "/a.bin")));
    const Stats third = Run();
    EXPECT_EQ(0, third.nFail) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
}

// The bucket lists upload times only; a run that no longer has the
// previous run's records (scan cache and meta file gone) asks each object
// for the time it was stored with, so files uploaded before are not sent
// again. The run after it knows the times and asks nothing.
TEST_F(S3Task, WithoutTheLastRunsRecordsTheObjectsOwnTimesAreAskedAndNothingIsSentAgain)
{
    ASSERT_EQ(0, RunTool("touch -d '2021-05-06 07:08:09' " + Q(source + "/a.bin") + " " + Q(source + "/sub/b.txt")));
    const Stats first = Run();
    ASSERT_EQ(0, first.nFail) << AppLog();
    ASSERT_GE(first.nOK, 2) << AppLog();
    // The meta file would hand back the times as well: only the run's own
    // records are used here.
    auto dropMetaFile = [] {
        ASSERT_EQ(0, RunTool("rm -rf " + Q(s3test::Server()->DataFolder()) + "/tvx-mirror/task/_Tarvenix_Meta.dat_*"));
    };
    ASSERT_EQ(0, RunTool("rm -f " + Q(dir.Join("project.knn"))));
    dropMetaFile();

    s3test::Server()->ClearRequestLog();
    const Stats second = Run();
    EXPECT_EQ(0, second.nOK) << AppLog();
    EXPECT_EQ(0, second.nFail) << AppLog();
    const std::string asked = s3test::Server()->RequestLog();
    EXPECT_NE(std::string::npos, asked.find("HEAD /task/a.bin")) << asked;
    EXPECT_EQ(std::string::npos, asked.find("PUT /task/a.bin")) << asked;

    dropMetaFile();
    s3test::Server()->ClearRequestLog();
    const Stats third = Run();
    EXPECT_EQ(0, third.nOK) << AppLog();
    EXPECT_EQ(std::string::npos, s3test::Server()->RequestLog().find("HEAD /task/a.bin"))
        << s3test::Server()->RequestLog();

    // A file changed since is still found and sent.
    ASSERT_EQ(0, RunTool("printf changed > " + Q(source + "/sub/b.txt") + " && touch -d '2022-01-02 03:04:05' " +
                         Q(source + "/sub/b.txt")));
    const Stats fourth = Run();
    EXPECT_EQ(1, fourth.nOK) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
}

// The bucket lists upload times; the files are years older. The times kept
// with the objects are what the next run compares and what a download
// gives its files: nothing is sent or fetched twice.
TEST_F(S3Task, OldFilesGoUpOnceAndComeDownWithTheirOwnTimes)
{
    OldFilesRoundTrip(
        [] { s3test::Server()->ClearRequestLog(); }, [] { return LinesOf(s3test::Server()->RequestLog()); },
        [](const std::string& line) { return line.rfind("PUT", 0) == 0; }, 8, SIDE_S3, u"/tvx-mirror/task",
        [](CVykPropertyBag& bag) { s3test::Fill(bag, "tvx-mirror/task"); });
}

// A killed run keeps no record of its multipart upload: the next run
// finds it in the service's list, keeps the parts that hold the source's
// bytes and sends only the others; no upload stays open afterwards.
TEST_F(S3Task, ARunKilledMidFileCompletesWhenStartedAgain)
{
    std::istringstream left(s3test::OpenUploads("tvx-mirror"));
    for (std::string key, id; left >> key >> id;) ASSERT_EQ("", s3test::AbortUpload("tvx-mirror", key, id));
    // 120,000,000 bytes go in three parts of 40,000,000.
    ASSERT_EQ(0, RunTool("head -c 120000000 /dev/urandom > " + Q(source + "/big.bin")));
    s3test::Server()->ClearRequestLog();
    // Killed once the first part is done and the second on its way.
    auto sending = [] { return s3test::Server()->RequestLog().find("big.bin?partNumber=2&") != std::string::npos; };
    ASSERT_TRUE(KillRunOnce(sending, 6000, 200000)) << AppLog();
    // An unfinished multipart upload shows nothing under the name.
    EXPECT_FALSE(conformance::Exists(s3test::Server()->DataFolder() + "/tvx-mirror/task/big.bin._S3rver_object"));
    const std::string open = s3test::OpenUploads("tvx-mirror");
    ASSERT_EQ(0u, open.rfind("task/big.bin ", 0)) << open;
    const std::string id = open.substr(13, open.find('\n') - 13);
    const std::string listed = s3test::FrontBoto("print(len(s3.list_parts(Bucket='tvx-mirror', Key='task/big.bin', UploadId='" +
                                                 id + "').get('Parts', [])))\n");
    const int held = std::atoi(listed.c_str());
    ASSERT_GE(held, 1) << listed;

    s3test::Server()->ClearRequestLog();
    const Stats again = Run();
    EXPECT_EQ(0, again.nFail) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
    const std::string log = s3test::Server()->RequestLog();
    // The missing parts, each once, into the same upload.
    EXPECT_EQ(3 - held, Count(log, "big.bin?partNumber=")) << log;
    EXPECT_EQ(0, Count(log, "big.bin?partNumber=1&")) << log;
    EXPECT_EQ(0, Count(log, "POST /task/big.bin?uploads")) << log;
    EXPECT_EQ("", s3test::OpenUploads("tvx-mirror"));
}

// A run killed while resuming is off: the next run gives the open upload
// up and sends the file whole.
TEST_F(S3Task, WithoutResumeAKilledRunsUploadIsGivenUp)
{
    std::istringstream left(s3test::OpenUploads("tvx-mirror"));
    for (std::string key, id; left >> key >> id;) ASSERT_EQ("", s3test::AbortUpload("tvx-mirror", key, id));
    {
        CTaskMngr saved;
        ASSERT_EQ(0, saved.LoadTaskFile(project.c_str(), 0));
        saved.FindTaskById(5)->CopyOptions.bResumeFromBreakPoint = 0;
        ASSERT_EQ(1, saved.SaveTaskFile(project.c_str(), 0));
    }
    ASSERT_EQ(0, RunTool("head -c 25165824 /dev/urandom > " + Q(source + "/big.bin")));
    // An upload of the key that a killed run left behind, one part sent.
    const std::string id = s3test::FrontBoto(
        "try: s3.create_bucket(Bucket='tvx-mirror')\nexcept Exception: pass\n"
        "u = s3.create_multipart_upload(Bucket='tvx-mirror', Key='task/big.bin')['UploadId']\n"
        "s3.upload_part(Bucket='tvx-mirror', Key='task/big.bin', UploadId=u, PartNumber=1, "
        "Body=open('" + source + "/big.bin', 'rb').read(12582912))\nprint(u)\n");
    ASSERT_EQ("task/big.bin " + id, s3test::OpenUploads("tvx-mirror"));
    s3test::Server()->ClearRequestLog();
    const Stats run = Run();
    EXPECT_EQ(0, run.nFail) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
    const std::string log = s3test::Server()->RequestLog();
    EXPECT_EQ(1, Count(log, "DELETE /task/big.bin?uploadId=" + id.substr(0, id.size() - 1))) << log;
    EXPECT_EQ(2, Count(log, "big.bin?partNumber=")) << log;
    EXPECT_EQ("", s3test::OpenUploads("tvx-mirror"));
}

// The engine of a run of the saved task, stopped as the user's stop
// stops it (Abort) once the upload of the large file is inside its second
// part.
struct StoppedMidUpload : CKestranehroniser {
    StoppedMidUpload(tagSYNC_ITEM* task, uint64_t size) : CKestranehroniser(task), size(size) {}
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override
    {
        CKestranehroniser::OnFileSysProgress(record);
        if (record && record->total == size && record->position >= size / 10 * 6 && !stopped.exchange(true)) Abort();
    }
    uint64_t size;
    std::atomic<bool> stopped{false};
};

// A run of the saved task 5 stopped once the transfer of the file of that
// size is inside its second part; false when it was not stopped.
bool RunStoppedMidUpload(const std::u16string& project, uint64_t size, int32_t direction = DIRECTION_1_TO_2,
                         bool resume = true)
{
    CTaskMngr saved;
    EXPECT_EQ(0, saved.LoadTaskFile(project.c_str(), 0));
    tagSYNC_ITEM* task = saved.FindTaskById(5);
    if (!task) return false;
    task->General.iDirection = direction;
    task->iRunDirection = direction;
    task->CopyOptions.bResumeFromBreakPoint = resume ? 1 : 0;
    auto* engine = new StoppedMidUpload(task, size);
    engine->SetTaskMngr(&saved);
    engine->Run(CKestranehroniser::RUN_PHASE_START | CKestranehroniser::RUN_PHASE_SCAN |
                CKestranehroniser::RUN_PHASE_EXECUTE | CKestranehroniser::RUN_PHASE_END);
    const bool stopped = engine->stopped;
    engine->CloseFileSystems();
    engine->Release();
    return stopped;
}

// Request lines of the log that are exactly line (a PUT without a query
// is a single upload or a server-side copy).
int Lines(const std::string& log, const std::string& line)
{
    std::istringstream in(log);
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

// A stopped run keeps the upload of a large file open on the server; the
// next run asks the server for its parts and sends only the missing one,
// or, when the file changed meanwhile, gives the old upload up and sends
// the new version whole. Nothing stays open on the server afterwards.
TEST_F(S3Task, AStoppedUploadContinuesWithTheMissingPartOrStartsOverForAChangedFile)
{
    const std::string big = source + "/big.bin";
    const std::string object = s3test::Server()->DataFolder() + "/tvx-mirror/task/big.bin._S3rver_object";
    // Uploads other tests left open (a killed run cannot keep its own).
    std::istringstream left(s3test::OpenUploads("tvx-mirror"));
    for (std::string key, id; left >> key >> id;) ASSERT_EQ("", s3test::AbortUpload("tvx-mirror", key, id));
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed between the runs" : "unchanged");
        ASSERT_EQ(0, RunTool("rm -rf " + Q(s3test::Server()->DataFolder() + "/tvx-mirror/task") + " " +
                             Q(dir.Join("project.knn")) + " " + Q(dir.Join("project.rsm"))));
        ASSERT_EQ(0, RunTool("head -c 25165824 /dev/urandom > " + Q(big) + " && touch -d '2023-03-04 05:06:07' " + Q(big)));
        s3test::Server()->ClearRequestLog();
        // 24 MiB go in two parts of 12 MiB.
        ASSERT_TRUE(RunStoppedMidUpload(project, 25165824)) << AppLog();
        // One upload stays open, under the file's own name (nothing shows
        // there until it is complete); each part was asked for once.
        const std::string key = "task/big.bin";
        const std::string open = s3test::OpenUploads("tvx-mirror");
        ASSERT_EQ(0u, open.rfind(key + " ", 0)) << open;
        ASSERT_EQ(open.size() - 1, open.find('\n')) << open;
        const std::string first = open.substr(key.size() + 1, open.size() - key.size() - 2);
        std::string log = s3test::Server()->RequestLog();
        EXPECT_EQ(1, Count(log, "/" + key + "?partNumber=1&")) << log;
        EXPECT_EQ(1, Count(log, "/" + key + "?partNumber=2&")) << log;
        EXPECT_FALSE(conformance::Exists(object));

        if (changed)
            ASSERT_EQ(0, RunTool("head -c 25165824 /dev/urandom > " + Q(big) + " && touch -d '2023-05-06 07:08:09' " + Q(big)));
        s3test::Server()->ClearRequestLog();
        const Stats again = Run();
        EXPECT_EQ(0, again.nFail) << AppLog();
        log = s3test::Server()->RequestLog();
        if (changed) {
            EXPECT_EQ(1, Count(log, "DELETE /" + key + "?uploadId=" + first)) << log;
            EXPECT_EQ(1, Count(log, "POST /" + key + "?uploads")) << log;
            EXPECT_EQ(1, Count(log, "/" + key + "?partNumber=1&")) << log;
        } else {
            EXPECT_EQ(1, Count(log, "GET /" + key + "?uploadId=" + first)) << log;
            EXPECT_EQ(0, Count(log, "POST /" + key + "?uploads")) << log;
            EXPECT_EQ(0, Count(log, "/" + key + "?partNumber=1&")) << log;
        }
        EXPECT_EQ(1, Count(log, "/" + key + "?partNumber=2&")) << log;
        EXPECT_EQ(0, RunTool("cmp " + Q(big) + " " + Q(object))) << AppLog();
        EXPECT_EQ("", s3test::OpenUploads("tvx-mirror"));
        EXPECT_EQ("", Difference()) << AppLog();
    }
}

// The store puts an object under its name only once it is whole, so a
// large new file and a replaced one go straight to their names: no
// temporary object, no copy on the server (which doubles the work and
// fails above 5 GiB). A stopped upload of a new version leaves the old
// object as it was, and the next run completes the new one.
TEST_F(S3Task, NewAndReplacedFilesGoStraightToTheirNamesAndAStoppedReplacementKeepsTheOld)
{
    const std::string big = source + "/big.bin";
    const std::string object = s3test::Server()->DataFolder() + "/tvx-mirror/task/big.bin._S3rver_object";
    std::istringstream left(s3test::OpenUploads("tvx-mirror"));
    for (std::string key, id; left >> key >> id;) ASSERT_EQ("", s3test::AbortUpload("tvx-mirror", key, id));
    ASSERT_EQ(0, RunTool("head -c 25165824 /dev/urandom > " + Q(big) + " && touch -d '2023-03-04 05:06:07' " + Q(big)));
    s3test::Server()->ClearRequestLog();
    const Stats first = Run();
    EXPECT_EQ(0, first.nFail) << AppLog();
    std::string log = s3test::Server()->RequestLog();
    EXPECT_EQ(std::string::npos, log.find("~tvx~")) << log;
    EXPECT_EQ(1, Count(log, "POST /task/big.bin?uploads")) << log;
    EXPECT_EQ(0, Lines(log, "PUT /task/big.bin")) << log;
    EXPECT_EQ(0, RunTool("cmp " + Q(big) + " " + Q(object)));

    // A new version, stopped in its second part: the old object stays.
    const std::string old = dir.Join("old.bin");
    ASSERT_EQ(0, RunTool("cp " + Q(big) + " " + Q(old)));
    ASSERT_EQ(0, RunTool("head -c 25165824 /dev/urandom > " + Q(big) + " && touch -d '2023-05-06 07:08:09' " + Q(big)));
    s3test::Server()->ClearRequestLog();
    ASSERT_TRUE(RunStoppedMidUpload(project, 25165824)) << AppLog();
    log = s3test::Server()->RequestLog();
    EXPECT_EQ(1, Count(log, "/task/big.bin?partNumber=2&")) << log;
    EXPECT_EQ(std::string::npos, log.find("~tvx~")) << log;
    EXPECT_EQ(0, Count(log, "DELETE /task/big.bin")) << log;
    EXPECT_EQ(0, RunTool("cmp " + Q(old) + " " + Q(object)));

    s3test::Server()->ClearRequestLog();
    const Stats again = Run();
    EXPECT_EQ(0, again.nFail) << AppLog();
    log = s3test::Server()->RequestLog();
    EXPECT_EQ(std::string::npos, log.find("~tvx~")) << log;
    EXPECT_EQ(0, Lines(log, "PUT /task/big.bin")) << log;
    EXPECT_EQ(0, Count(log, "DELETE /task/big.bin")) << log;
    EXPECT_EQ(0, RunTool("cmp " + Q(big) + " " + Q(object)));
    EXPECT_EQ("", s3test::OpenUploads("tvx-mirror"));
    EXPECT_EQ("", Difference()) << AppLog();

    // A download writes the local file in place, so a new one still goes
    // through the temporary name (without resuming, not a partial file's
    // marked name either): a stopped one leaves nothing under its name.
    ASSERT_EQ(0, RunTool("rm " + Q(big)));
    ASSERT_TRUE(RunStoppedMidUpload(project, 25165824, DIRECTION_2_TO_1, false)) << AppLog();
    EXPECT_FALSE(s3test::IsFile(big));
}

// The task's bandwidth limit holds its uploads. The limiter reads its
// schedule at a fixed noon and its ticks from a clock that moves 250 ms a
// tick, so what it may hand out is known from the ticks it made: at most
// one tick's budget a tick, and one share to each transfer as it starts.
std::atomic<DWORD> g_limiterTicks{0};
void LimiterNoon(SYSTEMTIME* out) { *out = SYSTEMTIME{2026, 12, 3, 16, 12, 0, 0, 0}; }
DWORD LimiterTick() { return 250 * ++g_limiterTicks; }

TEST_F(S3Task, TheBandwidthLimitHoldsTheUploadsOfARun)
{
    constexpr uint64_t kSize = 4194304;
    constexpr LONG kKbPerSecond = 1024;
    constexpr uint64_t kTickBudget = kKbPerSecond * 1024 / 4;
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(kSize) + " /dev/urandom > " + Q(source + "/big.bin")));
    CTaskMngr saved;
    ASSERT_EQ(0, saved.LoadTaskFile(project.c_str(), 0));
    tagSYNC_ITEM* task = saved.FindTaskById(5);
    ASSERT_NE(nullptr, task);
    task->iRunDirection = task->General.iDirection;
    tagSYNC_BANDWIDTHLIMIT& limit = task->BandwidthLimit;
    limit.bLimitSpeed = 1;
    limit.dwNoLimitDays = 0;
    limit.lMaxKbLimit0 = kKbPerSecond;
    limit.lMaxKbLimit1 = -1;
    std::fill(std::begin(limit.wPercentLimits0), std::end(limit.wPercentLimits0), WORD(10000));
    auto* engine = new CKestranehroniser(task);
    CRateLimiter* limiter = engine->GetRateLimiter();
    ASSERT_NE(nullptr, limiter);
    limiter->SetClock({&LimiterNoon, &LimiterTick});
    const DWORD ticksBefore = g_limiterTicks;
    s3test::Server()->ClearRequestLog();
    engine->SetTaskMngr(&saved);
    engine->Run(CKestranehroniser::RUN_PHASE_START | CKestranehroniser::RUN_PHASE_SCAN |
                CKestranehroniser::RUN_PHASE_EXECUTE | CKestranehroniser::RUN_PHASE_END);
    const LONGLONG sent = limiter->GetByteCount(0);
    const uint64_t ticks = g_limiterTicks - ticksBefore;
    engine->CloseFileSystems();
    engine->Release();
    EXPECT_EQ(0, task->Statistics.nFail) << AppLog();
    EXPECT_EQ("", Difference()) << AppLog();
    // Every byte of the files went through the limiter, no faster than it
    // allowed.
    const std::string log = s3test::Server()->RequestLog();
    const uint64_t uploads = uint64_t(Count(log, "PUT /"));
    EXPECT_GE(uint64_t(sent), kSize + 300000 + 5);
    EXPECT_LE(uint64_t(sent), (ticks + uploads) * kTickBudget) << ticks << " ticks, " << uploads << " uploads";
    EXPECT_GE(ticks, kSize / kTickBudget - uploads);
}

// A hand-wired run that holds the first worker's upload in its first slice
// until another worker has moved bytes of the same file, so the drain of
// the pool has something to share whatever the speed of the machine.
struct HeldUpload : CKestranehroniser {
    HeldUpload(tagSYNC_ITEM* task, uint64_t size) : CKestranehroniser(task), size(size) {}
    void OnFileSysProgress(const tagFILESYS_PROGRESS* record) override
    {
        if (record && record->cookie && record->total == size && record->position > record->rangeStart) {
            std::unique_lock<std::mutex> hold(lock);
            movers.insert(record->cookie);
            changed.notify_all();
            if (!first) first = record->cookie;
            // Released once a helper moved bytes (bounded, so a missing
            // helper fails the test instead of hanging it).
            if (record->cookie == first && movers.size() < 2)
                changed.wait_for(hold, std::chrono::seconds(120), [&] { return movers.size() >= 2; });
        }
        CKestranehroniser::OnFileSysProgress(record);
    }
    std::mutex lock;
    std::condition_variable changed;
    uint64_t size;               // the large file's
    std::set<uint64_t> movers;   // worker numbers that moved bytes of it
    uint64_t first = 0;
};

TEST_F(S3Task, IdleWorkersJoinALargeUploadInSlicesAtTheEndOfTheWalk)
{
    ASSERT_EQ(0, RunTool("head -c 41943040 /dev/urandom > " + Q(source + "/big.bin")));
    tagSYNC_ITEM task;
    task.General.dwTaskID = 9;
    task.General.iDirection = DIRECTION_1_TO_2;
    task.iRunDirection = DIRECTION_1_TO_2;
    task.Delete.DeleteMode = DELETE_MIRROR;
    task.CopyOptions.iNumOfThread = 4;
    SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(source).c_str(), kSideFolderSize);
    task.General.Side2.dwFileSys = SIDE_S3;
    SafeCopyW(task.General.Side2.szFolder, u"/tvx-mirror/task", kSideFolderSize);
    s3test::Fill(task.General.Side2.Property, "tvx-mirror/task");
    auto* engine = new HeldUpload(&task, 41943040);
    ASSERT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
    ASSERT_EQ(1, engine->ListAndCompare()) << U8(task.szLastError);
    EXPECT_EQ(1, engine->ExecutePlan()) << U8(task.szLastError);
    EXPECT_GE(engine->movers.size(), 2u);
    CFileTreeItem* big = engine->GetTree()->FindItem(u"big.bin", 0);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(0, big->result);
    EXPECT_EQ(0, task.Statistics.nFail);
    // Each item counted once, the shared one too.
    int done = 0;
    std::function<void(CFileTreeNode*)> count = [&](CFileTreeNode* node) {
        for (int i = 0; i < node->GetCount(); ++i) {
            CFileTreeItem* item = node->GetItem(i);
            if (item->action && (item->marks & ITEM_MARK_SELECTED) && item->result == 0) ++done;
            if (item->child) count(item->child);
        }
    };
    count(engine->GetTree());
    EXPECT_EQ(done, task.Statistics.nOK);
    engine->Release();
    EXPECT_EQ("", Difference()) << AppLog();
}

} // namespace
