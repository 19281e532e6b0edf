#include "engine/MonitorRecordLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FileBytes.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/owneronly.h"
#include "platform/handles.h"
#include "platform/replacefile.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace {

constexpr uint8_t kMark[] = {0xFF, 0xFE};
constexpr LONGLONG kMarkBytes = 2;

// The record key: id, then time (both unsigned), then kind, then the path
// without regard to case.
int CompareRecords(const tagMONITOR_RECORD* a, const tagMONITOR_RECORD* b)
{
    if (a->id != b->id) return a->id < b->id ? -1 : 1;
    if (a->time != b->time) return a->time < b->time ? -1 : 1;
    if (a->kind != b->kind) return a->kind < b->kind ? -1 : 1;
    return WcsICmp(a->path, b->path);
}

int CompareSlots(const void* key, const void* stored)
{
    return CompareRecords(*static_cast<tagMONITOR_RECORD* const*>(key), *static_cast<tagMONITOR_RECORD* const*>(stored));
}

void FreeRecord(tagMONITOR_RECORD* record)
{
    if (!record) return;
    std::free(record->action);
    std::free(record->path);
    std::free(record->remark);
    std::free(record);
}

// A copy of the text without one trailing LF, CR LF or CR.
WCHAR* CopyWithoutLineBreak(LPCWSTR text)
{
    if (!text) return nullptr;
    size_t n = WcsLen(text);
    if (n >= 2 && text[n - 2] == u'\r' && text[n - 1] == u'\n') {
        n -= 2;
    } else if (n && (text[n - 1] == u'\n' || text[n - 1] == u'\r')) {
        --n;
    }
    auto* copy = static_cast<WCHAR*>(std::malloc((n + 1) * sizeof(WCHAR)));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n * sizeof(WCHAR));
    copy[n] = 0;
    return copy;
}

const char16_t* KindLabel(int32_t kind)
{
    switch (kind) {
    case kMonitorNoticed: return u"Notify,";
    case kMonitorIgnored: return u"Ignore,";
    case kMonitorSynchronised: return u"Synchr,";
    case kMonitorNotQueued: return u"Fail_Q,";
    default: return u"      ,";
    }
}

} // namespace

void AppendMonitorRecordLine(const tagMONITOR_RECORD& record, std::u16string& out)
{
    WCHAR text[64];
    WcsPrintf(text, 64, u"%08X,", record.id);
    out += text;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(record.time);
    ft.dwHighDateTime = static_cast<DWORD>(record.time >> 32);
    SYSTEMTIME st{};
    const bool valid = FileTimeToSystemTime(&ft, &st);
    if (valid && GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text, 64)) out += text;
    out += u'-';
    if (valid && GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, &st, nullptr, text, 64)) {
        // The blank before a left-out time marker is not part of the time.
        size_t n = WcsLen(text);
        while (n && text[n - 1] == u' ') --n;
        out.append(text, n);
    }
    out += u',';
    out += KindLabel(record.kind);
    if (record.action && record.action[0]) {
        out += record.action;
        out += u',';
    }
    out += record.path;
    out += u',';
    if (record.remark && record.remark[0]) out += record.remark;
    out += u"\r\n";
}

CMonitorRecordLog::CMonitorRecordLog()
{
    InitializeCriticalSection(&m_lock);
    m_records.Init(&CompareSlots, sizeof(tagMONITOR_RECORD*));
}

CMonitorRecordLog::~CMonitorRecordLog()
{
    EnterCriticalSection(&m_lock);
    if (m_open) FlushLocked(0);
    for (uint32_t i = 0; i < m_records.Count(); ++i) FreeRecord(*static_cast<tagMONITOR_RECORD**>(m_records.At(i)));
    m_records.RemoveAll();
    LeaveCriticalSection(&m_lock);
    DeleteCriticalSection(&m_lock);
}

uint32_t CMonitorRecordLog::PendingCount() const
{
    EnterCriticalSection(&m_lock);
    const uint32_t n = m_records.Count();
    LeaveCriticalSection(&m_lock);
    return n;
}

bool CMonitorRecordLog::SetFile(LPCWSTR path, uint32_t limit)
{
    EnterCriticalSection(&m_lock);
    m_path[0] = 0;
    const size_t length = WcsLen(path);
    // A path cut to fit would name another file.
    if (length == 0 || length >= MAX_PATH) {
        LeaveCriticalSection(&m_lock);
        SetLastError(length ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_PARAMETER);
        return false;
    }
    std::memcpy(m_path, path, (length + 1) * sizeof(WCHAR));
    if (m_open) FlushLocked(0);
    m_limit = std::max(limit, kMinimumLimit) & ~uint32_t{1};
    m_open = true;
    LeaveCriticalSection(&m_lock);
    return true;
}

void CMonitorRecordLog::AddRecord(uint32_t id, uint64_t time, int32_t kind, LPCWSTR action, LPCWSTR path,
                                  LPCWSTR remark)
{
    if (!path) return;
    EnterCriticalSection(&m_lock);
    tagMONITOR_RECORD key{id, time, kind, nullptr, const_cast<WCHAR*>(path), nullptr};
    tagMONITOR_RECORD* keySlot = &key;
    if (void* found = m_records.FindPtr(&keySlot, &CompareSlots)) {
        tagMONITOR_RECORD* old = *static_cast<tagMONITOR_RECORD**>(found);
        WCHAR* newRemark = CopyWithoutLineBreak(remark);
        if (newRemark || !remark) {
            std::free(old->remark);
            old->remark = newRemark;
        }
    } else {
        auto* record = static_cast<tagMONITOR_RECORD*>(std::calloc(1, sizeof(tagMONITOR_RECORD)));
        if (record) {
            record->id = id;
            record->time = time;
            record->kind = kind;
            record->path = WcsDup(path);
            record->action = WcsDup(action);
            record->remark = WcsDup(remark);
            const bool copied = record->path && (!action || record->action) && (!remark || record->remark);
            if (!copied || !m_records.Insert(&record, false, 0, nullptr)) FreeRecord(record);
        }
    }
    if (m_records.Count() > kMaxPending) FlushLocked(m_records.Count() / 3);
    LeaveCriticalSection(&m_lock);
}

int CMonitorRecordLog::Flush(uint32_t maximum)
{
    EnterCriticalSection(&m_lock);
    const int rc = FlushLocked(maximum);
    LeaveCriticalSection(&m_lock);
    return rc;
}

int CMonitorRecordLog::FlushLocked(uint32_t maximum)
{
    if (!m_path[0]) return 0;
    const uint32_t count = m_records.Count();
    const uint32_t n = maximum == 0 || maximum > count ? count : maximum;
    std::u16string text;
    for (uint32_t i = 0; i < n; ++i) {
        tagMONITOR_RECORD* record = *static_cast<tagMONITOR_RECORD**>(m_records.At(i));
        AppendMonitorRecordLine(*record, text);
        FreeRecord(record);
    }
    // Taken out whatever becomes of the write.
    if (n == count) {
        m_records.RemoveAll();
    } else {
        for (uint32_t i = 0; i < n; ++i) m_records.RemoveAt(0);
    }
    if (text.empty()) return 1;
    return WriteBatch(text.data(), text.size() * sizeof(WCHAR));
}

int CMonitorRecordLog::WriteBatch(const WCHAR* text, size_t bytes)
{
    const LONGLONG limit = m_limit;
    const LONGLONG batch = static_cast<LONGLONG>(bytes);
    if (batch > 0x7FFFFFFF) return 0;
    // A rewrite goes through a new file, so a writer that stops halfway
    // leaves the old log.
    auto rewrite = [&](const std::vector<char>& kept) {
        std::vector<char> whole(kMark, kMark + kMarkBytes);
        whole.insert(whole.end(), kept.begin(), kept.end());
        whole.insert(whole.end(), reinterpret_cast<const char*>(text), reinterpret_cast<const char*>(text) + batch);
        return ReplaceFileContentsW(m_path, whole.data(), whole.size()) != FALSE;
    };
    // The batch alone fills the file: it replaces what was there.
    if (batch >= limit) return rewrite({}) ? 1 : 0;
    HANDLE file = CreateFileW(m_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OwnerOnlySecurity(), OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    bool ok = false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size)) {
        LONGLONG have = size.QuadPart;
        ok = true;
        if (have < kMarkBytes) {
            ok = WriteFileAt(file, 0, kMark, kMarkBytes);
            have = kMarkBytes;
        }
        if (ok && have + batch <= limit) {
            ok = WriteFileAt(file, have, text, static_cast<DWORD>(batch));
        } else if (ok) {
            // Drop the oldest bytes after the mark so that the file ends
            // exactly at the limit.
            const LONGLONG drop = std::min(have + batch - limit, have - kMarkBytes);
            std::vector<char> kept(static_cast<size_t>(have - kMarkBytes - drop));
            ok = kept.empty() || ReadFileAt(file, kMarkBytes + drop, kept.data(), static_cast<DWORD>(kept.size()));
            CloseHandle(file);
            return ok && rewrite(kept) ? 1 : 0;
        }
    }
    CloseHandle(file);
    return ok ? 1 : 0;
}
