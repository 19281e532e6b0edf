/*
 * Runs moto_server on a port picked beforehand and polls that port; a missing program or a server
 * that stays silent is left as error text.
 */
#include "support/MotoServer.h"

#include <chrono>
#include <thread>
#include <vector>

#include "support/LoopbackPorts.h"
#include "support/ToolRun.h"

MotoServer::MotoServer()
{
    if (RunTool("command -v moto_server >/dev/null") != 0) {
        m_error = kMissing;
        return;
    }
    m_port = FreeLoopbackPort();
    // exec puts the server in the shell's place, so the child process is moto_server itself and
    // not a shell around it.
    m_child = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec moto_server -H 127.0.0.1 -p " + std::to_string(m_port) + " >'" + m_dir.Join("moto.log") + "' 2>&1"});
    // moto's start takes seconds and far more on a loaded machine.
    for (int i = 0; i < 2400 && !IsListeningOnLoopback(m_port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!IsListeningOnLoopback(m_port)) m_error = "moto_server does not answer: " + Log();
}

std::string MotoServer::Log() const
{
    std::string out;
    RunTool("cat '" + m_dir.Join("moto.log") + "'", &out);
    return out;
}
