/*
 * Checks how a program path and its arguments become a process: splitting argument text, choosing
 * an interpreter, passing arguments unchanged, and reporting exit codes or errors. Most runs use a
 * small shell script that records its arguments in a file, which is read back and compared after
 * the process has ended. The helpers write scripts, decode that record and wait for a process.
 * SplitArguments and ProgramArgv are also tested directly, without starting anything.
 */
#include "tasks/RunProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "support/TempDir.h"

namespace {

// Writes each argument NUL-terminated into the file named by the first,
// then exits with 7.
const char* kRecorder = "#!/bin/sh\nout=$1; shift\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out\"\nexit 7\n";

void WriteFile(const std::string& path, const std::string& text, mode_t mode)
{
    // The temporary stream closes at the end of this statement. The script must not be open for
    // writing when it is started, or Linux refuses to execute it.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// Splits the record at each NUL, so empty arguments and ones with spaces or line breaks survive.
// Text after the last NUL would be dropped.
std::vector<std::string> Recorded(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> out;
    std::string text = all.str(), item;
    for (char c : text) {
        if (c == 0) out.push_back(item), item.clear();
        else item += c;
    }
    return out;
}

// Waits up to ten seconds and returns the exit code. It also closes the handle, so a caller can
// use it only once and must do any other query before.
DWORD WaitExit(HANDLE process)
{
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    CloseHandle(process);
    return code;
}

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

}  // namespace

TEST(RunProgram, ScriptAtPathWithSpaceGetsItsArgumentsExactly)
{
    TempDir dir;
    mkdir(dir.Join("my scripts").c_str(), 0755);
    const std::string out = dir.Join("args");
    // This file appears only if a shell expands one of the two touch arguments below, so its
    // absence shows that they stayed plain text.
    const std::string canary = dir.Join("pwned");
    const std::vector<std::string> args = {
        "plain", "two words", "say \"hi\"", "a;b", "$(touch " + canary + ")", "`touch " + canary + "`",
        "x & y | z", "%PATH%", "'single'", "", "back\\slash\\",
    };
    // The recorder takes the output path as its first argument and shifts it away, so the record
    // must equal args without it.
    std::vector<std::u16string> argv = {W(out)};
    for (const auto& a : args) argv.push_back(W(a));
    // Executable and not: both run through the interpreter line.
    for (mode_t mode : {0755, 0644}) {
        const std::string script = dir.Join("my scripts/record args.sh");
        WriteFile(script, kRecorder, mode);
        HANDLE process = RunProgram(W(script).c_str(), argv, 0);
        ASSERT_NE(process, nullptr) << GetLastError();
        EXPECT_EQ(WaitExit(process), 7u);
        // A failure prints the mode in decimal: 420 is 0644 and 493 is 0755.
        EXPECT_EQ(Recorded(out), args) << mode;
        struct stat st;
        EXPECT_NE(stat(canary.c_str(), &st), 0) << "an argument ran a command";
    }
}

TEST(RunProgram, ArgumentTextSplitsLikeACommandLine)
{
    const struct {
        const char16_t* text;
        std::vector<std::u16string> args;
    } cases[] = {
        {u"", {}},
        {u"  a  b\tc ", {u"a", u"b", u"c"}},
        {u"\"C:\\My Scripts\\a.bat\" x", {u"C:\\My Scripts\\a.bat", u"x"}},
        {u"say \\\"hi\\\" \"\"", {u"say", u"\"hi\"", u""}},
        {u"a\\\\\"b c\" d\\e", {u"a\\b c", u"d\\e"}},
        {u"$(id);rm -rf / &", {u"$(id);rm", u"-rf", u"/", u"&"}},
    };
    // Backslashes matter only before a quote: \" is a literal quote, two before a quote give one
    // backslash and the quote still opens, and d\e stays as it is. An empty pair of quotes is an
    // empty argument. Shell characters such as ; and $( have no meaning here.
    for (const auto& c : cases) EXPECT_EQ(SplitArguments(c.text), c.args) << Utf8FromWide(c.text);

    TempDir dir;
    const std::string script = dir.Join("rec.sh"), out = dir.Join("out");
    WriteFile(script, kRecorder, 0644);
    const std::u16string text = u"\"" + W(out) + u"\" one \"two three\" ;$(false)";
    EXPECT_EQ(WaitExit(RunProgram(W(script).c_str(), text.c_str(), 0)), 7u);
    EXPECT_EQ(Recorded(out), (std::vector<std::string>{"one", "two three", ";$(false)"}));
    // Without a path the program is the first argument.
    const std::u16string whole = u"\"" + W(script) + u"\" " + text;
    EXPECT_EQ(WaitExit(RunProgram(u"", whole.c_str(), 0)), 7u);
    EXPECT_EQ(Recorded(out), (std::vector<std::string>{"one", "two three", ";$(false)"}));
}

TEST(RunProgram, InterpretersByExtensionAndLine)
{
    TempDir dir;
    const std::string batch = dir.Join("job.BAT"), ps = dir.Join("job.PS1"), lined = dir.Join("tool.bat");
    WriteFile(batch, "exit 3\n", 0644);
    WriteFile(ps, "exit 3\n", 0644);
    WriteFile(lined, "#! /usr/bin/env  -S python3 -I \nimport sys\n", 0644);
    // The extension is matched without regard to case, and .BAT goes to the shell.
    EXPECT_EQ(ProgramArgv(W(batch).c_str(), {u"x"}), (std::vector<std::u16string>{u"/bin/sh", W(batch), u"x"}));
    EXPECT_EQ(ProgramArgv(W(ps).c_str(), {}),
              (std::vector<std::u16string>{u"pwsh", u"-NoProfile", u"-File", W(ps)}));
    // An interpreter line wins over the .bat extension. All after the interpreter stays one
    // argument with the outer blanks removed, as Linux does it, and env -S then splits it.
    EXPECT_EQ(ProgramArgv(W(lined).c_str(), {u"y"}),
              (std::vector<std::u16string>{u"/usr/bin/env", u"-S python3 -I", W(lined), u"y"}));
    // A dot inside a folder name is no extension.
    EXPECT_EQ(ProgramArgv(u"/opt/x.bat/run", {}), (std::vector<std::u16string>{u"/opt/x.bat/run"}));
    // With a ready argument list, an empty path gives no command; only the text form takes its
    // program from the first argument.
    EXPECT_EQ(ProgramArgv(u"", {u"x"}), std::vector<std::u16string>{});

    EXPECT_EQ(WaitExit(RunProgram(W(batch).c_str(), std::vector<std::u16string>{}, 0)), 3u);
}

TEST(RunProgram, ExitCodesAndFailures)
{
    // Runs until the test lets it end.
    TempDir gate;
    const std::string go = gate.Join("go");
    // sh -c puts the argument after the command into $0, so the path of the gate file needs no
    // quoting inside the script.
    HANDLE process = RunProgram(
        u"sh", std::vector<std::u16string>{u"-c", u"while [ ! -e \"$0\" ]; do sleep 0.01; done; exit 42", W(go)}, 0);
    ASSERT_NE(process, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(process, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_NE(GetProcessId(process), 0u);
    // Creating the file ends the loop. It must come after the checks above, which need a process
    // that is still running.
    std::ofstream(go) << "";
    EXPECT_EQ(WaitExit(process), 42u);
    // A process ended by a signal reports 128 plus the signal number, here 137.
    EXPECT_EQ(WaitExit(RunProgram(u"sh", u"-c \"kill -9 $$\"", 0)), 128u + 9);

    // Clears the last error, so the code checked below must come from this call.
    SetLastError(0);
    EXPECT_EQ(RunProgram(u"", u"", 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RunProgram(nullptr, static_cast<const WCHAR*>(nullptr), 0), nullptr);
    EXPECT_EQ(RunProgram(u"/nonexistent/program", u"a", 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    TempDir dir;
    const std::string data = dir.Join("data.txt");
    // Executable by its mode, but with neither a known binary format, an interpreter line nor a
    // script extension, so it can't be started.
    WriteFile(data, "no interpreter line\n", 0755);
    EXPECT_EQ(RunProgram(W(data).c_str(), u"", 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    // A last argument of 1 asks for elevated rights. Root already has them and the program simply
    // runs; other users get an error and no process.
    if (geteuid() != 0) {
        EXPECT_EQ(RunProgram(u"true", u"", 1), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ELEVATION_REQUIRED);
    } else {
        EXPECT_EQ(WaitExit(RunProgram(u"true", u"", 1)), 0u);
    }
}
