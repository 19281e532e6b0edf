// What the desktop program and the elevation helper exchange: the frames
// of a session (a numbered command with one typed value, the helper's
// 32-bit answer) and the records that some commands carry in their byte
// arrays (logon task, service account, window message). Both ends use
// these, so a record is written and read by one piece of code. Every
// reader keeps within the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

// A command's value: nothing, a number, bytes or a UTF-16 text.
enum class ElevationValueType : uint32_t { Empty = 0, Number = 1, Bytes = 2, Text = 3 };

struct ElevationValue {
    ElevationValueType type = ElevationValueType::Empty;
    DWORD number = 0;
    std::vector<BYTE> bytes;
    std::u16string text;

    static ElevationValue Of(DWORD n);
    static ElevationValue OfBytes(const void* data, size_t size);
    static ElevationValue OfText(const std::u16string& t);
    // Zeros the bytes and the text before they are dropped (records may
    // hold a password).
    void Wipe();
};

// Frame: u32 command, u32 value type, u32 payload length, then the payload
// (a number as u32, bytes as they are, a text as UTF-16LE without a
// terminator); all little-endian. The helper answers each frame with one
// u32, the command's result.
inline constexpr size_t kElevationFrameHeader = 12;
inline constexpr uint32_t kElevationFrameMaxPayload = 1u << 20;
std::vector<BYTE> BuildElevationFrame(DWORD command, const ElevationValue& value);
// From the 12 header bytes: the payload length, or -1 when the header is
// malformed (unknown type, a number not 4 bytes long, an odd text length,
// a payload over the limit).
int64_t ElevationFramePayloadSize(const BYTE* header);
// A whole frame (header and payload, exactly size bytes): true with the
// command and value, false when it is malformed.
bool ParseElevationFrame(const BYTE* frame, size_t size, DWORD* command, ElevationValue* value);

// Logon-task record: Base64 (standard alphabet, padded) of the UTF-16LE
// text "|<N>:name|<P>:path|<A>:arguments|<H>:1" (null fields left out, H
// always, last) and four zero bytes. Empty when memory runs out.
std::string BuildLogonTaskRecord(const WCHAR* name, const WCHAR* path, const WCHAR* arguments, BOOL highest);
// Reads every field of the record text (terminated within textSize bytes)
// in any order, tags in any letter case; values are cut to capacity - 1
// characters. 1 when an "<A>:" or "<H>:" field was found, 0 when not or
// when the text is empty, not terminated within textSize or not Base64.
BOOL ParseLogonTaskRecord(const char* text, size_t textSize, WCHAR* name, int nameCapacity, WCHAR* path,
                          int pathCapacity, WCHAR* arguments, int argumentsCapacity, int* highest);

// Account record: the account in UTF-16LE with its NUL, the password with
// its NUL (a lone NUL for none), two spare zero bytes.
std::vector<BYTE> BuildAccountRecord(const WCHAR* account, const WCHAR* password);
// False unless both texts end in a NUL inside the record. An empty
// password reads as none.
bool ParseAccountRecord(const BYTE* record, size_t size, std::u16string* account, std::u16string* password);

// Message record: 28 bytes, no padding: window (8), message (4), wParam
// (8), lParam (8).
inline constexpr size_t kMessageRecordSize = 28;
struct MessageRecord {
    uint64_t window = 0;
    uint32_t message = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
};
std::vector<BYTE> BuildMessageRecord(const MessageRecord& m);
// False unless size is exactly 28.
bool ParseMessageRecord(const BYTE* record, size_t size, MessageRecord* m);
