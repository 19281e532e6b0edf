// The add-on library check: libraries built by the test with and without
// the export, one whose constructor would leave a marker, and files that
// are no library at all.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/codepage.h"
#include "settingsui/AddOnCheck.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

std::string BuildLibrary(const TempDir& dir, const std::string& name, const std::string& source)
{
    const std::string c = dir.Join(name + ".c"), so = dir.Join(name + ".so");
    std::ofstream(c) << source;
    EXPECT_EQ(0, RunTool("cc -shared -fPIC -o '" + so + "' '" + c + "'")) << name;
    return so;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}   // namespace

TEST(AddOnCheck, TheExportIsReadNeverRun)
{
    TempDir dir;
    const std::string marker = dir.Join("constructor-ran");
    const std::string with = BuildLibrary(dir, "with", "int AddOnInterface(int a) { return a; }\n");
    const std::string without = BuildLibrary(dir, "without", "int OtherInterface(int a) { return a; }\n");
    const std::string undefined = BuildLibrary(dir, "undefined", "extern int AddOnInterface(int);\nint Use(void) { return AddOnInterface(1); }\n");
    const std::string hostile = BuildLibrary(dir, "hostile",
                                             "#include <stdio.h>\n"
                                             "__attribute__((constructor)) static void Mark(void) {\n"
                                             "  FILE* f = fopen(\"" + marker + "\", \"w\"); if (f) fclose(f); }\n"
                                             "int AddOnInterface(int a) { return a; }\n");
    std::ofstream(dir.Join("notes.txt")) << "not a library\n";
    RunTool("head -c 200 '" + with + "' > '" + dir.Join("truncated.so") + "'");
    RunTool("head -c 4 '" + with + "' > '" + dir.Join("magic-only.so") + "'");
    const std::pair<std::string, int> rows[] = {
        {with, 1},
        {hostile, 1},
        {without, 0},
        {undefined, 0},   // an import of the name is no export
        {dir.Join("notes.txt"), 0},
        {dir.Join("truncated.so"), 0},
        {dir.Join("magic-only.so"), 0},
        {dir.Join("missing.so"), 0},
        {dir.Path(), 0},   // a folder
    };
    for (const auto& [path, found] : rows) EXPECT_EQ(found, HasAddOnInterfaceExport(WideFromUtf8(path).c_str())) << path;
    EXPECT_FALSE(Exists(marker)) << "the check ran the library's constructor";

    std::ifstream in(with, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(1, HasAddOnInterfaceExportInImage(bytes.data(), bytes.size()));
    EXPECT_EQ(0, HasAddOnInterfaceExportInImage(bytes.data(), bytes.size() / 3));
}
