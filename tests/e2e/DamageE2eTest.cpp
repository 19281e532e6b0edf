// Damaged stored state met by real runs: one byte changed in a file the
// program reads (a task's snapshot, a zip source) leaves side 2 as it was,
// the run says what was damaged, and the next undamaged run converges.
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "E2eProject.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "engine/TaskLog.h"
#include "tasks/TaskOptions.h"

namespace {

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The files below root whose names end with suffix.
std::vector<std::string> FilesEndingWith(const std::string& root, const std::string& suffix)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string p = e.path().string();
        if (e.is_regular_file() && p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(p);
    }
    return out;
}

std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) out += c, out += '\0';
    return out;
}

// A one-way task that deletes on side 2 what side 1 deleted since the last
// run, led by the snapshot: a snapshot that lied would delete "only two.txt".
TEST(Damage, ADamagedScanCacheGivesNoSnapshotAndDeletesNothing)
{
    struct Case {
        const char* name;
        bool header;   // the container's header, else a byte of the snapshot
    };
    const Case cases[] = {{"a byte of the snapshot", false}, {"the container's header", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E2eScratch s;
        const std::string one = s.Path("one"), two = s.Path("two");
        MakeTree(one, {{"a.txt", "alpha\n"}, {"100% #1.txt", "hash\n"}, {"sub/b.txt", "beta\n"}});
        MakeTree(two, {{"only two.txt", "mine\n"}});
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Copy, LocalSide(one), LocalSide(two));
        t.Delete.DeleteMode = DELETE_FROM_OTHER;
        p.Save();
        E2eRun run = s.Run(p, t);
        ASSERT_EQ(0, run.exitCode) << run;
        const std::vector<std::string> caches = FilesEndingWith(s.Root(), ".knn");
        ASSERT_EQ(1u, caches.size());
        const std::string knn = caches[0];
        const std::string good = ReadBytes(knn);

        std::string bad = good;
        size_t at = 0;
        if (!c.header) {
            at = bad.find(Utf16("only two.txt"));
            if (at == std::string::npos) at = bad.find("only two.txt");
            ASSERT_NE(std::string::npos, at) << "the snapshot names the file";
        }
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        WriteBytes(knn, bad);
        const E2eTree before = Snapshot(two);

        run = s.Run(p, t);
        EXPECT_EQ(0, run.exitCode) << run;
        EXPECT_TRUE(TreeChanges(before, Snapshot(two)).empty()) << JoinLines(TreeChanges(before, Snapshot(two)));
        const std::string log = s.AppLog();
        EXPECT_NE(std::string::npos, log.find("scan cache")) << log;
        EXPECT_NE(std::string::npos, log.find("is damaged")) << log;
        EXPECT_EQ(bad, ReadBytes(knn + ".damaged")) << "the damaged file is kept aside";

        // The run wrote a sound snapshot: a deletion on side 1 now reaches
        // side 2, and what only side 2 has stays.
        ASSERT_EQ(0, ::unlink((one + "/a.txt").c_str()));
        run = s.Run(p, t);
        EXPECT_EQ(0, run.exitCode) << run;
        const E2eTree after = Snapshot(two);
        EXPECT_EQ(0u, after.count("a.txt"));
        EXPECT_EQ(1u, after.count("only two.txt"));
        EXPECT_EQ(1u, after.count("100% #1.txt"));
        EXPECT_MOVES_NOTHING(s, p, t, one, two);
    }
}

void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(nullptr, z);
    for (const auto& [name, content] : entries) {
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        ASSERT_NE(nullptr, src);
        const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_LE(0, i);
        zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), static_cast<time_t>(kOldTime.sec), 0);
    }
    ASSERT_EQ(0, zip_close(z));
}

// The central directory names an entry "c.txt" whose local header says
// "b.txt": the archive is refused, side 2 keeps b.txt and gets no c.txt.
TEST(Damage, AZipWhoseHeadersDisagreeIsRefused)
{
    E2eScratch s;
    const std::string zip = s.Path("source.zip"), two = s.Path("two");
    MakeZip(zip, {{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"100% #1.txt", "hash\n"}});
    const std::string good = ReadBytes(zip);
    E2eProject p(s.Path("p.qmvr"));
    const E2eSide side1{SIDE_ZIP, zip, [&](CVykPropertyBag& b) { b.SetString("szZipFile", WideFromUtf8(zip).c_str()); }};
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, side1, LocalSide(two));
    p.Save();
    E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run << s.AppLog();
    ASSERT_EQ(1u, Snapshot(two).count("b.txt"));

    std::string bad = good;
    const size_t central = bad.rfind("b.txt");
    ASSERT_NE(std::string::npos, central);
    ASSERT_LT(bad.find("b.txt"), central) << "a local and a central name";
    bad[central] = 'c';
    WriteBytes(zip, bad);
    const E2eTree before = Snapshot(two);
    run = s.Run(p, t);
    EXPECT_NE(0, run.exitCode) << run;
    EXPECT_TRUE(TreeChanges(before, Snapshot(two)).empty()) << JoinLines(TreeChanges(before, Snapshot(two)));
    const E2eTaskResult result = ReadTaskResult(p.Path(), t.General.dwTaskID);
    EXPECT_NE(std::string::npos, (result.lastErrorText + run.out + run.err + s.AppLog()).find("is damaged"))
        << result.lastErrorText << "\n" << run << s.AppLog();

    WriteBytes(zip, good);
    run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run;
    EXPECT_TRUE(TreeChanges(before, Snapshot(two)).empty()) << JoinLines(TreeChanges(before, Snapshot(two)));
    EXPECT_MOVES_NOTHING(s, p, t, two);
}

// The runs the task log lists for the task.
int LoggedRuns(const std::string& knl, tagSYNC_ITEM& t)
{
    SYSTEMTIME* times = nullptr;
    int count = 0;
    if (!ReadTaskLogRunList(WideFromUtf8(knl).c_str(), &t, &times, &count)) return -1;
    std::free(times);
    return count;
}

// A count in the task log's run list that no longer fits the stream: no
// run drops out of the log, the run goes on as usual, the damage is said
// and the file kept aside.
TEST(Damage, ADamagedRunListInTheTaskLogLosesNoRun)
{
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    MakeTree(one, {{"a.txt", "alpha\n"}, {"100% #1.txt", "hash\n"}});
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    p.Save();
    // Runs that copy something are logged.
    for (int i = 0; i < 2; ++i) {
        WriteFileAt(one + "/new " + std::to_string(i) + ".txt", "new\n", kOldTime);
        const E2eRun run = s.Run(p, t);
        ASSERT_EQ(0, run.exitCode) << run;
    }
    const std::vector<std::string> logs = FilesEndingWith(s.Root(), ".knl");
    ASSERT_EQ(1u, logs.size());
    const std::string knl = logs[0];
    ASSERT_EQ(2, LoggedRuns(knl, t));

    // The list: a count of 2, then run times that begin with their year.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::string bytes = ReadBytes(knl);
    const std::string list = std::string("\x02\0\0\0", 4) + static_cast<char>(now.wYear & 0xFF) +
                             static_cast<char>(now.wYear >> 8);
    const size_t at = bytes.find(list);
    ASSERT_NE(std::string::npos, at);
    bytes[at] = 1;
    WriteBytes(knl, bytes);
    WriteFileAt(one + "/new 2.txt", "new\n", kOldTime);
    const E2eRun run = s.Run(p, t);
    EXPECT_EQ(0, run.exitCode) << run;
    EXPECT_SAME_TREE(one, two);
    EXPECT_NE(std::string::npos, s.AppLog().find("is damaged")) << s.AppLog();
    EXPECT_TRUE(bytes == ReadBytes(knl + ".damaged")) << JoinLines(FilesEndingWith(s.Root(), ".damaged")) << s.AppLog();
    EXPECT_EQ(3, LoggedRuns(knl, t));
    EXPECT_MOVES_NOTHING(s, p, t, one, two);
    EXPECT_LE(3, LoggedRuns(knl, t));
}

} // namespace
