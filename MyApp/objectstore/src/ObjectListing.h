// The "ListBucketResult" page of the S3-style listing (S3 and the Google
// Cloud Storage XML interface) into the common folder listing, and the
// builder of listing entries every object store's listing reader shares.
#pragma once

#include <set>
#include <string>

#include "net/RemotePath.h"

#include "platform/wintypes.h"

class CSyncFileSys;

// An element text of a listing as it reads: character references decoded
// the XML way ("&#x27;" an apostrophe, "&amp;" an ampersand), once.
std::u16string ListedXmlText(const char* text);
// The same as a marker of the next page: false for a name no local name
// may come of ("a/../x"), which the listing does not page by.
bool ListedMarker(const char* text, std::u16string& marker);

struct tagOBJECT_LISTING_PAGE {
    std::u16string askedMarker;   // the marker the page was asked with
    size_t prefixLength = 0;      // names lose these first characters
    bool hasPrefix = false;
    bool oneLevel = false;        // asked with a delimiter
    DWORD flags = 0;              // bit 0: folders only
};

// 0, ERROR_PATH_NOT_FOUND when a first page under a prefix holds nothing
// at all, or ERROR_INVALID_DATA with the parser's lines in errorText.
// marker: the next page's, empty at the end. Names that cannot be local
// names are dropped with a log line (level 3) on fs.
DWORD ParseObjectListing(const char* body, const tagOBJECT_LISTING_PAGE& page, BYTE*& list, int32_t& capacity,
                         std::u16string& marker, CSyncFileSys& fs, std::u16string& errorText);

// How a store's entries are written (the defaults: S3, GCS and Swift).
struct tagOBJECT_LISTING_STYLE {
    DWORD fileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    DWORD impliedPrecision = 11;       // of folders only deeper names imply
    bool markerData = false;           // a folder's marker gives it size, time and precision
    std::set<std::u16string>* folders = nullptr;   // folders written by earlier pages
};

// Folder and file entries of listed object names: each name decoded and
// checked (one that cannot be a local name, "a/../x", "./y", "/z", is
// dropped with a log line at level 3), made relative to the listed prefix,
// and in a subtree listing the folders implied by deeper names added.
// Folders go straight into list; files follow them at Finish.
class CObjectListingBuilder {
public:
    CObjectListingBuilder(BYTE*& list, int32_t& capacity, size_t prefixLength, bool oneLevel, DWORD flags,
                          CSyncFileSys& fs, const tagOBJECT_LISTING_STYLE& style = {});
    ~CObjectListingBuilder();
    CObjectListingBuilder(const CObjectListingBuilder&) = delete;
    CObjectListingBuilder& operator=(const CObjectListingBuilder&) = delete;

    // The listed name (an XML element's text) relative to the prefix; false
    // when it is dropped or is the prefix itself.
    bool RelativeName(const char* listed, std::u16string& name);
    // An entry of a relative name: a folder when it ends in a separator.
    void Add(std::u16string name, const FILETIME& time, int64_t size, const uint8_t* md5 = nullptr,
             DWORD precision = 11);
    void AddFolder(std::u16string name, int64_t size = 0, const FILETIME& time = {}, DWORD precision = 11);
    // Files after folders; logs "Get %d folders, %d files."; false when
    // they could not be merged.
    bool Finish();
    // Drops everything added so far (files and folders).
    void Discard();

private:
    void AddParents(const std::u16string& name);

    BYTE*& m_list;
    int32_t& m_capacity;
    size_t m_prefixLength;
    bool m_oneLevel;
    DWORD m_flags;
    CSyncFileSys& m_fs;
    tagOBJECT_LISTING_STYLE m_style;
    RemoteNameDecoder m_names;
    FolderChangeTracker m_tracker;
    BYTE* m_files = nullptr;
    int32_t m_filesCapacity = 0, m_filesUsed = 0, m_foldersUsed = 0;
    int m_folderCount = 0, m_fileCount = 0;
    std::set<std::u16string> m_ownFolders;
    std::set<std::u16string>& m_folders;
};
