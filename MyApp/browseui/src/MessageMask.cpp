#include "browseui/MessageMask.h"

#include "platform/wstr.h"

namespace {

bool LineStartsWith(const std::u16string& line, const char16_t* prefix)
{
    const size_t n = WcsLen(prefix);
    return line.size() >= n && WcsNICmp(line.c_str(), prefix, n) == 0;
}

}   // namespace

std::u16string MaskProtocolSecrets(int level, const WCHAR* text)
{
    (void)level;   // the back-ends' levels are not trusted to mark secrets
    if (!text) return {};
    const std::u16string line = text;
    size_t start = 0;
    while (start < line.size() && (line[start] == u' ' || line[start] == u'\t')) ++start;
    const std::u16string rest = line.substr(start);
    if (LineStartsWith(rest, u"PASS ")) return line.substr(0, start) + u"PASS *****";
    if (LineStartsWith(rest, u"AUTH PLAIN ")) return line.substr(0, start + 11) + u"*****";
    // Any other mechanism's initial response (XOAUTH2 tokens, LOGIN's
    // encoded name) is masked too; "AUTH TLS" carries none.
    if (LineStartsWith(rest, u"AUTH ")) {
        const size_t mechanism = rest.find(u' ', 5);
        if (mechanism != std::u16string::npos && mechanism + 1 < rest.size())
            return line.substr(0, start + mechanism + 1) + u"*****";
    }
    for (size_t i = 0; i + 14 <= line.size(); ++i)
        if (WcsNICmp(line.c_str() + i, u"Authorization:", 14) == 0) return line.substr(0, i + 14) + u" *****";
    return line;
}
