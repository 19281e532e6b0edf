// The message-store side in the shared file-system conformance suite: the
// cases of listings, missing items, folders, moves and errors; the cases
// that store arbitrary bytes do not apply.
#include "MailStoreFixture.h"
#include "support/FileSysConformance.h"

namespace {

struct MapiHarness {
    static constexpr const char* kName = "MAPI";
    static constexpr DWORD kType = FILESYS_MAPI;
    static constexpr conformance::tagSIDE_TRAITS kTraits{
        .folders = true,
        .partialCopies = false,
        .canResume = true,
        .cancelsStores = false,
        .verifies = false,
        .localProgress = false,
        .probesHeaders = false,
        .nameLimit = false,
        .mailItems = true,
        .verifiedStoreWork = 1000,   // verification is not offered
    };
    static inline MailStoreEnvironment* env = nullptr;

    static bool StartServer()
    {
        env = new MailStoreEnvironment();
        return true;
    }
    static void StopServer()
    {
        delete env;
        env = nullptr;
    }
    static CSyncFileSys* OpenSide() { return OpenMailSide(); }
    static std::u16string SideRoot() { return u"\\@DefStore\\@Messages"; }
    // Mail folders are directories of the store's folder.
    static std::string BackingRoot() { return env->dir.Join("pf"); }
    static std::string NativeName(std::u16string_view name) { return Utf8FromWide(name); }
    static bool MakeTestFolder(CSyncFileSys* fs, const std::string& folder)
    {
        return fs->MakeFolder((SideRoot() + u"\\" + WideFromUtf8(folder)).c_str()) == 0;
    }
    static bool PutMessage(CSyncFileSys* fs, const std::u16string& folder, const std::u16string& subject,
                           const std::u16string& body)
    {
        return ::PutMessage(dynamic_cast<CSyncFileSysMapiEx*>(fs), folder, subject, body);
    }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Mapi, FileSysConformance, MapiHarness);
