"""The frameshare module against eyeshare among two emulated cameras."""

import errno
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import crafted
import eyeshare_run
import frameshare

WIDTH, HEIGHT, RATE = 320, 240, 60
NAMES = ["Camera 1 Output", "Camera 2 Output"]
BIN = eyeshare_run.BIN
# Camera 1 (libusb's first) damages its frame 5: its numbers skip 6 and its lost count is 1 from then on.
DAMAGED = "error-bit:5,3@0"


def expected_rgba(number: int) -> np.ndarray:
    """What eyeshare publishes for the camera's frame `number` (emulated frame number - 1)."""
    out = subprocess.run([str(BIN / "pattern_rgba"), str(WIDTH), str(HEIGHT), str(number - 1)],
                         check=True, capture_output=True, timeout=30).stdout
    return np.frombuffer(out, dtype=np.uint8).reshape(HEIGHT, WIDTH, 4)


def start_eyeshare(data: Path) -> subprocess.Popen:
    """eyeshare among two emulated cameras, once both its frame servers publish."""
    return eyeshare_run.start(data, 2, [DAMAGED], width=WIDTH, height=HEIGHT, rate=RATE, servers=NAMES)


stop = eyeshare_run.stop


@pytest.fixture(scope="module")
def eyeshare(tmp_path_factory):
    program = start_eyeshare(tmp_path_factory.mktemp("data"))
    try:
        yield program
    finally:
        stop(program)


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


def test_frames_say_when_they_were_published(eyeshare):
    with frameshare.Reader(NAMES[0]) as reader:
        first, second = reader.read(timeout=5.0), reader.read(timeout=5.0)
    assert first is not None and second is not None
    for frame in (first, second):
        # Published after it was captured, a moment ago.
        assert frame.capture_ns <= frame.publish_ns <= time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        assert frame.publish_ns - frame.capture_ns < 5e9
    assert second.publish_index > first.publish_index and second.publish_ns > first.publish_ns
    assert not first.restarted and not second.restarted


def test_list_servers_shows_sizes_and_lost_counts(eyeshare):
    servers = {s.name: s for s in frameshare.list_servers()}
    for name in NAMES:
        assert (servers[name].width, servers[name].height) == (WIDTH, HEIGHT)
        assert servers[name].owner_pid > 0
    assert sorted(servers[n].lost for n in NAMES) == [0, 1]


def test_a_missing_server_raises_file_not_found():
    with pytest.raises(FileNotFoundError) as raised:
        frameshare.Reader("no such server " + str(os.getpid()))
    assert isinstance(raised.value, frameshare.ServerNotFound)
    assert isinstance(raised.value, frameshare.FrameShareError)
    assert raised.value.errno == errno.ENOENT and "no live frame server" in str(raised.value)


# What a reader does with a segment, in a process of its own so that a signal or a hang fails the case instead of
# the test run: each step's outcome, "ok" or the exception's classes.
PROBE = r"""
import json, os, sys
import frameshare
name, path, cut = sys.argv[1], sys.argv[2], sys.argv[3] == "cut"
out = {}
def attempt(step, call):
    try:
        call()
        out[step] = "ok"
    except Exception as error:
        out[step] = [c.__name__ for c in type(error).__mro__]
readers = []
attempt("open", lambda: readers.append(frameshare.Reader(name)))
for reader in readers:
    if cut:
        os.truncate(path, 0)
    attempt("newest", reader.newest)
    attempt("read", lambda: reader.read(timeout=0.05))
out["listed"] = [s.name for s in frameshare.list_servers()].count(name)
print(json.dumps(out))
"""

FRAME_SHARE_ERROR = ["FrameShareError"]
ACCESS = ["ServerAccessDenied", "FrameShareError", "PermissionError"]


def probe(name: str, path: Path, cut: bool = False) -> dict:
    done = subprocess.run([sys.executable, "-c", PROBE, name, str(path), "cut" if cut else ""], capture_output=True,
                          text=True, timeout=30, env=os.environ)
    assert done.returncode == 0, f"the reader ended with {done.returncode}: {done.stderr}"
    return json.loads(done.stdout)


def live(name: str, path: Path, **slot) -> None:
    crafted.write(path, name, crafted.Slot(**slot))


def fifo(name: str, path: Path) -> None:
    os.mkfifo(path)


def another_users(name: str, path: Path) -> None:
    live(name, path)
    os.chown(path, 65534, 65534)


LINK_TARGET = Path(f"/dev/shm/pytest-link-target-{os.getpid()}")  # outside the servers' names


def link(name: str, path: Path) -> None:
    crafted.write(LINK_TARGET, name, crafted.Slot())
    path.symlink_to(LINK_TARGET)


@pytest.fixture
def segment():
    """A server name of the test's own and its segment's file, removed afterwards whatever it became."""
    name = f"pytest-{os.getpid()}"
    path = crafted.segment_file(name)
    yield name, path
    LINK_TARGET.unlink(missing_ok=True)
    if path.is_dir() and not path.is_symlink():
        path.rmdir()
    else:
        path.unlink(missing_ok=True)


def raised(outcome, classes) -> bool:
    """Whether a probe's step raised an exception that is each of `classes`."""
    return isinstance(outcome, list) and set(classes) <= set(outcome)


# A segment under a server's name, what opening it raises ("ok": nothing), what reading it then raises, and whether
# making it needs root.
BAD_SEGMENTS = [
    pytest.param(lambda n, f: f.write_bytes(b"\0" * 100), FRAME_SHARE_ERROR, None, False, id="truncated"),
    pytest.param(lambda n, f: f.write_bytes(b"FSHM" * 2048), FRAME_SHARE_ERROR, None, False, id="corrupt"),
    pytest.param(lambda n, f: (f.write_bytes(b"\0" * 8192), os.chown(f, 65534, 65534)), ACCESS, None, True,
                 id="another-users"),
    pytest.param(another_users, ACCESS, None, True, id="another-users-server"),
    pytest.param(lambda n, f: f.write_bytes(b""), FRAME_SHARE_ERROR, None, False, id="zero-size"),
    pytest.param(fifo, ACCESS, None, False, id="fifo"),
    pytest.param(lambda n, f: f.mkdir(), ACCESS, None, False, id="folder"),
    pytest.param(link, ACCESS, None, False, id="symlink"),
    pytest.param(lambda n, f: live(n, f, offset=2**64 - 16), "ok", FRAME_SHARE_ERROR, False, id="wrapped-offset"),
    pytest.param(lambda n, f: live(n, f, width=1024, height=1024, capacity=2**40), "ok", FRAME_SHARE_ERROR, False,
                 id="size-past-the-file"),
    pytest.param(lambda n, f: live(n, f, width=0x3FFFFFFF, row_bytes=0xFFFFFFFC, height=0xFFFFFFFF, capacity=2**64 - 1),
                 "ok", FRAME_SHARE_ERROR, False, id="huge-dimensions"),
]


@pytest.mark.parametrize("make, opening, reading, needs_root", BAD_SEGMENTS)
def test_a_bad_segment_raises_a_reason(segment, make, opening, reading, needs_root):
    if needs_root and os.geteuid() != 0:
        pytest.skip("giving a segment away needs root")
    name, path = segment
    make(name, path)
    out = probe(name, path)
    if opening == "ok":
        assert out["open"] == "ok" and raised(out["read"], reading) and raised(out["newest"], reading), out
    else:
        assert raised(out["open"], opening), out
    assert out["listed"] == (1 if opening == "ok" else 0), out


def test_a_segment_cut_to_nothing_under_a_reader_raises(segment):
    name, path = segment
    live(name, path)
    out = probe(name, path, cut=True)
    assert out["open"] == "ok", out
    assert raised(out["newest"], FRAME_SHARE_ERROR) and raised(out["read"], FRAME_SHARE_ERROR), out


def test_a_short_time_out_is_waited_in_full(segment):
    name, path = segment
    crafted.write(path, name, crafted.Slot(), frames=0)  # live, nothing published yet
    with frameshare.Reader(name) as reader:
        for timeout in (0.001, 0.002, 0.003):
            started = time.monotonic()
            assert reader.read(timeout=timeout) is None
            assert time.monotonic() - started >= timeout


def test_a_stream_that_starts_again_is_flagged(segment):
    name, path = segment
    crafted.write(path, name, crafted.Slot(publish_index=5, number=7))
    with frameshare.Reader(name) as reader:
        first = reader.read(timeout=0)
        assert first is not None and (first.number, first.publish_index, first.restarted) == (7, 5, False)
        # Frames lost: the number grows faster than the server's count, the stream goes on.
        crafted.write(path, name, crafted.Slot(publish_index=6, number=10, lost=2), in_place=True)
        assert not reader.read(timeout=0).restarted
        # The camera's numbers start again (a re-plug) while the server counts on.
        crafted.write(path, name, crafted.Slot(publish_index=7, number=1), in_place=True)
        again = reader.read(timeout=0)
        assert again.number == 1 and again.restarted
        crafted.write(path, name, crafted.Slot(publish_index=8, number=2), in_place=True)
        assert not reader.read(timeout=0).restarted


def test_a_reader_outliving_the_program_is_told(eyeshare, tmp_path):
    reader = frameshare.Reader(NAMES[0])
    assert reader.read(timeout=5.0) is not None
    eyeshare.send_signal(signal.SIGTERM)
    eyeshare.wait(timeout=60)
    with pytest.raises(frameshare.ServerGone):
        for _ in range(100):
            reader.read(timeout=None)
    assert not reader.alive
    with pytest.raises(FileNotFoundError):
        frameshare.Reader(NAMES[0])
    with pytest.raises(frameshare.ServerNotFound):
        reader.reopen()
    # The program back under the same names: the same reader reads on, and its first frame says the stream is new.
    program = start_eyeshare(tmp_path)
    try:
        reader.reopen()
        assert reader.alive
        first, second = reader.read(timeout=5.0), reader.read(timeout=5.0)
        assert first is not None and first.restarted
        assert second is not None and not second.restarted
        np.testing.assert_array_equal(second.image, expected_rgba(second.number))
    finally:
        reader.close()
        stop(program)


def test_installs_without_a_package_index(tmp_path):
    """pip install --no-build-isolation builds with the setuptools at hand, fetching nothing (docs/python.md)."""
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    install = [str(venv / "bin" / "pip"), "install", "--no-index", "--no-build-isolation", "--no-cache-dir",
               "--disable-pip-version-check", str(Path(frameshare.__file__).resolve().parent.parent)]
    if os.geteuid() == 0:
        install = ["unshare", "--net"] + install  # no network at all
    done = subprocess.run(install, capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    check = ("import frameshare, pathlib; frameshare.list_servers();"
             "print(pathlib.Path(frameshare.__file__).parent)")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    where = subprocess.run([str(venv / "bin" / "python"), "-c", check], capture_output=True, text=True, timeout=60,
                           env=env, cwd=tmp_path)
    assert where.returncode == 0, where.stderr
    installed = Path(where.stdout.strip())
    assert installed.is_relative_to(venv), installed
    assert (installed / "py.typed").exists()
