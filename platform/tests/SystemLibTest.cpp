// Libraries opened on first use: what they offer is there, and a library
// or function that is missing ends the process with a message naming it
// instead of a call through nothing.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/curllib.h"
#include "platform/systemlib.h"

namespace {

TEST(SystemLibrary, FunctionsComeFromTheOpenedLibrary)
{
    EXPECT_STREQ("No error", Curl().easy_strerror(CURLE_OK));
    void* libc = OpenSystemLibrary("libc.so.6");
    EXPECT_NE(nullptr, SystemLibraryFunction(libc, "libc.so.6", "strlen"));
}

TEST(SystemLibrary, MissingLibraryOrFunctionEndsWithItsName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OpenSystemLibrary("libtvx-not-there.so.7"), testing::KilledBySignal(SIGABRT),
                "system library libtvx-not-there.so.7 cannot be used");
    EXPECT_EXIT(SystemLibraryFunction(OpenSystemLibrary("libc.so.6"), "libc.so.6", "tvx_no_such_function"),
                testing::KilledBySignal(SIGABRT), "libc.so.6 cannot be used \\(tvx_no_such_function\\)");
}

}   // namespace
