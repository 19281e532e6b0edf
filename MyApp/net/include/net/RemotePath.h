// Local relative paths to the form a back-end sends, names a back-end
// returned to local names, and a tracker of the folder part of listed keys.
#pragma once

#include <string>

#include "platform/wintypes.h"

constexpr DWORD RPE_URL_ESCAPE = 0x01;      // decoder: URL-unescape
constexpr DWORD RPE_ONE_SEGMENT = 0x02;     // with 0x01: '/' escaped, no host prefix
constexpr DWORD RPE_ENTITIES = 0x04;        // decoder: character entities
constexpr DWORD RPE_SEPARATORS = 0x08;      // '\' to '/' (decoder: '/' to '\')
constexpr DWORD RPE_INVALID_CHARS = 0x10;   // restore (decoder: escape) what Windows names cannot hold
constexpr DWORD RPE_LEADING_DOT = 0x20;     // with 0x10: a leading '.' too
constexpr DWORD RPE_ESCAPE_PERCENT = 0x40;  // with 0x01: '%' itself
constexpr DWORD RPE_ESCAPE_RESERVED = 0x80; // with 0x01: " $+,&:;=?@" too

struct RemotePathEncoder {
    DWORD flags = 0;
    UINT codePage = 65001;
    std::u16string block;
    std::string narrow;
    std::u16string wide;
};

void RemotePathEncoder_Init(RemotePathEncoder* e, UINT codePage, DWORD flags);
void RemotePathEncoder_Free(RemotePathEncoder* e);
// The results stay valid until the object's next call.
const WCHAR* RemotePathEncoder_Encode(RemotePathEncoder* e, const WCHAR* path, bool trailingSlash);
// Null too for a path whose escapes do not come back as they stand
// (0x10: "a:b" of a local name would be listed again as "a%%3Ab").
const char* RemotePathEncoder_EncodeUrl(RemotePathEncoder* e, const WCHAR* path, bool trailingSlash);
// Every part (between '/' or '\') on its own, URL-escaped (0x01) only when
// it holds '%' once restored, or always with every: a folder's part reads
// the same in its own path and in the paths of its files, and a decoder
// with 0x01 gives back each name. Null when a part cannot be encoded.
const WCHAR* RemotePathEncoder_EncodeParts(RemotePathEncoder* e, const WCHAR* path, bool every);

struct RemoteNameDecoder {
    DWORD flags = 0;
    UINT codePage = 65001;
    std::u16string result;
};

void RemoteNameDecoder_Init(RemoteNameDecoder* d, UINT codePage, DWORD flags);
void RemoteNameDecoder_Free(RemoteNameDecoder* d);
// Null for a name that cannot be a local name: one that starts with a
// separator or has a part that is empty, "." or ".." once decoded (a single
// trailing separator, a folder's name, is allowed), and with 0x10 one whose
// escaped form would not turn back into it ("%%2A" reads as "*").
const WCHAR* RemoteNameDecoder_DecodeA(RemoteNameDecoder* d, const char* name);
const WCHAR* RemoteNameDecoder_DecodeW(RemoteNameDecoder* d, const WCHAR* name);
// Why the decoder refused a name: one of the reasons of ListedNames.h.
const WCHAR* RemoteNameDecoder_Refusal(const RemoteNameDecoder* d, const WCHAR* name);

struct FolderChangeTracker {
    std::u16string folder;
    bool stored = false;
    int changes = 0;
};

void FolderChangeTracker_Init(FolderChangeTracker* t);
// 1 when the compared text (the name, or its part up to the last '/', ':'
// or '\') differs from the stored one.
int FolderChangeTracker_Update(FolderChangeTracker* t, const WCHAR* name, bool folderPartOnly);
