// What the web-download side found: a root with one site per host, and per
// site the items (file links) found there, each with its URL, time and size.
// The tree is kept in the side's cache file in the class-library archive
// form, so that the next run knows what an earlier one saw.
//
// Names come from crawled pages: a decoded path with ".", ".." or empty
// segments, a separator from "%2F" or "%5C", or a NUL is refused, and an
// archive whose names or counts do not hold is refused with
// CLegacyArchiveError. The tree has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

class CLegacyArchive;
class CWebDownload_RscSite;

class CWebDownload_RscItem {
public:
    explicit CWebDownload_RscItem(CWebDownload_RscSite* parent) : parent(parent) {}
    virtual ~CWebDownload_RscItem() = default;

    void Serialize(CLegacyArchive& ar);

    CWebDownload_RscSite* parent;   // not owned
    // A text is absent (not set) or a value; the archive keeps the difference
    // only between absent and non-empty.
    std::unique_ptr<std::u16string> name;   // "/dir/file.png", decoded
    std::unique_ptr<std::u16string> reserved1;
    std::unique_ptr<std::u16string> reserved2;
    std::unique_ptr<std::u16string> url;
    FILETIME time{};
    uint64_t size = 0;
    int32_t mark = 0;
};

class CWebDownload_RscSite {
public:
    CWebDownload_RscSite() = default;
    virtual ~CWebDownload_RscSite() = default;
    CWebDownload_RscSite(const CWebDownload_RscSite&) = delete;
    CWebDownload_RscSite& operator=(const CWebDownload_RscSite&) = delete;

    // The index of the new or updated item, -1 when it cannot be added.
    // An existing item gets the time and size given, the mark, and the URL
    // only when it had none.
    int AddItem(const WCHAR* itemName, const WCHAR* reserved, const WCHAR* itemUrl, const FILETIME* itemTime,
                const uint64_t* itemSize, int32_t itemMark);
    // Lookups by name without regard to case.
    CWebDownload_RscItem* FindItem(const WCHAR* itemName) const;
    int FindItemIndex(const WCHAR* itemName) const;
    CWebDownload_RscItem* GetItem(int index) const;
    int GetItemCount() const { return static_cast<int>(items.size()); }
    void RemoveAll() { items.clear(); }
    void Serialize(CLegacyArchive& ar);

    std::unique_ptr<std::u16string> scheme;
    std::unique_ptr<std::u16string> host;
    std::vector<std::unique_ptr<CWebDownload_RscItem>> items;   // sorted by name, no case

private:
    // The position of the name, or where it would go (found false).
    size_t LowerBound(const WCHAR* itemName, bool& found) const;
};

class CWebDownload_RscRoot {
public:
    CWebDownload_RscRoot() = default;
    virtual ~CWebDownload_RscRoot() = default;
    CWebDownload_RscRoot(const CWebDownload_RscRoot&) = delete;
    CWebDownload_RscRoot& operator=(const CWebDownload_RscRoot&) = delete;

    // Adds or updates the item of a URL (name: the item name in place of
    // the URL's path). Null for a URL without ':' or host, and for a name
    // that is refused (why in refused, when given).
    CWebDownload_RscItem* AddUrl(const WCHAR* itemUrl, const WCHAR* itemName, const FILETIME* itemTime,
                                 const uint64_t* itemSize, int32_t itemMark, std::u16string* refused = nullptr);
    CWebDownload_RscSite* FindSite(const WCHAR* host) const;
    // path: "/host/dir/file" (a scheme and up to two '/' before the host
    // are skipped).
    CWebDownload_RscItem* FindItem(const WCHAR* path) const;
    // The items of a host, or of a folder below it ("/host/dir"), in name
    // order; 1 when at least one was selected.
    virtual int ListItems(const WCHAR* path, CArrayT<CWebDownload_RscItem*>& result) const;
    int GetSiteCount() const { return static_cast<int>(sites.size()); }
    CWebDownload_RscSite* GetSite(int index) const;
    int GetItemCount() const;
    void RemoveAll() { sites.clear(); }
    // Reading replaces the whole tree; on a damaged archive the tree is
    // left empty and CLegacyArchiveError is thrown.
    void Serialize(CLegacyArchive& ar);

    std::vector<std::unique_ptr<CWebDownload_RscSite>> sites;   // sorted by host, no case

private:
    size_t LowerBound(const WCHAR* host, bool& found) const;
};

// Everything after the first ':' and up to two '/' is "host/rest"; the
// rest starts at its '/'. Null when there is no rest (host then holds all).
const WCHAR* SplitSitePath(const WCHAR* path, std::u16string& host);

// The text form of the archive: a uint32 character count (0 for an empty or
// absent text), then count + 1 UTF-16 units ending with 0.
void WriteArchiveText(CLegacyArchive& ar, const WCHAR* text);
// Count 0 reads back as absent (null). A count past the end, a missing
// terminator or a NUL inside the text throws CLegacyArchiveError.
void ReadArchiveText(CLegacyArchive& ar, std::unique_ptr<std::u16string>& text);
// The same into a string; absent gives an empty string.
void ReadArchiveString(CLegacyArchive& ar, std::u16string& text);

// The decoded item name of a URL path ('%' escapes as UTF-8 and '&'
// entities undone, a "%20" left over becomes a space): 0, or
// ERROR_INVALID_NAME (123) for a name that could lead out of the site's
// folder (why in refused).
DWORD DecodeWebItemName(const WCHAR* path, std::u16string& name, std::u16string& refused);
// 1 when a stored item name has the checked form: '/' then segments that
// are not empty, ".", ".." and hold no '\' or NUL.
int IsSafeWebItemName(const std::u16string& name);
