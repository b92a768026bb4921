#!/usr/bin/python3
"""A soak of the web page: the program (eyeshare --headless) among two
emulated cameras, for SECONDS, with Chromium page loads coming and going
(reloads and pages in browser contexts of their own), curl and http.client
asking over kept-alive connections, and hostile clients among them: a flood
of idle connections (127.0.0.2), slow requests (127.0.0.3), 1 GB bodies
(127.0.0.4), a WebSocket and a preview that never read (127.0.0.5). Every
SAMPLE seconds it prints the program's descriptors, threads and resident
memory; at the end, the same once the clients are gone, and what was served.

Usage: bench/web/soak.py BIN_DIR [SECONDS] [SAMPLE]
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "web")
sys.path.insert(0, TESTS)
sys.dont_write_bytecode = True  # nothing written into the source tree
from browser_test import Browser, free_port, program_pid, wait_for  # noqa: E402

HOSTILE = os.path.join(TESTS, "hostile_clients.py")


def sample(pid):
    fds = len(os.listdir("/proc/%d/fd" % pid))
    status = dict(line.split(":", 1) for line in open("/proc/%d/status" % pid) if ":" in line)
    return fds, int(status["Threads"]), int(status["VmRSS"].split()[0]) // 1024


class Loop(threading.Thread):
    """Runs one client again and again until stopped, counting its runs."""

    def __init__(self, argv, every=0.0):
        super().__init__(daemon=True)
        self.argv, self.every, self.runs, self.stop, self.process = argv, every, 0, False, None

    def run(self):
        while not self.stop:
            self.process = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.process.wait(self.every or None)
            except subprocess.TimeoutExpired:
                self.process.terminate()
                self.process.wait()
            self.runs += 1

    def end(self):
        self.stop = True
        if self.process and self.process.poll() is None:
            self.process.terminate()
        self.join(30)


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    every = float(sys.argv[3]) if len(sys.argv) > 3 else 10
    folder = tempfile.mkdtemp(prefix="eyeshare-soak-")
    data = os.path.join(folder, "data")
    os.makedirs(data)
    http = free_port()
    with open(os.path.join(data, "settings.xml"), "w") as f:
        f.write("<CAMWIDTH>320</CAMWIDTH>\n<CAMHEIGHT>240</CAMHEIGHT>\n<RECIEVEPORT>0</RECIEVEPORT>\n"
                "<SENDPORT>0</SENDPORT>\n<HTTP>127.0.0.1:%d</HTTP>\n" % http)
    out = open(os.path.join(folder, "eyeshare.log"), "w")
    program = subprocess.Popen([os.path.join(bin_dir, "pseye-emulator"), "--cameras", "2", "--ports", "1,2", "--",
                                os.path.join(bin_dir, "eyeshare"), "--headless", "--data", data],
                               stdout=out, stderr=subprocess.STDOUT)
    url = "http://127.0.0.1:%d/" % http
    wait_for(lambda: "web page at " + url in open(out.name).read(), 30, "the page's address")
    pid = program_pid(program.pid)
    print("soak: %.0f s, eyeshare pid %d, page %s" % (seconds, pid, url))
    print("%8s %12s %8s %8s" % ("second", "descriptors", "threads", "RSS MB"))
    start = time.monotonic()
    print("%8.0f %12d %8d %8d" % ((0,) + sample(pid)), flush=True)

    def hostile(*args):
        return [sys.executable, HOSTILE, args[0], "127.0.0.1", str(http)] + list(args[1:])
    loops = [
        Loop(["sh", "-c", "curl -s -o /dev/null " + " ".join([url + "api/cameras"] * 50)]),
        Loop(hostile("keepalive", "300", "3", "/page.js")),
        Loop(hostile("hold", "127.0.0.2", "300"), every=20),
        Loop(hostile("slow", "127.0.0.3", "50"), every=20),
        Loop(hostile("body", "127.0.0.4", "POST", "/api/cameras/1/controls", "1000000000", "declared")),
        Loop(hostile("body", "127.0.0.4", "POST", "/api/save", "1000000000", "chunked")),
        Loop(hostile("noread", "127.0.0.5"), every=45),
        Loop(hostile("stuck", "127.0.0.5", "/api/cameras/1/preview.mjpg"), every=45),
    ]
    for loop in loops:
        loop.start()
    browser = Browser(folder)
    loaded = "!!document.body && document.body.dataset.live === '1' && document.querySelectorAll('.card').length === 2"
    browser.call("Page.navigate", url=url)
    loads, next_sample = 0, start + every
    try:
        while time.monotonic() - start < seconds:
            browser.evaluate("window.loaded = 1")
            browser.call("Page.reload")
            wait_for(lambda: browser.evaluate("window.loaded === undefined && " + loaded), 30, "the page again")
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
    print("soak: %d page loads; client runs: %s" % (loads, ", ".join(
        "%s %d" % (loop.argv[2] if loop.argv[0] != "sh" else "curl x50", loop.runs) for loop in loops)))
    program.terminate()
    program.wait(20)


if __name__ == "__main__":
    main()
