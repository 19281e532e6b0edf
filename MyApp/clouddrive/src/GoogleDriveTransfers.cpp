// Google Drive file data: downloads in slices of the task's shared file
// (ranged GETs of alt=media, plain or multipart/byteranges answers), the
// export of native documents in one piece, and whole-buffer reads.
#include "clouddrive/SyncFileSysGoogleDrive.h"

#include "net/HttpText.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "CloudTransfer.h"

using namespace clouddrive;

namespace {

constexpr DWORD kReadPiece = 0x80000;   // 512 KiB per read
// Tested before each read, not after it, so the head can end up longer than this by as much as one
// whole piece.
constexpr size_t kPartHeadLimit = 0x10000;   // bytes read while seeking a multipart part

}   // namespace

// Asks the cache, then resolves the path and asks the cache again, since resolving fills the tree.
// When resolving fails, the first answer is handed back as it was, so callers must test both found
// and id, and folder too when they need a file.
tagGDRIVE_ITEM CSyncFileSys_GoogleDrive::LookUpFile(const WCHAR* path)
{
    const std::u16string p = path ? path : u"";
    tagGDRIVE_ITEM item = FindCachedItem(kGDriveFile, p);
    if (item.found && !item.id.empty()) return item;
    // Not learnt yet: resolved through the tree, which loads it when needed.
    std::string id;
    if (!ResolvePath(kGDriveFile, p, false, id)) return item;
    return FindCachedItem(kGDriveFile, p);
}

// Sends the GET and returns 0 with a 2xx answer whose body is still unread; the caller reads it
// from the same request. status is filled for a refused answer as well, which lets the slice
// download tell a server's refusal from a broken connection.
DWORD CSyncFileSys_GoogleDrive::ContentRequest(const tagGDRIVE_ITEM& item, CHttpRequest& request,
                                               const std::u16string& headers, const std::u16string& line, DWORD& status,
                                               bool plain404)
{
    PrepareRequest(request);
    request.followRedirects = 0;   // the token never follows a redirect
    request.retries = 0;
    std::u16string host = apiHost;
    INTERNET_PORT to = port;
    std::string path = "/drive/v3/files/" + Encoded(item.id) + "?alt=media&supportsAllDrives=true";
    if (!item.exportLink.empty()) {
        // The link comes from the server: the token goes with it only over
        // https to the API host or a listed Google host.
        auto trusted = [&](const std::pair<std::u16string, INTERNET_PORT>& listed) {
            return PathOnHttpsHost(item.exportLink, listed.first, listed.second, path);
        };
        if (!PathOnHttpsHost(item.exportLink, apiHost, port, path) &&
            std::none_of(trustedHosts.begin(), trustedHosts.end(), trusted))
            return SetErrorText(u"The export link names a server that is not trusted.");
        // Host, port and path of the link replace the API's here, so Connect below goes where the
        // link points.
        SplitHttpsUrl(item.exportLink, host, to, path);
        request.traceLevel = 0;
    }
    if (const DWORD r = request.Connect(host.c_str(), to, scheme)) return TakeRequestError(request, r);
    request.ParseHeaders(kPlainHeaders);
    AddAuthorizationHeader(request);
    if (!line.empty()) NotifyLog(2, line.c_str());
    // Cleared again below on failure. After success it stays set while the body is outstanding,
    // which is why DownloadFile clears it itself when the local file cannot be created.
    SetStreaming(&request);
    const DWORD r = request.Request(u"GET", WideFromUtf8(path).c_str(), headers.empty() ? nullptr : headers.c_str(),
                                    nullptr, 0, 0, nullptr, nullptr, &status, 0, 0);
    if (r == 0 && Is2xx(status)) return 0;
    SetStreaming(nullptr);
    // The transport error goes first: status is judged only when the request itself went through.
    if (r) return TakeRequestError(request, r);
    if (status == 404 && plain404) return LastCode(ERROR_FILE_NOT_FOUND);
    return SetErrorText(WcsFormat(u"%03u", status).c_str());
}

// Takes one of three ways: an export in a single GET, an empty file without any GET, or everything
// else through DownloadSlices, which is given the open and read functions below.
DWORD CSyncFileSys_GoogleDrive::DownloadFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info,
                                             int* resume, int quiet)
{
    TakeProgressValues(info);
    if (!State()) return SetSystemError(E_FAIL);
    const tagGDRIVE_ITEM item = LookUpFile(stored);
    if (!item.found || item.id.empty() || item.folder) {
        // Told in the log; the caller learns the file is missing.
        if (resume) *resume = 0;
        NotifyLog(4, u"File has no ID.");
        return LastCode(ERROR_FILE_NOT_FOUND);
    }
    if (!item.exportLink.empty()) {
        // An export's length is known only when it has arrived: one GET
        // without range into the file.
        const FILETIME time = info ? info->modified : item.time;
        if (resume) *resume = 0;   // an export is fetched whole, never resumed
        CHttpRequest request;
        DWORD status = 0;
        if (const DWORD r = ContentRequest(item, request, u"", u"Download " + std::u16string(stored), status))
            return closing ? ERROR_CANCELLED : r;
        // Created only after a 2xx answer, because CREATE_ALWAYS truncates: a refused export
        // leaves an existing local file as it was.
        HANDLE h = CreateFileW(local, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            SetStreaming(nullptr);
            return SetSystemError(0);
        }
        uint64_t got = 0;
        // The length is unknown, so the limit passed is the largest 64-bit value.
        const DWORD result = ReadAnswerTo(request, kReadPiece, ~uint64_t(0), quiet, 0,
                                          [&](const BYTE* data, UINT n, uint64_t& at) -> DWORD {
                                              DWORD written = 0;
                                              if (!WriteFile(h, data, n, &written, nullptr) || written != n)
                                                  return SetSystemError(0);
                                              at = got += n;
                                              return 0;
                                          });
        // The handle was opened without sharing, so it has to be closed before the file's times
        // are set through its path.
        CloseHandle(h);
        if (result) {
            DatePartialBack(local, time);
            return LastCode(result);
        }
        if (info) info->size = got;   // the length learnt from the body
        if (HasTime(time)) SetAllFileTimes(local, &time);
        return LastCode(0);
    }
    // A source whose size cannot be learnt is not taken for an empty one.
    uint64_t size = 0;
    FILETIME time{};
    if (const DWORD r = SourceSizeTime(stored, info, size, time, false)) return r;
    if (size == 0) return WriteEmptyDownload(local, time, resume, true);   // nothing to ask the server for
    // open and read share request and type by reference. Each open destroys the previous request,
    // so s.answer holds only until the next open, and read must follow the open of its own slice.
    std::unique_ptr<CHttpRequest> request;
    std::string type;
    int resumeValue = 1;
    auto open = [&](tagDOWNLOAD_SLICE& s) -> DWORD {
        request = std::make_unique<CHttpRequest>();
        std::u16string headers;
        // s.end is exclusive while an HTTP range includes its last byte: position 0 and end
        // 5242880 ask for bytes=0-5242879.
        if (s.ranged) headers = WcsFormat(u"Range:bytes=%I64u-%I64u\r\n", s.position, s.end ? s.end - 1 : 0);
        const std::u16string line =
            s.ranged ? WcsFormat(u"Download %s(Range: bytes=%I64u-%I64u)", stored, s.position, s.end - 1)
                     : u"Download " + std::u16string(stored);
        if (const DWORD r = ContentRequest(item, *request, headers, line, s.status)) {
            // Only a 4xx or 5xx answer drops the resume value to 0; a failure without such a
            // status leaves it at 1.
            if (s.status >= 400 && s.status <= 599) resumeValue = 0;
            return closing || stopTransfer ? DWORD(ERROR_CANCELLED) : r;
        }
        type = DriveFoldCase(Utf8FromWide(ResponseHeader(*request, u"Content-Type")));
        // A multipart answer's range is that of its part: checked by the reader.
        s.rangeChecked = type.find("multipart") != std::string::npos;
        s.answer = request.get();
        return 0;
    };
    auto read = [&](tagDOWNLOAD_SLICE& s, CTransferFileSlicely& data, CRateLimiterObject* limiter,
                    std::vector<BYTE>& piece, const std::function<void(uint64_t)>& report) -> int {
        if (!s.rangeChecked)
            return ReceiveSlice(*request, data, limiter, stopTransfer, closing, piece, s.position, s.end, report);
        // The part's head first: its range must be this slice's.
        const size_t b = type.find("boundary=");
        std::string delimiter = "--";
        if (b != std::string::npos) {
            // Taken from the header as sent, not from the folded type, because boundaries are
            // case-sensitive. boundary="abc" and boundary=abc; x=1 both give the delimiter --abc.
            std::string raw = Utf8FromWide(ResponseHeader(*request, u"Content-Type")).substr(b + 9);
            if (!raw.empty() && raw.front() == '"') raw = raw.substr(1, raw.find('"', 1) - 1);
            delimiter += raw.substr(0, raw.find(';'));
        }
        std::string head;
        const char* part = nullptr;
        int64_t partLength = -1;
        try {
            while (!part && head.size() < kPartHeadLimit && !stopTransfer && !closing) {
                const UINT n = request->GetCurrentRequest()->Read(piece.data(), UINT(piece.size()));
                if (n == 0) break;
                head.append(reinterpret_cast<const char*>(piece.data()), n);
                // The whole head is searched again after each read, since a delimiter or header
                // may be split between two reads. The loop ends once part is set, so no later
                // append can move the buffer it points into.
                part = FindMultipartRangePart(head.data(), int64_t(head.size()), delimiter.c_str(),
                                              int64_t(delimiter.size()), &partLength);
            }
        } catch (CInternetException* e) {
            // Nothing is returned here: part is still null, so the check below ends the slice.
            e->Delete();
        }
        // For position 5242880 and end 10485760 this is "bytes 5242880-10485759/". The slash keeps
        // a longer last number from matching.
        const std::string expected = "bytes " + std::to_string(s.position) + "-" + std::to_string(s.end - 1) + "/";
        // Only the text before the part's data is searched, so file content cannot pass for the
        // range header.
        if (!part || partLength != int64_t(s.end - s.position) ||
            DriveFoldCase(head.substr(0, size_t(part - head.data()))).find(expected) == std::string::npos) {
            if (stopTransfer || closing) return 0;
            s.failure = SetErrorText(u"Error multipart Data.");
            return -3;
        }
        const size_t offset = size_t(part - head.data());
        // The last read may run into the closing delimiter. With a slice of 1000 bytes, an offset
        // of 120 and a head of 1160, 1040 bytes follow the part's head but only 1000 are taken.
        const uint64_t take = std::min<uint64_t>(head.size() - offset, s.end - s.position);
        DWORD written = 0;
        SetLastError(0);
        // When the head ends exactly where the data starts there is nothing to write yet, and 1
        // lets the slice go on.
        const int w = take ? data.Write(head.data() + offset, DWORD(take), &written) : 1;
        if (w == 0) return -1;
        if (w == 2 || s.position + take >= s.end) {
            data.FinishHash();
            return 1;
        }
        report(s.position + take);
        // Starts behind the bytes already written from the head, so none is stored twice.
        return ReceiveSlice(*request, data, limiter, stopTransfer, closing, piece, s.position + take, s.end, report);
    };
    return DownloadSlices(local, stored, info, time, size, resume, quiet, 0x500000, 0x3200000, kReadPiece,
                          resumeValue, open, read);
}

// Empties out before anything can fail, so an early error never leaves old content in it. A 404
// comes back as ERROR_FILE_NOT_FOUND, not as an error text.
DWORD CSyncFileSys_GoogleDrive::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    if (out) out->Free();
    if (!State()) return SetSystemError(E_FAIL);
    const tagGDRIVE_ITEM item = LookUpFile(path);
    if (!item.found || item.id.empty() || item.folder) {
        NotifyLog(4, u"File has no ID.");
        return LastCode(ERROR_FILE_NOT_FOUND);
    }
    // The size serves only the opening progress record; the read itself does not depend on it.
    if (quiet == 1) {
        ULONGLONG size = 0;
        QueryFileSize(path, &size);
        Progress(0, 0, size, 0);
    }
    CHttpRequest request;
    DWORD status = 0;
    if (const DWORD r = ContentRequest(item, request, u"", u"", status, true)) return r;
    return ReadAnswerInto(request, out, maximum, quiet, kReadPiece);
}
