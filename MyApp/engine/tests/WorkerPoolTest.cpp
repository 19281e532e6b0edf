#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/SyncFileSysBasic.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "tasks/SyncItem.h"

namespace {

void Touch(const std::string& path, const std::string& bytes, time_t mtime)
{
    WriteNative(path, bytes);
    struct utimbuf times = {mtime, mtime};
    ::utime(path.c_str(), &times);
}

int ThreadCount()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// A mirror from one/ to two/ with backups, over many folders and files:
// new, changed, equal and deleted files and a folder that goes.
struct PoolTask {
    TempDir dir;
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    std::string one = dir.Join("one"), two = dir.Join("two"), backup = dir.Join("backup");

    explicit PoolTask(int workers)
    {
        task.General.iDirection = DIRECTION_1_TO_2;
        task.iRunDirection = DIRECTION_1_TO_2;
        task.Delete.DeleteMode = DELETE_MIRROR;
        task.CopyOptions.iNumOfThread = static_cast<uint32_t>(workers);
        task.Backup.bBackup = 1;
        task.Backup.dwSubFolderMode = task.Backup.dwSubFolderModeRun = SUBFOLDER_NONE;
        for (const std::string& d : {one, two, backup}) ::mkdir(d.c_str(), 0700);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
        SafeCopyW(task.Backup.SideB.szFolder, WideFromUtf8(backup).c_str(), kSideFolderSize);
    }
    void Fill()
    {
        for (int f = 0; f < 12; ++f) {
            const std::string a = one + "/d" + std::to_string(f), b = two + "/d" + std::to_string(f);
            ::mkdir(a.c_str(), 0700);
            if (f % 3) ::mkdir(b.c_str(), 0700);
            for (int i = 0; i < 15; ++i) {
                const std::string name = "/f" + std::to_string(i) + ".txt";
                Touch(a + name, std::string(100 + 37 * i, static_cast<char>('a' + f)), 1600000000 + i);
                if (f % 3 && i % 4 == 0) Touch(b + name, "old", 1500000000);           // replaced, backed up
                else if (f % 3 && i % 5 == 1) Touch(b + name, std::string(100 + 37 * i, static_cast<char>('a' + f)),
                                                    1600000000 + i);                   // equal
            }
            if (f % 3) Touch(b + "/stale.txt", "stale", 1500000000);                   // deleted, backed up
        }
        ::mkdir((two + "/gone").c_str(), 0700);
        ::mkdir((two + "/gone/inner").c_str(), 0700);
        Touch(two + "/gone/inner/x.txt", "x", 1500000000);
        Touch(one + "/big.bin", std::string(3 << 20, 'B'), 1600000000);
    }
    CKestranehroniser* Compare()
    {
        if (engine) Finish();
        engine = new CKestranehroniser(&task);
        EXPECT_EQ(1, engine->InitFileSystems(1)) << U8(task.szLastError);
        EXPECT_EQ(1, engine->ScanAndCompare()) << U8(task.szLastError);
        return engine;
    }
    void Finish()
    {
        engine->CloseFileSystems();
        engine->Release();
        engine = nullptr;
    }
    ~PoolTask()
    {
        if (engine) Finish();
    }
};

// name -> action, result, second result and both sides' records.
void Dump(CFileTreeNode* node, const std::string& at, std::map<std::string, std::string>& out)
{
    for (int i = 0; node && i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        const std::string name = at + U8(item->GetName());
        if (item->IsFolder()) {   // a folder's time is the moment it was made
            out[name] = std::to_string(item->action) + "," + std::to_string(item->result) + "," +
                        std::to_string(item->marks) + "," + std::to_string(item->side1.state) + "," +
                        std::to_string(item->side2.state);
            if (item->child)   // the folder's done, failed and backup counts
                for (int k : {NODE_TOTAL_DONE, NODE_TOTAL_FAILED, NODE_TOTAL_BACKUPS})
                    out[name] += "," + std::to_string(item->child->engineTotals[k]);
            if (item->child) Dump(item->child, name + "/", out);
            continue;
        }
        out[name] = std::to_string(item->action) + "," + std::to_string(item->result) + "," +
                    std::to_string(item->SecondResult()) + "," + std::to_string(item->marks) + "," +
                    std::to_string(item->side1.state) + "/" + std::to_string(item->side1.size) + "/" +
                    std::to_string(item->side1.time) + "," + std::to_string(item->side2.state) + "/" +
                    std::to_string(item->side2.size) + "/" + std::to_string(item->side2.time);
        if (item->child) Dump(item->child, name + "/", out);
    }
}

std::string Listing(const std::string& root)
{
    std::string out;
    FILE* p = ::popen(("cd '" + root + "' && find . -type f -printf '%p %s %T@\\n' -o -printf '%p\\n' | sort").c_str(), "r");
    char line[4096];
    while (p && fgets(line, sizeof line, p)) out += line;
    if (p) ::pclose(p);
    return out;
}

struct RunOutcome {
    std::map<std::string, std::string> tree;
    std::string one, two, backup;
    int32_t ok, fail, backedUp;
    uint64_t done;
    int threads;
};

RunOutcome RunWith(int workers)
{
    PoolTask t(workers);
    t.Fill();
    const int before = ThreadCount();
    CKestranehroniser* engine = t.Compare();
    EXPECT_EQ(1, engine->ExecutePlan()) << U8(t.task.szLastError);
    RunOutcome r;
    r.threads = ThreadCount() - before;
    Dump(engine->GetTree(), "", r.tree);
    for (int k : {NODE_TOTAL_DONE, NODE_TOTAL_FAILED, NODE_TOTAL_BACKUPS})
        r.tree["/"] += std::to_string(engine->GetTree()->engineTotals[k]) + ",";
    r.one = Listing(t.one);
    r.two = Listing(t.two);
    r.backup = Listing(t.backup);
    r.ok = t.task.Statistics.nOK;
    r.fail = t.task.Statistics.nFail;
    r.backedUp = t.task.Statistics.nBackedUp;
    r.done = t.task.Statistics.uDoneBytes;
    EXPECT_EQ(workers > 32 ? 32 : workers, engine->GetWorkerCount());
    t.Finish();
    // A thread's handle is signalled as its routine returns; the system
    // thread is gone a moment later.
    for (int i = 0; i < 200 && ThreadCount() > before; ++i) ::usleep(10000);
    EXPECT_LE(ThreadCount(), before) << "every worker thread ends with the file systems";
    return r;
}

}   // namespace

TEST(WorkerPool, ZeroFourAndFortyWorkersGiveTheSameTreesResultsAndCounters)
{
    const RunOutcome inline0 = RunWith(0);
    EXPECT_EQ(inline0.one, inline0.two) << "the mirror made both sides equal";
    EXPECT_EQ(0, inline0.threads);
    EXPECT_EQ(0, inline0.fail);
    EXPECT_GT(inline0.ok, 100);
    EXPECT_GT(inline0.backedUp, 10);
    for (int workers : {4, 40}) {
        SCOPED_TRACE(workers);
        const RunOutcome r = RunWith(workers);
        EXPECT_EQ(inline0.tree, r.tree);
        EXPECT_EQ(inline0.two, r.two);
        EXPECT_EQ(inline0.backup, r.backup);
        EXPECT_EQ(inline0.ok, r.ok);
        EXPECT_EQ(inline0.fail, r.fail);
        EXPECT_EQ(inline0.backedUp, r.backedUp);
        EXPECT_EQ(inline0.done, r.done);
        EXPECT_GT(r.threads, 0);
        EXPECT_LE(r.threads, workers > 32 ? 32 : workers);
    }
}

namespace {

// Side 2 on a back-end that refuses the connections of worker 1; the
// engine's own and every other worker's connect.
std::atomic<int> g_refusedMade{0};
ULONGLONG g_now = 1000000;
ULONGLONG TestClock() { return g_now; }

class RefusingFileSys final : public CSyncFileSysBasic {
public:
    explicit RefusingFileSys(int refuse) : m_refuse(refuse) {}
    int LoadSettings(CVykPropertyBag* settings) override
    {
        if (m_refuse) {
            SetLastErrorCode(ERROR_CONNECTION_REFUSED);
            return 0;
        }
        return CSyncFileSysBasic::LoadSettings(settings);
    }

private:
    int m_refuse;
};

CSyncFileSys* NewRefusing(const tagSIDE_FACTORY_ARGS& args)
{
    const int refuse = args.worker == 1 && args.sideIndex == 1;
    if (refuse) ++g_refusedMade;
    return new RefusingFileSys(refuse);
}

}   // namespace

TEST(WorkerPool, AWorkerWhoseConnectionIsRefusedFailsItsItemAndRestsThreeMinutes)
{
    ASSERT_EQ(1, RegisterSideKind({SIDE_SFTP, FILESYS_SFTP, u"SFTP", nullptr, 0, &NewRefusing, nullptr, nullptr}));
    CKestranehroniser::SetWorkerClock(&TestClock);
    g_refusedMade = 0;
    {
        PoolTask t(4);
        t.task.Backup.bBackup = 0;
        t.task.General.Side2.dwFileSys = SIDE_SFTP;
        for (int i = 0; i < 40; ++i) Touch(t.one + "/f" + std::to_string(i), std::string(5000, 'x'), 1600000000);
        CKestranehroniser* engine = t.Compare();
        EXPECT_EQ(0, engine->ExecutePlan()) << "one item failed";
        EXPECT_EQ(1, g_refusedMade.load());
        EXPECT_EQ(1, t.task.Statistics.nFail);
        EXPECT_EQ(39, t.task.Statistics.nOK);
        DWORD last = 0;
        EXPECT_EQ(2, engine->GetWorkerState(1, &last)) << "the slot stays failed";
        EXPECT_EQ(static_cast<DWORD>(ERROR_CONNECTION_REFUSED), last);
        int failedItems = 0;
        CFileTreeNode* root = engine->GetTree();
        for (int i = 0; i < root->GetCount(); ++i) {
            CFileTreeItem* item = root->GetItem(i);
            if (item->result == static_cast<int32_t>(ERROR_CONNECTION_REFUSED)) {
                ++failedItems;
                EXPECT_NE(0, ::access((t.two + "/" + U8(item->GetName())).c_str(), F_OK)) << "not copied";
            }
        }
        EXPECT_EQ(1, failedItems);
        EXPECT_EQ(1u, root->engineTotals[NODE_TOTAL_FAILED]);
        EXPECT_EQ(39u, root->engineTotals[NODE_TOTAL_DONE]);

        // Within the three minutes the slot is passed over; the item left
        // over goes to another worker.
        g_now += 170000;
        engine->ScanAndCompare();
        EXPECT_EQ(1, engine->ExecutePlan());
        EXPECT_EQ(1, g_refusedMade.load());
        EXPECT_EQ(2, engine->GetWorkerState(1));
        EXPECT_EQ(0, std::system(("diff -r '" + t.one + "' '" + t.two + "'").c_str()));

        // After them it is tried again (and refused again).
        g_now += 11000;
        Touch(t.one + "/later", "later", 1600000000);
        engine->ScanAndCompare();
        engine->ExecutePlan();
        EXPECT_EQ(2, g_refusedMade.load());
        EXPECT_EQ(2, engine->GetWorkerState(1));
    }
    CKestranehroniser::SetWorkerClock(nullptr);
    UnregisterSideKind(SIDE_SFTP);
}

TEST(WorkerPool, AStopWhileWaitingForAWorkerGivesTheCanceledCode)
{
    PoolTask t(1);
    t.task.Backup.bBackup = 0;
    Touch(t.one + "/a", "a", 1600000000);
    CKestranehroniser* engine = t.Compare();
    engine->Abort();
    CFileTreeNode* root = engine->GetTree();
    ASSERT_GT(root->GetCount(), 0);
    const HRESULT code = engine->DispatchItemAction(root, root->GetItem(0), 0);
    EXPECT_EQ(static_cast<HRESULT>(ENGINE_ERROR_CANCELED), code);
    engine->StopWorkers(1);
    EXPECT_EQ(-1, engine->GetWorkerState(1)) << "the slots are gone";
}

namespace {

// Side 2 on a local back-end that notes every folder it is asked to list.
std::mutex g_listedLock;
std::multiset<std::string> g_listed;

class RecordingFileSys final : public CSyncFileSysBasic {
public:
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override
    {
        {
            std::lock_guard<std::mutex> hold(g_listedLock);
            g_listed.insert(U8(path));
        }
        return CSyncFileSysBasic::ListFolder(path, list, capacity, depth, reserved, flags);
    }
};

CSyncFileSys* NewRecording(const tagSIDE_FACTORY_ARGS&) { return new RecordingFileSys(); }

}   // namespace

// Workers that finish a folder go on with its next sibling themselves: over
// a wide tree three levels deep, each folder is still listed once, at its
// own path, and the tree comes out as the task thread alone makes it.
TEST(WorkerPool, WorkersTakingTheNextFolderListEveryFolderOnceAtItsOwnPath)
{
    ASSERT_EQ(1, RegisterSideKind({SIDE_SFTP, FILESYS_SFTP, u"SFTP", nullptr, 0, &NewRecording, nullptr, nullptr}));
    std::map<std::string, std::string> trees[2];
    std::multiset<std::string> listed[2];
    size_t side2Folders = 0;
    for (int run = 0; run < 2; ++run) {
        PoolTask t(run ? 4 : 0);
        t.task.Backup.bBackup = 0;
        t.task.General.Side2.dwFileSys = SIDE_SFTP;
        for (int a = 0; a < 8; ++a) {
            for (const std::string& root : {t.one, t.two}) ::mkdir((root + "/a" + std::to_string(a)).c_str(), 0700);
            for (int b = 0; b < 5; ++b) {
                const std::string sub = "/a" + std::to_string(a) + "/b" + std::to_string(b);
                ::mkdir((t.one + sub).c_str(), 0700);
                if ((a + b) % 3) side2Folders += ::mkdir((t.two + sub).c_str(), 0700) == 0 && run;
                for (int k = 0; k < 3; ++k) {
                    const std::string name = sub + "/a" + std::to_string(a) + "b" + std::to_string(b) + "-" + std::to_string(k);
                    Touch(t.one + name, name, 1600000000 + k);
                    if ((a + b) % 3 && k != 1) Touch(t.two + name, k ? name : "old", 1600000000 + k);
                }
            }
        }
        g_listed.clear();
        CKestranehroniser* engine = t.Compare();
        Dump(engine->GetTree(), "", trees[run]);
        for (const std::string& path : g_listed) listed[run].insert(path.substr(t.two.size()));
        t.Finish();
    }
    UnregisterSideKind(SIDE_SFTP);
    EXPECT_EQ(trees[0], trees[1]);
    EXPECT_EQ(listed[0], listed[1]);
    EXPECT_EQ(1 + 8 + side2Folders, listed[1].size()) << "the root, every a-folder and the b-folders side 2 has";
    for (const std::string& path : listed[1]) EXPECT_EQ(1u, listed[1].count(path)) << path;
}

namespace {

// Side 2 on a local back-end whose connections each open an account
// record of their own, or share the one CopyStateFrom hands them; every
// file stored notes the record it went through.
std::atomic<int> g_accounts{0};
std::atomic<int> g_mainAccount{0};
std::mutex g_storedLock;
std::set<int> g_storedThrough;

class SharingFileSys final : public CSyncFileSysBasic {
public:
    explicit SharingFileSys(int worker) : m_worker(worker) {}
    int LoadSettings(CVykPropertyBag* settings) override
    {
        m_account = ++g_accounts;
        if (m_worker == 0) g_mainAccount = m_account;
        return CSyncFileSysBasic::LoadSettings(settings);
    }
    void CopyStateFrom(CSyncFileSys* other) override
    {
        if (auto* same = dynamic_cast<SharingFileSys*>(other)) m_account = same->m_account;
    }
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override
    {
        {
            std::lock_guard<std::mutex> hold(g_storedLock);
            g_storedThrough.insert(m_account);
        }
        return CSyncFileSysBasic::StoreFile(local, stored, info, resume, quiet);
    }

private:
    int m_worker;
    int m_account = 0;
};

CSyncFileSys* NewSharing(const tagSIDE_FACTORY_ARGS& args) { return new SharingFileSys(args.worker); }

}   // namespace

// A run remakes the task's own connections; workers still idle from the
// run before remake theirs too, so every file goes through the account
// record (a drive's folder tree) of the connection the run made.
TEST(WorkerPool, WorkersStoreThroughTheAccountRecordOfTheExecutionsConnection)
{
    ASSERT_EQ(1, RegisterSideKind({SIDE_SFTP, FILESYS_SFTP, u"SFTP", nullptr, 0, &NewSharing, nullptr, nullptr}));
    {
        PoolTask t(4);
        t.task.Backup.bBackup = 0;
        t.task.General.Side2.dwFileSys = SIDE_SFTP;
        for (int a = 0; a < 6; ++a) {
            const std::string sub = "/d" + std::to_string(a);
            ::mkdir((t.one + sub).c_str(), 0700);
            ::mkdir((t.two + sub).c_str(), 0700);
            for (int k = 0; k < 6; ++k) Touch(t.one + sub + "/f" + std::to_string(k), sub, 1600000000 + k);
        }
        CKestranehroniser* engine = t.Compare();
        // A second run of the same engine finds the first one's workers idle.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            if (run) {
                for (int a = 0; a < 6; ++a) Touch(t.one + "/d" + std::to_string(a) + "/later", "later", 1600000000);
                engine->ScanAndCompare();
            }
            g_storedThrough.clear();
            EXPECT_EQ(1, engine->ExecutePlan());
            EXPECT_EQ(std::set<int>{g_mainAccount.load()}, g_storedThrough);
            EXPECT_EQ(0, std::system(("diff -r '" + t.one + "' '" + t.two + "'").c_str()));
        }
    }
    UnregisterSideKind(SIDE_SFTP);
}
