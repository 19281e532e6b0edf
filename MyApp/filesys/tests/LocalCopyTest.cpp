#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "filesys/LocalFileOps.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/TempDir.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 r(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(r());
    return s;
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Exit code of a program run with arguments (no shell).
int Run(std::vector<std::string> args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SameBytes(const std::string& a, const std::string& b) { return Run({"cmp", "-s", a, b}) == 0; }

void SetTimes(const std::string& path, time_t seconds, long nanoseconds)
{
    timespec t[2] = {{seconds - 1000, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), t, 0));
}

timespec WriteTime(const std::string& path)
{
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

struct Call {
    long long total, transferred, streamSize, streamTransferred;
    DWORD stream, reason;
};

struct Recorder {
    std::vector<Call> calls;
    // The answer after the chunk that brings the count to answerAt.
    long long answerAt = -1;
    DWORD answer = PROGRESS_CONTINUE;
    BOOL* cancel = nullptr;
    std::string spoil;   // a path to overwrite at the last chunk
};

DWORD CALLBACK_ROUTINE(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER streamSize,
                       LARGE_INTEGER streamTransferred, DWORD stream, DWORD reason, HANDLE, HANDLE, LPVOID data)
{
    auto* r = static_cast<Recorder*>(data);
    r->calls.push_back({total.QuadPart, transferred.QuadPart, streamSize.QuadPart, streamTransferred.QuadPart,
                        stream, reason});
    if (r->cancel && reason == CALLBACK_CHUNK_FINISHED) *r->cancel = TRUE;
    if (!r->spoil.empty() && reason == CALLBACK_CHUNK_FINISHED && transferred.QuadPart == total.QuadPart) {
        std::fstream f(r->spoil, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(10);
        f.put('\x5A');
    }
    return transferred.QuadPart == r->answerAt ? r->answer : PROGRESS_CONTINUE;
}

class LocalCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = dir.Join("source.bin");
        target = dir.Join("target.bin");
        data = RandomBytes(200000, 7);
        WriteFileBytes(source, data);
        SetTimes(source, 1600000000, 123456700);
    }
    BOOL Copy(Recorder* r, DWORD flags, BOOL* cancel = nullptr)
    {
        return CopyLocalFile(W(source).c_str(), W(target).c_str(), r ? CALLBACK_ROUTINE : nullptr, r, cancel,
                             flags);
    }
    TempDir dir;
    std::string source, target, data;
};

} // namespace

TEST_F(LocalCopy, ReportsProgressInChunksAndKeepsTimes)
{
    Recorder r;
    ASSERT_TRUE(Copy(&r, 0));
    EXPECT_EQ(0u, GetLastError());
    const long long expected[] = {0, 65536, 131072, 196608, 200000};
    ASSERT_EQ(5u, r.calls.size());
    for (size_t i = 0; i < r.calls.size(); ++i) {
        EXPECT_EQ(i == 0 ? CALLBACK_STREAM_SWITCH : CALLBACK_CHUNK_FINISHED, r.calls[i].reason);
        EXPECT_EQ(expected[i], r.calls[i].transferred);
        EXPECT_EQ(expected[i], r.calls[i].streamTransferred);
        EXPECT_EQ(200000, r.calls[i].total);
        EXPECT_EQ(200000, r.calls[i].streamSize);
        EXPECT_EQ(1u, r.calls[i].stream);
    }
    EXPECT_TRUE(SameBytes(source, target));
    const timespec t = WriteTime(target);
    EXPECT_EQ(1600000000, t.tv_sec);
    EXPECT_EQ(123456700, t.tv_nsec);
}

TEST_F(LocalCopy, CancelDeletesStopAndCancelFlagKeep)
{
    Recorder cancelled;
    cancelled.answerAt = 65536;
    cancelled.answer = PROGRESS_CANCEL;
    EXPECT_FALSE(Copy(&cancelled, 0));
    EXPECT_EQ(ERROR_CANCELLED, GetLastError());
    EXPECT_NE(0, access(target.c_str(), F_OK)) << "a cancelled copy leaves no target";

    Recorder stopped;
    stopped.answerAt = 131072;
    stopped.answer = PROGRESS_STOP;
    EXPECT_FALSE(Copy(&stopped, 0));
    EXPECT_EQ(ERROR_CANCELLED, GetLastError());
    EXPECT_EQ(data.substr(0, 131072), ReadFileBytes(target));

    BOOL flag = FALSE;
    Recorder flagged;
    flagged.cancel = &flag;
    EXPECT_FALSE(Copy(&flagged, 0, &flag));
    EXPECT_EQ(ERROR_CANCELLED, GetLastError());
    EXPECT_EQ(data.substr(0, 65536), ReadFileBytes(target));

    // An answer after the last chunk no longer cancels.
    Recorder late;
    late.answerAt = 200000;
    late.answer = PROGRESS_CANCEL;
    EXPECT_TRUE(Copy(&late, 0));
    EXPECT_TRUE(SameBytes(source, target));
}

TEST_F(LocalCopy, ResumeContinuesAMatchingTargetAndVerifiesTheWholeFile)
{
    Recorder stopped;
    stopped.answerAt = 65536;
    stopped.answer = PROGRESS_STOP;
    ASSERT_FALSE(Copy(&stopped, 0));
    Recorder resumed;
    ASSERT_TRUE(Copy(&resumed, kCopyContinuePartial | kCopyVerifyCrc));
    EXPECT_EQ(0u, GetLastError()) << "the CRC covers the bytes of the earlier run too";
    ASSERT_FALSE(resumed.calls.empty());
    EXPECT_EQ(CALLBACK_STREAM_SWITCH, resumed.calls[0].reason);
    EXPECT_EQ(65536, resumed.calls[0].transferred) << "the copy went on where it stopped";
    EXPECT_EQ(4u, resumed.calls.size());
    EXPECT_TRUE(SameBytes(source, target));
    EXPECT_EQ(1600000000, WriteTime(target).tv_sec);
}

TEST_F(LocalCopy, ResumeStartsOverOnAForeignOrUnfitTarget)
{
    const struct {
        const char* what;
        std::string bytes;
        time_t when;
    } cases[] = {
        {"foreign bytes, newer and smaller", RandomBytes(70000, 99), 1700000000},
        {"larger than the source", data + "tail", 1700000000},
        {"written before the source", data.substr(0, 70000), 1500000000},
    };
    for (const auto& c : cases) {
        WriteFileBytes(target, c.bytes);
        SetTimes(target, c.when, 0);
        Recorder r;
        ASSERT_TRUE(Copy(&r, kCopyContinuePartial)) << c.what;
        ASSERT_FALSE(r.calls.empty());
        EXPECT_EQ(0, r.calls[0].transferred) << c.what;
        EXPECT_TRUE(SameBytes(source, target)) << c.what;
    }
}

TEST_F(LocalCopy, EmptySourceMissingSourceAndAFailedCheck)
{
    const std::string empty = dir.Join("empty");
    WriteFileBytes(empty, "");
    SetTimes(empty, 1400000000, 500);
    Recorder r;
    ASSERT_TRUE(CopyLocalFile(W(empty).c_str(), W(target).c_str(), CALLBACK_ROUTINE, &r, nullptr, kCopyVerifyCrc));
    EXPECT_EQ(1u, r.calls.size());
    EXPECT_EQ("", ReadFileBytes(target));
    EXPECT_EQ(1400000000, WriteTime(target).tv_sec);
    EXPECT_EQ(500, WriteTime(target).tv_nsec);

    EXPECT_FALSE(CopyLocalFile(W(dir.Join("missing")).c_str(), W(target).c_str(), nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

    // A target that changes under the copy fails its check.
    Recorder spoiled;
    spoiled.spoil = target;
    EXPECT_FALSE(Copy(&spoiled, kCopyVerifyCrc));
    EXPECT_EQ(kCopyCrcMismatch, GetLastError());
}

// Names in the folder, as a listing shows them.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(LocalCopy, AWholeTargetIsNeverSeenHalfWrittenAndAFailureKeepsTheOldOne)
{
    // While the bytes move, the folder holds only the source and the old
    // target; afterwards the target is whole, with the source's times.
    WriteFileBytes(target, "old version");
    struct Watch : Recorder {
        std::string folder;
        std::vector<std::vector<std::string>> seen;
    } watch;
    watch.folder = dir.Path();
    auto look = [](LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER a, LARGE_INTEGER b, DWORD stream,
                   DWORD reason, HANDLE in, HANDLE out, LPVOID data) -> DWORD {
        auto* w = static_cast<Watch*>(data);
        w->seen.push_back(FolderNames(w->folder));
        return CALLBACK_ROUTINE(total, done, a, b, stream, reason, in, out, data);
    };
    ASSERT_TRUE(CopyLocalFile(W(source).c_str(), W(target).c_str(), look, &watch, nullptr, kCopyWholeTarget | kCopyVerifyCrc));
    const std::vector<std::string> before = {"source.bin", "target.bin"};
    ASSERT_FALSE(watch.seen.empty());
    for (const auto& names : watch.seen) EXPECT_EQ(before, names);
    EXPECT_TRUE(SameBytes(source, target));
    EXPECT_EQ(1600000000, WriteTime(target).tv_sec);
    EXPECT_EQ(123456700, WriteTime(target).tv_nsec);

    // Cancelled, stopped or failing its check: the old target stays and
    // nothing else is left in the folder.
    WriteFileBytes(target, "old version");
    const struct {
        const char* what;
        DWORD answer;
        DWORD flags;
        DWORD error;
        bool spoil;
    } cases[] = {
        {"cancel", PROGRESS_CANCEL, 0, ERROR_CANCELLED, false},
        {"stop", PROGRESS_STOP, 0, ERROR_CANCELLED, false},
        {"bad check", PROGRESS_CONTINUE, kCopyVerifyCrc, kCopyCrcMismatch, true},
    };
    // The bad check: a byte of the unnamed file changes through the copy's
    // own handle after the last chunk.
    auto spoilOut = [](LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER a, LARGE_INTEGER b, DWORD stream,
                       DWORD reason, HANDLE in, HANDLE out, LPVOID data) -> DWORD {
        if (reason == CALLBACK_CHUNK_FINISHED && done.QuadPart == total.QuadPart) {
            OVERLAPPED at{};
            at.Offset = 10;
            DWORD moved = 0;
            char byte = 0;
            ReadFile(out, &byte, 1, &moved, &at);
            byte = static_cast<char>(~byte);
            WriteFile(out, &byte, 1, &moved, &at);
        }
        return CALLBACK_ROUTINE(total, done, a, b, stream, reason, in, out, data);
    };
    for (const auto& c : cases) {
        Recorder r;
        r.answerAt = c.spoil ? -1 : 65536;
        r.answer = c.answer;
        EXPECT_FALSE(CopyLocalFile(W(source).c_str(), W(target).c_str(), c.spoil ? spoilOut : CALLBACK_ROUTINE, &r,
                                   nullptr, kCopyWholeTarget | c.flags))
            << c.what;
        EXPECT_EQ(c.error, GetLastError()) << c.what;
        EXPECT_EQ("old version", ReadFileBytes(target)) << c.what;
        EXPECT_EQ(before, FolderNames(dir.Path())) << c.what;
    }

    // A new target in a folder that is missing: the folder's error.
    EXPECT_FALSE(CopyLocalFile(W(source).c_str(), W(dir.Join("no/such.bin")).c_str(), nullptr, nullptr, nullptr,
                               kCopyWholeTarget));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
}

TEST(MappedFileView, MapsWholeFilesButNotEmptyOnes)
{
    TempDir dir;
    const std::string path = dir.Join("f");
    WriteFileBytes(path, "hello mapped world");
    tagMAPPED_FILE_VIEW view;
    MappedFileView_Init(&view);
    auto* p = static_cast<char*>(MappedFileView_Open(&view, W(path).c_str(), FALSE));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(18u, view.uSize);
    EXPECT_EQ(0, std::string(p, 5).compare("hello"));
    p[0] = 'J';
    MappedFileView_Close(&view);
    EXPECT_EQ(INVALID_HANDLE_VALUE, view.hFile);
    EXPECT_EQ(0u, view.uSize);
    EXPECT_EQ("Jello mapped world", ReadFileBytes(path));

    auto* r = static_cast<const char*>(MappedFileView_Open(&view, W(path).c_str(), TRUE));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ('J', r[0]);
    MappedFileView_Close(&view);

    const std::string empty = dir.Join("empty");
    WriteFileBytes(empty, "");
    EXPECT_EQ(nullptr, MappedFileView_Open(&view, W(empty).c_str(), TRUE));
    EXPECT_EQ(INVALID_HANDLE_VALUE, view.hFile);
    EXPECT_EQ(nullptr, MappedFileView_Open(&view, W(dir.Join("missing")).c_str(), TRUE));
}
