// The Windows Mail store as paths: "@InBox@Inbox\Sub\@<key>@subject.eml".
// CWindowsMailAPI holds the store's namespace, a one-entry folder cache
// and the message index of one folder; CWindowsMailMsg is one message.
// Every operation of every object runs under one process-wide re-entrant
// lock, so all Windows Mail access of the process is serialised.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mailstore/MailItemNames.h"
#include "platform/winmail.h"

// The six special folders, in the store's type order.
constexpr int kWindowsMailSpecialCount = 6;
extern const WCHAR* const g_windowsMailSpecialNames[kWindowsMailSpecialCount];

// Message names: key with CRC and time, subject, ".eml".
constexpr int MAIL_NAME_WINDOWS_MAIL = 47;

class CWindowsMailMsg {
public:
    CWindowsMailMsg();
    virtual ~CWindowsMailMsg();
    CWindowsMailMsg(const CWindowsMailMsg&) = delete;
    CWindowsMailMsg& operator=(const CWindowsMailMsg&) = delete;

    void Reset();
    HRESULT Attach(IStoreFolder* folder, MESSAGEID id);
    int AttachProps(IStoreFolder* folder, const MESSAGEPROPS& props);
    // Writes the message's bytes; a failed copy leaves no file.
    HRESULT SaveToFile(const WCHAR* localPath);
    // Adds the file as a new message of the folder; with a time, its
    // received time is set and saved. *newId gets the new message's id.
    HRESULT ImportFile(const WCHAR* localPath, const FILETIME* time, MESSAGEID* newId);
    int GetTime(uint64_t* out) const;
    uint32_t GetSize() const;
    int IsRead() const;
    void GetKey(tagMAPI_NAME_KEY* key) const;
    // The name before the collision rule.
    void GetItemName(std::u16string& out) const;

    IStoreFolder* Folder() const { return m_folder; }
    MESSAGEID Id() const { return m_id; }
    bool HasProps() const { return m_propsState != 0; }
    const MESSAGEPROPS& Props() const { return m_props; }

private:
    IStoreFolder* m_folder = nullptr;
    MESSAGEID m_id = 0;
    MESSAGEPROPS m_props{};
    int m_propsState = 0;   // 0 none, 1 own, 2 borrowed
};

// One message of a folder with the name the listing gives it.
struct tagWINMAIL_ENTRY {
    MESSAGEID id = 0;
    tagMAPI_NAME_KEY key{};
    std::u16string name;
    uint64_t time = 0;
    uint32_t size = 0;
    bool read = false;
};

class CWindowsMailAPI {
public:
    CWindowsMailAPI();
    virtual ~CWindowsMailAPI();
    CWindowsMailAPI(const CWindowsMailAPI&) = delete;
    CWindowsMailAPI& operator=(const CWindowsMailAPI&) = delete;
    virtual WCHAR GetSeparator();

    int Open();
    void Close();
    bool IsOpen() const { return m_namespace != nullptr; }
    HRESULT ResolvePath(const WCHAR* path, int wantFolder, DWORD* id, int create);
    HRESULT ListFolder(const WCHAR* path, BYTE** buffer, int32_t* size, DWORD flags);
    IStoreFolder* OpenFolder(DWORD id);
    HRESULT OpenMessage(const WCHAR* path, CWindowsMailMsg& message, int create);
    HRESULT FindSubFolder(DWORD parent, const WCHAR* name, DWORD* id, int create);
    int LoadMessageIndex(const WCHAR* folderPath, DWORD folderId);
    int FindMessage(const tagMAPI_NAME_KEY& key, DWORD* id);
    void ClearMessageIndex();
    void SetFolderCache(const WCHAR* path, size_t length, int depth, DWORD id);
    // Empties the folder cache and the message index (after every change).
    void DropCaches();
    HRESULT MoveMessage(const WCHAR* source, const WCHAR* target, DWORD flags);
    HRESULT DeleteMessage(const WCHAR* path);
    HRESULT DeleteFolder(const WCHAR* path);
    // The messages of a folder, named as listed: the collision rule applied
    // (without the message excluded, as if it were gone).
    HRESULT ReadFolderMessages(DWORD folderId, std::vector<tagWINMAIL_ENTRY>& out, MESSAGEID excluded = 0);
    // The special type of a folder id, or -1.
    int SpecialIndexOf(DWORD id) const;

    IStoreNamespace* Namespace() const { return m_namespace; }
    // Tests: whether the calling thread holds the process-wide lock.
    static bool LockHeldByThisThread();

private:
    HRESULT ResolveFrom(const std::u16string& path, size_t start, DWORD current, int depth, int wantFolder, DWORD* id,
                        int create);
    // The listed name of a folder (special prefix at the top level).
    std::u16string ListedFolderName(const FOLDERPROPS& props, bool topLevel) const;

    bool m_comInitialised = false;
    IStoreNamespace* m_namespace = nullptr;
    std::u16string m_cachePath;
    int m_cacheDepth = 0;
    DWORD m_cacheId = 0;
    std::u16string m_indexPath;
    std::map<std::pair<uint32_t, uint64_t>, DWORD> m_index;
};
