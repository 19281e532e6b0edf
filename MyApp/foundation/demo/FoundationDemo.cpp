// A short run of the foundation on an embedded sample: converts a few texts
// between code pages, checksums them and splits a labelled path.
#include <cstdio>
#include <cstring>

#include "foundation/Crc32.h"
#include "foundation/SafeText.h"
#include "foundation/Strings.h"
#include "platform/codepage.h"

int main()
{
    static const WCHAR* const kSamples[] = {u"Tarvenix 2026", u"Gr\u00FC\u00DFe aus K\u00F6ln", u"\u6771\u4EAC\u30BF\u30EF\u30FC",
                                            u"Backup|/home/ann/Documents"};
    std::printf("ANSI code page: %u\n", GetACP());
    for (const WCHAR* text : kSamples) {
        CMString utf8(text, 65001);
        CMString ansi(text, 1252);
        std::printf("%-32s utf8=%2zu bytes  cp1252=%2zu bytes  crc32=%08X\n", utf8.text, std::strlen(utf8.text),
                    std::strlen(ansi.text), Crc32StringW(text));
    }
    WCHAR label[260], path[520];
    SplitLabeledPath(kSamples[3], label, path);
    std::printf("label \"%s\" path \"%s\"\n", CMString(label, 65001).text, CMString(path, 65001).text);
    return 0;
}
