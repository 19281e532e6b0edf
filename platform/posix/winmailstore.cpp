#include "WinMailStore.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "platform/codepage.h"

namespace tvxwinmail {

namespace {

bool ReadNumber(const std::string& s, size_t& pos, uint32_t& out)
{
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
    uint64_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + static_cast<uint64_t>(s[pos++] - '0');
        if (v > 0xFFFFFFFEull) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

bool Space(const std::string& s, size_t& pos)
{
    if (pos >= s.size() || s[pos] != ' ') return false;
    ++pos;
    return true;
}

bool ValidUtf8(const std::string& s) { return Utf8FromWide(WideFromUtf8(s)) == s; }

bool IEquals(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool DecodeBase64(const std::string& in, std::string& out)
{
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t bits = 0;
    int count = 0;
    for (char c : in) {
        if (c == '=') break;
        const size_t v = kAlphabet.find(c);
        if (v == std::string::npos) return false;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return true;
}

bool DecodeQ(const std::string& in, std::string& out)
{
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '_') {
            out.push_back(' ');
        } else if (in[i] == '=') {
            if (i + 2 >= in.size()) return false;
            const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return true;
}

// One encoded word at pos ("=?charset?B?text?="): its decoded text and
// the position after it.
bool DecodeWord(const std::string& s, size_t pos, std::string& text, size_t& end)
{
    if (s.compare(pos, 2, "=?") != 0) return false;
    const size_t q1 = s.find('?', pos + 2);
    if (q1 == std::string::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
    const size_t close = s.find("?=", q1 + 3);
    if (close == std::string::npos) return false;
    std::string charset = s.substr(pos + 2, q1 - pos - 2);
    if (const size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);   // RFC 2231 language
    const char coding = static_cast<char>(std::toupper(static_cast<unsigned char>(s[q1 + 1])));
    const std::string payload = s.substr(q1 + 3, close - q1 - 3);
    if (payload.find(' ') != std::string::npos) return false;
    std::string bytes;
    if (coding == 'B') {
        if (!DecodeBase64(payload, bytes)) return false;
    } else if (coding == 'Q') {
        if (!DecodeQ(payload, bytes)) return false;
    } else {
        return false;
    }
    CharsetInfo info{};
    if (!LookUpCharset(WideFromUtf8(charset), &info)) return false;
    if (info.codePage == 65001) {
        if (!ValidUtf8(bytes)) return false;
        text = bytes;
    } else {
        text = Utf8FromWide(WideFromNarrow(info.codePage, bytes));
    }
    end = close + 2;
    return true;
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

bool IsValidFolderName(const std::string& name)
{
    if (name.empty() || name.size() > 254 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/') return false;
    return ValidUtf8(name);
}

bool IsValidUniqueName(const std::string& name)
{
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == ':') return false;
    return true;
}

bool ParseIndex(const std::string& text, Index& out)
{
    out = Index{};
    if (text.size() > kMaxIndexBytes) return false;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "TVXWINMAIL 1") return false;
    bool haveNext = false;
    std::set<uint32_t> used;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[1] != ' ') return false;
        size_t pos = 2;
        uint32_t a = 0, b = 0;
        if (!ReadNumber(line, pos, a)) return false;
        if (line[0] == 'N') {
            if (haveNext || pos != line.size() || a == 0) return false;
            out.next = a;
            haveNext = true;
            continue;
        }
        if (!Space(line, pos) || !ReadNumber(line, pos, b) || !Space(line, pos)) return false;
        const std::string rest = line.substr(pos);
        if (a == 0 || !used.insert(a).second) return false;
        if (line[0] == 'F') {
            if (!IsValidFolderName(rest)) return false;
            out.folders[a] = FolderEntry{b, rest};
        } else if (line[0] == 'M') {
            if (!IsValidUniqueName(rest) || b == 0) return false;
            out.messages[a] = MessageEntry{b, rest};
        } else {
            return false;
        }
    }
    if (!haveNext) return false;
    if (!used.empty() && *used.rbegin() >= out.next) return false;
    // Parents exist, the tree has no cycle and is not too deep, names are
    // unique among siblings, messages lie in folders.
    std::set<std::pair<uint32_t, std::string>> siblings;
    for (const auto& [id, f] : out.folders) {
        if (!siblings.insert({f.parent, f.name}).second) return false;
        uint32_t at = f.parent;
        size_t depth = 1;
        while (at != 0) {
            const auto it = out.folders.find(at);
            if (it == out.folders.end() || at == id || ++depth > kMaxFolderDepth) return false;
            at = it->second.parent;
        }
    }
    std::set<std::pair<uint32_t, std::string>> files;
    for (const auto& [id, m] : out.messages)
        if (!out.folders.count(m.folder) || !files.insert({m.folder, m.unique}).second) return false;
    return true;
}

std::string FormatIndex(const Index& index)
{
    std::string out = "TVXWINMAIL 1\nN " + std::to_string(index.next) + "\n";
    for (const auto& [id, f] : index.folders)
        out += "F " + std::to_string(id) + " " + std::to_string(f.parent) + " " + f.name + "\n";
    for (const auto& [id, m] : index.messages)
        out += "M " + std::to_string(id) + " " + std::to_string(m.folder) + " " + m.unique + "\n";
    return out;
}

std::string DecodeHeaderWords(const std::string& value)
{
    std::string out;
    size_t pos = 0;
    bool lastWasWord = false;
    while (pos < value.size()) {
        std::string text;
        size_t end = 0;
        if (value[pos] == '=' && DecodeWord(value, pos, text, end)) {
            out += text;
            pos = end;
            lastWasWord = true;
            continue;
        }
        // White space between two encoded words is dropped.
        if (lastWasWord && (value[pos] == ' ' || value[pos] == '\t')) {
            size_t next = pos;
            while (next < value.size() && (value[next] == ' ' || value[next] == '\t')) ++next;
            std::string ignored;
            size_t ignoredEnd = 0;
            if (next < value.size() && DecodeWord(value, next, ignored, ignoredEnd)) {
                pos = next;
                continue;
            }
        }
        out.push_back(value[pos++]);
        lastWasWord = false;
    }
    return out;
}

bool ParseMailDate(const std::string& input, uint64_t& fileTime)
{
    std::string text = input;
    // Comments such as "(UTC)" are dropped.
    for (size_t open; (open = text.find('(')) != std::string::npos;) {
        const size_t close = text.find(')', open);
        text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    size_t i = 0;
    if (i < words.size() && !words[i].empty() && std::isalpha(static_cast<unsigned char>(words[i][0]))) ++i;   // day name
    if (words.size() < i + 4) return false;
    auto number = [](const std::string& s, int& v) {
        if (s.empty() || s.size() > 4) return false;
        v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        return true;
    };
    int day = 0, year = 0;
    if (!number(words[i], day) || day < 1 || day > 31) return false;
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (words[i + 1].size() >= 3 && IEquals(words[i + 1].substr(0, 3), kMonths[m])) month = m + 1;
    if (!month || !number(words[i + 2], year)) return false;
    if (words[i + 2].size() <= 2) year += year < 50 ? 2000 : 1900;
    else if (words[i + 2].size() == 3) year += 1900;
    int hour = 0, minute = 0, second = 0;
    {
        const std::string& t = words[i + 3];
        std::vector<std::string> parts;
        std::stringstream ts(t);
        for (std::string p; std::getline(ts, p, ':');) parts.push_back(p);
        if (parts.size() < 2 || parts.size() > 3 || !number(parts[0], hour) || !number(parts[1], minute) ||
            (parts.size() == 3 && !number(parts[2], second)) || hour > 23 || minute > 59 || second > 60)
            return false;
    }
    int offsetMinutes = 0;
    if (words.size() > i + 4) {
        const std::string& z = words[i + 4];
        if ((z[0] == '+' || z[0] == '-') && z.size() == 5) {
            int v = 0;
            if (!number(z.substr(1), v)) return false;
            offsetMinutes = (v / 100) * 60 + v % 100;
            if (z[0] == '-') offsetMinutes = -offsetMinutes;
        } else {
            static const std::pair<const char*, int> kZones[] = {{"UT", 0},     {"UTC", 0},    {"GMT", 0},
                                                                 {"Z", 0},      {"EST", -300}, {"EDT", -240},
                                                                 {"CST", -360}, {"CDT", -300}, {"MST", -420},
                                                                 {"MDT", -360}, {"PST", -480}, {"PDT", -420}};
            for (const auto& [name, minutes] : kZones)
                if (IEquals(z, name)) offsetMinutes = minutes;
        }
    }
    if (year < 1601 || year > 30000) return false;
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    const int64_t ticks = (unix + 11644473600ll) * 10000000ll;
    if (ticks <= 0) return false;
    fileTime = static_cast<uint64_t>(ticks);
    return true;
}

std::string NormalSubject(const std::string& subject)
{
    std::string s = subject;
    for (bool again = true; again;) {
        again = false;
        for (const char* prefix : {"re:", "fw:", "fwd:"}) {
            const size_t n = std::strlen(prefix);
            if (s.size() >= n && IEquals(s.substr(0, n), prefix)) {
                s.erase(0, n);
                while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.erase(0, 1);
                again = true;
            }
        }
    }
    return s;
}

void ParseMailHeaders(const char* data, size_t size, MailHeaders& out)
{
    out = MailHeaders{};
    if (!data) return;
    size = std::min(size, kMaxHeaderBytes);
    std::vector<std::string> fields;
    size_t pos = 0, lines = 0;
    while (pos < size && lines++ < kMaxHeaderLines) {
        const char* nl = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        const size_t end = nl ? static_cast<size_t>(nl - data) : size;
        std::string line(data + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;   // the end of the headers
        if ((line[0] == ' ' || line[0] == '\t') && !fields.empty())
            fields.back() += line;   // unfolded
        else
            fields.push_back(line);
    }
    for (const std::string& field : fields) {
        const size_t colon = field.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        const std::string name = Trim(field.substr(0, colon));
        const std::string value = Trim(field.substr(colon + 1));
        // The first of each field counts.
        if (IEquals(name, "Subject") && out.subject.empty()) out.subject = DecodeHeaderWords(value);
        else if (IEquals(name, "From") && out.from.empty()) out.from = DecodeHeaderWords(value);
        else if (IEquals(name, "To") && out.to.empty()) out.to = DecodeHeaderWords(value);
        else if (IEquals(name, "Date") && !out.hasDate) out.hasDate = ParseMailDate(value, out.date);
    }
    // Texts handed out are well-formed UTF-8 without control characters
    // other than TAB.
    for (std::string* s : {&out.subject, &out.from, &out.to}) {
        if (!ValidUtf8(*s)) *s = Utf8FromWide(WideFromNarrow(28591, *s));
        std::string clean;
        for (char c : *s)
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') clean.push_back(c);
        *s = clean;
    }
}

} // namespace tvxwinmail
