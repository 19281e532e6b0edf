/*
 * Runs the jobs of one RAID member on a thread of its own, one after the other, so several members
 * can work side by side. PostJob queues an action and starts the thread with the first job. Run
 * connects the back-end if needed, calls the action without holding the lock and moves the job to
 * a short list of results, where WaitJob and GetJobStatus find it by number. Connect chooses the
 * back-end by the member's kind code. m_lock guards both lists and the stop flag; Stop has to join
 * the thread before the object goes away.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <vector>

#include "filesys/SyncFileSysBasic.h"
#include "filesys/SyncFileSysNetShare.h"
#include "filesys/SyncFileSysRaid.h"
#include "foundation/CErrorMessage.h"
#include "foundation/MsgLog.h"
#include "foundation/PropertyBag.h"
#include "platform/errors.h"
#include "platform/wstr.h"

namespace {

// Bounds both lists: PostJob blocks at 16 waiting jobs, and only the last 16 results are
// remembered.
constexpr size_t kQueueLimit = 16;
constexpr DWORD kMemberFtpMask = 0x59;
constexpr DWORD kMemberShare = 0x400;

// The member kinds (task side kind codes) and the application log line of
// a back-end whose settings fail to load (%s: the RAID's task name).
struct tagMEMBER_ROW {
    DWORD code;
    const WCHAR* name;
    // Null for the local kind, whose failed load of settings is not treated as an error in
    // Connect.
    const WCHAR* failure;
};
constexpr tagMEMBER_ROW kFtpRow{0x1, u"FTP", u"Failed to connect to FTP Server.-%s"};
constexpr tagMEMBER_ROW kSftpRow{0x40, u"SFTP", u"Failed to connect to SFTP Server.-%s"};
constexpr tagMEMBER_ROW kLocalRow{0, u"Local", nullptr};
// Tested one bit after the other. WebDAV is 0x100 among the task side
// kinds (and in the member identity); 0x20000 (Android) is served by the
// WebDAV back-end too.
constexpr tagMEMBER_ROW kBitRows[] = {
    {0x80, u"AmazonS3", u"Failed to initilize AmazonS3.-%s"},
    {0x200, u"GoogleStorage", u"Failed to initilize GoogleStorage.-%s"},
    {0x2000, u"Azure", u"Failed to initilize Azure.-%s"},
    {0x4000, u"Rackspace", u"Failed to initilize Rackspace.-%s"},
    {0x1000, u"GoogleDrive", u"Failed to initilize GoogleDrive.-%s"},
    {0x800, u"OneDrive", u"Failed to initilize OneDrive.-%s"},
    {0x80000, u"OneDriveBusiness", u"Failed to initilize OneDrive.-%s"},
    {0x8000, u"DropBox", u"Failed to initilize DropBox.-%s"},
    {0x20000, u"WebDav", u"Failed to initilize WebDav.-%s"},
    {0x100, u"WebDav", u"Failed to initilize WebDav.-%s"},
    {kMemberShare, u"NetShare", u"Failed to connect to %s."},
};

// The FTP group is compared as a whole, so exactly one of its bits may be set: 0x8 gives FTP, but
// 0x9 matches nothing and ends as null. Only a code of 0 means local.
const tagMEMBER_ROW* FindMemberRow(DWORD code)
{
    const DWORD ftp = code & kMemberFtpMask;
    if (ftp == 0x1 || ftp == 0x8 || ftp == 0x10) return &kFtpRow;
    if (ftp == 0x40) return &kSftpRow;
    // The first matching row wins, so the table order decides for a code with several bits: 0x180
    // gives the 0x80 row.
    for (const tagMEMBER_ROW& row : kBitRows)
        if (code & row.code) return &row;
    return code == 0 ? &kLocalRow : nullptr;
}

// Read by the worker threads in Connect, hence atomic. Only the pointer is kept, so the factory
// must outlive its use.
std::atomic<const tagRAID_MEMBER_FACTORY*> g_memberFactory{nullptr};

struct tagLOADED_HOOK {
    DWORD kinds;
    RaidMemberLoaded hook;
};
std::mutex g_loadedLock;
std::vector<tagLOADED_HOOK> g_loaded;

// Returns the first hook whose mask shares a bit with the kind. The lock is released before the
// caller runs the hook.
RaidMemberLoaded FindLoadedHook(DWORD kind)
{
    std::lock_guard<std::mutex> lock(g_loadedLock);
    for (const tagLOADED_HOOK& h : g_loaded)
        if (kind & h.kinds) return h.hook;
    return nullptr;
}

} // namespace

void SetRaidMemberFactory(const tagRAID_MEMBER_FACTORY* factory) { g_memberFactory = factory; }

// Replaces only an entry with the identical mask, and a null hook just removes it. Masks may
// overlap: with 0x300 registered before 0x100, kind 0x100 gets the first one.
void SetRaidMemberLoaded(DWORD memberKinds, RaidMemberLoaded hook)
{
    std::lock_guard<std::mutex> lock(g_loadedLock);
    std::erase_if(g_loaded, [&](const tagLOADED_HOOK& h) { return h.kinds == memberKinds; });
    if (hook) g_loaded.push_back(tagLOADED_HOOK{memberKinds, hook});
}

void CSyncFileSys_RaidThread::CopySettings(CVykPropertyBag& out)
{
    // Connect may replace the settings on the worker thread, so they are read under the lock.
    std::lock_guard<std::mutex> lock(m_lock);
    out.CopyFrom(m_settings);
}

// Neither starts the thread nor connects; both wait for the first job. Owner and raid are kept as
// plain pointers.
CSyncFileSys_RaidThread::CSyncFileSys_RaidThread(CSyncFileSys_RaidCallback* owner, int position,
                                                 const CSetting_RAID& member, CSyncFileSys* raid)
    : m_owner(owner), m_position(position), m_isParity(member.isParity != 0), m_sideType(member.sideType),
      m_raid(raid)
{
    m_settings.CopyFrom(member.targetSettings);
    if (const WCHAR* root = m_settings.GetString("strRootDir")) m_root = root;
}

CSyncFileSys_RaidThread::~CSyncFileSys_RaidThread()
{
    // The thread must have ended before the back-end it uses is released.
    Stop();
    if (m_backend) {
        m_backend->Disconnect();
        m_backend->Release();
    }
}

// Blocks while the queue is full and returns 0 once the worker is stopped. A job must not post to
// its own worker when the queue is full, as no other thread would empty it.
int CSyncFileSys_RaidThread::PostJob(uint32_t number, int kind, Action action)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_stopped || m_pending.size() < kQueueLimit; });
    if (m_stopped) return 0;
    m_pending.push_back(Job{number, kind, std::move(action), RAID_JOB_QUEUED});
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    m_changed.notify_all();
    return 1;
}

// Does not wait. A running job is still in the queue and reads as queued; a result pushed out by
// newer ones reads as unknown.
DWORD CSyncFileSys_RaidThread::GetJobStatus(uint32_t number)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Job& job : m_pending)
        if (job.number == number) return RAID_JOB_QUEUED;
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it)
        if (it->number == number) return it->result;
    return RAID_JOB_UNKNOWN;
}

// Waits until no queued job has this number, then looks from the newest result back. A number that
// was never posted returns unknown at once.
DWORD CSyncFileSys_RaidThread::WaitJob(uint32_t number)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        bool queued = false;
        for (const Job& job : m_pending)
            if (job.number == number) queued = true;
        if (!queued) break;
        m_changed.wait(lock);
    }
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it)
        if (it->number == number) return it->result;
    return RAID_JOB_UNKNOWN;
}

// The running job is allowed to finish. A second call finds no thread and does no harm, but a job
// must not call this, since a thread cannot join itself.
int CSyncFileSys_RaidThread::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
        // Taken out under the lock but joined outside it, because Run needs the lock to finish its
        // job.
        thread = std::move(m_thread);
        m_changed.notify_all();
    }
    if (thread.joinable()) thread.join();
    // Jobs that never ran are answered as cancelled, never left unknown.
    std::lock_guard<std::mutex> lock(m_lock);
    while (!m_pending.empty()) {
        m_pending.front().result = ERROR_CANCELLED;
        m_done.push_back(std::move(m_pending.front()));
        m_pending.pop_front();
        if (m_done.size() > kQueueLimit) m_done.pop_front();
    }
    m_owner = nullptr;
    m_changed.notify_all();
    return 1;
}

// Can reach the back-end in the middle of a job, as actions run without the lock. The queue stays
// as it is, and the job still ends through Run.
void CSyncFileSys_RaidThread::Abort()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_backend) m_backend->Abort();
}

void CSyncFileSys_RaidThread::Run()
{
    for (;;) {
        Action action;
        int kind = 0;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [&] { return m_stopped || !m_pending.empty(); });
            // A stop goes before waiting jobs; Stop answers those.
            if (m_stopped) return;
            // The action is copied and the job stays at the front while it runs, so that waiters
            // still see it. Nothing else removes jobs until this thread has ended, so the front is
            // still the same job afterwards.
            action = m_pending.front().action;
            kind = m_pending.front().kind;
        }
        // A connect job always makes a new connection, and its action is not called. For other
        // kinds a failed connection becomes the job's result.
        DWORD result = kind == RAID_JOB_CONNECT ? Connect() : EnsureConnected();
        if (kind != RAID_JOB_CONNECT && result == 0) result = m_backend ? action(*this) : static_cast<DWORD>(E_FAIL);
        CSyncFileSys_RaidCallback* owner;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            Job job = std::move(m_pending.front());
            m_pending.pop_front();
            job.result = result;
            // Frees what the action captured; the list of results needs only number and code.
            job.action = nullptr;
            m_done.push_back(std::move(job));
            if (m_done.size() > kQueueLimit) m_done.pop_front();
            owner = m_owner;
            m_changed.notify_all();
        }
        // Called without the lock, so the owner may call back into this object. WaitJob can return
        // before this call is made.
        if (owner && kind != RAID_JOB_CONNECT) owner->OnMemberJobDone(kind, result, m_position);
    }
}

// State 2 is set only at the end of a successful Connect, so a member that failed is tried again
// with its next job.
DWORD CSyncFileSys_RaidThread::EnsureConnected() { return m_state == 2 ? 0 : Connect(); }

// Turns a text into an error code through the RAID's error table, marks the connection as failed
// and passes the text to the owner.
DWORD CSyncFileSys_RaidThread::Fail(const std::u16string& text)
{
    m_state = 3;
    CErrorMessage* table = m_raid ? m_raid->GetErrorTable() : nullptr;
    const DWORD code = table ? table->AddText(text.c_str()) : static_cast<DWORD>(ERROR_NOT_SUPPORTED);
    if (m_owner) m_owner->OnMemberMessage(m_position, 3, text.c_str());
    return code;
}

DWORD CSyncFileSys_RaidThread::Connect()
{
    if (m_backend) {
        m_backend->Disconnect();
        m_backend->Release();
        m_backend = nullptr;
    }
    const WCHAR* task = m_raid && m_raid->GetTaskName() ? m_raid->GetTaskName() : u"";
    const tagMEMBER_ROW* row = FindMemberRow(m_sideType);
    if (!row) {
        AppLogPrintf(u"Memory failed.-%s", task);
        return Fail(WcsFormat(u"A side of type 0x%08X cannot be a RAID member.", m_sideType));
    }
    CSyncFileSys* fs = nullptr;
    const tagRAID_MEMBER_FACTORY* factory = g_memberFactory.load();
    if (row == &kLocalRow) {
        // A member folder's writes stay beneath it: never through a link.
        auto* local = new (std::nothrow) CSyncFileSysBasic();
        if (local && !m_root.empty()) local->SetWriteRoot(m_root.c_str());
        fs = local;
    }
    else if (row->code == kMemberShare)
        fs = new (std::nothrow) CSyncFileSysNetShare();
    else if (factory && factory->construct)
        fs = factory->construct(row->code);
    else
        return Fail(WcsFormat(u"%s members are not available in this build.", row->name));
    if (!fs) {
        // A null from the classes built here means lack of memory; from the factory it means the
        // kind is not served.
        if (row == &kLocalRow || row->code == kMemberShare || !factory) {
            m_state = 3;
            AppLogPrintf(u"Memory failed.-%s", task);
            return static_cast<DWORD>(E_OUTOFMEMORY);
        }
        return Fail(WcsFormat(u"%s members are not available in this build.", row->name));
    }
    if (m_raid) {
        fs->SetTaskName(m_raid->GetTaskName());
        fs->SetSharedFileMngr(m_raid->GetSharedFileMngr());
        fs->SetErrorTable(m_raid->GetErrorTable());
    }
    fs->SetEventSink(this, static_cast<uint64_t>(m_position));
    CVykPropertyBag settings;
    // Prepare and the loaded hook work on this separate bag; m_settings takes it over only after a
    // successful load with a hook.
    settings.CopyFrom(m_settings);
    if (factory && factory->prepare && row != &kLocalRow && row->code != kMemberShare)
        factory->prepare(fs, row->code, &settings);
    if (!fs->LoadSettings(&settings) && row != &kLocalRow) {
        const DWORD error = fs->GetLastErrorCode();
        AppLogPrintf(row->failure, task);
        fs->Release();
        m_state = 3;
        // Never returns 0 here, or the job would go on without a back-end.
        return error ? error : static_cast<DWORD>(E_FAIL);
    }
    if (m_raid && m_raid->GetPriority()) fs->SetPriority(m_raid->GetPriority());
    const RaidMemberLoaded loaded = row != &kLocalRow && row->code != kMemberShare ? FindLoadedHook(m_sideType) : nullptr;
    if (loaded) loaded(fs, &settings);
    {
        // Published only when fully set up, and under the lock because Abort and CopySettings read
        // these from other threads.
        std::lock_guard<std::mutex> lock(m_lock);
        m_backend = fs;
        if (loaded) m_settings.CopyFrom(settings);
    }
    m_state = 2;
    return 0;
}

// Joins root and RAID path with exactly one separator and unifies the slashes: root D:\Pool and
// /a/b.txt give D:\Pool\a\b.txt for a back-end that uses backslashes. Without a back-end the
// slashes stay as they are.
std::u16string CSyncFileSys_RaidThread::MapPath(const WCHAR* raidPath) const
{
    const WCHAR sep = m_backend ? m_backend->GetPathSeparator() : u'\\';
    std::u16string out = m_root;
    if (!out.empty() && out.back() != u'\\' && out.back() != u'/') out += sep;
    const WCHAR* p = raidPath ? raidPath : u"";
    while (*p == u'\\' || *p == u'/') ++p;
    out += p;
    if (m_backend)
        for (WCHAR& c : out)
            if (c == u'\\' || c == u'/') c = sep;
    return out;
}

void CSyncFileSys_RaidThread::OnFileSysProgress(const tagFILESYS_PROGRESS* record)
{
    if (m_owner) m_owner->OnMemberProgress(record, this);
}

void CSyncFileSys_RaidThread::OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text)
{
    if (m_owner) m_owner->OnMemberMessage(m_position, level, text);
}
