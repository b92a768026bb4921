#!/usr/bin/python3
"""The live view's delay and cost: headless Chromium against the program
(eyeshare --headless) with one emulated camera at each size asked (60 frames
a second), on loopback.

For each size it takes turns of SECONDS: no viewer, one tab showing the
camera live, then VIEWERS tabs. In the one-viewer turn it collects, for every
frame Chromium presents, its capture-to-presentation delay from the browser's
own metadata (requestVideoFrameCallback: presentationTime - captureTime, on
the page's clock), and counts the frames presented and decoded against the
camera's frames. Each turn prints the program's CPU (a share of one core, the
whole process): one viewer less none is the encode plus one peer, and each
viewer beyond the first costs (VIEWERS turn - one-viewer turn) / (VIEWERS - 1).

Usage: bench/web/live_view.py BIN_DIR [SECONDS [VIEWERS [WxH...]]]
  (defaults: 10 s, 4 viewers, 320x240 and 640x480)
"""
import json
import os
import statistics
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from webpage import Browser, Program, chromium_missing, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")

PLAYING = "typeof cards !== 'undefined' && cards.get(1) && cards.get(1).view.playing && cards.get(1).view.withCaptureTime > 10"
# Every presented frame's delay from its capture, kept by the page from now on.
COLLECT = """(() => { window.delays = []; const v = cards.get(1).video;
  const on = (now, m) => { if (m.captureTime > 0) window.delays.push(m.presentationTime - m.captureTime);
    v.requestVideoFrameCallback(on); };
  v.requestVideoFrameCallback(on); return true; })()"""
DECODED = """(async () => { let n = 0; (await cards.get(1).view.peer.getStats()).forEach(s => {
  if (s.type === 'inbound-rtp' && s.kind === 'video') n = s.framesDecoded; }); return n; })()"""


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def cpu_share(program, seconds):
    c0, t0 = cpu_seconds(program.pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(program.pid) - c0) / (time.monotonic() - t0)


def camera(program):
    return json.load(urllib.request.urlopen(program.url + "api/cameras", timeout=10))["cameras"][0]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def measure(bin_dir, size, seconds, viewers):
    program = Program(bin_dir, 1, size=size)
    browser = None
    try:
        wait_for(lambda: camera(program)["measuredRate"] > 0, 30, "the camera streaming")
        time.sleep(2)
        idle = cpu_share(program, seconds)
        browser = Browser(program.folder)
        first = browser.tab(program.url)
        wait_for(lambda: first.evaluate(PLAYING), 60, "the live view with capture times")
        time.sleep(2)
        first.evaluate(COLLECT)
        decoded0, rate, lost0 = first.evaluate(DECODED), camera(program)["measuredRate"], camera(program)["lostFrames"]
        one = cpu_share(program, seconds)
        delays = first.evaluate("window.delays")
        decoded = first.evaluate(DECODED) - decoded0
        made = rate * seconds
        for _ in range(viewers - 1):
            tab = browser.tab(program.url)
            wait_for(lambda: tab.evaluate(PLAYING), 60, "another live view")
        time.sleep(2)
        many = cpu_share(program, seconds)
        lost = camera(program)["lostFrames"] - lost0
        print("%dx%d at %d fps: delay median %.1f ms, p95 %.1f ms (%d frames); presented %.0f%%, decoded %.0f%% of "
              "the camera's frames; CPU %.1f%% with no viewer, %.1f%% with one (+%.1f: the encode and one peer), "
              "%.1f%% with %d (+%.1f a viewer beyond the first); %d camera frames lost"
              % (size[0], size[1], rate, statistics.median(delays), percentile(delays, 95), len(delays),
                 100 * len(delays) / made, 100 * decoded / made, 100 * idle, 100 * one, 100 * (one - idle),
                 100 * many, viewers, 100 * (many - one) / (viewers - 1), lost))
    finally:
        if browser:
            browser.close()
        program.stop()
        program.clean()


def main():
    missing = chromium_missing()
    if missing:
        print("live_view: " + missing)
        return 77
    bin_dir = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    viewers = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    sizes = [tuple(int(v) for v in s.split("x")) for s in sys.argv[4:]] or [(320, 240), (640, 480)]
    for size in sizes:
        measure(bin_dir, size, seconds, viewers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
