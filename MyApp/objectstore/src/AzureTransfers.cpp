// Downloads (slice by slice through the shared transfer file) and uploads
// (one Put Blob, or one block per slice of the shared transfer file and a
// block list) of the Azure side, and its registration with the engine's
// factory.
#include "objectstore/SyncFileSysAzure.h"

#include "ObjectCore.h"

#include "GcsText.h"

#include <algorithm>
#include <cstring>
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
#include "foundation/Xml.h"
#include "net/MimeTypes.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tasks/SideKinds.h"

using gcstext::ChildText;
using gcstext::HttpDate;
using gcstext::Number;
using gcstext::SkipDeclaration;
using gcstext::TicksOf;

namespace {

constexpr uint64_t kSinglePutLimit = 0x300000;
constexpr DWORD kSlice = 0x300000;
constexpr DWORD kMinSlice = 0x500000, kMaxSlice = 0x3200000;
constexpr DWORD kMaxBlocks = 50000;

} // namespace

std::u16string CSyncFileSys_Azure::BlockId(int index)
{
    char text[16];
    std::snprintf(text, sizeof text, "Block%05u", unsigned(index + 1));
    return WideFromUtf8(Base64EncodeString(text, 0, true));
}

// --- downloads ---

DWORD CSyncFileSys_Azure::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    ObjectCore::SlicedFetch how;
    // With a record the workers share 3 MiB slices; alone, larger ones.
    how.minSlice = info ? kSlice : kMinSlice;
    how.maxSlice = info ? kSlice : kMaxSlice;
    how.endedEarly = u"The blob ended early.";
    how.refusalRestarts = false;
    return ObjectCore::FetchSliced(*this, stored, local, info, resume, quiet, how);
}

// --- uploads ---

DWORD CSyncFileSys_Azure::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    return ObjectCore::StoreSliced(
        *this, local, info, true, kSinglePutLimit, kMaxBlocks, kSlice, kSlice, false,
        [&](tagTRANSFER_INFO* own) { return UploadSingle(local, stored, own, resume, quiet); },
        [&](tagTRANSFER_INFO* own) { return UploadBlocks(local, stored, own, resume, quiet); });
}

DWORD CSyncFileSys_Azure::UploadSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                       int quiet)
{
    ObjectCore::SingleRestarts(*this, stored, resume, info->size);
    CTransferFile source;
    uint64_t size = 0;
    if (const DWORD code = ObjectCore::OpenSource(*this, local, source, size, quiet)) return code;
    std::u16string encoded;
    if (!ObjectPath(stored, false, encoded)) return SetErrorText(u"Bad path.");

    // The service checks the body against its MD5.
    uint8_t digest[16] = {};
    ObjectCore::SourceMd5(source, size, digest, true);
    m_http.RemoveAll();
    m_http.SetHeader(1, u"x-ms-blob-type", u"BlockBlob");
    ObjectCore::WholeFileHeaders(*this, stored, u"x-ms-meta-lastmodified", info->modified);
    m_http.SetHeader(0, u"Content-MD5", Md5Base64(digest).c_str());
    return ObjectCore::PutWhole(*this, stored, encoded, source, size, resume, quiet);
}

DWORD CSyncFileSys_Azure::UploadBlocks(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                       int quiet)
{
    const int resumeIn = resume ? *resume : 0;
    int resumeOut = resumeIn;
    std::u16string encoded;
    if (!ObjectPath(stored, false, encoded)) return SetErrorText(u"Bad path.");
    CSharedReadWriteFileMngr* files = Files();
    SHARED_RW_OPEN record = ObjectCore::SliceRecord(local, stored, resumeIn ? 0x41 : 0x49, info, info->modified,
                                                    info->size, kSlice, kSlice);

    int fresh = 0;
    SHARED_RW_HANDLE* h = files->OpenFile(&record, &fresh);
    if (!h) {
        const DWORD code = GetLastError();
        if (code == 0 || code == ERROR_NO_MORE_FILES) {
            // Every block is sent: the worker that finds it so commits.
            SHARED_RW_HANDLE* attached = files->AttachFile(local, stored, record.mode, record.id);
            if (attached && files->IsFileComplete(attached)) {
                const bool ok = PutBlockList(encoded, attached, info->modified);
                files->CloseFile(attached);
                if (resume) *resume = 0;
                return ok ? 0 : Fail(E_FAIL);
            }
            if (attached) files->CloseFile(attached);
            if (code == ERROR_NO_MORE_FILES) return ERROR_NO_MORE_FILES;
            return Fail(E_FAIL);
        }
        return SetSystemError(code);
    }

    // The first worker of a continued upload asks which blocks the service
    // still holds.
    if (!fresh && ObjectCore::FirstOpener(files, h)) QueryBlockList(encoded, h);
    const uint64_t size = info->size;
    if (!quiet) ObjectCore::ReportDoneSlices(*this, files, h, size, false);

    const auto limiter = ObjectCore::Limiter(*this);
    auto block = [&](SHARED_RW_HANDLE* h, int index, uint64_t start, uint64_t, uint64_t end, bool& sent,
                     bool& stopped) {
        // A block is always sent whole.
        uint8_t digest[16] = {};
        files->GetRangeHash(h, 1, digest, start, end);
        files->Seek(h, start);
        const std::u16string sentMd5 = Md5Base64(digest);
        m_http.RemoveAll();
        m_http.SetHeader(0, u"Content-MD5", sentMd5.c_str());
        char line[32];
        std::snprintf(line, sizeof line, "Block%05u", unsigned(index + 1));
        NotifyLog(2, (u"Upload " + std::u16string(stored) + u", BlockID=" + WideFromUtf8(line)).c_str());
        // Escaped in the query (a value with '=' in it is not one parameter
        // for every reader of it); signed unescaped.
        std::u16string id;
        for (WCHAR c : BlockId(index)) id += c == u'=' ? u"%3D" : c == u'+' ? u"%2B" : c == u'/' ? u"%2F" : std::u16string(1, c);
        const std::u16string path = encoded + u"?comp=block&blockid=" + id;
        CHttpExtHeaders answer(3);
        DWORD result = ObjectCore::SendSlice(*this, files, h, path, start, end, size, quiet, limiter.get(), resumeOut,
                                             stopped, sent, answer);
        // The service tells the MD5 of what it got.
        const WCHAR* md5 = sent ? answer.GetHeader(0, u"content-md5") : nullptr;
        if (md5 && *md5 && sentMd5 != md5) {
            sent = false;
            result = SetErrorText(u"The block's MD5 differs.");
        }
        if (stopped || !sent) files->MarkRangeDone(h, start, start);
        return result;
    };
    return ObjectCore::UploadSlices(*this, files, h, resume, resumeOut, block, [&](SHARED_RW_HANDLE* last) {
        return ObjectCore::FinishSlices(*this, files, last, resume, [&] {
            return PutBlockList(encoded, last, info->modified) ? DWORD(0)
                                                               : GetLastErrorCode() ? GetLastErrorCode() : Fail(E_FAIL);
        });
    });
}

bool CSyncFileSys_Azure::PutBlockList(const std::u16string& blobPath, SHARED_RW_HANDLE* handle, const FILETIME& time)
{
    NotifyLog(2, (u"MultiPart Upload Complete-" + blobPath).c_str());
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (int i = 0; i < Files()->GetSliceCount(handle); ++i) body += "<Latest>" + Utf8FromWide(BlockId(i)) + "</Latest>";
    body += "</BlockList>";
    DWORD status = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_http.RemoveAll();
        m_http.SetHeader(1, u"x-ms-meta-lastmodified", HttpDate(time).c_str());
        CBuf answer(0, true);
        const DWORD result = SendWithRetry(u"PUT", (blobPath + u"?comp=blocklist").c_str(), body.data(),
                                           DWORD(body.size()), body.size(), &answer, &status, 0);
        m_http.CloseRequest();
        if (result == 0 && Is2xx(status)) return true;
        if (result) SetLastError(result);
        if (status >= 400 && status < 500) break;
    }
    return false;
}

bool CSyncFileSys_Azure::QueryBlockList(const std::u16string& blobPath, SHARED_RW_HANDLE* handle)
{
    CSharedReadWriteFileMngr* files = Files();
    const int count = files->GetSliceCount(handle);
    std::vector<bool> kept(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        SHARED_RW_SLICE* s = files->GetSlice(handle, i);
        kept[size_t(i)] = s && s->file != INVALID_HANDLE_VALUE;
    }
    m_http.RemoveAll();
    CXmlTag root;
    DWORD status = 0;
    // Unknown: the slices stay as they are.
    if (!ObjectCore::GetXml(*this, blobPath + u"?comp=blocklist&blocklisttype=all", "BlockList", root, status))
        return false;
    for (int i = 0; i < root.ChildCount(); ++i) {
        const CXmlTag* list = root.Child(i);
        if (!list || !list->name) continue;
        if (!XmlNameEquals(list->name, "CommittedBlocks", true) && !XmlNameEquals(list->name, "UncommittedBlocks", true))
            continue;
        for (int j = 0; j < list->ChildCount(); ++j) {
            const CXmlTag* block = list->Child(j);
            if (!block || !block->name || !XmlNameEquals(block->name, "Block", true)) continue;
            const char* name = ChildText(block, "Name");
            const char* sizeText = ChildText(block, "Size");
            if (!name || !sizeText || std::strlen(name) >= 32) continue;
            char decoded[40] = {};
            const int32_t n = Base64Decode(name, decoded);
            if (n < 6 || std::strncmp(decoded, "Block", 5) != 0) continue;
            const long number = std::strtol(decoded + 5, nullptr, 10);
            const ULONGLONG blockSize = std::strtoull(sizeText, nullptr, 10);
            ULONGLONG length = 0;
            if (number < 1 || number > count || blockSize == 0) continue;
            if (files->GetSliceLength(handle, int(number - 1), &length) && length == blockSize) kept[size_t(number - 1)] = true;
        }
    }
    // Every block the service does not hold as it was sent goes again.
    for (int i = 0; i < count; ++i) {
        if (kept[size_t(i)]) continue;
        SHARED_RW_SLICE* s = files->GetSlice(handle, i);
        if (s) files->MarkRangeDone(handle, s->start, s->start);
    }
    return true;
}

// --- the side kind ---

void RegisterAzureSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_AZURE, FILESYS_AZURE, u"Azure", nullptr, 0,
                                          &ObjectCore::NewSide<CSyncFileSys_Azure>,
                                          &ObjectCore::PrepareSide<CSyncFileSys_Azure>, nullptr};
    RegisterSideKind(entry);
}
