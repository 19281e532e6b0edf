// Secret fields of older task archives: masked fields written by an
// independent Python writer, protected ones by the protection itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/SecretProtection.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/LegacyFields.h"

namespace {

TEST(LegacyFieldsTest, MaskedPasswordsAndLogonTriplesUnmask)
{
    TempDir dir;
    const std::string script = std::string(TVX_SOURCE_DIR) + "/MyApp/tasks/tests/legacy_fields.py";
    char mask[16];
    // The mask is handed to the script as text, so writer and reader work with the same value. Ten
    // characters and the terminator fit the buffer.
    std::snprintf(mask, sizeof mask, "0x%08X", GetLegacyPasswordMask());
    ASSERT_EQ(0, RunTool("/usr/bin/python3 '" + script + "' '" + dir.Join("f.bin") + "' " + mask));
    const std::vector<unsigned char> bytes = ReadFileBytes(dir.Join("f.bin"));
    CLegacyArchive ar(bytes.data(), bytes.size(), true);
    WCHAR field[64];
    ReadLegacyPasswordField(ar, field, sizeof field, 0x35000000);
    EXPECT_EQ(std::u16string(u"geheim\u00e9"), std::u16string(field));
    // The version constant itself still selects the masked form.
    ReadLegacyPasswordField(ar, field, sizeof field, LEGACY_PROTECTED_PASSWORDS);
    EXPECT_EQ(std::u16string(31, u'x'), std::u16string(field));
    WCHAR* block = nullptr;
    uint32_t units = 0;
    ReadLegacyLogonTriple(ar, &block, &units);
    // The three texts lie in one block with a zero between them: 7 + 1 + 3 + 1 + 3 = 15 units, the
    // final terminator not counted.
    ASSERT_EQ(15u, units);
    EXPECT_EQ(std::u16string(u"\\\\srv\\s\0bob\0pwd", 15), std::u16string(block, units));
    // The block belongs to the caller. The next triple is empty and must set the pointer to null.
    std::free(block);
    ReadLegacyLogonTriple(ar, &block, &units);
    EXPECT_EQ(nullptr, block);
    // The marker byte comes right after the fields, so reading it proves that they were consumed
    // exactly.
    EXPECT_EQ(0xEE, ar.ReadU8());
}

TEST(LegacyFieldsTest, ProtectedPasswordsOpenAndDamagedOnesFailCleanly)
{
    BYTE secret[256];
    DWORD size = sizeof secret;
    ASSERT_TRUE(ProtectSecretString(u"s3cr3t", secret, &size));
    CLegacyArchive out(true);
    out.WriteU32(size);
    out.Write(secret, size);
    // Pads the protected bytes to a multiple of four, which the reader skips: a size of 230 gets
    // two zero bytes.
    for (DWORD i = size; i % 4; ++i) out.WriteU8(0);
    out.WriteU8(0xEE);
    CLegacyArchive in(out.Bytes().data(), out.Bytes().size(), true);
    WCHAR field[64];
    ReadLegacyPasswordField(in, field, sizeof field, 0x3B000102);
    EXPECT_EQ(std::u16string(u"s3cr3t"), std::u16string(field));
    EXPECT_EQ(0xEE, in.ReadU8());

    // The length reads as 0x7FFFFFF0, low byte first, while only four bytes follow. Both readers
    // must reject it with an exception.
    const uint8_t lying[] = {0xF0, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4};
    CLegacyArchive bad(lying, sizeof lying, true);
    EXPECT_THROW(ReadLegacyPasswordField(bad, field, sizeof field, 0x3B000102), CLegacyArchiveError);
    CLegacyArchive bad2(lying, sizeof lying, true);
    WCHAR* block = nullptr;
    uint32_t units = 0;
    EXPECT_THROW(ReadLegacyLogonTriple(bad2, &block, &units), CLegacyArchiveError);
    EXPECT_EQ(nullptr, block);
}

}  // namespace
