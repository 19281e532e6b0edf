/*
 * Reads XML from a byte stream into a tree of CXmlTag objects, by recursive descent with a short
 * look ahead. Parse takes one element with its content per call and turns exceptions into an error
 * code; inside, errors travel as thrown CXmlException pointers. Each tag owns its children and
 * attributes and points back to its parent, which lets a filter be compared with the chain of
 * enclosing names while parsing is still under way. The Find methods then search the finished
 * tree. Names compare without regard to ASCII case, and text is kept as read, with its entity
 * references unresolved.
 */
#include "foundation/XmlStream.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "foundation/Buffers.h"
#include "foundation/IoStream.h"

namespace XMLS {
namespace {

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Thrown as a pointer, so whoever catches it has to call Delete, as Parse does.
[[noreturn]] void Fail(uint32_t code) { throw new CXmlException(code); }

void SkipSpace(CIoStream& s)
{
    while (IsSpace(static_cast<unsigned char>(s.GetChar(false)))) s.GetChar(true);
}

// 0 stands for the end of the stream, so a zero byte in the data ends the input too. The cast
// keeps bytes from 0x80 up positive.
int Peek(CIoStream& s) { return static_cast<unsigned char>(s.GetChar(false)); }

// Up to n bytes ahead, without taking them.
std::string Ahead(CIoStream& s, uint32_t n)
{
    std::string out(n, '\0');
    out.resize(s.Read(out.data(), n, false));
    return out;
}

// Takes bytes up to (not including) one of the stop characters; the stream
// ending first is error 3 when endIsError is set.
std::string TakeUntil(CIoStream& s, const char* stops, size_t limit, bool endIsError)
{
    std::string out;
    for (;;) {
        int c = Peek(s);
        // Has to come before strchr, which would find 0 as the terminator of stops and report a
        // normal stop.
        if (c == 0) {
            if (endIsError) Fail(CXmlException::ERROR_RECEIVE);
            return out;
        }
        if (std::strchr(stops, c)) return out;
        // Tested after the stop characters, so a run of exactly limit bytes is still accepted.
        if (out.size() >= limit) Fail(CXmlException::ERROR_CONTENT);
        out.push_back(static_cast<char>(c));
        s.GetChar(true);
    }
}

std::string Trim(const std::string& t)
{
    size_t b = 0, e = t.size();
    while (b < e && IsSpace(static_cast<unsigned char>(t[b]))) ++b;
    while (e > b && IsSpace(static_cast<unsigned char>(t[e - 1]))) --e;
    return t.substr(b, e - b);
}

std::string NoSpace(const std::string& t)
{
    std::string out;
    for (char c : t)
        if (!IsSpace(static_cast<unsigned char>(c))) out.push_back(c);
    return out;
}

const char* Local(const char* name)
{
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

bool SameName(const char* a, const char* b, bool ignorePrefix)
{
    return strcasecmp(ignorePrefix ? Local(a) : a, ignorePrefix ? Local(b) : b) == 0;
}

// Skips "<!--" ... "-->"; the stream is at "<!--".
void SkipComment(CIoStream& s)
{
    char skip[4];
    s.Read(skip, 4, true);
    int dashes = 0;
    for (;;) {
        char c = s.GetChar(true);
        if (c == 0) Fail(CXmlException::ERROR_RECEIVE);
        // Any two or more dashes directly before '>' close the comment, so "--->" does as well.
        // The dashes of "<!--" were taken above and do not count.
        if (c == '>' && dashes >= 2) return;
        dashes = c == '-' ? dashes + 1 : 0;
    }
}

bool AtComment(CIoStream& s) { return Ahead(s, 4) == "<!--"; }

}  // namespace

// Returns 1 for an attribute with or without a value, 0 after any failure. A stray '/' or '?'
// stops the name at once and gives 1 with an empty name, which ParseElement checks for.
int CXmlAttrb::Parse(CIoStream& s)
{
    name.clear();
    value.clear();
    hasValue = false;
    try {
        name = NoSpace(TakeUntil(s, " \t\r\n=>/?", CXmlTag::kMaxName, true));
        SkipSpace(s);
        if (Peek(s) != '=') return 1;
        s.GetChar(true);
        SkipSpace(s);
        int q = Peek(s);
        if (q == '"' || q == '\'') {
            // Each value ends at its own quote character.
            s.GetChar(true);
            const char stop[2] = {static_cast<char>(q), 0};
            value = TakeUntil(s, stop, CXmlTag::kMaxText, true);
            s.GetChar(true);
        } else {
            value = TakeUntil(s, " \t\r\n>", CXmlTag::kMaxText, true);
        }
        hasValue = true;
        return 1;
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    return 0;
}

void CXmlTag::Clear()
{
    hasName = hasText = false;
    name.clear();
    text.clear();
    attributes.clear();
    children.clear();
}

// The filter is a list of names, each ended by a zero, with an empty name closing the list; it
// runs from the tag itself outwards. "item\0list\0" accepts an item directly inside a list, at any
// depth. Prefixes are ignored, so "x:item" matches too.
bool CXmlTag::Matches(const char* filter) const
{
    if (!filter || !*filter) return false;
    const CXmlTag* e = this;
    for (const char* f = filter; *f; f += std::strlen(f) + 1, e = e->parent) {
        if (!e || !e->hasName || !SameName(e->name.c_str(), f, true)) return false;
    }
    return true;
}

// Returns 0 or an error code. A stream with no further tag also gives 0, with hasName left false.
// After an error the part read so far stays in the tree. A document that starts with "<?xml ...?>"
// needs a second call for its root, since the declaration counts as an element.
int CXmlTag::Parse(CIoStream& stream, const char* filter, XmlCallback callback, void* context)
{
    try {
        ParseElement(stream, filter, callback, context, 0);
        return 0;
    } catch (CXmlException* e) {
        int code = static_cast<int>(e->code);
        e->Delete();
        return code;
    } catch (CIoStreamException* e) {
        e->Delete();
        return CXmlException::ERROR_RECEIVE;
    } catch (std::bad_alloc&) {
        return CXmlException::ERROR_MEMORY;
    } catch (...) {
        return CXmlException::ERROR_UNKNOWN;
    }
}

// The callback runs when an element is complete, so children are reported before their parent and
// the tag passed in already has its whole content.
void CXmlTag::ParseElement(CIoStream& s, const char* filter, XmlCallback callback, void* context, int depth)
{
    Clear();
    if (depth >= kMaxDepth) Fail(CXmlException::ERROR_CONTENT);
    // Up to the next '<' that does not open a comment.
    for (;;) {
        while (Peek(s) && Peek(s) != '<') s.GetChar(true);
        if (Peek(s) == 0) return;  // nothing left
        if (!AtComment(s)) break;
        SkipComment(s);
    }
    s.GetChar(true);
    SkipSpace(s);
    hasName = true;
    bool declaration = false;
    int c = Peek(s);
    if (c == '!') {
        // Declarations and conditional sections are kept as empty elements.
        s.GetChar(true);
        SkipSpace(s);
        if (Peek(s) == '[') {
            s.GetChar(true);
            name = "!" + TakeUntil(s, "]", kMaxName, true);
            s.GetChar(true);
        } else {
            // White space is dropped from the whole declaration: "<!DOCTYPE note>" gets the name
            // "!DOCTYPEnote".
            name = "!" + NoSpace(TakeUntil(s, ">", kMaxText, true));
        }
        if (s.GetChar(true) != '>') Fail(CXmlException::ERROR_CONTENT);
        if (callback && Matches(filter)) callback(context, this);
        return;
    }
    if (c == '?') {
        declaration = true;
        name = NoSpace(TakeUntil(s, " \t\r\n>", kMaxName, true));
    } else {
        name = TakeUntil(s, " \t\r\n/>", kMaxName, true);
    }
    if (name.empty() || name[0] == '/' || name == "?") Fail(CXmlException::ERROR_CONTENT);

    for (;;) {
        SkipSpace(s);
        std::string two = Ahead(s, 2);
        if (two.empty()) Fail(CXmlException::ERROR_RECEIVE);
        if (two[0] == '<' || two[0] == '>' || two == "/>" || two == "?>") break;
        if (attributes.size() >= kMaxAttributes) Fail(CXmlException::ERROR_CONTENT);
        auto a = std::make_unique<CXmlAttrb>();
        // Parse has swallowed the exception, so the stream's state decides which error to report.
        if (!a->Parse(s)) Fail(s.IsEnded() ? CXmlException::ERROR_RECEIVE : CXmlException::ERROR_CONTENT);
        if (a->name.empty() && !a->hasValue) Fail(CXmlException::ERROR_CONTENT);  // a stray '/' or '?'
        if (!a->name.empty()) attributes.push_back(std::move(a));
    }
    int first = s.GetChar(true);
    if (first == '<') Fail(CXmlException::ERROR_CONTENT);
    if (first == '/' || first == '?') {
        if (s.GetChar(true) != '>') Fail(CXmlException::ERROR_CONTENT);
        if (callback && Matches(filter)) callback(context, this);
        return;
    }
    // An element opened with "<?" has to close with "?>"; a plain '>' ends up here.
    if (declaration) Fail(CXmlException::ERROR_CONTENT);

    // Content up to the end tag.
    for (;;) {
        SkipSpace(s);
        int n = Peek(s);
        if (n == 0) Fail(CXmlException::ERROR_RECEIVE);  // cut inside the element
        if (n == '<') {
            if (AtComment(s)) {
                SkipComment(s);
                continue;
            }
            // Looks past '<' and any white space without taking them, so the end-tag code below
            // still finds the stream at '<'.
            std::string ahead = Ahead(s, 64);
            size_t i = 1;
            while (i < ahead.size() && IsSpace(static_cast<unsigned char>(ahead[i]))) ++i;
            if (i < ahead.size() && ahead[i] == '/') break;
            if (strncasecmp(ahead.c_str() + i, "![endif]", 8) == 0) break;
            auto child = std::make_unique<CXmlTag>(this);
            CXmlTag* raw = child.get();
            // The parent owns the child before it is parsed, so a failure further down leaves no
            // loose object.
            children.push_back(std::move(child));
            raw->ParseElement(s, filter, callback, context, depth + 1);
            continue;
        }
        // A text run: markup inside it up to this element's own end tag
        // stays part of the text.
        std::string run;
        for (;;) {
            // Once text has begun, child markup belongs to it: "<p>a <b>x</b> c</p>" gives p the
            // text "a <b>x</b> c" and no children, because "</b>" does not name p. Comments are
            // left out, so "a<!--x-->b" gives "ab".
            std::string part = TakeUntil(s, "<", kMaxText, true);
            if (run.size() + part.size() > kMaxText) Fail(CXmlException::ERROR_CONTENT);
            run += part;
            std::string ahead = Ahead(s, static_cast<uint32_t>(name.size() + 64));
            size_t i = 1;
            while (i < ahead.size() && IsSpace(static_cast<unsigned char>(ahead[i]))) ++i;
            if (i < ahead.size() && ahead[i] == '/') {
                size_t j = i + 1, k = j;
                while (k < ahead.size() && !IsSpace(static_cast<unsigned char>(ahead[k])) && ahead[k] != '>') ++k;
                std::string endName = ahead.substr(j, k - j);
                if (endName.empty() || strcasecmp(endName.c_str(), name.c_str()) == 0) break;
            }
            if (AtComment(s)) {
                SkipComment(s);
                continue;
            }
            // The '<' has to be taken here, or TakeUntil would stop at it again without moving on.
            while (Peek(s) == '<') {
                run.push_back('<');
                s.GetChar(true);
            }
        }
        std::string trimmed = Trim(run);
        // Text before any child becomes the element's own. Text after a child, as in
        // "<a><b/>tail</a>", becomes a child without a name, which keeps its place in the order.
        if (children.empty() && !hasText) {
            hasText = true;
            text = trimmed;
        } else {
            auto node = std::make_unique<CXmlTag>(this);
            node->hasText = true;
            node->text = trimmed;
            children.push_back(std::move(node));
        }
    }

    // The end tag.
    std::string end = TakeUntil(s, ">", kMaxName + 64, true);
    s.GetChar(true);
    size_t b = 0;
    while (b < end.size() && (end[b] == '<' || end[b] == '/' || IsSpace(static_cast<unsigned char>(end[b])))) ++b;
    std::string endName = Trim(end.substr(b));
    // "</>" closes any element, and case does not matter, so "</A>" ends "<a>".
    if (name[0] != '!' && !endName.empty() && strcasecmp(endName.c_str(), name.c_str()) != 0)
        Fail(CXmlException::ERROR_CONTENT);
    if (callback && Matches(filter)) callback(context, this);
}

CXmlAttrb* CXmlTag::FindAttribute(const char* attrName) const
{
    for (const auto& a : attributes)
        if (strcasecmp(a->name.c_str(), attrName) == 0) return a.get();
    return nullptr;
}

// start is an index into children, not a count of matches; nameless text children take up indexes
// too. To go on searching, pass the index after the last hit.
CXmlTag* CXmlTag::FindElement(const char* childName, int start, bool ignorePrefix) const
{
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < children.size(); ++i) {
        CXmlTag* c = children[i].get();
        if (c->hasName && SameName(c->name.c_str(), childName, ignorePrefix)) return c;
    }
    return nullptr;
}

// Steps are child names below this tag, whose own name is not part of the path; an empty path
// gives the tag itself. "list/item|2" takes the first list, then the first item at child index 2
// or later, which need not be the third item.
CXmlTag* CXmlTag::FindPath(const char* path, bool ignorePrefix) const
{
    const CXmlTag* e = this;
    std::string p = path ? path : "";
    size_t at = p.size() && p[0] == '/' ? 1 : 0;
    while (e && at < p.size()) {
        size_t slash = p.find('/', at);
        std::string step = p.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? p.size() : slash + 1;
        int start = 0;
        size_t bar = step.find('|');
        if (bar != std::string::npos) {
            start = std::atoi(step.c_str() + bar + 1);
            step.resize(bar);
        }
        e = e->FindElement(step.c_str(), start, ignorePrefix);
    }
    return const_cast<CXmlTag*>(e);
}

}  // namespace XMLS
