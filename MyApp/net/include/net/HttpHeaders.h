// Ordered header and query-parameter sets of HTTP requests: the wide
// header set with a provider's own prefix kept apart, the canonical set of
// request signers, and the query parameters in byte order of their names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

class CHttpHdrValue {
public:
    virtual ~CHttpHdrValue() = default;
    const WCHAR* GetValue(int index) const;
    int GetCount() const { return int(values.size()); }

    std::u16string name;  // lower case
    std::vector<std::u16string> values;
};

// Provider kinds: 0 none, 1 "x-amz-", 2 "x-goog-", 3 "x-ms-", 4 any "x-".
class CHttpExtHeaders {
public:
    explicit CHttpExtHeaders(int providerKind = 0) : m_providerKind(providerKind) {}
    virtual ~CHttpExtHeaders() { CHttpExtHeaders::RemoveAll(); }
    virtual void RemoveAll()
    {
        RemoveAllHeaders();
        RemoveAllExtHeaders();
    }
    virtual void RemoveAllHeaders() { m_headers.clear(); }
    virtual void RemoveAllExtHeaders() { m_extHeaders.clear(); }

    // set 0: the standard set, 1: the provider set. valueLength -1: to the NUL.
    void SetHeader(int set, const WCHAR* name, const WCHAR* value, int valueLength = -1);
    const WCHAR* GetHeader(int set, const WCHAR* name) const;
    void RemoveHeader(int set, const WCHAR* name);
    const CHttpHdrValue* FindHeader(int set, const WCHAR* name) const;
    void ParseHeaders(const WCHAR* text);
    void FormatHeaders(std::u16string& out, bool skipHost) const;
    void FormatStandardHeaders(std::u16string& out, bool skipHost) const;
    void AppendFrom(const CHttpExtHeaders& other);

    int GetProviderKind() const { return m_providerKind; }
    int GetCount(int set) const { return int(Set(set).size()); }
    const CHttpHdrValue* GetAt(int set, int index) const;

protected:
    using Headers = std::vector<std::unique_ptr<CHttpHdrValue>>;
    Headers& Set(int set) { return set ? m_extHeaders : m_headers; }
    const Headers& Set(int set) const { return set ? m_extHeaders : m_headers; }
    bool IsProviderName(const std::u16string& name) const;

    int m_providerKind;
    Headers m_headers;
    Headers m_extHeaders;
};

class CHttpCanonicalHeaders {
public:
    virtual ~CHttpCanonicalHeaders() = default;
    bool SetHeader(const char* name, const char* value);
    int GetCount() const { return int(m_headers.size()); }
    const char* GetName(int index) const;
    const char* GetValue(int index) const;  // null for a header without value

private:
    struct Header {
        std::string name, value;
        bool hasValue = false;
    };
    std::vector<Header> m_headers;
};

class CHttpParameters {
public:
    virtual ~CHttpParameters() = default;
    // copy false: the parameter points at the caller's text.
    bool SetParameter(const char* name, const char* value, bool copy = true);
    // Replaces the set; no percent-decoding. Without copy the caller's text
    // is cut up in place (NULs where '&' and '=' stood).
    bool ParseQuery(char* query, bool copy);
    void RemoveAll();
    int GetCount() const { return int(m_params.size()); }
    const char* GetName(int index) const;
    const char* GetValue(int index) const;

private:
    struct Parameter {
        std::string ownName, ownValue;
        const char* name = nullptr;
        const char* value = nullptr;
    };
    std::vector<std::unique_ptr<Parameter>> m_params;
    std::unique_ptr<char[]> m_query;
};
