// The reader of an HTTP proxy's NTLM challenge (the base64 text of its
// Proxy-Authenticate line, or the raw message when the first byte is odd)
// and the authenticate message built from whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/Base64.h"
#include "ftp/ProxyNtlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        // Decoded as the proxy handshake does: the text ends at its first NUL.
        const std::string text(message.c_str());
        std::string bytes(text.size() / 4 * 3 + 4, '\0');
        const int32_t length = Base64Decode(text.c_str(), bytes.data());
        if (length == kBase64Invalid) return 0;
        if (length < 0 || static_cast<size_t>(length) > text.size() / 4 * 3 + 3) std::abort();
        message = bytes.substr(0, static_cast<size_t>(length));
    }
    nsFTP::tagNTLM_CHALLENGE challenge;
    if (!nsFTP::ParseNtlmChallenge(message, &challenge)) return 0;
    if (challenge.targetInfo.size() > message.size()) std::abort();
    const uint8_t client[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string type3 =
        nsFTP::NtlmAuthenticateMessage(challenge, u"DOMAIN\\user", u"secret", u"HOST", client, 0x01d0000000000000ULL);
    if (type3.size() < 64 || type3.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) std::abort();
    return 0;
}
