#!/usr/bin/env python3
"""The floor under a rig's CPU: four frame servers (four emulated cameras at 320 x 240 and 60 frames/s, phases a
quarter period apart) read as they come through one fs_wait_any and frameshare.Reader, copied and as views, then
the same four as a frameshare.Rig; user and system CPU of this process as a share of one core. Run from the source
tree in a private /dev/shm, with PYTHONPATH=python FRAMESHARE_LIBRARY=build/lib/libframeshare.so.1
EYESHARE_BIN=build/bin."""
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "python"))
import eyeshare_run  # noqa: E402
import frameshare  # noqa: E402
from frameshare._reader import Waiter  # noqa: E402

data = Path(tempfile.mkdtemp())
program = eyeshare_run.start(data, 4, [f"phase:{250 * i}@{i}" for i in range(4)], [], rate=60)
try:
    readers = [frameshare.Reader(f"Camera {n} Output") for n in range(1, 5)]
    waiter = Waiter(readers)
    for copy in (True, False):
        t0, c0, n = time.monotonic(), os.times(), 0
        while time.monotonic() - t0 < 8:
            for r, ready in zip(readers, waiter.wait(1.0)):
                if ready and r.read(timeout=0, copy=copy) is not None:
                    n += 1
        c1, el = os.times(), time.monotonic() - t0
        print(f"copy={copy}: {n / el:.0f} frames/s, user {100 * (c1.user - c0.user) / el:.2f}%, sys {100 * (c1.system - c0.system) / el:.2f}%")
    rig = frameshare.Rig([f"Camera {n} Output" for n in range(1, 5)])
    for _ in range(60): rig.read()
    t0, c0, n = time.monotonic(), os.times(), 0
    while time.monotonic() - t0 < 8:
        n += rig.read() is not None
    c1, el = os.times(), time.monotonic() - t0
    print(f"rig: {n / el:.0f} sets/s, user {100 * (c1.user - c0.user) / el:.2f}%, sys {100 * (c1.system - c0.system) / el:.2f}%")
finally:
    eyeshare_run.stop(program)
