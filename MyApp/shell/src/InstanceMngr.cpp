/*
 * Keeps a table in named shared memory where running copies of the program record their window
 * handles, one entry per user name. Open creates or joins the table, and a named mutex guards its
 * entries between processes. FindEntry and FindOrAddEntry take no lock themselves, so the public
 * calls lock around them. Used entries stay packed at the front, which is why RemoveEntry moves
 * the later ones down.
 */
#include "shell/InstanceMngr.h"

#include <cstring>

#include "platform/handles.h"
#include "platform/mapping.h"
#include "platform/mutex.h"
#include "platform/username.h"
#include "platform/wstr.h"
#include "shell/MainWindowFinder.h"

namespace {

// Handles travel as 64-bit numbers, so the field has one size for 32-bit and 64-bit processes.
HWND InstanceHwnd(uint64_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }
uint64_t InstanceHandleValue(HWND h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

bool SameInstanceUser(const char16_t* a, const char16_t* b)
{
    return WcsNCmp(a, b, kInstanceUserChars) == 0;
}

}   // namespace

CInstanceMngr::CInstanceMngr(const WCHAR* ownUser)
{
    if (ownUser) {
        m_ownUser = ownUser;
    } else {
        // If the name cannot be read, m_ownUser stays empty and the empty string serves as the
        // user.
        WCHAR name[kInstanceUserChars + 1] = {};
        DWORD size = kInstanceUserChars + 1;
        if (GetUserNameW(name, &size)) m_ownUser = name;
    }
    // Cut to the length an entry can hold, so the stored name and the compared name agree.
    if (m_ownUser.size() > kInstanceUserChars) m_ownUser.resize(kInstanceUserChars);
    Open();
}

CInstanceMngr::~CInstanceMngr()
{
    if (m_view) UnmapViewOfFile(m_view);
    if (m_mapping) CloseHandle(m_mapping);
    if (m_mutex) CloseHandle(m_mutex);
}

bool CInstanceMngr::Open()
{
    if (m_view) return true;
    if (!m_mutex) {
        // The Global prefix makes one mutex for all sessions; the plain name, tried next, is
        // shared only within a session.
        const std::u16string global = std::u16string(u"Global\\") + kInstanceMutexName;
        m_mutex = CreateMutexW(nullptr, FALSE, global.c_str());
        if (!m_mutex) m_mutex = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
        if (!m_mutex && GetLastError() == ERROR_ACCESS_DENIED) m_mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, kInstanceMutexName);
    }
    // The lock covers both creating and zeroing, so another process that takes it does not meet a
    // half-cleared table.
    const bool locked = Lock();
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kInstanceTableBytes, kInstanceTableName);
    // The error code must be read before another API call can change it. ERROR_ALREADY_EXISTS
    // comes with a valid handle and means the table holds entries of others, which must not be
    // zeroed.
    const bool existed = m_mapping && GetLastError() == ERROR_ALREADY_EXISTS;
    if (m_mapping) {
        m_view = static_cast<tagINSTANCE_TABLE*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, kInstanceTableBytes));
        if (m_view && !existed) std::memset(m_view, 0, kInstanceTableBytes);
    }
    if (locked) Unlock();
    return m_view != nullptr;
}

bool CInstanceMngr::Lock()
{
    if (!m_mutex) return false;
    const DWORD r = WaitForSingleObject(m_mutex, INFINITE);
    // WAIT_ABANDONED means that the last owner ended without releasing. The mutex now belongs to
    // this thread all the same, so it counts as locked and is released later.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void CInstanceMngr::Unlock()
{
    if (m_mutex) ReleaseMutex(m_mutex);
}

const WCHAR* CInstanceMngr::UserOf(const WCHAR* user) const
{
    return user && user[0] ? user : m_ownUser.c_str();
}

int CInstanceMngr::FindEntry(const WCHAR* user) const
{
    if (!m_view) return -1;
    const WCHAR* who = UserOf(user);
    // The count lies in shared memory, so it is capped before it bounds an index.
    const uint32_t count = m_view->nCount < kInstanceEntries ? m_view->nCount : kInstanceEntries;
    for (uint32_t i = 0; i < count; ++i)
        if (SameInstanceUser(m_view->entries[i].szUser, who)) return static_cast<int>(i);
    return -1;
}

// Call with the lock held. Returns null without a view or when a new user finds the table full; a
// new entry is zeroed before use.
tagINSTANCE_ENTRY* CInstanceMngr::FindOrAddEntry(const WCHAR* user)
{
    if (!m_view) return nullptr;
    int i = FindEntry(user);
    if (i < 0) {
        if (m_view->nCount > kInstanceEntries - 1) return nullptr;
        i = static_cast<int>(m_view->nCount++);
        std::memset(&m_view->entries[i], 0, sizeof(tagINSTANCE_ENTRY));
    }
    tagINSTANCE_ENTRY& e = m_view->entries[i];
    const WCHAR* who = UserOf(user);
    size_t n = WcsLen(who);
    if (n > kInstanceUserChars) n = kInstanceUserChars;
    std::memcpy(e.szUser, who, n * sizeof(char16_t));
    e.szUser[n] = 0;
    return &e;
}

bool CInstanceMngr::RemoveEntry(const WCHAR* user)
{
    if (!m_view) return false;
    const bool locked = Lock();
    const int i = FindEntry(user);
    if (i >= 0) {
        tagINSTANCE_TABLE& t = *m_view;
        // The "last" handles must not outlive the entry they came from.
        if (t.hLastMainWnd == t.entries[i].hMainWnd) t.hLastMainWnd = 0;
        if (t.hLastCurWnd == t.entries[i].hCurWnd) t.hLastCurWnd = 0;
        const uint32_t count = t.nCount < kInstanceEntries ? t.nCount : kInstanceEntries;
        // With 3 entries and i = 0, two entries move down, slot 2 is zeroed and nCount becomes 2.
        // For the last entry the length moved is 0.
        std::memmove(&t.entries[i], &t.entries[i + 1], (count - i - 1) * sizeof(tagINSTANCE_ENTRY));
        std::memset(&t.entries[count - 1], 0, sizeof(tagINSTANCE_ENTRY));
        t.nCount = count - 1;
        // Slot i now holds the entry that followed the removed one, and it takes over as the last
        // window. If the removed entry was at the end, the handles stay 0.
        if (t.nCount > 0 && t.hLastMainWnd == 0 && static_cast<uint32_t>(i) < t.nCount) {
            t.hLastMainWnd = t.entries[i].hMainWnd;
            t.hLastCurWnd = t.entries[i].hCurWnd;
        }
    }
    if (locked) Unlock();
    return i >= 0;
}

int CInstanceMngr::CountInstances()
{
    if (!m_view) return 0;
    const bool locked = Lock();
    int n = 0;
    const uint32_t count = m_view->nCount < kInstanceEntries ? m_view->nCount : kInstanceEntries;
    // SetInstanceWindow can make an entry with no main window yet; such an entry is not counted.
    for (uint32_t i = 0; i < count; ++i)
        if (m_view->entries[i].szUser[0] && m_view->entries[i].hMainWnd) ++n;
    if (locked) Unlock();
    return n;
}

HWND CInstanceMngr::GetCurrentWindow(const WCHAR* user)
{
    if (!m_view) return nullptr;
    const bool locked = Lock();
    const int i = FindEntry(user);
    HWND h = i >= 0 ? InstanceHwnd(m_view->entries[i].hCurWnd) : nullptr;
    if (locked) Unlock();
    return h;
}

bool CInstanceMngr::SetInstanceWindow(HWND window)
{
    if (!m_view) return false;
    const bool locked = Lock();
    tagINSTANCE_ENTRY* e = FindOrAddEntry(nullptr);
    if (e) e->hCurWnd = InstanceHandleValue(window);
    if (locked) Unlock();
    return e != nullptr;
}

void CInstanceMngr::SetInstanceMainWindow(HWND window)
{
    if (!m_view) return;
    m_view->hLastMainWnd = InstanceHandleValue(window);
    const bool locked = Lock();
    if (tagINSTANCE_ENTRY* e = FindOrAddEntry(nullptr)) e->hMainWnd = InstanceHandleValue(window);
    if (locked) Unlock();
}

HWND CInstanceMngr::FindInstanceWindow(int n)
{
    // A recorded main window wins, and n matters only to the search that follows.
    if (m_view && m_view->hLastMainWnd) return InstanceHwnd(m_view->hLastMainWnd);
    return FindMainWindow(n);
}

CInstanceMngr& TheInstanceMngr()
{
    // Built at the first call, so the shared table is opened only when somebody needs it.
    static CInstanceMngr table;
    return table;
}
