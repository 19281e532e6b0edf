// Constants the encrypted-file format and the encrypted names depend on.
// Chosen once: every program that reads or writes them uses exactly these.
#pragma once

#include <cstdint>

// XOR masks of the encrypted-file header: the hint and algorithm-name
// fields (byte i with byte i mod 4 of the mask, little-endian) and the
// length field of the password block.
inline constexpr uint32_t kCryptHeaderMask = 0x63DDB3AAu;
inline constexpr uint32_t kCryptPasswordBlockMask = 0xAE4BC831u;

// The 32 characters of the own base-32 coding of encrypted names, by 5-bit
// value.
inline constexpr char kCryptNameAlphabet[33] = "OLQKGAXT2FP93SMND70BJ1ZI4C8YEU6V";

// Defaults of the name-key settings of the two name-encryption modes.
inline constexpr const char* kDefaultNameKeyMode1 = "_Qa47WX,PLKR._";
inline constexpr const char* kDefaultNameKeyMode2 = "_D58Z6U,RMVG._";
