// The S3 side against s3rver (behind its recording front), checked with
// boto3 and the server's own files; the request core against a python
// stub that answers as a failing service would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "filesys/ListedNames.h"
#include "platform/storage.h"

#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "support/FileSysConformance.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/MotoServer.h"
#include "support/NativeFiles.h"
#include "support/TestCa.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

#include "S3Harness.h"
#include "SliceJoiner.h"

namespace {

// boto3 on the server itself (path style), for checks independent of the side.
std::string Boto(const std::string& body)
{
    // The script talks to ServerPort(), past the recording front that FrontBoto uses, so these
    // checks add nothing to the request log whose lines the tests count.
    const std::string script = "import boto3, hashlib, sys\nfrom botocore.config import Config\n"
                               "s3 = boto3.client('s3', endpoint_url='http://127.0.0.1:" +
                               std::to_string(s3test::Server()->ServerPort()) +
                               "', aws_access_key_id='S3RVER', aws_secret_access_key='S3RVER', region_name='us-east-1', "
                               "config=Config(s3={'addressing_style': 'path'}))\n" +
                               body;
    std::string out;
    // With 2>&1 a Python traceback lands in the output too, so a failed script shows its reason in
    // the message. The failure is not fatal: the caller still gets that text, and its own
    // comparison then fails as well.
    const int rc = RunToolWithInput("/usr/bin/python3 - 2>&1", script, &out);
    EXPECT_EQ(0, rc) << out;
    return out;
}

using objtest::Q;
using objtest::Sha256Of;

std::string ObjectSha256(const std::string& bucket, const std::string& key)
{
    // The hash is worked out inside the script, so the object's bytes need not cross the pipe. A
    // SHA-256 in hex has 64 digits; the cut drops the newline that print adds.
    const std::string out = Boto("b = s3.get_object(Bucket='" + bucket + "', Key='" + key +
                                 "')['Body'].read()\nprint(hashlib.sha256(b).hexdigest())\n");
    return out.substr(0, 64);
}

using objtest::LogSink;

// The resume state of files written to (or read from) the compound file at
// path, as a run keeps it: 1 when it was, -1 without the file.
int SaveResumeFile(CSharedReadWriteFileMngr& files, const std::u16string& path)
{
    // STGM_CREATE replaces a file already at the path. The state is written first, then committed,
    // then the storage is released; as it is opened for exclusive use, LoadResumeFile could not
    // open the same path before the release.
    IStorage* storage = nullptr;
    if (!SUCCEEDED(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage)))
        return -1;
    const int saved = files.SaveResumeState(storage);
    storage->Commit(0);
    storage->Release();
    return saved;
}

int LoadResumeFile(CSharedReadWriteFileMngr& files, const std::u16string& path)
{
    // Opens the file for reading and fills the manager from it. Call this before the store that is
    // to resume, and hand the same manager to the side with SetSharedFileMngr; -1 means the file
    // could not be opened.
    IStorage* storage = nullptr;
    if (!SUCCEEDED(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage)))
        return -1;
    const int loaded = files.LoadResumeState(storage);
    storage->Release();
    return loaded;
}

using objtest::Count;

// The tests of interrupted uploads share one piece of arithmetic: 30 MiB in three slices makes
// parts of 10 MiB, so part 1 ends at 10u << 20, the figure that their event sinks compare against
// or add to. Change the file size or the default slice count and those limits must change with it.
class S3Side : public objtest::SideSuite<S3Harness> {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so without a running server a test
    // fails here and does not go on to report misleading errors.
    void SetUp() override { ASSERT_TRUE(started); }

    // A 30 MiB file of random bytes and the record that stores it in three
    // parts, carrying its time.
    struct Upload {
        std::string path;
        FILETIME modified{};
        // The size is a literal and must equal what RandomUpload writes. The caller owns the
        // returned record and frees it with FreeTransferInfo, as Store does.
        tagTRANSFER_INFO Record(int32_t slices = 3) const
        {
            tagTRANSFER_INFO info = conformance::Record(30u << 20);
            info.modified = modified;
            info.slicesWanted = slices;
            return info;
        }
        // The file stored at stored by fs with its record (resume in and out;
        // slices: the wanted slices, which go with the task's workers).
        DWORD Store(CSyncFileSys* fs, const std::u16string& stored, int& resume, int quiet, int32_t slices = 3) const
        {
            // A fresh record is built for every call. Between an interrupted store and its rerun,
            // therefore, nothing passes through the record; what is known of the upload has to
            // come from the side, the shared file manager or the server.
            tagTRANSFER_INFO info = Record(slices);
            const DWORD result = fs->StoreFile(WideFromUtf8(path).c_str(), stored.c_str(), &info, &resume, quiet);
            FreeTransferInfo(&info);
            return result;
        }
    };
    // How often the log asks for parts 1, 2 and 3.
    static std::vector<int> Parts(const std::string& log)
    {
        // The "&" after the number keeps part 1 from matching 10 or 11. Requests are counted, not
        // finished parts, so a part that was cut and sent again counts twice.
        return {Count(log, "partNumber=1&"), Count(log, "partNumber=2&"), Count(log, "partNumber=3&")};
    }
    Upload RandomUpload(const char* name)
    {
        // Random bytes make a misplaced, repeated or swapped part show up in the hash. The checks
        // are EXPECTs because ASSERT cannot be used in a function that returns a value; callers
        // look at HasFailure() before they go on.
        Upload upload{local.Join(name)};
        EXPECT_EQ(0, RunTool("head -c " + std::to_string(30 << 20) + " /dev/urandom > " + Q(upload.path)));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // The time is read back from the disk, so the record carries exactly what the file system
        // stored.
        EXPECT_TRUE(GetFileAttributesExW(WideFromUtf8(upload.path).c_str(), GetFileExInfoStandard, &data));
        upload.modified = data.ftLastWriteTime;
        return upload;
    }
};

TEST_F(S3Side, TheFirstConnectMakesTheRootBucketAndListingsPageByMarker)
{
    // The bucket must not exist yet, or the test could not show that connecting makes it. No other
    // test in this program may therefore use tvx-list before this one.
    const std::string bucketDir = s3test::Server()->DataFolder() + "/tvx-list";
    ASSERT_FALSE(conformance::Exists(bucketDir));
    CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-list/many");
    ASSERT_NE(nullptr, fs);
    EXPECT_TRUE(conformance::Exists(bucketDir));
    // 2,500 objects made as the server keeps them.
    ASSERT_EQ(0, RunTool("mkdir -p " + Q(bucketDir + "/many") + " && cd " + Q(bucketDir + "/many") +
                         " && for i in $(seq -w 1 2500); do printf x > k$i._S3rver_object; done"));
    // Cleared after the connect and its requests, so that the log holds the listing alone.
    s3test::Server()->ClearRequestLog();
    BYTE* list = nullptr;
    int32_t capacity = 0;
    EXPECT_EQ(0u, fs->ListFolder(u"/tvx-list/many/", list, capacity, 1, 0, 0));
    EXPECT_EQ(2500, FileListCount(list));
    std::free(list);
    const std::string log = s3test::Server()->RequestLog();
    // 2,500 keys at 1,000 a page take three requests, for 1,000, 1,000 and 500. The first page has
    // no marker; the next two start after many/k1000 and many/k2000, hence two markers. The names
    // are padded with zeros, so their order as text is also their order as numbers.
    EXPECT_EQ(3, Count(log, "max-keys=1000")) << log;
    EXPECT_EQ(2, Count(log, "marker=many/k")) << log;
    // Release returns the references left; 0 shows that the side is gone and nothing still holds
    // it.
    EXPECT_EQ(0, fs->Release());
}

TEST_F(S3Side, StoredFilesCarryTheirTimeAndTypeThroughTimeChangesAndRenames)
{
    CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-ops/meta");
    ASSERT_NE(nullptr, fs);
    const std::string src = local.Join("doc.txt");
    ASSERT_TRUE(WriteFileBytes(src, "some text", 9));
    ASSERT_EQ(0, RunTool("touch -d '2021-03-04 05:06:07 UTC' " + Q(src)));
    int resume = 0;
    // No record is passed here, so the time expected on the object is that of the local file, set
    // by touch above.
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/tvx-ops/meta/doc.txt", nullptr, &resume, 1));
    // Prints the time kept in the metadata and the content type on one line, so a single
    // comparison covers both.
    auto head = [](const std::string& key) {
        return Boto("h = s3.head_object(Bucket='tvx-ops', Key='" + key +
                    "')\nprint(h['Metadata'].get('lastmodified'), '|', h['ContentType'])\n");
    };
    EXPECT_EQ("Thu, 04 Mar 2021 05:06:07 GMT | text/plain\n", head("meta/doc.txt"));
    // 2020-01-02 03:04:05 UTC
    const ULONGLONG ticks = 132224078450000000ull;
    // A FILETIME counts steps of 100 ns since 1601 in two 32-bit halves: the cast keeps the low
    // half, and the shift by 32 gives the high one.
    const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // S3 cannot edit the metadata of a stored object in place; it has to be written anew along
    // with the object. The content type is checked again because such a rewrite can lose it.
    EXPECT_EQ(1, fs->ChangeFileTime(u"/tvx-ops/meta/doc.txt", &when));
    EXPECT_EQ("Thu, 02 Jan 2020 03:04:05 GMT | text/plain\n", head("meta/doc.txt"));
    EXPECT_EQ(0u, fs->RenameFile(u"/tvx-ops/meta/doc.txt", u"/tvx-ops/meta/moved.txt"));
    EXPECT_EQ("Thu, 02 Jan 2020 03:04:05 GMT | text/plain\n", head("meta/moved.txt"));
    // 0 means not found: a rename is a copy followed by a delete on S3, and the old key must not
    // remain.
    EXPECT_EQ(0, fs->QueryFileInfo(u"/tvx-ops/meta/doc.txt", nullptr, nullptr, nullptr, nullptr));
    const std::vector<unsigned char> moved =
        ReadFileBytes(s3test::Server()->DataFolder() + "/tvx-ops/meta/moved.txt._S3rver_object");
    // Reads the server's own file, so the content is confirmed without going through the side or
    // boto3.
    EXPECT_EQ("some text", std::string(moved.begin(), moved.end()));
    EXPECT_EQ(0, fs->Release());
}

TEST_F(S3Side, UploadsGoInOnePutOrInPartsAndReadBackEqual)
{
    CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-up/sizes");
    ASSERT_NE(nullptr, fs);
    struct Case {
        int mib;
        int parts;   // 0: one PUT
        bool listed;   // false: the service lacks the list of open uploads (501)
    };
    // All cases want one slice. 5 MiB goes in one request, while 20 and 100 MiB both go in two
    // parts, so the expected number of parts does not grow with the size. The last case repeats 20
    // MiB with the list of open uploads switched off.
    for (const Case c : {Case{5, 0, true}, Case{20, 2, true}, Case{100, 2, true}, Case{20, 2, false}}) {
        SCOPED_TRACE(std::to_string(c.mib) + (c.listed ? "" : " unlisted"));
        s3test::Server()->ListOpenUploads(c.listed);
        // The added "u" gives the second 20 MiB file a key of its own, f20u.bin beside f20.bin. It
        // is thus a new object, and its log searches cannot match the earlier one.
        const std::string name = "f" + std::to_string(c.mib) + (c.listed ? "" : "u") + ".bin";
        const std::string src = local.Join(name);
        ASSERT_EQ(0, RunTool("head -c " + std::to_string(c.mib << 20) + " /dev/urandom > " + Q(src)));
        s3test::Server()->ClearRequestLog();
        int resume = 0;
        tagTRANSFER_INFO info = conformance::Record(uint64_t(c.mib) << 20);
        info.slicesWanted = 1;
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(WideFromUtf8(src).c_str(), GetFileExInfoStandard, &data));
        info.modified = data.ftLastWriteTime;
        EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), WideFromUtf8("/tvx-up/sizes/" + name).c_str(), &info,
                                    &resume, 1));
        FreeTransferInfo(&info);
        const std::string log = s3test::Server()->RequestLog();
        // The paths carry no bucket because the bucket is part of the host name. "?uploads" after
        // POST begins a multipart upload, and a single PUT must not begin one.
        EXPECT_EQ(c.parts ? 1 : 0, Count(log, "POST /sizes/" + name + "?uploads")) << log;
        EXPECT_EQ(c.parts, Count(log, "partNumber=")) << log;
        // Asked once: a 501 is the service's final word, not a busy one.
        EXPECT_EQ(c.parts ? 1 : 0, Count(log, "GET /?uploads&prefix=sizes/" + name)) << log;
        // The local file is compared with what boto3 reads from the server, so a mistake made
        // alike in the side's sending and reading would still show.
        EXPECT_EQ(Sha256Of(src), ObjectSha256("tvx-up", "sizes/" + name));
    }
    // The switch belongs to the server that the whole program shares; later tests need the list to
    // find open uploads.
    s3test::Server()->ListOpenUploads(true);
    EXPECT_EQ(0, fs->Release());
}

TEST_F(S3Side, AnInterruptedMultipartUploadResumesWithoutResendingFinishedParts)
{
    CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-up/resume");
    ASSERT_NE(nullptr, fs);
    const Upload upload = RandomUpload("r.bin");
    ASSERT_FALSE(HasFailure());
    const std::string& src = upload.path;
    const std::u16string stored = u"/tvx-up/resume/r.bin";
    // Stopped inside the second part.
    LogSink sink(fs, (10u << 20) + (3u << 20));
    // The limit is 13,631,488 bytes. Part 1 ends at 10,485,760, so the cancel comes about 3 MiB
    // into part 2 and leaves one finished part and one cut one.
    fs->SetEventSink(&sink, 1);
    s3test::Server()->ClearRequestLog();
    int resume = 0;
    // resume goes in and out: 0 asks for a new upload, and the 1 that comes back says that the cut
    // one can be continued.
    EXPECT_EQ(DWORD(ERROR_CANCELLED), upload.Store(fs, stored, resume, 0));
    EXPECT_EQ(1, resume);
    // S3 shows an object only when its multipart upload is completed, so the cut upload must not
    // be visible under its key.
    EXPECT_EQ(0, fs->QueryFileInfo(stored.c_str(), nullptr, nullptr, nullptr, nullptr));
    std::string log = s3test::Server()->RequestLog();
    EXPECT_EQ(1, Count(log, "partNumber=1&")) << log;

    // The sink is taken off so that nothing cancels the second store, and the log is emptied so
    // that the parts of the first run are not counted again.
    fs->SetEventSink(nullptr, 0);
    s3test::Server()->ClearRequestLog();
    resume = 1;
    EXPECT_EQ(0u, upload.Store(fs, stored, resume, 1));
    EXPECT_EQ(0, resume);
    log = s3test::Server()->RequestLog();
    // The server's list of parts was asked, and part 1 stayed where it was.
    EXPECT_EQ(1, Count(log, "GET /resume/r.bin?uploadId=")) << log;
    // Part 1 is not sent again. Part 2 goes once more from its start, since a part that was cut
    // off counts for nothing on the service, and part 3 goes for the first time.
    EXPECT_EQ((std::vector<int>{0, 1, 1}), Parts(log)) << log;
    // The hash covers the whole object, so it also shows that the part kept from the first run was
    // joined with the new ones in the right order.
    EXPECT_EQ(Sha256Of(src), ObjectSha256("tvx-up", "resume/r.bin"));

    // A new, not resumed upload of the same file first gives up the old one.
    EXPECT_EQ(0, fs->Release());
}

// A killed run left its upload in 10 MiB parts and no record; the rerun
// wants other slices (another worker count, 15 MiB parts): it continues
// the upload in the parts' division and sends parts 2 and 3 only.
TEST_F(S3Side, AnOpenUploadOfAnotherDivisionIsContinuedInItsParts)
{
    CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-up/divided");
    ASSERT_NE(nullptr, fs);
    const Upload upload = RandomUpload("d.bin");
    ASSERT_FALSE(HasFailure());
    const std::u16string stored = u"/tvx-up/divided/d.bin";
    LogSink sink(fs, (10u << 20) + (3u << 20));
    fs->SetEventSink(&sink, 1);
    int resume = 0;
    EXPECT_EQ(DWORD(ERROR_CANCELLED), upload.Store(fs, stored, resume, 0));
    EXPECT_EQ(0, fs->Release());

    // An empty manager and a new side stand for a new process without resume data. The open upload
    // can then be found only by asking the service.
    CSharedReadWriteFileMngr files;
    CSyncFileSys_AmazonS3* rerun = s3test::Open("tvx-up/divided");
    ASSERT_NE(nullptr, rerun);
    rerun->SetSharedFileMngr(&files);
    s3test::Server()->ClearRequestLog();
    resume = 1;
    // The last argument wants one slice. A new upload in 15 MiB parts would send parts 1 and 2, so
    // the counts 0, 1, 1 below show that the 10 MiB division was taken over.
    EXPECT_EQ(0u, upload.Store(rerun, stored, resume, 1, 1));
    const std::string log = s3test::Server()->RequestLog();
    // The newline ties the search to the bare "?uploads" that begins an upload; the request that
    // lists open uploads goes on with "&prefix=" and does not match.
    EXPECT_EQ(0, Count(log, "?uploads\n")) << log;
    // A DELETE would mean that the old upload was given up and its finished part lost.
    EXPECT_EQ(0, Count(log, "DELETE ")) << log;
    EXPECT_EQ((std::vector<int>{0, 1, 1}), Parts(log)) << log;
    EXPECT_EQ(Sha256Of(upload.path), ObjectSha256("tvx-up", "divided/d.bin"));
    // OpenUploads goes through the recording front and so adds to the log; it is called after the
    // log was copied. The search is for this test's prefix, as other tests use the same bucket.
    EXPECT_EQ(std::string::npos, s3test::OpenUploads("tvx-up").find("divided/"));
    EXPECT_EQ(0, rerun->Release());
}

// The service no longer knows the kept upload (expired, or given up by
// someone else): the resumed store begins a new one and sends every part.
TEST_F(S3Side, AResumedUploadTheServiceNoLongerKnowsStartsOver)
{
    CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-up/gone");
    ASSERT_NE(nullptr, fs);
    const Upload upload = RandomUpload("g.bin");
    ASSERT_FALSE(HasFailure());
    const std::string& src = upload.path;
    const std::u16string stored = u"/tvx-up/gone/g.bin";
    LogSink sink(fs, (10u << 20) + (3u << 20));
    fs->SetEventSink(&sink, 1);
    int resume = 0;
    EXPECT_EQ(DWORD(ERROR_CANCELLED), upload.Store(fs, stored, resume, 0));
    fs->SetEventSink(nullptr, 0);
    // The service itself is asked for the id, since the test needs it to give the upload up behind
    // the side's back.
    std::string open = s3test::OpenUploads("tvx-up");
    const size_t at = open.find("gone/g.bin ");
    ASSERT_NE(std::string::npos, at) << open;
    // "gone/g.bin " is 11 characters long with its blank, and the id runs from there to the
    // newline. With the line at 0 and an id of 8 characters, the newline is at 19 and the length
    // is 19 - 0 - 11 = 8.
    const std::string id = open.substr(at + 11, open.find('\n', at) - at - 11);
    // The script prints nothing when it succeeds, so an empty string is success; a failure returns
    // text that begins with "boto3 failed".
    ASSERT_EQ("", s3test::AbortUpload("tvx-up", "gone/g.bin", id));

    // Cleared after the list and abort requests, which went through the recording front as well.
    s3test::Server()->ClearRequestLog();
    resume = 1;
    EXPECT_EQ(0u, upload.Store(fs, stored, resume, 1));
    const std::string log = s3test::Server()->RequestLog();
    // The side still holds the old id and asks for its parts once. The refusal must lead to one
    // new upload, not to a failed store or to repeated questions.
    EXPECT_EQ(1, Count(log, "GET /gone/g.bin?uploadId=" + id)) << log;
    EXPECT_EQ(1, Count(log, "POST /gone/g.bin?uploads")) << log;
    // Part 1 has to go again as well, because the parts of an upload that was given up are lost
    // with it.
    for (const char* part : {"partNumber=1&", "partNumber=2&", "partNumber=3&"}) EXPECT_EQ(1, Count(log, part)) << log;
    EXPECT_EQ(Sha256Of(src), ObjectSha256("tvx-up", "gone/g.bin"));
    EXPECT_EQ(std::string::npos, s3test::OpenUploads("tvx-up").find("gone/"));
    EXPECT_EQ(0, fs->Release());
}

// The connection drops inside part 2 on both of its tries: the store
// fails and may resume. The resume data a run keeps at its end then holds
// the upload, and the next run's store sends parts 2 and 3 only.
TEST_F(S3Side, AnUploadWhoseConnectionDroppedResumesFromTheRunsResumeData)
{
    const Upload upload = RandomUpload("d.bin");
    ASSERT_FALSE(HasFailure());
    const std::string& src = upload.path;
    const std::u16string stored = u"/tvx-up/dropped/d.bin";
    const std::u16string state = WideFromUtf8(local.Join("resume.stg"));
    {
        // The manager lives in this inner scope, so it is gone before the second run begins. What
        // that run knows can come only from the file written at the end of the scope or from the
        // server.
        CSharedReadWriteFileMngr files;
        CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-up/dropped");
        ASSERT_NE(nullptr, fs);
        fs->SetSharedFileMngr(&files);
        s3test::Server()->ClearRequestLog();
        int resume = 0;
        // Part 1 goes whole; part 2 and its second try are cut.
        struct Dropper : IFileSysNotify {
            uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_PROGRESS; }
            void OnFileSysProgress(const tagFILESYS_PROGRESS* r) override
            {
                // The cut is armed once the position has reached 10 MiB, when part 1 has been
                // sent; armed earlier, it could hit part 1. The flag keeps later reports from
                // arming it again, which would cut further tries too.
                if (!armed && r->position >= (10u << 20)) {
                    armed = true;
                    s3test::Server()->DropParts(2, 3u << 20);
                }
            }
            bool armed = false;
        } dropper;
        fs->SetEventSink(&dropper, 1);
        // Just a failure is asked for, not a certain code. What matters is that resume comes back
        // as 1 although nobody cancelled.
        EXPECT_NE(0u, upload.Store(fs, stored, resume, 0));
        EXPECT_EQ(1, resume);
        fs->SetEventSink(nullptr, 0);
        EXPECT_EQ(0, fs->Release());
        const std::string log = s3test::Server()->RequestLog();
        // Part 1 went once, part 2 twice because of its second try, and part 3 was not begun after
        // part 2 had failed.
        EXPECT_EQ((std::vector<int>{1, 2, 0}), Parts(log)) << log;
        // The side is already released here. The resume state must therefore live in the shared
        // manager, not in the side that made the upload.
        ASSERT_EQ(1, SaveResumeFile(files, state));
    }
    EXPECT_FALSE(conformance::Exists(s3test::Server()->DataFolder() + "/tvx-up/dropped/d.bin._S3rver_object"));

    CSharedReadWriteFileMngr files;
    ASSERT_EQ(1, LoadResumeFile(files, state));
    // One file was unfinished, so one entry must come back from the compound file.
    EXPECT_EQ(1u, files.FileCount());
    CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-up/dropped");
    ASSERT_NE(nullptr, fs);
    fs->SetSharedFileMngr(&files);
    s3test::Server()->ClearRequestLog();
    int resume = 1;
    EXPECT_EQ(0u, upload.Store(fs, stored, resume, 1));
    const std::string log = s3test::Server()->RequestLog();
    // The upload id can be known from the loaded state; the parts that are finished are still
    // asked of the service, once.
    EXPECT_EQ(1, Count(log, "GET /dropped/d.bin?uploadId=")) << log;
    EXPECT_EQ((std::vector<int>{0, 1, 1}), Parts(log)) << log;
    // Compares the local file byte by byte with the server's own, without any request.
    EXPECT_EQ(0, RunTool("cmp " + Q(src) + " " + Q(s3test::Server()->DataFolder() + "/tvx-up/dropped/d.bin._S3rver_object")));
    EXPECT_EQ(std::string::npos, s3test::OpenUploads("tvx-up").find("dropped/"));
    EXPECT_EQ(0, fs->Release());
}

// The child uploads and keeps the resume state once part 1 is done, as a
// task's run keeps it; it is killed in the middle of part 2.
TEST_F(S3Side, AProcessKilledMidPartResumesSendingOnlyTheMissingParts)
{
    const Upload upload = RandomUpload("k.bin");
    ASSERT_FALSE(HasFailure());
    const std::string& src = upload.path;
    const std::u16string stored = u"/tvx-up/killed/k.bin";
    const std::u16string state = WideFromUtf8(local.Join("resume.stg"));
    // The pipe tells the parent when the resume state is on disk, so that the kill does not depend
    // on a guessed delay.
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    s3test::Server()->ClearRequestLog();
    // The child inherits the connect-to map and so reaches the same server as the parent, whose
    // log shows the requests of both.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        struct Saver : IFileSysNotify {
            uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_PROGRESS; }
            void OnFileSysProgress(const tagFILESYS_PROGRESS* r) override
            {
                // rangeStart is where the part being sent begins: 0 for part 1 and 10 MiB for part
                // 2. Reports of part 1 are passed over, so the state is saved at the first report
                // of a later part, when part 1 is complete.
                if (r->rangeStart < (10u << 20)) return;
                if (!saved) {
                    saved = true;
                    // Saving comes before the write to the pipe. The other way round, the parent
                    // could kill the child while the file is half written.
                    SaveResumeFile(*files, path);
                    (void)!write(fd, "s", 1);
                }
                usleep(50000);   // slow enough to be killed inside the part
            }
            CSharedReadWriteFileMngr* files = nullptr;
            std::u16string path;
            int fd = -1;
            bool saved = false;
        } saver;
        CSharedReadWriteFileMngr files;
        CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-up/killed");
        // _exit leaves without running exit handlers or static destructors. The child is a copy of
        // the test program and must not tear down or report what belongs to the parent.
        if (!fs) _exit(2);
        fs->SetSharedFileMngr(&files);
        saver.files = &files;
        saver.path = state;
        saver.fd = pipeFds[1];
        fs->SetEventSink(&saver, 1);
        int resume = 0;
        // The result is of no use, as the parent is expected to kill the child during this call.
        // Should the store finish after all, the parent's check that no object exists fails.
        upload.Store(fs, stored, resume, 0);
        _exit(0);
    }
    // The parent closes its copy of the write end. Otherwise the read below would wait for ever if
    // the child ended without writing, because the pipe would still have a writer.
    close(pipeFds[1]);
    char c = 0;
    const bool saved = read(pipeFds[0], &c, 1) == 1;
    // SIGKILL cannot be caught, so the child has no chance to finish the part, give up the upload
    // or save anything more. waitpid then makes sure it has ended before the log and the files are
    // looked at.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(pipeFds[0]);
    // Checked after the child has been reaped and the pipe closed, so a failure here leaves
    // neither behind.
    ASSERT_TRUE(saved);
    std::string log = s3test::Server()->RequestLog();
    EXPECT_EQ(1, Count(log, "partNumber=1&")) << log;
    EXPECT_FALSE(conformance::Exists(s3test::Server()->DataFolder() + "/tvx-up/killed/k.bin._S3rver_object"));

    CSharedReadWriteFileMngr files;
    ASSERT_EQ(1, LoadResumeFile(files, state));
    CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-up/killed");
    ASSERT_NE(nullptr, fs);
    fs->SetSharedFileMngr(&files);
    s3test::Server()->ClearRequestLog();
    int resume = 1;
    EXPECT_EQ(0u, upload.Store(fs, stored, resume, 1));
    log = s3test::Server()->RequestLog();
    EXPECT_EQ(1, Count(log, "GET /killed/k.bin?uploadId=")) << log;
    // Part 2 was under way when the child died and is sent whole; part 1 was complete and stays.
    EXPECT_EQ((std::vector<int>{0, 1, 1}), Parts(log)) << log;
    EXPECT_EQ(Sha256Of(src), ObjectSha256("tvx-up", "killed/k.bin"));
    EXPECT_EQ(0, fs->Release());
}

TEST_F(S3Side, SlicedDownloadsAndACancelledOne)
{
    CSyncFileSys_AmazonS3* fs = s3test::Open("tvx-up/down");
    ASSERT_NE(nullptr, fs);
    const std::string src = local.Join("d.bin");
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(24 << 20) + " /dev/urandom > " + Q(src)));
    int resume = 0;
    ASSERT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/tvx-up/down/d.bin", nullptr, &resume, 1));
    FILETIME remote{};
    // The stored time goes into the records of the downloads below, as a run would take it from a
    // listing.
    ASSERT_EQ(1, fs->QueryFileTime(u"/tvx-up/down/d.bin", &remote, nullptr));

    // Two workers share one local file of three slices.
    const std::string back = local.Join("back.bin");
    // The workers get a function that opens a side and not fs itself, so they do not share this
    // one. 24 MiB in three slices is 8 MiB each, and with two workers one of them must take more
    // than one slice.
    FetchByTwoWorkers([] { return s3test::Open("tvx-up/down"); }, back, 24u << 20, 3, remote);
    EXPECT_EQ(Sha256Of(src), Sha256Of(back));

    // A cancel: 1223, and the local file dated two minutes before the record.
    LogSink sink(fs, 1u << 20);
    fs->SetEventSink(&sink, 1);
    tagTRANSFER_INFO info = conformance::Record(24u << 20);
    info.modified = remote;
    const std::string cut = local.Join("cut.bin");
    EXPECT_EQ(DWORD(ERROR_CANCELLED), fs->FetchFile(u"/tvx-up/down/d.bin", WideFromUtf8(cut).c_str(), &info, &resume, 0));
    EXPECT_EQ(1, resume);
    FreeTransferInfo(&info);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(WideFromUtf8(cut).c_str(), GetFileExInfoStandard, &data));
    // 1,200,000,000 steps of 100 ns are 120 seconds. The halves are joined first because the
    // subtraction may borrow from the high one. The shifted time keeps a partial file from looking
    // like a finished copy with the remote's date.
    const ULONGLONG expected = ((ULONGLONG(remote.dwHighDateTime) << 32) | remote.dwLowDateTime) - 1200000000ull;
    EXPECT_EQ(expected, (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    fs->SetEventSink(nullptr, 0);
    EXPECT_EQ(0, fs->Release());
}

// --- the request core against a stub ---

const char kStub[] = R"PY(
import http.server, socketserver, sys, time, threading
counts = {}
lock = threading.Lock()
LISTING = ('<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>tvx-stub</Name><IsTruncated>false</IsTruncated>'
  '<Contents><Key>list/a/../../x</Key><Size>1</Size><LastModified>2024-01-02T03:04:05.000Z</LastModified></Contents>'
  '<Contents><Key>list/./y</Key><Size>1</Size><LastModified>2024-01-02T03:04:05.000Z</LastModified></Contents>'
  '<Contents><Key>list/good.txt</Key><Size>4</Size><LastModified>2024-01-02T03:04:05.000Z</LastModified></Contents>'
  '</ListBucketResult>')
BUCKETS = ('<?xml version="1.0" encoding="UTF-8"?><ListAllMyBucketsResult><Buckets><Bucket><Name>tvx-stub</Name>'
  '<CreationDate>2024-01-02T03:04:05.000Z</CreationDate></Bucket></Buckets></ListAllMyBucketsResult>')
class Stub(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def send(self, status, body=b'', extra=()):
        self.send_response(status)
        for k, v in extra: self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD': self.wfile.write(body)
    def do_GET(self):
        path = self.path
        with lock:
            counts[path] = counts.get(path, 0) + 1
            n = counts[path]
        sys.stdout.write('%s %s\n' % (self.command, path)); sys.stdout.flush()
        if path == '/': return self.send(200, BUCKETS.encode())
        if path.startswith('/?prefix=list'): return self.send(200, LISTING.encode())
        if path.startswith('/busy'): return self.send(503 if n <= 3 else 200, b'ok' if n > 3 else b'')
        if path.startswith('/always503'): return self.send(503)
        if path.startswith('/moved'): return self.send(301)
        if path.startswith('/proxy'): return self.send(407, b'', [('Proxy-Authenticate', 'Basic realm="x"')])
        if path.startswith('/denied'):
            return self.send(403, b'<?xml version="1.0"?><Error><Code>AccessDenied</Code><Message>Stub says no</Message></Error>')
        if path.startswith('/archived'):
            return self.send(403, b'<?xml version="1.0"?><Error><Code>InvalidObjectState</Code><Message>The operation is not valid for the object storage class</Message></Error>')
        if path == '/small/f.txt':
            return self.send(200, b'hello small', [('Last-Modified', 'Tue, 02 Jan 2024 03:04:05 GMT'),
                                                  ('x-amz-meta-lastmodified', 'Wed, 03 Jan 2024 04:05:06 GMT')])
        if path == '/small/short.txt' and self.command == 'GET':
            self.send_response(200)
            self.send_header('Content-Length', '100')
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(b'abc')
            self.close_connection = True
            return
        if path.startswith('/slow'):
            time.sleep(2)
            return self.send(200, b'late')
        self.send(404)
    do_HEAD = do_PUT = do_DELETE = do_POST = do_GET
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
Server(('127.0.0.1', int(sys.argv[1])), Stub).serve_forever()
)PY";

// Runs the side against kStub, which picks its answer by the path and prints a line for every
// request. Each test starts a stub process of its own, so the stub's per-path counters, which
// decide when "/busy" begins to succeed, start from zero.
class S3Core : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stub replaces s3rver as the target below, yet s3rver must exist all the same:
        // TearDown reads its port to restore the map.
        ASSERT_TRUE(s3test::Start());
        // The stream is a temporary and is closed at the end of the statement, so the script is
        // complete on disk before Python opens it.
        std::ofstream(dir.Join("stub.py")) << kStub;
        port = FreeLoopbackPort();
        stub = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", dir.Join("stub.py"), std::to_string(port)});
        // Waits for at most 200 times 25 ms, 5 seconds, and goes on as soon as the stub listens.
        // The assertion after it turns a stub that did not start into a clear failure.
        for (int i = 0; i < 200 && !IsListeningOnLoopback(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(IsListeningOnLoopback(port));
        // Both names are needed, since the bucket is addressed through its own host in front of
        // the service's name.
        WinHttpSetTestConnectTo("stub.test:80:" + std::to_string(port) + ",tvx-stub.stub.test:80:" + std::to_string(port));
        fs = new CSyncFileSys_AmazonS3();
        // Attached before LoadSettings, so that messages from connecting are caught too.
        fs->SetEventSink(&sink, 1);
        CVykPropertyBag bag;
        s3test::Fill(bag, "tvx-stub/list");
        bag.SetString("Server", u"stub.test");
        ASSERT_EQ(1, fs->LoadSettings(&bag));
    }
    void TearDown() override
    {
        // fs is still null when SetUp stopped early. The map is then pointed back at s3rver for
        // the tests that follow.
        if (fs) fs->Release();
        WinHttpSetTestConnectTo(s3test::ConnectMap(s3test::Server()->Port()));
    }
    // Seconds a read of the key takes, and its result.
    double Timed(const std::u16string& key, DWORD* result)
    {
        // The body read is thrown away; callers want the time and the result. The steady clock is
        // used because a change of the system time would spoil the measurement.
        CBuf out;
        const auto start = std::chrono::steady_clock::now();
        *result = fs->ReadFileData((u"/tvx-stub/" + key).c_str(), &out, 100, 1);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    int Asked(const std::string& path)
    {
        // Takes in what the stub has printed since the last call, then counts in everything
        // gathered so far. Counts are thus totals since the start of the test, not since the
        // previous call. The method name belongs in the search text, as GET and HEAD print the
        // same path.
        int n = 0;
        std::string line;
        while (stub->ReadLine(line, 200)) lines += line + "\n";
        for (size_t at = lines.find(path); at != std::string::npos; at = lines.find(path, at + 1)) ++n;
        return n;
    }

    TempDir dir;
    unsigned port = 0;
    std::unique_ptr<ChildProcess> stub;
    LogSink sink;
    CSyncFileSys_AmazonS3* fs = nullptr;
    // Stub output already read. It has to be kept because a line taken from the process cannot be
    // read from it again.
    std::string lines;
};

TEST_F(S3Core, AnArchivedObjectGetsItsOwnTextOnlyForArchiveClasses)
{
    // The stub refuses with 403 and InvalidObjectState. While no archive class is set, that answer
    // must not produce the text about restoring.
    DWORD result = 0;
    Timed(u"archived", &result);
    EXPECT_NE(0u, result);
    EXPECT_FALSE(sink.Has(4, "Archived Object being restored"));

    // The same side takes its settings a second time, now with an archive class. The sink keeps
    // earlier lines, so the check that the text is absent had to come before this step.
    CVykPropertyBag bag;
    s3test::Fill(bag, "tvx-stub/list");
    bag.SetString("Server", u"stub.test");
    bag.SetString("StorageClass", u"Glacier");
    ASSERT_EQ(1, fs->LoadSettings(&bag));
    Timed(u"archived", &result);
    EXPECT_NE(0u, result);
    EXPECT_TRUE(sink.Has(4, "GlacierObject, Please waiting for the Archived Object being restored."));
    // Other refusals keep the status line.
    Timed(u"denied", &result);
    EXPECT_NE(0u, result);
    EXPECT_TRUE(sink.Has(4, "403"));
}

TEST_F(S3Core, ASmallDownloadTakesSizeAndTimeFromItsGetAndAMissingOrShortOneFails)
{
    TempDir out;
    const std::string target = out.Join("f.txt");
    // A file the listing showed: one GET, no HEAD, its own time kept.
    tagTRANSFER_INFO info = conformance::Record(11);
    // The record's 11 bytes are the length of "hello small", as a listing would have told it.
    EXPECT_EQ(0u, fs->FetchFile(u"/tvx-stub/small/f.txt", WideFromUtf8(target).c_str(), &info, nullptr, 1));
    FreeTransferInfo(&info);
    EXPECT_EQ(1, Asked("GET /small/f.txt"));
    EXPECT_EQ(0, Asked("HEAD /small/f.txt")) << lines;
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ("hello small", std::string(std::istreambuf_iterator<char>(in), {}));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(WideFromUtf8(target).c_str(), GetFileExInfoStandard, &data));
    SYSTEMTIME st{};
    FileTimeToSystemTime(&data.ftLastWriteTime, &st);
    // The stub sends two times: Last-Modified says 2 January 03:04 and the metadata says 3 January
    // 04:05. Day 3 and hour 4 show that the metadata wins.
    EXPECT_EQ(2024, st.wYear);
    EXPECT_EQ(3, st.wDay);
    EXPECT_EQ(4, st.wHour);

    // Gone since the listing: not found, and a file at the local name untouched.
    const std::string kept = out.Join("kept.txt");
    // The local file holds other content beforehand. If the side emptied its target before it knew
    // the answer's status, a 404 would destroy that content.
    std::ofstream(kept) << "mine";
    info = conformance::Record(4);
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND),
              fs->FetchFile(u"/tvx-stub/small/gone.txt", WideFromUtf8(kept).c_str(), &info, nullptr, 1));
    FreeTransferInfo(&info);
    std::ifstream back(kept);
    EXPECT_EQ("mine", std::string(std::istreambuf_iterator<char>(back), {}));

    // A body shorter than its length is an error, never a short file taken.
    info = conformance::Record(100);
    // The stub announces 100 bytes, sends 3 and closes the connection. The record also says 100,
    // so the missing bytes are the one sign that something went wrong.
    EXPECT_NE(0u, fs->FetchFile(u"/tvx-stub/small/short.txt", WideFromUtf8(out.Join("short.txt")).c_str(), &info,
                                nullptr, 1));
    FreeTransferInfo(&info);
}

TEST_F(S3Core, ListingsDropKeysThatCouldNotBeLocalNames)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    EXPECT_EQ(0u, fs->ListFolder(u"/tvx-stub/list/", list, capacity, -1, 0, 0));
    // The stub lists three keys and one may remain. This is an ASSERT because the walk below uses
    // its first item without checking for null.
    ASSERT_EQ(1, FileListCount(list));
    CFileListWalk walk(list, capacity);
    EXPECT_EQ(u"good.txt", std::u16string(walk.Next()->Name()));
    std::free(list);
    // The log names the full key, not just the part below the listed folder, so a user can find
    // the object that was left out.
    EXPECT_TRUE(sink.Has(FILESYS_LOG_REFUSED_NAME, "Refused name \"list/a/../../x\""));
    EXPECT_TRUE(sink.Has(FILESYS_LOG_REFUSED_NAME, "Refused name \"list/./y\""));
}

TEST_F(S3Core, ServerErrorsAreRetriedWithGrowingPauses)
{
    DWORD result = 0;
    const double busy = Timed(u"busy", &result);
    EXPECT_EQ(0u, result);
    // The stub answers 503 to the first three requests and 200 to the fourth, so four requests
    // mean three pauses.
    EXPECT_EQ(4, Asked("GET /busy"));
    // 1, 2 and 4 seconds, each with up to one more.
    EXPECT_GE(busy, 7.0);
    // The pauses add up to 7 seconds at least and 10 at most; the rest is allowance for the
    // requests themselves.
    EXPECT_LT(busy, 11.5);

    // With a single retry there are two requests and one pause of 1 to 2 seconds, which with half
    // a second of allowance gives the limits below.
    fs->SetSingleRetry(1);
    const double once = Timed(u"always503", &result);
    EXPECT_NE(0u, result);
    EXPECT_EQ(2, Asked("GET /always503"));
    EXPECT_GE(once, 1.0);
    EXPECT_LT(once, 2.5);
}

TEST_F(S3Core, RedirectsProxyRefusalsErrorDocumentsAndTimeOuts)
{
    DWORD result = 0;
    Timed(u"moved", &result);
    // The stub's 301 always points back to a refusal of the same kind, so following it must end
    // after a fixed number of requests. The path is asked for five times before the read fails.
    EXPECT_EQ(5, Asked("GET /moved"));
    EXPECT_NE(0u, result);
    EXPECT_TRUE(sink.Has(4, "Too manay redirects."));

    Timed(u"proxy", &result);
    EXPECT_NE(0u, result);
    // On a failure the message lists all lines logged so far, since a missing 407 alone would not
    // tell what happened instead.
    EXPECT_TRUE(sink.Has(4, "407")) << [&] { std::string all; for (auto& l : sink.lines) all += l + "\n"; return all; }();

    Timed(u"denied", &result);
    EXPECT_NE(0u, result);
    // Code and message are both taken from the XML body of the error and joined in one line; the
    // status is logged as well.
    EXPECT_TRUE(sink.Has(4, "(AccessDenied): Stub says no"));
    EXPECT_TRUE(sink.Has(4, "403"));

    // The stub sleeps for 2 seconds before it answers this path, far longer than the 300 ms set
    // here, so the reads run out of time.
    fs->Http().timeoutsMs[3] = 300;
    // The side counts time-outs across calls: the first five reads fail with some other result,
    // and the sixth gives -15. The reads must therefore be made on one side and in a row.
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        Timed(u"slow", &result);
        if (i < 6) EXPECT_NE(DWORD(-15), result);
        else EXPECT_EQ(DWORD(-15), result);
    }
}

} // namespace

namespace {

// The same side over TLS: s3rver with a certificate of the test CA for the
// service's names, the real port 443 sent to it.
TEST(S3Tls, TheSideWorksOverTlsWithTheTestCaAndRefusesAnUnknownOne)
{
    TestCa ca;
    ASSERT_EQ("", ca.Error());
    const std::string cert = ca.Join("s3.pem"), key = ca.Join("s3.key");
    // The certificate is made in the folder that holds the CA's files, so the file name is cut off
    // at the last slash.
    const std::string folder = ca.CaFile().substr(0, ca.CaFile().rfind('/'));
    ASSERT_EQ("", MakeS3Certificate(folder, "tvx-tls", cert, key));
    S3rverServer::Options options;
    options.recordingFront = false;
    options.certificateFile = cert;
    options.privateKeyFile = key;
    S3rverServer server(options);
    ASSERT_EQ("", server.Error());
    // Service and bucket have separate host names, and both are sent to the test server. The side
    // still believes it talks to the real names, and the certificate is checked against those.
    WinHttpSetTestConnectTo("s3.amazonaws.com:443:" + std::to_string(server.Port()) + ",tvx-tls.s3.amazonaws.com:443:" +
                            std::to_string(server.Port()));
    CVykPropertyBag bag;
    s3test::Fill(bag, "tvx-tls/secure");
    // Must follow Fill, which sets this entry to "0".
    bag.SetString("bUseHttps", u"1");

    // Without the test CA the server is not trusted: nothing is made.
    WinHttpSetTrustedCaFile("");
    {
        auto* fs = new CSyncFileSys_AmazonS3();
        // The result is not checked, because connecting already needs the server that is not
        // trusted here. The write below is the step that has to fail.
        fs->LoadSettings(&bag);
        EXPECT_NE(0u, fs->WriteFileData(u"/tvx-tls/secure/x.txt", "x", 1, 1));
        fs->Release();
    }
    // Connecting normally makes the root bucket, so a missing folder shows that no such request
    // got through either.
    EXPECT_FALSE(conformance::Exists(server.DataFolder() + "/tvx-tls"));

    // The same settings are used again with the CA now known, so trust is the one thing that
    // differs from the failed attempt.
    WinHttpSetTrustedCaFile(ca.CaFile());
    auto* fs = new CSyncFileSys_AmazonS3();
    ASSERT_EQ(1, fs->LoadSettings(&bag));
    TempDir local;
    const std::string src = local.Join("t.bin");
    ASSERT_EQ(0, RunTool("head -c " + std::to_string(12 << 20) + " /dev/urandom > " + Q(src)));
    int resume = 0;
    EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(src).c_str(), u"/tvx-tls/secure/t.bin", nullptr, &resume, 1));
    BYTE* list = nullptr;
    int32_t capacity = 0;
    EXPECT_EQ(0u, fs->ListFolder(u"/tvx-tls/secure/", list, capacity, 1, 0, 0));
    EXPECT_EQ(1, FileListCount(list));
    std::free(list);
    const std::string back = local.Join("back.bin");
    EXPECT_EQ(0u, fs->FetchFile(u"/tvx-tls/secure/t.bin", WideFromUtf8(back).c_str(), nullptr, &resume, 1));
    EXPECT_EQ(Sha256Of(src), Sha256Of(back));
    // Besides the round trip, the server's own file is compared, which shows that the upload
    // itself arrived unchanged.
    EXPECT_EQ(Sha256Of(src), Sha256Of(server.DataFolder() + "/tvx-tls/secure/t.bin._S3rver_object"));
    fs->Release();
    // Both settings belong to the process and outlast the test. A later test that needs s3rver
    // gets its map back through s3test::Start.
    WinHttpSetTrustedCaFile("");
    WinHttpSetTestConnectTo("");
}

} // namespace

namespace {

// Through tinyproxy with Basic authentication: the TLS tunnel goes to the
// server the connect-to map names; a wrong password is refused.
TEST(S3Proxy, RequestsPassThroughTheProxyAndAWrongPasswordIsRefused)
{
    TestCa ca;
    ASSERT_EQ("", ca.Error());
    const std::string cert = ca.Join("s3.pem"), key = ca.Join("s3.key");
    ASSERT_EQ("", MakeS3Certificate(ca.CaFile().substr(0, ca.CaFile().rfind('/')), "tvx-proxy", cert, key));
    S3rverServer::Options options;
    options.recordingFront = false;
    options.certificateFile = cert;
    options.privateKeyFile = key;
    S3rverServer server(options);
    ASSERT_EQ("", server.Error());
    TempDir dir;
    const unsigned port = FreeLoopbackPort();
    // ConnectPort limits the tunnels to the port of the test server, which is picked at run time;
    // the file is thus written after the server has started.
    std::ofstream(dir.Join("tinyproxy.conf")) << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\n"
                                              << "BasicAuth alice secret\nConnectPort " << server.Port()
                                              << "\nLogLevel Info\nLogFile \"" << dir.Join("tinyproxy.log") << "\"\n";
    // -d keeps tinyproxy in the foreground, so the process started here is the proxy itself and
    // not a parent that ends at once.
    ChildProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", dir.Join("tinyproxy.conf")});
    for (int i = 0; i < 100 && !IsListeningOnLoopback(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(IsListeningOnLoopback(port)) << "tinyproxy (Debian package tinyproxy) does not listen";
    WinHttpSetTestConnectTo("s3.amazonaws.com:443:" + std::to_string(server.Port()) + ",tvx-proxy.s3.amazonaws.com:443:" +
                            std::to_string(server.Port()));
    WinHttpSetTrustedCaFile(ca.CaFile());
    // Opens a side behind the proxy with the given password. The caller owns the side and releases
    // it.
    auto open = [&](const char16_t* password) {
        CHttpProxyInfo p;
        p.iProxyUse = 2;
        const std::u16string setting = WideFromUtf8("127.0.0.1:" + std::to_string(port));
        // One element more than the text is allocated, and calloc clears it, so the copied text
        // ends in a zero.
        p.pszSetting = static_cast<WCHAR*>(calloc(setting.size() + 1, sizeof(WCHAR)));
        std::copy(setting.begin(), setting.end(), p.pszSetting);
        const std::u16string user = u"alice", pass = password;
        std::copy(user.begin(), user.end(), p.szUser);
        std::copy(pass.begin(), pass.end(), p.szPassword);
        auto* fs = new CSyncFileSys_AmazonS3();
        // The proxy is set before LoadSettings, which already connects to make the root bucket.
        fs->SetProxy(p);
        CVykPropertyBag bag;
        s3test::Fill(bag, "tvx-proxy/via");
        bag.SetString("bUseHttps", u"1");
        bag.SetInt("bUseHttpProxy", 1);
        fs->LoadSettings(&bag);
        return fs;
    };
    {
        LogSink sink;
        CSyncFileSys_AmazonS3* fs = open(u"wrong");
        // Attached after the side has connected, so the sink holds what the write logs and not the
        // messages from opening.
        fs->SetEventSink(&sink, 1);
        EXPECT_NE(0u, fs->WriteFileData(u"/tvx-proxy/via/w.txt", "w", 1, 1));
        std::string all;
        for (const auto& l : sink.lines) all += l + "\n";
        // tinyproxy 1.11 ends a tunnel with wrong credentials without a 407.
        EXPECT_TRUE(sink.Has(4, "407") || sink.Has(4, "401") || sink.Has(4, "Failed to send request.")) << all;
        fs->Release();
    }
    // The refusal must hold on the wire too: no object may have reached the server.
    EXPECT_FALSE(conformance::Exists(server.DataFolder() + "/tvx-proxy/via/w.txt._S3rver_object"));
    CSyncFileSys_AmazonS3* fs = open(u"secret");
    EXPECT_EQ(0u, fs->WriteFileData(u"/tvx-proxy/via/p.txt", "proxied", 7, 1));
    CBuf back;
    EXPECT_EQ(0u, fs->ReadFileData(u"/tvx-proxy/via/p.txt", &back, 100, 1));
    // The length is passed explicitly, so the comparison does not depend on a zero after the data.
    EXPECT_EQ("proxied", std::string(reinterpret_cast<char*>(back.Data()), back.Size()));
    fs->Release();
    std::string log;
    RunTool("cat " + Q(dir.Join("tinyproxy.log")), &log);
    // The log proves that the traffic used the proxy and did not go straight to the server. The
    // tunnel names the mapped address, not the service's host name.
    EXPECT_NE(std::string::npos, log.find("CONNECT 127.0.0.1:" + std::to_string(server.Port()))) << log;
    WinHttpSetTrustedCaFile("");
    WinHttpSetTestConnectTo("");
}

} // namespace

// Keys as the listing writes them: character references decoded once, the
// XML way; '%' kept as it stands; a key whose local name would be written
// back under another key left out.
TEST(S3Listing, KeysReadAsTheyAreStored)
{
    // "R&amp;amp;D" must become "R&amp;D"; decoding twice would give "R&D", another key. A colon
    // cannot stand in a local name and is written as "%%" with its hex code, 3A. A key that
    // already contains "%%2A" would turn into "*" on the way back, so it is dropped.
    struct Case {
        const char* listed;
        const char16_t* name;   // null: left out
    } cases[] = {
        {"p/it&#x27;s.txt", u"it's.txt"},
        {"p/it&apos;s &#39;q&#39;.txt", u"it's 'q'.txt"},
        {"p/R&amp;amp;D.txt", u"R&amp;D.txt"},
        {"p/a &amp; b.txt", u"a & b.txt"},
        {"p/caf&#xE9;.txt", u"caf\u00e9.txt"},
        {"p/100% done.txt", u"100% done.txt"},
        {"p/%41.txt", u"%41.txt"},
        {"p/x:y.txt", u"x%%3Ay.txt"},
        {"p/%%2A.txt", nullptr},
    };
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name>"
                       "<IsTruncated>true</IsTruncated><NextMarker>p/it&#x27;s.txt</NextMarker>";
    for (const Case& c : cases)
        body += std::string("<Contents><Key>") + c.listed +
                "</Key><Size>1</Size><LastModified>2024-01-02T03:04:05.000Z</LastModified></Contents>";
    body += "</ListBucketResult>";
    // No settings are loaded: parsing works on the text alone and needs no server.
    auto* fs = new CSyncFileSys_AmazonS3();
    BYTE* list = nullptr;
    int32_t capacity = 0;
    std::u16string marker;
    ASSERT_EQ(0u, fs->ParseListing(body.c_str(), list, capacity, marker, u"", 2, true, true, 0));
    // The marker goes back to the service to ask for the next page, so it must be the real key.
    // With the reference left undecoded, the next page would start at the wrong place.
    EXPECT_EQ(u"p/it's.txt", marker);
    int kept = 0;
    for (const Case& c : cases) {
        if (!c.name) continue;
        ++kept;
        EXPECT_NE(nullptr, FindFileListItem(c.name, list, capacity)) << c.listed;
    }
    // Eight of the nine keys are kept. The equal count shows that the ninth did not slip in under
    // some other name.
    EXPECT_EQ(kept, FileListCount(list));
    std::free(list);
    fs->Release();
}

// A server of the user's own named by address and port (moto on
// 127.0.0.1): no host names for its buckets, so requests name the bucket
// in their path; a bucket in us-east-1 (or of a server without a region)
// is made without a LocationConstraint, one elsewhere with it.
TEST(S3OwnServer, AnAddressWithAPortIsAddressedPathStyleAndItsBucketsAreMade)
{
    MotoServer moto;
    // A moto that is not installed skips the test; one that is installed but does not start fails
    // it.
    if (moto.Missing()) GTEST_SKIP() << moto.Error();
    ASSERT_EQ("", moto.Error());
    TempDir dir;
    const std::string endpoint = moto.Endpoint();
    // The exit code is ignored, since an error text in the output makes the caller's comparison
    // fail anyway.
    auto boto = [&](const std::string& body) {
        std::string out;
        RunToolWithInput("/usr/bin/python3 - 2>&1",
                         "import boto3\ns3 = boto3.client('s3', endpoint_url='http://" + endpoint +
                             "', aws_access_key_id='k', aws_secret_access_key='s', region_name='us-east-1')\n" + body,
                         &out);
        return out;
    };
    // For us-east-1 the service reports no constraint, which Python prints as None.
    struct Case {
        const char* bucket;
        const char16_t* region;
        const char* location;   // as get_bucket_location tells it
    } cases[] = {{"tvx-own", u"us-east-1", "None"}, {"tvx-own-eu", u"eu-west-1", "eu-west-1"}};
    const std::string local = dir.Join("a b.txt");
    ASSERT_EQ(0, RunTool("printf 'own server' > '" + local + "' && touch -d '2021-05-06 07:08:09Z' '" + local + "'"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bucket);
        auto* fs = new CSyncFileSys_AmazonS3();
        CVykPropertyBag bag;
        s3test::Fill(bag, std::string(c.bucket) + "/dir");
        // Server and Region are set after Fill, because Fill writes us-east-1 as the region.
        bag.SetString("Server", WideFromUtf8(endpoint).c_str());
        bag.SetString("Region", c.region);
        ASSERT_EQ(1, fs->LoadSettings(&bag));
        // Asked before any file is stored, so the bucket must come from LoadSettings.
        EXPECT_EQ(c.location + std::string("\n"),
                  boto("print(s3.get_bucket_location(Bucket='" + std::string(c.bucket) + "').get('LocationConstraint'))\n"));
        // The blank in the key has to be percent-encoded in the request path and in the signed
        // text alike, or the signature does not match.
        const std::u16string stored = u"/" + WideFromUtf8(c.bucket) + u"/dir/a b.txt";
        tagTRANSFER_INFO info = conformance::Record(10);
        info.modified = FILETIME{};
        int resume = 0;
        EXPECT_EQ(0u, fs->StoreFile(WideFromUtf8(local).c_str(), stored.c_str(), &info, &resume, 1));
        // write adds no newline, unlike print, so the output is exactly the object's bytes.
        EXPECT_EQ("own server", boto("import sys\nsys.stdout.write(s3.get_object(Bucket='" + std::string(c.bucket) +
                                     "', Key='dir/a b.txt')['Body'].read().decode())\n"));
        BYTE* list = nullptr;
        int32_t capacity = 0;
        EXPECT_EQ(0u, fs->ListFolder((u"/" + WideFromUtf8(c.bucket) + u"/dir/").c_str(), list, capacity, 1, 0, 0));
        EXPECT_NE(nullptr, FindFileListItem(u"a b.txt", list, capacity));
        std::free(list);
        CBuf back;
        EXPECT_EQ(0u, fs->ReadFileData(stored.c_str(), &back, 100, 1));
        EXPECT_EQ(10u, back.Size());
        fs->Release();
    }
}
