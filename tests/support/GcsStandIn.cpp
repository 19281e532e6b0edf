#include "support/GcsStandIn.h"

#include <fstream>
#include <sys/stat.h>

#include "support/ToolRun.h"

std::string GcsStandIn::Script() { return TVX_TESTS_DIR "/support/gcs_standin.py"; }

GcsStandIn::GcsStandIn()
{
    ::mkdir(Root().c_str(), 0700);
    try {
        m_child = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", Script(), "--root", Root(), "--log", LogFile(), "--access", kAccessKey, "--secret",
            kSecret, "--host", kHost});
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

GcsStandIn::~GcsStandIn()
{
    if (m_child) {
        m_child->CloseStdin();   // the stand-in ends when its input does
        m_child->Wait();
    }
}

bool GcsStandIn::Control(const std::string& json)
{
    const std::string file = m_dir.Join("control.json");
    {
        std::ofstream out(file);
        out << json;
    }
    std::string code;
    RunTool("curl -s -o /dev/null -w '%{http_code}' -X POST --data-binary @'" + file + "' http://127.0.0.1:" +
                std::to_string(m_port) + "/__control",
            &code);
    return code == "200";
}

std::vector<std::string> GcsStandIn::LogLines() const
{
    std::vector<std::string> lines;
    std::ifstream in(LogFile());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void GcsStandIn::ClearLog() { std::ofstream(LogFile(), std::ios::trunc); }
