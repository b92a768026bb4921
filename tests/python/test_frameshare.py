"""The frameshare module against eyeshare among two emulated cameras."""

import os
import signal
import subprocess
import time
from pathlib import Path

import numpy as np
import pytest

import frameshare

WIDTH, HEIGHT, RATE = 320, 240, 60
NAMES = ["Camera 1 Output", "Camera 2 Output"]
BIN = Path(os.environ.get("EYESHARE_BIN", "build/bin"))
# Camera 1 (libusb's first) damages its frame 5: its numbers skip 6 and its lost count is 1 from then on.
DAMAGED = "error-bit:5,3@0"


def expected_rgba(number: int) -> np.ndarray:
    """What eyeshare publishes for the camera's frame `number` (emulated frame number - 1)."""
    out = subprocess.run([str(BIN / "pattern_rgba"), str(WIDTH), str(HEIGHT), str(number - 1)],
                         check=True, capture_output=True, timeout=30).stdout
    return np.frombuffer(out, dtype=np.uint8).reshape(HEIGHT, WIDTH, 4)


def wait_for(condition, seconds: float, what: str):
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


@pytest.fixture(scope="module")
def eyeshare(tmp_path_factory):
    data = tmp_path_factory.mktemp("data")
    (data / "settings.xml").write_text(
        f"<CAMWIDTH>{WIDTH}</CAMWIDTH>\n<CAMHEIGHT>{HEIGHT}</CAMHEIGHT>\n<FRAMERATE>{RATE}</FRAMERATE>\n"
        "<RECIEVEPORT>0</RECIEVEPORT>\n<SENDPORT>9</SENDPORT>\n<SENDIP>127.0.0.1</SENDIP>\n")
    program = subprocess.Popen(
        [str(BIN / "pseye-emulator"), "--cameras", "2", "--fault", DAMAGED, "--",
         str(BIN / "eyeshare"), "--headless", "--data", str(data)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Servers are per user: ours are those of the program the emulator started.
        def ours():
            servers = {s.name: s for s in frameshare.list_servers()}
            return all(n in servers and servers[n].frames > 0 and parent_of(servers[n].owner_pid) == program.pid
                       for n in NAMES)
        wait_for(ours, 60, "both cameras' frame servers, published by the eyeshare started here")
        yield program
    finally:
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(timeout=60)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()


def test_both_cameras_read_bit_exact_with_their_numbers(eyeshare):
    for name in NAMES:
        with frameshare.Reader(name) as reader:
            frame = reader.read(timeout=5.0)
            assert frame is not None
            assert frame.image.shape == (HEIGHT, WIDTH, 4) and frame.image.dtype == np.uint8
            assert frame.number >= 1
            np.testing.assert_array_equal(frame.image, expected_rgba(frame.number))
            # The capture time on both clocks: a moment ago.
            assert 0 <= time.clock_gettime_ns(time.CLOCK_MONOTONIC) - frame.capture_ns < 5e9
            assert abs(time.time() - frame.capture_time) < 5.0


def test_consecutive_frames_are_a_period_apart(eyeshare):
    with frameshare.Reader(NAMES[1]) as reader:
        frames = [reader.read(timeout=5.0) for _ in range(10)]
    assert all(f is not None for f in frames)
    gaps = [(b.capture_ns - a.capture_ns) / (b.number - a.number) for a, b in zip(frames, frames[1:])
            if b.number > a.number]
    assert gaps, "no two frames with different numbers"
    assert abs(float(np.median(gaps)) - 1e9 / RATE) < 2e6


def test_read_all_gives_one_frame_of_each_captured_together(eyeshare):
    frames = frameshare.read_all(NAMES, timeout=5.0)
    assert frames is not None and len(frames) == 2
    skew = abs(frames[0].capture_ns - frames[1].capture_ns)
    assert skew <= 1e9 / RATE / 2 + 1e6
    for frame in frames:
        np.testing.assert_array_equal(frame.image, expected_rgba(frame.number))


def test_a_reader_behind_gets_the_newest_and_the_lost_count(eyeshare):
    readers = [frameshare.Reader(name) for name in NAMES]
    try:
        first = [r.read(timeout=5.0) for r in readers]
        time.sleep(0.5)  # falls behind by about 30 frames
        later = [r.read(timeout=5.0) for r in readers]
        newest = [r.newest() for r in readers]
    finally:
        for r in readers:
            r.close()
    for before, after, now in zip(first, later, newest):
        assert after.number >= before.number + 10
        assert after.number == now.number, "the frame read is the newest"
        np.testing.assert_array_equal(after.image, expected_rgba(after.number))
    # The damaged frame is one lost frame of camera 1's stream; camera 2 lost none.
    assert sorted(f.lost for f in later) == [0, 1]


def test_a_read_times_out_with_none(eyeshare):
    with frameshare.Reader(NAMES[0]) as reader:
        assert reader.read(timeout=5.0) is not None
        started = time.monotonic()
        while reader.read(timeout=0) is not None:
            assert time.monotonic() - started < 5


def test_list_servers_shows_sizes_and_lost_counts(eyeshare):
    servers = {s.name: s for s in frameshare.list_servers()}
    for name in NAMES:
        assert (servers[name].width, servers[name].height) == (WIDTH, HEIGHT)
        assert servers[name].owner_pid > 0
    assert sorted(servers[n].lost for n in NAMES) == [0, 1]


def test_a_missing_server_raises_file_not_found():
    with pytest.raises(FileNotFoundError):
        frameshare.Reader("no such server " + str(os.getpid()))


def segment_file(name: str) -> Path:
    return Path(f"/dev/shm/frameshare.{os.geteuid()}.{name}")


@pytest.mark.parametrize("spoil, error", [
    pytest.param(lambda f: f.write_bytes(b"\0" * 100), frameshare.FrameShareError, id="truncated"),
    pytest.param(lambda f: f.write_bytes(b"FSHM" * 2048), frameshare.FrameShareError, id="corrupt"),
    pytest.param(lambda f: (f.write_bytes(b"\0" * 8192), os.chown(f, 65534, 65534)), PermissionError,
                 id="another-users"),
])
def test_a_bad_segment_raises_a_reason(spoil, error):
    if error is PermissionError and os.geteuid() != 0:
        pytest.skip("giving a segment away needs root")
    name = f"pytest-bad-{os.getpid()}"
    path = segment_file(name)
    try:
        spoil(path)
        with pytest.raises(error) as raised:
            frameshare.Reader(name)
        assert str(raised.value)
        frameshare.list_servers()  # and the listing passes it by
    finally:
        path.unlink(missing_ok=True)


def test_a_reader_outliving_the_program_is_told(eyeshare):
    reader = frameshare.Reader(NAMES[0])
    assert reader.read(timeout=5.0) is not None
    eyeshare.send_signal(signal.SIGTERM)
    eyeshare.wait(timeout=60)
    with pytest.raises(frameshare.ServerGone):
        for _ in range(100):
            reader.read(timeout=None)
    assert not reader.alive
    reader.close()
    with pytest.raises(FileNotFoundError):
        frameshare.Reader(NAMES[0])
