// A task side that is a MAPI message store: the profile's stores, their
// mail folders and messages as folders and ".msg" files. Backing up
// fetches messages into message files; restoring stores message files as
// messages (a listed name replaces that message, any other name makes a new
// one). Attributes never count as changes.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "filesys/SyncFileSys.h"
#include "mailstore/MapiEx.h"

class CMapiMessage;

class CSyncFileSysMapiEx : public virtual CSyncFileSys {
public:
    CSyncFileSysMapiEx();
    ~CSyncFileSysMapiEx() override;

    DWORD GetFileSysType() override { return FILESYS_MAPI; }
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }
    int IsLocalStorage() override { return 1; }
    int HasVtiCnfFiles() override { return 0; }
    int CanOpenInPlace() override { return 0; }
    // Settings szUser (profile) and szPassword (protected); logs on and
    // opens the default store.
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override { return 1; }
    int Disconnect() override;
    void Abort() override { m_cancel = 1; }
    int IsConnected() override { return m_mapi.Store() ? 1 : 0; }
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override;
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    // Writes the time into the message's file-time property.
    int ChangeFileTime(const WCHAR* path, const FILETIME* modified) override;
    int QueryFileSize(const WCHAR* path, ULONGLONG* size) override;
    int GetLogicalSize(const WCHAR*, ULONGLONG*) override { return 0; }
    int QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                      BYTE* precision) override;
    int ChangeAttributes(const WCHAR*, DWORD) override { return 0; }
    DWORD QueryCurrentFolder(WCHAR* buffer, DWORD length) override;
    DWORD MakeFolder(const WCHAR* path) override;
    DWORD RemoveFolder(const WCHAR* path) override;
    DWORD MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify) override;
    DWORD FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume, int quiet) override;
    DWORD VerifyFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int) override
    {
        return static_cast<DWORD>(E_NOTIMPL);
    }
    DWORD WriteFileData(const WCHAR*, const void*, DWORD, int) override { return static_cast<DWORD>(E_NOTIMPL); }
    DWORD ReadFileData(const WCHAR*, CBuf*, DWORD, int) override { return static_cast<DWORD>(E_NOTIMPL); }
    DWORD RemoveFile(const WCHAR* path, int reserved1, int reserved2) override;
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override;

    // A MAPI result of the published list becomes its name, logged and
    // registered as the last error; other codes come back unchanged. 0
    // takes the thread's last error.
    DWORD SetMapiError(DWORD code);
    CMapiEx& Mapi() { return m_mapi; }

private:
    // Messages stored under a temporary name in this session, by path.
    static std::u16string TempKey(const WCHAR* path);
    CMapiMessage* OpenTempMessage(const WCHAR* path);
    DWORD StoreAsTemporary(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int quiet);
    DWORD CommitTemporary(const WCHAR* temp, const WCHAR* target);
    IMAPIFolder* OpenParentOf(CMapiMessage* message);
    // The message's time and size as the folder listing gives them.
    int MessageInfo(CMapiMessage* message, DWORD kind, FILETIME* modified, ULONGLONG* size, DWORD* attributes);

    CMapiEx m_mapi;
    std::atomic<int> m_cancel{0};
    std::map<std::u16string, CMapiBinary> m_tempMessages;
};

// The name of a MAPI result of the published list, or null.
const WCHAR* MapiResultName(DWORD code);
// The pause around MAPI's shutdown: MapiSleep, at most 120000 ms.
DWORD MapiShutdownPause();

// Registers the message-store side kind ("Outlook") with the engine's
// factory; the program's start-up calls it once.
void RegisterMapiSideKind();
