#!/usr/bin/env python3
"""Whether a Python reader keeps up with two cameras at 320 x 240, 187 frames per second.

    bench/python/two_cameras.py [BUILD-FOLDER] [SECONDS]

Starts eyeshare --headless among two emulated cameras, reads each frame
server on a thread of its own (each frame copied into numpy; waits release
the GIL) and prints, per camera,
the frames the camera numbered, those the reader got, those it missed and
those the camera lost on its own, with the CPU it ran on.
"""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))
os.environ.setdefault("FRAMESHARE_LIBRARY", str(build / "lib" / "libframeshare.so.1"))
import frameshare  # noqa: E402

NAMES = ["Camera 1 Output", "Camera 2 Output"]


def cpu() -> str:
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


with tempfile.TemporaryDirectory() as data:
    Path(data, "settings.xml").write_text("<CAMWIDTH>320</CAMWIDTH>\n<CAMHEIGHT>240</CAMHEIGHT>\n"
                                          "<FRAMERATE>187</FRAMERATE>\n<RECIEVEPORT>0</RECIEVEPORT>\n")
    program = subprocess.Popen([str(build / "bin" / "pseye-emulator"), "--cameras", "2", "--",
                                str(build / "bin" / "eyeshare"), "--headless", "--data", data],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            servers = {s.name: s for s in frameshare.list_servers()}
            if all(n in servers and servers[n].frames > 0 for n in NAMES):
                break
            time.sleep(0.1)
        readers = [frameshare.Reader(n) for n in NAMES]
        first = [r.read(timeout=5.0) for r in readers]
        got = [0, 0]
        last = list(first)
        end = time.monotonic() + seconds

        def follow(i: int) -> None:
            while time.monotonic() < end:
                frame = readers[i].read(timeout=0.1)
                if frame is not None:
                    got[i] += 1
                    last[i] = frame

        threads = [threading.Thread(target=follow, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(f"{seconds:g} s, two cameras at 320 x 240, 187 fps asked; {cpu()}, {len(os.sched_getaffinity(0))} cores of {os.cpu_count()}")
        for name, a, b, n in zip(NAMES, first, last, got):
            numbered = b.number - a.number
            camera_lost = b.lost - a.lost
            missed = numbered - camera_lost - n
            rate = numbered / ((b.capture_ns - a.capture_ns) / 1e9)
            print(f"{name}: {numbered} numbered ({rate:.1f} fps), {n} read, {missed} missed by the reader "
                  f"({100.0 * missed / max(numbered, 1):.2f} %), {camera_lost} lost by the camera")
        for r in readers:
            r.close()
    finally:
        program.send_signal(signal.SIGTERM)
        program.wait(timeout=60)
