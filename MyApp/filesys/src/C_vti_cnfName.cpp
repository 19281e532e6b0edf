/*
 * Builds the path of a file's counterpart in the _vti_cnf folder beside it; the object owns the
 * result until the next Build or its destruction.
 */
#include "filesys/VtiCnfName.h"

#include <cstdlib>
#include <cstring>

#include "foundation/PathUtils.h"
#include "platform/wstr.h"

C_vti_cnfName::~C_vti_cnfName() { std::free(m_path); }

const WCHAR* C_vti_cnfName::Build(const WCHAR* path, WCHAR separator)
{
    std::free(m_path);
    m_path = nullptr;
    if (!path) return nullptr;
    const size_t length = WcsLen(path);
    // Eight folder characters, the separator and the terminator need length + 10.
    m_path = static_cast<WCHAR*>(std::malloc((length + 11) * sizeof(WCHAR)));
    if (!m_path) return nullptr;
    const WCHAR* name = GetFileNamePart(path);
    const size_t folder = static_cast<size_t>(name - path);
    static constexpr char16_t kFolder[] = u"_vti_cnf";
    std::memcpy(m_path, path, folder * sizeof(WCHAR));
    std::memcpy(m_path + folder, kFolder, 8 * sizeof(WCHAR));
    m_path[folder + 8] = separator;
    // The + 1 copies the terminator too.
    std::memcpy(m_path + folder + 9, name, (length - folder + 1) * sizeof(WCHAR));
    return m_path;
}
