// The MAPI library and the session: binding, initialisation, logon, the
// message store and its special folders.
#include "mailstore/MapiEx.h"

#include <cstring>
#include <mutex>

#include "foundation/CLastError.h"
#include "foundation/MessagePump.h"
#include "foundation/MsgLog.h"
#include "foundation/ServiceBuild.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/mapiprofiles.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/wstr.h"
#include "tasks/GlobalSettings.h"

const WCHAR* const g_mapiSpecialNames[kMapiSpecialCount] = {
    u"@InBox", u"@OutBox", u"@Sent", u"@Deleled", u"@Draft", u"@Contacts",
    u"@Appointments", u"@Journals", u"@Notes", u"@Tasks", u"@Junk",
};

bool MatchSpecialName(const WCHAR* name, const WCHAR* special)
{
    const size_t n = WcsLen(special);
    return name && WcsNICmp(name, special, n) == 0 && (name[n] == 0 || name[n] == u'@');
}

int CMapiBinary::Set(const void* data, ULONG count)
{
    Free();
    if (!count || !data) return 0;
    bytes = static_cast<BYTE*>(std::malloc(count));
    if (!bytes) return 0;
    std::memcpy(bytes, data, count);
    cb = count;
    return 1;
}

void CMapiBinary::Free()
{
    std::free(bytes);
    bytes = nullptr;
    cb = 0;
}

// ---- the library -------------------------------------------------------------

namespace {

struct tagMAPI_LIBRARY {
    std::mutex lock;   // serialises loading and binding between sessions
    void* componentLibrary = nullptr;
    void* systemLibrary = nullptr;   // the system folder's MAPI library
    void* stubLibrary = nullptr;
    tagMAPI_FUNCTIONS functions{};
    PFN_FGetComponentPath getComponentPath = nullptr;
    std::u16string systemFolder;
};

tagMAPI_LIBRARY& Library()
{
    static tagMAPI_LIBRARY library;   // built once, safely, by the first session
    return library;
}

std::u16string SystemFolder()
{
    tagMAPI_LIBRARY& lib = Library();
    if (lib.systemFolder.empty()) lib.systemFolder = GetMapiSystemFolder();
    return lib.systemFolder;
}

std::u16string InSystemFolder(const WCHAR* file) { return SystemFolder() + u"/" + file; }

// The stub library of the system folder, when one is installed.
constexpr const WCHAR* kStubLibrary = u"libtvxmapistub.so";

template <class T>
void BindOne(void* library, T& slot, const char* decorated, const char* plain)
{
    void* p = nullptr;
    if (decorated) p = GetSharedLibraryProc(library, decorated);
    if (!p) p = GetSharedLibraryProc(library, plain);
    slot = reinterpret_cast<T>(p);
}

// Every pointer is assigned, found or not.
void BindMapiFunctions(void* library)
{
    tagMAPI_FUNCTIONS& f = Library().functions;
    BindOne(library, f.MAPIInitialize, nullptr, "MAPIInitialize");
    BindOne(library, f.MAPIUninitialize, nullptr, "MAPIUninitialize");
    BindOne(library, f.UlRelease, "UlRelease@4", "UlRelease");
    BindOne(library, f.FreeProws, "FreeProws@4", "FreeProws");
    BindOne(library, f.MAPIAdminProfiles, nullptr, "MAPIAdminProfiles");
    BindOne(library, f.MAPILogonEx, nullptr, "MAPILogonEx");
    BindOne(library, f.MAPIFreeBuffer, nullptr, "MAPIFreeBuffer");
    BindOne(library, f.MAPIAllocateMore, nullptr, "MAPIAllocateMore");
    BindOne(library, f.MAPIAllocateBuffer, nullptr, "MAPIAllocateBuffer");
    BindOne(library, f.MAPIGetDefaultMalloc, "MAPIGetDefaultMalloc@0", "MAPIGetDefaultMalloc");
    BindOne(library, f.FreePadrlist, "FreePadrlist@4", "FreePadrlist");
    BindOne(library, f.PpropFindProp, "PpropFindProp@12", "PpropFindProp");
    BindOne(library, f.WrapCompressedRTFStream, nullptr, "WrapCompressedRTFStream");
    BindOne(library, f.OpenIMsgOnIStg, "OpenIMsgOnIStg@44", "OpenIMsgOnIStg");
    BindOne(library, f.OpenIMsgSession, "OpenIMsgSession@12", "OpenIMsgSession");
    BindOne(library, f.CloseIMsgSession, "CloseIMsgSession@4", "CloseIMsgSession");
}

bool AllBound(const tagMAPI_FUNCTIONS& f)
{
    const void* all[] = {
        reinterpret_cast<const void*>(f.MAPIInitialize),       reinterpret_cast<const void*>(f.MAPIUninitialize),
        reinterpret_cast<const void*>(f.UlRelease),            reinterpret_cast<const void*>(f.FreeProws),
        reinterpret_cast<const void*>(f.MAPIAdminProfiles),    reinterpret_cast<const void*>(f.MAPILogonEx),
        reinterpret_cast<const void*>(f.MAPIFreeBuffer),       reinterpret_cast<const void*>(f.MAPIAllocateMore),
        reinterpret_cast<const void*>(f.MAPIAllocateBuffer),   reinterpret_cast<const void*>(f.MAPIGetDefaultMalloc),
        reinterpret_cast<const void*>(f.FreePadrlist),         reinterpret_cast<const void*>(f.PpropFindProp),
        reinterpret_cast<const void*>(f.WrapCompressedRTFStream), reinterpret_cast<const void*>(f.OpenIMsgOnIStg),
        reinterpret_cast<const void*>(f.OpenIMsgSession),      reinterpret_cast<const void*>(f.CloseIMsgSession),
    };
    for (const void* p : all)
        if (!p) return false;
    return true;
}

// A registry value counts when it is non-empty text, a number or a list;
// its text is handed on narrow.
bool ReadClientValue(HKEY key, const WCHAR* name, std::string& out)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0) return false;
    if (type != REG_SZ && type != REG_DWORD && type != REG_MULTI_SZ) return false;
    std::vector<BYTE> data(size + 2, 0);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return false;
    if (type == REG_DWORD) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), std::min<size_t>(4, size));
        out = std::to_string(v);
    } else {
        out = Utf8FromWide(reinterpret_cast<const WCHAR*>(data.data()));
    }
    return !out.empty();
}

// FGetComponentPath from the system library, else the stub library.
HRESULT GetComponentPath(const char* component, const char* qualifier, std::u16string& out)
{
    tagMAPI_LIBRARY& lib = Library();
    if (!lib.getComponentPath) {
        if (!lib.systemLibrary) lib.systemLibrary = LoadSharedLibrary(InSystemFolder(kMapiProviderLibrary).c_str());
        void* p = GetSharedLibraryProc(lib.systemLibrary, "FGetComponentPath");
        if (!p) {
            if (!lib.stubLibrary) lib.stubLibrary = LoadSharedLibrary(InSystemFolder(kStubLibrary).c_str());
            p = GetSharedLibraryProc(lib.stubLibrary, "FGetComponentPath");
        }
        lib.getComponentPath = reinterpret_cast<PFN_FGetComponentPath>(p);
    }
    if (!lib.getComponentPath) return E_FAIL;
    char path[MAX_PATH];
    std::memset(path, 0, sizeof path);
    if (!lib.getComponentPath(component, qualifier, path, MAX_PATH, TRUE))
        return static_cast<HRESULT>(0x80070000u | (GetLastError() & 0xFFFF));
    path[MAX_PATH - 1] = 0;
    out = WideFromUtf8(path);
    return S_OK;
}

// The default mail client's MAPI library, through its component.
std::u16string FindMapiLibraryPath()
{
    HKEY clients = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Clients\\Mail", 0, KEY_READ, &clients) != ERROR_SUCCESS) return {};
    WCHAR name[256] = {};
    DWORD bytes = sizeof name - 2, type = 0;
    const bool haveName = RegQueryValueExW(clients, u"", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes) ==
                              ERROR_SUCCESS &&
                          type == REG_SZ && name[0];
    RegCloseKey(clients);
    if (!haveName) return {};
    WCHAR keyName[256];
    WcsPrintf(keyName, 256, u"Software\\Clients\\Mail\\%s", name);
    HKEY client = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &client) != ERROR_SUCCESS) return {};
    std::string component, appLcid, officeLcid;
    const bool haveComponent = ReadClientValue(client, u"MSIComponentID", component);
    const bool haveApp = ReadClientValue(client, u"MSIApplicationLCID", appLcid);
    const bool haveOffice = ReadClientValue(client, u"MSIOfficeLCID", officeLcid);
    RegCloseKey(client);
    if (!haveComponent) return {};
    std::u16string path;
    if (haveApp && SUCCEEDED(GetComponentPath(component.c_str(), appLcid.c_str(), path)) && !path.empty()) return path;
    if (haveOffice && SUCCEEDED(GetComponentPath(component.c_str(), officeLcid.c_str(), path)) && !path.empty())
        return path;
    if (SUCCEEDED(GetComponentPath(component.c_str(), nullptr, path))) return path;
    return {};
}

} // namespace

const tagMAPI_FUNCTIONS& MapiFunctions() { return Library().functions; }

void LoadMapiLibrary()
{
    tagMAPI_LIBRARY& lib = Library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (lib.functions.MAPIInitialize) return;
    if (lib.componentLibrary) {
        BindMapiFunctions(lib.componentLibrary);
        if (lib.functions.MAPIInitialize) return;
    } else if (!GlobalSettings().bMapiOld) {
        const std::u16string path = FindMapiLibraryPath();
        if (!path.empty()) {
            lib.componentLibrary = LoadSharedLibrary(path.c_str());
            if (lib.componentLibrary) {
                BindMapiFunctions(lib.componentLibrary);
                if (lib.functions.MAPIInitialize) return;
            }
        }
    }
    if (!lib.systemLibrary) {
        lib.systemLibrary = LoadSharedLibrary(InSystemFolder(kMapiProviderLibrary).c_str());
        if (!lib.systemLibrary) return;
    }
    if (lib.systemLibrary != lib.componentLibrary) BindMapiFunctions(lib.systemLibrary);
}

void ResetMapiLibraryForTests()
{
    tagMAPI_LIBRARY& lib = Library();
    std::lock_guard<std::mutex> guard(lib.lock);
    // The libraries stay loaded (objects of them may still live); only the
    // handles and bindings are forgotten.
    lib.componentLibrary = lib.systemLibrary = lib.stubLibrary = nullptr;
    lib.functions = {};
    lib.getComponentPath = nullptr;
    lib.systemFolder.clear();
}

// ---- the session ----------------------------------------------------------------

CMapiEx::CMapiEx()
{
    m_keyCache.Init(
        [](const void* a, const void* b) {
            const auto* x = static_cast<const tagMAPI_NAME_KEY*>(a);
            const auto* y = static_cast<const tagMAPI_NAME_KEY*>(b);
            if (x->crc != y->crc) return x->crc < y->crc ? -1 : 1;
            const uint64_t tx = (uint64_t(x->time.dwHighDateTime) << 32) | x->time.dwLowDateTime;
            const uint64_t ty = (uint64_t(y->time.dwHighDateTime) << 32) | y->time.dwLowDateTime;
            return tx == ty ? 0 : tx < ty ? -1 : 1;
        },
        sizeof(tagKEY_RECORD));
    LoadMapiLibrary();
}

CMapiEx::~CMapiEx()
{
    Logoff();
    Uninitialize();
}

DWORD CMapiEx::Fail(const WCHAR* text, DWORD fallback)
{
    if (m_errors) return m_errors->SetLastErrorText(text);
    SetLastError(fallback);
    return fallback;
}

int CMapiEx::Initialize(CLastError* errors, int multithreaded)
{
    m_errors = errors;
    const tagMAPI_FUNCTIONS& f = MapiFunctions();
    if (!AllBound(f)) {
        SetLastError(static_cast<DWORD>(E_NOINTERFACE));
        AppLogWrite(u"Can not get all the MAPI functions.");
        return 0;
    }
    HRESULT hr = E_FAIL;
    try {
        MAPIINIT_0 init{0, MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NO_COINIT};
        hr = f.MAPIInitialize(multithreaded ? &init : nullptr);
    } catch (...) {
        hr = E_FAIL;
    }
    SetLastError(static_cast<DWORD>(hr));
    if (hr == S_OK) m_initialized = true;
    return hr == S_OK;
}

int CMapiEx::Logon()
{
    const tagMAPI_FUNCTIONS& f = MapiFunctions();
    if (!f.MAPILogonEx) {
        SetLastError(static_cast<DWORD>(E_NOINTERFACE));
        return 0;
    }
    HRESULT hr;
    IMAPISession* session = nullptr;
    const WCHAR* password = m_password.empty() ? nullptr : m_password.c_str();
    if (IsServiceBuild()) {
        // The service has nobody to ask: the configured profile, else the
        // default one, else "Outlook", then fewer and fewer details.
        std::u16string profile = m_profileName;
        if (profile.empty()) {
            IProfAdmin* admin = nullptr;
            if (SUCCEEDED(f.MAPIAdminProfiles(0, &admin)) && admin) {
                IMAPITable* table = nullptr;
                if (SUCCEEDED(admin->GetProfileTable(0, &table)) && table) {
                    SizedSPropTagArray<1> cols;
                    cols.aulPropTag[0] = PR_DISPLAY_NAME_W;
                    table->SetColumns(cols.get(), 0);
                    table->RestrictBoolean(PR_DEFAULT_PROFILE, TRUE);
                    SRowSet* rows = nullptr;
                    if (SUCCEEDED(table->QueryRows(1, 0, &rows)) && rows) {
                        if (rows->cRows && PROP_TYPE(rows->aRow[0].lpProps[0].ulPropTag) == PT_UNICODE)
                            profile = rows->aRow[0].lpProps[0].Value.lpszW;
                        f.FreeProws(rows);
                    }
                    table->Release();
                }
                admin->Release();
            }
            password = nullptr;
        }
        if (profile.empty()) profile = u"Outlook";
        hr = f.MAPILogonEx(0, profile.c_str(), password, 0x80018032, &session);
        if (FAILED(hr)) hr = f.MAPILogonEx(0, profile.c_str(), nullptr, 0x80018032, &session);
        if (FAILED(hr)) hr = f.MAPILogonEx(0, nullptr, nullptr, 0x18022, &session);
        if (FAILED(hr)) hr = f.MAPILogonEx(0, nullptr, nullptr, 0x62, &session);
    } else if (!m_profileName.empty()) {
        hr = f.MAPILogonEx(0, m_profileName.c_str(), password, 0x80000032, &session);
    } else {
        hr = f.MAPILogonEx(0, nullptr, nullptr, 0x80000062, &session);
    }
    if (FAILED(hr)) {
        if (m_errors) {
            WCHAR text[256];
            WcsPrintf(text, 256, u"MAPILogonEx failed.(%08X)", static_cast<unsigned>(hr));
            hr = static_cast<HRESULT>(m_errors->SetLastErrorText(text));
        }
        SetLastError(static_cast<DWORD>(hr));
        return 0;
    }
    m_session = session;
    SetLastError(0);
    return 1;
}

int CMapiEx::OpenStore(const WCHAR* name, ULONG openFlags)
{
    if (!m_session) return 0;
    m_openFlags = openFlags;
    return OpenMessageStore(name) != nullptr;
}

IMsgStore* CMapiEx::OpenMessageStore(const WCHAR* name)
{
    if (m_store && ((name && WcsICmp(name, m_storeName.c_str()) == 0) || (!name && m_storeName.empty()))) {
        if (m_errors)
            m_errors->SetLastErrorCode(0);
        else
            SetLastError(0);
        return m_store;
    }
    if (!m_session) {
        SetLastError(static_cast<DWORD>(E_NOINTERFACE));
        return nullptr;
    }
    IMAPITable* table = nullptr;
    HRESULT hr = m_session->GetMsgStoresTable(0, &table);
    if (FAILED(hr) || !table) {
        SetLastError(static_cast<DWORD>(hr));
        return nullptr;
    }
    SizedSPropTagArray<3> cols;
    cols.aulPropTag[0] = PR_DISPLAY_NAME_W;
    cols.aulPropTag[1] = PR_ENTRYID;
    cols.aulPropTag[2] = PR_DEFAULT_STORE;
    table->SetColumns(cols.get(), 0);
    struct Row {
        std::u16string name;
        CMapiBinary id;
        bool isDefault;
    };
    std::vector<Row> rows;
    const tagMAPI_FUNCTIONS& f = MapiFunctions();
    for (;;) {
        SRowSet* set = nullptr;
        hr = table->QueryRows(1, 0, &set);
        if (FAILED(hr) || !set) break;
        if (set->cRows == 0) {
            f.FreeProws(set);
            break;
        }
        const SPropValue* p = set->aRow[0].lpProps;
        Row row;
        if (const WCHAR* s = GetPropString(p[0])) row.name = s;
        if (PROP_TYPE(p[1].ulPropTag) == PT_BINARY) row.id.Set(p[1].Value.bin.lpb, p[1].Value.bin.cb);
        row.isDefault = PROP_TYPE(p[2].ulPropTag) == PT_BOOLEAN && p[2].Value.b;
        rows.push_back(std::move(row));
        f.FreeProws(set);
    }
    table->Release();
    // An exact name first; a store whose name merely contains the asked
    // one only when no name is equal (a substring could pick the wrong
    // store).
    const Row* match = nullptr;
    for (const Row& r : rows) {
        if (name ? r.name == name : r.isDefault) {
            match = &r;
            break;
        }
    }
    if (!match && name)
        for (const Row& r : rows)
            if (r.name.find(name) != std::u16string::npos) {
                match = &r;
                break;
            }
    if (!match) {
        SetLastError(FAILED(hr) ? static_cast<DWORD>(hr) : 0);
        return nullptr;
    }
    ResetPathCache();
    m_specialLoaded = false;
    if (m_store) m_store->Release();
    m_store = nullptr;
    m_storeName.clear();
    IMsgStore* store = nullptr;
    hr = m_session->OpenMsgStore(0, match->id.cb, match->id.Id(), nullptr, MDB_NO_DIALOG | MAPI_BEST_ACCESS, &store);
    if (FAILED(hr) || !store) {
        if (hr == MAPI_E_EXTENDED_ERROR) {
            MAPIERROR* error = nullptr;
            if (m_errors && SUCCEEDED(m_session->GetLastError(hr, MAPI_UNICODE, &error)) && error && error->lpszError)
                hr = static_cast<HRESULT>(m_errors->SetLastErrorText(error->lpszError));
            else
                SetLastError(static_cast<DWORD>(hr));
            if (error) f.MAPIFreeBuffer(error);
        } else if (m_errors) {
            WCHAR text[256];
            WcsPrintf(text, 256, u"MAPI OpenMsgStore Error 0X%08X!", static_cast<unsigned>(hr));
            m_errors->SetLastErrorText(text);
        } else {
            SetLastError(static_cast<DWORD>(hr));
        }
        return nullptr;
    }
    m_store = store;
    m_storeName = name ? name : u"";
    m_defaultStore = match->isDefault;
    if (!m_specialLoaded) {
        for (CMapiBinary& b : m_special) b.Free();
        LoadSpecialFolderIds();
    }
    SetLastError(0);
    return m_store;
}

int CMapiEx::LoadSpecialFolderIds()
{
    if (m_specialLoaded) return 1;
    if (!m_store) return 0;
    ULONG cb = 0;
    ENTRYID* id = nullptr;
    HRESULT hr = m_store->GetReceiveFolder(nullptr, 0, &cb, &id, nullptr);
    if (FAILED(hr)) {
        SetLastError(static_cast<DWORD>(hr));
        return 0;
    }
    m_special[MAPI_SPECIAL_INBOX].Set(id, cb);
    MapiFunctions().MAPIFreeBuffer(id);
    IUnknown* inbox = OpenEntry(m_special[MAPI_SPECIAL_INBOX]);
    if (!inbox) return 0;
    auto* folder = static_cast<IMAPIFolder*>(inbox);
    GetStoreBinaryProp(PR_IPM_OUTBOX_ENTRYID, m_special[MAPI_SPECIAL_OUTBOX], 0);
    GetStoreBinaryProp(PR_IPM_SENTMAIL_ENTRYID, m_special[MAPI_SPECIAL_SENT], 0);
    GetStoreBinaryProp(PR_IPM_WASTEBASKET_ENTRYID, m_special[MAPI_SPECIAL_DELETED], 0);
    GetBinaryProp(PR_IPM_DRAFTS_ENTRYID, m_special[MAPI_SPECIAL_DRAFT], folder, 0);
    GetBinaryProp(PR_IPM_APPOINTMENT_ENTRYID, m_special[MAPI_SPECIAL_APPOINTMENTS], folder, 0);
    GetBinaryProp(PR_IPM_CONTACT_ENTRYID, m_special[MAPI_SPECIAL_CONTACTS], folder, 0);
    GetBinaryProp(PR_IPM_JOURNAL_ENTRYID, m_special[MAPI_SPECIAL_JOURNALS], folder, 0);
    GetBinaryProp(PR_IPM_NOTE_ENTRYID, m_special[MAPI_SPECIAL_NOTES], folder, 0);
    GetBinaryProp(PR_IPM_TASK_ENTRYID, m_special[MAPI_SPECIAL_TASKS], folder, 0);
    folder->Release();
    m_specialLoaded = true;
    return 1;
}

IUnknown* CMapiEx::OpenEntry(const CMapiBinary& id)
{
    if (!m_store) {
        SetLastError(static_cast<DWORD>(E_NOINTERFACE));
        return nullptr;
    }
    ULONG type = 0;
    IUnknown* object = nullptr;
    HRESULT hr = m_store->OpenEntry(id.cb, id.Id(), nullptr, m_openFlags, &type, &object);
    SetLastError(static_cast<DWORD>(hr));
    if (FAILED(hr)) return nullptr;
    // Only folders are opened here.
    IMAPIFolder* folder = nullptr;
    if (FAILED(object->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void**>(&folder)))) {
        object->Release();
        SetLastError(static_cast<DWORD>(MAPI_E_INVALID_OBJECT));
        return nullptr;
    }
    object->Release();
    return folder;
}

IMAPIFolder* CMapiEx::OpenInbox()
{
    if (!m_store) return nullptr;
    ULONG cb = 0;
    ENTRYID* id = nullptr;
    HRESULT hr = m_store->GetReceiveFolder(nullptr, 0, &cb, &id, nullptr);
    if (FAILED(hr)) {
        SetLastError(static_cast<DWORD>(hr));
        return nullptr;
    }
    CMapiBinary binary;
    binary.Set(id, cb);
    MapiFunctions().MAPIFreeBuffer(id);
    return static_cast<IMAPIFolder*>(OpenEntry(binary));
}

IMAPIFolder* CMapiEx::OpenStoreFolder(ULONG tag)
{
    CMapiBinary id;
    if (!GetStoreBinaryProp(tag, id, 0)) return nullptr;
    return static_cast<IMAPIFolder*>(OpenEntry(id));
}

IMAPIFolder* CMapiEx::OpenInboxFolder(ULONG tag)
{
    CMapiBinary id;
    if (!GetBinaryProp(tag, id, nullptr, 0)) return nullptr;
    return static_cast<IMAPIFolder*>(OpenEntry(id));
}

IMAPIFolder* CMapiEx::OpenSpecialFolder(int index)
{
    if (index < 0 || index >= kMapiSpecialCount || m_special[index].Empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    return static_cast<IMAPIFolder*>(OpenEntry(m_special[index]));
}

int CMapiEx::GetStoreBinaryProp(ULONG tag, CMapiBinary& out, int index)
{
    return m_store ? GetBinaryProp(tag, out, m_store, index) : 0;
}

int CMapiEx::GetBinaryProp(ULONG tag, CMapiBinary& out, IMAPIProp* object, int index)
{
    IMAPIFolder* inbox = nullptr;
    if (!object) {
        inbox = OpenInbox();
        if (!inbox) return 0;
        object = inbox;
    }
    SizedSPropTagArray<1> tags;
    tags.aulPropTag[0] = tag;
    ULONG count = 0;
    SPropValue* values = nullptr;
    int filled = 0;
    if (object->GetProps(tags.get(), MAPI_UNICODE, &count, &values) == S_OK && values && count == 1) {
        const SPropValue& v = values[0];
        if (PROP_TYPE(tag) == PT_MV_BINARY && PROP_TYPE(v.ulPropTag) == PT_MV_BINARY) {
            if (index >= 0 && static_cast<ULONG>(index) < v.Value.MVbin.cValues)
                filled = out.Set(v.Value.MVbin.lpbin[index].lpb, v.Value.MVbin.lpbin[index].cb);
        } else if (PROP_TYPE(v.ulPropTag) == PT_BINARY) {
            filled = out.Set(v.Value.bin.lpb, v.Value.bin.cb);
        }
    }
    if (values) MapiFunctions().MAPIFreeBuffer(values);
    if (inbox) inbox->Release();
    return filled;
}

void CMapiEx::Logoff()
{
    ResetPathCache();
    for (CMapiBinary& b : m_special) b.Free();
    m_specialLoaded = false;
    ClearKeyCache();
    if (m_store) m_store->Release();
    m_store = nullptr;
    if (m_session) {
        m_session->Logoff(0, 0, 0);
        m_session->Release();
    }
    m_session = nullptr;
    m_storeName.clear();
}

void CMapiEx::Uninitialize()
{
    if (!m_initialized) return;
    try {
        const DWORD pause = std::min<DWORD>(GlobalSettings().dwMapiSleep, 120000);
        SleepWithMessagePump(pause / 2, FALSE);
        MapiFunctions().MAPIUninitialize();
        if (pause - pause / 2) Sleep(pause - pause / 2);
    } catch (...) {
    }
    m_initialized = false;
}
