// The conformance harness of the local file system: a side over a
// temporary folder.
#pragma once

#include <memory>
#include <string>

#include "filesys/SyncFileSysBasic.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"

// The shared state is one temporary folder, held by root(). StartServer has to run before SideRoot
// or BackingRoot, which dereference the pointer, and StopServer deletes the folder object.
struct LocalHarness {
    static constexpr const char* kName = "local";
    static constexpr DWORD kType = FILESYS_LOCAL;
    static constexpr conformance::tagSIDE_TRAITS kTraits{.links = true};

    static bool StartServer()
    {
        // On a repeated start the new TempDir is constructed before the old one is destroyed.
        root().reset(new TempDir());
        return true;
    }
    static void StopServer() { root().reset(); }
    static CSyncFileSys* OpenSide()
    {
        auto* fs = new CSyncFileSysBasic();
        CVykPropertyBag settings;
        if (!fs->LoadSettings(&settings)) {
            // Settings that fail to load give the object back here, so the caller gets null and
            // has nothing to release.
            fs->Release();
            return nullptr;
        }
        return fs;
    }
    static std::u16string SideRoot() { return WideFromUtf8(root()->Path()); }
    static std::string BackingRoot() { return root()->Path(); }
    // Characters shown mapped (U+F000 + c) are stored as themselves.
    static std::string NativeName(std::u16string_view name)
    {
        std::string out;
        NativeNameFromWide(name, out);
        return out;
    }

private:
    static std::unique_ptr<TempDir>& root()
    {
        // Created empty on the first call and kept for the whole program.
        static std::unique_ptr<TempDir> dir;
        return dir;
    }
};
