// Encrypted file and folder names. A stored name is a marker, a base-32
// body carrying a small record with the enciphered (optionally
// LZW-compressed) UTF-8 name, the plain extension and optional suffixes:
//   [version folder + separator] marker body extension [suffix]
// A name too long for one stored name keeps its head there and its full
// form (head and tail) in the long-name store file of its folder.
// The record carries the CRC-32 of the plain name and a 16-bit tag of the
// key in the clear, and the names are deterministic: equal names give equal
// stored names, and a guessed name can be confirmed. They hide names from
// view; they are not strong encryption.
// All operations of one object hold its lock, so worker threads may share
// it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/Lzw.h"
#include "foundation/VykEncrypt.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

class CSyncFileSys;

// Name-form flags.
constexpr int CFN_FLAG_SUFFIX = 0x2;           // suffix after the extension
constexpr int CFN_FLAG_VERSION_FOLDER = 0x8;   // stored name sits in a version folder
constexpr int CFN_FLAG_BACKSLASH = 0x10;       // keep '\' in plain names ('/' becomes '\')

// The name-key settings (mode 1 or 2); the shipped values are the defaults.
// An empty text restores the default. Never logged.
void SetCryptNameKeyConstant(int mode, const std::string& text);
std::string GetCryptNameKeyConstant(int mode);

class CCryptFileName {
public:
    // mode 1 ("_MY-" family) or 2 ("_KE-" family); password may be null.
    CCryptFileName(int mode, LPCWSTR password, LPCWSTR nameRoot, WCHAR separator, int defaultFlags);
    virtual ~CCryptFileName();
    CCryptFileName(const CCryptFileName&) = delete;
    CCryptFileName& operator=(const CCryptFileName&) = delete;

    // Reads the store of path, or of the long-name folder (else the name
    // root). 1 when a store was read.
    virtual int LoadLongNameStore(LPCWSTR path);
    // Writes the store when it changed (removes the file once the set is
    // empty). 0 when writing failed: the set then stays changed.
    virtual int SaveLongNameStore(LPCWSTR path);

    // keep: leading characters left as they are. 1 or 0 (results then
    // unchanged input).
    int EncryptName(LPCWSTR plain, std::u16string* stored, std::u16string* longName, std::u16string* versionFolder,
                    int flags, int keep);
    int EncryptNameCached(LPCWSTR plain, std::u16string* stored, std::u16string* longName,
                          std::u16string* versionFolder, int flags, int keep);
    // flags: 1 not encrypted, 4 plain, 2 with suffix, +8 in a version
    // folder, +0x10 when the plain name holds '\'. 0 leaves plain = stored.
    int DecryptName(LPCWSTR stored, std::u16string* plain, DWORD* crc, int* flags, int* prefixLength);
    int EncryptPath(LPCWSTR plainPath, std::u16string* storedPath, std::u16string* versionFolder, BOOL enableStore,
                    BOOL temporary, int flags, int keep);
    int DecryptPath(LPCWSTR storedPath, std::u16string* plainPath, BOOL enableStore, BOOL* hasSeparator,
                    int* prefixLength);

    // The file system the store files are read and written through when the
    // target is not local (null: local files). Takes a reference, releases
    // the previous one, and ends the name root with its separator.
    void SetFileSystem(CSyncFileSys* fileSystem);

    // The part of path below the name root, or null when not below it.
    LPCWSTR GetRelativePart(LPCWSTR path) const;
    void SetNameRoot(LPCWSTR folder);
    void SetLongNameFolder(LPCWSTR folder, BOOL enable);
    int AddLongName(LPCWSTR name);
    int RemoveLongName(LPCWSTR name);
    bool StoreChanged() const { return m_storeChanged; }
    std::vector<std::u16string> LongNames() const;

    void AddNameMapping(const std::u16string& key, const std::u16string& value);
    void FindNameMappings(const std::u16string& key, std::vector<std::u16string>* values) const;

    // 0, 1 or 2 (tail in the store); mode 1 the "_MY" family, 0 the "_KE"
    // family, anything else both.
    static int IsEncryptedName(LPCWSTR name, int mode);
    static int IsVersionFolderName(LPCWSTR name, int mode);
    // 1 for the first encrypted name, 2 for a second version folder of the
    // family holding one, else 0. modeFlag: 1 the "_MY" family, 0 "_KE".
    static int FolderHasEncryptedNames(LPCWSTR folder, int modeFlag);

private:
    struct tagCACHE {
        bool valid = false;
        std::u16string plain;
        int flags = 0;
        std::u16string stored;
        std::u16string longName;
        std::u16string versionFolder;
        bool temporary = false;
    };

    const char16_t* Marker(bool tail) const;
    const char16_t* Suffix() const;
    const char16_t* StoreFileName() const;
    int FormFlags(int flags) const;
    bool Cipher(std::string& bytes, bool encrypt, bool* compressed, bool alwaysTryCompress);
    int EncryptNameLocked(const std::u16string& plain, std::u16string* stored, std::u16string* longName,
                          std::u16string* versionFolder, int flags, int keep);
    int DecryptNameLocked(const std::u16string& stored, std::u16string* plain, DWORD* crc, int* flags,
                          int* prefixLength);
    const std::u16string* FindLongName(const std::u16string& tailName);
    int AddLongNameLocked(const std::u16string& name);
    std::u16string StorePath(LPCWSTR path) const;
    int LoadLocked(LPCWSTR path);
    int SaveLocked(LPCWSTR path);
    void SetLongNameFolderLocked(const std::u16string& folder, BOOL enable);

    int m_mode;
    int m_defaultFlags;
    CVykEncrypt m_cipher;
    WORD m_keyTag = 0;
    std::u16string m_nameRoot;
    WCHAR m_separator;
    std::u16string m_longNameFolder;
    bool m_storeEnabled = false;
    bool m_storeLoaded = false;
    bool m_storeChanged = false;
    std::vector<std::u16string> m_longNames;   // sorted case-insensitively
    std::multimap<std::u16string, std::u16string> m_nameMap;
    tagCACHE m_cache;
    bool m_temporary = false;
    tagLZW_CODER m_lzw{};
    CSyncFileSys* m_fileSystem = nullptr;
    mutable CRITICAL_SECTION m_lock;
};
