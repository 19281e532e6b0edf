/*
 * Checks resource loading against the running program, a real language module and small .res
 * images built byte by byte in memory. The byte builders append entries to a vector, WriteFile
 * puts the result into a temporary folder, and LoadModule opens it as a data file for the calls
 * under test. Expected errors are read with GetLastError straight after the failing call, before
 * another call can replace them. The active resource module set through AfxSetResourceHandle
 * outlives a single call, so the test that changes it also puts it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/version.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// The buffer starts as all '#', with one unit more than LoadStringW is told about. Nothing in it
// is zero beforehand, so the text read back ends where LoadStringW put its terminator; even a
// failed look-up has to write one. The returned count must equal the length of that text.
std::u16string Load(HINSTANCE module, UINT id, int size = 512)
{
    std::vector<WCHAR> buffer(static_cast<size_t>(size) + 1, u'#');
    const int n = LoadStringW(module, id, buffer.data(), size);
    EXPECT_EQ(static_cast<size_t>(n), std::u16string(buffer.data()).size());
    return buffer.data();
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// The path is UTF-8 here and is widened for the call. A null result goes back to the caller
// unchecked, because several tests expect the load to fail and then read the last error.
HMODULE LoadModule(const std::string& path)
{
    return LoadLibraryExW(WideFromUtf8(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// One .res entry with an ordinal type and name.
void AppendEntry(std::vector<uint8_t>& out, uint16_t type, uint16_t name, const std::vector<uint8_t>& data,
                 uint16_t language = 0x0409)
{
    // Both helpers write the low byte first, as the format wants, whatever the host's byte order:
    // u16(0x0409) appends 09 then 04.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { out.push_back(static_cast<uint8_t>(v)); out.push_back(static_cast<uint8_t>(v >> 8)); };
    u32(static_cast<uint32_t>(data.size()));
    // The header size counts itself and the data size before it: two 4-byte sizes, 4 bytes each
    // for type and name, and 16 bytes of fixed fields give 32. The marker 0xFFFF says that an
    // ordinal follows instead of a string.
    u32(32);
    u16(0xFFFF);
    u16(type);
    u16(0xFFFF);
    u16(name);
    u32(0);
    u16(0x1030);
    u16(language);
    u32(0);
    u32(0);
    // The data size above counts the bytes without padding. The zeros added after them bring the
    // next entry to a 4-byte boundary, so 10 bytes of data take up 12.
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 4) out.push_back(0);
}

// A .res file opens with an empty entry of 32 bytes, so the entry asked for starts at offset 32.
// Its data size is then at 32, header size at 36, type at 40, name at 44 and data at 64; the
// damage tests patch bytes by these offsets.
std::vector<uint8_t> ResFile(uint16_t type, uint16_t name, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    AppendEntry(out, 0, 0, {});
    AppendEntry(out, type, name, data);
    return out;
}

} // namespace

TEST(Resources, ProgramModuleHoldsTheBuiltInEnglishStrings)
{
    HINSTANCE program = GetModuleHandleW(nullptr);
    ASSERT_NE(nullptr, program);
    EXPECT_EQ(program, AfxGetInstanceHandle());
    // Strings are stored in blocks of 16: block id / 16 + 1, position id % 16. Id 1397 is position
    // 5 of block 88, and 1400 below is position 8 of the same block. A null module means the
    // program itself.
    EXPECT_EQ(u"Canceled", Load(program, 1397));
    EXPECT_EQ(u"Canceled", Load(nullptr, 1397));
    EXPECT_EQ(u"File and Folder confliction.", Load(program, 1740));
    EXPECT_EQ(u"Memory allocation failed.", Load(program, 5181));
    EXPECT_EQ(u"Can", Load(program, 1397, 4));   // cut to the buffer, terminated
    SetLastError(0);
    EXPECT_EQ(u"", Load(program, 1400));          // same block, no such string
    EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
    EXPECT_EQ(u"", Load(program, 60000));         // no such block
    // With room for one unit only the terminator fits, so the count is 0 and the 'x' must be
    // overwritten.
    WCHAR one[1] = {u'x'};
    EXPECT_EQ(0, LoadStringW(program, 1397, one, 1));
    EXPECT_EQ(0, one[0]);
    EXPECT_EQ(0, LoadStringW(program, 1397, nullptr, 10));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // The program's own module cannot be unloaded through this call.
    EXPECT_EQ(FALSE, FreeLibrary(program));
    EXPECT_EQ(nullptr, GetModuleHandleW(u"other.dll"));
}

TEST(Resources, LanguageModuleFromAPathBecomesTheActiveModule)
{
    HMODULE lang = LoadModule(TVX_TEST_LANGUAGE_MODULE);
    ASSERT_NE(nullptr, lang) << GetLastError();
    EXPECT_EQ(u"Abgebrochen", Load(lang, 1397));
    EXPECT_EQ(u"Speicherzuweisung fehlgeschlagen \u2013 zu wenig Speicher.", Load(lang, 5181));   // UTF-8 script
    EXPECT_EQ(u"", Load(lang, 1740));   // left to the program's own
    // Ids 17 and 31 are positions 1 and 15 of block 2, so reaching 31 means stepping over the
    // lengths of all the strings before it. Id 30, just before it, is an empty slot.
    EXPECT_EQ(u"Siebzehn", Load(lang, 17));
    EXPECT_EQ(u"Block zwei, letzter Eintrag", Load(lang, 31));
    EXPECT_EQ(u"", Load(lang, 30));

    EXPECT_EQ(GetModuleHandleW(nullptr), AfxGetResourceHandle());
    AfxSetResourceHandle(lang);
    EXPECT_EQ(lang, AfxGetResourceHandle());
    EXPECT_EQ(u"Abgebrochen", Load(AfxGetResourceHandle(), 1397));
    WCHAR buffer[64];
    // AfxLoadString asks the active module first and falls back to the program's strings. The
    // counts leave out the terminator: 11 for the German word, 28 for the English sentence. Id
    // 4242 is found in neither place and gives 0.
    EXPECT_EQ(11, AfxLoadString(1397, buffer, 64));
    EXPECT_EQ(u"Abgebrochen", std::u16string(buffer));
    EXPECT_EQ(28, AfxLoadString(1740, buffer, 64));   // the language module lacks it
    EXPECT_EQ(u"File and Folder confliction.", std::u16string(buffer));
    EXPECT_EQ(0, AfxLoadString(4242, buffer, 64));
    EXPECT_TRUE(FreeLibrary(lang));
    // A freed module is no longer active, and its handle is refused.
    EXPECT_EQ(GetModuleHandleW(nullptr), AfxGetResourceHandle());
    EXPECT_FALSE(FreeLibrary(lang));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    AfxSetResourceHandle(nullptr);
}

TEST(Resources, LoadingFailsCleanlyOnMissingOrDamagedFiles)
{
    TempDir dir;
    EXPECT_EQ(nullptr, LoadModule(dir.Join("missing.0404")));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // Paths take the path model: '\\' separates parts, share paths are
    // not local files.
    std::u16string backslashed = WideFromUtf8(TVX_TEST_LANGUAGE_MODULE);
    for (char16_t& c : backslashed)
        if (c == u'/') c = u'\\';
    // The first character goes back to '/', so the path still starts at the root while its other
    // separators are backslashes.
    backslashed[0] = u'/';
    HMODULE viaBackslashes = LoadLibraryExW(backslashed.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(nullptr, viaBackslashes);
    FreeLibrary(viaBackslashes);
    EXPECT_EQ(nullptr, LoadLibraryExW(u"\\\\server\\share\\TarvenixApp.0404", nullptr, LOAD_LIBRARY_AS_DATAFILE));
    EXPECT_EQ(ERROR_BAD_NETPATH, GetLastError());
    // Without the data file flag the load is refused, even for a module that loads well with it.
    EXPECT_EQ(nullptr, LoadLibraryExW(WideFromUtf8(TVX_TEST_LANGUAGE_MODULE).c_str(), nullptr, 0));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());

    const std::vector<uint8_t> block = {3, 0, 'a', 0, 'b', 0, 'c', 0};
    std::vector<uint8_t> unterminatedName = ResFile(6, 1, block);
    // Type given as a name that runs to the end of its header.
    for (size_t i = 40; i < 40 + 24; ++i) unterminatedName[i] = 'x';
    std::vector<uint8_t> shortHeader = ResFile(6, 1, block);
    // Lowers the header size from 32 to 16, less than the fixed fields need.
    shortHeader[36] = 16;
    std::vector<uint8_t> hugeData = ResFile(6, 1, block);
    // Sets the top byte of the data size, turning 8 into 0x7F000008 in a file of 72 bytes.
    hugeData[32 + 3] = 0x7F;
    std::vector<uint8_t> headerPastEnd = ResFile(6, 1, block);
    // Sets the third byte of the header size, turning 32 into 0x10020, or 65568.
    headerPastEnd[36 + 2] = 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case kDamaged[] = {
        {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"unterminated name", unterminatedName},
        {"header below 32 bytes", shortHeader},
        {"data size past the end", hugeData},
        {"header size past the end", headerPastEnd},
    };
    for (const Case& c : kDamaged) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.Join("bad"), c.bytes);
        EXPECT_EQ(nullptr, LoadModule(dir.Join("bad")));
        EXPECT_EQ(ERROR_BAD_EXE_FORMAT, GetLastError());
    }

    // Every cut of a real module either loads or is refused; what loads
    // answers only from whole entries.
    const std::vector<uint8_t> real = ReadFile(TVX_TEST_LANGUAGE_MODULE);
    ASSERT_GT(real.size(), 64u);
    // Starts at 0, so an empty file is tried too, and stops one byte short of the whole module. A
    // cut may fall between two entries and load, but the string must then be whole or absent,
    // never a part of the word.
    for (size_t cut = 0; cut < real.size(); ++cut) {
        WriteFile(dir.Join("cut"), std::vector<uint8_t>(real.begin(), real.begin() + static_cast<long>(cut)));
        HMODULE m = LoadModule(dir.Join("cut"));
        if (!m) {
            EXPECT_EQ(ERROR_BAD_EXE_FORMAT, GetLastError()) << cut;
            continue;
        }
        const std::u16string s = Load(m, 1397);
        EXPECT_TRUE(s.empty() || s == u"Abgebrochen") << cut;
        FreeLibrary(m);
    }
}

TEST(Resources, StringBlockWithLengthsPastItsDataGivesNoString)
{
    TempDir dir;
    // String 0 claims 200 characters in an 8-byte block; string 1 lies
    // beyond it and must not be reached.
    WriteFile(dir.Join("m"), ResFile(6, 1, {200, 0, 'a', 0, 2, 0, 'b', 0}));
    HMODULE m = LoadModule(dir.Join("m"));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(u"", Load(m, 0));
    EXPECT_EQ(u"", Load(m, 1));
    FreeLibrary(m);
    // Each string is a 16-bit length followed by that many units: 1 and "a", then 2 and "bc". The
    // data ends after these 10 bytes, so position 2 has no length to read and must come back
    // empty.
    WriteFile(dir.Join("ok"), ResFile(6, 1, {1, 0, 'a', 0, 2, 0, 'b', 0, 'c', 0}));
    m = LoadModule(dir.Join("ok"));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(u"a", Load(m, 0));
    EXPECT_EQ(u"bc", Load(m, 1));
    EXPECT_EQ(u"", Load(m, 2));
    FreeLibrary(m);
}

TEST(Resources, VersionBlockLongerThanItsResourceIsRefused)
{
    TempDir dir;
    // wLength 0x400 in a 8-byte version resource.
    WriteFile(dir.Join("v"), ResFile(16, 1, {0x00, 0x04, 0x34, 0x00, 0x00, 0x00, 'V', 0}));
    const std::u16string path = WideFromUtf8(dir.Join("v"));
    DWORD handle = 1;
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(path.c_str(), &handle));
    EXPECT_EQ(ERROR_RESOURCE_DATA_NOT_FOUND, GetLastError());
    uint8_t block[8];
    EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, sizeof(block), block));
    // A module without a version resource.
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(WideFromUtf8(TVX_TEST_LANGUAGE_MODULE).c_str(), &handle));
    // The two refusals differ: a version resource with an impossible length reports missing data,
    // while a module with none reports a missing type.
    EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
}

namespace {

// One .res entry of an ordinal type whose name is a string.
void AppendNamedEntry(std::vector<uint8_t>& out, uint16_t type, const std::u16string& name)
{
    // The header is built apart from the output because its size depends on the name and is known
    // only at the end. "ZED" takes 8 + 4 + 8 bytes with its terminator, needs no padding, and ends
    // at 36 with the 16 fixed bytes.
    std::vector<uint8_t> header;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { header.push_back(static_cast<uint8_t>(v)); header.push_back(static_cast<uint8_t>(v >> 8)); };
    u32(4);
    u32(0);   // header size, set below
    u16(0xFFFF);
    u16(type);
    for (char16_t c : name) u16(c);
    u16(0);
    while (header.size() % 4) header.push_back(0);
    u32(0);
    u16(0x1030);
    u16(0x0409);
    u32(0);
    u32(0);
    const auto size = static_cast<uint32_t>(header.size());
    std::memcpy(header.data() + 4, &size, 4);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), {1, 2, 3, 4});
}

// Passed through the callback's LONG_PTR parameter, so it must outlive the enumeration. The walk
// is told to stop once names holds stopAfter entries.
struct CSeenNames {
    std::vector<std::string> names;
    size_t stopAfter = 1000;
};

BOOL NoteName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param)
{
    auto* seen = reinterpret_cast<CSeenNames*>(param);
    // A look-up from inside the walk works (no lock is held).
    EXPECT_NE(nullptr, FindResourceW(module, name, type));
    // A name may be an ordinal packed into the pointer, which must not be read as text; ordinal 7
    // is noted as "#7".
    seen->names.push_back(IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name))
                                                : Utf8FromWide(name));
    // With stopAfter at 2, the first name gives 1 < 2 and goes on, and the second gives 2 < 2 and
    // stops.
    return seen->names.size() < seen->stopAfter;
}

} // namespace

TEST(Resources, EnumResourceNamesGivesEachNameOnceNamesFirst)
{
    std::vector<uint8_t> res = ResFile(5, 30, {9, 9, 9, 9});
    AppendEntry(res, 5, 7, {1, 1, 1, 1});
    AppendEntry(res, 5, 30, {2, 2, 2, 2});   // a second language of 30
    AppendNamedEntry(res, 5, u"ZED");
    AppendEntry(res, 6, 2, {0, 0, 0, 0});
    AppendNamedEntry(res, 5, u"ALPHA");
    TempDir dir;
    const std::string path = dir.Path() + "/names.res";
    WriteFile(path, res);
    HMODULE module = LoadModule(path);
    ASSERT_NE(nullptr, module) << GetLastError();

    CSeenNames all;
    EXPECT_TRUE(EnumResourceNamesW(module, RT_DIALOG, NoteName, reinterpret_cast<LONG_PTR>(&all)));
    // Strings come first in file order, then ordinals in rising order, although 30 precedes 7 in
    // the file. Ordinal 30 is there twice but reported once, and the type 6 entry is left out.
    EXPECT_EQ((std::vector<std::string>{"ZED", "ALPHA", "#7", "#30"}), all.names);

    CSeenNames two;
    two.stopAfter = 2;
    // A stop asked for by the callback makes the call return FALSE with its own error code, which
    // tells it from a real failure.
    EXPECT_FALSE(EnumResourceNamesW(module, RT_DIALOG, NoteName, reinterpret_cast<LONG_PTR>(&two)));
    EXPECT_EQ(ERROR_RESOURCE_ENUM_USER_STOP, GetLastError());
    EXPECT_EQ(2u, two.names.size());

    CSeenNames none;
    EXPECT_FALSE(EnumResourceNamesW(module, RT_MENU, NoteName, reinterpret_cast<LONG_PTR>(&none)));
    EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
    EXPECT_TRUE(none.names.empty());
    EXPECT_FALSE(EnumResourceNamesW(module, RT_DIALOG, nullptr, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(EnumResourceNamesW(module, RT_DIALOG, NoteName, reinterpret_cast<LONG_PTR>(&none)));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

    // The program module: its string blocks, by ordinal.
    CSeenNames strings;
    EXPECT_TRUE(EnumResourceNamesW(nullptr, RT_STRING, NoteName, reinterpret_cast<LONG_PTR>(&strings)));
    EXPECT_FALSE(strings.names.empty());
}

namespace {

// Returns FALSE at the second language, so a resource with one language is walked to its end and
// one with more is cut short.
BOOL NoteLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param)
{
    auto* seen = reinterpret_cast<std::vector<WORD>*>(param);
    seen->push_back(language);
    return seen->size() < 2;
}

} // namespace

TEST(Resources, EnumResourceLanguagesGivesEachLanguageOfOneResourceOnce)
{
    std::vector<uint8_t> res = ResFile(5, 30, {9, 9, 9, 9});
    AppendEntry(res, 5, 30, {2, 2, 2, 2}, 0x0407);
    AppendEntry(res, 5, 30, {3, 3, 3, 3}, 0x0407);
    AppendEntry(res, 5, 30, {4, 4, 4, 4}, 0x0411);
    AppendNamedEntry(res, 5, u"ZED");
    TempDir dir;
    const std::string path = dir.Path() + "/languages.res";
    WriteFile(path, res);
    HMODULE module = LoadModule(path);
    ASSERT_NE(nullptr, module) << GetLastError();
    // The rows give the same resource as an ordinal and as "#30", a string name in the other
    // letter case, and an ordinal the type lacks. A row's error is compared only when the call is
    // expected to return FALSE.
    struct Row {
        LPCWSTR name;
        BOOL all;
        std::vector<WORD> seen;
        DWORD error;
    } rows[] = {
        {MAKEINTRESOURCEW(30), FALSE, {0x0409, 0x0407}, ERROR_RESOURCE_ENUM_USER_STOP},   // stopped after two
        {u"#30", FALSE, {0x0409, 0x0407}, ERROR_RESOURCE_ENUM_USER_STOP},
        {u"zed", TRUE, {0x0409}, 0},
        {MAKEINTRESOURCEW(31), FALSE, {}, ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const Row& row : rows) {
        std::vector<WORD> seen;
        SetLastError(0);
        EXPECT_EQ(row.all, EnumResourceLanguagesW(module, RT_DIALOG, row.name, NoteLanguage,
                                                  reinterpret_cast<LONG_PTR>(&seen)));
        EXPECT_EQ(row.seen, seen);
        if (!row.all) {
            EXPECT_EQ(row.error, GetLastError());
        }
    }
    EXPECT_TRUE(FreeLibrary(module));
}
