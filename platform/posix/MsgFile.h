// Outlook message files (".msg"): a message's properties, recipients and
// attachments in a compound file, as the published message file format
// lays them out. Shared by the mail-store provider, which keeps every
// message of a store in one such file, and by the message-on-storage
// objects that programs write and read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage.h"
#include "platform/wintypes.h"

namespace tvxmsg {

// A property value by tag: fixed-size types hold their 8 value bytes,
// PT_UNICODE its UTF-16LE units without terminator, PT_STRING8 its bytes
// without terminator, PT_BINARY and PT_CLSID their bytes. Multi-valued
// fixed-size types hold their values one after the other at their own
// width; multi-valued PT_UNICODE, PT_STRING8 and PT_BINARY each value as a
// 32-bit length and its bytes (strings without terminator). An embedded
// message's PR_ATTACH_DATA_OBJ holds nothing: the message is in embedded.
using PropMap = std::map<ULONG, std::vector<BYTE>>;

struct MsgContent {
    PropMap props;
    std::vector<PropMap> recipients;
    std::vector<PropMap> attachments;
    // The messages that attachments are, by attachment index.
    std::map<size_t, std::shared_ptr<MsgContent>> embedded;
};

// The tag of an embedded message's data object in its attachment.
constexpr ULONG kAttachDataObject = 0x3701000D;

// Limits of what the reader accepts.
constexpr size_t kMaxRecipients = 8192;
constexpr size_t kMaxAttachments = 4096;
constexpr size_t kMaxProperties = 16384;   // entries of one properties stream
constexpr size_t kMaxValues = 65536;       // values of one multi-valued property
constexpr int kMaxEmbeddedDepth = 8;

// Types kept in the entry itself, and those kept in a stream of their own.
bool IsFixedType(ULONG type);
bool IsStreamType(ULONG type);
// The width of one value of a multi-valued fixed-size type, 0 for others.
size_t MultiValueWidth(ULONG type);
bool IsMultiValuedVariableType(ULONG type);

// Reads the root storage of a message file. MAPI_E_CORRUPT_DATA for a
// properties stream that does not parse, a value stream missing or of
// another size than its entry says, or more entries than the limits.
// Embedded messages nest at most kMaxEmbeddedDepth deep.
HRESULT ReadMsg(IStorage* root, MsgContent& out);
// Writes the content into an empty root storage (the caller commits),
// with the mail message class and an empty named-property map.
HRESULT WriteMsg(IStorage* root, const MsgContent& in);

// Helpers for property maps.
void SetLong(PropMap& props, ULONG tag, uint32_t value);
void SetTime(PropMap& props, ULONG tag, uint64_t fileTime);
void SetText(PropMap& props, ULONG tag, const std::u16string& text);
bool GetLong(const PropMap& props, ULONG tag, uint32_t* value);
bool GetTime(const PropMap& props, ULONG tag, uint64_t* value);
std::u16string GetText(const PropMap& props, ULONG tag);

} // namespace tvxmsg
