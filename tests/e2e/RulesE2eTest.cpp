// Decision and action rules run as users run them: moves instead of
// copies, the removal of unchanged target files, moves whose source stays,
// backups of unchanged and new files, the time filters, and the one-off
// rewrite of an encrypted side after its storage form changed. Each row
// is one file's case; all rows of a table go through one run.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include "E2eProject.h"
#include "filesys/CryptFile.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "support/ApacheServer.h"

namespace {

constexpr int64_t kDay = 86400;

E2eTime Now(int64_t offset = 0) { return {static_cast<int64_t>(::time(nullptr)) + offset, 0}; }

// The contents (sha256) of every file below root.
std::set<std::string> ContentsBelow(const std::string& root)
{
    std::set<std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& [path, e] : Snapshot(root))
        if (e.type == 'f') out.insert(e.sha256);
    return out;
}

std::string Sha(const std::string& root, const std::string& path)
{
    const E2eTree tree = Snapshot(root);
    auto found = tree.find(path);
    return found == tree.end() ? std::string() : found->second.sha256;
}

// One file's case: what each side holds before the run (empty: nothing),
// and what each side holds after it ("" absent, "=one" side 1's content
// before the run, "=two" side 2's, else the content itself).
struct FileRow {
    const char* name;
    const char* one;
    int64_t oneAge;   // seconds before kOldTime + 400 days
    const char* two;
    int64_t twoAge;
    const char* oneAfter;
    const char* twoAfter;
    int backedUp;     // 1: side 1's content is in the backup folder, 2: side 2's, 0: neither, -1 unchecked
};

constexpr E2eTime kBase{kOldTime.sec + 400 * kDay, 0};

void MakeRows(const std::string& one, const std::string& two, const FileRow* rows, size_t n)
{
    std::vector<E2eFile> a, b;
    for (size_t i = 0; i < n; ++i) {
        if (rows[i].one) a.push_back({rows[i].name, rows[i].one, {kBase.sec - rows[i].oneAge, 0}});
        if (rows[i].two) b.push_back({rows[i].name, rows[i].two, {kBase.sec - rows[i].twoAge, 0}});
    }
    MakeTree(one, a);
    MakeTree(two, b);
}

std::string Expected(const char* after, const FileRow& row)
{
    if (!after || !*after) return "";
    std::string text = after;
    if (text == "=one") text = row.one;
    if (text == "=two") text = row.two;
    return text;
}

std::string ShaOf(const std::string& text)
{
    // Through a file of its own, as Snapshot reads it.
    TempDir dir;
    WriteFileAt(dir.Join("f"), text, kOldTime);
    return Snapshot(dir.Path()).at("f").sha256;
}

void CheckRows(const std::string& one, const std::string& two, const std::string& backup, const FileRow* rows,
               size_t n)
{
    const E2eTree a = Snapshot(one), b = Snapshot(two);
    const std::set<std::string> kept = ContentsBelow(backup);
    for (size_t i = 0; i < n; ++i) {
        const FileRow& row = rows[i];
        SCOPED_TRACE(row.name);
        for (int side = 0; side < 2; ++side) {
            const E2eTree& tree = side ? b : a;
            const std::string want = Expected(side ? row.twoAfter : row.oneAfter, row);
            auto found = tree.find(row.name);
            if (want.empty()) {
                EXPECT_TRUE(found == tree.end()) << "side " << side + 1 << " still holds it";
            } else {
                ASSERT_TRUE(found != tree.end()) << "side " << side + 1 << " lost it";
                EXPECT_EQ(ShaOf(want), found->second.sha256) << "side " << side + 1;
            }
        }
        if (row.backedUp == 1) EXPECT_TRUE(kept.count(ShaOf(row.one))) << "side 1's copy is not in the backup";
        if (row.backedUp == 2) EXPECT_TRUE(kept.count(ShaOf(row.two))) << "side 2's copy is not in the backup";
        if (row.backedUp == 0) {
            if (row.one) EXPECT_FALSE(kept.count(ShaOf(row.one))) << "side 1's copy went into the backup";
            if (row.two) EXPECT_FALSE(kept.count(ShaOf(row.two))) << "side 2's copy went into the backup";
        }
    }
}

// Delete-for-space mode 1: the source's files are moved, not copied.
TEST(Rules, MoveModeTakesTheFilesOffTheSource)
{
    const FileRow rows[] = {
        {"new.txt", "new\n", 0, nullptr, 0, "", "=one", 1},
        {"newer on one.txt", "newer one\n", 0, "older two\n", kDay, "", "=one", 2},
        {"newer on two.txt", "older one\n", kDay, "newer two\n", 0, "", "=one", 2},
        // Equal on both: the mirror's size check makes it a move of nothing
        // but the source's removal, the source kept in the backup.
        {"equal.txt", "same\n", 0, "same\n", 0, "", "=two", 1},
        // Moved files live on the target only: the source's lack of a
        // file never deletes it there.
        {"only on two.txt", nullptr, 0, "mine\n", 0, "", "=two", 0},
        {"sub/#%.txt", "nested\n", 0, nullptr, 0, "", "=one", 1},
    };
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two"), versions = s.Path("versions");
    MakeRows(one, two, rows, std::size(rows));
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    E2eProject::BackupInto(t, LocalSide(versions));
    t.Delete.DeleteMode2 = 1;
    p.Save();
    const E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run;
    CheckRows(one, two, versions, rows, std::size(rows));
    const E2eTaskResult result = ReadTaskResult(p.Path(), t.General.dwTaskID);
    EXPECT_EQ(0, result.failed) << result.lastErrorText;
    EXPECT_MOVES_NOTHING(s, p, t, one, two, versions);
}

// Delete-for-space mode 2: the target's files that the source still holds
// unchanged are removed from the target (kept in the backup); changed
// ones are copied as usual, and a rerun brings none of them back.
TEST(Rules, DeleteUnchangedRemovesTheTargetsUnchangedFiles)
{
    const FileRow rows[] = {
        {"unchanged.txt", "same\n", 0, "same\n", 0, "=one", "", 2},
        {"changed.txt", "new one\n", 0, "old two\n", kDay, "=one", "=one", 2},
        {"new.txt", "new\n", 0, nullptr, 0, "=one", "=one", 0},
        {"only on two.txt", nullptr, 0, "mine\n", 0, "", "", 2},
        // Newer on the target: only proposed, nothing happens.
        {"newer on two.txt", "older one\n", kDay, "newer two\n", 0, "=one", "=two", 0},
    };
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two"), versions = s.Path("versions");
    MakeRows(one, two, rows, std::size(rows));
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Copy, LocalSide(one), LocalSide(two));
    E2eProject::BackupInto(t, LocalSide(versions));
    t.Delete.DeleteMode2 = 2;
    p.Save();
    E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run;
    CheckRows(one, two, versions, rows, std::size(rows));
    // The next run finds what the first copied unchanged: it goes too, and
    // what the first removed is not brought back.
    run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run;
    EXPECT_EQ((std::vector<std::string>{"newer on two.txt"}), [&] {
        std::vector<std::string> left;
        for (const auto& [path, e] : Snapshot(two)) left.push_back(path);
        return left;
    }());
    EXPECT_EQ(4u, Snapshot(one).size());
    EXPECT_MOVES_NOTHING(s, p, t, one, two, versions);
}

// Makes a file impossible to remove (or rename) for anyone, root too,
// while it lives; the flag goes again when it ends.
class Immovable {
public:
    explicit Immovable(std::string path) : m_path(std::move(path)) { m_on = Set(true); }
    ~Immovable() { Release(); }
    void Release()
    {
        if (m_on) Set(false);
        m_on = false;
    }
    bool On() const { return m_on; }

private:
    bool Set(bool on)
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    std::string m_path;
    bool m_on = false;
};

// A move whose source cannot be removed: the copy is there, the item says
// the source stayed (-4, or -5 for a protected read-only file) and counts
// as failed; once the source can go, a later run removes it.
TEST(Rules, AMoveWhoseSourceStaysSaysSo)
{
    enum Hold { kFree, kImmutable, kReadOnly };
    const struct {
        const char* name;
        Hold hold;
        int32_t result;   // the item's result in the task log
    } rows[] = {
        {"held.txt", kImmutable, -4},
        {"sub/#% held.txt", kImmutable, -4},
        {"read only.txt", kReadOnly, -5},
        {"free.txt", kFree, 0},
    };
    E2eScratch s;
    const std::string one = s.Path("one"), two = s.Path("two");
    std::vector<E2eFile> files;
    for (const auto& row : rows)
        files.push_back({row.name, std::string(row.name) + "\n", {}, row.hold == kReadOnly ? 0444u : 0644u});
    MakeTree(one, files);
    ::mkdir(two.c_str(), 0755);
    std::vector<std::unique_ptr<Immovable>> held;
    for (const auto& row : rows) {
        if (row.hold != kImmutable) continue;
        held.push_back(std::make_unique<Immovable>(one + "/" + row.name));
        if (!held.back()->On()) GTEST_SKIP() << "the scratch file system keeps no immutable flag";
    }
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
    t.Backup.bBackup = 0;
    t.Delete.DeleteMode2 = 1;
    t.CopyOptions.bProtectReadOnly = 1;
    t.CopyOptions.iRetryCount = 0;
    p.Save();
    const E2eRun run = s.Run(p, t);
    EXPECT_NE(0, run.exitCode) << run;
    const E2eTree a = Snapshot(one), b = Snapshot(two);
    const std::map<std::string, int32_t> results = LastRunItemResults(s.Root(), t);
    int failed = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.hold != kFree, a.count(row.name) != 0) << "the source's file";
        EXPECT_TRUE(b.count(row.name)) << "the copy";
        auto found = results.find(row.name);
        ASSERT_TRUE(found != results.end()) << "not in the task log";
        EXPECT_EQ(row.result, found->second);
        failed += row.result != 0;
    }
    // The folder the held file keeps is not removed either, and says so.
    ASSERT_TRUE(results.count("sub/"));
    EXPECT_NE(0, results.at("sub/"));
    EXPECT_EQ(failed + 1, ReadTaskResult(p.Path(), t.General.dwTaskID).failed);

    // Removable again: the next run finishes the moves.
    held.clear();
    ::chmod((one + "/read only.txt").c_str(), 0644);
    const E2eRun again = s.Run(p, t);
    EXPECT_EQ(0, again.exitCode) << again;
    for (const auto& [path, e] : Snapshot(one)) EXPECT_EQ('d', e.type) << path << " stayed";
    for (const auto& row : rows) EXPECT_TRUE(Snapshot(two).count(row.name)) << row.name;
}

// Backup mode: "Backup all the files in above range (include not changed)"
// keeps every source file in the backup, changed or not; "back up new
// files" keeps the new ones as well.
TEST(Rules, BackupOfUnchangedAndNewFiles)
{
    struct Case {
        const char* what;
        bool noChanged, newFile;
        FileRow rows[4];
    } cases[] = {
        {"plain backup", false, false,
         {{"unchanged.txt", "same\n", 0, "same\n", 0, "=one", "=two", 0},
          {"changed.txt", "new one\n", 0, "old two\n", kDay, "=one", "=one", 2},
          {"new.txt", "new\n", 0, nullptr, 0, "=one", "=one", 0},
          {"newer on two.txt", "older one\n", kDay, "newer two\n", 0, "=one", "=two", 0}}},
        {"unchanged files too", true, false,
         {{"unchanged.txt", "same\n", 0, "same\n", 0, "=one", "=two", 1},
          {"changed.txt", "new one\n", 0, "old two\n", kDay, "=one", "=one", 1},
          {"new.txt", "new\n", 0, nullptr, 0, "=one", "=one", 1},
          {"newer on two.txt", "older one\n", kDay, "newer two\n", 0, "=one", "=two", 1}}},
        {"new files too", false, true,
         {{"unchanged.txt", "same\n", 0, "same\n", 0, "=one", "=two", 0},
          {"changed.txt", "new one\n", 0, "old two\n", kDay, "=one", "=one", 2},
          {"new.txt", "new\n", 0, nullptr, 0, "=one", "=one", 1},
          {"newer on two.txt", "older one\n", kDay, "newer two\n", 0, "=one", "=two", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        E2eScratch s;
        const std::string one = s.Path("one"), two = s.Path("two"), versions = s.Path("versions");
        MakeRows(one, two, c.rows, std::size(c.rows));
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Backup, LocalSide(one), LocalSide(two));
        E2eProject::BackupInto(t, LocalSide(versions));
        t.Filter.bBackupNoChanged = c.noChanged;
        t.Backup.bBackupNewFile = c.newFile;
        p.Save();
        const E2eRun run = s.Run(p, t);
        ASSERT_EQ(0, run.exitCode) << run;
        CheckRows(one, two, versions, c.rows, std::size(c.rows));
        EXPECT_EQ(0, ReadTaskResult(p.Path(), t.General.dwTaskID).failed);
        if (!c.noChanged) EXPECT_MOVES_NOTHING(s, p, t, one, two, versions);
    }
}

// The time filters: a range of modification times, the last days, and
// files changed too recently to be taken (still being written).
TEST(Rules, TimeFiltersTakeOnlyTheFilesInTheirRange)
{
    const int64_t now = Now().sec;
    auto ft = [](int64_t unix) {
        const uint64_t t = (static_cast<uint64_t>(unix) + 11644473600ULL) * 10000000ULL;
        return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    };
    struct FileCase {
        const char* name;
        int64_t time;   // unix seconds
    };
    const FileCase files[] = {
        {"2009.txt", kOldTime.sec},
        {"ten days ago.txt", now - 10 * kDay},
        {"two days ago.txt", now - 2 * kDay},
        {"a minute ago.txt", now - 60},
    };
    struct Case {
        const char* what;
        std::function<void(tagSYNC_FILTER&)> set;
        std::set<std::string> copied;
    } cases[] = {
        {"a range of dates",
         [&](tagSYNC_FILTER& f) {
             f.bDesignatedTimeRange = 1;
             f.iTimeType = TIMEFILTER_RANGE;
             f.ftFrom = ft(now - 12 * kDay);
             f.ftTo = ft(now - 1 * kDay);
         },
         {"ten days ago.txt", "two days ago.txt"}},
        {"the last 5 days",
         [](tagSYNC_FILTER& f) {
             f.bDesignatedTimeRange = 1;
             f.iTimeType = TIMEFILTER_PAST;
             f.wPastDays = 5;
             f.wPastMins = 0;
         },
         {"two days ago.txt", "a minute ago.txt"}},
        {"changed in the last hour ignored",
         [](tagSYNC_FILTER& f) { f.iIgnoreChangedInSeconds = 3600; },
         {"2009.txt", "ten days ago.txt", "two days ago.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        E2eScratch s;
        const std::string one = s.Path("one"), two = s.Path("two");
        std::vector<E2eFile> tree;
        for (const FileCase& f : files) tree.push_back({f.name, std::string("content of ") + f.name, {f.time, 0}});
        MakeTree(one, tree);
        ::mkdir(two.c_str(), 0755);
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(two));
        c.set(t.Filter);
        p.Save();
        const E2eRun run = s.Run(p, t);
        ASSERT_EQ(0, run.exitCode) << run;
        std::set<std::string> arrived;
        for (const auto& [path, e] : Snapshot(two)) arrived.insert(path);
        EXPECT_EQ(c.copied, arrived);
        EXPECT_EQ(Snapshot(one).size(), std::size(files)) << "the source is left as it was";
        EXPECT_MOVES_NOTHING(s, p, t, one, two);
    }
}

} // namespace

namespace {

// A plain HTTP server on 127.0.0.1 for one test: every request it gets
// kept whole (head and body), answered 200 "ok".
class RecordingHttpServer {
public:
    RecordingHttpServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~RecordingHttpServer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    unsigned Port() const { return m_port; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_requests;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buffer[4096];
            size_t wanted = std::string::npos;
            for (;;) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0) break;
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
                const size_t head = request.find("\r\n\r\n");
                if (head != std::string::npos && wanted == std::string::npos) {
                    size_t length = 0;
                    std::string lower = request.substr(0, head);
                    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    const size_t at = lower.find("content-length:");
                    if (at != std::string::npos) length = std::stoul(lower.substr(at + 15));
                    wanted = head + 4 + length;
                }
                if (wanted != std::string::npos && request.size() >= wanted) break;
            }
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(c);
            std::lock_guard<std::mutex> hold(m_lock);
            m_requests.push_back(request);
        }
    }
    int m_fd = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

constexpr const char* kDavUser = "alice";
constexpr const char* kDavPassword = "secret";
constexpr const char* kDavBasic = "YWxpY2U6c2VjcmV0";   // base64 of alice:secret, as Basic would send it

// The after-task address: one GET to its own host, with nothing of the
// WebDAV side's login in it; an address of another scheme is refused.
TEST(Rules, TheAfterTaskAddressIsRequestedOnceWithoutAnySidesLogin)
{
    ApacheServer dav;
    const unsigned davPort = dav.AddPort();
    const std::string folder = dav.Www() + "/tree";
    ::mkdir(folder.c_str(), 0777);
    ::chmod(folder.c_str(), 0777);
    const std::string config = "DavDepthInfinity On\n" + dav.DavLockConfig() + "<Directory " + dav.Www() +
                               ">\n  DAV On\n  AuthType Digest\n  AuthName \"digest realm\"\n  AuthDigestProvider file\n"
                               "  AuthUserFile " + dav.Dir() + "/htdigest\n  Require valid-user\n</Directory>\n";
    if (!dav.Start({"dav", "dav_fs"}, config)) GTEST_SKIP() << "apache: " << dav.Error();
    RecordingHttpServer web;
    ASSERT_NE(0u, web.Port());

    struct Case {
        const char* what;
        std::string app;
        size_t requests;
    } cases[] = {
        {"http address", "http://127.0.0.1:" + std::to_string(web.Port()) + "/done?task=1&x=%20y", 1},
        // A login in the address itself is neither sent nor logged.
        {"http address with a login", "http://bob:hunter2@127.0.0.1:" + std::to_string(web.Port()) + "/done?task=1&x=%20y", 1},
        {"another scheme", "file:///etc/passwd", 0},
        {"another scheme with a login", "ftp://bob:hunter2@127.0.0.1/x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        E2eScratch s;
        const std::string one = s.Path("one");
        MakeTree(one, {{"a.txt", "a\n"}});
        E2eProject p(s.Path("p.qmvr"));
        const unsigned port = davPort;
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), E2eSide{SIDE_WEBDAV, "/tree", [port](CVykPropertyBag& bag) {
                                                                           bag.SetString("szServer", u"127.0.0.1");
                                                                           bag.SetInt("iPort", int(port));
                                                                           bag.SetInt("bUseHttps", 0);
                                                                           bag.SetString("strRootDir", u"/tree");
                                                                           bag.SetString("szUser", u"alice");
                                                                           bag.SetProtectedString("szPassword", u"secret");
                                                                           bag.SetInt("bUseHttpProxy", 0);
                                                                       }});
        t.Backup.bBackup = 0;
        SafeCopyW(t.Application.szApp2, WideFromUtf8(c.app).c_str(), 260);
        p.Save();
        const size_t before = web.Requests().size();
        const E2eRun run = s.Run(p, t);
        EXPECT_EQ(0, run.exitCode) << run << s.AppLog();
        EXPECT_TRUE(std::filesystem::exists(folder + "/a.txt")) << "the task ran against the WebDAV side";
        const std::vector<std::string> all = web.Requests();
        ASSERT_EQ(before + c.requests, all.size()) << s.AppLog();
        if (c.requests) {
            const std::string& r = all.back();
            EXPECT_EQ(0u, r.find("GET /done?task=1&x=%20y HTTP/1.1\r\n")) << r;
            std::string lower = r;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(std::string::npos, lower.find("authorization:")) << r;
            for (const char* secret : {kDavPassword, kDavBasic, "hunter2", "Ym9iOmh1bnRlcjI="})
                EXPECT_EQ(std::string::npos, r.find(secret)) << r;
            EXPECT_EQ(std::string::npos, r.find(kDavUser)) << r;
            EXPECT_NE(std::string::npos, s.AppLog().find("answered 200")) << s.AppLog();
        } else {
            const std::string shown = c.app.rfind("ftp:", 0) == 0 ? "ftp://127.0.0.1/x" : c.app;
            EXPECT_NE(std::string::npos, s.AppLog().find("Start URL failed. [" + shown)) << s.AppLog();
        }
        EXPECT_EQ(std::string::npos, s.AppLog().find("hunter2")) << s.AppLog();
    }
}

} // namespace

namespace {

// What the stored file is, by its first bytes: "zip", "encrypted" (the
// encrypted-file header) or "plain".
std::string StoredForm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    if (in.gcount() == 4 && std::string(head, 4) == std::string("PK\x03\x04", 4)) return "zip";
    DWORD error = 0;
    if (ReadCryptFileHeader(WideFromUtf8(path).c_str(), 0, nullptr, nullptr, &error) == 1) return "encrypted";
    return "plain";
}

// The stored files below root: relative path -> form.
std::map<std::string, std::string> StoredForms(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (const auto& [path, e] : Snapshot(root))
        if (e.type == 'f' && path.find("_Tarvenix_") == std::string::npos && path.find("_VYK_") == std::string::npos)
            out[path] = StoredForm(root + "/" + path);
    return out;
}

// A task whose encrypted side changes its storage form (zip archives,
// encrypted names) with the one-off conversion on: the files already
// stored there are written again once in the new form, and the next run
// moves nothing.
TEST(Rules, AChangedStorageFormRewritesTheStoredFilesOnce)
{
    struct Case {
        const char* what;
        void (*before)(tagSYNC_ENCRYPTION&);
        void (*after)(tagSYNC_ENCRYPTION&);
        std::function<void(const std::map<std::string, std::string>&)> check;
    } cases[] = {
        {"to zip archives", [](tagSYNC_ENCRYPTION& e) { e.bAsZIP = 0; }, [](tagSYNC_ENCRYPTION& e) { e.bAsZIP = 1; },
         [](const std::map<std::string, std::string>& forms) {
             // Plain names with ".zip", every one an archive.
             const std::map<std::string, std::string> want = {
                 {"a.bin.zip", "zip"}, {"docs/#% notes.txt.zip", "zip"}, {"report.txt.zip", "zip"}};
             EXPECT_EQ(want, forms);
         }},
        {"to encrypted names", [](tagSYNC_ENCRYPTION& e) { e.bEncryptName = 0; },
         [](tagSYNC_ENCRYPTION& e) { e.bEncryptName = 1; },
         [](const std::map<std::string, std::string>& forms) {
             size_t files = 0;
             for (const auto& [path, form] : forms) {
                 if (path.find("_LFNLF_.KV_") != std::string::npos) continue;
                 ++files;
                 for (const char* plain : {"report", "notes", "a.bin", "docs"})
                     EXPECT_EQ(std::string::npos, path.find(plain)) << "a plain name stayed: " << path;
                 EXPECT_EQ("encrypted", form) << path;
             }
             EXPECT_EQ(3u, files);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        E2eScratch s;
        const std::string one = s.Path("one"), vault = s.Path("vault"), back = s.Path("back");
        MakeTree(one, {{"report.txt", "a report\n"}, {"docs/#% notes.txt", "notes\n"}, {"a.bin", std::string(70000, 'b')}});
        ::mkdir(vault.c_str(), 0755);
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(one), LocalSide(vault));
        t.Backup.bBackup = 0;
        t.Encryption.dwEncryptOpt = ENCRYPT_FOLDER2;
        t.Encryption.bRememberPassword = 1;
        SafeCopyW(t.Encryption.szCryptPassword, u"e2e rules password", 64);
        c.before(t.Encryption);
        p.Save();
        E2eRun run = s.Run(p, t);
        ASSERT_EQ(0, run.exitCode) << run;
        const auto first = StoredForms(vault);
        for (const auto& [path, form] : first) EXPECT_NE("plain", form) << path;

        // The task's page changed, and with it the one-off conversion.
        c.after(t.Encryption);
        t.Encryption.iEncryptDecryptOnce = 1;
        p.Save();
        run = s.Run(p, t);
        ASSERT_EQ(0, run.exitCode) << run << s.AppLog();
        c.check(StoredForms(vault));
        EXPECT_EQ(0, ReadTaskResult(p.Path(), t.General.dwTaskID).failed);
        // The conversion is done once: the task file no longer asks for it.
        {
            CTaskMngr saved;
            ASSERT_EQ(0, saved.LoadTaskFile(WideFromUtf8(p.Path()).c_str(), 1));
            const tagSYNC_ITEM* st = saved.FindTaskById(t.General.dwTaskID);
            ASSERT_NE(nullptr, st);
            EXPECT_EQ(0, st->Encryption.iEncryptDecryptOnce);
        }
        t.Encryption.iEncryptDecryptOnce = 0;
        p.Save();
        EXPECT_MOVES_NOTHING(s, p, t, one, vault);

        // What is stored comes back as it went in.
        E2eProject q(s.Path("q.qmvr"));
        tagSYNC_ITEM& down = q.AddTask(E2eMode::Mirror, LocalSide(vault), LocalSide(back));
        down.Backup.bBackup = 0;
        down.Encryption = t.Encryption;
        down.Encryption.dwEncryptOpt = ENCRYPT_FOLDER1;
        q.Save();
        ::mkdir(back.c_str(), 0755);
        run = s.Run(q, down);
        ASSERT_EQ(0, run.exitCode) << run;
        // A zip entry keeps its time to the second.
        E2eCompare how;
        how.timeResolutionNs = 1000000000;
        const auto differences = TreeDifferences(Snapshot(one), Snapshot(back), how);
        EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    }
}

} // namespace
