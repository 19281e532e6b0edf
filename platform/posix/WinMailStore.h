// The parts of the Windows Mail store that read outside data: its index
// file ".tvxwinmail" and the RFC 5322 headers of message files.
//
// Index, UTF-8 lines:
//   TVXWINMAIL 1
//   N <next id>
//   F <id> <parent id, 0 the root> <name>
//   M <id> <folder id> <Maildir unique name>
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tvxwinmail {

struct FolderEntry {
    uint32_t parent = 0;
    std::string name;   // UTF-8
};
struct MessageEntry {
    uint32_t folder = 0;
    std::string unique;   // the file name before ":2,"
};

struct Index {
    uint32_t next = 1;
    std::map<uint32_t, FolderEntry> folders;
    std::map<uint32_t, MessageEntry> messages;
};

constexpr size_t kMaxIndexBytes = 64u << 20;
constexpr size_t kMaxFolderDepth = 64;

// False for text that is no index: a bad first line, a bad or unknown
// line, an id used twice or not below N, a parent or folder that does not
// exist, a cycle or a tree deeper than kMaxFolderDepth, or a name that
// IsValidFolderName or IsValidUniqueName refuses.
bool ParseIndex(const std::string& text, Index& out);
std::string FormatIndex(const Index& index);
// 1 to 254 UTF-8 bytes (the folder is the directory "." + name), not "."
// or "..", no '/' and no control character.
bool IsValidFolderName(const std::string& name);
// 1 to 200 bytes of printable ASCII other than '/' and ':', not starting
// with '.'.
bool IsValidUniqueName(const std::string& name);

struct MailHeaders {
    std::string subject;   // UTF-8, encoded words decoded, unfolded
    std::string from;
    std::string to;
    bool hasDate = false;
    uint64_t date = 0;     // FILETIME, UTC
};
// Only the header block is looked at: up to the first empty line, at most
// kMaxHeaderBytes and kMaxHeaderLines. Never fails: what cannot be read
// stays empty.
constexpr size_t kMaxHeaderBytes = 256u << 10;
constexpr size_t kMaxHeaderLines = 10000;
void ParseMailHeaders(const char* data, size_t size, MailHeaders& out);
// RFC 2047 encoded words of a header value decoded to UTF-8; words of an
// unknown charset or coding stay as they are.
std::string DecodeHeaderWords(const std::string& value);
// An RFC 5322 date ("Mon, 2 Jan 2006 15:04:05 -0700", the day name and
// the seconds optional, two-digit years and the old zone names read).
bool ParseMailDate(const std::string& text, uint64_t& fileTime);
// Without leading "Re:", "Fw:" and "Fwd:" (any case) and the spaces after.
std::string NormalSubject(const std::string& subject);

} // namespace tvxwinmail
