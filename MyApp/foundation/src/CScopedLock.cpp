/*
 * Holds a critical section for a scope and counts the entry, so that after an early
 * ReleaseScopedLock the destructor finds nothing left to leave.
 */
#include "foundation/ScopedLock.h"

CScopedLock::CScopedLock(CRITICAL_SECTION* cs) : section(cs), entries(0)
{
    if (section) {
        InterlockedIncrement(&entries);
        EnterCriticalSection(section);
    }
}

CScopedLock::~CScopedLock() { ReleaseScopedLock(this); }

void ReleaseScopedLock(CScopedLock* guard)
{
    if (!guard) return;
    while (guard->entries > 0) {
        if (guard->section) LeaveCriticalSection(guard->section);
        InterlockedDecrement(&guard->entries);
    }
}

void DestroyCriticalSection(CRITICAL_SECTION* section)
{
    if (section) DeleteCriticalSection(section);
}
