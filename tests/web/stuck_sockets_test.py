#!/usr/bin/python3
"""WebSockets that stop reading, against the program itself (eyeshare
--headless among two emulated cameras): STUCK clients open /api/events, ask
for every preview and never read again, and one more sends pings as fast as
it can without reading (each ping makes a pong that waits for it), while two
sliders move as fast as the program answers and the cameras stream. The
program's resident memory must stay within GROWTH_BOUND_MB of what it was
before, every stuck socket must be closed by the server (the pinging one for
what it sent), and a page that reads goes on getting the state and the
pictures while every change is answered.

Usage: stuck_sockets_test.py BIN_DIR [SECONDS]
Exits 0 when every check holds, 77 without python3-websocket, 1 otherwise.
"""
import http.client
import json
import os
import socket
import struct
import sys
import threading
import time

from webpage import Program, drill, wait_for, websocket

STUCK = 16
# Long enough for the server's bound on a socket that takes nothing (10 s)
# and the close that follows (libsoup waits 5 s for the peer's answer); a
# longer run can be asked for (the old code's growth shows after the
# kernel's socket buffers, a few MB a socket, are full).
RUN_SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 18
# The program's own growth in a run like this one is a few MB (its heap
# settling); what a stuck socket may hold is bounded to about 50 KB here.
# Under AddressSanitizer its allocator's quarantine (8 MB here), caches and
# shadow add about 25 MB more, which does not grow with the run (28.5 MB
# after 70 s).
GROWTH_BOUND_MB = 48 if "ASAN_OPTIONS" in os.environ else 24
# The server's bound on a socket that takes nothing.
STUCK_SECONDS = 10
# A guard against a hang, with room for a loaded machine: a change the loop
# has not answered in this time is a fault.
ANSWER_SECONDS = 5


def events_url(program):
    return "ws://127.0.0.1:%d/api/events" % program.port


class ReadingPage(threading.Thread):
    """A page that takes everything: acknowledges each state and picture."""

    def __init__(self, program):
        super().__init__(daemon=True)
        self.socket = websocket.create_connection(events_url(program), timeout=10)
        self.socket.send(json.dumps({"type": "watch", "cameras": [1, 2]}))
        self.lock = threading.Lock()
        self.states, self.pictures, self.brightness, self.error, self.done = 0, {1: 0, 2: 0}, {}, None, False

    def run(self):
        try:
            while not self.done:
                opcode, data = self.socket.recv_data()
                if opcode == websocket.ABNF.OPCODE_TEXT:
                    state = json.loads(data)
                    with self.lock:
                        self.states += 1
                        self.brightness = {c["number"]: c["controls"]["brightness"] for c in state["cameras"]}
                    self.socket.send(json.dumps({"type": "ack", "state": state.get("seq", 0)}))
                elif opcode == websocket.ABNF.OPCODE_BINARY:
                    kind, _, camera = struct.unpack(">BBH", data[:4])
                    if kind == 1:
                        with self.lock:
                            self.pictures[camera] = self.pictures.get(camera, 0) + 1
                        self.socket.send(json.dumps({"type": "ack", "camera": camera}))
        except Exception as problem:  # the page's end, or its fault
            if not self.done:
                self.error = repr(problem)

    def seen(self):
        with self.lock:
            return self.states, dict(self.pictures), dict(self.brightness)


def stuck_client(program):
    """Opens the socket with a small receive buffer, asks for every preview
    and never reads."""
    client = websocket.WebSocket(sockopt=[(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)])
    client.connect(events_url(program), timeout=10)
    client.send(json.dumps({"type": "watch", "cameras": [1, 2]}))
    return client


class PingFlood(threading.Thread):
    """Pings as fast as it can, never reading, until the server ends the
    connection; `lasted` is how long that took (None: it did not)."""

    def __init__(self, program):
        super().__init__(daemon=True)
        self.client = websocket.WebSocket(sockopt=[(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)])
        self.client.connect(events_url(program), timeout=10)
        self.pings, self.lasted = 0, None

    def run(self):
        start = time.monotonic()
        try:
            while time.monotonic() < start + RUN_SECONDS:
                self.client.ping("x")
                self.pings += 1
        except Exception:  # the server ended the connection
            self.lasted = time.monotonic() - start


def closed_by_server(client, deadline):
    """Reads what the client left unread until the server's close (its
    reason, "" when the connection just ended) or until the deadline
    (time.monotonic()) with the socket still open (None)."""
    client.settimeout(1)
    while time.monotonic() < deadline:
        try:
            opcode, data = client.recv_data(control_frame=True)
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                return data[2:].decode(errors="replace")
        except websocket.WebSocketTimeoutException:
            continue
        except (websocket.WebSocketConnectionClosedException, ConnectionError):
            return ""
    return None


class Slider(threading.Thread):
    """Moves camera N's brightness as fast as the program answers."""

    def __init__(self, program, camera):
        super().__init__(daemon=True)
        self.program, self.camera, self.changes, self.last, self.error, self.done = program, camera, 0, None, None, False

    def run(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.program.port, timeout=ANSWER_SECONDS)
        value = 0
        try:
            while not self.done:
                value = 30 + (value + 7) % 200
                connection.request("POST", "/api/cameras/%d/controls" % self.camera, json.dumps({"brightness": value}),
                                   {"Content-Type": "application/json"})
                answer = connection.getresponse()
                answer.read()
                if answer.status != 200:
                    raise AssertionError("a change was refused with %d" % answer.status)
                self.changes, self.last = self.changes + 1, value
        except Exception as problem:
            self.error = "camera %d's slider: %r" % (self.camera, problem)


def checks(program):
    wait_for(lambda: all(c["measuredRate"] > 0 for c in json.loads(fetch(program, "/api/cameras"))["cameras"]),
             20, "both cameras streaming")
    page = ReadingPage(program)
    page.start()
    wait_for(lambda: page.seen()[0] > 0, 10, "the reading page's first state")
    time.sleep(1)  # past the first pictures' encoding
    before = program.resident_kb()
    stuck = [stuck_client(program) for _ in range(STUCK)]
    flood = PingFlood(program)
    flood.start()
    sliders = [Slider(program, camera) for camera in (1, 2)]
    for s in sliders:
        s.start()
    peak, start = before, time.monotonic()
    checkpoints = []
    while time.monotonic() - start < RUN_SECONDS:
        time.sleep(0.5)
        peak = max(peak, program.resident_kb())
        checkpoints.append(page.seen())
        for s in sliders:
            assert s.error is None, s.error
        assert page.error is None, "the reading page: " + page.error
    for s in sliders:
        s.done = True
        s.join(ANSWER_SECONDS + 1)
    flood.join(5)
    print("[ figure ] resident memory %.1f MB before, peak %.1f MB with %d stuck sockets and one sending %d pings "
          "(ended after %s s); %d changes made" % (before / 1024, peak / 1024, STUCK, flood.pings,
                                                   flood.lasted and round(flood.lasted, 1),
                                                   sum(s.changes for s in sliders)))
    problems = []
    if not all(s.changes > 20 for s in sliders):
        problems.append("the sliders' changes were not answered: %s" % [s.changes for s in sliders])
    if peak - before >= GROWTH_BOUND_MB * 1024:
        problems.append("resident memory grew by %.1f MB" % ((peak - before) / 1024))

    # The reading page took states and pictures all along, up to the end.
    late = checkpoints[len(checkpoints) // 2]
    states, pictures, _ = page.seen()
    if states <= late[0]:
        problems.append("the reading page got no state in the run's second half")
    for camera in (1, 2):
        if pictures[camera] <= late[1].get(camera, 0):
            problems.append("the reading page got no picture of camera %d in the run's second half" % camera)
    try:
        wait_for(lambda: all(page.seen()[2].get(s.camera) == s.last for s in sliders), ANSWER_SECONDS,
                 "the last changes in the reading page's state")
    except AssertionError as problem:
        problems.append(str(problem))

    deadline = time.monotonic() + 10
    closed = sum(closed_by_server(client, deadline) is not None for client in stuck)
    if closed != STUCK:
        problems.append("%d of %d stuck sockets were left open" % (STUCK - closed, STUCK))
    # Closed at once for what it sent, it ends once libsoup has waited
    # 5 s for its answer; a socket closed for taking nothing ends 10 s
    # later than that.
    if flood.lasted is None or flood.lasted > STUCK_SECONDS:
        problems.append("the pinging socket (%d pings) was not closed for what it sent (it lasted %s s)" % (
            flood.pings, flood.lasted))
    assert not problems, "; ".join(problems)


def main():
    if websocket is None:
        print("stuck_sockets_test: python3-websocket is not installed; skipped")
        return 77
    return drill("stuck_sockets_test", Program(os.path.abspath(sys.argv[1]), 2), checks)


def fetch(program, path):
    connection = http.client.HTTPConnection("127.0.0.1", program.port, timeout=5)
    connection.request("GET", path)
    body = connection.getresponse().read()
    connection.close()
    return body


if __name__ == "__main__":
    sys.exit(main())
