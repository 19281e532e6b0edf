#include "net/ClientCertStore.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/codepage.h"
#include "platform/datafolders.h"

namespace {

std::string Lower(std::string s)
{
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string SubjectOf(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data ? data : "", n > 0 ? size_t(n) : 0);
    BIO_free(bio);
    return out;
}

bool Matches(const std::string& path, const std::string& wanted)
{
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    bool match = cert && Lower(SubjectOf(cert)).find(wanted) != std::string::npos;
    X509_free(cert);
    if (match) {
        rewind(f);
        EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        match = key != nullptr;
        EVP_PKEY_free(key);
    }
    fclose(f);
    return match;
}

}  // namespace

std::u16string ClientCertFolder() { return GetUserDataFolder(false) + u"certificates/"; }

std::string FindClientCertFile(const std::u16string& subject)
{
    if (subject.empty()) return {};
    const std::string wanted = Lower(Utf8FromWide(subject));
    std::error_code ec;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Utf8FromWide(ClientCertFolder()), ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == ".pem") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        if (Matches(f, wanted)) return f;
    return {};
}
