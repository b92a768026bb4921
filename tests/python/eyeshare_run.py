"""eyeshare among emulated cameras, started and stopped by the Python tests (and the rig's benchmarks)."""

import os
import signal
import socket
import subprocess
import time
from pathlib import Path
from typing import Callable, List, Optional, Sequence

import frameshare

BIN = Path(os.environ.get("EYESHARE_BIN", "build/bin"))


def wait_for(condition: Callable, seconds: float, what: str):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def parent_of(pid: int) -> int:
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return 0
    return int(stat[stat.rindex(")") + 2:].split()[1])


def free_port() -> int:
    """A loopback port nobody listens on now, for a server to take."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def settings(data: Path, width: int, height: int, rate: int) -> None:
    (data / "settings.xml").write_text(
        f"<CAMWIDTH>{width}</CAMWIDTH>\n<CAMHEIGHT>{height}</CAMHEIGHT>\n<FRAMERATE>{rate}</FRAMERATE>\n"
        "<RECIEVEPORT>0</RECIEVEPORT>\n<SENDPORT>9</SENDPORT>\n<SENDIP>127.0.0.1</SENDIP>\n")


def command(data: Path, cameras: int, faults: Sequence[str] = (), extra: Sequence[str] = (),
            control: Optional[Path] = None) -> List[str]:
    """The emulator running eyeshare --headless among `cameras` cameras with `faults`, and with `extra` arguments;
    with `control`, the emulator's control FIFO there."""
    line = [str(BIN / "pseye-emulator"), "--cameras", str(cameras)]
    for fault in faults:
        line += ["--fault", fault]
    if control is not None:
        line += ["--control", str(control)]
    return line + ["--", str(BIN / "eyeshare"), "--headless", "--data", str(data), *extra]


def start(data: Path, cameras: int, faults: Sequence[str] = (), extra: Sequence[str] = (), width: int = 320,
          height: int = 240, rate: int = 60, servers: Optional[Sequence[str]] = None,
          control: Optional[Path] = None) -> subprocess.Popen:
    """eyeshare among emulated cameras, once its frame servers (`servers`, default every camera's) publish."""
    settings(data, width, height, rate)
    program = subprocess.Popen(command(data, cameras, faults, extra, control), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    names = servers if servers is not None else [f"Camera {i + 1} Output" for i in range(cameras)]

    # Servers are per user: ours are those of the program the emulator started.
    def ours():
        found = {s.name: s for s in frameshare.list_servers()}
        return all(n in found and found[n].frames > 0 and parent_of(found[n].owner_pid) == program.pid for n in names)
    try:
        wait_for(ours, 60, "the cameras' frame servers, published by the eyeshare started here")
    except AssertionError:
        stop(program)
        raise
    return program


def stop(program: subprocess.Popen) -> None:
    if program.poll() is None:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
