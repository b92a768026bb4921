#!/usr/bin/python3
"""A soak of the program's network services: eyeshare --headless among two
emulated cameras with its web page and its RTSP server on loopback, for
SECONDS, while clients come and go and strangers misbehave:

- the page: Chromium page loads (reloads and pages in browser contexts of
  their own), curl and http.client asking over kept-alive connections, a
  flood of idle connections (127.0.0.2), slow requests (127.0.0.3), 1 GB
  bodies (127.0.0.4), a WebSocket and a preview that never read (127.0.0.5);
- RTSP: H.264 and raw viewers (GStreamer) that play a few seconds and are
  killed without TEARDOWN, receivers that set up and play over TCP and then
  never read (127.0.0.6), and floods of idle RTSP connections (127.0.0.7).

Every SAMPLE seconds it prints the program's descriptors, threads and
resident memory; at the end, the same once the clients are gone, what was
served, and the frames each camera's frame server published against the
frames it lost (none should be).

Usage: bench/app/soak.py BIN_DIR [SECONDS] [SAMPLE]
"""
import os
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "web")
sys.path.insert(0, TESTS)
sys.dont_write_bytecode = True  # nothing written into the source tree
from webpage import Browser, Program, free_port, wait_for  # noqa: E402

HOSTILE = os.path.join(TESTS, "hostile_clients.py")


def sample(pid):
    fds = len(os.listdir("/proc/%d/fd" % pid))
    status = dict(line.split(":", 1) for line in open("/proc/%d/status" % pid) if ":" in line)
    return fds, int(status["Threads"]), int(status["VmRSS"].split()[0]) // 1024


def servers(bin_dir):
    """Each frame server's (frames published, frames lost), as frameshare-client lists them."""
    listed = subprocess.run([os.path.join(bin_dir, "frameshare-client"), "--list"], capture_output=True, text=True,
                            timeout=20).stdout
    found = {}
    for line in listed.splitlines():
        fields = line.split("\t")
        if len(fields) >= 4 and fields[0].startswith("Camera "):
            found[fields[0]] = (int(fields[2].split()[0]), int(fields[3].split()[0]))
    return found


class Loop(threading.Thread):
    """Runs one client again and again until stopped, counting its runs; a
    run longer than `every` seconds is ended with `ending` (SIGKILL: a
    viewer that vanishes)."""

    def __init__(self, name, argv, every=0.0, ending=signal.SIGTERM):
        super().__init__(daemon=True)
        self.name, self.argv, self.every, self.ending = name, argv, every, ending
        self.runs, self.stop, self.process = 0, False, None

    def run(self):
        while not self.stop:
            self.process = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.process.wait(self.every or None)
            except subprocess.TimeoutExpired:
                self.process.send_signal(self.ending)
                self.process.wait()
            self.runs += 1

    def end(self):
        self.stop = True
        if self.process and self.process.poll() is None:
            self.process.kill()
        self.join(30)


def rtsp_stalled(port, source, path):
    """A receiver that sets `path` up over TCP, plays it and never reads again."""
    return [sys.executable, "-c", """
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.bind((sys.argv[1], 0))
s.connect(("127.0.0.1", int(sys.argv[2])))
url = "rtsp://127.0.0.1:%s%s" % (sys.argv[2], sys.argv[3])
def ask(text):
    s.sendall(text.encode())
    answer = b""
    while b"\\r\\n\\r\\n" not in answer:
        answer += s.recv(1)
    return answer.decode(errors="replace")
answer = ask("SETUP %s/stream=0 RTSP/1.0\\r\\nCSeq: 1\\r\\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\\r\\n\\r\\n" % url)
session = [l.split(":", 1)[1].split(";")[0].strip() for l in answer.split("\\r\\n") if l.lower().startswith("session:")]
ask("PLAY %s RTSP/1.0\\r\\nCSeq: 2\\r\\nSession: %s\\r\\n\\r\\n" % (url, session[0] if session else ""))
time.sleep(3600)
""", source, str(port), path]


def rtsp_idle(port, source, count):
    """`count` RTSP connections that say nothing."""
    return [sys.executable, "-c", """
import socket, sys, time
held = []
for _ in range(int(sys.argv[3])):
    s = socket.socket(); s.bind((sys.argv[1], 0)); s.connect(("127.0.0.1", int(sys.argv[2]))); held.append(s)
time.sleep(3600)
""", source, str(port), str(count)]


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    every = float(sys.argv[3]) if len(sys.argv) > 3 else 10
    rtsp = free_port()
    program = Program(bin_dir, 2, extra_keys="<RTSP>127.0.0.1:%d</RTSP>\n" % rtsp)
    pid, url = program.pid, program.url
    wait_for(lambda: "RTSP: Camera 2 Output at " in program.output(), 30, "the RTSP server's lines")
    print("soak: %.0f s, eyeshare pid %d, page %s, RTSP port %d" % (seconds, pid, url, rtsp))
    print("%8s %12s %8s %8s" % ("second", "descriptors", "threads", "RSS MB"))
    start = time.monotonic()
    published = servers(bin_dir)
    print("%8.0f %12d %8d %8d" % ((0,) + sample(pid)), flush=True)

    def hostile(*args):
        return [sys.executable, HOSTILE, args[0], "127.0.0.1", str(program.port)] + list(args[1:])

    def viewer(path):
        return ["gst-launch-1.0", "-q", "rtspsrc", "location=rtsp://127.0.0.1:%d%s" % (rtsp, path), "latency=0",
                "!", "fakesink", "sync=false"]
    loops = [
        Loop("curl x50", ["sh", "-c", "curl -s -o /dev/null " + " ".join([url + "api/cameras"] * 50)]),
        Loop("kept-alive", hostile("keepalive", "300", "3", "/page.js")),
        Loop("idle flood", hostile("hold", "127.0.0.2", "300"), every=20),
        Loop("slow requests", hostile("slow", "127.0.0.3", "50"), every=20),
        Loop("1 GB body", hostile("body", "127.0.0.4", "POST", "/api/cameras/1/controls", "1000000000", "declared")),
        Loop("1 GB chunked body", hostile("body", "127.0.0.4", "POST", "/api/save", "1000000000", "chunked")),
        Loop("unread WebSocket", hostile("noread", "127.0.0.5"), every=45),
        Loop("unread preview", hostile("stuck", "127.0.0.5", "/api/cameras/1/preview.mjpg"), every=45),
        Loop("H.264 viewer", viewer("/camera1"), every=4, ending=signal.SIGKILL),
        Loop("raw viewer", viewer("/camera2/raw"), every=3, ending=signal.SIGKILL),
        Loop("stalled RTSP receiver", rtsp_stalled(rtsp, "127.0.0.6", "/camera1/raw"), every=15),
        Loop("idle RTSP flood", rtsp_idle(rtsp, "127.0.0.7", 200), every=20),
    ]
    for loop in loops:
        loop.start()
    browser = Browser(program.folder)
    tab = browser.tab(url)
    loaded = "!!document.body && document.body.dataset.live === '1' && document.querySelectorAll('.card').length === 2"
    loads, next_sample = 0, start + every
    try:
        wait_for(lambda: tab.evaluate(loaded), 30, "the page")
        while time.monotonic() - start < seconds:
            tab.evaluate("window.loaded = 1")
            tab.call("Page.reload")
            wait_for(lambda: tab.evaluate("window.loaded === undefined && " + loaded), 30, "the page again")
            browser.load_in_new_context(url, loaded)
            loads += 2
            if time.monotonic() >= next_sample:
                print("%8.0f %12d %8d %8d" % ((time.monotonic() - start,) + sample(pid)), flush=True)
                next_sample += every
    finally:
        browser.close()
        for loop in loops:
            loop.end()
    time.sleep(3)
    print("%8s %12d %8d %8d  (clients gone)" % (("end",) + sample(pid)))
    elapsed = time.monotonic() - start
    print("soak: %d page loads; client runs: %s" % (loads, ", ".join("%s %d" % (loop.name, loop.runs) for loop in loops)))
    for name, (frames, lost) in sorted(servers(bin_dir).items()):
        before = published.get(name, (0, 0))
        print("%s: %d frames published in %.0f s (%.2f a second), %d lost" %
              (name, frames - before[0], elapsed, (frames - before[0]) / elapsed, lost - before[1]))
    ended = program.stop()
    print("soak: the program " + (ended or "ended cleanly"))
    program.clean()


if __name__ == "__main__":
    main()
