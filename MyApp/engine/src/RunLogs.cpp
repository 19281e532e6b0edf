// The end-of-run logging: the result file the service asked for, the run in
// the task log database, the export, the result mail and the "Task Result"
// line of the application log.
#include "engine/Kestranehroniser.h"
#include "engine/ResultMail.h"
#include "engine/RunExports.h"
#include "engine/TaskLog.h"
#include "foundation/CErrorMessage.h"
#include "foundation/Calendar.h"
#include "foundation/MsgLog.h"
#include "platform/time.h"
#include "tasks/SyncItem.h"

// Takes the run's counters and its error once at the start, so the database, the export, the mail
// and the closing log line all work from the same figures. An interim call leaves out the export,
// the mail and the clearing of the visit marks. The return value comes from CreateTaskLog alone
// and stays 0 when no database entry was attempted.
int CKestranehroniser::WriteRunLogs(int interim)
{
    tagSYNC_ITEM* const t = m_task;
    const tagSTATISTICS_SET& s = t->Statistics;
    // Negative counters become 0 first; cast directly, -1 would turn into 4294967295.
    const uint32_t succeeded = s.nOK > 0 ? static_cast<uint32_t>(s.nOK) : 0;
    const uint32_t failed = s.nFail > 0 ? static_cast<uint32_t>(s.nFail) : 0;
    // The monitor's watch thread may clear the error meanwhile.
    EnterCriticalSection(&m_monitorLock);
    // The run's own error wins over the task's last one.
    const DWORD runError = m_runError ? m_runError : t->dwLastError;
    LeaveCriticalSection(&m_monitorLock);

    if (t->szResultFile[0]) WriteResultFile(t->szResultFile, t, m_errorTable);

    int written = 0;
    // A run with no successes, no failures and no error gets no database entry.
    if (succeeded || failed || runError) {
        WCHAR database[kSidePathSize] = {};
        if (GetTaskLogDatabasePath(t, database, kSidePathSize)) {
            FILETIME utc, start;
            utc.dwLowDateTime = static_cast<DWORD>(m_startTime);
            utc.dwHighDateTime = static_cast<DWORD>(m_startTime >> 32);
            FileTimeToLocalFileTime(&utc, &start);
            // The log records the names as this run stored them.
            const uint32_t keep = t->Encryption.bEncryptName;
            t->Encryption.bEncryptName = m_nameEncryptFlags;
            written = CreateTaskLog(database, t, &m_tree, m_errorTable, &start);
            // Put back at once, since the export and the mail below read the same task.
            t->Encryption.bEncryptName = keep;
        }
        AppLogFlush();
    }

    tagRUN_LOG_INFO info;
    info.pTask = t;
    info.pTree = &m_tree;
    info.pErrors = m_errorTable;
    FILETIME endUtc;
    // AroundTaskActions sets this end time just before its call; while it is still 0, the current
    // time stands in.
    const uint64_t end = m_times[1] ? m_times[1] : NowFileTime();
    endUtc.dwLowDateTime = static_cast<DWORD>(end);
    endUtc.dwHighDateTime = static_cast<DWORD>(end >> 32);
    FileTimeToLocalFileTime(&endUtc, &info.ftEnd);
    info.nSucceeded = succeeded;
    info.nFailed = failed;
    info.uCompletedSize = s.uDoneBytes;

    if (!interim) {
        // Stays empty when saving is off, and the mail call is then handed an empty path.
        WCHAR exported[kSidePathSize] = {};
        if (t->Log.bSaveLogFile) ExportRunLog(&info, exported, kSidePathSize);
        if (t->Log.bSendMail && ShouldMailRunResult(t, succeeded, failed, runError)) {
            const int sent = MailTaskLog(&info, exported, static_cast<int>(t->Log.DonotAttachLog), this);
            AppLogPrintf(u"Email (%s)--Result %s", m_title, sent ? u"success" : u"failed");
        }
        m_tree.ClearVisitMarksAll();
    }

    if (runError) {
        std::optional<std::u16string> text;
        // Without a table or a text for the code, the line below says "Unknown Error."
        if (m_errorTable) text = m_errorTable->GetText(runError);
        AppLogPrintf(u"Task Result: %s (Success=%d, Failed=%d, Error=%s) ", m_title, static_cast<int>(succeeded),
                     static_cast<int>(failed), text ? text->c_str() : u"Unknown Error.");
    } else {
        AppLogPrintf(u"Task Result: %s (Success=%d, Failed=%d)", m_title, static_cast<int>(succeeded),
                     static_cast<int>(failed));
    }
    return written;
}
