#include "tasks/RegistryBatch.h"

#include <cstring>

#include "platform/wstr.h"

namespace {

void PutU32(std::vector<BYTE>& b, size_t at, DWORD v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

} // namespace

CRegistryBatch::CRegistryBatch(HKEY root, const WCHAR* subKey)
{
    // Predefined roots are stored sign-extended, as a 64-bit handle value.
    const uint64_t rootValue = static_cast<uint64_t>(static_cast<int64_t>(
        static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(root)))));
    const DWORD zero = 0;
    Append(&zero, 4);
    Append(&zero, 4);
    BYTE r[8];
    for (int i = 0; i < 8; ++i) r[i] = static_cast<BYTE>(rootValue >> (8 * i));
    Append(r, 8);
    const DWORD keyBytes = static_cast<DWORD>((WcsLen(subKey) + 1) * sizeof(WCHAR));
    Append(&keyBytes, 4);
    Append(subKey ? subKey : u"", keyBytes - 2);
    Append(&zero, 2);
    Pad();
    PutU32(m_buffer, 0, Size());
}

void CRegistryBatch::Append(const void* data, size_t size)
{
    const BYTE* p = static_cast<const BYTE*>(data);
    m_buffer.insert(m_buffer.end(), p, p + size);
}

void CRegistryBatch::Pad()
{
    while (m_buffer.size() % 4) m_buffer.push_back(0);
}

void CRegistryBatch::AddValue(DWORD type, const WCHAR* name, const void* data, DWORD size)
{
    const DWORD form = 1;
    Append(&form, 4);
    Append(&type, 4);
    const DWORD nameBytes = static_cast<DWORD>((WcsLen(name) + 1) * sizeof(WCHAR));
    Append(&nameBytes, 4);
    Append(name, nameBytes - 2);
    const WCHAR nul = 0;
    Append(&nul, 2);
    Pad();
    Append(&size, 4);
    if (size) Append(data, size);
    Pad();
    ++m_count;
    PutU32(m_buffer, 4, m_count);
    PutU32(m_buffer, 0, Size());
}

void CRegistryBatch::AddDword(const WCHAR* name, DWORD value)
{
    BYTE b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<BYTE>(value >> (8 * i));
    AddValue(REG_DWORD, name, b, 4);
}

void CRegistryBatch::AddText(const WCHAR* name, const WCHAR* text, bool emptyDeletes)
{
    const size_t n = WcsLen(text);
    if (n == 0 && emptyDeletes) {
        AddValue(REG_SZ, name, nullptr, 0);
        return;
    }
    std::u16string t(text ? text : u"", n);
    AddValue(REG_SZ, name, t.c_str(), static_cast<DWORD>((n + 1) * sizeof(WCHAR)));
}

DWORD CRegistryBatch::Write(HWND parent) const
{
    return WriteRegistryElevated(parent, Size(), Data());
}
