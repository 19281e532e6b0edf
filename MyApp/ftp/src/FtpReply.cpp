#include "ftp/FtpReply.h"

namespace nsFTP {

bool ParseReplyLine(tagFTP_REPLY& reply, const WCHAR* line)
{
    reply.line = line ? line : u"";
    if (reply.text.empty()) reply.text = reply.line;
    reply.code[0] = 0;
    if (reply.line.size() < 4) return false;
    const WCHAR a = reply.line[0], b = reply.line[1];
    if (a < u'1' || a > u'5' || b < u'0' || b > u'5') return false;
    reply.code[0] = a;
    reply.code[1] = b;
    reply.code[2] = reply.line[2];
    reply.code[3] = 0;
    return true;
}

void ClearReply(tagFTP_REPLY& reply)
{
    reply.line.clear();
    reply.code[0] = 0;
    reply.text.clear();
}

int ReplyClass(const tagFTP_REPLY& reply)
{
    if (reply.code[0] == u'2') return 0;
    if (reply.code[0] == u'4' || reply.code[0] == u'5') return 1;
    return -1;
}

int ReplyCode(const tagFTP_REPLY& reply)
{
    if (!reply.code[0]) return 0;
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        const WCHAR c = reply.code[i];
        if (c < u'0' || c > u'9') return 0;
        n = n * 10 + (c - u'0');
    }
    return n;
}

void SplitReplyBatch(const char* data, size_t length, tagFTP_REPLY_BATCH& batch)
{
    batch.lines.clear();
    batch.codeLine.clear();
    batch.state = REPLY_STATE_NONE;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && !(data[end] == '\r' && end + 1 < length && data[end + 1] == '\n')) ++end;
        const size_t n = end - start;
        if (n > 0) {
            const char* p = data + start;
            const bool codeLine = n >= 4 && p[0] >= '1' && p[0] <= '5' && p[1] >= '0' && p[1] <= '5' &&
                                  p[2] >= '0' && p[2] <= '9' && (p[3] == ' ' || p[3] == '-');
            if (codeLine) {
                if (p[3] == '-') batch.state = REPLY_STATE_MORE;
                else if (p[0] == '1') batch.state = REPLY_STATE_PRELIMINARY;
                else batch.state = REPLY_STATE_FINAL;
                batch.codeLine.assign(p, n);
            } else {
                batch.state = p[0] == ' ' ? REPLY_STATE_CONTINUED : REPLY_STATE_OTHER;
            }
            batch.lines.emplace_back(p, n);
        }
        start = end + 2;
    }
}

}   // namespace nsFTP
