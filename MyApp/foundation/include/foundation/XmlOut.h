// The XML writer of task, project, result and favourites files and of
// property bags: UTF-8 into a memory buffer, one element per line ended by
// CR LF, space indentation. Texts and attribute values are escaped so that
// the parser of Xml.h and any conforming XML reader read back exactly what
// was written. Also the readers of the value texts it writes.
#pragma once

#include <cstdint>

#include "foundation/Buffers.h"
#include "foundation/CryptData.h"
#include "platform/wintypes.h"

// The declaration line that project and task files start with.
constexpr char kXmlDeclarationLine[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

class CXmlOut {
public:
    CXmlOut();
    virtual ~CXmlOut() = default;
    CXmlOut(const CXmlOut&) = delete;
    CXmlOut& operator=(const CXmlOut&) = delete;

    // All writers return 1, or 0 when appending failed (what was appended
    // before stays). indent is a count of spaces; a negative one counts 0.
    int WriteRaw(const char* text);
    int WriteIndent(int n);
    int OpenElement(const char* name, int indent, bool newline);
    // The value (UTF-8) is escaped.
    int OpenElementAttr(const char* name, const char* attributeName, const char* attributeValue, int indent,
                        bool newline);
    // attributes is a ready-made attribute list, written as it stands.
    int OpenElementAttrs(const char* name, const char* attributes, int indent, bool newline);
    int CloseElement(const char* name, int indent, bool newline);
    // text as it stands: for numbers and other texts the caller made safe.
    int WriteRawElement(const char* name, const char* text, int indent);
    int WriteString(const char* name, const WCHAR* text, int indent);
    int WriteEscapedText(const WCHAR* text);
    int WriteInt(const char* name, int32_t value, int indent);
    int WriteUInt(const char* name, uint32_t value, int indent);
    int WriteUInt64(const char* name, uint64_t value, int indent);
    int WriteFileTime(const char* name, const FILETIME& value, int indent);
    int WriteDouble(const char* name, double value, int indent);
    int WriteHexBytes(const char* name, const void* bytes, uint32_t count, int indent);
    // The data as a cipher blob of the caller's prepared cipher, base64.
    // No data gives an empty element.
    int WriteEncryptedElement(const char* name, const void* data, uint32_t count, ICryptData* cipher, int indent);
    // The text with its terminator under the stored-secret protection,
    // base64. A null text gives an empty element.
    int WriteProtectedString(const char* name, const WCHAR* text, int indent);

    CBuf buffer;

private:
    int Append(const void* bytes, uint32_t n);
    int Append(const char* text);
};

// Escapes UTF-8 text for an element text or an attribute value (appended
// to out); false when memory runs out.
bool XmlEscapeUtf8(const char* text, CBuf& out);

int32_t TextToInt(const char* text);
uint32_t TextToUInt(const char* text);
int64_t TextToInt64(const char* text);
int64_t TextToFileTime(const char* text, FILETIME* out);
double TextToDouble(const char* text);
// Pairs of hex digits (either case, a bad digit counts 0); returns the count.
uint32_t HexTextToBytes(const char* text, void* out, uint32_t maximum);
// "59.0.1.2" -> 0x3B000102; true only for exactly four parts.
bool ParseDottedVersion(const char* text, uint32_t* out);
// *size: capacity in, plain length out. False for a wrong key, a damaged
// text or too little room.
bool ReadEncryptedElement(const char* text, void* out, uint32_t* size, ICryptData* cipher);
// out holds capacity characters and is always terminated.
bool ReadProtectedString(const char* text, WCHAR* out, uint32_t capacity);
