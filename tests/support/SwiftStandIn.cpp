/*
 * Starts the Swift script over one root folder and learns two ports from its first line: storage
 * over plain HTTP and identity over HTTPS. ConnectTo and Change use the storage port, FetchToken
 * the identity port. When construction fails, m_error tells why and the ports stay 0.
 */
#include "support/SwiftStandIn.h"

#include <fstream>
#include <sys/stat.h>

#include "support/ToolRun.h"

SwiftStandIn::SwiftStandIn()
{
    ::mkdir(Root().c_str(), 0700);
    const std::string line = Start("swift_standin.py", {"--root", Root(), "--user", kUser, "--api-key", kApiKey,
                                                        "--account", kAccount},
                                   true);
    if (line.empty()) return;
    // The storage port comes first: "40001 40002" gives m_port 40001 and m_identityPort 40002.
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
        m_error = "the stand-in printed no ports: " + line;
        return;
    }
    m_port = static_cast<unsigned>(std::stoul(line.substr(0, space)));
    m_identityPort = static_cast<unsigned>(std::stoul(line.substr(space + 1)));
}

std::string SwiftStandIn::ConnectTo() const
{
    const std::string port = std::to_string(m_port);
    return std::string(kOrdHost) + ":80:" + port + "," + kLonHost + ":80:" + port;
}

// The base class's Control would use https here, because Start ran with tls set, but the storage
// port speaks plain HTTP.
bool SwiftStandIn::Change(const std::string& json)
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

std::string SwiftStandIn::FetchToken() const
{
    // The credentials as JSON, written by python so that the escaping is its own.
    const std::string script = "import json,sys\nprint(json.dumps({'auth': {'passwordCredentials': {'username': "
                               "sys.argv[1], 'password': sys.argv[2]}, 'tenantId': ''}}))\n";
    const std::string body = m_dir.Join("token.json");
    {
        // The unnamed stream is destroyed at the end of the statement, so the script is complete
        // before python runs it.
        std::ofstream(m_dir.Join("token.py")) << script;
    }
    // Neither text holds a single quote.
    if (RunTool("/usr/bin/python3 '" + m_dir.Join("token.py") + "' '" + kUser + "' '" + kApiKey + "' > '" + body + "'") != 0)
        return {};
    std::string answer;
    RunTool("curl -s --cacert '" + CaFile() + "' -X POST -H 'Content-Type: application/json' --data-binary @'" + body +
                "' https://localhost:" + std::to_string(m_identityPort) + "/v2.0/tokens",
            &answer);
    // The marker is 10 characters long, hence the offsets: token id="abc" yields abc. A failed
    // curl leaves no marker, which gives the empty result.
    const size_t at = answer.find("token id=\"");
    if (at == std::string::npos) return {};
    const size_t end = answer.find('"', at + 10);
    return answer.substr(at + 10, end - at - 10);
}
