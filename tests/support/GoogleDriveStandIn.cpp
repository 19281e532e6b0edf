/*
 * Makes the drive and spool folders, then starts the script on them and takes the port from the
 * line Start returns.
 */
#include "support/GoogleDriveStandIn.h"

#include <sys/stat.h>

GoogleDriveStandIn::GoogleDriveStandIn()
{
    for (const char* folder : {"root", "spool"}) ::mkdir(m_dir.Join(folder).c_str(), 0700);
    const std::string line =
        Start("gdrive_standin.py", {"--root", Root(), "--token", kToken, "--refresh", kRefresh, "--client-id",
                                    kClientId, "--client-secret", kClientSecret, "--spool", m_dir.Join("spool")});
    if (line.empty()) return;
    m_port = unsigned(std::stoul(line));
    // A port of 0 counts as a failure, reported with the whole line.
    if (!m_port) m_error = "the stand-in told no port: " + line;
}
