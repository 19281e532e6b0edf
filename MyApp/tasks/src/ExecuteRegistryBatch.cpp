#include <atomic>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "tasks/RegistryBatch.h"

namespace {

std::atomic<RegistryElevationHandler> g_elevation{nullptr};

DWORD U32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

// A UTF-16 text of the given bytes ending in a NUL within them.
bool WideText(const BYTE* p, DWORD bytes, std::u16string* text)
{
    text->clear();
    for (DWORD i = 0; i + 1 < bytes; i += 2) {
        const WCHAR c = static_cast<WCHAR>(p[i] | (p[i + 1] << 8));
        if (c == 0) return true;
        text->push_back(c);
    }
    return false;
}

bool NarrowText(const BYTE* p, DWORD bytes, std::u16string* text)
{
    const void* nul = std::memchr(p, 0, bytes);
    if (!nul) return false;
    *text = WideFromNarrow(CP_ACP, std::string_view(reinterpret_cast<const char*>(p),
                                                    static_cast<const BYTE*>(nul) - p));
    return true;
}

} // namespace

void SetRegistryElevationHandler(RegistryElevationHandler handler)
{
    g_elevation.store(handler);
}

DWORD ReadRegistryBatch(DWORD size, const BYTE* batch, RegistryBatchView* view)
{
    *view = RegistryBatchView{};
    if (!batch || size < 20 || U32(batch) != size) return ERROR_INVALID_DATA;
    for (int i = 7; i >= 0; --i) view->root = (view->root << 8) | batch[8 + i];
    const DWORD keyBytes = U32(batch + 16);
    if (keyBytes > size - 20 || Padded(20 + static_cast<size_t>(keyBytes)) > size) return ERROR_INVALID_DATA;
    if (!WideText(batch + 20, keyBytes, &view->subKey)) return ERROR_INVALID_DATA;
    const DWORD count = U32(batch + 4);
    size_t at = Padded(20 + static_cast<size_t>(keyBytes));
    for (DWORD i = 0; i < count; ++i) {
        if (at + 12 > size) { view->damaged = true; break; }
        RegistryBatchEntry e;
        e.form = U32(batch + at);
        e.type = U32(batch + at + 4);
        const DWORD nameBytes = U32(batch + at + 8);
        const size_t nameAt = at + 12;
        if (nameBytes > size - nameAt || Padded(nameAt + nameBytes) + 4 > size) { view->damaged = true; break; }
        const bool named = e.form == 1 ? WideText(batch + nameAt, nameBytes, &e.name)
                                       : NarrowText(batch + nameAt, nameBytes, &e.name);
        if (!named) { view->damaged = true; break; }
        const size_t lengthAt = Padded(nameAt + nameBytes);
        e.size = U32(batch + lengthAt);
        const size_t dataAt = lengthAt + 4;
        if (e.size > size - dataAt || Padded(dataAt + e.size) > size) { view->damaged = true; break; }
        e.data = batch + dataAt;
        view->entries.push_back(std::move(e));
        at = Padded(dataAt + view->entries.back().size);
    }
    return ERROR_SUCCESS;
}

DWORD ExecuteRegistryBatch(DWORD size, const BYTE* batch)
{
    RegistryBatchView view;
    if (const DWORD bad = ReadRegistryBatch(size, batch, &view)) return bad;
    const HKEY root = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<uint32_t>(view.root)));
    const WCHAR* subKey = view.subKey.c_str();

    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_WOW64_64KEY | KEY_WRITE, &key) != ERROR_SUCCESS) {
        HKEY created = nullptr;
        const LSTATUS rc = RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_WOW64_64KEY | KEY_WRITE, nullptr, &created, nullptr);
        if (rc != ERROR_SUCCESS) return rc;
        RegCloseKey(created);
        const LSTATUS again = RegOpenKeyExW(root, subKey, 0, KEY_WOW64_64KEY | KEY_WRITE, &key);
        if (again != ERROR_SUCCESS) return again;
    }

    DWORD result = ERROR_SUCCESS;
    for (const RegistryBatchEntry& e : view.entries) {
        LSTATUS rc;
        if (e.size == 0) {
            rc = RegDeleteValueW(key, e.name.c_str());
            if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;   // already absent
        } else if (e.form == 1 || (e.type != REG_SZ && e.type != REG_EXPAND_SZ && e.type != REG_MULTI_SZ)) {
            rc = RegSetValueExW(key, e.name.c_str(), 0, e.type, e.data, e.size);
        } else {
            // ANSI text data is stored as UTF-16, as the narrow registry call does.
            const std::u16string wide =
                WideFromNarrow(CP_ACP, std::string_view(reinterpret_cast<const char*>(e.data), e.size));
            rc = RegSetValueExW(key, e.name.c_str(), 0, e.type, reinterpret_cast<const BYTE*>(wide.data()),
                                static_cast<DWORD>(wide.size() * sizeof(WCHAR)));
        }
        if (rc != ERROR_SUCCESS) result = rc;
    }
    if (view.damaged) result = ERROR_INVALID_DATA;
    RegCloseKey(key);
    return result;
}

DWORD WriteRegistryElevated(HWND parent, DWORD size, const BYTE* batch)
{
    const DWORD rc = ExecuteRegistryBatch(size, batch);
    if (rc != ERROR_ACCESS_DENIED) return rc;
    const RegistryElevationHandler handler = g_elevation.load();
    return handler ? handler(parent, size, batch) : rc;
}
