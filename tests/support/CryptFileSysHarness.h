// The conformance harness of the content-encrypting file system in its own
// format over a temporary folder; items are read back by decrypting them
// with a reader of their own.
#pragma once

#include <string>

#include "filesys/CryptFile.h"
#include "filesys/SyncFileSysCrypt.h"
#include "support/FileSysConformance.h"
#include "support/LocalFileSysHarness.h"

// Plugs the encrypting file system into the conformance checks: OpenSide builds one with its own
// format switched on, and View finds an item in the backing folder and decrypts it with a separate
// CCryptFile. Both use kPassword, so they have to change together.
struct CryptHarness : LocalHarness {
    static constexpr const char* kName = "crypt";
    static constexpr DWORD kType = FILESYS_ENCRYPTED;
    static constexpr const char16_t* kPassword = u"conformance pw";
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .partialCopies = false,
        .canResume = false,
        .verifies = false,
        .localProgress = false,
        .plainSizes = false,
        .verifiedStoreWork = 1000,
        .links = true,
    };

    static CSyncFileSys* OpenSide()
    {
        auto* fs = new CSyncFileSysCrypt();
        CVykPropertyBag settings;
        settings.SetProtectedString("szCryptPassword", kPassword);
        settings.SetInt("bMyCrypt", 1);
        // When the settings are refused, the object is released here and the caller gets null.
        if (!fs->LoadSettings(&settings)) {
            fs->Release();
            return nullptr;
        }
        return fs;
    }
    static std::string View(CSyncFileSys*, const std::string& rel)
    {
        const std::string stored = BackingRoot() + "/" + rel;
        if (!conformance::Exists(stored)) return std::string();
        CCryptFile reader;
        // The length is in bytes, not characters: the 14 characters of the password count as 28.
        reader.SetPassword(1, kPassword, static_cast<DWORD>(std::char_traits<char16_t>::length(kPassword) * 2), nullptr,
                           nullptr, 0);
        DWORD error = 0;
        const std::u16string path = conformance::Wide(stored);
        // An item without a recognised header is returned by its stored path, so the check sees
        // the raw bytes.
        if (ReadCryptFileHeader(path.c_str(), 1, nullptr, nullptr, &error) != 1) return stored;
        // Each decrypted view uses this same path, so a result must be read before the next call.
        const std::string plain = BackingRoot() + "/crypt-view";
        ULONGLONG size = 0;
        if (!reader.ReadCryptFile(path.c_str(), conformance::Wide(plain).c_str(), &size, nullptr, nullptr))
            return std::string();
        return plain;
    }
};
