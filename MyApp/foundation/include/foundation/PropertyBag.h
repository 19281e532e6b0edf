// Property bags: the settings container of every target, option group and
// cloud RAID member. Named values, each a wide text or a nested bag, kept in
// case-insensitive name order; typed values are stored in fixed text forms.
// Two XML forms: plain (one element per property, nested bags marked
// bag="1") and encrypted (one "data" element).
#pragma once

#include <cstdint>

#include "foundation/Arrays.h"
#include "foundation/BinArray.h"
#include "platform/wintypes.h"

class CXmlOut;
class CXmlTag;
class ICryptData;
class CVykPropertyBag;

constexpr int PROPERTY_TEXT = 0;
constexpr int PROPERTY_BAG = 1;

class CVykProperty {
public:
    CVykProperty() = default;
    virtual ~CVykProperty();
    CVykProperty(const CVykProperty&) = delete;
    CVykProperty& operator=(const CVykProperty&) = delete;

    bool SetName(const char* newName);
    // 1 unchanged, 2 changed, 0 out of memory.
    int SetText(const WCHAR* newText);
    int SetBag(const CVykPropertyBag& bag);
    const WCHAR* GetText() const { return kind == PROPERTY_TEXT ? static_cast<const WCHAR*>(value) : nullptr; }
    CVykPropertyBag* GetBag() const { return kind == PROPERTY_BAG ? static_cast<CVykPropertyBag*>(value) : nullptr; }
    const char* GetName() const { return name; }
    int GetKind() const { return kind; }
    bool CopyFrom(const CVykProperty& other);
    bool Assign(const CVykProperty& other) { return CopyFrom(other); }
    bool IsEqual(const CVykProperty& other) const;
    void Clear();

    char* name = nullptr;
    void* value = nullptr;   // WCHAR* for text, CVykPropertyBag* for a bag
    int32_t kind = PROPERTY_TEXT;
    int32_t modified = 0;

private:
    void FreeValue();
};

class CVykPropertyBag {
public:
    CVykPropertyBag();
    CVykPropertyBag(const CVykPropertyBag& other);
    CVykPropertyBag& operator=(const CVykPropertyBag& other);
    virtual ~CVykPropertyBag();

    int CopyFrom(const CVykPropertyBag& other);
    CVykPropertyBag& Assign(const CVykPropertyBag& other) { return *this = other; }
    void RemoveAll();
    bool IsEqual(const CVykPropertyBag& other) const;
    void SetModified(bool flag);
    bool IsModified() const { return modified != 0; }
    void Remove(const char* name);

    int GetCount() const { return static_cast<int>(properties.Count()); }
    CVykProperty* GetAt(int index) const;
    CVykProperty* Find(const char* name) const;

    // Getters; a missing name gives the default.
    const WCHAR* GetString(const char* name, bool* found = nullptr) const;
    int GetStringBuf(const char* name, WCHAR* buffer, int capacity) const;
    int32_t GetInt(const char* name) const;
    uint32_t GetUInt(const char* name) const;
    int GetSystemTime(const char* name, SYSTEMTIME* out) const;
    CVykPropertyBag* GetBag(const char* name) const;
    bool GetBagCopy(const char* name, CVykPropertyBag& out) const;
    // *size: capacity in, decoded length out (also when false).
    bool GetBase64Data(const char* name, void* buffer, uint32_t* size) const;
    // A secret stored with SetProtectedData or SetProtectedString; *size:
    // capacity in bytes in, bytes delivered out (a longer secret is cut).
    bool GetProtectedData(const char* name, void* buffer, uint32_t* size) const;

    // Setters: 1 already equal, 2 changed or created (the bag becomes
    // modified), 0 failure.
    int SetString(const char* name, const WCHAR* text);
    int SetStringUtf8(const char* name, const char* text);
    int SetInt(const char* name, int32_t value);
    int SetUInt(const char* name, uint32_t value);
    int SetSystemTime(const char* name, const SYSTEMTIME& value);
    int SetBase64Data(const char* name, const void* bytes, uint32_t count);
    int SetProtectedData(const char* name, const void* bytes, uint32_t count);
    // The UTF-16 text with its terminator.
    int SetProtectedString(const char* name, const WCHAR* text);
    int SetBag(const char* name, const CVykPropertyBag& bag);

    int WriteXml(CXmlOut* out, int indent) const;
    // 0 for a null or childless element or when a property could not be
    // stored; the other properties are still read.
    int ReadXml(const CXmlTag* element);
    // The encrypted form: one "data" element holding the plain form under
    // the cipher (an empty bag writes nothing). 0 when it could not be
    // written.
    int WriteDataElement(CXmlOut* out, ICryptData* cipher, int indent) const;
    // 1 when a "data" child was decrypted and read, or when there is none;
    // 0 for a wrong key or damaged data (the bag is then left empty), so a
    // caller never takes a failed read for empty settings.
    int ReadDataElement(const CXmlTag* element, ICryptData* cipher);

    int32_t modified = 0;
    CBinArray properties;   // CVykProperty*, in name order

private:
    CVykProperty* Create(const char* name, int* index);
};

class CVykPropertyBagWithName {
public:
    CVykPropertyBagWithName() = default;
    virtual ~CVykPropertyBagWithName();
    CVykPropertyBagWithName(const CVykPropertyBagWithName&) = delete;
    CVykPropertyBagWithName& operator=(const CVykPropertyBagWithName&) = delete;

    bool SetName(const char* newName);
    int WriteXml(CXmlOut* out, int indent) const;
    // 1 for an element "BAG" with an attribute "name".
    int ReadXml(const CXmlTag* element);

    char* name = nullptr;            // UTF-8
    CVykPropertyBag* bag = nullptr;
};

class CVykPropertyBags {
public:
    CVykPropertyBags() = default;
    virtual ~CVykPropertyBags();
    CVykPropertyBags(const CVykPropertyBags&) = delete;
    CVykPropertyBags& operator=(const CVykPropertyBags&) = delete;

    CVykPropertyBagWithName* Find(const char* name) const;
    bool SetBag(const char* name, const CVykPropertyBag* bag);
    void Remove(const char* name);
    bool GetAt(int index, const char** name, CVykPropertyBag** bag) const;
    CVykPropertyBagWithName* GetItem(int index) const;
    int GetCount() const { return entries.GetCount(); }
    bool Assign(const CVykPropertyBags& other);
    void RemoveAll();
    int WriteXml(CXmlOut* out, int indent) const;
    bool ReadXml(const CXmlTag* element);

    CArrayT<CVykPropertyBagWithName*> entries;
};
