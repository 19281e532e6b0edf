/*
 * Transfers single files between a plain side and a side kept either encrypted or as zip archives.
 * StoreFile and FetchFile share one path: Start resets the per-file state, the source is probed to
 * choose an Action, and Run carries it out with source and target in that order. Connect has to
 * succeed first, because it reads the settings and prepares what Start checks for. Abort, the
 * progress callbacks and CancelledOr meet in m_stop: the callbacks end the work once it is set,
 * and CancelledOr then reports the failure as a cancellation. The search at the end stands apart
 * and looks through a folder tree for the first file with a readable encryption header.
 */
#include "filesys/SyncFileSysCrypt.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

#include "ZipEntryIo.h"
#include "filesys/CryptFileName.h"
#include "filesys/StoredFileHeader.h"
#include "foundation/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/filemode.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kFail = static_cast<DWORD>(E_FAIL);
constexpr DWORD kBackupAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The source's read-only, hidden and system bits go with the file, as
// with a plain copy.
void CopyBackupAttributes(const WCHAR* source, const WCHAR* target)
{
    // A failed query returns a value with every bit set, so it has to be ruled out before the mask
    // is tried.
    const DWORD attributes = GetFileAttributesW(source);
    // The archive bit travels only with one of the other three: 0x23 is copied as 0x23, while 0x20
    // alone leaves the target untouched.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kBackupAttributes))
        SetFileAttributesW(target, attributes & (kBackupAttributes | FILE_ATTRIBUTE_ARCHIVE));
}

std::u16string FileNameOf(const WCHAR* path)
{
    const WCHAR* name = GetFileNamePart(path);
    return name ? name : path;
}

} // namespace

CSyncFileSysCrypt::CSyncFileSysCrypt() = default;
CSyncFileSysCrypt::~CSyncFileSysCrypt() = default;

// The parsed patterns are used by Encrypt, which stores matching files uncompressed.
int CSyncFileSysCrypt::LoadFilter(const WCHAR* text) { return m_noCompress.Parse(text); }

DWORD CSyncFileSysCrypt::GetFileSysType() { return FILESYS_ENCRYPTED; }
int CSyncFileSysCrypt::IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) { return 0; }
int CSyncFileSysCrypt::CanOpenInPlace() { return 0; }
// Fits Run, which zeroes the caller's resume value for every action but the plain copy.
int CSyncFileSysCrypt::CanResume() { return 0; }
DWORD CSyncFileSysCrypt::VerifyFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int)
{
    return static_cast<DWORD>(E_NOTIMPL);
}
void CSyncFileSysCrypt::GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD) { *work = size; }
void CSyncFileSysCrypt::GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD) { *work = size; }

// May be called while a transfer runs, hence the interlocked write. The flag stays set until the
// next Start or Connect clears it.
void CSyncFileSysCrypt::Abort()
{
    InterlockedExchange(&m_stop, 1);
    CSyncFileSysBasic::Abort();
}

int CSyncFileSysCrypt::LoadSettings(CVykPropertyBag* settings)
{
    CSyncFileSysBasic::LoadSettings(settings);
    return Connect();
}

// Returns 1 in zip mode without creating m_crypt; otherwise the result is that of SetPassword.
// m_asZip therefore decides which of the two readiness checks in Start applies.
int CSyncFileSysCrypt::Connect()
{
    m_asZip = m_settings.GetInt("bAsZIP");
    m_myCrypt = m_settings.GetInt("bMyCrypt");
    std::memset(m_password, 0, sizeof(m_password));
    // One WCHAR is held back, so a value that fills the buffer still ends in the zero written by
    // the memset. WcsLen below depends on that terminator.
    uint32_t size = sizeof(m_password) - sizeof(WCHAR);
    // Whatever a failed read left behind is wiped, and the password then counts as empty.
    if (!m_settings.GetProtectedData("szCryptPassword", m_password, &size)) std::memset(m_password, 0, sizeof(m_password));
    m_encryptBasicSide = m_settings.GetInt("bEncryptBasicSide");
    InterlockedExchange(&m_stop, 0);
    if (m_asZip) {
        m_zipReady = true;
        return 1;
    }
    if (!m_crypt) {
        m_crypt.reset(new (std::nothrow) CCryptFile());
        if (!m_crypt) return 0;
    }
    m_crypt->SetErrorTable(GetErrorTable());
    const WCHAR* hint = m_settings.GetString("szCryptHint");
    const WCHAR* provider = m_settings.GetString("szCryptProvider");
    const int32_t keyBits = m_settings.GetInt("iCryptKeyLength");
    // The length is in bytes and leaves out the terminator: four characters give 8.
    return m_crypt->SetPassword(m_myCrypt, m_password, static_cast<DWORD>(WcsLen(m_password) * sizeof(WCHAR)), hint,
                                provider, static_cast<DWORD>(keyBits));
}

int CSyncFileSysCrypt::Disconnect()
{
    // The object itself is kept, so a later Connect reuses it and only sets the password again.
    if (m_crypt) m_crypt->Finish();
    return 1;
}

// Only a result of exactly 1 counts as encrypted. A file whose header can't be read is therefore
// handled as plain, and the error code is dropped.
bool CSyncFileSysCrypt::IsCryptFile(const WCHAR* path)
{
    DWORD error = 0;
    return ReadCryptFileHeader(path, m_myCrypt, nullptr, nullptr, &error) == 1;
}

// A stopped operation fails with whatever code its library gives, so the flag takes precedence
// over that code. The compare-exchange of 0 with 0 is just an atomic read.
DWORD CSyncFileSysCrypt::CancelledOr(DWORD error)
{
    return InterlockedCompareExchange(&m_stop, 0, 0) ? TRANSFER_CANCELLED : error;
}

int CSyncFileSysCrypt::ReportCryptProgress(ULONGLONG total, ULONGLONG done, DWORD flag, void* context)
{
    auto* self = static_cast<CSyncFileSysCrypt*>(context);
    if (flag == 0) {
        // Progress wants the step as well as the position: after 4096, a call with 10000 reports a
        // step of 5904.
        self->Progress(0, done, total, done - self->m_done);
        self->m_done = done;
    }
    return InterlockedCompareExchange(&self->m_stop, 0, 0) ? 2 : 0;
}

// Returns 0 when the transfer may go on. m_done must go back to zero for each file, or the first
// step would be measured from the end of the previous one and wrap around, the type being
// unsigned.
DWORD CSyncFileSysCrypt::Start(tagTRANSFER_INFO* info, int quiet)
{
    InterlockedExchange(&m_stop, 0);
    TakeProgressValues(info);
    m_done = 0;
    m_total = info ? info->size : 0;
    (void)quiet;
    if (m_asZip ? !m_zipReady : !m_crypt) return kFail;
    return 0;
}

DWORD CSyncFileSysCrypt::StoreFile(const WCHAR* local, const WCHAR* stored, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    if (const DWORD error = Start(info, quiet)) return error;
    if (!local || !stored) return static_cast<DWORD>(E_INVALIDARG);
    // With m_encryptBasicSide at 0 the stored side holds the converted form, so storing encrypts
    // or archives; otherwise storing decrypts or extracts. A source already in the wanted form is
    // copied as it is, except that a zip store with 0 adds any source to the archive, even one
    // that is itself a zip.
    Action action = Action::Plain;
    if (m_asZip)
        action = m_encryptBasicSide == 0 ? Action::AddToArchive : (ProbeZipFile(local, nullptr, nullptr, nullptr) ? Action::Extract : Action::Plain);
    else if (m_encryptBasicSide == 0)
        action = IsCryptFile(local) ? Action::Plain : Action::Encrypt;
    else
        action = IsCryptFile(local) ? Action::Decrypt : Action::Plain;
    return Run(action, local, stored, info, resume, quiet, false);
}

DWORD CSyncFileSysCrypt::FetchFile(const WCHAR* stored, const WCHAR* local, tagTRANSFER_INFO* info, int* resume,
                                   int quiet)
{
    if (const DWORD error = Start(info, quiet)) return error;
    if (!local || !stored) return static_cast<DWORD>(E_INVALIDARG);
    // Checked before the probes, because those answer "not encrypted" for a missing file as well
    // and the wrong action would be tried.
    if (GetFileAttributesW(stored) == INVALID_FILE_ATTRIBUTES) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    // The mirror of StoreFile: here the stored file is the source, so 0 means decrypt or extract,
    // and anything else means encrypt or archive unless that is already done.
    Action action = Action::Plain;
    if (m_asZip) {
        const bool isZip = ProbeZipFile(stored, nullptr, nullptr, nullptr) != 0;
        if (m_encryptBasicSide == 0)
            action = isZip ? Action::Extract : Action::Plain;
        else
            action = isZip ? Action::Plain : Action::AddToArchive;
    } else if (m_encryptBasicSide == 0) {
        action = IsCryptFile(stored) ? Action::Decrypt : Action::Plain;
    } else {
        action = IsCryptFile(stored) ? Action::Plain : Action::Encrypt;
    }
    return Run(action, stored, local, info, resume, quiet, true);
}

DWORD CSyncFileSysCrypt::Run(Action action, const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info,
                             int* resume, int quiet, bool)
{
    // The plain copy sends its own start notice.
    if (action != Action::Plain && !quiet) Progress(0, 0, m_total, 0);
    switch (action) {
    case Action::Plain:
        return LocalCopy(source, target, info, resume, quiet);
    case Action::Encrypt:
        // Conversion begins at the start of the file, so nothing is resumed; LocalCopy gets the
        // pointer and deals with it itself.
        if (resume) *resume = 0;
        return Encrypt(source, target, info);
    case Action::Decrypt:
        if (resume) *resume = 0;
        return Decrypt(source, target, info);
    case Action::AddToArchive:
        if (resume) *resume = 0;
        return AddToArchive(source, target, info, quiet);
    case Action::Extract:
        if (resume) *resume = 0;
        return ExtractFromArchive(source, target, info, quiet);
    }
    return kFail;
}

DWORD CSyncFileSysCrypt::Encrypt(const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info)
{
    // The filter sees only the file name, never the folder. Without a loaded filter everything is
    // compressed.
    const BOOL compress = !(m_noCompress.IsLoaded() && m_noCompress.IsMatch(FileNameOf(source).c_str()));
    ULONGLONG size = 0;
    // Taken before the call below, which gets the address of info->size and may change it.
    if (info) info->storedSize = info->size;
    if (!m_crypt->WriteCryptFile(source, target, compress, info ? &info->size : &size, &ReportCryptProgress, this))
        return CancelledOr(m_crypt->GetLastErrorCode());
    // Done last, since a read-only bit set earlier could block writing the target.
    CopyBackupAttributes(source, target);
    return 0;
}

DWORD CSyncFileSysCrypt::Decrypt(const WCHAR* source, const WCHAR* target, tagTRANSFER_INFO* info)
{
    ULONGLONG size = 0;
    // A wrong password or a damaged file leaves the target as it was: the
    // encrypted bytes are never put in place of the plain file.
    if (!m_crypt->ReadCryptFile(source, target, info ? &info->storedSize : &size, &ReportCryptProgress, this))
        return CancelledOr(m_crypt->GetLastErrorCode());
    CopyBackupAttributes(source, target);
    return 0;
}

namespace {

// State for the two libzip callbacks in AddToArchive. They are plain function pointers without
// captures, so everything reaches them through this struct, which must live until zip_close
// returns.
struct tagZIP_PROGRESS {
    CSyncFileSysCrypt* fs;
    volatile LONG* stop;
    uint64_t total;
    uint64_t done;
};

} // namespace

DWORD CSyncFileSysCrypt::AddToArchive(const WCHAR* source, const WCHAR* archive, tagTRANSFER_INFO* info, int quiet)
{
    // The entry is named like the archive without ".zip" (and without the
    // extension of an encrypted name).
    std::u16string entry = FileNameOf(archive).substr(0, 259);
    // "a.txt.zip" has 9 characters and becomes the 5 of "a.txt"; a name that is only ".zip" is
    // left alone.
    if (entry.size() > 4 && WcsICmp(entry.c_str() + entry.size() - 4, u".zip") == 0) entry.resize(entry.size() - 4);
    if (CCryptFileName::IsEncryptedName(entry.c_str(), m_myCrypt ? 1 : 0)) {
        if (const WCHAR* dot = FindExtensionW(entry.c_str())) entry.resize(static_cast<size_t>(dot - entry.c_str()));
    }
    if (entry.empty()) return static_cast<DWORD>(E_INVALIDARG);
    // Read before the archive is opened, so a missing source fails without touching it. The time
    // and attributes are used again further down.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(source, GetFileExInfoStandard, &data)) return GetLastError() ? GetLastError() : kFail;

    // A damaged archive of the file is refused, not written into.
    std::u16string text;
    zip_t* zip = zipio::OpenArchive(archive, ZIP_CREATE, nullptr, &text);
    if (!zip) return SetLastErrorText(text.c_str());
    // The copy is read at the close; it goes afterwards.
    zipio::CSourceCopies copies;
    DWORD copyError = 0;
    const std::string copy = copies.Copy(source, &copyError);
    // Offset 0 with length -1 takes the whole file. When this call fails, copyError is still 0 and
    // kFail is returned instead.
    zip_source_t* src = copy.empty() ? nullptr : zip_source_file(zip, copy.c_str(), 0, -1);
    if (!src) {
        zip_discard(zip);
        return copyError ? copyError : kFail;
    }
    const std::string name = Utf8FromWide(entry);
    // An existing entry of this name is replaced, because zip_file_add without the overwrite flag
    // refuses a duplicate. Other entries in the archive stay.
    const zip_int64_t existing = zip_name_locate(zip, name.c_str(), 0);
    zip_int64_t index = existing;
    if (existing >= 0) {
        if (zip_file_replace(zip, static_cast<zip_uint64_t>(existing), src, ZIP_FL_ENC_UTF_8) != 0) index = -1;
    } else {
        index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    if (index < 0) {
        // libzip takes over the source only when the add or replace succeeds, so it is freed here
        // and in no later error path.
        zip_source_free(src);
        // The text is fetched before zip_discard, which frees the handle that holds it.
        const DWORD result = SetLastErrorText(zipio::ErrorText(zip).c_str());
        zip_discard(zip);
        return result;
    }
    zipio::SetEntryTime(zip, static_cast<zip_uint64_t>(index), zipio::FileTimeToUnix(data.ftLastWriteTime));
    zipio::SetDefaultCompression(zip, static_cast<zip_uint64_t>(index));
    // The file's permission bits go with the entry; extracting gives them back.
    DWORD mode = 0;
    {
        CScopedHandle file(CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                       nullptr));
        // The mode is optional: if the file can't be opened or asked, 0 is stored and the entry is
        // still written.
        if (!file.Valid() || !GetFileMode(file.Get(), &mode)) mode = 0;
    }
    zipio::SetEntryAttributes(zip, static_cast<zip_uint64_t>(index), data.dwFileAttributes & 0x27, mode);
    // An empty password leaves the entry unencrypted. If encryption can't be set, the whole change
    // is dropped rather than written in clear.
    if (m_password[0] &&
        zip_file_set_encryption(zip, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, Utf8FromWide(m_password).c_str()) != 0) {
        const DWORD result = SetLastErrorText(zipio::ErrorText(zip).c_str());
        zip_discard(zip);
        return result;
    }
    tagZIP_PROGRESS progress{this, &m_stop, info ? info->size : 0, 0};
    if (!quiet)
        zip_register_progress_callback_with_state(
            zip, 0.01,
            [](zip_t*, double fraction, void* p) {
                auto* s = static_cast<tagZIP_PROGRESS*>(p);
                // libzip passes a fraction from 0 to 1: with a total of 2000, 0.25 gives 500, and
                // after an earlier 480 the step is 20.
                const uint64_t done = static_cast<uint64_t>(fraction * static_cast<double>(s->total));
                s->fs->NotifyProgress(0, done, s->total, done - s->done, 0, 0, 0);
                s->done = done;
            },
            nullptr, &progress);
    // Registered even when quiet, so Abort works without progress reports. A non-zero return makes
    // zip_close fail.
    zip_register_cancel_callback_with_state(
        zip, [](zip_t*, void* p) { return InterlockedCompareExchange(static_cast<tagZIP_PROGRESS*>(p)->stop, 0, 0) ? 1 : 0; },
        nullptr, &progress);
    // Reading, compressing and writing all happen in this call. It frees the handle only on
    // success, which is why the failure path discards it.
    if (zip_close(zip) != 0) {
        const DWORD result = CancelledOr(SetLastErrorText(zipio::ErrorText(zip).c_str()));
        zip_discard(zip);   // the archive on disk stays as it was
        return result;
    }
    // Must follow the close, which writes the archive file and so would change its time.
    SetAllFileTimes(archive, &data.ftLastWriteTime);
    CopyBackupAttributes(source, archive);
    WIN32_FILE_ATTRIBUTE_DATA written;
    // The caller gets the size of the whole archive, other entries included. The halves are joined
    // as high times 2^32 plus low: 1 and 5 give 4294967301.
    if (info && GetFileAttributesExW(archive, GetFileExInfoStandard, &written))
        info->size = (static_cast<uint64_t>(written.nFileSizeHigh) << 32) | written.nFileSizeLow;
    return 0;
}

DWORD CSyncFileSysCrypt::ExtractFromArchive(const WCHAR* archive, const WCHAR* target, tagTRANSFER_INFO* info,
                                            int quiet)
{
    int error = 0;
    std::u16string text;
    zip_t* zip = zipio::OpenArchive(archive, ZIP_RDONLY, &error, &text);
    if (!zip) return error == ZIP_ER_NOZIP ? TRANSFER_DAMAGED : SetLastErrorText(text.c_str());
    if (m_password[0]) zip_set_default_password(zip, Utf8FromWide(m_password).c_str());
    zip_int64_t index = zip_name_locate(zip, Utf8FromWide(FileNameOf(target)).c_str(), 0);
    // An archive whose entry has another name, for example after a rename, yields its first entry.
    // If it has none, the stat below fails and the archive is reported as damaged.
    if (index < 0) index = 0;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        zip_discard(zip);
        return TRANSFER_DAMAGED;
    }
    uint64_t reported = 0;
    DWORD result = zipio::ExtractEntry(zip, static_cast<zip_uint64_t>(index), target, [&](uint64_t done, uint64_t total, uint64_t) {
        if (!quiet) Progress(0, done, total, done - reported);
        // Updated even when quiet; returning false asks ExtractEntry to stop.
        reported = done;
        return InterlockedCompareExchange(&m_stop, 0, 0) == 0;
    });
    zip_discard(zip);
    // A wrong password or damaged entry is a decryption failure: nothing
    // was put in place of the target.
    if (result == ERROR_INVALID_PASSWORD) return TRANSFER_WRONG_PASSWORD;
    if (result == ERROR_CRC) return TRANSFER_DAMAGED;
    // Set only on success, to the unpacked size of the entry.
    if (result == 0 && info) info->storedSize = st.size;
    return result;
}

namespace {

// Goes depth first and stops at the first match. The names list narrows only the top folder;
// subfolders are searched whole.
bool SearchFolder(const std::u16string& folder, const WCHAR* names, int depth, tagCRYPT_HEADER_INFO* header)
{
    BYTE* list = nullptr;
    int32_t capacity = 0;
    DWORD result;
    if (names && *names) {
        result = ListNamedFiles(list, capacity, folder.c_str(), names, depth == 0 ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    } else {
        const std::u16string pattern = folder + u"/*";
        result = ListLocalFolder(pattern.c_str(), list, capacity, depth == 0 ? FILE_ATTRIBUTE_REPARSE_POINT : 0, 0);
    }
    if (result != 0) return false;
    bool found = false;
    CFileListWalk walk(list, capacity);
    while (const FILE_LIST_ITEM* item = walk.Next()) {
        const std::u16string name = item->Name();
        if (name.size() >= 260) continue;
        const std::u16string path = folder + u"/" + name;
        if (item->folder) {
            // The start is depth 0 and recursion ends at depth 4, so files up to four folders
            // below the start are found.
            if (depth < 4 && SearchFolder(path, nullptr, depth + 1, header)) {
                found = true;
                break;
            }
            continue;
        }
        DWORD error = 0;
        if (ReadCryptFileHeader(path.c_str(), 2, &header->originalSize, header->hint, &error) == 1) {
            // The size and hint are written by the header read itself; the path is set only on a
            // match. The break leads to the free below.
            header->path = path;
            found = true;
            break;
        }
    }
    std::free(list);
    return found;
}

} // namespace

int FindEncryptedFileHeader(const WCHAR* list, tagCRYPT_HEADER_INFO* header)
{
    if (!list || !header) return 0;
    // Split at the first semicolon: "C:/data;a.txt" searches C:/data for a.txt. With no semicolon,
    // or nothing after it, the whole folder is searched.
    const WCHAR* split = WcsChr(list, u';');
    const std::u16string folder = split ? std::u16string(list, static_cast<size_t>(split - list)) : std::u16string(list);
    return SearchFolder(folder, split ? split + 1 : nullptr, 0, header) ? 1 : 0;
}
