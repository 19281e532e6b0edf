// Downloads (slice by slice through the shared transfer file) and uploads
// (one streamed PUT with the file's MD5 and time) of the GCS side, and its
// registration with the engine's factory.
#include "objectstore/SyncFileSysGcs.h"

#include "GcsText.h"
#include "ObjectCore.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/TransferData.h"
#include "filesys/TransferSlices.h"
#include "foundation/Base64.h"
#include "foundation/Buffers.h"
#include "foundation/Digests.h"
#include "foundation/FileUtils.h"
#include "foundation/RateLimiter.h"
#include "net/MimeTypes.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tasks/SideKinds.h"

using gcstext::HttpDate;
using gcstext::Number;

// --- downloads ---

DWORD CSyncFileSys_GoogleStorage::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info,
                                            int* resume, int quiet)
{
    ObjectCore::SlicedFetch how;
    return ObjectCore::FetchSliced(*this, stored, local, info, resume, quiet, how);
}

// --- uploads ---

DWORD CSyncFileSys_GoogleStorage::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                            int* resume, int quiet)
{
    TakeProgressValues(info);
    CHttpRequest::Busy busy(m_http);
    if (!BeginOperation()) return GetLastErrorCode();
    FILETIME time = info ? info->modified : FILETIME{};
    if (!info || info->size == uint64_t(-1) || !HasTime(time)) {
        ULONGLONG size = 0;
        DWORD attributes = 0;
        if (!QueryLocalFileInfo64(local, &time, &size, &attributes)) return SetSystemError(0);
    }
    if (resume && *resume) {
        ULONGLONG localSize = 0;
        FILETIME unused{};
        DWORD attributes = 0;
        QueryLocalFileInfo64(local, &unused, &localSize, &attributes);
        ObjectCore::SingleRestarts(*this, stored, resume, localSize);
    }
    CTransferFile source;
    uint64_t size = 0;
    if (const DWORD code = ObjectCore::OpenSource(*this, local, source, size, quiet)) return code;
    std::u16string object;
    if (!ObjectPath(stored, false, object)) return SetErrorText(u"Bad path.");

    // The service checks the body against its MD5.
    uint8_t digest[16] = {};
    ObjectCore::SourceMd5(source, size, digest, true);
    m_http.RemoveAll();
    ObjectCore::WholeFileHeaders(*this, stored, u"x-goog-meta-lastmodified", time);
    m_http.SetHeader(0, u"Content-MD5", Md5Base64(digest).c_str());
    return ObjectCore::PutWhole(*this, stored, object, source, size, resume, quiet);
}

// --- the side kind ---

void RegisterGoogleStorageSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_GOOGLE_STORAGE, FILESYS_GCS, u"GoogleStorage", nullptr, 0,
                                          &ObjectCore::NewSide<CSyncFileSys_GoogleStorage>,
                                          &ObjectCore::PrepareSide<CSyncFileSys_GoogleStorage>, nullptr};
    RegisterSideKind(entry);
}
