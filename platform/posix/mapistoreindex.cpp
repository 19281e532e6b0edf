#include "MapiStoreIndex.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "platform/codepage.h"

namespace tvxmapi {

namespace {

bool ReadNumber(const std::string& s, size_t& pos, uint64_t max, uint64_t& out)
{
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
    uint64_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (v > (max - static_cast<uint64_t>(s[pos] - '0')) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(s[pos++] - '0');
    }
    out = v;
    return true;
}

bool Space(const std::string& s, size_t& pos)
{
    if (pos >= s.size() || s[pos] != ' ') return false;
    ++pos;
    return true;
}

bool ValidUtf8(const std::string& s)
{
    // A round trip keeps only well-formed text.
    return Utf8FromWide(WideFromUtf8(s)) == s;
}

} // namespace

bool IsValidFolderName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'/' || c == u'\\') return false;
    const std::string utf8 = Utf8FromWide(name);
    return utf8.size() <= 255 && ValidUtf8(utf8);
}

bool ParseStoreIndex(const std::string& text, StoreIndex& out)
{
    out = StoreIndex{};
    if (text.size() > kMaxIndexBytes) return false;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line.size() != 43 || line.compare(0, 11, "TVXSTORE 1 ") != 0) return false;
    for (int i = 0; i < 16; ++i) {
        unsigned v = 0;
        const std::string pair = line.substr(11 + 2 * static_cast<size_t>(i), 2);
        if (pair.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        std::sscanf(pair.c_str(), "%2x", &v);
        out.uid[i] = static_cast<BYTE>(v);
    }
    std::set<uint32_t> used;
    bool sawNext = false;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[1] != ' ') return false;
        size_t pos = 2;
        uint64_t a = 0, b = 0, c = 0;
        switch (line[0]) {
        case 'N':
            if (sawNext || !ReadNumber(line, pos, UINT32_MAX, a) || pos != line.size()) return false;
            out.next = static_cast<uint32_t>(a);
            sawNext = true;
            break;
        case 'S':
            if (!ReadNumber(line, pos, kSlotCount - 1, a) || !Space(line, pos) || !ReadNumber(line, pos, UINT32_MAX, b) ||
                pos != line.size())
                return false;
            out.special[a] = static_cast<uint32_t>(b);
            break;
        case 'F': {
            if (!ReadNumber(line, pos, UINT32_MAX, a) || !Space(line, pos) || !ReadNumber(line, pos, UINT32_MAX, b) ||
                !Space(line, pos) || !ReadNumber(line, pos, UINT64_MAX, c) || !Space(line, pos))
                return false;
            const std::string name = line.substr(pos);
            if (!ValidUtf8(name) || a == 0 || !used.insert(static_cast<uint32_t>(a)).second) return false;
            FolderRecord f{static_cast<uint32_t>(b), c, WideFromUtf8(name)};
            if (a == kRootFolder ? b != 0 : !IsValidFolderName(f.name)) return false;
            out.folders[static_cast<uint32_t>(a)] = std::move(f);
            break;
        }
        case 'M':
            if (!ReadNumber(line, pos, UINT32_MAX, a) || !Space(line, pos) || !ReadNumber(line, pos, UINT32_MAX, b) ||
                pos != line.size() || a == 0 || !used.insert(static_cast<uint32_t>(a)).second)
                return false;
            out.messages[static_cast<uint32_t>(a)] = static_cast<uint32_t>(b);
            break;
        default:
            return false;
        }
    }
    if (!sawNext || !out.folders.count(kRootFolder)) return false;
    for (uint32_t n : used)
        if (n >= out.next) return false;
    // Every folder reaches the root within the depth limit.
    for (const auto& [number, folder] : out.folders) {
        uint32_t at = number;
        size_t depth = 0;
        while (at != kRootFolder) {
            const auto it = out.folders.find(at);
            if (it == out.folders.end() || ++depth > kMaxFolderDepth) return false;
            at = it->second.parent;
        }
    }
    for (const auto& [number, folder] : out.messages)
        if (!out.folders.count(folder)) return false;
    for (uint32_t s : out.special)
        if (s && !out.folders.count(s)) return false;
    return true;
}

std::string FormatStoreIndex(const StoreIndex& index)
{
    std::string out = "TVXSTORE 1 ";
    char buf[64];
    for (BYTE b : index.uid) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    out += "\nN " + std::to_string(index.next) + "\n";
    for (int i = 0; i < kSlotCount; ++i)
        if (index.special[i]) out += "S " + std::to_string(i) + " " + std::to_string(index.special[i]) + "\n";
    for (const auto& [n, f] : index.folders)
        out += "F " + std::to_string(n) + " " + std::to_string(f.parent) + " " + std::to_string(f.created) + " " +
               Utf8FromWide(f.name) + "\n";
    for (const auto& [n, folder] : index.messages) out += "M " + std::to_string(n) + " " + std::to_string(folder) + "\n";
    return out;
}

} // namespace tvxmapi
