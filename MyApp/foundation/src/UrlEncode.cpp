#include "foundation/UrlEncode.h"

#include <string>

#include "foundation/Hex.h"

namespace {

bool IsUnreserved(uint32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

template <class S>
void AppendEscape(S& out, uint8_t byte)
{
    char hex[3];
    ByteToHexA(byte, hex, false);
    out.push_back('%');
    out.push_back(static_cast<typename S::value_type>(hex[0]));
    out.push_back(static_cast<typename S::value_type>(hex[1]));
}

} // namespace

void UrlEncodeAppendA(const char* text, std::string& out, int encodeSlash, int encodePercent)
{
    for (const char* p = text; p && *p; ++p) {
        const auto c = static_cast<uint8_t>(*p);
        if (IsUnreserved(c) || (c == '/' && !encodeSlash) || (c == '%' && !encodePercent)) out.push_back(static_cast<char>(c));
        else AppendEscape(out, c);
    }
}

void UrlEncodeW(const WCHAR* text, CWString& output, int keepPercent)
{
    std::u16string out;
    for (const WCHAR* p = text; p && *p; ++p) {
        uint32_t c = *p;
        if (IsUnreserved(c) || (c == '%' && keepPercent)) {
            out.push_back(static_cast<WCHAR>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;   // an unpaired surrogate has no UTF-8 form
        }
        uint8_t bytes[4];
        int n;
        if (c < 0x80) {
            bytes[0] = static_cast<uint8_t>(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
            bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
            bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
            bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            n = 4;
        }
        for (int i = 0; i < n; ++i) AppendEscape(out, bytes[i]);
    }
    output.SetText(out.c_str(), static_cast<int>(out.size()));
}
