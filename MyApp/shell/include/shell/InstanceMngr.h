// The table of running program instances in named shared memory: per user
// name the main window and the current modal dialog, kept packed, under a
// named mutex. The platform keeps both objects owner-only (0600), so only
// this user's processes share them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

constexpr DWORD kInstanceTableBytes = 27496;
constexpr int kInstanceEntries = 101;
constexpr int kInstanceUserChars = 127;
inline constexpr const WCHAR* kInstanceTableName = u"{283C78EE-86EC-453f-93F8-D96ED86475F2}";
inline constexpr const WCHAR* kInstanceMutexName = u"{283C78EE-86EC-453f-93F8-D96ED86476F2}";

#pragma pack(push, 1)
struct tagINSTANCE_ENTRY {
    uint64_t hMainWnd;
    uint64_t hCurWnd;
    char16_t szUser[128];
};
struct tagINSTANCE_TABLE {
    uint64_t hLastMainWnd;
    uint64_t hLastCurWnd;
    uint32_t nCount;
    uint32_t reserved;
    tagINSTANCE_ENTRY entries[kInstanceEntries];
};
#pragma pack(pop)
static_assert(sizeof(tagINSTANCE_TABLE) == kInstanceTableBytes);

class CInstanceMngr {
public:
    // ownUser null: the process's user name (GetUserNameW); the service
    // passes u"".
    explicit CInstanceMngr(const WCHAR* ownUser = nullptr);
    virtual ~CInstanceMngr();
    CInstanceMngr(const CInstanceMngr&) = delete;
    CInstanceMngr& operator=(const CInstanceMngr&) = delete;

    bool Open();
    bool IsMapped() const { return m_view != nullptr; }
    // A null or empty user is this process's.
    bool RemoveEntry(const WCHAR* user);
    int CountInstances();
    HWND GetCurrentWindow(const WCHAR* user);
    bool SetInstanceWindow(HWND window);
    void SetInstanceMainWindow(HWND window);
    bool RemoveInstanceEntry() { return RemoveEntry(nullptr); }
    // The last recorded main window, else the class search of FindMainWindow.
    HWND FindInstanceWindow(int n);
    // For tests: the mapped table (null when not mapped).
    const tagINSTANCE_TABLE* Table() const { return m_view; }
    const std::u16string& OwnUser() const { return m_ownUser; }

private:
    int FindEntry(const WCHAR* user) const;
    tagINSTANCE_ENTRY* FindOrAddEntry(const WCHAR* user);
    const WCHAR* UserOf(const WCHAR* user) const;
    bool Lock();
    void Unlock();

    HANDLE m_mapping = nullptr;
    HANDLE m_mutex = nullptr;
    tagINSTANCE_TABLE* m_view = nullptr;
    std::u16string m_ownUser;
};

// The process's table (made on first use).
CInstanceMngr& TheInstanceMngr();
