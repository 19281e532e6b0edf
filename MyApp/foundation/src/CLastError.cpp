#include "foundation/CLastError.h"

#include "foundation/CErrorMessage.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/resources.h"

void CLastError::SetErrorTable(CErrorMessage* table) { m_errorTable = table; }

CErrorMessage* CLastError::GetErrorTable() { return m_errorTable; }

DWORD CLastError::GetLastErrorCode() { return m_lastErrorCode; }

DWORD CLastError::GetSystemError() { return GetLastError(); }

void CLastError::SetLastErrorCode(DWORD code)
{
    SetLastError(code);
    m_lastErrorCode = code;
}

DWORD CLastError::SetLastErrorText(const WCHAR* text)
{
    const DWORD code = m_errorTable ? m_errorTable->AddText(text) : static_cast<DWORD>(E_UNEXPECTED);
    SetLastErrorCode(code);
    return code;
}

DWORD CLastError::MakeResourceError(UINT id) { return MakeStringResourceCode(id); }

int CLastError::FormatErrorMessage(DWORD code, WCHAR* buffer, int size)
{
    const bool noBuffer = !buffer || size <= 0;
    if (IsRegisteredTextCode(code)) {
        if (m_errorTable) {
            if (const auto text = m_errorTable->GetText(code)) {
                const int length = static_cast<int>(text->size());
                if (noBuffer) return length;
                const int n = length < size ? length : size - 1;
                text->copy(buffer, static_cast<size_t>(n));
                buffer[n] = 0;
                return n;
            }
        }
        if (noBuffer) return 0;
        static const WCHAR kUnknown[] = u"Unknown";
        if (size < 8) buffer[0] = 0;
        else for (int i = 0; i < 8; ++i) buffer[i] = kUnknown[i];
        return 0;
    }
    if (noBuffer) return 0;
    if (IsStringResourceCode(code)) return AfxLoadString(code & 0xFFFFu, buffer, static_cast<UINT>(size));
    return static_cast<int>(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                           LANG_USER_DEFAULT, buffer, static_cast<DWORD>(size), nullptr));
}
