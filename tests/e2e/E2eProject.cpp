/*
 * Builds sync task projects, runs the service program on them in a scratch folder and checks what
 * came out. A test adds tasks to an E2eProject and saves it, since the program reads the project
 * from disk. E2eScratch then starts the program as a child process whose folders are redirected
 * into the scratch tree, and E2eProcess polls, kills and reaps it. Results come back from the
 * result file and the task logs, again through files. The tree helpers make input folders with
 * fixed times and compare snapshots of them before and after a run.
 */
#include "E2eProject.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "engine/TaskLog.h"
#include "filesys/CloudRaid.h"
#include "filesys/FileTree.h"
#include "foundation/CErrorMessage.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "tasks/TaskOptionRules.h"

extern char** environ;

// ---------------------------------------------------------------- tasks

namespace {

// Fills the GUID with random bytes, then forces the version and variant bits of a random (version
// 4) UUID. Data3 0xABCD becomes 0x4BCD, and a first Data4 byte of 0xFF becomes 0xBF.
void RandomGuid(GUID* guid)
{
    std::random_device random;
    auto* bytes = reinterpret_cast<unsigned char*>(guid);
    for (size_t i = 0; i < sizeof *guid; ++i) bytes[i] = static_cast<unsigned char>(random());
    guid->Data3 = static_cast<uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);
    guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
}

// The kind and folder are set before the settings callback runs. A side without a callback, such
// as a plain folder, leaves the property bag as it was.
void FillSide(tagSYNC_SIDE& side, const E2eSide& from)
{
    side.dwFileSys = from.kind;
    SafeCopyW(side.szFolder, WideFromUtf8(from.folder).c_str(), kSideFolderSize);
    if (from.settings) from.settings(side.Property);
}

} // namespace

E2eProject::E2eProject(std::string path, E2eProjectForm form) : m_path(std::move(path)), m_form(form) {}

// With create 0 the result may be null when no task was added yet, which Save checks for; AddTask
// passes 1 because it needs a group to insert into.
CSyncGroup* E2eProject::Group(int create)
{
    return m_form == E2eProjectForm::User ? m_tasks.GetDefaultGroup(create) : m_tasks.GetServiceGroup(create);
}

// The returned reference is to the task held in the group, so later edits by the test reach the
// file as long as they come before Save. An id of 0 asks for a free one.
tagSYNC_ITEM& E2eProject::AddTask(E2eMode mode, const E2eSide& side1, const E2eSide& side2, uint32_t id)
{
    auto* t = new tagSYNC_ITEM;
    t->bServiceTask = m_form == E2eProjectForm::Service ? 1 : 0;
    RandomGuid(&t->guid);
    t->General.dwTaskID = id ? id : GetFreeTaskId(&m_tasks, t, 1);
    FillSide(t->General.Side1, side1);
    FillSide(t->General.Side2, side2);
    t->General.iDirection = mode == E2eMode::TwoWay ? DIRECTION_BOTH : DIRECTION_1_TO_2;
    CSyncGroup::InsertTask(Group(1), t, -1);
    t->General.bAutoName = 1;
    MakeDefaultTaskName(t, t->General.szTaskName);
    // Finish on the General page: every later page reset and fitted.
    AdjustTaskOptions(t, 0, -1, true);
    // The delete mode is chosen after AdjustTaskOptions because that call resets the later pages;
    // set earlier, the mode would be exposed to the reset.
    switch (mode) {
    case E2eMode::Copy: t->Delete.DeleteMode = DELETE_NOTHING; break;
    case E2eMode::Mirror: t->Delete.DeleteMode = DELETE_MIRROR; break;
    case E2eMode::TwoWay: t->Delete.DeleteMode = DELETE_FROM_OTHER; break;
    case E2eMode::Backup:
        t->Delete.DeleteMode = DELETE_NOTHING;
        if (!t->Backup.bBackup) SetDefaultBackupFolder(t, false);
        break;
    }
    return *t;
}

// Redirects the backup of a task to a side of its own, which may be of any kind. The root path is
// resolved last, since it depends on the kind, folder and settings that FillSide has just stored.
void E2eProject::BackupInto(tagSYNC_ITEM& task, const E2eSide& side, bool zip)
{
    task.Backup.bBackup = 1;
    task.Backup.bZipBackup = zip ? 1 : 0;
    FillSide(task.Backup.SideB, side);
    task.Backup.SideB.ResolveRootPath(nullptr);
}

// Normalises each task before writing. The assertion leaves only this function, so a test goes on
// after a failed write with the failure recorded.
void E2eProject::Save()
{
    if (CSyncGroup* group = Group(0))
        for (tagSYNC_ITEM* t : group->tasks) NormaliseClosedTaskSheet(t);
    const int owner = m_form == E2eProjectForm::Service ? 1 : 0;
    ASSERT_TRUE(m_tasks.SaveTaskFile(WideFromUtf8(m_path).c_str(), owner)) << "cannot write " << m_path;
}

E2eSide RaidSide(const std::string& folder, const std::vector<std::string>& memberFolders, const std::u16string& password)
{
    std::vector<E2eSide> members;
    for (const std::string& m : memberFolders) members.push_back(LocalSide(m));
    return RaidSide(folder, members, password);
}

// Builds the member list, saves it into a property bag and returns a side that copies this bag
// wherever it is applied. The lambda shares ownership of the bag, so the side stays usable after
// this function returns and can be applied several times.
E2eSide RaidSide(const std::string& folder, const std::vector<E2eSide>& memberSides, const std::u16string& password)
{
    auto bag = std::make_shared<CVykPropertyBag>();
    CRaidMemberList members;
    for (size_t i = 0; i < memberSides.size(); ++i) {
        auto* m = new CSetting_RAID;
        GUID guid;
        RandomGuid(&guid);
        std::memcpy(m->guid, &guid, sizeof m->guid);
        m->SetSideType(memberSides[i].kind);
        // The last member is the parity one: of three members, those at 0 and 1 hold data and the
        // one at 2 holds parity. The order of memberSides therefore matters.
        m->isParity = i + 1 == memberSides.size() ? 1 : 0;
        if (memberSides[i].settings) memberSides[i].settings(m->targetSettings);
        // A member's own settings win; the side's folder is only the fallback, for members whose
        // settings name no root folder.
        if (!m->targetSettings.GetString("strRootDir"))
            m->targetSettings.SetString("strRootDir", WideFromUtf8(memberSides[i].folder).c_str());
        members.Append(m);
    }
    EXPECT_EQ(1, members.BuildTables(0));
    EXPECT_EQ(1, members.Save(*bag));
    // The length is in bytes and leaves out the terminator: a password of 4 UTF-16 units is stored
    // as 8 bytes.
    bag->SetProtectedData("Password", password.data(), static_cast<uint32_t>(password.size() * sizeof(char16_t)));
    BYTE digest[16];
    members.CalcDigest(digest);
    bag->SetBase64Data("MD5", digest, sizeof digest);
    return E2eSide{SIDE_RAID, folder, [bag](CVykPropertyBag& side) { side.CopyFrom(*bag); }};
}

// Derives a new side from an existing RAID side by appending one member, and leaves the given side
// untouched. The settings are loaded twice so that Reconcile can compare the grown list with the
// list as it was.
E2eSide RaidSideWithMember(const E2eSide& raid, const E2eSide& member)
{
    CVykPropertyBag before;
    if (raid.settings) raid.settings(before);
    CRaidMemberList previous, current;
    previous.Load(before);
    current.Load(before);
    auto* m = new CSetting_RAID;
    GUID guid;
    RandomGuid(&guid);
    std::memcpy(m->guid, &guid, sizeof m->guid);
    m->SetSideType(member.kind);
    if (member.settings) member.settings(m->targetSettings);
    if (!m->targetSettings.GetString("strRootDir"))
        m->targetSettings.SetString("strRootDir", WideFromUtf8(member.folder).c_str());
    current.Append(m);
    EXPECT_NE(0, current.Reconcile(previous));
    auto bag = std::make_shared<CVykPropertyBag>();
    bag->CopyFrom(before);
    // The old member entries go before the new list is saved, so that none of them survives beside
    // it. What else the bag held, the password included, is carried over from the copy.
    for (int i = 0; i < 32; ++i) bag->Remove(("RAID_" + std::to_string(i)).c_str());
    EXPECT_EQ(1, current.Save(*bag));
    BYTE digest[16];
    current.CalcDigest(digest);
    bag->SetBase64Data("MD5", digest, sizeof digest);
    return E2eSide{SIDE_RAID, raid.folder, [bag](CVykPropertyBag& side) { side.CopyFrom(*bag); }};
}

namespace {

// The tree and header of the task's last logged run in each task log below
// root, handed to use.
void ForLastRun(const std::string& root, tagSYNC_ITEM& task,
                const std::function<void(const CFileTreeNode&, const tagTASK_LOG_HEADER&)>& use)
{
    // The search is recursive and doesn't stop at the first hit, so use is called once for each
    // log that holds a readable run of this task, and not at all if there is none.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().extension() != ".knl") continue;
        const std::u16string db = WideFromUtf8(e.path().string());
        SYSTEMTIME* times = nullptr;
        int count = 0;
        if (!ReadTaskLogRunList(db.c_str(), &task, &times, &count) || count < 1) {
            std::free(times);
            continue;
        }
        // The newest run is found by its time, not by its place in the list. The fields are
        // compared from year down to millisecond; the day of the week is left out because it says
        // nothing about order.
        const SYSTEMTIME last = *std::max_element(times, times + count, [](const SYSTEMTIME& a, const SYSTEMTIME& b) {
            return std::tie(a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond, a.wMilliseconds) <
                   std::tie(b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond, b.wMilliseconds);
        });
        std::free(times);
        CFileTreeNode tree;
        tagTASK_LOG_HEADER header;
        // Tree and header live only for this call, so use must copy what it wants to keep.
        if (ReadTaskLogRun(db.c_str(), &task, &tree, &last, &header)) use(tree, header);
    }
}

// Flattens the tree into path and result pairs. An item with a child node gets a trailing slash
// and comes with its contents, as in "a/" and "a/b.txt"; an item without one is listed by its bare
// name. A null node adds nothing.
void CollectResults(const CFileTreeNode* node, const std::string& path, std::map<std::string, int32_t>& out)
{
    for (int i = 0; node && i < node->GetCount(); ++i) {
        const CFileTreeItem* item = node->GetItem(i);
        const std::string name = path + Utf8FromWide(item->GetName());
        if (item->child) {
            out[name + "/"] = item->result;
            CollectResults(item->child, name + "/", out);
        } else {
            out[name] = item->result;
        }
    }
}

}   // namespace

std::string LastRunErrorTexts(const std::string& root, tagSYNC_ITEM& task)
{
    std::string out;
    ForLastRun(root, task, [&](const CFileTreeNode&, const tagTASK_LOG_HEADER& header) {
        if (!header.pErrors) return;
        // Texts are looked up by code, so the loop probes 256 consecutive codes and keeps those
        // that have a text. The lines come out in code order, not in the order the errors arose.
        for (DWORD code = 0x84D303E9; code < 0x84D303E9 + 256; ++code)
            if (const auto text = header.pErrors->GetText(code)) out += Utf8FromWide(*text) + "\n";
    });
    return out;
}

// Results of several logs land in one map, where a path met again replaces the earlier value.
std::map<std::string, int32_t> LastRunItemResults(const std::string& root, tagSYNC_ITEM& task)
{
    std::map<std::string, int32_t> out;
    ForLastRun(root, task, [&](const CFileTreeNode&, const tagTASK_LOG_HEADER& header) { CollectResults(header.pTree, "", out); });
    return out;
}

// Swaps the extension for .xresult. A dot counts only after the last slash: "/t/p.qmvr" gives
// "/t/p.xresult", while "/t/a.b/p" has no extension and gives "/t/a.b/p.xresult".
std::string E2eProject::ResultPath() const
{
    const size_t dot = m_path.rfind('.');
    const size_t slash = m_path.rfind('/');
    const std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? m_path.substr(0, dot)
                                 : m_path;
    return base + ".xresult";
}

// Reads the files with a fresh task manager, so the counters are those the program wrote and not
// the state of the test's own E2eProject. If the project can't be loaded or lacks the task, found
// keeps its default.
E2eTaskResult ReadTaskResult(const std::string& project, uint32_t id)
{
    E2eTaskResult r;
    CTaskMngr tasks;
    const std::u16string path = WideFromUtf8(project);
    if (tasks.LoadTaskFile(path.c_str(), 1) != 0) return r;
    tasks.LoadResultFile(path.c_str(), 1);
    const tagSYNC_ITEM* t = tasks.FindTaskById(id);
    if (!t) return r;
    r.found = true;
    r.ok = t->Statistics.nOK;
    r.failed = t->Statistics.nFail;
    r.lastError = t->dwLastError;
    r.lastErrorText = Utf8FromWide(t->szLastError);
    return r;
}

// ---------------------------------------------------------------- runs

namespace {

// A file that is missing or can't be opened reads as an empty string, so a run that wrote no
// output needs no special case.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Shared by every scratch folder of the process and never reset, so each start gets output files
// of its own.
int g_runNumber = 0;

} // namespace

std::ostream& operator<<(std::ostream& os, const E2eRun& run)
{
    os << "exit code " << run.exitCode << (run.timedOut ? " (killed: it overstayed its time)" : "") << "\n";
    if (!run.out.empty()) os << "--- standard output\n" << run.out << "\n";
    if (!run.err.empty()) os << "--- standard error\n" << run.err << "\n";
    return os;
}

E2eProcess::E2eProcess(pid_t pid, std::string outPath, std::string errPath)
    : m_pid(pid), m_outPath(std::move(outPath)), m_errPath(std::move(errPath))
{
}

// A negative status means the child has not been reaped yet. It is killed and waited for here, so
// a test that fails early leaves neither a running program nor a zombie.
E2eProcess::~E2eProcess()
{
    if (m_status < 0) {
        KillHard();
        Wait(10000);
    }
}

// Polls without blocking and reaps the child once it has ended. From then on the stored status
// answers, because the process id may be given to another process after reaping.
bool E2eProcess::Running()
{
    if (m_status >= 0) return false;
    int st = 0;
    const pid_t r = waitpid(m_pid, &st, WNOHANG);
    if (r == 0) return true;
    // An exit code is kept as it is and a signal becomes 128 plus its number, as in a shell:
    // SIGKILL gives 137. If waitpid itself fails, the status is 255, so that polling ends.
    if (r == m_pid) m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    else m_status = 255;
    // The group may hold what the program started: it goes with it.
    ::kill(-m_pid, SIGKILL);
    return false;
}

// Only sends the signals; the child must still be reaped by Running or Wait. The negative id
// addresses the whole process group, the plain one the child itself in case the group can't be
// signalled.
void E2eProcess::KillHard()
{
    if (m_status >= 0) return;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

// Can be called again after the end: it then returns the stored status and reads the output files
// anew. The limit counts the 5 ms sleeps, so the real time is somewhat longer.
E2eRun E2eProcess::Wait(int timeoutMs)
{
    E2eRun run;
    for (int waited = 0; Running(); waited += 5) {
        if (waited >= timeoutMs) {
            run.timedOut = true;
            KillHard();
            int st = 0;
            // Blocks until the killed child is reaped, and starts over when a signal interrupts
            // the call; otherwise the status would be taken from an unfilled st.
            while (waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {
            }
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            ::kill(-m_pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.exitCode = m_status;
    run.out = ReadAll(m_outPath);
    run.err = ReadAll(m_errPath);
    return run;
}

E2eScratch::E2eScratch()
{
    ::chmod(Root().c_str(), 0755);
    // These are the folders StartProgram hands to the program through its environment, plus logs
    // for the captured output. A folder added there must be added here too.
    for (const char* d : {"data", "config", "user-data", "user-config", "run", "runtime", "tmp", "logs"})
        ::mkdir(Path(d).c_str(), 0700);
}

// Returns null, with a test failure recorded, only when fork fails. If the program can't be
// executed, the caller gets a process that ends with exit code 127.
std::unique_ptr<E2eProcess> E2eScratch::StartProgram(const std::vector<std::string>& args)
{
    const int n = ++g_runNumber;
    const std::string out = Path("logs/run-" + std::to_string(n) + ".out");
    const std::string err = Path("logs/run-" + std::to_string(n) + ".err");
    // The child's environment: ours with the service's folders inside the scratch folder.
    const std::map<std::string, std::string> own = {
        {"TARVENIX_MACHINE_DATA_DIR", Path("data")},     {"TARVENIX_MACHINE_CONFIG_DIR", Path("config")},
        {"TARVENIX_USER_DATA_DIR", Path("user-data")},   {"TARVENIX_USER_CONFIG_DIR", Path("user-config")},
        {"TARVENIX_SERVICE_RUN_DIR", Path("run")},       {"TARVENIX_RUNTIME_DIR", Path("runtime")},
        {"TMPDIR", Path("tmp")},
    };
    std::vector<std::string> env;
    // Inherited variables with one of our names are dropped before ours are appended, so that the
    // child doesn't see two values for one name.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!own.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : own) env.push_back(name + "=" + value);
    // argv and envp hold pointers into env, program and copies, so those strings must not change
    // or move until the child has called execve. They are built before the fork to keep the
    // child's part short.
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TVX_SERVICE_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return nullptr;
    }
    if (pid == 0) {
        // A group of its own, killed as one; and gone with the test program.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test program died before prctl took effect, no death signal will come any more.
        // The changed parent id shows this, and the child gives up instead of running on alone.
        if (::getppid() != parent) _exit(127);
        // The files are opened close-on-exec; the duplicates at 0, 1 and 2 don't inherit that flag
        // and are what the program keeps.
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0 || o < 0 || e < 0) _exit(127);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::chdir(Root().c_str()) != 0) _exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // program; a plain exit would run them a second time.
        _exit(127);
    }
    ::setpgid(pid, pid);
    // Parent and child both set the group, so it exists whichever of them runs first, and KillHard
    // can address it at once.
    return std::make_unique<E2eProcess>(pid, out, err);
}

std::unique_ptr<E2eProcess> E2eScratch::Start(const std::string& project, const std::string& list)
{
    return StartProgram({"NoSvc", "-file:" + project, "-sync:" + list});
}

E2eRun E2eScratch::RunList(const std::string& project, const std::string& list, int timeoutMs)
{
    std::unique_ptr<E2eProcess> p = Start(project, list);
    if (!p) return E2eRun{};
    return p->Wait(timeoutMs);
}

E2eRun E2eScratch::Run(const E2eProject& project, const tagSYNC_ITEM& task, int timeoutMs)
{
    return RunList(project.Path(), "S" + std::to_string(task.General.dwTaskID), timeoutMs);
}

// The condition is checked about every millisecond until it holds, the program ends or the time is
// up. A program that ended by itself keeps its own exit code, so a caller recognises a real kill
// by 128 + SIGKILL.
E2eRun E2eScratch::RunKilledWhen(const E2eProject& project, const tagSYNC_ITEM& task,
                                 const std::function<bool()>& ready, int timeoutMs)
{
    std::unique_ptr<E2eProcess> p = Start(project.Path(), "S" + std::to_string(task.General.dwTaskID));
    if (!p) return E2eRun{};
    for (int waited = 0; waited < timeoutMs && p->Running() && !ready(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p->KillHard();
    return p->Wait();
}

std::string E2eScratch::AppLog() const { return ReadAll(Path("data/service.log")); }

// ---------------------------------------------------------------- trees

namespace {

// Makes each folder above the last slash: for "/a/b/c.txt" these are "/a" and "/a/b". The search
// starts at 1 to pass over the leading slash, and folders that exist already are left alone.
void MakeParents(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

// Finishes a digest that the caller has initialised; the context can't take more data afterwards.
// FileSha256 feeds the file itself and calls this with no data, just for the final hex text.
std::string Sha256Hex(const void* data, size_t n, EVP_MD_CTX* ctx)
{
    EVP_DigestUpdate(ctx, data, n);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string FileSha256(const std::string& path)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string result = "unreadable";
    // Reading without touching the access time keeps a snapshot from altering the tree. Linux
    // refuses this flag for files of other users, hence the second, plain attempt.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    const int fd2 = fd >= 0 ? fd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd2 >= 0) {
        std::vector<char> buffer(1 << 20);
        ssize_t n;
        bool ok = true;
        while ((n = ::read(fd2, buffer.data(), buffer.size())) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n));
        }
        ::close(fd2);
        if (ok) result = Sha256Hex(nullptr, 0, ctx);
    }
    EVP_MD_CTX_free(ctx);
    return result;
}

int64_t Ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Names are collected and the folder closed before descending, so deep trees don't pile up open
// handles. A skipped folder is left out with everything in it, and an entry that vanishes before
// lstat is simply omitted.
void Walk(const std::string& root, const std::string& relative, E2eTree& tree,
          const std::function<bool(const std::string&)>& skip)
{
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    } else {
        ADD_FAILURE() << "cannot list " << folder << ": " << std::strerror(errno);
        return;
    }
    for (const std::string& name : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        if (skip && skip(rel)) continue;
        const std::string full = root + "/" + rel;
        struct stat st{};
        if (::lstat(full.c_str(), &st) != 0) continue;
        E2eEntry entry;
        entry.size = static_cast<uint64_t>(st.st_size);
        entry.mtimeNs = Ns(st.st_mtim);
        entry.ctimeNs = Ns(st.st_ctim);
        entry.mode = st.st_mode & 07777;
        entry.inode = st.st_ino;
        if (S_ISREG(st.st_mode)) {
            entry.type = 'f';
            entry.sha256 = FileSha256(full);
        } else if (S_ISDIR(st.st_mode)) {
            entry.type = 'd';
            // The size of a folder depends on the file system and its history, and would otherwise
            // show up as a content change in TreeChanges.
            entry.size = 0;
        } else if (S_ISLNK(st.st_mode)) {
            entry.type = 'l';
            // readlink writes no terminator, so the text is cut to the returned length; a failure
            // gives an empty target. The target is kept in the sha256 field, where the comparisons
            // treat it as the link's content.
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
            target.resize(n > 0 ? static_cast<size_t>(n) : 0);
            entry.sha256 = target;
        } else {
            entry.type = 'o';
        }
        tree[rel] = entry;
        if (entry.type == 'd') Walk(root, rel, tree, skip);
    }
}

// Makes control characters visible in failure messages: a newline in a name appears as \x0a. Bytes
// from 0x80 up pass unchanged, so UTF-8 names stay readable.
std::string Printable(const std::string& path)
{
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return "'" + out + "'";
}

// Prints UTC, independent of the machine's time zone: 1500000000 ns gives "1970-01-01
// 00:00:01.500000000".
std::string TimeText(int64_t ns)
{
    const time_t sec = static_cast<time_t>(ns / 1000000000);
    struct tm tm{};
    gmtime_r(&sec, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09lld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(ns % 1000000000));
    return text;
}

} // namespace

// Sets access and modification time alike. A symbolic link gets the time itself; its target is not
// touched.
void SetTime(const std::string& path, E2eTime mtime)
{
    struct timespec times[2] = {{static_cast<time_t>(mtime.sec), mtime.nsec},
                                {static_cast<time_t>(mtime.sec), mtime.nsec}};
    EXPECT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

void WriteFileAt(const std::string& path, const std::string& content, E2eTime mtime, mode_t mode)
{
    MakeParents(path);
    {
        // The inner block closes the stream before the time is set, because data flushed at
        // closing would move the modification time again.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        EXPECT_TRUE(out.good()) << "cannot write " << path;
    }
    if (mode) ::chmod(path.c_str(), mode);
    SetTime(path, mtime);
}

void MakeTree(const std::string& root, const std::vector<E2eFile>& files)
{
    ::mkdir(root.c_str(), 0755);
    std::vector<std::pair<std::string, E2eTime>> folders;
    int index = 0;
    for (const E2eFile& f : files) {
        ++index;
        // Without a time of its own, an entry gets one derived from its place in the list: the
        // third is 3 days (259200 s) and 3 ns after kOldTime. Distinct times reveal mixed-up
        // files, and inserting an entry shifts the times of those after it.
        const E2eTime own = f.mtime.sec || f.mtime.nsec
                                ? f.mtime
                                : E2eTime{kOldTime.sec + 86400LL * index, (kOldTime.nsec + index) % 1000000000};
        const std::string full = root + "/" + f.path;
        if (!f.path.empty() && f.path.back() == '/') {
            MakeParents(full);
            ::mkdir(full.c_str(), f.mode ? f.mode : 0755);
            // Folder times wait until all entries exist, since each file made inside would change
            // them. Folders that arise only as parents of files are not listed here and keep their
            // creation time.
            folders.emplace_back(full, own);
        } else {
            WriteFileAt(full, f.content, own, f.mode ? f.mode : 0644);
        }
    }
    // Deepest first, so that making a child does not change a parent's time again.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [path, time] : folders) SetTime(path, time);
}

std::vector<E2eFile> AwkwardFiles()
{
    // The fixed seed gives the same 3145745 bytes at every call, so the list can be built again to
    // compare with.
    std::mt19937 random(20090314);
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (char& c : big) c = static_cast<char>(random());
    return {
        {"100% sure.txt", "percent\n"},
        {"#1 hash.txt", "hash\n"},
        {"a+b=c.txt", "plus\n"},
        {"R&D notes.txt", "ampersand\n"},
        {"it's mine.txt", "quote\n"},
        {"two  blanks and trailing .txt", "blanks\n"},
        {" leading blank.txt", "leading blank\n"},
        {".hidden", "dot file\n"},
        {"..two dots", "two dots\n"},
        {"caf\xC3\xA9.txt", "NFC\n"},                      // é as one code point
        {"cafe\xCC\x81.txt", "NFD, a different name\n"},   // e and a combining accent
        {"\xE6\x96\x87\xE4\xBB\xB6 \xE8\xB3\x87\xE6\x96\x99.txt", "CJK\n"},
        {"\xF0\x9F\x98\x80 smile.txt", "emoji\n"},
        {"no extension", "none\n"},
        {"empty.txt", ""},
        {std::string(200, 'n') + ".txt", "a long name\n"},
        {"sub %41 folder/#inner/deep ' & + file.txt", "nested\n"},
        {"sub %41 folder/\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80/\xF0\x9F\x93\x81.bin", std::string(70000, 'x')},
        {"sub %41 folder/.dot folder/inside", "inside a dot folder\n"},
        {"empty folder/", ""},
        {"big/random.bin", big},
        {"big/script.sh", "#!/bin/sh\necho hi\n", {}, 0755},
        {"big/private.txt", "mine only\n", {}, 0600},
    };
}

// Pairs that differ only in case, with contents of different length, so that a side which merges
// or swaps the names shows it by size as well.
std::vector<E2eFile> CaseTwinFiles()
{
    return {
        {"Case.txt", "upper\n"},
        {"case.txt", "lower, longer\n"},
        {"Dir/x.txt", "in Dir\n"},
        {"dir/x.txt", "in dir, other\n"},
    };
}

std::vector<E2eFile> ManyFiles(int count, size_t size, int folders)
{
    std::vector<E2eFile> files;
    files.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string content(size, static_cast<char>('a' + i % 26));
        const std::string number = std::to_string(i);
        // The number at the start tells files with the same filler letter apart. File 28 of size 5
        // holds "28ccc"; with size 1 the number is cut to "2", so the size always stays as asked.
        content.replace(0, std::min(content.size(), number.size()), number.substr(0, content.size()));
        files.push_back({"f" + std::to_string(i % folders) + "/file " + number + ".dat", content});
    }
    return files;
}

// Counts files and folders below root, without root itself, and reads no contents, so it is much
// cheaper than Snapshot. A folder that can't be opened counts as one entry with nothing inside.
size_t CountEntries(const std::string& root)
{
    size_t n = 0;
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        DIR* d = ::opendir(folder.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            ++n;
            if (e->d_type == DT_DIR) folders.push_back(folder + "/" + e->d_name);
        }
        ::closedir(d);
    }
    return n;
}

E2eTree Snapshot(const std::string& root, const std::function<bool(const std::string&)>& skip)
{
    E2eTree tree;
    Walk(root, "", tree, skip);
    return tree;
}

// Compares two separate trees, with a as the expected one: "missing" is absent from b, "extra"
// only in b. Inode and change time are ignored, since a copy has its own.
std::vector<std::string> TreeDifferences(const E2eTree& a, const E2eTree& b, const E2eCompare& how)
{
    std::vector<std::string> out;
    for (const auto& [path, x] : a) {
        const auto it = b.find(path);
        if (it == b.end()) {
            out.push_back("missing " + Printable(path));
            continue;
        }
        const E2eEntry& y = it->second;
        if (x.type != y.type) {
            out.push_back("kind " + Printable(path) + ": " + x.type + " became " + y.type);
            continue;
        }
        if (x.type == 'f' && (x.size != y.size || x.sha256 != y.sha256))
            out.push_back("content " + Printable(path) + ": " + std::to_string(x.size) + " bytes " +
                          x.sha256.substr(0, 12) + " became " + std::to_string(y.size) + " bytes " +
                          y.sha256.substr(0, 12));
        if (x.type == 'l' && x.sha256 != y.sha256)
            out.push_back("link " + Printable(path) + ": " + x.sha256 + " became " + y.sha256);
        if (how.modes && x.type == 'f' && x.mode != y.mode) {
            char text[64];
            std::snprintf(text, sizeof text, ": %04o became %04o", x.mode, y.mode);
            out.push_back("mode " + Printable(path) + text);
        }
        const bool timed = (x.type == 'f' && how.fileTimes) || (x.type == 'd' && how.folderTimes);
        // The resolution itself is already a difference: at 1000000000 ns, times 999999999 ns
        // apart pass and times a full second apart are reported. A value of 1 demands equal times.
        if (timed && std::llabs(x.mtimeNs - y.mtimeNs) >= how.timeResolutionNs)
            out.push_back("time " + Printable(path) + ": " + TimeText(x.mtimeNs) + " became " + TimeText(y.mtimeNs));
    }
    for (const auto& [path, y] : b)
        if (!a.count(path)) out.push_back("extra " + Printable(path));
    return out;
}

// Compares one tree with itself at two moments, so it is stricter than TreeDifferences: a file
// rewritten with the same bytes and time still shows by its inode or change time.
std::vector<std::string> TreeChanges(const E2eTree& before, const E2eTree& after)
{
    std::vector<std::string> out;
    for (const auto& [path, x] : before) {
        const auto it = after.find(path);
        if (it == after.end()) {
            out.push_back("gone " + Printable(path));
            continue;
        }
        const E2eEntry& y = it->second;
        std::string what;
        if (x.type != y.type) what += " kind";
        if (x.sha256 != y.sha256 || x.size != y.size) what += " content";
        if (x.mtimeNs != y.mtimeNs) what += " time";
        if (x.mode != y.mode) what += " mode";
        if (x.inode != y.inode) what += " inode";
        if (x.ctimeNs != y.ctimeNs) what += " change-time";
        if (!what.empty()) out.push_back("changed" + what + " " + Printable(path));
    }
    for (const auto& [path, y] : after)
        if (!before.count(path)) out.push_back("new " + Printable(path));
    return out;
}

// No lines give an empty string, which lets a test compare the result with "" and print the
// differences on failure.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += "  " + l + "\n";
    return out;
}

// The roots are folders of this machine, snapshotted around one more run of the task. The counters
// are checked too, because work on a side outside these roots would leave the snapshots equal.
void ExpectMovesNothing(E2eScratch& scratch, const E2eProject& project, const tagSYNC_ITEM& task,
                        const std::vector<std::string>& roots)
{
    std::vector<E2eTree> before;
    for (const std::string& r : roots) before.push_back(Snapshot(r));
    const E2eRun run = scratch.Run(project, task);
    EXPECT_EQ(0, run.exitCode) << run;
    for (size_t i = 0; i < roots.size(); ++i) {
        const auto changes = TreeChanges(before[i], Snapshot(roots[i]));
        EXPECT_TRUE(changes.empty()) << "the rerun touched " << roots[i] << ":\n" << JoinLines(changes);
    }
    const E2eTaskResult result = ReadTaskResult(project.Path(), task.General.dwTaskID);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(0, result.ok) << "items done by the rerun";
    EXPECT_EQ(0, result.failed);
    EXPECT_EQ(0u, result.lastError) << result.lastErrorText;
}
