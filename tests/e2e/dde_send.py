#!/usr/bin/env python3
"""An independent DDE client speaking the documented wire format.

Usage: dde_send.py [--socket PATH] [--service S] [--topic T] COMMAND...
Connects to the first server socket of this user that acknowledges the
service and topic, sends each command as one execute request and prints
"ACK 0x%04x" (or "NOACK") per command. Exit 2 when no server answers.
"""
import argparse
import glob
import os
import socket
import struct
import sys


def frame(body):
    return struct.pack("<I", len(body)) + body


def read_frame(s):
    def exact(n):
        buf = b""
        while len(buf) < n:
            chunk = s.recv(n - len(buf))
            if not chunk:
                raise EOFError
            buf += chunk
        return buf

    (n,) = struct.unpack("<I", exact(4))
    return exact(n)


def wstr(text):
    b = text.encode("utf-16-le")
    return struct.pack("<I", len(b)) + b


def socket_folder():
    rt = os.environ.get("XDG_RUNTIME_DIR")
    if rt and rt.startswith("/"):
        return os.path.join(rt, "velloranpdf")
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    return os.path.join(cache, "velloranpdf", "run")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--socket")
    ap.add_argument("--service", default="CORVINA")
    ap.add_argument("--topic", default="control")
    ap.add_argument("--ansi", metavar="CODEC", help="send CF_TEXT in this code page (e.g. cp1252)")
    ap.add_argument("commands", nargs="+")
    a = ap.parse_args()
    paths = [a.socket] if a.socket else sorted(
        glob.glob(os.path.join(socket_folder(), "*.sock")), key=lambda p: os.lstat(p).st_mtime)
    for path in paths:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(15)
        try:
            s.connect(path)
            s.sendall(frame(b"\x01" + wstr(a.service) + wstr(a.topic)))
            rep = read_frame(s)
        except (OSError, EOFError) as e:
            print("refused: %s" % e, file=sys.stderr)
            s.close()
            continue
        if rep[0] != 0x81 or rep[1] != 1:
            s.close()
            continue
        for cmd in a.commands:
            if a.ansi:
                payload = b"\x01" + cmd.encode(a.ansi) + b"\0"
            else:
                payload = b"\x0d" + cmd.encode("utf-16-le") + b"\0\0"
            s.sendall(frame(b"\x02" + payload))
            rep = read_frame(s)
            status = rep[1] | (rep[2] << 8)
            print("ACK 0x%04x" % status if rep[3] == 1 else "NOACK")
        s.sendall(frame(b"\x03"))
        read_frame(s)
        s.close()
        return 0
    print("no server", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
