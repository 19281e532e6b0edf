/*
 * Runs a python3 script as a child process and steers it over HTTP. Start returns the first line
 * the script prints, or an empty string with m_error set; a derived class reads its ports from
 * that line, and Host and Control work only once m_port holds one. The child writes the request
 * log, which LogLines reads afresh on each call.
 */
#include "support/StandInProcess.h"

#include <fstream>

#include "support/ToolRun.h"

std::string StandInProcess::Start(const char* script, std::vector<std::string> arguments, bool tls)
{
    m_tls = tls;
    if (tls && !m_ca.Error().empty()) {
        m_error = "test CA: " + m_ca.Error();
        return std::string();
    }
    std::vector<std::string> argv{"/usr/bin/python3", std::string(TVX_TESTS_DIR "/support/") + script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (tls)
        for (const std::string& a : {std::string("--cert"), m_ca.CertFile(), std::string("--key"), m_ca.KeyFile()})
            argv.push_back(a);
    argv.push_back("--log");
    argv.push_back(LogFile());
    try {
        m_child = std::make_unique<ChildProcess>(argv);
    } catch (const std::exception& e) {
        m_error = e.what();
        return std::string();
    }
    std::string line;
    // An empty line counts as failure too, since callers tell failure by the empty return value.
    if (!m_child->ReadLine(line, 20000) || line.empty()) {
        m_error = "the stand-in did not start (python3 missing?)";
        return std::string();
    }
    return line;
}

StandInProcess::~StandInProcess()
{
    if (m_child) {
        // Closing comes first, or Wait would block on a child still reading its input.
        m_child->CloseStdin();   // the stand-in ends when its input does
        m_child->Wait();
    }
}

bool StandInProcess::Control(const std::string& json)
{
    const std::string file = m_dir.Join("control.json");
    {
        // The inner scope closes the stream, so the text is on disk before curl reads it.
        std::ofstream out(file);
        out << json;
    }
    std::string code;
    const std::string url = (m_tls ? "--cacert '" + CaFile() + "' https://" : std::string("http://")) + Host();
    RunTool("curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary @'" + file + "' " + url + "/__control", &code);
    return code == "200";
}

std::vector<std::string> StandInProcess::LogLines() const
{
    std::vector<std::string> lines;
    std::ifstream in(LogFile());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void StandInProcess::ClearLog() { std::ofstream(LogFile(), std::ios::trunc); }
