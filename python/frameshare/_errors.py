"""The module's exceptions, one for each way a source can fail, from libframeshare's statuses."""

import errno
from typing import NoReturn

from . import _library as _c

_lib = _c.load()


class FrameShareError(Exception):
    """A source could not be read; the message says why, `status` is libframeshare's status."""

    def __init__(self, status: int, name: str = "", reason: str = ""):
        self.status = status
        self.name = name
        reason = reason or _lib.fs_strerror(status).decode()
        super().__init__(f"{name}: {reason}" if name else reason)


class ServerNotFound(FrameShareError, FileNotFoundError):
    """No live frame server has that name (never started, closed, or its program died), or no RTSP mount that URL."""

    def __init__(self, status: int, name: str = "", reason: str = ""):
        super().__init__(status, name, reason)
        self.errno = errno.ENOENT


class ServerAccessDenied(FrameShareError, PermissionError):
    """What lies under the name is another user's, is not a regular file (a FIFO, a folder...), or cannot be read."""

    def __init__(self, status: int, name: str = "", reason: str = ""):
        super().__init__(status, name, reason)
        self.errno = errno.EACCES


class ServerGone(FrameShareError):
    """The frame server closed, or the program that published it ended."""


class AuthenticationFailed(FrameShareError, PermissionError):
    """The RTSP server refused the user name or password of the URL."""

    def __init__(self, status: int, name: str = "", reason: str = ""):
        super().__init__(status, name, reason)
        self.errno = errno.EACCES


class ServerUnreachable(FrameShareError, ConnectionError):
    """The RTSP server could not be reached, did not answer in time, or did not serve the stream."""


_CLASSES = {
    _c.NOT_FOUND: ServerNotFound,
    _c.ACCESS: ServerAccessDenied,
    _c.SERVER_GONE: ServerGone,
    _c.AUTH: AuthenticationFailed,
    _c.UNREACHABLE: ServerUnreachable,
}


def raise_status(status: int, name: str, reason: str = "") -> NoReturn:
    """Raises the exception of libframeshare's `status` for the source `name`."""
    raise _CLASSES.get(status, FrameShareError)(status, name, reason)
