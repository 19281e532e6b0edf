// The folder tree over a file system: folders are listed when first
// expanded, by a loader thread of the tree's own, never on the window's
// thread; a folder whose listing failed shows the error in "Status".
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browseui/FileTypes.h"
#include "filesys/SyncFileSys.h"
#include "platform/afxcmn.h"

// How a tree obtains its file system and gives it back; both on the
// tree's loader thread.
class CInitFileSys {
public:
    virtual CSyncFileSys* OpenFileSys() = 0;
    virtual void CloseFileSys() = 0;

protected:
    ~CInitFileSys() = default;
};

// A tree that tells its parent when it scrolls sideways (so a header
// above it can follow): WM_NOTIFY with code -498.
class CScrollTreeCtrl : public CTreeCtrl {
public:
    static constexpr UINT kScrollNotify = 0xFFFFFE0E;
    struct tagSCROLL_NOTIFY {
        NMHDR hdr;
        int32_t bar;
        int32_t request;
        int32_t position;
    };
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CFileTree_Folder;

// One name of the file system shown by one tree item.
struct CFileTree_Item {
    virtual ~CFileTree_Item();
    CFileTree_Folder* owner = nullptr;
    CFileTree_Folder* child = nullptr;   // present exactly for folders
    std::u16string name;
    std::u16string status;   // the error of a failed listing
    HTREEITEM item = nullptr;
};

// The records under one folder, kept in name order.
class CFileTree_Folder {
public:
    explicit CFileTree_Folder(CFileTree_Item* parent = nullptr) : m_parent(parent) {}
    virtual ~CFileTree_Folder() { RemoveAll(); }
    virtual CFileTree_Item* AddItem(const std::u16string& name, bool folder);
    virtual void RemoveAll();
    CFileTree_Item* Find(const std::u16string& name) const;   // ignoring case
    int Count() const { return static_cast<int>(m_items.size()); }
    CFileTree_Item* At(int i) const { return m_items[static_cast<size_t>(i)].get(); }
    CFileTree_Item* Parent() const { return m_parent; }
    int loaded = 0;

private:
    std::vector<std::unique_ptr<CFileTree_Item>> m_items;
    CFileTree_Item* m_parent;
};

// Name order of the tree: ignoring case, then by code units.
int CompareFileTreeItems(const CFileTree_Item* a, const CFileTree_Item* b);
// For TVM_SORTCHILDRENCB: low 16 bits the column (0 Name, 1 Status), bits
// 16-23 nonzero descending.
int CompareFileTreeItemsByColumn(const CFileTree_Item* a, const CFileTree_Item* b, LPARAM sort);

class CFileTree_FileSys : public CScrollTreeCtrl {
public:
    static constexpr int kQueueLimit = 16;
    CFileTree_FileSys();
    ~CFileTree_FileSys() override;

    // Once the window exists: deletes all items and inserts the root item,
    // whose listing starts at once.
    HTREEITEM InitRoot(CInitFileSys* source, const std::u16string& rootPath);
    // Walks down to the path (a full path or one below the root), listing
    // each level on the way; 1 when a loader thread was started.
    int RequestSelectPath(const std::u16string& path);
    std::u16string GetItemPath(HTREEITEM item, bool withRoot = true, bool* folder = nullptr) const;
    CFileTree_Item* GetItemRecord(HTREEITEM item) const;
    virtual HTREEITEM AddChildItem(HTREEITEM parent, const std::u16string& name, bool folder,
                                   CFileTree_Item* parentRecord = nullptr);
    virtual HTREEITEM FindChildItem(HTREEITEM parent, const std::u16string& name) const;
    void Cancel() { m_cancel = 1; }
    // Waits for the loader at most 5 s, the window's messages moving; a
    // loader still busy then is left to end on its own (it holds its own
    // reference on the file system).
    void StopLoader();
    // Gives the file system back; the next listing obtains one again.
    void Disconnect();
    void SetColumnWidth(int column, int width);
    int ColumnWidth(int column) const { return column == 0 || column == 1 ? m_columns[column] : 0; }
    HTREEITEM RootItem() const { return m_root; }
    // The image of a listed file: its type's icon, added to the tree's
    // images once per extension (any case); the plain file image when the
    // type has none.
    int FileImage(const std::u16string& name);
    static constexpr int kImageFolder = 1, kImageFolderOpen = 2, kImageFile = 3;
    // Options bit 0: files listed as well.
    DWORD m_options = 0;
    int m_connect = 1;   // 1 a file system must be obtained, 0 connected, 2 rebuild the root
    // The text an item shows for its stored name (the name itself when unset).
    std::function<std::u16string(const std::u16string&)> m_shownName;
    std::u16string ShownName(const CFileTree_Item* record) const;
    // A namespace over real paths: the tree's own paths (what its file
    // system lists) become real ones for GetItemPath, and a real path to
    // select becomes the tree's path to walk. Unset: the same paths.
    std::function<std::u16string(const std::u16string&)> m_realPath, m_treePath;
    // What joins the names of a path ('\\' for the mail stores).
    WCHAR m_joinSeparator = u'/';
    // The path as the tree builds it, before m_realPath.
    std::u16string TreeItemPath(HTREEITEM item, bool withRoot = true, bool* folder = nullptr) const;

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    struct tagLOAD_REQUEST {
        CFileTree_Folder* folder;
        std::u16string path;
        HTREEITEM item;
        int expand;
    };
    struct tagLISTED {
        CFileTree_Folder* folder;
        HTREEITEM item;
        int expand;
        DWORD result;
        std::u16string error;
        std::vector<std::pair<std::u16string, bool>> names;
    };
    struct tagSHARED;

    int QueueLoad(CFileTree_Folder* folder, const std::u16string& path, HTREEITEM item, int expand);
    static void LoaderMain(std::shared_ptr<tagSHARED> shared);
    void ApplyListings();
    void FillFolder(tagLISTED& listed);
    void ContinueSelect();
    HTREEITEM InsertRecord(HTREEITEM parent, CFileTree_Item* record);
    void DropRequestsFor(CFileTree_Folder* folder);

    std::unique_ptr<CFileTree_Item> m_rootRecord;
    HTREEITEM m_root = nullptr;
    std::u16string m_rootPath = u"/";
    int m_columns[2] = {0, 0};
    std::shared_ptr<tagSHARED> m_shared;
    std::u16string m_selectPath;   // what is still to be walked down to
    void EnsureImages();
    CImageList m_images;   // when the tree was given none
    CBinArray m_fileTypes;
    volatile int m_cancel = 0;
    bool m_stopping = false;
};
