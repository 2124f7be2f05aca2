#!/usr/bin/env python3
"""A local RFC 3161 responder for the signing tests. Listens on 127.0.0.1 on
a free port, writes the port to PORTFILE and answers each POSTed query:

  reply   with "openssl ts -reply" for the query, as a real authority does
  500     with HTTP status 500
  other   with a granted reply for a query over other data

With CERT and KEY it speaks https with that server certificate.

usage: tsa_stub.py MODE CONFIG PORTFILE [CERT KEY]
"""
import http.server
import os
import ssl
import subprocess
import sys
import tempfile


def reply_for(query):
    with tempfile.TemporaryDirectory() as d:
        q, r = os.path.join(d, "q.tsq"), os.path.join(d, "r.tsr")
        open(q, "wb").write(query)
        done = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG, "-queryfile", q, "-out", r],
                              capture_output=True)
        return open(r, "rb").read() if done.returncode == 0 else None


def query_for_other_data():
    with tempfile.TemporaryDirectory() as d:
        data = os.path.join(d, "other.bin")
        open(data, "wb").write(b"data nobody signed")
        return subprocess.run(["openssl", "ts", "-query", "-data", data, "-sha1", "-cert"],
                              capture_output=True, check=True).stdout


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if MODE == "500":
            self.send_error(500)
            return
        reply = reply_for(query_for_other_data() if MODE == "other" else query)
        if reply is None:
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    if len(sys.argv) not in (4, 6):
        sys.stderr.write(__doc__)
        sys.exit(2)
    MODE, CONFIG = sys.argv[1], sys.argv[2]
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 6:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(sys.argv[3] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[3] + ".tmp", sys.argv[3])
    server.serve_forever()
