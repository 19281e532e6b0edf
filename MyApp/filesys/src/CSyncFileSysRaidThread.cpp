#include <chrono>
#include <new>

#include "filesys/SyncFileSysBasic.h"
#include "filesys/SyncFileSysNetShare.h"
#include "filesys/SyncFileSysRaid.h"
#include "foundation/PropertyBag.h"
#include "platform/errors.h"

namespace {

constexpr size_t kQueueLimit = 16;
constexpr DWORD kMemberKindShare = 0x400;

} // namespace

CSyncFileSys_RaidThread::CSyncFileSys_RaidThread(CSyncFileSys_RaidCallback* owner, int position,
                                                 const CSetting_RAID& member, const WCHAR* taskName)
    : m_owner(owner), m_position(position), m_isParity(member.isParity != 0), m_sideType(member.sideType),
      m_taskName(taskName)
{
    m_settings.CopyFrom(member.targetSettings);
    if (const WCHAR* root = m_settings.GetString("strRootDir")) m_root = root;
}

CSyncFileSys_RaidThread::~CSyncFileSys_RaidThread()
{
    Stop();
    if (m_backend) {
        m_backend->Disconnect();
        m_backend->Release();
    }
}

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

DWORD CSyncFileSys_RaidThread::GetJobStatus(uint32_t number)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Job& job : m_pending)
        if (job.number == number) return RAID_JOB_QUEUED;
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it)
        if (it->number == number) return it->result;
    return RAID_JOB_UNKNOWN;
}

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

int CSyncFileSys_RaidThread::Stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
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
            if (m_stopped) return;
            action = m_pending.front().action;
            kind = m_pending.front().kind;
        }
        DWORD result = kind == RAID_JOB_CONNECT ? Connect() : EnsureConnected();
        if (kind != RAID_JOB_CONNECT && result == 0) result = m_backend ? action(*this) : static_cast<DWORD>(E_FAIL);
        CSyncFileSys_RaidCallback* owner;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            Job job = std::move(m_pending.front());
            m_pending.pop_front();
            job.result = result;
            job.action = nullptr;
            m_done.push_back(std::move(job));
            if (m_done.size() > kQueueLimit) m_done.pop_front();
            owner = m_owner;
            m_changed.notify_all();
        }
        if (owner && kind != RAID_JOB_CONNECT) owner->OnMemberJobDone(kind, result, m_position);
    }
}

DWORD CSyncFileSys_RaidThread::EnsureConnected() { return m_state == 2 ? 0 : Connect(); }

DWORD CSyncFileSys_RaidThread::Connect()
{
    if (m_backend) {
        m_backend->Disconnect();
        m_backend->Release();
        m_backend = nullptr;
    }
    CSyncFileSys* fs = nullptr;
    if (m_sideType == 0)
        fs = new (std::nothrow) CSyncFileSysBasic();
    else if (m_sideType & kMemberKindShare)
        fs = new (std::nothrow) CSyncFileSysNetShare();
    else {
        m_state = 3;
        if (m_owner) m_owner->OnMemberMessage(m_position, 3, u"Members of this kind are not available in this build.");
        return ERROR_NOT_SUPPORTED;
    }
    if (!fs) {
        m_state = 3;
        return static_cast<DWORD>(E_OUTOFMEMORY);
    }
    fs->SetTaskName(m_taskName);
    fs->SetEventSink(this, static_cast<uint64_t>(m_position));
    CVykPropertyBag settings;
    settings.CopyFrom(m_settings);
    if (!fs->LoadSettings(&settings)) {
        DWORD error = fs->GetLastErrorCode();
        fs->Release();
        m_state = 3;
        return error ? error : static_cast<DWORD>(E_FAIL);
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_backend = fs;
    }
    m_state = 2;
    return 0;
}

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
