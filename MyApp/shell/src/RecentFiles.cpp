#include "shell/RecentFiles.h"

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/wstr.h"
#include "tasks/ProductKeys.h"

namespace {

std::u16string RecentKeyPath() { return std::u16string(kProductKey) + u"\\Recent File List"; }

std::u16string RecentEntryName(int i)
{
    std::u16string name = u"File";
    for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
    return name;
}

}   // namespace

void CMyRecentFileList::ReadList()
{
    m_entries.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RecentKeyPath().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (int i = 1; i <= m_size; ++i) {
        WCHAR path[4096] = {};
        DWORD bytes = sizeof path - sizeof(WCHAR);
        DWORD type = 0;
        if (RegQueryValueExW(key, RecentEntryName(i).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes) !=
                ERROR_SUCCESS ||
            type != REG_SZ || !path[0])
            continue;
        const DWORD a = GetFileAttributesW(path);
        if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) continue;
        m_entries.emplace_back(path);
    }
    RegCloseKey(key);
}

void CMyRecentFileList::WriteList() const
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RecentKeyPath().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    for (int i = 1; i <= m_size; ++i) {
        if (static_cast<size_t>(i) <= m_entries.size()) {
            const std::u16string& p = m_entries[i - 1];
            RegSetValueExW(key, RecentEntryName(i).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(p.c_str()),
                           static_cast<DWORD>((p.size() + 1) * sizeof(WCHAR)));
        } else {
            RegDeleteValueW(key, RecentEntryName(i).c_str());
        }
    }
    RegCloseKey(key);
}

void CMyRecentFileList::Add(const std::u16string& path)
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (WcsICmp(m_entries[i].c_str(), path.c_str()) == 0) {
            m_entries.erase(m_entries.begin() + static_cast<long>(i));
            break;
        }
    m_entries.insert(m_entries.begin(), path);
    if (m_entries.size() > static_cast<size_t>(m_size)) m_entries.resize(static_cast<size_t>(m_size));
}
