#!/usr/bin/env python3
"""A rig of four cameras read as one by frameshare.Rig: local frame servers, or RTSP from two eyeshares.

    bench/python/rig.py [BUILD-FOLDER] local|remote [SECONDS]

local:  eyeshare --headless among four emulated cameras at 320 x 240, 60 frames/s, their phases a quarter period
        apart; the rig reads the four frame servers.
remote: two eyeshares, each among two such cameras (phases 0 and 1/2, 1/4 and 3/4) serving them over RTSP on a
        loopback port, each with a /dev/shm of its own (needs root: unshare --mount); the rig reads the four raw
        mounts (frames converted here).

Prints the sets a second, the sets possible (the cameras' frame periods the run spans: each is one set), repeated
sets (a source's frame not newer than in the set before), each frame's distance from its set's reference in frame
periods, the skew, from capture to the set in Python (the set's last capture and its first, to the wall clock when
read() returned it), the share of frames that carried a capture time, and the rig's CPU (this process: its own
thread and, for RTSP, GStreamer's threads and the conversions) as a share of one core, with the CPU it ran on. Run
it in a private /dev/shm (unshare --mount, then mount a tmpfs on /dev/shm) where other eyeshares run.
"""

import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

args = [a for a in sys.argv[1:]]
build = Path(args[0] if args and args[0] not in ("local", "remote") else "build").resolve()
kind = next((a for a in args if a in ("local", "remote")), "local")
seconds = float(args[-1]) if args and args[-1].replace(".", "").isdigit() else 10.0
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
os.environ.setdefault("FRAMESHARE_LIBRARY", str(build / "lib" / "libframeshare.so.1"))
import frameshare  # noqa: E402

RATE = 60
PERIOD = 1 / RATE


def cpu() -> str:
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def eyeshare(data: str, phases, extra, private: bool) -> subprocess.Popen:
    Path(data, "settings.xml").write_text(f"<CAMWIDTH>320</CAMWIDTH>\n<CAMHEIGHT>240</CAMHEIGHT>\n"
                                          f"<FRAMERATE>{RATE}</FRAMERATE>\n<RECIEVEPORT>0</RECIEVEPORT>\n"
                                          "<SENDPORT>9</SENDPORT>\n<SENDIP>127.0.0.1</SENDIP>\n")
    line = [str(build / "bin" / "pseye-emulator"), "--cameras", str(len(phases))]
    for i, phase in enumerate(phases):
        line += ["--fault", f"phase:{phase}@{i}"]
    line += ["--", str(build / "bin" / "eyeshare"), "--headless", "--data", data, *extra]
    if private:
        line = ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs tmpfs /dev/shm && exec "$@"', "sh", *line]
    return subprocess.Popen(line, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def opened(sources, deadline: float) -> frameshare.Rig:
    while True:
        try:
            return frameshare.Rig(sources, timeout=5.0)
        except (frameshare.ServerNotFound, frameshare.ServerUnreachable):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


with tempfile.TemporaryDirectory() as data:
    programs = []
    try:
        if kind == "local":
            programs.append(eyeshare(data, [0, 250, 500, 750], [], private=False))
            sources = [f"Camera {n} Output" for n in range(1, 5)]
        else:
            sources = []
            for side, phases in (("left", [0, 500]), ("right", [250, 750])):
                folder = Path(data, side)
                folder.mkdir()
                port = free_port()
                programs.append(eyeshare(str(folder), phases, ["--rtsp", f"127.0.0.1:{port}"], private=True))
                sources += [f"rtsp://127.0.0.1:{port}/camera{n}/raw" for n in (1, 2)]
        with opened(sources, time.monotonic() + 60) as rig:
            for _ in range(RATE):  # a second to settle
                rig.read()
            sets, late, early, timed_out = [], [], [], 0
            dated = total = 0
            cpu_before, started = time.process_time(), time.monotonic()
            while time.monotonic() - started < seconds:
                made = rig.read()
                now = time.time()
                if made is None:
                    timed_out += 1
                    continue
                sets.append(made)
                total += len(made)
                dated += sum(f.capture_time is not None for f in made)
                late.append(now - max(f.capture_time for f in made))
                early.append(now - min(f.capture_time for f in made))
            elapsed = time.monotonic() - started
            share = 100 * (time.process_time() - cpu_before) / elapsed
        repeated = sum(any(b.number <= a.number for a, b in zip(x, y)) for x, y in zip(sets, sets[1:]))
        possible = min(b.number - a.number for a, b in zip(sets[0], sets[-1])) + 1
        distances = [abs(f.capture_time - s.reference) / PERIOD for s in sets for f in s]
        skews = [s.skew * 1e3 for s in sets]
        print(f"{kind}: four cameras at 320 x 240, {RATE} fps, phases a quarter period apart; {elapsed:.1f} s; "
              f"{cpu()}, {len(os.sched_getaffinity(0))} cores of {os.cpu_count()}, load average "
              f"{os.getloadavg()[0]:.1f}")
        print(f"sets: {len(sets)} ({len(sets) / elapsed:.1f} a second) of {possible} possible "
              f"({100 * len(sets) / possible:.2f}%), {repeated} repeated, {timed_out} reads timed out")
        print(f"distance from the reference: median {statistics.median(distances):.3f}, largest "
              f"{max(distances):.3f} periods; skew median {statistics.median(skews):.2f} ms, largest {max(skews):.2f} ms")
        print(f"capture to set (last capture): median {1e3 * statistics.median(late):.2f} ms, p95 "
              f"{1e3 * percentile(late, 0.95):.2f} ms; (first capture): median {1e3 * statistics.median(early):.2f} ms")
        print(f"frames with a capture time: {dated} of {total} ({100 * dated / max(total, 1):.1f}%)")
        print(f"the rig's CPU: {share:.2f}% of a core")
    finally:
        for program in programs:
            program.send_signal(signal.SIGTERM)
        for program in programs:
            program.wait(timeout=60)
