/*
 * Reads, writes and checks zip archives through libzip and translates between its conventions and
 * the Windows ones for names, times, attributes and errors. Entry data flows through one loop that
 * reads pieces and hands them to a sink, which either writes a temporary target file or fills a
 * vector. Opening is strict about consistency, with a second path for archives that have extra
 * bytes behind their end. Two parts read the archive's raw records directly: the search for that
 * end and the search for entry names with a NUL.
 */
#include "ZipEntryIo.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filesys/SyncFileSys.h"
#include "filesys/TempFileMngr.h"
#include "filesys/TempTarget.h"
#include "foundation/FileUtils.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/owneronly.h"
#include "platform/filemode.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/system.h"

namespace zipio {

namespace {

constexpr zip_uint16_t kTimestampField = 0x5455;   // "UT", extended timestamp
// The start of 1970 as a FILETIME, in 100 ns ticks since 1601.
constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;
// Also the upper bound of what a sink gets at once, so its length fits a DWORD.
constexpr size_t kPiece = 0x10000;

// Closes the entry on each way out of ReadPieces, including a sink's error and a cancel.
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

DWORD OpenError(zip_t* zip)
{
    // Password trouble and lack of memory are told apart; whatever else libzip reports is passed
    // on as damaged data.
    switch (zip_error_code_zip(zip_get_error(zip))) {
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_NOPASSWD:
        return ERROR_INVALID_PASSWORD;
    case ZIP_ER_MEMORY:
        return static_cast<DWORD>(E_OUTOFMEMORY);
    default:
        return ERROR_CRC;
    }
}

// Reads the whole entry (or up to maximum bytes) and hands each piece on.
template <class Sink>
DWORD ReadPieces(zip_t* zip, zip_uint64_t index, uint64_t maximum, const Progress& progress, Sink&& sink)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, 0, &st) != 0) return ERROR_FILE_NOT_FOUND;
    // An encryption the library cannot undo is refused here: its own open
    // would keep a reference to the archive's source and leak it.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
        !zip_encryption_method_supported(st.encryption_method, 0)) {
        // Set by hand because the library was not asked to open the entry; ErrorText can then name
        // the reason. OpenError turns it into ERROR_CRC.
        zip_error_set(zip_get_error(zip), ZIP_ER_ENCRNOTSUPP, 0);
        return OpenError(zip);
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip, index, 0));
    if (!file) return OpenError(zip);
    // Stays 0 when the archive does not tell the size; progress then gets 0 as its total.
    const uint64_t total = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    std::unique_ptr<BYTE[]> piece(new BYTE[kPiece]);
    uint64_t done = 0;
    while (done < maximum) {
        // With a maximum of 70000 the pieces are 65536 and 4464 bytes.
        const uint64_t want = maximum - done < kPiece ? maximum - done : kPiece;
        const zip_int64_t got = zip_fread(file.get(), piece.get(), want);
        if (got < 0) {
            // A wrong traditional password shows only as a bad checksum.
            const int code = zip_error_code_zip(zip_file_get_error(file.get()));
            return code == ZIP_ER_WRONGPASSWD ? ERROR_INVALID_PASSWORD : ERROR_CRC;
        }
        if (got == 0) break;
        // The sink comes before the progress call, so a cancelled read has already delivered the
        // piece it was cancelled on.
        if (const DWORD error = sink(piece.get(), static_cast<size_t>(got))) return error;
        done += static_cast<uint64_t>(got);
        if (progress && !progress(done, total, static_cast<uint64_t>(got))) return TRANSFER_CANCELLED;
    }
    // The CRC is checked when the entry's end is read: a whole entry must
    // reach it, or the damage would go unnoticed.
    if (done < maximum && total != done) return ERROR_CRC;
    return 0;
}

} // namespace

std::string EntryName(const WCHAR* path)
{
    if (!path) return std::string();
    while (*path == u'\\' || *path == u'/') ++path;
    // Zip names use forward slashes and no leading one: "\dir\a.txt" becomes "dir/a.txt".
    std::u16string name(path);
    for (char16_t& c : name)
        if (c == u'\\') c = u'/';
    return Utf8FromWide(name);
}

std::u16string WideEntryName(const char* name)
{
    // The reverse of EntryName, except that a leading separator removed there does not come back.
    std::u16string wide = WideFromUtf8(name ? name : "");
    for (char16_t& c : wide)
        if (c == u'/') c = u'\\';
    return wide;
}

time_t EntryTime(zip_t* zip, zip_uint64_t index)
{
    // The central directory's copy of the field is preferred to the one in the local header.
    for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t length = 0;
        const zip_uint8_t* data = zip_file_extra_field_get_by_id(zip, index, kTimestampField, 0, &length, where);
        // The field is a flag byte and then 4 bytes for each time present; bit 0 says that the
        // first is the modification time.
        if (data && length >= 5 && (data[0] & 1)) {
            int32_t seconds;
            // Copied byte by byte because the data need not be aligned. It is signed, so times
            // before 1970 work.
            std::memcpy(&seconds, data + 1, 4);
            return static_cast<time_t>(seconds);
        }
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // The entry's ordinary time is the fallback; its classic DOS form has steps of two seconds.
    if (zip_stat_index(zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME)) return st.mtime;
    return 0;
}

void SetEntryTime(zip_t* zip, zip_uint64_t index, time_t when)
{
    zip_file_set_mtime(zip, index, when, 0);
    // The 1 sets the bit EntryTime tests: a modification time follows and nothing else.
    zip_uint8_t field[5] = {1};
    const int32_t seconds = static_cast<int32_t>(when);
    std::memcpy(field + 1, &seconds, 4);
    // ZIP_EXTRA_FIELD_NEW adds a field, so old ones have to go first; EntryTime reads the first it
    // finds and would return the old time.
    zip_file_extra_field_delete_by_id(zip, index, kTimestampField, ZIP_EXTRA_FIELD_ALL, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
    zip_file_extra_field_set(zip, index, kTimestampField, ZIP_EXTRA_FIELD_NEW, field, sizeof(field),
                             ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
}

bool EntryAttributes(zip_t* zip, zip_uint64_t index, DWORD* attributes, DWORD* mode)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t external = 0;
    *attributes = 0;
    *mode = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &external) != 0) return false;
    // The external attributes mean something different for each system; for others both outputs
    // stay 0.
    if (opsys != ZIP_OPSYS_DOS && opsys != ZIP_OPSYS_UNIX) return false;
    *attributes = external & 0xFF;
    // Regular files only: a link's or a device's bits are not a file's.
    const DWORD unixMode = external >> 16;
    // The upper 16 bits hold the Unix mode: 0x81A40020 gives 0100644, a regular file with mode
    // 0644, and the DOS attributes 0x20. A mode without type bits is accepted too.
    if (opsys == ZIP_OPSYS_UNIX && ((unixMode & 0170000) == 0100000 || (unixMode & 0170000) == 0)) *mode = unixMode & 0777;
    return true;
}

void SetEntryAttributes(zip_t* zip, zip_uint64_t index, DWORD attributes, DWORD mode)
{
    // A mode can be stored just under the Unix system code; mode 0 stands for none known and
    // writes DOS attributes alone. EntryAttributes reads both forms back.
    if (mode)
        zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, ((0100000u | (mode & 0777)) << 16) | (attributes & 0xFF));
    else
        zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_DOS, attributes & 0xFF);
}

void SetDefaultCompression(zip_t* zip, zip_uint64_t index) { zip_set_file_compression(zip, index, ZIP_CM_DEFLATE, 6); }

FILETIME UnixToFileTime(time_t when)
{
    // The arithmetic is signed so that times before 1970 come out right: -1 gives
    // 116444735990000000.
    const ULONGLONG ticks = static_cast<ULONGLONG>(static_cast<int64_t>(when) * 10000000 + static_cast<int64_t>(kUnixEpoch));
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

time_t FileTimeToUnix(const FILETIME& when)
{
    const ULONGLONG ticks = (static_cast<ULONGLONG>(when.dwHighDateTime) << 32) | when.dwLowDateTime;
    // A zero FILETIME means no time set; it gives 0 instead of a date in 1601.
    if (ticks == 0) return 0;
    // Fractions of a second are dropped.
    return static_cast<time_t>((static_cast<int64_t>(ticks) - static_cast<int64_t>(kUnixEpoch)) / 10000000);
}

std::u16string ErrorText(zip_t* zip) { return u"ZIP::" + WideFromUtf8(zip_strerror(zip)); }

std::u16string ErrorText(int code)
{
    // The text belongs to this error object, so it is copied before the object is released.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::u16string text = u"ZIP::" + WideFromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

namespace {

constexpr size_t kEndRecord = 22;            // the end record without its comment
// A comment can have 65535 bytes, so the end record starts at most 65557 bytes before the end of
// the archive.
constexpr size_t kEndSearch = 0xFFFF + kEndRecord;   // the reach of the library's own search
// Limits how many windows OpenArchive may have to try.
constexpr int kEndCandidates = 8;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

bool ReadAtOffset(FILE* f, uint64_t at, void* into, size_t n)
{
    return ::fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(into, 1, n, f) == n;
}

// The ends (just past the comment) of the end records in the archive's
// tail that leave bytes after them, the last record first.
std::vector<uint64_t> EndsBeforeTrailingBytes(const std::string& native)
{
    std::vector<uint64_t> ends;
    FILE* f = std::fopen(native.c_str(), "rb");
    if (!f) return ends;
    std::vector<unsigned char> tail;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        const long from = size > static_cast<long>(kEndSearch) ? size - static_cast<long>(kEndSearch) : 0;
        if (size >= static_cast<long>(kEndRecord) && std::fseek(f, from, SEEK_SET) == 0) {
            tail.resize(static_cast<size_t>(size - from));
            if (std::fread(tail.data(), 1, tail.size(), f) != tail.size()) tail.clear();
        }
        // Starts at the last place where 22 bytes still fit: in a tail of 30 bytes the first
        // position tested is 8. A tail that is too short skips the loop.
        for (size_t at = tail.size() >= kEndRecord ? tail.size() - kEndRecord + 1 : 0;
             at-- > 0 && static_cast<int>(ends.size()) < kEndCandidates;) {
            if (std::memcmp(&tail[at], "PK\x05\x06", 4) != 0) continue;
            // The last two bytes of the record, at offset 20, are the length of its comment.
            const uint64_t end = at + kEndRecord + Le16(&tail[at + 20]);
            // An end equal to the tail's size has nothing behind it, and a larger one is a chance
            // match; neither is a candidate.
            if (end < tail.size()) ends.push_back(static_cast<uint64_t>(from) + end);
        }
    }
    std::fclose(f);
    return ends;
}

// Where the central directory starts and how many records it has, from the
// last end record (and its 64-bit form when the short one is full).
bool FindCentralDirectory(FILE* f, uint64_t& offset, uint64_t& size, uint64_t& records)
{
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    const off_t length = ::ftello(f);
    if (length < static_cast<off_t>(kEndRecord)) return false;
    const uint64_t from = static_cast<uint64_t>(length) > kEndSearch ? static_cast<uint64_t>(length) - kEndSearch : 0;
    std::vector<unsigned char> tail(static_cast<size_t>(static_cast<uint64_t>(length) - from));
    if (!ReadAtOffset(f, from, tail.data(), tail.size())) return false;
    for (size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
        if (std::memcmp(&tail[at], "PK\x05\x06", 4) != 0) continue;
        const unsigned char* e = &tail[at];
        records = Le16(e + 10);
        size = Le32(e + 12);
        offset = Le32(e + 16);
        const uint64_t end = from + at;
        // A full field means the real value is in the 64-bit record, whose locator occupies the 20
        // bytes before this one. If that is not found, the short values stay and face the bounds
        // check below.
        if ((records == 0xFFFF || size == 0xFFFFFFFFu || offset == 0xFFFFFFFFu) && end >= 20) {
            unsigned char locator[20], record[56];
            if (ReadAtOffset(f, end - 20, locator, 20) && std::memcmp(locator, "PK\x06\x07", 4) == 0 &&
                ReadAtOffset(f, Le64(locator + 8), record, 56) && std::memcmp(record, "PK\x06\x06", 4) == 0) {
                records = Le64(record + 32);
                size = Le64(record + 40);
                offset = Le64(record + 48);
            }
        } else if (end >= size && end - size > offset) {
            // The directory normally ends where the end record starts. With the record at 1000,
            // size 200 and a stated offset of 700, 100 bytes lie in front, and the directory
            // starts at 800.
            offset = end - size;   // bytes in front of the archive (a self-extractor)
        }
        // Sizes come from the archive: a directory the file cannot hold is none.
        return offset <= static_cast<uint64_t>(length) && size <= static_cast<uint64_t>(length) - offset;
    }
    return false;
}

// The archive's first length bytes, checked as a whole archive.
zip_t* OpenWindow(const std::string& native, uint64_t length)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(native.c_str(), 0, static_cast<zip_int64_t>(length), &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    // An opened archive owns its source and frees it itself; after a failed open it is still ours.
    if (!zip && source) zip_source_free(source);
    zip_error_fini(&error);
    return zip;
}

// Why the library refused the archive, in words a user can act on.
std::u16string Refusal(const std::u16string& path, const std::string& native, int code)
{
    const std::u16string library = ErrorText(code);
    const std::u16string damaged = u"The zip archive " + path + u" is damaged: ";
    switch (code) {
    case ZIP_ER_INCONS: {
        // Read without the check of every local header: whether the
        // central directory itself holds together.
        int plain = 0;
        // Opened again without the consistency check, to learn whether the strict check alone
        // objected.
        zip_t* zip = zip_open(native.c_str(), ZIP_RDONLY, &plain);
        if (zip) {
            zip_discard(zip);
            return damaged + u"its local headers and its central directory disagree (" + library + u")";
        }
        if (plain == ZIP_ER_INCONS)
            return damaged + u"its central directory does not fit its end record (" + library + u")";
        // plain is not ZIP_ER_INCONS here, so this call goes no deeper than one level.
        return Refusal(path, native, plain);
    }
    case ZIP_ER_NOZIP: return u"The file " + path + u" is no zip archive: it has no end record (" + library + u")";
    case ZIP_ER_MULTIDISK: return u"The zip archive " + path + u" spans several disks, which cannot be read (" + library + u")";
    case ZIP_ER_CRC: return damaged + u"a check sum does not match (" + library + u")";
    case ZIP_ER_EOF: return damaged + u"it ends early (" + library + u")";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK: return u"The zip archive " + path + u" cannot be read (" + library + u")";
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT: return u"The zip archive " + path + u" cannot be opened (" + library + u")";
    case ZIP_ER_MEMORY: return u"The zip archive " + path + u" is too large for the memory at hand (" + library + u")";
    default: return library;
    }
}

} // namespace

// libzip hands names out as C strings, which end at the first NUL, so the raw central directory is
// read instead. The result holds record positions counted from 0; a file that cannot be read gives
// an empty list.
std::vector<zip_uint64_t> EntriesWithNulInName(const std::u16string& path)
{
    std::vector<zip_uint64_t> out;
    std::string native;
    if (NativePathFromWide(path, native) != 0) native = Utf8FromWide(path);
    FILE* f = std::fopen(native.c_str(), "rb");
    if (!f) return out;
    uint64_t offset = 0, size = 0, records = 0;
    if (FindCentralDirectory(f, offset, size, records)) {
        // FindCentralDirectory has checked the size against the file's length, so a false value
        // cannot ask for more memory than that.
        std::vector<unsigned char> cd(static_cast<size_t>(size));
        if (ReadAtOffset(f, offset, cd.data(), cd.size())) {
            size_t at = 0;
            // A record has 46 fixed bytes before its name. Damage ends the walk and keeps what was
            // found so far.
            for (uint64_t i = 0; i < records && at + 46 <= cd.size(); ++i) {
                const unsigned char* r = &cd[at];
                if (std::memcmp(r, "PK\x01\x02", 4) != 0) break;
                const size_t name = Le16(r + 28);
                if (at + 46 + name > cd.size()) break;
                if (std::memchr(r + 46, 0, name)) out.push_back(i);
                // Name, extra field and comment follow the fixed part: with 5, 9 and 0 bytes the
                // next record is 60 further on.
                at += 46 + name + Le16(r + 30) + Le16(r + 32);
            }
        }
    }
    std::fclose(f);
    return out;
}

zip_t* OpenArchive(const std::u16string& path, int flags, int* error, std::u16string* text, std::u16string* note)
{
    // libzip opens the kernel's path: the platform's separators and names
    // mapped, as every other file call of this layer gets them.
    std::string native;
    // A path that cannot be mapped is still tried, as plain UTF-8.
    if (NativePathFromWide(path, native) != 0) native = Utf8FromWide(path);
    int code = 0;
    zip_t* zip = zip_open(native.c_str(), flags | ZIP_CHECKCONS, &code);
    if (!zip && code == ZIP_ER_INCONS) {
        // Bytes after the end record (a download's padding, a signature)
        // are no disagreement: the archive before them is checked whole,
        // then read as other readers read it.
        for (const uint64_t end : EndsBeforeTrailingBytes(native)) {
            zip_t* window = OpenWindow(native, end);
            if (!window) continue;
            // A reader keeps the window, which shows just the checked bytes. A writer cannot use
            // it, as it was opened read-only, so the whole file is opened again without the strict
            // check.
            if (flags & ZIP_RDONLY) {
                zip = window;
            } else {
                zip_discard(window);
                zip = zip_open(native.c_str(), flags, &code);
            }
            if (zip) {
                code = 0;
                if (note) {
                    struct stat st {};
                    // If the size cannot be read, the end stands in for it and the note counts 0
                    // bytes.
                    const uint64_t size = ::stat(native.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : end;
                    *note = u"ZIP::The zip archive " + path + u" has " + WideFromUtf8(std::to_string(size - end)) +
                            u" bytes after its end record; they are not part of the archive and were ignored";
                }
            }
            // The first window that opens settles it, even when the second open fails; the code of
            // that failure is then reported.
            break;
        }
    }
    if (error) *error = zip ? 0 : code;
    if (!zip && text) *text = Refusal(path, native, code);
    return zip;
}

DWORD ExtractEntry(zip_t* zip, zip_uint64_t index, const WCHAR* target, const Progress& progress)
{
    // The data goes to a temporary path and reaches the target just through Commit, so a failed or
    // cancelled extraction does not commit a partial file.
    CTempTarget temp(target);
    CScopedHandle out(CreateFileW(temp.Path(), GENERIC_WRITE, 0, PendingFileSecurity(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    DWORD result = ReadPieces(zip, index, ~uint64_t{0}, progress, [&](const BYTE* data, size_t n) -> DWORD {
        DWORD put = 0;
        // A short write, as on a full disk, is a failure too.
        if (!WriteFile(out.Get(), data, static_cast<DWORD>(n), &put, nullptr) || put != n) return ERROR_WRITE_FAULT;
        return 0;
    });
    if (result == 0) {
        // Set after the last write, which would otherwise change the time again.
        const FILETIME when = UnixToFileTime(EntryTime(zip, index));
        SetFileTime(out.Get(), nullptr, nullptr, &when);
        DWORD attributes = 0, mode = 0;
        // Entries without a Unix mode get the default one; until here the file was owner-only.
        if (!EntryAttributes(zip, index, &attributes, &mode) || !mode) mode = DefaultFileMode();
        SetFileMode(out.Get(), mode);
    }
    // Closed before Commit, which puts the finished file in place.
    out.Close();
    if (result == 0) result = temp.Commit();
    return result;
}

DWORD ReadEntry(zip_t* zip, zip_uint64_t index, std::vector<BYTE>* out, uint64_t maximum)
{
    // After an error the vector may hold the pieces read before it.
    out->clear();
    return ReadPieces(zip, index, maximum, Progress(), [&](const BYTE* data, size_t n) -> DWORD {
        out->insert(out->end(), data, data + n);
        return 0;
    });
}

std::string CSourceCopies::Copy(const WCHAR* source, DWORD* error)
{
    static LONG counter = 0;
    if (!GetTempFolderPath()[0]) SetupTempFolder();
    // Process id and counter keep names apart between processes and threads: process 1234 starts
    // with "zipadd~1234~1".
    const std::u16string copy = std::u16string(GetTempFolderPath()) + u"zipadd~" +
                                WideFromUtf8(std::to_string(GetCurrentProcessId())) + u"~" +
                                WideFromUtf8(std::to_string(InterlockedIncrement(&counter)));
    // FALSE lets the copy replace a leftover of the same name. error is written on failure alone,
    // where the returned path is empty.
    if (!CopyFileW(source, copy.c_str(), FALSE)) {
        *error = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
        return std::string();
    }
    m_paths.push_back(copy);
    // Marked until Clear. If the copy feeds a libzip file source, Clear has to wait for zip_close,
    // which is when libzip reads it.
    CTempFileMngr::MarkInUse(m_paths.back().c_str());
    return Utf8FromWide(copy);
}

void CSourceCopies::Clear()
{
    for (const std::u16string& path : m_paths) {
        // The mark goes by path, so it is removed while the path is still in the list.
        CTempFileMngr::UnmarkInUse(path.c_str());
        DeleteFileW(path.c_str());
    }
    m_paths.clear();
}

} // namespace zipio
