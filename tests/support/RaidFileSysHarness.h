// The conformance harness of the cloud RAID over three local folders (two
// data members, one parity member). Members hold member files under other
// names, so items are read back by fetching them through the RAID; folders
// are real folders on every member and are seen on the first one.
#pragma once

#include <memory>
#include <string>

#include "filesys/CloudRaidFiles.h"
#include "filesys/SyncFileSysRaid.h"
#include "foundation/PropertyBag.h"
#include "platform/codepage.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

// There are only static functions here, and what they share is the scratch folder behind root().
// StartServer has to come first, since opening a side or viewing an item takes its paths from that
// folder, and StopServer removes it again.
struct RaidHarness {
    static constexpr const char* kName = "raid";
    static constexpr DWORD kType = FILESYS_RAID;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .partialCopies = false,
        .canResume = false,
        .verifies = false,
        .localProgress = false,
        .probesHeaders = false,   // member-file names tell the user size
        .fetchWork = 1500,   // two data members and one parity: size x 3 / 2
        .verifiedStoreWork = 1500,
    };

    static bool StartServer()
    {
        root().reset(new TempDir());
        std::string dirs;
        for (int i = 0; i < 3; ++i) dirs += " " + conformance::Quote(Member(i));
        // One command makes all five folders: member0 to member2, cache and view.
        return RunTool("mkdir -p" + dirs + " " + conformance::Quote(root()->Join("cache")) + " " +
                       conformance::Quote(root()->Join("view"))) == 0;
    }
    static void StopServer() { root().reset(); }
    // Describes the members, saves them into a property bag and loads a new file system from that
    // bag, the way stored settings would be used. The result is null when the tables cannot be
    // built or the settings are refused.
    static CSyncFileSys* OpenSide()
    {
        CRaidMemberList members;
        for (int i = 0; i < 3; ++i) {
            auto* m = new CSetting_RAID;
            // The first byte is 0x20, 0x21 or 0x22, the same at every opening, so a side opened
            // later describes the same members.
            m->guid[0] = static_cast<BYTE>(0x20 + i);
            m->isParity = i == 2;
            m->sideType = 0;
            m->targetSettings.SetString("strRootDir", WideFromUtf8(Member(i)).c_str());
            members.Append(m);
        }
        // A constant seed, so that what is drawn from it does not vary from one opening to the
        // next.
        members.SetRandomSeed(11);
        if (members.BuildTables(0) != 1) return nullptr;
        CVykPropertyBag settings;
        members.Save(settings);
        settings.SetString("strCacheDir", WideFromUtf8(root()->Join("cache") + "/").c_str());
        auto* fs = new CSyncFileSys_RAID();
        if (!fs->LoadSettings(&settings)) {
            fs->Release();
            return nullptr;
        }
        return fs;
    }
    static std::u16string SideRoot() { return std::u16string(); }
    static std::string BackingRoot() { return Member(0); }
    static std::string NativeName(std::u16string_view name) { return Utf8FromWide(name); }
    static bool MakeTestFolder(CSyncFileSys* fs, const std::string& folder)
    {
        return fs->MakeFolder((u"\\" + WideFromUtf8(folder)).c_str()) == 0;
    }
    // Gives a native path where the content of rel can be read, or an empty string when the fetch
    // fails. A folder is returned as it stands on the first member; a file is a fetched copy, so
    // changing it leaves the RAID's item as it was.
    static std::string View(CSyncFileSys* fs, const std::string& rel)
    {
        const std::string folder = Member(0) + "/" + rel;
        if (RunTool("test -d " + conformance::Quote(folder)) == 0) return folder;
        // The RAID takes paths from its root with backslashes: "a/b.txt" becomes "\a\b.txt".
        std::u16string stored = u"\\" + WideFromUtf8(rel);
        for (WCHAR& c : stored)
            if (c == u'/') c = u'\\';
        // Each fetch gets a new name, v1, v2 and so on, so no call writes over a file that an
        // earlier one handed out.
        static int counter = 0;
        const std::string view = root()->Join("view/v" + std::to_string(++counter));
        tagTRANSFER_INFO info;
        InitTransferInfo(&info);
        int resume = 0;
        const DWORD r = fs->FetchFile(stored.c_str(), WideFromUtf8(view).c_str(), &info, &resume, 1);
        FreeTransferInfo(&info);
        return r == 0 ? view : std::string();
    }

private:
    static std::string Member(int i) { return root()->Join("member" + std::to_string(i)); }
    // A static inside a function gives the header one shared folder without a definition
    // elsewhere. The pointer is null before StartServer and after StopServer.
    static std::unique_ptr<TempDir>& root()
    {
        static std::unique_ptr<TempDir> dir;
        return dir;
    }
};
