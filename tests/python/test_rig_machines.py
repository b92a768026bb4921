"""Machines as network namespaces made by the test: two serve two emulated cameras each over RTSP on their own
addresses with credentials, a third reads the four as one rig. One machine's link goes down for three seconds and
comes back: the rig names its cameras while it is away and returns to full sets without a restart. Wrong
credentials: an exception within the time-out. Needs root (ip netns); the links join only the test's namespaces."""

import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

import eyeshare_run
from test_rig import PERIOD, JITTER

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("ip"),
                                reason="network namespaces need root and iproute2")

# Addresses of the benchmarking range (RFC 2544), on links that join the test's own namespaces only.
SUBNETS = {"left": "198.18.1", "right": "198.18.2"}
# The port inside each serving namespace: nothing else listens there.
PORT = 8554
USER, PASSWORD = "rig", "s3cret:with a colon"
READER = Path(__file__).with_name("rig_reader.py")
DOWN_SECONDS = 3


def ip(*args: str) -> None:
    subprocess.run(["ip", *args], check=True, timeout=20, capture_output=True)


class Network:
    """Namespaces "left", "right" (servers) and "reader", the reader linked to each server by a veth pair."""

    def __init__(self):
        tag = f"es{os.getpid()}"
        self.ns = {name: f"{tag}-{name}" for name in ("left", "right", "reader")}
        self.made = []
        for name in self.ns.values():
            ip("netns", "add", name)
            self.made.append(name)
            ip("-n", name, "link", "set", "lo", "up")
        for side, subnet in SUBNETS.items():
            here, there = f"r-{side}", f"s-{side}"
            ip("-n", self.ns["reader"], "link", "add", here, "type", "veth", "peer", "name", there, "netns",
               self.ns[side])
            ip("-n", self.ns["reader"], "addr", "add", f"{subnet}.1/24", "dev", here)
            ip("-n", self.ns[side], "addr", "add", f"{subnet}.2/24", "dev", there)
            ip("-n", self.ns["reader"], "link", "set", here, "up")
            ip("-n", self.ns[side], "link", "set", there, "up")

    def link(self, side: str, up: bool) -> None:
        ip("-n", self.ns[side], "link", "set", f"s-{side}", "up" if up else "down")

    def run(self, name: str, line, **kwargs) -> subprocess.Popen:
        """`line` in namespace `name`, with a /dev/shm of its own (each machine's frame servers are its own)."""
        private = ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs tmpfs /dev/shm && exec "$@"', "sh"]
        return subprocess.Popen(["ip", "netns", "exec", self.ns[name], *private, *line], **kwargs)

    def remove(self) -> None:
        for name in self.made:
            subprocess.run(["ip", "netns", "del", name], timeout=20, capture_output=True)


def url(side: str, camera: int, password: str = PASSWORD) -> str:
    quoted = "" if password is None else ":" + urllib.parse.quote(password, safe="")
    return f"rtsp://{USER}{quoted}@{SUBNETS[side]}.2:{PORT}/camera{camera}/raw"


@pytest.fixture(scope="module")
def machines(tmp_path_factory):
    network = Network()
    programs = []
    try:
        for side, phases in (("left", ["phase:0@0", "phase:500@1"]), ("right", ["phase:250@0", "phase:750@1"])):
            data = tmp_path_factory.mktemp(side)
            credentials = data / "credentials"
            credentials.write_text(f"{USER}:{PASSWORD}\n")
            credentials.chmod(0o600)
            eyeshare_run.settings(data, 320, 240, 60)
            line = eyeshare_run.command(data, 2, phases, ["--rtsp", f"{SUBNETS[side]}.2:{PORT}", "--credentials",
                                                          str(credentials)])
            programs.append(network.run(side, line, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        yield network
    finally:
        for program in programs:
            eyeshare_run.stop(program)
        network.remove()


class Reading:
    """rig_reader.py in the reader's namespace, its lines collected as they come."""

    def __init__(self, network: Network, sources, *options: str):
        self.process = network.run("reader", [sys.executable, str(READER), *sources, *options],
                                   stdout=subprocess.PIPE, text=True, env=os.environ)
        self.lines: "queue.Queue[dict]" = queue.Queue()
        self.seen = []
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        for text in self.process.stdout:
            self.lines.put(json.loads(text))
        self.lines.put({"end": self.process.wait()})

    def until(self, condition, seconds: float, what: str) -> dict:
        """Lines until one meets `condition`, for at most `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            assert left > 0, f"timed out waiting for {what}"
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(line)
            assert "end" not in line and "error" not in line, f"{what}: {line}"
            if condition(line):
                return line

    def full_sets(self, count: int, seconds: float, what: str):
        sets = []
        self.until(lambda line: line["set"] and not line["missing"] and (sets.append(line) or len(sets) >= count),
                   seconds, what)
        return sets

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)


def check_full_sets(sets):
    for before, now in zip([None] + sets, sets):
        assert None not in now["times"], "a frame without its capture time"
        for t in now["times"]:
            assert abs(t - now["reference"]) <= PERIOD / 2 + JITTER
        if before is not None:
            assert all(b > a for a, b in zip(before["numbers"], now["numbers"])), "a frame repeated"


def test_a_machine_away_for_seconds_comes_back_without_a_restart(machines):
    sources = [url("left", 1), url("left", 2), url("right", 1), url("right", 2)]
    reading = Reading(machines, sources, "--seconds", "90", "--timeout", "1.0", "--connect", "60")
    try:
        check_full_sets(reading.full_sets(60, 90, "full sets of both machines"))
        machines.link("left", False)
        down = time.monotonic()
        try:
            # The first read that times out may have had one left camera's frame come during it: that camera is
            # named by the next.
            left = [url("left", 1, None), url("left", 2, None)]
            away = reading.until(lambda line: not line["set"] and len(line["missing"]) == 2, DOWN_SECONDS + 2,
                                 "a read without the left machine")
        finally:
            time.sleep(max(0.0, DOWN_SECONDS - (time.monotonic() - down)))  # the link stays down three seconds
            machines.link("left", True)
        assert sorted(away["missing"]) == left, away
        assert all(set(line["missing"]) <= set(left) for line in reading.seen if not line.get("set", True)), \
            "a source of the right machine named missing"
        back = time.monotonic()
        check_full_sets(reading.full_sets(60, 30, "full sets once the left machine is back"))
        print(f"[ figure ] back_to_full_sets_s {time.monotonic() - back:.2f}")
    finally:
        reading.stop()


def test_wrong_credentials_raise_within_the_time_out(machines):
    timeout = 2.0
    reading = Reading(machines, [url("left", 1), url("right", 1, password="wrong")], "--timeout", str(timeout),
                      "--connect", "60")
    try:
        line = reading.lines.get(timeout=90)
    finally:
        reading.stop()
    assert line.get("error") == "AuthenticationFailed", line
    assert line["after"] < timeout, line
    assert "rtsp://rig@198.18.2.2" in line["message"] and "wrong" not in line["message"], line
