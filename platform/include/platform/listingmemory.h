// What folder listings learned of their files' stored DOS attributes, kept
// between runs: a file whose inode has not changed since a listing of its
// folder saw it (its change time is older than that listing) has the
// attributes that listing read, so they are not read again. Anything in
// doubt (a link, a failed read, a file system that does not stamp a
// renamed or linked file, a clock behind the record) is read as before.
#pragma once

#include "platform/wintypes.h"

// Starts using the memory (once per process) and adds the records of the
// file at path to it; a missing, damaged or foreign file adds none. False
// when the file was there but unreadable or damaged.
bool LoadListingMemory(const WCHAR* path);
// Writes every record (records of folders not listed for 60 days are left
// out) to path, through a temporary name. False on failure.
bool SaveListingMemory(const WCHAR* path);
// Stops using the memory and forgets every record.
void ForgetListingMemory();
// Stored-attribute reads made by folder listings in this process (for the
// tests and the benchmark).
unsigned long long ListingAttributeReads();

// A run of folder listings on one thread (a side's walk): while one lives
// on a thread, that thread's listings of large folders share one helper
// thread that reads their entries' stored attributes beside the listing,
// instead of starting a helper for each such folder. The helper ends with
// the scope (or with the last listing still open then).
class CListingRunScope {
public:
    CListingRunScope();
    ~CListingRunScope();
    CListingRunScope(const CListingRunScope&) = delete;
    CListingRunScope& operator=(const CListingRunScope&) = delete;

private:
    void* m_previous;
};
