// A tolerant HTML reader: one tree of elements and attributes from a page
// with the usual faults of real pages (unclosed and mismatched tags, raw
// script and style content, conditional comments), with searches by path,
// name and attribute pattern, text gathering and indented writing. Texts
// and attribute values stay as written (entities are not decoded). The
// page comes from outside: nesting is bounded and a deeper page fails.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/Arrays.h"
#include "platform/wintypes.h"

class CBuf;

// Deeper nesting fails the parse (result 1).
constexpr int kHtmlMaxDepth = 1000;

struct tagHTML_POSITION {
    std::u16string sourcePath;   // empty for data from memory
    int line = 1;
    size_t lineStart = 0;
};

class CHtmlAttrb {
public:
    virtual ~CHtmlAttrb() = default;
    std::u16string name;    // empty for a nameless attribute
    std::u16string value;   // empty when there is none
    tagHTML_POSITION* position = nullptr;
};

class CHtmlTag {
public:
    explicit CHtmlTag(CHtmlTag* parent = nullptr) : parent(parent) {}
    virtual ~CHtmlTag();
    CHtmlTag(const CHtmlTag&) = delete;
    CHtmlTag& operator=(const CHtmlTag&) = delete;

    // "name@attribute=pattern#index" steps separated by '/', each over the
    // direct children; null when a step finds nothing.
    CHtmlTag* FindPath(const WCHAR* path);
    void FindAll(const WCHAR* name, const WCHAR* text, const WCHAR* attributeName, const WCHAR* valuePattern,
                 CArrayT<CHtmlTag*>& result, bool contains);
    CHtmlAttrb* FindAttribute(const WCHAR* name, const WCHAR* valuePattern);
    CHtmlAttrb* FindAttributeFrom(const WCHAR* name, const WCHAR* valuePattern, int* position);
    CHtmlTag* FindChild(const WCHAR* name, int* position);
    // Own text, then the text nodes among the children, as UTF-16 bytes
    // followed by four zero bytes.
    void GetText(CBuf& buffer);
    int RemoveFromParent();
    // 0 when the buffer could not grow.
    int WriteHtml(CBuf& buffer, int indentation);
    void SetName(const WCHAR* text);
    void SetText(const WCHAR* text);
    void Clear();

    bool IsTextNode() const { return name.empty(); }
    int ChildCount() const { return children.GetCount(); }
    CHtmlTag* Child(int i) const { return children.GetAt(i); }
    int AttributeCount() const { return attributes.GetCount(); }
    CHtmlAttrb* Attribute(int i) const { return attributes.GetAt(i); }

    std::u16string name;   // empty: a text node
    CArrayT<CHtmlAttrb*> attributes;
    std::u16string text;   // empty: none
    CArrayT<CHtmlTag*> children;
    CHtmlTag* parent;
    tagHTML_POSITION* position = nullptr;
};

// Attribute values: empty or null matches anything; without '*' equal
// ignoring case; "*abc*", "*abc", "abc*" and "ab*cd" exact in case.
bool HtmlValueMatches(const std::u16string& value, const WCHAR* pattern);

class CHtmlParser {
public:
    CHtmlParser() = default;
    virtual ~CHtmlParser() = default;
    CHtmlParser(const CHtmlParser&) = delete;
    CHtmlParser& operator=(const CHtmlParser&) = delete;

    // The code page arguments are not used: the encoding comes from the
    // data (byte-order marks, a declared charset, else UTF-8). 1 or 0.
    int ParseFile(const WCHAR* path, UINT codePage);
    int ParseData(const void* bytes, UINT codePage, long long length);

    CHtmlTag root;                 // the "html" or "body" element the parse started at
    std::u16string prologue;       // text before it
    UINT codePage = 65001;
    std::u16string converted;      // the whole input as UTF-16
    tagHTML_POSITION position;

private:
    int ParseElement(CHtmlTag& tag, size_t& pos, int depth);
    int ParseAttribute(CHtmlTag& tag, size_t& pos);
    int ReadRawContent(CHtmlTag& tag, size_t& pos);
    size_t SkipQuoted(size_t pos);
    void CountLines(size_t from, size_t to);
    void SkipSpace(size_t& pos);
};
