#!/usr/bin/python3
"""How long a change made on the page takes to reach the camera with one
preview open and with twelve: headless Chromium against the program
(eyeshare --headless) among emulated cameras at 320 x 240, 60 frames per
second. In each set-up every tab shows every camera's preview; once all of
them show pictures, ROUNDS changes of "Brightness Cam 1" are made on the last
tab (its slider moved, as a user's input event) and each is timed from that
input to the emulator's log line of the sensor's register write (0x9B). It
prints, per set-up, the median and 95th percentile, the previews' pictures a
second (all tabs together) and the program's CPU (a share of one core).

Usage: bench/web/page_latency.py BIN_DIR [ROUNDS [CAMERASxTABS...]]
  (the set-ups default to 1x1, 6x1, 6x2 and 2x6)
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from webpage import Browser, Program, brightness_write, chromium_missing, preview_moves, set_slider, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETUPS = ["1x1", "6x1", "6x2", "2x6"]  # cameras x tabs: one preview, six, then twelve two ways

# Pictures a tab has shown: counted by the page's own <img> loads.
COUNT_LOADS = """(() => { if (!window.loads) { window.loads = 0;
  document.querySelectorAll('img').forEach(i => i.addEventListener('load', () => ++window.loads)); }
  return window.loads; })()"""


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def measure(bin_dir, cameras, tabs, rounds):
    program = Program(bin_dir, cameras)
    browser = None
    try:
        browser = Browser(program.folder)
        opened = []
        for _ in range(tabs):
            opened.append(browser.tab(program.url))
            wait_for(lambda: opened[-1].evaluate("document.querySelectorAll('.card').length") == cameras, 30, "cards")
        for tab in opened:
            for camera in range(1, cameras + 1):
                preview_moves(tab, camera)
        loads0 = [tab.evaluate(COUNT_LOADS) for tab in opened]
        cpu0, t0 = cpu_seconds(program.pid), time.monotonic()
        latencies = []
        for i in range(rounds):
            value = 100 + i % 100
            program.sensor.skip_to_end()
            start = time.monotonic()
            set_slider(opened[-1], "Brightness Cam 1", value)
            while not program.sensor.seen(brightness_write(0, value)):
                if time.monotonic() - start > 10:
                    return None  # no change gets through
                time.sleep(0.0005)
            latencies.append(1000 * (time.monotonic() - start))
            time.sleep(0.1)
        elapsed = time.monotonic() - t0
        share = (cpu_seconds(program.pid) - cpu0) / elapsed
        pictures = sum(tab.evaluate("window.loads") for tab in opened) - sum(loads0)
        latencies.sort()
        return statistics.median(latencies), latencies[int(0.95 * (len(latencies) - 1))], pictures / elapsed, share
    finally:
        if browser:
            browser.close()
        program.stop()
        program.clean()


def main():
    missing = chromium_missing()
    if missing:
        raise SystemExit(missing)
    bin_dir = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    setups = [tuple(int(n) for n in setup.split("x")) for setup in (sys.argv[3:] or SETUPS)]
    print("CPU: %s" % open("/proc/cpuinfo").read().split("model name")[1].split("\n")[0].strip(": \t"))
    print("cameras x tabs  previews  change to register: median  p95      pictures/s  program CPU")
    for cameras, tabs in setups:
        figures = measure(bin_dir, cameras, tabs, rounds)
        if figures is None:
            print("%d x %d           %2d        no change reached the sensor within 10 s" % (cameras, tabs, cameras * tabs))
            continue
        median, p95, rate, share = figures
        print("%d x %d           %2d        %6.1f ms               %6.1f ms  %6.0f      %5.1f%%" % (
            cameras, tabs, cameras * tabs, median, p95, rate, 100 * share))


if __name__ == "__main__":
    main()
