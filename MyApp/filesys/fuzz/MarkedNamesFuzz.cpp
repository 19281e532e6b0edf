// libFuzzer target of the marked-name readers and the rename rules: any
// name parses or is given back, any pattern pair splits or is refused, and
// a new name never leads out of its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filesys/MarkedNames.h"
#include "filesys/RenamePatterns.h"
#include "foundation/Buffers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));

    WCHAR shortName[17];
    const WCHAR* digest = nullptr;
    const WCHAR* plain = ParseMarkedName(text.c_str(), 0, shortName, &digest);
    if (plain != text.c_str() && plain != shortName) std::abort();
    if (digest) CompareWithMarkedName(u"name", digest);
    GetMarkedNameKind(text.c_str());
    const WCHAR* p = text.c_str();
    uint64_t value = 0;
    ReadMarkedHexField(&p, &value, text.empty() ? 0 : text[0] & 0x1F);
    uint8_t bytes[8];
    p = text.c_str();
    ReadMarkedBase32Field(&p, bytes);

    // Source, target and a name, split at the first two '|'.
    const size_t a = text.find(u'|'), b = a == std::u16string::npos ? a : text.find(u'|', a + 1);
    if (b == std::u16string::npos) return 0;
    const std::u16string source = text.substr(0, a), target = text.substr(a + 1, b - a - 1), name = text.substr(b + 1);
    auto compile = [](const std::u16string& s) {
        std::vector<ATTR_CHAR> out(static_cast<size_t>(CompileRenamePattern(s.c_str(), -1, nullptr, 0, 0)) + 1, 0);
        CompileRenamePattern(s.c_str(), -1, out.data(), static_cast<int>(out.size()), 0);
        return out;
    };
    std::vector<ATTR_CHAR> s = compile(source), t = compile(target);
    CRenameHelper helper;
    if (helper.SplitNames(s.data(), t.data(), 0) == 2) {
        CBuf out;
        const FILETIME time{};
        if (helper.MakeNewName(name.c_str(), &time, out)) {
            const std::u16string made(reinterpret_cast<const char16_t*>(out.Data()));
            if (made.empty() || made == u".." || made.find(u"\\..\\") != std::u16string::npos || made[0] == u'\\')
                std::abort();
        }
    }
    std::vector<ATTR_CHAR> check = compile(target);
    CheckRenamePatternText(s.data(), check.data());
    return 0;
}
