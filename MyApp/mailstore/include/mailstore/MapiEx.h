// The MAPI session object: finds the MAPI library at run time and binds
// its functions by name, logs on to a profile, opens a message store and
// its special folders, resolves backslash paths of stores, folders and
// messages, lists them into the packed file list, and keeps the cache of
// the container resolved last and the key cache of message names.
// One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/BinArray.h"
#include "mailstore/MailItemNames.h"
#include "platform/mapi.h"

class CLastError;
class CMapiMessage;

// An owned copy of an entry identifier.
class CMapiBinary {
public:
    CMapiBinary() = default;
    CMapiBinary(const CMapiBinary& other) { Set(other.bytes, other.cb); }
    CMapiBinary& operator=(const CMapiBinary& other)
    {
        if (this != &other) Set(other.bytes, other.cb);
        return *this;
    }
    ~CMapiBinary() { Free(); }
    // Frees the old bytes, then copies; a count of 0 leaves it empty and
    // gives 0.
    int Set(const void* data, ULONG count);
    void Free();
    bool Empty() const { return cb == 0; }
    ENTRYID* Id() const { return reinterpret_cast<ENTRYID*>(bytes); }

    ULONG cb = 0;
    BYTE* bytes = nullptr;
};

// Kinds of resolved path items.
constexpr DWORD MAPI_KIND_ROOT = 0x4001;
constexpr DWORD MAPI_KIND_STORE = 2;
constexpr DWORD MAPI_KIND_MESSAGES_LEVEL = 0xC003;
constexpr DWORD MAPI_KIND_FOLDER = 0x8003;
constexpr DWORD MAPI_KIND_CONTACTS = 0x8004;
constexpr DWORD MAPI_KIND_MESSAGE = 3;

// The eleven special names ("@Junk" is never filled).
constexpr int kMapiSpecialCount = 11;
extern const WCHAR* const g_mapiSpecialNames[kMapiSpecialCount];
enum { MAPI_SPECIAL_INBOX, MAPI_SPECIAL_OUTBOX, MAPI_SPECIAL_SENT, MAPI_SPECIAL_DELETED, MAPI_SPECIAL_DRAFT,
       MAPI_SPECIAL_CONTACTS, MAPI_SPECIAL_APPOINTMENTS, MAPI_SPECIAL_JOURNALS, MAPI_SPECIAL_NOTES, MAPI_SPECIAL_TASKS,
       MAPI_SPECIAL_JUNK };
// name begins with the special name (case-insensitive) followed by the end
// or '@'.
bool MatchSpecialName(const WCHAR* name, const WCHAR* special);

// The bound entry points (process-wide).
struct tagMAPI_FUNCTIONS {
    PFN_MAPIInitialize MAPIInitialize;
    PFN_MAPIUninitialize MAPIUninitialize;
    PFN_UlRelease UlRelease;
    PFN_FreeProws FreeProws;
    PFN_MAPIAdminProfiles MAPIAdminProfiles;
    PFN_MAPILogonEx MAPILogonEx;
    PFN_MAPIFreeBuffer MAPIFreeBuffer;
    PFN_MAPIAllocateMore MAPIAllocateMore;
    PFN_MAPIAllocateBuffer MAPIAllocateBuffer;
    PFN_MAPIGetDefaultMalloc MAPIGetDefaultMalloc;
    PFN_FreePadrlist FreePadrlist;
    PFN_PpropFindProp PpropFindProp;
    PFN_WrapCompressedRTFStream WrapCompressedRTFStream;
    PFN_OpenIMsgOnIStg OpenIMsgOnIStg;
    PFN_OpenIMsgSession OpenIMsgSession;
    PFN_CloseIMsgSession CloseIMsgSession;
};
const tagMAPI_FUNCTIONS& MapiFunctions();
// Locates, loads and binds the library (once per process).
void LoadMapiLibrary();
// Forgets the bound functions and library handles, so the next object
// binds again (tests of other libraries).
void ResetMapiLibraryForTests();

// One message of a folder listing.
struct CMapiMessageSimple {
    virtual ~CMapiMessageSimple() = default;
    tagMAPI_NAME_KEY key{};
    CMapiBinary entryId;
    std::u16string subject;   // escaped as in the name
    std::u16string fileName;
    uint64_t modified = 0;
    uint64_t size = 0;
    DWORD attributes = 0;
};

class CMapiEx {
public:
    CMapiEx();
    virtual ~CMapiEx();
    CMapiEx(const CMapiEx&) = delete;
    CMapiEx& operator=(const CMapiEx&) = delete;
    virtual WCHAR GetPathSeparator() { return u'\\'; }

    int Initialize(CLastError* errors, int multithreaded);
    int Logon();
    int OpenStore(const WCHAR* name, ULONG openFlags);
    IMsgStore* OpenMessageStore(const WCHAR* name);
    int LoadSpecialFolderIds();
    IUnknown* OpenEntry(const CMapiBinary& id);
    IMAPIFolder* OpenInbox();
    IMAPIFolder* OpenStoreFolder(ULONG tag);
    IMAPIFolder* OpenOutbox() { return OpenStoreFolder(PR_IPM_OUTBOX_ENTRYID); }
    IMAPIFolder* OpenSentItems() { return OpenStoreFolder(PR_IPM_SENTMAIL_ENTRYID); }
    IMAPIFolder* OpenDeletedItems() { return OpenStoreFolder(PR_IPM_WASTEBASKET_ENTRYID); }
    IMAPIFolder* OpenIpmSubtree() { return OpenStoreFolder(PR_IPM_SUBTREE_ENTRYID); }
    IMAPIFolder* OpenInboxFolder(ULONG tag);
    IMAPIFolder* OpenDrafts() { return OpenInboxFolder(PR_IPM_DRAFTS_ENTRYID); }
    IMAPIFolder* OpenSpecialFolder(int index);
    int GetStoreBinaryProp(ULONG tag, CMapiBinary& out, int index);
    int GetBinaryProp(ULONG tag, CMapiBinary& out, IMAPIProp* object, int index);
    void Logoff();
    void Uninitialize();

    // Paths, folders and listings.
    void* OpenPath(const WCHAR* path, int folderWanted, DWORD* kind, int create);
    void ReleaseItem(void* item, DWORD kind);
    void AddRefItem(void* item, DWORD kind);
    DWORD ListFolder(const WCHAR* path, BYTE** buffer, int32_t* size, DWORD flags);
    IMAPIFolder* FindSubfolder(const WCHAR* name, IMAPIFolder* parent);
    int LoadKeyCache(const WCHAR* folderPath, IMAPIFolder* folder, int mode);
    int LookupKeyCache(const tagMAPI_NAME_KEY& key, CMapiBinary& out);
    void InsertKeyCache(const tagMAPI_NAME_KEY& key, const CMapiBinary& id);
    void ClearKeyCache();
    int GetSpecialFolderName(const CMapiBinary& id, std::u16string& out);
    // The messages of a folder with names unique in the folder.
    int ReadFolderMessages(IMAPIFolder* folder, int mode, std::vector<CMapiMessageSimple>& out);

    // Removes, in every mail folder of every store of the profile, the
    // messages equal to one kept before them in the same folder (subject,
    // body, sender, date, size and attachments); contacts, appointments,
    // journals, notes and tasks are left alone. The count of messages
    // actually deleted (string 2190 reports it).
    unsigned DeleteDuplicateMessages();
    // Not one of the contacts, appointments, journals, notes or tasks
    // folders.
    bool IsMailFolder(IMAPIFolder* folder);

    // The kind of the container the last component was resolved in.
    DWORD ParentKind() const { return m_cacheKind; }
    void DropPathCache() { ResetPathCache(); }
    // One of the top folders of appointments, journals, notes or tasks.
    bool IsLevelTwoFolder(IMAPIFolder* folder);
    IMAPISession* Session() const { return m_session; }
    IMsgStore* Store() const { return m_store; }
    CLastError* Errors() const { return m_errors; }
    // The holder's code after registering text, or the thread's last error.
    DWORD Fail(const WCHAR* text, DWORD fallback);
    // Lines for the owner's log (skipped subfolders, forced saves).
    void SetLogSink(void (*sink)(void* context, int level, const WCHAR* text), void* context)
    {
        m_logSink = sink;
        m_logContext = context;
    }
    void Log(int level, const std::u16string& text)
    {
        if (m_logSink) m_logSink(m_logContext, level, text.c_str());
    }

    std::u16string m_profileName;
    std::u16string m_password;

private:
    struct tagKEY_RECORD {
        tagMAPI_NAME_KEY key;
        ULONG cb;
        BYTE* bytes;
    };
    void ResetPathCache();
    void SetPathCache(const std::u16string& prefix, void* container, DWORD kind, int level);
    void* ResolveComponent(const std::u16string& name, int level, void* parent, DWORD parentKind, bool last,
                           int folderWanted, int create, DWORD* kind);
    void* LookupMessage(const std::u16string& name, void* parent, DWORD parentKind, int create, DWORD* kind);
    IMAPIFolder* CreateSubfolderIn(const std::u16string& component, IMAPIFolder* parent);

    CLastError* m_errors = nullptr;
    void (*m_logSink)(void*, int, const WCHAR*) = nullptr;
    void* m_logContext = nullptr;
    bool m_initialized = false;
    IMAPISession* m_session = nullptr;
    std::u16string m_storeName;
    IMsgStore* m_store = nullptr;
    bool m_defaultStore = false;
    ULONG m_openFlags = MAPI_MODIFY | MAPI_NO_CACHE;
    bool m_specialLoaded = false;
    CMapiBinary m_special[kMapiSpecialCount];

    // The container resolved last: the path before its last component.
    std::u16string m_cachePrefix;
    void* m_cacheItem = nullptr;
    DWORD m_cacheKind = 1;
    int m_cacheLevel = 0;

    std::u16string m_keyCachePath;
    CBinArray m_keyCache;
};

// Free helpers of the folder operations.
const WCHAR* GetPropString(const SPropValue& value);
int GetDisplayName(IMAPIProp* object, std::u16string& out);
int GetFolderTime(IMAPIFolder* folder, FILETIME* out);
IMAPIFolder* CreateSubfolder(CMapiEx& mapi, const WCHAR* component, IMAPIFolder* parent);
HRESULT DeleteSubfolder(CMapiEx& mapi, IMAPIFolder* folder, IMAPIFolder* parent);
HRESULT DeleteFolderMessage(CMapiMessage* message, IMAPIFolder* parent);
HRESULT MoveFolderMessage(CMapiMessage* message, IMAPIFolder* destination, IMAPIFolder* source);
DWORD ListFolderContents(CMapiEx& mapi, IMAPIFolder* folder, BYTE** buffer, int32_t* size, int mode);
// The same, with folders only when asked.
DWORD ListFolderContentsEx(CMapiEx& mapi, IMAPIFolder* folder, BYTE** buffer, int32_t* size, int mode, int foldersOnly);

// One kept message of the folder being examined for duplicates.
struct tagMSG_DEL_ITEM {
    CMapiBinary entryId;
    std::u16string subject;
    std::u16string head;   // sender, dates and size
    std::u16string body;   // cached when read and at most 8092 characters
};
// The duplicates deleted in the folder and its mail subfolders.
unsigned DeleteFolderDuplicates(CMapiEx& mapi, IMAPIFolder* folder);
// 1 when the message equals a kept one and was deleted; otherwise 0, and a
// message that is no duplicate is kept.
int CheckDuplicateMessage(CMapiEx& mapi, IMAPIFolder* folder, std::vector<tagMSG_DEL_ITEM*>& kept, const CMapiBinary& id);
// The command: a side on the default profile and store, its duplicates
// removed; the count, and the text of string 2190 in *report when given.
unsigned DeleteOutlookDuplicates(std::u16string* report);

// Subfolders of a folder, opened one at a time.
class CMapiFolderEnum {
public:
    explicit CMapiFolderEnum(CMapiEx* owner) : m_owner(owner) {}
    ~CMapiFolderEnum() { Close(); }
    int Open(IMAPIFolder* folder);
    // The next subfolder (the caller releases it) and its listed name; null
    // at the end. A subfolder whose name can not be read is skipped.
    IMAPIFolder* Next(std::u16string& name);
    void Close();

private:
    CMapiEx* m_owner;
    IMAPIFolder* m_parent = nullptr;
    IMAPITable* m_table = nullptr;
};

// Messages of a folder, one row at a time.
class CMsgFolderEnumList {
public:
    CMsgFolderEnumList(CMapiEx* owner, IMAPIFolder* folder, int mode);
    virtual ~CMsgFolderEnumList();
    int Open(IMAPIFolder* folder, int mode);
    int Next(CMapiMessageSimple& out);

private:
    CMapiEx* m_owner;
    IMAPIFolder* m_folder = nullptr;
    int m_mode = 0;
    IMAPITable* m_table = nullptr;
};
