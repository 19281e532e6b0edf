#include "net/CertThumbprint.h"

#include <openssl/sha.h>
#include <openssl/x509.h>

#include "platform/wstr.h"

std::u16string CertThumbprintOfDer(const unsigned char* der, size_t length)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, length, digest);
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(kCertThumbprintChars);
    for (unsigned char b : digest) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

std::u16string CertThumbprint(X509* certificate)
{
    if (!certificate) return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) return {};
    std::u16string text = CertThumbprintOfDer(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    return text;
}

bool SameCertThumbprint(const WCHAR* a, const WCHAR* b)
{
    if (!a || !b || !*a || !*b) return false;
    return WcsICmp(a, b) == 0;
}
