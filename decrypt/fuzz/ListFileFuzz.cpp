// libFuzzer target of the decrypt tool's list file: any bytes read as a
// list (UTF-16LE or the ANSI code page) and split into base folder and
// names without a crash or a read past their end.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzFolder.h"
#include "decrypt/DecryptCommandLine.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const std::string path = FuzzPath("list.txt");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
    std::u16string items;
    if (!ReadDecryptListFile(WideFromUtf8(path), &items)) return 0;
    tagDECRYPT_ITEMS split;
    SplitDecryptItems(items, &split);
    return 0;
}
