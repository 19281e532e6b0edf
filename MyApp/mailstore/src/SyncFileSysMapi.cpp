#include "mailstore/SyncFileSysMapi.h"

#include <cstring>
#include <new>

#include "engine/SideFactory.h"
#include "filesys/TempTarget.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "foundation/NameRules.h"
#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "mailstore/MapiMessage.h"
#include "platform/errors.h"
#include "platform/wstr.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SideKinds.h"

namespace {

struct tagMAPI_RESULT_NAME {
    HRESULT code;
    const WCHAR* name;
};

#define TVX_MAPI_NAME(n) {n, u## #n}
const tagMAPI_RESULT_NAME kResultNames[] = {
    TVX_MAPI_NAME(MAPI_W_NO_SERVICE), TVX_MAPI_NAME(MAPI_W_ERRORS_RETURNED), TVX_MAPI_NAME(MAPI_W_POSITION_CHANGED),
    TVX_MAPI_NAME(MAPI_W_APPROX_COUNT), TVX_MAPI_NAME(MAPI_W_CANCEL_MESSAGE), TVX_MAPI_NAME(MAPI_W_PARTIAL_COMPLETION),
    TVX_MAPI_NAME(MAPI_E_NO_SUPPORT), TVX_MAPI_NAME(MAPI_E_BAD_CHARWIDTH), TVX_MAPI_NAME(MAPI_E_STRING_TOO_LONG),
    TVX_MAPI_NAME(MAPI_E_UNKNOWN_FLAGS), TVX_MAPI_NAME(MAPI_E_INVALID_ENTRYID), TVX_MAPI_NAME(MAPI_E_INVALID_OBJECT),
    TVX_MAPI_NAME(MAPI_E_OBJECT_CHANGED), TVX_MAPI_NAME(MAPI_E_OBJECT_DELETED), TVX_MAPI_NAME(MAPI_E_BUSY),
    TVX_MAPI_NAME(MAPI_E_NOT_ENOUGH_DISK), TVX_MAPI_NAME(MAPI_E_NOT_ENOUGH_RESOURCES), TVX_MAPI_NAME(MAPI_E_NOT_FOUND),
    TVX_MAPI_NAME(MAPI_E_VERSION), TVX_MAPI_NAME(MAPI_E_LOGON_FAILED), TVX_MAPI_NAME(MAPI_E_SESSION_LIMIT),
    TVX_MAPI_NAME(MAPI_E_USER_CANCEL), TVX_MAPI_NAME(MAPI_E_UNABLE_TO_ABORT), TVX_MAPI_NAME(MAPI_E_NETWORK_ERROR),
    TVX_MAPI_NAME(MAPI_E_DISK_ERROR), TVX_MAPI_NAME(MAPI_E_TOO_COMPLEX), TVX_MAPI_NAME(MAPI_E_BAD_COLUMN),
    TVX_MAPI_NAME(MAPI_E_EXTENDED_ERROR), TVX_MAPI_NAME(MAPI_E_COMPUTED), TVX_MAPI_NAME(MAPI_E_CORRUPT_DATA),
    TVX_MAPI_NAME(MAPI_E_UNCONFIGURED), TVX_MAPI_NAME(MAPI_E_FAILONEPROVIDER), TVX_MAPI_NAME(MAPI_E_UNKNOWN_CPID),
    TVX_MAPI_NAME(MAPI_E_UNKNOWN_LCID), TVX_MAPI_NAME(MAPI_E_PASSWORD_CHANGE_REQUIRED),
    TVX_MAPI_NAME(MAPI_E_PASSWORD_EXPIRED), TVX_MAPI_NAME(MAPI_E_INVALID_WORKSTATION_ACCOUNT),
    TVX_MAPI_NAME(MAPI_E_INVALID_ACCESS_TIME), TVX_MAPI_NAME(MAPI_E_ACCOUNT_DISABLED),
    TVX_MAPI_NAME(MAPI_E_END_OF_SESSION), TVX_MAPI_NAME(MAPI_E_UNKNOWN_ENTRYID),
    TVX_MAPI_NAME(MAPI_E_MISSING_REQUIRED_COLUMN), TVX_MAPI_NAME(MAPI_E_BAD_VALUE), TVX_MAPI_NAME(MAPI_E_INVALID_TYPE),
    TVX_MAPI_NAME(MAPI_E_TYPE_NO_SUPPORT), TVX_MAPI_NAME(MAPI_E_UNEXPECTED_TYPE), TVX_MAPI_NAME(MAPI_E_TOO_BIG),
    TVX_MAPI_NAME(MAPI_E_DECLINE_COPY), TVX_MAPI_NAME(MAPI_E_UNEXPECTED_ID), TVX_MAPI_NAME(MAPI_E_UNABLE_TO_COMPLETE),
    TVX_MAPI_NAME(MAPI_E_TIMEOUT), TVX_MAPI_NAME(MAPI_E_TABLE_EMPTY), TVX_MAPI_NAME(MAPI_E_TABLE_TOO_BIG),
    TVX_MAPI_NAME(MAPI_E_INVALID_BOOKMARK), TVX_MAPI_NAME(MAPI_E_WAIT), TVX_MAPI_NAME(MAPI_E_CANCEL),
    TVX_MAPI_NAME(MAPI_E_NOT_ME), TVX_MAPI_NAME(MAPI_E_CORRUPT_STORE), TVX_MAPI_NAME(MAPI_E_NOT_IN_QUEUE),
    TVX_MAPI_NAME(MAPI_E_NO_SUPPRESS), TVX_MAPI_NAME(MAPI_E_COLLISION), TVX_MAPI_NAME(MAPI_E_NOT_INITIALIZED),
    TVX_MAPI_NAME(MAPI_E_NON_STANDARD), TVX_MAPI_NAME(MAPI_E_NO_RECIPIENTS), TVX_MAPI_NAME(MAPI_E_SUBMITTED),
    TVX_MAPI_NAME(MAPI_E_HAS_FOLDERS), TVX_MAPI_NAME(MAPI_E_HAS_MESSAGES), TVX_MAPI_NAME(MAPI_E_FOLDER_CYCLE),
    TVX_MAPI_NAME(MAPI_E_AMBIGUOUS_RECIP),
};
#undef TVX_MAPI_NAME
static_assert(sizeof kResultNames / sizeof kResultNames[0] == 69);

const WCHAR* LastSeparator(const WCHAR* path)
{
    const WCHAR* last = nullptr;
    for (const WCHAR* p = path; p && *p; ++p)
        if (*p == u'/' || *p == u':' || *p == u'\\') last = p;
    return last;
}

std::u16string ParentPart(const WCHAR* path)
{
    const std::u16string s(path);
    const size_t at = s.rfind(u'\\');
    return at == std::u16string::npos ? std::u16string() : s.substr(0, at);
}

// A new subject from a file name: the part after the key, without ".msg".
std::u16string SubjectFromName(const WCHAR* path)
{
    const WCHAR* name = GetFileNamePart(path);
    const WCHAR* title = nullptr;
    tagMAPI_NAME_KEY key{};
    int flags = 0;
    const bool keyed = ParseMailItemName(name, &key, &flags, &title) != 0;
    std::u16string subject = keyed ? title : name;
    if (subject.size() >= 4 && WcsICmp(subject.c_str() + subject.size() - 4, u".msg") == 0) subject.resize(subject.size() - 4);
    if (keyed && !subject.empty()) {
        std::vector<WCHAR> text(subject.begin(), subject.end());
        text.push_back(0);
        PercentUnescapeName(text.data(), kEscapeSlashes | kEscapeInvalid | kEscapeLeadingDot | kEscapePercent);
        subject = text.data();
    }
    return subject;
}

void LogToSide(void* context, int level, const WCHAR* text) { static_cast<CSyncFileSysMapiEx*>(context)->NotifyLog(level, text); }

// Deletes a folder from its parent, found through the folder's own parent
// identifier.
HRESULT DeleteFolderFromParent(CMapiEx& mapi, IMAPIFolder* folder)
{
    SizedSPropTagArray<1> tags;
    tags.aulPropTag[0] = PR_PARENT_ENTRYID;
    ULONG count = 0;
    SPropValue* values = nullptr;
    HRESULT hr = folder->GetProps(tags.get(), 0, &count, &values);
    CMapiBinary parentId;
    if (hr == S_OK && values && PROP_TYPE(values[0].ulPropTag) == PT_BINARY)
        parentId.Set(values[0].Value.bin.lpb, values[0].Value.bin.cb);
    if (values) MapiFunctions().MAPIFreeBuffer(values);
    if (parentId.Empty()) return E_FAIL;
    auto* parent = static_cast<IMAPIFolder*>(mapi.OpenEntry(parentId));
    if (!parent) return E_FAIL;
    hr = DeleteSubfolder(mapi, folder, parent);
    parent->Release();
    return hr;
}

} // namespace

const WCHAR* MapiResultName(DWORD code)
{
    for (const auto& r : kResultNames)
        if (static_cast<DWORD>(r.code) == code) return r.name;
    return nullptr;
}

DWORD MapiShutdownPause() { return std::min<DWORD>(GlobalSettings().dwMapiSleep, 120000); }

std::u16string CSyncFileSysMapiEx::TempKey(const WCHAR* path)
{
    std::u16string key(path);
    for (char16_t& c : key) c = WcsToLowerChar(c);
    return key;
}

CMapiMessage* CSyncFileSysMapiEx::OpenTempMessage(const WCHAR* path)
{
    const auto it = m_tempMessages.find(TempKey(path));
    if (it == m_tempMessages.end()) return nullptr;
    auto* message = new CMapiMessage();
    if (!message->Open(&m_mapi, nullptr, it->second)) {
        delete message;
        return nullptr;
    }
    return message;
}

DWORD CSyncFileSysMapiEx::StoreAsTemporary(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int quiet)
{
    DWORD kind = 0;
    void* folder = m_mapi.OpenPath(ParentPart(stored).c_str(), 1, &kind, 1);
    if (!folder) return SetMapiError(GetLastError());
    DWORD rc = static_cast<DWORD>(E_NOTIMPL);
    if (kind & 0x8000) {
        CMapiMessage message;
        HRESULT hr = message.Create(&m_mapi, static_cast<IMAPIFolder*>(folder), 1) ? S_OK : E_FAIL;
        if (SUCCEEDED(hr)) hr = message.LoadFromMsgFile(local, info ? &info->modified : nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            m_tempMessages[TempKey(stored)] = message.EntryId();
            const uint64_t size = message.GetMessageSize();
            if (!quiet) Progress(0, size, size, size);
            rc = 0;
        } else {
            NotifyLog(4, (u"The message file can not be imported: " + std::u16string(local)).c_str());
            rc = SetMapiError(static_cast<DWORD>(hr));
        }
    }
    m_mapi.ReleaseItem(folder, kind);
    return rc;
}

CSyncFileSysMapiEx::CSyncFileSysMapiEx() = default;

CSyncFileSysMapiEx::~CSyncFileSysMapiEx() = default;

DWORD CSyncFileSysMapiEx::SetMapiError(DWORD code)
{
    if (code == 0) code = GetLastError();
    const WCHAR* name = MapiResultName(code);
    if (!name) return code;
    if (!m_cancel) NotifyLog(4, name);
    return SetLastErrorText(name);
}

int CSyncFileSysMapiEx::LoadSettings(CVykPropertyBag* settings)
{
    m_cancel = 0;
    WCHAR password[65] = {};
    uint32_t size = 128;
    if (settings && settings->GetProtectedData("szPassword", password, &size)) password[std::min<uint32_t>(size / 2, 64)] = 0;
    const WCHAR* user = settings ? settings->GetString("szUser") : nullptr;
    m_mapi.m_profileName = user ? user : u"";
    m_mapi.m_password = password;
    std::memset(password, 0, sizeof password);
    m_mapi.SetLogSink(&LogToSide, this);
    SetLastError(0);
    if (m_mapi.Initialize(this, 1) && m_mapi.Logon() && m_mapi.OpenStore(nullptr, MAPI_MODIFY | MAPI_NO_CACHE)) return 1;
    DWORD code = GetLastError();
    if (!code) code = GetLastErrorCode();
    if (!code) code = static_cast<DWORD>(E_FAIL);
    SetLastErrorCode(code);
    AppLogPrintf(u"MPAI Init failed. Error=%08X", static_cast<unsigned>(code));
    return 0;
}

int CSyncFileSysMapiEx::Disconnect()
{
    m_mapi.Logoff();
    m_mapi.Uninitialize();
    return 1;
}

const WCHAR* CSyncFileSysMapiEx::FindNamePart(const WCHAR* path)
{
    const WCHAR* last = LastSeparator(path);
    return last ? last + 1 : path;
}

const WCHAR* CSyncFileSysMapiEx::FindLastSeparator(const WCHAR* path) { return LastSeparator(path); }

int CSyncFileSysMapiEx::MessageInfo(CMapiMessage* message, DWORD kind, FILETIME* modified, ULONGLONG* size,
                                    DWORD* attributes)
{
    (void)kind;
    SPropValue* v = nullptr;
    uint64_t time = 0;
    if (message->GetOneProp(PR_FILE_TIME, &v) == S_OK) {
        const uint64_t t = (static_cast<uint64_t>(v->Value.ft.dwHighDateTime) << 32) | v->Value.ft.dwLowDateTime;
        if ((t >> 32) && static_cast<uint32_t>(t)) time = t;
        MapiFunctions().MAPIFreeBuffer(v);
    }
    FILETIME last{};
    if (!time && message->GetLastModificationTime(&last))
        time = (static_cast<uint64_t>(last.dwHighDateTime) << 32) | last.dwLowDateTime;
    if (modified) *modified = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    if (size) *size = message->GetMessageSize();
    if (attributes) *attributes = FILE_ATTRIBUTE_NORMAL;
    return 1;
}

int CSyncFileSysMapiEx::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                      BYTE* precision)
{
    if (modified) *modified = {};
    if (size) *size = 0;
    if (attributes) *attributes = 0;
    if (precision) *precision = 0;
    if (!path || !*path) return 0;
    if (IsTemporaryName(path)) {
        CMapiMessage* temp = OpenTempMessage(path);
        if (!temp) return 0;
        MessageInfo(temp, MAPI_KIND_MESSAGE, modified, size, attributes);
        if (precision) *precision = 3;
        delete temp;
        return 1;
    }
    DWORD kind = 0;
    void* item = m_mapi.OpenPath(path, 0, &kind, 0);
    if (!item) return 0;
    int result = 0;
    if (kind == MAPI_KIND_MESSAGES_LEVEL || (kind & 0x8000)) {
        if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
        result = 2;
    } else if (kind == MAPI_KIND_MESSAGE) {
        auto* message = static_cast<CMapiMessage*>(item);
        MessageInfo(message, kind, modified, size, attributes);
        // The archive mark as the folder listing sets it.
        if (attributes && (m_mapi.ParentKind() & 0xFFF) != 4 && message->IsRead()) *attributes |= FILE_ATTRIBUTE_ARCHIVE;
        if (precision) *precision = 3;
        result = 1;
    }
    m_mapi.ReleaseItem(item, kind);
    return result;
}

int CSyncFileSysMapiEx::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    return QueryFileInfo(path, modified, nullptr, nullptr, precision);
}

int CSyncFileSysMapiEx::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    return QueryFileInfo(path, nullptr, size, nullptr, nullptr);
}

int CSyncFileSysMapiEx::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    if (!path || !modified) return 0;
    DWORD kind = 0;
    void* item = m_mapi.OpenPath(path, 0, &kind, 0);
    if (!item) return 0;
    int result = 0;
    if (kind == MAPI_KIND_MESSAGE) {
        auto* message = static_cast<CMapiMessage*>(item);
        result = message->SetFileTimeProp(*modified) && SUCCEEDED(message->Message()->SaveChanges(KEEP_OPEN_READWRITE));
        m_mapi.ClearKeyCache();   // the time is part of the name
    }
    m_mapi.ReleaseItem(item, kind);
    return result;
}

DWORD CSyncFileSysMapiEx::QueryCurrentFolder(WCHAR* buffer, DWORD length)
{
    if (!buffer || length == 0) return static_cast<DWORD>(E_INVALIDARG);
    if (length < 2) {
        buffer[0] = 0;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    buffer[0] = u'\\';
    buffer[1] = 0;
    return 0;
}

DWORD CSyncFileSysMapiEx::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int, int, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    // A message path lists that message alone, under its listed name.
    const WCHAR* name = FindNamePart(path);
    tagMAPI_NAME_KEY key{};
    int keyFlags = 0;
    if (name && *name && !(flags & 1) && ParseMailItemName(name, &key, &keyFlags, nullptr)) {
        DWORD kind = 0;
        void* item = m_mapi.OpenPath(path, 0, &kind, 0);
        if (item && kind == MAPI_KIND_MESSAGE) {
            auto* message = static_cast<CMapiMessage*>(item);
            std::vector<CMapiMessageSimple> rows;
            m_mapi.ReadFolderMessages(message->Parent(), (m_mapi.ParentKind() & 0xFFF) == 4 ? 1 : 0, rows);
            DWORD rc = ERROR_FILE_NOT_FOUND;
            for (const CMapiMessageSimple& row : rows) {
                if (row.entryId.cb != message->EntryId().cb ||
                    std::memcmp(row.entryId.bytes, message->EntryId().bytes, row.entryId.cb) != 0)
                    continue;
                std::u16string listed = row.fileName;
                int32_t used = 0;
                rc = AddFileListItem(list, capacity, used, listed.data(), row.attributes, static_cast<int64_t>(row.size),
                                     static_cast<DWORD>(row.modified), static_cast<DWORD>(row.modified >> 32), 3)
                         ? 0
                         : static_cast<DWORD>(E_OUTOFMEMORY);
                break;
            }
            m_mapi.ReleaseItem(item, kind);
            return rc;
        }
        if (item) m_mapi.ReleaseItem(item, kind);
    }
    BYTE* buffer = nullptr;
    int32_t size = 0;
    const DWORD rc = m_mapi.ListFolder(path, &buffer, &size, flags);
    if (rc) return rc;
    list = buffer;
    capacity = size;
    return 0;
}

DWORD CSyncFileSysMapiEx::MakeFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    DWORD kind = 0;
    void* item = m_mapi.OpenPath(path, 1, &kind, 1);
    if (!item) {
        const DWORD rc = GetLastError();
        return rc ? rc : ERROR_PATH_NOT_FOUND;
    }
    m_mapi.ReleaseItem(item, kind);
    return 0;
}

DWORD CSyncFileSysMapiEx::MakeFolderTree(const WCHAR* path, int namesFile, int, int)
{
    if (!path) return static_cast<DWORD>(E_INVALIDARG);
    std::u16string copy(path);
    if (copy.size() > 519) return ERROR_FILENAME_EXCED_RANGE;
    if (namesFile) {
        const size_t at = copy.rfind(u'\\');
        copy = at == std::u16string::npos ? std::u16string() : copy.substr(0, at);
    }
    for (size_t at = copy.find(u'\\'); at != std::u16string::npos; at = copy.find(u'\\', at + 1))
        if (DWORD rc = MakeFolder(copy.substr(0, at).c_str())) return rc;
    return MakeFolder(copy.c_str());
}

DWORD CSyncFileSysMapiEx::RemoveFile(const WCHAR* path, int, int)
{
    if (path) NotifyLog(1, path);
    if (!path || !*path) return static_cast<DWORD>(E_INVALIDARG);
    if (IsTemporaryName(path)) {
        CMapiMessage* temp = OpenTempMessage(path);
        m_tempMessages.erase(TempKey(path));
        if (!temp) return ERROR_FILE_NOT_FOUND;
        IMAPIFolder* parent = OpenParentOf(temp);
        const HRESULT hr = parent ? DeleteFolderMessage(temp, parent) : E_FAIL;
        if (parent) parent->Release();
        delete temp;
        m_mapi.ClearKeyCache();
        return SUCCEEDED(hr) ? 0 : SetMapiError(static_cast<DWORD>(hr));
    }
    DWORD kind = 0;
    void* item = m_mapi.OpenPath(path, 0, &kind, 0);
    if (!item) return GetLastError();
    HRESULT hr = E_FAIL;
    if (kind == MAPI_KIND_MESSAGE) {
        auto* message = static_cast<CMapiMessage*>(item);
        hr = DeleteFolderMessage(message, message->Parent());
    } else if (kind == MAPI_KIND_FOLDER && m_mapi.IsLevelTwoFolder(static_cast<IMAPIFolder*>(item))) {
        hr = DeleteFolderFromParent(m_mapi, static_cast<IMAPIFolder*>(item));
    }
    m_mapi.ReleaseItem(item, kind);
    m_mapi.ClearKeyCache();
    return SUCCEEDED(hr) ? 0 : SetMapiError(static_cast<DWORD>(hr));
}

DWORD CSyncFileSysMapiEx::RemoveFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    DWORD kind = 0;
    void* item = m_mapi.OpenPath(path, 1, &kind, 0);
    if (!item) return GetLastError();
    HRESULT hr = E_FAIL;
    if (kind == MAPI_KIND_FOLDER) {
        // The cache may hold the folder itself: let it go first.
        auto* folder = static_cast<IMAPIFolder*>(item);
        folder->AddRef();
        m_mapi.ReleaseItem(item, kind);
        m_mapi.DropPathCache();
        hr = DeleteFolderFromParent(m_mapi, folder);
        folder->Release();
        m_mapi.ClearKeyCache();
        return SUCCEEDED(hr) ? 0 : SetMapiError(static_cast<DWORD>(hr));
    }
    m_mapi.ReleaseItem(item, kind);
    return static_cast<DWORD>(E_FAIL);
}

DWORD CSyncFileSysMapiEx::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!oldPath || !*oldPath || !newPath || !*newPath) return static_cast<DWORD>(E_INVALIDARG);
    const std::u16string oldParent = ParentPart(oldPath), newParent = ParentPart(newPath);
    const bool sameFolder = WcsICmp(oldParent.c_str(), newParent.c_str()) == 0;
    if (IsTemporaryName(oldPath)) return CommitTemporary(oldPath, newPath);
    DWORD kind = 0;
    void* item = m_mapi.OpenPath(oldPath, 0, &kind, 0);
    if (!item) return GetLastError();
    DWORD rc = static_cast<DWORD>(E_NOTIMPL);
    if (kind == MAPI_KIND_MESSAGE) {
        auto* message = static_cast<CMapiMessage*>(item);
        const std::u16string subject = SubjectFromName(newPath);
        if (sameFolder) {
            rc = message->SetSubject(subject.c_str()) ? 0 : static_cast<DWORD>(E_FAIL);
        } else {
            IMAPIFolder* source = message->Parent();
            const CMapiBinary id = message->EntryId();
            if (source) source->AddRef();
            DWORD destKind = 0;
            void* dest = m_mapi.OpenPath(newParent.c_str(), 1, &destKind, 1);
            if (!dest) {
                rc = GetLastError();
            } else if (!(destKind & 0x8000) || !source) {
                rc = static_cast<DWORD>(E_NOTIMPL);
            } else {
                auto* destFolder = static_cast<IMAPIFolder*>(dest);
                HRESULT hr = MoveFolderMessage(message, destFolder, source);
                if (SUCCEEDED(hr)) {
                    CMapiMessage moved;
                    hr = moved.Open(&m_mapi, destFolder, id) && moved.SetSubject(subject.c_str()) ? S_OK : E_FAIL;
                }
                rc = SUCCEEDED(hr) ? 0 : SetMapiError(static_cast<DWORD>(hr));
            }
            if (dest) m_mapi.ReleaseItem(dest, destKind);
            if (source) source->Release();
        }
    } else if (kind == MAPI_KIND_FOLDER) {
        rc = static_cast<DWORD>(E_FAIL);   // folders are not renamed
    }
    m_mapi.ReleaseItem(item, kind);
    m_mapi.ClearKeyCache();
    return rc;
}

IMAPIFolder* CSyncFileSysMapiEx::OpenParentOf(CMapiMessage* message)
{
    SPropValue* v = nullptr;
    if (message->GetOneProp(PR_PARENT_ENTRYID, &v) != S_OK) return nullptr;
    CMapiBinary id;
    if (PROP_TYPE(v->ulPropTag) == PT_BINARY) id.Set(v->Value.bin.lpb, v->Value.bin.cb);
    MapiFunctions().MAPIFreeBuffer(v);
    return id.Empty() ? nullptr : static_cast<IMAPIFolder*>(m_mapi.OpenEntry(id));
}

DWORD CSyncFileSysMapiEx::CommitTemporary(const WCHAR* temp, const WCHAR* target)
{
    CMapiMessage* message = OpenTempMessage(temp);
    if (!message) return ERROR_FILE_NOT_FOUND;
    DWORD rc = 0;
    // The message under the target's name, if any, is the one replaced.
    DWORD kind = 0;
    void* old = m_mapi.OpenPath(target, 0, &kind, 0);
    if (old && kind == MAPI_KIND_MESSAGE) {
        auto* replaced = static_cast<CMapiMessage*>(old);
        const CMapiBinary& a = replaced->EntryId();
        const CMapiBinary& b = message->EntryId();
        if (a.cb != b.cb || std::memcmp(a.bytes, b.bytes, a.cb) != 0) {
            const HRESULT hr = DeleteFolderMessage(replaced, replaced->Parent());
            if (FAILED(hr)) rc = SetMapiError(static_cast<DWORD>(hr));
        }
    }
    if (old) m_mapi.ReleaseItem(old, kind);
    m_mapi.ClearKeyCache();
    if (rc) {
        delete message;
        return rc;
    }
    if (WcsICmp(ParentPart(temp).c_str(), ParentPart(target).c_str()) != 0) {
        delete message;
        return static_cast<DWORD>(E_NOTIMPL);   // the engine renames within one folder
    }
    const std::u16string subject = SubjectFromName(target);
    if (!subject.empty() && subject != message->Subject() && !message->SetSubject(subject.c_str()))
        rc = static_cast<DWORD>(E_FAIL);
    delete message;
    if (!rc) m_tempMessages.erase(TempKey(temp));
    return rc;
}

DWORD CSyncFileSysMapiEx::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    m_cancel = 0;
    TakeProgressValues(info);
    if (resume) *resume = 0;
    if (!quiet) Progress(0, 0, info ? info->size : 0, 0);
    DWORD kind = 0;
    void* item = m_mapi.OpenPath(stored, 0, &kind, 0);
    if (!item) return SetMapiError(GetLastError());
    DWORD rc = static_cast<DWORD>(E_FAIL);
    if (kind == MAPI_KIND_MESSAGE) {
        auto* message = static_cast<CMapiMessage*>(item);
        const HRESULT hr = message->SaveToMsgFile(local, nullptr);
        if (SUCCEEDED(hr)) {
            const uint64_t size = message->GetMessageSize();
            if (!quiet) Progress(0, size, size, size);
            if (info) SetAllFileTimes(local, &info->modified);
            rc = 0;
        } else {
            rc = SetMapiError(static_cast<DWORD>(hr));
        }
    }
    m_mapi.ReleaseItem(item, kind);
    return rc;
}

DWORD CSyncFileSysMapiEx::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    m_cancel = 0;
    TakeProgressValues(info);
    if (resume) *resume = 0;
    if (!quiet) Progress(0, 0, info ? info->size : 0, 0);
    // Written under a temporary name, a message is a new one until the
    // rename onto its name replaces the message there.
    if (IsTemporaryName(stored)) return StoreAsTemporary(local, stored, info, quiet);
    DWORD kind = 0;
    void* item = m_mapi.OpenPath(stored, 0, &kind, 1);
    if (!item) return SetMapiError(GetLastError());
    DWORD rc = static_cast<DWORD>(E_FAIL);
    if (kind == MAPI_KIND_MESSAGE) {
        auto* message = static_cast<CMapiMessage*>(item);
        const HRESULT hr = message->LoadFromMsgFile(local, info ? &info->modified : nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            const uint64_t size = message->GetMessageSize();
            if (!quiet) Progress(0, size, size, size);
            rc = 0;
        } else {
            NotifyLog(4, (u"The message file can not be imported: " + std::u16string(local)).c_str());
            rc = SetMapiError(static_cast<DWORD>(hr));
        }
        // A name without key was cached under no key: the listing names it
        // otherwise.
        tagMAPI_NAME_KEY key{};
        int flags = 0;
        if (FAILED(hr) || !ParseMailItemName(stored, &key, &flags, nullptr)) m_mapi.ClearKeyCache();
    }
    m_mapi.ReleaseItem(item, kind);
    return rc;
}

namespace {

CSyncFileSys* NewMapiSide(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CSyncFileSysMapiEx(); }

} // namespace

void RegisterMapiSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_OUTLOOK, FILESYS_MAPI, u"MAPI", nullptr, 0, &NewMapiSide, nullptr, nullptr};
    RegisterSideKind(entry);
}
