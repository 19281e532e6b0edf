/*
 * Turns a dialog template held in memory into a CDlgTemplate, accepting both the old layout and
 * the extended one. A bounded cursor hands out values in the order they lie in the data, so the
 * order of the reads is itself the format, and a read that would pass the end returns false. The
 * parser chains its reads with && and turns a failure into a message. When it returns false, out
 * may hold the part read so far, so only a true result makes it usable.
 */
#include "platform/dlgtemplate.h"

#include <cstring>

namespace tvx_ui {

namespace {

constexpr DWORD kDsSetFont = 0x40;

class CReader {
public:
    CReader(const BYTE* base, size_t size) : m_base(base), m_size(size) {}

    bool U16(WORD& v) { return Bytes(&v, 2); }
    bool U32(DWORD& v) { return Bytes(&v, 4); }
    bool S16(short& v) { return Bytes(&v, 2); }
    bool U8(BYTE& v) { return Bytes(&v, 1); }
    bool Bytes(void* out, size_t n)
    {
        // m_pos never exceeds m_size, so the subtraction cannot wrap, and a failed read leaves the
        // position where it was.
        if (m_size - m_pos < n) return false;
        std::memcpy(out, m_base + m_pos, n);
        m_pos += n;
        return true;
    }
    bool String(std::u16string& s)
    {
        s.clear();
        for (;;) {
            WORD c;
            if (!U16(c)) return false;
            if (c == 0) return true;
            s.push_back(static_cast<char16_t>(c));
        }
    }
    // The first word picks the case: 0 is an empty value, 0xFFFF announces an ordinal in the next
    // word, and anything else is already the first letter of a name. For the words 'O', 'K', 0 the
    // 'O' is taken here and the rest comes from String.
    bool NameOrOrd(CNameOrOrd& v)
    {
        WORD first;
        if (!U16(first)) return false;
        v = CNameOrOrd{};
        if (first == 0) return true;
        if (first == 0xFFFF) {
            v.isOrdinal = true;
            return U16(v.ordinal);
        }
        v.name.push_back(static_cast<char16_t>(first));
        std::u16string rest;
        if (!String(rest)) return false;
        v.name += rest;
        return true;
    }
    size_t Pos() const { return m_pos; }
    bool AlignDword()
    {
        // Rounds up from the template's start, not by memory address: 30 becomes 32, and 32 stays.
        const size_t aligned = (m_pos + 3) & ~size_t{3};
        if (aligned > m_size) return false;
        m_pos = aligned;
        return true;
    }

private:
    const BYTE* m_base;
    size_t m_size;
    size_t m_pos = 0;
};

bool Fail(std::string& error, const char* what)
{
    error = what;
    return false;
}

} // namespace

bool ParseDialogTemplate(const void* data, size_t size, CDlgTemplate& out, std::string& error)
{
    out = CDlgTemplate{};
    if (!data) return Fail(error, "no template");
    CReader r(static_cast<const BYTE*>(data), size);
    WORD version = 0, signature = 0;
    // Peeks without moving the cursor, since the same bytes are the style in the old form.
    if (size >= 4) {
        std::memcpy(&version, data, 2);
        std::memcpy(&signature, static_cast<const BYTE*>(data) + 2, 2);
    }
    out.extended = version == 1 && signature == 0xFFFF;
    WORD count = 0;
    bool ok;
    if (out.extended) {
        ok = r.U16(version) && r.U16(signature) && r.U32(out.helpId) && r.U32(out.exStyle) && r.U32(out.style);
    } else {
        ok = r.U32(out.style) && r.U32(out.exStyle);
    }
    ok = ok && r.U16(count) && r.S16(out.x) && r.S16(out.y) && r.S16(out.cx) && r.S16(out.cy);
    ok = ok && r.NameOrOrd(out.menu) && r.NameOrOrd(out.windowClass) && r.String(out.title);
    if (!ok) return Fail(error, "the dialog header is cut short");
    if (out.style & kDsSetFont) {
        out.hasFont = true;
        ok = r.U16(out.pointSize);
        if (out.extended) ok = ok && r.U16(out.weight) && r.U8(out.italic) && r.U8(out.charset);
        ok = ok && r.String(out.typeface);
        if (!ok) return Fail(error, "the dialog font is cut short");
    }
    // Tested before the reserve, so the count word cannot ask for more room than the limit.
    if (count > kMaxDialogItems) return Fail(error, "too many dialog items");
    out.items.reserve(count);
    for (WORD i = 0; i < count; ++i) {
        CDlgItemTemplate item;
        if (!r.AlignDword()) return Fail(error, "a dialog item is cut short");
        item.offset = r.Pos();
        if (out.extended) {
            ok = r.U32(item.helpId) && r.U32(item.exStyle) && r.U32(item.style);
        } else {
            ok = r.U32(item.style) && r.U32(item.exStyle);
        }
        ok = ok && r.S16(item.x) && r.S16(item.y) && r.S16(item.cx) && r.S16(item.cy);
        if (out.extended) {
            ok = ok && r.U32(item.id);
        } else {
            WORD id = 0;
            ok = ok && r.U16(id);
            item.id = id;
        }
        WORD extra = 0;
        ok = ok && r.NameOrOrd(item.windowClass) && r.NameOrOrd(item.title) && r.U16(extra);
        if (!ok) return Fail(error, "a dialog item is cut short");
        if (item.windowClass.Empty()) return Fail(error, "a dialog item has no class");
        // A size word of 6 gives 4 data bytes in the old form and 6 in the extended one.
        if (extra) {
            // The old form counts the size word itself in its creation data.
            const size_t n = out.extended ? extra : (extra >= 2 ? extra - 2u : 0u);
            item.creationData.resize(n);
            if (n && !r.Bytes(item.creationData.data(), n)) return Fail(error, "creation data is cut short");
        }
        out.items.push_back(std::move(item));
    }
    return true;
}

} // namespace tvx_ui
