/*
 * Checks the byte layout of a registry batch, what executing it does to the hive, and when a write
 * is handed to the elevation handler. A batch collects values for one key, and Write applies them;
 * ExecuteRegistryBatch takes the same bytes directly, which lets the tests pass damaged ones. The
 * handler outlives a single test, so the tests that install one set it back to null at their end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "SettingsFixture.h"
#include "tasks/RegistryBatch.h"

namespace {

// Copies the four bytes instead of casting the pointer, so the offset needs no alignment.
DWORD U32(const BYTE* p) { DWORD v; std::memcpy(&v, p, 4); return v; }

class RegistryBatchTest : public SettingsTest {};

TEST_F(RegistryBatchTest, LayoutOfABatch)
{
    // The key text starts at offset 20, after size, count, an 8-byte root and the key length. Its
    // 22 bytes are padded to 24, and 20 + 24 = 44.
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, u"SOFTWARE\\K");   // 10 units + NUL = 22 bytes, padded to 44
    batch.AddDword(u"D", 0x01020304);
    batch.AddText(u"Name", u"ab");
    const BYTE* b = batch.Data();
    ASSERT_EQ(batch.Size(), U32(b));
    EXPECT_EQ(2u, U32(b + 4));
    EXPECT_EQ("02000080ffffffff", HexOf(b + 8, 8));   // sign-extended root
    EXPECT_EQ(22u, U32(b + 16));
    // First entry at 44: form 1, REG_DWORD, name "D" (4 bytes), data 4.
    EXPECT_EQ(1u, U32(b + 44));
    EXPECT_EQ(REG_DWORD, U32(b + 48));
    EXPECT_EQ(4u, U32(b + 52));
    EXPECT_EQ(4u, U32(b + 60));
    EXPECT_EQ(0x01020304u, U32(b + 64));
    // Second: REG_SZ "Name" (10 bytes, padded to 12) with "ab" and NUL (6, padded to 8).
    EXPECT_EQ(REG_SZ, U32(b + 72));
    EXPECT_EQ(10u, U32(b + 76));
    EXPECT_EQ(6u, U32(b + 92));
    EXPECT_EQ(104u, batch.Size());
}

TEST_F(RegistryBatchTest, AppliedCreatesTheKeyAndDeletesEmptyValues)
{
    SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T", u"Gone", u"old");
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T\\Sub");
    batch.AddDword(u"D", 7);
    batch.AddBinary(u"B", "\x01\x02\x03", 3);
    ASSERT_EQ(ERROR_SUCCESS, batch.Write(nullptr));
    CRegistryBatch deleting(HKEY_LOCAL_MACHINE, u"SOFTWARE\\T");
    // With the last argument true, empty or null text deletes the value. Deleting one that doesn't
    // exist still counts as success.
    deleting.AddText(u"Gone", u"", true);
    deleting.AddText(u"NeverThere", nullptr, true);
    ASSERT_EQ(ERROR_SUCCESS, deleting.Write(nullptr));
    const std::string dump = DumpHive(HKEY_LOCAL_MACHINE);
    // The dump shows the type number, then the bytes in stored order: 4 is REG_DWORD, and 7 is
    // stored low byte first.
    EXPECT_EQ("4|07000000", Lookup(dump, "SOFTWARE\\T\\Sub", "D"));
    EXPECT_EQ("3|010203", Lookup(dump, "SOFTWARE\\T\\Sub", "B"));
    EXPECT_EQ("-", Lookup(dump, "SOFTWARE\\T", "Gone"));
}

TEST_F(RegistryBatchTest, MalformedBatchesAreRefusedAndEarlierEntriesStay)
{
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, u"SOFTWARE\\M");
    batch.AddDword(u"First", 1);
    batch.AddDword(u"Second", 2);
    std::vector<BYTE> bytes(batch.Data(), batch.Data() + batch.Size());
    // The size passed in is 4 less than the size written in the batch, and that mismatch alone is
    // refused.
    EXPECT_EQ(ERROR_INVALID_DATA, ExecuteRegistryBatch(static_cast<DWORD>(bytes.size() - 4), bytes.data()));
    EXPECT_EQ(ERROR_INVALID_DATA, ExecuteRegistryBatch(0, nullptr));

    // The second entry's data runs past the end: the first is written.
    std::vector<BYTE> cut(bytes.begin(), bytes.end() - 4);
    const DWORD size = static_cast<DWORD>(cut.size());
    // The stored size is corrected to match the cut, so execution gets as far as the entries. The
    // full batch has 112 bytes and Second's data would fill 108 to 112, just what is missing.
    // First was already written and is not rolled back.
    std::memcpy(cut.data(), &size, 4);
    EXPECT_EQ(ERROR_INVALID_DATA, ExecuteRegistryBatch(size, cut.data()));
    EXPECT_EQ("4|01000000", StoredValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\M", "First"));

    // Every cut of a batch fails cleanly.
    for (DWORD n = 0; n < bytes.size(); ++n) {
        std::vector<BYTE> part(bytes.begin(), bytes.begin() + n);
        // Below 4 bytes there is no complete size field to adjust. From there on it agrees with n,
        // so the refusal has to come from the contents.
        if (n >= 4) std::memcpy(part.data(), &n, 4);
        EXPECT_NE(ERROR_SUCCESS, ExecuteRegistryBatch(n, part.empty() ? nullptr : part.data())) << n;
    }
}

DWORD g_calls = 0;
// Reports success without writing anything, so a test can tell the handler's result from that of a
// real write.
DWORD CountingHandler(HWND, DWORD, const BYTE*)
{
    ++g_calls;
    return ERROR_SUCCESS;
}

TEST_F(RegistryBatchTest, TheElevationPathIsOnlyTakenWhenDenied)
{
    SetRegistryElevationHandler(CountingHandler);
    g_calls = 0;
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, u"SOFTWARE\\E");
    batch.AddDword(u"D", 1);
    EXPECT_EQ(ERROR_SUCCESS, batch.Write(nullptr));
    EXPECT_EQ(0u, g_calls);
    SetRegistryElevationHandler(nullptr);
}

// A machine hive this process may not write: the batch goes to the
// elevation path, which reports its own result.
TEST_F(RegistryBatchTest, ADeniedWriteGoesToTheElevationPath)
{
    const std::string folder = m_dir.Join("machine");
    ASSERT_EQ(0, RunTool("mkdir -p '" + folder + "' && chmod 0555 '" + folder + "'"));
    // Root writes any folder; an immutable one stops it too.
    const bool root = geteuid() == 0;
    // Not every file system or container allows the immutable flag. Without it root could write
    // here, so the test ends early.
    if (root && RunTool("chattr +i '" + folder + "' 2>/dev/null") != 0) return;
    // Undoes the protection on every way out of the test, so the temporary folder can be removed.
    // The immutable flag has to go first, since chmod fails on an immutable folder.
    struct Restore {
        std::string folder;
        bool root;
        ~Restore()
        {
            if (root) RunTool("chattr -i '" + folder + "'");
            RunTool("chmod 0755 '" + folder + "'");
        }
    } restore{folder, root};
    CRegistryBatch batch(HKEY_LOCAL_MACHINE, u"SOFTWARE\\E");
    batch.AddDword(u"D", 1);
    SetRegistryElevationHandler(nullptr);
    // With no handler installed, the caller gets the denial itself.
    EXPECT_EQ(ERROR_ACCESS_DENIED, batch.Write(nullptr));
    SetRegistryElevationHandler(CountingHandler);
    g_calls = 0;
    EXPECT_EQ(ERROR_SUCCESS, batch.Write(nullptr));
    EXPECT_EQ(1u, g_calls);
    SetRegistryElevationHandler(nullptr);
}

} // namespace
