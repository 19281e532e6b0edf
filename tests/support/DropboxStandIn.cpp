#include "support/DropboxStandIn.h"

#include <fstream>
#include <sys/stat.h>

#include "support/ToolRun.h"

DropboxStandIn::DropboxStandIn()
{
    if (!m_ca.Error().empty()) {
        m_error = "test CA: " + m_ca.Error();
        return;
    }
    ::mkdir(Root().c_str(), 0700);
    ::mkdir(m_dir.Join("spool").c_str(), 0700);
    try {
        m_child = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", TVX_TESTS_DIR "/support/dropbox_standin.py", "--root", Root(), "--cert",
            m_ca.CertFile(), "--key", m_ca.KeyFile(), "--log", LogFile(), "--token", kToken, "--refresh", kRefresh,
            "--spool", m_dir.Join("spool")});
    } catch (const std::exception& e) {
        m_error = e.what();
        return;
    }
    std::string line;
    if (!m_child->ReadLine(line, 20000) || line.empty()) {
        m_error = "the stand-in did not start (python3 missing?)";
        return;
    }
    m_port = static_cast<unsigned>(std::stoul(line));
}

DropboxStandIn::~DropboxStandIn()
{
    if (m_child) {
        m_child->CloseStdin();   // the stand-in ends when its input does
        m_child->Wait();
    }
}

bool DropboxStandIn::Control(const std::string& json)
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

std::vector<std::string> DropboxStandIn::LogLines() const
{
    std::vector<std::string> lines;
    std::ifstream in(LogFile());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void DropboxStandIn::ClearLog() { std::ofstream(LogFile(), std::ios::trunc); }
