#!/usr/bin/env python3
"""A stand-in for the drive calls of the Microsoft Graph API v1.0 on
127.0.0.1 over HTTPS, written from the public reference, for tests only.

Two servers: the Graph host (drive items, children listings with $top,
$select and @odata.nextLink, item GET/PATCH/DELETE, POST children, PUT
content, createUploadSession, and the token endpoint) and a download and
upload host that the content redirects and upload URLs point to. Items
live in real folders: --root is the user's drive, --other a second drive
whose folders can be shared into the first. Item ids are the inode
numbers (stable across renames), "root" is the user's root.

Every request goes to --log as one JSON line; tokens are written as labels
("token", "token-encoded", ...), never as themselves. A test changes the
stand-in's behaviour through POST /__control on the Graph host:
  {"fail": {"GET /v1.0/me/drive/root/children": [503, 404]}}  answers in turn
  {"page_size": 2}          entries per listing page ($top caps it too)
  {"ignore_range": true}    the download host answers a range with 200
  {"shared": [{"name": "Team", "target": "docs"}]}  a folder of --other shown in the root
  {"foreign_next": true}    next links point to the download host
  {"token_fail": 2}         the next token requests are refused
  {"rollback_next": true}   the next upload fragment is answered 202 and then forgotten
  {"garbage": ["GET /v1.0/me/drive/root/children"]}  that request's next answer is no JSON
  {"forget_sessions": true} every upload session is gone, as after its expiry
  {"reset": true}           back to normal (sessions kept)
Prints "graphPort downloadPort" on the first line of its output.
"""
import argparse
import hashlib
import base64
import json
import os
import re
import secrets
import shutil
import ssl
import sys
import tempfile
import threading
import time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, unquote, urlsplit

OWN, OTHER = "me0000000000000a", "b!other0000000001"
DEFAULTS = {"fail": {}, "page_size": 1000, "ignore_range": False, "shared": [], "foreign_next": False,
            "token_fail": 0, "rollback_next": False, "garbage": []}
STATE = json.loads(json.dumps(DEFAULTS))
LOCK = threading.Lock()
SESSIONS = {}    # id -> {"drive", "folder", "name", "file", "received", "total"}
DOWNLOADS = {}   # id -> backing path
ARGS = None
PORTS = {}


AUTH_CODES = {}   # authorisation code -> (challenge, redirect_uri)

def log(record):
    with LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def token_label(header):
    if header is None:
        return "none"
    t = ARGS.token
    once = quote(t, safe="")
    for value, label in ((t, "token"), (once, "token-encoded"), (quote(once, safe=""), "token-encoded-twice")):
        if header == "Bearer " + value:
            return label
    return "other"


def root_of(drive):
    return ARGS.root if drive == OWN else ARGS.other


def item_id(drive, path):
    if drive == OWN and os.path.samefile(path, ARGS.root):
        return "root"
    return ("A" if drive == OWN else "B") + format(os.stat(path).st_ino, "X")


def find_id(drive, ident):
    """Backing path of an item id on the drive, or None."""
    root = root_of(drive)
    if ident == "root" and drive == OWN:
        return root
    prefix = "A" if drive == OWN else "B"
    if not ident.startswith(prefix):
        return None
    try:
        ino = int(ident[1:], 16)
    except ValueError:
        return None
    if os.stat(root).st_ino == ino:
        return root
    for top, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(top, n)
            try:
                if os.lstat(p).st_ino == ino:
                    return p
            except OSError:
                pass
    return None


def iso(ns):
    dt = datetime.fromtimestamp(ns // 1000000000, timezone.utc)
    return dt.strftime("%Y-%m-%dT%H:%M:%S") + ".%07dZ" % ((ns % 1000000000) // 100)


def parse_iso(text):
    m = re.match(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?Z$", text or "")
    if not m:
        return None
    whole = datetime(*[int(x) for x in m.groups()[:6]], tzinfo=timezone.utc).timestamp()
    frac = (m.group(7) or "0")[:9].ljust(9, "0")
    return int(whole) * 1000000000 + int(frac)


def item_json(drive, path, select=None):
    st = os.stat(path)
    parent = os.path.dirname(path)
    name = "root" if drive == OWN and os.path.samefile(path, ARGS.root) else os.path.basename(path)
    out = {"id": item_id(drive, path), "name": name, "lastModifiedDateTime": iso(st.st_mtime_ns),
           "createdDateTime": iso(st.st_mtime_ns),
           "fileSystemInfo": {"createdDateTime": iso(st.st_mtime_ns), "lastModifiedDateTime": iso(st.st_mtime_ns)},
           "parentReference": {"driveId": drive, "driveType": "personal"}, "createdBy": {"user": {"displayName": "T"}}}
    if path != root_of(drive):
        out["parentReference"]["id"] = item_id(drive, parent)
    if os.path.isdir(path):
        out["folder"] = {"childCount": len(os.listdir(path))}
        out["size"] = 0
    else:
        out["file"] = {"mimeType": "application/octet-stream"}
        out["size"] = st.st_size
    if select:
        out = {k: v for k, v in out.items() if k in select}
    return out


def shared_entries(select):
    out = []
    for s in STATE["shared"]:
        target = os.path.join(ARGS.other, s["target"])
        if not os.path.isdir(target):
            continue
        st = os.stat(target)
        e = {"id": "S" + format(st.st_ino, "X"), "name": s["name"], "size": 0,
             "remoteItem": {"id": item_id(OTHER, target), "parentReference": {"driveId": OTHER, "driveType": "business"},
                            "folder": {"childCount": len(os.listdir(target))},
                            "fileSystemInfo": {"lastModifiedDateTime": iso(st.st_mtime_ns)}}}
        if select:
            e = {k: v for k, v in e.items() if k in select}
        out.append(e)
    return out


def error(code, message):
    return {"error": {"code": code, "message": message}}


ITEM_PATH = re.compile(r"^/v1\.0/(?:me/drive|drives/([^/]+))/items/([^/:]+)(?::/(.*?):)?(/[A-Za-z]+)?$")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, status, obj=None, raw=None, headers=None, reason=None):
        body = raw if raw is not None else (json.dumps(obj).encode() if obj is not None else b"")
        # Logged before the answer goes: a client that has its answer finds the line.
        self.record["status"] = status
        log(self.record)
        self.send_response(status, reason)
        if obj is not None:
            self.send_header("Content-Type", "application/json")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def not_found(self):
        return self.reply(404, error("itemNotFound", "Item not found"), reason="Not Found")

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        chunks = []
        while n > 0:
            c = self.rfile.read(min(n, 1 << 20))
            if not c:
                break
            chunks.append(c)
            n -= len(c)
        data = b"".join(chunks)
        self.record["body_length"] = len(data)
        self.record["body_cut"] = n > 0
        return data

    def start(self, method):
        h = self.headers
        self.record = {"server": self.server.name, "method": method, "path": self.path, "time": time.time(),
                       "auth": token_label(h.get("Authorization")), "range": h.get("Range"),
                       "content_range": h.get("Content-Range"), "content_length": h.get("Content-Length"),
                       "content_md5": h.get("Content-MD5")}

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_PATCH(self):
        self.dispatch("PATCH")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def dispatch(self, method):
        self.start(method)
        try:
            if self.server.name == "content":
                return self.content(method)
            return self.graph(method)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    # --- the Graph host ---
    def graph(self, method):
        url = urlsplit(self.path)
        path, query = url.path, parse_qs(url.query)
        if path == "/__control":
            body = json.loads(self.read_body() or b"{}")
            with LOCK:
                if body.get("reset"):
                    STATE.clear()
                    STATE.update(json.loads(json.dumps(DEFAULTS)))
                if body.get("forget_sessions"):
                    for session in SESSIONS.values():
                        os.unlink(session["file"])
                    SESSIONS.clear()
                for k in DEFAULTS:
                    if k in body and k != "fail":
                        STATE[k] = body[k]
                for k, v in body.get("fail", {}).items():
                    STATE["fail"][k] = list(v)
            return self.reply(200, {})
        if path == "/common/oauth2/v2.0/authorize" and method == "GET":
            # The sign-in a browser reaches: a fresh code to the redirect, the
            # state given back; state, challenge and scope logged.
            one = lambda k: query.get(k, [""])[0]
            code = "M.C-" + secrets.token_hex(8)
            with LOCK:
                AUTH_CODES[code] = (one("code_challenge"), one("redirect_uri"))
            self.record.update({"state": one("state"), "challenge": one("code_challenge"),
                                "method_asked": one("code_challenge_method"), "client_id": one("client_id"),
                                "response_mode": one("response_mode"), "scope": one("scope"), "path": path})
            location = one("redirect_uri") + "/?code=" + quote(code) + "&state=" + quote(one("state"))
            return self.reply(302, {}, headers={"Location": location})
        if path == "/common/oauth2/v2.0/token":
            form = parse_qs(self.read_body().decode())
            self.record["grant_type"] = form.get("grant_type", [""])[0]
            self.record["client_id"] = form.get("client_id", [""])[0]
            self.record["client_secret"] = bool(form.get("client_secret", [""])[0])
            with LOCK:
                refused = STATE["token_fail"] > 0
                if refused:
                    STATE["token_fail"] -= 1
            if self.record["grant_type"] == "authorization_code":
                with LOCK:
                    asked = AUTH_CODES.pop(form.get("code", [""])[0], None)
                verifier = form.get("code_verifier", [""])[0].encode()
                s256 = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
                self.record["verifier_matches"] = bool(asked) and s256 == asked[0]
                self.record["redirect_matches"] = bool(asked) and form.get("redirect_uri", [""])[0] == asked[1]
                self.record["scope"] = form.get("scope", [""])[0]
                if not refused and self.record["verifier_matches"] and self.record["redirect_matches"] and ARGS.refresh:
                    return self.reply(200, {"token_type": "Bearer", "expires_in": 3600, "access_token": ARGS.token,
                                            "refresh_token": ARGS.refresh, "scope": "Files.ReadWrite"})
            if not refused and ARGS.refresh and form.get("refresh_token", [""])[0] == ARGS.refresh:
                return self.reply(200, {"token_type": "Bearer", "expires_in": 3600, "access_token": ARGS.token,
                                        "refresh_token": ARGS.refresh, "scope": "Files.ReadWrite"})
            return self.reply(400, {"error": "invalid_grant", "error_description": "The refresh token is not valid."},
                              reason="Bad Request")
        key = method + " " + path
        with LOCK:
            injected = None
            for prefix, queue in STATE["fail"].items():
                if key.startswith(prefix) and queue:
                    injected = queue.pop(0)
                    break
            garbage = next((g for g in STATE["garbage"] if key.startswith(g)), None)
            if garbage:
                STATE["garbage"].remove(garbage)
        if injected:
            self.read_body()
            reason = {404: "Not Found", 429: "Too Many Requests", 503: "Service Unavailable"}.get(injected)
            return self.reply(injected, error("injected", "injected failure"), reason=reason)
        if self.record["auth"] not in ("token", "token-encoded"):
            self.read_body()
            return self.reply(401, error("InvalidAuthenticationToken", "Access token is empty."), reason="Unauthorized")
        if garbage:
            self.read_body()
            return self.reply(200, raw=b"<html>busy</html>", headers={"Content-Type": "text/html"})
        if path == "/v1.0/me/drive/root/children":
            return self.children(OWN, ARGS.root, query, method)
        m = ITEM_PATH.match(path)
        if not m:
            self.read_body()
            return self.reply(400, error("invalidRequest", "Unknown path"), reason="Bad Request")
        drive = m.group(1) or OWN
        if drive not in (OWN, OTHER):
            return self.not_found()
        ident, rel, action = m.group(2), m.group(3), m.group(4)
        if ident.startswith("S"):   # the user's stub of a shared folder
            for e in shared_entries(None):
                if e["id"] == ident and method == "GET" and not action:
                    return self.reply(200, e)
            return self.not_found()
        base = find_id(drive, ident)
        if base is None:
            self.read_body()
            return self.not_found()
        if rel is not None:
            names = [unquote(p) for p in rel.split("/")]
            if any(n in ("", ".", "..") or "/" in n or "\x00" in n for n in names):
                self.read_body()
                return self.reply(400, error("invalidRequest", "Bad name"), reason="Bad Request")
            target = os.path.join(base, *names)
            self.record["target"] = "/".join(names)
            if action == "/content" and method == "PUT":
                return self.put_content(drive, target)
            if action == "/createUploadSession" and method == "POST":
                return self.create_session(drive, target)
            if action is None and method == "GET":
                return self.reply(200, item_json(drive, target)) if os.path.exists(target) else self.not_found()
            return self.reply(400, error("invalidRequest", "Unknown call"), reason="Bad Request")
        if action == "/children":
            return self.children(drive, base, query, method)
        if action == "/content":
            if method == "GET":
                if os.path.isdir(base):
                    return self.not_found()
                did = secrets.token_hex(12)
                DOWNLOADS[did] = base
                loc = "https://localhost:%d/download/%s?tempauth=%s" % (PORTS["content"], did, secrets.token_hex(8))
                return self.reply(302, raw=b"", headers={"Location": loc}, reason="Found")
            if method == "PUT":
                return self.put_content(drive, base)
        if action is None:
            if method == "GET":
                return self.reply(200, item_json(drive, base))
            if method == "DELETE":
                if os.path.isdir(base):
                    shutil.rmtree(base)
                else:
                    os.remove(base)
                return self.reply(204, raw=b"", reason="No Content")
            if method == "PATCH":
                return self.patch(drive, base)
        self.read_body()
        return self.reply(400, error("invalidRequest", "Unknown call"), reason="Bad Request")

    def children(self, drive, folder, query, method):
        if method == "POST":
            try:
                body = json.loads(self.read_body())
            except ValueError:
                return self.reply(400, error("invalidRequest", "Body is no JSON"), reason="Bad Request")
            self.record["body_json"] = body
            name = body.get("name")
            if not isinstance(name, str) or name in ("", ".", "..") or "/" in name or "folder" not in body:
                return self.reply(400, error("invalidRequest", "Bad name"), reason="Bad Request")
            target = os.path.join(folder, name)
            if os.path.exists(target):
                return self.reply(409, error("nameAlreadyExists", "Name already exists"), reason="Conflict")
            os.mkdir(target)
            return self.reply(201, item_json(drive, target), reason="Created")
        if not os.path.isdir(folder):
            return self.not_found()
        select = query.get("$select", [None])[0]
        select = set(select.split(",")) if select else None
        entries = [item_json(drive, os.path.join(folder, n), select) for n in sorted(os.listdir(folder))]
        if drive == OWN and folder == ARGS.root:
            entries += shared_entries(select)
        top = int(query.get("$top", ["200"])[0])
        size = max(1, min(top, STATE["page_size"]))
        offset = int(query.get("$skiptoken", ["0"])[0])
        page = {"value": entries[offset:offset + size]}
        if offset + size < len(entries):
            port = PORTS["content"] if STATE["foreign_next"] else PORTS["graph"]
            url = urlsplit(self.path)
            rest = "&".join(p for p in url.query.split("&") if not p.startswith("$skiptoken="))
            page["@odata.nextLink"] = "https://localhost:%d%s?%s&$skiptoken=%d" % (port, url.path, rest, offset + size)
        return self.reply(200, page)

    def patch(self, drive, base):
        try:
            body = json.loads(self.read_body())
        except ValueError:
            return self.reply(400, error("invalidRequest", "Body is no JSON"), reason="Bad Request")
        self.record["body_json"] = body
        target = base
        parent = body.get("parentReference", {}).get("id")
        if parent is not None or "name" in body:
            folder = find_id(drive, parent) if parent is not None else os.path.dirname(base)
            if folder is None or not os.path.isdir(folder):
                return self.not_found()
            name = body.get("name", os.path.basename(base))
            if not isinstance(name, str) or name in ("", ".", "..") or "/" in name:
                return self.reply(400, error("invalidRequest", "Bad name"), reason="Bad Request")
            target = os.path.join(folder, name)
            if os.path.exists(target) and not os.path.samefile(target, base):
                return self.reply(409, error("nameAlreadyExists", "Name already exists"), reason="Conflict")
            os.rename(base, target)
        info = body.get("fileSystemInfo")
        if isinstance(info, dict) and info.get("lastModifiedDateTime"):
            ns = parse_iso(info["lastModifiedDateTime"])
            if ns is None:
                return self.reply(400, error("invalidRequest", "Bad time"), reason="Bad Request")
            os.utime(target, ns=(ns, ns))
        return self.reply(200, item_json(drive, target))

    def store(self, target, data_file):
        """The uploaded bytes become the file at target (its id kept)."""
        if os.path.isdir(target) or not os.path.isdir(os.path.dirname(target)):
            return False
        if os.path.exists(target):
            shutil.copyfile(data_file, target)
            os.remove(data_file)
        else:
            os.replace(data_file, target)
        return True

    def put_content(self, drive, target):
        data = self.read_body()
        if self.record["body_cut"]:
            return log(self.record)
        md5 = self.headers.get("Content-MD5")
        if md5 and md5 != base64.b64encode(hashlib.md5(data).digest()).decode():
            return self.reply(400, error("invalidRequest", "Content-MD5 does not match"), reason="Bad Request")
        existed = os.path.exists(target)
        fd, tmp = tempfile.mkstemp(dir=ARGS.spool)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        if not self.store(target, tmp):
            os.remove(tmp)
            return self.not_found()
        return self.reply(200 if existed else 201, item_json(drive, target))

    def create_session(self, drive, target):
        try:
            body = json.loads(self.read_body())
        except ValueError:
            return self.reply(400, error("invalidRequest", "Body is no JSON"), reason="Bad Request")
        self.record["body_json"] = body
        if not os.path.isdir(os.path.dirname(target)) or os.path.isdir(target):
            return self.not_found()
        sid = secrets.token_hex(16)
        fd, tmp = tempfile.mkstemp(dir=ARGS.spool)
        os.close(fd)
        SESSIONS[sid] = {"drive": drive, "target": target, "file": tmp, "received": 0, "total": None}
        url = "https://localhost:%d/upload/%s?tempauth=%s" % (PORTS["content"], sid, secrets.token_hex(8))
        return self.reply(200, {"uploadUrl": url, "expirationDateTime": "2099-01-01T00:00:00Z",
                                "nextExpectedRanges": ["0-"]})

    # --- the download and upload host ---
    def content(self, method):
        url = urlsplit(self.path)
        parts = url.path.split("/")
        if len(parts) == 3 and parts[1] == "download" and method == "GET":
            return self.download(DOWNLOADS.get(parts[2]))
        if len(parts) != 3 or parts[1] != "upload":
            self.read_body()
            return self.reply(404, error("itemNotFound", "Unknown URL"), reason="Not Found")
        session = SESSIONS.get(parts[2])
        if session is None:
            self.read_body()
            return self.reply(404, error("itemNotFound", "The upload session is gone"), reason="Not Found")
        ranges = {"expirationDateTime": "2099-01-01T00:00:00Z", "nextExpectedRanges": ["%d-" % session["received"]]}
        if method == "GET":
            return self.reply(200, ranges)
        if method == "DELETE":
            SESSIONS.pop(parts[2], None)
            return self.reply(204, raw=b"", reason="No Content")
        if method != "PUT":
            return self.reply(405, error("invalidRequest", "Method"), reason="Method Not Allowed")
        m = re.match(r"^bytes (\d+)-(\d+)/(\d+)$", self.headers.get("Content-Range") or "")
        data = self.read_body()
        if self.record["body_cut"]:
            return log(self.record)   # a fragment that did not arrive whole changes nothing
        if not m or int(m.group(2)) - int(m.group(1)) + 1 != len(data):
            return self.reply(400, error("invalidRequest", "Bad Content-Range"), reason="Bad Request")
        first, last, total = int(m.group(1)), int(m.group(2)), int(m.group(3))
        if first != session["received"] or (session["total"] not in (None, total)):
            return self.reply(416, error("invalidRange", "Fragment out of order"),
                              reason="Requested Range Not Satisfiable")
        session["total"] = total
        with open(session["file"], "r+b") as f:
            f.seek(first)
            f.write(data)
            f.truncate()
        session["received"] = last + 1
        if session["received"] >= total:
            SESSIONS.pop(parts[2], None)
            existed = os.path.exists(session["target"])
            if not self.store(session["target"], session["file"]):
                return self.not_found()
            return self.reply(200 if existed else 201, item_json(session["drive"], session["target"]))
        answer = {"expirationDateTime": "2099-01-01T00:00:00Z", "nextExpectedRanges": ["%d-" % session["received"]]}
        with LOCK:
            rollback = STATE["rollback_next"]
            STATE["rollback_next"] = False
        if rollback:
            session["received"] = first   # answered as taken, then lost
        return self.reply(202, answer, reason="Accepted")

    def download(self, path):
        if path is None or not os.path.isfile(path):
            return self.reply(404, error("itemNotFound", "Unknown URL"), reason="Not Found")
        size = os.path.getsize(path)
        start, end, status = 0, size - 1, 200
        rng = self.headers.get("Range")
        if rng and not STATE["ignore_range"] and rng.startswith("bytes="):
            s, e = rng[6:].split("-")
            start = int(s)
            end = min(int(e), size - 1) if e else size - 1
            status = 206
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.send_header("Content-Length", str(max(0, end - start + 1)))
        self.end_headers()
        self.record["status"] = status
        log(self.record)
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                c = f.read(min(left, 1 << 20))
                if not c:
                    break
                self.wfile.write(c)
                left -= len(c)


def serve(name, ctx):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.name = name
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    PORTS[name] = server.server_address[1]
    return server


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for a in ("--root", "--other", "--cert", "--key", "--log", "--token", "--spool"):
        ap.add_argument(a, required=True)
    ap.add_argument("--refresh", default="")
    ARGS = ap.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    graph, content = serve("graph", ctx), serve("content", ctx)
    print(PORTS["graph"], PORTS["content"], flush=True)
    threading.Thread(target=content.serve_forever, daemon=True).start()
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    graph.serve_forever()


if __name__ == "__main__":
    main()
