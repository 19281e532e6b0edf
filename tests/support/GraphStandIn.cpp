/*
 * Makes three folders, starts the script on them and reads two ports from the line Start returns.
 */
#include "support/GraphStandIn.h"

#include <sstream>
#include <sys/stat.h>

GraphStandIn::GraphStandIn()
{
    for (const char* folder : {"root", "other", "spool"}) ::mkdir(m_dir.Join(folder).c_str(), 0700);
    const std::string line = Start("graph_standin.py", {"--root", Root(), "--other", Other(), "--token", kToken,
                                                       "--refresh", kRefresh, "--spool", m_dir.Join("spool")});
    if (line.empty()) return;
    std::istringstream ports(line);
    ports >> m_port >> m_contentPort;
    // A line with one number, such as "8080", leaves m_contentPort at 0 and ends here.
    if (!m_port || !m_contentPort) m_error = "the stand-in told no ports: " + line;
}
