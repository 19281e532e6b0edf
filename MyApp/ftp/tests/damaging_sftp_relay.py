#!/usr/bin/env python3
"""OpenSSH's sftp-server behind a relay that damages one answer: the handle
of an open whose path holds "damage-open" comes back with a length past the
packet's end, the status of the close of a file whose path holds
"damage-close" with a length of 3 bytes. Run by sshd as the session's
command (ForceCommand); the relay ends after a damaged answer."""
import struct
import subprocess
import sys
import threading

server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
lock = threading.Lock()
opens = {}     # request id of a marked open -> its marker
handles = {}   # handle of a marked file -> its marker
closes = {}    # request id of a marked close -> its marker


def read_packet(stream):
    head = stream.read(4)
    if len(head) < 4:
        return None
    (length,) = struct.unpack(">I", head)
    body = stream.read(length)
    return head + body if len(body) == length else None


def string_at(body, at):
    (n,) = struct.unpack(">I", body[at:at + 4])
    return body[at + 4:at + 4 + n]


def to_server():
    source = sys.stdin.buffer
    while True:
        packet = read_packet(source)
        if packet is None:
            break
        kind, rid = packet[4], struct.unpack(">I", packet[5:9])[0]
        with lock:
            if kind == 3:   # open
                path = string_at(packet, 9)
                for marker in (b"damage-open", b"damage-close"):
                    if marker in path:
                        opens[rid] = marker
            elif kind == 4:   # close
                marker = handles.get(string_at(packet, 9))
                if marker:
                    closes[rid] = marker
        server.stdin.write(packet)
        server.stdin.flush()
    server.stdin.close()


threading.Thread(target=to_server, daemon=True).start()
out = sys.stdout.buffer
while True:
    packet = read_packet(server.stdout)
    if packet is None:
        break
    kind, rid = packet[4], struct.unpack(">I", packet[5:9])[0]
    with lock:
        marker = opens.pop(rid, None) if kind == 102 else None
        if marker:
            handles[string_at(packet, 9)] = marker
        closing = closes.pop(rid, None) if kind == 101 else None
    if marker == b"damage-open":
        out.write(struct.pack(">IBII", 9 + 2, 102, rid, 200) + b"hh")
        out.flush()
        break
    if closing:
        out.write(struct.pack(">IB", 3, 101) + b"\0\0")
        out.flush()
        break
    out.write(packet)
    out.flush()
server.kill()
