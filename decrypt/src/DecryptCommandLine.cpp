/*
 * Turns the tool's arguments into a mode and one item string, and that string into a base folder
 * and names. ParseDecryptCommandLine takes the items straight from "crypt:" or, for "file:",
 * through ReadDecryptListFile, which looks at the bytes to tell UTF-16LE from ANSI text. The
 * string stays whole until a caller hands it to SplitDecryptItems, so a base folder that is too
 * long shows up there and not while parsing.
 */
#include "decrypt/DecryptCommandLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/PathUtils.h"
#include "platform/codepage.h"

namespace {

// Only A to Z of the text are folded, so the prefix itself has to be given in lower case.
bool DecryptPrefix(const std::u16string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<char16_t>(prefix[i])) return false;
    }
    return true;
}

// UTF-16 as the launcher writes it: an even size, a byte-order mark or
// zero bytes (every path holds ASCII separators, whose high byte is 0;
// ANSI text has none), and no unpaired surrogate.
bool DecryptLooksUtf16(const std::string& bytes)
{
    if (bytes.size() < 2 || bytes.size() % 2) return false;
    if (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) return true;
    if (bytes.find('\0') == std::string::npos) return false;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
        // ReadDecryptListFile stops at the same zero, so what follows it has no say in the choice.
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return false;
            const char16_t d = static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 2]) |
                                                     (static_cast<unsigned char>(bytes[i + 3]) << 8));
            if (d < 0xDC00 || d > 0xDFFF) return false;
            // Together with the loop's own step this passes both halves: a pair in bytes 4 to 7
            // takes i from 4 to 8.
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Inside $XDG_RUNTIME_DIR (resolved) and owned by this user.
bool DecryptListFileIsOurs(const std::string& path, const struct stat& st)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime || st.st_uid != geteuid() || !S_ISREG(st.st_mode)) return false;
    char* dir = realpath(runtime, nullptr);
    char* file = realpath(path.c_str(), nullptr);
    bool inside = false;
    if (dir && file) {
        const size_t n = std::strlen(dir);
        // The '/' test keeps siblings out: /run/user/1000/list begins with /run/user/100 too, but
        // has '0' at index 13.
        inside = std::strncmp(file, dir, n) == 0 && file[n] == '/';
    }
    std::free(dir);
    std::free(file);
    return inside;
}

}   // namespace

bool ReadDecryptListFile(const std::u16string& path, std::u16string* items)
{
    const std::string native = Utf8FromWide(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // Asked of the open descriptor, so type, size and owner belong to the very file that is read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > (64 << 20)) {
        ::close(fd);
        return false;
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    if (done != bytes.size()) return false;   // a short read is not the list
    std::u16string text;
    if (DecryptLooksUtf16(bytes)) {
        size_t i = 0;
        // Skips the mark, which would otherwise become the first character of the base folder.
        if (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) i = 2;
        for (; i + 1 < bytes.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
            if (c == 0) break;
            text.push_back(c);
        }
    } else {
        text = WideFromNarrow(GetACP(), bytes.substr(0, bytes.find('\0')));
    }
    *items = std::move(text);
    // Comes after the items are stored; a failed delete does not change the result.
    if (DecryptListFileIsOurs(native, st)) ::unlink(native.c_str());
    return true;
}

tagDECRYPT_COMMAND_LINE ParseDecryptCommandLine(const std::vector<std::u16string>& args)
{
    tagDECRYPT_COMMAND_LINE c;
    for (const std::u16string& arg : args) {
        if (arg.empty() || (arg[0] != u'/' && arg[0] != u'-')) continue;   // plain parameters: no effect
        const std::u16string option = arg.substr(1);
        if (DecryptPrefix(option, "target:")) {
            c.target = option.substr(7);
        } else if (DecryptPrefix(option, "crypt:")) {
            c.mode = 1;
            std::u16string rest = option.substr(6);
            // "/crypt:file" only sets the mode, the list comes from a separate "/file:" argument.
            // The length test lets a value such as "files;a" still count as a list.
            if (rest.size() == 4 && DecryptPrefix(rest, "file")) continue;
            if (rest.empty()) continue;
            if (rest[0] == u'"') rest.erase(0, 1);
            if (!rest.empty() && rest.back() == u'"') rest.pop_back();
            c.items = rest;
        } else if (DecryptPrefix(option, "file:")) {
            // The result is not needed: a failed read leaves earlier items in place. The mode is
            // not touched either, so "/file:" without "/crypt:" stays in decrypt mode.
            ReadDecryptListFile(option.substr(5), &c.items);
        } else if (DecryptPrefix(option, "sync:")) {
            c.mode = 3;
        }
    }
    return c;
}

// "/home/u/docs/;a.txt;b" gives the base "/home/u/docs/" and the names "a.txt" and "b". An empty
// list succeeds with both parts empty.
bool SplitDecryptItems(const std::u16string& items, tagDECRYPT_ITEMS* out)
{
    out->base.clear();
    out->names.clear();
    if (items.empty()) return true;
    const size_t semi = items.find(u';');
    std::u16string first = items.substr(0, semi);
    while (first.size() > 1 && (first.back() == u'/' || first.back() == u'\\')) first.pop_back();
    // Measured without trailing separators, so 254 characters, a separator and the closing zero
    // fit the 260 of the buffer.
    if (first.size() > 254) return false;
    WCHAR base[260] = {};
    const WCHAR* rest = nullptr;
    if (!SplitFirstPath(items.c_str(), base, 260, &rest)) return false;
    out->base = base;
    // A POSIX folder given with a trailing backslash ends with '/'.
    if (out->base.size() > 1 && out->base[0] == u'/' && out->base.back() == u'\\') out->base.back() = u'/';
    for (const WCHAR* p = rest; p && *p;) {
        const WCHAR* end = p;
        while (*end && *end != u';') ++end;
        // Empty pieces, from ";;" or a closing ';', add no name.
        if (end > p) out->names.emplace_back(p, end);
        p = *end ? end + 1 : end;
    }
    return true;
}
