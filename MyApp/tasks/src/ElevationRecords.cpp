#include "tasks/ElevationRecords.h"

#include <cstring>
#include <string.h>   // explicit_bzero

#include "foundation/Base64.h"

namespace {

void PutU32(std::vector<BYTE>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutU64(std::vector<BYTE>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

uint32_t GetU32(const BYTE* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t GetU64(const BYTE* p)
{
    return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

void PutText(std::vector<BYTE>& out, const WCHAR* text)
{
    for (const WCHAR* p = text; p && *p; ++p) {
        out.push_back(static_cast<BYTE>(*p & 0xFF));
        out.push_back(static_cast<BYTE>(*p >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// A UTF-16LE text that ends in a NUL before end; at is moved past the NUL.
bool TakeText(const BYTE* data, size_t size, size_t* at, std::u16string* text)
{
    text->clear();
    for (size_t i = *at; i + 1 < size; i += 2) {
        const WCHAR c = static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
        if (c == 0) {
            *at = i + 2;
            return true;
        }
        text->push_back(c);
    }
    return false;
}

void CopyCut(WCHAR* out, int capacity, const WCHAR* from, size_t length)
{
    if (!out || capacity <= 0) return;
    const size_t n = length < static_cast<size_t>(capacity - 1) ? length : static_cast<size_t>(capacity - 1);
    std::memcpy(out, from, n * sizeof(WCHAR));
    out[n] = 0;
}

bool SameTag(const WCHAR* p, const char* tag)
{
    for (int i = 0; i < 4; ++i) {
        WCHAR c = p[i];
        if (c >= 'a' && c <= 'z') c = static_cast<WCHAR>(c - 'a' + 'A');
        if (c != static_cast<WCHAR>(tag[i])) return false;
    }
    return true;
}

// wtol: blanks, a sign, the leading digits.
int LeadingNumber(const WCHAR* p, size_t length)
{
    size_t i = 0;
    while (i < length && (p[i] == ' ' || p[i] == '\t')) ++i;
    bool negative = false;
    if (i < length && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    long long v = 0;
    for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i) {
        v = v * 10 + (p[i] - '0');
        if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    }
    return static_cast<int>(negative ? -v : v);
}

} // namespace

ElevationValue ElevationValue::Of(DWORD n)
{
    ElevationValue v;
    v.type = ElevationValueType::Number;
    v.number = n;
    return v;
}

ElevationValue ElevationValue::OfBytes(const void* data, size_t size)
{
    ElevationValue v;
    v.type = ElevationValueType::Bytes;
    const BYTE* p = static_cast<const BYTE*>(data);
    v.bytes.assign(p, p + size);
    return v;
}

ElevationValue ElevationValue::OfText(const std::u16string& t)
{
    ElevationValue v;
    v.type = ElevationValueType::Text;
    v.text = t;
    return v;
}

void ElevationValue::Wipe()
{
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(WCHAR));
    bytes.clear();
    text.clear();
}

std::vector<BYTE> BuildElevationFrame(DWORD command, const ElevationValue& value)
{
    std::vector<BYTE> out;
    PutU32(out, command);
    PutU32(out, static_cast<uint32_t>(value.type));
    switch (value.type) {
    case ElevationValueType::Number:
        PutU32(out, 4);
        PutU32(out, value.number);
        break;
    case ElevationValueType::Bytes:
        PutU32(out, static_cast<uint32_t>(value.bytes.size()));
        out.insert(out.end(), value.bytes.begin(), value.bytes.end());
        break;
    case ElevationValueType::Text:
        PutU32(out, static_cast<uint32_t>(value.text.size() * 2));
        for (WCHAR c : value.text) {
            out.push_back(static_cast<BYTE>(c & 0xFF));
            out.push_back(static_cast<BYTE>(c >> 8));
        }
        break;
    default:
        PutU32(out, 0);
        break;
    }
    return out;
}

int64_t ElevationFramePayloadSize(const BYTE* header)
{
    const uint32_t type = GetU32(header + 4);
    const uint32_t length = GetU32(header + 8);
    if (length > kElevationFrameMaxPayload) return -1;
    switch (static_cast<ElevationValueType>(type)) {
    case ElevationValueType::Empty: return length == 0 ? 0 : -1;
    case ElevationValueType::Number: return length == 4 ? 4 : -1;
    case ElevationValueType::Bytes: return length;
    case ElevationValueType::Text: return length % 2 == 0 ? static_cast<int64_t>(length) : -1;
    }
    return -1;
}

bool ParseElevationFrame(const BYTE* frame, size_t size, DWORD* command, ElevationValue* value)
{
    if (!frame || size < kElevationFrameHeader) return false;
    const int64_t payload = ElevationFramePayloadSize(frame);
    if (payload < 0 || static_cast<size_t>(payload) != size - kElevationFrameHeader) return false;
    const BYTE* p = frame + kElevationFrameHeader;
    ElevationValue v;
    v.type = static_cast<ElevationValueType>(GetU32(frame + 4));
    if (v.type == ElevationValueType::Number) v.number = GetU32(p);
    else if (v.type == ElevationValueType::Bytes) v.bytes.assign(p, p + payload);
    else if (v.type == ElevationValueType::Text)
        for (int64_t i = 0; i < payload; i += 2) v.text.push_back(static_cast<WCHAR>(p[i] | (p[i + 1] << 8)));
    *command = GetU32(frame);
    *value = std::move(v);
    return true;
}

std::string BuildLogonTaskRecord(const WCHAR* name, const WCHAR* path, const WCHAR* arguments, BOOL highest)
{
    std::u16string text;
    if (name) text += u"|<N>:" + std::u16string(name);
    if (path) text += u"|<P>:" + std::u16string(path);
    if (arguments) text += u"|<A>:" + std::u16string(arguments);
    text += highest ? u"|<H>:1" : u"|<H>:0";
    std::vector<BYTE> bytes;
    for (WCHAR c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.insert(bytes.end(), 4, 0);
    std::string out(static_cast<size_t>(Base64EncodedSize(static_cast<int32_t>(bytes.size()))) + 1, '\0');
    Base64Encode(out.data(), bytes.data(), static_cast<int32_t>(bytes.size()));
    out.resize(std::strlen(out.c_str()));
    return out;
}

BOOL ParseLogonTaskRecord(const char* text, size_t textSize, WCHAR* name, int nameCapacity, WCHAR* path,
                          int pathCapacity, WCHAR* arguments, int argumentsCapacity, int* highest)
{
    CopyCut(name, nameCapacity, u"", 0);
    CopyCut(path, pathCapacity, u"", 0);
    CopyCut(arguments, argumentsCapacity, u"", 0);
    if (highest) *highest = 0;
    if (!text || textSize == 0) return FALSE;
    const void* nul = std::memchr(text, 0, textSize);
    if (!nul || nul == text) return FALSE;
    const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - text);
    std::vector<BYTE> decoded(length / 4 * 3 + 4, 0);
    const int32_t n = Base64Decode(text, decoded.data());
    if (n < 0) return FALSE;
    // The UTF-16 text up to its terminator, or to the last whole unit.
    std::u16string t;
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const WCHAR c = static_cast<WCHAR>(decoded[i] | (decoded[i + 1] << 8));
        if (c == 0) break;
        t.push_back(c);
    }
    bool found = false;
    size_t at = t.find(u'|');
    while (at != std::u16string::npos) {
        if (at + 5 > t.size()) break;
        const WCHAR* tag = t.data() + at + 1;
        const size_t valueAt = at + 5;
        const size_t end = std::min(t.find(u'|', valueAt), t.size());
        if (SameTag(tag, "<N>:")) {
            CopyCut(name, nameCapacity, t.data() + valueAt, end - valueAt);
        } else if (SameTag(tag, "<P>:")) {
            CopyCut(path, pathCapacity, t.data() + valueAt, end - valueAt);
        } else if (SameTag(tag, "<A>:")) {
            CopyCut(arguments, argumentsCapacity, t.data() + valueAt, end - valueAt);
            found = true;
        } else if (SameTag(tag, "<H>:")) {
            if (highest) *highest = LeadingNumber(t.data() + valueAt, std::min<size_t>(end - valueAt, 31));
            found = true;
        } else {
            at = t.find(u'|', at + 1);
            continue;
        }
        at = end < t.size() ? end : std::u16string::npos;
    }
    explicit_bzero(decoded.data(), decoded.size());
    return found ? TRUE : FALSE;
}

std::vector<BYTE> BuildAccountRecord(const WCHAR* account, const WCHAR* password)
{
    std::vector<BYTE> out;
    PutText(out, account);
    PutText(out, password);
    out.push_back(0);
    out.push_back(0);
    return out;
}

bool ParseAccountRecord(const BYTE* record, size_t size, std::u16string* account, std::u16string* password)
{
    size_t at = 0;
    if (!record || !TakeText(record, size, &at, account)) return false;
    if (!TakeText(record, size, &at, password)) {
        explicit_bzero(account->data(), account->size() * sizeof(WCHAR));
        account->clear();
        return false;
    }
    return true;
}

std::vector<BYTE> BuildMessageRecord(const MessageRecord& m)
{
    std::vector<BYTE> out;
    PutU64(out, m.window);
    PutU32(out, m.message);
    PutU64(out, m.wParam);
    PutU64(out, m.lParam);
    return out;
}

bool ParseMessageRecord(const BYTE* record, size_t size, MessageRecord* m)
{
    if (!record || size != kMessageRecordSize) return false;
    m->window = GetU64(record);
    m->message = GetU32(record + 8);
    m->wParam = GetU64(record + 12);
    m->lParam = GetU64(record + 20);
    return true;
}
