#!/usr/bin/env python3
"""A scripted FTP control server for the client's tests.

Usage: scripted_ftp_server.py SCRIPT.json

The script: {"connections": [[step, ...], ...], "cert": path, "key": path}.
Connection i runs the i-th step list (the last one for later connections).
Steps: ["send", text], ["sleep", ms], ["close"], ["serve", rules], and for
data connections ["pasv", "h1,h2,h3,h4"] (listen on 127.0.0.1 and answer
227 naming that host; with "spy" as third item also listen on 127.0.0.2 at
the same port), ["data_read"] (accept, read to the end, print "DATA n"),
["data_write", text] (accept, send, close) and ["spy"] (print "SPY hit"
when anything connected to 127.0.0.2, else "SPY none").
"serve" reads command lines and answers each with the reply of the first
rule whose prefix the line starts with; a reply is a text, a list of
steps, "@close" (close at once) or "@tls <reply>" (send the reply, then
run a TLS server handshake). Unmatched lines get "500 Unknown command.".

Stdout: "PORT n" once listening, "CMD <line>" for every command line,
"CLOSED" when a connection ends.
"""
import json
import socket
import ssl
import sys
import time


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Conn:
    def __init__(self, sock, script):
        self.sock = sock
        self.script = script
        self.pending = b""
        self.data_listener = None
        self.spy = None

    def send(self, text):
        self.sock.sendall(text.encode("utf-8"))

    def run(self, steps):
        for step in steps:
            kind = step[0]
            if kind == "send":
                self.send(step[1])
            elif kind == "sleep":
                time.sleep(step[1] / 1000.0)
            elif kind == "close":
                return False
            elif kind == "pasv":
                self.pasv(step[1], len(step) > 2 and step[2] == "spy")
            elif kind == "data_read":
                data, _ = self.data_listener.accept()
                total = 0
                while True:
                    chunk = data.recv(65536)
                    if not chunk:
                        break
                    total += len(chunk)
                data.close()
                say("DATA %d" % total)
            elif kind == "data_write":
                data, _ = self.data_listener.accept()
                data.sendall(step[1].encode("utf-8"))
                data.close()
            elif kind == "spy":
                hit = False
                if self.spy is not None:
                    self.spy.setblocking(False)
                    try:
                        self.spy.accept()
                        hit = True
                    except OSError:
                        pass
                say("SPY hit" if hit else "SPY none")
            elif kind == "serve":
                if not self.serve(step[1]):
                    return False
        return True

    def pasv(self, host, spy):
        self.data_listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.data_listener.bind(("127.0.0.1", 0))
        self.data_listener.listen(1)
        port = self.data_listener.getsockname()[1]
        if spy:
            self.spy = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.spy.bind(("127.0.0.2", port))
            self.spy.listen(1)
        self.send("227 Entering Passive Mode (%s,%d,%d).\r\n" % (host, port // 256, port % 256))

    def read_line(self):
        while b"\r\n" not in self.pending:
            try:
                data = self.sock.recv(4096)
            except (OSError, ssl.SSLError):
                return None
            if not data:
                return None
            self.pending += data
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line.decode("utf-8", errors="backslashreplace")

    def starttls(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.script["cert"], self.script["key"])
        self.sock = context.wrap_socket(self.sock, server_side=True)

    def serve(self, rules):
        while True:
            line = self.read_line()
            if line is None:
                return False
            say("CMD " + line)
            reply = "500 Unknown command.\r\n"
            for prefix, answer in rules:
                if line.startswith(prefix):
                    reply = answer
                    break
            if isinstance(reply, list):
                if not self.run(reply):
                    return False
            elif reply == "@close":
                return False
            elif reply.startswith("@tls "):
                self.send(reply[5:])
                self.starttls()
            else:
                self.send(reply)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        script = json.load(f)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    say("PORT %d" % listener.getsockname()[1])
    index = 0
    connections = script["connections"]
    while True:
        sock, _ = listener.accept()
        conn = Conn(sock, script)
        try:
            conn.run(connections[min(index, len(connections) - 1)])
        except (OSError, ssl.SSLError) as e:
            say("ERROR " + str(e))
        try:
            conn.sock.close()
        except OSError:
            pass
        say("CLOSED")
        index += 1


if __name__ == "__main__":
    main()
