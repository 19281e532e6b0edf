// The system's XML reader: a small, tolerant parser of UTF-8 text into a
// tree of elements with attributes, recording syntax errors with their line
// numbers. Texts and attribute values stay as they stand in the input (UTF-8,
// references undecoded); XmlTextToWide (XmlEntities.h) decodes them.
// It reads server answers and damaged files, so it bounds its depth and
// never reads past the terminating NUL.
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "foundation/Strings.h"

struct tagXML_PARSER_ERROR {
    int32_t line;
    int32_t code;   // 1 syntax error, 2 out of memory
};

constexpr int XML_SYNTAX_ERROR = 1;
constexpr int XML_OUT_OF_MEMORY = 2;
// Nesting levels (the root counts one); deeper input fails as a syntax error.
constexpr int kXmlMaxDepth = 256;
// Attributes of one element beyond this fail as a syntax error.
constexpr int kXmlMaxAttributes = 4096;

class CXmlError {
public:
    CXmlError() = default;
    virtual ~CXmlError() = default;
    CXmlError(const CXmlError&) = delete;
    CXmlError& operator=(const CXmlError&) = delete;

    void Reset();
    void AddError(int code);
    // "Error Line:" and the lines separated by ",", CR LF after every tenth;
    // empty when there are no errors.
    void FormatErrors(CWString& out) const;

    CArrayT<tagXML_PARSER_ERROR> errors;
    int32_t line = 1;
};

class CXmlAttrb {
public:
    CXmlAttrb() = default;
    virtual ~CXmlAttrb();
    CXmlAttrb(const CXmlAttrb&) = delete;
    CXmlAttrb& operator=(const CXmlAttrb&) = delete;

    // 1, or 0 with the cursor moved to the terminating NUL and the error
    // recorded.
    int Parse(const char** cursor, CXmlError* errors);

    char name[12] = {};      // at most 11 characters, not trimmed
    char* value = nullptr;   // null when empty
};

class CXmlTag {
public:
    explicit CXmlTag(CXmlTag* parent = nullptr) : parent(parent) {}
    virtual ~CXmlTag();
    CXmlTag(const CXmlTag&) = delete;
    CXmlTag& operator=(const CXmlTag&) = delete;

    void Clear();
    // The next element at or after *cursor; 0, 1 (syntax error) or 2 (out of
    // memory). The cursor is left behind what was parsed.
    int Parse(const char** cursor, CXmlError* errors);

    CXmlAttrb* FindAttribute(const char* attributeName) const;
    CXmlTag* FindElement(const char* elementName, int start, bool ignorePrefix) const;
    // Steps "a/b|n/c": each a FindElement, "|n" starting that step at child n.
    CXmlTag* FindPath(const char* path, bool ignorePrefix);

    int ChildCount() const { return children ? children->GetCount() : 0; }
    CXmlTag* Child(int i) const { return children ? children->GetAt(i) : nullptr; }
    int AttributeCount() const { return attributes ? attributes->GetCount() : 0; }
    CXmlAttrb* Attribute(int i) const { return attributes ? attributes->GetAt(i) : nullptr; }

    CXmlTag* parent;
    char* name = nullptr;   // "!--" for comments, "?xml" for the declaration
    CArrayT<CXmlAttrb*>* attributes = nullptr;
    char* text = nullptr;   // trimmed character data as it stands
    // A nameless child holds text that followed an earlier child element.
    CArrayT<CXmlTag*>* children = nullptr;

private:
    int ParseAt(const char** cursor, CXmlError* errors, int depth);
    int ParseContent(const char*& p, CXmlError* errors, int depth);
};

// 1 when both names are set and equal case-insensitively (prefixes up to
// the first ':' removed with ignorePrefix).
int XmlNameEquals(const char* a, const char* b, bool ignorePrefix);
// Skips spaces, tabs, CR and LF, counting lines (CR LF counts once).
void XmlSkipSpace(const char** cursor, CXmlError* errors);
