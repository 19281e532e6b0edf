// The NTLM messages of an HTTP proxy's challenge-response login: the
// negotiate message, the proxy's challenge read back, and the authenticate
// message with NTLMv2 and LMv2 responses (no password ever goes out).
#pragma once

#include <cstdint>
#include <string>

namespace nsFTP {

// The negotiate message (type 1), binary.
std::string NtlmNegotiateMessage();

struct tagNTLM_CHALLENGE {
    uint32_t flags = 0;
    uint8_t serverChallenge[8] = {};
    std::string targetInfo;   // the AV pairs, as sent
};
// The challenge message (type 2): false when it is damaged (signature,
// type or a field outside the message).
bool ParseNtlmChallenge(const std::string& message, tagNTLM_CHALLENGE* challenge);

// The authenticate message (type 3). user is "user" or "DOMAIN\user";
// time is the client's FILETIME, clientChallenge 8 random bytes.
std::string NtlmAuthenticateMessage(const tagNTLM_CHALLENGE& challenge, const std::u16string& user,
                                    const std::u16string& password, const std::u16string& workstation,
                                    const uint8_t clientChallenge[8], uint64_t time);

// The NTLMv2 one-way function of the password (16 bytes), for checks.
std::string NtlmOwfV2(const std::u16string& user, const std::u16string& domain, const std::u16string& password);

}   // namespace nsFTP
