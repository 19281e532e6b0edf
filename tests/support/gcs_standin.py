#!/usr/bin/env python3
"""A stand-in for the Google Cloud Storage XML API on 127.0.0.1, written from
the public XML API documentation, for tests only: exactly the calls our side
makes (list buckets, create bucket, list objects with prefix, marker,
max-keys and delimiter, HEAD, ranged GET, PUT with Content-MD5, DELETE, copy
with x-goog-copy-source and x-goog-metadata-directive).

Every request must carry a valid "GOOG1 access:signature" Authorization
(HMAC-SHA1 over the string to sign, computed here with hmac/hashlib); a wrong
one gets 403 SignatureDoesNotMatch. Buckets are addressed in virtual-host
form (Host: bucket.<host>) or in path form (Host: <host>, path /bucket/...).

Objects live in --root: <bucket>/<key>.__obj holds the bytes and
<bucket>/<key>.__meta.json the metadata (a key ending in "/" gives
<bucket>/<key>/.__obj). Every request is one JSON line in --log.
A test changes the behaviour through POST /__control (JSON, no signature):
  {"stall": 3, "stall_ms": 1500}   the next 3 requests get no answer for that long
  {"fail": {"PUT": [503, 503]}}    answers in turn for that verb, then normal
  {"page_size": 2}                 keys per listing page (else max-keys)
  {"omit_next_marker": true}       truncated pages carry no NextMarker
  {"ignore_marker": true}          listings start at the first key whatever the marker
  {"inject": [{"key": "a/../b", "size": 1}]}  entries added to the next listing page
  {"throttle_ms": 20}              pause per 256 KiB of an upload's body
  {"reset": true}                  back to normal
Prints the port on the first line of its output; ends when stdin closes.
"""
import argparse
import base64
import email.utils
import hashlib
import hmac
import json
import os
import ssl
import sys
import threading
import time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, unquote, urlsplit

ARGS = None
LOCK = threading.Lock()
DEFAULTS = {"stall": 0, "stall_ms": 0, "fail": {}, "page_size": 0, "omit_next_marker": False,
            "ignore_marker": False, "inject": [], "throttle_ms": 0}
STATE = json.loads(json.dumps(DEFAULTS))
SUFFIX = ".__obj"
META = ".__meta.json"


def string_to_sign(verb, content_md5, content_type, date, goog_headers, bucket, path):
    """The GOOG1 string to sign: verb, Content-MD5, Content-Type and Date
    lines, the x-goog- headers by lower-case name as "name:value" lines, and
    the canonical resource "/bucket" + object path without the query."""
    lines = [verb, content_md5 or "", content_type or "", date or ""]
    text = "\n".join(lines) + "\n"
    for name in sorted(goog_headers, key=lambda n: n.lower()):
        text += name.lower() + ":" + goog_headers[name].strip() + "\n"
    resource = path.split("?", 1)[0]
    if bucket:
        resource = "/" + bucket + ("" if resource.startswith("/") else "/") + resource
    return text + resource


def signature(secret, text):
    digest = hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


def log(record):
    with LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def http_date(t):
    return email.utils.formatdate(t, usegmt=True)


def iso_date(t):
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def valid_key(key):
    if not key or key.startswith("/") or len(key.encode("utf-8")) > 1024:
        return False
    parts = key.split("/")
    if key.endswith("/"):
        parts = parts[:-1]
    return all(p not in ("", ".", "..") and not p.endswith(SUFFIX) and not p.endswith(META) for p in parts)


def bucket_dir(bucket):
    return os.path.join(ARGS.root, bucket)


def bucket_record(bucket):
    return os.path.join(ARGS.root, bucket + ".bucket.json")


def object_paths(bucket, key):
    base = os.path.join(bucket_dir(bucket), key)
    return base + SUFFIX, base + META


def load_meta(bucket, key):
    data, meta = object_paths(bucket, key)
    if not os.path.isfile(data):
        return None
    try:
        with open(meta, encoding="utf-8") as f:
            return json.load(f)
    except OSError:
        return {"headers": {}, "time": os.path.getmtime(data), "md5": "", "generation": 1}


def all_keys(bucket):
    root = bucket_dir(bucket)
    keys = []
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(SUFFIX):
                rel = os.path.relpath(os.path.join(folder, name), root)
                keys.append(rel[: -len(SUFFIX)])
    return sorted(keys, key=lambda k: k.encode("utf-8"))


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that timed out or cancelled closes its end: not an error.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    # --- answers ---
    def answer(self, status, body=b"", headers=None, head=False):
        # Logged before the answer goes out, so a client that reads the log
        # after its call finds the request there.
        self.record["status"] = status
        log(self.record)
        self.send_response(status)
        self.send_header("Date", http_date(time.time()))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if "Content-Length" not in (headers or {}):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and not head:
            self.wfile.write(body)

    def error(self, status, code, message, extra=""):
        body = ("<?xml version='1.0' encoding='UTF-8'?><Error><Code>%s</Code><Message>%s</Message>%s</Error>"
                % (code, esc(message), extra)).encode("utf-8")
        self.answer(status, body, {"Content-Type": "application/xml; charset=UTF-8"},
                    head=self.command == "HEAD")
        return None

    def xml(self, text):
        body = ("<?xml version='1.0' encoding='UTF-8'?>" + text).encode("utf-8")
        self.answer(200, body, {"Content-Type": "application/xml; charset=UTF-8"})

    # --- request parts ---
    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        out = bytearray()
        step = 256 * 1024
        while len(out) < length:
            chunk = self.rfile.read(min(step, length - len(out)))
            if not chunk:
                break
            out += chunk
            if STATE["throttle_ms"]:
                time.sleep(STATE["throttle_ms"] / 1000.0)
        return bytes(out)

    def goog_headers(self):
        return {k.lower(): v for k, v in self.headers.items() if k.lower().startswith("x-goog-")}

    def address(self):
        """(bucket, key, raw path) of the request, virtual-host or path form."""
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        raw = self.path
        path = urlsplit(raw).path if not raw.startswith("?") else ""
        if host != ARGS.host and host.endswith("." + ARGS.host):
            bucket = host[: -len(ARGS.host) - 1]
            return bucket, unquote(path[1:]), bucket
        parts = path[1:].split("/", 1)
        bucket = unquote(parts[0])
        return bucket, unquote(parts[1]) if len(parts) > 1 else "", ""

    def check_signature(self, signed_bucket):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("GOOG1 ") or ":" not in auth:
            return self.error(403, "AccessDenied", "Anonymous caller does not have access.")
        access, given = auth[6:].split(":", 1)
        if access != ARGS.access:
            return self.error(403, "InvalidSecurity", "The provided security credentials are not valid.")
        date = self.headers.get("Date") or ""
        try:
            when = email.utils.parsedate_to_datetime(date).timestamp()
        except (TypeError, ValueError):
            return self.error(403, "AccessDenied", "Missing or malformed Date header.")
        if abs(when - time.time()) > 900:
            return self.error(403, "RequestTimeTooSkewed", "The difference between the request time and the "
                              "server's time is too large.")
        text = string_to_sign(self.command, self.headers.get("Content-MD5"), self.headers.get("Content-Type"),
                              date, self.goog_headers(), signed_bucket, self.path)
        self.record["string_to_sign"] = text
        if not hmac.compare_digest(signature(ARGS.secret, text), given):
            return self.error(403, "SignatureDoesNotMatch", "The request signature we calculated does not match "
                              "the signature you provided. Check your Google secret key and signing method.",
                              "<StringToSign>%s</StringToSign>" % esc(text))
        return True

    # --- dispatch ---
    def handle_one(self):
        self.record = {"method": self.command, "path": self.path, "host": self.headers.get("Host"),
                       "headers": {k.lower(): v for k, v in self.headers.items() if k.lower() != "authorization"}}
        if self.path == "/__control" and self.command == "POST":
            change = json.loads(self.body() or b"{}")
            with LOCK:
                if change.pop("reset", False):
                    STATE.clear()
                    STATE.update(json.loads(json.dumps(DEFAULTS)))
                STATE.update(change)
            self.record["control"] = change
            return self.answer(200)
        with LOCK:
            stall = STATE["stall"] > 0
            if stall:
                STATE["stall"] -= 1
            fails = STATE["fail"].get(self.command) or []
            fail = fails.pop(0) if fails else 0
        if stall:
            self.record["stalled"] = True
            log(self.record)
            time.sleep(STATE["stall_ms"] / 1000.0)
            self.close_connection = True
            return None
        bucket, key, signed_bucket = self.address()
        if self.command == "PUT" and int(self.headers.get("Content-Length") or 0) > 0:
            log(dict(self.record, phase="begin"))
        payload = self.body() if self.command in ("PUT", "POST") else b""
        if len(payload) < int(self.headers.get("Content-Length") or 0):
            # The client went away in the middle: nothing is stored.
            self.record["short_body"] = len(payload)
            log(self.record)
            self.close_connection = True
            return None
        if not self.check_signature(signed_bucket):
            return None
        if fail:
            return self.error(fail, "InternalError", "We encountered an internal error. Please try again.")
        if not bucket:
            if self.command == "GET":
                return self.list_buckets()
            return self.error(405, "MethodNotAllowed", "The specified method is not allowed.")
        if not key:
            return {"PUT": self.create_bucket, "GET": self.list_objects, "DELETE": self.delete_bucket}.get(
                self.command, lambda _b: self.error(405, "MethodNotAllowed", "Not allowed."))(bucket)
        if not os.path.isfile(bucket_record(bucket)):
            return self.error(404, "NoSuchBucket", "The specified bucket does not exist.")
        if self.command == "PUT":
            if self.headers.get("x-goog-copy-source"):
                return self.copy_object(bucket, key)
            return self.put_object(bucket, key, payload)
        if self.command in ("GET", "HEAD"):
            return self.get_object(bucket, key, self.command == "HEAD")
        if self.command == "DELETE":
            return self.delete_object(bucket, key)
        return self.error(405, "MethodNotAllowed", "The specified method is not allowed.")

    do_GET = do_PUT = do_HEAD = do_DELETE = do_POST = handle_one

    # --- buckets ---
    def list_buckets(self):
        project = self.headers.get("x-goog-project-id")
        if not project:
            return self.error(400, "MissingProjectId", "Missing project id.")
        rows = ""
        for name in sorted(os.listdir(ARGS.root)):
            if not name.endswith(".bucket.json"):
                continue
            with open(os.path.join(ARGS.root, name), encoding="utf-8") as f:
                record = json.load(f)
            if record["project"] == project:
                rows += "<Bucket><Name>%s</Name><CreationDate>%s</CreationDate></Bucket>" % (
                    esc(name[: -len(".bucket.json")]), iso_date(record["time"]))
        self.xml("<ListAllMyBucketsResult xmlns='http://doc.s3.amazonaws.com/2006-03-01'><Owner><ID>00b4903a97</ID>"
                 "</Owner><Buckets>%s</Buckets></ListAllMyBucketsResult>" % rows)

    def create_bucket(self, bucket):
        project = self.headers.get("x-goog-project-id")
        if not project:
            return self.error(400, "MissingProjectId", "Missing project id.")
        if os.path.isfile(bucket_record(bucket)):
            return self.error(409, "BucketAlreadyOwnedByYou", "Your previous request to create the named bucket "
                              "succeeded and you already own it.")
        os.makedirs(bucket_dir(bucket), exist_ok=True)
        with open(bucket_record(bucket), "w", encoding="utf-8") as f:
            json.dump({"project": project, "time": time.time()}, f)
        self.answer(200)

    def delete_bucket(self, bucket):
        if not os.path.isfile(bucket_record(bucket)):
            return self.error(404, "NoSuchBucket", "The specified bucket does not exist.")
        if all_keys(bucket):
            return self.error(409, "BucketNotEmpty", "The bucket you tried to delete is not empty.")
        os.remove(bucket_record(bucket))
        self.answer(204)

    def list_objects(self, bucket):
        if not os.path.isfile(bucket_record(bucket)):
            return self.error(404, "NoSuchBucket", "The specified bucket does not exist.")
        query = parse_qs(urlsplit(self.path).query, keep_blank_values=True)
        prefix = query.get("prefix", [""])[0]
        marker = "" if STATE["ignore_marker"] else query.get("marker", [""])[0]
        delimiter = query.get("delimiter", [""])[0]
        limit = int(query.get("max-keys", ["1000"])[0])
        if STATE["page_size"]:
            limit = min(limit, STATE["page_size"])
        entries, prefixes, truncated, last = [], [], False, ""
        for key in all_keys(bucket):
            if not key.startswith(prefix) or (marker and key.encode("utf-8") <= marker.encode("utf-8")):
                continue
            rest = key[len(prefix):]
            cut = rest.find(delimiter) if delimiter else -1
            if cut >= 0:
                common = prefix + rest[: cut + len(delimiter)]
                if prefixes and prefixes[-1] == common:
                    continue
                if marker and common.encode("utf-8") <= marker.encode("utf-8"):
                    continue
                item = ("p", common)
            else:
                item = ("k", key)
            if len(entries) + len(prefixes) >= limit:
                truncated = True
                break
            (prefixes if item[0] == "p" else entries).append(item[1])
            last = item[1]
        rows = ""
        for key in entries:
            meta = load_meta(bucket, key)
            size = os.path.getsize(object_paths(bucket, key)[0])
            rows += ("<Contents><Key>%s</Key><Generation>%d</Generation><MetaGeneration>1</MetaGeneration>"
                     "<LastModified>%s</LastModified><ETag>\"%s\"</ETag><Size>%d</Size></Contents>"
                     % (esc(key), meta.get("generation", 1), iso_date(meta["time"]), meta.get("md5", ""), size))
        with LOCK:
            inject, STATE["inject"] = STATE["inject"], []
        for extra in inject:
            rows += ("<Contents><Key>%s</Key><LastModified>%s</LastModified><Size>%d</Size></Contents>"
                     % (esc(extra["key"]), iso_date(time.time()), extra.get("size", 0)))
        for common in prefixes:
            rows += "<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % esc(common)
        head = "<Name>%s</Name><Prefix>%s</Prefix><Marker>%s</Marker>" % (esc(bucket), esc(prefix), esc(marker))
        if truncated and not STATE["omit_next_marker"]:
            head += "<NextMarker>%s</NextMarker>" % esc(last)
        if delimiter:
            head += "<Delimiter>%s</Delimiter>" % esc(delimiter)
        self.record["listed"] = len(entries) + len(prefixes)
        self.xml("<ListBucketResult xmlns='http://doc.s3.amazonaws.com/2006-03-01'>%s<IsTruncated>%s</IsTruncated>"
                 "%s</ListBucketResult>" % (head, "true" if truncated else "false", rows))

    # --- objects ---
    def object_headers(self, meta, size):
        headers = {"Content-Type": meta["headers"].get("content-type", "application/octet-stream"),
                   "Last-Modified": http_date(meta["time"]), "ETag": '"%s"' % meta.get("md5", ""),
                   "x-goog-generation": str(meta.get("generation", 1)), "x-goog-metageneration": "1",
                   "x-goog-stored-content-length": str(size), "x-goog-stored-content-encoding": "identity",
                   "x-goog-storage-class": "STANDARD", "Accept-Ranges": "bytes"}
        if meta.get("md5"):
            headers["x-goog-hash"] = "md5=" + base64.b64encode(bytes.fromhex(meta["md5"])).decode()
        for name, value in meta["headers"].items():
            if name.startswith("x-goog-meta-"):
                headers[name] = value
        return headers

    def store(self, bucket, key, data, meta):
        path, meta_path = object_paths(bucket, key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temp = path + ".part%d" % threading.get_ident()
        with open(temp, "wb") as f:
            f.write(data)
        old = load_meta(bucket, key)
        meta["generation"] = (old.get("generation", 1) + 1) if old else 1
        meta["md5"] = hashlib.md5(data).hexdigest()
        meta["time"] = time.time()
        with open(meta_path, "w", encoding="utf-8") as f:
            json.dump(meta, f)
        os.replace(temp, path)
        return meta

    def put_object(self, bucket, key, data):
        if not valid_key(key):
            return self.error(400, "InvalidArgument", "Invalid object name.")
        given = self.headers.get("Content-MD5")
        if given is not None:
            self.record["md5_checked"] = True
            if base64.b64encode(hashlib.md5(data).digest()).decode() != given.strip():
                return self.error(400, "BadDigest", "The Content-MD5 you specified did not match what we received.")
        headers = {k.lower(): v for k, v in self.headers.items() if k.lower().startswith("x-goog-meta-")}
        if self.headers.get("Content-Type"):
            headers["content-type"] = self.headers.get("Content-Type")
        meta = self.store(bucket, key, data, {"headers": headers})
        self.answer(200, headers={"ETag": '"%s"' % meta["md5"], "x-goog-generation": str(meta["generation"])})

    def copy_object(self, bucket, key):
        if not valid_key(key):
            return self.error(400, "InvalidArgument", "Invalid object name.")
        source = unquote(self.headers.get("x-goog-copy-source"))
        parts = source.lstrip("/").split("/", 1)
        if len(parts) < 2:
            return self.error(400, "InvalidArgument", "Invalid copy source.")
        meta = load_meta(parts[0], parts[1])
        if meta is None:
            return self.error(404, "NoSuchKey", "The specified key does not exist.")
        with open(object_paths(parts[0], parts[1])[0], "rb") as f:
            data = f.read()
        directive = (self.headers.get("x-goog-metadata-directive") or "COPY").upper()
        if directive == "REPLACE":
            headers = {k.lower(): v for k, v in self.headers.items() if k.lower().startswith("x-goog-meta-")}
            if self.headers.get("Content-Type"):
                headers["content-type"] = self.headers.get("Content-Type")
        elif directive == "COPY":
            headers = dict(meta["headers"])
        else:
            return self.error(400, "InvalidArgument", "Invalid metadata directive.")
        stored = self.store(bucket, key, data, {"headers": headers})
        self.xml("<CopyObjectResult><LastModified>%s</LastModified><ETag>\"%s\"</ETag></CopyObjectResult>"
                 % (iso_date(stored["time"]), stored["md5"]))

    def get_object(self, bucket, key, head):
        meta = load_meta(bucket, key)
        if meta is None:
            return self.error(404, "NoSuchKey", "The specified key does not exist.")
        path = object_paths(bucket, key)[0]
        size = os.path.getsize(path)
        headers = self.object_headers(meta, size)
        start, end, status = 0, size - 1, 200
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes=") and size:
            first, _, last = wanted[6:].partition("-")
            start = int(first) if first else max(0, size - int(last))
            end = min(int(last), size - 1) if first and last else size - 1
            if start > end:
                return self.error(416, "InvalidRange", "The requested range cannot be satisfied.")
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
        if head:
            return None
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = f.read(min(left, 1 << 20))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)
        return None

    def delete_object(self, bucket, key):
        path, meta = object_paths(bucket, key)
        if not os.path.isfile(path):
            return self.error(404, "NoSuchKey", "The specified key does not exist.")
        os.remove(path)
        if os.path.exists(meta):
            os.remove(meta)
        self.answer(204)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for a in ("--root", "--log", "--access", "--secret"):
        ap.add_argument(a, required=True)
    ap.add_argument("--host", default="storage.googleapis.com")
    ap.add_argument("--cert", default="")
    ap.add_argument("--key", default="")
    ARGS = ap.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if ARGS.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
