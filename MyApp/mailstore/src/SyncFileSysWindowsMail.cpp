#include "mailstore/SyncFileSysWindowsMail.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <new>

#include "engine/SideFactory.h"
#include "filesys/TempTarget.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "platform/errors.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"

namespace {

std::u16string ParentPart(const WCHAR* path)
{
    const std::u16string s(path);
    const size_t at = s.rfind(u'\\');
    return at == std::u16string::npos ? std::u16string() : s.substr(0, at);
}


} // namespace

CSyncFileSysWindowsMail::CSyncFileSysWindowsMail() = default;

CSyncFileSysWindowsMail::~CSyncFileSysWindowsMail() = default;

std::u16string CSyncFileSysWindowsMail::TempKey(const WCHAR* path)
{
    std::u16string key(path);
    for (char16_t& c : key) c = WcsToLowerChar(c);
    return key;
}

int CSyncFileSysWindowsMail::LoadSettings(CVykPropertyBag*)
{
    m_cancel = 0;
    return m_api.Open();
}

int CSyncFileSysWindowsMail::Disconnect()
{
    m_api.Close();
    return 1;
}

const WCHAR* CSyncFileSysWindowsMail::FindNamePart(const WCHAR* path) { return GetFileNamePart(path); }

const WCHAR* CSyncFileSysWindowsMail::FindLastSeparator(const WCHAR* path) { return FindLastPathSeparator(path); }

DWORD CSyncFileSysWindowsMail::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int, int, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    BYTE* buffer = nullptr;
    int32_t size = 0;
    const HRESULT hr = m_api.ListFolder(path, &buffer, &size, flags);
    if (hr != S_OK) return static_cast<DWORD>(hr);
    list = buffer;
    capacity = size;
    return 0;
}

HRESULT CSyncFileSysWindowsMail::OpenTemp(const WCHAR* path, CWindowsMailMsg& message)
{
    const auto it = m_tempMessages.find(TempKey(path));
    if (it == m_tempMessages.end()) return static_cast<HRESULT>(ERROR_FILE_NOT_FOUND);
    IStoreFolder* folder = m_api.OpenFolder(it->second.folder);
    if (!folder) return static_cast<HRESULT>(ERROR_FILE_NOT_FOUND);
    const HRESULT hr = message.Attach(folder, it->second.id);
    folder->Release();
    return hr == STORE_E_NOTFOUND ? static_cast<HRESULT>(ERROR_FILE_NOT_FOUND) : hr;
}

int CSyncFileSysWindowsMail::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                           BYTE* precision)
{
    if (modified) *modified = {};
    if (size) *size = 0;
    if (attributes) *attributes = 0;
    if (precision) *precision = 0;
    if (!path || !*path) return 0;
    CWindowsMailMsg message;
    HRESULT hr = E_FAIL;
    if (IsTemporaryName(path)) {
        hr = OpenTemp(path, message);
    } else {
        DWORD id = 0;
        if (m_api.ResolvePath(path, 1, &id, 0) == S_OK) {
            if (attributes) *attributes = FILE_ATTRIBUTE_DIRECTORY;
            return 2;
        }
        hr = m_api.OpenMessage(path, message, 0);
    }
    if (hr != S_OK) return 0;
    uint64_t time = 0;
    message.GetTime(&time);
    if (modified) *modified = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    if (modified && precision) *precision = 3;
    if (size) *size = message.GetSize();
    if (attributes) *attributes = FILE_ATTRIBUTE_NORMAL;
    return 1;
}

int CSyncFileSysWindowsMail::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    return QueryFileInfo(path, modified, nullptr, nullptr, precision);
}

int CSyncFileSysWindowsMail::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    return QueryFileInfo(path, nullptr, size, nullptr, nullptr);
}

HRESULT CSyncFileSysWindowsMail::SetReceivedTime(CWindowsMailMsg& message, const FILETIME& time)
{
    if (!message.Folder() || !message.HasProps()) return E_FAIL;
    IMimeMessage* mime = nullptr;
    HRESULT hr = message.Folder()->OpenMessage(message.Id(), IID_IMimeMessage, reinterpret_cast<void**>(&mime));
    if (FAILED(hr)) return hr;
    PROPVARIANT value{};
    value.vt = VT_FILETIME;
    value.filetime = time;
    hr = mime->SetProp(PIDSTR_ATT_RECVTIME, 0, &value);
    if (SUCCEEDED(hr)) hr = mime->Commit(0);
    mime->Release();
    return hr;
}

int CSyncFileSysWindowsMail::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    if (!path || !*path || !modified || !modified->dwHighDateTime) return 0;
    CWindowsMailMsg message;
    const HRESULT hr = IsTemporaryName(path) ? OpenTemp(path, message) : m_api.OpenMessage(path, message, 0);
    if (hr != S_OK) return 0;
    const HRESULT set = SetReceivedTime(message, *modified);
    m_api.DropCaches();   // the time is part of the name
    return SUCCEEDED(set) ? 1 : 0;
}

DWORD CSyncFileSysWindowsMail::QueryCurrentFolder(WCHAR* buffer, DWORD length)
{
    if (!buffer || length == 0) return static_cast<DWORD>(E_INVALIDARG);
    return SafeCopyCheckedW(buffer, static_cast<int>(length), u"\\") ? 0 : ERROR_INSUFFICIENT_BUFFER;
}

DWORD CSyncFileSysWindowsMail::MakeFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    DWORD id = 0;
    const DWORD rc = static_cast<DWORD>(m_api.ResolvePath(path, 1, &id, 1));
    SetLastError(rc);
    return rc;
}

DWORD CSyncFileSysWindowsMail::RemoveFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    const DWORD rc = static_cast<DWORD>(m_api.DeleteFolder(path));
    SetLastError(rc);
    return rc;
}

DWORD CSyncFileSysWindowsMail::MakeFolderTree(const WCHAR* path, int namesFile, int, int)
{
    if (!path) return static_cast<DWORD>(E_INVALIDARG);
    std::u16string copy(path);
    if (copy.size() > 519) return ERROR_FILENAME_EXCED_RANGE;   // never cut
    const WCHAR separator = GetPathSeparator();
    if (namesFile) {
        const size_t at = copy.rfind(separator);
        copy = at == std::u16string::npos ? std::u16string() : copy.substr(0, at + 1);
    }
    DWORD rc = 0;
    for (size_t at = copy.find(separator); at != std::u16string::npos; at = copy.find(separator, at + 1)) {
        if (at == 0) continue;
        rc = MakeFolder(copy.substr(0, at).c_str());
        if (rc) break;
    }
    if (!rc && !copy.empty() && copy.back() == separator) return rc;
    return MakeFolder(copy.c_str());
}

DWORD CSyncFileSysWindowsMail::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int*,
                                         int quiet)
{
    m_cancel = 0;
    TakeProgressValues(info);
    if (!quiet) Progress(0, 0, info ? info->size : 0, 0);
    CWindowsMailMsg message;
    HRESULT hr = m_api.OpenMessage(stored, message, 0);
    if (hr != S_OK) return static_cast<DWORD>(hr);
    hr = message.SaveToFile(local);
    if (!quiet) Progress(0, message.GetSize(), message.GetSize(), message.GetSize());
    if (hr == S_OK && info) SetAllFileTimes(local, &info->modified);
    return static_cast<DWORD>(hr);
}

DWORD CSyncFileSysWindowsMail::StoreAsTemporary(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                                int quiet)
{
    DWORD folderId = 0;
    HRESULT hr = m_api.ResolvePath(ParentPart(stored).c_str(), 1, &folderId, 1);
    if (hr != S_OK) return static_cast<DWORD>(hr);
    if (folderId == FOLDERID_ROOT) return static_cast<DWORD>(E_NOTIMPL);
    IStoreFolder* folder = m_api.OpenFolder(folderId);
    if (!folder) return static_cast<DWORD>(E_FAIL);
    CWindowsMailMsg message;
    message.Attach(folder, 0);
    folder->Release();
    MESSAGEID id = 0;
    hr = message.ImportFile(local, info ? &info->modified : nullptr, &id);
    m_api.DropCaches();
    if (FAILED(hr)) {
        NotifyLog(4, (u"The message file can not be imported: " + std::u16string(local)).c_str());
        return static_cast<DWORD>(hr);
    }
    m_tempMessages[TempKey(stored)] = {folderId, id};
    CWindowsMailMsg stored2;
    if (!quiet && OpenTemp(stored, stored2) == S_OK) Progress(0, stored2.GetSize(), stored2.GetSize(), stored2.GetSize());
    return 0;
}

DWORD CSyncFileSysWindowsMail::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                         int quiet)
{
    m_cancel = 0;
    TakeProgressValues(info);
    if (resume) *resume = 0;
    if (!quiet) Progress(0, 0, info ? info->size : 0, 0);
    if (!stored || !local) return static_cast<DWORD>(E_INVALIDARG);
    // Under a temporary name a message is a new one until the rename onto
    // its name replaces the message there.
    if (IsTemporaryName(stored)) return StoreAsTemporary(local, stored, info, quiet);
    CWindowsMailMsg message;
    HRESULT hr = m_api.OpenMessage(stored, message, 1);
    if (hr != S_OK) return static_cast<DWORD>(hr);
    if (!message.Folder()) return static_cast<DWORD>(E_FAIL);
    const MESSAGEID old = message.HasProps() ? message.Id() : 0;
    MESSAGEID added = 0;
    hr = message.ImportFile(local, info ? &info->modified : nullptr, &added);
    m_api.DropCaches();
    if (FAILED(hr)) {
        NotifyLog(4, (u"The message file can not be imported: " + std::u16string(local)).c_str());
        return static_cast<DWORD>(hr);
    }
    // The message stored under the name goes only now that its
    // replacement is stored; if it cannot go, the new one goes instead.
    if (old) {
        MESSAGEID id = old;
        MESSAGEIDLIST list{static_cast<DWORD>(sizeof(MESSAGEIDLIST)), 1, &id};
        hr = message.Folder()->DeleteMessages(&list, 0, nullptr);
        if (FAILED(hr)) {
            id = added;
            message.Folder()->DeleteMessages(&list, 0, nullptr);
            m_api.DropCaches();
            return static_cast<DWORD>(hr);
        }
        m_api.DropCaches();
    }
    if (!quiet) {
        CWindowsMailMsg written;
        if (written.Attach(message.Folder(), added) == S_OK) Progress(0, written.GetSize(), written.GetSize(), written.GetSize());
    }
    return 0;
}

DWORD CSyncFileSysWindowsMail::CommitTemporary(const WCHAR* temp, const WCHAR* target)
{
    const auto it = m_tempMessages.find(TempKey(temp));
    if (it == m_tempMessages.end()) return ERROR_FILE_NOT_FOUND;
    const tagTEMP_MESSAGE stored = it->second;
    if (WcsICmp(ParentPart(temp).c_str(), ParentPart(target).c_str()) != 0) return static_cast<DWORD>(E_NOTIMPL);
    DWORD old = 0;
    HRESULT hr = m_api.ResolvePath(target, 0, &old, 0);
    if (hr == static_cast<HRESULT>(ERROR_FILE_NOT_FOUND)) old = 0;
    else if (hr != S_OK) return static_cast<DWORD>(hr);
    if (old == stored.id) old = 0;
    // The name the new message has once the one it replaces is gone.
    std::vector<tagWINMAIL_ENTRY> entries;
    hr = m_api.ReadFolderMessages(stored.folder, entries, old);
    if (FAILED(hr)) return static_cast<DWORD>(hr);
    const auto mine = std::find_if(entries.begin(), entries.end(), [&](const tagWINMAIL_ENTRY& e) { return e.id == stored.id; });
    if (mine == entries.end()) return ERROR_FILE_NOT_FOUND;
    if (WcsICmp(mine->name.c_str(), GetFileNamePart(target)) != 0) return static_cast<DWORD>(E_NOTIMPL);
    if (old) {
        IStoreFolder* folder = m_api.OpenFolder(stored.folder);
        if (!folder) return static_cast<DWORD>(E_FAIL);
        MESSAGEIDLIST list{static_cast<DWORD>(sizeof(MESSAGEIDLIST)), 1, &old};
        hr = folder->DeleteMessages(&list, 0, nullptr);
        folder->Release();
        m_api.DropCaches();
        if (FAILED(hr)) return static_cast<DWORD>(hr);
    }
    m_tempMessages.erase(TempKey(temp));
    m_api.DropCaches();
    return 0;
}

DWORD CSyncFileSysWindowsMail::RemoveFile(const WCHAR* path, int, int)
{
    if (!path || !*path) return static_cast<DWORD>(E_INVALIDARG);
    NotifyLog(1, path);
    if (IsTemporaryName(path)) {
        CWindowsMailMsg message;
        const HRESULT hr = OpenTemp(path, message);
        m_tempMessages.erase(TempKey(path));
        if (hr != S_OK) return static_cast<DWORD>(hr);
        MESSAGEID id = message.Id();
        MESSAGEIDLIST list{static_cast<DWORD>(sizeof(MESSAGEIDLIST)), 1, &id};
        const HRESULT deleted = message.Folder()->DeleteMessages(&list, 0, nullptr);
        m_api.DropCaches();
        return static_cast<DWORD>(deleted);
    }
    return static_cast<DWORD>(m_api.DeleteMessage(path));
}

DWORD CSyncFileSysWindowsMail::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!oldPath || !*oldPath || !newPath || !*newPath) return static_cast<DWORD>(E_INVALIDARG);
    if (IsTemporaryName(oldPath)) return CommitTemporary(oldPath, newPath);
    CWindowsMailMsg message;
    const HRESULT hr = m_api.OpenMessage(oldPath, message, 0);
    if (hr != S_OK) return static_cast<DWORD>(hr);
    message.Reset();
    // A message's name follows from its subject and time.
    if (WcsICmp(GetFileNamePart(oldPath), GetFileNamePart(newPath)) != 0) return static_cast<DWORD>(E_NOTIMPL);
    if (WcsICmp(ParentPart(oldPath).c_str(), ParentPart(newPath).c_str()) == 0) return 0;
    return static_cast<DWORD>(m_api.MoveMessage(oldPath, newPath, CMF_MOVE));
}

namespace {

CSyncFileSys* NewWindowsMailSide(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CSyncFileSysWindowsMail(); }

} // namespace

void RegisterWindowsMailSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_WINDOWS_MAIL, FILESYS_WINMAIL, u"Windows Mail", nullptr, 0,
                                          &NewWindowsMailSide, nullptr, nullptr};
    RegisterSideKind(entry);
}
