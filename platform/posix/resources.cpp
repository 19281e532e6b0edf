#include "platform/resources.h"
#include "platform/version.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <unistd.h>
#include <utility>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "resources_internal.h"

// The program's built-in resources, when the program embeds them (the
// generated source of lang/). Weak, so that a program without them still
// links and simply has no strings.
extern "C" {
extern const unsigned char tvx_program_res_data[] __attribute__((weak));
extern const size_t tvx_program_res_size __attribute__((weak));
}

namespace {

constexpr WORD kRtString = 6;
constexpr size_t kMaxModuleBytes = 64u << 20;
constexpr uint32_t kOrdinalNone = 0xFFFFFFFFu;

struct tagRES_ENTRY {
    uint32_t typeOrdinal;    // kOrdinalNone when the type is a name
    uint32_t nameOrdinal;    // kOrdinalNone when the resource has a name
    WORD language;
    const uint8_t* data;
    uint32_t size;
    std::u16string typeName; // when the type is a name
    std::u16string name;     // when the resource has a name
};

struct CResourceModule {
    std::vector<uint8_t> bytes;          // owned copy for loaded modules
    std::vector<tagRES_ENTRY> entries;
    std::deque<std::vector<uint8_t>> rewritten;   // data of entries given in another layout
    std::u16string path;                 // the file it was loaded from
};

uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

WORD ReadU16(const uint8_t* p)
{
    WORD v;
    std::memcpy(&v, p, 2);
    return v;
}

// A type or name field of an entry header: 0xFFFF and an ordinal, or a
// terminated UTF-16 name. Advances pos; false when it runs past end.
bool ReadId(const uint8_t* base, size_t& pos, size_t end, uint32_t& ordinal, std::u16string& name)
{
    if (end - pos < 2) return false;
    if (ReadU16(base + pos) == 0xFFFF) {
        if (end - pos < 4) return false;
        ordinal = ReadU16(base + pos + 2);
        pos += 4;
        return true;
    }
    ordinal = kOrdinalNone;
    for (;;) {
        if (end - pos < 2) return false;
        const WORD c = ReadU16(base + pos);
        pos += 2;
        if (c == 0) return true;
        name += static_cast<char16_t>(c);
    }
}

// The .res layout: entries of DataSize, HeaderSize, TYPE, NAME (each
// DWORD-aligned within the header), DataVersion, MemoryFlags, LanguageId,
// Version, Characteristics, then the data, padded to a DWORD. Every size is
// checked against the bytes there are.
bool ParseRes(const uint8_t* base, size_t size, std::vector<tagRES_ENTRY>& entries)
{
    size_t offset = 0;
    while (offset < size) {
        if (size - offset < 32) return false;
        const uint32_t dataSize = ReadU32(base + offset);
        const uint32_t headerSize = ReadU32(base + offset + 4);
        if (headerSize < 32 || headerSize > size - offset || dataSize > size - offset - headerSize) return false;
        const size_t headerEnd = offset + headerSize;
        size_t pos = offset + 8;
        tagRES_ENTRY e{};
        if (!ReadId(base, pos, headerEnd, e.typeOrdinal, e.typeName) || !ReadId(base, pos, headerEnd, e.nameOrdinal, e.name))
            return false;
        pos = offset + ((pos - offset + 3) & ~size_t{3});
        if (pos > headerEnd || headerEnd - pos < 16) return false;
        e.language = ReadU16(base + pos + 6);
        e.data = base + headerEnd;
        e.size = dataSize;
        // The leading empty entry marks the file as 32-bit resources.
        const bool marker = e.typeOrdinal == 0 && e.nameOrdinal == 0 && dataSize == 0;
        if (!marker) entries.push_back(e);
        const size_t next = headerEnd + dataSize;
        offset = next + ((4 - (next & 3)) & 3);
    }
    return true;
}

// RT_TOOLBAR as published: WORD version 1, image width, image height,
// item count, then one WORD command id per item (0: a separator). GNU
// windres writes its TOOLBAR statement as DWORD width, height, count and
// DWORD ids instead; such data is given to callers in the published layout.
void NormaliseToolbars(CResourceModule& m)
{
    constexpr uint32_t kToolbar = 241;
    for (tagRES_ENTRY& e : m.entries) {
        if (e.typeOrdinal != kToolbar || e.size < 12 || e.size % 4) continue;
        const uint32_t width = ReadU32(e.data), height = ReadU32(e.data + 4), count = ReadU32(e.data + 8);
        const bool published = ReadU16(e.data) == 1 && e.size == 8 + 2 * static_cast<size_t>(ReadU16(e.data + 6));
        if (published || width > 0xFFFF || height > 0xFFFF || count > 0xFFFF || e.size != 12 + 4 * size_t{count})
            continue;
        std::vector<uint8_t> out(8 + 2 * size_t{count});
        const WORD head[4] = {1, static_cast<WORD>(width), static_cast<WORD>(height), static_cast<WORD>(count)};
        std::memcpy(out.data(), head, sizeof head);
        bool fits = true;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = ReadU32(e.data + 12 + 4 * size_t{i});
            fits = fits && id <= 0xFFFF;
            const WORD w = static_cast<WORD>(id);
            std::memcpy(out.data() + 8 + 2 * size_t{i}, &w, 2);
        }
        if (!fits) continue;
        m.rewritten.push_back(std::move(out));
        e.data = m.rewritten.back().data();
        e.size = static_cast<uint32_t>(m.rewritten.back().size());
    }
}

struct tagMODULES {
    std::mutex lock;
    std::set<const CResourceModule*> loaded;
};

tagMODULES& Modules()
{
    static tagMODULES* modules = new tagMODULES;   // lives as long as the process
    return *modules;
}

CResourceModule* ProgramModule()
{
    static CResourceModule* program = [] {
        auto* m = new CResourceModule;
        if (&tvx_program_res_size != nullptr && tvx_program_res_data != nullptr &&
            !ParseRes(tvx_program_res_data, tvx_program_res_size, m->entries))
            m->entries.clear();   // a damaged build output gives no strings rather than wrong ones
        NormaliseToolbars(*m);
        return m;
    }();
    return program;
}

std::atomic<HINSTANCE> g_activeModule{nullptr};

// Call with the module lock held.
const CResourceModule* FindModule(HINSTANCE instance)
{
    const CResourceModule* program = ProgramModule();
    if (!instance || instance == program) return program;
    auto& loaded = Modules().loaded;
    auto it = loaded.find(static_cast<const CResourceModule*>(instance));
    return it == loaded.end() ? nullptr : *it;
}

} // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (moduleName) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ProgramModule();
}

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags)
{
    (void)file;
    if (!(flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE))) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string native;
    if (const DWORD e = NativePathFromWide(path, native)) {
        SetLastError(e);
        return nullptr;
    }
    FILE* f = std::fopen(native.c_str(), "rb");
    if (!f) {
        SetLastError(Win32FromErrno(errno));
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    bool tooLarge = false;
    for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), f)) > 0;) {
        if (bytes.size() + got > kMaxModuleBytes) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool readError = std::ferror(f) != 0;
    const int readErrno = errno;
    std::fclose(f);
    if (readError && !tooLarge) {
        SetLastError(Win32FromErrno(readErrno));
        return nullptr;
    }
    if (tooLarge) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    HMODULE module = tvx_resources::ModuleFromBytes(std::move(bytes));
    if (module) static_cast<CResourceModule*>(module)->path = path;
    return module;
}

bool tvx_resources::LoadedModulePath(HMODULE module, std::u16string& path)
{
    std::lock_guard<std::mutex> guard(Modules().lock);
    const auto* m = static_cast<const CResourceModule*>(module);
    if (!module || !Modules().loaded.count(m) || m->path.empty()) return false;
    path = m->path;
    return true;
}

HMODULE tvx_resources::ModuleFromBytes(std::vector<uint8_t> bytes)
{
    auto* module = new CResourceModule;
    module->bytes = std::move(bytes);
    if (module->bytes.size() > kMaxModuleBytes || !ParseRes(module->bytes.data(), module->bytes.size(), module->entries)) {
        delete module;
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    NormaliseToolbars(*module);
    std::lock_guard<std::mutex> guard(Modules().lock);
    Modules().loaded.insert(module);
    return module;
}

BOOL FreeLibrary(HMODULE module)
{
    const CResourceModule* m = static_cast<const CResourceModule*>(module);
    {
        std::lock_guard<std::mutex> guard(Modules().lock);
        if (!Modules().loaded.erase(m)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // A freed language module must not stay the active one.
    HINSTANCE expected = module;
    g_activeModule.compare_exchange_strong(expected, nullptr);
    delete m;
    return TRUE;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax)
{
    if (!buffer || bufferMax < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = 0;
    std::lock_guard<std::mutex> guard(Modules().lock);
    const CResourceModule* m = FindModule(instance);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Strings come in blocks of 16: block (id / 16) + 1, each string a
    // length and that many characters.
    const uint32_t block = (id & 0xFFFFu) / 16 + 1;
    const uint32_t index = id % 16;
    for (const tagRES_ENTRY& e : m->entries) {
        if (e.typeOrdinal != kRtString || e.nameOrdinal != block) continue;
        size_t pos = 0;
        for (uint32_t i = 0;; ++i) {
            if (e.size - pos < 2) break;
            const size_t length = ReadU16(e.data + pos);
            pos += 2;
            if (length > (e.size - pos) / 2) break;
            if (i == index) {
                if (length == 0) break;
                const size_t n = length < static_cast<size_t>(bufferMax) - 1 ? length : static_cast<size_t>(bufferMax) - 1;
                std::memcpy(buffer, e.data + pos, n * 2);
                buffer[n] = 0;
                return static_cast<int>(n);
            }
            pos += length * 2;
        }
        break;
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}

namespace {

// An id of FindResourceW: an ordinal in the low word of the pointer, "#123"
// for ordinal 123, or a name compared without regard to ASCII case (the
// resource compiler stores names upper-cased).
bool IdMatches(LPCWSTR id, uint32_t ordinal, const std::u16string& name)
{
    const auto value = reinterpret_cast<uintptr_t>(id);
    if (value < 0x10000) return ordinal == value;
    if (id[0] == u'#') {
        uint32_t n = 0;
        size_t i = 1;
        for (; id[i] >= u'0' && id[i] <= u'9' && n < 0x10000; ++i) n = n * 10 + static_cast<uint32_t>(id[i] - u'0');
        return i > 1 && id[i] == 0 && ordinal == n;
    }
    if (ordinal != kOrdinalNone) return false;
    size_t i = 0;
    for (; id[i] && i < name.size(); ++i) {
        const auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
        if (up(id[i]) != up(name[i])) return false;
    }
    return id[i] == 0 && i == name.size();
}

} // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(Modules().lock);
    const CResourceModule* m = FindModule(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool typeSeen = false;
    for (const tagRES_ENTRY& e : m->entries) {
        if (!IdMatches(type, e.typeOrdinal, e.typeName)) continue;
        typeSeen = true;
        if (IdMatches(name, e.nameOrdinal, e.name)) return reinterpret_cast<HRSRC>(const_cast<tagRES_ENTRY*>(&e));
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

namespace {

// Each entry of the module under the modules' lock; resolved is the module
// the handle stands for. False (ERROR_INVALID_HANDLE) for an unknown one.
template <class F>
bool ForEachEntryLocked(HMODULE module, HMODULE& resolved, F each)
{
    std::lock_guard<std::mutex> guard(Modules().lock);
    const CResourceModule* m = FindModule(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    resolved = const_cast<CResourceModule*>(m);
    for (const tagRES_ENTRY& e : m->entries) each(e);
    return true;
}

} // namespace

BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW proc, LONG_PTR param)
{
    if (!type || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Gathered first: proc runs without the lock, so it may look up.
    std::vector<std::u16string> names;
    std::set<uint32_t> ordinals;
    HMODULE resolved = module;
    if (!ForEachEntryLocked(module, resolved, [&](const tagRES_ENTRY& e) {
            if (!IdMatches(type, e.typeOrdinal, e.typeName)) return;
            if (e.nameOrdinal != kOrdinalNone)
                ordinals.insert(e.nameOrdinal);
            else if (std::find(names.begin(), names.end(), e.name) == names.end())
                names.push_back(e.name);
        }))
        return FALSE;
    if (names.empty() && ordinals.empty()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    for (std::u16string& name : names)
        if (!proc(resolved, type, name.data(), param)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    for (const uint32_t ordinal : ordinals)
        if (!proc(resolved, type, const_cast<LPWSTR>(MAKEINTRESOURCEW(static_cast<WORD>(ordinal))), param)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    return TRUE;
}

BOOL EnumResourceLanguagesW(HMODULE module, LPCWSTR type, LPCWSTR name, ENUMRESLANGPROCW proc, LONG_PTR param)
{
    if (!type || !name || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<WORD> languages;
    HMODULE resolved = module;
    if (!ForEachEntryLocked(module, resolved, [&](const tagRES_ENTRY& e) {
            if (IdMatches(type, e.typeOrdinal, e.typeName) && IdMatches(name, e.nameOrdinal, e.name) &&
                std::find(languages.begin(), languages.end(), e.language) == languages.end())
                languages.push_back(e.language);
        }))
        return FALSE;
    if (languages.empty()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    for (const WORD language : languages)
        if (!proc(resolved, type, name, language, param)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    return TRUE;
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return reinterpret_cast<const tagRES_ENTRY*>(resource)->size;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<uint8_t*>(reinterpret_cast<const tagRES_ENTRY*>(resource)->data);
}

LPVOID LockResource(HGLOBAL data)
{
    return data;
}

DWORD ResourceBytesAt(LPCVOID p)
{
    const auto* at = static_cast<const uint8_t*>(p);
    std::lock_guard<std::mutex> guard(Modules().lock);
    auto within = [at](const CResourceModule* m) -> DWORD {
        for (const tagRES_ENTRY& e : m->entries)
            if (at >= e.data && at < e.data + e.size) return static_cast<DWORD>(e.data + e.size - at);
        return 0;
    };
    if (const DWORD n = within(ProgramModule())) return n;
    for (const CResourceModule* m : Modules().loaded)
        if (const DWORD n = within(m)) return n;
    return 0;
}

HINSTANCE AfxGetResourceHandle()
{
    HINSTANCE active = g_activeModule.load();
    return active ? active : ProgramModule();
}

void AfxSetResourceHandle(HINSTANCE module)
{
    g_activeModule.store(module == ProgramModule() ? nullptr : module);
}

HINSTANCE AfxGetInstanceHandle() { return ProgramModule(); }

HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type)
{
    HINSTANCE active = AfxGetResourceHandle();
    if (FindResourceW(active, name, type)) return active;
    return AfxGetInstanceHandle();
}

int AfxLoadString(UINT id, LPWSTR buffer, UINT bufferMax)
{
    const int size = bufferMax > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(bufferMax);
    HINSTANCE active = AfxGetResourceHandle();
    int n = LoadStringW(active, id, buffer, size);
    if (n == 0 && active != AfxGetInstanceHandle()) n = LoadStringW(AfxGetInstanceHandle(), id, buffer, size);
    return n;
}

// Version resources.

namespace {

constexpr WORD kRtVersion = 16;

// The version block of the file: the program's embedded resources for the
// program file, a resource file's own otherwise.
bool FindVersionBlock(LPCWSTR path, std::vector<uint8_t>& out)
{
    if (!path || !path[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string native;
    if (const DWORD e = NativePathFromWide(path, native)) {
        SetLastError(e);
        return false;
    }
    char self[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const bool program = len > 0 && native == std::string_view(self, static_cast<size_t>(len));
    HMODULE module = program ? static_cast<HMODULE>(ProgramModule()) : LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        if (GetLastError() == ERROR_BAD_EXE_FORMAT) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    bool found = false, damaged = false;
    {
        std::lock_guard<std::mutex> guard(Modules().lock);
        for (const tagRES_ENTRY& e : static_cast<const CResourceModule*>(module)->entries) {
            if (e.typeOrdinal != kRtVersion) continue;
            // VerQueryValueW reads as far as the block's own length says:
            // a block claiming more than its resource holds is refused.
            if (e.size < 2 || ReadU16(e.data) > e.size) {
                damaged = true;
                break;
            }
            out.assign(e.data, e.data + e.size);
            found = true;
            break;
        }
    }
    if (!program) FreeLibrary(module);
    if (!found) SetLastError(damaged ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return found;
}

} // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle)
{
    if (handle) *handle = 0;
    std::vector<uint8_t> block;
    if (!FindVersionBlock(path, block)) return 0;
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD, DWORD size, LPVOID data)
{
    std::vector<uint8_t> block;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!FindVersionBlock(path, block)) return FALSE;
    std::memcpy(data, block.data(), block.size() < size ? block.size() : size);
    if (block.size() > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

// The block: wLength, wValueLength, wType, "VS_VERSION_INFO", padding to
// 4 bytes, then the fixed record when wValueLength covers it.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length)
{
    if (!block || !subBlock || !buffer || !length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!(subBlock[0] == u'\\' && subBlock[1] == 0)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    const auto* p = static_cast<const uint8_t*>(block);
    const WORD total = ReadU16(p);
    const WORD valueLength = ReadU16(p + 2);
    static const char16_t kKey[] = u"VS_VERSION_INFO";
    constexpr size_t kValueAt = (6 + sizeof kKey + 3) & ~size_t{3};
    if (total < kValueAt + sizeof(VS_FIXEDFILEINFO) || valueLength < sizeof(VS_FIXEDFILEINFO) ||
        std::memcmp(p + 6, kKey, sizeof kKey) != 0 || ReadU32(p + kValueAt) != VS_FFI_SIGNATURE) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    *buffer = const_cast<uint8_t*>(p + kValueAt);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
