// The conformance harness of the zip archive file system: each test gets
// an archive of its own; items are read back with Info-ZIP's unzip.
#pragma once

#include <memory>
#include <string>

#include "filesys/SyncFileSysZip.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

// Gives the shared conformance tests a zip-backed side and an independent view of what it wrote.
// StartServer makes one temporary folder and must run before the other calls that build paths,
// since they dereference root() unchecked. OpenSide then points a new file system at an unused
// archive path and records that path in archive(). View reads the recorded path, not one taken
// from its fs argument, so it serves only the side opened last.
struct ZipHarness {
    static constexpr const char* kName = "zip";
    static constexpr DWORD kType = FILESYS_ZIP;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .folders = false,
        .partialCopies = false,
        .cancelsStores = false,
        .verifies = false,
        .localProgress = false,
        .probesHeaders = false,
        .nameLimit = false,
        .listsOnce = true,
        .timeSeconds = 1,
        .earlyTimes = false,   // DOS and Unix times of entries start later
        .verifiedStoreWork = 1000,
    };

    static bool StartServer()
    {
        root().reset(new TempDir());
        return RunTool("mkdir -p " + conformance::Quote(root()->Join("backing")) + " " +
                       conformance::Quote(root()->Join("view"))) == 0;
    }
    static void StopServer() { root().reset(); }
    static CSyncFileSys* OpenSide()
    {
        // The counter runs on across calls, giving side1.zip, then side2.zip, so no side opens an
        // earlier one's entries.
        static int counter = 0;
        archive() = root()->Join("side" + std::to_string(++counter) + ".zip");
        auto* fs = new CSyncFileSysZip();
        CVykPropertyBag settings;
        settings.SetString("szZipFile", WideFromUtf8(archive()).c_str());
        if (!fs->LoadSettings(&settings)) {
            fs->Release();
            return nullptr;
        }
        return fs;
    }
    // Entry paths start at the archive's root.
    static std::u16string SideRoot() { return std::u16string(); }
    static std::string BackingRoot() { return root()->Join("backing"); }
    static std::string NativeName(std::u16string_view name) { return Utf8FromWide(name); }

    // Written out, then extracted by unzip (times from the archive). A
    // folder is there when an entry lies below it.
    static std::string View(CSyncFileSys* fs, const std::string& rel)
    {
        fs->Flush();
        std::string names;
        if (RunTool("zipinfo -1 " + conformance::Quote(archive()) + " 2>/dev/null", &names) != 0) return std::string();
        const std::string view = root()->Join("view");
        // Emptied on each call, so a file extracted earlier cannot pass for the current content.
        RunTool("rm -rf " + conformance::Quote(view) + " && mkdir " + conformance::Quote(view));
        size_t at = 0;
        bool folder = false;
        while (at < names.size()) {
            const size_t end = names.find('\n', at);
            const std::string name = names.substr(at, end - at);
            // A last line without a newline gives npos; moving to the end of names stops the loop.
            at = end == std::string::npos ? names.size() : end + 1;
            if (name == rel) {
                if (RunTool("unzip -qq -o " + conformance::Quote(archive()) + " " + conformance::Quote(rel) + " -d " +
                            conformance::Quote(view)) != 0)
                    return std::string();
                return view + "/" + rel;
            }
            // The slash keeps siblings apart: for rel "docs", "docs/a.txt" matches but
            // "docs2/a.txt" does not.
            if (name.compare(0, rel.size() + 1, rel + "/") == 0) folder = true;
        }
        // For a folder nothing was extracted, so the path returned is the empty view folder: it
        // shows existence, not contents. An empty string means not found.
        return folder ? view : std::string();
    }

private:
    static std::unique_ptr<TempDir>& root()
    {
        static std::unique_ptr<TempDir> dir;
        return dir;
    }
    static std::string& archive()
    {
        static std::string path;
        return path;
    }
};
