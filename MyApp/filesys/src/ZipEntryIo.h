// What the zip archive file system and the content-encrypting file system
// both do with libzip: entry names in both separator forms, entry times in
// Unix seconds (the extended-timestamp field when present, else the DOS
// time), extracting one entry through a temporary target, and private
// copies of the files that an archive takes over at its next close.
#pragma once

#include <zip.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace zipio {

// '\' becomes '/', a leading separator is dropped; UTF-8.
std::string EntryName(const WCHAR* path);
// '/' becomes '\'.
std::u16string WideEntryName(const char* name);

time_t EntryTime(zip_t* zip, zip_uint64_t index);
// The DOS time and the extended-timestamp field, so that unzip and 7-Zip
// restore the whole second.
void SetEntryTime(zip_t* zip, zip_uint64_t index, time_t when);
// Deflate at zlib's default level 6 (libzip's own default is level 9:
// slower by half for a few per cent).
void SetDefaultCompression(zip_t* zip, zip_uint64_t index);
FILETIME UnixToFileTime(time_t when);
time_t FileTimeToUnix(const FILETIME& when);

// The DOS attributes an entry keeps (the low byte of its external
// attributes, in the DOS form and in the Unix form Info-ZIP writes) and
// its permission bits (0 when it keeps none); false for other forms.
bool EntryAttributes(zip_t* zip, zip_uint64_t index, DWORD* attributes, DWORD* mode);
// Both, in the Unix form unzip and 7-Zip restore (the DOS form without a
// mode).
void SetEntryAttributes(zip_t* zip, zip_uint64_t index, DWORD attributes, DWORD mode);

// The library's message for its current error.
std::u16string ErrorText(zip_t* zip);
std::u16string ErrorText(int code);

// Opens an archive (flags 0, ZIP_CREATE or ZIP_RDONLY); an existing one
// with its local headers checked against its central directory, since an
// entry whose names differ would be read under a name it was never stored
// as. Bytes after the end record are read past, as other zip readers do,
// and said in *note (for the log). Null with the library's code in *error
// and the text to show in *text: why the archive was refused.
zip_t* OpenArchive(const std::u16string& path, int flags, int* error, std::u16string* text,
                   std::u16string* note = nullptr);

// The indexes of the entries whose stored name holds a NUL byte: the
// library cuts such a name at the NUL, so it would be read under a name it
// was never stored as. Read from the archive's own central directory.
std::vector<zip_uint64_t> EntriesWithNulInName(const std::u16string& path);

// Called with (done, total, step); false stops.
using Progress = std::function<bool(uint64_t, uint64_t, uint64_t)>;

// Extracts entry index into target under a temporary name, renamed into
// place only when whole, with the entry's time and permission bits. 0, TRANSFER_CANCELLED,
// ERROR_INVALID_PASSWORD (wrong password), ERROR_CRC (a damaged
// entry) or a Win32 error of the target.
DWORD ExtractEntry(zip_t* zip, zip_uint64_t index, const WCHAR* target, const Progress& progress);
// Reads at most maximum bytes of the entry; the same results.
DWORD ReadEntry(zip_t* zip, zip_uint64_t index, std::vector<BYTE>* out, uint64_t maximum);

// Private copies of source files in the temporary folder: libzip reads an
// added file only when the archive is closed, by which time the caller may
// have removed or changed it.
class CSourceCopies {
public:
    CSourceCopies() = default;
    ~CSourceCopies() { Clear(); }
    CSourceCopies(const CSourceCopies&) = delete;
    CSourceCopies& operator=(const CSourceCopies&) = delete;

    // The path of the copy (UTF-8) or empty with the Win32 error in *error.
    std::string Copy(const WCHAR* source, DWORD* error);
    void Clear();

private:
    std::vector<std::u16string> m_paths;
};

} // namespace zipio
