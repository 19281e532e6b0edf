#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/Calendar.h"
#include "foundation/SecretProtection.h"
#include "foundation/PropertyBag.h"
#include "foundation/Xml.h"
#include "foundation/XmlEntities.h"
#include "foundation/XmlOut.h"
#include "platform/codepage.h"
#include "platform/wstr.h"

namespace {

int FoldA(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int CompareNames(const char* a, const char* b)
{
    if (!a) a = "";
    if (!b) b = "";
    for (;; ++a, ++b) {
        const int d = FoldA(static_cast<unsigned char>(*a)) - FoldA(static_cast<unsigned char>(*b));
        if (d || !*a) return d;
    }
}

int CompareRecords(const void* key, const void* stored)
{
    return CompareNames((*static_cast<CVykProperty* const*>(key))->name,
                        (*static_cast<CVykProperty* const*>(stored))->name);
}

int CompareNameWithRecord(const void* key, const void* stored)
{
    return CompareNames(static_cast<const char*>(key), (*static_cast<CVykProperty* const*>(stored))->name);
}

std::u16string Decimal(long long v)
{
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

} // namespace

CVykPropertyBag::CVykPropertyBag() { properties.Init(&CompareRecords, sizeof(CVykProperty*)); }

CVykPropertyBag::CVykPropertyBag(const CVykPropertyBag& other) : CVykPropertyBag() { CopyFrom(other); }

CVykPropertyBag& CVykPropertyBag::operator=(const CVykPropertyBag& other)
{
    CopyFrom(other);
    return *this;
}

CVykPropertyBag::~CVykPropertyBag() { RemoveAll(); }

void CVykPropertyBag::RemoveAll()
{
    for (uint32_t i = 0; i < properties.Count(); ++i) delete *static_cast<CVykProperty**>(properties.At(i));
    properties.RemoveAll();
    modified = 0;
}

int CVykPropertyBag::CopyFrom(const CVykPropertyBag& other)
{
    if (&other == this) return 1;
    RemoveAll();
    int result = 1;
    for (int i = 0; i < other.GetCount(); ++i) {
        auto* copy = new (std::nothrow) CVykProperty();
        if (!copy || !copy->CopyFrom(*other.GetAt(i)) || properties.Insert(&copy, false, 0, nullptr) == 0) {
            delete copy;
            result = 0;
        }
    }
    modified = other.modified;
    return result;
}

bool CVykPropertyBag::IsEqual(const CVykPropertyBag& other) const
{
    if (GetCount() != other.GetCount()) return false;
    for (int i = 0; i < GetCount(); ++i)
        if (!GetAt(i)->IsEqual(*other.GetAt(i))) return false;
    return true;
}

void CVykPropertyBag::SetModified(bool flag)
{
    modified = flag ? 1 : 0;
    for (int i = 0; i < GetCount(); ++i) GetAt(i)->modified = modified;
}

CVykProperty* CVykPropertyBag::GetAt(int index) const
{
    if (index < 0) return nullptr;
    auto* slot = static_cast<CVykProperty**>(properties.At(static_cast<uint32_t>(index)));
    return slot ? *slot : nullptr;
}

CVykProperty* CVykPropertyBag::Find(const char* name) const
{
    if (!name) return nullptr;
    auto* slot = static_cast<CVykProperty**>(properties.FindPtr(name, &CompareNameWithRecord));
    return slot ? *slot : nullptr;
}

void CVykPropertyBag::Remove(const char* name)
{
    if (!name) return;
    const int at = properties.FindIndex(name, &CompareNameWithRecord);
    if (at < 0) return;
    delete *static_cast<CVykProperty**>(properties.At(static_cast<uint32_t>(at)));
    properties.RemoveAt(static_cast<uint32_t>(at));
    modified = 1;
}

CVykProperty* CVykPropertyBag::Create(const char* name, int* index)
{
    auto* p = new (std::nothrow) CVykProperty();
    if (!p) return nullptr;
    if (!p->SetName(name) || properties.Insert(&p, false, 0, index) == 0) {
        delete p;
        return nullptr;
    }
    return p;
}

const WCHAR* CVykPropertyBag::GetString(const char* name, bool* found) const
{
    const CVykProperty* p = Find(name);
    if (found) *found = p != nullptr;
    return p ? p->GetText() : nullptr;
}

int CVykPropertyBag::GetStringBuf(const char* name, WCHAR* buffer, int capacity) const
{
    if (!buffer || capacity <= 0) return 0;
    buffer[0] = 0;
    const WCHAR* text = GetString(name);
    if (!text) return 0;
    lstrcpynW(buffer, text, capacity);
    return 1;
}

int32_t CVykPropertyBag::GetInt(const char* name) const
{
    const WCHAR* text = GetString(name);
    return text ? static_cast<int32_t>(WcsToL(text, nullptr, 10)) : 0;
}

uint32_t CVykPropertyBag::GetUInt(const char* name) const
{
    const WCHAR* text = GetString(name);
    return text ? static_cast<uint32_t>(WcsToUL(text, nullptr, 10)) : 0;
}

int CVykPropertyBag::GetSystemTime(const char* name, SYSTEMTIME* out) const
{
    if (!out) return 0;
    std::memset(out, 0, sizeof(*out));
    const WCHAR* text = GetString(name);
    if (!text) return 0;
    WCHAR cut[40];
    lstrcpynW(cut, text, 40);
    return ParseDateTimeText(cut, out);
}

CVykPropertyBag* CVykPropertyBag::GetBag(const char* name) const
{
    const CVykProperty* p = Find(name);
    return p ? p->GetBag() : nullptr;
}

bool CVykPropertyBag::GetBagCopy(const char* name, CVykPropertyBag& out) const
{
    const CVykPropertyBag* bag = GetBag(name);
    if (!bag) return false;
    return out.CopyFrom(*bag) != 0;
}

bool CVykPropertyBag::GetBase64Data(const char* name, void* buffer, uint32_t* size) const
{
    if (!size) return false;
    const uint32_t capacity = *size;
    *size = 0;
    const CVykProperty* p = Find(name);
    if (!p) return false;
    const WCHAR* text = p->GetText();
    if (!text) return true;
    std::vector<uint8_t> scratch(WcsLen(text) / 4 * 3 + 5);
    const int32_t n = Base64DecodeW(text, scratch.data());
    if (n == kBase64Invalid) return false;
    *size = static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(n) > capacity || (n > 0 && !buffer)) return false;
    if (n > 0) std::memcpy(buffer, scratch.data(), static_cast<size_t>(n));
    return true;
}

int CVykPropertyBag::SetString(const char* name, const WCHAR* text)
{
    if (!name) return 0;
    if (CVykProperty* p = Find(name)) {
        const int r = p->SetText(text);
        if (r == 2) modified = 1;
        return r;
    }
    int index = 0;
    CVykProperty* p = Create(name, &index);
    if (!p) return 0;
    if (text && p->SetText(text) == 0) {
        delete p;
        properties.RemoveAt(static_cast<uint32_t>(index));
        return 0;
    }
    p->modified = 1;
    modified = 1;
    return 2;
}

int CVykPropertyBag::SetStringUtf8(const char* name, const char* text)
{
    if (!text) return SetString(name, nullptr);
    try {
        return SetString(name, WideFromUtf8(text).c_str());
    } catch (...) {
        return 0;
    }
}

int CVykPropertyBag::SetInt(const char* name, int32_t value) { return SetString(name, Decimal(value).c_str()); }

int CVykPropertyBag::SetUInt(const char* name, uint32_t value) { return SetString(name, Decimal(value).c_str()); }

int CVykPropertyBag::SetSystemTime(const char* name, const SYSTEMTIME& t)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%04d/%02d/%02d-%02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    const std::u16string wide(text, text + std::strlen(text));
    return SetString(name, wide.c_str());
}

int CVykPropertyBag::SetBase64Data(const char* name, const void* bytes, uint32_t count)
{
    if (!bytes) return SetString(name, nullptr);
    // The encoder takes a length of 0 for a terminated text.
    if (count == 0) return SetString(name, u"");
    if (count > 0x7FFFFFF0u / 2) return 0;
    std::vector<WCHAR> text(static_cast<size_t>(Base64EncodedSize(static_cast<int32_t>(count))));
    Base64EncodeW(text.data(), bytes, static_cast<int32_t>(count));
    return SetString(name, text.data());
}

int CVykPropertyBag::SetBag(const char* name, const CVykPropertyBag& bag)
{
    if (!name) return 0;
    if (CVykProperty* p = Find(name)) {
        const int r = p->SetBag(bag);
        if (r == 2) modified = 1;
        return r;
    }
    int index = 0;
    CVykProperty* p = Create(name, &index);
    if (!p) return 0;
    if (p->SetBag(bag) == 0) {
        delete p;
        properties.RemoveAt(static_cast<uint32_t>(index));
        return 0;
    }
    modified = 1;
    return 2;
}

int CVykPropertyBag::WriteXml(CXmlOut* out, int indent) const
{
    if (!out) return 0;
    int ok = 1;
    for (int i = 0; i < GetCount(); ++i) {
        const CVykProperty* p = GetAt(i);
        if (!p->name) continue;
        if (const CVykPropertyBag* nested = p->GetBag()) {
            ok &= out->OpenElementAttrs(p->name, "bag=\"1\"", indent, true);
            ok &= nested->WriteXml(out, indent + 2);
            ok &= out->CloseElement(p->name, indent, true);
        } else {
            ok &= out->WriteString(p->name, p->GetText(), indent);
        }
    }
    return ok;
}

int CVykPropertyBag::ReadXml(const CXmlTag* element)
{
    RemoveAll();
    if (!element || element->ChildCount() == 0) return 0;
    int result = 1;
    for (int i = 0; i < element->ChildCount(); ++i) {
        const CXmlTag* child = element->Child(i);
        if (!child->name || !*child->name) continue;
        if (child->FindAttribute("bag")) {
            CVykPropertyBag nested;
            nested.ReadXml(child);
            if (!SetBag(child->name, nested)) result = 0;
            continue;
        }
        if (!child->text) continue;
        int r;
        if (std::strchr(child->text, '&')) {
            const size_t n = std::strlen(child->text) + 10;
            auto* wide = static_cast<WCHAR*>(std::malloc(n * sizeof(WCHAR)));
            if (wide) {
                XmlTextToWide(child->text, wide, static_cast<int32_t>(n));
                r = SetString(child->name, wide);
                std::free(wide);
            } else {
                r = SetStringUtf8(child->name, child->text);
            }
        } else {
            r = SetStringUtf8(child->name, child->text);
        }
        if (!r) result = 0;
    }
    return result;
}

bool CVykPropertyBag::GetProtectedData(const char* name, void* buffer, uint32_t* size) const
{
    if (!size) return false;
    const uint32_t capacity = *size;
    if (buffer && capacity >= 2) std::memset(buffer, 0, 2);
    *size = 0;
    const CVykProperty* p = Find(name);
    if (!p) return false;
    if (!p->GetText()) return true;
    std::vector<uint8_t> scratch(size_t{capacity} + 11);
    uint32_t length = static_cast<uint32_t>(scratch.size());
    if (!GetBase64Data(name, scratch.data(), &length)) return false;
    if (length == 0) return true;
    DWORD delivered = capacity;
    if (!UnprotectSecret(scratch.data(), length, static_cast<BYTE*>(buffer), &delivered)) return false;
    *size = delivered;
    return true;
}

int CVykPropertyBag::SetProtectedData(const char* name, const void* bytes, uint32_t count)
{
    if (!bytes) return SetString(name, nullptr);
    if (count > 0x10000000u) return 0;
    std::vector<BYTE> protectedBytes(size_t{count} + 8);
    DWORD size = static_cast<DWORD>(protectedBytes.size());
    if (!ProtectSecret(static_cast<const BYTE*>(bytes), count, protectedBytes.data(), &size)) return 0;
    return SetBase64Data(name, protectedBytes.data(), size);
}

int CVykPropertyBag::SetProtectedString(const char* name, const WCHAR* text)
{
    if (!text) return SetString(name, nullptr);
    return SetProtectedData(name, text, static_cast<uint32_t>((WcsLen(text) + 1) * sizeof(WCHAR)));
}

int CVykPropertyBag::WriteDataElement(CXmlOut* out, ICryptData* cipher, int indent) const
{
    if (!out) return 0;
    CXmlOut plain;
    if (!WriteXml(&plain, 0)) return 0;
    if (plain.buffer.Size() == 0) return 1;
    return out->WriteEncryptedElement("data", plain.buffer.Data(), plain.buffer.Size(), cipher, indent);
}

int CVykPropertyBag::ReadDataElement(const CXmlTag* element, ICryptData* cipher)
{
    RemoveAll();
    if (!element || element->ChildCount() == 0) return 0;
    bool sawData = false, readOne = false;
    int result = 1;
    for (int i = 0; i < element->ChildCount(); ++i) {
        const CXmlTag* child = element->Child(i);
        if (!child->name || !XmlNameEquals(child->name, "data", false)) continue;
        sawData = true;
        const size_t b = child->text ? std::strlen(child->text) : 0;
        std::vector<char> xml(b + 32);
        std::memcpy(xml.data(), "<data>", 6);
        uint32_t size = static_cast<uint32_t>(b + 16);
        if (!ReadEncryptedElement(child->text, xml.data() + 6, &size, cipher)) continue;
        std::memcpy(xml.data() + 6 + size, "</data>", 8);
        CXmlTag parsed;
        CXmlError errors;
        const char* cursor = xml.data();
        if (parsed.Parse(&cursor, &errors) != 0) continue;
        CVykPropertyBag decrypted;
        result = decrypted.ReadXml(&parsed);
        CopyFrom(decrypted);
        readOne = true;
    }
    if (sawData && !readOne) {
        RemoveAll();
        return 0;
    }
    return result;
}
