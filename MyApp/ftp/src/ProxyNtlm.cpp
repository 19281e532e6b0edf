#include "ftp/ProxyNtlm.h"

#define OPENSSL_SUPPRESS_DEPRECATED   // MD4 exists only in the low-level form without the legacy provider
#include <openssl/md4.h>

#include <cstring>

#include "foundation/Digests.h"

namespace nsFTP {

namespace {

constexpr char kSignature[] = "NTLMSSP";   // with its NUL: 8 bytes
constexpr uint32_t kUnicode = 0x00000001, kOem = 0x00000002, kRequestTarget = 0x00000004, kNtlm = 0x00000200,
                   kAlwaysSign = 0x00008000, kExtendedSecurity = 0x00080000, kTargetInfo = 0x00800000;

void Put16(std::string& s, uint16_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v)
{
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | (static_cast<uint32_t>(Get16(s, at + 2)) << 16); }

std::string Utf16Le(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) Put16(out, static_cast<uint16_t>(c));
    return out;
}

std::string Upper(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return Utf16Le(text);
}

std::string Hmac(const std::string& key, const std::string& message)
{
    uint8_t digest[16];
    HmacMd5(digest, message.data(), static_cast<int32_t>(message.size()), key.data(), static_cast<int32_t>(key.size()));
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

}   // namespace

std::string NtlmNegotiateMessage()
{
    std::string m(kSignature, 8);
    Put32(m, 1);
    Put32(m, kUnicode | kOem | kRequestTarget | kNtlm | kAlwaysSign | kExtendedSecurity);
    m.append(16, '\0');   // no domain, no workstation
    return m;
}

bool ParseNtlmChallenge(const std::string& message, tagNTLM_CHALLENGE* challenge)
{
    if (message.size() < 32 || message.compare(0, 8, std::string(kSignature, 8)) != 0 || Get32(message, 8) != 2)
        return false;
    challenge->flags = Get32(message, 20);
    std::memcpy(challenge->serverChallenge, message.data() + 24, 8);
    challenge->targetInfo.clear();
    if (message.size() >= 48 && (challenge->flags & kTargetInfo)) {
        const size_t length = Get16(message, 40);
        const size_t offset = Get32(message, 44);
        if (offset > message.size() || length > message.size() - offset) return false;
        challenge->targetInfo = message.substr(offset, length);
    }
    return true;
}

std::string NtlmOwfV2(const std::u16string& user, const std::u16string& domain, const std::u16string& password)
{
    const std::string secret = Utf16Le(password);
    uint8_t hash[MD4_DIGEST_LENGTH];
    MD4(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), hash);
    return Hmac(std::string(reinterpret_cast<const char*>(hash), sizeof hash), Upper(user) + Utf16Le(domain));
}

std::string NtlmAuthenticateMessage(const tagNTLM_CHALLENGE& challenge, const std::u16string& user,
                                    const std::u16string& password, const std::u16string& workstation,
                                    const uint8_t clientChallenge[8], uint64_t time)
{
    std::u16string domain, name = user;
    if (const size_t slash = user.find(u'\\'); slash != std::u16string::npos) {
        domain = user.substr(0, slash);
        name = user.substr(slash + 1);
    }
    const std::string key = NtlmOwfV2(name, domain, password);
    const std::string server(reinterpret_cast<const char*>(challenge.serverChallenge), 8);
    const std::string client(reinterpret_cast<const char*>(clientChallenge), 8);
    std::string blob = {1, 1, 0, 0, 0, 0, 0, 0};
    Put32(blob, static_cast<uint32_t>(time));
    Put32(blob, static_cast<uint32_t>(time >> 32));
    blob += client;
    blob.append(4, '\0');
    blob += challenge.targetInfo;
    blob.append(4, '\0');
    const std::string nt = Hmac(key, server + blob) + blob;
    const std::string lm = Hmac(key, server + client) + client;

    const std::string fields[5] = {lm, nt, Utf16Le(domain), Utf16Le(name), Utf16Le(workstation)};
    std::string m(kSignature, 8);
    Put32(m, 3);
    uint32_t offset = 64;
    for (const std::string& f : fields) {
        Put16(m, static_cast<uint16_t>(f.size()));
        Put16(m, static_cast<uint16_t>(f.size()));
        Put32(m, offset);
        offset += static_cast<uint32_t>(f.size());
    }
    Put16(m, 0);   // no session key
    Put16(m, 0);
    Put32(m, offset);
    Put32(m, (challenge.flags & (kUnicode | kNtlm | kAlwaysSign | kExtendedSecurity | kTargetInfo)) | kUnicode | kNtlm);
    for (const std::string& f : fields) m += f;
    return m;
}

}   // namespace nsFTP
