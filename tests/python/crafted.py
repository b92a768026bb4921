"""Segments made by hand, byte by byte, as anyone of the same user could write them (FrameShareLayout.h's layout)."""

import os
import struct
from dataclasses import dataclass
from pathlib import Path

MAGIC, VERSION, HEADER_BYTES, RGBA = 0x4D485346, 1, 4096, 0x41424752
LIVE, CLOSED = 1, 2
SLOTS, SLOT_BYTES, CAPTURES, CAPTURE_BYTES = 304, 56, 480, 32


def segment_file(name: str) -> Path:
    """Where the server `name` lives; names here keep to letters, digits and '-', which are not escaped."""
    return Path(f"/dev/shm/frameshare.{os.geteuid()}.{name}")


@dataclass
class Slot:
    """One slot's numbers, as its server would write them (or not)."""

    width: int = 4
    height: int = 2
    row_bytes: int = -1  # -1: 4 * width
    offset: int = HEADER_BYTES
    capacity: int = -1  # -1: the frame's bytes
    sequence: int = 2
    publish_index: int = 1
    number: int = 1  # the camera's
    lost: int = 0
    capture_ns: int = 1_000_000_000


def header(name: str, slot: Slot, pid: int = 0, state: int = LIVE, frames: int = -1) -> bytes:
    """A header of server `name` published by `pid` (default: this process) with `slot` as its newest (slot 0)."""
    row = slot.row_bytes if slot.row_bytes >= 0 else 4 * slot.width
    capacity = slot.capacity if slot.capacity >= 0 else row * slot.height
    out = bytearray(HEADER_BYTES)
    struct.pack_into("<IIII", out, 0, MAGIC, VERSION, HEADER_BYTES, RGBA)
    out[16:16 + len(name.encode())] = name.encode()
    count = slot.publish_index if frames < 0 else frames
    struct.pack_into("<iIIIQQ", out, 272, pid or os.getpid(), state, 0, 0, count, (HEADER_BYTES + capacity) % 2**64)
    struct.pack_into("<QQQQQIIII", out, SLOTS, slot.sequence, slot.publish_index, slot.capture_ns + 1000,
                     slot.offset, capacity, slot.width, slot.height, row, 1)
    struct.pack_into("<QQQQ", out, CAPTURES, slot.capture_ns, 1_700_000_000_000_000_000 + slot.capture_ns,
                     slot.number, slot.lost)
    return bytes(out)


def write(path: Path, name: str, slot: Slot, file_bytes: int = -1, in_place: bool = False, **fields) -> None:
    """The whole segment: header, then the pixels (byte i is i % 251), cut or padded to `file_bytes`. In place: into
    the file a reader may hold open; otherwise a new file (inode) under the name."""
    pixels = bytes(i % 251 for i in range(4 * slot.width * slot.height)) if slot.width * slot.height < 1 << 20 else b""
    data = header(name, slot, **fields) + pixels
    if file_bytes >= 0:
        data = data[:file_bytes].ljust(file_bytes, b"\0")
    if in_place:
        with open(path, "r+b") as file:
            file.write(data)
        return
    temporary = path.with_name(".new-" + path.name)
    temporary.write_bytes(data)
    temporary.replace(path)
