/*
 * Turns the selected paths into one list string and that string into the decrypt tool's arguments.
 * BuildCryptLaunch has BuildCryptItemList check and join the items, then passes a short list
 * inline or has CryptWriteListFile store a long one and passes its path. Every step stops at the
 * first problem and leaves its reason in the error string, so an argument vector is filled only
 * when the whole selection can be passed on.
 */
#include "shellext/CryptLaunch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/paths.h"

namespace {

// Counted in UTF-16 units, not bytes; a list of exactly 1024 still goes inline.
constexpr size_t kCryptInlineListMax = 1024;

// Path without trailing '/', split at its last '/'.
bool CryptSplitPath(std::string path, std::string* folder, std::string* name)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t cut = path.find_last_of('/');
    // "/a/b/" gives "/a" and "b", and "/x" gives "/" and "x"; "/" alone has no name and fails, as
    // does a relative path.
    if (path.empty() || path[0] != '/' || cut == std::string::npos || cut + 1 >= path.size()) return false;
    *folder = cut == 0 ? "/" : path.substr(0, cut);
    *name = path.substr(cut + 1);
    return true;
}

bool CryptWriteListFile(const std::u16string& list, std::string* path, std::string* error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        *error = "The list of the selected items is too long and XDG_RUNTIME_DIR is not set.";
        return false;
    }
    // mkstemp writes the final name over the X's, so the string must be modifiable and afterwards
    // holds the real path.
    std::string name = std::string(runtime) + "/tarvenix-list-XXXXXX";
    const int fd = ::mkstemp(name.data());   // 0600
    if (fd < 0) {
        *error = "Cannot write the list of the selected items in " + std::string(runtime) + ".";
        return false;
    }
    std::string bytes;
    // Low byte first whatever the machine's byte order: 'A' becomes 41 00 in hex.
    for (char16_t c : list) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.append(2, '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from there; an error or 0
        // ends it, and the file is then removed.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(name.c_str());
        *error = "Cannot write the list of the selected items in " + std::string(runtime) + ".";
        return false;
    }
    *path = name;
    return true;
}

}   // namespace

bool BuildCryptItemList(const std::vector<std::string>& selected, std::u16string* list, std::string* error)
{
    list->clear();
    if (selected.empty()) {
        *error = "No item is selected.";
        return false;
    }
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder. A single file goes on to the
    // general form below.
    if (selected.size() == 1 && ::stat(selected[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string folder = selected[0];
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        *list = WidePathFromNative(folder) + u"\\";
        return true;
    }
    std::string common;
    std::u16string names;
    for (const std::string& item : selected) {
        std::string folder, name;
        if (!CryptSplitPath(item, &folder, &name)) {
            *error = "The item [" + item + "] is not a full path.";
            return false;
        }
        // A split folder is never empty, so an empty value marks the first item.
        if (common.empty()) common = folder;
        else if (folder != common) {
            *error = "The items [" + selected[0] + "] and [" + item + "] are in different folders; select items of one folder.";
            return false;
        }
        if (name.find(';') != std::string::npos) {
            *error = "The name [" + item + "] holds ';', which the item list cannot carry.";
            return false;
        }
        // For a.txt and b the names part is "a.txt;b;", with a ';' after the last one too.
        names += WideNameFromNative(name) + u";";
    }
    *list = WidePathFromNative(common) + (common == "/" ? u";" : u"\\;") + names;
    return true;
}

bool BuildCryptLaunch(const std::string& tool, const std::vector<std::string>& selected, tagCRYPT_LAUNCH* out)
{
    // Clears what an earlier call left, so the same structure can be used again.
    out->argv.clear();
    out->listFile.clear();
    out->error.clear();
    std::u16string list;
    if (!BuildCryptItemList(selected, &list, &out->error)) return false;
    out->argv.push_back(tool);
    if (list.size() <= kCryptInlineListMax) {
        out->argv.push_back("/crypt:" + Utf8FromWide(list));
        return true;
    }
    if (!CryptWriteListFile(list, &out->listFile, &out->error)) return false;
    out->argv.push_back("/crypt:file");
    out->argv.push_back("/file:" + out->listFile);
    return true;
}
