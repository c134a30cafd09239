#!/ usr / bin / env python3
"""A time-stamp authority on 127.0.0.1 for the tests, made with `openssl ts`.

usage: local_tsa.py MODE OPENSSL DIR

DIR holds tsa.cnf (the `openssl ts -reply` configuration, section tsa_config1,
with its key, certificate and serial file). It listens on a free port of
127.0.0.1, prints the port on a line of its own once it listens, and answers
each POST as MODE says:
  reply         the query piped through `openssl ts -reply`
  silent        accepts the connection and never answers
  error         HTTP 500
  garbage       HTTP 200 with bytes that are no TimeStampResp
  other-digest  a genuine reply, but over another digest than the query's
  other-nonce   a genuine reply over the query's digest, with another nonce
  rejected      a TimeStampResp of status rejection, no token
  modified      a genuine reply with the status grantedWithMods
  full          HTTP 200 with 1 MiB of zeros (the most a client takes)
  overfull      HTTP 200 with 1 MiB and one byte of zeros
  legacy        the older Authenticode time stamp (osslsigncode -t): the
                base64 request's signature value signed with `openssl cms`,
                the PKCS#7 answered in base64
Each query is kept as DIR/last-query.der.
"""
import base64
import http.server
import os
import subprocess
import sys
import threading

MODE, OPENSSL, DIR = sys.argv[1], sys.argv[2], sys.argv[3]


def openssl(*args, data=None):
    return subprocess.run([OPENSSL, *args], input=data, capture_output=True, check=True).stdout


def query_imprint(query):
    """The query's hash algorithm name and hash, from `openssl ts -query -text`."""
    path = os.path.join(DIR, "last-query.der")
    text = openssl("ts", "-query", "-in", path, "-text").decode()
    algorithm = text.split("Hash Algorithm: ")[1].split()[0]
    digits = ""
    for line in text.split("Message data:")[1].splitlines()[1:]:
        if " - " not in line:
            break
        digits += "".join(part for part in line.split(" - ", 1)[1][:48].split() if part)
    return algorithm, digits.replace("-", "")


def der_element(data, at):
    """The tag, the contents' start and end of the DER element at `at`."""
    tag, length, at = data[at], data[at + 1], at + 2
    if length & 0x80:
        count, length = length & 0x7F, 0
        for byte in data[at:at + count]:
            length = length << 8 | byte
        at += count
    return tag, at, at + length


def legacy_reply(query):
    """SEQUENCE { type, SEQUENCE { data, [0] { OCTET STRING value } } }: the value signed."""
    request = base64.b64decode(query)
    _, at, _ = der_element(request, 0)
    _, _, at = der_element(request, at)  # the type
    _, at, _ = der_element(request, at)  # the content info
    _, _, at = der_element(request, at)  # its type
    _, at, _ = der_element(request, at)  # [0]
    _, start, end = der_element(request, at)
    path = os.path.join(DIR, "legacy-data")
    with open(path, "wb") as out:
        out.write(request[start:end])
    signed = openssl("cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-md", "sha256",
                     "-in", path, "-signer", os.path.join(DIR, "tsa-cert.pem"), "-inkey",
                     os.path.join(DIR, "tsa-key.pem"))
    return base64.b64encode(signed)


def reply_to(query):
    return openssl("ts", "-reply", "-config", os.path.join(DIR, "tsa.cnf"), "-section",
                   "tsa_config1", "-queryfile", "/dev/stdin", data=query)


def new_query(algorithm, digest_hex):
    return openssl("ts", "-query", "-digest", digest_hex, "-" + algorithm, "-cert")


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream" if MODE == "legacy"
                         else "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(DIR, "last-query.der"), "wb") as out:
            out.write(query)
        if MODE == "silent":
            threading.Event().wait()
        elif MODE == "error":
            self.answer(500, b"no")
        elif MODE == "garbage":
            self.answer(200, b"\x30\x03garbage, no TimeStampResp")
        elif MODE in ("full", "overfull"):
            self.answer(200, bytes((1 << 20) + (MODE == "overfull")))
        elif MODE == "rejected":
            self.answer(200, bytes([0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02]))
        elif MODE == "other-digest":
            algorithm, digits = query_imprint(query)
            other = ("%02x" % (int(digits[:2], 16) ^ 0xFF)) + digits[2:]
            self.answer(200, reply_to(new_query(algorithm, other)))
        elif MODE == "modified":
            reply = bytearray(reply_to(query))
            # TimeStampResp { PKIStatusInfo { status 0 ... }: the status byte.
            _, at, _ = der_element(reply, 0)
            _, info, _ = der_element(reply, at)
            _, status, _ = der_element(reply, info)
            reply[status] = 1
            self.answer(200, bytes(reply))
        elif MODE == "legacy":
            self.answer(200, legacy_reply(query))
        elif MODE == "other-nonce":
            algorithm, digits = query_imprint(query)
            self.answer(200, reply_to(new_query(algorithm, digits)))
        else:
            self.answer(200, reply_to(query))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
