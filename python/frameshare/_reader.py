"""One source's frames: a frame server of this machine, or a camera's raw RTSP mount on any machine."""

import ctypes
import math
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Tuple

import numpy as np

from . import _library as _c
from ._errors import FrameShareError, raise_status

_lib = _c.load()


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
    number: int  # the camera's frame number since its stream started (RTSP: frame periods since the reader's first)
    lost: int  # frames the camera lost before this one (RTSP: gaps in the stream since the reader's first)
    capture_ns: Optional[int]  # CLOCK_MONOTONIC when captured; None when the camera is another machine's
    capture_time: Optional[float]  # seconds since the epoch on the capturing machine's clock; None when not known
    publish_ns: int = 0  # CLOCK_MONOTONIC when the server published it (RTSP: when it arrived here)
    publish_index: int = 0  # the server's count of frames published, from 1 (RTSP: frames received)
    restarted: bool = False  # a new stream: numbers and lost counts do not compare with the frame before
    source: str = ""  # the name or URL (without its password) it was read from
    _realtime_ns: int = field(default=0, repr=False, compare=False)  # capture_time in whole nanoseconds, 0: none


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


def timeout_ms(timeout: Optional[float]) -> int:
    """poll(2)'s rule: None waits for ever; any time above 0 is waited at least in full."""
    if timeout is None:
        return -1
    return max(0, min(math.ceil(timeout * 1000), 2**31 - 1))


def is_url(source: str) -> bool:
    """Whether `source` names an RTSP mount rather than a frame server of this machine."""
    return source[:7].lower() == "rtsp://"


def without_password(url: str) -> str:
    """The URL as the module names it: its user name kept, its password left out."""
    parts = urllib.parse.urlsplit(url)
    if "@" not in parts.netloc:
        return url
    user_info, host = parts.netloc.rsplit("@", 1)
    return urllib.parse.urlunsplit(parts._replace(netloc=f"{user_info.split(':', 1)[0]}@{host}"))


def _pixels(info: "_c.FrameInfo", name: str) -> np.ndarray:
    """A buffer for the frame `info` describes, which must be a whole RGBA frame."""
    if info.stride != 4 * info.width or info.bytes != info.stride * info.height:
        raise FrameShareError(_c.CORRUPT, name)
    try:
        return np.empty(info.bytes, dtype=np.uint8)
    except (MemoryError, ValueError) as error:
        raise FrameShareError(_c.NO_MEMORY, name) from error


class Reader:
    """Reads one source: `with Reader("Camera 1 Output") as r: frame = r.read()`.

    A source is a frame server's name, or the URL of a camera's raw RTSP mount
    (rtsp://USER:PASSWORD@HOST:PORT/cameraN/raw); for a URL, `timeout` bounds the wait for the server's answer."""

    def __init__(self, source: str, timeout: Optional[float] = 5.0):
        self._handle = ctypes.c_void_p()
        self._buffer = np.empty(0, dtype=np.uint8)  # what copy=False views look into
        self._size = 0  # the last frame's bytes: what a copy of its own is read into
        # (publish_index, number - publish_index) of the last frame taken, for `restarted`.
        self._last: Optional[Tuple[int, int]] = None
        self._new_server = False
        self.remote = is_url(source)
        self.name = without_password(source) if self.remote else source
        if self.remote:
            status = _lib.fs_open_url(source.encode(), timeout_ms(timeout), ctypes.byref(self._handle))
            if status == _c.TIMED_OUT:
                raise_status(_c.UNREACHABLE, self.name, "the RTSP server did not answer within the time-out")
        else:
            status = _lib.fs_open(source.encode(), ctypes.byref(self._handle))
        if status != _c.OK:
            raise_status(status, self.name)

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
        """Whether the server is still live (a remote reader: whether it is connected now)."""
        return bool(self._handle.value) and _lib.fs_status_of(self._handle) == _c.OK

    def _open_handle(self) -> ctypes.c_void_p:
        if not self._handle.value:
            raise ValueError("the reader is closed")
        return self._handle

    def reopen(self) -> None:
        """Opens the server of this name again, as Reader(name) would: after eyeshare started again, or the server went
        away. Raises as Reader(name) does; the reader stays, and may be reopened later. The first frame read from a
        server other than the one open before comes with `restarted` set. A remote reader connects again by itself;
        reopen() makes it connect now, also after the server refused its password."""
        handle = self._open_handle()
        before = _lib.fs_owner_pid(handle) if self.alive else 0
        status = _lib.fs_reopen(handle)
        if status != _c.OK:
            self._new_server = True
            raise_status(status, self.name)
        if not self.remote:
            self._new_server = self._new_server or before == 0 or _lib.fs_owner_pid(handle) != before

    def _take(self, call: Callable[..., int], copy: bool) -> Optional[Frame]:
        info = _c.FrameInfo()
        # A copy of its own is read straight into a new array; a view, into the reader's buffer.
        target = np.empty(self._size, dtype=np.uint8) if copy else self._buffer
        for _ in range(3):
            status = call(target.ctypes.data if target.size else None, target.size, ctypes.byref(info))
            if status != _c.BUFFER_TOO_SMALL:
                break
            target = _pixels(info, self.name)
            if not copy:
                self._buffer = target
        if status == _c.TIMED_OUT or status == _c.NO_FRAME:
            return None
        if status != _c.OK:
            raise_status(status, self.name)
        if info.stride != 4 * info.width or info.bytes != info.stride * info.height or info.bytes > target.size:
            raise FrameShareError(_c.CORRUPT, self.name)
        self._size = max(self._size, info.bytes)
        image = target[: info.bytes].reshape(info.height, info.width, 4)
        if not info.top_first:
            image = np.ascontiguousarray(image[::-1])
        # Within one stream a camera's number grows at least as fast as the server's count.
        shift = info.number - info.publish_index
        restarted = self._new_server or (self._last is not None and (
            info.publish_index < self._last[0] or shift < self._last[1]))
        self._last = (info.publish_index, shift)
        self._new_server = False
        realtime = info.capture_realtime_ns
        return Frame(image, info.number, info.lost, info.capture_ns or None, realtime / 1e9 if realtime else None,
                     info.publish_ns, info.publish_index, restarted, self.name, realtime)

    def read(self, timeout: Optional[float] = 1.0, copy: bool = True) -> Optional[Frame]:
        """The newest frame not yet read, waiting at most timeout seconds (None: for ever); None at the time-out.
        Its `restarted` is set when it begins a new stream: the server is another one since the frame read before
        (see reopen), or it counts again, or the camera's numbers started again (a re-plug)."""
        handle = self._open_handle()
        ms = timeout_ms(timeout)
        return self._take(lambda b, n, i: _lib.fs_read(handle, ms, b, n, i), copy)

    def newest(self, copy: bool = True) -> Optional[Frame]:
        """The newest frame, read before or not; None before the first."""
        handle = self._open_handle()
        return self._take(lambda b, n, i: _lib.fs_copy_newest(handle, b, n, i), copy)


class Waiter:
    """Waits on a fixed list of readers at once (fs_wait_any), its arrays made once; None entries are passed over."""

    def __init__(self, readers: List[Optional[Reader]]):
        if len(readers) > _c.WAIT_MAX:
            raise ValueError(f"at most {_c.WAIT_MAX} readers are waited on at once")
        self._count = len(readers)
        self._handles = (ctypes.c_void_p * max(1, len(readers)))(*[r._handle.value if r else None for r in readers])
        self._ready = (ctypes.c_int * max(1, len(readers)))()

    def wait(self, timeout: Optional[float]) -> List[bool]:
        """Until at least one reader has a frame it did not read (or failed), at most `timeout` seconds (None: for
        ever): which are ready, all False at the time-out."""
        status = _lib.fs_wait_any(self._handles, self._count, timeout_ms(timeout), self._ready)
        if status == _c.TIMED_OUT:
            return [False] * self._count
        if status < 0:
            raise FrameShareError(status)
        return [bool(r) for r in self._ready[: self._count]]
