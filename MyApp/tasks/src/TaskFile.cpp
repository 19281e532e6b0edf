// The task file: the project XML behind a header with its MD5 digest,
// AES-encrypted under the task-file password, kept in three generations.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/CryptData.h"
#include "foundation/DataBlob.h"
#include "foundation/Digests.h"
#include "foundation/PathUtils.h"
#include "foundation/Strings.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/replacefile.h"
#include "platform/wstr.h"
#include "tasks/GlobalSettings.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePassword.h"
#include "tasks/TaskMngr.h"
#include "TaskFileIo.h"

namespace {

constexpr char kMagicCurrent[8] = {'K', 'V', '_', 'T', 'K', 'E', 'N', 0};
constexpr char kMagicOld[8] = {'K', 'V', '_', 'T', 'A', 'S', 'K', 0};
constexpr uint32_t kFormatWord = 0x13000100u;
constexpr size_t kHeaderSize = 35;   // magic, format, zero, digest, BOM
// Task files hold protected passwords: only their owner reads them.
constexpr unsigned kTaskFileMode = 0600;

std::u16string WithExtension(const std::u16string& path, const WCHAR* ext)
{
    std::vector<WCHAR> buf(path.size() + 16);
    lstrcpynW(buf.data(), path.c_str(), static_cast<int>(buf.size()));
    ReplaceExtension(buf.data(), static_cast<int>(buf.size()), ext);
    std::u16string out = buf.data();
    if (out.size() > kTaskFilePathLimit) out.resize(kTaskFilePathLimit);
    return out;
}

bool EndsWithNoCase(const std::u16string& s, const WCHAR* ext)
{
    const size_t n = WcsLen(ext);
    return s.size() >= n && WcsICmp(s.c_str() + s.size() - n, ext) == 0;
}


void PutU32(BYTE* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Key form 2: the password bytes read as UTF-16LE, given as text.
std::u16string PasswordAsUtf16(const std::string& pw)
{
    std::u16string text;
    for (size_t i = 0; i < pw.size(); i += 2) {
        const unsigned lo = static_cast<unsigned char>(pw[i]);
        const unsigned hi = i + 1 < pw.size() ? static_cast<unsigned char>(pw[i + 1]) : 0;
        const WCHAR unit = static_cast<WCHAR>(lo | hi << 8);
        if (!unit) break;
        text.push_back(unit);
    }
    return text;
}

// Decrypted text that starts like an XML document, or false.
bool DecryptWith(ICryptData* cipher, const BYTE* blob, DWORD n, std::vector<char>* text)
{
    text->assign(static_cast<size_t>(n) + 100, 0);
    DWORD size = static_cast<DWORD>(text->size());
    if (!DecryptDataBlob(blob, n, reinterpret_cast<BYTE*>(text->data()), &size, cipher)) return false;
    text->resize(size);
    return size >= 5 && std::memcmp(text->data(), "<?xml", 5) == 0;
}

bool HasBom(const char* p) { return std::memcmp(p, "\xEF\xBB\xBF", 3) == 0; }

} // namespace

bool FileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::u16string OlderGeneration(const std::u16string& name)
{
    if (EndsWithNoCase(name, u".qmvr")) return WithExtension(name, u".qmvr1");
    if (EndsWithNoCase(name, u".tknf"))
        return WithExtension(name, GlobalSettings().bSavePlainSetting ? u".qmvr" : u".qmvr1");
    if (EndsWithNoCase(name, u".qmvr1")) return WithExtension(name, u".qmvr2");
    if (EndsWithNoCase(name, u".knf")) return WithExtension(name, u".knf~");
    if (EndsWithNoCase(name, u".knf~")) return WithExtension(name, u".kn~~");
    return {};
}

std::u16string OlderCopyReport(const std::u16string& first, const std::u16string& read)
{
    return u"The setting file [" + first + u"] is damaged or missing; its previous copy [" + read + u"] was read.";
}

CAddedGroups::CAddedGroups(CTaskMngr& manager) : m_manager(manager), m_before(manager.groups)
{
    m_service = manager.GetServiceGroup(0);
    m_serviceTasks = m_service ? m_service->tasks.size() : 0;
}

void CAddedGroups::Drop()
{
    std::vector<CSyncGroup*>& groups = m_manager.groups;
    for (size_t i = groups.size(); i-- > 0;) {
        if (std::find(m_before.begin(), m_before.end(), groups[i]) == m_before.end()) {
            delete groups[i];
            groups.erase(groups.begin() + static_cast<long>(i));
        }
    }
    if (m_service && std::find(groups.begin(), groups.end(), m_service) != groups.end())
        while (m_service->tasks.size() > m_serviceTasks) {
            delete m_service->tasks.back();
            m_service->tasks.pop_back();
        }
}

bool ReadWholeFile(const WCHAR* path, std::vector<char>* data, bool* exists)
{
    data->clear();
    *exists = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart < 0x40000000;
    if (ok) {
        data->resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = data->empty() || (ReadFile(file, data->data(), static_cast<DWORD>(data->size()), &read, nullptr) &&
                               read == data->size());
    }
    CloseHandle(file);
    if (!ok) data->clear();
    return ok;
}

// 0 parsed, 5 out of memory, 6 syntax error. data may carry a byte-order
// mark; UTF-16LE text is converted first.
int ParseProjectText(std::vector<char>& data, CXmlTag* root, CXmlError* errors)
{
    std::string text;
    if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0) {
        text.assign(data.data() + 3, data.size() - 3);
    } else if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
               static_cast<unsigned char>(data[1]) == 0xFE) {
        std::u16string wide;
        for (size_t i = 2; i + 1 < data.size(); i += 2)
            wide.push_back(static_cast<WCHAR>(static_cast<unsigned char>(data[i]) |
                                              static_cast<unsigned char>(data[i + 1]) << 8));
        text = Utf8FromWide(wide);
    } else {
        text.assign(data.data(), data.size());
    }
    const char* p = text.c_str();
    for (;;) {
        XmlSkipSpace(&p, errors);
        if (!*p) return 0;
        root->Clear();
        const int r = root->Parse(&p, errors);
        if (r == 1) return 6;
        if (r == 2) return 5;
        if (!root->name) return 0;
        // The declaration and comments come before the root element.
        if (root->name[0] != '?' && root->name[0] != '!') return 0;
    }
}

// Code 1 also for anything that is no task file: a cut or changed header,
// text without a root element or with another root. *empty tells a file
// without content (0 bytes or only the byte-order mark), which reads as an
// empty project.
int CTaskMngr::ReadTaskFilePass(const std::u16string& path, int owner, std::string* parseErrors, bool* empty)
{
    std::vector<char> data;
    bool exists = false;
    *empty = false;
    if (!ReadWholeFile(path.c_str(), &data, &exists)) return 1;
    if (data.empty() || (data.size() == 3 && HasBom(data.data()))) {
        *empty = true;
        return 0;
    }
    const bool current = data.size() >= 8 && std::memcmp(data.data(), kMagicCurrent, 8) == 0;
    const bool old = data.size() >= 8 && std::memcmp(data.data(), kMagicOld, 8) == 0;
    if (current || old) {
        const size_t payload = current ? 32 : 8;
        // A header without a cipher blob behind it is a cut file.
        if (data.size() <= payload + 3 || !HasBom(data.data() + payload)) return 1;
        const BYTE* blob = reinterpret_cast<const BYTE*>(data.data()) + payload + 3;
        const DWORD blobLength = static_cast<DWORD>(data.size() - payload - 3);
        const std::string password = GetTaskFilePassword();
        std::vector<char> text;
        CCryptDataAES form1;
        if (!form1.SetPasswordBytes(password.c_str())) return 5;
        bool decrypted = DecryptWith(&form1, blob, blobLength, &text);
        if (!decrypted) {
            CCryptDataAES form2;
            const std::u16string wide = PasswordAsUtf16(password);
            decrypted = form2.CreateKey(wide.c_str(), 0, nullptr, 0) && DecryptWith(&form2, blob, blobLength, &text);
        }
        if (!decrypted) return 1;
        if (current) {
            uint8_t digest[16];
            Md5Context md5;
            Md5Init(&md5);
            Md5Update(&md5, text.data(), static_cast<uint32_t>(text.size()));
            Md5Final(&md5, digest);
            if (std::memcmp(digest, data.data() + 16, 16) != 0) return 4;
        }
        std::vector<char> plain(data.data() + payload, data.data() + payload + 3);
        plain.insert(plain.end(), text.begin(), text.end());
        data.swap(plain);
    }
    // Plain text holds no zero byte, except as UTF-16.
    const bool utf16 = data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
                       static_cast<unsigned char>(data[1]) == 0xFE;
    if (!utf16 && std::memchr(data.data(), 0, data.size())) return 1;
    CXmlTag root;
    CXmlError errors;
    const int parsed = ParseProjectText(data, &root, &errors);
    if (parsed == 6) {
        CWString errorText;
        errors.FormatErrors(errorText);
        if (parseErrors && errorText.GetText()) *parseErrors = Utf8FromWide(errorText.GetText());
        return 6;
    }
    if (parsed) return parsed;
    if (!root.name || !XmlNameEquals(root.name, "Project", false)) return 1;
    return root.ChildCount() ? ReadProjectXml(this, &root, owner) : 0;
}

int CTaskMngr::LoadTaskFile(const WCHAR* path, int owner, tagTASKFILE_LOAD_INFO* info)
{
    if (!path || !path[0]) return 1;
    std::u16string name = path;
    if (name.size() > kTaskFilePathLimit) name.resize(kTaskFilePathLimit);
    if (GlobalSettings().bSavePlainSetting) name = WithExtension(name, u".tknf");
    const std::u16string first = name;
    Lock();
    int code = 1;
    std::string parseErrors;
    bool fellBack = false;
    std::vector<std::u16string>& unread = m_unreadGenerations[owner ? 1 : 0];
    unread.clear();
    try {
        for (int pass = 0; pass < 4; ++pass) {
            // What a failed pass added is dropped before the next one.
            CAddedGroups added(*this);
            parseErrors.clear();
            bool empty = false;
            code = ReadTaskFilePass(name, owner, &parseErrors, &empty);
            // A file without content is an empty project only when there is
            // no older generation: a save never writes one.
            if (!(code == 1 || code == 4 || code == 6 || (code == 0 && empty))) break;
            const std::u16string older = OlderGeneration(name);
            if (older.empty() || !FileExists(older)) break;
            added.Drop();
            if (FileExists(name)) unread.push_back(name);
            // Also a missing newest copy: the user should know an older one was read.
            fellBack = true;
            name = older;
        }
    } catch (...) {
        code = 5;
    }
    if (code != 0 && FileExists(name)) unread.push_back(name);
    Unlock();

    std::u16string report;
    const bool exists = FileExists(name);
    char number[16];
    std::snprintf(number, sizeof number, "%d", code);
    switch (code) {
    case 0:
        SetTasksModified(owner, 0);
        // The user learns that the newest copy was damaged and an older one
        // was read, so the damage is not silently overwritten unnoticed.
        if (fellBack)
            report = OlderCopyReport(first, name);
        break;
    case 3:
        report = u"Can not read newer setting file [" + name + u"]!";
        break;
    case 6:
        report = u"Invalid setting file [" + name + u"]! Error Parse data: " + WideFromUtf8(parseErrors);
        break;
    case 1:
    case 4:
    case 5:
        if (exists) report = u"Invalid setting file [" + name + u"]! Error: " + WideFromUtf8(number);
        break;
    default:
        break;
    }
    if (info) {
        info->pathRead = name;
        info->usedOlderGeneration = fellBack;
        info->report = report;
    }
    return code;
}

int CTaskMngr::SaveTaskFile(const WCHAR* path, int owner)
{
    if (!path || !path[0]) return 0;
    std::u16string base = path;
    if (base.size() > kTaskFilePathLimit) base.resize(kTaskFilePathLimit);
    const std::u16string current = WithExtension(base, u".qmvr");
    const std::u16string previous = WithExtension(base, u".qmvr1");
    const std::u16string oldest = WithExtension(base, u".qmvr2");
    Lock();
    int ok = 0;
    try {
        CXmlOut out;
        // An incomplete document would lose tasks: nothing is written then.
        if (WriteProjectXml(this, &out, owner)) {
            const BYTE* xml = out.buffer.Data();
            const DWORD n = out.buffer.Size();
            std::vector<BYTE> file(static_cast<size_t>(n) + 143, 0);
            std::memcpy(file.data(), kMagicCurrent, 8);
            PutU32(file.data() + 8, kFormatWord);
            Md5Context md5;
            Md5Init(&md5);
            Md5Update(&md5, xml, n);
            Md5Final(&md5, file.data() + 16);
            file[32] = 0xEF;
            file[33] = 0xBB;
            file[34] = 0xBF;
            const std::string password = GetTaskFilePassword();
            CCryptDataAES cipher;
            DWORD blobSize = n + 108;
            bool encrypted = cipher.SetPasswordBytes(password.c_str()) &&
                             EncryptDataBlob(xml, n, file.data() + kHeaderSize, &blobSize, &cipher);
            if (encrypted) {
                CCryptDataAES check;
                std::vector<char> text;
                encrypted = check.SetPasswordBytes(password.c_str()) &&
                            DecryptWith(&check, file.data() + kHeaderSize, blobSize, &text) && text.size() == n &&
                            std::memcmp(text.data(), xml, n) == 0;
            }
            // A file that does not encrypt is not written in the clear; the
            // save fails and the edits stay marked unsaved.
            CFileReplace replace;
            if (encrypted && replace.Begin(current.c_str(), kTaskFileMode) == 0 &&
                replace.Write(file.data(), kHeaderSize + blobSize) == 0) {
                const std::u16string plain = WithExtension(base, u".tknf");
                // Generations the last load could not read stay as they are,
                // beside the new ones.
                std::vector<std::u16string>& unread = m_unreadGenerations[owner ? 1 : 0];
                for (const std::u16string& name : unread)
                    if ((name == current || name == previous || name == oldest || name == plain) && FileExists(name))
                        MoveFileExW(name.c_str(), (name + u".damaged").c_str(), MOVEFILE_REPLACE_EXISTING);
                if (GlobalSettings().bSavePlainSetting) {
                    std::vector<BYTE> text{0xEF, 0xBB, 0xBF};
                    text.insert(text.end(), xml, xml + n);
                    ReplaceFileContentsW(plain.c_str(), text.data(), text.size(), kTaskFileMode);
                }
                // The current generation is copied, not moved, so a complete
                // ".qmvr" exists at every moment. Without one, the older
                // generations stay where they are.
                std::vector<char> before;
                bool exists = false;
                if (ReadWholeFile(current.c_str(), &before, &exists)) {
                    MoveFileExW(previous.c_str(), oldest.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
                    ReplaceFileContentsW(previous.c_str(), before.data(), before.size(), kTaskFileMode);
                }
                ok = replace.Commit() == 0 ? 1 : 0;
                if (ok) unread.clear();
            }
        }
    } catch (...) {
        ok = 0;
    }
    Unlock();
    if (ok) SetTasksModified(owner, 0);
    return ok;
}
