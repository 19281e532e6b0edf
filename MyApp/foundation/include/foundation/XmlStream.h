// A streaming XML reader over a CIoStream: it builds an element tree from the
// raw bytes (no entity decoding) and hands each completed element that
// matches an ancestry filter to a callback as soon as its end tag arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CIoStream;

namespace XMLS {

class CXmlAttrb {
public:
    CXmlAttrb() = default;
    virtual ~CXmlAttrb() = default;
    // 1 when an attribute was read, 0 after an error.
    int Parse(CIoStream& stream);

    std::string name;
    std::string value;
    bool hasValue = false;
};

class CXmlTag;
using XmlCallback = void (*)(void* context, CXmlTag* element);

class CXmlTag {
public:
    // Limits that keep a hostile document from exhausting stack or memory.
    static constexpr int kMaxDepth = 64;
    static constexpr size_t kMaxAttributes = 1024;
    static constexpr size_t kMaxText = 16u << 20;
    static constexpr size_t kMaxName = 4096;

    explicit CXmlTag(CXmlTag* parent = nullptr) : parent(parent) {}
    virtual ~CXmlTag() = default;
    CXmlTag(const CXmlTag&) = delete;
    CXmlTag& operator=(const CXmlTag&) = delete;

    // Clears this element and reads one element with its subtree. The filter
    // is a list of NUL-ended names ended by an empty one, innermost first
    // ("response\0multistatus\0"). 0 success or nothing left in the stream;
    // 1 malformed, 2 out of memory, 3 the stream failed or ended inside an
    // element, 4 anything else.
    int Parse(CIoStream& stream, const char* filter = nullptr, XmlCallback callback = nullptr,
              void* context = nullptr);
    void Clear();

    CXmlAttrb* FindAttribute(const char* name) const;
    CXmlTag* FindElement(const char* name, int start = 0, bool ignorePrefix = false) const;
    // "a/b|2/c": steps below this element, "|n" the first index searched.
    CXmlTag* FindPath(const char* path, bool ignorePrefix = false) const;

    CXmlTag* parent;
    bool hasName = false;   // false for a text node
    std::string name;
    bool hasText = false;
    std::string text;
    std::vector<std::unique_ptr<CXmlAttrb>> attributes;
    std::vector<std::unique_ptr<CXmlTag>> children;

private:
    void ParseElement(CIoStream& stream, const char* filter, XmlCallback callback, void* context, int depth);
    bool Matches(const char* filter) const;
};

}  // namespace XMLS
