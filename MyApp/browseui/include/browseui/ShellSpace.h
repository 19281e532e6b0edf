// The local page's namespace, as the user's desktop shows it: the Desktop
// holds the home folder (named by the user), the user's folders that
// exist, "Libraries" over Documents, Pictures, Music and Videos, and
// "This PC" with the mounts that hold files. The trash, /proc, /sys and
// /dev are never shown, and there is no network node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filesys/SyncFileSysBasic.h"

class CShellSpace {
public:
    // Read from the environment (home, XDG folders) and the mount table.
    CShellSpace();

    static constexpr const char16_t* kRoot = u"Desktop";
    // A path of the tree (kRoot/...) as a real path: the deepest node on
    // it and what follows. Real paths pass unchanged.
    std::u16string ToReal(const std::u16string& treePath) const;
    // A real path as the tree's path to walk: under a library folder
    // through Libraries, under home through the home item, else through
    // the mount of This PC that holds it.
    std::u16string ToTree(const std::u16string& realPath) const;
    // The names below a node of the namespace; false for a path that is
    // none (a real folder, listed as such).
    bool Children(const std::u16string& treePath, std::vector<std::u16string>& names) const;
    // Kept out of every listing.
    bool IsExcluded(const std::u16string& realPath) const;

    struct Node {
        std::u16string treePath;
        std::u16string real;
    };
    const std::vector<Node>& Nodes() const { return m_nodes; }

private:
    void Add(const std::u16string& treePath, const std::u16string& real);
    std::vector<Node> m_nodes;   // parents before children
    std::vector<std::u16string> m_excluded;
    std::u16string m_home, m_libraries, m_thisPc;
    std::vector<std::u16string> m_libraryFolders;   // tree paths of the four libraries
};

// A listing of folders of those names (an empty one is null).
DWORD ListFolderNames(const std::vector<std::u16string>& names, BYTE*& list, int32_t& capacity);

// The local file system listing the namespace: its nodes as folders, real
// folders below them without what is excluded.
class CSyncFileSysShellSpace final : public CSyncFileSysBasic {
public:
    explicit CSyncFileSysShellSpace(std::shared_ptr<const CShellSpace> space) : m_space(std::move(space)) {}
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override;

private:
    std::shared_ptr<const CShellSpace> m_space;
};
