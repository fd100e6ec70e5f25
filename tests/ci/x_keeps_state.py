#!/usr/bin/env python3
# Whether an X server keeps its state when its last client leaves: a first
# client interns an atom and leaves; after a pause a second asks for it
# without making it. Exit 0 when the atom is still there, 1 when the server
# reset (forgot it), 2 when the server cannot be reached.
import socket
import struct
import sys
import time


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise OSError("the server closed the connection")
        data += chunk
    return data


def connect(display):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(30)
    s.connect("/tmp/.X11-unix/X%d" % display)
    s.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
    head = recv_exact(s, 8)
    recv_exact(s, struct.unpack("<H", head[6:8])[0] * 4)
    if head[0] != 1:
        raise OSError("the server refused the connection")
    return s


def intern(s, name, only_if_exists):
    pad = (4 - len(name) % 4) % 4
    s.sendall(struct.pack("<BBHHxx", 16, only_if_exists, 2 + (len(name) + pad) // 4, len(name)) + name + b"\0" * pad)
    while True:
        r = recv_exact(s, 32)
        if r[0] == 1:
            recv_exact(s, struct.unpack("<I", r[4:8])[0] * 4)
            return struct.unpack("<I", r[8:12])[0]
        if r[0] == 0:
            raise OSError("the server answered with error %d" % r[1])


display = int(sys.argv[1].lstrip(":"))
name = b"QF_CI_PROBE_%d" % int(time.time() * 1000)
try:
    first = connect(display)
    made = intern(first, name, 0)
    first.close()
    time.sleep(0.5)
    second = connect(display)
    kept = intern(second, name, 1)
    second.close()
except OSError as e:
    print("cannot reach display :%d: %s" % (display, e), file=sys.stderr)
    sys.exit(2)
sys.exit(0 if made and kept == made else 1)
