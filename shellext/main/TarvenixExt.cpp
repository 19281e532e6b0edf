// The file managers' action for "Encrypt <==> Decrypt": TarvenixExt <path>...
// (the selected items, as %F gives them) starts TarvenixDecrypt from this
// program's own folder on exactly those items; nothing starts when the
// selection cannot be given to it.
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/PathUtils.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "shellext/CryptLaunch.h"

int main(int argc, char** argv)
{
    std::vector<std::string> selected(argv + 1, argv + argc);
    WCHAR folder[MAX_PATH] = {};
    GetProgramFolder(folder, MAX_PATH);
    tagCRYPT_LAUNCH launch;
    if (!BuildCryptLaunch(Utf8FromWide(folder) + "TarvenixDecrypt", selected, &launch)) {
        std::fprintf(stderr, "TarvenixExt: %s\n", launch.error.c_str());
        return 2;
    }
    std::vector<std::u16string> wide;
    for (const std::string& a : launch.argv) wide.push_back(WideFromUtf8(a));
    std::vector<const WCHAR*> args;
    for (const std::u16string& a : wide) args.push_back(a.c_str());
    if (!CreateProcessFromArgv(args.data(), static_cast<int>(args.size()))) {
        std::fprintf(stderr, "TarvenixExt: cannot start %s\n", launch.argv[0].c_str());
        return 1;
    }
    return 0;
}
