#include "clouddrive/GoogleDriveCache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/codepage.h"
#include "platform/system.h"

// --- items ---

bool tagGDRIVE_FIELDS::Assign(const std::string& n, const std::string& i, const std::string& mime,
                              const std::string& link, const std::string& md5, const FILETIME* time,
                              const int64_t* bytes)
{
    modifiedTime = time ? *time : FILETIME{};
    size = bytes ? *bytes : 0;
    try {
        name = n;
        id = i;
        mimeType = mime;
        exportLink = link;
        md5Checksum = md5;
    } catch (...) {
        return false;
    }
    return true;
}

CGoogleDrive_RscItem::~CGoogleDrive_RscItem() { Reset(); }

void CGoogleDrive_RscItem::Reset()
{
    static_cast<tagGDRIVE_FIELDS&>(*this) = tagGDRIVE_FIELDS{};
    delete childFolder;
    childFolder = nullptr;
}

bool CGoogleDrive_RscItem::Set(const std::string& n, const std::string& i, const std::string& mime,
                               const std::string& link, const std::string& md5, const FILETIME* time,
                               const int64_t* bytes, int isPresent)
{
    present = isPresent;
    return Assign(n, i, mime, link, md5, time, bytes);
}

void CGoogleDrive_RscItem::CopyFrom(const CGoogleDrive_RscItem& other)
{
    owner = other.owner;
    present = other.present;
    static_cast<tagGDRIVE_FIELDS&>(*this) = other;
}

const std::string* CGoogleDrive_RscItem::GetParentId() const
{
    return owner && owner->selfItem ? &owner->selfItem->id : nullptr;
}

// --- folders ---

CGoogleDrive_RscFolder::~CGoogleDrive_RscFolder() { RemoveAll(); }

namespace {

// Child order: files before folders, then name and id without case.
int CompareKey(const CGoogleDrive_RscItem* child, int kind, const std::string& name, const std::string* id)
{
    const int own = child->IsFolder() ? 1 : 0;
    if (own != kind) return own < kind ? -1 : 1;
    const int c = GDriveCompareNoCase(child->name, name);
    if (c || !id) return c;
    return GDriveCompareNoCase(child->id, *id);
}

bool Present(const CGoogleDrive_RscItem* item) { return item->present == 1; }

}   // namespace

int CGoogleDrive_RscFolder::LowerBound(int kind, const std::string& name, const std::string* id) const
{
    return FirstNotBelow([&](const CGoogleDrive_RscItem* child) { return CompareKey(child, kind, name, id) < 0; });
}

std::vector<CGoogleDrive_RscItem*> CGoogleDrive_RscFolder::ExactRun(int kind, const std::string& name) const
{
    std::vector<CGoogleDrive_RscItem*> run;
    for (int i = LowerBound(kind, name, nullptr);
         i < Count() && CompareKey(children[size_t(i)], kind, name, nullptr) == 0; ++i)
        if (children[size_t(i)]->name == name) run.push_back(children[size_t(i)]);
    return run;
}

int CGoogleDrive_RscFolder::ExactFile(const std::string& name) const
{
    const std::vector<CGoogleDrive_RscItem*> run = ExactRun(kGDriveFile, name);
    return run.empty() ? -1 : IndexOfItem(run.front());
}

int CGoogleDrive_RscFolder::Find(int kind, const std::string& name, const std::string* id) const
{
    if (kind == kGDriveAny) {
        const int folder = Find(kGDriveFolder, name, id);
        return folder >= 0 ? folder : Find(kGDriveFile, name, id);
    }
    if (name.empty() || children.empty()) return -1;
    const int i = LowerBound(kind, name, id);
    if (i < int(children.size()) && CompareKey(children[size_t(i)], kind, name, id) == 0) return i;
    return -1;
}

int CGoogleDrive_RscFolder::HasPresentItem() const
{
    return std::any_of(children.begin(), children.end(), Present) ? 1 : 0;
}

void CGoogleDrive_RscFolder::RemoveAll() { DeleteChildren(); }

void CGoogleDrive_RscFolder::RemoveAt(int index, bool deleteItem) { EraseChild(index, deleteItem); }

CGoogleDrive_RscFolder* CGoogleDrive_RscFolder::CreateFolder() { return new (std::nothrow) CGoogleDrive_RscFolder; }

int CGoogleDrive_RscFolder::Adopt(CGoogleDrive_RscItem* item)
{
    if (!item || item->name.empty()) return -1;
    const int kind = item->IsFolder() ? kGDriveFolder : kGDriveFile;
    if (kind == kGDriveFile) RemoveAt(ExactFile(item->name));
    item->owner = this;
    const int at = LowerBound(kind, item->name, &item->id);
    try {
        children.insert(children.begin() + at, item);
    } catch (...) {
        delete item;
        return -1;
    }
    return at;
}

int CGoogleDrive_RscFolder::InsertOrUpdate(bool isFolder, const std::string& name, const std::string& id,
                                           const std::string& mimeType, const std::string& exportLink,
                                           const std::string& md5, const FILETIME* time, const int64_t* size,
                                           int present, std::vector<CGoogleDrive_RscItem*>* duplicates)
{
    if (name.empty()) return -1;
    // One file per exact name: a name that differs in case is another file.
    const int match = isFolder ? Find(kGDriveFolder, name, &id) : ExactFile(name);
    // A new entry of these fields (a folder with its child folder), or null.
    auto made = [&]() -> CGoogleDrive_RscItem* {
        auto* item = new (std::nothrow) CGoogleDrive_RscItem;
        if (item && isFolder) item->childFolder = CreateFolder();
        if (item && item->IsFolder()) item->childFolder->selfItem = item;
        if (item && item->IsFolder() == isFolder && item->Set(name, id, mimeType, exportLink, md5, time, size, present))
            return item;
        delete item;
        return nullptr;
    };
    if (match < 0) {
        CGoogleDrive_RscItem* item = made();
        return item ? Adopt(item) : -1;   // no file of that exact name is there
    }
    CGoogleDrive_RscItem* cached = children[size_t(match)];
    if (isFolder) {
        if (present == 1) {
            cached->exportLink = exportLink;
            cached->modifiedTime = time ? *time : FILETIME{};
        }
        cached->present = present;
        return match;
    }
    if (cached->id == id) return cached->Set(name, id, mimeType, exportLink, md5, time, size, present) ? match : -1;
    // A second file of the same name.
    if (present == 0) return match;
    if (time && HasTime(*time) && FileTimeToU64(cached->modifiedTime) > FileTimeToU64(*time)) {
        if (CGoogleDrive_RscItem* loser = duplicates ? made() : nullptr) {
            loser->owner = this;
            duplicates->push_back(loser);
        }
        return match;
    }
    if (duplicates && !cached->id.empty() && cached->present == 1)
        if (auto* loser = new (std::nothrow) CGoogleDrive_RscItem) {
            loser->CopyFrom(*cached);   // its owner is this folder too
            duplicates->push_back(loser);
        }
    if (!cached->Set(name, id, mimeType, exportLink, md5, time, size, 1)) return -1;
    // The id orders entries of one name: the entry moves to its new place.
    children.erase(children.begin() + match);
    return Adopt(cached);
}

int CGoogleDrive_RscFolder::FindByPath(int kind, const char* path, std::vector<CGoogleDrive_RscItem*>* items,
                                       const char** rest)
{
    auto self = [&]() {
        if (kind == kGDriveFile) return 0;
        items->push_back(selfItem);
        return 1;
    };
    // Known down to this folder: the rest is below it.
    auto partly = [&](const char* below) {
        items->push_back(selfItem);
        *rest = below;
        return 2;
    };
    if (!path || !*path) return self();
    if (*path == '/') ++path;
    if (!*path || std::strcmp(path, "*.*") == 0) return self();
    const char* slash = std::strchr(path, '/');
    const std::string c(path, slash ? size_t(slash - path) : std::strlen(path));
    if (slash) {
        const std::vector<CGoogleDrive_RscItem*> run = ExactRun(kGDriveFolder, c);
        if (run.empty()) return partly(path);
        if (std::none_of(run.begin(), run.end(), Present)) return 0;
        const char* below = slash + 1;
        std::vector<CGoogleDrive_RscItem*> result;
        const char* partialRest = nullptr;
        int state = 0;
        for (CGoogleDrive_RscItem* child : run) {
            if (!child->childFolder || child->present != 1) continue;
            // A path that ends in '/' names the folder itself (its selfItem).
            std::vector<CGoogleDrive_RscItem*> fresh;
            const char* freshRest = nullptr;
            const int r = child->childFolder->FindByPath(*below ? kind : kGDriveFolder, below, &fresh, &freshRest);
            if (r == 1) {
                if (state == 2) result.clear();
                result.insert(result.end(), fresh.begin(), fresh.end());
                state = 1;
            } else if (r == 2 && state == 0) {
                // The items and the rest of one lookup stay together.
                result = fresh;
                partialRest = freshRest;
                state = 2;
            }
        }
        // Every folder of the name failed below: the rest is below them.
        if (state == 0) {
            std::copy_if(run.begin(), run.end(), std::back_inserter(result), Present);
            partialRest = below;
            state = 2;
        }
        items->insert(items->end(), result.begin(), result.end());
        if (state == 2) *rest = partialRest;
        return state;
    }
    std::vector<CGoogleDrive_RscItem*> found = ExactRun(kind == kGDriveFile ? kGDriveFile : kGDriveFolder, c);
    if (kind == kGDriveAny) {
        const std::vector<CGoogleDrive_RscItem*> files = ExactRun(kGDriveFile, c);
        found.insert(found.end(), files.begin(), files.end());   // a folder first
    }
    if (found.empty()) return partly(path);
    items->insert(items->end(), found.begin(), found.end());
    *rest = nullptr;
    return 1;
}

CGoogleDrive_RscItem* CGoogleDrive_RscFolder::FindItemByPath(int kind, const char* path, const char** rest,
                                                             CGoogleDrive_RscItem** deepest)
{
    std::vector<CGoogleDrive_RscItem*> list;
    const char* localRest = nullptr;
    const int r = FindByPath(kind, path, &list, &localRest);
    if (r == 1) {
        const auto present = std::find_if(list.begin(), list.end(), Present);
        return present != list.end() ? *present : list.empty() ? nullptr : list.front();
    }
    if (rest) *rest = r == 2 ? localRest : nullptr;
    if (deepest) *deepest = r == 2 && !list.empty() ? list.front() : nullptr;
    return nullptr;
}

bool CGoogleDrive_RscFolder::PathExists(int kind, const char* path, std::vector<CGoogleDrive_RscItem*>* items)
{
    std::vector<CGoogleDrive_RscItem*> local;
    const char* rest = nullptr;
    return FindByPath(kind, path, items ? items : &local, &rest) == 1;
}

// --- the pending list ---

CGoogleDrive_MidRscRoot::~CGoogleDrive_MidRscRoot() { RemoveAll(); }

CGoogleDrive_MidRscItem* CGoogleDrive_MidRscRoot::Add(int removed, int isFolder, const std::string& parentId,
                                                      const std::string& name, const std::string& id,
                                                      const std::string& mimeType, const std::string& exportLink,
                                                      const std::string& md5, const FILETIME* time,
                                                      const int64_t* size, int* index)
{
    auto* record = new (std::nothrow) CGoogleDrive_MidRscItem;
    if (!record) return nullptr;
    record->removed = removed;
    record->isFolder = isFolder;
    try {
        if (!record->Assign(name, id, mimeType, exportLink, md5, time, size)) throw std::bad_alloc();
        record->parentId = parentId;
        records.push_back(record);
    } catch (...) {
        delete record;
        return nullptr;
    }
    if (index) *index = int(records.size()) - 1;
    return record;
}

void CGoogleDrive_MidRscRoot::RemoveAt(int index)
{
    if (index < 0 || index >= int(records.size())) return;
    delete records[size_t(index)];
    records.erase(records.begin() + index);
}

void CGoogleDrive_MidRscRoot::RemoveAll()
{
    for (CGoogleDrive_MidRscItem* record : records) delete record;
    records.clear();
}

CGoogleDrive_MidRscItem* CGoogleDrive_MidRscRoot::FindById(const std::string& id) const
{
    const auto at = std::ranges::find(records, id, &CGoogleDrive_MidRscItem::id);
    return at == records.end() ? nullptr : *at;
}

CGoogleDrive_MidRscItem* CGoogleDrive_MidRscRoot::FindByName(const std::string& name) const
{
    const auto at = std::ranges::find(records, name, &CGoogleDrive_MidRscItem::name);
    return at == records.end() ? nullptr : *at;
}

// --- the root ---

CGoogleDrive_RscRoot::CGoogleDrive_RscRoot()
{
    rootItem.Set(std::string(), "root", kGoogleFolderMime, std::string(), std::string(), nullptr, nullptr, 1);
    selfItem = &rootItem;
}

CGoogleDrive_RscRoot::~CGoogleDrive_RscRoot()
{
    // The root is not deleted through its own item; the children and the
    // pending records go with the folder and the list.
    rootItem.childFolder = nullptr;
}

void CGoogleDrive_RscRoot::Clear()
{
    // The root item's fields are reset; its child folder, the root itself,
    // is kept.
    static_cast<tagGDRIVE_FIELDS&>(rootItem) = tagGDRIVE_FIELDS{};
    pending.RemoveAll();
    RemoveAll();
    rootId.clear();
}

CGoogleDrive_RscItem* CGoogleDrive_RscRoot::FindItemByPath(int kind, const char* path, const char** rest,
                                                           CGoogleDrive_RscItem** deepest)
{
    if (path && *path == '/') ++path;
    const char* localRest = nullptr;
    CGoogleDrive_RscItem* localDeepest = nullptr;
    CGoogleDrive_RscItem* item = CGoogleDrive_RscFolder::FindItemByPath(kind, path, &localRest, &localDeepest);
    if (!item && !localDeepest) {
        // Nothing known of the path: it is resolved from the root.
        localRest = path ? path : "";
        localDeepest = &rootItem;
    }
    if (rest) *rest = item ? nullptr : localRest;
    if (deepest) *deepest = item ? nullptr : localDeepest;
    return item;
}

bool CGoogleDrive_RscRoot::PathExists(int kind, const char* path, std::vector<CGoogleDrive_RscItem*>* items)
{
    if (path && *path == '/') ++path;
    return CGoogleDrive_RscFolder::PathExists(kind, path, items);
}

const std::string& CGoogleDrive_RscRoot::GetRootId() const
{
    static const std::string kRoot = "root";
    return rootId.empty() ? kRoot : rootId;
}

void CGoogleDrive_RscRoot::SetRootId(const std::string& id)
{
    if (!id.empty()) rootId = id;
}

bool CGoogleDrive_RscRoot::IsRootAlias(const std::string& id) const
{
    return id.empty() || id == "root" || id == GetRootId();
}

namespace {

// The first item below folder that take accepts: the children of a folder
// before their subtrees, which follow in child order.
template <class Take>
CGoogleDrive_RscItem* Walk(CGoogleDrive_RscFolder* folder, Take&& take)
{
    for (CGoogleDrive_RscItem* child : folder->children)
        if (take(child)) return child;
    for (CGoogleDrive_RscItem* child : folder->children)
        if (child->childFolder)
            if (CGoogleDrive_RscItem* found = Walk(child->childFolder, take)) return found;
    return nullptr;
}

}   // namespace

CGoogleDrive_RscItem* CGoogleDrive_RscRoot::FindById(const std::string& id)
{
    if (IsRootAlias(id)) return &rootItem;
    if (!placing) return Walk(this, [&](const CGoogleDrive_RscItem* c) { return GDriveCompareNoCase(c->id, id) == 0; });
    // A file that took a newer duplicate's id is met under that id only.
    const auto at = placing->find(DriveFoldCase(id));
    return at != placing->end() && GDriveCompareNoCase(at->second->id, id) == 0 ? at->second : nullptr;
}

int CGoogleDrive_RscRoot::FindFolderById(const std::string& id, CGoogleDrive_RscFolder** out)
{
    if (IsRootAlias(id)) {
        *out = this;
        return 0;
    }
    CGoogleDrive_RscItem* item = FindById(id);
    *out = item ? item->childFolder : this;   // the root for an unknown id, as the fallback
    return !item ? -1 : item->childFolder ? 0 : -3;
}

int CGoogleDrive_RscRoot::InsertByParentId(bool isFolder, const std::string& parentId, const std::string& name,
                                           const std::string& id, const std::string& mimeType,
                                           const std::string& exportLink, const std::string& md5,
                                           const FILETIME* time, const int64_t* size, int present)
{
    CGoogleDrive_RscFolder* folder = nullptr;
    const int r = FindFolderById(parentId, &folder);
    if (r == -1) return -1;
    if (r == -3) {
        CGoogleDrive_RscItem* parent = FindById(parentId);
        if (!parent->owner) return -3;
        parent->childFolder = parent->owner->CreateFolder();
        if (!parent->childFolder) return -3;
        parent->childFolder->selfItem = parent;
        folder = parent->childFolder;
    }
    const int at = folder->InsertOrUpdate(isFolder, name, id, mimeType, exportLink, md5, time, size, present, nullptr);
    return at < 0 ? -3 : 0;
}

CGoogleDrive_MidRscItem* CGoogleDrive_RscRoot::AddPendingItem(int removed, int isFolder, const std::string& parentId,
                                                              const std::string& name, const std::string& id,
                                                              const std::string& mimeType,
                                                              const std::string& exportLink, const std::string& md5,
                                                              const FILETIME* time, const int64_t* size, int* index)
{
    return pending.Add(removed, isFolder, parentId, name, id, mimeType, exportLink, md5, time, size, index);
}

int CGoogleDrive_RscRoot::PlacePendingItem(CGoogleDrive_MidRscItem* record,
                                           std::vector<CGoogleDrive_RscItem*>* duplicates, int final)
{
    if (record->removed) {
        if (CGoogleDrive_RscItem* item = FindById(record->id)) item->present = 0;
        return 0;
    }
    CGoogleDrive_RscFolder* folder = nullptr;
    const int r = FindFolderById(record->parentId, &folder);
    const bool toRoot = r == -1 && final;   // the folder given for an unknown parent is the root
    if (r != 0 && !toRoot) return r;
    const bool isFolder = GDriveCompareNoCase(record->mimeType, kGoogleFolderMime) == 0;
    const int at = folder->InsertOrUpdate(isFolder, record->name, record->id, record->mimeType, record->exportLink,
                                          record->md5Checksum, &record->modifiedTime, &record->size, 1, duplicates);
    if (at < 0) return -3;
    CGoogleDrive_RscItem* item = folder->GetItem(at);
    if (!record->targetId.empty()) item->targetId = record->targetId;
    if (placing) placing->try_emplace(DriveFoldCase(item->id), item);
    return toRoot ? 1 : 0;
}

int CGoogleDrive_RscRoot::PlacePendingItems(int final, std::vector<tagGDRIVE_MISSING_PARENT>* missingParents,
                                            std::vector<CGoogleDrive_RscItem*>* duplicates)
{
    // A few records (a folder's listing) search the tree; a drive's listing
    // would search it once per record.
    std::unordered_map<std::string, CGoogleDrive_RscItem*> index;
    if (pending.records.size() > 64) {
        // The first of an id in the order a search meets them.
        Walk(this, [&](CGoogleDrive_RscItem* child) {
            index.try_emplace(DriveFoldCase(child->id), child);
            return false;
        });
        placing = &index;
    }
    int phase = 0;
    while (phase < 2) {
        const size_t before = pending.records.size();
        std::vector<CGoogleDrive_MidRscItem*> waiting;
        for (CGoogleDrive_MidRscItem* record : pending.records) {
            if (phase == 1 && missingParents && !record->removed) {
                CGoogleDrive_RscFolder* folder = nullptr;
                if (FindFolderById(record->parentId, &folder) == -1) {
                    auto at = std::partition_point(missingParents->begin(), missingParents->end(),
                                                   [&](const auto& e) { return e.id < record->parentId; });
                    if (at != missingParents->end() && at->id == record->parentId) ++at->count;
                    else missingParents->insert(at, tagGDRIVE_MISSING_PARENT{0, record->parentId});
                }
            }
            // Every pass reports the duplicates it meets, not only the last.
            const int r = PlacePendingItem(record, duplicates, phase == 1 ? final : 0);
            if (r == 0 || r == 1) {
                record->done = 1;
                delete record;
            } else {
                waiting.push_back(record);
            }
        }
        pending.records.swap(waiting);
        // Passes repeat while one places anything: deep trees listed
        // deepest first still find their parents.
        if (phase == 1 || pending.records.size() == before) ++phase;
    }
    placing = nullptr;
    rootItem.childFolder = this;
    return 1;
}

std::u16string CGoogleDrive_RscRoot::BuildPath(const CGoogleDrive_RscItem* item) const
{
    if (!item || item == &rootItem) return u"/";
    // A parent folder's path ends in its '/'.
    std::u16string out = BuildPath(item->owner ? item->owner->selfItem : nullptr);
    out += WideFromUtf8(item->name);
    if (item->IsFolder()) out += u'/';
    return out;
}
