/*
 * Makes the bucket folder, starts the script on it and parses the line Start returns as the port;
 * an empty line leaves m_port untouched.
 */
#include "support/GcsStandIn.h"

#include <sys/stat.h>

std::string GcsStandIn::Script() { return TVX_TESTS_DIR "/support/gcs_standin.py"; }

GcsStandIn::GcsStandIn()
{
    ::mkdir(Root().c_str(), 0700);
    const std::string line = Start("gcs_standin.py", {"--root", Root(), "--access", kAccessKey, "--secret", kSecret,
                                                      "--host", kHost},
                                   false);
    if (!line.empty()) m_port = static_cast<unsigned>(std::stoul(line));
}
