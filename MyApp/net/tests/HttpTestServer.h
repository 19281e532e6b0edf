// A python3 HTTP server on 127.0.0.1 for the HTTP tests, started once per
// suite; it prints its port first. Optional TLS with a certificate and key.
// Routes:
//   /echo            200, the request head (method line and headers) as body
//   /peer            the client's port (one per TCP connection)
//   /status/N        status N with "body N"; /count/KEY/N counts calls of KEY (empty body)
//                    (GET /calls/KEY answers the count and the times)
//   /redirect/N      302 to /redirect/N-1; /redirect/0 answers 200 "done"
//   /goto?u=URL      302 to URL (percent-decoded)
//   /put             reads the body, 201 with its SHA-256 and length
//   /doc/KIND        an error document (json, jsonobj, jsonsum, xml, xmlother, html) with 400
//   /slow            answers after 30 s
//   /big/N           200 with N bytes of a repeating pattern
//   /declared        answers at once with the Content-Length it was sent,
//                    reads no body and closes (GET /calls/declared gives it)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

inline std::unique_ptr<ChildProcess> StartHttpTestServer(unsigned& port, const std::string& cert = "",
                                                         const std::string& key = "")
{
    static const char* kScript = R"PY(
import hashlib, http.server, socketserver, ssl, sys, threading, time, urllib.parse
calls = {}
lock = threading.Lock()
DOCS = {
 'json': ('application/json', '{"error": "bucket is gone"}'),
 'jsonobj': ('application/json', '{"error": {"code": 7, "message": "token expired"}}'),
 'jsonsum': ('application/json', '{"error": {"code": 7}, "error_summary": "path/not_found/"}'),
 'xml': ('application/xml', '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>NoSuchKey</Code><Message>The key does not exist.</Message></Error>'),
 'xmlother': ('application/xml', '<?xml version="1.0"?><Fault><Message>m</Message></Fault>'),
 'html': ('text/html', '<html><body>Bad thing</body></html>'),
}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def send(self, code, body=b'', headers=()):
        if isinstance(body, str): body = body.encode()
        # These answers carry no body (a client keeping the connection would
        # read one as the next answer).
        if code in (204, 304): body = b''
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        if code != 204: self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD': self.wfile.write(body)
    def body(self):
        n = int(self.headers.get('Content-Length', '0'))
        h = hashlib.sha256(); got = 0
        while got < n:
            d = self.rfile.read(min(1 << 20, n - got))
            if not d: break
            h.update(d); got += len(d)
        return h.hexdigest(), got
    def handle_any(self):
        p = urllib.parse.urlsplit(self.path)
        parts = p.path.strip('/').split('/')
        if self.command in ('POST', 'PUT') and parts[0] not in ('put', 'declared'): self.body()
        if parts[0] == 'echo':
            head = self.requestline + '\r\n' + str(self.headers)
            self.send(200, head)
        elif parts[0] == 'peer':
            self.send(200, str(self.client_address[1]))
        elif parts[0] == 'status':
            self.send(int(parts[1]), 'body ' + parts[1])
        elif parts[0] == 'count':
            with lock: calls.setdefault(parts[1], []).append(time.time())
            self.send(int(parts[2]))
        elif parts[0] == 'calls':
            with lock: t = calls.get(parts[1], [])
            self.send(200, ' '.join('%.3f' % x for x in t))
        elif parts[0] == 'redirect':
            n = int(parts[1])
            if n == 0: self.send(200, 'done')
            else: self.send(302, '', [('Location', '/redirect/%d' % (n - 1))])
        elif parts[0] == 'goto':
            u = urllib.parse.parse_qs(p.query)['u'][0]
            self.send(302, '', [('Location', u)])
        elif parts[0] == 'declared':
            cl = self.headers.get('Content-Length', '-1')
            with lock: calls['declared'] = [float(cl)]
            self.close_connection = True
            self.send(200, cl)
        elif parts[0] == 'put':
            digest, n = self.body()
            self.send(201, '%s %d' % (digest, n))
        elif parts[0] == 'doc':
            ct, text = DOCS[parts[1]]
            self.send(400, text, [('Content-Type', ct)])
        elif parts[0] == 'slow':
            time.sleep(30); self.send(200, 'late')
        elif parts[0] == 'big':
            n = int(parts[1]); pat = bytes(range(256)) * (n // 256 + 1)
            self.send(200, pat[:n])
        else:
            self.send(404, 'no such route')
    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    def handle_error(self, request, client_address): pass   # clients that hang up early
s = S(('127.0.0.1', 0), H)
if len(sys.argv) > 2:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kScript};
    if (!cert.empty()) {
        argv.push_back(cert);
        argv.push_back(key);
    }
    auto child = std::make_unique<ChildProcess>(argv);
    std::string line;
    port = child->ReadLine(line, 10000) ? static_cast<unsigned>(std::stoul(line)) : 0;
    return child;
}
