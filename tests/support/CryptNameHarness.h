// The conformance harness of the name-encryption layer over a local
// folder: the layer's cipher has the side's root as its name root; items
// are found by encrypting their path with a cipher of the harness's own.
#pragma once

#include <memory>
#include <string>

#include "filesys/CryptFileName.h"
#include "filesys/SyncFileSysBasic.h"
#include "filesys/SyncFileSysCryptName.h"
#include "support/FileSysConformance.h"
#include "support/LocalFileSysHarness.h"

struct CryptNameHarness : LocalHarness {
    static constexpr const char* kName = "crypt-names";
    static constexpr DWORD kType = FILESYS_NAME_LAYER | FILESYS_LOCAL;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .partialCopies = false,   // partial copies sit under stored names
        .verifies = false,
        .ownLayers = false,
        .nameLimit = false,       // a long name keeps its tail in the long-name store
    };

    static CSyncFileSys* OpenSide()
    {
        cipher().reset(new CCryptFileName(1, u"names pw", SideRoot().c_str(), u'\\', 0));
        auto* layer = new CSyncFileSys_CryptNameLayer(1, cipher().get(), 0, 0);
        layer->SetLowerFileSys(new CSyncFileSysBasic());
        return layer;
    }
    // Plain names are what the layer encrypts.
    static std::string NativeName(std::u16string_view name) { return Utf8FromWide(name); }
    static bool MakeTestFolder(CSyncFileSys* fs, const std::string& folder)
    {
        return fs->MakeFolder((SideRoot() + u"\\" + conformance::Wide(folder)).c_str()) == 0;
    }
    // The stored path of "a/b": each part encrypted in its stored folder.
    static std::string View(CSyncFileSys*, const std::string& rel)
    {
        CCryptFileName own(1, u"names pw", SideRoot().c_str(), u'\\', 0);
        std::u16string current = SideRoot() + u"\\";
        const std::u16string wide = conformance::Wide(rel);
        size_t at = 0;
        for (;;) {
            const size_t end = wide.find(u'/', at);
            std::u16string stored;
            own.EncryptPath((current + wide.substr(at, end - at)).c_str(), &stored, nullptr, FALSE, FALSE, 0, 0);
            current = stored;
            if (end == std::u16string::npos) break;
            current += u"\\";
            at = end + 1;
        }
        std::string native = Utf8FromWide(current);
        for (char& c : native)
            if (c == '\\') c = '/';
        return conformance::Exists(native) ? native : std::string();
    }

private:
    static std::unique_ptr<CCryptFileName>& cipher()
    {
        static std::unique_ptr<CCryptFileName> c;
        return c;
    }
};
