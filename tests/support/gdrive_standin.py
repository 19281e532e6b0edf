#!/usr/bin/env python3
"""A stand-in for the Google Drive API v3 calls the Drive side uses, on
127.0.0.1 over HTTPS, written from the public reference, for tests only.

Items live in a real folder (--root), re-read on every request, so a test
plants and checks them directly. Item ids are "F" and the inode number
(stable across renames); the drive root has its own id ROOT_ID, which
listings name as the parent of top-level items. What a folder cannot
hold is a side-table kept per id and set through /__control: a shown
name ("name", so that two folders may share one), a Google-native type
with export formats ("mimeType", "exports": {type: text}), the trashed
flag, a shortcut ("shortcut": relative path of its target).

Calls: files.list (q with trashed, mimeType and 'id' in parents;
pageSize, pageToken, fields, corpora and the all-drives parameters),
files.get (fields; alt=media with Range, plain or multipart/byteranges),
export links, files.create of metadata, multipart and resumable uploads
(session URL, 308 with Range, the "bytes */*" status query), files.update
(PATCH: name, modifiedTime, trashed, addParents/removeParents), delete,
and the token endpoint (refresh_token grant, client id and secret checked).
GET /o/oauth2/auth, the sign-in a browser reaches, answers 302 to its
redirect_uri with a fresh code and the state it was given (both logged, with
the challenge); the token endpoint swaps that code (grant
authorization_code, the same redirect, a verifier whose S256 is the
challenge, client id and secret) once for --refresh and --token.
Every call but the token endpoint needs "Authorization: Bearer <token>".

Every request goes to --log as one JSON line; tokens and secrets are
written as labels, never as themselves. POST /__control changes behaviour:
  {"fail": {"GET /drive/v3/files": [0, 503]}}  answers in turn (0: pass)
  {"page_size": 1000}      entries per listing page at most
  {"multipart_ranges": true}  ranged media answers as multipart/byteranges
  {"ignore_range": true}   ranged media answers 200 with the whole file
  {"meta": {"rel/path": {...}}}  side-table entries (see above)
  {"drop_upload_at": N}    the next resumable PUT closes the connection after N bytes
  {"token_fail": 1}        the next token requests are refused
  {"slow": 2}              injected failures answer after that many seconds
  {"text_errors": true}    injected failures answer {"error": "<reason>"}, as token endpoints do
  {"reset": true}          back to normal, side-table emptied (sessions kept)
Prints the port on the first line of its output.
"""
import argparse
import base64
import email
import email.policy
import hashlib
import json
import mimetypes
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

ROOT_ID = "0AStandInRootFolder"
FOLDER = "application/vnd.google-apps.folder"
SHORTCUT = "application/vnd.google-apps.shortcut"
DEFAULTS = {"fail": {}, "page_size": 1000, "multipart_ranges": False, "ignore_range": False,
            "drop_upload_at": None, "token_fail": 0, "slow": 0, "text_errors": False}
STATE = json.loads(json.dumps(DEFAULTS))
META = {}        # id -> side-table entry
SESSIONS = {}    # session id -> {"parent", "name", "target", "file", "received", "total", "meta"}
PAGES = {}       # page token -> (query key, offset)
LOCK = threading.RLock()
ARGS = None
PORT = [0]


AUTH_CODES = {}   # authorisation code -> (challenge, redirect_uri)

def log(record):
    with LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def rfc3339(ns):
    dt = datetime.fromtimestamp(ns // 1000000000, timezone.utc)
    return dt.strftime("%Y-%m-%dT%H:%M:%S") + ".%03dZ" % ((ns % 1000000000) // 1000000)


def parse_time(text):
    m = re.match(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?Z$", text or "")
    if not m:
        return None
    whole = datetime(*[int(x) for x in m.groups()[:6]], tzinfo=timezone.utc).timestamp()
    frac = (m.group(7) or "0")[:9].ljust(9, "0")
    return int(whole) * 1000000000 + int(frac)


def id_of(path):
    if os.path.samefile(path, ARGS.root):
        return ROOT_ID
    return "F" + format(os.lstat(path).st_ino, "X")


def walk():
    """Every item below the root: (path, id, parent id)."""
    out = []
    for top, dirs, files in os.walk(ARGS.root):
        dirs.sort()
        pid = id_of(top)
        for n in sorted(dirs) + sorted(files):
            p = os.path.join(top, n)
            if os.path.islink(p):
                continue
            out.append((p, id_of(p), pid))
    return out


def find(ident):
    if ident in ("root", ROOT_ID):
        return ARGS.root
    for p, i, _ in walk():
        if i == ident:
            return p
    return None


def mime_of(path, meta):
    if meta.get("mimeType"):
        return meta["mimeType"]
    if os.path.isdir(path):
        return FOLDER
    return mimetypes.guess_type(os.path.basename(path))[0] or "application/octet-stream"


def item_json(path, ident, parent):
    meta = META.get(ident, {})
    st = os.stat(path)
    mime = mime_of(path, meta)
    out = {"kind": "drive#file", "id": ident, "name": meta.get("name", os.path.basename(path)),
           "mimeType": mime, "trashed": bool(meta.get("trashed")), "modifiedTime": rfc3339(st.st_mtime_ns)}
    if ident == ROOT_ID:
        out["name"] = "My Drive"
        return out
    out["parents"] = [parent]
    out["originalFilename"] = out["name"]
    if meta.get("shortcut"):
        target = os.path.join(ARGS.root, meta["shortcut"])
        out["mimeType"] = SHORTCUT
        out["shortcutDetails"] = {"targetId": id_of(target), "targetMimeType": mime_of(target, {})}
    elif meta.get("exports"):
        out["exportLinks"] = {t: "https://localhost:%d/export/%s?mimeType=%s" % (PORT[0], ident, quote(t, safe=""))
                              for t in meta["exports"]}
    elif not os.path.isdir(path):
        out["size"] = str(st.st_size)
        with open(path, "rb") as f:
            out["md5Checksum"] = hashlib.md5(f.read()).hexdigest()
    return out


def select(obj, fields):
    if not fields:
        return {k: obj[k] for k in ("kind", "id", "name", "mimeType") if k in obj}
    return {k: v for k, v in obj.items() if k in fields}


def error(status, reason, message):
    return {"error": {"errors": [{"domain": "global", "reason": reason, "message": message}], "code": status,
                      "message": message}}


TERM = re.compile(r"^(?:trashed\s*=\s*(true|false)|mimeType\s*=\s*'([^']*)'|'([^']*)'\s+in\s+parents)$")


def parse_q(q):
    """A list of predicates over item json, or None for a query this stand-in does not know."""
    preds = []
    for term in [t.strip() for t in re.split(r"\s+and\s+", q)] if q else []:
        m = TERM.match(term)
        if not m:
            return None
        if m.group(1):
            want = m.group(1) == "true"
            preds.append(lambda o, w=want: o["trashed"] == w)
        elif m.group(2) is not None:
            preds.append(lambda o, t=m.group(2): o["mimeType"] == t)
        else:
            # "root" stands for the root's own id.
            parent = ROOT_ID if m.group(3) == "root" else m.group(3)
            preds.append(lambda o, p=parent: p in o.get("parents", []))
    return preds


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, status, obj=None, raw=None, headers=None, reason=None, ctype=None):
        body = raw if raw is not None else (json.dumps(obj).encode() if obj is not None else b"")
        # Logged before the answer goes: a client that has its answer finds the line.
        self.record["status"] = status
        log(self.record)
        self.send_response(status, reason)
        if obj is not None:
            self.send_header("Content-Type", "application/json; charset=UTF-8")
        elif ctype:
            self.send_header("Content-Type", ctype)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def not_found(self, ident=""):
        return self.reply(404, error(404, "notFound", "File not found: %s." % ident), reason="Not Found")

    def bad(self, message):
        return self.reply(400, error(400, "badRequest", message), reason="Bad Request")

    def read_body(self, limit=None):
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

    def token_label(self):
        h = self.headers.get("Authorization")
        if h is None:
            return "none"
        return "token" if h == "Bearer " + ARGS.token else "other"

    def dispatch(self, method):
        url = urlsplit(self.path)
        self.record = {"method": method, "path": url.path, "query": url.query, "time": time.time(),
                       "auth": self.token_label(), "range": self.headers.get("Range"),
                       "content_range": self.headers.get("Content-Range"),
                       "content_type": self.headers.get("Content-Type"),
                       "content_length": self.headers.get("Content-Length")}
        try:
            with LOCK:
                return self.route(method, url.path, parse_qs(url.query, keep_blank_values=True))
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_GET = lambda self: self.dispatch("GET")
    do_POST = lambda self: self.dispatch("POST")
    do_PUT = lambda self: self.dispatch("PUT")
    do_PATCH = lambda self: self.dispatch("PATCH")
    do_DELETE = lambda self: self.dispatch("DELETE")

    def route(self, method, path, query):
        if path == "/o/oauth2/auth" and method == "GET":
            one = lambda k: query.get(k, [""])[0]
            code = "4/code-" + secrets.token_hex(8)
            AUTH_CODES[code] = (one("code_challenge"), one("redirect_uri"))
            self.record.update({"state": one("state"), "challenge": one("code_challenge"),
                                "method_asked": one("code_challenge_method"), "client_id": one("client_id"),
                                "access_type": one("access_type"), "scope": one("scope"), "query": ""})
            location = one("redirect_uri") + "/?code=" + quote(code) + "&state=" + quote(one("state"))
            return self.reply(302, {}, headers={"Location": location})
        if path == "/__control":
            body = json.loads(self.read_body() or b"{}")
            if body.get("reset"):
                # The side-table too: a later item may get a freed inode number.
                STATE.clear()
                STATE.update(json.loads(json.dumps(DEFAULTS)))
                META.clear()
            for k in DEFAULTS:
                if k in body and k != "fail":
                    STATE[k] = body[k]
            for k, v in body.get("fail", {}).items():
                STATE["fail"][k] = list(v)
            for rel, entry in body.get("meta", {}).items():
                p = os.path.join(ARGS.root, rel)
                if not os.path.lexists(p):
                    return self.bad("no such item: " + rel)
                META[id_of(p)] = entry
            return self.reply(200, {})
        if path == "/token":
            form = parse_qs(self.read_body().decode())
            self.record["grant_type"] = form.get("grant_type", [""])[0]
            self.record["client_id_ok"] = form.get("client_id", [""])[0] == ARGS.client_id
            self.record["client_secret_ok"] = form.get("client_secret", [""])[0] == ARGS.client_secret
            refused = STATE["token_fail"] > 0
            if refused:
                STATE["token_fail"] -= 1
            if self.record["grant_type"] == "authorization_code":
                asked = AUTH_CODES.pop(form.get("code", [""])[0], None)
                verifier = form.get("code_verifier", [""])[0].encode()
                s256 = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
                self.record["verifier_matches"] = bool(asked) and s256 == asked[0]
                self.record["redirect_matches"] = bool(asked) and form.get("redirect_uri", [""])[0] == asked[1]
                if (not refused and self.record["verifier_matches"] and self.record["redirect_matches"] and
                        self.record["client_id_ok"] and self.record["client_secret_ok"] and ARGS.refresh):
                    return self.reply(200, {"access_token": ARGS.token, "refresh_token": ARGS.refresh,
                                            "expires_in": 3599, "token_type": "Bearer"})
            if (not refused and self.record["grant_type"] == "refresh_token" and self.record["client_id_ok"] and
                    self.record["client_secret_ok"] and form.get("refresh_token", [""])[0] == ARGS.refresh):
                return self.reply(200, {"access_token": ARGS.token, "expires_in": 3599, "token_type": "Bearer",
                                        "scope": "https://www.googleapis.com/auth/drive"})
            return self.reply(400, {"error": "invalid_grant", "error_description": "Bad Request"},
                              reason="Bad Request")
        key = method + " " + path
        injected = 0
        for prefix, queue in STATE["fail"].items():
            if (key == prefix or (prefix.endswith("*") and key.startswith(prefix[:-1]))) and queue:
                injected = queue.pop(0)
                break
        if injected:
            self.read_body()
            time.sleep(STATE["slow"])
            reason = {404: "Not Found", 429: "Too Many Requests", 500: "Internal Server Error",
                      503: "Service Unavailable"}.get(injected)
            body = {"error": reason or "injected"} if STATE["text_errors"] else error(injected, "injected",
                                                                                       "injected failure")
            return self.reply(injected, body, reason=reason)
        if self.record["auth"] != "token":
            self.read_body()
            return self.reply(401, error(401, "authError", "Invalid Credentials"), reason="Unauthorized")
        m = re.match(r"^/export/([^/]+)$", path)
        if m and method == "GET":
            return self.export(m.group(1), query.get("mimeType", [""])[0])
        if path == "/drive/v3/files":
            if method == "GET":
                return self.list(query)
            if method == "POST":
                return self.create(query)
        if path == "/upload/drive/v3/files" and method == "POST":
            kind = query.get("uploadType", [""])[0]
            if kind == "multipart":
                return self.multipart(None, query)
            if kind == "resumable":
                return self.open_session(None, query)
            return self.bad("uploadType")
        m = re.match(r"^/upload/drive/v3/files/([^/]+)$", path)
        if m and method in ("PATCH", "PUT"):
            kind = query.get("uploadType", [""])[0]
            if kind == "multipart":
                return self.multipart(m.group(1), query)
            if kind == "resumable":
                return self.open_session(m.group(1), query)
            return self.bad("uploadType")
        m = re.match(r"^/upload/session/([0-9a-f]+)$", path)
        if m and method == "PUT":
            return self.session_put(m.group(1))
        m = re.match(r"^/drive/v3/files/([^/]+)$", path)
        if not m:
            self.read_body()
            return self.bad("Unknown path")
        ident = unquote(m.group(1))
        if method == "GET":
            return self.get(ident, query)
        if method == "DELETE":
            p = find(ident)
            if p is None or p == ARGS.root:
                return self.not_found(ident)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
            META.pop(ident, None)
            return self.reply(204, raw=b"", reason="No Content")
        if method == "PATCH":
            return self.patch(ident, query)
        return self.bad("Unknown call")

    # --- reading ---
    def list(self, query):
        corpora = query.get("corpora", ["user"])[0]
        if corpora == "allDrives" and (query.get("includeItemsFromAllDrives", [""])[0] != "true" or
                                       query.get("supportsAllDrives", [""])[0] != "true"):
            return self.bad("corpora=allDrives needs includeItemsFromAllDrives and supportsAllDrives")
        preds = parse_q(query.get("q", [""])[0])
        if preds is None:
            return self.bad("Invalid Value: q")
        fields = query.get("fields", [""])[0]
        m = re.match(r"^files\(([^)]*)\)(?:,nextPageToken)?$", fields) if fields else None
        if fields and not m:
            return self.bad("Invalid field selection")
        wanted = set(m.group(1).split(",")) if m else None
        size = max(1, min(int(query.get("pageSize", ["100"])[0]), 1000, STATE["page_size"]))
        qkey = query.get("q", [""])[0] + "|" + corpora
        token = query.get("pageToken", [None])[0]
        offset = 0
        if token is not None:
            if token not in PAGES or PAGES[token][0] != qkey:
                return self.bad("Invalid Value: pageToken")
            offset = PAGES[token][1]
        objs = [item_json(p, i, pid) for p, i, pid in walk()]
        objs = [o for o in objs if all(f(o) for f in preds)]
        page = {"kind": "drive#fileList", "files": [select(o, wanted) for o in objs[offset:offset + size]]}
        if offset + size < len(objs):
            nxt = secrets.token_urlsafe(12) + "~/+="
            PAGES[nxt] = (qkey, offset + size)
            page["nextPageToken"] = nxt
            self.record["next_token"] = nxt
        if fields and "nextPageToken" not in fields:
            page.pop("nextPageToken", None)
        self.record["page_offset"] = offset
        self.record["page_count"] = len(page["files"])
        return self.reply(200, page)

    def get(self, ident, query):
        p = find(ident)
        if p is None:
            return self.not_found(ident)
        obj = item_json(p, id_of(p), id_of(os.path.dirname(p)) if p != ARGS.root else None)
        if query.get("alt", [""])[0] != "media":
            fields = query.get("fields", [""])[0]
            return self.reply(200, select(obj, set(fields.split(",")) if fields else None))
        if os.path.isdir(p) or obj["mimeType"].startswith("application/vnd.google-apps."):
            return self.reply(403, error(403, "fileNotDownloadable", "Only files with binary content can be downloaded."),
                              reason="Forbidden")
        return self.media(p)

    def media(self, p):
        with open(p, "rb") as f:
            data = f.read()
        rng = self.headers.get("Range")
        m = re.match(r"^bytes=(\d+)-(\d*)$", rng or "")
        if not m or STATE["ignore_range"]:
            return self.reply(200, raw=data, ctype="application/octet-stream")
        first = int(m.group(1))
        last = min(int(m.group(2)), len(data) - 1) if m.group(2) else len(data) - 1
        if first > last:
            return self.reply(416, error(416, "rangeNotSatisfiable", "Range"), reason="Requested Range Not Satisfiable")
        part = data[first:last + 1]
        crange = "bytes %d-%d/%d" % (first, last, len(data))
        if STATE["multipart_ranges"]:
            b = "SIB" + secrets.token_hex(8)
            body = ("--%s\r\nContent-Type: application/octet-stream\r\nContent-Range: %s\r\n\r\n" % (b, crange)).encode()
            body += part + ("\r\n--%s--\r\n" % b).encode()
            return self.reply(206, raw=body, ctype="multipart/byteranges; boundary=" + b, reason="Partial Content")
        return self.reply(206, raw=part, ctype="application/octet-stream", headers={"Content-Range": crange},
                          reason="Partial Content")

    def export(self, ident, mime):
        meta = META.get(ident, {})
        if mime not in meta.get("exports", {}):
            return self.bad("Export format not offered")
        return self.reply(200, raw=meta["exports"][mime].encode(), ctype=mime)

    # --- writing ---
    def parent_dir(self, body):
        parents = body.get("parents") or ["root"]
        if len(parents) != 1:
            return None
        p = find(parents[0])
        return p if p and os.path.isdir(p) else None

    def good_name(self, name):
        return isinstance(name, str) and name not in ("", ".", "..") and "/" not in name and "\x00" not in name

    def create(self, query):
        try:
            body = json.loads(self.read_body())
        except ValueError:
            return self.bad("Body is no JSON")
        self.record["body_json"] = body
        folder = self.parent_dir(body)
        if folder is None:
            return self.not_found(",".join(body.get("parents", [])))
        name = body.get("name")
        if not self.good_name(name):
            return self.bad("Bad name")
        target = self.free_target(folder, name)
        if body.get("mimeType") == FOLDER:
            os.mkdir(target)
        else:
            open(target, "wb").close()
        self.apply_meta(target, name, body)
        return self.reply(200, select(item_json(target, id_of(target), id_of(folder)), None))

    def free_target(self, folder, name):
        """Drive allows same-named items; the backing folder gets a free name for the second."""
        target = os.path.join(folder, name)
        n = 1
        while os.path.lexists(target):
            n += 1
            target = os.path.join(folder, "%s.dup%d" % (name, n))
        return target

    def apply_meta(self, target, name, body):
        ident = id_of(target)
        if os.path.basename(target) != name:
            META.setdefault(ident, {})["name"] = name
        if body.get("modifiedTime"):
            ns = parse_time(body["modifiedTime"])
            if ns is None:
                return False
            os.utime(target, ns=(ns, ns))
        return True

    def store(self, existing, folder, name, data_file, body):
        """The uploaded bytes become an item; an existing one keeps its id."""
        if existing is not None:
            shutil.copyfile(data_file, existing)
            os.remove(data_file)
            target = existing
        else:
            target = self.free_target(folder, name)
            os.replace(data_file, target)
        if not self.apply_meta(target, name, body):
            return None
        return target

    def multipart(self, ident, query):
        data = self.read_body()
        ctype = self.headers.get("Content-Type", "")
        if not ctype.startswith("multipart/related"):
            return self.bad("Content-Type")
        msg = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + data,
                                       policy=email.policy.HTTP)
        parts = list(msg.iter_parts()) if msg.is_multipart() else []
        if len(parts) != 2 or msg.defects:
            return self.bad("Malformed multipart body")
        try:
            meta = json.loads(parts[0].get_payload(decode=True))
        except ValueError:
            return self.bad("Metadata is no JSON")
        content = parts[1].get_payload(decode=True) or b""
        self.record["body_json"] = meta
        self.record["media_length"] = len(content)
        self.record["media_md5"] = hashlib.md5(content).hexdigest()
        fd, tmp = tempfile.mkstemp(dir=ARGS.spool)
        with os.fdopen(fd, "wb") as f:
            f.write(content)
        return self.finish_upload(ident, meta, tmp)

    def finish_upload(self, ident, meta, tmp):
        """The bytes in tmp become the item (a new one, or ident kept)."""
        existing = None
        if ident is not None:
            existing = find(ident)
            if existing is None or os.path.isdir(existing):
                os.remove(tmp)
                return self.not_found(ident)
            folder = os.path.dirname(existing)
            name = meta.get("name", META.get(ident, {}).get("name", os.path.basename(existing)))
        else:
            folder = self.parent_dir(meta)
            name = meta.get("name")
            if folder is None:
                os.remove(tmp)
                return self.not_found(",".join(meta.get("parents", [])))
            if not self.good_name(name):
                os.remove(tmp)
                return self.bad("Bad name")
        target = self.store(existing, folder, name, tmp, meta)
        if target is None:
            return self.bad("Bad modifiedTime")
        obj = item_json(target, id_of(target), id_of(folder))
        return self.reply(200, select(obj, {"kind", "id", "name", "mimeType", "parents", "size", "modifiedTime",
                                            "md5Checksum"}))

    def open_session(self, ident, query):
        try:
            meta = json.loads(self.read_body() or b"{}")
        except ValueError:
            return self.bad("Body is no JSON")
        self.record["body_json"] = meta
        if ident is not None:
            p = find(ident)
            if p is None or os.path.isdir(p):
                return self.not_found(ident)
        elif self.parent_dir(meta) is None:
            return self.not_found(",".join(meta.get("parents", [])))
        sid = secrets.token_hex(16)
        fd, tmp = tempfile.mkstemp(dir=ARGS.spool)
        os.close(fd)
        total = self.headers.get("X-Upload-Content-Length")
        SESSIONS[sid] = {"ident": ident, "meta": meta, "file": tmp, "received": 0,
                         "total": int(total) if total and total.isdigit() else None}
        loc = "https://localhost:%d/upload/session/%s?upload_id=%s" % (PORT[0], sid, secrets.token_hex(10))
        return self.reply(200, raw=b"", headers={"Location": loc})

    def session_put(self, sid):
        session = SESSIONS.get(sid)
        crange = self.headers.get("Content-Range") or ""
        if session is None:
            self.read_body()
            return self.reply(404, error(404, "notFound", "Upload session not found"), reason="Not Found")
        m = re.match(r"^bytes \*/(\d+|\*)$", crange)
        if m:   # the status query
            self.read_body()
            return self.session_status(session)
        m = re.match(r"^bytes (\d+)-(\d+)/(\d+|\*)$", crange)
        if not m:
            self.read_body()
            return self.bad("Content-Range")
        first, last = int(m.group(1)), int(m.group(2))
        total = None if m.group(3) == "*" else int(m.group(3))
        if first != session["received"]:
            self.read_body()
            return self.session_status(session)
        drop = STATE["drop_upload_at"]
        n = int(self.headers.get("Content-Length") or 0)
        if n != last - first + 1:
            self.read_body()
            return self.bad("Content-Length does not match Content-Range")
        got = 0
        with open(session["file"], "r+b") as f:
            f.seek(first)
            while got < n:
                want = min(n - got, 1 << 20)
                if drop is not None:
                    want = min(want, max(0, drop - (first + got)))
                    if want == 0:
                        # Only whole 256 KiB units of a cut chunk are kept.
                        STATE["drop_upload_at"] = None
                        kept = max((first + got) // 262144 * 262144, first)
                        f.truncate(kept)
                        session["received"] = kept
                        self.record["dropped_at"] = first + got
                        self.record["kept"] = kept
                        log(self.record)
                        self.close_connection = True
                        self.connection.shutdown(2)
                        return
                c = self.rfile.read(want)
                if not c:
                    break
                f.write(c)
                got += len(c)
            f.truncate()
        session["received"] = first + got
        self.record["body_length"] = got
        if got < n:
            self.close_connection = True
            return log(self.record)
        if total is not None:
            session["total"] = total
        if session["total"] is not None and session["received"] >= session["total"]:
            SESSIONS.pop(sid, None)
            return self.finish_upload(session["ident"], session["meta"], session["file"])
        return self.session_status(session)

    def session_status(self, session):
        headers = {}
        if session["received"] > 0:
            headers["Range"] = "bytes=0-%d" % (session["received"] - 1)
        return self.reply(308, raw=b"", headers=headers, reason="Resume Incomplete")

    def patch(self, ident, query):
        p = find(ident)
        try:
            body = json.loads(self.read_body() or b"{}")
        except ValueError:
            return self.bad("Body is no JSON")
        self.record["body_json"] = body
        if p is None or p == ARGS.root:
            return self.not_found(ident)
        folder = os.path.dirname(p)
        add = query.get("addParents", [None])[0]
        remove = query.get("removeParents", [None])[0]
        if add is not None:
            dest = find(add)
            if dest is None or not os.path.isdir(dest):
                return self.not_found(add)
            if remove is not None and find(remove) != folder:
                return self.bad("removeParents does not name a parent")
            folder = dest
        name = body.get("name", META.get(ident, {}).get("name", os.path.basename(p)))
        if not self.good_name(name):
            return self.bad("Bad name")
        if folder != os.path.dirname(p) or name != META.get(ident, {}).get("name", os.path.basename(p)):
            target = self.free_target(folder, name) if os.path.join(folder, name) != p else p
            os.rename(p, target)
            p = target
            META.setdefault(ident, {}).pop("name", None)
            if os.path.basename(p) != name:
                META[ident]["name"] = name
        if "trashed" in body:
            META.setdefault(ident, {})["trashed"] = bool(body["trashed"])
        if body.get("modifiedTime"):
            ns = parse_time(body["modifiedTime"])
            if ns is None:
                return self.bad("Bad modifiedTime")
            os.utime(p, ns=(ns, ns))
        obj = item_json(p, ident, id_of(os.path.dirname(p)))
        return self.reply(200, select(obj, {"kind", "id", "name", "mimeType", "parents", "modifiedTime", "size"}))


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for a in ("--root", "--cert", "--key", "--log", "--token", "--refresh", "--client-id", "--client-secret",
              "--spool"):
        ap.add_argument(a, required=True)
    ARGS = ap.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(ARGS.cert, ARGS.key)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    PORT[0] = server.server_address[1]
    print(PORT[0], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
