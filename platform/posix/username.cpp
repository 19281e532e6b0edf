/*
 * Gives the effective user's name as null-terminated UTF-16, or the user id in digits when the
 * account database has no entry.
 */
#include "platform/username.h"

#include <pwd.h>
#include <string>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/errors.h"

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const passwd* pw = ::getpwuid(::geteuid());
    const std::u16string name = pw && pw->pw_name ? WideFromUtf8(pw->pw_name) : WideFromUtf8(std::to_string(::geteuid()));
    // The count includes the terminating null, so "root" needs 5; callers with a short buffer get
    // it in size.
    const DWORD need = static_cast<DWORD>(name.size() + 1);
    if (!buffer || *size < need) {
        *size = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *size = need;
    return TRUE;
}
