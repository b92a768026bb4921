#!/usr/bin/python3
"""Clients of the web page's tests and soak, one kind per mode; each prints
what it saw, one line at a time, and runs until it is done or ended.

  keepalive HOST PORT COUNT PER PATH  COUNT GETs over kept-alive connections
                                      (http.client), a new one every PER, each
                                      closed by the client; "statuses ..."
  hold HOST PORT SOURCE COUNT         COUNT connections from SOURCE that send
                                      nothing; "open N", then "closed K" as the
                                      server closes them
  slow HOST PORT SOURCE COUNT         the same, each sending a request's
                                      headers a byte every half second
  body HOST PORT SOURCE METHOD PATH LENGTH declared|chunked
                                      a request with a LENGTH-byte body sent as
                                      fast as the server takes it; "status S
                                      sent B" once the server answered or closed
  noread HOST PORT SOURCE             a WebSocket to /api/events, with a small
                                      receive buffer, that never reads past the
                                      handshake; "handshake STATUS-LINE"
  stuck HOST PORT SOURCE PATH         a GET of PATH (a preview), with a small
                                      receive buffer, never read; "asked"
  probe HOST PORT                     on each SIGUSR1, one GET /api/cameras;
                                      "status S" (0: closed without an answer)
"""
import http.client
import os
import select
import signal
import socket
import sys
import time


def connect(host, port, source, receive_buffer=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.bind((source, 0))
    s.settimeout(10)
    s.connect((host, port))
    return s


def say(text):
    print(text, flush=True)


def closed_by_server(s):
    try:
        return s.recv(65536, socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def watch_closes(sockets, feed=None):
    """Reports how many the server has closed, until all are."""
    closed, said = set(), -1
    while len(closed) < len(sockets):
        readable, _, _ = select.select([s for s in sockets if s not in closed], [], [], 0.5)
        for s in readable:
            if closed_by_server(s):
                closed.add(s)
        if feed:
            feed([s for s in sockets if s not in closed])
        if len(closed) != said:
            said = len(closed)
            say("closed %d" % said)
    while True:
        time.sleep(60)


def keepalive(host, port, count, per_connection, path):
    statuses = {}
    connection = None
    for i in range(count):
        if i % per_connection == 0:
            if connection:
                connection.close()
            connection = http.client.HTTPConnection(host, port, timeout=10)
        connection.request("GET", path)
        response = connection.getresponse()
        response.read()
        statuses[response.status] = statuses.get(response.status, 0) + 1
    connection.close()
    say("statuses " + " ".join("%d:%d" % kv for kv in sorted(statuses.items())))


def hold(host, port, source, count):
    sockets = []
    for _ in range(count):
        try:
            sockets.append(connect(host, port, source))
        except OSError:
            pass
    say("open %d" % len(sockets))
    watch_closes(sockets)


def slow(host, port, source, count):
    sockets = []
    for _ in range(count):
        try:
            s = connect(host, port, source)
            s.sendall(b"GET /api/cameras HTTP/1.1\r\nHost: %s:%d\r\n" % (host.encode(), port))
            sockets.append(s)
        except OSError:
            pass
    say("open %d" % len(sockets))
    last = [time.monotonic()]

    def feed(still_open):
        if time.monotonic() - last[0] < 0.5:
            return
        last[0] = time.monotonic()
        for s in still_open:
            try:
                s.send(b"X")
            except OSError:
                pass
    watch_closes(sockets, feed)


def body(host, port, source, method, path, length, kind):
    s = connect(host, port, source)
    framing = b"Transfer-Encoding: chunked" if kind == "chunked" else b"Content-Length: %d" % length
    s.sendall(b"%s %s HTTP/1.1\r\nHost: %s:%d\r\n%s\r\n\r\n" % (method.encode(), path.encode(), host.encode(), port, framing))
    block = b"\0" * 65536
    if kind == "chunked":
        block = b"%x\r\n" % len(block) + block + b"\r\n"
    sent, answer = 0, b""
    s.setblocking(False)
    while sent < length:
        readable, writable, _ = select.select([s], [s], [], 10)
        if not readable and not writable:
            break
        if readable:
            try:
                data = s.recv(65536)
            except OSError:
                break
            if not data:
                break
            answer += data
            if b"\r\n\r\n" in answer:
                break
        if writable:
            try:
                sent += s.send(block)
            except BlockingIOError:
                pass
            except OSError:
                break
    s.setblocking(True)
    s.settimeout(5)
    try:
        while b"\r\n\r\n" not in answer:
            data = s.recv(65536)
            if not data:
                break
            answer += data
    except OSError:
        pass
    status = int(answer.split(b" ")[1]) if answer.startswith(b"HTTP/1.") else 0
    say("status %d sent %d" % (status, sent))


def noread(host, port, source):
    s = connect(host, port, source, receive_buffer=4096)
    s.sendall(b"GET /api/events HTTP/1.1\r\nHost: %s:%d\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
              b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" % (host.encode(), port))
    handshake = b""
    while b"\r\n\r\n" not in handshake:
        data = s.recv(1)
        if not data:
            break
        handshake += data
    say("handshake " + handshake.split(b"\r\n")[0].decode(errors="replace"))
    # Never reads again: what the server sends fills the small window.
    while True:
        time.sleep(60)


def stuck(host, port, source, path):
    s = connect(host, port, source, receive_buffer=4096)
    s.sendall(b"GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path.encode(), host.encode(), port))
    say("asked")
    while True:
        time.sleep(60)


def probe(host, port):
    asked = []
    signal.signal(signal.SIGUSR1, lambda *_: asked.append(1))
    say("ready")
    while True:
        if not asked:
            time.sleep(0.05)
            continue
        asked.pop()
        status = 0
        try:
            connection = http.client.HTTPConnection(host, port, timeout=3)
            connection.request("GET", "/api/cameras")
            status = connection.getresponse().status
            connection.close()
        except (OSError, http.client.HTTPException):
            pass
        say("status %d" % status)


def main(argv):
    mode, host, port = argv[1], argv[2], int(argv[3])
    rest = argv[4:]
    if mode == "keepalive":
        keepalive(host, port, int(rest[0]), int(rest[1]), rest[2])
    elif mode in ("hold", "slow"):
        (hold if mode == "hold" else slow)(host, port, rest[0], int(rest[1]))
    elif mode == "body":
        body(host, port, rest[0], rest[1], rest[2], int(rest[3]), rest[4])
    elif mode == "noread":
        noread(host, port, rest[0])
    elif mode == "stuck":
        stuck(host, port, rest[0], rest[1])
    elif mode == "probe":
        probe(host, port)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    main(sys.argv)
