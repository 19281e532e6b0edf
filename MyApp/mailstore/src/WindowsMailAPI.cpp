#include "mailstore/WindowsMailAPI.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "filesys/MarkedNames.h"
#include "filesys/TempTarget.h"
#include "foundation/Crc32.h"
#include "foundation/FileList.h"
#include "foundation/MsgLog.h"
#include "foundation/NameRules.h"
#include "foundation/PathUtils.h"
#include "mailstore/MapiEx.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/wstr.h"

const WCHAR* const g_windowsMailSpecialNames[kWindowsMailSpecialCount] = {u"@InBox",   u"@OutBox", u"@Sent",
                                                                         u"@Deleled", u"@Draft",  u"@Junk"};

namespace {

// The process-wide lock of every Windows Mail call, re-entrant, and who
// holds it (for the tests' instrumented store).
struct tagWINMAIL_LOCK {
    std::recursive_mutex mutex;
    std::atomic<std::thread::id> owner{};
    int depth = 0;
};

tagWINMAIL_LOCK& MailLock()
{
    static tagWINMAIL_LOCK lock;
    return lock;
}

class CMailLockHolder {
public:
    CMailLockHolder()
    {
        MailLock().mutex.lock();
        if (MailLock().depth++ == 0) MailLock().owner = std::this_thread::get_id();
    }
    ~CMailLockHolder()
    {
        if (--MailLock().depth == 0) MailLock().owner = std::thread::id();
        MailLock().mutex.unlock();
    }
    CMailLockHolder(const CMailLockHolder&) = delete;
    CMailLockHolder& operator=(const CMailLockHolder&) = delete;
};

// The special folders' ids, process-wide, filled by every Open.
DWORD g_specialIds[kWindowsMailSpecialCount] = {FOLDERID_INVALID, FOLDERID_INVALID, FOLDERID_INVALID,
                                                FOLDERID_INVALID, FOLDERID_INVALID, FOLDERID_INVALID};

uint64_t TimeValue(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

bool IsWildcard(const std::u16string& s)
{
    return WcsICmp(s.c_str(), u"*.*") == 0 || WcsICmp(s.c_str(), u"*.eml") == 0;
}

bool IsRootPath(const std::u16string& p)
{
    return p.empty() || p == u"\\" || p == u"\\*.*" || WcsICmp(p.c_str(), u"\\*.eml") == 0;
}

// The part of a folder name that identifies it: "@InBox@Inbox" is
// compared as "@InBox"; "@@" coded names whole.
std::u16string SignificantPart(const std::u16string& name)
{
    if (name.size() > 1 && name[0] == u'@' && name[1] != u'@') {
        const size_t second = name.find(u'@', 1);
        if (second != std::u16string::npos) return name.substr(0, second);
    }
    return name;
}

bool PutEntry(BYTE** list, int32_t* capacity, const std::u16string& name, bool folder, uint64_t time, uint64_t size,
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
    item->size = static_cast<int64_t>(size);
    item->secondSize = static_cast<int64_t>(size);
    std::memcpy(item->Name(), name.data(), name.size() * 2);
    return PutFileListItem(*list, *capacity, item, 0) != 0;
}

HRESULT LastErrorOr(HRESULT fallback)
{
    const DWORD e = GetLastError();
    return e ? static_cast<HRESULT>(e) : fallback;
}

} // namespace

// ---- CWindowsMailMsg ---------------------------------------------------------------

CWindowsMailMsg::CWindowsMailMsg()
{
    m_props.cbSize = sizeof(MESSAGEPROPS);
}

CWindowsMailMsg::~CWindowsMailMsg() { Reset(); }

void CWindowsMailMsg::Reset()
{
    CMailLockHolder lock;
    if (m_folder) {
        if (m_propsState == 1) m_folder->FreeMessageProps(&m_props);
        m_folder->Release();
    }
    m_folder = nullptr;
    m_id = 0;
    std::memset(&m_props, 0, sizeof m_props);
    m_props.cbSize = sizeof(MESSAGEPROPS);
    m_propsState = 0;
}

HRESULT CWindowsMailMsg::Attach(IStoreFolder* folder, MESSAGEID id)
{
    CMailLockHolder lock;
    Reset();
    if (!folder) return E_INVALIDARG;
    folder->AddRef();
    m_folder = folder;
    m_id = id;
    if (id == 0) return S_OK;   // the folder alone: a message still to be stored
    const HRESULT hr = folder->GetMessageProps(id, 0, &m_props);
    if (hr == S_OK) m_propsState = 1;
    return hr;
}

int CWindowsMailMsg::AttachProps(IStoreFolder* folder, const MESSAGEPROPS& props)
{
    CMailLockHolder lock;
    Reset();
    if (!folder) return 0;
    folder->AddRef();
    m_folder = folder;
    m_id = props.dwMessageId;
    m_props = props;
    m_propsState = 2;
    return 1;
}

int CWindowsMailMsg::GetTime(uint64_t* out) const
{
    uint64_t t = 0;
    if (m_propsState) {
        if (m_props.ftReceived.dwLowDateTime && m_props.ftReceived.dwHighDateTime)
            t = TimeValue(m_props.ftReceived);
        else if (m_props.ftSent.dwLowDateTime && m_props.ftSent.dwHighDateTime)
            t = TimeValue(m_props.ftSent);
    }
    if (out) *out = t;
    return t != 0;
}

uint32_t CWindowsMailMsg::GetSize() const { return m_propsState ? m_props.cbMessage : 0; }

int CWindowsMailMsg::IsRead() const { return !m_propsState || !(m_props.dwState & MSG_UNREAD); }

void CWindowsMailMsg::GetKey(tagMAPI_NAME_KEY* key) const
{
    if (!key) return;
    key->crc = m_propsState && m_props.pszSubject ? Crc32StringA(m_props.pszSubject) : 0;
    uint64_t t = 0;
    GetTime(&t);
    key->time = {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

void CWindowsMailMsg::GetItemName(std::u16string& out) const
{
    tagMAPI_NAME_KEY key{};
    GetKey(&key);
    const std::u16string subject =
        EscapeMailSubject(WideFromUtf8(m_propsState && m_props.pszNormalSubject ? m_props.pszNormalSubject : ""));
    BuildMailItemName(out, subject.c_str(), &key, MAIL_NAME_WINDOWS_MAIL);
}

HRESULT CWindowsMailMsg::SaveToFile(const WCHAR* localPath)
{
    CMailLockHolder lock;
    if (!m_folder || !localPath || !*localPath) return E_INVALIDARG;
    IStream* stream = nullptr;
    HRESULT hr = m_folder->OpenMessage(m_id, IID_IStream, reinterpret_cast<void**>(&stream));
    if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_FAIL;
    // Written beside the target and renamed onto it only when complete.
    CTempTarget target(localPath);
    HANDLE file = CreateFileW(target.Path(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        stream->Release();
        return static_cast<HRESULT>(GetLastError());
    }
    std::vector<char> buffer(1u << 16);
    hr = S_OK;
    for (;;) {
        ULONG read = 0;
        hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read);
        if (FAILED(hr) || read == 0) break;
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), read, &written, nullptr) || written != read) {
            hr = LastErrorOr(E_FAIL);
            break;
        }
    }
    if (!CloseHandle(file) && SUCCEEDED(hr)) hr = LastErrorOr(E_FAIL);
    stream->Release();
    if (FAILED(hr)) return hr;
    if (const DWORD rc = target.Commit()) return static_cast<HRESULT>(rc);
    if (!IsRead()) SetFileAttributesW(localPath, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE);
    return S_OK;
}

HRESULT CWindowsMailMsg::ImportFile(const WCHAR* localPath, const FILETIME* time, MESSAGEID* newId)
{
    CMailLockHolder lock;
    if (newId) *newId = 0;
    if (!m_folder || !localPath || !*localPath) return E_INVALIDARG;
    HANDLE file = CreateFileW(localPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<HRESULT>(GetLastError());
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    std::vector<char> buffer(static_cast<size_t>(std::min<LONGLONG>(std::max<LONGLONG>(size.QuadPart, 1), 65536)));
    IStream* stream = nullptr;
    MESSAGEID id = 0;
    HRESULT hr = m_folder->CreateStream(nullptr, 0, &stream, &id);
    if (SUCCEEDED(hr)) {
        LONGLONG done = 0;
        while (done < size.QuadPart) {
            DWORD read = 0;
            if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
                hr = LastErrorOr(E_FAIL);
                break;
            }
            if (read == 0) break;
            ULONG written = 0;
            hr = stream->Write(buffer.data(), read, &written);
            if (FAILED(hr)) break;
            done += read;
        }
        if (SUCCEEDED(hr)) hr = m_folder->CommitStream(nullptr, 0, 0, stream, id, nullptr);
        stream->Release();
    }
    CloseHandle(file);
    if (FAILED(hr)) return hr;
    // The new message takes the time of its source, so its name and time
    // follow the source; without that it would not count as stored.
    if (time && time->dwHighDateTime) {
        IMimeMessage* mime = nullptr;
        hr = m_folder->OpenMessage(id, IID_IMimeMessage, reinterpret_cast<void**>(&mime));
        if (SUCCEEDED(hr)) {
            PROPVARIANT value{};
            value.vt = VT_FILETIME;
            value.filetime = *time;
            hr = mime->SetProp(PIDSTR_ATT_RECVTIME, 0, &value);
            if (SUCCEEDED(hr)) hr = mime->Commit(0);
            mime->Release();
        }
        if (FAILED(hr)) {
            MESSAGEIDLIST list{static_cast<DWORD>(sizeof(MESSAGEIDLIST)), 1, &id};
            m_folder->DeleteMessages(&list, 0, nullptr);
            return hr;
        }
    }
    if (newId) *newId = id;
    return S_OK;
}

// ---- CWindowsMailAPI ----------------------------------------------------------------

CWindowsMailAPI::CWindowsMailAPI() = default;

CWindowsMailAPI::~CWindowsMailAPI()
{
    Close();
    ClearMessageIndex();
}

WCHAR CWindowsMailAPI::GetSeparator() { return u'\\'; }

bool CWindowsMailAPI::LockHeldByThisThread() { return MailLock().owner.load() == std::this_thread::get_id(); }

int CWindowsMailAPI::Open()
{
    CMailLockHolder lock;
    if (m_namespace) return 1;
    if (!m_comInitialised) {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        m_comInitialised = hr == S_OK || hr == S_FALSE;
    }
    IStoreNamespace* ns = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StoreNamespace, nullptr, CLSCTX_INPROC_SERVER, IID_IStoreNamespace,
                                  reinterpret_cast<void**>(&ns));
    if (SUCCEEDED(hr) && ns) hr = ns->Initialize(nullptr, 0);
    else if (SUCCEEDED(hr)) hr = E_FAIL;
    if (FAILED(hr)) {
        AppLogPrintf(u"Init Windows Mail API Failed. Error=%08X", static_cast<unsigned>(hr));
        if (ns) ns->Release();
        SetLastError(static_cast<DWORD>(hr));
        return 0;
    }
    m_namespace = ns;
    for (int type = 0; type < kWindowsMailSpecialCount; ++type) {
        g_specialIds[type] = FOLDERID_INVALID;
        IStoreFolder* folder = nullptr;
        if (SUCCEEDED(ns->OpenSpecialFolder(static_cast<SPECIALFOLDER>(type), 0, &folder)) && folder) {
            FOLDERPROPS props{};
            props.cbSize = sizeof props;
            if (SUCCEEDED(folder->GetFolderProps(0, &props))) g_specialIds[type] = props.dwFolderId;
            folder->Release();
        }
        // A store without a junk folder has none: "@Junk" stays unresolved.
    }
    return 1;
}

void CWindowsMailAPI::Close()
{
    CMailLockHolder lock;
    m_cachePath.clear();
    m_cacheDepth = 0;
    m_cacheId = 0;
    if (m_namespace) m_namespace->Release();
    m_namespace = nullptr;
    if (m_comInitialised) CoUninitialize();
    m_comInitialised = false;
}

int CWindowsMailAPI::SpecialIndexOf(DWORD id) const
{
    for (int i = 0; i < kWindowsMailSpecialCount; ++i)
        if (g_specialIds[i] != FOLDERID_INVALID && g_specialIds[i] == id) return i;
    return -1;
}

void CWindowsMailAPI::SetFolderCache(const WCHAR* path, size_t length, int depth, DWORD id)
{
    CMailLockHolder lock;
    if (!path || length == 0 || id == FOLDERID_INVALID) {
        m_cachePath.clear();
        m_cacheDepth = 0;
        m_cacheId = 0;
        return;
    }
    std::u16string cached = m_cachePath;
    if (!cached.empty() && cached.back() == u'\\') cached.pop_back();
    if (cached.size() == length && WcsNICmp(cached.c_str(), path, length) == 0) return;
    m_cachePath.assign(path, length);
    m_cacheDepth = depth;
    m_cacheId = id;
}

void CWindowsMailAPI::ClearMessageIndex()
{
    CMailLockHolder lock;
    m_index.clear();
    m_indexPath.clear();
}

void CWindowsMailAPI::DropCaches()
{
    CMailLockHolder lock;
    SetFolderCache(nullptr, 0, 0, 0);
    ClearMessageIndex();
}

IStoreFolder* CWindowsMailAPI::OpenFolder(DWORD id)
{
    CMailLockHolder lock;
    if (!m_namespace) return nullptr;
    IStoreFolder* folder = nullptr;
    const HRESULT hr = m_namespace->OpenFolder(id, 0, &folder);
    if (FAILED(hr)) {
        SetLastError(static_cast<DWORD>(hr));
        return nullptr;
    }
    return folder;
}

std::u16string CWindowsMailAPI::ListedFolderName(const FOLDERPROPS& props, bool topLevel) const
{
    const std::u16string name = WideFromUtf8(props.szName);
    // Big enough that no name is ever cut: the coding must be reversible.
    std::vector<WCHAR> coded(name.size() * 4 + 8);
    EncodeSafeNameChars(name.c_str(), static_cast<int>(name.size()), coded.data(), static_cast<int>(coded.size()) - 1);
    std::u16string listed = name;
    if (std::char_traits<char16_t>::find(coded.data(), std::char_traits<char16_t>::length(coded.data()), u'%') ||
        std::char_traits<char16_t>::find(coded.data(), std::char_traits<char16_t>::length(coded.data()), u'(')) {
        listed = u"@@";
        listed += coded.data();
        while (!listed.empty() && (listed.back() == u' ' || listed.back() == u'.')) listed.pop_back();
    }
    if (topLevel) {
        const int special = SpecialIndexOf(props.dwFolderId);
        if (special >= 0) listed = std::u16string(g_windowsMailSpecialNames[special]) + (listed.rfind(u"@@", 0) == 0 ? u"" : u"@") + listed;
    }
    return listed;
}

HRESULT CWindowsMailAPI::FindSubFolder(DWORD parent, const WCHAR* name, DWORD* id, int create)
{
    CMailLockHolder lock;
    if (!name || !id) return E_INVALIDARG;
    if (!m_namespace) return E_NOINTERFACE;
    const std::u16string wanted = SignificantPart(name);
    FOLDERPROPS props{};
    props.cbSize = sizeof props;
    HENUMSTORE e = nullptr;
    HRESULT hr = m_namespace->GetFirstSubFolder(parent, &props, &e);
    bool found = false;
    while (hr == S_OK) {
        const std::u16string listed = SignificantPart(ListedFolderName(props, parent == FOLDERID_ROOT));
        if (listed.size() == wanted.size() && WcsICmp(listed.c_str(), wanted.c_str()) == 0) {
            *id = props.dwFolderId;
            found = true;
            break;
        }
        hr = m_namespace->GetNextSubFolder(e, &props);
    }
    if (e) m_namespace->GetSubFolderClose(e);
    if (found) return S_OK;
    if (FAILED(hr)) return hr;   // the enumeration failed: not a missing folder
    if (!create) return static_cast<HRESULT>(ERROR_PATH_NOT_FOUND);
    // "@@" names are decoded, so the folder made is the one they stand for.
    std::u16string title;
    if (name[0] == u'@' && name[1] == u'@') {
        if (!DecodeSafeNameChars(name + 2, static_cast<int>(std::char_traits<char16_t>::length(name + 2)), title))
            return static_cast<HRESULT>(ERROR_INVALID_NAME);
    } else {
        WCHAR buffer[260];
        GetMailItemTitle(name, buffer, 260);
        title = buffer;
    }
    STOREFOLDERID made = FOLDERID_INVALID;
    hr = m_namespace->CreateFolder(parent, Utf8FromWide(title).c_str(), 0, &made);
    if (hr == STORE_E_FOLDEREXISTS && made != FOLDERID_INVALID) hr = S_OK;
    if (hr == STORE_E_BADNAME) return static_cast<HRESULT>(ERROR_INVALID_NAME);
    if (SUCCEEDED(hr)) *id = made;
    return hr;
}

HRESULT CWindowsMailAPI::ReadFolderMessages(DWORD folderId, std::vector<tagWINMAIL_ENTRY>& out, MESSAGEID excluded)
{
    CMailLockHolder lock;
    out.clear();
    IStoreFolder* folder = OpenFolder(folderId);
    if (!folder) return LastErrorOr(E_FAIL);
    std::vector<std::u16string> subjects;
    MESSAGEPROPS props{};
    props.cbSize = sizeof props;
    HENUMSTORE e = nullptr;
    HRESULT hr = folder->GetFirstMessage(0, 0, 0xFFFFFFFFu, &props, &e);
    while (hr == S_OK) {
        if (excluded && props.dwMessageId == excluded) {
            folder->FreeMessageProps(&props);
            hr = folder->GetNextMessage(e, 0, &props);
            continue;
        }
        CWindowsMailMsg message;
        message.AttachProps(folder, props);
        tagWINMAIL_ENTRY entry;
        entry.id = message.Id();
        message.GetKey(&entry.key);
        message.GetTime(&entry.time);
        entry.size = message.GetSize();
        entry.read = message.IsRead() != 0;
        subjects.push_back(EscapeMailSubject(WideFromUtf8(props.pszNormalSubject ? props.pszNormalSubject : "")));
        out.push_back(entry);
        message.Reset();
        folder->FreeMessageProps(&props);
        hr = folder->GetNextMessage(e, 0, &props);
    }
    if (e) folder->GetMessageClose(e);
    folder->Release();
    if (FAILED(hr)) {
        out.clear();
        return hr;
    }
    // Messages come in id order: the rule keeps the first of a name.
    std::vector<tagMAIL_KEY_SLOT> slots;
    for (tagWINMAIL_ENTRY& entry : out) slots.push_back({&entry.key, entry.time, false});
    MakeMailKeysUnique(slots);
    for (size_t i = 0; i < out.size(); ++i) BuildMailItemName(out[i].name, subjects[i].c_str(), &out[i].key, MAIL_NAME_WINDOWS_MAIL);
    return S_OK;
}

int CWindowsMailAPI::LoadMessageIndex(const WCHAR* folderPath, DWORD folderId)
{
    CMailLockHolder lock;
    if (!folderPath || !m_namespace) return 0;
    if (!m_indexPath.empty() && WcsICmp(m_indexPath.c_str(), folderPath) == 0) return 1;
    ClearMessageIndex();
    std::vector<tagWINMAIL_ENTRY> entries;
    const HRESULT hr = ReadFolderMessages(folderId, entries);
    if (FAILED(hr)) {
        SetLastError(static_cast<DWORD>(hr));
        return 0;
    }
    m_indexPath = folderPath;
    for (const tagWINMAIL_ENTRY& entry : entries)
        m_index[{entry.key.crc, TimeValue(entry.key.time)}] = entry.id;
    return 1;
}

int CWindowsMailAPI::FindMessage(const tagMAPI_NAME_KEY& key, DWORD* id)
{
    CMailLockHolder lock;
    const auto it = m_index.find({key.crc, TimeValue(key.time)});
    if (it == m_index.end()) return 0;
    if (id) *id = it->second;
    return 1;
}

HRESULT CWindowsMailAPI::ResolvePath(const WCHAR* path, int wantFolder, DWORD* id, int create)
{
    CMailLockHolder lock;
    if (!m_namespace) return E_NOINTERFACE;
    if (!path || !id) return E_INVALIDARG;
    const std::u16string p(path);
    if (IsRootPath(p)) {
        *id = FOLDERID_ROOT;
        return S_OK;
    }
    const size_t n = m_cachePath.size();
    if (n && p.size() >= n && WcsNICmp(p.c_str(), m_cachePath.c_str(), n) == 0) {
        const std::u16string rest = p.substr(n);
        if (rest.empty() || rest == u"\\" || (rest[0] == u'\\' && IsWildcard(rest.substr(1)))) {
            *id = m_cacheId;
            return S_OK;
        }
        if (rest[0] == u'\\') return ResolveFrom(p, n + 1, m_cacheId, m_cacheDepth, wantFolder, id, create);
    }
    return ResolveFrom(p, 0, FOLDERID_ROOT, 0, wantFolder, id, create);
}

HRESULT CWindowsMailAPI::ResolveFrom(const std::u16string& path, size_t pos, DWORD current, int depth, int wantFolder,
                                     DWORD* id, int create)
{
    for (;;) {
        const size_t sep = path.find(u'\\', pos);
        const bool last = sep == std::u16string::npos;
        const std::u16string component = path.substr(pos, last ? std::u16string::npos : sep - pos);
        if (!last && component.empty() && depth == 0) {
            pos = sep + 1;
            continue;
        }
        if (last) {
            SetFolderCache(path.c_str(), pos > 0 ? pos - 1 : 0, depth, current);
            if (component.empty() || IsWildcard(component)) {
                *id = current;
                return S_OK;
            }
        }
        DWORD next = FOLDERID_INVALID;
        HRESULT hr = S_OK;
        if (current != FOLDERID_ROOT && last && !wantFolder) {
            if (!LoadMessageIndex(path.substr(0, pos - 1).c_str(), current)) return LastErrorOr(E_FAIL);
            std::u16string name = component;
            if (WcsNICmp(name.c_str(), u"_KV8_", 5) == 0) {
                WCHAR shortName[kMarkedShortNameChars + 1] = {};
                const WCHAR* digest = nullptr;
                ParseMarkedName(name.c_str(), 0, shortName, &digest);
                if (digest) name = shortName;
            }
            tagMAPI_NAME_KEY key{};
            int flags = 0;
            if (!ParseMailItemName(name.c_str(), &key, &flags, nullptr)) return E_FAIL;
            if (!FindMessage(key, &next)) {
                if (!create) return static_cast<HRESULT>(ERROR_FILE_NOT_FOUND);
                *id = 0;
                return S_OK;
            }
            *id = next;
            return S_OK;
        }
        if (current == FOLDERID_ROOT) {
            int special = -1;
            for (int i = 0; i < kWindowsMailSpecialCount && special < 0; ++i)
                if (MatchSpecialName(component.c_str(), g_windowsMailSpecialNames[i])) special = i;
            if (special >= 0) {
                if (g_specialIds[special] == FOLDERID_INVALID) return static_cast<HRESULT>(ERROR_PATH_NOT_FOUND);
                next = g_specialIds[special];
            } else if (last && !wantFolder) {
                return E_NOTIMPL;
            } else {
                hr = FindSubFolder(FOLDERID_ROOT, component.c_str(), &next, create);
            }
        } else {
            hr = FindSubFolder(current, component.c_str(), &next, create);
        }
        if (hr != S_OK) return hr;
        if (last) {
            *id = next;
            return S_OK;
        }
        current = next;
        ++depth;
        pos = sep + 1;
    }
}

HRESULT CWindowsMailAPI::ListFolder(const WCHAR* path, BYTE** buffer, int32_t* size, DWORD flags)
{
    CMailLockHolder lock;
    if (!buffer || !size) return E_INVALIDARG;
    *buffer = nullptr;
    *size = 0;
    DWORD folderId = 0;
    if (ResolvePath(path, 1, &folderId, 0) != S_OK) return static_cast<HRESULT>(ERROR_PATH_NOT_FOUND);
    BYTE* list = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
    if (!list) return E_OUTOFMEMORY;
    int32_t capacity = kFileListBlockSize;
    HRESULT hr = S_OK;
    FOLDERPROPS props{};
    props.cbSize = sizeof props;
    HENUMSTORE e = nullptr;
    hr = m_namespace->GetFirstSubFolder(folderId, &props, &e);
    while (hr == S_OK) {
        if (!PutEntry(&list, &capacity, ListedFolderName(props, folderId == FOLDERID_ROOT), true, 0, 0,
                      FILE_ATTRIBUTE_DIRECTORY)) {
            hr = E_OUTOFMEMORY;
            break;
        }
        hr = m_namespace->GetNextSubFolder(e, &props);
    }
    if (e) m_namespace->GetSubFolderClose(e);
    if (SUCCEEDED(hr)) hr = S_OK;
    if (SUCCEEDED(hr) && !(flags & 1) && folderId != FOLDERID_ROOT) {
        std::vector<tagWINMAIL_ENTRY> entries;
        hr = ReadFolderMessages(folderId, entries);
        for (size_t i = 0; SUCCEEDED(hr) && i < entries.size(); ++i) {
            const tagWINMAIL_ENTRY& m = entries[i];
            const DWORD attributes = m.read ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE;
            if (!PutEntry(&list, &capacity, m.name, false, m.time, m.size, attributes)) hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) {
        std::free(list);
        return hr;
    }
    *buffer = list;
    *size = capacity;
    return S_OK;
}

HRESULT CWindowsMailAPI::OpenMessage(const WCHAR* path, CWindowsMailMsg& message, int create)
{
    CMailLockHolder lock;
    message.Reset();
    if (!path) return E_INVALIDARG;
    const std::u16string p(path);
    const size_t cut = p.rfind(u'\\');
    if (cut == std::u16string::npos) return static_cast<HRESULT>(ERROR_INVALID_NAME);
    DWORD folderId = 0, messageId = 0;
    HRESULT hr = ResolvePath(p.substr(0, cut).c_str(), 1, &folderId, create);
    if (hr != S_OK) return hr;
    hr = ResolvePath(path, 0, &messageId, create);
    if (hr != S_OK) return hr;
    if (folderId == FOLDERID_ROOT) return E_NOTIMPL;
    IStoreFolder* folder = OpenFolder(folderId);
    if (!folder) return LastErrorOr(E_FAIL);
    hr = message.Attach(folder, messageId);
    folder->Release();
    if (create && messageId == 0) return S_OK;
    return hr;
}

HRESULT CWindowsMailAPI::MoveMessage(const WCHAR* source, const WCHAR* target, DWORD flags)
{
    CMailLockHolder lock;
    if (!source || !target) return E_INVALIDARG;
    const std::u16string s(source), t(target);
    const size_t sc = s.rfind(u'\\'), tc = t.rfind(u'\\');
    if (sc == std::u16string::npos || tc == std::u16string::npos) return static_cast<HRESULT>(ERROR_INVALID_NAME);
    DWORD sourceFolder = 0, id = 0, targetFolder = 0;
    HRESULT hr = ResolvePath(s.substr(0, sc).c_str(), 1, &sourceFolder, 0);
    if (hr == S_OK) hr = ResolvePath(source, 0, &id, 0);
    if (hr != S_OK) return hr;
    IStoreFolder* from = OpenFolder(sourceFolder);
    if (!from) return LastErrorOr(E_FAIL);
    hr = ResolvePath(t.substr(0, tc).c_str(), 1, &targetFolder, 1);
    IStoreFolder* to = hr == S_OK ? OpenFolder(targetFolder) : nullptr;
    if (hr == S_OK && !to) hr = LastErrorOr(E_FAIL);
    if (to) {
        MESSAGEIDLIST list{static_cast<DWORD>(sizeof(MESSAGEIDLIST)), 1, &id};
        hr = m_namespace->CopyMoveMessages(from, to, &list, flags, 1, nullptr);
        to->Release();
    }
    from->Release();
    DropCaches();
    return hr;
}

HRESULT CWindowsMailAPI::DeleteMessage(const WCHAR* path)
{
    CMailLockHolder lock;
    if (!path) return E_INVALIDARG;
    const std::u16string p(path);
    const size_t cut = p.rfind(u'\\');
    if (cut == std::u16string::npos) return static_cast<HRESULT>(ERROR_INVALID_NAME);
    DWORD folderId = 0, id = 0;
    HRESULT hr = ResolvePath(p.substr(0, cut).c_str(), 1, &folderId, 0);
    if (hr != S_OK) return hr;
    hr = ResolvePath(path, 0, &id, 0);
    if (hr != S_OK) return hr;
    IStoreFolder* folder = OpenFolder(folderId);
    if (!folder) return LastErrorOr(E_FAIL);
    MESSAGEIDLIST list{static_cast<DWORD>(sizeof(MESSAGEIDLIST)), 1, &id};
    hr = folder->DeleteMessages(&list, 0, nullptr);
    folder->Release();
    DropCaches();
    return hr;
}

HRESULT CWindowsMailAPI::DeleteFolder(const WCHAR* path)
{
    CMailLockHolder lock;
    DWORD id = 0;
    HRESULT hr = ResolvePath(path, 1, &id, 0);
    if (hr != S_OK) return hr;
    if (!m_namespace) return E_FAIL;
    if (id == FOLDERID_ROOT || SpecialIndexOf(id) >= 0) return E_ACCESSDENIED;
    hr = m_namespace->DeleteFolder(id, 0);
    DropCaches();
    return hr;
}
