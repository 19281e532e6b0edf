#include "foundation/XmlOut.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/DataBlob.h"
#include "foundation/Hex.h"
#include "foundation/SecretProtection.h"
#include "foundation/XmlEntities.h"
#include "platform/codepage.h"
#include "platform/wstr.h"

namespace {

constexpr char kSpaces[] = "                                                                ";   // 64
static_assert(sizeof(kSpaces) == 65);

// The wide text escaped and as UTF-8, or false when memory ran out.
bool EscapeWide(const WCHAR* text, std::string& utf8)
{
    if (!text || !*text) {
        utf8.clear();
        return true;
    }
    EntityBuf buf;
    if (!EntityBufInit(&buf, 0, ENTITY_XML)) return false;
    const WCHAR* escaped = EntityBufEncode(&buf, text, 0);
    bool ok = escaped != nullptr;
    if (ok) {
        try {
            utf8 = Utf8FromWide(escaped);
        } catch (...) {
            ok = false;
        }
    }
    EntityBufFree(&buf);
    return ok;
}

} // namespace

bool XmlEscapeUtf8(const char* text, CBuf& out)
{
    if (!text || !*text) return true;
    std::string escaped;
    try {
        if (!EscapeWide(WideFromUtf8(text).c_str(), escaped)) return false;
    } catch (...) {
        return false;
    }
    return out.Append(escaped.data(), static_cast<uint32_t>(escaped.size())) == escaped.size();
}

CXmlOut::CXmlOut() : buffer(0, true) { buffer.throwOnFailure = true; }

int CXmlOut::Append(const void* bytes, uint32_t n)
{
    if (n == 0) return 1;
    try {
        buffer.Append(bytes, n);
    } catch (int) {
        return 0;
    }
    return 1;
}

int CXmlOut::Append(const char* text) { return text ? Append(text, static_cast<uint32_t>(std::strlen(text))) : 1; }

int CXmlOut::WriteRaw(const char* text) { return Append(text); }

int CXmlOut::WriteIndent(int n)
{
    for (; n > 0; n -= 64)
        if (!Append(kSpaces, static_cast<uint32_t>(n < 64 ? n : 64))) return 0;
    return 1;
}

int CXmlOut::OpenElement(const char* name, int indent, bool newline)
{
    return WriteIndent(indent) && Append("<") && Append(name) && Append(newline ? ">\r\n" : ">");
}

int CXmlOut::OpenElementAttr(const char* name, const char* attributeName, const char* attributeValue, int indent,
                             bool newline)
{
    if (!WriteIndent(indent) || !Append("<") || !Append(name)) return 0;
    if (attributeName && *attributeName) {
        if (!Append(" ") || !Append(attributeName) || !Append("=\"")) return 0;
        try {
            if (!XmlEscapeUtf8(attributeValue, buffer)) return 0;
        } catch (int) {
            return 0;
        }
        if (!Append("\"")) return 0;
    }
    return Append(newline ? ">\r\n" : ">");
}

int CXmlOut::OpenElementAttrs(const char* name, const char* attributes, int indent, bool newline)
{
    if (!WriteIndent(indent) || !Append("<") || !Append(name)) return 0;
    if (attributes && *attributes && (!Append(" ") || !Append(attributes))) return 0;
    return Append(newline ? ">\r\n" : ">");
}

int CXmlOut::CloseElement(const char* name, int indent, bool newline)
{
    return WriteIndent(indent) && Append("</") && Append(name) && Append(newline ? ">\r\n" : ">");
}

int CXmlOut::WriteRawElement(const char* name, const char* text, int indent)
{
    return OpenElement(name, indent, false) && Append(text) && CloseElement(name, 0, true);
}

int CXmlOut::WriteEscapedText(const WCHAR* text)
{
    std::string utf8;
    if (!EscapeWide(text, utf8)) return 0;
    return Append(utf8.data(), static_cast<uint32_t>(utf8.size()));
}

int CXmlOut::WriteString(const char* name, const WCHAR* text, int indent)
{
    std::string utf8;
    if (!EscapeWide(text, utf8)) return 0;
    return OpenElement(name, indent, false) && Append(utf8.data(), static_cast<uint32_t>(utf8.size())) &&
           CloseElement(name, 0, true);
}

int CXmlOut::WriteInt(const char* name, int32_t value, int indent)
{
    return WriteRawElement(name, std::to_string(value).c_str(), indent);
}

int CXmlOut::WriteUInt(const char* name, uint32_t value, int indent)
{
    return WriteRawElement(name, std::to_string(value).c_str(), indent);
}

int CXmlOut::WriteUInt64(const char* name, uint64_t value, int indent)
{
    return WriteRawElement(name, std::to_string(value).c_str(), indent);
}

int CXmlOut::WriteFileTime(const char* name, const FILETIME& value, int indent)
{
    const uint64_t v = (uint64_t{value.dwHighDateTime} << 32) | value.dwLowDateTime;
    return WriteUInt64(name, v, indent);
}

int CXmlOut::WriteDouble(const char* name, double value, int indent)
{
    // The shortest text that reads back as the same double, independent of
    // the locale.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof(text) - 1, value);
    *r.ptr = 0;
    return WriteRawElement(name, text, indent);
}

int CXmlOut::WriteHexBytes(const char* name, const void* bytes, uint32_t count, int indent)
{
    if (!bytes) count = 0;
    auto* text = static_cast<char*>(std::malloc(size_t{count} * 2 + 1));
    if (!text) {
        WriteRawElement(name, "", indent);
        return 0;
    }
    BytesToHexA(bytes, count, text, false);
    text[size_t{count} * 2] = 0;
    const int r = WriteRawElement(name, text, indent);
    std::free(text);
    return r;
}

int CXmlOut::WriteEncryptedElement(const char* name, const void* data, uint32_t count, ICryptData* cipher,
                                   int indent)
{
    if (!data || count == 0) return WriteString(name, nullptr, indent);
    if (!cipher || count > 0x10000000u) return 0;
    std::vector<BYTE> blob(GetEncryptedBlobSize(count));
    DWORD size = static_cast<DWORD>(blob.size());
    if (!EncryptDataBlob(static_cast<const BYTE*>(data), count, blob.data(), &size, cipher)) return 0;
    std::vector<WCHAR> text(static_cast<size_t>(Base64EncodedSize(static_cast<int32_t>(size))));
    Base64EncodeW(text.data(), blob.data(), static_cast<int32_t>(size));
    return WriteString(name, text.data(), indent);
}

int CXmlOut::WriteProtectedString(const char* name, const WCHAR* text, int indent)
{
    if (!text) return WriteString(name, nullptr, indent);
    const size_t n = WcsLen(text);
    if (n > 0x1000000) return 0;
    std::vector<BYTE> protectedBytes(2 * n + 10);
    DWORD size = static_cast<DWORD>(protectedBytes.size());
    if (!ProtectSecretString(text, protectedBytes.data(), &size)) return 0;
    std::vector<WCHAR> encoded(static_cast<size_t>(Base64EncodedSize(static_cast<int32_t>(size))));
    Base64EncodeW(encoded.data(), protectedBytes.data(), static_cast<int32_t>(size));
    return WriteString(name, encoded.data(), indent);
}

bool ReadEncryptedElement(const char* text, void* out, uint32_t* size, ICryptData* cipher)
{
    if (!size) return false;
    const uint32_t capacity = *size;
    *size = 0;
    if (!text || !cipher) return false;
    const size_t length = std::strlen(text);
    std::vector<BYTE> blob(length / 4 * 3 + 4);
    const int32_t n = Base64Decode(text, blob.data());
    if (n == kBase64Invalid) return false;
    DWORD plain = capacity;
    const int ok = DecryptDataBlob(blob.data(), static_cast<DWORD>(n), static_cast<BYTE*>(out), &plain, cipher);
    *size = plain;
    return ok != 0;
}

bool ReadProtectedString(const char* text, WCHAR* out, uint32_t capacity)
{
    if (!out || capacity == 0) return false;
    out[0] = 0;
    if (!text || !*text) return false;
    std::vector<BYTE> data(std::strlen(text) / 4 * 3 + 9);
    const int32_t n = Base64Decode(text, data.data());
    if (n == kBase64Invalid) return false;
    DWORD size = capacity * 2;
    const int ok = UnprotectSecret(data.data(), static_cast<DWORD>(n), reinterpret_cast<BYTE*>(out), &size);
    out[capacity - 1] = 0;
    return ok != 0;
}

int32_t TextToInt(const char* text) { return text && *text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0; }

uint32_t TextToUInt(const char* text)
{
    return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
}

int64_t TextToInt64(const char* text) { return text && *text ? std::strtoll(text, nullptr, 10) : 0; }

int64_t TextToFileTime(const char* text, FILETIME* out)
{
    const int64_t v = TextToInt64(text);
    if (out) {
        out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
        out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
    }
    return v;
}

double TextToDouble(const char* text)
{
    if (!text) return 0.0;
    while (*text == ' ' || *text == '\t') ++text;
    if (*text == '+') ++text;
    double v = 0.0;
    std::from_chars(text, text + std::strlen(text), v);
    return v;
}

uint32_t HexTextToBytes(const char* text, void* out, uint32_t maximum)
{
    auto* bytes = static_cast<uint8_t*>(out);
    if (!text) {
        if (bytes && maximum) bytes[0] = 0;
        return 0;
    }
    if (!bytes) return 0;
    const size_t pairs = std::strlen(text) / 2;
    uint32_t n = 0;
    for (; n < maximum && n < pairs; ++n) HexPairToByteA(text + 2 * n, bytes + n);
    return n;
}

bool ParseDottedVersion(const char* text, uint32_t* out)
{
    if (!text || !*text || !out) return false;
    uint32_t v = 0;
    int parts = 0;
    const char* p = text;
    for (;;) {
        const char* dot = std::strchr(p, '.');
        const size_t len = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
        if (parts < 4) {
            char part[16];
            const size_t n = len < 15 ? len : 15;
            std::memcpy(part, p, n);
            part[n] = 0;
            const auto number = static_cast<uint32_t>(std::strtoul(part, nullptr, 10));
            v = (v & ~(0xFFu << (8 * (3 - parts)))) | ((number & 0xFF) << (8 * (3 - parts)));
        }
        ++parts;
        if (!dot) break;
        p = dot + 1;
    }
    *out = v;
    return parts == 4;
}
