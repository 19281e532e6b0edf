#include "objectstore/GcsSignature.h"

#include "GcsText.h"

#include "foundation/Base64.h"
#include "foundation/Digests.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/time.h"

using gcstext::Joined;

std::string GoogleStorageStringToSign(const CHttpExtHeaders& headers, const std::u16string& bucket, const WCHAR* verb,
                                      const WCHAR* path)
{
    std::string text = Utf8FromWide(verb ? verb : u"GET");
    text += '\n';
    text += Joined(headers.FindHeader(0, u"Content-MD5"));
    text += '\n';
    text += Joined(headers.FindHeader(0, u"Content-Type"));
    text += '\n';
    std::string date = Joined(headers.FindHeader(0, u"Date"));
    if (date.size() > 71) date.resize(71);
    text += date;
    text += '\n';
    // The provider set is kept sorted by lower-case name.
    for (int i = 0; i < headers.GetCount(1); ++i) {
        const CHttpHdrValue* h = headers.GetAt(1, i);
        text += Utf8FromWide(h->name);
        text += ':';
        text += Joined(h);
        text += '\n';
    }
    std::string resource = Utf8FromWide(path ? path : u"/");
    const size_t query = resource.find('?');
    if (query != std::string::npos) resource.resize(query);
    if (!bucket.empty()) {
        std::string prefix = "/" + Utf8FromWide(bucket);
        if (resource.empty() || resource[0] != '/') prefix += '/';
        resource.insert(0, prefix);
    }
    return text + resource;
}

bool SignGoogleStorage(CHttpExtHeaders& headers, const tagGCS_SIGNING_KEYS& keys, const std::u16string& host,
                       const std::u16string& bucket, const WCHAR* verb, const WCHAR* path, std::u16string& headerText,
                       std::string* stringToSign)
{
    if (!path) return false;
    if (!headers.GetHeader(0, u"Date")) {
        SYSTEMTIME now{};
        GetSystemTime(&now);
        char date[64] = {};
        FormatHttpDateA(&now, date, sizeof date);
        headers.SetHeader(0, u"Date", WideFromUtf8(date).c_str());
    }
    headers.SetHeader(1, u"x-goog-api-version", u"1");
    const std::string text = GoogleStorageStringToSign(headers, bucket, verb, path);
    if (stringToSign) *stringToSign = text;
    uint8_t mac[20];
    HmacSha1(keys.secret.data(), uint32_t(keys.secret.size()), text.data(), text.size(), mac);
    const std::string signature = Base64EncodeString(std::string(reinterpret_cast<char*>(mac), 20), 0, true);
    const WCHAR* ownHost = headers.GetHeader(0, u"Host");
    headerText = u"Host: " + (ownHost ? std::u16string(ownHost) : host) + u"\r\n";
    headers.FormatHeaders(headerText, true);
    headerText += u"Authorization: GOOG1 " + keys.accessKey + u":" + WideFromUtf8(signature);
    return true;
}
