#include "objectstore/AzureSignature.h"

#include "GcsText.h"

#include <algorithm>
#include <map>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/Digests.h"
#include "net/HttpText.h"
#include "net/RedirectListener.h"
#include "platform/codepage.h"
#include "platform/time.h"

const WCHAR kAzureVersion[] = u"2012-02-12";

using gcstext::Joined;

namespace {

std::string Lower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

constexpr const char16_t* kSignedHeaders[] = {u"Content-Encoding", u"Content-Language", u"Content-Length",
                                              u"Content-MD5",      u"Content-Type",     u"Date",
                                              u"If-Modified-Since", u"If-Match",        u"If-None-Match",
                                              u"If-Unmodified-Since", u"Range"};

} // namespace

std::string AzureStringToSign(const CHttpExtHeaders& headers, const tagAZURE_SIGNING_KEY& key, const WCHAR* verb,
                              const WCHAR* path)
{
    std::string text = Utf8FromWide(verb ? verb : u"GET");
    text += '\n';
    for (const char16_t* name : kSignedHeaders) {
        const CHttpHdrValue* h = headers.FindHeader(0, name);
        std::string value = h && h->GetCount() ? Utf8FromWide(h->GetValue(0)) : std::string();
        if (key.emptyZeroLength && value == "0" && std::u16string_view(name) == u"Content-Length") value.clear();
        text += value;
        text += '\n';
    }
    // The provider set is kept sorted by lower-case name.
    for (int i = 0; i < headers.GetCount(1); ++i) {
        const CHttpHdrValue* h = headers.GetAt(1, i);
        text += Utf8FromWide(h->name);
        text += ':';
        text += Joined(h);
        text += '\n';
    }
    const std::string request = Utf8FromWide(path ? path : u"/");
    const size_t query = request.find('?');
    text += '/';
    text += Utf8FromWide(key.account);
    if (request.empty() || request[0] != '/') text += '/';
    text += request.substr(0, query);
    if (query == std::string::npos) return text;
    // Case-insensitive name order; a name given twice keeps its last value.
    std::map<std::string, std::string> params;
    const std::string q = request.substr(query + 1);
    size_t from = 0;
    while (from <= q.size()) {
        size_t end = q.find('&', from);
        if (end == std::string::npos) end = q.size();
        const std::string item = q.substr(from, end - from);
        from = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        if (value.find('%') != std::string::npos) value = PercentDecodeQueryValue(value);
        params[Lower(item.substr(0, eq))] = value;
    }
    for (const auto& [name, value] : params) {
        text += '\n';
        text += name;
        text += ':';
        text += value;
    }
    return text;
}

bool SignAzureSharedKey(CHttpExtHeaders& headers, const tagAZURE_SIGNING_KEY& key, const std::u16string& host,
                        const WCHAR* verb, const WCHAR* path, std::u16string& headerText, std::string* stringToSign)
{
    if (!path) return false;
    if (!headers.GetHeader(0, u"Date")) {
        SYSTEMTIME now{};
        GetSystemTime(&now);
        char date[64] = {};
        FormatHttpDateA(&now, date, sizeof date);
        headers.SetHeader(0, u"Date", WideFromUtf8(date).c_str());
    }
    headers.SetHeader(1, u"x-ms-version", kAzureVersion);
    const std::string text = AzureStringToSign(headers, key, verb, path);
    if (stringToSign) *stringToSign = text;
    uint8_t mac[32];
    HmacSha256(key.key.data(), uint32_t(key.key.size()), text.data(), text.size(), mac, 0);
    const std::string signature = Base64EncodeString(std::string(reinterpret_cast<char*>(mac), 32), 0, true);
    const WCHAR* ownHost = headers.GetHeader(0, u"Host");
    headerText = u"Host: " + (ownHost ? std::u16string(ownHost) : host) + u"\r\n";
    headers.FormatHeaders(headerText, true);
    headerText += u"Authorization: SharedKey " + key.account + u":" + WideFromUtf8(signature);
    return true;
}
