#!/usr/bin/env python3
"""A stand-in for an OpenStack Swift proxy and its Identity 2.0 token service
on 127.0.0.1, written from the public API documentation, for tests only.

Identity (HTTPS with --cert/--key): POST /v2.0/tokens with a JSON body
{"auth": {"passwordCredentials": {"username": ..., "password": ...},
"tenantId": ""}} answers the XML access document: a token with its expiry
and a service catalogue whose "cloudFiles" endpoints (regions from
--regions) have publicURL https://<--storage-host of the region>/v1/<account>
(so the side connects to the storage port through the connect-to map), or
with --storage-here http://127.0.0.1:<storage port>/v1/<account>.

Storage (plain HTTP): /v1/<account>[/<container>[/<object>]] with
"X-Storage-Token" checked (401 without a valid token, 403 for another
account); account listing, container create, object listing with
format=xml, prefix, marker, limit and delimiter; HEAD, ranged GET, PUT with
ETag (422 when the MD5 differs), X-Copy-From, POST (replaces the object's
metadata and X-Object-Manifest, as Swift does), DELETE; dynamic large
objects: a GET or HEAD of an object with X-Object-Manifest "container/prefix"
(URL-encoded) answers the objects under that prefix joined in name order.

Objects live in --root: <container>/<name>.__obj and .__meta.json (a name
ending in "/" gives <container>/<name>/.__obj). Every request is one JSON
line in --log (tokens and passwords left out). POST /__control on the
storage port (JSON) changes the behaviour:
  {"regions": ["ORD", "LON"]}       regions of the catalogue
  {"region_case": "lower"}           region codes written in lower case
  {"lifetime": 86400}                token lifetime in seconds
  {"identity_fail": [500]}           statuses the token service answers in turn
  {"fail": {"PUT": [503]}}           storage answers in turn for that verb
  {"inject": [{"name": "a/../b"}]}   entries added to the next object listing
  {"throttle_ms": 20}                pause per 256 KiB of an upload's body
  {"hold_deletes": "~tvx~"}          a DELETE of an object whose name holds the
                                     text logs {"held": name} and waits until
                                     hold_deletes is cleared, then answers 503
                                     and deletes nothing (a run killed there)
  {"revoke": true}                   every token issued so far stops working
  {"reset": true}                    back to normal
Prints "<storage port> <identity port>" on its first line; ends when stdin
closes.
"""
import argparse
import email.utils
import hashlib
import json
import os
import secrets
import ssl
import sys
import threading
import time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, unquote, urlsplit

ARGS = None
LOCK = threading.Lock()
DEFAULTS = {"regions": ["ORD", "LON"], "region_case": "", "lifetime": 86400, "identity_fail": [], "fail": {},
            "inject": [], "throttle_ms": 0, "hold_deletes": ""}
STATE = json.loads(json.dumps(DEFAULTS))
HOLD_CHANGED = threading.Condition(LOCK)
TOKENS = {}
SUFFIX = ".__obj"
META = ".__meta.json"
HOSTS = {"ORD": "storage101.ord1.clouddrive.com", "DFW": "storage101.dfw1.clouddrive.com",
         "IAD": "storage101.iad3.clouddrive.com", "LON": "storage101.lon3.clouddrive.com",
         "SYD": "storage101.syd2.clouddrive.com", "HKG": "storage101.hkg1.clouddrive.com"}


def log(record):
    with LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def http_date(t):
    return email.utils.formatdate(t, usegmt=True)


def listing_date(t):
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def valid_container(name):
    return bool(name) and "/" not in name and len(name.encode("utf-8")) <= 256


def valid_object(name):
    # Swift takes any name up to 1024 bytes; the folder layout of --root
    # needs parts that are no "." or ".." and none of its own suffixes.
    if not name or len(name.encode("utf-8")) > 1024 or name.startswith("/"):
        return False
    parts = name.split("/")
    if name.endswith("/"):
        parts = parts[:-1]
    return all(p not in ("", ".", "..") and not p.endswith(SUFFIX) and not p.endswith(META) for p in parts)


def container_dir(container):
    return os.path.join(ARGS.root, container)


def object_paths(container, name):
    base = os.path.join(container_dir(container), name)
    if name.endswith("/"):
        return os.path.join(base, SUFFIX), os.path.join(base, META)
    return base + SUFFIX, base + META


def load_meta(container, name):
    data, meta = object_paths(container, name)
    if not os.path.isfile(data):
        return None
    try:
        with open(meta, encoding="utf-8") as f:
            return json.load(f)
    except OSError:
        with open(data, "rb") as f:
            md5 = hashlib.md5(f.read()).hexdigest()
        return {"headers": {}, "time": os.path.getmtime(data), "md5": md5}


def all_names(container):
    root = container_dir(container)
    names = []
    for folder, _, files in os.walk(root):
        for f in files:
            if f.endswith(SUFFIX):
                rel = os.path.relpath(os.path.join(folder, f), root)
                names.append(rel[: -len(SUFFIX)] if f != SUFFIX else rel[: -len(SUFFIX)])
    return sorted(names, key=lambda n: n.encode("utf-8"))


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, ssl.SSLError)):
            super().handle_error(request, client_address)


class Base(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=None, head=False):
        self.record["status"] = status
        log(self.record)
        self.send_response(status)
        self.send_header("Date", http_date(time.time()))
        self.send_header("X-Trans-Id", "tx" + secrets.token_hex(8))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if "Content-Length" not in (headers or {}):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and not head:
            self.wfile.write(body)

    def text(self, status, message):
        self.answer(status, ("<html><h1>%s</h1><p>%s</p></html>" % (status, esc(message))).encode(),
                    {"Content-Type": "text/html; charset=UTF-8"}, head=self.command == "HEAD")

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        out = bytearray()
        while len(out) < length:
            chunk = self.rfile.read(min(256 * 1024, length - len(out)))
            if not chunk:
                break
            out += chunk
            if STATE["throttle_ms"]:
                time.sleep(STATE["throttle_ms"] / 1000.0)
        return bytes(out)


class Identity(Base):
    def do_POST(self):
        self.record = {"service": "identity", "method": "POST", "path": self.path,
                       "content_type": self.headers.get("Content-Type"), "accept": self.headers.get("Accept")}
        raw = self.body()
        if self.path != "/v2.0/tokens":
            return self.text(404, "Not Found")
        with LOCK:
            fails = STATE["identity_fail"]
            fail = fails.pop(0) if fails else 0
        if fail:
            return self.text(fail, "Service unavailable")
        try:
            request = json.loads(raw.decode("utf-8"))
            credentials = request["auth"]["passwordCredentials"]
            user, password = credentials["username"], credentials["password"]
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            self.record["bad_body"] = True
            return self.text(400, "Malformed request body")
        self.record["username"] = user
        self.record["keys"] = list(request["auth"].keys())
        self.record["password_ok"] = password == ARGS.api_key
        # The escaping as sent, with the password itself masked.
        self.record["body"] = raw.decode("utf-8").replace(json.dumps(ARGS.api_key, ensure_ascii=False)[1:-1], "***")
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
            return self.text(415, "Unsupported media type")
        if user != ARGS.user or password != ARGS.api_key:
            body = ('<?xml version="1.0" encoding="UTF-8"?><unauthorized code="401" '
                    'xmlns="http://docs.openstack.org/identity/api/v2.0"><message>Username or api key is invalid.'
                    '</message></unauthorized>')
            return self.answer(401, body.encode(), {"Content-Type": "application/xml"})
        token = secrets.token_hex(16)
        with LOCK:
            lifetime = STATE["lifetime"]
            TOKENS[token] = time.time() + lifetime
            regions = list(STATE["regions"])
            lower = STATE["region_case"] == "lower"
        expires = datetime.fromtimestamp(time.time() + lifetime, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000-00:00")
        account = ARGS.account
        rows = ""
        for region in regions:
            host = HOSTS[region]
            code = region.lower() if lower else region
            public = "https://%s/v1/%s" % (host, account)
            if ARGS.storage_here:
                public = "http://127.0.0.1:%d/v1/%s" % (ARGS.storage_port, account)
            rows += ('<endpoint region="%s" tenantId="%s" publicURL="%s" '
                     'internalURL="https://snet-%s/v1/%s"/>' % (code, account, public, host, account))
        body = ('<?xml version="1.0" encoding="UTF-8"?>'
                '<access xmlns="http://docs.openstack.org/identity/api/v2.0">'
                '<token id="%s" expires="%s"><tenant id="%s" name="%s"/></token>'
                '<user id="1234" name="%s"><roles><role id="3" name="identity:user-admin"/></roles></user>'
                '<serviceCatalog>'
                '<service type="compute" name="cloudServersOpenStack"><endpoint region="ORD" '
                'publicURL="https://ord.servers.api.rackspacecloud.com/v2/1234"/></service>'
                '<service type="object-store" name="cloudFiles">%s</service>'
                '</serviceCatalog></access>') % (token, expires, account, account, esc(user), rows)
        self.record["token_issued"] = True
        self.answer(200, body.encode("utf-8"), {"Content-Type": "application/xml"})

    do_GET = do_PUT = do_DELETE = lambda self: (setattr(self, "record", {"service": "identity"}),
                                                self.text(405, "Method Not Allowed"))


class Storage(Base):
    def handle_one(self):
        self.record = {"service": "storage", "method": self.command, "path": self.path, "host": self.headers.get("Host"),
                       "headers": {k.lower(): v for k, v in self.headers.items() if k.lower() != "x-storage-token"}}
        if self.path == "/__control" and self.command == "POST":
            change = json.loads(self.body() or b"{}")
            with LOCK:
                if change.pop("reset", False):
                    STATE.clear()
                    STATE.update(json.loads(json.dumps(DEFAULTS)))
                if change.pop("revoke", False):
                    TOKENS.clear()
                STATE.update(change)
                HOLD_CHANGED.notify_all()
            self.record["control"] = change
            return self.answer(200)
        if self.command == "PUT" and int(self.headers.get("Content-Length") or 0) > 0:
            log(dict(self.record, phase="begin"))
        payload = self.body() if self.command in ("PUT", "POST") else b""
        if len(payload) < int(self.headers.get("Content-Length") or 0):
            self.record["short_body"] = len(payload)
            log(self.record)
            self.close_connection = True
            return None
        split = urlsplit(self.path)
        try:
            parts = split.path.encode("latin-1").decode("utf-8")
        except UnicodeError:
            return self.text(412, "Invalid UTF8 or contains NULL")
        segments = parts.split("/", 4)
        if len(segments) < 3 or segments[0] != "" or segments[1] != "v1" or not segments[2]:
            return self.text(404, "Not Found")
        token = self.headers.get("X-Storage-Token") or self.headers.get("X-Auth-Token")
        with LOCK:
            expiry = TOKENS.get(token or "")
        if expiry is None or expiry < time.time():
            self.record["refused"] = "token"
            return self.text(401, "Unauthorized")
        account = unquote(segments[2])
        if account != ARGS.account:
            return self.text(403, "Forbidden")
        with LOCK:
            fails = STATE["fail"].get(self.command) or []
            fail = fails.pop(0) if fails else 0
        if fail:
            return self.text(fail, "Internal server error")
        container = unquote(segments[3]) if len(segments) > 3 else ""
        name = unquote(segments[4]) if len(segments) > 4 else ""
        if not container:
            if self.command in ("GET", "HEAD"):
                return self.list_account(split.query)
            return self.text(405, "Method Not Allowed")
        if not valid_container(container):
            return self.text(400, "Invalid container name")
        if not name:
            if self.command == "PUT":
                return self.create_container(container)
            if self.command in ("GET", "HEAD"):
                return self.list_container(container, split.query)
            if self.command == "DELETE":
                return self.delete_container(container)
            return self.text(405, "Method Not Allowed")
        if not os.path.isdir(container_dir(container)):
            return self.text(404, "Not Found")
        if not valid_object(name):
            return self.text(400, "Invalid object name")
        if self.command == "PUT":
            if self.headers.get("X-Copy-From"):
                return self.copy_object(container, name)
            return self.put_object(container, name, payload)
        if self.command in ("GET", "HEAD"):
            return self.get_object(container, name, self.command == "HEAD")
        if self.command == "POST":
            return self.post_object(container, name)
        if self.command == "DELETE":
            return self.delete_object(container, name)
        return self.text(405, "Method Not Allowed")

    do_GET = do_PUT = do_HEAD = do_DELETE = do_POST = handle_one

    # --- account and containers ---
    def list_account(self, query):
        q = parse_qs(query, keep_blank_values=True)
        marker = q.get("marker", [""])[0]
        limit = min(int(q.get("limit", ["10000"])[0]), 10000)
        names = sorted((n for n in os.listdir(ARGS.root) if os.path.isdir(container_dir(n))),
                       key=lambda n: n.encode("utf-8"))
        names = [n for n in names if not marker or n.encode("utf-8") > marker.encode("utf-8")][:limit]
        rows = ""
        for n in names:
            objects = all_names(n)
            size = sum(os.path.getsize(object_paths(n, o)[0]) for o in objects)
            rows += "<container><name>%s</name><count>%d</count><bytes>%d</bytes></container>" % (esc(n), len(objects), size)
        if q.get("format", [""])[0] == "json":
            rows = [{"name": n, "count": len(all_names(n)),
                     "bytes": sum(os.path.getsize(object_paths(n, o)[0]) for o in all_names(n))} for n in names]
            return self.answer(200, json.dumps(rows).encode("utf-8"), {"Content-Type": "application/json; charset=utf-8"})
        if q.get("format", [""])[0] != "xml":
            return self.answer(200, "".join(n + "\n" for n in names).encode("utf-8"), {"Content-Type": "text/plain"})
        body = '<?xml version="1.0" encoding="UTF-8"?>\n<account name="%s">%s</account>' % (esc(ARGS.account), rows)
        self.answer(200, body.encode("utf-8"), {"Content-Type": "application/xml; charset=utf-8"},
                    head=self.command == "HEAD")

    def create_container(self, container):
        exists = os.path.isdir(container_dir(container))
        os.makedirs(container_dir(container), exist_ok=True)
        self.answer(202 if exists else 201)

    def delete_container(self, container):
        if not os.path.isdir(container_dir(container)):
            return self.text(404, "Not Found")
        if all_names(container):
            return self.text(409, "There was a conflict when trying to complete your request.")
        os.rmdir(container_dir(container))
        self.answer(204)

    def list_container(self, container, query):
        if not os.path.isdir(container_dir(container)):
            return self.text(404, "Not Found")
        q = parse_qs(query, keep_blank_values=True)
        prefix = q.get("prefix", [""])[0]
        marker = q.get("marker", [""])[0]
        delimiter = q.get("delimiter", [""])[0]
        limit = min(int(q.get("limit", ["10000"])[0]), 10000)
        rows, count = "", 0
        plain, items = [], []
        last_subdir = None
        for n in all_names(container):
            if not n.startswith(prefix) or (marker and n.encode("utf-8") <= marker.encode("utf-8")):
                continue
            if count >= limit:
                break
            rest = n[len(prefix):]
            if delimiter and delimiter in rest:
                sub = prefix + rest[: rest.index(delimiter) + 1]
                if sub != last_subdir:
                    rows += '<subdir name="%s"><name>%s</name></subdir>' % (esc(sub), esc(sub))
                    items.append({"subdir": sub})
                    last_subdir = sub
                    count += 1
                continue
            meta = load_meta(container, n)
            size = os.path.getsize(object_paths(container, n)[0])
            rows += ("<object><name>%s</name><hash>%s</hash><bytes>%d</bytes><content_type>%s</content_type>"
                     "<last_modified>%s</last_modified></object>"
                     % (esc(n), meta.get("md5", ""), size, esc(meta["headers"].get("content-type",
                                                                                   "application/octet-stream")),
                        listing_date(meta["time"])))
            plain.append(n)
            items.append({"name": n, "hash": meta.get("md5", ""), "bytes": size,
                          "content_type": meta["headers"].get("content-type", "application/octet-stream"),
                          "last_modified": listing_date(meta["time"])})
            count += 1
        with LOCK:
            inject, STATE["inject"] = STATE["inject"], []
        for extra in inject:
            rows += ("<object><name>%s</name><hash>d41d8cd98f00b204e9800998ecf8427e</hash><bytes>%d</bytes>"
                     "<content_type>text/plain</content_type><last_modified>%s</last_modified></object>"
                     % (esc(extra["name"]), extra.get("bytes", 0), listing_date(time.time())))
        self.record["listed"] = count
        if q.get("format", [""])[0] == "json":
            return self.answer(200, json.dumps(items).encode("utf-8"), {"Content-Type": "application/json; charset=utf-8"})
        if q.get("format", [""])[0] != "xml":
            return self.answer(200 if plain else 204, "".join(n + "\n" for n in plain).encode("utf-8"),
                               {"Content-Type": "text/plain; charset=utf-8"})
        body = '<?xml version="1.0" encoding="UTF-8"?>\n<container name="%s">%s</container>' % (esc(container), rows)
        self.answer(200, body.encode("utf-8"), {"Content-Type": "application/xml; charset=utf-8"},
                    head=self.command == "HEAD")

    # --- objects ---
    def user_headers(self):
        out = {}
        for k, v in self.headers.items():
            lower = k.lower()
            if lower.startswith("x-object-meta-") or lower == "x-object-manifest":
                out[lower] = v
        return out

    def store(self, container, name, data, headers):
        path, meta_path = object_paths(container, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temp = path + ".part%d" % threading.get_ident()
        with open(temp, "wb") as f:
            f.write(data)
        meta = {"headers": headers, "md5": hashlib.md5(data).hexdigest(), "time": time.time()}
        with open(meta_path, "w", encoding="utf-8") as f:
            json.dump(meta, f)
        os.replace(temp, path)
        return meta

    def put_object(self, container, name, data):
        given = self.headers.get("ETag")
        md5 = hashlib.md5(data).hexdigest()
        if given is not None:
            self.record["etag_checked"] = True
            if given.strip().strip('"').lower() != md5:
                return self.text(422, "Unprocessable Entity")
        headers = self.user_headers()
        if self.headers.get("Content-Type"):
            headers["content-type"] = self.headers.get("Content-Type")
        if "x-object-manifest" in headers and "/" not in unquote(headers["x-object-manifest"]).lstrip("/"):
            return self.text(400, "X-Object-Manifest must be in the format container/prefix")
        meta = self.store(container, name, data, headers)
        self.answer(201, headers={"ETag": meta["md5"], "Last-Modified": http_date(meta["time"])})

    def manifest_parts(self, meta):
        """The (container, name) of the segments a manifest joins, in order."""
        value = unquote(meta["headers"].get("x-object-manifest", "")).lstrip("/")
        container, _, prefix = value.partition("/")
        if not os.path.isdir(container_dir(container)):
            return []
        return [(container, n) for n in all_names(container) if n.startswith(prefix)]

    def content(self, container, name, meta):
        """The object's size, ETag and a reader of [start, end]."""
        if "x-object-manifest" in meta["headers"]:
            parts = self.manifest_parts(meta)
            sizes = [os.path.getsize(object_paths(c, n)[0]) for c, n in parts]
            etag = '"%s"' % hashlib.md5("".join(load_meta(c, n)["md5"] for c, n in parts).encode()).hexdigest()
            files = [object_paths(c, n)[0] for c, n in parts]
        else:
            files = [object_paths(container, name)[0]]
            sizes = [os.path.getsize(files[0])]
            etag = meta.get("md5", "")

        def read(start, end, out):
            at = 0
            for path, size in zip(files, sizes):
                lo, hi = max(start, at), min(end + 1, at + size)
                if lo < hi:
                    with open(path, "rb") as f:
                        f.seek(lo - at)
                        left = hi - lo
                        while left > 0:
                            chunk = f.read(min(left, 1 << 20))
                            if not chunk:
                                return
                            out(chunk)
                            left -= len(chunk)
                at += size
        return sum(sizes), etag, read

    def get_object(self, container, name, head):
        meta = load_meta(container, name)
        if meta is None:
            return self.text(404, "Not Found")
        size, etag, read = self.content(container, name, meta)
        headers = {"Content-Type": meta["headers"].get("content-type", "application/octet-stream"),
                   "Last-Modified": http_date(meta["time"]), "ETag": etag, "Accept-Ranges": "bytes",
                   "X-Timestamp": "%.5f" % meta["time"]}
        for k, v in meta["headers"].items():
            if k.startswith("x-object-meta-") or k == "x-object-manifest":
                headers[k] = v
        start, end, status = 0, size - 1, 200
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes=") and size:
            first, _, last = wanted[6:].partition("-")
            start = int(first) if first else max(0, size - int(last))
            end = min(int(last), size - 1) if first and last else size - 1
            if start > end:
                return self.text(416, "Requested Range Not Satisfiable")
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
        headers["Content-Length"] = str(max(0, end - start + 1))
        self.record["status"] = status
        log(self.record)
        self.send_response(status)
        self.send_header("Date", http_date(time.time()))
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        if not head and size:
            read(start, end, self.wfile.write)
        return None

    def copy_object(self, container, name):
        source = unquote(self.headers.get("X-Copy-From")).lstrip("/")
        src_container, _, src_name = source.partition("/")
        if not valid_container(src_container) or not valid_object(src_name):
            return self.text(412, "X-Copy-From header must be of the form <container name>/<object name>")
        meta = load_meta(src_container, src_name)
        if meta is None:
            return self.text(404, "Not Found")
        # A copy of a manifest holds the joined segments, as Swift copies.
        chunks = []
        size, _, read = self.content(src_container, src_name, meta)
        if size:
            read(0, size - 1, chunks.append)
        headers = {k: v for k, v in meta["headers"].items() if k != "x-object-manifest"}
        headers.update(self.user_headers())
        stored = self.store(container, name, b"".join(chunks), headers)
        self.answer(201, headers={"ETag": stored["md5"], "X-Copied-From": quote(source)})

    def post_object(self, container, name):
        meta = load_meta(container, name)
        if meta is None:
            return self.text(404, "Not Found")
        # The object's metadata, X-Object-Manifest among it, is replaced.
        headers = self.user_headers()
        if "content-type" in meta["headers"]:
            headers["content-type"] = self.headers.get("Content-Type") or meta["headers"]["content-type"]
        meta["headers"] = headers
        with open(object_paths(container, name)[1], "w", encoding="utf-8") as f:
            json.dump(meta, f)
        self.answer(202)

    def delete_object(self, container, name):
        hold = STATE["hold_deletes"]
        if hold and hold in name:
            log({"held": name})
            with HOLD_CHANGED:
                HOLD_CHANGED.wait_for(lambda: STATE["hold_deletes"] != hold)
            return self.text(503, "Service Unavailable")
        path, meta = object_paths(container, name)
        if not os.path.isfile(path):
            return self.text(404, "Not Found")
        os.remove(path)
        if os.path.exists(meta):
            os.remove(meta)
        self.answer(204)


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for a in ("--root", "--log", "--user", "--api-key", "--account"):
        ap.add_argument(a, required=True)
    ap.add_argument("--cert", default="")
    ap.add_argument("--key", default="")
    # The catalogue names the storage itself, http://127.0.0.1:<its port>.
    ap.add_argument("--storage-here", action="store_true")
    ARGS = ap.parse_args()
    storage = Server(("127.0.0.1", 0), Storage)
    ARGS.storage_port = storage.server_address[1]
    identity = Server(("127.0.0.1", 0), Identity)
    if ARGS.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.cert, ARGS.key)
        identity.socket = ctx.wrap_socket(identity.socket, server_side=True)
    serve(storage)
    serve(identity)
    print(storage.server_address[1], identity.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
