#include "ObjectListing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "GcsText.h"
#include "filesys/SyncFileSys.h"
#include "foundation/FileList.h"
#include "foundation/Xml.h"
#include "net/RemotePath.h"
#include "platform/codepage.h"
#include "platform/errors.h"

using gcstext::ChildText;
using gcstext::SkipDeclaration;
using gcstext::StripTrailingSlash;
using gcstext::ToFileTime;

DWORD ParseObjectListing(const char* body, const tagOBJECT_LISTING_PAGE& page, BYTE*& list, int32_t& capacity,
                         std::u16string& marker, CSyncFileSys& fs, std::u16string& errorText)
{
    const std::u16string& askedMarker = page.askedMarker;
    const size_t prefixLength = page.prefixLength;
    const bool hasPrefix = page.hasPrefix, oneLevel = page.oneLevel;
    const DWORD flags = page.flags;
    const char* cursor = SkipDeclaration(body);
    CXmlTag rootTag;
    CXmlError errors;
    if (rootTag.Parse(&cursor, &errors) != 0) {
        CWString text;
        errors.FormatErrors(text);
        errorText = text.GetText() ? text.GetText() : u"";
        return ERROR_INVALID_DATA;
    }
    if (!rootTag.name || !XmlNameEquals(rootTag.name, "ListBucketResult", true)) return 0;
    RemoteNameDecoder names, markers;
    RemoteNameDecoder_Init(&names, 65001, 0xDC);
    RemoteNameDecoder_Init(&markers, 65001, 4);
    FolderChangeTracker tracker;
    FolderChangeTracker_Init(&tracker);
    BYTE* files = nullptr;
    int32_t filesCapacity = 0, filesUsed = 0, foldersUsed = 0;
    int folderCount = 0, fileCount = 0;
    bool truncated = false, sawAny = false;
    std::u16string lastKey;
    std::set<std::u16string> implied;
    auto addFolder = [&](std::u16string name) {
        StripTrailingSlash(name);
        if (name.empty() || !implied.insert(name).second) return;
        name += u'\\';
        if (AddFileListItem(list, capacity, foldersUsed, name.data(), FILE_ATTRIBUTE_DIRECTORY, 0, 0, 0, 11)) ++folderCount;
    };
    // Folders implied by the keys of a subtree listing, markers or not.
    auto addParents = [&](const std::u16string& name) {
        for (size_t at = name.find(u'\\'); at != std::u16string::npos && at + 1 < name.size(); at = name.find(u'\\', at + 1))
            addFolder(name.substr(0, at));
    };
    for (int i = 0; i < rootTag.ChildCount(); ++i) {
        const CXmlTag* c = rootTag.Child(i);
        if (!c || !c->name) continue;
        if (XmlNameEquals(c->name, "NextMarker", true) && c->text) {
            if (const WCHAR* m = RemoteNameDecoder_DecodeA(&markers, c->text)) marker = m;
        } else if (XmlNameEquals(c->name, "IsTruncated", true)) {
            truncated = c->text && std::strcmp(c->text, "true") == 0;
        } else if (XmlNameEquals(c->name, "Contents", true)) {
            const char* k = ChildText(c, "Key");
            if (!k) continue;
            sawAny = true;
            if (const WCHAR* m = RemoteNameDecoder_DecodeA(&markers, k)) lastKey = m;
            const WCHAR* decoded = RemoteNameDecoder_DecodeA(&names, k);
            if (!decoded) {
                // "a/../x", "./y", "/z": no local name may come of these.
                fs.NotifyLog(3, (u"Skipped key " + WideFromUtf8(k)).c_str());
                continue;
            }
            std::u16string name = decoded;
            if (name.size() <= prefixLength) continue;
            name.erase(0, prefixLength);
            if (name.empty() || name[0] == u'\\' || name[0] == u'/') continue;
            SYSTEMTIME st{};
            FILETIME ft{};
            if (const char* when = ChildText(c, "LastModified"); when && ParseIso8601A(when, &st)) {
                st.wMilliseconds = 0;   // as whole seconds, like the object's own Last-Modified
                ft = ToFileTime(st);
            }
            const char* sizeText = ChildText(c, "Size");
            const int64_t size = sizeText ? std::strtoll(sizeText, nullptr, 10) : 0;
            if (flags & 1) {
                if (FolderChangeTracker_Update(&tracker, name.c_str(), true)) {
                    const size_t cut = name.find_last_of(u"\\/");
                    addFolder(name.substr(0, cut));
                }
                continue;
            }
            if (!oneLevel) addParents(name);
            if (name.back() == u'\\' || name.back() == u'/') {
                addFolder(name);
                continue;
            }
            if (AddFileListItem(files, filesCapacity, filesUsed, name.data(), FILE_ATTRIBUTE_ARCHIVE, size,
                                ft.dwLowDateTime, ft.dwHighDateTime, 11))
                ++fileCount;
        } else if (XmlNameEquals(c->name, "CommonPrefixes", true)) {
            const char* pre = ChildText(c, "Prefix");
            if (!pre) continue;
            sawAny = true;
            if (const WCHAR* m = RemoteNameDecoder_DecodeA(&markers, pre); m && std::u16string(m) > lastKey) lastKey = m;
            const WCHAR* decoded = RemoteNameDecoder_DecodeA(&names, pre);
            if (!decoded) {
                fs.NotifyLog(3, (u"Skipped key " + WideFromUtf8(pre)).c_str());
                continue;
            }
            std::u16string name = decoded;
            if (name.size() <= prefixLength) continue;
            addFolder(name.substr(prefixLength));
        }
    }
    // Not even the folder's own marker: no such folder.
    if (!sawAny && askedMarker.empty() && hasPrefix) {
        RemoteNameDecoder_Free(&names);
        RemoteNameDecoder_Free(&markers);
        std::free(files);
        marker.clear();
        return ERROR_PATH_NOT_FOUND;
    }
    // A page without NextMarker goes on after its last key; a marker that
    // does not move ends the listing.
    if (truncated && marker.empty()) marker = lastKey;
    if (!truncated) marker.clear();
    if (!marker.empty() && marker == askedMarker) marker.clear();
    if (!(flags & 1) && files) MergeFileLists(list, capacity, files, filesCapacity, 0);
    std::free(files);
    RemoteNameDecoder_Free(&names);
    RemoteNameDecoder_Free(&markers);
    char line[64];
    if (flags & 1) std::snprintf(line, sizeof line, "Get %d folders.", folderCount);
    else std::snprintf(line, sizeof line, "Get %d folders, %d files.", folderCount, fileCount);
    fs.NotifyLog(3, WideFromUtf8(line).c_str());
    return 0;
}
