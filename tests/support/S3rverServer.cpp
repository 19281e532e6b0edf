/*
 * Runs s3rver as a child process and, on request, a Python HTTP front before it that logs
 * requests, keeps its own record of multipart uploads and forwards what it does not answer itself.
 * The C++ side steers and reads the front through files only: requests.log and its neighbours
 * ending in .drop, .parts and .unlisted, names that both sides spell out and that must agree.
 * Start brings up the server before the front, which forwards to the server's port; teardown goes
 * the other way round.
 */
#include "support/S3rverServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/LoopbackPorts.h"
#include "support/ToolRun.h"

namespace {

// The recording front: argv listen-port server-port log-file.
const char kFront[] = R"PY(
import http.client, http.server, os, re, socketserver, sys, threading, urllib.parse
listen, server, log_path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
drop_path = log_path + '.drop'   # "count bytes": the next count part bodies are cut after bytes
stored_path = log_path + '.parts'   # a line for every part the server stored
unlisted_path = log_path + '.unlisted'   # present: "GET bucket?uploads" goes on to s3rver
lock = threading.Lock()
parts = {}     # upload id -> {part number: (etag, size)}
uploads = {}   # upload id -> (bucket, key) of uploads begun and neither completed nor aborted

def bucket_key(handler, path):
    host = (handler.headers.get('Host') or '').split(':')[0]
    name = urllib.parse.unquote(path).lstrip('/')
    if host.endswith('.s3.amazonaws.com'): return host[:-len('.s3.amazonaws.com')], name
    bucket, _, key = name.partition('/')
    return bucket, key

def take_drop():
    with lock:
        try:
            with open(drop_path) as f: count, after = (int(v) for v in f.read().split())
        except (OSError, ValueError):
            return None
        if count <= 1: os.remove(drop_path)
        else:
            with open(drop_path, 'w') as f: f.write('%d %d' % (count - 1, after))
        return after if count > 0 else None

def no_such_upload(handler):
    return handler.answer(404, b'<?xml version="1.0" encoding="UTF-8"?><Error><Code>NoSuchUpload</Code>'
                          b'<Message>The specified upload does not exist.</Message></Error>')

def log(line):
    with lock, open(log_path, 'a') as f:
        f.write(line + '\n')

class Front(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args): pass
    def answer(self, status, body=b'', ctype='application/xml'):
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD': self.wfile.write(body)
    def handle_one(self):
        log(self.command + ' ' + self.path)
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        length = int(self.headers.get('Content-Length') or 0)
        cut = take_drop() if self.command == 'PUT' and 'partNumber=' in url.query else None
        body = b''
        while len(body) < length:
            if cut is not None and len(body) >= cut:
                self.close_connection = True   # the connection drops inside the body
                return
            chunk = self.rfile.read(min(1 << 20, length - len(body)))
            if not chunk: break
            body += chunk
        if len(body) < length:
            # The client gave up inside the body: the service keeps nothing of it.
            self.close_connection = True
            return
        upload = query.get('uploadId')
        if 'uploads' in query and upload is None and self.command == 'GET' and not os.path.exists(unlisted_path):
            bucket, _ = bucket_key(self, url.path + '/')
            with lock: open_ = sorted((k, u) for u, (b, k) in uploads.items() if b == bucket)
            xml = ('<?xml version="1.0" encoding="UTF-8"?><ListMultipartUploadsResult '
                   'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Bucket>%s</Bucket>' % bucket)
            for k, u in open_: xml += '<Upload><Key>%s</Key><UploadId>%s</UploadId></Upload>' % (k, u)
            xml += '<IsTruncated>false</IsTruncated></ListMultipartUploadsResult>'
            return self.answer(200, xml.encode())
        if upload is not None:
            with lock: known = upload in uploads
            if not known: return no_such_upload(self)
        if upload is not None and 'partNumber' not in query and self.command == 'GET':
            with lock: known = dict(parts.get(upload, {}))
            marker = int(query.get('part-number-marker') or 0)
            numbers = sorted(n for n in known if n > marker)
            page, rest = numbers[:1000], numbers[1000:]
            xml = '<?xml version="1.0" encoding="UTF-8"?><ListPartsResult><UploadId>%s</UploadId>' % upload
            for n in page:
                xml += '<Part><PartNumber>%d</PartNumber><ETag>%s</ETag><Size>%d</Size></Part>' % (
                    n, known[n][0].replace('"', '&quot;'), known[n][1])
            if rest: xml += '<NextPartNumberMarker>%d</NextPartNumberMarker>' % page[-1]
            xml += '<IsTruncated>%s</IsTruncated></ListPartsResult>' % ('true' if rest else 'false')
            return self.answer(200, xml.encode())
        if upload is not None and 'partNumber' not in query and self.command == 'DELETE':
            with lock:
                parts.pop(upload, None)
                uploads.pop(upload, None)
            return self.answer(204)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ('connection', 'expect', 'transfer-encoding')}
        headers['Content-Length'] = str(len(body))
        c = http.client.HTTPConnection('127.0.0.1', server, timeout=300)
        c.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
        for k, v in headers.items(): c.putheader(k, v)
        c.endheaders(body if body else None)
        r = c.getresponse()
        data = r.read()
        if r.status // 100 == 2 and self.command == 'PUT' and upload is not None and 'partNumber' in query:
            with lock:
                parts.setdefault(upload, {})[int(query['partNumber'])] = (r.getheader('ETag') or '', len(body))
                with open(stored_path, 'a') as f: f.write(query['partNumber'] + '\n')
        if r.status // 100 == 2 and self.command == 'POST' and upload is not None:
            with lock:
                parts.pop(upload, None)
                uploads.pop(upload, None)
        if r.status // 100 == 2 and self.command == 'POST' and 'uploads' in query:
            begun = re.search(rb'<UploadId>([^<]+)</UploadId>', data)
            if begun:
                with lock: uploads[begun.group(1).decode()] = bucket_key(self, url.path)
        self.send_response(r.status, r.reason)
        for k, v in r.getheaders():
            if k.lower() not in ('connection', 'transfer-encoding', 'content-length', 'date', 'server'):
                self.send_header(k, v)
        # A HEAD answer tells the object's length, not its own.
        self.send_header('Content-Length', r.getheader('Content-Length') or '0' if self.command == 'HEAD' else str(len(data)))
        self.end_headers()
        if self.command != 'HEAD': self.wfile.write(data)
        c.close()
    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_one

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
Server(('127.0.0.1', listen), Front).serve_forever()
)PY";

// True once the port accepts a connection; false when the child has ended or after 300 pauses of
// 50 ms, about 15 s. Watching the child spares the full wait when a program fails at once.
bool WaitListening(unsigned port, pid_t pid)
{
    for (int i = 0; i < 300; ++i) {
        if (IsListeningOnLoopback(port)) return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Runs argv with both output streams appended to one file and gives the parent the child's number,
// or -1 when the fork fails. The program is looked up in PATH. One that cannot be run is not
// noticed here: the child ends with 127, which WaitListening sees.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& output)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child leads a group of its own number, which lets Stop reach it and the processes it
    // started through -pid.
    setpgid(0, 0);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, 1);
    dup2(out, 2);
    // execvp wants plain pointers with a null at the end. They point into argv's strings, which
    // the child keeps in its copy of the memory until the new program replaces it.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit leaves without running the exit handlers that the
    // child copied from the test program.
    _exit(127);
}

} // namespace

S3rverServer::S3rverServer(const Options& options)
{
    if (!Start(options)) {
        // The front goes down before the server it forwards to. Stop passes over the number of a
        // process that was never started, so this serves a failure at either stage, and the -1
        // keeps the destructor from signalling the same numbers again.
        Stop(m_frontPid);
        Stop(m_pid);
        m_frontPid = m_pid = -1;
    }
}

S3rverServer::~S3rverServer()
{
    Stop(m_frontPid);
    Stop(m_pid);
}

// Asks the group to end, gives its leader 100 pauses of 20 ms, about 2 s, and then kills the
// group. Either way the leader is reaped, so no zombie stays behind.
void S3rverServer::Stop(pid_t pid)
{
    // These values must not reach kill: 0 would signal the test program's own group, and -1 would
    // turn into 1, the init process.
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The front looks for the marker file at each "GET bucket?uploads", so a switch works at once,
// without a restart. While the file exists the request goes on to s3rver; without it, as at the
// start, the front answers from its own record of open uploads.
void S3rverServer::ListOpenUploads(bool on) const
{
    const std::string marker = m_dir.Join("requests.log.unlisted");
    if (on) unlink(marker.c_str());
    else std::ofstream(marker, std::ios::trunc);
}

// The front writes a line, method and path with query, before it reads the body. Requests that are
// cut off or refused later are therefore in the log too.
std::string S3rverServer::RequestLog() const
{
    std::ifstream in(m_dir.Join("requests.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The front opens the log anew for each line, so it simply goes on in the emptied file. The count
// behind StoredParts is kept in another file and is not reset.
void S3rverServer::ClearRequestLog() const { std::ofstream(m_dir.Join("requests.log"), std::ios::trunc); }

// The front adds a line once s3rver has answered a part's PUT with a 2xx status. A part stored
// twice therefore counts twice and a cut one not at all; with no file yet the count is 0.
size_t S3rverServer::StoredParts() const
{
    std::ifstream in(m_dir.Join("requests.log.parts"), std::ios::binary);
    return size_t(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// Replaces an order still pending. With "2 1500000" the next part takes one count and leaves "1
// 1500000", and the one after it removes the file. The front checks the length between reads of up
// to 1 MiB, so here it drops the connection after 2097152 bytes; a part that ends by then passes
// whole but still uses up its count. A count of 0 cuts nothing.
void S3rverServer::DropParts(int count, uint64_t after) const
{
    std::ofstream(m_dir.Join("requests.log.drop"), std::ios::trunc) << count << ' ' << after;
}

bool S3rverServer::Start(const Options& options)
{
    if (RunTool("command -v s3rver >/dev/null") != 0) {
        m_error = "s3rver is not installed (npm package s3rver, installed by build.sh)";
        return false;
    }
    mkdir(DataFolder().c_str(), 0755);
    m_port = FreeLoopbackPort();
    std::vector<std::string> argv{"s3rver", "-d", DataFolder(), "-a", "127.0.0.1", "-p", std::to_string(m_port), "-s"};
    if (!options.certificateFile.empty()) {
        argv.insert(argv.end(), {"--cert", options.certificateFile, "--key", options.privateKeyFile});
    }
    m_pid = Spawn(argv, m_dir.Join("s3rver.out"));
    if (m_pid < 0 || !WaitListening(m_port, m_pid)) {
        // The program's own output, caught by Spawn, tells why it did not come up.
        std::ifstream in(m_dir.Join("s3rver.out"));
        m_error = "s3rver did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
        return false;
    }
    // Without the front nothing records requests or parts, so RequestLog stays empty and
    // StoredParts stays 0.
    if (!options.recordingFront) return true;
    // The front knows an upload from the id in s3rver's answer that begins it until it is
    // completed or aborted; requests with any other id get a 404 NoSuchUpload. It answers aborts
    // itself, without telling s3rver, and lists parts in pages of 1000: parts 1 to 2500 come as
    // 1000, 1000 and 500, with the markers 1000 and 2000 between them.
    const std::string script = m_dir.Join("front.py");
    std::ofstream(script) << kFront;
    // Creates the log empty before the front runs, so it can be read even when no request has come
    // yet.
    ClearRequestLog();
    m_frontPort = FreeLoopbackPort();
    m_frontPid = Spawn({"python3", script, std::to_string(m_frontPort), std::to_string(m_port), m_dir.Join("requests.log")},
                       m_dir.Join("front.out"));
    if (m_frontPid < 0 || !WaitListening(m_frontPort, m_frontPid)) {
        std::ifstream in(m_dir.Join("front.out"));
        m_error = "the recording front did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
        return false;
    }
    return true;
}

std::string MakeS3Certificate(const std::string& caFolder, const std::string& buckets, const std::string& certFile,
                              const std::string& keyFile)
{
    // The wildcard stands for a single label: it covers "photos.s3.amazonaws.com" but not
    // "my.photos.s3.amazonaws.com". Buckets with dots in their names therefore have to be listed
    // in buckets.
    std::string names = "DNS:s3.amazonaws.com,DNS:*.s3.amazonaws.com";
    size_t from = 0;
    // For "a.b,c.d" the first comma is at 3, so "a.b" is added and the search goes on at 4. No
    // comma follows, so end becomes the size, 7, "c.d" is added, and from = 8 ends the loop. An
    // empty list adds nothing.
    while (from < buckets.size()) {
        size_t end = buckets.find(',', from);
        if (end == std::string::npos) end = buckets.size();
        names += ",DNS:" + buckets.substr(from, end - from) + ".s3.amazonaws.com";
        from = end + 1;
    }
    // By default openssl x509 -req does not take over extensions from the request, so the host
    // names are handed to the signing step in this file.
    const std::string ext = certFile + ".ext";
    std::ofstream(ext) << "subjectAltName=" << names << "\nextendedKeyUsage=serverAuth\n";
    // -nodes leaves the key unencrypted, so a server can load it without a passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string csr = certFile + ".csr";
    std::string out;
    if (RunTool("openssl req " + ec + " -keyout " + keyFile + " -out " + csr + " -subj /CN=s3.amazonaws.com 2>&1", &out) != 0)
        return "openssl req: " + out;
    // The certificate is valid for 2 days, so it is meant to be made anew and not kept.
    // -CAcreateserial makes the authority's serial number file when there is none yet.
    if (RunTool("openssl x509 -req -in " + csr + " -CA " + caFolder + "/ca.pem -CAkey " + caFolder +
                    "/ca.key -CAcreateserial -out " + certFile + " -days 2 -extfile " + ext + " 2>&1",
                &out) != 0)
        return "openssl x509: " + out;
    return {};
}
