// What the README and docs/ say, checked against the code, so that no
// statement there goes stale: the side-kind table against the kinds'
// registry and their resource texts, the command line's exit codes, every
// figure's bench command, the pictures against the golden images they copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "service/ServiceModule.h"
#include "tasks/SideKinds.h"

namespace {

namespace fs = std::filesystem;
// Fixed at compile time, so these tests read the source tree itself and not a copy beside the
// binary.
const fs::path kSource = TVX_SOURCE_DIR;

// Reads the bytes unchanged, which the picture comparison needs. A file that cannot be opened
// gives an empty string and no error, so callers have to check that they found something.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a "## Title" section, up to the next heading of that level.
std::vector<std::string> Section(const std::string& text, const std::string& title)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Matches "## " at the start of the line only; a "### " heading does not match and stays
        // in the section as an ordinary line.
        if (line.rfind("## ", 0) == 0) {
            if (inside) break;
            // The whole line must equal the heading, so a longer title that begins the same way
            // does not open the section.
            inside = line == "## " + title;
            continue;
        }
        if (inside) out.push_back(line);
    }
    return out;
}

// The cells of each body row of the section's tables (header and rule left out).
std::vector<std::vector<std::string>> TableRows(const std::vector<std::string>& lines)
{
    std::vector<std::vector<std::string>> rows;
    // True while the next table line would be a header. A line that does not start with '|' sets
    // it again, so each of several tables loses its own first line.
    bool header = true;
    for (const std::string& line : lines) {
        if (line.rfind("|", 0) != 0) {
            header = true;
            continue;
        }
        // Tested before the header flag, so the rule line never counts as a header or a row. It
        // has to begin with "|---", without a space after the bar.
        if (line.rfind("|---", 0) == 0) continue;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> cells;
        std::string cell;
        // Starts after the leading bar and stores a cell at each closing one, so text after the
        // last bar is dropped: "| a\|b | x |" gives "a|b" and "x".
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += '|';
                ++i;
            } else if (line[i] == '|') {
                while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
                while (!cell.empty() && cell.back() == ' ') cell.pop_back();
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        rows.push_back(cells);
    }
    return rows;
}

// A cell without a pair of backticks comes back unchanged; the figures test relies on this to tell
// that a command is missing.
std::string Unquote(std::string cell)
{
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
    return cell;
}

// The text of a string id in the program's resource scripts.
std::string ResourceText(UINT id)
{
    std::string name;
    // Two passes: the headers turn the number into its symbol, then the scripts give the quoted
    // text that follows that symbol. Either one missing gives an empty string.
    const std::regex define(R"(#define\s+(\w+)\s+(\d+))");
    for (const auto& entry : fs::directory_iterator(kSource / "lang")) {
        if (entry.path().extension() != ".h") continue;
        const std::string text = ReadText(entry.path());
        for (std::sregex_iterator m(text.begin(), text.end(), define), end; m != end; ++m)
            if (std::stoul((*m)[2]) == id) name = (*m)[1];
    }
    if (name.empty()) return {};
    // The word boundary in front and the white space behind keep the symbol from matching inside a
    // longer one.
    const std::regex line("\\b" + name + "\\s+\"([^\"]*)\"");
    for (const auto& entry : fs::directory_iterator(kSource / "lang")) {
        if (entry.path().extension() != ".rc") continue;
        const std::string text = ReadText(entry.path());
        std::smatch m;
        if (std::regex_search(text, m, line)) return m[1];
    }
    return {};
}

TEST(Readme, SideKindTableListsTheRegistryInOrderWithThePickersTexts)
{
    const auto rows = TableRows(Section(ReadText(kSource / "README.md"), "Side kinds"));
    // Has to hold before the loop, which uses one index for both the registry and the table; the
    // order is therefore checked too.
    ASSERT_EQ(GetFileSysTypeCount(), static_cast<int>(rows.size()));
    for (int i = 0; i < GetFileSysTypeCount(); ++i) {
        const tagSIDE_KIND_ROW* kind = GetFileSysTypeRow(i);
        ASSERT_NE(nullptr, kind);
        ASSERT_GE(rows[i].size(), 4u);
        EXPECT_EQ(Utf8FromWide(kind->displayName), Unquote(rows[i][0])) << "row " << i;
        EXPECT_EQ(ResourceText(kind->descriptionId), rows[i][1]) << Utf8FromWide(kind->displayName);
        EXPECT_FALSE(rows[i][2].empty()) << Utf8FromWide(kind->displayName);
    }
}

TEST(Readme, ExitCodeTableIsTheCommandLines)
{
    const auto rows = TableRows(Section(ReadText(kSource / "README.md"), "The command line"));
    // Each exit code with a phrase its row must contain; the rest of the row's wording is free.
    const std::map<int, std::string> expected = {{kNoSvcSucceeded, "without an error"},
                                                 {kNoSvcFailed, "failed"},
                                                 {kNoSvcNothingRan, "nothing ran"}};
    ASSERT_EQ(expected.size(), rows.size());
    for (const auto& row : rows) {
        ASSERT_EQ(2u, row.size());
        const auto it = expected.find(std::atoi(row[0].c_str()));
        ASSERT_NE(expected.end(), it) << row[0];
        EXPECT_NE(std::string::npos, row[1].find(it->second)) << row[0] << ": " << row[1];
    }
}

// Whether a program of that name is built (an add_executable line).
bool IsBuiltProgram(const std::string& name)
{
    for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator(); ++it) {
        const std::string leaf = it->path().filename().string();
        // Build trees and hidden directories are not entered, so a CMakeLists.txt inside them
        // cannot vouch for a program.
        if (it->is_directory() && (leaf.rfind("build", 0) == 0 || leaf[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        // The space after the name makes it match whole: "add_executable(foo " is not found in
        // "add_executable(foo_bench ". The name must therefore be followed by a space on the same
        // line.
        if (leaf == "CMakeLists.txt" && ReadText(it->path()).find("add_executable(" + name + " ") != std::string::npos)
            return true;
    }
    return false;
}

TEST(Figures, EveryRowNamesABenchThatExists)
{
    const std::string text = ReadText(kSource / "docs/figures.md");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto rows = TableRows(lines);
    // Keeps the test from passing on nothing: an unreadable file or a changed table format would
    // give no rows and the loop would check none.
    ASSERT_GT(rows.size(), 20u);
    for (const auto& row : rows) {
        ASSERT_EQ(6u, row.size()) << row[0];
        const std::string command = Unquote(row[5]);
        // Equal strings mean Unquote found no backticks, so the last cell holds no command.
        ASSERT_NE(command, row[5]) << row[0] << ": no command";
        // The program is the first word that is not an environment
        // setting, taskset's cores or bash.
        std::istringstream words(command);
        std::string word, program;
        // For "taskset -c 0-3 env N=5 bash bench/run.sh" the words up to bash are skipped and
        // program becomes "bench/run.sh".
        while (words >> word && program.empty()) {
            if (word == "taskset" || word == "env" || word == "bash" || word == "-c" || word.find('=') != std::string::npos ||
                word.find_first_not_of("0123456789,-") == std::string::npos)
                continue;
            program = word;
        }
        // A program with a slash is a path below the source root; a bare name must be a built
        // executable.
        const bool exists = program.find('/') != std::string::npos ? fs::exists(kSource / program) : IsBuiltProgram(program);
        EXPECT_TRUE(exists) << row[0] << ": " << command;
    }
}

// docs/images/NAME.png is the app row's golden readme-NAME-96.png.
TEST(Readme, PicturesAreTheGoldenImagesOfTheFirstTaskRow)
{
    const std::string readme = ReadText(kSource / "README.md");
    const std::regex picture(R"(\]\(docs/images/([\w-]+)\.png\))");
    const bool update = std::getenv("TVX_UPDATE_GOLDEN") != nullptr;
    int count = 0;
    for (std::sregex_iterator m(readme.begin(), readme.end(), picture), end; m != end; ++m, ++count) {
        const fs::path shown = kSource / "docs/images" / ((*m)[1].str() + ".png");
        const fs::path golden = kSource / "app/tests/golden" / ("readme-" + (*m)[1].str() + "-96.png");
        ASSERT_TRUE(fs::exists(golden)) << golden;
        // Copying comes before the comparison, so an update run refreshes the picture and then
        // passes on it.
        if (update) fs::copy_file(golden, shown, fs::copy_options::overwrite_existing);
        EXPECT_EQ(ReadText(golden), ReadText(shown)) << shown << " differs from " << golden
                                                     << " (TVX_UPDATE_GOLDEN=1 copies it)";
    }
    // A floor for the matches, so that a changed link style in the README cannot turn the loop
    // into one that checks nothing.
    EXPECT_GE(count, 4);
}

}   // namespace
