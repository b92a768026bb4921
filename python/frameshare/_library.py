"""Finds and describes libframeshare (frameshare.h) for ctypes."""

import ctypes
import ctypes.util
import functools
import os
from pathlib import Path
from typing import List

NAME_BYTES = 256
PLACE_BYTES = 64

OK = 0
NOT_FOUND = -1
ACCESS = -2
TIMED_OUT = -3
SERVER_GONE = -4
VERSION = -5
CORRUPT = -6
BUFFER_TOO_SMALL = -7
NO_FRAME = -8
INVALID = -9
NO_MEMORY = -10
AUTH = -11
UNREACHABLE = -12
UNSUPPORTED = -13

WAIT_MAX = 128  # FS_WAIT_MAX


class ServerInfo(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * NAME_BYTES),
        ("place", ctypes.c_char * PLACE_BYTES),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("frames", ctypes.c_uint64),
        ("lost", ctypes.c_uint64),
        ("owner_pid", ctypes.c_int32),
    ]


class FrameInfo(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("stride", ctypes.c_uint32),
        ("top_first", ctypes.c_uint32),
        ("bytes", ctypes.c_size_t),
        ("number", ctypes.c_uint64),
        ("lost", ctypes.c_uint64),
        ("capture_ns", ctypes.c_uint64),
        ("capture_realtime_ns", ctypes.c_uint64),
        ("publish_index", ctypes.c_uint64),
        ("publish_ns", ctypes.c_uint64),
    ]


def _candidates() -> List[str]:
    """Where the library may be: $FRAMESHARE_LIBRARY, a build beside this source tree, the system."""
    found = []
    given = os.environ.get("FRAMESHARE_LIBRARY")
    if given:
        found.append(given)
    tree = Path(__file__).resolve().parent.parent.parent
    if (tree / "libs" / "frameshare" / "include" / "frameshare.h").exists():  # the module of a source tree
        # The plain build first; a sanitizer build's library cannot load into a plain interpreter.
        builds = sorted(tree.glob("build*/lib/libframeshare.so.1"), key=lambda p: p.parts[-3] != "build")
        found.extend(str(b) for b in builds if "san" not in b.parts[-3])
    found.append("libframeshare.so.1")
    system = ctypes.util.find_library("frameshare")
    if system:
        found.append(system)
    return found


@functools.lru_cache(maxsize=None)
def load() -> ctypes.CDLL:
    """The first libframeshare that loads, with its functions' types set (loaded once)."""
    errors = []
    for path in _candidates():
        try:
            lib = ctypes.CDLL(path)
            break
        except OSError as error:
            errors.append(str(error))
    else:
        raise ImportError("libframeshare not found (set FRAMESHARE_LIBRARY or build it): " + "; ".join(errors))
    reader = ctypes.c_void_p
    lib.fs_strerror.restype = ctypes.c_char_p
    lib.fs_strerror.argtypes = [ctypes.c_int]
    lib.fs_list_servers.argtypes = [ctypes.POINTER(ctypes.POINTER(ServerInfo)), ctypes.POINTER(ctypes.c_size_t)]
    lib.fs_free_servers.argtypes = [ctypes.POINTER(ServerInfo)]
    lib.fs_free_servers.restype = None
    lib.fs_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(reader)]
    lib.fs_close.argtypes = [reader]
    lib.fs_close.restype = None
    lib.fs_read.argtypes = [reader, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(FrameInfo)]
    lib.fs_copy_newest.argtypes = [reader, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(FrameInfo)]
    lib.fs_status_of.argtypes = [reader]
    lib.fs_reopen.argtypes = [reader]
    lib.fs_reopen.restype = ctypes.c_int
    lib.fs_owner_pid.argtypes = [reader]
    lib.fs_owner_pid.restype = ctypes.c_int32
    lib.fs_frames_published.argtypes = [reader]
    lib.fs_frames_published.restype = ctypes.c_uint64
    lib.fs_name.argtypes = [reader]
    lib.fs_name.restype = ctypes.c_char_p
    lib.fs_open_url.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(reader)]
    lib.fs_wait_any.argtypes = [ctypes.POINTER(reader), ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    return lib
