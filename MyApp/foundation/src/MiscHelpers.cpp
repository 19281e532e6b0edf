#include "foundation/MiscHelpers.h"

#include <cstring>

#include "ResourceIds.h"
#include "foundation/ServiceBuild.h"
#include "platform/clipboard.h"
#include "platform/resources.h"
#include "platform/wstr.h"


void FormatSize(ULONGLONG bytes, LPWSTR buffer, int size)
{
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (bytes == ~0ULL) return;
    if (bytes < 1000) {
        WcsPrintf(buffer, static_cast<size_t>(size), u"%d", static_cast<int>(bytes));
        return;
    }
    if (bytes < 100000) {
        WcsPrintf(buffer, static_cast<size_t>(size), u"%d,%03d", static_cast<int>(bytes / 1000),
                  static_cast<int>(bytes % 1000));
        return;
    }
    // The service has no language module: its unit words are fixed.
    auto loadUnit = [](UINT id, WCHAR* unit) {
        if (IsServiceBuild()) {
            const WCHAR* word = id == IDS_SIZE_KB ? u"KB" : id == IDS_SIZE_MB ? u"MB" : id == IDS_SIZE_GB ? u"GB" : u"TB";
            WcsPrintf(unit, 32, u"%s", word);
            return 1;
        }
        return AfxLoadString(id, unit, 32);
    };
    WCHAR unit[32] = {};
    if (bytes < 1048576) {
        loadUnit(IDS_SIZE_KB, unit);
        WcsPrintf(buffer, static_cast<size_t>(size), u"%d.%02d %s", static_cast<int>(bytes / 1024),
                  static_cast<int>((bytes % 1024) * 100 / 1024), unit);
        return;
    }
    UINT id = IDS_SIZE_MB;
    int shift = 20;
    if (bytes >= (1ULL << 40)) {
        id = IDS_SIZE_TB;
        shift = 40;
    } else if (bytes >= (1ULL << 30)) {
        id = IDS_SIZE_GB;
        shift = 30;
    }
    if (!loadUnit(id, unit) && id == IDS_SIZE_TB) WcsPrintf(unit, 32, u"TB");
    const ULONGLONG scale = 1ULL << shift;
    WcsPrintf(buffer, static_cast<size_t>(size), u"%d.%03d %s", static_cast<int>(bytes / scale),
              static_cast<int>((bytes % scale) * 1000 / scale), unit);
}

int CompareFileTimeTolerance(const FILETIME* a, const FILETIME* b, ULONGLONG tolerance)
{
    const ULONGLONG x = (static_cast<ULONGLONG>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
    const ULONGLONG y = (static_cast<ULONGLONG>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
    const ULONGLONG diff = x > y ? x - y : y - x;
    if (diff <= tolerance) return 0;
    // A local copy of an earlier time holds the earliest one its file
    // system keeps: two times at or before it are the same time.
    if (x && y && x <= kEarliestExtFileTime && y <= kEarliestExtFileTime) return 0;
    return x > y ? 1 : -1;
}

int XorDwords(void* buffer, int count, DWORD value)
{
    if (count <= 0 || !buffer) return 0;
    auto* p = static_cast<unsigned char*>(buffer);
    int offset = 0;
    for (; offset < count; offset += 4) {
        DWORD w;
        std::memcpy(&w, p + offset, 4);
        w ^= value;
        std::memcpy(p + offset, &w, 4);
    }
    return offset;
}

int IncrementNumberText(LPWSTR text, int size, int base)
{
    if (!text) return 0;
    if (base != 16 && base != 8) base = 10;
    const int length = static_cast<int>(WcsLen(text));
    int leftmostZeroed = -1;
    for (int i = length - 1; i >= 0; --i) {
        const WCHAR c = text[i];
        if (base == 16) {
            if ((c >= u'0' && c <= u'8') || (c >= u'A' && c <= u'E') || (c >= u'a' && c <= u'e')) {
                ++text[i];
                return 1;
            }
            if (c == u'9') {
                text[i] = u'A';
                return 1;
            }
            if (c == u'F' || c == u'f') {
                text[i] = u'0';
                leftmostZeroed = i;
            }
        } else if (base == 8) {
            if (c >= u'0' && c <= u'6') {
                ++text[i];
                return 1;
            }
            if (c >= u'7' && c <= u'9') {
                text[i] = u'0';
                leftmostZeroed = i;
            }
        } else {
            if (c >= u'0' && c <= u'8') {
                ++text[i];
                return 1;
            }
            if (c == u'9') {
                text[i] = u'0';
                leftmostZeroed = i;
            }
        }
    }
    if (length >= size - 1) return 0;
    const int at = leftmostZeroed >= 0 ? leftmostZeroed : length;
    std::memmove(text + at + 1, text + at, static_cast<size_t>(length - at + 1) * sizeof(WCHAR));
    text[at] = u'1';
    return 1;
}

BOOL CopyTextToClipboard(HWND owner, LPCWSTR text)
{
    if (!text || !*text) return 0;
    const SIZE_T bytes = (WcsLen(text) + 1) * sizeof(WCHAR);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!memory) return 0;
    std::memcpy(GlobalLock(memory), text, bytes);
    GlobalUnlock(memory);
    if (!OpenClipboard(owner)) {
        GlobalFree(memory);
        return 0;
    }
    EmptyClipboard();
    const BOOL ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!ok) GlobalFree(memory);
    CloseClipboard();
    return ok;
}
