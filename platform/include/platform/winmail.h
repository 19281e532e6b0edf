// The Windows Mail store in the shape of its COM interfaces, over a tree of
// Maildirs on disk.
//
// The store is a folder (GetWindowsMailStoreFolder). Every store folder is
// a Maildir (cur, new, tmp); a folder's subfolders are the Maildirs
// "." + name inside it, the layout Python's mailbox module writes, and the
// top-level folders are those of the store folder itself. The six special
// folders are the top-level Maildirs "Inbox", "Outbox", "Sent", "Deleted",
// "Drafts" and "Junk"; all but "Junk" are made when the store is opened.
// Folder and message ids are stable numbers kept in the index file
// ".tvxwinmail" at the store's root (messages by their Maildir unique
// name). Message properties come from the RFC 5322 headers (subjects
// decoded to UTF-8), the file's size, its modification time (the Maildir
// delivery time, here the received time) and the Maildir flags: a message
// without the "S" flag is unread.
//
// One re-entrant lock covers every call of the process, and a lock file
// the calls of other processes. COM set-up does nothing.
#pragma once

#include <string>

#include "platform/istream.h"
#include "platform/wintypes.h"

using STOREFOLDERID = DWORD;
using MESSAGEID = DWORD;
using HENUMSTORE = void*;
using HBATCHLOCK = void*;

constexpr STOREFOLDERID FOLDERID_ROOT = 0;
constexpr STOREFOLDERID FOLDERID_INVALID = 0xFFFFFFFFu;

// Special folder types (the table order of the store).
enum SPECIALFOLDER : int {
    FOLDER_NOTSPECIAL = -1,
    FOLDER_INBOX = 0,
    FOLDER_OUTBOX = 1,
    FOLDER_SENT = 2,
    FOLDER_DELETED = 3,
    FOLDER_DRAFT = 4,
    FOLDER_JUNK = 5,
    FOLDER_MAX = 6,
};

constexpr DWORD MSG_UNREAD = 0x2;   // MESSAGEPROPS.dwState
constexpr DWORD CMF_MOVE = 0x1;     // CopyMoveMessages

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

inline constexpr GUID CLSID_StoreNamespace = {0xE70C92A9, 0x4BFD, 0x11D1, {0x8A, 0x95, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xF3}};
inline constexpr GUID IID_IStoreNamespace = {0xE70C92AA, 0x4BFD, 0x11D1, {0x8A, 0x95, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xF3}};
inline constexpr GUID IID_IStoreFolder = {0xE70C92AC, 0x4BFD, 0x11D1, {0x8A, 0x95, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xF3}};
inline constexpr GUID IID_IMimeMessage = {0xFD853CD5, 0x7F86, 0x11D0, {0x82, 0x52, 0x00, 0xC0, 0x4F, 0xD8, 0x5A, 0xB4}};

struct FOLDERPROPS {
    DWORD cbSize;
    STOREFOLDERID dwFolderId;
    int cSubFolders;
    SPECIALFOLDER sfType;
    DWORD cUnread;
    DWORD cMessage;
    char szName[256];   // UTF-8
};
static_assert(sizeof(FOLDERPROPS) == 280);

struct MESSAGEPROPS {
    DWORD cbSize;
    DWORD dwReserved;
    MESSAGEID dwMessageId;
    DWORD dwLanguage;
    DWORD dwState;
    DWORD cbMessage;
    DWORD priority;
    FILETIME ftReceived;
    FILETIME ftSent;
    char* pszSubject;         // UTF-8, owned by the record (FreeMessageProps)
    char* pszDisplayTo;
    char* pszDisplayFrom;
    char* pszNormalSubject;   // without leading "Re:", "Fw:" and "Fwd:"
    DWORD dwFlags;
    IStream* pStmOffsetTable;
};
static_assert(sizeof(MESSAGEPROPS) == 96);

struct MESSAGEIDLIST {
    DWORD cbSize;
    DWORD cMsgs;
    MESSAGEID* prgdwMsgId;
};
static_assert(sizeof(MESSAGEIDLIST) == 16);

// Values of SetProp (only VT_FILETIME is used).
constexpr WORD VT_FILETIME = 64;
struct PROPVARIANT {
    WORD vt;
    WORD reserved[3];
    FILETIME filetime;
};
// The received time: the message file's delivery time. The message bytes
// are not changed.
inline constexpr const char* PIDSTR_ATT_RECVTIME = "att:recv-time";

struct IProgressNotify;

struct IMimeMessage : IUnknown {
    virtual HRESULT SetProp(const char* name, DWORD flags, const PROPVARIANT* value) = 0;
    // Writes what SetProp changed.
    virtual HRESULT Commit(DWORD flags) = 0;

protected:
    ~IMimeMessage() = default;
};

struct IStoreFolder : IUnknown {
    virtual HRESULT GetFolderProps(DWORD flags, FOLDERPROPS* props) = 0;
    virtual HRESULT DeleteMessages(MESSAGEIDLIST* list, DWORD flags, IProgressNotify* progress) = 0;
    // IID_IStream: the message's bytes, read-only. IID_IMimeMessage: its
    // properties.
    virtual HRESULT OpenMessage(MESSAGEID id, const GUID& iid, void** out) = 0;
    // A new message: its bytes go into the stream, and CommitStream stores
    // them. The id is the one the message will have.
    virtual HRESULT CreateStream(HBATCHLOCK lock, DWORD flags, IStream** stream, MESSAGEID* id) = 0;
    virtual HRESULT CommitStream(HBATCHLOCK lock, DWORD flags, DWORD state, IStream* stream, MESSAGEID id,
                                 IMimeMessage* message) = 0;
    virtual HRESULT GetMessageProps(MESSAGEID id, DWORD flags, MESSAGEPROPS* props) = 0;
    virtual HRESULT FreeMessageProps(MESSAGEPROPS* props) = 0;
    // Messages in id order; S_FALSE at the end (nothing in *props).
    virtual HRESULT GetFirstMessage(DWORD flags, DWORD mask, MESSAGEID start, MESSAGEPROPS* props,
                                    HENUMSTORE* enumeration) = 0;
    virtual HRESULT GetNextMessage(HENUMSTORE enumeration, DWORD flags, MESSAGEPROPS* props) = 0;
    virtual HRESULT GetMessageClose(HENUMSTORE enumeration) = 0;

protected:
    ~IStoreFolder() = default;
};

struct IStoreNamespace : IUnknown {
    virtual HRESULT Initialize(HWND owner, DWORD reserved) = 0;
    virtual HRESULT OpenSpecialFolder(SPECIALFOLDER type, DWORD reserved, IStoreFolder** out) = 0;
    virtual HRESULT OpenFolder(STOREFOLDERID id, DWORD reserved, IStoreFolder** out) = 0;
    // name is UTF-8; an existing name gives STORE_E_FOLDEREXISTS.
    virtual HRESULT CreateFolder(STOREFOLDERID parent, const char* name, DWORD reserved, STOREFOLDERID* out) = 0;
    // The folder, its messages and its subfolders.
    virtual HRESULT DeleteFolder(STOREFOLDERID id, DWORD reserved) = 0;
    virtual HRESULT GetFolderProps(STOREFOLDERID id, DWORD reserved, FOLDERPROPS* props) = 0;
    virtual HRESULT CopyMoveMessages(IStoreFolder* source, IStoreFolder* target, MESSAGEIDLIST* list, DWORD flags,
                                     DWORD flagsRemove, IProgressNotify* progress) = 0;
    // Subfolders in id order; S_FALSE at the end.
    virtual HRESULT GetFirstSubFolder(STOREFOLDERID parent, FOLDERPROPS* props, HENUMSTORE* enumeration) = 0;
    virtual HRESULT GetNextSubFolder(HENUMSTORE enumeration, FOLDERPROPS* props) = 0;
    virtual HRESULT GetSubFolderClose(HENUMSTORE enumeration) = 0;

protected:
    ~IStoreNamespace() = default;
};

constexpr HRESULT STORE_E_FOLDEREXISTS = static_cast<HRESULT>(0x800C0240u);
constexpr HRESULT STORE_E_NOTFOUND = static_cast<HRESULT>(0x800C0250u);
constexpr HRESULT STORE_E_BADNAME = static_cast<HRESULT>(0x800C0256u);
constexpr HRESULT STORE_E_CORRUPT = static_cast<HRESULT>(0x800C0260u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

// Nothing to set up: S_OK, and CoUninitialize does nothing.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
// CLSID_StoreNamespace with IID_IStoreNamespace gives the store of
// GetWindowsMailStoreFolder; other classes REGDB_E_CLASSNOTREG.
HRESULT CoCreateInstance(const GUID& clsid, IUnknown* outer, DWORD context, const GUID& iid, void** out);

// $TARVENIX_WINDOWS_MAIL_DIR, else ~/Maildir; for a thread acting for
// another user (a service run of that user's task) that user's
// ~/Maildir (the home of the account). No trailing separator; empty when
// there is no home.
std::u16string GetWindowsMailStoreFolder();

// Tests: called at the start of every store call of the layer.
void SetWindowsMailCallHook(void (*hook)(const char* call));
