// The Windows Mail side in the shared file-system conformance suite: the
// cases of listings, missing items, folders, moves and errors; the cases
// that store arbitrary bytes do not apply.
#include "WindowsMailFixture.h"
#include "support/FileSysConformance.h"

namespace {

struct WindowsMailHarness {
    static constexpr const char* kName = "WindowsMail";
    static constexpr DWORD kType = FILESYS_WINMAIL;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .folders = true,
        .partialCopies = false,
        .canResume = true,
        .cancelsStores = false,   // the cancel flag is not read during a transfer
        .verifies = false,
        .localProgress = false,
        .probesHeaders = false,
        .nameLimit = false,
        .mailItems = true,
        .renamesMessages = false,   // names follow from subject and time
        .verifiedStoreWork = 1000,  // verification is not offered
    };
    static inline WindowsMailEnvironment* env = nullptr;

    static bool StartServer()
    {
        env = new WindowsMailEnvironment();
        return true;
    }
    static void StopServer()
    {
        delete env;
        env = nullptr;
    }
    static CSyncFileSys* OpenSide() { return OpenWindowsMailSide(); }
    static std::u16string SideRoot() { return u"\\@InBox"; }
    static std::string BackingRoot() { return env->store + "/.Inbox"; }
    static std::string NativeName(std::u16string_view name) { return Utf8FromWide(name); }
    // Every store folder is the Maildir "." + name inside its parent's.
    static std::string View(CSyncFileSys*, const std::string& rel)
    {
        std::string path = BackingRoot();
        size_t start = 0;
        for (;;) {
            const size_t at = rel.find('/', start);
            path += "/." + rel.substr(start, at == std::string::npos ? std::string::npos : at - start);
            if (at == std::string::npos) break;
            start = at + 1;
        }
        return conformance::Exists(path) ? path : std::string();
    }
    static bool MakeTestFolder(CSyncFileSys* fs, const std::string& folder)
    {
        return fs->MakeFolder((SideRoot() + u"\\" + WideFromUtf8(folder)).c_str()) == 0;
    }
    static bool PutMessage(CSyncFileSys* fs, const std::u16string& folder, const std::u16string& subject,
                           const std::u16string& body)
    {
        return PutWindowsMailMessage(dynamic_cast<CSyncFileSysWindowsMail*>(fs), folder, subject, body);
    }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(WindowsMail, FileSysConformance, WindowsMailHarness);
