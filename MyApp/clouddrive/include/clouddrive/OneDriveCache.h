// The per-account tree of OneDrive items learnt so far, so that a path
// turns into an item id without a request. Names are UTF-8, ids ASCII;
// both compare without case. A folder keeps its children sorted: files
// first (by name), then folders (by name, then id). The tree does no
// locking of its own: every call is made under the account record's tree
// lock, and nothing outside that lock keeps a pointer into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clouddrive/DriveItemFolder.h"
#include "platform/wintypes.h"

class COneDrive_RscFolder;

// A folder shared from another drive: its drive id and its id there.
struct COneDrive_RscShared {
    std::string driveId;
    std::string itemId;
    bool SetIds(const std::string& drive, const std::string& item)
    {
        driveId = drive;
        itemId = item;
        return true;
    }
    void GetIds(std::string& drive, std::string& item) const
    {
        drive = driveId;
        item = itemId;
    }
};

// Kinds of items and of lookups (0: any, a file first).
constexpr int kOneDriveAny = 0;
constexpr int kOneDriveFile = 1;
constexpr int kOneDriveFolder = 2;

class COneDrive_RscItem {
public:
    COneDrive_RscItem() = default;
    virtual ~COneDrive_RscItem();
    COneDrive_RscItem(const COneDrive_RscItem&) = delete;
    COneDrive_RscItem& operator=(const COneDrive_RscItem&) = delete;

    bool Set(int kind, const std::string& name, const std::string& id, const FILETIME* time, const int64_t* size,
             int present);
    void SetName(const std::string& text) { name = text; }
    void SetId(const std::string& text) { id = text; }

    COneDrive_RscFolder* owner = nullptr;         // not owned
    COneDrive_RscFolder* childFolder = nullptr;   // owned; folders only
    int32_t present = 1;
    int32_t kind = kOneDriveFile;
    FILETIME modifiedTime{};
    int64_t size = 0;
    std::string name;
    std::string id;
};

class COneDrive_RscFolder : public CDriveItemFolder<COneDrive_RscItem> {
public:
    // The new folder takes remoteDrive from the folder that creates it.
    explicit COneDrive_RscFolder(COneDrive_RscFolder* creator);
    virtual ~COneDrive_RscFolder();
    COneDrive_RscFolder(const COneDrive_RscFolder&) = delete;
    COneDrive_RscFolder& operator=(const COneDrive_RscFolder&) = delete;

    // FindByPath's item on 1 (deepest too); on 2 the rest below the deepest
    // cached item; on 0 the whole path from this folder's own item.
    virtual COneDrive_RscItem* FindItemByPath(int kind, const char* path, const char** rest,
                                              COneDrive_RscItem** deepest);
    virtual int PathExists(int kind, const char* path, COneDrive_RscItem** item);
    // Index of the entry, -1 on failure. An entry found is refreshed only
    // when the incoming time is not older than the cached one.
    virtual int InsertOrUpdate(int kind, const std::string& name, const std::string& id, const FILETIME* time,
                               const int64_t* size, int present);
    virtual void RemoveAll();
    virtual void RemoveAt(int index, bool free = true);
    virtual COneDrive_RscFolder* CreateFolder();
    // 0 nothing, 1 item found, 2 *item is the deepest cached folder on the
    // path (or an absent one) and *rest the path below it.
    virtual int FindByPath(int kind, const char* path, COneDrive_RscItem** item, const char** rest);

    int Find(int kind, const std::string& name, const std::string* id) const;
    COneDrive_RscItem* FindItem(int kind, const std::string& name, const std::string* id) const;

    int32_t listState = 0;   // 0 not listed, 1 its folders, 2 everything
    COneDrive_RscShared* remoteDrive = nullptr;   // not owned

private:
    int LowerBound(int kind, const std::string& name, const std::string* id) const;
};
