#include "net/HtmlParser.h"

#include <cstring>

#include "filesys/LocalFileOps.h"
#include "foundation/Buffers.h"
#include "platform/codepage.h"
#include "platform/mlang.h"

namespace {

using Text = std::u16string;
constexpr size_t npos = Text::npos;

char16_t Lower(char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; }

bool IEquals(const Text& a, const Text& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IEquals(const Text& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != char16_t(b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i])) return false;
    return true;
}

// Whether text at pos starts with prefix (ASCII, any case when nocase).
bool StartsAt(const Text& t, size_t pos, const char* prefix, bool nocase)
{
    for (size_t i = 0; prefix[i]; ++i) {
        if (pos + i >= t.size()) return false;
        char16_t c = t[pos + i], p = char16_t(prefix[i]);
        if (nocase ? Lower(c) != Lower(p) : c != p) return false;
    }
    return true;
}

bool IStartsWith(const Text& text, const Text& prefix)
{
    return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

bool IsSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsVoid(const Text& name)
{
    for (const char* v : {"base", "br", "!doctype", "hr", "img", "link", "meta", "col", "area", "input"})
        if (IEquals(name, v)) return true;
    return false;
}

bool IsRaw(const Text& name) { return IEquals(name, "script") || IEquals(name, "noscript") || IEquals(name, "style"); }

size_t FindFirstOf(const Text& t, size_t from, const char16_t* set) { return t.find_first_of(set, from); }

void TrimRight(Text& t)
{
    while (!t.empty() && IsSpace(t.back())) t.pop_back();
}

bool AppendWide(CBuf& buffer, const Text& t)
{
    if (t.empty()) return true;
    const uint32_t n = uint32_t(t.size() * sizeof(char16_t));
    return buffer.Append(t.data(), n) == n;
}

// The charset a page's head declares in a meta tag (raw bytes), or empty.
std::string DeclaredCharset(const char* bytes, size_t size)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    auto find = [&](const char* what, size_t from, size_t limit) -> size_t {
        const size_t n = strlen(what);
        for (size_t i = from; i + n <= limit; ++i) {
            size_t k = 0;
            while (k < n && lower(bytes[i + k]) == what[k]) ++k;
            if (k == n) return i;
        }
        return std::string::npos;
    };
    size_t head = find("<head", 0, size);
    if (head == std::string::npos) return {};
    size_t end = find("</head", head, size);
    if (end == std::string::npos) end = size;
    for (size_t meta = find("<meta", head, end); meta != std::string::npos; meta = find("<meta", meta + 5, end)) {
        size_t close = meta + 5;
        while (close < end && bytes[close] != '>') ++close;
        size_t cs = find("charset", meta + 5, close);
        if (cs == std::string::npos) continue;
        size_t p = cs + 7;
        while (p < close && (bytes[p] == ' ' || bytes[p] == '\t' || bytes[p] == '\r' || bytes[p] == '\n')) ++p;
        if (p >= close || bytes[p] != '=') return {};
        ++p;
        while (p < close && (bytes[p] == ' ' || bytes[p] == '\t' || bytes[p] == '\r' || bytes[p] == '\n')) ++p;
        if (p < close && bytes[p] == '"') ++p;
        size_t v = p;
        while (p < size && bytes[p] != '\'' && bytes[p] != '"' && bytes[p] != '>') ++p;
        if (p - v >= 64) return {};
        return std::string(bytes + v, p - v);
    }
    return {};
}

}  // namespace

bool HtmlValueMatches(const std::u16string& value, const WCHAR* pattern)
{
    if (!pattern || !*pattern) return true;
    const Text p(pattern);
    const size_t star = p.find(u'*');
    if (star == npos) return IEquals(value, p);
    if (value.empty()) return false;
    if (star == 0 && p.size() >= 2 && p.back() == u'*') {   // "*abc*"
        return value.find(p.substr(1, p.size() - 2)) != npos;
    }
    const Text head = p.substr(0, star), tail = p.substr(star + 1);
    if (value.size() < head.size() + tail.size()) return false;
    return value.compare(0, head.size(), head) == 0 &&
           value.compare(value.size() - tail.size(), tail.size(), tail) == 0;
}

CHtmlTag::~CHtmlTag() { Clear(); }

void CHtmlTag::Clear()
{
    text.clear();
    for (int i = 0; i < attributes.GetCount(); ++i) delete attributes.GetAt(i);
    attributes.RemoveAll();
    for (int i = 0; i < children.GetCount(); ++i) delete children.GetAt(i);
    children.RemoveAll();
    name.clear();
}

void CHtmlTag::SetName(const WCHAR* t) { name = t ? t : u""; }
void CHtmlTag::SetText(const WCHAR* t) { text = t ? t : u""; }

CHtmlAttrb* CHtmlTag::FindAttributeFrom(const WCHAR* attributeName, const WCHAR* pattern, int* position)
{
    const Text wanted = attributeName ? attributeName : u"";
    int i = position && *position > 0 ? *position : 0;
    for (; i < attributes.GetCount(); ++i) {
        CHtmlAttrb* a = attributes.GetAt(i);
        if (IEquals(a->name, wanted) && HtmlValueMatches(a->value, pattern)) {
            if (position) *position = i;
            return a;
        }
    }
    if (position) *position = attributes.GetCount();
    return nullptr;
}

CHtmlAttrb* CHtmlTag::FindAttribute(const WCHAR* attributeName, const WCHAR* pattern)
{
    int position = 0;
    return FindAttributeFrom(attributeName, pattern, &position);
}

CHtmlTag* CHtmlTag::FindChild(const WCHAR* childName, int* position)
{
    const Text wanted = childName ? childName : u"";
    for (int i = position ? *position + 1 : 0; i < children.GetCount(); ++i)
        if (IEquals(children.GetAt(i)->name, wanted)) {
            if (position) *position = i;
            return children.GetAt(i);
        }
    if (position) *position = children.GetCount();
    return nullptr;
}

CHtmlTag* CHtmlTag::FindPath(const WCHAR* path)
{
    if (!path) return nullptr;
    const Text all(path);
    CHtmlTag* current = this;
    size_t start = 0;
    while (current && start <= all.size()) {
        size_t slash = all.find(u'/', start);
        Text step = all.substr(start, slash == npos ? npos : slash - start);
        start = slash == npos ? all.size() + 1 : slash + 1;
        if (step.empty()) continue;
        int index = 0;
        size_t hash = step.find(u'#');
        if (hash != npos) {
            index = 0;
            for (size_t i = hash + 1; i < step.size() && step[i] >= '0' && step[i] <= '9' && index < 1000000; ++i)
                index = index * 10 + (step[i] - '0');
            step.resize(hash);
        }
        Text attr, value;
        bool withAttr = false;
        size_t at = step.find(u'@');
        if (at != npos) {
            withAttr = true;
            attr = step.substr(at + 1);
            step.resize(at);
            size_t eq = attr.find(u'=');
            if (eq != npos) {
                value = attr.substr(eq + 1);
                attr.resize(eq);
            }
        }
        CHtmlTag* found = nullptr;
        for (int i = 0, n = 0; i < current->children.GetCount() && !found; ++i) {
            CHtmlTag* c = current->children.GetAt(i);
            if (!IEquals(c->name, step)) continue;
            if (withAttr && !c->FindAttribute(attr.c_str(), value.c_str())) continue;
            if (n++ == index) found = c;
        }
        current = found;
    }
    return current;
}

void CHtmlTag::GetText(CBuf& buffer)
{
    buffer.DiscardFront(buffer.Size());
    AppendWide(buffer, text);
    for (int i = 0; i < children.GetCount(); ++i)
        if (children.GetAt(i)->IsTextNode()) AppendWide(buffer, children.GetAt(i)->text);
    static const char zeros[4] = {};
    buffer.Append(zeros, 4);
}

void CHtmlTag::FindAll(const WCHAR* wantedName, const WCHAR* wantedText, const WCHAR* attributeName,
                       const WCHAR* valuePattern, CArrayT<CHtmlTag*>& result, bool contains)
{
    const Text n = wantedName ? wantedName : u"";
    for (int i = 0; i < children.GetCount(); ++i) {
        CHtmlTag* c = children.GetAt(i);
        bool match = IEquals(c->name, n);
        if (match && attributeName && *attributeName) {
            int pos = 0;
            match = c->FindAttributeFrom(attributeName, valuePattern, &pos) != nullptr;
        }
        if (match && wantedText && *wantedText) {
            Text own = c->text;
            if (own.empty()) {
                CBuf b(0, true);
                c->GetText(b);
                own.assign(reinterpret_cast<const char16_t*>(b.Data()), (b.Size() - 4) / 2);
            }
            match = contains ? own.find(wantedText) != npos : IEquals(own, Text(wantedText));
        }
        if (match) result.Add(c);
        if (c->children.GetCount()) c->FindAll(wantedName, wantedText, attributeName, valuePattern, result, contains);
    }
}

int CHtmlTag::RemoveFromParent()
{
    if (!parent) return 0;
    for (int i = 0; i < parent->children.GetCount(); ++i)
        if (parent->children.GetAt(i) == this) {
            parent->children.RemoveAt(i);
            parent = nullptr;
            return 1;
        }
    return 0;
}

int CHtmlTag::WriteHtml(CBuf& buffer, int indentation)
{
    const bool inline_ = IEquals(name, "a") || IEquals(name, "image") || IEquals(name, "span");
    const Text pad = u"\r\n" + Text(size_t(indentation > 0 ? indentation : 0), u' ');
    if (!inline_ && !AppendWide(buffer, pad)) return 0;
    Text head = u"<" + name;
    if (!name.empty())
        for (int i = 0; i < attributes.GetCount(); ++i) {
            const CHtmlAttrb* a = attributes.GetAt(i);
            head += u" " + a->name;
            if (!a->value.empty()) head += u"=\"" + a->value + u"\"";
        }
    if (IsVoid(name)) return AppendWide(buffer, head + u"/>") ? 1 : 0;
    if (!AppendWide(buffer, head + u">" + text)) return 0;
    bool elementChild = false;
    for (int i = 0; i < children.GetCount(); ++i) {
        CHtmlTag* c = children.GetAt(i);
        if (c->IsTextNode()) {
            if (!AppendWide(buffer, c->text)) return 0;
        } else {
            elementChild = true;
            if (!c->WriteHtml(buffer, indentation + 2)) return 0;
        }
    }
    if (!inline_ && elementChild && !AppendWide(buffer, pad)) return 0;
    return AppendWide(buffer, u"</" + name + u">") ? 1 : 0;
}

// ---- parser ---------------------------------------------------------

void CHtmlParser::CountLines(size_t from, size_t to)
{
    const Text& t = converted;
    for (size_t i = from; i < to && i < t.size(); ++i) {
        if (t[i] == '\r') {
            if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
        } else if (t[i] != '\n') {
            continue;
        }
        ++position.line;
        position.lineStart = i + 1;
    }
}

void CHtmlParser::SkipSpace(size_t& pos)
{
    size_t start = pos;
    while (pos < converted.size() && IsSpace(converted[pos])) ++pos;
    CountLines(start, pos);
}

// Behind the closing quote of the string at pos; a line break ends it
// unless the next line starts with a backslash.
size_t CHtmlParser::SkipQuoted(size_t pos)
{
    const Text& t = converted;
    const char16_t q = t[pos];
    for (size_t j = pos + 1; j < t.size(); ++j) {
        if (t[j] == q && t[j - 1] != '\\') return j + 1;
        if (t[j] == '\r' || t[j] == '\n') {
            size_t k = j + 1;
            if (t[j] == '\r' && k < t.size() && t[k] == '\n') ++k;
            if (k >= t.size() || t[k] != '\\') return j;
            j = k;
        }
    }
    return t.size();
}

int CHtmlParser::ParseAttribute(CHtmlTag& tag, size_t& p)
{
    const Text& t = converted;
    size_t e = FindFirstOf(t, p, u" =>\t\r\n");
    if (e == npos) return 1;
    auto* a = new (std::nothrow) CHtmlAttrb();
    if (!a) return 2;
    a->position = &position;
    a->name = t.substr(p, e - p);
    if (tag.attributes.Add(a) < 0) {
        delete a;
        return 2;
    }
    p = e;
    SkipSpace(p);
    if (p >= t.size() || t[p] != '=') return 0;
    ++p;
    SkipSpace(p);
    if (p >= t.size()) return 1;
    if (t[p] == '"' || t[p] == '\'') {
        const char16_t q = t[p];
        size_t end = SkipQuoted(p);
        const bool closed = end > p + 1 && end <= t.size() && t[end - 1] == q && end - 1 > p;
        if (!closed && end >= t.size()) return 1;
        a->value = t.substr(p + 1, (closed ? end - 1 : end) - (p + 1));
        CountLines(p, end);
        p = end;
        return 0;
    }
    e = FindFirstOf(t, p, u" \t>");
    if (e == npos) return 1;
    a->value = t.substr(p, e - p);
    CountLines(p, e);
    p = e;
    return 0;
}

int CHtmlParser::ReadRawContent(CHtmlTag& tag, size_t& pos)
{
    const Text& t = converted;
    const bool style = IEquals(tag.name, "style");
    bool js = false;
    if (IEquals(tag.name, "script")) {
        CHtmlAttrb* type = tag.FindAttribute(u"type", nullptr);
        js = !type || IEquals(type->value, "text/javascript");
    }
    const size_t start = pos;
    size_t i = pos;
    while (i < t.size()) {
        const char16_t c = t[i];
        const char16_t next = i + 1 < t.size() ? t[i + 1] : 0;
        if (c == '"' || c == '\'') {
            i = SkipQuoted(i);
            continue;
        }
        if (c == '/' && next == '*') {
            size_t e = t.find(u"*/", i + 2);
            if (e == npos) return 1;
            i = e + 2;
            continue;
        }
        if (c == '<' && next == '/') {
            size_t j = i + 2;
            while (j < t.size() && IsSpace(t[j])) ++j;
            if (StartsAt(t, j, Utf8FromWide(tag.name).c_str(), true)) {
                size_t k = j + tag.name.size();
                while (k < t.size() && IsSpace(t[k])) ++k;
                if (k < t.size() && t[k] == '>') ++k;
                tag.text = t.substr(start, i - start);
                CountLines(start, k);
                pos = k;
                return 0;
            }
            ++i;
            continue;
        }
        if (c == '/' && style) {
            ++i;
            continue;
        }
        if (c == '/' && next == '/') {
            if ((i >= 5 && StartsAt(t, i - 5, "http:", true)) || (i >= 6 && StartsAt(t, i - 6, "https:", true))) {
                i += 2;
                continue;
            }
            if (StartsAt(t, i + 2, "<![CDATA[", false)) {
                i += 11;
                if (StartsAt(t, i, "\r\n", false)) i += 2;
                continue;
            }
            if (StartsAt(t, i + 2, "]]>", false)) {
                i += 5;
                continue;
            }
            i += 2;
            if (js)
                while (i < t.size() && t[i] != '\n' && t[i] != '\r') ++i;
            continue;
        }
        if (c == '/' && js) {
            size_t j = i + 1;
            while (j < t.size() && t[j] != '\n' && t[j] != '\r' && t[j] != '/') j += t[j] == '\\' ? 2 : 1;
            if (j < t.size() && t[j] == '/') ++j;
            size_t k = t.find_first_of(u";\"", j);
            i = k == npos ? t.size() : k;
            if (i < t.size() && t[i] == ';') ++i;
            continue;
        }
        ++i;
    }
    return 1;
}

int CHtmlParser::ParseElement(CHtmlTag& tag, size_t& pos, int depth)
{
    if (depth > kHtmlMaxDepth) return 1;
    const Text& t = converted;
    const size_t n = t.size();
    size_t lt = t.find(u'<', pos);
    if (lt == npos) {
        pos = n;
        return 0;
    }
    CountLines(pos, lt);
    size_t p = lt + 1;
    SkipSpace(p);
    if (p >= n) return 1;
    tag.position = &position;

    // Name.
    size_t nameEnd;
    if (t[p] == '!') {
        if (p + 1 < n && t[p + 1] == '[') {
            size_t e = t.find(u']', p);
            if (e == npos) return 1;
            tag.name = t.substr(p, e - p + 1);
            nameEnd = p = e + 1;
        } else if (StartsAt(t, p + 1, "--", false)) {
            tag.name = u"!--";
            nameEnd = p = p + 3;
        } else if (StartsAt(t, p + 1, "DOCTYPE", true)) {
            tag.name = u"!DOCTYPE";
            nameEnd = p = p + 8;
        } else {
            size_t e = t.find(u'>', p);
            if (e == npos) return 1;
            tag.name = t.substr(p, e - p);
            nameEnd = p = e;
        }
    } else {
        size_t e = FindFirstOf(t, p, u" /=\r\n>");
        if (e == npos) return 1;
        tag.name = t.substr(p, e - p);
        nameEnd = p = e;
    }

    if (tag.name == u"!--") {
        size_t e = t.find(u"-->", p);
        if (e == npos) return 1;
        tag.text = t.substr(p, e - p);
        CountLines(p, e + 3);
        pos = e + 3;
        return 0;
    }
    if (tag.name == u"![if !mso & !vml]" || tag.name == u"![if !mso]" || tag.name == u"![if !vml]") {
        size_t e = t.find(u"<![endif]>", p);
        if (e == npos) return 1;
        CountLines(p, e + 10);
        pos = e + 10;
        return 0;
    }

    // Attributes; "<divclass=x>" reads as a div with a class.
    SkipSpace(p);
    if (p < n && t[p] == '=' && tag.name.size() >= 5 && IEquals(tag.name.substr(tag.name.size() - 5), "class")) {
        tag.name.resize(tag.name.size() - 5);
        p = nameEnd - 5;
    }
    for (;;) {
        SkipSpace(p);
        if (p >= n) break;
        const char16_t c = t[p], next = p + 1 < n ? t[p + 1] : 0;
        if (c == '<' || c == '>' || ((c == '/' || c == '?') && next == '>')) break;
        if (int r = ParseAttribute(tag, p)) return r;
    }
    bool empty = false;
    if (p + 1 < n && (t[p] == '/' || t[p] == '?') && t[p + 1] == '>') {
        empty = true;
        p += 2;
    } else if (p < n && t[p] == '>') {
        ++p;
    }
    SkipSpace(p);
    if (empty || IsVoid(tag.name)) {
        pos = p;
        return 0;
    }
    const bool raw = IsRaw(tag.name);

    // Content.
    for (;;) {
        SkipSpace(p);
        if (p >= n) {
            pos = p;
            return 0;
        }
        if (t[p] != '<') {
            if (raw) {
                int r = ReadRawContent(tag, p);
                pos = p;
                return r;
            }
            size_t e = t.find(u'<', p);
            if (e == npos) return 1;
            Text run = t.substr(p, e - p);
            TrimRight(run);
            CountLines(p, e);
            p = e;
            if (run.empty()) continue;
            if (tag.children.GetCount() == 0) {
                tag.text = run;
            } else {
                auto* node = new (std::nothrow) CHtmlTag(&tag);
                if (!node) return 2;
                node->text = run;
                node->position = &position;
                if (tag.children.Add(node) < 0) {
                    delete node;
                    return 2;
                }
            }
            continue;
        }
        size_t q = p + 1;
        while (q < n && IsSpace(t[q])) ++q;
        const bool endif = StartsAt(t, q, "![endif]", false);
        if (q < n && (t[q] == '/' || endif)) {
            size_t gt = t.find(u'>', q);
            if (gt == npos) return 1;
            Text closing = t.substr(q, gt - q);
            size_t s = 0;
            while (s < closing.size() && IsSpace(closing[s])) ++s;
            if (s < closing.size() && closing[s] == '/') ++s;
            closing = closing.substr(s);
            TrimRight(closing);
            if (closing.size() > 127) closing.resize(127);
            const int savedLine = position.line;
            const size_t savedStart = position.lineStart;
            CountLines(p, gt + 1);
            const size_t after = gt + 1;
            auto leave = [&] {   // the closing tag stays for an ancestor
                position.line = savedLine;
                position.lineStart = savedStart;
                pos = p;
                return 0;
            };
            // Unbalanced closing tags never fail the page: the rules below
            // decide which element they close.
            if (tag.name[0] == '!' || IEquals(closing, tag.name)) {
                pos = after;
                return 0;
            }
            if (closing.empty()) {
                pos = after;
                return 0;
            }
            if (IStartsWith(tag.name, closing)) {
                pos = after;
                return 0;
            }
            bool ancestor = false;
            for (CHtmlTag* a = tag.parent; a && !ancestor; a = a->parent) ancestor = IEquals(a->name, closing);
            if (ancestor) return leave();
            if (tag.parent && IStartsWith(tag.parent->name, closing)) {
                return leave();
            }
            if (tag.parent && tag.parent->children.GetCount() &&
                IEquals(tag.parent->children.GetAt(tag.parent->children.GetCount() - 1)->name, closing)) {
                pos = after;
                return 0;
            }
            if (IEquals(closing, "body") || IEquals(closing, "html")) {
                return leave();
            }
            p = after;
            continue;
        }
        auto* child = new (std::nothrow) CHtmlTag(&tag);
        if (!child) return 2;
        if (int r = ParseElement(*child, p, depth + 1)) {
            delete child;
            return r;
        }
        if (tag.children.Add(child) < 0) {
            delete child;
            return 2;
        }
    }
}

int CHtmlParser::ParseData(const void* bytes, UINT, long long length)
{
    root.Clear();
    root.parent = nullptr;
    prologue.clear();
    converted.clear();
    codePage = 65001;
    const std::u16string source = position.sourcePath;
    position = tagHTML_POSITION{};
    position.sourcePath = source;
    if (!bytes) return 0;
    const auto* b = static_cast<const unsigned char*>(bytes);
    size_t size = length < 0 ? strlen(static_cast<const char*>(bytes)) : size_t(length);
    if (size == 0) return 0;
    if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        if (length < 0) {   // up to the terminator
            size = 0;
            while (b[size] || b[size + 1]) size += 2;
        }
        for (size_t i = 0; i + 1 < size; i += 2) converted.push_back(char16_t(b[i] | (b[i + 1] << 8)));
    } else {
        UINT cp = 65001;
        const bool bom = size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
        IMultiLanguage2* ml = nullptr;
        if (CreateMultiLanguage(&ml) != S_OK || !ml) return 0;
        if (!bom) {
            std::string charset = DeclaredCharset(reinterpret_cast<const char*>(b), size);
            std::string lower;
            for (char c : charset) lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (!lower.empty() && lower != "utf8" && lower != "utf-8") {
                MIMECSETINFO info{};
                if (ml->GetCharsetInfo(WideFromUtf8(charset).c_str(), &info) == S_OK) cp = info.uiInternetEncoding;
            }
        }
        codePage = cp;
        UINT srcSize = UINT(size), need = 0;
        DWORD mode = 0;
        char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(b));
        HRESULT hr = ml->ConvertStringToUnicode(&mode, cp, src, &srcSize, nullptr, &need);
        if (hr == S_OK && need) {
            converted.resize(need);
            srcSize = UINT(size);
            hr = ml->ConvertStringToUnicode(&mode, cp, src, &srcSize, converted.data(), &need);
            converted.resize(need);
        }
        ml->Release();
        if (hr != S_OK || converted.empty()) return 0;
    }

    // The parse starts at the html or body element.
    const Text& t = converted;
    size_t start = npos;
    for (size_t i = 0;;) {
        size_t lt = t.find(u'<', i);
        if (lt == npos) break;
        size_t j = lt + 1;
        while (j < t.size() && t[j] == ' ') ++j;
        if (StartsAt(t, j, "html>", true) || StartsAt(t, j, "html ", true) || StartsAt(t, j, "body>", true) ||
            StartsAt(t, j, "body ", true)) {
            start = lt;
            break;
        }
        size_t gt = t.find(u'>', lt);
        if (gt == npos) break;
        i = gt + 1;
    }
    if (start == npos) return 0;
    prologue = t.substr(0, start);
    CountLines(0, start);
    size_t pos = start;
    return ParseElement(root, pos, 1) == 0 ? 1 : 0;
}

int CHtmlParser::ParseFile(const WCHAR* path, UINT cp)
{
    root.Clear();
    position.sourcePath = path ? path : u"";
    tagMAPPED_FILE_VIEW view;
    MappedFileView_Init(&view);
    // Read-only: pages in read-only folders parse too.
    void* data = path ? MappedFileView_Open(&view, path, TRUE) : nullptr;
    if (!data) {
        position.sourcePath.clear();
        return 0;
    }
    int r = ParseData(data, cp, (long long)view.uSize);
    MappedFileView_Close(&view);
    return r;
}
