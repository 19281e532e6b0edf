// Secret fields of older task archives: protected password fields and, in
// the oldest versions, XOR-masked ones, and the network logon triple.
#pragma once

#include <cstdint>

#include "tasks/LegacyArchive.h"

// Versions above this store password fields protected.
constexpr uint32_t LEGACY_PROTECTED_PASSWORDS = 0x36020105;

// The 32-bit mask of the oldest password fields and logon triples: a
// process-wide setting (0 restores the default).
void SetLegacyPasswordMask(uint32_t mask);
uint32_t GetLegacyPasswordMask();

// A password field of fieldBytes bytes (an even number, at least 2); the
// field is always terminated. A protected secret that cannot be opened
// leaves it empty.
void ReadLegacyPasswordField(CLegacyArchive& ar, WCHAR* field, uint32_t fieldBytes, uint32_t version);
// The logon triple; *block gets a malloc'ed copy of the units (null when
// the count is 0) and *units their number.
void ReadLegacyLogonTriple(CLegacyArchive& ar, WCHAR** block, uint32_t* units);
