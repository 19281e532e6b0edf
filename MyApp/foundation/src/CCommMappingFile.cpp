#include "foundation/CommMappingFile.h"

#include <cstdlib>

#include "foundation/Privileges.h"
#include "foundation/SharedObjects.h"
#include "platform/files.h"
#include "platform/wstr.h"

CCommMappingFile::CCommMappingFile(LPCWSTR name)
    : m_name(WcsDup(name)), m_mapping(nullptr), m_view(nullptr), m_size(0), m_existed(FALSE),
      m_access(FILE_MAP_ALL_ACCESS), m_security(CreateSharedObjectSecurity())
{
}

CCommMappingFile::~CCommMappingFile()
{
    Close();
    free(m_name);
    FreeSecurity(m_security);
}

int CCommMappingFile::Create(DWORD size, BOOL readOnly)
{
    if (m_view) return 1;
    if (m_mapping) return m_existed ? 2 : 1;   // made already, not mapped yet
    static const WCHAR* const kCreateGlobal[] = {SE_CREATE_GLOBAL_NAME};
    AdjustPrivileges(kCreateGlobal, 1, FALSE, nullptr);
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), m_security, TRUE};
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, readOnly ? PAGE_READONLY : PAGE_READWRITE, 0, size,
                                  m_name);
    if (!h) {
        const DWORD rc = GetLastError();
        Close();
        SetLastError(rc);
        return 0;
    }
    m_existed = GetLastError() == ERROR_ALREADY_EXISTS;
    m_mapping = h;
    m_size = size;
    m_access = readOnly ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS;
    return m_existed ? 2 : 1;
}

BOOL CCommMappingFile::Open(BOOL readOnly)
{
    if (m_mapping) return TRUE;
    const DWORD access = readOnly ? FILE_MAP_READ : FILE_MAP_ALL_ACCESS;
    HANDLE h = OpenFileMappingW(access, FALSE, m_name);
    if (!h) {
        const DWORD rc = GetLastError();
        Close();
        SetLastError(rc);
        return FALSE;
    }
    m_mapping = h;
    m_size = 0;
    m_access = access;
    return TRUE;
}

LPVOID CCommMappingFile::Map(DWORD* size)
{
    if (!m_view && m_mapping) m_view = MapViewOfFile(m_mapping, m_access, 0, 0, m_size);
    if (size) *size = m_view ? m_size : 0;
    return m_view;
}

void CCommMappingFile::Unmap()
{
    if (m_view) UnmapViewOfFile(m_view);
    m_view = nullptr;
}

void CCommMappingFile::Close()
{
    Unmap();
    if (m_mapping) CloseHandle(m_mapping);
    m_mapping = nullptr;
    m_size = 0;
    m_existed = FALSE;
    m_access = FILE_MAP_ALL_ACCESS;
}
