// The result text file and the CSV and HTML exports of a run
// (engine/RunExports.h).
#include "engine/RunExports.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ResourceIds.h"
#include "engine/Kestranehroniser.h"
#include "engine/LogHtml.h"
#include "engine/TaskLog.h"
#include "filesys/FileTree.h"
#include "foundation/CErrorMessage.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/MiscHelpers.h"
#include "foundation/VersionText.h"
#include "foundation/XmlEntities.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/nls.h"
#include "platform/resources.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

namespace {

constexpr uint64_t kDay = 864000000000ull;
constexpr int kPathBuffer = 32767;

std::u16string Resource(UINT id, const WCHAR* fallback)
{
    WCHAR text[520];
    if (AfxLoadString(id, text, 520) > 0) return text;
    return fallback;
}

uint32_t FoldDirection(int32_t direction) { return direction >= 3 && direction <= 5 ? direction - 3 : direction; }

DWORD RunErrorOf(const tagSYNC_ITEM* task)
{
    return task->pEngine ? task->pEngine->GetRunError() : task->dwLastError;
}

bool IsTableCode(int32_t code)
{
    const uint32_t facility = (static_cast<uint32_t>(code) >> 16) & 0x7FF;
    return code < -15 && (facility == 0x4D3 || facility == 0x4D4);
}

// The run's error text: the string resource of the code when there is
// one, else the table's.
std::u16string RunErrorText(const tagTASK_LOG_HEADER* h)
{
    WCHAR text[520] = {};
    // Only resource codes carry a string number in their low word.
    if ((h->dwErrorCode >> 16) == 0x84D4 && AfxLoadString(h->dwErrorCode & 0xFFFF, text, 520) > 0) return text;
    if (h->pErrors)
        if (auto t = h->pErrors->GetText(h->dwErrorCode)) return t->substr(0, 519);
    return u"";
}

// Acted on in the run: marked for the log, or (a live tree) selected with
// an action.
bool IsActedOn(const CFileTreeItem* item)
{
    return (item->marks & kMarkVisit) || ((item->marks & ITEM_MARK_SELECTED) && item->action != 0);
}

bool IsSkipped(const CFileTreeItem* item, int mode)
{
    if (item->child && (item->action == 0 || item->result == ITEM_RESULT_PENDING)) return true;
    if (mode == EXPORT_FAILED_ONLY && (item->result == 0 || item->result == -1 || item->result == -3)) return true;
    return false;
}

std::u16string ResultText(const tagTASK_LOG_HEADER* h, const CFileTreeItem* item)
{
    WCHAR text[520] = {};
    if (IsTableCode(item->result)) {
        if (h->pErrors)
            if (auto t = h->pErrors->GetText(static_cast<DWORD>(item->result))) return t->substr(0, 255);
        return Resource(IDS_RESULT_FAILED, u"Failed");
    }
    if (item->child && item->result == -1) return u"";
    GetItemResultText(item->result, text, 520);
    return text;
}

std::u16string BackupResultText(const CFileTreeItem* item)
{
    if (item->SecondResult() == -1) return u"";
    WCHAR text[520] = {};
    GetItemResultText(item->SecondResult(), text, 520);
    return text;
}

SYSTEMTIME LocalTimeOf(uint64_t utc)
{
    FILETIME ft{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)}, local{};
    SYSTEMTIME st{};
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, &st);
    return st;
}

std::u16string DateTimeText(uint64_t utc, const WCHAR* between)
{
    const SYSTEMTIME st = LocalTimeOf(utc);
    WCHAR date[128] = {}, time[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, u"HH':'mm':'ss", time, 64);
    return std::u16string(date) + between + time;
}

// One CSV field: quoted (quotes doubled) when it holds a separator, a
// quote or a line break, so that names cannot shift the columns.
std::u16string CsvField(const std::u16string& text)
{
    if (text.find_first_of(u",\"\r\n") == std::u16string::npos) return text;
    std::u16string out = u"\"";
    for (WCHAR c : text) {
        if (c == u'"') out += u'"';
        out += c;
    }
    return out + u"\"";
}

std::u16string Escape(const std::u16string& text)
{
    if (text.empty()) return text;
    EntityBuf buffer;
    EntityBufInit(&buffer, 0, ENTITY_XML);
    const WCHAR* escaped = EntityBufEncode(&buffer, text.c_str(), 0);
    std::u16string out = escaped ? escaped : u"";
    EntityBufFree(&buffer);
    return out;
}

bool Line(CLog* log, const std::u16string& text)
{
    return log->WriteText(text.c_str(), TRUE, FALSE) > 0 || text.empty();
}

std::u16string SidePath(const tagTASK_LOG_HEADER* h, int side)
{
    WCHAR text[1100] = {};
    GetLogSideDisplayPath(h, side, text, 1100, SIDE_ADDRESS_FOLDER);
    return text;
}

const WCHAR* Arrow(const tagTASK_LOG_HEADER* h, int html)
{
    static const WCHAR* const kPlain[3] = {u" ==> ", u" <== ", u" <==> "};
    static const WCHAR* const kHtml[3] = {u" ==&gt; ", u" &lt;== ", u" &lt;==&gt; "};
    const uint32_t d = h->dwDirection < 3 ? h->dwDirection : 0;
    return html ? kHtml[d] : kPlain[d];
}

// Appends "\" and the name to path; false when it does not fit.
bool PushName(WCHAR* path, size_t& length, const WCHAR* name)
{
    const size_t n = WcsLen(name);
    if (length + 1 + n >= static_cast<size_t>(kPathBuffer)) return false;
    path[length] = u'\\';
    std::memcpy(path + length + 1, name, (n + 1) * sizeof(WCHAR));
    length += 1 + n;
    return true;
}

// The rows of node and its child nodes the mode selects, depth first,
// with path holding each item's relative path while its row is written.
template <class Row>
int WalkRows(CFileTreeNode* node, WCHAR* path, int mode, Row& row)
{
    if (!node) return 1;
    const size_t parent = WcsLen(path);
    int ok = 1;
    for (int i = 0, n = node->GetCount(); ok && i < n; ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (mode != EXPORT_ALL && !IsActedOn(item)) continue;
        size_t length = parent;
        if (!PushName(path, length, item->GetName())) continue;
        if (!IsSkipped(item, mode) && !row(item)) ok = 0;
        else if (item->child) ok = WalkRows(item->child, path, mode, row);
        path[parent] = 0;
    }
    path[parent] = 0;
    return ok;
}

bool SplitLogFile(const WCHAR* logFile, std::u16string& base, std::u16string& extension, bool& html)
{
    base = logFile;
    const size_t slash = base.find_last_of(u"\\/");
    const size_t dot = base.find_last_of(u'.');
    html = false;
    extension = u"csv";
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) {
        const std::u16string ext = base.substr(dot + 1);
        if (WcsICmp(ext.c_str(), u"html") == 0 || WcsICmp(ext.c_str(), u"htm") == 0) {
            html = true;
            extension = ext;
        }
        base.erase(dot);
    }
    return !base.empty();
}

} // namespace

int WriteResultFile(const WCHAR* path, tagSYNC_ITEM* task, CErrorMessage* errors)
{
    if (!path || !*path || !task) return 0;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    const tagSTATISTICS_SET& st = task->Statistics;
    const DWORD code = RunErrorOf(task);
    std::string error = "No Error";
    if (code) {
        error = "Unknown Error";
        if (errors)
            if (auto t = errors->GetText(code)) {
                char narrow[1024] = {};
                if (WideCharToMultiByte(CP_ACP, 0, t->c_str(), -1, narrow, sizeof narrow, nullptr, nullptr) > 0)
                    error = narrow;
            }
    }
    char text[1400];
    const int n = std::snprintf(text, sizeof text,
                                "NumbeOfFileSucceeded=%d\r\nNumbeOfFileFailed=%d\r\nNumbeOfFileBackup=%d\r\n"
                                "NumbeOfFileConflict=%d\r\nLastErrorCode=%u\r\nLastErrorString=\"%s\"\r\n",
                                st.nOK, st.nFail, st.nBackedUp, task->pEngine ? task->pEngine->GetConflictCount() : 0,
                                static_cast<unsigned>(code), error.c_str());
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text, static_cast<DWORD>(n < static_cast<int>(sizeof text) ? n : sizeof text - 1),
                              &written, nullptr);
    CloseHandle(file);
    // A result file cut short must not read as a complete one.
    return ok && written == static_cast<DWORD>(n) ? 1 : 0;
}

void FillTaskLogHeader(const tagRUN_LOG_INFO* info, tagTASK_LOG_HEADER* h)
{
    const tagSYNC_ITEM* t = info->pTask;
    h->dwVersion = kTaskLogVersion;
    h->dwDirection = FoldDirection(t->iRunDirection);
    h->Sides[0] = t->General.Side1;
    h->Sides[1] = t->General.Side2;
    h->Sides[2] = t->Backup.SideB;
    h->bCopyToSameFolder = static_cast<int>(h->dwDirection) == t->General.iDirection ? t->Rename.bCopyToSameDirectory : 0;
    h->bBackup = static_cast<uint32_t>(t->Backup.bBackup);
    h->bZipBackup = t->Backup.bZipBackup;
    lstrcpynW(h->szBackupFolderName, t->szVersionFolder, 292);
    h->dwSubFolderMode = t->Backup.dwSubFolderModeRun;
    h->dwNameEncryptMode = t->Backup.bEncryptBackup ? t->Encryption.bEncryptName : 0;
    h->bEncryptedZip = t->Backup.bEncryptBackup && t->Encryption.bAsZIP ? 1 : 0;
    h->dwSubVersion = kTaskLogSubVersion;
    h->nSucceeded = info->nSucceeded;
    h->nFailed = info->nFailed;
    h->uCompletedSize = info->uCompletedSize;
    h->SetErrorTable(info->pErrors);
    h->dwErrorCode = RunErrorOf(t);
    h->pTree = info->pTree;
    FileTimeToSystemTime(&info->ftEnd, &h->stRunTime);
}

int WriteCsvRows(CLog* writer, const tagTASK_LOG_HEADER* h, CFileTreeNode* node, WCHAR* path, int mode)
{
    auto row = [&](const CFileTreeItem* item) {
        const uint32_t a = item->action & ITEM_ACTION_ALL;
        const tagSIDE_INFO* s = a == ITEM_ACTION_COPY_2TO1 || a == ITEM_ACTION_DELETE_2 || a == ITEM_ACTION_MOVE_1TO2 ||
                                       a == ITEM_ACTION_MOVE_IN_2
                                   ? &item->side2 : &item->side1;
        std::u16string text = CsvField(GetActionText(item->action, 0));
        text += u",";
        text += CsvField(path);
        text += u",";
        text += CsvField(u" " + DateTimeText(s->time, u" "));
        text += u",";
        if (!item->child) {
            WCHAR size[32];
            WcsPrintf(size, 32, u"%I64d", static_cast<long long>(s->size));
            text += size;
        }
        text += u",";
        text += CsvField(ResultText(h, item));
        if (h->bBackup) text += u"," + CsvField(BackupResultText(item));
        return Line(writer, text);
    };
    return WalkRows(node, path, mode, row);
}

int ExportRunLogCsv(const WCHAR* path, const tagTASK_LOG_HEADER* h, CFileTreeNode* tree, int mode)
{
    if (!path || !h) return 0;
    CLog log;
    if (!log.Open(path, CLog::kPlainMode)) return 0;
    WCHAR version[128] = {};
    GetVersionString(version, 128);
    WCHAR line[520];
    FormatTaskLogHeaderLine(h, line, 520, 0);
    bool ok = Line(&log, CsvField(Resource(IDS_PRODUCT_EDITION, u"Tarvenix 2026")) + u"," + CsvField(version)) &&
              Line(&log, CsvField(line)) &&
              Line(&log, CsvField(SidePath(h, 0) + Arrow(h, 0) + SidePath(h, 1)));
    if (ok && h->dwErrorCode) ok = Line(&log, CsvField(RunErrorText(h)));
    if (ok) {
        std::u16string columns = Resource(IDS_LOG_COLUMN_ACTION, u"Action") + u"," +
                                 Resource(IDS_LOG_COLUMN_FILE, u"File") + u"," + Resource(IDS_LOG_COLUMN_TIME, u"Time") +
                                 u"," + Resource(IDS_LOG_COLUMN_SIZE, u"Size") + u"," +
                                 Resource(IDS_LOG_COLUMN_RESULT, u"Result");
        if (h->bBackup) columns += u"," + Resource(IDS_LOG_COLUMN_BACKUP, u"Backup");
        ok = Line(&log, columns);
    }
    if (ok) {
        std::u16string buffer(kPathBuffer, u'\0');
        ok = WriteCsvRows(&log, h, tree, buffer.data(), mode) != 0;
    }
    WCHAR number[32];
    if (ok) {
        WcsPrintf(number, 32, u"%u", h->nSucceeded);
        ok = Line(&log, Resource(IDS_RESULT_SUCCESS, u"Success") + u"," + number);
    }
    if (ok) {
        WcsPrintf(number, 32, u"%u", h->nFailed);
        ok = Line(&log, Resource(IDS_RESULT_FAILED, u"Failed") + u"," + number);
    }
    if (ok && h->uCompletedSize != ~0ull) {
        WcsPrintf(number, 32, u"%I64u", static_cast<unsigned long long>(h->uCompletedSize));
        ok = Line(&log, Resource(IDS_LOG_COMPLETED_SIZE, u"Completed Size") + u"," + number);
    }
    log.Close();
    return ok ? 1 : 0;
}

namespace {

bool HtmlRow(CLogHtml* log, const std::u16string* cells, int count, bool red)
{
    std::u16string row = u"<tr>";
    for (int i = 0; i < count; ++i) {
        row += u"<td>";
        if (red) row += u"<font color=\"#FF0000\">";
        row += cells[i];
        row += red ? u"</font></td>\r\n" : u"</td>";
    }
    row += u"</tr>";
    return log->WriteText(row.c_str(), TRUE, FALSE) > 0;
}

} // namespace

int WriteHtmlRows(CLogHtml* writer, const tagTASK_LOG_HEADER* h, CFileTreeNode* node, WCHAR* path, int mode)
{
    auto row = [&](const CFileTreeItem* item) {
        const uint32_t a = item->action & ITEM_ACTION_ALL;
        const bool second = a == ITEM_ACTION_COPY_2TO1 || a == ITEM_ACTION_DELETE_2 || a == ITEM_ACTION_TIME_2TO1 ||
                            a == ITEM_ACTION_MOVE_2TO1 || a == ITEM_ACTION_MOVE_IN_2;
        const uint64_t time = second ? item->side2.time : item->side1.time ? item->side1.time : item->side2.time;
        const uint64_t bytes = second ? item->side2.size : item->side1.size ? item->side1.size : item->side2.size;
        std::u16string cells[6];
        cells[0] = Escape(GetActionText(item->action, 0));
        cells[1] = Escape(path);
        if (time) cells[2] = Escape(DateTimeText(time, u"-"));
        if (time && (item->spareByte & ITEM_CONFLICT_MASK))
            cells[2] = u"<font color=\"#ff8800\">" + cells[2] + u"</font>";
        if (!item->child) {
            WCHAR size[64];
            FormatSize(bytes, size, 64);
            cells[3] = Escape(size);
        }
        cells[4] = Escape(ResultText(h, item));
        int count = 5;
        if (h->bBackup) cells[count++] = Escape(BackupResultText(item));
        return HtmlRow(writer, cells, count, item->result != 0);
    };
    return WalkRows(node, path, mode, row);
}

int ExportRunLogHtml(const WCHAR* path, const tagTASK_LOG_HEADER* h, CFileTreeNode* tree, int mode)
{
    if (!path || !h) return 0;
    CLogHtml log;
    if (!log.Open(path, CLog::kPlainMode)) return 0;
    WCHAR line[520];
    // Plain form: the writer turns the arrows into references itself.
    FormatTaskLogHeaderLine(h, line, 520, 0);
    const std::u16string generator = Resource(IDS_PRODUCT_EDITION, u"Tarvenix 2026");
    bool ok = log.WriteHead(generator.c_str(), line) > 0 && log.WriteParagraph(line, CLogHtml::kNoColour) > 0;
    if (ok) {
        const std::u16string sides = u"<p>" + Escape(SidePath(h, 0)) + u"<font color=#FF0000>" + Arrow(h, 1) +
                                     u"</font>" + Escape(SidePath(h, 1)) + u"</p>";
        ok = log.WriteText(sides.c_str(), TRUE, FALSE) > 0;
    }
    if (ok && h->dwErrorCode) ok = log.WriteParagraph(RunErrorText(h).c_str(), CLogHtml::kNoColour) > 0;
    WCHAR text[128];
    if (ok) {
        WcsPrintf(text, 128, u"%s:%u", Resource(IDS_RESULT_SUCCESS, u"Success").c_str(), h->nSucceeded);
        ok = log.WriteParagraph(text, CLogHtml::kNoColour) > 0;
    }
    if (ok) {
        WcsPrintf(text, 128, u"%s:%u", Resource(IDS_RESULT_FAILED, u"Failed").c_str(), h->nFailed);
        ok = log.WriteParagraph(text, CLogHtml::kNoColour) > 0;
    }
    if (ok && h->uCompletedSize != ~0ull) {
        WcsPrintf(text, 128, u"%s:%I64u", Resource(IDS_LOG_COMPLETED_SIZE, u"Completed Size").c_str(),
                  static_cast<unsigned long long>(h->uCompletedSize));
        ok = log.WriteParagraph(text, CLogHtml::kNoColour) > 0;
    }
    if (ok) ok = log.BeginTable() > 0;
    if (ok) {
        if (h->bBackup)
            ok = log.WriteResourceRow(IDS_LOG_COLUMN_ACTION, IDS_LOG_COLUMN_FILE, IDS_LOG_COLUMN_TIME, IDS_LOG_COLUMN_SIZE,
                                      IDS_LOG_COLUMN_RESULT, IDS_LOG_COLUMN_BACKUP, 0) > 0;
        else
            ok = log.WriteResourceRow(IDS_LOG_COLUMN_ACTION, IDS_LOG_COLUMN_FILE, IDS_LOG_COLUMN_TIME, IDS_LOG_COLUMN_SIZE,
                                      IDS_LOG_COLUMN_RESULT, 0) > 0;
    }
    if (ok) {
        std::u16string buffer(kPathBuffer, u'\0');
        ok = WriteHtmlRows(&log, h, tree, buffer.data(), mode) != 0;
    }
    if (ok) ok = log.EndTable() > 0 && log.WriteFooter() > 0;
    log.Close();
    return ok ? 1 : 0;
}

int ParseDateStamp(const WCHAR* text, SYSTEMTIME* first, SYSTEMTIME* second, const WCHAR** end)
{
    if (!text) return 0;
    auto digits = [](const WCHAR* p, int n) {
        for (int i = 0; i < n; ++i)
            if (p[i] < u'0' || p[i] > u'9') return false;
        return true;
    };
    auto number = [](const WCHAR* p, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - u'0');
        return v;
    };
    if (!digits(text, 8)) return 0;
    SYSTEMTIME a{};
    a.wYear = static_cast<WORD>(number(text, 4));
    a.wMonth = static_cast<WORD>(number(text + 4, 2));
    a.wDay = static_cast<WORD>(number(text + 6, 2));
    if (a.wYear < 2000 || a.wMonth > 12 || a.wDay > 31) return 0;
    const WCHAR* p = text + 8;
    int result = 1;
    SYSTEMTIME b{};
    if (*p == u'-' || *p == u',') {
        const int want = *p == u'-' ? 6 : 8;
        int n = 0;
        while (n < want && p[1 + n] >= u'0' && p[1 + n] <= u'9') ++n;
        if (n != want || (p[1 + n] >= u'0' && p[1 + n] <= u'9')) return 0;
        const WCHAR* q = p + 1;
        if (want == 6) {
            a.wHour = static_cast<WORD>(number(q, 2));
            a.wMinute = static_cast<WORD>(number(q + 2, 2));
            a.wSecond = static_cast<WORD>(number(q + 4, 2));
            if (a.wHour >= 24 || a.wMinute >= 60 || a.wSecond >= 60) return 0;
            result = 2;
        } else {
            b.wYear = static_cast<WORD>(number(q, 4));
            b.wMonth = static_cast<WORD>(number(q + 4, 2));
            b.wDay = static_cast<WORD>(number(q + 6, 2));
            b.wHour = 23, b.wMinute = 59, b.wSecond = 59;
            result = b.wYear >= 2000 && b.wMonth <= 12 && b.wDay < 32 ? 3 : 1;
        }
        p = q + want;
    }
    if (first) *first = a;
    if (second && result == 3) *second = b;
    if (end) *end = p;
    return result;
}

void DeleteOldExports(const WCHAR* base, uint32_t days, const FILETIME* now)
{
    if (!base || !*base || !now || days == 0) return;
    const std::u16string baseText = base;
    const size_t slash = baseText.find_last_of(u"\\/");
    const std::u16string folder = slash == std::u16string::npos ? u"." : baseText.substr(0, slash);
    if (slash == std::u16string::npos) return;   // exports always have a folder
    const std::u16string prefix = slash == std::u16string::npos ? baseText : baseText.substr(slash + 1);
    const std::u16string pattern = baseText + u"*.*";
    BYTE* list = nullptr;
    int32_t capacity = 0;
    if (ListLocalFolder(pattern.c_str(), list, capacity, FILE_ATTRIBUTE_REPARSE_POINT, 0) != 0) return;
    const uint64_t nowValue = static_cast<uint64_t>(now->dwHighDateTime) << 32 | now->dwLowDateTime;
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* entry = walk.Next()) {
        if (entry->folder) continue;
        const std::u16string name = entry->Name();
        if (name.size() <= prefix.size() || WcsNICmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
        const size_t dot = name.find_last_of(u'.');
        if (dot == std::u16string::npos) continue;
        const std::u16string ext = name.substr(dot);
        // ".htm" exports are left alone: only these two kinds age out.
        if (WcsICmp(ext.c_str(), u".csv") != 0 && WcsICmp(ext.c_str(), u".html") != 0) continue;
        SYSTEMTIME stamp{};
        const WCHAR* end = nullptr;
        if (ParseDateStamp(name.c_str() + prefix.size(), &stamp, nullptr, &end) != 2 || *end != u'.') continue;
        FILETIME ft{};
        if (!SystemTimeToFileTime(&stamp, &ft)) continue;
        const uint64_t when = static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
        if (nowValue > when && nowValue - when > static_cast<uint64_t>(days) * kDay)
            DeleteFileW((folder + baseText[slash == std::u16string::npos ? 0 : slash] + name).c_str());
    }
    std::free(list);
}

int ExportRunLog(const tagRUN_LOG_INFO* info, WCHAR* out, int size)
{
    if (out && size > 0) out[0] = 0;
    if (!info || !info->pTask || !out || size < 1) return 0;
    const tagSYNC_LOG& settings = info->pTask->Log;
    std::u16string base, extension;
    bool html = false;
    if (!SplitLogFile(settings.szLogFile, base, extension, html)) return 0;
    if (settings.iMaxPreservingDays) DeleteOldExports(base.c_str(), settings.iMaxPreservingDays, &info->ftEnd);
    tagTASK_LOG_HEADER header;
    FillTaskLogHeader(info, &header);
    WCHAR path[292];
    const SYSTEMTIME& t = header.stRunTime;
    const int n = WcsPrintf(path, 292, u"%s%04d%02d%02d-%02d%02d%02d.%s", base.c_str(), t.wYear, t.wMonth, t.wDay,
                            t.wHour, t.wMinute, t.wSecond, extension.c_str());
    if (n < 0 || n >= 291) return 0;
    CreateDirectoryTree(path, 1, 1);
    const int mode = settings.bOnlyExportFailedItems ? EXPORT_FAILED_ONLY : EXPORT_ACTED_ON;
    const int ok = html ? ExportRunLogHtml(path, &header, info->pTree, mode)
                        : ExportRunLogCsv(path, &header, info->pTree, mode);
    header.pTree = nullptr;   // the run's, not the header's
    if (!ok) return 0;
    lstrcpynW(out, path, size);
    return 1;
}
