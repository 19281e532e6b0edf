#include "shell/TaskExchange.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/CryptData.h"
#include "foundation/FileUtils.h"
#include "foundation/Xml.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/wstr.h"
#include "shell/ListViewTask.h"
#include "tasks/LegacyTasks.h"
#include "tasks/ProductKeys.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskMngr.h"
#include "tasks/TaskXml.h"

namespace {

constexpr const WCHAR* kExchangeKeyValue = u"TaskExchangeKey";

// This user's key for the secrets of clipboard and drag blocks: random,
// made once and kept in the user's own settings, so that only programs of
// this user read the passwords of a copied task.
std::u16string ExchangeKeyText()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return u"";
    WCHAR text[80] = {};
    DWORD type = 0, bytes = sizeof text - sizeof(WCHAR);
    if (RegQueryValueExW(key, kExchangeKeyValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ && std::u16string(text).size() >= 32) {
        RegCloseKey(key);
        return text;
    }
    unsigned char random[32];
    std::u16string made;
    if (RAND_bytes(random, sizeof random) == 1) {
        static const char digits[] = "0123456789abcdef";
        for (unsigned char b : random) {
            made.push_back(static_cast<WCHAR>(digits[b >> 4]));
            made.push_back(static_cast<WCHAR>(digits[b & 15]));
        }
        RegSetValueExW(key, kExchangeKeyValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(made.c_str()),
                       static_cast<DWORD>((made.size() + 1) * sizeof(WCHAR)));
    }
    RegCloseKey(key);
    return made;
}

std::unique_ptr<CCryptDataAES> KeyFromText(const std::u16string& text)
{
    if (text.empty()) return nullptr;
    auto key = std::make_unique<CCryptDataAES>();
    if (!key->CreateKey(text.c_str(), 0, nullptr, 0)) return nullptr;
    return key;
}

// The root element of the text: the declaration and comments before it
// are passed over. False on a syntax error or no element.
bool ParseRoot(const std::string& text, CXmlTag* root)
{
    CXmlError errors;
    const char* p = text.c_str();
    for (;;) {
        XmlSkipSpace(&p, &errors);
        if (!*p) return false;
        root->Clear();
        if (root->Parse(&p, &errors) != 0 || !root->name) return false;
        if (root->name[0] != '?' && root->name[0] != '!') return true;
    }
}

// The envelope's version rules: missing or malformed is the current
// format; without either of the two top bits both are set.
uint32_t EnvelopeVersion(const CXmlTag* root)
{
    uint32_t v = kTaskXmlNewestVersion;
    for (int i = 0; i < root->AttributeCount(); ++i) {
        const CXmlAttrb* a = root->Attribute(i);
        if (a && a->name[0] && XmlNameEquals(a->name, "Version", false)) {
            uint32_t parsed = 0;
            if (ParseDottedVersion(a->value ? a->value : "", &parsed)) v = parsed;
        }
    }
    if (!(v & 0x30000000u)) v |= 0x30000000u;
    return v;
}

std::u16string ElementWide(const CXmlTag* e, size_t most)
{
    std::u16string w = WideFromUtf8(e->text ? e->text : "");
    if (w.size() > most) w.resize(most);
    return w;
}

// Reads an envelope's groups into task; passKey: read GroupPass and key
// the following tasks with it (export files), else the exchange key.
bool ReadEnvelope(const CXmlTag* root, tagSYNC_ITEM* task, tagTASK_XML_SOURCE* source, bool passKey)
{
    if (!root->name || !XmlNameEquals(root->name, "Project", false) || !root->ChildCount()) return false;
    const uint32_t version = EnvelopeVersion(root);
    if (source) source->version = version;
    if (version > kTaskXmlNewestVersion) return false;
    std::unique_ptr<CCryptDataAES> exchange = passKey ? nullptr : KeyFromText(ExchangeKeyText());
    bool read = false;
    for (int i = 0; i < root->ChildCount(); ++i) {
        const CXmlTag* g = root->Child(i);
        if (!g->name) continue;
        if (XmlNameEquals(g->name, "PrjFile", false)) {
            if (source) source->projectFile = ElementWide(g, 260);
            continue;
        }
        if (!XmlNameEquals(g->name, "Group", false) || !g->ChildCount()) continue;
        int kind = 0;
        std::unique_ptr<CCryptDataAES> groupKey;
        for (int j = 0; j < g->ChildCount(); ++j) {
            const CXmlTag* e = g->Child(j);
            if (!e->name) continue;
            if (XmlNameEquals(e->name, "GroupType", false)) {
                kind = TextToUInt(e->text ? e->text : "") == GROUP_SERVICE ? 1 : 0;
            } else if (passKey && XmlNameEquals(e->name, "GroupPass", false)) {
                WCHAR pass[kGroupPasswordSize] = {};
                ReadProtectedString(e->text ? e->text : "", pass, kGroupPasswordSize);
                groupKey = KeyFromText(pass);
                OPENSSL_cleanse(pass, sizeof pass);
            } else if (XmlNameEquals(e->name, "Task", false) && e->ChildCount()) {
                task->bServiceTask = kind;
                if (ReadTaskOptionsXml(task, e, passKey ? groupKey.get() : exchange.get(), version)) read = true;
                task->bServiceTask = kind;
                if (source) source->sourceKind = kind;
            }
        }
    }
    return read;
}

bool FileExtensionIs(const WCHAR* path, const char16_t* ext)
{
    const std::u16string p = path;
    const size_t dot = p.rfind(u'.'), slash = p.find_last_of(u"/\\");
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return false;
    return WcsICmp(p.c_str() + dot, ext) == 0;
}

bool HasExtension(const WCHAR* path)
{
    const std::u16string p = path;
    const size_t dot = p.rfind(u'.'), slash = p.find_last_of(u"/\\");
    return dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) && dot + 1 < p.size();
}

int ReadLegacyTaskFile(const WCHAR* path, tagSYNC_ITEM* task, int* service)
{
    CBuf data;
    if (!ReadWholeFileToBuf(path, data) || data.Size() == 0) return 0;
    try {
        CLegacyArchive ar(data.Data(), data.Size(), true);
        char marker[8];
        ar.Read(marker, sizeof marker);
        if (std::memcmp(marker, LEGACY_ARCHIVE_MAGIC, 8) != 0) return 0;
        const uint32_t version = ar.ReadU32();
        ar.SetWide(ar.ReadU32() != 0);
        if (version > LEGACY_ARCHIVE_VERSION) return 0;
        ReadLegacyTaskRecord(ar, task, version);
        if (version > 0x34000005) *service = ar.ReadI32() == 1 ? 1 : 0;
    } catch (const CLegacyArchiveError&) {
        return 0;
    }
    task->bServiceTask = *service;
    if (!task->General.szTaskName[0]) MakeDefaultTaskName(task, task->General.szTaskName);
    return 1;
}

}   // namespace

bool MakeTaskXmlBytes(const tagSYNC_ITEM* task, const CSyncGroup* group, UINT format, const WCHAR* projectFile,
                      std::string* block)
{
    if (!task || !group) return false;
    if (format == ServiceTaskClipboardFormat() &&
        (IsMailStoreSideKind(task->General.Side1.dwFileSys) || IsMailStoreSideKind(task->General.Side2.dwFileSys)))
        return false;
    std::unique_ptr<CCryptDataAES> key = KeyFromText(ExchangeKeyText());
    if (!key) return false;
    CXmlOut out;
    bool ok = out.WriteRaw(kXmlDeclarationLine) &&
              out.OpenElementAttr("Project", "version", "17.0.0.1", 0, true) &&
              out.WriteString("PrjFile", projectFile ? projectFile : u"", 0) && out.OpenElement("Group", 0, true) &&
              out.WriteString("GroupName", group->name, 0) && out.WriteUInt("GroupType", group->type, 0) &&
              out.OpenElement("Task", 0, true) && WriteTaskOptionsXml(task, &out, key.get(), 2) &&
              out.CloseElement("Task", 0, true) && out.CloseElement("Group", 0, true) &&
              out.CloseElement("Project", 0, true);
    if (!ok) return false;
    const uint32_t n = out.buffer.Size();
    block->resize(4 + n);
    for (int i = 0; i < 4; ++i) (*block)[i] = static_cast<char>(n >> (8 * i) & 0xFF);
    std::memcpy(block->data() + 4, out.buffer.Data(), n);
    return true;
}

HGLOBAL MakeTaskXmlBlock(const tagSYNC_ITEM* task, const CSyncGroup* group, UINT format, const WCHAR* projectFile)
{
    std::string bytes;
    if (!MakeTaskXmlBytes(task, group, format, projectFile, &bytes)) return nullptr;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!memory) return nullptr;
    void* p = GlobalLock(memory);
    if (!p) {
        GlobalFree(memory);
        return nullptr;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(memory);
    return memory;
}

bool ReadTaskXmlBlock(const void* data, size_t size, tagSYNC_ITEM* task, tagTASK_XML_SOURCE* source)
{
    if (!data || size < 4) return false;
    const auto* b = static_cast<const unsigned char*>(data);
    const uint32_t n = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    // The count must agree with the block: a cut block is refused, not read short.
    if (n == 0 || n > size - 4) return false;
    const std::string text(reinterpret_cast<const char*>(b + 4), n);
    if (text.find('\0') != std::string::npos) return false;
    CXmlTag root;
    if (!ParseRoot(text, &root)) return false;
    return ReadEnvelope(&root, task, source, false);
}

int WriteTaskExportFile(const WCHAR* path, const tagSYNC_ITEM* task, const CSyncGroup* group)
{
    if (!path || !task || !group) return 0;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::unique_ptr<CCryptDataAES> key = group->password[0] ? KeyFromText(group->password) : nullptr;
    CXmlOut out;
    bool ok = out.WriteRaw(kXmlDeclarationLine) && out.OpenElementAttr("Project", "version", "16.0.0.1", 0, true) &&
              out.OpenElement("Group", 0, true) && out.WriteUInt("GroupType", group->type, 0);
    if (ok && group->password[0]) ok = (key != nullptr) && out.WriteProtectedString("GroupPass", group->password, 0);
    ok = ok && out.OpenElement("Task", 0, true) && WriteTaskOptionsXml(task, &out, key.get(), 2) &&
         out.CloseElement("Task", 0, true) && out.CloseElement("Group", 0, true) &&
         out.CloseElement("Project", 0, true);
    int result = 0;
    if (ok) {
        DWORD written = 0, written2 = 0;
        const bool bom = WriteFile(file, "\xEF\xBB\xBF", 3, &written, nullptr) && written == 3;
        const bool body = bom && WriteFile(file, out.buffer.Data(), out.buffer.Size(), &written2, nullptr) &&
                          written2 == out.buffer.Size();
        result = body ? 1 : 0;
    }
    CloseHandle(file);
    return result;
}

int ReadTaskImportFile(const WCHAR* path, tagSYNC_ITEM* task, int* service)
{
    int ownerKind = 0;
    if (!service) service = &ownerKind;
    *service = 0;
    if (!path || !task || !HasExtension(path)) return 0;
    if (FileExtensionIs(path, u".kni")) return ReadLegacyTaskFile(path, task, service);
    CBuf data;
    if (!ReadWholeFileToBuf(path, data) || data.Size() < 4) return 0;
    const auto* b = data.Data();
    std::string text;
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        text.assign(reinterpret_cast<const char*>(b) + 3, data.Size() - 3);
    } else if (b[0] == 0xFF && b[1] == 0xFE) {
        std::u16string wide;
        for (uint32_t i = 2; i + 1 < data.Size(); i += 2) wide.push_back(static_cast<WCHAR>(b[i] | b[i + 1] << 8));
        text = Utf8FromWide(wide);
    } else {
        text.assign(reinterpret_cast<const char*>(b), data.Size());
    }
    if (text.find('\0') != std::string::npos) return 0;
    CXmlTag root;
    if (!ParseRoot(text, &root)) return 0;
    tagTASK_XML_SOURCE source;
    if (!ReadEnvelope(&root, task, &source, true)) return 0;
    *service = source.sourceKind;
    return 1;
}
