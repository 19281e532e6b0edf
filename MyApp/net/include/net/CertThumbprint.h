// The thumbprint by which a server certificate the user has accepted is
// pinned (the FTP back-end's "Adv.CertThumbprint", the HTTP layer's
// accepted certificates): SHA-256 of the certificate's DER form as 64
// lower-case hexadecimal digits. Every owner uses this one form.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

typedef struct x509_st X509;

constexpr size_t kCertThumbprintChars = 64;

std::u16string CertThumbprintOfDer(const unsigned char* der, size_t length);
// Empty for a null certificate.
std::u16string CertThumbprint(X509* certificate);
// Equal thumbprints; upper-case digits from a user compare equal, an empty
// one matches nothing.
bool SameCertThumbprint(const WCHAR* a, const WCHAR* b);
