/*
 * Keeps a desktop-like tree of named folders, each tied to a real directory, and translates paths
 * between that tree and the disk in both directions. The constructor fills the list of nodes once;
 * translation and child lookup afterwards just read it. A folder listing first asks for the child
 * nodes of a tree folder and returns these alone; where there are none, it lists the real
 * directory and leaves out the excluded paths. A finished list belongs to the caller, and running
 * out of memory while building one leaves it null with capacity 0.
 */
#include "browseui/ShellSpace.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

#include "foundation/FileList.h"
#include "platform/codepage.h"
#include "platform/shellfolders.h"
#include "platform/username.h"

namespace {

// An empty path, which is what a failed folder lookup gives, fails in stat and so counts as
// absent. stat follows symbolic links, so a link to a directory passes.
bool IsShellFolderOnDisk(const std::u16string& path)
{
    struct stat st{};
    return ::stat(Utf8FromWide(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A failed lookup becomes an empty path, and the callers test for that instead of an error code.
std::u16string ShellFolderOf(int csidl)
{
    std::u16string path;
    return GetShellFolder(csidl, path) == 0 ? path : u"";
}

// path lies at or below folder (both without a trailing '/', "/" aside).
bool ShellIsAtOrBelow(const std::u16string& path, const std::u16string& folder, bool below)
{
    // An unresolved folder must match nothing; without this test every absolute path would count
    // as lying below it.
    if (folder.empty()) return false;
    // "/" already ends in a slash, so the general test further down, which wants a slash after the
    // prefix, would reject "/home".
    if (folder == u"/") return below ? path.size() > 1 && path[0] == u'/' : path == u"/";
    if (path == folder) return !below;
    // The slash after the prefix matters: "/home/anna" begins with "/home/ann" but is not below
    // it, while "/home/ann/x" is.
    return below && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == u'/';
}

std::u16string ShellLastName(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}   // namespace

CShellSpace::CShellSpace()
{
    const std::u16string root = kRoot;
    Add(root, ShellFolderOf(CSIDL_DESKTOPDIRECTORY));
    WCHAR user[128] = {};
    DWORD size = 128;
    std::u16string userName = GetUserNameW(user, &size) && user[0] ? std::u16string(user) : u"Home";
    const std::u16string home = ShellFolderOf(CSIDL_PROFILE);
    m_home = root + u"/" + userName;
    Add(m_home, home);
    struct Folder {
        int csidl;
        const char16_t* name;
        bool library;
    };
    const Folder folders[] = {{CSIDL_PERSONAL, u"Documents", true}, {CSIDL_DOWNLOADS, u"Downloads", false},
                              {CSIDL_MYMUSIC, u"Music", true},      {CSIDL_MYPICTURES, u"Pictures", true},
                              {CSIDL_MYVIDEO, u"Videos", true}};
    for (const Folder& f : folders) {
        const std::u16string real = ShellFolderOf(f.csidl);
        // A folder named like the user's own node is skipped, as both would get the same tree
        // path.
        if (IsShellFolderOnDisk(real) && f.name != userName) Add(root + u"/" + f.name, real);
    }
    // "Libraries" stands for the folder above Documents.
    m_libraries = root + u"/Libraries";
    const std::u16string documents = ShellFolderOf(CSIDL_PERSONAL);
    const size_t cut = documents.find_last_of(u'/');
    // "/home/ann/Documents" gives "/home/ann". With no Documents folder, or one directly under
    // "/", the home directory is used.
    Add(m_libraries, cut != std::u16string::npos && cut > 0 ? documents.substr(0, cut) : home);
    for (const Folder& f : folders) {
        if (!f.library) continue;
        const std::u16string real = ShellFolderOf(f.csidl);
        if (real.empty()) continue;
        m_libraryFolders.push_back(m_libraries + u"/" + f.name);
        Add(m_libraryFolders.back(), real);
    }
    m_thisPc = root + u"/This PC";
    Add(m_thisPc, u"/");
    std::vector<std::u16string> names;
    for (const std::u16string& point : GetMountPoints()) {
        std::u16string name = point == u"/" ? u"File System" : ShellLastName(point);
        std::u16string unique = name;
        // Each mount needs its own tree path, so a repeated name gets a number: "/media/usb" and
        // "/mnt/usb" become "usb" and "usb (2)".
        for (int n = 2; std::find(names.begin(), names.end(), unique) != names.end(); ++n)
            unique = name + u" (" + WideFromUtf8(std::to_string(n)) + u")";
        names.push_back(unique);
        Add(m_thisPc + u"/" + unique, point);
    }
    m_excluded = {ShellFolderOf(CSIDL_BITBUCKET), u"/proc", u"/sys", u"/dev"};
}

void CShellSpace::Add(const std::u16string& treePath, const std::u16string& real)
{
    m_nodes.push_back({treePath, real});
}

// The deepest node at or above the path wins, and the remainder is appended to its real path. With
// a mount "/media/usb", "This PC/usb/a" resolves through the mount's node to "/media/usb/a" and
// not through "This PC" to "/usb/a". Of two nodes with the same tree path, the one added first
// wins.
std::u16string CShellSpace::ToReal(const std::u16string& treePath) const
{
    const Node* best = nullptr;
    for (const Node& n : m_nodes)
        if ((treePath == n.treePath || (treePath.size() > n.treePath.size() &&
                                        treePath.compare(0, n.treePath.size(), n.treePath) == 0 &&
                                        treePath[n.treePath.size()] == u'/')) &&
            (!best || n.treePath.size() > best->treePath.size()))
            best = &n;
    if (!best) return treePath;
    std::u16string rest = treePath.substr(best->treePath.size());
    if (rest.empty()) return best->real;
    // rest starts with a slash, so putting it after "/" would double the slash.
    return best->real == u"/" ? rest : best->real + rest;
}

std::u16string CShellSpace::ToTree(const std::u16string& realPath) const
{
    if (realPath.empty() || realPath[0] != u'/') return realPath;
    std::u16string path = realPath;
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    auto through = [&](const std::u16string& treePath) -> std::u16string {
        // path must be at or below the node's real path, which is checked before each call.
        // "/home/ann/x" against "/home/ann" then leaves "/x" to append.
        const std::u16string real = ToReal(treePath);
        if (path == real) return treePath;
        return treePath + (real == u"/" ? path : path.substr(real.size()));
    };
    // The libraries first, then home, as the desktop walks them.
    for (const std::u16string& library : m_libraryFolders)
        if (ShellIsAtOrBelow(path, ToReal(library), false) || ShellIsAtOrBelow(path, ToReal(library), true))
            return through(library);
    const std::u16string home = ToReal(m_home);
    if (ShellIsAtOrBelow(path, home, false) || ShellIsAtOrBelow(path, home, true)) return through(m_home);
    const Node* mount = nullptr;
    for (const Node& n : m_nodes) {
        // Just the mounts below "This PC" qualify. "This PC" itself also maps to "/", but is no
        // candidate.
        if (n.treePath.size() <= m_thisPc.size() || n.treePath.compare(0, m_thisPc.size() + 1, m_thisPc + u"/") != 0)
            continue;
        // The longest mount wins, so "/media/usb/a" goes to the mount "/media/usb" even though "/"
        // contains it too.
        if ((ShellIsAtOrBelow(path, n.real, false) || ShellIsAtOrBelow(path, n.real, true)) &&
            (!mount || n.real.size() > mount->real.size()))
            mount = &n;
    }
    return mount ? through(mount->treePath) : path;
}

bool CShellSpace::Children(const std::u16string& treePath, std::vector<std::u16string>& names) const
{
    names.clear();
    bool node = false;
    for (const Node& n : m_nodes) {
        if (n.treePath == treePath) node = true;
        // Direct children only: there must be a name after the slash and no further slash in it.
        if (n.treePath.size() > treePath.size() + 1 && n.treePath.compare(0, treePath.size(), treePath) == 0 &&
            n.treePath[treePath.size()] == u'/' && n.treePath.find(u'/', treePath.size() + 1) == std::u16string::npos)
            names.push_back(n.treePath.substr(treePath.size() + 1));
    }
    return node && !names.empty();
}

bool CShellSpace::IsExcluded(const std::u16string& realPath) const
{
    // Exact matches only: "/proc" is excluded, "/home/proc" is not. An entry is empty when its
    // folder could not be found, and is then passed over.
    for (const std::u16string& e : m_excluded)
        if (!e.empty() && realPath == e) return true;
    return false;
}

DWORD ListFolderNames(const std::vector<std::u16string>& names, BYTE*& list, int32_t& capacity)
{
    list = nullptr;
    capacity = 0;
    int32_t used = 0;
    for (std::u16string name : names) {
        // The trailing slash marks a folder, as in the list that ListFolder rebuilds.
        name += u'/';
        if (!AddFileListItem(list, capacity, used, name.data(), FILE_ATTRIBUTE_DIRECTORY, 0, 0, 0, 3)) {
            std::free(list);
            list = nullptr;
            capacity = 0;
            return static_cast<DWORD>(E_OUTOFMEMORY);
        }
    }
    return 0;
}

DWORD CSyncFileSysShellSpace::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                                         DWORD flags)
{
    std::u16string tree = path ? path : u"";
    while (tree.size() > 1 && (tree.back() == u'/' || tree.back() == u'\\')) tree.pop_back();
    list = nullptr;
    capacity = 0;
    int32_t used = 0;
    std::vector<std::u16string> names;
    // Child nodes replace the disk's content: the tree's root shows its nodes, not the files of
    // the desktop directory it maps to.
    if (m_space->Children(tree, names)) return ListFolderNames(names, list, capacity);
    const std::u16string real = m_space->ToReal(tree);
    const std::u16string folder = real == u"/" ? real : real + u"/";
    BYTE* all = nullptr;
    int32_t allCapacity = 0;
    const DWORD rc = CSyncFileSysBasic::ListFolder(folder.c_str(), all, allCapacity, depth, reserved, flags);
    if (rc != 0) return rc;
    // The first pass just looks for an excluded entry. Most folders have none, and their list is
    // then handed over without a copy.
    CFileListWalk walk(all, allCapacity);
    bool dropped = false;
    while (const FILE_LIST_ITEM* e = walk.Next()) {
        if (m_space->IsExcluded(folder + e->Name())) {
            dropped = true;
            break;
        }
    }
    if (!dropped) {
        list = all;
        capacity = allCapacity;
        return 0;
    }
    // Rebuilt without what is never shown.
    CFileListWalk again(all, allCapacity);
    while (const FILE_LIST_ITEM* e = again.Next()) {
        if (m_space->IsExcluded(folder + e->Name())) continue;
        // The list keeps trailing dots as a count apart from the name, so they are put back before
        // the entry is added again.
        std::u16string name = std::u16string(e->Name()) + std::u16string(e->trailingDots, u'.');
        if (e->folder) name += u'/';
        FILE_LIST_ITEM* added = AddFileListItem(list, capacity, used, name.data(), e->attributes, e->size, e->timeLow,
                                                e->timeHigh, e->timeFlags);
        if (!added) {
            std::free(all);
            std::free(list);
            list = nullptr;
            capacity = 0;
            return static_cast<DWORD>(E_OUTOFMEMORY);
        }
    }
    std::free(all);
    return 0;
}
