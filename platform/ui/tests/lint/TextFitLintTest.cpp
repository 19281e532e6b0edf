// The text-fit lint on the program's own module and on every language
// module built, at the screen's DPI of this program (96 or 192): each
// text fits its control and no two visible controls overlap. A fixture
// module with a label one dialog unit too narrow shows that a misfit
// fails, named.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "TemplateLint.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/resources.h"

namespace {

std::string Lines(const std::vector<std::string>& faults)
{
    std::ostringstream out;
    for (const std::string& f : faults) out << "\n  " << f;
    return out.str();
}

std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ';');)
        if (!item.empty()) out.push_back(item);
    return out;
}

HMODULE LoadModule(const std::string& path)
{
    return LoadLibraryExW(WideFromUtf8(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

std::string FileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

} // namespace

TEST(TextFitLint, EveryTemplateOfTheProgramModuleFits)
{
    const std::vector<std::string> names = lint::DialogNames(GetModuleHandleW(nullptr));
    for (const char* id : {"#102", "#104", "#527", "#528", "#548", "#549", "#899", "#932"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), id)) << id;
    int checked = 0;
    const std::vector<std::string> faults = lint::LintModule(GetModuleHandleW(nullptr), "TarvenixApp.res", &checked);
    EXPECT_EQ(static_cast<int>(names.size()), checked);
    EXPECT_TRUE(faults.empty()) << Lines(faults);
}

TEST(TextFitLint, EveryTemplateOfEachLanguageModuleFits)
{
    const std::vector<std::string> modules = Split(TVX_LANGUAGE_MODULES);
    ASSERT_FALSE(modules.empty());
    for (const std::string& path : modules) {
        HMODULE module = LoadModule(path);
        ASSERT_NE(nullptr, module) << path << ": error " << GetLastError();
        int checked = 0;
        const std::vector<std::string> faults = lint::LintModule(module, FileName(path), &checked);
        EXPECT_GT(checked, 0) << path;
        EXPECT_TRUE(faults.empty()) << Lines(faults);
        FreeLibrary(module);
    }
}

TEST(TextFitLint, ALabelOneUnitTooNarrowFailsNamingIt)
{
    HMODULE module = LoadModule(TVX_LINT_MISFIT_MODULE);
    ASSERT_NE(nullptr, module) << GetLastError();
    int checked = 0;
    const std::vector<std::string> faults = lint::LintModule(module, "Misfit.res", &checked);
    EXPECT_EQ(1, checked);
    ASSERT_EQ(1u, faults.size()) << Lines(faults);
    const std::string& f = faults[0];
    EXPECT_NE(std::string::npos, f.find("Misfit.res, template #100, control 11 (Static) \"Port:\""))
        << f;
    EXPECT_NE(std::string::npos, f.find(" px, the control gives ")) << f;
    FreeLibrary(module);
}

TEST(TextFitLint, TheProgramsTextsKeepTheirMarginOfFourUnits)
{
    // The convention the templates are drawn to: a text on one line leaves
    // 4 dialog units free in its control.
    std::vector<std::string> faults = lint::LintModule(GetModuleHandleW(nullptr), "TarvenixApp.res", nullptr, 4);
    for (const std::string& path : Split(TVX_LANGUAGE_MODULES)) {
        HMODULE module = LoadModule(path);
        ASSERT_NE(nullptr, module) << path;
        for (std::string& f : lint::LintModule(module, FileName(path), nullptr, 4)) faults.push_back(std::move(f));
        FreeLibrary(module);
    }
    EXPECT_TRUE(faults.empty()) << Lines(faults);
}
