#include "support/DropboxStandIn.h"

#include <sys/stat.h>

DropboxStandIn::DropboxStandIn()
{
    ::mkdir(Root().c_str(), 0700);
    ::mkdir(m_dir.Join("spool").c_str(), 0700);
    const std::string line = Start("dropbox_standin.py", {"--root", Root(), "--token", kToken, "--refresh", kRefresh,
                                                         "--spool", m_dir.Join("spool")});
    if (!line.empty()) m_port = static_cast<unsigned>(std::stoul(line));
}
