// Constants that stored blobs and protected secrets depend on. Chosen once;
// every program that shares stored data must use exactly these.
#pragma once

#include <cstdint>

// XORed over every cipher blob and protected secret. It only obscures byte
// patterns; it is not a key.
inline constexpr uint32_t kWhiteningTable[34] = {
    0xA9EA877Fu, 0x9F986E37u, 0xDFA82C30u, 0x62CDF81Fu, 0xDDBBDEAEu, 0x41C3FEB6u,
    0xE85D094Bu, 0xD019DB33u, 0x85FB1019u, 0x53E17811u, 0xF97AC077u, 0x1C7DAE32u,
    0x468851DFu, 0xF3EBDDE1u, 0x24041377u, 0x4C974DA1u, 0x9A6890DBu, 0xB88307ACu,
    0x78EAE1A4u, 0xBE8E769Cu, 0xFECE3654u, 0x4355E035u, 0x81BB9334u, 0xCC6D29F9u,
    0xC4CF6EBCu, 0x0A549EE8u, 0xA0083DF3u, 0x6A2044F9u, 0x1C7E0C47u, 0x128CE9C7u,
    0x9EF5F6A3u, 0xF00BCB2Fu, 0x61D36A3Eu, 0x3C621ADBu,
};

// Default of the protection pass phrase setting: the phrase existing stored
// secrets were protected with. Never logged.
inline constexpr const char* kDefaultSecretProtectionPassPhrase = "QT!Wmn?Lid#3(up)";

// The name cipher (CVykEncrypt): the first block counter and the key used
// when none is given. Stored encrypted names depend on the counter start.
inline constexpr uint16_t kVykBlockCounterStart = 0x5A3C;
inline constexpr const char* kVykDefaultKey = "Tvx26-NameCipher#DefaultKey.2026";   // 32 characters
