/*
 * Writes one log text in several encodings and checks that DecodeLogText turns each back into the
 * same characters.
 */
#include "views/ViewLogFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "support/TempDir.h"

namespace {

// Binary mode keeps the bytes as they are on disk, which matters for UTF-16 and for the \r\n line
// ends.
std::string LogFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The same lines written by iconv in each form the service may have left.
TEST(ServiceLogText, EveryEncodingReadsAlike)
{
    TempDir dir;
    const std::string text = "2026-03-05 07:08:09 Task \"Caf\xc3\xa9 50%\" finished\r\nline two #2\r\n";
    const std::string plain = dir.Join("utf8.log");
    std::ofstream(plain, std::ios::binary) << text;
    // The octal escapes in the first command are the UTF-8 byte order mark, EF BB BF.
    struct Case {
        const char* name;
        std::string command;
    } cases[] = {
        {"UTF-8 with BOM", "{ printf '\\357\\273\\277'; cat '" + plain + "'; } > '" + dir.Join("bom.log") + "'"},
        {"UTF-16LE without BOM", "iconv -f UTF-8 -t UTF-16LE '" + plain + "' > '" + dir.Join("u16.log") + "'"},
        {"CP1252", "iconv -f UTF-8 -t CP1252 '" + plain + "' > '" + dir.Join("ansi.log") + "'"},
    };
    const char* files[] = {"bom.log", "u16.log", "ansi.log"};
    // CP1252 bytes do not name their encoding, so the process code page has to be set before
    // decoding. The é is the single byte E9 there, which is not valid UTF-8 before a blank.
    SetProcessACP(1252);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(0, std::system(cases[i].command.c_str()));
        EXPECT_EQ(Utf8FromWide(DecodeLogText(LogFileBytes(dir.Join(files[i])))), text);
    }
    // A narrow text with a NUL is no UTF-16 text for that.
    EXPECT_EQ(DecodeLogText(std::string("ab\0d", 4)).size(), 4u);
}
