#include "foundation/Xml.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips white space without counting lines: for looking ahead only.
const char* PeekPastSpace(const char* p)
{
    while (IsSpace(*p)) ++p;
    return p;
}

char* CopyRange(const char* from, const char* to)
{
    const size_t n = static_cast<size_t>(to - from);
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, from, n);
    copy[n] = 0;
    return copy;
}

const char* StripPrefix(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// The '<' that ends a text run of the element: "</>", or "</" + name +
// spaces + '>'. Conditional comments also end at "<![endif]".
const char* FindRunEnd(const char* p, const char* name)
{
    const size_t n = std::strlen(name);
    const bool conditional = name[0] == '!';
    for (p = std::strchr(p, '<'); p; p = std::strchr(p + 1, '<')) {
        if (conditional && EqualNoCase(p + 1, "![endif]", 8)) return p;
        if (p[1] != '/') continue;
        if (p[2] == '>') return p;
        if (!EqualNoCase(p + 2, name, n)) continue;
        const char* q = p + 2 + n;
        while (*q == ' ') ++q;
        if (*q == '>') return p;
    }
    return nullptr;
}

} // namespace

void XmlSkipSpace(const char** cursor, CXmlError* errors)
{
    if (!cursor || !*cursor) return;
    const char* p = *cursor;
    for (;; ++p) {
        if (*p == '\n') {
            if (errors) ++errors->line;
        } else if (*p == '\r') {
            if (errors) ++errors->line;
            if (p[1] == '\n') ++p;
        } else if (*p != ' ' && *p != '\t') {
            break;
        }
    }
    *cursor = p;
}

int XmlNameEquals(const char* a, const char* b, bool ignorePrefix)
{
    if (!a || !b) return 0;
    if (ignorePrefix) {
        a = StripPrefix(a);
        b = StripPrefix(b);
    }
    const size_t n = std::strlen(a);
    return std::strlen(b) == n && EqualNoCase(a, b, n) ? 1 : 0;
}

CXmlAttrb::~CXmlAttrb() { std::free(value); }

int CXmlAttrb::Parse(const char** cursor, CXmlError* errors)
{
    std::free(value);
    value = nullptr;
    const char* p = *cursor;
    auto fail = [&](int code) {
        if (code == XML_SYNTAX_ERROR) *cursor = p + std::strlen(p);
        if (errors) errors->AddError(code);
        return 0;
    };
    const char* end = std::strpbrk(p, "\r\n=");
    if (!end) return fail(XML_SYNTAX_ERROR);
    const size_t n = static_cast<size_t>(end - p) < sizeof(name) - 1 ? static_cast<size_t>(end - p) : sizeof(name) - 1;
    std::memcpy(name, p, n);
    name[n] = 0;
    p = end;
    XmlSkipSpace(&p, errors);
    if (*p != '=') return fail(XML_SYNTAX_ERROR);
    ++p;
    XmlSkipSpace(&p, errors);
    const char* from;
    const char* to;
    const char* after;
    if (*p == '"' || *p == '\'') {
        from = p + 1;
        to = std::strchr(from, *p);
        if (!to) return fail(XML_SYNTAX_ERROR);
        after = to + 1;
    } else {
        from = p;
        to = std::strpbrk(from, " \r\n>");
        if (!to) return fail(XML_SYNTAX_ERROR);
        after = to;
    }
    if (to > from) {
        value = CopyRange(from, to);
        if (!value) {
            *cursor = after;
            return fail(XML_OUT_OF_MEMORY);
        }
    }
    *cursor = after;
    return 1;
}

CXmlTag::~CXmlTag() { Clear(); }

void CXmlTag::Clear()
{
    std::free(name);
    name = nullptr;
    std::free(text);
    text = nullptr;
    if (attributes) {
        for (int i = 0; i < attributes->GetCount(); ++i) delete attributes->GetAt(i);
        delete attributes;
        attributes = nullptr;
    }
    if (children) {
        for (int i = 0; i < children->GetCount(); ++i) delete children->GetAt(i);
        delete children;
        children = nullptr;
    }
}

int CXmlTag::Parse(const char** cursor, CXmlError* errors)
{
    if (!cursor || !*cursor || !**cursor) return XML_SYNTAX_ERROR;
    return ParseAt(cursor, errors, 0);
}

int CXmlTag::ParseAt(const char** cursor, CXmlError* errors, int depth)
{
    const char* p = *cursor;
    auto fail = [&](int code) {
        *cursor = p;
        if (errors) errors->AddError(code);
        return code;
    };
    Clear();
    p = std::strchr(p, '<');
    if (!p) {
        *cursor = *cursor + std::strlen(*cursor);
        return 0;
    }
    if (depth >= kXmlMaxDepth) return fail(XML_SYNTAX_ERROR);
    ++p;
    XmlSkipSpace(&p, errors);

    // The name.
    const char* start = p;
    const char* end = nullptr;
    if (*p == '!') {
        const char* q = PeekPastSpace(p + 1);
        if (*q == '[') {
            end = std::strchr(q, ']');
            if (end) ++end;
        } else if (q[0] == '-' && q[1] == '-') {
            end = q + 2;
        } else {
            end = std::strpbrk(p, " >\r\n");
        }
    } else if (*p == '?') {
        end = std::strpbrk(p + 1, " ?>\r\n");
    } else {
        end = std::strpbrk(p, " />\r\n");
    }
    if (!end) {
        p += std::strlen(p);
        return fail(XML_SYNTAX_ERROR);
    }
    name = CopyRange(start, end);
    if (!name) return fail(XML_OUT_OF_MEMORY);
    p = end;

    if (std::strncmp(name, "!--", 3) == 0) {
        const char* close = std::strstr(p, "-->");
        if (!close) {
            p += std::strlen(p);
            return fail(XML_SYNTAX_ERROR);
        }
        *cursor = close + 3;
        return 0;
    }

    // Attributes.
    XmlSkipSpace(&p, errors);
    while (*p && *p != '<' && *p != '>' && !((p[0] == '/' || p[0] == '?') && p[1] == '>')) {
        if (!attributes) {
            attributes = new (std::nothrow) CArrayT<CXmlAttrb*>();
            if (!attributes) return fail(XML_OUT_OF_MEMORY);
        }
        if (attributes->GetCount() >= kXmlMaxAttributes) return fail(XML_SYNTAX_ERROR);
        auto* attribute = new (std::nothrow) CXmlAttrb();
        if (!attribute) return fail(XML_OUT_OF_MEMORY);
        attribute->Parse(&p, errors);
        if (attributes->Add(attribute) < 0) {
            delete attribute;
            return fail(XML_OUT_OF_MEMORY);
        }
        XmlSkipSpace(&p, errors);
    }
    if ((p[0] == '/' || p[0] == '?') && p[1] == '>') {
        *cursor = p + 2;
        return 0;
    }
    if (*p == '>') ++p;

    const int r = ParseContent(p, errors, depth);
    if (r) return fail(r);

    // The closing tag; one that belongs to an enclosing element is left to it.
    const char* open = p;
    ++p;
    XmlSkipSpace(&p, errors);
    if (*p == '/') ++p;
    const char* close = std::strchr(p, '>');
    if (!close) {
        p += std::strlen(p);
        return fail(XML_SYNTAX_ERROR);
    }
    if (name[0] != '!' && *p != '>' && !EqualNoCase(p, name, std::strlen(name))) {
        *cursor = open;
        return 0;
    }
    *cursor = close + 1;
    return 0;
}

// Children and text up to the '<' of a closing tag, where p is left.
int CXmlTag::ParseContent(const char*& p, CXmlError* errors, int depth)
{
    XmlSkipSpace(&p, errors);
    bool hadChild = false;
    for (;;) {
        if (*p == 0) return XML_SYNTAX_ERROR;
        if (*p == '<') {
            const char* q = PeekPastSpace(p + 1);
            if (*q == '/' || EqualNoCase(q, "![endif]", 8)) return 0;
            if (!children) {
                children = new (std::nothrow) CArrayT<CXmlTag*>();
                if (!children) return XML_OUT_OF_MEMORY;
            }
            auto* child = new (std::nothrow) CXmlTag(this);
            if (!child) return XML_OUT_OF_MEMORY;
            const int r = child->ParseAt(&p, errors, depth + 1);
            if (r) {
                delete child;
                return r;
            }
            if (children->Add(child) < 0) {
                delete child;
                return XML_OUT_OF_MEMORY;
            }
            XmlSkipSpace(&p, errors);
            hadChild = true;
            continue;
        }
        const char* runEnd = FindRunEnd(p, name);
        if (!runEnd) {
            p += std::strlen(p);
            return XML_SYNTAX_ERROR;
        }
        const char* last = runEnd;
        while (last > p && IsSpace(last[-1])) --last;
        if (last > p) {
            char* run = CopyRange(p, last);
            if (!run) return XML_OUT_OF_MEMORY;
            if (!hadChild) {
                text = run;
            } else {
                auto* piece = new (std::nothrow) CXmlTag(this);
                if (!piece) {
                    std::free(run);
                    return XML_OUT_OF_MEMORY;
                }
                piece->text = run;
                if (children->Add(piece) < 0) {
                    delete piece;
                    return XML_OUT_OF_MEMORY;
                }
            }
        }
        p = runEnd;
    }
}

CXmlAttrb* CXmlTag::FindAttribute(const char* attributeName) const
{
    if (!attributes || !attributeName) return nullptr;
    for (int i = 0; i < attributes->GetCount(); ++i) {
        CXmlAttrb* a = attributes->GetAt(i);
        if (XmlNameEquals(a->name, attributeName, false)) return a;
    }
    return nullptr;
}

CXmlTag* CXmlTag::FindElement(const char* elementName, int start, bool ignorePrefix) const
{
    if (!children || !elementName || !*elementName) return nullptr;
    for (int i = start < 0 ? 0 : start; i < children->GetCount(); ++i) {
        CXmlTag* c = children->GetAt(i);
        if (c->name && XmlNameEquals(c->name, elementName, ignorePrefix)) return c;
    }
    return nullptr;
}

CXmlTag* CXmlTag::FindPath(const char* path, bool ignorePrefix)
{
    if (!path) return this;
    if (*path == '/') ++path;
    CXmlTag* at = this;
    char step[256];
    while (*path) {
        const char* slash = std::strchr(path, '/');
        const size_t n = slash ? static_cast<size_t>(slash - path) : std::strlen(path);
        if (n >= sizeof(step)) return nullptr;
        std::memcpy(step, path, n);
        step[n] = 0;
        path += n;
        if (*path == '/') ++path;
        if (n == 0) continue;
        int start = 0;
        if (char* bar = std::strrchr(step, '|')) {
            *bar = 0;
            start = std::atoi(bar + 1);
        }
        at = at->FindElement(step, start, ignorePrefix);
        if (!at) return nullptr;
    }
    return at;
}
