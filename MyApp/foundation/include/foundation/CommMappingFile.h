// A named block of shared memory backed by the paging file, shared by the
// processes of one user, or with a "Global\" name by the service and its
// group's members (see SharedObjects.h). Whoever reads it must check
// what it finds there: another process wrote it.
#pragma once

#include "platform/mapping.h"
#include "platform/security.h"

class CCommMappingFile {
public:
    explicit CCommMappingFile(LPCWSTR name);
    virtual ~CCommMappingFile();
    CCommMappingFile(const CCommMappingFile&) = delete;
    CCommMappingFile& operator=(const CCommMappingFile&) = delete;

    // 0 failed (the object stays closed, the last error as the failing
    // call set it), 1 created, 2 opened an existing mapping of that name.
    // 1 at once when a view is already mapped.
    int Create(DWORD size, BOOL readOnly);
    // 1/0. The size is not known afterwards (0): a view covers the whole
    // mapping.
    BOOL Open(BOOL readOnly);
    // The view, mapped on first call; size receives the block's size (0
    // after Open). Null on failure.
    LPVOID Map(DWORD* size);
    void Unmap();
    void Close();

    DWORD Size() const { return m_size; }
    BOOL Existed() const { return m_existed; }

protected:
    WCHAR* m_name;
    HANDLE m_mapping;
    LPVOID m_view;
    DWORD m_size;
    BOOL m_existed;
    DWORD m_access;
    PSECURITY_DESCRIPTOR m_security;
};
