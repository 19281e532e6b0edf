// Rename patterns: compiling, splitting, building new names, checking.
#include "filesys/RenamePatterns.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/Buffers.h"
#include "foundation/Digests.h"
#include "foundation/NameRules.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace {

struct Token {
    const char16_t* name;
    int id;
};
constexpr Token kTokens[] = {
    {u"NAME", 129},   {u"EXT", 130},     {u"DATE", 131},   {u"TIME", 132},     {u"PARENT", 133},  {u"YEAR", 134},
    {u"MONTH", 135},  {u"DAY", 136},     {u"HOUR", 137},   {u"MINUTE", 138},   {u"SECOND", 139},  {u"WEEKDAY", 140},
    {u"CDATE", 141},  {u"CTIME", 142},   {u"CWEEKDAY", 143}, {u"LOWER", 144},  {u"UPPER", 145},   {u"MD5", 146},
    {u"RC_FR", 147},  {u"RC_TO", 148},   {u"RS_FR", 149},  {u"RS_TO", 150},
};

constexpr uint32_t kStyleBracket = 0x0C;
constexpr uint32_t kStyleTokenText = 0x0D;

WCHAR CharOf(ATTR_CHAR v) { return static_cast<WCHAR>(v & 0xFFFF); }
uint32_t ColourOf(ATTR_CHAR v) { return (v >> 16) & 0xFF; }
uint32_t StyleOf(ATTR_CHAR v) { return v >> 24; }
bool IsReference(ATTR_CHAR v) { return ColourOf(v) == kReferenceColour && StyleOf(v) == 0; }
bool IsTokenStart(ATTR_CHAR v) { return CharOf(v) == u'<' && StyleOf(v) == kStyleBracket; }
bool IsWildcard(ATTR_CHAR v)
{
    const WCHAR c = CharOf(v);
    return (c == u'*' || c == u'?' || c == u'#') && StyleOf(v) == 0 && ColourOf(v) != kReferenceColour;
}
int WildcardType(WCHAR c) { return c == u'*' ? 1 : c == u'?' ? 2 : 3; }

bool IsFromToken(int id) { return id == kRenameTokenCharsFrom || id == kRenameTokenStringFrom; }
bool IsToToken(int id) { return id == kRenameTokenCharsTo || id == kRenameTokenStringTo; }

int AddPart(CVarArray<tagPATTERN_ITEM>& parts, int type, int number, int link, const std::u16string& text)
{
    tagPATTERN_ITEM item{};
    item.type = type;
    item.referenceNumber = number;
    item.link = link;
    item.varData.data = const_cast<char16_t*>(text.c_str());
    item.varData.dataSize = static_cast<uint32_t>((text.size() + 1) * sizeof(WCHAR));
    return parts.InsertAt(item, parts.GetCount(), 1);
}

void Append(std::u16string& out, const char* format, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(*p));
}

WCHAR AsciiCase(WCHAR c, bool upper)
{
    if (upper && c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 32);
    if (!upper && c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 32);
    return c;
}

bool HasSeparator(const std::u16string& s) { return s.find_first_of(u"\\/") != std::u16string::npos; }

// A new name may place the file in a sub-folder, never elsewhere: no empty,
// "." or ".." part, no leading separator.
bool StaysInItsFolder(const std::u16string& name)
{
    if (name.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of(u"\\/", start);
        std::u16string part = name.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        while (!part.empty() && (part.back() == u' ')) part.pop_back();
        if (part.empty() || part == u"." || part == u"..") return false;
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

} // namespace

int GetRenameTokenId(const WCHAR* name)
{
    if (!name) return -1;
    for (const Token& t : kTokens)
        if (WcsICmp(name, t.name) == 0) return t.id;
    return -1;
}

int CompileRenamePattern(const WCHAR* text, int length, ATTR_CHAR* output, int capacity, uint32_t colour)
{
    if (!text) return 0;
    const int n = length < 0 ? static_cast<int>(WcsLen(text)) + 1 : length;   // the NUL is walked too
    const bool measure = !output || capacity <= 0;
    int written = 0;
    auto emit = [&](ATTR_CHAR v) {
        if (!measure) {
            if (written >= capacity - 1 && v != 0) return false;
            if (written >= capacity) return false;
            output[written] = v;
        }
        ++written;
        return true;
    };
    // Terminated when there is room, however the walk ended.
    auto stop = [&]() {
        if (!measure && written < capacity && (written == 0 || output[written - 1] != 0)) output[written] = 0;
        return written;
    };
    for (int i = 0; i < n; ++i) {
        const WCHAR c = text[i];
        if (c != u'<') {
            if (!emit((c == 0 ? 0 : (colour << 16)) | c)) return stop();
            if (c == 0) return stop();
            continue;
        }
        int end = i + 1;
        while (end < n && text[end] && text[end] != u':' && text[end] != u'>') ++end;
        int close = end;
        while (close < n && text[close] && text[close] != u'>') ++close;
        if (close >= n || text[close] != u'>') {
            // Not closed: the '<' is a plain character.
            if (!emit((colour << 16) | c)) return stop();
            continue;
        }
        std::u16string name(text + i + 1, static_cast<size_t>(end - i - 1 > 63 ? 63 : end - i - 1));
        if (GetRenameTokenId(name.c_str()) >= 0) {
            for (int k = i; k <= close; ++k) {
                const WCHAR ch = text[k];
                const bool bracket = k == i || k == close || (k == end && ch == u':');
                if (!emit(((bracket ? kStyleBracket : kStyleTokenText) << 24) | ch)) return stop();
            }
        } else {
            for (int k = i + 1; k < end; ++k)
                if (!emit((kReferenceColour << 16) | text[k])) return stop();
        }
        i = close;
    }
    return stop();
}

CRenameHelper::CRenameHelper() = default;

CRenameHelper::~CRenameHelper() { Clear(); }

void CRenameHelper::Clear()
{
    std::free(m_namePattern);
    m_namePattern = m_extPattern = nullptr;
    m_source.RemoveAll();
    m_target.RemoveAll();
    m_state = 0;
    m_dotIndex = -1;
    m_needsParent = m_caseFlag = false;
}

int CRenameHelper::FindSourcePart(int type, int referenceNumber) const
{
    for (int i = 0; i < m_source.GetCount(); ++i) {
        const tagPATTERN_ITEM* p = m_source.GetAt(i);
        if (p->type == type && p->referenceNumber == referenceNumber) return i;
    }
    return -1;
}

int CRenameHelper::SplitNames(const ATTR_CHAR* source, const ATTR_CHAR* target, int ruleValue)
{
    Clear();
    m_ruleValue = ruleValue;
    if (!source || !target) return 0;
    bool valid = true;
    int fromToken = -1;

    auto split = [&](const ATTR_CHAR* pattern, bool isSource) {
        CVarArray<tagPATTERN_ITEM>& parts = isSource ? m_source : m_target;
        size_t length = 0;
        while (pattern[length]) ++length;
        // The last plain '.' separates name and extension.
        long lastDot = -1;
        for (size_t k = 0, inToken = 0; k < length; ++k) {
            if (IsTokenStart(pattern[k])) inToken = 1;
            else if (inToken && CharOf(pattern[k]) == u'>' && StyleOf(pattern[k]) == kStyleBracket) inToken = 0;
            else if (!inToken && CharOf(pattern[k]) == u'.' && StyleOf(pattern[k]) == 0 && !IsReference(pattern[k]))
                lastDot = static_cast<long>(k);
        }
        std::u16string literal;
        auto closeLiteral = [&]() {
            if (literal.empty()) return;
            if (AddPart(parts, 0, 0, -1, literal) < 0) valid = false;
            literal.clear();
        };
        for (size_t k = 0; k < length;) {
            const ATTR_CHAR v = pattern[k];
            if (IsWildcard(v)) {
                closeLiteral();
                const int type = WildcardType(CharOf(v));
                std::u16string digits;
                size_t j = k + 1;
                while (j < length && IsReference(pattern[j]) && digits.size() < 259) digits.push_back(CharOf(pattern[j++]));
                while (j < length && IsReference(pattern[j])) ++j;
                int number = 0;
                for (char16_t d : digits) {
                    if (d < u'0' || d > u'9' || number > 100000) {
                        valid = false;
                        break;
                    }
                    number = number * 10 + (d - u'0');
                }
                int link;
                if (isSource) {
                    link = parts.GetCount();
                } else {
                    link = FindSourcePart(type, number);
                    if (link < 0) valid = false;
                }
                if (AddPart(parts, type, number, link, u"") < 0) valid = false;
                k = j;
                continue;
            }
            if (IsTokenStart(v)) {
                closeLiteral();
                std::u16string name, text;
                size_t j = k + 1;
                while (j < length && !(StyleOf(pattern[j]) == kStyleBracket)) name.push_back(CharOf(pattern[j++]));
                if (j < length && CharOf(pattern[j]) == u':') {
                    ++j;
                    while (j < length && !(StyleOf(pattern[j]) == kStyleBracket && CharOf(pattern[j]) == u'>'))
                        text.push_back(CharOf(pattern[j++]));
                }
                if (j < length) ++j;   // the '>'
                const int id = GetRenameTokenId(name.c_str());
                const bool first = parts.GetCount() == 0;
                if (id < 0) valid = false;
                if (IsFromToken(id)) {
                    if (!isSource || !first || text.empty()) valid = false;
                    else fromToken = id;
                }
                if (IsToToken(id) && (isSource || !first)) valid = false;
                if (id == kRenameTokenParent) m_needsParent = true;
                if (id == kRenameTokenLower || id == kRenameTokenUpper) m_caseFlag = true;
                if (AddPart(parts, id, 0, -1, text) < 0) valid = false;
                k = j;
                continue;
            }
            if (static_cast<long>(k) == lastDot) {
                closeLiteral();
                if (AddPart(parts, 0, 0, -1, u".") < 0) valid = false;
                if (isSource) m_dotIndex = parts.GetCount();
                ++k;
                continue;
            }
            if (!IsReference(v)) literal.push_back(CharOf(v));
            ++k;
        }
        closeLiteral();
        return lastDot;
    };

    const long sourceDot = split(source, true);
    split(target, false);

    // The name pattern: the source's plain characters, upper case.
    std::u16string pattern;
    long cut = -1;
    for (size_t k = 0, inToken = 0; source[k] && pattern.size() < 259; ++k) {
        if (IsTokenStart(source[k])) inToken = 1;
        if (inToken) {
            if (CharOf(source[k]) == u'>' && StyleOf(source[k]) == kStyleBracket) inToken = 0;
            continue;
        }
        if (IsReference(source[k])) continue;
        if (static_cast<long>(k) == sourceDot) cut = static_cast<long>(pattern.size());
        pattern.push_back(WcsToUpperChar(CharOf(source[k])));
    }
    m_namePattern = static_cast<WCHAR*>(std::malloc((pattern.size() + 1) * sizeof(WCHAR)));
    if (!m_namePattern) return m_state = 0;
    std::memcpy(m_namePattern, pattern.c_str(), (pattern.size() + 1) * sizeof(WCHAR));
    if (cut >= 0) {
        m_namePattern[cut] = 0;
        m_extPattern = m_namePattern + cut + 1;
    }

    bool paired = true;
    if (fromToken >= 0) {
        const int wanted = fromToken == kRenameTokenCharsFrom ? kRenameTokenCharsTo : kRenameTokenStringTo;
        paired = m_target.GetCount() > 0 && m_target.GetAt(0)->type == wanted;
    } else if (m_target.GetCount() > 0 && IsToToken(m_target.GetAt(0)->type)) {
        paired = false;
    }
    m_state = (m_target.GetCount() > 0 && valid && paired) ? 2 : 0;
    return m_state;
}

int CRenameHelper::MakeNewName(const WCHAR* path, const FILETIME* fileTime, CBuf& output)
{
    output.Free();
    auto finish = [&](const std::u16string& text, int result) {
        std::u16string name = text;
        WCHAR* buffer = name.data();
        name.resize(static_cast<size_t>(TrimTrailingDotSpace(buffer) - buffer));
        if (result && !StaysInItsFolder(name)) {
            name.clear();
            result = 0;
        }
        if (!result) name.clear();
        output.Append(name.c_str(), static_cast<uint32_t>((name.size() + 1) * sizeof(WCHAR)));
        return result;
    };
    // No replacement to make: the name as it was, result 0.
    auto unchanged = [&]() {
        const WCHAR* n = path;
        for (const WCHAR* p = path; *p; ++p)
            if (*p == u'\\' || *p == u'/') n = p + 1;
        output.Append(n, static_cast<uint32_t>((WcsLen(n) + 1) * sizeof(WCHAR)));
        return 0;
    };
    if (m_state != 2 || !path) return finish(u"", 0);
    const WCHAR* nameStart = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/') nameStart = p + 1;
    const std::u16string name(nameStart);
    if (name.empty()) return finish(u"", 0);
    std::u16string parent;
    if (m_needsParent && nameStart > path) {
        const WCHAR* end = nameStart - 1;
        const WCHAR* start = end;
        while (start > path && start[-1] != u'\\' && start[-1] != u'/') --start;
        parent.assign(start, end);
    }
    const size_t dot = name.rfind(u'.');
    const bool hasExt = dot != std::u16string::npos;
    const std::u16string base = hasExt ? name.substr(0, dot) : name;
    const std::u16string ext = hasExt ? name.substr(dot + 1) : std::u16string();

    // Replacement mode.
    if (m_source.GetCount() == 1 && m_target.GetCount() == 1 && IsFromToken(m_source.GetAt(0)->type) &&
        IsToToken(m_target.GetAt(0)->type)) {
        const std::u16string from = m_source.GetAt(0)->Text();
        const std::u16string to = m_target.GetAt(0)->Text();
        if (from.empty()) return finish(u"", 0);
        if (m_source.GetAt(0)->type == kRenameTokenStringFrom) {
            if (name.find(from) == std::u16string::npos) return unchanged();
            std::u16string out;
            for (size_t at = 0;;) {
                const size_t next = name.find(from, at);
                if (next == std::u16string::npos) {
                    out += name.substr(at);
                    break;
                }
                out += name.substr(at, next - at) + to;
                at = next + from.size();
            }
            return finish(out, 1);
        }
        if (name.find_first_of(from) == std::u16string::npos) return unchanged();
        std::u16string out = name;
        for (size_t k = 0; k < from.size(); ++k) {
            std::u16string next;
            for (char16_t c : out) {
                if (c != from[k]) next.push_back(c);
                else if (k < to.size()) next.push_back(to[k]);
            }
            out = next;
        }
        return finish(out, 1);
    }

    // Wildcards against name and extension; captures numbered on into the
    // extension from its part.
    int number = 0;
    bool matched;
    if (m_extPattern) {
        matched = hasExt && MatchWildcard(m_namePattern, base.c_str(), &number, &m_source);
        number = m_dotIndex;
        matched = matched && MatchWildcard(m_extPattern, ext.c_str(), &number, &m_source);
    } else {
        matched = MatchWildcard(m_namePattern, name.c_str(), &number, &m_source);
    }
    if (!matched) return finish(u"", 0);

    SYSTEMTIME fileLocal{}, now{};
    bool fileLocalMade = false, nowMade = false;
    auto local = [&]() -> const SYSTEMTIME& {
        if (!fileLocalMade) {
            FILETIME lt{};
            if (fileTime && FileTimeToLocalFileTime(fileTime, &lt)) FileTimeToSystemTime(&lt, &fileLocal);
            fileLocalMade = true;
        }
        return fileLocal;
    };
    auto current = [&]() -> const SYSTEMTIME& {
        if (!nowMade) {
            GetLocalTime(&now);
            nowMade = true;
        }
        return now;
    };
    std::u16string out;
    bool steers = false;   // a substituted text that would add a path part
    auto put = [&](const std::u16string& text) {
        if (HasSeparator(text)) steers = true;
        out += text;
    };
    for (int i = 0; i < m_target.GetCount(); ++i) {
        const tagPATTERN_ITEM* part = m_target.GetAt(i);
        switch (part->type) {
        case 0: out += part->Text(); break;
        case 1:
        case 2:
        case 3: {
            const tagPATTERN_ITEM* src = m_source.GetAt(part->link);
            if (src && part->link < m_source.GetCount()) put(src->Text());
            break;
        }
        case kRenameTokenName: put(base); break;
        case kRenameTokenExt: put(ext); break;
        case kRenameTokenDate: {
            const SYSTEMTIME& t = local();
            Append(out, "%04u", t.wYear);
            Append(out, "%02u", t.wMonth);
            Append(out, "%02u", t.wDay);
            break;
        }
        case kRenameTokenTime: {
            const SYSTEMTIME& t = local();
            Append(out, "%02u", t.wHour);
            Append(out, "%02u", t.wMinute);
            Append(out, "%02u", t.wSecond);
            break;
        }
        case kRenameTokenParent: put(parent); break;
        case kRenameTokenYear: Append(out, "%04u", local().wYear); break;
        case kRenameTokenMonth: Append(out, "%02u", local().wMonth); break;
        case kRenameTokenDay: Append(out, "%02u", local().wDay); break;
        case kRenameTokenHour: Append(out, "%02u", local().wHour); break;
        case kRenameTokenMinute: Append(out, "%02u", local().wMinute); break;
        case kRenameTokenSecond: Append(out, "%02u", local().wSecond); break;
        case kRenameTokenWeekday: Append(out, "%u", local().wDayOfWeek); break;
        case kRenameTokenCDate: {
            const SYSTEMTIME& t = current();
            Append(out, "%04u", t.wYear);
            Append(out, "%02u", t.wMonth);
            Append(out, "%02u", t.wDay);
            break;
        }
        case kRenameTokenCTime: {
            const SYSTEMTIME& t = current();
            Append(out, "%02u", t.wHour);
            Append(out, "%02u", t.wMinute);
            Append(out, "%02u", t.wSecond);
            break;
        }
        case kRenameTokenCWeekday: Append(out, "%u", current().wDayOfWeek); break;
        case kRenameTokenLower:
        case kRenameTokenUpper: {
            std::u16string whole = hasExt ? base + u"." + ext : base;
            for (char16_t& c : whole) c = AsciiCase(c, part->type == kRenameTokenUpper);
            put(whole);
            break;
        }
        case kRenameTokenMd5: {
            WCHAR hex[33];
            Md5HexW(hex, Utf8FromWide(base).c_str());
            out += u"_md5_";
            out += hex;
            out += u"_md5";
            break;
        }
        default: break;
        }
    }
    if (steers) return finish(u"", 0);
    return finish(out, 1);
}

int CheckRenamePatternText(const ATTR_CHAR* source, ATTR_CHAR* target)
{
    if (!source || !target) return 0;
    int counts[4] = {0, 0, 0, 0};
    for (const ATTR_CHAR* p = source; *p; ++p)
        if (IsWildcard(*p)) ++counts[WildcardType(CharOf(*p))];
    auto setStyle = [](ATTR_CHAR& v, uint32_t style) { v = (v & 0x00FFFFFFu) | (style << 24); };
    size_t length = 0;
    while (target[length]) ++length;
    // Reference characters are told apart by their colour before styling.
    std::basic_string<bool> reference(length, false);
    for (size_t k = 0; k < length; ++k) {
        reference[k] = IsReference(target[k]);
        setStyle(target[k], reference[k] ? 8 : 0);
    }
    int firstError = -1;
    auto error = [&](size_t at) {
        if (firstError < 0) firstError = static_cast<int>(at);
    };
    for (size_t k = 0; k < length;) {
        const WCHAR c = CharOf(target[k]);
        if ((c == u'*' || c == u'?' || c == u'#') && !reference[k]) {
            size_t j = k + 1;
            int number = 0;
            while (j < length && reference[j]) {
                const WCHAR d = CharOf(target[j]);
                if (j - k > 30) error(j);
                if (d >= u'0' && d <= u'9' && number < 100000) number = number * 10 + (d - u'0');
                ++j;
            }
            if (j == k + 1) {
                setStyle(target[k], 1);
                error(k);
            } else if (number > counts[WildcardType(c)]) {
                for (size_t r = k + 1; r < j; ++r) setStyle(target[r], 1);
                error(k + 1);
            }
            k = j;
            continue;
        }
        if (c == u'<' && !reference[k]) {
            size_t j = k + 1;
            std::u16string name;
            while (j < length && CharOf(target[j]) != u':' && CharOf(target[j]) != u'<' && CharOf(target[j]) != u'>') {
                if (name.size() < 63) name.push_back(CharOf(target[j]));
                ++j;
            }
            const bool tooLong = name.size() > 62;
            while (j < length && CharOf(target[j]) != u'>' && CharOf(target[j]) != u'<') ++j;
            const bool closed = j < length && CharOf(target[j]) == u'>';
            const bool known = !tooLong && closed && GetRenameTokenId(name.c_str()) >= 0;
            const size_t end = closed ? j : j - 1;
            for (size_t r = k; r <= end && r < length; ++r) {
                const WCHAR ch = CharOf(target[r]);
                const bool bracket = ch == u'<' || ch == u':' || ch == u'>';
                setStyle(target[r], known && !bracket ? 13 : 5);
            }
            if (!closed || tooLong) error(k);
            k = closed ? j + 1 : j;
            continue;
        }
        ++k;
    }
    return firstError;
}
