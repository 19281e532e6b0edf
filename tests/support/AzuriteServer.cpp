/*
 * Runs azurite-blob as a child on a free loopback port and lets tests look at it from outside:
 * through its debug log, through single Python scripts and through one long-running Python viewer.
 * The constructor ends either with the port listening or with m_error set and no child. Both
 * Python paths start with the text from Prelude, which carries the port and the key.
 * ClearRequestLog and RequestLog work together through m_logStart, an offset into the debug log.
 */
#include "support/AzuriteServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

#include "support/LoopbackPorts.h"
#include "support/ToolRun.h"

namespace {

constexpr unsigned char kKey[] = {0x54, 0x76, 0x78, 0x21, 0x6b, 0x00, 0x65, 0x79, 0x8f, 0x10, 0x00, 0x33,
                                  0xa1, 0xfe, 0x42, 0x07, 0x99, 0x5c, 0x61, 0x2d, 0x00, 0x7e, 0xc3, 0x18,
                                  0x55, 0x01, 0xb0, 0x6f, 0x2a, 0xd4, 0x3e, 0x88};

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Answers one line for each line read, until its stdin ends. The split stops after two spaces, so
// the output path may contain spaces; the name comes as hex. Each answer is flushed, or it would
// sit in Python's buffer while ViewBlob waits, and newlines in an error are replaced to keep it on
// one line.
const char kViewer[] = R"PY(
import email.utils, os, sys
from azure.core.exceptions import ResourceNotFoundError
for line in sys.stdin:
    try:
        container, name, out = line.rstrip('\n').split(' ', 2)
        name = bytes.fromhex(name).decode()
        c = service.get_container_client(container)
        b = c.get_blob_client(name)
        try:
            props = b.get_blob_properties()
        except ResourceNotFoundError:
            below = next(iter(c.list_blobs(name_starts_with=name + '/')), None)
            print('folder' if below is not None else 'none', flush=True)
            continue
        with open(out, 'wb') as f:
            f.write(b.download_blob().readall())
        when = (props.metadata or {}).get('lastmodified')
        if when:
            t = email.utils.parsedate_to_datetime(when).timestamp()
            os.utime(out, (t, t))
        print('file', flush=True)
    except Exception as e:
        print('error ' + repr(e).replace('\n', ' '), flush=True)
)PY";

} // namespace

// The size is passed explicitly because the key has zero bytes inside: read as a C string it would
// end after 5 of its 32 bytes.
std::string AzuriteServer::Key() { return std::string(reinterpret_cast<const char*>(kKey), sizeof kKey); }

std::string AzuriteServer::KeyBase64()
{
    const std::string k = Key();
    std::string out;
    // Takes three bytes per round and pads the last group: 32 bytes give ten full groups and one
    // of two bytes, so 44 characters with a single "=" at the end.
    for (size_t i = 0; i < k.size(); i += 3) {
        // Without the uint8_t casts a byte from 0x80 up could be negative as a char and would set
        // the bits of its neighbours too.
        const unsigned v = (unsigned(uint8_t(k[i])) << 16) | (i + 1 < k.size() ? unsigned(uint8_t(k[i + 1])) << 8 : 0) |
                           (i + 2 < k.size() ? unsigned(uint8_t(k[i + 2])) : 0);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < k.size() ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < k.size() ? kBase64[v & 63] : '=';
    }
    return out;
}

AzuriteServer::AzuriteServer()
{
    std::string program;
    // ChildProcess uses execv, which does not search PATH, so the shell is asked for the full path
    // here.
    if (RunTool("command -v azurite-blob", &program) != 0 || program.empty()) {
        m_error = "azurite is not installed (npm package azurite, installed by build.sh)";
        return;
    }
    while (!program.empty() && (program.back() == '\n' || program.back() == '\r')) program.pop_back();
    const std::string data = m_dir.Join("data");
    mkdir(data.c_str(), 0700);
    m_port = FreeLoopbackPort();
    // The account comes in through the environment the child inherits.
    setenv("AZURITE_ACCOUNTS", (std::string(kAccount) + ":" + KeyBase64()).c_str(), 1);
    m_child = std::make_unique<ChildProcess>(std::vector<std::string>{
        program, "--blobHost", "127.0.0.1", "--blobPort", std::to_string(m_port), "--location", data,
        "--debug", m_dir.Join("debug.log"), "--skipApiVersionCheck", "--loose", "--disableTelemetry", "--silent"});
    // The child got its copy of the environment at the fork, so the variable can go at once and
    // programs started later do not inherit it.
    unsetenv("AZURITE_ACCOUNTS");
    // Waits up to 600 times 50 ms, about 30 s, for the port to accept connections.
    for (int i = 0; i < 600; ++i) {
        if (IsListeningOnLoopback(m_port)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_error = "azurite did not start on port " + std::to_string(m_port);
    m_child.reset();
}

AzuriteServer::~AzuriteServer()
{
    // The end of its input ends the viewer's loop, so Wait returns without a signal.
    if (m_viewer) {
        m_viewer->CloseStdin();
        m_viewer->Wait();
    }
    if (!m_child) return;
    m_child->Kill(SIGTERM);
    m_child->Wait();
}

std::string AzuriteServer::RequestLog() const
{
    // The log is written behind the answers: a request of our own marks
    // its end, and every line before the mark is there once the mark is.
    static int marks = 0;
    // The process id and a counter make each mark new, so a mark left by an earlier call cannot
    // end the wait too soon.
    const std::string mark = "/tvx-log-mark-" + std::to_string(getpid()) + "-" + std::to_string(++marks);
    RunTool("curl -s -o /dev/null http://127.0.0.1:" + std::to_string(m_port) + mark);
    std::string text;
    // Tries for about 10 s (400 times 25 ms); after that the lines found so far are used without
    // the mark.
    for (int i = 0; i < 400; ++i) {
        std::ifstream in(m_dir.Join("debug.log"), std::ios::binary);
        in.seekg(m_logStart);
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (text.find(mark) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::istringstream in(text);
    std::string out, line;
    const std::string method = "RequestMethod=", url = " RequestURL=";
    while (std::getline(in, line)) {
        const size_t m = line.find(method);
        if (m == std::string::npos) continue;
        const size_t u = line.find(url, m);
        if (u == std::string::npos) continue;
        std::string target = line.substr(u + url.size());
        target.resize(target.find(' ') == std::string::npos ? target.size() : target.find(' '));
        // From the path on: "http://host/..." loses its scheme and host.
        const size_t slash = target.find('/', target.find("://") == std::string::npos ? 0 : target.find("://") + 3);
        // Drops the mark requests, this call's and those of earlier calls.
        if (target.find("/tvx-log-mark-") != std::string::npos) continue;
        out += line.substr(m + method.size(), u - m - method.size()) + " " +
               (slash == std::string::npos ? "/" : target.substr(slash)) + "\n";
    }
    return out;
}

// Every pause needs its continue before RequestLog or the destructor runs: a stopped server does
// not answer the mark request, and SIGTERM stays pending until the process is continued.
void AzuriteServer::Pause(bool paused)
{
    if (m_child) m_child->Kill(paused ? SIGSTOP : SIGCONT);
}

// Leaves the log itself alone, as the server has it in use, and only remembers its present size; a
// log that does not exist yet counts as 0.
void AzuriteServer::ClearRequestLog()
{
    struct stat st;
    m_logStart = ::stat(m_dir.Join("debug.log").c_str(), &st) == 0 ? st.st_size : 0;
}

// The first call starts the viewer and later calls reuse it, so Python and the library are loaded
// once. The container must not contain a space, as that ends its field.
std::string AzuriteServer::ViewBlob(const std::string& container, const std::string& name, const std::string& outPath)
{
    if (!m_viewer) {
        const std::string script = m_dir.Join("viewer.py");
        std::ofstream(script) << Prelude() << kViewer;
        m_viewer = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", script});
    }
    static const char hex[] = "0123456789abcdef";
    std::string encoded;
    // Two hex digits per byte, a space being "20", so no name can break the line or its fields.
    for (unsigned char c : name) {
        encoded += hex[c >> 4];
        encoded += hex[c & 15];
    }
    if (encoded.empty()) encoded = "00";
    std::string answer;
    if (!m_viewer->WriteLine(container + " " + encoded + " " + outPath) || !m_viewer->ReadLine(answer, 60000))
        return "error: the viewer did not answer";
    return answer;
}

std::string AzuriteServer::Prelude() const
{
    // Base64 text holds no quote or backslash, so the key fits into a Python literal as it is.
    return "import base64, hashlib, sys\n"
           "from azure.storage.blob import BlobServiceClient\n"
           "service = BlobServiceClient(account_url='http://127.0.0.1:" +
           std::to_string(m_port) + "/" + kAccount + "', credential={'account_name': '" + kAccount +
           "', 'account_key': '" + KeyBase64() + "'})\n";
}

std::string AzuriteServer::Python(const std::string& body, int* rc) const
{
    const std::string script = Prelude() + body;
    std::string out;
    // The script goes in through stdin and needs no shell quoting; 2>&1 puts a traceback into the
    // returned text.
    const int status = RunToolWithInput("/usr/bin/python3 - 2>&1", script, &out);
    if (rc) *rc = status;
    return out;
}
