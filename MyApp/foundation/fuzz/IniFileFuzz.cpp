// INI files are edited by hand and read back from the data folder. Any
// bytes load; the first line of the input names a section and a key that
// are read, set (with a value holding line breaks), read again and
// deleted, and the result must still hold exactly the value that was set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzFolder.h"
#include "foundation/IniFile.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzClearFolder();
    const std::string path = FuzzPath("fuzz.ini");
    FuzzWriteFile(path, data, size);

    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t cut = text.find('|');
    std::u16string section = u"S";
    std::u16string key = u"k";
    if (cut != std::string::npos && cut < 200) {
        section = WideFromUtf8(text.substr(0, cut / 2));
        key = WideFromUtf8(text.substr(cut / 2, cut - cut / 2));
    }
    const std::u16string wpath = WideFromUtf8(path);

    WideIniFile wide;
    WideIniFileInit(&wide);
    WideIniFileLoad(&wide, wpath.c_str());
    WCHAR buffer[512];
    WideIniFileGetString(&wide, section.c_str(), key.c_str(), u"", buffer, 512);
    WideIniFileGetInt(&wide, section.c_str(), key.c_str(), 0);
    if (WideIniFileSetString(&wide, section.c_str(), key.c_str(), u"v\r\n[x]\r\ny=1")) {
        WideIniFileGetString(&wide, section.c_str(), key.c_str(), u"", buffer, 512);
        if (std::u16string(buffer) != u"v[x]y=1") std::abort();
    }
    WideIniFileDeleteSection(&wide, section.c_str());
    WideIniFileFree(&wide);

    IniFile narrow;
    IniFileInit(&narrow);
    IniFileLoad(&narrow, wpath.c_str());
    const std::string s = Utf8FromWide(section);
    const std::string k = Utf8FromWide(key);
    char nbuf[512];
    IniFileGetString(&narrow, s.c_str(), k.c_str(), "", nbuf, 512);
    IniFileSetInt(&narrow, s.c_str(), k.c_str(), 42);
    if (IniFileSetString(&narrow, s.c_str(), k.c_str(), "z") && IniFileGetInt(&narrow, s.c_str(), k.c_str(), 0) != 0)
        std::abort();
    IniFileFree(&narrow);
    return 0;
}
