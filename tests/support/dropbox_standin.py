#!/usr/bin/env python3
"""A stand-in for the Dropbox API v2 on 127.0.0.1 over HTTPS, written from
the public endpoint documentation, for tests only.

Files live in a real folder (--root); paths are matched without case, as
Dropbox does, and keep the case they were made with. Every request is
written to --log as one JSON line (bearer tokens and upload-session ids are
masked there, as a server's access log would keep them). A test changes the
stand-in's behaviour through POST /__control (no token needed):
  {"fail": {"/2/files/upload": [503, 429]}}  answers in turn, then normal
  {"fail": {"/2/files/move_v2": [{"status": 409, "body": {...}}]}}  an answer with that body
  {"page_size": 2}                          entries per listing page
  {"ignore_range": true}                    a ranged download answers 200
  {"garbage": ["/2/files/list_folder/continue"]}  that endpoint's next answer: 200, no JSON
  {"deep": ["/2/files/list_folder"]}        that endpoint's next answer: JSON nested 5000 deep
  {"inject": [{".tag": "file", ...}]}       entries added to the next listing page
  {"slow": 2}                               injected failures answer after that many seconds
  {"forge_state": true}                     the sign-in redirect carries another state
  {"reset": true}                           back to normal, sessions kept
The token endpoint /oauth2/token swaps --refresh for --token. GET
/oauth2/authorize (the sign-in a browser reaches) answers 302 to its
redirect_uri with a fresh code and the state it was given, logging the
state, challenge, client and role asked; the token endpoint swaps that code
(grant authorization_code, the same redirect, a verifier whose S256 is the
challenge) for --refresh and --token once.
Prints the port on the first line of its output.
"""
import argparse
import base64
import hashlib
import json
import os
import secrets
import shutil
import ssl
import sys
import tempfile
import threading
import time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote

STATE = {"fail": {}, "page_size": 1000, "ignore_range": False, "garbage": [], "deep": [], "inject": [], "slow": 0,
         "forge_state": False}
LOCK = threading.Lock()
SESSIONS = {}   # id -> temporary file path
CODES = {}      # authorisation code -> (challenge, redirect_uri)
CURSORS = {}    # cursor -> (entries, offset)
ARGS = None


def log(record):
    with LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def mask(text):
    if not text:
        return text
    for secret in [ARGS.token, ARGS.refresh] + list(SESSIONS.keys()):
        if secret:
            text = text.replace(secret, "***")
    return text


def api_error(tag_path):
    """409 body as Dropbox writes it: "path/not_found/." and the nested tags."""
    parts = tag_path.split("/")
    err = {}
    cur = err
    for i, p in enumerate(parts):
        cur[".tag"] = p
        if i + 1 < len(parts):
            cur[p] = {}
            cur = cur[p]
    return {"error_summary": tag_path + "/..", "error": err}


def resolve(path):
    """Backing path of an existing Dropbox path (matched without case), or None."""
    if path in ("", "/"):
        return ARGS.root
    if not path.startswith("/"):
        return None
    cur = ARGS.root
    for part in path[1:].split("/"):
        if part == "":
            return None
        try:
            names = os.listdir(cur)
        except OSError:
            return None
        match = [n for n in names if n == part] or [n for n in names if n.lower() == part.lower()]
        if not match:
            return None
        cur = os.path.join(cur, match[0])
    return cur


def make_target(path, folder_ok=False):
    """Backing path where path goes: parents made (Dropbox makes them), the
    existing item's own case kept. None when a parent is a file."""
    parts = path[1:].split("/")
    cur = ARGS.root
    for part in parts[:-1]:
        found = resolve_child(cur, part)
        if found is None:
            found = os.path.join(cur, part)
            os.mkdir(found)
        elif not os.path.isdir(found):
            return None
        cur = found
    found = resolve_child(cur, parts[-1])
    return found if found is not None else os.path.join(cur, parts[-1])


def resolve_child(folder, name):
    try:
        names = os.listdir(folder)
    except OSError:
        return None
    match = [n for n in names if n == name] or [n for n in names if n.lower() == name.lower()]
    return os.path.join(folder, match[0]) if match else None


def display(backing):
    rel = os.path.relpath(backing, ARGS.root)
    return "" if rel == "." else "/" + rel.replace(os.sep, "/")


def iso(ts):
    return datetime.fromtimestamp(int(ts), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def metadata(backing):
    d = display(backing)
    name = d.rsplit("/", 1)[-1]
    if os.path.isdir(backing):
        return {".tag": "folder", "name": name, "path_display": d, "path_lower": d.lower(), "id": "id:" + d.lower()}
    st = os.stat(backing)
    return {".tag": "file", "name": name, "path_display": d, "path_lower": d.lower(), "id": "id:" + d.lower(),
            "client_modified": iso(st.st_mtime), "server_modified": iso(st.st_mtime), "rev": "0123456789abcdef",
            "size": st.st_size}


def valid_path(p):
    return isinstance(p, str) and (p == "" or (p.startswith("/") and "\x00" not in p))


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

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        md5 = hashlib.md5()
        chunks = []
        while n > 0:
            c = self.rfile.read(min(n, 1 << 20))
            if not c:
                break
            md5.update(c)
            chunks.append(c)
            n -= len(c)
        data = b"".join(chunks)
        self.record["body_length"] = len(data)
        self.record["body_cut"] = n > 0   # the client's connection ended early
        self.record["body_md5"] = base64.b64encode(md5.digest()).decode()
        return data

    def do_GET(self):
        self.record = {"method": "GET", "path": self.path.split("?")[0], "time": time.time()}
        if self.record["path"] == "/oauth2/authorize":
            q = parse_qs(self.path.split("?", 1)[1] if "?" in self.path else "")
            one = lambda k: q.get(k, [""])[0]
            code = "code-" + secrets.token_hex(8)
            with LOCK:
                CODES[code] = (one("code_challenge"), one("redirect_uri"))
            self.record.update({"state": one("state"), "challenge": one("code_challenge"),
                                "method_asked": one("code_challenge_method"), "client_id": one("client_id"),
                                "require_role": one("require_role"), "scope": one("scope"),
                                "redirect_uri": one("redirect_uri")})
            sep = "&" if "?" in one("redirect_uri") else "?"
            state = "forged-" + secrets.token_hex(4) if STATE["forge_state"] else one("state")
            location = one("redirect_uri") + sep + "code=" + code + "&state=" + quote(state)
            return self.reply(302, {}, headers={"Location": location})
        self.reply(404, {"error_summary": "not found"})

    def do_POST(self):
        path = self.path.split("?")[0]
        h = self.headers
        self.record = {"method": "POST", "path": path, "time": time.time(),
                       "authorization": mask(h.get("Authorization")), "arg": mask(h.get("Dropbox-API-Arg")),
                       "range": h.get("Range"), "content_length": h.get("Content-Length"),
                       "content_md5": h.get("Content-MD5"), "user_agent": h.get("User-Agent")}
        if path == "/__control":
            body = json.loads(self.read_body() or b"{}")
            with LOCK:
                if body.get("reset"):
                    STATE.update({"fail": {}, "page_size": 1000, "ignore_range": False, "garbage": [], "deep": [],
                                  "inject": [], "slow": 0, "forge_state": False})
                for k in ("page_size", "ignore_range", "garbage", "deep", "inject", "slow", "forge_state"):
                    if k in body:
                        STATE[k] = body[k]
                for k, v in body.get("fail", {}).items():
                    STATE["fail"][k] = list(v)
            return self.reply(200, {})
        if path == "/oauth2/token":
            form = parse_qs(self.read_body().decode())
            self.record["grant_type"] = form.get("grant_type", [""])[0]
            if self.record["grant_type"] == "authorization_code":
                with LOCK:
                    asked = CODES.pop(form.get("code", [""])[0], None)
                verifier = form.get("code_verifier", [""])[0].encode()
                s256 = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
                self.record["verifier_matches"] = bool(asked) and s256 == asked[0]
                self.record["redirect_matches"] = bool(asked) and form.get("redirect_uri", [""])[0] == asked[1]
                if self.record["verifier_matches"] and self.record["redirect_matches"] and ARGS.refresh:
                    return self.reply(200, {"access_token": ARGS.token, "refresh_token": ARGS.refresh,
                                            "token_type": "bearer", "expires_in": 14400})
                return self.reply(400, {"error": "invalid_grant", "error_description": "code or verifier refused"})
            if form.get("refresh_token", [""])[0] == ARGS.refresh and ARGS.refresh:
                return self.reply(200, {"access_token": ARGS.token, "token_type": "bearer", "expires_in": 14400})
            return self.reply(400, {"error": "invalid_grant", "error_description": "refresh token is malformed"})
        with LOCK:
            queue = STATE["fail"].get(path)
            injected = queue.pop(0) if queue else None
            garbage = path in STATE["garbage"]
            if garbage:
                STATE["garbage"].remove(path)
            deep = path in STATE["deep"]
            if deep:
                STATE["deep"].remove(path)
        if garbage:
            self.read_body()
            return self.reply(200, raw=b"<html>busy</html>", headers={"Content-Type": "text/html"})
        if deep:
            self.read_body()
            return self.reply(200, raw=b'{"entries": ' + b"[" * 5000 + b"]" * 5000 + b"}",
                              headers={"Content-Type": "application/json"})
        if injected:
            self.read_body()
            time.sleep(STATE["slow"])
            if isinstance(injected, dict):
                return self.reply(injected["status"], injected["body"])
            return self.reply(injected, {"error_summary": "too_many_requests/.." if injected == 429 else "internal"})
        if h.get("Authorization") != "Bearer " + ARGS.token:
            self.read_body()
            return self.reply(401, {"error_summary": "invalid_access_token/..", "error": {".tag": "invalid_access_token"}},
                              reason="Unauthorized")
        try:
            arg = json.loads(h.get("Dropbox-API-Arg")) if h.get("Dropbox-API-Arg") else None
        except ValueError:
            self.read_body()
            return self.reply(400, raw=b"Error in call: could not decode Dropbox-API-Arg", reason="Bad Request")
        if arg is not None:
            self.record["arg_json"] = json.loads(mask(json.dumps(arg, ensure_ascii=False)))
        handler = ROUTES.get(path)
        if not handler:
            self.read_body()
            return self.reply(404, raw=b"Unknown endpoint", reason="Not Found")
        if arg is None:
            raw = self.read_body()
            try:
                arg = json.loads(raw)
            except ValueError:
                return self.reply(400, raw=b"Error in call: body is no JSON", reason="Bad Request")
            self.record["body_json"] = json.loads(mask(json.dumps(arg, ensure_ascii=False)))
            return handler(self, arg)
        return handler(self, arg)

    # JSON endpoints
    def conflict(self, tag):
        return self.reply(409, api_error(tag), reason="Conflict")

    def list_folder(self, a):
        p = a.get("path")
        if not valid_path(p):
            return self.reply(400, raw=b"Error in call: bad path", reason="Bad Request")
        b = resolve(p)
        if b is None:
            return self.conflict("path/not_found")
        if not os.path.isdir(b):
            return self.conflict("path/not_folder")
        entries = []
        if a.get("recursive"):
            if p not in ("", "/"):
                entries.append(metadata(b))
            for top, dirs, files in os.walk(b):
                dirs.sort()
                for n in dirs + sorted(files):
                    entries.append(metadata(os.path.join(top, n)))
        else:
            for n in sorted(os.listdir(b)):
                entries.append(metadata(os.path.join(b, n)))
        return self.page(entries, 0)

    def page(self, entries, offset):
        size = STATE["page_size"]
        chunk = entries[offset:offset + size]
        with LOCK:
            chunk = chunk + STATE["inject"]
            STATE["inject"] = []
        more = offset + size < len(entries)
        cursor = secrets.token_hex(12)
        CURSORS[cursor] = (entries, offset + size)
        return self.reply(200, {"entries": chunk, "cursor": cursor, "has_more": more})

    def list_continue(self, a):
        c = CURSORS.get(a.get("cursor"))
        if c is None:
            return self.conflict("reset")
        return self.page(c[0], c[1])

    def get_metadata(self, a):
        b = resolve(a.get("path", ""))
        if b is None or a.get("path") in ("", "/"):
            return self.conflict("path/not_found")
        return self.reply(200, metadata(b))

    def create_folder(self, a):
        p = a.get("path")
        if not valid_path(p) or p in ("", "/"):
            return self.reply(400, raw=b"Error in call: bad path", reason="Bad Request")
        if resolve(p) is not None:
            return self.conflict("path/conflict/folder")
        t = make_target(p)
        if t is None:
            return self.conflict("path/conflict/file")
        os.mkdir(t)
        return self.reply(200, {"metadata": metadata(t)})

    def delete(self, a):
        b = resolve(a.get("path", ""))
        if b is None or b == ARGS.root:
            return self.conflict("path_lookup/not_found")
        md = metadata(b)
        if os.path.isdir(b):
            shutil.rmtree(b)
        else:
            os.remove(b)
        return self.reply(200, {"metadata": md})

    def move(self, a):
        src = resolve(a.get("from_path", ""))
        to = a.get("to_path", "")
        if src is None or src == ARGS.root:
            return self.conflict("from_lookup/not_found")
        if not valid_path(to) or to in ("", "/"):
            return self.reply(400, raw=b"Error in call: bad path", reason="Bad Request")
        existing = resolve(to)
        if existing is not None and os.path.normcase(existing) != os.path.normcase(src):
            return self.conflict("to/conflict/file")
        t = make_target(to)
        if t is None:
            return self.conflict("to/conflict/file")
        # A case-only rename keeps the item under its new spelling.
        t = os.path.join(os.path.dirname(t), to.rsplit("/", 1)[-1])
        os.rename(src, t)
        return self.reply(200, {"metadata": metadata(t)})

    # Content endpoints
    def download(self, a):
        b = resolve(a.get("path", ""))
        if b is None or os.path.isdir(b):
            return self.conflict("path/not_found" if b is None else "path/not_file")
        md = metadata(b)
        size = md["size"]
        start, end, status = 0, size - 1, 200
        rng = self.headers.get("Range")
        if rng and not STATE["ignore_range"] and rng.startswith("bytes="):
            s, e = rng[6:].split("-")
            start = int(s)
            end = min(int(e), size - 1) if e else size - 1
            status = 206
        self.send_response(status)
        self.send_header("Dropbox-API-Result", json.dumps(md))
        self.send_header("Content-Type", "application/octet-stream")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.send_header("Content-Length", str(max(0, end - start + 1)))
        self.end_headers()
        self.record["status"] = status
        log(self.record)
        with open(b, "rb") as f:
            f.seek(start)
            left = end - start + 1
            try:
                while left > 0:
                    c = f.read(min(left, 1 << 20))
                    if not c:
                        break
                    self.wfile.write(c)
                    left -= len(c)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

    def commit(self, commit, data_path):
        p = commit.get("path")
        if not valid_path(p) or p in ("", "/"):
            return self.reply(400, raw=b"Error in call: bad path", reason="Bad Request")
        t = make_target(p)
        if t is None or os.path.isdir(t):
            return self.conflict("path/conflict/folder")
        os.replace(data_path, t)
        cm = commit.get("client_modified")
        if cm:
            ts = datetime.strptime(cm, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc).timestamp()
            os.utime(t, (ts, ts))
        return self.reply(200, metadata(t))

    def temp(self, data):
        fd, name = tempfile.mkstemp(dir=ARGS.spool)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        return name

    def upload(self, a):
        data = self.read_body()
        if self.record["body_cut"]:
            return log(self.record)
        md5 = self.headers.get("Content-MD5")
        if md5 and md5 != self.record["body_md5"]:
            return self.reply(400, raw=b"Content-MD5 does not match", reason="Bad Request")
        return self.commit(a, self.temp(data))

    def session_start(self, a):
        data = self.read_body()
        if self.record["body_cut"]:
            return log(self.record)
        sid = "sid" + secrets.token_hex(16)
        SESSIONS[sid] = self.temp(data)
        self.record["arg"] = mask(self.record["arg"])
        return self.reply(200, {"session_id": sid})

    def session_append(self, a):
        data = self.read_body()
        if self.record["body_cut"]:
            return log(self.record)   # a request that did not arrive whole changes nothing
        cur = a.get("cursor", {})
        f = SESSIONS.get(cur.get("session_id"))
        if f is None:
            return self.conflict("lookup_failed/not_found")
        have = os.path.getsize(f)
        if cur.get("offset") != have:
            body = api_error("lookup_failed/incorrect_offset")
            body["error"]["lookup_failed"]["correct_offset"] = have
            return self.reply(409, body, reason="Conflict")
        with open(f, "ab") as out:
            out.write(data)
        return self.reply(200, None)

    def session_finish(self, a):
        data = self.read_body()
        if self.record["body_cut"]:
            return log(self.record)
        cur = a.get("cursor", {})
        f = SESSIONS.get(cur.get("session_id"))
        if f is None:
            return self.conflict("lookup_failed/not_found")
        have = os.path.getsize(f)
        if cur.get("offset") != have:
            return self.conflict("lookup_failed/incorrect_offset")
        with open(f, "ab") as out:
            out.write(data)
        del SESSIONS[cur["session_id"]]
        return self.commit(a.get("commit", {}), f)


ROUTES = {
    "/2/files/list_folder": Handler.list_folder,
    "/2/files/list_folder/continue": Handler.list_continue,
    "/2/files/get_metadata": Handler.get_metadata,
    "/2/files/create_folder_v2": Handler.create_folder,
    "/2/files/delete_v2": Handler.delete,
    "/2/files/move_v2": Handler.move,
    "/2/files/download": Handler.download,
    "/2/files/upload": Handler.upload,
    "/2/files/upload_session/start": Handler.session_start,
    "/2/files/upload_session/append_v2": Handler.session_append,
    "/2/files/upload_session/finish": Handler.session_finish,
}


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for a in ("--root", "--cert", "--key", "--log", "--token", "--spool"):
        ap.add_argument(a, required=True)
    ap.add_argument("--refresh", default="")
    ARGS = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
