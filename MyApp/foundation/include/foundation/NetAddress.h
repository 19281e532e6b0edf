// Classifying, normalising, testing, formatting and resolving IP address
// texts. The A forms take wire text, the W forms user and settings text;
// each pair behaves identically. No state is kept.
#pragma once

#include <cstdint>

#include "foundation/Strings.h"
#include "platform/wintypes.h"

// Address kinds.
constexpr int kIpNotAddress = 0;
constexpr int kIpV4Dotted = 1;
constexpr int kIpV6 = 2;

// IPv4 values are in host byte order (first dotted part in the top byte);
// 0xFFFFFFFF means "no address".
constexpr uint32_t kNoIPv4 = 0xFFFFFFFFu;

int IpAddressKindA(const char* text);
int IpAddressKindW(const WCHAR* text);

// The 39-character form (eight groups of four lower-case hexadecimal
// digits), or an empty output when the text is no IPv6 address. Brackets
// and a zone suffix are accepted and dropped; dotted IPv4 tails are not.
void NormalizeIPv6A(const char* text, CMString& out);
void NormalizeIPv6W(const WCHAR* text, CWString& out);

// True for a valid address outside the loopback, private, link-local and
// unspecified ranges.
bool IsPublicAddressA(const char* text);
bool IsPublicAddressW(const WCHAR* text);
bool IsPublicIPv4(uint32_t address);

// "%u.%u.%u.%u" from the top byte down; the characters written, or -1 when
// the text had to be cut (the buffer is still terminated).
int FormatIPv4A(uint32_t address, char* buffer, int size);
int FormatIPv4W(uint32_t address, WCHAR* buffer, int size);

// A dotted text or a host name to its first IPv4 address; kNoIPv4 when it
// cannot be resolved. Blocks for the name lookup.
uint32_t ResolveIPv4A(const char* text);
uint32_t ResolveIPv4W(const WCHAR* text);
