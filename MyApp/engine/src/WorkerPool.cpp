// The worker pool of a run: up to 32 threads, each with its own file
// systems of the three sides (so transfers to one server run on separate
// connections), taking item actions from the execution walk. A slot's state
// changes only by atomic exchange; claimers take a free slot (0 -> 1) or an
// idle one (5 -> 6), so two callers never get the same slot.
//
// A job (1024) or the request to leave (1025) reaches a worker through its
// slot's own lock and wake-up rather than the thread message queue: the
// queue's lock is the process's, and with many small files the hand-over
// is the cost of a file.
#include <algorithm>
#include <atomic>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ResourceIds.h"
#include "engine/Kestranehroniser.h"
#include "filesys/MarkedNames.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace {

enum : LONG {
    kFree = 0,
    kClaimed = 1,
    kFailed = 2,
    kReady = 3,
    kWaiting = 4,
    kIdle = 5,
    kReserved = 6,
    kBusy = 7,
    kExiting = 8,
};

constexpr int kJobList = 1;
constexpr int kJobItem = 2;
constexpr int kJobBucket = 3;
constexpr int kJobMove = 4;
constexpr UINT kMsgJob = 1024;
constexpr UINT kMsgLeave = 1025;
constexpr int kMaxWorkers = 32;
constexpr ULONGLONG kFailedRestMs = 180000;
constexpr uint64_t kSmallFile = 256 * 1024;
constexpr int kSpinLooks = 2000;   // about 50 microseconds
constexpr size_t kBatchItems = 32;
constexpr size_t kQueuedItemsMost = 16384;   // files the walk gathers ahead of the workers at most

ULONGLONG (*g_clock)() = &GetTickCount64;

// The slot number of the worker running on this thread, 0 elsewhere; and
// how deep this thread is in listing walks.
thread_local int t_workerSlot = 0;
thread_local int t_listingDepth = 0;
thread_local int t_sliceHelper = 0;
thread_local int32_t t_itemCode = -1;
thread_local tagCOMPARE_TALLY* t_compareTally = nullptr;

// Kinds whose transfers move a file in slices that several connections
// can share (the shared slice file of the run).
constexpr DWORD kSliceKinds = FILESYS_FTP | FILESYS_WEBDAV | FILESYS_ONEDRIVE | FILESYS_GOOGLEDRIVE | FILESYS_DROPBOX |
                              FILESYS_S3 | FILESYS_GCS | FILESYS_AZURE | FILESYS_RACKSPACE | FILESYS_AMAZONDRIVE |
                              FILESYS_ONEDRIVE_BIZ;
// A file of fewer bytes than two of the smallest slices has nothing to share.
constexpr uint64_t kSliceHelpMinimum = 2 * 0x500000ULL;

LONG Exchange(volatile LONG* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
bool Swap(volatile LONG* p, LONG from, LONG to)
{
    return __atomic_compare_exchange_n(p, &from, to, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
LONG Load(const volatile LONG* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }

}   // namespace

struct tagWORKER_SLOT {
    int32_t startUp = 1;          // make the file systems at once (listing jobs)
    CNetLogon logon;
    CKestranehroniser* engine = nullptr;
    CRITICAL_SECTION* lock = nullptr;
    int32_t changeRecord = 0;
    int32_t number = 0;           // 1-based; 0 is the engine's own thread
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    int32_t kind = 0;             // 0 none, 1 list a folder, 2 act on item, 3 compare a bucket, 4 find a move
    int32_t fsMade = 0;
    uint32_t fsGeneration = 0;
    volatile LONG stopRequest = 0;
    volatile LONG state = kFree;
    tagSIDE_CONTEXT sides[3];
    CFileTreeNode* node = nullptr;
    CFileTreeItem* item = nullptr;
    DWORD lastResult = 0;
    int32_t backingUp = 0;
    int32_t sliceHelper = 0;      // the item job only joins another worker's sliced transfer
    int32_t listSide[2] = {};     // listing job: the sides to list, depth, level
    int32_t listDepth = 0;
    int32_t listLevel = 0;
    std::shared_ptr<tagFOLDER_VISITS> siblings;   // listing job: the folder's siblings still to visit
    std::vector<std::pair<CFileTreeNode*, CFileTreeItem*>> batch;   // item job: further small files
    tagCOMPARE_BUCKETS* bucketSet = nullptr;      // bucket job: the folder's items, whether begun, its arguments
    int32_t bucketRunning = 0;
    int32_t bucketAllowed = 0;
    int32_t bucketSelector = 0;
    ULONGLONG failureTime = 0;
    // Set under postLock and read by the worker's short look before it
    // sleeps, which takes no lock: atomic on both ends.
    std::mutex postLock;
    std::condition_variable posted;
    std::atomic<int> jobPosted{0};
    std::atomic<int> leavePosted{0};

    bool StopAsked() const { return __atomic_load_n(&stopRequest, __ATOMIC_ACQUIRE) != 0; }
    void AskStop(LONG value) { __atomic_store_n(&stopRequest, value, __ATOMIC_RELEASE); }
    // Always delivered while the thread lives.
    BOOL Post(UINT message)
    {
        if (!thread) return FALSE;
        std::lock_guard<std::mutex> hold(postLock);
        (message == kMsgJob ? jobPosted : leavePosted).store(1, std::memory_order_release);
        posted.notify_one();
        return TRUE;
    }
    // The next message: kMsgJob or kMsgLeave. The walk mostly posts the
    // next small file within microseconds: a short look before sleeping
    // saves the sleep and the wake-up of both threads.
    UINT Next()
    {
        auto any = [&] {
            return jobPosted.load(std::memory_order_acquire) || leavePosted.load(std::memory_order_acquire) ||
                   StopAsked();
        };
        for (int i = 0; i < kSpinLooks && !any(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        std::unique_lock<std::mutex> hold(postLock);
        posted.wait(hold, any);
        if (leavePosted.load(std::memory_order_relaxed) || StopAsked()) return kMsgLeave;
        jobPosted.store(0, std::memory_order_relaxed);
        return kMsgJob;
    }
};

struct tagWORKER_POOL {
    tagWORKER_SLOT* slots = nullptr;
    int count = 0;
    // Item actions stay on the task thread when a side is one archive
    // file: several writers of one zip would corrupt it.
    int inlineOnly = 0;
    // Woken whenever a slot finishes a job or changes its start-up state,
    // so a claimer or a drain does not sleep out its whole poll interval.
    std::mutex wakeLock;
    std::condition_variable wake;
    uint64_t generation = 0;

    void Signal()
    {
        std::lock_guard<std::mutex> hold(wakeLock);
        ++generation;
        wake.notify_all();
    }
    uint64_t Seen()
    {
        std::lock_guard<std::mutex> hold(wakeLock);
        return generation;
    }
    // Up to ms, or until a signal after seen.
    void Wait(int ms, uint64_t seen)
    {
        std::unique_lock<std::mutex> hold(wakeLock);
        wake.wait_for(hold, std::chrono::milliseconds(ms), [&] { return generation != seen; });
    }
};

void CKestranehroniser::SetWorkerClock(ULONGLONG (*clock)()) { g_clock = clock ? clock : &GetTickCount64; }

void CKestranehroniser::CreateWorkerPool()
{
    if (m_workerCount <= 0) return;
    if (m_workerCount > kMaxWorkers) m_workerCount = kMaxWorkers;
    auto* pool = new tagWORKER_POOL;
    pool->slots = new tagWORKER_SLOT[m_workerCount];
    pool->count = m_workerCount;
    // A zip side 1 or 2 is an archive of its own per set: its items stay on
    // the walk's thread. The zip backup is one object under the engine's
    // lock, shared by the workers.
    pool->inlineOnly = m_task->General.Side1.dwFileSys == SIDE_ZIP || m_task->General.Side2.dwFileSys == SIDE_ZIP;
    for (int i = 0; i < m_workerCount; ++i) {
        tagWORKER_SLOT& s = pool->slots[i];
        for (tagSIDE_CONTEXT& c : s.sides) InitSideContext(&c);
        s.number = i + 1;
        s.engine = this;
        s.lock = &m_workerLock;
    }
    m_pool = pool;
}

int CKestranehroniser::GetWorkerState(int number, DWORD* lastResult)
{
    if (!m_pool || number < 1 || number > m_pool->count) return -1;
    tagWORKER_SLOT& s = m_pool->slots[number - 1];
    if (lastResult) *lastResult = s.lastResult;
    return Load(&s.state);
}

void CKestranehroniser::RecycleFailedSlot(tagWORKER_SLOT* s)
{
    const ULONGLONG now = g_clock();
    if (s->failureTime > now) s->failureTime = now;
    if (now - s->failureTime <= kFailedRestMs) {
        s->Post(kMsgLeave);
        return;
    }
    EnterCriticalSection(&m_workerLock);
    if (s->thread) {
        WaitForSingleObject(s->thread, INFINITE);
        CloseHandle(s->thread);
        s->thread = nullptr;
    }
    s->kind = 0;
    s->node = nullptr;
    s->item = nullptr;
    s->threadId = 0;
    Exchange(&s->state, kFree);
    LeaveCriticalSection(&m_workerLock);
}

// A free or idle slot, or null: with *code 0 when every slot is resting
// after a failure or, without wait, is busy (the caller does the work
// itself), else the stop code.
tagWORKER_SLOT* CKestranehroniser::ClaimSlot(int kind, DWORD* code, int wait)
{
    *code = 0;
    const DWORD stopCode = m_errorTable ? ENGINE_ERROR_CANCELED : ERROR_CANCELLED;
    for (;;) {
        const uint64_t seen = m_pool->Seen();
        int failed = 0;
        for (int i = 0; i < m_pool->count; ++i) {
            tagWORKER_SLOT* s = &m_pool->slots[i];
            if (Load(&s->state) == kFailed) RecycleFailedSlot(s);
            LONG undo = -1;
            if (Swap(&s->state, kFree, kClaimed)) {
                EnterCriticalSection(&m_workerLock);
                if (s->thread) CloseHandle(s->thread);
                s->thread = nullptr;
                s->threadId = 0;
                s->startUp = kind != kJobItem;
                s->AskStop(0);
                s->engine = this;
                // The paths only to their roots: the rest may be another
                // walk's, changing now; each job sets the paths it uses.
                for (int k = 0; k < 3; ++k) CopySideContext(&s->sides[k], &m_sides[k], 1, 1);
                LeaveCriticalSection(&m_workerLock);
                undo = kFree;
            } else if (Swap(&s->state, kIdle, kReserved)) {
                undo = kIdle;
            } else {
                if (Load(&s->state) == kFailed) ++failed;
                continue;
            }
            if (m_stop) {
                Exchange(&s->state, undo);
                *code = stopCode;
                return nullptr;
            }
            return s;
        }
        if (m_stop) {
            *code = stopCode;
            return nullptr;
        }
        if (failed == m_pool->count || !wait) return nullptr;
        m_pool->Wait(50, seen);
    }
}

DWORD CKestranehroniser::StartWorker(tagWORKER_SLOT* s)
{
    if (!s->thread) {
        Exchange(&s->state, kClaimed);
        for (tagSIDE_CONTEXT& c : s->sides) {
            c.pFileSys = nullptr;
            c.pPrimary = nullptr;
            c.pCurrent = nullptr;
        }
        {
            // Nothing posted to an earlier thread of the slot reaches this one.
            std::lock_guard<std::mutex> hold(s->postLock);
            s->jobPosted.store(0, std::memory_order_relaxed);
            s->leavePosted.store(0, std::memory_order_relaxed);
        }
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, &CKestranehroniser::WorkerThreadProc, s, 0, &id);
        if (!thread) {
            const DWORD error = GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
            s->failureTime = g_clock();
            s->lastResult = error;
            Exchange(&s->state, kFailed);
            return error;
        }
        s->thread = thread;
        s->threadId = id;
        // The thread has started once it waits for jobs (or has failed).
        for (;;) {
            const uint64_t seen = m_pool->Seen();
            const LONG st = Load(&s->state);
            if (st == kFailed) {
                s->failureTime = g_clock();
                return s->lastResult;
            }
            if ((st != kClaimed && st != kReady) || m_stop) break;
            m_pool->Wait(10, seen);
        }
    }
    const LONG st = Load(&s->state);
    if (st < kReady || st > kReserved) return E_FAIL;
    Exchange(&s->state, kReserved);
    if (!s->Post(kMsgJob)) {
        const DWORD error = GetLastError() ? GetLastError() : ERROR_INVALID_THREAD_ID;
        s->failureTime = g_clock();
        s->lastResult = error;
        Exchange(&s->state, kFailed);
        return error;
    }
    return 0;
}

DWORD CKestranehroniser::WorkerThreadProc(void* parameter)
{
    auto* s = static_cast<tagWORKER_SLOT*>(parameter);
    s->engine->WorkerLoop(s);
    return 0;
}

void CKestranehroniser::WorkerLoop(tagWORKER_SLOT* s)
{
    AddRef();
    t_workerSlot = s->number;
    tagWORKER_POOL* pool = m_pool;
    if (const int level = static_cast<int>(m_task->CopyOptions.iPriority)) {
        // Linux keeps a nice value per thread.
        const int nice = level == 1 ? -5 : level == 2 ? 19 : level == 3 ? 5 : 0;
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
    }
    if (s->startUp && MakeSlotFileSystems(s) != 0) {
        pool->Signal();
        Release();
        return;
    }
    if (!Swap(&s->state, kReady, kWaiting)) Swap(&s->state, kClaimed, kWaiting);
    pool->Signal();
    while (!s->StopAsked()) {
        if (s->Next() == kMsgLeave) break;
        if (s->fsMade && s->fsGeneration != m_sideGeneration.load()) ReleaseSlotSides(s);
        if (!s->fsMade && MakeSlotFileSystems(s) != 0) {
            pool->Signal();
            Release();
            return;
        }
        Exchange(&s->state, kBusy);
        if (s->kind == kJobItem) RunItemJob(s);
        else if (s->kind == kJobList) RunListJob(s);
        else if (s->kind == kJobBucket || s->kind == kJobMove) RunBucketJob(s);
        Exchange(&s->state, kIdle);
        pool->Signal();
    }
    Exchange(&s->state, kExiting);
    // A job posted as the thread was told to leave is given up, never
    // left waited for.
    if (s->kind == kJobBucket || s->kind == kJobMove) {
        EnterCriticalSection(&m_workerLock);
        tagCOMPARE_BUCKETS* set = s->kind == kJobBucket ? s->bucketSet : nullptr;
        const bool move = s->kind == kJobMove;
        s->kind = 0;
        s->bucketSet = nullptr;
        s->node = nullptr;
        s->item = nullptr;
        LeaveCriticalSection(&m_workerLock);
        if (set) __atomic_sub_fetch(&set->pending, 1, __ATOMIC_SEQ_CST);
        if (move) __atomic_sub_fetch(&m_moveJobsPending, 1, __ATOMIC_SEQ_CST);
    }
    ReleaseSlotFileSystems(s);
    Exchange(&s->state, kFree);
    pool->Signal();
    Release();
}

int CKestranehroniser::IsSliceHelperThread() { return t_sliceHelper; }

int32_t& CKestranehroniser::ThreadItemCode() { return t_itemCode; }

void CKestranehroniser::RunItemJob(tagWORKER_SLOT* s)
{
    if (!s->batch.empty()) {
        std::vector<std::pair<CFileTreeNode*, CFileTreeItem*>> batch;
        EnterCriticalSection(&m_workerLock);
        batch.swap(s->batch);
        LeaveCriticalSection(&m_workerLock);
        for (const auto& [node, item] : batch) {
            EnterCriticalSection(&m_workerLock);
            s->node = node;
            s->item = item;
            LeaveCriticalSection(&m_workerLock);
            t_itemCode = -1;
            try {
                if (m_stop) break;
                ActOnItem(s->number, &s->sides[0], &s->sides[1], &s->sides[2], node, item,
                          static_cast<DWORD>(s->changeRecord));
                CountInNode(node, item->result);
            } catch (...) {
                // The action's own failure; the batch goes on.
            }
        }
        EnterCriticalSection(&m_workerLock);
        s->node = nullptr;
        s->item = nullptr;
        s->kind = 0;
        LeaveCriticalSection(&m_workerLock);
        return;
    }
    t_sliceHelper = s->sliceHelper;
    t_itemCode = -1;
    try {
        ActOnItem(s->number, &s->sides[0], &s->sides[1], &s->sides[2], s->node, s->item, static_cast<DWORD>(s->changeRecord));
        // An item still moving elsewhere is counted by the worker that
        // completes it; a helper that found nothing to do counts nothing.
        if (t_itemCode != -8 && !(s->sliceHelper && t_itemCode == -1)) CountInNode(s->node, s->item->result);
    } catch (...) {
        // The action's own failure; the worker goes on with the next job.
    }
    t_sliceHelper = 0;
    EnterCriticalSection(&m_workerLock);
    if (s->sliceHelper) {
        auto found = m_sliceHelpers.find(s->item);
        if (found != m_sliceHelpers.end() && --found->second <= 0) m_sliceHelpers.erase(found);
        // No slice was left to take: the others end the file.
        if (t_itemCode == -8) m_sliceHelpDone.insert(s->item);
        s->sliceHelper = 0;
    }
    s->node = nullptr;
    s->item = nullptr;
    s->kind = 0;
    LeaveCriticalSection(&m_workerLock);
}

void CKestranehroniser::RunListJob(tagWORKER_SLOT* s)
{
    s->lastResult = 0;
    const std::shared_ptr<tagFOLDER_VISITS> siblings = std::move(s->siblings);
    try {
        ScanFolder(&s->sides[0], &s->sides[1], s->node, s->listSide[0], s->listSide[1], s->listDepth, s->listLevel, 0);
    } catch (...) {
        // The listing's own failure; the worker goes on with the next job.
    }
    // Rather than wait for the walk to hand over the next folder, the
    // worker takes it itself.
    if (siblings) {
        try {
            VisitSubFolders(&s->sides[0], &s->sides[1], siblings);
        } catch (...) {
        }
    }
    EnterCriticalSection(&m_workerLock);
    if (s->node) s->lastResult = s->node->listingResult;
    s->node = nullptr;
    s->item = nullptr;
    s->kind = 0;
    LeaveCriticalSection(&m_workerLock);
}

void CKestranehroniser::RunBucketJob(tagWORKER_SLOT* s)
{
    int result = 0;
    const bool move = s->kind == kJobMove;
    // Begun under the lock: from here on the walk waits for this job
    // rather than taking it back.
    EnterCriticalSection(&m_workerLock);
    tagCOMPARE_BUCKETS* begun = move ? nullptr : s->bucketSet;
    if (begun) s->bucketRunning = 1;
    LeaveCriticalSection(&m_workerLock);
    try {
        if (move) DetectMovedItem(s->item);
        else if (begun) result = CompareBucket(s->node, begun, 0, s->bucketAllowed, s->bucketSelector);
    } catch (...) {
        // The compare's own failure; the worker goes on with the next job.
    }
    EnterCriticalSection(&m_workerLock);
    tagCOMPARE_BUCKETS* set = s->bucketSet;
    s->bucketSet = nullptr;
    s->bucketRunning = 0;
    s->node = nullptr;
    s->item = nullptr;
    s->kind = 0;
    LeaveCriticalSection(&m_workerLock);
    if (move) {
        __atomic_sub_fetch(&m_moveJobsPending, 1, __ATOMIC_SEQ_CST);
    } else if (set) {
        __atomic_fetch_or(&set->result, result, __ATOMIC_SEQ_CST);
        __atomic_sub_fetch(&set->pending, 1, __ATOMIC_SEQ_CST);
    }
}

int CKestranehroniser::CompareBucket(CFileTreeNode* node, tagCOMPARE_BUCKETS* set, int bucket, int allowed,
                                     int selector)
{
    (void)bucket;
    int result = 0;
    if (!set) return 0;
    const bool tree = !set->outcomes.empty();
    tagCOMPARE_TALLY tally;
    // This thread's counts go to the tally until the compare ends (or
    // throws: the job's own failure, the worker goes on).
    struct Use {
        tagCOMPARE_TALLY*& own;
        tagCOMPARE_TALLY* const outer;
        ~Use() { own = outer; }
    } use{ThreadCompareTally(), ThreadCompareTally()};
    use.own = &tally;
    // Runs of neighbouring items: each thread writes its own part of the
    // item memory. The tree's runs are short and shrink towards the end: a
    // thread the scheduler sets aside holds up the others by its run only.
    const size_t count = tree ? set->outcomes.size() : set->items.size();
    for (;;) {
        size_t at = set->next.load(std::memory_order_relaxed), run = 0;
        do {
            if (at >= count) break;
            const size_t participants = static_cast<size_t>(set->participants.load(std::memory_order_relaxed));
            run = tree ? std::clamp<size_t>((count - at) / (8 * participants), 32, 256) : 32;
            run = std::min(run, count - at);
        } while (!set->next.compare_exchange_weak(at, at + run, std::memory_order_relaxed));
        if (at >= count || m_stop) break;
        if (tree) {
            result |= CompareTreeRun(set, at, at + run, tally);
        } else {
            for (size_t i = at; i < at + run && !m_stop; ++i) {
                CFileTreeItem* item = set->items[i];
                tally.moveListed = false;
                result |= CompareItem(node, item, allowed, selector);
                if (tally.moveListed) AddToMoveLists(item);
            }
        }
        AddCompareTally(tally);
    }
    return result;
}

int CKestranehroniser::BucketCompareAllowed() const
{
    // Decisions that enter items into a folder (numbered or renamed
    // targets), share the run's used names, convert files in place, call
    // the task's add-on, look up resumable uploads or count the daylight
    // saving shifts seen so far stay on one thread.
    const tagSYNC_ITEM* t = m_task;
    // A side that is one archive file has its items on one thread anyway.
    return m_pool && !m_pool->inlineOnly && m_workerCount > 0 && !m_monitorRunning && !m_renameRules.GetCount() && !m_options.attachNumber &&
           !m_options.copyToSameFolder && !m_addonEntry && !(m_options.ignoreDst && IsDstSide()) &&
           !(m_options.resume && (IsRemoteSideKind(t->General.Side1.dwFileSys) || IsRemoteSideKind(t->General.Side2.dwFileSys))) &&
           t->Encryption.dwEncryptOpt != ENCRYPT_IN_PLACE && t->Encryption.dwEncryptOpt != DECRYPT_IN_PLACE;
}

int CKestranehroniser::CompareTreeFiles(tagCOMPARE_BUCKETS* set)
{
    if (!set || set->nodes.empty()) return 0;
    // The walk asks the folders' sums also when there are no files.
    set->sums = std::make_unique<tagCOMPARE_BUCKETS::FolderSums[]>(set->nodes.size());
    if (set->starts.back() == 0) return 0;
    set->outcomes.assign(set->starts.back(), 0);
    set->participants.store(1, std::memory_order_relaxed);
    // Every worker is woken once for the whole phase; one that is slow to
    // wake finds fewer runs left.
    for (int w = 0; w < m_workerCount && !m_stop; ++w) {
        if (QueueFolderJob(nullptr, set, w, -1, 1412) != 0) break;
        set->participants.fetch_add(1, std::memory_order_relaxed);
    }
    const int result = CompareBucket(nullptr, set, -1, -1, 1412);
    return result | CollectCompareJobs(set);
}

tagCOMPARE_TALLY*& CKestranehroniser::ThreadCompareTally() { return t_compareTally; }

void CKestranehroniser::AddCompareTally(tagCOMPARE_TALLY& tally)
{
    tagSTATISTICS_SET& s = m_task->Statistics;
    auto add = [](volatile LONG* to, LONG& n) {
        if (n) __atomic_add_fetch(to, n, __ATOMIC_RELAXED);
        n = 0;
    };
    add(&m_itemsCounted, tally.counted);
    add(reinterpret_cast<volatile LONG*>(&s.nCompared), tally.compared);
    add(reinterpret_cast<volatile LONG*>(&s.nHit), tally.hit);
    add(reinterpret_cast<volatile LONG*>(&s.nAction), tally.action);
    add(&m_conflicts, tally.conflicts);
}

LONG CKestranehroniser::ItemsCounted() const
{
    const tagCOMPARE_TALLY* tally = t_compareTally;
    return __atomic_load_n(&m_itemsCounted, __ATOMIC_RELAXED) + (tally ? tally->counted : 0);
}

HRESULT CKestranehroniser::QueueFolderJob(CFileTreeNode* node, tagCOMPARE_BUCKETS* set, int bucket, int allowed,
                                          int selector)
{
    if (!m_pool || m_pool->inlineOnly) return E_FAIL;
    DWORD code = 0;
    (void)bucket;
    tagWORKER_SLOT* s = ClaimSlot(kJobBucket, &code, 0);
    if (!s) return code ? static_cast<HRESULT>(code) : E_FAIL;
    EnterCriticalSection(&m_workerLock);
    s->kind = kJobBucket;
    s->node = node;
    s->item = nullptr;
    s->bucketSet = set;
    s->bucketRunning = 0;
    set->slots.push_back(s);
    s->bucketAllowed = allowed;
    s->bucketSelector = selector;
    LeaveCriticalSection(&m_workerLock);
    __atomic_add_fetch(&set->pending, 1, __ATOMIC_SEQ_CST);
    const DWORD started = StartWorker(s);
    if (started == 0) return 0;
    EnterCriticalSection(&m_workerLock);
    const bool mine = s->bucketSet == set;
    if (mine) s->bucketSet = nullptr, s->node = nullptr, s->kind = 0;
    LeaveCriticalSection(&m_workerLock);
    // Unless a leaving thread already gave it up.
    if (mine) __atomic_sub_fetch(&set->pending, 1, __ATOMIC_SEQ_CST);
    return static_cast<HRESULT>(started);
}

int CKestranehroniser::CollectCompareJobs(tagCOMPARE_BUCKETS* set)
{
    if (!set) return 0;
    // Whatever no worker has begun is done already (the walk took every
    // run): taken back instead of waited for.
    EnterCriticalSection(&m_workerLock);
    for (tagWORKER_SLOT* s : set->slots) {
        if (s->bucketSet != set || s->bucketRunning) continue;
        s->bucketSet = nullptr;
        __atomic_sub_fetch(&set->pending, 1, __ATOMIC_SEQ_CST);
    }
    LeaveCriticalSection(&m_workerLock);
    while (m_pool && __atomic_load_n(&set->pending, __ATOMIC_SEQ_CST) > 0) {
        const uint64_t seen = m_pool->Seen();
        if (__atomic_load_n(&set->pending, __ATOMIC_SEQ_CST) <= 0) break;
        m_pool->Wait(10, seen);
    }
    return static_cast<int>(__atomic_load_n(&set->result, __ATOMIC_SEQ_CST));
}

HRESULT CKestranehroniser::QueueCopyJob(CFileTreeItem* item)
{
    tagWORKER_SLOT* s = nullptr;
    if (m_pool && !m_pool->inlineOnly) {
        DWORD code = 0;
        s = ClaimSlot(kJobMove, &code, 1);
        if (!s && code) return static_cast<HRESULT>(code);
    }
    if (s) {
        EnterCriticalSection(&m_workerLock);
        s->kind = kJobMove;
        s->node = nullptr;
        s->item = item;
        s->bucketSet = nullptr;
        LeaveCriticalSection(&m_workerLock);
        __atomic_add_fetch(&m_moveJobsPending, 1, __ATOMIC_SEQ_CST);
        if (StartWorker(s) == 0) return 0;
        EnterCriticalSection(&m_workerLock);
        const bool mine = s->item == item && s->kind == kJobMove;
        if (mine) s->item = nullptr, s->kind = 0;
        LeaveCriticalSection(&m_workerLock);
        if (mine) __atomic_sub_fetch(&m_moveJobsPending, 1, __ATOMIC_SEQ_CST);
    }
    DetectMovedItem(item);
    return 0;
}

void CKestranehroniser::WaitForMoveJobs()
{
    while (m_pool && __atomic_load_n(&m_moveJobsPending, __ATOMIC_SEQ_CST) > 0) {
        const uint64_t seen = m_pool->Seen();
        if (__atomic_load_n(&m_moveJobsPending, __ATOMIC_SEQ_CST) <= 0) break;
        m_pool->Wait(10, seen);
    }
}

int CKestranehroniser::QueueListJob(tagSIDE_CONTEXT* side1, tagSIDE_CONTEXT* side2, CFileTreeNode* node, int list1,
                                    int list2, int depth, int level, const std::shared_ptr<tagFOLDER_VISITS>& siblings)
{
    // A side that is one archive file is read by one reader.
    if (!m_pool || m_pool->inlineOnly || !node) return 0;
    DWORD code = 0;
    tagWORKER_SLOT* s = ClaimSlot(kJobList, &code, 0);
    if (!s) return 0;   // every worker busy (or stopping): the caller lists it
    EnterCriticalSection(&m_workerLock);
    s->kind = kJobList;
    s->node = node;
    s->item = nullptr;
    s->listSide[0] = list1;
    s->listSide[1] = list2;
    s->listDepth = depth;
    s->listLevel = level;
    s->siblings = siblings;
    // The folder's paths as the caller has them, the slot's own file systems.
    // Only the sides listed: the other side's path may be another walk's.
    if (list1 && side1) CopySideContext(&s->sides[0], side1, 1);
    if (list2 && side2) CopySideContext(&s->sides[1], side2, 1);
    LeaveCriticalSection(&m_workerLock);
    if (StartWorker(s) == 0) return 1;
    EnterCriticalSection(&m_workerLock);
    if (s->node == node && s->kind == kJobList) s->node = nullptr, s->kind = 0, s->siblings.reset();
    LeaveCriticalSection(&m_workerLock);
    return 0;
}

CSyncFileSys* CKestranehroniser::ThreadSideFileSys(int side)
{
    if (side < 0 || side > 2) return nullptr;
    const int slot = t_workerSlot;
    if (slot > 0 && m_pool && slot <= m_pool->count && m_pool->slots[slot - 1].sides[side].pFileSys)
        return m_pool->slots[slot - 1].sides[side].pFileSys;
    return m_sides[side].pFileSys;
}

bool CKestranehroniser::EnterListing() { return t_listingDepth++ == 0 && t_workerSlot == 0; }

void CKestranehroniser::LeaveListing(bool outermost)
{
    --t_listingDepth;
    if (!outermost || !m_pool) return;
    // The walk that started the listing returns only when every folder it
    // handed to a worker (and theirs) is listed.
    for (;;) {
        const uint64_t seen = m_pool->Seen();
        bool busy = false;
        // A slot's job kind changes under the lock.
        EnterCriticalSection(&m_workerLock);
        for (int i = 0; i < m_pool->count && !busy; ++i) {
            const tagWORKER_SLOT& w = m_pool->slots[i];
            const LONG st = Load(&w.state);
            busy = w.kind == kJobList && (st == kClaimed || st == kReady || st == kReserved || st == kBusy);
        }
        LeaveCriticalSection(&m_workerLock);
        if (!busy) return;
        m_pool->Wait(10, seen);
    }
}

DWORD CKestranehroniser::MakeSlotFileSystems(tagWORKER_SLOT* s)
{
    s->fsGeneration = m_sideGeneration.load();
    const DWORD code = CreateFileSystem(s->number, &s->sides[0], &s->sides[1], &s->sides[2]);
    if (code == 0) {
        s->fsMade = 1;
        s->lastResult = 0;
        Exchange(&s->state, kReady);
        return 0;
    }
    if (s->kind == kJobItem && !s->batch.empty()) {
        // The first file of a batch carries the failure, as a single job's
        // would; the others go back to the walk for another worker.
        auto [node, item] = s->batch.front();
        CountItemResult(item, static_cast<int32_t>(code));
        item->result = static_cast<int32_t>(code);
        item->marks |= kMarkAction;
        CountInNode(node, item->result);
        NotifyItemUpdate(item, 0, 0);
        EnterCriticalSection(&m_workerLock);
        m_itemsReturned.insert(m_itemsReturned.end(), s->batch.begin() + 1, s->batch.end());
        LeaveCriticalSection(&m_workerLock);
        s->batch.clear();
    } else if (s->kind == kJobItem && s->item && !s->sliceHelper) {
        // The item this worker was to act on carries the failure (a helper's
        // item is still another worker's).
        CountItemResult(s->item, static_cast<int32_t>(code));
        s->item->result = static_cast<int32_t>(code);
        s->item->marks |= kMarkAction;
        CountInNode(s->node, s->item->result);
        NotifyItemUpdate(s->item, 0, 0);
    }
    s->lastResult = code;
    s->failureTime = g_clock();
    ReleaseSlotFileSystems(s);
    Exchange(&s->state, kFailed);
    return code;
}

void CKestranehroniser::ReleaseSlotFileSystems(tagWORKER_SLOT* s)
{
    EnterCriticalSection(&m_workerLock);
    ReleaseSlotSides(s);
    s->node = nullptr;
    s->item = nullptr;
    LeaveCriticalSection(&m_workerLock);
}

void CKestranehroniser::ReleaseSlotSides(tagWORKER_SLOT* s)
{
    s->fsMade = 0;
    EnterCriticalSection(&m_workerLock);
    for (int i = 0; i < 3; ++i) {
        tagSIDE_CONTEXT& c = s->sides[i];
        const tagSIDE_CONTEXT& own = m_sides[i];
        if (c.pFileSys && c.pFileSys != own.pFileSys && c.pFileSys != m_zipBackup) {
            c.pFileSys->Disconnect();
            c.pFileSys->Release();
        }
        if (c.pPrimary && c.pPrimary != c.pFileSys && c.pPrimary != own.pPrimary) c.pPrimary->Release();
        c.pFileSys = nullptr;
        c.pPrimary = nullptr;
    }
    LeaveCriticalSection(&m_workerLock);
}

HRESULT CKestranehroniser::DispatchItemAction(CFileTreeNode* node, CFileTreeItem* item, int changeRecord, int* changed)
{
    tagWORKER_SLOT* s = nullptr;
    // A pair item or a rename enters its target's name into the tree, which
    // the walk is reading: those stay on the walk's thread.
    const bool entersTree = item->GetSecondNamePart() || (item->action & (ITEM_ACTION_RENAME_1 | ITEM_ACTION_RENAME_2));
    if (m_pool && !m_pool->inlineOnly && !entersTree) {
        DWORD code = 0;
        // A small file is done here rather than waited for: handing it over
        // costs about as much as copying it.
        const uint64_t size = item->side1.size > item->side2.size ? item->side1.size : item->side2.size;
        s = ClaimSlot(kJobItem, &code, size >= kSmallFile);
        if (!s && code) return static_cast<HRESULT>(code);
    }
    if (!s) {
        // No pool, every worker rests after a failure, or a small file
        // while all are busy: the action runs here.
        const int done = ActOnItem(0, &m_sides[0], &m_sides[1], &m_sides[2], node, item, static_cast<DWORD>(changeRecord));
        CountInNode(node, item->result);
        if (changed) *changed = done == 2;
        return done < 1 ? E_FAIL : 0;
    }
    if (changed) *changed = (item->action & ITEM_ACTION_DELETES_AND_MOVES) != 0;
    EnterCriticalSection(&m_workerLock);
    s->kind = kJobItem;
    s->node = node;
    s->item = item;
    s->changeRecord = changeRecord;
    s->backingUp = 0;
    s->sliceHelper = 0;
    LeaveCriticalSection(&m_workerLock);
    const DWORD code = StartWorker(s);
    if (code != 0 && item->result == ITEM_RESULT_PENDING) {
        CountItemResult(item, static_cast<int32_t>(code));
        item->result = static_cast<int32_t>(code);
        item->marks |= kMarkAction;
        CountInNode(node, item->result);
        NotifyItemUpdate(item, 0, 0);
    }
    if (code != 0) {
        EnterCriticalSection(&m_workerLock);
        if (s->item == item) s->item = nullptr, s->node = nullptr, s->kind = 0;
        LeaveCriticalSection(&m_workerLock);
    }
    return static_cast<HRESULT>(code);
}

int CKestranehroniser::BatchItemAction(CFileTreeNode* node, CFileTreeItem* item, int changeRecord)
{
    if (!m_pool || m_pool->inlineOnly || item->GetSecondNamePart() ||
        (item->action & (ITEM_ACTION_RENAME_1 | ITEM_ACTION_RENAME_2)))
        return 0;
    const uint64_t size = item->side1.size > item->side2.size ? item->side1.size : item->side2.size;
    if (size >= kSmallFile) return 0;
    m_itemBatch.emplace_back(node, item);
    m_batchChangeRecord = changeRecord;
    if (m_itemBatch.size() >= kBatchItems) FlushItemBatch(changeRecord, 0);
    return 1;
}

void CKestranehroniser::FlushItemBatch(int changeRecord, int all)
{
    using Batch = std::vector<std::pair<CFileTreeNode*, CFileTreeItem*>>;
    EnterCriticalSection(&m_workerLock);
    if (!m_itemsReturned.empty()) {
        m_queuedItems += m_itemsReturned.size();
        m_batchQueue.insert(m_batchQueue.begin(), Batch());
        m_batchQueue.front().swap(m_itemsReturned);
    }
    LeaveCriticalSection(&m_workerLock);
    if (!m_itemBatch.empty()) {
        m_queuedItems += m_itemBatch.size();
        m_batchQueue.emplace_back();
        m_batchQueue.back().swap(m_itemBatch);
    }
    std::vector<const CFileTreeNode*> busy;
    while (!m_batchQueue.empty() && !m_stop) {
        // Workers creating in one folder queue on its lock: the first batch
        // of a folder no worker is in, while the walk may look further.
        busy.clear();
        EnterCriticalSection(&m_workerLock);
        for (int i = 0; m_pool && i < m_pool->count; ++i)
            if (m_pool->slots[i].kind == kJobItem && m_pool->slots[i].node) busy.push_back(m_pool->slots[i].node);
        LeaveCriticalSection(&m_workerLock);
        size_t pick = m_batchQueue.size();
        size_t folders = 0;
        const CFileTreeNode* last = nullptr;
        for (size_t i = 0; i < m_batchQueue.size(); ++i) {
            const CFileTreeNode* node = m_batchQueue[i].front().first;
            if (node != last) ++folders, last = node;
            if (pick == m_batchQueue.size() && std::find(busy.begin(), busy.end(), node) == busy.end()) pick = i;
        }
        const bool full = all || m_queuedItems >= kQueuedItemsMost ||
                          folders > static_cast<size_t>(m_pool ? m_pool->count : 0);
        if (pick == m_batchQueue.size()) {
            if (!full) return;
            pick = 0;
        }
        Batch& batch = m_batchQueue[pick];
        DWORD code = 0;
        tagWORKER_SLOT* s = ClaimSlot(kJobItem, &code, 0);
        if (s) {
            EnterCriticalSection(&m_workerLock);
            s->kind = kJobItem;
            s->node = batch.front().first;
            s->item = batch.front().second;
            s->batch = batch;
            s->changeRecord = changeRecord;
            s->backingUp = 0;
            s->sliceHelper = 0;
            LeaveCriticalSection(&m_workerLock);
            if (StartWorker(s) == 0) {
                m_queuedItems -= batch.size();
                m_batchQueue.erase(m_batchQueue.begin() + static_cast<std::ptrdiff_t>(pick));
                continue;
            }
            EnterCriticalSection(&m_workerLock);
            if (s->kind == kJobItem) s->item = nullptr, s->node = nullptr, s->kind = 0;
            s->batch.clear();
            LeaveCriticalSection(&m_workerLock);
        }
        if (m_stop) break;
        if (!full) return;
        // Every worker busy (or resting after a failure): one file here,
        // then the rest offered again.
        const auto [node, item] = batch.front();
        batch.erase(batch.begin());
        --m_queuedItems;
        if (batch.empty()) m_batchQueue.erase(m_batchQueue.begin() + static_cast<std::ptrdiff_t>(pick));
        ActOnItem(0, &m_sides[0], &m_sides[1], &m_sides[2], node, item, static_cast<DWORD>(changeRecord));
        CountInNode(node, item->result);
    }
    if (m_stop) {
        m_batchQueue.clear();
        m_queuedItems = 0;
    }
}

void CKestranehroniser::StopWorkers(int stop)
{
    if (!m_pool) return;
    tagWORKER_POOL* pool = m_pool;
    for (;;) {
        const uint64_t seen = pool->Seen();
        for (int i = 0; i < pool->count; ++i) {
            tagWORKER_SLOT& s = pool->slots[i];
            if (!s.thread) continue;
            if (m_stop) {
                EnterCriticalSection(&m_workerLock);
                s.AskStop(1);
                for (tagSIDE_CONTEXT& c : s.sides)
                    if (c.pFileSys) c.pFileSys->Abort();
                LeaveCriticalSection(&m_workerLock);
                s.Post(kMsgLeave);
            }
            if (stop) s.Post(kMsgLeave);
        }
        if (stop) break;
        bool busy = false;
        for (int i = 0; i < pool->count && !busy; ++i) {
            tagWORKER_SLOT& s = pool->slots[i];
            const LONG st = Load(&s.state);
            busy = (s.kind == kJobItem || s.kind == kJobList) &&
                   (st == kClaimed || st == kReady || st == kReserved || st == kBusy);
        }
        if (!busy) {
            // Files a worker that could not start gave back go out again.
            if (m_stop || t_workerSlot != 0) return;
            EnterCriticalSection(&m_workerLock);
            const bool returned = !m_itemsReturned.empty() || !m_batchQueue.empty();
            LeaveCriticalSection(&m_workerLock);
            if (!returned) return;
            FlushItemBatch(m_batchChangeRecord);
            continue;
        }
        if (!m_stop) OfferSliceHelp();
        pool->Wait(10, seen);
    }
    // Every thread ends before the slots go.
    const DWORD self = GetCurrentThreadId();
    for (;;) {
        bool running = false;
        for (int i = 0; i < pool->count; ++i) {
            tagWORKER_SLOT& s = pool->slots[i];
            if (!s.thread) continue;
            if (s.threadId == self) {
                // The last reference went on this worker: it ends by itself.
                CloseHandle(s.thread);
                s.thread = nullptr;
                continue;
            }
            const DWORD waited = WaitForSingleObject(s.thread, 1000);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) {
                CloseHandle(s.thread);
                s.thread = nullptr;
                s.threadId = 0;
                s.kind = 0;
                Exchange(&s.state, kFree);
            } else {
                running = true;
                s.Post(kMsgLeave);
            }
        }
        if (!running) break;
        Sleep(10);
    }
    EnterCriticalSection(&m_workerLock);
    m_pool = nullptr;
    delete[] pool->slots;
    delete pool;
    LeaveCriticalSection(&m_workerLock);
}

int CKestranehroniser::WantsSliceHelp(const CFileTreeItem* item)
{
    const tagSYNC_ITEM* t = m_task;
    const int32_t result = __atomic_load_n(&item->result, __ATOMIC_SEQ_CST);
    if (result != ITEM_RESULT_PENDING && result != -8) return 0;
    const uint32_t a = item->action;
    const bool toSide1 = (a & (ITEM_ACTION_COPY_2TO1 | ITEM_ACTION_MOVE_2TO1)) != 0;
    if (!toSide1 && !(a & (ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_MOVE_1TO2))) return 0;
    if (item->GetSecondNamePart()) return 0;
    // Not before the old version's backup is done: the copy waits for it.
    if ((a & (ITEM_ACTION_BACKUP_1 | ITEM_ACTION_BACKUP_2)) && item->SecondResult() == ITEM_RESULT_PENDING) return 0;
    const int slices = t->CopyOptions.bNotUseSegments ? 1 : static_cast<int>(t->CopyOptions.iNumOfThread);
    const int from = toSide1 ? 1 : 0;
    if (slices < 2 || (from ? item->side2.size : item->side1.size) < kSliceHelpMinimum) return 0;
    CSyncFileSys* source = m_sides[from].pFileSys;
    CSyncFileSys* target = m_sides[1 - from].pFileSys;
    if (!source || !target) return 0;
    const DWORD sourceKind = source->GetFileSysType() & 0x7FFFFFFF & ~FILESYS_NAME_LAYER;
    const DWORD targetKind = target->GetFileSysType() & 0x7FFFFFFF & ~FILESYS_NAME_LAYER;
    // Uploads are shared only towards S3; downloads only when a stopped
    // run may continue them (their slices are the run's resume record).
    const bool download = (sourceKind & kSliceKinds) != 0 && target->IsLocalPath(source, nullptr, nullptr);
    const bool upload = (targetKind & kSliceKinds) != 0 && source->IsLocalPath(target, nullptr, nullptr);
    const bool s3 = ((sourceKind | targetKind) & FILESYS_S3) != 0;
    if (!(upload && s3) && !(download && (s3 || t->CopyOptions.bResumeFromBreakPoint))) return 0;
    auto found = m_sliceHelpers.find(item);
    const int helpers = found == m_sliceHelpers.end() ? 0 : found->second;
    return helpers + 1 < slices && !m_sliceHelpDone.count(item);
}

void CKestranehroniser::OfferSliceHelp()
{
    if (!m_pool || m_pool->inlineOnly || m_stop) return;
    for (int i = 0; i < m_pool->count; ++i) {
        tagWORKER_SLOT& busy = m_pool->slots[i];
        EnterCriticalSection(&m_workerLock);
        CFileTreeItem* item = nullptr;
        CFileTreeNode* node = nullptr;
        if (busy.kind == kJobItem && !busy.sliceHelper && Load(&busy.state) == kBusy && busy.item &&
            WantsSliceHelp(busy.item)) {
            item = busy.item;
            node = busy.node;
        }
        LeaveCriticalSection(&m_workerLock);
        if (!item) continue;
        DWORD code = 0;
        tagWORKER_SLOT* s = ClaimSlot(kJobItem, &code, 0);
        if (!s) return;
        EnterCriticalSection(&m_workerLock);
        s->kind = kJobItem;
        s->node = node;
        s->item = item;
        s->changeRecord = 0;
        s->backingUp = 0;
        s->sliceHelper = 1;
        ++m_sliceHelpers[item];
        LeaveCriticalSection(&m_workerLock);
        if (StartWorker(s) != 0) {
            EnterCriticalSection(&m_workerLock);
            auto found = m_sliceHelpers.find(item);
            if (found != m_sliceHelpers.end() && --found->second <= 0) m_sliceHelpers.erase(found);
            if (s->item == item) s->item = nullptr, s->node = nullptr, s->kind = 0;
            s->sliceHelper = 0;
            LeaveCriticalSection(&m_workerLock);
        }
    }
}

void CKestranehroniser::AbortWorkers()
{
    if (!m_pool) return;
    for (int i = 0; i < m_pool->count; ++i) {
        tagWORKER_SLOT& s = m_pool->slots[i];
        EnterCriticalSection(&m_workerLock);
        for (tagSIDE_CONTEXT& c : s.sides)
            if (c.pFileSys) c.pFileSys->Abort();
        LeaveCriticalSection(&m_workerLock);
    }
    for (int i = 0; i < m_pool->count; ++i) m_pool->slots[i].Post(kMsgLeave);
}

int CKestranehroniser::SetWorkerPriority(int level)
{
    if (!m_pool) return 0;
    const int priority = TaskPriorityToThreadPriority(level);
    for (tagSIDE_CONTEXT& c : m_sides)
        if (c.pFileSys) c.pFileSys->SetPriority(priority);
    m_task->iPriorityNow = level;
    return 1;
}

int CKestranehroniser::FindWorkerOfItem(const CFileTreeItem* item)
{
    if (!m_pool || !item) return 0;
    int found = 0;
    EnterCriticalSection(&m_workerLock);
    for (int i = 0; i < m_pool->count && !found; ++i)
        if (m_pool->slots[i].item == item) found = i + 1;
    LeaveCriticalSection(&m_workerLock);
    return found;
}

int CKestranehroniser::IsItemHeldByOtherWorker(const CFileTreeItem* item, int ownSlot)
{
    if (!m_pool || !item) return 0;
    int held = 0;
    EnterCriticalSection(&m_workerLock);
    for (int i = 0; i < m_pool->count && !held; ++i) {
        const tagWORKER_SLOT& s = m_pool->slots[i];
        held = s.thread && s.number != ownSlot && s.item == item;
    }
    LeaveCriticalSection(&m_workerLock);
    return held;
}

// held: the items workers are acting on now (their fields change), which
// are not settled.
static int FolderSettled(CFileTreeNode* node, const std::vector<const CFileTreeItem*>& held)
{
    for (int i = 0; node && i < node->GetCount(); ++i) {
        const CFileTreeItem* item = node->GetItem(i);
        if (!item) continue;
        if (std::find(held.begin(), held.end(), item) != held.end()) return 0;
        if (!(item->marks & ITEM_MARK_SELECTED) || (!item->side1.Current() && !item->side2.Current())) continue;
        if (item->IsFolder()) {
            if (!FolderSettled(item->child, held)) return 0;
        } else if (item->action && __atomic_load_n(&item->result, __ATOMIC_SEQ_CST) == ITEM_RESULT_PENDING) {
            return 0;
        }
    }
    return 1;
}

int CKestranehroniser::IsFolderSettled(CFileTreeNode* node)
{
    // Under the lock a worker takes an item to act on, so none begins
    // while the folder is looked at.
    std::vector<const CFileTreeItem*> held;
    EnterCriticalSection(&m_workerLock);
    for (int i = 0; m_pool && i < m_pool->count; ++i)
        if (m_pool->slots[i].item) held.push_back(m_pool->slots[i].item);
    const int settled = FolderSettled(node, held);
    LeaveCriticalSection(&m_workerLock);
    return settled;
}
