#include "support/GraphStandIn.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "support/ToolRun.h"

GraphStandIn::GraphStandIn()
{
    if (!m_ca.Error().empty()) {
        m_error = "test CA: " + m_ca.Error();
        return;
    }
    for (const char* folder : {"root", "other", "spool"}) ::mkdir(m_dir.Join(folder).c_str(), 0700);
    try {
        m_child = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", TVX_TESTS_DIR "/support/graph_standin.py", "--root", Root(), "--other", Other(),
            "--cert", m_ca.CertFile(), "--key", m_ca.KeyFile(), "--log", LogFile(), "--token", kToken, "--refresh",
            kRefresh, "--spool", m_dir.Join("spool")});
    } catch (const std::exception& e) {
        m_error = e.what();
        return;
    }
    std::string line;
    if (!m_child->ReadLine(line, 20000) || line.empty()) {
        m_error = "the stand-in did not start (python3 missing?)";
        return;
    }
    std::istringstream ports(line);
    ports >> m_port >> m_contentPort;
    if (!m_port || !m_contentPort) m_error = "the stand-in told no ports: " + line;
}

GraphStandIn::~GraphStandIn()
{
    if (m_child) {
        m_child->CloseStdin();   // the stand-in ends when its input does
        m_child->Wait();
    }
}

bool GraphStandIn::Control(const std::string& json)
{
    const std::string file = m_dir.Join("control.json");
    {
        std::ofstream out(file);
        out << json;
    }
    std::string code;
    RunTool("curl -s -o /dev/null -w '%{http_code}' --cacert '" + CaFile() + "' -X POST --data-binary @'" + file +
                "' https://" + Host() + "/__control",
            &code);
    return code == "200";
}

std::vector<std::string> GraphStandIn::LogLines() const
{
    std::vector<std::string> lines;
    std::ifstream in(LogFile());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void GraphStandIn::ClearLog() { std::ofstream(LogFile(), std::ios::trunc); }
