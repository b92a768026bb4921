#!/usr/bin/python3
"""What the web page costs: the program (eyeshare --headless) among two
emulated cameras, with its page on loopback, measured in turns of SECONDS:
no viewer, then 1, 2 and 3 viewers each watching both cameras' previews
(MJPEG, at most 15 frames a second). Prints each turn's CPU of the program
(a share of one core), the preview frames each viewer got, the frames the
cameras lost, and then the time from a page's change (POST) to the camera's
register write (the emulator's log), median of ROUNDS changes.

Usage: bench/web/preview_cost.py BIN_DIR [SECONDS] [ROUNDS]
"""
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Viewer(threading.Thread):
    """Reads one camera's preview stream, counting its JPEGs."""

    def __init__(self, port, camera):
        super().__init__(daemon=True)
        self.port, self.camera, self.parts, self.stop = port, camera, 0, False

    def run(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        connection.request("GET", "/api/cameras/%d/preview.mjpg" % self.camera)
        response = connection.getresponse()
        while not self.stop:
            line = response.fp.readline()
            if not line:
                break
            if line.startswith(b"Content-Length:"):
                response.fp.readline()
                response.fp.read(int(line.split(b":")[1]))
                self.parts += 1
        connection.close()


def api(port, method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request(method, path, body=body)
    answer = connection.getresponse().read()
    connection.close()
    return answer


def main():
    bin_dir = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    folder = tempfile.mkdtemp(prefix="eyeshare-bench-web-")
    data = os.path.join(folder, "data")
    os.makedirs(data)
    port = free_port()
    with open(os.path.join(data, "settings.xml"), "w") as f:
        f.write("<CAMWIDTH>320</CAMWIDTH><CAMHEIGHT>240</CAMHEIGHT><RECIEVEPORT>0</RECIEVEPORT>"
                "<SENDPORT>0</SENDPORT><HTTP>127.0.0.1:%d</HTTP>" % port)
    log = os.path.join(folder, "cams.log")
    out = open(os.path.join(folder, "out.txt"), "w")
    launcher = subprocess.Popen([os.path.join(bin_dir, "pseye-emulator"), "--cameras", "2", "--log", log, "--",
                                 os.path.join(bin_dir, "eyeshare"), "--headless", "--data", data],
                                stdout=out, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 30
        while "web page at" not in open(out.name).read():
            if time.monotonic() > deadline:
                raise SystemExit("the program did not open its page:\n" + open(out.name).read())
            time.sleep(0.1)
        pid = int(subprocess.run(["pgrep", "-P", str(launcher.pid), "-x", "eyeshare"], capture_output=True,
                                 text=True).stdout.split()[0])
        time.sleep(2)  # past the start-up
        print("CPU: %s" % open("/proc/cpuinfo").read().split("model name")[1].split("\n")[0].strip(": \t"))
        print("turn       CPU (share of a core)  preview frames/s per viewer  frames lost")
        base = None
        for count in (0, 1, 2, 3, 0):
            viewers = [Viewer(port, camera) for _ in range(count) for camera in (1, 2)]
            for v in viewers:
                v.start()
            time.sleep(1)
            lost0 = sum(c["lostFrames"] for c in json.loads(api(port, "GET", "/api/cameras"))["cameras"])
            parts0 = [v.parts for v in viewers]
            cpu0, t0 = cpu_seconds(pid), time.monotonic()
            time.sleep(seconds)
            share = (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0)
            rates = [(v.parts - p) / seconds for v, p in zip(viewers, parts0)]
            lost = sum(c["lostFrames"] for c in json.loads(api(port, "GET", "/api/cameras"))["cameras"]) - lost0
            for v in viewers:
                v.stop = True
            base = share if base is None else base
            print("%d viewers  %5.1f%% (%+5.1f%%)        %s  %d" % (
                count, 100 * share, 100 * (share - base),
                " ".join("%.1f" % r for r in rates) or "-", lost))
            time.sleep(1.5)

        latencies = []
        lines = open(log)
        for i in range(rounds):
            value = 100 + i % 100
            needle = "cam0 sccb write 9b %02x" % value
            lines.seek(0, os.SEEK_END)
            start = time.monotonic()
            api(port, "POST", "/api/cameras/1/controls", json.dumps({"brightness": value}))
            seen = ""
            while needle not in seen:
                if time.monotonic() - start > 5:
                    raise SystemExit("brightness %d never reached the sensor" % value)
                seen = seen[-64:] + lines.read()
                time.sleep(0.0005)
            latencies.append(1000 * (time.monotonic() - start))
            time.sleep(0.05)
        latencies.sort()
        print("page change to register write: median %.1f ms, p95 %.1f ms (%d changes)" % (
            statistics.median(latencies), latencies[int(0.95 * (len(latencies) - 1))], len(latencies)))
    finally:
        launcher.terminate()
        launcher.wait(20)


if __name__ == "__main__":
    main()
