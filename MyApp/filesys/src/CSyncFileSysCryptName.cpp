/*
 * Presents plain file names to its callers while the file system below holds encrypted names,
 * names with ".zip" added, or both. Calls that take a path turn it into the stored path with
 * EncodePath and pass it to m_lower; listings go the other way, through ListFolder and ListStored,
 * which decode the names and hide the layer's own files and folders. Several calls retry under the
 * plain name, or under names remembered from listings, when the stored name is not found. The
 * cipher holds a long-name store that SaveNames writes out, and m_madeFolders, guarded by m_lock,
 * remembers the stored folders already made. A lower file system must be set before paths can be
 * worked on.
 */
#include "filesys/SyncFileSysCryptName.h"

#include <cstdlib>
#include <vector>

#include "filesys/CryptFileName.h"
#include "foundation/FileList.h"
#include "foundation/PathUtils.h"
#include "foundation/ScopedLock.h"
#include "foundation/Strings.h"
#include "platform/errors.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kFail = static_cast<DWORD>(E_FAIL);
constexpr DWORD kBadArg = static_cast<DWORD>(E_INVALIDARG);

// Both separators are accepted in any path, whichever one the lower file system uses.
bool IsSep(WCHAR c) { return c == u'\\' || c == u'/'; }

bool EndsWithZip(const std::u16string& s)
{
    // Case doesn't matter, and something must stand before the suffix: "a.ZIP" counts, ".zip"
    // alone does not.
    return s.size() > 4 && WcsICmp(s.c_str() + s.size() - 4, u".zip") == 0;
}

// Trailing separators are skipped first, so "a/b//" gives "b". A path of separators only gives an
// empty string.
std::u16string LastComponent(const std::u16string& path)
{
    size_t end = path.size();
    while (end > 0 && IsSep(path[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !IsSep(path[start - 1])) --start;
    return path.substr(start, end - start);
}

// A plain name from a listing that could steer a path elsewhere.
bool SafePlainName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (IsSep(c) || c == 0) return false;
    return true;
}


} // namespace

// A null cipher is allowed and leaves names plain apart from ".zip". The cipher is not deleted by
// this class.
CSyncFileSys_CryptNameLayer::CSyncFileSys_CryptNameLayer(int mode, CCryptFileName* cipher, int decryptOnce, int zipMode)
    : m_mode(mode ? 1 : 0), m_cipher(cipher), m_decryptOnce(decryptOnce), m_zipMode(zipMode)
{
    InitializeCriticalSection(&m_lock);
}

CSyncFileSys_CryptNameLayer::~CSyncFileSys_CryptNameLayer()
{
    // This still uses the cipher, so the cipher has to outlive the layer.
    SaveNames();
    if (m_lower) m_lower->Release();
    DeleteCriticalSection(&m_lock);
}

// The flags go into each EncryptPath call, while the options become the tag that StoreFile leaves
// in the transfer info.
void CSyncFileSys_CryptNameLayer::SetNameOptions(int options, int flags)
{
    m_options = options;
    m_flags = flags;
}

void CSyncFileSys_CryptNameLayer::SetLowerFileSys(CSyncFileSys* lower)
{
    // The layer takes over the caller's reference: nothing is added here, and it is released on
    // replacement or in the destructor. Setting the same pointer again must not release it, hence
    // the comparison.
    if (m_lower && m_lower != lower) m_lower->Release();
    m_lower = lower;
    if (m_lower) SetErrorTable(m_lower->GetErrorTable());
}

CSyncFileSys* CSyncFileSys_CryptNameLayer::GetLowerFileSys() { return m_lower; }

DWORD CSyncFileSys_CryptNameLayer::GetLastErrorCode()
{
    return m_lower ? m_lower->GetLastErrorCode() : CLastError::GetLastErrorCode();
}

bool CSyncFileSys_CryptNameLayer::IsStoreFileName(const WCHAR* name) const
{
    // The mode decides which of the two names is the store file. The argument must be a bare name,
    // not a path.
    return WcsICmp(name, m_mode ? u"$~MLF~$.MY~" : u"_LFNLF_.KV_") == 0;
}

void CSyncFileSys_CryptNameLayer::SaveNames()
{
    // Writes the long-name store of the folder worked in last.
    if (m_cipher) m_cipher->SetLongNameFolder(nullptr, FALSE);
}

// True means the folder exists afterwards. The cache saves a call to the lower file system for
// each further file in the same folder.
bool CSyncFileSys_CryptNameLayer::EnsureFolder(const std::u16string& stored)
{
    {
        CScopedLock lock(&m_lock);
        if (m_madeFolders.count(stored)) return true;
    }
    // Runs outside the lock, so two threads may try the same folder. The slower one gets
    // ERROR_ALREADY_EXISTS, which counts as success.
    const DWORD result = m_lower->MakeFolder(stored.c_str());
    if (result != 0 && result != ERROR_ALREADY_EXISTS) return false;
    // Only reached on success, so a failed folder is tried again next time.
    CScopedLock lock(&m_lock);
    m_madeFolders.insert(stored);
    return true;
}

// Returns 1 with the path in *stored, or 0 if a part can't be encoded or a folder can't be made.
// makeFolders creates the parents on the way but not the last part; isFile permits the ".zip"
// suffix, which folders must not get.
int CSyncFileSys_CryptNameLayer::EncodePath(const WCHAR* plain, std::u16string* stored, bool makeFolders, bool isFile)
{
    *stored = plain ? plain : u"";
    // A null path gives an empty result and still counts as success.
    if (!plain) return 1;
    if (!m_cipher) {
        // Plain names: a file stored as a zip archive still carries ".zip".
        if (isFile && m_zipMode && stored->size() && !IsSep(stored->back()) && !EndsWithZip(*stored)) *stored += u".zip";
        return 1;
    }
    LPCWSTR rel = m_cipher->GetRelativePart(plain);
    // A path with no part below the name root is passed on unchanged.
    if (!rel) return 1;
    if (m_decryptOnce) {
        // The side is being decrypted: stored paths come in, plain go out.
        std::u16string out;
        const int ok = m_cipher->DecryptPath(plain, &out, TRUE, nullptr, nullptr);
        *stored = out;
        return ok;
    }
    // Everything up to the name root stays plain; only what follows is encoded.
    std::u16string current(plain, static_cast<size_t>(rel - plain));
    if (!current.empty() && !IsSep(current.back())) current.push_back(GetPathSeparator());
    std::vector<std::u16string> parts;
    // Runs of separators produce no empty parts: "a//b" gives "a" and "b".
    for (const WCHAR* p = rel; *p;) {
        const WCHAR* end = p;
        while (*end && !IsSep(*end)) ++end;
        if (end > p) parts.emplace_back(p, static_cast<size_t>(end - p));
        p = *end ? end + 1 : end;
    }
    const WCHAR sep = GetPathSeparator();
    // The parts must be handled in order, because each plain name is encrypted together with the
    // stored path of its parent. For "a/b" below the root, "b" is encoded inside the stored form
    // of "a".
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // The store file carries its own fixed name and is not encrypted.
        if (IsStoreFileName(parts[i].c_str()) && last) {
            current += parts[i];
            break;
        }
        std::u16string next, versionFolder;
        if (!m_cipher->EncryptPath((current + parts[i]).c_str(), &next, &versionFolder, TRUE, FALSE, m_flags, 0)) return 0;
        // A changed store is written at once, before the loop moves into the next folder.
        if (m_cipher->StoreChanged()) m_cipher->SaveLongNameStore(nullptr);
        // The version folder lies between the parent and the item, so it has to exist before
        // anything can be put there.
        if (makeFolders && !versionFolder.empty() && !EnsureFolder(current + versionFolder)) return 0;
        current = next;
        if (!last) {
            if (makeFolders && !EnsureFolder(current)) return 0;
            current.push_back(sep);
        }
    }
    // The path was the name root itself. Its trailing separators go, but one character is kept so
    // that "/" doesn't become empty.
    if (parts.empty()) {
        while (current.size() > 1 && IsSep(current.back())) current.pop_back();
    } else if (isFile && m_zipMode && !EndsWithZip(current)) {
        current += u".zip";
    }
    *stored = current;
    return 1;
}

int CSyncFileSys_CryptNameLayer::GetStoredPath(const WCHAR* plainPath, std::u16string* stored)
{
    return EncodePath(plainPath, stored, false, true);
}

int CSyncFileSys_CryptNameLayer::DecodeStoredName(const WCHAR* storedName, std::u16string* plain)
{
    std::u16string name = storedName ? storedName : u"";
    if (m_zipMode && name.size() >= 5 && EndsWithZip(name)) name.resize(name.size() - 4);
    if (!m_cipher) {
        *plain = name;
        // *plain is filled either way; the 0 says that neither a cipher nor zip mode is in use.
        return m_zipMode ? 1 : 0;
    }
    return m_cipher->DecryptName(name.c_str(), plain, nullptr, nullptr, nullptr);
}

const WCHAR* CSyncFileSys_CryptNameLayer::GetStoredName(const WCHAR* path, CWString& out, int, int)
{
    std::u16string stored;
    // If a part can't be encrypted, stored still holds the plain path that EncodePath placed there
    // first, and the caller gets that.
    EncodePath(path, &stored, false, true);
    out.SetText(stored.c_str());
    return out.GetText();
}

DWORD CSyncFileSys_CryptNameLayer::GetFileSysType()
{
    // The lower type shows through, with one bit added to mark the name layer.
    return (m_lower ? m_lower->GetFileSysType() : 0) | FILESYS_NAME_LAYER;
}

// This and the next three answer for the layer without asking the lower file system, which does
// not hold the items under the plain names used here.
int CSyncFileSys_CryptNameLayer::IsLocalPath(CSyncFileSys*, const WCHAR*, const WCHAR*) { return 0; }
int CSyncFileSys_CryptNameLayer::IsLocalStorage() { return 0; }
int CSyncFileSys_CryptNameLayer::HasVtiCnfFiles() { return 0; }
int CSyncFileSys_CryptNameLayer::CanOpenInPlace() { return 0; }

int CSyncFileSys_CryptNameLayer::LoadSettings(CVykPropertyBag*)
{
    // Clears the flag that Abort sets and ListStored reads before each version folder. The
    // settings themselves are not used.
    InterlockedExchange(&m_cancel, 0);
    return 1;
}

int CSyncFileSys_CryptNameLayer::Connect() { return 1; }

int CSyncFileSys_CryptNameLayer::Flush()
{
    SaveNames();
    return m_lower ? m_lower->Flush() : 1;
}

int CSyncFileSys_CryptNameLayer::Disconnect()
{
    // Only the names are saved; the lower file system is not told to disconnect.
    SaveNames();
    return 1;
}

void CSyncFileSys_CryptNameLayer::Abort()
{
    InterlockedExchange(&m_cancel, 1);
    if (m_lower) m_lower->Abort();
}

int CSyncFileSys_CryptNameLayer::IsConnected() { return m_lower ? m_lower->IsConnected() : 0; }
void CSyncFileSys_CryptNameLayer::SetPriority(int priority)
{
    if (m_lower) m_lower->SetPriority(priority);
}
void CSyncFileSys_CryptNameLayer::SetEventSink(IFileSysNotify* sink, uint64_t cookie)
{
    if (m_lower) m_lower->SetEventSink(sink, cookie);
    m_sink = sink;
    m_sinkCookie = cookie;
}
// EncodePath and the listings join paths with this character; a backslash is used while no lower
// file system is set.
WCHAR CSyncFileSys_CryptNameLayer::GetPathSeparator() { return m_lower ? m_lower->GetPathSeparator() : u'\\'; }
const WCHAR* CSyncFileSys_CryptNameLayer::FindNamePart(const WCHAR* path)
{
    return m_lower ? m_lower->FindNamePart(path) : GetFileNamePart(path);
}
const WCHAR* CSyncFileSys_CryptNameLayer::FindLastSeparator(const WCHAR* path)
{
    return m_lower ? m_lower->FindLastSeparator(path) : FindLastPathSeparator(path);
}
// Like the other capability questions, this is the lower file system's answer, or 0 while there is
// none.
int CSyncFileSys_CryptNameLayer::CanSetFileTime() { return m_lower ? m_lower->CanSetFileTime() : 0; }
int CSyncFileSys_CryptNameLayer::CanQueryFileTime() { return m_lower ? m_lower->CanQueryFileTime() : 0; }
int CSyncFileSys_CryptNameLayer::ListHasExactTimes() { return m_lower ? m_lower->ListHasExactTimes() : 0; }
int CSyncFileSys_CryptNameLayer::CanListRecursively(int depth, int maxDepth, int side)
{
    return m_lower ? m_lower->CanListRecursively(depth, maxDepth, side) : 0;
}
int CSyncFileSys_CryptNameLayer::CanResume() { return m_lower ? m_lower->CanResume() : 0; }
int CSyncFileSys_CryptNameLayer::GetServerTimeBias() { return m_lower ? m_lower->GetServerTimeBias() : 0; }
DWORD CSyncFileSys_CryptNameLayer::QueryCurrentFolder(WCHAR* buffer, DWORD length)
{
    return m_lower ? m_lower->QueryCurrentFolder(buffer, length) : kFail;
}
void CSyncFileSys_CryptNameLayer::GetFetchTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    if (m_lower)
        m_lower->GetFetchTransferSize(size, work, flags);
    else
        *work = size;
}
void CSyncFileSys_CryptNameLayer::GetStoreTransferSize(ULONGLONG size, ULONGLONG* work, DWORD flags)
{
    if (m_lower)
        m_lower->GetStoreTransferSize(size, work, flags);
    else
        *work = size;
}
// The question is handed down, so the layer names itself only when nothing lies below it.
CSyncFileSys* CSyncFileSys_CryptNameLayer::GetTopLayer() { return m_lower ? m_lower->GetTopLayer() : this; }
CSyncFileSys* CSyncFileSys_CryptNameLayer::GetBottomLayer() { return m_lower ? m_lower->GetBottomLayer() : this; }
int CSyncFileSys_CryptNameLayer::EnableTopLayer(int enable) { return m_lower ? m_lower->EnableTopLayer(enable) : 0; }
int CSyncFileSys_CryptNameLayer::EnableBottomLayer(int enable)
{
    return m_lower ? m_lower->EnableBottomLayer(enable) : 0;
}
DWORD CSyncFileSys_CryptNameLayer::VerifyFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int)
{
    return static_cast<DWORD>(E_NOTIMPL);
}

// ---- single paths

// A missing version folder means a missing item, not a missing path, when
// the folder holding it is there.
DWORD CSyncFileSys_CryptNameLayer::NotFound(const std::u16string& stored, DWORD result)
{
    if (result != ERROR_PATH_NOT_FOUND || !m_cipher) return result;
    // Take "R/v/n" with "v" a version folder: the name is "n", the parent "R/v" and the folder
    // above "R". If "R" exists, the code becomes ERROR_FILE_NOT_FOUND, which the callers' retries
    // look for.
    const std::u16string name = LastComponent(stored);
    std::u16string parent = stored.substr(0, stored.size() - name.size());
    while (!parent.empty() && IsSep(parent.back())) parent.pop_back();
    if (!CCryptFileName::IsVersionFolderName(LastComponent(parent).c_str(), m_mode)) return result;
    std::u16string above = parent.substr(0, parent.size() - LastComponent(parent).size());
    while (above.size() > 1 && IsSep(above.back())) above.pop_back();
    // A result of 2 stands for a folder; anything else leaves the original error in place.
    return m_lower->QueryFileInfo(above.c_str(), nullptr, nullptr, nullptr, nullptr) == 2 ? ERROR_FILE_NOT_FOUND : result;
}

int CSyncFileSys_CryptNameLayer::QueryFileInfo(const WCHAR* path, FILETIME* modified, ULONGLONG* size,
                                               DWORD* attributes, BYTE* precision)
{
    if (!m_lower || !path || !*path) return 0;
    const size_t n = WcsLen(path);
    std::u16string stored;
    // A trailing separator is taken to mean a folder, and the lower file system isn't asked. Time
    // and size are left unset, and the directory bit is added to whatever *attributes holds.
    if (IsSep(path[n - 1])) {
        if (attributes) *attributes |= FILE_ATTRIBUTE_DIRECTORY;
        return 2;
    }
    // The path may name a folder or a file, so it is encoded without ".zip" first and the suffix
    // is tried second.
    if (!EncodePath(path, &stored, false, false)) return 0;
    int found = m_lower->QueryFileInfo(stored.c_str(), modified, size, attributes, precision);
    if (!found && m_zipMode) found = m_lower->QueryFileInfo((stored + u".zip").c_str(), modified, size, attributes, precision);
    // In this mode EncodePath returns the decrypted name, so an item still under the name passed
    // in is found only this way.
    if (!found && m_decryptOnce) found = m_lower->QueryFileInfo(path, modified, size, attributes, precision);
    return found;
}

int CSyncFileSys_CryptNameLayer::QueryListedTime(const WCHAR* path, FILETIME* listed)
{
    std::u16string stored;
    if (!m_lower || !path || !*path || !EncodePath(path, &stored, false, false)) return 0;
    if (m_lower->QueryListedTime(stored.c_str(), listed)) return 1;
    // The same order as in QueryFileInfo: the bare name, then the one with ".zip".
    return m_zipMode && m_lower->QueryListedTime((stored + u".zip").c_str(), listed) ? 1 : 0;
}

int CSyncFileSys_CryptNameLayer::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    // A folder's 2 is reduced to 1 here.
    return QueryFileInfo(path, modified, nullptr, nullptr, precision) != 0;
}

int CSyncFileSys_CryptNameLayer::QueryFileSize(const WCHAR* path, ULONGLONG* size)
{
    return QueryFileInfo(path, nullptr, size, nullptr, nullptr) != 0;
}

int CSyncFileSys_CryptNameLayer::GetLogicalSize(const WCHAR* path, ULONGLONG* size)
{
    std::u16string stored;
    if (!m_lower || !EncodePath(path, &stored, false, true)) return 0;
    return m_lower->GetLogicalSize(stored.c_str(), size);
}

int CSyncFileSys_CryptNameLayer::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    std::u16string stored;
    if (!m_lower || !EncodePath(path, &stored, false, true)) return 0;
    const int done = m_lower->ChangeFileTime(stored.c_str(), modified);
    // While a side is being decrypted, the item may still have the name the caller passed, so that
    // is tried when the encoded path fails.
    return done || !m_decryptOnce ? done : m_lower->ChangeFileTime(path, modified);
}

int CSyncFileSys_CryptNameLayer::ChangeAttributes(const WCHAR* path, DWORD attributes)
{
    std::u16string stored;
    if (!m_lower || !EncodePath(path, &stored, false, true)) return 0;
    const int done = m_lower->ChangeAttributes(stored.c_str(), attributes);
    return done || !m_decryptOnce ? done : m_lower->ChangeAttributes(path, attributes);
}

DWORD CSyncFileSys_CryptNameLayer::ReadFileData(const WCHAR* path, CBuf* out, DWORD maximum, int quiet)
{
    std::u16string stored;
    if (!m_lower) return kFail;
    if (!EncodePath(path, &stored, false, true)) return ERROR_INVALID_NAME;
    // NotFound also turns a missing version folder into ERROR_FILE_NOT_FOUND, so the one test
    // below covers both cases.
    const DWORD result = NotFound(stored, m_lower->ReadFileData(stored.c_str(), out, maximum, quiet));
    return result == ERROR_FILE_NOT_FOUND && m_decryptOnce ? m_lower->ReadFileData(path, out, maximum, quiet) : result;
}

// ---- transfers and changes

DWORD CSyncFileSys_CryptNameLayer::StoreFile(const WCHAR* local, const WCHAR* plain, tagTRANSFER_INFO* info,
                                             int* resume, int quiet)
{
    if (!m_lower) return kFail;
    // The skip below returns 0, so callers see success although nothing was copied.
    if (!plain) return kBadArg;
    // The long-name store files are the layer's own.
    if (IsStoreFileName(LastComponent(plain).c_str())) return 0;
    std::u16string stored;
    // The missing stored parents and version folders are made here, before the lower file system
    // writes the file.
    if (!EncodePath(plain, &stored, true, true)) return ERROR_INVALID_NAME;
    const DWORD result = m_lower->StoreFile(local, stored.c_str(), info, resume, quiet);
    // The tag records the name options in force and is set only when the transfer succeeded.
    if (IsTransferSuccess(result) && info) info->targetTag = m_options;
    return result;
}

DWORD CSyncFileSys_CryptNameLayer::FetchFile(const WCHAR* plain, const WCHAR* local, tagTRANSFER_INFO* info,
                                             int* resume, int quiet)
{
    if (!m_lower) return kFail;
    if (!plain) return kBadArg;
    std::u16string stored;
    if (!EncodePath(plain, &stored, false, true)) return ERROR_INVALID_NAME;
    DWORD result = NotFound(stored, m_lower->FetchFile(stored.c_str(), local, info, resume, quiet));
    // Both codes are tested, since NotFound converts the path error only for version folders.
    if ((result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) && m_decryptOnce)
        result = m_lower->FetchFile(plain, local, info, resume, quiet);
    if ((result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) && m_cipher) {
        // A name whose tail was lost from the store: the stored names seen
        // for it in listings.
        std::vector<std::u16string> candidates;
        // Filled by ListStored when it meets a decoded name with a lost tail; without an earlier
        // listing of that folder there may be nothing to try.
        m_cipher->FindNameMappings(plain, &candidates);
        for (const std::u16string& candidate : candidates) {
            result = m_lower->FetchFile(candidate.c_str(), local, info, resume, quiet);
            // Any other result ends the search, including a real failure such as a refused read,
            // so that the caller sees it.
            if (result != ERROR_FILE_NOT_FOUND && result != ERROR_PATH_NOT_FOUND) break;
        }
    }
    return result;
}

DWORD CSyncFileSys_CryptNameLayer::WriteFileData(const WCHAR* path, const void* data, DWORD length, int quiet)
{
    if (!m_lower) return kFail;
    std::u16string stored;
    if (!EncodePath(path, &stored, true, true)) return ERROR_INVALID_NAME;
    return m_lower->WriteFileData(stored.c_str(), data, length, quiet);
}

DWORD CSyncFileSys_CryptNameLayer::RemoveFile(const WCHAR* path, int reserved1, int reserved2)
{
    if (!m_lower) return kBadArg;
    if (!path) return kBadArg;
    // The store file has no encoded form, so it is removed under the path given.
    if (IsStoreFileName(LastComponent(path).c_str())) return m_lower->RemoveFile(path, reserved1, reserved2);
    std::u16string stored;
    if (!EncodePath(path, &stored, false, true)) return ERROR_INVALID_NAME;
    DWORD result = NotFound(stored, m_lower->RemoveFile(stored.c_str(), reserved1, reserved2));
    // A file stored under its plain name still goes.
    if (result == ERROR_FILE_NOT_FOUND && stored != path) {
        // The comparison above avoids repeating the same call. A failure here keeps the first
        // result.
        const DWORD plain = m_lower->RemoveFile(path, reserved1, reserved2);
        if (plain == 0) result = 0;
    }
    if ((result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) && m_cipher) {
        std::vector<std::u16string> candidates;
        m_cipher->FindNameMappings(path, &candidates);
        // Unlike FetchFile, this goes through every candidate, and one successful removal is
        // enough to report 0.
        for (const std::u16string& candidate : candidates)
            if (m_lower->RemoveFile(candidate.c_str(), reserved1, reserved2) == 0) result = 0;
    }
    return result;
}

DWORD CSyncFileSys_CryptNameLayer::RenameFile(const WCHAR* oldPath, const WCHAR* newPath)
{
    if (!m_lower) return kBadArg;
    std::u16string from, to;
    // Folders are made only for the new path; the old one has to exist already.
    if (!EncodePath(oldPath, &from, false, true) || !EncodePath(newPath, &to, true, true)) return ERROR_INVALID_NAME;
    DWORD result = NotFound(from, m_lower->RenameFile(from.c_str(), to.c_str()));
    if (result == ERROR_FILE_NOT_FOUND && m_zipMode) {
        // A folder has no ".zip" of its own.
        std::u16string a = from, b = to;
        // Both paths were encoded as files, so a folder "X" was asked for as "X.zip". Taking four
        // characters off each side gives the folder's real names for the second try.
        if (EndsWithZip(a) && EndsWithZip(b)) {
            a.resize(a.size() - 4);
            b.resize(b.size() - 4);
            result = m_lower->RenameFile(a.c_str(), b.c_str());
        }
    }
    // An item still stored under its plain name is moved straight to the encoded new name.
    if (result == ERROR_FILE_NOT_FOUND && from != oldPath) {
        const DWORD plain = m_lower->RenameFile(oldPath, to.c_str());
        if (plain == 0) result = 0;
    }
    CScopedLock lock(&m_lock);
    m_madeFolders.clear();   // a renamed folder takes its stored folders along
    return result;
}

DWORD CSyncFileSys_CryptNameLayer::MakeFolder(const WCHAR* path)
{
    if (!m_lower) return kBadArg;
    std::u16string stored;
    // Encoded without making folders, so a missing parent shows up as an error from the final
    // call.
    if (!EncodePath(path, &stored, false, false)) return ERROR_INVALID_NAME;
    // Only the version folder it sits in is made on the way: a missing
    // parent is still an error.
    if (m_cipher && m_cipher->GetRelativePart(path)) {
        // For "R/v/n" this keeps "R/v/", and the next line drops the separator to get "R/v", which
        // is made only if "v" is a version folder.
        const std::u16string parent = stored.substr(0, stored.size() - LastComponent(stored).size());
        const std::u16string up = parent.size() > 1 ? parent.substr(0, parent.size() - 1) : parent;
        if (CCryptFileName::IsVersionFolderName(LastComponent(up).c_str(), m_mode) && !EnsureFolder(up))
            return ERROR_PATH_NOT_FOUND;
    }
    return m_lower->MakeFolder(stored.c_str());
}

DWORD CSyncFileSys_CryptNameLayer::MakeFolderTree(const WCHAR* path, int namesFile, int reserved, int notify)
{
    if (!m_lower) return kBadArg;
    // In these cases there is nothing to encode folder by folder, so the lower file system builds
    // the tree itself.
    if (!m_cipher || m_decryptOnce || !path || !m_cipher->GetRelativePart(path))
        return m_lower->MakeFolderTree(path, namesFile, reserved, notify);
    // Every stored folder of the path; with namesFile the last part is a file.
    std::u16string plain(path);
    // A path ending in a separator names a folder, whatever namesFile says.
    if (namesFile && !plain.empty() && !IsSep(plain.back())) plain.resize(plain.size() - LastComponent(plain).size());
    while (!plain.empty() && IsSep(plain.back())) plain.pop_back();
    // The separator is put back so that the name root is recognised as such, with an empty
    // remainder. With namesFile, "R/a/f.txt" arrives here as "R/a/".
    const std::u16string folder = plain + GetPathSeparator();
    const WCHAR* rel = m_cipher->GetRelativePart(folder.c_str());
    // The name root itself keeps its plain name.
    if (!rel || !*rel) return m_lower->MakeFolderTree(folder.c_str(), 0, reserved, notify);
    std::u16string stored;
    // This creates every folder above the last one; EnsureFolder below adds the last.
    if (!EncodePath(plain.c_str(), &stored, true, false)) return ERROR_INVALID_NAME;
    return EnsureFolder(stored) ? 0 : ERROR_PATH_NOT_FOUND;
}

DWORD CSyncFileSys_CryptNameLayer::RemoveFolder(const WCHAR* path)
{
    if (!m_lower) return kBadArg;
    if (!m_cipher) return m_lower->RemoveFolder(path);
    // Pending names are written before the folder is listed, so the store file shows up in the
    // list and is removed with the rest.
    SaveNames();
    std::u16string stored;
    if (!EncodePath(path, &stored, false, false)) return ERROR_INVALID_NAME;
    // What the layer keeps inside goes first: the long-name store and
    // empty version folders.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    if (m_lower->ListFolder((stored + GetPathSeparator()).c_str(), list, capacity, 1, 0, 0) == 0) {
        CFileListWalk walk(list, capacity);
        while (const FILE_LIST_ITEM* item = walk.Next()) {
            const std::u16string inside = stored + GetPathSeparator() + item->Name();
            // The results are ignored; whether the folder could go is decided by its own
            // RemoveFolder below. Other contents are left alone.
            if (!item->folder && IsStoreFileName(item->Name()))
                m_lower->RemoveFile(inside.c_str(), 0, 0);
            else if (item->folder && CCryptFileName::IsVersionFolderName(item->Name(), m_mode))
                m_lower->RemoveFolder(inside.c_str());
        }
    }
    std::free(list);
    DWORD result = m_lower->RemoveFolder(stored.c_str());
    if ((result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) && stored != path) {
        const DWORD plain = m_lower->RemoveFolder(path);
        if (plain == 0) result = 0;
    }
    CScopedLock lock(&m_lock);
    // EnsureFolder would otherwise take the removed folders as still present and skip making them.
    m_madeFolders.clear();
    return result;
}

// Moves an item stored under its plain name to its encoded one. The stored parents are made first,
// so the rename has somewhere to go.
DWORD CSyncFileSys_CryptNameLayer::EncryptStoredName(const WCHAR* plainPath)
{
    if (!m_lower) return kBadArg;
    std::u16string stored;
    if (!EncodePath(plainPath, &stored, true, true)) return ERROR_INVALID_NAME;
    DWORD result = m_lower->RenameFile(plainPath, stored.c_str());
    // An archive may already carry ".zip" on its plain name, so that is the second source tried.
    if (result == ERROR_FILE_NOT_FOUND && m_zipMode) result = m_lower->RenameFile((std::u16string(plainPath) + u".zip").c_str(), stored.c_str());
    return result;
}

// The reverse of EncryptStoredName. It returns 0 in every case, so callers can't tell from the
// result whether a rename took place.
DWORD CSyncFileSys_CryptNameLayer::DecryptStoredName(const WCHAR* plainPath)
{
    if (!m_lower || !m_cipher) return 0;
    std::u16string stored;
    if (!EncodePath(plainPath, &stored, false, true)) return 0;
    if (!m_zipMode) {
        m_lower->RenameFile(stored.c_str(), plainPath);
    } else if (m_lower->RenameFile(stored.c_str(), (std::u16string(plainPath) + u".zip").c_str()) == ERROR_FILE_NOT_FOUND) {
        // The second try drops the last four characters of the stored name, for an item kept
        // without the suffix. The new name gets ".zip" either way.
        m_lower->RenameFile(stored.substr(0, stored.size() - 4).c_str(), (std::u16string(plainPath) + u".zip").c_str());
    }
    return 0;
}

// ---- listings

DWORD CSyncFileSys_CryptNameLayer::ListStored(const std::u16string& folder, BYTE*& folders, int32_t& folderCapacity,
                                              BYTE*& files, int32_t& fileCapacity, DWORD flags, bool inVersionFolder)
{
    // Runs once for the folder and once more for each version folder in it, always adding to the
    // same two lists, so items in version folders appear to lie directly in the folder. Version
    // folders are collected only on the first level, which limits the recursion to one step.
    BYTE* list = nullptr;
    int32_t capacity = 0;
    const WCHAR sep = GetPathSeparator();
    const DWORD result = m_lower->ListFolder((folder + sep).c_str(), list, capacity, 1, 0, inVersionFolder ? 0 : flags);
    if (result != 0) return result;
    std::vector<std::u16string> versionFolders;
    DWORD status = 0;
    CFileListWalk walk(list, capacity);
    while (FILE_LIST_ITEM* item = walk.Next()) {
        std::u16string name = item->Name();
        // Bit 1 of flags drops files. It is tested here too because the lower file system gets 0
        // as flags for version folders.
        if (!item->folder && (IsStoreFileName(name.c_str()) || (flags & 1))) continue;
        if (item->folder && !inVersionFolder && m_cipher && CCryptFileName::IsVersionFolderName(name.c_str(), m_mode)) {
            versionFolders.push_back(name);
            continue;
        }
        std::u16string plain = name;
        const bool encoded = m_cipher && CCryptFileName::IsEncryptedName(name.c_str(), m_mode);
        if (encoded) {
            std::u16string whole;
            const std::u16string storedPath = folder + sep + name;
            // If decryption fails, the entry keeps its stored name instead of disappearing from
            // the listing.
            if (m_cipher->DecryptPath(storedPath.c_str(), &whole, TRUE, nullptr, nullptr)) plain = LastComponent(whole);
            // A tail lost from the store shows as "~": remember where it is.
            const WCHAR* dot = FindExtensionW(plain.c_str());
            // The mark stands just before the extension: in "abc~.txt" the dot is at 4 and the
            // character at 3 is "~". Without an extension the last character is checked.
            const size_t base = dot ? static_cast<size_t>(dot - plain.c_str()) : plain.size();
            if (base > 0 && plain[base - 1] == u'~') {
                std::u16string plainFolder;
                m_cipher->DecryptPath(folder.c_str(), &plainFolder, FALSE, nullptr, nullptr);
                // FetchFile and RemoveFile look this up when the shortened name can't be encoded
                // back to the stored one.
                m_cipher->AddNameMapping(plainFolder + sep + plain, storedPath);
            }
        } else if (m_zipMode && !item->folder && EndsWithZip(plain)) {
            plain.resize(plain.size() - 4);
        }
        if (!SafePlainName(plain)) {
            // Only this entry is left out; the rest of the listing goes on.
            NotifyLog(2, (u"Stored name refused: " + name).c_str());
            continue;
        }
        // Trailing dots move from the name into a count: "a.." becomes "a" with 2. The limit of
        // 255 is what the byte can hold.
        uint8_t dots = 0;
        while (plain.size() > 1 && plain.back() == u'.' && dots < 255) {
            plain.pop_back();
            ++dots;
        }
        // A name of dots only has been cut down to "." by now and is not listed.
        if (plain.find_first_not_of(u'.') == std::u16string::npos) continue;
        // The plain name differs in length from the stored one, so the entry is rebuilt in a
        // buffer sized for it. The header is copied whole first, and the fields that change are
        // set afterwards.
        std::vector<BYTE> record(sizeof(FILE_LIST_ITEM) + static_cast<size_t>(FileListNameSize(plain.size())), 0);
        auto* copy = reinterpret_cast<FILE_LIST_ITEM*>(record.data());
        *copy = *item;
        copy->nameSize = FileListNameSize(plain.size());
        copy->trailingDots = dots;
        // The entry's name-encoding method: 1 stored encoded, 0 under its
        // plain name (the engine re-encodes such names).
        copy->extraBits = static_cast<uint8_t>((copy->extraBits & ~0x1Fu) | (encoded ? 1u : 0u));
        std::copy(plain.begin(), plain.end(), copy->Name());
        const bool ok = item->folder ? PutFileListItem(folders, folderCapacity, copy, 1)
                                     : PutFileListItem(files, fileCapacity, copy, 1);
        // Leaves the loop instead of returning, so that the list is still freed; the status then
        // keeps the version folders from being read.
        if (!ok) {
            status = static_cast<DWORD>(E_OUTOFMEMORY);
            break;
        }
    }
    std::free(list);
    for (const std::u16string& vf : versionFolders) {
        if (status != 0 || InterlockedCompareExchange(&m_cancel, 0, 0)) break;
        const DWORD inner = ListStored(folder + sep + vf, folders, folderCapacity, files, fileCapacity, flags, true);
        // A version folder that is empty or has gone since the listing is no error.
        if (inner != 0 && inner != ERROR_FILE_NOT_FOUND && inner != ERROR_NO_MORE_FILES) status = inner;
    }
    return status;
}

DWORD CSyncFileSys_CryptNameLayer::ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int, int, DWORD flags)
{
    // Cleared first, so an early return leaves the caller with no list to free.
    list = nullptr;
    capacity = 0;
    // Without a cipher the names are plain; zip archives still lose ".zip".
    if (!m_lower || !path) return kFail;
    std::u16string folder(path);
    if (folder.size() >= 3 && folder.compare(folder.size() - 3, 3, u"*.*") == 0) folder.resize(folder.size() - 3);
    else if (!folder.empty() && folder.back() == u'*') folder.pop_back();
    while (folder.size() > 1 && IsSep(folder.back())) folder.pop_back();
    std::u16string stored;
    if (!EncodePath(folder.c_str(), &stored, false, false)) return ERROR_PATH_NOT_FOUND;
    // Folders first, as every listing: version folders hold both.
    BYTE* files = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
    // Two zeroed blocks collect folders and files apart. If either is missing the result is out of
    // memory, and freeing a null pointer below does no harm.
    list = static_cast<BYTE*>(std::calloc(1, kFileListBlockSize));
    int32_t fileCapacity = kFileListBlockSize;
    capacity = kFileListBlockSize;
    DWORD result = list && files ? ListStored(stored, list, capacity, files, fileCapacity, flags, false)
                                 : static_cast<DWORD>(E_OUTOFMEMORY);
    // A folder stored under its plain name (from before the names were
    // encrypted) is listed as it is: its entries show as plain names,
    // which the engine stores encoded.
    if ((result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) && stored != folder && list && files)
        result = ListStored(folder, list, capacity, files, fileCapacity, flags, false);
    // The files are appended only when there are some, which puts them behind all folders.
    if (result == 0 && FileListCount(files) > 0 && !MergeFileLists(list, capacity, files, fileCapacity, 0))
        result = static_cast<DWORD>(E_OUTOFMEMORY);
    std::free(files);
    // On failure a partly filled list is dropped. On success the list passes to the caller, who
    // frees it with std::free as RemoveFolder does.
    if (result != 0) {
        std::free(list);
        list = nullptr;
        capacity = 0;
    }
    return result;
}
