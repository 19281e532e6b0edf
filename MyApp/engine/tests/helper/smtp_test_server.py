# SMTP server of the result-mail tests on 127.0.0.1 (aiosmtpd).
# Arguments: PORT FOLDER [CERT KEY USER PASSWORD]. With a certificate the
# server demands STARTTLS and then AUTH with USER/PASSWORD. Each message is
# written to FOLDER as N.eml. Prints "ready" once it accepts connections and
# stops when its standard input ends.
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

# Refused handshakes are what some tests want: no tracebacks for them.
logging.getLogger("mail.log").setLevel(logging.CRITICAL)
warnings.simplefilter("ignore")
port, folder = int(sys.argv[1]), sys.argv[2]
tls = len(sys.argv) > 6


class Saver:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Saver.count += 1
        path = os.path.join(folder, "%d.eml" % Saver.count)
        with open(path + ".part", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(path + ".rcpt", "w") as f:
            f.write("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)))
        os.rename(path + ".part", path)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == sys.argv[5].encode() and auth_data.password == sys.argv[6].encode()
    return AuthResult(success=ok, handled=False)


kwargs = {}
if tls:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    kwargs = dict(tls_context=context, require_starttls=True, authenticator=authenticator, auth_required=True,
                  auth_require_tls=True)
controller = Controller(Saver(), hostname="127.0.0.1", port=port, **kwargs)
controller.start()
print("ready", flush=True)
sys.stdin.read()
controller.stop()
