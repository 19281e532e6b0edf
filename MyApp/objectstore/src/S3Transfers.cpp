// Downloads (slice by slice through the shared transfer file) and uploads
// (one PUT, or a multipart upload whose parts are the shared file's slices)
// of the S3 side, and its registration with the engine's factory.
#include "objectstore/SyncFileSysS3.h"

#include "ObjectCore.h"
#include "ObjectListing.h"

#include "GcsText.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "filesys/TransferData.h"
#include "filesys/TransferSlices.h"
#include "foundation/Buffers.h"
#include "foundation/Digests.h"
#include "foundation/FileRangeDigests.h"
#include "foundation/FileUtils.h"
#include "foundation/Hex.h"
#include "foundation/RateLimiter.h"
#include "foundation/UrlEncode.h"
#include "foundation/Xml.h"
#include "net/HttpText.h"
#include "net/MimeTypes.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tasks/SideKinds.h"

using gcstext::HttpDate;
using gcstext::Number;
using gcstext::SkipDeclaration;

namespace {

constexpr uint32_t kBlock = 0x80000;
constexpr uint64_t kSinglePutLimit = 0x500000;
constexpr DWORD kMinPart = 0x500000, kMaxPart = 0x3200000;
// The root moto gives a ListParts answer (the API documents ListPartsResult).
constexpr const char* kListPartsOther = "ListPartsResponse";

// An ETag without its quotes, in lower case: tags are compared so.
std::u16string BareTag(std::u16string tag)
{
    tag.erase(std::remove(tag.begin(), tag.end(), u'"'), tag.end());
    for (auto& c : tag)
        if (c >= 'A' && c <= 'Z') c += 32;
    return tag;
}

std::u16string HexDigest(const uint8_t* digest)
{
    WCHAR hex[65];
    BytesToHexW(digest, 32, hex, true);
    return hex;
}

// The listings of open uploads and of an upload's parts only help a
// resume, and some services lack them (s3rver answers 501 Not
// Implemented): such an answer is taken at once, not retried after pauses
// that cost seconds at every multipart upload.
struct ListingMayBeMissing {
    explicit ListingMayBeMissing(CHttpRequest& r) : http(r) { http.retryNotImplemented = false; }
    ~ListingMayBeMissing() { http.retryNotImplemented = true; }
    ListingMayBeMissing(const ListingMayBeMissing&) = delete;
    ListingMayBeMissing& operator=(const ListingMayBeMissing&) = delete;
    CHttpRequest& http;
};

} // namespace

// --- downloads ---

DWORD CSyncFileSys_AmazonS3::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                       int quiet)
{
    ObjectCore::SlicedFetch how;
    how.minSlice = kMinPart;
    how.maxSlice = kMaxPart;
    how.checkStatus = false;   // the answers as the S3 side always took them
    how.refusalRestarts = false;
    how.ownHeader = u"x-amz-meta-lastmodified";
    how.headerKind = 1;
    return ObjectCore::FetchSliced(*this, stored, local, info, resume, quiet, how);
}

// --- uploads ---

void CSyncFileSys_AmazonS3::SetUploadHeaders(const FILETIME& time, const WCHAR* remoteName)
{
    if (!m_settings.storageClass.empty()) m_http.SetHeader(1, u"x-amz-storage-class", m_settings.storageClass.c_str());
    if (m_settings.serverSideEncryption) m_http.SetHeader(1, u"x-amz-server-side-encryption", u"AES256");
    if (m_metadata.GetCount(0) || m_metadata.GetCount(1)) m_http.AppendFrom(m_metadata);
    m_http.SetHeader(0, u"Content-Type", GetFileMimeType(remoteName));
    m_http.SetHeader(1, u"x-amz-meta-lastmodified", HttpDate(time).c_str());
}

DWORD CSyncFileSys_AmazonS3::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                       int quiet)
{
    return ObjectCore::StoreSliced(
        *this, local, info, false, kSinglePutLimit, 9999, kMinPart, kMaxPart, false,
        [&](tagTRANSFER_INFO* own) { return UploadSingle(local, stored, own, resume, quiet); },
        [&](tagTRANSFER_INFO* own) { return UploadMultipart(local, stored, own, resume, quiet); });
}

DWORD CSyncFileSys_AmazonS3::UploadSingle(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                          int* resume, int quiet)
{
    ObjectCore::SingleRestarts(*this, stored, resume, info->size);
    CTransferFile source;
    uint64_t size = 0;
    if (const DWORD code = ObjectCore::OpenSource(*this, local, source, size, quiet)) return code;
    std::u16string key;
    if (!ObjectPath(stored, false, key)) return SetErrorText(u"Bad path.");

    // The signature carries the hash of the whole body.
    std::vector<char> buffer(kBlock);
    Sha256Context sha;
    Sha256Init(&sha, 0);
    for (;;) {
        DWORD n = 0;
        if (!source.Read(buffer.data(), kBlock, &n) || n == 0) break;
        source.AdvancePosition(buffer.data(), n);
        Sha256Update(&sha, buffer.data(), n);
    }
    uint8_t digest[32];
    Sha256Final(&sha, digest);
    source.Seek(0, 0);

    m_http.RemoveAll();
    SetUploadHeaders(info->modified, stored);
    m_http.SetHeader(0, u"Connection", u"Keep-Alive");
    m_http.SetHeader(0, u"Cache-Control", u"no-cache");
    m_http.SetHeader(1, u"x-amz-content-sha256", HexDigest(digest).c_str());
    return ObjectCore::PutWhole(*this, stored, key, source, size, resume, quiet);
}

DWORD CSyncFileSys_AmazonS3::UploadMultipart(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info,
                                             int* resume, int quiet)
{
    const int resumeIn = resume ? *resume : 0;
    int resumeOut = resumeIn;
    std::u16string key;
    if (!ObjectPath(stored, false, key)) return SetErrorText(u"Bad path.");
    CSharedReadWriteFileMngr* files = Files();
    SHARED_RW_OPEN record = ObjectCore::SliceRecord(local, stored, resumeIn ? 0x41 : 0x49, info, info->modified,
                                                    info->size, kMinPart, kMaxPart);

    std::u16string uploadId;
    SHARED_RW_HANDLE* h = nullptr;
    for (int join = 0; join < 3 && !h; ++join) {
        const WCHAR* known = files->GetSessionId(local, stored, record.mode, record.id);
        uploadId = known ? known : u"";
        int fresh = 0;
        h = files->OpenFile(&record, &fresh);
        if (h) break;
        const DWORD code = GetLastError();
        if (code == 0) {
            // Every slice is done: the worker that finds it so completes.
            if (uploadId.empty()) continue;
            SHARED_RW_HANDLE* attached = files->AttachFile(local, stored, record.mode, record.id);
            const bool ok = CompleteMultipartUpload(key, uploadId, attached);
            if (ok) files->SetSessionId(local, stored, record.mode, record.id, nullptr);
            files->CloseFile(attached);
            if (resume) *resume = 0;
            return ok ? 0 : Fail(E_FAIL);
        }
        if (code == ERROR_NO_MORE_FILES) return ERROR_NO_MORE_FILES;
        return SetSystemError(code);
    }
    if (!h) return Fail(E_FAIL);

    // The first worker of the file starts or resumes the upload.
    if (ObjectCore::FirstOpener(files, h)) {
        // An id the opened division does not hold was the upload of another
        // version of the file (its division went with the changed source):
        // given up like that of a new upload, so nothing stale stays behind.
        const WCHAR* own = files->GetSessionId(local, stored, record.mode, record.id);
        const bool stale = !uploadId.empty() && uploadId != (own ? own : u"");
        if ((!resumeIn || stale) && !uploadId.empty()) {
            AbortMultipartUpload(key, uploadId);
            uploadId.clear();
            files->SetSessionId(local, stored, record.mode, record.id, nullptr);
        }
        DWORD listed = 0;
        if (!uploadId.empty() && !ListParts(key, uploadId, h, &listed) && listed == 404) {
            // The service no longer has the upload (expired, or given up
            // elsewhere): every part goes again into a new one.
            uploadId.clear();
            files->SetSessionId(local, stored, record.mode, record.id, nullptr);
        }
        // Other uploads the service holds for the key: a killed run kept no
        // record of its own, so a resumed upload continues the newest one
        // whose parts are the source's bytes; every other one is given up,
        // so none stays stored (and billed) on the service.
        std::vector<std::u16string> open;
        if (ListOpenUploads(key, open)) {
            // A killed run kept no record of how it divided the file: an
            // upload it left is continued in the division of its parts.
            if (resumeIn && uploadId.empty())
                if (const DWORD count = DivideAsOpenUpload(key, open, local, h))
                    if (files->RedivideFile(h, count))
                        NotifyLog(2, (u"MultiPart Upload Divided As On The Server:" + key + u", parts=" + Number(count)).c_str());
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (*it == uploadId) continue;
                int found = 0;
                if (resumeIn && uploadId.empty() && ListParts(key, *it, h, nullptr, &found) && found > 0) {
                    uploadId = *it;
                    files->SetSessionId(local, stored, record.mode, record.id, uploadId.c_str());
                    NotifyLog(2, (u"MultiPart Upload Continue:" + key + u", parts on the server=" + Number(found)).c_str());
                    continue;
                }
                AbortMultipartUpload(key, *it);
            }
        }
        if (uploadId.empty()) {
            if (!InitiateMultipartUpload(key, uploadId, info->modified)) {
                const DWORD code = GetLastErrorCode() ? GetLastErrorCode() : Fail(E_FAIL);
                files->CloseFile(h);
                return code;
            }
            files->SetSessionId(local, stored, record.mode, record.id, uploadId.c_str());
        }
    } else {
        for (int wait = 0; uploadId.empty() && wait < 300 && !m_closing; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const WCHAR* known = files->GetSessionId(local, stored, record.mode, record.id);
            uploadId = known ? known : u"";
        }
        if (uploadId.empty()) {
            files->CloseFile(h);
            return Fail(E_FAIL);
        }
    }
    const uint64_t size = info->size;
    // What is on the server already counts as done.
    if (!quiet) ObjectCore::ReportDoneSlices(*this, files, h, size, false);

    const auto limiter = ObjectCore::Limiter(*this);
    // The slice of a stopped part stays where its body stopped: a file with
    // a part under way is what the run's resume data keeps, with the upload
    // id and the tags of the parts done. A resumed upload asks the service
    // and sends such a part whole.
    auto part = [&](SHARED_RW_HANDLE* h, int index, uint64_t start, uint64_t position, uint64_t end, bool& sent,
                    bool& stopped) {
        const WCHAR* held = files->GetSliceTag(h, index);
        if (position >= end && end > start && held && *held) {
            // The service holds this part already (found in its list).
            if (!quiet) Progress(start, end, size, end - start);
            sent = true;
            return DWORD(0);
        }
        files->Seek(h, start);
        uint8_t digest[32];
        files->GetRangeHash(h, 4, digest, start, end);
        m_http.RemoveAll();
        m_http.SetHeader(1, u"x-amz-content-sha256", HexDigest(digest).c_str());
        NotifyLog(2, (u"Upload " + std::u16string(stored) + u", partnumber=" + Number(index + 1)).c_str());
        const std::u16string path = key + u"?partNumber=" + Number(index + 1) + u"&uploadId=" + uploadId;
        CHttpExtHeaders answer(1);
        const DWORD result = ObjectCore::SendSlice(*this, files, h, path, start, end, size, quiet, limiter.get(),
                                                   resumeOut, stopped, sent, answer);
        if (!sent) return result;
        const WCHAR* etag = answer.GetHeader(0, u"etag");
        if (etag && *etag) {
            files->SetSliceTag(h, index, etag);
            return result;
        }
        sent = false;
        return SetErrorText(u"The part got no ETag.");
    };
    // No free slice left: the last worker of a complete file completes it.
    return ObjectCore::UploadSlices(*this, files, h, resume, resumeOut, part, [&](SHARED_RW_HANDLE* last) {
        return ObjectCore::FinishSlices(*this, files, last, resume, [&] {
            if (!CompleteMultipartUpload(key, uploadId, last))
                return GetLastErrorCode() ? GetLastErrorCode() : Fail(E_FAIL);
            files->SetSessionId(local, stored, record.mode, record.id, nullptr);
            return DWORD(0);
        });
    });
}

bool CSyncFileSys_AmazonS3::InitiateMultipartUpload(const std::u16string& key, std::u16string& uploadId,
                                                    const FILETIME& time)
{
    NotifyLog(2, (u"MultiPart Upload Begin:" + key).c_str());
    m_http.RemoveAll();
    SetUploadHeaders(time, key.c_str());
    CBuf body(0, true);
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"POST", (key + u"?uploads").c_str(), nullptr, 0, 0, &body, &status, 0);
    m_http.CloseRequest();
    if (result) return false;
    if (!Is2xx(status) || body.Size() <= 4) {
        Fail(E_FAIL);
        return false;
    }
    const char* cursor = SkipDeclaration(reinterpret_cast<const char*>(body.Data()));
    CXmlTag root;
    CXmlError errors;
    if (root.Parse(&cursor, &errors) != 0 || !root.name || !XmlNameEquals(root.name, "InitiateMultipartUploadResult", true)) {
        Fail(E_FAIL);
        return false;
    }
    const CXmlTag* id = root.FindElement("UploadId", 0, true);
    if (!id || !id->text || !*id->text) {
        Fail(E_FAIL);
        return false;
    }
    uploadId = ListedXmlText(id->text);
    return true;
}

bool CSyncFileSys_AmazonS3::CompleteMultipartUpload(const std::u16string& key, const std::u16string& uploadId,
                                                    SHARED_RW_HANDLE* handle)
{
    NotifyLog(2, (u"MultiPart Upload Complete-" + key).c_str());
    CSharedReadWriteFileMngr* files = Files();
    std::string body = "<CompleteMultipartUpload>";
    for (int i = 0; i < files->GetSliceCount(handle); ++i) {
        const WCHAR* tag = files->GetSliceTag(handle, i);
        if (!tag || !*tag) {
            Fail(E_FAIL);
            return false;
        }
        body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + Utf8FromWide(tag) +
                "</ETag></Part>";
    }
    body += "</CompleteMultipartUpload>";
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_http.RemoveAll();
        CBuf answer(0, true);
        DWORD status = 0;
        const DWORD result = SendWithRetry(u"POST", (key + u"?uploadId=" + uploadId).c_str(), body.data(),
                                           DWORD(body.size()), body.size(), &answer, &status, 0);
        m_http.CloseRequest();
        // The service may answer 200 and then report a failure in the body.
        if (result == 0 && Is2xx(status) && !std::strstr(reinterpret_cast<const char*>(answer.Data()), "<Error>"))
            return true;
        if (status >= 400 && status < 500) break;
    }
    return false;
}

bool CSyncFileSys_AmazonS3::AbortMultipartUpload(const std::u16string& key, const std::u16string& uploadId)
{
    m_http.RemoveAll();
    DWORD status = 0;
    const DWORD result = SendWithRetry(u"DELETE", (key + u"?uploadId=" + uploadId).c_str(), nullptr, 0, 0, nullptr,
                                       &status, 1);
    if (result && status != 404) return false;
    return Is2xx(status);
}

bool CSyncFileSys_AmazonS3::ListParts(const std::u16string& key, const std::u16string& uploadId,
                                      SHARED_RW_HANDLE* handle, DWORD* statusOut, int* keptOut)
{
    if (statusOut) *statusOut = 0;
    if (keptOut) *keptOut = 0;
    CSharedReadWriteFileMngr* files = Files();
    const int count = files->GetSliceCount(handle);
    std::vector<bool> kept(size_t(count), false);
    std::vector<std::u16string> found(static_cast<size_t>(count));   // ETags of parts matched to the source
    for (int i = 0; i < count; ++i) {
        SHARED_RW_SLICE* s = files->GetSlice(handle, i);
        kept[size_t(i)] = s && s->file != INVALID_HANDLE_VALUE && i != files->GetSliceIndex(handle);
    }
    std::u16string marker;
    bool truncated = false, ok = true;
    const ListingMayBeMissing optional(m_http);
    do {
        std::u16string path = key + u"?uploadId=" + uploadId;
        if (!marker.empty()) path += u"&part-number-marker=" + marker;
        m_http.RemoveAll();
        CXmlTag root;
        DWORD status = 0;
        if (!ObjectCore::GetXml(*this, path, "ListPartsResult", root, status, kListPartsOther)) {
            if (statusOut) *statusOut = status;
            ok = false;
            break;
        }
        truncated = false;
        const std::u16string asked = marker;
        marker.clear();
        for (int i = 0; i < root.ChildCount(); ++i) {
            const CXmlTag* c = root.Child(i);
            if (!c || !c->name) continue;
            if (XmlNameEquals(c->name, "NextPartNumberMarker", true) && c->text) marker = WideFromUtf8(c->text);
            else if (XmlNameEquals(c->name, "IsTruncated", true)) truncated = c->text && std::strcmp(c->text, "true") == 0;
            else if (XmlNameEquals(c->name, "Part", true)) {
                const CXmlTag* number = c->FindElement("PartNumber", 0, true);
                const CXmlTag* etag = c->FindElement("ETag", 0, true);
                if (!number || !number->text || !etag || !etag->text) continue;
                const int index = std::atoi(number->text) - 1;
                if (index < 0 || index >= count) continue;
                const std::u16string listed = BareTag(ListedXmlText(etag->text));
                // Compared without their quotes and ignoring case.
                const WCHAR* tag = files->GetSliceTag(handle, index);
                if (tag && *tag) {
                    if (listed == BareTag(tag)) kept[size_t(index)] = true;
                    continue;
                }
                // No tag of ours: the part must be the source's bytes of
                // the slice, by its length and its MD5 (a plain part's ETag).
                const CXmlTag* size = c->FindElement("Size", 0, true);
                ULONGLONG length = 0;
                SHARED_RW_SLICE* s = files->GetSlice(handle, index);
                if (!s || !size || !size->text || !files->GetSliceLength(handle, index, &length) ||
                    std::strtoull(size->text, nullptr, 10) != length || length == 0)
                    continue;
                BYTE md5[16];
                if (!files->GetRangeHash(handle, SHARED_RW_MD5, md5, s->start, s->end)) continue;
                WCHAR hex[33];
                BytesToHexW(md5, 16, hex, true);
                if (listed != hex) continue;
                found[size_t(index)] = u"\"" + std::u16string(hex) + u"\"";
            }
        }
        if (marker == asked) truncated = false;
    } while (truncated);
    // Every part the server does not hold as we sent it goes again; a part
    // matched to the source counts as sent, once every page was read.
    for (int i = 0; i < count; ++i) {
        SHARED_RW_SLICE* s = files->GetSlice(handle, i);
        if (!s) continue;
        if (ok && !found[size_t(i)].empty()) {
            files->SetSliceTag(handle, i, found[size_t(i)].c_str());
            files->MarkSliceDone(handle, i);
            if (keptOut) ++*keptOut;
        } else if (!kept[size_t(i)]) {
            files->MarkRangeDone(handle, s->start, s->start);
        }
    }
    return ok;
}

DWORD CSyncFileSys_AmazonS3::DivideAsOpenUpload(const std::u16string& key, const std::vector<std::u16string>& ids,
                                                const WCHAR* local, SHARED_RW_HANDLE* h)
{
    CSharedReadWriteFileMngr* files = Files();
    ULONGLONG size = 0, own = 0;
    for (int i = 0; i < files->GetSliceCount(h); ++i)
        if (SHARED_RW_SLICE* slice = files->GetSlice(h, i)) {
            size = std::max(size, slice->end);
            if (i == 0) own = slice->end - slice->start;
        }
    if (!own) return 0;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        m_http.RemoveAll();
        CXmlTag root;
        DWORD status = 0;
        if (!ObjectCore::GetXml(*this, key + u"?uploadId=" + *it, "ListPartsResult", root, status, kListPartsOther))
            continue;
        for (int i = 0; i < root.ChildCount(); ++i) {
            const CXmlTag* c = root.Child(i);
            if (!c || !c->name || !XmlNameEquals(c->name, "Part", true)) continue;
            const CXmlTag* number = c->FindElement("PartNumber", 0, true);
            const CXmlTag* etag = c->FindElement("ETag", 0, true);
            const CXmlTag* length = c->FindElement("Size", 0, true);
            if (!number || !number->text || !etag || !etag->text || !length || !length->text) continue;
            const ULONGLONG n = std::strtoull(number->text, nullptr, 10), part = std::strtoull(length->text, nullptr, 10);
            // A whole part, not the shorter last one, tells the division.
            if (n == 0 || part == 0 || part > size || n > size / part) continue;
            if (part == own) return 0;
            DWORD count = 0;
            for (DWORD k = 2; k < 10000 && !count; ++k)
                if (SliceDivisionLength(size, k, kMinPart, kMaxPart) == part) count = k;
            if (!count) continue;
            // Only the source's bytes there: the part's ETag is their MD5.
            uint8_t md5[16];
            const LONGLONG from = LONGLONG((n - 1) * part);
            if (!Md5FileRangeByName(local, from, from + LONGLONG(part), md5)) return 0;
            WCHAR hex[33];
            BytesToHexW(md5, 16, hex, true);
            if (BareTag(ListedXmlText(etag->text)) != hex) continue;
            return count;
        }
    }
    return 0;
}

namespace {

// %XX sequences of an encoded key back to their bytes.
std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(uint8_t(text[i + 1])) &&
            std::isxdigit(uint8_t(text[i + 2]))) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

bool CSyncFileSys_AmazonS3::ListOpenUploads(const std::u16string& key, std::vector<std::u16string>& ids)
{
    ids.clear();
    if (key.size() < 2) return false;
    const std::string wanted = PercentDecoded(Utf8FromWide(key.substr(1)));
    const ListingMayBeMissing optional(m_http);
    std::u16string keyMarker, idMarker;
    for (int page = 0; page < 100; ++page) {
        std::u16string path = u"/?uploads&prefix=" + key.substr(1);
        if (!keyMarker.empty()) path += u"&key-marker=" + keyMarker + u"&upload-id-marker=" + idMarker;
        m_http.RemoveAll();
        CXmlTag root;
        DWORD status = 0;
        if (!ObjectCore::GetXml(*this, path, "ListMultipartUploadsResult", root, status)) return false;
        bool truncated = false;
        std::u16string nextKey, nextId;
        for (int i = 0; i < root.ChildCount(); ++i) {
            const CXmlTag* c = root.Child(i);
            if (!c || !c->name) continue;
            if (XmlNameEquals(c->name, "IsTruncated", true)) truncated = c->text && std::strcmp(c->text, "true") == 0;
            else if (XmlNameEquals(c->name, "NextKeyMarker", true) && c->text) nextKey = WideFromUtf8(c->text);
            else if (XmlNameEquals(c->name, "NextUploadIdMarker", true) && c->text) nextId = WideFromUtf8(c->text);
            else if (XmlNameEquals(c->name, "Upload", true)) {
                const CXmlTag* k = c->FindElement("Key", 0, true);
                const CXmlTag* id = c->FindElement("UploadId", 0, true);
                if (k && k->text && id && id->text && *id->text && Utf8FromWide(ListedXmlText(k->text)) == wanted)
                    ids.push_back(ListedXmlText(id->text));
            }
        }
        if (!truncated || nextKey.empty() || (nextKey == keyMarker && nextId == idMarker)) return true;
        // The markers go back as query values.
        std::string k, id;
        UrlEncodeAppendA(Utf8FromWide(nextKey).c_str(), k, 1, 1);
        UrlEncodeAppendA(Utf8FromWide(nextId).c_str(), id, 1, 1);
        keyMarker = WideFromUtf8(k);
        idMarker = WideFromUtf8(id);
    }
    return true;
}

// --- the side kind ---

void RegisterS3SideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_S3, FILESYS_S3, u"AmazonS3", nullptr, 0,
                                          &ObjectCore::NewSide<CSyncFileSys_AmazonS3>,
                                          &ObjectCore::PrepareSide<CSyncFileSys_AmazonS3>, nullptr};
    RegisterSideKind(entry);
}
