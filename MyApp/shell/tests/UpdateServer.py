#!/usr/bin/env python3
"""The update tests' web server on 127.0.0.1: files of a folder, every
request line appended to a log. A path under /nolength/ is sent without a
length (the connection's end ends it), one under /slow/ in 256 KiB pieces
a quarter of a second apart. Prints "ready" once it listens."""
import http.server
import os
import sys
import time

folder, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        path = self.path.split("?", 1)[0]
        mode = ""
        for prefix in ("/nolength/", "/slow/"):
            if path.startswith(prefix):
                mode, path = prefix.strip("/"), "/" + path[len(prefix):]
        name = os.path.join(folder, os.path.basename(path))
        if not os.path.isfile(name):
            self.send_error(404)
            return
        data = open(name, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "nolength":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if mode == "slow":
            for i in range(0, len(data), 262144):
                try:
                    self.wfile.write(data[i:i + 262144])
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(0.25)
        else:
            self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
print("ready", flush=True)
server.serve_forever()
