"""Read eyeshare's frame servers: each camera's newest frame with its capture time and number."""

import ctypes
import errno
import math
import time
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

from . import _library as _c

__all__ = ["Frame", "FrameShareError", "ServerAccessDenied", "ServerGone", "ServerInfo", "ServerNotFound", "Reader",
           "list_servers", "read_all"]

_lib = _c.load()


class FrameShareError(Exception):
    """A frame server could not be read; the message says why, `status` is libframeshare's status."""

    def __init__(self, status: int, name: str = ""):
        self.status = status
        self.name = name
        reason = _lib.fs_strerror(status).decode()
        super().__init__(f"{name}: {reason}" if name else reason)


class ServerNotFound(FrameShareError, FileNotFoundError):
    """No live frame server has that name (never started, closed, or its program died)."""

    def __init__(self, status: int, name: str = ""):
        super().__init__(status, name)
        self.errno = errno.ENOENT


class ServerAccessDenied(FrameShareError, PermissionError):
    """What lies under the name is another user's, is not a regular file (a FIFO, a folder...), or cannot be read."""

    def __init__(self, status: int, name: str = ""):
        super().__init__(status, name)
        self.errno = errno.EACCES


class ServerGone(FrameShareError):
    """The frame server closed, or the program that published it ended."""


def _raise(status: int, name: str) -> None:
    if status == _c.NOT_FOUND:
        raise ServerNotFound(status, name)
    if status == _c.ACCESS:
        raise ServerAccessDenied(status, name)
    if status == _c.SERVER_GONE:
        raise ServerGone(status, name)
    raise FrameShareError(status, name)


@dataclass
class ServerInfo:
    """One live frame server as listed."""

    name: str
    place: str
    width: int
    height: int
    frames: int
    lost: int
    owner_pid: int


@dataclass
class Frame:
    """One frame: the picture and when and which of its camera's frames it is."""

    image: np.ndarray  # height x width x 4, uint8, RGBA, top row first
    number: int  # the camera's frame number since its stream started
    lost: int  # frames the camera lost before this one
    capture_ns: int  # CLOCK_MONOTONIC when captured
    capture_time: float  # seconds since the epoch, as time.time()
    publish_ns: int = 0  # CLOCK_MONOTONIC when the server published it
    publish_index: int = 0  # the server's count of frames published, from 1
    restarted: bool = False  # a new stream: numbers and lost counts do not compare with the frame before


def list_servers() -> List[ServerInfo]:
    """The live frame servers of this user, sorted by name."""
    array = ctypes.POINTER(_c.ServerInfo)()
    count = ctypes.c_size_t()
    status = _lib.fs_list_servers(ctypes.byref(array), ctypes.byref(count))
    if status != _c.OK:
        raise FrameShareError(status)
    try:
        return [
            ServerInfo(s.name.decode(errors="replace"), s.place.decode(errors="replace"), s.width, s.height,
                       s.frames, s.lost, s.owner_pid)
            for s in (array[i] for i in range(count.value))
        ]
    finally:
        _lib.fs_free_servers(array)


def _timeout_ms(timeout: Optional[float]) -> int:
    """poll(2)'s rule: None waits for ever; any time above 0 is waited at least in full."""
    if timeout is None:
        return -1
    return max(0, min(math.ceil(timeout * 1000), 2**31 - 1))


def _pixels(info: "_c.FrameInfo", name: str) -> np.ndarray:
    """A buffer for the frame `info` describes, which must be a whole RGBA frame."""
    if info.stride != 4 * info.width or info.bytes != info.stride * info.height:
        raise FrameShareError(_c.CORRUPT, name)
    try:
        return np.empty(info.bytes, dtype=np.uint8)
    except (MemoryError, ValueError) as error:
        raise FrameShareError(_c.NO_MEMORY, name) from error


class Reader:
    """Reads one frame server: `with Reader("Camera 1 Output") as r: frame = r.read()`."""

    def __init__(self, name: str):
        self.name = name
        self._handle = ctypes.c_void_p()
        self._buffer = np.empty(0, dtype=np.uint8)
        # (publish_index, number - publish_index) of the last frame taken, for `restarted`.
        self._last: Optional[Tuple[int, int]] = None
        self._new_server = False
        status = _lib.fs_open(name.encode(), ctypes.byref(self._handle))
        if status != _c.OK:
            _raise(status, name)

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        """Ends the reader; the server goes on."""
        if getattr(self, "_handle", None) and self._handle.value:
            _lib.fs_close(self._handle)
            self._handle = ctypes.c_void_p()

    @property
    def alive(self) -> bool:
        """Whether the server is still live."""
        return bool(self._handle.value) and _lib.fs_status_of(self._handle) == _c.OK

    def _open_handle(self) -> ctypes.c_void_p:
        if not self._handle.value:
            raise ValueError("the reader is closed")
        return self._handle

    def reopen(self) -> None:
        """Opens the server of this name again, as Reader(name) would: after eyeshare started again, or the server went
        away. Raises as Reader(name) does; the reader stays, and may be reopened later. The first frame read from a
        server other than the one open before comes with `restarted` set."""
        handle = self._open_handle()
        before = _lib.fs_owner_pid(handle) if self.alive else 0
        status = _lib.fs_reopen(handle)
        if status != _c.OK:
            self._new_server = True
            _raise(status, self.name)
        self._new_server = self._new_server or before == 0 or _lib.fs_owner_pid(handle) != before

    def _take(self, call: Callable[..., int], copy: bool) -> Optional[Frame]:
        info = _c.FrameInfo()
        for _ in range(3):
            status = call(self._buffer.ctypes.data if self._buffer.size else None, self._buffer.size,
                          ctypes.byref(info))
            if status != _c.BUFFER_TOO_SMALL:
                break
            self._buffer = _pixels(info, self.name)
        if status == _c.TIMED_OUT or status == _c.NO_FRAME:
            return None
        if status != _c.OK:
            _raise(status, self.name)
        if info.stride != 4 * info.width or info.bytes != info.stride * info.height or info.bytes > self._buffer.size:
            raise FrameShareError(_c.CORRUPT, self.name)
        image = self._buffer[: info.bytes].reshape(info.height, info.width, 4)
        if not info.top_first:
            image = image[::-1]
        if copy or not info.top_first:
            image = np.ascontiguousarray(image) if not copy else image.copy()
        # Within one stream a camera's number grows at least as fast as the server's count.
        shift = info.number - info.publish_index
        restarted = self._new_server or (self._last is not None and (
            info.publish_index < self._last[0] or shift < self._last[1]))
        self._last = (info.publish_index, shift)
        self._new_server = False
        return Frame(image, info.number, info.lost, info.capture_ns, info.capture_realtime_ns / 1e9, info.publish_ns,
                     info.publish_index, restarted)

    def read(self, timeout: Optional[float] = 1.0, copy: bool = True) -> Optional[Frame]:
        """The newest frame not yet read, waiting at most timeout seconds (None: for ever); None at the time-out.
        Its `restarted` is set when it begins a new stream: the server is another one since the frame read before
        (see reopen), or it counts again, or the camera's numbers started again (a re-plug)."""
        handle = self._open_handle()
        ms = _timeout_ms(timeout)
        return self._take(lambda b, n, i: _lib.fs_read(handle, ms, b, n, i), copy)

    def newest(self, copy: bool = True) -> Optional[Frame]:
        """The newest frame, read before or not; None before the first."""
        handle = self._open_handle()
        return self._take(lambda b, n, i: _lib.fs_copy_newest(handle, b, n, i), copy)


def read_all(names: Sequence[str], max_skew: Optional[float] = None, timeout: float = 1.0) -> Optional[List[Frame]]:
    """One frame of each server, the newest set captured within max_skew seconds (default half a frame period)."""
    readers = [Reader(name) for name in names]
    try:
        deadline = time.monotonic() + timeout
        newest: Dict[int, Frame] = {}
        periods: Dict[int, int] = {}
        while True:
            for i, reader in enumerate(readers):
                frame = reader.read(timeout=0) if i in newest else reader.read(timeout=max(0.0, deadline - time.monotonic()))
                if frame is None:
                    continue
                if i in newest and frame.number > newest[i].number:
                    periods[i] = (frame.capture_ns - newest[i].capture_ns) // (frame.number - newest[i].number)
                newest[i] = frame
            if len(newest) == len(readers):
                skew = max_skew
                if skew is None and periods:
                    skew = min(periods.values()) / 2e9
                times = [newest[i].capture_ns for i in range(len(readers))]
                if skew is not None and (max(times) - min(times)) / 1e9 <= skew:
                    return [newest[i] for i in range(len(readers))]
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            # Waits for the server whose frame is oldest: it is the one behind.
            if len(newest) == len(readers):
                oldest = min(range(len(readers)), key=lambda i: newest[i].capture_ns)
                frame = readers[oldest].read(timeout=left)
                if frame is not None:
                    if frame.number > newest[oldest].number:
                        periods[oldest] = (frame.capture_ns - newest[oldest].capture_ns) // (
                            frame.number - newest[oldest].number)
                    newest[oldest] = frame
    finally:
        for reader in readers:
            reader.close()
