// Stack guard for a critical section: leaves it exactly as often as it
// entered, on every exit, also when an exception passes.
#pragma once

#include "platform/sync.h"

struct CScopedLock {
    explicit CScopedLock(CRITICAL_SECTION* cs);
    ~CScopedLock();
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

    CRITICAL_SECTION* section;
    volatile LONG entries;
};

void ReleaseScopedLock(CScopedLock* guard);
void DestroyCriticalSection(CRITICAL_SECTION* section);
