// A task side that is the Windows Mail store: store folders as folders,
// messages as ".eml" files named "@<CRC><TIME>@subject.eml". Backing up
// writes each message's bytes unchanged; restoring adds the file as a new
// message with the source's time, which replaces the message of that name
// only once it is stored. The store has no settings: loading them opens it.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <utility>

#include "filesys/SyncFileSys.h"
#include "mailstore/WindowsMailAPI.h"

class CSyncFileSysWindowsMail : public virtual CSyncFileSys {
public:
    CSyncFileSysWindowsMail();
    ~CSyncFileSysWindowsMail() override;

    DWORD GetFileSysType() override { return FILESYS_WINMAIL; }
    int IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) override { return 0; }
    int IsLocalStorage() override { return 1; }
    int HasVtiCnfFiles() override { return 0; }
    int CanOpenInPlace() override { return 0; }
    int LoadSettings(CVykPropertyBag* settings) override;
    int Connect() override { return 1; }
    int Disconnect() override;
    void Abort() override { m_cancel = 1; }
    int IsConnected() override { return m_api.IsOpen() ? 1 : 0; }
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override;
    const WCHAR* FindNamePart(const WCHAR* path) override;
    const WCHAR* FindLastSeparator(const WCHAR* path) override;
    int QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision) override;
    // Sets the message's received time: its name and time follow.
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
    // Moves a message to the target's folder when the target has the
    // message's own name; any other name gives E_NOTIMPL (names follow
    // from subject and time).
    DWORD RenameFile(const WCHAR* oldPath, const WCHAR* newPath) override;

    CWindowsMailAPI& Api() { return m_api; }

private:
    // Messages stored under a temporary name in this session, by path.
    struct tagTEMP_MESSAGE {
        DWORD folder;
        MESSAGEID id;
    };
    static std::u16string TempKey(const WCHAR* path);
    HRESULT OpenTemp(const WCHAR* path, CWindowsMailMsg& message);
    DWORD StoreAsTemporary(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int quiet);
    DWORD CommitTemporary(const WCHAR* temp, const WCHAR* target);
    HRESULT SetReceivedTime(CWindowsMailMsg& message, const FILETIME& time);

    CWindowsMailAPI m_api;
    std::atomic<int> m_cancel{0};
    std::map<std::u16string, tagTEMP_MESSAGE> m_tempMessages;
};

// Registers the Windows Mail side kind with the engine's factory; the
// program's start-up calls it once.
void RegisterWindowsMailSideKind();
