// The "ListBucketResult" page of the S3-style listing (S3 and the Google
// Cloud Storage XML interface) into the common folder listing.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CSyncFileSys;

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
