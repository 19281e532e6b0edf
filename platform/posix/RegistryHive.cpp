/*
 * Turns a tree of registry keys into one byte string and back. SerializeHive writes a header,
 * walks the tree depth first through PutKey, and closes with the record counts and a checksum.
 * ParseHive runs a Reader over the bytes and rebuilds the nesting from the depth numbers alone,
 * keeping the path to the current key in a stack. It fills a separate tree and moves it to the
 * caller only after the end record matches. Lookups, duplicate checks and the subkey map all
 * ignore case through the same upper-case fold.
 */
#include "RegistryHive.h"

#include <array>
#include <cstring>
#include <set>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/wstr.h"

namespace tvxreg {

namespace {

// Eight bytes with no terminating NUL, so every use has to give the length itself.
constexpr char kMagic[8] = {'T', 'V', 'X', 'H', 'I', 'V', 'E', 0x1A};
constexpr DWORD kVersion = 1;

// Runs at compile time. Each entry is one byte value after eight shifts with the reflected
// polynomial, so Crc32 needs one lookup per byte.
constexpr std::array<DWORD, 256> MakeCrcTable()
{
    std::array<DWORD, 256> t{};
    for (DWORD i = 0; i < 256; ++i) {
        DWORD c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<DWORD, 256> kCrcTable = MakeCrcTable();

DWORD Crc32(const char* p, size_t n)
{
    DWORD c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = kCrcTable[(c ^ static_cast<BYTE>(p[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void Put16(std::string& out, WORD v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, DWORD v)
{
    // Shifting instead of copying memory keeps the file independent of the host's byte order:
    // 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& out, ULONGLONG v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutName(std::string& out, const std::u16string& name)
{
    for (char16_t c : name) Put16(out, c);
}

// A key's own values go out before its subkeys, because the reader gives a value to the last key
// it saw; written later, they would land on a child. The two counters run on through the recursion
// and include the root.
void PutKey(std::string& out, const RegNode& node, WORD depth, DWORD& keys, DWORD& values)
{
    out.push_back('K');
    Put16(out, depth);
    Put16(out, static_cast<WORD>(node.name.size()));
    Put64(out, node.lastWrite);
    PutName(out, node.name);
    ++keys;
    for (const RegValue& v : node.values) {
        out.push_back('V');
        Put16(out, static_cast<WORD>(v.name.size()));
        Put32(out, v.type);
        Put32(out, static_cast<DWORD>(v.data.size()));
        PutName(out, v.name);
        out.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
        ++values;
    }
    for (const auto& [name, child] : node.subkeys) PutKey(out, *child, static_cast<WORD>(depth + 1), keys, values);
}

// A bounds-checked cursor over the file's bytes.
class Reader {
public:
    explicit Reader(const std::string& b) : m_b(b) {}
    // The subtraction cannot wrap: each read checks here before it moves m_pos, so m_pos never
    // passes the end. Adding n to m_pos could overflow.
    bool Has(size_t n) const { return m_b.size() - m_pos >= n; }
    size_t Pos() const { return m_pos; }
    bool AtEnd() const { return m_pos == m_b.size(); }
    bool Get8(BYTE& v)
    {
        if (!Has(1)) return false;
        v = static_cast<BYTE>(m_b[m_pos++]);
        return true;
    }
    bool Get16(WORD& v)
    {
        if (!Has(2)) return false;
        v = static_cast<WORD>(U(0) | (U(1) << 8));
        m_pos += 2;
        return true;
    }
    bool Get32(DWORD& v)
    {
        if (!Has(4)) return false;
        v = U(0) | (U(1) << 8) | (U(2) << 16) | (U(3) << 24);
        m_pos += 4;
        return true;
    }
    bool Get64(ULONGLONG& v)
    {
        DWORD lo, hi;
        // Asking for all eight bytes first means that short input leaves the position where it
        // was.
        if (!Has(8) || !Get32(lo) || !Get32(hi)) return false;
        v = (static_cast<ULONGLONG>(hi) << 32) | lo;
        return true;
    }
    bool GetName(WORD units, std::u16string& out)
    {
        if (!Has(2u * units)) return false;
        out.resize(units);
        for (WORD i = 0; i < units; ++i) {
            out[i] = static_cast<char16_t>(U(0) | (U(1) << 8));
            m_pos += 2;
        }
        return true;
    }
    bool GetBytes(DWORD n, std::vector<BYTE>& out)
    {
        if (!Has(n)) return false;
        out.assign(m_b.begin() + static_cast<std::ptrdiff_t>(m_pos), m_b.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
        return true;
    }

private:
    // The BYTE cast keeps a char of 0x80 or more from sign-extending, and the DWORD result lets
    // Get32 shift by 24 bits without signed overflow.
    DWORD U(size_t i) const { return static_cast<BYTE>(m_b[m_pos + i]); }
    const std::string& m_b;
    size_t m_pos = 0;
};

// A backslash separates the keys of a registry path, so only key names are refused for it; a value
// name may hold one.
bool NameHasBadUnit(const std::u16string& name, bool isKey)
{
    for (char16_t c : name)
        if (c == 0 || (isKey && c == u'\\')) return true;
    return false;
}

} // namespace

bool FoldLess::operator()(const std::u16string& a, const std::u16string& b) const
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const WCHAR x = WcsToUpperChar(a[i]), y = WcsToUpperChar(b[i]);
        if (x != y) return x < y;
    }
    // With no difference in the common part the shorter name comes first: "AB" sorts before "abc".
    return a.size() < b.size();
}

bool FoldEqual(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (WcsToUpperChar(a[i]) != WcsToUpperChar(b[i])) return false;
    return true;
}

RegNode* RegNode::FindSubkey(const std::u16string& n) const
{
    auto it = subkeys.find(n);
    return it == subkeys.end() ? nullptr : it->second.get();
}

RegValue* RegNode::FindValue(const std::u16string& n)
{
    // The result points into the vector, so it holds only until values is next resized or
    // reordered.
    for (RegValue& v : values)
        if (FoldEqual(v.name, n)) return &v;
    return nullptr;
}

std::string SerializeHive(const RegNode& root)
{
    std::string out(kMagic, sizeof kMagic);
    Put32(out, kVersion);
    Put32(out, 0);
    DWORD keys = 0, values = 0;
    PutKey(out, root, 0, keys, values);
    // Taken before the end record is added, so it covers the header and all key and value records.
    // ParseHive sums the same range, up to recordStart.
    const DWORD crc = Crc32(out.data(), out.size());
    out.push_back('E');
    Put32(out, keys);
    Put32(out, values);
    Put32(out, crc);
    return out;
}

DWORD ParseHive(const std::string& bytes, RegNode& rootOut)
{
    constexpr DWORD kCorrupt = ERROR_REGISTRY_CORRUPT;
    // The header takes 8 + 4 + 4 = 16 bytes; the size test comes before memcmp so that it cannot
    // read past the end.
    if (bytes.size() > kRegMaxHiveBytes || bytes.size() < 16 || std::memcmp(bytes.data(), kMagic, 8) != 0)
        return kCorrupt;
    Reader r(bytes);
    std::vector<BYTE> skip;
    r.GetBytes(8, skip);
    DWORD version = 0, reserved = 0;
    if (!r.Get32(version) || !r.Get32(reserved) || version != kVersion) return kCorrupt;

    auto root = std::make_unique<RegNode>();
    std::vector<RegNode*> stack;   // stack[d] = the last key of depth d
    std::set<std::u16string, FoldLess> names;   // value names of the current key
    DWORD keys = 0, values = 0;
    for (;;) {
        const size_t recordStart = r.Pos();
        BYTE tag = 0;
        if (!r.Get8(tag)) return kCorrupt;
        if (tag == 'E') {
            DWORD k = 0, v = 0, crc = 0;
            if (!r.Get32(k) || !r.Get32(v) || !r.Get32(crc) || !r.AtEnd()) return kCorrupt;
            if (stack.empty() || k != keys || v != values || crc != Crc32(bytes.data(), recordStart)) return kCorrupt;
            break;
        }
        if (tag == 'K') {
            WORD depth = 0, units = 0;
            ULONGLONG lastWrite = 0;
            std::u16string name;
            if (!r.Get16(depth) || !r.Get16(units) || !r.Get64(lastWrite) || !r.GetName(units, name)) return kCorrupt;
            if (stack.empty()) {
                if (depth != 0 || units != 0) return kCorrupt;
                root->lastWrite = lastWrite;
                stack.push_back(root.get());
            } else {
                // A key may go one level below the current one or back up by any number. With
                // three entries on the stack (depths 0 to 2), depth 3 is accepted and depth 4 has
                // no parent. A second root is refused.
                if (depth == 0 || depth > stack.size() || depth > kRegMaxDepth) return kCorrupt;
                if (name.empty() || name.size() > kRegMaxKeyName || NameHasBadUnit(name, true)) return kCorrupt;
                RegNode* parent = stack[depth - 1];
                if (parent->FindSubkey(name)) return kCorrupt;
                auto node = std::make_unique<RegNode>();
                node->name = name;
                node->lastWrite = lastWrite;
                RegNode* raw = node.get();
                parent->subkeys.emplace(name, std::move(node));
                // Drops the finished branch: at depth 1 a stack of three shrinks to the root, then
                // grows to two. The raw pointers stay good because each node lives on the heap and
                // later map inserts do not move it.
                stack.resize(depth);
                stack.push_back(raw);
            }
            // Values cannot return to an earlier key, so one set of names is enough.
            names.clear();
            ++keys;
            continue;
        }
        if (tag == 'V') {
            if (stack.empty()) return kCorrupt;
            WORD units = 0;
            DWORD type = 0, size = 0;
            RegValue v;
            if (!r.Get16(units) || !r.Get32(type) || !r.Get32(size)) return kCorrupt;
            if (units > kRegMaxValueName || size > kRegMaxValueBytes) return kCorrupt;
            if (!r.GetName(units, v.name) || !r.GetBytes(size, v.data) || NameHasBadUnit(v.name, false)) return kCorrupt;
            v.type = type;
            // Must come before v is moved away below. "Path" and "PATH" count as duplicates.
            if (!names.insert(v.name).second) return kCorrupt;
            stack.back()->values.push_back(std::move(v));
            ++values;
            continue;
        }
        return kCorrupt;
    }
    rootOut = std::move(*root);
    return ERROR_SUCCESS;
}

}  // namespace tvxreg
