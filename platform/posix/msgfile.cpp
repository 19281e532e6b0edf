/*
 * Converts a mail message between MsgContent and a tree of storages, where each storage has one
 * properties stream and larger values lie in streams beside it. ReadMsg and WriteMsg handle the
 * root and pass the rest to ReadBody and WriteBody, which take the message's own properties first,
 * then the recipient and attachment storages. An attachment that is itself a message leads back
 * into the same body functions, with a shorter header. In memory a property is raw bytes under its
 * tag: strings carry no terminator, and multi-valued strings and binaries are packed as a 4-byte
 * length before each value. Failures travel up as HRESULTs, and a layout that contradicts itself
 * gives MAPI_E_CORRUPT_DATA.
 */
#include "MsgFile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/mapi.h"

namespace tvxmsg {

namespace {

constexpr char16_t kPropertiesStream[] = u"__properties_version1.0";
constexpr char16_t kRecipPrefix[] = u"__recip_version1.0_#";
constexpr char16_t kAttachPrefix[] = u"__attach_version1.0_#";
constexpr char16_t kNameIdStorage[] = u"__nameid_version1.0";
constexpr ULONG kPropFlags = 0x6;   // readable and writable
// Below 2^32, so a stream size that passes this limit survives the cast to ULONG in ReadStream.
constexpr size_t kMaxStreamBytes = 0x7FFF0000u;

std::u16string Ascii(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// The tag is written as eight uppercase hex digits: 0x0037001F gives "__substg1.0_0037001F".
// Readers and writers both build names here, so they agree on where a value lies.
std::u16string SubstgName(ULONG tag)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "__substg1.0_%08X", tag);
    return Ascii(buf);
}

// Appends the number as eight uppercase hex digits, so 10 ends in "0000000A"; ReadNumbered accepts
// exactly this form.
std::u16string NumberedName(const char16_t* prefix, size_t n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(n));
    return std::u16string(prefix) + Ascii(buf);
}

// Appends the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<BYTE>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t Get32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Reads a whole stream into out. A stream that isn't there comes back as STG_E_FILENOTFOUND, which
// callers turn into corrupt data when a properties entry promised it.
HRESULT ReadStream(IStorage* storage, const std::u16string& name, std::vector<BYTE>& out, bool* missing)
{
    IStream* stream = nullptr;
    HRESULT hr = storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (missing) *missing = hr == STG_E_FILENOTFOUND;
    if (FAILED(hr)) return hr;
    STATSTG st{};
    hr = stream->Stat(&st, STATFLAG_NONAME);
    // Checked before the resize, so a huge claimed size fails here instead of being allocated.
    if (SUCCEEDED(hr) && st.cbSize.QuadPart > kMaxStreamBytes) hr = MAPI_E_CORRUPT_DATA;
    if (SUCCEEDED(hr)) {
        out.resize(static_cast<size_t>(st.cbSize.QuadPart));
        ULONG got = 0;
        if (!out.empty()) hr = stream->Read(out.data(), static_cast<ULONG>(out.size()), &got);
        // A short read counts as corruption, so callers can rely on out holding the full stream on
        // success.
        if (SUCCEEDED(hr) && got != out.size()) hr = MAPI_E_CORRUPT_DATA;
    }
    stream->Release();
    return hr;
}

// STGM_CREATE replaces a stream of the same name. Empty data still leaves an empty stream behind,
// which matters because the readers treat a missing value stream as corrupt.
HRESULT WriteStream(IStorage* storage, const std::u16string& name, const std::vector<BYTE>& data)
{
    IStream* stream = nullptr;
    HRESULT hr = storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    ULONG written = 0;
    if (!data.empty()) hr = stream->Write(data.data(), static_cast<ULONG>(data.size()), &written);
    stream->Release();
    return hr;
}

// Names the stream of one value: the property's own stream name, a dash and the index in hex, such
// as "__substg1.0_1234101F-00000002" for the third value.
std::u16string ElementName(ULONG tag, size_t index)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "__substg1.0_%08X-%08X", tag, static_cast<unsigned>(index));
    return Ascii(buf);
}

// Multi-valued strings and binaries: a length stream (4 bytes a value for
// strings, 8 for binaries) and one stream per value.
HRESULT ReadMultiValued(IStorage* storage, ULONG tag, uint32_t size, std::vector<BYTE>& out)
{
    const ULONG base = PROP_TYPE(tag) & ~MV_FLAG;
    const size_t entry = base == PT_BINARY ? 8 : 4;
    const size_t terminator = base == PT_UNICODE ? 2 : base == PT_STRING8 ? 1 : 0;
    std::vector<BYTE> lengths;
    HRESULT hr = ReadStream(storage, SubstgName(tag), lengths, nullptr);
    if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_CORRUPT_DATA : hr;
    // The size in the properties entry must be that of the length stream itself, not of the
    // values: two strings make 8 bytes, two binaries 16.
    if (lengths.size() != size || lengths.size() % entry || lengths.size() / entry > kMaxValues) return MAPI_E_CORRUPT_DATA;
    out.clear();
    for (size_t i = 0; i < lengths.size() / entry; ++i) {
        std::vector<BYTE> value;
        hr = ReadStream(storage, ElementName(tag, i), value, nullptr);
        if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_CORRUPT_DATA : hr;
        // The recorded length includes the terminator, and for a binary it is the first half of
        // the 8-byte entry. Requiring at least the terminator's size keeps the subtraction below
        // from wrapping.
        if (Get32(lengths.data() + i * entry) != value.size() || value.size() < terminator) return MAPI_E_CORRUPT_DATA;
        for (size_t k = value.size() - terminator; k < value.size(); ++k)
            if (value[k] != 0) return MAPI_E_CORRUPT_DATA;
        // The packed form has no terminators. UTF-16 "Hi" is a 6-byte stream with a recorded
        // length of 6, and is packed as the length 4 followed by its 4 bytes.
        value.resize(value.size() - terminator);
        if (base == PT_UNICODE && value.size() % 2) return MAPI_E_CORRUPT_DATA;
        Put32(out, static_cast<uint32_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    return S_OK;
}

// The values of a multi-valued string or binary (the property map's form);
// false when the form does not parse.
bool SplitValues(const std::vector<BYTE>& packed, std::vector<std::vector<BYTE>>& values)
{
    values.clear();
    for (size_t at = 0; at < packed.size();) {
        // Both checks compare with the bytes left rather than adding to the position, so a large
        // length cannot overflow past them. One to three stray bytes at the end make the form
        // invalid, while an empty buffer means no values.
        if (packed.size() - at < 4) return false;
        const uint32_t n = Get32(packed.data() + at);
        at += 4;
        if (packed.size() - at < n) return false;
        values.emplace_back(packed.begin() + static_cast<long>(at), packed.begin() + static_cast<long>(at + n));
        at += n;
    }
    return true;
}

// The reverse of ReadMultiValued: unpacks the values, restores terminators and writes one stream
// per value. Through size it returns the byte count of the length stream, which the caller puts in
// the properties entry.
HRESULT WriteMultiValued(IStorage* storage, ULONG tag, const std::vector<BYTE>& packed, uint32_t* size)
{
    const ULONG base = PROP_TYPE(tag) & ~MV_FLAG;
    const size_t terminator = base == PT_UNICODE ? 2 : base == PT_STRING8 ? 1 : 0;
    std::vector<std::vector<BYTE>> values;
    if (!SplitValues(packed, values)) return MAPI_E_CORRUPT_DATA;
    std::vector<BYTE> lengths;
    for (size_t i = 0; i < values.size(); ++i) {
        std::vector<BYTE> value = values[i];
        value.insert(value.end(), terminator, 0);
        Put32(lengths, static_cast<uint32_t>(value.size()));
        // Fills the binary's entry up to the 8 bytes that ReadMultiValued steps by.
        if (base == PT_BINARY) Put32(lengths, 0);
        if (HRESULT hr = WriteStream(storage, ElementName(tag, i), value); FAILED(hr)) return hr;
    }
    *size = static_cast<uint32_t>(lengths.size());
    // Written even when there are no values, because the reader needs this stream to exist; it is
    // then empty and the size is 0.
    return WriteStream(storage, SubstgName(tag), lengths);
}

// One properties stream and the value streams beside it.
HRESULT ReadProps(IStorage* storage, size_t headerSize, PropMap& props, std::vector<BYTE>* header)
{
    std::vector<BYTE> data;
    HRESULT hr = ReadStream(storage, kPropertiesStream, data, nullptr);
    if (hr == STG_E_FILENOTFOUND) return MAPI_E_CORRUPT_DATA;
    if (FAILED(hr)) return hr;
    // After the header come entries of 16 bytes: tag at 0, flags at 4, and at 8 either the value
    // or its size. A 32-byte header with three properties makes 80 bytes; a remainder means a
    // broken stream.
    if (data.size() < headerSize || (data.size() - headerSize) % 16 != 0) return MAPI_E_CORRUPT_DATA;
    if ((data.size() - headerSize) / 16 > kMaxProperties) return MAPI_E_CORRUPT_DATA;
    if (header) header->assign(data.begin(), data.begin() + static_cast<long>(headerSize));
    for (size_t off = headerSize; off < data.size(); off += 16) {
        const BYTE* e = data.data() + off;
        const ULONG tag = Get32(e);
        const ULONG type = PROP_TYPE(tag);
        if (IsFixedType(type)) {
            // All eight bytes are kept even for narrower types, so WriteProps can put the field
            // back unchanged.
            props[tag].assign(e + 8, e + 16);
        } else if (IsStreamType(type)) {
            const uint32_t size = Get32(e + 8);
            std::vector<BYTE> value;
            hr = ReadStream(storage, SubstgName(tag), value, nullptr);
            if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_CORRUPT_DATA : hr;
            const size_t terminator = type == PT_UNICODE ? 2 : type == PT_STRING8 ? 1 : 0;
            // Here the stream has no terminator but the entry's size counts it: UTF-16 "Hi" has a
            // 4-byte stream and a size of 6. This differs from multi-valued strings, whose value
            // streams do include it. The sum is made in 64 bits so that it cannot wrap.
            if (static_cast<uint64_t>(value.size()) + terminator != size) return MAPI_E_CORRUPT_DATA;
            if (type == PT_UNICODE && value.size() % 2) return MAPI_E_CORRUPT_DATA;
            props[tag] = std::move(value);
        } else if (const size_t width = MultiValueWidth(type)) {
            std::vector<BYTE> value;
            hr = ReadStream(storage, SubstgName(tag), value, nullptr);
            if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_CORRUPT_DATA : hr;
            // The values lie back to back in one stream, so the length must be a multiple of the
            // width: 12 bytes of PT_LONG are three values.
            if (value.size() != Get32(e + 8) || value.size() % width || value.size() / width > kMaxValues)
                return MAPI_E_CORRUPT_DATA;
            props[tag] = std::move(value);
        } else if (IsMultiValuedVariableType(type)) {
            if (HRESULT r = ReadMultiValued(storage, tag, Get32(e + 8), props[tag]); FAILED(r)) return r;
        } else if (tag == kAttachDataObject) {
            // An empty value is enough, since ReadNumbered only tests whether the tag is present
            // before it opens the embedded message.
            props[tag].clear();   // the message itself is a storage beside
        }
        // Other object properties are not kept.
    }
    return S_OK;
}

// Writes value streams as it goes and collects the entries in memory; the properties stream goes
// out last, once all sizes are known. A failure on the way therefore returns before that stream is
// written.
HRESULT WriteProps(IStorage* storage, const std::vector<BYTE>& header, const PropMap& props)
{
    std::vector<BYTE> data = header;
    for (const auto& [tag, value] : props) {
        const ULONG type = PROP_TYPE(tag);
        const bool multi = MultiValueWidth(type) || IsMultiValuedVariableType(type);
        // Unsupported types are dropped before the tag is appended. From here on each branch must
        // add exactly eight bytes after tag and flags, or every later entry would be read at the
        // wrong offset.
        if (!IsFixedType(type) && !IsStreamType(type) && !multi && tag != kAttachDataObject) continue;
        Put32(data, tag);
        Put32(data, kPropFlags);
        if (tag == kAttachDataObject) {
            Put32(data, 0xFFFFFFFFu);   // the message is the storage beside
            Put32(data, 0);
            continue;
        }
        if (MultiValueWidth(type)) {
            Put32(data, static_cast<uint32_t>(value.size()));
            Put32(data, 0);
            if (HRESULT hr = WriteStream(storage, SubstgName(tag), value); FAILED(hr)) return hr;
            continue;
        }
        if (multi) {
            uint32_t size = 0;
            if (HRESULT hr = WriteMultiValued(storage, tag, value, &size); FAILED(hr)) return hr;
            Put32(data, size);
            Put32(data, 0);
            continue;
        }
        if (IsFixedType(type)) {
            BYTE fixed[8] = {};
            // Shorter values are padded with zeros and longer ones cut to eight bytes, which keeps
            // the entry's width fixed.
            std::memcpy(fixed, value.data(), std::min<size_t>(8, value.size()));
            data.insert(data.end(), fixed, fixed + 8);
            continue;
        }
        const size_t terminator = type == PT_UNICODE ? 2 : type == PT_STRING8 ? 1 : 0;
        // The size counts a terminator that the stream itself doesn't get, matching the check in
        // ReadProps.
        Put32(data, static_cast<uint32_t>(value.size() + terminator));
        Put32(data, 0);
        if (HRESULT hr = WriteStream(storage, SubstgName(tag), value); FAILED(hr)) return hr;
    }
    return WriteStream(storage, kPropertiesStream, data);
}

// Declared ahead because ReadNumbered and WriteNumbered call back into these for embedded
// messages.
HRESULT ReadBody(IStorage* root, size_t headerSize, int depth, MsgContent& out);
HRESULT WriteBody(IStorage* root, size_t headerSize, const MsgContent& in);

// The numbered sub-storages of a prefix, in number order; with embedded,
// the messages that attachments are.
HRESULT ReadNumbered(IStorage* root, const char16_t* prefix, size_t limit, std::vector<PropMap>& out,
                     std::map<size_t, std::shared_ptr<MsgContent>>* embedded = nullptr, int depth = 0)
{
    IEnumSTATSTG* e = nullptr;
    HRESULT hr = root->EnumElements(0, nullptr, 0, &e);
    if (FAILED(hr)) return hr;
    // Names are gathered first and sorted by number, so the result doesn't depend on the order of
    // enumeration. Gaps close up: storages 0 and 2 become items 0 and 1.
    std::map<uint32_t, std::u16string> names;
    const size_t prefixLength = std::char_traits<char16_t>::length(prefix);
    STATSTG st;
    ULONG fetched = 0;
    while (e->Next(1, &st, &fetched) == S_OK && fetched == 1) {
        std::u16string name = st.pwcsName ? st.pwcsName : u"";
        // The enumerator hands over ownership of the name, so it is freed once copied, before any
        // branch can leave the loop body.
        CoTaskMemFree(st.pwcsName);
        if (st.type != STGTY_STORAGE || name.size() != prefixLength + 8 || name.compare(0, prefixLength, prefix) != 0)
            continue;
        uint32_t n = 0;
        bool ok = true;
        for (size_t i = prefixLength; i < name.size(); ++i) {
            const char16_t c = name[i];
            // Only digits and uppercase A to F count. "0000000A" gives 10; a name with any other
            // character is skipped, not treated as corrupt.
            const int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
            if (d < 0) ok = false;
            n = n << 4 | static_cast<uint32_t>(d < 0 ? 0 : d);
        }
        if (!ok) continue;
        // Tested before the insertion, so exactly limit storages are accepted and the next one
        // fails. The enumerator must be released on this early return too.
        if (names.size() >= limit) {
            e->Release();
            return MAPI_E_CORRUPT_DATA;
        }
        names[n] = name;
    }
    e->Release();
    for (const auto& [n, name] : names) {
        IStorage* sub = nullptr;
        hr = root->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub);
        if (FAILED(hr)) return hr;
        PropMap props;
        // Recipient and attachment storages have an 8-byte header, which is not kept.
        hr = ReadProps(sub, 8, props, nullptr);
        if (SUCCEEDED(hr) && embedded && props.count(kAttachDataObject)) {
            // An embedded message: its storage must be there and read whole.
            IStorage* inner = nullptr;
            // The root is read at depth 0 and each embedded message adds one, so this bound stops
            // a deeply nested file from exhausting the stack.
            hr = depth >= kMaxEmbeddedDepth
                     ? MAPI_E_CORRUPT_DATA
                     : sub->OpenStorage(SubstgName(kAttachDataObject).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                        nullptr, 0, &inner);
            if (hr == STG_E_FILENOTFOUND) hr = MAPI_E_CORRUPT_DATA;
            if (SUCCEEDED(hr)) {
                auto message = std::make_shared<MsgContent>();
                hr = ReadBody(inner, 24, depth + 1, *message);
                inner->Release();
                // The key is the position the attachment is about to take in out, not the number
                // in its storage name; after a gap the two differ. WriteNumbered looks messages up
                // by the same position.
                if (SUCCEEDED(hr)) (*embedded)[out.size()] = std::move(message);
            }
        }
        // Released before hr is examined, so success and failure share one release.
        sub->Release();
        if (FAILED(hr)) return hr;
        out.push_back(std::move(props));
    }
    return S_OK;
}

HRESULT WriteNumbered(IStorage* root, const char16_t* prefix, const std::vector<PropMap>& items,
                      const std::map<size_t, std::shared_ptr<MsgContent>>* embedded = nullptr)
{
    for (size_t i = 0; i < items.size(); ++i) {
        IStorage* sub = nullptr;
        HRESULT hr = root->CreateStorage(NumberedName(prefix, i).c_str(),
                                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &sub);
        if (FAILED(hr)) return hr;
        // Without a map this iterator is only a placeholder; the next line tests embedded first,
        // so it is never compared or followed.
        const auto it = embedded ? embedded->find(i) : decltype(embedded->end()){};
        const bool hasMessage = embedded && it != embedded->end() && it->second;
        // A reader opens the embedded message only if the properties name it, so a missing marker
        // is added, in a copy because the caller's items are const.
        if (hasMessage && !items[i].count(kAttachDataObject)) {
            PropMap props = items[i];
            props[kAttachDataObject];
            hr = WriteProps(sub, std::vector<BYTE>(8, 0), props);
        } else {
            hr = WriteProps(sub, std::vector<BYTE>(8, 0), items[i]);
        }
        if (SUCCEEDED(hr) && hasMessage) {
            IStorage* inner = nullptr;
            // The message goes into a storage, not a stream, under the name that ReadNumbered
            // opens.
            hr = sub->CreateStorage(SubstgName(kAttachDataObject).c_str(),
                                    STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &inner);
            if (SUCCEEDED(hr)) {
                hr = WriteBody(inner, 24, *it->second);
                inner->Release();
            }
        }
        sub->Release();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// A message's properties, recipients and attachments under a header of
// headerSize bytes (32 at the root, 24 in an embedded message).
HRESULT ReadBody(IStorage* root, size_t headerSize, int depth, MsgContent& out)
{
    // ReadProps refuses a stream shorter than headerSize, and the callers pass 24 or 32, so the
    // counts read at offsets 16 and 20 lie inside the header.
    std::vector<BYTE> header;
    if (HRESULT hr = ReadProps(root, headerSize, out.props, &header); FAILED(hr)) return hr;
    if (HRESULT hr = ReadNumbered(root, kRecipPrefix, kMaxRecipients, out.recipients); FAILED(hr)) return hr;
    if (HRESULT hr = ReadNumbered(root, kAttachPrefix, kMaxAttachments, out.attachments, &out.embedded, depth);
        FAILED(hr))
        return hr;
    // The header's counts must agree with the storages found.
    if (Get32(header.data() + 16) != out.recipients.size() || Get32(header.data() + 20) != out.attachments.size())
        return MAPI_E_CORRUPT_DATA;
    return S_OK;
}

HRESULT WriteBody(IStorage* root, size_t headerSize, const MsgContent& in)
{
    // Eight zero bytes, then four numbers at offsets 8, 12, 16 and 20: two recipients and one
    // attachment give 2, 1, 2, 1. The next ids equal the counts because WriteNumbered numbers from
    // 0. The resize adds eight zeros at the root and nothing at 24.
    std::vector<BYTE> header(8, 0);
    Put32(header, static_cast<uint32_t>(in.recipients.size()));   // next recipient id
    Put32(header, static_cast<uint32_t>(in.attachments.size()));  // next attachment id
    Put32(header, static_cast<uint32_t>(in.recipients.size()));
    Put32(header, static_cast<uint32_t>(in.attachments.size()));
    header.resize(headerSize, 0);
    if (HRESULT hr = WriteProps(root, header, in.props); FAILED(hr)) return hr;
    if (HRESULT hr = WriteNumbered(root, kRecipPrefix, in.recipients); FAILED(hr)) return hr;
    return WriteNumbered(root, kAttachPrefix, in.attachments, &in.embedded);
}

} // namespace

// Types whose value sits in the entry's own eight bytes and so has no stream. ReadProps and
// WriteProps must agree on this grouping, or a value would be taken for a size.
bool IsFixedType(ULONG type)
{
    switch (type) {
    case PT_I2: case PT_LONG: case 0x0004: case PT_DOUBLE: case 0x0006: case 0x0007: case PT_ERROR: case PT_BOOLEAN:
    case PT_I8: case PT_SYSTIME:
        return true;
    default:
        return false;
    }
}

// PT_CLSID belongs here although its size is fixed, as 16 bytes don't fit the entry's 8-byte
// field.
bool IsStreamType(ULONG type) { return type == PT_UNICODE || type == PT_STRING8 || type == PT_BINARY || type == PT_CLSID; }

// Gives the bytes per value, or 0 for types that are single-valued or vary in length; callers use
// the result both as a test and as a divisor, so they must rule out 0 first.
size_t MultiValueWidth(ULONG type)
{
    if (!(type & MV_FLAG)) return 0;
    switch (type & ~MV_FLAG) {
    case PT_I2: return 2;
    case PT_LONG: case 0x0004: return 4;
    case PT_DOUBLE: case 0x0006: case 0x0007: case PT_I8: case PT_SYSTIME: return 8;
    case PT_CLSID: return 16;
    default: return 0;
    }
}

bool IsMultiValuedVariableType(ULONG type)
{
    return (type & MV_FLAG) && ((type & ~MV_FLAG) == PT_UNICODE || (type & ~MV_FLAG) == PT_STRING8 ||
                                (type & ~MV_FLAG) == PT_BINARY);
}

HRESULT ReadMsg(IStorage* root, MsgContent& out)
{
    // Clears what the caller's object held, since reading adds to the maps and lists. After a
    // failure out may hold the part read so far.
    out = MsgContent{};
    return ReadBody(root, 32, 0, out);
}

HRESULT WriteMsg(IStorage* root, const MsgContent& in)
{
    if (HRESULT hr = root->SetClass(CLSID_MailMessage); FAILED(hr)) return hr;
    if (HRESULT hr = WriteBody(root, 32, in); FAILED(hr)) return hr;
    IStorage* names = nullptr;
    HRESULT hr = root->CreateStorage(kNameIdStorage, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &names);
    if (FAILED(hr)) return hr;
    // These three streams are written empty. Once one fails the rest are skipped, but the storage
    // is still released below.
    for (ULONG tag : {0x00020102u, 0x00030102u, 0x00040102u})
        if (SUCCEEDED(hr)) hr = WriteStream(names, SubstgName(tag), {});
    names->Release();
    return hr;
}

// Pads to the eight bytes that ReadProps yields for fixed types, so set and loaded values have the
// same shape.
void SetLong(PropMap& props, ULONG tag, uint32_t value)
{
    std::vector<BYTE> v(8, 0);
    std::memcpy(v.data(), &value, 4);
    props[tag] = v;
}

void SetTime(PropMap& props, ULONG tag, uint64_t fileTime)
{
    std::vector<BYTE> v(8, 0);
    std::memcpy(v.data(), &fileTime, 8);
    props[tag] = v;
}

// Stores two bytes per UTF-16 unit and no terminator, so "Hi" takes 4 bytes; WriteProps accounts
// for the terminator in the size.
void SetText(PropMap& props, ULONG tag, const std::u16string& text)
{
    std::vector<BYTE> v(text.size() * 2);
    std::memcpy(v.data(), text.data(), v.size());
    props[tag] = v;
}

// Needs only four bytes, so it accepts a padded field. On false, *value is left as it was.
bool GetLong(const PropMap& props, ULONG tag, uint32_t* value)
{
    const auto it = props.find(tag);
    if (it == props.end() || it->second.size() < 4) return false;
    std::memcpy(value, it->second.data(), 4);
    return true;
}

// Needs the full eight bytes, unlike GetLong, and also leaves *value alone on false.
bool GetTime(const PropMap& props, ULONG tag, uint64_t* value)
{
    const auto it = props.find(tag);
    if (it == props.end() || it->second.size() < 8) return false;
    std::memcpy(value, it->second.data(), 8);
    return true;
}

// An absent property and an empty one both give an empty string. The division drops an odd last
// byte, so the copy never reads past the value.
std::u16string GetText(const PropMap& props, ULONG tag)
{
    const auto it = props.find(tag);
    if (it == props.end()) return {};
    std::u16string s(it->second.size() / 2, u'\0');
    std::memcpy(s.data(), it->second.data(), s.size() * 2);
    return s;
}

} // namespace tvxmsg
