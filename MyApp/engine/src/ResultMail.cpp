// The result mail of a run (engine/ResultMail.h).
#include "engine/ResultMail.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "ResourceIds.h"
#include "engine/RunExports.h"
#include "engine/TaskLog.h"
#include "foundation/DateMacros.h"
#include "foundation/MiscHelpers.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "tasks/MailServer.h"
#include "tasks/SyncItem.h"

namespace {

std::string Narrow(UINT codePage, const std::u16string& text, size_t limit)
{
    const int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    if (out.size() > limit) {
        out.resize(limit);
        // Never half a character.
        while (!out.empty() && codePage == CP_UTF8 && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty() && codePage == CP_UTF8 && (static_cast<unsigned char>(out.back()) & 0xC0) == 0xC0)
            out.pop_back();
    }
    return out;
}

std::u16string WithExtension(const std::u16string& path, const WCHAR* extension)
{
    const size_t slash = path.find_last_of(u"\\/");
    const size_t dot = path.find_last_of(u'.');
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) return path.substr(0, dot) + extension;
    return path + extension;
}

void CopyNarrow(char* out, size_t size, const char* text)
{
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = 0;
}

} // namespace

void MailAccountFromSettings(const tagMAIL_SERVER& s, EMAIL_ACCOUNT* a)
{
    std::memset(a, 0, sizeof *a);
    CopyNarrow(a->szSender, sizeof a->szSender, s.szMailFrom);
    a->bSmtpTls = s.bSmtpSSL ? 1 : 0;
    CopyNarrow(a->szSmtpServer, sizeof a->szSmtpServer, s.szSmtpServer);
    a->dwSmtpAddress = s.dwSmtpAddress ? s.dwSmtpAddress : 0xFFFFFFFFu;
    a->iSmtpPort = static_cast<DWORD>(s.iSmtpPort);
    a->dwTimeoutMinutes = s.iTimeOut > 0 ? static_cast<DWORD>((s.iTimeOut + 59) / 60) : 1;
    if (strcasecmp(s.szPop3Server, "SMTP") == 0) {
        a->dwAuthentication = MAIL_AUTH_SMTP;
        CopyNarrow(a->szSmtpUser, sizeof a->szSmtpUser, s.szPop3User);
        CopyNarrow(a->szSmtpPassword, sizeof a->szSmtpPassword, s.szPop3Password);
    } else if (s.szPop3Server[0]) {
        a->dwAuthentication = MAIL_AUTH_POP_BEFORE_SMTP;
        CopyNarrow(a->szPop3Server, sizeof a->szPop3Server, s.szPop3Server);
        a->dwPop3Address = s.dwPop3Address;
        a->iPop3Port = static_cast<DWORD>(s.iPop3Port);
        CopyNarrow(a->szPop3User, sizeof a->szPop3User, s.szPop3User);
        CopyNarrow(a->szPop3Password, sizeof a->szPop3Password, s.szPop3Password);
    }
}

int ShouldMailRunResult(const tagSYNC_ITEM* task, uint32_t succeeded, uint32_t failed, uint32_t errorCode)
{
    if (!task || !task->Log.bSendMail) return 0;
    const uint32_t condition = task->Log.iMailLogCondition;
    return condition == 2 || (condition == 1 && succeeded + failed > 0) || failed > 0 || errorCode != 0 ? 1 : 0;
}

int MailTaskLog(const tagRUN_LOG_INFO* info, const WCHAR* exportPath, int doNotAttach, IMailNotify* notify)
{
    if (!info || !info->pTask) return 0;
    tagSYNC_ITEM* task = info->pTask;
    tagTASK_LOG_HEADER header;
    FillTaskLogHeader(info, &header);
    const SYSTEMTIME& t = header.stRunTime;
    WCHAR stamp[32];
    WcsPrintf(stamp, 32, u"%04d%02d%02d-%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);

    // The attachment: the run's export zipped, or a temporary HTML export
    // zipped. Temporary names carry the task and the process, so that two
    // tasks ending in the same second never share (or delete) one file.
    std::u16string attachment, temporaryHtml, madeZip;
    if (!doNotAttach) {
        std::u16string source;
        if (exportPath && *exportPath) {
            source = exportPath;
        } else {
            WCHAR folder[MAX_PATH * 2] = {};
            if (GetTempPathW(MAX_PATH * 2, folder)) {
                WCHAR name[29];
                TaskGuidToStorageName(task->guid, name);
                WCHAR file[96];
                WcsPrintf(file, 96, u"%s-%s-%u.htm", stamp, name, static_cast<unsigned>(GetCurrentProcessId()));
                std::u16string path = folder;
                if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += u'/';
                path += file;
                const int mode = task->Log.bOnlyExportFailedItems ? EXPORT_FAILED_ONLY : EXPORT_ACTED_ON;
                if (ExportRunLogHtml(path.c_str(), &header, info->pTree, mode)) source = temporaryHtml = path;
                else DeleteFileW(path.c_str());
            }
        }
        if (!source.empty()) {
            const std::u16string zip = WithExtension(source, u".zip");
            if (ZipSingleFile(zip.c_str(), source.c_str())) attachment = madeZip = zip;
            else DeleteFileW(zip.c_str());
        }
    }
    header.pTree = nullptr;   // the run's tree, borrowed

    tagMAIL_SERVER server;
    LoadMailServerSettings(&server);
    EMAIL_ACCOUNT account;
    MailAccountFromSettings(server, &account);
    explicit_bzero(&server, sizeof server);
    EMail_SetAccount(&account);
    explicit_bzero(&account, sizeof account);

    const std::string recipients = Narrow(CP_ACP, task->Log.szAddress, 511);

    WCHAR subject[512] = {};
    int length = 512;
    if (ExpandDateMacros(task->Log.szSubject, subject, &length, &t) != 1 || length >= 512) {
        WCHAR counts[128] = {}, format[128] = {};
        if (AfxLoadString(IDS_MAIL_SUCCESS_FAILED, format, 128) <= 0) lstrcpynW(format, u"Success:%d Failed:%d", 128);
        WcsPrintf(counts, 128, format, static_cast<int>(info->nSucceeded), static_cast<int>(info->nFailed));
        WcsPrintf(subject, 512, u"%s - %s - %s", task->Log.szSubject, stamp, counts);
    }

    WCHAR line[520];
    FormatTaskLogHeaderLine(&header, line, 520, 0);
    WCHAR side1[1100] = {}, side2[1100] = {};
    GetLogSideDisplayPath(&header, 0, side1, 1100, SIDE_ADDRESS_FOLDER);
    GetLogSideDisplayPath(&header, 1, side2, 1100, SIDE_ADDRESS_FOLDER);
    static const WCHAR* const kArrows[3] = {u" ==> ", u" <== ", u" <==> "};
    const std::u16string body = std::u16string(line) + u"\r\n" + side1 + u"\r\n" +
                                kArrows[header.dwDirection < 3 ? header.dwDirection : 0] + side2 + u"\r\n";
    const std::string subjectUtf8 = Narrow(CP_UTF8, subject, 4 * 512);
    const std::string bodyUtf8 = Narrow(CP_UTF8, body, 1 << 20);

    SMTP_SEND send;
    std::memset(&send, 0, sizeof send);
    send.pszCharset = "utf-8";
    send.pszRecipients = recipients.c_str();
    send.pszSubject = subjectUtf8.c_str();
    send.pszBody = bodyUtf8.c_str();
    send.pszAttachment = attachment.empty() ? nullptr : attachment.c_str();
    send.pNotify = notify;
    const int sent = Email_SendEx(&send);

    if (!temporaryHtml.empty()) DeleteFileW(temporaryHtml.c_str());
    if (!madeZip.empty()) DeleteFileW(madeZip.c_str());
    return sent;
}
