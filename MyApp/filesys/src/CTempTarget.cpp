#include "filesys/TempTarget.h"

#include "filesys/MarkedNames.h"
#include "foundation/Digests.h"
#include "foundation/PathUtils.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/wstr.h"

int IsTemporaryName(const WCHAR* path)
{
    const WCHAR* name = GetFileNamePart(path);
    const std::u16string_view prefix(kTempTargetPrefix);
    return name && std::u16string_view(name).substr(0, prefix.size()) == prefix ? 1 : 0;
}

std::u16string TempTargetPath(const WCHAR* target)
{
    const WCHAR* name = GetFileNamePart(target);
    std::u16string out(target, name);
    out += kTempTargetPrefix;
    const std::u16string_view nameText(name);
    if (Utf8FromWide(std::u16string(kTempTargetPrefix) + std::u16string(nameText)).size() <= 255) {
        out += nameText;
        return out;
    }
    Md5Context md5;
    Md5Init(&md5);
    Md5Update(&md5, name, static_cast<uint32_t>(nameText.size() * sizeof(WCHAR)));
    uint8_t digest[16];
    Md5Final(&md5, digest);
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// A caller's resumable partial file (a marked name carrying the source's
// time and size) is written in place too: it is already not the user's name.
static bool WritesInPlace(const WCHAR* target)
{
    return IsTemporaryName(target) || GetMarkedNameKind(GetFileNamePart(target)) == 1;
}

CTempTarget::CTempTarget(const WCHAR* target)
    : m_target(target), m_temp(WritesInPlace(target) ? std::u16string(target) : TempTargetPath(target))
{
    // A link left under the temporary name would be written through: the
    // name is ours, so the link itself goes.
    const DWORD attributes = GetFileAttributesW(m_temp.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) DeleteFileW(m_temp.c_str());
}

CTempTarget::~CTempTarget()
{
    if (!m_done) DeleteFileW(m_temp.c_str());
}

DWORD CTempTarget::Commit()
{
    if (m_temp == m_target) {
        m_done = true;
        return 0;
    }
    if (MoveFileExW(m_temp.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        m_done = true;
        return 0;
    }
    const DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
}
