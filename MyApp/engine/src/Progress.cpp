// Progress phases of a run as the sinks see them: a phase opens with
// BeginProgress, reports at most every 250 ms and closes with 10000.
#include "engine/Kestranehroniser.h"
#include "engine/SyncNotify.h"
#include "foundation/Calendar.h"
#include "platform/handles.h"
#include "platform/mutex.h"
#include "tasks/SyncItem.h"

constexpr DWORD kStatusFinishing = 0x80040008;
constexpr uint64_t kReportInterval = 2500000;   // 250 ms in 100-ns units

static DWORD MillisecondsSince(uint64_t start)
{
    const uint64_t now = NowFileTime();
    return now > start ? static_cast<DWORD>((now - start) / 10000) : 0;
}

void CKestranehroniser::NotifyProgress(int value, DWORD elapsedMs)
{
    if (m_sinkMutex) WaitForSingleObject(m_sinkMutex, INFINITE);
    for (int i = 0; i < m_sinks.GetCount(); ++i) {
        ISyncNotify* sink = m_sinks.GetAt(i);
        if (sink->GetNotifyMask(m_task) & NOTIFY_PROGRESS) sink->OnProgress(m_task, static_cast<DWORD>(value), elapsedMs);
    }
    if (m_sinkMutex) ReleaseMutex(m_sinkMutex);
}

void CKestranehroniser::BeginProgress()
{
    m_progressStep = NowFileTime();
    m_progressLast = m_progressStep;
    if (m_task->dwStatus == kStatusFinishing) {
        m_task->nProgress = 100;
        return;
    }
    const tagSTATISTICS_SET& s = m_task->Statistics;
    uint64_t percent = s.uPlannedBytes ? s.uDoneBytes * 10000 / s.uPlannedBytes : 100;
    m_task->nProgress = static_cast<int32_t>(percent > 10000 ? 10000 : percent);
    NotifyProgress(0, 0);
}

void CKestranehroniser::NotifyProgressThrottled(int value)
{
    const uint64_t now = NowFileTime();
    if (now - m_progressLast <= kReportInterval) return;
    m_progressLast = now;
    m_task->nProgress = value;
    NotifyProgress(value, MillisecondsSince(m_progressStep));
}

void CKestranehroniser::NotifyProgressDone()
{
    m_progressLast = NowFileTime();
    NotifyProgress(10000, MillisecondsSince(m_progressStep));
}

void CKestranehroniser::OnFileSysProgress(const tagFILESYS_PROGRESS* record)
{
    if (!record || m_task->dwStatus != kStatusFinishing) return;
    const int percent = record->total ? static_cast<int>(record->position * 10000 / record->total) : 10000;
    m_task->nProgress = percent;
    NotifyProgressThrottled(percent);
}
