// Folders, removal, move and the modification time kept as our own
// property (PROPPATCH).
#include <cstdlib>
#include <cstring>

#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/Xml.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "webdav/SyncFileSysWebDav.h"

DWORD CSyncFileSysWebDav::MakeFolder(const WCHAR* path)
{
    if (!path || !*path || std::u16string(path) == u"/") return 0;
    std::u16string object;
    if (const DWORD r = FormObject(path, true, object)) return r;
    api.RemoveAll();
    DWORD status = 0;
    const DWORD r = SendAndCheck(u"MKCOL", object.c_str(), nullptr, &status);
    if (status == 405) {   // the folder is there already
        SetLastErrorCode(0);
        return 0;
    }
    return r;
}

DWORD CSyncFileSysWebDav::MakeFolderTree(const WCHAR* path, int namesFile, int, int)
{
    std::u16string p = path ? path : u"";
    if (p.size() > 519) p.resize(519);
    for (WCHAR& c : p)
        if (c == u'\\') c = u'/';
    if (namesFile) {
        const size_t slash = p.rfind(u'/');
        p.resize(slash == std::u16string::npos ? 0 : slash);
    }
    const auto made = [](DWORD r) { return r == 0 || r == ERROR_ALREADY_EXISTS; };
    if (made(MakeFolder(p.c_str()))) return 0;
    // From the left: every level up to and including each '/'.
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != u'/' || i == 0) continue;
        const DWORD r = MakeFolder(p.substr(0, i + 1).c_str());
        if (!made(r)) return r;
        if (i + 1 == p.size()) return 0;
    }
    const DWORD r = MakeFolder(p.c_str());
    return made(r) ? 0 : r;
}

DWORD CSyncFileSysWebDav::RemoveFolder(const WCHAR* path)
{
    if (!path || !*path) return 0;
    std::u16string object;
    if (const DWORD r = FormObject(path, true, object)) return r;
    // DELETE of a collection takes everything in it: a folder that still
    // holds items (files a filter kept, say) is refused, as on other sides.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const DWORD listed = ListFolderOnce(path, list, capacity, 1, 0);
    const int items = listed == 0 ? FileListCount(list) : 0;
    std::free(list);
    if (listed) return listed;
    if (items > 0) {
        SetLastErrorCode(ERROR_DIR_NOT_EMPTY);
        return ERROR_DIR_NOT_EMPTY;
    }
    api.RemoveAll();
    DWORD status = 0;
    // A 2xx answer without a body (204) counts as done.
    const DWORD r = SendAndCheck(u"DELETE", object.c_str(), "multistatus/response/status", &status);
    if (status == 404) {
        SetLastErrorCode(ERROR_PATH_NOT_FOUND);
        return ERROR_PATH_NOT_FOUND;
    }
    return r;
}

DWORD CSyncFileSysWebDav::RemoveFile(const WCHAR* path, int, int)
{
    if (!path || !*path) return E_INVALIDARG;
    std::u16string object;
    if (const DWORD r = FormObject(path, false, object)) return r;
    // A collection's DELETE takes all it holds: folders are RemoveFolder's.
    if (QueryFileInfo(path, nullptr, nullptr, nullptr, nullptr) == 2) {
        SetLastErrorCode(ERROR_ACCESS_DENIED);
        return ERROR_ACCESS_DENIED;
    }
    api.RemoveAll();
    DWORD status = 0;
    const DWORD r = SendAndCheck(u"DELETE", object.c_str(), nullptr, &status);
    if (status == 404) {
        SetLastErrorCode(ERROR_FILE_NOT_FOUND);
        return ERROR_FILE_NOT_FOUND;
    }
    return r;
}

DWORD CSyncFileSysWebDav::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!oldPath || !*oldPath || !newPath || !*newPath) return E_INVALIDARG;
    NotifyLog(2, (u"Rename File: " + std::u16string(newPath)).c_str());
    std::u16string from, to;
    if (const DWORD r = FormObject(oldPath, false, from)) return r;
    if (const DWORD r = FormObject(newPath, false, to)) return r;
    api.RemoveAll();
    // The port goes with the host unless it is the scheme's own: servers
    // on other ports take a Destination without it for another server.
    std::u16string destination = bUseHttps ? u"https://" : u"http://";
    destination += szServer;
    if (iPort != (bUseHttps ? 443 : 80)) destination += u":" + WcsFormat(u"%u", unsigned(iPort));
    destination += to;
    api.SetHeader(0, u"Destination", destination.c_str());
    DWORD status = 0;
    const DWORD r = SendAndCheck(u"MOVE", from.c_str(), nullptr, &status);
    if (status == 404) {
        SetLastErrorCode(ERROR_FILE_NOT_FOUND);
        return ERROR_FILE_NOT_FOUND;
    }
    return r;
}

int CSyncFileSysWebDav::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    // A time with a high part of 0 lies in 1601: no time at all.
    if (!path || !*path || !modified || (modified->dwHighDateTime == 0 && modified->dwLowDateTime == 0) || SSTime_F == 0) return 0;
    NotifyLog(2, (u"SetFileTime " + std::u16string(path)).c_str());
    SYSTEMTIME st{};
    char date[64] = {};
    if (!FileTimeToSystemTime(modified, &st) || !FormatHttpDateA(&st, date, sizeof date)) return 0;
    std::u16string object;
    if (FormObject(path, false, object)) return 0;
    api.RemoveAll();
    api.SetHeader(0, u"Connection", u"Keep-Alive");
    api.SetHeader(0, u"Content-Type", u"text/xml; charset=\"utf-8\"");
    const std::string body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<D:propertyupdate xmlns:D=\"DAV:\" "
                                         "xmlns:Z=\"") +
                             kWebDavTimeNamespace + "\"><D:set><D:prop><Z:lastmodified>" + date +
                             "</Z:lastmodified></D:prop></D:set></D:propertyupdate>";
    CBuf response;
    DWORD status = 0;
    const auto lower = [this](DWORD st) {
        if (st == 501 || st == 405) {
            if (SSTime_F != SSTime_M) SSTime_F = 0;
        } else if (st >= 400 && SSTime_F >= 1 && SSTime_F <= SSTime_M - 1) {
            --SSTime_F;
        }
    };
    const DWORD r = SendRequest(u"PROPPATCH", object.c_str(), body.data(), DWORD(body.size()), body.size(), &response,
                                &status);
    api.CloseRequest();
    if (r || status < 200 || status > 299) {
        lower(status);
        SetLastError(r);
        return 0;
    }
    const char* text = response.Size() ? reinterpret_cast<const char*>(response.Data()) : "";
    if (!*text) {
        SetErrorText(u"No response data.");
        return 0;
    }
    CXmlTag root;
    if (ParseDavBody(text, root) != 0) {
        SetErrorText(u"Error xml data.");
        return 0;
    }
    CXmlTag* propstat = root.name && XmlNameEquals(root.name, "multistatus", true) && root.ChildCount()
                            ? root.FindPath("response/propstat", true)
                            : nullptr;
    if (!propstat) {
        SetErrorText(u"Unknown response data.");
        return 0;
    }
    CXmlTag* line = propstat->FindElement("status", 0, true);
    if (!line || !line->text || !*line->text) return 0;
    const int code = ParseDavStatusLine(line->text);
    if (code >= 200 && code <= 299) {
        SSTime_F = SSTime_M;
        return 1;
    }
    if (code >= 400 && code <= 499) {
        lower(DWORD(code));
        return 0;
    }
    SetErrorText((u"Error response--" + WideFromUtf8(line->text)).c_str());
    return 0;
}
