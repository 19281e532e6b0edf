/*
 * Stores name and value pairs, looked up without regard to ASCII case, and fills them from
 * delimited text. The container holds only pointers to heap records, so CValuePairs deletes each
 * record itself before dropping its slot. Parse cuts the text with FindUnquoted and hands each
 * item to SetValue, which replaces the value of a known name or inserts a new record, so the last
 * duplicate wins.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/ValuePairs.h"
#include "platform/codepage.h"
#include "platform/wstr.h"

namespace {

WCHAR Fold(WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; }

// A null name compares as an empty one. The loop ends at the first difference or at the terminator
// both names share.
int CompareNames(const WCHAR* a, const WCHAR* b)
{
    if (!a) a = u"";
    if (!b) b = u"";
    for (;; ++a, ++b) {
        const int d = static_cast<int>(Fold(*a)) - static_cast<int>(Fold(*b));
        if (d || !*a) return d;
    }
}

// The container passes pointers to its slots, and each slot holds a record pointer, hence the
// double step.
int CompareRecords(const void* key, const void* stored)
{
    return CompareNames((*static_cast<CValuePair* const*>(key))->name, (*static_cast<CValuePair* const*>(stored))->name);
}

// Here the key is the bare name and not a slot, so a search needs no temporary record.
int CompareNameWithRecord(const void* key, const void* stored)
{
    return CompareNames(static_cast<const WCHAR*>(key), (*static_cast<CValuePair* const*>(stored))->name);
}

size_t LengthOf(const WCHAR* text, int length) { return length < 0 ? WcsLen(text) : static_cast<size_t>(length); }

} // namespace

CValuePair::~CValuePair()
{
    std::free(name);
    std::free(values);
}

// The copy is made before the old name is freed, so a failed allocation changes nothing and text
// may point into the old name.
bool CValuePair::SetName(const WCHAR* text, int length)
{
    WCHAR* copy = nullptr;
    if (text) {
        const size_t n = LengthOf(text, length);
        copy = static_cast<WCHAR*>(std::malloc((n + 1) * sizeof(WCHAR)));
        if (!copy) return false;
        std::memcpy(copy, text, n * sizeof(WCHAR));
        copy[n] = 0;
    }
    std::free(name);
    name = copy;
    return true;
}

bool CValuePair::SetValue(const WCHAR* text, int length)
{
    if (!text) {
        std::free(values);
        values = nullptr;
        valueCount = bufferLength = 0;
        return true;
    }
    const size_t n = LengthOf(text, length);
    // Two terminators: one ends the string and one ends the list of strings that GetValueAt walks.
    // "ab" takes 4 characters, and bufferLength counts them all.
    auto* copy = static_cast<WCHAR*>(std::malloc((n + 2) * sizeof(WCHAR)));
    if (!copy) return false;
    std::memcpy(copy, text, n * sizeof(WCHAR));
    copy[n] = copy[n + 1] = 0;
    std::free(values);
    values = copy;
    valueCount = 1;
    bufferLength = static_cast<int32_t>(n + 2);
    return true;
}

// Steps over i strings and their terminators. The walk does not look at valueCount, so i must be
// below it.
const WCHAR* CValuePair::GetValueAt(int i) const
{
    const WCHAR* p = values;
    for (; p && i > 0; --i) p += WcsLen(p) + 1;
    return p;
}

CValuePairs::CValuePairs() { pairs.Init(&CompareRecords, sizeof(CValuePair*)); }

CValuePairs::~CValuePairs() { RemoveAll(); }

void CValuePairs::RemoveAll()
{
    for (uint32_t i = 0; i < pairs.Count(); ++i) delete *static_cast<CValuePair**>(pairs.At(i));
    pairs.RemoveAll();
}

CValuePair* CValuePairs::GetAt(int index) const
{
    auto* slot = index < 0 ? nullptr : static_cast<CValuePair**>(pairs.At(static_cast<uint32_t>(index)));
    return slot ? *slot : nullptr;
}

int CValuePairs::FindIndex(const WCHAR* name) const
{
    return name ? pairs.FindIndex(name, &CompareNameWithRecord) : -1;
}

// A null value is kept as a pair without a value, which differs from an empty string.
bool CValuePairs::SetValue(const WCHAR* name, const WCHAR* value, int length)
{
    if (!name) return false;
    if (CValuePair* p = GetAt(FindIndex(name))) return p->SetValue(value, length);
    auto* p = new (std::nothrow) CValuePair();
    // delete accepts null, so one branch serves a failed allocation and a half-filled record
    // alike.
    if (!p || !p->SetName(name) || !p->SetValue(value, length)) {
        delete p;
        return false;
    }
    for (WCHAR* c = p->name; *c; ++c) *c = Fold(*c);
    if (pairs.Insert(&p, false, 0, nullptr) == 0) {
        delete p;
        return false;
    }
    return true;
}

bool CValuePairs::SetValueA(const char* name, const char* value)
{
    if (!name) return false;
    try {
        const std::u16string n = WideFromNarrow(CP_ACP, name);
        if (!value) return SetValue(n.c_str(), nullptr);
        const std::u16string v = WideFromNarrow(CP_ACP, value);
        return SetValue(n.c_str(), v.c_str(), static_cast<int>(v.size()));
    } catch (...) {
        return false;
    }
}

// Null means either an unknown name or a pair without a value; FindIndex tells them apart. The
// text belongs to the record and is gone once its value is replaced or the pair removed.
const WCHAR* CValuePairs::GetValue(const WCHAR* name) const
{
    const CValuePair* p = GetAt(FindIndex(name));
    return p ? p->values : nullptr;
}

const WCHAR* CValuePairs::GetValueA(const char* name) const
{
    if (!name) return nullptr;
    return GetValue(WideFromNarrow(CP_ACP, name).c_str());
}

int CValuePairs::FindIndexA(const char* name) const
{
    if (!name) return -1;
    return FindIndex(WideFromNarrow(CP_ACP, name).c_str());
}

void CValuePairs::Remove(const WCHAR* name)
{
    const int at = FindIndex(name);
    if (at < 0) return;
    // The record goes first, as its pointer can be read only while the slot exists.
    delete GetAt(at);
    pairs.RemoveAt(static_cast<uint32_t>(at));
}

// In a="x;y";b a search for ; skips the one inside the quotes and finds the second. An unclosed
// quote hides all separators after it, and the result is null.
const WCHAR* CValuePairs::FindUnquoted(const WCHAR* text, const WCHAR* separator)
{
    if (!text || !separator || !*separator) return nullptr;
    const size_t n = WcsLen(separator);
    // Outside, inside double quotes, single-quoted outside them, and
    // single-quoted inside them.
    enum { Out, Double, Single, NestedSingle } state = Out;
    for (const WCHAR* p = text; *p; ++p) {
        if (state == Out && WcsNCmp(p, separator, n) == 0) return p;
        if (*p == u'"') {
            if (state == Out) state = Double;
            else if (state == Double) state = Out;
        } else if (*p == u'\'') {
            // A single quote inside double quotes returns to Double when it closes, so the outer
            // quotes still apply; a double quote met while single-quoted changes nothing.
            if (state == Single) state = Out;
            else if (state == NestedSingle) state = Double;
            else state = state == Double ? NestedSingle : Single;
        }
    }
    return nullptr;
}

// With ; and = as separators, a=1; b="x;y"; c stores 1 for a, x;y for b and no value for c.
void CValuePairs::Parse(const WCHAR* text)
{
    if (!text) return;
    const WCHAR* textEnd = text + WcsLen(text);
    const WCHAR* p = text;
    // p may equal textEnd after a trailing separator; that last item is empty and stores nothing.
    for (bool last = false; !last && p <= textEnd;) {
        while (*p == u' ') ++p;
        const WCHAR* itemEnd = FindUnquoted(p, itemSeparator.c_str());
        const WCHAR* next = nullptr;
        if (itemEnd) {
            next = itemEnd + itemSeparator.size();
        } else {
            itemEnd = textEnd;
            last = true;
        }
        const WCHAR* nv = FindUnquoted(p, nameValueSeparator.c_str());
        // The search runs to the end of the text, so a hit beyond this item belongs to a later
        // one.
        if (nv && nv < itemEnd) {
            const WCHAR* v = nv + nameValueSeparator.size();
            if (v < itemEnd && *v == u' ') ++v;
            const WCHAR* valueEnd = itemEnd;
            if (v < itemEnd && *v == u'"') {
                ++v;
                const WCHAR* close = WcsChr(v, u'"');
                // The closing quote ends the value, and anything between it and the separator is
                // dropped. Without one the value runs to the end of the text.
                if (close && close < itemEnd) valueEnd = close;
                else if (!close) valueEnd = textEnd;
            }
            // An item with nothing before its separator has no name and is skipped.
            if (nv > p) SetValue(std::u16string(p, nv).c_str(), v, static_cast<int>(valueEnd - v));
        } else if (itemEnd > p) {
            SetValue(std::u16string(p, itemEnd).c_str(), nullptr);
        }
        if (next) p = next;
    }
}
