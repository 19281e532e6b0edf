#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "foundation/CommMappingFile.h"
#include "foundation/Privileges.h"
#include "foundation/SharedObjects.h"
#include "platform/heap.h"
#include "platform/mutex.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

class SharedObjectsTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVENIX_RUNTIME_DIR", m_dir.Join("rt").c_str(), 1); }
    void TearDown() override { unsetenv("TARVENIX_RUNTIME_DIR"); }
    bool Exists(const std::string& rel) const
    {
        struct stat st;
        return stat(m_dir.Join(rel).c_str(), &st) == 0;
    }
    TempDir m_dir;
};

TEST_F(SharedObjectsTest, SecondProcessGetsTwoAndSeesTheFirstsData)
{
    ChildProcess first({TVX_FOUNDATION_TEST_HELPER, "comm-create", "TvxInstances", "27496", "first process"});
    std::string line;
    ASSERT_TRUE(first.ReadLine(line));
    ASSERT_EQ("created 1", line);

    CCommMappingFile block(u"TvxInstances");
    EXPECT_EQ(2, block.Create(27496, FALSE));
    EXPECT_TRUE(block.Existed());
    DWORD size = 0;
    const char* view = static_cast<const char*>(block.Map(&size));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(27496u, size);
    EXPECT_STREQ("first process", view);
    EXPECT_EQ(1, block.Create(27496, FALSE));   // a view is mapped already
    first.CloseStdin();
    EXPECT_EQ(0, first.Wait());
    block.Close();
    EXPECT_FALSE(block.Existed());
    EXPECT_EQ(1, block.Create(27496, FALSE));   // nobody else had it: new
}

TEST_F(SharedObjectsTest, MappingFileStaysClosedAfterAFailure)
{
    CCommMappingFile missing(u"Missing");
    EXPECT_FALSE(missing.Open(TRUE));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(nullptr, missing.Map(nullptr));
    CCommMappingFile empty(u"Empty");
    EXPECT_EQ(0, empty.Create(0, FALSE));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    CCommMappingFile writer(u"Block");
    ASSERT_EQ(1, writer.Create(4096, FALSE));
    char* w = static_cast<char*>(writer.Map(nullptr));
    ASSERT_NE(nullptr, w);
    std::strcpy(w, "shared");
    CCommMappingFile reader(u"Block");
    ASSERT_TRUE(reader.Open(TRUE));
    DWORD size = 1;
    const char* r = static_cast<const char*>(reader.Map(&size));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0u, size);   // not known after Open; the view covers it all
    EXPECT_STREQ("shared", r);
    EXPECT_EQ(0, r[4095]);

    // Asking more of an existing block than it has never maps past its end.
    CCommMappingFile bigger(u"Block");
    EXPECT_EQ(2, bigger.Create(8192, FALSE));
    EXPECT_EQ(nullptr, bigger.Map(&size));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

TEST_F(SharedObjectsTest, GlobalMutexPrefersTheGlobalNameAndFallsBack)
{
    HANDLE a = CreateGlobalMutex(FALSE, u"{49D3BBE5-E6EC-5DC3-D1D0-25248D93AD6A}", TRUE);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_TRUE(Exists("rt/global/{49D3BBE5-E6EC-5DC3-D1D0-25248D93AD6A}.mutex"));
    HANDLE b = CreateGlobalMutex(TRUE, u"{49D3BBE5-E6EC-5DC3-D1D0-25248D93AD6A}", TRUE);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0));   // not taken: it existed
    EXPECT_TRUE(ReleaseMutex(a));
    CloseHandle(b);
    CloseHandle(a);

    HANDLE local = CreateGlobalMutex(FALSE, u"Observers", FALSE);
    ASSERT_NE(nullptr, local);
    EXPECT_TRUE(Exists("rt/local/Observers.mutex"));
    CloseHandle(local);

    // Where "Global\" objects cannot be made, the plain name still works.
    ASSERT_EQ(0, chmod(m_dir.Join("rt/global").c_str(), 0755));
    HANDLE fallback = CreateGlobalMutex(TRUE, u"TempFiles", TRUE);
    ASSERT_NE(nullptr, fallback);
    EXPECT_TRUE(Exists("rt/local/TempFiles.mutex"));
    EXPECT_TRUE(ReleaseMutex(fallback));
    CloseHandle(fallback);
}

TEST(SharedObjectSecurity, IsARevisionOneDescriptorWithoutGrants)
{
    PSECURITY_DESCRIPTOR sd = CreateSharedObjectSecurity();
    ASSERT_NE(nullptr, sd);
    EXPECT_EQ(1, static_cast<SECURITY_DESCRIPTOR*>(sd)->Revision);
    EXPECT_EQ(nullptr, static_cast<SECURITY_DESCRIPTOR*>(sd)->Dacl);
    FreeSecurity(sd);
    FreeSecurity(nullptr);
}

std::vector<BYTE> TokenSnapshot()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<BYTE> buf(1024);
    DWORD len = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenPrivileges, buf.data(), static_cast<DWORD>(buf.size()), &len));
    CloseHandle(token);
    buf.resize(len);
    return buf;
}

void Disable(const WCHAR* name)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid));
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    CloseHandle(token);
}

TEST(Privileges, SavedStateIsPutBackExactly)
{
    Disable(SE_CREATE_GLOBAL_NAME);   // so that enabling changes something on every machine
    Disable(SE_CHANGE_NOTIFY_NAME);
    const std::vector<BYTE> before = TokenSnapshot();

    PrivilegeEnabler enabler;
    PrivilegeEnablerInit(&enabler);
    EXPECT_FALSE(PrivilegeEnablerRestore(&enabler));   // nothing saved yet
    EXPECT_TRUE(EnableBackupPrivileges(&enabler, TRUE));
    EXPECT_NE(before, TokenSnapshot());
    ASSERT_NE(nullptr, enabler.saved);
    EXPECT_TRUE(PrivilegeEnablerRestore(&enabler));
    EXPECT_EQ(nullptr, enabler.saved);
    EXPECT_EQ(before, TokenSnapshot());

    // Two saving adjustments: the restore goes back before the first.
    const WCHAR* const first[] = {SE_CREATE_GLOBAL_NAME, u"SeNoSuchPrivilege"};
    const WCHAR* const second[] = {SE_CREATE_GLOBAL_NAME, SE_CHANGE_NOTIFY_NAME};
    EXPECT_TRUE(PrivilegeEnablerAdjust(&enabler, first, 2, FALSE, TRUE));
    EXPECT_TRUE(PrivilegeEnablerAdjust(&enabler, second, 2, FALSE, TRUE));
    ASSERT_NE(nullptr, enabler.saved);
    EXPECT_EQ(2u, enabler.saved->PrivilegeCount);
    PrivilegeEnablerFree(&enabler);
    EXPECT_EQ(before, TokenSnapshot());
}

TEST(Privileges, PreviousStateListsWhatChangedAndRemovalFails)
{
    Disable(SE_CREATE_GLOBAL_NAME);
    const WCHAR* const names[] = {u"SeNoSuchPrivilege", SE_CREATE_GLOBAL_NAME};
    TOKEN_PRIVILEGES* previous = nullptr;
    ASSERT_TRUE(AdjustPrivileges(names, 2, FALSE, &previous));
    ASSERT_NE(nullptr, previous);
    ASSERT_EQ(1u, previous->PrivilegeCount);
    EXPECT_EQ(30u, previous->Privileges[0].Luid.LowPart);
    EXPECT_EQ(0u, previous->Privileges[0].Attributes & SE_PRIVILEGE_ENABLED);
    HeapFree(GetProcessHeap(), 0, previous);

    EXPECT_FALSE(AdjustPrivileges(names, 2, TRUE, &previous));
    EXPECT_EQ(nullptr, previous);
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
}

} // namespace
