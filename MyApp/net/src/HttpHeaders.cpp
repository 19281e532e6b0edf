#include "net/HttpHeaders.h"

#include <algorithm>
#include <cstring>

namespace {

char16_t LowerW(char16_t c) { return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c; }
char LowerA(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

std::u16string LowerCopy(std::u16string_view s)
{
    std::u16string out(s);
    for (auto& c : out) c = LowerW(c);
    return out;
}

bool StartsNoCase(const std::u16string& name, const char* prefix)
{
    size_t n = strlen(prefix);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerW(name[i]) != char16_t(prefix[i])) return false;
    return true;
}

}  // namespace

const WCHAR* CHttpHdrValue::GetValue(int index) const
{
    return index >= 0 && index < int(values.size()) ? values[size_t(index)].c_str() : nullptr;
}

bool CHttpExtHeaders::IsProviderName(const std::u16string& name) const
{
    switch (m_providerKind) {
    case 1: return StartsNoCase(name, "x-amz-");
    case 2: return StartsNoCase(name, "x-goog-");
    case 3: return StartsNoCase(name, "x-ms-");
    case 4: return StartsNoCase(name, "x-");
    default: return false;
    }
}

void CHttpExtHeaders::SetHeader(int set, const WCHAR* name, const WCHAR* value, int valueLength)
{
    if (!name || !*name) return;
    std::u16string key = LowerCopy(name);
    Headers& headers = Set(set);
    auto it = std::lower_bound(headers.begin(), headers.end(), key,
                               [](const std::unique_ptr<CHttpHdrValue>& h, const std::u16string& k) { return h->name < k; });
    CHttpHdrValue* header;
    if (it != headers.end() && (*it)->name == key) {
        header = it->get();
    } else {
        auto fresh = std::make_unique<CHttpHdrValue>();
        fresh->name = key;
        header = headers.insert(it, std::move(fresh))->get();
    }
    header->values.clear();
    if (value)
        header->values.emplace_back(valueLength < 0 ? std::u16string(value) : std::u16string(value, size_t(valueLength)));
}

const CHttpHdrValue* CHttpExtHeaders::FindHeader(int set, const WCHAR* name) const
{
    if (!name) return nullptr;
    std::u16string key = LowerCopy(name);
    const Headers& headers = Set(set);
    auto it = std::lower_bound(headers.begin(), headers.end(), key,
                               [](const std::unique_ptr<CHttpHdrValue>& h, const std::u16string& k) { return h->name < k; });
    return it != headers.end() && (*it)->name == key ? it->get() : nullptr;
}

const WCHAR* CHttpExtHeaders::GetHeader(int set, const WCHAR* name) const
{
    const CHttpHdrValue* h = FindHeader(set, name);
    return h ? h->GetValue(0) : nullptr;
}

void CHttpExtHeaders::RemoveHeader(int set, const WCHAR* name)
{
    const CHttpHdrValue* h = FindHeader(set, name);
    if (!h) return;
    Headers& headers = Set(set);
    std::erase_if(headers, [&](const std::unique_ptr<CHttpHdrValue>& x) { return x.get() == h; });
}

const CHttpHdrValue* CHttpExtHeaders::GetAt(int set, int index) const
{
    const Headers& headers = Set(set);
    return index >= 0 && index < int(headers.size()) ? headers[size_t(index)].get() : nullptr;
}

void CHttpExtHeaders::ParseHeaders(const WCHAR* text)
{
    if (!text) return;
    std::u16string_view all(text);
    size_t pos = 0;
    while (pos < all.size()) {
        while (pos < all.size() && (all[pos] == ' ' || all[pos] == '\r' || all[pos] == '\n')) ++pos;
        if (pos >= all.size()) break;
        size_t lineEnd = all.find_first_of(u"\r\n", pos);
        if (lineEnd == std::u16string_view::npos) lineEnd = all.size();
        std::u16string_view line = all.substr(pos, lineEnd - pos);
        size_t start = pos;
        pos = lineEnd;
        if (line.size() >= 5 && StartsNoCase(std::u16string(line.substr(0, 5)), "http/")) continue;
        size_t colon = all.find(u':', start);
        if (colon == std::u16string_view::npos) continue;
        std::u16string name;
        std::u16string value;
        bool hasValue = true;
        if (colon >= lineEnd) {
            name = std::u16string(line);
            hasValue = false;
        } else {
            name = std::u16string(all.substr(start, colon - start));
            size_t v = colon + 1;
            if (v < lineEnd && all[v] == ' ') ++v;
            if (v < lineEnd && all[v] == '"') {
                ++v;
                size_t q = all.find(u'"', v);
                size_t e = (q == std::u16string_view::npos || q > lineEnd) ? lineEnd : q;
                value = std::u16string(all.substr(v, e - v));
            } else {
                value = std::u16string(all.substr(v, lineEnd - v));
            }
        }
        int set = IsProviderName(name) ? 1 : 0;
        SetHeader(set, name.c_str(), hasValue ? value.c_str() : nullptr);
    }
}

namespace {
void FormatSet(const std::vector<std::unique_ptr<CHttpHdrValue>>& headers, std::u16string& out, const char16_t* sep,
               bool skipHost)
{
    for (const auto& h : headers) {
        if (skipHost && h->name == u"host") continue;
        out += h->name;
        out += sep;
        for (size_t i = 0; i < h->values.size(); ++i) {
            if (i) out += u',';
            out += h->values[i];
        }
        out += u"\r\n";
    }
}
}  // namespace

void CHttpExtHeaders::FormatStandardHeaders(std::u16string& out, bool skipHost) const
{
    FormatSet(m_headers, out, u": ", skipHost);
}

void CHttpExtHeaders::FormatHeaders(std::u16string& out, bool skipHost) const
{
    FormatStandardHeaders(out, skipHost);
    FormatSet(m_extHeaders, out, u":", false);
}

void CHttpExtHeaders::AppendFrom(const CHttpExtHeaders& other)
{
    for (int set = 0; set < 2; ++set)
        for (const auto& h : other.Set(set)) {
            SetHeader(set, h->name.c_str(), nullptr);
            auto* mine = const_cast<CHttpHdrValue*>(FindHeader(set, h->name.c_str()));
            mine->values = h->values;
        }
}

bool CHttpCanonicalHeaders::SetHeader(const char* name, const char* value)
{
    if (!name || !*name) return false;
    std::string key(name);
    for (auto& c : key) c = LowerA(c);
    auto it = std::lower_bound(m_headers.begin(), m_headers.end(), key,
                               [](const Header& h, const std::string& k) { return h.name < k; });
    if (it == m_headers.end() || it->name != key) it = m_headers.insert(it, Header{key, {}, false});
    it->hasValue = value != nullptr;
    it->value.clear();
    if (value) {
        std::string_view v(value);
        auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
        while (!v.empty() && blank(v.front())) v.remove_prefix(1);
        while (!v.empty() && blank(v.back())) v.remove_suffix(1);
        it->value = v;
    }
    return true;
}

const char* CHttpCanonicalHeaders::GetName(int index) const
{
    return index >= 0 && index < int(m_headers.size()) ? m_headers[size_t(index)].name.c_str() : nullptr;
}

const char* CHttpCanonicalHeaders::GetValue(int index) const
{
    if (index < 0 || index >= int(m_headers.size()) || !m_headers[size_t(index)].hasValue) return nullptr;
    return m_headers[size_t(index)].value.c_str();
}

bool CHttpParameters::SetParameter(const char* name, const char* value, bool copy)
{
    if (!name) return false;
    auto it = std::lower_bound(m_params.begin(), m_params.end(), name,
                               [](const std::unique_ptr<Parameter>& p, const char* n) { return strcmp(p->name, n) < 0; });
    Parameter* p;
    if (it != m_params.end() && strcmp((*it)->name, name) == 0) {
        p = it->get();
    } else {
        auto fresh = std::make_unique<Parameter>();
        if (copy) {
            fresh->ownName = name;
            fresh->name = fresh->ownName.c_str();
        } else {
            fresh->name = name;
        }
        p = m_params.insert(it, std::move(fresh))->get();
    }
    if (copy && value) {
        p->ownValue = value;
        p->value = p->ownValue.c_str();
    } else {
        p->value = value;
    }
    return true;
}

bool CHttpParameters::ParseQuery(char* query, bool copy)
{
    RemoveAll();
    if (!query || !*query) return true;
    char* text = query;
    if (copy) {
        size_t n = strlen(query);
        m_query.reset(new char[n + 1]);
        memcpy(m_query.get(), query, n + 1);
        text = m_query.get();
    }
    if (*text == '?') ++text;
    bool ok = true;
    while (text) {
        char* amp = strchr(text, '&');
        if (amp) *amp = 0;
        char* eq = strchr(text, '=');
        if (eq) *eq = 0;
        // Borrowed from the set's own copy, or copied out of the caller's text.
        if (*text) ok = SetParameter(text, eq ? eq + 1 : nullptr, !copy) && ok;
        text = amp ? amp + 1 : nullptr;
    }
    return ok;
}

void CHttpParameters::RemoveAll()
{
    m_params.clear();
    m_query.reset();
}

const char* CHttpParameters::GetName(int index) const
{
    return index >= 0 && index < int(m_params.size()) ? m_params[size_t(index)]->name : nullptr;
}

const char* CHttpParameters::GetValue(int index) const
{
    return index >= 0 && index < int(m_params.size()) ? m_params[size_t(index)]->value : nullptr;
}
