"""frameshare.Rig against eyeshare among four emulated cameras at one rate whose phases are spread over a whole
period, read from their frame servers, from the RTSP server's raw mounts, and both at once."""

import os
import time
from pathlib import Path

import numpy as np
import pytest

import eyeshare_run
import frameshare

RATE = 60
PERIOD = 1 / RATE
# Camera i's frames start i quarter periods into every period: the phases are spread over a whole one.
PHASES = [f"phase:{250 * i}@{i}" for i in range(4)]
# How far past half a period a frame may lie from its set's reference: the rig allows 1.5 ms for the time from a
# camera's frame start to its first packet reaching the host (the capture time), and its half period is half the
# period it measured from the frames, which may be a little longer than the cameras' own.
JITTER = 0.002
SETS = 90  # a second and a half of sets


class Machine:
    """eyeshare among four phased cameras, serving them over RTSP on loopback, with the emulator's control FIFO."""

    def __init__(self, data: Path):
        self.port = eyeshare_run.free_port()
        self.control = data / "cameras.ctl"
        os.mkfifo(self.control)
        self.program = eyeshare_run.start(data, 4, PHASES, ["--rtsp", f"127.0.0.1:{self.port}"], rate=RATE,
                                          control=self.control)

    def __call__(self, n: int) -> str:
        """The RTSP URL of camera N's raw mount."""
        return f"rtsp://127.0.0.1:{self.port}/camera{n}/raw"

    def tell(self, line: str) -> None:
        with open(self.control, "w") as fifo:
            fifo.write(line + "\n")


@pytest.fixture(scope="module")
def rig_machine(tmp_path_factory):
    machine = Machine(tmp_path_factory.mktemp("rig"))
    try:
        yield machine
    finally:
        eyeshare_run.stop(machine.program)


def local(n: int) -> str:
    return f"Camera {n} Output"


SOURCES = {
    "two-local": lambda url: [local(1), local(3)],
    "four-local": lambda url: [local(n) for n in range(1, 5)],
    "local-and-remote": lambda url: [local(1), local(2), url(3), url(4)],
    "remote-only": lambda url: [url(n) for n in range(1, 5)],
}


def frame_period(sets) -> float:
    """The cameras' frame period as their frames in `sets` show it (the longest of the sources'): the emulated
    cameras keep 1 / RATE unless the machine is too loaded for umockdev to serve them in time."""
    periods = [(b.capture_time - a.capture_time) / (b.number - a.number)
               for a, b in zip(sets[0], sets[-1]) if b.number > a.number]
    return max(periods, default=PERIOD)


def check_sets(sets, count):
    """Every frame dated, every source's frame newer than in the set before, each within half a period of its
    set's reference (with the capture's jitter), and the set's skew its frames' spread."""
    assert len(sets) == count
    period = frame_period(sets) if count > 1 else PERIOD
    for before, now in zip([None] + sets, sets):
        assert not now.missing and None not in now
        times = [f.capture_time for f in now]
        assert all(t is not None for t in times), "a frame without its capture time"
        for frame in now:
            assert abs(frame.capture_time - now.reference) <= period / 2 + JITTER, (frame.source, now.reference,
                                                                                    period)
        assert now.skew == pytest.approx(max(times) - min(times), abs=1e-6)
        if before is not None:
            for a, b in zip(before, now):
                assert b.capture_time > a.capture_time and b.number > a.number, f"{b.source} repeated"


@pytest.mark.parametrize("kind", SOURCES)
def test_a_rig_gives_aligned_sets_never_repeated(rig_machine, kind):
    sources = SOURCES[kind](rig_machine)
    with frameshare.Rig(sources, timeout=5.0) as rig:
        sets = [rig.read() for _ in range(SETS)]
    assert all(s is not None for s in sets), "a read timed out"
    check_sets(sets, SETS)
    # Cameras at one rate: each camera's next frame is in the next set, but for a set skipped now and then on a
    # loaded machine (a frame later than the jitter allowed: under a whole CI run beside other work, up to one in
    # ten); a rig that made sets of every other frame would give half.
    steps = [b.number - a.number for before, now in zip(sets, sets[1:]) for a, b in zip(before, now)]
    assert steps.count(1) >= 0.8 * len(steps), steps
    for frame, source in zip(sets[0], sources):
        assert frame.source == source and frame.image.shape == (240, 320, 4)


def test_a_remote_frame_is_its_frame_servers_frame_exactly(rig_machine):
    """The raw mount's frames, converted here, are the frame server's RGBA byte for byte, with the same capture
    time: remote and local sources of one camera fall into the same sets with no skew."""
    with frameshare.Rig([local(2), rig_machine(2)], timeout=5.0) as rig:
        sets = [rig.read() for _ in range(30)]
    check_sets(sets, 30)
    for here, there in sets:
        np.testing.assert_array_equal(here.image, there.image)
        assert abs(here.capture_time - there.capture_time) < 1e-6
        assert here.capture_ns is not None and there.capture_ns is not None  # loopback: this machine's clock


def test_the_first_remote_frame_carries_its_capture_time(rig_machine):
    """The server dates every frame (RFC 6051 header extensions), not only those after its first sender report."""
    with frameshare.Reader(rig_machine(1), timeout=5.0) as camera:
        frames = [camera.read(timeout=5.0) for _ in range(10)]
    assert all(f is not None for f in frames)
    assert [f.capture_time is not None for f in frames] == [True] * 10
    assert all(abs(time.time() - f.capture_time) < 5 for f in frames)
    assert [f.number for f in frames] == list(range(frames[0].number, frames[0].number + 10))


def test_read_all_never_gives_a_set_twice(rig_machine):
    """Two read_all calls in a row: the second set's frames are all newer, though a whole period is allowed as skew
    (an earlier read_all gave the same newest set again at once)."""
    names = [local(1), local(2)]
    first = frameshare.read_all(names, max_skew=PERIOD, timeout=5.0)
    second = frameshare.read_all(names, max_skew=PERIOD, timeout=5.0)
    assert first is not None and second is not None
    assert all(b.number > a.number for a, b in zip(first, second))


def test_read_all_of_four_spread_cameras_gives_a_set(rig_machine):
    """With phases a quarter period apart no set spans half a period, the skew read_all used to insist on by
    default, so it timed out for ever; each frame lies within half a period of the set's reference."""
    frames = frameshare.read_all([local(n) for n in range(1, 5)], timeout=5.0)
    assert frames is not None
    check_sets([frames], 1)


def sets_for(rig, seconds: float):
    """The sets a rig gives within `seconds`."""
    made, end = [], time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        one = rig.read(timeout=left)
        if one is not None:
            made.append(one)
    return made


def test_a_narrow_max_skew_skips_wide_sets(rig_machine):
    """Cameras a quarter period apart: a set of cameras 1 and 2 spans a quarter period, of 1 and 3 half a period.
    A skew bound between the two gives the first pair its sets and the second none but the few a capture's jitter
    on a loaded machine makes narrower; no set given is wider than the bound."""
    bound = 0.375 * PERIOD
    seconds = 1.0
    with frameshare.Rig([local(1), local(2)], max_skew=bound, timeout=2.0) as rig:
        rig.read()  # the first set comes once both cameras' periods are known
        narrow = sets_for(rig, seconds)
    with frameshare.Rig([local(1), local(3)], max_skew=bound, timeout=2.0) as rig:
        wide = sets_for(rig, seconds)
        while rig.read(timeout=0.5) is not None:  # one made narrow by jitter
            pass
        assert rig.missing == []  # nothing missing at the time-out: every set was too wide
    assert all(s.skew <= bound for s in narrow + wide)
    assert len(narrow) >= 0.8 * RATE * seconds, len(narrow)
    assert len(wide) <= 0.1 * RATE * seconds, [s.skew for s in wide]


@pytest.mark.parametrize("given, error", [("", ValueError), ([], ValueError), (["Camera 1 Output"] * 2, ValueError),
                                          ([3], TypeError)])
def test_read_all_checks_its_sources(given, error):
    with pytest.raises(error):
        frameshare.read_all(given)


def test_one_name_is_one_source(rig_machine):
    frames = frameshare.read_all(local(1), timeout=5.0)
    assert frames is not None and len(frames) == 1 and frames[0].source == local(1)


@pytest.mark.parametrize("partial, remote", [(False, False), (True, True)], ids=["local", "remote-partial"])
def test_a_camera_unplugged_is_named_and_taken_back(rig_machine, partial, remote):
    """One of four cameras unplugged: the read holding a set for it waits its time-out and names it, then (partial)
    sets of the others go on without it; plugged in again, it is in every set again, the rig never reopened."""
    sources = [rig_machine(n) if remote else local(n) for n in range(1, 5)]
    timeout = 1.0
    with frameshare.Rig(sources, timeout=timeout, partial=partial) as rig:
        assert all(rig.read() is not None for _ in range(10))
        rig_machine.tell("unplug 3")
        try:
            started = time.monotonic()
            made = rig.read()
            while made is not None and not made.missing:  # the sets from before it went
                made = rig.read()
            assert time.monotonic() - started < timeout + 2, "a read past its time-out"
            assert len(rig.missing) == 1, rig.missing
            gone = rig.sources.index(rig.missing[0])
            if partial:
                assert made is not None and made[gone] is None and made.missing == rig.missing
                # Without waiting for it again: a second's worth of sets of the other three.
                quick = [rig.read(timeout=0.5) for _ in range(RATE)]
                assert all(s is not None and s.missing == rig.missing for s in quick)
            else:
                assert made is None
        finally:
            rig_machine.tell("replug 3")
        deadline = time.monotonic() + 40
        while True:
            assert time.monotonic() < deadline, f"{sources[gone]} never came back"
            made = rig.read()
            if made is not None and not made.missing:
                break
        sets = [rig.read() for _ in range(30)]
        assert all(s is not None and not s.missing for s in sets)
        check_sets(sets, 30)
