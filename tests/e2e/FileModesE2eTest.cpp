// Files the service writes are nobody else's to read while they are being
// written: another local user polling the target folders during a mirror,
// a restore from an encrypted side and a copy killed half-way opens none
// of them, whatever the umask; once whole they carry their source's mode
// (a download from an SFTP server the umask's default), and a file a
// killed copy or download left is owner-only.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "E2eProject.h"
#include "RemoteRows.h"
#include "foundation/SafeText.h"
#include "support/LocalUser.h"

namespace {

// Runs the same scenario under umask 000 and 022: it builds a local source tree and an SFTP one,
// saves six tasks in one project, and runs them while a Peeker process under another uid keeps
// trying to open what appears in the target folder. The vault has to be filled before the task
// that decrypts it runs, and two further tasks are killed part-way and then rerun. The Peeker
// reports only when told to stop, so its list is judged after all the copying, followed by the
// final modes and contents.
constexpr const char16_t* kPassword = u"modes e2e password";
// 100 MiB keeps a copy going long enough to be polled and killed while the file is still partial.
constexpr size_t kBig = 100u << 20;

// Another user opening every file below root over and over until stop
// appears; what it could open is listed at the end.
class Peeker {
public:
    // Returns once the script has finished its first pass, or after 20000 waits of 1 ms without
    // it. A timeout is not reported here, so the caller has to look for "ready" in Output().
    Peeker(const LocalUser& user, const std::string& root, const std::string& work)
        : m_stop(work + "/stop"), m_out(work + "/peek.out")
    {
        // Each entry pairs a path with the modification second read from the open descriptor, so a
        // file opened both while partial and when whole is listed twice. The list is printed only
        // after the stop file is seen; a killed script reports nothing it opened.
        const std::string script =
            "import os, sys\n"
            "root, stop = sys.argv[1], sys.argv[2]\n"
            "opened, passes = set(), 0\n"
            "while not os.path.exists(stop):\n"
            "    for d, _, names in os.walk(root):\n"
            "        for n in names:\n"
            "            p = os.path.join(d, n)\n"
            "            try:\n"
            "                with open(p, 'rb') as f: f.read(1); t = int(os.fstat(f.fileno()).st_mtime)\n"
            "                opened.add(os.path.relpath(p, root) + '\\t' + str(t))\n"
            "            except OSError: pass\n"
            "    passes += 1\n"
            "    if passes == 1: print('ready', flush=True)\n"
            "print('passes', passes)\n"
            "for p in sorted(opened): print('opened', p)\n";
        std::ofstream(work + "/peek.py") << script;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            // The shell opens the output file before setpriv drops the uid, so the other user
            // needs no right to create it. With exec no shell stays in between, and m_pid is the
            // process to wait for. Q() only adds quotes, so the paths must not contain a single
            // quote.
            const std::string cmd = "exec setpriv --reuid=" + std::to_string(user.uid) + " --regid=" +
                                    std::to_string(user.gid) + " --clear-groups /usr/bin/python3 " + Q(work + "/peek.py") +
                                    " " + Q(root) + " " + Q(m_stop) + " > " + Q(m_out) + " 2>&1";
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 20000 && Output().find("ready") == std::string::npos; ++i) ::usleep(1000);
    }
    ~Peeker()
    {
        // Covers a test that returns early on a failed ASSERT. After Finish() m_pid is -1, and
        // without this check the kill would go to process 1.
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Stops it: what it could open, one "opened" line each, after its count of passes.
    std::string Finish()
    {
        // The script looks for this file only between passes, so the wait below lasts until the
        // current pass ends and the whole list is written.
        std::ofstream(m_stop) << "";
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return Output();
    }
    std::string Output() const
    {
        std::ifstream in(m_out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static std::string Q(const std::string& s) { return "'" + s + "'"; }
    std::string m_stop, m_out;
    pid_t m_pid = -1;
};

std::string Bytes(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step modulo 2^32, so a seed gives the same bytes every time. The
        // output takes bits 23 to 30, as the low bits of such a generator repeat quickly: seed 7
        // becomes 3429651764, and the first byte is 0x98.
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 23);
    }
    return out;
}

// The side is the one holding the encrypted files: 2 when the vault is the target, 1 when it is
// the source. Both directions get the same password, which is what lets the second read what the
// first wrote.
void EncryptSide(tagSYNC_ITEM& t, int side)
{
    t.Encryption.dwEncryptOpt = side == 1 ? ENCRYPT_FOLDER1 : ENCRYPT_FOLDER2;
    t.Encryption.bEncryptName = 1;
    t.Encryption.bRememberPassword = 1;
    SafeCopyW(t.Encryption.szCryptPassword, kPassword, 64);
}

// The permission bits of every file below root, by relative path.
std::map<std::string, mode_t> FileModes(const std::string& root)
{
    std::map<std::string, mode_t> out;
    for (const auto& [path, e] : Snapshot(root))
        if (e.type == 'f') out[path] = e.mode;
    return out;
}

// The umask belongs to the whole process and is inherited by its children. Restoring it in the
// destructor keeps one pass's mask from leaking into the next, even when an ASSERT returns early.
struct UmaskScope {
    explicit UmaskScope(mode_t m) : old(::umask(m)) {}
    ~UmaskScope() { ::umask(old); }
    mode_t old;
};

TEST(FileModesWhileCopying, NoOtherUserOpensAFileBeingWritten)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making the test's user needs root";
    LocalUser other("peek", false);
    ASSERT_TRUE(other.made);
    const std::string big = "big 100% #1.bin", small = "small cafe\xCC\x81 #.txt";
    const std::string bigBytes = Bytes(kBig, 7);
    for (const mode_t mask : {mode_t(000), mode_t(022)}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        E2eScratch s;
        // Neither mode lets others read, so a successful open of a local copy is wrong at any
        // moment, not just during the write.
        const std::vector<E2eFile> files = {{big, bigBytes, kOldTime, 0600}, {small, Bytes(1u << 20, 9), kOldTime, 0640}};
        MakeTree(s.Path("one"), files);
        remoterow::SftpRemote sftp;
        ASSERT_EQ("", sftp.Error());
        const std::string fetchedBig = "big #1 Caf\xC3\xA9.bin";
        MakeTree(sftp.Backing(), {{fetchedBig, bigBytes, kOldTime, 0600}, files[1]});
        const std::string t = s.Path("t");
        ::mkdir(t.c_str(), 0755);
        E2eProject p(s.Path("p.qmvr"));
        tagSYNC_ITEM& mirror = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("one")), LocalSide(t + "/two"));
        tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("one")), LocalSide(t + "/vault"));
        EncryptSide(up, 2);
        tagSYNC_ITEM& down = p.AddTask(E2eMode::Mirror, LocalSide(t + "/vault"), LocalSide(t + "/back"));
        EncryptSide(down, 1);
        tagSYNC_ITEM& killed = p.AddTask(E2eMode::Mirror, LocalSide(s.Path("one")), LocalSide(t + "/three"));
        tagSYNC_ITEM& fetch = p.AddTask(E2eMode::Mirror, sftp.Side(), LocalSide(t + "/fetched"));
        tagSYNC_ITEM& fetchKilled = p.AddTask(E2eMode::Mirror, sftp.Side(), LocalSide(t + "/cut"));
        p.Save();
        const std::map<std::string, mode_t> want = {{big, 0600}, {small, 0640}};
        // 0666 under umask 000 and 0644 under 022: a finished download is readable by the other
        // user in both passes, hence the exemption further down.
        const mode_t fresh = 0666 & ~mask;
        const std::map<std::string, mode_t> fetched = {{fetchedBig, fresh}, {small, fresh}};

        UmaskScope scope(mask);
        Peeker peeker(other, t, s.Root());
        // Without this a Peeker that never started would leave an empty list, which looks the same
        // as nothing having been opened.
        ASSERT_NE(std::string::npos, peeker.Output().find("ready")) << peeker.Output();
        for (tagSYNC_ITEM* task : {&mirror, &up}) {
            const E2eRun run = s.Run(p, *task);
            ASSERT_EQ(0, run.exitCode) << run << s.AppLog();
        }
        std::filesystem::create_directories(t + "/back");
        const E2eRun restored = s.Run(p, down);
        ASSERT_EQ(0, restored.exitCode) << restored << s.AppLog();

        ASSERT_EQ(0, s.Run(p, fetch).exitCode) << s.AppLog();

        // Killed once the big file is partly there; what it left is the owner's only.
        for (const auto& [task, folder] : {std::pair{&killed, t + "/three"}, std::pair{&fetchKilled, t + "/cut"}}) {
            SCOPED_TRACE(folder);
            std::filesystem::create_directories(folder);
            // A download made in slices has its whole size early: its
            // temporary name says it is not whole yet.
            const auto unfinished = [&](const std::string& path) {
                const std::string name = std::filesystem::path(path).filename().string();
                return name != big && name != small && name != fetchedBig;
            };
            const E2eRun cut = s.RunKilledWhen(p, *task, [&] {
                std::error_code ec;
                for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
                    const uintmax_t n = e.is_regular_file(ec) ? e.file_size(ec) : 0;
                    // The small file is exactly 1 MiB, so the strict comparison keeps it from
                    // triggering the kill. An entry that vanishes or is renamed between listing
                    // and sizing sets ec and is passed over.
                    if (!ec && n > (1u << 20) && (n < kBig || unfinished(e.path().string()))) return true;
                }
                return false;
            });
            EXPECT_EQ(128 + 9, cut.exitCode) << cut;
            size_t partial = 0;
            for (const auto& [path, m] : FileModes(folder)) {
                // Files already under their final name may rightly have another mode, such as 0640
                // for the small one.
                if (!unfinished(path)) continue;
                ++partial;
                EXPECT_EQ(0600u, m) << "left by the killed copy: " << path;
            }
            // With no partial file the loop above would have checked nothing.
            EXPECT_LE(1u, partial) << "the kill came after the big file was whole";
            const E2eRun rerun = s.Run(p, *task);
            EXPECT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
        }

        // Only whole downloads (their source's time set), which take the
        // umask's mode, are anyone's to read.
        const std::string seen = peeker.Finish();
        std::string opened;
        std::istringstream lines(seen);
        const std::string whole = "\t" + std::to_string(kOldTime.sec);
        for (std::string line; std::getline(lines, line);) {
            const bool download = line.rfind("opened fetched/", 0) == 0 || line.rfind("opened cut/", 0) == 0;
            // A download line is excused only if it ends in a tab and the source's second. The
            // same path opened earlier with another time has its own line and is still reported.
            if (line.rfind("opened ", 0) == 0 && !(download && line.size() > whole.size() &&
                                                   line.compare(line.size() - whole.size(), whole.size(), whole) == 0))
                opened += line + "\n";
        }
        EXPECT_EQ("", opened) << seen;
        // The first pass ended before any task ran, so a count of 1 would mean nothing was
        // watched. The newline keeps "passes 10" from matching.
        EXPECT_EQ(std::string::npos, seen.find("passes 1\n")) << "the other user looked only once: " << seen;

        for (const char* target : {"two", "back", "three"}) {
            SCOPED_TRACE(target);
            // The maps must be equal, so a leftover temporary file fails here as well as a wrong
            // mode.
            EXPECT_EQ(want, FileModes(t + "/" + target));
            EXPECT_SAME_TREE(s.Path("one"), t + "/" + target);
        }
        for (const char* target : {"fetched", "cut"}) {
            SCOPED_TRACE(target);
            EXPECT_EQ(fetched, FileModes(t + "/" + target));
            E2eCompare contents;
            // The server's files are 0600 and 0640 while the downloads follow the umask, so modes
            // are compared with the expected map above instead.
            contents.modes = false;
            contents.timeResolutionNs = 1000000000;   // the server keeps seconds
            EXPECT_EQ("", JoinLines(TreeDifferences(Snapshot(sftp.Backing()), Snapshot(t + "/" + target), contents)));
        }
        // The encrypted copies keep the plain files' modes too.
        for (const auto& [path, m] : FileModes(t + "/vault")) EXPECT_TRUE(m == 0600u || m == 0640u) << path;
        EXPECT_MOVES_NOTHING(s, p, mirror, t + "/two");
        EXPECT_MOVES_NOTHING(s, p, killed, t + "/three");
        EXPECT_MOVES_NOTHING(s, p, fetch, t + "/fetched");
    }
}

}   // namespace
