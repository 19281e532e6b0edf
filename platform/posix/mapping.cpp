#include "platform/mapping.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RuntimeObjects.h"
#include "files_internal.h"

namespace {

// One mapping as this process sees it: the memory object's descriptor and,
// for a named one, this process's presence mark.
class MappingCore {
public:
    ~MappingCore()
    {
        if (m_fd >= 0) ::close(m_fd);
        if (m_presence) {
            tvxrt::FolderGuard guard(m_folder, m_shared);
            if (m_presence->Drop()) tvxrt::RemoveMemoryObject(m_shmName, m_shared);   // the last one out removes it
        }
    }

    int m_fd = -1;
    bool m_writable = false;
    std::string m_folder;
    std::string m_shmName;
    bool m_shared = false;
    std::unique_ptr<tvxrt::Presence> m_presence;

    // A descriptor that allows writing, for a handle that asks for it.
    DWORD MakeWritable()
    {
        if (m_writable) return ERROR_SUCCESS;
        DWORD rc;
        const int fd = tvxrt::OpenMemoryObject(m_shmName, m_shared, O_RDWR, rc);
        if (fd < 0) return rc;
        ::close(m_fd);
        m_fd = fd;
        m_writable = true;
        return ERROR_SUCCESS;
    }
};

class CMappingObject final : public CKernelObject {
public:
    CMappingObject(std::shared_ptr<MappingCore> core, bool writable)
        : CKernelObject(Kind::Mapping), m_core(std::move(core)), m_writable(writable)
    {
    }
    const std::shared_ptr<MappingCore> m_core;
    const bool m_writable;
};

struct View {
    size_t length;
    std::shared_ptr<MappingCore> core;   // a view keeps its mapping alive, as on Windows
};

struct Table {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<MappingCore>> named;
    std::map<ULONG_PTR, View> views;
};

Table& T()
{
    static Table* t = new Table;
    return *t;
}

// Opens or makes the process's core of a named mapping. size 0 with
// create: only an existing mapping will do.
DWORD NamedCore(LPCWSTR name, bool create, ULONGLONG size, bool writable, std::shared_ptr<MappingCore>& core,
                bool& existed)
{
    tvxrt::ObjectName on;
    DWORD rc = tvxrt::ResolveName(name, on);
    if (rc != ERROR_SUCCESS) return rc;
    const std::string key = on.folder + "/" + on.file;
    std::lock_guard<std::mutex> lock(T().mutex);
    core = T().named[key].lock();
    if (core) {
        existed = true;
        return writable ? core->MakeWritable() : ERROR_SUCCESS;
    }
    tvxrt::FolderGuard guard(on.folder, on.shared);
    if (guard.Error() != ERROR_SUCCESS) return guard.Error();
    auto fresh = std::make_shared<MappingCore>();
    fresh->m_folder = on.folder;
    fresh->m_shmName = tvxrt::SharedMemoryName(on);
    fresh->m_shared = on.shared;
    auto presence = std::make_unique<tvxrt::Presence>();
    rc = presence->Take(on.folder + "/" + on.file + ".map.ref", !create, existed, on.shared);
    if (rc != ERROR_SUCCESS) return rc;
    const std::string& shm = fresh->m_shmName;
    if (existed) {
        fresh->m_fd = tvxrt::OpenMemoryObject(shm, on.shared, writable ? O_RDWR : O_RDONLY, rc);
        if (fresh->m_fd < 0) return rc;
    } else {
        if (size == 0) return ERROR_INVALID_PARAMETER;
        // Nobody has it open: what is there was left by a process that died.
        if (tvxrt::RemoveMemoryObject(shm, on.shared) != 0 && errno != ENOENT) return Win32FromErrno(errno);
        fresh->m_fd = tvxrt::OpenMemoryObject(shm, on.shared, O_RDWR | O_CREAT | O_EXCL, rc);
        if (fresh->m_fd < 0) return rc;
        if (::ftruncate(fresh->m_fd, static_cast<off_t>(size)) != 0) {
            rc = Win32FromErrno(errno);
            tvxrt::RemoveMemoryObject(shm, on.shared);
            return rc;
        }
        writable = true;
    }
    rc = tvxrt::CheckObjectFile(fresh->m_fd, on.shared);
    if (rc != ERROR_SUCCESS) return rc;
    fresh->m_writable = writable;
    fresh->m_presence = std::move(presence);
    T().named[key] = fresh;
    core = std::move(fresh);
    return ERROR_SUCCESS;
}

HANDLE Fail(DWORD rc)
{
    SetLastError(rc);
    return nullptr;
}

} // namespace

HANDLE CreateFileMappingW(HANDLE file, const SECURITY_ATTRIBUTES*, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCWSTR name)
{
    const DWORD page = protect & 0xFF;
    if (page != PAGE_READONLY && page != PAGE_READWRITE) return Fail(ERROR_INVALID_PARAMETER);
    const bool writable = page == PAGE_READWRITE;
    const ULONGLONG size = (static_cast<ULONGLONG>(sizeHigh) << 32) | sizeLow;
    std::shared_ptr<MappingCore> core;
    bool existed = false;
    if (file != INVALID_HANDLE_VALUE) {
        // A mapping of an open file: size 0 is the whole file, a larger size
        // grows a writable file; an empty file cannot be mapped.
        if (name && *name) return Fail(ERROR_NOT_SUPPORTED);
        tvx_files::CFileObject* f = tvx_files::FileFromHandle(file);
        if (!f) return nullptr;
        if (f->isDirectory || f->isPathOnly || !f->canRead || (writable && !f->canWrite))
            return Fail(ERROR_ACCESS_DENIED);
        struct stat st;
        if (::fstat(f->fd, &st) != 0) return Fail(Win32FromErrno(errno));
        const ULONGLONG current = static_cast<ULONGLONG>(st.st_size);
        if (size == 0 && current == 0) return Fail(ERROR_FILE_INVALID);
        if (size > current) {
            if (!writable) return Fail(ERROR_NOT_ENOUGH_MEMORY);
            if (::ftruncate(f->fd, static_cast<off_t>(size)) != 0) return Fail(Win32FromErrno(errno));
        }
        core = std::make_shared<MappingCore>();
        core->m_fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
        if (core->m_fd < 0) return Fail(Win32FromErrno(errno));
        core->m_writable = writable;
    } else if (!name || !*name) {
        if (size == 0) return Fail(ERROR_INVALID_PARAMETER);
        core = std::make_shared<MappingCore>();
        core->m_fd = ::memfd_create("tarvenix-mapping", MFD_CLOEXEC);
        if (core->m_fd < 0) return Fail(Win32FromErrno(errno));
        if (::ftruncate(core->m_fd, static_cast<off_t>(size)) != 0) return Fail(Win32FromErrno(errno));
        core->m_writable = true;
    } else {
        const DWORD rc = NamedCore(name, true, size, writable, core, existed);
        if (rc != ERROR_SUCCESS) return Fail(rc);
    }
    HANDLE h = HandleFromObject(new CMappingObject(std::move(core), writable));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenFileMappingW(DWORD access, BOOL, LPCWSTR name)
{
    if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER);
    const bool writable = (access & FILE_MAP_WRITE) != 0;
    std::shared_ptr<MappingCore> core;
    bool existed = false;
    const DWORD rc = NamedCore(name, false, 0, writable, core, existed);
    if (rc != ERROR_SUCCESS) return Fail(rc);
    SetLastError(ERROR_SUCCESS);
    return HandleFromObject(new CMappingObject(std::move(core), writable));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    auto* m = ObjectFromHandleAs<CMappingObject>(mapping, CKernelObject::Kind::Mapping);
    if (!m) return Fail(ERROR_INVALID_HANDLE);
    const bool copy = access == FILE_MAP_COPY;
    const bool write = (access & FILE_MAP_WRITE) != 0;
    if (write && !m->m_writable) return Fail(ERROR_ACCESS_DENIED);
    const ULONGLONG offset = (static_cast<ULONGLONG>(offsetHigh) << 32) | offsetLow;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize > 0 && offset % static_cast<ULONGLONG>(pageSize) != 0) return Fail(ERROR_MAPPED_ALIGNMENT);
    std::lock_guard<std::mutex> lock(T().mutex);
    const int fd = m->m_core->m_fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(Win32FromErrno(errno));
    const ULONGLONG size = static_cast<ULONGLONG>(st.st_size);
    // A view past the object's end would fault on first touch: refuse it.
    if (offset >= size || bytes > size - offset) return Fail(ERROR_ACCESS_DENIED);
    const size_t length = bytes ? bytes : static_cast<size_t>(size - offset);
    const int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
    void* p = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, fd, static_cast<off_t>(offset));
    if (p == MAP_FAILED) return Fail(Win32FromErrno(errno));
    T().views.emplace(reinterpret_cast<ULONG_PTR>(p), View{length, m->m_core});
    return p;
}

BOOL UnmapViewOfFile(LPCVOID view)
{
    std::shared_ptr<MappingCore> keep;   // released after the table's lock
    {
        std::lock_guard<std::mutex> lock(T().mutex);
        auto it = T().views.find(reinterpret_cast<ULONG_PTR>(view));
        if (it == T().views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        ::munmap(const_cast<void*>(view), it->second.length);
        keep = std::move(it->second.core);
        T().views.erase(it);
    }
    return TRUE;
}
