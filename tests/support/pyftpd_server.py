#!/usr/bin/python3
"""An FTP server for the tests: pyftpdlib on 127.0.0.1 (MLSD, MFMT), an
anonymous account that may write, and the checksum commands as their
published definitions give them:

    XCRC <name>               XMD5 <name>
    XCRC <name>, <EP>         XMD5 <name>, <EP>
    XCRC <name>, <SP>, <EP>   XMD5 <name>, <SP>, <EP>

(the separators a comma or blanks, the name in double quotes when it holds
blanks; bytes from SP up to EP, EP not included; reply "250 <value>",
550 for a missing file or a bad range). Like the servers that take uploads
in parts, APPE after REST writes at the restart offset.

Arguments: --port N --root DIR --log FILE [--cert FILE --key FILE]; with a
certificate, logins and data must use TLS. Prints "ready" once listening.
"""
import argparse
import hashlib
import logging
import os
import re
import sys
import zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

CHECKSUM_HELP = 'Syntax: %s <SP> file-name [<SP> start <SP> end] (checksum).'
ARGUMENTS = re.compile(r'^(?:"(?P<quoted>[^"]*)"|(?P<plain>.*?))(?:[ ,;]+(?P<a>\d+))?(?:[ ,;]+(?P<b>\d+))?\s*$')


def with_checksums(commands):
    out = dict(commands)
    for name in ('XCRC', 'XMD5'):
        out[name] = dict(perm=None, auth=True, arg=True, help=CHECKSUM_HELP % name)
    return out


class ChecksumMixin:
    def ftp_FEAT(self, line):
        extra = ['XCRC "filename" SP EP', 'XMD5 "filename" SP EP']
        self._extra_feats = [f for f in self._extra_feats if f not in extra] + extra
        return super().ftp_FEAT(line)

    def _checksum(self, line, md5):
        m = ARGUMENTS.match(line)
        if not m:
            self.respond('501 Syntax error.')
            return
        name = m.group('quoted') if m.group('quoted') is not None else m.group('plain')
        numbers = [int(x) for x in (m.group('a'), m.group('b')) if x is not None]
        path = self.fs.ftp2fs(name)
        if not self.fs.validpath(path) or not self.authorizer.has_perm(self.username, 'r', path):
            self.respond('550 Not enough privileges.')
            return
        try:
            size = os.path.getsize(path)
            start, end = 0, size
            if len(numbers) == 1:
                end = numbers[0]
            elif len(numbers) == 2:
                start, end = numbers
            if start > end or end > size:
                self.respond('550 Bad range %d-%d of %d bytes.' % (start, end, size))
                return
            digest = hashlib.md5() if md5 else None
            crc = 0
            with open(path, 'rb') as f:
                f.seek(start)
                left = end - start
                while left:
                    block = f.read(min(left, 1 << 20))
                    if not block:
                        break
                    left -= len(block)
                    if md5:
                        digest.update(block)
                    else:
                        crc = zlib.crc32(block, crc)
        except OSError as e:
            self.respond('550 %s.' % e.strerror)
            return
        self.respond('250 ' + (digest.hexdigest().upper() if md5 else '%08X' % crc))

    def ftp_XCRC(self, line):
        self._checksum(line, False)

    def ftp_XMD5(self, line):
        self._checksum(line, True)

    def ftp_APPE(self, file):
        offset = self._restart_position
        if not offset:
            return super().ftp_APPE(file)
        # A part of a file sent in pieces: written at its own offset.
        self._restart_position = 0
        try:
            if not os.path.exists(file):
                open(file, 'wb').close()
            fd = self.run_as_current_user(self.fs.open, file, 'r+b')
            fd.seek(offset)
        except (OSError, Exception) as e:
            self.respond('550 %s.' % getattr(e, 'strerror', str(e)))
            return
        if self.data_channel is not None:
            self.respond('125 Data connection already open. Transfer starting.')
            self.data_channel.file_obj = fd
            self.data_channel.enable_receiving(self._current_type, 'APPE')
        else:
            self.respond('150 File status okay. About to open data connection.')
            self._in_dtp_queue = (fd, 'APPE')
        return file


class PlainHandler(ChecksumMixin, FTPHandler):
    proto_cmds = with_checksums(FTPHandler.proto_cmds)


class TlsHandler(ChecksumMixin, TLS_FTPHandler):
    proto_cmds = with_checksums(TLS_FTPHandler.proto_cmds)
    tls_control_required = True
    tls_data_required = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--port', type=int, required=True)
    p.add_argument('--root', required=True)
    p.add_argument('--log', required=True)
    p.add_argument('--cert')
    p.add_argument('--key')
    a = p.parse_args()
    logging.basicConfig(filename=a.log, level=logging.DEBUG, format='%(message)s')
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(a.root, perm='elradfmwMT')
    handler = TlsHandler if a.cert else PlainHandler
    if a.cert:
        handler.certfile = a.cert
        handler.keyfile = a.key
    handler.authorizer = authorizer
    handler.banner = 'pyftpdlib ready.'
    handler.permit_foreign_addresses = False
    server = FTPServer(('127.0.0.1', a.port), handler)
    print('ready', flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == '__main__':
    sys.exit(main())
