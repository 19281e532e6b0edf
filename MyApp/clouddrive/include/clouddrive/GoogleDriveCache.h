// The per-account tree of Google Drive items learnt so far, so that a path
// turns into a file id without a request. Drive lists a whole drive as a
// flat run of items naming their parent by id and lets one folder hold
// several items of one name: listed items wait in the pending list until
// their parent is in the tree; same-named folders stay side by side (told
// apart by id); a folder keeps one file per exact name (the newer one) and
// hands the others out as duplicates. Names that differ only in case are
// two items: both stay, and the engine reports the pair as a conflict.
//
// Names are UTF-8, ids ASCII. The tree does no locking of its own: every
// call is made under the account record's tree lock, and nothing outside
// that lock keeps a pointer into it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "clouddrive/DriveItemFolder.h"
#include "platform/wintypes.h"

class CGoogleDrive_RscFolder;

constexpr const char* kGoogleFolderMime = "application/vnd.google-apps.folder";
constexpr const char* kGoogleShortcutMime = "application/vnd.google-apps.shortcut";

// Kinds of lookups: 0 file, 1 folder, 2 folder or file (a folder first).
constexpr int kGDriveFile = 0;
constexpr int kGDriveFolder = 1;
constexpr int kGDriveAny = 2;

inline int GDriveCompareNoCase(const std::string& a, const std::string& b) { return DriveCompareNoCase(a, b); }

// The fields of an item that the tree and the pending list both keep.
struct tagGDRIVE_FIELDS {
    // False when a text could not be copied; time and size are set anyway.
    bool Assign(const std::string& name, const std::string& id, const std::string& mimeType,
                const std::string& exportLink, const std::string& md5, const FILETIME* time, const int64_t* size);

    std::string name;
    std::string id;
    std::string mimeType;
    std::string exportLink;
    std::string md5Checksum;
    std::string targetId;   // a shortcut's target, whose children it lists
    FILETIME modifiedTime{};
    int64_t size = 0;
};

class CGoogleDrive_RscItem : public tagGDRIVE_FIELDS {
public:
    CGoogleDrive_RscItem() = default;
    virtual void Reset();
    virtual ~CGoogleDrive_RscItem();
    CGoogleDrive_RscItem(const CGoogleDrive_RscItem&) = delete;
    CGoogleDrive_RscItem& operator=(const CGoogleDrive_RscItem&) = delete;

    bool Set(const std::string& name, const std::string& id, const std::string& mimeType,
             const std::string& exportLink, const std::string& md5, const FILETIME* time, const int64_t* size,
             int present);
    // Every field but the child folder.
    void CopyFrom(const CGoogleDrive_RscItem& other);
    void SetExportLink(const std::string& text) { exportLink = text; }
    // The id of the folder that holds the item, or null.
    const std::string* GetParentId() const;
    bool IsFolder() const { return childFolder != nullptr; }

    CGoogleDrive_RscFolder* owner = nullptr;         // not owned
    CGoogleDrive_RscFolder* childFolder = nullptr;   // owned; folders only
    int32_t present = 1;
};

class CGoogleDrive_RscFolder : public CDriveItemFolder<CGoogleDrive_RscItem> {
public:
    CGoogleDrive_RscFolder() = default;
    virtual ~CGoogleDrive_RscFolder();
    CGoogleDrive_RscFolder(const CGoogleDrive_RscFolder&) = delete;
    CGoogleDrive_RscFolder& operator=(const CGoogleDrive_RscFolder&) = delete;

    // On 1 the item; on 2 null with *rest the path below *deepest; on 0
    // both null.
    virtual CGoogleDrive_RscItem* FindItemByPath(int kind, const char* path, const char** rest,
                                                 CGoogleDrive_RscItem** deepest);
    virtual bool PathExists(int kind, const char* path, std::vector<CGoogleDrive_RscItem*>* items);
    // Index of the new or refreshed child, -1 on failure.
    virtual int InsertOrUpdate(bool isFolder, const std::string& name, const std::string& id,
                               const std::string& mimeType, const std::string& exportLink, const std::string& md5,
                               const FILETIME* time, const int64_t* size, int present,
                               std::vector<CGoogleDrive_RscItem*>* duplicates);
    virtual void RemoveAll();
    virtual void RemoveAt(int index, bool deleteItem = true);
    virtual CGoogleDrive_RscFolder* CreateFolder();
    // Takes an item detached from another folder, with its subtree, in
    // child order; a file of the same exact name here is dropped first.
    int Adopt(CGoogleDrive_RscItem* item);
    // 0 nothing, 1 found (items appended), 2 partly found (the deepest
    // existing folder items appended, *rest the path below them).
    virtual int FindByPath(int kind, const char* path, std::vector<CGoogleDrive_RscItem*>* items, const char** rest);

    int Find(int kind, const std::string& name, const std::string* id) const;
    int HasPresentItem() const;
    // The children of exactly that name and of a kind, in child order.
    std::vector<CGoogleDrive_RscItem*> ExactRun(int kind, const std::string& name) const;

private:
    // First index whose key is not below (kind, name, id).
    int LowerBound(int kind, const std::string& name, const std::string* id) const;
    // The file of exactly that name, or -1.
    int ExactFile(const std::string& name) const;
};

// One listed item waiting for its parent folder.
class CGoogleDrive_MidRscItem : public tagGDRIVE_FIELDS {
public:
    virtual ~CGoogleDrive_MidRscItem() = default;
    int32_t removed = 0;
    int32_t isFolder = 0;
    std::string parentId;
    int32_t done = 0;
};

class CGoogleDrive_MidRscRoot {
public:
    virtual ~CGoogleDrive_MidRscRoot();
    virtual CGoogleDrive_MidRscItem* Add(int removed, int isFolder, const std::string& parentId,
                                         const std::string& name, const std::string& id, const std::string& mimeType,
                                         const std::string& exportLink, const std::string& md5, const FILETIME* time,
                                         const int64_t* size, int* index);
    virtual void RemoveAt(int index);
    virtual void RemoveAll();
    virtual CGoogleDrive_MidRscItem* FindById(const std::string& id) const;
    virtual CGoogleDrive_MidRscItem* FindByName(const std::string& name) const;
    int Count() const { return int(records.size()); }

    std::vector<CGoogleDrive_MidRscItem*> records;
};

// A parent id the placement could not find, and how often it was met
// again after the first time.
struct tagGDRIVE_MISSING_PARENT {
    int32_t count = 0;
    std::string id;
};

class CGoogleDrive_RscRoot : public CGoogleDrive_RscFolder {
public:
    CGoogleDrive_RscRoot();
    ~CGoogleDrive_RscRoot() override;

    CGoogleDrive_RscItem* FindItemByPath(int kind, const char* path, const char** rest,
                                         CGoogleDrive_RscItem** deepest) override;
    bool PathExists(int kind, const char* path, std::vector<CGoogleDrive_RscItem*>* items) override;
    virtual void Clear();

    const std::string& GetRootId() const;
    void SetRootId(const std::string& id);
    bool IsRootAlias(const std::string& id) const;
    CGoogleDrive_RscItem* FindById(const std::string& id);
    // 0 the folder, -1 the id is unknown (*out the root as fallback), -3
    // the item is no folder.
    int FindFolderById(const std::string& id, CGoogleDrive_RscFolder** out);
    // 0 done, -1 parent not in the tree, -3 parent unusable or no memory.
    int InsertByParentId(bool isFolder, const std::string& parentId, const std::string& name, const std::string& id,
                         const std::string& mimeType, const std::string& exportLink, const std::string& md5,
                         const FILETIME* time, const int64_t* size, int present);
    CGoogleDrive_MidRscItem* AddPendingItem(int removed, int isFolder, const std::string& parentId,
                                            const std::string& name, const std::string& id,
                                            const std::string& mimeType, const std::string& exportLink,
                                            const std::string& md5, const FILETIME* time, const int64_t* size,
                                            int* index);
    // Places the pending records, parents before children in any listed
    // order; with final set, a record whose parent never became known goes
    // into the root. Passes repeat while one places anything.
    int PlacePendingItems(int final, std::vector<tagGDRIVE_MISSING_PARENT>* missingParents,
                          std::vector<CGoogleDrive_RscItem*>* duplicates);
    // "/a/b/" for a folder, "/a/b/c.txt" for a file.
    std::u16string BuildPath(const CGoogleDrive_RscItem* item) const;

    std::string rootId;   // empty until learnt ("root" stands for it)
    CGoogleDrive_MidRscRoot pending;
    CGoogleDrive_RscItem rootItem;

private:
    int PlacePendingItem(CGoogleDrive_MidRscItem* record, std::vector<CGoogleDrive_RscItem*>* duplicates, int final);

    // Every item by id (A-Z folded) while records are placed, else null:
    // one walk of the tree instead of one per record.
    std::unordered_map<std::string, CGoogleDrive_RscItem*>* placing = nullptr;
};
