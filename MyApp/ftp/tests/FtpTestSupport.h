// Test helpers: the scripted control server (a python program on
// 127.0.0.1), a log sink and a client set up from a property bag.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CErrorMessage.h"
#include "foundation/PropertyBag.h"
#include "ftp/FtpClient.h"
#include "platform/codepage.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace ftptest {

// Converts in two calls: the first, with no buffer, returns the byte count, and the second fills a
// string of exactly that size. The length is passed explicitly, so no terminator is counted or
// written.
inline std::string Utf8(const std::u16string& s)
{
    // A length of zero is an error for the conversion call, so the empty string is answered here.
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::u16string Wide(const std::string& s)
{
    if (s.empty()) return {};
    // UTF-8 never needs more UTF-16 units than it has bytes, so a buffer of the byte count is
    // large enough and one call does it. Two bytes for one accented letter, for example, become
    // one unit.
    std::u16string out(s.size() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()));
    // Cuts the buffer to the units really written; a failed conversion returns 0 and so gives an
    // empty string.
    out.resize(n > 0 ? n : 0);
    return out;
}

// A JSON string literal.
inline std::string J(const std::string& s)
{
    // Quotes, backslashes, CR and LF are escaped and other bytes pass unchanged, so UTF-8 text
    // stays as it is. The reply "200 Ok" with its CR LF ends in the four characters \r\n inside
    // the literal.
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += static_cast<char>(c);
    }
    return out + "\"";
}

// Both parts go through J, so callers pass plain text with real line ends. RuleSteps quotes the
// prefix alone, and its steps must already be valid JSON.
inline std::string Rule(const std::string& prefix, const std::string& reply) { return "[" + J(prefix) + "," + J(reply) + "]"; }
// A rule whose answer is a list of steps (JSON text).
inline std::string RuleSteps(const std::string& prefix, const std::string& steps) { return "[" + J(prefix) + "," + steps + "]"; }

// Answers for an ordinary logon and the commands after it.
inline std::string LogonRules()
{
    // The rules are joined by commas without enclosing brackets, so that Connection can put others
    // in front of them.
    return Rule("USER", "331 Password required.\r\n") + "," + Rule("PASS", "230 Logged on.\r\n") + "," +
           Rule("ACCT", "230 Account ok.\r\n") + "," + Rule("TYPE", "200 Type set.\r\n") + "," +
           Rule("OPTS UTF8", "200 Always in UTF8 mode.\r\n") + "," + Rule("SITE", "220 Site ok.\r\n") + "," +
           Rule("OPEN", "220 Connected.\r\n") + "," + Rule("PWD", "257 \"/home/u\" is the current directory.\r\n") + "," +
           Rule("CWD", "250 Directory changed.\r\n") + "," + Rule("QUIT", "221 Goodbye.\r\n");
}

// The script of one connection: send the greeting, then serve commands by the rules. Extra rules
// stand ahead of the logon rules, so a test's own PWD or "CWD /missing" answer comes before the
// general one.
inline std::string Connection(const std::string& extraRules, const std::string& greeting = "220 Scripted server ready.\r\n")
{
    // Without extra rules the comma must go too, or the JSON list would begin with an empty
    // element.
    std::string rules = extraRules.empty() ? LogonRules() : extraRules + "," + LogonRules();
    return "[[\"send\"," + J(greeting) + "],[\"serve\",[" + rules + "]]]";
}

class ScriptedServer {
public:
    // connections: the JSON list of step lists.
    explicit ScriptedServer(const std::string& connections, const std::string& cert = "", const std::string& key = "")
    {
        const std::string path = m_dir.Join("script.json");
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before the child starts.
        std::ofstream(path) << "{\"connections\":" << connections << ",\"cert\":" << J(cert) << ",\"key\":" << J(key) << "}";
        m_child = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", std::string(TVX_SOURCE_DIR) + "/MyApp/ftp/tests/scripted_ftp_server.py", path});
        std::string line;
        // Waits up to 10 seconds for the server's first line; "PORT 40021" gives 40021. With no
        // such line the port stays 0, which tests can check before they connect.
        if (m_child->ReadLine(line, 10000) && line.rfind("PORT ", 0) == 0) m_port = std::stoul(line.substr(5));
    }
    unsigned Port() const { return m_port; }
    // The commands of the next connection, once it ended.
    std::vector<std::string> Commands(int timeoutMs = 10000)
    {
        std::vector<std::string> commands;
        std::string line;
        // Each call uses up the lines of one connection, so connections are taken in order and a
        // call with its result dropped skips one. The timeout counts per line; when it runs out,
        // what was read so far is returned.
        while (m_child->ReadLine(line, timeoutMs)) {
            if (line == "CLOSED") break;
            if (line.rfind("CMD ", 0) == 0) commands.push_back(line.substr(4));
        }
        return commands;
    }

    // Every line the server printed for the next connection, once it ended.
    std::vector<std::string> Output(int timeoutMs = 10000)
    {
        std::vector<std::string> lines;
        std::string line;
        while (m_child->ReadLine(line, timeoutMs)) {
            if (line == "CLOSED") break;
            lines.push_back(line);
        }
        return lines;
    }

private:
    // Declared before the child so that it is destroyed after it: the script's folder outlives the
    // process started with it.
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_child;
    unsigned m_port = 0;
};

class LogSink : public IFileSysNotify {
public:
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_MESSAGES; }
    void OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text) override { lines.emplace_back(level, Utf8(text)); }
    bool Has(const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.second.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> lines;
};

// A client with an error table and a log sink.
class Client {
public:
    Client()
    {
        table = new CErrorMessage();
        ftp.SetErrorTable(table);
        ftp.SetEventSink(&sink, 1);
    }
    ~Client() { table->Release(); }
    // The text of the client's last error.
    std::string LastErrorText()
    {
        // Zeroed first, so that the text reads as empty if nothing is written to it.
        WCHAR buffer[700] = {};
        ftp.FormatErrorMessage(ftp.GetLastErrorCode(), buffer, 700);
        return Utf8(buffer);
    }
    std::string ErrorText(DWORD code)
    {
        WCHAR buffer[700] = {};
        ftp.FormatErrorMessage(code, buffer, 700);
        return Utf8(buffer);
    }

    CErrorMessage* table;
    // Declared before ftp, so the client is destroyed first and its sink is still there while it
    // goes.
    LogSink sink;
    nsFTP::CFtpClient ftp;
};

// The settings of a side on 127.0.0.1.
inline void Settings(CVykPropertyBag& bag, unsigned port, const std::u16string& user = u"u",
                     const std::u16string& password = u"p", int useSsl = 0)
{
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetInt("iPort", static_cast<int>(port));
    bag.SetString("szUser", user.c_str());
    bag.SetProtectedString("szPassword", password.c_str());
    bag.SetInt("iUseSSL", useSsl);
}

}   // namespace ftptest
