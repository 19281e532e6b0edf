#include "clouddrive/OneDriveCache.h"
#include "platform/system.h"

#include <cstring>
#include <memory>
#include <new>


namespace {

// Order of an entry against a key: kind, then name, then (folders) id.
int CompareKey(const COneDrive_RscItem* item, int kind, const std::string& name, const std::string* id)
{
    if (item->kind != kind) return item->kind < kind ? -1 : 1;
    const int c = DriveCompareNoCase(item->name, name);
    if (c || kind != kOneDriveFolder || !id) return c;
    return DriveCompareNoCase(item->id, *id);
}

}   // namespace

COneDrive_RscItem::~COneDrive_RscItem() { delete childFolder; }

bool COneDrive_RscItem::Set(int k, const std::string& n, const std::string& i, const FILETIME* time,
                            const int64_t* s, int p)
{
    kind = k;
    name = n;
    id = i;
    modifiedTime = time ? *time : FILETIME{};
    size = s ? *s : 0;
    present = p;
    return true;
}

COneDrive_RscFolder::COneDrive_RscFolder(COneDrive_RscFolder* creator)
    : remoteDrive(creator ? creator->remoteDrive : nullptr)
{
}

COneDrive_RscFolder::~COneDrive_RscFolder() { RemoveAll(); }

int COneDrive_RscFolder::LowerBound(int kind, const std::string& name, const std::string* id) const
{
    return FirstNotBelow([&](const COneDrive_RscItem* child) { return CompareKey(child, kind, name, id) < 0; });
}

int COneDrive_RscFolder::Find(int kind, const std::string& name, const std::string* id) const
{
    if (kind == kOneDriveAny) {
        // A name removed as one kind and made as the other is the kind
        // that is there: an entry known gone never hides a present one.
        const int file = Find(kOneDriveFile, name, id);
        if (file >= 0 && children[size_t(file)]->present) return file;
        const int folder = Find(kOneDriveFolder, name, id);
        return folder >= 0 ? folder : file;
    }
    const int at = LowerBound(kind, name, id);
    const COneDrive_RscItem* item = GetItem(at);
    if (!item || CompareKey(item, kind, name, id) != 0) return -1;
    // Files are ordered by name alone; a given id must still match.
    if (kind == kOneDriveFile && id && !id->empty() && DriveCompareNoCase(item->id, *id) != 0) return -1;
    return at;
}

COneDrive_RscItem* COneDrive_RscFolder::FindItem(int kind, const std::string& name, const std::string* id) const
{
    return GetItem(Find(kind, name, id));
}

int COneDrive_RscFolder::InsertOrUpdate(int kind, const std::string& name, const std::string& id,
                                        const FILETIME* time, const int64_t* size, int present)
{
    const std::string* idKey = id.empty() ? nullptr : &id;
    const int found = Find(kind, name, idKey);
    if (found >= 0) {
        // Set keeps the item's child folder.
        COneDrive_RscItem* item = children[size_t(found)];
        // An entry known gone takes what is there now, whatever its time.
        if (!item->present || FileTimeToU64(item->modifiedTime) <= (time ? FileTimeToU64(*time) : 0))
            item->Set(kind, name, id, time, size, present);
        return found;
    }
    std::unique_ptr<COneDrive_RscItem> item(new (std::nothrow) COneDrive_RscItem);
    if (!item) return -1;
    item->Set(kind, name, id, time, size, present);
    item->owner = this;
    if (kind == kOneDriveFolder) {
        item->childFolder = CreateFolder();
        if (!item->childFolder) return -1;
        item->childFolder->selfItem = item.get();
    }
    const int at = LowerBound(kind, name, idKey);   // a file's id is no part of its order
    if (kind == kOneDriveFile && at < Count() && CompareKey(children[size_t(at)], kind, name, nullptr) == 0) {
        // A file of that name under another id: the new one takes its place.
        delete children[size_t(at)];
        children[size_t(at)] = item.release();
        return at;
    }
    try {
        children.insert(children.begin() + at, item.get());
    } catch (...) {
        return -1;
    }
    item.release();   // the folder owns it now
    return at;
}

void COneDrive_RscFolder::RemoveAll() { DeleteChildren(); }

void COneDrive_RscFolder::RemoveAt(int index, bool free) { EraseChild(index, free); }

COneDrive_RscFolder* COneDrive_RscFolder::CreateFolder() { return new (std::nothrow) COneDrive_RscFolder(this); }

int COneDrive_RscFolder::FindByPath(int kind, const char* path, COneDrive_RscItem** item, const char** rest)
{
    if (!path || !*path || std::strcmp(path, "/") == 0 || std::strcmp(path, "*.*") == 0) {
        if (kind == kOneDriveFile) return 0;
        *item = selfItem;
        return 1;
    }
    *item = nullptr;
    const char* slash = std::strchr(path, '/');
    if (slash) {
        const std::string part(path, size_t(slash - path));
        COneDrive_RscItem* folder = FindItem(kOneDriveFolder, part, nullptr);
        if (!folder) return 0;
        if (folder->childFolder && folder->present) {
            const int r = folder->childFolder->FindByPath(kind, slash + 1, item, rest);
            if (r) return r;
        }
        *item = folder;
        *rest = slash + 1;
        return 2;
    }
    COneDrive_RscItem* found = FindItem(kind, path, nullptr);
    if (found && found->present) {
        *item = found;
        return 1;
    }
    return 0;
}

COneDrive_RscItem* COneDrive_RscFolder::FindItemByPath(int kind, const char* path, const char** rest,
                                                      COneDrive_RscItem** deepest)
{
    const int found = FindByPath(kind, path, deepest, rest);
    if (found == 1) return *deepest;
    if (found == 0) {
        // Nothing known: the whole path from this folder's own item.
        *rest = path && *path == '/' ? path + 1 : (path ? path : "");
        *deepest = selfItem;
    }
    return nullptr;
}

int COneDrive_RscFolder::PathExists(int kind, const char* path, COneDrive_RscItem** item)
{
    COneDrive_RscItem* found = nullptr;
    const char* rest = nullptr;
    const int r = FindByPath(kind, path, &found, &rest);
    if (item) *item = r == 1 ? found : nullptr;
    return r == 1;
}
