/*
 * Presents one zip archive as a folder tree, with libzip doing the reading and writing.
 * LoadSettings supplies path and password, and most methods open the archive when they first need
 * it. Changes are only queued in the open handle; CloseArchive, reached through Flush, Disconnect,
 * a reload or the destructor, has libzip write them. File copies, encryption records and listing
 * marks belong to one opening and end with it. The derived class at the end runs the same
 * operations under a critical section that several objects can share.
 */
#include "filesys/SyncFileSysZip.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ZipEntryIo.h"
#include "foundation/Buffers.h"
#include "foundation/FileList.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/filemode.h"
#include "platform/handles.h"
#include "platform/wstr.h"

// Holds the copies that queued entries read from. libzip reads a file source when the archive is
// closed, so the copies have to last until zip_close has returned.
struct CSyncFileSysZip::tagCOPIES {
    zipio::CSourceCopies files;
};

namespace {

constexpr DWORD kFail = static_cast<DWORD>(E_FAIL);
constexpr time_t kDosEpoch = 315532800;   // 1980-01-01 UTC

// The library's method for the setting's code.
zip_uint16_t EncryptionMethod(int32_t code)
{
    // Any code other than 1, 2 or 3, including the 0 that ZipEncryptionCode gives for an invalid
    // choice, ends up as AES-256.
    switch (code) {
    case 1:
        return ZIP_EM_TRAD_PKWARE;
    case 2:
        return ZIP_EM_AES_128;
    case 3:
        return ZIP_EM_AES_192;
    default:
        return ZIP_EM_AES_256;
    }
}

}   // namespace

// Brings two forms of the setting to one code. iEncryptionAlgorithm, if present, counts from 0 and
// is moved up by one: choice 0 becomes 1 (PKWARE), choice 3 becomes 4 (AES-256), and choice 7 is
// out of range and becomes 0. Otherwise iEncryptionMethod is taken as it stands.
int32_t ZipEncryptionCode(const CVykPropertyBag* settings)
{
    if (!settings) return 0;
    if (settings->Find("iEncryptionAlgorithm")) {
        const int32_t choice = settings->GetInt("iEncryptionAlgorithm");
        return choice >= 0 && choice <= 3 ? choice + 1 : 0;
    }
    return settings->GetInt("iEncryptionMethod");
}

namespace {

bool IsSep(WCHAR c) { return c == u'\\' || c == u'/'; }

// Names from the archive never lead outside the folder they are listed
// into: no empty, "." or ".." component.
bool SafeEntryName(const std::u16string& name)
{
    // Checks the name part by part; it expects backslashes and no closing one. Example: "a\b"
    // passes, "a\..\b" fails at its second part, and "\a" fails because its first part is empty.
    size_t start = 0;
    for (;;) {
        const size_t end = name.find(u'\\', start);
        // In the last part end is npos, and npos - start still reaches past the end of the name,
        // so substr takes the whole rest.
        const std::u16string part = name.substr(start, end - start);
        if (part.empty() || part == u"." || part == u"..") return false;
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

std::u16string SkipLead(const WCHAR* path)
{
    if (!path) return std::u16string();
    while (IsSep(*path)) ++path;
    return path;
}

} // namespace

CSyncFileSysZip::CSyncFileSysZip() : m_copies(new tagCOPIES) {}

// Closing writes the queued changes, so the copies may be deleted only after it. CloseArchive
// leaves m_zip null whether it succeeds or not; the discard is for a handle that is set while
// m_open is not.
CSyncFileSysZip::~CSyncFileSysZip()
{
    if (m_open) CloseArchive(true);
    if (m_zip) zip_discard(m_zip);
    delete m_copies;
}

DWORD CSyncFileSysZip::GetFileSysType() { return FILESYS_ZIP; }
int CSyncFileSysZip::IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) { return 0; }
int CSyncFileSysZip::IsLocalStorage() { return 1; }
int CSyncFileSysZip::HasVtiCnfFiles() { return 0; }
int CSyncFileSysZip::CanOpenInPlace() { return 0; }
// There is nothing to connect to: the archive is opened by LoadSettings or by the first operation
// that needs it.
int CSyncFileSysZip::Connect() { return 1; }
int CSyncFileSysZip::IsConnected() { return 1; }
// Sets a flag that the extraction and the closing of the archive poll. It is interlocked so that
// another thread can set it while one of them runs.
void CSyncFileSysZip::Abort() { InterlockedExchange(&m_abort, 1); }
const WCHAR* CSyncFileSysZip::FindNamePart(const WCHAR* path) { return GetFileNamePart(path); }
const WCHAR* CSyncFileSysZip::FindLastSeparator(const WCHAR* path) { return FindLastPathSeparator(path); }
DWORD CSyncFileSysZip::VerifyFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int)
{
    return static_cast<DWORD>(E_NOTIMPL);
}
void CSyncFileSysZip::GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD) { *work = size; }
void CSyncFileSysZip::GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD) { *work = size; }

// Sets m_exists to 0 for nothing there, 1 for a file and 2 for a folder. OpenArchive uses the
// value to decide whether it may create the archive.
bool CSyncFileSysZip::CheckExists()
{
    m_exists = 0;
    if (m_archivePath.empty()) return false;
    const DWORD attributes = GetFileAttributesW(m_archivePath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) m_exists = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
    return m_exists != 0;
}

// Returns 0 without an archive path or when an existing archive cannot be opened. A path with
// nothing at it counts as success.
int CSyncFileSysZip::LoadSettings(CVykPropertyBag* settings)
{
    InterlockedExchange(&m_abort, 0);
    const WCHAR* path = settings ? settings->GetString("szZipFile") : nullptr;
    std::memset(m_password, 0, sizeof(m_password));
    // One character less than the buffer is offered, so the zeroed buffer keeps a terminator even
    // with a password of full length.
    uint32_t size = sizeof(m_password) - sizeof(WCHAR);
    // A failed read may have left part of a value behind, so the buffer is cleared again.
    if (!settings || !settings->GetProtectedData("szPassword", m_password, &size)) std::memset(m_password, 0, sizeof(m_password));
    if (m_open) CloseArchive(true);
    m_open = 0;
    m_archivePath = path ? path : u"";
    m_encryptionMethod = ZipEncryptionCode(settings);
    if (m_archivePath.empty()) return 0;
    // A missing archive is made by the first store.
    if (!CheckExists()) return 1;
    m_open = 0;
    m_modified = 0;
    return OpenArchive();
}

// Opens the archive and builds the state that belongs to one opening: the entries with a NUL in
// their name, the callbacks, the password and one listing mark per entry. An archive that is still
// open is closed first, which writes its changes.
int CSyncFileSysZip::OpenArchive()
{
    if (m_archivePath.empty()) return 0;
    if (m_open) CloseArchive(true);
    m_open = 0;
    m_listed.clear();
    // An existing file that is no zip archive stays as it is: the open
    // fails with the library's message.
    std::u16string text, note;
    // Creating is allowed only if the last CheckExists found nothing at the path.
    zip_t* archive = zipio::OpenArchive(m_archivePath, m_exists ? 0 : ZIP_CREATE, nullptr, &text, &note);
    if (!archive) {
        SetLastErrorText(text.c_str());
        return 0;
    }
    if (!note.empty()) {
        AppLogPrintf(u"%s", note.c_str());
        NotifyLog(4, note.c_str());
    }
    m_zip = archive;
    m_open = 1;
    m_nulNames.clear();
    // Entries are remembered by index, and indexes are valid for one opening only, so the set is
    // made anew each time. A new archive has no file to scan.
    if (m_exists)
        for (const zip_uint64_t i : zipio::EntriesWithNulInName(m_archivePath)) m_nulNames.insert(i);
    zip_register_cancel_callback_with_state(m_zip, &CSyncFileSysZip::CancelCallback, nullptr, this);
    zip_register_progress_callback_with_state(m_zip, 0.01, &CSyncFileSysZip::ProgressCallback, nullptr, this);
    // The state is 0 without a password, 1 with one, and 2 once an entry has been stored with it.
    // State 2 makes the close encrypt the remaining files too.
    m_encryptionState = 0;
    if (m_password[0]) {
        zip_set_default_password(m_zip, Utf8FromWide(m_password).c_str());
        m_encryptionState = 1;
    }
    m_listed.assign(static_cast<size_t>(zip_get_num_entries(m_zip, 0)), 0);
    return 1;
}

// Opens only an archive that is already there. The storing methods call OpenArchive themselves,
// because they may create one; a mere query does not.
bool CSyncFileSysZip::OpenOnDemand()
{
    if (!m_open && m_exists) OpenArchive();
    return m_open != 0;
}

// Has libzip write the queued changes and drops the state of this opening. The order matters:
// encryption is set while the handle is open, zip_close then reads the sources, and only after
// that may their copies go. It returns 1 if nothing was open and 0 if writing failed.
int CSyncFileSysZip::CloseArchive(bool final)
{
    if (!m_open) return 1;
    int result = 1;
    if (m_encryptionState == 2) {
        // Every entry that is not yet encrypted, folders aside.
        const std::string password = Utf8FromWide(m_password);
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name) continue;
            const size_t n = std::strlen(st.name);
            // Folders, entries already encrypted in the file and entries given encryption during
            // this opening are left alone.
            if ((n && st.name[n - 1] == '/') || st.encryption_method != ZIP_EM_NONE ||
                m_encrypted.count(static_cast<zip_uint64_t>(i)))
                continue;
            zip_file_set_encryption(m_zip, static_cast<zip_uint64_t>(i), EncryptionMethod(m_encryptionMethod),
                                    password.c_str());
        }
        m_encryptionState = 1;
    }
    // ProgressCallback reports differences from m_progressDone, so each close has to start from 0.
    m_progressDone = 0;
    m_progressTotal = 0;
    // Only an abort during the close stops it: the stores before it stay.
    InterlockedExchange(&m_abort, 0);
    if (zip_close(m_zip) == 0) {
        m_zip = nullptr;
    } else {
        // The old archive stays as it was; the changes are dropped.
        SetLastErrorText(zipio::ErrorText(m_zip).c_str());
        zip_discard(m_zip);
        m_zip = nullptr;
        result = 0;
    }
    // Deleting the copies earlier would take the content away from the entries being written.
    m_copies->files.Clear();
    m_encrypted.clear();
    m_open = 0;
    m_modified = 0;
    m_listed.clear();
    // The close may have created the file, and libzip removes an archive that is left without
    // entries, so m_exists has to be read again.
    if (!final && !m_archivePath.empty()) CheckExists();
    return result;
}

// Writes the changes by closing. The next operation opens the archive again if there is one;
// CheckExists is repeated here because CloseArchive returns early when nothing was open.
int CSyncFileSysZip::Flush()
{
    const int result = CloseArchive(false);
    CheckExists();
    return result;
}

int CSyncFileSysZip::Disconnect() { return CloseArchive(true); }

// Comparing with 0 and exchanging for 0 reads the flag without changing it. A nonzero answer makes
// libzip stop the close.
int CSyncFileSysZip::CancelCallback(zip_t*, void* self)
{
    return InterlockedCompareExchange(&static_cast<CSyncFileSysZip*>(self)->m_abort, 0, 0) ? 1 : 0;
}

// libzip gives a fraction, which is reported in ten-thousandths. Example: 0.25 and then 0.5 become
// positions 2500 and 5000, the second with a step of 2500.
void CSyncFileSysZip::ProgressCallback(zip_t*, double fraction, void* self)
{
    auto* fs = static_cast<CSyncFileSysZip*>(self);
    const uint64_t done = static_cast<uint64_t>(fraction * 10000.0);
    fs->NotifyProgress(0, done, 10000, done - fs->m_progressDone, fs->m_progressStage, fs->m_progressContext,
                       fs->m_progressFlag);
    fs->m_progressDone = done;
}

// Makes every entry visible to ListFolder again and sizes the marks to the present number of
// entries.
void CSyncFileSysZip::ResetListedMarks()
{
    if (m_zip) m_listed.assign(static_cast<size_t>(zip_get_num_entries(m_zip, 0)), 0);
}

// Returns the entry's index or -1. Case is ignored, and a name given without a closing slash is
// tried as a file first and then as a folder entry. The root has no entry, so it gives -1 as well.
int64_t CSyncFileSysZip::Find(const WCHAR* path)
{
    if (!m_zip || !path) return -1;
    std::string name = zipio::EntryName(path);
    if (name.empty()) return -1;
    zip_int64_t index = zip_name_locate(m_zip, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0 && name.back() != '/') index = zip_name_locate(m_zip, (name + "/").c_str(), ZIP_FL_NOCASE);
    if (index >= 0 && m_nulNames.count(static_cast<uint64_t>(index))) return -1;   // only a cut name matched
    return index;
}

// Keeps libzip's message as the last error text and returns the caller's code, so the text has to
// be fetched while m_zip is still the handle that failed.
DWORD CSyncFileSysZip::LibraryError(DWORD fallback)
{
    if (!m_zip) return fallback;
    SetLastErrorText(zipio::ErrorText(m_zip).c_str());
    return fallback;
}

// Goes once through the entries and sorts them into direct children of the folder and deeper ones,
// which only show that a subfolder exists. Direct children are marked and passed over by later
// listings, so a walk has to begin at the root, where the marks are cleared. The caller gets a
// list that is to be freed.
DWORD CSyncFileSysZip::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int, int, DWORD flags)
{
    list = nullptr;
    capacity = 0;
    // An archive that does not exist yet gives success with a null list.
    if (!OpenOnDemand()) return m_exists ? ERROR_OPEN_FAILED : 0;
    const std::u16string given = SkipLead(path);
    const WCHAR* last = FindLastPathSeparator(given.c_str());
    // What follows the last separator is dropped. Example: "\docs\old\*" lists "docs\old", and "*"
    // alone lists the root.
    const std::u16string prefix = last ? given.substr(0, static_cast<size_t>(last - given.c_str())) : u"";
    const size_t n = prefix.size();
    if (n == 0) ResetListedMarks();

    BYTE* folders = nullptr;
    BYTE* files = nullptr;
    int32_t folderCapacity = 0, fileCapacity = 0, folderUsed = 0, fileUsed = 0;
    bool failed = false;
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    // Entries added since the marks were made need a mark of their own before the loop reads it.
    if (m_listed.size() < static_cast<size_t>(count)) m_listed.resize(static_cast<size_t>(count), 0);
    for (zip_int64_t i = 0; i < count && !failed; ++i) {
        if (m_listed[static_cast<size_t>(i)]) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name) continue;
        std::u16string name = zipio::WideEntryName(st.name);
        const bool folderEntry = !name.empty() && name.back() == u'\\';
        if (folderEntry) name.pop_back();
        const bool nul = m_nulNames.count(static_cast<uint64_t>(i)) != 0;
        // An empty name is skipped, unless it is empty because a NUL cut it off: that one goes on
        // to be refused and logged.
        if (name.empty() && !nul) continue;
        if (nul || !SafeEntryName(name)) {
            // The mark keeps the same refusal from being logged again for each folder of the walk.
            m_listed[static_cast<size_t>(i)] = 1;
            NotifyLog(2, (u"ZIP::Entry name refused" + std::u16string(nul ? u" (it holds a NUL character)" : u"") +
                          u": " + name)
                             .c_str());
            continue;
        }
        const size_t cut = name.find_last_of(u'\\');
        // m is the length of the parent path. For "a\b\c.txt" it is 3: listing "a\b" (n = 3) finds
        // a direct child, listing "a" (n = 1) finds the subfolder "b", and listing the root finds
        // "a". SafeEntryName has ruled out a leading separator, so m = 0 means an entry at the
        // root.
        const size_t m = cut == std::u16string::npos ? 0 : cut;
        const FILETIME when = zipio::UnixToFileTime(zipio::EntryTime(m_zip, static_cast<zip_uint64_t>(i)));
        DWORD attributes = 0, mode = 0;
        zipio::EntryAttributes(m_zip, static_cast<zip_uint64_t>(i), &attributes, &mode);
        if (m == n && WcsNICmp(name.c_str(), prefix.c_str(), n) == 0) {
            m_listed[static_cast<size_t>(i)] = 1;
            std::u16string leaf = name.substr(cut == std::u16string::npos ? 0 : cut + 1);
            if (folderEntry) {
                leaf.push_back(u'\\');
                // The folder may be in the list already because a deeper entry came first; the
                // search is made without the closing backslash.
                if (!FindFileListItem(leaf.substr(0, leaf.size() - 1).c_str(), folders, folderCapacity) &&
                    !AddFileListItem(folders, folderCapacity, folderUsed, leaf.data(), attributes | FILE_ATTRIBUTE_DIRECTORY,
                                     0, when.dwLowDateTime, when.dwHighDateTime, 3))
                    failed = true;
            } else if (!(flags & 1)) {
                FILE_LIST_ITEM* item = AddFileListItem(files, fileCapacity, fileUsed, leaf.data(),
                                                       attributes | FILE_ATTRIBUTE_NORMAL, static_cast<int64_t>(st.size),
                                                       when.dwLowDateTime, when.dwHighDateTime, 3);
                if (!item) {
                    failed = true;
                } else {
                    item->secondSize = static_cast<int64_t>(st.size);
                    item->origin = 1;
                }
            }
        } else if (m > n && (n == 0 || (WcsNICmp(name.c_str(), prefix.c_str(), n) == 0 && name[n] == u'\\'))) {
            // The entry lies further down, so just the next part of its path is listed, as a
            // folder with this entry's time. It is not marked, because it still has to appear when
            // its own folder is listed.
            const size_t start = n == 0 ? 0 : n + 1;
            const size_t end = name.find(u'\\', start);
            std::u16string first = name.substr(start, end - start);
            if (!first.empty() && !FindFileListItem(first.c_str(), folders, folderCapacity)) {
                first.push_back(u'\\');
                if (!AddFileListItem(folders, folderCapacity, folderUsed, first.data(),
                                     attributes | FILE_ATTRIBUTE_DIRECTORY, 0, when.dwLowDateTime, when.dwHighDateTime, 3))
                    failed = true;
            }
        }
    }
    // Folders and files are gathered apart and joined here into the folders' list; the files' list
    // is freed either way.
    if (!failed && files) failed = !MergeFileLists(folders, folderCapacity, files, fileCapacity, 0);
    std::free(files);
    if (failed) {
        std::free(folders);
        return static_cast<DWORD>(E_OUTOFMEMORY);
    }
    if (!folders) {
        // An empty listing is still a list.
        folders = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
        if (!folders) return static_cast<DWORD>(E_OUTOFMEMORY);
        folderCapacity = kFileListBlockSize;
    }
    list = folders;
    capacity = folderCapacity;
    return 0;
}

// Returns 0 for not found, 1 for a file and 2 for a folder. Any of the result pointers may be
// null.
int CSyncFileSysZip::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                   BYTE* precision)
{
    if (!OpenOnDemand()) return 0;
    const std::u16string rest = SkipLead(path);
    auto folderAnswer = [&](const FILETIME& when) {
        if (modified) *modified = when;
        if (size) *size = 0;
        if (attributes) *attributes |= FILE_ATTRIBUTE_DIRECTORY;
        if (precision) *precision = 3;
        return 2;
    };
    // A path of separators alone is the root, which counts as a folder without a time. A null or
    // empty path is not found.
    if (rest.empty()) return path && *path ? folderAnswer(FILETIME{0, 0}) : 0;
    const int64_t index = Find(path);
    if (index < 0) {
        // A folder that exists only through the paths of its entries.
        std::string prefix = zipio::EntryName(path);
        // The closing slash keeps "doc" from matching "docs/a.txt", while "docs" is found as a
        // folder through that entry.
        if (prefix.back() != '/') prefix.push_back('/');
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(m_zip, static_cast<zip_uint64_t>(i), 0);
            if (name && strncasecmp(name, prefix.c_str(), prefix.size()) == 0)
                return folderAnswer(zipio::UnixToFileTime(zipio::EntryTime(m_zip, static_cast<zip_uint64_t>(i))));
        }
        return 0;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &st) != 0) return 0;
    const FILETIME when = zipio::UnixToFileTime(zipio::EntryTime(m_zip, static_cast<zip_uint64_t>(index)));
    const size_t n = std::strlen(st.name);
    // The name without a slash may have led Find to a folder entry, so the entry's own name
    // decides.
    if (n && st.name[n - 1] == '/') return folderAnswer(when);
    DWORD kept = 0, mode = 0;
    const bool known = zipio::EntryAttributes(m_zip, static_cast<zip_uint64_t>(index), &kept, &mode);
    if (modified) *modified = when;
    if (size) *size = st.size;
    if (attributes) *attributes = known ? kept : FILE_ATTRIBUTE_NORMAL;
    if (precision) *precision = 3;
    return 1;
}

// A folder counts as found too, because any answer but 0 becomes 1.
int CSyncFileSysZip::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    return QueryFileInfo(path, modified, nullptr, nullptr, precision) != 0;
}

int CSyncFileSysZip::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    return QueryFileInfo(path, nullptr, size, nullptr, nullptr) != 0;
}

// Unlike QueryFileInfo, this does not open the archive; it answers only while it is open. Folders
// have size 0.
int CSyncFileSysZip::GetLogicalSize(const WCHAR* path, ULONGLONG* size)
{
    if (!m_open) return 0;
    const int64_t index = Find(path);
    if (index < 0) return 0;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &st) != 0) return 0;
    const size_t n = std::strlen(st.name);
    *size = (n && st.name[n - 1] == '/') ? 0 : st.size;
    return 2;
}

int CSyncFileSysZip::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    if (!OpenOnDemand() || !modified) return 0;
    const int64_t index = Find(path);
    if (index < 0) return 0;
    // Zip times start in 1980: an earlier time cannot be kept.
    const time_t when = zipio::FileTimeToUnix(*modified);
    if (when < kDosEpoch) return 0;
    // An equal time is left alone, so that the archive need not be rewritten for it; the caller
    // still gets success.
    if (when != zipio::EntryTime(m_zip, static_cast<zip_uint64_t>(index))) {
        zipio::SetEntryTime(m_zip, static_cast<zip_uint64_t>(index), when);
        m_modified = 1;
    }
    return 1;
}

int CSyncFileSysZip::ChangeAttributes(const WCHAR* path, DWORD attributes)
{
    if (!OpenOnDemand()) return 0;
    const int64_t index = Find(path);
    if (index < 0) return 0;
    // The permission bits the entry keeps stay.
    DWORD kept = 0, mode = 0;
    // The present mode is read first because SetEntryAttributes takes attributes and mode
    // together.
    zipio::EntryAttributes(m_zip, static_cast<zip_uint64_t>(index), &kept, &mode);
    zipio::SetEntryAttributes(m_zip, static_cast<zip_uint64_t>(index), attributes, mode);
    m_modified = 1;
    return 1;
}

// A folder is an entry of its own ("name/"), as zip tools write them: an
// empty folder arrives and is found by the next listing. Folders that hold
// entries exist through their paths as well, so removing a folder removes
// its own entry only.
DWORD CSyncFileSysZip::MakeFolder(const WCHAR* path)
{
    // The side's root given as the archive's own path (the engine makes
    // missing roots before it takes the root inside the archive).
    if (path && !m_archivePath.empty() && m_archivePath == path) return 0;
    std::string name = zipio::EntryName(path);
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) return 0;   // the root
    // May create the archive. The code of the last error is used if there is one, so that a failed
    // open cannot return 0.
    if (!m_open && !OpenArchive()) return GetLastErrorCode() ? GetLastErrorCode() : ERROR_OPEN_FAILED;
    // An entry found under this name, whatever its case, counts as success.
    if (Find(path) >= 0) return 0;
    const zip_int64_t at = zip_dir_add(m_zip, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (at < 0) return LibraryError(kFail);
    zipio::SetEntryTime(m_zip, static_cast<zip_uint64_t>(at), std::time(nullptr));
    // The new entry can lie behind the last mark; the added marks are 0, so the next listing shows
    // it.
    if (static_cast<size_t>(at) >= m_listed.size()) m_listed.resize(static_cast<size_t>(at) + 1, 0);
    m_modified = 1;
    return 0;
}

DWORD CSyncFileSysZip::RemoveFolder(const WCHAR* path)
{
    std::string name = zipio::EntryName(path);
    while (!name.empty() && name.back() == '/') name.pop_back();
    // Removing the root, or anything from an archive that cannot be opened, is success without any
    // work, as is a folder that has no entry of its own.
    if (name.empty() || !OpenOnDemand()) return 0;
    const zip_int64_t index = zip_name_locate(m_zip, (name + "/").c_str(), ZIP_FL_NOCASE);
    if (index < 0) return 0;
    if (zip_delete(m_zip, static_cast<zip_uint64_t>(index)) != 0) return LibraryError(kFail);
    m_modified = 1;
    return 0;
}

// The folders of a file's path come with the file's entry.
DWORD CSyncFileSysZip::MakeFolderTree(const WCHAR* path, int namesFile, int, int)
{
    // If the path names a file there is nothing to do.
    return namesFile || !path ? 0 : MakeFolder(path);
}

DWORD CSyncFileSysZip::QueryCurrentFolder(WCHAR* buffer, DWORD length)
{
    if (!buffer || length < 2) return static_cast<DWORD>(E_INVALIDARG);
    buffer[0] = u'\\';
    buffer[1] = 0;
    return 0;
}

// Extracts one entry to a local file. The abort flag is cleared first, so an earlier abort does
// not stop this transfer; one that comes during it makes the callback return false.
DWORD CSyncFileSysZip::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                 int quiet)
{
    if (resume) *resume = 0;
    if (!OpenOnDemand()) return ERROR_FILE_NOT_FOUND;
    if (!stored || !local) return kFail;
    InterlockedExchange(&m_abort, 0);
    TakeProgressValues(info);
    const int64_t index = Find(stored);
    if (index < 0) return ERROR_FILE_NOT_FOUND;
    if (!FindLastPathSeparator(local)) return kFail;
    zip_stat_t st;
    zip_stat_init(&st);
    // The entry's own size is preferred; the caller's figure serves only if libzip cannot tell.
    const uint64_t size = zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &st) == 0 ? st.size
                                                                                             : (info ? info->size : 0);
    if (!quiet) Progress(0, 0, size, 0);
    const DWORD result = zipio::ExtractEntry(
        m_zip, static_cast<zip_uint64_t>(index), local, [&](uint64_t done, uint64_t total, uint64_t step) {
            if (!quiet) Progress(0, done, total, step);
            return InterlockedCompareExchange(&m_abort, 0, 0) == 0;
        });
    // These two codes get a readable text; other results are passed on as they are.
    if (result == ERROR_INVALID_PASSWORD) return SetLastErrorText(u"ZIP::Wrong password provided");
    if (result == ERROR_CRC) return SetLastErrorText(u"ZIP::CRC error: the entry is damaged");
    return result;
}

// Queues a new or replaced entry and takes over the source. On success libzip owns it; on failure
// it is freed here, so the caller must not touch it in either case. An index below 0 means that no
// entry has this name yet.
DWORD CSyncFileSysZip::AddEntry(const std::string& name, int64_t index, zip_source_t* source, time_t when)
{
    zip_int64_t at = index;
    if (index >= 0) {
        // Replaced in place: the old entry goes only when the new one is
        // written by the close.
        if (zip_file_replace(m_zip, static_cast<zip_uint64_t>(index), source, ZIP_FL_ENC_UTF_8) != 0) at = -1;
    } else {
        at = zip_file_add(m_zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (at < 0) {
        zip_source_free(source);
        return LibraryError(kFail);
    }
    zipio::SetEntryTime(m_zip, static_cast<zip_uint64_t>(at), when);
    zipio::SetDefaultCompression(m_zip, static_cast<zip_uint64_t>(at));
    if (m_encryptionState != 0) {
        // Once per entry and opening: zip_stat does not show a pending encryption, and
        // setting it again leaks in libzip 1.7.
        if (m_encrypted.insert(static_cast<zip_uint64_t>(at)).second)
            zip_file_set_encryption(m_zip, static_cast<zip_uint64_t>(at), EncryptionMethod(m_encryptionMethod),
                                    Utf8FromWide(m_password).c_str());
        // From now on the close will encrypt the older plain files as well.
        m_encryptionState = 2;
    }
    if (static_cast<size_t>(at) >= m_listed.size()) m_listed.resize(static_cast<size_t>(at) + 1, 0);
    m_modified = 1;
    return 0;
}

// Queues a local file as an entry. Nothing reaches the archive until it is closed, so the final
// progress record below tells of the copy being made, not of the archive being written.
DWORD CSyncFileSysZip::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                 int quiet)
{
    if (resume) *resume = 0;
    if (!m_open && !OpenArchive()) return GetLastErrorCode() ? GetLastErrorCode() : ERROR_OPEN_FAILED;
    if (!local || !stored) return kFail;
    InterlockedExchange(&m_abort, 0);
    TakeProgressValues(info);
    const std::string name = zipio::EntryName(stored);
    if (name.empty() || name.back() == '/') return static_cast<DWORD>(E_INVALIDARG);
    // Looked up before anything is added, so it tells whether an old entry is to be replaced.
    const int64_t index = Find(stored);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(local, GetFileExInfoStandard, &data))
        return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    // Example: a high half of 1 and a low half of 0 give 4294967296 bytes.
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (!quiet) Progress(0, 0, info ? info->size : size, 0);
    DWORD error = 0;
    // A private copy is taken because libzip reads the content at the close, when the local file
    // may have changed or gone.
    const std::string copy = m_copies->files.Copy(local, &error);
    if (copy.empty()) return error;   // nothing changed: an old entry stays
    zip_source_t* source = zip_source_file(m_zip, copy.c_str(), 0, -1);
    if (!source) return LibraryError(kFail);
    // The permission bits go with the entry, in the form unzip restores.
    DWORD mode = 0;
    {
        CScopedHandle file(CreateFileW(local, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                       nullptr));
        // A file whose mode cannot be read is stored all the same, with mode 0.
        if (!file.Valid() || !GetFileMode(file.Get(), &mode)) mode = 0;
    }
    if (const DWORD added = AddEntry(name, index, source, zipio::FileTimeToUnix(data.ftLastWriteTime))) return added;
    // AddEntry does not return the index of a new entry, so it is looked up again by name.
    zipio::SetEntryAttributes(m_zip, static_cast<zip_uint64_t>(Find(stored)), data.dwFileAttributes & 0x27, mode);
    if (!quiet) Progress(0, size, size, size);
    return 0;
}

// Stores a block of memory as an entry, dated now. The data is copied, since libzip reads it only
// at the close and the caller's buffer may be gone by then.
DWORD CSyncFileSysZip::WriteFileData(const WCHAR* path, const void* data, DWORD length, int)
{
    if (!m_open && !OpenArchive()) return GetLastErrorCode() ? GetLastErrorCode() : ERROR_OPEN_FAILED;
    if (!path) return kFail;
    const std::string name = zipio::EntryName(path);
    if (name.empty() || name.back() == '/') return static_cast<DWORD>(E_INVALIDARG);
    // libzip frees the copy with the source (an empty entry has none).
    void* copy = length ? std::malloc(length) : nullptr;
    if (length && !copy) return static_cast<DWORD>(E_OUTOFMEMORY);
    if (length) std::memcpy(copy, data, length);
    zip_source_t* source = zip_source_buffer(m_zip, copy, length, length ? 1 : 0);
    if (!source) {
        // Without a source libzip has not taken over the buffer, so it still has to be freed here.
        std::free(copy);
        return SetLastErrorText(u"ZIP::Can not open file");
    }
    // An entry of the same name is replaced, never doubled.
    return AddEntry(name, Find(path), source, std::time(nullptr));
}

// Reads an entry into memory and appends it to out; what out held before stays. An Append that
// takes fewer bytes than given is reported as lack of memory.
DWORD CSyncFileSysZip::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int)
{
    if (!OpenOnDemand()) return ERROR_FILE_NOT_FOUND;
    if (!path || !out) return kFail;
    const int64_t index = Find(path);
    if (index < 0) return ERROR_FILE_NOT_FOUND;
    std::vector<BYTE> bytes;
    const DWORD result = zipio::ReadEntry(m_zip, static_cast<zip_uint64_t>(index), &bytes, maximum);
    if (result == ERROR_INVALID_PASSWORD || result == ERROR_CRC) return SetLastErrorText(u"ZIP::Can not open file");
    if (result) return result;
    if (!bytes.empty() && out->Append(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size())
        return static_cast<DWORD>(E_OUTOFMEMORY);
    return 0;
}

DWORD CSyncFileSysZip::RemoveFile(const WCHAR* path, int, int)
{
    if (!OpenOnDemand()) return ERROR_FILE_NOT_FOUND;
    if (!path) return kFail;
    const int64_t index = Find(path);
    if (index < 0) return ERROR_FILE_NOT_FOUND;
    // libzip only marks the entry as deleted. The other entries keep their indexes until the
    // close, so the marks and index sets stay valid.
    if (zip_delete(m_zip, static_cast<zip_uint64_t>(index)) != 0) return LibraryError(kFail);
    m_modified = 1;
    return 0;
}

DWORD CSyncFileSysZip::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!OpenOnDemand()) return ERROR_FILE_NOT_FOUND;
    if (!oldPath || !newPath) return kFail;
    const int64_t index = Find(oldPath);
    if (index < 0) return ERROR_FILE_NOT_FOUND;
    const std::string name = zipio::EntryName(newPath);
    if (name.empty()) return static_cast<DWORD>(E_INVALIDARG);
    // The target is replaced, as a rename on any other side replaces it.
    const int64_t existing = Find(newPath);
    // The target has to go first, as libzip refuses to rename to a name in use. When just the case
    // changes, as from "A.txt" to "a.txt", both lookups find the same entry, which must not be
    // deleted.
    if (existing >= 0 && existing != index) zip_delete(m_zip, static_cast<zip_uint64_t>(existing));
    if (zip_file_rename(m_zip, static_cast<zip_uint64_t>(index), name.c_str(), ZIP_FL_ENC_UTF_8) != 0)
        return LibraryError(kFail);
    m_modified = 1;
    return 0;
}

// ---- the shared backup archive

template <class F>
auto CSyncFileSysZipBak::Locked(F&& f)
{
    // Runs f with the lock held. Example: a depth of 0 rises to 1 and enters, then falls to 0 and
    // leaves; a nested call goes from 1 to 2 and back and enters a second time, which a critical
    // section allows the same thread. A depth of -1 rises to 0 and takes no lock, and its fall to
    // -1 leaves none. Without m_lock only the depth is counted.
    if (InterlockedIncrement(&m_depth) > 0 && m_lock) EnterCriticalSection(m_lock);
    auto result = f();
    if (InterlockedDecrement(&m_depth) >= 0 && m_lock) LeaveCriticalSection(m_lock);
    return result;
}

CSyncFileSysZipBak::~CSyncFileSysZipBak()
{
    // A critical section must be left as often as it was entered, so one leave is made for each
    // level still counted.
    for (LONG i = m_depth; i > 0 && m_lock; --i) LeaveCriticalSection(m_lock);
}

DWORD CSyncFileSysZipBak::RemoveFile(const WCHAR* path, int a, int b)
{
    // The call names the base class on purpose: an unqualified one would come back to this method
    // and never end.
    return Locked([&] { return CSyncFileSysZip::RemoveFile(path, a, b); });
}
int CSyncFileSysZipBak::Disconnect()
{
    // The close writes the archive, so the lock is held for that whole time.
    return Locked([&] { return CSyncFileSysZip::Disconnect(); });
}
DWORD CSyncFileSysZipBak::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    return Locked([&] { return CSyncFileSysZip::FetchFile(stored, local, info, resume, quiet); });
}
DWORD CSyncFileSysZipBak::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved,
                                     DWORD flags)
{
    // The listing marks are shared by successive calls, and the lock covers a single listing, not
    // a whole walk through the folders.
    return Locked([&] { return CSyncFileSysZip::ListFolder(path, list, capacity, depth, reserved, flags); });
}
DWORD CSyncFileSysZipBak::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                    int quiet)
{
    // Covers the copy of the local file and the queuing of the entry; the archive itself is
    // written under the lock of a later Flush or Disconnect.
    return Locked([&] { return CSyncFileSysZip::StoreFile(local, stored, info, resume, quiet); });
}
DWORD CSyncFileSysZipBak::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    return Locked([&] { return CSyncFileSysZip::ReadFileData(path, out, maximum, quiet); });
}
DWORD CSyncFileSysZipBak::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    return Locked([&] { return CSyncFileSysZip::WriteFileData(path, data, length, quiet); });
}
DWORD CSyncFileSysZipBak::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    return Locked([&] { return CSyncFileSysZip::RenameFile(oldPath, newPath); });
}

int CSyncFileSysZipBak::Connect()
{
    return Locked([&] { return CSyncFileSysZip::Connect(); });
}

int CSyncFileSysZipBak::Flush()
{
    // Other users of the same lock wait until the archive has been written and its existence
    // checked again.
    return Locked([&] { return CSyncFileSysZip::Flush(); });
}

int CSyncFileSysZipBak::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    // The base method goes on to QueryFileInfo. Should that take the lock again, it is the same
    // thread entering, so it does not block.
    return Locked([&] { return CSyncFileSysZip::QueryFileTime(path, modified, precision); });
}

int CSyncFileSysZipBak::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    return Locked([&] { return CSyncFileSysZip::ChangeFileTime(path, modified); });
}

int CSyncFileSysZipBak::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    return Locked([&] { return CSyncFileSysZip::QueryFileSize(path, size); });
}

int CSyncFileSysZipBak::GetLogicalSize(const WCHAR* path, ULONGLONG* size)
{
    return Locked([&] { return CSyncFileSysZip::GetLogicalSize(path, size); });
}

int CSyncFileSysZipBak::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size, DWORD* attributes,
                                      BYTE* precision)
{
    return Locked([&] { return CSyncFileSysZip::QueryFileInfo(path, modified, size, attributes, precision); });
}

int CSyncFileSysZipBak::ChangeAttributes(const WCHAR* path, DWORD attributes)
{
    // Reading the old mode and writing it back with the new attributes happen under one lock, so
    // no other holder can change the entry in between.
    return Locked([&] { return CSyncFileSysZip::ChangeAttributes(path, attributes); });
}

DWORD CSyncFileSysZipBak::MakeFolder(const WCHAR* path)
{
    // The search for the folder and its creation stay together under the lock, so two users of it
    // cannot both add the same folder.
    return Locked([&] { return CSyncFileSysZip::MakeFolder(path); });
}

DWORD CSyncFileSysZipBak::RemoveFolder(const WCHAR* path)
{
    return Locked([&] { return CSyncFileSysZip::RemoveFolder(path); });
}

DWORD CSyncFileSysZipBak::MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify)
{
    return Locked([&] { return CSyncFileSysZip::MakeFolderTree(path, namesFile, reserved, notify); });
}

DWORD CSyncFileSysZipBak::VerifyFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                     int quiet)
{
    return Locked([&] { return CSyncFileSysZip::VerifyFile(local, stored, info, resume, quiet); });
}
