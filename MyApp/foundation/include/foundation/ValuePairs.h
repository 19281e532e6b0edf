// Ordered name/value lists with case-insensitive names (HTTP headers, OAuth
// parameters, query strings, the extension-to-type table), filled by
// parsing a separated text.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/BinArray.h"
#include "platform/wintypes.h"

class CValuePair {
public:
    CValuePair() = default;
    virtual ~CValuePair();
    CValuePair(const CValuePair&) = delete;
    CValuePair& operator=(const CValuePair&) = delete;

    // length -1: up to the terminator.
    bool SetName(const WCHAR* text, int length = -1);
    // One value, or none for a null text.
    bool SetValue(const WCHAR* text, int length = -1);
    const WCHAR* GetName() const { return name; }
    int GetValueCount() const { return valueCount; }
    // i must be below the count.
    const WCHAR* GetValueAt(int i) const;

    WCHAR* name = nullptr;
    WCHAR* values = nullptr;   // each terminated, the list ended by a second NUL
    int32_t valueCount = 0;
    int32_t bufferLength = 0;   // characters, both terminators included
};

class CValuePairs {
public:
    CValuePairs();
    virtual ~CValuePairs();
    CValuePairs(const CValuePairs&) = delete;
    CValuePairs& operator=(const CValuePairs&) = delete;

    // Replaces the values of an existing pair or inserts a new one (its
    // name stored in lower case). A null value leaves the pair without one.
    bool SetValue(const WCHAR* name, const WCHAR* value, int length = -1);
    bool SetValueA(const char* name, const char* value);   // ANSI code page
    const WCHAR* GetValue(const WCHAR* name) const;
    const WCHAR* GetValueA(const char* name) const;
    int FindIndexA(const char* name) const;
    void Remove(const WCHAR* name);
    void RemoveAll();
    // Adds or replaces the pairs the text sets.
    void Parse(const WCHAR* text);
    // The first separator outside quoted runs, or null.
    static const WCHAR* FindUnquoted(const WCHAR* text, const WCHAR* separator);

    int GetCount() const { return static_cast<int>(pairs.Count()); }
    CValuePair* GetAt(int index) const;

    CBinArray pairs;   // CValuePair*, in name order
    std::u16string itemSeparator = u";";
    std::u16string nameValueSeparator = u":";
    std::u16string valueSeparator = u",";

private:
    int FindIndex(const WCHAR* name) const;
};
