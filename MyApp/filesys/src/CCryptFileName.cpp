#include "filesys/CryptFileName.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "filesys/CryptFormatConstants.h"
#include "filesys/SyncFileSys.h"
#include "foundation/Buffers.h"
#include "foundation/BitCopy.h"
#include "foundation/Crc32.h"
#include "foundation/FileList.h"
#include "foundation/PathUtils.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/replacefile.h"
#include "platform/wstr.h"

namespace {

constexpr uint32_t kMaxStoreBytes = 10485759;
constexpr uint32_t kExpandRoom = 65536;   // a name's head or tail, expanded

struct tagNAME_KEYS {
    std::mutex lock;
    std::string mode1 = kDefaultNameKeyMode1;
    std::string mode2 = kDefaultNameKeyMode2;
};

tagNAME_KEYS& NameKeys()
{
    static auto* keys = new tagNAME_KEYS();
    return *keys;
}

class CLockGuard {
public:
    explicit CLockGuard(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(cs); }
    ~CLockGuard() { LeaveCriticalSection(m_cs); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};

bool IsSep(WCHAR c) { return c == u'\\' || c == u'/'; }

// After the last '/' or '\' (a ':' is part of a name here, as it is in the
// extension the name keeps).
size_t FileNamePartIndex(const std::u16string& s)
{
    const WCHAR* slash = FindLastSlash(s.c_str());
    return slash ? static_cast<size_t>(slash - s.c_str()) + 1 : 0;
}

// The position of the extension's dot in the file-name part, or npos.
size_t ExtensionIndex(const std::u16string& s)
{
    const WCHAR* dot = FindExtensionW(s.c_str());
    return dot ? static_cast<size_t>(dot - s.c_str()) : std::u16string::npos;
}

bool EndsWithI(const std::u16string& s, const char16_t* tail)
{
    const size_t n = WcsLen(tail);
    return s.size() >= n && WcsICmp(s.c_str() + s.size() - n, tail) == 0;
}

bool StartsWith(const std::u16string& s, const char16_t* head)
{
    const size_t n = WcsLen(head);
    return s.size() >= n && s.compare(0, n, head) == 0;
}

std::u16string Base32Encode(const std::string& bytes)
{
    std::u16string out;
    const int32_t bits = static_cast<int32_t>(bytes.size() * 8);
    for (int32_t at = 0; at < bits; at += 5) {
        uint32_t value = 0;
        CopyBits(bytes.data(), &value, at, 0, std::min(5, bits - at));
        out.push_back(static_cast<char16_t>(kCryptNameAlphabet[value]));
    }
    return out;
}

bool Base32Decode(const std::u16string& text, std::string* bytes)
{
    std::string out((text.size() * 5 + 7) / 8, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = WcsToUpperChar(text[i]);
        const char* hit = c < 128 && c ? std::strchr(kCryptNameAlphabet, static_cast<char>(c)) : nullptr;
        if (!hit) return false;
        const uint32_t value = static_cast<uint32_t>(hit - kCryptNameAlphabet);
        CopyBits(&value, out.data(), 0, static_cast<int32_t>(i * 5), 5);
    }
    out.resize(text.size() * 5 / 8);
    *bytes = std::move(out);
    return true;
}

std::u16string VersionFolderText(int mode, DWORD crc)
{
    return WcsFormat(mode == 1 ? u"_~(-%02u-)~_" : u"_KV-%02u-KV_", static_cast<unsigned>(crc % 100));
}

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// The family's 10-character version-folder form at s.
bool VersionFolderAt(LPCWSTR s, bool myFamily)
{
    if (WcsLen(s) < 10) return false;
    const char16_t* head = myFamily ? u"_~(-" : u"_KV-";
    const char16_t* tail = myFamily ? u"-)~_" : u"-KV_";
    return WcsNCmp(s, head, 4) == 0 && IsDigit(s[4]) && IsDigit(s[5]) && WcsNICmp(s + 6, tail, 4) == 0;
}

// Reads a whole local file of at most limit bytes.
bool ReadLocalFile(const std::u16string& path, uint32_t limit, std::string* data)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= limit;
    if (ok) {
        data->resize(static_cast<size_t>(size.QuadPart));
        DWORD done = 0;
        ok = data->empty() || (ReadFile(file, data->data(), static_cast<DWORD>(data->size()), &done, nullptr) &&
                               done == data->size());
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

void SetCryptNameKeyConstant(int mode, const std::string& text)
{
    tagNAME_KEYS& k = NameKeys();
    std::lock_guard<std::mutex> lock(k.lock);
    if (mode == 1) k.mode1 = text.empty() ? kDefaultNameKeyMode1 : text;
    if (mode == 2) k.mode2 = text.empty() ? kDefaultNameKeyMode2 : text;
}

std::string GetCryptNameKeyConstant(int mode)
{
    tagNAME_KEYS& k = NameKeys();
    std::lock_guard<std::mutex> lock(k.lock);
    return mode == 1 ? k.mode1 : k.mode2;
}

CCryptFileName::CCryptFileName(int mode, LPCWSTR password, LPCWSTR nameRoot, WCHAR separator, int defaultFlags)
    : m_mode(mode == 1 ? 1 : 2), m_separator(separator)
{
    InitializeCriticalSection(&m_lock);
    m_defaultFlags = m_mode == 1 ? 10 : (defaultFlags == 1 ? 2 : defaultFlags);
    std::string key = GetCryptNameKeyConstant(m_mode);
    if (password) key += Utf8FromWide(password).substr(0, 10);
    m_cipher.SetKey(key.data(), static_cast<uint32_t>(key.size()), 256);
    m_keyTag = static_cast<WORD>(Crc32StringA(key.c_str()) & 0xFFFF);
    std::fill(key.begin(), key.end(), '\0');
    LzwCoderInit(&m_lzw);
    SetNameRoot(nameRoot);
}

CCryptFileName::~CCryptFileName()
{
    if (m_fileSystem) m_fileSystem->Release();
    LzwCoderFree(&m_lzw);
    DeleteCriticalSection(&m_lock);
}

const char16_t* CCryptFileName::Marker(bool tail) const
{
    if (m_mode == 1) return tail ? u"_MY~" : u"_MY-";
    return tail ? u"_KE~" : u"_KE-";
}

const char16_t* CCryptFileName::Suffix() const { return m_mode == 1 ? u".MY_" : u".KV_"; }
const char16_t* CCryptFileName::StoreFileName() const { return m_mode == 1 ? u"$~MLF~$.MY~" : u"_LFNLF_.KV_"; }

int CCryptFileName::FormFlags(int flags) const
{
    if (m_mode == 1) return 10;
    return flags > 1 ? flags : m_defaultFlags;
}

void CCryptFileName::SetFileSystem(CSyncFileSys* fileSystem)
{
    CLockGuard guard(&m_lock);
    if (fileSystem) fileSystem->AddRef();
    if (m_fileSystem) m_fileSystem->Release();
    m_fileSystem = fileSystem;
    if (m_fileSystem && !m_nameRoot.empty() && IsSep(m_nameRoot.back()))
        m_nameRoot.back() = m_fileSystem->GetPathSeparator();
}

void CCryptFileName::SetNameRoot(LPCWSTR folder)
{
    CLockGuard guard(&m_lock);
    m_nameRoot = folder ? folder : u"";
    if (m_nameRoot.empty() || !IsSep(m_nameRoot.back())) m_nameRoot.push_back(m_separator);
}

// UTF-8 bytes to their stored form: LZW when that is shorter (and, unless
// alwaysTryCompress, only above 100 bytes), then enciphered in place.
bool CCryptFileName::Cipher(std::string& bytes, bool encrypt, bool* compressed, bool alwaysTryCompress)
{
    if (!encrypt) return m_cipher.Decrypt(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
    *compressed = false;
    if (!bytes.empty() && (alwaysTryCompress || bytes.size() > 100)) {
        std::string packed(LzwEncodeBound(static_cast<uint32_t>(bytes.size())), '\0');
        const uint32_t n = LzwEncode(&m_lzw, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(packed.data()));
        if (n && n < bytes.size()) {
            packed.resize(n);
            bytes.swap(packed);
            *compressed = true;
        }
    }
    return bytes.empty() || m_cipher.Encrypt(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
}

int CCryptFileName::EncryptName(LPCWSTR plain, std::u16string* stored, std::u16string* longName,
                                std::u16string* versionFolder, int flags, int keep)
{
    CLockGuard guard(&m_lock);
    return EncryptNameLocked(plain ? plain : u"", stored, longName, versionFolder, flags, keep);
}

int CCryptFileName::EncryptNameLocked(const std::u16string& given, std::u16string* stored, std::u16string* longName,
                                      std::u16string* versionFolder, int flags, int keep)
{
    if (stored) *stored = given;
    if (longName) longName->clear();
    if (versionFolder) versionFolder->clear();
    const int form = FormFlags(flags);
    const size_t kept = std::min(given.size(), static_cast<size_t>(keep > 0 ? keep : 0));
    const std::u16string prefix = given.substr(0, kept);
    std::u16string name = given.substr(kept);
    if (name.empty()) return 0;
    const DWORD crc = Crc32StringW(name.c_str());

    for (char16_t& c : name) {
        if (form & CFN_FLAG_BACKSLASH) {
            if (c == u'/') c = u'\\';
        } else if (c == u'\\') {
            c = u'/';
        }
    }
    // A leading dot belongs to the name (".profile", ".config"): only a
    // later one starts an extension.
    size_t dot = ExtensionIndex(name);
    if (dot == 0) dot = std::u16string::npos;
    const std::u16string ext = dot == std::u16string::npos ? u"" : name.substr(dot);
    const std::u16string base = name.substr(0, dot == std::u16string::npos ? name.size() : dot);
    const int budget = (173 - static_cast<int>(ext.size())) / 8 * 5;
    if (budget <= 0) return 0;

    size_t count = base.size();
    std::string head;
    bool headCompressed = false;
    for (;;) {
        head = Utf8FromWide(std::u16string_view(base).substr(0, count));
        if (!Cipher(head, true, &headCompressed, false)) return 0;
        if (static_cast<int>(head.size()) <= budget) break;
        const size_t excess = head.size() - static_cast<size_t>(budget);
        size_t drop = excess < 4 ? 1 : excess / 4;
        drop = std::min(drop, count);
        count -= drop;
        // Never split a surrogate pair between head and tail.
        if (count > 0 && base[count - 1] >= 0xD800 && base[count - 1] <= 0xDBFF) --count;
    }
    std::string tail;
    bool tailCompressed = false;
    if (count < base.size()) {
        tail = Utf8FromWide(std::u16string_view(base).substr(count));
        if (!Cipher(tail, true, &tailCompressed, true) || tail.size() > 0xFFFF) return 0;
    }

    std::string record(9, '\0');
    std::memcpy(record.data(), &crc, 4);
    const WORD tag = static_cast<WORD>((m_keyTag & ~3u) | (headCompressed ? 1 : 0) | (tailCompressed ? 2 : 0));
    std::memcpy(record.data() + 4, &tag, 2);
    record[6] = static_cast<char>(head.size());
    const WORD t = static_cast<WORD>(tail.size());
    std::memcpy(record.data() + 7, &t, 2);
    record += head;
    const std::u16string body = Base32Encode(record);
    const std::u16string suffix = form & CFN_FLAG_SUFFIX ? Suffix() : u"";

    std::u16string vf;
    if (form & CFN_FLAG_VERSION_FOLDER) vf = VersionFolderText(m_mode, crc);
    std::u16string out = prefix;
    if (!vf.empty()) out += vf + m_separator;
    out += Marker(!tail.empty()) + body + ext + suffix;
    if (stored) *stored = out;
    if (versionFolder) *versionFolder = vf;
    if (!tail.empty()) {
        const std::u16string full = Marker(false) + body + u"~" + Base32Encode(tail) + ext + suffix;
        AddLongNameLocked(full);
        if (longName) *longName = prefix + full;
    }
    return 1;
}

int CCryptFileName::EncryptNameCached(LPCWSTR plain, std::u16string* stored, std::u16string* longName,
                                      std::u16string* versionFolder, int flags, int keep)
{
    CLockGuard guard(&m_lock);
    const std::u16string given = plain ? plain : u"";
    if (m_cache.valid && m_cache.plain == given && m_cache.flags == flags && keep == 0) {
        if (stored) *stored = m_cache.stored;
        if (longName) *longName = m_cache.longName;
        if (versionFolder) *versionFolder = m_cache.versionFolder;
        return 1;
    }
    std::u16string s, l, v;
    const int ok = EncryptNameLocked(given, &s, &l, &v, flags, keep);
    if (ok && keep == 0) m_cache = tagCACHE{true, given, flags, s, l, v, m_temporary};
    if (stored) *stored = s;
    if (longName) *longName = l;
    if (versionFolder) *versionFolder = v;
    return ok;
}

const std::u16string* CCryptFileName::FindLongName(const std::u16string& tailName)
{
    // The head body of the tail-marker name against the head body of each
    // long name, exactly.
    const size_t end = tailName.find(u'.', 4);
    const std::u16string key = tailName.substr(4, end == std::u16string::npos ? std::u16string::npos : end - 4);
    for (const std::u16string& l : m_longNames) {
        if (!StartsWith(l, Marker(false))) continue;
        const size_t tilde = l.find(u'~', 4);
        if (tilde == std::u16string::npos) continue;
        if (tilde - 4 == key.size() && l.compare(4, key.size(), key) == 0) return &l;
    }
    return nullptr;
}

int CCryptFileName::DecryptName(LPCWSTR stored, std::u16string* plain, DWORD* crc, int* flags, int* prefixLength)
{
    CLockGuard guard(&m_lock);
    return DecryptNameLocked(stored ? stored : u"", plain, crc, flags, prefixLength);
}

int CCryptFileName::DecryptNameLocked(const std::u16string& stored, std::u16string* plain, DWORD* crc, int* flags,
                                      int* prefixLength)
{
    if (plain) *plain = stored;
    if (flags) *flags = 1;
    if (prefixLength) *prefixLength = 0;
    if (crc) *crc = 0;
    const size_t np = FileNamePartIndex(stored);
    std::u16string lead = stored.substr(0, np);
    const std::u16string name = stored.substr(np);
    bool inVersionFolder = false;
    if (np >= 11 && VersionFolderAt(lead.c_str() + np - 11, m_mode == 1)) {
        inVersionFolder = true;
        lead.resize(np - 11);
    }
    const bool tailMarker = StartsWith(name, Marker(true));
    if (!tailMarker && !StartsWith(name, Marker(false))) return 0;

    std::u16string work = name;
    if (tailMarker) {
        if (!m_storeLoaded) LoadLocked(nullptr);
        if (const std::u16string* full = FindLongName(name)) work = *full;
    }
    int form = 4;
    std::u16string rest = work.substr(4);
    if (EndsWithI(rest, u".zip")) rest.resize(rest.size() - 4);
    if (EndsWithI(rest, Suffix())) {
        rest.resize(rest.size() - 4);
        form = 2;
    }
    const size_t dot = ExtensionIndex(rest);
    if (dot == 0) return 0;
    const std::u16string ext = dot == std::u16string::npos ? u"" : rest.substr(dot);
    const std::u16string bodies = rest.substr(0, dot == std::u16string::npos ? rest.size() : dot);
    const size_t tilde = bodies.find(u'~');
    const std::u16string headBody = bodies.substr(0, tilde);
    const std::u16string tailBody = tilde == std::u16string::npos ? u"" : bodies.substr(tilde + 1);

    std::string record;
    if (!Base32Decode(headBody, &record) || record.size() < 9) return 0;
    DWORD recordCrc;
    WORD tag, t;
    std::memcpy(&recordCrc, record.data(), 4);
    std::memcpy(&tag, record.data() + 4, 2);
    std::memcpy(&t, record.data() + 7, 2);
    const size_t e = static_cast<uint8_t>(record[6]);
    if ((tag & ~3u) != (m_keyTag & ~3u) || record.size() < 9 + e) return 0;

    auto open = [&](std::string bytes, bool compressed, std::u16string* text) {
        if (!Cipher(bytes, false, nullptr, false)) return false;
        if (compressed) {
            std::string room(std::max<size_t>(2 * bytes.size() + 100, kExpandRoom), '\0');
            const int32_t n = LzwDecode(&m_lzw, reinterpret_cast<const uint8_t*>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(room.data()),
                                        static_cast<uint32_t>(room.size()));
            if (n <= 0) return false;
            room.resize(static_cast<size_t>(n));
            bytes.swap(room);
        }
        *text = WideFromUtf8(bytes);
        return true;
    };
    std::u16string result;
    if (!open(record.substr(9, e), tag & 1, &result)) return 0;
    if (t != 0) {
        std::string tailBytes;
        std::u16string tailText;
        if (tilde != std::u16string::npos) {
            if (!Base32Decode(tailBody, &tailBytes) || tailBytes.size() < t) return 0;
            tailBytes.resize(t);
            if (!open(tailBytes, tag & 2, &tailText)) return 0;
            result += tailText;
        } else {
            result += u"~";
        }
    }
    result += ext;
    if (inVersionFolder) form |= CFN_FLAG_VERSION_FOLDER;
    if (result.find(u'\\') != std::u16string::npos) form |= CFN_FLAG_BACKSLASH;
    if (plain) *plain = lead + result;
    if (crc) *crc = recordCrc;
    if (flags) *flags = form;
    if (prefixLength) *prefixLength = static_cast<int>(lead.size());
    return 1;
}

LPCWSTR CCryptFileName::GetRelativePart(LPCWSTR path) const
{
    if (!path) return nullptr;
    auto skipLong = [](LPCWSTR p) {
        if (WcsNICmp(p, u"\\\\?\\UNC\\", 8) == 0) return p + 8;
        if (WcsNCmp(p, u"\\\\?\\", 4) == 0) return p + 4;
        return p;
    };
    LPCWSTR p = skipLong(path);
    LPCWSTR r = skipLong(m_nameRoot.c_str());
    for (; *r; ++r, ++p) {
        if (IsSep(*r) && IsSep(*p)) continue;
        if (WcsToLowerChar(*r) != WcsToLowerChar(*p)) return nullptr;
    }
    return p;
}

int CCryptFileName::EncryptPath(LPCWSTR plainPath, std::u16string* storedPath, std::u16string* versionFolder,
                                BOOL enableStore, BOOL temporary, int flags, int keep)
{
    CLockGuard guard(&m_lock);
    const std::u16string path = plainPath ? plainPath : u"";
    if (storedPath) *storedPath = path;
    if (versionFolder) versionFolder->clear();
    if (!GetRelativePart(path.c_str())) return 1;
    const size_t np = FileNamePartIndex(path);
    const std::u16string folder = path.substr(0, np);
    const std::u16string name = path.substr(np);
    if (name.empty()) return 1;

    const bool sameFolder = WcsICmp(folder.c_str(), m_longNameFolder.c_str()) == 0;
    if (sameFolder && m_cache.valid && m_cache.plain == name && m_cache.flags == flags && keep == 0) {
        if (storedPath) *storedPath = folder + m_cache.stored;
        if (versionFolder) *versionFolder = m_cache.versionFolder;
        return 1;
    }
    if (m_cache.valid && m_cache.temporary && !m_cache.longName.empty()) {
        auto it = std::find_if(m_longNames.begin(), m_longNames.end(),
                               [&](const std::u16string& l) { return WcsICmp(l.c_str(), m_cache.longName.c_str()) == 0; });
        if (it != m_longNames.end()) {
            m_longNames.erase(it);
            m_storeChanged = true;
        }
        m_cache.valid = false;
    }
    if (!sameFolder) m_cache.valid = false;
    m_temporary = temporary != 0;
    SetLongNameFolderLocked(folder, enableStore);

    if (IsEncryptedName(name.c_str(), m_mode == 1 ? 1 : 0)) {
        if (versionFolder && np >= 11 && VersionFolderAt(path.c_str() + np - 11, m_mode == 1))
            *versionFolder = path.substr(np - 11, 10);
        return 1;
    }
    std::u16string stored, longName, vf;
    if (!EncryptNameCached(name.c_str(), &stored, &longName, &vf, flags, keep)) return 0;
    if (storedPath) *storedPath = folder + stored;
    if (versionFolder) *versionFolder = vf;
    return 1;
}

int CCryptFileName::DecryptPath(LPCWSTR storedPath, std::u16string* plainPath, BOOL enableStore,
                                BOOL* hasSeparator, int* prefixLength)
{
    CLockGuard guard(&m_lock);
    const std::u16string path = storedPath ? storedPath : u"";
    if (plainPath) *plainPath = path;
    if (hasSeparator) *hasSeparator = FALSE;
    if (prefixLength) *prefixLength = 0;
    const size_t np = FileNamePartIndex(path);
    if (!IsEncryptedName(path.c_str() + np, m_mode == 1 ? 1 : 0)) return 1;
    LPCWSTR rel = GetRelativePart(path.c_str());
    const size_t rootLength = rel ? static_cast<size_t>(rel - path.c_str()) : 0;
    std::u16string folder = path.substr(0, np);
    if (np >= 11 && VersionFolderAt(path.c_str() + np - 11, m_mode == 1)) folder.resize(np - 11);
    SetLongNameFolderLocked(folder, enableStore);

    std::u16string plain;
    int lead = 0;
    const int ok = DecryptNameLocked(path.substr(rootLength), &plain, nullptr, nullptr, &lead);
    if (!ok) return 0;
    if (plainPath) *plainPath = path.substr(0, rootLength) + plain;
    if (hasSeparator) *hasSeparator = plain.find_first_of(u"\\/", static_cast<size_t>(lead)) != std::u16string::npos;
    if (prefixLength) *prefixLength = static_cast<int>(rootLength) + lead;
    return 1;
}

void CCryptFileName::SetLongNameFolder(LPCWSTR folder, BOOL enable)
{
    CLockGuard guard(&m_lock);
    SetLongNameFolderLocked(folder ? folder : u"", enable);
}

void CCryptFileName::SetLongNameFolderLocked(const std::u16string& folder, BOOL enable)
{
    if (WcsICmp(folder.c_str(), m_longNameFolder.c_str()) != 0) {
        if (m_storeEnabled && !m_longNameFolder.empty()) SaveLocked(nullptr);
        m_longNameFolder = folder;
        m_storeLoaded = false;
        m_storeEnabled = enable != 0;
        return;
    }
    if (enable) m_storeEnabled = true;
}

std::u16string CCryptFileName::StorePath(LPCWSTR path) const
{
    if (path && *path) return path;
    std::u16string folder = m_longNameFolder.empty() ? m_nameRoot : m_longNameFolder;
    if (!folder.empty() && !IsSep(folder.back())) folder.push_back(m_separator);
    return folder + StoreFileName();
}

int CCryptFileName::LoadLongNameStore(LPCWSTR path)
{
    CLockGuard guard(&m_lock);
    return LoadLocked(path);
}

int CCryptFileName::LoadLocked(LPCWSTR path)
{
    m_longNames.clear();
    m_storeLoaded = true;   // before the names go in: adding loads an unloaded store
    std::string data;
    bool read = false;
    if (m_fileSystem) {
        CBuf buffer;
        read = m_fileSystem->ReadFileData(StorePath(path).c_str(), &buffer, kMaxStoreBytes + 1, 1) == 0 &&
               buffer.Size() <= kMaxStoreBytes;
        if (read) data.assign(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
    } else {
        read = ReadLocalFile(StorePath(path), kMaxStoreBytes, &data);
    }
    if (read) {
        std::u16string text;
        if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0)
            text = WideFromUtf8(std::string_view(data).substr(3));
        else
            text = WideFromNarrow(GetACP(), data);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find_first_of(u"\r\n", start);
            if (end == std::u16string::npos) end = text.size();
            if (end > start) AddLongNameLocked(text.substr(start, end - start));
            start = end + 1;
        }
    }
    m_storeLoaded = true;
    m_storeChanged = false;
    return read ? 1 : 0;
}

int CCryptFileName::SaveLongNameStore(LPCWSTR path)
{
    CLockGuard guard(&m_lock);
    return SaveLocked(path);
}

int CCryptFileName::SaveLocked(LPCWSTR path)
{
    if (!m_storeChanged) return 1;
    const std::u16string file = StorePath(path);
    if (m_longNames.empty()) {
        if (m_fileSystem) {
            const DWORD error = m_fileSystem->RemoveFile(file.c_str(), 0, 0);
            if (error && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return 0;
        } else if (!DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
                   GetLastError() != ERROR_PATH_NOT_FOUND) {
            return 0;
        }
        m_storeChanged = false;
        return 1;
    }
    // ANSI as the format has it, unless a name would lose characters there:
    // then UTF-8 with a byte-order mark, which the reader also takes.
    const UINT acp = GetACP();
    std::u16string text;
    for (const std::u16string& l : m_longNames) text += l + u"\r\n";
    std::string data = NarrowFromWide(acp, text);
    if (acp != CP_UTF8 && WideFromNarrow(acp, data) != text) data = "\xEF\xBB\xBF" + Utf8FromWide(text);
    if (m_fileSystem ? m_fileSystem->WriteFileData(file.c_str(), data.data(), static_cast<DWORD>(data.size()), 0) != 0
                     : !ReplaceFileContentsW(file.c_str(), data.data(), data.size()))
        return 0;
    m_storeChanged = false;
    return 1;
}

int CCryptFileName::AddLongName(LPCWSTR name)
{
    CLockGuard guard(&m_lock);
    return AddLongNameLocked(name ? name : u"");
}

int CCryptFileName::AddLongNameLocked(const std::u16string& name)
{
    if (!StartsWith(name, Marker(false))) return 0;
    if (!m_storeLoaded) LoadLocked(nullptr);
    auto it = std::lower_bound(m_longNames.begin(), m_longNames.end(), name,
                               [](const std::u16string& a, const std::u16string& b) { return WcsICmp(a.c_str(), b.c_str()) < 0; });
    if (it != m_longNames.end() && WcsICmp(it->c_str(), name.c_str()) == 0) {
        if (*it == name) return 1;
        *it = name;   // a duplicate replaces the earlier entry
    } else {
        m_longNames.insert(it, name);
    }
    m_storeChanged = true;
    return 1;
}

int CCryptFileName::RemoveLongName(LPCWSTR name)
{
    CLockGuard guard(&m_lock);
    if (!name || !StartsWith(name, Marker(false))) return 0;
    auto it = std::find_if(m_longNames.begin(), m_longNames.end(),
                           [&](const std::u16string& l) { return WcsICmp(l.c_str(), name) == 0; });
    if (it == m_longNames.end()) return 0;
    m_longNames.erase(it);
    m_storeChanged = true;
    return 1;
}

std::vector<std::u16string> CCryptFileName::LongNames() const
{
    CLockGuard guard(&m_lock);
    return m_longNames;
}

void CCryptFileName::AddNameMapping(const std::u16string& key, const std::u16string& value)
{
    CLockGuard guard(&m_lock);
    m_nameMap.emplace(key, value);
}

void CCryptFileName::FindNameMappings(const std::u16string& key, std::vector<std::u16string>* values) const
{
    CLockGuard guard(&m_lock);
    values->clear();
    const size_t dot = ExtensionIndex(key);
    const size_t at = dot == std::u16string::npos ? key.size() : dot;
    if (at == 0 || key[at - 1] != u'~') return;
    auto range = m_nameMap.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) values->push_back(it->second);
}

int CCryptFileName::IsEncryptedName(LPCWSTR name, int mode)
{
    if (!name) return 0;
    const std::u16string s = name;
    const size_t np = FileNamePartIndex(s);
    LPCWSTR part = name + np;
    const bool my = mode != 0, ke = mode != 1;
    const bool versionFolder = (my && VersionFolderAt(part, true)) || (ke && VersionFolderAt(part, false));
    if (versionFolder && part[10] == 0) return 0;
    if ((my && WcsNCmp(part, u"_MY", 3) == 0) || (ke && WcsNCmp(part, u"_KE", 3) == 0))
        return part[3] == u'~' ? 2 : 1;
    return 0;
}

int CCryptFileName::IsVersionFolderName(LPCWSTR name, int mode)
{
    if (!name) return 0;
    const bool my = mode != 0, ke = mode != 1;
    if (!((my && VersionFolderAt(name, true)) || (ke && VersionFolderAt(name, false)))) return 0;
    return name[10] == 0 || IsSep(name[10]) ? 1 : 0;
}

int CCryptFileName::FolderHasEncryptedNames(LPCWSTR folder, int modeFlag)
{
    if (!folder) return 0;
    std::u16string base = folder;
    if (!base.empty() && !IsSep(base.back())) base.push_back(u'/');
    BYTE* list = nullptr;
    int32_t capacity = 0;
    if (ListLocalFolder((base + u"*.*").c_str(), list, capacity, 0, 0) != 0) return 0;
    const bool my = modeFlag == 1;
    int result = 0;
    int versionFolders = 0;
    CFileListWalk walk(list, capacity);
    while (!result) {
        const FILE_LIST_ITEM* item = walk.Next();
        if (!item) break;
        const WCHAR* name = item->Name();
        if (!item->folder) {
            if (IsEncryptedName(name, modeFlag)) result = 1;
            continue;
        }
        if (WcsLen(name) != 10 || !VersionFolderAt(name, my)) continue;
        if (++versionFolders >= 2)
            result = 2;
        else if (FolderHasEncryptedNames((base + name).c_str(), modeFlag) == 1)
            result = 1;
    }
    std::free(list);
    return result;
}
