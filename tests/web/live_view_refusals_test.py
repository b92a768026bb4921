#!/usr/bin/python3
"""What a stranger can ask of the live views, against the program itself
(eyeshare --headless among two emulated cameras), over the page's WebSocket
as a script would: every request beyond a bound is refused with the reason
({"type":"viewEnded"}), a malformed one closes the socket, none stalls a
camera, and once the sockets close the program's descriptors and threads are
as they were.

Usage: live_view_refusals_test.py BIN_DIR
Exits 0 when every check holds, 77 without python3-websocket, 1 otherwise."""
import collections
import json
import os
import sys
import time
import urllib.request

from webpage import Program, drill, wait_for, websocket

# The server's bounds (src/web/webRtcPeers.h).
PER_CAMERA = 16
BURST = 16


class Page:
    """A script on /api/events that acknowledges the state and keeps what the
    server says of the live views."""

    def __init__(self, program):
        self.socket = websocket.create_connection("ws://127.0.0.1:%d/api/events" % program.port, timeout=10)
        self.said = []

    def send(self, **message):
        self.socket.send(json.dumps(message))

    def next_view_message(self, camera, seconds=10):
        """The server's next offer or viewEnded for `camera`; AssertionError
        after `seconds` (the states keep coming meanwhile)."""
        self.socket.settimeout(seconds)
        deadline = time.monotonic() + seconds
        silent = "no offer or refusal of camera %d within %d s" % (camera, seconds)
        while True:
            assert time.monotonic() < deadline, silent
            try:
                text = self.socket.recv()
            except websocket.WebSocketTimeoutException:
                raise AssertionError(silent)
            if not isinstance(text, str):
                continue
            message = json.loads(text)
            if message["type"] == "state":
                self.send(type="ack", state=message["seq"])
            elif message.get("camera") == camera and message["type"] in ("offer", "viewEnded"):
                return message

    def close_code(self):
        """The close the server sent, waiting for it (None: still open)."""
        self.socket.settimeout(10)
        try:
            while True:
                frame = self.socket.recv_data_frame(True)[1]
                if frame.opcode == websocket.ABNF.OPCODE_CLOSE:
                    return int.from_bytes(frame.data[:2], "big")
        except websocket.WebSocketConnectionClosedException:
            return -1

    def close(self):
        self.socket.close()


def view(page, camera=1, codecs=("H264",)):
    page.send(type="view", camera=camera, codecs=list(codecs))
    return page.next_view_message(camera)


def refused(message, words):
    assert message["type"] == "viewEnded" and words in message["reason"], message


def counts(program):
    return (len(os.listdir("/proc/%d/fd" % program.pid)), len(os.listdir("/proc/%d/task" % program.pid)))


def thread_names(program):
    names = collections.Counter()
    for task in os.listdir("/proc/%d/task" % program.pid):
        try:
            names[open("/proc/%d/task/%s/comm" % (program.pid, task)).read().strip()] += 1
        except OSError:
            pass  # ended meanwhile
    return dict(names)


def streaming(program):
    state = json.load(urllib.request.urlopen(program.url + "api/cameras", timeout=10))
    return all(c["measuredRate"] > 0 for c in state["cameras"])


def checks(program):
    # The encodings are made by the first view and kept (idle) after it.
    first = Page(program)
    assert view(first)["type"] == "offer"
    assert view(first, camera=2)["type"] == "offer"
    first.close()
    wait_for(lambda: streaming(program), 10, "the cameras to stream")
    before = counts(program)

    page = Page(program)
    refused(view(page, camera=9), "no camera 9")
    refused(view(page, codecs=["H265"]), "neither H.264 nor VP8")
    # An answer that is not SDP ends the view, with the reason.
    assert view(page)["type"] == "offer"
    page.send(type="answer", camera=1, sdp="not SDP at all")
    refused(page.next_view_message(1), "not SDP")
    # Candidates that name a host (never looked up) or nothing usable are let go.
    assert view(page)["type"] == "offer"
    for line in ("candidate:1 1 udp 2122260223 5a7e5e3a-3c5e.local 50000 typ host", "candidate:x", ""):
        page.send(type="candidate", camera=1, candidate=line, sdpMLineIndex=0)
    # One view a page and camera: a new one replaces it; a page asking too
    # fast is refused after its burst.
    # (asked all at once: the burst refills at 2 a second).
    for _ in range(2 * BURST):
        page.send(type="view", camera=2, codecs=["H264"])
    # A refused view ends the page's view of that camera too (the page has
    # one a camera, and is told it ended).
    refusals = []
    while True:
        try:
            said = page.next_view_message(2, seconds=3)
        except AssertionError:
            break  # all said
        if said["type"] == "viewEnded":
            refusals.append(said)
    assert len(refusals) >= BURST - 4, "%d of %d views asked at once refused" % (len(refusals), 2 * BURST)
    for message in refusals:
        refused(message, "too many live views at once")
    page.close()

    # Views of a camera, one a page: the one beyond the bound is refused.
    pages = [Page(program) for _ in range(PER_CAMERA + 1)]
    for p in pages[:PER_CAMERA]:
        assert view(p)["type"] == "offer"
    refused(view(pages[-1]), "has %d live views already" % PER_CAMERA)
    assert streaming(program), "a camera stalled under the views"
    for p in pages:
        p.close()

    # A malformed request closes the socket: 1007 with the reason.
    bad = Page(program)
    bad.send(type="answer", camera=1, sdp="v=0\r\n" + "a=x\r\n" * 4000)
    assert bad.close_code() == 1007, "an answer beyond 16 KiB did not close the socket"
    bad = Page(program)
    bad.send(type="candidate", camera=1, candidate=5)
    assert bad.close_code() == 1007, "a candidate that is no string did not close the socket"

    try:
        wait_for(lambda: counts(program)[0] <= before[0] + 2 and counts(program)[1] <= before[1] + 2, 30,
                 "the descriptors and threads to come back")
    except AssertionError as problem:
        raise AssertionError("%s: %r before, %r after; threads %s" % (problem, before, counts(program),
                                                                       thread_names(program)))
    assert streaming(program), "a camera stalled"


def main():
    if websocket is None:
        print("live_view_refusals_test: python3-websocket is not installed; skipped")
        return 77
    return drill("live_view_refusals_test", Program(os.path.abspath(sys.argv[1]), 2), checks)


if __name__ == "__main__":
    sys.exit(main())
