// Paths of stores, folders and messages, the folder listings, the caches
// and the folder operations.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "filesys/MarkedNames.h"
#include "foundation/Buffers.h"
#include "foundation/CLastError.h"
#include "foundation/Crc32.h"
#include "foundation/FileList.h"
#include "foundation/NameRules.h"
#include "mailstore/MapiEx.h"
#include "mailstore/MapiMessage.h"
#include "platform/errors.h"
#include "platform/wstr.h"

namespace {

void* const kRootMarker = reinterpret_cast<void*>(1);
void* const kMessagesMarker = reinterpret_cast<void*>(3);

bool IsMarker(void* item) { return reinterpret_cast<uintptr_t>(item) >= 1 && reinterpret_cast<uintptr_t>(item) <= 4; }

bool IsPattern(const std::u16string& s) { return s.empty() || WcsICmp(s.c_str(), u"*.*") == 0 || WcsICmp(s.c_str(), u"*.msg") == 0; }

std::vector<std::u16string> Split(const std::u16string& s)
{
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(u'\\', start);
        parts.push_back(s.substr(start, at == std::u16string::npos ? std::u16string::npos : at - start));
        if (at == std::u16string::npos) break;
        start = at + 1;
    }
    return parts;
}

// The part of a folder name that identifies it: "@InBox@Posteingang" is
// compared as "@InBox".
std::u16string SignificantPart(const std::u16string& name)
{
    if (name.size() > 1 && name[0] == u'@' && name[1] != u'@') {
        const size_t second = name.find(u'@', 1);
        if (second != std::u16string::npos) return name.substr(0, second);
    }
    return name;
}

uint64_t TimeValue(const SPropValue& v)
{
    return PROP_TYPE(v.ulPropTag) == PT_SYSTIME
               ? (static_cast<uint64_t>(v.Value.ft.dwHighDateTime) << 32) | v.Value.ft.dwLowDateTime
               : 0;
}

FILETIME ToFileTime(uint64_t v) { return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

int CompareIds(const CMapiBinary& a, const CMapiBinary& b)
{
    if (a.cb != b.cb) return a.cb < b.cb ? -1 : 1;
    return a.cb ? std::memcmp(a.bytes, b.bytes, a.cb) : 0;
}

// One listing record; update 0 appends.
bool PutEntry(BYTE** list, int32_t* size, const std::u16string& name, bool folder, uint64_t time, uint64_t bytes,
              DWORD attributes)
{
    const int32_t nameSize = FileListNameSize(name.size());
    std::vector<BYTE> record(sizeof(FILE_LIST_ITEM) + static_cast<size_t>(nameSize), 0);
    auto* item = reinterpret_cast<FILE_LIST_ITEM*>(record.data());
    item->folder = folder ? 1 : 0;
    item->nameSize = nameSize;
    item->timeLow = static_cast<uint32_t>(time);
    item->timeHigh = static_cast<uint32_t>(time >> 32);
    item->attributes = attributes;
    item->size = static_cast<int64_t>(bytes);
    item->secondSize = static_cast<int64_t>(bytes);
    item->origin = 0;
    item->timeFlags = 3;   // the flag word 0x0300: exact times
    std::memcpy(item->Name(), name.data(), name.size() * 2);
    return PutFileListItem(*list, *size, item, 0) != 0;
}

} // namespace

const WCHAR* GetPropString(const SPropValue& value)
{
    if (PROP_TYPE(value.ulPropTag) != PT_UNICODE || !value.Value.lpszW) return nullptr;
    return value.Value.lpszW;
}

int GetDisplayName(IMAPIProp* object, std::u16string& out)
{
    out.clear();
    if (!object) return 0;
    SizedSPropTagArray<1> tags;
    tags.aulPropTag[0] = PR_DISPLAY_NAME_W;
    ULONG count = 0;
    SPropValue* values = nullptr;
    int ok = 0;
    if (object->GetProps(tags.get(), MAPI_UNICODE, &count, &values) == S_OK && count == 1) {
        if (const WCHAR* s = GetPropString(values[0])) {
            out = s;
            ok = 1;
        }
    }
    if (values) MapiFunctions().MAPIFreeBuffer(values);
    return ok;
}

int GetFolderTime(IMAPIFolder* folder, FILETIME* out)
{
    SizedSPropTagArray<2> tags;
    tags.aulPropTag[0] = PR_CREATION_TIME;
    tags.aulPropTag[1] = PR_LAST_MODIFICATION_TIME;
    ULONG count = 0;
    SPropValue* values = nullptr;
    int ok = 0;
    if (SUCCEEDED(folder->GetProps(tags.get(), 0, &count, &values)) && values && count == 2) {
        uint64_t t = TimeValue(values[0]);
        if (!t) t = TimeValue(values[1]);
        if (t) {
            *out = ToFileTime(t);
            ok = 1;
        }
    }
    if (values) MapiFunctions().MAPIFreeBuffer(values);
    return ok;
}

// ---- enumerators ----------------------------------------------------------------

int CMapiFolderEnum::Open(IMAPIFolder* folder)
{
    Close();
    if (!folder) return 0;
    m_parent = folder;
    HRESULT hr = folder->GetHierarchyTable(0, &m_table);
    if (FAILED(hr) || !m_table) {
        m_table = nullptr;
        SetLastError(static_cast<DWORD>(hr));
        return 0;
    }
    SizedSPropTagArray<2> cols;
    cols.aulPropTag[0] = PR_DISPLAY_NAME_W;
    cols.aulPropTag[1] = PR_ENTRYID;
    m_table->SetColumns(cols.get(), 0);
    return 1;
}

IMAPIFolder* CMapiFolderEnum::Next(std::u16string& name)
{
    name.clear();
    if (!m_table) return nullptr;
    const tagMAPI_FUNCTIONS& f = MapiFunctions();
    for (;;) {
        SRowSet* rows = nullptr;
        if (FAILED(m_table->QueryRows(1, 0, &rows)) || !rows) return nullptr;
        if (rows->cRows == 0) {
            f.FreeProws(rows);
            return nullptr;
        }
        const SPropValue* p = rows->aRow[0].lpProps;
        const WCHAR* display = GetPropString(p[0]);
        CMapiBinary id;
        if (PROP_TYPE(p[1].ulPropTag) == PT_BINARY) id.Set(p[1].Value.bin.lpb, p[1].Value.bin.cb);
        std::u16string displayName = display ? display : u"";
        f.FreeProws(rows);
        IUnknown* object = nullptr;
        ULONG type = 0;
        HRESULT hr = display && !id.Empty() ? m_parent->OpenEntry(id.cb, id.Id(), nullptr, MAPI_MODIFY, &type, &object)
                                            : MAPI_E_NOT_FOUND;
        IMAPIFolder* folder = nullptr;
        if (SUCCEEDED(hr) && object) {
            object->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void**>(&folder));
            object->Release();
        }
        if (!folder) {
            // One unreadable subfolder does not end the listing of the others.
            if (m_owner) m_owner->Log(4, u"A subfolder could not be read and is skipped: " + displayName);
            continue;
        }
        std::u16string special;
        if (m_owner && m_owner->GetSpecialFolderName(id, special))
            name = special + u"@" + displayName;
        else
            name = displayName;
        return folder;
    }
}

void CMapiFolderEnum::Close()
{
    if (m_table) m_table->Release();
    m_table = nullptr;
    m_parent = nullptr;
}

CMsgFolderEnumList::CMsgFolderEnumList(CMapiEx* owner, IMAPIFolder* folder, int mode) : m_owner(owner)
{
    Open(folder, mode);
}

CMsgFolderEnumList::~CMsgFolderEnumList()
{
    if (m_table) m_table->Release();
}

int CMsgFolderEnumList::Open(IMAPIFolder* folder, int mode)
{
    if (m_table) m_table->Release();
    m_table = nullptr;
    m_folder = folder;
    m_mode = mode;
    if (!folder) return 0;
    HRESULT hr = folder->GetContentsTable(0, &m_table);
    if (FAILED(hr) || !m_table) {
        m_table = nullptr;
        SetLastError(static_cast<DWORD>(hr));
        return 0;
    }
    SizedSPropTagArray<6> cols;
    cols.aulPropTag[0] = PR_ENTRYID;
    cols.aulPropTag[1] = PR_SUBJECT_W;
    cols.aulPropTag[2] = PR_MESSAGE_SIZE;
    cols.aulPropTag[3] = PR_LAST_MODIFICATION_TIME;
    cols.aulPropTag[4] = PR_FILE_TIME;
    cols.aulPropTag[5] = PR_MESSAGE_FLAGS;
    cols.cValues = mode == 0 ? 6 : 5;
    m_table->SetColumns(cols.get(), 0);
    return 1;
}

int CMsgFolderEnumList::Next(CMapiMessageSimple& out)
{
    if (!m_table) return 0;
    SRowSet* rows = nullptr;
    if (FAILED(m_table->QueryRows(1, 0, &rows)) || !rows) return 0;
    const tagMAPI_FUNCTIONS& f = MapiFunctions();
    if (rows->cRows == 0) {
        f.FreeProws(rows);
        return 0;
    }
    const SRow& row = rows->aRow[0];
    const SPropValue* p = row.lpProps;
    out = CMapiMessageSimple{};
    if (PROP_TYPE(p[0].ulPropTag) == PT_BINARY) out.entryId.Set(p[0].Value.bin.lpb, p[0].Value.bin.cb);
    std::u16string subject = GetPropString(p[1]) ? GetPropString(p[1]) : u"";
    if (HasInvalidNameCharsW(subject.c_str())) {
        CBuf escaped;
        if (PercentEscapeName(subject.c_str(), escaped, kEscapeSlashes | kEscapeInvalid | kEscapeLeadingDot | kEscapePercent))
            subject = reinterpret_cast<const WCHAR*>(escaped.Data());
    }
    out.subject = subject;
    out.key.crc = Crc32StringW(subject.c_str());
    out.size = PROP_TYPE(p[2].ulPropTag) == PT_LONG ? static_cast<uint32_t>(p[2].Value.l) : 0;
    const uint64_t fileTime = TimeValue(p[4]);
    out.modified = (fileTime >> 32) && static_cast<uint32_t>(fileTime) ? fileTime : TimeValue(p[3]);
    out.attributes = FILE_ATTRIBUTE_NORMAL;
    if (m_mode == 0 && row.cValues > 5 && PROP_TYPE(p[5].ulPropTag) == PT_LONG && (p[5].Value.l & MSGFLAG_READ))
        out.attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (m_mode == 0) out.key.time = ToFileTime(out.modified);
    BuildMailItemName(out.fileName, subject.c_str(), &out.key, m_mode == 0 ? MAIL_NAME_MAIL_FOLDER : MAIL_NAME_CONTACTS);
    f.FreeProws(rows);
    return 1;
}

// ---- names made unique ------------------------------------------------------------------

int CMapiEx::ReadFolderMessages(IMAPIFolder* folder, int mode, std::vector<CMapiMessageSimple>& out)
{
    out.clear();
    CMsgFolderEnumList list(this, folder, mode);
    CMapiMessageSimple row;
    while (list.Next(row))
        if (!row.fileName.empty()) out.push_back(row);
    // Two messages of one name could not both be reached: the first in
    // entry-id order keeps the name, each later one takes the next free
    // key (contacts get the time part first), in the same name format.
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return CompareIds(out[a].entryId, out[b].entryId) < 0; });
    std::vector<tagMAIL_KEY_SLOT> slots;
    for (size_t i : order) slots.push_back({&out[i].key, mode == 1 ? out[i].modified : 0, false});
    MakeMailKeysUnique(slots);
    for (size_t n = 0; n < slots.size(); ++n) {
        if (!slots[n].changed) continue;
        CMapiMessageSimple& m = out[order[n]];
        BuildMailItemName(m.fileName, m.subject.c_str(), &m.key, MAIL_NAME_MAIL_FOLDER);
    }
    return 1;
}

// ---- the caches -----------------------------------------------------------------------

void CMapiEx::ResetPathCache()
{
    if (m_cacheItem) ReleaseItem(m_cacheItem, m_cacheKind);
    m_cacheItem = nullptr;
    m_cachePrefix.clear();
    m_cacheKind = 1;
    m_cacheLevel = 0;
}

void CMapiEx::SetPathCache(const std::u16string& prefix, void* container, DWORD kind, int level)
{
    AddRefItem(container, kind);
    ResetPathCache();
    m_cachePrefix = prefix;
    m_cacheItem = container;
    m_cacheKind = kind;
    m_cacheLevel = level;
}

void CMapiEx::ClearKeyCache()
{
    for (uint32_t i = 0; i < m_keyCache.Count(); ++i) std::free(static_cast<tagKEY_RECORD*>(m_keyCache.At(i))->bytes);
    m_keyCache.RemoveAll();
    m_keyCachePath.clear();
}

void CMapiEx::InsertKeyCache(const tagMAPI_NAME_KEY& key, const CMapiBinary& id)
{
    tagKEY_RECORD record{key, 0, nullptr};
    if (auto* old = static_cast<tagKEY_RECORD*>(m_keyCache.FindPtr(&record, nullptr))) {
        std::free(old->bytes);
        old->bytes = nullptr;
        old->cb = 0;
    }
    if (!id.Empty()) {
        record.bytes = static_cast<BYTE*>(std::malloc(id.cb));
        if (!record.bytes) return;
        std::memcpy(record.bytes, id.bytes, id.cb);
        record.cb = id.cb;
    }
    if (!m_keyCache.Insert(&record, false, 0, nullptr)) std::free(record.bytes);
}

int CMapiEx::LoadKeyCache(const WCHAR* folderPath, IMAPIFolder* folder, int mode)
{
    if (!m_keyCachePath.empty() && WcsICmp(m_keyCachePath.c_str(), folderPath) == 0) return 1;
    ClearKeyCache();
    m_keyCachePath = folderPath;
    std::vector<CMapiMessageSimple> rows;
    ReadFolderMessages(folder, mode, rows);
    for (const CMapiMessageSimple& row : rows) InsertKeyCache(row.key, row.entryId);
    return 1;
}

int CMapiEx::LookupKeyCache(const tagMAPI_NAME_KEY& key, CMapiBinary& out)
{
    tagKEY_RECORD record{key, 0, nullptr};
    int found = 0;
    if (!m_keyCache.Lookup(&record, &found, nullptr, nullptr) || !found || !record.cb) return 0;
    return out.Set(record.bytes, record.cb);
}

int CMapiEx::GetSpecialFolderName(const CMapiBinary& id, std::u16string& out)
{
    if (!m_session) return 0;
    for (int i = 0; i < kMapiSpecialCount; ++i) {
        if (m_special[i].Empty()) continue;
        ULONG equal = 0;
        if (SUCCEEDED(m_session->CompareEntryIDs(id.cb, id.Id(), m_special[i].cb, m_special[i].Id(), 0, &equal)) &&
            equal) {
            out = g_mapiSpecialNames[i];
            return 1;
        }
    }
    return 0;
}

// ---- items ------------------------------------------------------------------------------

void CMapiEx::ReleaseItem(void* item, DWORD kind)
{
    if (!item) return;
    if (kind == MAPI_KIND_MESSAGE) {
        delete static_cast<CMapiMessage*>(item);
        return;
    }
    if (IsMarker(item) || item == m_store || kind == MAPI_KIND_STORE) return;
    static_cast<IMAPIFolder*>(item)->Release();
}

void CMapiEx::AddRefItem(void* item, DWORD kind)
{
    if (!item || kind == MAPI_KIND_MESSAGE || IsMarker(item) || item == m_store || kind == MAPI_KIND_STORE) return;
    static_cast<IMAPIFolder*>(item)->AddRef();
}

IMAPIFolder* CMapiEx::FindSubfolder(const WCHAR* name, IMAPIFolder* parent)
{
    IMAPIFolder* subtree = nullptr;
    if (!parent) {
        subtree = OpenIpmSubtree();
        if (!subtree) return nullptr;
        parent = subtree;
    }
    const std::u16string wanted = SignificantPart(name);
    CMapiFolderEnum folders(this);
    IMAPIFolder* found = nullptr;
    if (folders.Open(parent)) {
        std::u16string listed;
        while (IMAPIFolder* f = folders.Next(listed)) {
            const std::u16string part = SignificantPart(listed);
            if (part.size() == wanted.size() && WcsICmp(part.c_str(), wanted.c_str()) == 0) {
                found = f;
                break;
            }
            f->Release();
        }
    }
    if (subtree) subtree->Release();
    return found;
}

IMAPIFolder* CreateSubfolder(CMapiEx& mapi, const WCHAR* component, IMAPIFolder* parent)
{
    (void)mapi;
    if (!parent) return nullptr;
    WCHAR name[260];
    GetMailItemTitle(component, name, 260);
    IMAPIFolder* folder = nullptr;
    HRESULT hr = parent->CreateFolder(FOLDER_GENERIC, name, nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, &folder);
    SetLastError(static_cast<DWORD>(hr));
    return SUCCEEDED(hr) ? folder : nullptr;
}

IMAPIFolder* CMapiEx::CreateSubfolderIn(const std::u16string& component, IMAPIFolder* parent)
{
    IMAPIFolder* folder = CreateSubfolder(*this, component.c_str(), parent);
    if (!folder) Fail(u"MAPI::Failed to create folder.", static_cast<DWORD>(CO_E_CLASS_CREATE_FAILED));
    return folder;
}

void* CMapiEx::LookupMessage(const std::u16string& component, void* parent, DWORD parentKind, int create, DWORD* kind)
{
    std::u16string name = component;
    if (WcsNICmp(name.c_str(), u"_KV8_", 5) == 0) {
        WCHAR shortName[kMarkedShortNameChars + 1] = {};
        const WCHAR* digest = nullptr;
        ParseMarkedName(name.c_str(), 0, shortName, &digest);
        if (digest) name = shortName;
    }
    tagMAPI_NAME_KEY key{};
    int flags = 0;
    const bool keyed = ParseMailItemName(name.c_str(), &key, &flags, nullptr) != 0;
    const int mode = (parentKind & 0xFFF) == 4 ? 1 : 0;
    auto* folder = static_cast<IMAPIFolder*>(parent);
    LoadKeyCache(m_cachePrefix.c_str(), folder, mode);
    CMapiBinary id;
    auto* message = new CMapiMessage();
    if (keyed && LookupKeyCache(key, id)) {
        if (message->Open(this, folder, id)) {
            *kind = MAPI_KIND_MESSAGE;
            return message;
        }
        if (!create) {
            delete message;
            SetLastError(ERROR_OPEN_FAILED);
            return nullptr;
        }
    } else if (!create) {
        delete message;
        SetLastError(keyed ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!message->Create(this, folder, 1)) {
        delete message;
        Fail(u"MAPI::Failed to create message.", static_cast<DWORD>(CO_E_CLASS_CREATE_FAILED));
        return nullptr;
    }
    InsertKeyCache(keyed ? key : tagMAPI_NAME_KEY{}, message->EntryId());
    *kind = MAPI_KIND_MESSAGE;
    return message;
}

void* CMapiEx::ResolveComponent(const std::u16string& name, int level, void* parent, DWORD parentKind, bool last,
                                int folderWanted, int create, DWORD* kind)
{
    *kind = 0;
    if (level == 1) {
        IMsgStore* store = OpenMessageStore(MatchSpecialName(name.c_str(), u"@DefStore") ? nullptr : name.c_str());
        if (!store) {
            if (create && m_errors)
                m_errors->SetLastErrorText(u"MAPI::Please add the pst file to Outlook first.");
            else if (GetLastError() == 0)
                SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        *kind = MAPI_KIND_STORE;
        return store;
    }
    if (level == 2) {
        if (parentKind != MAPI_KIND_STORE) {
            SetLastError(static_cast<DWORD>(E_NOTIMPL));
            return nullptr;
        }
        if (MatchSpecialName(name.c_str(), u"@Messages")) {
            *kind = MAPI_KIND_MESSAGES_LEVEL;
            return kMessagesMarker;
        }
        static const std::pair<int, DWORD> kTop[] = {{MAPI_SPECIAL_CONTACTS, MAPI_KIND_CONTACTS},
                                                     {MAPI_SPECIAL_APPOINTMENTS, MAPI_KIND_FOLDER},
                                                     {MAPI_SPECIAL_JOURNALS, MAPI_KIND_FOLDER},
                                                     {MAPI_SPECIAL_NOTES, MAPI_KIND_FOLDER},
                                                     {MAPI_SPECIAL_TASKS, MAPI_KIND_FOLDER}};
        for (const auto& [index, k] : kTop)
            if (MatchSpecialName(name.c_str(), g_mapiSpecialNames[index])) {
                IMAPIFolder* folder = OpenSpecialFolder(index);
                if (folder) *kind = k;
                return folder;
            }
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    if (parentKind == MAPI_KIND_MESSAGES_LEVEL) {
        static const int kMail[] = {MAPI_SPECIAL_INBOX, MAPI_SPECIAL_OUTBOX, MAPI_SPECIAL_SENT, MAPI_SPECIAL_DELETED,
                                    MAPI_SPECIAL_DRAFT};
        for (int index : kMail)
            if (MatchSpecialName(name.c_str(), g_mapiSpecialNames[index])) {
                IMAPIFolder* folder = nullptr;
                switch (index) {
                case MAPI_SPECIAL_INBOX: folder = OpenInbox(); break;
                case MAPI_SPECIAL_OUTBOX: folder = OpenOutbox(); break;
                case MAPI_SPECIAL_SENT: folder = OpenSentItems(); break;
                case MAPI_SPECIAL_DELETED: folder = OpenDeletedItems(); break;
                default: folder = OpenDrafts(); break;
                }
                if (folder) *kind = MAPI_KIND_FOLDER;
                return folder;
            }
        if (last && !folderWanted) {
            SetLastError(static_cast<DWORD>(E_NOTIMPL));
            return nullptr;
        }
        IMAPIFolder* subtree = OpenIpmSubtree();
        if (!subtree) {
            SetLastError(static_cast<DWORD>(E_NOINTERFACE));
            return nullptr;
        }
        IMAPIFolder* folder = FindSubfolder(name.c_str(), subtree);
        if (!folder && create) folder = CreateSubfolderIn(name, subtree);
        else if (!folder) SetLastError(ERROR_PATH_NOT_FOUND);
        subtree->Release();
        if (folder) *kind = MAPI_KIND_FOLDER;
        return folder;
    }
    if (!(parentKind & 0x8000) || ((parentKind & 0xFFF) != 3 && (parentKind & 0xFFF) != 4)) {
        SetLastError(static_cast<DWORD>(E_NOTIMPL));
        return nullptr;
    }
    if (last && !folderWanted) return LookupMessage(name, parent, parentKind, create, kind);
    auto* parentFolder = static_cast<IMAPIFolder*>(parent);
    IMAPIFolder* folder = FindSubfolder(name.c_str(), parentFolder);
    if (!folder && create) folder = CreateSubfolderIn(name, parentFolder);
    else if (!folder) SetLastError(ERROR_PATH_NOT_FOUND);
    if (folder) *kind = (parentKind & 0xFFF) | 0x8000;
    return folder;
}

void* CMapiEx::OpenPath(const WCHAR* path, int folderWanted, DWORD* kind, int create)
{
    SetLastError(0);
    DWORD dummy = 0;
    if (!kind) kind = &dummy;
    *kind = 0;
    if (!m_session) {
        SetLastError(static_cast<DWORD>(E_NOINTERFACE));
        return nullptr;
    }
    if (!path || !*path) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    const std::u16string full(path);
    void* item = nullptr;
    DWORD itemKind = 0;
    int level = 0;
    std::u16string walked;   // the path up to the item
    std::vector<std::u16string> parts;
    const size_t n = m_cachePrefix.size();
    if (n && full.size() >= n && WcsNICmp(full.c_str(), m_cachePrefix.c_str(), n) == 0 &&
        (full.size() == n || full[n] == u'\\')) {
        const std::u16string rest = full.size() > n ? full.substr(n + 1) : std::u16string();
        if (full.size() == n || IsPattern(rest)) {
            AddRefItem(m_cacheItem, m_cacheKind);
            *kind = m_cacheKind;
            return m_cacheItem;
        }
        if (rest.find(u'\\') == std::u16string::npos) {
            void* result = ResolveComponent(rest, m_cacheLevel, m_cacheItem, m_cacheKind, true, folderWanted, create, kind);
            if (!result) *kind = 0;
            return result;
        }
        item = m_cacheItem;
        AddRefItem(item, m_cacheKind);
        itemKind = m_cacheKind;
        level = m_cacheLevel;
        walked = m_cachePrefix;
        parts = Split(rest);
    } else {
        if (full[0] != u'\\') {
            SetLastError(static_cast<DWORD>(E_NOTIMPL));
            return nullptr;
        }
        item = kRootMarker;
        itemKind = MAPI_KIND_ROOT;
        level = 1;
        parts = Split(full.substr(1));
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (last) {
            SetPathCache(walked, item, itemKind, level);
            if (IsPattern(parts[i])) {
                *kind = itemKind;
                return item;
            }
        }
        DWORD nextKind = 0;
        void* next = ResolveComponent(parts[i], level, item, itemKind, last, folderWanted, create, &nextKind);
        ReleaseItem(item, itemKind);
        if (!next) {
            *kind = 0;
            return nullptr;
        }
        walked += u"\\" + parts[i];
        item = next;
        itemKind = nextKind;
        ++level;
    }
    *kind = itemKind;
    return item;
}

// ---- listings -------------------------------------------------------------------------

DWORD ListFolderContents(CMapiEx& mapi, IMAPIFolder* folder, BYTE** buffer, int32_t* size, int mode)
{
    return ListFolderContentsEx(mapi, folder, buffer, size, mode, 0);
}

DWORD ListFolderContentsEx(CMapiEx& mapi, IMAPIFolder* folder, BYTE** buffer, int32_t* size, int mode, int foldersOnly)
{
    IMAPIFolder* subtree = nullptr;
    if (!folder) {
        subtree = mapi.OpenIpmSubtree();
        if (!subtree) return ERROR_PATH_NOT_FOUND;
        folder = subtree;
    }
    BYTE* list = nullptr;
    int32_t capacity = 0;
    DWORD rc = 0;
    CMapiFolderEnum folders(&mapi);
    if (folders.Open(folder)) {
        std::u16string name;
        while (IMAPIFolder* f = folders.Next(name)) {
            FILETIME time{};
            GetFolderTime(f, &time);
            f->Release();
            if (!PutEntry(&list, &capacity, name, true,
                          (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime, 0,
                          FILE_ATTRIBUTE_DIRECTORY)) {
                rc = static_cast<DWORD>(E_OUTOFMEMORY);
                break;
            }
        }
    } else {
        mapi.Log(4, u"The subfolders of a mail folder could not be listed.");
    }
    if (!rc && !foldersOnly) {
        std::vector<CMapiMessageSimple> rows;
        IMAPITable* table = nullptr;
        if (FAILED(folder->GetContentsTable(0, &table)) || !table) {
            rc = ERROR_PATH_NOT_FOUND;
        } else {
            table->Release();
            mapi.ReadFolderMessages(folder, mode, rows);
            for (const CMapiMessageSimple& m : rows)
                if (!PutEntry(&list, &capacity, m.fileName, false, m.modified, m.size, m.attributes)) {
                    rc = static_cast<DWORD>(E_OUTOFMEMORY);
                    break;
                }
        }
    }
    if (subtree) subtree->Release();
    if (rc) {
        std::free(list);
        return rc;
    }
    if (!list) {
        // An empty listing is still a listing: the count alone.
        list = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
        if (!list) return static_cast<DWORD>(E_OUTOFMEMORY);
        capacity = kFileListBlockSize;
    }
    *buffer = list;
    *size = capacity;
    return 0;
}

DWORD CMapiEx::ListFolder(const WCHAR* path, BYTE** buffer, int32_t* size, DWORD flags)
{
    if (!buffer || !size) return static_cast<DWORD>(E_INVALIDARG);
    *buffer = nullptr;
    *size = 0;
    DWORD kind = 0;
    void* item = OpenPath(path, 1, &kind, 0);
    if (!item) return GetLastError();
    DWORD rc = 0;
    BYTE* list = nullptr;
    int32_t capacity = 0;
    auto folderEntry = [&](const std::u16string& name) {
        if (!rc && !PutEntry(&list, &capacity, name, true, 0, 0, FILE_ATTRIBUTE_DIRECTORY))
            rc = static_cast<DWORD>(E_OUTOFMEMORY);
    };
    switch (kind) {
    case MAPI_KIND_ROOT: {
        folderEntry(u"@DefStore");
        IMAPITable* table = nullptr;
        if (SUCCEEDED(m_session->GetMsgStoresTable(0, &table)) && table) {
            SizedSPropTagArray<2> cols;
            cols.aulPropTag[0] = PR_DISPLAY_NAME_W;
            cols.aulPropTag[1] = PR_DEFAULT_STORE;
            table->SetColumns(cols.get(), 0);
            for (;;) {
                SRowSet* rows = nullptr;
                if (FAILED(table->QueryRows(1, 0, &rows)) || !rows) break;
                const bool end = rows->cRows == 0;
                if (!end) {
                    const SPropValue* p = rows->aRow[0].lpProps;
                    const bool isDefault = PROP_TYPE(p[1].ulPropTag) == PT_BOOLEAN && p[1].Value.b;
                    if (!isDefault && GetPropString(p[0])) folderEntry(GetPropString(p[0]));
                }
                MapiFunctions().FreeProws(rows);
                if (end) break;
            }
            table->Release();
        }
        break;
    }
    case MAPI_KIND_STORE: {
        folderEntry(u"@Messages");
        for (int index : {MAPI_SPECIAL_CONTACTS, MAPI_SPECIAL_APPOINTMENTS, MAPI_SPECIAL_JOURNALS, MAPI_SPECIAL_NOTES,
                          MAPI_SPECIAL_TASKS}) {
            std::u16string name = g_mapiSpecialNames[index];
            if (IMAPIFolder* folder = OpenSpecialFolder(index)) {
                std::u16string display;
                if (GetDisplayName(folder, display)) name += u"@" + display;
                folder->Release();
            }
            folderEntry(name);
        }
        break;
    }
    case MAPI_KIND_MESSAGES_LEVEL: {
        BYTE* all = nullptr;
        int32_t allSize = 0;
        rc = ListFolderContentsEx(*this, nullptr, &all, &allSize, 0, 1);
        CFileListWalk walk(all, allSize);
        while (const FILE_LIST_ITEM* entry = walk.Next()) {
            if (!entry->folder) continue;
            bool topLevel = false;
            for (const WCHAR* word : {u"@Messages", u"@Contacts", u"@Appointments", u"@Journals", u"@Notes", u"@Tasks"})
                if (WcsNCmp(entry->Name(), word, WcsLen(word)) == 0) topLevel = true;
            if (!topLevel && !rc && PutFileListItem(list, capacity, entry, 0) == 0) rc = static_cast<DWORD>(E_OUTOFMEMORY);
        }
        std::free(all);
        break;
    }
    default:
        if (kind & 0x8000) {
            rc = ListFolderContentsEx(*this, static_cast<IMAPIFolder*>(item), &list, &capacity,
                                      (kind & 0xFFF) == 4 ? 1 : 0, flags & 1);
        }
        break;
    }
    ReleaseItem(item, kind);
    if (rc) {
        std::free(list);
        return rc;
    }
    if (!list) {
        list = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
        if (!list) return static_cast<DWORD>(E_OUTOFMEMORY);
        capacity = kFileListBlockSize;
    }
    *buffer = list;
    *size = capacity;
    return 0;
}

// ---- folder operations ------------------------------------------------------------------

HRESULT DeleteSubfolder(CMapiEx& mapi, IMAPIFolder* folder, IMAPIFolder* parent)
{
    (void)mapi;
    if (!folder || !parent) return E_INVALIDARG;
    SizedSPropTagArray<1> tags;
    tags.aulPropTag[0] = PR_ENTRYID;
    ULONG count = 0;
    SPropValue* values = nullptr;
    HRESULT hr = folder->GetProps(tags.get(), 0, &count, &values);
    if (hr == S_OK && values && PROP_TYPE(values[0].ulPropTag) == PT_BINARY)
        hr = parent->DeleteFolder(values[0].Value.bin.cb, reinterpret_cast<ENTRYID*>(values[0].Value.bin.lpb), 0,
                                  nullptr, DEL_MESSAGES | DEL_FOLDERS);
    else if (SUCCEEDED(hr))
        hr = MAPI_E_NOT_FOUND;
    if (values) MapiFunctions().MAPIFreeBuffer(values);
    return hr;
}

HRESULT DeleteFolderMessage(CMapiMessage* message, IMAPIFolder* parent)
{
    if (!message || !parent || message->EntryId().Empty()) return E_INVALIDARG;
    SBinary one{message->EntryId().cb, message->EntryId().bytes};
    ENTRYLIST list{1, &one};
    HRESULT hr = parent->DeleteMessages(&list, 0, nullptr, 0);
    return hr == MAPI_W_PARTIAL_COMPLETION ? S_OK : hr;
}

HRESULT MoveFolderMessage(CMapiMessage* message, IMAPIFolder* destination, IMAPIFolder* source)
{
    if (!message || !destination || !source || message->EntryId().Empty()) return E_INVALIDARG;
    SBinary one{message->EntryId().cb, message->EntryId().bytes};
    ENTRYLIST list{1, &one};
    return source->CopyMessages(&list, nullptr, destination, 0, nullptr, MESSAGE_MOVE);
}

bool CMapiEx::IsLevelTwoFolder(IMAPIFolder* folder)
{
    SizedSPropTagArray<1> tags;
    tags.aulPropTag[0] = PR_ENTRYID;
    ULONG count = 0;
    SPropValue* values = nullptr;
    bool found = false;
    if (folder && folder->GetProps(tags.get(), 0, &count, &values) == S_OK && values &&
        PROP_TYPE(values[0].ulPropTag) == PT_BINARY) {
        CMapiBinary id;
        id.Set(values[0].Value.bin.lpb, values[0].Value.bin.cb);
        for (int index : {MAPI_SPECIAL_APPOINTMENTS, MAPI_SPECIAL_JOURNALS, MAPI_SPECIAL_NOTES, MAPI_SPECIAL_TASKS}) {
            ULONG equal = 0;
            if (!m_special[index].Empty() &&
                SUCCEEDED(m_session->CompareEntryIDs(id.cb, id.Id(), m_special[index].cb, m_special[index].Id(), 0, &equal)) &&
                equal)
                found = true;
        }
    }
    if (values) MapiFunctions().MAPIFreeBuffer(values);
    return found;
}
