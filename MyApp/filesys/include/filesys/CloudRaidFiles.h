// Cloud RAID member files: their names ("_KW_" time "_" size "_" name "_"
// digit ".KWE_"), the header, the row framing that spreads every row of
// the content stream over the data members by their position tables (the
// parity member holds the XOR), and the content stream itself
// (compressed, encrypted records).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "filesys/CloudRaid.h"
#include "foundation/Buffers.h"
#include "foundation/Lzw.h"
#include "platform/wintypes.h"

class ICryptData;

constexpr char kRaidFileMagic[8] = "KV_RAID";   // with its NUL
constexpr uint32_t kRaidFileVersion1 = 0x00010001;
constexpr uint32_t kRaidFileVersion2 = 0x00010002;
constexpr uint32_t kRaidFileVersion = 0x00010003;   // written
constexpr uint32_t kRaidHeaderSize = 76;
constexpr uint32_t kRaidHeaderSizeV1 = 52;
constexpr uint32_t kRaidRowMarker = 0x55667788;
constexpr uint32_t kRaidChunkSize = kRaidTableEntries;   // bytes per member and row

// Content stream records.
constexpr uint32_t kRaidPieceSize = 0x40000;      // user-file bytes per data record
constexpr uint32_t kRaidRecordHeaderSize = 17;
constexpr uint32_t kRaidStoredLimit = 0x60000;    // a stored length this big is damage
constexpr uint32_t kRaidCryptHeaderSize = 18;     // salt and password check
constexpr uint8_t RAID_RECORD_STORED = 0;
constexpr uint8_t RAID_RECORD_LZW = 1;
constexpr uint8_t RAID_RECORD_END = 3;

constexpr const WCHAR* kRaidBadFileText = u"Bad RAID File.";

// ---- names ----

// Piece digits 0-9 and A-E name pieces 0 to 14. From 15 on, the digit is
// 'F' and the index follows the user name as "_<hex>" (at least two upper
// digits), so that every piece of a RAID with many members has a name of
// its own; names of digit F without that field read as piece 15.
constexpr uint32_t kRaidExtendedPiece = 15;

inline size_t GetRaidFileNameCapacity(size_t pathLength) { return 20 + pathLength + 30; }
// The folder part of the path is kept and its name part replaced; 0 when
// the path has no name part.
int BuildRaidFileName(const WCHAR* path, uint32_t piece, const FILETIME* time, const uint64_t* size,
                      std::u16string& out);
// A name part only. userStart/userEnd: offsets of the user's name.
int ParseRaidFileName(const WCHAR* name, uint32_t* piece, FILETIME* time, uint64_t* size, size_t* userStart,
                      size_t* userEnd);
// The outer form only, with ".KWE_" or ".KWM_"; nothing decoded.
int IsRaidFileName(const WCHAR* name);

// ---- header ----

struct tagRAID_HEADER {
    char magic[8];
    uint32_t version;
    uint64_t fileSize;      // of the user file
    uint64_t payloadSize;   // all ones when read from a version-1 file
    FILETIME time;          // the user file's last write
    uint32_t dataMembers;
    uint32_t isParity;
    BYTE guid[16];
    BYTE reserved[16];
};

uint32_t GetRaidHeaderSize(uint32_t version);
// Version 0x00010003, the reserved bytes zero (also in header).
int WriteRaidHeader(tagRAID_HEADER* header, HANDLE file);
int ReadRaidHeader(tagRAID_HEADER* header, HANDLE file);
// The same two over a byte stream (the cursor moves past the header).
void AppendRaidHeader(tagRAID_HEADER* header, CBuf& out);
int ParseRaidHeader(tagRAID_HEADER* header, CBuf& in);
// Magic, data-member count and the size the name carries.
bool IsRaidHeaderUsable(const tagRAID_HEADER& header, uint32_t dataMembers, uint64_t fileSize);

// One payload size per member file, data members in list order, then the
// parity member (when there is one). The count written, or 0 without data
// members.
int GetRaidPayloadSizes(const CRaidMemberList& members, uint64_t* out, int capacity, uint64_t fileSize,
                        uint32_t version);

// ---- rows ----

// Entries of table below length: the bytes a member holds of that row.
uint32_t CountRaidChunkBytes(const uint16_t* table, uint32_t rowLength);
// Chunk byte j = row byte table[j], for the entries below rowLength, in
// order; the rest of chunk stays as it was. Returns the bytes written.
uint32_t BuildRaidChunk(const uint8_t* row, uint32_t rowLength, const uint16_t* table, uint8_t* chunk);
// The inverse: the chunk's bytes back to their row positions.
void PlaceRaidChunk(uint8_t* row, uint32_t rowLength, const uint16_t* table, const uint8_t* chunk);
// target[j] ^= source[j] for the 4096 bytes of a chunk buffer.
void XorRaidChunk(uint8_t* target, const uint8_t* source);

// A row entry: marker, row length, the chunk's bytes.
void AppendRaidRow(CBuf& out, uint32_t rowLength, const uint8_t* chunk, uint32_t chunkBytes);
int WriteRaidRow(HANDLE file, uint32_t rowLength, const uint8_t* chunk, uint32_t chunkBytes);
// Reads marker (version 3), length and up to chunkBytes(length) bytes.
// Answers 1, 0 at the end of the file, or -1 for damage (wrong marker, a
// length of 0 or above maxRow, a short chunk); *markerBad tells the first.
int ReadRaidRowHeader(HANDLE file, uint32_t version, uint32_t maxRow, uint32_t* rowLength, bool* markerBad);

// ---- content stream ----

// Builds the content stream piece by piece. Compression is given up for
// the rest of the stream after a piece that shrinks by less than a tenth.
class CRaidStreamWriter {
public:
    explicit CRaidStreamWriter(ICryptData* cipher);
    ~CRaidStreamWriter();
    CRaidStreamWriter(const CRaidStreamWriter&) = delete;
    CRaidStreamWriter& operator=(const CRaidStreamWriter&) = delete;

    // A data record of a non-empty piece (the encryption header in front
    // of the first one); final: the last bytes of the user file.
    int AddPiece(const uint8_t* data, uint32_t length, bool final, CBuf& out);
    int End(CBuf& out);
    const std::u16string& GetErrorText() const { return m_error; }

private:
    int Begin(CBuf& out);
    void AppendRecord(CBuf& out, uint8_t mode, uint32_t plainLength, const uint8_t* stored, uint32_t n);

    ICryptData* m_cipher;
    tagLZW_CODER m_lzw;
    bool m_begun = false;
    bool m_compress = true;
    std::u16string m_error;
};

// Reads a content stream row by row and hands the decoded bytes to sink.
// Errors carry the texts shared with the encrypted-file format.
class CRaidStreamReader {
public:
    using Sink = std::function<bool(const uint8_t* data, uint32_t length)>;
    CRaidStreamReader(ICryptData* cipher, Sink sink);
    ~CRaidStreamReader();
    CRaidStreamReader(const CRaidStreamReader&) = delete;
    CRaidStreamReader& operator=(const CRaidStreamReader&) = delete;

    // 1 while the stream goes on or is complete, 0 on an error.
    int AddRow(const uint8_t* row, uint32_t length);
    // After the last row: 1 when the stream is complete (or held only an
    // end-less tail shorter than a record head), else 0.
    int Finish();
    bool IsComplete() const { return m_complete; }
    UINT GetErrorId() const { return m_errorId; }
    std::u16string GetErrorText() const;

private:
    int Fail(UINT id);
    int Drain(bool lastRow);

    ICryptData* m_cipher;
    Sink m_sink;
    tagLZW_CODER m_lzw;
    CBuf m_buffer;
    uint8_t* m_work = nullptr;
    bool m_headerTaken = false;
    bool m_begun = false;
    bool m_complete = false;
    BYTE m_header[kRaidCryptHeaderSize] = {};
    UINT m_errorId = 0;
};
