#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// The test program's guard removes what is left of the folder when the
// program ends, however it ends (guard/ProcessGuard.cpp).
__attribute__((weak)) void TvxTestFolderNews(char change, const std::string& path);

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tvx-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    if (TvxTestFolderNews) TvxTestFolderNews('+', m_path);
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    // What could not go now is the guard's to retry.
    if (TvxTestFolderNews && !std::filesystem::exists(std::filesystem::symlink_status(m_path, ec)))
        TvxTestFolderNews('-', m_path);
}
