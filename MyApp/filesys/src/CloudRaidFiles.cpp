// Cloud RAID member files: names, header, rows and the content stream.
#include "filesys/CloudRaidFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ResourceIds.h"
#include "foundation/Base64.h"
#include "foundation/CryptData.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/wstr.h"

namespace {

// Upper case only, matching what HexValue accepts when a name is read back.
const char16_t kHex[] = u"0123456789ABCDEF";

// Lower-case letters give -1 like any other character, although the prefix and suffix of a name
// are matched without regard to case.
int HexValue(WCHAR c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool HasSuffixI(const WCHAR* name, size_t length, const char16_t* suffix)
{
    const size_t n = WcsLen(suffix);
    // The length test must come first, or the pointer would start before the name.
    return length >= n && WcsNICmp(name + length - n, suffix, n) == 0;
}

// "_KW_" ... "_" digit suffix, with one of the two suffixes.
bool OuterFormOk(const WCHAR* name, size_t length, bool allowMarked)
{
    // The tail takes seven characters, such as "_3.KWE_", so the digit stands at length - 6 and
    // its bar at length - 7. The minimum length keeps these indexes from running below zero.
    if (!name || length < 12 || WcsNICmp(name, u"_KW_", 4) != 0) return false;
    if (!HasSuffixI(name, length, u".KWE_") && !(allowMarked && HasSuffixI(name, length, u".KWM_"))) return false;
    return name[length - 7] == u'_' && HexValue(name[length - 6]) >= 0;
}

// Writes the low byte first, whatever the machine's own order: 0x1234 in four bytes becomes 34 12
// 00 00.
void PutLe(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLe(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// A short read counts as a failure, so callers never decode a half-filled buffer.
bool ReadExactly(HANDLE file, void* buffer, DWORD n)
{
    DWORD got = 0;
    return ReadFile(file, buffer, n, &got, nullptr) && got == n;
}

} // namespace

// ---- names ----

int BuildRaidFileName(const WCHAR* path, uint32_t piece, const FILETIME* time, const uint64_t* size,
                      std::u16string& out)
{
    out.clear();
    if (!path) return 0;
    const size_t length = WcsLen(path);
    size_t nameStart = length;
    while (nameStart > 0 && path[nameStart - 1] != u'\\' && path[nameStart - 1] != u'/') --nameStart;
    // A path that is empty or ends in a separator has no file name to wrap.
    if (nameStart == length) return 0;
    out.reserve(GetRaidFileNameCapacity(length));
    out.assign(path, nameStart);
    out += u"_KW_";
    // Without a time the eight zero bytes are encoded all the same, so the field is still present.
    uint8_t timeBytes[8] = {};
    if (time) {
        PutLe(timeBytes, time->dwLowDateTime, 4);
        PutLe(timeBytes + 4, time->dwHighDateTime, 4);
    }
    WCHAR text[16];
    // Goes in as the capacity and comes back as the number of characters. Eight bytes are 64 bits,
    // or 13 characters at five bits each, which fit in 16 even when padded.
    uint32_t count = 16;
    Base32Encode(timeBytes, 8, text, &count, false);
    out.append(text, count);
    out += u'_';
    const uint64_t value = size ? *size : 0;
    bool started = false;
    for (int i = 7; i >= 0; --i) {
        const unsigned b = static_cast<unsigned>(value >> (8 * i)) & 0xFF;
        // Leading zero bytes are left out, but the lowest byte is written even if zero. A size of
        // 70000 is 0x11170 and becomes "011170"; a size of 0 becomes "00".
        if (!b && !started && i > 0) continue;
        started = true;
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    out += u'_';
    out.append(path + nameStart, length - nameStart);
    if (piece >= kRaidExtendedPiece) {
        WCHAR digits[12];
        int n = 0;
        // Collects the digits lowest first, at least two of them, and the next loop writes them in
        // reverse. Piece 300 is 0x12C and ends the name as "_12C_F.KWE_", where the F tells the
        // parser to look for the digits before it.
        for (uint32_t v = piece; v || n < 2; v >>= 4) digits[n++] = kHex[v & 15];
        out += u'_';
        while (n) out += digits[--n];
        out += u"_F";
    } else {
        out += u'_';
        out += kHex[piece];
    }
    out += u".KWE_";
    return 1;
}

// Tests the outer form only and accepts both suffixes. ParseRaidFileName takes just ".KWE_" and
// checks the fields inside, so it can still refuse a name accepted here.
int IsRaidFileName(const WCHAR* name) { return OuterFormOk(name, WcsLen(name), true) ? 1 : 0; }

// Takes a name apart from both ends. In a name that ends with "_011170_a.txt_3.KWE_" the size is
// 70000, the piece is 3, and userStart and userEnd enclose "a.txt". The outputs are written at the
// very end, so a refused name leaves them untouched.
int ParseRaidFileName(const WCHAR* name, uint32_t* piece, FILETIME* time, uint64_t* size, size_t* userStart,
                      size_t* userEnd)
{
    const size_t length = WcsLen(name);
    if (!OuterFormOk(name, length, false)) return 0;
    const size_t digitPos = length - 6, userLimit = length - 7;

    // Time: base32 up to the next '_', at most 8 bytes.
    size_t p = 4;
    size_t end = p;
    while (end < userLimit && name[end] != u'_') ++end;
    if (end >= userLimit) return 0;
    uint8_t timeBytes[8] = {};
    // An empty time field is accepted and leaves the time at zero.
    if (end > p) {
        uint32_t count = sizeof timeBytes;
        if (!Base32Decode(name + p, static_cast<int32_t>(end - p), timeBytes, &count)) return 0;
    }
    // Size: pairs of upper-case hex digits, most significant first.
    p = end + 1;
    end = p;
    while (end < userLimit && name[end] != u'_') ++end;
    if (end > userLimit || name[end] != u'_') return 0;
    const size_t digits = end - p;
    // Whole bytes only, and at most 16 digits, so that the value fits in 64 bits.
    if (digits % 2 || digits > 16) return 0;
    uint64_t value = 0;
    for (size_t i = p; i < end; ++i) {
        const int d = HexValue(name[i]);
        if (d < 0) return 0;
        value = (value << 4) | static_cast<uint64_t>(d);
    }
    const size_t start = end + 1;
    // Happens when the bar that ended the size was already the one before the piece digit: no
    // place is left for the user's name.
    if (start > userLimit) return 0;

    uint32_t index = static_cast<uint32_t>(HexValue(name[digitPos]));
    size_t stop = userLimit;
    // Here the digit may announce a longer number. With "a.txt_12_F" the digits between the last
    // two bars give piece 18, and the user's name ends before "_12". If the text there is not 2 to
    // 8 upper-case hex digits, or its value is too small, it stays part of the user's name and the
    // piece stays as the single digit says.
    if (index == kRaidExtendedPiece) {
        size_t bar = userLimit;
        while (bar > start && name[bar - 1] != u'_') --bar;
        const size_t n = userLimit - bar;
        if (bar > start && n >= 2 && n <= 8) {
            uint32_t v = 0;
            bool ok = true;
            for (size_t i = bar; i < userLimit && ok; ++i) {
                const int d = HexValue(name[i]);
                ok = d >= 0;
                v = (v << 4) | static_cast<uint32_t>(d < 0 ? 0 : d);
            }
            if (ok && v >= kRaidExtendedPiece) {
                index = v;
                stop = bar - 1;
            }
        }
    }
    if (piece) *piece = index;
    if (time) {
        time->dwLowDateTime = static_cast<DWORD>(GetLe(timeBytes, 4));
        time->dwHighDateTime = static_cast<DWORD>(GetLe(timeBytes + 4, 4));
    }
    if (size) *size = value;
    if (userStart) *userStart = start;
    if (userEnd) *userEnd = stop;
    return 1;
}

// ---- header ----

uint32_t GetRaidHeaderSize(uint32_t version) { return version == kRaidFileVersion1 ? kRaidHeaderSizeV1 : kRaidHeaderSize; }

// Writes the current version's header field by field in a fixed byte order, so the padding of the
// struct does not matter. Also sets magic, version and reserved in the caller's struct, which then
// agrees with the bytes.
void AppendRaidHeader(tagRAID_HEADER* header, CBuf& out)
{
    std::memcpy(header->magic, kRaidFileMagic, 8);
    header->version = kRaidFileVersion;
    std::memset(header->reserved, 0, sizeof header->reserved);
    uint8_t bytes[kRaidHeaderSize];
    std::memcpy(bytes, kRaidFileMagic, 8);
    PutLe(bytes + 8, kRaidFileVersion, 4);
    PutLe(bytes + 12, header->fileSize, 8);
    PutLe(bytes + 20, header->payloadSize, 8);
    PutLe(bytes + 28, header->time.dwLowDateTime, 4);
    PutLe(bytes + 32, header->time.dwHighDateTime, 4);
    PutLe(bytes + 36, header->dataMembers, 4);
    PutLe(bytes + 40, header->isParity, 4);
    std::memcpy(bytes + 44, header->guid, 16);
    std::memset(bytes + 60, 0, 16);
    out.Append(bytes, sizeof bytes);
}

int WriteRaidHeader(tagRAID_HEADER* header, HANDLE file)
{
    CBuf bytes(kRaidHeaderSize);
    AppendRaidHeader(header, bytes);
    DWORD written = 0;
    // A partial write counts as a failure.
    return WriteFile(file, bytes.Data(), bytes.Size(), &written, nullptr) && written == bytes.Size() ? 1 : 0;
}

namespace {

// The fields after magic and version, from their bytes.
void DecodeHeaderTail(tagRAID_HEADER* header, const uint8_t* p)
{
    // header->version must already be set, because it decides the layout. Version 1 has no payload
    // size, so its later fields lie eight bytes earlier; moving p on only for the newer layout
    // lets both share the offsets below.
    header->fileSize = GetLe(p, 8);
    p += 8;
    if (header->version == kRaidFileVersion1) {
        // All ones marks a payload size that the header does not give.
        header->payloadSize = ~0ull;
    } else {
        header->payloadSize = GetLe(p, 8);
        p += 8;
    }
    header->time.dwLowDateTime = static_cast<DWORD>(GetLe(p, 4));
    header->time.dwHighDateTime = static_cast<DWORD>(GetLe(p + 4, 4));
    header->dataMembers = static_cast<uint32_t>(GetLe(p + 8, 4));
    header->isParity = static_cast<uint32_t>(GetLe(p + 12, 4));
    std::memcpy(header->guid, p + 16, 16);
    if (header->version == kRaidFileVersion1) std::memset(header->reserved, 0, 16);
    else std::memcpy(header->reserved, p + 32, 16);
}

} // namespace

int ReadRaidHeader(tagRAID_HEADER* header, HANDLE file)
{
    uint8_t bytes[kRaidHeaderSize];
    // The first 12 bytes hold the magic and the version, and the version is needed to know how
    // many more to read.
    if (!ReadExactly(file, bytes, 12)) return 0;
    std::memcpy(header->magic, bytes, 8);
    header->version = static_cast<uint32_t>(GetLe(bytes + 8, 4));
    const uint32_t rest = GetRaidHeaderSize(header->version) - 12;
    if (!ReadExactly(file, bytes + 12, rest)) return 0;
    // The magic is copied but not judged here; IsRaidHeaderUsable compares it.
    DecodeHeaderTail(header, bytes + 12);
    return 1;
}

// The same two steps as ReadRaidHeader, taken from a buffer.
int ParseRaidHeader(tagRAID_HEADER* header, CBuf& in)
{
    uint8_t bytes[kRaidHeaderSize];
    if (in.Read(bytes, 12) != 12) return 0;
    std::memcpy(header->magic, bytes, 8);
    header->version = static_cast<uint32_t>(GetLe(bytes + 8, 4));
    const uint32_t rest = GetRaidHeaderSize(header->version) - 12;
    if (in.Read(bytes + 12, rest) != rest) return 0;
    DecodeHeaderTail(header, bytes + 12);
    return 1;
}

// Tells whether a member belongs to a file of this size split over this many data members. Time
// and guid are not compared.
bool IsRaidHeaderUsable(const tagRAID_HEADER& header, uint32_t dataMembers, uint64_t fileSize)
{
    return std::memcmp(header.magic, kRaidFileMagic, 8) == 0 && header.dataMembers == dataMembers &&
           header.fileSize == fileSize;
}

// Fills out with one size per data member in list order, then one for parity if there is any, and
// returns how many were written, at most capacity. With three data members and a file of seven
// chunks, base covers two full rows plus the header, and the seventh chunk's worth is the tail,
// shared out by the members' tables.
int GetRaidPayloadSizes(const CRaidMemberList& members, uint64_t* out, int capacity, uint64_t fileSize,
                        uint32_t version)
{
    const int d = members.CountDataMembers();
    if (d == 0 || !out) return 0;
    const uint64_t row = static_cast<uint64_t>(d) * kRaidChunkSize;
    const uint64_t base = fileSize / row * kRaidChunkSize + GetRaidHeaderSize(version);
    const uint32_t tail = static_cast<uint32_t>(fileSize % row);
    int n = 0;
    uint64_t longest = 0;
    for (int i = 0; i < members.GetCount() && n < capacity; ++i) {
        const CSetting_RAID* m = members.GetAt(i);
        if (!m->IsDataMember()) continue;
        const uint64_t k = tail ? CountRaidChunkBytes(m->table, tail) : 0;
        longest = std::max(longest, k);
        out[n++] = base + k;
    }
    // Parity covers every data member's chunk, so it is as long as the longest of them.
    if (members.FindParity() >= 0 && n < capacity) out[n++] = base + longest;
    return n;
}

// ---- rows ----

uint32_t CountRaidChunkBytes(const uint16_t* table, uint32_t rowLength)
{
    // The table tells which row position each chunk byte comes from, and in a short last row some
    // positions do not exist. Among the entries 4, 0, 7 and 2, a row of 5 bytes has three, so they
    // add 3 to the count.
    uint32_t k = 0;
    for (uint32_t j = 0; j < kRaidChunkSize; ++j) k += table[j] < rowLength;
    return k;
}

// Gathers one member's bytes from a row in table order and packs them without gaps. For the
// entries 4, 0, 7, 2 and a row of 5 bytes the chunk gets row[4], row[0] and row[2]. The result
// equals CountRaidChunkBytes for the same arguments.
uint32_t BuildRaidChunk(const uint8_t* row, uint32_t rowLength, const uint16_t* table, uint8_t* chunk)
{
    uint32_t k = 0;
    for (uint32_t j = 0; j < kRaidChunkSize; ++j)
        if (table[j] < rowLength) chunk[k++] = row[table[j]];
    return k;
}

// The reverse of BuildRaidChunk, and right only with the same table and row length. Other
// positions of the row are not touched, so the members can fill one row buffer in turn.
void PlaceRaidChunk(uint8_t* row, uint32_t rowLength, const uint16_t* table, const uint8_t* chunk)
{
    uint32_t k = 0;
    for (uint32_t j = 0; j < kRaidChunkSize; ++j)
        if (table[j] < rowLength) row[table[j]] = chunk[k++];
}

// Runs over the full chunk size even for a short row, so both buffers must be that long and hold
// defined bytes past the data. A second pass with the same source undoes the first: 0x5A ^ 0x3C is
// 0x66, and 0x66 ^ 0x3C is 0x5A again.
void XorRaidChunk(uint8_t* target, const uint8_t* source)
{
    for (uint32_t j = 0; j < kRaidChunkSize; ++j) target[j] ^= source[j];
}

void AppendRaidRow(CBuf& out, uint32_t rowLength, const uint8_t* chunk, uint32_t chunkBytes)
{
    uint8_t head[8];
    PutLe(head, kRaidRowMarker, 4);
    // This is the length of the whole row, not of the chunk; a reader needs it to work out the
    // chunk's size from the table.
    PutLe(head + 4, rowLength, 4);
    out.Append(head, 8);
    out.Append(chunk, chunkBytes);
}

int WriteRaidRow(HANDLE file, uint32_t rowLength, const uint8_t* chunk, uint32_t chunkBytes)
{
    // Head and chunk go out in a single write.
    CBuf bytes(8 + chunkBytes);
    AppendRaidRow(bytes, rowLength, chunk, chunkBytes);
    DWORD written = 0;
    return WriteFile(file, bytes.Data(), bytes.Size(), &written, nullptr) && written == bytes.Size() ? 1 : 0;
}

// Returns 1 with a row length, 0 at the end of the file and -1 for a failed or short read or an
// unusable length.
int ReadRaidRowHeader(HANDLE file, uint32_t version, uint32_t maxRow, uint32_t* rowLength, bool* markerBad)
{
    if (markerBad) *markerBad = false;
    uint8_t word[4];
    DWORD got = 0;
    if (!ReadFile(file, word, 4, &got, nullptr)) return -1;
    // Only an end exactly before a row is a proper end; one to three bytes are a broken head.
    if (got == 0) return 0;
    if (got != 4) return -1;
    uint32_t value = static_cast<uint32_t>(GetLe(word, 4));
    if (version == kRaidFileVersion) {
        // A wrong marker is only reported; the length behind it is still read, and the caller
        // decides what to do.
        if (value != kRaidRowMarker && markerBad) *markerBad = true;
        if (!ReadExactly(file, word, 4)) return -1;
        value = static_cast<uint32_t>(GetLe(word, 4));
    }
    // A marker where the length belongs is taken as a marker.
    if (value == kRaidRowMarker) {
        if (!ReadExactly(file, word, 4)) return -1;
        value = static_cast<uint32_t>(GetLe(word, 4));
    }
    *rowLength = value;
    // The limit keeps a damaged length from exceeding what the caller has room for. *rowLength is
    // set even when the result is -1.
    return value == 0 || value > maxRow ? -1 : 1;
}

// ---- content stream: writer ----

CRaidStreamWriter::CRaidStreamWriter(ICryptData* cipher) : m_cipher(cipher) { LzwCoderInit(&m_lzw); }

CRaidStreamWriter::~CRaidStreamWriter() { LzwCoderFree(&m_lzw); }

// Starts the cipher and puts its header in front of the first record. The header must have exactly
// the fixed size, because the reader cuts off that many bytes without looking. m_begun is set only
// on success.
int CRaidStreamWriter::Begin(CBuf& out)
{
    BYTE header[64];
    DWORD length = sizeof header;
    if (!m_cipher || !m_cipher->BeginCrypt(1, &length, header) || length != kRaidCryptHeaderSize) {
        m_error = m_cipher ? m_cipher->GetErrorText() : u"";
        return 0;
    }
    m_begun = true;
    out.Append(header, length);
    return 1;
}

// The record head takes 17 bytes: marker, sum, mode, plain length and stored length. The sum runs
// over the bytes as stored, after encryption, so the reader can detect damage before it decrypts.
void CRaidStreamWriter::AppendRecord(CBuf& out, uint8_t mode, uint32_t plainLength, const uint8_t* stored, uint32_t n)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += stored[i];
    uint8_t head[kRaidRecordHeaderSize];
    PutLe(head, kRaidRowMarker, 4);
    PutLe(head + 4, sum, 4);
    head[8] = mode;
    PutLe(head + 9, plainLength, 4);
    PutLe(head + 13, n, 4);
    out.Append(head, sizeof head);
    out.Append(stored, n);
}

// Turns one piece of content into one record, packing before encrypting because encrypted data
// hardly shrinks. Empty pieces and those above kRaidPieceSize are refused. The first call also
// emits the encryption header.
int CRaidStreamWriter::AddPiece(const uint8_t* data, uint32_t length, bool final, CBuf& out)
{
    if (!data || length == 0 || length > kRaidPieceSize) return 0;
    if (!m_begun && !Begin(out)) return 0;
    // Large enough for the worst packed result as well as for the plain copy, since either may end
    // up here.
    std::vector<uint8_t> work(std::max<uint32_t>(LzwEncodeBound(length), length));
    uint8_t mode = RAID_RECORD_STORED;
    uint32_t n = length;
    if (m_compress) {
        n = LzwEncode(&m_lzw, data, length, work.data());
        // Packing must save at least a tenth: of 1000 bytes, 900 are accepted and 901 are not. The
        // first piece that misses this turns packing off for the rest of the stream.
        if (n == 0 || n > length * 9 / 10) {
            m_compress = false;
        } else {
            mode = RAID_RECORD_LZW;
        }
    }
    if (mode == RAID_RECORD_STORED) {
        // A rejected packing attempt has left its output in work, so the original bytes replace
        // it.
        std::memcpy(work.data(), data, length);
        n = length;
    }
    DWORD cryptLength = n;
    if (!m_cipher->Encrypt(final, work.data(), &cryptLength, static_cast<DWORD>(work.size()))) {
        m_error = u"Failed to encrypt data.";
        return 0;
    }
    // The plain length recorded is the one before encryption, which for a packed piece is the
    // packed length. The reader requires it to equal the stored length in a stored record.
    AppendRecord(out, mode, n, work.data(), cryptLength);
    return 1;
}

int CRaidStreamWriter::End(CBuf& out)
{
    // An empty file's stream is the end record alone, without the header.
    if (!m_begun) {
        CBuf unused;
        // The cipher must be started before EndCrypt can produce its code, even though the header
        // is dropped.
        if (!Begin(unused)) return 0;
    }
    BYTE code[32];
    DWORD length = sizeof code;
    if (!m_cipher->EndCrypt(&length, code)) {
        m_error = m_cipher->GetErrorText();
        return 0;
    }
    AppendRecord(out, RAID_RECORD_END, 0, code, length);
    return 1;
}

// ---- content stream: reader ----

CRaidStreamReader::CRaidStreamReader(ICryptData* cipher, Sink sink) : m_cipher(cipher), m_sink(std::move(sink))
{
    LzwCoderInit(&m_lzw);
}

CRaidStreamReader::~CRaidStreamReader()
{
    LzwCoderFree(&m_lzw);
    std::free(m_work);
}

int CRaidStreamReader::Fail(UINT id)
{
    // The first error stays, since later ones may only follow from it. The result is 0 so that
    // callers can return it directly.
    if (!m_errorId) m_errorId = id;
    return 0;
}

std::u16string CRaidStreamReader::GetErrorText() const
{
    if (!m_errorId) return {};
    WCHAR text[512];
    if (AfxLoadString(m_errorId, text, 512) > 0) return text;
    return {};
}

// Takes the next stretch of the stream, whose borders need not match those of the records. 1 means
// no error so far, not that the stream is complete. After an error further calls fail, and after
// the end record further bytes are ignored.
int CRaidStreamReader::AddRow(const uint8_t* row, uint32_t length)
{
    if (m_errorId) return 0;
    if (m_complete || length == 0) return 1;
    if (m_buffer.Seek(2, 0, false), m_buffer.Append(row, length) != length) return Fail(IDS_CRYPT_BAD_DATA);
    // The header is only set aside here; the cipher starts when the first record has passed its
    // checks. Finish relies on this to recognise an empty file.
    if (!m_headerTaken && m_buffer.Size() > kRaidCryptHeaderSize) {
        std::memcpy(m_header, m_buffer.Data(), kRaidCryptHeaderSize);
        m_buffer.DiscardFront(kRaidCryptHeaderSize);
        m_headerTaken = true;
    }
    return m_headerTaken ? Drain(false) : 1;
}

// Handles the complete records at the front of the buffer and leaves a partial one for the next
// row. With lastRow set nothing more can come, so a record cut off in its data is an error.
int CRaidStreamReader::Drain(bool lastRow)
{
    // The 18 bytes asked for exceed the 17-byte record head, so the fields read below are inside
    // the buffer.
    while (!m_complete && m_buffer.Size() >= kRaidCryptHeaderSize) {
        const uint8_t* p = m_buffer.Data();
        const uint32_t n = static_cast<uint32_t>(GetLe(p + 13, 4));
        // The stored length is limited before it is used, which keeps the copy inside m_work.
        if (GetLe(p, 4) != kRaidRowMarker || n >= kRaidStoredLimit) return Fail(IDS_CRYPT_BAD_HEADER);
        if (m_buffer.Size() < n + kRaidRecordHeaderSize) return lastRow ? Fail(IDS_CRYPT_BAD_DATA) : 1;
        const uint8_t mode = p[8];
        const uint32_t plainLength = static_cast<uint32_t>(GetLe(p + 9, 4));
        if (!m_work && !(m_work = static_cast<uint8_t*>(std::malloc(kRaidStoredLimit + 8))))
            return Fail(IDS_CRYPT_BAD_DATA);
        // The data is copied out first because p points into the buffer that DiscardFront changes;
        // the stored sum is read before that for the same reason.
        std::memcpy(m_work, p + kRaidRecordHeaderSize, n);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) sum += m_work[i];
        const uint32_t stored = static_cast<uint32_t>(GetLe(p + 4, 4));
        m_buffer.DiscardFront(n + kRaidRecordHeaderSize);
        // Checked before any decryption, so damaged data is reported as such and not as a wrong
        // password.
        if (sum != stored) return Fail(IDS_CRYPT_CHECKSUM);
        if (!m_begun) {
            DWORD headerLength = kRaidCryptHeaderSize;
            if (!m_cipher || !m_cipher->BeginCrypt(0, &headerLength, m_header)) {
                // The cipher tells a wrong password from a bad header only by its error text, so
                // this string must match the cipher's exactly.
                const bool password = m_cipher && WcsCmp(m_cipher->GetErrorText(), u"Error password!") == 0;
                return Fail(password ? IDS_CRYPT_BAD_PASSWORD : IDS_CRYPT_BAD_HEADER);
            }
            m_begun = true;
        }
        if (mode == RAID_RECORD_END) {
            DWORD codeLength = n;
            // The end record holds the cipher's final code. The stream counts as complete only
            // after the cipher has accepted it.
            if (!m_cipher->EndCrypt(&codeLength, m_work)) return Fail(IDS_CRYPT_BAD_PASSWORD);
            m_complete = true;
            return 1;
        }
        if (mode != RAID_RECORD_STORED && mode != RAID_RECORD_LZW) return Fail(IDS_CRYPT_BAD_DATA);
        DWORD plain = n;
        if (!m_cipher->Decrypt(FALSE, m_work, &plain)) return Fail(IDS_CRYPT_BAD_DATA);
        if (mode == RAID_RECORD_STORED) {
            if (plainLength != n) return Fail(IDS_CRYPT_BAD_DATA);
            // An empty stored record is valid but is not passed to the sink. A sink that returns 0
            // stops the stream.
            if (n && !m_sink(m_work, n)) return Fail(IDS_CRYPT_BAD_DATA);
            continue;
        }
        // A record holds at most one piece, which limits the unpacked size.
        std::vector<uint8_t> decoded(kRaidPieceSize);
        const int32_t got = LzwDecode(&m_lzw, m_work, n, decoded.data(), kRaidPieceSize);
        if (got <= 0) return Fail(IDS_CRYPT_BAD_DATA);
        if (!m_sink(decoded.data(), static_cast<uint32_t>(got))) return Fail(IDS_CRYPT_BAD_DATA);
    }
    return 1;
}

// To be called once after the last row; returns 1 only for a stream that reached its end record.
int CRaidStreamReader::Finish()
{
    if (m_errorId) return 0;
    if (m_complete) return 1;
    // The stream of an empty file is a lone end record: its first 18 bytes
    // were taken for an encryption header it does not have.
    if (m_headerTaken && !m_begun && m_buffer.Size() == 27 - kRaidCryptHeaderSize &&
        GetLe(m_header, 4) == kRaidRowMarker && m_header[8] == RAID_RECORD_END && GetLe(m_header + 13, 4) == 10) {
        // A lone end record is 17 bytes of head and 10 of code. The first 18 went into m_header,
        // so the code's first byte is m_header[17] and the other nine are still in the buffer; the
        // sum has to take both parts.
        uint32_t sum = 0;
        for (uint32_t i = 17; i < kRaidCryptHeaderSize; ++i) sum += m_header[i];
        for (uint32_t i = 0; i < m_buffer.Size(); ++i) sum += m_buffer.Data()[i];
        if (sum != GetLe(m_header + 4, 4)) return Fail(IDS_CRYPT_CHECKSUM);
        m_complete = true;
        return 1;
    }
    if (m_headerTaken && !Drain(true)) return 0;
    // A stream that stops without its end record was cut short: its
    // authentication code was never checked.
    return m_complete ? 1 : Fail(IDS_CRYPT_BAD_DATA);
}
