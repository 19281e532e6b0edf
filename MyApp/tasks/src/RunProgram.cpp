#include "tasks/RunProgram.h"

#include <cstdio>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace {

std::u16string Extension(const std::u16string& path)
{
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos || path.find_first_of(u"\\/", dot) != std::u16string::npos) return {};
    std::u16string ext = path.substr(dot);
    for (auto& c : ext)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return ext;
}

// The interpreter line of a script: the interpreter and, as the kernel
// reads it, the rest of the line as one optional argument.
bool InterpreterLine(const std::u16string& path, std::vector<std::u16string>* out)
{
    FILE* f = std::fopen(Utf8FromWide(path).c_str(), "rb");
    if (!f) return false;
    char line[512];
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    if (n < 3 || line[0] != '#' || line[1] != '!') return false;
    std::string text(line + 2, n - 2);
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string::npos && n == sizeof line - 1) return false;   // no line end in reach
    if (end != std::string::npos) text.resize(end);
    const char* blanks = " \t";
    const size_t b = text.find_first_not_of(blanks);
    if (b == std::string::npos) return false;
    const size_t e = text.find_first_of(blanks, b);
    out->push_back(WideFromUtf8(text.substr(b, e == std::string::npos ? std::string::npos : e - b)));
    if (e != std::string::npos) {
        const size_t a = text.find_first_not_of(blanks, e);
        if (a != std::string::npos) {
            const size_t last = text.find_last_not_of(blanks);
            out->push_back(WideFromUtf8(text.substr(a, last - a + 1)));
        }
    }
    return true;
}

}  // namespace

std::vector<std::u16string> SplitArguments(const WCHAR* text)
{
    std::vector<std::u16string> out;
    if (!text) return out;
    const std::u16string s(text);
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
        if (i >= s.size()) break;
        std::u16string arg;
        bool quoted = false;
        while (i < s.size() && (quoted || (s[i] != u' ' && s[i] != u'\t'))) {
            if (s[i] == u'\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == u'\\') ++n, ++i;
                if (i < s.size() && s[i] == u'"') {
                    arg.append(n / 2, u'\\');
                    if (n % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(n, u'\\');
                }
            } else if (s[i] == u'"') {
                quoted = !quoted;
                ++i;
            } else {
                arg += s[i++];
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

std::vector<std::u16string> ProgramArgv(const WCHAR* path, const std::vector<std::u16string>& arguments)
{
    std::vector<std::u16string> argv;
    if (!path || !path[0]) return argv;
    const std::u16string program(path);
    const std::u16string ext = Extension(program);
    if (InterpreterLine(program, &argv)) {
        argv.push_back(program);
    } else if (ext == u".bat" || ext == u".cmd") {
        argv = {u"/bin/sh", program};
    } else if (ext == u".ps1") {
        argv = {u"pwsh", u"-NoProfile", u"-File", program};
    } else {
        argv = {program};
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

HANDLE RunProgram(const WCHAR* path, const std::vector<std::u16string>& arguments, int elevate)
{
    std::vector<std::u16string> argv;
    if (path && path[0]) {
        argv = ProgramArgv(path, arguments);
    } else if (!arguments.empty() && !arguments[0].empty()) {
        argv = ProgramArgv(arguments[0].c_str(), std::vector<std::u16string>(arguments.begin() + 1, arguments.end()));
    }
    if (argv.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (elevate && geteuid() != 0) {
        SetLastError(ERROR_ELEVATION_REQUIRED);
        return nullptr;
    }
    std::vector<const WCHAR*> pointers;
    for (const auto& a : argv) pointers.push_back(a.c_str());
    return CreateProcessFromArgv(pointers.data(), static_cast<int>(pointers.size()));
}

HANDLE RunProgram(const WCHAR* path, const WCHAR* arguments, int elevate)
{
    return RunProgram(path, SplitArguments(arguments), elevate);
}
