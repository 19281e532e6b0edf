#include "tasks/ProductKeys.h"

#include "platform/wstr.h"

namespace {

constexpr const WCHAR* kKeys[kProductKeyCount] = {
    u"SOFTWARE\\Quorbel\\Tarvenix 2026", u"SOFTWARE\\Quorbel\\Tarvenix 2025",
    u"SOFTWARE\\Quorbel\\Tarvenix 2024", u"SOFTWARE\\Quorbel\\Tarvenix 2023",
    u"SOFTWARE\\Quorbel\\Tarvenix 2022", u"SOFTWARE\\Quorbel\\Tarvenix 2021",
    u"SOFTWARE\\Quorbel\\Tarvenix 2020", u"SOFTWARE\\Quorbel\\Tarvenix 2019",
    u"SOFTWARE\\Quorbel\\Tarvenix 2018", u"SOFTWARE\\Quorbel\\Tarvenix 2017",
    u"SOFTWARE\\Quorbel\\Tarvenix 2016", u"SOFTWARE\\Quorbel\\Tarvenix 2015",
    u"SOFTWARE\\Quorbel\\Tarvenix 2014", u"SOFTWARE\\Quorbel\\Tarvenix 2013",
    u"SOFTWARE\\Quorbel\\Tarvenix 2012", u"SOFTWARE\\Quorbel\\Tarvenix 2011",
    u"SOFTWARE\\Quorbel\\Tarvenix 2010", u"SOFTWARE\\Quorbel\\Tarvenix 2009",
    u"SOFTWARE\\Quorbel\\Tarvenix 2008", u"SOFTWARE\\Quorbel\\Kestrane",
};

// Editions 2019 to 2017 kept the name of 2019.
constexpr const WCHAR* kDataFileNames[kProductKeyCount] = {
    u"DataFileV21", u"DataFileV20", u"DataFileV19", u"DataFileV18", u"DataFileV17",
    u"DataFileV16", u"DataFileV15", u"DataFileV12", u"DataFileV12", u"DataFileV12",
    u"DataFileV11", u"DataFileV10", u"DataFileV9",  u"DataFileV8",  u"DataFileV7",
    u"DataFileV6",  u"DataFileV5",  u"DataFileV4",  u"DataFileV3",  u"DataFile",
};

} // namespace

int GetProductKeyList(int& count, const WCHAR* const*& list)
{
    count = kProductKeyCount;
    list = kKeys;
    return kProductKeyCount;
}

int GetDataFileValueNames(int& count, const WCHAR* const*& list)
{
    count = kProductKeyCount;
    list = kDataFileNames;
    return kProductKeyCount;
}

int FindProductKey(const WCHAR* key)
{
    if (!key) return -1;
    for (int i = 0; i < kProductKeyCount; ++i)
        if (WcsICmp(kKeys[i], key) == 0) return i;
    return -1;
}

LSTATUS OpenProductKey(HKEY root, const WCHAR* subKey, REGSAM access, HKEY* key)
{
    *key = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, subKey, 0, access | KEY_WOW64_64KEY, key);
    if (rc != ERROR_SUCCESS) rc = RegOpenKeyExW(root, subKey, 0, access, key);
    return rc;
}
