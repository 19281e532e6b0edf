// Both registry hives and the machine data folder moved into a temporary
// folder for one test, and helpers to look into the hive file with an
// independent reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "platform/registry.h"
#include "platform/wstr.h"

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TARVENIX_MACHINE_CONFIG_DIR", m_dir.Join("machine").c_str(), 1);
        setenv("TARVENIX_USER_CONFIG_DIR", m_dir.Join("user").c_str(), 1);
        setenv("TARVENIX_MACHINE_DATA_DIR", m_dir.Join("data").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TARVENIX_MACHINE_CONFIG_DIR");
        unsetenv("TARVENIX_USER_CONFIG_DIR");
        unsetenv("TARVENIX_MACHINE_DATA_DIR");
    }

    static HKEY Create(HKEY root, const WCHAR* path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        return key;
    }
    static void SetDword(HKEY root, const WCHAR* path, const WCHAR* name, DWORD v)
    {
        HKEY key = Create(root, path);
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4));
        RegCloseKey(key);
    }
    static void SetText(HKEY root, const WCHAR* path, const WCHAR* name, const WCHAR* text)
    {
        HKEY key = Create(root, path);
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                                static_cast<DWORD>((WcsLen(text) + 1) * 2)));
        RegCloseKey(key);
    }
    static void SetBytes(HKEY root, const WCHAR* path, const WCHAR* name, const void* data, DWORD n)
    {
        HKEY key = Create(root, path);
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), n));
        RegCloseKey(key);
    }

    // Every value of a hive as "key|name|type|hex" lines, read by the
    // independent reader; the machine-wide one with its companion of
    // passwords.
    std::string DumpHive(HKEY root) const
    {
        std::string out = DumpHiveFile(RegHiveFilePath(root));
        if (root == HKEY_LOCAL_MACHINE && RunTool("test -e '" + SecretsHiveFile() + "'") == 0)
            out += DumpHiveFile(SecretsHiveFile());
        return out;
    }
    std::string SecretsHiveFile() const { return m_dir.Join("machine/machine-secrets.hive"); }
    static std::string DumpHiveFile(const std::string& path)
    {
        std::string out;
        const std::string cmd = "python3 " TVX_SOURCE_DIR "/MyApp/tasks/tests/hive_dump.py '" + path + "'";
        EXPECT_EQ(0, RunTool(cmd, &out));
        return out;
    }
    // "type|hex" of one value in the hive file, or "-" when absent.
    std::string StoredValue(HKEY root, const std::string& key, const std::string& name) const
    {
        return Lookup(DumpHive(root), key, name);
    }
    static std::string Lookup(const std::string& dump, const std::string& key, const std::string& name)
    {
        const std::string prefix = key + "|" + name + "|";
        size_t at = 0;
        while (at < dump.size()) {
            size_t nl = dump.find('\n', at);
            if (nl == std::string::npos) nl = dump.size();
            const std::string line = dump.substr(at, nl - at);
            if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
            at = nl + 1;
        }
        return "-";
    }

    TempDir m_dir;
};

inline const char* kCurrentKeyA = "SOFTWARE\\Quorbel\\Tarvenix 2026";

// Little-endian hex of a DWORD, as the dump shows it.
inline std::string DwordHex(DWORD v) { return HexOf(&v, 4); }
