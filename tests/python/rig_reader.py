#!/usr/bin/env python3
"""A rig's reader as a program of its own (for a machine of its own, a network namespace): reads sets of the sources
given and writes one JSON line per read: {"at": seconds since it started, "set": true/false, "missing": [...],
"numbers": [...], "times": [...], "reference": r, "skew": s} ("numbers" and "times" with null for a source missing
from a partial set). It opens the rig as soon as every source answers, for at most --connect seconds; a failure to
open (wrong credentials, say) is the line {"error": class name, "after": seconds} and exit status 1.

    rig_reader.py SOURCE... [--seconds S] [--timeout T] [--partial] [--connect S]"""
import argparse
import json
import sys
import time

import frameshare


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("sources", nargs="+")
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--timeout", type=float, default=1.0)
    p.add_argument("--connect", type=float, default=0)
    p.add_argument("--partial", action="store_true")
    a = p.parse_args()
    started = time.monotonic()

    def say(line):
        print(json.dumps(line), flush=True)

    while True:
        opening = time.monotonic()
        try:
            rig = frameshare.Rig(a.sources, timeout=a.timeout, partial=a.partial)
            break
        except (frameshare.ServerUnreachable, frameshare.ServerNotFound) as error:
            if time.monotonic() - started < a.connect:
                time.sleep(0.2)
                continue
            say({"error": type(error).__name__, "after": time.monotonic() - opening, "message": str(error)})
            return 1
        except frameshare.FrameShareError as error:
            say({"error": type(error).__name__, "after": time.monotonic() - opening, "message": str(error)})
            return 1
    with rig:
        while time.monotonic() - started < a.seconds:
            made = rig.read()
            line = {"at": time.monotonic() - started, "set": made is not None, "missing": rig.missing}
            if made is not None:
                line.update(numbers=[f.number if f else None for f in made],
                            times=[f.capture_time if f else None for f in made], reference=made.reference,
                            skew=made.skew, arrived=time.time())
            say(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
