// The command and reply engine of the control connection.
#include <cstring>

#include "foundation/MsgLog.h"
#include "ftp/FtpClient.h"
#include "net/BlockingSocketOpenSSL.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/files.h"
#include "platform/winsock.h"
#include "platform/wstr.h"

namespace nsFTP {

namespace {

bool StartsWithNoCase(const std::u16string& s, const char16_t* prefix)
{
    const size_t n = WcsLen(prefix);
    return s.size() >= n && WcsNICmp(s.c_str(), prefix, n) == 0;
}

bool Contains(const std::u16string& s, const char16_t* part) { return s.find(part) != std::u16string::npos; }

// Commands that carry a secret are logged without it.
std::u16string LoggedForm(const std::u16string& command)
{
    if (StartsWithNoCase(command, u"PASS ")) return u"PASS ******";
    if (StartsWithNoCase(command, u"ACCT ")) return u"ACCT ******";
    return command;
}

}   // namespace

bool HasLineBreak(const WCHAR* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] == u'\r' || text[i] == u'\n' || text[i] == 0) return true;
    return false;
}

bool CFtpClient::EncodeServerText(const std::u16string& text, std::string& bytes)
{
    const UINT cp = m_codePage == 0 ? CP_ACP : m_codePage;
    bytes.clear();
    if (text.empty()) return true;
    const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    bytes.resize(n);
    WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    return true;
}

std::u16string CFtpClient::DecodeServerText(const char* bytes, size_t length)
{
    const UINT cp = m_codePage == 0 ? CP_ACP : m_codePage;
    std::u16string text;
    if (length == 0) return text;
    text.resize(length + 4);
    const int n = MultiByteToWideChar(cp, 0, bytes, static_cast<int>(length), text.data(), static_cast<int>(text.size()));
    text.resize(n > 0 ? n : 0);
    return text;
}

DWORD CFtpClient::SendCommand(const WCHAR* command, int log)
{
    if (!command || !*command || m_closing.load()) return E_INVALIDARG;
    return SendLine(command, log);
}

DWORD CFtpClient::SendLine(const WCHAR* command, int log)
{
    if (!m_control || !m_control->IsConnected()) return ERROR_NOT_CONNECTED;
    const std::u16string text = command;
    // A line break inside would end this command early and start another.
    if (HasLineBreak(text)) return ReportFtpError(u"A path or name holds a CR, LF or NUL character.");
    if (log) NotifyLog(2, LoggedForm(text).c_str());
    std::string bytes;
    if (!EncodeServerText(text + u"\r\n", bytes)) return E_OUTOFMEMORY;
    bool exception = false;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        DWORD code = 0;
        const int sent = m_control->SendAll(bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(m_commandTimeout), &code);
        if (sent == static_cast<int>(bytes.size())) return 0;
        exception = sent < 0;
        if (attempt < 3 && !IsConnected()) return E_FAIL;
    }
    (void)exception;
    return ReportFtpError(u"Failed to send command.");
}

DWORD CFtpClient::ReadReply(tagFTP_REPLY& reply, int stopAfterFirst, int maxTimeouts, int highLevel, int keepText,
                            int logLines)
{
    if (!m_control || !m_control->IsConnected() || m_replyBuffer.capacity() == 0)
        return ReportFtpError(u"Not connected or buffer is zero.");
    std::string candidate;
    bool haveCandidate = false;
    int timeouts = 0;
    DWORD stopCode = 0;
    std::string& buffer = m_replyText;
    buffer.clear();
    tagFTP_REPLY_BATCH batch;
    char piece[1024];
    for (;;) {
        if (timeouts >= maxTimeouts) break;
        DWORD code = 0;
        const int n = m_control->Receive(piece, sizeof piece, static_cast<int>(m_commandTimeout), &code);
        if (n == 0) {
            const int socketCode = m_control->GetLastSocketError();
            stopCode = socketCode ? socketCode : WSAENETRESET;
            if (socketCode == WSAESHUTDOWN) stopCode = WSAENETRESET;
            break;
        }
        if (n < 0) {
            // A connection that is gone does not come back by waiting.
            if (!m_control->IsConnected()) {
                stopCode = code && code != WSAEWOULDBLOCK ? code : WSAENETRESET;
                break;
            }
            ++timeouts;
            continue;
        }
        buffer.append(piece, n);
        if (buffer.size() + 1 >= m_replyBuffer.capacity()) m_replyBuffer.reserve(((buffer.size() + 512) / 512) * 512);
        timeouts = 0;
        if (buffer.size() <= 2 || buffer.compare(buffer.size() - 2, 2, "\r\n") != 0) continue;
        if (keepText) reply.text += DecodeServerText(buffer.data(), buffer.size());
        SplitReplyBatch(buffer.data(), buffer.size(), batch);
        for (const std::string& line : batch.lines)
            if (logLines) NotifyLog(highLevel ? 6 : 3, DecodeServerText(line.data(), line.size()).c_str());
        if (!batch.codeLine.empty()) {
            candidate = batch.codeLine;
            haveCandidate = true;
        }
        buffer.clear();
        if (batch.state == REPLY_STATE_NONE) continue;
        if (stopAfterFirst || batch.state == REPLY_STATE_FINAL) break;
        if (batch.state == REPLY_STATE_PRELIMINARY) {
            if (SocketReadable(static_cast<int>(m_secondaryTimeout / 5))) continue;
            break;
        }
    }
    if (haveCandidate) {
        const std::u16string line = DecodeServerText(candidate.data(), candidate.size());
        if (ParseReplyLine(reply, line.c_str())) return 0;
        return SetReplyError(line.c_str());
    }
    const DWORD result = timeouts >= maxTimeouts ? static_cast<DWORD>(WSAETIMEDOUT) : stopCode;
    SetLastErrorCode(result);
    return result;
}

DWORD CFtpClient::ExecuteCommand(const WCHAR* command, tagFTP_REPLY& reply)
{
    ClearReply(reply);
    const DWORD r = SendCommand(command, 1);
    if (r) return r;
    return ReadReply(reply, 0, 2, 0, 1, 1);
}

DWORD CFtpClient::SimpleCommand(const WCHAR* verb, const WCHAR* argument)
{
    std::u16string command = verb;
    if (argument && *argument) command += u" " + std::u16string(argument);
    tagFTP_REPLY reply;
    DWORD r = ExecuteCommand(command.c_str(), reply);
    const std::u16string v = verb;
    // A data command's address is answered 200: a transfer's late end (226,
    // 250) arriving first is a stray of the last transfer, the answer follows.
    if (WcsICmp(v.c_str(), u"PORT") == 0 || WcsICmp(v.c_str(), u"EPRT") == 0)
        for (int stray = 0; !r && stray < 3 && (ReplyCode(reply) == 226 || ReplyCode(reply) == 250); ++stray)
            r = ReadReply(reply, 0, 2, 0, 1, 1);
    if (r) return r;
    if (reply.code[0] == u'2') return SetReplyError(nullptr);
    const int code = ReplyCode(reply);
    const bool refusal = reply.code[0] == u'4' || reply.code[0] == u'5';
    if (WcsICmp(v.c_str(), u"MKD") == 0) {
        // Only a reply that says the folder is there counts as made.
        const bool exists = (m_serverKind == 2 && Contains(reply.text, u"already exist")) ||
                            (m_serverKind == 4 && Contains(reply.text, u"directory exists")) ||
                            Contains(reply.text, u"File exists") || Contains(reply.text, u"already exists");
        if (refusal) m_bRefused = 1;
        if (exists) return SetReplyError(nullptr);
        return SetReplyError(reply.text.c_str());
    }
    if (WcsICmp(v.c_str(), u"CWD") == 0) {
        DWORD mapped = 0;
        if (code == 550 || Contains(reply.text, u"No such")) mapped = ERROR_PATH_NOT_FOUND;
        else if (code == 530) mapped = ERROR_ACCESS_DENIED;
        if (mapped) {
            SetLastErrorCode(mapped);
            m_bRefused = 1;
            return mapped;
        }
    } else if (WcsICmp(v.c_str(), u"DELE") == 0 || WcsICmp(v.c_str(), u"RMD") == 0) {
        if (code == 550 || Contains(reply.text, u"No such") || Contains(reply.text, u"not found")) {
            SetLastErrorCode(ERROR_FILE_NOT_FOUND);
            m_bRefused = 1;
            return ERROR_FILE_NOT_FOUND;
        }
    } else if (WcsICmp(v.c_str(), u"PORT") == 0 && Contains(reply.text, u"Illegal PORT command")) {
        m_bPassiveState = 1;
        m_bModeConfirmed = 1;
        return 0;
    }
    if (refusal && (WcsICmp(v.c_str(), u"PORT") == 0 || WcsICmp(v.c_str(), u"EPRT") == 0)) NoteClearDataRefusal(reply);
    if (refusal) m_bRefused = 1;
    return SetReplyError(reply.text.c_str());
}

DWORD CFtpClient::ReadTransferReply(int kind, tagFTP_REPLY& reply, int flag, int* outKind)
{
    (void)flag;
    if (outKind) *outKind = kind;
    DWORD r = ReadReply(reply, 1, 2, 0, 0, 1);
    if (r) {
        NoteClearDataRefusal(reply);
        return r;
    }
    if (reply.code[0] == u'1') return 1;
    if (reply.code[0] == u'2') return 0;
    m_bRefused = 1;
    r = SetReplyError(reply.line.c_str());
    if (reply.code[0] != u'4' && reply.code[0] != u'5') return r;
    NoteClearDataRefusal(reply);
    const std::u16string& line = reply.line;
    if (ReplyCode(reply) == 425 && Contains(line, u"TLS session") && Contains(line, u"not resumed")) m_bSessionReuse = 1;
    if (kind == FTP_KIND_LIST || kind == FTP_KIND_NLST || kind == FTP_KIND_MLSD || kind == FTP_KIND_STOR ||
        kind == FTP_KIND_STOU) {
        if (Contains(line, u"not found")) {
            SetLastErrorCode(ERROR_PATH_NOT_FOUND);
            return ERROR_PATH_NOT_FOUND;
        }
        if (Contains(line, u"not permitted") || Contains(line, u" denied")) {
            ReportFtpError(u"Please check if your account has the permission to access this folder.");
            SetLastErrorCode(ERROR_ACCESS_DENIED);
            return ERROR_ACCESS_DENIED;
        }
        if (kind == FTP_KIND_MLSD && (Contains(line, u"not understood") || Contains(line, u"not implemented"))) {
            if (outKind) *outKind = FTP_KIND_LIST;
            ClearReply(reply);
            m_detection.bMLSD = 0;
            SetLastErrorCode(static_cast<DWORD>(E_NOTIMPL));
            return static_cast<DWORD>(E_NOTIMPL);
        }
        return r;
    }
    if (kind == FTP_KIND_RETR) {
        if (Contains(line, u"No such") || Contains(line, u"doesn't exist") || Contains(line, u"not exist")) {
            SetLastErrorCode(ERROR_FILE_NOT_FOUND);
            return ERROR_FILE_NOT_FOUND;
        }
    }
    return r;
}

DWORD CFtpClient::SetReplyError(const WCHAR* text)
{
    if (!text || !*text) {
        SetLastErrorCode(0);
        return 0;
    }
    std::u16string message = u"FTP Error:";
    message += std::u16string(text).substr(0, 502);
    // A reply's own line end is not part of the text.
    while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n')) message.pop_back();
    return SetLastErrorText(message.c_str());
}

DWORD CFtpClient::ReportFtpError(const WCHAR* text, int appLog)
{
    m_lastErrorText = text ? text : u"";
    NotifyLog(4, m_lastErrorText.c_str());
    if (appLog) AppLogWrite((u"FTP Error: " + m_lastErrorText).c_str());
    return SetReplyError(text);
}

DWORD CFtpClient::ReportSystemError(DWORD code, int appLog)
{
    if (code == 0) code = GetLastError();
    WCHAR message[512] = {};
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, message, 512, nullptr))
        return code;
    std::u16string text = message;
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.pop_back();
    m_lastErrorText = text;
    if (appLog) AppLogWrite(text.c_str());
    if (!m_closing.load()) NotifyLog(4, text.c_str());
    const DWORD r = SetReplyError(text.c_str());
    return code == 0 || code == 2 ? code : r;
}

void CFtpClient::LogFirewallHelp(int sending, UINT port)
{
    if (m_firewallHelpCount > 10) return;
    ++m_firewallHelpCount;
    WCHAR module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::u16string program = module;
    const size_t slash = program.find_last_of(u"/\\");
    program = (slash == std::u16string::npos ? std::u16string() : program.substr(0, slash + 1)) + u"TarvenixApp.exe";
    NotifyLog(5, WcsFormat(u"FTP HELP: Try to add '%s' to the allowed program list of Windows Firewall or other antivirus software.",
                           program.c_str()).c_str());
    const std::u16string line = WcsFormat(
              sending ? u"FTP HELP: Try to add port %u to the allowed sending port list of Windows Firewall or other antivirus software."
                      : u"FTP HELP: Try to add port %u to the allowed receiving port list of Windows Firewall or other antivirus software.",
              port);
    NotifyLog(5, line.c_str());
    AppLogWrite(line.c_str());
}

int CFtpClient::SetTransferType(int type, int format)
{
    std::u16string command;
    if (type != 0) {
        command = u"TYPE I";
    } else {
        command = u"TYPE A";
        if (format == 0) command += u" N";
        else if (format == 1) command += u" T";
        else if (format == 2) command += u" C";
    }
    m_typeSent = type;
    m_formatSent = format;
    return SimpleCommand(command.c_str(), nullptr) == 0 ? 1 : 0;
}

int CFtpClient::NegotiateAuth()
{
    tagFTP_REPLY reply;
    if (ExecuteCommand(u"AUTH TLS", reply)) return 0;
    if (reply.code[0] == u'2') return 2;
    if (ReplyCode(reply) == 530) return -1;
    if (ExecuteCommand(u"AUTH SSL", reply)) return 0;
    return reply.code[0] == u'2' ? 1 : 0;
}

int CFtpClient::SendPbsz(int size)
{
    tagFTP_REPLY reply;
    if (ExecuteCommand(WcsFormat(u"PBSZ %d", size).c_str(), reply)) return 0;
    if (reply.code[0] == u'2' && reply.line.size() > 4 && WcsNICmp(reply.line.c_str() + 4, u"PBSZ=", 5) == 0) {
        int n = 0;
        for (size_t i = 9; i < reply.line.size() && reply.line[i] >= u'0' && reply.line[i] <= u'9'; ++i)
            n = n * 10 + (reply.line[i] - u'0');
        return n;
    }
    return size;
}

int CFtpClient::SendProt(WCHAR level)
{
    tagFTP_REPLY reply;
    const WCHAR command[] = {u'P', u'R', u'O', u'T', u' ', level, 0};
    if (ExecuteCommand(command, reply)) return 0;
    m_lastProtReply = reply.line;
    return ReplyCode(reply);
}

void CFtpClient::NoteClearDataRefusal(const tagFTP_REPLY& reply)
{
    if (!m_conn.iUseSSL || m_protectionLevel == 1) return;
    const std::u16string& line = reply.line;
    const int code = ReplyCode(reply);
    if (Contains(line, u"Data connections must be encrypted") ||
        ((code == 550 || code == 522 || code == 534) && (Contains(line, u"TLS") || Contains(line, u"SSL")) &&
         Contains(line, u"equire")))   // required, Requires
        m_bClearDataRefused = 1;
}

DWORD CFtpClient::EnsureProtection(int wanted)
{
    if (wanted == 0) wanted = m_protectionLevel == 0 ? 2 : 0;
    if (wanted == m_protectionLevel) return 0;
    SendPbsz(0);
    m_lastProtReply.clear();
    if (wanted == 1) {
        const int code = SendProt(u'P');
        if (code >= 200 && code < 300) {
            m_protectionLevel = 1;
            return 0;
        }
        // The user asked for a protected data channel: no file goes in
        // clear because the server declined.
        if (m_lastProtReply.empty()) return E_FAIL;
        m_bRefused = 1;
        return SetReplyError(m_lastProtReply.c_str());
    }
    const int code = SendProt(u'C');
    if (code >= 200 && code < 300) {
        m_protectionLevel = 2;
    } else if (code == 534) {
        m_protectionLevel = 1;
        m_conn.bProtectDataChannel = 1;
        SendProt(u'P');
    }
    return 0;
}

}   // namespace nsFTP
