#include "ObjectListing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "GcsText.h"
#include "filesys/ListedNames.h"
#include "filesys/SyncFileSys.h"
#include "foundation/FileList.h"
#include "foundation/Xml.h"
#include "foundation/XmlEntities.h"
#include "net/RemotePath.h"
#include "platform/codepage.h"
#include "platform/errors.h"

using gcstext::ChildText;
using gcstext::SkipDeclaration;
using gcstext::StripTrailingSlash;
using gcstext::ToFileTime;

std::u16string ListedXmlText(const char* text)
{
    if (!text) return {};
    std::u16string out(std::strlen(text) + 1, u'\0');
    out.resize(size_t(XmlTextToWide(text, out.data(), int32_t(out.size()))));
    return out;
}

bool ListedMarker(const char* text, std::u16string& marker)
{
    RemoteNameDecoder checked;
    RemoteNameDecoder_Init(&checked, 65001, 0);
    const WCHAR* name = RemoteNameDecoder_DecodeW(&checked, ListedXmlText(text).c_str());
    if (name) marker = name;
    RemoteNameDecoder_Free(&checked);
    return name != nullptr;
}

CObjectListingBuilder::CObjectListingBuilder(BYTE*& list, int32_t& capacity, size_t prefixLength, bool oneLevel,
                                             DWORD flags, CSyncFileSys& fs, const tagOBJECT_LISTING_STYLE& style)
    : m_list(list), m_capacity(capacity), m_prefixLength(prefixLength), m_oneLevel(oneLevel), m_flags(flags), m_fs(fs),
      m_style(style), m_folders(style.folders ? *style.folders : m_ownFolders)
{
    // The references are decoded with the XML text, not again by name.
    RemoteNameDecoder_Init(&m_names, 65001, 0xDC & ~DWORD(RPE_ENTITIES));
    FolderChangeTracker_Init(&m_tracker);
}

CObjectListingBuilder::~CObjectListingBuilder()
{
    std::free(m_files);
    RemoteNameDecoder_Free(&m_names);
}

bool CObjectListingBuilder::RelativeName(const char* listed, std::u16string& name)
{
    const std::u16string text = ListedXmlText(listed);
    const WCHAR* decoded = RemoteNameDecoder_DecodeW(&m_names, text.c_str());
    if (!decoded) {
        // "a/../x", "./y", "/z", and "%%2A" (which would be written back
        // as "*"): no local name may come of these. Left out, never removed.
        ReportRefusedName(&m_fs, text, u"", RemoteNameDecoder_Refusal(&m_names, text.c_str()));
        return false;
    }
    name = decoded;
    if (name.size() <= m_prefixLength) return false;
    name.erase(0, m_prefixLength);
    if (name.empty()) return false;   // the listed folder's own marker
    if (name[0] != u'\\' && name[0] != u'/') return true;
    ReportRefusedName(&m_fs, text, u"", kDecodedNameLeavesItsFolder);
    return false;
}

void CObjectListingBuilder::AddFolder(std::u16string name, int64_t size, const FILETIME& time, DWORD precision)
{
    StripTrailingSlash(name);
    if (name.empty() || !m_folders.insert(name).second) return;
    name += u'\\';
    if (AddFileListItem(m_list, m_capacity, m_foldersUsed, name.data(), FILE_ATTRIBUTE_DIRECTORY, size,
                        time.dwLowDateTime, time.dwHighDateTime, precision))
        ++m_folderCount;
}

// Folders implied by the names of a subtree listing, markers or not.
void CObjectListingBuilder::AddParents(const std::u16string& name)
{
    for (size_t at = name.find(u'\\'); at != std::u16string::npos && at + 1 < name.size(); at = name.find(u'\\', at + 1))
        AddFolder(name.substr(0, at), 0, FILETIME{}, m_style.impliedPrecision);
}

void CObjectListingBuilder::Add(std::u16string name, const FILETIME& time, int64_t size, const uint8_t* md5,
                                DWORD precision)
{
    if (m_flags & 1) {
        if (FolderChangeTracker_Update(&m_tracker, name.c_str(), true)) {
            const size_t cut = name.find_last_of(u"\\/");
            AddFolder(name.substr(0, cut));
        }
        return;
    }
    if (!m_oneLevel) AddParents(name);
    if (name.back() == u'\\' || name.back() == u'/') {
        if (m_style.markerData) AddFolder(name, size, time, precision);
        else AddFolder(name);
        return;
    }
    FILE_LIST_ITEM* item = AddFileListItem(m_files, m_filesCapacity, m_filesUsed, name.data(), m_style.fileAttributes,
                                           size, time.dwLowDateTime, time.dwHighDateTime, precision);
    if (!item) return;
    ++m_fileCount;
    if (md5) {
        item->digestFlag = 1;
        std::memcpy(item->digest, md5, 16);
    }
}

void CObjectListingBuilder::Discard()
{
    std::free(m_files);
    m_files = nullptr;
    m_filesCapacity = m_filesUsed = 0;
}

bool CObjectListingBuilder::Finish()
{
    const bool merged = (m_flags & 1) || !m_files || MergeFileLists(m_list, m_capacity, m_files, m_filesCapacity, 0);
    Discard();
    char line[64];
    if (m_flags & 1) std::snprintf(line, sizeof line, "Get %d folders.", m_folderCount);
    else std::snprintf(line, sizeof line, "Get %d folders, %d files.", m_folderCount, m_fileCount);
    m_fs.NotifyLog(3, WideFromUtf8(line).c_str());
    return merged;
}

DWORD ParseObjectListing(const char* body, const tagOBJECT_LISTING_PAGE& page, BYTE*& list, int32_t& capacity,
                         std::u16string& marker, CSyncFileSys& fs, std::u16string& errorText)
{
    const std::u16string& askedMarker = page.askedMarker;
    const size_t prefixLength = page.prefixLength;
    const std::string kept = gcstext::KeepEdgeBlanks(body);
    const char* cursor = SkipDeclaration(kept.c_str());
    CXmlTag rootTag;
    CXmlError errors;
    if (rootTag.Parse(&cursor, &errors) != 0) {
        CWString text;
        errors.FormatErrors(text);
        errorText = text.GetText() ? text.GetText() : u"";
        return ERROR_INVALID_DATA;
    }
    if (!rootTag.name || !XmlNameEquals(rootTag.name, "ListBucketResult", true)) return 0;
    CObjectListingBuilder entries(list, capacity, prefixLength, page.oneLevel, page.flags, fs);
    bool truncated = false, sawAny = false;
    std::u16string lastKey;
    for (int i = 0; i < rootTag.ChildCount(); ++i) {
        const CXmlTag* c = rootTag.Child(i);
        if (!c || !c->name) continue;
        if (XmlNameEquals(c->name, "NextMarker", true) && c->text) {
            ListedMarker(c->text, marker);
        } else if (XmlNameEquals(c->name, "IsTruncated", true)) {
            truncated = c->text && std::strcmp(c->text, "true") == 0;
        } else if (XmlNameEquals(c->name, "Contents", true)) {
            const char* k = ChildText(c, "Key");
            if (!k) continue;
            sawAny = true;
            ListedMarker(k, lastKey);
            std::u16string name;
            if (!entries.RelativeName(k, name)) continue;
            SYSTEMTIME st{};
            FILETIME ft{};
            if (const char* when = ChildText(c, "LastModified"); when && ParseIso8601A(when, &st)) {
                st.wMilliseconds = 0;   // as whole seconds, like the object's own Last-Modified
                ft = ToFileTime(st);
            }
            const char* sizeText = ChildText(c, "Size");
            entries.Add(std::move(name), ft, sizeText ? std::strtoll(sizeText, nullptr, 10) : 0);
        } else if (XmlNameEquals(c->name, "CommonPrefixes", true)) {
            const char* pre = ChildText(c, "Prefix");
            if (!pre) continue;
            sawAny = true;
            if (std::u16string m; ListedMarker(pre, m) && m > lastKey) lastKey = m;
            std::u16string name;
            if (entries.RelativeName(pre, name)) entries.AddFolder(name);
        }
    }
    // Not even the folder's own marker: no such folder.
    if (!sawAny && askedMarker.empty() && page.hasPrefix) {
        entries.Discard();
        marker.clear();
        return ERROR_PATH_NOT_FOUND;
    }
    // A page without NextMarker goes on after its last key; a marker that
    // does not move ends the listing.
    if (truncated && marker.empty()) marker = lastKey;
    if (!truncated) marker.clear();
    if (!marker.empty() && marker == askedMarker) marker.clear();
    entries.Finish();
    return 0;
}
