// File contents: GET and PUT.
#include <cstring>

#include "foundation/Buffers.h"
#include "platform/errors.h"
#include "platform/wstr.h"
#include "webdav/SyncFileSysWebDav.h"

namespace {

constexpr uint32_t kPiece = 0x80000;

}   // namespace

DWORD CSyncFileSysWebDav::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int sizeFirst)
{
    closing = false;
    if (!out) return E_INVALIDARG;
    out->Free();
    const uint32_t readSize = maximum < kPiece ? maximum : kPiece;
    ULONGLONG total = 0;
    if (sizeFirst) {
        QueryFileSize(path, &total);
        Progress(0, 0, total, 0);
    }
    std::u16string object;
    if (const DWORD r = FormObject(path, false, object)) return r;
    api.RemoveAll();
    DWORD status = 0;
    DWORD r = SendRequest(u"GET", object.c_str(), nullptr, 0, 0, nullptr, &status);
    if (r) {
        api.CloseRequest();
        if (status == 404) {
            SetLastErrorCode(ERROR_FILE_NOT_FOUND);
            return ERROR_FILE_NOT_FOUND;
        }
        return r;
    }
    std::string piece(readSize ? readSize : 1, '\0');
    try {
        while (out->Size() < maximum) {
            const UINT n = api.GetCurrentRequest() ? api.GetCurrentRequest()->Read(piece.data(), readSize) : 0;
            if (n == 0) break;
            if (out->Append(piece.data(), n) != n) {
                r = SetSystemError(E_OUTOFMEMORY);
                break;
            }
            if (!sizeFirst) Progress(0, out->Size(), out->Size(), n);
        }
    } catch (VYK_WINHTTP::CInternetException* e) {
        const DWORD code = e->m_dwError;
        e->Delete();
        r = TakeRequestError(api, api.SetWinHttpError(code, u"Error read file."));
    } catch (...) {
        r = TakeRequestError(api, api.SetWinHttpError(E_FAIL, u"Error read file."));
    }
    busy = false;
    api.CloseRequest();
    return r;
}

DWORD CSyncFileSysWebDav::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    closing = false;
    if (!quiet) Progress(0, 0, length, 0);
    std::u16string object;
    if (const DWORD r = FormObject(path, false, object)) return r;
    busy = true;
    api.RemoveAll();
    DWORD status = 0;
    DWORD r = SendRequest(u"PUT", object.c_str(), data, length, length, nullptr, &status);
    if (r && (status == 401 || status == 403 || status == 405)) {
        SetLastErrorCode(E_ACCESSDENIED);
        r = E_ACCESSDENIED;
    } else if (r == 0 && !quiet) {
        Progress(0, length, length, length);
    }
    busy = false;
    api.CloseRequest();
    return r;
}
