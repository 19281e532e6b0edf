// The conversion flags the strings pass: the composite-check and
// precomposed flags, except for the code pages that refuse flags (UTF-7 and
// UTF-8). The ANSI code page is resolved first: here it can be UTF-8.
#pragma once

#include "platform/codepage.h"

inline bool RefusesConversionFlags(int codePage)
{
    UINT cp = static_cast<UINT>(codePage);
    if (cp == CP_ACP || cp == CP_THREAD_ACP) cp = GetACP();
    else if (cp == CP_OEMCP) cp = GetOEMCP();
    return cp == CP_UTF7 || cp == CP_UTF8;
}

inline DWORD WideConversionFlags(int codePage) { return RefusesConversionFlags(codePage) ? 0 : WC_COMPOSITECHECK; }
inline DWORD NarrowConversionFlags(int codePage) { return RefusesConversionFlags(codePage) ? 0 : MB_PRECOMPOSED; }
