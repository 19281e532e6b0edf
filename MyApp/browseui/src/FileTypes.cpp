#include "browseui/FileTypes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/files.h"
#include "platform/shellinfo.h"
#include "platform/wstr.h"

namespace {

int CompareFileTypeRecords(const void* key, const void* stored)
{
    const CFileType* a = *static_cast<CFileType* const*>(key);
    const CFileType* b = *static_cast<CFileType* const*>(stored);
    return WcsICmp(a->Extension(), b->Extension());
}

// The comment the MIME database gives a name it has no type for.
std::u16string UnknownTypeComment()
{
    SHFILEINFOW info{};
    if (!SHGetFileInfoW(u"x", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME))
        return {};
    return info.szTypeName;
}

}   // namespace

void CFileType::SetExtension(const WCHAR* text)
{
    const size_t n = text ? WcsLen(text) : 0;
    m_long.reset();
    m_short[0] = 0;
    if (n < std::size(m_short)) {
        if (n) std::memcpy(m_short, text, n * sizeof(WCHAR));
        m_short[n] = 0;
        return;
    }
    m_long.reset(new WCHAR[n + 1]);
    std::memcpy(m_long.get(), text, (n + 1) * sizeof(WCHAR));
}

int CFileType::GetTypeInfo(WCHAR* description, int size, HICON* smallIcon) const
{
    return GetFileTypeInfo(Extension(), description, size, smallIcon);
}

int CreateFileTypeCache(CBinArray& cache) { return cache.Init(CompareFileTypeRecords, sizeof(CFileType*)); }

void FreeFileTypeCache(CBinArray& cache)
{
    for (uint32_t i = 0; i < cache.Count(); ++i) delete *static_cast<CFileType**>(cache.At(i));
    cache.RemoveAll();
}

CFileType* FindFileType(const CBinArray& cache, const WCHAR* extension)
{
    if (!extension) return nullptr;
    CFileType key;
    key.SetExtension(extension);
    const CFileType* keyPtr = &key;
    void* found = cache.FindPtr(&keyPtr, CompareFileTypeRecords);
    return found ? *static_cast<CFileType**>(found) : nullptr;
}

int AddFileType(CBinArray& cache, const WCHAR* extension, uint8_t mark1, uint8_t mark2, uint32_t mark3,
                CFileType** record)
{
    if (record) *record = nullptr;
    if (!extension) return 0;
    if (CFileType* existing = FindFileType(cache, extension)) {
        existing->mark3 = mark3;
        if (record) *record = existing;
        return 2;
    }
    auto* type = new (std::nothrow) CFileType();
    if (!type) return 0;
    type->SetExtension(extension);
    type->mark1 = mark1;
    type->mark2 = mark2;
    type->mark3 = mark3;
    if (cache.Insert(&type, false, 0, nullptr) != 1) {
        delete type;
        return 0;
    }
    if (record) *record = type;
    return 1;
}

void RemoveFileTypeAt(CBinArray& cache, uint32_t index) { cache.RemoveAt(index); }

void GetFileTypes(const CBinArray& cache, CFileType* const** entries, uint32_t* count)
{
    if (entries) *entries = static_cast<CFileType* const*>(cache.At(0));
    if (count) *count = cache.Count();
}

int GetFileTypeInfo(const WCHAR* extensionOrName, WCHAR* description, int size, HICON* smallIcon)
{
    if (smallIcon) *smallIcon = nullptr;
    if (description && size > 0) description[0] = 0;
    if (!extensionOrName || !*extensionOrName) return 0;
    std::u16string extension = extensionOrName;
    if (extension[0] != u'.') {
        const size_t slash = extension.find_last_of(u'/');
        const std::u16string name = slash == std::u16string::npos ? extension : extension.substr(slash + 1);
        const size_t dot = name.find_last_of(u'.');
        if (dot == std::u16string::npos || dot + 1 == name.size()) return 0;
        extension = name.substr(dot);
    }
    SHFILEINFOW info{};
    if (!SHGetFileInfoW(extension.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                        SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME))
        return 0;
    static const std::u16string unknown = UnknownTypeComment();
    if (!info.szTypeName[0] || info.szTypeName == unknown) return 0;
    if (description && size > 0) {
        const size_t n = std::min(WcsLen(info.szTypeName), static_cast<size_t>(size - 1));
        std::memcpy(description, info.szTypeName, n * sizeof(WCHAR));
        description[n] = 0;
    }
    if (smallIcon) {
        SHFILEINFOW icon{};
        if (SHGetFileInfoW(extension.c_str(), FILE_ATTRIBUTE_NORMAL, &icon, sizeof icon,
                           SHGFI_USEFILEATTRIBUTES | SHGFI_ICON | SHGFI_SMALLICON))
            *smallIcon = icon.hIcon;
    }
    return 1;
}
